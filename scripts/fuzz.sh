#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each briefly on its seed
# corpus (fuzz/<folder>/corpus/<target>/ when present).
#   scripts/fuzz.sh            run each target for 60 s
#   scripts/fuzz.sh --brief    run each target for a few seconds (CI)
#   scripts/fuzz.sh TARGET [libFuzzer args...]   run one target as asked
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ULM_FUZZ_BUILD_DIR:-$root/build/fuzz}

if ! find fuzz -name CMakeLists.txt 2>/dev/null | grep -q .; then
  echo "fuzz.sh: no fuzz targets yet"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DULM_FUZZ=ON >/dev/null
cmake --build "$build" -j "${ULM_JOBS:-$(nproc)}"

seconds=60
if [[ ${1:-} == --brief ]]; then seconds=${ULM_FUZZ_SECONDS:-5}; shift; fi

run_one() {
  local target=$1; shift
  local corpus
  corpus=$(find fuzz -type d -path "*/corpus/$target" | head -n 1)
  local work
  work=$(mktemp -d)
  echo "fuzz.sh: $target"
  local log=$work/fuzz.log
  mkdir -p "$work/corpus"
  [[ -n $corpus ]] && cp -r "$corpus"/. "$work/corpus"/
  if ! "$build/fuzzers/$target" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="$work/" "$@" "$work/corpus" >"$log" 2>&1; then
    grep -v '^#' "$log" | head -n 60
    echo "fuzz.sh: $target failed; crashing input kept in $work" >&2
    return 1
  fi
  # Coverage at the start (seed corpus loaded) and at the end, so every run
  # shows whether the seeds reach past the format's header and what was gained.
  local start end
  start=$(grep -m 1 -oE 'INITED cov: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  end=$(grep -oE 'DONE +cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  echo "fuzz.sh: $target: coverage ${start:-?} -> ${end:-?} edges; $(tail -n 1 "$log")"
  rm -rf "$work"
}

if [[ $# -gt 0 && ${1:0:1} != - ]]; then
  target=$1; shift
  run_one "$target" "$@"
  exit 0
fi
for f in "$build"/fuzzers/*; do
  [[ -x $f ]] || continue
  run_one "$(basename "$f")" "$@"
done
