// Squared Mahalanobis distances, d_i = r_i S^{-1} r_i', without square root and
// without clamping: an indefinite scatter gives negative values.
//
// All four routines share two steps.  The scatter is inverted once per call with
// Armadillo's general inverse, in the form received (not symmetrised, no
// pseudo-inverse, no threshold of our own), before the result exists, so that an
// inversion error is reported even for a matrix without rows.  The quadratic
// forms are then evaluated several rows at a time by the row kernels of
// kernels.cpp, in chunks of rows, the centre subtracted on the fly
// (r_ik = x_ik - mu_k, the subtraction that Armadillo's row minus centre
// makes).  Long loops check for a user interrupt every 2^20 rows.
//
// The kernels evaluate r A r' over the symmetric part of A = S^{-1}: with
// G_jj = A_jj and G_jk = A_jk + A_kj (k > j),
//
//     d = sum_j r_j (G_jj r_j + sum_{k > j} G_jk r_k),
//
// which equals sum_jk r_j A_jk r_k for every A, symmetric or not: both
// triangles of A enter, through G.  These are the engine's own distances
// (search.cpp), operation for operation, so MahaO2 gives the distances that
// the search and its reweighting use, bit for bit.
//
// Rounding.  Let d_ref be the row-by-row value r * A * r' of Armadillo (a
// vector-matrix product, then a dot product), with the same computed inverse A
// and the same r.  Each term r_j A_jk r_k passes, in the blocked form, through
// at most 2p + 1 roundings (the sum A_jk + A_kj, two products, at most p - 1
// additions inside t_j and p - 1 in the outer sum), and in the row form
// through at most 2p, so that, with u = eps / 2 and no underflow,
//
//     |d - d_ref| <= (4p + 1) u S (1 + O(p u))  <=  3 p eps S,
//     S = sum_jk |r_j| |A_jk| |r_k|.
//
// The tests check this bound over scatters of condition number 1 to 1e12,
// symmetric, non-symmetric and indefinite.
// Nothing else changes: the inverse, the centred rows, NaN in a row giving
// NaN for that row only.  Infinities and overflow are left to the row-by-row
// form: a chunk whose largest value could take a partial sum near the
// overflow threshold (bound below), that holds a non-finite value, or a call
// whose sizes do not match (Armadillo's size errors at the first row), is
// evaluated row by row exactly as before.
#include "distances.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "conventions.h"
#include "kernels.h"

namespace {

bool interrupt_due(arma::uword i) {
    return (i & 0xFFFFF) == 0xFFFFF;
}

// Rows per chunk: a power of two that divides 2^20, so that the interrupt
// checks fall where the row loop makes them.
const arma::uword chunk_rows = 2048;

// Row i of X as a row vector.  A matrix without columns may have no storage
// at all: its rows are empty vectors, made without reading X.
arma::rowvec row_of(const arma::mat& X, arma::uword i) {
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

// The row-by-row form of row i, centred when mu is given.
double row_distance(const arma::mat& X, const arma::rowvec* mu, const arma::mat& Sinv, arma::uword i) {
    if (mu == nullptr) {
        const arma::rowvec r = row_of(X, i);
        return quadform(r, Sinv);
    }
    const arma::rowvec r = row_of(X, i) - *mu;
    return quadform(r, Sinv);
}

// Largest absolute value of v[0..n); NaN or Inf when one is not finite.
double largest_abs(const double* v, std::size_t n) {
    double lo = 0.0, hi = 0.0;
    if (n == 0) {
        return 0.0;
    }
    if (!kernel_range(v, n, &lo, &hi)) {
        return R_NaN;
    }
    return std::max(std::abs(lo), std::abs(hi));
}

// Distances of the rows of X (less mu when given) under Sinv into d[0..n).
void distances_into(const arma::mat& X, const arma::rowvec* mu, const arma::mat& Sinv, double* d) {
    const arma::uword n = X.n_rows;
    const arma::uword p = X.n_cols;
    const bool fits = p >= 1 && Sinv.n_rows == p && Sinv.n_cols == p && (mu == nullptr || mu->n_elem == p);
    if (!fits) {
        // Armadillo's own tests report mismatched sizes at the first row.
        for (arma::uword i = 0; i < n; ++i) {
            d[i] = row_distance(X, mu, Sinv, i);
            if (interrupt_due(i)) {
                Rcpp::checkUserInterrupt();
            }
        }
        return;
    }
    std::vector<double> G;
    G.reserve(p * (p + 1) / 2);
    for (arma::uword j = 0; j < p; ++j) {
        G.push_back(Sinv(j, j));
        for (arma::uword k = j + 1; k < p; ++k) {
            G.push_back(Sinv(j, k) + Sinv(k, j));
        }
    }
    // Every partial sum of either form of a row is at most
    // 2 p^2 (xmax + mumax)^2 amax in absolute value, amax the largest |A_jk|;
    // far below the overflow threshold neither can meet an infinity or a
    // NaN that the other misses.
    const double amax = largest_abs(Sinv.memptr(), Sinv.n_elem);
    const double mumax = (mu == nullptr) ? 0.0 : largest_abs(mu->memptr(), p);
    const double pp = static_cast<double>(p);
    const int pi = static_cast<int>(p);
    const double* centre = (mu == nullptr) ? nullptr : mu->memptr();
    for (arma::uword i0 = 0; i0 < n; i0 += chunk_rows) {
        const arma::uword m = std::min(chunk_rows, n - i0);
        double xmax = 0.0;
        for (arma::uword k = 0; k < p; ++k) {
            const double a = largest_abs(X.colptr(k) + i0, m);
            xmax = (a <= xmax) ? xmax : a;  // NaN propagates
        }
        const double a = xmax + mumax;
        if (2.0 * pp * pp * a * a * amax <= 1e300) {
            kernel_distances(X.colptr(0) + i0, n, m, pi, centre, G.data(), d + i0);
        } else {
            for (arma::uword i = i0; i < i0 + m; ++i) {
                d[i] = row_distance(X, mu, Sinv, i);
            }
        }
        if (((i0 + m) & 0xFFFFF) == 0) {
            Rcpp::checkUserInterrupt();
        }
    }
}

}  // namespace

arma::colvec MahaO2(const arma::mat& X, const arma::mat& S) {
    const arma::mat Sinv = invert(S);
    arma::colvec d(X.n_rows, arma::fill::none);  // written whole
    distances_into(X, nullptr, Sinv, d.memptr());
    return d;
}

arma::rowvec MahaD(const arma::mat& X, const arma::rowvec& mu, const arma::mat& S) {
    const arma::mat Sinv = invert(S);
    arma::rowvec d(X.n_rows, arma::fill::none);
    distances_into(X, &mu, Sinv, d.memptr());
    return d;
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
    arma::rowvec d(X.n_rows, arma::fill::none);
    distances_into(X, nullptr, Minv, d.memptr());
    return d;
}

arma::rowvec MahaC(const arma::mat& X) {
    const arma::rowvec xbar = arma::mean(X);
    const arma::mat C = arma::cov(X);
    const arma::mat Cinv = invert(C);
    arma::rowvec d(X.n_rows, arma::fill::none);
    distances_into(X, &xbar, Cinv, d.memptr());
    return d;
}
