# Rows with some values missing (na.rm = "partial"): the fit is made on the
# complete rows; each incomplete row is then measured on its observed
# coordinates alone and its distance carried to the scale of the complete
# rows, so that the fit's one cutoff flags every row.

#' @rdname scatterMcd
#' @section Rows with missing values:
#' With `na.rm = "partial"` the scatter and the centre are fitted on the
#' complete rows, as with `na.rm = TRUE`. Each row with some values missing
#' (and none infinite) then gets the squared distance \eqn{d_o} of its
#' \eqn{p_o} observed values from the same coordinates of `center`, under the
#' sub-matrix of those coordinates of the scatter that the distances are
#' taken under. Under the normal model \eqn{d_o} is \eqn{\chi^2_{p_o}} where
#' a complete row's distance is \eqn{\chi^2_p}, so it is carried to the
#' complete rows' scale at the same tail probability,
#' \eqn{d = F^{-1}_{\chi^2_p}(F_{\chi^2_{p_o}}(d_o))} (in upper tails on the
#' log scale, so that a row far out keeps a finite, ordered distance), and
#' the fit's `distanceCutoff` holds for every row: `flagged` is
#' `distances > distanceCutoff` for the incomplete rows as for the others.
#' The mapped distance is then multiplied by the ratio of the fit's cutoff
#' to the quantile of \eqn{\chi^2_p} at the flags' level (`flagLevel`; 2.5%
#' for a regularised fit, whose cutoff is calibrated on its distances), so
#' that a row at that tail of its own observed coordinates lies at the
#' cutoff; under `flagRule = "chisq"` the ratio is 1.
#'
#' The fit keeps the raw distances \eqn{d_o} in `partialDistances` and the
#' numbers of observed values in `observedCount` (both named by the rows),
#' and the positions of the incomplete rows in the data given in
#' `partialRows`; `distances`, `flagged` and `weights` hold the mapped
#' results in the rows given. Rows without any observed value, and rows
#' with an infinite value, are dropped and listed in `naRows`. `n`, `x` and
#' the estimates concern the complete rows. Values missing at random are
#' assumed: a row whose missing values are the outlying ones is judged on
#' the rest.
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
# `weights` get their values.
add_partial_rows <- function(fit, partial) {
  rows <- partial$rows
  rn <- names(fit$distances)[rows]
  fit$naRows <- setdiff(fit$naRows, rows)
  fit$partialRows <- rows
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
  d <- partial_distances(partial$values, fit$center, distance_scatter(fit))
  mapped <- map_partial(d$raw, d$observed, fit$p, fit$distanceCutoff,
                        if (is.null(fit$rho) || !identical(fit$flagRule, "chisq")) fit$flagLevel else 0.025)
  fit$partialDistances <- stats::setNames(d$raw, rn)
  fit$observedCount <- stats::setNames(d$observed, rn)
  fit$distances[rows] <- mapped
  fit$flagged[rows] <- mapped > fit$distanceCutoff
  fit$weights[rows] <- as.numeric(!fit$flagged[rows])
  fit
}

# Squared distances of the rows of V (with missing values) from `center`
# under `scatter`, each on its observed coordinates; rows with the same
# pattern of observed values share one factorisation.
partial_distances <- function(V, center, scatter) {
  obs <- !is.na(V)
  key <- apply(obs, 1L, function(o) paste(as.integer(o), collapse = ""))
  raw <- numeric(nrow(V))
  for (k in unique(key)) {
    i <- which(key == k)
    o <- obs[i[1L], ]
    Y <- V[i, o, drop = FALSE]
    raw[i] <- stats::mahalanobis(Y, center[o], scatter[o, o, drop = FALSE])
  }
  list(raw = unname(raw), observed = as.integer(rowSums(obs)))
}

# A distance `d` on `observed` coordinates carried to p coordinates at the
# same upper tail probability of chi-squared, on the scale of the fit's
# cutoff: a row at the flags' level on its observed coordinates lands on the
# cutoff (which is the chi-squared quantile itself under flagRule = "chisq").
map_partial <- function(d, observed, p, cutoff, level = 0.025) {
  logp <- stats::pchisq(d, observed, lower.tail = FALSE, log.p = TRUE)
  out <- stats::qchisq(logp, p, lower.tail = FALSE, log.p = TRUE)
  out * (cutoff / stats::qchisq(level, p, lower.tail = FALSE))
}
