#!/usr/bin/env bash
# Headless smoke run: ulmgard on data/sample for a few frames, with a private
# home folder. Fails when ulmgard fails or its game.log holds an error record,
# or a fatal-level record other than the start-up progress lines (the game
# writes its progress at level 0, so those lines read "Fatal" by design).
#
# Usage: scripts/smoke.sh <build-dir> [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:?usage: scripts/smoke.sh <build-dir> [frames]}
frames=${2:-60}
exe="$build/ulmgard"
[[ -x $exe ]] || { echo "smoke.sh: $exe not built" >&2; exit 1; }

home=$(mktemp -d "${TMPDIR:-/tmp}/ulmgard-smoke.XXXXXX")
export HOME="$home"
unset XDG_DOCUMENTS_DIR XDG_CONFIG_HOME XDG_DATA_HOME
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null

status=0
"$exe" --headless --frames "$frames" -wd "$root/data/sample" || status=$?
log="$home/Documents/My Games/Ulmgard The Morrow/game.log"
echo "smoke.sh: ulmgard exited with $status; log: $log"
if [[ $status -ne 0 ]]; then
  exit 1
fi
if [[ ! -s $log ]]; then
  echo "smoke.sh: no game.log written" >&2
  exit 1
fi
if [[ $(head -c 2 "$log" | od -An -tx1 | tr -d ' ') != fffe ]]; then
  echo "smoke.sh: game.log does not start with the UTF-16LE byte-order mark" >&2
  exit 1
fi
text=$(iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r')
bad=$(printf '%s\n' "$text" | grep -E '\): (Error|Fatal): ' \
  | grep -vE '/game/app/[^(]*\([0-9]+\): Fatal: ' \
  | grep -vE '/module\.cpp\([0-9]+\): Fatal: module init <' || true)
if [[ -n $bad ]]; then
  echo "smoke.sh: game.log holds error records:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi
echo "smoke.sh: $(printf '%s\n' "$text" | wc -l) log lines, no errors"
