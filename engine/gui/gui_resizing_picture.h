// The nine-part frame picture of message boxes, hint boxes and panels: four
// corners at natural size, edges tiled along their side, a background tiled
// over the inner area (or one bg_top picture stretched over it), from one of
// the five styles of "resizeable.txt". The inner area is inset from the
// outer rectangle by the style's x_offset and y_offset.
#pragma once

#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_module.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class gui_picture_piece_list_c;

// One of the ten parts: its texture record (one reference held), placed
// corner, natural size, and flags (1 tile across, 2 tile down, 4 stretch).
struct gui_resizing_piece_s {
    static constexpr std::uint32_t kTileX = 0x1;
    static constexpr std::uint32_t kTileY = 0x2;
    static constexpr std::uint32_t kStretch = 0x4;

    gui_resizing_piece_s() = default;
    gui_resizing_piece_s(const gui_resizing_piece_s&) = delete;
    gui_resizing_piece_s& operator=(const gui_resizing_piece_s&) = delete;
    ~gui_resizing_piece_s();
    void set_record(gui_picture_piece_list_c* list);

    gui_picture_piece_list_c* record = nullptr;
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
    std::uint32_t flags = 0;
};

class gui_resizing_picture_c : public virtual gui_frameobject_c {
public:
    // Pieces are numbered as the style names them (resize_style_s).
    static constexpr std::int32_t PIECE_COUNT = resize_style_s::NAME_COUNT;

    // One quad of a piece as update draws it: the piece, the picture piece
    // of its texture record, corners (pixels, shifted half a pixel up and
    // left) and texture coordinates.
    struct quad_s {
        std::int32_t piece;
        std::int32_t part;
        float x0, y0, x1, y1;
        float u0, v0, u1, v1;
    };

    // The factory form: no pieces until set_style.
    gui_resizing_picture_c();
    gui_resizing_picture_c(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           gui_frame_c* owner, std::int32_t style);
    ~gui_resizing_picture_c() override;

    // Stores the rectangle and style, resolves the ten textures (a missing
    // one becomes "unknown_picture.png" of size 0 x 0) and lays out.
    void set_style(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::int32_t style);
    // The minimum-size rule (or bg_top's width), then the pieces placed.
    void layout(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    // The style's inset (0 for a style outside 0..4).
    static void get_style_offsets(std::int32_t style, std::int32_t& x_offset, std::int32_t& y_offset);

    void set_position_vec(const float xy[2]) override;
    std::int32_t render_group() override { return 8; }
    bool mouse_button(bool down, std::int32_t button) override {
        (void)down, (void)button;
        return false;
    }
    // Inside the rectangle; there is no pixel test.
    bool mouse_over(bool may_take) override;
    // Draws the pieces, background first, corners last.
    void update(double dt) override;

    // The quads of the pieces in drawing order (background first); a piece
    // record without picture pieces ends the list there.
    std::vector<quad_s> quads() const;
    const gui_resizing_piece_s* piece(std::int32_t index) const {
        return index >= 0 && index < PIECE_COUNT ? pieces_[static_cast<std::size_t>(index)].get() : nullptr;
    }
    std::int32_t style() const { return style_; }

private:
    std::array<std::unique_ptr<gui_resizing_piece_s>, PIECE_COUNT> pieces_;
    std::int32_t style_ = 0;
};
