#!/usr/bin/env bash
# Runs the quick start (tools/demo.sh) and fails if it changed the work tree
# in any way that git sees: a tracked file rewritten, or a file left that is
# neither tracked nor ignored.  Compares git's view before and after, so it
# also holds in a work tree with changes of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git work tree: the demo's effect on it is not checked"
  exit 0
fi
state() { git status --porcelain=v1 --untracked-files=all; git diff --binary | sha1sum; }
before=$(state)
bash tools/demo.sh >build/demo.log 2>&1 || { cat build/demo.log; exit 1; }
after=$(state)
[ -s build/demo/distances.png ] || { echo "the demo wrote no figure to build/demo/distances.png"; exit 1; }
if [ "$before" != "$after" ]; then
  echo "tools/demo.sh changed the work tree:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
echo "tools/demo.sh left the work tree as it was (figure in build/demo/distances.png)"
