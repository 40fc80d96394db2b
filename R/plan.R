# The plan of a fit: every decision that scatterMcd() takes before it looks
# at the values of the data, taken once from the numbers of observations and
# variables, the arguments and the control.  Every later step reads the plan;
# none decides again.

# The plan for n clean observations of p variables.  `args` holds the
# arguments of scatterMcd() as given (`method` already checked, `starts`,
# `search` and `regularise` too): alpha, m, nsamp, nstep, search, starts,
# regularise, rho, refine, smallSample, redraw; `control` is a
# scatterMcdControl(); `size` the columns' ordinary sizes (or NULL), which
# give the unit of the search.  Argument errors stop here with the
# messages of the estimator functions.  Returns one record:
#
# * methodRequested, method: the `method` argument and the method that runs;
# * regularised: whether the regularised scatter is fitted (regime
#   "regularised"), else regime "plain";
# * starts, random: the `starts` argument and whether a random search runs
#   (never for a regularised fit);
# * search: "exact" or "subsampled" (the random search that runs), "none"
#   (deterministic starts alone) or "regularised";
# * rowOrder: "given", or for "auto" running MCDsymM, "random" (drawn from
#   R's generator before the random starts) or "stride" (a fixed order when
#   no random draw is made);
# * unit: the power of 2 in which the search sees the data;
# * alpha, m, nsamp, nstep, redraw, refine, rho: the arguments as used;
# * sizes: N working rows, subset size h, p and the working rows' scale;
# * tuning: factorRaw, cutoff, factorRe and the small-sample multipliers
#   `small` included in them;
# * rankCheck: "full" (data in a subspace are refused) or "flat" (only a
#   column without spread is: p >= n under regularisation);
# * oneAnswer: whether the finish of the default fit runs (method "auto" on
#   plain data, a location-free method); candidates: whether it also weighs
#   the observations' own candidates (with control$stageRowsPerVariable
#   observations per variable);
# * warnings: the warnings of the arguments, in the order given, for work
#   that will run only.
fit_plan <- function(n, p, args, control, size = NULL) {
  requested <- args$method
  method <- choose_method(requested, n, control)
  warnings <- character(0)
  m <- args$m
  if (!is.null(m) && method != "MCDsymM") {
    warnings <- c(warnings, sprintf("'m' is used by method \"MCDsymM\" only; ignored for %s", method))
    m <- NULL
  }
  regularise <- args$regularise
  regularised <- !isFALSE(regularise) && (isTRUE(regularise) || needs_regularisation(method, n, p, control))
  check_more_rows(n, p, method, "x", args$dropped, regularise, regularised)
  check_alpha(args$alpha, method)
  check_enough_rows(n, p, method, args$alpha, m, regularised, "x", args$dropped)
  nsamp <- check_int(args$nsamp, "nsamp", 1)
  nstep <- check_int(args$nstep, "nstep", 1)
  redraw <- check_int(args$redraw, "redraw", 0)
  m <- if (method == "MCDsymM") check_count(if (is.null(m)) min(10L, n - 1L) else m, "m", 1, n)
  random <- use_random_starts(args$starts) && !regularised
  if (regularised) {
    sizes <- regularised_sizes(method, n, p, args$alpha, m)
    search <- "regularised"
  } else {
    sizes <- subset_sizes(method, n, p, args$alpha, m)
    chosen <- choose_search(args$search, nsamp, sizes$N, control)
    check_sizes(sizes, method, n, args$alpha, "x",
                if (random && args$search == "exact") max_working_rows else Inf)
    search <- if (random) chosen else "none"
  }
  warnings <- c(warnings, unused_arguments_warning(args$given, random, regularised))
  if (search %in% c("exact", "subsampled")) {
    # the fit's random starts stop where their steps reach a fixed point
    warnings <- c(warnings, duration_warning(search, sizes, nsamp, nstep, expected_steps(nstep)))
  }
  if (n < 2 * p && !regularised) {
    warnings <- c(warnings, sprintf("'x' has only n = %d observations for p = %d variables: with n < 2p the MCD subset is barely larger than p and the fit is unstable; use more observations or fewer variables",
                                    n, p))
  }
  if (args$alpha < 0.5) {
    warnings <- c(warnings, sprintf("'alpha' = %s is below 0.5: a subset of fewer than half of the working rows can be fitted to a cluster of outliers; use alpha >= 0.5 (0.5 gives the highest breakdown point)",
                                    format(args$alpha)))
  }
  oneAnswer <- requested == "auto" && method != "MCD0" && !regularised
  rowOrder <- if (requested == "auto" && method == "MCDsymM") {
    if (random) "random" else "stride"
  } else "given"
  list(methodRequested = requested, method = method,
       regime = if (regularised) "regularised" else "plain", regularised = regularised,
       starts = args$starts, random = random, search = search, rowOrder = rowOrder,
       unit = if (is.null(size)) 1 else data_unit(size),
       alpha = as.double(args$alpha), m = m, nsamp = nsamp, nstep = nstep, redraw = redraw,
       refine = args$refine, rho = args$rho, sizes = sizes,
       tuning = plan_tuning(sizes, n, p, args$alpha, method, m, args$smallSample && !regularised,
                            if (args$starts == "random") "random" else "deterministic"),
       rankCheck = if (regularised && n <= p) "flat" else "full",
       oneAnswer = oneAnswer,
       candidates = oneAnswer && n >= control$stageRowsPerVariable * p,
       warnings = warnings)
}

# The consistency factors and cutoff of the fit for the subset sizes, with
# the finite-sample multipliers (`small`) of the search's starts
# ("deterministic" also for starts = "both", whose best subset is mostly a
# deterministic start's) included when asked.
plan_tuning <- function(sizes, n, p, alpha, method, m, smallSample, starts) {
  k <- mcd_tuning(sizes, NULL, NULL, NULL)
  k$small <- if (smallSample) unlist(mcdSmallSample(n, p, alpha, method, m, starts))
             else c(raw = 1, reweighted = 1)
  k$factorRaw <- k$factorRaw * k$small[["raw"]]
  k$factorRe <- k$factorRe * k$small[["reweighted"]]
  k
}

# The arguments given to scatterMcd() (`given`, their names) that only the
# random starts use, when no random start runs: one warning that names them
# and the setting that would use them (covMcd's users pass nsamp and nstep
# out of habit, and would otherwise see no change in the fit).
random_only_arguments <- c("nsamp", "nstep", "redraw", "search", "refine")

unused_arguments_warning <- function(given, random, regularised) {
  unused <- intersect(random_only_arguments, given)
  if (random || !length(unused)) return(character(0))
  sprintf("%s %s used by the random starts only, which %s: %s ignored; use starts = \"random\" or \"both\" to run them",
          paste0("'", unused, "'", collapse = ", "), if (length(unused) > 1L) "are" else "is",
          if (regularised) "a regularised fit does not run" else "starts = \"deterministic\" (the default) does not run",
          if (length(unused) > 1L) "they are" else "it is")
}
