// Squared Mahalanobis distances, d_i = r_i S^{-1} r_i', without square root and
// without clamping: an indefinite scatter gives negative values.
//
// All four routines share two steps.  The scatter is inverted once per call with
// Armadillo's general inverse, in the form received (not symmetrised, no
// pseudo-inverse, no threshold of our own), before the result exists, so that an
// inversion error is reported even for a matrix without rows.  Each row is then
// materialised as a row vector and its quadratic form evaluated on its own; the
// size checks of Armadillo's products and subtractions report mismatched
// arguments at the first row.
#include "distances.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "kernels.h"

namespace {

arma::mat invert(const arma::mat& S) {
    return arma::inv(S);
}

double quadform(const arma::rowvec& r, const arma::mat& Sinv) {
    return arma::as_scalar(r * Sinv * r.t());
}

// Distances of the rows of X, each less the centre, under Sinv.
arma::rowvec centred_distances(const arma::mat& X, const arma::rowvec& mu,
                               const arma::mat& Sinv) {
    const int n = X.n_rows;
    arma::rowvec d(n, arma::fill::zeros);
    for (int i = 0; i < n; ++i) {
        const arma::rowvec r = X.row(i) - mu;
        d(i) = quadform(r, Sinv);
    }
    return d;
}

}  // namespace

arma::colvec MahaO2(const arma::mat& X, const arma::mat& S) {
    const int n = X.n_rows;
    const arma::mat Sinv = invert(S);
    arma::colvec d(n, arma::fill::zeros);
    for (int i = 0; i < n; ++i) {
        const arma::rowvec r = X.row(i);
        d(i) = quadform(r, Sinv);
    }
    return d;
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
        throw std::runtime_error("inv(): matrix is singular");
    }
    const double c = static_cast<double>(n) - 1.0;
    const arma::mat M = arma::trans(X) * X / c;
    const arma::mat Minv = invert(M);
    arma::rowvec d(n, arma::fill::zeros);
    for (int i = 0; i < n; ++i) {
        const arma::rowvec r = X.row(i);
        d(i) = quadform(r, Minv);
    }
    return d;
}

arma::rowvec MahaC(const arma::mat& X) {
    const arma::rowvec xbar = arma::mean(X);
    const arma::mat C = arma::cov(X);
    const arma::mat Cinv = invert(C);
    return centred_distances(X, xbar, Cinv);
}

// ---------------------------------------------------------------------------
// The engine's distances.
//
// The quadratic form r Sinv r' equals r G r' with G the symmetric part of Sinv,
// so it is evaluated over the upper triangle only, each off-diagonal element
// taken twice (Sinv_jk + Sinv_kj, which is exactly 2 Sinv_jk for the symmetric
// inverse that arma::inv returns for a symmetric positive definite scatter):
//
//     d = sum_j r_j (G_jj r_j + sum_{k > j} G_jk r_k),
//
// p(p + 1)/2 + p products per row instead of p^2 + p, four rows at a time
// straight from the columns of X (kernels.h).

double max_abs(const arma::mat& X) {
    double m = 0.0;
    const double* x = X.memptr();
    for (arma::uword i = 0; i < X.n_elem; ++i) {
        const double a = std::abs(x[i]);
        if (!(a <= m)) {
            if (a != a) {
                return a;
            }
            m = a;
        }
    }
    return m;
}

void origin_distances(const arma::mat& X, const arma::mat& Sinv, double xmax, arma::vec& d,
                      DistanceBuckets& buckets) {
    const arma::uword n = X.n_rows;
    const arma::uword p = X.n_cols;
    std::vector<double> G;
    G.reserve(p * (p + 1) / 2);
    double gmax = 0.0;
    if (Sinv.n_rows == p && Sinv.n_cols == p) {
        for (arma::uword j = 0; j < p; ++j) {
            G.push_back(Sinv(j, j));
            for (arma::uword k = j + 1; k < p; ++k) {
                G.push_back(Sinv(j, k) + Sinv(k, j));
            }
        }
        for (double g : G) {
            const double a = std::abs(g);
            gmax = (a <= gmax) ? gmax : a;  // NaN propagates
        }
    }
    // Every partial sum of the packed form and of the row form of MahaO2 is
    // at most p^2 xmax^2 gmax in absolute value; far below the overflow
    // threshold neither can meet an infinity or a NaN that the other misses.
    const double pp = static_cast<double>(p);
    const double bound = pp * pp * xmax * xmax * gmax;
    buckets.filled = false;
    if (p == 0 || Sinv.n_rows != p || Sinv.n_cols != p || !(bound <= 1e300)) {
        for (arma::uword i = 0; i < n; ++i) {
            const arma::rowvec r = X.row(i);
            d(i) = quadform(r, Sinv);
        }
        return;
    }
    buckets.bucket.resize(n);
    buckets.hist.assign(2 * 4096, 0);
    buckets.nan = !kernel_quadforms(X.memptr(), n, static_cast<int>(p), G.data(), d.memptr(),
                                    buckets.bucket.data(), buckets.hist.data());
    for (std::size_t t = 0; t < 4096; ++t) {
        buckets.hist[t] += buckets.hist[4096 + t];
    }
    buckets.hist.resize(4096);
    buckets.filled = true;
}
