/*
 * Walks the height field tile by tile, cuts the terrain triangles that straddle the water level
 * and lays foam strips along the cuts. The strips gather in three growing arrays inside one static
 * state, move into a vertex buffer with one index buffer for the tiles to share, and the arrays
 * are then freed. The same state holds the skirt buffers, which are built and released apart from
 * the foam. A build drops the former buffers before it looks at the world, and the getters answer
 * whatever the last build or release left.
 */
#include "engine/qvt/world/water_shore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/maths/random.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/water.h"
#include "engine/qvt/world/water_heights.h"

namespace {

// The three layers grow in step, six vertices each per accepted segment, so the size of layers[0]
// stands for the other two. The arrays are emptied at the end of a build, while the buffers stay
// until the next build or release.
struct water_shore_s {
    std::vector<WaterShoreVertex_t> layers[3];
    std::int32_t layerVertices = 0;
    // The highest vertex count one tile has in a single layer, hence a multiple of six. It sizes
    // the index buffer.
    std::int32_t largest = 0;
    RenderVertexBuffer_c* vertices = nullptr;
    hw3d::IndexBuffer* indices = nullptr;
    RenderVertexBuffer_c* skirtVertices = nullptr;
    hw3d::IndexBuffer* skirtIndices = nullptr;
};

water_shore_s& shore_state() {
    static water_shore_s state;
    return state;
}

void shore_free_layers(water_shore_s& s) {
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    for (auto& layer : s.layers) std::vector<WaterShoreVertex_t>().swap(layer);
}

// The layers' growth: 128 first, then doubling past the count.
void shore_push(std::vector<WaterShoreVertex_t>& layer, const WaterShoreVertex_t& v) {
    // Growth comes one slot early: with 127 vertices in a capacity of 128, 127 + 1 reaches 128 and
    // the capacity becomes 256.
    if (layer.size() + 1 >= layer.capacity()) {
        std::size_t capacity = layer.capacity() == 0 ? 128 : layer.capacity();
        while (capacity <= layer.size() + 1) capacity *= 2;
        layer.reserve(capacity);
    }
    layer.push_back(v);
}

std::uint8_t shore_byte(float v) {
    // The negated test also catches NaN, whose cast to an integer is undefined. Fractions are cut,
    // so an opacity of 0.5 (127.5) becomes 127.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// Foam reaching past about 15 tile units would leave the 16-bit range.
std::int16_t shore_position(float v) {
    // NaN is unequal to itself, and clamp would pass it on to the cast.
    if (!(v == v)) return 0;
    return static_cast<std::int16_t>(std::clamp(v * 1024.0f, -32768.0f, 32767.0f));
}

}  // namespace

void WaterShoreVertex(WaterShoreVertex_t* out, float x, float z, float u, float v, float opacity) {
    out->x = shore_position(x);
    out->z = shore_position(z);
    out->opacity = shore_byte(opacity * 255.0f);
    // v saturates at 255 / 32, about 7.97, so a jitter plus fFoamVScale beyond that is cut off
    // there.
    out->v = shore_byte(v * 32.0f);
    out->u = shore_byte(u * 32.0f);
    out->zero = 0;
}

// Cuts the two edges that leave a, stretches the cut, finds the direction away from the land and
// appends one strip per layer. Both rejections come before the first push, which keeps the layers
// equally long.
bool WaterShoreAddSegment(const WaterShoreCorner_t& a, const WaterShoreCorner_t& b, const WaterShoreCorner_t& c,
                          float level) {
    const WaterParams_t& w = *WaterGetParams();
    // How far along a-b and a-c the level lies. Corner a is strictly on one side and the others
    // are at the level or beyond it, so neither divisor is zero. With a.y 2, b.y 6 and level 3 the
    // cut is a quarter of the way to b.
    const float tb = (level - a.y) / (b.y - a.y), tc = (level - a.y) / (c.y - a.y);
    const float px = a.x + (b.x - a.x) * tb, pz = a.z + (b.z - a.z) * tb;
    const float qx = a.x + (c.x - a.x) * tc, qz = a.z + (c.z - a.z) * tc;
    const float dx = qx - px, dz = qz - pz;
    const float length = std::sqrt(dx * dx + dz * dz);
    // A zero length has no direction to lay a strip along, whatever the
    // threshold.
    if (!(length >= w.fFoamThresh) || !(length > 0.0f)) return false;
    // Each end moves out by half of fFoamMargin times the length: a segment of 2 with a margin of
    // 0.5 becomes 3 long.
    const float ex = dx * 0.5f * w.fFoamMargin, ez = dz * 0.5f * w.fFoamMargin;
    const float sx = px - ex, sz = pz - ez, fx = qx + ex, fz = qz + ez;

    float rx = 0.0f, rz = 0.0f;
    // Picks a corner at or above the level as the land side. If a is alone below, b qualifies; if
    // a is alone above, b is below and a itself is taken.
    if (b.y >= level) {
        rx = b.x - sx;
        rz = b.z - sz;
    } else if (a.y > level) {
        rx = a.x - sx;
        rz = a.z - sz;
    } else if (c.y > level) {
        rx = c.x - sx;
        rz = c.z - sz;
    }
    // Perpendicular to the segment in the x-z plane, and turned round when it points towards the
    // land corner, as the strip is laid out along it.
    float nx = dz * 0.5f, nz = -dx * 0.5f;
    if (nx * rx + nz * rz > 0.0f) {
        nx = -nx;
        nz = -nz;
    }
    // Relies on the length check above, since a segment without length would divide by zero here.
    const float nlength = std::sqrt(nx * nx + nz * nz);
    nx /= nlength;
    nz /= nlength;

    float facing = 1.0f;
    const float speed = std::sqrt(w.vTextureSpeed[0] * w.vTextureSpeed[0] + w.vTextureSpeed[1] * w.vTextureSpeed[1]);
    // The cosine between the normal and the texture's motion: 1 for foam moving straight out, 0
    // for motion along the shore. It rejects strips facing the other way and scales the opacity of
    // the rest. A speed near zero has no direction, so facing stays 1.
    if (speed > 0.0001f) {
        facing = nx * (w.vTextureSpeed[0] / speed) + nz * (w.vTextureSpeed[1] / speed);
        if (facing <= 0.0f) return false;
    }

    servlib::crt_random_c& random = servlib::crt_random();
    water_shore_s& s = shore_state();
    for (int i = 0; i < 3; ++i) {
        // A random start for v, from 0 to fFoamJitter, is drawn for each layer so that
        // neighbouring strips do not line up in the texture.
        const float r = static_cast<float>(random.next()) / static_cast<float>(servlib::crt_random_c::max_value) *
                        w.fFoamJitter[i];
        const float width = w.fFoamWidth[i];
        const float bx = nx * width * w.fFoamBias, bz = nz * width * w.fFoamBias;
        const float ox = nx * width, oz = nz * width;
        const float vb = r + w.fFoamVScale * w.fFoamBias, vo = r + w.fFoamVScale;
        const float opacity = w.fFoamOpacity * facing;
        WaterShoreVertex_t v[6];
        // Three pairs across the strip: at the waterline, at fFoamBias of the width, and at the
        // full width. Opacity is 0 at the first and last pair and peaks between them. With width 2
        // and bias 0.25 the peak lies 0.5 from the waterline.
        WaterShoreVertex(&v[0], sx, sz, 0.0f, r, 0.0f);
        WaterShoreVertex(&v[1], fx, fz, 1.0f, r, 0.0f);
        WaterShoreVertex(&v[2], sx + bx, sz + bz, 0.0f, vb, opacity);
        WaterShoreVertex(&v[3], fx + bx, fz + bz, 1.0f, vb, opacity);
        WaterShoreVertex(&v[4], sx + ox, sz + oz, 0.0f, vo, 0.0f);
        WaterShoreVertex(&v[5], fx + ox, fz + oz, 1.0f, vo, 0.0f);
        for (const WaterShoreVertex_t& one : v) shore_push(s.layers[i], one);
    }
    return true;
}

// Zeroes the counts too, so a build starting from here adds to nothing old. The per-tile starts
// and counts are not touched.
void WaterReleaseShoreWaves() {
    water_shore_s& s = shore_state();
    shore_free_layers(s);
    RenderReleaseObject(s.vertices);
    s.vertices = nullptr;
    delete s.indices;
    s.indices = nullptr;
    s.layerVertices = 0;
    s.largest = 0;
}

void WaterBuildShoreWaves(float level) {
    water_shore_s& s = shore_state();
    WaterReleaseShoreWaves();
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return;
    const std::int32_t tilesX = world->TilesX(), tilesZ = world->TilesZ();
    // Negative sizes become 0 first, as the unsigned product would turn them into a huge count.
    const std::size_t tiles = static_cast<std::size_t>(std::max(tilesX, 0)) * static_cast<std::size_t>(std::max(tilesZ, 0));
    std::vector<std::int32_t>& starts = WaterShoreWaveStarts();
    std::vector<std::int32_t>& counts = WaterShoreWaveCounts();
    starts.assign(tiles, 0);
    counts.assign(tiles, 0);
    const std::int32_t width = world->HeightsWidth(), depth = world->HeightsDepth();

    float h[17][17];
    // Tiles run from the far corner back to (0, 0), so starts fall as the tile index rises. A
    // tile's range needs its own count and cannot be taken from the next tile's start.
    for (std::int32_t z = tilesZ - 1; z >= 0; --z)
        for (std::int32_t x = tilesX - 1; x >= 0; --x) {
            DevirLandObject_c* land = world->LockTileLandObject(x, z);
            // Row 16 and column 16 continue into the tiles at +z and +x, or
            // repeat the last row and column at the world's far edges.
            for (std::int32_t j = 0; j < 17; ++j) {
                // Seventeen samples close the last of the 16 cells. Heights are stored in
                // sixteenths: a raw 40 is 2.5.
                const std::int16_t* row = world->HeightRow(std::min(16 * z + j, depth - 1));
                for (std::int32_t i = 0; i < 17; ++i)
                    h[j][i] = static_cast<float>(row[std::min(16 * x + i, width - 1)]) * 0.0625f;
            }
            if (land != nullptr) world->UnlockTileLandObject(land, false);
            const std::size_t tile = static_cast<std::size_t>(z) * static_cast<std::size_t>(tilesX) + static_cast<std::size_t>(x);
            starts[tile] = static_cast<std::int32_t>(s.layers[0].size());

            for (std::int32_t r = 0; r < 16; ++r)
                for (std::int32_t c = 0; c < 16; ++c) {
                    const auto fc = static_cast<float>(c), fr = static_cast<float>(r);
                    const WaterShoreCorner_t a{fc, h[r][c], fr}, b{fc + 1.0f, h[r][c + 1], fr},
                        e{fc + 1.0f, h[r + 1][c + 1], fr + 1.0f}, d{fc, h[r + 1][c], fr + 1.0f};
                    const WaterShoreCorner_t triangles[2][3] = {{a, b, e}, {a, d, e}};
                    for (const auto& t : triangles) {
                        bool above = false, below = false;
                        int belowCount = 0;
                        for (const WaterShoreCorner_t& p : t) {
                            // Both tests are strict, so a triangle that merely touches the level
                            // is skipped and a corner exactly on it counts as not below.
                            above = above || p.y > level;
                            if (p.y < level) {
                                below = true;
                                ++belowCount;
                            }
                        }
                        if (!above || !below) continue;
                        // The lone corner is alone on its side of the level.
                        int lone = 0;
                        // Heights 1, 1, 4 at level 2 give belowCount 2, so lone is 2, second 0 and
                        // third 1.
                        for (int k = 0; k < 3; ++k) {
                            const bool isBelow = t[k].y < level;
                            if ((belowCount == 1 && isBelow) || (belowCount == 2 && !isBelow)) lone = k;
                        }
                        const int second = lone == 0 ? 1 : 0;
                        const int third = lone == 2 ? 1 : 2;
                        WaterShoreAddSegment(t[lone], t[second], t[third], level);
                    }
                }
            counts[tile] = static_cast<std::int32_t>(s.layers[0].size()) - starts[tile];
            s.largest = std::max(s.largest, counts[tile]);
        }

    const auto n = static_cast<std::int32_t>(s.layers[0].size());
    s.layerVertices = n;
    if (n > 0) {
        s.vertices = RenderCreateVertexBuffer(3 * n, 8, 0, false, false);
        // Layer i starts at vertex i * n, so a tile's part of it begins at i * n + starts[tile].
        if (auto* out = static_cast<std::uint8_t*>(s.vertices->Lock(0, 3 * n, 0))) {
            for (int i = 0; i < 3; ++i)
                std::memcpy(out + static_cast<std::size_t>(i) * static_cast<std::size_t>(n) * 8u, s.layers[i].data(),
                            static_cast<std::size_t>(n) * 8u);
            s.vertices->Unlock();
        }
        const std::int32_t m = s.largest;
        // More room is made than gets filled: with m 12, 24 indices are made and 16 written. A
        // tile has at most 512 triangles and so 3072 vertices a layer, which 16-bit indices can
        // hold.
        s.indices = hw3d::createIndexBuffer(static_cast<std::uint32_t>(2 * m), false, false);
        const auto filled = static_cast<std::uint32_t>(8 * m / 6);
        if (auto* out = static_cast<std::uint16_t*>(s.indices->lock(0, filled, 0))) {
            // Indices count from 0 and not from a tile's start, so a draw has to supply the tile's
            // first vertex as its base.
            std::uint32_t at = 0;
            // Each six-vertex strip, its first and last index repeated to
            // join the next one in a single strip.
            for (std::int32_t k = 0; k < m && at + 8 <= filled; k += 6) {
                const auto u = [](std::int32_t i) { return static_cast<std::uint16_t>(i); };
                // The repeats make triangles without area between strips. Eight indices a group,
                // an even number, keep the winding equal from strip to strip.
                const std::uint16_t group[8] = {u(k), u(k), u(k + 1), u(k + 2), u(k + 3), u(k + 4), u(k + 5), u(k + 5)};
                std::memcpy(out + at, group, sizeof group);
                at += 8;
            }
            s.indices->unlock();
        }
    }
    shore_free_layers(s);
}

// These four answer null or 0 before the first build, after a release, and when no triangle
// crosses the level.
RenderVertexBuffer_c* WaterShoreVertexBuffer() { return shore_state().vertices; }
hw3d::IndexBuffer* WaterShoreIndexBuffer() { return shore_state().indices; }
std::int32_t WaterShoreLayerVertices() { return shore_state().layerVertices; }
std::int32_t WaterShoreLargestTileCount() { return shore_state().largest; }

std::int32_t WaterSkirtStrip(std::int32_t x0, std::int32_t z0, std::int32_t width, std::int32_t height, float y,
                             WaterSkirtVertex_t* out, std::int32_t n) {
    if (n < 0) return 0;
    // A square is sliced along z, as the test is strict.
    const bool alongX = width > height;
    const auto y16 = static_cast<std::int16_t>(std::clamp(std::trunc(y), -32768.0f, 32767.0f));
    const auto cut = [](double v) { return static_cast<std::int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0)); };
    for (std::int32_t i = 0; i <= n; ++i) {
        // With n 0 a single pair is written at the starting edge, without a division by zero.
        const double step = n == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(n);
        WaterSkirtVertex_t first{}, second{};
        if (alongX) {
            // Computed from the whole width, not by adding steps, so the last cut lands on the far
            // edge. From x0 0, width 10 and n 4 give 0, 2, 5, 7, 10 after truncation.
            const double x = x0 + step * width;
            first.x = second.x = cut(x);
            first.z = cut(z0);
            second.z = cut(static_cast<double>(z0) + height);
        } else {
            const double z = z0 + step * height;
            first.z = second.z = cut(z);
            first.x = cut(x0);
            second.x = cut(static_cast<double>(x0) + width);
        }
        first.y = second.y = y16;
        first.one = second.one = 1;
        out[2 * i] = first;
        out[2 * i + 1] = second;
    }
    return 2 * (n + 1);
}

