# Finite-sample consistency factors of MCD0, MCDsymALL and MCDsymM, by
# simulation on clean multivariate normal data.
#
#   Rscript tools/consistency-sim.R simulate METHOD [OUT.csv]   # one estimator
#   Rscript tools/consistency-sim.R fit [IN.csv ...]            # coefficients
#
# simulate: for every cell (n, p, alpha) of the grid below, draws R samples of
# n rows from N_p(0, I) (enough by affine equivariance; MCD0 needs centre 0),
# runs the estimator with its asymptotic factors (mcdConstants()) and records
# the mean eigenvalue of the raw scatter, tr(SigmaRaw) / p; its mean over the
# replications, yRaw, gives the raw factor 1 / yRaw. The reweighting is then
# redone in R on the same samples with the raw scatter multiplied by 1 / yRaw
# (as the estimator does when it is given factorRaw = asymptotic / yRaw: the
# cutoff acts on distances under the corrected raw scatter), the reweighted
# scatter taking the asymptotic factorRe; the mean of its tr / p is yRe.
# Each cell has its own seed, so cells can be rerun alone. One line per cell
# is appended to OUT.csv (default tools/consistency-sim-METHOD.csv).
#
# fit: fits yRaw and yRe per (method, p, alpha) as 1 + c1 / n + c2 / n^2 by
# least squares weighted by 1 / se^2, and prints the coefficient table that
# R/consistency.R holds.
#
# Settings: nsamp = 50 starts with nstep = 2 (on clean data 50 and 500 starts
# give the same factors within the simulation error: checked at n = 50, 100
# and p = 5, 10); R = min(2000, max(30, ceiling(2e5 / (n p)))) replications,
# which puts the standard error of yRaw near 0.6% (its sd is about
# 2.6 / sqrt(n p)), of yRe near 0.4%. MCDsymM uses the default m =
# min(10, n - 1); its alpha must be below 1, so its last grid point is 0.99.
# MCDsymALL, whose cost grows as n^2 p, is simulated up to n = 300 only.
#
# Run time (Debian reference BLAS, one thread, on a shared machine): about
# MCD0 6 min, MCDsymM 12 min, MCDsymALL 8 min of one core.

suppressPackageStartupMessages(library(Vendrel))

grid_p <- c(1, 2, 3, 5, 7, 10, 15, 20)
grid_alpha <- function(method) {
  if (method == "MCDsymM") c(0.5, 0.625, 0.75, 0.875, 0.99) else c(0.5, 0.625, 0.75, 0.875, 1)
}
grid_n <- function(method, p) {
  n <- sort(unique(c(2 * p, 3 * p, 5 * p, 10, 15, 20, 30, 50, 100, 200, 500, 1000, 2000)))
  n <- n[n >= max(2 * p, 10)]
  if (method == "MCDsymALL") n <- n[n <= 300]
  n
}
replications <- function(n, p) as.integer(min(2000, max(30, ceiling(1.5e5 / (n * p)))))
nsamp <- 100
nstep <- 2

estimator <- function(method) switch(method, MCD0 = MCD0, MCDsymALL = MCDsymALL, MCDsymM = MCDsymM)

working <- function(method, X) {
  switch(method, MCD0 = X, MCDsymALL = pairdiff(X), MCDsymM = Mdat(X, min(10, nrow(X) - 1)))
}

cell_seed <- function(method, n, p, alpha) {
  20261216L + match(method, c("MCD0", "MCDsymALL", "MCDsymM")) * 1000000L +
    as.integer(p) * 10000L + as.integer(round(alpha * 1000)) * 3L + as.integer(n)
}

