/*
 * Parses bitmap fonts out of record data, breaks text into lines and draws the glyphs as textured
 * quads. Import runs from ImportFont through Font::importInPlace to FontImpl::importInPlace, which
 * checks offsets and indices up front so that glyph lookups can index directly. A draw call queues
 * an entry for each character that has a glyph and then flushes the font's pages into the
 * manager's font vertex buffer. The page queues and the font list are globals used here without a
 * lock, so callers must not run these functions concurrently.
 */
#include "engine/hw3d/font.h"

#include "engine/fileadv/binreader.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/sprite.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hw3d {

namespace {

// Head of a list linked through Font::next_; it does not own the fonts, which add and remove
// themselves.
Font* g_fonts = nullptr;  // oldest first

// The character queues, one per glyph page, shared by every font.
struct QueuedChar {
    std::int32_t x, y;
    // Borrowed from the font's glyph array, so the queue must be flushed before that font goes
    // away.
    const Glyph* glyph;
    std::uint32_t colour;
};
struct PageQueue {
    QueuedChar chars[FontImpl::kCharsPerPage];
    std::uint32_t count = 0;
};
// Queues are chosen by page number alone, while the texture comes from the FontImpl that flushes.
// Font::draw therefore empties its pages before it returns; characters left behind would be drawn
// with another font's texture.
PageQueue g_pageQueues[FontImpl::kMaxPages];

// Keeps the warning from repeating on each later flush.
bool g_noGlyphBufferLogged = false;

struct GlyphVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};
// The vertices are written straight into buffer memory, so padding would shift them: 12 bytes of
// position, 4 of colour and 8 of texture coordinates.
static_assert(sizeof(GlyphVertex) == 24);

// Bounds-checked reads of the import data.
struct ImportData {
    const std::uint8_t* base;
    std::uint32_t size;

    bool fits(std::uint32_t offset, std::uint64_t bytes) const {
        // Subtracting after the first test avoids an overflow in offset + bytes. With size 100,
        // offset 90 and 20 bytes, 20 <= 10 fails.
        return offset <= size && bytes <= static_cast<std::uint64_t>(size - offset);
    }
    // The readers copy with memcpy because offsets need not be aligned; they check no bounds, so
    // the caller has to call fits first.
    std::uint32_t u32(std::uint32_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, base + offset, 4);
        return v;
    }
    std::int16_t i16(std::uint32_t offset) const {
        std::int16_t v;
        std::memcpy(&v, base + offset, 2);
        return v;
    }
    float f32(std::uint32_t offset) const {
        float v;
        std::memcpy(&v, base + offset, 4);
        return v;
    }
};

// An array header of the implementation block: offset, count, capacity,
// flags; the offset must hold `count` elements of `element` bytes.
bool arrayAt(const ImportData& d, std::uint32_t header, std::uint32_t element, std::uint32_t* offset,
             std::uint32_t* count) {
    *offset = d.u32(header);
    *count = d.u32(header + 4);
    // An empty array is accepted whatever its offset, since nothing will be read from it.
    if (*count == 0) return true;
    return *offset != 0 && d.fits(*offset, static_cast<std::uint64_t>(*count) * element);
}

// Truncates toward zero like a float-to-int conversion, with values out of
// range held at the ends (NaN as 0).
std::int64_t truncated(double v) {
    // clamp would let NaN through, and converting it to an integer is undefined.
    if (std::isnan(v)) return 0;
    // A double holds this limit exactly, and it leaves ample room in 64 bits for the sums made
    // during layout.
    constexpr double kLimit = 4.0e15;
    return static_cast<std::int64_t>(std::clamp(v, -kLimit, kLimit));
}

