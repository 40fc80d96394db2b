# The fit in the forms that other packages of the field read: a covariance
# list for stats::princomp() (the fields cov, center and n.obs of the fit
# itself), an rrcov "CovMcd" object, and a scatter function for ICS::ICS().

#' Use a fit with stats, rrcov and ICS
#'
#' A fit from [scatterMcd()] carries the fields that [stats::princomp()]
#' reads from a covariance list (`cov`, `center` and `n.obs`), so that
#' `princomp(x, covmat = fit)` gives principal components of the robust
#' scatter. `asCovMcd()` converts a fit to an object of class `"CovMcd"` of
#' the package \pkg{rrcov}, whose accessors and plots then work on it.
#' `ICS_scatterMcd()` is a scatter function for [ICS::ICS()].
#'
#' @section princomp:
#' `princomp(x, covmat = fit)` takes the eigenvectors of `fit$cov` (the
#' reweighted scatter, `fit$scatter`) as loadings, the square roots of its
#' eigenvalues as `sdev`, and the scores of `x` about `fit$center`: the
#' robust centre of the location-free methods, the origin for `"MCD0"`.
#' `n.obs` is the number of observations used, `fit$n`.
#'
#' @section rrcov:
#' `asCovMcd()` needs \pkg{rrcov} installed (it is only suggested). The
#' object holds the data used (`fit$x`), the centre, the reweighted scatter
#' as `cov` and the raw one as `raw.cov`, the squared distances as `mah`
#' and the weights as `wt`; `getCov()`, `getCenter()`, `getDistance()`,
#' `getFlag()`, `summary()` and `plot()` of \pkg{rrcov} work on it. Note
#' that \pkg{rrcov}'s `flag` marks the *regular* observations (`TRUE` within
#' the cutoff), the opposite of the fit's `flagged`. \pkg{rrcov}'s `plot()`
#' is an S4 method: call it with \pkg{rrcov} attached (`library(rrcov)`)
#' or as `rrcov::plot()`, since the `plot()` of base R does not find it
#' (it stops with "cannot coerce type 'S4'"); its default cutoff is the square root of the 97.5%
#' quantile of \eqn{\chi^2_p}, the fit's own except for a regularised fit
#' (then give `cutoff = sqrt(fit$distanceCutoff)`). The location-free
#' methods have no subset of observations: `best` then holds the observations
#' with weight 1, and `raw.center` the fit's centre. The incomplete rows of
#' `na.rm = "partial"` are not in it: an rrcov object holds complete rows
#' (its `X`, `mah` and `wt` are those of `fit$x`), and its plots and
#' accessors would meet missing values; their distances and flags are in
#' the fit (`fit$distances[fit$partialRows]`), [augment()][augment.scatterMcd]
#' and [plot()][plot.scatterMcd].
#'
#' @section ICS:
#' `ICS_scatterMcd(x)` fits [scatterMcd()] to `x` and returns an object of
#' class `"ICS_scatter"`, a list with `location`, `scatter` and `label`, so
#' that `ICS::ICS(X, S1 = ICS_scatterMcd, S2 = ...)` (or as `S2`) uses the
#' robust scatter; arguments of [scatterMcd()] go through `S1_args` or
#' `S2_args`. An exact fit (see [scatterMcd()]) is an error that says how to
#' refit: its scatter is singular, and ICS inverts it. With
#' `location = FALSE` it returns no location (`NULL`), the location-free
#' choice, with a warning: [ICS::ICS()] centres the invariant coordinates
#' (`center = TRUE`) only by the location of `S1`, so that as `S1` their
#' scores are taken about the origin (ICS warns and does not centre them
#' with `center = TRUE`). Their generalised kurtoses are the same, but the
#' squares of uncentred scores do not rank observations by how far out they
#' lie: for outlier detection use the default `location = TRUE` with
#' `center = TRUE`, or subtract from the scores those of the centre,
#' `drop(ICS::coef(ics) %*% fit$center)`. As `S2` the location serves ICS
#' only to fix the signs of the coordinates: keep the default there too.
#' ICS's default algorithm (`"whiten"`) applies a
#' function `S2` to the whitened data: give `ICS_scatterMcd` itself, not a
#' scatter computed beforehand (ICS falls back to `algorithm = "standard"`
#' with a warning otherwise). \pkg{ICS} is not needed to call
#' `ICS_scatterMcd()`.
#'
#' @param fit A fit from [scatterMcd()].
#' @param x For `ICS_scatterMcd()`: the data, as for [scatterMcd()].
#' @param location For `ICS_scatterMcd()`: `TRUE` (default) to return the
#'   fit's centre as the location, `FALSE` for none (`NULL`, with a warning
#'   that ICS then cannot centre the invariant coordinates).
#' @param ... For `ICS_scatterMcd()`: further arguments of [scatterMcd()],
#'   such as `method` or `alpha`; not used by `asCovMcd()`.
#' @return `asCovMcd()`: an S4 object of class `"CovMcd"` of \pkg{rrcov}.
#'   `ICS_scatterMcd()`: a list of class `"ICS_scatter"` with `location`
#'   (the fit's `center`, or `NULL`), `scatter` (the fit's `scatter`) and
#'   `label` (the method that ran).
#' @seealso [scatterMcd()], [robustPca()] for robust principal components
#'   with outlier flags.
#' @examples
#' fit <- scatterMcd(stackloss)
#'
#' # princomp() on the robust scatter, about the robust centre
#' pc <- princomp(stackloss, covmat = fit)
#' summary(pc)
#' all.equal(unname(pc$sdev^2), eigen(fit$cov)$values)
#'
#' if (requireNamespace("rrcov", quietly = TRUE)) {
#'   cm <- asCovMcd(fit)
#'   rrcov::getCenter(cm)
#'   which(!rrcov::getFlag(cm))
#' }
#'
#' # ICS with the robust scatter as the first scatter
#' s <- ICS_scatterMcd(stackloss)
#' s$label
#' if (requireNamespace("ICS", quietly = TRUE)) {
#'   ics <- ICS::ICS(stackloss, S1 = ICS_scatterMcd, S2 = ICS::ICS_cov4,
#'                   center = TRUE)
#'   ics
#' }
#' @name scatterMcd-interop
NULL

