# The concentration search, the reweighted estimate and the three estimators,
# through the registered routines.

set.seed(20)
Xc <- rbind(rmvnorm_rows(45, matrix(c(2, 0.8, 0.3, 0.8, 1, 0.2, 0.3, 0.2, 0.5), 3)),
            matrix(rnorm(15, mean = 6), 5))

test_that("the result list has its layout", {
  res <- vcall("_Vendrel_MCD0", Xc, 0.5, 20L, 2L, 1.2, 9, 1.1)
  expect_identical(names(res), c("indexOptimal", "SigmaRaw", "SigmaRe"))
  expect_identical(attributes(res), list(names = c("indexOptimal", "SigmaRaw", "SigmaRe")))
  expect_identical(attributes(res$indexOptimal), list(dim = c(27L, 1L)))
  expect_type(res$indexOptimal, "double")
  expect_true(all(res$indexOptimal %in% 1:50))
  expect_false(anyDuplicated(res$indexOptimal) > 0)
  for (S in res[2:3]) {
    expect_identical(attributes(S), list(dim = c(3L, 3L)))
    expect_identical(S, t(S))
  }
})

test_that("the estimators agree with a plain-R search on small problems", {
  problems <- list(
    list("MCD0", Xc, 0.5, 15L, 2L),
    list("MCD0", Xc[1:30, 1:2], 0.75, 10L, 3L),
    list("MCD0", Xc, 1, 5L, 1L),
    list("MCDsymALL", Xc[1:25, ], 0.5, 10L, 2L),
    list("MCDsymALL", Xc[10:30, 1:2], 0.8, 8L, 1L),
    list("MCDsymM", Xc, 0.5, 12L, 2L, 3L),
    list("MCDsymM", Xc[, 2:3], 0.7, 6L, 3L, 1L))
  for (pr in problems) {
    method <- pr[[1]]
    X <- pr[[2]]
    m <- if (length(pr) > 5) pr[[6]] else 2L
    Z <- switch(method, MCD0 = X, MCDsymALL = pairdiff(X), MCDsymM = Mdat(X, m))
    n <- nrow(X)
    p <- ncol(X)
    h <- switch(method,
      MCD0 = h_alpha_ref(pr[[3]], n, p),
      MCDsymALL = { d <- h_alpha_ref(1 - (1 - sqrt(pr[[3]])), n, p); d * (d - 1) / 2 },
      MCDsymM = floor(nrow(Z) * pr[[3]]) + 1)
    set.seed(99)
    got <- call_estimator(method, X, pr[[3]], pr[[4]], pr[[5]], m = m,
                          factorRaw = 1.3, cutoff = 2 * qchisq(0.9, p), factorRe = 1.1)
    after_got <- stats::runif(1)
    set.seed(99)
    want <- reference_mcd(Z, h, pr[[4]], pr[[5]], 1.3, 2 * qchisq(0.9, p), 1.1)
    after_want <- stats::runif(1)
    label <- paste(method, n, p, pr[[3]])
    expect_same_search(got, want, 1.3, label = label)
    expect_identical(after_got, after_want, label = label)
  }
})

test_that("a call consumes nsamp * (p + 1) uniforms and is reproducible", {
  for (method in c("MCD0", "MCDsymALL", "MCDsymM")) {
    X <- Xc[1:20, ]
    set.seed(7)
    a <- call_estimator(method, X, 0.5, 9L, 2L)
    next_a <- stats::runif(1)
    set.seed(7)
    b <- call_estimator(method, X, 0.5, 9L, 2L)
    expect_identical(a, b)
    expect_identical(next_a, uniform_after(7, 9 * 4), label = method)
  }
})

test_that("a failing call leaves the stream advanced by the draws made before it", {
  # Rows 1:5 lie in the plane x3 = 0: a start of four of them is singular.
  X <- cbind(c(1, 2, 3, 2, 5, 1, 4), c(1, 0, 1, 2, 1, 3, 2), c(0, 0, 0, 0, 0, 2, 1))
  # Replay the draws in R to find the first singular start.
  draws_before_failure <- function(seed) {
    set.seed(seed)
    for (k in 1:100) {
      if (all(sampler_draw(7, 4) < 5)) return(4 * k)
    }
    NA
  }
  for (seed in 1:5) {
    draws <- draws_before_failure(seed)
    set.seed(seed)
    expect_module_error(vcall("_Vendrel_MCD0", X, 0.5, 100L, 1L, 1, Inf, 1),
                        "std::runtime_error", "inv(): matrix is singular")
    expect_identical(stats::runif(1), uniform_after(seed, draws))
  }
  expect_gt(draws_before_failure(1), 4)
})

test_that("nsamp <= 0 draws nothing: identity scatter and h ones", {
  X <- Xc[1:10, 1:2]
  for (nsamp in c(0L, -3L)) {
    set.seed(5)
    res <- vcall("_Vendrel_MCD0", X, 0.5, nsamp, 2L, 2, 3, 1.5)
    expect_identical(stats::runif(1), uniform_after(5, 0))
    expect_identical(res$SigmaRaw, diag(2) * 2)
    expect_identical(res$indexOptimal, matrix(1, 6, 1))
    W <- which(rowSums(X^2) / 2 <= 3)
    expect_equal(res$SigmaRe, crossprod(X[W, ]) / length(W) * 1.5)
  }
})

