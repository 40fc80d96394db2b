// The AVX2 build of the row kernels (kernel_templates.h): four lanes, AVX2
// without fused multiply-add.  The kernels for any number of columns (16
// registers): distances in chunks of two vectors of rows, four columns j at a
// time; cross-products two rows of up to 6 pairs at a time.  Empty where the
// x86-64 builds do not exist.
#include "kernel_builds.h"

#ifdef VENDREL_X86_BUILDS
#define VENDREL_TARGET VENDREL_AVX2_TARGET
#endif
#include "kernel_templates.h"

#ifdef VENDREL_X86_BUILDS
VENDREL_DEFINE_BUILD(avx2, 4, 2, 4, 6)
#endif
