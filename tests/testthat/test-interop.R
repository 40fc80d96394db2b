# The fit read by its peers: stats::princomp(), rrcov's accessors and plots,
# ICS::ICS().

sl <- as.matrix(stackloss)
fit <- scatterMcd(stackloss)
fit0 <- scatterMcd(sweep(sl, 2, c(60, 21, 86, 17)), method = "MCD0")

test_that("princomp() takes a fit as its covariance list, as it takes covMcd()'s", {
  skip_if_not_installed("robustbase")
  ref <- robustbase::covMcd(stackloss)
  cases <- list(symALL = list(fit = fit, x = sl), MCD0 = list(fit = fit0, x = fit0$x),
                covMcd = list(fit = ref, x = sl))
  for (nm in names(cases)) {
    f <- cases[[nm]]$fit
    X <- cases[[nm]]$x
    pc <- princomp(X, covmat = f)
    e <- eigen(f$cov, symmetric = TRUE)
    expect_equal(unname(pc$sdev^2), e$values, tolerance = 1e-10, label = nm)
    expect_equal(unname(pc$center), unname(f$center), label = nm)
    expect_identical(pc$n.obs, f$n.obs, label = nm)
    # scores: the data about the centre times the loadings
    expect_equal(unname(unclass(pc$scores)),
                 unname(sweep(X, 2, f$center) %*% unclass(pc$loadings)), tolerance = 1e-10, label = nm)
  }
  # the origin for MCD0; the robust centre otherwise; n.obs counts the rows used
  expect_identical(unname(fit0$center), numeric(4))
  y <- stackloss
  y[5, 1] <- NA
  g <- scatterMcd(y, na.rm = TRUE)
  expect_identical(g$n.obs, 20L)
  expect_identical(princomp(na.omit(y), covmat = g)$n.obs, 20L)
})

test_that("asCovMcd() gives a CovMcd that rrcov's accessors and plots read", {
  skip_if_not_installed("rrcov")
  y <- stackloss
  y[c(5, 9), 2] <- NA
  for (f in list(fit, fit0, scatterMcd(y, na.rm = TRUE))) {
    cm <- asCovMcd(f)
    expect_s4_class(cm, "CovMcd")
    expect_true(methods::validObject(cm))
    used <- !is.na(f$distances)
    expect_identical(rrcov::getCov(cm), f$scatter)
    expect_identical(rrcov::getCenter(cm), f$center)
    expect_equal(rrcov::getDistance(cm), unname(f$distances[used]))
    # rrcov's flag marks the regular observations
    expect_identical(rrcov::getFlag(cm), unname(!f$flagged[used]))
    # recomputed by rrcov from the data, centre and scatter that it holds
    # (rrcov's own flag rule at its default probability: sqrt(d) < sqrt(chi2))
    expect_equal(mahalanobis(rrcov::getData(cm), rrcov::getCenter(cm), rrcov::getCov(cm)),
                 rrcov::getDistance(cm), ignore_attr = TRUE)
    # rrcov's own flag rule at a probability: the chi-squared quantile
    expect_identical(unname(rrcov::getFlag(cm, prob = 0.975)),
                     unname(f$distances[used] < qchisq(0.975, f$p)))
    expect_identical(rrcov::getRaw(cm)@cov, f$rawScatter)
    expect_false(rrcov::isSingular(cm))
  }
  cm <- asCovMcd(fit)
  expect_output(methods::show(cm), "Robust Estimate of Covariance")
  expect_output(methods::show(rrcov::summary(cm)), "Robust Distances")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (w in c("dd", "distance", "qqchi2", "screeplot")) {
    expect_silent(rrcov::plot(cm, which = w))
  }
  # the tolerance ellipse is for two variables
  expect_silent(rrcov::plot(asCovMcd(scatterMcd(stackloss[, c(1, 4)])), which = "tolEllipsePlot"))
  expect_error(asCovMcd(list(cov = diag(2))), "'fit' must be a fit from scatterMcd\\(\\) \\(class \"scatterMcd\"\\), not a list of length 1")
})

test_that("asCovMcd() of an exact fit carries what rrcov shows of its hyperplane", {
  skip_if_not_installed("rrcov")
  fp <- suppressWarnings(scatterMcd(plane_data()))
  cm <- asCovMcd(fp)
  expect_true(rrcov::isSingular(cm))
  expect_identical(cm@singularity[c("p", "h", "count")], list(p = 2L, h = fp$h, count = 30L))
  expect_output(methods::show(cm), "There are 30 observations \\(in the entire dataset of 42 obs.\\) lying on")
})

