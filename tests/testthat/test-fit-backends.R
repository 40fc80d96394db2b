# The fit on future backends whose workers are other R processes: a PSOCK
# cluster over loopback and batchtools' workers.  The search's chunks and
# the subsamples' work run there; the fit must be the sequential one.

x <- fit_data()
sl <- as.matrix(stackloss[, 1:3])

# The fits compared: the exact search of random starts in chunks (MCD0
# sends the working matrix itself; MCDsymALL sends the data, from which the
# worker builds the differences; stackloss has singular starts, which the
# workers skip and this process replaces) and the subsamples of the
# subsampled search.
plan_cases <- list(
  list(name = "MCD0, exact", seed = 31, run = function() {
    scatterMcd(x, method = "MCD0", starts = "random", nsamp = 40, progress = FALSE,
               control = scatterMcdControl(chunkStarts = 20))
  }),
  list(name = "MCDsymALL with singular starts", seed = 4, run = function() {
    scatterMcd(sl, method = "MCDsymALL", starts = "random", nsamp = 400, progress = FALSE,
               control = scatterMcdControl(chunkStarts = 200))
  }),
  list(name = "subsampled search", seed = 31, run = function() {
    Vendrel:::subsampled_candidates(x, Vendrel:::h_alpha(0.5, nrow(x), ncol(x)), 60L, 2L,
                                    Vendrel:::future_map, NULL, scatterMcdControl())
  }))

# Each case under the current plan from its seed: its result and the next
# uniform (where the fit left the generator).
run_plan_cases <- function() {
  lapply(plan_cases, function(cs) {
    set.seed(cs$seed)
    # MCD0 on these uncentred data warns; the search is what is compared here
    r <- suppressWarnings(cs$run())
    list(fit = r, after = runif(1))
  })
}

expect_same_as_sequential <- function(got, ref, backend) {
  for (i in seq_along(plan_cases)) {
    info <- paste(backend, plan_cases[[i]]$name)
    a <- got[[i]]$fit
    b <- ref[[i]]$fit
    expect_identical(got[[i]]$after, ref[[i]]$after, info = info)
    if (inherits(b, "scatterMcd")) {
      expect_identical(a$scatter, b$scatter, info = info)
      expect_identical(a$rawScatter, b$rawScatter, info = info)
      expect_identical(a$flagged, b$flagged, info = info)
      expect_identical(a$best, b$best, info = info)
      expect_identical(a$singularStarts, b$singularStarts, info = info)
    } else {
      expect_identical(a, b, info = info)
    }
  }
}

test_that("the fit is the same on a PSOCK cluster over loopback as in this process", {
  skip_on_cran()
  skip_if_not_installed("future")
  ref <- run_plan_cases()
  # the cases' fixture has singular starts indeed
  expect_gt(length(ref[[2]]$fit$singularStarts), 0)
  old <- future::plan(future::cluster, workers = c("localhost", "localhost"))
  on.exit(future::plan(old), add = TRUE)
  expect_identical(future::nbrOfWorkers(), 2L)
  # the work reaches the workers in the futures' expressions, and as the
  # futures' globals while future's debugging output is on
  for (debug in c(FALSE, TRUE)) {
    opts <- options(future.debug = debug)
    got <- suppressMessages(run_plan_cases())
    options(opts)
    expect_same_as_sequential(got, ref, if (debug) "cluster, globals" else "cluster")
  }
})

test_that("a future's expression carries its work and runs it as lapply does", {
  fun <- function(v, by, add = 0) v * by + add
  x <- list(a = 1:3, b = c(2.5, -1), c = numeric(0))
  args <- list(by = 3, add = 0.5)
  expr <- Vendrel:::shipped_expression(serialize(list(x = x, FUN = fun), NULL), serialize(args, NULL))
  rm(fun, x, args)
  # evaluated where none of the objects it was made from is found
  got <- eval(expr, new.env(parent = baseenv()))
  expect_identical(got, list(a = c(3.5, 6.5, 9.5), b = c(8, -2.5), c = numeric(0)))
})

test_that("the fit is the same on two batchtools workers as in this process", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.batchtools")
  ref <- run_plan_cases()
  # batchtools keeps its registries in a directory of its own
  dir <- tempfile("batchtools-")
  dir.create(dir)
  old <- future::plan(future.batchtools::batchtools_multicore, workers = 2L)
  on.exit({
    future::plan(old)
    unlink(dir, recursive = TRUE)
  }, add = TRUE)
  expect_identical(as.integer(future::nbrOfWorkers()), 2L)
  # a batch job costs seconds: work of 10 s stays here, a minute goes out
  pays <- function(secs, mb) Vendrel:::paying_workers(secs, mb, scatterMcdControl())
  expect_identical(pays(10, 1), 1L)
  expect_identical(pays(60, 1), 2L)
  withr_wd <- setwd(dir)
  on.exit(setwd(withr_wd), add = TRUE, after = FALSE)
  expect_same_as_sequential(run_plan_cases(), ref, "batchtools")
})