std::int32_t clampedInt(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Negative spacing can make a width negative; -3 is reported as 0 instead of wrapping to a huge
// value.
std::uint32_t reportedSize(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Glyph data

std::unique_ptr<FontImpl> FontImpl::importInPlace(const std::uint8_t* base, std::uint32_t size,
                                                  std::uint32_t offset, const TextureResolver& resolve,
                                                  std::u16string* why) {
    const ImportData d{base, size};
    auto fail = [why](const char16_t* reason) {
        if (why) *why = reason;
        return std::unique_ptr<FontImpl>();
    };
    // Offset 0 means that there is no block. This check covers the fixed-offset reads below: the
    // array headers take 16 bytes each at 8, 24 and 40, so the last ends at 56 of 60.
    if (base == nullptr || offset == 0 || !d.fits(offset, kBlockBytes)) return fail(u"the block lies outside the data");
    auto impl = std::make_unique<FontImpl>();
    impl->inPlace = true;
    impl->spaceAdvance = d.i16(offset + 2);
    impl->spacing = d.i16(offset + 4);
    impl->lineHeight = d.i16(offset + 6);

    std::uint32_t pagesAt = 0, pageCount = 0, glyphsAt = 0, glyphCount = 0, tablesAt = 0, tableCount = 0;
    if (!arrayAt(d, offset + 8, 4, &pagesAt, &pageCount)) return fail(u"the page array lies outside the data");
    // Together with the page test per glyph, this keeps glyph page numbers below the number of
    // queues.
    if (pageCount > kMaxPages) return fail(u"more than 32 pages");
    if (!arrayAt(d, offset + 24, kGlyphBytes, &glyphsAt, &glyphCount))
        return fail(u"the glyph array lies outside the data");
    if (!arrayAt(d, offset + 40, 4, &tablesAt, &tableCount)) return fail(u"the index tables lie outside the data");

    // Sized once and left alone afterwards: glyphOf hands out pointers into this array, and
    // resizing would invalidate them.
    impl->glyphs.resize(glyphCount);
    for (std::uint32_t i = 0; i < glyphCount; ++i) {
        const std::uint32_t g = glyphsAt + i * kGlyphBytes;
        Glyph& out = impl->glyphs[i];
        out.page = base[g + 2];
        if (out.page >= pageCount) return fail(u"a glyph names a page the font does not have");
        out.u = d.f32(g + 4);
        out.du = d.f32(g + 8);
        out.v = d.f32(g + 12);
        out.dv = d.f32(g + 16);
        std::memcpy(&out.height, base + g + 20, 2);
        std::memcpy(&out.width, base + g + 22, 2);
    }

    // Characters are 16 bits: tables past the 256th are never looked at.
    impl->tableCount = std::min<std::uint32_t>(tableCount, 256);
    impl->indexTables.assign(static_cast<std::size_t>(impl->tableCount) * 256, kNoGlyph);
    // The loop covers all tables of the record, so a bad table past the 256th still refuses the
    // font although it is not stored.
    for (std::uint32_t h = 0; h < tableCount; ++h) {
        const std::uint32_t tableAt = d.u32(tablesAt + 4 * h);
        if (tableAt == 0) continue;
        if (!d.fits(tableAt, 256 * 4)) return fail(u"an index table lies outside the data");
        for (std::uint32_t c = 0; c < 256; ++c) {
            const std::uint32_t index = d.u32(tableAt + 4 * c);
            // glyphOf relies on this test and indexes the glyph array without one of its own.
            if (index != kNoGlyph && index >= glyphCount) return fail(u"an index table names a glyph past the array");
            if (h < impl->tableCount) impl->indexTables[static_cast<std::size_t>(h) * 256 + c] = index;
        }
    }

    // References are resolved last, so a refused block never calls the resolver. A page may end up
    // null, and flushing it then draws nothing.
    impl->pages.resize(pageCount);
    for (std::uint32_t p = 0; p < pageCount; ++p)
        impl->pages[p] = resolve ? resolve(d.u32(pagesAt + 4 * p)) : nullptr;
    impl->defaultGlyph = nullptr;
    return impl;
}

const Glyph* FontImpl::glyphOf(char16_t c) const {
    // The high byte picks the table and the low byte the entry: U+0416 reads table 4, entry 22,
    // which is element 4 * 256 + 22 = 1046.
    const std::uint32_t h = static_cast<std::uint32_t>(c) >> 8;
    if (h < tableCount) {
        const std::uint32_t index = indexTables[static_cast<std::size_t>(h) * 256 + (c & 0xFFu)];
        if (index != kNoGlyph) return &glyphs[index];
    }
    return defaultGlyph;
}

std::int32_t FontImpl::advanceOf(char16_t c) const {
    // A blank that has a glyph advances by the glyph's width; spaceAdvance counts only when there
    // is none. With spacing 1, a glyph 8 wide advances 9.
    if (const Glyph* g = glyphOf(c)) return spacing + static_cast<std::int32_t>(g->width);
    return c == u' ' ? spacing + spaceAdvance : 0;
}

std::uint32_t FontImpl::queued(std::uint32_t page) { return page < kMaxPages ? g_pageQueues[page].count : 0; }

void FontImpl::queueChar(std::int32_t x, std::int32_t y, const Glyph* glyph, std::uint32_t colour) {
    if (glyph == nullptr || glyph->page >= kMaxPages) return;
    PageQueue& q = g_pageQueues[glyph->page];
    // The flush sets a full queue's count to 0 on each of its paths, even when nothing can be
    // drawn, so the slot written next stays inside the array.
    if (q.count == kCharsPerPage) _flushDrawChar(glyph->page);
    q.chars[q.count++] = QueuedChar{x, y, glyph, colour};
}

void FontImpl::_flushDrawChar(std::uint32_t page) {
    if (page >= kMaxPages) return;
    PageQueue& q = g_pageQueues[page];
    if (q.count == 0) return;
    ManagerImpWinDx9* m = ManagerImpWinDx9::instance();
    StaticVertexBuffer* buffer = m ? m->fontVertexBuffer() : nullptr;
    // The queues are shared, so the page number may lie past this font's own pages; that gives no
    // texture.
    Texture* texture = page < pages.size() ? pages[page] : nullptr;
    if (buffer == nullptr || buffer->buffer() == nullptr) {
        // Said once, and only where a device exists to draw on (the 3D
        // layer's, which the manager never builds its own objects on).
        if (!g_noGlyphBufferLogged && m && m->device()) {
            g_noGlyphBufferLogged = true;
            ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::FontImpl::_flushDrawChar",
                   u"no glyph drawing: the font vertex buffer is made by initRender");
        }
        // The waiting characters are dropped, not kept for later; otherwise the queue would stay
        // full and the next character would be written past its end.
        q.count = 0;
        return;
    }
    if (texture == nullptr) {  // a page whose texture did not resolve shows nothing
        q.count = 0;
        return;
    }
    m->setAlphaWord(ManagerImpWinDx9::A2);
    m->setDepthWord(ManagerImpWinDx9::D0);
    m->material2D().setTexture(texture);
    m->material2D().apply();

    const std::uint32_t capacity = buffer->getVertexCount();
    // The manager's counter carries over between flushes, so new quads go behind those already
    // written. The minimum keeps capacity - start from wrapping.
    const std::uint32_t start = std::min(m->fontVerticesUsed, capacity);
    const std::uint32_t room = (capacity - start) / 4;
    std::uint32_t n = q.count;
    if (n > room) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::FontImpl::_flushDrawChar", u"Font char buffer overflow");
        // Characters beyond the room are lost. With capacity 1000 and start 900 there is room for
        // 25 quads, so 40 queued characters lose their last 15.
        n = room;
    }
    if (n > 0) {
        // If the lock fails, the used count stays as it is and the characters are still discarded
        // below.
        if (auto* out = static_cast<GlyphVertex*>(buffer->lock())) {
            GlyphVertex* v = out + start;
            for (std::uint32_t i = 0; i < n; ++i) {
                const QueuedChar& c = q.chars[i];
                const Glyph& g = *c.glyph;
                // Corners go in as top left, bottom left, top right, bottom right. A glyph 10 wide
                // and 16 high at (100, 50) reaches (110, 66).
                const auto x = static_cast<float>(c.x), y = static_cast<float>(c.y);
                const auto w = static_cast<float>(g.width), h = static_cast<float>(g.height);
                std::uint8_t rgba[4];
                std::memcpy(rgba, &c.colour, 4);
                const std::uint32_t colour = d3dColourOf(rgba);
                *v++ = GlyphVertex{x, y, 0.5f, colour, g.u, g.v};
                *v++ = GlyphVertex{x, y + h, 0.5f, colour, g.u, g.v + g.dv};
                *v++ = GlyphVertex{x + w, y, 0.5f, colour, g.u + g.du, g.v};
                *v++ = GlyphVertex{x + w, y + h, 0.5f, colour, g.u + g.du, g.v + g.dv};
            }
            buffer->unlock();
            // start counts vertices while n counts quads, hence the factor 4 when the used count
            // is advanced.
            buffer->draw(kPrimitiveQuadList, start, n);
            m->fontVerticesUsed = start + 4 * n;
        }
    }
    q.count = 0;
}

