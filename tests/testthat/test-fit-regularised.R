# The regularised fit for many variables: weights that cannot be inverted,
# the kernel form against the dense computation, outliers along a few
# directions of small variance.

set.seed(31)

# n smooth spectra of p wavelengths from four latent loadings plus noise of
# sd 0.003; the first k with a Gaussian bump of height 1 over about 6% of the
# wavelengths, off the clean spectra's span.
bump_spectra <- function(n, p, k) {
  t <- seq(0, 1, length.out = p)
  L <- sapply(1:4, function(j) sin(pi * j * t + j) + 0.5 * cos(2 * pi * j * t))
  x <- matrix(rnorm(n * 4, sd = 0.1), n) %*% t(L) + matrix(rnorm(n * p, sd = 0.003), n)
  x <- x + rep(0.5 + t, each = n)
  bump <- exp(-0.5 * ((seq_len(p) - 0.55 * p) / (0.015 * p))^2)
  x[seq_len(k), ] <- x[seq_len(k), ] + rep(bump, each = k)
  x
}

min_eigen <- function(S) {
  d <- sqrt(diag(S))
  min(eigen(S / tcrossprod(d), symmetric = TRUE, only.values = TRUE)$values)
}

test_that("a weight that leaves K singular is refused by name; the fit's scatters are positive definite", {
  set.seed(1)
  wide <- matrix(rnorm(600), 10)
  set.seed(2)
  tiny <- matrix(rnorm(15), 5)
  # three observations of three variables give three differences: too few
  # for a subset of them, said so
  expect_error(scatterMcd(tiny[1:3, ]), "'x' has too few observations for MCDsymALL: 3 rows")
  refused <- list(list(x = wide, rho = 0), list(x = wide, rho = 1e-300))
  for (cs in refused) {
    expect_error(scatterMcd(cs$x, rho = cs$rho),
                 sprintf("'rho' = %s leaves the regularised scatter .*singular.*give rho >= ", format(cs$rho)))
  }
  fitted <- list(list(x = tiny, control = scatterMcdControl()),
                 list(x = wide, control = scatterMcdControl(conditionBound = 1e300)),
                 list(x = wide[, 1:12], control = scatterMcdControl(conditionBound = 1e300)),
                 list(x = wide, control = scatterMcdControl(), method = "MCD0"))
  for (cs in fitted) {
    fit <- scatterMcd(cs$x, control = cs$control, method = if (is.null(cs$method)) "auto" else cs$method)
    expect_identical(fit$search, "regularised")
    for (S in list(fit$rawScatter, fit$scatter)) {
      expect_true(all(is.finite(S)))
      expect_gt(min_eigen(S), 1e-13)
    }
    expect_true(all(is.finite(fit$distances)))
    expect_false(anyNA(fit$flagged))
  }
  # p < n with regularise = TRUE: rho = 0 is the ordinary steps, allowed
  expect_identical(scatterMcd(matrix(rnorm(200), 50), regularise = TRUE, rho = 0)$rho, 0)
})

