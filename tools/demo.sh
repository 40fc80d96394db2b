#!/usr/bin/env bash
# The package's main job on example data: installs Vendrel into build/lib if
# it is not current (see tools/install.sh), then fits R's stackloss data and
# writes its distance plots to build/demo/distances.png.  Only build/ (which
# git ignores) is written: the work tree is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Installing Vendrel into build/lib unless it is current"
bash tools/install.sh
echo "== Fitting R's stackloss data (tools/demo.R)"
R_LIBS="$PWD/build/lib" Rscript tools/demo.R build/demo/distances.png
echo "== Afterwards: R_LIBS=$PWD/build/lib R, then library(Vendrel) and vignette(\"Vendrel\")"
