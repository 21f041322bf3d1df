#!/usr/bin/env bash
# scripts/fuzz.sh over planted targets (shell scripts that print what a
# libFuzzer run prints): the run passes only when every target ends on
# libFuzzer's closing "Done" line.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz_script_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# plant DIR NAME TAIL [CODE]: a target that prints a clean run's lines, then
# TAIL (a line after or instead of the closing ones) and exits with CODE.
plant() {
  local dir=$1 name=$2 tail=$3 code=${4:-0}
  mkdir -p "$dir/fuzzers"
  cat >"$dir/fuzzers/$name" <<PLANT
#!/bin/sh
echo "INFO: Seed: 1" >&2
echo "#2	INITED cov: 3 ft: 3 corp: 1/1b exec/s: 0 rss: 30Mb" >&2
$tail
exit $code
PLANT
  chmod +x "$dir/fuzzers/$name"
}
done_lines='echo "#9	DONE   cov: 5 ft: 5 corp: 2/2b lim: 4 exec/s: 0 rss: 30Mb" >&2; echo "Done 9 runs in 1 second(s)" >&2'

# expect NAME STATUS TEXT DIR: fuzz.sh over DIR exits with STATUS and says TEXT
# (what it keeps of failed runs stays in the test's folder).
expect() {
  local name=$1 want=$2 text=$3 dir=$4 got=0
  TMPDIR=$work ULM_JOBS=2 ULM_FUZZ_SECONDS=1 ULM_FUZZ_INPUT_SECONDS=7 bash "$root/scripts/fuzz.sh" --brief --built "$dir" >"$work/$name.out" 2>&1 || got=$?
  if [[ $got != "$want" ]] || ! grep -qF -- "$text" "$work/$name.out"; then
    echo "FAIL $name: exit $got (wanted $want), wanted the text: $text"
    sed 's/^/  | /' "$work/$name.out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

plant "$work/clean" good_fuzz "$done_lines"
plant "$work/clean" other_fuzz "$done_lines"
expect clean 0 "good_fuzz: coverage 3 -> 5 edges; Done 9 runs in 1 second(s)" "$work/clean"

# A module complaining at exit, after the closing lines.
plant "$work/late" good_fuzz "$done_lines"
plant "$work/late" late_fuzz "$done_lines; echo 'ModuleConsole_c: still initialized!'"
expect late 1 "late_fuzz did not end on libFuzzer's closing \"Done\" line" "$work/late"

# A target that ended the process itself with exit code 0: no closing lines.
plant "$work/cut" cut_fuzz "echo \"'fuzz.ct' is broken (wrong file length)\""
expect cut 1 "cut_fuzz did not end on libFuzzer's closing \"Done\" line" "$work/cut"

# A crash still fails as before.
plant "$work/crash" crash_fuzz "echo '==1==ERROR: AddressSanitizer: heap-buffer-overflow' >&2" 1
expect crash 1 "crash_fuzz failed; crashing input kept in" "$work/crash"

# Every run is given a time limit per input: a target that was not stands for
# one whose hanging input would have held the stage for libFuzzer's default
# twenty minutes.
plant "$work/hang" hang_fuzz 'case " $* " in *" -timeout=7 "*) '"$done_lines"' ;; *) echo "==1== ERROR: libFuzzer: timeout after 1200 seconds" >&2; exit 70 ;; esac'
expect hang 0 "hang_fuzz: coverage 3 -> 5 edges" "$work/hang"

if ((failures)); then
  echo "fuzz_script_test: $failures case(s) failed"
  exit 1
fi
echo "fuzz_script_test: all cases passed"
