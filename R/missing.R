# Rows with some values missing (na.rm = "partial"): the fit is made on the
# complete rows; each incomplete row is then a row that took no part in the
# fit, measured on its observed coordinates against the cutoff of such rows
# on those coordinates, and its distance carried to all p coordinates, so
# that the one cutoff of rows not in the fit, `newCutoff`, flags it.

#' @rdname scatterMcd
#' @section Rows with missing values:
#' With `na.rm = "partial"` the scatter and the centre are fitted on the
#' complete rows, as with `na.rm = TRUE`. Each row with some values missing
#' (and none infinite) took no part in the fit: it is measured as a new row
#' given to [predict()][predict.scatterMcd] is. It gets the squared distance
#' \eqn{d_o} of its \eqn{p_o} observed values from the same coordinates of
#' `center`, under the sub-matrix of those coordinates of the scatter that
#' the distances are taken under, and that distance is carried to all p
#' coordinates on the scale of `newCutoff`, the cutoff of rows that took no
#' part in the fit (see the section on the flags): a row at the cutoff of
#' its own coordinates lands on `newCutoff`. For a plain fit the cutoff on
#' \eqn{p_o} coordinates is the F bound on \eqn{p_o} coordinates times the
#' multiplier of new rows, and \eqn{d_o} is carried at the same upper tail
#' probability of the F law behind it, \eqn{g\,a(p_o) F_{p_o, m - p_o}}{g a(p_o) F(p_o, m - p_o)}
#' with \eqn{a(q) = (m+1)/m\,(m-1)q/(m-q)}{a(q) = (m + 1) / m (m - 1) q / (m - q)}
#' (in upper tails on the log scale, so that a row far out keeps a finite,
#' ordered distance; the \eqn{\chi^2} law under `flagRule = "chisq"`). For a
#' regularised fit, whose distances follow no known law, the cutoff on
#' those coordinates is calibrated as `newCutoff` is, on the fitted rows
#' held out of their folds' scatters and measured on the same coordinates,
#' and \eqn{d_o} is carried in proportion to the two cutoffs. So an
#' incomplete row is flagged, `distances > newCutoff`, at the rate of a
#' complete new row: 1-3% of clean rows missing one value, or up to half of
#' them, at n 40-250, p 8-60 (`bench/incomplete-rows.R`), where the
#' \eqn{\chi^2} tail of \eqn{d_o} times the fit's cutoff ratio had flagged
#' 10-50% (83-100% on regularised fits).
#'
#' The fit keeps the raw distances \eqn{d_o} in `partialDistances`, the
#' numbers of observed values in `observedCount` (both named by the rows),
#' the rows themselves in `partialX` and their positions in the data given
#' in `partialRows`; `distances`, `flagged` and `weights` hold their carried
#' results in the rows given. They go wherever the fit's rows go, with the
#' same distances and flags: [predict()][predict.scatterMcd] of the data
#' given measures them again as the fit did, [augment()][augment.scatterMcd]
#' lists them among the rows of the fit, [plot()][plot.scatterMcd] draws
#' them (triangles) in the distance plot with the cutoff of rows not in the
#' fit (dotted), and [robustPca()] places them on the outlier map with their
#' missing values filled in (flagged as in the fit). The other plots, which
#' need all coordinates or the classical distances, and [asCovMcd()], whose
#' \pkg{rrcov} object holds complete rows, leave them out. Rows without any
#' observed value, and rows with an infinite value, are dropped and listed
#' in `naRows`. `n`, `x` and the estimates concern the complete rows. Values
#' missing at random are assumed: a row whose missing values are the
#' outlying ones is judged on the rest.
#' @name scatterMcd
NULL

# The argument na.rm: TRUE, FALSE or "partial"; returns whether it is
# "partial".
check_na_rm <- function(na.rm) {
  if (identical(na.rm, "partial")) return(TRUE)
  if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) {
    stop(sprintf("'na.rm' must be TRUE, FALSE or \"partial\", not %s", describe_value(na.rm)),
         call. = FALSE)
  }
  FALSE
}

# Of the rows `naRows` of the data matrix X (the data given), those with some
# values observed and none infinite: their positions `rows` and their values.
partial_rows <- function(X, naRows) {
  V <- X[naRows, , drop = FALSE]
  ok <- rowSums(is.infinite(V)) == 0L & rowSums(!is.na(V)) > 0L
  list(rows = as.integer(naRows[ok]), values = unname(V[ok, , drop = FALSE]))
}

# The distances of the incomplete rows `partial` (of partial_rows()) added
# to the fit: their rows leave `naRows`; `distances`, `flagged` and
# `weights` get their values. The fit was made without them: they are rows
# that took no part in it, measured as predict() measures such rows
# (new_row_distances()) and flagged beyond `newCutoff`.
add_partial_rows <- function(fit, partial) {
  rows <- partial$rows
  rn <- names(fit$distances)[rows]
  fit$naRows <- setdiff(fit$naRows, rows)
  fit$partialRows <- rows
  fit$partialX <- matrix(partial$values, length(rows), fit$p, dimnames = list(rn, colnames(fit$x)))
  if (!length(rows)) {
    fit$partialDistances <- stats::setNames(numeric(0), character(0))
    fit$observedCount <- stats::setNames(integer(0), character(0))
    return(fit)
  }
  if (!is.null(fit$exactFit)) {
    # no distances under a singular scatter: the rows stay unmeasured
    fit$partialDistances <- stats::setNames(rep(NA_real_, length(rows)), rn)
    fit$observedCount <- stats::setNames(as.integer(rowSums(!is.na(partial$values))), rn)
    return(fit)
  }
  d <- new_row_distances(fit, partial$values)
  fit$partialDistances <- stats::setNames(d$raw, rn)
  fit$observedCount <- stats::setNames(d$observed, rn)
  fit$distances[rows] <- d$distances
  fit$flagged[rows] <- d$distances > fit$newCutoff
  fit$weights[rows] <- as.numeric(!fit$flagged[rows])
  fit
}

# Squared distances of rows V that took no part in the fit, complete or
# with some values missing (none infinite, at least one observed): each on
# its observed coordinates from `center` under the fit's distance scatter
# (`raw`), carried to all p coordinates on the scale of `newCutoff`
# (`distances`: the raw distance itself for a complete row), with the
# numbers of values `observed`. Rows with the same pattern of observed values
# share one factorisation and one cutoff.
new_row_distances <- function(fit, V) {
  d <- partial_distances(V, fit$center, distance_scatter(fit))
  d$distances <- carry_new_distances(fit$newRows, d$raw, d$patterns, d$key, fit$x, fit$center)
  d
}

# Squared distances of the rows of V (with missing values) from `center`
# under `scatter`, each on its observed coordinates; rows with the same
# pattern of observed values share one factorisation. Returns the distances
# `raw`, the counts `observed`, the pattern of each row `key` and the
# patterns by key (logical vectors of the observed coordinates).
partial_distances <- function(V, center, scatter) {
  obs <- !is.na(V)
  key <- apply(obs, 1L, function(o) paste(as.integer(o), collapse = ""))
  raw <- numeric(nrow(V))
  patterns <- list()
  for (k in unique(key)) {
    i <- which(key == k)
    o <- obs[i[1L], ]
    patterns[[k]] <- o
    Y <- V[i, o, drop = FALSE]
    raw[i] <- stats::mahalanobis(Y, center[o], scatter[o, o, drop = FALSE])
  }
  list(raw = unname(raw), observed = as.integer(rowSums(obs)), key = key, patterns = patterns)
}