test_that("ICS() takes ICS_scatterMcd as either scatter, with its location or without", {
  skip_if_not_installed("ICS")
  s <- ICS_scatterMcd(stackloss)
  expect_s3_class(s, "ICS_scatter")
  expect_identical(s[c("location", "scatter")], list(location = fit$center, scatter = fit$scatter))
  expect_warning(free <- ICS_scatterMcd(stackloss, location = FALSE), "gives no location")
  expect_null(free$location)
  expect_identical(free$scatter, fit$scatter)
  expect_error(ICS_scatterMcd(stackloss, location = NA), "'location' must be TRUE or FALSE, not NA")
  # arguments of scatterMcd() pass through
  expect_identical(ICS_scatterMcd(stackloss, method = "MCDsymM")$label, "scatterMcd (MCDsymM)")

  # as S1 with the data centred by its location: the generalised kurtoses
  # are the eigenvalues of S1^-1 S2 (an independent reference), the scores
  # the centred data times the coefficients
  ics <- ICS::ICS(stackloss, S1 = ICS_scatterMcd, S2 = ICS::ICS_cov4, center = TRUE)
  S2 <- ICS::ICS_cov4(sl)$scatter
  kurt <- sort(Re(eigen(solve(fit$scatter, S2), only.values = TRUE)$values), decreasing = TRUE)
  expect_equal(unname(ICS::gen_kurtosis(ics)), kurt, tolerance = 1e-8)
  expect_equal(unname(as.matrix(ICS::components(ics))),
               unname(sweep(sl, 2, fit$center) %*% t(ICS::coef(ics))), tolerance = 1e-8)

  # location-free as S2 under the default whitening, and as S1 without
  # centring; as S1 with center = TRUE ICS says that it cannot centre
  expect_warning(free2 <- ICS::ICS(stackloss, S1 = ICS::ICS_cov, S2 = ICS_scatterMcd, S2_args = list(location = FALSE)),
                 "gives no location")
  expect_length(ICS::gen_kurtosis(free2), 4L)
  expect_true(all(is.finite(ICS::gen_kurtosis(free2))))
  expect_warning(free1 <- ICS::ICS(stackloss, S1 = ICS_scatterMcd, S2 = ICS::ICS_cov4, S1_args = list(location = FALSE)),
                 "gives no location")
  expect_equal(unname(ICS::gen_kurtosis(free1)), kurt, tolerance = 1e-8)
  expect_warning(expect_warning(ICS::ICS(stackloss, S1 = ICS_scatterMcd, S2 = ICS::ICS_cov4,
                                         S1_args = list(location = FALSE), center = TRUE),
                                "location component in 'S1' required"), "gives no location")
})

test_that("without a location the invariant coordinates are not centred, and the warning says what to use", {
  skip_if_not_installed("ICS")
  # 10% of the rows shifted along the first variable, all rows far from 0
  # the other way: about the origin the outliers' scores are the smaller
  set.seed(3)
  X <- matrix(rnorm(300), 100)
  X[1:10, 1] <- X[1:10, 1] + 6
  X[, 1] <- X[, 1] - 10
  found <- function(scores) sum(order(scores^2, decreasing = TRUE)[1:10] <= 10)
  expect_warning(free <- ICS::ICS(X, S1 = ICS_scatterMcd, S2 = ICS::ICS_cov, S1_args = list(location = FALSE)),
                 "ICS_scatterMcd\\(location = FALSE\\) gives no location, so that ICS::ICS\\(\\) cannot centre the invariant coordinates by it.*For outlier detection use location = TRUE \\(the default\\) with center = TRUE")
  centred <- ICS::ICS(X, S1 = ICS_scatterMcd, S2 = ICS::ICS_cov, center = TRUE)
  expect_lt(found(ICS::components(free)[, 1]), 5)
  expect_identical(found(ICS::components(centred)[, 1]), 10L)
  # the same coordinates, moved by the scores of the centre (as the help says)
  z <- sweep(as.matrix(ICS::components(free)), 2, drop(ICS::coef(free) %*% scatterMcd(X)$center))
  expect_equal(unname(z), unname(as.matrix(ICS::components(centred))), tolerance = 1e-8)
})

test_that("ICS() of data whose fit is an exact one stops at the fit, saying why", {
  skip_if_not_installed("ICS")
  expect_error(ICS::ICS(plane_data(), S1 = ICS_scatterMcd, S2 = ICS::ICS_cov4),
               "the fit of 'x' is an exact fit \\(30 of the 42 observations lie on the hyperplane V1 = 3\\)")
})
