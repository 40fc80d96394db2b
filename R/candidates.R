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
# objective (log-determinant) higher by more than candidate_margin +
# candidate_margin_p * p / h.  On clean data that gap shrinks with n: its
# 99% quantile over 100 samples was 0.77 at n 50, p 5, 0.72 at n 30, p 2,
# 0.30 at n 100, p 5, 0.43 at n 100, p 10, 0.03 at n 400, p 10 and 0.001
# at n 2000, p 5 (the margin: 1.93, 1.50, 1.25, 1.95, 0.90, 0.52), where
# the location-free estimate had broken down by 1.5-6.
#
# Returns NULL when no candidate passes (or the subset would hold every
# observation), else the reweighted estimate of the best candidate
# (reweighted_observations(): center, scatter, distances), `gap`,
# `replaces` and `why` (the reason, where it replaces).
candidate_inside_share <- 1.05
candidate_margin <- 0.5
candidate_margin_p <- 8

# Concentration steps that every start of the candidates takes before the
# best candidate_converged of them that leave room when converged go on to
# convergence (at most candidate_most), all on at most candidate_rows of the
# observations (the chosen one then on all of the steps' rows): the
# candidates had cost 1.8-2.9 times the rest of the fit at n 2000-10^5.
# One converged alone lost the clean subset of some samples that the best
# three found.
candidate_first_steps <- 2L
candidate_rows <- 1000L
candidate_converged <- 3L
candidate_most <- 10L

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
  # the choice is made on at most candidate_rows of the observations spread
  # over them; the candidate chosen then goes on to convergence on all
  # those of the steps
  full <- steps$rows
  hFull <- steps$h
  Xs <- full[spread_rows(nrow(full), candidate_rows), , drop = FALSE]
  h <- if (nrow(Xs) == nrow(full)) hFull else h_alpha(0.5, nrow(Xs), p)
  if (h >= nrow(Xs)) return(NULL)
  a <- h / nrow(Xs)
  factor <- a / stats::pchisq(stats::qchisq(a, p), p + 2)
  cut <- stats::qchisq(0.975, p)
  model <- steps_model("centred")
  # every start's first steps; then the location-free estimate's (the
  # reference) and the best of the others' go on to convergence
  first <- function(st) concentrate(Xs, st, h, model, control$refineTol, candidate_first_steps)
  go_on <- function(r) {
    if (r$exact || !(r$gain > control$refineTol) || r$steps >= control$refineSteps) return(r)
    more <- concentrate(Xs, r, h, model, control$refineTol, control$refineSteps - r$steps)
    more$steps <- more$steps + r$steps
    more
  }
  # the location-free estimate's steps go on to convergence (its objective
  # is the reference); the others', deterministic and random, in the order
  # of their first steps' objectives, one per subset, until
  # candidate_converged of them still leave room when converged (a subset
  # that takes in a point mass near the data can leave room after two steps
  # and not at the end)
  runs <- list(go_on(first(steps$starts[[1L]])))
  others <- lapply(c(steps$starts[-1L], random_candidates(Xs, h, factor)), first)
  objective <- vapply(others, function(r) if (r$exact) Inf else r$objective, 0)
  room <- vapply(others, function(r) leaves_room(Xs, r, h, factor), NA)
  distinct <- !duplicated(signif(objective, 10))
  held <- 0L
  for (i in which(room & distinct)[order(objective[room & distinct])]) {
    r <- go_on(others[[i]])
    runs[[length(runs) + 1L]] <- r
    if (leaves_room(Xs, r, h, factor)) held <- held + 1L
    if (held == candidate_converged || length(runs) > candidate_most) break
  }
  objective <- vapply(runs, function(r) if (r$exact) Inf else r$objective, 0)
  holds <- vapply(runs, function(r) leaves_room(Xs, r, h, factor), NA)
  if (!any(holds)) return(NULL)
  best <- which(holds)[which.min(objective[holds])]
  r <- runs[[best]]
  if (nrow(Xs) < nrow(full)) {
    r <- concentrate(full, r[c("center", "scatter")], hFull, model, control$refineTol, control$refineSteps)
    aFull <- hFull / nrow(full)
    factor <- aFull / stats::pchisq(stats::qchisq(aFull, p), p + 2)
  }
  keep <- center_distances(X, r$center, r$scatter * factor) <= cut
  est <- reweighted_observations(X, keep, cut)
  if (is.null(est)) return(NULL)
  est$gap <- objective[1L] - objective[best]
  est$replaces <- !holds[1L] || est$gap > candidate_margin + candidate_margin_p * p / h
  est$why <- if (!holds[1L]) {
    "the steps from the location-free estimate ended on a subset that leaves too few observations within its cutoff (a tight cluster)"
  } else if (est$replaces) {
    sprintf("it reached a log-determinant %s below the steps from the location-free estimate", format(signif(objective[1L] - objective[best], 3)))
  }
  est
}

