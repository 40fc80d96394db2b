#' Print and summarise an MCD scatter fit
#'
#' `print()` shows the method (and, for `method = "auto"`, that it was chosen
#' so), the sizes (n, p, h of N working rows), the centre, the reweighted
#' scatter and how many observations are flagged. `summary()` adds the
#' eigenvalues of the raw and the reweighted scatter, the correlations, the
#' share of working rows that the reweighting kept, and the flagged
#' observations by name.
#'
#' Above 10 variables, both show the leading 10 values of the centre and
#' of the eigenvalues (the largest) and the leading 10 x 10 block of the
#' scatter and of the correlations, and say how many there are in all; the
#' full vectors and matrices stay in the fit and in the summary object. A
#' scatter of zeros (all observations of an exact fit at one point) and
#' correlations that are `NaN` (variables without variance under the
#' singular scatter of an exact fit) are marked as such.
#'
#' An observation is flagged when its squared robust distance from the fit's
#' `center` under `scatter` exceeds the 97.5% quantile of \eqn{\chi^2_p}
#' (the fit's `distances` and `flagged`; see [scatterMcd()] for the centre).
#'
#' @param x,object A fit from [scatterMcd()] (for `print.summary.scatterMcd()`,
#'   its summary).
#' @param digits Significant digits of the numbers shown.
#' @param center For the location-free methods, another centre from which to
#'   take the distances of the observations: `NULL` (default) for the fit's
#'   own robust `center`, or a numeric vector of length p. Not used for
#'   `"MCD0"`, whose centre is the origin.
#' @param ... Not used.
#' @return `print()` methods return their argument invisibly. `summary()`
#'   returns an object of class `"summary.scatterMcd"`: a list with the
#'   `method`, `n`, `p`, `h`, `N`, `alpha` and `m` of the fit, the `center`,
#'   `eigenvalues` and `rawEigenvalues` of the two scatter matrices, the
#'   `correlation` matrix of `scatter`, `noVariance` (the variables without
#'   variance under `scatter`, whose correlations are `NaN`), `kept` (working rows with weight 1)
#'   and `share` (`kept / N`), `flagged` (the positions of the flagged
#'   observations in the data given, named by their row names, so that
#'   `x[s$flagged, ]` are those rows even when rows with missing values were
#'   dropped), `centerLabel` (which centre the distances are taken from), and
#'   the fit's `singularStarts`, `naRows` and `exactFit`.
#' @seealso [scatterMcd()], [plot.scatterMcd()], [predict.scatterMcd()]
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' print(fit, digits = 3)
#' s <- summary(fit)
#' s
#' stackloss[s$flagged, ]
#' @name scatterMcd-methods
NULL

# The control a fit ran with (the default for fits that do not keep it).
fit_control <- function(fit) if (is.null(fit$control)) scatterMcdControl() else fit$control

method_label <- function(fit) {
  label <- switch(fit$method,
    MCD0 = "MCD0: observations, about the origin",
    MCDsymALL = "MCDsymALL: all pairwise differences, location-free",
    MCDsymM = sprintf("MCDsymM: differences from the next m = %d observations%s, location-free", fit$m,
                      if (is.null(fit$order)) "" else if (isTRUE(fit$search %in% c("exact", "subsampled"))) " in a random order of the rows" else " in a stride order of the rows"))
  if (identical(fit$methodRequested, "auto")) {
    label <- sprintf("%s; chosen by method = \"auto\" for n %s %d", label,
                     if (fit$method == "MCDsymALL") "<=" else ">",
                     fit_control(fit)$allPairsMax)
  }
  label
}

