#!/usr/bin/env bash
# The test command (what CI runs). Installs what is needed, then:
#   - one clang build with AddressSanitizer and UndefinedBehaviorSanitizer, in
#     unity batches, whose libraries also carry libFuzzer's instrumentation:
#     the GoogleTest binaries, the fuzz targets and ulmgard link the same objects;
#   - the rule-side include check;
#   - every test (ctest -j, long binaries split into shards);
#   - each fuzz target briefly on its seed corpus;
#   - a headless smoke run of that ulmgard;
#   - a g++ build of every library and ulmgard at -O2 without debug info and
#     with warnings as errors (the optimiser's flow analysis finds cuts and
#     overruns), and of the benchmarks at -O0, so the code stays portable to
#     both compilers and the benchmarks never rot.
# At its end it prints one line per stage with its seconds; the lines add up
# to the total. ULM_JOBS sets the parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${ULM_JOBS:-$(nproc)}
build=${ULM_BUILD_DIR:-$root/build/ci}
gcc_build=${ULM_GCC_BUILD_DIR:-$root/build/ci-gcc}

# Seconds each stage may take on a 2-core machine: together 45 minutes, the
# plan for ten times today's code (docs/ARCHITECTURE.md, Build). A stage over
# its budget says so on its line; it does not fail the run, since timings on
# shared machines are noisy.
declare -A budget=([install]=240 [checks]=20 [configure]=60 [build]=1400
                   [layers]=20 [tests]=300 [fuzz]=150 [smoke]=30 [gcc]=500)
