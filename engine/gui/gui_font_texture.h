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
//
// Rendering: each word is drawn white with GDI at the top of one shared
// surface (gui_gdi_surface_s, twice the widest texture wide and at least
// 256 pixels high, grown for taller lines) and copied into the text's own
// A8R8G8B8 texture with its colour, shadow, stroke or gradient; images are
// scaled into the texture. A picture then shows the texture stretched over
// its rectangle. Texts render again when they change (owners clear the
// texture first) and after the device lost the texture.
#pragma once

#include "engine/gui/gui_text_piece.h"
#include "engine/gui/gui_texture.h"
#include "platform/font/gdi_text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

class RenderTexture_c;
class gui_picture_c;
struct gui_picture_piece_s;
struct gui_font_s;

namespace servlib {
class bitmap_c;
}

// The shared GDI surface the words are drawn on: a top-down 32-bit DIB
// section (B, G, R, X bytes) in a memory DC; reference counted by the font
// textures.
struct gui_gdi_surface_s {
    std::int32_t refs = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    platform::HDC dc = nullptr;
    platform::HBITMAP bitmap = nullptr;
    platform::HGDIOBJ old_bitmap = nullptr;
    std::uint8_t* bits = nullptr;
    std::int32_t pitch = 0;
};
// The surface while any font texture holds it, else null.
gui_gdi_surface_s* gui_gdi_surface();

// The request of gui_font_texture_c::create_draw_text.
struct draw_text_s {
    gui_frame_c* frame = nullptr;
    std::u16string text;
    std::int32_t width = 0;  // wrap width in virtual units; 0: none
    float x = 0.0f;
    float y = 0.0f;
};

class gui_font_texture_c : public hw3d::RenderObject, public D3DManagedTexture_c {
public:
    // Results of a render: requested width and height, then the text's
    // width and bottom.
    enum : std::size_t { RESULT_REQ_W, RESULT_REQ_H, RESULT_TEXT_W, RESULT_TEXT_H };

    // Empty: no texture, pieces to come (the text controls' form).
    gui_font_texture_c();
    // A text area of width x height units (2 at least): with a source, its
    // pieces are taken; without, one font piece of index 0. The texture is
    // made at once.
    gui_font_texture_c(std::int32_t width, std::int32_t height, gui_font_texture_c* source);
    static gui_font_texture_c* create(std::int32_t width, std::int32_t height, gui_font_texture_c* source);
    ~gui_font_texture_c() override;
    gui_font_texture_c(const gui_font_texture_c&) = delete;
    gui_font_texture_c& operator=(const gui_font_texture_c&) = delete;

    // --- texture -----------------------------------------------------------
    // The texture for the requested size (a size the device cannot hold is
    // its maximum).
    void createFontTexture();
    // Each side: the smallest power of two at least round(side x s); sides
    // below 2 texels give 1. Without s, the GUI scale.
    static void texture_size(std::int32_t& out_w, std::int32_t& out_h, std::int32_t w, std::int32_t h);
    static void texture_size(std::int32_t& out_w, std::int32_t& out_h, std::int32_t w, std::int32_t h, float s);
    void deviceLost(bool all) override;
    void deviceReset() override;
    hw3d::RenderObject* get_owner() override { return this; }
    RenderTextureObject_c* get_texture() override;
    bool is_stretch_texture() const override { return true; }
    std::int32_t tex_width() const override { return tex_w_; }
    std::int32_t tex_height() const override { return tex_h_; }
    // Zeroes every texel.
    void clear_texture();
    // {0, 0, used width, used height} in texels.
    const std::int32_t* used_rect() const { return used_rect_; }
    // A picture piece of the used rectangle, holding this texture's first
    // reference.
    std::unique_ptr<gui_picture_piece_s> used_piece();

