# Finite-sample consistency factors of MCD0, MCDsymALL and MCDsymM, by
# simulation on clean multivariate normal data: the source of
# R/consistency-table.R, shipped with its results (the csv files beside it)
# so that the table can be regenerated and checked (tests/testthat/
# test-consistency.R regenerates it from them).
#
#   Rscript inst/consistency/consistency-sim.R simulate METHOD [OUT.csv]   # one estimator
#   Rscript inst/consistency/consistency-sim.R simulate-deterministic METHOD [OUT.csv]
#   Rscript inst/consistency/consistency-sim.R table [IN.csv ...]          # R/consistency-table.R
#
# simulate: for every cell (n, p, alpha) of the grid below, draws R samples of
# n rows from N_p(0, I) (enough by affine equivariance; MCD0 needs centre 0),
# runs the estimator with its asymptotic factors (mcdConstants()) and records
# the mean eigenvalue of the raw scatter, tr(SigmaRaw) / p; its mean over the
# replications, yRaw, gives the raw multiplier 1 / yRaw. The reweighting is
# then redone in R on the same samples with the raw scatter multiplied by
# 1 / yRaw (as the estimator does when it is given factorRaw = asymptotic /
# yRaw: the cutoff acts on distances under the corrected raw scatter), the
# reweighted scatter taking the asymptotic factorRe; the mean of its tr / p
# is yRe, and 1 / yRe the reweighted multiplier. The geometric mean of the
# eigenvalues, det(S)^(1/p), is recorded too (gmRaw, gmRe), for reference.
# Each cell has its own seed, so cells can be rerun alone; one line per cell
# is appended to OUT.csv (default inst/consistency/consistency-sim-METHOD.csv), and
# cells already there are skipped (an interrupted run resumes).
#
# simulate-deterministic: the same under the deterministic starts of
# scatterMcd() (its default): the raw subset is the best of the starts'
# subsets concentrated to convergence on all working rows, as the fit finds
# it (default scatterMcdControl(); rows in the order given, m = min(10, n - 1)
# for MCDsymM), and the reweighting is redone as above. Its cells go to
# inst/consistency/consistency-sim-deterministic-METHOD.csv. Fewer
# replications (K_det below) and a coarser grid in alpha (0.5, 0.75 and 1,
# 0.99 for MCDsymM), since the starts' subsets cost more than 100 random
# starts of 2 steps at small n.
#
# table: writes R/consistency-table.R from the csv files (yRaw and yRe per
# cell, and the starts the cell was simulated with, "random" for files
# without that column); mcdSmallSample() interpolates it.
#
# Settings: nsamp = 100 starts with nstep = 2. The factors describe the
# search as run, not the exact MCD: fewer starts find subsets of larger
# determinant. Paired on the same samples, 50 and 100 starts gave mean
# eigenvalues 0.2-1.1% above those of 500 starts at n = 50, p = 5 and
# n = 100, p = 10 (100 starts: within 0.5%, raw and reweighted, for MCD0).
# R = min(2000, max(30, ceiling(K / (n p)))) replications, K = 1.5e5 for
# MCD0 and 1e5 for MCDsymM: the sd of tr(S) / p is about 2.6 / sqrt(n p)
# for the raw and 1.7 / sqrt(n p) for the reweighted scatter, so the standard
# error of yRaw is near 0.7% (0.8%), of yRe near 0.45% (0.55%), less where
# R = 2000 or 30 bind. MCDsymM uses the default m = min(10, n - 1); its alpha
# must be below 1, so its last grid point is 0.99. MCDsymALL, whose cost
# grows as n^2 p, is simulated up to n = 200 for p <= 5 and n = 100 above,
# with K = 5e4 (1e5 at p = 1): standard errors near 1.2% and 0.8%.
#
# Run time (Debian reference BLAS, one thread, shared machine with a load of
# 5 to 8 on 2 cores): CPU time MCD0 6.6 min (390 cells, 265 000 samples),
# MCDsymALL 4.5 min (188 cells), MCDsymM 6.9 min (268 cells): 18 min of one
# core in all; 20 to 30 min of wall time each on that machine.

grid_p <- c(1, 2, 3, 5, 7, 10, 15, 20)
# The symmetrised estimators cost more per sample: a coarser grid in alpha
# and n, and fewer replications.
grid_alpha <- function(method) {
  switch(method, MCD0 = c(0.5, 0.625, 0.75, 0.875, 1), MCDsymALL = c(0.5, 0.75, 0.875, 1),
         MCDsymM = c(0.5, 0.75, 0.875, 0.99))
}
grid_n <- function(method, p) {
  n <- if (method == "MCD0") c(10, 15, 20, 30, 50, 100, 200, 500, 1000, 2000)
       else c(10, 20, 30, 50, 100, 200, 500, 2000)
  n <- sort(unique(c(2 * p, 3 * p, 5 * p, n)))
  n <- n[n >= max(2 * p, 10)]
  if (method == "MCDsymALL") n <- n[n <= (if (p <= 5) 200 else 100)]
  n
}
K <- list(MCD0 = function(p) 1.5e5, MCDsymM = function(p) 1e5,
          MCDsymALL = function(p) if (p == 1) 1e5 else 5e4)
