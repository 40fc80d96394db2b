# The search of scatterMcd(): the native MCD0 search run on the fit's one
# working matrix (the observations, their pair differences or their successor
# differences) with the coverage that gives the method's subset size, in
# chunks of random starts that continue R's random stream.  The chunks and the
# random state at the head of each are fixed before any of them runs, so the
# result does not depend on where or in which order they run.

# Each random start draws p + 1 distinct working rows, one uniform random
# number each (the native sampler); no other part of the search draws.
draws_per_start <- function(p) p + 1L

rng_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) set.seed(NULL)
  get(".Random.seed", envir = globalenv(), inherits = FALSE)
}

set_rng_state <- function(state) assign(".Random.seed", state, envir = globalenv())

# Advances R's generator by n uniform draws, a bounded number at a time.
skip_draws <- function(n) {
  while (n > 0) {
    k <- min(n, 2^20)
    stats::runif(k)
    n <- n - k
  }
  invisible(NULL)
}

# Sizes of the chunks of `nsamp` starts.  A chunk ends with one extra pass
# over the working rows (the native reweighting), so it holds at least 40
# concentration steps; otherwise chunks of at least 0.25 s and at most about
# 0.5 s (or 64 chunks) let the progress bar move, several workers share the
# starts, and an interrupt between two chunks be seen soon.
# (The option Vendrel.chunkStarts fixes the size, for tests of the chunking.)
chunk_sizes <- function(nsamp, sizes, nstep) {
  total <- start_seconds(sizes, nstep) * nsamp
  chunks <- max(1, min(nsamp, floor(total / 0.25), max(64, ceiling(total / 0.5))))
  size <- min(nsamp, max(ceiling(40 / nstep), ceiling(nsamp / chunks)))
  size <- min(nsamp, getOption("Vendrel.chunkStarts", size))
  c(rep(size, nsamp %/% size), if (nsamp %% size) nsamp %% size)
}

# Chunks of `nsamp` starts from R's current random state, numbered on from
# `first`: their sizes, first start numbers and random states.  The generator
# is left after all their draws, where one search of `nsamp` starts leaves it.
plan_chunks <- function(nsamp, first, sizes, nstep) {
  len <- chunk_sizes(nsamp, sizes, nstep)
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

# The native search on the working matrix; a singular scatter comes back as
# the error condition, every other error (and an interrupt) goes on.
try_search <- function(s, nsamp, nstep, k = s$k) {
  tryCatch(mcd_call("MCD0", s$Z, s$alpha, NULL, nsamp, nstep, k), error = function(e) {
    if (is_singular_error(e)) e else stop(e)
  })
}

# log-determinant of a scatter; -Inf for a singular one.
log_det <- function(S) {
  ld <- determinant(S, logarithm = TRUE)
  if (ld$sign > 0) as.numeric(ld$modulus) else -Inf
}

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
  for (j in seq_len(s$nstep)[-1L]) {
    set_rng_state(state)
    if (!inherits(try_search(s, 1L, j, nan), "error")) next
    set_rng_state(state)
    prev <- try_search(s, 1L, j - 1L, nan)
    return(list(stage = "subset", rows = as.integer(prev$indexOptimal)))
  }
  list(stage = "none")
}

# The best subset of `nsamp` starts from `state` whose own scatter is
# singular: the native search ran them through and failed only when the
# reweighting inverted that scatter.
best_singular_subset <- function(s, state, nsamp) {
  set_rng_state(state)
  nan <- list(factorRaw = NaN, cutoff = s$k$cutoff, factorRe = s$k$factorRe)
  as.integer(try_search(s, nsamp, s$nstep, nan)$indexOptimal)
}

# Native calls cost about this many starts besides their starts (the
# reweighting pass and R's share).
call_cost_in_starts <- 3

