# How long the package takes to install from source, against the compile of
# one RcppArmadillo source file holding one function, timed in one run on the
# same machine, so that the ratio does not depend on the machine's speed.
# Run from the repository root:
#
#   Rscript bench/install.R [--reps=1]
#
# The package: a clean copy of the checkout's sources (the files that git
# tracks or would track, no object files) installed with R CMD INSTALL into a
# library of its own, as a user installs it: R's default compiler flags (no
# personal ~/.R/Makevars), MAKEFLAGS unset, so that make compiles one source
# at a time.  The unit: R CMD SHLIB of a source that includes RcppArmadillo.h
# and converts a matrix in, multiplies and converts the result out.  With
# several repetitions the two alternate and the medians are compared.  The
# machine's load average is printed before and after: on a shared machine
# other work slows both alike only when it is steady.
args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1]) else default
}
reps <- as.integer(opt("reps", "1"))
target <- 6

source(file.path("bench", "builds.R"))
root <- normalizePath(".")
work <- tempfile("install-bench")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)

# R's defaults: no personal Makevars, no parallel make.
empty <- file.path(work, "Makevars-empty")
invisible(file.create(empty))
Sys.setenv(R_MAKEVARS_USER = empty)
Sys.unsetenv(c("MAKEFLAGS", "MAKELEVEL", "MFLAGS"))

# The package's files, as tools/install.sh takes them.
files <- system2("git", c("-C", shQuote(root), "ls-files", "--cached", "--others", "--exclude-standard", "--",
                          "DESCRIPTION", "NAMESPACE", "R", "src", "man", "inst", "vignettes"), stdout = TRUE)
files <- unique(files[file.exists(file.path(root, files))])

fresh_copy <- function() {
  pkg <- file.path(work, "Vendrel")
  unlink(pkg, recursive = TRUE)
  for (f in files) {
    dir.create(file.path(pkg, dirname(f)), recursive = TRUE, showWarnings = FALSE)
    file.copy(file.path(root, f), file.path(pkg, f))
  }
  stopifnot(length(list.files(file.path(pkg, "src"), pattern = "\\.(o|so|a)$")) == 0)
  pkg
}

time_install <- function() {
  pkg <- fresh_copy()
  lib <- file.path(work, "lib")
  unlink(lib, recursive = TRUE)
  dir.create(lib)
  log <- file.path(work, "install.log")
  t <- system.time(status <- system2(file.path(R.home("bin"), "R"),
    c("CMD", "INSTALL", "-l", shQuote(lib), shQuote(pkg)), stdout = log, stderr = log))[["elapsed"]]
  if (status != 0) {
    cat(readLines(log), sep = "\n")
    stop("R CMD INSTALL failed", call. = FALSE)
  }
  t
}

unit_src <- c(
  "#include <RcppArmadillo.h>",
  "",
  "extern \"C\" SEXP cross(SEXP XSEXP) {",
  "    BEGIN_RCPP",
  "    const arma::mat X = Rcpp::as<arma::mat>(XSEXP);",
  "    return Rcpp::wrap(arma::trans(X) * X);",
  "    END_RCPP",
  "}")

time_unit <- function() {
  d <- file.path(work, "unit")
  unlink(d, recursive = TRUE)
  dir.create(d)
  writeLines(unit_src, file.path(d, "unit.cpp"))
  incl <- function(pkg) shQuote(system.file("include", package = pkg))
  writeLines(c(sprintf("PKG_CPPFLAGS = -I%s -I%s", incl("Rcpp"), incl("RcppArmadillo")),
               "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"), file.path(d, "Makevars"))
  old <- setwd(d)
  on.exit(setwd(old))
  t <- system.time(status <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "unit.cpp"),
                                     stdout = "unit.log", stderr = "unit.log"))[["elapsed"]]
  if (status != 0) {
    cat(readLines("unit.log"), sep = "\n")
    stop("the one-function compile failed", call. = FALSE)
  }
  t
}

load_line <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

cat("load average before:", load_line(), "\n")
inst <- unit <- numeric(0)
for (k in seq_len(reps)) {
  if (k %% 2 == 1) {
    unit <- c(unit, time_unit())
    inst <- c(inst, time_install())
  } else {
    inst <- c(inst, time_install())
    unit <- c(unit, time_unit())
  }
  cat(sprintf("repetition %d: R CMD INSTALL %.1f s, one RcppArmadillo function %.1f s, ratio %.1f\n",
              k, inst[k], unit[k], inst[k] / unit[k]))
}
cat("load average after: ", load_line(), "\n")
cat(machine_line())
ratio <- stats::median(inst) / stats::median(unit)
cat(sprintf("\nR CMD INSTALL from a clean source copy: %.1f s (median of %d); one RcppArmadillo function: %.1f s\n",
            stats::median(inst), reps, stats::median(unit)))
cat(sprintf("ratio %.1f, target <= %d: %s\n", ratio, target, if (ratio <= target) "met" else "MISSED"))
