# Pairwise and cyclic successor differences.

X4 <- matrix(c(1, 2, 4, 7, 0, 1, 1, 3), ncol = 2)

test_that("pairdiff holds x_i - x_j for i < j in lexicographic order", {
  pairs <- rbind(c(1, 2), c(1, 3), c(1, 4), c(2, 3), c(2, 4), c(3, 4))
  expected <- X4[pairs[, 1], ] - X4[pairs[, 2], ]
  expect_identical(vcall("_Vendrel_pairdiff", X4), expected)
  expect_identical(pairdiff(X4), expected)
  expect_identical(vcall("_Vendrel_pairdiff", X4[1:2, ]), X4[1, , drop = FALSE] - X4[2, , drop = FALSE])
})

test_that("pairdiff matches a formula on random data, row k for pair (i, j)", {
  set.seed(3)
  X <- matrix(rnorm(9 * 3), 9)
  D <- vcall("_Vendrel_pairdiff", X)
  n <- nrow(X)
  for (i in 1:(n - 1)) for (j in (i + 1):n) {
    k <- (i - 1) * n - (i - 1) * i / 2 + (j - i)
    expect_identical(D[k, ], X[i, ] - X[j, ])
  }
})

test_that("pairdiff edge sizes", {
  cases <- list(
    list(X = matrix(0, 0, 3), dim = c(0L, 3L)),
    list(X = matrix(1, 1, 3), dim = c(0L, 3L)),
    list(X = matrix(0, 5, 0), dim = c(10L, 0L)))
  for (case in cases) expect_identical(dim(vcall("_Vendrel_pairdiff", case$X)), case$dim)
})

test_that("pairdiff passes missing values to the rows of their pairs only", {
  X <- X4
  X[2, 1] <- NA
  D <- vcall("_Vendrel_pairdiff", X)
  expect_identical(which(is.na(D[, 1])), c(1L, 4L, 5L))
  expect_false(anyNA(D[, 2]))
  expect_identical(pairdiff(X), D)
  Y <- matrix(c(Inf, Inf, 1, 2), 2)
  expect_true(is.nan(vcall("_Vendrel_pairdiff", Y)[1, 1]))
})

test_that("pairdiff refuses more pairs than 32-bit sizes hold, before allocating", {
  # 46342 observations give 1 073 767 311 pairs: n(n-1) leaves the int range.
  X <- matrix(0, 46342, 5)
  expect_module_error(vcall("_Vendrel_pairdiff", X), "std::length_error",
    "pairdiff(): 46342 observations give 1073767311 pairwise differences of 5 columns, more than the 4294967295 elements a matrix can hold")
  expect_error(pairdiff(X), "'X' has 46342 rows")
  # Below that range the matrix library's own size check speaks.
  expect_module_error(vcall("_Vendrel_pairdiff", matrix(0, 46341, 5)), "std::logic_error",
    "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD")
})

test_that("Mdat holds x_i minus its k-th cyclic successor, blocks of m rows", {
  idx <- rbind(c(1, 2), c(1, 3), c(2, 3), c(2, 4), c(3, 4), c(3, 1), c(4, 1), c(4, 2))
  expected <- X4[idx[, 1], ] - X4[idx[, 2], ]
  expect_identical(vcall("_Vendrel_Mdat", X4, 2L), expected)
  expect_identical(Mdat(X4, 2), expected)
  set.seed(4)
  X <- matrix(rnorm(7 * 2), 7)
  for (m in 1:7) {
    D <- vcall("_Vendrel_Mdat", X, m)
    expect_identical(dim(D), c(7L * m, 2L))
    i <- rep(1:7, each = m)
    k <- rep(seq_len(m), 7)
    expect_identical(D, X[i, ] - X[(i + k - 1) %% 7 + 1, ])
  }
})

