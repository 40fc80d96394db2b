# The exported estimator functions: defaults, consistency and argument checks.

set.seed(30)
Sigma <- matrix(c(4, 2, 0.5, 2, 3, 1, 0.5, 1, 2), 3)
X <- rmvnorm_rows(80, Sigma, mean = c(10, -5, 3))

test_that("the functions pass their arguments and default constants to the module", {
  k <- mcdConstants(80, 3, alpha = 0.6, method = "MCDsymALL")
  set.seed(1)
  a <- MCDsymALL(X, alpha = 0.6, nsamp = 20, nstep = 1)
  set.seed(1)
  b <- vcall("_Vendrel_MCDsymALL", X, 0.6, 20L, 1L, k$factorRaw, k$cutoff, k$factorRe)
  expect_identical(a, b)
  set.seed(1)
  a <- MCDsymM(X, m = 3, nsamp = 20, factorRaw = 1, cutoff = 10, factorRe = 2)
  set.seed(1)
  b <- vcall("_Vendrel_MCDsymM", X, 0.5, 3L, 20L, 2L, 1, 10, 2)
  expect_identical(a, b)
  set.seed(1)
  a <- MCD0(as.data.frame(X), nsamp = 20)
  k <- mcdConstants(80, 3)
  set.seed(1)
  b <- vcall("_Vendrel_MCD0", X, 0.5, 20L, 2L, k$factorRaw, k$cutoff, k$factorRe)
  expect_identical(lapply(a, unname), b)
  # the scatters carry the variable names, as the data have them
  expect_identical(dimnames(a$SigmaRe), list(c("V1", "V2", "V3"), c("V1", "V2", "V3")))
  expect_identical(dimnames(a$SigmaRaw), dimnames(a$SigmaRe))
  expect_null(dimnames(a$indexOptimal))
})

test_that("constants: sizes as the module counts them, factors for normal data", {
  k <- mcdConstants(100, 5)
  expect_identical(c(k$h, k$N), c(53, 100))
  expect_equal(k$factorRaw, 0.53 / pchisq(qchisq(0.53, 5), 7))
  expect_equal(k$cutoff, qchisq(0.975, 5))
  k2 <- mcdConstants(20, 2, alpha = 0.25, method = "MCDsymALL")
  expect_identical(c(k2$h, k2$N), c(55, 190))
  expect_equal(k2$factorRaw, (55 / 190) / pchisq(qchisq(55 / 190, 2), 4) / 2)
  expect_equal(k2$cutoff, 2 * qchisq(0.975, 2))
  expect_equal(k2$factorRe, k$factorRe * pchisq(qchisq(0.975, 5), 7) / pchisq(qchisq(0.975, 2), 4) / 2)
  k3 <- mcdConstants(50, 2, method = "MCDsymM", m = 2)
  expect_identical(c(k3$h, k3$N), c(51, 100))
  expect_identical(mcdConstants(10, 2, alpha = 1)$factorRaw, 1)
})

