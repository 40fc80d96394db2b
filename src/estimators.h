// The MCD estimators about the origin.
#ifndef VENDREL_ESTIMATORS_H
#define VENDREL_ESTIMATORS_H

#include <RcppArmadillo.h>

#include <cstdint>

// Subset sizes (not registered; only the estimators call them).
int h_alpha_n(double alpha, int n, int p);
std::int64_t h_Vendrelall(double alpha, int n, int p);

Rcpp::List MCD0(const arma::mat& X, double alpha, int nsamp, int nstep,
                double factorRaw, double cutoff, double factorRe);
Rcpp::List MCDsymALL(const arma::mat& X, double alpha, int nsamp, int nstep,
                     double factorRaw, double cutoff, double factorRe);
Rcpp::List MCDsymM(const arma::mat& X, double alpha, int m, int nsamp, int nstep,
                   double factorRaw, double cutoff, double factorRe);

#endif
