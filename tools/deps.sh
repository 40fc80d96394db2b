#!/usr/bin/env bash
# Installs the system packages that building, testing and checking Vendrel
# need, from Debian's archive; quick when they are already there.
set -euo pipefail

pkgs=(r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-roxygen2
      r-cran-robustbase r-cran-knitr r-cran-rmarkdown r-cran-cli r-cran-future
      r-cran-future.apply r-cran-mass r-cran-rrcov r-cran-processx r-cran-callr pandoc qpdf)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing system packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
