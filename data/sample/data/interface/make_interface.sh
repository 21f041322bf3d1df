#!/usr/bin/env bash
# Re-makes the sample interface sheet: "itextures.dat" and "combo_styles.txt" (UTF-16LE with their
# marks, through iconv), the sheet image TEX1.png (ImageMagick, Debian package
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

# The combo box styles, UTF-16LE with its mark: a style cut to its control's
# width, with autoclose, and one that keeps the highlight and adds splitters.
iconv -f UTF-8 -t UTF-16LE <<'TXT' | { printf '\xff\xfe'; cat; } > combo_styles.txt
// Styles of the sample combo boxes.
default {
combo_list_type=1
list_offset_x=4
list_offset_y=2
list_item_width=300
list_item_height=20
list_item_label=row
list_item_header_label=head
list_item_header_offset_x=2
list_item_offset_x=6
list_items_highliter=btn_ok.png
autoclose=1
}
split {
list_offset_x=0x10
list_items_highliter=none
special_header=1
list_special_header_label=pick_one
use_splitter=1
list_items_splitter=corner.png
list_items_splitter_clearance=3
}
TXT

# The radar: a 32 x 32 map, red growing to the right and green downwards
# with a white mark in its top-left quarter (so that a turn shows), and a
# 32 x 32 circular mask, opaque inside a radius of 15.
"$convert" -size 32x32 xc:black -channel R -fx 'i/31' -channel G -fx 'j/31' -channel B -fx '0.25' +channel +antialias -fill white \
  -draw 'rectangle 4,4 9,7' -strip "PNG32:radar_map.png"
"$convert" -size 32x32 xc:none +antialias -fill white -draw 'circle 15.5,15.5 15.5,0.5' -strip "PNG32:radar_mask.png"
