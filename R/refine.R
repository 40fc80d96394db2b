# The one refinement and the one finish of the searches.  A search strategy
# produces candidate subsets of h working rows (chunked_search(): the best of
# random starts in native chunks; subsampled_candidates(): the best of
# random starts on subsamples); refine_candidates() takes candidates to
# convergence on all working rows, and finish_search() turns the winner into
# the search's result, built by new_search_result(): the raw and reweighted
# scatters, the working rows' weights, or an exact fit.

# The one singularity threshold of the package.  A scatter is numerically
# singular, whatever the units of its variables, when its correlation form
# has an eigenvalue at or below singular_tol (scatter_verdict()).  1e-12 is about
# 10^4 times the rounding error of a cross-product of doubles (2^-52 times
# a few hundred terms' accumulated error): a smaller eigenvalue cannot be
# told from 0, while any genuine scatter of data in p <= 100 dimensions with
# a condition number below 10^12 passes.  Ranks from a pivoted QR factor,
# whose diagonal goes as the root of the eigenvalues, use its root, rank_tol.
singular_tol <- 1e-12
rank_tol <- sqrt(singular_tol)

# The one verdict on a scatter S (p x p): "singular" when its correlation
# form has an eigenvalue at or below singular_tol (or S has a diagonal
# element that is not positive and finite, or is not positive definite),
# else "regular".  Every test of singularity in the fit asks this one:
# scatter_factor(), log_det(), near_singular() and rank_of() (and through
# them the searches, the exact fits and the reweighting).  The Cholesky
# factor U of the correlation form C decides most cases at once: the
# smallest eigenvalue of C is at least 1 / trace(C^-1) = 1 / |U^-1|^2, so
# the eigenvalues are needed only near the threshold.  Returns the kind and
# the factor pieces (`U`, its inverse `Ui`, the scales `s`) of a regular S.
scatter_verdict <- function(S) {
  singular <- list(kind = "singular")
  dg <- diag(S)
  # a cross-product updated row by row can end a hair below zero on its
  # diagonal when the rows lie in a subspace: singular, not a square root
  if (!all(is.finite(dg) & dg > 0) || any(!is.finite(S))) return(singular)
  s <- sqrt(dg)
  C <- S / tcrossprod(s)
  U <- tryCatch(chol(C), error = function(e) NULL)
  if (is.null(U)) return(singular)
  Ui <- backsolve(U, diag(length(s)))
  if (!(1 / sum(Ui^2) > singular_tol) &&
      !(eigen(C, symmetric = TRUE, only.values = TRUE)$values[length(s)] > singular_tol)) {
    return(singular)
  }
  list(kind = "regular", U = U, Ui = Ui, s = s)
}

# Whether S is singular by the one verdict.
near_singular <- function(S) scatter_verdict(S)$kind != "regular"

# Numerical rank of the rows of Y (columns in comparable units): p when
# their cross-product is regular by the one verdict, else the rank of a
# pivoted QR factor (whose diagonal goes as the root of the eigenvalues,
# hence rank_tol), at most p - 1.
rank_of <- function(Y) {
  p <- ncol(Y)
  if (!near_singular(crossprod(Y))) return(p)
  min(p - 1L, qr(Y, tol = rank_tol)$rank)
}

# The factor of a scatter S = A^-T A^-1 for distances, |z A|^2 = z S^-1 z',
# and its log-determinant; NULL when S is singular (scatter_verdict()).
scatter_factor <- function(S) {
  v <- scatter_verdict(S)
  if (v$kind != "regular") return(NULL)
  list(A = v$Ui / v$s, logdet = 2 * sum(log(diag(v$U))) + 2 * sum(log(v$s)))
}

# log-determinant of a scatter; -Inf for a singular one (scatter_verdict()).
log_det <- function(S) {
  f <- scatter_factor(S)
  if (is.null(f)) -Inf else f$logdet
}

