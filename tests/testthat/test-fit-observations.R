# The fit's answers about the observations: the default method, the robust
# centre, squared distances, flags and weights in the user's numbering.

x <- fit_data()

test_that("the spatial median solves its minimisation, also when it is a data point", {
  set.seed(1)
  Y <- matrix(rexp(60), 30, 2)
  m <- Vendrel:::spatial_median(Y)
  total <- function(mu) sum(sqrt(rowSums(sweep(Y, 2, mu)^2)))
  # the unit vectors from the median to the points sum to 0, and no general
  # optimiser finds a smaller total distance
  D <- sweep(Y, 2, m)
  expect_lt(sqrt(sum(colSums(D / sqrt(rowSums(D^2)))^2)), 1e-6)
  ref <- optim(colMeans(Y), total, method = "BFGS", control = list(reltol = 1e-14))$par
  expect_lte(total(m), total(ref))
  # a cross: the median is the centre point, where the plain iteration divides by 0
  cross <- rbind(c(0, 0), c(1, 0), c(-1, 0), c(0, 1), c(0, -1), c(0, 0))
  expect_identical(Vendrel:::spatial_median(cross + 3), c(3, 3))
  # one variable: the median
  expect_equal(Vendrel:::spatial_median(matrix(c(1, 2, 10, 50, 3))), 3)
})

test_that("the spatial median is Weiszfeld's and Vardi and Zhang's iteration to the last bit", {
  # the iteration in its textbook form: the distances from the rows, the
  # weighted mean of the rows, and at a data point the step over the others
  weiszfeld <- function(Y, tol) {
    m <- apply(Y, 2L, median)
    repeat {
      D <- Y - rep(m, each = nrow(Y))
      d <- sqrt(rowSums(D^2))
      at <- d <= tol
      if (all(at)) return(m)
      w <- 1 / d[!at]
      Tm <- colSums(Y[!at, , drop = FALSE] * w) / sum(w)
      eta <- sum(at)
      if (eta > 0) {
        r <- sqrt(sum(colSums(D[!at, , drop = FALSE] * w)^2))
        if (r <= eta) return(m)
        Tm <- (1 - eta / r) * Tm + (eta / r) * m
      }
      done <- sqrt(sum((Tm - m)^2)) <= tol * (1 + sqrt(sum(Tm^2)))
      m <- Tm
      if (done) return(m)
    }
  }
  set.seed(9)
  cases <- list(
    continuous = matrix(rnorm(600), 200, 3),
    heavy = matrix(rt(1000, 1), 200, 5),
    discrete = matrix(sample(-2:2, 300, TRUE), 100, 3) + 0,
    point_mass = rbind(matrix(1, 30, 2), matrix(rnorm(40), 20, 2)),
    one_column = matrix(c(1, 2, 10, 50, 3, 3)),
    named = matrix(rexp(60), 20, 3, dimnames = list(NULL, c("u", "v", "w"))))
  for (nm in names(cases)) for (tol in c(1e-10, 1e-7)) {
    expect_identical(Vendrel:::spatial_median(cases[[nm]], tol = tol), weiszfeld(cases[[nm]], tol),
                     label = sprintf("%s at tol %g", nm, tol))
  }
})

test_that("the fit's medians are median()'s at any count, with ties, zeros and names", {
  set.seed(8)
  cases <- list(
    one = 3.5, two = c(2, -1), odd = rnorm(11), even = rnorm(12), ties = c(1, 1, 1, 2, 2, 3),
    tied_middle = c(0, 5, 5, 5, 9, 9), zeros = c(-0, 0, 1, -1),
    named = setNames(rexp(9), letters[1:9]), wide = c(1e-300, 1e300, 7, -1e300),
    many = rt(20001, 2), many_even = rnorm(20000) + 1e8, empty = numeric(0))
  for (nm in names(cases)) {
    expect_identical(Vendrel:::median_of(cases[[nm]]), median(cases[[nm]]), label = nm)
  }
  Y <- cbind(a = rnorm(30), b = sample(1:3, 30, TRUE) + 0, c = rexp(30))
  rownames(Y) <- seq_len(30)
  for (M in list(Y, unname(Y)[-1, ], Y[, 2, drop = FALSE], Y[0, ])) {
    expect_identical(Vendrel:::column_medians(M), apply(M, 2L, median))
  }
})

test_that("the centre moves with an affine change of the data", {
  A <- matrix(c(2, 0.5, 0, -1, 3, 0.2, 0.1, 0, 0.5), 3)
  b <- c(100, -3, 0.5)
  for (method in c("MCDsymALL", "MCDsymM")) {
    set.seed(2)
    f1 <- scatterMcd(x, method = method)
    set.seed(2)
    f2 <- scatterMcd(sweep(x %*% t(A), 2, b, "+"), method = method)
    expect_equal(unname(f2$center), drop(A %*% f1$center) + b, tolerance = 1e-8)
    expect_equal(unname(f2$distances), unname(f1$distances), tolerance = 1e-8)
  }
})

