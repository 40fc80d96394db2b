// .Call routines of the Vendrel module and their registration.
//
// The frames are written by hand rather than generated into RcppExports.cpp
// by Rcpp::compileAttributes(): the module's interface is fixed (these ten
// routine names, their arities and their order in the registration table),
// whereas the generator derives names, order and table from the sources it
// scans and rewrites them whenever those or Rcpp change.  Each frame is the
// one that Rcpp generates for a function exported with its random-number
// scope on (rng = true), and nothing else.
//
// Every routine is the standard Rcpp frame: BEGIN_RCPP/END_RCPP turn any
// exception into an R error condition (class: the exception's class, then
// "C++Error", "error", "condition"), the RNGScope makes R's uniform generator
// usable inside and stores its state back on the way out, also on error, and
// input_parameter<> views R's double storage as read-only Armadillo objects
// (other numeric types are coerced by R first).  Scalars are converted when the
// worker is called, after the data matrix.  The workers do the rest; the
// distance routines and the builders write their result straight into the R
// matrix that Rcpp::wrap() would have copied it into (distances.h,
// differences.h).  This is the one source that converts R objects: the
// estimators return their matrices (estimators.h) and the list is made here,
// so that no other source needs Rcpp's full headers.
#include <RcppArmadillo.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "binding.h"
#include "conventions.h"
#include "differences.h"
#include "distances.h"
#include "estimators.h"

namespace {

// Armadillo is built with 32-bit sizes here; an argument with more elements
// than that cannot be viewed without truncating its length, so it is refused
// before it is converted.
void check_elements(SEXP x) {
    if (static_cast<std::uint64_t>(Rf_xlength(x)) > vendrel::max_elements) {
        throw std::length_error(
            "a matrix or vector argument has 2^32 or more elements; "
            "Vendrel supports at most " + std::to_string(vendrel::max_elements) +
            " elements per argument");
    }
}

// An estimator's result as the R list it returns.
SEXP fit_list(const Fit& fit) {
    return Rcpp::List::create(Rcpp::Named("indexOptimal") = fit.indexOptimal,
                              Rcpp::Named("SigmaRaw") = fit.SigmaRaw,
                              Rcpp::Named("SigmaRe") = fit.SigmaRe);
}

}  // namespace

typedef Rcpp::traits::input_parameter<const arma::mat&>::type MatParam;
typedef Rcpp::traits::input_parameter<const arma::rowvec&>::type RowvecParam;
typedef Rcpp::traits::input_parameter<int>::type IntParam;
typedef Rcpp::traits::input_parameter<double>::type DoubleParam;

SEXP _Vendrel_MahaD(SEXP XSEXP, SEXP muSEXP, SEXP SSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    check_elements(muSEXP);
    RowvecParam mu(muSEXP);
    check_elements(SSEXP);
    MatParam S(SSEXP);
    rcpp_result_gen = MahaD_R(X, mu, S);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_MahaO(SEXP XSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    rcpp_result_gen = MahaO_R(X);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_MahaC(SEXP XSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    rcpp_result_gen = MahaC_R(X);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_MahaO2(SEXP XSEXP, SEXP SSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    check_elements(SSEXP);
    MatParam S(SSEXP);
    rcpp_result_gen = MahaO2_R(X, S);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_Mdat(SEXP XSEXP, SEXP mSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    IntParam m(mSEXP);
    rcpp_result_gen = Mdat_R(X, m);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_mdiff(SEXP XSEXP, SEXP mSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    IntParam m(mSEXP);
    rcpp_result_gen = Mdat_R(X, m);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_pairdiff(SEXP XSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    rcpp_result_gen = pairdiff_R(X);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_MCD0(SEXP XSEXP, SEXP alphaSEXP, SEXP nsampSEXP, SEXP nstepSEXP,
                   SEXP factorRawSEXP, SEXP cutoffSEXP, SEXP factorReSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    DoubleParam alpha(alphaSEXP);
    IntParam nsamp(nsampSEXP);
    IntParam nstep(nstepSEXP);
    DoubleParam factorRaw(factorRawSEXP);
    DoubleParam cutoff(cutoffSEXP);
    DoubleParam factorRe(factorReSEXP);
    rcpp_result_gen = fit_list(MCD0(X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe));
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_MCDsymALL(SEXP XSEXP, SEXP alphaSEXP, SEXP nsampSEXP, SEXP nstepSEXP,
                        SEXP factorRawSEXP, SEXP cutoffSEXP, SEXP factorReSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    DoubleParam alpha(alphaSEXP);
    IntParam nsamp(nsampSEXP);
    IntParam nstep(nstepSEXP);
    DoubleParam factorRaw(factorRawSEXP);
    DoubleParam cutoff(cutoffSEXP);
    DoubleParam factorRe(factorReSEXP);
    Fit fit;
    try {
        fit = MCDsymALL(X, alpha, nsamp, nstep, factorRaw, cutoff, factorRe);
    } catch (const StopRequest& refused) {
        Rcpp::stop(refused.message);
    }
    rcpp_result_gen = fit_list(fit);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _Vendrel_MCDsymM(SEXP XSEXP, SEXP alphaSEXP, SEXP mSEXP, SEXP nsampSEXP, SEXP nstepSEXP,
                      SEXP factorRawSEXP, SEXP cutoffSEXP, SEXP factorReSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    check_elements(XSEXP);
    MatParam X(XSEXP);
    DoubleParam alpha(alphaSEXP);
    IntParam m(mSEXP);
    IntParam nsamp(nsampSEXP);
    IntParam nstep(nstepSEXP);
    DoubleParam factorRaw(factorRawSEXP);
    DoubleParam cutoff(cutoffSEXP);
    DoubleParam factorRe(factorReSEXP);
    rcpp_result_gen = fit_list(MCDsymM(X, alpha, m, nsamp, nstep, factorRaw, cutoff, factorRe));
    return rcpp_result_gen;
    END_RCPP
}

static const R_CallMethodDef CallEntries[] = {
    {"_Vendrel_MahaD", (DL_FUNC) &_Vendrel_MahaD, 3},
    {"_Vendrel_MahaO", (DL_FUNC) &_Vendrel_MahaO, 1},
    {"_Vendrel_MahaC", (DL_FUNC) &_Vendrel_MahaC, 1},
    {"_Vendrel_MahaO2", (DL_FUNC) &_Vendrel_MahaO2, 2},
    {"_Vendrel_Mdat", (DL_FUNC) &_Vendrel_Mdat, 2},
    {"_Vendrel_mdiff", (DL_FUNC) &_Vendrel_mdiff, 2},
    {"_Vendrel_pairdiff", (DL_FUNC) &_Vendrel_pairdiff, 1},
    {"_Vendrel_MCD0", (DL_FUNC) &_Vendrel_MCD0, 7},
    {"_Vendrel_MCDsymALL", (DL_FUNC) &_Vendrel_MCDsymALL, 7},
    {"_Vendrel_MCDsymM", (DL_FUNC) &_Vendrel_MCDsymM, 8},
    {NULL, NULL, 0}
};

void R_init_Vendrel(DllInfo* dll) {
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
