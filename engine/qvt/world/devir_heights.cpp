/*
 * Turns the world's grid of height samples into heights at points, over boxes and for runs of
 * neighbouring samples. A sample read goes through DevirHeightCursor_t, which checks the grid,
 * locks the land object of the sample's tile and uses that object's origin to find the sample in
 * the world's height rows. The functions that read samples make a cursor on the stack, so its
 * destructor unlocks the last tile when they return. DevirGetMaxHeight instead locks tile after
 * tile itself and reads bounds, not samples.
 */
#include "engine/qvt/world/devir_heights.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/world/devir_world.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// One sample step as a height: a sample of 40 is 2.5. DevirGetMaxHeight uses the same 1/16 to turn
// a world coordinate into a tile number.
constexpr float kDevirHeightUnit = 0.0625f;

// The raw sample through the cursor's tile; 0 outside the grid.
std::int32_t devir_sample_or_zero(DevirHeightCursor_t& cursor, std::int32_t x, std::int32_t z) {
    if (!cursor.Select(x, z)) return 0;
    const DevirLandObject_c* land = cursor.land;
    // Select has ruled out negative x and z, so the remainder is the place within the tile: with
    // 16 samples a tile, x = 35 is place 3 of tile 2.
    const std::int32_t gx = static_cast<std::int32_t>(land->originX) + x % DevirWorld_c::kTileSize;
    const std::int32_t gz = static_cast<std::int32_t>(land->originZ) + z % DevirWorld_c::kTileSize;
    return cursor.world->HeightRow(gz)[gx];
}

}  // namespace

float DevirGetHeight(float x, float z) {
    if (DevirWorld_c::Current() == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"DevirGetHeight", "invalid world pointer");
        return 0.0f;
    }
    // Written as a negated test so that NaN also becomes 0.
    if (!(x >= 0.0f)) x = 0.0f;
    if (!(z >= 0.0f)) z = 0.0f;
    // Far beyond the grid every sample is 0 (and the integer cast stays defined).
    if (x >= 1048576.0f || z >= 1048576.0f) return 0.0f;
    const float x0 = std::floor(x), z0 = std::floor(z);
    const float fx = x - x0, fz = z - z0;
    const auto ix = static_cast<std::int32_t>(x0), iz = static_cast<std::int32_t>(z0);
    // One cursor serves the four corners: inside a tile it locks once, and it moves only where the
    // cell crosses a tile border.
    DevirHeightCursor_t cursor;
    const auto h00 = static_cast<float>(devir_sample_or_zero(cursor, ix, iz));
    const auto h10 = static_cast<float>(devir_sample_or_zero(cursor, ix + 1, iz));
    const auto h01 = static_cast<float>(devir_sample_or_zero(cursor, ix, iz + 1));
    const auto h11 = static_cast<float>(devir_sample_or_zero(cursor, ix + 1, iz + 1));
    // Blends along x first, then along z. With h00 = h01 = 16, h10 = h11 = 32 and fx = 0.5 the sum
    // is 24, a height of 1.5.
    return ((1.0f - fz) * (h00 * (1.0f - fx) + h10 * fx) + fz * (h01 * (1.0f - fx) + h11 * fx)) * kDevirHeightUnit;
}

Vec4_t Landscape_GetWorldCenter() {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) {
        QXE_LOG(zv::LOG_ERROR, u"Landscape_GetWorldCenter", "invalid world pointer");
        return Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    }
    const float cx = static_cast<float>(world->TilesX() * DevirWorld_c::kTileSize) * 0.5f;
    const float cz = static_cast<float>(world->TilesZ() * DevirWorld_c::kTileSize) * 0.5f;
    return Vec4_t{cx, DevirGetHeight(cx, cz), cz, 0.0f};
}

float DevirGetSampleHeight(std::int32_t x, std::int32_t z) {
    if (DevirWorld_c::Current() == nullptr || x < 0 || z < 0) return 0.0f;
    DevirHeightCursor_t cursor;
    return static_cast<float>(devir_sample_or_zero(cursor, x, z)) * kDevirHeightUnit;
}

float DevirGetMaxHeight(const BoundingBox_t& box) {
    DevirWorld_c* world = DevirWorld_c::Current();
    float highest = -FLT_MAX;
    if (world == nullptr) return highest;
    // Clamps as a float before the cast, so a huge coordinate can't overflow the integer: 40 gives
    // 2.5 and tile 2, -5 gives tile 0.
    const auto tile = [](float c, std::int32_t count) {
        const float t = std::clamp(c * kDevirHeightUnit, 0.0f, static_cast<float>(count - 1));
        return static_cast<std::int32_t>(t);
    };
    // NaN would pass through the clamp and make the cast undefined, so such a box counts as having
    // no tiles.
    if (std::isnan(box.min.x) || std::isnan(box.min.z) || std::isnan(box.max.x) || std::isnan(box.max.z))
        return highest;
    const std::int32_t x0 = tile(box.min.x, world->TilesX()), x1 = tile(box.max.x, world->TilesX());
    const std::int32_t z0 = tile(box.min.z, world->TilesZ()), z1 = tile(box.max.z, world->TilesZ());
    for (std::int32_t z = z0; z <= z1; ++z)
        for (std::int32_t x = x0; x <= x1; ++x) {
            DevirLandObject_c* land = world->LockTileLandObject(x, z);
            if (land == nullptr) continue;
            highest = std::max(highest, land->bounds.max.y);
            world->UnlockTileLandObject(land, false);
        }
    return highest;
}

