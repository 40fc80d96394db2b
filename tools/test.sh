#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the package, installs
# it into build/lib, runs the tests (snapshots included: NOT_CRAN=true), then
# builds the tarball with its vignette and runs R CMD check --as-cran on it,
# tests included.  Fails on any test failure and on any check error or warning.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
NOT_CRAN=true R_LIBS="$PWD/build/lib" Rscript tools/run-tests.R
rm -rf build/check
mkdir -p build/check
(cd build/check && R_LIBS="$PWD/../lib" R CMD build --no-manual ../.. >build.log 2>&1) ||
  { cat build/check/build.log; exit 1; }
(cd build/check && _R_CHECK_CRAN_INCOMING_REMOTE_=false R_LIBS="$PWD/../lib" \
   R CMD check --as-cran --no-manual Vendrel_*.tar.gz)
grep -q "Status: OK\|Status: [0-9]* NOTE" build/check/Vendrel.Rcheck/00check.log ||
  { echo "R CMD check found errors or warnings"; exit 1; }
