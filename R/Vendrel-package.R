#' Vendrel: location-free robust scatter by the Minimum Covariance Determinant
#'
#' Robust scatter matrices by the MCD criterion taken about the origin, with a
#' native core. Start with [scatterMcd()]: it checks the data, fits one of the
#' three estimators and returns a fit with [print()][print.scatterMcd],
#' [summary()][summary.scatterMcd] and [plot()][plot.scatterMcd] methods; see
#' `vignette("Vendrel")`. The plain estimators are [MCD0()] on the
#' observations, [MCDsymALL()] on all pairwise differences and [MCDsymM()] on
#' cyclic successor differences; the package also has squared Mahalanobis
#' distances ([MahaO2()], [MahaD()], [MahaO()], [MahaC()]) and the difference
#' builders ([pairdiff()], [Mdat()]).
#'
#' @section The default fit, step by step:
#' 1. *The data at the door* (`R/data.R`): the rows used, missing and
#'    partial rows, the unit of the search, the rank check, the order of the
#'    rows.
#' 2. *The plan* (`R/plan.R`, `R/control.R`): every decision taken from n, p
#'    and the arguments: method, regime (plain or regularised), starts, sizes,
#'    factors, whether the one answer's candidates run.
#' 3. *The location-free search* (`R/starts-deterministic.R`, `R/refine.R`,
#'    `R/concentration.R`; random starts in `R/search-chunks.R` and
#'    `R/search-subsampled.R`; the regularised regime in `R/regularised.R`):
#'    the estimate from the differences, its raw and reweighted scatter.
#' 4. *Its centre and distances* (`R/observations.R`).
#' 5. *The candidates and the choice* (`R/candidates.R`): concentration steps
#'    on the observations from the location-free estimate, deterministic and
#'    seed-free random starts; the choice by objective and a cluster check.
#' 6. *The finish* (`R/finish.R`): the one reweighting of the differences
#'    without far-out observations, and the answer's centre, distances and
#'    flags (`R/cutoff.R` for the cutoff).
#' 7. *The object* (`R/fit.R`): the fit's fields in the numbering of the
#'    data given; `print()` and the other methods in `R/methods.R`.
#'
#' @keywords internal
#' @useDynLib Vendrel, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
