// The vertical scroll bar of the gui widgets: a track and a thumb dragged
// up and down, drawn from four pieces (top cap, middle, bottom cap and a
// grip centred on the middle), each with a hover picture shown while the
// pointer is over the middle. The thumb's middle is as long as the visible
// share of the content; the value model and event 13 are the slider's.
#pragma once

#include "engine/gui/gui_slider.h"

#include <cstdint>

class gui_frame_c;

class gui_slider_vertical_c : public virtual gui_slider_c {
public:
    // The pieces, in the order the texture names come.
    enum piece_e : std::int32_t { MIDDLE, GRIP, TOP, BOTTOM, PIECE_COUNT };

    gui_slider_vertical_c();
    ~gui_slider_vertical_c() override;

    // A bar at (x, y) of the size, its track and its eight pieces by name
    // (middle, middle hover, grip, grip hover, top, top hover, bottom,
    // bottom hover; image files allowed), the range, the visible count and
    // the thumb at the top; linked at the end of the frame's objects.
    static gui_slider_vertical_c* create(gui_frame_c* frame, float x, float y, float width, float height,
                                         std::int32_t minimum, std::int32_t maximum, std::int32_t visible,
                                         const char* track, const char* const (&pieces)[8]);

    // The thumb's middle takes the share count / maximum of the free height
    // (the whole when the count reaches the maximum, or the maximum is not
    // positive); the thumb is laid out again where it is.
    void set_visible_count(std::int32_t count);
    std::int32_t visible_count() const { return visible_count_; }
    // Position 0 and the thumb at the top, without an event.
    void scroll_to_top();
    // The normal and hover pictures of a piece, each sized to its image and
    // placed at the bar's position.
    void set_piece_textures(piece_e piece, const char* normal, const char* hover);

    gui_picture_c& piece(piece_e p, bool hover) { return pieces_[p][hover ? 1 : 0]; }
    // The thumb's length: caps and middle.
    float thumb_length() const;
    // Lays the thumb out with its top at (px, trunc(py)).
    void layout_thumb(float px, float py);

    void show() override;
    void hide() override;
    bool mouse_button(bool down, std::int32_t button) override;
    bool mouse_over(bool may_take) override;
    // Places the thumb set by code, reads a dragged one back, and sends 13
    // when the value changed.
    void takt(float dt, std::int32_t arg) override;
    // The track, then the thumb's pieces (hover ones over the middle), then
    // the attachment chain.
    void update(double dt) override;
    void drag_to(std::int32_t mx, std::int32_t my) override;

    std::int32_t grab_offset() const { return grab_offset_; }

private:
    gui_picture_c pieces_[PIECE_COUNT][2];
    std::int32_t grab_offset_ = 0;
    std::int32_t visible_count_ = 0;
};
