// Difference matrices: the working data of the symmetrised estimators.
#ifndef VENDREL_DIFFERENCES_H
#define VENDREL_DIFFERENCES_H

#include "armadillo_config.h"

// The row count n(n-1)/2 of pairdiff(X); refuses, before anything is
// allocated, a size that pairdiff() cannot make, with pairdiff()'s error.
arma::uword pairdiff_rows(const arma::mat& X);
// All n(n-1)/2 differences x_i - x_j, i < j, in lexicographic pair order.
arma::mat pairdiff(const arma::mat& X);
// The row count n*m of Mdat(X, m); refuses, before anything is allocated,
// an m outside 1..n or a size that Mdat() cannot make, with Mdat()'s error.
arma::uword Mdat_rows(const arma::mat& X, int m);
// The n*m differences of each observation from its next m, cyclically.
arma::mat Mdat(const arma::mat& X, int m);
// pairdiff() and Mdat() made as R numeric matrices and written in place: the
// objects that Rcpp::wrap() makes of their results, without a copy.  For the
// binding.
SEXP pairdiff_R(const arma::mat& X);
SEXP Mdat_R(const arma::mat& X, int m);
// Second name of Mdat.
arma::mat mdiff(const arma::mat& X, int m);

#endif
