# The exact search's producer of candidates: the native MCD0 search run on
# the fit's one working matrix (the observations, their pair differences or
# their successor differences) with the coverage that gives the method's
# subset size, in chunks of random starts that continue R's random stream.
# The chunks and the random state at the head of each are fixed before any of
# them runs, so the result does not depend on where or in which order they
# run.  Its candidate (the best start's native result, or the h rows of an
# exact fit) goes to the one finish of the searches (finish_search()).

# Sizes of the chunks of `nsamp` starts.  A chunk ends with one extra pass
# over the working rows (the native reweighting), so it holds at least 40
# concentration steps.  With a progress bar, chunks of at least 0.25 s and
# at most about 0.5 s (or 64 chunks) let the bar move and an interrupt
# between two chunks be seen soon.  Without one, the starts run as `parts`
# chunks of equal size (one native call each): one for this process, or one
# per worker and round (round_seconds) on the user's plan, so that the
# workers finish together and no chunk pays a reweighting pass of its own for
# nothing.  The control's chunkStarts fixes the size (for tests of the
# chunking).
chunk_sizes <- function(nsamp, sizes, nstep, control, parts = NULL) {
  if (is.null(parts)) {
    total <- start_seconds(sizes, nstep) * nsamp
    chunks <- max(1, min(nsamp, floor(total / 0.25), max(64, ceiling(total / 0.5))))
    size <- min(nsamp, max(ceiling(40 / nstep), ceiling(nsamp / chunks)))
  } else {
    size <- ceiling(nsamp / parts)
  }
  if (!is.null(control$chunkStarts)) size <- min(nsamp, control$chunkStarts)
  c(rep(size, nsamp %/% size), if (nsamp %% size) nsamp %% size)
}

# Chunks of `nsamp` starts from R's current random state, numbered on from
# `first`: their sizes, first start numbers and random states.  The generator
# is left after all their draws, where one search of `nsamp` starts leaves it.
plan_chunks <- function(nsamp, first, sizes, nstep, control, parts = NULL) {
  len <- chunk_sizes(nsamp, sizes, nstep, control, parts)
  p1 <- draws_per_start(sizes$p)
  starts <- first + c(0, cumsum(len)[-length(len)])
  tasks <- vector("list", length(len))
  for (i in seq_along(len)) {
    tasks[[i]] <- list(first = starts[i], size = len[i], state = rng_state())
    skip_draws(len[i] * p1)
  }
  tasks
}

# ---------------------------------------------------------------------------
# One chunk

# Native calls cost about this many starts besides their starts (the
# reweighting pass and R's share).
call_cost_in_starts <- 3

# Failing starts of a chunk that are diagnosed before the others are taken
# for singular starts.
diagnose_first <- 3L