    // --- text --------------------------------------------------------------
    // Stores rect, font, colour word and name (empty: cleared), parses the
    // text unless already parsed, and renders it; the number of lines.
    std::int32_t draw_text(gui_frame_c* frame, const char* owner_name, const gui_font_s* text_font,
                           const std::u16string& text, std::int32_t colour, const std::int32_t area[4],
                           bool already_parsed);
    // Lays the pieces out in rect with the base font (drawing them into the
    // texture when draw); the number of lines. results receive the text's
    // width and bottom.
    std::int32_t render(bool draw);
    // The size of the text: with a width limit, laid out in it; without,
    // line by line without wrapping, where out_w is only raised and out_h
    // set from the running top (callers pass both 0). The number of lines.
    std::int32_t measure_text(gui_frame_c* frame, const gui_font_s* text_font, const std::u16string& text,
                              std::int32_t& out_w, std::int32_t& out_h, std::int32_t width_limit,
                              bool already_parsed);
    // The first font of the gui module's list (null without a module or
    // fonts: the default face), the font of text pictures.
    static const gui_font_s* first_font();
    // A frigid text picture of the request's text at its position, owned by
    // its frame (linked at the end when add_to_frame); out_w receives the
    // text's width.
    static gui_picture_c* create_draw_text(const draw_text_s& request, bool add_to_frame, std::int32_t* out_w);

    // --- texels ------------------------------------------------------------
    // White at the top fading to the colour at the middle, then to black at
    // the bottom; the alpha rises to the colour's and falls again.
    static std::uint32_t gradient_colour(std::int32_t height, std::int32_t row, std::uint32_t colour);
    // The source blended over the texel by its alpha.
    static std::uint32_t blend_texel(std::uint32_t texel, std::uint32_t source);
    // Copies a strip of white-on-black pixels (B, G, R, X) into texels as
    // coverage alpha with the colour; rect {x, y, w, h} in texels. A texel
    // holding text is overwritten only by coverage above 70 (unless
    // blending). With stroke, the strip lands 3 texels left and up and gets
    // a black outline.
    // Strip pixels beyond strip_w x strip_h count as black.
    static void copy_strip(std::uint32_t* texels, std::int32_t texel_pitch, std::int32_t tex_w, std::int32_t tex_h,
                           const std::uint8_t* strip, std::int32_t strip_pitch, std::int32_t strip_w,
                           std::int32_t strip_h, const std::int32_t rect[4],
                           std::uint32_t colour, bool stroke, bool gradient, bool blend);
    void copy_text_strip(const std::uint8_t* strip, std::int32_t strip_pitch, std::int32_t strip_w,
                         std::int32_t strip_h, const std::int32_t rect[4],
                         std::uint32_t colour, bool stroke, bool gradient, bool blend);
    // An image of sw x sh texels from a bitmap: resampled to that size, or
    // for sides below 16, to 2m times it and halved down (m the smallest
    // whole number giving 16 texels at least); m is returned (0 when not
    // halved).
    static std::int32_t scale_image(const servlib::bitmap_c& in, std::int32_t sw, std::int32_t sh,
                                    servlib::bitmap_c& out);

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
    // Frees one piece record with its picture and strings (null: nothing);
    // the markup parser forgets it first when it was filling it.
    static void delete_piece(std::unique_ptr<gui_text_piece_s> piece);
    // Deletes every piece, last first, and returns the array's buffer (an
    // empty array of capacity 64 remains).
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
    bool take_marked_block(gui_font_texture_c& target);
    // Removes every marker piece and appends its name.
    void take_marker_names(std::vector<std::string>& names);

    // --- layout ----------------------------------------------------------
    // Lays out pieces [first, end) in rect {left, top, right, bottom}
    // (right - left is the wrap width; 0: no wrapping) and returns the
    // bottom. results, when given, receive the text width and bottom.
    std::int32_t layout_pieces(gui_text_render_ctx_s& ctx, std::int32_t* results, const std::int32_t rect[4],
                             std::int32_t first, std::int32_t end);
    // The texts laid over images ("subrect" blocks recorded by a drawing
    // layout), each in its image's rectangle, blended.
    void layout_subrects(gui_text_render_ctx_s& ctx);

