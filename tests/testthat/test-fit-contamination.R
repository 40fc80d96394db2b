# The default fit as one estimate under contamination: its centre, scatter,
# distances and flags agree, and hold where the location-free scatter alone
# broke down, was inflated or was fooled.

# Clean rows N(0, R), R a correlation matrix with eigenvalues spread
# geometrically over a condition number of about 100 (a random rotation);
# a share `eps` of the rows replaced by outliers of `type`: "point" (all at
# k sqrt(p) along the eigenvector of the smallest eigenvalue), "cluster"
# (sd 0.01 about k along it), "shift" (shifted by k in every coordinate) or
# "shift1" (N(0, I) rows, shifted by k in the first coordinate).
contaminated <- function(type, eps, k, n, p, rep) {
  set.seed(1000 * p + rep)
  Q <- qr.Q(qr(matrix(rnorm(p * p), p)))
  S <- Q %*% diag(exp(seq(0, log(100), length.out = p))) %*% t(Q)
  S <- S / sqrt(outer(diag(S), diag(S)))
  if (type == "shift1") S <- diag(p)
  kinds <- c("point", "cluster", "shift", "shift1")
  set.seed(rep * 7919 + n + 13 * p + round(100 * eps) + 1e5 * match(type, kinds) + k * 31)
  x <- matrix(rnorm(n * p), n) %*% chol(S)
  bad <- seq_len(floor(eps * n))
  v <- eigen(S, symmetric = TRUE)$vectors[, p]
  nb <- length(bad)
  x[bad, ] <- switch(type,
    point = matrix(k * sqrt(p) * v, nb, p, byrow = TRUE),
    cluster = matrix(k * v, nb, p, byrow = TRUE) + matrix(rnorm(nb * p, sd = 0.01), nb),
    shift = x[bad, ] + k,
    shift1 = x[bad, ] + rep(c(k, numeric(p - 1)), each = nb))
  list(x = x, bad = bad, S = S)
}

# The shape error: KL divergence of the shape of S from that of Sigma.
shape_error <- function(S, Sigma) {
  p <- ncol(S)
  A <- solve(Sigma, S * (det(Sigma) / det(S))^(1 / p))
  sum(diag(A)) - as.numeric(determinant(A)$modulus) - p
}

test_that("the centre, scatter and distances of a default fit are one estimate", {
  set.seed(1)
  shifted <- matrix(rnorm(300 * 4), 300)
  shifted[1:60, ] <- shifted[1:60, ] + 3
  set.seed(2)
  partial <- matrix(rnorm(100 * 4), 100)
  partial[1:10, ] <- partial[1:10, ] + 5
  partial[11:15, 2] <- NA
  cases <- list(
    clean = list(x = matrix(rnorm(200 * 3), 200)),
    # the observation stage decided its distances under a covariance of its
    # own, 0.74 off mahalanobis() under fit$cov at the farthest row
    airquality = list(x = as.matrix(stats::na.omit(datasets::airquality))),
    shifted = list(x = shifted),
    successors = list(x = rbind(shifted, matrix(rnorm(400 * 4), 400))),
    wide = list(x = matrix(rnorm(30 * 40), 30)),
    partial = list(x = partial, na.rm = "partial"))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- suppressWarnings(scatterMcd(cs$x, na.rm = if (is.null(cs$na.rm)) FALSE else cs$na.rm))
    full <- stats::complete.cases(cs$x)
    d <- mahalanobis(cs$x[full, , drop = FALSE], fit$center, fit$cov)
    expect_lt(max(abs(d / fit$distances[full] - 1)), 1e-8, label = nm)
    expect_identical(fit$scatter, fit$cov, label = nm)
    expect_identical(fit$distanceScatter, fit$cov, label = nm)
    expect_identical(unname(fit$flagged[full]), unname(fit$distances[full] > fit$distanceCutoff), label = nm)
  }
})

