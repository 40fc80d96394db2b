# Every input rule of scatterMcd() ends in an error (or a warning) whose
# message names the argument at fault.

x <- fit_data()

test_that("each refused input names its argument", {
  df_chr <- data.frame(a = 1:10, grp = letters[1:10], b = rnorm(10))
  df_fac <- data.frame(a = 1:10, site = factor(rep(c("u", "v"), 5)), b = rnorm(10))
  x_na <- x
  x_na[c(3, 7), 2] <- NA
  x_inf <- x
  x_inf[5, 1] <- Inf
  x_const <- cbind(x, k = 3)
  x_comb <- cbind(x, d = 2 * x[, "a"] - x[, "b"] + 1)
  x_zero <- cbind(x, z = 0)
  cases <- list(
    list(list(x = df_chr), "'x'.*'grp'"),
    list(list(x = df_fac), "'x'.*'site'"),
    list(list(x = "abc"), "'x' must be a numeric matrix"),
    list(list(x = list(1, 2)), "'x' must be a numeric matrix"),
    list(list(x = x_na), "'x' has missing values in 2 rows.*na.rm = TRUE"),
    list(list(x = x_inf), "'x' has infinite values in 1 row"),
    list(list(x = x[1:3, ]), "'x' must have more observations \\(rows\\) than variables"),
    list(list(x = matrix(1:2, 2), method = "MCDsymALL"), "'x' has too few observations for MCDsymALL"),
    list(list(x = matrix(rnorm(4473)), method = "MCDsymALL"), "'x' is too large for MCDsymALL.*MCDsymM"),
    list(list(x = x_const), "'x' lies in a lower-dimensional subspace: column 'k' is constant"),
    list(list(x = x_comb), "'x' lies in a lower-dimensional subspace: column 'd' = 2\\*a - b \\+ 1"),
    list(list(x = x_zero, method = "MCD0"), "'x' lies in a lower-dimensional subspace: column 'z' is zero"),
    list(list(x = x, method = "MCD"), "'method' must be one of"),
    list(list(x = x, alpha = 0, method = "MCDsymM"), "'alpha' must be a number above 0 and below 1 for MCDsymM, not 0"),
    list(list(x = x, alpha = 1, method = "MCDsymM"), "'alpha' must be a number above 0 and below 1 for MCDsymM, not 1"),
    list(list(x = x, alpha = 1.2, method = "MCD0"), "'alpha' must be a number above 0 and at most 1 for MCD0, not 1.2"),
    list(list(x = x, alpha = NA), "'alpha' must be a number"),
    list(list(x = x, alpha = 0.001, method = "MCDsymM"), "'alpha' = 0.001 is too small for MCDsymM"),
    list(list(x = x, nsamp = 0), "'nsamp' must be a whole number at least 1, not 0"),
    list(list(x = x, nsamp = 2.5), "'nsamp' must be a whole number"),
    list(list(x = x, nstep = 0), "'nstep' must be a whole number at least 1, not 0"),
    list(list(x = x, m = 0, method = "MCDsymM"), "'m' must be a whole number between 1 and 40, not 0"),
    list(list(x = x, m = 41, method = "MCDsymM"), "'m' must be a whole number between 1 and 40, not 41"),
    list(list(x = x, redraw = -1), "'redraw' must be a whole number at least 0, not -1"),
    list(list(x = x, na.rm = NA), "'na.rm' must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_error(suppressWarnings(do.call(scatterMcd, case[[1]])), case[[2]])
  }
})

test_that("a data frame of numeric and logical columns and a numeric vector are accepted", {
  set.seed(1)
  df <- data.frame(a = rnorm(30), b = rnorm(30) > 0, c = 1:30 + rnorm(30))
  fit <- scatterMcd(df, nsamp = 20)
  expect_identical(colnames(fit$scatter), c("a", "b", "c"))
  fit1 <- scatterMcd(rnorm(30), nsamp = 20)
  expect_identical(c(fit1$n, fit1$p), c(30L, 1L))
})

test_that("borderline input warns and says what to change", {
  set.seed(2)
  small <- matrix(rnorm(28), 7, 4)
  expect_warning(scatterMcd(small, method = "MCD0", nsamp = 10), "n = 7 .* p = 4 .*use more observations")
  expect_warning(scatterMcd(x, alpha = 0.4, nsamp = 10), "'alpha' = 0.4 is below 0.5.*use alpha >= 0.5")
  expect_warning(scatterMcd(scale(x, scale = FALSE), method = "MCD0", m = 3, nsamp = 10), "'m' is used by method \"MCDsymM\" only")
})

test_that("rows with missing values are dropped on request and recorded", {
  x_na <- x
  x_na[c(3, 7), 2] <- NA
  x_na[7, 3] <- NaN
  set.seed(3)
  fit <- scatterMcd(x_na, na.rm = TRUE, nsamp = 50)
  expect_identical(fit$naRows, c(3L, 7L))
  expect_identical(fit$n, 38L)
  expect_identical(rownames(fit$x), as.character(setdiff(1:40, c(3, 7))))
  set.seed(3)
  expect_equal(fit$scatter, scatterMcd(x[-c(3, 7), ], nsamp = 50)$scatter)
  expect_output(print(fit), "Dropped 2 rows with missing values: 3, 7")
})
