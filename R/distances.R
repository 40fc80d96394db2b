#' Squared Mahalanobis distances
#'
#' @description
#' Squared Mahalanobis distances of the rows of `X`, without square root, in
#' four forms:
#'
#' * `MahaO2(X, S)`: to the origin under a given scatter `S`,
#'   \eqn{x_i S^{-1} x_i^T}; an \eqn{n \times 1}{n x 1} matrix.
#' * `MahaD(X, mu, S)`: to a given centre `mu` under `S`,
#'   \eqn{(x_i - \mu) S^{-1} (x_i - \mu)^T}; a \eqn{1 \times n}{1 x n} matrix.
#' * `MahaO(X)`: to the origin under the second-moment matrix
#'   \eqn{X^T X / (n - 1)}; a \eqn{1 \times n}{1 x n} matrix.
#' * `MahaC(X)`: to the column means under the sample covariance [cov()];
#'   a \eqn{1 \times n}{1 x n} matrix.
#'
#' @details
#' The scatter is inverted once with a general inverse, as given: it is not
#' symmetrised and not tested for definiteness, so an indefinite `S` gives
#' negative values. A singular scatter is an error ("inv(): matrix is
#' singular"). `MahaO2(X, S)` equals `stats::mahalanobis(X, 0, S)` up to
#' rounding, laid out as a column.
#'
#' A missing value in a row of `X` makes that row's distance missing for
#' `MahaO2()` and `MahaD()`; `MahaO()` and `MahaC()` estimate their scatter
#' from all rows and so refuse missing and infinite values (a single
#' infinite value would make that scatter, and so every distance, NaN).
#'
#' @inheritParams pairdiff
#' @param S The scatter matrix, square of order `ncol(X)`, without missing
#'   values.
#' @param mu The centre, a numeric vector of length `ncol(X)`.
#' @return A numeric matrix of squared distances, one per row of `X` in row
#'   order: one column for `MahaO2()`, one row for the others.
#' @name distances
#' @examples
#' X <- matrix(c(1, 2, 3, 4, 2, 1, 0, 1), ncol = 2)
#' S <- diag(c(1, 4))
#' MahaO2(X, S)
#' MahaD(X, colMeans(X), S)
#' MahaO(X)
#' MahaC(X)           # same as mahalanobis(X, colMeans(X), cov(X))
NULL

#' @rdname distances
#' @export
MahaO2 <- function(X, S) {
  X <- as_data_matrix(X, "X")
  S <- as_scatter(S, ncol(X), "S")
  native_MahaO2(X, S, vector = FALSE)
}

#' @rdname distances
#' @export
MahaD <- function(X, mu, S) {
  X <- as_data_matrix(X, "X")
  p <- ncol(X)
  if (!(is.numeric(mu) || is.logical(mu)) || length(mu) != p || is.matrix(mu) && min(dim(mu)) > 1L) {
    stop(sprintf("'mu' must be a numeric vector of length %d (the columns of 'X'), not %s",
                 p, describe_value(mu)), call. = FALSE)
  }
  if (anyNA(mu)) stop("'mu' must not contain missing values", call. = FALSE)
  S <- as_scatter(S, p, "S")
  native_MahaD(X, mu, S, vector = FALSE)
}

#' @rdname distances
#' @export
MahaO <- function(X) {
  X <- as_data_matrix(X, "X")
  check_own_scatter(X)
  native_MahaO(X)
}

#' @rdname distances
#' @export
MahaC <- function(X) {
  X <- as_data_matrix(X, "X")
  check_own_scatter(X)
  native_MahaC(X)
}

# MahaO and MahaC estimate their scatter from X: it needs complete, finite
# rows and, to be invertible, more rows than columns.
check_own_scatter <- function(X) {
  check_no_na(X, "X", "the scatter is estimated from all rows, so remove or impute them")
  check_finite(X, "X")
  if (nrow(X) <= ncol(X)) {
    stop(sprintf("'X' must have more rows than columns for its own scatter to be invertible, not %d rows and %d columns",
                 nrow(X), ncol(X)), call. = FALSE)
  }
  invisible(X)
}
