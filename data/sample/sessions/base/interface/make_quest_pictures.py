#!/usr/bin/env python3
"""Writes the quest journal's and the conversation's pictures: the nine
state icons of the journal rows (a gold diamond for the storyline, a blue
square for a contract, a white disc for the others; bright while running,
green when completed, red when failed), the journal row's selection strip
and the conversation's answer highlight. Small RGBA PNGs made with zlib
alone. Run from this folder."""
from rgba_png import png

CLEAR = (0, 0, 0, 0)

# 16 x 16 icons: each kind its shape, each state its colour. The file names
# are the journal's own, "comleted" included.
SHAPES = {
    "storyline": lambda x, y: abs(x - 7.5) + abs(y - 7.5) <= 7.5,
    "contract": lambda x, y: 2 <= x <= 13 and 2 <= y <= 13,
    "usual": lambda x, y: (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 36,
}
STATES = {
    "current": {"storyline": (235, 190, 60, 255), "contract": (80, 140, 230, 255), "usual": (235, 235, 235, 255)},
    "completed": {"storyline": (120, 200, 90, 255), "contract": (120, 200, 90, 255), "usual": (120, 200, 90, 255)},
    "fail": {"storyline": (210, 70, 60, 255), "contract": (210, 70, 60, 255), "usual": (210, 70, 60, 255)},
}
SPELLING = {("contract", "completed"): "comleted", ("usual", "completed"): "comleted"}

for state, colours in STATES.items():
    for kind, inside in SHAPES.items():
        word = SPELLING.get((kind, state), state)
        png("quests_icon_%s_%s.png" % (kind, word), 16, 16,
            lambda x, y, inside=inside, colour=colours[kind]: colour if inside(x, y) else CLEAR)

# The selected journal row and a pointed answer: translucent amber strips
# the screens stretch over the row.
png("quests_text_selection.png", 8, 8, lambda x, y: (200, 160, 70, 110))
png("dialog_highlight.png", 8, 8, lambda x, y: (220, 190, 110, 90))
