// The sources that use Armadillo without Rcpp's R glue (armadillo_config.h),
// compiled as one translation unit: Armadillo's headers are parsed once, and
// the templates that the sources share (products, inverses, determinants,
// index sorts) instantiated once, not once per source.  With R's default
// flags this unit compiles in about a quarter of the time that the seven
// sources take one by one.  src/Makevars names core.o instead of their
// objects.
//
// Each source still compiles on its own.  The helpers in their unnamed
// namespaces share one scope here, so each needs a name that no other of
// these sources uses.
#include "conventions.cpp"
#include "differences.cpp"
#include "distances.cpp"
#include "estimators.cpp"
#include "sampler.cpp"
#include "search.cpp"
#include "selection.cpp"
