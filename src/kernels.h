// Row kernels of the search engine and of the distance routines
// (kernels.cpp): four rows at a time, or eight with AVX-512, the widest build
// that the processor has chosen at run time.  Every entry point gives
// bit-identical results on every machine.
#ifndef VENDREL_KERNELS_H
#define VENDREL_KERNELS_H

#include <cstddef>
#include <cstdint>

// Buckets of the histograms that the radix selection (selection.cpp) builds:
// the fixed histogram that kernel_quadforms fills, and at most this many over
// the distances' own range (kernel_buckets).
const std::size_t histogram_buckets = 4096;

// d[i] = sum_j r_j (G_jj r_j + sum_{k>j} G_jk r_k) for the n rows r of the
// column-major n x p matrix X; G is the packed upper triangle (row j: G_jj,
// G_j,j+1, ..., G_j,p-1).  p >= 1.  Each d[i] also gets its bucket b[i] among
// histogram_buckets (64 per binade over [2^-30, 2^34), lower values in the
// first bucket, higher ones in the last), counted in
// hist[0..2 histogram_buckets), which the caller has zeroed: the rows of a
// block alternate between the first and the second half, so that consecutive
// increments rarely wait on each other; the sum of the halves is the
// histogram.  Returns false when some d[i] is NaN.
bool kernel_quadforms(const double* X, std::size_t n, int p, const double* G, double* d,
                      std::uint16_t* b, std::uint32_t* hist);

// d[i] = the quadratic form of kernel_quadforms, operation for operation, of
// the row r = x_i - mu (x_i when mu is null) for the n rows x_i of the
// column-major matrix X with column stride ld; mu has p elements, r_k is
// formed as x_ik - mu_k.  With mu null and ld = n the values are those of
// kernel_quadforms bit for bit.  No buckets; a NaN in a row gives a NaN d[i].
void kernel_distances(const double* X, std::size_t ld, std::size_t n, int p, const double* mu, const double* G,
                      double* d);

// acc[(j p + k) 4 + l] += sum over the rows c = l, l + 4, ... below m of
// X[c, j] X[c, k] for j <= k, where row c counts only if lane c % 4 of
// sel[c / 4] is set.  X has column stride ld; m is a multiple of 4.  A row
// left out adds exact zeros provided its values are finite.
void kernel_cross(const double* X, std::size_t ld, std::size_t m, int p,
                  const std::int64_t* sel, double* acc);

// sel[4 t + l] = all ones when row i0 + 4t + l (for 4t + l < m, m a multiple
// of 4) has d < pd, or d == pd and row number <= prow; zero otherwise.
// Returns the number of rows set.
std::size_t kernel_select(const double* d, std::size_t i0, std::size_t m, double pd, double prow,
                          std::int64_t* sel);

// Smallest and largest of d[0..n); returns false when some d[i] is NaN.
bool kernel_range(const double* d, std::size_t n, double* lo, double* hi);

// b[i] = (key(d[i]) - kmin) >> shift, where key maps the doubles (no NaN, -0
// as +0) to unsigned integers of the same order, and hist[b[i]] += 1.  The
// caller makes every b[i] fit in 16 bits.
void kernel_buckets(const double* d, std::size_t n, std::uint64_t kmin, int shift, std::uint16_t* b,
                    std::uint32_t* hist);

// Writes the i with b[i] == target, ascending, to out; returns their number.
std::size_t kernel_pick(const std::uint16_t* b, std::size_t n, std::uint16_t target, std::uint32_t* out);

#endif
