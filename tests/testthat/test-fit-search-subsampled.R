# The subsampled search: the choice between searches, reproducibility on any
# future plan, the refinement on all working rows (its objective never
# increases), agreement with the exact search, and the fit at sizes beyond
# the exact search's bound.

# n observations of p standard normal variables about 0, the first tenth
# shifted far away.
contaminated <- function(n, p, seed, shift = 6) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  k <- n %/% 10
  x[seq_len(k), ] <- x[seq_len(k), ] + shift
  x
}

logdet_of <- function(Z, rows) {
  as.numeric(determinant(crossprod(Z[rows, , drop = FALSE]) / length(rows))$modulus)
}

test_that("'auto' takes the exact search while nsamp * N is small, the subsampled one above", {
  cases <- data.frame(
    search = c("auto", "auto", "auto", "auto", "exact", "subsampled"),
    nsamp = c(500, 500, 500, 1, 500, 500),
    N = c(1000, 8e4, 2e6 * 10, 1.5e7, 2e7, 100),
    want = c("exact", "exact", "subsampled", "subsampled", "exact", "subsampled"))
  for (i in seq_len(nrow(cases))) {
    expect_identical(Vendrel:::choose_search(cases$search[i], cases$nsamp[i], cases$N[i], scatterMcdControl()),
                     cases$want[i], info = paste("case", i))
  }
  # The default fit of two million observations: m = 10 successors, more
  # working rows than the exact search's random starts can be drawn from.
  s <- Vendrel:::subset_sizes("MCDsymM", 2e6, 5, 0.5, 10)
  expect_identical(Vendrel:::choose_search("auto", 500, s$N, scatterMcdControl()), "subsampled")
  expect_error(Vendrel:::check_sizes(s, "MCDsymM", 2e6, 0.5, "x"), "too large")
  expect_silent(Vendrel:::check_sizes(s, "MCDsymM", 2e6, 0.5, "x", Inf))
})

# The subsampled search as the fit runs it: its candidates, then the one
# refinement on all working rows.
subsampled_fit <- function(x, nsamp = 500) {
  scatterMcd(x, method = "MCD0", starts = "random", search = "subsampled", nsamp = nsamp)
}

test_that("the subsampled search is reproducible and does not depend on the map or the plan", {
  x <- contaminated(3000, 3, 1)
  h <- Vendrel:::h_alpha(0.5, 3000, 3)
  control <- scatterMcdControl()
  candidates <- function(map) Vendrel:::subsampled_candidates(x, h, 500L, 2L, map, NULL, control)
  set.seed(5)
  a <- candidates(lapply)
  after_a <- .Random.seed
  set.seed(5)
  b <- candidates(Vendrel:::future_map)
  expect_identical(a, b)
  expect_identical(.Random.seed, after_a)
  set.seed(5)
  fit_a <- subsampled_fit(x)
  after_fit <- .Random.seed
  skip_on_cran()
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(5)
  c <- candidates(Vendrel:::future_map)
  expect_identical(a, c)
  expect_identical(.Random.seed, after_a)
  set.seed(5)
  fit_c <- subsampled_fit(x)
  expect_identical(fit_c[c("scatter", "best", "objective", "flagged")],
                   fit_a[c("scatter", "best", "objective", "flagged")])
  expect_identical(.Random.seed, after_fit)
})

test_that("the subsampled search returns a consistent subset, scatter and objective", {
  x <- contaminated(2500, 4, 2)
  h <- Vendrel:::h_alpha(0.5, 2500, 4)
  set.seed(3)
  r <- subsampled_fit(x, nsamp = 100)
  expect_length(r$best, h)
  expect_false(anyDuplicated(r$best) > 0)
  expect_equal(r$rawScatter / r$factorRaw, crossprod(x[r$best, ]) / h, ignore_attr = TRUE)
  expect_equal(r$objective, logdet_of(x, r$best))
  # closest first under the scatter; the reweighting keeps the rows within
  # the cutoff of their distances under it
  d <- mahalanobis(x, rep(0, 4), r$rawScatter)
  expect_identical(weights(r, "working"), as.integer(d <= r$cutoff))
  expect_false(is.unsorted(d[r$best]))
  expect_identical(r$starts, 100L)
  expect_null(r$exactFit)
  expect_true(r$refineSteps >= 1L)
  # no outlier in the subset
  expect_false(any(r$best <= 250))
})

