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
// Random starts are drawn from R's uniform generator exactly as
// Rcpp::RcppArmadillo::sample() draws them, p + 1 draws per start, so a result
// is reproducible under set.seed() and a call consumes exactly nsamp * (p + 1)
// uniforms.
//
// Two engines carry out the search with the same results.  The blocked
// engine (search_blocked) takes finite working matrices of ordinary size: it
// evaluates the distances four rows at a time, selects the h closest rows by
// a radix selection and forms their cross-product without gathering them; only
// the winning start's rows are put in the stable order, at the end.  The
// row-by-row engine (search_rowwise) takes everything else (non-finite values,
// no columns, values so large that cross-products could overflow), so that
// infinities and NaNs arise exactly as in the straightforward evaluation.  The
// two differ only in rounding, which can matter only where two distances or
// two determinants agree to within rounding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "differences.h"
#include "distances.h"
#include "kernels.h"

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

// ---------------------------------------------------------------------------
// Random starts.
//
// Rcpp::RcppArmadillo::sample(pool, size, false) over pool = 0, 1, ..., N-1
// checks its arguments, then builds a pool of N row numbers and makes size
// draws: with n numbers left it takes slot floor(n * unif_rand()) and refills
// that slot with the last one.  draw_start makes exactly these draws, with
// the same checks and messages, without building the pool: only the slots
// that the start's draws touch differ from their own number, and `moved`
// remembers those (slot, content) pairs for the start.

int pool_slot(const std::vector<std::pair<int, int> >& moved, int slot) {
    for (std::size_t t = moved.size(); t-- > 0;) {
        if (moved[t].first == slot) {
            return moved[t].second;
        }
    }
    return slot;
}

void draw_start(arma::uword N, int size, std::vector<std::pair<int, int> >& moved, arma::uvec& s) {
    // sample() takes the pool's length as an int.
    const int nOrig = static_cast<int>(N);
    if (size > nOrig) {
        throw std::range_error("Tried to sample more elements than in x without replacement");
    }
    if (nOrig > 1e+07 && size <= nOrig / 2) {
        throw std::range_error(
            "R uses .Internal(sample2(n, size) for this case, which is not implemented.");
    }
    moved.clear();
    int left = nOrig;
    for (int t = 0; t < size; ++t) {
        const int jj = left * unif_rand();
        s(t) = static_cast<arma::uword>(pool_slot(moved, jj));
        --left;
        const int last = pool_slot(moved, left);
        bool found = false;
        for (std::pair<int, int>& m : moved) {
            if (m.first == jj) {
                m.second = last;
                found = true;
            }
        }
        if (!found) {
            moved.push_back(std::make_pair(jj, last));
        }
    }
}

// ---------------------------------------------------------------------------
// Selection of the h closest rows.
//
// The rows are ranked by (distance, row number): the stable order.  The h
// closest are those whose key is at most the h-th smallest key, the pivot; no
// full order is needed for a concentration step.  The pivot is found by a
// radix selection: distances are mapped to integers of the same order, a
// histogram over the observed range locates the bucket that holds rank h, and
// only the rows of that bucket are ordered partially.

struct Pivot {
    double d;
    double row;  // row number as a double, exact below 2^53
};

std::uint64_t order_key(double x) {
    x += 0.0;  // -0 and +0 compare equal: give them one key
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u >> 63) ? ~u : (u | 0x8000000000000000ULL);
}

// Fails as the stable index sort does when a distance is NaN; gives the
// smallest and largest distance otherwise.
void check_distances(const arma::vec& d, double& lo, double& hi) {
    if (!kernel_range(d.memptr(), d.n_elem, &lo, &hi)) {
        throw std::logic_error("sort_index(): detected NaN");
    }
}

typedef std::pair<double, arma::uword> Keyed;  // (distance, row): ordered as the stable sort orders

// Buffers of the selection, created once per call and overwritten.
struct SelectBuffers {
    DistanceBuckets db;                // buckets of the distances
    std::vector<std::uint32_t> rows;  // rows of the bucket that holds rank h
    std::vector<Keyed> cand;
};

