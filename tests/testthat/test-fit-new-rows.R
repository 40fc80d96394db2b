# Rows that took no part in the fit: the cutoff `newCutoff` of predict(),
# augment(newdata =) and the incomplete rows, calibrated on rows of the same
# law that the fit did not see.

test_that("new clean rows of a regularised fit are flagged about as often as the fitted rows", {
  # the fitted rows' cutoff flagged 97.5% of these new rows (2% of the fit's)
  set.seed(1)
  fit <- scatterMcd(matrix(rnorm(50 * 30), 50, 30))
  new <- matrix(rnorm(200 * 30), 200, 30)
  a <- augment(fit, newdata = new)
  expect_lte(mean(a$.flagged), 0.1)
  expect_identical(a$.flagged, unname(predict(fit, new) > fit$newCutoff))
  # every method where it regularises (the fitted rows' cutoff: 40-100% of
  # new rows flagged); rows shifted by 4 in every coordinate are all found
  cases <- list(list(n = 30, p = 60, method = "auto"), list(n = 20, p = 200, method = "auto"),
                list(n = 30, p = 60, method = "MCD0"), list(n = 40, p = 100, method = "MCDsymM"))
  for (cs in cases) {
    set.seed(5)
    X <- matrix(rnorm(cs$n * cs$p), cs$n, cs$p)
    f <- suppressWarnings(scatterMcd(X, method = cs$method))
    label <- paste(cs$n, cs$p, cs$method)
    expect_false(is.null(f$rho), label = label)
    Y <- matrix(rnorm(400 * cs$p), 400, cs$p)
    expect_lte(mean(augment(f, newdata = Y)$.flagged), 0.06, label = label)
    expect_true(all(augment(f, newdata = Y + 4)$.flagged), label = label)
  }
})

test_that("new clean rows of a plain fit are flagged at about 2.5%", {
  # the fitted rows' cutoff flagged 5.5% of new rows at n 100, p 10
  set.seed(4)
  flagged <- vapply(1:10, function(i) {
    f <- scatterMcd(matrix(rnorm(100 * 10), 100, 10))
    mean(augment(f, newdata = matrix(rnorm(200 * 10), 200, 10))$.flagged)
  }, 0)
  expect_lte(mean(flagged), 0.04)
})

test_that("a plain fit's cutoff of new rows is the F bound times the new rows' multiplier", {
  x <- fit_data()
  cases <- list(list(method = "auto", kind = "free"), list(method = "MCD0", kind = "mcd0"))
  for (cs in cases) {
    z <- if (cs$method == "MCD0") sweep(x, 2, c(50, -20, 10)) else x
    f <- scatterMcd(z, method = cs$method)
    p <- f$p
    m <- sum(f$distances <= qchisq(0.975, p))
    g <- Vendrel:::cutoff_multiplier(f$n, p, paste0(cs$kind, "New"))
    ref <- g * (m + 1) / m * (m - 1) * p / (m - p) * qf(0.975, p, m - p)
    expect_equal(f$newCutoff, ref, label = cs$method)
    expect_identical(f$newRows$type, "F")
  }
  # under the chi-squared rule, its quantile
  f <- scatterMcd(x, flagRule = "chisq", flagLevel = 0.01)
  expect_identical(f$newCutoff, qchisq(0.99, 3))
  # an exact fit has no distances, and no cutoff of new rows
  y <- cbind(a = c(1:10, rnorm(5)), b = c(2 * (1:10), rnorm(5)))
  e <- suppressWarnings(scatterMcd(y, method = "MCD0"))
  if (!is.null(e$exactFit)) expect_null(e$newCutoff)
})

test_that("the new rows' multipliers are in the table for every kind", {
  tab <- Vendrel:::cutoff_table
  for (kind in c("freeNew", "stageNew", "mcd0New", "regALLNew", "regMNew", "regMCD0New")) {
    v <- tab[[kind]]
    expect_true(sum(!is.na(v)) >= 10, label = kind)
    expect_true(all(v[!is.na(v)] > 0.8 & v[!is.na(v)] < 2.5), label = kind)
  }
})
