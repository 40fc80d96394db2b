// The row kernels written once for every build (included by kernel_base.cpp,
// kernel_avx2.cpp and kernel_avx512.cpp, nowhere else): distances, selection
// masks, masked cross-products and the radix selection's bucketing, several
// rows at a time.
//
// The kernels work on blocks of rows, one row per lane of a vector of four
// (baseline, AVX2) or eight (AVX-512) doubles.  Every lane performs exactly
// the operations of the scalar code, in the same order: separate
// multiplications and additions, never a fused multiply-add.  A row's value
// therefore depends neither on its place in a block nor on the instruction
// set the kernels are compiled for.  The cross-products keep four partial
// sums per pair of columns on every path (rows l, l + 4, l + 8, ... in sum
// l); the AVX-512 build does two pairs of columns per vector of eight lanes
// instead of eight rows, so that each sum sees the same additions in the
// same order.
//
// Everything here has internal linkage (an unnamed namespace): code compiled
// for AVX-512 must never be shared with, or chosen by the linker for, the
// baseline build.  The kernels for each number of columns are functions of
// their own (VENDREL_KERNEL) with the target of the build that includes this
// header (VENDREL_TARGET, which that source sets before it includes it; the
// baseline's when it does not); the helpers they call are inlined
// (always_inline) into them.  One function holding every kernel of a build
// (the entry point) took the compiler up to twice as long.
#ifndef VENDREL_KERNEL_TEMPLATES_H
#define VENDREL_KERNEL_TEMPLATES_H

#include <cstring>

#include "kernel_builds.h"
#include "kernels.h"

