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

# The level beyond which the observations far out under the observations'
# candidate stay out of a finish that starts from the location-free estimate.
# Measured (8-20 samples a cell): 10% of N(0, I) rows shifted by 4 in one
# coordinate (n 300, p 5) were found at a recall of 0.61, 0.57 and 0.51 at
# levels 0.01, 0.005 and 0.002 (0.45 without), and the shape efficiency on
# clean data at n 100, p 2 was 0.72, 0.78 and 0.82 (0.83 without).
candidate_level <- 0.005

# The least share of the observations that the observations' candidate must
# find far out, beyond chance, for its estimate to replace the location-free
# one (a group that inflates a scatter of differences holds a tenth of them
# or more).  Without it the candidate's noisier estimate replaced the
# location-free one on 5% of clean samples at n 50, p 5, on a few rows.
missed_share <- 0.1

# For method = "auto" on plain data (a$oneAnswer), not an exact fit: the
# finish (finish_fit()) from the location-free estimate, or from the
# observations' candidate where it replaces that estimate
# (observation_candidate(), where the plan allows it: a$candidates, or where
# the candidate finds a group that the location-free estimate misses).  The
# finish leaves out the observations far out (level finish_level) under the
# estimate it starts from, and those far out under the candidate (level
# candidate_level) when the location-free estimate starts.  When that
# answer flags more than the n - h observations an MCD may leave out, the
# finish from the other estimate replaces it where it does not.  `obs` are
# the location-free results, `found` the search's, Z its working rows.
# Returns `obs` with the finish's centre, distances, flags and scatter
# (`stage` says which estimate it started from, `why` why), and the working
# rows it kept as `workingWeights`; `obs` as it was when the finish cannot
# form a scatter.
answer_step <- function(a, found, obs, Z) {
  if (!a$oneAnswer || !is.null(found$exactFit)) return(obs)
  # the observations about the location-free centre, so that data far from
  # the origin keep their digits in the centres and distances to come
  offset <- obs$center / a$unit
  X <- in_unit(a$X, a$unit)
  X <- X - each_row(offset, nrow(X))
  n <- nrow(X)
  p <- ncol(X)
  far <- function(d, kind) far_out(d, p, a$flags, kind)
  free <- list(center = numeric(p), scatter = found$reScatter,
               exclude = far(obs$distances, "free"), stage = "location-free")
  start <- free
  other <- NULL
  if (a$candidates) {
    cand <- observation_candidate(X, found$reScatter, free$center, a$control)
    if (!is.null(cand)) {
      # or where it finds more observations far out (beyond its cutoff at
      # level 1 - stageLevel) that the location-free estimate does not flag
      # than chance allows, and at least missed_share of them: a group that
      # inflates that estimate
      level <- a$control$stageLevel
      missed <- sum(!obs$flagged & cand$distances >
                      flag_cutoff(cand$distances, p, a$flags, "stage", level = 1 - level))
      own <- list(center = cand$center, scatter = cand$scatter, exclude = far(cand$distances, "stage"),
                  stage = "observations")
      if (cand$replaces || missed > max(stats::qbinom(level, n, 1 - level), missed_share * n)) {
        own$why <- if (cand$replaces) cand$why else sprintf("it found %d observations far out that the location-free estimate does not flag", missed)
        start <- own
        other <- free
      } else {
        # its observations far out (at a level below the finish's: on clean
        # data its estimate is the noisier) stay out of the finish too
        start$also <- far_out(cand$distances, p, a$flags, "stage", level = candidate_level)
        other <- own
      }
    }
  }
  touches <- working_rows_touching(a$method, n, a$m, nrow(Z), a$order)
  fin <- finish_fit(X, Z, touches, start, a$flags)
  # an answer that flags more than the n - h observations an MCD may leave
  # out has imploded onto a cluster (or broken down): the finish from the
  # other estimate, where it does not
  h <- h_alpha(0.5, n, p)
  holds <- function(f) !is.null(f) && sum(!f$flagged) >= h
  if (!holds(fin) && !is.null(other)) {
    alt <- finish_fit(X, Z, touches, other, a$flags)
    if (holds(alt)) {
      fin <- alt
      start <- other
    }
  }
  if (is.null(fin)) return(obs)
  old <- obs$flagged
  center <- fin$center + offset
  obs$center <- stats::setNames(center * a$unit, colnames(a$X))
  # the finite-sample multiplier of the location-free reweighting, which the
  # finish falls short by as much (mean eigenvalue of Sigma^-1 S at n 50,
  # 300 samples: 0.990 at p 2 and 0.978 at p 5, against multipliers of
  # 1.010 and 1.022)
  fin$scatter <- fin$scatter * a$tuning$small[["reweighted"]]
  # the distances as predict() takes them, from the data about the centre
  d <- center_distances(in_unit(a$X, a$unit), center, fin$scatter)
  obs$cutoff <- flag_cutoff(d, p, a$flags, "free")
  obs$distances <- d
  obs$flagged <- d > obs$cutoff
  obs$weights <- as.numeric(!obs$flagged)
  obs$scatter <- fin$scatter
  obs$stage <- start$stage
  obs$why <- start$why
  # the finish's working rows, in the search's order of the working rows
  obs$workingWeights <- as.integer(fin$keep)
  obs$missed <- sum(obs$flagged & !old)
  obs
}

# Rounds of the finish at most; it stops earlier when a round leaves out the
# same observations as the one before (two to four rounds, measured).
finish_rounds <- 10L

