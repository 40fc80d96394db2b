# The cutoff of the flags: the one bound on the squared robust distances
# above which an observation is flagged, for every row of the fit alike (so
# that `flagged` is `distances > distanceCutoff`, and print(), summary(),
# plot() and predict() read the same bound).
#
# "calibrated" (the default) starts from the F bound for distances under a
# reweighted estimate (Cerioli, 2010),
#   F(m) = (m + 1) / m * (m - 1) p / (m - p) * F_{p, m - p}(1 - level),
# with m the rows whose squared distance is within the 97.5% quantile of
# chi-squared (those that form the reweighted estimate): the distribution of
# the distance of a row that took no part in an estimate from m normal rows.
# The bound is then multiplied by g(n, p), simulated so that 2.5% of the
# distances of clean normal observations exceed it (R/cutoff-table.R, from
# inst/calibration/cutoff-sim.R), for each kind of distances: location-free
# fits, the observations' final stage, MCD0. F(m) alone flagged about 1% of
# clean rows at p / n = 0.1 (the rows inside the estimate have the smaller,
# Beta-like distances) and 6% at p / n = 0.4 (the robust scatter's
# eigenvalues spread more than a sample covariance's); qchisq(0.975, p)
# flagged 17-21% at p / n of 0.2-0.4 and 41% at n = 1000, p = 200.
# "chisq": the quantile of chi-squared, the rule of robustbase's covMcd and of
# the earlier fits, for comparison with them.
#
# A regularised fit's distances are not chi-squared, nor F: its cutoff starts
# from the one calibrated on the distances themselves (calibrated_cutoff(),
# the cube of the median plus qnorm(1 - level) MADs of their cube roots),
# and under "calibrated" that is multiplied by a simulated g(n, p) of its own
# for each method (regularised_flag_cutoff()). The cutoff alone flagged
# 4.1-4.9% of clean rows for MCD0 at n 30-50, p 20-40 (measured, 120
# samples) and up to 5.6% at p above n, while the reweighting of all pairs
# stayed near 2.5%: the distances of the rows inside and outside the
# reweighted subset form a mixture whose upper tail the median and MAD of one
# normal law understate, the more so the fewer working rows hold each
# observation. Under "chisq" it stays as it was, unmultiplied at 97.5%.

flag_rule_choices <- c("calibrated", "chisq")

# The bound that chooses the rows counted in m, and the level of the
# reweighting that forms the estimate the distances are taken under.
flag_inside_level <- 0.975

check_flag_rule <- function(flagRule, flagLevel) {
  rule <- check_method(flagRule, flag_rule_choices, "flagRule")
  if (!(is_single_number(flagLevel) && flagLevel > 0 && flagLevel <= 0.25)) {
    stop(sprintf("'flagLevel' must be a number above 0 and at most 0.25, not %s", describe_value(flagLevel)),
         call. = FALSE)
  }
  list(rule = rule, level = flagLevel)
}

# The default rule, for the callers that do not choose one.
default_flags <- list(rule = "calibrated", level = 0.025)

# The F bound at `level` for distances under an estimate from m of the rows
# (m > p + 1); the chi-squared quantile when m is too small for it.
f_cutoff <- function(m, p, level) {
  if (!(m > p + 1)) return(stats::qchisq(1 - level, p))
  (m + 1) / m * (m - 1) * p / (m - p) * stats::qf(1 - level, p, m - p)
}

# The cutoff on the squared distances `d` of the rows of a fit in p
# variables, by the rule `flags` (a list of `rule` and `level`, as
# check_flag_rule() returns); `kind` says which distances they are: "free"
# (a location-free fit), "stage" (the observations' final stage) or "mcd0".
# `inside`, when given, marks the rows of the reweighted subset: under the
# calibrated rule none of them is flagged (the cutoff is raised to the
# largest of their distances, which is rarely needed: they are the rows
# closest to the estimate). The regularised distances have a cutoff of
# their own (regularised_flag_cutoff()).
flag_cutoff <- function(d, p, flags, kind = "free", inside = NULL, level = flags$level) {
  if (flags$rule == "chisq") return(stats::qchisq(1 - level, p))
  finite <- is.finite(d)
  if (!all(finite)) d <- d[finite]
  n <- length(d)
  m <- sum(d <= stats::qchisq(flag_inside_level, p))
  cut <- cutoff_multiplier(n, p, kind) * f_cutoff(m, p, level)
  if (!is.null(inside) && any(inside)) cut <- max(cut, d[inside])
  cut
}

