# The subsampled search: random starts on small subsamples of the working
# rows, their best candidates refined on the union of the subsamples and then
# on all working rows (Rousseeuw and Van Driessen, 1999: nested subsamples
# for large data).  Its cost grows slowly with N: the starts never see more
# than a few hundred rows, and only the final candidate passes over all N
# rows, in a few concentration steps.  Everything here is R
# code on the working matrix; the passes over all rows use the registered
# distance routine.
#
# Stages, for N working rows and a subset of h of them:
#   1. k = min(subsample_most, N %/% r) disjoint subsamples of r rows each,
#      r = max(subsample_rows, 4(p + 1)) (one subsample of all rows when
#      N < 2r; the rows split evenly between k subsamples when N is below
#      subsample_most * r).  Each runs its share of the
#      nsamp random starts of p + 1 rows with nstep concentration steps at the
#      subset size h scaled to the subsample, and keeps its
#      candidates_kept best distinct subsets.
#   2. The candidates of all subsamples, each from its subset's scatter, take
#      merged_steps concentration steps on the union of the subsamples (the
#      merged set), and the candidates_kept best distinct ones are kept.
#   3. Screening: they take merged_steps steps on a random sample of
#      screen_rows rows (on all rows when N is smaller), and the best
#      full_kept of them (one for large N) take one step on all N rows.
#   4. For N above 10 * screen_rows, the best candidate is first refined to
#      convergence on a random tenth of the rows (at most large_rows).
#   5. The best of those is refined on all N rows by concentration steps
#      until the determinant stops decreasing, by less than refine_tol in its
#      logarithm (refine_subset()).  A pass over all rows is what costs, so
#      the earlier stages bring the candidate close to the optimum first.
#
# Random numbers: the subsamples are drawn from R's generator, then one seed
# per subsample; each subsample's starts run from a generator of its own
# (L'Ecuyer-CMRG) seeded with it, so the work of the subsamples can be mapped
# over workers in any order and on any future plan with the same result.

subsample_rows <- 300L     # rows of one subsample
subsample_most <- 5L       # most subsamples; merged set of at most 1500 rows
candidates_kept <- 10L     # candidates kept per subsample and from the merged set
merged_steps <- 2L         # concentration steps of each candidate on the merged set
screen_rows <- 20000L      # rows of the screening stage
large_rows <- 1000000L     # most rows of the nested sample of large data
full_kept <- 2L            # candidates that take a step on all rows (one when N
                           # exceeds 10 * screen_rows: a pass over all rows is dear)
refine_tol <- 1e-4         # the refinement stops once a step lowers the
                           # log-determinant by less (the determinant by 0.01%)
refine_steps_most <- 500L  # safety bound on the refinement's steps

# A scatter numerically singular in the units of its variables: the smallest
# pivot of the Cholesky factor of its correlation form at or below this.
singular_pivot <- 1e-12

# The factor of a scatter S = A^-T A^-1 for distances, |z A|^2 = z S^-1 z',
# and its log-determinant; NULL when S is numerically singular.
scatter_factor <- function(S) {
  s <- sqrt(diag(S))
  if (!all(is.finite(s) & s > 0)) return(NULL)
  U <- tryCatch(chol(S / tcrossprod(s)), error = function(e) NULL)
  if (is.null(U)) return(NULL)
  u <- diag(U)
  if (!(min(u)^2 > singular_pivot)) return(NULL)
  list(A = backsolve(U, diag(length(s))) / s, logdet = 2 * sum(log(u)) + 2 * sum(log(s)))
}

# Squared distances of the rows of a small matrix.
small_distances <- function(Z, f) rowSums((Z %*% f$A)^2)

# Rows of the working matrix in blocks of this many for the cross-products of
# all rows: a block is copied, the selected rows never all at once.
row_block <- 262144L

# Cross-product of the rows `rows` of Z, a block at a time.
cross_rows <- function(Z, rows) {
  m <- length(rows)
  if (m <= row_block) return(crossprod(Z[rows, , drop = FALSE]))
  C <- 0
  for (i in seq.int(1L, m, by = row_block)) {
    C <- C + crossprod(Z[rows[i:min(m, i + row_block - 1L)], , drop = FALSE])
  }
  C
}

