# The one argument pipeline of the estimator functions (MCD0(), MCDsymALL(),
# MCDsymM()) and of scatterMcd(), the subset sizes and constants that follow
# from the arguments, and the one dispatcher to the native estimators.  The
# same mistake gets the same message from every function.

fit_methods <- c("auto", "MCDsymM", "MCDsymALL", "MCD0")

# One of `choices` (the first when the whole default vector is given).
check_method <- function(method, choices = fit_methods, arg = "method") {
  if (identical(method, choices)) return(choices[1L])
  if (!is.character(method) || length(method) != 1L || !(method %in% choices)) {
    stop(sprintf("'%s' must be one of %s, not %s", arg,
                 paste0("\"", choices, "\"", collapse = ", "), describe_value(method)),
         call. = FALSE)
  }
  method
}

# Checks the arguments shared by the estimators and the fit and returns them
# in the form the native routines take, with the subset sizes.  `na.rm` is
# NULL for the estimator functions, which take complete finite data only;
# for the fit, rows with missing or infinite values are an error, or with
# na.rm = TRUE are dropped and returned in `naRows`.
mcd_arguments <- function(X, method, alpha, nsamp, nstep, m = NULL, arg = "X", na.rm = NULL,
                          search = "exact", regularise = NULL) {
  X <- as_data_matrix(X, arg)
  naRows <- integer(0)
  if (is.null(na.rm)) {
    check_no_na(X, arg, "remove or impute them before fitting")
    check_finite(X, arg)
  } else {
    if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) {
      stop(sprintf("'na.rm' must be TRUE or FALSE, not %s", describe_value(na.rm)), call. = FALSE)
    }
    if (!na.rm) {
      check_no_na(X, arg, "set na.rm = TRUE to drop those rows (the fit records them), or impute them")
      check_finite(X, arg, "set na.rm = TRUE to drop those rows (the fit records them with the rows of missing values), or replace the values")
    }
    naRows <- sort(union(rows_with_na(X), rows_with_inf(X)))
    if (length(naRows)) X <- X[-naRows, , drop = FALSE]
  }
  n <- nrow(X)
  p <- ncol(X)
  if (p < 1L) stop(sprintf("'%s' must have at least one column, not 0", arg), call. = FALSE)
  # NULL for the estimator functions, which do not regularise
  regularised <- !is.null(regularise) && !isFALSE(regularise) &&
    (isTRUE(regularise) || needs_regularisation(method, n, p))
  if (n <= p && !regularised) {
    stop(sprintf("'%s' must have more rows (observations) than columns (variables) for %s, not %d row%s and %d column%s%s%s",
                 arg, method, n, if (n == 1L) "" else "s", p, if (p == 1L) "" else "s",
                 if (length(naRows)) sprintf(" (after dropping %d with missing or infinite values)", length(naRows)) else "",
                 if (identical(regularise, FALSE)) "; regularise = \"auto\" or TRUE fits a regularised scatter to such data" else ""),
         call. = FALSE)
  }
  check_alpha(alpha, method)
  nsamp <- check_int(nsamp, "nsamp", 1)
  nstep <- check_int(nstep, "nstep", 1)
  if (method == "MCDsymM") {
    if (is.null(m)) m <- min(10L, n - 1L)
    m <- check_successors(X, m)
  } else {
    m <- NULL
  }
  if (regularised) {
    sizes <- regularised_sizes(method, n, p, alpha, m)
    return(list(X = X, method = method, alpha = as.double(alpha), m = m, nsamp = nsamp, nstep = nstep,
                sizes = sizes, naRows = as.integer(naRows), regularised = TRUE))
  }
  sizes <- subset_sizes(method, n, p, alpha, m)
  # The subsampled search draws its rows in R: no bound on the working rows,
  # and its time is not that of nsamp starts over all of them.
  exact <- choose_search(search, nsamp, sizes$N) == "exact"
  check_sizes(sizes, method, n, alpha, arg, if (search == "exact") max_working_rows else Inf)
  if (exact) warn_duration(sizes, nsamp, nstep) else warn_subsampled_duration(nsamp, nstep)
  list(X = X, method = method, alpha = as.double(alpha), m = m, nsamp = nsamp, nstep = nstep,
       sizes = sizes, naRows = as.integer(naRows), regularised = FALSE)
}

