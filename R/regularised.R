# The regularised scatter for many variables (p near or above the number of
# observations): concentration steps under the subset's scatter shrunk
# towards a target, in the manner of the minimum regularised covariance
# determinant (MRCD; Boudt, Rousseeuw, Vanduffel and Verdonck, 2020), on the
# fit's working rows about the origin.
#
# The working rows Z are first scaled column by column by their robust scales
# about the origin (origin_scales()), so that a clean working row has about
# unit spread in every variable; the target is then the identity.  A subset H
# of h rows gives
#
#     K(H) = rho * I + (1 - rho) * c * crossprod(W_H) / h,
#
# with c the factor that makes the subset's scatter consistent for the
# working rows' own scatter.  Each step keeps the h rows with the smallest
# distances under K(H) (distances by the registered MahaO2), and the
# objective is the log-determinant of K(H), which a step never raises for a
# fixed rho (the MRCD's concentration property).  rho is fixed before the
# steps: for each deterministic start, the smallest weight that brings the
# condition number of K of its first subset down to control$conditionBound
# (50, the bound of the MRCD); rho is the largest of these over the starts, so
# that every start's subset meets the bound.  It is 0 when no start needs
# it, and then the steps are the ordinary ones.

# The most a condition number of K may reach and K still be inverted in
# doubles: its smallest eigenvalue then stands clear of the rounding of its
# largest (see singular_tol).  A weight or a `conditionBound` that allows
# more is raised to it.
regularised_condition_most <- 1 / singular_tol

# The smallest weight rho in [0, 1) with cond(rho I + (1 - rho) S) <= kappa,
# from the eigenvalues of S and `extra` eigenvalues 0 (the directions beyond
# the span that S is given in: see regularised_frame()).
regularisation_weight <- function(S, kappa, extra = 0) {
  ev <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
  top <- max(ev)
  low <- if (extra > 0) 0 else max(0, min(ev))
  if (top <= kappa * low) return(0)
  # (rho + (1 - rho) top) = kappa (rho + (1 - rho) low)
  (top - kappa * low) / ((kappa - 1) + top - kappa * low)
}

# K of the rows `rows` of W (cross-product C) with weight rho and factor c;
# with rho = 0 and c = 1, the plain scatter C / h of the concentration steps.
regularised_scatter <- function(W, rows, rho, c, C = cross_rows(W, rows)) {
  S <- C / length(rows) * c
  if (rho > 0) {
    S <- S * (1 - rho)
    diag(S) <- diag(S) + rho
  }
  S
}

# ---------------------------------------------------------------------------
# The kernel form
#
# With p above n the working rows span at most n of the p dimensions: the
# rows of the scaled observations X / s (centred for the differences), Q
# their orthonormal basis (p x r, r their rank, at most n, from the singular
# value decomposition of X / s).  Every
# subset scatter W_H' W_H lies in that span, and K = rho I + (1 - rho) c
# W_H' W_H / h acts on it as the r x r matrix K_r = rho I_r + (1 - rho) c
# Wr_H' Wr_H / h of the coordinates Wr = W Q, and on the p - r directions
# beyond it as rho I.  So for a working row w (in the span)
#
#     w' K^-1 w = (w Q) K_r^-1 (w Q)',   log det K = log det K_r + (p - r) log rho,
#
# the Woodbury identity and the determinant lemma in the coordinates of the
# span: the concentration steps cost O(N r^2 + r^3) instead of O(N p^2 + p^3),
# and the whole fit grows linearly in p (the basis costs O(n^2 p) once, and
# the p x p scatters are formed once at the end, O(p^2 r)).  Wr are the
# working rows of the observations' coordinates X Q / s (the working rows are
# linear in the observations).  The two forms differ by rounding alone, with
# one exception: the deterministic starts' shapes, computed from
# coordinatewise transforms of the rows in all p variables, are taken within
# the span (Q' G Q), which is all that the working rows' distances see.

