# Singular random starts (discrete data, repeated observations) and exact
# fits.  R's stackloss: the three explanatory columns hold few distinct
# values, and random starts of pair differences are often singular.

sl <- as.matrix(stackloss[, 1:3])

test_that("the fit's model of the sampler draws the native search's start", {
  # With one start and one step, the best subset is the h rows closest under
  # the start's scatter, so it shows which rows the start drew.
  set.seed(11)
  for (N in c(5L, 17L, 60L)) {
    Z <- matrix(rnorm(N * 2), N, 2)
    s <- .Random.seed
    ref <- MCD0(Z, alpha = 1, nsamp = 1, nstep = 1)
    after <- .Random.seed
    assign(".Random.seed", s, envir = globalenv())
    rows <- Vendrel:::start_rows(N, 3L)
    expect_identical(.Random.seed, s)  # the generator is left as it was
    S <- crossprod(Z[rows, ]) / 3
    expect_identical(as.integer(ref$indexOptimal), order(mahalanobis(Z, c(0, 0), S)))
  }
})

test_that("singular starts stop the plain estimators, and redraw = 0 explains why", {
  set.seed(4)
  expect_error(MCDsymALL(sl), "inv\\(\\): matrix is singular")
  set.seed(4)
  expect_error(scatterMcd(sl, starts = "random", method = "MCDsymALL", redraw = 0),
               "random start 344 drew working rows .* span only 2 of the 3 dimensions.*discrete values and repeated observations.*'redraw'")
  set.seed(4)
  expect_snapshot(scatterMcd(sl, starts = "random", method = "MCDsymALL", redraw = 0), error = TRUE)
})

test_that("stackloss fits with singular starts skipped, reproducibly", {
  for (method in c("MCDsymALL", "MCDsymM")) {
    set.seed(4)
    fit <- scatterMcd(sl, starts = "random", method = method)
    after <- runif(1)
    set.seed(4)
    again <- scatterMcd(sl, starts = "random", method = method)
    expect_identical(runif(1), after)
    again$call <- fit$call
    expect_identical(again, fit)
    expect_gt(length(fit$singularStarts), 0L)
    expect_identical(fit$starts, 500L + length(fit$singularStarts))
    # the fit consumed p + 1 uniforms per start drawn
    set.seed(4)
    runif(fit$starts * 4)
    expect_identical(runif(1), after)
    expect_output(print(fit), "Skipped [0-9]+ singular random starts? ")
  }
})

test_that("a skipped start leaves the best of the native searches before and after it", {
  set.seed(4)
  fit <- scatterMcd(sl, starts = "random", method = "MCDsymALL", nsamp = 400, smallSample = FALSE)
  k <- fit$singularStarts
  expect_length(k, 1L)
  set.seed(4)
  before <- MCDsymALL(sl, nsamp = k - 1)
  runif(4)  # the singular start's draws
  after <- MCDsymALL(sl, nsamp = 400 - (k - 1))
  best <- if (det(after$SigmaRaw) < det(before$SigmaRaw)) after else before
  expect_fit_equals_plain(fit, best)
})

test_that("too many singular starts end in an error that names 'redraw'", {
  set.seed(4)
  expect_error(scatterMcd(sl, starts = "random", method = "MCDsymM", nsamp = 2000, redraw = 1),
               "more than redraw = 1.*Raise 'redraw'")
})

test_that("an exact fit is reported with its hyperplane instead of retried", {
  set.seed(12)
  x <- cbind(a = rnorm(30), b = rnorm(30), c = rnorm(30))
  # 20 observations on a plane through the origin: an exact fit about 0
  x0 <- x
  x0[1:20, "c"] <- 2 * x[1:20, "a"] - x[1:20, "b"]
  set.seed(13)
  expect_warning(fit0 <- scatterMcd(x0, method = "MCD0"),
                 "Exact fit: 20 of the 30 observations lie on the hyperplane a - 0.5\\*b - 0.5\\*c = 0")
  expect_setequal(fit0$exactFit$observations, 1:20)
  expect_lt(fit0$starts, 50L)  # the search stopped at the exact fit
  expect_equal(abs(fit0$exactFit$coefficients), c(a = 2, b = 1, c = 1) / sqrt(6))
  expect_identical(weights(fit0, "working"), as.integer(1:30 <= 20))
  expect_lt(min(eigen(fit0$rawScatter)$values), 1e-10)
  expect_output(print(fit0), "Exact fit: 20 of 30 working rows")
  expect_error(plot(fit0), "exact fit")
  # 26 observations on a plane not through the origin: an exact fit of the
  # pair differences (325 of 435 pairs, more than h = 231)
  x1 <- x
  x1[1:26, "c"] <- 2 * x[1:26, "a"] - x[1:26, "b"] + 1
  for (method in c("MCDsymALL", "MCDsymM")) {
    set.seed(13)
    expect_warning(fit1 <- scatterMcd(x1, method = method),
                   "26 of the 30 observations lie on the hyperplane a - 0.5\\*b - 0.5\\*c = -0.5")
    expect_setequal(fit1$exactFit$observations, 1:26)
    Z <- working_rows(fit1)
    expect_identical(weights(fit1, "working"), as.integer(abs(Z %*% c(2, -1, -1)) < 1e-8))
  }
})