# The working rows (1-based, one row per start) of `count` random starts of
# p1 rows each drawn from R's random state `state`, as the native sampler
# draws them: with `left` rows left it takes slot floor(left * u) of a pool
# of the row numbers and refills that slot with the pool's last one.  Only
# the slots a start touches differ from their own number; `pos` and `val`
# hold those (slot, content) pairs, one column per draw, for all starts at
# once.  R's random state is restored.
start_subsets <- function(state, count, N, p1) {
  old <- rng_state()
  on.exit(set_rng_state(old))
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

# Which of `count` random starts from `state` draw p + 1 working rows that
# span fewer than p dimensions, so that the native search cannot invert their
# scatter.  A guess that the native search has the last word on: a start
# guessed singular runs as a native call of its own (which fails at once
# when the guess is right), so that it never costs the starts before it.
singular_guess <- function(s, state, count) {
  Z <- s$Z
  p <- ncol(Z)
  rows <- start_subsets(state, count, nrow(Z), draws_per_start(p))
  vapply(seq_len(count), function(i) {
    qr(Z[rows[i, ], , drop = FALSE], tol = 1e-9)$rank < p
  }, NA)
}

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
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (had_seed) set_rng_state(saved) else rm(".Random.seed", envir = globalenv()))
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
    res <- try_search(s, len, s$nstep)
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
      res <- try_search(s, fail$j - 1L, s$nstep)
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

# Workers of the user's future plan: 1 unless a plan was set through future
# (which is then loaded), so that a fit on the default plan never loads it.
plan_workers <- function() if (isNamespaceLoaded("future")) future::nbrOfWorkers() else 1L

# Expected seconds below which a search runs in this process on any plan.
min_parallel_seconds <- 1

