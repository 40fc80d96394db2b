#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the package, installs
# it into build/lib, runs the tests, then R CMD check on the built tarball.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
R_LIBS="$PWD/build/lib" Rscript tools/run-tests.R
(cd build && _R_CHECK_CRAN_INCOMING_REMOTE_=false R_LIBS="$PWD/lib" \
   R CMD check --as-cran --no-manual --no-tests Vendrel_*.tar.gz)
grep -q "Status: OK\|Status: [0-9]* NOTE" build/Vendrel.Rcheck/00check.log ||
  { echo "R CMD check found errors or warnings"; exit 1; }
