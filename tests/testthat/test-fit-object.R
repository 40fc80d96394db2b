# The fit object: its components agree with the plain estimators and with
# one another; print, summary and plot.

x <- fit_data()
methods <- c("MCDsymM", "MCDsymALL", "MCD0")

test_that("without singular starts the fit is the plain estimator's result", {
  # the fit's factors are the asymptotic ones times the finite-sample
  # multipliers; given the same factors, the plain estimator finds the same
  plain <- list(MCDsymM = MCDsymM, MCDsymALL = MCDsymALL, MCD0 = MCD0)
  for (method in methods) {
    k <- mcdConstants(40, 3, method = method)
    f <- mcdSmallSample(40, 3, method = method)
    for (small in c(TRUE, FALSE)) {
      mult <- if (small) unlist(f) else c(raw = 1, reweighted = 1)
      set.seed(4)
      fit <- suppressWarnings(scatterMcd(x, starts = "random", method = method, nsamp = 60, smallSample = small))
      after_fit <- runif(1)
      set.seed(4)
      ref <- plain[[method]](x, nsamp = 60, factorRaw = k$factorRaw * mult[["raw"]],
                             factorRe = k$factorRe * mult[["reweighted"]])
      expect_identical(runif(1), after_fit)
      expect_fit_equals_plain(fit, ref)
      expect_identical(fit$starts, 60L)
      expect_length(fit$singularStarts, 0L)
      expect_identical(fit$smallSampleFactors, mult)
      expect_identical(fit[c("h", "N", "cutoff")], k[c("h", "N", "cutoff")])
      expect_identical(fit$factorRaw, k$factorRaw * mult[["raw"]])
      expect_identical(fit$factorRe, k$factorRe * mult[["reweighted"]])
    }
  }
})

test_that("the components describe the working rows consistently", {
  for (method in methods) {
    set.seed(5)
    fit <- suppressWarnings(scatterMcd(x, method = method))
    Z <- working_rows(fit)
    expect_identical(nrow(Z), as.integer(fit$N))
    expect_length(fit$best, fit$h)
    expect_length(weights(fit, "working"), fit$N)
    expect_true(all(weights(fit, "working") %in% 0:1))
    # raw scatter: the best subset's cross-product about 0, scaled
    B <- Z[fit$best, , drop = FALSE]
    expect_equal(unname(fit$rawScatter), crossprod(B) / fit$h * fit$factorRaw)
    # weights: the rows within the cutoff under the raw scatter
    d <- mahalanobis(Z, rep(0, 3), fit$rawScatter)
    expect_identical(weights(fit, "working"), as.integer(d <= fit$cutoff))
    expect_equal(unname(fit$scatter), reweighted_from_weights(fit, Z))
    # pairs: the observations that each best working row is the difference of
    if (method == "MCD0") {
      expect_null(fit$pairs)
    } else {
      expect_identical(colnames(fit$pairs), c("i", "j"))
      expect_equal(B, unname(x[fit$pairs[, "i"], ] - x[fit$pairs[, "j"], ]))
    }
    expect_identical(fit$call[[1]], as.name("scatterMcd"))
  }
})

test_that("the pairs of all-pairs rows in any order are those that pairdiff() builds", {
  # the rows of a subset come in order of distance, not of row number
  for (n in c(2L, 3L, 7L, 40L)) {
    N <- n * (n - 1) / 2
    rows <- c(N, sample(N), 1)[seq_len(N + 1L)]
    rows <- unique(rows)
    y <- matrix(2^(seq_len(n) - 1), n, 1)  # each difference of powers of 2 tells its pair
    pr <- Vendrel:::working_pairs("MCDsymALL", n, NULL, rows)
    expect_identical(y[pr[, "i"], 1] - y[pr[, "j"], 1], pairdiff(y)[rows, 1], info = n)
    expect_true(all(pr[, "i"] < pr[, "j"]), info = n)
  }
  # the pair of a row comes from the root of a quadratic: every first and
  # last row of an observation's block, where rounding would show, at the
  # largest n whose pairs the random starts draw from and beyond
  for (n in c(1000L, 4472L, 50000L)) {
    s <- seq_len(n - 1L) - 1
    first <- s * n - s * (s + 1) / 2 + 1          # the pair (s + 1, s + 2)
    last <- first + (n - 1 - s) - 1               # the pair (s + 1, n)
    rows <- c(first, last)
    pr <- Vendrel:::working_pairs("MCDsymALL", n, NULL, rows)
    expect_identical(pr[, "i"], as.integer(c(s, s) + 1), info = n)
    expect_identical(pr[, "j"], as.integer(c(s + 2, rep(n, n - 1L))), info = n)
  }
})