test_that("the centre resists a cluster of outliers that moves the mean and the median", {
  set.seed(3)
  n <- 100
  y <- matrix(rnorm(n * 2), n) %*% chol(matrix(c(1, 0.9, 0.9, 1), 2))
  y[1:25, ] <- cbind(rnorm(25, 6, 0.1), rnorm(25, -6, 0.1))  # 25%, against the correlation
  fit <- scatterMcd(y)
  expect_lt(sqrt(sum(fit$center^2)), 0.3)
  expect_gt(sqrt(sum(colMeans(y)^2)), 2)
  expect_true(all(fit$flagged[1:25]))
  expect_lt(sum(fit$flagged[-(1:25)]), 8)
})

test_that("distances, flags and weights are per observation, named by the rows", {
  set.seed(4)
  fit <- scatterMcd(x)
  expect_identical(names(fit$center), colnames(x))
  expect_identical(fit$cov, fit$scatter)
  expect_equal(fit$distances, setNames(mahalanobis(x, fit$center, fit$cov), 1:40))
  expect_identical(fit$flagged, fit$distances > fit$distanceCutoff)
  set.seed(4)
  old <- scatterMcd(x, flagRule = "chisq")
  expect_identical(old$distanceCutoff, qchisq(0.975, 3))
  expect_identical(old$flagged, old$distances > qchisq(0.975, 3))
  expect_identical(weights(fit), setNames(as.numeric(!fit$flagged), 1:40))
  expect_setequal(which(fit$flagged), 1:6)
  # MCD0: the centre is the origin
  set.seed(4)
  fit0 <- scatterMcd(sweep(x, 2, c(50, -20, 10)), method = "MCD0")
  expect_identical(fit0$center, c(a = 0, b = 0, c = 0))
  expect_equal(unname(fit0$distances), unname(mahalanobis(fit0$x, c(0, 0, 0), fit0$scatter)))
})

test_that("after na.rm, the flags index the data given (airquality)", {
  set.seed(5)
  fit <- scatterMcd(airquality, starts = "random", na.rm = TRUE, nsamp = 100)
  drop <- which(!complete.cases(airquality))
  expect_length(fit$distances, nrow(airquality))
  expect_identical(names(fit$flagged), rownames(airquality))
  expect_true(all(is.na(fit$distances[drop]) & is.na(fit$flagged[drop]) & is.na(weights(fit)[drop])))
  expect_false(anyNA(fit$distances[-drop]))
  s <- summary(fit)
  expect_identical(s$flagged, which(fit$flagged))
  flagged_rows <- airquality[s$flagged, ]
  expect_identical(rownames(flagged_rows), names(s$flagged))
  expect_equal(unname(fit$distances[s$flagged]),
               unname(mahalanobis(flagged_rows, fit$center, fit$distanceScatter)))
  # named rows that were dropped keep their names
  aq <- airquality
  rownames(aq) <- paste0("day", seq_len(nrow(aq)))
  set.seed(5)
  fit2 <- scatterMcd(aq, starts = "random", na.rm = TRUE, nsamp = 100)
  expect_identical(names(fit2$flagged), rownames(aq))
  expect_identical(unname(fit2$flagged), unname(fit$flagged))
})

test_that("MCD0 warns on data that are clearly not centred at 0, not on centred data with outliers", {
  set.seed(6)
  y <- matrix(rnorm(200), 100, 2)
  y[1:40, ] <- y[1:40, ] + 15  # 40% outliers on one side
  expect_silent(scatterMcd(y, method = "MCD0"))
  expect_warning(scatterMcd(matrix(rnorm(200), 100) + 5, method = "MCD0"),
                 "'x' does not look centred at 0: the median of 2 columns.*second moments about 0")
  y2 <- cbind(y, k = rbinom(100, 1, 0.8))  # a 0/1 column, mostly 1: MAD 0
  expect_warning(scatterMcd(y2, method = "MCD0"), "column 'k'")
})

