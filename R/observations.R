# What the fit says about each observation: the method that runs by default,
# the robust centre, squared distances and flags in the user's numbering.

#' @rdname scatterMcd
#' @section The default method:
#' `method = "auto"` runs `"MCDsymALL"` while the number of observations
#' (after dropping rows with missing values) is at most 500: at most 124 750
#' pairs, a search of about a second at p = 5 with the default `nsamp`, and
#' an estimate that does not depend on the order of the rows. Above 500 the
#' cost of all pairs grows as \eqn{n^2}; `"auto"` then runs `"MCDsymM"` on
#' the rows in a fixed stride order that puts each row g positions apart
#' from its successor (g near 0.618 n and coprime to n; no random draw), or,
#' with random starts, in a random order drawn by one call of
#' [sample.int()] before the random starts (reproducible under
#' [set.seed()]); the order is kept in `order`, so that rows sorted by time
#' or by a variable are not paired with their like.
#' `print()` says which method ran and that `"auto"` chose it. Give
#' `method = "MCDsymM"` to keep the order of the rows, for instance to take
#' successive differences of a time series whose level drifts.
#'
#' @section The centre, distances and flagged observations:
#' The symmetrised scatter is estimated from differences of observations,
#' in which the location cancels: it needs no centre, and a shift of the data
#' leaves it unchanged. To say how far each observation lies, the fit then
#' estimates a centre given the scatter \eqn{S}: the spatial median (the
#' point with the smallest sum of Euclidean distances to the observations)
#' of the data in the metric of \eqn{S}, that is of the data whitened by the
#' Cholesky root of \eqn{S}, by Weiszfeld's iterations (with the step of
#' Vardi and Zhang when an iterate lands on an observation), taken back to
#' the original coordinates; then the mean of the observations whose
#' squared distance from it under \eqn{S} is within the 97.5% quantile of
#' \eqn{\chi^2_p}. The centre moves with any affine change of the data, as
#' the scatter does, and given the scatter it breaks down only at half of
#' the observations, so the fit's breakdown point is that of its scatter.
#' The centre of `"MCD0"` is the origin.
#'
#' `distances` are the squared Mahalanobis distances of the observations
#' from `center` under `scatter`, and `flagged` marks those above one cutoff,
#' `distanceCutoff`, the same for every observation. Both
#' have one element per row of the data given, named by the row names, with
#' `NA` for rows dropped by `na.rm = TRUE`. For an exact fit the scatter is
#' singular: the centre is the mean of the observations on the hyperplane,
#' the distances are `NA` and the observations off the hyperplane are
#' flagged.
#'
#' @section The flags and their cutoff:
#' The 97.5% quantile of \eqn{\chi^2_p}, the usual cutoff of a reweighted
#' MCD, assumes that the scatter is known. Estimated from the data it is
#' not, and the distances of clean observations are more spread than
#' \eqn{\chi^2_p} when p/n is not small: with that cutoff the default fit
#' flagged 5-12% of clean normal observations at p/n up to 0.1, 17-21% at
#' p/n of 0.2-0.4 and 41% at n = 1000, p = 200. The default
#' `flagRule = "calibrated"` takes the F bound of Cerioli (2010) for the
#' distance of an observation that took no part in an estimate from m normal
#' observations,
#' \deqn{\frac{m+1}{m}\frac{(m-1)p}{m-p} F_{p,m-p}(1 - \ell),}{(m + 1) / m * (m - 1) p / (m - p) * qf(1 - l, p, m - p),}
#' with m the observations within the 97.5% quantile of \eqn{\chi^2_p} and
#' \eqn{\ell}{l} = `flagLevel`, and multiplies it by g(n, p), simulated so
#' that a share 0.025 of clean normal observations is flagged, for the
#' location-free fits, for their final stage and for `"MCD0"`
#' (`inst/calibration/cutoff-sim.R`, n 30-1000, p 1-200; interpolated in
#' p/n and log n, and beyond the simulated n at the same p/n). The F bound
#' alone flagged about 1% at p/n = 0.1 (most observations take part in the
#' estimate, and their distances are the smaller) and 6% at p/n = 0.4. At
#' other levels the same multiplier is applied to the F bound at that level,
#' a close but not simulated calibration. Under `"MCD0"` and in the final
#' stage, the observations of the reweighted estimate stay within the
#' cutoff. A regularised fit's distances are neither \eqn{\chi^2_p} nor F:
#' its cutoff is the one calibrated on the distances themselves (the cube of
#' their cube roots' median plus \eqn{\Phi^{-1}(1 - \ell)}{qnorm(1 - l)}
#' MADs) times g(n, p) simulated for each method where it regularises
#' (n 30-400), which the cutoff alone lacked: it flagged 4-5% of clean
#' observations for `"MCD0"` at n 30-50, p 20-40. `flagRule = "chisq"` keeps
#' the \eqn{\chi^2_p} quantile for comparison with other packages (for a
#' regularised fit, the cutoff calibrated on its distances at 97.5%, without
#' the multiplier). `print()` names the rule and the share it
#' flags on clean normal data; for the location-free methods it also counts
#' the flagged observations whose differences were all kept by the
#' reweighting (`flaggedPairsKept`), which their flags alone do not explain.
#'
#' @section Breakdown point:
#' An estimator breaks down when a share of outliers can carry it
#' arbitrarily far. `"MCD0"` keeps \eqn{h \approx n/2} observations and, on
#' data centred at 0, breaks down near 1/2, like the usual MCD. A difference
#' of two observations is spoiled when either of them is an outlier, so a
#' share \eqn{e} of outlying observations leaves only \eqn{(1-e)^2} of the
#' pairs clean. `"MCDsymALL"` keeps the pairs among about
#' \eqn{\sqrt{\alpha}\,n} observations, and `"MCDsymM"` (in a random order)
#' about a share \eqn{\alpha} of its successor pairs: both break down near
#' \eqn{e = 1 - \sqrt{\alpha}}, 0.293 at the default \eqn{\alpha = 0.5}
#' (0.134 at \eqn{\alpha = 0.75}). Differences within one cluster of outliers
#' look like clean ones, so a single *far* cluster has to reach about half of
#' the observations; a moderately shifted cluster (4 standard deviations in
#' every coordinate) inflates the location-free scatter from about 20% on,
#' because its differences from clean observations look ordinary too: the
#' default fit's candidates on the observations and its finish (see the
#' section on dimension) then hold it. Outliers scattered far apart are the worst case. Measured
#' by `bench/breakdown.R` (n = 200, p = 3, 10 replications per share,
#' default arguments): against scattered outliers the reweighted scatter of
#' `"MCDsymALL"` and of `"MCDsymM"` in a random order held at 30% of
#' outliers and broke down at 32.5% (in all and in 7 of 10 replications);
#' against one cluster both held up to 47.5% and broke at 50%; `"MCD0"`
#' held at 50% and broke at 52.5% against either kind.
#'
#' @section What MCD0 estimates:
#' `"MCD0"` takes the centre to be 0. On data centred at \eqn{\mu \ne 0} it
#' estimates (a trimmed version of) the second moments about 0, close to
#' \eqn{\Sigma + \mu\mu^T}, not the covariance \eqn{\Sigma}, and its
#' distances and flags are taken from the origin. The fit warns when the
#' coordinatewise median of a variable lies more than 3 robust standard
#' deviations (MAD) from 0; outliers on one side, short of half of the data,
#' move the median by less than that in centred data.
#' @references
#' Cerioli, A. (2010). Multivariate outlier detection with high-breakdown
#' estimators. *Journal of the American Statistical Association* 105,
#' 147--156.
#'
#' Vardi, Y. and Zhang, C.-H. (2000). The multivariate L1-median and
#' associated data depth. *Proceedings of the National Academy of Sciences*
#' 97, 1423--1426.
#' @name scatterMcd
NULL

