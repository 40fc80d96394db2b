# Deterministic starts, the regularised scatter for many variables and the
# observations' own concentration steps, against the contracts they promise.

set.seed(18)

# n normal rows with correlation 0.5^|i - j|; the first k shifted by `shift`
# in every coordinate.
shifted_data <- function(n, p, k, shift = 4) {
  R <- 0.5^abs(outer(seq_len(p), seq_len(p), "-"))
  x <- matrix(rnorm(n * p), n) %*% chol(R)
  x[seq_len(k), ] <- x[seq_len(k), ] + shift
  x
}

test_that("deterministic starts draw no random number and give the same fit under any seed", {
  for (case in list(list(n = 60, p = 3, method = "MCDsymALL"), list(n = 620, p = 4, method = "auto"),
                    list(n = 80, p = 3, method = "MCD0"))) {
    x <- shifted_data(case$n, case$p, 6)
    if (case$method == "MCD0") x <- scale(x, scale = FALSE)
    set.seed(1)
    before <- .Random.seed
    a <- suppressWarnings(scatterMcd(x, method = case$method))
    expect_identical(.Random.seed, before)
    set.seed(2)
    b <- suppressWarnings(scatterMcd(x, method = case$method))
    expect_identical(a$scatter, b$scatter)
    expect_identical(a$flagged, b$flagged)
    expect_identical(a$starts, 0L)
    expect_identical(a$search, "none")
  }
  # above 500 observations "auto" searches successor differences in a fixed
  # order that pairs rows far apart in the order given
  fit <- scatterMcd(shifted_data(620, 2, 0))
  expect_identical(sort(fit$order), seq_len(620))
  expect_false(any(abs(diff(fit$order)) == 1L))
})

test_that("the normal scores rank each column as rank() does, ties at their mean place", {
  # continuous values, ties of a few values, a column of one value, zeros of
  # both signs, one row, columns with names
  set.seed(4)
  cases <- list(matrix(rnorm(600), 200, 3), matrix(round(rnorm(400)), 100, 4),
                cbind(rnorm(50), 7, round(rnorm(50), 1)), matrix(c(0, -0, 0, 1, -0, 2), 3, 2),
                matrix(rnorm(5), 1, 5), matrix(rnorm(40), 20, 2, dimnames = list(NULL, c("a", "b"))))
  for (k in seq_along(cases)) {
    A <- abs(cases[[k]])
    expected <- matrix(apply(A, 2L, rank, ties.method = "average"), nrow(A))
    expect_identical(Vendrel:::column_ranks(A), expected, info = k)
  }
  expect_identical(Vendrel:::column_ranks(matrix(numeric(0), 0, 3)), matrix(numeric(0), 0, 3))
})

test_that("the winning subset is a fixed point of the concentration steps and no worse than the random search", {
  x <- shifted_data(150, 4, 30)
  fit <- scatterMcd(x, method = "MCDsymALL", starts = "both", nsamp = 50)
  Z <- pairdiff(x)
  S <- crossprod(Z[fit$best, ]) / fit$h
  expect_equal(fit$objective, as.numeric(determinant(S)$modulus))
  # converged: one more step (the h rows closest under the subset's own
  # scatter) lowers the log-determinant by less than the tolerance, 1e-4
  step <- order(mahalanobis(Z, numeric(4), S))[seq_len(fit$h)]
  gain <- fit$objective - as.numeric(determinant(crossprod(Z[step, ]) / fit$h)$modulus)
  expect_lt(gain, 1e-4)
  expect_true(fit$startWon %in% names(fit$startObjectives))
  expect_identical(min(fit$startObjectives), fit$startObjectives[[fit$startWon]])
  expect_output(print(fit), "Start: .* won")
  set.seed(3)
  rnd <- scatterMcd(x, method = "MCDsymALL", starts = "random", nsamp = 50)
  expect_lte(fit$objective, rnd$objective + 1e-12)
})

test_that("the default fit flags a shifted group of 30% that the location-free scatter hides, as one estimate", {
  x <- shifted_data(500, 3, 150)
  fit <- scatterMcd(x)
  expect_gte(mean(fit$flagged[1:150]), 0.9)
  expect_lte(mean(fit$flagged[-(1:150)]), 0.04)
  # the scatter answers the distances, and predict() agrees with them; the
  # location-free scatter that the finish started from is kept apart
  expect_identical(fit$distanceScatter, fit$scatter)
  expect_identical(fit$cov, fit$scatter)
  expect_equal(unname(fit$distances), unname(mahalanobis(x, fit$center, fit$cov)))
  expect_equal(predict(fit, x[1:5, ]), fit$distances[1:5], ignore_attr = TRUE)
  expect_false(isTRUE(all.equal(fit$scatter, fit$locationFreeScatter)))
  expect_gt(fit$missedByScatter, 50)
  # the observations' candidate found the group, and the finish started from it
  expect_identical(fit$finalStage, "observations")
  expect_output(print(fit), "Answer: the MCD of the observations")
  # a method named explicitly is that estimator alone
  free <- scatterMcd(x, method = "MCDsymALL")
  expect_null(free$locationFreeScatter)
  expect_identical(free$scatter, fit$locationFreeScatter)
  expect_equal(unname(free$distances), unname(mahalanobis(x, free$center, free$cov)))
})

