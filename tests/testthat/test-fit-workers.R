# Workers that cannot load Vendrel: the fit says why and what to do.

# Runs `code` (lines of R) in a new Rscript whose library path is this
# session's without the library Vendrel was loaded from, with `lib` (that
# library) defined; returns what it printed.
run_without_vendrel_lib <- function(code) {
  lib <- normalizePath(dirname(getNamespaceInfo("Vendrel", "path")))
  others <- setdiff(normalizePath(.libPaths()), lib)
  if (nzchar(system.file(package = "Vendrel", lib.loc = others))) {
    skip("Vendrel is also installed in another library on the path")
  }
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(sprintf("lib <- %s", deparse(lib)), code), script)
  env <- c(R_LIBS = paste(others, collapse = .Platform$path.sep), R_LIBS_USER = "NULL",
           R_LIBS_SITE = paste(others, collapse = .Platform$path.sep))
  res <- processx::run(file.path(R.home("bin"), "Rscript"), script, env = c("current", env),
                       error_on_status = FALSE, stderr_to_stdout = TRUE, timeout = 120)
  res$stdout
}

fit_lines <- c(
  "library(Vendrel, lib.loc = lib)",
  "set.seed(1)",
  "x <- matrix(rnorm(200 * 3), 200, 3)",
  "fit_random <- function() scatterMcd(x, starts = 'random', nsamp = 200,",
  "  control = scatterMcdControl(parallelSeconds = 0, chunkStarts = 50))")

test_that("workers without Vendrel on their library path get an error that says what to do", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("processx")
  skip_if_not_installed("future")
  out <- run_without_vendrel_lib(c(
    fit_lines,
    "future::plan(future::multisession, workers = 2)",
    "e <- tryCatch(fit_random(), error = identity)",
    "cat('class:', class(e), '\\n')",
    "cat('original:', conditionMessage(e$original), '\\n')",
    "cat('message:', conditionMessage(e), '\\n')"))
  expect_match(out, "class: vendrelWorkerLibraryError")
  expect_match(out, "original: there is no package called .Vendrel.")
  expect_match(out, "could not load Vendrel .* loaded Vendrel from '[^']+' \\(library\\(Vendrel, lib.loc = ...\\)\\), which is not on its library path \\(.libPaths\\(\\)\\)")
  expect_match(out, ".libPaths(c(\"", fixed = TRUE)
  expect_match(out, "R_LIBS=", fixed = TRUE)
  expect_match(out, "?scatterMcd", fixed = TRUE)
})

test_that("the advice of that error lets the workers run the fit", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("processx")
  skip_if_not_installed("future")
  out <- run_without_vendrel_lib(c(
    fit_lines,
    "set.seed(2)",
    "ref <- fit_random()",
    ".libPaths(c(lib, .libPaths()))",
    "future::plan(future::multisession, workers = 2)",
    "pids <- unique(unlist(lapply(1:2, function(i) future::value(future::future(Sys.getpid())))))",
    "set.seed(2)",
    "fit <- fit_random()",
    "fit$call <- ref$call",
    "cat('workers:', length(setdiff(pids, Sys.getpid())), '\\n')",
    "cat('same fit:', identical(fit, ref), '\\n')"))
  expect_match(out, "workers: [12]")
  expect_match(out, "same fit: TRUE")
})

test_that("only a missing Vendrel is taken for that case", {
  no_vendrel <- simpleError("there is no package called \u2018Vendrel\u2019")
  expect_true(Vendrel:::is_no_package_error(no_vendrel))
  expect_false(Vendrel:::is_no_package_error(simpleError("there is no package called \u2018MASS\u2019")))
  expect_false(Vendrel:::is_no_package_error(simpleError("Vendrel: some other failure")))
  pnf <- structure(class = c("packageNotFoundError", "error", "condition"),
                   list(message = "gone", call = NULL, package = "Vendrel", lib.loc = NULL))
  expect_true(Vendrel:::is_no_package_error(pnf))
  pnf$package <- "MASS"
  expect_false(Vendrel:::is_no_package_error(pnf))
  e <- tryCatch(Vendrel:::stop_no_package(no_vendrel), error = identity)
  expect_s3_class(e, "vendrelWorkerLibraryError")
  expect_identical(e$original, no_vendrel)
  expect_match(conditionMessage(e), "could not load Vendrel \\(there is no package called")
})