# ---------------------------------------------------------------------------
# The robust centre

# Spatial median of the rows of Y (Weiszfeld's iterations, with Vardi and
# Zhang's step at a data point, so that an estimate that lands on an
# observation moves on or stops there when it is the median).  Y is in
# whitened coordinates, so `tol` is an absolute tolerance.  `Yt`, the rows
# as columns (t(Y)), lets the estimate recycle down them: the distances then
# need no matrix of the estimate repeated over the rows.
spatial_median <- function(Y, tol = 1e-10, maxit = 1000L, Yt = t(Y)) {
  m <- column_medians(Y)
  for (it in seq_len(maxit)) {
    d <- sqrt(colSums((Yt - m)^2))
    at <- d <= tol
    if (all(at)) return(m)
    eta <- sum(at)
    if (eta == 0) {
      # no observation at the estimate: no rows to leave out (no copies)
      w <- 1 / d
      m_new <- colSums(Y * w) / sum(w)
      done <- sqrt(sum((m_new - m)^2)) <= tol * (1 + sqrt(sum(m_new^2)))
      m <- m_new
      if (done) break
      next
    }
    # the estimate is an observation: Vardi and Zhang's step over the others
    w <- 1 / d[!at]
    Yo <- Y[!at, , drop = FALSE]
    Tm <- colSums(Yo * w) / sum(w)
    r <- sqrt(sum(colSums((Yo - each_row(m, nrow(Yo))) * w)^2))
    if (r <= eta) return(m)
    new <- (1 - eta / r) * Tm + (eta / r) * m
    done <- sqrt(sum((new - m)^2)) <= tol * (1 + sqrt(sum(new^2)))
    m <- new
    if (done) break
  }
  m
}

