#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc) into build/sanitize/lib and runs the test suite against that build.
# Fails on any test failure and on any sanitizer report; the reports are kept
# in build/sanitize/reports/.  Slow (the instrumented build and the suite take
# many minutes), so it is not part of tools/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/sanitize
libasan=$(g++ -print-file-name=libasan.so)
[ -f "$libasan" ] || { echo "libasan not found: install gcc's sanitizer libraries"; exit 1; }

# A copy of the sources of its own, so that the instrumented objects never
# mix with those of an ordinary build; unchanged files keep their objects.
mkdir -p "$out/pkg" "$out/lib" "$out/reports"
tar --exclude=./build --exclude=./.git --exclude='*.o' --exclude='*.so' -cf - . |
  (cd "$out/pkg" && tar -xf - --keep-newer-files 2>/dev/null || true)
cat >"$out/Makevars" <<'MK'
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=vptr
CXX14FLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=vptr
LDFLAGS = -fsanitize=address,undefined
MK
R_MAKEVARS_USER="$out/Makevars" MAKEFLAGS=-j2 \
  R CMD INSTALL --no-test-load --no-byte-compile -l "$out/lib" "$out/pkg" >"$out/install.log" 2>&1 ||
  { tail -50 "$out/install.log"; exit 1; }

# ASan writes its reports to files of their own; UBSan, loaded next to it,
# writes to standard error, which is kept in test.log.
rm -f "$out/reports/"*
status=0
(cd "$root" &&
  LD_PRELOAD="$libasan" \
  ASAN_OPTIONS="detect_leaks=0:log_path=$out/reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:log_path=$out/reports/ubsan" \
  NOT_CRAN=true R_LIBS="$out/lib" Rscript tools/run-tests.R) 2>&1 | tee "$out/test.log" ||
  status=$?
found=0
if compgen -G "$out/reports/*" >/dev/null; then
  head -40 "$out/reports/"*
  found=1
fi
if grep -E "runtime error:|ERROR: AddressSanitizer" "$out/test.log" >/dev/null; then
  grep -E -A12 "runtime error:|ERROR: AddressSanitizer" "$out/test.log" | head -60
  found=1
fi
[ "$found" -eq 0 ] || { echo "sanitizer reports found (build/sanitize/)"; exit 1; }
[ "$status" -eq 0 ] || { echo "tests failed under the sanitizers"; exit "$status"; }
echo "sanitizers: no report"
