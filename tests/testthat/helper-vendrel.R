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

call_estimator <- function(method, X, alpha, nsamp, nstep, m = 2L,
                           factorRaw = 1, cutoff = Inf, factorRe = 1) {
  switch(method,
    MCD0 = vcall("_Vendrel_MCD0", X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe),
    MCDsymALL = vcall("_Vendrel_MCDsymALL", X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe),
    MCDsymM = vcall("_Vendrel_MCDsymM", X, alpha, m, nsamp, nstep, factorRaw, cutoff, factorRe))
}

# The model of the native sampler (src/sampler.cpp): size draws from the row
# numbers 0..N-1 without replacement, one uniform each (p + 1 per start), as
# the sampler makes them: slot floor(left * u) of a pool, which the pool's
# last remaining element then refills.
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

# Subset size of each estimator, written out from its definition; N is the
# number of working rows.
h_ref <- function(method, n, p, alpha, N) {
  switch(method,
    MCD0 = h_alpha_ref(alpha, n, p),
    MCDsymALL = { d <- h_alpha_ref(1 - (1 - sqrt(alpha)), n, p); d * (d - 1) / 2 },
    MCDsymM = floor(N * alpha) + 1)
}

# The plain-R model of the concentration search (src/search.cpp), from its
# definition: random starts drawn by sampler_draw(), all distances under the
# current scatter, the h closest rows in the stable order (ties by row
# number), their cross-product; the start with the smallest determinant wins,
# the earliest among equal ones (the problems given to the model keep their
# determinants within the range of doubles).
#
# The package evaluates the same quantities with a different summation order,
# so its values differ from the model's in the last bits.  Where that can
# change a decision (two rows' distances or two starts' determinants agreeing
# to within rounding) any of the tied answers is right; the model reports
# such near-ties and the comparison then only checks that the answer is a
# valid one.  Everywhere else the answers must agree exactly.

tol <- 1e-9  # relative gap below which two values count as tied

# Whether rows a and b of Z are equal or opposite: their distances are then
# exactly equal under any evaluation.
same_up_to_sign <- function(Z, a, b) {
  all(Z[a, ] == Z[b, ]) || all(Z[a, ] == -Z[b, ])
}

# Whether the rows whose distances lie within tol of d[o[h]] (o the stable
# order) straddle the cut after position h with some pair that rounding
# could order differently.
boundary_tie <- function(Z, d, o, h) {
  N <- length(d)
  if (h >= N) return(FALSE)
  ref <- d[o[h]]
  near <- which(abs(d - ref) <= tol * max(abs(ref), 1e-300))
  inside <- intersect(near, o[seq_len(h)])
  outside <- setdiff(near, inside)
  if (!length(outside)) return(FALSE)
  for (a in inside) for (b in outside) if (!same_up_to_sign(Z, a, b)) return(TRUE)
  FALSE
}

# The search and the reweighting on working matrix Z (rows counted from 1 in
# R).  Returns the estimate, the winner's last distances and whether a
# near-tie may have decided the outcome.
model_mcd <- function(Z, h, nsamp, nstep, factorRaw, cutoff, factorRe) {
  N <- nrow(Z)
  p <- ncol(Z)
  det_best <- Inf
  S_best <- diag(p)
  H <- H_best <- rep(0L, h)
  d_best <- NULL
  edge_best <- FALSE
  dets <- numeric(0)
  tied <- FALSE
  for (k in seq_len(nsamp)) {
    s <- sampler_draw(N, p + 1) + 1L
    Zs <- Z[s, , drop = FALSE]
    S <- crossprod(Zs) / (p + 1)
    d <- NULL
    edge <- FALSE
    for (step in seq_len(nstep)) {
      certain <- any(colSums(S != 0) == 0)  # a zero column: refused for sure
      if (certain || rcond(S) < 1e-12) {
        # Singular, or so nearly singular that whether arma::inv refuses it
        # depends on rounding.
        stop(structure(class = c("model_singular", "error", "condition"),
                       list(message = "singular start or subset", call = NULL, certain = certain)))
      }
      d <- rowSums((Z %*% solve(S)) * Z)
      if (anyNA(d)) stop("sort_index(): detected NaN")
      o <- order(d, method = "radix")
      tied <- tied || boundary_tie(Z, d, o, h)
      # Rows of exactly the h-th distance on both sides of the cut.
      edge <- h < N && d[o[h + 1]] == d[o[h]]
      H <- o[seq_len(h)]
      S <- crossprod(Z[H, , drop = FALSE]) / h
    }
    delta <- det(S)
    if (!is.na(delta) && any(abs(dets - delta) <= tol * abs(delta))) tied <- TRUE
    dets <- c(dets, delta)
    if (!is.na(delta) && delta < det_best) {
      det_best <- delta
      S_best <- S
      H_best <- H
      d_best <- d
      edge_best <- edge
    }
  }
  raw <- S_best * factorRaw
  if (rcond(raw) < 1e-12) {
    stop(structure(class = c("model_singular", "error", "condition"),
                   list(message = "singular raw scatter", call = NULL, certain = FALSE)))
  }
  d_raw <- rowSums((Z %*% solve(raw)) * Z)
  if (any(abs(d_raw - cutoff) <= tol * abs(cutoff))) tied <- TRUE
  W <- which(d_raw <= cutoff)
  list(indexOptimal = matrix(as.numeric(H_best), ncol = 1) + (nstep <= 0),
       SigmaRaw = raw,
       SigmaRe = crossprod(Z[W, , drop = FALSE]) / length(W) * factorRe,
       d = d_best, edge = edge_best, tied = tied)
}

