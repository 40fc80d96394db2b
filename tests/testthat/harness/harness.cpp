// Test harness, built once by helper-harness.R and cached (its entry points
// refuse sizes that the kernels would read past): the three builds of the
// row kernels (linked from the kernel archive that the installed package
// holds, declared in its kernel_builds.h), the row-by-row distances that the
// kernels replaced, and the draw model of Rcpp::RcppArmadillo::sample().
// Nothing of this is part of the package.
#include <RcppArmadillo.h>
#include <RcppArmadilloExtensions/sample.h>

#include <cstdint>
#include <vector>

#include "kernel_builds.h"
#include "kernels.h"

namespace {

using namespace kernel_builds;

int path_of(SEXP path) {
    const int k = Rcpp::as<int>(path);
#ifdef VENDREL_X86_BUILDS
    if (k < 0 || k > 2) {
        Rcpp::stop("no such build");
    }
#else
    if (k != 0) {
        Rcpp::stop("no such build");
    }
#endif
    return k;
}

#ifdef VENDREL_X86_BUILDS
#define HARNESS_CALL(k, kernel, args) \
    ((k) == 2 ? kernel##_avx512 args : ((k) == 1 ? kernel##_avx2 args : kernel##_base args))
#else
#define HARNESS_CALL(k, kernel, args) (kernel##_base args)
#endif

}  // namespace

extern "C" {

// The builds this processor can run: 0 (baseline), up to 1 (AVX2) or 2 (AVX-512F).
SEXP h_level() {
    return Rf_ScalarInteger(simd_level());
}

SEXP h_quadforms(SEXP Xs, SEXP Gs, SEXP paths) {
    BEGIN_RCPP
    const Rcpp::NumericMatrix X(Xs);
    const Rcpp::NumericVector G(Gs);
    const int k = path_of(paths);
    const std::size_t n = X.nrow();
    if (G.size() != static_cast<R_xlen_t>(X.ncol()) * (X.ncol() + 1) / 2) {
        Rcpp::stop("packed inverse out of range");
    }
    Rcpp::NumericVector d(n);
    Rcpp::IntegerVector b(n);
    std::vector<std::uint16_t> b16(n);
    std::vector<std::uint32_t> hist(2 * histogram_buckets, 0);
    const bool ok = HARNESS_CALL(k, quadforms, (X.begin(), n, X.ncol(), G.begin(), d.begin(), b16.data(), hist.data()));
    std::copy(b16.begin(), b16.end(), b.begin());
    return Rcpp::List::create(Rcpp::Named("d") = d, Rcpp::Named("bucket") = b,
                              Rcpp::Named("hist") = Rcpp::NumericVector(hist.begin(), hist.end()),
                              Rcpp::Named("ok") = ok);
    END_RCPP
}

// Rows first .. first + n - 1 (0-based) of X, less mu unless mu is NULL.
SEXP h_distances(SEXP Xs, SEXP firsts, SEXP ns, SEXP mus, SEXP Gs, SEXP paths) {
    BEGIN_RCPP
    const Rcpp::NumericMatrix X(Xs);
    const Rcpp::NumericVector G(Gs);
    const int k = path_of(paths);
    const std::size_t first = Rcpp::as<int>(firsts);
    const std::size_t n = Rcpp::as<int>(ns);
    const double* mu = Rf_isNull(mus) ? nullptr : REAL(mus);
    if (first + n > static_cast<std::size_t>(X.nrow()) || (mu != nullptr && Rf_xlength(mus) != X.ncol()) ||
        G.size() != static_cast<R_xlen_t>(X.ncol()) * (X.ncol() + 1) / 2) {
        Rcpp::stop("rows, centre or packed inverse out of range");
    }
    Rcpp::NumericVector d(n);
    HARNESS_CALL(k, distances, (X.begin() + first, X.nrow(), n, X.ncol(), mu, G.begin(), d.begin()));
    return d;
    END_RCPP
}

// Rows first .. first + m - 1 of X, those with sel TRUE: the accumulators,
// starting from acc.
SEXP h_cross(SEXP Xs, SEXP firsts, SEXP sels, SEXP accs, SEXP paths) {
    BEGIN_RCPP
    const Rcpp::NumericMatrix X(Xs);
    const Rcpp::LogicalVector sel(sels);
    Rcpp::NumericVector acc = Rcpp::clone(Rcpp::NumericVector(accs));
    const int k = path_of(paths);
    const std::size_t first = Rcpp::as<int>(firsts);
    if (first + sel.size() > static_cast<std::size_t>(X.nrow()) || sel.size() % 4 != 0 ||
        acc.size() != static_cast<R_xlen_t>(X.ncol()) * X.ncol() * 4) {
        Rcpp::stop("rows, mask or accumulators out of range");
    }
    std::vector<std::int64_t> s(sel.size());
    for (R_xlen_t i = 0; i < sel.size(); ++i) {
        s[i] = sel[i] ? -1 : 0;
    }
    HARNESS_CALL(k, cross, (X.begin() + first, X.nrow(), s.size(), X.ncol(), s.data(), acc.begin()));
    return acc;
    END_RCPP
}

SEXP h_select(SEXP ds, SEXP i0s, SEXP pds, SEXP prows, SEXP paths) {
    BEGIN_RCPP
    const Rcpp::NumericVector d(ds);
    const int k = path_of(paths);
    if (d.size() % 4 != 0) {
        Rcpp::stop("the selection takes a multiple of four rows");
    }
    std::vector<std::int64_t> s(d.size());
    const std::size_t count = HARNESS_CALL(k, select, (d.begin(), Rcpp::as<int>(i0s), d.size(),
                                                        Rcpp::as<double>(pds), Rcpp::as<double>(prows), s.data()));
    Rcpp::NumericVector sel(s.begin(), s.end());
    return Rcpp::List::create(Rcpp::Named("sel") = sel, Rcpp::Named("count") = static_cast<double>(count));
    END_RCPP
}

SEXP h_range(SEXP ds, SEXP paths) {
    BEGIN_RCPP
    const Rcpp::NumericVector d(ds);
    const int k = path_of(paths);
    double lo = 0.0, hi = 0.0;
    const bool ok = HARNESS_CALL(k, range, (d.begin(), d.size(), &lo, &hi));
    return Rcpp::List::create(Rcpp::Named("lo") = lo, Rcpp::Named("hi") = hi, Rcpp::Named("ok") = ok);
    END_RCPP
}

// Buckets over the distances' range as the radix selection forms them, and
// the rows of bucket target.
SEXP h_buckets(SEXP ds, SEXP kmins, SEXP shifts, SEXP targets, SEXP paths) {
    BEGIN_RCPP
    const Rcpp::NumericVector d(ds);
    const int k = path_of(paths);
    const std::uint64_t kmin = static_cast<std::uint64_t>(Rcpp::as<double>(kmins));
    const int shift = Rcpp::as<int>(shifts);
    std::vector<std::uint16_t> b(d.size());
    std::vector<std::uint32_t> hist(65536, 0);
    HARNESS_CALL(k, buckets, (d.begin(), d.size(), kmin, shift, b.data(), hist.data()));
    std::vector<std::uint32_t> rows(d.size());
    const std::size_t m = HARNESS_CALL(k, pick, (b.data(), b.size(), static_cast<std::uint16_t>(Rcpp::as<int>(targets)),
                                                 rows.data()));
    return Rcpp::List::create(Rcpp::Named("bucket") = Rcpp::IntegerVector(b.begin(), b.end()),
                              Rcpp::Named("hist") = Rcpp::NumericVector(hist.begin(), hist.end()),
                              Rcpp::Named("rows") = Rcpp::NumericVector(rows.begin(), rows.begin() + m));
    END_RCPP
}

// The row-by-row distances: arma::inv(S), then r * Sinv * r' for each row r
// (less mu unless it is NULL); and the inverse itself.
SEXP h_rowwise(SEXP Xs, SEXP mus, SEXP Ss) {
    BEGIN_RCPP
    const arma::mat X = Rcpp::as<arma::mat>(Xs);
    const arma::mat S = Rcpp::as<arma::mat>(Ss);
    const arma::mat Sinv = arma::inv(S);
    arma::vec d(X.n_rows);
    arma::rowvec mu;
    if (!Rf_isNull(mus)) {
        mu = Rcpp::as<arma::rowvec>(mus);
    }
    for (arma::uword i = 0; i < X.n_rows; ++i) {
        const arma::rowvec r = Rf_isNull(mus) ? arma::rowvec(X.row(i)) : arma::rowvec(X.row(i) - mu);
        d(i) = arma::as_scalar(r * Sinv * r.t());
    }
    return Rcpp::List::create(Rcpp::Named("d") = Rcpp::NumericVector(d.begin(), d.end()),
                              Rcpp::Named("Sinv") = Sinv);
    END_RCPP
}

// The same for the scatter that MahaO (centred FALSE) or MahaC (TRUE) forms
// from X, with the centre (the column means, or zeros).
SEXP h_rowwise_own(SEXP Xs, SEXP centreds) {
    BEGIN_RCPP
    const arma::mat X = Rcpp::as<arma::mat>(Xs);
    const bool centred = Rcpp::as<bool>(centreds);
    arma::rowvec mu(X.n_cols, arma::fill::zeros);
    arma::mat S;
    if (centred) {
        mu = arma::mean(X);
        S = arma::cov(X);
    } else {
        S = arma::trans(X) * X / (static_cast<double>(X.n_rows) - 1.0);
    }
    const arma::mat Sinv = arma::inv(S);
    arma::vec d(X.n_rows);
    for (arma::uword i = 0; i < X.n_rows; ++i) {
        const arma::rowvec r = X.row(i) - mu;
        d(i) = arma::as_scalar(r * Sinv * r.t());
    }
    return Rcpp::List::create(Rcpp::Named("d") = Rcpp::NumericVector(d.begin(), d.end()),
                              Rcpp::Named("Sinv") = Sinv,
                              Rcpp::Named("mu") = Rcpp::NumericVector(mu.begin(), mu.end()));
    END_RCPP
}

// nsamp draws of size rows from 0..N-1 by Rcpp::RcppArmadillo::sample().
SEXP h_starts(SEXP Ns, SEXP sizes, SEXP nsamps) {
    BEGIN_RCPP
    Rcpp::RNGScope scope;
    const int N = Rcpp::as<int>(Ns);
    const int size = Rcpp::as<int>(sizes);
    const int nsamp = Rcpp::as<int>(nsamps);
    const arma::vec pool = arma::regspace<arma::vec>(0, 1, static_cast<double>(N) - 1);
    arma::vec out(size * nsamp);
    for (int k = 0; k < nsamp; ++k) {
        out.subvec(k * size, (k + 1) * size - 1) = Rcpp::RcppArmadillo::sample(pool, size, false);
    }
    return Rcpp::NumericVector(out.begin(), out.end());
    END_RCPP
}

}  // extern "C"
