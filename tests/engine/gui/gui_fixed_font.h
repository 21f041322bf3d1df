// A TrueType font image made by the tests: every printable ASCII character
// (U+0020..U+007E) advances half an em, the cell is 0.8 em above the
// baseline and 0.2 em below it with no line gap, so a text's size is known
// exactly: at a cell height of 20 pixels each character is 10 pixels wide
// and a line 20 pixels high. Characters other than the space draw a box.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gui_test {

namespace fixed_font_impl {

struct writer_s {
    std::string bytes;
    void u8(std::uint32_t v) { bytes += static_cast<char>(v & 0xFF); }
    void u16(std::uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void i16(std::int32_t v) { u16(static_cast<std::uint32_t>(v) & 0xFFFF); }
    void u32(std::uint32_t v) {
        u16(v >> 16);
        u16(v);
    }
    void zeros(std::size_t n) { bytes.append(n, '\0'); }
};

inline std::uint32_t table_checksum(const std::string& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < data.size() ? static_cast<std::uint8_t>(data[i + k]) : 0u);
        sum += word;
    }
    return sum;
}

}  // namespace fixed_font_impl

// The font image; `family` is its family name (name ID 1).
inline std::string make_fixed_metric_font(const std::string& family = "Fixed Metric") {
    using fixed_font_impl::writer_s;
    constexpr std::int32_t kUnits = 1000, kAdvance = 500, kAscent = 800, kDescent = 200;
    constexpr std::uint32_t kFirst = 0x20, kLast = 0x7E;
    constexpr std::uint32_t kGlyphs = 1 + (kLast - kFirst + 1);  // .notdef first

    // glyf and loca (short offsets): the .notdef and the space are empty,
    // the other characters a box from (50, 0) to (450, 700).
    writer_s glyf, loca;
    for (std::uint32_t g = 0; g < kGlyphs; ++g) {
        loca.u16(static_cast<std::uint32_t>(glyf.bytes.size() / 2));
        if (g <= 1) continue;
        glyf.i16(1);  // one contour
        glyf.i16(50), glyf.i16(0), glyf.i16(450), glyf.i16(700);
        glyf.u16(3);  // its last point
        glyf.u16(0);  // no instructions
        for (int i = 0; i < 4; ++i) glyf.u8(0x01);  // on the curve, 16-bit deltas
        for (std::int32_t dx : {50, 0, 400, 0}) glyf.i16(dx);
        for (std::int32_t dy : {0, 700, 0, -700}) glyf.i16(dy);
    }
    loca.u16(static_cast<std::uint32_t>(glyf.bytes.size() / 2));

    writer_s head;
    head.u32(0x00010000), head.u32(0x00010000), head.u32(0), head.u32(0x5F0F3CF5);
    head.u16(0x000B), head.u16(kUnits);
    head.zeros(16);  // created, modified
    head.i16(0), head.i16(-kDescent), head.i16(kAdvance), head.i16(kAscent);
    head.u16(0), head.u16(8), head.i16(2), head.i16(0), head.i16(0);

    writer_s hhea;
    hhea.u32(0x00010000), hhea.i16(kAscent), hhea.i16(-kDescent), hhea.i16(0), hhea.u16(kAdvance);
    hhea.i16(0), hhea.i16(0), hhea.i16(450), hhea.i16(1), hhea.i16(0), hhea.i16(0);
    hhea.zeros(8);
    hhea.i16(0), hhea.u16(kGlyphs);

    writer_s maxp;
    maxp.u32(0x00010000), maxp.u16(kGlyphs), maxp.u16(4), maxp.u16(1), maxp.u16(0), maxp.u16(0), maxp.u16(2);
    maxp.zeros(18);

    writer_s hmtx;
    for (std::uint32_t g = 0; g < kGlyphs; ++g) hmtx.u16(kAdvance), hmtx.i16(g <= 1 ? 0 : 50);

    writer_s cmap;  // one Windows Unicode subtable of format 4: one range and the end mark
    cmap.u16(0), cmap.u16(1), cmap.u16(3), cmap.u16(1), cmap.u32(12);
    cmap.u16(4), cmap.u16(32), cmap.u16(0), cmap.u16(4), cmap.u16(4), cmap.u16(1), cmap.u16(0);
    cmap.u16(kLast), cmap.u16(0xFFFF), cmap.u16(0);
    cmap.u16(kFirst), cmap.u16(0xFFFF);
    cmap.i16(1 - static_cast<std::int32_t>(kFirst)), cmap.u16(1);
    cmap.u16(0), cmap.u16(0);

    writer_s name;  // family and style, Windows Unicode English, UTF-16BE
    const std::string style = "Regular";
    name.u16(0), name.u16(2), name.u16(6 + 12 * 2);
    name.u16(3), name.u16(1), name.u16(0x409), name.u16(1), name.u16(static_cast<std::uint32_t>(family.size() * 2)),
        name.u16(0);
    name.u16(3), name.u16(1), name.u16(0x409), name.u16(2), name.u16(static_cast<std::uint32_t>(style.size() * 2)),
        name.u16(static_cast<std::uint32_t>(family.size() * 2));
    for (char c : family + style) name.u16(static_cast<std::uint8_t>(c));

    writer_s os2;  // version 1
    os2.u16(1), os2.i16(kAdvance), os2.u16(400), os2.u16(5), os2.u16(0);
    os2.zeros(20);  // sub- and superscripts, strike-out
    os2.i16(0);
    os2.zeros(10 + 16);  // PANOSE, Unicode ranges
    os2.bytes += "NONE";
    os2.u16(0x40), os2.u16(kFirst), os2.u16(kLast);
    os2.i16(kAscent), os2.i16(-kDescent), os2.i16(0), os2.u16(kAscent), os2.u16(kDescent);
    os2.u32(1), os2.u32(0);  // Latin 1

    writer_s post;
    post.u32(0x00030000), post.u32(0), post.i16(-100), post.i16(50), post.u32(1);
    post.zeros(16);

    // Tables in tag order, each at a four-byte boundary.
    const std::vector<std::pair<const char*, const std::string*>> tables = {
        {"OS/2", &os2.bytes}, {"cmap", &cmap.bytes}, {"glyf", &glyf.bytes}, {"head", &head.bytes},
        {"hhea", &hhea.bytes}, {"hmtx", &hmtx.bytes}, {"loca", &loca.bytes}, {"maxp", &maxp.bytes},
        {"name", &name.bytes}, {"post", &post.bytes}};
    writer_s out;
    const auto count = static_cast<std::uint32_t>(tables.size());
    out.u32(0x00010000), out.u16(count), out.u16(128), out.u16(3), out.u16(count * 16 - 128);
    std::uint32_t offset = 12 + 16 * count;
    std::string data;
    for (const auto& [tag, bytes] : tables) {
        out.bytes += std::string(tag, 4);
        out.u32(fixed_font_impl::table_checksum(*bytes)), out.u32(offset), out.u32(static_cast<std::uint32_t>(bytes->size()));
        std::string padded = *bytes;
        padded.resize((padded.size() + 3) / 4 * 4, '\0');
        data += padded;
        offset += static_cast<std::uint32_t>(padded.size());
    }
    return out.bytes + data;
}

}  // namespace gui_test
