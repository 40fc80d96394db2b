#' Robust scatter matrix by the Minimum Covariance Determinant
#'
#' The fit that users reach first: checks the data, runs one of the three MCD
#' estimators of the package with consistent defaults, copes with singular
#' random starts and exact fits, and returns an object with
#' [print()][print.scatterMcd], [summary()][summary.scatterMcd] and
#' [plot()][plot.scatterMcd] methods.
#'
#' Every estimator looks, among subsets of h working rows, for the one whose
#' cross-product matrix about the origin divided by h has the smallest
#' determinant, by `nsamp` random starts of p + 1 rows refined by `nstep`
#' concentration steps (Rousseeuw and Van Driessen, 1999). The best scatter,
#' times a consistency factor, is the raw estimate; the working rows whose
#' squared distance under it is within a cutoff then form the reweighted
#' estimate. The methods differ in their working rows:
#'
#' * `"auto"` (the default): `"MCDsymALL"` for up to 500 observations,
#'   above that `"MCDsymM"` over a random order of the rows; see the section
#'   on the default method.
#' * `"MCDsymM"`: the \eqn{N = nm} differences of each
#'   observation from its next `m` observations in cyclic order ([Mdat()]).
#'   Differences do not depend on the location of the data, so no centre is
#'   estimated (a symmetrised scatter, Sirkia, Taskinen and Oja, 2007); time
#'   and memory grow as \eqn{nmp}, linearly in n. Each observation is paired
#'   with its successors in the order of the rows: if the rows are sorted (by
#'   time, by a variable), successive observations are alike and their
#'   differences understate the scatter: `method = "auto"` shuffles them,
#'   an explicit `"MCDsymM"` keeps the order given (for time series, whose
#'   successive differences remove a slowly moving level).
#' * `"MCDsymALL"`: all \eqn{N = n(n-1)/2} pairwise differences
#'   ([pairdiff()]), also location-free and independent of the row order.
#'   Time and memory grow as \eqn{n^2 p}: 1000 observations give 499 500
#'   working rows. The random starts can be drawn from at most 10 000 000
#'   working rows, which allows n <= 4472.
#' * `"MCD0"`: the observations themselves, about the origin. Use it when the
#'   centre is known to be 0: residuals, differences, data centred by a known
#'   value. On data not centred at 0 it estimates the second moments about 0,
#'   not the covariance matrix.
#'
#' @section What the scatter estimates:
#' The consistency factors of [mcdConstants()] make both `scatter` and
#' `rawScatter` estimate the covariance matrix \eqn{\Sigma} of the
#' observations when the clean data are multivariate normal (for `"MCD0"`,
#' normal with centre 0). A fit that keeps the share \eqn{a = h/N} of its
#' working rows is multiplied by \eqn{a / P(\chi^2_{p+2} \le \chi^2_{p,a})}
#' (Croux and Haesbroeck, 1999); the reweighting keeps the working rows whose
#' squared distance is within the 97.5% quantile of \eqn{\chi^2_p} and is
#' multiplied by \eqn{0.975 / P(\chi^2_{p+2} \le \chi^2_{p,0.975})}. A
#' difference of two observations is \eqn{N(0, 2\Sigma)}, so the symmetrised
#' methods halve both factors and double the cutoff.
#'
#' @section Singular random starts and exact fits:
#' With discrete values or repeated observations (R's own
#' `stackloss[, 1:3]`, for instance), the p + 1 working rows of a random
#' start can span fewer than p dimensions although the data as a whole do
#' not: differences of whole numbers are often equal or proportional, and two
#' equal observations give a zero difference. The start's scatter cannot be
#' inverted and the native search stops as a whole with "inv(): matrix is
#' singular".
#' `scatterMcd()` then finds out which start it was (the search draws exactly
#' p + 1 uniform random numbers per start), keeps the result of the starts
#' before it, skips it and carries on with new starts drawn from R's
#' continuing random stream, until `nsamp` starts have run or more than
#' `redraw` starts have been skipped. The skipped starts are listed in
#' `singularStarts`; the result is reproducible under [set.seed()]. When no
#' start is singular, the fit is exactly that of [MCD0()], [MCDsymALL()] or
#' [MCDsymM()] with the same seed. With `redraw = 0` a singular start is an
#' error that says which start it was and why.
#'
#' When a subset of h working rows is singular, at least h working rows lie
#' in a lower-dimensional subspace: an *exact fit*. Further starts would end
#' in it again, so the search stops there, warns with the equation of the
#' hyperplane that holds those rows (like `robustbase::covMcd`), and returns
#' the fit with `exactFit` set: `rawScatter` is the (singular) scatter of the
#' h rows, and the reweighting keeps the working rows on the hyperplane.
#' Data that lie in a subspace as a whole (a constant column, a column that
#' is a combination of others) are refused before any search, with the
#' columns named.
#'
#' @param x A numeric matrix, a data frame of numeric (or logical) columns, or
#'   a numeric vector (one variable); observations in rows. Character and
#'   factor columns are refused by name: code them yourself.
#' @param method Which estimator: `"auto"` (default: all pairs up to 500
#'   observations, successor differences over a random order of the rows
#'   above), `"MCDsymM"` (successor differences in the order given),
#'   `"MCDsymALL"` or `"MCD0"`; see Details.
#' @param alpha Coverage: the share of working rows in the optimal subset,
#'   above 0 and at most 1 (below 1 for `"MCDsymM"`). The default 0.5 gives
#'   the highest breakdown point; larger values are more efficient at clean
#'   data and less robust. Values below 0.5 draw a warning.
#' @param m For `"MCDsymM"` only (also when `"auto"` chooses it): the number
#'   of cyclic successors of each observation, a whole number in 1..n. `NULL`
#'   (default) means
#'   `min(10, n - 1)`: more successors use more of the pairs at proportional
#'   cost; `n - 1` uses every ordered pair (each pair twice).
#' @param nsamp Number of random starts, at least 1. Default 500: more starts
#'   make it likelier that the best subset is found, at proportional cost.
#' @param nstep Number of concentration steps per start, at least 1. Default
#'   2, the usual fast-MCD compromise: each step lowers the determinant.
#' @param na.rm If `FALSE` (default), missing values are an error that says
#'   how many rows have them; if `TRUE`, those rows are dropped and listed in
#'   the fit's `naRows`.
#' @param redraw The largest number of singular random starts that may be
#'   skipped and replaced by new ones (see the section on singular starts).
#'   Default 50, a tenth of the default `nsamp`; 0 makes a singular start an
#'   error.
#' @return An object of class `"scatterMcd"`, a list with
#'   \item{scatter, cov}{the reweighted scatter matrix, p x p, with the
#'     variables as dimnames (`cov` is the same matrix, so that
#'     `mahalanobis(x, fit$center, fit$cov)` works as for other robust
#'     covariance fits);}
#'   \item{rawScatter}{the raw MCD scatter matrix, p x p;}
#'   \item{center}{the robust centre, named by the variables: the origin for
#'     `"MCD0"`, estimated given `scatter` for the location-free methods (see
#'     the section on the centre);}
#'   \item{distances}{the squared robust distance of every row of the data
#'     given from `center` under `scatter`, named by the row names, `NA` for
#'     rows dropped for missing values (and for an exact fit);}
#'   \item{flagged}{logical, per row of the data given: the distance exceeds
#'     `distanceCutoff` (for an exact fit: the observation is off the
#'     hyperplane); `NA` for dropped rows. `which(fit$flagged)` indexes the
#'     data given;}
#'   \item{weights}{per row of the data given: 0 for a flagged observation, 1
#'     otherwise, `NA` for dropped rows (as [weights()] returns);}
#'   \item{distanceCutoff}{the 97.5% quantile of \eqn{\chi^2_p};}
#'   \item{method}{the method that ran;}
#'   \item{methodRequested}{the `method` argument: `"auto"` or the method;}
#'   \item{order}{`NULL`, or when `"auto"` ran `"MCDsymM"`, the random order
#'     of the rows that was searched: the working rows are those of
#'     `Mdat(x[order, ], m)`;}
#'   \item{alpha, nsamp, nstep, m, redraw}{the arguments used (`m`
#'     is `NULL` unless `"MCDsymM"` ran);}
#'   \item{n, p}{the numbers of observations used and of variables;}
#'   \item{N, h}{the number of working rows searched and the size of the
#'     optimal subset;}
#'   \item{factorRaw, cutoff, factorRe}{the factors of the raw and reweighted
#'     scatter and the bound on the squared distances of the working rows
#'     under `rawScatter` for the reweighting, as passed to the native
#'     search;}
#'   \item{best}{the optimal subset: h working rows (1-based) in increasing
#'     distance, rows of `x` for `"MCD0"`, of `pairdiff(x)` for
#'     `"MCDsymALL"`, of `Mdat(x, m)` for `"MCDsymM"` (of
#'     `Mdat(x[order, ], m)` when the rows were searched in a random order);}
#'   \item{pairs}{for the difference methods, an h x 2 integer matrix with
#'     columns `i` and `j`: row k says that `best[k]` is observation `i` minus
#'     observation `j` (rows of the data used, `x` below, in the order given
#'     also when the search used a random order); `NULL` for `"MCD0"`;}
#'   \item{workingWeights}{the 0/1 reweighting weight of each of the N
#'     working rows (an integer vector): 1 for the rows that form `scatter`;}
#'   \item{singularStarts}{the numbers (in the order drawn) of the random
#'     starts that were singular and skipped; `integer(0)` if none;}
#'   \item{starts}{the number of random starts drawn, skipped ones included:
#'     the search consumed `starts * (p + 1)` uniform random numbers, after
#'     the one call of [sample.int()] that draws `order`, if any;}
#'   \item{exactFit}{`NULL`, or for an exact fit a list with the unit normal
#'     `coefficients` a and the `constant` c of the hyperplane
#'     \eqn{a^T x = c} (c = 0 for `"MCD0"`), the `observations` (rows of `x`)
#'     on it, the number `workingRows` of working rows on it, and the
#'     `equation` as text;}
#'   \item{naRows}{the rows of the original data dropped for missing values
#'     (`integer(0)` if none);}
#'   \item{x}{the data used, a numeric matrix (rows with missing values
#'     dropped) in the order given, kept for [plot()][plot.scatterMcd];}
#'   \item{call}{the matched call.}
#' @references
#' Rousseeuw, P. J. and Van Driessen, K. (1999). A fast algorithm for the
#' minimum covariance determinant estimator. *Technometrics* 41, 212--223.
#'
#' Croux, C. and Haesbroeck, G. (1999). Influence function and efficiency of
#' the minimum covariance determinant scatter matrix estimator. *Journal of
#' Multivariate Analysis* 71, 161--190.
#'
#' Sirkia, S., Taskinen, S. and Oja, H. (2007). Symmetrised M-estimators of
#' multivariate scatter. *Journal of Multivariate Analysis* 98, 1611--1629.
#' @seealso [plot.scatterMcd()], [summary.scatterMcd()], [predict.scatterMcd()]; [MCD0()],
#'   [MCDsymALL()] and [MCDsymM()] for the plain estimators.
#' @export
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' fit
#' summary(fit)
#' stackloss[which(fit$flagged), ]
#' plot(fit, which = "distance")
#'
#' # Location-free: a shift of the data moves the centre, not the scatter.
#' set.seed(1)
#' shifted <- scatterMcd(stackloss + 100)
#' all.equal(shifted$scatter, fit$scatter)
#' all.equal(shifted$center - 100, fit$center)
#'
#' # Rows with missing values: per-observation results in the rows given.
#' set.seed(2)
#' aq <- scatterMcd(airquality, na.rm = TRUE, nsamp = 100)
#' airquality[which(aq$flagged), ]
#'
#' # Successor differences in the order given, and the origin-based fit on
#' # data centred by a known value.
#' set.seed(3)
#' scatterMcd(stackloss[, 1:3], method = "MCDsymM", nsamp = 100)
#' scatterMcd(sweep(stackloss, 2, c(60, 21, 86, 17)), method = "MCD0")
scatterMcd <- function(x, method = c("auto", "MCDsymM", "MCDsymALL", "MCD0"), alpha = 0.5, m = NULL,
                       nsamp = 500, nstep = 2, na.rm = FALSE, redraw = 50) {
  cl <- match.call()
  requested <- check_method(method)
  method <- resolve_method(requested, x, na.rm)
  a <- fit_arguments(x, method, alpha, m, nsamp, nstep, na.rm, redraw)
  # "auto" with successor differences: the rows in a random order
  a <- order_rows(a, requested)
  X <- a$X
  tuning <- mcd_tuning(a$sizes, NULL, NULL, NULL)
  Z <- working_matrix(method, X, a$m)
  found <- mcd_search(a, Z, tuning)

  res <- found$result
  fit <- list(
    scatter = res$SigmaRe, rawScatter = res$SigmaRaw,
    method = method, alpha = a$alpha, nsamp = a$nsamp, nstep = a$nstep, m = a$m,
    redraw = a$redraw, n = nrow(X), p = ncol(X), N = as.numeric(a$sizes$N), h = as.numeric(a$sizes$h),
    factorRaw = tuning$factorRaw, cutoff = tuning$cutoff, factorRe = tuning$factorRe,
    best = as.integer(res$indexOptimal),
    pairs = working_pairs(method, nrow(X), a$m, res$indexOptimal),
    workingWeights = found$weights,
    singularStarts = found$singularStarts, starts = found$starts,
    exactFit = found$exactFit, naRows = a$naRows, x = X, call = cl)
  vars <- colnames(X)
  dimnames(fit$scatter) <- dimnames(fit$rawScatter) <- list(vars, vars)
  class(fit) <- "scatterMcd"
  # centre, distances and flags of the observations, in the order given
  fit <- add_observations(fit, x, requested, a$order)
  if (!is.null(fit$exactFit)) warning(exact_fit_message(fit), call. = FALSE)
  fit
}