# The line of print() that says which search ran.
search_line <- function(x) {
  if (is.null(x$search)) return(character(0))
  if (x$search == "regularised") {
    return(sprintf("Search: regularised concentration steps from %d deterministic starts to convergence; objective (log-determinant of the regularised scatter) %s",
                   length(deterministic_start_names), format(signif(x$objective, 6))))
  }
  if (x$search == "none") {
    return(sprintf("Search: %d deterministic starts, no random draws, concentrated on all working rows to convergence; objective (log-determinant) %s",
                   length(deterministic_start_names), format(signif(x$objective, 6))))
  }
  steps <- if (x$refineSteps > 0L) {
    sprintf(", refined on all working rows in %d step%s", x$refineSteps,
            if (x$refineSteps == 1L) "" else "s")
  } else ""
  sprintf("Search: %s, %d random starts of %d concentration step%s%s; objective (log-determinant) %s",
          x$search, x$starts, x$nstep, if (x$nstep == 1L) "" else "s", steps,
          format(signif(x$objective, 6)))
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
  if (length(fit$partialRows)) {
    k <- length(fit$partialRows)
    notes <- c(notes, sprintf("Fitted on the complete rows; %d row%s with missing values measured on %s observed values: %s",
                              k, if (k > 1L) "s" else "", if (k > 1L) "their" else "its", format_rows(fit$partialRows)))
  }
  if (length(fit$screenedRows)) {
    k <- length(fit$screenedRows)
    notes <- c(notes, sprintf("Screened out %d row%s with values too far out for the search in double precision, flagged with an infinite distance: %s",
                              k, if (k > 1L) "s" else "", format_rows(fit$screenedRows)))
  }
  if (length(fit$singularStarts)) {
    k <- length(fit$singularStarts)
    notes <- c(notes, sprintf("Skipped %d singular random start%s (p + 1 rows spanning fewer than p dimensions) and drew %s in %s place",
                              k, if (k > 1L) "s" else "", if (k > 1L) "others" else "another",
                              if (k > 1L) "their" else "its"))
  }
  if (!is.null(fit$rho)) {
    notes <- c(notes, sprintf("Regularised: the subset's scatter shrunk towards a diagonal target with weight rho = %s (condition number at most %s); distances under weight %s, flags beyond a cutoff calibrated on them, %s",
                              format(signif(fit$rho, 3)), format(fit_control(fit)$conditionBound), format(signif(fit$rhoFlags, 3)),
                              format(signif(fit$distanceCutoff, 4))))
  }
  notes <- c(notes, flag_rule_note(fit))
  if (!is.null(fit$locationFreeScatter)) notes <- c(notes, answer_note(fit))
  if (!is.null(fit$exactFit)) {
    notes <- c(notes, singularity_message(scatter_verdict(fit$scatter)$kind, "note", fit = fit))
  }
  if (!is.null(fit$nearHyperplane)) notes <- c(notes, singularity_message("regular", "near", fit = fit))
  notes
}

# Which estimate answered the default fit, and what it changed.
answer_note <- function(fit) {
  from <- if (identical(fit$finalStage, "observations")) {
    sprintf("Answer: the MCD of the observations, reweighted on the differences of the observations it keeps; it replaced the location-free scatter (in locationFreeScatter) as %s",
            if (is.null(fit$finalStageReason)) "the better estimate" else fit$finalStageReason)
  } else {
    "Answer: the location-free scatter, reweighted on the differences of the observations it keeps (without those far out)"
  }
  k <- fit$missedByScatter
  if (!is.null(k) && k > 0) {
    from <- sprintf("%s; %d flagged observation%s within the location-free scatter's cutoff", from, k,
                    if (k > 1L) "s" else "")
  }
  from
}

center_label <- function(fit) {
  if (fit$method == "MCD0") "the origin"
  else if (!is.null(fit$exactFit)) "the mean of the observations on the hyperplane"
  else "the robust centre"
}

# "Flagged 6 of 40 observations (...)": the flags of the fit, or of the
# distances `d` from another centre.
flag_line <- function(n, k, p, from, exact = FALSE, calibrated = FALSE) {
  if (exact) {
    return(sprintf("Flagged %d of %d observations: those off the hyperplane of the exact fit", k, n))
  }
  if (calibrated) {
    return(sprintf("Flagged %d of %d observations (squared robust distance from %s above the cutoff calibrated on the distances)",
                   k, n, from))
  }
  sprintf("Flagged %d of %d observations (squared robust distance from %s above the cutoff)", k, n, from)
}

