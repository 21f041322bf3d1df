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
// The message and hint box frame of resizeable.txt: corners, the two
// edges and the background, cut from the colour ramp.
mb_corner {
filename=mb_corner.png
in_tex_pos=0,0
in_tex_size=8,8
geom_size=1,1
}
mb_edge_h {
filename=mb_edge_h.png
in_tex_pos=8,0
in_tex_size=8,8
geom_size=1,1
}
mb_edge_v {
filename=mb_edge_v.png
in_tex_pos=16,0
in_tex_size=8,8
geom_size=1,1
}
mb_bg {
filename=mb_bg.png
in_tex_pos=24,0
in_tex_size=16,16
geom_size=1,1
}
}
// The floating objects' page (a DXT5 DDS file, as pages may be): the life
// bar's nine sources (two-column patterns 4 high: full green, few yellow,
// low red; left, right, center), its background, the caption backgrounds,
// the badges and battle numbers, the flying texts' backgrounds.
TEX2 {
texture_size=64,64
f0 {
filename=pb_full_left.png
in_tex_pos=0,0
in_tex_size=2,4
geom_size=1,1
}
f1 {
filename=pb_full_right.png
in_tex_pos=2,0
in_tex_size=2,4
geom_size=1,1
}
f2 {
filename=pb_full_center.png
in_tex_pos=4,0
in_tex_size=2,4
geom_size=1,1
}
f3 {
filename=pb_few_left.png
in_tex_pos=8,0
in_tex_size=2,4
geom_size=1,1
}
f4 {
filename=pb_few_right.png
in_tex_pos=10,0
in_tex_size=2,4
geom_size=1,1
}
f5 {
filename=pb_few_center.png
in_tex_pos=12,0
in_tex_size=2,4
geom_size=1,1
}
f6 {
filename=pb_low_left.png
in_tex_pos=16,0
in_tex_size=2,4
geom_size=1,1
}
f7 {
filename=pb_low_right.png
in_tex_pos=18,0
in_tex_size=2,4
geom_size=1,1
}
f8 {
filename=pb_low_center.png
in_tex_pos=20,0
in_tex_size=2,4
geom_size=1,1
}
f9 {
filename=pb_bg.png
in_tex_pos=0,4
in_tex_size=24,8
geom_size=1,1
}
f10 {
filename=ffo_enemy_bg.png
in_tex_pos=0,16
in_tex_size=40,12
geom_size=1,1
}
f11 {
filename=ffo_ally_bg.png
in_tex_pos=0,28
in_tex_size=40,12
geom_size=1,1
}
f12 {
filename=ffo_info_bg.png
in_tex_pos=0,40
in_tex_size=64,12
geom_size=1,1
}
f13 {
filename=info_back_left.png
in_tex_pos=24,0
in_tex_size=4,8
geom_size=1,1
}
f14 {
filename=info_back_right.png
in_tex_pos=28,0
in_tex_size=4,8
geom_size=1,1
}
f15 {
filename=info_bonus_one.png
in_tex_pos=32,0
in_tex_size=4,4
geom_size=1,1
}
f16 {
filename=info_bonus_many.png
in_tex_pos=36,0
in_tex_size=4,4
geom_size=1,1
}
f17 {
filename=info_penalty_one.png
in_tex_pos=40,0
in_tex_size=4,4
geom_size=1,1
}
f18 {
filename=info_penalty_many.png
in_tex_pos=44,0
in_tex_size=4,4
geom_size=1,1
}
f19 {
filename=battle_number01.png
in_tex_pos=48,0
in_tex_size=8,8
geom_size=1,1
}
f20 {
filename=ffo_crit_back.png
in_tex_pos=40,16
in_tex_size=24,12
geom_size=1,1
}
f21 {
filename=ffo_miss_back.png
in_tex_pos=40,28
in_tex_size=24,12
geom_size=1,1
}
}
TXT

# The floating objects' page TEX2 as a DXT5 DDS file: blocks of colour where
# the pieces above lie.
"$convert" -size 64x64 xc:'#00000000' +antialias \
  -fill '#20e040' -draw 'rectangle 0,0 7,3' -fill '#e0e020' -draw 'rectangle 8,0 15,3' \
  -fill '#e02020' -draw 'rectangle 16,0 23,3' -fill '#101010c0' -draw 'rectangle 0,4 23,11' \
  -fill '#803020e0' -draw 'rectangle 0,16 39,27' -fill '#204080e0' -draw 'rectangle 0,28 39,39' \
  -fill '#404040c0' -draw 'rectangle 0,40 63,51' -fill '#c0c0c0' -draw 'rectangle 24,0 31,7' \
  -fill '#40ff40' -draw 'rectangle 32,0 39,3' -fill '#ff4040' -draw 'rectangle 40,0 47,3' \
  -fill '#ffffff' -draw 'rectangle 48,0 55,7' -fill '#ffa000' -draw 'rectangle 40,16 63,27' \
  -fill '#808080' -draw 'rectangle 40,28 63,39' \
  -define dds:compression=dxt5 -define dds:mipmaps=0 "DDS:TEX2.png"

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
