# The builds that the benchmarks compare, each installed into a library of its
# own under build/bench/: the current sources, and a reference commit
# (installed once per commit).  Sourced by bench/run.R and bench/distances.R.

sh <- function(cmd) {
  status <- system(cmd)
  if (status != 0) stop("failed: ", cmd, call. = FALSE)
}

# Builds the sources in src_dir into a library of its own.
install_into <- function(src_dir, lib, log) {
  unlink(lib, recursive = TRUE)
  dir.create(lib, recursive = TRUE)
  tmp <- tempfile("build")
  dir.create(tmp)
  sh(sprintf("cd %s && R CMD build --no-build-vignettes --no-manual %s > %s 2>&1",
             shQuote(tmp), shQuote(src_dir), shQuote(log)))
  tarball <- list.files(tmp, pattern = "^Vendrel_.*\\.tar\\.gz$", full.names = TRUE)
  sh(sprintf("R CMD INSTALL --no-test-load -l %s %s >> %s 2>&1",
             shQuote(lib), shQuote(tarball), shQuote(log)))
}

# The library holding the build of commit ref_tag, installed when missing.
reference_library <- function(ref_tag, bench_dir) {
  ref_sha <- system2("git", c("rev-parse", paste0(ref_tag, "^{commit}")), stdout = TRUE)
  lib_ref <- file.path(bench_dir, "reference")
  stamp <- file.path(lib_ref, "COMMIT")
  if (!file.exists(stamp) || !identical(readLines(stamp), ref_sha)) {
    cat("Installing the reference build from", ref_tag, "...\n")
    src_ref <- file.path(bench_dir, "reference-src")
    unlink(src_ref, recursive = TRUE)
    dir.create(src_ref)
    sh(sprintf("git archive %s | tar -x -C %s", ref_sha, shQuote(src_ref)))
    install_into(src_ref, lib_ref, file.path(bench_dir, "install-reference.log"))
    writeLines(ref_sha, stamp)
  }
  lib_ref
}

# The two builds of a benchmark run from the repository root: the current
# sources (installed afresh) and the reference commit `ref_tag`.  Sets
# `root`, `bench_dir`, `lib_cur` and `lib_ref` in the calling script.
install_builds <- function(ref_tag, env = parent.frame()) {
  root <- normalizePath(".")
  bench_dir <- file.path(root, "build", "bench")
  dir.create(bench_dir, recursive = TRUE, showWarnings = FALSE)
  cat("Installing the current package ...\n")
  lib_cur <- file.path(bench_dir, "current")
  install_into(root, lib_cur, file.path(bench_dir, "install-current.log"))
  lib_ref <- reference_library(ref_tag, bench_dir)
  assign("root", root, envir = env)
  assign("bench_dir", bench_dir, envir = env)
  assign("lib_cur", lib_cur, envir = env)
  assign("lib_ref", lib_ref, envir = env)
  invisible(NULL)
}

# The processor, cores, BLAS and R version that a benchmark's figures came from.
machine_line <- function() {
  cpu <- sub("^model name\\s*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
  sprintf("machine: %s, %d cores; %s; R %s\n", cpu, parallel::detectCores(), sessionInfo()$BLAS,
          paste(R.version$major, R.version$minor, sep = "."))
}