test_that("the refinement never increases the objective and stops at a fixed point", {
  x <- contaminated(2000, 3, 4, shift = 3)
  h <- Vendrel:::h_alpha(0.5, 2000, 3)
  plain <- Vendrel:::steps_model("plain")
  set.seed(9)
  rows <- sample.int(2000, h)   # a poor start: outliers and all
  obj <- logdet_of(x, rows)
  for (i in 1:15) {
    r <- Vendrel:::concentrate(x, rows, h, plain, tol = 0, most = 1L)
    expect_true(r$objective <= obj, info = paste("step", i))
    expect_equal(r$objective, logdet_of(x, r$best))
    obj <- r$objective
    rows <- r$best
  }
  full <- Vendrel:::concentrate(x, sample.int(2000, h), h, plain, tol = 0, most = 500L)
  # converged: the subset is the h closest rows under its own scatter
  d <- mahalanobis(x, rep(0, 3), full$scatter)
  expect_true(max(d[full$best]) <= min(d[-full$best]))
  again <- Vendrel:::concentrate(x, full$best, h, plain, tol = 0, most = 500L)
  expect_identical(again$steps, 1L)
  expect_setequal(again$best, full$best)
  expect_identical(again$objective, full$objective)
  # from a scatter, the first step is always taken
  s <- Vendrel:::concentrate(x, diag(3), h, plain, tol = 0, most = 1L)
  expect_identical(s$steps, 1L)
  expect_length(s$best, h)
})

test_that("a concentration's rows come closest first by the distances that last ranked them", {
  x <- contaminated(2000, 3, 4, shift = 3)
  h <- Vendrel:::h_alpha(0.5, 2000, 3)
  set.seed(9)
  poor <- sample.int(2000, h)
  centred <- Vendrel:::steps_model("centred", factor = 1.1)
  S <- crossprod(x[poor, ]) / h
  # how the steps end: converged (from rows or a scatter), or the budget
  # spent after a step computed afresh (the first from a scatter) or after
  # steps whose cross-products were updated
  cases <- list(
    list(start = poor, model = "plain", tol = 0, most = 500L),
    list(start = S, model = "plain", tol = 1e-4, most = 500L),
    list(start = S, model = "plain", tol = -Inf, most = 1L),
    list(start = poor, model = "plain", tol = -Inf, most = 4L),
    list(start = list(scatter = S, center = colMeans(x[poor, ])), model = "centred", tol = -Inf, most = 3L),
    list(start = list(scatter = S, center = colMeans(x[poor, ])), model = "centred", tol = 1e-4, most = 500L))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    model <- if (cs$model == "plain") Vendrel:::steps_model("plain") else centred
    run <- function(most, ordered = TRUE) {
      Vendrel:::concentrate(x, cs$start, h, model, tol = cs$tol, most = most, ordered = ordered)
    }
    r <- run(cs$most)
    d <- r$distances
    if (is.null(d)) {
      # the budget ran out: the distances under the scatter the last step began from
      before <- if (cs$most > 1L) run(cs$most - 1L) else if (is.list(cs$start)) cs$start else list(scatter = cs$start)
      d <- Vendrel:::model_distances(model, x, before)
    }
    expect_identical(r$best, r$rows[order(d[r$rows])], info = k)
    expect_identical(sort(r$best), r$rows, info = k)
    # unordered, the same steps and results, the rows as selected
    u <- run(cs$most, ordered = FALSE)
    expect_identical(u[names(u) != "best"], r[names(r) != "best"], info = k)
    expect_identical(u$best, r$rows, info = k)
  }
})