# Runs the starts of one chunk.  A singular start stops a native search as a
# whole: the starts of the chunk before it are run again, it is skipped, and
# the search goes on with the starts after it.  After the first one, the
# chunk's remaining starts are looked at in R (singular_guess()): those that
# look singular run alone, so that they cost no rerun; singular starts that
# were not foreseen make the pieces smaller.  A singular subset of h rows is
# an exact fit and ends the chunk.  Returns the best native result (by log-determinant
# of the raw scatter, the earlier one on ties), the numbers of the skipped
# starts and, for an exact fit, its start number and rows.
run_chunk <- function(task, s) {
  restore <- keep_rng_state()
  on.exit(restore())
  p1 <- draws_per_start(ncol(s$Z))
  best <- NULL
  best_ld <- Inf
  keep <- function(res) {
    ld <- log_det(res$SigmaRaw)
    if (is.null(best) || ld < best_ld) {
      best <<- res
      best_ld <<- ld
    }
  }
  singular <- numeric(0)
  assumed <- numeric(0)
  diagnosed <- 0L
  surprises <- 0L
  # with singular starts seen before, the chunk's starts are looked at first
  guess <- if (isTRUE(s$guess)) singular_guess(s, task$state, task$size)
  state <- task$state
  done <- 0
  piece <- task$size
  while (done < task$size) {
    len <- min(piece, task$size - done)
    if (!is.null(guess)) {
      # a start guessed singular runs alone; the others up to it together
      next_singular <- which(guess[done + seq_len(len)])[1L]
      if (!is.na(next_singular)) len <- max(1L, next_singular - 1L)
    }
    set_rng_state(state)
    res <- search_starts(s, len)
    if (!inherits(res, "error")) {
      keep(res)
      state <- rng_state()
      done <- done + len
      next
    }
    to <- rng_state()
    fail <- starts_drawn(state, to, p1, len)
    at <- task$first + done + fail$j - 1
    # the first few are asked where they fail; once they have all been
    # singular starts, later ones are taken for singular starts too (an exact
    # fit among them is found when the redraw limit is reached)
    # a start that failed alone and whose rows looked singular in R is
    # always asked: that costs a call that fails at once when the start is
    # singular indeed, and finds an exact fit when it is not
    # (a guessed start runs alone: it is the piece's first)
    guessed <- !is.null(guess) && guess[done + fail$j]
    ask <- guessed || diagnosed < diagnose_first
    r <- if (ask) diagnose_start(s, fail$before) else list(stage = "start")
    if (!ask) assumed <- c(assumed, at) else if (!guessed) diagnosed <- diagnosed + 1L
    if (r$stage == "none") {
      # every start ran through: the reweighting of the piece's best failed
      r <- list(stage = "subset", rows = best_singular_subset(s, state, fail$j))
    }
    if (r$stage == "subset") {
      return(list(best = best, ld = best_ld, singular = singular, assumed = assumed,
                  exact = list(start = at, rows = r$rows)))
    }
    if (fail$j > 1L) {
      set_rng_state(state)
      res <- search_starts(s, fail$j - 1L)
      if (inherits(res, "error")) {
        # they ran through before, so only their reweighting can fail
        rows <- best_singular_subset(s, state, fail$j - 1L)
        return(list(best = best, ld = best_ld, singular = singular, assumed = assumed,
                    exact = list(start = at, rows = rows)))
      }
      keep(res)
    }
    singular <- c(singular, at)
    done <- done + fail$j
    state <- to
    if (guessed) next
    surprises <- surprises + 1L
    if (is.null(guess)) {
      # the first singular start of the chunk: the rest of the chunk's starts
      # are looked at in R, and those that look singular run alone
      guess <- c(logical(done), singular_guess(s, state, task$size - done))
    }
    # singular starts that were not foreseen: pieces of about sqrt(2 c / q)
    # starts balance the cost c of a call against the starts run again after
    # such a start (rate q)
    piece <- max(1, floor(sqrt(2 * call_cost_in_starts * done / surprises)))
  }
  list(best = best, ld = best_ld, singular = singular, assumed = assumed, exact = NULL)
}

# ---------------------------------------------------------------------------
# The chunks on the user's plan

# Without a progress bar, work on the plan's workers runs in rounds of
# about this many expected seconds (about half as many in fact), one chunk
# per worker and round: an interrupt leaves the workers at most a round of
# work to finish before they can be restarted (on_workers()), and a round's
# futures cost about 0.3 s, 3-6% of its work.
round_seconds <- 10

# Runs the chunks: in this process when `workers` is 1, otherwise through
# futures on the user's plan (plan_lapply()), one per worker with a run of
# consecutive chunks, in rounds when a progress bar is shown (so that it
# moves).  The working matrix reaches a forked worker without a copy; a
# worker of another plan receives the data and builds the working matrix
# itself when that is much smaller (s$build).
run_chunks <- function(tasks, s, bar, workers = 1L, progress = FALSE) {
  out <- vector("list", length(tasks))
  if (workers <= 1L || length(tasks) == 1L) {
    for (i in seq_along(tasks)) {
      out[[i]] <- run_chunk(tasks[[i]], s)
      bar$tick(tasks[[i]]$size)
    }
    return(out)
  }
  if (!is.null(s$build)) s$Z <- NULL
  # workers that are not forks receive the working matrix without its row
  # names (200 000 strings at n = 200 000), which the chunks do not read
  if (!is.null(s$Z) && !plan_forks()) rownames(s$Z) <- NULL
  secs <- start_seconds(s$sizes, if (isTRUE(s$long)) expected_steps(s$nstep) else s$nstep) *
    sum(vapply(tasks, `[[`, 0, "size"))
  # without a progress bar the chunks were cut into rounds of one chunk per
  # worker (round_seconds)
  rounds <- if (progress) max(1, min(ceiling(length(tasks) / workers), floor(secs / 2)))
            else ceiling(length(tasks) / workers)
  group <- ceiling(seq_along(tasks) / ceiling(length(tasks) / rounds))
  for (g in unique(group)) {
    idx <- which(group == g)
    # one future per worker, each with a run of consecutive chunks
    runs <- split(idx, ceiling(seq_along(idx) / ceiling(length(idx) / workers)))
    found <- on_workers(plan_lapply(lapply(unname(runs), function(run) tasks[run]), run_chunk_run, s = s))
    out[idx] <- unlist(found, recursive = FALSE)
    bar$tick(sum(vapply(tasks[idx], `[[`, 0, "size")))
  }
  out
}

