// The builds of the row kernels, one source each: kernel_base.cpp (the
// compiler's default instruction set) and, with GCC on x86-64,
// kernel_avx2.cpp and kernel_avx512.cpp.  kernels.cpp chooses among them at
// run time; a test harness that links the package's kernel archive calls
// them one by one to compare them.  Each build has the contracts of the
// kernel_* entry points in kernels.h, and all give bit-identical results.
#ifndef VENDREL_KERNEL_BUILDS_H
#define VENDREL_KERNEL_BUILDS_H

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VENDREL_X86_BUILDS 1
#endif

#define VENDREL_DECLARE_BUILD(SUFFIX)                                                                          \
    bool quadforms_##SUFFIX(const double* X, std::size_t n, int p, const double* G, double* d,                 \
                            std::uint16_t* b, std::uint32_t* hist);                                            \
    void distances_##SUFFIX(const double* X, std::size_t ld, std::size_t n, int p, const double* mu,           \
                            const double* G, double* d);                                                       \
    void cross_##SUFFIX(const double* X, std::size_t ld, std::size_t m, int p, const std::int64_t* sel,        \
                        double* acc);                                                                          \
    std::size_t select_##SUFFIX(const double* d, std::size_t i0, std::size_t m, double pd, double prow,        \
                                std::int64_t* sel);                                                            \
    bool range_##SUFFIX(const double* d, std::size_t n, double* lo, double* hi);                              \
    void buckets_##SUFFIX(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,     \
                          std::uint32_t* hist);                                                                \
    std::size_t pick_##SUFFIX(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out);

namespace kernel_builds {

VENDREL_DECLARE_BUILD(base)
#ifdef VENDREL_X86_BUILDS
VENDREL_DECLARE_BUILD(avx2)
VENDREL_DECLARE_BUILD(avx512)
#endif

// The widest build that the processor and its operating system support:
// 2 AVX-512F, 1 AVX2, 0 neither.
int simd_level();

}  // namespace kernel_builds

#undef VENDREL_DECLARE_BUILD

#endif