test_that("nstep = 0 keeps each start's scatter and h zeros", {
  X <- Xc[1:12, 1:2]
  set.seed(8)
  res <- vcall("_Vendrel_MCD0", X, 0.5, 6L, 0L, 1, Inf, 1)
  expect_identical(res$indexOptimal, matrix(1, 7, 1))
  set.seed(8)
  want <- reference_mcd(X, 7, 6, 0, 1, Inf, 1)
  expect_equal(res$SigmaRaw, want$SigmaRaw, tolerance = 1e-12)
})

test_that("h = N orders all rows by distance, ties by row number", {
  # Rows in pairs of opposite sign have exactly equal distances.
  set.seed(9)
  A <- matrix(rnorm(12), 6)
  X <- rbind(A, -A)[c(1, 7, 8, 2, 3, 9, 10, 4, 5, 11, 12, 6), ]
  res <- vcall("_Vendrel_MCD0", X, 1, 3L, 2L, 1, Inf, 1)
  d <- c(vcall("_Vendrel_MahaO2", X, crossprod(X) / 12))
  expect_identical(c(res$indexOptimal), as.double(order(d, seq_len(12))))
  expect_equal(res$SigmaRaw, crossprod(X) / 12, tolerance = 1e-12)
  # At the edge of a subset the lower row enters; the search in R agrees.
  for (alpha in c(0.55, 0.7)) {
    set.seed(10)
    got <- vcall("_Vendrel_MCD0", X, alpha, 1L, 1L, 1, Inf, 1)
    set.seed(10)
    want <- reference_mcd(X, h_alpha_ref(alpha, 12, 2), 1, 1, 1, Inf, 1)
    expect_identical(got$indexOptimal, want$indexOptimal)
  }
})

test_that("the reweighting step's edge cases", {
  X <- Xc[1:20, ]
  set.seed(4)
  all_in <- vcall("_Vendrel_MCD0", X, 0.5, 5L, 2L, 1, Inf, 2)
  expect_equal(all_in$SigmaRe, crossprod(X) / 20 * 2)
  set.seed(4)
  none <- vcall("_Vendrel_MCD0", X, 0.5, 5L, 2L, 1, -1, 1)
  expect_true(all(is.nan(none$SigmaRe)))
  expect_identical(none$SigmaRaw, all_in$SigmaRaw)
  set.seed(4)
  zero <- vcall("_Vendrel_MCD0", X, 0.5, 5L, 2L, 1, 100, 0)
  expect_identical(zero$SigmaRe, matrix(0, 3, 3))
  set.seed(4)
  expect_module_error(vcall("_Vendrel_MCD0", X, 0.5, 5L, 2L, 0, 1, 1),
                      "std::runtime_error", "inv(): matrix is singular")
})

test_that("estimator failures reach R with their messages", {
  sample_error <- "Tried to sample more elements than in x without replacement"
  cases <- list(
    list("MCD0", cbind(Xc[, 1:2], 0), 0.5, "std::runtime_error", "inv(): matrix is singular"),
    list("MCDsymALL", cbind(Xc[1:20, 1:2], 5), 0.5, "std::runtime_error", "inv(): matrix is singular"),
    list("MCD0", replace(Xc, 7, NA), 0.5, "std::logic_error", "sort_index(): detected NaN"),
    list("MCDsymM", replace(Xc, 7, NaN), 0.5, "std::logic_error", "sort_index(): detected NaN"),
    list("MCD0", Xc[1:3, ], 0.5, "std::range_error", sample_error),
    list("MCDsymALL", Xc[1:2, 1, drop = FALSE], 0.5, "std::range_error", sample_error),
    list("MCDsymM", Xc[1:2, 1:2], 0.5, "std::range_error", sample_error))
  for (case in cases) {
    m <- if (case[[1]] == "MCDsymM") 1L else 2L
    expect_module_error(call_estimator(case[[1]], case[[2]], case[[3]], 5L, 2L, m = m),
                        case[[4]], case[[5]])
  }
  # m outside 1..n fails in the builder before any draw.
  set.seed(3)
  expect_module_error(vcall("_Vendrel_MCDsymM", Xc, 0.5, 0L, 5L, 2L, 1, 1, 1),
                      "std::out_of_range", "Mat::rows(): indices out of bounds or incorrectly used")
  expect_identical(stats::runif(1), uniform_after(3, 0))
})

test_that("the guard's error has no native stack trace", {
  cond <- expect_module_error(vcall("_Vendrel_MCDsymALL", Xc, -1, 5L, 2L, 1, 1, 1), "Rcpp::exception",
                              "h is too large for arma::uword. There are too many pairwise differences")
  expect_identical(names(unclass(cond)), c("message", "call", "cppstack"))
})

test_that("more than 10 000 000 working rows cannot be sampled", {
  skip_on_cran()
  X <- matrix(as.double(seq_len(10000001)), ncol = 1)
  set.seed(6)
  expect_module_error(vcall("_Vendrel_MCD0", X, 0.5, 3L, 1L, 1, 1, 1), "std::range_error",
                      "R uses .Internal(sample2(n, size) for this case, which is not implemented.")
  expect_identical(stats::runif(1), uniform_after(6, 0))
})

test_that("MCDsymM with m = n puts the zero rows first", {
  X <- Xc[1:6, 1:2]
  res <- vcall("_Vendrel_MCDsymM", X, 0.5, 6L, 3L, 2L, 1, Inf, 1)
  expect_identical(c(res$indexOptimal)[1:6], c(6, 12, 18, 24, 30, 36))
})
