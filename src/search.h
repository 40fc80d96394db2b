// The concentration search (search.cpp): the engine that the three
// estimators share, and the working matrix as the engine takes it.
#ifndef VENDREL_SEARCH_H
#define VENDREL_SEARCH_H

#include "armadillo_config.h"

// The working matrix of an estimator, examined once per call: its largest
// absolute value, the power of two it is scaled by, and which engine takes
// it (search and reweighting alike).
//
// A matrix whose largest absolute value lies outside [2^-128, 2^128] is
// scaled by a power of two into [0.5, 1): the search is then carried out on
// the scaled matrix, where no cross-product or determinant of its rows can
// overflow or vanish, and the scatters are scaled back.  Multiplying by a
// power of two is exact, and every operation of the search commutes with it,
// so the result is exactly that of the unscaled search wherever the latter's
// intermediate values stay in the range of doubles; the estimators are
// therefore equivariant under a change of scale at every scale whose
// scatters are doubles.
class Working {
public:
    // The caller's matrix, read in place unless it must be scaled (then copied).
    explicit Working(const arma::mat& Z);
    // A matrix the estimator built: scaled in place when it must be.
    explicit Working(arma::mat&& Z);
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

    const arma::mat& rows() const { return *z_; }
    // Whether the blocked engine takes the matrix: finite, at least one
    // column, and no cross-product of its rows near the overflow threshold.
    // Everything else goes through the row-by-row engine, whose infinities
    // and NaNs are then exactly those of the straightforward evaluation.
    bool blocked() const { return blocked_; }
    double xmax() const { return xmax_; }
    // A scatter of rows() in the units of the caller's matrix.
    arma::mat unscaled(const arma::mat& S) const;

private:
    void examine();
    arma::mat own_;
    const arma::mat* z_;
    double xmax_ = 0.0;
    int exponent_ = 0;  // rows() = caller's matrix * 2^-exponent_
    bool blocked_ = false;
};

struct SearchResult {
    arma::mat S;   // best scatter, in the units of rows()
    arma::uvec H;  // its h rows, closest first, 0-based
};

// Refuses, before anything is allocated or drawn, a search that cannot run on
// N rows of p columns: a subset size outside 1..N (Armadillo's Mat::rows()
// error) or, with nsamp >= 1, starts that sample() cannot draw.
void check_search(arma::uword N, arma::uword p, arma::uword h, int nsamp);

// nsamp random starts of p + 1 rows, each refined by nstep concentration
// steps; the start with the smallest determinant wins.
SearchResult MCDsearch(const Working& Z, arma::uword h, int nsamp, int nstep);

// The cross-product of the rows of Z whose squared distance under S is at
// most cutoff, divided by their number, in the units of rows().
arma::mat scatter_within(const Working& Z, const arma::mat& S, double cutoff);

#endif
