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
    list(list(x = x[1:3, ], method = "MCDsymM", regularise = FALSE), "'x' must have more rows \\(observations\\) than columns \\(variables\\) for MCDsymM, not 3 rows"),
    list(list(x = matrix(1:2, 2), method = "MCDsymALL"), "'x' has too few observations for MCDsymALL"),
    list(list(x = matrix(rnorm(4473)), method = "MCDsymALL", search = "exact", starts = "random"),
         "'x' is too large for MCDsymALL.*MCDsymM.*search = \"subsampled\""),
    list(list(x = x_const), "'x' lies in a lower-dimensional subspace: column 'k' is constant"),
    list(list(x = x_comb), "'x' lies in a lower-dimensional subspace: column 'd' = 2\\*a - b \\+ 1"),
    list(list(x = x_zero, method = "MCD0"), "'x' lies in a lower-dimensional subspace: column 'z' is zero"),
    list(list(x = x, method = "MCD"), "'method' must be one of"),
    list(list(x = x, alpha = 0, method = "MCDsymM"), "'alpha' must be a number above 0 and below 1 for MCDsymM, not 0"),
    list(list(x = x, alpha = 1, method = "MCDsymM"), "'alpha' must be a number above 0 and below 1 for MCDsymM, not 1"),
    list(list(x = x, alpha = 1.2, method = "MCD0"), "'alpha' must be a number above 0 and at most 1 for MCD0, not 1.2"),
    list(list(x = x, alpha = NA), "'alpha' must be a number"),
    list(list(x = x, alpha = 0.001, method = "MCDsymM"), "'alpha' = 0.001 is too small for MCDsymM"),
    list(list(x = x, nsamp = 0), "'nsamp' must be a whole number between 1 and 2147483647, not 0"),
    list(list(x = x, nsamp = 2.5), "'nsamp' must be a whole number"),
    list(list(x = x, nstep = 0), "'nstep' must be a whole number between 1 and 2147483647, not 0"),
    list(list(x = x, m = 0, method = "MCDsymM"), "'m' must be a whole number between 1 and 40, not 0"),
    list(list(x = x, m = 41, method = "MCDsymM"), "'m' must be a whole number between 1 and 40, not 41"),
    list(list(x = x, redraw = -1), "'redraw' must be a whole number between 0 and 2147483647, not -1"),
    list(list(x = x, na.rm = NA), "'na.rm' must be TRUE or FALSE"),
    list(list(x = x, search = "fast"), "'search' must be one of \"auto\", \"exact\", \"subsampled\", not the string \"fast\""),
    list(list(x = x, refine = NA), "'refine' must be TRUE or FALSE, not NA")
  )
  for (case in cases) {
    expect_error(suppressWarnings(do.call(scatterMcd, case[[1]])), case[[2]])
  }
})

test_that("a data frame of numeric and logical columns and a numeric vector are accepted", {
  set.seed(1)
  df <- data.frame(a = rnorm(30), b = rnorm(30) > 0, c = 1:30 + rnorm(30))
  fit <- scatterMcd(df)
  expect_identical(colnames(fit$scatter), c("a", "b", "c"))
  fit1 <- scatterMcd(rnorm(30))
  expect_identical(c(fit1$n, fit1$p), c(30L, 1L))
})

test_that("borderline input warns and says what to change", {
  set.seed(2)
  small <- matrix(rnorm(28), 7, 4)
  expect_warning(scatterMcd(small, method = "MCD0", regularise = FALSE),
                 "n = 7 .* p = 4 .*use more observations")
  expect_warning(scatterMcd(x, alpha = 0.4), "'alpha' = 0.4 is below 0.5.*use alpha >= 0.5")
  expect_warning(scatterMcd(scale(x, scale = FALSE), method = "MCD0", m = 3), "'m' is used by method \"MCDsymM\" only")
})

test_that("rows with missing values are dropped on request and recorded", {
  x_na <- x
  x_na[c(3, 7), 2] <- NA
  x_na[7, 3] <- NaN
  set.seed(3)
  fit <- scatterMcd(x_na, na.rm = TRUE)
  expect_identical(fit$naRows, c(3L, 7L))
  expect_identical(fit$n, 38L)
  expect_identical(rownames(fit$x), as.character(setdiff(1:40, c(3, 7))))
  set.seed(3)
  expect_equal(fit$scatter, scatterMcd(x[-c(3, 7), ])$scatter)
  expect_output(print(fit), "Dropped 2 rows with missing values: 3, 7")
})