test_that("the observations' candidates are weighed only where the plan allows them", {
  ran <- new.env()
  ran$n <- 0L
  ns <- asNamespace("Vendrel")
  suppressMessages(trace("observation_candidate", where = ns, print = FALSE,
                         tracer = bquote(assign("n", get("n", envir = .(ran)) + 1L, envir = .(ran)))))
  on.exit(suppressMessages(untrace("observation_candidate", where = ns)), add = TRUE)
  x <- shifted_data(200, 3, 20)
  scatterMcd(x)
  expect_identical(ran$n, 1L)
  # a method named explicitly, fewer than 10 observations per variable, MCD0
  scatterMcd(x, method = "MCDsymALL")
  scatterMcd(x[1:25, ])
  scatterMcd(x, method = "MCD0")
  expect_identical(ran$n, 1L)
})

test_that("more variables than observations: a regularised fit with its weight, calibrated flags", {
  x <- shifted_data(40, 60, 4, shift = 2)
  fit <- scatterMcd(x)
  expect_identical(fit$search, "regularised")
  expect_true(fit$rho > 0 && fit$rho < 1)
  expect_gte(fit$rhoFlags, fit$rho)
  ev <- eigen(fit$rawScatter / tcrossprod(sqrt(diag(fit$rawScatter))), only.values = TRUE)$values
  expect_true(all(ev > 0))
  expect_true(all(fit$flagged[1:4]))
  expect_lte(mean(fit$flagged[-(1:4)]), 0.1)
  expect_output(print(fit), "Regularised: .*rho = ")
  # a weight given is used
  expect_identical(scatterMcd(x, rho = 0.3)$rho, 0.3)
  # the plain estimators keep their rule
  expect_error(MCDsymALL(x, nsamp = 5), "more rows \\(observations\\) than columns")
})

test_that("regularisation inputs: each rule names its argument", {
  x <- shifted_data(30, 40, 0)
  cases <- list(
    list(quote(scatterMcd(x, regularise = FALSE)), "'x' must have more rows .*regularise = \"auto\" or TRUE"),
    list(quote(scatterMcd(x, rho = 1)), "'rho' must be NULL .* in \\[0, 1\\), not 1"),
    list(quote(scatterMcd(x, rho = -0.5)), "'rho' must be NULL"),
    list(quote(scatterMcd(x, rho = 0.2, regularise = FALSE)), "'rho' .*not FALSE"),
    list(quote(scatterMcd(x, regularise = "yes")), "'regularise' must be \"auto\", TRUE or FALSE"),
    list(quote(scatterMcd(x, starts = "fixed")), "'starts' must be one of"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]])
  xc <- x
  xc[, 5] <- 2
  expect_error(scatterMcd(xc), "column 'V5' is constant")
  # a point that holds the subset's share of observations is an exact fit
  xi <- rbind(matrix(1, 15, 3), matrix(rnorm(30), 10, 3))
  expect_warning(fit <- scatterMcd(xi, regularise = TRUE), "Exact fit")
  expect_identical(unname(fit$exactFit$observations), 1:15)
})

test_that("the point-mass check finds the largest group of equal rows at the edge of the subset's size", {
  # the reference: the most frequent row, by its text; a point mass when it
  # holds at least h_alpha(alpha, n, p) observations
  reference <- function(x, need, h) {
    key <- apply(x, 1L, paste, collapse = " ")
    top <- names(which.max(table(key)))
    rows <- which(key == top)
    if (length(rows) < need) NULL else rows[seq_len(min(length(rows), h))]
  }
  set.seed(14)
  n <- 40L
  p <- 2L
  need <- Vendrel:::h_alpha(0.5, n, p)
  # (rows on the point, where the point's first value lies among the others,
  # a share of other rows that share the point's first value only)
  cases <- expand.grid(on = c(need - 1L, need, need + 3L), where = c("lowest", "middle", "highest"),
                       decoys = c(0L, 5L), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    v <- switch(cs$where, lowest = -10, middle = 0, highest = 10)
    x <- matrix(rnorm(n * p), n, p)
    x[seq_len(cs$on), ] <- rep(c(v, 1), each = cs$on)
    if (cs$decoys) x[cs$on + seq_len(cs$decoys), 1] <- v   # same first value, another second
    x <- x[sample(n), ]
    a <- list(Xu = x, alpha = 0.5, method = "MCD0", m = NULL, sizes = list(h = need))
    expect_identical(Vendrel:::point_mass_rows(a, n), reference(x, need, need), info = paste(cs, collapse = " "))
  }
})

test_that("a point mass is found whatever its rows' position, and equal first values alone are none", {
  set.seed(5)
  xp <- rbind(matrix(rnorm(40), 20, 2), matrix(c(3, -1), 22, 2, byrow = TRUE))[sample(42), ]
  on_point <- which(xp[, 1] == 3 & xp[, 2] == -1)
  expect_warning(fit <- scatterMcd(xp), "Exact fit")
  expect_identical(fit$startWon, "pointMass")
  expect_identical(sort(unname(fit$exactFit$observations)), on_point)
  # the same first value in most rows, different second values: a line, no point
  xs <- cbind(c(rep(3, 30), rnorm(12)), rnorm(42))
  # ... reported by its one warning (no square root of a rounding below 0)
  w <- capture_warnings(fit <- scatterMcd(xs))
  expect_length(w, 1L)
  expect_match(w, "hyperplane V1 = 3")
  expect_false(identical(fit$startWon, "pointMass"))
})