test_that("the default fit holds where the location-free scatter alone failed", {
  skip_on_cran()
  # each case failed on the location-free scatter with its observation
  # stage: the shape error, the share of outliers found and of clean rows
  # flagged, as measured there in a comment
  cases <- list(
    # a tight cluster of 20%: the stage took over onto the cluster (no
    # outlier found, every clean row flagged)
    list("cluster", 0.2, 10, 400, 20, 1, shape = 1, found = 1, clean = 0.03),
    # a point mass of 20% near the data that the deterministic starts of the
    # differences missed (shape error 46.3)
    list("point", 0.2, 2, 400, 5, 2, shape = 0.2, found = 1, clean = 0.04),
    # a far point mass of 30%: the near-zero differences within it shrank
    # the scale (5.4% of the clean rows flagged)
    list("point", 0.3, 10, 400, 10, 4, shape = 0.5, found = 1, clean = 0.035),
    # 20% shifted by 1 in every coordinate inflated the scatter (shape
    # error 5.6)
    list("shift", 0.2, 1, 2000, 20, 1, shape = 0.3, found = 0.95, clean = 0.03),
    # 10% shifted by 4 in one coordinate: half of them found (0.53)
    list("shift1", 0.1, 4, 300, 5, 6, shape = 0.2, found = 0.7, clean = 0.03),
    # 40% shifted by 2, which every deterministic start missed (shape error
    # 7.3, 2% of them found): the random starts of the observations find it
    list("shift", 0.4, 2, 400, 5, 1, shape = 0.2, found = 0.95, clean = 0.03))
  for (cs in cases) {
    d <- do.call(contaminated, unname(cs[1:6]))
    fit <- scatterMcd(d$x)
    info <- paste(unlist(cs[1:6]), collapse = " ")
    expect_lt(shape_error(fit$cov, d$S), cs$shape, label = info)
    expect_gte(mean(fit$flagged[d$bad]), cs$found, label = info)
    expect_lte(mean(fit$flagged[-d$bad]), cs$clean, label = info)
  }
})

test_that("heavy tails do not shrink the scale of the default fit", {
  skip_on_cran()
  # clean multivariate t3 rows: 47.8% flagged before, covMcd's deterministic
  # starts 36.3%; the finish left out a quarter of the rows, whose tails the
  # normal cutoff calls far out
  d <- contaminated("shift", 0, 0, 2000, 20, 1)
  set.seed(1)
  x <- d$x / sqrt(rchisq(2000, 3) / 3)
  expect_lt(mean(scatterMcd(x)$flagged), 0.36)
})

test_that("the working rows that touch given observations, for both difference methods", {
  V <- asNamespace("Vendrel")
  set.seed(4)
  cases <- list(list("MCDsymALL", 30, NULL, NULL), list("MCDsymM", 50, 10, NULL),
                list("MCDsymM", 53, 4, sample.int(53)), list("MCDsymM", 5, 4, c(3L, 1L, 5L, 2L, 4L)))
  for (cs in cases) {
    n <- cs[[2]]
    m <- cs[[3]]
    N <- if (cs[[1]] == "MCDsymALL") n * (n - 1) / 2 else n * m
    touches <- V$working_rows_touching(cs[[1]], n, m, N, cs[[4]])
    pairs <- V$working_pairs(cs[[1]], n, m, seq_len(N), cs[[4]])
    for (r in 1:3) {
      out <- runif(n) < 0.2
      expect_identical(touches(out), out[pairs[, 1]] | out[pairs[, 2]], label = paste(cs[[1]], n, r))
    }
  }
})

test_that("the random starts of the default fit leave the user's random state and generator alone", {
  x <- contaminated("shift", 0.4, 2, 400, 5, 1)$x
  kinds <- RNGkind()
  on.exit(do.call(RNGkind, as.list(kinds)), add = TRUE)
  RNGkind("L'Ecuyer-CMRG")
  set.seed(9)
  before <- .Random.seed
  a <- scatterMcd(x)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind()[1], "L'Ecuyer-CMRG")
  # no random state at all: none is left behind
  rm(".Random.seed", envir = globalenv())
  b <- scatterMcd(x)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  expect_identical(a$scatter, b$scatter)
  # the same fit after rescaling and shifting the variables
  c <- scatterMcd(sweep(x * 8, 2, 1:5, "+"))
  expect_equal(c$scatter, a$scatter * 64, tolerance = 1e-10)
})

test_that("an explicit MCDsymM warns where the order of the rows carries structure", {
  set.seed(21)
  n <- 600
  x <- matrix(rnorm(n * 3), n)
  ar <- x
  for (i in 2:n) ar[i, ] <- 0.9 * ar[i - 1, ] + sqrt(1 - 0.81) * x[i, ]
  cases <- list(sorted = x[order(x[, 1]), ], ar = ar, drift = x + seq(0, 10, length.out = n))
  for (nm in names(cases)) {
    expect_warning(scatterMcd(cases[[nm]], method = "MCDsymM"), "the order of the rows carries structure",
                   label = nm)
    # "auto" pairs the rows in an order of its own
    expect_no_warning(scatterMcd(cases[[nm]]))
  }
  expect_no_warning(scatterMcd(x, method = "MCDsymM"))
})
