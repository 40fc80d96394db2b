// The AVX-512F build of the row kernels (kernel_templates.h): eight lanes
// for the distances, two pairs of columns per vector for the cross-products,
// contraction off (AVX-512F has fused multiply-adds of its own, which
// "no-fma" does not remove).  Empty where the x86-64 builds do not exist.
#include "kernel_templates.h"

#ifdef VENDREL_X86_BUILDS
VENDREL_DEFINE_BUILD(avx512, VENDREL_AVX512_TARGET, 8)
#endif
