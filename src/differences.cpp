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
    arma::mat D(static_cast<arma::uword>(npairs), p, arma::fill::zeros);
    arma::uword k = 0;
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            D.row(k) = X.row(i) - X.row(j);
            ++k;
        }
    }
    return D;
}

// Row i*m + k - 1 holds x_i - x_{(i+k) mod n}.  The first m rows are appended
// to X so that the cyclic successor is a plain row index.  X.rows(0, m - 1)
// with m - 1 taken as an unsigned index refuses every m outside 1..n.
arma::mat Mdat(const arma::mat& X, int m) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    // (m - 1 is formed in unsigned arithmetic: m may be the most negative int.)
    const arma::mat Y = arma::join_cols(X, X.rows(0, static_cast<arma::uword>(m) - 1u));
    // n*m in unsigned 32-bit arithmetic, as the matrix sizes are; a product
    // beyond that range wraps and the row accessors below then refuse it.
    const arma::uword N = static_cast<arma::uword>(n) * static_cast<arma::uword>(m);
    arma::mat D(N, p, arma::fill::zeros);
    arma::uword row = 0;
    for (int i = 0; i < n; ++i) {
        for (int k = 1; k <= m; ++k) {
            D.row(row) = Y.row(i) - Y.row(i + k);
            ++row;
        }
    }
    return D;
}

arma::mat mdiff(const arma::mat& X, int m) {
    return Mdat(X, m);
}
