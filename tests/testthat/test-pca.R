# Robust principal components of a fit: the outlier map's distances and
# cutoffs, the choice of k, new rows, regularised fits.

# The outlier map computed from the fit's centre and the eigen decomposition
# of its scatter, written out from the formulas.
# For a regularised fit (`regularised = TRUE`) the components are those of
# the data part of its scatter (less the target, w times the squared scales
# of the variables), and their variances the squared MADs about 0 of the
# fitted rows' scores.
outlier_map <- function(fit, k, X = fit$x, regularised = FALSE) {
  S <- if (regularised) fit$scatter - diag(fit$newRows$weight * fit$newRows$scales^2) else fit$scatter
  e <- eigen(S, symmetric = TRUE)
  P <- e$vectors[, 1:k, drop = FALSE]
  Xc <- sweep(X, 2, fit$center)
  Tk <- Xc %*% P
  l <- if (regularised) apply(Tk, 2, function(t) median(abs(t)) * 1.4826)^2 else e$values[1:k]
  sd <- sqrt(rowSums(sweep(Tk^2, 2, l, "/")))
  od <- sqrt(rowSums((Xc - Tk %*% t(P))^2))
  z <- od^(2 / 3)
  list(projection = Tk %*% t(P), sd = sd, od = od, sdCut = sqrt(qchisq(0.975, k)),
       odCut = (median(z) + mad(z) * qnorm(0.975))^(3 / 2))
}

fit <- scatterMcd(stackloss)

test_that("the score and orthogonal distances and their cutoffs are those of the outlier map", {
  skip_if_not_installed("robustbase")
  fits <- list(symALL = fit, MCD0 = scatterMcd(sweep(stackloss, 2, c(60, 21, 86, 17)), method = "MCD0"),
               hbk = scatterMcd(robustbase::hbk[, 1:3]))
  for (nm in names(fits)) {
    f <- fits[[nm]]
    for (k in seq_len(f$p - 1L)) {
      pca <- robustPca(f, k = k)
      ref <- outlier_map(f, k)
      expect_equal(unname(pca$scoreDistance), unname(ref$sd), tolerance = 1e-8, label = paste(nm, k))
      expect_equal(unname(pca$orthogonalDistance), unname(ref$od), tolerance = 1e-8, label = paste(nm, k))
      expect_equal(pca$scoreCutoff, ref$sdCut, tolerance = 1e-8)
      expect_equal(pca$orthogonalCutoff, ref$odCut, tolerance = 1e-8, label = paste(nm, k))
      expect_equal(unname(pca$scores %*% t(pca$loadings)), unname(ref$projection), tolerance = 1e-8)
      expect_identical(unname(pca$flagged), unname(ref$sd > ref$sdCut | ref$od > ref$odCut))
      expect_identical(names(pca$flagged), rownames(f$x))
    }
  }
  # all p components: nothing lies off their space
  full <- robustPca(fit, k = 4)
  expect_equal(unname(full$orthogonalDistance), numeric(21), tolerance = 1e-10)
  expect_identical(full$orthogonalCutoff, 0)
  expect_identical(unname(full$flagged), unname(full$scoreDistance > full$scoreCutoff))
  # with all components the score distance is the fit's robust distance
  expect_equal(unname(full$scoreDistance^2), unname(mahalanobis(stackloss, fit$center, fit$scatter)))
})

test_that("k is chosen by the explained share of the trace, within kmax and the rank", {
  ev <- eigen(fit$scatter, symmetric = TRUE)$values
  share <- cumsum(ev) / sum(ev)
  cases <- data.frame(explained = c(0.8, 0.5, 0.96, 1, 1), kmax = c(10, 10, 10, 10, 2))
  for (i in seq_len(nrow(cases))) {
    want <- min(which(share >= cases$explained[i] - 1e-12)[1], cases$kmax[i])
    pca <- robustPca(fit, explained = cases$explained[i], kmax = cases$kmax[i])
    expect_identical(pca$k, as.integer(want))
    expect_equal(pca$explained, share[want])
  }
  expect_identical(robustPca(fit)$k, 2L)
  expect_error(robustPca(fit, k = 5), "'k' must be a whole number between 1 and the number of variables p = 4, not 5")
  expect_error(robustPca(fit, explained = 0), "'explained' must be a number in \\(0, 1\\], not 0")
  # the value given, with the digits that tell it from the bound
  expect_error(robustPca(fit, explained = 1.0000001), "'explained' must be a number in \\(0, 1\\], not 1.0000001$")
  expect_error(robustPca(fit, explained = 1 + 1e-15), "not 1.0000000000000011$")
  expect_error(robustPca(fit, kmax = 0), "'kmax' must be a whole number of at least 1, not 0")
  expect_error(robustPca(stackloss), "'fit' must be a fit from scatterMcd\\(\\)")
})

