# Would the default fit's passes over all rows pay on two workers?  The
# default fit (deterministic starts) runs its concentration steps one after
# another, each a pass over all working rows (distances by MahaO2, the h
# smallest, a cross-product) that needs the scatter of the step before: only
# a pass itself could be split, each worker taking the distances of half the
# rows and sending them back.  Run from the repository root:
#
#   Rscript bench/workers-passes.R [--reps=3]
#
# Prints, at n = 1e6, p = 5 (the benchmark's data, default arguments): the
# fit's seconds, its passes over all working rows (calls of MahaO2 on all N
# rows) and their seconds, the seconds of one such pass here, and of the
# same distances computed as two futures of half the rows each on two
# multicore workers, which send them back (the best case: the halves are
# built once beforehand, and forked workers read them without copies;
# workers that are not forks would also receive 200 MB each per pass).
args <- commandArgs(TRUE)
reps <- as.integer(sub("^--reps=", "", c(grep("^--reps=", args, value = TRUE), "--reps=3")[1]))
suppressPackageStartupMessages({
  library(Vendrel)
  library(future)
})
source(file.path("bench", "workloads.R"))
options(Vendrel.progress = FALSE)
cat(sprintf("R %s, Debian's reference BLAS (one thread), %d repetitions, load: %s\n",
            getRversion(), reps, load_average()))

ns <- asNamespace("Vendrel")
maha <- get("native_MahaO2", ns)
passes <- new.env()
counting <- function(Z, S, ...) {
  t0 <- proc.time()[["elapsed"]]
  d <- maha(Z, S, ...)
  if (nrow(Z) >= passes$N) {
    passes$k <- passes$k + 1L
    passes$secs <- passes$secs + proc.time()[["elapsed"]] - t0
  }
  d
}
environment(counting) <- ns

X <- bench_data(1e6, 5, seed = 7)
fit <- scatterMcd(X)
passes$N <- fit$N
res <- matrix(NA_real_, reps, 3, dimnames = list(NULL, c("fit", "passes", "pass_secs")))
for (r in seq_len(reps)) {
  passes$k <- 0L
  passes$secs <- 0
  unlockBinding("native_MahaO2", ns)
  assign("native_MahaO2", counting, ns)
  t <- elapsed(again <- scatterMcd(X))[["elapsed"]]
  assign("native_MahaO2", maha, ns)
  lockBinding("native_MahaO2", ns)
  res[r, ] <- c(t, passes$k, passes$secs)
}
# A working matrix of the fit's size (successor differences), and its two
# halves built once (the best case: every pass reuses them; forked workers
# read them without copies).
Z <- if (fit$method == "MCDsymM") Mdat(X, fit$m) else X
S <- fit$scatter
half <- rep(1:2, each = ceiling(nrow(Z) / 2))[seq_len(nrow(Z))]
halves <- lapply(1:2, function(i) Z[half == i, , drop = FALSE])
one <- stats::median(replicate(reps, elapsed(MahaO2(Z, S))[["elapsed"]]))
future::plan(future::multicore, workers = 2)
round <- stats::median(replicate(reps, elapsed({
  fs <- lapply(1:2, function(i) {
    future::future(Vendrel::MahaO2(halves[[i]], S), globals = list(halves = halves, i = i, S = S),
                   packages = "Vendrel", seed = NULL)
  })
  d <- unlist(lapply(fs, future::value))
})[["elapsed"]]))
future::plan(future::sequential)
med <- apply(res, 2, stats::median)
cat(sprintf(paste0("n 1e6, p 5, default fit (%s, N %g): %.2f s, %d passes over all working rows taking %.2f s ",
                   "(%.0f%% of the fit)\none pass (MahaO2 on all rows) here: %.3f s; the same distances as two futures ",
                   "of half the rows each on two multicore workers (halves built beforehand): %.3f s (%.2fx the pass)\n"),
            fit$method, fit$N, med[["fit"]], as.integer(med[["passes"]]), med[["pass_secs"]],
            100 * med[["pass_secs"]] / med[["fit"]], one, round, round / one))
cat(sprintf("load after: %s\n", load_average()))
