// Limits and messages that several sources share, defined once.
//
// The module uses Armadillo with its 32-bit uword: no matrix holds more than
// ARMA_MAX_UWORD elements.  The R functions refuse results beyond the same
// count before they call the module (max_elements in R/differences.R).
//
// Where the module refuses something before Armadillo or RcppArmadillo would,
// it raises the exception and message that they would raise, so that R code
// meets one message per condition whichever layer refuses it.
#ifndef VENDREL_CONVENTIONS_H
#define VENDREL_CONVENTIONS_H

#include "armadillo_config.h"

#include <cstdint>

namespace vendrel {

// The largest element count (and row count) of a matrix.
const std::uint64_t max_elements = ARMA_MAX_UWORD;

// Armadillo's messages.
extern const char* const msg_rows_out_of_bounds;  // Mat::rows(), std::out_of_range
extern const char* const msg_row_out_of_bounds;   // Mat::row(), std::out_of_range
extern const char* const msg_size_too_large;      // Mat::init(), std::logic_error
extern const char* const msg_detected_nan;        // sort_index(), std::logic_error
extern const char* const msg_singular;            // inv(), std::runtime_error
// RcppArmadillo's sample(), both std::range_error.
extern const char* const msg_sample_too_many;
extern const char* const msg_sample_too_large_pool;

// Whether Armadillo refuses a matrix of rows x cols as too large (its own
// test: only when a dimension exceeds the half-word range).
bool too_large_for_matrix(std::uint64_t rows, std::uint64_t cols);

}  // namespace vendrel

#endif
