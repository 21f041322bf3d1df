/*
 * Rasterises a TrueType face with FreeType into a variant and serialises variants as a ".fnt" file
 * and ".dds" pages. render_variant first draws the glyphs into cells of full line height, then
 * tries square pages of growing size until the cells fit, and copies them there. write_font puts
 * the results on disk, with the bytes from write_fnt and write_dds. Numbers are written byte by
 * byte, low byte first, so the output does not depend on the byte order of the machine.
 */
#include "tools/fontmake/fontmake_tool.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace fontmake {

namespace {

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void putFloat(std::vector<std::uint8_t>& v, float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    put32(v, bits);
}

// A failed open leaves the stream failed, so the one test after the write covers both.
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

struct LibraryDone {
    void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceDone {
    void operator()(FT_Face f) const { FT_Done_Face(f); }
};

// Side bearings are stored in a signed byte; 200 becomes 127.
std::int8_t clampI8(long v) { return static_cast<std::int8_t>(std::clamp<long>(v, -128, 127)); }

}  // namespace

std::vector<std::uint8_t> write_fnt(const std::vector<Variant>& variants, std::uint32_t minor) {
    std::vector<std::uint8_t> v;
    // Major version 1 is in the upper half, the minor in the lower: minor 2 gives 0x00010002.
    put32(v, 0x00010000u | (minor & 0xFFFFu));
    put32(v, static_cast<std::uint32_t>(variants.size()));
    // Minor 0 lists the sizes of all variants before the first glyph table; from minor 1 a
    // variant's sizes, with the extra spacing, stand right before its own glyphs.
    if (minor == 0)
        for (const Variant& f : variants) {
            put32(v, static_cast<std::uint32_t>(f.lineHeight));
            put32(v, static_cast<std::uint32_t>(f.designWidth));
            put32(v, static_cast<std::uint32_t>(f.designHeight));
        }
    for (const Variant& f : variants) {
        if (minor >= 1) {
            put32(v, static_cast<std::uint32_t>(f.lineHeight));
            put32(v, static_cast<std::uint32_t>(f.designWidth));
            put32(v, static_cast<std::uint32_t>(f.designHeight));
            putFloat(v, f.extraSpacing);
        }
        // A record is 7 bytes without padding, so the 256 of a variant take 1792.
        for (const Glyph& g : f.glyphs) {
            put16(v, g.x);
            put16(v, g.y);
            v.push_back(static_cast<std::uint8_t>(g.a));
            v.push_back(g.b);
            v.push_back(static_cast<std::uint8_t>(g.c));
        }
    }
    return v;
}

std::vector<std::uint8_t> write_dds(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& argb) {
    std::vector<std::uint8_t> v;
    put32(v, 0x20534444u);  // "DDS "
    // The header takes 124 bytes after the 4 of the magic, so the texels start at byte 128.
    put32(v, 124);
    put32(v, 0x1007u | 0x8u);  // caps, height, width, pixel format, pitch
    put32(v, static_cast<std::uint32_t>(height));
    put32(v, static_cast<std::uint32_t>(width));
    put32(v, static_cast<std::uint32_t>(width) * 4u);
    put32(v, 0);  // depth
    put32(v, 1);  // mips
    for (int i = 0; i < 11; ++i) put32(v, 0);
    put32(v, 32);     // pixel format size
    put32(v, 0x41u);  // RGB with alpha
    put32(v, 0);
    put32(v, 32);
    put32(v, 0x00FF0000u);
    put32(v, 0x0000FF00u);
    put32(v, 0x000000FFu);
    put32(v, 0xFF000000u);
    put32(v, 0x1000u);  // DDSCAPS_TEXTURE
    for (int i = 0; i < 4; ++i) put32(v, 0);
    const std::size_t texels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // A short texel list is filled up with transparent black, so the amount of data matches the
    // header.
    for (std::size_t i = 0; i < texels; ++i) put32(v, i < argb.size() ? argb[i] : 0u);
    return v;
}

std::string page_name(const std::string& name, const Variant& variant, std::uint32_t minor) {
    return minor >= 2 ? name + "_" + std::to_string(variant.designWidth) + ".dds" : name + ".dds";
}

bool render_variant(const std::string& ttfPath, std::int32_t pixelHeight, std::int32_t designWidth,
                    std::int32_t designHeight, Variant& out, std::string& error) {
    FT_Library rawLibrary = nullptr;
    if (FT_Init_FreeType(&rawLibrary) != 0) {
        error = "FreeType does not start";
        return false;
    }
    // Declared before the face so that it is destroyed after it: the face must be closed while its
    // library lives.
    std::unique_ptr<FT_LibraryRec_, LibraryDone> library(rawLibrary);
    FT_Face rawFace = nullptr;
    if (FT_New_Face(library.get(), ttfPath.c_str(), 0, &rawFace) != 0) {
        error = "cannot read the font " + ttfPath;
        return false;
    }
    std::unique_ptr<FT_FaceRec_, FaceDone> face(rawFace);
    if (pixelHeight <= 0 || FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(pixelHeight)) != 0) {
        error = "cannot size the font to " + std::to_string(pixelHeight) + " pixels";
        return false;
    }
    // FreeType gives 1/64 pixels. The ascender rounds up and the descender down, so 705 and -130
    // give 12 and -3, a line of 15.
    const long ascender = (face->size->metrics.ascender + 63) >> 6;
    const long descender = face->size->metrics.descender >> 6;  // negative
    out = Variant{};
    out.lineHeight = static_cast<std::int32_t>(ascender - descender);
    out.designWidth = designWidth;
    out.designHeight = designHeight;

