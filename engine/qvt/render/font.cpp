#include "engine/qvt/render/font.h"

// No font is ever current until the font files are read: blocks open no
// scene and set no states, so there is nothing to draw and nothing to end.
bool FontDrawBegin(const char*, bool) { return false; }

void FontDrawAt(float, float, std::uint32_t, const char*, std::uint32_t, float, float) {}

void FontDrawEnd() {}
