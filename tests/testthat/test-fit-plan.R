# The fit's plan: every decision taken once from n, p, the arguments and the
# control; and every setting of the control reaching the stage that uses it.

plan_of <- function(n, p, ..., control = scatterMcdControl()) {
  args <- utils::modifyList(list(method = "auto", alpha = 0.5, m = NULL, nsamp = 500, nstep = 2,
                                 search = "auto", starts = "deterministic", regularise = "auto",
                                 rho = NULL, refine = FALSE, smallSample = TRUE, redraw = 50,
                                 dropped = 0L), list(...))
  Vendrel:::fit_plan(n, p, args, control)
}

test_that("the plan of a table of sizes and arguments", {
  cases <- list(
    # n, p, arguments; method, regularised, search, row order, candidates, warnings
    list(21, 4, list(), "MCDsymALL", FALSE, "none", "given", FALSE, 0),
    list(40, 3, list(), "MCDsymALL", FALSE, "none", "given", TRUE, 0),
    list(40, 3, list(nsamp = 1e9), "MCDsymALL", FALSE, "none", "given", TRUE, 0),
    list(40, 3, list(nsamp = 1e9, starts = "random"), "MCDsymALL", FALSE, "subsampled", "given", TRUE, 1),
    list(40, 3, list(nsamp = 1e9, starts = "random", search = "exact"), "MCDsymALL", FALSE, "exact", "given", TRUE, 1),
    list(40, 3, list(nsamp = 1e9, starts = "both", search = "subsampled"), "MCDsymALL", FALSE, "subsampled", "given", TRUE, 1),
    list(40, 3, list(method = "MCD0"), "MCD0", FALSE, "none", "given", FALSE, 0),
    list(40, 3, list(method = "MCD0", m = 3), "MCD0", FALSE, "none", "given", FALSE, 1),
    list(40, 3, list(alpha = 0.4), "MCDsymALL", FALSE, "none", "given", TRUE, 1),
    list(600, 3, list(), "MCDsymM", FALSE, "none", "stride", TRUE, 0),
    list(600, 3, list(starts = "random"), "MCDsymM", FALSE, "exact", "random", TRUE, 0),
    list(600, 3, list(method = "MCDsymM"), "MCDsymM", FALSE, "none", "given", FALSE, 0),
    list(2e6, 3, list(starts = "random"), "MCDsymM", FALSE, "subsampled", "random", TRUE, 0),
    list(20, 30, list(), "MCDsymALL", TRUE, "regularised", "given", FALSE, 0),
    list(20, 30, list(starts = "random", nsamp = 1e9), "MCDsymALL", TRUE, "regularised", "given", FALSE, 0),
    list(60, 25, list(method = "MCD0"), "MCD0", TRUE, "regularised", "given", FALSE, 0),
    list(60, 25, list(method = "MCD0", regularise = FALSE), "MCD0", FALSE, "none", "given", FALSE, 0),
    list(15, 8, list(regularise = FALSE, method = "MCD0"), "MCD0", FALSE, "none", "given", FALSE, 1))
  for (cs in cases) {
    pl <- do.call(plan_of, c(list(cs[[1]], cs[[2]]), cs[[3]]))
    info <- sprintf("n %g, p %g, %s", cs[[1]], cs[[2]], deparse(cs[[3]]))
    expect_identical(pl$method, cs[[4]], info = info)
    expect_identical(pl$regularised, cs[[5]], info = info)
    expect_identical(pl$regime, if (cs[[5]]) "regularised" else "plain", info = info)
    expect_identical(pl$search, cs[[6]], info = info)
    expect_identical(pl$random, cs[[6]] %in% c("exact", "subsampled"), info = info)
    expect_identical(pl$rowOrder, cs[[7]], info = info)
    expect_identical(pl$candidates, cs[[8]], info = info)
    # the finish of the one answer: "auto" on plain data, a location-free method
    expect_identical(pl$oneAnswer, identical(cs[[3]]$method, NULL) && cs[[4]] != "MCD0" && !cs[[5]], info = info)
    expect_length(pl$warnings, cs[[9]])
  }
  # sizes and tuning follow the method; the small-sample factors only
  # without regularisation
  pl <- plan_of(40, 3)
  expect_identical(pl$sizes, Vendrel:::subset_sizes("MCDsymALL", 40, 3, 0.5))
  # the factors of the deterministic starts, which the default runs
  expect_equal(pl$tuning$small, unlist(mcdSmallSample(40, 3, 0.5, "MCDsymALL", starts = "deterministic")))
  expect_identical(plan_of(20, 30)$tuning$small, c(raw = 1, reweighted = 1))
  expect_identical(plan_of(40, 3, smallSample = FALSE)$tuning$small, c(raw = 1, reweighted = 1))
  # the control's bounds decide
  expect_identical(plan_of(40, 3, control = scatterMcdControl(allPairsMax = 39))$method, "MCDsymM")
  expect_false(plan_of(40, 3, control = scatterMcdControl(stageRowsPerVariable = 20))$candidates)
  expect_true(plan_of(40, 3, control = scatterMcdControl(stageRowsPerVariable = 20))$oneAnswer)
  expect_identical(plan_of(40, 3, starts = "random", control = scatterMcdControl(exactBound = 10))$search,
                   "subsampled")
  # the plan is a pure function: the same record twice, R's random state untouched
  set.seed(1)
  s <- .Random.seed
  expect_identical(plan_of(600, 3, starts = "random"), plan_of(600, 3, starts = "random"))
  expect_identical(.Random.seed, s)
})

