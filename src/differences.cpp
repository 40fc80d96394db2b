// Difference matrices.  A difference of two observations does not depend on the
// location of the data, which is what lets the symmetrised estimators work
// about the origin.  Every difference is the earlier observation minus the
// later one; the sign is never reversed.
//
// Sizes are checked before the result is allocated, so that a matrix that
// cannot be made is refused without taking its memory first.  For R the
// result is written straight into the R matrix (pairdiff_R, Mdat_R), the
// object that Rcpp::wrap() makes of the Armadillo result, without the copy.  Large matrices
// take seconds to fill: the builders check for a user interrupt every few
// million elements.
#include "differences.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "conventions.h"

namespace {

// Elements written between two checks for a user interrupt.
const std::uint64_t elements_per_interrupt_check = 1u << 22;

// Counts elements written and checks for an interrupt now and then.
class InterruptCheck {
public:
    void wrote(std::uint64_t k) {
        written_ += k;
        if (written_ >= elements_per_interrupt_check) {
            written_ = 0;
            Rcpp::checkUserInterrupt();
        }
    }

private:
    std::uint64_t written_ = 0;
};

}  // namespace

arma::uword pairdiff_rows(const arma::mat& X) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    // The pair count is formed in 64 bits: n(n-1) leaves the int range above
    // n = 46341.  A count that no 32-bit matrix can hold is refused with its
    // sizes; below that Armadillo's own size check applies.
    const std::uint64_t npairs = (n < 2) ? 0 : static_cast<std::uint64_t>(n) * (n - 1) / 2;
    const std::uint64_t nelem = npairs * static_cast<std::uint64_t>(p);
    if (static_cast<std::int64_t>(n) * (n - 1) > 2147483647LL &&
        (npairs > vendrel::max_elements || nelem > vendrel::max_elements)) {
        throw std::length_error(
            "pairdiff(): " + std::to_string(n) + " observations give " + std::to_string(npairs) +
            " pairwise differences of " + std::to_string(p) + " columns, more than the " +
            std::to_string(vendrel::max_elements) + " elements a matrix can hold");
    }
    if (vendrel::too_large_for_matrix(npairs, static_cast<std::uint64_t>(p))) {
        throw std::logic_error(vendrel::msg_size_too_large);
    }
    return static_cast<arma::uword>(npairs);
}

namespace {

// The n(n-1)/2 x p differences into D (column-major, N rows).  Column by
// column, each column of X read where it lies: the same differences as row by
// row, written in the order of D's storage.
void pairdiff_into(const arma::mat& X, double* D, arma::uword N) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    InterruptCheck interrupt;
    for (int c = 0; c < p; ++c) {
        const double* x = X.colptr(c);
        double* out = D + static_cast<std::size_t>(c) * N;
        for (int i = 0; i < n - 1; ++i) {
            const double xi = x[i];
            for (int j = i + 1; j < n; ++j) {
                *out++ = xi - x[j];
            }
            interrupt.wrote(static_cast<std::uint64_t>(n - 1 - i));
        }
    }
}

// The n m x p successor differences into D (column-major).
void Mdat_into(const arma::mat& X, int m, double* D) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    InterruptCheck interrupt;
    double* out = D;
    for (int c = 0; c < p; ++c) {
        const double* x = X.colptr(c);
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            for (int k = 1; k <= m; ++k) {
                // (i + k) mod n, with k <= m <= n; unsigned, so that i + k cannot overflow
                const arma::uword t = static_cast<arma::uword>(i) + static_cast<arma::uword>(k);
                *out++ = xi - x[(t < X.n_rows) ? t : t - X.n_rows];
            }
            interrupt.wrote(static_cast<std::uint64_t>(m));
        }
    }
}

// A numeric matrix for R, not zeroed: the builders write it whole.  The
// object that Rcpp::NumericMatrix(Rcpp::no_init(nrow, ncol)) makes; the
// caller protects it.
SEXP r_matrix(arma::uword nrow, arma::uword ncol) {
    return Rf_allocMatrix(REALSXP, static_cast<int>(nrow), static_cast<int>(ncol));
}

}  // namespace

// Row k of the result belongs to the pair (i, j), i < j, in lexicographic order:
// k = i*n - i(i+1)/2 + (j - i - 1).
arma::mat pairdiff(const arma::mat& X) {
    const arma::uword N = pairdiff_rows(X);
    arma::mat D(N, X.n_cols, arma::fill::none);
    if (N > 0) {  // no pairs: no column of X or D is touched
        pairdiff_into(X, D.memptr(), N);
    }
    return D;
}

SEXP pairdiff_R(const arma::mat& X) {
    const arma::uword N = pairdiff_rows(X);
    Rcpp::Shield<SEXP> D(r_matrix(N, X.n_cols));
    if (N > 0) {
        pairdiff_into(X, REAL(D), N);
    }
    return D;
}

arma::uword Mdat_rows(const arma::mat& X, int m) {
    // m - 1 as an unsigned index (formed in unsigned arithmetic: m may be the
    // most negative int) must lie below n: this refuses every m outside 1..n.
    if (!(static_cast<arma::uword>(m) - 1u < X.n_rows)) {
        throw std::out_of_range(vendrel::msg_rows_out_of_bounds);
    }
    // n*m in unsigned 32-bit arithmetic, as the matrix sizes are.  A product
    // beyond that range wraps: the matrix would be made too short for its
    // rows (or too large to make at all), which is refused here as Armadillo
    // would refuse it, at the first row beyond its end.
    const std::uint64_t full = static_cast<std::uint64_t>(X.n_rows) * static_cast<std::uint64_t>(m);
    const arma::uword N = static_cast<arma::uword>(full);
    if (vendrel::too_large_for_matrix(N, X.n_cols)) {
        throw std::logic_error(vendrel::msg_size_too_large);
    }
    if (full != N) {
        throw std::out_of_range(vendrel::msg_row_out_of_bounds);
    }
    return N;
}

// Row i*m + k - 1 holds x_i - x_{(i+k) mod n}, written column by column.
arma::mat Mdat(const arma::mat& X, int m) {
    const arma::uword N = Mdat_rows(X, m);
    arma::mat D(N, X.n_cols, arma::fill::none);
    Mdat_into(X, m, D.memptr());
    return D;
}

SEXP Mdat_R(const arma::mat& X, int m) {
    const arma::uword N = Mdat_rows(X, m);
    Rcpp::Shield<SEXP> D(r_matrix(N, X.n_cols));
    Mdat_into(X, m, REAL(D));
    return D;
}

arma::mat mdiff(const arma::mat& X, int m) {
    return Mdat(X, m);
}