test_that("the kernel form gives the dense computation's steps, scatter and distances", {
  x <- bump_spectra(12, 40, 2) + matrix(rnorm(480, sd = 0.05), 12)
  Z <- pairdiff(x)
  h <- 33L
  ctl <- scatterMcdControl()
  k <- Vendrel:::regularised_frame(Z, x, "MCDsymALL", NULL, ctl$startScreenRows, kernel = TRUE)
  d <- Vendrel:::regularised_frame(Z, x, "MCDsymALL", NULL, ctl$startScreenRows, kernel = FALSE)
  # the differences of 12 observations span 11 dimensions
  expect_identical(ncol(k$W), 11L)
  expect_identical(k$extra, 29L)
  expect_equal(k$W %*% t(k$basis), d$W, tolerance = 1e-10)
  # the same start in both forms: the kernel's start, and rho beyond its span
  Sk <- Vendrel:::regularised_starts(k, ctl$startRidge)$tanh
  Sd <- Vendrel:::full_scatter(Sk, 0.3, k$basis)
  for (rho in c(0.05, 0.4)) {
    a <- Vendrel:::concentrate(k$W, Sk, h, Vendrel:::steps_model("regularised", factor = 1.3, rho = rho, extra = k$extra),
                               ctl$refineTol, ctl$refineSteps)
    b <- Vendrel:::concentrate(d$W, Sd, h, Vendrel:::steps_model("regularised", factor = 1.3, rho = rho),
                               ctl$refineTol, ctl$refineSteps)
    expect_identical(sort(a$best), sort(b$best))
    expect_equal(a$objective, b$objective, tolerance = 1e-8)
    expect_equal(Vendrel:::full_scatter(a$scatter, rho, k$basis), b$scatter, tolerance = 1e-8)
    expect_equal(mahalanobis(k$W, FALSE, a$scatter), mahalanobis(d$W, FALSE, b$scatter), tolerance = 1e-8)
    # the observations' centre and distances from the kernel form
    ok <- Vendrel:::regularised_observations(x, NULL, NULL, list(basis = k$basis, scales = k$scales, offset = k$offset,
                                                                  scatter = a$scatter / 2))
    S <- b$scatter * tcrossprod(d$scales) / 2
    od <- Vendrel:::regularised_observations(x, S)
    expect_equal(ok$center, od$center, tolerance = 1e-8)
    expect_equal(ok$distances, od$distances, tolerance = 1e-8)
    expect_equal(ok$distances, mahalanobis(x, ok$center, S), tolerance = 1e-8)
  }
})

test_that("outliers along a few directions of small variance are flagged when p is far above n", {
  x <- bump_spectra(50, 200, 6)
  fit <- scatterMcd(x)
  expect_identical(fit$search, "regularised")
  ranked <- order(fit$distances, decreasing = TRUE)
  expect_setequal(ranked[1:6], 1:6)
  expect_true(all(fit$flagged[1:6]))
  expect_lte(sum(fit$flagged[-(1:6)]), 2)
  # the real spectra: NIR of 39 gasoline samples at 226 wavelengths, six of
  # them with added alcohol (25, 26, 36-39)
  skip_if_not_installed("rrcov")
  data("octane", package = "rrcov", envir = environment())
  oct <- scatterMcd(as.matrix(octane[, -1]))
  known <- c(25L, 26L, 36:39)
  expect_setequal(order(oct$distances, decreasing = TRUE)[1:6], known)
  expect_true(all(oct$flagged[known]))
  expect_gt(min(oct$distances[known]) / max(oct$distances[-known]), 100)
  # rows 27 and 3 lie just beyond the cutoff (within 1.4x of it)
  expect_lte(sum(oct$flagged[-known]), 2)
  expect_lt(max(oct$distances[-known]) / oct$distanceCutoff, 1.5)
})

test_that("a group of a fifth of the observations off the clean spectra's span is flagged whole", {
  # 12 of 60 bumps: a third of all pairs pair an outlier with a clean
  # observation, a cluster far out that took in the median and MAD of all
  # pairs' distances, and with them half of its pairs; 0-2 of the 12 were
  # flagged in two of these three samples
  for (seed in 1:3) {
    set.seed(seed)
    x <- bump_spectra(60, 200, 12)
    fit <- scatterMcd(x)
    expect_setequal(order(fit$distances, decreasing = TRUE)[1:12], 1:12)
    expect_true(all(fit$flagged[1:12]), label = paste("seed", seed))
    expect_lte(sum(fit$flagged[-(1:12)]), 2)
  }
})

test_that("the screened cutoff sets a far cluster aside and is the calibrated cutoff on clean distances", {
  ns <- asNamespace("Vendrel")
  set.seed(5)
  clean <- stats::rchisq(2000, 10)
  mixed <- c(clean[1:1340], stats::rchisq(660, 10) + 30)
  expect_identical(ns$screened_cutoff(clean), ns$calibrated_cutoff(clean))
  cut <- ns$screened_cutoff(mixed)
  expect_true(all(mixed[1341:2000] > cut))
  expect_equal(mean(clean[1:1340] > cut), 0.025, tolerance = 0.4)
  # the median and MAD of all take half of the cluster in
  expect_gt(mean(mixed[1341:2000] <= ns$calibrated_cutoff(mixed)), 0.3)
})

