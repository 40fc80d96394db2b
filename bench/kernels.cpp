// Driver of bench/kernels.R: the row kernels of two commits, each build
// (baseline, AVX2, AVX-512) compiled from that commit's sources with the
// namespace kernel_builds renamed (kb_ref, kb_cur), compared bit for bit and
// timed side by side for each number of columns.
//
//   kernels PMAX REPS ROWS   (PMAX columns at most, best of REPS timings,
//                             ROWS rows)
//
// Timings are of the calls the engine makes: kernel_quadforms over all rows
// (runs of 256 rows), kernel_distances of centred rows, and kernel_cross in
// the engine's blocks of about 16 KB of the matrix.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_builds.h"

// Each use declares one build's three kernels in one namespace, pasting the suffix onto the names:
// DECLARE(kb_ref, avx2) gives kb_ref::quadforms_avx2, distances_avx2 and cross_avx2. Parameter
// types must match the kernels' definitions, or the program does not link, and the pointer types
// below, or the table in main does not compile.
#define DECLARE(NS, S)                                                                                         \
    namespace NS {                                                                                             \
    bool quadforms_##S(const double*, std::size_t, int, const double*, double*, std::uint16_t*,                \
                       std::uint32_t*);                                                                        \
    void distances_##S(const double*, std::size_t, std::size_t, int, const double*, const double*, double*); \
    void cross_##S(const double*, std::size_t, std::size_t, int, const std::int64_t*, double*);              \
    }

DECLARE(kb_ref, base)
DECLARE(kb_cur, base)
#ifdef VENDREL_X86_BUILDS
DECLARE(kb_ref, avx2)
DECLARE(kb_cur, avx2)
DECLARE(kb_ref, avx512)
DECLARE(kb_cur, avx512)
#endif

namespace {

// As main calls it: matrix, rows, columns, packed triangle G, then three outputs, one distance and
// one 16-bit value per row and a table of 8192 counters.
typedef bool (*quad_fn)(const double*, std::size_t, int, const double*, double*, std::uint16_t*, std::uint32_t*);
// The two sizes are the column stride, then the rows to process. Swapping them still compiles, so
// keep the order in mind at each call.
typedef void (*dist_fn)(const double*, std::size_t, std::size_t, int, const double*, const double*, double*);
typedef void (*cross_fn)(const double*, std::size_t, std::size_t, int, const std::int64_t*, double*);

// In every pair, index 0 is the reference commit and index 1 the current one; the loops over v and
// the printed ratios rely on this.
struct Build {
    const char* name;
    quad_fn quad[2];
    dist_fn dist[2];
    cross_fn cross[2];
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of reps timings of inner calls, in microseconds per call.
template <class F>
double best(F f, int reps, int inner) {
    // Starts above any real timing, so the first repetition replaces it. The minimum is kept
    // because interruptions only lengthen a run. A best of 0.02 s over 20 inner calls gives 0.02 /
    // 20 * 1e6 = 1000 microseconds.
    double b = 1e300;
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        for (int i = 0; i < inner; ++i) {
            f();
        }
        b = std::min(b, now() - t0);
    }
    return b / inner * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int pmax = argc > 1 ? std::atoi(argv[1]) : 24;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::size_t n = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 4000;
    std::vector<Build> builds = {
        {"base", {kb_ref::quadforms_base, kb_cur::quadforms_base}, {kb_ref::distances_base, kb_cur::distances_base},
         {kb_ref::cross_base, kb_cur::cross_base}}};
#ifdef VENDREL_X86_BUILDS
    __builtin_cpu_init();
    // A build enters the table only if this processor can run it; calling its kernels elsewhere
    // could stop the program with an illegal instruction.
    if (__builtin_cpu_supports("avx2")) {
        builds.push_back({"avx2", {kb_ref::quadforms_avx2, kb_cur::quadforms_avx2},
                          {kb_ref::distances_avx2, kb_cur::distances_avx2}, {kb_ref::cross_avx2, kb_cur::cross_avx2}});
    }
    if (__builtin_cpu_supports("avx512f")) {
        builds.push_back({"avx512", {kb_ref::quadforms_avx512, kb_cur::quadforms_avx512},
                          {kb_ref::distances_avx512, kb_cur::distances_avx512},
                          {kb_ref::cross_avx512, kb_cur::cross_avx512}});
    }
#endif
    // The seed is fixed, so runs repeat. Checks and timings draw from this one generator, so the
    // timed data also depend on how many builds were checked first.
    std::mt19937_64 gen(1);
    std::normal_distribution<double> normal;

