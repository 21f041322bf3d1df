// Bitmap fonts of the render device. A font and its glyph data are never
// built at run time: they come as records of the binary database, 32-bit
// memory images whose offsets are relative to the record data. Importing
// parses and checks them into native objects (a pointer never goes into a
// record's 4-byte slot). Text is measured and laid out in pixels with
// alignment and word wrap; glyph quads wait in one queue per texture page
// and are drawn 128 at a time through the manager's font vertex buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv {
class StreamReadMemory;
}  // namespace zv

namespace hw3d {

class Texture;

// A rectangle of four floats in pixels.
struct Rect {
    float left, top, right, bottom;
};

// Text flags: horizontal placement (left is the default), vertical placement
// (top is the default) and word wrap at the rectangle's width.
enum : std::uint32_t {
    TEXT_LEFT = 1,
    TEXT_CENTER = 2,
    TEXT_RIGHT = 4,
    TEXT_TOP = 8,
    TEXT_VCENTER = 16,
    TEXT_BOTTOM = 32,
    TEXT_WORDWRAP = 64,
};

// One glyph: its page, texture rectangle (origin and extent) and size in
// pixels.
struct Glyph {
    std::uint8_t page = 0;
    float u = 0, du = 0, v = 0, dv = 0;
    std::uint16_t height = 0, width = 0;
};

// Turns a texture reference of the import data into the texture it names
// (null when it names none).
using TextureResolver = std::function<Texture*(std::uint32_t reference)>;

// The glyph data of a font.
class FontImpl {
public:
    // Record sizes: the implementation block and one glyph.
    static constexpr std::uint32_t kBlockBytes = 60;
    static constexpr std::uint32_t kGlyphBytes = 24;
    // The page queues: 32 pages of 128 characters.
    static constexpr std::uint32_t kMaxPages = 32;
    static constexpr std::uint32_t kCharsPerPage = 128;
    static constexpr std::uint32_t kNoGlyph = 0xFFFFFFFFu;

    // Parses the block at `offset` of the import data `base[0 … size)`: the
    // metrics, the pages (each reference resolved), the glyph array and the
    // index tables. Null, with the reason in `why`, when an offset, count or
    // index leaves the data, a glyph names a page past the font's pages, or
    // the font has more pages than there are queues.
    static std::unique_ptr<FontImpl> importInPlace(const std::uint8_t* base, std::uint32_t size,
                                                   std::uint32_t offset, const TextureResolver& resolve,
                                                   std::u16string* why);

    // The glyph of a character, or the default glyph (null after import).
    const Glyph* glyphOf(char16_t c) const;
    // spacing + glyph width; without a glyph spacing + space advance for a
    // blank, 0 otherwise.
    std::int32_t advanceOf(char16_t c) const;

    // Puts a character into its page's queue, flushing the page first when
    // it is full.
    void queueChar(std::int32_t x, std::int32_t y, const Glyph* glyph, std::uint32_t colour);
    // Draws and empties one page's queue.
    void _flushDrawChar(std::uint32_t page);
    // Characters waiting in a page's queue (shared by every font).
    static std::uint32_t queued(std::uint32_t page);

    std::int16_t spaceAdvance = 0;
    std::int16_t spacing = 0;
    std::int16_t lineHeight = 0;
    std::vector<Texture*> pages;
    std::vector<Glyph> glyphs;
    // The index tables, 256 glyph indices each (kNoGlyph for none); a table
    // the record leaves out reads as all kNoGlyph.
    std::vector<std::uint32_t> indexTables;
    std::uint32_t tableCount = 0;
    const Glyph* defaultGlyph = nullptr;
    bool inPlace = false;
};

class Font {
public:
    // The font block's size; its implementation offset lies at kImplOffset.
    static constexpr std::uint32_t kBlockBytes = 156;
    static constexpr std::uint32_t kImplOffset = 16;
    static constexpr std::uint32_t kNameUnits = 64;

    // Joins the global font list; a null implementation makes a font that
    // can neither measure nor draw.
    Font(std::u16string name, std::unique_ptr<FontImpl> impl);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The font of the block at `record`'s position (offsets relative to the
    // record data), with its implementation when the block names a sound
    // one; null when the block does not fit in the data.
    static std::unique_ptr<Font> importInPlace(zv::StreamReadMemory& record, const TextureResolver& resolve);

    // The first font of the list with exactly this name; logs a warning
    // (channel "HW3D") and answers null when there is none. Null name: null.
    static Font* findFont(const char16_t* name);

    // Width of the widest line and height of all lines as laid out in the
    // rectangle with the flags.
    void calculateTextWidthAndHeight(std::uint32_t* width, std::uint32_t* height, const Rect& bounds,
                                     const char16_t* text, std::uint32_t flags);
    void calculateTextWidthAndHeightDefault(std::uint32_t* width, std::uint32_t* height, const char16_t* text);
    // One unplaced text at a pixel position.
    void drawString(float x, float y, const char16_t* text, const std::uint32_t* colour);
    // Text inside a rectangle, placed by the flags; the colour holds red in
    // the low byte … alpha in the high byte (white when null).
    void drawStringInBounds(const Rect& bounds, const char16_t* text, std::uint32_t flags,
                            const std::uint32_t* colour);

    const std::u16string& getName() const { return name_; }
    void setName(std::u16string name) { name_ = std::move(name); }
    FontImpl* impl() const { return impl_.get(); }

private:
    struct Line {
        const char16_t* begin;
        const char16_t* end;   // one past the last character queued
        const char16_t* next;  // the next line's start; null at the text's end
        std::int64_t width;
    };
    // One line from `p`: up to a line feed or the text's end, or cut at the
    // last blank once the width reaches `wrapWidth` (with word wrap).
    Line breakLine(const char16_t* p, bool wrap, double wrapWidth) const;
    bool measure(const char16_t* text, const Rect& bounds, std::uint32_t flags, std::int64_t* width,
                 std::int64_t* height) const;
    bool implemented(const char16_t* function) const;
    void draw(const Rect& bounds, const char16_t* text, std::uint32_t flags, const std::uint32_t* colour,
              const char16_t* function);

    std::u16string name_;
    std::unique_ptr<FontImpl> impl_;
    Font* next_ = nullptr;
};

}  // namespace hw3d
