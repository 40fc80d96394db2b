// Squared Mahalanobis distances, d_i = r_i S^{-1} r_i', without square root and
// without clamping: an indefinite scatter gives negative values.
//
// All four routines share two steps.  The scatter is inverted once per call with
// Armadillo's general inverse, in the form received (not symmetrised, no
// pseudo-inverse, no threshold of our own), before the result exists, so that an
// inversion error is reported even for a matrix without rows.  Each row is then
// materialised as a row vector and its quadratic form evaluated on its own; the
// size checks of Armadillo's products and subtractions report mismatched
// arguments at the first row.  Long loops check for a user interrupt every
// 2^20 rows.
#include "distances.h"

#include <stdexcept>

#include "conventions.h"

namespace {

bool interrupt_due(int i) {
    return (i & 0xFFFFF) == 0xFFFFF;
}

// Row i of X as a row vector.  A matrix without columns may have no storage
// at all: its rows are empty vectors, made without reading X.
arma::rowvec row_of(const arma::mat& X, int i) {
    if (X.n_cols == 0) {
        return arma::rowvec();
    }
    return X.row(i);
}

arma::mat invert(const arma::mat& S) {
    return arma::inv(S);
}

double quadform(const arma::rowvec& r, const arma::mat& Sinv) {
    return arma::as_scalar(r * Sinv * r.t());
}

// Distances of the rows of X to the origin under Sinv.
arma::colvec rows_to_origin(const arma::mat& X, const arma::mat& Sinv) {
    const int n = X.n_rows;
    arma::colvec d(n, arma::fill::zeros);
    for (int i = 0; i < n; ++i) {
        const arma::rowvec r = row_of(X, i);
        d(i) = quadform(r, Sinv);
        if (interrupt_due(i)) {
            Rcpp::checkUserInterrupt();
        }
    }
    return d;
}

// Distances of the rows of X, each less the centre, under Sinv.
arma::rowvec centred_distances(const arma::mat& X, const arma::rowvec& mu,
                               const arma::mat& Sinv) {
    const int n = X.n_rows;
    arma::rowvec d(n, arma::fill::zeros);
    for (int i = 0; i < n; ++i) {
        const arma::rowvec r = row_of(X, i) - mu;
        d(i) = quadform(r, Sinv);
        if (interrupt_due(i)) {
            Rcpp::checkUserInterrupt();
        }
    }
    return d;
}

}  // namespace

arma::colvec MahaO2(const arma::mat& X, const arma::mat& S) {
    const arma::mat Sinv = invert(S);
    return rows_to_origin(X, Sinv);
}

arma::rowvec MahaD(const arma::mat& X, const arma::rowvec& mu, const arma::mat& S) {
    const arma::mat Sinv = invert(S);
    return centred_distances(X, mu, Sinv);
}

arma::rowvec MahaO(const arma::mat& X) {
    const int n = X.n_rows;
    // One observation leaves no degrees of freedom: X'X / 0 would be infinite
    // or NaN and the distances meaningless, so refuse it as a singular scatter.
    if (n == 1 && X.n_cols >= 1) {
        throw std::runtime_error(vendrel::msg_singular);
    }
    const double c = static_cast<double>(n) - 1.0;
    const arma::mat M = arma::trans(X) * X / c;
    const arma::mat Minv = invert(M);
    return arma::trans(rows_to_origin(X, Minv));
}

arma::rowvec MahaC(const arma::mat& X) {
    const arma::rowvec xbar = arma::mean(X);
    const arma::mat C = arma::cov(X);
    const arma::mat Cinv = invert(C);
    return centred_distances(X, xbar, Cinv);
}
