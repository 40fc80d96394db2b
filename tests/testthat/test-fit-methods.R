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
  # a row with a missing value gets the distance of its observed values,
  # carried to all p coordinates (as the fit measures its incomplete rows);
  # a row with nothing observed or an infinite value gets NA, the other rows
  # their distances
  y <- x[1:6, ]
  y[2, "b"] <- NA
  y[5, ] <- NA
  y[6, "a"] <- Inf
  p <- predict(fit, y)
  o <- c("a", "c")
  raw <- mahalanobis(y[2, o], fit$center[o], fit$distanceScatter[o, o])
  expect_equal(p[[2]], Vendrel:::carry_new_distances(fit$newRows, raw, list(k = c(a = TRUE, b = FALSE, c = TRUE)), "k"))
  expect_gt(p[[2]], 0)
  expect_true(all(is.na(p[5:6])))
  expect_equal(p[c(1, 3, 4)], fit$distances[c(1, 3, 4)])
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

test_that("a gross new row gets an infinite distance, never NaN, and the others theirs", {
  # terms of mixed signs overflow to Inf - Inf in the routine
  gross <- matrix(3e155, 1, 3, dimnames = list("far", c("a", "b", "c")))
  expect_true(is.nan(Vendrel:::native_MahaD(gross, fit$center, fit$distanceScatter)))
  d <- predict(fit, rbind(x[1:3, ], gross))
  expect_identical(d[["far"]], Inf)
  expect_identical(d[1:3], fit$distances[1:3])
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

test_that("an exact fit draws the plots that need no distances, and data with a missing row name all", {
  pdf(NULL)
  on.exit(dev.off())
  fp <- suppressWarnings(scatterMcd(plane_data()))
  d <- plot(fp, which = c("scree", "tolerance"))
  expect_true(all(is.na(d$robust)))
  expect_identical(d$flagged, unname(fp$flagged))
  expect_identical(plot(fp, which = "scree")$flagged, d$flagged)
  expect_error(plot(fp, which = c("scree", "distance", "dd")), "for the \"distance\", \"dd\" plots")
  y <- x
  rownames(y)[c(2, 5)] <- NA
  fy <- scatterMcd(y)
  d <- plot(fy, which = c("distance", "dd", "qq", "tolerance", "scree"))
  expect_identical(rownames(d)[1:5], c("r1", "NA", "r3", "r4", "NA.1"))
  expect_identical(d$robust, unname(fy$distances))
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

test_that("plots of a fit with p >= n draw the robust parts and leave out the classical ones", {
  set.seed(6)
  wide <- matrix(rnorm(30 * 40), 30)
  wide[1:3, ] <- wide[1:3, ] + 3
  pdf(NULL)
  on.exit(dev.off())
  for (method in c("auto", "MCD0")) {
    fw <- scatterMcd(wide, method = method)
    expect_false(is.null(fw$rho))
    for (which in c("distance", "qq", "tolerance", "scree")) {
      expect_silent(d <- plot(fw, which = which))
      expect_equal(d$robust, unname(fw$distances), info = paste(method, which))
      expect_true(all(is.na(d$classical)))
    }
    expect_message(plot(fw), "distance-distance plot is left out: the classical .* of 30 observations in 40 variables is singular \\(p >= n\\)")
  }
  # the classical distances where they exist: an independent reference
  d <- plot(fit, which = "dd")
  expect_equal(d$classical, unname(mahalanobis(x, colMeans(x), cov(x))))
})

test_that("print() and summary() stay short at any p, and say where the rest is", {
  old <- options(width = 80)
  on.exit(options(old))
  set.seed(7)
  fw <- scatterMcd(matrix(rnorm(30 * 200), 30))
  shown <- capture.output(print(fw))
  expect_lte(length(shown), 40L)
  expect_true(any(grepl("the leading 10 x [0-9]+ of 200 x 200; all in fit\\$scatter", shown)))
  s <- summary(fw)
  shown <- capture.output(print(s))
  expect_lte(length(shown), 40L)
  expect_true(any(grepl("the largest 10 of 200 values; all in s\\$eigenvalues", shown)))
  expect_identical(dim(s$correlation), c(200L, 200L))
  # no wider than the console
  expect_lte(max(nchar(capture.output(print(fw$scatter[1:10, 1:10]))[1:11])), 80L + 10L)
  expect_true(all(nchar(grep("^V[0-9]", shown, value = TRUE)) <= 80L))
  # a few variables are shown whole
  expect_false(any(grepl("all in", capture.output(print(fit), summary(fit)))))
})

test_that("print() and summary() show a regularised fit of any condition bound", {
  set.seed(8)
  fw <- scatterMcd(matrix(rnorm(20 * 25), 20), control = scatterMcdControl(conditionBound = 1.5))
  expect_output(print(fw), "condition number at most 1.5\\)")
  expect_output(print(summary(fw)), "condition number at most 1.5\\)")
})

test_that("exact fits mark their zero scatter and undefined correlations", {
  set.seed(5)
  xp <- rbind(matrix(rnorm(40), 20, 2), matrix(c(3, -1), 22, 2, byrow = TRUE))
  fp <- suppressWarnings(scatterMcd(xp))
  expect_output(print(fp), "the scatter is zero: those observations are one and the same point")
  xs <- cbind(c(rep(3, 30), rnorm(12)), rnorm(42))
  fs <- suppressWarnings(scatterMcd(xs))
  s <- summary(fs)
  expect_identical(s$noVariance, "V1")
  expect_output(print(s), "NaN: no correlation with 'V1', without variance under the singular scatter of the exact fit")
  expect_false(any(grepl("NaN:", capture.output(print(summary(fit))))))
})

test_that("columns of repeated or missing names are told apart by position, at the fit and in predict()", {
  set.seed(9)
  m <- matrix(rnorm(60), 30)
  m[1:3, 2] <- m[1:3, 2] + 5
  cases <- list(list(names = c("a", "a"), kept = c("a", "a.1")),
                list(names = c("", NA), kept = c("V1", "V2")),
                list(names = c("b", ""), kept = c("b", "V2")))
  for (case in cases) {
    colnames(m) <- case$names
    fm <- scatterMcd(m)
    expect_identical(colnames(fm$scatter), case$kept)
    # each column is measured in its own place, as the fit measured it
    expect_equal(predict(fm, m), fm$distances, info = paste(case$names, collapse = ","))
    expect_equal(unname(predict(fm, unname(m))), unname(fm$distances))
  }
})

test_that("a fit that draws no random number leaves a session without .Random.seed as it was", {
  restore <- keep_rng_state()
  on.exit(restore())
  set.seed(10)
  m <- matrix(rnorm(60), 20)
  rm(".Random.seed", envir = globalenv())
  calls <- list(quote(scatterMcd(m)), quote(scatterMcd(m, method = "MCD0")), quote(scatterMcd(m, method = "MCDsymM")),
                quote(MahaO2(m, diag(3))), quote(MahaC(m)), quote(pairdiff(m)), quote(Mdat(m, 2)))
  for (call in calls) {
    eval(call)
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE), info = deparse(call))
  }
  # a search of random starts draws, as runif() would
  MCD0(m, nsamp = 2)
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("the default fit shows its stages on large data when progress is asked for", {
  skip_on_cran()
  set.seed(1)
  # 2e5 rows of 10 variables: 2e6 successor differences, 2e7 values
  x <- matrix(rnorm(2e5 * 10), 2e5)
  expect_message(scatterMcd(x, progress = TRUE), "Building and searching 2,000,000 working rows")
  # small data and progress = FALSE: no steps
  expect_no_message(scatterMcd(x[1:1000, ], progress = TRUE))
  expect_no_message(scatterMcd(x[1:20000, ], progress = FALSE))
})
