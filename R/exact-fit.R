# Exact fits: h working rows in a lower-dimensional subspace end the search
# with the hyperplane that holds them, whichever search meets them and at
# whichever stage (a start, a concentration step, the refinement, the
# reweighting).  Singular random starts that cannot be skipped end it with an
# error that says why.  (Data that lie in a subspace as a whole are refused
# before the search, in data.R.)

# ---------------------------------------------------------------------------
# The verdict on a scatter

# The one singularity threshold of the package.  A scatter is numerically
# singular, whatever the units of its variables, when its correlation form
# has an eigenvalue at or below singular_tol (scatter_verdict()).  1e-12 is about
# 10^4 times the rounding error of a cross-product of doubles (2^-52 times
# a few hundred terms' accumulated error): a smaller eigenvalue cannot be
# told from 0, while any genuine scatter of data in p <= 100 dimensions with
# a condition number below 10^12 passes.  Ranks from a pivoted QR factor,
# whose diagonal goes as the root of the eigenvalues, use its root, rank_tol.
singular_tol <- 1e-12
rank_tol <- sqrt(singular_tol)

# The one verdict on a scatter S (p x p), by kind:
#
# * "regular": its correlation form has no eigenvalue at or below
#   singular_tol;
# * "point mass": S is zero, the scatter of rows that are all one point (the
#   origin of the working rows: identical observations have zero
#   differences);
# * "hyperplane": otherwise singular (an eigenvalue at or below singular_tol,
#   a diagonal element that is not positive, or not positive definite): the
#   rows lie on a hyperplane, an exact fit when they are h working rows;
# * "not finite": S holds a value that is not finite.
#
# Every test of singularity in the fit asks this one: scatter_factor(),
# log_det(), near_singular() and rank_of() (and through them the
# concentration steps, the searches, the exact fits and the reweighting),
# and singularity_message() words its kinds.  The Cholesky factor U of the
# correlation form C decides most cases at once: the smallest eigenvalue of
# C is at least 1 / trace(C^-1) = 1 / |U^-1|^2, so the eigenvalues are
# needed only near the threshold.  Returns the kind and the factor pieces
# (`U`, its inverse `Ui`, the scales `s`) of a regular S.
scatter_verdict <- function(S) {
  if (any(!is.finite(S))) return(list(kind = "not finite"))
  if (all(S == 0)) return(list(kind = "point mass"))
  singular <- list(kind = "hyperplane")
  dg <- diag(S)
  # a cross-product updated row by row can end a hair below zero on its
  # diagonal when the rows lie in a subspace: singular, not a square root
  if (!all(dg > 0)) return(singular)
  s <- sqrt(dg)
  C <- S / tcrossprod(s)
  U <- tryCatch(chol(C), error = function(e) NULL)
  if (is.null(U)) return(singular)
  Ui <- backsolve(U, diag(length(s)))
  if (!(1 / sum(Ui^2) > singular_tol) &&
      !(eigen(C, symmetric = TRUE, only.values = TRUE)$values[length(s)] > singular_tol)) {
    return(singular)
  }
  list(kind = "regular", U = U, Ui = Ui, s = s)
}

# Whether S is singular by the one verdict.
near_singular <- function(S) scatter_verdict(S)$kind != "regular"

# Numerical rank of the rows of Y (columns in comparable units): p when
# their cross-product is regular by the one verdict, else the rank of a
# pivoted QR factor (whose diagonal goes as the root of the eigenvalues,
# hence rank_tol), at most p - 1.
rank_of <- function(Y) {
  p <- ncol(Y)
  if (!near_singular(crossprod(Y))) return(p)
  min(p - 1L, qr(Y, tol = rank_tol)$rank)
}

# The factor of a scatter S = A^-T A^-1 for distances, |z A|^2 = z S^-1 z',
# and its log-determinant; NULL when S is singular (scatter_verdict()).
scatter_factor <- function(S) {
  v <- scatter_verdict(S)
  if (v$kind != "regular") return(NULL)
  list(A = v$Ui / v$s, logdet = 2 * sum(log(diag(v$U))) + 2 * sum(log(v$s)))
}