# ---------------------------------------------------------------------------
# Arguments

fit_methods <- c("auto", "MCDsymM", "MCDsymALL", "MCD0")

# A whole number of at least `lower` that fits the native int.
check_int <- function(x, arg, lower) {
  if (is_single_number(x) && x > .Machine$integer.max) {
    stop(sprintf("'%s' must be at most %d, not %s", arg, .Machine$integer.max, format(x)), call. = FALSE)
  }
  check_count(x, arg, lower)
}

check_method <- function(method) {
  if (identical(method, fit_methods)) return(fit_methods[1L])
  if (!is.character(method) || length(method) != 1L || !(method %in% fit_methods)) {
    stop(sprintf("'method' must be one of %s, not %s",
                 paste0("\"", fit_methods, "\"", collapse = ", "), describe_value(method)),
         call. = FALSE)
  }
  method
}

# Checks everything the user gives and returns the data matrix and the
# arguments in the form the native routines take, with the subset sizes.
fit_arguments <- function(x, method, alpha, m, nsamp, nstep, na.rm, redraw) {
  if (is.numeric(x) && is.null(dim(x))) x <- matrix(x, ncol = 1L, dimnames = list(names(x), "x"))
  X <- as_data_matrix(x, "x")
  if (is.null(colnames(X))) colnames(X) <- paste0("V", seq_len(ncol(X)))
  if (is.null(rownames(X))) rownames(X) <- seq_len(nrow(X))
  if (!is.logical(na.rm) || length(na.rm) != 1L || is.na(na.rm)) {
    stop(sprintf("'na.rm' must be TRUE or FALSE, not %s", describe_value(na.rm)), call. = FALSE)
  }
  naRows <- rows_with_na(X)
  if (length(naRows)) {
    if (!na.rm) {
      check_no_na(X, "x", "set na.rm = TRUE to drop those rows (the fit records them), or impute them")
    }
    X <- X[-naRows, , drop = FALSE]
  }
  check_finite(X, "x")
  n <- nrow(X)
  p <- ncol(X)
  if (p < 1L) stop("'x' must have at least one column", call. = FALSE)
  if (n <= p) {
    stop(sprintf("'x' must have more observations (rows) than variables (columns) for %s, not %d row%s and %d column%s%s",
                 method, n, if (n == 1L) "" else "s", p, if (p == 1L) "" else "s",
                 if (length(naRows)) sprintf(" (after dropping %d with missing values)", length(naRows)) else ""),
         call. = FALSE)
  }
  check_alpha(alpha, method)
  nsamp <- check_int(nsamp, "nsamp", 1)
  nstep <- check_int(nstep, "nstep", 1)
  redraw <- check_int(redraw, "redraw", 0)
  if (method == "MCDsymM") {
    if (is.null(m)) m <- min(10L, n - 1L)
    m <- check_count(m, "m", 1, n)
    m <- check_successors(X, m)
  } else if (!is.null(m)) {
    warning(sprintf("'m' is used by method \"MCDsymM\" only; ignored for %s", method), call. = FALSE)
    m <- NULL
  }
  sizes <- subset_sizes(method, n, p, alpha, m)
  check_sizes(sizes, method, n, alpha, "x")
  check_full_rank(X, about_origin = method == "MCD0")
  if (n < 2 * p) {
    warning(sprintf("'x' has only n = %d observations for p = %d variables: with n < 2p the MCD subset is barely larger than p and the fit is unstable; use more observations or fewer variables",
                    n, p), call. = FALSE)
  }
  if (alpha < 0.5) {
    warning(sprintf("'alpha' = %s is below 0.5: a subset of fewer than half of the working rows can be fitted to a cluster of outliers; use alpha >= 0.5 (0.5 gives the highest breakdown point)",
                    format(alpha)), call. = FALSE)
  }
  list(X = X, alpha = as.double(alpha), m = m, nsamp = nsamp, nstep = nstep, redraw = redraw,
       sizes = sizes, naRows = as.integer(naRows), method = method)
}

