# The row kernels' three builds (baseline, AVX2, AVX-512), compared bit for
# bit through the test harness (helper-harness.R), and the distance routines
# against the row-by-row form they replaced, within the rounding bound stated
# in src/distances.cpp.

# Packed upper triangle of the symmetric part of A, as the package forms it.
packed <- function(A) {
  p <- ncol(A)
  unlist(lapply(seq_len(p), function(j) c(A[j, j], if (j < p) A[j, (j + 1):p] + A[(j + 1):p, j])))
}

test_that("the three builds of the row kernels give the same results bit for bit", {
  h <- harness()
  builds <- seq_len(h("h_level") + 1) - 1L
  set.seed(19)
  for (p in c(1:16, 17, 23, 40)) {
    for (n in c(1, 3, 7, 13, 37, 261, 517)) {
      X <- matrix(stats::rnorm(n * p), n, p)
      X[sample(length(X), max(1, length(X) %/% 10))] <- 0
      if (n > 20) X[5, p] <- NaN
      G <- packed(crossprod(matrix(stats::rnorm(p * p), p)) / p + diag(p) * (p == 3) * -2)
      mu <- stats::rnorm(p)
      m <- 4 * ((n %/% 4) %/% 2 * 2 + 1)          # a multiple of 4, not of 8
      Xc <- rbind(X, matrix(stats::rnorm((m + 2) * p), m + 2, p))  # rows 2 .. m + 1 exist
      Xc[!is.finite(Xc)] <- 1
      sel <- stats::runif(m) < 0.6
      acc0 <- stats::rnorm(p * p * 4)
      d <- round(stats::rnorm(m), 1)              # ties
      run <- function(b) {
        list(
          quad = h("h_quadforms", X, G, b),
          origin = h("h_distances", X, 0L, as.integer(n), NULL, G, b),
          centred = h("h_distances", X, 1L, as.integer(n - 1), mu, G, b),
          cross = h("h_cross", Xc, 2L, sel, acc0, b),
          select = h("h_select", d, 5L, d[m %/% 2], 5 + m %/% 3, b),
          range = h("h_range", c(d, -0, 0), b))
      }
      ref <- run(0L)
      label <- sprintf("p %d, n %d", p, n)
      expect_identical(ref$origin, ref$quad$d, label = label)
      expect_equal(ref$select$count, sum(ref$select$sel != 0), label = label)
      for (b in builds[-1]) expect_identical(run(b), ref, label = sprintf("%s, build %d", label, b))
    }
  }
  # The radix selection's buckets and the rows of one bucket.
  d <- c(stats::rexp(1000), 0, -0, rep(0.5, 20))
  for (b in builds[-1]) {
    expect_identical(h("h_buckets", d, 2^63, 52L, 1023L, b), h("h_buckets", d, 2^63, 52L, 1023L, 0L))
  }
})

# Scatters of condition number kappa: symmetric positive definite,
# non-symmetric, and symmetric indefinite.
scatter_of <- function(p, kappa, kind) {
  Q <- qr.Q(qr(matrix(stats::rnorm(p * p), p)))
  ev <- kappa^(-(seq_len(p) - 1) / max(1, p - 1))
  switch(kind,
    spd = Q %*% (ev * t(Q)),
    nonsym = Q %*% (ev * t(qr.Q(qr(matrix(stats::rnorm(p * p), p))))),
    indefinite = Q %*% (ev * (-1)^seq_len(p) * t(Q)))
}

# |d - d_ref| <= 3 p eps sum_jk |r_j| |A_jk| |r_k| for each row r.
expect_within_bound <- function(d, ref, R, A, label) {
  d <- as.vector(d)
  p <- ncol(R)
  bound <- 3 * p * .Machine$double.eps * rowSums((abs(R) %*% abs(A)) * abs(R))
  expect_identical(is.na(d), is.na(ref), label = label)
  ok <- !is.na(ref)
  expect_true(all(abs(d[ok] - ref[ok]) <= bound[ok]), label = label)
}

