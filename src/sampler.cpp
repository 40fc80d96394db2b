// Random starts.
//
// Rcpp::RcppArmadillo::sample(pool, size, false) over pool = 0, 1, ..., N-1
// checks its arguments, then builds a pool of N row numbers and makes size
// draws: with n numbers left it takes slot floor(n * unif_rand()) and refills
// that slot with the last one.  draw_start makes exactly these draws, with
// the same checks and messages, without building the pool: only the slots
// that the start's draws touch differ from their own number, and `moved`
// remembers those (slot, content) pairs for the start.  It must run inside
// the random-number scope of the call frame.
#include "sampler.h"

#include <stdexcept>

#include "conventions.h"

namespace {

int pool_slot(const std::vector<std::pair<int, int> >& moved, int slot) {
    for (std::size_t t = moved.size(); t-- > 0;) {
        if (moved[t].first == slot) {
            return moved[t].second;
        }
    }
    return slot;
}

}  // namespace

void check_draws(arma::uword N, int size) {
    // sample() takes the pool's length as an int.
    const int nOrig = static_cast<int>(N);
    if (size > nOrig) {
        throw std::range_error(vendrel::msg_sample_too_many);
    }
    if (nOrig > 1e+07 && size <= nOrig / 2) {
        throw std::range_error(vendrel::msg_sample_too_large_pool);
    }
}

void draw_start(arma::uword N, int size, std::vector<std::pair<int, int> >& moved, arma::uvec& s) {
    check_draws(N, size);
    moved.clear();
    int left = static_cast<int>(N);
    for (int t = 0; t < size; ++t) {
        const int jj = left * unif_rand();
        s(t) = static_cast<arma::uword>(pool_slot(moved, jj));
        --left;
        const int last = pool_slot(moved, left);
        bool found = false;
        for (std::pair<int, int>& m : moved) {
            if (m.first == jj) {
                m.second = last;
                found = true;
            }
        }
        if (!found) {
            moved.push_back(std::make_pair(jj, last));
        }
    }
}
