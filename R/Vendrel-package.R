#' Vendrel: location-free robust scatter by the Minimum Covariance Determinant
#'
#' Robust scatter matrices by the MCD criterion taken about the origin, with a
#' native core: [MCD0()] on the observations, [MCDsymALL()] on all pairwise
#' differences and [MCDsymM()] on cyclic successor differences, plus squared
#' Mahalanobis distances ([MahaO2()], [MahaD()], [MahaO()], [MahaC()]) and the
#' difference builders ([pairdiff()], [Mdat()]).
#'
#' @keywords internal
#' @useDynLib Vendrel, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
