# Which starts the fit's search takes, and the candidate that wins: the
# random search (its winner refined to convergence), the deterministic
# starts (starts-deterministic.R), or both, keeping the lowest objective.

# The default, "deterministic", was chosen by measurement (bench/dimension.R):
# on all pairs its objective was as low as or lower than that of 500 random
# starts at p = 5 to 10 and far lower from p = 20 on, where a random start of
# p + 1 working rows is hardly ever clean (with a share e of spoiled working
# rows it is clean with probability (1 - e)^(p + 1)), at a half to a fifth of
# the time; "both" costs the sum of the two.
starts_choices <- c("deterministic", "random", "both")

check_starts <- function(starts) check_method(starts, starts_choices, "starts")

# Whether the fit runs the random search for `starts`.
use_random_starts <- function(starts) starts != "deterministic"

# The fit's search result from the candidates: the random search's candidate
# `cand` (NULL when it did not run; refined to convergence on all working
# rows Z) and the deterministic starts' on Z.  The lowest objective wins; of
# equal objectives the random search's, then the starts in their order.  A
# point that holds the subset's share of observations is an exact fit (the
# random search reports it when its starts keep meeting it), and so is a
# candidate in a subspace (the lowest objective there is).  Returns the
# search's result (finish_search()) with `startWon` (the winning candidate's
# name) and `startObjectives` (every candidate's objective on all rows).
best_start <- function(a, Z, k, cand, control) {
  h <- a$sizes$h
  starts <- if (is.null(cand)) 0L else cand$starts
  skipped <- if (is.null(cand)) integer(0) else cand$skipped
  if (!is.null(cand)) {
    done <- finish_exact(a, Z, k, cand)
    if (!is.null(done)) {
      done$startWon <- "random"
      return(done)
    }
  }
  point <- point_mass_rows(a, nrow(Z))
  if (!is.null(point)) {
    out <- exact_fit(a, Z, k, new_candidate(point, exact = TRUE, starts = starts, skipped = skipped))
    out$startWon <- "pointMass"
    return(out)
  }
  refined <- list()
  if (!is.null(cand)) {
    refined$random <- concentrate(Z, cand$best, h, steps_model("plain"), control$refineTol,
                                  control$refineSteps)
  }
  refined <- c(refined, deterministic_candidates(Z, h, control))
  obj <- vapply(refined, `[[`, 0, "objective")
  won <- which.min(obj)
  r <- refined[[won]]
  out <- finish_search(a, Z, k, new_candidate(r$best, scatter = r$scatter, objective = r$objective,
                                              steps = r$steps, distances = r$distances,
                                              exact = r$exact, starts = starts, skipped = skipped))
  out$startWon <- names(refined)[won]
  out$startObjectives <- obj
  out
}

# Names of the starts in print().
start_labels <- c(random = "the random search", pointMass = "a point that holds the subset's share of observations", spatialSigns = "spatial signs",
                  normalScores = "normal scores", tanh = "a tanh transform")

# The line of print() that says which start won.
starts_line <- function(x) {
  if (is.null(x$startWon)) return(character(0))
  others <- setdiff(names(x$startObjectives), x$startWon)
  sprintf("Start: %s won (objective %s)%s", start_labels[[x$startWon]],
          format(signif(x$objective, 6)),
          if (length(others)) sprintf(" against %s", paste(start_labels[others], collapse = ", ")) else "")
}
