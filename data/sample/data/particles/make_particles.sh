#!/usr/bin/env bash
# Makes the sample particle files with our own tool and ImageMagick: the
# smoke's picture, four 32 x 32 frames in a 2 x 2 sheet (soft grey puffs,
# each smaller and fainter than the one before), then `ptcmake` from the
# build folder given (default build/ci) runs each declaration script and
# writes its declarations around the main effect, in a box of 1 x 1 x 1.
# The tool finds the textures the scripts name beside the scripts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../../build/ci}
convert=${CONVERT:-convert}
# A puff: grey of that level, opaque at its centre, clear at the radius.
puff() {  # grey, radius, alpha scale
  "$convert" -size 32x32 "xc:rgb($1,$1,$1)" -alpha set -channel A \
    -fx "$3*max(0,1-hypot(i-15.5,j-15.5)/$2)" +channel "PNG32:$4"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
puff 220 15 1 "$work/a.png"
puff 200 13 1 "$work/b.png"
puff 180 11 1 "$work/c.png"
puff 160 9 0.8 "$work/d.png"
"$convert" "(" "$work/a.png" "$work/b.png" +append ")" "(" "$work/c.png" "$work/d.png" +append ")" \
  -append -strip "PNG32:$here/sample_smoke.png"
"$build/tools/ptcmake/ptcmake" "$here/sample_smoke.txt" "$here/sample_smoke.ptc" sample_smoke 0 0 0 1 1 1
