#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its seed corpus
# (fuzz/<folder>/corpus/<target>/ when present).
#   scripts/fuzz.sh            run each target for 60 s
#   scripts/fuzz.sh --brief    run each target's seeds, then fuzz it for a
#                              few seconds (CI): 5 s (ULM_FUZZ_SECONDS), or
#                              with ULM_FUZZ_BUDGET set (seconds of wall time
#                              for the whole run) an equal share of what is
#                              left of the budget, less what the finished
#                              targets took beyond their fuzzing (start-up,
#                              seeds, exit), 0.5 s at the least and
#                              ULM_FUZZ_SECONDS at the most: every target runs
#                              however many there are. A brief run also ends
#                              once its target has found no new coverage for
#                              half its time (1 s at the least): what it
#                              leaves goes to the targets after it.
#   scripts/fuzz.sh TARGET [libFuzzer args...]   run one target as asked
#   --built DIR (after --brief, or first) runs the targets already built in
#   DIR/fuzzers instead of building them (scripts/test.sh passes its
#   sanitizer build, whose libraries carry the fuzzer instrumentation).
# All targets run ULM_JOBS at a time (default: every core).
# One input that runs longer than ULM_FUZZ_INPUT_SECONDS (default 25) fails
# its target as a hang, its input kept: libFuzzer's own default of 20 minutes
# would hold the whole stage on one hanging input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ULM_FUZZ_BUILD_DIR:-$root/build/fuzz}

if ! find fuzz -name CMakeLists.txt 2>/dev/null | grep -q .; then
  echo "fuzz.sh: no fuzz targets yet"
  exit 0
fi

seconds=60
input_seconds=${ULM_FUZZ_INPUT_SECONDS:-25}
budget=
brief=0
if [[ ${1:-} == --brief ]]; then
  brief=1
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

# Milliseconds since the epoch into $now (bash's clock; no command
# substitution, which would fork).
now_ms() { local t=${EPOCHREALTIME/[.,]/}; now=$((t / 1000)); }

# watched_run TARGET WORK LIMIT_MS: a brief run of TARGET on WORK/corpus into
# WORK/fuzz.log that is stopped through libFuzzer's stop file (its loop then
# ends as at its time limit, on the closing "Done" line, with the exit-time
# checks) after LIMIT_MS of fuzzing after its seeds (the start-up and the
# seeds, slow on a loaded machine, do not eat into it), or earlier once no
# input has reached new coverage for half of LIMIT_MS (at least 1 s). Sets
# fuzzed_ms to the time from the seeds' end to the stop (or the run's end).
# The loop forks nothing: it sleeps by a timed read on a pipe it holds both
# ends of, and reads the log's new lines through one open descriptor.
watched_run() {
  local target=$1 work=$2 limit=$3
  local log=$work/fuzz.log quiet=$(($3 / 2)) rc=0 line more pid tick lfd last= inited= stopped=
  ((quiet < 1000)) && quiet=1000
  : >"$log"
  # libFuzzer's own limit (counted from the process start) only stops a run
  # whose seeds never end.
  "$build/fuzzers/$target" -max_total_time=$(((limit + 999) / 1000 + 60)) -stop_file="$work/stop" \
    -timeout="$input_seconds" -print_final_stats=0 -artifact_prefix="$work/" "$work/corpus" >"$log" 2>&1 &
  pid=$!
  exec {lfd}<"$log" {tick}<> <(:)
  while kill -0 "$pid" 2>/dev/null; do
    read -r -t 0.1 -u "$tick" _ || true
    now_ms
    while :; do
      line=
      more=0
      IFS= read -r -u "$lfd" line || more=1
      case $line in
        *INITED*) last=$now inited=$now ;;
        *$'\t'NEW*) [[ -n $last ]] && last=$now ;;
      esac
      ((more)) && break
    done
    if [[ -z $stopped && -n $last ]] && ((now - inited >= limit || now - last >= quiet)); then
      echo stop >"$work/stop"
      stopped=$now
    fi
  done
  wait "$pid" || rc=$?
  exec {lfd}<&- {tick}>&-
  if [[ -z $stopped ]]; then now_ms; stopped=$now; fi
  fuzzed_ms=0
  [[ -n $inited ]] && fuzzed_ms=$((stopped - inited))
  return "$rc"
}

# run_one TARGET OUT [libFuzzer args...]: runs one target, writes what it
# says to OUT; a failing run keeps its folder with the crashing input. A brief
# run without arguments of its own runs for at most $limit_ms (watched_run);
# any other for $seconds.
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
    local ok=1 ran=
    if ((brief && check_done)); then
      echo "fuzz.sh: $target (at most $((limit_ms / 1000)).$((limit_ms % 1000 / 100)) s)"
      watched_run "$target" "$work" "$limit_ms" || ok=0
      ran=" (fuzzed $((fuzzed_ms / 1000)).$((fuzzed_ms % 1000 / 100)) s after the seeds)"
    else
      echo "fuzz.sh: $target (${seconds} s)"
      "$build/fuzzers/$target" -max_total_time="$seconds" -timeout="$input_seconds" -print_final_stats=0 \
        -artifact_prefix="$work/" "$@" "$work/corpus" >"$log" 2>&1 || ok=0
    fi
    if ((!ok)); then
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
    echo "fuzz.sh: $target: coverage ${start:-?} -> ${end:-?} edges; $(tail -n 1 "$log")$ran"
  } >"$out"
  rm -rf "$work"
}

limit_ms=$((seconds * 1000))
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
cap=$((seconds * 1000))
shortest=$cap
longest=0
ran_total=0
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
    # What each remaining target may fuzz of the slots left in the budget
    # (no more slots than targets remain), less what a run has cost beyond
    # its fuzzing so far (start-up, seeds, the sanitizers' exit checks; 1 s
    # until one has finished).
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
    limit_ms=$((share - extra))
    ((limit_ms > cap)) && limit_ms=$cap
    # Below half a second a run would be mostly its start-up; the seeds
    # always run in full, however short the limit.
    ((limit_ms < 500)) && limit_ms=500
    seconds=$(((limit_ms + 999) / 1000))
  fi
  ((limit_ms < shortest)) && shortest=$limit_ms
  ((limit_ms > longest)) && longest=$limit_ms
  # set -e would end the subshell at a failing run before its status is kept.
  (
    rc=0
    fuzzed_ms=
    now_ms
    from=$now
    run_one "$name" "$outs/$name.out" "$@" || rc=$?
    now_ms
    # What the run took beyond its fuzzing: start-up, seeds, exit checks.
    took=$((now - from - ${fuzzed_ms:-$((seconds * 1000))}))
    echo $((took > 0 ? took : 0)) >"$outs/$name.extra"
    echo "${fuzzed_ms:-$((seconds * 1000))}" >"$outs/$name.ran"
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
  ran=0
  read -r ran <"$outs/$name.ran" || true
  ran_total=$((ran_total + ran))
done
rm -rf "$outs"
if ((failed)); then
  echo "fuzz.sh: a fuzz target failed" >&2
  exit 1
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz.sh: no fuzz targets in $build/fuzzers"
else
  # Limits and the time the runs took, in tenths of a second.
  tenths() { echo "$(($1 / 1000)).$(($1 % 1000 / 100))"; }
  if ((shortest == longest)); then
    limits="at most $(tenths "$longest") s each"
  else
    limits="at most $(tenths "$shortest")-$(tenths "$longest") s each (budget ${budget} s)"
  fi
  echo "fuzz.sh: ${#targets[@]} targets fuzzed $limits after their seeds, $(tenths "$ran_total") s in all"
fi
