// Text drawing with the render layer's bitmap fonts: a block begins with
// FontDrawBegin (the named font becomes current; with setUpStates the block
// also opens a scene and sets the text states), draws with FontDrawAt and
// ends with FontDrawEnd. Positions are fractions of the screen size.
//
// Font files are not read yet: FontDrawBegin answers false for every name,
// as for a font that cannot be had, and a block without a current font
// draws nothing.
//
// Other names: FontDrawAt is also called FontDrawText.
#pragma once

#include <cstdint>

bool FontDrawBegin(const char* name, bool setUpStates);
void FontDrawAt(float x, float y, std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
                float lineSpacing);
void FontDrawEnd();
