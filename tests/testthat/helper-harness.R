# The test harness (harness/harness.cpp): compiled once with R CMD SHLIB and
# linked with the row kernels' archive that the installed package holds
# (libs/kernels, installed by src/install.libs.R), so that the kernels are
# not compiled again; cached in a directory keyed by a hash of the harness,
# the archive and its headers, R's and Rcpp's versions, and loaded from there
# on later runs.  harness() returns a function that calls one of its entry
# points, or skips the test when the archive or a compiler is not at hand.

# The installed package's kernel archive and headers.
kernel_archive <- function() {
  d <- system.file(paste0("libs", Sys.getenv("R_ARCH")), "kernels", package = "Vendrel")
  if (nzchar(d) && file.exists(file.path(d, "kernels.a"))) normalizePath(d) else NULL
}

harness_env <- new.env()

harness <- function() {
  if (!is.null(harness_env$call)) return(harness_env$call)
  skip_on_cran()
  skip_if_not_installed("RcppArmadillo")
  kernels <- kernel_archive()
  skip_if(is.null(kernels), "the installed package holds no kernel archive")
  code <- test_path("harness", "harness.cpp")
  sources <- c(code, file.path(kernels, c("kernels.a", "kernels.h", "kernel_builds.h")))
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
              shQuote(kernels)),
      sprintf("PKG_LIBS = %s $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)", shQuote(file.path(kernels, "kernels.a")))),
      file.path(dir, "Makevars"))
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
