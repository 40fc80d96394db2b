# The fit's search: chunks of random starts that continue R's random stream,
# on any future plan, with progress shown on request and interrupts obeyed.

x <- fit_data()
sl <- as.matrix(stackloss[, 1:3])

# A fit with the starts cut into chunks of `chunk` (NULL: the fit's own).
fit_in_chunks <- function(chunk, ...) {
  old <- options(Vendrel.progress = FALSE)
  on.exit(options(old))
  # MCD0 on these uncentred data warns; the search is what is compared here
  withCallingHandlers(scatterMcd(..., starts = "random", control = scatterMcdControl(chunkStarts = chunk)),
                      warning = function(w) {
    if (grepl("does not look centred at 0", conditionMessage(w))) invokeRestart("muffleWarning")
  })
}

test_that("any chunking of the starts gives the plain function's result and random state", {
  plain <- list(MCDsymM = MCDsymM, MCDsymALL = MCDsymALL, MCD0 = MCD0)
  for (method in names(plain)) {
    set.seed(21)
    ref <- plain[[method]](x, nsamp = 45)
    after <- runif(1)
    for (chunk in c(1L, 7L, 45L)) {
      set.seed(21)
      fit <- fit_in_chunks(chunk, x, method = method, nsamp = 45, smallSample = FALSE)
      expect_identical(runif(1), after)
      expect_fit_equals_plain(fit, ref)
    }
  }
})

test_that("singular starts are skipped and replaced alike in any chunking", {
  set.seed(4)
  ref <- fit_in_chunks(NULL, sl, method = "MCDsymALL", nsamp = 400)
  after <- runif(1)
  expect_gt(length(ref$singularStarts), 0L)
  for (chunk in c(3L, 50L)) {
    set.seed(4)
    fit <- fit_in_chunks(chunk, sl, method = "MCDsymALL", nsamp = 400)
    expect_identical(runif(1), after)
    fit[c("call", "control")] <- ref[c("call", "control")]
    expect_identical(fit, ref)
  }
})

test_that("the fit foresees the rows of its starts and which are singular", {
  for (case in list(c(5, 5), c(7, 2), c(1000, 11), c(44850, 4))) {
    set.seed(8)
    state <- rng_state()
    rows <- start_subsets(state, 30, case[1], case[2])
    expect_identical(rng_state(), state)
    expect_identical(rows, t(replicate(30, sampler_draw(case[1], case[2]) + 1L)))
  }
  # the first start that looks singular is the one where the plain search fails
  set.seed(6)
  state <- rng_state()
  guess <- singular_guess(list(Z = pairdiff(sl)), state, 400)
  first <- which(guess)[1L]
  expect_false(is.na(first))
  set.seed(6)
  expect_no_error(MCDsymALL(sl, nsamp = first - 1L))
  set.seed(6)
  expect_error(MCDsymALL(sl, nsamp = first), "singular")
})

test_that("the fit is the same on two parallel workers as in this process", {
  skip_on_cran()
  skip_if_not_installed("future")
  set.seed(22)
  seq_fit <- fit_in_chunks(5L, x, method = "MCDsymALL", nsamp = 40)
  set.seed(22)
  seq_sl <- fit_in_chunks(20L, sl, method = "MCDsymM", nsamp = 200)
  after <- runif(1)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(22)
  par_fit <- fit_in_chunks(5L, x, method = "MCDsymALL", nsamp = 40)
  set.seed(22)
  par_sl <- fit_in_chunks(20L, sl, method = "MCDsymM", nsamp = 200)
  expect_identical(runif(1), after)
  par_fit$call <- seq_fit$call
  par_sl$call <- seq_sl$call
  expect_identical(par_fit, seq_fit)
  expect_identical(par_sl, seq_sl)
})

