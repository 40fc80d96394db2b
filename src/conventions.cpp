/*
 * Defines the shared error texts and the size test that the difference builders apply before
 * allocating a result.
 */
#include "conventions.h"

namespace vendrel {

const char* const msg_rows_out_of_bounds = "Mat::rows(): indices out of bounds or incorrectly used";
const char* const msg_row_out_of_bounds = "Mat::row(): index out of bounds";
const char* const msg_size_too_large =
    "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD";
const char* const msg_detected_nan = "sort_index(): detected NaN";
const char* const msg_singular = "inv(): matrix is singular";
const char* const msg_sample_too_many = "Tried to sample more elements than in x without replacement";
const char* const msg_sample_too_large_pool =
    "R uses .Internal(sample2(n, size) for this case, which is not implemented.";

bool too_large_for_matrix(std::uint64_t rows, std::uint64_t cols) {
    // With 32-bit words the half-word limit is 65535, and 65535 squared still fits.
    if (rows <= ARMA_MAX_UHWORD && cols <= ARMA_MAX_UHWORD) {
        return false;
    }
    // Multiplying as doubles avoids the wrap-around that a 64-bit product could suffer.
    return static_cast<double>(rows) * static_cast<double>(cols) > static_cast<double>(ARMA_MAX_UWORD);
}

}  // namespace vendrel