# Data in a lower-dimensional subspace make every scatter singular.  The
# symmetrised methods see the data up to location (a constant column, an
# affine relation); MCD0 sees them about the origin (a zero column, a linear
# relation).  The message names the columns.
check_full_rank <- function(X, about_origin) {
  p <- ncol(X)
  Y <- if (about_origin) X else sweep(X, 2L, colMeans(X))
  size <- sqrt(colMeans(Y^2))
  vars <- colnames(X)
  flat <- size <= 1e-12 * sqrt(colMeans(X^2))
  if (any(flat)) {
    what <- if (about_origin) "zero in every row" else "constant"
    stop(sprintf("'x' lies in a lower-dimensional subspace: column%s %s %s %s, so every scatter matrix is singular; remove %s",
                 if (sum(flat) > 1L) "s" else "", paste0("'", vars[flat], "'", collapse = ", "),
                 if (sum(flat) > 1L) "are" else "is", what,
                 if (sum(flat) > 1L) "them" else "it"), call. = FALSE)
  }
  if (p < 2L) return(invisible(TRUE))
  Ys <- sweep(Y, 2L, size, "/")
  q <- qr(Ys, tol = 1e-10)
  if (q$rank == p) return(invisible(TRUE))
  keep <- q$pivot[seq_len(q$rank)]
  dep <- q$pivot[q$rank + 1L]
  b <- qr.coef(qr(Y[, keep, drop = FALSE]), Y[, dep])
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

# ---------------------------------------------------------------------------
# Working rows

working_matrix <- function(method, X, m) {
  switch(method,
    MCD0 = X,
    MCDsymALL = .Call(`_Vendrel_pairdiff`, X),
    MCDsymM = .Call(`_Vendrel_Mdat`, X, m))
}

# The observations (i, j) that working rows stand for: row k of pairdiff()
# is the k-th pair in lexicographic order, row (i - 1) m + k of Mdat() is
# observation i minus its k-th cyclic successor.
working_pairs <- function(method, n, m, rows) {
  rows <- as.numeric(rows)
  if (method == "MCD0") return(NULL)
  if (method == "MCDsymALL") {
    # pairs before observation i: (i - 1) n - (i - 1) i / 2
    first <- c(0, cumsum(seq.int(n - 1, 1)))
    i <- findInterval(rows - 1, first)
    j <- i + (rows - first[i])
  } else {
    i <- (rows - 1) %/% m + 1
    j <- (i + (rows - 1) %% m) %% n + 1
  }
  cbind(i = as.integer(i), j = as.integer(j))
}

# ---------------------------------------------------------------------------
# The search, with singular starts skipped and exact fits recognised

singular_message <- "inv(): matrix is singular"

mcd_native <- function(a, nsamp, k) {
  switch(a$method,
    MCD0 = .Call(`_Vendrel_MCD0`, a$X, a$alpha, nsamp, a$nstep, k$factorRaw, k$cutoff, k$factorRe),
    MCDsymALL = .Call(`_Vendrel_MCDsymALL`, a$X, a$alpha, nsamp, a$nstep,
                      k$factorRaw, k$cutoff, k$factorRe),
    MCDsymM = .Call(`_Vendrel_MCDsymM`, a$X, a$alpha, a$m, nsamp, a$nstep,
                    k$factorRaw, k$cutoff, k$factorRe))
}

try_native <- function(a, nsamp, k) {
  tryCatch(mcd_native(a, nsamp, k), error = function(e) {
    if (identical(conditionMessage(e), singular_message)) e else stop(e)
  })
}

rng_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

set_rng_state <- function(state) assign(".Random.seed", state, envir = globalenv())

# After a failed search that started from `from` and left R's generator at
# `to`: the number k of starts it drew (each draws p + 1 uniforms), and the
# state before start k.  The generator is left at `to`.
starts_drawn <- function(from, to, per_start, most) {
  set_rng_state(from)
  before <- from
  for (k in seq_len(most)) {
    before <- rng_state()
    stats::runif(per_start)
    if (identical(rng_state(), to)) return(list(k = k, before = before))
  }
  set_rng_state(to)
  stop("the native search stopped without the random draws that were expected; please report this",
       call. = FALSE)
}

# p + 1 distinct working rows (1-based) drawn as the native sampler draws
# them: for each draw, slot floor(remaining * u) of a pool of the row
# numbers, which then takes the pool's last remaining element.
draw_start <- function(N, size) {
  slot <- integer(0)
  value <- integer(0)
  out <- integer(size)
  remaining <- N
  for (t in seq_len(size)) {
    j <- floor(remaining * stats::runif(1))
    at <- match(j, slot)
    out[t] <- if (is.na(at)) j else value[at]
    last <- remaining - 1
    at_last <- match(last, slot)
    moved <- if (is.na(at_last)) last else value[at_last]
    if (is.na(at)) {
      slot <- c(slot, j)
      value <- c(value, moved)
    } else {
      value[at] <- moved
    }
    remaining <- remaining - 1
  }
  out + 1L
}

# A native search of `nsamp` starts of `nstep` steps from the generator's
# current state, made to show its best subset even when that subset's scatter
# is singular: with factorRaw = NaN the raw scatter is NaN, which the
# inversion of the reweighting passes through instead of refusing it.  Only
# "indexOptimal" of the result is meaningful.
probe_native <- function(a, nsamp, nstep, k) {
  a$nstep <- nstep
  try_native(a, nsamp, list(factorRaw = NaN, cutoff = k$cutoff, factorRe = k$factorRe))
}

# Where one start, from generator state `state`, meets a scatter that cannot
# be inverted, found by running the native search itself on that start with
# more and more steps: "start" (its p + 1 rows, given in `rows`), "subset"
# (the h working rows of a concentration step, in `rows`), or "none".
diagnose_start <- function(a, Z, k, state) {
  for (j in seq_len(a$nstep)) {
    set_rng_state(state)
    res <- probe_native(a, 1L, j, k)
    if (!inherits(res, "error")) next
    if (j == 1L) {
      set_rng_state(state)
      return(list(stage = "start", rows = draw_start(nrow(Z), ncol(Z) + 1L)))
    }
    set_rng_state(state)
    prev <- probe_native(a, 1L, j - 1L, k)
    return(list(stage = "subset", rows = as.integer(prev$indexOptimal)))
  }
  list(stage = "none")
}

# The best subset of `nsamp` starts from `state` whose own scatter is
# singular: the native search ran them through and failed only when the
# reweighting inverted that scatter.
best_singular_subset <- function(a, k, state, nsamp) {
  set_rng_state(state)
  as.integer(probe_native(a, nsamp, a$nstep, k)$indexOptimal)
}

# Runs the native search for nsamp starts.  A singular start stops the native
# search as a whole; it is then skipped: the starts before it are run again
# from the same generator state, and new starts follow from the stream.  A
# singular subset of h rows is an exact fit and ends the search.  Which of the
# two stopped a search is found by running the failing start again on its own
# (diagnose_start), so the answer is the native search's own.
mcd_search <- function(a, Z, k) {
  p1 <- ncol(Z) + 1L
  remaining <- a$nsamp
  drawn <- 0L
  skipped <- integer(0)
  best <- NULL
  best_logdet <- Inf
  keep_best <- function(res) {
    ld <- determinant(res$SigmaRaw, logarithm = TRUE)
    ld <- if (ld$sign > 0) as.numeric(ld$modulus) else -Inf
    if (is.null(best) || ld < best_logdet) {
      best <<- res
      best_logdet <<- ld
    }
  }

  while (remaining > 0L) {
    from <- rng_state()
    res <- try_native(a, remaining, k)
    if (!inherits(res, "error")) {
      keep_best(res)
      drawn <- drawn + remaining
      break
    }
    to <- rng_state()
    fail <- starts_drawn(from, to, p1, remaining)
    r <- diagnose_start(a, Z, k, fail$before)
    if (r$stage == "none") {
      # Every start ran through: the reweighting of the best subset failed.
      r <- list(stage = "subset", rows = best_singular_subset(a, k, from, fail$k))
    }
    set_rng_state(to)
    if (r$stage == "subset") {
      return(exact_fit(a, Z, k, r$rows, drawn + fail$k, skipped))
    }
    # A singular start: rerun the starts before it, then go on after it.
    if (fail$k > 1L) {
      set_rng_state(from)
      res <- try_native(a, fail$k - 1L, k)
      if (inherits(res, "error")) {
        # They ran through before, so only their reweighting can fail.
        rows <- best_singular_subset(a, k, from, fail$k - 1L)
        set_rng_state(to)
        return(exact_fit(a, Z, k, rows, drawn + fail$k, skipped))
      }
      keep_best(res)
      set_rng_state(to)
    }
    skipped <- c(skipped, drawn + fail$k)
    drawn <- drawn + fail$k
    remaining <- remaining - (fail$k - 1L)
    if (length(skipped) > a$redraw) stop_singular(a, Z, r$rows, drawn, skipped)
  }

  S <- best$SigmaRaw
  if (near_singular(S)) {
    ex <- exact_fit(a, Z, k, as.integer(best$indexOptimal), drawn, skipped, strict = TRUE)
    if (!is.null(ex)) return(ex)
  }
  d <- .Call(`_Vendrel_MahaO2`, Z, S)[, 1L]
  list(result = best, weights = as.integer(d <= k$cutoff), singularStarts = skipped,
       starts = drawn, exactFit = NULL)
}

# A scatter whose correlation form has an eigenvalue below 1e-12: numerically
# singular, whatever the units of the variables.
near_singular <- function(S) {
  d <- sqrt(diag(S))
  if (any(!(d > 0))) return(TRUE)
  ev <- eigen(S / tcrossprod(d), symmetric = TRUE, only.values = TRUE)$values
  ev[length(ev)] <= 1e-12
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
  rank <- qr(Z[rows, , drop = FALSE], tol = 1e-10)$rank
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
  s <- sqrt(colMeans(ZH^2))
  if (any(s == 0)) {
    j <- which(s == 0)[1L]
    w <- as.numeric(seq_len(p) == j) / sqrt(mean(Z[, j]^2))
  } else {
    e <- eigen(crossprod(sweep(ZH, 2L, s, "/")) / h, symmetric = TRUE)
    w <- e$vectors[, p] / s
  }
  tol <- 1e-8
  on <- abs(drop(Z %*% w)) <= tol
  if (sum(on) < h) {
    if (strict) return(NULL)
    on[rows] <- TRUE
  }
  X <- a$X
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
  rhs <- if (near(const, 0)) 0 else const / lead
  equation <- paste(format_linear(shown, colnames(X)), "=", format(signif(rhs, 4)))
  normal <- w / sqrt(sum(w^2))
  raw <- crossprod(ZH) / h * k$factorRaw
  ZW <- Z[on, , drop = FALSE]
  re <- crossprod(ZW) / nrow(ZW) * k$factorRe
  list(result = list(indexOptimal = rows, SigmaRaw = unname(raw), SigmaRe = unname(re)),
       weights = as.integer(on), singularStarts = skipped, starts = drawn,
       exactFit = list(coefficients = stats::setNames(normal, colnames(X)),
                       constant = const / sqrt(sum(w^2)),
                       observations = obs, workingRows = sum(on), equation = equation))
}

exact_fit_message <- function(fit) {
  ex <- fit$exactFit
  obs <- sprintf("%d of the %d observations lie on the hyperplane %s", length(ex$observations),
                 fit$n, ex$equation)
  rows <- if (fit$method == "MCD0") {
    sprintf("%s, at least the h = %.0f of the MCD subset", obs, fit$h)
  } else {
    sprintf("%.0f of the N = %.0f differences of observations (at least the h = %.0f of the MCD subset) lie in the subspace parallel to it; %s",
            ex$workingRows, fit$N, fit$h, obs)
  }
  sprintf("Exact fit: %s. The raw scatter is singular, and the reweighting keeps the working rows on the hyperplane; see the fit's 'exactFit'.",
          rows)
}
