#!/usr/bin/env bash
# Re-makes the DDS textures and their reference decodes that the OpenGL
# device's texture pictures compare with. ImageMagick (Debian package
# imagemagick) draws the source pictures, encodes them as DDS and decodes
# the DDS files again: the references never come from our own decoder.
# ImageMagick's DXT1 encoder writes no transparent texels, so the DXT1 file
# with one-bit alpha is encoded by libsquish (libsquish-dev, through the
# small program below) and decoded by ImageMagick like the others.
# Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
[[ -x "$convert" ]] || { echo "make_fixtures.sh: needs ImageMagick ($convert)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Opaque shapes on a transparent ground, without antialiasing: every texel is
# either fully opaque or fully transparent (DXT1's one-bit alpha).
"$convert" -size 64x64 xc:none +antialias \
  -fill '#d02040' -draw 'rectangle 4,4 40,27' \
  -fill '#20a0f0' -draw 'circle 44,44 44,60' \
  -fill '#30c040' -draw 'polygon 0,63 30,34 30,63' \
  -fill '#f0e0a0' -draw 'rectangle 48,2 61,20' \
  -fill '#000000' -draw 'rectangle 20,30 26,36' \
  "PNG32:$tmp/shapes.png"

# Colours and alpha ramps for the interpolated alpha of DXT5 and the plain
# 32-bit texels: a horizontal colour ramp, a vertical alpha ramp, shapes
# half transparent.
"$convert" -size 64x64 gradient:'#ff2000-#0040ff' -rotate 90 "$tmp/colour.png"
"$convert" -size 64x64 gradient:white-'#202020' "$tmp/alpha.png"
"$convert" "$tmp/colour.png" "$tmp/alpha.png" -alpha off -compose CopyOpacity -composite +antialias \
  -fill 'rgba(255,255,0,0.5)' -draw 'rectangle 8,8 30,30' \
  -fill 'rgba(0,0,0,0.25)' -draw 'circle 44,44 44,56' \
  "PNG32:$tmp/ramps.png"

"$convert" "$tmp/shapes.png" -define dds:compression=dxt1 -define dds:mipmaps=2 dxt1.dds

# libsquish's DXT1 with one-bit alpha (texels below alpha 128 transparent),
# one level, under a DDS header of the DXT1 kind.
cat > "$tmp/squish_dxt1.cpp" <<'CPP'
#include <squish.h>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <vector>
int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    std::vector<unsigned char> rgba(static_cast<std::size_t>(w) * h * 4);
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in || std::fread(rgba.data(), 1, rgba.size(), in) != rgba.size()) return 3;
    std::fclose(in);
    std::vector<unsigned char> blocks(squish::GetStorageRequirements(w, h, squish::kDxt1));
    squish::CompressImage(rgba.data(), w, h, blocks.data(), squish::kDxt1);
    std::uint32_t header[32] = {0x20534444u, 124, 0x81007, static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w),
                                static_cast<std::uint32_t>(blocks.size()), 0, 1};
    header[19] = 32;           // pixel format size
    header[20] = 0x4;          // DDPF_FOURCC
    header[21] = 0x31545844u;  // "DXT1"
    header[27] = 0x1000;       // DDSCAPS_TEXTURE
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 4;
    std::fwrite(header, 4, 32, out);
    std::fwrite(blocks.data(), 1, blocks.size(), out);
    return std::fclose(out) == 0 ? 0 : 5;
}
CPP
g++ -O1 -o "$tmp/squish_dxt1" "$tmp/squish_dxt1.cpp" -lsquish
"$convert" "$tmp/shapes.png" -depth 8 "rgba:$tmp/shapes.rgba"
"$tmp/squish_dxt1" "$tmp/shapes.rgba" dxt1_alpha.dds 64 64
"$convert" "$tmp/ramps.png" -define dds:compression=dxt5 -define dds:mipmaps=0 dxt5.dds
"$convert" "$tmp/ramps.png" -define dds:compression=none -define dds:mipmaps=0 argb.dds

# ImageMagick's own decode of each file's first level, 8 bits per channel.
for f in dxt1 dxt1_alpha dxt5 argb; do
  "$convert" "$f.dds[0]" -strip "PNG32:${f}_ref.png"
done
