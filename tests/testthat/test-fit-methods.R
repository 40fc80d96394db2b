# The standard generics and the plots of a fit.

x <- fit_data()
rownames(x) <- paste0("r", 1:40)
set.seed(1)
fit <- scatterMcd(x)

test_that("predict() gives squared distances of new observations from the centre", {
  expect_identical(predict(fit), fit$distances)
  expect_equal(predict(fit, x), fit$distances)
  # columns by name, in any order, extra columns ignored; data frames
  df <- data.frame(extra = 1, c = x[1:5, "c"], a = x[1:5, "a"], b = x[1:5, "b"],
                   row.names = rownames(x)[1:5])
  expect_equal(predict(fit, df), fit$distances[1:5])
  # unnamed: in order; one observation as a vector
  expect_equal(unname(predict(fit, unname(x[1:3, ]))), unname(fit$distances[1:3]))
  expect_equal(unname(predict(fit, x[7, ])), unname(fit$distances[7]))
  # missing values give NA, the other rows their distances
  y <- x[1:4, ]
  y[2, "b"] <- NA
  p <- predict(fit, y)
  expect_true(is.na(p[2]))
  expect_equal(p[-2], fit$distances[c(1, 3, 4)])
  # an independent reference
  new <- matrix(c(50, -20, 10, 60, -20, 10), 2, byrow = TRUE, dimnames = list(NULL, c("a", "b", "c")))
  expect_equal(unname(predict(fit, new)), unname(mahalanobis(new, fit$center, fit$scatter)))
  expect_error(predict(fit, x[, 1:2]), "'newdata' must have the 3 variables of the fit \\('a', 'b', 'c'\\)")
  expect_error(predict(fit, letters), "'newdata'")
  # names decide whenever newdata has them; a name the fit lacks is an error
  by_name <- predict(fit, data.frame(b = x[1:2, "b"], a = x[1:2, "a"], z = 3, c = x[1:2, "c"]))
  expect_equal(unname(by_name), unname(fit$distances[1:2]))
  expect_error(predict(fit, data.frame(b = 2, a = 1, z = 3)),
               "'newdata' must have the 3 variables of the fit \\('a', 'b', 'c'\\) by name: 'c' is missing \\(it has 'b', 'a', 'z'\\); unname\\(\\) it")
  expect_error(predict(fit, c(z = 1, y = 2, a = 3)), "'b', 'c' are missing")
})

test_that("the usual generics mean what they mean for a covariance fit", {
  expect_identical(nobs(fit), 40L)
  expect_identical(weights(fit), setNames(as.numeric(!fit$flagged), rownames(x)))
  expect_identical(as.matrix(fit), fit$scatter)
  expect_identical(dimnames(cov2cor(as.matrix(fit))), list(colnames(x), colnames(x)))
  expect_equal(mahalanobis(x, fit$center, fit$cov), fit$distances)
  for (f in list(coef, fitted, residuals, vcov)) {
    expect_error(f(fit), "scatterMcd fits have no .*use fit\\$center and fit\\$scatter")
  }
  # MCD0: the origin; nobs after na.rm
  x0 <- sweep(x, 2, c(50, -20, 10))
  x0[3, 1] <- NA
  set.seed(2)
  f0 <- scatterMcd(x0, method = "MCD0", na.rm = TRUE)
  expect_identical(nobs(f0), 39L)
  expect_true(is.na(weights(f0)[3]))
  expect_equal(predict(f0, x0[1:2, ]), setNames(mahalanobis(x0[1:2, ], 0, f0$scatter), c("r1", "r2")))
})

test_that("every plot draws on a null device and returns the distances per row given", {
  pdf(NULL)
  on.exit(dev.off())
  d <- plot(fit, which = c("distance", "dd", "qq", "tolerance", "scree"))
  expect_identical(rownames(d), rownames(x))
  expect_equal(d$robust, unname(fit$distances))
  expect_identical(d$flagged, unname(fit$flagged))
  expect_silent(plot(fit, which = "tolerance", vars = c("c", "a")))
  expect_silent(plot(fit, which = "tolerance", vars = c(2, 3), col = "blue"))
  # rows dropped for missing values are NA in the result
  xa <- x
  xa[5, 2] <- NA
  set.seed(3)
  fa <- scatterMcd(xa, na.rm = TRUE)
  da <- plot(fa, which = "qq")
  expect_identical(dim(da), c(40L, 3L))
  expect_true(is.na(da$robust[5]))
})

test_that("squared distances that span orders of magnitude go on a log axis", {
  pdf(NULL)
  on.exit(dev.off())
  y <- x
  y[1:3, ] <- y[1:3, ] + 500
  set.seed(4)
  far <- scatterMcd(y)
  plot(far, which = "distance")
  expect_true(par("ylog"))
  plot(far, which = "dd")
  expect_true(par("xlog") && par("ylog"))
  plot(far, which = "distance", log = "")
  expect_false(par("ylog"))
  set.seed(4)
  clean <- scatterMcd(x[-(1:6), ])
  plot(clean, which = c("distance", "dd"))
  expect_false(par("xlog") || par("ylog"))
})

test_that("labels stay clear of one another", {
  pdf(NULL)
  on.exit(dev.off())
  plot(c(0, 10), c(0, 10))
  keep <- Vendrel:::label_points(c(1, 1, 9, 5), c(5, 5.05, 5, 9), c("one", "two", "three", "four"))
  expect_identical(keep, c(TRUE, FALSE, TRUE, TRUE))
})

test_that("plot arguments are checked by name", {
  pdf(NULL)
  on.exit(dev.off())
  expect_error(plot(fit, which = "tolerance", vars = 1), "'vars' must be two different variables")
  expect_error(plot(fit, which = "tolerance", vars = c("a", "z")), "'vars'.*'a', 'b', 'c'")
  expect_error(plot(fit, which = "tolerance", vars = c(1, 1)), "'vars'")
  set.seed(5)
  f1 <- scatterMcd(x[, 1])
  expect_error(plot(f1, which = "tolerance"), "at least two variables")
})