# The median of each column of Y, the values (and names) of
# apply(Y, 2, median) for doubles without missing values.
column_medians <- function(Y) {
  med <- vapply(seq_len(ncol(Y)), function(j) median_of(Y[, j]), 0)
  names(med) <- colnames(Y)
  med
}

# median(v) for a vector of doubles without missing values, by the partial
# sort that median() makes, without its checks and dispatch; the names are
# dropped first, as median() drops them (the columns of data with row names
# took seven times as long with them).
median_of <- function(v) {
  n <- length(v)
  if (!n) return(NA_real_)
  names(v) <- NULL
  half <- (n + 1L) %/% 2L
  if (n %% 2L == 1L) sort.int(v, partial = half)[half]
  else mean(sort.int(v, partial = half + 0L:1L)[half + 0L:1L])
}

# Tolerance of the spatial median that starts the reweighted mean.
start_tol <- 1e-7

# At most `most` row numbers out of n, spread evenly over 1..n and chosen
# without looking at the data (so that what is computed from them keeps its
# equivariance): all rows for n <= most.
spread_rows <- function(n, most = 10000L) {
  if (n <= most) return(seq_len(n))
  # increasing: its distinct values are those that differ from the one before
  r <- round(seq(1, n, length.out = most))
  r[c(TRUE, r[-1L] != r[-length(r)])]
}

# The centre of the observations X given the fit's scatter S = R'R: the
# spatial median of the data whitened by R (Cholesky, which keeps the
# precision of variables in very different units), taken back by R, so that
# the result moves with any affine change of the data and S (the spatial
# median follows rotations, which is all that separates one root of S from
# another); then the mean of the observations whose squared distance from it
# under S is within `cutoff`.  The spatial median has a breakdown point of
# 1/2 whatever the scatter; the reweighted mean keeps that and gains
# efficiency at clean data.
robust_center <- function(X, S, cutoff) {
  R <- chol(S)
  # the spatial median is the starting point of the reweighted mean, which
  # does not need its last digits: at most `spread_rows` rows, spread evenly
  # over the data, and start_tol in whitened units are enough
  Yt <- backsolve(R, t(X[spread_rows(nrow(X)), , drop = FALSE]), transpose = TRUE)
  m <- drop(spatial_median(t(Yt), tol = start_tol, Yt = Yt) %*% R)
  keep <- center_distances(X, m, S) <= cutoff
  center <- if (any(keep)) colMeans(X[keep, , drop = FALSE]) else m
  stats::setNames(center, colnames(X))
}

# Squared distances of the rows of X from `center` under `scatter`: the one
# computation behind fit$distances and predict(), rows of huge values whose
# squares overflow on the way taken again (overflowed_again()).
center_distances <- function(X, center, scatter) {
  overflowed_again(native_MahaD(X, center, scatter), X, center, scatter)
}

# ---------------------------------------------------------------------------
# Per-observation results

# The centre, squared distances, flags and weights of the observations X
# (the rows used, in the order given) for a fit of `method` with the
# reweighted scatter `unitScatter` in the search's unit `unit` (a power of 2,
# so that data at any scale that doubles hold get their centre and distances
# even where the scatter itself is not a double), or an exact fit.
observations <- function(X, method, exactFit, unit, unitScatter, regularised = FALSE,
                         flags, inside = NULL) {
  p <- ncol(X)
  n <- nrow(X)
  vars <- colnames(X)
  # the bound of the reweighted centre; the flags' cutoff follows from the
  # distances (cutoff.R)
  cutoff <- stats::qchisq(0.975, p)
  Xs <- in_unit(X, unit)
  stage <- NULL
  missed <- NULL
  scatter <- NULL
  if (!isFALSE(regularised) && is.null(exactFit)) {
    # distances under a regularised scatter are not chi-squared: the cutoff
    # is calibrated on them
    if (method == "MCD0") warn_not_centred(X)
    obs <- regularised_observations(Xs, unitScatter, if (method == "MCD0") numeric(p), regularised,
                                    flags, regularised_kind(method))
    center <- stats::setNames(obs$center * unit, vars)
    # the held-out calibration of rows not in the fit, in the data's units
    if (!is.null(obs$newRows)) obs$newRows$scales <- obs$newRows$scales * unit
    return(list(center = center, distances = obs$distances, flagged = obs$flagged,
                weights = as.numeric(!obs$flagged), cutoff = obs$cutoff, newRows = obs$newRows))
  }
  if (method == "MCD0") {
    center <- stats::setNames(numeric(p), vars)
    if (is.null(exactFit)) warn_not_centred(X)
  } else if (!is.null(exactFit)) {
    center <- colMeans(X[exactFit$observations, , drop = FALSE])
  } else {
    center <- robust_center(Xs, unitScatter, cutoff)
    center <- center * unit
  }
  if (is.null(exactFit)) {
    d <- center_distances(Xs, center / unit, unitScatter)
    cutoff <- flag_cutoff(d, p, flags, if (method == "MCD0") "mcd0" else "free", inside)
    flagged <- d > cutoff
    # the default fit's finish may replace these (answer_step())
    if (method != "MCD0") stage <- "location-free"
  } else {
    d <- rep(NA_real_, nrow(X))
    flagged <- !(seq_len(nrow(X)) %in% exactFit$observations)
  }
  list(center = center, distances = d, flagged = flagged, weights = as.numeric(!flagged),
       cutoff = cutoff, stage = stage, missed = missed, scatter = scatter)
}

