# Where the default fit spends its time, stage by stage: R's sampling
# profiler over a few default fits of scatterMcd() on the benchmark's data
# (bench/workloads.R's bench_data(): normal, correlated, off-centre, 10%
# shifted outliers), with the package installed in build/lib.  Run from the
# repository root:
#
#   Rscript bench/profile.R [--reps=3] [--sizes=1e5x5,1e4x10] [--lib=build/lib]
#
# For each size prints the elapsed seconds of each fit, then the share of the
# sampled time spent inside each stage of the fit (a stage's time includes
# what it calls, so nested stages overlap), then the functions with the most
# time of their own (self time): the hot spots.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
reps <- as.integer(opt("reps", "3"))
sizes <- strsplit(strsplit(opt("sizes", "1e5x5,1e4x10"), ",")[[1]], "x")
lib <- opt("lib", file.path("build", "lib"))
source(file.path("bench", "workloads.R"))
library(Vendrel, lib.loc = lib)

# The stages of the default fit, outermost first; the time of each includes
# the stages it calls.
stages <- c(
  "scatterMcd" = "the whole fit",
  "clean_rows" = "  rows used (missing values)",
  "screen_scale" = "  scale screening",
  "mcd_arguments" = "  arguments, sizes",
  "check_full_rank" = "  rank check of the data",
  "search_data" = "  rows in the search's order and unit",
  "working_matrix" = "  working rows (differences)",
  "best_start" = "  search: the deterministic starts",
  "point_mass_rows" = "    point-mass check",
  "deterministic_start_scatters" = "    start scatters",
  "deterministic_candidates" = "    concentration of the starts",
  "refine_subset" = "      concentration steps (all calls)",
  "native_MahaO2" = "        distances of the working rows (native)",
  "smallest" = "        h smallest distances",
  "update_cross" = "        cross-products of the subsets",
  "scatter_factor" = "        Cholesky factors",
  "finish_search" = "    finish: raw and reweighted scatters",
  "new_scatterMcd" = "  the fit object",
  "observations" = "    centre, distances, flags",
  "final_stage" = "      the observations' final stage",
  "crossprod" = "  (R's crossprod, all callers)",
  "order" = "  (order(), all callers)",
  "sort.int" = "  (sort.int(), all callers)")

profile_size <- function(n, p) {
  X <- bench_data(n, p, seed = 1)
  out <- tempfile(fileext = ".out")
  times <- numeric(reps)
  Rprof(out, interval = 0.005)
  for (r in seq_len(reps)) {
    set.seed(r)
    times[r] <- system.time(scatterMcd(X))[["elapsed"]]
  }
  Rprof(NULL)
  s <- summaryRprof(out)
  unlink(out)
  tot <- s$by.total
  total <- s$sampling.time
  cat(sprintf("\n== n = %g, p = %d: %d default fits, elapsed %s s (median %.3f) ==\n", n, p, reps,
              paste(sprintf("%.3f", times), collapse = ", "), median(times)))
  cat("Stage (time including what it calls), share of the sampled time:\n")
  for (f in names(stages)) {
    key <- paste0("\"", f, "\"")
    sec <- if (key %in% rownames(tot)) tot[key, "total.time"] else 0
    cat(sprintf("  %-48s %5.1f%%  %7.3f s\n", stages[[f]], 100 * sec / total, sec / reps))
  }
  cat("Hot spots (time of their own), top 12:\n")
  self <- head(s$by.self, 12)
  for (i in seq_len(nrow(self))) {
    cat(sprintf("  %-32s %5.1f%%\n", gsub("\"", "", rownames(self)[i]), self$self.pct[i]))
  }
}

cat(sprintf("R %s, BLAS %s; load average %s\n", getRversion(), basename(La_library()),
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
for (s in sizes) profile_size(as.numeric(s[1]), as.integer(s[2]))
