# The concentration steps of the package, one loop for every stage that runs
# them: the refinement of the searches' candidates and the deterministic
# starts on all working rows, the subsampled search's steps on its
# subsamples, the regularised scatter's steps and the observations' final
# stage with its screen.  A step keeps the h rows closest under the current
# scatter and estimates the scatter afresh from them; what the scatter of h
# rows is, and how distances are taken under it, is the scatter model
# (steps_model()), and when the steps stop is said by one tolerance and one
# step budget that each stage passes from the fit's control (or, for the
# stages of a fixed number of steps, that number and no tolerance).

# The scatter model of concentration steps on the rows of Z, for a subset H
# of h rows with cross-product C:
#
# * "plain": S = factor * C / h, about the origin;
# * "regularised": K = rho I + (1 - rho) * factor * C / h, about the origin,
#   whose objective counts `extra` directions beyond Z's columns where K is
#   rho (see regularised_frame());
# * "centred": S = factor * (H - m)'(H - m) / h about the subset's own mean m.
#
# The objective is the log-determinant of the subset's scatter; -Inf, by the
# one verdict (scatter_verdict()), when it is singular.  `small`: distances
# as R's product with the scatter's factor and every cross-product formed
# afresh, for the small matrices of the subsampled search, where a native
# call costs more than its work; otherwise the distances are the registered
# routines' (MahaO2 about the origin, MahaD about a centre), and the
# cross-products about the origin are updated by the rows that change.
steps_model <- function(kind, factor = 1, rho = 0, extra = 0L, small = FALSE) {
  stopifnot(kind %in% c("plain", "regularised", "centred"))
  list(kind = kind, factor = factor, rho = if (kind == "regularised") rho else 0,
       extra = if (kind == "regularised") extra else 0L, small = small,
       update = kind != "centred" && !small)
}

# The scatter of the rows `rows` of Z (h of them) under `model`, as the
# state of the steps: `scatter`, `center` (NULL about the origin), `factor`
# (scatter_factor(), NULL when singular), `objective`, `cross` (the
# cross-product that later steps update) and `approx` (whether that was
# updated from `cross` of the rows `old` rather than formed afresh; `fresh`
# forces the full product).
model_subset <- function(model, Z, rows, h, cross = NULL, old = NULL, fresh = TRUE) {
  center <- NULL
  up <- list(C = NULL, approx = FALSE)
  if (model$kind == "centred") {
    H <- Z[rows, , drop = FALSE]
    center <- colMeans(H)
    S <- crossprod(H - each_row(center, h)) / h
    if (model$factor != 1) S <- S * model$factor
  } else {
    up <- if (model$update) update_cross(Z, cross, old, rows, fresh = fresh)
          else list(C = cross_rows(Z, rows), approx = FALSE)
    S <- regularised_scatter(Z, rows, model$rho, model$factor, up$C)
  }
  f <- scatter_factor(S)
  objective <- if (is.null(f)) -Inf else f$logdet
  if (model$extra > 0 && !is.null(f)) objective <- objective + model$extra * log(model$rho)
  list(scatter = S, center = center, factor = f, objective = objective, cross = up$C,
       approx = up$approx)
}

# Squared distances of the rows of Z under the state `st` of the steps.
model_distances <- function(model, Z, st) {
  if (model$kind == "centred") return(center_distances(Z, st$center, st$scatter))
  if (model$small) return(rowSums((Z %*% st$factor$A)^2))
  native_MahaO2(Z, st$scatter)
}

