# The finish of the default fit: one reweighting of the working rows (the
# differences of observations) that leaves out every difference of an
# observation found far out, repeated until those observations no longer
# change, and the centre, distances and flags of the estimate it gives.
#
# The location-free scatter is efficient, but a difference of an outlier and
# a clean observation looks ordinary to it: a moderately shifted group keeps
# such differences in the reweighted subset and inflates the scatter (10% of
# the rows shifted by 4 in one coordinate took that variance to 1.8), and the
# near-zero differences within a tight cluster shrink it.  The finish
# measures the observations themselves from a centre, and drops every
# difference of an observation beyond the flags' cutoff at level
# finish_level; the scatter of the differences kept then gives the next
# distances.  On clean data it drops about 1% of the observations' pairs,
# which costs 1-4% of the location-free scatter's shape efficiency
# (n 100-2000, p 2-20).
finish_level <- 0.01

# Rounds of the finish at most; it stops earlier when a round leaves out the
# same observations as the one before (two to four rounds, measured).
finish_rounds <- 10L

# The finish from the start `start` (center, scatter: the location-free
# estimate or the observations' candidate, in the search's unit; `exclude`:
# the observations left out in the first round).  X are the observations in
# the search's unit (data order), Z the working rows, `pairs` the two
# observations of each working row (working_pairs(), data order).  Each
# round keeps the working rows whose squared distance under the current
# scatter is within twice the 97.5% quantile of chi-squared (a difference of
# two observations is N(0, 2 Sigma)) and whose observations are both kept,
# forms their cross-product over twice their number times the reweighting
# factor, takes the centre as the mean of the observations kept, and rescales
# the scatter so that the median distance of the observations kept is that
# of chi-squared truncated at their share (the normal factors hold for large
# n only; measured against rescaling by the median of the observations
# within the 97.5% quantile, and against no rescaling: the same shape
# efficiency on clean data within 0.01, and 10% of the rows shifted by 4 in
# one coordinate found at a recall of 0.59 against 0.59 and 0.52).  Returns the estimate (center, scatter),
# the distances, flags and cutoff of the observations, the working rows kept
# (`keep`), the observations left out in the last round (`excluded`) and the
# rounds run; NULL when the working rows kept give a singular scatter.
finish_fit <- function(X, Z, pairs, start, flags) {
  p <- ncol(X)
  pairCut <- 2 * stats::qchisq(0.975, p)
  factor <- 0.975 / stats::pchisq(stats::qchisq(0.975, p), p + 2)
  # the median distance of the observations kept, at normal data: they are
  # those within about the (1 - finish_level) quantile
  kept_median <- stats::qchisq(0.5 * (1 - finish_level), p)
  excluded <- start$exclude
  S <- start$scatter
  for (round in seq_len(finish_rounds)) {
    keep <- native_MahaO2(Z, S) <= pairCut
    if (any(excluded)) keep <- keep & !(excluded[pairs[, 1L]] | excluded[pairs[, 2L]])
    rows <- which(keep)
    if (length(rows) <= p) return(NULL)
    S <- cross_rows(Z, rows) / (2 * length(rows)) * factor
    if (is.null(scatter_factor(S))) return(NULL)
    center <- colMeans(X[!excluded, , drop = FALSE])
    d <- center_distances(X, center, S)
    s <- stats::median(d[!excluded]) / kept_median
    S <- S * s
    d <- d / s
    # the first round's observations stay out: a group found far out by the
    # start need not stay far out under a scatter that half of it inflates
    now <- start$exclude | d > flag_cutoff(d, p, flags, "free", level = finish_level)
    if (identical(now, excluded)) break
    excluded <- now
  }
  cutoff <- flag_cutoff(d, p, flags, "free")
  list(center = center, scatter = S, distances = d, flagged = d > cutoff, cutoff = cutoff,
       keep = keep, excluded = excluded, rounds = round)
}