# alpha must give a subset size within the working rows: at most all of them
# for MCD0 and MCDsymALL, fewer than all for MCDsymM (floor(N alpha) + 1).
check_alpha <- function(alpha, method) {
  ok <- is_single_number(alpha) && alpha > 0 &&
    (if (method == "MCDsymM") alpha < 1 else alpha <= 1)
  if (!ok) {
    stop(sprintf("'alpha' must be a number above 0 and %s for %s, not %s",
                 if (method == "MCDsymM") "below 1" else "at most 1", method, describe_value(alpha)),
         call. = FALSE)
  }
  invisible(alpha)
}

# Most working rows the random starts can be drawn from.
max_working_rows <- 1e7

# The working rows must be few enough to draw random starts from, and both
# they and the subset must hold a start of p + 1 rows.
check_sizes <- function(sizes, method, n, alpha, arg, max_rows = max_working_rows) {
  p <- sizes$p
  if (sizes$N > max_rows) {
    hint <- switch(method,
      MCD0 = "",
      MCDsymALL = sprintf("; all pairs allow at most 4472 observations: use MCDsymM for %d", n),
      MCDsymM = "; use a smaller 'm'")
    if (arg == "x") hint <- paste0(hint, "; or search = \"subsampled\", which has no such bound")
    stop(sprintf("'%s' is too large for %s: %.0f working rows, more than the %.0f that the random starts can be drawn from%s",
                 arg, method, sizes$N, max_rows, hint), call. = FALSE)
  }
  if (sizes$N < p + 1) {
    stop(sprintf("'%s' has too few observations for %s: %d rows give %.0f working row%s, fewer than the p + 1 = %d of a random start",
                 arg, method, n, sizes$N, if (sizes$N == 1) "" else "s", p + 1L), call. = FALSE)
  }
  if (sizes$h < p + 1) {
    stop(sprintf("'alpha' = %s is too small for %s: the subset of %.0f working row%s must hold at least p + 1 = %d; use a larger 'alpha'",
                 format(alpha), method, sizes$h, if (sizes$h == 1) "" else "s", p + 1L), call. = FALSE)
  }
  invisible(sizes)
}

# Rough seconds per working row and concentration step of the native search
# (a quadratic form, the selection and the cross-product), about twice what
# one core of the development machine takes (2e-9 at p = 3 to 10, reference
# BLAS); larger p costs more per row.
seconds_per_row_step <- 4e-9

# Expected seconds of one random start.
start_seconds <- function(sizes, nstep) {
  seconds_per_row_step * sizes$N * (nstep + 0.5) * (1 + sizes$p^2 / 50) + seconds_per_start
}

# What a start costs besides its passes over the working rows (the draw, the
# small inversions and determinant).
seconds_per_start <- 2e-6

# A search expected to run for more than ten minutes draws a warning with
# the estimate, so that a mistyped nsamp (1e9) is noticed before hours pass.
warn_duration <- function(sizes, nsamp, nstep) {
  warn_long(start_seconds(sizes, nstep) * nsamp,
            sprintf("'nsamp' = %s random starts of %d concentration step%s on %.0f working rows",
                    format(nsamp), nstep, if (nstep == 1L) "" else "s", sizes$N))
}

# The warning for a search of `secs` expected seconds, `what` saying which.
warn_long <- function(secs, what) {
  if (secs > 600) {
    warning(sprintf("%s will take about %s (a rough estimate); use fewer starts unless that is intended",
                    what, format_duration(secs)), call. = FALSE)
  }
  invisible(secs)
}

format_duration <- function(secs) {
  if (secs < 120) return(sprintf("%.0f seconds", secs))
  if (secs < 7200) return(sprintf("%.0f minutes", secs / 60))
  if (secs < 2 * 86400) return(sprintf("%.0f hours", secs / 3600))
  sprintf("%.0f days", secs / 86400)
}

# h_alpha_n of the native code: floor(2q - n + 2(n - q) alpha), q = (n+p+1) %/% 2.
h_alpha <- function(alpha, n, p) {
  q <- (n + p + 1) %/% 2
  floor((2 * q - n) + (2 * (n - q)) * alpha)
}

