#!/usr/bin/env bash
# Re-makes the sample interface sheet: "itextures.dat" (UTF-16LE with its
# mark, through iconv), the sheet image TEX1.png (ImageMagick, Debian package
# imagemagick) and its mask file TEX1.msk (printf).
# Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
[[ -x "$convert" ]] || { echo "make_interface.sh: needs ImageMagick ($convert)" >&2; exit 1; }

# The sheet, 64 x 64: a colour ramp over its top half (the button image), a
# 3 x 3 corner below it whose first and last pixels alone are opaque, the
# rest transparent.
"$convert" -size 64x32 gradient:'#c04020-#20a0e0' \( -size 64x32 xc:none \) -append +antialias \
  -fill '#ffffff' -draw 'point 0,32' -draw 'point 2,34' -strip "PNG32:TEX1.png"

# Masks: the 3 x 3 corner (bits 1 0 0 / 0 0 0 / 0 0 1: 0x80 0x80) at 0,
# then the button's 64 x 32 all opaque (256 bytes of 0xff) at 2.
{ printf '\x80\x80'; head -c 256 /dev/zero | tr '\0' '\377'; } > TEX1.msk

iconv -f UTF-8 -t UTF-16LE <<'TXT' | { printf '\xff\xfe'; cat; } > itextures.dat
// The interface sheets of the sample data and the images cut out of them.
TEX1 {
texture_size=64,64
button {
filename=Btn_OK.png
in_tex_pos=0,0
in_tex_size=64,32
geom_pos=0,0
geom_size=1,1
mask=2,256
}
corner {
filename=corner.png
in_tex_pos=0,32
in_tex_size=3,3
geom_size=1,1
mask=0,2
}
big {
filename=half.png
in_tex_size=64,32
geom_size=0.5,0.5
}
flat {
filename=flat.png
in_tex_size=0,10
geom_size=1,1
}
left {
filename=twice.png
in_tex_size=32,32
geom_size=0.5,1
}
right {
filename=twice.png
in_tex_pos=32,0
in_tex_size=32,32
geom_pos=0.5,0
geom_size=0.5,1
mask=4000,4
}
}
TXT