stage_names=()
stage_secs=()
stage_cpus=()
current=
# Processor seconds (user and system) of every finished child so far, into
# $cpu: on a shared machine they say more about a stage's cost than the wall
# clock. `times` must run in this shell, not in a command substitution.
cpu_file=$(mktemp)
child_cpu() {
  times >"$cpu_file"
  cpu=$(tail -n 1 "$cpu_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }')
}
started=$(date +%s)
stage_start=$started
child_cpu
stage_cpu_start=$cpu
# stage NAME: ends the running stage and starts NAME.
stage() {
  local now
  now=$(date +%s)
  child_cpu
  if [[ -n $current ]]; then
    stage_names+=("$current")
    stage_secs+=($((now - stage_start)))
    stage_cpus+=($((cpu - stage_cpu_start)))
  fi
  current=$1
  stage_start=$now
  stage_cpu_start=$cpu
}
report() {
  local status=$?
  local failed=$current
  stage ""
  echo "test.sh: seconds per stage ($jobs jobs):"
  local i name secs
  for i in "${!stage_names[@]}"; do
    name=${stage_names[$i]}
    secs=${stage_secs[$i]}
    local note=
    if [[ $status -ne 0 && $name == "$failed" ]]; then
      note=" FAILED"
    elif ((secs > ${budget[$name]:-0})); then
      note=" over its budget of ${budget[$name]:-0} s"
    fi
    printf 'test.sh:   %-10s %5d s  (cpu %5d s)%s\n' "$name" "$secs" "${stage_cpus[$i]}" "$note"
  done
  child_cpu
  rm -f "$cpu_file"
  printf 'test.sh:   %-10s %5d s  (cpu %5d s)\n' total $((stage_start - started)) "$cpu"
  if [[ $status -eq 0 ]]; then
    echo "test.sh: all done"
  fi
}
trap report EXIT
# Stopped from outside (CI's time limit): the stage lines say FAILED, not "all done".
trap 'exit 143' TERM INT

stage install
bash scripts/install-deps.sh

stage checks
# Rule-side libraries never include window, input or render headers: that is
# what lets battles, quests and saves run and be tested headless.
rule_dirs=(game/logic game/scenario game/arena game/attacks game/army)
existing=()
for d in "${rule_dirs[@]}"; do [[ -d $d ]] && existing+=("$d"); done
# game/core's headers are read by the rule side too.
core_headers=()
[[ -d game/core ]] && mapfile -t core_headers < <(find game/core -name '*.h')
existing+=("${core_headers[@]}")
if [[ ${#existing[@]} -gt 0 ]]; then
  # The D3DX maths header alone is device-free (matrices and vectors for
  # board turns): the rule side may use it.
  if grep -rnE '#include +"(platform/(window|dinput|d3d9)|engine/(hw3d|input|ui|qvt/render|qvt/frames|gui))/' "${existing[@]}" |
    grep -vE '#include +"platform/d3d9/d3dx_math\.h"'; then
    echo "test.sh: rule-side code includes window, input or render headers" >&2
    exit 1
  fi
fi

# The rule side reads the core module's headers too: they name no window,
# input or render header either (the core's .cpp files may).
if [[ -d game/core ]] && grep -nE '#include +"(platform/(window|dinput|d3d9)|engine/(hw3d|input|ui|qvt/render|qvt/frames|gui|qvt/kernel/input_)|engine/qvt/input)/?' game/core/*.h; then
  echo "test.sh: game/core headers include window, input or render headers" >&2
  exit 1
fi

# ccache takes its settings from here, not from a user's ccache.conf: the
# cache stays in ~/.cache/ccache, and paths are hashed relative to the clone's
# root so that a fresh clone in another folder hits what an earlier one built.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

stage configure
# -O0: measured against -O1 and -Og under the same load, -O0 costs about a
# quarter less processor time to build and only slightly more to run the
# tests, whose time the fuzz stage's fixed budget does not depend on; ASan's
# reports are exact at -O0 (line tables only keep the objects small).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_DEBUG="${ULM_CI_OPT:--O0 -gline-tables-only}" \
  -DCMAKE_CXX_FLAGS_DEBUG="${ULM_CI_OPT:--O0 -gline-tables-only}" \
  -DULM_SANITIZE=ON -DULM_FUZZ=ON -DULM_UNITY=ON -DULM_BENCH=OFF \
  -DULM_TEST_SHARDS="${ULM_TEST_SHARDS:-4}" >/dev/null
# The g++ build: the libraries, tools and ulmgard at -O2 (asserts kept, no
# debug information), where g++'s flow analysis sees truncations and
# overruns that -O0 cannot, with warnings as errors; the benchmarks at -O0.
cmake -S "$root" -B "$gcc_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
  -DULM_WERROR=ON -DULM_HARNESS_OPT=-O0 \
  -DULM_UNITY=ON -DULM_TESTS=OFF -DULM_BENCH=ON >/dev/null

stage build
cmake --build "$build" -j "$jobs"

stage layers
# Link-level layer rules, read from the build's link lines.
bash scripts/check-layers.sh "$build"

stage tests
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
# The OpenGL picture tests must run here, not skip.
export ULM_REQUIRE_GL=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if ! (cd "$build" && ctest --output-on-failure -j "$jobs"); then
  # A failure's own lines sit in the middle of a long log: repeat them here,
  # at the end, where a shortened log still shows them, then run the failed
  # entries once more alone to tell a flaky test from a broken one.
  first_log=$(mktemp)
  cp "$build/Testing/Temporary/LastTest.log" "$first_log"
  echo "test.sh: the failing lines of the failed tests:"
  grep -E '\[  FAILED  \]|: Failure$|^Expected|^  Actual|Which is:|Value of:|Sanitizer|Tracer caught|runtime error:|SUMMARY: |Exception:' \
    "$first_log" | head -n 80 || true
  echo "test.sh: the failed tests once more, one at a time:"
  rerun=0
  (cd "$build" && ctest --rerun-failed --output-on-failure -j 1) || rerun=1
  # LeakSanitizer's own tracer can crash at exit ("Tracer caught signal 11")
  # after every test passed: a fault of the tool, not of the code. Only that,
  # with no failed assertion, no sanitizer report and the entry passing
  # alone (its leak check included), lets the stage go on.
  if [[ $rerun -eq 0 ]] && grep -q 'LeakSanitizer has encountered a fatal error' "$first_log" &&
     ! grep -qE '\[  FAILED  \]|: Failure$|runtime error:|ERROR: [A-Za-z]+Sanitizer|SUMMARY: [A-Za-z]+Sanitizer' "$first_log"; then
    echo "test.sh: only LeakSanitizer's tracer crashed, and the entries passed alone: going on"
    rm -f "$first_log"
  else
    rm -f "$first_log"
    exit 1
  fi
fi

stage fuzz
# Each target's time is its share of the stage's budget, less a fifth kept
# for the stage's own start and end and for the runs' start-up on a loaded
# machine (a tenth was not enough: the stage ran 136-140 s of 150), at most
# the usual 5 s, at least half a second: on two cores every target still
# runs as the targets grow in number.
ULM_JOBS=$jobs ULM_FUZZ_BUDGET=${ULM_FUZZ_BUDGET:-$((budget[fuzz] * 8 / 10))} \
  bash scripts/fuzz.sh --brief --built "$build"

stage smoke
bash scripts/smoke.sh "$build"

stage gcc
cmake --build "$gcc_build" -j "$jobs"
