#' Print and summarise an MCD scatter fit
#'
#' `print()` shows the method, the sizes (n, p, h of N working rows) and the
#' reweighted scatter. `summary()` adds the eigenvalues of the raw and the
#' reweighted scatter, the correlations, the share of working rows that the
#' reweighting kept, and the observations beyond the cutoff.
#'
#' The observations beyond the cutoff are those whose squared robust distance
#' under `scatter` exceeds the 97.5% quantile of \eqn{\chi^2_p}: to the origin
#' for `"MCD0"`, to `center` for the location-free methods (by default the
#' coordinatewise median, which is used for this purpose only).
#'
#' @param x,object A fit from [scatterMcd()] (for `print.summary.scatterMcd()`,
#'   its summary).
#' @param digits Significant digits of the numbers shown.
#' @param center For the location-free methods, the centre from which the
#'   distances of the observations are taken: `NULL` for the coordinatewise
#'   median, or a numeric vector of length p. Not used for `"MCD0"`.
#' @param ... Not used.
#' @return `print()` methods return their argument invisibly. `summary()`
#'   returns an object of class `"summary.scatterMcd"`: a list with the
#'   `method`, `n`, `p`, `h`, `N`, `alpha` and `m` of the fit, `eigenvalues`
#'   and `rawEigenvalues` of the two scatter matrices, the `correlation`
#'   matrix of `scatter`, `kept` (working rows with weight 1) and `share`
#'   (`kept / N`), `flagged` (the rows of the data beyond the cutoff, `NULL`
#'   for an exact fit), `centerLabel` (which centre the distances are taken
#'   from), and the fit's `singularStarts`, `naRows` and `exactFit`.
#' @seealso [scatterMcd()], [plot.scatterMcd()]
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' print(fit, digits = 3)
#' s <- summary(fit)
#' s
#' s$flagged
#' @name scatterMcd-methods
NULL

method_label <- function(fit) {
  switch(fit$method,
    MCD0 = "MCD0: observations, about the origin",
    MCDsymALL = "MCDsymALL: all pairwise differences, location-free",
    MCDsymM = sprintf("MCDsymM: differences from the next m = %d observations, location-free", fit$m))
}

format_rows <- function(rows, most = 10L) {
  if (length(rows) <= most) return(paste(rows, collapse = ", "))
  sprintf("%s, ... (%d in all)", paste(rows[seq_len(most)], collapse = ", "), length(rows))
}

size_line <- function(x) {
  sprintf("n = %d observations, p = %d variable%s; subset of h = %.0f of N = %.0f working rows (alpha = %s)",
          x$n, x$p, if (x$p == 1L) "" else "s", x$h, x$N, format(x$alpha))
}

# The lines about what happened on the way: dropped rows, skipped starts,
# an exact fit.
fit_notes <- function(fit) {
  notes <- character(0)
  if (length(fit$naRows)) {
    notes <- c(notes, sprintf("Dropped %d row%s with missing values: %s", length(fit$naRows),
                              if (length(fit$naRows) > 1L) "s" else "", format_rows(fit$naRows)))
  }
  if (length(fit$singularStarts)) {
    k <- length(fit$singularStarts)
    notes <- c(notes, sprintf("Skipped %d singular random start%s (p + 1 rows spanning fewer than p dimensions) and drew %s in %s place",
                              k, if (k > 1L) "s" else "", if (k > 1L) "others" else "another",
                              if (k > 1L) "their" else "its"))
  }
  if (!is.null(fit$exactFit)) {
    notes <- c(notes, sprintf("Exact fit: %d of %.0f working rows and %d of %d observations lie on the hyperplane %s; the scatter is singular",
                              fit$exactFit$workingRows, fit$N, length(fit$exactFit$observations),
                              fit$n, fit$exactFit$equation))
  }
  notes
}

#' @rdname scatterMcd-methods
#' @export
print.scatterMcd <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Robust scatter by the MCD (", method_label(x), ")\n", sep = "")
  cat(size_line(x), "\n", sep = "")
  cat(paste0(search_line(x), "\n"), sep = "")
  notes <- fit_notes(x)
  if (length(notes)) cat(paste0(notes, "\n"), sep = "")
  cat("Reweighted scatter:\n")
  print(x$scatter, digits = digits)
  invisible(x)
}

