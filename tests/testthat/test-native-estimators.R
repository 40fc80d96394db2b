# The three estimators and the reweighted estimate (src/estimators.cpp)
# through their registered routines: the result list, the reweighting, the
# failures of each estimator and what is refused before anything is built.
# The search itself is tested in test-native-search.R.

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

test_that("MCDsymM with m = n puts the zero rows first", {
  X <- Xc[1:6, 1:2]
  res <- vcall("_Vendrel_MCDsymM", X, 0.5, 6L, 3L, 2L, 1, Inf, 1)
  expect_identical(c(res$indexOptimal)[1:6], c(6, 12, 18, 24, 30, 36))
})

test_that("a matrix without columns gives empty scatters", {
  X0 <- matrix(0, 6, 0)
  for (method in c("MCD0", "MCDsymALL", "MCDsymM")) {
    for (nsamp in c(0L, 3L)) {
      set.seed(1)
      res <- call_estimator(method, X0, 0.5, nsamp, 1L)
      expect_identical(dim(res$SigmaRaw), c(0L, 0L), label = method)
      expect_identical(dim(res$SigmaRe), c(0L, 0L), label = method)
      expect_true(all(res$indexOptimal >= 1), label = method)
    }
  }
})

test_that("the symmetrised estimators refuse what cannot succeed before building their working rows", {
  # 50 000 observations give 1 249 975 000 pairs of 2 columns (20 GB): the
  # call ends at once with the error that it would meet at its first draw.
  X <- matrix(0, 50000, 2)
  set.seed(2)
  expect_module_error(vcall("_Vendrel_MCDsymALL", X, 0.5, 10L, 1L, 1, Inf, 1), "std::range_error",
                      "R uses .Internal(sample2(n, size) for this case, which is not implemented.")
  expect_module_error(vcall("_Vendrel_MCDsymALL", X, 1.5, 10L, 1L, 1, Inf, 1), "std::out_of_range",
                      "Mat::rows(): indices out of bounds or incorrectly used")
  expect_identical(stats::runif(1), uniform_after(2, 0))
  # 70 000 observations with 65 536 successors each: n m wraps in 32 bits,
  # refused without allocating the wrapped size.
  Y <- matrix(0, 70000, 1)
  expect_module_error(vcall("_Vendrel_MCDsymM", Y, 0.5, 65536L, 10L, 1L, 1, Inf, 1),
                      "std::out_of_range", "Mat::row(): index out of bounds")
})