# The working rows Z of the observations X (in the search's order; `method`
# and `m` make the one from the other), scaled column by column by their
# robust scales about the origin: `W` all of them and `Ws` at most `most`
# spread over them, in the coordinates of the span when `kernel` (basis Q in
# `basis`, `extra` = p - r), else in all p variables (`basis` NULL); `D` the
# scaled rows `Ws` in all p variables (for the starts).
regularised_frame <- function(Z, X, method, m, most, kernel = ncol(Z) > nrow(X)) {
  idx <- spread_rows(nrow(Z), most)
  D <- Z[idx, , drop = FALSE]
  s <- origin_scales(D)
  D <- D / rep(s, each = nrow(D))
  if (!kernel) {
    W <- Z / rep(s, each = nrow(Z))
    return(list(W = W, Ws = W[idx, , drop = FALSE], D = D, scales = s, basis = NULL,
                p = ncol(Z), extra = 0L, method = method))
  }
  Xs <- X / rep(s, each = nrow(X))
  # differences span the centred observations, not the observations: the
  # basis of the centred ones keeps the fit free of the data's location
  # (`offset`, the observations' common part beyond the basis)
  if (method != "MCD0") Xs <- Xs - rep(colMeans(Xs), each = nrow(Xs))
  sv <- La.svd(Xs)
  # the basis of the directions the data span (rank_tol): a direction of
  # rounding alone would be set by the rounding, and the starts' shapes,
  # projected on it, with it
  r <- max(1L, sum(sv$d > sv$d[1L] * rank_tol))
  W <- working_matrix(method, sv$u[, seq_len(r), drop = FALSE] * rep(sv$d[seq_len(r)], each = nrow(X)), m)
  Q <- t(sv$vt[seq_len(r), , drop = FALSE])
  offset <- if (method == "MCD0") numeric(ncol(Z)) else {
    xb <- colMeans(X) / s
    xb - drop(Q %*% crossprod(Q, xb))
  }
  list(W = W, Ws = W[idx, , drop = FALSE], D = D, scales = s, basis = Q, offset = offset,
       p = ncol(Z), extra = ncol(Z) - ncol(W), method = method)
}

# A regularised scatter K of the frame's coordinates, with weight rho, as
# the p x p matrix of the scaled variables.
full_scatter <- function(K, rho, basis) {
  if (is.null(basis)) return(K)
  diag(K) <- diag(K) - rho
  S <- basis %*% tcrossprod(K, basis)
  diag(S) <- diag(S) + rho
  S
}

# The deterministic start scatters of the frame (see start_shapes()), in its
# coordinates, each with a ridge of `ridge` (the control's startRidge) times
# its largest variance so that it can be inverted.
regularised_starts <- function(fr, ridge) {
  Q <- fr$basis
  shapes <- if (is.null(Q)) start_shapes(fr$Ws) else {
    # the coordinatewise transforms in all p variables, then taken within
    # the span; the spatial signs need no transform
    D <- fr$D
    N <- nrow(D)
    len <- sqrt(rowSums(fr$Ws^2))
    U <- fr$Ws[len > 0, , drop = FALSE] / len[len > 0]
    scores <- apply(D, 2L, function(z) {
      sign(z) * stats::qnorm((1 + rank(abs(z), ties.method = "average") / (N + 1)) / 2)
    })
    list(spatialSigns = crossprod(U) / max(1, nrow(U)),
         normalScores = crossprod(scores %*% Q) / N,
         tanh = crossprod(tanh(D) %*% Q) / N)
  }
  lapply(shapes, function(G) {
    S <- shape_scatter(G, fr$Ws)
    # the largest variance of the p variables
    top <- if (is.null(Q)) max(diag(S)) else max(rowSums((Q %*% S) * Q))
    S + diag(top * ridge, nrow(S))
  })
}

# The weight of the frame's fit: `rho` given, or the smallest that holds the
# condition number of K of every start's first subset to the bound.  Either
# is at least the weight that keeps K invertible (regularised_condition_most);
# a `rho` given below it is an error that says so.
regularised_weight <- function(first, rho, extra, p, control) {
  least <- max(vapply(first, regularisation_weight, 0, kappa = regularised_condition_most, extra = extra))
  if (is.null(rho)) {
    kappa <- min(control$conditionBound, regularised_condition_most)
    return(max(least, vapply(first, regularisation_weight, 0, kappa = kappa, extra = extra)))
  }
  if (rho < least) {
    stop(sprintf("'rho' = %s leaves the regularised scatter of these data singular in double precision (condition number above %s for p = %d variables): give rho >= %s, or NULL to choose it by the condition bound",
                 format(rho), format(regularised_condition_most), p, format(signif(least * 1.01, 2))),
         call. = FALSE)
  }
  rho
}

