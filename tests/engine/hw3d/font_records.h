// Font records for tests, benchmarks and fuzz seeds, written the way the
// binary database lays them out: the record's first word is the offset of
// the 156-byte font block, the font's name follows as 8-bit text, then the
// font block, its 60-byte implementation block, the page references, the
// 24-byte glyphs, the index-table array and the 256-entry tables. Every
// offset is relative to the record's start. The layout tells a test where
// each part went, so that it can damage one.
#pragma once

#include "engine/hw3d/font.h"
#include "engine/zv/stream.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hw3d_test {

struct GlyphSpec {
    char16_t c = 0;
    std::uint8_t page = 0;
    float u = 0, du = 0, v = 0, dv = 0;
    std::uint16_t height = 0, width = 0;
};

struct FontSpec {
    std::string name = "test";
    std::int16_t spaceAdvance = 0, spacing = 0, lineHeight = 0;
    std::vector<std::uint32_t> pages;  // texture references, one per page
    std::vector<GlyphSpec> glyphs;
    bool withImpl = true;              // false: implementation offset 0
};

struct FontRecordLayout {
    std::uint32_t block = 0, impl = 0, pages = 0, glyphs = 0, tableArray = 0;
    std::map<std::uint32_t, std::uint32_t> tables;  // high byte → table offset
};

namespace font_records_detail {
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline void put16(std::vector<std::uint8_t>& b, std::uint32_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); }
inline void putF(std::vector<std::uint8_t>& b, std::uint32_t at, float v) { std::memcpy(&b[at], &v, 4); }
inline std::uint32_t grow(std::vector<std::uint8_t>& b, std::size_t bytes) {
    while (b.size() % 4) b.push_back(0);
    const auto at = static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + bytes, 0);
    return at;
}
}  // namespace font_records_detail

inline std::vector<std::uint8_t> writeFontRecord(const FontSpec& spec, FontRecordLayout* layoutOut = nullptr) {
    using namespace font_records_detail;
    // The block offset's word, then the name and its terminator.
    std::vector<std::uint8_t> b(4 + spec.name.size() + 1, 0);
    if (!spec.name.empty()) std::memcpy(b.data() + 4, spec.name.data(), spec.name.size());
    FontRecordLayout l;
    l.block = grow(b, hw3d::Font::kBlockBytes);
    put32(b, 0, l.block);
    if (spec.withImpl) {
        l.impl = grow(b, hw3d::FontImpl::kBlockBytes);
        put32(b, l.block + hw3d::Font::kImplOffset, l.impl);
        b[l.impl] = 0;
        put16(b, l.impl + 2, static_cast<std::uint16_t>(spec.spaceAdvance));
        put16(b, l.impl + 4, static_cast<std::uint16_t>(spec.spacing));
        put16(b, l.impl + 6, static_cast<std::uint16_t>(spec.lineHeight));
        if (!spec.pages.empty()) {
            l.pages = grow(b, 4 * spec.pages.size());
            for (std::size_t i = 0; i < spec.pages.size(); ++i)
                put32(b, l.pages + 4 * static_cast<std::uint32_t>(i), spec.pages[i]);
        }
        if (!spec.glyphs.empty()) l.glyphs = grow(b, hw3d::FontImpl::kGlyphBytes * spec.glyphs.size());
        std::uint32_t highest = 0;
        for (const GlyphSpec& g : spec.glyphs) highest = std::max<std::uint32_t>(highest, g.c >> 8);
        const std::uint32_t tableCount = spec.glyphs.empty() ? 0 : highest + 1;
        if (tableCount) l.tableArray = grow(b, 4 * tableCount);
        for (std::size_t i = 0; i < spec.glyphs.size(); ++i) {
            const GlyphSpec& g = spec.glyphs[i];
            const std::uint32_t at = l.glyphs + hw3d::FontImpl::kGlyphBytes * static_cast<std::uint32_t>(i);
            b[at + 2] = g.page;
            putF(b, at + 4, g.u);
            putF(b, at + 8, g.du);
            putF(b, at + 12, g.v);
            putF(b, at + 16, g.dv);
            put16(b, at + 20, g.height);
            put16(b, at + 22, g.width);
            const std::uint32_t h = g.c >> 8;
            if (!l.tables.count(h)) {
                const std::uint32_t table = grow(b, 256 * 4);
                std::memset(&b[table], 0xFF, 256 * 4);
                l.tables[h] = table;
                put32(b, l.tableArray + 4 * h, table);
            }
            put32(b, l.tables[h] + 4 * (g.c & 0xFFu), static_cast<std::uint32_t>(i));
        }
        put32(b, l.impl + 8, l.pages);
        put32(b, l.impl + 12, static_cast<std::uint32_t>(spec.pages.size()));
        put32(b, l.impl + 16, static_cast<std::uint32_t>(spec.pages.size()));
        put32(b, l.impl + 24, l.glyphs);
        put32(b, l.impl + 28, static_cast<std::uint32_t>(spec.glyphs.size()));
        put32(b, l.impl + 32, static_cast<std::uint32_t>(spec.glyphs.size()));
        put32(b, l.impl + 40, l.tableArray);
        put32(b, l.impl + 44, tableCount);
        put32(b, l.impl + 48, tableCount);
    }
    if (layoutOut) *layoutOut = l;
    return b;
}

// A font whose printable ASCII characters (33 … 126) are all `width` wide
// and `lineHeight` high, laid out in 16-column rows of one page; the blank
// has no glyph and advances `width`.
inline FontSpec monospaceSpec(const std::string& name, std::uint16_t width, std::int16_t lineHeight,
                              std::uint32_t page = 0, std::uint32_t pageSize = 256) {
    FontSpec spec;
    spec.name = name;
    spec.spaceAdvance = static_cast<std::int16_t>(width);
    spec.lineHeight = lineHeight;
    spec.pages = {page};
    for (char16_t c = 33; c < 127; ++c) {
        GlyphSpec g;
        g.c = c;
        const unsigned column = (c - 32u) % 16, row = (c - 32u) / 16;
        g.width = width;
        g.height = static_cast<std::uint16_t>(lineHeight);
        g.u = static_cast<float>(column * width) / static_cast<float>(pageSize);
        g.v = static_cast<float>(row * static_cast<unsigned>(lineHeight)) / static_cast<float>(pageSize);
        g.du = static_cast<float>(width) / static_cast<float>(pageSize);
        g.dv = static_cast<float>(lineHeight) / static_cast<float>(pageSize);
        spec.glyphs.push_back(g);
    }
    return spec;
}

// A font built from its record (which must outlive nothing: the font keeps
// its own copy of what it parsed), named as the record names it; pages do
// not resolve unless `resolve` says how.
inline std::unique_ptr<hw3d::Font> importFont(const FontSpec& spec, const hw3d::TextureResolver& resolve = {}) {
    const std::vector<std::uint8_t> bytes = writeFontRecord(spec);
    zv::StreamReadMemory record(bytes.data(), static_cast<std::int32_t>(bytes.size()), zv::MEMORY_NOT_OWNED);
    std::uint32_t block = 0;
    std::memcpy(&block, bytes.data(), 4);
    record.seek(static_cast<std::int32_t>(block), zv::STREAM_FROM_START);
    std::unique_ptr<hw3d::Font> font = hw3d::Font::importInPlace(record, resolve);
    if (font) font->setName(std::u16string(spec.name.begin(), spec.name.end()));
    return font;
}

}  // namespace hw3d_test
