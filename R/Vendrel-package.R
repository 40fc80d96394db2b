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
#' @keywords internal
#' @useDynLib Vendrel, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
