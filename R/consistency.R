#' Finite-sample consistency factors of the MCD estimators
#'
#' The asymptotic factors of [mcdConstants()] make the raw and reweighted
#' scatters consistent for the covariance matrix of normal data as n grows.
#' At small n they are not enough: the subset that minimises the determinant
#' about the origin has spread eigenvalues, and the reweighting keeps too few
#' rows. `mcdSmallSample()` returns the extra multipliers, found by
#' simulation, that make the mean eigenvalue of \eqn{\Sigma^{-1}\hat S}{
#' solve(Sigma) \%*\% S} equal to 1 on average over normal samples of size n
#' (for `"MCD0"`, centred at 0), for the raw and for the reweighted scatter.
#'
#' To use them with the plain estimators, multiply the asymptotic factors:
#' ```
#' k <- mcdConstants(n, p, alpha, "MCD0")
#' f <- mcdSmallSample(n, p, alpha, "MCD0")
#' MCD0(X, alpha, factorRaw = k$factorRaw * f$raw, factorRe = k$factorRe * f$reweighted)
#' ```
#' Both multipliers belong together: the reweighting keeps the rows whose
#' squared distance under the raw scatter is within the cutoff, so the
#' reweighted multiplier was found with the raw one applied.
#'
#' @section How the factors were found:
#' For each estimator, p in 1, 2, 3, 5, 7, 10, 15, 20, alpha in 0.5, 0.625
#' (`"MCD0"` only), 0.75, 0.875 and 1 (0.99 for `"MCDsymM"`, whose alpha
#' must be below 1), and n from \eqn{\max(2p, 10)}{max(2p, 10)} to 2000 (for
#' `"MCDsymALL"`, whose cost grows as \eqn{n^2 p}, to 200 for p up to 5 and
#' to 100 above), between 30 and 2000 samples were drawn from \eqn{N_p(0,
#' I)}, which suffices because the estimators are affine equivariant; the
#' search ran with 100 random starts of 2 concentration steps each. The mean
#' eigenvalue of the raw scatter, \eqn{y_{raw}}{yRaw}, was averaged over the
#' samples; the reweighting was then redone with the raw scatter divided by
#' \eqn{y_{raw}}{yRaw}, giving \eqn{y_{re}}{yRe}. The multipliers are
#' \eqn{1/y_{raw}}{1 / yRaw} and \eqn{1/y_{re}}{1 / yRe}, interpolated in
#' the table of these means: linearly in 1/n, in p and in alpha. `"MCDsymM"`
#' was simulated at its default `m = min(10, n - 1)`. The script
#' `inst/consistency/consistency-sim.R` in the package sources (installed
#' in `system.file("consistency", package = "Vendrel")` with its results)
#' reruns the simulation and rewrites the table.
#'
#' The raw scatter about the origin is too large in mean eigenvalue at small
#' n (by a third for `"MCD0"` at n = 30, p = 2): the subset of smallest
#' determinant gathers the observations near a subspace, so its eigenvalues
#' spread out. Scaled down to the right mean, it rejects more rows in the
#' reweighting, and the reweighted multiplier is then above 1.
#'
#' @section The two searches:
#' The subset that a search finds, and so the spread of its scatter, depends
#' on the search: the deterministic starts of [scatterMcd()], concentrated to
#' convergence, reach lower determinants than 100 random starts of 2 steps,
#' so their raw scatter is smaller and the reweighting keeps other rows
#' (with the random-start multipliers, the reweighted scatter of `"MCD0"` at
#' n = 50, p = 5 had mean eigenvalue 1.036 under the deterministic starts).
#' `starts = "deterministic"` gives multipliers simulated with those starts
#' (the same script with `simulate-deterministic`): the subset of lowest
#' objective among the starts, each concentrated to convergence on all
#' working rows with the default [scatterMcdControl()], at alpha 0.5, 0.75
#' and 1 (0.99 for `"MCDsymM"`), the other grid values as above, with a
#' fifth of the replications (between 20 and 400 per cell; 20 at the
#' largest cells, so standard errors there are near 1-2%). `scatterMcd()`
#' uses them with `starts = "deterministic"` and `"both"` (where the
#' deterministic starts win the comparison of objectives nearly always), and
#' the random-start multipliers with `starts = "random"`.
#'
#' @section Outside the simulated range:
#' * n: above the largest simulated n, linear in 1/n towards the limit 1 (so
#'   the multipliers tend to 1 as n grows); below the smallest, the values
#'   at the smallest.
#' * p above 20: the multipliers for p = 20 at the same ratio n/p, a rough
#'   guide only.
#' * alpha below 0.5 (or above 0.99 for `"MCDsymM"`): the values at 0.5
#'   (at 0.99).
#' * m: other values than the default of `"MCDsymM"` get the multipliers of
#'   the default, which were not checked for them.
#'
#' @section Remaining bias and false flags:
#' Checked on normal samples that the simulation did not use, with the
#' default `nsamp = 500` and alpha = 0.5, at n = 30, 50, 100, 500 and p = 2,
#' 5, 10 (40 to 600 samples per cell, standard errors 0.3--1.5%): with the
#' multipliers the mean eigenvalue of the raw and of the reweighted scatter
#' lies within 0.975--1.025 in every cell, and within 0.98--1.02 in all but
#' three. Without them, the raw scatter is 1--32% too large (`"MCD0"` at
#' n = 30, p = 2: 1.32; `"MCDsymM"` at n = 30, p = 10: 1.28) and the
#' reweighted one up to 15% too small for `"MCD0"` (0.85 at n = 30, p = 2
#' and p = 5), up to 7.5% for `"MCDsymM"` and 5.4% for `"MCDsymALL"`.
#'
#' The multipliers fix the mean eigenvalue, not the spread of the
#' eigenvalues, and the smallest eigenvalues drive the distances. At n = 50,
#' p = 5, the share of clean observations whose squared distance under the
#' reweighted scatter exceeds the 97.5% quantile of \eqn{\chi^2_5} (from
#' the origin for `"MCD0"`; for the symmetrised estimators from the mean of
#' the observations within that bound around the coordinatewise median) is,
#' against the nominal 2.5%:
#'
#' | estimator | asymptotic factors | with the multipliers | cutoff for 2.5% |
#' |---|---|---|---|
#' | `"MCD0"` | 16.4% | 17.2% | 2.34 times the quantile |
#' | `"MCDsymM"` | 3.6% | 3.6% | 1.14 times |
#' | `"MCDsymALL"` | 3.0% | 3.3% | 1.09 times |
#'
#' The symmetrised estimators work on hundreds of differences and flag
#' nearly the nominal share; `"MCD0"` works on the 50 observations alone, and
#' its reweighted scatter at n/p = 10 has eigenvalues spread from about 0.3
#' to 1.4, so distances flag many clean observations: treat its flags at
#' small n/p as a ranking rather than a test.
#'
#' The search itself is part of what is calibrated: the simulation used 100
#' random starts and 2 concentration steps, and more starts give slightly
#' smaller scatters (by 0.2--1% at n = 50, p = 5 and n = 100, p = 10 with 500
#' starts). Beyond the simulated n the multipliers tend to 1 in 1/n, while
#' the raw scatter of the two-step search stays a few percent too large in
#' mean eigenvalue at p >= 5 even at n = 2000 (`"MCD0"`, p = 10: 3.5%); the
#' reweighted scatter is within 1.5% of 1 there.
#'
#' @param n Number of observations, a whole number of at least 2.
#' @param p Number of variables, a whole number of at least 1 and below `n`.
#' @param alpha Coverage, as in [MCD0()]: above 0 and at most 1 (below 1 for
#'   `"MCDsymM"`).
#' @param method One of `"MCD0"`, `"MCDsymALL"`, `"MCDsymM"`.
#' @param m For `"MCDsymM"`: the number of successors, a whole number in
#'   1..n; `NULL` (default) for `min(10, n - 1)`.
#' @param starts The search the multipliers were simulated for: `"random"`
#'   (default), the random starts of the plain functions [MCD0()],
#'   [MCDsymALL()] and [MCDsymM()] (use it with them); `"deterministic"`,
#'   the deterministic starts of [scatterMcd()] (its default, which applies
#'   these multipliers itself, also for `starts = "both"`); see the section
#'   on the two searches.
#' @return A list with the multipliers `raw` of the raw factor and
#'   `reweighted` of the reweighted factor of [mcdConstants()], both positive
#'   numbers that tend to 1 as n grows.
#' @seealso [mcdConstants()] for the asymptotic factors.
#' @export
#' @examples
#' mcdSmallSample(50, 5)
#' mcdSmallSample(50, 5, method = "MCDsymM")
#' sapply(c(20, 50, 100, 1000, 1e5), function(n) unlist(mcdSmallSample(n, 2)))
#'
#' # The plain estimator with the finite-sample factors:
#' set.seed(1)
#' X <- matrix(rnorm(200), 40, 5)
#' k <- mcdConstants(40, 5)
#' f <- mcdSmallSample(40, 5)
#' fit <- MCD0(X, factorRaw = k$factorRaw * f$raw, factorRe = k$factorRe * f$reweighted)
#' fit$SigmaRe
mcdSmallSample <- function(n, p, alpha = 0.5, method = c("MCD0", "MCDsymALL", "MCDsymM"),
                           m = NULL, starts = c("random", "deterministic")) {
  a <- table_arguments(n, p, alpha, method, m)
  starts <- check_method(starts, c("random", "deterministic"), "starts")
  n <- a$n
  p <- a$p
  method <- a$method
  y <- small_sample_mean_eigen(n, p, alpha, method, starts)
  list(raw = 1 / y[["raw"]], reweighted = 1 / y[["re"]])
}

