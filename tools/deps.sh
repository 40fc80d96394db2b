#!/usr/bin/env bash
# Installs the system packages that building, testing and checking Vendrel
# need, from Debian's archive; quick when they are already there.
set -euo pipefail

pkgs=(r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-testthat r-cran-roxygen2
      r-cran-robustbase r-cran-knitr r-cran-rmarkdown r-cran-cli r-cran-future
      r-cran-future.apply r-cran-future.batchtools r-cran-mass r-cran-rrcov r-cran-processx r-cran-callr r-cran-generics
      r-cran-tibble r-cran-survey r-cran-pkgdown pandoc qpdf)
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

# ICS (a suggested peer for the interoperation tests) is not in Debian: from
# CRAN when missing (its own dependencies, mvtnorm and survey, come from
# Debian above).  A failed download leaves it out without failing: the tests
# that need it skip.
if ! Rscript -e 'quit(status = !requireNamespace("ICS", quietly = TRUE))' >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing ICS from CRAN"
    Rscript -e 'try(install.packages("ICS", repos = "https://cloud.r-project.org", quiet = TRUE))' >/dev/null 2>&1 ||
      true
    Rscript -e 'quit(status = !requireNamespace("ICS", quietly = TRUE))' >/dev/null 2>&1 ||
      echo "ICS could not be installed from CRAN: the tests that use it will be skipped" >&2
  else
    echo "ICS is not installed (run as root to install it from CRAN); the tests that use it will be skipped" >&2
  fi
fi
