#!/usr/bin/env bash
# Checks the layers at link level, from the link graph CMake writes
# (cmake --graphviz) and the include lines of each library's sources; the
# checks themselves are scripts/check_layers.py (listed there: missing and
# unused dependencies, backends, closures free of ui, render, scene, sound and
# device libraries, the drawn library graph).
#   scripts/check-layers.sh [--write-doc] [BUILD_DIR]   (default build/layers;
#   a configured build keeps its settings; --write-doc redraws the graph in
#   docs/ARCHITECTURE.md instead of checking it)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=check
if [[ ${1:-} == --write-doc ]]; then
  mode=write
  shift
fi
build=${1:-$root/build/layers}
graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
# A configured build keeps its own settings; a new one needs no tests.
if [[ -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" --graphviz="$graph/ulm.dot" >/dev/null
else
  cmake -S "$root" -B "$build" -G Ninja -DULM_TESTS=OFF -DULM_BENCH=OFF --graphviz="$graph/ulm.dot" >/dev/null
fi
python3 scripts/check_layers.py "$root" "$graph/ulm.dot" "$mode"