# Consecutive chunks run one after another (on a worker): their results in
# order, the native result kept only for the best of them (by
# log-determinant, the earlier on ties), which is the only one that can be
# the best of all, so that little travels back from the worker.
run_chunk_run <- function(tasks, s) {
  if (is.null(s$Z)) s$Z <- working_matrix(s$build$method, s$build$X, s$build$m)
  out <- lapply(tasks, run_chunk, s = s)
  keep <- which.min(vapply(out, `[[`, 0, "ld"))
  for (i in seq_along(out)[-keep]) out[[i]]["best"] <- list(NULL)
  out
}

# ---------------------------------------------------------------------------
# The whole search

# Runs the search of nsamp starts on the working matrix Z.  Singular starts
# are skipped; the starts that replace them follow the last chunk in R's
# random stream, so that every start has its own place in the stream and the
# fit consumes p + 1 uniforms per start drawn.  The chunks' results are
# taken in the order of their starts: the first exact fit ends the search,
# and the redraw limit counts singular starts in that order.  Returns the
# candidate: the best start's native result, or the h rows of an exact fit.
chunked_search <- function(a, Z, k, progress, control) {
  p <- ncol(Z)
  p1 <- draws_per_start(p)
  h <- a$sizes$h
  s <- list(Z = Z, alpha = working_alpha(h, nrow(Z), p), nstep = a$nstep, k = k, sizes = a$sizes,
            guess = FALSE, long = a$nstep > long_start_steps)
  # A worker that does not share this process's memory is sent the data
  # rather than a working matrix of at least twice their size, and builds
  # the matrix (the same, bit for bit) itself: that costs less than shipping.
  mb <- 8 * length(Z) / 2^20
  if (!plan_forks() && a$method != "MCD0" && length(Z) >= 2 * length(a$Xu)) {
    s$build <- list(method = a$method, X = a$Xu, m = a$m)
    mb <- 8 * length(a$Xu) / 2^20
  }
  # starts of many steps stop where their steps do (long_start())
  steps <- if (s$long) expected_steps(a$nstep) else a$nstep
  workers <- paying_workers(start_seconds(a$sizes, steps) * a$nsamp, mb, control)
  if (!is.null(control$chunkStarts)) workers <- max(1L, plan_workers())
  from <- rng_state()
  bar <- start_bar(progress, a$nsamp, a$method)
  best <- NULL
  best_ld <- Inf
  skipped <- numeric(0)
  first <- 1
  todo <- a$nsamp
  exact <- function(rows, at) {
    new_candidate(rows, exact = TRUE, starts = at, skipped = skipped)
  }
  while (todo > 0) {
    # the starts that replace singular ones are few: they run here
    w <- if (first == 1 || !is.null(control$chunkStarts)) workers else 1L
    rounds <- if (w > 1L) ceiling(start_seconds(a$sizes, steps) * todo / round_seconds) else 1
    tasks <- plan_chunks(todo, first, a$sizes, steps, control, if (!progress) w * rounds)
    end <- rng_state()
    results <- run_chunks(tasks, s, bar, w, progress)
    for (r in results) {
      for (at in r$singular) {
        skipped <- c(skipped, at)
        if (length(skipped) > a$redraw) {
          set_rng_state(from)
          skip_draws((at - 1) * p1)
          if (at %in% r$assumed) {
            # a start taken for singular may be an exact fit
            before <- rng_state()
            d <- diagnose_start(s, before)
            set_rng_state(before)
            skip_draws(p1)
            if (d$stage == "subset") return(exact(d$rows, at))
          } else {
            skip_draws(p1)
          }
          # too many singular starts: a point that holds as many observations
          # as the subset is an exact fit, in every direction
          point <- point_mass_rows(a, nrow(Z))
          if (!is.null(point)) return(exact(point, at))
          set_rng_state(from)
          skip_draws((at - 1) * p1)
          rows <- start_rows(nrow(Z), p1)
          skip_draws(p1)
          Zr <- Z[rows, , drop = FALSE]
          stop(singularity_message(scatter_verdict(crossprod(Zr))$kind, "start", a = a, rows = rows,
                                   rank = rank_of(Zr), p = p, drawn = at, skipped = skipped),
               call. = FALSE)
        }
      }
      if (!is.null(r$best) && (is.null(best) || r$ld < best_ld)) {
        best <- r$best
        best_ld <- r$ld
      }
      if (!is.null(r$exact)) {
        set_rng_state(from)
        skip_draws(r$exact$start * p1)
        return(exact(r$exact$rows, r$exact$start))
      }
    }
    set_rng_state(end)
    first <- first + todo
    todo <- sum(vapply(results, function(r) length(r$singular), 0))
    # the starts that replace singular ones are looked at before they run
    s$guess <- s$guess || todo > 0
    if (todo > 0) bar$more(todo)
  }
  new_candidate(as.integer(best$indexOptimal), native = best,
                objective = log_det(best$SigmaRaw / k$factorRaw), starts = first - 1,
                skipped = skipped)
}