# Concentration steps on the rows of Z under the scatter model `model`
# (steps_model()), keeping h rows, from `start`: a scatter (p x p; about
# the origin), a list of `scatter` and its `center` (for the centred model)
# and, where it is at hand, its `factor` (scatter_factor()), h rows of Z, or
# the result of earlier steps, which these continue.  From a scatter the first step is always taken; from rows,
# no step is kept unless it lowers the objective of their scatter.  Each
# step keeps the h rows closest under the current scatter; the objective
# never increases.  Stops when a step leaves the subset unchanged, when it
# lowers the objective by no more than `tol` (that step is then not kept:
# the distances of all rows under the subset kept are at hand, and a pass
# over all rows is what costs), or after `most` steps; with tol = -Inf every
# step is kept (the stages of a fixed number of steps).  There are no
# defaults: each stage passes the tolerance and the budget of the fit's
# control.  Returns `best` (the h rows, closest first; with `ordered` FALSE,
# for the callers that read only the scatter and its objective, as `rows`:
# ordering h rows costs about as much as a step's selection of them), `rows`
# (the h rows in ascending order, as the steps selected them), `scatter`,
# `center`, `objective`, `steps` (steps run), `gain` (by how much the last
# step run lowered the objective: 0 when it left the subset unchanged),
# `distances` (of all rows under `scatter`, or NULL when the steps ran out
# first) and `exact` (TRUE when a step's h rows have a singular scatter by
# the one verdict: the steps stop there, with that subset and objective
# -Inf).
concentrate <- function(Z, start, h, model, tol, most, progress = NULL, ordered = TRUE) {
  h <- as.integer(h)
  p <- ncol(Z)
  steps <- 0L
  # `d`: the distances of `rows` that order them (at_rows())
  result <- function(rows, d, st, objective, distances, exact, gain = NA_real_) {
    list(best = if (!ordered || is.null(d)) rows else rows[order(d, method = "radix")], rows = rows,
         scatter = st$scatter, center = st$center, objective = objective, steps = steps, gain = gain,
         distances = distances, exact = exact)
  }
  # the distances of all rows, `d`, at `rows`: only an ordered result needs them
  at_rows <- function(d, rows) if (ordered) d[rows]
  rows <- NULL
  if (is.list(start) && !is.null(start$rows)) {
    # on from earlier steps (a result of concentrate()): their subset, its
    # scatter and objective, so that the steps go on as one run from their
    # start would (a plain model's cross-product is then formed afresh)
    rows <- start$rows
    st <- list(scatter = start$scatter, center = start$center, factor = scatter_factor(start$scatter))
    objective <- start$objective
  } else if (is.list(start) || (is.matrix(start) && nrow(start) == p && ncol(start) == p)) {
    st <- if (is.list(start)) start else list(scatter = start)
    if (is.null(st$factor)) st$factor <- scatter_factor(st$scatter)
    if (is.null(st$factor)) {
      stop(singularity_message(scatter_verdict(st$scatter)$kind, "steps"), call. = FALSE)
    }
    objective <- Inf
  } else {
    rows <- sort.int(as.integer(start), method = "radix")
    st <- model_subset(model, Z, rows, h)
    if (is.null(st$factor)) return(result(rows, NULL, st, -Inf, NULL, TRUE))
    objective <- st$objective
  }
  updates <- 0L
  gain <- NA_real_
  d <- NULL
  dh <- NULL
  while (steps < most) {
    d <- NULL
    release(Z)
    d <- model_distances(model, Z, st)
    sel <- smallest(d, h)
    steps <- steps + 1L
    tick(progress)
    if (identical(sel, rows)) {
      gain <- 0
      break
    }
    nxt <- model_subset(model, Z, sel, h, st$cross, rows, fresh = updates >= update_fresh)
    gain <- objective - nxt$objective
    # near a decision (singular, no gain, the tolerance) the exact product
    if (nxt$approx && (is.null(nxt$factor) || abs(gain) < 1e-8 || abs(gain - tol) < 1e-8)) {
      nxt <- model_subset(model, Z, sel, h)
      gain <- objective - nxt$objective
    }
    if (is.null(nxt$factor)) return(result(sel, at_rows(d, sel), nxt, -Inf, NULL, TRUE, gain))
    if (!(gain > tol)) break
    rows <- sel
    # the distances that selected the rows order them where the steps end
    # without the next step's (the budget spent) or recompute an updated
    # scatter after the loop; otherwise the next step's order them
    dh <- if (nxt$approx || steps >= most) at_rows(d, sel)
    d <- NULL
    st <- nxt
    objective <- nxt$objective
    updates <- if (nxt$approx) updates + 1L else 0L
  }
  if (updates > 0L) {
    # the scatter returned is that of its rows, as computed afresh; singular
    # so (the updates rounded it to a regular one): those rows are an exact fit
    st <- model_subset(model, Z, rows, h)
    objective <- st$objective
    if (is.null(st$factor)) return(result(rows, dh, st, -Inf, NULL, TRUE, gain))
  }
  result(rows, if (!is.null(d)) at_rows(d, rows) else dh, st, objective, d, FALSE, gain)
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
