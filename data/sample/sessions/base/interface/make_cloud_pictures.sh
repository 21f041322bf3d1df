#!/bin/sh
# The world map's cloud pictures of the sample, drawn with ImageMagick: soft
# white blobs on transparency (their alpha is what the exploration's pixel
# test reads). Run from this folder: sh make_cloud_pictures.sh
set -e
convert -size 96x64 xc:none -fill 'rgba(240,240,250,0.9)' \
  -draw 'ellipse 30,36 26,20 0,360' -draw 'ellipse 60,28 30,22 0,360' -draw 'ellipse 70,42 22,16 0,360' \
  -blur 0x2 PNG32:cloud_a.png
convert -size 80x56 xc:none -fill 'rgba(230,230,245,0.9)' \
  -draw 'ellipse 26,30 22,18 0,360' -draw 'ellipse 52,26 26,20 0,360' -blur 0x2 PNG32:cloud_b.png