# Vectors and matrices of any p in a few lines: the leading `most` entries
# of a vector, or rows and columns of a matrix, then a line that says how
# many there are and where the whole is (`where`).  `what`: "leading", or
# "largest" for values sorted downwards.
print_leading <- function(v, where, digits = NULL, most = print_most, what = "leading") {
  if (is.matrix(v)) {
    part <- v[seq_len(min(most, nrow(v))), seq_len(min(most, ncol(v))), drop = FALSE]
    # a part shown is as wide as the console, so that it does not wrap
    if (ncol(part) < ncol(v)) part <- part[, seq_len(columns_that_fit(part, digits)), drop = FALSE]
    size <- sprintf("%d x %d", nrow(v), ncol(v))
    shown <- sprintf("%d x %d", nrow(part), ncol(part))
  } else {
    part <- v[seq_len(min(most, length(v)))]
    size <- format(length(v))
    shown <- format(length(part))
  }
  print(part, digits = digits)
  if (length(part) < length(v)) {
    cat(sprintf("... the %s %s of %s%s; all in %s\n", what, shown, size,
                if (is.matrix(v)) "" else " values", where))
  }
  invisible(v)
}

# How many leading columns of the matrix m print() fits in the console's
# width (at least one): each column as wide as its widest value or name.
columns_that_fit <- function(m, digits = NULL) {
  room <- getOption("width") - max(0L, nchar(rownames(m)))
  wide <- vapply(seq_len(ncol(m)), function(j) {
    max(nchar(c(colnames(m)[j], format(m[, j], digits = digits)))) + 1L
  }, 0L)
  max(1L, sum(cumsum(wide) <= room))
}

# The most entries of a vector, or rows and columns of a matrix, that print()
# and summary() show.
print_most <- 10L

#' @rdname scatterMcd-methods
#' @export
print.scatterMcd <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Robust scatter by the MCD (", method_label(x), ")\n", sep = "")
  cat(size_line(x), "\n", sep = "")
  cat(paste0(c(search_line(x), starts_line(x)), "\n"), sep = "")
  notes <- fit_notes(x)
  if (length(notes)) cat(paste0(notes, "\n"), sep = "")
  if (x$method != "MCD0") {
    cat("Centre:\n")
    print_leading(x$center, "fit$center", digits = digits)
  }
  cat("Reweighted scatter:\n")
  print_leading(x$scatter, "fit$scatter", digits = digits)
  cat(flag_line(x$n + length(x$partialRows), sum(x$flagged, na.rm = TRUE), x$p, center_label(x), !is.null(x$exactFit),
                calibrated = !is.null(x$rho)), "\n", sep = "")
  invisible(x)
}

# The scatter that the fit's distances are taken under: `distanceScatter`,
# which is the fit's scatter (fit objects of earlier versions may hold the
# observation stage's covariance there).
distance_scatter <- function(fit) if (is.null(fit$distanceScatter)) fit$scatter else fit$distanceScatter

# Squared distances of the observations used under the reweighted scatter,
# robust and classical, and which centre they are taken from.
fit_distances <- function(fit, center = NULL) {
  X <- fit$x
  p <- fit$p
  if (!is.null(fit$exactFit)) stop_exact_fit(fit, "the observations have no robust distances under it")
  if (fit$method == "MCD0") {
    if (!is.null(center)) {
      stop("'center' is not used for MCD0: its distances are taken from the origin", call. = FALSE)
    }
    robust <- native_MahaO2(X, fit$scatter)
    return(c(list(robust = robust, centerLabel = "the origin"), classical_distances(fit)))
  }
  if (is.null(center)) {
    center <- fit$center
    label <- "the robust centre"
  } else {
    if (!is.numeric(center) || length(center) != p || anyNA(center) || any(!is.finite(center))) {
      stop(sprintf("'center' must be NULL or a numeric vector of %d finite values (one per column of the data), not %s",
                   p, describe_value(center)), call. = FALSE)
    }
    label <- "the given centre"
  }
  robust <- center_distances(X, center, distance_scatter(fit))
  c(list(robust = robust, centerLabel = label), classical_distances(fit))
}

# The classical squared distances of the observations used (from the mean
# under cov(); for MCD0 from the origin under the second moments about it),
# with `classicalLabel`; `classicalNote` says why they are all NA when that
# scatter is singular to working precision (always when p >= n), where its
# inverse would be rounding noise.  Taken in units of each column's spread,
# which the distances do not depend on and in which columns of very
# different scales do not make the inversion singular.
classical_distances <- function(fit) {
  X <- fit$x
  mcd0 <- fit$method == "MCD0"
  label <- if (mcd0) "second moments about the origin" else "mean and covariance"
  s <- if (mcd0) sqrt(colSums(X^2) / nrow(X)) else apply(X, 2L, stats::sd)
  Xs <- X / rep(ifelse(s > 0, s, 1), each = nrow(X))
  m <- if (mcd0) numeric(ncol(X)) else colMeans(Xs)
  S <- if (mcd0) crossprod(Xs) / nrow(Xs) else stats::cov(Xs)
  if (nrow(X) < 2L || scaled_rcond(S) < .Machine$double.eps) {
    note <- sprintf("the classical %s of %d observations in %d variables is singular%s, so there are no classical distances",
                    if (mcd0) "second-moment matrix" else "covariance", nrow(X), ncol(X),
                    if (nrow(X) <= ncol(X)) " (p >= n)" else "")
    return(list(classical = rep(NA_real_, nrow(X)), classicalLabel = label, classicalNote = note))
  }
  list(classical = unname(native_MahaD(Xs, m, S)), classicalLabel = label, classicalNote = NULL)
}

