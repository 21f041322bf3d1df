#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its seed corpus
# (fuzz/<folder>/corpus/<target>/ when present).
#   scripts/fuzz.sh            run each target for 60 s
#   scripts/fuzz.sh --brief    run each target for a few seconds (CI): 5 s
#                              (ULM_FUZZ_SECONDS), or with ULM_FUZZ_BUDGET set
#                              (seconds of wall time for the whole run) an
#                              equal share of what is left of the budget, less
#                              the start-up and exit time the finished targets
#                              took beyond their share, 1 s at the least and
#                              ULM_FUZZ_SECONDS at the most: every target runs
#                              however many there are.
#   scripts/fuzz.sh TARGET [libFuzzer args...]   run one target as asked
#   --built DIR (after --brief, or first) runs the targets already built in
#   DIR/fuzzers instead of building them (scripts/test.sh passes its
#   sanitizer build, whose libraries carry the fuzzer instrumentation).
# All targets run ULM_JOBS at a time (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ULM_FUZZ_BUILD_DIR:-$root/build/fuzz}

if ! find fuzz -name CMakeLists.txt 2>/dev/null | grep -q .; then
  echo "fuzz.sh: no fuzz targets yet"
  exit 0
fi

seconds=60
budget=
if [[ ${1:-} == --brief ]]; then
  seconds=${ULM_FUZZ_SECONDS:-5}
  budget=${ULM_FUZZ_BUDGET:-}
  shift
fi
built=
if [[ ${1:-} == --built ]]; then built=${2:?fuzz.sh: --built needs a build folder}; shift 2; fi

if [[ -n $built ]]; then
  build=$built
  [[ -d $build/fuzzers ]] || { echo "fuzz.sh: no fuzz targets in $build/fuzzers" >&2; exit 1; }
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DULM_FUZZ=ON \
    -DULM_TESTS=OFF -DULM_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${ULM_JOBS:-$(nproc)}"
fi

