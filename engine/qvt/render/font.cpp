/*
 * Loads bitmap fonts on demand and turns text into textured quads. A block starts in
 * FontDrawBegin, where FontGet finds or reads the named font, FontSelectVariant picks a variant
 * for the view and the scales are set; FontDraw and FontDrawAt then split the text into lines, and
 * DrawLine emits two triangles per glyph. The current font, the one-shot settings and the working
 * buffers live in one static FontState_t without locking, so calls must not overlap. MeasureLine
 * and DrawLine step the pen in the same way, and a change to one needs the same change in the
 * other.
 */
#include "engine/qvt/render/font.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/servlib/text/string_hash.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace {

// Excludes the terminator: the name buffers are one larger, and FontGet cuts longer names to this
// length before looking them up.
constexpr std::int32_t kFontNameChars = 255;

// One loaded font: its variants under its name.
struct FontEntry_t {
    // The name table points at this array, so an entry must keep its address and its name while
    // the table refers to it.
    char name[kFontNameChars + 1] = {};
    FontVariants_t variants;
};

struct FontState_t {
    using Table_t = StringHash_T<256, FontEntry_t*>;
    // The table keeps pointers to the entries' names, so it is made anew
    // when the entries go.
    std::unique_ptr<Table_t> table = std::make_unique<Table_t>();
    // The entries the table points to, and the fonts that found no free slot
    // (kept here so they are loaded once, not at every block).
    std::vector<std::unique_ptr<FontEntry_t>> entries;
    std::vector<std::unique_ptr<FontEntry_t>> overflow;

    // Set by FontDrawBegin and cleared by FontDrawEnd; a plain pointer that holds no reference of
    // its own.
    Font_c* current = nullptr;
    bool setUpStates = false;
    bool exactMatch = false;
    // -1 marks no particular character, and DrawLine then records the one at the end of the line.
    std::int32_t markedIndex = -1;
    bool colorCodes = true;
    float offsetX = 0.0f;
    // Not one of the one-shot settings: it stays until another line records a rectangle.
    float markedRect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    char defaultName[256] = "tahoma";

    // The working buffers of one drawing call.
    char wrapped[kFontWrapBuffer] = {};
    // One record for each line break in wrapped, in order, so record i belongs to line i. The last
    // line has no break and therefore no record.
    std::uint32_t records[kFontMaxLineRecords] = {};
    std::int32_t recordCount = 0;
    char cut[kFontMaxText + 1] = {};
    char line[kFontMaxText + 1] = {};
};

FontState_t& St() {
    static FontState_t state;
    return state;
}

