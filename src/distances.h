// Squared Mahalanobis distances of the rows of a data matrix.
#ifndef VENDREL_DISTANCES_H
#define VENDREL_DISTANCES_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <vector>

// Distances to the origin under a given scatter; an n x 1 column.
arma::colvec MahaO2(const arma::mat& X, const arma::mat& S);
// Distances to a given centre under a given scatter; a 1 x n row.
arma::rowvec MahaD(const arma::mat& X, const arma::rowvec& mu, const arma::mat& S);
// Distances to the origin under X'X / (n - 1).
arma::rowvec MahaO(const arma::mat& X);
// Distances to the column means under the sample covariance.
arma::rowvec MahaC(const arma::mat& X);

// Scratch of the engine's distances: the histogram bucket of every distance
// and the counts of the 4096 buckets (see kernels.h).
struct DistanceBuckets {
    std::vector<std::uint16_t> bucket;
    std::vector<std::uint32_t> hist;
    bool filled = false;  // whether the blocked kernel wrote them
    bool nan = false;     // whether it met a NaN distance (only when filled)
};

// The engine's form of MahaO2: the distances of all rows of X under a scatter
// whose inverse Sinv (from arma::inv, square of order X.n_cols) the caller has
// already formed, written into d, which must hold X.n_rows elements.  xmax is
// the largest absolute value in X; the caller passes it because X does not
// change between calls.  When X is finite and no intermediate value can come
// near the overflow threshold the rows are evaluated in blocks, the quadratic
// form taken over the symmetric part of Sinv, and the buckets are filled;
// otherwise each row is evaluated exactly as MahaO2 does, so that infinite and
// NaN distances arise as there, and the buckets are left unfilled.  The values
// agree with MahaO2's to rounding.
void origin_distances(const arma::mat& X, const arma::mat& Sinv, double xmax, arma::vec& d,
                      DistanceBuckets& buckets);

// Largest absolute value of a matrix; NaN or +Inf when it is not finite.
double max_abs(const arma::mat& X);

#endif
