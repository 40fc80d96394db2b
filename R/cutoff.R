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
