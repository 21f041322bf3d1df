// The flip-book control: a numbered series of image files ("<name>00.png",
// "<name>01.png", …) shown one after another at a fixed rate while its
// owner lets it play, looping or resting on its last image, with optional
// rare images that play only every few passes, and optional additive
// drawing (glows, sparks) that only brightens what lies below.
//
// The pictures are not in the frame: they show only through the
// animation's draw. The owner starts and stops it (anim_flags bit 1, and
// current back to 0); a button does so for the animations attached to it
// while it is held.
#pragma once

#include "engine/gui/gui_frameobject.h"
#include "engine/servlib/memory/servarray.h"

#include <cstdint>
#include <limits>

class gui_picture_c;

namespace servlib {
class block_par_c;
}

class gui_animation_c : public virtual gui_frameobject_c {
public:
    enum : std::uint32_t {
        ANIM_PLAYING = 0x1,
        ANIM_LOOP = 0x2,
        ANIM_RARE = 0x4,
        ANIM_ADDITIVE = 0x8,
    };

    // Reads "fps", "frames", "frames_with_rare", "name", "loop" and
    // "draw_filter_add" from the block (each optional; a value that does
    // not parse reads 0) and makes the pictures at the point; stopped on
    // image 0. A null block makes an empty animation.
    gui_animation_c(const servlib::block_par_c* params, float px, float py, gui_frame_c* owner);
    // Deletes the pictures last to first.
    ~gui_animation_c() override;
    gui_animation_c(const gui_animation_c&) = delete;
    gui_animation_c& operator=(const gui_animation_c&) = delete;

    std::int32_t render_group() override { return 1; }
    // The animation and every picture take the size.
    void size_to(float width, float height) override;
    // Advances the images while playing (the matrices are not used).
    void takt(float dt, std::int32_t arg) override;
    // Draws the current image while playing.
    void update(double dt) override;

    // 3..7 from one draw of the process-wide C-runtime sequence.
    static std::int32_t random_count();

    std::uint32_t picture_count() const { return pictures_.count(); }
    gui_picture_c* picture(std::uint32_t i) const { return i < pictures_.count() ? pictures_.get(i) : nullptr; }

    std::int32_t current = 0;
    // Seconds each image stays; +infinity for an "fps" of 0 or no number.
    float frame_time = 1.0f / 15.0f;
    std::int32_t frame_count = 0;
    float timer = 0.0f;
    std::int32_t last = -1;
    std::int32_t rare_countdown = 0;
    std::uint32_t anim_flags = 0;

private:
    void draw_additive(gui_picture_c& picture);

    servlib::servarray_c<gui_picture_c, 64, true> pictures_;
};