# The finish from the start `start`: `center` and `scatter` (the
# location-free estimate or the observations' candidate, in the search's
# unit), `exclude` (the observations far out under it) and `also` (NULL, or
# those far out under the other estimate); both stay out in every round.  X
# are the observations in the search's unit (data order), Z the working
# rows, touches(out) which working rows have an observation among those
# marked in `out` (data order; working_rows_touching()).  Each round keeps
# the working rows whose squared distance under the current scatter is
# within twice the 97.5% quantile of chi-squared (a difference of two
# observations is N(0, 2 Sigma)) and whose observations are both kept, forms
# their cross-product over twice their number times the reweighting factor,
# takes the centre as the mean of the observations kept, and rescales the
# scatter so that the median distance of the observations kept is that of
# chi-squared truncated at their share (the normal factors hold for large n
# only; measured against rescaling by the median of the observations within
# the 97.5% quantile, and against no rescaling: the same shape efficiency on
# clean data within 0.01, and 10% of the rows shifted by 4 in one coordinate
# found at a recall of 0.59 against 0.59 and 0.52).  Returns the estimate
# (center, scatter), the distances, flags and cutoff of the observations,
# the working rows kept (`keep`), the observations left out in the last
# round (`excluded`) and the rounds run; NULL when the working rows kept give
# a singular scatter.
finish_fit <- function(X, Z, touches, start, flags) {
  p <- ncol(X)
  pairCut <- 2 * stats::qchisq(0.975, p)
  factor <- 0.975 / stats::pchisq(stats::qchisq(0.975, p), p + 2)
  # the median distance of the observations kept, at normal data: they are
  # those within about the (1 - finish_level) quantile
  kept_median <- stats::qchisq(0.5 * (1 - finish_level), p)
  # the observations that stay out in every round
  out <- if (is.null(start$also)) start$exclude else start$exclude | start$also
  excluded <- out
  S <- start$scatter
  rows <- NULL
  C <- NULL
  for (round in seq_len(finish_rounds)) {
    keep <- native_MahaO2(Z, S) <= pairCut
    if (any(excluded)) keep <- keep & !touches(excluded)
    old <- rows
    rows <- which(keep)
    if (length(rows) <= p) return(NULL)
    # later rounds change few working rows: their cross-product is updated
    C <- update_cross(Z, C, old, rows)$C
    S <- C / (2 * length(rows)) * factor
    if (is.null(scatter_factor(S))) return(NULL)
    center <- colMeans(X[!excluded, , drop = FALSE])
    d <- center_distances(X, center, S)
    s <- stats::median(d[!excluded]) / kept_median
    S <- S * s
    d <- d / s
    # the start's far observations stay out: a group found far out by the
    # start need not stay far out under a scatter that half of it inflates
    now <- out | far_out(d, p, flags, "free")
    if (identical(now, excluded)) break
    excluded <- now
  }
  cutoff <- flag_cutoff(d, p, flags, "free")
  list(center = center, scatter = S, distances = d, flagged = d > cutoff, cutoff = cutoff,
       keep = keep, excluded = excluded, rounds = round)
}

# A function of a logical vector `out` over the observations (data order)
# that tells which working rows of `method` have one of them: for all pairs,
# through the pairs' observations; for successor differences (observation i
# of the search's `order` minus its k-th cyclic successor, row (i - 1) m +
# k), by m shifts of `out` in that order, without the pairs' numbers.
working_rows_touching <- function(method, n, m, N, order = NULL) {
  if (method == "MCDsymALL") {
    pairs <- working_pairs(method, n, m, seq_len(N), order)
    return(function(out) out[pairs[, 1L]] | out[pairs[, 2L]])
  }
  function(out) {
    o <- if (is.null(order)) out else out[order]
    touched <- matrix(FALSE, m, n)
    for (k in seq_len(m)) touched[k, ] <- o | o[c(seq.int(k + 1L, length.out = n - k), seq_len(k))]
    as.vector(touched)
  }
}

# The observations far out under distances `d` (p variables, flags' rule
# `flags`, kind of distances `kind`), which the finish leaves out: beyond the
# flags' cutoff at level finish_level, or beyond the same level of the
# distances' own spread where that lies farther.  The flags' cutoff is
# calibrated for normal data; on heavy-tailed clean data it left out 25-40%
# of the observations (multivariate t3, n 2000, p 20), whose differences
# then shrank the scale until 46% were flagged (covMcd's: 37%).  The
# distances' own spread is taken from the cube roots of those within a
# cutoff (trimmed_spread(), which a group of outliers does not move as it
# moves their median and MAD): on normal data it lies near the flags'
# cutoff, on t3 data far beyond it (flags: 35% of those rows).  Measured
# against the median and MAD of all cube roots, which held the t3 rows at
# 31% but cost a tenth of the recall of 10% shifted by 4 in one coordinate.
spread_most <- 10000L

far_out <- function(d, p, flags, kind, level = finish_level) {
  cut <- flag_cutoff(d, p, flags, kind, level = level)
  # the spread from at most spread_most of the distances, spread over them
  r <- d[is.finite(d)]
  r <- r[spread_rows(length(r), spread_most)]^(1 / 3)
  if (length(r) >= min_calibration_rows) {
    t <- trimmed_spread(r)
    own <- (t[["centre"]] + stats::qnorm(1 - level) * t[["spread"]])^3
    if (is.finite(own) && own > cut) cut <- own
  }
  d > cut
}
