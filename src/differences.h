// Difference matrices: the working data of the symmetrised estimators.
#ifndef VENDREL_DIFFERENCES_H
#define VENDREL_DIFFERENCES_H

#include <RcppArmadillo.h>

// All n(n-1)/2 differences x_i - x_j, i < j, in lexicographic pair order.
arma::mat pairdiff(const arma::mat& X);
// The n*m differences of each observation from its next m, cyclically.
arma::mat Mdat(const arma::mat& X, int m);
// Second name of Mdat.
arma::mat mdiff(const arma::mat& X, int m);

#endif
