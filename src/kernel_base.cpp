// The baseline build of the row kernels (kernel_templates.h): the compiler's
// default instruction set, four lanes, contraction into fused multiply-adds
// switched off.  The kernels for any number of columns: distances in chunks
// of one vector of rows, four columns j at a time; cross-products two rows
// of up to 8 pairs at a time.
#include "kernel_templates.h"

VENDREL_DEFINE_BUILD(base, 4, 1, 4, 8)
