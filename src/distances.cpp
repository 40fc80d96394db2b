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
// form: a row whose largest value could take a partial sum near the
// overflow threshold (bound below) or that holds a non-finite value, and
// every row of a call whose sizes do not match (Armadillo's size errors at
// the first row), is evaluated row by row exactly as before.  The check runs
// per chunk first and per row only in a chunk that fails it, so that each
// row's distance is the same wherever the row stands.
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

// Whether every partial sum of a row whose values (less the centre) are at
// most a in absolute value stays far below the overflow threshold; false when
// a or amax is not finite.
bool safe_size(double p, double a, double amax) {
    return 2.0 * p * p * a * a * amax <= 1e300;
}

// Largest absolute value of row i of X; NaN or Inf when one is not finite.
double row_largest(const arma::mat& X, arma::uword i) {
    double top = 0.0;
    for (arma::uword k = 0; k < X.n_cols; ++k) {
        const double v = std::abs(X(i, k));
        if (!(v <= top)) {
            top = v;  // NaN propagates
            if (std::isnan(v)) {
                return v;
            }
        }
    }
    return top;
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
        if (safe_size(pp, a, amax)) {
            kernel_distances(X.colptr(0) + i0, n, m, pi, centre, G.data(), d + i0);
        } else {
            // Row by row where a row's own values could overflow; every other
            // row keeps the kernel's value, which depends on that row alone,
            // so that no row's distance depends on its neighbours.
            const bool any_safe = safe_size(pp, mumax, amax);
            if (any_safe) {
                kernel_distances(X.colptr(0) + i0, n, m, pi, centre, G.data(), d + i0);
            }
            for (arma::uword i = i0; i < i0 + m; ++i) {
                if (!any_safe || !safe_size(pp, row_largest(X, i) + mumax, amax)) {
                    d[i] = row_distance(X, mu, Sinv, i);
                }
            }
        }
        if (((i0 + m) & 0xFFFFF) == 0) {
            Rcpp::checkUserInterrupt();
        }
    }
}

// The cross-product's sums for P columns over rows l0 .. l0 + rows - 1: the
// rows less m, row-major in buf, then every element's sum over them in row
// order (acc[i P + j], j >= i).
template <int P>
void cross_block(const arma::mat& X, const double* m, arma::uword l0, std::size_t rows, double* buf,
                 double* acc) {
    for (int k = 0; k < P; ++k) {
        const double* x = X.colptr(k) + l0;
        for (std::size_t l = 0; l < rows; ++l) {
            buf[l * P + k] = x[l] - m[k];
        }
    }
    double a[P * P];
    for (int t = 0; t < P * P; ++t) {
        a[t] = acc[t];
    }
    for (std::size_t l = 0; l < rows; ++l) {
        const double* r = buf + l * P;
#pragma GCC unroll 16
        for (int i = 0; i < P; ++i) {
            const double ri = r[i];
#pragma GCC unroll 16
            for (int j = i; j < P; ++j) {
                a[i * P + j] += ri * r[j];
            }
        }
    }
    for (int t = 0; t < P * P; ++t) {
        acc[t] = a[t];
    }
}

// Any number of columns: the same sums, from the rows less m.
void cross_block_any(const arma::mat& X, const double* m, arma::uword l0, std::size_t rows, double* buf,
                     double* acc) {
    const int p = static_cast<int>(X.n_cols);
    for (int k = 0; k < p; ++k) {
        const double* x = X.colptr(k) + l0;
        for (std::size_t l = 0; l < rows; ++l) {
            buf[l * p + k] = x[l] - m[k];
        }
    }
    for (std::size_t l = 0; l < rows; ++l) {
        const double* r = buf + l * p;
        for (int i = 0; i < p; ++i) {
            const double ri = r[i];
            double* a = acc + i * p;
            for (int j = i; j < p; ++j) {
                a[j] += ri * r[j];
            }
        }
    }
}