# log-determinant of a scatter; -Inf for a singular one (scatter_verdict()).
log_det <- function(S) {
  f <- scatter_factor(S)
  if (is.null(f)) -Inf else f$logdet
}

# ---------------------------------------------------------------------------
# Exact fits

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

# ---------------------------------------------------------------------------
# Near a hyperplane

# A fit is near a hyperplane when one of its scatters has a standard
# deviation across some hyperplane below this share of the observations'
# spread across it (the range of their middle 90%): about 150 times below
# the share of normal data under a consistent scatter (0.30, the standard
# deviation over the 3.29 of the 5% to 95% range).  Discrete values measured
# with a little noise (binary data with noise of 1e-3 of their spacing, and
# less) lie far below it; the subsets of clean or contaminated continuous
# data far above it, unless a large group of observations lies far out
# across a hyperplane (10% or more at 1000 standard deviations of the rest),
# when the subset is near one in the same sense.
near_hyperplane_tol <- 2e-3

# The smallest spread, below near_hyperplane_tol, over the raw, the
# reweighted and the distances' scatter of `fit` (a fit that is neither
# exact nor regularised), with its hyperplane; NULL when none lies below the
# bound.  The candidates are the generalised eigenvectors w of the
# covariance C of the observations (on at most 10 000 rows spread over
# them) against each scatter S, in units of S's diagonal (S in correlation
# form, whose Cholesky factor exists for a fit that is not exact): with
# w'Sw = 1 and w'Cw = mu, the 5% to 95% range of w'x is at most
# 2 sqrt(19 mu) (Cantelli's bound on each tail), so only the directions
# with mu above 1 / (2 sqrt(19) near_hyperplane_tol)^2 can pass, and only
# those are projected: for most fits none.  A direction of tiny spread under
# S is one of large mu, which the eigen decomposition gets to its relative
# precision (small eigenvalues only to that of the largest).
near_hyperplane <- function(fit) {
  if (!is.null(fit$exactFit) || !is.null(fit$rho) || fit$n < 2L) return(NULL)
  X <- fit$x
  p <- ncol(X)
  Y <- X[spread_rows(nrow(X)), , drop = FALSE]
  # the observations in units of the raw scatter's diagonal, so that their
  # covariance is a double at any scale of the data
  d0 <- sqrt(diag(fit$rawScatter))
  if (!all(d0 > 0 & is.finite(d0))) return(NULL)
  Yd <- Y / rep(d0, each = nrow(Y))
  C0 <- stats::cov(Yd)
  if (!all(is.finite(C0))) return(NULL)
  scatters <- list(raw = fit$rawScatter, reweighted = fit$scatter)
  if (!identical(fit$distanceScatter, fit$scatter)) scatters$distances <- fit$distanceScatter
  least <- 1 / (2 * sqrt(19) * near_hyperplane_tol)^2
  best <- NULL
  for (what in names(scatters)) {
    S <- scatters[[what]] / tcrossprod(d0)
    g <- sqrt(diag(S))
    if (!all(g > 0 & is.finite(g))) next
    R <- tryCatch(chol(S / tcrossprod(g)), error = function(e) NULL)
    if (is.null(R)) next
    Ri <- backsolve(R, diag(p))
    e <- eigen(crossprod(Ri, (C0 / tcrossprod(g)) %*% Ri), symmetric = TRUE)
    for (j in which(e$values > least)) {
      # w in the units of Yd: w'Sw = 1
      w <- drop(Ri %*% e$vectors[, j]) / g
      q <- stats::quantile(drop(Yd %*% w), c(0.05, 0.95), names = FALSE)
      spread <- 1 / (q[2L] - q[1L])
      if (is.finite(spread) && spread < near_hyperplane_tol && (is.null(best) || spread < best$spread)) {
        best <- list(scatter = what, w = w, range = q[2L] - q[1L], spread = spread)
      }
    }
  }
  if (is.null(best)) return(NULL)
  # the hyperplane a'x = c through the centre (the origin for MCD0), a the
  # unit normal in the units of the data, shown with the largest coefficient
  # 1; coefficients below 1% of the largest on the columns in units of their
  # own spread (the range of their middle 90%), and a constant within 0.1% of
  # the observations' range across the hyperplane, are shown as 0: it is a
  # hyperplane that the subset lies near
  a <- best$w / d0
  a <- a / sqrt(sum(a^2))
  c0 <- if (fit$method == "MCD0") 0 else sum(a * fit$center)
  r <- apply(Y, 2L, function(v) diff(stats::quantile(v, c(0.05, 0.95), names = FALSE)))
  r[!(r > 0)] <- 1
  size <- abs(a) * r
  k <- which.max(size)
  shown <- a / a[k]
  shown[size < 0.01 * size[k]] <- 0
  across <- best$range / sqrt(sum((best$w / d0)^2))
  rhs <- if (abs(c0) < 1e-3 * across) 0 else c0 / a[k]
  vars <- colnames(fit$scatter)
  list(scatter = best$scatter, coefficients = stats::setNames(a, vars), constant = c0, spread = best$spread,
       equation = paste(format_linear(shown, vars), "=", format(signif(rhs, 4))))
}