// The h-th smallest among the rows of bucket b, below of them in lower buckets.
Pivot pivot_in_bucket(const arma::vec& d, arma::uword h, std::size_t b, arma::uword below,
                      SelectBuffers& buf) {
    buf.rows.resize(buf.db.hist[b]);
    const std::size_t m = kernel_pick(buf.db.bucket.data(), d.n_elem, static_cast<std::uint16_t>(b),
                                      buf.rows.data());
    buf.cand.resize(m);
    for (std::size_t t = 0; t < m; ++t) {
        buf.cand[t] = Keyed(d(buf.rows[t]), buf.rows[t]);
    }
    std::nth_element(buf.cand.begin(), buf.cand.begin() + (h - below - 1), buf.cand.end());
    const Keyed& k = buf.cand[h - below - 1];
    return Pivot{k.first, static_cast<double>(k.second)};
}

// The bucket that holds rank h, and the number of rows in lower buckets.
std::size_t bucket_of_rank(const std::vector<std::uint32_t>& hist, arma::uword h, arma::uword& below) {
    std::size_t b = 0;
    below = 0;
    while (below + hist[b] < h) {
        below += hist[b];
        ++b;
    }
    return b;
}

// The h-th smallest key among the distances (1 <= h <= N, no NaN; lo and hi
// are their smallest and largest), from a histogram over their own range.
Pivot select_pivot(const arma::vec& d, arma::uword h, double lo, double hi, SelectBuffers& buf) {
    const std::size_t n = d.n_elem;
    const std::uint64_t kmin = order_key(lo);
    const std::uint64_t range = order_key(hi) - kmin;
    const std::uint64_t nbuckets = 4096;
    int shift = 0;
    while ((range >> shift) >= nbuckets) {
        ++shift;
    }
    buf.db.hist.assign(static_cast<std::size_t>(range >> shift) + 1, 0);
    buf.db.bucket.resize(n);
    kernel_buckets(d.memptr(), n, kmin, shift, buf.db.bucket.data(), buf.db.hist.data());
    arma::uword below = 0;
    const std::size_t b = bucket_of_rank(buf.db.hist, h, below);
    return pivot_in_bucket(d, h, b, below, buf);
}

// Distances of all rows under S and the pivot of the h closest.  Fails as the
// stable index sort does when a distance is NaN.  The histogram that the
// distance kernel fills has fixed buckets; when the bucket of rank h holds
// too many rows (distances far outside the usual range, many equal ones) the
// histogram is made again over the distances' own range.
Pivot closest(const arma::mat& Z, const arma::mat& Sinv, double xmax, arma::uword h, arma::vec& d,
              SelectBuffers& buf) {
    origin_distances(Z, Sinv, xmax, d, buf.db);
    if (buf.db.filled && buf.db.nan) {
        throw std::logic_error("sort_index(): detected NaN");
    }
    if (buf.db.filled) {
        arma::uword below = 0;
        const std::size_t b = bucket_of_rank(buf.db.hist, h, below);
        if (buf.db.hist[b] <= std::max<std::size_t>(4096, d.n_elem / 16)) {
            return pivot_in_bucket(d, h, b, below, buf);
        }
    }
    double lo = 0.0, hi = 0.0;
    check_distances(d, lo, hi);
    return select_pivot(d, h, lo, hi, buf);
}

// ---------------------------------------------------------------------------
// Cross-product of the selected rows.
//
// C = sum of z_i' z_i over the rows i whose key (d_i, i) is at most the pivot
// (d*, i*), that is d_i < d*, or d_i = d* and i <= i*; with i* = +Inf this is
// d_i <= d*.  The rows are visited four at a time from the columns of Z, the
// others masked out (so that they add exact zeros, whatever their values), in
// blocks that stay in the first-level cache; each (j, k) with j <= k has four
// lane accumulators, summed at the end as (l0 + l1) + (l2 + l3), and the lower
// triangle is copied from the upper one, so C is exactly symmetric and depends
// on the selected set only, not on the order in which it was found.