namespace {

#define VENDREL_INLINE inline __attribute__((always_inline))
// No contraction of a product and a sum into a fused multiply-add in any
// build, whatever the compiler's flags (-march=native, or processors whose
// baseline has fused multiply-add): each build names it itself.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#define VENDREL_BASE_TARGET
#elif defined(__GNUC__)
#define VENDREL_BASE_TARGET __attribute__((optimize("fp-contract=off")))
#else
#define VENDREL_BASE_TARGET
#endif
#ifdef VENDREL_X86_BUILDS
#define VENDREL_AVX2_TARGET __attribute__((target("avx2,no-fma"), optimize("fp-contract=off")))
#define VENDREL_AVX512_TARGET __attribute__((target("avx512f,no-fma"), optimize("fp-contract=off")))
#endif
#ifndef VENDREL_TARGET
#define VENDREL_TARGET VENDREL_BASE_TARGET
#endif
#define VENDREL_KERNEL VENDREL_TARGET __attribute__((noinline))

// Vectors of W doubles and of W 64-bit masks.
template <int W>
struct lanes;

template <>
struct lanes<4> {
    typedef double vec __attribute__((vector_size(32)));
    typedef std::int64_t mask __attribute__((vector_size(32)));
};

template <>
struct lanes<8> {
    typedef double vec __attribute__((vector_size(64)));
    typedef std::int64_t mask __attribute__((vector_size(64)));
};

typedef lanes<4>::vec lane4;
typedef lanes<4>::mask mask4;
typedef lanes<8>::vec lane8;

// Unaligned loads and stores: rows start anywhere in a column.  Vectors are
// passed by reference only, so that none crosses a call by value.
template <typename V, typename T>
VENDREL_INLINE void loadv(V& v, const T* p) {
    std::memcpy(&v, p, sizeof v);
}

template <typename V, typename T>
VENDREL_INLINE void storev(T* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename V, typename T>
VENDREL_INLINE void load4(V& v, const T* p) {
    loadv(v, p);
}

template <typename V, typename T>
VENDREL_INLINE void store4(T* p, const V& v) {
    storev(p, v);
}

template <typename M>
VENDREL_INLINE void zero(M& m) {
    std::memset(&m, 0, sizeof m);
}

template <typename M>
VENDREL_INLINE bool any_lane(const M& m) {
    std::int64_t a = 0;
    for (unsigned l = 0; l < sizeof(M) / sizeof(std::int64_t); ++l) {
        a |= m[l];
    }
    return a != 0;
}

namespace impl {

// One quadratic form in the lanes of T (a vector or double); the order of the
// operations is the same for both.
template <int P, typename T>
VENDREL_INLINE void quad_one(const T* r, const double* G, T& out) {
#pragma GCC unroll 16
    for (int j = 0; j < P; ++j) {
        T t = G[0] * r[j];
#pragma GCC unroll 16
        for (int k = j + 1; k < P; ++k) {
            t += G[k - j] * r[k];
        }
        G += P - j;
        if (j == 0) {
            out = r[0] * t;
        } else {
            out = out + r[j] * t;
        }
    }
}

// The same form for any number of columns, the row's value k read by
// get(k, v); the result in q.
template <typename T, typename Get>
VENDREL_INLINE void quad_any(int p, const double* g, Get get, T& q) {
    for (int j = 0; j < p; ++j) {
        T rj, rk;
        get(j, rj);
        T t = g[0] * rj;
        for (int k = j + 1; k < p; ++k) {
            get(k, rk);
            t += g[k - j] * rk;
        }
        g += p - j;
        if (j == 0) {
            q = rj * t;
        } else {
            q = q + rj * t;
        }
    }
}

// Bucket of a distance in the histogram of the selection: 64 buckets per
// binade over [2^-30, 2^34), everything below (zero and negative values
// included) in bucket 0 and everything above in the last bucket.
const std::int64_t first_bucket_bits = (1023 - 30) * 64;
const std::int64_t last_bucket = static_cast<std::int64_t>(histogram_buckets) - 1;

VENDREL_INLINE void bucket1(double q, std::size_t i, std::uint16_t* b, std::uint32_t* hist) {
    const double pos = (q > 0.0) ? q : 0.0;
    std::uint64_t u;
    std::memcpy(&u, &pos, sizeof u);
    std::int64_t bk = static_cast<std::int64_t>(u >> 46) - first_bucket_bits;
    bk = (bk < 0) ? 0 : bk;
    bk = (bk > last_bucket) ? last_bucket : bk;
    b[i] = static_cast<std::uint16_t>(bk);
    ++hist[bk];
}

// Distances of the rows of X (column stride ld) less the centre mu when
// Centre.
template <int W, int P, bool Centre>
VENDREL_KERNEL void dist_rows(const double* X, std::size_t ld, std::size_t n, const double* mu, const double* G,
                              double* d) {
    typedef typename lanes<W>::vec vec;
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        vec r[P];
#pragma GCC unroll 16
        for (int k = 0; k < P; ++k) {
            loadv(r[k], X + k * ld + i);
            if (Centre) {
                r[k] = r[k] - mu[k];
            }
        }
        vec q;
        quad_one<P>(r, G, q);
        storev(d + i, q);
    }
    for (; i < n; ++i) {
        double r[P];
        for (int k = 0; k < P; ++k) {
            r[k] = X[k * ld + i];
            if (Centre) {
                r[k] = r[k] - mu[k];
            }
        }
        quad_one<P>(r, G, d[i]);
    }
}

// Distances for any number of columns, L vectors of W rows at a time (a
// chunk): J columns j at a time, the loop over the columns k next, the L
// vectors innermost, so that each value read serves J sums t, and the J L
// sums t (and the L forms q) are formed side by side; every row sees the
// operations of quad_one in their order.  col(k, l, v) reads column k of
// vector l, less the centre.  g is row j of the packed triangle on entry,
// row j + J on return.
template <int W, int L, int J, typename Col>
VENDREL_INLINE void dist_columns(int p, int j, const double*& g, Col& col, typename lanes<W>::vec* q) {
    static_assert(J >= 1 && J <= 4, "dist_chunk passes at most 4 columns j");
    typedef typename lanes<W>::vec vec;
    const double* gr[J];
    gr[0] = g;
#pragma GCC unroll 8
    for (int a = 1; a < J; ++a) {
        gr[a] = gr[a - 1] + (p - j - a + 1);
    }
    g = gr[J - 1] + (p - j - J + 1);
    vec r[J][L], t[J][L];
#pragma GCC unroll 8
    for (int a = 0; a < J; ++a) {
#pragma GCC unroll 8
        for (int l = 0; l < L; ++l) {
            col(j + a, l, r[a][l]);
        }
    }
#pragma GCC unroll 8
    for (int a = 0; a < J; ++a) {
#pragma GCC unroll 8
        for (int l = 0; l < L; ++l) {
            t[a][l] = gr[a][0] * r[a][l];
#pragma GCC unroll 8
            for (int b = a + 1; b < J; ++b) {
                t[a][l] += gr[a][b - a] * r[b][l];
            }
        }
        gr[a] += J - a;
    }
    for (int k = j + J; k < p; ++k) {
        double gk[J];
#pragma GCC unroll 8
        for (int a = 0; a < J; ++a) {
            gk[a] = *gr[a]++;
        }
#pragma GCC unroll 8
        for (int l = 0; l < L; ++l) {
            vec rk;
            col(k, l, rk);
#pragma GCC unroll 8
            for (int a = 0; a < J; ++a) {
                t[a][l] += gk[a] * rk;
            }
        }
    }
#pragma GCC unroll 8
    for (int l = 0; l < L; ++l) {
        if (j == 0) {
            q[l] = r[0][l] * t[0][l];
        } else {
            q[l] = q[l] + r[0][l] * t[0][l];
        }
#pragma GCC unroll 8
        for (int a = 1; a < J; ++a) {
            q[l] = q[l] + r[a][l] * t[a][l];
        }
    }
}

template <int W, int L, int J, typename Col>
VENDREL_INLINE void dist_chunk(int p, const double* G, Col col, double* d) {
    typedef typename lanes<W>::vec vec;
    vec q[L];
#pragma GCC unroll 8
    for (int l = 0; l < L; ++l) {
        zero(q[l]);
    }
    const double* g = G;
    int j = 0;
    for (; j + J <= p; j += J) {
        dist_columns<W, L, J>(p, j, g, col, q);
    }
    // The last columns, fewer than J, in one pass.
    switch (p - j) {
    case 1: dist_columns<W, L, 1>(p, j, g, col, q); break;
    case 2: dist_columns<W, L, (J > 2 ? 2 : 1)>(p, j, g, col, q); break;
    case 3: dist_columns<W, L, (J > 3 ? 3 : 1)>(p, j, g, col, q); break;
    default: break;
    }
#pragma GCC unroll 8
    for (int l = 0; l < L; ++l) {
        storev(d + l * W, q[l]);
    }
}

template <int W, int L, int J, bool Centre>
VENDREL_INLINE void dist_rows_chunk(const double* X, std::size_t ld, int p, const double* mu, const double* G,
                                    double* d) {
    typedef typename lanes<W>::vec vec;
    dist_chunk<W, L, J>(p, G,
                        [X, ld, mu](int k, int l, vec& v) {
                            loadv(v, X + k * ld + l * W);
                            if (Centre) {
                                v = v - mu[k];
                            }
                        },
                        d);
}

// L and J from the build (VENDREL_DEFINE_BUILD); the rows after the last
// chunk one vector at a time, then one row at a time.
template <int W, int L, int J, bool Centre>
VENDREL_KERNEL void dist_rows_any(const double* X, std::size_t ld, std::size_t n, int p, const double* mu,
                                  const double* G, double* d) {
    std::size_t i = 0;
    for (; i + L * W <= n; i += L * W) {
        dist_rows_chunk<W, L, J, Centre>(X + i, ld, p, mu, G, d + i);
    }
    for (; i + W <= n; i += W) {
        dist_rows_chunk<W, 1, J, Centre>(X + i, ld, p, mu, G, d + i);
    }
    for (; i < n; ++i) {
        const double* x = X + i;
        double q = 0.0;
        quad_any(p, G, [x, ld, mu](int k, double& v) { v = Centre ? x[k * ld] - mu[k] : x[k * ld]; }, q);
        d[i] = q;
    }
}

// Cross-product passes over a block.  The accumulators of a pass stay in
// registers: for up to four columns one pass covers every pair (j, k), j <= k;
// beyond that pass J covers the pairs of rows J and P-1-J of the upper
// triangle, P + 1 accumulators in all, so that every pass has enough
// independent sums.  A masked-out row contributes exact zeros: the left factor
// of each product is masked, and the right one is finite (the engine runs on
// finite data only).
template <int P, int J, bool Go = (J <= (P - 1) / 2)>
struct cross_pass {
    VENDREL_INLINE static void run(const double* X, std::size_t ld, std::size_t m, const std::int64_t* sel,
                    double* acc) {
        const int J2 = P - 1 - J;
        lane4 a1[P], a2[P];
#pragma GCC unroll 16
        for (int k = J; k < P; ++k) {
            load4(a1[k], acc + (J * P + k) * 4);
        }
#pragma GCC unroll 16
        for (int k = J2; k < P; ++k) {
            if (J2 != J) {
                load4(a2[k], acc + (J2 * P + k) * 4);
            }
        }
        for (std::size_t c = 0; c < m; c += 4) {
            mask4 s;
            load4(s, sel + c);
            lane4 z[P];
#pragma GCC unroll 16
            for (int k = J; k < P; ++k) {
                load4(z[k], X + k * ld + c);
            }
            const lane4 zJ = reinterpret_cast<lane4>(reinterpret_cast<mask4>(z[J]) & s);
            const lane4 zJ2 = reinterpret_cast<lane4>(reinterpret_cast<mask4>(z[J2]) & s);
#pragma GCC unroll 16
            for (int k = J; k < P; ++k) {
                a1[k] += zJ * z[k];
            }
#pragma GCC unroll 16
            for (int k = J2; k < P; ++k) {
                if (J2 != J) {
                    a2[k] += zJ2 * z[k];
                }
            }
        }
#pragma GCC unroll 16
        for (int k = J; k < P; ++k) {
            store4(acc + (J * P + k) * 4, a1[k]);
        }
#pragma GCC unroll 16
        for (int k = J2; k < P; ++k) {
            if (J2 != J) {
                store4(acc + (J2 * P + k) * 4, a2[k]);
            }
        }
        cross_pass<P, J + 1>::run(X, ld, m, sel, acc);
    }
};

template <int P, int J>
struct cross_pass<P, J, false> {
    VENDREL_INLINE static void run(const double*, std::size_t, std::size_t, const std::int64_t*, double*) {}
};

// All pairs in one pass, for up to four columns.
template <int P>
VENDREL_INLINE void cross_small(const double* X, std::size_t ld, std::size_t m, const std::int64_t* sel, double* acc) {
    lane4 a[P][P];
#pragma GCC unroll 4
    for (int j = 0; j < P; ++j) {
#pragma GCC unroll 4
        for (int k = j; k < P; ++k) {
            load4(a[j][k], acc + (j * P + k) * 4);
        }
    }
    for (std::size_t c = 0; c < m; c += 4) {
        mask4 s;
        load4(s, sel + c);
        lane4 z[P];
#pragma GCC unroll 4
        for (int k = 0; k < P; ++k) {
            load4(z[k], X + k * ld + c);
            z[k] = reinterpret_cast<lane4>(reinterpret_cast<mask4>(z[k]) & s);
        }
#pragma GCC unroll 4
        for (int j = 0; j < P; ++j) {
#pragma GCC unroll 4
            for (int k = j; k < P; ++k) {
                a[j][k] += z[j] * z[k];
            }
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < P; ++j) {
#pragma GCC unroll 4
        for (int k = j; k < P; ++k) {
            store4(acc + (j * P + k) * 4, a[j][k]);
        }
    }
}

template <int P>
VENDREL_INLINE void cross_rows(const double* X, std::size_t ld, std::size_t m, const std::int64_t* sel, double* acc) {
    if (P <= 4) {
        cross_small<(P <= 4 ? P : 1)>(X, ld, m, sel, acc);
    } else {
        cross_pass<P, 0>::run(X, ld, m, sel, acc);
    }
}

// The AVX-512 build's cross-product passes: the pairs (j, k) and (j, k + 1)
// of a row of the upper triangle share one vector of eight lanes, the four
// rows of a block twice over, so that every lane adds the products of the
// four-lane kernel in its order; an odd pair left at the end of a row keeps
// a vector of four.  Their accumulators lie next to each other in acc.
VENDREL_INLINE void join(lane8& out, const lane4& a, const lane4& b) {
    out = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

template <int P, int J>
struct pair_row {
    static const int pairs = (P - J) / 2;
    static const bool odd = ((P - J) % 2) != 0;
    lane8 a[pairs > 0 ? pairs : 1];
    lane4 last;

    VENDREL_INLINE void load(const double* acc) {
#pragma GCC unroll 8
        for (int q = 0; q < pairs; ++q) {
            loadv(a[q], acc + (J * P + J + 2 * q) * 4);
        }
        if (odd) {
            loadv(last, acc + (J * P + P - 1) * 4);
        }
    }
    VENDREL_INLINE void store(double* acc) const {
#pragma GCC unroll 8
        for (int q = 0; q < pairs; ++q) {
            storev(acc + (J * P + J + 2 * q) * 4, a[q]);
        }
        if (odd) {
            storev(acc + (J * P + P - 1) * 4, last);
        }
    }
    VENDREL_INLINE void add(const lane4& zj, const lane4* z) {
        lane8 zz, zk;
        join(zz, zj, zj);
#pragma GCC unroll 8
        for (int q = 0; q < pairs; ++q) {
            join(zk, z[J + 2 * q], z[J + 2 * q + 1]);
            a[q] += zz * zk;
        }
        if (odd) {
            last += zj * z[P - 1];
        }
    }
};

template <int P, int J, bool Go = (J <= (P - 1) / 2)>
struct cross_pass8 {
    VENDREL_INLINE static void run(const double* X, std::size_t ld, std::size_t m, const std::int64_t* sel,
                                   double* acc) {
        const int J2 = P - 1 - J;
        pair_row<P, J> r1;
        pair_row<P, J2> r2;
        r1.load(acc);
        if (J2 != J) {
            r2.load(acc);
        }
        for (std::size_t c = 0; c < m; c += 4) {
            mask4 s;
            load4(s, sel + c);
            lane4 z[P];
#pragma GCC unroll 16
            for (int k = J; k < P; ++k) {
                load4(z[k], X + k * ld + c);
            }
            const lane4 zJ = reinterpret_cast<lane4>(reinterpret_cast<mask4>(z[J]) & s);
            r1.add(zJ, z);
            if (J2 != J) {
                const lane4 zJ2 = reinterpret_cast<lane4>(reinterpret_cast<mask4>(z[J2]) & s);
                r2.add(zJ2, z);
            }
        }
        r1.store(acc);
        if (J2 != J) {
            r2.store(acc);
        }
        cross_pass8<P, J + 1>::run(X, ld, m, sel, acc);
    }
};

template <int P, int J>
struct cross_pass8<P, J, false> {
    VENDREL_INLINE static void run(const double*, std::size_t, std::size_t, const std::int64_t*, double*) {}
};

// The cross-products for any number of columns.  A pass over the rows of a
// block covers two rows j and j + 1 of the upper triangle, N1 pairs
// (j, k0), ..., (j, k0 + N1 - 1) of the first and N2 pairs (j + 1, k0 + 1),
// ..., (j + 1, k0 + N2) of the second (N2 = N1 or N1 - 1), so that each
// column read serves both; their accumulators stay in registers over all the
// blocks.  Each accumulator adds the products of the fixed-width passes in
// their order.  acc_row holds the accumulators of one row's pairs: in the
// AVX-512 build two pairs share a vector of eight lanes, as in pair_row.
template <int W, int N>
struct acc_row {
    static const int pairs = (W == 8) ? N / 2 : 0;
    static const int singles = N - 2 * pairs;
    lane8 a8[pairs > 0 ? pairs : 1];
    lane4 a4[singles > 0 ? singles : 1];

    VENDREL_INLINE void load(const double* a) {
#pragma GCC unroll 16
        for (int q = 0; q < pairs; ++q) {
            loadv(a8[q], a + 8 * q);
        }
#pragma GCC unroll 16
        for (int t = 0; t < singles; ++t) {
            loadv(a4[t], a + 8 * pairs + 4 * t);
        }
    }
    VENDREL_INLINE void store(double* a) const {
#pragma GCC unroll 16
        for (int q = 0; q < pairs; ++q) {
            storev(a + 8 * q, a8[q]);
        }
#pragma GCC unroll 16
        for (int t = 0; t < singles; ++t) {
            storev(a + 8 * pairs + 4 * t, a4[t]);
        }
    }
    // zj: the row's column, masked; z: the columns of its pairs.
    VENDREL_INLINE void add(const lane4& zj, const lane4* z) {
        if (pairs > 0) {
            lane8 zz;
            join(zz, zj, zj);
#pragma GCC unroll 16
            for (int q = 0; q < pairs; ++q) {
                lane8 zk;
                join(zk, z[2 * q], z[2 * q + 1]);
                a8[q] += zz * zk;
            }
        }
#pragma GCC unroll 16
        for (int t = 0; t < singles; ++t) {
            a4[t] += zj * z[2 * pairs + t];
        }
    }
};

// xj: column j; xk: column k0; a1, a2: the accumulators of the pairs
// (j, k0) and (j + 1, k0 + 1).
template <int W, int N1, int N2>
VENDREL_INLINE void cross_tile(const double* xj, const double* xk, std::size_t ld, std::size_t m,
                               const std::int64_t* sel, double* a1, double* a2) {
    const int Z = (N2 + 1 > N1) ? N2 + 1 : N1;  // columns read
    acc_row<W, N1> r1;
    acc_row<W, (N2 > 0 ? N2 : 1)> r2;
    r1.load(a1);
    if (N2 > 0) {
        r2.load(a2);
    }
    for (std::size_t c = 0; c < m; c += 4) {
        mask4 s;
        lane4 z[Z], zj;
        load4(s, sel + c);
#pragma GCC unroll 16
        for (int k = 0; k < Z; ++k) {
            load4(z[k], xk + k * ld + c);
        }
        load4(zj, xj + c);
        zj = reinterpret_cast<lane4>(reinterpret_cast<mask4>(zj) & s);
        r1.add(zj, z);
        if (N2 > 0) {
            load4(zj, xj + ld + c);
            zj = reinterpret_cast<lane4>(reinterpret_cast<mask4>(zj) & s);
            r2.add(zj, z + 1);
        }
    }
    r1.store(a1);
    if (N2 > 0) {
        r2.store(a2);
    }
}

// The corner of the triangle: all pairs (j, k), j0 <= j <= k < j0 + T, in
// one pass; x0 is column j0, a the accumulator of the pair (j0, j0), p the
// number of columns.
template <int T>
VENDREL_INLINE void cross_corner(const double* x0, std::size_t ld, std::size_t m, const std::int64_t* sel,
                                 double* a, int p) {
    lane4 acc[T][T];
#pragma GCC unroll 4
    for (int j = 0; j < T; ++j) {
#pragma GCC unroll 4
        for (int k = j; k < T; ++k) {
            load4(acc[j][k], a + (j * p + k) * 4);
        }
    }
    for (std::size_t c = 0; c < m; c += 4) {
        mask4 s;
        lane4 z[T];
        load4(s, sel + c);
#pragma GCC unroll 4
        for (int k = 0; k < T; ++k) {
            load4(z[k], x0 + k * ld + c);
        }
#pragma GCC unroll 4
        for (int j = 0; j < T; ++j) {
            const lane4 zj = reinterpret_cast<lane4>(reinterpret_cast<mask4>(z[j]) & s);
#pragma GCC unroll 4
            for (int k = j; k < T; ++k) {
                acc[j][k] += zj * z[k];
            }
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < T; ++j) {
#pragma GCC unroll 4
        for (int k = j; k < T; ++k) {
            store4(a + (j * p + k) * 4, acc[j][k]);
        }
    }
}

// Rows j and j + 1 of the triangle in passes of at most K pairs of each,
// the passes of a row as even as may be; the last three or four rows in one
// pass (cross_corner).
template <int W, int K>
VENDREL_KERNEL void cross_rows_any(const double* X, std::size_t ld, std::size_t m, int p, const std::int64_t* sel,
                                   double* acc) {
    static_assert(K >= 1 && K <= 16, "cross_tile holds at most 16 pairs of a row");
    int j = 0;
    for (; p - j > 4; j += 2) {
        const double* xj = X + j * ld;
        double* a1 = acc + (static_cast<std::size_t>(j) * p + j) * 4;
        double* a2 = a1 + (p + 1) * 4;  // pair (j + 1, j + 1)
        const int r = p - j;            // pairs of row j
        const int passes = (r + K - 1) / K;
        // with W = 8 an even number, pairs of pairs sharing vectors
        const int w = (W == 8) ? ((r + 2 * passes - 1) / (2 * passes)) * 2 : (r + passes - 1) / passes;
        int o = 0;  // pairs of row j done
#define VENDREL_TILE(N, N2) \
    cross_tile<W, (N <= K ? N : 1), (N <= K ? N2 : 0)>(xj, xj + o * ld, ld, m, sel, a1 + o * 4, a2 + o * 4)
#define VENDREL_TILES(N2OF)                    \
    case 1: VENDREL_TILE(1, N2OF(1)); break;   \
    case 2: VENDREL_TILE(2, N2OF(2)); break;   \
    case 3: VENDREL_TILE(3, N2OF(3)); break;   \
    case 4: VENDREL_TILE(4, N2OF(4)); break;   \
    case 5: VENDREL_TILE(5, N2OF(5)); break;   \
    case 6: VENDREL_TILE(6, N2OF(6)); break;   \
    case 7: VENDREL_TILE(7, N2OF(7)); break;   \
    case 8: VENDREL_TILE(8, N2OF(8)); break;   \
    case 9: VENDREL_TILE(9, N2OF(9)); break;   \
    case 10: VENDREL_TILE(10, N2OF(10)); break; \
    case 11: VENDREL_TILE(11, N2OF(11)); break; \
    case 12: VENDREL_TILE(12, N2OF(12)); break; \
    case 13: VENDREL_TILE(13, N2OF(13)); break; \
    case 14: VENDREL_TILE(14, N2OF(14)); break; \
    case 15: VENDREL_TILE(15, N2OF(15)); break; \
    case 16: VENDREL_TILE(16, N2OF(16)); break; \
    default: break;
#define VENDREL_SAME(N) N
#define VENDREL_LESS(N) N - 1
        for (; r - o > w; o += w) {
            switch (w) { VENDREL_TILES(VENDREL_SAME) }
        }
        switch (r - o) { VENDREL_TILES(VENDREL_LESS) }
#undef VENDREL_LESS
#undef VENDREL_SAME
#undef VENDREL_TILES
#undef VENDREL_TILE
    }
    const double* xj = X + j * ld;
    double* aj = acc + (static_cast<std::size_t>(j) * p + j) * 4;
    switch (p - j) {
    case 1: cross_corner<1>(xj, ld, m, sel, aj, p); break;
    case 2: cross_corner<2>(xj, ld, m, sel, aj, p); break;
    case 3: cross_corner<3>(xj, ld, m, sel, aj, p); break;
    case 4: cross_corner<4>(xj, ld, m, sel, aj, p); break;
    default: break;
    }
}

template <int W, int P>
VENDREL_KERNEL void cross_rows_w(const double* X, std::size_t ld, std::size_t m, const std::int64_t* sel,
                                 double* acc) {
    if (W == 8 && P > 4) {
        cross_pass8<P, 0>::run(X, ld, m, sel, acc);
    } else {
        cross_rows<P>(X, ld, m, sel, acc);
    }
}

// The numbers of columns with kernels of their own, the number a template
// argument so that the rows of a block stay in registers: up to 16 for the
// distances, up to 8 for the cross-products; beyond them the kernels for any
// number of columns (dist_rows_any, cross_rows_any), blocked for the build's
// registers.  For the cross-products, whose blocks stay in the first-level
// cache, the kernel for any width is as fast as fixed widths beyond 8
// columns, or faster; for the distances it is too while the rows come from
// the second-level cache, but over matrices beyond it takes up to half as
// long again at 9 to 16 columns (bench/kernels.R, --rows).  Every fixed width
// costs compile time in every build.
#define VENDREL_BY_COLUMNS_8(p, call_fixed, ...) \
    switch (p) {                                 \
    case 1: call_fixed(1);                       \
    case 2: call_fixed(2);                       \
    case 3: call_fixed(3);                       \
    case 4: call_fixed(4);                       \
    case 5: call_fixed(5);                       \
    case 6: call_fixed(6);                       \
    case 7: call_fixed(7);                       \
    case 8: call_fixed(8);                       \
    default: __VA_ARGS__;                        \
    }
#define VENDREL_BY_COLUMNS_16(p, call_fixed, ...) \
    switch (p) {                                  \
    case 1: call_fixed(1);                        \
    case 2: call_fixed(2);                        \
    case 3: call_fixed(3);                        \
    case 4: call_fixed(4);                        \
    case 5: call_fixed(5);                        \
    case 6: call_fixed(6);                        \
    case 7: call_fixed(7);                        \
    case 8: call_fixed(8);                        \
    case 9: call_fixed(9);                        \
    case 10: call_fixed(10);                      \
    case 11: call_fixed(11);                      \
    case 12: call_fixed(12);                      \
    case 13: call_fixed(13);                      \
    case 14: call_fixed(14);                      \
    case 15: call_fixed(15);                      \
    case 16: call_fixed(16);                      \
    default: __VA_ARGS__;                         \
    }

template <int W, int L, int J>
VENDREL_INLINE void distances(const double* X, std::size_t ld, std::size_t n, int p, const double* mu,
                              const double* G, double* d) {
    if (mu == nullptr) {
#define VENDREL_DIST(P) return dist_rows<W, P, false>(X, ld, n, mu, G, d)
        VENDREL_BY_COLUMNS_16(p, VENDREL_DIST, return dist_rows_any<W, L, J, false>(X, ld, n, p, mu, G, d))
#undef VENDREL_DIST
    } else {
#define VENDREL_DIST(P) return dist_rows<W, P, true>(X, ld, n, mu, G, d)
        VENDREL_BY_COLUMNS_16(p, VENDREL_DIST, return dist_rows_any<W, L, J, true>(X, ld, n, p, mu, G, d))
#undef VENDREL_DIST
    }
}

// The build's distance kernel, as quadforms_by_runs calls it.
typedef void (*distances_fn)(const double* X, std::size_t ld, std::size_t n, int p, const double* mu,
                             const double* G, double* d);

// Distances of all rows, their buckets and histogram; false when one is NaN.
// The distances come from the build's own distance kernel (not inlined
// here, so that the kernel for each number of columns exists once per
// build), a run of 256 rows at a time, and are bucketed while the run is in
// cache: the rows of a full run alternate between the halves of the
// histogram, the rows after the last full run go to the first half.
VENDREL_INLINE bool quadforms_by_runs(distances_fn dist, const double* X, std::size_t n, int p, const double* G,
                                      double* d, std::uint16_t* b, std::uint32_t* hist) {
    bool nan = false;
    std::size_t i = 0;
    for (; i + 256 <= n; i += 256) {
        dist(X + i, n, 256, p, nullptr, G, d + i);
        for (std::size_t t = i; t < i + 256; t += 2) {
            nan = nan | (d[t] != d[t]) | (d[t + 1] != d[t + 1]);
            bucket1(d[t], t, b, hist);
            bucket1(d[t + 1], t + 1, b, hist + histogram_buckets);
        }
    }
    dist(X + i, n, n - i, p, nullptr, G, d + i);
    for (std::size_t t = i; t < n; ++t) {
        nan = nan | (d[t] != d[t]);
        bucket1(d[t], t, b, hist);
    }
    return !nan;
}

template <int W, int K>
VENDREL_INLINE void cross(const double* X, std::size_t ld, std::size_t m, int p, const std::int64_t* sel,
                          double* acc) {
#define VENDREL_CROSS(P) return cross_rows_w<W, P>(X, ld, m, sel, acc)
    VENDREL_BY_COLUMNS_8(p, VENDREL_CROSS, return cross_rows_any<W, K>(X, ld, m, p, sel, acc))
#undef VENDREL_CROSS
}

template <int W>
VENDREL_INLINE std::size_t select(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                                  std::int64_t* sel) {
    typedef typename lanes<W>::vec vec;
    typedef typename lanes<W>::mask mask;
    mask count;
    zero(count);
    vec step;
    for (int l = 0; l < W; ++l) {
        step[l] = static_cast<double>(l);
    }
    std::size_t c = 0;
    for (; c + W <= m; c += W) {
        vec v;
        loadv(v, d + c);
        const vec idx = static_cast<double>(i0 + c) + step;
        const mask s = (v < pd) | ((v == pd) & (idx <= prow));
        storev(sel + c, s);
        count -= s;
    }
    std::int64_t total = 0;
    for (int l = 0; l < W; ++l) {
        total += count[l];
    }
    for (; c < m; ++c) {
        const double v = d[c];
        const bool s = (v < pd) | ((v == pd) & (static_cast<double>(i0 + c) <= prow));
        sel[c] = s ? -1 : 0;
        total += s;
    }
    return static_cast<std::size_t>(total);
}

VENDREL_INLINE bool range(const double* d, std::size_t n, double* lo, double* hi) {
    const double inf = __builtin_inf();
    lane4 vlo = {inf, inf, inf, inf};
    lane4 vhi = -vlo;
    mask4 nan = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        lane4 v;
        load4(v, d + i);
        nan |= (v != v);
        vlo = (v < vlo) ? v : vlo;
        vhi = (v > vhi) ? v : vhi;
    }
    bool bad = (nan[0] | nan[1] | nan[2] | nan[3]) != 0;
    double l = vlo[0], h = vhi[0];
    for (int t = 1; t < 4; ++t) {
        l = (vlo[t] < l) ? vlo[t] : l;
        h = (vhi[t] > h) ? vhi[t] : h;
    }
    for (; i < n; ++i) {
        const double v = d[i];
        bad = bad || (v != v);
        l = (v < l) ? v : l;
        h = (v > h) ? v : h;
    }
    *lo = l;
    *hi = h;
    return !bad;
}

// Keys of the same order as the distances (-0 taken as +0), as integers:
// the sign bit set for positive values, all bits inverted for negative ones.
VENDREL_INLINE void buckets(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,
             std::uint32_t* hist) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = d[i] + 0.0;
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        const std::uint64_t key = (u >> 63) ? ~u : (u | 0x8000000000000000ULL);
        const std::uint64_t bk = (key - kmin) >> shift;
        b[i] = static_cast<std::uint16_t>(bk);
        ++hist[bk];
    }
}

VENDREL_INLINE std::size_t pick(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out) {
    typedef std::uint16_t b16 __attribute__((vector_size(32)));
    b16 t;
    for (int l = 0; l < 16; ++l) {
        t[l] = target;
    }
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        b16 v;
        std::memcpy(&v, b + i, sizeof v);
        const mask4 hit = reinterpret_cast<mask4>(v == t);
        if ((hit[0] | hit[1] | hit[2] | hit[3]) != 0) {
            for (std::size_t l = i; l < i + 16; ++l) {
                if (b[l] == target) {
                    out[count++] = static_cast<std::uint32_t>(l);
                }
            }
        }
    }
    for (; i < n; ++i) {
        if (b[i] == target) {
            out[count++] = static_cast<std::uint32_t>(i);
        }
    }
    return count;
}


// The scans below are four lanes wide on every build: the selection masks
// too, which AVX-512F alone (without AVX-512DQ's moves from mask registers)
// writes more slowly eight at a time than AVX2 four at a time.
template <int W>
VENDREL_INLINE std::size_t select_w(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                                    std::int64_t* sel) {
    return select<4>(d, i0, m, pd, prow, sel);
}

template <int W>
VENDREL_INLINE bool range_w(const double* d, std::size_t n, double* lo, double* hi) {
    return range(d, n, lo, hi);
}

template <int W>
VENDREL_INLINE void buckets_w(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,
                              std::uint32_t* hist) {
    buckets(d, n, kmin, shift, b, hist);
}

template <int W>
VENDREL_INLINE std::size_t pick_w(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out) {
    return pick(b, n, target, out);
}

}  // namespace impl

}  // namespace