# The cutoff on the squared distances `d` of the observations of a
# regularised fit in p variables (p the number of variables of the data,
# whatever the coordinates the distances were taken in), by the rule `flags`;
# `kind` is that of the method's regularised distances (regularised_kind()).
regularised_flag_cutoff <- function(d, p, flags, kind) {
  if (flags$rule == "chisq") return(calibrated_cutoff(d))
  cutoff_multiplier(sum(is.finite(d)), p, kind) * calibrated_cutoff(d, 1 - flags$level)
}

# The kind of a method's regularised distances in the table of multipliers:
# MCDsymALL, MCDsymM and MCD0 reweight differently (regularised_estimate()).
regularised_kind <- function(method) {
  switch(method, MCDsymALL = "regALL", MCDsymM = "regM", MCD0 = "regMCD0")
}

# The multiplier g(n, p) of a kind of distances, interpolated in the
# simulated table: linearly in p / n within each simulated n, then linearly
# in log(n) between them; below the smallest and above the largest
# simulated n, the values there at the same p / n (the multiplier depends on
# p / n much more than on n). Where p / n lies beyond the largest simulated
# at some n (n = 1000 was simulated up to p / n = 0.2), the largest smaller
# n simulated that far stands in for it; below the smallest p / n, the value
# there. The regularised kinds were simulated where their fits regularise,
# up to n = 400 (and at p above n up to n = 100).
cutoff_multiplier <- function(n, p, kind) {
  tab <- cutoff_table[!is.na(cutoff_table[[kind]]), c("n", "p", kind)]
  ns <- sort(unique(tab$n))
  r <- p / n
  at <- function(k) {
    cell <- tab[tab$n == ns[k], ]
    rs <- cell$p / ns[k]
    if (r > max(rs) && k > 1L) return(at(k - 1L))
    if (length(rs) == 1L) return(cell[[kind]])
    stats::approx(rs, cell[[kind]], min(max(r, min(rs)), max(rs)), ties = "ordered")$y
  }
  if (n <= ns[1L]) return(at(1L))
  if (n >= ns[length(ns)]) return(at(length(ns)))
  k <- findInterval(n, ns)
  w <- (log(n) - log(ns[k])) / (log(ns[k + 1L]) - log(ns[k]))
  (1 - w) * at(k) + w * at(k + 1L)
}

# What print() says of the rule: its name, the cutoff and the share of clean
# normal observations that it flags.
flag_rule_note <- function(fit) {
  if (is.null(fit$flagRule) || !is.null(fit$rho) || !is.null(fit$exactFit)) return(character(0))
  level <- format(100 * fit$flagLevel)
  what <- if (fit$flagRule == "calibrated") {
    sprintf("Cutoff %s on the squared distances: the calibrated rule (F bound times a simulated multiplier) at level %s (about %s%% of clean normal observations flagged)",
            format(signif(fit$distanceCutoff, 4)), format(fit$flagLevel), level)
  } else {
    sprintf("Cutoff %s on the squared distances: the %s%% quantile of chi-squared with %d df (%s%% of clean normal observations flagged for large n / p; more when p / n is not small)",
            format(signif(fit$distanceCutoff, 4)), format(100 * (1 - fit$flagLevel)), fit$p, level)
  }
  c(what, if (!is.null(fit$flaggedPairsKept)) {
    sprintf("Flagged observations with all their differences in the reweighted subset: %d",
            fit$flaggedPairsKept)
  })
}

# For the difference methods: how many flagged observations have every
# working row they take part in among the rows of the reweighted subset
# (weight 1), that is, no difference of theirs looked far out to the
# scatter. `pairs_of(rows)` gives the observations (i, j) of working rows,
# which it is given in increasing order.
flagged_pairs_kept <- function(flagged, weights, pairs_of) {
  n <- length(flagged)
  out <- which(weights == 0L)
  excluded <- if (length(out)) tabulate(as.vector(pairs_of(out)), n) else integer(n)
  sum(flagged & excluded == 0L, na.rm = TRUE)
}