# Subset size h among N working rows, as the native code computes them, and
# the scale of the working rows relative to the observations (differences of
# two observations have twice their covariance).
subset_sizes <- function(method, n, p, alpha, m = NULL) {
  n <- as.numeric(n)
  switch(method,
    MCD0 = list(h = h_alpha(alpha, n, p), N = n, p = p, scale = 1),
    MCDsymALL = {
      d <- h_alpha(1 - (1 - sqrt(alpha)), n, p)
      list(h = d * (d - 1) / 2, N = n * (n - 1) / 2, p = p, scale = 2)
    },
    MCDsymM = list(h = floor(n * m * alpha) + 1, N = n * m, p = p, scale = 2))
}

# The coverage at which the native MCD0 rule (h_alpha_n) gives exactly h of
# N rows: the search of any method then runs as MCD0 on its working matrix.
# h_alpha_n floors c + D alpha (c = 2q - N, D = 2(N - q)); aiming at the
# middle of [h, h + 1) keeps every rounding of the product and the sum away
# from the floor's edges, and the result is checked with the same arithmetic.
working_alpha <- function(h, N, p) {
  q <- (N + p + 1) %/% 2
  c0 <- 2 * q - N
  D <- 2 * (N - q)
  a <- if (D > 0) (h - c0 + 0.5) / D else 1
  if (h_alpha(a, N, p) != h) {
    stop(sprintf("no coverage gives a subset of %.0f of %.0f working rows; please report this", h, N),
         call. = FALSE)
  }
  a
}

# The typical size of each column (its root mean square, computed without
# squaring values that could overflow or underflow), zero for a zero column.
column_sizes <- function(X) {
  if (!nrow(X)) return(numeric(ncol(X)))
  top <- apply(abs(X), 2L, max)
  top * sqrt(colMeans((X / rep(ifelse(top > 0, top, 1), each = nrow(X)))^2))
}

# Consistency factors and cutoff for normal data; user values override them.
# A factor must be positive (a scatter must be positive definite) and must not
# make the scatter of the data X overflow or underflow.
mcd_tuning <- function(sizes, factorRaw, cutoff, factorRe, X = NULL) {
  p <- sizes$p
  a <- min(1, sizes$h / sizes$N)
  s <- sizes$scale
  k <- list(
    factorRaw = if (is.null(factorRaw)) a / stats::pchisq(stats::qchisq(a, p), p + 2) / s
                else check_positive(factorRaw, "factorRaw"),
    cutoff = if (is.null(cutoff)) s * stats::qchisq(0.975, p)
             else check_positive(cutoff, "cutoff", finite = FALSE),
    factorRe = if (is.null(factorRe)) 0.975 / stats::pchisq(stats::qchisq(0.975, p), p + 2) / s
               else check_positive(factorRe, "factorRe"))
  if (!is.null(X) && !(is.null(factorRaw) && is.null(factorRe))) {
    sz <- column_sizes(X)
    sz <- sz[sz > 0]
    for (f in c("factorRaw", "factorRe")) {
      if (!length(sz)) break
      # log2 of the smallest and largest diagonal element of the scaled scatter
      lo <- log2(k[[f]]) + 2 * log2(min(sz))
      hi <- log2(k[[f]]) + 2 * log2(max(sz)) + log2(s)
      if (lo < -960 || hi > 960) {
        stop(sprintf("'%s' = %s is too %s for data of this scale: the scatter would %s (its diagonal would be about %s); use a factor between %s and %s",
                     f, format(k[[f]]), if (lo < -960) "small" else "large",
                     if (lo < -960) "underflow" else "overflow",
                     format(signif(2^(if (lo < -960) lo else hi), 2)),
                     format(signif(2^-900 / min(sz)^2, 2)), format(signif(2^900 / max(sz)^2 / s, 2))),
             call. = FALSE)
      }
    }
  }
  k
}

# ---------------------------------------------------------------------------
# The native estimators

singular_message <- "inv(): matrix is singular"