test_that("argument errors name the argument, the allowed range and the value", {
  Y <- X
  Y[c(3, 9), 2] <- NA
  Z <- X
  Z[4, 1] <- Inf
  cases <- list(
    list(quote(MCD0(letters)), "'X' must be a numeric matrix"),
    list(quote(MCD0(data.frame(a = 1:5, g = factor(1:5)))), "column 'g' is not numeric \\(factor\\)"),
    list(quote(MCD0(Y)), "'X' has missing values in 2 rows \\(first: 3\\)"),
    list(quote(MCDsymM(Z)), "'X' has infinite values in 1 row"),
    list(quote(MCD0(X[1:3, ])), "'X' must have more rows \\(observations\\) than columns \\(variables\\) for MCD0, not 3 rows and 3 columns"),
    list(quote(MCD0(X, alpha = 1.2)), "'alpha' must be a number above 0 and at most 1 for MCD0, not 1.2"),
    list(quote(MCDsymALL(X, alpha = 0)), "'alpha' must be a number above 0 and at most 1"),
    list(quote(MCDsymM(X, alpha = 1)), "'alpha' must be a number above 0 and below 1 for MCDsymM, not 1"),
    list(quote(MCD0(X, alpha = NA)), "'alpha' must be"),
    list(quote(MCDsymM(X, alpha = 0.01, m = 1)), "'alpha' = 0.01 is too small"),
    list(quote(MCDsymALL(X[1:2, 1, drop = FALSE])), "'X' has too few observations for MCDsymALL: 2 rows; MCDsymALL needs at least 4 for 1 variable"),
    list(quote(MCD0(X, nsamp = 0)), "'nsamp' must be a whole number between 1 and 2147483647, not 0"),
    list(quote(MCD0(X, nstep = 0)), "'nstep' must be a whole number between 1"),
    list(quote(MCD0(X, nstep = 1.5)), "'nstep' must be a whole number"),
    list(quote(MCDsymM(X, m = 0)), "'m' must be a whole number between 1 and 80, not 0"),
    list(quote(MCDsymM(X, m = 81)), "'m' must be a whole number between 1 and 80, not 81"),
    list(quote(MCD0(X, factorRaw = "a")), "'factorRaw' must be a single positive finite number"),
    list(quote(MCD0(X, cutoff = NA)), "'cutoff' must be a single positive number"),
    list(quote(MCD0(X, factorRe = c(1, 2))), "'factorRe' must be a single positive finite number"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]])
})

test_that("too many working rows are refused in R with a pointer to MCDsymM", {
  big <- matrix(rnorm(4473 * 2), ncol = 2)
  expect_error(MCDsymALL(big, nsamp = 1),
               "'X' is too large for MCDsymALL: 10001628 working rows.*at most 4472 observations: use MCDsymM for 4473")
  expect_error(MCDsymM(big, m = 2236, nsamp = 1), "use a smaller 'm'")
})

test_that("the default factors make both scatters consistent for normal data", {
  skip_on_cran()
  # Largest relative error of the average estimate over 12 replications of
  # n = 200.  Over eight other seeds this simulation gave at most 0.20 (raw,
  # clean), 0.08 (reweighted, clean) and 0.19 (reweighted, 20% outliers); a
  # missing factor 2 or a wrong consistency factor gives errors of 0.7 to 1.
  set.seed(2024)
  S2 <- matrix(c(2, 1, 1, 1.5), 2)
  fits <- list()
  for (r in 1:12) {
    clean <- rmvnorm_rows(200, S2)
    dirty <- clean
    # 20% gross outliers, far from the data and spread out among themselves.
    dirty[1:40, ] <- matrix(rnorm(80, mean = 20, sd = 8), 40)
    shift <- function(Y) sweep(Y, 2, c(5, -3), "+")   # not centred at 0
    fits[[r]] <- list(
      clean = list(MCD0 = MCD0(clean, nsamp = 50), MCDsymALL = MCDsymALL(shift(clean), nsamp = 50),
                   MCDsymM = MCDsymM(shift(clean), nsamp = 50)),
      dirty = list(MCD0 = MCD0(dirty, nsamp = 50), MCDsymALL = MCDsymALL(shift(dirty), nsamp = 50),
                   MCDsymM = MCDsymM(shift(dirty), nsamp = 50)))
  }
  rel_error <- function(data, method, what) {
    avg <- Reduce(`+`, lapply(fits, function(f) f[[data]][[method]][[what]])) / length(fits)
    max(abs(avg - S2)) / max(abs(S2))
  }
  for (method in c("MCD0", "MCDsymALL", "MCDsymM")) {
    expect_lt(rel_error("clean", method, "SigmaRaw"), 0.4, label = paste(method, "raw, clean"))
    expect_lt(rel_error("clean", method, "SigmaRe"), 0.15, label = paste(method, "reweighted, clean"))
    # Under contamination the raw factor, made for clean data, inflates the
    # raw scatter; the reweighted one stays near Sigma, where cov() is far off.
    expect_lt(rel_error("dirty", method, "SigmaRe"), 0.3, label = paste(method, "reweighted, outliers"))
  }
  expect_gt(max(abs(cov(dirty) - S2)) / max(abs(S2)), 10)
})
