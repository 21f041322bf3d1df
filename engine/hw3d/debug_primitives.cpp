/*
 * Packs debug shapes into 32-byte records and draws them through the manager. The builders store
 * floats as raw bits, and drawDebugPrimitives reads the records back in two passes, first 3D and
 * then 2D. Neighbouring records that can share a primitive type go into one begin/end run of a
 * dynamic stream, while each sphere is a separate draw of one shared mesh. createDebugSphere must
 * have built that mesh before spheres show. The streams take converted colours; the sphere
 * material takes the record's own.
 */
#include "engine/hw3d/debug_primitives.h"

#include "engine/hw3d/manager.h"
#include "engine/hw3d/vertex_buffers.h"
#include "engine/hw3d/vertex_declaration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace hw3d {

using namespace platform;

namespace {

// Copying the bytes keeps the exact bit pattern without breaking aliasing rules;
// DebugPrimitive::real is the inverse.
std::uint32_t bitsOf(float f) {
    std::uint32_t w = 0;
    std::memcpy(&w, &f, 4);
    return w;
}

// Record colour (red low … alpha high) as D3DCOLOR.
std::uint32_t d3dOfRecord(std::uint32_t c) {
    // Red and blue trade places while alpha and green stay: 0xFF332211 becomes 0xFF112233.
    return (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
}

// Written straight into memory locked from dynamicStreams_[2], so the field order and 16-byte size
// must match that stream's vertex layout.
struct ColourVertex {
    float x, y, z;
    std::uint32_t colour;
};
struct ColourTexVertex {
    float x, y, z;
    std::uint32_t colour;
    float u, v;
};

// A unit sphere: an icosahedron subdivided twice (162 vertices, 320
// triangles), position, normal and texture coordinates from the direction.
void unitSphere(std::vector<float>& vertices, std::vector<std::uint16_t>& indices) {
    // The golden ratio: the twelve corners (±1, ±t, 0) and their rotations form a regular
    // icosahedron, which the next loop scales to radius 1.
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    std::vector<std::array<float, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (auto& v : p) {
        const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (float& c : v) c /= l;
    }
    std::vector<std::array<std::uint16_t, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                                   {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                                   {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                                   {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    // Each level adds one vertex per edge and splits each triangle in four: 12 + 30 = 42, then 42
    // + 120 = 162 vertices, and 20, 80, 320 triangles.
    for (int level = 0; level < 2; ++level) {
        std::map<std::pair<int, int>, std::uint16_t> middle;
        const auto mid = [&](std::uint16_t a, std::uint16_t b) {
            // The smaller index goes first, so both triangles on an edge find the same key and
            // share one midpoint.
            const std::pair<int, int> key{std::min<int>(a, b), std::max<int>(a, b)};
            auto it = middle.find(key);
            if (it != middle.end()) return it->second;
            std::array<float, 3> m{};
            for (int i = 0; i < 3; ++i) m[i] = (p[a][i] + p[b][i]) / 2;
            const float l = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            // The midpoint of a chord lies inside the sphere; dividing by its length pushes it out
            // to radius 1.
            for (float& c : m) c /= l;
            p.push_back(m);
            const auto index = static_cast<std::uint16_t>(p.size() - 1);
            middle.emplace(key, index);
            return index;
        };
        std::vector<std::array<std::uint16_t, 3>> next;
        for (const auto& tri : f) {
            // a, b and c sit on edges 0-1, 1-2 and 2-0. The four triangles below list their
            // corners in the parent's direction, so the winding is preserved.
            const std::uint16_t a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
            next.push_back({tri[0], a, c});
            next.push_back({tri[1], b, a});
            next.push_back({tri[2], c, b});
            next.push_back({a, b, c});
        }
        f = std::move(next);
    }
    for (const auto& v : p) {
        // Longitude and latitude mapped to 0..1: direction (1, 0, 0) gives (0.5, 0.5), and
        // straight up, y = 1, gives w = 0.
        const float u = 0.5f + std::atan2(v[2], v[0]) / (2 * 3.14159265f), w = 0.5f - std::asin(v[1]) / 3.14159265f;
        // Eight floats a vertex; on a unit sphere around the origin the normal equals the
        // position.
        vertices.insert(vertices.end(), {v[0], v[1], v[2], v[0], v[1], v[2], u, w});
    }
    for (const auto& tri : f) indices.insert(indices.end(), {tri[0], tri[1], tri[2]});
}

}  // namespace

float DebugPrimitive::real(int i) const {
    float f = 0;
    std::memcpy(&f, &words[i], 4);
    return f;
}

DebugPrimitive DebugPrimitive::line2D(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                      std::uint32_t colour) {
    DebugPrimitive p;
    p.words[0] = 0;
    p.words[1] = static_cast<std::uint32_t>(x0);
    p.words[2] = static_cast<std::uint32_t>(y0);
    p.words[3] = static_cast<std::uint32_t>(x1);
    p.words[4] = static_cast<std::uint32_t>(y1);
    p.words[7] = colour;
    return p;
}

DebugPrimitive DebugPrimitive::rectangle2D(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                           std::uint32_t colour) {
    // Both 2D shapes hold two corner points in words 1 to 4, so only the type word changes.
    DebugPrimitive p = line2D(x0, y0, x1, y1, colour);
    p.words[0] = 2;
    return p;
}

DebugPrimitive DebugPrimitive::line3D(const float* start, const float* end, std::uint32_t colour) {
    DebugPrimitive p;
    p.words[0] = 1;
    for (int i = 0; i < 3; ++i) {
        p.words[1 + i] = bitsOf(start[i]);
        p.words[4 + i] = bitsOf(end[i]);
    }
    p.words[7] = colour;
    return p;
}

DebugPrimitive DebugPrimitive::box3D(const float* minimum, const float* maximum, std::uint32_t colour) {
    // Minimum and maximum occupy the same words as a line's start and end.
    DebugPrimitive p = line3D(minimum, maximum, colour);
    p.words[0] = 3;
    return p;
}

DebugPrimitive DebugPrimitive::sphere(const float* centre, float radius, std::uint32_t colour) {
    DebugPrimitive p;
    p.words[0] = 4;
    for (int i = 0; i < 3; ++i) p.words[1 + i] = bitsOf(centre[i]);
    p.words[4] = bitsOf(radius);
    p.words[7] = colour;
    return p;
}

void ManagerImpWinDx9::createDebugSphere() {
    std::vector<float> vertices;
    std::vector<std::uint16_t> indices;
    unitSphere(vertices, indices);
    auto mesh = std::make_unique<MeshBufferDx>();
    // Eight floats make a vertex and three indices a triangle, so this asks for 162 and 320. On
    // failure debugSphere_ is left as it was, and drawSphere skips a null one.
    if (!mesh->init(static_cast<std::uint32_t>(vertices.size() / 8), static_cast<std::uint32_t>(indices.size() / 3),
                    standard_[DeclPositionNormalTexture]))
        return;
    if (void* i = mesh->lockIndices()) {
        std::memcpy(i, indices.data(), indices.size() * 2);
        mesh->unlockIndices();
    }
    if (void* v = mesh->lockVertices()) {
        std::memcpy(v, vertices.data(), vertices.size() * sizeof(float));
        mesh->unlockVertices();
    }
    debugSphere_ = std::move(mesh);
}

void ManagerImpWinDx9::drawSphere(const float* centre, float radius, std::uint32_t colour) {
    // The top byte is alpha: 0x80FFFFFF has 128 and takes the A2/D2 pair; only 255 takes A0/D1.
    if ((colour >> 24) < 255) {
        setAlphaWord(A2);
        setDepthWord(D2);
    } else {
        setAlphaWord(A0);
        setDepthWord(D1);
    }
    // Uniform scale by the radius on the diagonal and the centre in elements 12 to 14, which turns
    // the unit mesh into the wanted sphere.
    const float world[16] = {radius, 0, 0, 0, 0, radius, 0, 0, 0, 0, radius, 0, centre[0], centre[1], centre[2], 1};
    material3D_->setTexture(nullptr);
    material3D_->setWorld(world);
    // The material reads the record's own layout (red in the low byte).
    material3D_->setDiffuse(colour, false);
    material3D_->apply();
    if (debugSphere_) debugSphere_->draw();
}

void ManagerImpWinDx9::drawLine2D(const float* start, const float* end, std::uint32_t colour) {
    if (!canDrawImmediate()) return;
    setAlphaWord(A2);
    setDepthWord(D0);
    material2D_->setTexture(nullptr);
    material2D_->apply();
    DynamicStream& s = dynamicStreams_[2];
    s.begin(D3DPT_LINELIST);
    if (auto* v = static_cast<ColourVertex*>(s.lock(2))) {
        const std::uint32_t c = d3dOfRecord(colour);
        v[0] = ColourVertex{start[0], start[1], 0.001f, c};
        v[1] = ColourVertex{end[0], end[1], 0.001f, c};
    }
    s.end();
}

// Records of types 1, 3, 4, 1, 0, 2, 2 give a line run, a sphere and another line run, then a 2D
// line run and a rectangle run. Order is kept within each pass, but 2D records are drawn after the
// 3D ones wherever they stand in the array.
void ManagerImpWinDx9::drawDebugPrimitives(std::int32_t count, const DebugPrimitive* records) {
    if (count <= 0 || !records || !canDrawImmediate()) return;
    const auto n = static_cast<std::size_t>(count);
    // 3D: spheres alone, runs of lines and boxes as one line list.
    setAlphaWord(A2);
    setDepthWord(D1);
    // The header has no increment: each branch advances i itself, and the inner run loop consumes
    // at least the record that led to it.
    for (std::size_t i = 0; i < n;) {
        const DebugPrimitive& r = records[i];
        if (r.type() == 4) {
            const float centre[3] = {r.real(1), r.real(2), r.real(3)};
            drawSphere(centre, r.real(4), r.colour());
            ++i;
            continue;
        }
        if (r.type() != 1 && r.type() != 3) {
            ++i;
            continue;
        }
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        material3D_->setTexture(nullptr);
        material3D_->setWorld(kIdentity);
        // White, because the colours of a run travel in its vertices.
        material3D_->setDiffuse(1, 1, 1, 1, true);
        material3D_->apply();
        DynamicStream& s = dynamicStreams_[0];
        s.begin(D3DPT_LINELIST);
        for (; i < n && (records[i].type() == 1 || records[i].type() == 3); ++i) {
            const DebugPrimitive& q = records[i];
            const std::uint32_t c = d3dOfRecord(q.colour());
            const float a[3] = {q.real(1), q.real(2), q.real(3)}, b[3] = {q.real(4), q.real(5), q.real(6)};
            if (q.type() == 1) {
                if (auto* v = static_cast<ColourTexVertex*>(s.lock(2))) {
                    v[0] = ColourTexVertex{a[0], a[1], a[2], c, 0, 0};
                    v[1] = ColourTexVertex{b[0], b[1], b[2], c, 0, 0};
                }
                continue;
            }
            // The twelve edges: corner k has x from bit 0, y bit 1, z bit 2.
            const auto corner = [&](int k) {
                // Corner 5 is binary 101: x and z from the maximum, y from the minimum.
                return ColourTexVertex{(k & 1) ? b[0] : a[0], (k & 2) ? b[1] : a[1], (k & 4) ? b[2] : a[2], c, 0, 0};
            };
            // The two ends of an edge differ in one bit: four edges along x, then four along y,
            // then four along z.
            static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
            if (auto* v = static_cast<ColourTexVertex*>(s.lock(24)))
                for (int e = 0; e < 12; ++e) {
                    v[2 * e] = corner(kEdges[e][0]);
                    v[2 * e + 1] = corner(kEdges[e][1]);
                }
        }
        s.end();
    }
    // 2D: runs of lines as a line list, runs of rectangles as a quad list.
    setAlphaWord(A2);
    setDepthWord(D0);
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t type = records[i].type();
        if (type != 0 && type != 2) {
            ++i;
            continue;
        }
        material2D_->setTexture(nullptr);
        material2D_->apply();
        DynamicStream& s = dynamicStreams_[2];
        s.begin(type == 0 ? D3DPT_LINELIST : kPrimitiveQuadListStream);
        // A line list and a quad list cannot share a run, so a change of type ends it.
        for (; i < n && records[i].type() == type; ++i) {
            const DebugPrimitive& q = records[i];
            const std::uint32_t c = d3dOfRecord(q.colour());
            const float x0 = static_cast<float>(q.integer(1)), y0 = static_cast<float>(q.integer(2));
            const float x1 = static_cast<float>(q.integer(3)), y1 = static_cast<float>(q.integer(4));
            if (type == 0) {
                if (auto* v = static_cast<ColourVertex*>(s.lock(2))) {
                    v[0] = ColourVertex{x0, y0, 0.001f, c};
                    v[1] = ColourVertex{x1, y1, 0.001f, c};
                }
            } else if (auto* v = static_cast<ColourVertex*>(s.lock(4))) {
                // Zigzag order, not round the outline: 10, 20 to 30, 40 gives (10, 20), (10, 40),
                // (30, 20), (30, 40).
                v[0] = ColourVertex{x0, y0, 0.001f, c};
                v[1] = ColourVertex{x0, y1, 0.001f, c};
                v[2] = ColourVertex{x1, y0, 0.001f, c};
                v[3] = ColourVertex{x1, y1, 0.001f, c};
            }
        }
        s.end();
    }
}

}  // namespace hw3d
