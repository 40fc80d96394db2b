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

# The smallest weight rho in [0, 1) with cond(rho I + (1 - rho) S) <= kappa,
# from the eigenvalues of S.
regularisation_weight <- function(S, kappa) {
  ev <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
  top <- max(ev)
  low <- max(0, min(ev))
  if (top <= kappa * low) return(0)
  # (rho + (1 - rho) top) = kappa (rho + (1 - rho) low)
  (top - kappa * low) / ((kappa - 1) + top - kappa * low)
}

regularised_scatter <- function(W, rows, rho, c, C = cross_rows(W, rows)) {
  S <- C / length(rows) * c
  if (rho > 0) {
    S <- S * (1 - rho)
    diag(S) <- diag(S) + rho
  }
  S
}

# Concentration steps under the regularised scatter from the scatter `start`
# (in W's units) until the log-determinant falls by no more than `tol` or
# `most` steps have run.  Returns the h rows (closest first), the
# regularised scatter K of W, its log-determinant and the steps.
regularised_steps <- function(W, start, h, rho, c, tol, most) {
  h <- as.integer(h)
  S <- start
  rows <- NULL
  objective <- Inf
  steps <- 0L
  d <- NULL
  C <- NULL
  updates <- 0L
  while (steps < most) {
    d <- native_MahaO2(W, S)
    sel <- smallest(d, h)
    steps <- steps + 1L
    if (identical(sel, rows)) break
    # the cross-product updated by the rows that changed (update_cross()),
    # afresh near a decision
    up <- update_cross(W, C, rows, sel, fresh = updates >= update_fresh)
    K <- regularised_scatter(W, sel, rho, c, up$C)
    ld <- log_det(K)
    if (up$approx && (!is.finite(ld) || abs(objective - ld - tol) < 1e-8)) {
      up <- list(C = cross_rows(W, sel), approx = FALSE)
      K <- regularised_scatter(W, sel, rho, c, up$C)
      ld <- log_det(K)
    }
    if (!is.finite(ld) || !(objective - ld > tol)) {
      if (is.null(rows)) {
        rows <- sel
        S <- K
        objective <- ld
      }
      break
    }
    rows <- sel
    S <- K
    C <- up$C
    objective <- ld
    updates <- if (up$approx) updates + 1L else 0L
  }
  if (updates > 0L) {
    S <- regularised_scatter(W, rows, rho, c)
    objective <- log_det(S)
  }
  list(best = rows[order(d[rows])], scatter = S, objective = objective, steps = steps)
}

# The regularised search on the working rows Z with subset size h:
# `factor` is the raw consistency factor of the working rows (c above) and
# `rho` the weight, or NULL to choose it by the condition bound.  Returns the
# candidate with the lowest log-determinant, with `rho`, the column scales
# `scales`, the scatter `rawScatter` of Z's rows (K times the scales) and the
# starts' objectives.
regularised_search <- function(Z, h, factor, rho, control) {
  tol <- control$refineTol
  most <- control$refineSteps
  D <- Z[spread_rows(nrow(Z), control$startScreenRows), , drop = FALSE]
  s <- origin_scales(D)
  W <- Z / rep(s, each = nrow(Z))
  Ws <- D / rep(s, each = nrow(D))
  starts <- lapply(start_shapes(Ws), function(G) {
    S <- shape_scatter(G, Ws)
    S + diag(max(diag(S)) * control$startRidge, nrow(S))
  })
  if (is.null(rho)) {
    rho <- max(vapply(starts, function(S) {
      d <- native_MahaO2(W, S)
      regularisation_weight(cross_rows(W, smallest(d, h)) / h * factor, control$conditionBound)
    }, 0))
  }
  if (nrow(W) <= control$startScreenRows) {
    cands <- lapply(starts, function(S) regularised_steps(W, S, h, rho, factor, tol, most))
    obj <- vapply(cands, `[[`, 0, "objective")
    best <- cands[[which.min(obj)]]
  } else {
    # as deterministic_candidates(): the starts concentrated on rows spread
    # over W, the best of them then on all rows
    hs <- scaled_h(h, nrow(Ws), nrow(W), 0)
    cands <- lapply(starts, function(S) regularised_steps(Ws, S, hs, rho, factor, control$startScreenTol, most))
    obj <- vapply(cands, `[[`, 0, "objective")
    best <- regularised_steps(W, cands[[which.min(obj)]]$scatter, h, rho, factor, tol, most)
  }
  best$rho <- rho
  best$scales <- s
  best$rawScatter <- best$scatter * tcrossprod(s)
  best$startObjectives <- obj
  best$W <- NULL
  best
}

