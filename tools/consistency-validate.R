# Checks the finite-sample factors of mcdSmallSample() on samples that the
# simulation of tools/consistency-sim.R did not use (other seeds), with the
# estimators' default nsamp = 500 and nstep = 2.
#
#   Rscript tools/consistency-validate.R
#
# Prints, per estimator, n in 30, 50, 100, 500 and p in 2, 5, 10, the mean
# eigenvalue of the raw and reweighted scatter of N_p(0, I) samples (that is
# of solve(Sigma) %*% S) with the asymptotic factors only and with the
# finite-sample multipliers, with standard errors; then, at n = 50 and p = 5,
# the share of clean observations flagged (squared distance beyond the 97.5%
# chi-square quantile under the reweighted scatter). MCD0 measures distances
# from 0; the location-free estimators from the mean of the observations within
# the cutoff around the coordinatewise median. MCDsymALL at n = 500 is skipped
# (125 000 pairs: too slow for a routine check).
#
# Run time (Debian reference BLAS, one thread, shared machine): about 8 min.

suppressPackageStartupMessages(library(Vendrel))

estimator <- function(method) switch(method, MCD0 = MCD0, MCDsymALL = MCDsymALL, MCDsymM = MCDsymM)

# Both fits of one sample from the same random starts: asymptotic factors
# (plain) and finite-sample multipliers (small).
fit_both <- function(method, X, alpha) {
  n <- nrow(X)
  p <- ncol(X)
  f <- estimator(method)
  k <- mcdConstants(n, p, alpha, method)
  s <- mcdSmallSample(n, p, alpha, method)
  state <- .Random.seed
  plain <- f(X, alpha = alpha)
  assign(".Random.seed", state, envir = globalenv())
  small <- f(X, alpha = alpha, factorRaw = k$factorRaw * s$raw, factorRe = k$factorRe * s$reweighted)
  list(plain = plain, small = small)
}

mean_eigen <- function(S) sum(diag(S)) / ncol(S)

flagged <- function(method, X, S) {
  q <- stats::qchisq(0.975, ncol(X))
  centre <- if (method == "MCD0") rep(0, ncol(X)) else {
    d <- stats::mahalanobis(X, apply(X, 2, stats::median), S)
    colMeans(X[d <= q, , drop = FALSE])
  }
  mean(stats::mahalanobis(X, centre, S) > q)
}

seed_of <- function(method, n, p) 880000000L + match(method, c("MCD0", "MCDsymALL", "MCDsymM")) * 100000L + p * 1000L + n

validate <- function(alpha = 0.5) {
  out <- list()
  for (method in c("MCD0", "MCDsymM", "MCDsymALL")) for (p in c(2, 5, 10)) for (n in c(30, 50, 100, 500)) {
    if (method == "MCDsymALL" && n == 500) next
    R <- as.integer(min(1000, max(60, ceiling(1e5 / (n * p)))))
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

false_flags <- function(n = 50, p = 5, R = 400, alpha = 0.5) {
  rows <- lapply(c("MCD0", "MCDsymM", "MCDsymALL"), function(method) {
    set.seed(seed_of(method, n, p) + 50000L)
    v <- vapply(seq_len(R), function(r) {
      X <- matrix(stats::rnorm(n * p), n, p)
      b <- fit_both(method, X, alpha)
      c(flagged(method, X, b$plain$SigmaRe), flagged(method, X, b$small$SigmaRe))
    }, numeric(2))
    data.frame(method = method, n = n, p = p, R = R, flaggedPlain = mean(v[1, ]),
               flaggedSmall = mean(v[2, ]), se = stats::sd(v[2, ]) / sqrt(R))
  })
  do.call(rbind, rows)
}

t0 <- proc.time()[["elapsed"]]
tab <- validate()
print(tab, digits = 4, row.names = FALSE)
ff <- false_flags()
cat("\nShare of clean observations flagged (nominal 0.025):\n")
print(ff, digits = 3, row.names = FALSE)
cat(sprintf("\nTotal %.0f s\n", proc.time()[["elapsed"]] - t0))