// ---------------------------------------------------------------------------
// Fonts

Font::Font(std::u16string name, std::unique_ptr<FontImpl> impl) : name_(std::move(name)), impl_(std::move(impl)) {
    // Appending at the tail makes findFont return the oldest of several fonts with the same name.
    Font** tail = &g_fonts;
    while (*tail) tail = &(*tail)->next_;
    *tail = this;
}

Font::~Font() {
    // Walking the links instead of the fonts lets the first entry be removed like the others.
    for (Font** f = &g_fonts; *f; f = &(*f)->next_)
        if (*f == this) {
            *f = next_;
            break;
        }
}

std::unique_ptr<Font> Font::importInPlace(zv::StreamReadMemory& record, const TextureResolver& resolve) {
    const std::int32_t at = record.tell();
    // A negative size becomes 0, so the unsigned conversion cannot turn it into a huge bound.
    const ImportData d{record.data(), static_cast<std::uint32_t>(std::max(record.getSize(), 0))};
    if (d.base == nullptr || at < 0 || !d.fits(static_cast<std::uint32_t>(at), kBlockBytes)) return nullptr;
    const std::uint32_t implOffset = d.u32(static_cast<std::uint32_t>(at) + kImplOffset);
    std::unique_ptr<FontImpl> impl;
    // A missing or refused implementation still yields a font; it is logged if refused, and later
    // measuring or drawing stops in implemented.
    if (implOffset != 0) {
        std::u16string why;
        impl = FontImpl::importInPlace(d.base, d.size, implOffset, resolve, &why);
        if (!impl)
            ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::Font::importInPlace",
                   u"Font implementation refused: " << why.c_str());
    }
    // The name starts empty; onImportRecord sets it afterwards from the record.
    return std::make_unique<Font>(std::u16string(), std::move(impl));
}