test_that("tuning values, constants, long runs and odd values get messages that say what to do", {
  X <- unname(x)
  x_inf <- x
  x_inf[5, 1] <- -Inf
  # an error raised as a warning, so that a long run is not started
  warned <- function(expr) withCallingHandlers(expr, warning = function(w) stop(conditionMessage(w), call. = FALSE))
  cases <- list(
    # tuning values of the estimator functions
    list(quote(MCD0(X, factorRaw = -1)), "'factorRaw' must be a single positive finite number, not -1"),
    list(quote(MCDsymM(X, factorRaw = 0)), "'factorRaw' must be a single positive finite number, not 0"),
    list(quote(MCD0(X, factorRaw = 1e-308)), "'factorRaw' = 1e-308 is too small for data of this scale: the scatter would underflow"),
    list(quote(MCD0(X, factorRaw = 1e300)), "'factorRaw' = 1e\\+300 is too large .* overflow"),
    list(quote(MCDsymALL(X, cutoff = 0)), "'cutoff' must be a single positive number, not 0"),
    list(quote(MCD0(X, cutoff = -3)), "'cutoff' must be a single positive number, not -3"),
    list(quote(MCD0(X, factorRe = -2)), "'factorRe' must be a single positive finite number, not -2"),
    list(quote(MCD0(X, factorRe = 0)), "'factorRe' must be a single positive finite number, not 0"),
    # constants
    list(quote(mcdConstants(-5, 3)), "'n' must be a whole number of at least 2, not -5"),
    list(quote(mcdConstants(100, 3, alpha = 7)), "'alpha' must be a number above 0 and at most 1 for MCD0, not 7"),
    list(quote(mcdConstants(10, 10)), "'p' must be a whole number between 1 and 'n' - 1 = 9, not 10"),
    list(quote(mcdConstants(10, 2, method = "MCD")), "'method' must be one of \"MCD0\""),
    list(quote(mcdConstants(10, 2, method = "MCDsymM", m = 11)), "'m' must be a whole number between 1 and 'n' = 10, not 11"),
    # one message for one mistake, from every function
    list(quote(MCD0(X, nsamp = 3e9)), "'nsamp' must be a whole number between 1 and 2147483647, not 3e\\+09"),
    list(quote(scatterMcd(x, nsamp = 3e9)), "'nsamp' must be a whole number between 1 and 2147483647, not 3e\\+09"),
    list(quote(warned(MCD0(X, nsamp = 1e9))), "'nsamp' = 1000000000 random starts .* will take about [0-9]+ (minutes|hours|days)"),
    # the duration of a random search that runs (the default starts run none)
    list(quote(warned(scatterMcd(x, nsamp = 1e9, starts = "random"))), "'nsamp' = 1000000000 random starts .* will take about"),
    # many steps are named as the cause, not the starts alone
    list(quote(warned(scatterMcd(x, nstep = 1e9, starts = "both"))), "'nstep' = 1000000000 concentration steps .* will take about .* fewer starts or steps"),
    # descriptions of the value given
    list(quote(MCD0(list(1, 2))), "not a list of length 2"),
    list(quote(MCD0(1:10)), "not an integer vector of length 10"),
    list(quote(scatterMcd(x, method = as.raw(10))), "not the raw byte 0a"),
    list(quote(scatterMcd("abc")), "not the string \"abc\""),
    list(quote(MCD0(X, alpha = "0.5")), "not the string \"0.5\""),
    list(quote(mcdConstants(10, 2, alpha = matrix(1:4, 2))), "not an integer matrix \\(2 x 2\\)"),
    # infinite values, zero columns
    list(quote(scatterMcd(x_inf)), "'x' has infinite values in 1 row \\(first: 5\\); set na.rm = TRUE to drop those rows"),
    list(quote(MCD0(x_inf)), "'X' has infinite values in 1 row \\(first: 5\\); remove those rows or replace the values"),
    list(quote(scatterMcd(matrix(numeric(0), 10, 0))), "'x' must have at least one column, not 0"),
    list(quote(MCDsymM(matrix(numeric(0), 10, 0))), "'X' must have at least one column, not 0")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})

test_that("no warning about the duration of a random search that does not run", {
  # the default starts and the regularised fit run no random search
  expect_no_warning(fit <- scatterMcd(stackloss, nsamp = 1e9))
  expect_identical(fit$search, "none")
  expect_no_warning(scatterMcd(stackloss, nstep = 1e9))
  set.seed(1)
  wide <- matrix(rnorm(20 * 30), 20, 30)
  expect_no_warning(scatterMcd(wide, nsamp = 1e9, starts = "random"))
})

test_that("singular scatters: the plain estimators explain, the fit reports an exact fit", {
  sl <- as.matrix(stackloss[, 1:3])
  set.seed(4)
  e <- tryCatch(MCDsymALL(sl), error = identity)
  expect_s3_class(e, c("std::runtime_error", "C++Error", "error"))
  expect_match(conditionMessage(e), "^inv\\(\\): matrix is singular: .*discrete values.*scatterMcd\\(\\) skips such starts")
  expect_identical(conditionMessage(e$original), "inv(): matrix is singular")
  # 15 identical observations of 25: a point that holds more than half of them
  set.seed(1)
  xi <- rbind(matrix(1, 15, 3), matrix(rnorm(30), 10, 3))
  for (method in c("MCDsymM", "MCDsymALL", "MCD0")) {
    set.seed(2)
    expect_warning(fit <- scatterMcd(xi, method = method), "Exact fit: .*15 of the 25 observations")
    expect_identical(unname(fit$exactFit$observations), 1:15)
  }
})

test_that("rows with infinite values are dropped with na.rm = TRUE and recorded", {
  x_bad <- x
  x_bad[4, 1] <- Inf
  x_bad[9, 2] <- NA
  set.seed(3)
  fit <- scatterMcd(x_bad, na.rm = TRUE)
  expect_identical(fit$naRows, c(4L, 9L))
  set.seed(3)
  expect_identical(fit$scatter, scatterMcd(x[-c(4, 9), ])$scatter)
})

test_that("the fit works at any scale of the data and never calls it constant", {
  set.seed(5)
  y <- matrix(rnorm(300), 100, 3) %*% matrix(c(2, 1, 0, 0, 1, 1, 0, 0, 1), 3)
  set.seed(6)
  ref <- scatterMcd(y)
  for (c in c(2^-480, 1e-150, 1e150, 2^490)) {
    set.seed(6)
    fit <- scatterMcd(y * c)
    expect_identical(fit$best, ref$best)
    expect_identical(fit$weights, ref$weights)
    expect_equal(fit$scatter / c^2, ref$scatter, tolerance = 1e-12)
  }
  # where c^2 times the scatter is no double, the fit says so and what to do
  for (c in c(1e-200, 1e160)) {
    expect_error(scatterMcd(y * c),
                 "scatter of 'x' cannot be held in double precision: .* column 'V1' .*divide column 'V1' by .* such as 1e")
  }
})

test_that("a scatter that doubles cannot hold is an error, never a fit", {
  set.seed(7)
  y <- matrix(rnorm(90), 30, 3, dimnames = list(NULL, c("a", "b", "c")))
  cases <- list(
    list(y * 1e300, "entries for column 'a' would be about 1e\\+600, beyond the range of doubles"),
    list(y * 1e-300, "entries for column 'a' would be about 1e-600, below the range of doubles"),
    list(sweep(y, 2, c(1e-200, 1, 1e200), "*"), "column 'a' .* below the range of doubles"),
    list(sweep(y, 2, c(1, 1, 1e200), "*"), "column 'c' .* beyond the range of doubles"))
  for (case in cases) {
    for (method in c("auto", "MCD0")) {
      expect_error(scatterMcd(case[[1]], method = method), case[[2]])
    }
  }
  # the check of the finished fit, for scatters that the data's sizes do not foresee
  S <- diag(c(Inf, 1))
  dimnames(S) <- list(c("u", "v"), c("u", "v"))
  expect_error(Vendrel:::check_held(S, TRUE), "column 'u' would be about Inf")
  S[] <- c(1, 0, 0, 0)
  expect_error(Vendrel:::check_held(S, TRUE), "column 'v' would be about 0, below")
  expect_silent(Vendrel:::check_held(S, FALSE))
})

test_that("a gross outlier is screened out and flagged, and the rest is fitted", {
  set.seed(8)
  y <- matrix(rnorm(90), 30, 3, dimnames = list(NULL, c("a", "b", "c")))
  for (method in c("auto", "MCD0")) {
    set.seed(9)
    ref <- scatterMcd(y[-1, ], method = method)
    for (v in c(1e150, 1e160, 1e200, -1e300)) {
      yv <- y
      yv[1, 1] <- v
      set.seed(9)
      fit <- scatterMcd(yv, method = method)
      expect_identical(fit$screenedRows, 1L)
      expect_identical(unname(fit$distances[1]), Inf)
      expect_true(fit$flagged[[1]])
      expect_identical(unname(fit$weights[1]), 0)
      # the rest is fitted as without the outlier
      expect_identical(fit$scatter, ref$scatter)
      expect_identical(unname(fit$distances[-1]), unname(ref$distances))
      expect_output(print(fit), "Screened out 1 row .* infinite distance: 1")
    }
  }
  # rows dropped for missing values and screened rows keep their places
  yv <- y
  yv[1, 1] <- 1e200
  yv[2, 2] <- NA
  fit <- scatterMcd(yv, na.rm = TRUE)
  expect_identical(c(fit$naRows, fit$screenedRows, fit$n), c(2L, 1L, 28L))
  expect_identical(unname(fit$distances[1:2]), c(Inf, NA))
  # ordinary data are searched as they are, far from unit scale in a power of 2
  expect_identical(Vendrel:::data_unit(c(0.5, 3, 2^60)), 1)
  expect_identical(Vendrel:::data_unit(c(2^70, 2^80, 2^200)), 2^80)
})