# Positions in the data given of the rows used by the fit.
used_rows <- function(fit) {
  setdiff(seq_along(fit$distances), c(fit$naRows, fit$screenedRows, fit$partialRows))
}

#' @rdname scatterMcd-methods
#' @export
summary.scatterMcd <- function(object, center = NULL, ...) {
  fit <- object
  if (is.null(center)) {
    flagged <- which(fit$flagged)
    centerLabel <- center_label(fit)
  } else {
    d <- fit_distances(fit, center)
    flagged <- used_rows(fit)[d$robust > fit$distanceCutoff]
    names(flagged) <- names(fit$flagged)[flagged]
    centerLabel <- d$centerLabel
  }
  ww <- weights(fit, "working")
  out <- list(method = fit$method, methodLabel = method_label(fit), n = fit$n, p = fit$p,
              h = fit$h, N = fit$N, alpha = fit$alpha, m = fit$m, center = fit$center,
              eigenvalues = eigen(fit$scatter, symmetric = TRUE, only.values = TRUE)$values,
              rawEigenvalues = eigen(fit$rawScatter, symmetric = TRUE, only.values = TRUE)$values,
              correlation = suppressWarnings(stats::cov2cor(fit$scatter)),
              noVariance = colnames(fit$scatter)[!(diag(fit$scatter) > 0)],
              kept = sum(ww), share = sum(ww) / fit$N,
              flagged = flagged, centerLabel = centerLabel, notes = fit_notes(fit),
              singularStarts = fit$singularStarts, naRows = fit$naRows, partialRows = fit$partialRows,
              exactFit = fit$exactFit,
              calibrated = !is.null(fit$rho))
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
  if (x$method != "MCD0") {
    cat("\nCentre:\n")
    print_leading(signif(x$center, digits), "s$center")
  }
  cat("\nEigenvalues of the reweighted scatter:\n")
  print_leading(signif(x$eigenvalues, digits), "s$eigenvalues", what = "largest")
  cat("Eigenvalues of the raw scatter:\n")
  print_leading(signif(x$rawEigenvalues, digits), "s$rawEigenvalues", what = "largest")
  cat("\nCorrelations (reweighted scatter):\n")
  print_leading(round(x$correlation, digits), "s$correlation")
  zero <- x$noVariance
  if (length(zero)) {
    cat(sprintf("NaN: no correlation with %s, without variance under the %s scatter%s\n",
                if (length(zero) == 1L) sprintf("'%s'", zero) else sprintf("%d variables", length(zero)),
                if (!is.null(x$exactFit)) "singular" else "reweighted",
                if (!is.null(x$exactFit)) " of the exact fit" else ""))
  }
  cat("\n", flag_line(x$n + length(x$partialRows), length(x$flagged), x$p, x$centerLabel, !is.null(x$exactFit),
                     calibrated = isTRUE(x$calibrated)),
      ": ", if (length(x$flagged)) format_rows(names(x$flagged), 20L) else "none", "\n", sep = "")
  invisible(x)
}