Font* Font::findFont(const char16_t* name) {
    if (!name) return nullptr;
    for (Font* f = g_fonts; f; f = f->next_)
        if (f->name_ == name) return f;
    ZV_LOG(zv::LOG_WARNING, u"HW3D", u"hw3d::Font::findFont", u"Font with name '" << name << u"' not found");
    return nullptr;
}

bool Font::implemented(const char16_t* function) const {
    if (impl_) return true;
    ZV_LOG(zv::LOG_ERROR, u"HW3D", function, u"Font implemetation is not created");
    return false;
}

Font::Line Font::breakLine(const char16_t* p, bool wrap, double wrapWidth) const {
    std::int64_t width = 0, beforeBlank = 0;
    const char16_t* blank = nullptr;
    for (const char16_t* q = p;; ++q) {
        const char16_t c = *q;
        // The null next pointer ends the callers' loops. Empty text still makes one line of width
        // 0.
        if (c == 0) return Line{p, q, nullptr, width};
        // The line feed belongs to the line but not to its width. Since next is not null, "a\n"
        // gives two lines, the second empty.
        if (c == u'\n') return Line{p, q + 1, q + 1, width};
        // Remembers the last blank and the width in front of it, so a cut line is measured without
        // its trailing blank.
        if (c == u' ') {
            blank = q;
            beforeBlank = width;
        }
        width += impl_->advanceOf(c);
        // With 10 pixels per character and a wrap width of 45, "ab cd" reaches 50 at d and is cut
        // after the blank: the line has width 20 and the next starts at c. A word with no blank
        // before it runs past the edge.
        if (wrap && blank && static_cast<double>(width) >= wrapWidth) return Line{p, blank + 1, blank + 1, beforeBlank};
    }
}

