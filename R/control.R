#' Tuning of the scatterMcd() fit
#'
#' The values that decide which method and which search [scatterMcd()] runs
#' and how its searches are tuned, in one object (in the spirit of
#' `robustbase::rrcov.control()`): pass it as `scatterMcd(x, control =
#' scatterMcdControl(...))`. The defaults are those of the package; a fit
#' with the default control is reproduced by the same call with the same
#' seed. The regimes that the bounds set are tabled in [scatterMcd()] (section
#' "Regimes").
#'
#' @param allPairsMax Largest number of observations (after dropping rows with
#'   missing or infinite values) for which `method = "auto"` runs
#'   `"MCDsymALL"`; above it, `"MCDsymM"` over a fixed stride order of the rows (a random order with random starts).
#'   Default 500: 124 750 pairs, a search of about a second at p = 5 with the
#'   default `nsamp`.
#' @param exactBound Largest `nsamp * N` (random starts times working rows)
#'   for which `search = "auto"` runs the exact search; above it, the
#'   subsampled one. Default 4e7, about a second of the exact search (p = 5,
#'   one core of the development machine).
#' @param subsampleRows,subsamples Rows of one subsample of the subsampled
#'   search (at least 4(p + 1) are used) and the largest number of subsamples
#'   (defaults 300 and 5, as in Rousseeuw and Van Driessen, 1999).
#' @param candidates Candidates kept per subsample and from the merged set of
#'   the subsamples (default 10).
#' @param mergedSteps Concentration steps of each candidate on the merged set
#'   and on the screening sample (default 2).
#' @param screenRows,largeRows Rows of the screening sample of the subsampled search
#'   (default 20 000); for more than ten times as many working rows, the best
#'   candidate first converges on a random tenth of the rows, at most
#'   `largeRows` (default 1e6); so does the best deterministic start, on a
#'   tenth of the rows spread evenly over them.
#' @param refineTol Concentration steps run to convergence stop once a step
#'   lowers the log-determinant by no more than this (default 1e-4: the
#'   determinant by 0.01%): the refinement on all working rows, the
#'   deterministic starts, the regularised scatter's steps and the
#'   observations' final stage.
#' @param refineSteps Most concentration steps of each of those (default
#'   500, a safety bound: they converge in a few steps).
#' @param startRows Most working rows, spread evenly over them, from which the
#'   deterministic starts are computed (default 5000: their cost is a sort of
#'   each column).
#' @param startScreenRows Above this many working rows (default 5000), the
#'   deterministic starts are first concentrated to convergence on this many
#'   rows spread over them, and the best `startCandidates` of them (default
#'   1) are then refined on all working rows; at most this many rows, each
#'   start is refined on all of them. Chosen by measurement
#'   (`bench/dimension.R`): at 5000 rows the screened starts reached the
#'   objective of the starts refined on all rows to 1e-4 in every case tried,
#'   at a third to a fifth of the time.
#' @param startCandidates See `startScreenRows`.
#' @param startScreenTol The screening of the deterministic starts stops once
#'   a step lowers the log-determinant by no more than this (default 0.01);
#'   the refinement on all rows then goes on to `refineTol`. Measured: the
#'   same objective to 1e-4 as screening to `refineTol`, in half the time.
#' @param conditionBound The condition number that the regularised scatter
#'   of `regularise` is held to (default 50, the bound of the minimum
#'   regularised covariance determinant of Boudt et al., 2020).
#' @param parallelSeconds Work of a search (the random starts of the exact
#'   search, the subsamples of the subsampled one) expected to take less
#'   than this many seconds runs in this R process on any [future::plan()]
#'   (default 1). Longer work goes to the plan's workers only when that is
#'   expected to save at least twice what handing it to them costs (about
#'   0.3 s for futures on two workers, 5 s for the jobs of a
#'   future.batchtools backend, and the shipping of the data to
#'   workers that are not forks of this process), so that a plan never
#'   makes a fit slower; `Inf` keeps every fit in this process.
#' @param stageRowsPerVariable The default fit weighs the observations' own
#'   MCD candidates against the location-free estimate with at least this
#'   many observations per variable (default 10: below, the MCD of half of
#'   the observations is too unstable to overrule the location-free fit).
#' @param stageLevel The level of the evidence that a candidate of the
#'   observations finds a group the location-free estimate misses (default
#'   0.999): more observations than the `stageLevel` quantile of a binomial
#'   count with probability `1 - stageLevel` beyond the candidate's cutoff at
#'   level `1 - stageLevel` and within the location-free estimate's cutoff.
#' @param flagSlack For a regularised fit, how much farther (as a ratio of
#'   median distances) the rows outside the subset may lie than the subset's
#'   choice of the closest rows explains before the flags' weight `rhoFlags`
#'   is raised (default 1.25).
#' @param startRidge For a regularised fit, the share of the largest
#'   variance added to the diagonal of each deterministic start, so that it
#'   can be inverted when p is at least the number of rows (default 1e-6).
#' @param chunkStarts `NULL` (default), or the number of random starts per
#'   chunk of the exact search: the search then always runs in chunks of
#'   this many starts (also a short one, and on the user's workers). The
#'   result is the same for any chunking; this is for tests and benchmarks
#'   of the chunking itself.
#' @return An object of class `"scatterMcdControl"`: a named list of the
#'   values above.
#' @seealso [scatterMcd()]
#' @export
#' @examples
#' scatterMcdControl()
#' # all pairs up to 1000 observations, the exact search for larger problems
#' set.seed(1)
#' fit <- scatterMcd(stackloss, control = scatterMcdControl(exactBound = 1e8))
#' fit$search
scatterMcdControl <- function(allPairsMax = 500, exactBound = 4e7, subsampleRows = 300,
                              subsamples = 5, candidates = 10, mergedSteps = 2,
                              screenRows = 20000, largeRows = 1e6, refineTol = 1e-4,
                              refineSteps = 500, startRows = 5000, startScreenRows = 5000,
                              startCandidates = 1, startScreenTol = 0.01, conditionBound = 50,
                              parallelSeconds = 1, stageRowsPerVariable = 10, stageLevel = 0.999,
                              flagSlack = 1.25, startRidge = 1e-6,
                              chunkStarts = NULL) {
  ctrl <- list(
    allPairsMax = check_count(allPairsMax, "allPairsMax", 1),
    exactBound = check_positive(exactBound, "exactBound", finite = FALSE),
    subsampleRows = check_int(subsampleRows, "subsampleRows", 2),
    subsamples = check_int(subsamples, "subsamples", 1),
    candidates = check_int(candidates, "candidates", 1),
    mergedSteps = check_int(mergedSteps, "mergedSteps", 1),
    screenRows = check_int(screenRows, "screenRows", 2),
    largeRows = check_int(largeRows, "largeRows", 2),
    refineTol = check_nonnegative(refineTol, "refineTol"),
    refineSteps = check_int(refineSteps, "refineSteps", 1),
    startRows = check_int(startRows, "startRows", 2),
    startScreenRows = check_int(startScreenRows, "startScreenRows", 2),
    startCandidates = check_int(startCandidates, "startCandidates", 1),
    startScreenTol = check_nonnegative(startScreenTol, "startScreenTol"),
    conditionBound = check_number(conditionBound, "conditionBound"),
    parallelSeconds = check_nonnegative(parallelSeconds, "parallelSeconds", finite = FALSE),
    stageRowsPerVariable = check_nonnegative(stageRowsPerVariable, "stageRowsPerVariable", finite = FALSE),
    stageLevel = check_number(stageLevel, "stageLevel"),
    flagSlack = check_number(flagSlack, "flagSlack"),
    startRidge = check_nonnegative(startRidge, "startRidge"),
    chunkStarts = if (!is.null(chunkStarts)) check_int(chunkStarts, "chunkStarts", 1))
  if (!(ctrl$conditionBound > 1)) {
    stop(sprintf("'conditionBound' must be a number above 1, not %s", describe_value(conditionBound)),
         call. = FALSE)
  }
  if (!(ctrl$stageLevel > 0.5 && ctrl$stageLevel < 1)) {
    stop(sprintf("'stageLevel' must be a number above 0.5 and below 1, not %s", describe_value(stageLevel)),
         call. = FALSE)
  }
  if (!(ctrl$flagSlack >= 1)) {
    stop(sprintf("'flagSlack' must be a number of at least 1, not %s", describe_value(flagSlack)),
         call. = FALSE)
  }
  structure(ctrl, class = "scatterMcdControl")
}

