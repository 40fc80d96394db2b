# The fit's data, in one pass from the data given to the matrix that is
# searched: rows with missing or infinite values dropped first (so that the
# method and the search are chosen from the rows used), data in a subspace
# refused, then the row order of the search and its unit applied once.  What
# maps back (the dropped rows, the order, the unit) is kept beside them.

# The data given as a numeric matrix with row and column names, its rows
# with missing or infinite values dropped (na.rm = TRUE) or refused (FALSE).
# Returns the matrix `X`, the dropped rows `naRows` (of the data given) and
# the names of all rows given, `rowNames`.  With na.rm = "partial" the rows
# with some values missing are dropped from `X` too, and kept in `partial`
# (see partial_rows()) for distances from their observed values.
clean_rows <- function(x, na.rm) {
  partial <- check_na_rm(na.rm)
  if (partial) na.rm <- TRUE
  if ((is.numeric(x) || is.logical(x)) && is.null(dim(x))) {
    x <- matrix(x, ncol = 1L, dimnames = list(names(x), "x"))
  }
  X <- as_data_matrix(x, "x")
  if (is.null(rownames(X)) && nrow(X)) rownames(X) <- seq_len(nrow(X))
  rowNames <- rownames(X)
  # columns without a name (cbind(y, d = ...) names only d) get V and their
  # number; repeated names are made unique, so that predict() matches them
  if (ncol(X)) colnames(X) <- variable_names(colnames(X), ncol(X))
  if (!na.rm) {
    check_no_na(X, "x", "set na.rm = TRUE to drop those rows (the fit records them), or impute them")
    check_finite(X, "x", "set na.rm = TRUE to drop those rows (the fit records them with the rows of missing values), or replace the values")
    naRows <- integer(0)
  } else {
    # a column without a value would take every row with it
    empty <- which(colSums(!is.na(X)) == 0L)
    if (nrow(X) && length(empty)) {
      nm <- colnames(X)[empty]
      stop(sprintf("'x' has no values in column%s %s (missing in all %d rows), so na.rm = TRUE would remove every row; remove %s",
                   if (length(empty) > 1L) "s" else "", paste0("'", nm, "'", collapse = ", "), nrow(X),
                   if (length(empty) > 1L) "those columns" else "that column"), call. = FALSE)
    }
    naRows <- sort(union(rows_with_na(X), rows_with_inf(X)))
    if (partial) partial <- partial_rows(X, naRows)
    if (length(naRows)) X <- X[-naRows, , drop = FALSE]
  }
  list(X = X, naRows = as.integer(naRows), rowNames = rowNames,
       partial = if (!isFALSE(partial)) partial)
}

# The data as the search sees them: for method = "auto" with successor
# differences, the rows in a random order drawn from R's generator (one call
# of sample.int() before the random starts), or in a fixed order when no
# random start runs, so that sorted rows do not pair like with like; and in
# the search's unit, as the fit's plan has them (`rowOrder`, `unit`).  Sets
# `order` (NULL when the rows keep their order) and `Xu`, the data in search
# order and unit (the data themselves, no copy, when neither applies).
search_data <- function(a) {
  # the plan's order: without random starts a fixed one (stride_order()), no
  # random draw
  a$order <- switch(a$rowOrder, given = NULL, random = sample.int(nrow(a$X)),
                    stride = stride_order(nrow(a$X)))
  Xu <- if (is.null(a$order)) a$X else a$X[a$order, , drop = FALSE]
  a$Xu <- in_unit(Xu, a$unit)
  a
}

# The data X in the search's unit `unit` (one power of 2, or one per column).
in_unit <- function(X, unit) {
  if (all(unit == 1)) return(X)
  if (length(unit) == 1L) X / unit else X / each_row(unit, nrow(X))
}

# The values v in every one of n rows, column after column, as a vector
# that meets an n-row matrix element by element: rep(v, each = n) without
# its names, at a seventh of its cost (R's rep() with `each` copies one
# element at a time; with a count per value it copies blocks).
each_row <- function(v, n) rep.int(v, rep.int(n, length(v)))

# A scatter S in the search's unit, in the units of the data (exact: the
# units are powers of 2).
scatter_from_unit <- function(S, unit) {
  if (all(unit == 1)) return(S)
  if (length(unit) == 1L) S * unit * unit else S * outer(unit, unit)
}

# What the search's unit adds to a log-determinant of p variables.
unit_log_det <- function(unit, p) 2 * sum(log(rep_len(unit, p)))