    // Bit for bit: every kernel, every build, 1..40 columns, rows in blocks
    // and after them, a NaN in the larger cases.
    int differ = 0;
    for (const Build& b : builds) {
        for (int p = 1; p <= 40; ++p) {
            // The sizes fall on and beside multiples of 4 and 8, and a few rows past multiples of
            // 256 (261 = 256 + 5, 1030 = 1024 + 6), so that leftover rows are exercised too. This
            // n hides the outer one.
            for (std::size_t n : {1, 3, 4, 7, 8, 13, 37, 261, 517, 1030}) {
                std::vector<double> X(n * p), G(p * (p + 1) / 2), mu(p), d[2], acc[2];
                for (double& x : X) x = normal(gen);
                for (double& x : G) x = normal(gen);
                for (double& x : mu) x = normal(gen);
                // Row 4 of the last column, for the sizes from 37 up.
                if (n > 20) X[4 + (p - 1) * n] = NAN;
                std::vector<std::uint16_t> bk[2];
                std::vector<std::uint32_t> hist[2];
                bool ok[2];
                for (int v = 0; v < 2; ++v) {
                    d[v].assign(n, 0.0);
                    bk[v].assign(n, 0);
                    hist[v].assign(8192, 0);
                    ok[v] = b.quad[v](X.data(), n, p, G.data(), d[v].data(), bk[v].data(), hist[v].data());
                }
                // The distances are compared as bytes because NaN never equals itself and 0.0
                // equals -0.0 under ==.
                if (ok[0] != ok[1] || std::memcmp(d[0].data(), d[1].data(), n * 8) != 0 || bk[0] != bk[1] ||
                    hist[0] != hist[1]) {
                    std::printf("quadforms differ: %s, p %d, n %zu\n", b.name, p, n);
                    ++differ;
                }
                // For n = 37 the kernel gets 36 rows starting at row 1, with the stride still 37.
                // A single row is passed whole.
                const std::size_t nc = n - (n > 1);  // all but the first row, column stride n
                for (int v = 0; v < 2; ++v) {
                    d[v].assign(n, 0.0);
                    b.dist[v](X.data() + (n > 1), n, nc, p, mu.data(), G.data(), d[v].data());
                }
                if (std::memcmp(d[0].data(), d[1].data(), n * 8) != 0) {
                    std::printf("distances differ: %s, p %d, n %zu\n", b.name, p, n);
                    ++differ;
                }
                // The cross kernel is only given multiples of four rows: 37 becomes 36, while 1
                // and 3 become 0 and skip this last check.
                const std::size_t m = n / 4 * 4;
                if (m == 0) continue;
                // Only NaN fails x == x, so this replaces the NaN planted above and leaves the
                // other values alone.
                for (double& x : X) x = (x == x) ? x : 1.0;
                std::vector<std::int64_t> sel(m);
                // Each row's mask has all bits set or none, chosen by a random bit.
                for (std::int64_t& s : sel) s = (gen() & 1) ? -1 : 0;
                std::vector<double> acc0(static_cast<std::size_t>(p) * p * 4);
                for (double& a : acc0) a = normal(gen);
                for (int v = 0; v < 2; ++v) {
                    // Both versions start from the same random contents, so one that overwrites
                    // where the other adds is noticed.
                    acc[v] = acc0;
                    b.cross[v](X.data(), n, m, p, sel.data(), acc[v].data());
                }
                if (std::memcmp(acc[0].data(), acc[1].data(), acc0.size() * 8) != 0) {
                    std::printf("cross-products differ: %s, p %d, n %zu\n", b.name, p, n);
                    ++differ;
                }
            }
        }
    }
    std::printf("bit for bit, 1 to 40 columns: %s\n\n", differ == 0 ? "identical" : "DIFFERENT");

    // Timings over n rows (the column stride).
    std::vector<double> X(n * pmax), G(pmax * (pmax + 1) / 2), mu(pmax), d(n), acc(pmax * pmax * 4);
    std::vector<std::uint16_t> bk(n);
    std::vector<std::uint32_t> hist(8192);
    std::vector<std::int64_t> sel(n);
    for (double& x : X) x = normal(gen);
    for (double& x : G) x = normal(gen) * 0.1;
    for (double& x : mu) x = normal(gen);
    for (std::int64_t& s : sel) s = (gen() & 1) ? -1 : 0;
    std::printf("microseconds per call over %zu rows (best of %d), reference and current, current/reference\n", n,
                reps);
    std::printf("%-7s %3s | %8s %8s %5s | %8s %8s %5s | %8s %8s %5s\n", "build", "p", "quadforms", "", "", "centred",
                "", "", "cross", "", "");
    // About 80000 rows per timing: 20 calls for 4000 rows, and at least one call for larger n.
    const int inner = static_cast<int>(std::max<std::size_t>(1, 80000 / n));
    for (const Build& b : builds) {
        for (int p = 1; p <= pmax; ++p) {
            // 2048 doubles are 16 KB. With p = 24, 2048 / 24 = 85 is rounded down to 84 rows, a
            // multiple of four.
            const std::size_t block = std::max<std::size_t>(4, (2048 / p) / 4 * 4);
            double t[3][2];
            for (int round = 0; round < 2; ++round) {  // the second round, contenders alternating, is kept
                for (int v = 0; v < 2; ++v) {
                    t[0][v] = best(
                        [&] {
                            // The clearing lies inside the timed call, so both versions' figures
                            // include it.
                            std::fill(hist.begin(), hist.end(), 0);
                            b.quad[v](X.data(), n, p, G.data(), d.data(), bk.data(), hist.data());
                        },
                        reps, inner);
                    t[1][v] = best([&] { b.dist[v](X.data(), n, n, p, mu.data(), G.data(), d.data()); }, reps, inner);
                    t[2][v] = best(
                        [&] {
                            // Only whole blocks run: 4000 rows at p = 24 make 47 blocks of 84, or
                            // 3948 rows. Compare cross times between versions, not between values
                            // of p.
                            for (std::size_t i0 = 0; i0 + block <= n; i0 += block) {
                                b.cross[v](X.data() + i0, n, block, p, sel.data(), acc.data());
                            }
                        },
                        reps, inner);
                }
            }
            std::printf("%-7s %3d | %8.1f %8.1f %5.2f | %8.1f %8.1f %5.2f | %8.1f %8.1f %5.2f\n", b.name, p,
                        t[0][0], t[0][1], t[0][1] / t[0][0], t[1][0], t[1][1], t[1][1] / t[1][0], t[2][0], t[2][1],
                        t[2][1] / t[2][0]);
        }
    }
    // The exit status reflects the bitwise comparison alone; a slower kernel does not fail the
    // run.
    return differ == 0 ? 0 : 1;
}