test_that("the distances stay within the stated rounding bound of the row-by-row form", {
  h <- harness()
  set.seed(7)
  for (p in c(1, 2, 3, 5, 8, 13, 16, 17, 24)) {
    n <- if (p == 5) 2051 else 37
    X <- matrix(stats::rnorm(n * p, sd = 3), n, p)
    X[4, 1] <- NA
    mu <- stats::rnorm(p)
    for (kind in c("spd", "nonsym", "indefinite")) {
      for (kappa in 10^c(0, 4, 8, 12)) {
        S <- scatter_of(p, kappa, kind)
        label <- sprintf("p %d, %s, condition 1e%d", p, kind, round(log10(kappa)))
        ref <- h("h_rowwise", X, NULL, S)
        expect_within_bound(vcall("_Vendrel_MahaO2", X, S), ref$d, X, ref$Sinv, paste("MahaO2,", label))
        ref <- h("h_rowwise", X, mu, S)
        expect_within_bound(vcall("_Vendrel_MahaD", X, mu, S), ref$d, sweep(X, 2, mu), ref$Sinv,
                            paste("MahaD,", label))
      }
    }
    # Ill-conditioned data for the routines that form their own scatter.
    Y <- X[-4, , drop = FALSE] %*% diag(10^seq(0, -6, length.out = p), p)
    for (centred in c(FALSE, TRUE)) {
      ref <- h("h_rowwise_own", Y, centred)
      got <- vcall(if (centred) "_Vendrel_MahaC" else "_Vendrel_MahaO", Y)
      expect_within_bound(got, ref$d, sweep(Y, 2, ref$mu), ref$Sinv,
                          sprintf("%s, p %d", if (centred) "MahaC" else "MahaO", p))
    }
  }
})

test_that("a row's distance does not depend on the rows around it, huge or infinite values included", {
  # Rows are evaluated in chunks of 2048; a chunk holding a value that could
  # overflow sends only that row to the row-by-row form.
  set.seed(11)
  S <- scatter_of(4, 1e4, "nonsym")
  mu <- stats::rnorm(4)
  for (bad in c(1e200, Inf, -Inf, NaN)) {
    X <- matrix(stats::rnorm(3000 * 4), ncol = 4)
    X[5, 3] <- bad
    clean <- X[-5, , drop = FALSE]
    moved <- X[c(2100:3000, 1:2099), , drop = FALSE]  # row 5 now in the second chunk
    label <- paste("a value of", bad)
    o2 <- function(Y) c(vcall("_Vendrel_MahaO2", Y, S))
    d <- o2(X)
    expect_identical(d[-5], o2(clean), label = paste("MahaO2,", label))
    expect_identical(o2(moved), d[c(2100:3000, 1:2099)], label = paste("MahaO2,", label))
    expect_identical(o2(X[5, , drop = FALSE]), d[5], label = paste("MahaO2,", label))
    od <- function(Y) c(vcall("_Vendrel_MahaD", Y, mu, S))
    expect_identical(od(X)[-5], od(clean), label = paste("MahaD,", label))
  }
})

test_that("MahaO2 gives the distances of the engine's reweighting bit for bit", {
  # The rows within cutoff under SigmaRaw give SigmaRe: with the cutoff at one
  # of MahaO2's own values, a row whose distance differed by one rounding
  # would fall on the other side and change SigmaRe by a whole row.
  set.seed(3)
  for (p in c(3, 6, 17)) {
    X <- matrix(stats::rnorm(301 * p), ncol = p)
    set.seed(1)
    fit <- vcall("_Vendrel_MCD0", X, 0.5, 5L, 2L, 1.3, Inf, 1)
    d <- as.vector(vcall("_Vendrel_MahaO2", X, fit$SigmaRaw))
    for (k in c(150, 201, 288)) {
      cutoff <- sort(d)[k]
      set.seed(1)
      got <- vcall("_Vendrel_MCD0", X, 0.5, 5L, 2L, 1.3, cutoff, 1)
      within <- X[d <= cutoff, , drop = FALSE]
      expect_equal(got$SigmaRe, crossprod(within) / nrow(within), tolerance = 1e-13,
                   label = sprintf("p %d, cutoff at rank %d", p, k))
    }
  }
})
