#!/bin/sh
# The spirit and pet pictures of the sample, plain colour fields made with
# ImageMagick (stripped, so the files do not change between runs).
set -e
cd "$(dirname "$0")"
face() { convert -size 64x64 "xc:$2" -fill white -draw "circle 32,32 32,12" -strip "PNG32:$1"; }
face spirit_lina.png '#3060a0'
face spirit_zerock.png '#a03030'
face spirit_sleem.png '#30a050'
face spirit_reaper.png '#505050'
for state in norm:#806020 onmouse:#a08030 onpress:#604010; do
  face "hero_pet_01_${state%%:*}.png" "${state#*:}"
done
for state in normal:#404040 onmouse:#707070 onpress:#202020; do
  convert -size 168x94 "xc:none" -fill none -stroke "${state#*:}" -strokewidth 4 -draw "rectangle 2,2 165,91" -strip \
    "PNG32:warspirit_border_${state%%:*}.png"
done
convert -size 120x8 'xc:#c0a020' -strip PNG32:lvl_progressbar04.png