test_that("what needs an exact fit's scatter inverted says where the fit lies and how to refit", {
  x <- plane_data()
  fp <- suppressWarnings(scatterMcd(x))
  head <- "is an exact fit \\(30 of the 42 observations lie on the hyperplane V1 = 3\\): its scatter matrix is singular"
  remedy <- "refit with 'alpha' = 0.55 or more, .*or leave out 'V1', constant on the hyperplane, and refit"
  cases <- list(
    list(quote(predict(fp, x)), "there are no robust distances under it"),
    list(quote(plot(fp, which = "qq")), "no robust distances under it for the \"qq\" plot"),
    list(quote(summary(fp, center = c(0, 0))), "the observations have no robust distances"),
    list(quote(robustPca(fp)), "its components have no score distances"),
    list(quote(ICS_scatterMcd(x)), "ICS::ICS\\(\\) cannot invert it"))
  for (case in cases) {
    msg <- conditionMessage(catch_error(eval(case[[1]])))
    for (part in c(head, case[[2]], remedy)) expect_match(msg, part, info = deparse(case[[1]]))
  }
  # the remedy holds: the subset of alpha = 0.55 cannot lie on the line
  expect_null(scatterMcd(x, alpha = 0.55)$exactFit)
  # ICS_scatterMcd() stops with the error, not the fit's warning before it
  expect_no_warning(try(ICS_scatterMcd(x), silent = TRUE))
  # rows at one point: no variable to leave out
  set.seed(5)
  xp <- rbind(matrix(rnorm(40), 20, 2), matrix(c(3, -1), 22, 2, byrow = TRUE))
  msg <- conditionMessage(catch_error(predict(suppressWarnings(scatterMcd(xp)), xp)))
  expect_match(msg, "refit with 'alpha' = 0.55 or more, whose subset of h working rows cannot all lie on it \\(a lower breakdown point\\)\\.$")
  expect_null(scatterMcd(xp, alpha = 0.55)$exactFit)
})

test_that("a subset near a hyperplane is reported, as its exact fit is without the noise", {
  # binary data with a little noise: many flagged, off the near hyperplane
  set.seed(3)
  B <- matrix(rbinom(1200, 1, 0.3), 300)
  expect_false(is.null(suppressWarnings(scatterMcd(B))$exactFit))
  cases <- data.frame(prob = c(0.3, 0.3, 0.3, 0.3, 0.5), sd = c(1e-3, 1e-6, 1e-9, 1e-12, 1e-6),
                      scatter = "reweighted")
  for (i in seq_len(nrow(cases))) {
    set.seed(3)
    B <- matrix(rbinom(1200, 1, cases$prob[i]), 300)
    X <- B + matrix(rnorm(1200, sd = cases$sd[i]), 300)
    info <- paste(cases$prob[i], cases$sd[i])
    expect_warning(f <- scatterMcd(X), "^Near a hyperplane: across the hyperplane .* = .* has a standard deviation of .* times the observations' spread .*so that the observations off it are flagged \\([0-9]+ of 300 in all\\)",
                   info = info)
    nh <- f$nearHyperplane
    expect_null(f$exactFit)
    expect_identical(nh$scatter, cases$scatter[i], info = info)
    expect_lt(nh$spread, 2e-3)
    expect_gt(mean(f$flagged), 0.4)
    # the hyperplane a'x = c: the named unit normal, the spread across it
    S <- f[[c(raw = "rawScatter", reweighted = "scatter", distances = "distanceScatter")[[nh$scatter]]]]
    a <- nh$coefficients
    expect_equal(sum(a^2), 1)
    q <- quantile(X %*% a, c(0.05, 0.95), names = FALSE)
    expect_equal(sqrt(drop(a %*% S %*% a)) / (q[2] - q[1]), nh$spread, tolerance = 1e-6, info = info)
    expect_output(print(f), "Near a hyperplane: across the hyperplane", info = info)
  }
  # clean data, heavy tails and a few gross values are far from any
  set.seed(1)
  g <- matrix(rnorm(1200), 300)
  g[1:3, 1] <- 1e10
  for (Y in list(matrix(rnorm(1200), 300), matrix(rcauchy(1200), 300), g)) {
    expect_no_warning(f <- scatterMcd(Y))
    expect_null(f$nearHyperplane)
  }
})

