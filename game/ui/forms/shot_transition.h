// The screenshot cross-fade the save list and the campaign list share: when
// the selection changes, the old screenshot stays over the new one on an
// overlay picture whose opacity falls linearly to nothing while the
// "shot_transition" animation (animations.txt) plays over both. The fade
// lasts 1.5 times the animation: the save list counts its last frame index,
// the campaign list its frame count.
//
// Also the screenshot pictures and slot thumbnails both lists make.
#pragma once

#include <cstdint>

class gui_animation_c;
class gui_frame_c;
class gui_picture_c;

// The picture's one piece becomes the image the PNG bytes decode to, shown
// at w x h (a canvas without texture when the bytes do not decode).
void picture_from_png(gui_picture_c& picture, const std::uint8_t* data, std::uint32_t size, std::int32_t w,
                      std::int32_t h);
// A slot's 72 x 54 thumbnail at (x + 9, y + 4) on the frame, named: the PNG
// bytes' image, or "Save_Load_screen_empty02.png" without bytes (null data);
// not under the pointer. Null when no picture could be made.
gui_picture_c* slot_thumbnail(gui_frame_c& frame, const std::uint8_t* png, std::uint32_t size, float x, float y,
                              const char* name);

class shot_transition_c {
public:
    // What the animation's length counts in frames.
    enum class span_e { last_frame_index, frame_count };
    static constexpr float kSpanFactor = 1.5f;

    explicit shot_transition_c(span_e span) : span_(span) {}

    // The overlay and the animation, both invisible and stopped, in front of
    // the shot, at its place (truncated) and size; both belong to the frame.
    void create(gui_frame_c& frame, gui_picture_c& shot);
    // The shot's current image goes onto the overlay at full opacity and the
    // animation plays again from its first image.
    void start(gui_picture_c& shot);
    // One frame of dt seconds: the overlay's opacity while the animation
    // plays, the end once the fade has run its length.
    void advance(float dt);
    // Overlay and animation invisible, the animation stopped on its first image.
    void end();

    // 1.5 x the counted frames x the seconds per frame; 0 without animation.
    float duration() const;
    bool running() const;
    float time() const { return time_; }
    gui_picture_c* overlay() const { return overlay_; }
    gui_animation_c* animation() const { return animation_; }

private:
    void set_animation_alpha(std::int32_t alpha);

    span_e span_;
    gui_picture_c* overlay_ = nullptr;      // owned by the frame
    gui_animation_c* animation_ = nullptr;  // owned by the frame
    float time_ = 0.0f;
};
