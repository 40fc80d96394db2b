#!/usr/bin/env bash
# Builds the package tarball and installs it into a library of its own,
# build/lib, so that nothing outside the checkout is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
mkdir -p build/lib
rm -f build/Vendrel_*.tar.gz
(cd build && R CMD build --no-build-vignettes --no-manual .. >/dev/null)
R CMD INSTALL --no-test-load -l build/lib build/Vendrel_*.tar.gz >build/install.log 2>&1 ||
  { cat build/install.log; exit 1; }