# Under the deterministic starts: a fifth of K, between 20 and 400
# replications (the large cells, n p >= 7500 for MCD0, get the fewest).
K_det <- 0.2
replications <- function(method, n, p, starts = "random") {
  if (starts == "deterministic") {
    return(as.integer(min(400, max(20, ceiling(K_det * K[[method]](p) / (n * p))))))
  }
  as.integer(min(2000, max(30, ceiling(K[[method]](p) / (n * p)))))
}
grid_alpha_starts <- function(method, starts) {
  a <- grid_alpha(method)
  if (starts == "deterministic") a <- a[a %in% c(0.5, 0.75) | a == max(a)]
  a
}
nsamp <- 100
nstep <- 2

estimator <- function(method) switch(method, MCD0 = MCD0, MCDsymALL = MCDsymALL, MCDsymM = MCDsymM)

working <- function(method, X) {
  switch(method, MCD0 = X, MCDsymALL = pairdiff(X), MCDsymM = Mdat(X, min(10, nrow(X) - 1)))
}

cell_seed <- function(method, n, p, alpha, starts = "random") {
  20261216L + match(method, c("MCD0", "MCDsymALL", "MCDsymM")) * 1000000L +
    as.integer(p) * 10000L + as.integer(round(alpha * 1000)) * 3L + as.integer(n) +
    (starts == "deterministic") * 5000000L
}

# The raw scatter (with the asymptotic factor k$factorRaw) of the subset that
# scatterMcd()'s deterministic starts reach on the working rows Z: the lowest
# objective of the starts concentrated to convergence.
deterministic_raw <- function(Z, k) {
  cands <- Vendrel:::deterministic_candidates(Z, k$h, Vendrel::scatterMcdControl())
  best <- cands[[which.min(vapply(cands, `[[`, 0, "objective"))]]$best
  crossprod(Z[best, , drop = FALSE]) / length(best) * k$factorRaw
}

# One cell: returns the means and standard errors of the mean eigenvalue of
# the raw and reweighted scatter (and their geometric means, for reference).
simulate_cell <- function(method, n, p, alpha, seed, starts = "random") {
  f <- estimator(method)
  k <- mcdConstants(n, p, alpha, method)
  R <- replications(method, n, p, starts)
  set.seed(seed)
  xs <- vector("list", R)
  raw <- vector("list", R)
  for (r in seq_len(R)) {
    X <- matrix(stats::rnorm(n * p), n, p)
    fit <- if (starts == "deterministic") list(SigmaRaw = deterministic_raw(working(method, X), k))
    while (is.null(fit)) {
      # A random start of dependent differences is singular (pairs 1-2, 2-3
      # and 1-3; one pair twice for MCDsymM with all successors): draw new
      # starts for the same sample.
      fit <- tryCatch(f(X, alpha = alpha, nsamp = nsamp, nstep = nstep), error = function(e) NULL)
    }
    xs[[r]] <- X
    raw[[r]] <- fit$SigmaRaw
  }
  trRaw <- vapply(raw, function(S) sum(diag(S)) / p, 0)
  gmRaw <- vapply(raw, function(S) det(S)^(1 / p), 0)
  cRaw <- 1 / mean(trRaw)
  re <- lapply(seq_len(R), function(r) {
    Z <- working(method, xs[[r]])
    S <- raw[[r]] * cRaw
    d <- rowSums((Z %*% solve(S)) * Z)
    ZW <- Z[d <= k$cutoff, , drop = FALSE]
    crossprod(ZW) / nrow(ZW) * k$factorRe
  })
  trRe <- vapply(re, function(S) sum(diag(S)) / p, 0)
  gmRe <- vapply(re, function(S) det(S)^(1 / p), 0)
  data.frame(method = method, starts = starts, n = n, p = p, alpha = alpha, R = R, seed = seed,
             yRaw = mean(trRaw), seRaw = stats::sd(trRaw) / sqrt(R),
             yRe = mean(trRe), seRe = stats::sd(trRe) / sqrt(R),
             gmRaw = mean(gmRaw), gmRe = mean(gmRe))
}

