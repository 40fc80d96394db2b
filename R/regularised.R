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
# condition number of K of its first subset down to `condition_bound` (50,
# the bound of the MRCD); rho is the largest of these over the starts, so
# that every start's subset meets the bound.  It is 0 when no start needs
# it, and then the steps are the ordinary ones.

# The condition number that the regularised scatter is held to.
condition_bound <- 50

# The smallest weight rho in [0, 1) with cond(rho I + (1 - rho) S) <= kappa,
# from the eigenvalues of S.
regularisation_weight <- function(S, kappa = condition_bound) {
  ev <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
  top <- max(ev)
  low <- max(0, min(ev))
  if (top <= kappa * low) return(0)
  # (rho + (1 - rho) top) = kappa (rho + (1 - rho) low)
  (top - kappa * low) / ((kappa - 1) + top - kappa * low)
}

regularised_scatter <- function(W, rows, rho, c) {
  S <- cross_rows(W, rows) / length(rows) * c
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
regularised_steps <- function(W, start, h, rho, c, tol = refine_tol, most = refine_steps_most) {
  h <- as.integer(h)
  S <- start
  rows <- NULL
  objective <- Inf
  steps <- 0L
  d <- NULL
  while (steps < most) {
    d <- .Call(`_Vendrel_MahaO2`, W, S)
    dim(d) <- NULL
    sel <- smallest(d, h)
    steps <- steps + 1L
    if (identical(sel, rows)) break
    K <- regularised_scatter(W, sel, rho, c)
    ld <- log_det(K)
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
    objective <- ld
  }
  list(best = rows[order(d[rows])], scatter = S, objective = objective, steps = steps)
}

# The regularised search on the working rows Z with subset size h:
# `factor` is the raw consistency factor of the working rows (c above) and
# `rho` the weight, or NULL to choose it by the condition bound.  Returns the
# candidate with the lowest log-determinant, with `rho`, the column scales
# `scales`, the scatter `rawScatter` of Z's rows (K times the scales) and the
# starts' objectives.
regularised_search <- function(Z, h, factor, rho = NULL, tol = refine_tol, most = refine_steps_most) {
  D <- Z[spread_rows(nrow(Z), start_rows_most), , drop = FALSE]
  s <- origin_scales(D)
  W <- Z / rep(s, each = nrow(Z))
  Ws <- D / rep(s, each = nrow(D))
  starts <- lapply(start_shapes(Ws), function(G) {
    S <- shape_scatter(G, Ws)
    S + diag(max(diag(S)) * 1e-6, nrow(S))
  })
  if (is.null(rho)) {
    rho <- max(vapply(starts, function(S) {
      d <- .Call(`_Vendrel_MahaO2`, W, S)
      regularisation_weight(cross_rows(W, smallest(drop(d), h)) / h * factor)
    }, 0))
  }
  cands <- lapply(starts, function(S) regularised_steps(W, S, h, rho, factor, tol, most))
  obj <- vapply(cands, `[[`, 0, "objective")
  best <- cands[[which.min(obj)]]
  best$rho <- rho
  best$scales <- s
  best$rawScatter <- best$scatter * tcrossprod(s)
  best$startObjectives <- obj
  best$W <- NULL
  best
}

# A cutoff for squared distances d calibrated on the distances themselves:
# the cube roots of chi-squared distances are close to normal (Wilson and
# Hilferty, 1931), so the cutoff is the cube of their median plus
# qnorm(0.975) times their MAD.  Used where the regularised scatter makes the
# chi-squared quantile the wrong yardstick (its distances are not
# chi-squared): about 2.5% of clean rows lie beyond it whatever the shrinkage.
calibrated_cutoff <- function(d, level = 0.975) {
  r <- d[is.finite(d)]^(1 / 3)
  (stats::median(r) + stats::qnorm(level) * stats::mad(r))^3
}

# The fit's estimate from the regularised search: the raw scatter of the data
# (the working rows' K divided by `half`, 2 for differences, 1 for MCD0), the
# working rows within the calibrated cutoff under it, and the regularised
# scatter of those with the reweighting factor.  Returns what the fit's
# search returns (see finish_search()) with `rho`.
regularised_estimate <- function(Z, h, factorRaw, factorRe, half, rho = NULL) {
  r <- regularised_search(Z, h, factorRaw * half, rho)
  s <- r$scales
  W <- Z / rep(s, each = nrow(Z))
  d <- .Call(`_Vendrel_MahaO2`, W, r$scatter)
  dim(d) <- NULL
  inside <- d <= calibrated_cutoff(d)
  K <- regularised_scatter(W, which(inside), r$rho, factorRe * half)
  S <- tcrossprod(s) / half
  list(result = list(indexOptimal = r$best, SigmaRaw = r$scatter * S, SigmaRe = K * S),
       weights = as.integer(inside), singularStarts = integer(0), starts = 0L, exactFit = NULL,
       objective = r$objective, refineSteps = r$steps, rho = r$rho)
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
