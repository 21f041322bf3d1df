// A text of the gui widgets: its marked-up UTF-16 text cut into pieces
// (gui_text_piece.h) and laid out line by line in a rectangle of virtual GUI
// units, with word wrap, alignment, justification, floating images and
// sub-rectangles laid over images.
//
// Markup: "<key>" or "<key=value>" tags (split at the first "="); a "<"
// always starts a new tag, a ">" outside one is an ordinary character, an
// unfinished tag at the end is dropped; there is no escape. Labels expand
// into their language text, runs of more than four digits get the module's
// thousands separator, and tags the toolkit does not handle go to the frame
// that shows the text (dropped without one). Label and frame texts are
// parsed recursively, at most 100 levels deep.
//
// The parse state (the text piece being filled and the switch "ebr" turns
// on for "cbr") is shared by every text: one parse runs at a time, and each
// top-level parse resets it.
//
// The layout measures text through a gui_text_measurer_c (the GDI surface's
// selected fonts when rendering, any measurer with the same extents in
// tests) and, when drawing, hands each word and image to a
// gui_text_painter_c.
#pragma once

#include "engine/gui/gui_text_piece.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class gui_frame_c;

// Text extents in virtual GUI units of the selected font.
class gui_text_measurer_c {
public:
    virtual ~gui_text_measurer_c() = default;
    // Selects a font of the module's list by index.
    virtual void select_font(std::int32_t index) = 0;
    virtual std::int32_t extent(const char16_t* text, std::size_t length) = 0;
    // tmHeight + tmExternalLeading of the selected font.
    virtual std::int32_t line_height() = 0;
};

struct gui_text_effects_s {
    std::uint32_t colour = 0xFFFFFF;
    bool shadow = false;
    bool stroke = false;
    bool gradient = false;
    // Blended over what the texture holds (text laid over an image).
    bool blend = false;
};

// Receives the words and images of a drawing layout.
class gui_text_painter_c {
public:
    virtual ~gui_text_painter_c() = default;
    // One word at (x, y), extent w, in virtual units.
    virtual void draw_word(const gui_text_piece_s& piece, std::int32_t x, std::int32_t y, std::int32_t w,
                           const gui_text_effects_s& effects) = 0;
    // An image at the placement (x, y, w, h) in virtual units; false when
    // nothing was drawn.
    virtual bool draw_image(gui_text_piece_s& piece, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            bool blend) = 0;
};

// The state of one render of a text, passed to the layout.
struct gui_text_render_ctx_s {
    struct subrect_s {
        std::int32_t first;     // first piece after the begin piece
        std::int32_t end;       // index of the matching end piece
        std::int32_t image;     // the image piece the text lies over
        std::int32_t subrect;   // the begin piece
    };

    gui_text_measurer_c* measurer = nullptr;
    gui_text_painter_c* painter = nullptr;  // null when only measuring
    std::uint32_t colour = 0xFFFFFF;
    std::vector<std::uint32_t> colour_stack;
    std::vector<subrect_s> subrects;
    std::int32_t lines = 0;
    float scale = 1.0f;
    std::int32_t pre_image_gap = 0;
    std::int32_t last_image = -1;
    std::uint32_t valign = 0;
    bool drawing = false;
    // The font selected last (its index in the module's list).
    std::int32_t font = 0;
    // The texture in texels; images outside it are not placed.
    std::int32_t texture_width = 0;
    std::int32_t texture_height = 0;
};

class gui_font_texture_c {
public:
    // Results of a render: requested width and height, then the text's
    // width and bottom.
    enum : std::size_t { RESULT_REQ_W, RESULT_REQ_H, RESULT_TEXT_W, RESULT_TEXT_H };

    gui_font_texture_c();
    ~gui_font_texture_c();
    gui_font_texture_c(const gui_font_texture_c&) = delete;
    gui_font_texture_c& operator=(const gui_font_texture_c&) = delete;

    // --- markup ----------------------------------------------------------
    // Appends the pieces of the text (at depth 0 the array is emptied
    // first); plain receives the text without tags, labels expanded. The
    // frame answers the tags the toolkit does not handle. Always false.
    bool parse_rich_text(gui_frame_c* frame, const std::u16string& text, std::u16string& plain, std::int32_t depth);
    // One tag: 0 not handled, 1 handled (a formatting piece or nothing), 2 a
    // label (out_text holds its text).
    std::int32_t apply_tag(const std::u16string& key, const std::u16string& value, std::u16string& out_text);

    // --- pieces ----------------------------------------------------------
    std::int32_t piece_count() const { return static_cast<std::int32_t>(pieces_.size()); }
    gui_text_piece_s* piece(std::int32_t index) const;
    // Deletes every piece, last first.
    void clear_pieces();
    // Deletes the pieces from count on.
    void truncate_pieces(std::int32_t count);
    void remove_piece(std::int32_t index);
    // Moves the later pieces up; at or past the end the piece goes to that
    // index (the array grows with empty text pieces to reach it).
    void insert_piece(std::int32_t index, std::unique_ptr<gui_text_piece_s> piece);
    // Takes the other texture's pieces, leaving it empty.
    void take_pieces(gui_font_texture_c& other);
    // The texts of every piece that has text or is a space.
    void get_plain_text(std::u16string& out) const;
    // Moves every piece between a block begin and a block end into target
    // (emptied first), deleting the markers; true when a piece moved.
    bool split_side_section(gui_font_texture_c& target);
    // Removes every marker piece and appends its name.
    void take_control_tags(std::vector<std::string>& names);

    // --- layout ----------------------------------------------------------
    // Lays out pieces [first, end) in rect {left, top, right, bottom}
    // (right - left is the wrap width; 0: no wrapping) and returns the
    // bottom. results, when given, receive the text width and bottom.
    std::int32_t layout_text(gui_text_render_ctx_s& ctx, std::int32_t* results, const std::int32_t rect[4],
                             std::int32_t first, std::int32_t end);
    // The texts laid over images ("subrect" blocks recorded by a drawing
    // layout), each in its image's rectangle, blended.
    void layout_subrects(gui_text_render_ctx_s& ctx);

    // Characters laid out (counted by the layout).
    std::int32_t character_count = 0;
    // The text area in virtual units.
    std::int32_t requested_width = 2;
    std::int32_t requested_height = 2;
    // Layout rectangle: {left, top, right, bottom}.
    std::int32_t rect[4] = {0, 0, 0, 0};
    std::int32_t results[4] = {0, 0, 0, 0};
    // The owner's name, passed to the frame with unhandled tags.
    std::string name;

private:
    std::vector<std::unique_ptr<gui_text_piece_s>> pieces_;
};
