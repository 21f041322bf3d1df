#!/usr/bin/env bash
# Makes the sample particle files with our own tool: `ptcmake` from the
# build folder given (default build/ci) runs each declaration script and
# writes its declarations around the main effect, in a box of 1 x 1 x 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../../build/ci}
"$build/tools/ptcmake/ptcmake" "$here/sample_smoke.txt" "$here/sample_smoke.ptc" sample_smoke 0 0 0 1 1 1
