// Row kernels of the search engine and of the distance routines: the entry
// points of kernels.h, each handing its call to the widest build that the
// processor (and its operating system) supports.
//
// The kernels themselves are written once (kernel_templates.h) and compiled
// once per build, each in a source of its own (kernel_base.cpp,
// kernel_avx2.cpp, kernel_avx512.cpp; see kernel_builds.h), so that the
// builds compile side by side and a test harness can link them from the
// package's kernel archive instead of compiling them again.  All builds give
// bit-identical results; only the speed depends on the machine.
#include "kernels.h"

#include "kernel_builds.h"

namespace kernel_builds {

int simd_level() {
#ifdef VENDREL_X86_BUILDS
    static const int level = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? 2 : (__builtin_cpu_supports("avx2") ? 1 : 0);
    }();
    return level;
#else
    return 0;
#endif
}

}  // namespace kernel_builds

using namespace kernel_builds;

#ifdef VENDREL_X86_BUILDS
#define VENDREL_DISPATCH(kernel, args) \
    (simd_level() == 2 ? kernel##_avx512 args : (simd_level() == 1 ? kernel##_avx2 args : kernel##_base args))
#else
#define VENDREL_DISPATCH(kernel, args) (kernel##_base args)
#endif

bool kernel_quadforms(const double* X, std::size_t n, int p, const double* G, double* d,
                      std::uint16_t* b, std::uint32_t* hist) {
    return VENDREL_DISPATCH(quadforms, (X, n, p, G, d, b, hist));
}

void kernel_distances(const double* X, std::size_t ld, std::size_t n, int p, const double* mu, const double* G,
                      double* d) {
    VENDREL_DISPATCH(distances, (X, ld, n, p, mu, G, d));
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
