#!/usr/bin/env bash
# The whole test suite: installs what is missing, installs the package into
# build/lib (incrementally, see tools/install.sh), builds the pkgdown site
# into build/site (tools/site.sh; its test opens it in headless Chromium
# where that is installed, and skips otherwise), runs the tests against the
# installed package
# (snapshots and the slower tests included: NOT_CRAN=true), then builds the
# tarball, vignette included, and runs R CMD check --as-cran on it, with the
# tests as CRAN runs them.  Between the two, runs the quick start
# (tools/check-demo.sh: it must leave the work tree as it was).  Fails on
# any test failure and on any check error or warning.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$SECONDS
stage() { echo "== $1 ($((SECONDS - t0)) s so far)"; }

stage "install"
bash tools/install.sh
stage "site (tools/site.sh, into build/site)"
bash tools/site.sh
stage "test suite"
NOT_CRAN=true R_LIBS="$PWD/build/lib" Rscript tools/run-tests.R
stage "the quick start leaves the work tree as it was"
bash tools/check-demo.sh
stage "R CMD build"
rm -rf build/check
mkdir -p build/check
# The mirror in build/pkg already holds the built vignette and its index.
(cd build/check && R_LIBS="$PWD/../lib" R CMD build --no-build-vignettes --no-manual ../pkg >build.log 2>&1) ||
  { cat build/check/build.log; exit 1; }
stage "R CMD check --as-cran"
# ICS comes from CRAN and may be missing: its tests skip, and the check does
# not insist on it.
(cd build/check && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=false R_LIBS="$PWD/../lib" \
   R CMD check --as-cran --no-manual Vendrel_*.tar.gz)
grep -q "Status: OK\|Status: [0-9]* NOTE" build/check/Vendrel.Rcheck/00check.log ||
  { echo "R CMD check found errors or warnings"; exit 1; }
stage "done"