# The regularised search on the frame `fr` (regularised_frame()) with subset
# size h: `factor` is the raw consistency factor of the working rows (c
# above) and `rho` the weight, or NULL to choose it by the condition bound.
# Returns the candidate with the lowest log-determinant (its scatter K in
# the frame's coordinates), with `rho` and the starts' objectives.  K is
# singular only with rho = 0, when the steps are the ordinary ones: a
# candidate whose steps meet h rows on a hyperplane is then an exact fit
# (`exact`), and it has the lowest objective.
regularised_search <- function(fr, h, factor, rho, control) {
  tol <- control$refineTol
  most <- control$refineSteps
  W <- fr$W
  Ws <- fr$Ws
  starts <- regularised_starts(fr, control$startRidge)
  first <- lapply(starts, function(S) cross_rows(W, smallest(native_MahaO2(W, S), h)) / h * factor)
  rho <- regularised_weight(first, rho, fr$extra, fr$p, control)
  model <- steps_model("regularised", factor = factor, rho = rho, extra = fr$extra)
  if (nrow(W) <= control$startScreenRows) {
    cands <- lapply(starts, function(S) concentrate(W, S, h, model, tol, most))
    obj <- vapply(cands, `[[`, 0, "objective")
    best <- cands[[which.min(obj)]]
  } else {
    # as deterministic_candidates(): the starts concentrated on rows spread
    # over W, the best of them then on all rows
    hs <- scaled_h(h, nrow(Ws), nrow(W), 0)
    cands <- lapply(starts, function(S) concentrate(Ws, S, hs, model, control$startScreenTol, most))
    obj <- vapply(cands, `[[`, 0, "objective")
    won <- which.min(obj)
    # a screening subset on a hyperplane says nothing of all rows: its start
    best <- concentrate(W, if (cands[[won]]$exact) starts[[won]] else cands[[won]]$scatter, h, model,
                        tol, most)
  }
  best$rho <- rho
  best$startObjectives <- obj
  best
}

# The weight of the second screen of the reweighting (regularised_estimate()).
# Rows outside the subset
# also lie beyond its span, where a scatter regularised with a small weight
# has little spread: clean rows outside the subset then look far out,
# however clean they are.  This weight is the smallest of rho, 0.1, 0.2,
# ..., 0.9 at which the median distance of the rows outside the subset
# exceeds that of the rows in it by no more than the subset's choice of the
# closest rows would for chi-squared distances on p degrees of freedom
# (times `slack`, for the outliers among the rows outside).  Computed on at
# most `most` working rows spread over W.
flag_weight <- function(W, best, rho, c, slack, most,
                        C = cross_rows(W, best), p = ncol(W)) {
  N <- nrow(W)
  h <- length(best)
  a <- h / N
  if (a >= 1) return(rho)
  inBest <- logical(N)
  inBest[best] <- TRUE
  idx <- spread_rows(N, most)
  Ws <- W[idx, , drop = FALSE]
  inS <- inBest[idx]
  if (sum(inS) < min_calibration_rows || sum(!inS) < min_calibration_rows) return(rho)
  base <- stats::qchisq((1 + a) / 2, p) / stats::qchisq(a / 2, p)
  for (w in sort(unique(c(rho, seq(0.1, 0.9, by = 0.1)[seq(0.1, 0.9, by = 0.1) > rho])))) {
    d <- native_MahaO2(Ws, regularised_scatter(W, best, w, c, C))
    if (stats::median(d[!inS]) / stats::median(d[inS]) <= slack * base) return(w)
  }
  0.9
}

# A cutoff for squared distances d calibrated on the distances themselves:
# the cube roots of chi-squared distances are close to normal (Wilson and
# Hilferty, 1931), so the cutoff is the cube of their median plus
# qnorm(0.975) times their MAD.  Used where the regularised scatter makes the
# chi-squared quantile the wrong yardstick (its distances are not
# chi-squared): by the screens of the reweighting, and, times a simulated
# multiplier, by the observations' flags (regularised_flag_cutoff(): the
# distances of the rows in and out of the reweighted subset mix two laws,
# beyond whose one median and MAD 2-6% of clean observations lay).
calibrated_cutoff <- function(d, level = 0.975) {
  r <- d[is.finite(d)]^(1 / 3)
  (stats::median(r) + stats::qnorm(level) * stats::mad(r))^3
}

# The calibrated cutoff of distances among which a cluster lies far out: the
# pairs of a group of outliers with the clean observations, a third of all
# pairs when a fifth of the observations are outliers, move the median and
# MAD of all distances so far that half of that cluster falls within
# calibrated_cutoff().  The clean rows' centre and spread are taken first from
# the distances within a cutoff, until it stands still (trimmed_spread());
# the rows beyond `far` of those spreads are set aside, and the calibrated
# cutoff is that of the others.  On clean distances nothing lies that far
# out, and the cutoff is calibrated_cutoff()'s.
screened_cutoff <- function(d, level = 0.975, far = 4) {
  d <- d[is.finite(d)]
  r <- d^(1 / 3)
  t <- trimmed_spread(r, level)
  near <- r <= t[["centre"]] + far * t[["spread"]]
  if (sum(near) < min_calibration_rows) return(calibrated_cutoff(d, level))
  calibrated_cutoff(d[near], level)
}

