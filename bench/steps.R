# Random starts of many concentration steps: the fit, whose starts stop
# where their steps reach a fixed point, against the plain estimator, which
# runs every step, on the same data and seed, side by side in one R process
# (contenders alternate within every repetition).  Both give the same
# result bit for bit; the ratio is the plain function's time over the fit's.
# Run from the repository root after installing the package:
#
#   Rscript bench/steps.R [--reps=3]
#
# R's BLAS is whatever the machine has (Debian's reference BLAS on the
# development machines); the native search does not use it for its steps.
library(Vendrel)
source("bench/workloads.R")
args <- commandArgs(TRUE)
reps <- as.integer(sub("--reps=", "", grep("^--reps=", args, value = TRUE)))
if (!length(reps)) reps <- 3L

cases <- list(
  list(method = "MCDsymALL", n = 60, p = 3, nsamp = 2, nstep = 2e5),
  list(method = "MCD0", n = 2000, p = 5, nsamp = 5, nstep = 2e3),
  list(method = "MCDsymM", n = 500, p = 4, nsamp = 5, nstep = 2e3))
plain <- function(cs, X) {
  f <- getExportedValue("Vendrel", cs$method)
  if (cs$method == "MCDsymM") f(X, m = 10, nsamp = cs$nsamp, nstep = cs$nstep)
  else f(X, nsamp = cs$nsamp, nstep = cs$nstep)
}
cat(sprintf("%d repetitions; seconds are medians of elapsed time\n", reps))
for (cs in cases) {
  X <- bench_data(cs$n, cs$p, seed = 7)
  t_fit <- t_plain <- numeric(reps)
  for (r in seq_len(reps)) {
    set.seed(r)
    t_fit[r] <- elapsed(fit <- scatterMcd(X, method = cs$method, nsamp = cs$nsamp, nstep = cs$nstep,
                                          starts = "random", smallSample = FALSE, progress = FALSE))[["elapsed"]]
    set.seed(r)
    t_plain[r] <- elapsed(ref <- plain(cs, X))[["elapsed"]]
    stopifnot(identical(unname(fit$rawScatter), ref$SigmaRaw),
              identical(as.numeric(fit$best), as.numeric(ref$indexOptimal)))
  }
  cat(sprintf("%-9s n = %5d, p = %d, nsamp = %d, nstep = %g: fit %.3f s, plain %.2f s, ratio %.0f (same result)\n",
              cs$method, cs$n, cs$p, cs$nsamp, cs$nstep, median(t_fit), median(t_plain),
              median(t_plain) / median(t_fit)))
}