# Mean eigenvalue of the raw and reweighted scatter (with the asymptotic
# factors, the raw one corrected before the reweighting) at n, interpolated in
# the simulated table: linearly in p and alpha between the four neighbouring
# grid cells, and in 1/n within each cell.
small_sample_mean_eigen <- function(n, p, alpha, method, starts = "random") {
  tab <- small_sample_table[small_sample_table$method == method & small_sample_table$starts == starts, ]
  # a method not simulated under these starts takes the random starts' table
  if (!nrow(tab)) tab <- small_sample_table[small_sample_table$method == method & small_sample_table$starts == "random", ]
  ps <- sort(unique(tab$p))
  as <- sort(unique(tab$alpha))
  if (p > max(ps)) {
    n <- n * max(ps) / p
    p <- max(ps)
  }
  alpha <- min(max(alpha, min(as)), max(as))
  bp <- bracket(ps, p)
  ba <- bracket(as, alpha)
  y <- c(raw = 0, re = 0)
  for (i in 1:2) for (j in 1:2) {
    w <- bp$w[i] * ba$w[j]
    if (w == 0) next
    cell <- tab[tab$p == bp$x[i] & tab$alpha == ba$x[j], ]
    y <- y + w * c(raw = interpolate_inverse_n(cell$n, cell$yRaw, n),
                   re = interpolate_inverse_n(cell$n, cell$yRe, n))
  }
  y
}

# Linear in 1/n between the simulated n; the value at the smallest n below
# it; beyond the largest, linear in 1/n towards the limit 1 at 1/n = 0.
interpolate_inverse_n <- function(ns, y, n) {
  o <- order(ns)
  ns <- ns[o]
  y <- y[o]
  last <- length(ns)
  if (n <= ns[1L]) return(y[1L])
  if (n >= ns[last]) return(1 + (y[last] - 1) * ns[last] / n)
  stats::approx(1 / ns, y, 1 / n)$y
}

# The two grid values around x and their weights for linear interpolation.
bracket <- function(grid, x) {
  k <- findInterval(x, grid, rightmost.closed = TRUE)
  if (k >= length(grid)) return(list(x = grid[c(k, k)], w = c(1, 0)))
  lo <- grid[k]
  hi <- grid[k + 1L]
  t <- (x - lo) / (hi - lo)
  list(x = c(lo, hi), w = c(1 - t, t))
}
