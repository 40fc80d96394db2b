// The row kernels, built for the baseline instruction set and, with GCC on
// x86-64, once more for AVX2 without fused multiply-add.  The AVX2 build only
// makes each lane operation wider: the operations and their order are those of
// the baseline build, so both give bit-identical results and the choice, made
// on every call from what the processor reports, changes only the speed.
#include "kernels.h"

#include "lanes.h"

#define VENDREL_ISA isa_base
#include "kernel_body.h"
#undef VENDREL_ISA

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VENDREL_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2,no-fma")
#define VENDREL_ISA isa_avx2
#include "kernel_body.h"
#undef VENDREL_ISA
#pragma GCC pop_options
#endif

namespace {

bool has_avx2() {
#ifdef VENDREL_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

#ifdef VENDREL_AVX2
#define VENDREL_DISPATCH(call) (has_avx2() ? isa_avx2::call : isa_base::call)
#else
#define VENDREL_DISPATCH(call) (isa_base::call)
#endif

bool kernel_quadforms(const double* X, std::size_t n, int p, const double* G, double* d,
                      std::uint16_t* b, std::uint32_t* hist) {
    return VENDREL_DISPATCH(quadforms(X, n, p, G, d, b, hist));
}

void kernel_cross(const double* X, std::size_t ld, std::size_t m, int p,
                  const std::int64_t* sel, double* acc) {
    VENDREL_DISPATCH(cross(X, ld, m, p, sel, acc));
}

std::size_t kernel_select(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                          std::int64_t* sel) {
    return VENDREL_DISPATCH(select(d, i0, m, pd, prow, sel));
}

bool kernel_range(const double* d, std::size_t n, double* lo, double* hi) {
    return VENDREL_DISPATCH(range(d, n, lo, hi));
}

void kernel_buckets(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,
                    std::uint32_t* hist) {
    VENDREL_DISPATCH(buckets(d, n, kmin, shift, b, hist));
}

std::size_t kernel_pick(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out) {
    return VENDREL_DISPATCH(pick(b, n, target, out));
}