test_that("method = \"auto\" runs all pairs up to 500 observations", {
  set.seed(7)
  a <- scatterMcd(x)
  set.seed(7)
  b <- scatterMcd(x, method = "MCDsymALL")
  expect_identical(a$method, "MCDsymALL")
  expect_identical(a$methodRequested, "auto")
  expect_null(a$order)
  # the same search; the default's answer is finished from its estimate
  expect_identical(a$locationFreeScatter, b$scatter)
  search <- c("rawScatter", "best", "objective", "startWon", "startObjectives", "pairs", "h", "N")
  expect_identical(a[search], b[search])
  expect_equal(unname(a$distances), unname(mahalanobis(x, a$center, a$cov)))
  expect_output(print(scatterMcd(x)), "chosen by method = \"auto\" for n <= 500")
  # the bound counts the rows kept after na.rm
  expect_identical(Vendrel:::default_method(500, scatterMcdControl()), "MCDsymALL")
  expect_identical(Vendrel:::default_method(501, scatterMcdControl()), "MCDsymM")
  expect_identical(Vendrel:::default_method(501, scatterMcdControl(allPairsMax = 501)), "MCDsymALL")
  # 501 rows of which one has a missing and one an infinite value: the 499
  # rows used call for all pairs, and so do 500 rows and one infinite value
  xa <- rbind(matrix(rnorm(998), 499), c(NA, 1), c(1, Inf))
  fa <- scatterMcd(xa, na.rm = TRUE)
  expect_identical(fa$method, "MCDsymALL")
  expect_identical(fa$naRows, 500:501)
  xi <- rbind(matrix(rnorm(1000), 500), c(Inf, 1))
  fi <- scatterMcd(xi, na.rm = TRUE)
  expect_identical(c(fi$method, fi$n), c("MCDsymALL", "500"))
  expect_output(print(fi), "chosen by method = \"auto\" for n <= 500")
  expect_identical(scatterMcd(xi[-501, ], control = list(allPairsMax = 499))$method,
                   "MCDsymM")
})

test_that("above 500 observations, successor differences over a random order, reported in the rows given", {
  set.seed(8)
  n <- 600
  y <- matrix(rnorm(n * 2), n) %*% chol(matrix(c(2, 1, 1, 2), 2))
  colnames(y) <- c("u", "v")
  set.seed(9)
  fit <- scatterMcd(y, starts = "random", nsamp = 50, smallSample = FALSE)
  after <- runif(1)
  expect_identical(fit$method, "MCDsymM")
  expect_identical(sort(fit$order), seq_len(n))
  # the permutation is the first draw, then the search on the permuted rows
  set.seed(9)
  ord <- sample.int(n)
  expect_identical(fit$order, ord)
  ref <- MCDsymM(y[ord, ], nsamp = 50)
  expect_identical(runif(1), after)
  expect_fit_equals_plain(fit, ref)
  # fit$x and pairs are in the order given
  expect_identical(unname(fit$x), unname(y))
  B <- Mdat(y[ord, ], fit$m)[fit$best, ]
  expect_equal(B, unname(y[fit$pairs[, "i"], ] - y[fit$pairs[, "j"], ]))
  expect_output(print(fit), "in a random order of the rows, location-free; chosen by method = \"auto\" for n > 500")
  # an explicit MCDsymM keeps the order
  set.seed(9)
  given <- scatterMcd(y, starts = "random", method = "MCDsymM", nsamp = 50)
  expect_null(given$order)
  expect_identical(given$methodRequested, "MCDsymM")
})

test_that("the default does not depend on sorted rows", {
  # all pairs: sorting the rows gives the same flags
  rownames(x) <- paste0("r", 1:40)
  xs <- x[order(x[, "a"]), ]
  set.seed(10)
  f1 <- scatterMcd(x)
  set.seed(10)
  f2 <- scatterMcd(xs)
  expect_setequal(names(which(f2$flagged)), names(which(f1$flagged)))
  expect_equal(f2$scatter, f1$scatter, tolerance = 0.1)
  # random-order successors: sorted clean data are not flagged wholesale,
  # as they are with the order kept
  set.seed(11)
  n <- 800
  y <- matrix(rnorm(n * 3), n) %*% chol(matrix(c(1, 0.5, 0.2, 0.5, 1, 0.3, 0.2, 0.3, 1), 3))
  y <- y[order(y[, 1]), ]
  set.seed(12)
  auto <- scatterMcd(y)
  expect_lt(mean(auto$flagged), 0.06)
  set.seed(12)
  expect_warning(kept <- scatterMcd(y, method = "MCDsymM"), "the order of the rows carries structure")
  expect_gt(mean(kept$flagged), 0.2)
})

test_that("an exact fit flags the observations off its hyperplane", {
  set.seed(12)
  y <- cbind(a = rnorm(30), b = rnorm(30), c = rnorm(30))
  y[1:26, "c"] <- 2 * y[1:26, "a"] - y[1:26, "b"] + 1
  set.seed(13)
  fit <- suppressWarnings(scatterMcd(y))
  expect_identical(unname(which(fit$flagged)), 27:30)
  expect_true(all(is.na(fit$distances)))
  expect_equal(fit$center, colMeans(y[1:26, ]))
  expect_error(predict(fit, y), "exact fit")
  expect_output(print(fit), "Flagged 4 of 30 observations: those off the hyperplane")
})