test_that("cross-products updated by the rows that changed match those computed afresh", {
  x <- contaminated(2000, 3, 4, shift = 3)
  h <- Vendrel:::h_alpha(0.5, 2000, 3)
  plain <- Vendrel:::steps_model("plain")
  set.seed(9)
  old <- sort(sample.int(2000, h))
  C <- Vendrel:::cross_rows(x, old)
  # a few rows swapped: updated; most of them: computed afresh
  few <- sort(c(old[-(1:20)], setdiff(seq_len(2000), old)[1:20]))
  up <- Vendrel:::update_cross(x, C, old, few)
  expect_true(up$approx)
  expect_equal(up$C, Vendrel:::cross_rows(x, few), tolerance = 1e-12)
  many <- setdiff(seq_len(2000), old)[seq_len(h)]
  expect_identical(Vendrel:::update_cross(x, C, old, many), list(C = Vendrel:::cross_rows(x, many), approx = FALSE))
  # refined from a poor start over many updated steps, the scatter returned
  # is that of its rows bit for bit, in the ordinary and the regularised steps
  r <- Vendrel:::concentrate(x, old, h, plain, tol = 0, most = 500L)
  expect_gt(r$steps, 2L)
  expect_identical(r$scatter, Vendrel:::cross_rows(x, sort(r$best)) / h)
  g <- Vendrel:::concentrate(x, diag(3), h, Vendrel:::steps_model("regularised", factor = 1.2, rho = 0.1),
                             tol = 1e-4, most = 500L)
  expect_identical(g$scatter, Vendrel:::regularised_scatter(x, sort(g$best), 0.1, 1.2))
  expect_identical(g$objective, Vendrel:::log_det(g$scatter))
})

test_that("the subsampled search reaches the exact search's objective on easy data and flags the same outliers", {
  for (case in list(list(n = 2000, p = 3, seed = 11), list(n = 6000, p = 5, seed = 12))) {
    x <- contaminated(case$n, case$p, case$seed)
    set.seed(1)
    ex <- scatterMcd(x, starts = "random", method = "MCD0", search = "exact")
    set.seed(1)
    sub <- scatterMcd(x, starts = "random", method = "MCD0", search = "subsampled")
    expect_identical(sub$search, "subsampled")
    expect_true(sub$objective <= ex$objective + 1e-10)
    # both flag every planted outlier; they differ at most in a few clean
    # observations at the cutoff
    f_sub <- summary(sub)$flagged
    f_ex <- summary(ex)$flagged
    expect_true(all(seq_len(case$n %/% 10) %in% f_sub))
    expect_true(all(seq_len(case$n %/% 10) %in% f_ex))
    expect_lte(length(union(setdiff(f_sub, f_ex), setdiff(f_ex, f_sub))), case$n / 200)
    expect_equal(sub$scatter, ex$scatter, tolerance = 0.05)
  }
})

test_that("the fit with the subsampled search: reweighting, fields, print", {
  x <- contaminated(1500, 3, 6)
  x <- sweep(x, 2, c(10, -5, 3), "+")
  set.seed(2)
  fit <- scatterMcd(x, starts = "random", method = "MCDsymM", search = "subsampled")
  Z <- Mdat(unname(fit$x), fit$m)
  expect_equal(fit$rawScatter, unname(crossprod(Z[fit$best, ]) / fit$h * fit$factorRaw),
               ignore_attr = TRUE)
  d <- mahalanobis(Z, rep(0, 3), fit$rawScatter)
  expect_identical(weights(fit, "working"), as.integer(d <= fit$cutoff))
  expect_equal(fit$scatter, reweighted_from_weights(fit, Z), ignore_attr = TRUE)
  expect_equal(fit$objective, logdet_of(Z, fit$best))
  expect_true(fit$refineSteps >= 1L)
  expect_output(print(fit), "Search: subsampled, 500 random starts of 2 concentration steps, refined on all working rows in")
  # the exact search, with and without refinement
  set.seed(2)
  ex <- scatterMcd(x, starts = "random", method = "MCDsymM", search = "exact")
  set.seed(2)
  ref <- scatterMcd(x, starts = "random", method = "MCDsymM", search = "exact", refine = TRUE)
  expect_identical(ex$refineSteps, 0L)
  expect_equal(ex$objective, logdet_of(Z, ex$best))
  expect_true(ref$objective <= ex$objective)
  expect_true(ref$refineSteps >= 1L)
  expect_equal(ref$objective, logdet_of(Z, ref$best))
  expect_output(print(ex), "Search: exact, 500 random starts of 2 concentration steps; objective")
})