# ---------------------------------------------------------------------------
# Scale: what doubles can hold, gross outliers and the search's unit
#
# The fit takes the scale of the data from their ordinary values: for each
# column the median absolute value of its nonzero entries (of its successive
# differences for the location-free methods, whose working rows are
# differences), on at most 10 000 rows spread over the data.  From them:
# * the scatter must be a double: an entry of about a column's size squared
#   beyond 2^+-scatter_exponent_most (room left below the range of doubles,
#   2^+-1022, for the consistency factors and the spread about the median)
#   is an error that says so and what to do (stop_unheld_scatter());
# * rows with a value more than 2^extreme_exponent times its column's size
#   (from the centre of the column for the location-free methods) are
#   screened out before the search and flagged with an infinite distance:
#   the native search scales a working matrix whose largest value lies
#   beyond 2^+-128 by that value, and the ordinary values' squares must stay
#   normal doubles (2^-2 * 480 = 2^-960 > 2^-1022, with room for the sums
#   and products of the inversion);
# * data far from unit scale, ordinary size beyond 2^+-64, are searched in
#   the power of 2 nearest to that size (data_unit()).  Dividing by a power
#   of 2 is exact and scales every sum, product and inversion of the search
#   by a power of 2 without changing its rounding, so the search makes the
#   same choices as on the data; data nearer unit scale are searched as
#   they are.  Where one unit cannot serve all columns (their largest
#   values more than 2^extreme_exponent times the smallest column's size:
#   columns of sizes 1e-80 and 1e80), each column is searched in the power
#   of 2 nearest to its own size.  The search is affine equivariant, so
#   this changes only its rounding.

scatter_exponent_most <- 1000
extreme_exponent <- 480

# The ordinary size of each column (NA for a column without nonzero values)
# and the centre from which extreme values are measured.
ordinary_sizes <- function(X, about_origin) {
  Y <- X[spread_rows(nrow(X)), , drop = FALSE]
  # row names would follow the rows through the differences: none
  rownames(Y) <- NULL
  if (!about_origin && nrow(Y) > 1L) {
    center <- column_medians(Y)
    Y <- Y[-1L, , drop = FALSE] - Y[-nrow(Y), , drop = FALSE]
  } else {
    center <- numeric(ncol(X))
  }
  size <- vapply(seq_len(ncol(Y)), function(j) {
    v <- abs(Y[, j])
    median_of(v[v > 0])
  }, 0)
  names(size) <- colnames(Y)
  list(size = size, center = center)
}

# The data `d` of clean_rows() checked for scale: data whose scatter cannot
# be held in doubles are refused; gross outliers are screened out of `X`
# (their rows of the data given in `screenedRows`); `size` holds the
# columns' ordinary sizes (of the rows kept).
screen_scale <- function(d, about_origin) {
  X <- d$X
  d$screenedRows <- integer(0)
  if (!nrow(X) || !ncol(X)) return(d)
  o <- ordinary_sizes(X, about_origin)
  d$size <- o$size
  e <- log2(o$size)
  bad <- which(!is.na(e) & abs(2 * e) > scatter_exponent_most)
  if (length(bad)) {
    stop_unheld_scatter(sprintf("column '%s'", colnames(X)[bad[1L]]), NA, e[bad[1L]])
  }
  if (all(is.na(o$size))) return(d)
  # no pass over the columns unless some value passes the smallest limit
  top <- max(max(X), -min(X)) + max(abs(o$center))
  if (!(top > 2^extreme_exponent * min(o$size, na.rm = TRUE))) return(d)
  # each column against its own size (a column without nonzero values has
  # no limit: it is refused as constant later)
  limit <- 2^extreme_exponent * o$size
  tops <- numeric(ncol(X))
  far <- logical(nrow(X))
  for (j in which(!is.na(limit))) {
    dev <- abs(X[, j] - o$center[j])
    far <- far | dev > limit[j]
    tops[j] <- max(dev[!far], 0)
  }
  if (any(far)) {
    far <- which(far)
    used <- if (length(d$naRows)) seq_along(d$rowNames)[-d$naRows] else seq_along(d$rowNames)
    d$screenedRows <- used[far]
    d$X <- X[-far, , drop = FALSE]
    tops <- apply(abs(d$X - each_row(o$center, nrow(d$X))), 2L, max)
  }
  # one unit serves all columns unless the largest value kept lies too far
  # above the smallest column's size (data_unit())
  attr(d$size, "apart") <- max(tops) + max(abs(o$center)) > 2^extreme_exponent * min(o$size, na.rm = TRUE)
  d
}

