// The pieces a marked-up text is cut into before it is laid out: words,
// single spaces, punctuation marks and ideographs, and a piece for each
// formatting tag (alignment, colour, font, images, effects, breaks). The
// markup parser makes them, the line layout places them (each piece's rect
// is where it went, in virtual GUI units) and the text operations read them
// back.
#pragma once

#include "engine/gui/gui_picture.h"

#include <cstdint>
#include <memory>
#include <string>

// Kinds (bits 0-7 of the flags).
enum gui_text_piece_e : std::uint32_t {
    GUI_PIECE_TEXT = 0,
    GUI_PIECE_ALIGN = 1,
    GUI_PIECE_VALIGN = 2,
    GUI_PIECE_BREAK = 3,          // value: extra gap
    GUI_PIECE_COLOR = 4,          // value: 0xRRGGBB
    GUI_PIECE_FONT = 5,           // value: index into the module's font list
    GUI_PIECE_PRE_IMAGE_GAP = 8,  // value
    GUI_PIECE_IMAGE = 9,          // name: interface image or file
    GUI_PIECE_SHADOW_ON = 10,
    GUI_PIECE_SHADOW_OFF = 11,
    GUI_PIECE_STROKE_ON = 12,
    GUI_PIECE_STROKE_OFF = 13,
    GUI_PIECE_GRADIENT_ON = 14,
    GUI_PIECE_GRADIENT_OFF = 15,
    GUI_PIECE_COLOR_END = 16,
    GUI_PIECE_BLOCK_BEGIN = 17,
    GUI_PIECE_BLOCK_END = 18,
    GUI_PIECE_MARKER = 19,  // name
    GUI_PIECE_INDENT_ON = 20,
    GUI_PIECE_INDENT_OFF = 21,
    GUI_PIECE_SUBRECT_BEGIN = 22,  // name: "image,dx,dy,w,h"
    GUI_PIECE_SUBRECT_END = 23,
};

// Alignment values (bits 8-10); a vertical alignment is centre or bottom.
enum : std::uint32_t {
    GUI_ALIGN_NONE = 0,
    GUI_ALIGN_CENTER = 1,
    GUI_ALIGN_JUSTIFY = 2,
    GUI_ALIGN_RIGHT = 3,
    GUI_ALIGN_LEFT = 4,
    GUI_VALIGN_BOTTOM = 6,
};

// Flag bits.
enum : std::uint32_t {
    GUI_PIECE_SPACE = 0x800,
    GUI_PIECE_PUNCT = 0x1000,         // no line break before it
    GUI_PIECE_ITEM = 0x2000,          // the first piece of an item key
    GUI_PIECE_BLENDED = 0x4000,       // alpha-blended over the texture
    GUI_PIECE_OVERLAY = 0x8000,       // 3 units left and up, does not advance the line
    GUI_PIECE_SIZE_73X91 = 0x10000,   // fixed size 73 x 91
    GUI_PIECE_SIZE_66X85 = 0x20000,   // fixed size 66 x 85, advances by 66, 91 high
    GUI_PIECE_FLOAT_LEFT = 0x40000,   // "imgl"
    GUI_PIECE_IDEOGRAPH = 0x80000,
    GUI_PIECE_ITEM_BORDER = 0x100000, // border of an "imq" item
};

struct gui_text_piece_s {
    explicit gui_text_piece_s(std::uint32_t kind) : flags(kind & 0xFFu) {}
    gui_text_piece_s(const gui_text_piece_s&) = delete;
    gui_text_piece_s& operator=(const gui_text_piece_s&) = delete;

    std::uint32_t kind() const { return flags & 0xFFu; }
    std::uint32_t align() const { return (flags >> 8) & 7u; }
    void set_align(std::uint32_t value) { flags = (flags & ~0x700u) | ((value & 7u) << 8); }
    bool has(std::uint32_t flag) const { return (flags & flag) != 0; }
    bool is_space() const { return has(GUI_PIECE_SPACE); }
    bool is_punct() const { return has(GUI_PIECE_PUNCT); }

    // The picture of an image piece, made on the first call from its name
    // (an interface image or an image file). A name that is neither leaves
    // the picture without texture (natural size 0 x 0). With texture_rect
    // it also receives the picture's texture rectangle.
    gui_picture_c* get_picture(gui_int_rect_s* texture_rect = nullptr);

    std::u16string text;
    std::string name;
    std::int32_t value = 0;
    // Placed by the line layout; left and top are -1 until then.
    std::int32_t rect[4] = {-1, -1, 0, 0};
    std::unique_ptr<gui_picture_c> picture;
    std::uint32_t flags;
};

// The characters no line break may precede: they stick to the text before.
bool gui_is_punctuation(char16_t c);
// Bit (c & 7) of byte (c >> 3) of the registry's glyph table.
bool gui_is_ideograph(char16_t c);
