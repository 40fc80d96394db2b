# explain(): each variable's contribution to a row's squared distance, the
# Shapley decomposition of the squared Mahalanobis distance.

# The Shapley value of every variable in the game `v` of p players, by
# brute force over all coalitions.
shapley_brute <- function(v, p) {
  vapply(seq_len(p), function(j) {
    others <- setdiff(seq_len(p), j)
    total <- 0
    for (k in 0:(p - 1)) {
      sets <- if (k == 0) list(integer(0)) else utils::combn(others, k, simplify = FALSE)
      if (k == 1 && length(others) == 1) sets <- list(others)
      w <- factorial(k) * factorial(p - k - 1) / factorial(p)
      for (T in sets) total <- total + w * (v(c(T, j)) - v(T))
    }
    total
  }, 0)
}

# The game of a row z (deviation from the centre) under S: a coalition's
# value is the squared distance with the other variables at the centre.
centre_game <- function(z, S) {
  P <- solve(S)
  function(T) if (!length(T)) 0 else drop(z[T] %*% P[T, T, drop = FALSE] %*% z[T])
}

# The marginal distance of the coalition's variables alone.
marginal_game <- function(z, S) {
  function(T) if (!length(T)) 0 else drop(z[T] %*% solve(S[T, T, drop = FALSE], z[T]))
}

explain_fits <- function() {
  set.seed(31)
  shifted <- matrix(rnorm(100 * 3), 100) %*% chol(0.5^abs(outer(1:3, 1:3, "-")))
  shifted[1:30, ] <- shifted[1:30, ] + 4
  colnames(shifted) <- c("u", "v", "w")
  wide <- matrix(rnorm(12 * 5), 12, dimnames = list(NULL, paste0("x", 1:5)))
  wide[1, ] <- wide[1, ] + 5
  centred <- sweep(as.matrix(stackloss), 2, apply(stackloss, 2, median))
  set.seed(1)
  list(
    default = list(fit = scatterMcd(stackloss), x = as.matrix(stackloss)),
    symM = list(fit = scatterMcd(fit_data(), method = "MCDsymM"), x = fit_data()),
    MCD0 = list(fit = scatterMcd(centred, method = "MCD0"), x = centred),
    stage = list(fit = scatterMcd(shifted), x = shifted),
    regularised = list(fit = scatterMcd(wide, regularise = TRUE), x = wide)
  )
}
fits <- explain_fits()

test_that("the fits of the table cover the kinds of distances explained", {
  expect_identical(fits$stage$fit$finalStage, "observations")
  expect_false(is.null(fits$regularised$fit$rho))
  expect_identical(fits$MCD0$fit$method, "MCD0")
})

test_that("the contributions are the Shapley values of the squared distance, by brute force", {
  for (case in names(fits)) {
    fit <- fits[[case]]$fit
    X <- fits[[case]]$x
    S <- fit$distanceScatter
    rows <- unique(c(which(fit$flagged)[1:2], 5L))
    rows <- rows[!is.na(rows)]
    e <- explain(fit, rows = rows)
    for (k in seq_along(rows)) {
      z <- X[rows[k], ] - fit$center
      expect_equal(unname(e[k, ]), shapley_brute(centre_game(z, S), fit$p), tolerance = 1e-10,
                   info = paste(case, rows[k]))
    }
  }
})

test_that("the marginal distances' Shapley values agree only for uncorrelated variables", {
  set.seed(4)
  z <- rnorm(4)
  A <- matrix(rnorm(16), 4)
  S <- crossprod(A) + diag(4)
  closed <- Vendrel:::distance_contributions(rbind(z), S)[1, ]
  expect_false(isTRUE(all.equal(closed, shapley_brute(marginal_game(z, S), 4), tolerance = 1e-6)))
  D <- diag(c(1, 2, 0.5, 3))
  expect_equal(Vendrel:::distance_contributions(rbind(z), D)[1, ], shapley_brute(marginal_game(z, D), 4),
               tolerance = 1e-12)
})

test_that("the contributions add up to the fit's distances, for every row", {
  for (case in names(fits)) {
    fit <- fits[[case]]$fit
    e <- explain(fit, rows = seq_along(fit$distances))
    expect_equal(unname(rowSums(e)), unname(fit$distances), tolerance = 1e-10, info = case)
    expect_identical(dimnames(e), list(names(fit$distances), colnames(fit$x)), info = case)
    expect_identical(attr(e, "distances"), fit$distances, info = case)
    expect_identical(attr(e, "cutoff"), fit$distanceCutoff, info = case)
  }
})

test_that("rows are chosen by number, name or logical, the flagged ones by default", {
  fit <- fits$default$fit
  e <- explain(fit)
  expect_s3_class(e, "scatterMcdContributions")
  expect_identical(rownames(e), names(which(fit$flagged)))
  expect_identical(unclass(explain(fit, rows = c("21", "3"))), unclass(explain(fit, rows = c(21, 3))))
  expect_identical(unclass(explain(fit, rows = fit$flagged)), unclass(e))
  expect_identical(nrow(explain(fit, rows = integer(0))), 0L)
  for (bad in list(0, 22, NA, 1.5, "nope", list(1))) {
    expect_error(explain(fit, rows = bad), "'rows' must", info = deparse(bad))
  }
  expect_error(explain(fit, rows = c("1", "x")), "'rows' must name rows of the data given to scatterMcd\\(\\): 'x' is not")
})

