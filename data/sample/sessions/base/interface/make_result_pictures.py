#!/usr/bin/env python3
"""Writes the after-battle dialogs' pictures of the sample: the hero's
experience bar (the plain picture the share of the level held before the
battle shows in, and the highlighted one the bar fills in) and the face of
the dialogs' buttons (a green field with a light frame). Small RGBA PNGs
made with zlib alone. Run from this folder."""
from rgba_png import png

png("lvl_progressbar02.png", 200, 10, lambda x, y: (74, 90, 120, 255))
png("lvl_progressbar02y.png", 200, 10, lambda x, y: (240, 184, 40, 255))


def button(x, y):
    edge = x < 2 or y < 2 or x >= 78 or y >= 22
    return (216, 232, 192, 255) if edge else (47, 111, 63, 255)


png("btn_ok.png", 80, 24, button)