# ---------------------------------------------------------------------------
# The wording

# The one wording of a singular scatter and of an exact fit: the text for the
# verdict's `kind` (scatter_verdict()) met `where`, with what that place
# knows in `...`:
#
# * "fit": the warning of an exact fit (`fit`, kind "hyperplane" or "point
#   mass");
# * "note": print()'s note on it (`fit`, the kind of its scatter);
# * "start": the error of a random start of the exact search whose p + 1
#   working rows `rows` the native search could not invert (the kind of
#   their cross-product, their `rank`; `a` the fit's record, `drawn` the
#   start's number, `skipped` the singular starts before it);
# * "starts": the error when no random start of the subsampled search could
#   be inverted (`nsamp`, `p`);
# * "native": the native search's own error in the estimator functions
#   (`method`);
# * "steps": a start of concentration steps that is itself singular (an
#   internal error);
# * "near": the warning of a fit near a hyperplane (`fit`, with its
#   `nearHyperplane`; near_hyperplane()), also print()'s note on it;
# * "use": the error of a function that needs the scatter of an exact fit
#   (`fit`) inverted: what it cannot do (`so`), how it names the fit
#   (`subject`), and what to do instead (exact_fit_remedy()).
singularity_message <- function(kind, where, ...) {
  x <- list(...)
  switch(where,
    near = {
      fit <- x$fit
      nh <- fit$nearHyperplane
      what <- switch(nh$scatter, raw = "raw scatter (of the subset)", reweighted = "reweighted scatter",
                     distances = "scatter of the distances (from the observations' final stage)")
      sprintf("Near a hyperplane: across the hyperplane %s the %s has a standard deviation of %s times the observations' spread (the range of their middle 90%%; about 0.3 for normal data), so that the observations off it are flagged (%d of %d in all). This happens with discrete values measured with a little noise (without it, an exact fit) or with a large group of observations far out across it; see the fit's 'nearHyperplane'.",
              nh$equation, what, format(signif(nh$spread, 2)), sum(fit$flagged, na.rm = TRUE),
              length(fit$flagged) - length(fit$naRows))
    },
    use = {
      fit <- x$fit
      ex <- fit$exactFit
      sprintf("%s is an exact fit (%d of the %d observations lie on the hyperplane %s): its scatter matrix is singular, so %s. %s",
              x$subject, length(ex$observations), fit$n, ex$equation, x$so, exact_fit_remedy(fit, kind))
    },
    fit = {
      fit <- x$fit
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
    },
    note = {
      fit <- x$fit
      sprintf("Exact fit: %d of %.0f working rows and %d of %d observations lie on the hyperplane %s; the scatter is %s",
              fit$exactFit$workingRows, fit$N, length(fit$exactFit$observations), fit$n,
              fit$exactFit$equation,
              if (kind == "point mass") "zero: those observations are one and the same point" else "singular")
    },
    start = {
      a <- x$a
      rows <- x$rows
      p <- x$p
      what <- switch(a$method,
        MCD0 = sprintf("observations %s", format_rows(rows, 8L)),
        {
          pr <- working_pairs(a$method, nrow(a$X), a$m, rows)
          sprintf("working rows %s (differences of the observation pairs %s)", format_rows(rows, 8L),
                  format_rows(sprintf("(%d, %d)", pr[, "i"], pr[, "j"]), 8L))
        })
      # regular by the verdict: the native inversion failed on rows that are
      # only nearly in a subspace
      span <- if (kind != "regular") sprintf("span only %d of the %d dimensions", x$rank, p)
              else "are numerically almost in a subspace"
      head <- sprintf("The %s search stopped: random start %d drew %s, whose %d rows %s, so their scatter matrix cannot be inverted (\"%s\").",
                      a$method, x$drawn, what, p + 1L, span, singular_message)
      why <- "This happens with discrete values and repeated observations: a start of p + 1 rows can be singular although the data as a whole are not."
      tail <- if (a$redraw == 0L) {
        paste("With redraw = 0 the first singular start ends the fit. Set 'redraw' to a positive",
              "number (the default is 50) to skip such starts and draw new ones; the fit stays",
              "reproducible under set.seed().")
      } else {
        sprintf("%d of the %d starts drawn were singular, more than redraw = %d: the data have too few distinct values for random starts of p + 1 rows. Raise 'redraw', or remove repeated observations or discrete variables.",
                length(x$skipped), x$drawn, a$redraw)
      }
      paste(head, why, tail)
    },
    starts = sprintf("the subsampled search found no start of p + 1 = %d rows with an invertible scatter among its %d starts: the working rows have too few distinct values",
                     x$p + 1L, x$nsamp),
    native = paste0(singular_message, ": the ", x$method,
                    " search met a scatter matrix that cannot be inverted. A random start of p + 1 working rows (or a subset of h) spans fewer than p dimensions, as happens with discrete values and repeated observations although the data as a whole are not singular. scatterMcd() skips such starts and draws new ones, and reports an exact fit when h working rows lie in a subspace."),
    steps = sprintf("the start of the concentration steps is a singular scatter (%s)", kind))
}