# Centre and spread of normal values r (cube roots of distances) from those
# within a cutoff at `level`: the values within are normal truncated there,
# and their quartile and median give the centre and spread of the whole;
# the cutoff then moves to the new centre plus qnorm(level) spreads, until it
# stands still (at most `most` rounds).  Starts from the median and MAD.
trimmed_spread <- function(r, level = 0.975, most = 50L) {
  z <- stats::qnorm(c(0.25, 0.5) * level)
  centre <- stats::median(r)
  spread <- stats::mad(r)
  cut <- centre + stats::qnorm(level) * spread
  # sorted once: the values within a cutoff are a prefix
  r <- sort(r)
  for (i in seq_len(most)) {
    q <- prefix_quartiles(r, findInterval(cut, r))
    s <- (q[2] - q[1]) / (z[2] - z[1])
    m <- q[2] - s * z[2]
    new <- m + stats::qnorm(level) * s
    if (!is.finite(new)) break
    centre <- m
    spread <- s
    if (abs(new - cut) <= 1e-12 * abs(cut)) break
    cut <- new
  }
  c(centre = centre, spread = spread)
}

# The 25% and 50% quantiles (quantile()'s default type 7) of the first m of
# the sorted values r, the values of quantile(r[seq_len(m)], c(0.25, 0.5)).
prefix_quartiles <- function(r, m) {
  if (m < 1L) return(c(NA_real_, NA_real_))
  index <- 1 + (m - 1) * c(0.25, 0.5)
  lo <- floor(index)
  hi <- ceiling(index)
  qs <- r[lo]
  i <- which(index > lo & r[hi] != qs)
  h <- (index - lo)[i]
  qs[i] <- (1 - h) * qs[i] + h * r[hi[i]]
  qs
}

# Fewest distances that a cutoff is calibrated on.
min_calibration_rows <- 10L

# The fit's estimate from the regularised search `r` (regularised_search())
# on the frame `fr`: the raw scatter of the data (the working rows' K
# divided by `half`, 2 for differences, 1 for MCD0); the working rows
# within the cutoff calibrated on the distances of all working rows under it
# (with a far cluster set aside in the kernel form: screened_cutoff()), and
# within the 99.9% cutoff
# calibrated on their distances under K with the weight of flag_weight();
# and the regularised scatter of those rows with the fit's weight rho and
# the reweighting factor.  Returns what the fit's search returns (see
# finish_search()) with `rho`, `rhoFlags` and `kernel`, what the
# observations' distances need (regularised_observations()).
#
# The two screens catch two kinds of outliers.  Under the fit's own weight
# rho, outliers off the clean rows' structure (spectra with a band that the
# clean ones lack: a direction of small variance) lie far beyond the spread
# rho; under a larger weight they hide among the clean rows' variation, and
# a reweighted scatter that took them in would take in the direction that
# sets them apart.  Under the larger weight, outliers shifted along the
# data's largest variances stand out, which under a small rho are lost among
# the clean rows outside the subset (far beyond its span).  Each screen has
# one cutoff for all working rows: a cutoff of their own for the rows outside
# the subset keeps the outliers among them whenever they are many.  The
# second screen drops only rows far out (99.9%): the scatter keeps the weight
# rho, under which an observation whose pairs were dropped lies beyond the
# span of the rest, and clean rows dropped at 97.5% (the 2.5% farthest under
# the larger weight, the edge of the clean data) made 15-25% of clean
# observations look far out at n 40, p 100 (measured; 0-7.5% at 99.9%).
regularised_estimate <- function(fr, r, h, factorRaw, factorRe, half, control) {
  W <- fr$W
  C <- cross_rows(W, r$best)
  r$rhoFlags <- flag_weight(W, r$best, r$rho, factorRaw * half, control$flagSlack, control$startRows, C = C,
                            p = fr$p)
  if (fr$method != "MCDsymALL") return(regularised_estimate_groups(fr, r, C, factorRaw, factorRe, half))
  d <- native_MahaO2(W, r$scatter)
  # in the kernel form (p above n) every pair of clean observations lies in
  # the span of the subset's pairs, so that their distances form one
  # distribution and a group of outliers' pairs a cluster beyond it; below
  # that, the subset's own distances sit well below the other clean pairs',
  # a gap that the trimmed spread would take for the clean rows' edge
  inside <- d <= (if (is.null(fr$basis)) calibrated_cutoff(d) else screened_cutoff(d))
  if (r$rhoFlags > r$rho) {
    d <- native_MahaO2(W, regularised_scatter(W, r$best, r$rhoFlags, factorRaw * half, C))
    both <- inside & d <= calibrated_cutoff(d, second_screen_level)
    # each screen keeps at least half of the rows; should the two keep
    # fewer than a subset's worth together, the first stands
    if (sum(both) >= min(h, sum(inside))) inside <- both
  }
  regularised_result(fr, r, inside, r$rho, factorRe, half)
}