# The h smallest of the distances d: their positions in ascending order of
# position; of equal distances at the edge, the lower positions.
smallest <- function(d, h) {
  if (h >= length(d)) return(seq_along(d))
  t <- sort.int(d, partial = h)[h]
  sel <- which(d <= t)
  extra <- length(sel) - h
  if (extra > 0L) {
    # ties at the edge: the last `extra` of the rows at distance t go
    tied <- which(d[sel] == t)
    sel <- sel[-tied[seq.int(length(tied) - extra + 1L, length(tied))]]
  }
  sel
}

# `size` of the row numbers 1..N drawn without replacement.  R's sampler
# without hashing lays out all N numbers first: for many rows and few draws
# the hashed one is far quicker.
sample_rows <- function(N, size) {
  sample.int(N, size, useHash = N > 1e5 && size <= N / 2)
}

# One seed per subsample, drawn from R's generator.
draw_seeds <- function(k) sample.int(.Machine$integer.max, k)

# Runs `expr` with R's generator set from `seed` (L'Ecuyer-CMRG), leaving the
# caller's generator as it was.
with_seed <- function(seed, expr) {
  env <- globalenv()
  old <- if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    get(".Random.seed", envir = env, inherits = FALSE)
  }
  kind <- RNGkind()
  on.exit(if (is.null(old)) {
    RNGkind(kind[1L], kind[2L], kind[3L])
    rm(".Random.seed", envir = env)
  } else {
    assign(".Random.seed", old, envir = env)
  })
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  expr
}

# The plan of the subsamples: which rows of Z each holds (disjoint), its
# subset size and number of starts, and its seed.  Draws from R's generator.
subsample_plan <- function(N, h, p, nsamp) {
  # with many variables a subsample keeps room for subsets of p + 1 rows
  per <- max(subsample_rows, 4L * (p + 1L))
  if (N < 2L * per) {
    k <- 1L
    rows <- list(seq_len(N))
  } else {
    k <- as.integer(min(subsample_most, N %/% per))
    size <- as.integer(min(per, N %/% k))
    drawn <- sample_rows(N, k * size)
    rows <- split(drawn, rep(seq_len(k), each = size))
  }
  starts <- rep(nsamp %/% k, k) + (seq_len(k) <= nsamp %% k)
  seeds <- draw_seeds(k)
  lapply(seq_len(k), function(g) {
    n_g <- length(rows[[g]])
    list(rows = rows[[g]], h = scaled_h(h, n_g, N, p), starts = as.integer(starts[g]),
         seed = seeds[g])
  })
}

# The subset size h of N rows scaled to n of them, at least p + 1.
scaled_h <- function(h, n, N, p) {
  as.integer(min(n, max(p + 1, floor(as.numeric(h) * n / N + 0.5))))
}

# The best `keep` candidates with distinct subsets, lowest log-determinant
# first; earlier ones win ties.
best_candidates <- function(cands, keep) {
  if (!length(cands)) return(cands)
  ld <- vapply(cands, `[[`, 0, "logdet")
  cands <- cands[order(ld, method = "radix")]
  out <- list()
  keys <- character(0)
  for (cd in cands) {
    key <- paste(sort.int(cd$rows), collapse = ",")
    if (key %in% keys) next
    out[[length(out) + 1L]] <- cd
    keys <- c(keys, key)
    if (length(out) >= keep) break
  }
  out
}

# Concentration steps on a small matrix Zs from the scatter of its rows
# `rows` (or from a given factor f): each step keeps the hs rows closest
# under the current scatter.  A singular scatter of hs rows ends the steps
# with logdet -Inf: those rows lie in a subspace.
concentrate_small <- function(Zs, hs, steps, f, rows) {
  for (s in seq_len(steps)) {
    rows <- smallest(small_distances(Zs, f), hs)
    f <- scatter_factor(crossprod(Zs[rows, , drop = FALSE]) / hs)
    if (is.null(f)) return(list(rows = rows, logdet = -Inf))
  }
  list(rows = rows, logdet = f$logdet)
}