    struct Cell {
        int code;
        std::vector<std::uint8_t> alpha;  // width x lineHeight
        int width;
    };
    std::vector<Cell> cells;
    for (int code = 32; code < 256; ++code) {
        if (code >= 127 && code < 160) continue;
        // Index 0 means that the font lacks the character; its record stays zero instead of
        // showing the missing-glyph box.
        if (FT_Get_Char_Index(face.get(), static_cast<FT_ULong>(code)) == 0) continue;
        if (FT_Load_Char(face.get(), static_cast<FT_ULong>(code), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        // The record keeps the width in one byte, so columns past 255 are cut.
        const int width = std::min<int>(static_cast<int>(bm.width), 255);
        Glyph& g = out.glyphs[code];
        g.a = clampI8(slot->bitmap_left);
        g.b = static_cast<std::uint8_t>(width);
        // Short of clamping, a + b + c is the whole advance: advance 10, left 1 and width 7 leave
        // 2.
        g.c = clampI8((slot->advance.x >> 6) - slot->bitmap_left - width);
        // A space has no width but does have an advance, so it passes and gets a cell position.
        if (g.a == 0 && g.b == 0 && g.c == 0) continue;
        Cell cell{code, std::vector<std::uint8_t>(static_cast<std::size_t>(width * out.lineHeight), 0), width};
        // bitmap_top counts up from the baseline: with ascender 12 and bitmap_top 9 the glyph
        // starts at cell row 3.
        const long top = ascender - slot->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row) {
            const long y = top + static_cast<long>(row);
            if (y < 0 || y >= out.lineHeight) continue;
            const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
            // A mono bitmap packs 8 pixels in a byte, the leftmost in the highest bit: x 10 is bit
            // 5 of byte 1.
            for (int x = 0; x < width; ++x)
                cell.alpha[static_cast<std::size_t>(y * width + x)] =
                    bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : src[x];
        }
        cells.push_back(std::move(cell));
    }
    // Shelf packing: rows of cells one texel apart, in the smallest square.
    for (std::int32_t size = 64; size <= 2048; size *= 2) {
        std::int32_t x = 1, y = 1;
        bool fits = out.lineHeight + 2 <= size;
        for (const Cell& c : cells) {
            // On a page of 64, a cell of 13 at x 50 still fits with its gap; one of 14 starts a
            // new row.
            if (x + c.width + 1 > size) {
                x = 1;
                y += out.lineHeight + 1;
            }
            if (y + out.lineHeight + 1 > size || c.width + 2 > size) fits = false;
            if (!fits) break;
            // Positions from a size that proves too small are overwritten in the next round.
            out.glyphs[c.code].x = static_cast<std::uint16_t>(x);
            out.glyphs[c.code].y = static_cast<std::uint16_t>(y);
            x += c.width + 1;
        }
        if (!fits) continue;
        out.pageWidth = out.pageHeight = size;
        // Unused texels are white with alpha 0, so filtering at a glyph's edge does not darken it.
        out.page.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0x00FFFFFFu);
        for (const Cell& c : cells) {
            const Glyph& g = out.glyphs[c.code];
            for (int row = 0; row < out.lineHeight; ++row)
                for (int col = 0; col < c.width; ++col) {
                    const std::uint32_t a = c.alpha[static_cast<std::size_t>(row * c.width + col)];
                    out.page[static_cast<std::size_t>((g.y + row) * size + g.x + col)] = (a << 24) | 0x00FFFFFFu;
                }
        }
        return true;
    }
    error = "the glyphs of " + std::to_string(pixelHeight) + " pixels do not fit in a 2048 x 2048 page";
    return false;
}

bool write_font(const std::string& folder, const std::string& name, const std::vector<Variant>& variants,
                std::uint32_t minor, std::string& error) {
    const std::string base = folder.empty() ? std::string() : folder + "/";
    if (!writeFile(base + name + ".fnt", write_fnt(variants, minor), error)) return false;
    for (const Variant& f : variants)
        if (!writeFile(base + page_name(name, f, minor), write_dds(f.pageWidth, f.pageHeight, f.page), error))
            return false;
    return true;
}

}  // namespace fontmake