# The error for a scatter that doubles cannot hold: `what` names the column
# or entry, `value` is its size (may be 0 or Inf), `e2` the log2 of the
# column's size when known.
stop_unheld_scatter <- function(what, value, e2 = NA) {
  if (is.na(e2) && is.na(value)) {
    stop(sprintf("the fit's scatter of 'x' is not a number (NaN) in its entries for %s: the fit failed on these data; please report this",
                 what), call. = FALSE)
  }
  over <- if (is.na(e2)) !(abs(value) < 1) else e2 > 0
  shown <- if (is.na(e2)) format(signif(value, 2)) else sprintf("1e%+d", round(2 * e2 * log10(2)))
  c10 <- if (is.na(e2)) NA else round(e2 * log10(2))
  col <- grepl("^column", what)
  hint <- sprintf(paste("rescale the data: divide %s by a power of ten that brings %s near unit scale%s",
                        "(the fit is affine equivariant: dividing a column by c divides its row and column",
                        "of the scatter by c)"),
                  if (col) what else "the columns", if (col) "it" else "them",
                  if (is.na(c10)) "" else sprintf(", such as 1e%d", c10))
  # the fit keeps its scatters within 2^+-scatter_exponent_most (about
  # 1e+-301), which leaves room for its factors and inversions
  held <- sprintf("%s the range of doubles (%s)", if (over) "beyond" else "below",
                  if (over) "largest 1.8e+308" else "smallest 2.2e-308")
  if (!is.na(e2) && abs(2 * e2) <= 1022) {
    held <- sprintf("%s the %s that the fit can work with (%s; the range of doubles ends at %s, and the fit needs room for its factors and inversions)",
                    if (over) "beyond" else "below", if (over) "largest" else "smallest",
                    format(2^(if (over) scatter_exponent_most else -scatter_exponent_most), digits = 2),
                    if (over) "1.8e+308" else "2.2e-308")
  }
  stop(sprintf("the scatter of 'x' cannot be held in double precision: its entries for %s would be about %s, %s; %s",
               what, shown, held, hint),
       call. = FALSE)
}

# The unit in which the fit searches the data: 1, or for data whose ordinary
# size `size` (per column) is far from 1 (below 2^-64 or above 2^64), the
# power of 2 nearest to their median; for columns too far apart for one unit
# (the attribute "apart" of screen_scale()), the power of 2 nearest to each
# column's size (1 for a column without one).
data_unit <- function(size) {
  if (isTRUE(attr(size, "apart"))) {
    e <- round(log2(as.vector(size)))
    e[is.na(e)] <- 0
    return(2^e)
  }
  size <- size[!is.na(size)]
  if (!length(size)) return(1)
  e <- round(log2(stats::median(size)))
  if (abs(e) <= 64) 1 else 2^e
}

# Data in a lower-dimensional subspace make every scatter singular.  The
# symmetrised methods see the data up to location (a constant column, an
# affine relation); MCD0 sees them about the origin (a zero column, a linear
# relation).  The message names the columns.
check_full_rank <- function(X, about_origin) {
  # rows spread over the data that are clearly of full rank make the data so
  # (a subset of the rows never has a higher rank); otherwise all rows decide
  if (nrow(X) > rank_rows_most &&
      clearly_full_rank(X[spread_rows(nrow(X), rank_rows_most), , drop = FALSE], about_origin)) {
    return(invisible(TRUE))
  }
  p <- ncol(X)
  spread <- check_no_flat_column(X, about_origin)
  size <- spread$size
  vars <- colnames(X)
  if (p < 2L) return(invisible(TRUE))
  Ys <- spread_units(X, size, about_origin)
  # clearly of full rank when the correlation form of the cross-product has
  # no small eigenvalue (cheap); otherwise the pivoted QR decides
  if (small_eigenvalue(Ys) > clear_eigenvalue) return(invisible(TRUE))
  q <- qr(Ys, tol = rank_tol)
  if (q$rank == p) return(invisible(TRUE))
  keep <- q$pivot[seq_len(q$rank)]
  dep <- q$pivot[q$rank + 1L]
  bs <- qr.coef(qr(Ys[, keep, drop = FALSE]), Ys[, dep])
  # how far the relation is from exact, relative to the column's spread
  miss <- max(abs(Ys[, dep] - Ys[, keep, drop = FALSE] %*% bs))
  b <- bs * size[dep] / size[keep]
  b[abs(b) < 1e-10 * max(abs(b))] <- 0
  rhs <- format_linear(b, vars[keep])
  if (!about_origin) {
    const <- mean(X[, dep]) - sum(b * colMeans(X[, keep, drop = FALSE]))
    if (abs(const) > 1e-10 * max(1, abs(mean(X[, dep])))) {
      rhs <- paste(rhs, if (const < 0) "-" else "+", format(signif(abs(const), 4)))
    }
  }
  cols <- paste0("'", c(vars[dep], vars[keep][b != 0]), "'", collapse = ", ")
  if (miss <= 64 * .Machine$double.eps) {
    stop(sprintf("'x' lies in a lower-dimensional subspace: column '%s' = %s in every row, so every scatter matrix is singular; remove one of the columns %s",
                 vars[dep], rhs, cols), call. = FALSE)
  }
  # not exactly: the relation holds to within what the scatter resolves
  far <- about_origin && clearly_full_rank(X, about_origin = FALSE)
  stop(sprintf("'x' lies in a lower-dimensional subspace to within the precision of doubles: column '%s' = %s up to %s of its %s in every row, so every scatter matrix is numerically singular; %s",
               vars[dep], rhs, format(signif(miss, 2)), if (about_origin) "size" else "spread",
               if (far) {
                 "MCD0 takes the scatter about the origin, and these data lie far from it relative to their spread (their second moments about 0 are nearly those of a constant); subtract a known centre, or use a location-free method (method = \"auto\")"
               } else sprintf("remove one of the columns %s", cols)),
       call. = FALSE)
}