// Runs at the end of each DrawLine, measured or drawn, so in a text of several lines the settings
// reach the first line only.
void ResetOneShots() {
    FontState_t& s = St();
    s.markedIndex = -1;
    s.colorCodes = true;
    s.offsetX = 0.0f;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The terminator also gives -1, which is what stops FontParseColorCode from reading past the end
// of a short text.
std::int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Works in pixels and lands on a half: with size 1024, 0.1 becomes 102.4, then 102.5 / 1024. Zero
// and negative values take -0.5, so 0 goes to -0.5 / size. The callers keep size at 1 or more,
// which rules out a division by zero.
float SnapTo(float v, float size) {
    const float h = v > 0.0f ? 0.5f : -0.5f;
    return (std::trunc(v * size) + h) / size;
}

// Copies text (cut to kFontMaxText characters) into the call's buffer.
const char* CutText(const char* text) {
    FontState_t& s = St();
    std::size_t n = 0;
    while (n < static_cast<std::size_t>(kFontMaxText) && text[n] != 0) ++n;
    // The cut protects NextLine as well: its line buffer has the same size, and it copies without
    // a bound of its own.
    std::memcpy(s.cut, text, n);
    s.cut[n] = 0;
    return s.cut;
}

// The next line of text (up to a line feed or the end) into the line buffer;
// answers where the following line starts, or null after the last.
const char* NextLine(const char* text, const char** lineOut) {
    FontState_t& s = St();
    // A text that ends in a line feed yields one more, empty line, which matches the count in
    // GetTextHeight. The line buffer is overwritten by the next call, so a line must be used up
    // before the following one is fetched.
    std::size_t n = 0;
    while (text[n] != 0 && text[n] != '\n') ++n;
    std::memcpy(s.line, text, n);
    s.line[n] = 0;
    *lineOut = s.line;
    return text[n] == '\n' ? text + n + 1 : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Font_c

Font_c::Font_c() = default;

// Leaves a null in the owner's list instead of shrinking it. Intact() then answers false, and
// FontGet reads the file again.
Font_c::~Font_c() {
    if (texture != nullptr) RenderReleaseObject(texture);
    texture = nullptr;
    if (owner_ != nullptr)
        for (Font_c*& f : owner_->fonts_)
            if (f == this) f = nullptr;
}

void Font_c::prepareRelease() {
    if (texture != nullptr) RenderReleaseObject(texture);
    // Nulled so that the destructor does not release the same reference twice, and so that
    // FontSelectVariant loads the page again if the variant lives on.
    texture = nullptr;
}

FontVariants_t::~FontVariants_t() { Clear(); }

Font_c* FontVariants_t::Add() {
    // Render objects are reference counted and live in the device's list:
    // this list's reference is the one the object starts with.
    Font_c* font = new Font_c();
    font->owner_ = this;
    fonts_.push_back(font);
    return font;
}

void FontVariants_t::Clear() {
    for (Font_c* f : fonts_)
        if (f != nullptr) {
            // Cut the link before the release: the destructor would otherwise write into the list
            // being walked here, or, if someone else still holds a reference, into a list that may
            // be gone by then.
            f->owner_ = nullptr;
            RenderReleaseObject(f);
        }
    fonts_.clear();
}

bool FontVariants_t::Intact() const {
    // An empty list counts as not intact, so a font without variants is read again and is not
    // mistaken for a loaded one.
    if (fonts_.empty()) return false;
    for (const Font_c* f : fonts_)
        if (f == nullptr) return false;
    return true;
}

bool Font_c::Read(Serializeable_c& archive) {
    // In version 1.0 the headers stand together ahead of the tables and FontReadVariants has
    // already stored them, so only the glyph table is left to read here.
    if (archive.GetVersion() >= 0x00010001) {
        std::int32_t header[3] = {0, 0, 0};
        float spacing = 0.0f;
        if (!archive.Serialize(header, sizeof header) || !archive.Serialize(&spacing, sizeof spacing)) return false;
        lineHeight = header[0];
        designWidth = header[1];
        designHeight = header[2];
        extraSpacing = spacing;
    }
    // 256 records of 7 bytes, 1792 in all. They are decoded byte by byte because FontGlyph_t takes
    // 8 bytes in memory.
    std::uint8_t table[256 * kFontGlyphRecordBytes];
    if (!archive.Serialize(table, sizeof table)) return false;
    for (int c = 0; c < 256; ++c) {
        const std::uint8_t* r = table + c * kFontGlyphRecordBytes;
        FontGlyph_t& g = glyphs[c];
        // Low byte first: 0x34 followed by 0x12 gives 0x1234. The casts on bytes 4 and 6 keep the
        // sign, as a glyph may pull the pen back.
        g.x = static_cast<std::uint16_t>(r[0] | (r[1] << 8));
        g.y = static_cast<std::uint16_t>(r[2] | (r[3] << 8));
        g.a = static_cast<std::int8_t>(r[4]);
        g.b = r[5];
        g.c = static_cast<std::int8_t>(r[6]);
        g.present = g.a != 0 || g.b != 0 || g.c != 0;
    }
    return true;
}

// If the space has no record either, its zeros are used and the character takes up no width.
const FontGlyph_t& Font_c::Glyph(unsigned char c) const { return glyphs[c].present ? glyphs[c] : glyphs[32]; }

// Must run before anything that snaps, since SnapX and SnapY divide by these sizes. Draw and
// DrawAt call it first; MeasureLine called directly uses the sizes left by the last refresh. The
// lower bound of 1 covers a view without extent.
void Font_c::RefreshScreen() {
    const RenderMode_t* mode = RenderGetVideoMode();
    screenWidth = static_cast<float>(std::max(mode->viewWidth, 1));
    screenHeight = static_cast<float>(std::max(mode->viewHeight, 1));
}

float Font_c::SnapX(float x) const { return SnapTo(x, screenWidth); }
float Font_c::SnapY(float y) const { return SnapTo(y, screenHeight); }

float Font_c::GetTextHeight(const char* text, float lineSpacing) const {
    std::int32_t feeds = 0;
    for (const char* p = text; *p != 0; ++p)
        if (*p == '\n') ++feeds;
    // The spacing goes between lines and not after the last: with line height 0.02 and spacing
    // 0.01, three lines give 0.03 * 3 - 0.01 = 0.08. Empty text still counts as one line.
    return (static_cast<float>(lineHeight) * yScale + lineSpacing) * static_cast<float>(1 + feeds) - lineSpacing;
}

float Font_c::MeasureLine(const char* text, float spacing, std::int32_t maxLength, float x0) const {
    const float s = spacing + extraSpacing;
    float x = x0;
    float right = x0 + s;
    std::int32_t passed = 0;
    while (passed < maxLength && text[passed] != 0) {
        // Colour codes add no width, but their bytes count towards maxLength. The null pointer
        // skips the code without changing a colour.
        const std::int32_t code = FontParseColorCode(text + passed, nullptr);
        if (code > 0) {
            passed += code;
            continue;
        }
        const char c = text[passed++];
        if (c == '\r') continue;
        const FontGlyph_t& g = Glyph(static_cast<unsigned char>(c));
        // Snapped once per glyph, after its a and before its cell, exactly as in DrawLine.
        // Snapping only the total would let the measured and the drawn width drift apart.
        x = SnapX(x + static_cast<float>(g.a) * xScale);
        right = x + static_cast<float>(g.b) * xScale;
        x = right + static_cast<float>(g.c) * xScale + s;
    }
    return SnapX(right) - s;
}

void Font_c::DrawLine(float x, float y, const char* text, float spacing, float lineSpacing,
                      std::uint32_t justification, std::uint32_t* colour, bool draw, const float* clip) {
    FontState_t& st = St();
    const float s = spacing + extraSpacing;
    // The shift is made on the signed value so that a negative pixel count survives. With 7 pixels
    // over 3 gaps, q is 2 and r is 1.
    const std::int32_t e = static_cast<std::int32_t>(justification) >> 16;
    const std::int32_t n = static_cast<std::int32_t>(justification & 0xFFFFu);
    std::int32_t q = 0, r = 0;
    if (n != 0) {
        q = e / n;
        r = e % n;
    }
    // Whole view sizes in half the back buffer's margin, in integers.
    const RenderMode_t* mode = RenderGetVideoMode();
    // A back buffer 1920 wide with a view of 640 gives 1280 / 2 / 640 = 1, a shift of one view
    // width; with a view of 1600 it is 160 / 1600 = 0.
    float shiftX = 0.0f, shiftY = 0.0f;
    if (mode->viewWidth > 0) shiftX = static_cast<float>(((mode->width - mode->viewWidth) / 2) / mode->viewWidth);
    if (mode->viewHeight > 0)
        shiftY = static_cast<float>(((mode->height - mode->viewHeight) / 2) / mode->viewHeight);

    float penX = x + st.offsetX + shiftX;
    const float penY = SnapY(y + shiftY);
    const float bottom = penY + static_cast<float>(lineHeight) * yScale;
    // Without a page texture, 1 stands in for its size to keep the divisions below valid.
    const float texW = texture != nullptr && texture->width() > 0 ? static_cast<float>(texture->width()) : 1.0f;
    const float texH = texture != nullptr && texture->height() > 0 ? static_cast<float>(texture->height()) : 1.0f;
    if (draw) DrawSetColor(*colour);

    std::int32_t index = 0;
    bool afterBlank = false;
    bool recorded = false;
    for (const char* p = text; *p != 0;) {
        // The colour is written even when nothing is drawn. The callers pass the same variable for
        // each line, so a colour set in one line carries on into the next.
        const std::int32_t code = FontParseColorCode(p, colour);
        if (code > 0) {
            if (draw) DrawSetColor(*colour);
            p += code;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r') {
            ++p;
            continue;
        }
        const bool present = glyphs[c].present;
        const FontGlyph_t& g = present ? glyphs[c] : glyphs[32];
        float tex[4] = {static_cast<float>(g.x) / texW, static_cast<float>(g.y) / texH, 0.0f, 0.0f};
        tex[2] = tex[0] + static_cast<float>(g.b) / texW;
        // Every cell is lineHeight texels tall, so the page holds one texel per design pixel and a
        // glyph record needs no height.
        tex[3] = tex[1] + static_cast<float>(lineHeight) / texH;

        penX = SnapX(penX + static_cast<float>(g.a) * xScale);
        if (afterBlank) {
            // The first r gaps get one pixel more than the rest: 7 pixels over 3 gaps become 3, 2
            // and 2. With a justification of 0, r drops below zero at once and q is 0, so nothing
            // moves. Whole pixels added after the snap keep the pen on a pixel middle.
            --r;
            penX += static_cast<float>(r >= 0 ? q + 1 : q) / screenWidth;
        }
        const float right = penX + static_cast<float>(g.b) * xScale;
        float cell[4] = {penX, penY, right, bottom};
        const bool shown = clip == nullptr || ScreenRect_ClipTextured(cell, tex, clip);
        if (draw && shown) {
            // Six vertices make the two triangles of one quad; the room is asked for before the
            // first of them goes out.
            DrawEnsureRoom(6);
            DrawTexCoord(tex[0], tex[1]);
            DrawVertex3f(cell[0], cell[1], 0.0f);
            DrawTexCoord(tex[2], tex[1]);
            DrawVertex3f(cell[2], cell[1], 0.0f);
            DrawTexCoord(tex[2], tex[3]);
            DrawVertex3f(cell[2], cell[3], 0.0f);
            DrawTexCoord(tex[0], tex[1]);
            DrawVertex3f(cell[0], cell[1], 0.0f);
            DrawTexCoord(tex[2], tex[3]);
            DrawVertex3f(cell[2], cell[3], 0.0f);
            DrawTexCoord(tex[0], tex[3]);
            DrawVertex3f(cell[0], cell[3], 0.0f);
        }
        // index counts characters that take a glyph, not bytes: in "^900ab" the b has index 1. The
        // first match wins, and an empty line leaves the earlier rectangle as it was.
        if (!recorded && (p[1] == 0 || (st.markedIndex >= 0 && st.markedIndex == index))) {
            // Built from the pen values and not from cell, which went through clipping, so the
            // rectangle covers the whole character even where it is cut off. Measured lines are
            // recorded too.
            st.markedRect[0] = penX - static_cast<float>(g.a) * xScale - s;
            st.markedRect[1] = penY - lineSpacing;
            st.markedRect[2] = right + static_cast<float>(g.c) * xScale;
            st.markedRect[3] = bottom + lineSpacing;
            recorded = true;
        }
        ++index;
        penX = right + static_cast<float>(g.c) * xScale + s;
        // A character without a glyph is drawn as a space, so it also counts as a blank for
        // justification.
        const unsigned char drawn = present ? c : 32;
        afterBlank = drawn == ' ' || drawn == '\t' || drawn == '\r' || drawn == '\n';
        ++p;
        // The right edge of the view is at 1, so here the pen is a full view width past it. The
        // rest of the line is skipped, including its colour codes.
        if (penX >= 2.0f) break;
    }
    ResetOneShots();
}

// With JF_FONTBREAK the text is first rewritten into st.wrapped, with a record for each break.
// Whichever text results is then cut, split into lines, measured line by line and handed to
// DrawLine.
void Font_c::Draw(float rect[4], std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
                  float lineSpacing) {
    if (text == nullptr) return;
    FontState_t& st = St();
    RefreshScreen();
    const bool draw = (flags & JF_MEASURE) == 0;
    const bool justify = (flags & JF_JUSTIFY) != 0;
    // Cleared on each call, as the records of an earlier text would otherwise be applied to this
    // one.
    st.recordCount = 0;
    if (flags & JF_FONTBREAK) {
        const float s = spacing + extraSpacing;
        const float maxW = rect[2] - rect[0];
        const float spaceC = static_cast<float>(Glyph(' ').c) * xScale;
        std::int32_t out = 0;
        // One byte is kept back for the terminator written after the loop.
        constexpr std::int32_t room = kFontWrapBuffer - 1;
        float pen = 0.0f;
        // gaps counts the spaces put on the current line. first tells that the line has no word
        // yet, and then no separator is written and no width is tested.
        std::int32_t gaps = 0;
        bool first = true;
        const char* p = text;
        // Each step emits a separator (or a forced break) and a word; what
        // would pass the buffer or the line records is dropped.
        while (true) {
            while (IsBlank(*p)) ++p;
            // Blanks were skipped just before, so a run of them shrinks to a single space, and
            // blanks at either end of a line vanish.
            if (*p == 0) break;
            if (*p == '\n') {
                if (out + 1 > room || st.recordCount >= kFontMaxLineRecords) break;
                st.wrapped[out++] = '\n';
                // The high half stays 0, so a line that ends in a line feed of the text is not
                // stretched even when justified.
                st.records[st.recordCount++] = static_cast<std::uint32_t>(gaps);
                pen = 0.0f;
                gaps = 0;
                first = true;
                ++p;
                continue;
            }
            // At least 1 after the scan, because *p is neither a blank, a line feed nor the end
            // here. That makes p[len - 1] below valid.
            std::int32_t len = 0;
            while (p[len] != 0 && !IsBlank(p[len]) && p[len] != '\n') ++len;
            // Trial start of the word. Behind another word it adds a space's cell and c, and also
            // the c of the word's last character, which MeasureLine leaves out of its result.
            float t = pen;
            if (!first) {
                const float lastC = static_cast<float>(Glyph(static_cast<unsigned char>(p[len - 1])).c) * xScale;
                t = MeasureLine(" ", spacing, 1, pen) + s;
                t = SnapX(t + spaceC + s);
                t = SnapX(t + lastC + s);
            }
            float end = MeasureLine(p, spacing, len, t);
            if (!first) {
                // A word that ends exactly at maxW still fits. The first word of a line does not
                // get here, so one wider than the rectangle stays whole and overruns it.
                if (end > maxW) {
                    // Break and word are checked together, so the buffer does not end in a break
                    // whose word was dropped.
                    if (out + 1 + len > room || st.recordCount >= kFontMaxLineRecords) break;
                    // Whole pixels left on the line; pen - s is the end of its last word. At width
                    // 1024, maxW 0.5 and an end at 0.48 give 512 - 492 - 1 = 19, which DrawLine
                    // spreads over 4 gaps as 5, 5, 5 and 4. A line with one word has 0 gaps, and
                    // DrawLine then ignores the number.
                    const std::int32_t e = static_cast<std::int32_t>(std::floor(maxW * screenWidth) -
                                                                     std::ceil((pen - s) * screenWidth) - 1.0f);
                    st.wrapped[out++] = '\n';
                    st.records[st.recordCount++] =
                        (static_cast<std::uint32_t>(e) << 16) | (static_cast<std::uint32_t>(gaps) & 0xFFFFu);
                    gaps = 0;
                    // The word now opens a new line, so its end is measured again from 0 without
                    // the space in front.
                    end = MeasureLine(p, spacing, len, 0.0f);
                } else {
                    if (out + 1 + len > room) break;
                    st.wrapped[out++] = ' ';
                    ++gaps;
                }
            } else if (out + len > room) {
                break;
            }
            std::memcpy(st.wrapped + out, p, static_cast<std::size_t>(len));
            out += len;
            p += len;
            pen = end + s;
            first = false;
        }
        st.wrapped[out] = 0;
        text = st.wrapped;
    } else if (justify) {
        // The extra pixels come only from the records made while wrapping, so without that step
        // there is nothing to spread.
        FatalError("FontDraw(): JF_JUSTIFY is not supported (yet) without JF_FONTBREAK");
    }

    // JF_RIGHT wins over JF_CENTER, and JF_BOTTOM over JF_VCENTER, when both are given.
    const float anchorX = (flags & JF_RIGHT) ? rect[2] : (flags & JF_CENTER) ? (rect[0] + rect[2]) * 0.5f : rect[0];
    const float anchorY = (flags & JF_BOTTOM) ? rect[3] : (flags & JF_VCENTER) ? (rect[1] + rect[3]) * 0.5f : rect[1];
    // One pixel wider on each side, since snapping can move a glyph by up to half a pixel and
    // would otherwise cost it an edge. It is a copy, so measuring may overwrite rect.
    float clipRect[4] = {rect[0] - 1.0f / screenWidth, rect[1] - 1.0f / screenHeight, rect[2] + 1.0f / screenWidth,
                         rect[3] + 1.0f / screenHeight};
    const float* clip = (flags & JF_NOCLIP) ? nullptr : clipRect;
    const float h = GetTextHeight(text, lineSpacing);
    float y0 = (flags & JF_BOTTOM) ? anchorY - h : (flags & JF_VCENTER) ? anchorY - h * 0.5f : rect[1];
    // Taken before a measure overwrites the rectangle with its extent.
    const float left = rect[0];
    if (!draw) {
        // Inverted extremes, so that the first line replaces both. The loop below runs at least
        // once, even for empty text.
        rect[0] = FLT_MAX;
        rect[1] = y0;
        rect[2] = -FLT_MAX;
        rect[3] = y0 + h;
    }
    const float step = static_cast<float>(lineHeight) * yScale + lineSpacing;
    const char* rest = CutText(text);
    for (std::int32_t i = 0; rest != nullptr; ++i) {
        const char* line = nullptr;
        rest = NextLine(rest, &line);
        // The limit of 1024 is above kFontMaxText, so the whole line is measured. This has to come
        // before DrawLine, which puts the colour code setting back to its default.
        const float w = MeasureLine(line, spacing, 1024, 0.0f);
        const float x = (flags & JF_RIGHT) ? anchorX - w : (flags & JF_CENTER) ? anchorX - w * 0.5f : left;
        if (!draw) {
            rect[0] = std::min(rect[0], x);
            rect[2] = std::max(rect[2], x + w);
        }
        const std::uint32_t just = justify && i < st.recordCount ? st.records[i] : 0u;
        // Called when measuring as well: it records the marked rectangle and uses up the one-shot
        // settings just as a drawn line does.
        DrawLine(x, y0, line, spacing, lineSpacing, just, &colour, draw, clip);
        y0 += step;
    }
}

void Font_c::DrawAt(float x, float y, std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
                    float lineSpacing) {
    if (text == nullptr) return;
    RefreshScreen();
    const float h = GetTextHeight(text, lineSpacing);
    float y0 = (flags & JF_BOTTOM) ? y - h : (flags & JF_VCENTER) ? y - h * 0.5f : y;
    const float step = static_cast<float>(lineHeight) * yScale + lineSpacing;
    const char* rest = CutText(text);
    while (rest != nullptr) {
        const char* line = nullptr;
        rest = NextLine(rest, &line);
        const float w = MeasureLine(line, spacing, 1024, 0.0f);
        const float x0 = (flags & JF_RIGHT) ? x - w : (flags & JF_CENTER) ? x - w * 0.5f : x;
        DrawLine(x0, y0, line, spacing, lineSpacing, 0, &colour, true, nullptr);
        y0 += step;
    }
}

// ---------------------------------------------------------------------------
// Loading and selection

std::int32_t FontParseColorCode(const char* text, std::uint32_t* colour) {
    // Returns the number of bytes to skip. A malformed code gives 0 and leaves *colour alone, so
    // its characters are shown as ordinary text.
    if (!St().colorCodes || text == nullptr || text[0] != '^') return 0;
    if (text[1] == '#') {
        std::uint32_t v = 0;
        for (int i = 0; i < 8; ++i) {
            const std::int32_t d = HexDigit(text[2 + i]);
            if (d < 0) return 0;
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        // Moves alpha from the lowest byte to the highest: "^#FF800040" is read as 0xFF800040 and
        // stored as 0x40FF8000.
        if (colour != nullptr) *colour = (v >> 8) | ((v & 0xFFu) << 24);
        return 10;
    }
    std::uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) {
        const char d = text[1 + i];
        if (d < '0' || d > '9') return 0;
        // Spreads 0 to 9 over 0 to 255: 9 gives 255, and 5 gives 1275 / 9 = 141. The alpha already
        // in *colour is kept.
        rgb = (rgb << 8) | static_cast<std::uint32_t>(std::min(255, (d - '0') * 255 / 9));
    }
    if (colour != nullptr) *colour = (*colour & 0xFF000000u) | rgb;
    return 4;
}

// Reads the view size itself, so it works without a current font.
void FontSnapToPixel(float* x, float* y) {
    const RenderMode_t* mode = RenderGetVideoMode();
    if (x != nullptr) *x = SnapTo(*x, static_cast<float>(std::max(mode->viewWidth, 1)));
    if (y != nullptr) *y = SnapTo(*y, static_cast<float>(std::max(mode->viewHeight, 1)));
}

// Appends to variants. On failure the ones already made stay in the list, and clearing or dropping
// them is up to the caller.
bool FontReadVariants(Serializeable_c& archive, FontVariants_t& variants) {
    std::uint32_t count = 0;
    if (!archive.Serialize(&count, sizeof count) || count == 0) return false;
    const std::uint32_t version = archive.GetVersion();
    // Every variant needs its glyph table (and header): a count the data
    // cannot hold is refused before anything is made for it.
    const std::uint64_t each = 256ull * kFontGlyphRecordBytes + (version >= 0x00010001 ? 16u : 12u);
    const std::uint64_t left = archive.GetSize() - static_cast<std::uint64_t>(std::max(archive.GetPosition(), 0));
    if (static_cast<std::uint64_t>(count) * each > left) return false;
    variants.Reserve(variants.size() + count);
    const std::size_t firstNew = variants.size();
    for (std::uint32_t i = 0; i < count; ++i) variants.Add();
    // Version 1.0 stores the headers one after another ahead of the tables; later versions put
    // each header in front of its own table, where Read takes it.
    if (version == 0x00010000) {
        for (std::size_t i = firstNew; i < variants.size(); ++i) {
            std::int32_t header[3] = {0, 0, 0};
            if (!archive.Serialize(header, sizeof header)) return false;
            variants[i]->lineHeight = header[0];
            variants[i]->designWidth = header[1];
            variants[i]->designHeight = header[2];
        }
    }
    for (std::size_t i = firstNew; i < variants.size(); ++i)
        if (!variants[i]->Read(archive)) return false;
    for (std::size_t i = firstNew; i < variants.size(); ++i) {
        const Font_c& f = *variants[i];
        // FontGet divides by both sizes to get the scales, so zero must not get through.
        if (f.designWidth <= 0 || f.designHeight <= 0) {
            Warning("Font '%s': variant %d has the design size %d x %d; the font is not loaded.", archive.GetName(),
                    static_cast<int>(i - firstNew), static_cast<int>(f.designWidth),
                    static_cast<int>(f.designHeight));
            return false;
        }
    }
    return true;
}

bool FontLoadFile(FontVariants_t& variants, const char* name) {
    char fileName[300];
    std::snprintf(fileName, sizeof fileName, "%s.fnt", name);
    File_c* file = FileOpenByName(fileName);
    if (file == nullptr) return false;
    Readable_c archive(file->GetData(), file->GetSize(), file->GetName(), kFontFileVersion);
    bool ok = archive.Open() && FontReadVariants(archive, variants);
    // Version and error state are taken while the archive is open. The archive sits on the file's
    // data, so it is closed before the file.
    const std::uint32_t version = archive.GetVersion();
    ok = ok && !archive.HasError();
    archive.Close();
    FileClose(file);
    for (std::size_t i = 0; ok && i < variants.size(); ++i) {
        char page[300];
        // From version 1.2 on each design width has its own page, such as "tahoma_1024.dds"; older
        // fonts share one "tahoma.dds" among their variants. Only the file is looked up here, and
        // the texture is loaded once a variant is selected.
        if (version >= 0x00010002)
            std::snprintf(page, sizeof page, "%s_%d.dds", name, static_cast<int>(variants[i]->designWidth));
        else
            std::snprintf(page, sizeof page, "%s.dds", name);
        variants[i]->pageFile = RenderFindTextureFile(page);
        ok = variants[i]->pageFile != nullptr;
    }
    return ok;
}

// An exact size wins; otherwise the lowest design height that still reaches the view's, or else
// the tallest. With heights 480, 768 and 1080, a view of 900 takes 1080, and so does one of 1200.
// On equal heights the earlier variant stays.
Font_c* FontSelectVariant(FontVariants_t& variants) {
    FontState_t& st = St();
    const RenderMode_t* mode = RenderGetVideoMode();
    Font_c* chosen = nullptr;
    if (!variants.Intact()) return nullptr;
    for (std::size_t i = 0; i < variants.size(); ++i)
        if (Font_c* v = variants[i]; v->designWidth == mode->viewWidth && v->designHeight == mode->viewHeight) {
            chosen = v;
            // Only ever set here, not cleared, so the caller has to clear it first, as FontGet
            // does.
            st.exactMatch = true;
            break;
        }
    if (chosen == nullptr) {
        Font_c* above = nullptr;
        Font_c* largest = nullptr;
        for (std::size_t i = 0; i < variants.size(); ++i) {
            Font_c* v = variants[i];
            if (v->designHeight >= mode->viewHeight && (above == nullptr || v->designHeight < above->designHeight))
                above = v;
            if (largest == nullptr || v->designHeight > largest->designHeight) largest = v;
        }
        chosen = above != nullptr ? above : largest;
    }
    // Loaded at the first selection, so pages of variants that are not chosen cost no memory.
    if (chosen != nullptr && chosen->texture == nullptr && chosen->pageFile != nullptr)
        chosen->texture = RenderLoadTexture(chosen->pageFile->GetName(), D3DPOOL_MANAGED);
    return chosen;
}

Font_c* FontGet(const char* name) {
    FontState_t& st = St();
    // Cleared before the early returns, so a failed lookup does not leave the answer of an earlier
    // font.
    st.exactMatch = false;
    if (name == nullptr || name[0] == 0) return nullptr;
    char key[kFontNameChars + 1];
    std::snprintf(key, sizeof key, "%s", name);
    FontEntry_t* entry = nullptr;
    if (auto* slot = st.table->find(key); slot != nullptr && slot->key != nullptr && slot->value != nullptr)
        entry = slot->value;
    for (std::size_t i = 0; entry == nullptr && i < st.overflow.size(); ++i)
        if (std::strcmp(st.overflow[i]->name, key) == 0) entry = st.overflow[i].get();
    if (entry != nullptr && !entry->variants.Intact()) {
        // Its variants went with a device: read the file again.
        entry->variants.Clear();
        if (!FontLoadFile(entry->variants, key)) {
            // A failed load, for instance over a missing page, can leave a list without holes that
            // Intact() would accept. Emptying it makes the next call read the file again.
            entry->variants.Clear();
            return nullptr;
        }
    }
    if (entry == nullptr) {
        // Not read yet. A failed read stores nothing, so the next block
        // tries the file again; a font that finds no slot is kept on the
        // overflow list, so it is not read again at every block.
        auto made = std::make_unique<FontEntry_t>();
        std::memcpy(made->name, key, sizeof key);
        if (!FontLoadFile(made->variants, key)) return nullptr;
        entry = made.get();
        // The key passed is the entry's own name, because the table keeps the pointer and the
        // local key ends with this call. Moving the unique_ptr afterwards does not move the entry.
        if (st.table->insert(entry, entry->name) == FontState_t::Table_t::inserted)
            st.entries.push_back(std::move(made));
        else
            st.overflow.push_back(std::move(made));
    }
    Font_c* font = FontSelectVariant(entry->variants);
    if (font == nullptr) return nullptr;
    // Turns design pixels into fractions of the view: a cell 16 wide in a 1024 design covers 16 /
    // 1024 of the width, whatever the real resolution.
    font->xScale = 1.0f / static_cast<float>(font->designWidth);
    font->yScale = 1.0f / static_cast<float>(font->designHeight);
    return font;
}

// Counts only fonts whose variants are all alive; one that lost a variant counts again after
// FontGet has reloaded it.
std::int32_t FontLoadedCount() {
    std::int32_t n = 0;
    for (const auto& e : St().entries) n += e->variants.Intact() ? 1 : 0;
    for (const auto& e : St().overflow) n += e->variants.Intact() ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------------------
// The module and the drawing block

ModuleFont_c* ModuleFont_c::Instance() {
    static ModuleFont_c instance;
    return &instance;
}

Module_c* const* ModuleFont_c::Dependencies() {
    static Module_c* const dependencies[] = {ModuleFile_c::Instance(), ModuleRender_c::Instance(), nullptr};
    return dependencies;
}

bool ModuleFont_c::Initialize() {
    // The state is static and outlasts a shutdown, so settings left from an earlier run are
    // dropped here.
    ResetOneShots();
    return Module_c::Initialize();
}

void ModuleFont_c::Shutdown() {
    FontState_t& st = St();
    st.current = nullptr;
    st.setUpStates = false;
    // Replaced before the entries are freed, as the old table points into their names. Clearing
    // the two lists then releases the variants through their destructors.
    st.table = std::make_unique<FontState_t::Table_t>();
    st.entries.clear();
    st.overflow.clear();

    Module_c::Shutdown();
}

bool FontDrawBegin(const char* name, bool setUpStates) {
    FontState_t& st = St();
    st.current = FontGet(name);
    if (st.current == nullptr) {
        // No scene has been opened at this point. With current null, the draw calls and
        // FontDrawEnd do nothing, so a caller may go on after a failure.
        st.setUpStates = false;
        return false;
    }
    st.setUpStates = setUpStates;
    // Without this step the caller has to provide the projection, the page texture and an open
    // triangle list, because DrawLine only emits vertices and colours.
    if (setUpStates) {
        DrawBeginScene();
        DrawResetStates();
        D3DXMATRIX projection;
        // Maps x from 0 to 1 left to right and y from 0 to 1 top to bottom, the units the layout
        // code works in.
        D3DXMatrixOrthoOffCenterLH(&projection, 0.0f, 1.0f, 1.0f, 0.0f, -1.0f, 1.0f);
        DrawSetTransform(D3DTS_PROJECTION, &projection);
        DrawSetCullMode(D3DCULL_NONE);
        DrawSetAlphaFunc(D3DCMP_ALWAYS);
        // Text ignores the depth buffer and leaves it untouched, so later glyphs simply cover
        // earlier ones.
        DrawSetZFunc(D3DCMP_ALWAYS);
        DrawSetZWrite(false);
        DrawSetCombiner(2);
        // A variant made for this view size maps texels to pixels one to one and stays sharp
        // unfiltered; a scaled one needs the filter.
        DrawSetTextureFilter(!st.exactMatch);
        DrawSetTextureAddress(D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP);
        DrawSetBlendOp(D3DBLENDOP_ADD);
        DrawSetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
        DrawSetTexture(st.current->texture);
        DrawSetTransform(D3DTS_WORLD, nullptr);
        DrawBegin(D3DPT_TRIANGLELIST);
    }
    return true;
}

bool FontDrawBeginDefault() {
    if (!FontDrawBegin(St().defaultName, true)) return false;
    // Has to follow FontDrawBegin, which sets both the flag and the filter by the chosen variant.
    // FontIsExactMatch therefore answers true in this block even when the variant is scaled.
    St().exactMatch = true;
    DrawSetTextureFilter(false);
    return true;
}

void FontDraw(float rect[4], std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
              float lineSpacing) {
    if (St().current != nullptr && rect != nullptr) St().current->Draw(rect, colour, text, flags, spacing, lineSpacing);
}

void FontDrawAt(float x, float y, std::uint32_t colour, const char* text, std::uint32_t flags, float spacing,
                float lineSpacing) {
    if (St().current != nullptr) St().current->DrawAt(x, y, colour, text, flags, spacing, lineSpacing);
}

void FontDrawEnd() {
    FontState_t& st = St();
    if (st.current == nullptr) return;
    st.current = nullptr;
    // Closes only what FontDrawBegin opened; a block without states leaves the caller's scene and
    // triangle list open.
    if (st.setUpStates) {
        DrawEnd();
        DrawEndScene();
    }
    st.setUpStates = false;
}

void FontSetColorCodes(bool enable) { St().colorCodes = enable; }
// Set it right before the line it is meant for. A FontDraw with JF_MEASURE followed by
// FontGetMarkedRect then gives a character's place without drawing anything.
void FontSetMarkedIndex(std::int32_t index) { St().markedIndex = index; }
void FontSetOffsetX(float dx) { St().offsetX = dx; }
void FontGetMarkedRect(float out[4]) { std::memcpy(out, St().markedRect, sizeof St().markedRect); }
Font_c* FontGetCurrent() { return St().current; }
bool FontIsExactMatch() { return St().exactMatch; }