# MCD0 takes the centre to be 0.  Warns when the coordinatewise median of some
# variable is more than `far` robust standard deviations (MAD) from 0: a
# margin that a share of outliers below one half does not reach in centred
# data, as it moves the median by less than it inflates the MAD.
warn_not_centred <- function(X, far = 3) {
  X <- X[spread_rows(nrow(X)), , drop = FALSE]
  med <- apply(X, 2L, stats::median)
  s <- apply(X, 2L, stats::mad)
  zero <- s == 0
  s[zero] <- colMeans(abs(sweep(X, 2L, med)))[zero] * sqrt(pi / 2)
  ratio <- abs(med) / s
  ratio[med == 0] <- 0
  off <- which(ratio > far)
  if (!length(off)) return(invisible(FALSE))
  k <- off[which.max(ratio[off])]
  warning(sprintf("'x' does not look centred at 0: the median of %s '%s' is %s robust standard deviations (MAD) from 0. MCD0 takes the centre to be 0 and then estimates the second moments about 0 (the covariance plus the outer product of the centre), not the covariance; use method = \"auto\" (location-free) unless the centre is known to be 0, or subtract the known centre first",
                  if (length(off) > 1L) sprintf("%d columns, up to", length(off)) else "column",
                  colnames(X)[k], format(signif(ratio[k], 2))), call. = FALSE)
  invisible(TRUE)
}

# Successive differences in the order given understate the scatter when that
# order carries structure: rows sorted by a variable, a series whose level
# drifts or that is autocorrelated.  Their distances are then taken from one
# centre and many flagged (measured, n 2000, p 5: 97% of rows sorted by a
# column, 46% of an AR(1) series with coefficient 0.9, 74% of a level that
# drifts by 10 sd).  Warns when the median squared distance of the
# differences of each observation from the one g positions on (g the stride
# of stride_order(), near 0.618 n, which pairs rows far apart in the order)
# exceeds that of the differences of successive rows, both under the fit's
# scatter S (in the unit of X), by more than order_structure_ratio (and
# 1 + 10 / sqrt(n) at small n, where the medians are noisy: stackloss's 21
# days gave 2.3): on rows in a random order the two estimate the same (1.0
# measured), on the three series above they differed 10-2000 times.
# Returns the ratio, invisibly.
order_structure_ratio <- 2

warn_order_structure <- function(X, S) {
  n <- nrow(X)
  if (n < 10L) return(invisible(NA_real_))
  far <- stride_order(n)
  away <- stats::median(native_MahaO2(X - X[far, , drop = FALSE], S))
  near <- stats::median(native_MahaO2(X[-1L, , drop = FALSE] - X[-n, , drop = FALSE], S))
  ratio <- away / near
  # the medians of few differences are noisy: a larger bound at small n
  if (is.finite(ratio) && ratio > max(order_structure_ratio, 1 + 10 / sqrt(n))) {
    warning(sprintf("the order of the rows carries structure: the differences of rows far apart in it are %s times as large (median squared distance) as those of successive rows, which method = \"MCDsymM\" estimates the scatter from. The rows may be sorted, or a series whose level drifts or that is autocorrelated; the distances and flags are taken from one centre, and overstate how far out the observations lie. Use method = \"auto\" (which pairs the rows in an order of its own) for the scatter of the observations, or remove the level first (for example by differencing the series)",
                    format(signif(ratio, 3))), call. = FALSE)
  }
  invisible(ratio)
}