bool Font::measure(const char16_t* text, const Rect& bounds, std::uint32_t flags, std::int64_t* width,
                   std::int64_t* height) const {
    const bool wrap = (flags & TEXT_WORDWRAP) != 0;
    // Computed in double, like the value draw passes, so measuring and drawing break lines at the
    // same places.
    const double wrapWidth = static_cast<double>(bounds.right) - static_cast<double>(bounds.left);
    std::int64_t widest = 0, lines = 0;
    for (const char16_t* p = text ? text : u""; p;) {
        const Line line = breakLine(p, wrap, wrapWidth);
        widest = std::max(widest, line.width);
        ++lines;
        p = line.next;
    }
    *width = widest;
    *height = lines * impl_->lineHeight;
    return true;
}

void Font::calculateTextWidthAndHeight(std::uint32_t* width, std::uint32_t* height, const Rect& bounds,
                                       const char16_t* text, std::uint32_t flags) {
    // Without an implementation the outputs keep whatever the caller had in them.
    if (!implemented(u"hw3d::Font::calculateTextWidthAndHeight")) return;
    std::int64_t w = 0, h = 0;
    measure(text, bounds, flags, &w, &h);
    if (width) *width = reportedSize(w);
    if (height) *height = reportedSize(h);
}

void Font::calculateTextWidthAndHeightDefault(std::uint32_t* width, std::uint32_t* height, const char16_t* text) {
    // Without the wrap flag the rectangle has no influence, so an empty one will do.
    calculateTextWidthAndHeight(width, height, Rect{0, 0, 0, 0}, text, 0);
}

void Font::drawString(float x, float y, const char16_t* text, const std::uint32_t* colour) {
    // With no flags the text starts at the top left corner, so the rectangle needs no size.
    draw(Rect{x, y, x, y}, text, 0, colour, u"hw3d::Font::drawString");
}

void Font::drawStringInBounds(const Rect& bounds, const char16_t* text, std::uint32_t flags,
                              const std::uint32_t* colour) {
    draw(bounds, text, flags, colour, u"hw3d::Font::drawStringInBounds");
}

