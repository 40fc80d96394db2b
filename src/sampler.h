// Random starts of the search (sampler.cpp): p + 1 distinct rows drawn from
// R's uniform generator as Rcpp::RcppArmadillo::sample() draws them.
//
// Contract with R: a start consumes exactly `size` (= p + 1) uniforms, and
// the rows it yields are those that R/native.R replays (start_subsets();
// the contract is stated at the head of R/native.R), pinned by the model
// sampler_draw() in tests/testthat/helper-vendrel.R.
#ifndef VENDREL_SAMPLER_H
#define VENDREL_SAMPLER_H

#include "armadillo_config.h"

#include <utility>
#include <vector>

// Refuses, with sample()'s exception and message, draws of size rows from N
// that sample() would refuse.  Draws nothing.
void check_draws(arma::uword N, int size);

// Draws size distinct row numbers from 0..N-1 into s (which holds size
// elements), in the order drawn.  `moved` is scratch, reused between starts.
void draw_start(arma::uword N, int size, std::vector<std::pair<int, int> >& moved, arma::uvec& s);

#endif
