# Checks the finite-sample factors of mcdSmallSample() on samples that the
# simulation of inst/consistency/consistency-sim.R did not use (other seeds), with the
# estimators' default nsamp = 500 and nstep = 2.
#
#   Rscript inst/consistency/consistency-validate.R METHOD [flags]    # flags: the last part only
#
# Prints, for one estimator at alpha = 0.5, n in 30, 50, 100, 500 and p in
# 2, 5, 10, the mean eigenvalue of the raw and reweighted scatter of N_p(0, I)
# samples (that is of solve(Sigma) %*% S) with the asymptotic factors only and
# with the finite-sample multipliers, with standard errors; then, at n = 50
# and p = 5, the share of clean observations flagged (squared distance beyond
# the 97.5% chi-square quantile under the reweighted scatter) and the multiple
# of that quantile that would flag 2.5%. MCD0 measures distances
# from 0; the location-free estimators from the mean of the observations within
# the cutoff around the coordinatewise median. MCDsymALL at n = 500 is skipped
# (125 000 pairs: too slow for a routine check).
#
# Run time (Debian reference BLAS, one thread, shared machine): CPU time about
# 30 s for MCD0, 40 s for MCDsymM, 50 s for MCDsymALL; 3 min of wall time each
# under a load of 5 on 2 cores.

suppressPackageStartupMessages(library(Vendrel))

estimator <- function(method) switch(method, MCD0 = MCD0, MCDsymALL = MCDsymALL, MCDsymM = MCDsymM)

# One fit with the finite-sample multipliers (the estimator's own path), and
# the plain fit with the asymptotic factors from the same search: the raw
# scatter divided by the raw multiplier (the best subset does not depend on
# the factors), the reweighting redone in R under it.
fit_both <- function(method, X, alpha) {
  n <- nrow(X)
  p <- ncol(X)
  k <- mcdConstants(n, p, alpha, method)
  s <- mcdSmallSample(n, p, alpha, method)
  small <- NULL
  while (is.null(small)) {
    # A random start of dependent differences is singular (pairs 1-2, 2-3
    # and 1-3, say): draw new starts for the same sample.
    small <- tryCatch(estimator(method)(X, alpha = alpha, factorRaw = k$factorRaw * s$raw,
                                        factorRe = k$factorRe * s$reweighted),
                      error = function(e) NULL)
  }
  Z <- switch(method, MCD0 = X, MCDsymALL = pairdiff(X), MCDsymM = Mdat(X, min(10, n - 1)))
  raw <- small$SigmaRaw / s$raw
  d <- rowSums((Z %*% solve(raw)) * Z)
  ZW <- Z[d <= k$cutoff, , drop = FALSE]
  plain <- list(SigmaRaw = raw, SigmaRe = crossprod(ZW) / nrow(ZW) * k$factorRe)
  list(plain = plain, small = small)
}

mean_eigen <- function(S) sum(diag(S)) / ncol(S)

# Squared distances of the observations under S, from 0 for MCD0, otherwise
# from the mean of the observations within the cutoff around the
# coordinatewise median.
distances <- function(method, X, S) {
  q <- stats::qchisq(0.975, ncol(X))
  centre <- if (method == "MCD0") rep(0, ncol(X)) else {
    d <- stats::mahalanobis(X, apply(X, 2, stats::median), S)
    colMeans(X[d <= q, , drop = FALSE])
  }
  stats::mahalanobis(X, centre, S)
}

seed_of <- function(method, n, p) 880000000L + match(method, c("MCD0", "MCDsymALL", "MCDsymM")) * 100000L + p * 1000L + n

validate <- function(method, alpha = 0.5) {
  out <- list()
  for (p in c(2, 5, 10)) for (n in c(30, 50, 100, 500)) {
    if (method == "MCDsymALL" && n == 500) next
    R <- as.integer(min(600, max(40, ceiling(6e4 / (n * p)))))
    set.seed(seed_of(method, n, p))
    t <- system.time(v <- vapply(seq_len(R), function(r) {
      X <- matrix(stats::rnorm(n * p), n, p)
      b <- fit_both(method, X, alpha)
      c(mean_eigen(b$plain$SigmaRaw), mean_eigen(b$plain$SigmaRe),
        mean_eigen(b$small$SigmaRaw), mean_eigen(b$small$SigmaRe))
    }, numeric(4)))[["elapsed"]]
    m <- rowMeans(v)
    se <- apply(v, 1, stats::sd) / sqrt(R)
    out[[length(out) + 1L]] <- data.frame(method = method, n = n, p = p, R = R,
      rawPlain = m[1], rePlain = m[2], rawSmall = m[3], seRawSmall = se[3], reSmall = m[4],
      seReSmall = se[4], seconds = round(t, 1))
    message(sprintf("%s n=%d p=%d done in %.1fs", method, n, p, t))
  }
  tab <- do.call(rbind, out)
  rownames(tab) <- NULL
  tab
}

false_flags <- function(method, n = 50, p = 5, R = 400, alpha = 0.5) {
  set.seed(seed_of(method, n, p) + 50000L)
  q <- stats::qchisq(0.975, p)
  d <- vapply(seq_len(R), function(r) {
    X <- matrix(stats::rnorm(n * p), n, p)
    b <- fit_both(method, X, alpha)
    c(distances(method, X, b$plain$SigmaRe), distances(method, X, b$small$SigmaRe))
  }, numeric(2 * n))
  plain <- d[seq_len(n), ] > q
  small <- d[n + seq_len(n), ] > q
  # The multiple of the cutoff that would flag 2.5% with the multipliers.
  data.frame(method = method, n = n, p = p, R = R, flaggedPlain = mean(plain),
             flaggedSmall = mean(small), se = stats::sd(colMeans(small)) / sqrt(R),
             cutoffFor2.5 = stats::quantile(d[n + seq_len(n), ], 0.975, names = FALSE) / q)
}

args <- commandArgs(trailingOnly = TRUE)
method <- match.arg(args[1], c("MCD0", "MCDsymM", "MCDsymALL"))
t0 <- proc.time()[["elapsed"]]
if (!identical(args[2], "flags")) {
  tab <- validate(method)
  print(tab, digits = 4, row.names = FALSE)
}
ff <- false_flags(method)
cat("\nShare of clean observations flagged (nominal 0.025):\n")
print(ff, digits = 3, row.names = FALSE)
cat(sprintf("\nTotal %.0f s\n", proc.time()[["elapsed"]] - t0))
