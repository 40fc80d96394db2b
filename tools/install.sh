#!/usr/bin/env bash
# Installs Vendrel, with its vignette, into a library of its own, build/lib,
# so that nothing outside the checkout is touched.  Quick when nothing has
# changed: the package's sources are mirrored into build/pkg, where the
# compiled objects stay between runs, and the install is skipped when the
# installed package was built from the same sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/deps.sh

stage=build/pkg
lib=build/lib
mkdir -p "$stage" "$lib"

# The files that make the package: tracked or new, not ignored.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  DESCRIPTION NAMESPACE .Rbuildignore R src man vignettes inst tests | sort -u |
  while read -r f; do [ -f "$f" ] && echo "$f"; done)
stamp=$(cd "$root" && sha1sum "${files[@]}" | sha1sum | cut -c1-40)
if [ -f "$lib/Vendrel/vendrel-sources" ] && [ "$(cat "$lib/Vendrel/vendrel-sources")" = "$stamp" ]; then
  echo "Vendrel in $lib is current (sources unchanged since it was installed)"
  exit 0
fi

# Mirror the sources; a file is copied only when it changed, so that make
# recompiles only what depends on it.
for f in "${files[@]}"; do
  if ! cmp -s "$f" "$stage/$f"; then
    mkdir -p "$stage/$(dirname "$f")"
    cp -p "$f" "$stage/$f"
  fi
done
# Files removed from the checkout leave the mirror too (objects, the
# library and the built vignette excepted).
(cd "$stage" && find . -type f ! -name '*.o' ! -name '*.so' ! -path './inst/doc/*' ! -path './build/*' |
   sed 's|^\./||') |
  while read -r f; do [ -e "$f" ] || rm -f "$stage/$f"; done

echo "Compiling and installing Vendrel into $lib (the first time takes a few minutes) ..."
t0=$SECONDS
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-test-load -l "$lib" "$stage" >build/install.log 2>&1 ||
  { cat build/install.log; exit 1; }

echo "Building the vignette ..."
rm -rf "$stage/inst/doc"
mkdir -p "$stage/inst/doc"
# The index that R CMD build would write, so that a tarball built from the
# mirror carries its vignette like one built the usual way.
(cd "$stage" && R_LIBS="$root/$lib" Rscript -e '
   invisible(tools::buildVignettes(dir = ".", tangle = TRUE))
   dir.create("build", showWarnings = FALSE)
   v <- tools::pkgVignettes(dir = ".", output = TRUE, source = TRUE)
   saveRDS(tools:::.build_vignette_index(v), file.path("build", "vignette.rds"))' \
   >"$root/build/vignette.log" 2>&1) || { cat build/vignette.log; exit 1; }
for f in "$stage"/vignettes/*.Rmd; do
  b=${f%.Rmd}
  cp "$f" "$b.html" "$b.R" "$stage/inst/doc/"
  rm -f "$b.html" "$b.R"
done
R CMD INSTALL --no-test-load -l "$lib" "$stage" >build/install.log 2>&1 || { cat build/install.log; exit 1; }
echo "$stamp" >"$lib/Vendrel/vendrel-sources"
echo "Installed in $((SECONDS - t0)) s; use it with R_LIBS=$root/$lib, e.g. vignette(\"Vendrel\")"
