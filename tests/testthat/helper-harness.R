# The test harness (harness/harness.cpp): compiled once with R CMD SHLIB into
# a cache directory keyed by a hash of its sources (the harness, the
# package's kernels.cpp and kernels.h, R's and Rcpp's versions), and loaded
# from there on later runs.  harness() returns a function that calls one of
# its entry points, or skips the test when the package sources or a compiler
# are not at hand.

# The package's src/, seen from tests/testthat in the checkout or in R CMD
# check's directory.
package_src <- function() {
  for (d in c(test_path("..", "..", "src"), test_path("..", "..", "00_pkg_src", "Vendrel", "src"))) {
    if (file.exists(file.path(d, "kernels.cpp"))) return(normalizePath(d))
  }
  NULL
}

harness_env <- new.env()

harness <- function() {
  if (!is.null(harness_env$call)) return(harness_env$call)
  skip_on_cran()
  skip_if_not_installed("RcppArmadillo")
  src <- package_src()
  skip_if(is.null(src), "the package sources are not at hand")
  code <- test_path("harness", "harness.cpp")
  sources <- c(code, file.path(src, c("kernels.cpp", "kernels.h")))
  key <- paste(c(unname(tools::md5sum(sources)), R.version.string, as.character(utils::packageVersion("Rcpp")),
                 as.character(utils::packageVersion("RcppArmadillo"))), collapse = " ")
  key <- substr(digest_of(key), 1, 16)
  cache <- Sys.getenv("VENDREL_HARNESS_CACHE", tools::R_user_dir("Vendrel", "cache"))
  dir <- file.path(cache, paste0("harness-", key))
  so <- file.path(dir, paste0("harness", .Platform$dynlib.ext))
  if (!file.exists(so)) {
    skip_if(!nzchar(Sys.which("g++")) && !nzchar(Sys.which("clang++")), "no C++ compiler")
    dir.create(dir, recursive = TRUE, showWarnings = FALSE)
    file.copy(code, file.path(dir, "harness.cpp"), overwrite = TRUE)
    incl <- function(pkg) shQuote(system.file("include", package = pkg))
    writeLines(c(
      sprintf("PKG_CPPFLAGS = -I%s -I%s -I%s -DARMA_DONT_USE_OPENMP", incl("Rcpp"), incl("RcppArmadillo"),
              shQuote(src)),
      "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"), file.path(dir, "Makevars"))
    tmp <- paste0(so, ".tmp", Sys.getpid())
    old <- setwd(dir)
    status <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
      c("CMD", "SHLIB", "-o", shQuote(basename(tmp)), "harness.cpp"), stdout = TRUE, stderr = TRUE))
    setwd(old)
    ok <- file.exists(tmp)
    skip_if(!ok, paste(c("the harness does not compile here:", utils::tail(status, 5)), collapse = "\n"))
    file.rename(tmp, so)
    unlink(file.path(dir, c("harness.o", "harness.cpp", "Makevars")))
  }
  dll <- dyn.load(so)
  harness_env$call <- function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)
  harness_env$call
}

# A short hash of a string, from tools::md5sum of a temporary file.
digest_of <- function(s) {
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(s, f)
  unname(tools::md5sum(f))
}
