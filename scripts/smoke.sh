#!/usr/bin/env bash
# Headless smoke runs of ulmgard, each with a private home folder.
#  1. data/sample for a few frames: fails when ulmgard exits non-zero, writes
#     no game.log, or the log holds an Error or Fatal record other than the
#     start-up progress lines (the game writes its progress at level 0, so
#     those lines read "Fatal" by design; they are matched by their texts).
#  2. a copy of data/sample whose data folder is a plain file: ulmgard must
#     exit non-zero and name the reason on stderr and in game.log.
#
# Usage: scripts/smoke.sh <build-dir> [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:?usage: scripts/smoke.sh <build-dir> [frames]}
frames=${2:-60}
exe="$build/ulmgard"
[[ -x $exe ]] || { echo "smoke.sh: $exe not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ulmgard-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset XDG_DOCUMENTS_DIR XDG_CONFIG_HOME XDG_DATA_HOME
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null

# The progress lines of the start-up chain and of module start-up.
progress='\): Fatal: (starting qx\.\.\.|app folder .*|Application ver\. .* started|window created|dependency graph applied|initialize (mathlib|input|uimanager|browser|gameui manager) \.\.\.|initialize soundmanager\.\.\.|initialize music manager \.\.\.|initialize sound tables \.\.\.|water init \.\.\.|sound manager init \.\.\. |game main \.\.\.|init personal path \.\.\.|steam initialize \.\.\.|servlib initialize \.\.\.|setting working dir \.\.\.|media path : .*|modules initialzie \.\.\. |module init <[^>]*>|starting|starting \.\.\. |finished after [0-9]+ frames)$'

# Runs ulmgard with HOME=$1 on working folder $2; sets status, log and text.
run() {
  local home=$1 wd=$2
  mkdir -p "$home"
  status=0
  HOME="$home" "$exe" --headless --frames "$frames" -wd "$wd" >"$home/stdout" 2>"$home/stderr" || status=$?
  log="$home/Documents/My Games/Ulmgard The Morrow/game.log"
  text=""
  if [[ -s $log ]]; then
    if [[ $(head -c 2 "$log" | od -An -tx1 | tr -d ' ') != fffe ]]; then
      echo "smoke.sh: $log does not start with the UTF-16LE byte-order mark" >&2
      exit 1
    fi
    text=$(iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r')
  fi
}

# 1. The normal run.
run "$work/normal" "$root/data/sample"
echo "smoke.sh: ulmgard exited with $status"
if [[ $status -ne 0 ]]; then
  echo "smoke.sh: ulmgard failed on data/sample; stderr:" >&2
  cat "$work/normal/stderr" >&2
  printf '%s\n' "$text" >&2
  exit 1
fi
[[ -n $text ]] || { echo "smoke.sh: no game.log written" >&2; exit 1; }
bad=$(printf '%s\n' "$text" | grep -E '\): (Error|Fatal): ' | grep -vE "$progress" || true)
if [[ -n $bad ]]; then
  echo "smoke.sh: game.log holds error records:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi
echo "smoke.sh: $(printf '%s\n' "$text" | wc -l) log lines, no errors"

# 2. Broken data: the game's data folder is a file, so the file module cannot
# scan it and start-up must fail, naming that folder.
broken="$work/broken-data"
cp -r "$root/data/sample" "$broken"
rm -rf "$broken/data"
echo "not a folder" >"$broken/data"
run "$work/broken" "$broken"
# The data root in the engine's form: the working folder with backslashes.
reason="Path with GameData not found: ${broken//\//\\}\\data"
if [[ $status -eq 0 ]]; then
  echo "smoke.sh: ulmgard exited 0 on broken data" >&2
  exit 1
fi
if ! grep -qF "$reason" "$work/broken/stderr"; then
  echo "smoke.sh: stderr of the broken run does not name the reason \"$reason\":" >&2
  cat "$work/broken/stderr" >&2
  exit 1
fi
if ! printf '%s\n' "$text" | grep -qF "Error: $reason"; then
  echo "smoke.sh: game.log of the broken run does not name the reason \"$reason\":" >&2
  printf '%s\n' "$text" >&2
  exit 1
fi
if ! printf '%s\n' "$text" | grep -qE 'Fatal: start-up failed: '; then
  echo "smoke.sh: game.log of the broken run does not say that start-up failed" >&2
  exit 1
fi
echo "smoke.sh: broken data refused with exit code $status: $reason"