# ---------------------------------------------------------------------------
# Rows that took no part in the fit
#
# The cutoff above is calibrated on the fitted rows, whose distances are
# smaller than those of rows the estimate did not see: the rows inside the
# reweighted subset pull the scatter towards themselves (F(m) times the
# multiplier of the fitted rows flagged 5-5.6% of new clean rows at n 100,
# p 10), and a regularised scatter has only the spread of its target beyond
# the span of the fitted rows, where a new row has most of its length (94-100%
# of new clean rows beyond the fitted rows' cutoff at n 20-100, p 30-200).
# Rows that the fit did not see, new rows given to predict() and the
# incomplete rows of na.rm = "partial", get a cutoff of their own, `newCutoff`,
# calibrated as the fitted rows' is: the F bound (Cerioli's, which is the law
# of exactly such a row) times a multiplier g simulated on new rows of the
# same law as the fitted ones (freeNew, stageNew, mcd0New of cutoff_table),
# or for a regularised fit the cutoff calibrated on the distances of fitted
# rows each held out of the scatter it is measured under (held_out_rows()).
# `newRows` of the fit holds what the cutoff on any subset of the
# coordinates needs (new_cutoff_on()): an incomplete row is measured on its
# observed coordinates against that subset's cutoff, and its distance
# carried to all p coordinates so that the one `newCutoff` flags it.

# The new rows' calibration of a plain fit: `d` the fitted rows' squared
# distances of the `kind` ("free", "stage", "mcd0") in p variables, under
# the rule `flags`. `type` "F": the cutoff on q coordinates is g times the F
# bound of m rows on q coordinates; "chisq": the chi-squared quantile.
new_rows_plain <- function(d, p, flags, kind) {
  level <- flags$level
  if (flags$rule == "chisq") {
    return(list(type = "chisq", level = level, p = p, cutoff = stats::qchisq(1 - level, p)))
  }
  d <- d[is.finite(d)]
  m <- sum(d <= stats::qchisq(flag_inside_level, p))
  g <- cutoff_multiplier(length(d), p, paste0(kind, "New"))
  list(type = "F", level = level, p = p, m = m, multiplier = g, cutoff = g * f_cutoff(m, p, level))
}

# The cutoff on the squared distance over the coordinates `o` (logical, one
# per variable) of a row that took no part in the fit with new rows'
# calibration `nr`; for the held-out calibration of a regularised fit, from
# the fitted rows X and the centre (see held_out_cutoff_on()).
new_cutoff_on <- function(nr, o, X = NULL, center = NULL) {
  q <- sum(o)
  if (q == nr$p) return(nr$cutoff)
  switch(nr$type,
    chisq = stats::qchisq(1 - nr$level, q),
    F = nr$multiplier * (if (nr$m > nr$p + 1) f_cutoff(nr$m, q, nr$level) else stats::qchisq(1 - nr$level, q)),
    held = held_out_cutoff_on(nr, o, X, center))
}

# Squared distances `d` of rows that took no part in the fit, each over
# `observed` of the p coordinates (those `o`, one row per pattern: `key`
# names the pattern of each distance), carried to all p coordinates on the
# scale of `newCutoff`: a row at the cutoff of its own coordinates lands on
# the new rows' cutoff. Under the F and chi-squared calibrations at the same
# upper tail probability of the law behind the cutoff (the F law of a row
# outside an estimate from m rows, times g; chi-squared), on the log scale
# so that a row far out keeps a finite, ordered distance; under the held-out
# calibration of a regularised fit, whose law is not known, in proportion to
# the two cutoffs.
carry_new_distances <- function(nr, d, patterns, key, X = NULL, center = NULL) {
  out <- d
  p <- nr$p
  for (k in unique(key)) {
    i <- which(key == k)
    o <- patterns[[k]]
    q <- sum(o)
    if (q == p) next
    out[i] <- switch(nr$type,
      chisq = {
        logp <- stats::pchisq(d[i], q, lower.tail = FALSE, log.p = TRUE)
        stats::qchisq(logp, p, lower.tail = FALSE, log.p = TRUE)
      },
      F = carry_f(d[i], q, p, nr$m, nr$multiplier),
      held = d[i] * (nr$cutoff / held_out_cutoff_on(nr, o, X, center)))
  }
  out
}

# The F law of f_cutoff(): a squared distance over q coordinates is g * a(q)
# * F(q, m - q), a(q) = (m + 1) / m * (m - 1) q / (m - q); chi-squared times g
# where m is too small for it.
carry_f <- function(d, q, p, m, g) {
  if (!(m > p + 1)) {
    logp <- stats::pchisq(d / g, q, lower.tail = FALSE, log.p = TRUE)
    return(g * stats::qchisq(logp, p, lower.tail = FALSE, log.p = TRUE))
  }
  a <- function(k) (m + 1) / m * (m - 1) * k / (m - k)
  logp <- stats::pf(d / (g * a(q)), q, m - q, lower.tail = FALSE, log.p = TRUE)
  g * a(p) * stats::qf(logp, p, m - p, lower.tail = FALSE, log.p = TRUE)
}

