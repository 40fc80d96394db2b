#!/usr/bin/env bash
# Builds the package's pkgdown site into build/site (open
# build/site/index.html): installs what is missing (tools/deps.sh, through
# tools/install.sh) and the package into build/lib, then runs pkgdown on the
# installed package, so that the examples and the article run the same
# build as the tests.  Writes only under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$SECONDS
bash tools/install.sh
rm -rf build/site
echo "Building the site into build/site ..."
# pkgdown.internet = FALSE: pkgdown would otherwise ask CRAN and
# Bioconductor whether a package of this name is there, for a link in the
# sidebar; the site is built offline, from the checkout alone.
R_LIBS="$PWD/build/lib" Rscript -e '
  options(pkgdown.internet = FALSE)
  pkgdown::build_site(".", override = list(destination = "build/site"), devel = FALSE,
                      install = FALSE, new_process = FALSE, preview = FALSE)' >build/site.log 2>&1 ||
  { cat build/site.log; exit 1; }
# pkgdown reports problems of the index and the pages as warnings
if grep -n "^Warning\|^Error" build/site.log; then
  echo "pkgdown warned (build/site.log)"; exit 1
fi
echo "Site built in $((SECONDS - t0)) s: build/site/index.html"