void Font::draw(const Rect& bounds, const char16_t* text, std::uint32_t flags, const std::uint32_t* colour,
                const char16_t* function) {
    if (!implemented(function)) return;
    if (!text) text = u"";
    const std::uint32_t rgba = colour ? *colour : 0xFFFFFFFFu;
    std::int64_t total = 0, unusedWidth = 0;
    // The total height is needed before the first line is placed, but only for centre or bottom
    // placement; other text skips the extra pass.
    if (flags & (TEXT_VCENTER | TEXT_BOTTOM)) measure(text, bounds, flags, &unusedWidth, &total);
    const bool wrap = (flags & TEXT_WORDWRAP) != 0;
    const double left = bounds.left, top = bounds.top, right = bounds.right, bottom = bounds.bottom;
    std::int64_t lineOffset = 0;
    for (const char16_t* p = text; p;) {
        const Line line = breakLine(p, wrap, right - left);
        std::int64_t x;
        if (flags & TEXT_LEFT)
            x = truncated(left);
        else if (flags & TEXT_CENTER)
            x = truncated(left) + (truncated(right - left) >> 1) - (line.width >> 1);
        else if (flags & TEXT_RIGHT)
            x = truncated(right) - line.width;
        else
            x = truncated(left);
        // Top wins over centre and centre over bottom. Three lines of height 20 between 0 and 100
        // start at 50 - 30 = 20 when centred and at 100 - 60 = 40 at the bottom.
        std::int64_t y;
        if ((flags & TEXT_TOP) || !(flags & (TEXT_VCENTER | TEXT_BOTTOM)))
            y = truncated(top);
        else if (flags & TEXT_VCENTER)
            y = truncated(top) + (truncated(bottom - top) >> 1) - (total >> 1);
        else
            y = truncated(bottom) - total;
        y += lineOffset;

        // The pen stays in 64 bits and is clamped only when queued, so very long lines do not
        // overflow.
        std::int64_t pen = x;
        for (const char16_t* c = line.begin; c != line.end; ++c) {
            if (const Glyph* g = impl_->glyphOf(*c)) impl_->queueChar(clampedInt(pen), clampedInt(y), g, rgba);
            pen += impl_->advanceOf(*c);
        }
        lineOffset += impl_->lineHeight;
        p = line.next;
    }
    // Drawing happens page by page, so characters on different pages may reach the device in
    // another order than in the text.
    for (std::uint32_t page = 0; page < impl_->pages.size(); ++page) impl_->_flushDrawChar(page);
}

// ---------------------------------------------------------------------------
// The importer of "font" records

ManagerImp::ImportFont::ImportFont() : fileadv::IImport(u"font") {}
ManagerImp::ImportFont::~ImportFont() = default;

// The record holds a 4-byte block offset at its current position, then the name; the font block
// lies at that offset from the start of the data.
bool ManagerImp::ImportFont::onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory&) {
    const std::int32_t at = record.tell();
    if (record.data() == nullptr || at < 0 || record.getSize() - at < 4) return false;
    const std::uint8_t* word = record.data() + at;
    std::uint32_t blockOffset = 0;
    std::memcpy(&blockOffset, word, 4);
    record.seek(4, zv::STREAM_FROM_CURRENT);
    char16_t name[Font::kNameUnits + 1] = {};
    // An unreadable name becomes empty and does not stop the import.
    if (!record.readString8(name, Font::kNameUnits + 1, 0)) name[0] = 0;
    std::unique_ptr<Font> font;
    // Only the seek target is tested here; Font::importInPlace checks that the whole block fits
    // behind it.
    if (blockOffset <= static_cast<std::uint32_t>(record.getSize())) {
        record.seek(static_cast<std::int32_t>(blockOffset), zv::STREAM_FROM_START);
        // A reader set for the importer wins over the one handing the record.
        const fileadv::BinReader* reader = reader_ ? reader_ : importingReader();
        font = Font::importInPlace(record, [reader](std::uint32_t guid) -> Texture* {
            return reader ? textureFromGuid(*reader, guid) : nullptr;
        });
    }
    if (!font) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImp::ImportFont::onImport",
               u"Font block lies outside the record data: " << name);
        return false;
    }
    font->setName(name);
    // The address of the offset word is the key, so the record data must stay in place until
    // onRelease. Importing the same word again replaces and destroys the earlier font.
    fonts_[word] = std::move(font);
    return true;
}

// The record must stand at the same word as on import. Erasing the entry destroys the font, which
// also takes it off the global list.
void ManagerImp::ImportFont::onRelease(zv::StreamReadMemory& record) {
    const std::int32_t at = record.tell();
    if (record.data() == nullptr || at < 0 || record.getSize() - at < 4) return;
    fonts_.erase(record.data() + at);
}

// The map keeps ownership; the pointer returned is valid until the word is released or imported
// again.
Font* ManagerImp::ImportFont::fontAt(const void* word) const {
    const auto it = fonts_.find(word);
    return it != fonts_.end() ? it->second.get() : nullptr;
}

}  // namespace hw3d
