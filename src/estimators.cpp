// Minimum Covariance Determinant estimators of scatter about the origin.
//
// Every estimator searches a working matrix Z (N rows, p columns) for the h
// rows whose cross-product divided by h has the smallest determinant:
//
//   * MCD0 searches the observations themselves;
//   * MCDsymALL the n(n-1)/2 pairwise differences, with h counted in pairs;
//   * MCDsymM the n*m cyclic successor differences.
//
// This file holds the subset sizes, the three estimators and the
// reweighting; the search they share is in search.cpp.  The symmetrised
// estimators refuse what the search would refuse (a subset size outside
// 1..N, starts that cannot be drawn) before they build their difference
// matrix, so that a call that cannot succeed does not first take the memory
// of that matrix.
//
// MCDreweight scales the best scatter by factorRaw, keeps the rows whose
// squared distance under it is within cutoff and returns their scaled
// scatter.  The consistency factors and the cutoff are computed by the caller.
//
// Random starts are drawn from R's uniform generator, p + 1 draws per start
// (sampler.cpp), so a result is reproducible under set.seed() and a call
// consumes exactly nsamp * (p + 1) uniforms.
#include "estimators.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "conventions.h"
#include "differences.h"
#include "search.h"

namespace {

// A double converted to int without undefined behaviour: NaN and values
// outside the int range become INT_MIN, which every caller refuses (a subset
// size outside 1..N, a negative pair count).
int to_int(double v) {
    if (!(v >= -2147483648.0 && v < 2147483648.0)) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

// SigmaRaw = S* factorRaw; the rows within cutoff under it give SigmaRe.
// Both are formed in the units of the searched matrix and then scaled back.
Fit MCDreweight(const Working& Z, const SearchResult& best, double factorRaw, double cutoff,
                double factorRe) {
    const arma::mat raw = best.S * factorRaw;
    const arma::mat within = scatter_within(Z, raw, cutoff);
    Fit fit;
    fit.SigmaRaw = Z.unscaled(raw);
    fit.SigmaRe = Z.unscaled(within) * factorRe;
    fit.indexOptimal = arma::umat(best.H + 1);
    return fit;
}

}  // namespace

// floor(2q - n + 2(n - q) * alpha) with q = (n + p + 1) / 2: alpha = 0.5 gives
// q, the size of maximal breakdown, and alpha = 1 gives n.
int h_alpha_n(double alpha, int n, int p) {
    // q in 64 bits so that n + p + 1 cannot overflow; 2q - n and 2(n - q) are
    // exact in double, the product with alpha and the sum are rounded once each.
    const std::int64_t q = (static_cast<std::int64_t>(n) + p + 1) / 2;
    const double v = static_cast<double>(2 * q - n) + static_cast<double>(2 * (n - q)) * alpha;
    return to_int(std::floor(v));
}

// The number of pairs among the h_alpha_n(sqrt(alpha)) observations, so that
// the share of all n(n-1)/2 pairs is about alpha.  1 - (1 - s) is kept as it
// stands: it differs from s in the last bit for many alpha, which moves the
// floor in h_alpha_n at exact boundaries.
std::int64_t h_Vendrelall(double alpha, int n, int p) {
    const double s = std::sqrt(alpha);
    const double a = 1.0 - (1.0 - s);
    const int d = h_alpha_n(a, n, p);
    if (d == std::numeric_limits<int>::min()) {
        return -1;  // alpha is NaN, negative or far too large: refused by the guard
    }
    const std::int64_t r = static_cast<std::int64_t>(d) * static_cast<std::int64_t>(d - 1) / 2;
    return static_cast<std::int64_t>(static_cast<double>(r));
}

Fit MCD0(const arma::mat& X, double alpha, int nsamp, int nstep,
         double factorRaw, double cutoff, double factorRe) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    // A negative h becomes a huge unsigned one, refused like h = 0.
    const arma::uword h = static_cast<arma::uword>(h_alpha_n(alpha, n, p));
    const Working Z(X);
    const SearchResult best = MCDsearch(Z, h, nsamp, nstep);
    return MCDreweight(Z, best, factorRaw, cutoff, factorRe);
}

Fit MCDsymALL(const arma::mat& X, double alpha, int nsamp, int nstep,
              double factorRaw, double cutoff, double factorRe) {
    // The size of the pair matrix, refused as pairdiff() refuses it.
    const arma::uword N = pairdiff_rows(X);
    const int n = X.n_rows;
    const int p = X.n_cols;
    const std::int64_t r = h_Vendrelall(alpha, n, p);
    if (static_cast<std::uint64_t>(r) > vendrel::max_elements) {
        throw StopRequest{"h is too large for arma::uword. There are too many pairwise differences"};
    }
    const arma::uword h = static_cast<arma::uword>(r);
    check_search(N, X.n_cols, h, nsamp);
    const Working Z(pairdiff(X));
    const SearchResult best = MCDsearch(Z, h, nsamp, nstep);
    return MCDreweight(Z, best, factorRaw, cutoff, factorRe);
}

Fit MCDsymM(const arma::mat& X, double alpha, int m, int nsamp, int nstep,
            double factorRaw, double cutoff, double factorRe) {
    // m and the size of the difference matrix, refused as Mdat() refuses them.
    const arma::uword N = Mdat_rows(X, m);
    // floor(N * alpha) + 1, not a ceiling; formed in 64 bits so that INT_MAX + 1
    // cannot overflow.  A size outside 1..N is refused by the search.
    const int f = to_int(std::floor(static_cast<double>(N) * alpha));
    const arma::uword h = static_cast<arma::uword>(static_cast<std::int64_t>(f) + 1);
    check_search(N, X.n_cols, h, nsamp);
    const Working Z(Mdat(X, m));
    const SearchResult best = MCDsearch(Z, h, nsamp, nstep);
    return MCDreweight(Z, best, factorRaw, cutoff, factorRe);
}