# The reweighting of MCD0 and MCDsymM, whose working rows hold each
# observation a few times only (successor differences) or once: the one
# cutoff under rho drops whole observations from the reweighted scatter,
# beyond whose span they then lie (18-33% of clean observations flagged at
# n 30-60, p 100-200, measured).  The rows in the subset and those outside
# it get cutoffs of their own under K with the weight rhoFlags, and the
# reweighted scatter has that weight.
regularised_estimate_groups <- function(fr, r, C, factorRaw, factorRe, half) {
  W <- fr$W
  d <- native_MahaO2(W, regularised_scatter(W, r$best, r$rhoFlags, factorRaw * half, C))
  inBest <- logical(nrow(W))
  inBest[r$best] <- TRUE
  inside <- inBest & d <= calibrated_cutoff(d[inBest])
  if (sum(!inBest) >= min_calibration_rows) inside[!inBest] <- d[!inBest] <= calibrated_cutoff(d[!inBest])
  regularised_result(fr, r, inside, r$rhoFlags, factorRe, half)
}

# What the regularised fit's search returns (see finish_search()), with
# `rho`, `rhoFlags` and `kernel`, what the observations' distances need
# (regularised_observations()): the raw scatter of the search `r` and the
# reweighted scatter of the working rows `inside` with the weight `weight`,
# both as p x p matrices of the data's units.
regularised_result <- function(fr, r, inside, weight, factorRe, half) {
  K <- regularised_scatter(fr$W, which(inside), weight, factorRe * half)
  S <- tcrossprod(fr$scales) / half
  out <- new_search_result(r$best, full_scatter(r$scatter, r$rho, fr$basis) * S,
                           full_scatter(K, weight, fr$basis) * S, inside, r$objective, r$steps,
                           0L, integer(0))
  out$rho <- r$rho
  out$rhoFlags <- r$rhoFlags
  out$startObjectives <- r$startObjectives
  out$kernel <- list(basis = fr$basis, scales = fr$scales, offset = fr$offset, scatter = K / half,
                     weight = weight, factor = factorRe * half, half = half)
  out
}

# The level of the second screen of the regularised reweighting (see
# regularised_estimate()).
second_screen_level <- 0.999

# Centre, squared distances and flags of the observations X under a
# regularised scatter S: the spatial median in the metric of S, the mean of
# the observations within the calibrated cutoff of their distances from it,
# then the distances from that mean and the flags beyond the cutoff of the
# rule `flags` for the `kind` of the method's regularised distances
# (regularised_flag_cutoff(); p the data's variables).  (For MCD0 the
# centre is the origin: `center` given.)  With the kernel form of S
# (`kernel`, from regularised_estimate(): S is the basis's `scatter` in the
# coordinates of X / scales on the basis, rho beyond), all of it in those
# coordinates, where the observations lie.
regularised_observations <- function(X, S, center = NULL, kernel = NULL, flags = default_flags,
                                     kind = "regALL", p = ncol(X)) {
  if (is.list(kernel) && !is.null(kernel$basis)) {
    Q <- kernel$basis
    s <- kernel$scales
    Xr <- (X / rep(s, each = nrow(X))) %*% Q
    obs <- regularised_observations(Xr, kernel$scatter, if (!is.null(center)) numeric(ncol(Xr)),
                                    flags = flags, kind = kind, p = p)
    obs$newRows <- held_out_rows(Xr, obs$center, kernel, p, flags, kind, obs$keep)
    obs <- held_out_floor(obs, flags)
    center <- if (is.null(center)) (drop(Q %*% obs$center) + kernel$offset) * s else center
    obs$center <- stats::setNames(center, colnames(X))
    return(obs)
  }
  if (is.null(center)) {
    R <- chol(S)
    Y <- t(backsolve(R, t(X[spread_rows(nrow(X)), , drop = FALSE]), transpose = TRUE))
    m <- drop(spatial_median(Y, tol = start_tol) %*% R)
    d0 <- center_distances(X, m, S)
    keep <- d0 <= calibrated_cutoff(d0)
    center <- colMeans(X[keep, , drop = FALSE])
  } else keep <- NULL
  d <- center_distances(X, center, S)
  cut <- regularised_flag_cutoff(d, p, flags, kind)
  out <- list(center = stats::setNames(center, colnames(X)), distances = d, cutoff = cut, flagged = d > cut,
              keep = keep)
  if (is.list(kernel)) {
    s <- kernel$scales
    out$newRows <- held_out_rows(X / rep(s, each = nrow(X)), center / s, kernel, p, flags, kind, keep)
    out <- held_out_floor(out, flags)
  }
  out
}