test_that("a progress bar of the starts is shown when asked", {
  withr_opts <- options(cli.progress_show_after = 0, cli.dynamic = FALSE)
  on.exit(options(withr_opts))
  set.seed(23)
  out <- capture.output(type = "message",
                        fit <- scatterMcd(x, starts = "random", nsamp = 40, progress = TRUE,
                                          control = scatterMcdControl(chunkStarts = 10)))
  expect_match(paste(out, collapse = "\n"), "[0-9]+/40 starts")
  set.seed(23)
  expect_silent(scatterMcd(x, starts = "random", nsamp = 40, progress = FALSE))
  options(Vendrel.progress = FALSE)
  set.seed(23)
  expect_silent(scatterMcd(x, starts = "random", nsamp = 40))
  options(Vendrel.progress = NULL)
  expect_error(scatterMcd(x, progress = NA), "'progress' must be TRUE or FALSE, not NA")
})

test_that("an interrupt stops a long fit in a few seconds", {
  r <- interrupt_child(c(
    "library(Vendrel)",
    "set.seed(1)",
    "X <- matrix(rnorm(20000 * 5), 20000, 5)",
    "cat('started\\n')",
    "fit <- scatterMcd(X, starts = 'random', method = 'MCD0', nsamp = 200000, progress = FALSE)",
    "cat('finished\\n')"))
  expect_true(r$started)
  expect_true(r$alive_before)  # the fit takes minutes
  expect_false(r$alive)
  expect_lt(r$seconds, 8)
  expect_false(grepl("finished", r$output))
})

test_that("starts of many steps give the plain functions' result, bit for bit, without running every step", {
  # a start's steps reach a fixed point long before 3000 steps; the fit runs
  # them in bounded calls and stops there, the plain function runs them all
  cases <- list(
    list(method = "MCDsymALL", n = 60, p = 3, plain = function(x) MCDsymALL(x, nsamp = 4, nstep = 3000)),
    list(method = "MCDsymM", n = 80, p = 2, plain = function(x) MCDsymM(x, m = 10, nsamp = 4, nstep = 3000)),
    list(method = "MCD0", n = 50, p = 5, plain = function(x) MCD0(x, nsamp = 4, nstep = 3000)))
  for (cs in cases) {
    set.seed(cs$n)
    x <- matrix(rnorm(cs$n * cs$p), cs$n)
    x[1:5, ] <- x[1:5, ] + 4
    set.seed(5)
    fit <- scatterMcd(x, method = cs$method, nsamp = 4, nstep = 3000, starts = "random",
                      smallSample = FALSE, progress = FALSE)
    after <- .Random.seed
    set.seed(5)
    ref <- cs$plain(x)
    expect_identical(unname(fit$rawScatter), ref$SigmaRaw, label = cs$method)
    expect_identical(unname(fit$scatter), ref$SigmaRe, label = cs$method)
    expect_identical(as.numeric(fit$best), as.numeric(ref$indexOptimal), label = cs$method)
    expect_identical(after, .Random.seed, label = cs$method)
  }
})

test_that("singular starts and exact fits among starts of many steps are those of starts run whole", {
  ns <- asNamespace("Vendrel")
  whole <- function(code) {
    old <- get("long_start_steps", ns)
    unlockBinding("long_start_steps", ns)
    assign("long_start_steps", .Machine$integer.max, ns)
    on.exit({
      assign("long_start_steps", old, ns)
      lockBinding("long_start_steps", ns)
    })
    code
  }
  set.seed(1)
  discrete <- matrix(sample(1:3, 120, TRUE), 40)
  planar <- matrix(rnorm(120), 40)
  planar[1:30, 3] <- planar[1:30, 1] + planar[1:30, 2]
  cases <- list(list(x = discrete, method = "MCD0"), list(x = discrete, method = "MCDsymALL"),
                list(x = planar, method = "MCD0"), list(x = planar, method = "MCDsymALL"))
  fit <- function(cs) {
    set.seed(7)
    suppressWarnings(scatterMcd(cs$x, method = cs$method, nsamp = 40, nstep = 300, starts = "random",
                                progress = FALSE))
  }
  for (cs in cases) {
    bounded <- fit(cs)
    ref <- whole(fit(cs))
    for (f in c("rawScatter", "best", "singularStarts", "exactFit", "starts")) {
      expect_identical(bounded[[f]], ref[[f]], label = paste(cs$method, f))
    }
  }
  expect_gt(length(fit(cases[[2]])$singularStarts), 0)
  expect_false(is.null(fit(cases[[3]])$exactFit))
})

