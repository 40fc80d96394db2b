# Tidy summaries of a fit through the generics of the 'generics' package
# (those of broom): one long table of estimates, one row about the fit, one
# row per observation.

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

#' Tidy summaries of an MCD scatter fit
#'
#' Methods of the generics `tidy()`, `glance()` and `augment()` (of the
#' package \pkg{generics}, those of \pkg{broom}) for a fit from
#' [scatterMcd()], following \pkg{broom}'s conventions: `tidy()` gives one of
#' the fit's estimates as a long table, `glance()` one row about the fit,
#' `augment()` the data with one column per result for each observation.
#'
#' `tidy(x, matrix = )` chooses the table, as `matrix` of \pkg{broom}'s
#' tidier of [stats::prcomp()]:
#' * `"scatter"` (default) or `"rawScatter"`: one row per entry of the
#'   reweighted (raw) scatter matrix, columns `row`, `column`, `value`
#'   (p^2 rows, row-major);
#' * `"center"`: columns `column` and `value`;
#' * `"eigenvalues"`: one row per eigenvalue of the reweighted scatter, in
#'   decreasing order: `PC`, `eigenvalue`, `std.dev` (its square root),
#'   `percent` and `cumulative` (shares of the trace);
#' * `"loadings"`: the eigenvectors, columns `column`, `PC` and `value`.
#'
#' `glance()` gives `n`, `p`, `h`, `N` (working rows), `method`, `objective`,
#' `cutoff` (`distanceCutoff`), `n.flagged` (the observations flagged), `rho`
#' (`NA` unless regularised), `na.rows` (rows dropped) and `partial.rows`
#' (rows measured on their observed values, see `na.rm = "partial"`).
#'
#' `augment()` adds `.distance` (squared robust distance), `.flagged`
#' (beyond the cutoff) and `.weight` (0 flagged, 1 otherwise). Without
#' `data` or `newdata` it returns the rows the fit measured: the data used
#' (`fit$x`) and, under `na.rm = "partial"`, the incomplete rows (`NA` where
#' a value is missing), in the order given, with a `.rownames` column and
#' the fit's distances and flags; with `data`, the rows given to
#' [scatterMcd()] (rows dropped for missing values get `NA`); with
#' `newdata`, new rows measured by [predict()][predict.scatterMcd]. What a
#' flag means depends on the row: a fitted row is flagged beyond the fit's
#' `distanceCutoff`; a row that took no part in the fit, a row of `newdata`
#' or an incomplete row of the fit, beyond `newCutoff`, the cutoff
#' calibrated for such rows (see the section on rows that took no part in
#' the fit of [scatterMcd()]). Rows of `newdata` with some values missing
#' are measured on their observed values, as the fit measures its
#' incomplete rows; rows with none observed or an infinite value get `NA`.
#'
#' With `explain = TRUE`, `augment()` also adds each variable's contribution
#' to `.distance` from [explain()][explain.scatterMcd], as columns
#' `.contribution_<variable>` that add up to `.distance` (`NA` where the
#' distance is; rows with missing values under `na.rm = "partial"` have
#' `NA` for the variables they lack).
#'
#' The results are tibbles when \pkg{tibble} is installed, data frames
#' otherwise; the columns of the data keep their names as given, also those
#' that tibble would refuse or repair (repeated names, `..1`).
#'
#' @param x A fit from [scatterMcd()].
#' @param matrix For `tidy()`: which estimate, one of `"scatter"`,
#'   `"rawScatter"`, `"center"`, `"eigenvalues"`, `"loadings"`.
#' @param data For `augment()`: `NULL` (default) for the data used by the
#'   fit, or the data given to [scatterMcd()] (same number of rows).
#' @param newdata For `augment()`: new observations with the fit's variables,
#'   as for [predict.scatterMcd()]; overrides `data`.
#' @param explain For `augment()`: whether to add the variables'
#'   contributions to the distances (see [explain.scatterMcd()]). Default
#'   `FALSE`.
#' @param ... Not used.
#' @return A tibble or data frame.
#' @seealso [scatterMcd()], [predict.scatterMcd()]
#' @examples
#' fit <- scatterMcd(stackloss)
#' tidy(fit)
#' tidy(fit, matrix = "eigenvalues")
#' glance(fit)
#' head(augment(fit, data = stackloss))
#' head(augment(fit, explain = TRUE))
#' augment(fit, newdata = data.frame(Air.Flow = 60, Water.Temp = 20,
#'                                   Acid.Conc. = 86, stack.loss = c(15, 40)))
#' @name scatterMcd-tidy
NULL

