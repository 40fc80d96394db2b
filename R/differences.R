#' Pairwise differences of observations
#'
#' Forms the difference of every unordered pair of distinct rows of `X`, one
#' row per pair: the earlier observation minus the later one, pairs in
#' lexicographic order (1, 2), (1, 3), ..., (1, n), (2, 3), ..., (n - 1, n).
#' Differences do not depend on the location of the data; [MCDsymALL()]
#' searches this matrix.
#'
#' Time and memory grow as \eqn{n^2 p}: 1000 observations give 499 500 rows.
#' The result must fit in 32-bit sizes (at most 4 294 967 295 elements), and
#' building it takes about twice its size in memory: a result that cannot fit
#' in the memory available is refused before anything is built.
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
  if (npairs * ncol(X) > max_elements) {
    stop(sprintf("'X' has %d rows, which give %.0f pairwise differences of %d columns: more than the %.0f elements a matrix can hold here",
                 n, npairs, ncol(X), max_elements), call. = FALSE)
  }
  check_result_memory(npairs, ncol(X), "pairdiff()")
  native_pairdiff(X)
}

#' Cyclic successor differences of observations
#'
#' For every observation i, its differences from the next `m` observations,
#' counted cyclically so that the last observations pair with the first:
#' row \eqn{(i - 1) m + k}{(i - 1) m + k} holds
#' \eqn{x_i - x_{(i + k - 1) \bmod n + 1}}{x_i - x_((i + k - 1) mod n + 1)}.
#' [MCDsymM()] searches this matrix; it has \eqn{n m} rows instead of the
#' \eqn{n(n-1)/2} of [pairdiff()]. `mdiff()` is a second name of `Mdat()`.
#'
#' With `m = n - 1` every ordered pair appears once; with `m = n` the last
#' row of each block is zero (an observation minus itself). The order of the
#' rows of `X` matters: each observation is paired with its successors in the
#' given order. As for [pairdiff()], a result beyond 32-bit sizes or beyond
#' the memory available is refused before anything is built.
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
  native_Mdat(X, m)
}

#' @rdname Mdat
#' @export
mdiff <- function(X, m) {
  X <- as_data_matrix(X, "X")
  m <- check_successors(X, m)
  native_mdiff(X, m)
}

# m must lie in 1..n, and the n*m differences must fit in 32-bit sizes and
# in memory.
check_successors <- function(X, m, arg = "m") {
  if (nrow(X) == 0L) {
    stop("'X' must have at least one row", call. = FALSE)
  }
  m <- check_count(m, arg, 1, nrow(X))
  if (as.double(nrow(X)) * m * max(1, ncol(X)) > max_elements) {
    stop(sprintf("'X' has %d rows; with %s = %d that gives more than the %.0f elements a matrix can hold here",
                 nrow(X), arg, m, max_elements), call. = FALSE)
  }
  check_result_memory(as.double(nrow(X)) * m, ncol(X), "Mdat()")
  m
}

# Bytes of memory available to new allocations, from /proc/meminfo where the
# system has it; NA elsewhere.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE),
                   error = function(e) character(), warning = function(w) character())
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  as.numeric(sub("^MemAvailable:[[:space:]]*([0-9]+).*$", "\\1", line)) * 1024
}

# Refuses a result of rows x cols doubles whose making (the module's matrix
# and its copy into R, twice the result) cannot fit in the memory available.
# Nothing is refused where the available memory is unknown.
check_result_memory <- function(rows, cols, what, available = available_memory()) {
  bytes <- 8 * rows * cols
  if (!is.na(available) && 2 * bytes > available) {
    gb <- function(b) paste(format(signif(b / 1e9, 3)), "GB")
    stop(sprintf("the result of %s would take %s (%.0f rows of %d columns) and building it about twice that, but only %s of memory is available",
                 what, gb(bytes), rows, cols, gb(available)), call. = FALSE)
  }
  invisible(bytes)
}