# The fitted rows' cutoff of a regularised fit held to the image of the
# cutoff of rows not in the fit on the fitted rows' scale. A fitted row's
# distance is an in-sample one, under a scatter that took it in; its
# held-out distance, under the scatter without its fold, is larger, and
# the two grow together (on the log scale nearly in a line). Where the
# fitted distances crowd together below a tail of clean rows (on spectra of
# a few factors plus noise the calibrated cutoff of the fitted distances
# flagged 5-28% of clean rows at n 30-100, p 60-226), the held-out cutoff
# carried to the fitted scale by that line, Tukey's resistant line of the
# log held-out distances on the log fitted distances (which rows far out do
# not move), lies above the fitted rows' cutoff, and the cutoff is raised to
# it; elsewhere the fitted rows' cutoff stands. Under flagRule = "chisq" the
# cutoff is left as it is.
held_out_slopes <- c(0.5, 2)

held_out_floor <- function(obs, flags) {
  nr <- obs$newRows
  if (is.null(nr) || flags$rule == "chisq") return(obs)
  d <- obs$distances
  h <- nr$heldOut
  ok <- is.finite(d) & is.finite(h) & d > 0 & h > 0
  if (sum(ok) < min_calibration_rows) return(obs)
  b <- stats::coef(stats::line(log(d[ok]), log(h[ok])))
  # a line far from the diagonal's slope is no relation to carry a cutoff
  # along: the fitted distances of rows inside the estimate crowd while
  # their held-out ones spread (slopes of 0.1 at n 30, p 60 carried the
  # cutoff far beyond shifted rows)
  if (!all(is.finite(b)) || !(b[2L] >= held_out_slopes[1L] && b[2L] <= held_out_slopes[2L])) return(obs)
  floor <- exp((log(nr$cutoff) - b[1L]) / b[2L])
  if (floor > obs$cutoff) {
    obs$cutoff <- floor
    obs$flagged <- d > floor
  }
  obs
}

# ---------------------------------------------------------------------------
# Rows that took no part in the fit
#
# A row that the fit did not see lies, for the most part, beyond the span of
# the fitted rows, where the regularised scatter has only the spread of its
# target: its distance is several times those of the fitted rows (2.4-25
# times their median at n 20-100, p 10-200 on clean normal data), and no law
# relates the two. So the fit measures rows that took no part in it: the
# observations are split into held_out_folds_most folds (at most; one per
# observation below that), and each fold's rows are measured under the
# reweighted scatter formed without the working rows that involve them (the
# same weight, factor and other rows), a scatter from 90% of the rows to
# which they are new rows in every sense, beyond-span directions included.
# The cutoff of rows that took no part in the fit is the cutoff calibrated on
# those held-out distances. The folds go by the rank of each observation's
# squared length in the fit's standardised coordinates (centred for the
# differences), so that they do not depend on the order of the rows and each
# spans the data's range.

held_out_folds_most <- 10L