#' @rdname scatterMcd-tidy
#' @export
tidy.scatterMcd <- function(x, matrix = c("scatter", "rawScatter", "center", "eigenvalues", "loadings"),
                            ...) {
  matrix <- check_method(matrix, c("scatter", "rawScatter", "center", "eigenvalues", "loadings"), "matrix")
  vars <- colnames(x$scatter)
  p <- length(vars)
  out <- switch(matrix,
    scatter = , rawScatter = {
      S <- if (matrix == "scatter") x$scatter else x$rawScatter
      data.frame(row = rep(vars, each = p), column = rep(vars, times = p),
                 value = as.vector(t(S)), stringsAsFactors = FALSE)
    },
    center = data.frame(column = vars, value = unname(x$center), stringsAsFactors = FALSE),
    eigenvalues = {
      ev <- scatter_eigen(x)$values
      data.frame(PC = seq_len(p), eigenvalue = ev, std.dev = sqrt(pmax(ev, 0)),
                 percent = ev / sum(ev), cumulative = cumsum(ev) / sum(ev))
    },
    loadings = {
      V <- scatter_eigen(x)$vectors
      data.frame(column = rep(vars, times = p), PC = rep(seq_len(p), each = p),
                 value = as.vector(V), stringsAsFactors = FALSE)
    })
  as_tidy_table(out)
}

#' @rdname scatterMcd-tidy
#' @export
glance.scatterMcd <- function(x, ...) {
  out <- data.frame(n = x$n, p = x$p, h = x$h, N = x$N, method = x$method,
                    objective = x$objective, cutoff = x$distanceCutoff,
                    n.flagged = sum(x$flagged, na.rm = TRUE),
                    rho = if (is.null(x$rho)) NA_real_ else x$rho,
                    na.rows = length(x$naRows), partial.rows = length(x$partialRows),
                    stringsAsFactors = FALSE)
  as_tidy_table(out)
}

#' @rdname scatterMcd-tidy
#' @export
augment.scatterMcd <- function(x, data = NULL, newdata = NULL, explain = FALSE, ...) {
  if (!isTRUE(explain) && !isFALSE(explain)) {
    stop(sprintf("'explain' must be TRUE or FALSE, not %s", describe_value(explain)), call. = FALSE)
  }
  if (!is.null(newdata)) {
    d <- predict(x, newdata)
    out <- as.data.frame(newdata_frame(newdata, x$p))
  } else if (!is.null(data)) {
    d <- x$distances
    out <- as.data.frame(data)
    if (nrow(out) != length(d)) {
      stop(sprintf("'data' must be the data given to scatterMcd(), with %d rows, not %s", length(d),
                   describe_value(data)), call. = FALSE)
    }
  } else {
    # the rows used and the incomplete ones (na.rm = "partial"), in the
    # order of the data given
    m <- measured_rows(x)
    d <- x$distances[m$rows]
    out <- data.frame(.rownames = rownames(m$x), as.data.frame(m$x, row.names = NULL),
                      check.names = FALSE, stringsAsFactors = FALSE)
  }
  flagged <- if (is.null(newdata) && is.null(data)) unname(x$flagged[m$rows])
             else if (is.null(newdata)) unname(x$flagged)
             else unname(d > new_cutoff(x))
  out$.distance <- unname(d)
  out$.flagged <- flagged
  out$.weight <- as.numeric(!flagged)
  if (explain) {
    e <- if (!is.null(newdata)) explain.scatterMcd(x, newdata = newdata)
         else if (!is.null(data)) explain.scatterMcd(x, rows = seq_along(d), data = data)
         else explain.scatterMcd(x, rows = used_rows(x))
    e <- unclass(e)
    colnames(e) <- paste0(".contribution_", colnames(x$x))
    out <- cbind(out, as.data.frame(e, row.names = NULL, optional = TRUE))
  }
  as_tidy_table(out)
}

# The rows of the data given that the fit measured: those used and the
# incomplete rows of na.rm = "partial", in the order given (`rows`, their
# positions), with their values `x` (NA where missing) and whether each is
# incomplete (`partial`).
measured_rows <- function(fit) {
  used <- used_rows(fit)
  part <- fit$partialRows
  if (!length(part)) return(list(rows = used, x = fit$x, partial = logical(length(used))))
  rows <- c(used, part)
  o <- order(rows)
  X <- rbind(fit$x, fit$partialX)[o, , drop = FALSE]
  list(rows = rows[o], x = X, partial = rep(c(FALSE, TRUE), c(length(used), length(part)))[o])
}

# newdata as predict() reads it, as a table: a vector is one row of p
# values, or one column when p = 1.
newdata_frame <- function(newdata, p) {
  if (is.null(dim(newdata))) {
    return(if (p == 1L) data.frame(x = newdata) else as.data.frame(t(newdata)))
  }
  newdata
}

# The eigen decomposition of the reweighted scatter, with the variables and
# components named.
scatter_eigen <- function(fit) {
  e <- eigen(fit$scatter, symmetric = TRUE)
  dimnames(e$vectors) <- list(colnames(fit$scatter), paste0("PC", seq_len(fit$p)))
  e
}

# A data frame as a tibble (when tibble is installed), its column names as
# they are: those of the data, which scatterMcd() accepts however they are
# spelt (repeated, empty, "..1"), and the columns added.
as_tidy_table <- function(df) {
  rownames(df) <- NULL
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df, .name_repair = "minimal") else df
}
