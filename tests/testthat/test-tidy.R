# tidy(), glance() and augment() of a fit, through the generics package.

x <- fit_data()
rownames(x) <- paste0("r", 1:40)
fit <- scatterMcd(x)

test_that("tidy() gives the scatter, centre, eigenvalues or loadings as one long table", {
  expect_identical(tidy, generics::tidy)
  p <- 3
  for (m in c("scatter", "rawScatter")) {
    t <- tidy(fit, matrix = m)
    expect_identical(names(t), c("row", "column", "value"))
    expect_identical(nrow(t), 9L)
    S <- matrix(t$value, p, p, byrow = TRUE, dimnames = list(unique(t$row), unique(t$column)))
    expect_identical(S, fit[[m]])
    expect_identical(t$value[t$row == "a" & t$column == "c"], fit[[m]]["a", "c"])
  }
  expect_identical(tidy(fit), tidy(fit, matrix = "scatter"))
  ct <- tidy(fit, matrix = "center")
  expect_identical(setNames(ct$value, ct$column), fit$center)
  ev <- tidy(fit, matrix = "eigenvalues")
  ref <- eigen(fit$scatter, symmetric = TRUE)$values
  expect_equal(ev$eigenvalue, ref)
  expect_equal(ev$std.dev, sqrt(ref))
  expect_equal(ev$cumulative, cumsum(ref) / sum(diag(fit$scatter)))
  expect_equal(sum(ev$percent), 1)
  ld <- tidy(fit, matrix = "loadings")
  V <- matrix(ld$value, p, p)
  # eigenvectors: S V = V diag(l)
  expect_equal(fit$scatter %*% V, V %*% diag(ref), ignore_attr = TRUE)
  expect_error(tidy(fit, matrix = "rotation"), "'matrix' must be one of \"scatter\", \"rawScatter\", \"center\", \"eigenvalues\", \"loadings\", not the string \"rotation\"")
})

test_that("glance() gives one row about the fit", {
  g <- glance(fit)
  expect_identical(nrow(g), 1L)
  expect_identical(names(g), c("n", "p", "h", "N", "method", "objective", "cutoff", "n.flagged", "rho",
                               "na.rows", "partial.rows"))
  expect_identical(g$n, 40L)
  expect_identical(g$n.flagged, sum(fit$flagged))
  expect_identical(g$cutoff, fit$distanceCutoff)
  expect_identical(g$method, fit$method)
  expect_true(is.na(g$rho))
  set.seed(1)
  reg <- scatterMcd(matrix(rnorm(15 * 20), 15), regularise = TRUE)
  expect_identical(glance(reg)$rho, reg$rho)
  expect_identical(glance(reg)$cutoff, reg$distanceCutoff)
})

test_that("augment() keeps the names of the data that the fit accepts", {
  set.seed(4)
  m <- matrix(rnorm(60), 30)
  for (names in list(c("a", "a"), c("..1", "b"), c("..1", "..2"))) {
    colnames(m) <- names
    fm <- scatterMcd(m)
    for (a in list(augment(fm), augment(fm, data = m), augment(fm, newdata = m))) {
      expect_identical(a$.distance, unname(fm$distances), info = paste(names, collapse = ","))
    }
    expect_identical(names(augment(fm, data = m)), c(names, ".distance", ".flagged", ".weight"))
    expect_identical(names(augment(fm))[2:3], colnames(fm$x))
  }
})

test_that("augment() adds distances, flags and weights to the data, the rows given or new rows", {
  # the distances by an independent computation
  d <- mahalanobis(x, fit$center, fit$distanceScatter)
  a <- augment(fit)
  expect_identical(a$.rownames, rownames(x))
  expect_equal(as.matrix(a[, c("a", "b", "c")]), unname(x), ignore_attr = TRUE)
  expect_equal(a$.distance, unname(d))
  expect_identical(a$.flagged, unname(d > qchisq(0.975, 3)))
  expect_identical(a$.weight, as.numeric(!a$.flagged))
  # the rows given, with those dropped for missing values
  y <- as.data.frame(x)
  y[c(2, 7), "b"] <- NA
  g <- scatterMcd(y, na.rm = TRUE)
  ag <- augment(g, data = y)
  expect_identical(nrow(ag), 40L)
  expect_identical(which(is.na(ag$.distance)), c(2L, 7L))
  expect_identical(ag$.flagged, unname(g$flagged))
  expect_identical(nrow(augment(g)), 38L)
  expect_error(augment(g, data = y[1:10, ]), "'data' must be the data given to scatterMcd\\(\\), with 40 rows")
  # new rows: predict(), flagged beyond the cutoff of rows that took no part
  # in the fit (a row with a value missing measured on the others; one with
  # nothing observed NA)
  new <- data.frame(c = c(10, 30, NA, NA), a = c(50, 50, 50, NA), b = c(-20, -20, -20, NA))
  an <- augment(fit, newdata = new)
  expect_identical(names(an), c("c", "a", "b", ".distance", ".flagged", ".weight"))
  expect_equal(an$.distance, unname(predict(fit, new)))
  expect_identical(an$.flagged, c(FALSE, TRUE, FALSE, NA))
  expect_identical(an$.flagged, an$.distance > fit$newCutoff)
  expect_identical(an$.weight, c(1, 0, 1, NA))
  # a gross new row, whose squares overflow with mixed signs: flagged
  ag <- augment(fit, newdata = data.frame(a = c(50, 3e155), b = c(-20, 3e155), c = c(10, 3e155)))
  expect_identical(ag$.distance[2], Inf)
  expect_identical(ag$.flagged, c(FALSE, TRUE))
})