# Random starts of the observations' candidates: `starts` subsets of p + 1
# observations (fewer above 10 variables), drawn from a stream of the fit's
# own seeded from the data (own_stream()), each taken random_steps
# concentration steps on at most random_rows of the observations X spread
# over them (the subset size scaled to them), all starts at once in matrix
# products; returns the estimates (center, scatter) of the best random_kept
# by objective of those that leave room as leaves_room() asks, as starts of
# the candidates.  A random start holds p + 1 clean observations with
# probability (1 - e)^(p + 1) when a share e is outlying: they find the
# subsets that the deterministic starts miss when outliers are many and p
# small (40% shifted by 2, or a point mass of 40%, at p = 5, where the
# deterministic starts of the observations and of the differences all lay
# on the outliers).
random_starts <- 200L
random_rows <- 200L
random_kept <- 3L
random_steps <- 1L

random_candidates <- function(X, h, factor, starts = random_starts) {
  p <- ncol(X)
  Xr <- X[spread_rows(nrow(X), random_rows), , drop = FALSE]
  nr <- nrow(Xr)
  hr <- h_alpha(0.5, nr, p)
  if (hr >= nr) return(list())
  ar <- hr / nr
  factorRows <- ar / stats::pchisq(stats::qchisq(ar, p), p + 2)
  # above 10 variables fewer starts, at the cost of 10 (their steps cost
  # p^2 a row, and a clean start is rare there anyway)
  if (p > 10L) starts <- max(20L, as.integer(round(starts * (10 / p)^2)))
  picks <- own_stream(data_seed(X), function() replicate(starts, sample.int(nr, p + 1L)))
  member <- matrix(0, starts, nr)
  member[cbind(rep(seq_len(starts), each = p + 1L), as.vector(picks))] <- 1
  # random_steps concentration steps of every start at once
  for (step in seq_len(random_steps)) {
    est <- subset_estimates(Xr, member)
    d <- all_distances(Xr, est)
    member <- smallest_members(d, hr)
  }
  est <- subset_estimates(Xr, member)
  # the best by objective of those that a cluster does not fool, as for
  # every candidate (looked at in the order of their objectives)
  kept <- list()
  for (j in utils::head(order(est$logdet)[est$ok[order(est$logdet)]], 4L * random_kept)) {
    start <- list(center = est$centers[j, ], scatter = subset_scatter(est, j), exact = FALSE)
    if (!leaves_room(Xr, start, hr, factorRows)) next
    kept[[length(kept) + 1L]] <- start[c("center", "scatter")]
    if (length(kept) == random_kept) break
  }
  kept
}

