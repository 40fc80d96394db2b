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
#include "estimators.h"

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
// Row kernels.
//
// The kernels work on four rows at a time, one row per lane of a vector of
// four doubles.  Every lane performs exactly the operations of the scalar
// code, in the same order: separate multiplications and additions, never a
// fused multiply-add.  A row's value therefore depends neither on its place
// in a block nor on the instruction set the kernels are compiled for.
//
// Each kernel is compiled twice: inlined (always_inline) into a plain entry
// point, and, with GCC on x86-64, into one more built for AVX2 without fused
// multiply-add, which is used when the processor has AVX2.  Both give
// bit-identical results; only the speed depends on the machine.

#define VENDREL_INLINE inline __attribute__((always_inline))
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VENDREL_AVX2 1
#define VENDREL_AVX2_TARGET __attribute__((target("avx2,no-fma")))
#endif

typedef double lane4 __attribute__((vector_size(32)));
typedef std::int64_t mask4 __attribute__((vector_size(32)));

// Unaligned loads and stores: rows start anywhere in a column.  Vectors are
// passed by reference only, so that none crosses a call by value.
VENDREL_INLINE void load4(lane4& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

VENDREL_INLINE void store4(double* p, const lane4& v) {
    std::memcpy(p, &v, sizeof v);
}

VENDREL_INLINE void load4(mask4& v, const std::int64_t* p) {
    std::memcpy(&v, p, sizeof v);
}

VENDREL_INLINE void store4(std::int64_t* p, const mask4& v) {
    std::memcpy(p, &v, sizeof v);
}

namespace rows4 {

// One quadratic form in the lanes of T (lane4 or double); the order of the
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

// Bucket of a distance in the histogram of the selection: 64 buckets per
// binade over [2^-30, 2^34), everything below (zero and negative values
// included) in bucket 0 and everything above in bucket 4095.
const std::int64_t first_bucket_bits = (1023 - 30) * 64;

VENDREL_INLINE void bucket1(double q, std::size_t i, std::uint16_t* b, std::uint32_t* hist) {
    const double pos = (q > 0.0) ? q : 0.0;
    std::uint64_t u;
    std::memcpy(&u, &pos, sizeof u);
    std::int64_t bk = static_cast<std::int64_t>(u >> 46) - first_bucket_bits;
    bk = (bk < 0) ? 0 : bk;
    bk = (bk > 4095) ? 4095 : bk;
    b[i] = static_cast<std::uint16_t>(bk);
    ++hist[bk];
}

// Distances of all rows, their buckets and histogram; false when one is NaN.
template <int P>
VENDREL_INLINE bool quad_rows(const double* X, std::size_t n, const double* G, double* d, std::uint16_t* b,
               std::uint32_t* hist) {
    mask4 nan = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        lane4 r[P];
#pragma GCC unroll 16
        for (int k = 0; k < P; ++k) {
            load4(r[k], X + k * n + i);
        }
        lane4 q;
        quad_one<P>(r, G, q);
        store4(d + i, q);
        nan |= (q != q);
        if ((i & 255) == 252) {
            for (std::size_t t = i - 252; t < i + 4; t += 2) {
                bucket1(d[t], t, b, hist);
                bucket1(d[t + 1], t + 1, b, hist + 4096);
            }
        }
    }
    for (std::size_t t = i & ~static_cast<std::size_t>(255); t < i; ++t) {
        bucket1(d[t], t, b, hist);
    }
    bool ok = (nan[0] | nan[1] | nan[2] | nan[3]) == 0;
    for (; i < n; ++i) {
        double r[P];
        for (int k = 0; k < P; ++k) {
            r[k] = X[k * n + i];
        }
        quad_one<P>(r, G, d[i]);
        ok = ok && (d[i] == d[i]);
        bucket1(d[i], i, b, hist);
    }
    return ok;
}

// Any number of columns: the same operations, each value read from X.
VENDREL_INLINE bool quad_rows_any(const double* X, std::size_t n, int p, const double* G, double* d,
                                  std::uint16_t* b, std::uint32_t* hist) {
    mask4 nan = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double* g = G;
        lane4 q = {0.0, 0.0, 0.0, 0.0}, rj, rk;  // q is set at j = 0 (p >= 1)
        for (int j = 0; j < p; ++j) {
            load4(rj, X + j * n + i);
            lane4 t = g[0] * rj;
            for (int k = j + 1; k < p; ++k) {
                load4(rk, X + k * n + i);
                t += g[k - j] * rk;
            }
            g += p - j;
            if (j == 0) {
                q = rj * t;
            } else {
                q = q + rj * t;
            }
        }
        store4(d + i, q);
        nan |= (q != q);
    }
    for (std::size_t t = 0; t < i; ++t) {
        bucket1(d[t], t, b, hist);
    }
    bool ok = (nan[0] | nan[1] | nan[2] | nan[3]) == 0;
    for (; i < n; ++i) {
        const double* g = G;
        double q = 0.0;
        for (int j = 0; j < p; ++j) {
            const double rj = X[j * n + i];
            double t = g[0] * rj;
            for (int k = j + 1; k < p; ++k) {
                t += g[k - j] * X[k * n + i];
            }
            g += p - j;
            if (j == 0) {
                q = rj * t;
            } else {
                q = q + rj * t;
            }
        }
        d[i] = q;
        ok = ok && (q == q);
        bucket1(q, i, b, hist);
    }
    return ok;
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

// The number of columns is a template argument up to 16, so that the rows
// of a block stay in registers; a switch, not a table of function pointers,
// so that every kernel is inlined into the entry point that calls it.
VENDREL_INLINE bool quadforms(const double* X, std::size_t n, int p, const double* G, double* d,
                              std::uint16_t* b, std::uint32_t* hist) {
    switch (p) {
    case 1: return quad_rows<1>(X, n, G, d, b, hist);
    case 2: return quad_rows<2>(X, n, G, d, b, hist);
    case 3: return quad_rows<3>(X, n, G, d, b, hist);
    case 4: return quad_rows<4>(X, n, G, d, b, hist);
    case 5: return quad_rows<5>(X, n, G, d, b, hist);
    case 6: return quad_rows<6>(X, n, G, d, b, hist);
    case 7: return quad_rows<7>(X, n, G, d, b, hist);
    case 8: return quad_rows<8>(X, n, G, d, b, hist);
    case 9: return quad_rows<9>(X, n, G, d, b, hist);
    case 10: return quad_rows<10>(X, n, G, d, b, hist);
    case 11: return quad_rows<11>(X, n, G, d, b, hist);
    case 12: return quad_rows<12>(X, n, G, d, b, hist);
    case 13: return quad_rows<13>(X, n, G, d, b, hist);
    case 14: return quad_rows<14>(X, n, G, d, b, hist);
    case 15: return quad_rows<15>(X, n, G, d, b, hist);
    case 16: return quad_rows<16>(X, n, G, d, b, hist);
    default: return quad_rows_any(X, n, p, G, d, b, hist);
    }
}

VENDREL_INLINE void cross(const double* X, std::size_t ld, std::size_t m, int p,
                          const std::int64_t* sel, double* acc) {
    switch (p) {
    case 1: cross_rows<1>(X, ld, m, sel, acc); return;
    case 2: cross_rows<2>(X, ld, m, sel, acc); return;
    case 3: cross_rows<3>(X, ld, m, sel, acc); return;
    case 4: cross_rows<4>(X, ld, m, sel, acc); return;
    case 5: cross_rows<5>(X, ld, m, sel, acc); return;
    case 6: cross_rows<6>(X, ld, m, sel, acc); return;
    case 7: cross_rows<7>(X, ld, m, sel, acc); return;
    case 8: cross_rows<8>(X, ld, m, sel, acc); return;
    case 9: cross_rows<9>(X, ld, m, sel, acc); return;
    case 10: cross_rows<10>(X, ld, m, sel, acc); return;
    case 11: cross_rows<11>(X, ld, m, sel, acc); return;
    case 12: cross_rows<12>(X, ld, m, sel, acc); return;
    case 13: cross_rows<13>(X, ld, m, sel, acc); return;
    case 14: cross_rows<14>(X, ld, m, sel, acc); return;
    case 15: cross_rows<15>(X, ld, m, sel, acc); return;
    case 16: cross_rows<16>(X, ld, m, sel, acc); return;
    default: cross_rows_any(X, ld, m, p, sel, acc); return;
    }
}

VENDREL_INLINE std::size_t select(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                   std::int64_t* sel) {
    mask4 count = {0, 0, 0, 0};
    const lane4 step = {0.0, 1.0, 2.0, 3.0};
    for (std::size_t c = 0; c < m; c += 4) {
        lane4 v;
        load4(v, d + c);
        const lane4 idx = static_cast<double>(i0 + c) + step;
        const mask4 s = (v < pd) | ((v == pd) & (idx <= prow));
        store4(sel + c, s);
        count -= s;
    }
    return static_cast<std::size_t>(count[0] + count[1] + count[2] + count[3]);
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

}  // namespace rows4

#ifdef VENDREL_AVX2
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

VENDREL_AVX2_TARGET bool quadforms_avx2(const double* X, std::size_t n, int p, const double* G, double* d,
                      std::uint16_t* b, std::uint32_t* hist) {
    return rows4::quadforms(X, n, p, G, d, b, hist);
}

VENDREL_AVX2_TARGET void cross_avx2(const double* X, std::size_t ld, std::size_t m, int p,
                  const std::int64_t* sel, double* acc) {
    rows4::cross(X, ld, m, p, sel, acc);
}

VENDREL_AVX2_TARGET std::size_t select_avx2(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                          std::int64_t* sel) {
    return rows4::select(d, i0, m, pd, prow, sel);
}

VENDREL_AVX2_TARGET bool range_avx2(const double* d, std::size_t n, double* lo, double* hi) {
    return rows4::range(d, n, lo, hi);
}

VENDREL_AVX2_TARGET void buckets_avx2(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,
                    std::uint32_t* hist) {
    rows4::buckets(d, n, kmin, shift, b, hist);
}

VENDREL_AVX2_TARGET std::size_t pick_avx2(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out) {
    return rows4::pick(b, n, target, out);
}
#endif

// Calls the AVX2 build of a kernel where the processor has AVX2, the plain
// build otherwise.
#ifdef VENDREL_AVX2
#define VENDREL_DISPATCH(kernel, args) (has_avx2() ? kernel##_avx2 args : rows4::kernel args)
#else
#define VENDREL_DISPATCH(kernel, args) (rows4::kernel args)
#endif

// d[i] = sum_j r_j (G_jj r_j + sum_{k>j} G_jk r_k) for the n rows r of the
// column-major n x p matrix X; G is the packed upper triangle (row j: G_jj,
// G_j,j+1, ..., G_j,p-1).  p >= 1.  Each d[i] also gets its bucket b[i] among
// 4096 (64 per binade over [2^-30, 2^34), lower values in bucket 0, higher ones
// in bucket 4095), counted in hist[0..8192), which the caller has zeroed: the
// rows of a block alternate between the first and the second 4096 counts, so
// that consecutive increments rarely wait on each other; their sum is the
// histogram.  Returns false when some d[i] is NaN.
bool kernel_quadforms(const double* X, std::size_t n, int p, const double* G, double* d,
                      std::uint16_t* b, std::uint32_t* hist) {
    return VENDREL_DISPATCH(quadforms, (X, n, p, G, d, b, hist));
}

// acc[(j p + k) 4 + l] += sum over the rows c = l, l + 4, ... below m of
// X[c, j] X[c, k] for j <= k, where row c counts only if lane c % 4 of
// sel[c / 4] is set.  X has column stride ld; m is a multiple of 4.
void kernel_cross(const double* X, std::size_t ld, std::size_t m, int p,
                  const std::int64_t* sel, double* acc) {
    VENDREL_DISPATCH(cross, (X, ld, m, p, sel, acc));
}

// sel[4 t + l] = all ones when row i0 + 4t + l (for 4t + l < m, m a multiple
// of 4) has d < pd, or d == pd and row number <= prow; zero otherwise.
// Returns the number of rows set.
std::size_t kernel_select(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                          std::int64_t* sel) {
    return VENDREL_DISPATCH(select, (d, i0, m, pd, prow, sel));
}

// Smallest and largest of d[0..n); returns false when some d[i] is NaN.
bool kernel_range(const double* d, std::size_t n, double* lo, double* hi) {
    return VENDREL_DISPATCH(range, (d, n, lo, hi));
}

// Radix selection: b[i] = (key(d[i]) - kmin) >> shift, where key maps the
// doubles (no NaN, -0 as +0) to unsigned integers of the same order, and
// hist[b[i]] += 1.  The caller makes every b[i] fit in 16 bits.
void kernel_buckets(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,
                    std::uint32_t* hist) {
    VENDREL_DISPATCH(buckets, (d, n, kmin, shift, b, hist));
}

// Writes the i with b[i] == target, ascending, to out; returns their number.
std::size_t kernel_pick(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out) {
    return VENDREL_DISPATCH(pick, (b, n, target, out));
}

// Scratch of the engine's distances: the histogram bucket of every distance
// and the counts of the 4096 buckets (see kernels.h).
struct DistanceBuckets {
    std::vector<std::uint16_t> bucket;
    std::vector<std::uint32_t> hist;
    bool filled = false;  // whether the blocked kernel wrote them
    bool nan = false;     // whether it met a NaN distance (only when filled)
};

// ---------------------------------------------------------------------------
// The engine's distances.
//
// The quadratic form r Sinv r' equals r G r' with G the symmetric part of Sinv,
// so it is evaluated over the upper triangle only, each off-diagonal element
// taken twice (Sinv_jk + Sinv_kj, which is exactly 2 Sinv_jk for the symmetric
// inverse that arma::inv returns for a symmetric positive definite scatter):
//
//     d = sum_j r_j (G_jj r_j + sum_{k > j} G_jk r_k),
//
// p(p + 1)/2 + p products per row instead of p^2 + p, four rows at a time
// straight from the columns of X (the row kernels above).

// Largest absolute value of a matrix; NaN or +Inf when it is not finite.
double max_abs(const arma::mat& X) {
    double m = 0.0;
    const double* x = X.memptr();
    for (arma::uword i = 0; i < X.n_elem; ++i) {
        const double a = std::abs(x[i]);
        if (!(a <= m)) {
            if (a != a) {
                return a;
            }
            m = a;
        }
    }
    return m;
}

// The engine's form of MahaO2: the distances of all rows of X under a scatter S
// whose inverse Sinv (from arma::inv, square of order X.n_cols) the caller has
// already formed, written into d, which must hold X.n_rows elements.  xmax is
// the largest absolute value in X; the caller passes it because X does not
// change between calls.  When X is finite and no intermediate value can come
// near the overflow threshold the rows are evaluated in blocks, the quadratic
// form taken over the symmetric part of Sinv, and the buckets are filled;
// otherwise each row is evaluated exactly as MahaO2 does, so that infinite and
// NaN distances arise as there, and the buckets are left unfilled.  The values
// agree with MahaO2's to rounding.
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
    buckets.hist.assign(2 * 4096, 0);
    buckets.nan = !kernel_quadforms(X.memptr(), n, static_cast<int>(p), G.data(), d.memptr(),
                                    buckets.bucket.data(), buckets.hist.data());
    for (std::size_t t = 0; t < 4096; ++t) {
        buckets.hist[t] += buckets.hist[4096 + t];
    }
    buckets.hist.resize(4096);
    buckets.filled = true;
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
Pivot closest(const arma::mat& Z, const arma::mat& S, const arma::mat& Sinv, double xmax, arma::uword h,
              arma::vec& d, SelectBuffers& buf) {
    origin_distances(Z, S, Sinv, xmax, d, buf.db);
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
            const Pivot piv = closest(Z, S, Sinv, xmax, h, d, sb);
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
        const Pivot piv = closest(Z, SBestPrev, Sinv, xmax, h, d, sb);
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
        origin_distances(Z, SigmaRaw, Sinv, xmax, d, db);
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
