#' MCD scatter about the origin
#'
#' Minimum Covariance Determinant (MCD) estimates of scatter, taken about the
#' origin. Among subsets of h working rows, the search looks for the one whose
#' cross-product matrix divided by h has the smallest determinant, by `nsamp`
#' random starts of p + 1 rows each refined by `nstep` concentration steps
#' (Rousseeuw and Van Driessen, 1999). The best scatter times `factorRaw` is
#' the raw estimate; the working rows whose squared distance under it is at
#' most `cutoff` then give the reweighted estimate, their cross-product
#' divided by their number, times `factorRe`.
#'
#' * `MCD0()` searches the observations themselves. It needs no location
#'   estimate because it assumes the centre is known to be 0: use it on
#'   residuals, on data centred by a known value, or on differences.
#' * `MCDsymALL()` searches all \eqn{N = n(n-1)/2} pairwise differences
#'   ([pairdiff()]), which do not depend on the location of the data: a
#'   location-free (symmetrised) scatter (Sirkia, Taskinen and Oja, 2007).
#'   The subset size counts pairs: the pairs among the h observations that
#'   [MCD0()] would keep at coverage \eqn{\sqrt{\alpha}}, so that about a
#'   share `alpha` of all pairs is kept. Time and memory grow as
#'   \eqn{n^2 p}; at most 10 000 000 pairs, that is n <= 4472.
#' * `MCDsymM()` searches the \eqn{N = n m} differences of each observation
#'   from its next `m` observations in cyclic order ([Mdat()]): also
#'   location-free, at a cost linear in n. The subset size is
#'   `floor(N * alpha) + 1`.
#'
#' @section Defaults and consistency:
#' With `factorRaw`, `cutoff` and `factorRe` left `NULL`, they are chosen so
#' that for multivariate normal data both `SigmaRaw` and `SigmaRe` estimate
#' the covariance matrix \eqn{\Sigma} of the observations (for `MCD0()`, of
#' normal data centred at 0). A fit that keeps the share \eqn{a = h / N} of
#' its working rows is scaled by \eqn{a / P(\chi^2_{p+2} \le
#' \chi^2_{p,a})}{a / pchisq(qchisq(a, p), p + 2)} (Croux and Haesbroeck,
#' 1999); the reweighting keeps the rows within the 97.5% quantile of
#' \eqn{\chi^2_p} and is scaled by \eqn{0.975 / P(\chi^2_{p+2} \le
#' \chi^2_{p,0.975})}{0.975 / pchisq(qchisq(0.975, p), p + 2)}. A difference of
#' two observations is \eqn{N(0, 2\Sigma)}, so the symmetrised estimators
#' halve both factors and double the cutoff. See [mcdConstants()].
#' The raw factor assumes that all working rows are clean: with outliers the
#' optimal subset covers more of the clean distribution than \eqn{a}, and
#' `SigmaRaw` comes out too large (by some 30% for `MCD0()` and 90% for the
#' symmetrised estimators at 20% contamination and p = 2). The reweighted
#' `SigmaRe` stays close to \eqn{\Sigma} and is the estimate to use.
#'
#' `alpha = 0.5` gives the highest breakdown point; larger values are more
#' efficient at clean data and less robust. `nsamp = 500` starts with
#' `nstep = 2` steps each is the usual fast-MCD compromise: more starts make
#' it likelier that the best subset is found, at proportional cost.
#'
#' @section Reproducibility:
#' The random starts are drawn from R's generator: the same `set.seed()` and
#' arguments give the same result, and one call consumes exactly
#' `nsamp * (p + 1)` uniform random numbers.
#' An interrupt (Ctrl-C, or a time limit set by [setTimeLimit()]) ends the
#' call between two random starts; R's random-number stream then stands
#' after the p + 1 draws of each start made before the interrupt, as after an
#' error, so rerunning after `set.seed()` gives the full result.
#'
#' @section Scale:
#' The estimates are equivariant under a change of units: data multiplied
#' by c give scatters multiplied by \eqn{c^2} and the same subset, at any
#' scale that doubles hold (the search works in a power-of-2 unit where
#' determinants or distances would overflow or vanish). Where \eqn{c^2}
#' times the scatter is itself beyond the range of doubles, the returned
#' matrices hold `Inf` or 0; [scatterMcd()] keeps its distances and flags
#' right at such scales.
#'
#' @section Small samples:
#' The default factors are asymptotic: at small n they leave the scatters
#' biased. [mcdSmallSample()] gives multipliers found by simulation; pass
#' `factorRaw = k$factorRaw * f$raw` and `factorRe = k$factorRe * f$reweighted`
#' with `k <- mcdConstants(n, p, alpha, method)` and
#' `f <- mcdSmallSample(n, p, alpha, method)`, as [scatterMcd()] does by
#' default.
#'
#' @section Singular scatters:
#' With discrete values or repeated observations a random start of p + 1
#' working rows can span fewer than p dimensions; its scatter cannot be
#' inverted and the call ends with an error whose message begins "inv():
#' matrix is singular" and says what it means (the condition keeps the
#' native classes; the native condition is its `original`). [scatterMcd()]
#' skips such starts and draws others, and reports exact fits.
#'
#' @param X A numeric matrix or data frame of numeric columns, observations in
#'   rows, without missing or infinite values.
#' @param alpha Coverage: the share of working rows that the optimal subset
#'   keeps, between 0 and 1 (below 1 for `MCDsymM()`). Default 0.5.
#' @param nsamp Number of random starts, at least 1. Default 500.
#' @param nstep Number of concentration steps per start, at least 1. Default 2.
#' @param factorRaw Factor of the raw scatter; `NULL` for the consistency
#'   factor described below.
#' @param cutoff Bound on the squared distances (under the raw scatter) of the
#'   working rows that enter the reweighted scatter; `NULL` for the default
#'   described below.
#' @param factorRe Factor of the reweighted scatter; `NULL` for the
#'   consistency factor described below.
#' @return A list with elements
#'   \item{indexOptimal}{a one-column numeric matrix of the h rows of the
#'     working matrix (1-based) in the best subset, in increasing distance:
#'     rows of `X` for `MCD0()`, rows of `pairdiff(X)` for `MCDsymALL()`, rows
#'     of `Mdat(X, m)` for `MCDsymM()`;}
#'   \item{SigmaRaw}{the raw MCD scatter, p x p;}
#'   \item{SigmaRe}{the reweighted scatter, p x p.}
#'   The scatters carry the column names of `X` as dimnames.
#'   With the default factors both scatters estimate the covariance matrix of
#'   the observations under normality.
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
#' @name mcd
#' @examples
#' set.seed(1)
#' X <- matrix(rnorm(300), 100, 3) %*% chol(matrix(c(4, 2, 0, 2, 3, 1, 0, 1, 2), 3))
#' X <- sweep(X, 2, c(10, -5, 3), "+")   # not centred at 0
#' X[1:10, ] <- X[1:10, ] + 8            # 10% outliers
#' MCDsymM(X)$SigmaRe
#' MCDsymALL(X[1:60, ], nsamp = 100)$SigmaRe
#' MCD0(scale(X, center = TRUE, scale = FALSE))$SigmaRe
NULL

