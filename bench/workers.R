# The fit on two workers against the fit in this process, side by side in
# one R process: every case runs sequentially, on two multicore workers and
# on two multisession workers (started before the timing), alternating
# within each repetition so that the load of a shared machine falls on all
# three alike.  Run from the repository root with the package installed:
#
#   Rscript bench/workers.R [--reps=5] [--quick]
#
# Prints, per case (n, p, method, search), the median elapsed seconds of the
# whole scatterMcd() call and the ratios plan / sequential (target: at most
# 1.05 on every case; at most 1 / 1.5 = 0.67 for the exact search of at least
# 2 s), whether the results are identical, and the share of the machine the
# run had: two independent processes of the native search (each half of the
# starts) against one process with all of them, the best that two workers
# can do at that moment (1.7x on a quiet machine).
args <- commandArgs(TRUE)
reps <- as.integer(sub("^--reps=", "", c(grep("^--reps=", args, value = TRUE), "--reps=5")[1]))
quick <- "--quick" %in% args
suppressPackageStartupMessages({
  library(Vendrel)
  library(future)
})
source(file.path("bench", "workloads.R"))
options(Vendrel.progress = FALSE)

plans <- list(sequential = future::sequential,
              multicore = future::tweak(future::multicore, workers = 2),
              multisession = future::tweak(future::multisession, workers = 2))

# The plan set and its workers started (and the package loaded on them)
# before anything is timed.  Forked workers are made by each future, so a
# multicore plan is only set: a fork before the timed call would make this
# process pay a page fault on each page it writes next (after a fork both
# processes' pages are write-protected), which a fit that runs here on a
# multicore plan does not pay.
start_plan <- function(p, name) {
  future::plan(p)
  if (name == "multisession") {
    invisible(future::value(future::future(requireNamespace("Vendrel", quietly = TRUE))))
  }
}

cases <- list(
  list(n = 200000, p = 10, method = "MCD0", search = "exact"),
  list(n = 200000, p = 10, method = "MCD0", search = "auto"),
  list(n = 20000, p = 10, method = "MCD0", search = "exact"),
  list(n = 300, p = 5, method = "auto", search = "auto"),
  list(n = 1000, p = 5, method = "MCDsymALL", search = "exact"),
  list(n = 5000, p = 5, method = "MCDsymM", search = "exact"),
  list(n = 10000, p = 5, method = "auto", search = "auto"),
  list(n = 10000, p = 10, method = "auto", search = "auto"),
  list(n = 100000, p = 5, method = "auto", search = "auto"))
if (quick) cases <- cases[1:2]

cat(sprintf("R %s, BLAS: %s, %d repetitions, load: %s\n", getRversion(),
            basename(extSoftVersion()[["BLAS"]]), reps,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))

# The machine's share at this moment: one native search of 500 starts
# against two processes of 250 each (forked, started together).
X <- bench_data(200000, 10, seed = 2)
half <- function(i) { set.seed(i); MCD0(X, nsamp = 250) }
mach <- matrix(NA_real_, reps, 2, dimnames = list(NULL, c("one", "two")))
for (r in seq_len(reps)) {
  mach[r, "one"] <- elapsed({ set.seed(1); MCD0(X, nsamp = 500) })[["elapsed"]]
  mach[r, "two"] <- elapsed(parallel::mclapply(1:2, half, mc.cores = 2))[["elapsed"]]
}
mm <- apply(mach, 2, stats::median)
cat(sprintf("two processes of the native search (n 2e5, p 10, 250 starts each) against one of 500: %.2fx (%.2f s, %.2f s)\n\n",
            mm[["one"]] / mm[["two"]], mm[["one"]], mm[["two"]]))

cat(sprintf("%-42s %9s %9s %9s %7s %7s %s\n", "case", "seq s", "mc s", "ms s", "mc/seq", "ms/seq", "same"))
for (cs in cases) {
  X <- bench_data(cs$n, cs$p, seed = 7)
  fit <- function() {
    set.seed(1)
    suppressWarnings(scatterMcd(X, method = cs$method, search = cs$search))
  }
  times <- matrix(NA_real_, reps, length(plans), dimnames = list(NULL, names(plans)))
  last <- list()
  for (r in seq_len(reps)) {
    for (pl in names(plans)) {
      start_plan(plans[[pl]], pl)
      times[r, pl] <- elapsed(last[[pl]] <- fit())[["elapsed"]]
    }
  }
  future::plan(future::sequential)
  med <- apply(times, 2, stats::median)
  strip <- function(f) { f$call <- NULL; f }
  same <- identical(strip(last$sequential), strip(last$multicore)) &&
    identical(strip(last$sequential), strip(last$multisession))
  cat(sprintf("%-42s %9.3f %9.3f %9.3f %7.2f %7.2f %s\n",
              sprintf("n %g p %d %s/%s (%s, N %g)", cs$n, cs$p, cs$method, cs$search,
                      last$sequential$search, last$sequential$N),
              med[["sequential"]], med[["multicore"]], med[["multisession"]],
              med[["multicore"]] / med[["sequential"]], med[["multisession"]] / med[["sequential"]],
              if (same) "identical" else "DIFFERENT"))
}
cat(sprintf("\nload after: %s\n", paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
