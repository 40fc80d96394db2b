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

# The fit's search result from the candidates: the random search's `found`
# (NULL when it did not run; its winner is refined to convergence on all
# working rows Z) and the deterministic starts on Z.  The lowest objective
# wins; of equal objectives the random search's, then the starts in their
# order.  An exact fit of the random search is kept as it is (it has the
# lowest objective there is).  Returns what finish_search() returns, with
# `startWon` (the winning candidate's name) and `startObjectives` (every
# candidate's objective on all working rows).
best_start <- function(a, Z, k, found = NULL) {
  if (!is.null(found) && !is.null(found$exactFit)) {
    found$startWon <- "random"
    return(found)
  }
  h <- a$sizes$h
  # a point that holds as many observations as the subset of MCD0 is an
  # exact fit in every direction (the random search reports it when its
  # starts keep meeting it)
  point <- point_mass_rows(a, nrow(Z))
  if (!is.null(point)) {
    out <- exact_fit(a, Z, k, point, if (is.null(found)) 0L else found$starts,
                     if (is.null(found)) integer(0) else found$singularStarts)
    out$objective <- -Inf
    out$refineSteps <- 0L
    out$startWon <- "pointMass"
    return(out)
  }
  cands <- list()
  if (!is.null(found)) {
    cands$random <- refine_subset(Z, found$result$indexOptimal, h, tol = refine_tol)
  }
  cands <- c(cands, deterministic_candidates(Z, h))
  obj <- vapply(cands, `[[`, 0, "objective")
  won <- which.min(obj)
  out <- finish_search(a, Z, k, cands[[won]],
                       if (is.null(found)) 0L else found$starts,
                       if (is.null(found)) integer(0) else found$singularStarts)
  out$startWon <- names(cands)[won]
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
