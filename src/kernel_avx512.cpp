// The AVX-512F build of the row kernels (kernel_templates.h): eight lanes
// for the distances, two pairs of columns per vector for the cross-products,
// contraction off (AVX-512F has fused multiply-adds of its own, which
// "no-fma" does not remove).  The kernels for any number of columns (32
// registers): distances in chunks of four vectors of rows, four columns j at
// a time; cross-products two rows of up to 12 pairs at a time.  Empty where
// the x86-64 builds do not exist.
#include "kernel_builds.h"

#ifdef VENDREL_X86_BUILDS
#define VENDREL_TARGET VENDREL_AVX512_TARGET
#endif
#include "kernel_templates.h"

#ifdef VENDREL_X86_BUILDS
VENDREL_DEFINE_BUILD(avx512, 8, 4, 4, 12)
#endif
