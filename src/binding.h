// The module's interface to R: the .Call routines and their registration.
#ifndef VENDREL_BINDING_H
#define VENDREL_BINDING_H

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

extern "C" {
// Argument counts here must agree with the registration table in binding.cpp.
SEXP _Vendrel_MahaD(SEXP XSEXP, SEXP muSEXP, SEXP SSEXP);
SEXP _Vendrel_MahaO(SEXP XSEXP);
SEXP _Vendrel_MahaC(SEXP XSEXP);
SEXP _Vendrel_MahaO2(SEXP XSEXP, SEXP SSEXP);
SEXP _Vendrel_Mdat(SEXP XSEXP, SEXP mSEXP);
// Runs the same worker as _Vendrel_Mdat.
SEXP _Vendrel_mdiff(SEXP XSEXP, SEXP mSEXP);
SEXP _Vendrel_pairdiff(SEXP XSEXP);
SEXP _Vendrel_MCD0(SEXP XSEXP, SEXP alphaSEXP, SEXP nsampSEXP, SEXP nstepSEXP,
                   SEXP factorRawSEXP, SEXP cutoffSEXP, SEXP factorReSEXP);
SEXP _Vendrel_MCDsymALL(SEXP XSEXP, SEXP alphaSEXP, SEXP nsampSEXP, SEXP nstepSEXP,
                        SEXP factorRawSEXP, SEXP cutoffSEXP, SEXP factorReSEXP);
// Here m comes third, making eight arguments.
SEXP _Vendrel_MCDsymM(SEXP XSEXP, SEXP alphaSEXP, SEXP mSEXP, SEXP nsampSEXP, SEXP nstepSEXP,
                      SEXP factorRawSEXP, SEXP cutoffSEXP, SEXP factorReSEXP);
// R finds this function by name when it loads the library; afterwards only registered routines can
// be looked up.
void R_init_Vendrel(DllInfo* dll);
}

#endif