test_that("Mdat special cases", {
  # m = n: the last row of each block is an observation minus itself.
  D <- vcall("_Vendrel_Mdat", X4, 4L)
  expect_true(all(D[c(4, 8, 12, 16), ] == 0))
  # m = n - 1: every ordered pair once, so every unordered pair with both signs.
  D <- vcall("_Vendrel_Mdat", X4, 3L)
  P <- vcall("_Vendrel_pairdiff", X4)
  key <- function(M) sort(apply(M, 1, paste, collapse = ","))
  expect_identical(key(D), key(rbind(P, -P)))
  expect_identical(vcall("_Vendrel_Mdat", matrix(5, 1, 2), 1L), matrix(0, 1, 2))
  expect_identical(dim(vcall("_Vendrel_Mdat", matrix(0, 3, 0), 2L)), c(6L, 0L))
})

test_that("Mdat and mdiff agree, also in their errors", {
  for (m in list(1L, 3L, 0L, -1L, 5L, NA_integer_)) {
    a <- tryCatch(vcall("_Vendrel_Mdat", X4, m), error = function(e) e)
    b <- tryCatch(vcall("_Vendrel_mdiff", X4, m), error = function(e) e)
    if (inherits(a, "error")) {
      expect_identical(class(a), class(b))
      expect_identical(conditionMessage(a), conditionMessage(b))
    } else {
      expect_identical(a, b)
    }
  }
})

test_that("Mdat refuses m outside 1..n", {
  for (args in list(list(X4, 0L), list(X4, -1L), list(X4, 5L), list(matrix(0, 0, 2), 1L))) {
    expect_module_error(do.call(vcall, c("_Vendrel_Mdat", args)), "std::out_of_range",
                        "Mat::rows(): indices out of bounds or incorrectly used")
  }
})

test_that("R wrappers of the difference builders check their arguments", {
  expect_error(pairdiff(1:3), "'X' must be a numeric matrix")
  expect_error(pairdiff(data.frame(a = 1:2, b = c("x", "y"))), "'X' must have numeric columns only; column 'b'")
  expect_identical(pairdiff(data.frame(a = c(1, 3), b = 2:1)), matrix(c(-2, 1), 1))
  expect_error(Mdat(X4, 0), "'m' must be a whole number between 1 and 4, not 0")
  expect_error(Mdat(X4, 5), "'m' must be a whole number between 1 and 4, not 5")
  expect_error(mdiff(X4, 1.5), "'m' must be a whole number")
  expect_error(Mdat(X4, NA), "'m' must be a whole number")
  expect_error(Mdat(matrix(0, 0, 2), 1), "'X' must have at least one row")
})

test_that("results that cannot fit in memory are refused before anything is built", {
  # A result of 10^6 x 2 doubles (16 MB) needs twice that while it is built.
  expect_error(Vendrel:::check_result_memory(1e6, 2, "pairdiff()", available = 3e7),
               "the result of pairdiff() would take 0.016 GB (1000000 rows of 2 columns) and building it about twice that, but only 0.03 GB of memory is available",
               fixed = TRUE)
  expect_silent(Vendrel:::check_result_memory(1e6, 2, "pairdiff()", available = 4e7))
  expect_silent(Vendrel:::check_result_memory(1e12, 2, "pairdiff()", available = NA_real_))
  avail <- Vendrel:::available_memory()
  skip_if(is.na(avail), "the available memory is unknown here")
  # Results of about the available memory, so that building them would take
  # about twice that: refused with a margin that the memory other processes
  # free or take between the two readings cannot close.  pairdiff() of r
  # rows makes r (r - 1) / 2 doubles, Mdat() with m = r makes r^2.
  rows <- floor(sqrt(avail / 4)) + 10
  skip_if(rows * (rows - 1) / 2 > 4294967295, "this machine has more memory than the element limit")
  expect_error(pairdiff(matrix(0, rows, 1)), "memory is available")
  rows <- floor(sqrt(avail / 8)) + 10
  expect_error(Mdat(matrix(0, rows, 1), rows), "memory is available")
})

test_that("the builders refuse sizes they cannot make without allocating them", {
  # n m beyond 32 bits wraps: refused at once with Armadillo's row error.
  expect_module_error(vcall("_Vendrel_Mdat", matrix(0, 70000, 1), 65536L), "std::out_of_range",
                      "Mat::row(): index out of bounds")
  expect_module_error(vcall("_Vendrel_mdiff", matrix(0, 70000, 1), 65536L), "std::out_of_range",
                      "Mat::row(): index out of bounds")
})