#' Standard generics for an MCD scatter fit
#'
#' What the usual model generics give for a fit from [scatterMcd()]: squared
#' distances of new observations, per-observation weights, the number of
#' observations and the scatter; the generics of regression models say what
#' to use instead.
#'
#' The generics:
#'
#' * `predict(object, newdata)`: squared robust distances of new
#'   observations from the fit's `center` under the scatter its distances
#'   are taken under (`distanceScatter`, which is `scatter` unless the final
#'   stage gave the flags). A new row took no part in the fit, and its
#'   distance is larger than a fitted row's would be (for a regularised fit
#'   several times larger): the cutoff that flags it is `newCutoff`, the
#'   fit's cutoff for rows that took no part in it, calibrated so that a
#'   share `flagLevel` of new clean rows lies beyond it (see the section on
#'   rows that took no part in the fit of [scatterMcd()]), not
#'   `distanceCutoff`, which is that of the fitted rows;
#'   `augment(object, newdata = )` flags beyond `newCutoff`. A row of
#'   `newdata` with some values missing (none infinite) is measured on its
#'   observed values and its distance carried to all p coordinates on the
#'   scale of `newCutoff`, as the fit measures its incomplete rows under
#'   `na.rm = "partial"` (so that `predict(fit, x)` gives those rows the
#'   fit's distances); a row with no value observed or an infinite value
#'   gets `NA`. Without `newdata`, the fit's own `distances` (`NA` for rows
#'   dropped for missing values): fitted rows beyond `distanceCutoff` and
#'   incomplete rows beyond `newCutoff` are flagged.
#' * `weights(object)`: one weight per row of the data given: 1 for an
#'   observation within the cutoff, 0 for a flagged one, `NA` for a row
#'   dropped for missing values. `weights(object, "working")`: the 0/1
#'   weights of the N working rows (the differences of observations, for the
#'   location-free methods) that form the reweighted scatter, in the order of
#'   the working matrix (formed on request when the fit did not keep them).
#' * `nobs(object)`: the number of observations used, n.
#' * `as.matrix(x)`: the reweighted scatter matrix, with the variables as
#'   dimnames (also `fit$scatter` and `fit$cov`, so that
#'   `mahalanobis(x, fit$center, fit$cov)` and `cov2cor(fit$scatter)` work).
#'
#' A scatter fit has no regression coefficients, fitted values or residuals
#' and no sampling covariance of estimates: `coef()`, `fitted()`,
#' `residuals()` and `vcov()` stop with an error that points to the fit's
#' `center` and `scatter`, rather than return `NULL`.
#'
#' @param object,x A fit from [scatterMcd()].
#' @param newdata Observations to measure: a numeric matrix, a data frame of
#'   numeric columns or (for one variable, or one observation of p variables)
#'   a numeric vector. Columns are matched to the fit's variables by name
#'   when `newdata` has names, otherwise taken in order. Names are read as
#'   the fit read those of its data: a missing or empty name is `V` and the
#'   column's number, and a repeated name is made unique by [make.unique()]
#'   (`"a"`, `"a.1"`), so that columns of the same name match in their
#'   order. Rows with some values missing are measured on their observed
#'   values, as the fit measures its incomplete rows; rows with none observed
#'   or an infinite value get `NA`, as the rows of the fit's own data with
#'   such values do (dropped with `na.rm = TRUE`); a row of finite values gets
#'   its distance however far out it lies (`Inf` where the distance is beyond
#'   the largest double).
#' @param ... Not used.
#' @return `predict()`: a named numeric vector of squared distances, one per
#'   row of `newdata`. `weights()`: a named numeric vector. `nobs()`: an
#'   integer. `as.matrix()`: a p x p matrix.
#' @seealso [scatterMcd()], [summary.scatterMcd()]
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' nobs(fit)
#' weights(fit)
#' predict(fit, data.frame(Air.Flow = 60, Water.Temp = 20, Acid.Conc. = 86,
#'                         stack.loss = c(15, 40)))
#' all.equal(predict(fit), fit$distances)
#' cov2cor(as.matrix(fit))
#' mahalanobis(stackloss, fit$center, fit$cov)[1:3]
#' @name scatterMcd-generics
#' @importFrom stats coef fitted nobs predict residuals vcov weights
NULL

#' @rdname scatterMcd-generics
#' @export
predict.scatterMcd <- function(object, newdata, ...) {
  fit <- object
  if (missing(newdata) || is.null(newdata)) return(fit$distances)
  if (!is.null(fit$exactFit)) stop_exact_fit(fit, "there are no robust distances under it")
  X <- newdata_matrix(fit, newdata)
  d <- rep(NA_real_, nrow(X))
  ok <- finite_rows(X)
  if (any(ok)) d[ok] <- center_distances(X[ok, , drop = FALSE], fit$center, distance_scatter(fit))
  # rows with some values missing, as the fit measures its incomplete rows
  part <- !ok & rowSums(is.infinite(X)) == 0L & rowSums(!is.na(X)) > 0L
  if (any(part) && !is.null(fit$newRows)) d[part] <- new_row_distances(fit, X[part, , drop = FALSE])$distances
  stats::setNames(d, rownames(X))
}

