#!/usr/bin/env bash
# Re-makes the reference picture of the immediate-drawing test
# (draw_picture_gl_test.cpp) and the textures it draws with, all by
# ImageMagick (Debian package imagemagick), never by the device under test.
# Shapes are drawn without antialiasing, at the test's pixel coordinates and
# in its order; D3D's fill rule leaves the right and bottom edges of a shape
# out where ImageMagick takes them in, which the test's comparison allows.
# Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
[[ -x "$convert" ]] || { echo "make_reference.sh: needs ImageMagick ($convert)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The 8 x 8 texture: a colour ramp with two white texels.
"$convert" -size 8x8 gradient:'#c06020-#20a0e0' +antialias -fill white -draw 'point 1,1' -draw 'point 6,2' \
  -strip "PNG32:texture.png"
# The 2 x 2 sprite texture: red, green / blue, white.
"$convert" -size 2x2 xc:'#ff0000' +antialias -fill '#00ff00' -draw 'point 1,0' -fill '#0000ff' -draw 'point 0,1' \
  -fill white -draw 'point 1,1' -strip "PNG32:sprite.png"
# The texture modulated by vertex colour 808080, and twice that (clamped).
"$convert" texture.png \( -size 8x8 xc:'rgb(128,128,128)' \) -compose Multiply -composite "PNG32:$tmp/mod.png"
"$convert" "$tmp/mod.png" -evaluate Multiply 2 "PNG32:$tmp/mod2x.png"
# Their top rows, as the textured lines show them, and texel (3, 0), as the
# textured points do.
cp texture.png "$tmp/texture.png"
for f in texture mod mod2x; do
  "$convert" "$tmp/$f.png" -crop 8x1+0+0 +repage "PNG32:$tmp/${f}_row.png"
  "$convert" "$tmp/$f.png" -crop 1x1+3+0 +repage "PNG32:$tmp/${f}_texel.png"
done

# The additive quad on its own layer, added to what lies below.
"$convert" -size 96x96 xc:none +antialias -fill '#0000a0' -draw 'rectangle 70,20 94,34' "PNG32:$tmp/add.png"

"$convert" -size 96x96 xc:black +antialias \
  -fill '#d02020' -draw 'polygon 4,4 4,28 28,4' \
  -fill '#e0d020' -draw 'polygon 30,28 54,28 54,4' \
  -fill '#20c040' -draw 'polygon 60,4 90,4 90,28 60,28' \
  -fill '#3070e0' -draw 'polygon 20,36 36,52 20,68 4,52' \
  -stroke white -draw 'line 44,40 91,40' -draw 'line 46,44 46,71' +stroke \
  -fill '#ff40ff' -draw 'point 52,50' -draw 'point 56,50' -draw 'point 60,50' \
  -fill 'rgba(255,255,255,0.50196)' -draw 'rectangle 16,16 40,40' \
  "$tmp/add.png" -compose Plus -composite -compose Over \
  -fill '#ff8020' -draw 'rectangle 72,56 82,66' \
  texture.png -geometry +52+78 -composite \
  "$tmp/mod.png" -geometry +64+78 -composite \
  "$tmp/mod2x.png" -geometry +76+78 -composite \
  "$tmp/texture_row.png" -geometry +52+90 -composite \
  "$tmp/mod_row.png" -geometry +64+90 -composite \
  "$tmp/mod2x_row.png" -geometry +76+90 -composite \
  "$tmp/texture_texel.png" -geometry +55+93 -composite \
  "$tmp/mod_texel.png" -geometry +67+93 -composite \
  "$tmp/mod2x_texel.png" -geometry +79+93 -composite \
  -fill '#e03030' -draw 'rectangle 8,76 15,83' \
  -fill 'rgba(32,192,64,0.50196)' -draw 'rectangle 17,77 22,82' \
  -fill '#3040f0' -draw 'rectangle 24,76 31,83' \
  -fill '#f0f020' -draw 'rectangle 14,86 17,89' \
  -fill white -draw 'rectangle 22,86 25,89' \
  \( sprite.png -filter point -resize 400% \) -geometry +32+82 -composite \
  -alpha off -strip "PNG24:reference.png"
