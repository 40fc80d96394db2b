// The concentration search (Rousseeuw and Van Driessen, 1999), about the
// origin.
//
// Given a working matrix Z of N rows and p columns and a subset size h, the
// search makes nsamp random starts of p + 1 distinct rows (sampler.cpp) and
// improves each by nstep concentration steps: distances of all rows under
// the current scatter, the h closest rows, their scatter (cross-product
// divided by h).  A concentration step never increases the determinant.  The
// start with the smallest final determinant wins; the comparison is strict,
// so among equal determinants the earliest start wins.  Nothing is centred.
//
// Determinants are compared as arma::det gives them while both are finite
// and non-zero; otherwise (a determinant that overflows or underflows the
// range of doubles) by sign and logarithm of the absolute value, from
// arma::log_det, so that every ordering of finite non-zero determinants is
// kept and no start is lost to an overflow or an underflow.
//
// Two engines carry out the search with the same results.  The blocked
// engine (search_blocked) takes finite working matrices of ordinary size: it
// evaluates the distances several rows at a time (origin_distances below, the
// engine's own form of MahaO2, over the row kernels of kernels.cpp), selects
// the h closest rows by a radix selection (selection.cpp) and forms their
// cross-product without gathering them; only the winning start's rows are
// put in the stable order, at the end.  The row-by-row engine
// (search_rowwise) takes everything else (non-finite values, no columns),
// evaluating every step with MahaO2 and a stable sort, so that infinities and
// NaNs arise exactly as in the straightforward evaluation.  The two differ
// only in rounding, which can matter only where two distances or two
// determinants agree to within rounding.  Which engine takes a matrix is
// decided once per call (Working).
//
// The search checks for a user interrupt between starts (and between steps
// on large matrices); an interrupt ends the call, R's random stream then
// stands after the draws of the starts made before it.
#include "search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "conventions.h"
#include "distances.h"
#include "kernels.h"
#include "sampler.h"
#include "selection.h"

