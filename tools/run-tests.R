# Runs the testthat suite against the installed package and prints a summary
# line; exits non-zero on any failure or error.
library(testthat)
Sys.setenv(NOT_CRAN = "true")
library(Vendrel)
res <- as.data.frame(test_dir("tests/testthat", package = "Vendrel",
                              load_package = "installed", stop_on_failure = FALSE,
                              reporter = ProgressReporter$new(show_praise = FALSE)))
passed <- sum(res$passed)
failed <- sum(res$failed) + sum(res$error)
skipped <- sum(res$skipped)
cat(sprintf("\n%d passed, %d failed, %d skipped\n", passed, failed, skipped))
if (failed > 0) quit(status = 1)
