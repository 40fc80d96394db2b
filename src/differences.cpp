// Difference matrices.  A difference of two observations does not depend on the
// location of the data, which is what lets the symmetrised estimators work
// about the origin.  Every difference is the earlier observation minus the
// later one; the sign is never reversed.
#include "differences.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Largest count that Armadillo's 32-bit uword can hold.
const std::uint64_t max_uword = 4294967295ULL;

}  // namespace

// Row k of the result belongs to the pair (i, j), i < j, in lexicographic order:
// k = i*n - i(i+1)/2 + (j - i - 1).
arma::mat pairdiff(const arma::mat& X) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    // The pair count is formed in 64 bits: n(n-1) leaves the int range above
    // n = 46341.  A count that no 32-bit matrix can hold is refused before any
    // storage is taken; below that range Armadillo's own size check applies.
    const std::int64_t npairs = static_cast<std::int64_t>(n) * (n - 1) / 2;
    if (static_cast<std::int64_t>(n) * (n - 1) > 2147483647LL) {
        const std::uint64_t nelem = static_cast<std::uint64_t>(npairs) * static_cast<std::uint64_t>(p);
        if (static_cast<std::uint64_t>(npairs) > max_uword || nelem > max_uword) {
            throw std::length_error(
                "pairdiff(): " + std::to_string(n) + " observations give " +
                std::to_string(npairs) + " pairwise differences of " + std::to_string(p) +
                " columns, more than the 4294967295 elements a matrix can hold");
        }
    }
    // Column by column, each column of X read where it lies: the same
    // differences as row by row, written in the order of D's storage.
    arma::mat D(static_cast<arma::uword>(npairs), p, arma::fill::none);
    for (int c = 0; c < p; ++c) {
        const double* x = X.colptr(c);
        double* out = D.colptr(c);
        for (int i = 0; i < n - 1; ++i) {
            const double xi = x[i];
            for (int j = i + 1; j < n; ++j) {
                *out++ = xi - x[j];
            }
        }
    }
    return D;
}

// Row i*m + k - 1 holds x_i - x_{(i+k) mod n}, written column by column.
arma::mat Mdat(const arma::mat& X, int m) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    // m - 1 as an unsigned index (formed in unsigned arithmetic: m may be the
    // most negative int) must lie below n: this refuses every m outside 1..n
    // before anything is allocated.
    if (!(static_cast<arma::uword>(m) - 1u < X.n_rows)) {
        throw std::out_of_range("Mat::rows(): indices out of bounds or incorrectly used");
    }
    // n*m in unsigned 32-bit arithmetic, as the matrix sizes are.  A product
    // beyond that range wraps: D is then too short for its rows, which is
    // refused as an access beyond its last row.
    const arma::uword N = static_cast<arma::uword>(n) * static_cast<arma::uword>(m);
    arma::mat D(N, p, arma::fill::none);
    if (static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(m) != N) {
        throw std::out_of_range("Mat::row(): index out of bounds");
    }
    for (int c = 0; c < p; ++c) {
        const double* x = X.colptr(c);
        double* out = D.colptr(c);
        for (int i = 0; i < n; ++i) {
            const double xi = x[i];
            for (int k = 1; k <= m; ++k) {
                // (i + k) mod n, with k <= m <= n; unsigned, so that i + k cannot overflow
                const arma::uword t = static_cast<arma::uword>(i) + static_cast<arma::uword>(k);
                *out++ = xi - x[(t < X.n_rows) ? t : t - X.n_rows];
            }
        }
    }
    return D;
}

arma::mat mdiff(const arma::mat& X, int m) {
    return Mdat(X, m);
}