# newdata as a matrix of the fit's variables in the fit's order, named as
# the fit names them, with row names (the row numbers where it has none):
# columns by name whenever newdata has names, read as the fit read those of
# its data (variable_names()), otherwise in order; a vector is one row of p
# values, or one column when p = 1.  The one reading of new data, for
# predict() of a fit and of its robust components.
newdata_matrix <- function(fit, newdata) {
  vars <- colnames(fit$scatter)
  p <- fit$p
  X <- newdata
  if (is.null(dim(X)) && (is.numeric(X) || is.logical(X))) {
    X <- if (p == 1L) matrix(X, ncol = 1L, dimnames = list(names(X), vars))
         else matrix(X, nrow = 1L, dimnames = list(NULL, names(X)))
  }
  X <- as_data_matrix(X, "newdata")
  given <- colnames(X)
  if (!is.null(given) && !all(is.na(given) | given == "")) {
    # by name whenever newdata has names, made unique as the fit made its own
    given <- variable_names(given, ncol(X))
    colnames(X) <- given
    missing <- setdiff(vars, given)
    if (length(missing)) {
      stop(sprintf("'newdata' must have the %d variables of the fit (%s) by name: %s %s missing (it has %s); unname() it to match the columns by position",
                   p, paste0("'", vars, "'", collapse = ", "),
                   paste0("'", missing, "'", collapse = ", "), if (length(missing) > 1L) "are" else "is",
                   paste0("'", given, "'", collapse = ", ")),
           call. = FALSE)
    }
    X <- X[, vars, drop = FALSE]
  } else if (ncol(X) != p) {
    stop(sprintf("'newdata' must have the %d variables of the fit (%s), by name or in order, not %d column%s%s",
                 p, paste0("'", vars, "'", collapse = ", "), ncol(X), if (ncol(X) == 1L) "" else "s",
                 if (is.null(colnames(X))) "" else sprintf(" named %s", paste0("'", colnames(X), "'", collapse = ", "))),
         call. = FALSE)
  } else {
    colnames(X) <- vars
  }
  if (is.null(rownames(X))) rownames(X) <- as.character(seq_len(nrow(X)))
  X
}

# Rows of X whose values are all finite: those that new data are measured
# on; a row with a missing or infinite value gets NA, as the fit treats such
# rows of its own data (dropped with na.rm = TRUE, with NA distances).
finite_rows <- function(X) rowSums(!is.finite(X)) == 0L

# Row names as a data frame takes them: a missing name is "NA", and
# repeated ones are made unique by make.unique() ("a", "a.1").
frame_row_names <- function(names) {
  names <- as.character(names)
  names[is.na(names)] <- "NA"
  make.unique(names)
}

#' @rdname scatterMcd-generics
#' @export
#' @param type For `weights()`: `"observations"` (default) or `"working"`.
weights.scatterMcd <- function(object, type = c("observations", "working"), ...) {
  type <- check_method(type, c("observations", "working"), "type")
  if (type == "observations") return(object$weights)
  object$workingWeights
}

#' @rdname scatterMcd-generics
#' @export
nobs.scatterMcd <- function(object, ...) object$n

#' @rdname scatterMcd-generics
#' @export
as.matrix.scatterMcd <- function(x, ...) x$scatter

no_such_part <- function(what) {
  stop(sprintf("scatterMcd fits have no %s: the estimate is a centre and a scatter matrix; use fit$center and fit$scatter (also as.matrix(fit)), and fit$distances or predict(fit, newdata) for the observations",
               what), call. = FALSE)
}

#' @rdname scatterMcd-generics
#' @export
coef.scatterMcd <- function(object, ...) no_such_part("coefficients")

#' @rdname scatterMcd-generics
#' @export
fitted.scatterMcd <- function(object, ...) no_such_part("fitted values")

#' @rdname scatterMcd-generics
#' @export
residuals.scatterMcd <- function(object, ...) no_such_part("residuals")

#' @rdname scatterMcd-generics
#' @export
vcov.scatterMcd <- function(object, ...) {
  no_such_part("sampling covariance matrix of estimated coefficients")
}