test_that("singular starts are skipped and an exact fit is recognised", {
  # three distinct values per variable: many starts of p + 1 rows are singular
  set.seed(8)
  x <- matrix(sample(0:2, 3000, replace = TRUE), 1000, 3)
  x <- x + matrix(rnorm(3000, sd = 1e-3), 1000, 3) * (seq_len(1000) > 990)
  h <- Vendrel:::h_alpha(0.5, 1000, 3)
  set.seed(1)
  cands <- Vendrel:::subsampled_candidates(x, h, 200L, 2L, lapply, NULL, scatterMcdControl())
  # many starts were singular and skipped; no hyperplane holds h of the rows
  expect_gt(cands$singular, 20L)
  expect_lt(cands$singular, 200L)
  expect_null(cands$exact)
  set.seed(1)
  r <- subsampled_fit(x, nsamp = 200)
  expect_null(r$exactFit)
  expect_true(is.finite(r$objective))
  expect_length(r$best, h)
  # 70% of the observations on the plane c = a + b: an exact fit
  set.seed(3)
  y <- matrix(rnorm(3000), 1000, 3, dimnames = list(NULL, c("a", "b", "c")))
  y[1:700, 3] <- y[1:700, 1] + y[1:700, 2]
  set.seed(4)
  expect_warning(fit <- scatterMcd(y, method = "MCD0", search = "subsampled", starts = "random"), "Exact fit")
  expect_false(is.null(fit$exactFit))
  expect_identical(fit$objective, -Inf)
  expect_true(all(fit$exactFit$observations %in% 1:700))
})

test_that("subsamples keep room for starts when there are many variables", {
  set.seed(10)
  x <- matrix(rnorm(700 * 80), 700, 80)
  h <- Vendrel:::h_alpha(0.5, 700, 80)
  plan <- Vendrel:::subsample_plan(700, h, 80, 20, scatterMcdControl())
  expect_true(all(lengths(lapply(plan, `[[`, "rows")) >= 4 * 81))
  expect_true(all(vapply(plan, `[[`, 0L, "h") >= 81))
  r <- subsampled_fit(x, nsamp = 20)
  expect_length(r$best, h)
  expect_true(is.finite(r$objective))
})

test_that("the h smallest distances are selected as a stable sort selects them", {
  set.seed(12)
  for (i in 1:100) {
    n <- sample(5:40, 1)
    d <- as.numeric(sample(0:4, n, replace = TRUE))   # many ties at the edge
    h <- sample.int(n, 1)
    expect_identical(Vendrel:::smallest(d, h), sort(order(d)[seq_len(h)]))
  }
  # on many rows the selection first brackets the h-th smallest by a sample:
  # continuous distances, ties at the edge, a block of equal values, h at
  # either end, missing distances
  N <- 70000L
  d0 <- rchisq(N, 5)
  cases <- list(list(d0, 35001L), list(round(d0, 1), 35001L), list(round(d0), 20000L),
                list(d0, 1L), list(d0, N - 1L), list(c(rep(0, 40000L), d0[1:30000]), 35000L),
                list(replace(d0, seq(1, N, by = 7), NA), 30000L), list(sort(d0), 35001L),
                list(rev(sort(d0)), 35001L))
  for (k in seq_along(cases)) {
    d <- cases[[k]][[1]]
    h <- cases[[k]][[2]]
    expect_identical(Vendrel:::smallest(d, h), sort(order(d, na.last = NA)[seq_len(h)]), info = k)
  }
})