    // --- editing and hit tests (gui_text_edit.cpp) --------------------------
    // Positions are read from the pieces' rects of the last layout.
    // The caret before the character at index: the left of its piece plus
    // the extent of the piece's characters before it, and the piece's top;
    // an index past the end gives the end of the last piece. Measured with
    // the GDI surface's fonts, or with the given measurer.
    void get_caret_position(std::int32_t index, std::int32_t& out_x, std::int32_t& out_y);
    void get_caret_position(gui_text_measurer_c& measurer, std::int32_t index, std::int32_t& out_x,
                            std::int32_t& out_y) const;
    // Inserts a character before the one at index (at a boundary of two
    // pieces it ends the earlier one; past the end a new text piece) and
    // renders again; false, changing nothing, once the text's end reaches
    // 16 units before the right edge of the requested width.
    bool insert_char(char16_t c, std::int32_t index);
    bool insert_char(gui_text_measurer_c& measurer, char16_t c, std::int32_t index);
    // Removes the character at index of the plain text and parses the
    // result again (without a frame), keeping the formatting pieces that
    // open the text; tags inside the text are lost. False, changing
    // nothing, when index is outside the plain text.
    bool erase_char(std::int32_t index);
    // 1 when (x, y) lies on the rect of an image piece other than the first
    // piece (right and bottom edges included), else -1.
    std::int32_t hit_test_label(std::int32_t x, std::int32_t y) const;
    // The phrase (the text between punctuation) under (x, y) without its
    // closing punctuation mark, and its number counted from 1; -1 when no
    // word lies there.
    std::int32_t phrase_at(std::int32_t x, std::int32_t y, std::u16string& out_text) const;
    // The number phrase_at gives for (x, y), without gathering the phrase's
    // text: for callers that only need to know which phrase is there.
    std::int32_t phrase_number_at(std::int32_t x, std::int32_t y) const {
        std::size_t hit = 0;
        return locate_phrase(x, y, hit);
    }

    // Characters laid out (counted by the layout).
    std::int32_t character_count = 0;
    // The base font of the text.
    platform::HFONT font = nullptr;
    std::int32_t colour_word = 0;
    // The text area in virtual units.
    std::int32_t requested_width = 2;
    std::int32_t requested_height = 2;
    // Layout rectangle: {left, top, right, bottom}.
    std::int32_t rect[4] = {0, 0, 0, 0};
    std::int32_t results[4] = {0, 0, 0, 0};
    // The owner's name, passed to the frame with unhandled tags.
    std::string name;

private:
    // The number of the phrase under (x, y) and the piece hit there; -1
    // (the piece left alone) when no word lies there.
    std::int32_t locate_phrase(std::int32_t x, std::int32_t y, std::size_t& out_piece) const;
    friend class gui_text_gdi_c;
    // Takes a reference of the surface, making it or growing it to at
    // least width x height pixels.
    gui_gdi_surface_s* hold_surface(std::int32_t width, std::int32_t height);
    // Runs fn with a measurer over the shared surface's DC set up for this
    // texture's scale, the base font selected; the DC's font is restored.
    void with_gdi_measurer(const std::function<void(gui_text_measurer_c&)>& fn);
    // Releases the texture, makes it again and draws the text into it.
    void redraw_texture();
    // insert_char once the caret x of the text's end is known.
    bool place_char(std::int32_t end_x, char16_t c, std::int32_t index);

    std::vector<std::unique_ptr<gui_text_piece_s>> pieces_;
    RenderTexture_c* texture_ = nullptr;
    std::int32_t tex_w_ = 0;
    std::int32_t tex_h_ = 0;
    std::int32_t used_rect_[4] = {0, 0, 0, 0};
    bool holds_surface_ = false;
};
