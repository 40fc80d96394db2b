# Squared Mahalanobis distances, compared with stats::mahalanobis.

set.seed(5)
X <- matrix(rnorm(20 * 3), 20)
S <- crossprod(matrix(rnorm(30 * 3), 30)) / 30

test_that("the four distances agree with stats::mahalanobis", {
  mu <- c(0.5, -1, 2)
  expect_equal(c(vcall("_Vendrel_MahaO2", X, S)), mahalanobis(X, rep(0, 3), S), tolerance = 1e-12)
  expect_equal(c(vcall("_Vendrel_MahaD", X, mu, S)), mahalanobis(X, mu, S), tolerance = 1e-12)
  expect_equal(c(vcall("_Vendrel_MahaO", X)), mahalanobis(X, rep(0, 3), crossprod(X) / 19),
               tolerance = 1e-12)
  expect_equal(c(vcall("_Vendrel_MahaC", X)), mahalanobis(X, colMeans(X), cov(X)), tolerance = 1e-12)
})

test_that("distances relate as they should", {
  expect_equal(c(vcall("_Vendrel_MahaD", X, rep(0, 3), S)), c(vcall("_Vendrel_MahaO2", X, S)))
  d <- vcall("_Vendrel_MahaD", X, X[7, ], S)
  expect_identical(d[7], 0)
  expect_equal(sum(vcall("_Vendrel_MahaO", X)), 19 * 3, tolerance = 1e-10)
  expect_equal(sum(vcall("_Vendrel_MahaC", X)), 19 * 3, tolerance = 1e-10)
  shifted <- sweep(X, 2, c(10, 0, 0), "+")
  expect_equal(vcall("_Vendrel_MahaC", shifted), vcall("_Vendrel_MahaC", X), tolerance = 1e-8)
  expect_equal(c(vcall("_Vendrel_MahaO", X)), c(vcall("_Vendrel_MahaO2", X, crossprod(X) / 19)),
               tolerance = 1e-12)
  # Rows that differ only in sign have equal distances.
  expect_identical(c(vcall("_Vendrel_MahaO2", rbind(X[1, ], -X[1, ]), S))[1],
                   c(vcall("_Vendrel_MahaO2", rbind(X[1, ], -X[1, ]), S))[2])
})

test_that("simple scatters", {
  expect_equal(c(vcall("_Vendrel_MahaO2", X, diag(3))), rowSums(X^2))
  expect_equal(c(vcall("_Vendrel_MahaO2", X, 4 * diag(3))), rowSums(X^2) / 4)
  expect_equal(c(vcall("_Vendrel_MahaO2", X, -diag(3))), -rowSums(X^2))
  x1 <- matrix(c(2, -3), 2)
  expect_equal(c(vcall("_Vendrel_MahaO2", x1, matrix(2))), c(2, 4.5))
  expect_identical(vcall("_Vendrel_MahaO2", matrix(0, 3, 0), matrix(0, 0, 0)), matrix(0, 3, 1))
})

test_that("missing values stay in their rows", {
  Y <- X
  Y[4, 2] <- NA
  d <- c(vcall("_Vendrel_MahaO2", Y, S))
  expect_true(is.na(d[4]))
  expect_equal(d[-4], c(vcall("_Vendrel_MahaO2", X, S))[-4])
  expect_true(all(is.na(vcall("_Vendrel_MahaD", X, c(NA, 0, 0), S))))
})

test_that("empty data: the scatter is still inverted first", {
  E <- matrix(0, 0, 3)
  expect_identical(vcall("_Vendrel_MahaO2", E, diag(3)), matrix(0, 0, 1))
  expect_identical(vcall("_Vendrel_MahaD", E, 1:2, diag(2)), matrix(0, 1, 0))
  expect_module_error(vcall("_Vendrel_MahaO2", E, matrix(0, 3, 3)), "std::runtime_error",
                      "inv(): matrix is singular")
  expect_identical(vcall("_Vendrel_MahaO", matrix(0, 0, 0)), matrix(0, 1, 0))
  expect_identical(vcall("_Vendrel_MahaC", matrix(0, 0, 0)), matrix(0, 1, 0))
  expect_identical(vcall("_Vendrel_MahaO", matrix(0, 3, 0)), matrix(0, 1, 3))
})