// Writes the cross-product of the selected rows into C (p x p) and returns
// the number of rows selected.
arma::uword cross_selected(const arma::mat& Z, const arma::vec& d, const Pivot& piv,
                           std::vector<double>& acc, std::vector<std::int64_t>& sel, arma::mat& C) {
    const std::size_t n = Z.n_rows;
    const int p = static_cast<int>(Z.n_cols);
    acc.assign(static_cast<std::size_t>(p) * p * 4, 0.0);
    // Rows per block: about 16 KB of Z, a multiple of 4.
    const std::size_t block = std::max<std::size_t>(4, (2048 / p) / 4 * 4);
    sel.resize(block);
    std::size_t count = 0;
    const std::size_t whole = n / 4 * 4;
    for (std::size_t i0 = 0; i0 < whole; i0 += block) {
        const std::size_t m = std::min(block, whole - i0);
        count += kernel_select(d.memptr() + i0, i0, m, piv.d, piv.row, sel.data());
        kernel_cross(Z.memptr() + i0, n, m, p, sel.data(), acc.data());
    }
    if (whole < n) {
        // The last rows, fewer than four, padded with unselected zeros.
        std::vector<double> tail(static_cast<std::size_t>(p) * 4, 0.0);
        double dt[4] = {R_NaN, R_NaN, R_NaN, R_NaN};  // NaN: never selected
        for (std::size_t i = whole; i < n; ++i) {
            for (int k = 0; k < p; ++k) {
                tail[k * 4 + (i - whole)] = Z(i, k);
            }
            dt[i - whole] = d(i);
        }
        count += kernel_select(dt, whole, 4, piv.d, piv.row, sel.data());
        kernel_cross(tail.data(), 4, 4, p, sel.data(), acc.data());
    }
    for (int j = 0; j < p; ++j) {
        for (int k = j; k < p; ++k) {
            const double* a = &acc[(j * p + k) * 4];
            const double v = (a[0] + a[1]) + (a[2] + a[3]);
            C(j, k) = v;
            C(k, j) = v;
        }
    }
    return static_cast<arma::uword>(count);
}

// ---------------------------------------------------------------------------
// The search.

struct SearchResult {
    arma::mat S;
    arma::uvec H;
};

// Whether the blocked engine takes Z: finite, at least one column, and small
// enough that no cross-product of its rows can come near the overflow
// threshold.  Other matrices go through the row-by-row engine, whose
// infinities and NaNs are then exactly those of the straightforward
// evaluation.
bool blocked_engine_takes(const arma::mat& Z, double& xmax) {
    xmax = max_abs(Z);
    const double n = static_cast<double>(Z.n_rows);
    return Z.n_cols >= 1 && (n + 1.0) * xmax * xmax <= 1e300;
}

// Row numbers 0..N-1 sorted by ascending distance, equal distances by
// ascending row number.  A NaN distance is refused.
arma::uvec distance_order(const arma::vec& d) {
    if (d.has_nan()) {
        throw std::logic_error("sort_index(): detected NaN");
    }
    return arma::stable_sort_index(d, "ascend");
}

// The row-by-row engine: every step evaluates each row's distance on its
// own, orders all N distances and multiplies out the h closest rows.
SearchResult search_rowwise(const arma::mat& Z, arma::uword h, int nsamp, int nstep) {
    const arma::uword N = Z.n_rows;
    const arma::uword p = Z.n_cols;
    double detBest = R_PosInf;
    arma::mat SBest = arma::eye<arma::mat>(p, p);
    arma::uvec HBest(h, arma::fill::zeros);
    // H is written only by concentration steps and carried from one start to
    // the next, so with nstep <= 0 it stays h zeros.
    arma::uvec H(h, arma::fill::zeros);
    arma::mat S(p, p);
    arma::vec d(N);
    std::vector<std::pair<int, int> > moved;
    arma::uvec s(p + 1);

    for (int k = 0; k < nsamp; ++k) {
        draw_start(N, static_cast<int>(p + 1), moved, s);
        const arma::mat Zs = Z.rows(s);
        S = arma::trans(Zs) * Zs / static_cast<double>(p + 1);
        for (int step = 0; step < nstep; ++step) {
            d = MahaO2(Z, S);
            const arma::uvec order = distance_order(d);
            H = order.head(h);
            const arma::mat ZH = Z.rows(H);
            S = arma::trans(ZH) * ZH / static_cast<double>(h);
        }
        const double delta = arma::det(S);
        if (delta < detBest) {  // false for NaN
            SBest = S;
            HBest = H;
            detBest = delta;
        }
    }
    return SearchResult{SBest, HBest};
}