# Cells already in `out` are skipped, so that an interrupted run resumes.
simulate <- function(method, out, starts = "random") {
  done <- if (file.exists(out)) utils::read.csv(out) else NULL
  # Coarse grid in p first, so that a run cut short still spans p = 1..20.
  for (p in grid_p[order(!grid_p %in% c(1, 2, 5, 10, 20))]) for (alpha in grid_alpha_starts(method, starts))
  for (n in grid_n(method, p)) {
    if (!is.null(done) && any(done$n == n & done$p == p & done$alpha == alpha)) next
    t <- system.time(row <- simulate_cell(method, n, p, alpha, cell_seed(method, n, p, alpha, starts),
                                          starts))
    row$seconds <- round(t[["elapsed"]], 2)
    utils::write.table(row, out, sep = ",", row.names = FALSE,
                       col.names = !file.exists(out), append = file.exists(out))
    message(sprintf("%s %s n=%d p=%d alpha=%.3f R=%d: yRaw %.4f (%.4f) yRe %.4f (%.4f) %.1fs",
                    method, starts, n, p, alpha, row$R, row$yRaw, row$seRaw, row$yRe, row$seRe, row$seconds))
  }
}

# The table of R/consistency-table.R: one line per cell, the mean eigenvalues
# rounded to 4 decimals. At alpha = 1 the raw scatter of MCD0 and MCDsymALL is
# the mean cross product of all working rows, unbiased at every n: yRaw = 1.
write_table <- function(files, out) {
  cols <- c("method", "starts", "n", "p", "alpha", "yRaw", "yRe")
  d <- do.call(rbind, lapply(files, function(f) {
    x <- utils::read.csv(f)
    if (is.null(x$starts)) x$starts <- "random"
    x[cols]
  }))
  d$yRaw[d$alpha == 1 & d$method != "MCDsymM"] <- 1
  # Only the values of p whose cells are all done (a run cut short leaves the
  # grid in p coarser, never ragged).
  full <- mapply(function(method, starts, p) {
    all(vapply(grid_alpha_starts(method, starts), function(a) {
      all(grid_n(method, p) %in% d$n[d$method == method & d$starts == starts & d$p == p & d$alpha == a])
    }, NA))
  }, d$method, d$starts, d$p)
  d <- d[full, ]
  d <- d[order(match(d$starts, c("random", "deterministic")),
               match(d$method, c("MCD0", "MCDsymALL", "MCDsymM")), d$p, d$alpha, d$n), ]
  lines <- sprintf("%-9s  %-13s  %2d  %5.3f  %4d  %6.4f  %6.4f", d$method, d$starts, d$p, d$alpha, d$n,
                   d$yRaw, d$yRe)
  writeLines(c(
    "# Generated by inst/consistency/consistency-sim.R from its simulation: do not edit by hand.",
    "# Mean eigenvalue of the raw (yRaw) and reweighted (yRe) scatter of N_p(0, I)",
    "# samples of size n, with the asymptotic factors and the raw scatter divided",
    "# by yRaw before the reweighting, under the random or the deterministic",
    "# starts; see mcdSmallSample().",
    "small_sample_table <- utils::read.table(header = TRUE, stringsAsFactors = FALSE, text = \"",
    "method     starts          p  alpha     n  yRaw    yRe",
    lines, "\")"), out)
  invisible(d)
}

# Run as a script (Rscript, from the package's source directory); sourced,
# it only defines the functions (the package's tests regenerate the table).
args <- if (sys.nframe() == 0L) commandArgs(trailingOnly = TRUE) else "sourced"
if (identical(args, "sourced")) {
  invisible(NULL)
} else if (length(args) >= 2 && args[1] == "simulate") {
  method <- match.arg(args[2], c("MCD0", "MCDsymALL", "MCDsymM"))
  out <- if (length(args) >= 3) args[3] else sprintf("inst/consistency/consistency-sim-%s.csv", method)
  suppressPackageStartupMessages(library(Vendrel))
  simulate(method, out)
} else if (length(args) >= 2 && args[1] == "simulate-deterministic") {
  method <- match.arg(args[2], c("MCD0", "MCDsymALL", "MCDsymM"))
  out <- if (length(args) >= 3) args[3] else
    sprintf("inst/consistency/consistency-sim-deterministic-%s.csv", method)
  suppressPackageStartupMessages(library(Vendrel))
  simulate(method, out, "deterministic")
} else if (length(args) >= 1 && args[1] == "table") {
  files <- if (length(args) >= 2) args[-1] else Sys.glob("inst/consistency/consistency-sim-*.csv")
  write_table(files, "R/consistency-table.R")
} else {
  stop("usage: Rscript inst/consistency/consistency-sim.R simulate METHOD [OUT.csv] | simulate-deterministic METHOD [OUT.csv] | table [IN.csv ...]")
}