// Both buffers are made before WaterFillSkirt is called. The indices do not depend on the world
// and are written without one too.
void WaterBuildSkirtBuffers(std::int32_t reachX, std::int32_t reachZ) {
    water_shore_s& s = shore_state();
    WaterReleaseSkirtBuffers();
    s.skirtVertices = RenderCreateVertexBuffer(kWaterSkirtVertices, 12, 0, false, false);
    s.skirtIndices = hw3d::createIndexBuffer(kWaterSkirtVertices, false, false);
    if (DevirWorld_c::Current() != nullptr) WaterFillSkirt(reachX, reachZ, WaterGetLevel() - 4.0f);
    if (auto* out = static_cast<std::uint16_t*>(s.skirtIndices->lock(0, kWaterSkirtVertices, 0))) {
        // The quads use 16,380 of the 16,384 indices, and the highest vertex named is 2 * 2729 + 3
        // = 5461. Quad i joins cut i to cut i + 1 in the pair order WaterSkirtStrip writes.
        for (std::int32_t i = 0; i < kWaterSkirtQuads; ++i) {
            const auto u = [](std::int32_t v) { return static_cast<std::uint16_t>(v); };
            const std::uint16_t quad[6] = {u(2 * i), u(2 * i + 1), u(2 * i + 2), u(2 * i + 1), u(2 * i + 2), u(2 * i + 3)};
            std::memcpy(out + 6 * i, quad, sizeof quad);
        }
        s.skirtIndices->unlock();
    }
}

RenderVertexBuffer_c* WaterSkirtVertexBuffer() { return shore_state().skirtVertices; }
hw3d::IndexBuffer* WaterSkirtIndexBuffer() { return shore_state().skirtIndices; }

// Nulling the pointers keeps a later release from freeing the buffers twice.
void WaterReleaseSkirtBuffers() {
    water_shore_s& s = shore_state();
    RenderReleaseObject(s.skirtVertices);
    s.skirtVertices = nullptr;
    delete s.skirtIndices;
    s.skirtIndices = nullptr;
}