#' @rdname mcd
#' @export
MCD0 <- function(X, alpha = 0.5, nsamp = 500, nstep = 2,
                 factorRaw = NULL, cutoff = NULL, factorRe = NULL) {
  a <- mcd_arguments(estimator_data(X), "MCD0", alpha, nsamp, nstep)
  k <- mcd_tuning(a$sizes, factorRaw, cutoff, factorRe, a$X)
  mcd_estimate(a, k, sys.call())
}

#' @rdname mcd
#' @export
MCDsymALL <- function(X, alpha = 0.5, nsamp = 500, nstep = 2,
                      factorRaw = NULL, cutoff = NULL, factorRe = NULL) {
  a <- mcd_arguments(estimator_data(X), "MCDsymALL", alpha, nsamp, nstep)
  k <- mcd_tuning(a$sizes, factorRaw, cutoff, factorRe, a$X)
  mcd_estimate(a, k, sys.call())
}

#' @rdname mcd
#' @param m Number of cyclic successors of each observation for `MCDsymM()`,
#'   between 1 and `nrow(X)`. The default, `min(10, nrow(X) - 1)`, gives 10n
#'   differences: more successors use more of the information in the data at
#'   proportional cost in time and memory; `m = nrow(X) - 1` uses every
#'   ordered pair, like `MCDsymALL()` with each pair twice. Each observation
#'   is paired with its successors in the order of the rows.
#' @export
MCDsymM <- function(X, alpha = 0.5, m = min(10, nrow(X) - 1), nsamp = 500, nstep = 2,
                    factorRaw = NULL, cutoff = NULL, factorRe = NULL) {
  a <- mcd_arguments(estimator_data(X), "MCDsymM", alpha, nsamp, nstep, m = m)
  k <- mcd_tuning(a$sizes, factorRaw, cutoff, factorRe, a$X)
  mcd_estimate(a, k, sys.call())
}

#' Subset sizes and consistency constants of the MCD estimators
#'
#' The subset size h, the number N of working rows, and the factors and cutoff
#' that the estimators use by default (see [MCD0()]).
#'
#' @param n,p Number of observations and of variables (n > p >= 1).
#' @param alpha Coverage, as in [MCD0()].
#' @param method One of `"MCD0"`, `"MCDsymALL"`, `"MCDsymM"`.
#' @param m Number of successors for `"MCDsymM"`.
#' @return A list with `h`, `N`, `factorRaw`, `cutoff` and `factorRe`.
#' @export
#' @examples
#' mcdConstants(100, 3)
#' mcdConstants(100, 3, method = "MCDsymALL")
mcdConstants <- function(n, p, alpha = 0.5, method = c("MCD0", "MCDsymALL", "MCDsymM"),
                         m = min(10, n - 1)) {
  method <- check_method(method, c("MCD0", "MCDsymALL", "MCDsymM"))
  n <- as.numeric(check_count(n, "n", 2))
  p <- as.numeric(check_count(p, "p", 1, n - 1))
  check_alpha(alpha, method)
  if (method == "MCDsymM") m <- check_count(m, "m", 1, n) else m <- NULL
  sizes <- subset_sizes(method, n, p, alpha, m)
  if (sizes$h < 1 || sizes$h > sizes$N) {
    stop(sprintf("'alpha' = %s gives a subset of %.0f of the %.0f working rows of %s, outside 1..N",
                 format(alpha), sizes$h, sizes$N, method), call. = FALSE)
  }
  c(sizes[c("h", "N")], mcd_tuning(sizes, NULL, NULL, NULL))
}
