#!/usr/bin/env bash
# The test command: installs what is needed, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs every test, then the
# fuzz targets briefly and a headless smoke run of the game.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$(date +%s)

bash scripts/install-deps.sh

build=${ULM_BUILD_DIR:-$root/build/ci}
jobs=${ULM_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DULM_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
bash scripts/check-layers.sh "$build"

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
  if grep -rnE '#include +"(platform/(window|dinput|d3d9)|engine/(hw3d|input|ui|qvt/render|qvt/frames|gui))/' "${existing[@]}"; then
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

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
(cd "$build" && ctest --output-on-failure -j "$jobs")

if [[ -f scripts/fuzz.sh ]]; then
  bash scripts/fuzz.sh --brief
fi

if [[ -f scripts/smoke.sh ]]; then
  bash scripts/smoke.sh "$build"
fi

echo "test.sh: all done in $(( $(date +%s) - start )) s"