#' @noRd
# The work of one subsample, a function of its own arguments only, so that
# it can be mapped over workers: `g$starts` random starts of p + 1 of the
# rows of Zg, each with `nstep` concentration steps keeping `g$h` rows, from
# the generator seeded with `g$seed`.  Returns the `keep` best candidates
# (rows of Zg and log-determinant) and the number of singular starts, which
# are skipped.
subsample_candidates <- function(Zg, g, nstep, keep = candidates_kept) {
  with_seed(g$seed, {
    n <- nrow(Zg)
    p1 <- ncol(Zg) + 1L
    cands <- vector("list", g$starts)
    singular <- 0L
    for (i in seq_len(g$starts)) {
      s <- sample.int(n, p1)
      f <- scatter_factor(crossprod(Zg[s, , drop = FALSE]) / p1)
      if (is.null(f)) {
        singular <- singular + 1L
        next
      }
      cands[[i]] <- concentrate_small(Zg, g$h, nstep, f, s)
    }
    list(candidates = best_candidates(cands[!vapply(cands, is.null, NA)], keep),
         singular = singular)
  })
}

# Rows of Z (indices) on the hyperplane through the origin that holds the
# rows ZH (rows of Z, or their numbers), whose scatter is singular: |z'w|
# within a tolerance, with w the normal in units of each column's root mean
# square over those rows.
hyperplane_rows <- function(Z, ZH, tol = 1e-8) {
  if (!is.matrix(ZH)) ZH <- Z[ZH, , drop = FALSE]
  s <- sqrt(colMeans(ZH^2))
  if (any(s == 0)) {
    w <- as.numeric(seq_len(ncol(Z)) == which(s == 0)[1L])
  } else {
    w <- subset_normal(ZH, s)
  }
  which(abs(drop(Z %*% w)) <= tol * max(1, sqrt(sum(w^2)) * max(s)))
}

# What the subsamples' map applies to each: defined here, at the top level,
# so that a worker receives only the subsample, not the caller's frame.
subsample_work <- function(x, nstep) subsample_candidates(x$Zg, x$g, nstep)

#' @noRd
# The subsampled search of the h rows of Z (N x p, about the origin) with the
# smallest determinant.  `nsamp` random starts in all, `nstep` steps each;
# `map` maps the subsamples' work (lapply, or future.apply::future_lapply for
# the user's plan); `progress` is called after each stage and each step on
# all rows.  Returns the best subset `best` (rows of Z, closest first), its
# unscaled scatter `scatter` (cross-product / h), `objective` (its
# log-determinant), `steps` (the refinement's steps on all rows), `starts`
# and `singular` (starts drawn, and skipped as singular), and `exact`: TRUE
# when h rows of Z lie in a subspace (then `best` are h rows on it and
# `scatter` is singular, objective -Inf).
subsampled_search <- function(Z, h, nsamp = 500L, nstep = 2L, map = lapply,
                              progress = NULL) {
  N <- nrow(Z)
  p <- ncol(Z)
  h <- as.integer(h)
  plan <- subsample_plan(N, h, p, nsamp)
  # The rows of the screening stage, drawn up front with the subsamples.
  screen <- if (N > screen_rows) sort.int(sample_rows(N, screen_rows), method = "radix")
  # For large N, a tenth of the rows (at most large_rows) on which the best
  # candidate converges before its passes over all rows.
  large <- if (N > 10 * screen_rows) {
    sort.int(sample_rows(N, min(N %/% 10, large_rows)), method = "radix")
  }
  groups <- lapply(plan, function(g) list(Zg = Z[g$rows, , drop = FALSE], g = g))
  found <- map(groups, subsample_work, nstep = nstep)
  singular <- sum(vapply(found, `[[`, 0L, "singular"))
  tick(progress)

  # Candidates as rows of Z.
  cands <- unlist(lapply(seq_along(found), function(g) {
    lapply(found[[g]]$candidates, function(cd) {
      cd$rows <- plan[[g]]$rows[cd$rows]
      cd
    })
  }), recursive = FALSE)
  if (!length(cands)) stop_all_singular(nsamp, p)
  if (length(plan) > 1L) {
    merged <- unlist(lapply(plan, `[[`, "rows"), use.names = FALSE)
    cands <- nested_stage(Z, merged, h, cands, merged_steps, candidates_kept)
  }
  tick(progress)
  # Screening: two steps on a larger random sample (on all rows when N is
  # small), of which the best few go on to all rows.
  cands <- nested_stage(Z, if (is.null(screen)) seq_len(N) else screen, h, cands,
                        merged_steps, if (N > 10 * screen_rows) 1L else full_kept)
  tick(progress)

  # An exact fit among them is checked on all rows first.
  for (cd in cands) {
    if (is.finite(cd$logdet)) next
    on <- hyperplane_rows(Z, cd$rows)
    if (length(on) >= h) return(finish(exact_result(Z, on, h), nsamp, singular))
  }
  cands <- Filter(function(cd) is.finite(cd$logdet), cands)
  if (!length(cands)) stop_all_singular(nsamp, p)
  # With several candidates, one step each on all rows; the best goes on to
  # convergence.
  start <- function(cd) crossprod(Z[cd$rows, , drop = FALSE]) / length(cd$rows)
  if (length(cands) == 1L) {
    S <- start(cands[[1L]])
    if (!is.null(large)) {
      Zl <- Z[large, , drop = FALSE]
      r <- refine_subset(Zl, S, scaled_h(h, length(large), N, p), tol = refine_tol)
      rm(Zl)
      if (r$exact) {
        on <- hyperplane_rows(Z, Z[large[r$best], , drop = FALSE])
        if (length(on) >= h) return(finish(exact_result(Z, on, h), nsamp, singular))
      } else {
        S <- r$scatter
      }
      tick(progress)
    }
    r <- refine_subset(Z, S, h, tol = refine_tol, progress = progress)
    return(finish(r, nsamp, singular))
  }
  first <- lapply(cands, function(cd) refine_subset(Z, start(cd), h, most = 1L, progress = progress))
  exact <- Filter(function(r) r$exact, first)
  if (length(exact)) return(finish(exact[[1L]], nsamp, singular))
  best <- first[[which.min(vapply(first, `[[`, 0, "objective"))]]
  r <- refine_subset(Z, best$best, h, tol = refine_tol, progress = progress)
  r$steps <- r$steps + 1L
  finish(r, nsamp, singular)
}