test_that("rows with missing values are explained on their observed variables", {
  y <- fit_data()
  y[2, "b"] <- NA
  y[3, c("a", "c")] <- NA
  y[4, ] <- NA
  fit <- scatterMcd(y, na.rm = "partial")
  expect_error(explain(fit, rows = 2), "row '2' is not kept by the fit .*give the data given to scatterMcd\\(\\) as 'data'")
  e <- explain(fit, rows = 1:5, data = y)
  expect_identical(is.na(unclass(e)[1:4, ]), unname(is.na(y[1:4, ])) | c(FALSE, FALSE, FALSE, TRUE),
                   ignore_attr = TRUE)
  # the rows measured sum to their (carried) distances
  expect_equal(unname(rowSums(e[c(1, 2, 3, 5), ], na.rm = TRUE)), unname(fit$distances[c(1, 2, 3, 5)]),
               tolerance = 1e-10)
  # before the scale of the complete rows: the Shapley values on the observed variables
  o <- c(1, 3)
  z <- y[2, o] - fit$center[o]
  raw <- shapley_brute(centre_game(z, fit$distanceScatter[o, o]), 2)
  expect_equal(sum(raw), unname(fit$partialDistances["2"]), tolerance = 1e-10)
  expect_equal(unname(e[2, o]), raw * unname(fit$distances[2] / fit$partialDistances["2"]), tolerance = 1e-10)
  expect_error(explain(fit, rows = 2, data = y[-1, ]), "'data' must be the data given to scatterMcd\\(\\), with 40 rows")
  # dropped rows (na.rm = TRUE) get NA without data
  dropped <- scatterMcd(y, na.rm = TRUE)
  expect_true(all(is.na(explain(dropped, rows = 2:4))))
})

test_that("a row screened out as a gross outlier is explained from the data", {
  set.seed(8)
  y <- matrix(rnorm(90), 30, 3, dimnames = list(NULL, c("a", "b", "c")))
  y[1, 2] <- 1e200
  fit <- scatterMcd(y)
  expect_identical(fit$screenedRows, 1L)
  expect_error(explain(fit, rows = 1), "not kept by the fit")
  e <- explain(fit, rows = 1:2, data = y)
  expect_identical(names(which.max(e[1, ])), "b")
  # the gross value's square is beyond the doubles, as its distance is
  expect_equal(unname(rowSums(e)), unname(fit$distances[1:2]), tolerance = 1e-10)
  expect_true(all(is.finite(e[, c("a", "c")])))
})

test_that("new rows are explained with their predicted distances", {
  fit <- fits$default$fit
  new <- data.frame(stack.loss = c(15, 40, 10), Air.Flow = 60, Water.Temp = c(20, 20, NA), Acid.Conc. = 86)
  e <- explain(fit, newdata = new)
  expect_identical(colnames(e), colnames(fit$x))
  expect_equal(unname(rowSums(e))[1:2], unname(predict(fit, new))[1:2], tolerance = 1e-10)
  # a new row with a value missing has a distance from its observed values,
  # which is not decomposed
  expect_true(is.finite(predict(fit, new)[3]))
  expect_true(all(is.na(e[3, ])))
  expect_identical(unclass(explain(fit, newdata = new, rows = 2))[1, ], unclass(e)[2, ])
})

test_that("an exact fit has nothing to explain", {
  set.seed(1)
  xi <- rbind(matrix(1, 15, 3), matrix(rnorm(30), 10, 3))
  fit <- suppressWarnings(scatterMcd(xi))
  expect_error(explain(fit), "exact fit")
})

test_that("augment() adds the contributions as columns that sum to .distance", {
  fit <- fits$default$fit
  a <- augment(fit, explain = TRUE)
  cols <- paste0(".contribution_", colnames(fit$x))
  expect_identical(names(a)[-(1:8)], cols)
  expect_equal(rowSums(as.matrix(a[, cols])), a$.distance, tolerance = 1e-10)
  expect_identical(names(augment(fit)), names(a)[1:8])
  y <- as.data.frame(fit_data())
  y[2, "b"] <- NA
  g <- scatterMcd(y, na.rm = "partial")
  ag <- augment(g, data = y, explain = TRUE)
  m <- as.matrix(ag[, paste0(".contribution_", c("a", "b", "c"))])
  expect_true(is.na(m[2, 2]))
  expect_equal(rowSums(m, na.rm = TRUE), ag$.distance, tolerance = 1e-10)
  an <- augment(fit, newdata = stackloss[1:3, ], explain = TRUE)
  expect_equal(rowSums(as.matrix(an[, cols])), an$.distance, tolerance = 1e-10)
  expect_error(augment(fit, explain = NA), "'explain' must be TRUE or FALSE")
})

test_that("the bar charts show the largest contributions and sum the rest", {
  v <- c(a = 1, b = -5, c = 3, d = 0.5, e = -0.2)
  expect_identical(Vendrel:::contribution_bars(v, 10), v[c("b", "c", "a", "d", "e")])
  b <- Vendrel:::contribution_bars(v, 2)
  expect_identical(names(b), c("b", "c", "(3 others)"))
  expect_equal(sum(b), sum(v))
  expect_identical(names(Vendrel:::contribution_bars(c(v, f = NA), 5)), c("b", "c", "a", "d", "e"))
  fit <- fits$regularised$fit
  e <- explain(fit, rows = 1:3)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(e, top = 3), e)
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  expect_error(plot(e, rows = 4), "'rows' must")
  expect_error(plot(explain(fit, rows = integer(0))), "no rows")
  expect_output(print(e), "Contributions of 5 variables to the squared distances of 3 rows \\(cutoff .*\\)\n.*distance")
})
