# Benchmark of the concentration search: the current package against the
# straightforward engine (the first commit, tagged straightforward-engine) and, on W2's data,
# robustbase::covMcd at its defaults.  Run from the repository root:
#
#   Rscript bench/run.R [--ref-reps=3] [--reps=5] [--workloads=W1,W2,W3,W4] [--ref=REV]
#
# Both Vendrel builds are installed into libraries of their own under
# build/bench/ (the reference only once per tagged commit).  Each timed call
# runs in an Rscript process of its own with that library first on R_LIBS;
# the contenders alternate within every repetition so that drift of a shared
# machine affects them alike.  Peak memory is the VmHWM of such a process
# (R itself, the workload's data and the call).  Prints medians, ratios, the
# targets, and whether the two builds agree (identical indexOptimal, scatters
# equal to 1e-10 relative).
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
ref_reps <- as.integer(opt("ref-reps", "3"))
reps <- max(ref_reps, as.integer(opt("reps", "5")))
which_w <- strsplit(opt("workloads", "W1,W2,W3,W4"), ",")[[1]]
# The straightforward engine: the first commit of the repository (also
# tagged straightforward-engine where tags were fetched); --ref=REV for another.
ref_tag <- opt("ref", "c724f15c0aa67152c057e3b487e5e6f74a6185a4")

source(file.path("bench", "workloads.R"))
source(file.path("bench", "builds.R"))
install_builds(ref_tag)

run_one <- function(contender, w) {
  out <- tempfile(fileext = ".rds")
  lib <- switch(contender, current = lib_cur, reference = lib_ref, robustbase = lib_cur)
  libs <- paste(c(lib, .libPaths()), collapse = ":")
  sh(sprintf("cd %s && R_LIBS=%s Rscript bench/worker.R %s %s %s", shQuote(root), shQuote(libs),
             contender, w, shQuote(out)))
  r <- readRDS(out)
  unlink(out)
  r
}

rel_diff <- function(a, b) max(abs(a - b)) / max(abs(b))

targets <- c(W1 = 40, W2 = 30, W3 = 12, W4 = 8)
rows <- list()
for (w in which_w) {
  s <- workloads[[w]]
  cat(sprintf("\n%s: %s, n = %d, p = %d, %s\n", w, s$fun, s$n, s$p,
              paste(names(s$args), unlist(s$args), sep = " = ", collapse = ", ")))
  times <- list(current = numeric(), reference = numeric(), robustbase = numeric())
  hwm <- list()
  first <- list()
  for (k in seq_len(reps)) {
    order <- c(if (k <= ref_reps) "reference", "current", if (w == "W2") "robustbase")
    if (k %% 2 == 0) order <- rev(order)
    for (cn in order) {
      r <- run_one(cn, w)
      times[[cn]] <- c(times[[cn]], r$time)
      if (is.null(first[[cn]])) {
        first[[cn]] <- r$result
        hwm[[cn]] <- r$hwm
      }
      cat(sprintf("  rep %d %-10s %8.3f s  peak %7.1f MB\n", k, cn, r$time, r$hwm))
    }
  }
  a <- first$current
  b <- first$reference
  agree <- identical(a$indexOptimal, b$indexOptimal) &&
    rel_diff(a$SigmaRaw, b$SigmaRaw) <= 1e-10 && rel_diff(a$SigmaRe, b$SigmaRe) <= 1e-10
  rows[[w]] <- data.frame(
    workload = w,
    current_s = median(times$current), reference_s = median(times$reference),
    speedup = median(times$reference) / median(times$current), target = targets[[w]],
    peak_cur_MB = hwm$current, peak_ref_MB = hwm$reference,
    mem_ratio = hwm$current / hwm$reference,
    same_index = identical(a$indexOptimal, b$indexOptimal),
    max_rel_diff = max(rel_diff(a$SigmaRaw, b$SigmaRaw), rel_diff(a$SigmaRe, b$SigmaRe)),
    agree = agree,
    robustbase_s = if (length(times$robustbase)) median(times$robustbase) else NA_real_)
}
tab <- do.call(rbind, rows)
rownames(tab) <- NULL

cat("\n== Results (medians; current:", reps, "runs, reference:", ref_reps, "runs) ==\n")
cat(machine_line())
fmt <- within(tab, {
  current_s <- sprintf("%.3f", current_s)
  reference_s <- sprintf("%.2f", reference_s)
  speedup <- sprintf("%.1fx", speedup)
  target <- sprintf(">= %dx", target)
  peak_cur_MB <- sprintf("%.0f", peak_cur_MB)
  peak_ref_MB <- sprintf("%.0f", peak_ref_MB)
  mem_ratio <- sprintf("%.2f", mem_ratio)
  max_rel_diff <- sprintf("%.1e", max_rel_diff)
  robustbase_s <- ifelse(is.na(robustbase_s), "", sprintf("%.3f", robustbase_s))
})
print(fmt[c("workload", "current_s", "reference_s", "speedup", "target", "peak_cur_MB",
            "peak_ref_MB", "mem_ratio", "same_index", "max_rel_diff", "agree")], row.names = FALSE)

cat("\nTargets:\n")
for (i in seq_len(nrow(tab))) {
  cat(sprintf("  %s speed-up %.1fx, target %dx: %s\n", tab$workload[i], tab$speedup[i], tab$target[i],
              if (tab$speedup[i] >= tab$target[i]) "met"
              else sprintf("MISSED by a factor %.2f", tab$target[i] / tab$speedup[i])))
}
if ("W2" %in% tab$workload) {
  r <- tab[tab$workload == "W2", ]
  cat(sprintf("  W2 against robustbase::covMcd (%.3f s): current is %.2fx %s\n", r$robustbase_s,
              if (r$current_s <= r$robustbase_s) r$robustbase_s / r$current_s else r$current_s / r$robustbase_s,
              if (r$current_s <= r$robustbase_s) "faster: met" else "slower: MISSED"))
}
if ("W3" %in% tab$workload) {
  r <- tab[tab$workload == "W3", ]
  cat(sprintf("  W3 peak memory %.0f MB vs %.0f MB = %.2fx, target <= 0.65x: %s\n", r$peak_cur_MB,
              r$peak_ref_MB, r$mem_ratio, if (r$mem_ratio <= 0.65) "met" else "MISSED"))
}
cat(sprintf("  agreement with the reference on every workload: %s\n",
            if (all(tab$agree)) "yes" else paste("NO:", paste(tab$workload[!tab$agree], collapse = ", "))))