# The folds of the regularised fit on the frame `fr`: the observations Xu
# (in the search's order, `order` the rows of the data used that they are,
# NULL for the order given), the working rows `inside` of the reweighted
# scatter and its `kernel` (regularised_result()). Returns the fold of each
# observation in the order of the data used and each fold's scatter in the
# frame's coordinates, in the units of the kernel's `scatter`, with the
# target's spread `weight` in those units.
held_out_folds <- function(fr, Xu, inside, kernel, m, order = NULL) {
  n <- nrow(Xu)
  K <- min(held_out_folds_most, n)
  Y <- Xu / rep(fr$scales, each = n)
  if (fr$method != "MCD0") Y <- Y - rep(colMeans(Y), each = n)
  fold <- as.integer((rank(rowSums(Y^2), ties.method = "first") - 1L) %% K + 1L)
  rows <- which(inside)
  obs <- if (fr$method == "MCD0") cbind(rows, rows) else working_pairs(fr$method, n, m, rows)
  W <- fr$W
  # the cross-products of the working rows by the pair of folds of their two
  # observations, each row in one block: fold k's scatter leaves out the
  # blocks that involve k
  a <- pmin(fold[obs[, 1L]], fold[obs[, 2L]])
  b <- pmax(fold[obs[, 1L]], fold[obs[, 2L]])
  block <- (a - 1L) * K + b
  blocks <- lapply(split(rows, factor(block, levels = seq_len(K * K))), function(r) {
    if (length(r)) cross_rows(W, r)
  })
  count <- tabulate(block, K * K)
  C <- Reduce(`+`, blocks[count > 0L])
  w <- kernel$weight
  scatters <- lapply(seq_len(K), function(k) {
    mine <- which(count > 0L & (((seq_len(K * K) - 1L) %/% K + 1L) == k | ((seq_len(K * K) - 1L) %% K + 1L) == k))
    h <- length(rows) - sum(count[mine])
    if (h < 2L) return(NULL)
    S <- C
    for (j in mine) S <- S - blocks[[j]]
    S <- S / h * kernel$factor * (1 - w)
    diag(S) <- diag(S) + w
    S / kernel$half
  })
  if (!is.null(order)) {
    given <- integer(n)
    given[order] <- fold
    fold <- given
  }
  list(fold = fold, scatters = scatters, weight = w / kernel$half)
}

# The held-out distances of the fitted rows Y (the frame's coordinates, in
# the order of the data used) from `center` (same coordinates) under their
# folds' scatters (kernel$folds), and the calibration of the rows that took
# no part in the fit: `cutoff`, the cutoff calibrated on the held-out
# distances (times the simulated multiplier g under the calibrated rule), and
# what the cutoff on a subset of the coordinates needs (held_out_cutoff_on()):
# `basis`, `scales` (in the units of the search: observations() takes them to
# the data's), the folds. NULL without folds.
held_out_rows <- function(Y, center, kernel, p, flags, kind, keep = NULL) {
  folds <- kernel$folds
  if (is.null(folds)) return(NULL)
  d <- rep(NA_real_, nrow(Y))
  centers <- matrix(center, length(folds$scatters), length(center), byrow = TRUE)
  for (k in seq_along(folds$scatters)) {
    S <- folds$scatters[[k]]
    i <- which(folds$fold == k)
    if (is.null(S) || !length(i)) next
    # the centre without the fold's rows: a row inside the mean is pulled
    # towards by it (by 1 / n of its length), a new row is not
    ck <- held_out_center(Y, center, keep, i)
    centers[k, ] <- ck
    d[i] <- native_MahaO2(Y[i, , drop = FALSE] - rep(ck, each = length(i)), S)
  }
  level <- if (flags$rule == "chisq") 0.025 else flags$level
  g <- if (flags$rule == "chisq") 1 else held_out_multiplier(sum(is.finite(d)), p, kind)
  list(type = "held", level = level, p = p, multiplier = g, cutoff = g * calibrated_cutoff(d, 1 - level),
       heldOut = d, basis = kernel$basis, scales = kernel$scales,
       offset = if (is.null(kernel$basis) || is.null(kernel$offset)) numeric(p) else kernel$offset,
       fold = folds$fold, centers = centers, scatters = folds$scatters, weight = folds$weight)
}

# The centre of the rows Y without the rows `out`: the mean of the rows
# `keep` that formed `center` (NULL: the centre is given, the origin of
# MCD0) less those rows.
held_out_center <- function(Y, center, keep, out) {
  if (is.null(keep)) return(center)
  k <- keep
  k[out] <- FALSE
  if (!any(k)) return(center)
  colMeans(Y[k, , drop = FALSE])
}

# The multiplier of the held-out cutoff of a regularised fit, simulated so
# that 2.5% of the distances of new clean normal rows exceed it
# (regALLNew, regMNew, regMCD0New of cutoff_table).
held_out_multiplier <- function(n, p, kind) cutoff_multiplier(n, p, paste0(kind, "New"))

# The cutoff on the squared distance over the coordinates `o` (logical) of a
# row that took no part in the regularised fit with the held-out calibration
# `nr`: the fitted rows X (in the units of the data, the order of the data
# used) measured on those coordinates from their folds' centres under their
# folds' scatters, and the cutoff calibrated on those distances.
held_out_cutoff_on <- function(nr, o, X, center = NULL) {
  Z <- X / rep(nr$scales, each = nrow(X))
  d <- rep(NA_real_, nrow(Z))
  for (k in seq_along(nr$scatters)) {
    S <- nr$scatters[[k]]
    i <- which(nr$fold == k)
    if (is.null(S) || !length(i)) next
    Q <- nr$basis
    F <- if (is.null(Q)) S else full_scatter(S, nr$weight, Q)
    # the fold's centre in the standardised coordinates of all p variables
    ck <- if (is.null(Q)) nr$centers[k, ] else drop(Q %*% nr$centers[k, ]) + nr$offset
    d[i] <- stats::mahalanobis(Z[i, o, drop = FALSE], ck[o], F[o, o, drop = FALSE])
  }
  nr$multiplier * calibrated_cutoff(d, 1 - nr$level)
}

