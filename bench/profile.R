# Where the default fit spends its time, stage by stage: R's sampling
# profiler over a few default fits of scatterMcd() on the benchmark's data
# (bench/workloads.R's bench_data(): normal, correlated, off-centre, 10%
# shifted outliers), with the package installed in build/lib.  Run from the
# repository root:
#
#   Rscript bench/profile.R [--reps=3] [--sizes=1e5x5,1e4x10] [--lib=build/lib]
#
# A size may name the method: --sizes=2000x5xMCDsymALL for all pairs.
#
# For each size prints the CPU seconds of each fit, then the CPU seconds
# spent inside each stage of the fit per fit (timed by traces; a stage's time
# includes what it calls, so nested stages overlap), then the functions with
# the most time of their own in R's sampling profiler: the hot spots.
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
# the stages it calls.  Each is timed by a trace of the package's function
# (CPU seconds of this process from entry to exit, summed over its calls),
# which counts what the sampling profiler misses on a loaded machine.
stages <- c(
  "screen_scale" = "rows used: scale screening",
  "check_full_rank" = "rank check of the data",
  "search_data" = "rows in the search's order and unit",
  "working_matrix" = "working rows (differences)",
  "best_start" = "search: the deterministic starts",
  "point_mass_rows" = "  point-mass check",
  "deterministic_start_scatters" = "  start scatters",
  "deterministic_candidates" = "  concentration of the starts",
  "concentrate" = "    concentration steps (all calls)",
  "native_MahaO2" = "      distances of the working rows (native)",
  "smallest" = "      h smallest distances",
  "update_cross" = "      cross-products of the subsets",
  "scatter_factor" = "      Cholesky factors",
  "finish_search" = "  finish: raw and reweighted scatters",
  "observations" = "centre, distances, flags",
  "final_stage_step" = "the observations' final stage, screen included",
  "stage_screen" = "  its screen (the first steps from each start)",
  "final_stage" = "  the stage, when the screen lets it run",
  "new_scatterMcd" = "the fit object",
  "working_pairs" = "  pairs of the working rows (the best subset's and others)")

ns <- asNamespace("Vendrel")
acc <- new.env()
trace_stages <- function() for (f in names(stages)) {
  suppressMessages(trace(f, tracer = quote(.bench_t0 <- proc.time()),
                         exit = bquote(assign(.(f), c(get0(.(f), .(acc), inherits = FALSE),
                                                      sum((proc.time() - .bench_t0)[1:2])), envir = .(acc))),
                         where = ns, print = FALSE))
}

profile_size <- function(n, p, method = "auto") {
  trace_stages()
  X <- bench_data(n, p, seed = 11)
  set.seed(1)
  scatterMcd(X, method = method)  # warm
  rm(list = ls(acc), envir = acc)
  times <- cpu <- numeric(reps)
  for (r in seq_len(reps)) {
    set.seed(r)
    gc(FALSE)
    t <- system.time(scatterMcd(X, method = method))
    times[r] <- t[["elapsed"]]
    cpu[r] <- t[["user.self"]] + t[["sys.self"]]
  }
  cat(sprintf("\n== n = %g, p = %d, method \"%s\": %d fits, CPU %s s (median %.3f), elapsed median %.3f s ==\n",
              n, p, method, reps, paste(sprintf("%.3f", cpu), collapse = ", "), median(cpu), median(times)))
  cat("Stage (CPU seconds per fit including what it calls, calls per fit), share of the fit:\n")
  for (f in names(stages)) {
    v <- get0(f, acc, inherits = FALSE, ifnotfound = numeric(0))
    cat(sprintf("  %-46s %7.3f s  %5.1f%%  %4.0f calls\n", stages[[f]], sum(v) / reps,
                100 * sum(v) / sum(cpu), length(v) / reps))
  }
  # what the stages above leave: the sampling profiler's functions with the
  # most time of their own (traces removed, one more fit per repetition)
  for (f in names(stages)) suppressMessages(untrace(f, where = ns))
  out <- tempfile(fileext = ".out")
  Rprof(out, interval = 0.002)
  for (r in seq_len(reps)) { set.seed(r); scatterMcd(X, method = method) }
  Rprof(NULL)
  s <- summaryRprof(out)
  unlink(out)
  cat("Hot spots of the sampling profiler (time of their own; primitives such as `[` count\nin their caller), top 12:\n")
  self <- head(s$by.self, 12)
  for (i in seq_len(nrow(self))) cat(sprintf("  %-32s %5.1f%%\n", gsub("\"", "", rownames(self)[i]), self$self.pct[i]))
}

cat(sprintf("R %s, BLAS %s; load average %s\n", getRversion(), basename(La_library()),
            load_average()))
for (s in sizes) profile_size(as.numeric(s[1]), as.integer(s[2]), if (length(s) > 2) s[3] else "auto")
