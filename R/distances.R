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
#' The scatter is inverted once, as given: it is not symmetrised and not
#' tested for definiteness, so an indefinite `S` gives negative values. It is
#' refused, with a message naming `S`, when it holds a value that is not
#' finite or when it is singular to working precision: when its reciprocal
#' condition number, with its variables scaled to unit diagonal (which the
#' distances do not depend on), is below the machine epsilon, the limit of
#' [solve()] (otherwise its computed inverse, and with it the distances,
#' would be rounding noise, negative values included). A non-symmetric `S`
#' gets the distances under its own inverse, as with [stats::mahalanobis()]; one
#' that is symmetric to within about 100 machine epsilons of its largest
#' entry may be inverted as a symmetric matrix, from one triangle. `S` is
#' inverted in units of a power of 2 near its largest entry, and the
#' distances scaled back exactly, so that none of this depends on the units
#' of `S`. `MahaO2(X, S)` equals `stats::mahalanobis(X, 0, S)` up to
#' rounding, laid out as a column.
#'
#' `MahaO()` and `MahaC()` estimate their scatter from all rows and so refuse
#' missing and infinite values (a single infinite value would make that
#' scatter, and so every distance, NaN). Their distances do not depend on
#' the units of the columns: a column whose values reach beyond
#' \eqn{2^{\pm 128}}{2^(+-128)} is taken in a power-of-2 unit of its own, so
#' that no square over- or underflows (a single value of 1e200 is a point far
#' out, not a scatter of infinities). Data whose own scatter is
#' singular to working precision (columns that are linear combinations of
#' others up to rounding) are refused: such distances miss the identity that
#' distances under a scatter of their own sum to \eqn{(n - 1) p}, which the
#' result is checked against (to 0.1%), or are negative.
#'
#' A missing value in a row of `X` makes that row's distance missing for
#' `MahaO2()` and `MahaD()`; an infinite one makes it infinite or NaN. A row
#' of finite values gets its distance also where a square or product on the
#' way overflows (values from about 1e154 on): such a row is taken again in
#' a power-of-2 unit of its own, so that its distance is the finite value
#' where there is one (`MahaO2(cbind(1e160, 0), diag(c(1e20, 1)))` is 1e300)
#' and `Inf` where the distance itself is beyond the largest double, never
#' `NaN`; every other row's distance is the routine's. A centre `mu` with a
#' missing or infinite value is refused.
#'
#' @inheritParams pairdiff
#' @param S The scatter matrix, square of order `ncol(X)`, of finite values
#'   and not singular to working precision (see Details).
#' @param mu The centre, a numeric vector of length `ncol(X)`, of finite
#'   values.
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
  s <- unit_scatter(as_scatter(S, ncol(X), "S"), "S")
  d <- pow2(native_MahaO2(X, s$S, vector = FALSE), -s$e)
  overflowed_again(d, X, NULL, s$S, s$e)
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
  if (any(is.infinite(mu))) {
    k <- which(is.infinite(mu))[1L]
    stop(sprintf("'mu' must not contain infinite values (%s at position %d): every distance from it would be NaN",
                 format(mu[k]), k), call. = FALSE)
  }
  s <- unit_scatter(as_scatter(S, p, "S"), "S")
  d <- pow2(native_MahaD(X, mu, s$S, vector = FALSE), -s$e)
  overflowed_again(d, X, as.double(mu), s$S, s$e)
}

# The distances `d` of the rows of X (less `center`, unless NULL) under
# 2^e * S, with those that came out infinite or NaN although the row holds
# finite values only taken again.  A row of values from about 1e154 on
# overflows on the way, in a square or a product, where its distance may
# itself be finite (1e160 under a variance of 1e20 is 1e300), and terms of
# mixed signs then meet as Inf - Inf (NaN).  Such a row (less the centre) is
# taken in a power-of-2 unit of its own near its largest value, which scales
# its distance by the unit's square exactly: the distance, or Inf where the
# distance itself overflows.  Every other row keeps the routine's value, bit
# for bit.
overflowed_again <- function(d, X, center, S, e = 0) {
  bad <- which(!is.finite(d))
  if (!length(bad)) return(d)
  Xb <- X[bad, , drop = FALSE]
  keep <- rowSums(!is.finite(Xb)) == 0L
  if (!any(keep)) return(d)
  bad <- bad[keep]
  Xb <- Xb[keep, , drop = FALSE]
  top <- abs(Xb[, 1L])
  for (j in seq_len(ncol(Xb))[-1L]) top <- pmax(top, abs(Xb[, j]))
  if (!is.null(center)) top <- pmax(top, max(abs(center)))
  u <- floor(log2(top))
  # row i in units of 2^u[i] (u recycles down the columns, one per row)
  R <- pow2(Xb, -u)
  if (!is.null(center)) R <- R - pow2(matrix(center, nrow(Xb), ncol(Xb), byrow = TRUE), -u)
  t <- 2 * u - e
  # in two steps of the sign of t, each exact: the first over- or underflows
  # only where the result does
  half <- t %/% 2
  d[bad] <- pow2(pow2(native_MahaO2(R, S), half), t - half)
  d
}

#' @rdname distances
#' @export
MahaO <- function(X) {
  X <- as_data_matrix(X, "X")
  check_own_scatter(X)
  own_distances(X, native_MahaO)
}