# ---------------------------------------------------------------------------
# Starts of many steps
#
# The native search runs every start's nstep steps, also after its subset
# has stopped changing, and looks for an interrupt between starts (and
# between steps only on 65 536 working rows or more): a start of a million
# steps is a call of minutes that Ctrl-C cannot stop.  Yet a step is a
# function of the scatter alone (the scatter of the h rows closest under
# it), so a start whose step K keeps the rows of step K - 1, in the same
# order of distance, stays there: every later step gives the same scatter
# and the same rows.  Its result with nstep steps is then, bit for bit, its
# result with K steps.  Starts of more than long_start_steps steps therefore
# run one native call each, of K = 16, 32, 64, ... steps (each call bounded
# to about long_call_seconds), until step K is such a fixed point; the
# distances under the scatter of step K are MahaO2's, the native search's
# own, and the rows of a step are its h closest in the order of the stable
# sort.  Concentration steps reach a fixed point within 10-25 steps on
# ordinary data.  A start that has none within the bounded calls runs whole,
# as one call.

# Starts of more steps than this run as bounded calls.
long_start_steps <- 64L

# Steps of the first bounded call, and the expected seconds of one call.
long_first_steps <- 16L
long_call_seconds <- 0.1

# What a concentration step costs besides its pass over the working rows
# (the inversion, the selection's histogram): measured 8e-6 s at N = 20.
seconds_per_step <- 1e-5

# Concentration steps that a start of `nstep` steps is expected to run.
expected_steps <- function(nstep) if (nstep > long_start_steps) min(nstep, 4L * long_first_steps) else nstep

# Steps of one bounded call on the working rows of `sizes`.
bounded_steps <- function(sizes) {
  step <- seconds_per_row_step * sizes$N * (1 + sizes$p^2 / 50) + seconds_per_step
  max(1, floor(long_call_seconds / step))
}

# `nsamp` starts of `nstep` steps from R's current random state, as the
# native search runs them (try_search()): its result or the singular error,
# the generator left after the starts drawn.  Starts of many steps run one
# at a time (long_start()); the best of them is the one whose raw scatter
# has the smallest log-determinant, the earlier on ties.
search_starts <- function(s, nsamp, nstep = s$nstep, k = s$k) {
  if (!isTRUE(s$long) || nstep <= long_start_steps) return(try_search(s, nsamp, nstep, k))
  best <- NULL
  best_ld <- Inf
  for (i in seq_len(nsamp)) {
    r <- long_start(s, nstep, k)
    if (inherits(r, "error")) return(r)
    # a NaN factor (diagnosis) hides the scatter: its subset's own then ranks
    S <- if (anyNA(r$SigmaRaw)) crossprod(s$Z[r$indexOptimal, , drop = FALSE]) else r$SigmaRaw
    ld <- log_det(S)
    if (is.null(best) || ld < best_ld) {
      best <- r
      best_ld <- ld
    }
  }
  best
}

# One start of `nstep` steps from R's current random state in bounded calls:
# the native result of that start, or its singular error; the generator is
# left after its draws.
long_start <- function(s, nstep = s$nstep, k = s$k) {
  state <- rng_state()
  most <- max(bounded_steps(s$sizes), long_first_steps)
  K <- min(nstep, long_first_steps)
  plain <- list(factorRaw = 1, cutoff = Inf, factorRe = 1)
  repeat {
    set_rng_state(state)
    if (K >= nstep) return(try_search(s, 1L, nstep, k))
    # with a raw factor of 1 the raw scatter is the scatter of step K itself;
    # a failure here is one that the whole start meets too (at a step up to
    # K, or at step K + 1, which inverts the scatter of step K)
    r <- try_search(s, 1L, K, plain)
    if (inherits(r, "error")) return(r)
    if (fixed_point(s$Z, r)) {
      set_rng_state(state)
      return(try_search(s, 1L, K, k))
    }
    if (K >= most) break
    K <- min(nstep, 2L * K, most)
  }
  set_rng_state(state)
  try_search(s, 1L, nstep, k)
}

# Whether the native result `r` of a start with a raw factor of 1 ended at
# a fixed point: the h rows closest under its scatter, in the stable order
# of their distances, are the rows of its last step.
fixed_point <- function(Z, r) {
  rows <- as.integer(r$indexOptimal)
  d <- native_MahaO2(Z, r$SigmaRaw)
  if (anyNA(d)) return(FALSE)
  identical(sort.list(d, method = "radix")[seq_along(rows)], rows)
}