# Data that take every stage of concentration steps: ordinary rows, more
# variables than rows (regularised), and a shifted group of 30% (the final
# stage runs and takes over).
stage_data <- function() {
  x <- fit_data()
  set.seed(1)
  wide <- matrix(rnorm(15 * 20), 15, 20)
  set.seed(2)
  group <- matrix(rnorm(240), 120, 2)
  group[1:36, ] <- group[1:36, ] + 4
  list(x = x, wide = wide, group = group)
}

test_that("every setting of the control reaches the stage that uses it", {
  ctrl <- scatterMcdControl(refineTol = 2e-4, refineSteps = 400, startRows = 3000,
                            startScreenTol = 0.02, conditionBound = 60, stageLevel = 0.995,
                            flagSlack = 1.3, startRidge = 2e-6, candidates = 7, mergedSteps = 3,
                            subsampleRows = 250, parallelSeconds = 5)
  seen <- new.env()
  seen$control <- list()
  seen$values <- list()
  ns <- asNamespace("Vendrel")
  record_control <- function(f) {
    trace(f, where = ns, print = FALSE,
          tracer = bquote(assign("control", c(get("control", envir = .(seen)),
                                              stats::setNames(list(control), .(f))),
                                 envir = .(seen))))
  }
  record_values <- function(f, what) {
    trace(f, where = ns, print = FALSE,
          tracer = bquote(assign("values", c(get("values", envir = .(seen)),
                                             list(list(f = .(f), v = mget(.(what))))),
                                 envir = .(seen))))
  }
  with_control <- c("run_search", "best_start", "deterministic_candidates", "chunked_search",
                    "subsampled_candidates", "subsample_map", "paying_workers", "regularised_fit",
                    "regularised_search", "observation_candidate")
  suppressMessages({
    for (f in with_control) record_control(f)
    record_values("deterministic_start_scatters", "most")
    record_values("flag_weight", c("slack", "most"))
    record_values("regularisation_weight", "kappa")
  })
  on.exit(suppressMessages(for (f in c(with_control, "deterministic_start_scatters", "flag_weight",
                                       "regularisation_weight")) untrace(f, where = ns)), add = TRUE)
  fx <- stage_data()
  x <- fx$x
  wide <- fx$wide
  group <- fx$group
  fits <- list(default = scatterMcd(x, control = ctrl),
               stage = scatterMcd(group, control = ctrl),
               random = scatterMcd(x, starts = "both", nsamp = 20, control = ctrl),
               subsampled = scatterMcd(x, starts = "random", search = "subsampled", nsamp = 20, control = ctrl),
               regularised = scatterMcd(wide, control = ctrl))
  expect_gte(mean(fits$stage$flagged[1:36]), 0.9)
  expect_setequal(unique(names(seen$control)), with_control)
  for (cl in seen$control) expect_identical(cl, ctrl)
  for (fit in fits) expect_identical(fit$control, ctrl)
  vals <- split(lapply(seen$values, `[[`, "v"), vapply(seen$values, `[[`, "", "f"))
  expect_setequal(names(vals), c("deterministic_start_scatters", "flag_weight", "regularisation_weight"))
  for (v in vals$deterministic_start_scatters) expect_identical(v$most, 3000L)
  for (v in vals$flag_weight) expect_identical(v, list(slack = 1.3, most = 3000L))
  # the condition bound chooses the weight; a weight that keeps K invertible
  # in doubles (bound 1e12) is its floor
  kappas <- vapply(vals$regularisation_weight, `[[`, 0, "kappa")
  expect_true(60 %in% kappas)
  expect_true(all(kappas %in% c(60, Vendrel:::regularised_condition_most)))
})

