# Shared helpers: direct calls of the registered routines and a look at the
# conditions they raise.

vcall <- function(name, ...) .Call(name, ..., PACKAGE = "Vendrel")

# The condition raised by expr (fails the test if none is raised).
catch_error <- function(expr) {
  cond <- tryCatch({ expr; NULL }, error = function(e) e)
  if (is.null(cond)) stop("expected an error, none was raised")
  cond
}

# Checks a condition raised by the module: class vector, message and the
# absence of a native stack trace.
expect_module_error <- function(expr, class, message) {
  cond <- catch_error(expr)
  expect_identical(class(cond), c(class, "C++Error", "error", "condition"))
  expect_identical(conditionMessage(cond), message)
  expect_true("cppstack" %in% names(cond))
  expect_null(cond$cppstack)
  invisible(cond)
}

# The next uniform of R's stream after k draws from seed.
uniform_after <- function(seed, k) {
  set.seed(seed)
  if (k > 0) stats::runif(k)
  stats::runif(1)
}

# Arguments of the three estimators for a fit that keeps the search's own
# scale: factor 1, everything within an infinite cutoff.
plain_tuning <- list(factorRaw = 1, cutoff = Inf, factorRe = 1)

call_estimator <- function(method, X, alpha, nsamp, nstep, m = 2L,
                           factorRaw = 1, cutoff = Inf, factorRe = 1) {
  switch(method,
    MCD0 = vcall("_Vendrel_MCD0", X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe),
    MCDsymALL = vcall("_Vendrel_MCDsymALL", X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe),
    MCDsymM = vcall("_Vendrel_MCDsymM", X, alpha, m, nsamp, nstep, factorRaw, cutoff, factorRe))
}

# size draws from the row numbers 0..N-1 without replacement, as the sampler
# makes them: slot floor(left * u) of a pool, which the pool's last remaining
# element then refills.
sampler_draw <- function(N, size) {
  pool <- seq_len(N) - 1L
  left <- N
  s <- integer(size)
  for (t in seq_len(size)) {
    j <- floor(left * stats::runif(1))
    s[t] <- pool[j + 1]
    left <- left - 1
    pool[j + 1] <- pool[left + 1]
  }
  s
}

# A plain-R version of the search and the reweighting, for small problems,
# starts drawn by sampler_draw().
reference_mcd <- function(Z, h, nsamp, nstep, factorRaw, cutoff, factorRe) {
  N <- nrow(Z)
  p <- ncol(Z)
  best_det <- Inf
  best_S <- diag(p)
  best_H <- integer(h)
  H <- integer(h)
  starts <- vector("list", max(0, nsamp))
  for (k in seq_len(nsamp)) {
    s <- sampler_draw(N, p + 1)
    S <- crossprod(Z[s + 1, , drop = FALSE]) / (p + 1)
    for (step in seq_len(nstep)) {
      d <- stats::mahalanobis(Z, rep(0, p), S)
      H <- order(d, seq_len(N))[seq_len(h)] - 1L
      S <- crossprod(Z[H + 1, , drop = FALSE]) / h
    }
    delta <- det(S)
    starts[[k]] <- list(det = delta, S = S, H = H)
    if (!is.na(delta) && delta < best_det) {
      best_det <- delta
      best_S <- S
      best_H <- H
    }
  }
  raw <- best_S * factorRaw
  d <- stats::mahalanobis(Z, rep(0, p), raw)
  W <- which(d <= cutoff)
  re <- crossprod(Z[W, , drop = FALSE]) / length(W) * factorRe
  list(indexOptimal = matrix(as.double(best_H + 1), ncol = 1), SigmaRaw = raw, SigmaRe = re,
       starts = starts, best_det = best_det)
}

# Compares a module result with reference_mcd().  Starts that end at the same
# subset reach determinants that differ only by rounding, and which of them
# wins then depends on the last bits; any start whose determinant ties with
# the best within rounding is an equally right answer.
expect_same_search <- function(got, want, factorRaw, label = NULL) {
  if (!identical(got$indexOptimal, want$indexOptimal)) {
    tied <- Filter(function(st) isTRUE(abs(st$det - want$best_det) <= 1e-12 * abs(want$best_det)),
                   want$starts)
    match <- Filter(function(st) identical(c(got$indexOptimal), as.double(st$H + 1)), tied)
    expect_true(length(match) > 0, label = paste(label, ": indexOptimal of no tied start"))
    if (length(match)) want$SigmaRaw <- match[[1]]$S * factorRaw
  }
  expect_equal(got$SigmaRaw, want$SigmaRaw, tolerance = 1e-10, label = label)
  expect_equal(got$SigmaRe, want$SigmaRe, tolerance = 1e-10, label = label)
}

# Subset size of h_alpha_n, written out from its definition.
h_alpha_ref <- function(alpha, n, p) {
  q <- (n + p + 1) %/% 2
  floor(2 * q - n + 2 * (n - q) * alpha)
}

# Multivariate normal rows with covariance Sigma.
rmvnorm_rows <- function(n, Sigma, mean = rep(0, ncol(Sigma))) {
  Z <- matrix(stats::rnorm(n * ncol(Sigma)), n) %*% chol(Sigma)
  sweep(Z, 2, mean, "+")
}
