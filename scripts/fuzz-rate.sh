#!/usr/bin/env bash
# Inputs a processor second of the fuzz targets already built in a sanitizer
# tree (the figures in the README's fuzz section).
#   scripts/fuzz-rate.sh BUILD_DIR [TARGET...]
# Each target runs twice on a fresh copy of its seed corpus
# (fuzz/<folder>/corpus/<target>/, or one empty input): once with -runs=0
# (start-up, the seeds, the exit checks) and once fuzzing with -seed=1 for at
# most ULM_RATE_RUNS inputs (default 20000) or ULM_RATE_SECONDS (default 6)
# seconds. The figure is the second run's inputs less the first's, divided
# by the difference of their user and system time, so start-up and seeds do
# not count, and other work on a shared machine moves it less than wall time
# would. ULM_JOBS targets run at a time (default 2). Prints one line per
# target: name, inputs a processor second, inputs fuzzed, processor seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/fuzz-rate.sh BUILD_DIR [TARGET...]}
shift
[[ -d $build/fuzzers ]] || { echo "fuzz-rate.sh: no fuzz targets in $build/fuzzers" >&2; exit 1; }
runs=${ULM_RATE_RUNS:-20000}
seconds=${ULM_RATE_SECONDS:-6}
jobs=${ULM_JOBS:-2}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

declare -A corpus_dirs=()
while IFS= read -r dir; do
  [[ -n ${corpus_dirs[${dir##*/}]:-} ]] || corpus_dirs[${dir##*/}]=$dir
done < <(find fuzz -type d -path '*/corpus/*' -prune | sort)

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$build"/fuzzers/*; do [[ -x $f ]] && targets+=("${f##*/}"); done
fi

# one_run TARGET WORK ARGS...: runs TARGET on a fresh copy of its seeds; sets
# done_runs (from libFuzzer's closing line) and cpu (user + system seconds).
one_run() {
  local target=$1 work=$2; shift 2
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus"
  local seeds=${corpus_dirs[$target]:-}
  if [[ -n $seeds ]]; then cp -r "$seeds"/. "$work/corpus"/; else : >"$work/corpus/empty"; fi
  /usr/bin/time -f '%U %S' -o "$work/time" "$build/fuzzers/$target" -seed=1 -print_final_stats=0 \
    -artifact_prefix="$work/" "$@" "$work/corpus" >"$work/log" 2>&1 || {
    echo "$target: failed" >&2
    grep -v '^#' "$work/log" | tail -n 20 >&2
    return 1
  }
  done_runs=$(grep -oE '^Done [0-9]+ runs' "$work/log" | tail -n 1 | grep -oE '[0-9]+' || echo 0)
  local user sys
  read -r user sys <"$work/time"
  cpu=$(echo "$user + $sys" | bc -l)
}

measure() {
  local target=$1 work
  work=$(mktemp -d)
  local base_runs base_cpu
  one_run "$target" "$work" -runs=0 || { rm -rf "$work"; return 1; }
  base_runs=$done_runs base_cpu=$cpu
  one_run "$target" "$work" -runs="$runs" -max_total_time="$seconds" || { rm -rf "$work"; return 1; }
  rm -rf "$work"
  local inputs=$((done_runs - base_runs))
  local spent
  spent=$(echo "$cpu - $base_cpu" | bc -l)
  local rate
  rate=$(echo "if ($spent > 0.01) $inputs / $spent else 0" | bc -l)
  printf '%s %.0f %d %.2f\n' "${target%_fuzz}" "$rate" "$inputs" "$spent"
}

status=0
pids=()
outs=$(mktemp -d)
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  (measure "$target" >"$outs/$target" || echo "${target%_fuzz} failed" >"$outs/$target") &
  pids+=($!)
done
wait
for target in "${targets[@]}"; do
  cat "$outs/$target"
  grep -q ' failed$' "$outs/$target" && status=1
done
rm -rf "$outs"
exit $status
