# Fixtures of the fit tests: small data that are quick to fit.

# 40 observations of 3 correlated variables, centred far from 0, the first 6
# shifted as a cluster of outliers.
fit_data <- function() {
  set.seed(20)
  L <- matrix(c(2, 0, 0, 1, 1.5, 0, 0.5, 0.3, 1), 3, byrow = TRUE)
  x <- matrix(rnorm(120), 40, 3) %*% t(L)
  x <- sweep(x, 2, c(50, -20, 10), "+")
  x[1:6, ] <- x[1:6, ] + matrix(c(12, -8, 9), 6, 3, byrow = TRUE)
  colnames(x) <- c("a", "b", "c")
  x
}

# The scatter about the origin of the working rows with weight 1, times the
# reweighting factor.
reweighted_from_weights <- function(fit, Z) {
  W <- Z[weights(fit, "working") == 1L, , drop = FALSE]
  crossprod(W) / nrow(W) * fit$factorRe
}

working_rows <- function(fit) {
  switch(fit$method,
         MCD0 = unname(fit$x),
         MCDsymALL = pairdiff(fit$x),
         MCDsymM = Mdat(fit$x, fit$m))
}

# The fit is the plain estimator's search: its scatters and subset are those
# of `ref`, a result of MCD0(), MCDsymALL() or MCDsymM().
expect_fit_equals_plain <- function(fit, ref) {
  # the default fit's answer is finished from the location-free estimate,
  # which it keeps apart
  free <- if (is.null(fit$locationFreeScatter)) fit$scatter else fit$locationFreeScatter
  expect_identical(unname(free), unname(ref$SigmaRe))
  expect_identical(unname(fit$rawScatter), unname(ref$SigmaRaw))
  expect_identical(fit$best, as.integer(ref$indexOptimal))
}

# 42 observations of 2 variables, 30 of them with V1 = 3: an exact fit on
# the line V1 = 3 (a warning that says so).
plane_data <- function() {
  set.seed(5)
  cbind(c(rep(3, 30), rnorm(12)), rnorm(42))
}