finish <- function(r, nsamp, singular) {
  r$starts <- as.integer(nsamp)
  r$singular <- singular
  r
}

# Candidates (rows of Z) carried to the rows `rows` of Z: from its subset's
# scatter, each takes `steps` concentration steps keeping the subset size h
# scaled to these rows, and the `keep` best distinct are returned, as rows of
# Z.  A candidate whose subset is singular stays (as an exact fit to check)
# only when enough of these rows lie on its hyperplane.
nested_stage <- function(Z, rows, h, cands, steps, keep) {
  Zm <- Z[rows, , drop = FALSE]
  hm <- scaled_h(h, length(rows), nrow(Z), ncol(Z))
  out <- lapply(cands, function(cd) {
    f <- if (is.finite(cd$logdet)) {
      scatter_factor(crossprod(Z[cd$rows, , drop = FALSE]) / length(cd$rows))
    }
    r <- if (is.null(f)) exact_candidate(Zm, Z[cd$rows, , drop = FALSE], hm)
         else concentrate_small(Zm, hm, steps, f, NULL)
    if (is.null(r)) return(NULL)
    r$rows <- rows[r$rows]
    r
  })
  best_candidates(out[!vapply(out, is.null, NA)], keep)
}

# A candidate whose subset ZH is singular, carried to the rows Zm: kept (as
# an exact fit to be checked on all rows) when at least hm of them lie on its
# hyperplane, dropped (NULL) otherwise.
exact_candidate <- function(Zm, ZH, hm) {
  on <- hyperplane_rows(Zm, ZH)
  if (length(on) < hm) return(NULL)
  list(rows = on[seq_len(hm)], logdet = -Inf)
}

# The result for h rows of Z that lie in a subspace: h of the rows `on`.
exact_result <- function(Z, on, h) {
  rows <- on[seq_len(h)]
  list(best = rows, scatter = cross_rows(Z, rows) / h, objective = -Inf, steps = 0L,
       exact = TRUE)
}

stop_all_singular <- function(nsamp, p) {
  stop(sprintf("the subsampled search found no start of p + 1 = %d rows with an invertible scatter among its %d starts: the working rows have too few distinct values",
               p + 1L, nsamp), call. = FALSE)
}

tick <- function(progress) if (is.function(progress)) progress()