test_that("one setting of the step budget and tolerance reaches every stage that runs concentration steps", {
  # small screening bounds, so that the screened and the nested stages run
  # on these small data
  ctrl <- scatterMcdControl(refineTol = 3e-3, refineSteps = 7L, startScreenTol = 0.03, mergedSteps = 3L,
                            startScreenRows = 200, screenRows = 50, subsampleRows = 30)
  nstep <- 4L
  converge <- list(c(ctrl$refineTol, ctrl$refineSteps))
  screened <- c(converge, list(c(ctrl$startScreenTol, ctrl$refineSteps)))
  # the stage (the nearest of these on the stack) and the tolerance and
  # budget each may run concentration steps with
  allowed <- list(
    deterministic_candidates = screened,
    best_start = converge,
    run_search = converge,
    # several candidates first take one step each
    refine_candidates = c(converge, list(c(0, 1))),
    subsampled_candidates = converge,
    small_candidate = list(c(-Inf, nstep), c(-Inf, ctrl$mergedSteps)),
    regularised_search = screened,
    # every start of the observations' candidates first takes two steps,
    # and the best go on with the budget they left
    observation_candidate = c(list(c(ctrl$refineTol, 2)),
                              lapply(0:2, function(k) c(ctrl$refineTol, ctrl$refineSteps - k))))
  seen <- new.env()
  seen$calls <- list()
  ns <- asNamespace("Vendrel")
  suppressMessages(trace("concentrate", where = ns, print = FALSE, tracer = bquote({
    stack <- vapply(sys.calls(), function(cl) paste(deparse(cl[[1L]]), collapse = ""), "")
    stage <- stack[max(c(0L, which(stack %in% .(names(allowed)))))]
    assign("calls", c(get("calls", envir = .(seen)), list(list(stage = stage, tol = tol, most = most))),
           envir = .(seen))
  })))
  on.exit(suppressMessages(untrace("concentrate", where = ns)), add = TRUE)
  fx <- stage_data()
  x <- fx$x
  wide <- fx$wide
  group <- fx$group
  set.seed(3)
  fits <- list(default = scatterMcd(x, control = ctrl),
               both = scatterMcd(x, starts = "both", nsamp = 20, nstep = nstep, control = ctrl),
               refined = scatterMcd(x, starts = "random", refine = TRUE, nsamp = 20, nstep = nstep, control = ctrl),
               subsampled = scatterMcd(x, starts = "random", search = "subsampled", nsamp = 20, nstep = nstep,
                                       control = ctrl),
               regularised = scatterMcd(wide, control = ctrl),
               stage = scatterMcd(group, control = ctrl))
  stages <- vapply(seen$calls, `[[`, "", "stage")
  expect_setequal(unique(stages), names(allowed))
  for (cl in seen$calls) {
    ok <- any(vapply(allowed[[cl$stage]], function(tm) identical(c(cl$tol, cl$most), as.numeric(tm)), NA))
    expect_true(ok, info = sprintf("%s: tol %s, most %s", cl$stage, format(cl$tol), format(cl$most)))
  }
  # the budget binds: no refinement on all rows runs more steps than it
  expect_true(all(vapply(fits[c("default", "both", "refined", "subsampled", "regularised")],
                         function(f) f$refineSteps <= ctrl$refineSteps + 1L, NA)))
})