# ---------------------------------------------------------------------------
# Its place in the fit

# The argument `regularise`: "auto", TRUE or FALSE; and the weight `rho`:
# NULL (chosen by the condition bound) or a number in [0, 1).
check_regularise <- function(regularise, rho) {
  ok <- identical(regularise, "auto") ||
    (is.logical(regularise) && length(regularise) == 1L && !is.na(regularise))
  if (!ok) {
    stop(sprintf("'regularise' must be \"auto\", TRUE or FALSE, not %s", describe_value(regularise)),
         call. = FALSE)
  }
  if (!is.null(rho) && !(is_single_number(rho) && rho >= 0 && rho < 1)) {
    stop(sprintf("'rho' must be NULL (chosen by the condition bound) or a number in [0, 1), not %s",
                 describe_value(rho)), call. = FALSE)
  }
  if (!is.null(rho) && isFALSE(regularise)) {
    stop("'rho' is the weight of the regularised scatter: give regularise = TRUE or \"auto\" with it, not FALSE",
         call. = FALSE)
  }
  if (!is.null(rho) && identical(regularise, "auto")) TRUE else regularise
}

# The share p / h_obs of variables to the observations in the subset beyond
# which noise alone makes the subset's covariance ill-conditioned: for
# normal data with covariance I the eigenvalues of a sample covariance of k
# observations spread over [(1 - sqrt(g))^2, (1 + sqrt(g))^2], g = p / k
# (Marchenko and Pastur, 1967), so its condition number passes the bound 50
# at g = ((sqrt(50) - 1) / (sqrt(50) + 1))^2 = 0.566.
regularisation_share <- function(kappa) {
  ((sqrt(kappa) - 1) / (sqrt(kappa) + 1))^2
}

# The observations in the unregularised subset: h of MCD0; the observations
# whose differences make up the subset of the symmetrised methods (about
# sqrt(alpha) n), at most n.
subset_observations <- function(method, n, p, alpha) {
  min(n, h_alpha(if (method == "MCD0") alpha else sqrt(alpha), n, p))
}

# Whether regularise = "auto" regularises: with at least two variables, when
# p >= n (every subset singular) or p exceeds regularisation_share of the
# observations in the subset at the default coverage 0.5 (the shape of the
# data decides, not a coverage given: a coverage too small for p stays an
# error).
needs_regularisation <- function(method, n, p, control) {
  p >= 2L && (p >= n || p > regularisation_share(control$conditionBound) *
                subset_observations(method, n, p, 0.5))
}

# Subset sizes of the regularised fit: the rule of subset_sizes() with the
# coverage alone deciding (no subset needs to hold p + 1 rows: the target
# makes every scatter invertible).
regularised_sizes <- function(method, n, p, alpha, m = NULL) {
  s <- subset_sizes(method, n, 0, alpha, m)
  s$p <- p
  s
}

# The fit's search result for the regularised scatter of the working rows Z
# (see regularised_estimate()), or an exact fit when a point holds the
# subset's share of the observations or when, with rho = 0, the steps meet
# h working rows on a hyperplane (the rows of the frame are those of Z).
regularised_fit <- function(a, Z, k, rho, control) {
  point <- point_mass_rows(a, nrow(Z))
  if (!is.null(point)) return(exact_fit(a, Z, k, new_candidate(point, exact = TRUE, starts = 0L)))
  half <- if (a$method == "MCD0") 1 else 2
  fr <- regularised_frame(Z, a$Xu, a$method, a$m, control$startScreenRows)
  r <- regularised_search(fr, a$sizes$h, k$factorRaw * half, rho, control)
  if (r$exact) {
    return(exact_fit(a, Z, k, new_candidate(r$best, exact = TRUE, steps = r$steps, starts = 0L)))
  }
  res <- regularised_estimate(fr, r, a$sizes$h, k$factorRaw, k$factorRe, half, control)
  res$kernel$folds <- held_out_folds(fr, a$Xu, res$weights == 1L, res$kernel, a$m, a$order)
  res
}