# Rows of the working matrix in blocks of this many for the cross-products of
# all rows: a block is copied, the selected rows never all at once.
row_block <- 262144L

# Cross-product of the rows `rows` of Z, a block at a time.
cross_rows <- function(Z, rows) {
  m <- length(rows)
  if (m <= row_block) return(crossprod(Z[rows, , drop = FALSE]))
  C <- 0
  for (i in seq.int(1L, m, by = row_block)) {
    C <- C + crossprod(Z[rows[i:min(m, i + row_block - 1L)], , drop = FALSE])
  }
  C
}

# Cross-product of the rows `new` of Z from that of the rows `old`, C: only
# the rows that differ are added and taken away when they are fewer than half
# of `new` (late concentration steps change few rows, and the cross-product of
# h rows is what a step costs besides the distances).  Rounding differs from
# cross_rows(Z, new) by a few units in the last place of C's entries per
# update; callers recompute from the rows wherever a decision could turn on
# it and for the scatter they return.  `fresh` forces the full product.
update_cross <- function(Z, C, old, new, fresh = FALSE) {
  if (fresh || is.null(C) || is.null(old)) return(list(C = cross_rows(Z, new), approx = FALSE))
  # one mark vector: first the rows of `new`, then, cleared on those of
  # `old`, the rows added
  mark <- logical(nrow(Z))
  mark[new] <- TRUE
  removed <- old[!mark[old]]
  mark[old] <- FALSE
  added <- new[mark[new]]
  if (2 * (length(added) + length(removed)) >= length(new)) {
    return(list(C = cross_rows(Z, new), approx = FALSE))
  }
  if (length(added)) C <- C + cross_rows(Z, added)
  if (length(removed)) {
    C <- downdate_cross(C, cross_rows(Z, removed))
    if (is.null(C)) return(list(C = cross_rows(Z, new), approx = FALSE))
  }
  list(C = C, approx = TRUE)
}

# A cross-product C less that of some of its rows, R; NULL when the
# subtraction would cancel more than downdate_digits of C's diagonal, which
# is what a gross value in a removed row does (one value 1e10 times the
# others' scale leaves nothing of their squares, and the difference is
# rounding: a scatter that looks singular or indefinite).  Callers then sum
# the rows kept instead.
downdate_digits <- 4
downdate_cross <- function(C, R) {
  out <- C - R
  if (any(!(diag(out) * 10^downdate_digits >= diag(C)))) return(NULL)
  out
}

# Updates of a cross-product in a row before it is computed afresh.
update_fresh <- 8L

# The h smallest of the distances d: their positions in ascending order of
# position; of equal distances at the edge, the lower positions.
smallest <- function(d, h) {
  N <- length(d)
  if (h >= N) return(seq_along(d))
  t <- NULL
  if (N >= 65536L) {
    # on many rows, the h-th smallest lies between two order statistics of
    # 4096 distances spread over d (five standard errors either side of its
    # share): the partial sort then runs on the few between them, not on a
    # copy of all N (where the bracket misses, the plain way below)
    k <- 4096L
    smp <- sort.int(d[seq.int(1L, N, length.out = k)], method = "quick")
    q <- h / N
    margin <- 5 * sqrt(q * (1 - q) / k) + 2 / k
    lo <- smp[max(1L, floor((q - margin) * k))]
    hi <- smp[min(k, ceiling((q + margin) * k))]
    w <- if (is.na(lo) || is.na(hi)) integer(0) else which(d <= hi)
    if (length(w) >= h) {
      dw <- d[w]
      above <- dw >= lo
      nb <- length(w) - sum(above)
      if (nb < h) {
        t <- sort.int(dw[above], partial = h - nb)[h - nb]
        sel <- w[dw <= t]
      }
    }
  }
  if (is.null(t)) {
    t <- sort.int(d, partial = h)[h]
    sel <- which(d <= t)
  }
  extra <- length(sel) - h
  if (extra > 0L) {
    # ties at the edge: the last `extra` of the rows at distance t go
    tied <- which(d[sel] == t)
    sel <- sel[-tied[seq.int(length(tied) - extra + 1L, length(tied))]]
  }
  sel
}