test_that("the pairs of increasing working rows are those of working_pairs()", {
  # every first and last row of an observation's block, and rows at random
  set.seed(10)
  for (n in c(2L, 3L, 7L, 40L, 1000L, 4472L)) {
    N <- n * (n - 1) / 2
    s <- seq_len(n - 1L) - 1
    first <- s * n - s * (s + 1) / 2 + 1
    last <- first + (n - 1 - s) - 1
    for (rows in list(seq_len(N), sort(unique(c(first, last))), sort(sample(N, min(N, 500L))))) {
      expect_identical(Vendrel:::increasing_working_pairs("MCDsymALL", n, NULL, as.integer(rows)),
                       Vendrel:::working_pairs("MCDsymALL", n, NULL, rows), info = n)
    }
  }
  expect_identical(Vendrel:::increasing_working_pairs("MCDsymM", 9L, 3L, c(1L, 5L, 27L)),
                   Vendrel:::working_pairs("MCDsymM", 9L, 3L, c(1L, 5L, 27L)))
  expect_null(Vendrel:::increasing_working_pairs("MCD0", 9L, NULL, 1:3))
})

test_that("the location-free fits do not depend on the location of the data", {
  for (method in c("MCDsymM", "MCDsymALL")) {
    set.seed(6)
    a <- scatterMcd(x, method = method)
    set.seed(6)
    b <- scatterMcd(sweep(x, 2, c(1e3, -50, 7)), method = method)
    expect_equal(a$scatter, b$scatter)
    expect_identical(a$best, b$best)
  }
})

test_that("the robust fit finds the planted outliers that cov() misses", {
  set.seed(7)
  fit <- scatterMcd(x)
  s <- summary(fit)
  expect_setequal(unname(s$flagged), 1:6)
  expect_true(s$share > 0.5 && s$share < 1)
})

test_that("print and summary show the fit", {
  set.seed(8)
  fit <- scatterMcd(x, starts = "random", nsamp = 50)
  expect_snapshot(print(fit))
  expect_snapshot(summary(fit))
  set.seed(8)
  expect_snapshot(scatterMcd(x, starts = "random", method = "MCD0", nsamp = 50))
  expect_invisible(print(fit))
  expect_identical(withVisible(print(fit))$value, fit)
})

test_that("the plots draw on a null device and return the distances", {
  pdf(NULL)
  on.exit(dev.off())
  set.seed(9)
  fit <- scatterMcd(x)
  d <- plot(fit)
  expect_s3_class(d, "data.frame")
  expect_identical(dim(d), c(40L, 3L))
  expect_equal(d$robust, unname(mahalanobis(x, fit$center, fit$scatter)))
  expect_equal(d$classical, unname(mahalanobis(x, colMeans(x), cov(x))))
  expect_identical(d$flagged, d$robust > qchisq(0.975, 3))
  # another centre, one plot at a time
  d2 <- plot(fit, which = "dd", center = colMeans(x), labels = paste0("o", 1:40), id.n = 3)
  expect_equal(d2$robust, unname(mahalanobis(x, colMeans(x), fit$scatter)))
  # MCD0: distances from the origin
  set.seed(9)
  fit0 <- scatterMcd(sweep(x, 2, c(50, -20, 10)), method = "MCD0")
  d0 <- plot(fit0, which = "distance")
  expect_equal(d0$robust, unname(mahalanobis(fit0$x, c(0, 0, 0), fit0$scatter)))
})

