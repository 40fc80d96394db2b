# The fit on two workers against the fit in this process and against what
# the machine gives two R processes at that moment, side by side in one run.
# Run from the repository root with the package installed:
#
#   Rscript bench/workers.R [--reps=5] [--starts=1200] [--grid]
#
# The main case is an exact search of random starts of 2.5-3 s in this
# process on a machine of today (MCD0, n 200 000, p 10, 1 200 starts, or as
# many as --starts says, an even number).  Each repetition times, in an
# order that rotates from one repetition to the next so that the load of a
# shared machine falls on all alike:
#   * one:   one new R process running the fit of all the starts;
#   * two:   two new R processes each running the fit of half of them (both
#            start their work together, after R's start and the data; the
#            time runs until both have ended): the speed-up "one / two" is
#            the best that two workers can reach at that moment;
#   * the fit in this process on the sequential plan, on two multicore
#     workers, on two multisession workers and on a PSOCK cluster of two
#     workers over loopback (plan(cluster, workers = c("localhost",
#     "localhost"))); the workers of the last two are started before the
#     timing.
# It prints the medians, the speed-up of each plan (sequential / plan), the
# share of the two processes' speed-up that it reaches (target: at least
# 0.85) and whether every plan gives the sequential fit's result.  With
# --grid it then runs a grid of smaller fits on the four plans (target:
# plan / sequential at most 1.05 on every case).
args <- commandArgs(TRUE)
reps <- as.integer(sub("^--reps=", "", c(grep("^--reps=", args, value = TRUE), "--reps=5")[1]))
starts <- as.integer(sub("^--starts=", "", c(grep("^--starts=", args, value = TRUE), "--starts=1200")[1]))
grid <- "--grid" %in% args
suppressPackageStartupMessages({
  library(Vendrel)
  library(future)
})
source(file.path("bench", "workloads.R"))
options(Vendrel.progress = FALSE)

cat(sprintf("R %s, BLAS: %s (Debian's reference BLAS, one thread), %d repetitions, %d cores, load: %s\n",
            getRversion(), basename(extSoftVersion()[["BLAS"]]), reps, parallel::detectCores(),
            load_average()))

plans <- list(sequential = future::sequential,
              multicore = future::tweak(future::multicore, workers = 2),
              multisession = future::tweak(future::multisession, workers = 2),
              cluster = future::tweak(future::cluster, workers = c("localhost", "localhost")))

# The plan set and its workers started (and the package loaded on them)
# before anything is timed.  Forked workers are made by each future, so a
# multicore plan is only set.
start_plan <- function(name) {
  future::plan(plans[[name]])
  if (name %in% c("multisession", "cluster")) {
    invisible(future::value(future::future(requireNamespace("Vendrel", quietly = TRUE))))
  }
}