# Before a pass that allocates vectors of N, on a working matrix of more
# than gc_elements elements (200 MB): collect the vectors of the last pass
# first, so that the peak memory stays near the working matrix plus one pass.
gc_elements <- 2.5e7
release <- function(Z) if (length(Z) > gc_elements) invisible(gc(verbose = FALSE))

#' @noRd
# Concentration steps on all rows of Z from a start, until the determinant
# stops decreasing: `start` is either a scatter (p x p; its first step is
# always taken) or h rows of Z (then no step is kept unless it lowers the
# determinant of their scatter).  Each step keeps the h rows closest under
# the current scatter; the objective, the log-determinant of the subset's
# cross-product / h, never increases.  Stops when a step leaves the subset
# unchanged or does not lower the objective, or lowers it by no more than
# `tol` (that step is then not kept: the distances of all rows under the
# subset kept are at hand, and a pass over all rows is what costs), or after
# `most` steps.  Returns `best` (the h rows, closest first), `scatter`,
# `objective`, `steps` (steps run), `distances` (of all rows under
# `scatter`, or NULL when the steps ran out first) and `exact` (TRUE when a
# step's h rows lie in a subspace: the search stops there).
refine_subset <- function(Z, start, h, tol = 0, most = refine_steps_most, progress = NULL) {
  h <- as.integer(h)
  dh <- NULL
  if (is.matrix(start) && nrow(start) == ncol(Z) && ncol(start) == ncol(Z)) {
    S <- start
    rows <- NULL
  } else {
    rows <- sort.int(as.integer(start), method = "radix")
    S <- cross_rows(Z, rows) / h
  }
  f <- scatter_factor(S)
  if (is.null(f)) {
    if (is.null(rows)) stop("the start of the refinement is a singular scatter", call. = FALSE)
    return(list(best = rows, scatter = S, objective = -Inf, steps = 0L, distances = NULL,
                exact = TRUE))
  }
  objective <- if (is.null(rows)) Inf else f$logdet
  steps <- 0L
  d <- NULL
  while (steps < most) {
    d <- NULL
    release(Z)
    d <- .Call(`_Vendrel_MahaO2`, Z, S)
    dim(d) <- NULL
    sel <- smallest(d, h)
    steps <- steps + 1L
    tick(progress)
    if (identical(sel, rows)) break
    S_new <- cross_rows(Z, sel) / h
    f_new <- scatter_factor(S_new)
    if (is.null(f_new)) {
      return(list(best = sel[order(d[sel])], scatter = S_new, objective = -Inf,
                  steps = steps, distances = NULL, exact = TRUE))
    }
    gain <- objective - f_new$logdet
    if (!(gain > 0) || (gain <= tol && !is.null(rows))) break
    rows <- sel
    dh <- d[sel]
    d <- NULL
    S <- S_new
    objective <- f_new$logdet
  }
  best <- if (!is.null(d)) rows[order(d[rows])] else rows[order(dh)]
  list(best = best, scatter = S, objective = objective, steps = steps, distances = d,
       exact = FALSE)
}

# ---------------------------------------------------------------------------
# The choice of search and its place in the fit

search_choices <- c("auto", "exact", "subsampled")

# The exact search runs every start over all N working rows: its time grows
# as nsamp * N.  Up to this product it takes about a second (p = 5, one core
# of the development machine) and "auto" keeps it; above it the subsampled
# search, whose time hardly grows with N, takes over.
exact_search_bound <- 4e7

# Rough seconds of one random start of the subsampled search with two steps
# on its subsample (R code, one core, p = 5).
seconds_per_subsampled_start <- 2.5e-4

# The subsampled search's warning about a very long run (see warn_duration()).
warn_subsampled_duration <- function(nsamp, nstep) {
  warn_long(seconds_per_subsampled_start * nsamp * max(1, nstep / 2),
            sprintf("'nsamp' = %s random starts of the subsampled search", format(nsamp)))
}

check_search <- function(search) check_method(search, search_choices, "search")

# "exact" or "subsampled" for nsamp starts over N working rows: "auto" takes
# the exact search while it is quick and its random starts can be drawn (at
# most max_working_rows rows).
choose_search <- function(search, nsamp, N) {
  if (search != "auto") return(search)
  if (N <= max_working_rows && as.numeric(nsamp) * N <= exact_search_bound) "exact" else "subsampled"
}