# Squared distances of the observations under the reweighted scatter, robust
# and classical, and which centre they are taken from.
fit_distances <- function(fit, center = NULL) {
  X <- fit$x
  p <- fit$p
  if (!is.null(fit$exactFit)) {
    stop("the fit is an exact fit: its scatter matrix is singular, so the observations have no robust distances under it",
         call. = FALSE)
  }
  if (fit$method == "MCD0") {
    if (!is.null(center)) {
      stop("'center' is not used for MCD0: its distances are taken from the origin", call. = FALSE)
    }
    robust <- .Call(`_Vendrel_MahaO2`, X, fit$scatter)[, 1L]
    classical <- .Call(`_Vendrel_MahaO2`, X, crossprod(X) / nrow(X))[, 1L]
    return(list(robust = robust, classical = classical, centerLabel = "the origin",
                classicalLabel = "second moments about the origin"))
  }
  if (is.null(center)) {
    center <- apply(X, 2L, stats::median)
    label <- "the coordinatewise median"
  } else {
    if (!is.numeric(center) || length(center) != p || anyNA(center) || any(!is.finite(center))) {
      stop(sprintf("'center' must be NULL or a numeric vector of %d finite values (one per column of the data), not %s",
                   p, describe_value(center)), call. = FALSE)
    }
    label <- "the given centre"
  }
  robust <- .Call(`_Vendrel_MahaD`, X, as.double(center), fit$scatter)[1L, ]
  classical <- stats::mahalanobis(X, colMeans(X), stats::cov(X))
  list(robust = robust, classical = unname(classical), centerLabel = label,
       classicalLabel = "mean and covariance")
}

#' @rdname scatterMcd-methods
#' @export
summary.scatterMcd <- function(object, center = NULL, ...) {
  fit <- object
  flagged <- NULL
  centerLabel <- NULL
  if (is.null(fit$exactFit)) {
    d <- fit_distances(fit, center)
    flagged <- which(d$robust > stats::qchisq(0.975, fit$p))
    names(flagged) <- rownames(fit$x)[flagged]
    centerLabel <- d$centerLabel
  }
  out <- list(method = fit$method, methodLabel = method_label(fit), n = fit$n, p = fit$p,
              h = fit$h, N = fit$N, alpha = fit$alpha, m = fit$m,
              eigenvalues = eigen(fit$scatter, symmetric = TRUE, only.values = TRUE)$values,
              rawEigenvalues = eigen(fit$rawScatter, symmetric = TRUE, only.values = TRUE)$values,
              correlation = suppressWarnings(stats::cov2cor(fit$scatter)),
              kept = sum(fit$weights), share = sum(fit$weights) / fit$N,
              flagged = flagged, centerLabel = centerLabel, notes = fit_notes(fit),
              singularStarts = fit$singularStarts, naRows = fit$naRows, exactFit = fit$exactFit)
  class(out) <- "summary.scatterMcd"
  out
}

#' @rdname scatterMcd-methods
#' @export
print.summary.scatterMcd <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Robust scatter by the MCD (", x$methodLabel, ")\n", sep = "")
  cat(size_line(x), "\n", sep = "")
  if (length(x$notes)) cat(paste0(x$notes, "\n"), sep = "")
  cat(sprintf("Reweighting kept %.0f of %.0f working rows (%s%%)\n", x$kept, x$N,
              format(round(100 * x$share, 1), nsmall = 1)))
  cat("\nEigenvalues of the reweighted scatter:\n")
  print(signif(x$eigenvalues, digits))
  cat("Eigenvalues of the raw scatter:\n")
  print(signif(x$rawEigenvalues, digits))
  cat("\nCorrelations (reweighted scatter):\n")
  print(round(x$correlation, digits))
  if (!is.null(x$flagged)) {
    cat(sprintf("\nObservations beyond the cutoff (squared robust distance from %s above the 97.5%% quantile of chi-squared with %d df): %s\n",
                x$centerLabel, x$p,
                if (length(x$flagged)) format_rows(names(x$flagged), 20L) else "none"))
  }
  invisible(x)
}
