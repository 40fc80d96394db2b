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
    list(list(x = x, na.rm = NA), "'na.rm' must be TRUE, FALSE or \"partial\""),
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
    list(quote(warned(scatterMcd(x, nsamp = 1e9, starts = "random"))), "'nsamp' = 1000000000 random starts .* will take about"),
    # many steps are named as the cause, not the starts alone
    list(quote(warned(MCD0(X, nstep = 1e9))), "'nstep' = 1000000000 concentration steps .* will take about .* fewer starts or steps"),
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
  # the default starts and the regularised fit run no random search: the one
  # warning says that the random starts' arguments are not used
  warnings_of <- function(expr) {
    w <- character(0)
    value <- withCallingHandlers(expr, warning = function(cnd) {
      w <<- c(w, conditionMessage(cnd))
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = w)
  }
  unused <- "used by the random starts only, which .* does not run: it is ignored; use starts = \"random\""
  r <- warnings_of(scatterMcd(stackloss, nsamp = 1e9))
  expect_identical(r$value$search, "none")
  expect_length(r$warnings, 1L)
  expect_match(r$warnings, paste0("^'nsamp' is ", unused))
  r <- warnings_of(scatterMcd(stackloss, nstep = 1e9))
  expect_length(r$warnings, 1L)
  expect_match(r$warnings, paste0("^'nstep' is ", unused))
  set.seed(1)
  wide <- matrix(rnorm(20 * 30), 20, 30)
  r <- warnings_of(scatterMcd(wide, nsamp = 1e9, starts = "random"))
  expect_length(r$warnings, 1L)
  expect_match(r$warnings, "a regularised fit does not run")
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

test_that("columns of very different scales are each searched in their own unit and fitted", {
  set.seed(11)
  y <- matrix(rnorm(300), 100, 3) %*% matrix(c(1, 0.5, 0, 0, 1, 0.3, 0, 0, 1), 3)
  colnames(y) <- c("a", "b", "c")
  scale <- c(1e-80, 1e80, 1)
  ys <- sweep(y, 2, scale, "*")
  for (method in c("auto", "MCD0")) {
    set.seed(12)
    ref <- scatterMcd(y, method = method)
    set.seed(12)
    fit <- expect_silent(scatterMcd(ys, method = method))
    # the scatter's entries (1e-160 to 1e160) are doubles; only rounding differs
    expect_identical(fit$screenedRows, integer(0))
    expect_equal(fit$scatter / outer(scale, scale), ref$scatter, tolerance = 1e-8)
    expect_equal(unname(fit$distances), unname(ref$distances), tolerance = 1e-8)
    expect_identical(fit$flagged, ref$flagged)
  }
  # a gross value is measured against its own column's size
  yo <- ys
  yo[4, 1] <- 1e100
  fit <- scatterMcd(yo)
  expect_identical(fit$screenedRows, 4L)
  expect_identical(unname(fit$distances[4]), Inf)
  # one unit for columns near each other, a unit per column where they are far apart
  near <- c(2^-100, 1, 2^100)
  expect_identical(Vendrel:::data_unit(near), 1)
  attr(near, "apart") <- TRUE
  expect_identical(Vendrel:::data_unit(near), c(2^-100, 1, 2^100))
})

test_that("data far from the origin keep their spread for the location-free methods", {
  set.seed(13)
  y <- matrix(rnorm(300), 100, 3)
  far <- y + 1e13
  near <- far - 1e13  # exact: the data as doubles resolve them at 1e13
  for (method in c("auto", "MCDsymM")) {
    set.seed(14)
    ref <- scatterMcd(near, method = method)
    set.seed(14)
    fit <- scatterMcd(far, method = method)
    # the differences of the rows, which the fit searches, are the same, and
    # the finish measures the observations about the location-free centre
    expect_equal(fit$scatter, ref$scatter, tolerance = 1e-10)
    expect_identical(fit$flagged, ref$flagged)
    # the data resolve 0.002 at 1e13, and so do their centres
    expect_lt(max(abs(fit$center - 1e13 - ref$center)), 0.01)
  }
  # about the origin their second moments are those of a constant to 13 digits
  expect_error(scatterMcd(far, method = "MCD0"),
               "to within the precision of doubles: column 'V2' = V1 up to .* numerically singular; MCD0 takes the scatter about the origin.*subtract a known centre")
  # an exact relation is still said to hold in every row
  expect_error(scatterMcd(cbind(y, d = y[, 1] - y[, 2])),
               "column 'd' = V1 - V2 in every row, so every scatter matrix is singular")
  # a range of a few units in the last place is no spread
  expect_error(scatterMcd(cbind(y, k = 1e13 + c(0, 2^-9))), "column 'k' is constant")
})

test_that("too few rows are refused with how many remain, why, and how many are needed", {
  set.seed(15)
  z <- matrix(rnorm(30), 10, 3)
  na_rows <- function(x, rows, col = 1) {
    x[rows, col] <- NA
    x
  }
  cases <- list(
    list(quote(scatterMcd(z[1:2, 1:2])), "'x' has too few observations for MCDsymALL: 2 rows; a regularised MCDsymALL fit needs at least 5 for 2 variables"),
    list(quote(scatterMcd(matrix(rnorm(10), 2, 5))), "'x' has too few observations for MCDsymALL: 2 rows; .* at least 5 for 5 variables"),
    list(quote(scatterMcd(z[1, , drop = FALSE])), "too few observations for MCDsymALL: 1 row; "),
    list(quote(scatterMcd(z[0, ])), "too few observations for MCDsymALL: no rows; "),
    list(quote(scatterMcd(z[1:5, ], method = "MCD0", regularise = TRUE)), NA),
    list(quote(scatterMcd(na_rows(z[1:5, ], 1:2), na.rm = TRUE)),
         "'x' has too few observations for MCDsymALL: 3 rows left after removing 2 rows with missing or infinite values; a regularised MCDsymALL fit needs at least 5 for 3 variables"),
    list(quote(scatterMcd(na_rows(z[1:5, ], 1:4), na.rm = TRUE)), "1 row left after removing 4 rows with missing"),
    list(quote(scatterMcd(na_rows(z, 1:10, 2), na.rm = TRUE)), "'x' has no values in column 'V2' \\(missing in all 10 rows\\), so na.rm = TRUE would remove every row; remove that column"),
    list(quote(scatterMcd(z[1:3, 1], method = "MCDsymALL")), "'x' has too few observations for MCDsymALL: 3 rows; MCDsymALL needs at least 4 for 1 variable at alpha = 0.5"),
    list(quote(scatterMcd(z[1:2, ], method = "MCD0")), "too few observations for MCD0: 2 rows; a regularised MCD0 fit needs at least 3 for 3 variables"),
    list(quote(scatterMcd(z[1:2, ], method = "MCDsymM")), "too few observations for MCDsymM: 2 rows; a regularised MCDsymM fit needs at least 3"),
    list(quote(MCD0(z[1:3, ])), "'X' must have more rows \\(observations\\) than columns"),
    list(quote(MCDsymALL(z[1:3, 1, drop = FALSE])), "'X' has too few observations for MCDsymALL: 3 rows; MCDsymALL needs at least 4 for 1 variable at alpha = 0.5"))
  for (case in cases) {
    expect_error(suppressWarnings(eval(case[[1]])), case[[2]], label = deparse(case[[1]]))
  }
  # the fewest rows: the fit works there
  expect_no_error(suppressWarnings(scatterMcd(z[1:4, 1], method = "MCDsymALL")))
  expect_no_error(suppressWarnings(MCDsymALL(z[1:4, ])))
  # a scatter that the fit failed to compute is said to be one, not out of range
  S <- matrix(c(NaN, 0, 0, 1), 2, dimnames = list(c("u", "v"), c("u", "v")))
  expect_error(Vendrel:::check_held(S, TRUE), "not a number \\(NaN\\) in its entries for column 'u'")
})

test_that("covMcd's habits: nsamp = \"deterministic\" and one warning for the random starts' arguments", {
  x <- fit_data()
  expect_no_warning(a <- scatterMcd(x, nsamp = "deterministic"))
  expect_identical(a$scatter, scatterMcd(x)$scatter)
  expect_warning(scatterMcd(x, nsamp = 100, nstep = 3, refine = TRUE),
                 "^'nsamp', 'nstep', 'refine' are used by the random starts only, which starts = \"deterministic\" \\(the default\\) does not run: they are ignored")
  expect_no_warning(scatterMcd(x, nsamp = 20, starts = "both"))
})

test_that("the warning about a long search concerns only a search that runs", {
  x <- fit_data()
  # deterministic starts: the random starts do not run (the one warning
  # says that nsamp is not used)
  expect_warning(scatterMcd(x, nsamp = 1e9), "^'nsamp' is used by the random starts only")
  # the starts of a random search stop where their steps do
  expect_no_warning(scatterMcd(x, nstep = 1e9, nsamp = 20, starts = "random"))
  # (the plain functions run every step: their warning is among the messages above)
})