// The blocked engine.  A concentration step inverts S with arma::inv (whose
// refusal of a singular S ends the call), computes all N distances in one
// pass, finds the pivot of the h closest and forms their cross-product; no
// row order is formed.  The best start keeps the scatter that gave the
// distances of its last step, and only at the end are those distances
// computed again and the h closest rows of the best start put in the stable
// order.
SearchResult search_blocked(const arma::mat& Z, arma::uword h, int nsamp, int nstep, double xmax) {
    const arma::uword N = Z.n_rows;
    const arma::uword p = Z.n_cols;
    double detBest = R_PosInf;
    arma::mat SBest = arma::eye<arma::mat>(p, p);
    arma::mat SBestPrev(p, p, arma::fill::zeros);
    bool stepped = false;  // whether the best start ran a concentration step

    arma::mat S(p, p), SPrev(p, p), Sinv(p, p), C(p, p), Zs(p + 1, p);
    arma::vec d(N);
    arma::uvec s(p + 1);
    std::vector<std::pair<int, int> > moved;
    SelectBuffers sb;
    std::vector<double> acc;
    std::vector<std::int64_t> sel;

    for (int k = 0; k < nsamp; ++k) {
        draw_start(N, static_cast<int>(p + 1), moved, s);
        Zs = Z.rows(s);
        S = arma::trans(Zs) * Zs / static_cast<double>(p + 1);
        for (int step = 0; step < nstep; ++step) {
            SPrev = S;
            Sinv = arma::inv(S);
            const Pivot piv = closest(Z, Sinv, xmax, h, d, sb);
            cross_selected(Z, d, piv, acc, sel, C);
            S = C / static_cast<double>(h);
        }
        const double delta = arma::det(S);
        if (delta < detBest) {  // false for NaN
            SBest = S;
            SBestPrev = SPrev;
            stepped = nstep > 0;
            detBest = delta;
        }
    }

    arma::uvec HBest(h, arma::fill::zeros);
    if (stepped) {
        Sinv = arma::inv(SBestPrev);
        const Pivot piv = closest(Z, Sinv, xmax, h, d, sb);
        arma::uword t = 0;
        for (arma::uword i = 0; i < N; ++i) {
            if (d(i) < piv.d || (d(i) == piv.d && static_cast<double>(i) <= piv.row)) {
                HBest(t++) = i;
            }
        }
        const double* dd = d.memptr();
        std::sort(HBest.begin(), HBest.end(), [dd](arma::uword a, arma::uword b) {
            return dd[a] < dd[b] || (dd[a] == dd[b] && a < b);
        });
    }
    return SearchResult{SBest, HBest};
}

SearchResult MCDsearch(const arma::mat& Z, arma::uword h, int nsamp, int nstep) {
    // h - 1 wraps for h = 0, so this accepts exactly 1 <= h <= N.  It comes
    // before any storage of size h and before any random draw.
    if (!(h - 1 < Z.n_rows)) {
        throw std::out_of_range("Mat::rows(): indices out of bounds or incorrectly used");
    }
    double xmax = 0.0;
    if (blocked_engine_takes(Z, xmax)) {
        return search_blocked(Z, h, nsamp, nstep, xmax);
    }
    return search_rowwise(Z, h, nsamp, nstep);
}

// SigmaRaw = S* factorRaw; the rows within cutoff under it give SigmaRe.
Rcpp::List MCDreweight(const arma::mat& Z, const arma::mat& SBest, const arma::uvec& HBest,
                       double factorRaw, double cutoff, double factorRe) {
    const arma::mat SigmaRaw = SBest * factorRaw;
    arma::mat SigmaRe;
    double xmax = 0.0;
    if (blocked_engine_takes(Z, xmax)) {
        const arma::mat Sinv = arma::inv(SigmaRaw);
        arma::vec d(Z.n_rows);
        DistanceBuckets db;
        origin_distances(Z, Sinv, xmax, d, db);
        std::vector<double> acc;
        std::vector<std::int64_t> sel;
        arma::mat C(Z.n_cols, Z.n_cols);
        // d <= cutoff: NaN distances and a NaN cutoff select nothing.
        const arma::uword w = cross_selected(Z, d, Pivot{cutoff, R_PosInf}, acc, sel, C);
        SigmaRe = C / static_cast<double>(w);
    } else {
        const arma::vec d = MahaO2(Z, SigmaRaw);
        const arma::uvec W = arma::find(d <= cutoff);
        const arma::mat ZW = Z.rows(W);
        SigmaRe = arma::trans(ZW) * ZW / static_cast<double>(W.n_elem);
    }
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
