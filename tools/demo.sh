#!/usr/bin/env bash
# The package's main job on example data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
R_LIBS="$PWD/build/lib" Rscript tools/demo.R