float DevirGetExactHeight(float x, float z) {
    DevirWorld_c* world = DevirWorld_c::Current();
    if (world == nullptr) return 0.0f;
    const auto lastX = static_cast<float>(world->HeightsWidth() - 1);
    const auto lastZ = static_cast<float>(world->HeightsDepth() - 1);
    // The negated tests turn NaN away too.
    if (!(x >= 0.0f) || !(z >= 0.0f) || x > lastX || z > lastZ) return 0.0f;
    // Keeps ix + 1 inside the grid for a point exactly on the last sample.
    if (x == lastX) x -= 1.0f;
    if (z == lastZ) z -= 1.0f;
    const float x0 = std::floor(x), z0 = std::floor(z);
    const float fx = x - x0, fz = z - z0;
    const auto ix = static_cast<std::int32_t>(x0), iz = static_cast<std::int32_t>(z0);
    DevirHeightCursor_t cursor;
    const auto p = static_cast<float>(devir_sample_or_zero(cursor, ix, iz));
    const auto r = static_cast<float>(devir_sample_or_zero(cursor, ix + 1, iz + 1));
    float h;
    // Picks the triangle: at fx <= fz the third corner is (x0, z0 + 1), else (x0 + 1, z0). With p
    // = 0, s = 16, r = 32, fx = 0.25 and fz = 0.5 the sum is 8 + 4 = 12, a height of 0.75. On the
    // diagonal both formulas agree, so the surface has no step there.
    if (fx - fz <= 0.0f) {
        const auto s = static_cast<float>(devir_sample_or_zero(cursor, ix, iz + 1));
        h = p + fz * (s - p) + fx * (r - s);
    } else {
        const auto q = static_cast<float>(devir_sample_or_zero(cursor, ix + 1, iz));
        h = p + fx * (q - p) + fz * (r - q);
    }
    return h * kDevirHeightUnit;
}

DevirHeightCursor_t::DevirHeightCursor_t() : world(DevirWorld_c::Current()) {}

void DevirHeightCursor_t::Release() {
    // The world is the one taken at construction, so the tile is unlocked in the world that locked
    // it.
    if (land != nullptr && world != nullptr) world->UnlockTileLandObject(land, modified != 0);
    tileX = -1;
    tileZ = -1;
    land = nullptr;
    modified = 0;
}

bool DevirHeightCursor_t::Select(std::int32_t x, std::int32_t z) {
    if (world == nullptr || x < 0 || z < 0 || x >= world->HeightsWidth() || z >= world->HeightsDepth()) return false;
    const std::int32_t tx = x / DevirWorld_c::kTileSize, tz = z / DevirWorld_c::kTileSize;
    // Also asks for a land object, so a tile that had none is tried again on the next call.
    if (tx == tileX && tz == tileZ && land != nullptr) return true;
    // The old tile goes before the new one is locked: a cursor holds at most one. The modified
    // flag belongs to the tile held and starts at 0 again after a move.
    if (land != nullptr) world->UnlockTileLandObject(land, modified != 0);
    land = world->LockTileLandObject(tx, tz);
    tileX = tx;
    tileZ = tz;
    modified = 0;
    return land != nullptr;
}

float DevirHeightCursor_t::Sample(std::int32_t x, std::int32_t z) {
    if (world == nullptr) return 0.0f;
    // A failed Select means outside the grid or an empty tile. Clamping helps in the first case (x
    // = -3 reads column 0); in the second the retry fails as well and the answer is 0.
    if (!Select(x, z)) {
        x = std::clamp(x, 0, world->HeightsWidth() - 1);
        z = std::clamp(z, 0, world->HeightsDepth() - 1);
        if (!Select(x, z)) return 0.0f;
    }
    const std::int32_t gx = static_cast<std::int32_t>(land->originX) + x % DevirWorld_c::kTileSize;
    const std::int32_t gz = static_cast<std::int32_t>(land->originZ) + z % DevirWorld_c::kTileSize;
    return static_cast<float>(world->HeightRow(gz)[gx]) * kDevirHeightUnit;
}

float DevirHeightCursor_t::Interpolate(float x, float z) {
    if (!(std::fabs(x) < 1048576.0f) || !(std::fabs(z) < 1048576.0f)) return 0.0f;
    const auto ix = static_cast<std::int32_t>(x), iz = static_cast<std::int32_t>(z);
    const float fx = x - static_cast<float>(ix), fz = z - static_cast<float>(iz);
    const float h00 = Sample(ix, iz);
    const float h01 = Sample(ix, iz + 1);
    const float h10 = Sample(ix + 1, iz);
    // A weighted mean of three samples, not a bilinear blend: heights 2, 4 (+x) and 6 (+z) at fx =
    // fz = 0.5 give (2 + 2 + 3) / 2 = 3.5.
    return (h00 + fx * h10 + fz * h01) / (1.0f + fx + fz);
}