test_that("an exact fit is found whatever the units of the variables", {
  set.seed(14)
  x <- cbind(a = rnorm(30), b = rnorm(30), c = rnorm(30))
  x[1:20, "c"] <- 2 * x[1:20, "a"] - x[1:20, "b"]
  D <- c(a = 1e-6, b = 1, c = 1e5)
  set.seed(15)
  expect_warning(fit <- scatterMcd(sweep(x, 2, D, "*"), method = "MCD0"), "Exact fit")
  expect_setequal(fit$exactFit$observations, 1:20)
  expect_equal(abs(fit$exactFit$coefficients),
               abs(c(2, -1, -1) / D) / sqrt(sum((c(2, -1, -1) / D)^2)), ignore_attr = TRUE)
})

test_that("an exact fit met by the reweighting or by a search of singular starts is reported", {
  # the raw subset is not singular, but the rows that the reweighting keeps
  # are the pairs with equal values of the logical column
  set.seed(2)
  d <- data.frame(a = rnorm(30), b = rnorm(30), l = rep(c(TRUE, FALSE, TRUE), 10))
  set.seed(1002)
  expect_warning(fit <- scatterMcd(d), "Exact fit: 235 of the N = 435 .* hyperplane l = 1")
  expect_identical(unname(fit$exactFit$observations), which(d$l))
  expect_identical(fit$objective, -Inf)
  expect_true(all(is.na(fit$distances)))
  Z <- working_rows(fit)
  expect_identical(weights(fit, "working"), as.integer(Z[, 3] == 0))
  # 594 identical observations of 600: every start of the subsampled search
  # is singular, and the point is an exact fit, as the exact search finds
  set.seed(3)
  x <- rbind(matrix(rep(c(1, 2, 3), each = 594), 594), matrix(rnorm(18), 6))
  for (method in c("MCDsymALL", "MCDsymM", "MCD0")) {
    for (search in c("subsampled", "exact")) {
      set.seed(4)
      expect_warning(fit <- scatterMcd(x, method = method, search = search, starts = "random", nsamp = 100),
                     "594 of the 600 observations lie on the hyperplane", info = paste(method, search))
      expect_identical(unname(fit$exactFit$observations), 1:594)
    }
  }
  # what is left when no start can be inverted and no hyperplane holds h rows
  expect_error(stop(Vendrel:::singularity_message("hyperplane", "starts", nsamp = 500, p = 3)),
               "found no start of p \\+ 1 = 4 rows with an invertible scatter among its 500 starts")
})

test_that("the rank check of large data looks at spread rows first, and at all rows when they decide", {
  set.seed(16)
  n <- 30000
  x <- cbind(a = rnorm(n), b = rnorm(n), c = rnorm(n))
  expect_true(Vendrel:::check_full_rank(x, about_origin = FALSE))
  # a relation in every row is found, by the check of all rows
  y <- x
  y[, "c"] <- y[, "a"] + y[, "b"]
  expect_error(Vendrel:::check_full_rank(y, about_origin = FALSE), "column 'c' = a \\+ b in every row")
  # the relation holds in every spread row but not in the rest: the rows not
  # looked at first make the data of full rank
  spread <- Vendrel:::spread_rows(n, Vendrel:::rank_rows_most)
  expect_lt(length(spread), n)
  z <- y
  z[-spread, "c"] <- rnorm(n - length(spread))
  expect_false(Vendrel:::clearly_full_rank(z[spread, ], about_origin = FALSE))
  expect_true(Vendrel:::check_full_rank(z, about_origin = FALSE))
})

