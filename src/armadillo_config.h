// Armadillo as RcppArmadillo configures it, for the sources that use
// Armadillo's types but none of Rcpp's R glue (conventions, sampler,
// selection): RcppArmadillo.h would bring all of Rcpp, which costs several
// times Armadillo's own compile time.
//
// Every source must see the same Armadillo, or the classes and inline
// functions that two sources share would differ (32-bit uword, run-time
// checks on, the same class members, the same streams).  So this header
// takes RcppArmadillo's own configuration header and repeats what
// RcppArmadilloForward.h adds to it, save what needs Rcpp's definitions:
// - the extra members of Mat, Col and Row (constructors from Rcpp vectors)
//   are declared, from RcppArmadillo's own prototype headers, so that the
//   classes have the same members in every source; their definitions (the
//   *_MEAT headers) are left out, as templates that only sources including
//   RcppArmadillo.h instantiate;
// - Armadillo's output and error streams are Rcpp's Rcout and Rcerr, from
//   Rcpp's small stream header, and its random generator is R's.
// It also gives Rcpp::checkUserInterrupt() from Rcpp's own small headers:
// the interrupt is the exception that the binding's END_RCPP turns into R's
// interrupt, whichever source throws it.
// A source that includes RcppArmadillo.h includes it before this header
// (each source includes its own header first); this header then adds
// nothing.  Compiler flags (src/Makevars) are the same for every source.
#ifndef VENDREL_ARMADILLO_CONFIG_H
#define VENDREL_ARMADILLO_CONFIG_H

#if !defined(RcppArmadillo__RcppArmadilloForward__h)

#if defined(ARMA_INCLUDES)
#error "Armadillo included before armadillo_config.h"
#endif

// R's headers as Rcpp includes them.
#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#ifndef STRICT_R_HEADERS
#define STRICT_R_HEADERS
#endif
#include <R.h>
#include <Rinternals.h>

#include <ostream>

#include <Rcpp/iostream/Rstreambuf.h>

// Rcpp::checkUserInterrupt() and the exception it throws; Rcpp::Shield, the
// protection of an R object for the lifetime of a C++ scope.
#include <Rcpp/protection/Shield.h>
#include <Rcpp/Interrupt.h>

// Declared by Rmath.h, which R's generator for Armadillo uses.
extern "C" double Rf_runif(double, double);

namespace Rcpp {
template <int RTYPE, bool na, typename VECTOR>
class VectorBase;
template <int RTYPE, bool na, typename MATRIX>
class MatrixBase;
}  // namespace Rcpp

#include <RcppArmadillo/config/RcppArmadilloConfig.h>

#define ARMA_EXTRA_MAT_PROTO RcppArmadillo/internal/Mat_proto.h
#define ARMA_EXTRA_COL_PROTO RcppArmadillo/internal/Col_proto.h
#define ARMA_EXTRA_ROW_PROTO RcppArmadillo/internal/Row_proto.h
#define ARMA_RNG_ALT RcppArmadillo/rng/Alt_R_RNG.h
#define ARMA_DONT_USE_WRAPPER
#if !defined(RCPPARMADILLO_FORCE_DEPRECATE)
#define ARMA_IGNORE_DEPRECATED_MARKER
#endif

#include <armadillo>

#endif

#endif
