// Minimum Covariance Determinant estimators of scatter about the origin.
//
// Every estimator searches a working matrix Z (N rows, p columns) for the h
// rows whose cross-product divided by h has the smallest determinant:
//
//   * MCD0 searches the observations themselves;
//   * MCDsymALL the n(n-1)/2 pairwise differences, with h counted in pairs;
//   * MCDsymM the n*m cyclic successor differences.
//
// The search (MCDsearch) makes nsamp random starts of p + 1 distinct rows and
// improves each by nstep concentration steps (Rousseeuw and Van Driessen,
// 1999): distances of all rows under the current scatter, the h closest rows,
// their scatter.  A concentration step never increases the determinant.  The
// start with the smallest final determinant wins; the comparison is strict,
// so among equal determinants the earliest start wins.  Nothing is centred.
//
// MCDreweight then scales the best scatter by factorRaw, keeps the rows whose
// squared distance under it is within cutoff and returns their scaled
// scatter.  The consistency factors and the cutoff are computed by the caller.
//
// Random starts are drawn with RcppArmadillo's sample() from R's uniform
// generator, p + 1 draws per start, so a result is reproducible under
// set.seed() and a call consumes exactly nsamp * (p + 1) uniforms.
#include "estimators.h"

#include <RcppArmadilloExtensions/sample.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "differences.h"
#include "distances.h"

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

// Row numbers 0..N-1 sorted by ascending distance, equal distances by
// ascending row number.  A NaN distance is refused.
arma::uvec distance_order(const arma::vec& d) {
    if (d.has_nan()) {
        throw std::logic_error("sort_index(): detected NaN");
    }
    return arma::stable_sort_index(d, "ascend");
}

struct SearchResult {
    arma::mat S;
    arma::uvec H;
};

SearchResult MCDsearch(const arma::mat& Z, arma::uword h, int nsamp, int nstep) {
    const arma::uword N = Z.n_rows;
    const arma::uword p = Z.n_cols;
    // h - 1 wraps for h = 0, so this accepts exactly 1 <= h <= N.  It comes
    // before any storage of size h and before any random draw.
    if (!(h - 1 < N)) {
        throw std::out_of_range("Mat::rows(): indices out of bounds or incorrectly used");
    }
    const arma::vec pool = arma::regspace<arma::vec>(0, 1, static_cast<double>(N) - 1);

    double detBest = R_PosInf;
    arma::mat SBest = arma::eye<arma::mat>(p, p);
    arma::uvec HBest(h, arma::fill::zeros);
    // H is written only by concentration steps and carried from one start to
    // the next, so with nstep <= 0 it stays h zeros.
    arma::uvec H(h, arma::fill::zeros);
    arma::mat S(p, p);
    arma::vec d(N);

    for (int k = 0; k < nsamp; ++k) {
        const arma::vec drawn = Rcpp::RcppArmadillo::sample(pool, p + 1, false);
        const arma::uvec s = arma::conv_to<arma::uvec>::from(drawn);
        const arma::mat Zs = Z.rows(s);
        S = arma::trans(Zs) * Zs / static_cast<double>(p + 1);
        for (int step = 0; step < nstep; ++step) {
            d = MahaO2(Z, S);
            const arma::uvec order = distance_order(d);
            H = order.head(h);
            const arma::mat ZH = Z.rows(H);
            S = arma::trans(ZH) * ZH / static_cast<double>(h);
        }
        // The signed determinant, no absolute value or logarithm; det() throws
        // "det(): failed to find determinant" when it cannot compute one.
        const double delta = arma::det(S);
        if (delta < detBest) {  // false for NaN
            SBest = S;
            HBest = H;
            detBest = delta;
        }
    }
    return SearchResult{SBest, HBest};
}

Rcpp::List MCDreweight(const arma::mat& Z, const arma::mat& SBest, const arma::uvec& HBest,
                       double factorRaw, double cutoff, double factorRe) {
    const arma::mat SigmaRaw = SBest * factorRaw;
    const arma::vec d = MahaO2(Z, SigmaRaw);
    const arma::uvec W = arma::find(d <= cutoff);
    const arma::mat ZW = Z.rows(W);
    arma::mat SigmaRe = arma::trans(ZW) * ZW / static_cast<double>(W.n_elem);
    SigmaRe = SigmaRe * factorRe;
    const arma::umat index = arma::umat(HBest + 1);
    return Rcpp::List::create(Rcpp::Named("indexOptimal") = index,
                              Rcpp::Named("SigmaRaw") = SigmaRaw,
                              Rcpp::Named("SigmaRe") = SigmaRe);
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

Rcpp::List MCD0(const arma::mat& X, double alpha, int nsamp, int nstep,
                double factorRaw, double cutoff, double factorRe) {
    const int n = X.n_rows;
    const int p = X.n_cols;
    const int h = h_alpha_n(alpha, n, p);
    const SearchResult best = MCDsearch(X, static_cast<arma::uword>(h), nsamp, nstep);
    return MCDreweight(X, best.S, best.H, factorRaw, cutoff, factorRe);
}

Rcpp::List MCDsymALL(const arma::mat& X, double alpha, int nsamp, int nstep,
                     double factorRaw, double cutoff, double factorRe) {
    const arma::mat Z = pairdiff(X);
    const int n = X.n_rows;
    const int p = Z.n_cols;
    const std::int64_t r = h_Vendrelall(alpha, n, p);
    if (static_cast<std::uint64_t>(r) > 4294967295ULL) {
        Rcpp::stop("h is too large for arma::uword. There are too many pairwise differences");
    }
    const arma::uword h = static_cast<arma::uword>(r);
    const SearchResult best = MCDsearch(Z, h, nsamp, nstep);
    return MCDreweight(Z, best.S, best.H, factorRaw, cutoff, factorRe);
}

Rcpp::List MCDsymM(const arma::mat& X, double alpha, int m, int nsamp, int nstep,
                   double factorRaw, double cutoff, double factorRe) {
    const arma::mat Z = Mdat(X, m);
    const double N = static_cast<double>(Z.n_rows);
    // floor(N * alpha) + 1, not a ceiling; formed in 64 bits so that INT_MAX + 1
    // cannot overflow.  A size outside 1..N is refused by the search.
    const int f = to_int(std::floor(N * alpha));
    const std::int64_t h = static_cast<std::int64_t>(f) + 1;
    const SearchResult best = MCDsearch(Z, static_cast<arma::uword>(h), nsamp, nstep);
    return MCDreweight(Z, best.S, best.H, factorRaw, cutoff, factorRe);
}
