#!/usr/bin/env bash
# The main-job command: installs what the build needs, builds ulmgard and runs
# it headless on data/sample/ for a few seconds' worth of frames, prints the
# open screens' controls as the run ends (the main menu's frame tree), then
# shows where its log went and what it wrote.
#
# Usage: scripts/run.sh [frames]   (ULM_BUILD_DIR picks the build folder,
#                                   ULM_JOBS the parallelism, ULM_HOME the home)
#        scripts/run.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ULM_BUILD_DIR:-$root/build/run}

if [[ ${1:-} == --help || ${1:-} == -h ]]; then
  cat <<USAGE
Usage: scripts/run.sh [FRAMES]
Builds ulmgard in $build (only what it needs) and runs it headless on
data/sample/ for FRAMES frames (default 120), prints the open screens' controls
at the end (--frame-tree), then prints its game.log.
  ULM_BUILD_DIR=DIR  build folder     ULM_JOBS=N  parallel compile jobs
  ULM_HOME=DIR       home folder of the run (default: a temporary one)

USAGE
  if [[ -x $build/ulmgard ]]; then
    "$build/ulmgard" --help | sed -n '/^Usage:/,$p'
  else
    echo "ulmgard's own switches: run 'ulmgard --help' once it is built."
  fi
  exit 0
fi
frames=${1:-120}
# A frame count is checked here too, so that a bad one is refused before
# minutes of building (ulmgard refuses it the same way).
if [[ ! $frames =~ ^[0-9]+$ ]]; then
  echo "run.sh: FRAMES must be a whole number, not '$frames' (scripts/run.sh --help)" >&2
  exit 2
fi

bash scripts/install-deps.sh

# ccache settings as scripts/test.sh has them: paths hashed relative to the
# clone, so another clone reuses what this one compiled.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

jobs=${ULM_JOBS:-$(nproc)}
if [[ ! -x $build/ulmgard ]]; then
  echo "run.sh: the first build of ulmgard takes a few minutes (11 min with 3 jobs on a" \
    "busy 8-core machine, empty cache); it goes to $build. Later runs rebuild only what changed."
else
  echo "run.sh: building ulmgard in $build (only what changed)"
fi
# Only ulmgard and what it links, in unity batches, optimised without debug
# information: what compiles fastest and still runs at speed.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O2 -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
  -DULM_UNITY=ON -DULM_TESTS=OFF -DULM_BENCH=OFF >/dev/null
cmake --build "$build" --target ulmgard -j "$jobs"

# The player folder goes under the documents folder; keep it out of the real
# one unless the caller chose a home for it.
if [[ -z ${ULM_HOME:-} ]]; then
  ULM_HOME=$(mktemp -d "${TMPDIR:-/tmp}/ulmgard-run.XXXXXX")
fi
export HOME="$ULM_HOME"
unset XDG_DOCUMENTS_DIR XDG_CONFIG_HOME XDG_DATA_HOME
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null

echo "run.sh: ulmgard --headless --frames $frames --frame-tree -wd $root/data/sample"
status=0
"$build/ulmgard" --headless --frames "$frames" --frame-tree -wd "$root/data/sample" || status=$?
log="$HOME/Documents/My Games/Ulmgard The Morrow/game.log"
echo "run.sh: exit code $status"
echo "run.sh: log written to $log"
if [[ -f $log ]]; then
  echo "run.sh: what it logged:"
  iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' | sed 's/^/  /'
fi
exit $status
