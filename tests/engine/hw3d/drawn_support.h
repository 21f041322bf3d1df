// What a stand-alone manager drew on the null device, read back from the
// device: the glyph quads written into the font vertex buffer this frame,
// the four-vertex strips drawn from dynamic stream 0 (sprites) since the
// call log was cleared, and the rows of text a monospace test font
// (monospaceSpec's layout) spelled with its glyphs.
#pragma once

#include "engine/hw3d/buffers.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/vertex_buffers.h"

#include "platform/d3d9/null_device.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hw3d_test {

struct DrawnVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};
static_assert(sizeof(DrawnVertex) == 24);

// A quad's top-left and bottom-right corners, texture corners and the
// colour of its first vertex (a D3DCOLOR).
struct DrawnQuad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
    std::uint32_t colour;
};

// Vertices in the order top-left, bottom-left, top-right, bottom-right.
inline DrawnQuad quadOf(const DrawnVertex* v) {
    return {v[0].x, v[0].y, v[3].x, v[3].y, v[0].u, v[0].v, v[3].u, v[3].v, v[0].colour};
}

inline std::vector<DrawnVertex> verticesOf(platform::IDirect3DVertexBuffer9* buffer) {
    const auto bytes = platform::d3d9null::read_back(buffer);
    std::vector<DrawnVertex> v(bytes.size() / sizeof(DrawnVertex));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(DrawnVertex));
    return v;
}

// The glyph quads written since the frame began, in drawing order.
inline std::vector<DrawnQuad> drawnGlyphs(const hw3d::ManagerImpWinDx9& m) {
    std::vector<DrawnQuad> out;
    const hw3d::StaticVertexBuffer* glyphs = m.fontVertexBuffer();
    if (!glyphs || !glyphs->buffer()) return out;
    const auto v = verticesOf(glyphs->buffer()->buffer());
    for (std::uint32_t i = 0; i + 4 <= m.fontVerticesUsed && i + 4 <= v.size(); i += 4) out.push_back(quadOf(&v[i]));
    return out;
}

// The strips of two triangles drawn from the shared dynamic buffer on
// stream 0 since the call log was cleared (the buffer read at its offset).
inline std::vector<DrawnQuad> drawnStrips(const hw3d::ManagerImpWinDx9& m) {
    std::vector<DrawnQuad> out;
    if (!m.dynamicBuffer()) return out;
    const std::string name = platform::d3d9null::name_of(m.dynamicBuffer()->buffer());
    const auto v = verticesOf(m.dynamicBuffer()->buffer());
    bool ours = false;
    unsigned offset = 0;
    for (const std::string& line : platform::d3d9null::call_log()) {
        char bound[32] = {};
        unsigned at = 0, stride = 0, type = 0, start = 0, count = 0;
        if (std::sscanf(line.c_str(), "SetStreamSource(0, %31[^,], %u, %u)", bound, &at, &stride) == 3) {
            ours = name == bound && stride == sizeof(DrawnVertex);
            offset = at;
        } else if (std::sscanf(line.c_str(), "DrawPrimitive(%u, %u, %u)", &type, &start, &count) == 3 && ours &&
                   type == 5 && count == 2) {
            const std::size_t first = offset / sizeof(DrawnVertex) + start;
            if (first + 4 <= v.size()) out.push_back(quadOf(&v[first]));
        }
    }
    return out;
}

// A row of text: glyphs one after another on one line, the blanks between
// them filled in from the pen's gaps; x and y of its first glyph, its width
// from the first glyph's left to the last one's right.
struct DrawnRow {
    int x = 0, y = 0, width = 0;
    std::u16string text;
    std::uint32_t colour = 0;
};

// Rows of a monospace test font of `width` × `lineHeight` cells laid out on
// a page of `pageSize` texels as monospaceSpec lays them.
inline std::vector<DrawnRow> drawnRows(const hw3d::ManagerImpWinDx9& m, int width, int lineHeight,
                                       int pageSize = 256) {
    std::vector<DrawnRow> rows;
    int pen = 0;
    for (const DrawnQuad& q : drawnGlyphs(m)) {
        const int x = static_cast<int>(q.x0), y = static_cast<int>(q.y0);
        const int column = static_cast<int>(std::lround(q.u0 * static_cast<float>(pageSize) / static_cast<float>(width)));
        const int row = static_cast<int>(std::lround(q.v0 * static_cast<float>(pageSize) / static_cast<float>(lineHeight)));
        const auto c = static_cast<char16_t>(32 + 16 * row + column);
        if (rows.empty() || rows.back().y != y || x < pen) {
            rows.push_back(DrawnRow{x, y, 0, {}, q.colour});
            pen = x;
        }
        DrawnRow& r = rows.back();
        for (; pen + width <= x; pen += width) r.text += u' ';
        r.text += c;
        pen = x + width;
        r.width = pen - r.x;
    }
    return rows;
}

}  // namespace hw3d_test
