# The one argument pipeline of the estimator functions (MCD0(), MCDsymALL(),
# MCDsymM()), of scatterMcd() and of mcdConstants(), and the subset sizes and
# constants that follow from the arguments.  The same mistake gets the same
# message from every function.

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

# Checks the arguments of the estimator functions for the data X (complete
# and finite rows) and returns them in the form the native routines take,
# with the subset sizes.  (The fit checks the same arguments in its plan,
# fit_plan(), with the same messages.)
mcd_arguments <- function(X, method, alpha, nsamp, nstep, m = NULL, arg = "X") {
  n <- nrow(X)
  p <- ncol(X)
  check_more_rows(n, p, method, arg)
  check_alpha(alpha, method)
  check_enough_rows(n, p, method, alpha, m, FALSE, arg)
  nsamp <- check_int(nsamp, "nsamp", 1)
  nstep <- check_int(nstep, "nstep", 1)
  if (method == "MCDsymM") {
    if (is.null(m)) m <- min(10L, n - 1L)
    m <- check_successors(X, m)
  } else {
    m <- NULL
  }
  sizes <- subset_sizes(method, n, p, alpha, m)
  check_sizes(sizes, method, n, alpha, arg, max_working_rows)
  warn_duration("exact", sizes, nsamp, nstep)
  list(X = X, method = method, alpha = as.double(alpha), m = m, nsamp = nsamp, nstep = nstep,
       sizes = sizes, search = "exact", regularised = FALSE)
}

# Data must have a column, and more rows than columns unless the fit
# regularises (`regularised`); `dropped` rows with missing values were
# dropped first, `regularise` is the fit's argument (NULL for the estimator
# functions, which do not regularise).
check_more_rows <- function(n, p, method, arg, dropped = 0L, regularise = NULL, regularised = FALSE) {
  if (p < 1L) stop(sprintf("'%s' must have at least one column, not 0", arg), call. = FALSE)
  if (n <= p && !regularised) {
    stop(sprintf("'%s' must have more rows (observations) than columns (variables) for %s, not %d row%s and %d column%s%s%s",
                 arg, method, n, if (n == 1L) "" else "s", p, if (p == 1L) "" else "s",
                 if (dropped) sprintf(" (after dropping %d with missing or infinite values)", dropped) else "",
                 if (isFALSE(regularise)) "; regularise = \"auto\" or TRUE fits a regularised scatter to such data" else ""),
         call. = FALSE)
  }
  invisible(TRUE)
}

# The fewest observations that `method` fits with p variables at coverage
# alpha (m successors, or the default min(10, n - 1) when NULL): more than p,
# and enough that the working rows and the subset hold a random start of
# p + 1 working rows (check_sizes()).  A regularised fit needs no start of
# p + 1 rows, but at least 3 observations and a subset of 2 working rows: its
# scatter is then more than one row's outer product (2 observations give
# location-free methods a single difference, and the regularised subset of
# MCD0 one row).  NA when no number of observations up to 10 (p + 1) + 100
# will do: alpha is then too small, which check_sizes() says.
fewest_rows <- function(method, p, alpha, m = NULL, regularised = FALSE) {
  if (!is_single_number(m)) m <- NULL  # checked later
  n <- seq(least_rows(p, regularised), if (regularised) 100 else 10 * (p + 1) + 100)
  ok <- vapply(n, rows_suffice, NA, method = method, p = p, alpha = alpha, m = m, regularised = regularised)
  if (any(ok)) n[which(ok)[1L]] else NA
}

# The fewest observations fewest_rows() looks at.
least_rows <- function(p, regularised) if (regularised) 3 else p + 1

# Whether k observations give the working rows and the subset that
# fewest_rows() asks for.
rows_suffice <- function(k, method, p, alpha, m, regularised) {
  mk <- if (method != "MCDsymM") NULL else if (is.null(m)) min(10, k - 1) else m
  s <- if (regularised) regularised_sizes(method, k, p, alpha, mk) else subset_sizes(method, k, p, alpha, mk)
  if (regularised) s$h >= 2 else s$N >= p + 1 && s$h >= p + 1
}

# n observations (after dropping `dropped` rows with missing or infinite
# values) must be at least the fewest that the fit can work with.  Data
# that suffice themselves pass without the search for the fewest.
check_enough_rows <- function(n, p, method, alpha, m, regularised, arg, dropped = 0L) {
  if (n >= max(2, least_rows(p, regularised)) &&
      rows_suffice(n, method, p, alpha, if (is_single_number(m)) m, regularised)) {
    return(invisible(TRUE))
  }
  need <- max(2, fewest_rows(method, p, alpha, m, regularised), na.rm = TRUE)
  if (n >= need) return(invisible(TRUE))
  rows <- function(k) sprintf("%s row%s", if (k) format(k) else "no", if (k == 1) "" else "s")
  have <- if (dropped) sprintf("%s left after removing %s with missing or infinite values", rows(n), rows(dropped))
          else rows(n)
  what <- if (regularised) sprintf("a regularised %s fit", method) else method
  stop(sprintf("'%s' has too few observations for %s: %s; %s needs at least %d for %d variable%s%s",
               arg, method, have, what, need, p, if (p == 1) "" else "s",
               if (regularised) "" else sprintf(" at alpha = %s", format(alpha))),
       call. = FALSE)
}

# The data of an estimator function: a numeric matrix of complete, finite rows.
estimator_data <- function(X, arg = "X") {
  X <- as_data_matrix(X, arg)
  check_no_na(X, arg, "remove or impute them before fitting")
  check_finite(X, arg)
  X
}

# The arguments of mcdConstants() and mcdSmallSample(), which describe a fit
# by its sizes: the same checks and messages for both (and for the fit's own
# arguments of the same names).  `m` is checked when given.
table_arguments <- function(n, p, alpha, method, m = NULL) {
  method <- check_method(method, c("MCD0", "MCDsymALL", "MCDsymM"))
  n <- as.numeric(check_count(n, "n", 2))
  p <- as.numeric(check_count(p, "p", 1, n - 1, "'n' - 1"))
  check_alpha(alpha, method)
  if (!is.null(m)) m <- as.numeric(check_count(m, "m", 1, n, "'n'"))
  list(n = n, p = p, alpha = alpha, method = method, m = m)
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

# The estimator functions: the native call, with a singular scatter explained.
# The condition keeps its classes; the native one is kept as `original`.
# The scatters carry the variable names of X, if it has any.
mcd_estimate <- function(a, k, call = NULL) {
  res <- tryCatch(native_estimator(a$method, a$X, a$alpha, a$m, a$nsamp, a$nstep, k), error = function(e) {
    if (!is_singular_error(e)) stop(e)
    msg <- singularity_message("hyperplane", "native", method = a$method)
    stop(structure(class = class(e),
                   list(message = msg, call = call, original = e)))
  })
  vars <- colnames(a$X)
  if (!is.null(vars)) dimnames(res$SigmaRaw) <- dimnames(res$SigmaRe) <- list(vars, vars)
  res
}
