// On-screen info texts: labelled lines of debug text over the scene, each
// shown for a given time. A line with the label of a shown line updates that
// line instead (value, time and colour), and the new object is dropped at
// the next drawing pass undrawn; a line that goes away moves the lines below
// it up. draw_screen_helpers draws and ages every helper of the core's list
// once per frame.
#pragma once

#include "game/core/core_owned.h"

#include "engine/servlib/files/path.h"  // str_c

#include <cstdint>

class helper_screen_info_text_c : public core_helper_c {
public:
    static constexpr float kLineStep = 14.0f;
    static constexpr float kShownX = 10.0f;
    static constexpr float kMergedX = -100.0f;

    helper_screen_info_text_c(const char* label, const char* text, float duration, std::uint32_t colour);
    ~helper_screen_info_text_c() override;

    bool draw() override;

    bool shown() const { return x >= 0.0f; }

    std::uint32_t colour;
    servlib::str_c label;
    servlib::str_c text;
    float x = kShownX;
    float y = kLineStep;
};

// Draws every helper of the core's list (the next one taken before each
// draw, which may delete helpers), restoring the core's camera transforms
// after a helper that changed them, and deletes those whose time ran out.
void draw_screen_helpers();
