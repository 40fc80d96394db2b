# The final stage of the location-free fits: the observations' centre,
# distances and flags from concentration steps on the observations with a
# joint centre, started from the location-free estimate.
#
# A difference-based scatter breaks down near 29% of outlying observations,
# and before that a moderately shifted group inflates it: differences between
# a clean observation and an outlier look ordinary to it.  The observations
# themselves do not have that weakness: concentration steps on them with a
# centre of their own (the MCD of the observations, h = (n + p + 1) / 2)
# started from the location-free scatter and its robust centre walk away from
# the outliers that the location-free scatter still half covers, and end
# where covMcd's search ends from a clean start.  The scatter that the fit
# reports stays the location-free one; this stage only says where the
# observations lie.
#
# From the steps' subset: its mean and its covariance times the consistency
# factor of a subset of h of n normal observations (Croux and Haesbroeck,
# 1999); then the observations within the 97.5% quantile of chi-squared
# under it, their mean and covariance times the reweighting factor (the
# reweighted MCD); the distances from that and the flags beyond the same
# quantile.

# The stage runs with at least control$stageRowsPerVariable observations per
# variable (fit_plan()): below, the MCD of half of the observations is too
# unstable to overrule the location-free fit (on wood, n = 20 and p = 6, it
# flags three more than the four planted outliers).

# The steps run on at most this many observations spread over the data.
observation_rows_most <- 20000L

# The stage's concentration steps before they run: the observations X
# (n x p) in the unit of the search, at most observation_rows_most of them
# spread over the data (`rows`, their positions `index`), the subset size
# `h` and the starts: the location-free scatter S with its robust centre m0
# and, as further starts, the deterministic starts of those observations
# about their coordinatewise median (which hold where the location-free
# scatter has broken down, at about 30% of outliers).  `runs`, the steps
# run so far from each start, is NULL for every start.  NULL when the
# subset would hold every observation.
stage_steps <- function(X, S, m0, control) {
  p <- ncol(X)
  index <- spread_rows(nrow(X), observation_rows_most)
  Xs <- X[index, , drop = FALSE]
  h <- h_alpha(0.5, nrow(Xs), p)
  if (h >= nrow(Xs)) return(NULL)
  med <- column_medians(Xs)
  Xc <- Xs - each_row(med, nrow(Xs))
  starts <- c(list(list(center = m0, scatter = S)),
              lapply(deterministic_start_scatters(Xc, control$startRows),
                     function(T) list(center = med, scatter = T)))
  list(rows = Xs, index = index, h = h, starts = starts, runs = vector("list", length(starts)))
}

# Concentration steps with a centre of their own from the stage's start
# `start` until a step lowers the log-determinant by no more than the
# refinement's tolerance (or refineSteps steps): from the start itself, or,
# where the screen has already taken the first steps (`run`), on from where
# they stopped, which gives the same steps as one run from the start.
stage_converge <- function(Xs, start, run, h, control) {
  model <- steps_model("centred")
  if (is.null(run)) return(concentrate(Xs, start, h, model, control$refineTol, control$refineSteps))
  if (run$exact || !(run$gain > control$refineTol) || run$steps >= control$refineSteps) return(run)
  more <- concentrate(Xs, run, h, model, control$refineTol, control$refineSteps - run$steps)
  more$steps <- more$steps + run$steps
  more
}