test_that("an interrupt stops a fit of a million steps per start within seconds", {
  r <- interrupt_child(c(
    "library(Vendrel)",
    "set.seed(1)",
    "x <- matrix(rnorm(60 * 3), 60, 3)",
    "cat('started\\n')",
    "fit <- scatterMcd(x, nsamp = 1e6, nstep = 1e6, starts = 'random', search = 'exact', progress = FALSE)",
    "cat('finished\\n')"), after = 2, within = 10)
  expect_true(r$started)
  expect_true(r$alive_before)
  expect_false(r$alive)
  expect_lt(r$seconds, 4)
  expect_false(grepl("finished", r$output))
})

test_that("after an interrupt on parallel workers the plan serves the next fit", {
  skip_if_not_installed("future")
  # the workers are restarted: the next fit runs on fresh ones within seconds
  r <- interrupt_child(c(
    "library(Vendrel)",
    "future::plan(future::multisession, workers = 2)",
    "pids <- function() unique(unlist(future.apply::future_lapply(1:2, function(i) Sys.getpid())))",
    "before <- pids()",
    "set.seed(1)",
    "x <- matrix(rnorm(3000 * 5), 3000, 5)",
    "cat('started\\n')",
    "r <- tryCatch(scatterMcd(x, starts = 'random', method = 'MCDsymALL', nsamp = 5000, search = 'exact',",
    "                           progress = FALSE),",
    "              interrupt = function(e) 'interrupted')",
    "cat(if (is.character(r)) r else 'finished', '\\n')",
    "t0 <- Sys.time()",
    "cat('fresh workers:', !any(pids() %in% before), '\\n')",
    "fit <- scatterMcd(x[1:60, ], starts = 'random', method = 'MCDsymALL', nsamp = 20, progress = FALSE,",
    "                  control = scatterMcdControl(chunkStarts = 5))",
    "cat('next fit after', round(as.numeric(difftime(Sys.time(), t0, units = 'secs'))), 's\\n')"),
    after = 3, within = 60)
  expect_true(r$started)
  expect_false(r$alive)
  expect_match(r$output, "interrupted")
  expect_match(r$output, "fresh workers: TRUE")
  secs <- as.numeric(sub(".*next fit after ([0-9]+) s.*", "\\1", r$output))
  expect_lt(secs, 30)
})

test_that("the starts split into equal chunks, one per worker, and workers run only work that pays", {
  sizes <- Vendrel:::subset_sizes("MCD0", 1000, 3, 0.5)
  cases <- list(list(nsamp = 500, parts = 2, len = c(250, 250)),
                list(nsamp = 45, parts = 2, len = c(23, 22)),
                list(nsamp = 7, parts = 4, len = c(2, 2, 2, 1)),
                list(nsamp = 1, parts = 2, len = 1),
                list(nsamp = 500, parts = 1, len = 500))
  for (cs in cases) {
    expect_identical(Vendrel:::chunk_sizes(cs$nsamp, sizes, 2L, scatterMcdControl(), parts = cs$parts), cs$len,
                     info = paste(cs$nsamp, cs$parts))
  }
  # chunkStarts fixes the size whatever the parts
  expect_identical(Vendrel:::chunk_sizes(45, sizes, 2L, scatterMcdControl(chunkStarts = 20), parts = 2),
                   c(20, 20, 5))
  skip_on_cran()
  skip_if_not_installed("future")
  pays <- function(secs, mb, control = scatterMcdControl()) Vendrel:::paying_workers(secs, mb, control)
  expect_identical(pays(100, 1), 1L)  # the sequential plan
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(pays(0.5, 0), 1L)
  expect_identical(pays(10, 1), 2L)
  # shipping a large working matrix to each worker costs more than it saves
  expect_identical(pays(10, 1000), 1L)
  expect_identical(pays(10, 1, scatterMcdControl(parallelSeconds = Inf)), 1L)
})