# `k` new R processes of `nsamp` starts each, started together: the seconds
# from the start of their work to the end of the last one.
processes <- function(k, nsamp) {
  dir <- tempfile("workers-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path("bench", "workers-process.R")
  for (i in seq_len(k)) {
    system2(file.path(R.home("bin"), "Rscript"), c(script, nsamp, dir, i), wait = FALSE)
  }
  ready <- file.path(dir, paste0("ready-", seq_len(k)))
  done <- file.path(dir, paste0("done-", seq_len(k)))
  while (!all(file.exists(ready))) Sys.sleep(0.01)
  go <- as.numeric(Sys.time())
  invisible(file.create(file.path(dir, "go")))
  while (!all(file.exists(done))) Sys.sleep(0.01)
  Sys.sleep(0.05)
  max(vapply(done, function(f) as.numeric(readLines(f)), 0)) - go
}

X <- bench_data(200000, 10, seed = 7)
fit <- function(nsamp = starts) {
  set.seed(1)
  suppressWarnings(scatterMcd(X, method = "MCD0", starts = "random", search = "exact", nsamp = nsamp))
}
strip <- function(f) { f$call <- NULL; f }

contenders <- c("one", "two", names(plans))
times <- matrix(NA_real_, reps, length(contenders), dimnames = list(NULL, contenders))
loads <- character(reps)
last <- list()
for (r in seq_len(reps)) {
  loads[r] <- strsplit(load_average(), " ")[[1]][1]
  for (cn in contenders[(seq_along(contenders) + r - 2) %% length(contenders) + 1]) {
    times[r, cn] <- switch(cn,
      one = processes(1, starts),
      two = processes(2, starts / 2),
      {
        start_plan(cn)
        elapsed(last[[cn]] <- fit())[["elapsed"]]
      })
  }
  future::plan(future::sequential)
  cat(sprintf("repetition %d (load %s): %s\n", r, loads[r],
              paste(sprintf("%s %.2f s", contenders, times[r, ]), collapse = ", ")))
}
med <- apply(times, 2, stats::median)
same <- vapply(names(plans)[-1], function(pl) identical(strip(last$sequential), strip(last[[pl]])), NA)
procs <- med[["one"]] / med[["two"]]
cat(sprintf("\nexact search, MCD0, n 200 000, p 10, %d random starts; medians of %d, load %s at the starts of the repetitions\n",
            starts, reps, paste(loads, collapse = ", ")))
cat(sprintf("two R processes of %d starts each against one of %d: %.2f s against %.2f s, speed-up %.2fx\n",
            starts / 2, starts, med[["two"]], med[["one"]], procs))
# On a loaded machine the load moves within a run more than between the
# contenders of one repetition: the ratios within each repetition (median
# over the repetitions) are shown beside the ratios of the medians.
paired <- stats::median(times[, "one"] / times[, "two"])
cat(sprintf("  within repetitions: speed-up %.2fx (median of %s)\n", paired,
            paste(sprintf("%.2f", times[, "one"] / times[, "two"]), collapse = ", ")))
cat(sprintf("%-13s %9s %9s %12s %16s %s\n", "plan", "median s", "plan/seq", "share of 2p",
            "within reps", "result"))
for (pl in names(plans)) {
  up <- med[["sequential"]] / med[[pl]]
  r <- times[, pl] / times[, "sequential"]
  cat(sprintf("%-13s %9.3f %9.2f %12s %16s %s\n", pl, med[[pl]], med[[pl]] / med[["sequential"]],
              if (pl == "sequential") "" else sprintf("%.2f", up / procs),
              if (pl == "sequential") "" else sprintf("%.2f, share %.2f", stats::median(r),
                                                      1 / stats::median(r) / paired),
              if (pl == "sequential") "" else if (same[[pl]]) "identical" else "DIFFERENT"))
  if (pl != "sequential") cat(sprintf("  %s / sequential within repetitions: %s\n", pl,
                                      paste(sprintf("%.2f", r), collapse = ", ")))
}

if (grid) {
  cases <- list(
    list(n = 200000, p = 10, method = "MCD0", starts = "random", search = "auto"),
    list(n = 20000, p = 10, method = "MCD0", starts = "random", search = "exact"),
    list(n = 300, p = 5, method = "auto", starts = "random", search = "auto"),
    list(n = 1000, p = 5, method = "MCDsymALL", starts = "random", search = "exact"),
    list(n = 5000, p = 5, method = "MCDsymM", starts = "random", search = "exact"),
    list(n = 100000, p = 5, method = "auto", starts = "random", search = "auto"),
    list(n = 100000, p = 5, method = "auto", starts = "deterministic", search = "auto"))
  cat(sprintf("\n%-64s %8s %8s %8s %8s %6s %6s %6s %s\n", "case", "seq s", "mc s", "ms s", "cl s",
              "mc/seq", "ms/seq", "cl/seq", "same"))
  for (cs in cases) {
    X <- bench_data(cs$n, cs$p, seed = 7)
    fit <- function() {
      set.seed(1)
      suppressWarnings(scatterMcd(X, method = cs$method, starts = cs$starts, search = cs$search))
    }
    times <- matrix(NA_real_, reps, length(plans), dimnames = list(NULL, names(plans)))
    last <- list()
    for (r in seq_len(reps)) {
      for (pl in names(plans)[(seq_along(plans) + r - 2) %% length(plans) + 1]) {
        start_plan(pl)
        times[r, pl] <- elapsed(last[[pl]] <- fit())[["elapsed"]]
      }
    }
    future::plan(future::sequential)
    med <- apply(times, 2, stats::median)
    same <- all(vapply(names(plans)[-1], function(pl) identical(strip(last$sequential), strip(last[[pl]])), NA))
    cat(sprintf("%-64s %8.3f %8.3f %8.3f %8.3f %6.2f %6.2f %6.2f %s\n",
                sprintf("n %g p %d %s, %s starts, %s (%s, N %g)", cs$n, cs$p, cs$method, cs$starts,
                        cs$search, last$sequential$search, last$sequential$N),
                med[["sequential"]], med[["multicore"]], med[["multisession"]], med[["cluster"]],
                med[["multicore"]] / med[["sequential"]], med[["multisession"]] / med[["sequential"]],
                med[["cluster"]] / med[["sequential"]],
                if (same) "identical" else "DIFFERENT"))
  }
}
cat(sprintf("\nload after: %s\n", load_average()))