# Before a pass that allocates vectors of N, on a working matrix of more
# than gc_elements elements (200 MB): collect the vectors of the last pass
# first, so that the peak memory stays near the working matrix plus one pass.
gc_elements <- 2.5e7
release <- function(Z) if (length(Z) > gc_elements) invisible(gc(verbose = FALSE))

#' @noRd
# The entry point of the concentration steps.  Three other loops still run
# steps of their own with other scatter models and stopping rules:
# concentrate_small() (the subsampled search's few steps on a subsample),
# regularised_steps() (the scatter shrunk to a target) and
# observation_steps() (with a centre of their own); moving them here means
# giving this function the scatter model (plain, regularised, centred) as
# an argument, with this one tolerance and step budget.
# Concentration steps on all rows of Z from a start, until the determinant
# stops decreasing: `start` is either a scatter (p x p; its first step is
# always taken) or h rows of Z (then no step is kept unless it lowers the
# determinant of their scatter).  Each step keeps the h rows closest under
# the current scatter; the objective, the log-determinant of the subset's
# cross-product / h, never increases.  Stops when a step leaves the subset
# unchanged or does not lower the objective, or lowers it by no more than
# `tol` (that step is then not kept: the distances of all rows under the
# subset kept are at hand, and a pass over all rows is what costs), or after
# `most` steps.  Returns `best` (the h rows, closest first), `scatter`,
# `objective`, `steps` (steps run), `distances` (of all rows under
# `scatter`, or NULL when the steps ran out first) and `exact` (TRUE when a
# step's h rows lie in a subspace: the search stops there).
refine_subset <- function(Z, start, h, tol, most, progress = NULL) {
  h <- as.integer(h)
  dh <- NULL
  C <- NULL
  if (is.matrix(start) && nrow(start) == ncol(Z) && ncol(start) == ncol(Z)) {
    S <- start
    rows <- NULL
  } else {
    rows <- sort.int(as.integer(start), method = "radix")
    C <- cross_rows(Z, rows)
    S <- C / h
  }
  f <- scatter_factor(S)
  if (is.null(f)) {
    if (is.null(rows)) stop("the start of the refinement is a singular scatter", call. = FALSE)
    return(list(best = rows, scatter = S, objective = -Inf, steps = 0L, distances = NULL,
                exact = TRUE))
  }
  objective <- if (is.null(rows)) Inf else f$logdet
  steps <- 0L
  updates <- 0L
  approx <- FALSE
  d <- NULL
  while (steps < most) {
    d <- NULL
    release(Z)
    d <- native_MahaO2(Z, S)
    sel <- smallest(d, h)
    steps <- steps + 1L
    tick(progress)
    if (identical(sel, rows)) break
    up <- update_cross(Z, C, rows, sel, fresh = updates >= update_fresh)
    C_new <- up$C
    approx <- up$approx
    f_new <- scatter_factor(C_new / h)
    gain <- if (is.null(f_new)) NA_real_ else objective - f_new$logdet
    # near a decision (singular, no gain, the tolerance) the exact product
    if (approx && (is.null(f_new) || abs(gain) < 1e-8 || abs(gain - tol) < 1e-8)) {
      C_new <- cross_rows(Z, sel)
      approx <- FALSE
      f_new <- scatter_factor(C_new / h)
      gain <- if (is.null(f_new)) NA_real_ else objective - f_new$logdet
    }
    S_new <- C_new / h
    if (is.null(f_new)) {
      return(list(best = sel[order(d[sel])], scatter = S_new, objective = -Inf,
                  steps = steps, distances = NULL, exact = TRUE))
    }
    if (!(gain > 0) || (gain <= tol && !is.null(rows))) break
    rows <- sel
    dh <- d[sel]
    d <- NULL
    C <- C_new
    S <- S_new
    objective <- f_new$logdet
    updates <- if (approx) updates + 1L else 0L
  }
  if (updates > 0L) {
    # the scatter returned is that of its rows, as computed afresh; singular
    # so (the updates rounded it to a regular one): those rows are an exact fit
    S <- cross_rows(Z, rows) / h
    objective <- log_det(S)
    if (objective == -Inf) {
      return(list(best = rows[order(dh)], scatter = S, objective = -Inf, steps = steps,
                  distances = NULL, exact = TRUE))
    }
  }
  best <- if (!is.null(d)) rows[order(d[rows])] else rows[order(dh)]
  list(best = best, scatter = S, objective = objective, steps = steps, distances = d,
       exact = FALSE)
}