# Every seed corpus folder (fuzz/<folder>/corpus/<target>/), found once.
declare -A corpus_dirs=()
while IFS= read -r dir; do
  [[ -n ${corpus_dirs[${dir##*/}]:-} ]] || corpus_dirs[${dir##*/}]=$dir
done < <(find fuzz -type d -path '*/corpus/*' -prune | sort)

# run_one TARGET OUT [libFuzzer args...]: runs one target, writes what it
# says to OUT; a failing run keeps its folder with the crashing input.
run_one() {
  local target=$1 out=$2; shift 2
  local check_done=$((!$#))
  local corpus=${corpus_dirs[$target]:-}
  local work
  work=$(mktemp -d)
  local log=$work/fuzz.log
  mkdir -p "$work/corpus"
  [[ -n $corpus ]] && cp -r "$corpus"/. "$work/corpus"/
  {
    echo "fuzz.sh: $target (${seconds} s)"
    if ! "$build/fuzzers/$target" -max_total_time="$seconds" -print_final_stats=0 \
        -artifact_prefix="$work/" "$@" "$work/corpus" >"$log" 2>&1; then
      grep -v '^#' "$log" | head -n 60
      echo "fuzz.sh: $target failed; crashing input kept in $work"
      return 1
    fi
    # A fuzzing run that ends well ends on libFuzzer's closing line; anything
    # after it or in its place (a module's complaint at exit, a target that
    # ended the process itself) fails the run. Runs with libFuzzer arguments
    # of their own (single inputs, merges) end otherwise and are not checked.
    if ((check_done)) && ! tail -n 1 "$log" | grep -qE '^Done [0-9]+ runs in [0-9]+ second'; then
      grep -v '^#' "$log" | tail -n 20
      echo "fuzz.sh: $target did not end on libFuzzer's closing \"Done\" line; its output is in $work"
      return 1
    fi
    # Coverage at the start (seed corpus loaded) and at the end, so every run
    # shows whether the seeds reach past the format's header and what was gained.
    local start end
    start=$(grep -m 1 -oE 'INITED cov: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
    end=$(grep -oE 'DONE +cov: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+$' || true)
    echo "fuzz.sh: $target: coverage ${start:-?} -> ${end:-?} edges; $(tail -n 1 "$log")"
  } >"$out"
  rm -rf "$work"
}

if [[ $# -gt 0 && ${1:0:1} != - ]]; then
  target=$1; shift
  status=0
  run_one "$target" /dev/stdout "$@" || status=$?
  exit $status
fi

# Each target is single-threaded: run as many at once as there are jobs.
parallel=${ULM_JOBS:-$(nproc)}
outs=$(mktemp -d)
targets=()
for f in "$build"/fuzzers/*; do
  [[ -x $f ]] && targets+=("${f##*/}")
done
cap=$seconds
shortest=$seconds
longest=0
# Milliseconds since the epoch into $now (bash's clock; no command
# substitution, which would fork).
now_ms() { local t=${EPOCHREALTIME/[.,]/}; now=$((t / 1000)); }
now_ms
started=$now
# The launcher's bookkeeping starts no process: with a hundred targets and
# more, a command substitution per finished target and launch (a fork each,
# tens of milliseconds on a loaded machine) cost more than the fuzzing.
# A target is running until its subshell has written its status file (the
# last thing it does); `wait -n` does not report jobs that ended before it
# was called, so the count comes from those files.
finished=0
sum=0
declare -A counted=()
running_now() {
  local rcs=("$outs"/*.rc)
  [[ -e ${rcs[0]} ]] || rcs=()
  running=$((launched - ${#rcs[@]}))
}
launched=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  running_now
  while ((running >= parallel)); do
    wait -n || true
    running_now
  done
  if [[ -n $budget ]]; then
    # What each remaining target may take of the slots left in the budget
    # (no more slots than targets remain), less what a run has cost beyond
    # its fuzzing time so far (start-up, corpus loading, the sanitizers'
    # exit checks; 1 s until one has finished).
    remaining=$((${#targets[@]} - i))
    slots=$((remaining < parallel ? remaining : parallel))
    now_ms
    left=$((budget * 1000 - (now - started)))
    share=$((left * slots / remaining))
    extra=1000
    for done_file in "$outs"/*.extra; do
      [[ -e $done_file && -z ${counted[$done_file]:-} ]] || continue
      took=
      read -r took <"$done_file" || true
      [[ -n $took ]] || continue  # still being written
      counted[$done_file]=1
      sum=$((sum + took))
      finished=$((finished + 1))
    done
    ((finished > 0)) && extra=$((sum / finished))
    seconds=$(((share - extra) / 1000))
    ((seconds > cap)) && seconds=$cap
    ((seconds < 1)) && seconds=1
  fi
  ((seconds < shortest)) && shortest=$seconds
  ((seconds > longest)) && longest=$seconds
  # set -e would end the subshell at a failing run before its status is kept.
  (
    rc=0
    now_ms
    from=$now
    run_one "$name" "$outs/$name.out" "$@" || rc=$?
    now_ms
    took=$((now - from - seconds * 1000))
    echo $((took > 0 ? took : 0)) >"$outs/$name.extra"
    echo "$rc" >"$outs/$name.rc"
  ) &
  launched=$((launched + 1))
done
wait
failed=0
for name in "${targets[@]}"; do
  cat "$outs/$name.out"
  rc=1
  read -r rc <"$outs/$name.rc" || true
  [[ $rc == 0 ]] || failed=1
done
rm -rf "$outs"
if ((failed)); then
  echo "fuzz.sh: a fuzz target failed" >&2
  exit 1
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz.sh: no fuzz targets in $build/fuzzers"
elif ((shortest == longest)); then
  echo "fuzz.sh: ${#targets[@]} targets ran ${longest} s each"
else
  echo "fuzz.sh: ${#targets[@]} targets ran ${shortest}-${longest} s each (budget ${budget} s)"
fi
