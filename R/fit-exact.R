# Exact fits: data, or h of their working rows, in a lower-dimensional
# subspace.  Data that lie in one as a whole are refused before the search;
# a subset of h working rows in one ends the search with the hyperplane.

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
  if (small_eigenvalue(Ys) > 1e-6) return(invisible(TRUE))
  q <- qr(Ys, tol = 1e-10)
  if (q$rank == p) return(invisible(TRUE))
  keep <- q$pivot[seq_len(q$rank)]
  dep <- q$pivot[q$rank + 1L]
  b <- qr.coef(qr(Ys[, keep, drop = FALSE]), Ys[, dep]) * size[dep] / size[keep]
  b[abs(b) < 1e-10 * max(abs(b))] <- 0
  rhs <- format_linear(b, vars[keep])
  if (!about_origin) {
    const <- mean(X[, dep]) - sum(b * colMeans(X[, keep, drop = FALSE]))
    if (abs(const) > 1e-10 * max(1, abs(mean(X[, dep])))) {
      rhs <- paste(rhs, if (const < 0) "-" else "+", format(signif(abs(const), 4)))
    }
  }
  stop(sprintf("'x' lies in a lower-dimensional subspace: column '%s' = %s in every row, so every scatter matrix is singular; remove one of the columns %s",
               vars[dep], rhs, paste0("'", c(vars[dep], vars[keep][b != 0]), "'", collapse = ", ")),
       call. = FALSE)
}

# Rows looked at first by check_full_rank().
rank_rows_most <- 20000L

# Whether the rows X are clearly of full rank: no column without spread and
# no small eigenvalue of the correlation form of their cross-product, in the
# units that check_full_rank() takes.
clearly_full_rank <- function(X, about_origin) {
  spread <- column_spread(X, about_origin)
  !any(spread$flat) && small_eigenvalue(spread_units(X, spread$size, about_origin)) > 1e-6
}

# Each column's spread: its largest absolute value about the origin, or its
# range; `flat` for columns without spread relative to their size.
column_spread <- function(X, about_origin) {
  rng <- apply(unname(X), 2L, range)  # without the row names, which range() would copy
  top <- pmax(abs(rng[1L, ]), abs(rng[2L, ]))
  size <- if (about_origin) top else rng[2L, ] - rng[1L, ]
  list(size = size, flat = size <= 1e-12 * top)
}

# X (centred unless about the origin) with each column in units of its
# spread, so that no square over- or underflows whatever the scale.
spread_units <- function(X, size, about_origin) {
  if (!about_origin) X <- X - rep(colMeans(X), each = nrow(X))
  X / rep(size, each = nrow(X))
}

# Smallest eigenvalue of the correlation form of Y'Y; 0 when a column is zero.
small_eigenvalue <- function(Y) {
  G <- crossprod(Y)
  dg <- sqrt(diag(G))
  if (!all(dg > 0)) return(0)
  eigen(G / tcrossprod(dg), symmetric = TRUE, only.values = TRUE)$values[ncol(Y)]
}

# "2*a - b + 0.5*c" from coefficients and names; zero terms left out.
format_linear <- function(coef, vars) {
  keep <- coef != 0
  coef <- coef[keep]
  vars <- vars[keep]
  if (!length(coef)) return("0")
  mag <- vapply(signif(abs(coef), 4), format, "")
  term <- ifelse(mag == "1", vars, paste0(mag, "*", vars))
  sign <- ifelse(coef < 0, "-", "+")
  out <- paste(paste(sign[-1L], term[-1L]), collapse = " ")
  first <- paste0(if (coef[1L] < 0) "-" else "", term[1L])
  trimws(paste(first, out))
}

# The normal of the hyperplane nearest to the rows of ZH, whose columns have
# sizes s (all positive): the eigenvector of the smallest eigenvalue of their
# cross-product in those units, taken back to the units of the data.
subset_normal <- function(ZH, s) {
  e <- eigen(crossprod(sweep(ZH, 2L, s, "/")) / nrow(ZH), symmetric = TRUE)
  e$vectors[, ncol(ZH)] / s
}

# An exact fit: the h working rows `rows` span fewer than p dimensions.  The
# fit then keeps the working rows on the hyperplane that holds them.  With
# strict = TRUE (a scatter that the native search could invert but that is
# numerically singular), NULL unless at least h working rows lie on it.
exact_fit <- function(a, Z, k, rows, drawn, skipped, strict = FALSE) {
  h <- a$sizes$h
  p <- ncol(Z)
  ZH <- Z[rows, , drop = FALSE]
  # Each column in units of its root mean square over the subset (over all
  # working rows for a column that is zero on the subset), so that the
  # tolerances do not depend on the units of the variables.  w is the normal
  # of the hyperplane in these units: w'z is the distance from it.
  s <- column_sizes(ZH)
  if (any(s == 0)) {
    j <- which(s == 0)[1L]
    w <- as.numeric(seq_len(p) == j) / column_sizes(Z[, j, drop = FALSE])
  } else {
    w <- subset_normal(ZH, s)
  }
  tol <- 1e-8
  on <- abs(drop(Z %*% w)) <= tol
  if (sum(on) < h) {
    if (strict) return(NULL)
    on[rows] <- TRUE
  }
  X <- a$X / a$unit
  v <- drop(X %*% w)
  near <- function(v1, v2) abs(v1 - v2) <= tol * pmax(1, abs(v1), abs(v2))
  if (a$method == "MCD0") {
    const <- 0
  } else {
    # the value of w'x shared by the most observations
    o <- order(v)
    grp <- cumsum(c(TRUE, !near(v[o][-1L], v[o][-length(v)])))
    big <- which.max(tabulate(grp))
    const <- mean(v[o][grp == big])
  }
  obs <- which(near(v, const))
  # w'x = const shown with the largest coefficient 1
  lead <- w[which.max(abs(w))]
  shown <- w / lead
  shown[abs(shown) < 1e-8] <- 0
  rhs <- if (near(const, 0)) 0 else const * a$unit / lead
  equation <- paste(format_linear(shown, colnames(X)), "=", format(signif(rhs, 4)))
  normal <- w / sqrt(sum(w^2))
  raw <- crossprod(ZH) / h * k$factorRaw * a$unit^2
  ZW <- Z[on, , drop = FALSE]
  re <- crossprod(ZW) / nrow(ZW) * k$factorRe * a$unit^2
  list(result = list(indexOptimal = rows, SigmaRaw = unname(raw), SigmaRe = unname(re)),
       weights = as.integer(on), singularStarts = skipped, starts = drawn,
       exactFit = list(coefficients = stats::setNames(normal, colnames(X)),
                       constant = const * a$unit / sqrt(sum(w^2)),
                       observations = obs, workingRows = sum(on), equation = equation))
}

exact_fit_message <- function(fit) {
  ex <- fit$exactFit
  obs <- sprintf("%d of the %d observations lie on the hyperplane %s", length(ex$observations),
                 fit$n, ex$equation)
  rows <- if (fit$method == "MCD0") {
    sprintf("%s, at least the h = %.0f of the MCD subset", obs, fit$h)
  } else {
    sprintf("%.0f of the N = %.0f differences of observations (%s the h = %.0f of the MCD subset) lie in the subspace parallel to it; %s",
            ex$workingRows, fit$N, if (ex$workingRows >= fit$h) "at least" else "fewer than",
            fit$h, obs)
  }
  sprintf("Exact fit: %s. The raw scatter is singular, and the reweighting keeps the working rows on the hyperplane; see the fit's 'exactFit'.",
          rows)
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