# One call of a native estimator on the data X (the working matrix itself
# for MCD0).
mcd_call <- function(method, X, alpha, m, nsamp, nstep, k) {
  switch(method,
    MCD0 = .Call(`_Vendrel_MCD0`, X, alpha, nsamp, nstep, k$factorRaw, k$cutoff, k$factorRe),
    MCDsymALL = .Call(`_Vendrel_MCDsymALL`, X, alpha, nsamp, nstep, k$factorRaw, k$cutoff, k$factorRe),
    MCDsymM = .Call(`_Vendrel_MCDsymM`, X, alpha, m, nsamp, nstep, k$factorRaw, k$cutoff, k$factorRe))
}

is_singular_error <- function(e) identical(conditionMessage(e), singular_message)

# The estimator functions: the native call, with a singular scatter explained.
# The condition keeps its classes; the native one is kept as `original`.
# The scatters carry the variable names of X, if it has any.
mcd_estimate <- function(a, k, call = NULL) {
  res <- tryCatch(mcd_call(a$method, a$X, a$alpha, a$m, a$nsamp, a$nstep, k), error = function(e) {
    if (!is_singular_error(e)) stop(e)
    msg <- paste0(singular_message, ": the ", a$method,
                  " search met a scatter matrix that cannot be inverted. A random start of p + 1 working rows (or a subset of h) spans fewer than p dimensions, as happens with discrete values and repeated observations although the data as a whole are not singular. scatterMcd() skips such starts and draws new ones, and reports an exact fit when h working rows lie in a subspace.")
    stop(structure(class = class(e),
                   list(message = msg, call = call, original = e)))
  })
  vars <- colnames(a$X)
  if (!is.null(vars)) dimnames(res$SigmaRaw) <- dimnames(res$SigmaRe) <- list(vars, vars)
  res
}

# ---------------------------------------------------------------------------
# The fit's own arguments

# The shared pipeline with what the fit adds: a vector is one variable, rows
# and columns get names, rows with missing or infinite values can be dropped,
# the redraw limit, data in a subspace refused, warnings on borderline input.
fit_arguments <- function(x, method, alpha, m, nsamp, nstep, na.rm, redraw, progress,
                          smallSample = TRUE, search = "exact", regularise = FALSE) {
  if ((is.numeric(x) || is.logical(x)) && is.null(dim(x))) {
    x <- matrix(x, ncol = 1L, dimnames = list(names(x), "x"))
  }
  X <- as_data_matrix(x, "x")
  if (is.null(rownames(X)) && nrow(X)) rownames(X) <- seq_len(nrow(X))
  if (!is.null(m) && method != "MCDsymM") {
    warning(sprintf("'m' is used by method \"MCDsymM\" only; ignored for %s", method), call. = FALSE)
    m <- NULL
  }
  a <- mcd_arguments(X, method, alpha, nsamp, nstep, m = m, arg = "x", na.rm = na.rm,
                     search = search, regularise = regularise)
  if (is.null(colnames(a$X))) colnames(a$X) <- paste0("V", seq_len(ncol(a$X)))
  a$redraw <- check_int(redraw, "redraw", 0)
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
    stop(sprintf("'progress' must be TRUE or FALSE, not %s", describe_value(progress)), call. = FALSE)
  }
  if (!is.logical(smallSample) || length(smallSample) != 1L || is.na(smallSample)) {
    stop(sprintf("'smallSample' must be TRUE or FALSE, not %s", describe_value(smallSample)), call. = FALSE)
  }
  n <- nrow(a$X)
  p <- ncol(a$X)
  # p >= n: every subset is singular, which the regularisation is for; a
  # constant (or zero) column is still refused
  if (a$regularised && n <= p) check_no_flat_column(a$X, about_origin = method == "MCD0")
  else check_full_rank(a$X, about_origin = method == "MCD0")
  if (n < 2 * p && !a$regularised) {
    warning(sprintf("'x' has only n = %d observations for p = %d variables: with n < 2p the MCD subset is barely larger than p and the fit is unstable; use more observations or fewer variables",
                    n, p), call. = FALSE)
  }
  if (alpha < 0.5) {
    warning(sprintf("'alpha' = %s is below 0.5: a subset of fewer than half of the working rows can be fitted to a cluster of outliers; use alpha >= 0.5 (0.5 gives the highest breakdown point)",
                    format(alpha)), call. = FALSE)
  }
  a
}