namespace {

// Working matrices of at least this many rows are checked for an interrupt
// between concentration steps too, not only between starts.
const arma::uword rows_checked_per_step = 65536;

// ---------------------------------------------------------------------------
// The engine's distances (its own form of MahaO2 of distances.cpp).
//
// The quadratic form r Sinv r' equals r G r' with G the symmetric part of Sinv,
// so it is evaluated over the upper triangle only, each off-diagonal element
// taken twice (Sinv_jk + Sinv_kj, which is exactly 2 Sinv_jk for the symmetric
// inverse that arma::inv returns for a symmetric positive definite scatter):
//
//     d = sum_j r_j (G_jj r_j + sum_{k > j} G_jk r_k),
//
// p(p + 1)/2 + p products per row instead of p^2 + p, four or eight rows at a time
// straight from the columns of X (the row kernels of kernels.cpp).

// Largest absolute value of a matrix; NaN or +Inf when it is not finite.
// The largest is the absolute value of the smallest or of the largest value,
// which the range kernel finds in one pass.
double max_abs(const arma::mat& X) {
    if (X.n_elem == 0) {
        return 0.0;
    }
    double lo = 0.0, hi = 0.0;
    if (!kernel_range(X.memptr(), X.n_elem, &lo, &hi)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::max(std::abs(lo), std::abs(hi));
}

// The engine's form of MahaO2: the distances of all rows of X under a scatter S
// whose inverse Sinv (from arma::inv, square of order X.n_cols) the caller has
// already formed, written into d, which must hold X.n_rows elements.  xmax is
// the largest absolute value in X; the caller passes it because X does not
// change between calls.  When X is finite and no intermediate value can come
// near the overflow threshold the rows are evaluated in blocks, the quadratic
// form taken over the symmetric part of Sinv, and the buckets are filled;
// otherwise MahaO2 evaluates them, and the buckets are left unfilled.  Either
// way the values are MahaO2's bit for bit: MahaO2 evaluates the same packed
// form with the same kernel arithmetic (kernel_distances) wherever this
// bound holds.
void origin_distances(const arma::mat& X, const arma::mat& S, const arma::mat& Sinv, double xmax,
                      arma::vec& d, DistanceBuckets& buckets) {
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
        d = MahaO2(X, S);  // inverts S again, to the same Sinv
        return;
    }
    buckets.bucket.resize(n);
    // Cleared at every step: the counts left from the step before with
    // memset, the second half by resize.  vector::assign would be a call of
    // its own (a loop that fills 32 KB) where the compiler does not inline
    // it, as in core.cpp.
    std::memset(buckets.hist.data(), 0, buckets.hist.size() * sizeof(std::uint32_t));
    buckets.hist.resize(2 * histogram_buckets);
    buckets.nan = !kernel_quadforms(X.memptr(), n, static_cast<int>(p), G.data(), d.memptr(),
                                    buckets.bucket.data(), buckets.hist.data());
    for (std::size_t t = 0; t < histogram_buckets; ++t) {
        buckets.hist[t] += buckets.hist[histogram_buckets + t];
    }
    buckets.hist.resize(histogram_buckets);
    buckets.filled = true;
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
// Determinants of starts.

// A start's determinant: arma::det's value, and its sign and log|det| from
// arma::log_det, formed only when a comparison needs them.  The initial best
// stands for no start at all: +Inf, beaten by every start whose determinant
// is not NaN and not infinite in its logarithm (a scatter of infinite
// values).
struct Determinant {
    double value = R_PosInf;
    double sign = 1.0;
    double logabs = R_PosInf;
    bool logged = true;
};

Determinant determinant_of(const arma::mat& S) {
    Determinant d;
    d.value = arma::det(S);
    d.logged = false;
    return d;
}

void form_log(Determinant& d, const arma::mat& S) {
    if (!d.logged) {
        if (!arma::log_det(d.logabs, d.sign, S)) {
            d.logabs = R_NaN;
        }
        d.logged = true;
    }
}

bool finite_nonzero(double x) {
    return std::isfinite(x) && x != 0.0;
}

// -1, 0 or 1: the sign class of a determinant in log form.
int sign_class(const Determinant& d) {
    if (d.logabs == R_NegInf) {
        return 0;
    }
    return d.sign < 0.0 ? -1 : 1;
}

// Whether start c (scatter Sc) has a strictly smaller determinant than the
// best so far, b (scatter Sb).  A NaN determinant never wins.
bool smaller_determinant(Determinant& c, const arma::mat& Sc, Determinant& b, const arma::mat& Sb) {
    if (c.value != c.value) {
        return false;
    }
    if (finite_nonzero(c.value) && finite_nonzero(b.value)) {
        return c.value < b.value;
    }
    form_log(c, Sc);
    form_log(b, Sb);
    if (c.logabs != c.logabs || b.logabs != b.logabs) {
        return false;
    }
    const int kc = sign_class(c);
    const int kb = sign_class(b);
    if (kc != kb) {
        return kc < kb;
    }
    if (kc > 0) {
        return c.logabs < b.logabs;
    }
    if (kc < 0) {
        return c.logabs > b.logabs;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The engines.

// Row numbers 0..N-1 sorted by ascending distance, equal distances by
// ascending row number.  A NaN distance is refused.
arma::uvec distance_order(const arma::vec& d) {
    if (d.has_nan()) {
        throw std::logic_error(vendrel::msg_detected_nan);
    }
    return arma::stable_sort_index(d, "ascend");
}

// Distances of all rows under S and the pivot of the h closest.  Fails as the
// stable index sort does when a distance is NaN.
Pivot closest(const arma::mat& Z, const arma::mat& S, const arma::mat& Sinv, double xmax, arma::uword h,
              arma::vec& d, SelectBuffers& buf) {
    origin_distances(Z, S, Sinv, xmax, d, buf.db);
    return pivot_of_closest(d, h, buf);
}

// The row-by-row engine: every step evaluates each row's distance on its
// own, orders all N distances and multiplies out the h closest rows.
SearchResult search_rowwise(const arma::mat& Z, arma::uword h, int nsamp, int nstep) {
    const arma::uword N = Z.n_rows;
    const arma::uword p = Z.n_cols;
    Determinant detBest;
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
        Rcpp::checkUserInterrupt();
        draw_start(N, static_cast<int>(p + 1), moved, s);
        const arma::mat Zs = Z.rows(s);
        S = arma::trans(Zs) * Zs / static_cast<double>(p + 1);
        for (int step = 0; step < nstep; ++step) {
            if (N >= rows_checked_per_step) {
                Rcpp::checkUserInterrupt();
            }
            d = MahaO2(Z, S);
            const arma::uvec order = distance_order(d);
            H = order.head(h);
            const arma::mat ZH = Z.rows(H);
            S = arma::trans(ZH) * ZH / static_cast<double>(h);
        }
        Determinant delta = determinant_of(S);
        if (smaller_determinant(delta, S, detBest, SBest)) {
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
    Determinant detBest;
    arma::mat SBest = arma::eye<arma::mat>(p, p);
    arma::mat SBestPrev(p, p, arma::fill::zeros);
    bool stepped = false;  // whether the best start ran a concentration step

    arma::mat S(p, p), SPrev(p, p), Sinv(p, p), C(p, p), Zs(p + 1, p);
    arma::vec d(N, arma::fill::none);  // every step writes all N
    arma::uvec s(p + 1);
    std::vector<std::pair<int, int> > moved;
    SelectBuffers sb;
    std::vector<double> acc;
    std::vector<std::int64_t> sel;

    for (int k = 0; k < nsamp; ++k) {
        Rcpp::checkUserInterrupt();
        draw_start(N, static_cast<int>(p + 1), moved, s);
        Zs = Z.rows(s);
        S = arma::trans(Zs) * Zs / static_cast<double>(p + 1);
        for (int step = 0; step < nstep; ++step) {
            if (N >= rows_checked_per_step) {
                Rcpp::checkUserInterrupt();
            }
            SPrev = S;
            Sinv = arma::inv(S);
            const Pivot piv = closest(Z, S, Sinv, xmax, h, d, sb);
            cross_selected(Z, d, piv, acc, sel, C);
            S = C / static_cast<double>(h);
        }
        Determinant delta = determinant_of(S);
        if (smaller_determinant(delta, S, detBest, SBest)) {
            SBest = S;
            SBestPrev = SPrev;
            stepped = nstep > 0;
            detBest = delta;
        }
    }

    arma::uvec HBest(h, arma::fill::zeros);
    if (stepped) {
        Sinv = arma::inv(SBestPrev);
        const Pivot piv = closest(Z, SBestPrev, Sinv, xmax, h, d, sb);
        // exactly h rows have a key at most the pivot's
        const double* dd = d.memptr();
        arma::uword* out = HBest.memptr();
        const arma::uword* const end = out + h;
        // without a branch on the distance: about half the rows go in, in no
        // order that a branch predictor could learn
        for (arma::uword i = 0; i < N && out != end; ++i) {
            const double v = dd[i];
            *out = i;
            out += (v < piv.d) | ((v == piv.d) & (static_cast<double>(i) <= piv.row));
        }
        order_rows(d.memptr(), HBest);
    }
    return SearchResult{SBest, HBest};
}

// Beyond 2^128 (or below 2^-128) in absolute value a working matrix is
// scaled, into [0.5, 1).
const int largest_unscaled_exponent = 128;

}  // namespace

// ---------------------------------------------------------------------------
// The working matrix.

Working::Working(const arma::mat& Z) : z_(&Z) {
    examine();
}

Working::Working(arma::mat&& Z) : own_(std::move(Z)), z_(&own_) {
    examine();
}

void Working::examine() {
    xmax_ = max_abs(*z_);
    if (std::isfinite(xmax_) && xmax_ > 0.0) {
        int e = 0;
        std::frexp(xmax_, &e);
        if (e > largest_unscaled_exponent || e < -largest_unscaled_exponent) {
            if (z_ != &own_) {
                own_ = *z_;
                z_ = &own_;
            }
            own_.transform([e](double v) { return std::ldexp(v, -e); });
            exponent_ = e;
            xmax_ = std::ldexp(xmax_, -e);
        }
    }
    const double n = static_cast<double>(z_->n_rows);
    blocked_ = z_->n_cols >= 1 && (n + 1.0) * xmax_ * xmax_ <= 1e300;
}

arma::mat Working::unscaled(const arma::mat& S) const {
    if (exponent_ == 0) {
        return S;
    }
    const int e2 = 2 * exponent_;
    arma::mat out = S;
    out.transform([e2](double v) { return std::ldexp(v, e2); });
    return out;
}

void check_search(arma::uword N, arma::uword p, arma::uword h, int nsamp) {
    // h - 1 wraps for h = 0, so this accepts exactly 1 <= h <= N.
    if (!(h - 1 < N)) {
        throw std::out_of_range(vendrel::msg_rows_out_of_bounds);
    }
    if (nsamp >= 1) {
        check_draws(N, static_cast<int>(p + 1));
    }
}

SearchResult MCDsearch(const Working& W, arma::uword h, int nsamp, int nstep) {
    const arma::mat& Z = W.rows();
    // Before any storage of size h and before any random draw.
    check_search(Z.n_rows, Z.n_cols, h, nsamp);
    if (W.blocked()) {
        return search_blocked(Z, h, nsamp, nstep, W.xmax());
    }
    return search_rowwise(Z, h, nsamp, nstep);
}

arma::mat scatter_within(const Working& W, const arma::mat& S, double cutoff) {
    const arma::mat& Z = W.rows();
    if (W.blocked()) {
        const arma::mat Sinv = arma::inv(S);
        arma::vec d(Z.n_rows, arma::fill::none);  // written whole below
        DistanceBuckets db;
        origin_distances(Z, S, Sinv, W.xmax(), d, db);
        std::vector<double> acc;
        std::vector<std::int64_t> sel;
        arma::mat C(Z.n_cols, Z.n_cols);
        // d <= cutoff: NaN distances and a NaN cutoff select nothing.
        const arma::uword w = cross_selected(Z, d, Pivot{cutoff, R_PosInf}, acc, sel, C);
        return C / static_cast<double>(w);
    }
    const arma::vec d = MahaO2(Z, S);
    const arma::uvec sel = arma::find(d <= cutoff);
    const arma::mat ZW = Z.rows(sel);
    return arma::trans(ZW) * ZW / static_cast<double>(sel.n_elem);
}
