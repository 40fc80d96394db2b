# Subset sizes, read off the length of "indexOptimal" (the size functions are
# not registered).  nsamp = 0 makes no draw, so the size is all that matters.

h_of <- function(method, n, p, alpha, m = 2L) {
  X <- matrix(seq_len(n * p) %% 7 + seq_len(n * p) / 10, n, p)
  nrow(call_estimator(method, X, alpha, 0L, 1L, m = m)$indexOptimal)
}

test_that("subset sizes of the three rules", {
  cases <- read.table(header = TRUE, text = "
    method     n   p  m  alpha  h
    MCD0       100 5  0  0.5    53
    MCD0       100 5  0  0.75   76
    MCD0       100 5  0  1      100
    MCD0       10  3  0  0.5    7
    MCD0       20  2  0  0.5    11
    MCDsymALL  20  2  0  0.25   55
    MCDsymALL  20  2  0  0.5    91
    MCDsymALL  20  2  0  1      190
    MCDsymALL  11  1  0  0.04   1
    MCDsymM    50  2  2  0.5    51
    MCDsymM    50  2  2  0.999  100
    MCDsymM    10  1  3  0.1    4")
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    expect_identical(h_of(cs$method, cs$n, cs$p, cs$alpha, cs$m), as.integer(cs$h),
                     label = paste(cs$method, cs$n, cs$p, cs$alpha))
  }
})

test_that("h_alpha_n follows its formula over a grid", {
  for (alpha in c(0.5, 0.6, 0.7, 0.8, 0.9, 0.99)) for (n in c(7, 12, 31)) for (p in 1:3) {
    expect_identical(h_of("MCD0", n, p, alpha), as.integer(h_alpha_ref(alpha, n, p)))
  }
})

test_that("sizes the data cannot supply are refused before any draw", {
  rows_error <- "Mat::rows(): indices out of bounds or incorrectly used"
  guard <- "h is too large for arma::uword. There are too many pairwise differences"
  X <- matrix(rnorm(40), 20, 2)
  cases <- list(
    list("MCD0", matrix(rnorm(15), 3, 5), 0.5, "std::out_of_range", rows_error),
    list("MCD0", X, 1.5, "std::out_of_range", rows_error),
    list("MCD0", X, NaN, "std::out_of_range", rows_error),
    list("MCD0", X, 1e300, "std::out_of_range", rows_error),
    list("MCD0", X, -1e300, "std::out_of_range", rows_error),
    list("MCD0", matrix(0, 0, 2), 0.5, "std::out_of_range", rows_error),
    list("MCDsymALL", X, -0.5, "Rcpp::exception", guard),
    list("MCDsymALL", X, NaN, "Rcpp::exception", guard),
    list("MCDsymALL", X, Inf, "Rcpp::exception", guard),
    list("MCDsymALL", X, 1e300, "Rcpp::exception", guard),
    list("MCDsymALL", X[1, , drop = FALSE], 0.5, "std::out_of_range", rows_error),
    list("MCDsymM", X, 1, "std::out_of_range", rows_error),
    list("MCDsymM", X, -0.01, "std::out_of_range", rows_error),
    list("MCDsymM", X, NaN, "std::out_of_range", rows_error),
    list("MCDsymM", X, 1e300, "std::out_of_range", rows_error),
    list("MCDsymM", X, -1e300, "std::out_of_range", rows_error))
  for (case in cases) {
    set.seed(1)
    expect_module_error(call_estimator(case[[1]], case[[2]], case[[3]], 5L, 2L),
                        case[[4]], case[[5]])
    expect_identical(stats::runif(1), uniform_after(1, 0))
  }
})