# Maps the subsamples' work on the user's future plan (sequential when none
# is set); the result does not depend on the plan.
future_map <- function(X, FUN, ...) {
  if (plan_workers() <= 1L) return(lapply(X, FUN, ...))
  future.apply::future_lapply(X, FUN, ..., future.seed = FALSE)
}

# The fit's search: the exact search (mcd_search(), refined to convergence on
# request) or the subsampled search (with a progress bar of its stages and
# steps when `progress` is TRUE), with the reweighting and the fields that
# both report: the `objective` (log-determinant of the raw subset's
# cross-product / h; -Inf for an exact fit) and `refineSteps`.
run_search <- function(search, refine, a, Z, k, progress = interactive()) {
  if (search == "exact") {
    found <- mcd_search(a, Z, k, progress)
    if (!is.null(found$exactFit)) return(c(found, objective = -Inf, refineSteps = 0L))
    if (!refine) {
      return(c(found, objective = log_det(found$result$SigmaRaw / k$factorRaw), refineSteps = 0L))
    }
    r <- refine_subset(Z, found$result$indexOptimal, a$sizes$h)
    return(finish_search(a, Z, k, r, found$starts, found$singularStarts))
  }
  done <- NULL
  if (isTRUE(progress)) {
    bar <- cli::cli_progress_bar("Subsampled MCD search", total = NA)
    done <- function() cli::cli_progress_update(id = bar)
  }
  r <- subsampled_search(Z, a$sizes$h, a$nsamp, a$nstep, map = future_map, progress = done)
  finish_search(a, Z, k, r, r$starts, integer(0))
}

# The fit's result from a subset found by refine_subset() or
# subsampled_search(): the raw scatter, the working rows within the cutoff
# under it and their scatter.  Exact fits go to exact_fit().
finish_search <- function(a, Z, k, r, starts, skipped) {
  if (r$exact || near_singular(r$scatter)) {
    ex <- exact_fit(a, Z, k, r$best, starts, skipped, strict = !r$exact)
    if (!is.null(ex)) return(c(ex, objective = -Inf, refineSteps = r$steps))
  }
  raw <- r$scatter * k$factorRaw
  release(Z)
  # distances under the raw scatter: those under the subset's scatter, scaled
  d <- if (is.null(r$distances)) .Call(`_Vendrel_MahaO2`, Z, raw) else r$distances / k$factorRaw
  dim(d) <- NULL
  r$distances <- NULL
  inside <- d <= k$cutoff
  rm(d)
  keep <- which(inside)
  # most rows are kept: their cross-product is that of all rows less that of
  # the few others, which spares gathering them
  C <- if (2 * length(keep) > nrow(Z)) crossprod(Z) - cross_rows(Z, which(!inside))
       else cross_rows(Z, keep)
  re <- C / length(keep) * k$factorRe
  weights <- as.integer(inside)
  rm(inside)
  list(result = list(indexOptimal = r$best, SigmaRaw = raw, SigmaRe = re),
       weights = weights, singularStarts = skipped, starts = starts, exactFit = NULL,
       objective = r$objective, refineSteps = r$steps)
}

# The line of print() that says which search ran.
search_line <- function(x) {
  if (is.null(x$search)) return(character(0))
  if (x$search == "regularised") {
    return(sprintf("Search: regularised concentration steps from %d deterministic starts to convergence; objective (log-determinant of the regularised scatter) %s",
                   length(deterministic_start_names), format(signif(x$objective, 6))))
  }
  if (x$search == "none") {
    return(sprintf("Search: %d deterministic starts, no random draws, concentrated on all working rows to convergence; objective (log-determinant) %s",
                   length(deterministic_start_names), format(signif(x$objective, 6))))
  }
  steps <- if (x$refineSteps > 0L) {
    sprintf(", refined on all working rows in %d step%s", x$refineSteps,
            if (x$refineSteps == 1L) "" else "s")
  } else ""
  sprintf("Search: %s, %d random starts of %d concentration step%s%s; objective (log-determinant) %s",
          x$search, x$starts, x$nstep, if (x$nstep == 1L) "" else "s", steps,
          format(signif(x$objective, 6)))
}