# An eigenvalue of the correlation form above which data are clearly of full
# rank without a pivoted QR (a quick way past the rank test, not a
# threshold of singularity: that is singular_tol).
clear_eigenvalue <- 1e-6

# Rows looked at first by check_full_rank().
rank_rows_most <- 20000L

# Whether the rows X are clearly of full rank: no column without spread and
# no small eigenvalue of the correlation form of their cross-product, in the
# units that check_full_rank() takes.
clearly_full_rank <- function(X, about_origin) {
  spread <- column_spread(X, about_origin)
  !any(spread$flat) && small_eigenvalue(spread_units(X, spread$size, about_origin)) > clear_eigenvalue
}

# Each column's spread: its largest absolute value about the origin, or its
# range; `flat` for columns without spread: zero about the origin, or a
# range within a few units in the last place of the column's values (a
# column of N(0, 1) + 1e13 has a range of about 3000 such units, and its
# differences, which the location-free methods search, are exact).
column_spread <- function(X, about_origin) {
  # range() column by column, without apply()'s copies of the row names
  rng <- vapply(seq_len(ncol(X)), function(j) {
    v <- X[, j]
    c(min(v), max(v))
  }, c(0, 0))
  top <- pmax(abs(rng[1L, ]), abs(rng[2L, ]))
  size <- if (about_origin) top else rng[2L, ] - rng[1L, ]
  list(size = size, flat = size <= flat_ulps * .Machine$double.eps * top)
}

# A range of at most this many units in the last place is no spread.
flat_ulps <- 16

# X (centred unless about the origin) with each column in units of its
# spread, so that no square over- or underflows whatever the scale.
spread_units <- function(X, size, about_origin) {
  if (!about_origin) X <- X - each_row(colMeans(X), nrow(X))
  X / each_row(size, nrow(X))
}

# Smallest eigenvalue of the correlation form of Y'Y; 0 when a column is zero.
small_eigenvalue <- function(Y) {
  G <- crossprod(Y)
  dg <- sqrt(diag(G))
  if (!all(dg > 0)) return(0)
  eigen(G / tcrossprod(dg), symmetric = TRUE, only.values = TRUE)$values[ncol(Y)]
}


# A column without spread (constant, or zero for MCD0) is refused by name;
# returns the columns' spread.
check_no_flat_column <- function(X, about_origin) {
  spread <- column_spread(X, about_origin)
  flat <- spread$flat
  vars <- colnames(X)
  if (any(flat)) {
    what <- if (about_origin) "zero in every row" else "constant"
    stop(sprintf("'x' lies in a lower-dimensional subspace: column%s %s %s %s, so every scatter matrix is singular; remove %s",
                 if (sum(flat) > 1L) "s" else "", paste0("'", vars[flat], "'", collapse = ", "),
                 if (sum(flat) > 1L) "are" else "is", what,
                 if (sum(flat) > 1L) "them" else "it"), call. = FALSE)
  }
  spread
}
