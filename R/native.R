# The door to the native module: every .Call of the package's R code, and all
# that the R code relies on about the native routines besides their results.
#
# Contract with src/ (what R replays or relies on, and the test that pins it):
#
# * Random draws.  A search of `nsamp` starts draws exactly nsamp * (p + 1)
#   uniforms from R's generator, start after start (draws_per_start()); no
#   other routine draws.  The rows of a start are those of the sampler of
#   src/sampler.cpp (RcppArmadillo's sample() without replacement), replayed
#   in R by start_subsets().  Pinned by test-native-search.R (the sampler
#   against its model sampler_draw() of helper-vendrel.R) and by
#   test-fit-search.R ("the fit foresees the rows of its starts").
# * Chunks.  The MCD0 search on a working matrix, with the coverage that
#   gives a method's subset size (working_alpha()), is the search of that
#   method; starts run in chunks from the random state where the chunk before
#   left it give the one call's result.  Pinned by test-fit-search.R ("any
#   chunking of the starts gives the plain function's result").
# * Failures.  A scatter that cannot be inverted stops a search as a whole
#   with `singular_message` (Armadillo's inv()), the one native error that R
#   recognises (is_singular_error()); every other error passes through.  The
#   random state that a failed search leaves says how many starts it drew
#   (starts_drawn()).  With no concentration step and a raw factor of 1 the
#   reweighting inverts a start's own scatter; with a raw factor of NaN the
#   reweighting's inversion lets a singular subset through, so the step
#   that fails is the one after it (diagnose_start()).  Pinned by
#   test-fit-singular.R and test-fit-search.R.
# * Sizes.  No matrix holds more than max_elements elements
#   (vendrel::max_elements, ARMA_MAX_UWORD, in src/conventions.h); the
#   random starts draw from at most max_working_rows rows.  The native
#   search scales a working matrix whose largest value lies beyond 2^+-128
#   (src/search.cpp), exactly and by a power of two, so its choices are
#   those on the matrix given.  Pinned by
#   test-native-binding.R and test-native-estimators.R.
#
# The random state is saved and restored in one way (keep_rng_state()).

# ---------------------------------------------------------------------------
# Constants shared with src/

# The largest element count of a matrix in the module: Armadillo's with its
# 32-bit sizes (ARMA_MAX_UWORD; vendrel::max_elements in src/conventions.h).
max_elements <- 4294967295

# Most working rows the random starts can be drawn from.
max_working_rows <- 1e7

# Each random start draws p + 1 distinct working rows, one uniform random
# number each (the native sampler); no other part of the search draws.
draws_per_start <- function(p) p + 1L

# The native error of a scatter matrix that cannot be inverted.
singular_message <- "inv(): matrix is singular"

is_singular_error <- function(e) identical(conditionMessage(e), singular_message)

# ---------------------------------------------------------------------------
# The routines

# One call of a native estimator on the data X (the working matrix itself
# for MCD0).
native_estimator <- function(method, X, alpha, m, nsamp, nstep, k) {
  switch(method,
    MCD0 = .Call(`_Vendrel_MCD0`, X, alpha, nsamp, nstep, k$factorRaw, k$cutoff, k$factorRe),
    MCDsymALL = .Call(`_Vendrel_MCDsymALL`, X, alpha, nsamp, nstep, k$factorRaw, k$cutoff, k$factorRe),
    MCDsymM = .Call(`_Vendrel_MCDsymM`, X, alpha, m, nsamp, nstep, k$factorRaw, k$cutoff, k$factorRe))
}

# The native MCD0 search of `nsamp` starts on the working matrix s$Z; a
# singular scatter comes back as the error condition, every other error (and
# an interrupt) goes on.
try_search <- function(s, nsamp, nstep, k = s$k) {
  tryCatch(native_estimator("MCD0", s$Z, s$alpha, NULL, nsamp, nstep, k), error = function(e) {
    if (is_singular_error(e)) e else stop(e)
  })
}

# The routines that draw no random number.  Their random-number scope (the
# RNGScope of src/binding.cpp) still reads R's random state on entry and
# writes it back on exit, which in a session without .Random.seed creates
# one, seeded from the clock; without_draws() removes it again, so that a
# fit that draws nothing leaves the session as it found it.
without_draws <- function(expr) {
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) return(expr)
  restore <- keep_rng_state()
  on.exit(restore())
  expr
}