test_that("predict() places new rows on the same map", {
  pca <- robustPca(fit)
  own <- predict(pca, stackloss, type = "distances")
  expect_equal(own$scoreDistance, unname(pca$scoreDistance))
  expect_equal(own$orthogonalDistance, unname(pca$orthogonalDistance))
  expect_identical(own$flagged, unname(pca$flagged))
  expect_equal(predict(pca), pca$scores)
  # columns by name, in any order
  new <- data.frame(stack.loss = c(18, 40), Air.Flow = 60, Acid.Conc. = 86, Water.Temp = 20)
  ref <- outlier_map(fit, pca$k, as.matrix(new[, colnames(stackloss)]))
  got <- predict(pca, new, type = "distances")
  expect_equal(got$scoreDistance, unname(ref$sd))
  expect_equal(got$orthogonalDistance, unname(ref$od))
  expect_identical(dim(predict(pca, new)), c(2L, pca$k))
  expect_error(predict(pca, new[, 1:2]), "'newdata' must have the 4 variables of the fit")
})

test_that("predict() reads the columns and rows of new data as the fit reads them", {
  set.seed(9)
  m <- matrix(rnorm(60), 30, dimnames = list(rep(c("r", "s"), 15), NULL))
  m[1:3, 2] <- m[1:3, 2] + 5
  # names as the fit keeps them: repeated ones made unique, empty ones V1, V2
  for (names in list(c("a", "a"), c("", ""), c("b", NA))) {
    colnames(m) <- names
    pm <- robustPca(scatterMcd(m), k = 1)
    expect_equal(predict(pm, m), pm$scores, info = paste(names, collapse = ","))
    d <- predict(pm, m, type = "distances")
    expect_equal(d$scoreDistance, unname(pm$scoreDistance))
    # repeated row names made unique, as a data frame needs them
    expect_identical(rownames(d)[1:4], c("r", "s", "r.1", "s.1"))
  }
})

test_that("a row with an infinite value gets NA, as predict() of the fit gives it", {
  pca <- robustPca(fit, k = 2)
  new <- rbind(stackloss[1, ], c(Inf, 27, 89, 42), c(80, -Inf, Inf, 37), c(NA, 27, 89, 42))
  d <- predict(pca, new, type = "distances")
  expect_true(is.na(predict(fit, new)[2]))
  # a row with a value missing is measured on its observed values
  expect_identical(is.na(predict(fit, new)), c(`1` = FALSE, `2` = TRUE, `3` = TRUE, `4` = FALSE))
  expect_identical(is.na(d$flagged), c(FALSE, TRUE, TRUE, FALSE))
  expect_true(all(is.na(d[2:3, c("scoreDistance", "orthogonalDistance")])))
  expect_true(all(is.na(predict(pca, new)[2:3, ])))
  expect_equal(predict(pca, new)[1, ], pca$scores[1, ])
})

test_that("a regularised fit with more variables than observations has robust components", {
  set.seed(5)
  n <- 20
  p <- 40
  X <- matrix(rnorm(n * 3), n, 3) %*% matrix(rnorm(3 * p), 3, p) + matrix(rnorm(n * p, sd = 0.3), n, p)
  X[1:2, ] <- X[1:2, ] + 6
  reg <- scatterMcd(X)
  expect_false(is.null(reg$rho))
  pca <- robustPca(reg)
  expect_lte(pca$k, 10L)
  ref <- outlier_map(reg, pca$k, regularised = TRUE)
  expect_equal(unname(pca$scoreDistance), unname(ref$sd), tolerance = 1e-8)
  expect_equal(unname(pca$orthogonalDistance), unname(ref$od), tolerance = 1e-8)
  expect_equal(pca$orthogonalCutoff, ref$odCut, tolerance = 1e-8)
  expect_true(all(pca$flagged[1:2]))
})

test_that("print() and the outlier map show the components and the flagged rows", {
  pca <- robustPca(fit)
  expect_output(print(pca), "k = 2 of p = 4 components")
  expect_output(print(pca), "Flagged 5 of 21 observations: 1, 2, 3, 4, 21")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_identical(plot(pca), pca)
  expect_identical(plot(pca, id.n = 0), pca)
  expect_error(plot(pca, id.n = 30), "'id.n' must be a whole number between 0 and 21")
})

test_that("on octane the map of one component flags the six spectra with alcohol and no other", {
  # the regularised scatter's eigenvalue, shrunk against the scores' spread,
  # flagged 11 rows
  skip_if_not_installed("rrcov")
  data("octane", package = "rrcov", envir = environment())
  pca <- robustPca(scatterMcd(as.matrix(octane[, -1])), k = 1)
  expect_identical(unname(which(pca$flagged)), c(25L, 26L, 36:39))
})

test_that("new rows are placed on the map with cutoffs calibrated for rows not in the fit", {
  # the fitted rows' cutoffs flagged 94-100% of new clean rows on
  # regularised fits; shifted new rows are found
  cases <- list(c(n = 50, p = 30), c(n = 30, p = 60), c(n = 100, p = 10))
  for (cs in cases) {
    set.seed(11)
    f <- scatterMcd(matrix(rnorm(cs[["n"]] * cs[["p"]]), cs[["n"]]))
    pca <- robustPca(f)
    new <- matrix(rnorm(400 * cs[["p"]]), 400)
    d <- predict(pca, new, type = "distances")
    label <- paste(cs, collapse = " x ")
    expect_lte(mean(d$flagged), 0.15, label = label)
    expect_identical(d$flagged, d$scoreDistance > pca$newScoreCutoff | d$orthogonalDistance > pca$newOrthogonalCutoff,
                     label = label)
    expect_true(all(predict(pca, new[1:20, ] + 4, type = "distances")$flagged), label = label)
  }
})