# The control of a fit: an object of scatterMcdControl(), or a list of some
# of its arguments.
as_control <- function(control) {
  if (inherits(control, "scatterMcdControl")) return(control)
  if (!is.list(control) || (length(control) && is.null(names(control))) ||
      !all(names(control) %in% names(formals(scatterMcdControl)))) {
    stop(sprintf("'control' must be the value of scatterMcdControl() or a list of its arguments (%s), not %s",
                 paste(names(formals(scatterMcdControl)), collapse = ", "), describe_value(control)),
         call. = FALSE)
  }
  do.call(scatterMcdControl, control)
}

#' @export
print.scatterMcdControl <- function(x, ...) {
  cat("scatterMcd() control\n")
  v <- vapply(unclass(x), function(e) if (is.null(e)) "NULL" else format(e), "")
  print(noquote(v))
  invisible(x)
}

# ---------------------------------------------------------------------------
# Regimes: which method and which search

#' @rdname scatterMcd
#' @section Regimes:
#' Which method and which search run, for n observations (after dropping
#' rows with missing or infinite values) and N working rows, with the bounds
#' of [scatterMcdControl()] (`allPairsMax` 500, `exactBound` 4e7):
#'
#' | `method` | n | method run | N | `search = "auto"` runs (otherwise the subsampled search) |
#' |---|---|---|---|---|
#' | `"auto"` | <= `allPairsMax` | `"MCDsymALL"` | n(n-1)/2 | exact while `nsamp * N <= exactBound` and N <= 1e7 |
#' | `"auto"` | > `allPairsMax` | `"MCDsymM"`, rows in a stride order (random with random starts) | nm | as above |
#' | `"MCDsymALL"` | any (N <= 1e7 for the exact search: n <= 4472) | `"MCDsymALL"` | n(n-1)/2 | as above |
#' | `"MCDsymM"` | any | `"MCDsymM"`, rows in the order given | nm | as above |
#' | `"MCD0"` | any | `"MCD0"` | n | as above |
#'
#' The exact search draws its random starts from at most 1e7 working rows;
#' `search = "exact"` beyond that is an error, `"auto"` takes the subsampled
#' search. An exact search runs in this R process when the plan has one
#' worker or when its workers would not pay (see `parallelSeconds`);
#' otherwise its starts run on the user's [future::plan()], in one chunk
#' per worker (in rounds of chunks while a progress bar is shown).
#' @name scatterMcd
NULL

