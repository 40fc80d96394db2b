// The MCD estimators about the origin.
#ifndef VENDREL_ESTIMATORS_H
#define VENDREL_ESTIMATORS_H

#include "armadillo_config.h"

#include <cstdint>

// What an estimator returns; the binding makes it the R list of the same
// names, in this order.
struct Fit {
    arma::umat indexOptimal;  // the h rows of the best subset, 1-based, as a column
    arma::mat SigmaRaw;
    arma::mat SigmaRe;
};

// A refusal that the binding raises with Rcpp::stop(message), so that R
// meets an Rcpp::exception condition; thrown where the refusal is decided.
struct StopRequest {
    const char* message;
};

// Subset sizes (not registered; only the estimators call them).
int h_alpha_n(double alpha, int n, int p);
std::int64_t h_Vendrelall(double alpha, int n, int p);

Fit MCD0(const arma::mat& X, double alpha, int nsamp, int nstep,
         double factorRaw, double cutoff, double factorRe);
// Throws StopRequest when its number of pairs h is beyond the 32-bit range.
Fit MCDsymALL(const arma::mat& X, double alpha, int nsamp, int nstep,
              double factorRaw, double cutoff, double factorRe);
Fit MCDsymM(const arma::mat& X, double alpha, int m, int nsamp, int nstep,
            double factorRaw, double cutoff, double factorRe);

#endif
