// fontmake: bitmap fonts for the render layer. A variant is a face
// rasterised at one pixel size for one screen resolution: 256 glyph records
// (cell position in the page, advance before, cell width, advance after) and
// one A8R8G8B8 page whose texels are white with the glyph's coverage as
// alpha. The writers make the ".fnt" file (versions 1.0, 1.1 and 1.2) and
// the ".dds" pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontmake {

struct Glyph {
    std::uint16_t x = 0, y = 0;
    std::int8_t a = 0;
    std::uint8_t b = 0;
    std::int8_t c = 0;
};

struct Variant {
    std::int32_t lineHeight = 0;
    std::int32_t designWidth = 0, designHeight = 0;
    float extraSpacing = 0.0f;
    Glyph glyphs[256];
    std::int32_t pageWidth = 0, pageHeight = 0;
    std::vector<std::uint32_t> page;  // ARGB, row by row from the top
};

// The ".fnt" bytes of minor version 0, 1 or 2 (major 1).
std::vector<std::uint8_t> write_fnt(const std::vector<Variant>& variants, std::uint32_t minor);
// An uncompressed A8R8G8B8 DDS of the texels (row by row from the top), no mips.
std::vector<std::uint8_t> write_dds(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& argb);
// The page file name of a variant: "<name>.dds" up to minor 1, else
// "<name>_<designWidth>.dds".
std::string page_name(const std::string& name, const Variant& variant, std::uint32_t minor);

// Rasterises codes 32..126 and 160..255 (Latin-1) of the TrueType file at
// pixelHeight into a variant for designWidth x designHeight; the page is the
// smallest power-of-two square (at least 64) the cells fit in, one texel
// apart. False with a message in error when the font cannot be read or the
// cells do not fit in 2048 x 2048.
bool render_variant(const std::string& ttfPath, std::int32_t pixelHeight, std::int32_t designWidth,
                    std::int32_t designHeight, Variant& out, std::string& error);

// Writes "<folder>/<name>.fnt" and its pages; false with a message in error.
bool write_font(const std::string& folder, const std::string& name, const std::vector<Variant>& variants,
                std::uint32_t minor, std::string& error);

}  // namespace fontmake