# What to do with an exact fit (`kind` the verdict on its raw scatter) whose
# scatter must be inverted: fit a subset too large to lie on the hyperplane
# (the smallest 'alpha' on a grid of 0.05 whose h working rows outnumber
# those on it), or, unless the rows are one point, leave out a variable of
# the hyperplane's equation.
exact_fit_remedy <- function(fit, kind) {
  ex <- fit$exactFit
  grid <- seq(0.55, if (fit$method == "MCDsymM") 0.95 else 1, by = 0.05)
  h <- vapply(grid, function(a) subset_sizes(fit$method, fit$n, fit$p, a, fit$m)$h, 0)
  above <- grid[h > ex$workingRows]
  alpha <- if (length(above)) {
    sprintf("refit with 'alpha' = %s or more, whose subset of h working rows cannot all lie on it (a lower breakdown point)",
            format(above[1L]))
  }
  coef <- ex$coefficients
  vars <- names(coef)[abs(coef) >= 1e-8 * max(abs(coef))]
  drop <- if (kind != "point mass" && fit$p > 1L) {
    if (length(vars) == 1L) sprintf("leave out '%s', constant on the hyperplane, and refit", vars)
    else sprintf("leave out one of the variables of its equation (%s) and refit", paste0("'", vars, "'", collapse = ", "))
  }
  ways <- c(alpha, drop)
  if (!length(ways)) return("The observations off it are the fit's flagged ones.")
  sprintf("The observations off it are the fit's flagged ones; for a regular scatter, %s.", paste(ways, collapse = ", or "))
}

# The error of a function that needs the scatter of the exact fit `fit`
# inverted (singularity_message(), "use").
stop_exact_fit <- function(fit, so, subject = "the fit") {
  stop(singularity_message(scatter_verdict(fit$rawScatter)$kind, "use", fit = fit, so = so, subject = subject),
       call. = FALSE)
}