# Runs the chunks: in this process when the plan has one worker, otherwise
# through future.apply on the user's plan, a round of chunks at a time so
# that the progress bar moves.  The working matrix travels with each future.
run_chunks <- function(tasks, s, bar) {
  workers <- plan_workers()
  secs <- start_seconds(s$sizes, s$nstep) * sum(vapply(tasks, `[[`, 0, "size"))
  # handing chunks to workers costs a good part of a second (forking or
  # shipping, collecting): shorter searches run here (unless the chunks were
  # fixed by the option for tests)
  short <- secs < min_parallel_seconds && is.null(getOption("Vendrel.chunkStarts"))
  out <- vector("list", length(tasks))
  if (workers <= 1L || length(tasks) == 1L || short) {
    for (i in seq_along(tasks)) {
      out[[i]] <- run_chunk(tasks[[i]], s)
      bar$tick(tasks[[i]]$size)
    }
    return(out)
  }
  rounds <- max(1, min(ceiling(length(tasks) / workers), floor(secs / 2)))
  group <- ceiling(seq_along(tasks) / ceiling(length(tasks) / rounds))
  for (g in unique(group)) {
    idx <- which(group == g)
    # one future per worker, each with a run of consecutive chunks
    runs <- split(idx, ceiling(seq_along(idx) / ceiling(length(idx) / workers)))
    found <- future.apply::future_lapply(lapply(unname(runs), function(run) tasks[run]),
                                         run_chunk_run, s = s, future.seed = NULL,
                                         future.packages = "Vendrel")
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
  out <- lapply(tasks, run_chunk, s = s)
  keep <- which.min(vapply(out, `[[`, 0, "ld"))
  for (i in seq_along(out)[-keep]) out[[i]]["best"] <- list(NULL)
  out
}

# A progress bar of the starts, shown (after two seconds) when asked; it
# belongs to the frame `envir` and ends when that frame does.
start_bar <- function(show, total, method, envir = parent.frame()) {
  if (!show) return(list(tick = function(n) NULL, more = function(n) NULL))
  current <- 0
  id <- cli::cli_progress_bar(
    format = paste(method, "{cli::pb_bar} {cli::pb_current}/{cli::pb_total} starts | ETA: {cli::pb_eta}"),
    total = total, .envir = envir)
  list(tick = function(n) {
         current <<- current + n
         cli::cli_progress_update(id = id, set = current, .envir = envir)
       },
       more = function(n) {
         total <<- total + n
         cli::cli_progress_update(id = id, total = total, set = current, .envir = envir)
       })
}

# ---------------------------------------------------------------------------
# The whole search

# Runs the search of nsamp starts on the working matrix Z.  Singular starts
# are skipped; the starts that replace them follow the last chunk in R's
# random stream, so that every start has its own place in the stream and the
# fit consumes p + 1 uniforms per start drawn.  The chunks' results are
# taken in the order of their starts: the first exact fit ends the search,
# and the redraw limit counts singular starts in that order.
mcd_search <- function(a, Z, k, progress = FALSE) {
  p <- ncol(Z)
  p1 <- draws_per_start(p)
  h <- a$sizes$h
  s <- list(Z = Z, alpha = working_alpha(h, nrow(Z), p), nstep = a$nstep, k = k, sizes = a$sizes,
            guess = isTRUE(a$singularSeen))
  from <- rng_state()
  bar <- start_bar(progress, a$nsamp, a$method)
  best <- NULL
  best_ld <- Inf
  skipped <- numeric(0)
  first <- 1
  todo <- a$nsamp
  while (todo > 0) {
    tasks <- plan_chunks(todo, first, a$sizes, a$nstep)
    end <- rng_state()
    results <- run_chunks(tasks, s, bar)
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
            if (d$stage == "subset") return(exact_fit(a, Z, k, d$rows, at, skipped))
          } else {
            skip_draws(p1)
          }
          # too many singular starts: a point that holds as many observations
          # as the subset is an exact fit, in every direction
          point <- point_mass_rows(a, nrow(Z))
          if (!is.null(point)) return(exact_fit(a, Z, k, point, at, skipped))
          set_rng_state(from)
          skip_draws((at - 1) * p1)
          rows <- start_rows(nrow(Z), p1)
          skip_draws(p1)
          stop_singular(a, Z, rows, at, skipped)
        }
      }
      if (!is.null(r$best) && (is.null(best) || r$ld < best_ld)) {
        best <- r$best
        best_ld <- r$ld
      }
      if (!is.null(r$exact)) {
        set_rng_state(from)
        skip_draws(r$exact$start * p1)
        return(exact_fit(a, Z, k, r$exact$rows, r$exact$start, skipped))
      }
    }
    set_rng_state(end)
    first <- first + todo
    todo <- sum(vapply(results, function(r) length(r$singular), 0))
    # the starts that replace singular ones are looked at before they run
    s$guess <- s$guess || todo > 0
    if (todo > 0) bar$more(todo)
  }
  drawn <- first - 1
  S <- best$SigmaRaw
  if (near_singular(S)) {
    ex <- exact_fit(a, Z, k, as.integer(best$indexOptimal), drawn, skipped, strict = TRUE)
    if (!is.null(ex)) return(ex)
  }
  d <- .Call(`_Vendrel_MahaO2`, Z, S)[, 1L]
  list(result = best, weights = as.integer(d <= k$cutoff), singularStarts = as.integer(skipped),
       starts = as.integer(drawn), exactFit = NULL)
}

# When the largest group of identical observations is at least as large as
# the subset of MCD0 (about half the observations at alpha = 0.5), the working rows of that
# group (the observations for MCD0, their zero differences otherwise), the
# first h of them; NULL otherwise.
point_mass_rows <- function(a, N) {
  X <- a$X
  n <- nrow(X)
  p <- ncol(X)
  key <- do.call(paste, c(unname(as.data.frame(X)), sep = "\r"))
  group <- match(key, key)
  count <- tabulate(group, n)
  need <- h_alpha(a$alpha, n, p)
  if (max(count) < need) return(NULL)
  obs <- which(group == which.max(count))
  rows <- if (a$method == "MCD0") obs else {
    pr <- working_pairs(a$method, n, a$m, seq_len(N))
    which(pr[, "i"] %in% obs & pr[, "j"] %in% obs)
  }
  rows[seq_len(min(length(rows), a$sizes$h))]
}

