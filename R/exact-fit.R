# Exact fits: h working rows in a lower-dimensional subspace end the search
# with the hyperplane that holds them, whichever search meets them and at
# whichever stage (a start, a concentration step, the refinement, the
# reweighting).  Singular random starts that cannot be skipped end it with an
# error that says why.  (Data that lie in a subspace as a whole are refused
# before the search, in data.R.)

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
exact_fit <- function(a, Z, k, cand, strict = FALSE) {
  rows <- cand$best
  h <- a$sizes$h
  plane <- hyperplane(Z, Z[rows, , drop = FALSE])
  w <- plane$w
  on <- plane$on
  if (sum(on) < h) {
    if (strict) return(NULL)
    on[rows] <- TRUE
  }
  # the subset of the raw scatter: the candidate's h rows, or (for rows kept
  # by the reweighting) h of the rows on the hyperplane
  if (length(rows) != h) rows <- which(on)[seq_len(min(h, sum(on)))]
  ZH <- Z[rows, , drop = FALSE]
  tol <- hyperplane_tol
  X <- a$Xu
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
  # w'x = const in the search's unit is (w / unit)'x = const in the data's;
  # shown with the largest coefficient 1
  wd <- w / a$unit
  lead <- wd[which.max(abs(wd))]
  shown <- wd / lead
  shown[abs(shown) < 1e-8] <- 0
  rhs <- if (near(const, 0)) 0 else const / lead
  equation <- paste(format_linear(shown, colnames(X)), "=", format(signif(rhs, 4)))
  normal <- wd / sqrt(sum(wd^2))
  raw <- crossprod(ZH) / h * k$factorRaw
  ZW <- Z[on, , drop = FALSE]
  re <- crossprod(ZW) / nrow(ZW) * k$factorRe
  new_search_result(rows, raw, re, on, -Inf, cand$steps, cand$starts, cand$skipped,
                    exactFit = list(coefficients = stats::setNames(normal, colnames(X)),
                                    constant = const / sqrt(sum(wd^2)),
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

# Distance from a hyperplane, in units of each column's root mean square over
# the rows that define it, within which a working row lies on it.
hyperplane_tol <- 1e-8

# The one hyperplane routine: the hyperplane through the origin nearest to
# the rows ZH (of Z, whose scatter is singular or nearly so) and the rows of
# Z on it.  Each column is taken in units of its root mean square over ZH
# (over all rows of Z for a column that is zero on ZH), so that the
# tolerance does not depend on the units of the variables; `w` is the normal
# in the units of the data, so that w'z is the distance from the hyperplane
# in those units, and `on` marks the rows of Z within hyperplane_tol.
hyperplane <- function(Z, ZH) {
  p <- ncol(Z)
  s <- column_sizes(ZH)
  if (any(s == 0)) {
    j <- which(s == 0)[1L]
    sj <- column_sizes(Z[, j, drop = FALSE])
    w <- as.numeric(seq_len(p) == j) / (if (sj > 0) sj else 1)
  } else {
    w <- subset_normal(ZH, s)
  }
  list(w = w, on = abs(drop(Z %*% w)) <= hyperplane_tol)
}

# Rows of Z (indices) on the hyperplane that holds the rows ZH (rows of Z, or
# their numbers).
hyperplane_rows <- function(Z, ZH) {
  if (!is.matrix(ZH)) ZH <- Z[ZH, , drop = FALSE]
  which(hyperplane(Z, ZH)$on)
}

# A candidate whose subset ZH is singular, carried to the rows Zm: kept (as
# an exact fit to be checked on all rows) when at least hm of them lie on its
# hyperplane, dropped (NULL) otherwise.
exact_candidate <- function(Zm, ZH, hm) {
  on <- hyperplane_rows(Zm, ZH)
  if (length(on) < hm) return(NULL)
  list(rows = on[seq_len(hm)], logdet = -Inf)
}

stop_all_singular <- function(nsamp, p) {
  stop(sprintf("the subsampled search found no start of p + 1 = %d rows with an invertible scatter among its %d starts: the working rows have too few distinct values",
               p + 1L, nsamp), call. = FALSE)
}


# When the largest group of identical observations is at least as large as
# the subset of MCD0 (about half the observations at alpha = 0.5), the working rows of that
# group (the observations for MCD0, their zero differences otherwise), the
# first h of them; NULL otherwise.
point_mass_rows <- function(a, N) {
  X <- a$Xu
  n <- nrow(X)
  p <- ncol(X)
  need <- h_alpha(a$alpha, n, p)
  # a value held by more than half of the rows takes the middle place of
  # the sorted column: when the first column's value there is too rare, no
  # group is large enough (a partial sort and one comparison, no hashing)
  if (2 * need > n && need <= n) {
    x <- X[seq_len(n)]
    k <- n - need + 1L
    if (sum(x == sort.int(x, partial = k)[k]) < need) return(NULL)
  }
  # equal rows, a column at a time by hashing the values themselves (no
  # text), stopping as soon as no group is large enough
  group <- integer(n)
  for (j in seq_len(p)) {
    x <- X[, j]
    key <- if (j == 1L) x else group * (n + 1) + match(x, x)
    group <- match(key, key)
    count <- tabulate(group, n)
    if (max(count) < need) return(NULL)
  }
  obs <- which(group == which.max(count))
  rows <- if (a$method == "MCD0") obs else {
    pr <- working_pairs(a$method, n, a$m, seq_len(N))
    which(pr[, "i"] %in% obs & pr[, "j"] %in% obs)
  }
  rows[seq_len(min(length(rows), a$sizes$h))]
}

# The error for singular starts that may not be skipped (redraw = 0) or are
# too many.
stop_singular <- function(a, Z, rows, drawn, skipped) {
  p <- ncol(Z)
  what <- switch(a$method,
    MCD0 = sprintf("observations %s", format_rows(rows, 8L)),
    {
      pr <- working_pairs(a$method, nrow(a$X), a$m, rows)
      sprintf("working rows %s (differences of the observation pairs %s)", format_rows(rows, 8L),
              format_rows(sprintf("(%d, %d)", pr[, "i"], pr[, "j"]), 8L))
    })
  rank <- rank_of(Z[rows, , drop = FALSE])
  span <- if (rank < p) sprintf("span only %d of the %d dimensions", rank, p)
          else "are numerically almost in a subspace"
  head <- sprintf("The %s search stopped: random start %d drew %s, whose %d rows %s, so their scatter matrix cannot be inverted (\"%s\").",
                  a$method, drawn, what, p + 1L, span, singular_message)
  why <- "This happens with discrete values and repeated observations: a start of p + 1 rows can be singular although the data as a whole are not."
  tail <- if (a$redraw == 0L) {
    paste("With redraw = 0 the first singular start ends the fit. Set 'redraw' to a positive",
          "number (the default is 50) to skip such starts and draw new ones; the fit stays",
          "reproducible under set.seed().")
  } else {
    sprintf("%d of the %d starts drawn were singular, more than redraw = %d: the data have too few distinct values for random starts of p + 1 rows. Raise 'redraw', or remove repeated observations or discrete variables.",
            length(skipped), drawn, a$redraw)
  }
  stop(paste(head, why, tail), call. = FALSE)
}
