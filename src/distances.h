// Squared Mahalanobis distances of the rows of a data matrix.
#ifndef VENDREL_DISTANCES_H
#define VENDREL_DISTANCES_H

#include "armadillo_config.h"

// Distances to the origin under a given scatter; an n x 1 column.
arma::colvec MahaO2(const arma::mat& X, const arma::mat& S);
// Distances to a given centre under a given scatter; a 1 x n row.
arma::rowvec MahaD(const arma::mat& X, const arma::rowvec& mu, const arma::mat& S);
// Distances to the origin under X'X / (n - 1).
arma::rowvec MahaO(const arma::mat& X);
// Distances to the column means under the sample covariance.
arma::rowvec MahaC(const arma::mat& X);

// The same four, their result made as an R numeric matrix and written in
// place: the object that Rcpp::wrap() makes of the result above (n x 1 for
// MahaO2, 1 x n for the others), without a copy.  For the binding.
SEXP MahaO2_R(const arma::mat& X, const arma::mat& S);
SEXP MahaD_R(const arma::mat& X, const arma::rowvec& mu, const arma::mat& S);
SEXP MahaO_R(const arma::mat& X);
SEXP MahaC_R(const arma::mat& X);

#endif