# The one refinement: candidates (each with its subset `rows` of Z and a
# `scatter` to start from) taken to all N rows of Z.  One candidate is refined
# from its scatter; of several, each takes one step on all rows and the best
# goes on to convergence (a pass over all rows is what costs).  Stops when a
# step lowers the log-determinant by no more than `tol`, or after `most`
# steps; the result is that of refine_subset(), with the steps of all
# candidates counted.
refine_candidates <- function(Z, cands, h, tol, most,
                              progress = NULL) {
  if (length(cands) == 1L) {
    return(refine_subset(Z, cands[[1L]]$scatter, h, tol = tol, most = most, progress = progress))
  }
  first <- lapply(cands, function(cd) refine_subset(Z, cd$scatter, h, tol = 0, most = 1L, progress = progress))
  exact <- Filter(function(r) r$exact, first)
  if (length(exact)) return(exact[[1L]])
  best <- first[[which.min(vapply(first, `[[`, 0, "objective"))]]
  r <- refine_subset(Z, best$best, h, tol = tol, most = most, progress = progress)
  r$steps <- r$steps + 1L
  r
}

# ---------------------------------------------------------------------------
# The candidate a search hands to the finish, and the search's result

# A candidate subset: `best`, its h working rows; `native`, the native
# search's result for them (its scatters then stand as they are); `scatter`,
# their cross-product / h otherwise; `objective`, its log-determinant;
# `steps`, concentration steps on all rows so far; `distances`, of all rows
# under `scatter` when at hand; `exact`, TRUE when the rows span fewer than p
# dimensions; `starts` and `skipped`, the random starts drawn and the numbers
# of those skipped as singular.
new_candidate <- function(best, native = NULL, scatter = NULL, objective = NA_real_, steps = 0L,
                          distances = NULL, exact = FALSE, starts = NA, skipped = integer(0)) {
  list(best = as.integer(best), native = native, scatter = scatter, objective = objective,
       steps = as.integer(steps), distances = distances, exact = exact,
       starts = as.integer(starts), skipped = as.integer(skipped))
}

# The search's result, the one record that the fit is built from: the raw
# and reweighted scatters in the search's unit, the working rows of the
# optimal subset, the working rows' 0/1 weights, the objective and steps, the
# starts drawn and skipped, and the exact fit (NULL, or its hyperplane).
new_search_result <- function(best, rawScatter, reScatter, weights, objective, refineSteps,
                              starts, singularStarts, exactFit = NULL) {
  list(best = as.integer(best), rawScatter = unname(rawScatter), reScatter = unname(reScatter),
       weights = as.integer(weights), objective = objective, refineSteps = as.integer(refineSteps),
       starts = as.integer(starts), singularStarts = as.integer(singularStarts),
       exactFit = exactFit)
}