test_that("distance errors, in the order they are met", {
  X3 <- matrix(1:6, 2)
  cases <- list(
    list(quote(vcall("_Vendrel_MahaO2", X3, diag(2))), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 1x3 and 2x2"),
    list(quote(vcall("_Vendrel_MahaO2", X3, matrix(0, 1, 1))), "std::runtime_error",
         "inv(): matrix is singular"),
    list(quote(vcall("_Vendrel_MahaO2", matrix(0, 0, 3), matrix(0, 2, 3))), "std::logic_error",
         "inv(): given matrix must be square sized"),
    list(quote(vcall("_Vendrel_MahaD", X3, 1:2, diag(3))), "std::logic_error",
         "subtraction: incompatible matrix dimensions: 1x3 and 1x2"),
    # A wrong centre is reported before a wrong scatter.
    list(quote(vcall("_Vendrel_MahaD", X3, 1:2, diag(2))), "std::logic_error",
         "subtraction: incompatible matrix dimensions: 1x3 and 1x2"),
    list(quote(vcall("_Vendrel_MahaD", X3, 1:3, diag(2))), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 1x3 and 2x2"),
    list(quote(vcall("_Vendrel_MahaD", X3, 1:3, matrix(0, 2, 3))), "std::logic_error",
         "inv(): given matrix must be square sized"),
    list(quote(vcall("_Vendrel_MahaO", cbind(X, 0))), "std::runtime_error",
         "inv(): matrix is singular"),
    list(quote(vcall("_Vendrel_MahaC", cbind(X, 0))), "std::runtime_error",
         "inv(): matrix is singular"),
    list(quote(vcall("_Vendrel_MahaO", matrix(0, 0, 2))), "std::runtime_error",
         "inv(): matrix is singular"),
    list(quote(vcall("_Vendrel_MahaC", matrix(0, 0, 2))), "std::logic_error",
         "Mat::init(): requested size is not compatible with row vector layout"),
    list(quote(vcall("_Vendrel_MahaC", matrix(3, 1, 1))), "std::runtime_error",
         "inv(): matrix is singular"),
    list(quote(vcall("_Vendrel_MahaC", matrix(1:3, 1))), "std::logic_error",
         "matrix multiplication: incompatible matrix dimensions: 1x3 and 1x1"))
  for (case in cases) expect_module_error(eval(case[[1]]), case[[2]], case[[3]])
})

test_that("a single observation has no scatter of its own", {
  # X'X / (n - 1) divides by zero for n = 1; refused like a singular scatter.
  for (x in list(matrix(2, 1, 1), matrix(0, 1, 1), matrix(c(1, 2, 3), 1))) {
    expect_module_error(vcall("_Vendrel_MahaO", x), "std::runtime_error", "inv(): matrix is singular")
  }
  expect_identical(vcall("_Vendrel_MahaO", matrix(0, 1, 0)), matrix(0, 1, 1))
})

test_that("a matrix centre is read column by column", {
  mu <- matrix(c(1, 2, 3), 1)
  expect_identical(vcall("_Vendrel_MahaD", X, mu, S), vcall("_Vendrel_MahaD", X, c(1, 2, 3), S))
})

test_that("R wrappers of the distances check their arguments", {
  expect_error(MahaO2(X, diag(2)), "'S' must be a 3 x 3 matrix")
  expect_error(MahaO2(X, "a"), "'S' must be a numeric 3 x 3 matrix")
  expect_error(MahaO2(X, matrix(NA_real_, 3, 3)), "'S' must not contain missing values")
  expect_error(MahaO2(letters, diag(3)), "'X' must be a numeric matrix")
  expect_error(MahaD(X, 1:2, S), "'mu' must be a numeric vector of length 3")
  expect_error(MahaD(X, c(1, NA, 2), S), "'mu' must not contain missing values")
  # an infinite centre is refused as a missing one is (the routine gives NaN)
  expect_true(all(is.nan(vcall("_Vendrel_MahaD", X, c(1, Inf, 2), S))))
  expect_error(MahaD(X, c(1, Inf, 2), S), "'mu' must not contain infinite values \\(Inf at position 2\\)")
  expect_error(MahaD(X, c(-Inf, 0, 2), S), "'mu' must not contain infinite values \\(-Inf at position 1\\)")
  Y <- X
  Y[2, 2] <- NA
  expect_error(MahaO(Y), "'X' has missing values in 1 row")
  expect_error(MahaC(Y), "'X' has missing values in 1 row")
  expect_error(MahaC(X[1:3, ]), "'X' must have more rows than columns")
  expect_error(MahaO(X[1, , drop = FALSE]), "'X' must have more rows than columns")
  expect_identical(MahaO2(X, S), vcall("_Vendrel_MahaO2", X, S))
  expect_identical(MahaD(X, 1:3, S), vcall("_Vendrel_MahaD", X, c(1, 2, 3), S))
  expect_identical(MahaC(as.data.frame(X)), vcall("_Vendrel_MahaC", X))
})

test_that("MahaO and MahaC refuse infinite values, which would make every distance NaN", {
  Y <- X
  Y[3, 2] <- Inf
  expect_true(all(is.nan(vcall("_Vendrel_MahaC", Y))))
  expect_error(MahaO(Y), "'X' has infinite values in 1 row \\(first: 3\\)")
  expect_error(MahaC(Y), "'X' has infinite values in 1 row \\(first: 3\\)")
  # With a given scatter an infinite value stays in its row.
  d <- c(MahaO2(Y, S))
  expect_false(is.finite(d[3]))
  expect_equal(d[-3], c(MahaO2(X, S))[-3])
})

test_that("MahaO and MahaC word a scatter that the routine cannot invert at all as other singular data", {
  # the routine's own message stays; the wrappers say what is wrong with 'X'
  cases <- list(covariance = matrix(1:6, 3), secondMoments = matrix(1, 5, 2),
                constant = cbind(1:5, 2))
  for (nm in names(cases)) {
    Y <- cases[[nm]]
    f <- if (nm == "secondMoments") MahaO else MahaC
    routine <- if (nm == "secondMoments") "_Vendrel_MahaO" else "_Vendrel_MahaC"
    expect_module_error(vcall(routine, Y), "std::runtime_error", "inv(): matrix is singular")
    msg <- conditionMessage(catch_error(f(Y)))
    expect_match(msg, "^'X' has columns that are linear combinations of others .*its own scatter is singular",
                 info = nm)
  }
})

test_that("rows whose squares overflow get their distance, the other rows the routine's", {
  S2 <- matrix(c(1, 0.9, 0.9, 1), 2)
  ordinary <- matrix(c(1, -2, 0.5, 3, 0, 1), 3)
  # (row, centre, scatter, the distance): finite where only a square on the
  # way overflows, Inf where the distance does, never NaN
  cases <- list(
    square = list(x = c(1e160, 0), mu = c(0, 0), S = diag(c(1e20, 1)), want = 1e300),
    centred = list(x = c(1e200, 0), mu = c(-1e200, 0), S = diag(c(1e300, 1)), want = 4e100),
    mixedSigns = list(x = c(1e155, 2e155), mu = c(0, 0), S = S2, want = Inf),
    opposite = list(x = c(1e155, -1e155), mu = c(1, 1), S = S2, want = Inf))
  for (nm in names(cases)) {
    k <- cases[[nm]]
    Y <- rbind(ordinary, k$x)
    d2 <- c(MahaO2(sweep(Y, 2, k$mu), k$S))
    dD <- c(MahaD(Y, k$mu, k$S))
    expect_equal(dD[4], k$want, tolerance = 1e-12, info = nm)
    expect_equal(d2[4], k$want, tolerance = 1e-12, info = nm)
    # the routine's values wherever they are finite, bit for bit
    s <- Vendrel:::unit_scatter(k$S, "S")
    ref <- Vendrel:::pow2(c(vcall("_Vendrel_MahaD", Y, k$mu, s$S)), -s$e)
    expect_false(is.finite(ref[4]), info = nm)
    expect_identical(dD[is.finite(ref)], ref[is.finite(ref)], info = nm)
  }
  # the routine itself meets NaN for a row of mixed signs
  expect_true(is.nan(vcall("_Vendrel_MahaO2", rbind(cases$mixedSigns$x), S2)))
  expect_identical(MahaO2(rbind(ordinary, cases$mixedSigns$x), S2)[1:3, , drop = FALSE],
                   vcall("_Vendrel_MahaO2", ordinary, S2))
})

test_that("the wrappers refuse a scatter whose inverse would be noise, naming the argument", {
  set.seed(3)
  wide <- matrix(rnorm(600), 10)                 # 60 variables, rank 10
  S3 <- diag(3)
  S3[2, 3] <- Inf
  X3 <- matrix(1:6, 2)
  Z <- matrix(rnorm(60), 20)
  collinear <- cbind(Z, Z[, 1] + Z[, 2])          # dependent up to rounding
  cases <- list(
    list(quote(MahaO2(wide, crossprod(wide) / 10)), "'S' is singular to working precision"),
    list(quote(MahaD(wide, numeric(60), crossprod(wide) / 10)), "'S' is singular to working precision"),
    list(quote(MahaO2(X3, S3)), "'S' must hold finite values only, not Inf at \\[2, 3\\]"),
    list(quote(MahaD(X3, 1:3, -S3)), "'S' must hold finite values only, not -Inf at \\[2, 3\\]"),
    list(quote(MahaO2(X3, matrix(0, 3, 3))), "'S' is singular to working precision"),
    list(quote(MahaO(collinear)), "'X' has columns that are linear combinations of others"),
    list(quote(MahaC(collinear)), "'X' has columns that are linear combinations of others"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # The native routines keep their own behaviour: they return the noise.
  expect_lt(min(vcall("_Vendrel_MahaO2", wide, crossprod(wide) / 10)), 0)
})

test_that("a scatter's units change no inversion: non-symmetric scatters at any scale", {
  # Armadillo inverts a matrix from one triangle when it looks symmetric,
  # with a tolerance that is partly absolute: tiny entries looked symmetric.
  set.seed(1)
  A <- crossprod(matrix(rnorm(40), 10))
  A[1, 2] <- A[1, 2] * 1.2
  X <- matrix(rnorm(12), 3)
  for (scale in c(1e-300, 1e-14, 1, 1e14, 1e300)) {
    S <- A * scale
    expect_equal(c(MahaO2(X, S)) * scale, mahalanobis(X, 0, A), tolerance = 1e-10, info = scale)
    expect_equal(c(MahaD(X, 1:4, S)) * scale, mahalanobis(X, 1:4, A), tolerance = 1e-10, info = scale)
  }
  # the reference sees the difference: the symmetric part gives other values
  expect_false(isTRUE(all.equal(mahalanobis(X, 0, A), mahalanobis(X, 0, (A + t(A)) / 2))))
  # exact in powers of 2, so ordinary scatters give the routine's values
  expect_identical(MahaO2(X, A * 2^-40), vcall("_Vendrel_MahaO2", X, A) * 2^40)
  # variables of very different units are no singularity
  B <- crossprod(matrix(rnorm(40), 10))
  D <- diag(10^c(-8, -3, 3, 8))
  expect_equal(c(MahaO2(X %*% D, D %*% B %*% D)), mahalanobis(X, 0, B), tolerance = 1e-8)
})

test_that("MahaO and MahaC do not depend on the units of the columns, even beyond squares that overflow", {
  set.seed(2)
  for (p in 1:3) {
    Y <- matrix(rnorm(10 * p), 10)
    Y[1, 1] <- 1e200
    # a point far out in its own column: leverage 1, distance n - 1
    expect_equal(MahaO(Y)[1], 9, info = p)
    expect_equal(MahaC(Y)[1], 81 / 10, info = p)
    for (unit in c(1e-250, 1e250)) {
      Z <- matrix(rnorm(10 * p), 10)
      Zu <- Z
      Zu[, 1] <- Z[, 1] * unit
      expect_equal(MahaO(Zu), MahaO(Z), tolerance = 1e-12, info = unit)
      expect_equal(MahaC(Zu), MahaC(Z), tolerance = 1e-12, info = unit)
    }
  }
  # all values tiny: every column in a unit of its own
  Z <- matrix(rnorm(30), 10)
  expect_equal(MahaC(Z * 1e-200), MahaC(Z), tolerance = 1e-12)
})
