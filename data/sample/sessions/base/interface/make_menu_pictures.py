#!/usr/bin/env python3
"""Writes the sample's plain menu pictures: the main menu's logos (English),
the hint separator line, the three looks of a popup menu item, the edit
box's caret and the loading screen's pictures (backdrop, logo, ring and
ball). Small RGBA PNGs made with zlib alone. Run from this folder."""
from rgba_png import png

def plain(path, width, height, rgba):
    png(path, width, height, lambda x, y: rgba)


# The publisher's logo: a gold disc on clear ground; the product's: a blue
# diagonal band.
png("start_qxlogo_eng.png", 128, 64,
    lambda x, y: (230, 180, 40, 255) if (x - 64) ** 2 + (y - 32) ** 2 < 28 ** 2 else (0, 0, 0, 0))
png("start_zqlogo_eng.png", 128, 64,
    lambda x, y: (40, 90, 220, 255) if abs((x // 2) - y) < 10 else (0, 0, 0, 0))

plain("hint_line.png", 16, 2, (200, 180, 120, 255))
plain("menu_item.png", 8, 8, (40, 36, 30, 200))
plain("menu_item_focus.png", 8, 8, (90, 80, 50, 220))
plain("menu_item_press.png", 8, 8, (120, 100, 60, 240))

# The edit box's caret: one light grey pixel the box stretches to its height.
plain("greypixel.png", 1, 1, (200, 200, 200, 255))

# The loading screen: a slate backdrop, a green logo bar, a grey ring of
# radius 40 (a 96 x 96 picture) and a white ball 12 pixels across.
plain("loading_back.png", 32, 32, (40, 48, 64, 255))
plain("loading_logo_eng.png", 128, 32, (60, 170, 90, 255))
png("loading_ring.png", 96, 96,
    lambda x, y: (150, 150, 150, 255) if 36 ** 2 <= (x - 47.5) ** 2 + (y - 47.5) ** 2 <= 44 ** 2 else (0, 0, 0, 0))
png("loading_ball.png", 12, 12,
    lambda x, y: (255, 255, 255, 255) if (x - 5.5) ** 2 + (y - 5.5) ** 2 <= 36 else (0, 0, 0, 0))

# The screenshot cross-fade's four images ("shot_transition" of
# data/animations.txt): a white glint growing from the centre.
for frame in range(4):
    png("shot_transition_%02d.png" % frame, 32, 32,
        lambda x, y, r=4 + 4 * frame: (255, 255, 255, 160) if (x - 16) ** 2 + (y - 16) ** 2 < r * r else (0, 0, 0, 0))

# The army tooltip's base block: a clear 62 x 62 square with a bronze rim of
# 3 pixels, laid over each unit picture.
png("army_block.png", 62, 62,
    lambda x, y: (170, 120, 60, 255) if min(x, y, 61 - x, 61 - y) < 3 else (0, 0, 0, 0))

# The sample flip-books of data/animations.txt: "sample_glow" (four images,
# drawn additively) and "sample_sparkle" (the same four and two rare ones):
# an amber ring widening from the centre, then a white cross for the rare
# images. Black outside, so that additive drawing leaves the ground as it is.
for frame in range(4):
    png("sample_glow_%02d.png" % frame, 32, 32,
        lambda x, y, r=5 + 3 * frame: (255, 170, 40, 255) if abs(((x - 15.5) ** 2 + (y - 15.5) ** 2) ** 0.5 - r) < 2.5
        else (0, 0, 0, 255))
for frame in (4, 5):
    png("sample_glow_%02d.png" % frame, 32, 32,
        lambda x, y, w=1 + frame - 4: (255, 255, 255, 255) if abs(x - 15.5) < w + 0.5 or abs(y - 15.5) < w + 0.5
        else (0, 0, 0, 255))