# The fit with its cutoff of rows that took no part in it, `newCutoff`, and
# the calibration behind it, `newRows`: the held-out calibration of a
# regularised fit (regularised_observations()), else the F bound's of the
# fitted rows' distances `obs$distances` of their kind. NULL for an exact
# fit, whose rows have no distances.
add_new_rows <- function(fit, obs) {
  if (!is.null(fit$exactFit)) return(fit)
  flags <- list(rule = fit$flagRule, level = fit$flagLevel)
  nr <- if (!is.null(fit$rho)) obs$newRows else {
    kind <- if (fit$method == "MCD0") "mcd0" else if (identical(obs$stage, "observations")) "stage" else "free"
    new_rows_plain(obs$distances, fit$p, flags, kind)
  }
  if (is.null(nr)) return(fit)
  fit$newCutoff <- nr$cutoff
  fit$newRows <- nr
  fit
}

# The cutoff of rows that took no part in the fit; that of the fitted rows
# for a fit made before it had one.
new_cutoff <- function(fit) if (is.null(fit$newCutoff)) fit$distanceCutoff else fit$newCutoff

#' @rdname scatterMcd
#' @section Rows that took no part in the fit:
#' The cutoff `distanceCutoff` is calibrated on the fitted rows, whose
#' distances are smaller than those of rows the estimate did not see: the
#' fitted rows pull the scatter towards themselves, and a regularised
#' scatter has only the spread of its target beyond the span of the fitted
#' rows, where a new row has most of its length (its distances were 2.4-25
#' times the fitted rows' on clean normal data at n 20-100, p 30-200, and
#' the fitted rows' cutoff flagged 94-100% of such new clean rows; 5-5.6% on
#' a plain fit at n 100, p 10). So the fit also has `newCutoff`, the cutoff
#' for rows that took no part in it, calibrated in the same way: for a plain
#' fit the same F bound (the law of exactly such a row) times a multiplier
#' g simulated so that a share 0.025 of new clean normal rows exceeds it
#' (`inst/calibration/cutoff-sim.R simulate-new`, for each kind of
#' distances); for a regularised fit the fitted rows are split into ten
#' folds (by the rank of their standardised length, so that the folds do
#' not depend on the order of the rows), the rows of each fold are measured
#' under the reweighted scatter formed without the working rows that involve
#' them (and from the centre without them), to which they are new rows in
#' every sense, and `newCutoff` is the cutoff calibrated on those held-out
#' distances (as `distanceCutoff` is on the fitted ones) times a multiplier
#' simulated in the same way for each method (`simulate-new-regularised`).
#' The multipliers of the regularised fits were simulated on two families
#' of clean data in turn: smooth correlations \eqn{0.5^{|i-j|}}, and data of
#' low rank plus noise (3, 5 or 10 smooth or random factors, noise sd 0.1,
#' 0.3 or 0.5), on which the held-out cutoff alone flagged 3-10% of new rows
#' where it flagged 1-4% of the first family's.
#'
#' The held-out distances of a regularised fit also hold its fitted rows'
#' cutoff: a fitted row's distance is an in-sample one, under a scatter that
#' took it in, and where the fitted distances crowd together below a tail of
#' clean rows (on spectra of a few factors plus noise the cutoff calibrated
#' on them flagged up to 28% of clean rows at n 39, p 226) the image of
#' `newCutoff` on the fitted rows' scale lies above `distanceCutoff`, which
#' is then raised to it. That image is taken along Tukey's resistant line of
#' the log held-out distances on the log fitted distances (rows far out do
#' not move it), where its slope is within 0.5-2 (a flatter line, of fitted
#' distances that crowd inside the estimate while their held-out ones
#' spread, carries no cutoff: slopes near 0.1 had carried it beyond rows
#' shifted by 4 at n 30, p 60); on smooth correlations it rarely binds.
#' Under `flagRule = "chisq"` neither applies.
#'
#' `predict()` gives the squared distances of new rows, which `newCutoff`
#' flags: [augment()][augment.scatterMcd] with `newdata` flags beyond it, as
#' the fit flags its own incomplete rows (see the section on rows with
#' missing values); `distanceCutoff` flags the fitted rows. Measured by
#' `bench/new-rows.R` (20 samples per cell, 200 new rows each): 0.4-3.6% of
#' new clean rows flagged at n x p 50 x 30, 30 x 60, 100 x 60, 20 x 200 and
#' 100 x 10, for every method, and new rows shifted by 4 in every
#' coordinate all found. `newRows` holds what the cutoff on a subset of the
#' coordinates needs (the multiplier and m of a plain fit; the folds, their
#' scatters and centres and the held-out distances of a regularised one).
#' @name scatterMcd
NULL