# Centre, squared distances and flags of the observations X (n x p) from the
# location-free scatter S and its robust centre m0: the reweighted MCD of the
# observations reached by concentration steps (stage_steps(), the steps run
# so far in `steps` where the screen has taken them); the lowest
# log-determinant wins. The reweighted covariance is then rescaled
# (reweighted_observations()). NULL when every start meets an exact fit.
observation_flags <- function(X, S, m0, control, flags, steps = stage_steps(X, S, m0, control)) {
  if (is.null(steps)) return(NULL)
  p <- ncol(X)
  # concentration steps with a centre of their own from each start; a start
  # that meets h observations on a hyperplane is dropped (the location-free
  # fit then stands)
  best <- NULL
  for (i in seq_along(steps$starts)) {
    r <- stage_converge(steps$rows, steps$starts[[i]], steps$runs[[i]], steps$h, control)
    if (!r$exact && (is.null(best) || r$objective < best$objective)) best <- r
  }
  if (is.null(best)) return(NULL)
  cutoff <- stats::qchisq(0.975, p)
  a <- steps$h / nrow(steps$rows)
  raw <- best$scatter * a / stats::pchisq(stats::qchisq(a, p), p + 2)
  keep <- center_distances(X, best$center, raw) <= cutoff
  # Under the calibrated rule the reweighted estimate is formed again without
  # its observations beyond the flags' cutoff, until it holds none: part of a
  # group of outliers near the clean data can pass the raw bound (at p = 2, a
  # group shifted by 3.5-4.5), and would otherwise stay in the estimate
  # unflagged or, if the cutoff were raised to them, hide the rest of the
  # group. The estimate only loses observations, so this ends.
  repeat {
    est <- reweighted_observations(X, keep, cutoff)
    if (is.null(est)) return(NULL)
    flagCutoff <- flag_cutoff(est$distances, p, flags, "stage")
    beyond <- keep & est$distances > flagCutoff
    if (flags$rule == "chisq" || !any(beyond)) break
    keep <- keep & !beyond
  }
  d <- est$distances
  list(center = stats::setNames(est$center, colnames(X)), scatter = est$scatter, distances = d,
       flagged = d > flagCutoff, cutoff = flagCutoff, keep = keep)
}

# The reweighted MCD of the observations X from the rows `keep`: their mean,
# their covariance times the reweighting factor of `cutoff`, rescaled so that
# the median distance of the observations within `cutoff` is that of
# chi-squared truncated there (the normal consistency factors hold for large
# n only), and the squared distances under it. NULL when it is singular.
reweighted_observations <- function(X, keep, cutoff) {
  p <- ncol(X)
  Xk <- X[keep, , drop = FALSE]
  center <- colMeans(Xk)
  re <- crossprod(Xk - each_row(center, nrow(Xk))) / nrow(Xk) *
    (0.975 / stats::pchisq(cutoff, p + 2))
  if (is.null(scatter_factor(re))) return(NULL)
  d <- center_distances(X, center, re)
  inside <- d <= cutoff
  f <- stats::median(d[inside]) / stats::qchisq(0.975 / 2, p)
  list(center = center, scatter = re * f, distances = d / f)
}

# The observations' results of the fit: those of the location-free scatter
# (`center`, squared distances `d`, `flagged`), unless the observation stage
# finds observations that they clearly miss.  The location-free distances
# are the more efficient and the better calibrated in small samples (their
# false flags stay at 2-3% from n = 50 on, where the reweighted MCD of the
# observations flags 4-14%), so the stage takes over only on evidence: more
# observations than chance allows (the 99.9% quantile of a binomial count
# with probability 0.001, at the control's stageLevel 0.999) that the
# location-free fit does not flag and whose squared distance under the
# stage's estimate exceeds the flags' cutoff at level 0.001 (the 99.9%
# quantile of chi-squared under flagRule = "chisq").  On clean data and at 10% of shifted outliers none did in
# bench/dimension.R's grid (n 50-2000, p 2-10); where the location-free
# scatter is inflated by 20-30% of outliers, tens to hundreds did.  `steps`
# are the stage's steps as the screen left them (stage_screen()).  Returns
# NULL (the location-free results stand) or the stage's results.
final_stage <- function(X, flagged, control, flags, steps) {
  obs <- observation_flags(X, control = control, flags = flags, steps = steps)
  if (is.null(obs)) return(NULL)
  n <- nrow(X)
  p <- ncol(X)
  level <- control$stageLevel
  far <- flag_cutoff(obs$distances, p, flags, "stage", level = 1 - level)
  missed <- sum(!flagged & obs$distances > far)
  if (missed <= stats::qbinom(level, n, 1 - level)) return(NULL)
  obs$missed <- missed
  obs
}
