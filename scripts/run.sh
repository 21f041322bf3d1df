#!/usr/bin/env bash
# The main-job command: installs what the build needs, builds ulmgard and runs
# it headless on data/sample/ for a few seconds' worth of frames, then shows
# where its log went and what it wrote.
#
# Usage: scripts/run.sh [frames]   (ULM_BUILD_DIR picks the build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
frames=${1:-120}

bash scripts/install-deps.sh

build=${ULM_BUILD_DIR:-$root/build/run}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DULM_TESTS=OFF -DULM_BENCH=OFF >/dev/null
cmake --build "$build" --target ulmgard -j "${ULM_JOBS:-$(nproc)}"

# The player folder goes under the documents folder; keep it out of the real
# one unless the caller chose a home for it.
if [[ -z ${ULM_HOME:-} ]]; then
  ULM_HOME=$(mktemp -d "${TMPDIR:-/tmp}/ulmgard-run.XXXXXX")
fi
export HOME="$ULM_HOME"
unset XDG_DOCUMENTS_DIR XDG_CONFIG_HOME XDG_DATA_HOME
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null

echo "run.sh: ulmgard --headless --frames $frames -wd $root/data/sample"
status=0
"$build/ulmgard" --headless --frames "$frames" -wd "$root/data/sample" || status=$?
log="$HOME/Documents/My Games/Ulmgard The Morrow/game.log"
echo "run.sh: exit code $status"
echo "run.sh: log written to $log"
if [[ -f $log ]]; then
  echo "run.sh: what it logged:"
  iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' | sed 's/^/  /'
fi
exit $status