native_pairdiff <- function(X) without_draws(.Call(`_Vendrel_pairdiff`, X))
native_Mdat <- function(X, m) without_draws(.Call(`_Vendrel_Mdat`, X, m))
native_mdiff <- function(X, m) without_draws(.Call(`_Vendrel_mdiff`, X, m))

# The working matrix of a method on the data X.
working_matrix <- function(method, X, m) {
  switch(method,
    MCD0 = X,
    MCDsymALL = native_pairdiff(X),
    MCDsymM = native_Mdat(X, m))
}

# Squared distances of the rows of X to the origin under S (MahaO2); as a
# plain vector when `vector`, else the routine's one-column matrix.
native_MahaO2 <- function(X, S, vector = TRUE) {
  d <- without_draws(.Call(`_Vendrel_MahaO2`, X, S))
  if (vector) dim(d) <- NULL
  d
}

# Squared distances of the rows of X to `center` under S (MahaD); as a plain
# vector when `vector`.
native_MahaD <- function(X, center, S, vector = TRUE) {
  d <- without_draws(.Call(`_Vendrel_MahaD`, X, as.double(center), S))
  if (vector) dim(d) <- NULL
  d
}

native_MahaO <- function(X) without_draws(.Call(`_Vendrel_MahaO`, X))
native_MahaC <- function(X) without_draws(.Call(`_Vendrel_MahaC`, X))

# ---------------------------------------------------------------------------
# R's random state

rng_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

set_rng_state <- function(state) assign(".Random.seed", state, envir = globalenv())

# The one way to leave R's random state as it was: returns a function that
# puts it back (also the generator's kind, and no state when there was none).
# Use as `restore <- keep_rng_state(); on.exit(restore())`.
keep_rng_state <- function() {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  function() {
    if (had) {
      assign(".Random.seed", old, envir = env)
    } else {
      RNGkind(kind[1L], kind[2L], kind[3L])
      if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
    }
    invisible(NULL)
  }
}

# Runs `expr` with R's generator set from `seed` (L'Ecuyer-CMRG), leaving the
# caller's generator as it was.
with_seed <- function(seed, expr) {
  restore <- keep_rng_state()
  on.exit(restore())
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  expr
}

# Advances R's generator by n uniform draws, a bounded number at a time.
skip_draws <- function(n) {
  while (n > 0) {
    k <- min(n, 2^20)
    stats::runif(k)
    n <- n - k
  }
  invisible(NULL)
}

# ---------------------------------------------------------------------------
# The sampler replayed, and failing starts found and diagnosed

# The working rows (1-based, one row per start) of `count` random starts of
# p1 rows each drawn from R's random state `state`, as the native sampler
# draws them: with `left` rows left it takes slot floor(left * u) of a pool
# of the row numbers and refills that slot with the pool's last one.  Only
# the slots a start touches differ from their own number; `pos` and `val`
# hold those (slot, content) pairs, one column per draw, for all starts at
# once.  R's random state is restored.
start_subsets <- function(state, count, N, p1) {
  restore <- keep_rng_state()
  on.exit(restore())
  set_rng_state(state)
  u <- matrix(stats::runif(count * p1), count, p1, byrow = TRUE)
  pos <- val <- matrix(-1, count, p1)
  slot <- function(at) {
    out <- at
    for (t in seq_len(p1)) {
      hit <- pos[, t] == at
      out[hit] <- val[hit, t]
    }
    out
  }
  rows <- matrix(0L, count, p1)
  left <- N
  for (t in seq_len(p1)) {
    jj <- floor(left * u[, t])
    rows[, t] <- as.integer(slot(jj)) + 1L
    left <- left - 1
    last <- slot(rep(left, count))
    moved <- pos == jj
    val[moved] <- rep(last, p1)[moved]
    fresh <- rowSums(moved) == 0
    pos[fresh, t] <- jj[fresh]
    val[fresh, t] <- last[fresh]
  }
  rows
}

# The p + 1 working rows (1-based) that a start from R's current random
# state draws.  Only messages need them.  R's random state is restored.
start_rows <- function(N, size) start_subsets(rng_state(), 1L, N, size)[1L, ]