// The entry points of one build, in namespace kernel_builds: name_SUFFIX
// calls the kernel with W lanes, compiled with the function attribute
// VENDREL_TARGET; L, J and K shape the kernels for any number of columns to
// the build's registers (dist_rows_any, cross_rows_any).
#define VENDREL_DEFINE_BUILD(SUFFIX, W, L, J, K)                                                                     \
    namespace kernel_builds {                                                                                        \
    VENDREL_TARGET bool quadforms_##SUFFIX(const double* X, std::size_t n, int p, const double* G, double* d,        \
                                           std::uint16_t* b, std::uint32_t* hist) {                                  \
        return impl::quadforms_by_runs(distances_##SUFFIX, X, n, p, G, d, b, hist);                                  \
    }                                                                                                                \
    VENDREL_TARGET void distances_##SUFFIX(const double* X, std::size_t ld, std::size_t n, int p,                    \
                                           const double* mu, const double* G, double* d) {                           \
        impl::distances<W, L, J>(X, ld, n, p, mu, G, d);                                                             \
    }                                                                                                                \
    VENDREL_TARGET void cross_##SUFFIX(const double* X, std::size_t ld, std::size_t m, int p,                        \
                                       const std::int64_t* sel, double* acc) {                                       \
        impl::cross<W, K>(X, ld, m, p, sel, acc);                                                                    \
    }                                                                                                                \
    VENDREL_TARGET std::size_t select_##SUFFIX(const double* d, std::size_t i0, std::size_t m, double pd,            \
                                               double prow, std::int64_t* sel) {                                     \
        return impl::select_w<W>(d, i0, m, pd, prow, sel);                                                           \
    }                                                                                                                \
    VENDREL_TARGET bool range_##SUFFIX(const double* d, std::size_t n, double* lo, double* hi) {                     \
        return impl::range_w<W>(d, n, lo, hi);                                                                       \
    }                                                                                                                \
    VENDREL_TARGET void buckets_##SUFFIX(const double* d, std::size_t n, std::uint64_t kmin, int shift,              \
                                         std::uint16_t* b, std::uint32_t* hist) {                                    \
        impl::buckets_w<W>(d, n, kmin, shift, b, hist);                                                              \
    }                                                                                                                \
    VENDREL_TARGET std::size_t pick_##SUFFIX(const std::uint16_t* b, std::size_t n, std::uint16_t target,            \
                                             std::uint32_t* out) {                                                   \
        return impl::pick_w<W>(b, n, target, out);                                                                   \
    }                                                                                                                \
    }

#endif