#' @rdname distances
#' @export
MahaC <- function(X) {
  X <- as_data_matrix(X, "X")
  check_own_scatter(X)
  own_distances(X, native_MahaC)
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

# x times 2^e, exactly (barring over- and underflow), also for the exponents
# beyond +-1023 whose power of 2 is not a double.
pow2 <- function(x, e) {
  half <- e %/% 2
  x * 2^half * 2^(e - half)
}

# The power of 2 at or below the largest absolute value of v (0 when v is
# all zero).
exponent_of <- function(v) {
  top <- max(abs(v))
  if (top > 0) floor(log2(top)) else 0
}

# S checked for what its inverse needs, and in units of 2^e near its largest
# entry: list(S, e), S = 2^e * unit$S.  The native inversion decides whether
# a matrix is symmetric (and so inverted from one triangle) with a tolerance
# that is partly absolute (Armadillo's sympd guess); in these units that
# tolerance is relative to the matrix, and the inverse of any S is that of S
# in its own units, 2^-e times that of unit$S.
unit_scatter <- function(S, arg) {
  bad <- which(!is.finite(S), arr.ind = TRUE)
  if (length(bad)) {
    stop(sprintf("'%s' must hold finite values only, not %s at [%d, %d]", arg,
                 format(S[bad[1L, , drop = FALSE]]), bad[1L, 1L], bad[1L, 2L]), call. = FALSE)
  }
  if (!length(S)) return(list(S = S, e = 0))
  e <- exponent_of(S)
  if (e != 0) S <- pow2(S, -e)
  rc <- scaled_rcond(S)
  if (rc < .Machine$double.eps) {
    stop(sprintf("'%s' is singular to working precision: its reciprocal condition number (with its variables scaled to unit diagonal) is %s, below the machine epsilon %s, so its inverse, and the distances under it, would be rounding noise",
                 arg, format(signif(rc, 3)), format(signif(.Machine$double.eps, 3))), call. = FALSE)
  }
  list(S = S, e = e)
}

# The reciprocal condition number of S (1-norm, LAPACK's estimate through
# its LU factors, as solve() checks it) with rows and columns divided by the
# square roots of the absolute diagonal, where that is not 0.
scaled_rcond <- function(S) {
  d <- sqrt(abs(diag(S)))
  d[!(d > 0)] <- 1
  C <- S / d / rep(d, each = nrow(S))
  if (!all(is.finite(C))) return(0)
  rcond(C)
}

# Columns whose largest absolute value lies beyond 2^+-this are taken in a
# unit of their own by unit_columns(): squares of values within it, summed
# over any number of rows that fits in memory, stay far from the limits of
# doubles.
own_unscaled_exponent <- 128

# X with every column whose largest absolute value lies beyond
# 2^+-own_unscaled_exponent in a power-of-2 unit of its own, so that the
# squares and cross-products of its values neither over- nor underflow; the
# distances under X's own scatter do not depend on the units of its columns.
# Unless `every`, the columns are looked at only when the range of all
# values (which min() and max() read where they lie) reaches beyond those
# bounds.  The data themselves, no copy, when no column changes.
unit_columns <- function(X, every = FALSE) {
  lim <- 2^own_unscaled_exponent
  if (!length(X)) return(X)
  top <- max(abs(c(min(X), max(X))))
  if (!every && top <= lim && top >= 1 / lim) return(X)
  for (j in seq_len(ncol(X))) {
    top <- max(abs(range(X[, j])))
    if (top > lim || (top > 0 && top < 1 / lim)) X[, j] <- pow2(X[, j], -floor(log2(top)))
  }
  X
}

# MahaO's or MahaC's distances (`routine`) of X, checked.  A column of tiny
# values among ordinary ones is not seen in the range of all values: when
# the distances fail their check, or the scatter cannot be inverted at all,
# every column is looked at and the distances are taken again if one was
# beyond the bounds.
own_distances <- function(X, routine) {
  Xu <- unit_columns(X)
  d <- tryCatch(routine(Xu), error = function(e) if (is_singular_error(e)) e else stop(e))
  if (!inherits(d, "error") && own_distances_ok(d, ncol(X))) return(d)
  Xa <- unit_columns(X, every = TRUE)
  if (!identical(Xa, Xu)) {
    d <- tryCatch(routine(Xa), error = function(e) if (is_singular_error(e)) e else stop(e))
  }
  if (inherits(d, "error")) stop_own_singular()
  check_own_distances(d, ncol(X))
}

# MahaO's and MahaC's distances sum to (n - 1) p: with M their scatter,
# sum_i r_i M^-1 r_i' = tr(M^-1 (n - 1) M).  Computed distances that miss
# this by more than `tol` of it, or that are negative (which no positive
# semi-definite scatter gives), come from an inverse that is rounding noise:
# a scatter singular to working precision.  A check of the result itself, in
# one pass over the distances.
own_distances_ok <- function(d, p, tol = 1e-3) {
  n <- length(d)
  if (n < 2L || p < 1L) return(TRUE)
  want <- (n - 1) * p
  isTRUE(min(d) >= 0 && abs(sum(d) - want) <= tol * want)
}

check_own_distances <- function(d, p) {
  if (!own_distances_ok(d, p)) {
    total <- sum(d)
    want <- (length(d) - 1) * p
    stop(sprintf("'X' has columns that are linear combinations of others up to rounding: its own scatter is singular to working precision, so that its inverse, and the distances under it, are rounding noise (they sum to %s where they must sum to (n - 1) p = %s%s)",
                 format(signif(total, 4)), format(want),
                 if (isTRUE(min(d) < 0)) ", and some are negative" else ""), call. = FALSE)
  }
  d
}

# The error for data whose own scatter the routine could not invert at all
# (its "inv(): matrix is singular"), worded as the one above.
stop_own_singular <- function() {
  stop("'X' has columns that are linear combinations of others (a constant column among them, for MahaC()): its own scatter is singular, so that it has no inverse and there are no distances under it",
       call. = FALSE)
}