test_that("clean normal data with p above n: few flags, variances consistent", {
  skip_on_cran()
  R <- 0.5^abs(outer(1:100, 1:100, "-"))
  flags <- dg <- numeric(0)
  for (r in 1:4) {
    fit <- scatterMcd(matrix(rnorm(40 * 100), 40) %*% chol(R))
    flags <- c(flags, mean(fit$flagged))
    dg <- c(dg, mean(diag(fit$scatter)))
  }
  expect_lte(mean(flags), 0.1)
  expect_equal(mean(dg), 1, tolerance = 0.15)
})

test_that("an interrupt stops fits with many more variables than observations in a few seconds", {
  r <- interrupt_child(c(
    "library(Vendrel)",
    "set.seed(1)",
    "X <- matrix(rnorm(40 * 2000), 40)",
    "cat('started\\n')",
    "for (i in 1:200) fit <- scatterMcd(X)",
    "cat('finished\\n')"))
  expect_true(r$started)
  expect_true(r$alive_before)
  expect_false(r$alive)
  expect_lt(r$seconds, 4)
  expect_false(grepl("finished", r$output))
})

test_that("the regularised fit is location-free: a shift moves the centre alone", {
  set.seed(1)
  x <- matrix(rnorm(30 * 100), 30)
  for (method in c("MCDsymALL", "MCDsymM")) {
    a <- scatterMcd(x, method = method)
    b <- scatterMcd(x + 100, method = method)
    expect_identical(a$best, b$best)
    expect_equal(a$scatter, b$scatter, tolerance = 1e-8)
    expect_equal(unname(b$center - 100), unname(a$center), tolerance = 1e-8)
    expect_equal(a$distances, b$distances, tolerance = 1e-6)
  }
})

test_that("clean spectra of a few factors plus noise are flagged at about the rate of other clean data", {
  # the cutoff calibrated on the fitted rows' crowded distances flagged 19%
  # of these rows on average (up to 28% of a sample)
  spectra <- function(n, p, f, s, seed) {
    set.seed(seed)
    u <- seq(0, 1, length.out = p)
    L <- sapply(seq_len(f), function(j) sin(pi * j * u + j) + 0.5 * cos(2 * pi * j * u))
    matrix(rnorm(n * f), n) %*% t(L) + matrix(rnorm(n * p, sd = s), n) + rep(0.5 + u, each = n)
  }
  flagged <- vapply(1:6, function(seed) {
    f <- scatterMcd(spectra(39, 226, 5, 0.5, seed))
    # the fitted rows' cutoff is held to the held-out cutoff carried to
    # their scale by the resistant line of the log distances
    b <- coef(line(log(f$distances), log(f$newRows$heldOut)))
    floor <- exp((log(f$newCutoff) - b[1]) / b[2])
    expect_gte(f$distanceCutoff, floor * (1 - 1e-12))
    expect_identical(f$flagged, f$distances > f$distanceCutoff)
    mean(f$flagged)
  }, 0)
  expect_lte(mean(flagged), 0.08)
})

test_that("the fitted rows' cutoff is not carried along a flat line beyond shifted rows", {
  # the resistant line of these log distances has slope 0.12: carried along
  # it, the held-out cutoff went to 6276, beyond the three rows shifted by 4
  set.seed(1000 * 30 + 60 + 2)
  X <- matrix(rnorm(30 * 60), 30, 60)
  X[1:3, ] <- X[1:3, ] + 4
  f <- scatterMcd(X)
  b <- coef(line(log(f$distances), log(f$newRows$heldOut)))
  expect_lt(b[[2]], 0.5)
  expect_true(all(f$flagged[1:3]))
  expect_lt(f$distanceCutoff, min(f$distances[1:3]))
})
