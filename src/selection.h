// Selection of the h closest rows (selection.cpp): the pivot of the h
// smallest distances in the stable order, by a radix selection, without
// ordering all rows.
#ifndef VENDREL_SELECTION_H
#define VENDREL_SELECTION_H

#include "armadillo_config.h"

#include <cstdint>
#include <utility>
#include <vector>

// The key of the h-th closest row: rows are ranked by (distance, row number),
// so the h closest are those with d < d*, or d == d* and row <= row*.
struct Pivot {
    double d;
    double row;  // row number as a double, exact below 2^53; +Inf takes every d == d*
};

// The histogram bucket of every distance and the counts of the buckets, as
// the distance kernel fills them (kernel_quadforms in kernels.h).
struct DistanceBuckets {
    std::vector<std::uint16_t> bucket;
    std::vector<std::uint32_t> hist;
    bool filled = false;  // whether the distance kernel wrote them
    bool nan = false;     // whether it met a NaN distance (only when filled)
};

// Buffers of the selection, created once per search and overwritten.
struct SelectBuffers {
    DistanceBuckets db;                // buckets of the distances
    std::vector<std::uint32_t> rows;  // rows of the bucket that holds rank h
    std::vector<std::pair<double, arma::uword> > cand;
};

// The pivot of the h closest among the distances d (1 <= h <= d.n_elem).
// Uses the buckets in buf.db when the distance kernel filled them and the
// bucket of rank h is small; otherwise makes a histogram over the distances'
// own range.  A NaN distance is refused as the stable index sort refuses it.
Pivot pivot_of_closest(const arma::vec& d, arma::uword h, SelectBuffers& buf);

// Puts rows, given in ascending row number, in the stable order of their
// distances d[row] (none NaN): by ascending distance, equal distances by row
// number.  The order is the one std::sort with that comparison gives; larger
// sets are ordered by a radix sort of the distances' keys, which keeps rows
// of equal key in their given order.
void order_rows(const double* d, arma::uvec& rows);

#endif
