# The subsampled search: random starts on small subsamples of the working
# rows, their best candidates refined on the union of the subsamples and then
# on all working rows (Rousseeuw and Van Driessen, 1999: nested subsamples
# for large data).  Its cost grows slowly with N: the starts never see more
# than a few hundred rows, and only the final candidate passes over all N
# rows, in a few concentration steps.  Everything here is R
# code on the working matrix; the passes over all rows use the registered
# distance routine.
#
# Stages, for N working rows and a subset of h of them (the tuning values
# are those of scatterMcdControl(), named here by its arguments):
#   1. k = min(subsamples, N %/% r) disjoint subsamples of r rows each,
#      r = max(subsampleRows, 4(p + 1)) (one subsample of all rows when
#      N < 2r; the rows split evenly between k subsamples when N is below
#      subsamples * r).  Each runs its share of the
#      nsamp random starts of p + 1 rows with nstep concentration steps at the
#      subset size h scaled to the subsample, and keeps its
#      `candidates` best distinct subsets.
#   2. The candidates of all subsamples, each from its subset's scatter, take
#      mergedSteps concentration steps on the union of the subsamples (the
#      merged set), and the `candidates` best distinct ones are kept.
#   3. Screening: they take mergedSteps steps on a random sample of
#      screenRows rows (on all rows when N is smaller), and the best
#      full_kept of them (one for large N) go on to all N rows.
#   4. For N above 10 * screenRows, the best candidate is first refined to
#      convergence on a random tenth of the rows (at most largeRows).
#   Then the one refinement of the searches (refine_candidates()) takes them
#   on all N rows: one step each, the best by concentration steps until the
#   determinant stops decreasing, by less than refineTol in its logarithm.
#   A pass over all rows is what costs, so the earlier stages bring the
#   candidate close to the optimum first.
#
# Random numbers: the subsamples are drawn from R's generator, then one seed
# per subsample; each subsample's starts run from a generator of its own
# (L'Ecuyer-CMRG) seeded with it, so the work of the subsamples can be mapped
# over workers in any order and on any future plan with the same result.

# Candidates that take a step on all rows (one when N exceeds 10 * screenRows:
# a pass over all rows is dear).
full_kept <- 2L

# `size` of the row numbers 1..N drawn without replacement.  R's sampler
# without hashing lays out all N numbers first: for many rows and few draws
# the hashed one is far quicker.
sample_rows <- function(N, size) {
  sample.int(N, size, useHash = N > 1e5 && size <= N / 2)
}

# One seed per subsample, drawn from R's generator.
draw_seeds <- function(k) sample.int(.Machine$integer.max, k)