# The weight of the scatter that the distances and flags are taken under.
# Rows outside the subset also lie beyond its span, where a scatter
# regularised with a small weight has little spread: clean rows outside the
# subset then look far out, however clean they are.  The weight for the flags
# is the smallest of rho, 0.1, 0.2, ..., 0.9 at which the median distance of
# the rows outside the subset exceeds that of the rows in it by no more than
# the subset's choice of the closest rows would for chi-squared distances
# (times `slack`, for the outliers among the rows outside).  Computed on at
# most `most` working rows spread over W.
flag_weight <- function(W, best, rho, c, slack, most,
                        C = cross_rows(W, best)) {
  N <- nrow(W)
  h <- length(best)
  p <- ncol(W)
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
# chi-squared): about 2.5% of clean rows lie beyond it whatever the shrinkage.
# Fewest distances that a cutoff is calibrated on.
min_calibration_rows <- 10L

calibrated_cutoff <- function(d, level = 0.975) {
  r <- d[is.finite(d)]^(1 / 3)
  (stats::median(r) + stats::qnorm(level) * stats::mad(r))^3
}

# The fit's estimate from the regularised search: the raw scatter of the data
# (the working rows' K divided by `half`, 2 for differences, 1 for MCD0), the
# working rows within the calibrated cutoff under it, and the regularised
# scatter of those with the reweighting factor.  Returns what the fit's
# search returns (see finish_search()) with `rho`.
regularised_estimate <- function(Z, h, factorRaw, factorRe, half, rho = NULL,
                                 control) {
  r <- regularised_search(Z, h, factorRaw * half, rho, control)
  s <- r$scales
  W <- Z / rep(s, each = nrow(Z))
  # the subset's cross-product once for every weight tried
  C <- cross_rows(W, r$best)
  r$rhoFlags <- flag_weight(W, r$best, r$rho, factorRaw * half, control$flagSlack, control$startRows, C = C)
  d <- native_MahaO2(W, regularised_scatter(W, r$best, r$rhoFlags, factorRaw * half, C))
  # rows of the subset lie within its span, the others also beyond it,
  # where the regularised scatter has only the weight rho: the two groups'
  # distances differ in scale, and each gets its own calibrated cutoff
  inBest <- logical(nrow(Z))
  inBest[r$best] <- TRUE
  inside <- inBest & d <= calibrated_cutoff(d[inBest])
  if (sum(!inBest) >= min_calibration_rows) {
    inside[!inBest] <- d[!inBest] <= calibrated_cutoff(d[!inBest])
  }
  K <- regularised_scatter(W, which(inside), r$rhoFlags, factorRe * half)
  S <- tcrossprod(s) / half
  out <- new_search_result(r$best, r$scatter * S, K * S, inside, r$objective, r$steps, 0L, integer(0))
  out$rho <- r$rho
  out$rhoFlags <- r$rhoFlags
  out
}

# Centre, squared distances and flags of the observations X under a
# regularised scatter S: the spatial median in the metric of S, the mean of
# the observations within the calibrated cutoff of their distances from it,
# then the distances from that mean and the flags beyond their calibrated
# cutoff.  (For MCD0 the centre is the origin: `center` given.)
regularised_observations <- function(X, S, center = NULL) {
  if (is.null(center)) {
    R <- chol(S)
    Y <- t(backsolve(R, t(X[spread_rows(nrow(X)), , drop = FALSE]), transpose = TRUE))
    m <- drop(spatial_median(Y, tol = start_tol) %*% R)
    d0 <- center_distances(X, m, S)
    keep <- d0 <= calibrated_cutoff(d0)
    center <- colMeans(X[keep, , drop = FALSE])
  }
  d <- center_distances(X, center, S)
  cut <- calibrated_cutoff(d)
  list(center = stats::setNames(center, colnames(X)), distances = d, cutoff = cut, flagged = d > cut)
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
# subset's share of the observations.
regularised_fit <- function(a, Z, k, rho, control) {
  point <- point_mass_rows(a, nrow(Z))
  if (!is.null(point)) return(exact_fit(a, Z, k, new_candidate(point, exact = TRUE, starts = 0L)))
  half <- if (a$method == "MCD0") 1 else 2
  regularised_estimate(Z, a$sizes$h, k$factorRaw, k$factorRe, half, rho, control)
}
