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
// Everything here has internal linkage (an unnamed namespace) and is inlined
// (always_inline) into the entry points of the build that includes it: code
// compiled for AVX-512 must never be shared with, or chosen by the linker
// for, the baseline build.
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
VENDREL_INLINE void dist_rows(const double* X, std::size_t ld, std::size_t n, const double* mu, const double* G,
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

template <int W, bool Centre>
VENDREL_INLINE void dist_rows_any(const double* X, std::size_t ld, std::size_t n, int p, const double* mu,
                                  const double* G, double* d) {
    typedef typename lanes<W>::vec vec;
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        const double* x = X + i;
        vec q;
        zero(q);
        quad_any(p, G,
                 [x, ld, mu](int k, vec& v) {
                     loadv(v, x + k * ld);
                     if (Centre) {
                         v = v - mu[k];
                     }
                 },
                 q);
        storev(d + i, q);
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

VENDREL_INLINE void cross_rows_any(const double* X, std::size_t ld, std::size_t m, int p, const std::int64_t* sel,
                    double* acc) {
    for (int j = 0; j < p; ++j) {
        double* accj = acc + j * p * 4;
        for (std::size_t c = 0; c < m; c += 4) {
            lane4 zj;
            mask4 s;
            load4(zj, X + j * ld + c);
            load4(s, sel + c);
            zj = reinterpret_cast<lane4>(reinterpret_cast<mask4>(zj) & s);
            for (int k = j; k < p; ++k) {
                lane4 zk, a;
                load4(zk, X + k * ld + c);
                load4(a, accj + k * 4);
                a += zj * zk;
                store4(accj + k * 4, a);
            }
        }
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

template <int W, int P>
VENDREL_INLINE void cross_rows_w(const double* X, std::size_t ld, std::size_t m, const std::int64_t* sel,
                                 double* acc) {
    if (W == 8 && P > 4) {
        cross_pass8<P, 0>::run(X, ld, m, sel, acc);
    } else {
        cross_rows<P>(X, ld, m, sel, acc);
    }
}

// The number of columns is a template argument up to 16, so that the rows
// of a block stay in registers; a switch, not a table of function pointers,
// so that every kernel is inlined into the entry point that calls it.
#define VENDREL_BY_COLUMNS(p, call_fixed, ...)    \
    switch (p) {                                     \
    case 1: call_fixed(1);                           \
    case 2: call_fixed(2);                           \
    case 3: call_fixed(3);                           \
    case 4: call_fixed(4);                           \
    case 5: call_fixed(5);                           \
    case 6: call_fixed(6);                           \
    case 7: call_fixed(7);                           \
    case 8: call_fixed(8);                           \
    case 9: call_fixed(9);                           \
    case 10: call_fixed(10);                         \
    case 11: call_fixed(11);                         \
    case 12: call_fixed(12);                         \
    case 13: call_fixed(13);                         \
    case 14: call_fixed(14);                         \
    case 15: call_fixed(15);                         \
    case 16: call_fixed(16);                         \
    default: __VA_ARGS__;                            \
    }

template <int W>
VENDREL_INLINE void distances(const double* X, std::size_t ld, std::size_t n, int p, const double* mu,
                              const double* G, double* d) {
    if (mu == nullptr) {
#define VENDREL_DIST(P) return dist_rows<W, P, false>(X, ld, n, mu, G, d)
        VENDREL_BY_COLUMNS(p, VENDREL_DIST, return dist_rows_any<W, false>(X, ld, n, p, mu, G, d))
#undef VENDREL_DIST
    } else {
#define VENDREL_DIST(P) return dist_rows<W, P, true>(X, ld, n, mu, G, d)
        VENDREL_BY_COLUMNS(p, VENDREL_DIST, return dist_rows_any<W, true>(X, ld, n, p, mu, G, d))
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

template <int W>
VENDREL_INLINE void cross(const double* X, std::size_t ld, std::size_t m, int p, const std::int64_t* sel,
                          double* acc) {
#define VENDREL_CROSS(P) return cross_rows_w<W, P>(X, ld, m, sel, acc)
    VENDREL_BY_COLUMNS(p, VENDREL_CROSS, return cross_rows_any(X, ld, m, p, sel, acc))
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
// calls the kernel with W lanes, compiled with the function attribute TARGET.
#define VENDREL_DEFINE_BUILD(SUFFIX, TARGET, W)                                                                  \
    namespace kernel_builds {                                                                                    \
    TARGET bool quadforms_##SUFFIX(const double* X, std::size_t n, int p, const double* G, double* d,            \
                                   std::uint16_t* b, std::uint32_t* hist) {                                      \
        return impl::quadforms_by_runs(distances_##SUFFIX, X, n, p, G, d, b, hist);                              \
    }                                                                                                            \
    TARGET void distances_##SUFFIX(const double* X, std::size_t ld, std::size_t n, int p, const double* mu,      \
                                   const double* G, double* d) {                                                 \
        impl::distances<W>(X, ld, n, p, mu, G, d);                                                               \
    }                                                                                                            \
    TARGET void cross_##SUFFIX(const double* X, std::size_t ld, std::size_t m, int p, const std::int64_t* sel,   \
                               double* acc) {                                                                    \
        impl::cross<W>(X, ld, m, p, sel, acc);                                                                   \
    }                                                                                                            \
    TARGET std::size_t select_##SUFFIX(const double* d, std::size_t i0, std::size_t m, double pd, double prow,   \
                                       std::int64_t* sel) {                                                      \
        return impl::select_w<W>(d, i0, m, pd, prow, sel);                                                       \
    }                                                                                                            \
    TARGET bool range_##SUFFIX(const double* d, std::size_t n, double* lo, double* hi) {                         \
        return impl::range_w<W>(d, n, lo, hi);                                                                   \
    }                                                                                                            \
    TARGET void buckets_##SUFFIX(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b, \
                                 std::uint32_t* hist) {                                                          \
        impl::buckets_w<W>(d, n, kmin, shift, b, hist);                                                          \
    }                                                                                                            \
    TARGET std::size_t pick_##SUFFIX(const std::uint16_t* b, std::size_t n, std::uint16_t target,                 \
                                     std::uint32_t* out) {                                                       \
        return impl::pick_w<W>(b, n, target, out);                                                               \
    }                                                                                                            \
    }

#endif