#' @rdname scatterMcd-interop
#' @export
asCovMcd <- function(fit) {
  check_fit(fit, "fit")
  if (!requireNamespace("rrcov", quietly = TRUE)) {
    stop("asCovMcd() needs the package 'rrcov': install it with install.packages(\"rrcov\")",
         call. = FALSE)
  }
  used <- used_rows(fit)
  X <- fit$x
  mah <- unname(fit$distances[used])
  wt <- unname(fit$weights[used])
  exact <- !is.null(fit$exactFit)
  # the distances under the raw scatter, as covMcd's raw.mah
  rawMah <- if (exact) NULL else center_distances(X, fit$center, fit$rawScatter)
  best <- if (fit$method == "MCD0") sort(as.integer(fit$best)) else which(wt == 1)
  singularity <- if (exact) {
    # the fields that rrcov's show() reads of an exact fit: the dimension,
    # the subset's size, the count on the hyperplane and its coefficients
    list(kind = "on.hyperplane", exactCode = -1L, p = fit$p, h = fit$h,
         coeff = fit$exactFit$coefficients, const = fit$exactFit$constant,
         count = length(fit$exactFit$observations))
  }
  methods::new("CovMcd",
    call = fit$call, cov = fit$scatter, center = fit$center,
    det = if (exact) 0 else det(fit$scatter), n.obs = fit$n, mah = mah,
    flag = wt == 1, method = sprintf("Vendrel scatterMcd (%s)", method_label(fit)),
    singularity = singularity, X = X, iter = as.numeric(fit$nstep), crit = fit$objective,
    wt = wt, alpha = fit$alpha, quan = fit$h, best = best,
    raw.cov = fit$rawScatter, raw.center = fit$center, raw.mah = rawMah,
    raw.wt = if (is.null(rawMah)) NULL else as.numeric(rawMah <= stats::qchisq(0.975, fit$p)),
    raw.cnp2 = c(fit$factorRaw, 1), cnp2 = c(fit$factorRe, 1))
}

#' @rdname scatterMcd-interop
#' @export
ICS_scatterMcd <- function(x, location = TRUE, ...) {
  check_flag(location, "location")
  # an exact fit is an error here, which says all that its warning says
  fit <- withCallingHandlers(scatterMcd(x, ...), warning = function(w) {
    if (startsWith(conditionMessage(w), "Exact fit:")) invokeRestart("muffleWarning")
  })
  if (!is.null(fit$exactFit)) {
    stop_exact_fit(fit, "ICS::ICS() cannot invert it to whiten the data (give scatterMcd()'s arguments, such as 'alpha', in S1_args or S2_args)",
                   subject = "the fit of 'x'")
  }
  if (!location) {
    warning("ICS_scatterMcd(location = FALSE) gives no location, so that ICS::ICS() cannot centre the invariant coordinates by it: as S1 their scores are taken about the origin, and their squares do not rank the observations by how far out they lie. For outlier detection use location = TRUE (the default) with center = TRUE; the generalised kurtoses are the same either way",
            call. = FALSE)
  }
  out <- list(location = if (location) fit$center, scatter = fit$scatter,
              label = sprintf("scatterMcd (%s)", fit$method))
  class(out) <- "ICS_scatter"
  out
}

# A fit from scatterMcd(), or an error naming the argument.
check_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "scatterMcd")) {
    stop(sprintf("'%s' must be a fit from scatterMcd() (class \"scatterMcd\"), not %s", arg,
                 describe_value(fit)), call. = FALSE)
  }
  invisible(fit)
}