// The cross-product (X - 1 m)'(X - 1 m) of the rows less m, as Armadillo
// forms it (trans(X) * X, and arma::cov on the rows less the column means)
// for a matrix of at least two rows and two columns and more than 48
// elements: the upper triangle by the BLAS's syrk, copied to the lower one.
// Here each element is the same sum in the same order as the reference
// BLAS's syrk makes it, a plain sum over the rows of (x_li - m_i)(x_lj - m_j)
// from zero, without fused multiply-adds (x - 0 is x, so m = 0 gives X'X);
// but all sums run side by side over blocks of rows that stay in the cache
// (copied row-major, less m), instead of one dot product after another, each
// addition waiting on the one before.  With the reference BLAS the result is Armadillo's bit for
// bit, so that MahaO and MahaC invert the very scatter that trans(X) * X / c
// and arma::cov give; with another BLAS the two differ by rounding only.
// Returns false, leaving C alone, for the shapes that Armadillo does not
// pass to syrk.
bool cross_product(const arma::mat& X, const arma::rowvec& m, arma::mat& C) {
    const arma::uword n = X.n_rows;
    const arma::uword p = X.n_cols;
    if (n < 2 || p < 2 || X.n_elem <= 48 || m.n_elem != p) {
        return false;
    }
    std::vector<double> acc(p * p, 0.0);  // acc[i p + j], j >= i
    const arma::uword block = 256;
    std::vector<double> buf(block * p);
    for (arma::uword l0 = 0; l0 < n; l0 += block) {
        const std::size_t rows = std::min(block, n - l0);
        const double* mm = m.memptr();
        double* b = buf.data();
        double* a = acc.data();
        switch (p) {
        case 2: cross_block<2>(X, mm, l0, rows, b, a); break;
        case 3: cross_block<3>(X, mm, l0, rows, b, a); break;
        case 4: cross_block<4>(X, mm, l0, rows, b, a); break;
        case 5: cross_block<5>(X, mm, l0, rows, b, a); break;
        case 6: cross_block<6>(X, mm, l0, rows, b, a); break;
        case 7: cross_block<7>(X, mm, l0, rows, b, a); break;
        case 8: cross_block<8>(X, mm, l0, rows, b, a); break;
        case 9: cross_block<9>(X, mm, l0, rows, b, a); break;
        case 10: cross_block<10>(X, mm, l0, rows, b, a); break;
        case 11: cross_block<11>(X, mm, l0, rows, b, a); break;
        case 12: cross_block<12>(X, mm, l0, rows, b, a); break;
        default: cross_block_any(X, mm, l0, rows, b, a); break;
        }
    }
    C.set_size(p, p);
    for (arma::uword i = 0; i < p; ++i) {
        for (arma::uword j = i; j < p; ++j) {
            C(i, j) = acc[i * p + j];
            C(j, i) = C(i, j);
        }
    }
    return true;
}

// MahaO's inverse of X'X / (n - 1).
arma::mat second_moment_inverse(const arma::mat& X) {
    const int n = X.n_rows;
    // One observation leaves no degrees of freedom: X'X / 0 would be infinite
    // or NaN and the distances meaningless, so refuse it as a singular scatter.
    if (n == 1 && X.n_cols >= 1) {
        throw std::runtime_error(vendrel::msg_singular);
    }
    const double c = static_cast<double>(n) - 1.0;
    arma::mat M;
    if (cross_product(X, arma::rowvec(X.n_cols, arma::fill::zeros), M)) {
        M /= c;
    } else {
        M = arma::trans(X) * X / c;
    }
    return invert(M);
}

// MahaC's column means and inverse of the sample covariance.
arma::mat covariance_inverse(const arma::mat& X, arma::rowvec& xbar) {
    xbar = arma::mean(X);
    // arma::cov: the rows less xbar (arma::mean's values), their
    // cross-product, divided by n - 1
    arma::mat C;
    if (cross_product(X, xbar, C)) {
        C /= static_cast<double>(X.n_rows - 1);
    } else {
        C = arma::cov(X);
    }
    return invert(C);
}

// A numeric matrix for R, not zeroed: the distances write it whole.  The
// object that Rcpp::NumericMatrix(Rcpp::no_init(nrow, ncol)) makes; the
// caller protects it.
SEXP r_result(arma::uword nrow, arma::uword ncol) {
    return Rf_allocMatrix(REALSXP, static_cast<int>(nrow), static_cast<int>(ncol));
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
    const arma::mat Minv = second_moment_inverse(X);
    arma::rowvec d(X.n_rows, arma::fill::none);
    distances_into(X, nullptr, Minv, d.memptr());
    return d;
}

arma::rowvec MahaC(const arma::mat& X) {
    arma::rowvec xbar;
    const arma::mat Cinv = covariance_inverse(X, xbar);
    arma::rowvec d(X.n_rows, arma::fill::none);
    distances_into(X, &xbar, Cinv, d.memptr());
    return d;
}

SEXP MahaO2_R(const arma::mat& X, const arma::mat& S) {
    const arma::mat Sinv = invert(S);
    Rcpp::Shield<SEXP> d(r_result(X.n_rows, 1));
    distances_into(X, nullptr, Sinv, REAL(d));
    return d;
}

SEXP MahaD_R(const arma::mat& X, const arma::rowvec& mu, const arma::mat& S) {
    const arma::mat Sinv = invert(S);
    Rcpp::Shield<SEXP> d(r_result(1, X.n_rows));
    distances_into(X, &mu, Sinv, REAL(d));
    return d;
}

SEXP MahaO_R(const arma::mat& X) {
    const arma::mat Minv = second_moment_inverse(X);
    Rcpp::Shield<SEXP> d(r_result(1, X.n_rows));
    distances_into(X, nullptr, Minv, REAL(d));
    return d;
}

SEXP MahaC_R(const arma::mat& X) {
    arma::rowvec xbar;
    const arma::mat Cinv = covariance_inverse(X, xbar);
    Rcpp::Shield<SEXP> d(r_result(1, X.n_rows));
    distances_into(X, &xbar, Cinv, REAL(d));
    return d;
}