# The fit's search on the working matrix Z, by the producers that `starts`
# asks for: the exact search's candidate (refined to convergence on request)
# or the subsampled search's, through the one finish ("random"); the
# deterministic starts ("deterministic"); or both, the random search's
# candidate then refined to convergence beside the starts' (best_start()).
run_search <- function(a, Z, k, progress, refine, control, starts) {
  h <- a$sizes$h
  if (!use_random_starts(starts)) return(best_start(a, Z, k, NULL, control))
  if (a$search == "exact") {
    cand <- chunked_search(a, Z, k, progress, control)
    if (starts == "both") return(best_start(a, Z, k, cand, control))
    if (!refine) return(finish_search(a, Z, k, cand))
    done <- finish_exact(a, Z, k, cand)
    if (!is.null(done)) return(done)
    r <- refine_subset(Z, cand$best, h, tol = control$refineTol, most = control$refineSteps)
  } else {
    found <- subsampled_candidates(Z, h, a$nsamp, a$nstep, subsample_map(a$nsamp, a$nstep, ncol(Z), control),
                                   stage_bar(progress), control)
    if (!is.null(found$exact)) {
      return(finish_search(a, Z, k, new_candidate(found$exact, exact = TRUE, starts = a$nsamp)))
    }
    cand <- new_candidate(integer(0), starts = a$nsamp)
    r <- refine_candidates(Z, found$candidates, h, control$refineTol, control$refineSteps,
                           stage_bar(progress))
    if (starts == "both" && !r$exact) {
      return(best_start(a, Z, k, new_candidate(r$best, starts = a$nsamp), control))
    }
  }
  finish_search(a, Z, k, new_candidate(r$best, scatter = r$scatter, objective = r$objective,
                                       steps = r$steps, distances = r$distances, exact = r$exact,
                                       starts = cand$starts, skipped = cand$skipped))
}

# The exact fit of a candidate whose subset spans fewer than p dimensions, or
# whose scatter is numerically singular with h working rows on its
# hyperplane; NULL otherwise.
finish_exact <- function(a, Z, k, cand) {
  raw <- if (!is.null(cand$native)) cand$native$SigmaRaw else cand$scatter
  if (!cand$exact && !near_singular(raw)) return(NULL)
  exact_fit(a, Z, k, cand, strict = !cand$exact)
}

# The one finish: the search's result from a candidate.  The raw scatter, the
# working rows within the cutoff under it and their scatter (the native
# search's own where it found the candidate); an exact fit instead when the
# candidate is one.
finish_search <- function(a, Z, k, cand) {
  done <- finish_exact(a, Z, k, cand)
  if (!is.null(done)) return(done)
  if (!is.null(cand$native)) {
    raw <- cand$native$SigmaRaw
    inside <- native_MahaO2(Z, raw) <= k$cutoff
    return(reweighted_result(a, Z, k, cand, raw, cand$native$SigmaRe, inside))
  }
  raw <- cand$scatter * k$factorRaw
  release(Z)
  # distances under the raw scatter: those under the subset's scatter, scaled
  d <- if (is.null(cand$distances)) native_MahaO2(Z, raw) else cand$distances / k$factorRaw
  cand$distances <- NULL
  inside <- d <= k$cutoff
  rm(d)
  kept <- sum(inside)
  # most rows are kept: their cross-product is that of all rows less that of
  # the few others, which spares gathering them
  C <- if (2 * kept > nrow(Z)) downdate_cross(crossprod(Z), cross_rows(Z, which(!inside)))
  if (is.null(C)) C <- cross_rows(Z, which(inside))
  re <- C / kept * k$factorRe
  reweighted_result(a, Z, k, cand, raw, re, inside)
}

# The search's result once the reweighting has kept the working rows
# `inside`: an exact fit when their scatter `re` is singular (those rows lie
# on a hyperplane although the raw subset did not), the reweighted fit
# otherwise.
reweighted_result <- function(a, Z, k, cand, raw, re, inside) {
  if (near_singular(re)) {
    kept <- new_candidate(which(inside), exact = TRUE, steps = cand$steps, starts = cand$starts,
                          skipped = cand$skipped)
    return(exact_fit(a, Z, k, kept))
  }
  new_search_result(cand$best, raw, re, inside, cand$objective, cand$steps, cand$starts,
                    cand$skipped)
}