# The mean and covariance (divided by the count) of the rows of X in each
# row of the 0/1 matrix `member` (one row per subset, a column per row of
# X), from the
# subsets' first and second moments in two matrix products, and the
# covariances' Cholesky roots computed for all subsets at once (each entry a
# vector over the subsets).  Returns the centres (one row per subset), the
# root's entries (`root[[l]][[m]]`, m >= l), the log-determinants and `ok`,
# FALSE where a covariance is not positive definite.
subset_estimates <- function(X, member) {
  p <- ncol(X)
  k <- rowSums(member)
  iu <- which(upper.tri(diag(p), diag = TRUE), arr.ind = TRUE)
  first <- member %*% X / k
  second <- member %*% (X[, iu[, 1L], drop = FALSE] * X[, iu[, 2L], drop = FALSE]) / k
  at <- matrix(0L, p, p)
  at[iu] <- seq_len(nrow(iu))
  cov <- function(l, m) second[, at[min(l, m), max(l, m)]] - first[, l] * first[, m]
  root <- vector("list", p)
  ok <- rep(TRUE, nrow(member))
  logdet <- numeric(nrow(member))
  for (l in seq_len(p)) {
    root[[l]] <- vector("list", p)
    variance <- cov(l, l)
    diagonal <- variance
    for (m in seq_len(l - 1L)) diagonal <- diagonal - root[[m]][[l]]^2
    # what is left of the variance beyond rounding: not on a hyperplane
    ok <- ok & is.finite(diagonal) & diagonal > 1e-10 * variance
    r <- sqrt(pmax(diagonal, 0))
    root[[l]][[l]] <- r
    logdet <- logdet + 2 * log(r)
    for (cc in seq_len(p - l) + l) {
      v <- cov(l, cc)
      for (m in seq_len(l - 1L)) v <- v - root[[m]][[l]] * root[[m]][[cc]]
      root[[l]][[cc]] <- v / r
    }
  }
  logdet[!ok] <- Inf
  list(centers = first, root = root, logdet = logdet, ok = ok)
}

# The covariance of subset j from subset_estimates()'s root: R'R.
subset_scatter <- function(est, j) {
  p <- length(est$root)
  R <- matrix(0, p, p)
  for (l in seq_len(p)) for (m in l:p) R[l, m] <- est$root[[l]][[m]][j]
  crossprod(R)
}

# The squared distances of the rows of X (n x p) from each subset's centre
# under its covariance (subset_estimates()), a K x n matrix (a row per
# subset).  The inverses W of the roots (R = chol(S), S^-1 = W W') are taken
# for all subsets at once, entry by entry; then one matrix product gives
# every row's x'W for every subset, block l of K columns holding the l-th
# coordinate, less the centre's c'W.  Inf for a subset whose covariance is
# not positive definite.
all_distances <- function(X, est) {
  n <- nrow(X)
  p <- ncol(X)
  K <- length(est$ok)
  R <- est$root
  # W upper triangular: W[l, l] = 1 / R[l, l]; W[m, l] = -(sum over
  # m <= k < l of W[m, k] R[k, l]) / R[l, l]
  W <- vector("list", p)
  for (m in seq_len(p)) W[[m]] <- vector("list", p)
  for (l in seq_len(p)) {
    W[[l]][[l]] <- 1 / R[[l]][[l]]
    for (m in seq_len(l - 1L)) {
      v <- 0
      for (k in m:(l - 1L)) v <- v + W[[m]][[k]] * R[[k]][[l]]
      W[[m]][[l]] <- -v / R[[l]][[l]]
    }
  }
  zero <- numeric(K)
  A <- matrix(0, p, p * K)
  shift <- numeric(p * K)
  for (l in seq_len(p)) {
    cols <- (l - 1L) * K + seq_len(K)
    sh <- zero
    for (m in seq_len(l)) {
      A[m, cols] <- W[[m]][[l]]
      sh <- sh + est$centers[, m] * W[[m]][[l]]
    }
    shift[cols] <- sh
  }
  Y <- X %*% A - rep(shift, each = n)
  Y <- Y * Y
  D <- Y[, seq_len(K), drop = FALSE]
  for (l in seq_len(p - 1L) + 1L) D <- D + Y[, (l - 1L) * K + seq_len(K), drop = FALSE]
  D <- t(D)
  D[!est$ok, ] <- Inf
  D
}

# The 0/1 membership (K x n, as D) of the h columns with the smallest
# distances in each row of D (the lower positions among equal distances):
# one sort of all rows at once.
smallest_members <- function(D, h) {
  K <- nrow(D)
  n <- ncol(D)
  o <- order(rep(seq_len(K), times = n), D, method = "radix")
  # o holds the positions of row 1's distances in increasing order, then
  # row 2's, ...
  M <- matrix(0, K, n)
  M[o[rep((seq_len(K) - 1L) * n, each = h) + seq_len(h)]] <- 1
  M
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
