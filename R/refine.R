# The one refinement and the one finish of the searches.  A search strategy
# produces candidate subsets of h working rows (chunked_search(): the best of
# random starts in native chunks; subsampled_candidates(): the best of
# random starts on subsamples); refine_candidates() takes candidates to
# convergence on all working rows, and finish_search() turns the winner into
# the search's result, built by new_search_result(): the raw and reweighted
# scatters, the working rows' weights, or an exact fit.

# The one refinement: candidates (each with its subset `rows` of Z and a
# `scatter` to start from) taken to all N rows of Z.  One candidate is refined
# from its scatter; of several, each takes one step on all rows and the best
# goes on to convergence (a pass over all rows is what costs).  Stops when a
# step lowers the log-determinant by no more than `tol`, or after `most`
# steps; the result is that of concentrate() with the plain scatter, with
# the steps of all candidates counted.
refine_candidates <- function(Z, cands, h, tol, most,
                              progress = NULL) {
  plain <- steps_model("plain")
  if (length(cands) == 1L) {
    return(concentrate(Z, cands[[1L]]$scatter, h, plain, tol, most, progress))
  }
  first <- lapply(cands, function(cd) concentrate(Z, cd$scatter, h, plain, tol = 0, most = 1L, progress))
  exact <- Filter(function(r) r$exact, first)
  if (length(exact)) return(exact[[1L]])
  best <- first[[which.min(vapply(first, `[[`, 0, "objective"))]]
  r <- concentrate(Z, best$best, h, plain, tol, most, progress)
  r$steps <- r$steps + 1L
  r
}

# ---------------------------------------------------------------------------
# The candidate a search hands to the finish, and the search's result

# A candidate subset: `best`, its h working rows; `native`, the native
# search's result for them (its scatters then stand as they are); `scatter`,
# their cross-product / h otherwise; `objective`, its log-determinant;
# `steps`, concentration steps on all rows so far; `distances`, of all rows
# under `scatter` when at hand; `exact`, TRUE when the rows span fewer than p
# dimensions; `starts` and `skipped`, the random starts drawn and the numbers
# of those skipped as singular.
new_candidate <- function(best, native = NULL, scatter = NULL, objective = NA_real_, steps = 0L,
                          distances = NULL, exact = FALSE, starts = NA, skipped = integer(0)) {
  list(best = as.integer(best), native = native, scatter = scatter, objective = objective,
       steps = as.integer(steps), distances = distances, exact = exact,
       starts = as.integer(starts), skipped = as.integer(skipped))
}

# The search's result, the one record that the fit is built from: the raw
# and reweighted scatters in the search's unit, the working rows of the
# optimal subset, the working rows' 0/1 weights, the objective and steps, the
# starts drawn and skipped, and the exact fit (NULL, or its hyperplane).
new_search_result <- function(best, rawScatter, reScatter, weights, objective, refineSteps,
                              starts, singularStarts, exactFit = NULL) {
  list(best = as.integer(best), rawScatter = unname(rawScatter), reScatter = unname(reScatter),
       weights = as.integer(weights), objective = objective, refineSteps = as.integer(refineSteps),
       starts = as.integer(starts), singularStarts = as.integer(singularStarts),
       exactFit = exactFit)
}

# The fit's search on the working matrix Z, by the producers that `starts`
# asks for: the exact search's candidate (refined to convergence on request)
# or the subsampled search's, through the one finish ("random"); the
# deterministic starts ("deterministic"); or both, the random search's
# candidate then refined to convergence beside the starts' (best_start()).
run_search <- function(a, Z, k, progress, refine, control, starts) {
  h <- a$sizes$h
  if (!use_random_starts(starts)) return(best_start(a, Z, k, NULL, control))
  if (a$search == "exact") {
    cand <- chunked_search(a, Z, k, progress, control)
    if (starts == "both") return(best_start(a, Z, k, cand, control))
    if (!refine) return(finish_search(a, Z, k, cand))
    done <- finish_exact(a, Z, k, cand)
    if (!is.null(done)) return(done)
    r <- concentrate(Z, cand$best, h, steps_model("plain"), control$refineTol, control$refineSteps)
  } else {
    found <- subsampled_candidates(Z, h, a$nsamp, a$nstep, subsample_map(a$nsamp, a$nstep, ncol(Z), control),
                                   stage_bar(progress), control)
    if (!is.null(found$exact)) {
      return(finish_search(a, Z, k, new_candidate(found$exact, exact = TRUE, starts = a$nsamp)))
    }
    cand <- new_candidate(integer(0), starts = a$nsamp)
    r <- refine_candidates(Z, found$candidates, h, control$refineTol, control$refineSteps,
                           stage_bar(progress))
    if (starts == "both" && !r$exact) {
      return(best_start(a, Z, k, new_candidate(r$best, starts = a$nsamp), control))
    }
  }
  finish_search(a, Z, k, new_candidate(r$best, scatter = r$scatter, objective = r$objective,
                                       steps = r$steps, distances = r$distances, exact = r$exact,
                                       starts = cand$starts, skipped = cand$skipped))
}

# The exact fit of a candidate whose subset spans fewer than p dimensions, or
# whose scatter is numerically singular with h working rows on its
# hyperplane; NULL otherwise.
finish_exact <- function(a, Z, k, cand) {
  raw <- if (!is.null(cand$native)) cand$native$SigmaRaw else cand$scatter
  if (!cand$exact && !near_singular(raw)) return(NULL)
  exact_fit(a, Z, k, cand, strict = !cand$exact)
}

# The one finish: the search's result from a candidate.  The raw scatter, the
# working rows within the cutoff under it and their scatter (the native
# search's own where it found the candidate); an exact fit instead when the
# candidate is one.
finish_search <- function(a, Z, k, cand) {
  done <- finish_exact(a, Z, k, cand)
  if (!is.null(done)) return(done)
  if (!is.null(cand$native)) {
    raw <- cand$native$SigmaRaw
    inside <- native_MahaO2(Z, raw) <= k$cutoff
    return(reweighted_result(a, Z, k, cand, raw, cand$native$SigmaRe, inside))
  }
  raw <- cand$scatter * k$factorRaw
  release(Z)
  # distances under the raw scatter: those under the subset's scatter, scaled
  d <- if (is.null(cand$distances)) native_MahaO2(Z, raw) else cand$distances / k$factorRaw
  cand$distances <- NULL
  inside <- d <= k$cutoff
  rm(d)
  kept <- sum(inside)
  # most rows are kept: their cross-product is that of all rows less that of
  # the few others, which spares gathering them
  C <- if (2 * kept > nrow(Z)) downdate_cross(crossprod(Z), cross_rows(Z, which(!inside)))
  if (is.null(C)) C <- cross_rows(Z, which(inside))
  re <- C / kept * k$factorRe
  reweighted_result(a, Z, k, cand, raw, re, inside)
}

# The search's result once the reweighting has kept the working rows
# `inside`: an exact fit when their scatter `re` is singular (those rows lie
# on a hyperplane although the raw subset did not), the reweighted fit
# otherwise.
reweighted_result <- function(a, Z, k, cand, raw, re, inside) {
  if (near_singular(re)) {
    kept <- new_candidate(which(inside), exact = TRUE, steps = cand$steps, starts = cand$starts,
                          skipped = cand$skipped)
    return(exact_fit(a, Z, k, kept))
  }
  new_search_result(cand$best, raw, re, inside, cand$objective, cand$steps, cand$starts,
                    cand$skipped)
}