rel_err <- function(a, b) max(abs(a - b)) / max(abs(b), 1e-300)

working <- function(method, X, m) {
  switch(method, MCD0 = X, MCDsymALL = pairdiff(X), MCDsymM = Mdat(X, m))
}

# One estimator call through its registered routine, and the model on the
# same seed; compares results and generator states.  Returns "exact" or
# "tied" (the model saw a near-tie and the result was checked for validity).
check_against_model <- function(method, X, alpha, nsamp, nstep, m = 2L, seed = 1) {
  n <- nrow(X)
  p <- ncol(X)
  Z <- working(method, X, m)
  h <- h_ref(method, n, p, alpha, nrow(Z))
  factorRaw <- 1.5
  cutoff <- 2 * stats::qchisq(0.9, p)
  factorRe <- 0.75
  set.seed(seed)
  got <- tryCatch(call_estimator(method, X, alpha, nsamp, nstep, m = m, factorRaw = factorRaw,
                                 cutoff = cutoff, factorRe = factorRe),
                  error = identity)
  state_got <- .Random.seed
  set.seed(seed)
  want <- tryCatch(model_mcd(Z, h, nsamp, nstep, factorRaw, cutoff, factorRe),
                   model_singular = identity)
  if (inherits(want, "model_singular")) {
    # Singular or nearly so: the package may refuse it (then at this very
    # start, after the same draws) or, if rounding lets it, go on.
    if (want$certain) {
      expect_identical(conditionMessage(got), "inv(): matrix is singular")
      expect_identical(state_got, .Random.seed)
      return("exact")
    }
    if (inherits(got, "error")) expect_identical(conditionMessage(got), "inv(): matrix is singular")
    return("tied")
  }
  if (inherits(got, "error")) {
    fail(sprintf("%s failed where the model did not: %s", method, conditionMessage(got)))
    return("failed")
  }
  expect_identical(state_got, .Random.seed)  # the same number of draws
  expect_named(got, c("indexOptimal", "SigmaRaw", "SigmaRe"))
  idx <- got$indexOptimal
  expect_identical(dim(idx), c(as.integer(h), 1L))
  same <- identical(idx, want$indexOptimal) &&
    rel_err(got$SigmaRaw, want$SigmaRaw) <= 1e-10 && rel_err(got$SigmaRe, want$SigmaRe) <= 1e-10
  if (same) return(if (want$edge) "exact, edge tie" else "exact")
  if (!want$tied && nstep >= 1 && setequal(idx, want$indexOptimal)) {
    # The same subset in another order: only rows of near-equal distance may
    # trade places.
    a <- idx[, 1]
    b <- want$indexOptimal[, 1]
    swapped <- which(a != b)
    expect_true(all(abs(want$d[a[swapped]] - want$d[b[swapped]]) <=
                      tol * max(abs(want$d[b[swapped]]))),
                label = sprintf("%s: rows of H swapped only among tied distances", method))
    expect_lte(rel_err(got$SigmaRaw, want$SigmaRaw), 1e-10)
    expect_lte(rel_err(got$SigmaRe, want$SigmaRe), 1e-10)
    return("tied")
  }
  expect_true(want$tied, label = sprintf(
    "%s (n = %d, p = %d, alpha = %g, nsamp = %d, nstep = %d, seed = %d) differs from the model without a near-tie",
    method, n, p, alpha, nsamp, nstep, seed))
  # A tied outcome must still be a valid one: h distinct rows whose scatter
  # is SigmaRaw / factorRaw.
  if (nstep >= 1) {
    expect_false(anyDuplicated(idx[, 1]) > 0)
    expect_true(all(idx >= 1 & idx <= nrow(Z)))
    S <- crossprod(Z[idx[, 1], , drop = FALSE]) / h
    expect_lte(rel_err(got$SigmaRaw / factorRaw, S), 1e-10)
  }
  "tied"
}

make_data <- function(kind, n, p) {
  X <- switch(kind,
    normal = matrix(stats::rnorm(n * p), n, p) %*% chol(0.5^abs(outer(1:p, 1:p, "-"))) + 3,
    outliers = {
      X <- matrix(stats::rnorm(n * p), n, p) + 1
      k <- seq_len(max(1, n %/% 5))
      X[k, ] <- X[k, ] + 8
      X
    },
    integer = matrix(sample(-3:3, n * p, replace = TRUE), n, p),
    duplicates = {
      X <- matrix(round(stats::rnorm(n * p), 1), n, p)
      X[seq(2, n, by = 3), ] <- X[seq(1, n - 1, by = 3), ]
      X
    })
  X
}
