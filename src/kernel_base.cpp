// The baseline build of the row kernels (kernel_templates.h): the compiler's
// default instruction set, four lanes, contraction into fused multiply-adds
// switched off.
#include "kernel_templates.h"

VENDREL_DEFINE_BUILD(base, VENDREL_BASE_TARGET, 4)