# The method that method = "auto" runs for n observations.
default_method <- function(n, control) {
  if (n <= control$allPairsMax) "MCDsymALL" else "MCDsymM"
}

# The method to run for n clean observations: the one requested, or the
# default.
choose_method <- function(requested, n, control) {
  if (requested == "auto") default_method(n, control) else requested
}

search_choices <- c("auto", "exact", "subsampled")

check_search <- function(search) check_method(search, search_choices, "search")

# "exact" or "subsampled" for nsamp starts over N working rows: "auto" takes
# the exact search while it is quick and its random starts can be drawn (at
# most max_working_rows rows).
choose_search <- function(search, nsamp, N, control) {
  if (search != "auto") return(search)
  if (N <= max_working_rows && as.numeric(nsamp) * N <= control$exactBound) "exact" else "subsampled"
}

# ---------------------------------------------------------------------------
# The cost model: rough seconds of the searches, for the warning about a very
# long run, the chunks of the exact search and the choice of running them on
# workers.  Calibrated on one core of the development machine (reference
# BLAS), about twice what it takes.

# Seconds per working row and concentration step of the native search (a
# quadratic form, the selection and the cross-product): 2e-9 at p = 3 to 10;
# larger p costs more per row.
seconds_per_row_step <- 4e-9

# What a start costs besides its passes over the working rows (the draw, the
# small inversions and determinant).
seconds_per_start <- 2e-6

# One random start of the subsampled search with two steps on its subsample
# (R code, p = 5).
seconds_per_subsampled_start <- 2.5e-4

# Expected seconds of one random start of the exact search.
start_seconds <- function(sizes, nstep) {
  seconds_per_row_step * sizes$N * (nstep + 0.5) * (1 + sizes$p^2 / 50) + seconds_per_start
}

# Expected seconds of the random starts of the subsampled search.
subsampled_seconds <- function(nsamp, nstep) seconds_per_subsampled_start * nsamp * max(1, nstep / 2)

# A search expected to run for more than ten minutes draws a warning with
# the estimate, so that a mistyped nsamp (1e9) is noticed before hours pass.
# `steps`: the steps that a start of the exact search is expected to run.
warn_duration <- function(search, sizes, nsamp, nstep, steps = nstep) {
  msg <- duration_warning(search, sizes, nsamp, nstep, steps)
  if (length(msg)) warning(msg, call. = FALSE)
  invisible(msg)
}

# The text of that warning (character(0) when none is due), for a random
# search that will run.
duration_warning <- function(search, sizes, nsamp, nstep, steps = nstep) {
  secs <- if (search == "exact") start_seconds(sizes, steps) * nsamp
          else subsampled_seconds(nsamp, nstep)
  where <- if (search == "exact") sprintf("on %.0f working rows", sizes$N) else "of the subsampled search"
  long_message(secs, sprintf("'nsamp' = %s random starts of 'nstep' = %s concentration step%s %s",
                             format(nsamp), format(nstep), if (nstep == 1L) "" else "s", where))
}

# The warning for a search of `secs` expected seconds, `what` saying which.
long_message <- function(secs, what) {
  if (secs > 600) {
    sprintf("%s will take about %s (a rough estimate); use fewer starts or steps unless that is intended",
            what, format_duration(secs))
  } else character(0)
}

format_duration <- function(secs) {
  if (secs < 120) return(sprintf("%.0f seconds", secs))
  if (secs < 7200) return(sprintf("%.0f minutes", secs / 60))
  if (secs < 2 * 86400) return(sprintf("%.0f hours", secs / 3600))
  sprintf("%.0f days", secs / 86400)
}