# One cell: returns the means and standard errors of the mean eigenvalue of
# the raw and reweighted scatter (and their geometric means, for reference).
simulate_cell <- function(method, n, p, alpha, seed) {
  f <- estimator(method)
  k <- mcdConstants(n, p, alpha, method)
  R <- replications(n, p)
  set.seed(seed)
  xs <- vector("list", R)
  raw <- vector("list", R)
  for (r in seq_len(R)) {
    X <- matrix(stats::rnorm(n * p), n, p)
    fit <- NULL
    while (is.null(fit)) {
      # A random start of identical or opposite differences (MCDsymM with all
      # successors) is singular: draw new starts for the same sample.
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
  data.frame(method = method, n = n, p = p, alpha = alpha, R = R, seed = seed,
             yRaw = mean(trRaw), seRaw = stats::sd(trRaw) / sqrt(R),
             yRe = mean(trRe), seRe = stats::sd(trRe) / sqrt(R),
             gmRaw = mean(gmRaw), gmRe = mean(gmRe))
}

simulate <- function(method, out) {
  for (p in grid_p) for (alpha in grid_alpha(method)) for (n in grid_n(method, p)) {
    t <- system.time(row <- simulate_cell(method, n, p, alpha, cell_seed(method, n, p, alpha)))
    row$seconds <- round(t[["elapsed"]], 2)
    utils::write.table(row, out, sep = ",", row.names = FALSE,
                       col.names = !file.exists(out), append = file.exists(out))
    message(sprintf("%s n=%d p=%d alpha=%.3f R=%d: yRaw %.4f (%.4f) yRe %.4f (%.4f) %.1fs",
                    method, n, p, alpha, row$R, row$yRaw, row$seRaw, row$yRe, row$seRe, row$seconds))
  }
}

# y - 1 = c1 / n + c2 / n^2, weighted least squares (the limit 1 is imposed).
fit_curve <- function(n, y, se) {
  if (all(abs(y - 1) < 1e-12)) return(c(0, 0))
  X <- cbind(1 / n, 1 / n^2)
  unname(stats::lm.wfit(X, y - 1, 1 / se^2)$coefficients)
}

fit_all <- function(files) {
  d <- do.call(rbind, lapply(files, utils::read.csv))
  d$seRaw <- pmax(d$seRaw, 1e-4)
  d$seRe <- pmax(d$seRe, 1e-4)
  key <- unique(d[c("method", "p", "alpha")])
  rows <- lapply(seq_len(nrow(key)), function(i) {
    s <- d[d$method == key$method[i] & d$p == key$p[i] & d$alpha == key$alpha[i], ]
    # At alpha = 1 the raw scatter of MCD0 and MCDsymALL is the mean cross
    # product of all working rows, unbiased at every n.
    exact <- key$alpha[i] == 1 && key$method[i] != "MCDsymM"
    raw <- if (exact) c(0, 0) else fit_curve(s$n, s$yRaw, s$seRaw)
    re <- fit_curve(s$n, s$yRe, s$seRe)
    # Standardised residuals, to judge the curve.
    zr <- (s$yRaw - 1 - raw[1] / s$n - raw[2] / s$n^2) / s$seRaw
    ze <- (s$yRe - 1 - re[1] / s$n - re[2] / s$n^2) / s$seRe
    data.frame(key[i, ], nmin = min(s$n), raw1 = raw[1], raw2 = raw[2], re1 = re[1], re2 = re[2],
               chi2Raw = sum(zr^2) / max(1, nrow(s) - 2), chi2Re = sum(ze^2) / max(1, nrow(s) - 2))
  })
  out <- do.call(rbind, rows)
  out <- out[order(out$method, out$p, out$alpha), ]
  rownames(out) <- NULL
  out
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 2 && args[1] == "simulate") {
  method <- match.arg(args[2], c("MCD0", "MCDsymALL", "MCDsymM"))
  out <- if (length(args) >= 3) args[3] else sprintf("tools/consistency-sim-%s.csv", method)
  simulate(method, out)
} else if (length(args) >= 1 && args[1] == "fit") {
  files <- if (length(args) >= 2) args[-1] else Sys.glob("tools/consistency-sim-*.csv")
  tab <- fit_all(files)
  print(tab, digits = 4)
  cat("\n# Coefficient table for R/consistency.R\n")
  dput(tab[c("method", "p", "alpha", "nmin", "raw1", "raw2", "re1", "re2")])
} else {
  stop("usage: Rscript tools/consistency-sim.R simulate METHOD [OUT.csv] | fit [IN.csv ...]")
}