test_that("every use of the singularity verdict gives one answer", {
  # S = [[1, r], [r, 1]] in columns of different units: far from singular,
  # an eigenvalue of the correlation form of 7e-13 (below the threshold
  # 1e-12) and 1 - r below the resolution of doubles (r is 1); with 3e-12
  # and 0.5 on either side
  units <- c(4, 9)
  cases <- data.frame(gap = c(1e-3, 7e-13, 1e-17, 3e-12, 0.5),
                      kind = c("regular", "hyperplane", "hyperplane", "regular", "regular"))
  a <- list(method = "MCD0", redraw = 0L)
  for (i in seq_len(nrow(cases))) {
    r <- 1 - cases$gap[i]
    kind <- cases$kind[i]
    singular <- kind != "regular"
    info <- paste("1 - r =", cases$gap[i])
    S <- matrix(c(1, r, r, 1), 2) * units[col(diag(2))] * units[row(diag(2))]
    # rows whose cross-product is S (from its eigenvectors: chol() fails at
    # r = 1), and the same rows negated, so that their mean is 0: h = 4 rows
    # whose scatter about the origin and about their mean is S / 2
    e <- eigen(matrix(c(1, r, r, 1), 2), symmetric = TRUE)
    Y <- (sqrt(pmax(e$values, 0)) * t(e$vectors)) * rep(units, each = 2)
    Z <- rbind(Y, -Y)
    expect_identical(Vendrel:::scatter_verdict(S)$kind, kind, info = info)
    expect_identical(Vendrel:::scatter_verdict(crossprod(Z) / 4)$kind, kind, info = info)
    expect_identical(Vendrel:::near_singular(S), singular, info = info)
    expect_identical(is.null(Vendrel:::scatter_factor(S)), singular, info = info)
    expect_identical(Vendrel:::log_det(S) == -Inf, singular, info = info)
    expect_identical(Vendrel:::rank_of(Y) < 2L, singular, info = info)
    # the concentration steps under each scatter model: a subset with this
    # scatter is an exact fit
    for (model in list(Vendrel:::steps_model("plain"), Vendrel:::steps_model("centred"),
                       Vendrel:::steps_model("regularised", factor = 1.3, rho = 0))) {
      st <- Vendrel:::concentrate(Z, 1:4, 4L, model, tol = 1e-4, most = 10L)
      expect_identical(st$exact, singular, info = paste(info, model$kind))
      expect_identical(st$objective == -Inf, singular, info = paste(info, model$kind))
    }
    # the observations' reweighted MCD has no distances under such a scatter
    expect_identical(is.null(Vendrel:::reweighted_observations(Z, rep(TRUE, 4), 6)), singular, info = info)
    # the wording of a random start of these rows that the native search
    # could not invert
    msg <- Vendrel:::singularity_message(Vendrel:::scatter_verdict(crossprod(Y))$kind, "start", a = a,
                                         rows = 1:2, rank = Vendrel:::rank_of(Y), p = 2L, drawn = 1, skipped = 1)
    expect_identical(grepl("span only 1 of the 2 dimensions", msg, fixed = TRUE), singular, info = info)
    expect_identical(grepl("numerically almost in a subspace", msg, fixed = TRUE), !singular, info = info)
  }
  # the other kinds: a zero scatter is a point mass, a zero variance or a
  # diagonal a hair below 0 (rounding) a hyperplane
  expect_identical(Vendrel:::scatter_verdict(diag(c(1, 0)))$kind, "hyperplane")
  expect_identical(Vendrel:::scatter_verdict(diag(c(1, -1e-20)))$kind, "hyperplane")
  expect_identical(Vendrel:::scatter_verdict(matrix(0, 2, 2))$kind, "point mass")
  expect_identical(Vendrel:::scatter_verdict(diag(c(1, NaN)))$kind, "not finite")
  expect_true(Vendrel:::near_singular(matrix(0, 2, 2)))
  expect_equal(Vendrel:::log_det(diag(c(2, 3))), log(6))
})

test_that("a regularised fit of weight 0 whose steps meet a hyperplane is an exact fit", {
  # 34 of 40 observations on a plane: with rho = 0 the regularised steps
  # are the ordinary ones, and h working rows on the plane end them
  set.seed(5)
  x <- matrix(rnorm(120), 40, 3)
  x[1:34, 3] <- x[1:34, 1] + 2 * x[1:34, 2]
  for (method in c("auto", "MCDsymM")) {
    expect_warning(fit <- scatterMcd(x, method = method, regularise = TRUE, rho = 0),
                   "34 of the 40 observations lie on the hyperplane", info = method)
    expect_identical(unname(fit$exactFit$observations), 1:34, info = method)
    expect_identical(unname(which(fit$flagged)), 35:40, info = method)
  }
})

test_that("an exact fit met by the default starts is reported as one", {
  # 15 of 20 observations with x1 = 0: h working rows on that hyperplane,
  # which a concentration step with updated cross-products once met as an
  # internal error
  set.seed(2)
  x <- matrix(rnorm(40), 20, 2)
  x[1:15, 1] <- 0
  for (method in c("auto", "MCDsymM", "MCD0")) {
    expect_warning(fit <- scatterMcd(x, method = method), "Exact fit", info = method)
    expect_setequal(fit$exactFit$observations, 1:15)
    expect_identical(unname(which(fit$flagged)), 16:20)
  }
})