# After a search that started from `from` and failed leaving R's generator
# at `to`: the number of starts it drew, found by drawing p + 1 uniforms at
# a time from `from`, and the state before the last of them.
starts_drawn <- function(from, to, p1, most) {
  set_rng_state(from)
  before <- from
  for (j in seq_len(most)) {
    before <- rng_state()
    stats::runif(p1)
    if (identical(rng_state(), to)) return(list(j = j, before = before))
  }
  stop("the native search stopped without the random draws that were expected; please report this",
       call. = FALSE)
}

# Where one start from random state `state` meets a scatter that cannot be
# inverted, asked of the native search itself: with no concentration step
# and a raw factor of 1 the reweighting inverts the start's own scatter, so
# an error says the start is singular ("start").  Otherwise the steps are
# run one more at a time with a NaN raw factor (which the reweighting's
# inversion passes through): the first that fails inverts the subset of h
# rows of the step before it ("subset", its rows in `rows`).  "none": the
# start runs through.
diagnose_start <- function(s, state) {
  set_rng_state(state)
  if (inherits(try_search(s, 1L, 0L, list(factorRaw = 1, cutoff = 1, factorRe = 1)), "error")) {
    return(list(stage = "start"))
  }
  nan <- list(factorRaw = NaN, cutoff = s$k$cutoff, factorRe = s$k$factorRe)
  fails <- function(j) {
    set_rng_state(state)
    inherits(try_search(s, 1L, j, nan), "error")
  }
  if (s$nstep > long_start_steps) {
    j <- failing_step(s, state, fails)
    if (is.na(j)) return(list(stage = "none"))
    set_rng_state(state)
    prev <- try_search(s, 1L, j - 1L, nan)
    return(list(stage = "subset", rows = as.integer(prev$indexOptimal)))
  }
  for (j in seq_len(s$nstep)[-1L]) {
    if (!fails(j)) next
    set_rng_state(state)
    prev <- try_search(s, 1L, j - 1L, nan)
    return(list(stage = "subset", rows = as.integer(prev$indexOptimal)))
  }
  list(stage = "none")
}

# The first step (2 or later) of a start of many steps from `state` that
# fails (`fails(j)`: whether j steps fail), or NA when none does.  A step
# that fails makes every later one fail, so the steps 2, 4, 8, ... find a
# failing one and halving finds the first; the search stops without one
# where the steps stay where they are (long_start()).
failing_step <- function(s, state, fails) {
  plain <- list(factorRaw = 1, cutoff = Inf, factorRe = 1)
  lo <- 1L
  hi <- NA
  j <- 2L
  repeat {
    if (fails(j)) {
      hi <- j
      break
    }
    lo <- j
    if (j >= s$nstep) return(NA)
    set_rng_state(state)
    r <- try_search(s, 1L, j, plain)
    if (!inherits(r, "error") && fixed_point(s$Z, r)) return(NA)
    j <- min(s$nstep, 2L * j)
  }
  while (hi - lo > 1L) {
    mid <- (lo + hi) %/% 2L
    if (fails(mid)) hi <- mid else lo <- mid
  }
  hi
}

# The best subset of `nsamp` starts from `state` whose own scatter is
# singular: the native search ran them through and failed only when the
# reweighting inverted that scatter.
best_singular_subset <- function(s, state, nsamp) {
  set_rng_state(state)
  nan <- list(factorRaw = NaN, cutoff = s$k$cutoff, factorRe = s$k$factorRe)
  as.integer(search_starts(s, nsamp, s$nstep, nan)$indexOptimal)
}

# Which of `count` random starts from `state` draw p + 1 working rows that
# span fewer than p dimensions, so that the native search cannot invert their
# scatter.  A guess that the native search has the last word on: a start
# guessed singular runs as a native call of its own (which fails at once
# when the guess is right), so that it never costs the starts before it.
singular_guess <- function(s, state, count) {
  Z <- s$Z
  p <- ncol(Z)
  rows <- start_subsets(state, count, nrow(Z), draws_per_start(p))
  vapply(seq_len(count), function(i) rank_of(Z[rows[i, ], , drop = FALSE]) < p, NA)
}
