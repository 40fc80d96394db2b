// Row kernels of the search engine: distances, selection masks, masked
// cross-products and the radix selection's bucketing, four rows at a time.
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
// bit-identical results; only the speed depends on the machine.  The entry
// points are declared, with their contracts, in kernels.h.
#include "kernels.h"

#include <cstring>

namespace {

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
                bucket1(d[t + 1], t + 1, b, hist + histogram_buckets);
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

}  // namespace

bool kernel_quadforms(const double* X, std::size_t n, int p, const double* G, double* d,
                      std::uint16_t* b, std::uint32_t* hist) {
    return VENDREL_DISPATCH(quadforms, (X, n, p, G, d, b, hist));
}

void kernel_cross(const double* X, std::size_t ld, std::size_t m, int p,
                  const std::int64_t* sel, double* acc) {
    VENDREL_DISPATCH(cross, (X, ld, m, p, sel, acc));
}

std::size_t kernel_select(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                          std::int64_t* sel) {
    return VENDREL_DISPATCH(select, (d, i0, m, pd, prow, sel));
}

bool kernel_range(const double* d, std::size_t n, double* lo, double* hi) {
    return VENDREL_DISPATCH(range, (d, n, lo, hi));
}

void kernel_buckets(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,
                    std::uint32_t* hist) {
    VENDREL_DISPATCH(buckets, (d, n, kmin, shift, b, hist));
}

std::size_t kernel_pick(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out) {
    return VENDREL_DISPATCH(pick, (b, n, target, out));
}