# The plan of the subsamples: which rows of Z each holds (disjoint), its
# subset size and number of starts, and its seed.  Draws from R's generator.
subsample_plan <- function(N, h, p, nsamp, control) {
  # with many variables a subsample keeps room for subsets of p + 1 rows
  per <- max(control$subsampleRows, 4L * (p + 1L))
  if (N < 2L * per) {
    k <- 1L
    rows <- list(seq_len(N))
  } else {
    k <- as.integer(min(control$subsamples, N %/% per))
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

# The scatter model of the steps on subsamples: the plain scatter of small
# matrices.
small_model <- steps_model("plain", small = TRUE)

# `steps` concentration steps on a small matrix Zs from the scatter S (with
# its factor f), each keeping the hs rows closest under the current scatter
# and every step kept (no tolerance): the candidate's rows of Zs, in their
# order, and the log-determinant of their scatter.  A singular scatter of hs
# rows ends the steps with logdet -Inf: those rows lie in a subspace.
small_candidate <- function(Zs, S, f, hs, steps) {
  r <- concentrate(Zs, list(scatter = S, factor = f), hs, small_model, tol = -Inf, most = steps)
  list(rows = r$rows, logdet = r$objective)
}

#' @noRd
# The work of one subsample, a function of its own arguments only, so that
# it can be mapped over workers: `g$starts` random starts of p + 1 of the
# rows of Zg, each with `nstep` concentration steps keeping `g$h` rows, from
# the generator seeded with `g$seed`.  Returns the `keep` best candidates
# (rows of Zg and log-determinant), the number of singular starts, which
# are skipped, and the rows of the first `keep` of them.
subsample_candidates <- function(Zg, g, nstep, keep) {
  with_seed(g$seed, {
    n <- nrow(Zg)
    p1 <- ncol(Zg) + 1L
    cands <- vector("list", g$starts)
    singular <- 0L
    flat <- list()
    for (i in seq_len(g$starts)) {
      s <- sample.int(n, p1)
      S <- crossprod(Zg[s, , drop = FALSE]) / p1
      f <- scatter_factor(S)
      if (is.null(f)) {
        singular <- singular + 1L
        if (length(flat) < keep) flat[[length(flat) + 1L]] <- s
        next
      }
      cands[[i]] <- small_candidate(Zg, S, f, g$h, nstep)
    }
    list(candidates = best_candidates(cands[!vapply(cands, is.null, NA)], keep),
         singular = singular, singularStarts = flat)
  })
}

# What the subsamples' map applies to each: defined here, at the top level,
# so that a worker receives only the subsample, not the caller's frame.
subsample_work <- function(x, nstep, keep) subsample_candidates(x$Zg, x$g, nstep, keep)

# Candidates (rows of Z) carried to the rows `rows` of Z: from its subset's
# scatter, each takes `steps` concentration steps keeping the subset size h
# scaled to these rows, and the `keep` best distinct are returned, as rows of
# Z.  A candidate whose subset is singular stays (as an exact fit to check)
# only when enough of these rows lie on its hyperplane.
nested_stage <- function(Z, rows, h, cands, steps, keep) {
  Zm <- Z[rows, , drop = FALSE]
  hm <- scaled_h(h, length(rows), nrow(Z), ncol(Z))
  out <- lapply(cands, function(cd) {
    S <- crossprod(Z[cd$rows, , drop = FALSE]) / length(cd$rows)
    f <- if (is.finite(cd$logdet)) scatter_factor(S)
    r <- if (is.null(f)) exact_candidate(Zm, Z[cd$rows, , drop = FALSE], hm)
         else small_candidate(Zm, S, f, hm, steps)
    if (is.null(r)) return(NULL)
    r$rows <- rows[r$rows]
    r
  })
  best_candidates(out[!vapply(out, is.null, NA)], keep)
}


# The subsampled search's producer of candidates for the h of the N rows of Z
# with the smallest determinant: stages 1 to 4 above.  `nsamp` random starts
# in all, `nstep` steps each; `map` maps the subsamples' work (lapply, or
# future_map() for the user's plan); `progress` is called after each stage.
# Returns the candidates for all rows (`candidates`: each with its subset
# `rows` of Z, and `scatter` to start from), or an exact fit (`exact`: h
# rows of Z in a subspace), with the number of singular starts skipped.
subsampled_candidates <- function(Z, h, nsamp, nstep, map, progress, control) {
  N <- nrow(Z)
  p <- ncol(Z)
  h <- as.integer(h)
  keep <- control$candidates
  steps <- control$mergedSteps
  screen_most <- control$screenRows
  plan <- subsample_plan(N, h, p, nsamp, control)
  # The rows of the screening stage, drawn up front with the subsamples.
  screen <- if (N > screen_most) sort.int(sample_rows(N, screen_most), method = "radix")
  # For large N, a tenth of the rows (at most largeRows) on which the best
  # candidate converges before its passes over all rows.
  large <- if (N > 10 * screen_most) {
    sort.int(sample_rows(N, min(N %/% 10, control$largeRows)), method = "radix")
  }
  groups <- lapply(plan, function(g) list(Zg = Z[g$rows, , drop = FALSE], g = g))
  found <- map(groups, subsample_work, nstep = nstep, keep = keep)
  singular <- sum(vapply(found, `[[`, 0L, "singular"))
  tick(progress)
  out <- function(cands = NULL, exact = NULL) {
    list(candidates = cands, exact = exact, singular = singular)
  }

  # Candidates as rows of Z.
  cands <- unlist(lapply(seq_along(found), function(g) {
    lapply(found[[g]]$candidates, function(cd) {
      cd$rows <- plan[[g]]$rows[cd$rows]
      cd
    })
  }), recursive = FALSE)
  if (!length(cands)) {
    # every start was singular: h working rows on the hyperplane of one of
    # them are an exact fit
    for (g in seq_along(found)) {
      for (st in found[[g]]$singularStarts) {
        on <- hyperplane_rows(Z, plan[[g]]$rows[st])
        if (length(on) >= h) return(out(exact = on[seq_len(h)]))
      }
    }
    stop(singularity_message("hyperplane", "starts", nsamp = nsamp, p = p), call. = FALSE)
  }
  if (length(plan) > 1L) {
    merged <- unlist(lapply(plan, `[[`, "rows"), use.names = FALSE)
    cands <- nested_stage(Z, merged, h, cands, steps, keep)
  }
  tick(progress)
  # Screening: two steps on a larger random sample (on all rows when N is
  # small), of which the best few go on to all rows.
  cands <- nested_stage(Z, if (is.null(screen)) seq_len(N) else screen, h, cands,
                        steps, if (N > 10 * screen_most) 1L else full_kept)
  tick(progress)

  # An exact fit among them is checked on all rows first.
  for (cd in cands) {
    if (is.finite(cd$logdet)) next
    on <- hyperplane_rows(Z, cd$rows)
    if (length(on) >= h) return(out(exact = on[seq_len(h)]))
  }
  cands <- Filter(function(cd) is.finite(cd$logdet), cands)
  if (!length(cands)) stop(singularity_message("hyperplane", "starts", nsamp = nsamp, p = p), call. = FALSE)
  for (i in seq_along(cands)) {
    cands[[i]]$scatter <- crossprod(Z[cands[[i]]$rows, , drop = FALSE]) / length(cands[[i]]$rows)
  }
  if (length(cands) == 1L && !is.null(large)) {
    Zl <- Z[large, , drop = FALSE]
    r <- concentrate(Zl, cands[[1L]]$scatter, scaled_h(h, length(large), N, p), steps_model("plain"),
                     control$refineTol, control$refineSteps)
    rm(Zl)
    if (r$exact) {
      on <- hyperplane_rows(Z, Z[large[r$best], , drop = FALSE])
      if (length(on) >= h) return(out(exact = on[seq_len(h)]))
    } else {
      cands[[1L]]$scatter <- r$scatter
    }
    tick(progress)
  }
  out(cands)
}

# The map of a fit's subsamples: future_map() when the plan's workers pay
# for the subsamples' work (paying_workers(); with the default 500 starts it
# takes about a tenth of a second, less than handing it to workers costs),
# else lapply.
subsample_map <- function(nsamp, nstep, p, control) {
  mb <- 8 * control$subsamples * max(control$subsampleRows, 4 * (p + 1)) * p / 2^20
  if (paying_workers(subsampled_seconds(nsamp, nstep), mb, control) > 1L) future_map else lapply
}
