# The concentration search against a plain-R model of its definition: random
# starts drawn as Rcpp::RcppArmadillo::sample() draws them, all distances
# under the current scatter, the h closest rows in the stable order (ties by
# row number), their cross-product; the start with the smallest determinant
# wins, the earliest among equal ones.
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

routine <- function(name) get(paste0("_Vendrel_", name), envir = asNamespace("Vendrel"))

working <- function(method, X, m) {
  switch(method, MCD0 = X, MCDsymALL = pairdiff(X), MCDsymM = Mdat(X, m))
}

# One estimator call through its registered routine, and the model on the
# same seed; compares results and generator states.  Returns "exact" or
# "tied" (the model saw a near-tie and the result was checked for validity).
check_against_model <- function(method, X, alpha, nsamp, nstep, m = 2L, seed = 1) {
  n <- nrow(X)
  p <- ncol(X)
  sizes <- Vendrel:::subset_sizes(method, n, p, alpha, m)
  Z <- working(method, X, m)
  factorRaw <- 1.5
  cutoff <- 2 * stats::qchisq(0.9, p)
  factorRe <- 0.75
  set.seed(seed)
  got <- tryCatch(switch(method,
    MCD0 = .Call(routine("MCD0"), X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe),
    MCDsymALL = .Call(routine("MCDsymALL"), X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe),
    MCDsymM = .Call(routine("MCDsymM"), X, alpha, m, nsamp, nstep, factorRaw, cutoff, factorRe)),
    error = identity)
  state_got <- .Random.seed
  set.seed(seed)
  want <- tryCatch(model_mcd(Z, sizes$h, nsamp, nstep, factorRaw, cutoff, factorRe),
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
  expect_identical(dim(idx), c(as.integer(sizes$h), 1L))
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
    S <- crossprod(Z[idx[, 1], , drop = FALSE]) / sizes$h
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

test_that("the estimators agree with the model on random problems", {
  set.seed(20240)
  cases <- expand.grid(method = c("MCD0", "MCDsymALL", "MCDsymM"),
                       kind = c("normal", "outliers", "integer", "duplicates"),
                       rep = 1:25, stringsAsFactors = FALSE)
  outcome <- character(nrow(cases))
  for (i in seq_len(nrow(cases))) {
    method <- cases$method[i]
    p <- sample(1:4, 1)
    n <- if (method == "MCDsymALL") sample((p + 3):18, 1) else sample((2 * p + 4):40, 1)
    X <- make_data(cases$kind[i], n, p)
    alpha <- if (method == "MCDsymM") sample(c(0.5, 0.75, 0.9), 1) else sample(c(0.5, 0.75, 1), 1)
    m <- sample(1:3, 1)
    nstep <- sample(0:3, 1)
    nsamp <- sample(1:12, 1)
    sizes <- Vendrel:::subset_sizes(method, n, p, alpha, m)
    if (sizes$h < p + 1) next
    outcome[i] <- check_against_model(method, X, alpha, nsamp, nstep, m = m, seed = i)
  }
  done <- outcome[outcome != ""]
  expect_gt(length(done), 250)
  # Near-ties are the exception: most problems are compared exactly.
  expect_gt(mean(startsWith(done, "exact")), 0.8)
})

test_that("h = N keeps every row, ordered by distance, ties by row number", {
  # With h = N the first step of every start selects all rows, so the second
  # step orders all rows by their distance under Z'Z / N, whichever start wins.
  for (kind in c("duplicates", "normal", "integer")) {
    set.seed(3)
    X <- make_data(kind, 14, 2)
    set.seed(7)
    fit <- .Call(routine("MCD0"), X, 1, 5L, 2L, 1, 1e300, 1)
    d <- rowSums((X %*% solve(crossprod(X) / 14)) * X)
    o <- order(d, method = "radix")
    idx <- fit$indexOptimal[, 1]
    expect_setequal(idx, 1:14)
    differ <- which(idx != o)
    # Rows may trade places only where their distances are tied to within
    # rounding and they are not equal (equal rows have equal distances).
    for (i in differ) {
      expect_lte(abs(d[idx[i]] - d[o[i]]), tol * d[o[i]])
      expect_false(same_up_to_sign(X, idx[i], o[i]))
    }
    if (kind == "duplicates") expect_length(differ, 0)
  }
})

test_that("equal distances at the edge of the subset admit the lower row number", {
  # Data with repeated rows: rows of exactly equal distance often straddle
  # the cut after the h closest; the lower row numbers must enter, in order.
  set.seed(31)
  outcome <- character(0)
  for (seed in 1:40) {
    X <- make_data("duplicates", 24, 2)
    outcome[seed] <- check_against_model("MCD0", X, alpha = 0.5, nsamp = 5, nstep = 2, seed = seed)
  }
  expect_gt(sum(outcome == "exact, edge tie"), 3)
})

test_that("nstep = 0 and nsamp = 0 follow the definition", {
  set.seed(5)
  X <- make_data("normal", 15, 2)
  expect_true(startsWith(check_against_model("MCD0", X, alpha = 0.5, nsamp = 6, nstep = 0, seed = 2),
                         "exact"))
  set.seed(9)
  before <- .Random.seed
  fit <- .Call(routine("MCD0"), X, 0.5, 0L, 2L, 2, 1e300, 1)
  expect_identical(.Random.seed, before)
  expect_identical(fit$SigmaRaw, diag(2) * 2)
  expect_identical(fit$indexOptimal, matrix(1, Vendrel:::h_alpha(0.5, 15, 2), 1))
})

test_that("failures happen at the same start, after the same draws", {
  # Column 2 is zero in most rows: a start whose p + 1 rows all have a zero
  # there has a singular scatter, found when its first step inverts it.
  set.seed(21)
  n <- 30
  X <- cbind(stats::rnorm(n), ifelse(seq_len(n) %% 5 == 0, stats::rnorm(n), 0))
  for (seed in 1:6) {
    set.seed(seed)
    got <- tryCatch(.Call(routine("MCD0"), X, 1, 8L, 1L, 1, 1e300, 1), error = identity)
    state_got <- .Random.seed
    set.seed(seed)
    want <- tryCatch(model_mcd(X, n, 8, 1, 1, 1e300, 1), error = identity)
    expect_identical(state_got, .Random.seed)
    if (inherits(want, "error")) {
      expect_true(want$certain)
      expect_s3_class(got, "std::runtime_error")
      expect_identical(conditionMessage(got), "inv(): matrix is singular")
    } else {
      expect_false(inherits(got, "error"))
    }
  }

  # A NaN in the data: the first step's distances contain NaN (the start is
  # drawn first, p + 1 draws).
  X <- make_data("normal", 12, 2)
  X[12, 1] <- NA
  set.seed(4)
  got <- tryCatch(.Call(routine("MCD0"), X, 0.5, 3L, 2L, 1, 1e300, 1), error = identity)
  state_got <- .Random.seed
  set.seed(4)
  first <- sampler_draw(12, 3)
  expect_identical(state_got, .Random.seed)
  expect_false(11 %in% first)  # the NaN row is not in the start
  expect_s3_class(got, c("std::logic_error", "C++Error", "error", "condition"), exact = TRUE)
  expect_identical(conditionMessage(got), "sort_index(): detected NaN")

  # Errors before any draw leave the generator as it was.
  errors <- list(
    list(call = quote(.Call(routine("MCD0"), X[1:2, ], 0.5, 3L, 1L, 1, 1, 1)),
         class = "std::range_error",
         message = "Tried to sample more elements than in x without replacement"),
    list(call = quote(.Call(routine("MCDsymM"), X[1:6, ], 1, 2L, 3L, 1L, 1, 1, 1)),
         class = "std::out_of_range",
         message = "Mat::rows(): indices out of bounds or incorrectly used"))
  for (e in errors) {
    set.seed(6)
    before <- .Random.seed
    got <- tryCatch(eval(e$call), error = identity)
    expect_identical(.Random.seed, before)
    expect_s3_class(got, e$class)
    expect_identical(conditionMessage(got), e$message)
  }
})

test_that("more than 10^7 working rows are refused as sample() refuses them", {
  skip_on_cran()
  X <- matrix(as.double(seq_len(1000001) %% 7), ncol = 1)
  set.seed(1)
  before <- .Random.seed
  got <- tryCatch(.Call(routine("MCDsymM"), X, 0.5, 10L, 1L, 1L, 1, 1, 1), error = identity)
  expect_identical(.Random.seed, before)
  expect_s3_class(got, "std::range_error")
  expect_identical(conditionMessage(got),
                   "R uses .Internal(sample2(n, size) for this case, which is not implemented.")
})

test_that("the draw model is exactly Rcpp::RcppArmadillo::sample()", {
  skip_on_cran()
  skip_if_not_installed("RcppArmadillo")
  skip_if(!nzchar(Sys.which("g++")) && !nzchar(Sys.which("clang++")), "no C++ compiler")
  code <- '
    // [[Rcpp::depends(RcppArmadillo)]]
    #include <RcppArmadilloExtensions/sample.h>
    // [[Rcpp::export]]
    arma::vec starts(int N, int size, int nsamp) {
      const arma::vec pool = arma::regspace<arma::vec>(0, 1, static_cast<double>(N) - 1);
      arma::vec out(size * nsamp);
      for (int k = 0; k < nsamp; ++k) {
        out.subvec(k * size, (k + 1) * size - 1) = Rcpp::RcppArmadillo::sample(pool, size, false);
      }
      return out;
    }'
  env <- new.env()
  compiled <- tryCatch({
    Rcpp::sourceCpp(code = code, env = env, verbose = FALSE)
    TRUE
  }, error = function(e) FALSE)
  skip_if(!compiled, "cannot compile against RcppArmadillo here")
  for (case in list(c(5, 5, 4), c(100, 4, 50), c(2, 1, 10), c(37, 11, 20))) {
    set.seed(case[1])
    real <- env$starts(case[1], case[2], case[3])
    state_real <- .Random.seed
    set.seed(case[1])
    model <- unlist(lapply(seq_len(case[3]), function(k) sampler_draw(case[1], case[2])))
    expect_identical(as.numeric(model), as.vector(real))
    expect_identical(.Random.seed, state_real)
  }
  got <- tryCatch(env$starts(3, 4, 1), error = conditionMessage)
  expect_identical(got, "Tried to sample more elements than in x without replacement")
})
