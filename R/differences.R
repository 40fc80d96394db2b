#' Pairwise differences of observations
#'
#' Forms the difference of every unordered pair of distinct rows of `X`, one
#' row per pair: the earlier observation minus the later one, pairs in
#' lexicographic order (1, 2), (1, 3), ..., (1, n), (2, 3), ..., (n - 1, n).
#' Differences do not depend on the location of the data; [MCDsymALL()]
#' searches this matrix.
#'
#' Time and memory grow as \eqn{n^2 p}: 1000 observations give 499 500 rows.
#' The result must fit in 32-bit sizes (at most 4 294 967 295 elements).
#' Missing values pass through: a difference involving a missing value is
#' missing in that column.
#'
#' @param X A numeric matrix (or data frame of numeric columns), observations
#'   in rows.
#' @return A numeric matrix of \eqn{n(n-1)/2} rows and `ncol(X)` columns,
#'   without dimension names.
#' @seealso [Mdat()] for the lighter cyclic successor differences.
#' @export
#' @examples
#' X <- matrix(c(1, 2, 4, 7, 0, 1, 1, 3), ncol = 2)
#' pairdiff(X)   # rows: x1 - x2, x1 - x3, x1 - x4, x2 - x3, x2 - x4, x3 - x4
pairdiff <- function(X) {
  X <- as_data_matrix(X, "X")
  n <- nrow(X)
  npairs <- n * (n - 1) / 2
  if (npairs * ncol(X) > 4294967295) {
    stop(sprintf("'X' has %d rows, which give %.0f pairwise differences of %d columns: more than the 4294967295 elements a matrix can hold here",
                 n, npairs, ncol(X)), call. = FALSE)
  }
  .Call(`_Vendrel_pairdiff`, X)
}

#' Cyclic successor differences of observations
#'
#' For every observation i, its differences from the next `m` observations,
#' counted cyclically so that the last observations pair with the first:
#' row \eqn{(i - 1) m + k} holds \eqn{x_i - x_{(i + k - 1) \bmod n + 1}}.
#' [MCDsymM()] searches this matrix; it has \eqn{n m} rows instead of the
#' \eqn{n(n-1)/2} of [pairdiff()]. `mdiff()` is a second name of `Mdat()`.
#'
#' With `m = n - 1` every ordered pair appears once; with `m = n` the last
#' row of each block is zero (an observation minus itself). The order of the
#' rows of `X` matters: each observation is paired with its successors in the
#' given order.
#'
#' @inheritParams pairdiff
#' @param m Number of cyclic successors of each observation, a whole number
#'   between 1 and `nrow(X)`.
#' @return A numeric matrix of `nrow(X) * m` rows and `ncol(X)` columns,
#'   without dimension names.
#' @export
#' @examples
#' X <- matrix(1:8, ncol = 2)
#' Mdat(X, 2)    # x1-x2, x1-x3, x2-x3, x2-x4, x3-x4, x3-x1, x4-x1, x4-x2
#' identical(Mdat(X, 2), mdiff(X, 2))
Mdat <- function(X, m) {
  X <- as_data_matrix(X, "X")
  m <- check_successors(X, m)
  .Call(`_Vendrel_Mdat`, X, m)
}

#' @rdname Mdat
#' @export
mdiff <- function(X, m) {
  X <- as_data_matrix(X, "X")
  m <- check_successors(X, m)
  .Call(`_Vendrel_mdiff`, X, m)
}

# m must lie in 1..n, and the n*m differences must fit in 32-bit sizes.
check_successors <- function(X, m, arg = "m") {
  if (nrow(X) == 0L) {
    stop("'X' must have at least one row", call. = FALSE)
  }
  m <- check_count(m, arg, 1, nrow(X))
  if (as.double(nrow(X)) * m * max(1, ncol(X)) > 4294967295) {
    stop(sprintf("'X' has %d rows; with %s = %d that gives more than the 4294967295 elements a matrix can hold here",
                 nrow(X), arg, m), call. = FALSE)
  }
  m
}