# The p + 1 working rows (1-based) that a start from R's current random
# state draws.  Only messages need them.  R's random state is restored.
start_rows <- function(N, size) start_subsets(rng_state(), 1L, N, size)[1L, ]

# A scatter whose correlation form has an eigenvalue below 1e-12: numerically
# singular, whatever the units of the variables.
near_singular <- function(S) {
  d <- sqrt(diag(S))
  if (any(!(d > 0))) return(TRUE)
  ev <- eigen(S / tcrossprod(d), symmetric = TRUE, only.values = TRUE)$values
  ev[length(ev)] <= 1e-12
}
# The error for singular starts that may not be skipped (redraw = 0) or are
# too many.
stop_singular <- function(a, Z, rows, drawn, skipped) {
  p <- ncol(Z)
  what <- switch(a$method,
    MCD0 = sprintf("observations %s", format_rows(rows, 8L)),
    {
      pr <- working_pairs(a$method, nrow(a$X), a$m, rows)
      sprintf("working rows %s (differences of the observation pairs %s)", format_rows(rows, 8L),
              format_rows(sprintf("(%d, %d)", pr[, "i"], pr[, "j"]), 8L))
    })
  rank <- qr(Z[rows, , drop = FALSE], tol = 1e-10)$rank
  span <- if (rank < p) sprintf("span only %d of the %d dimensions", rank, p)
          else "are numerically almost in a subspace"
  head <- sprintf("The %s search stopped: random start %d drew %s, whose %d rows %s, so their scatter matrix cannot be inverted (\"%s\").",
                  a$method, drawn, what, p + 1L, span, singular_message)
  why <- "This happens with discrete values and repeated observations: a start of p + 1 rows can be singular although the data as a whole are not."
  tail <- if (a$redraw == 0L) {
    paste("With redraw = 0 the first singular start ends the fit. Set 'redraw' to a positive",
          "number (the default is 50) to skip such starts and draw new ones; the fit stays",
          "reproducible under set.seed().")
  } else {
    sprintf("%d of the %d starts drawn were singular, more than redraw = %d: the data have too few distinct values for random starts of p + 1 rows. Raise 'redraw', or remove repeated observations or discrete variables.",
            length(skipped), drawn, a$redraw)
  }
  stop(paste(head, why, tail), call. = FALSE)
}

# ---------------------------------------------------------------------------
# One native call

# Expected seconds up to which a search on one worker runs as one native call
# (no progress bar moves during a call, and it is interrupted between starts).
one_call_seconds <- 2

# The search as one call of the plain estimator on the data, when it is
# expected to be quick and there is one worker: the same search as the
# chunked one, without the working matrix in R or a pass per chunk.  NULL
# when it does not apply; when a scatter on the way is singular or the best
# one nearly so, R's generator is put back and the result has no `result`
# (`singularSeen` says whether a start was singular): the chunked search
# then deals with it.  The working rows' weights are not formed;
# weights(fit, "working") forms them.
one_call_search <- function(a, Xu, k, progress) {
  secs <- start_seconds(a$sizes, a$nstep) * a$nsamp
  workers <- plan_workers()
  if (!is.null(getOption("Vendrel.chunkStarts")) || a$sizes$N > max_working_rows) return(NULL)
  if (secs > one_call_seconds && (progress || workers > 1L)) return(NULL)
  from <- rng_state()
  res <- tryCatch(mcd_call(a$method, Xu, a$alpha, a$m, a$nsamp, a$nstep, k), error = function(e) {
    if (is_singular_error(e)) e else stop(e)
  })
  if (inherits(res, "error") || near_singular(res$SigmaRaw)) {
    set_rng_state(from)
    return(list(singularSeen = inherits(res, "error")))
  }
  list(result = res, weights = NULL, singularStarts = integer(0), starts = as.integer(a$nsamp),
       exactFit = NULL, objective = log_det(res$SigmaRaw / k$factorRaw), refineSteps = 0L)
}
