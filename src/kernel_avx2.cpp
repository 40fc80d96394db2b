// The AVX2 build of the row kernels (kernel_templates.h): four lanes, AVX2
// without fused multiply-add.  Empty where the x86-64 builds do not exist.
#include "kernel_templates.h"

#ifdef VENDREL_X86_BUILDS
VENDREL_DEFINE_BUILD(avx2, VENDREL_AVX2_TARGET, 4)
#endif
