# The candidates of the default fit on the observations: concentration steps
# with a centre of their own, started from the location-free estimate and from
# deterministic starts of the observations, and the choice among them.
#
# A difference-based scatter breaks down near 29% of outlying observations,
# and before that a moderately shifted group inflates it: differences between
# a clean observation and an outlier look ordinary to it.  The observations
# themselves do not have that weakness: concentration steps on them with a
# centre of their own (the MCD of the observations, h = (n + p + 1) / 2)
# started from the location-free scatter and its robust centre walk away from
# the outliers that the location-free scatter still half covers, and end
# where covMcd's search ends from a clean start.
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
# scatter has broken down, at about 30% of outliers).  NULL when the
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
  list(rows = Xs, index = index, h = h, starts = starts)
}

# Concentration steps with a centre of their own from the start `start`
# until a step lowers the log-determinant by no more than the refinement's
# tolerance (or refineSteps steps).
stage_converge <- function(Xs, start, h, control) {
  concentrate(Xs, start, h, steps_model("centred"), control$refineTol, control$refineSteps)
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

# The candidate of the observations that the fit may start its finish from
# instead of the location-free estimate: the lowest objective among the
# converged concentration steps from the starts of stage_steps(), of those
# that a tight cluster does not fool.  A subset fitted to a cluster of
# outliers and the clean observations next to it has a small determinant,
# but its own estimate leaves about its h observations and no more within
# the 97.5% quantile of chi-squared, where a clean subset's leaves the clean
# observations' 97.5% (measured: 20% in a cluster of sd 0.01 at distance 10,
# n 400, p 20: 1.01-1.03 h against 1.44-1.49 h); a candidate must leave
# candidate_inside_share times h.  It replaces the location-free estimate
# when the converged steps from that estimate fail that check or reach an
# objective (log-determinant) higher by more than candidate_margin: on
# clean data the starts' objectives lay within 0.1 of one another (n 100-2000,
# p 5-20), where the location-free estimate had broken down by 1.5-6.
#
# Returns NULL when no candidate passes (or the subset would hold every
# observation), else the reweighted estimate of the best candidate
# (reweighted_observations(): center, scatter, distances) and `replaces`.
candidate_inside_share <- 1.05
candidate_margin <- 0.5

# Whether the steps' result `r` (h of the observations X) leaves more than
# candidate_inside_share times h observations within the 97.5% quantile of
# chi-squared under its scatter times the consistency factor `factor`.
leaves_room <- function(X, r, h, factor) {
  !r$exact && sum(center_distances(X, r$center, r$scatter * factor) <= stats::qchisq(0.975, ncol(X))) >=
    candidate_inside_share * h
}

observation_candidate <- function(X, S, m0, control) {
  steps <- stage_steps(X, S, m0, control)
  if (is.null(steps)) return(NULL)
  p <- ncol(X)
  h <- steps$h
  a <- h / nrow(steps$rows)
  factor <- a / stats::pchisq(stats::qchisq(a, p), p + 2)
  cut <- stats::qchisq(0.975, p)
  runs <- lapply(steps$starts, function(st) stage_converge(steps$rows, st, h, control))
  runs <- c(runs, random_candidates(steps$rows, h, factor, control))
  objective <- vapply(runs, function(r) if (r$exact) Inf else r$objective, 0)
  holds <- vapply(runs, function(r) leaves_room(steps$rows, r, h, factor), NA)
  if (!any(holds)) return(NULL)
  best <- which(holds)[which.min(objective[holds])]
  r <- runs[[best]]
  keep <- center_distances(X, r$center, r$scatter * factor) <= cut
  est <- reweighted_observations(X, keep, cut)
  if (is.null(est)) return(NULL)
  est$replaces <- !holds[1L] || objective[best] < objective[1L] - candidate_margin
  est
}

# Random starts of the observations' candidates: `starts` subsets of p + 1
# observations, drawn from a stream of the fit's own seeded from the data
# (own_stream()), each taken two concentration steps on at most
# random_rows of the observations X spread over them (the subset size
# scaled to them); the best random_kept of those that pass leaves_room()
# (by objective) are then run to convergence on all of X.  A random start
# holds p + 1 clean observations with probability (1 - e)^(p + 1) when a
# share e is outlying: they find the subsets that the deterministic starts
# miss when outliers are many and p small (40% shifted by 2 or a point mass
# of 40% at p = 5, where the deterministic starts of the observations and of
# the differences all lay on the outliers).
random_starts <- 50L
random_rows <- 300L
random_kept <- 3L

random_candidates <- function(X, h, factor, control, starts = random_starts) {
  p <- ncol(X)
  model <- steps_model("centred")
  Xr <- X[spread_rows(nrow(X), random_rows), , drop = FALSE]
  nr <- nrow(Xr)
  hr <- h_alpha(0.5, nr, p)
  if (hr >= nr) return(list())
  ar <- hr / nr
  factorRows <- ar / stats::pchisq(stats::qchisq(ar, p), p + 2)
  picks <- own_stream(data_seed(X), function() lapply(seq_len(starts), function(i) sample.int(nr, p + 1L)))
  first <- lapply(picks, function(r) {
    Y <- Xr[r, , drop = FALSE]
    center <- colMeans(Y)
    S <- crossprod(Y - each_row(center, p + 1L)) / p
    if (!(rcond(S) > 1e-12)) return(NULL)
    r <- concentrate(Xr, list(center = center, scatter = S), hr, model, -Inf, 2L, ordered = FALSE)
    # those that a cluster does not fool, as for every candidate
    if (!leaves_room(Xr, r, hr, factorRows)) return(NULL)
    r
  })
  first <- first[!vapply(first, is.null, NA)]
  if (!length(first)) return(list())
  objective <- vapply(first, `[[`, 0, "objective")
  best <- first[order(objective)[seq_len(min(random_kept, length(first)))]]
  lapply(best, function(r) stage_converge(X, r[c("center", "scatter")], h, control))
}

# A seed taken from the data X, so that the same data give the same random
# starts under any seed of the user's: from the ranks of the values in each
# column of at most 1000 rows spread over them, which do not change when a
# variable is shifted or rescaled (as the fit's result does not).
data_seed <- function(X) {
  Y <- X[spread_rows(nrow(X), 1000L), , drop = FALSE]
  ranks <- apply(Y, 2L, rank, ties.method = "first")
  s <- sum((ranks * seq_along(ranks)) %% 9973) + nrow(X) * 31 + ncol(X)
  as.integer(s %% 2147483647)
}

# f() run on R's Mersenne-Twister generator seeded by `seed`; R's random
# state and generator kinds are left as they were.
own_stream <- function(seed, f) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kinds <- RNGkind()
  on.exit({
    do.call(RNGkind, as.list(kinds))
    if (had) assign(".Random.seed", saved, envir = env) else if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
  }, add = TRUE)
  suppressWarnings(set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection"))
  f()
}