test_that("plot arguments are checked by name", {
  pdf(NULL)
  on.exit(dev.off())
  set.seed(10)
  fit <- scatterMcd(x)
  set.seed(10)
  fit0 <- suppressWarnings(scatterMcd(x, method = "MCD0"))
  expect_error(plot(fit, which = "box"), "'which'")
  expect_error(plot(fit, center = 1:2), "'center' must be NULL or a numeric vector of 3")
  expect_error(plot(fit0, center = c(0, 0, 0)), "'center' is not used for MCD0")
  expect_error(plot(fit, labels = 1:3), "'labels'")
  expect_error(plot(fit, id.n = -1), "'id.n'")
})

test_that("graphical arguments reach plot(), log scales included", {
  pdf(NULL)
  on.exit(dev.off())
  set.seed(11)
  fit <- scatterMcd(x)
  expect_silent(plot(fit, log = "y"))
  expect_silent(plot(fit, which = "dd", log = "xy", xlim = c(0.1, 100), col = "blue"))
})

test_that("the fit follows a change of units of the variables", {
  # MCD estimators are affine equivariant: scaling the columns by D scales
  # the scatter to D S D, however far apart the units are.
  D <- c(1e-8, 1, 1e4)
  for (method in methods) {
    set.seed(12)
    a <- suppressWarnings(scatterMcd(x, method = method))
    set.seed(12)
    b <- suppressWarnings(scatterMcd(sweep(x, 2, D, "*"), method = method))
    expect_null(b$exactFit)
    expect_identical(b$best, a$best)
    expect_equal(b$scatter, a$scatter * outer(D, D))
  }
})

test_that("every plot draws a fit of columns of very different scales", {
  pdf(NULL)
  on.exit(dev.off())
  set.seed(1)
  y <- sweep(matrix(rnorm(90), 30, 3), 2, c(1e-20, 1, 1e20), "*")
  set.seed(2)
  fit <- scatterMcd(y)
  for (which in c("distance", "dd", "tolerance", "scree")) {
    expect_silent(plot(fit, which = which))
  }
  d <- plot(fit, which = "dd")
  expect_equal(d$classical, unname(mahalanobis(y / rep(apply(y, 2, sd), each = 30),
                                                colMeans(y / rep(apply(y, 2, sd), each = 30)),
                                                cor(y))))
})

test_that("every fit has the same fields, NULL where one does not apply", {
  x <- fit_data()
  set.seed(5)
  wide <- matrix(rnorm(15 * 20), 15, 20)
  plane <- x
  plane[1:34, "c"] <- plane[1:34, "a"] + plane[1:34, "b"]
  point <- x
  point[1:30, ] <- rep(c(1, 2, 3), each = 30)
  fits <- list(
    MCD0 = scatterMcd(sweep(x, 2, colMeans(x)), method = "MCD0"),
    MCDsymM = scatterMcd(x, method = "MCDsymM"),
    MCDsymALL = scatterMcd(x, method = "MCDsymALL"),
    random = scatterMcd(x, starts = "random", nsamp = 20),
    subsampled = scatterMcd(x, starts = "random", search = "subsampled", nsamp = 20),
    regularised = scatterMcd(wide),
    exactFit = suppressWarnings(scatterMcd(plane)),
    pointMass = suppressWarnings(scatterMcd(point)),
    many = scatterMcd(rbind(x, x, x, x)[, 1:2]))
  expect_false(is.null(fits$exactFit$exactFit))
  expect_false(is.null(fits$pointMass$exactFit))
  expect_false(is.null(fits$regularised$rho))
  for (nm in names(fits)) {
    expect_identical(names(fits[[nm]]), Vendrel:::fit_fields, info = nm)
  }
})
