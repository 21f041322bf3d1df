#include "engine/qvt/world/tile_geometry.h"

#include <array>
#include <cmath>
#include <memory>

namespace tile_geometry_impl {

struct tile_lists_s {
    std::array<std::unique_ptr<std::vector<std::uint16_t>>, 4> levels;
    bool empty() const {
        for (const auto& l : levels)
            if (l != nullptr) return false;
        return true;
    }
};

std::array<std::unique_ptr<tile_lists_s>, kTileGeometryRecords>& lists() {
    static std::array<std::unique_ptr<tile_lists_s>, kTileGeometryRecords> table;
    return table;
}

DevirTileGeometryHook_t g_hook = nullptr;

std::uint32_t pack_component(float c) {
    const float scaled = (c * 0.5f + 0.5f) * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // NaN too
    if (scaled >= 255.0f) return 255;
    return static_cast<std::uint32_t>(scaled);
}

}  // namespace tile_geometry_impl

std::uint32_t PackNormalColor(float x, float y, float z) {
    using tile_geometry_impl::pack_component;
    return (pack_component(x) << 16) | (pack_component(y) << 8) | pack_component(z);
}

void DevirSetTileGeometryHook(DevirTileGeometryHook_t hook) { tile_geometry_impl::g_hook = hook; }

void DevirTileGeometryHook(std::int32_t x, std::int32_t y, void* vertices) {
    if (tile_geometry_impl::g_hook != nullptr) tile_geometry_impl::g_hook(x, y, vertices);
}

bool CustomIBArray_SetTileIndices(std::int32_t tile, std::int32_t level, const std::uint16_t* indices,
                                  std::uint32_t count) {
    if (tile < 0 || tile >= kTileGeometryRecords || level > 3 || (indices == nullptr && count != 0)) return false;
    auto& entry = tile_geometry_impl::lists()[static_cast<std::size_t>(tile)];
    if (entry == nullptr) entry = std::make_unique<tile_geometry_impl::tile_lists_s>();
    // A list that exists is refilled in place, so a tile rebuilt every frame
    // allocates nothing once its lists have grown.
    const auto fill = [&](std::unique_ptr<std::vector<std::uint16_t>>& slot) {
        if (slot == nullptr) slot = std::make_unique<std::vector<std::uint16_t>>();
        slot->assign(indices, indices + count);
    };
    if (level >= 0) {
        fill(entry->levels[static_cast<std::size_t>(level)]);
        return true;
    }
    for (auto& slot : entry->levels) fill(slot);
    return true;
}

void CustomIBArray_ClearTileIndices(std::int32_t tile, std::int32_t level) {
    auto& table = tile_geometry_impl::lists();
    if (tile >= 0) {
        if (tile < kTileGeometryRecords) table[static_cast<std::size_t>(tile)].reset();
        return;
    }
    for (auto& entry : table) {
        if (entry == nullptr) continue;
        if (level < 0 || entry->empty()) {
            entry.reset();
            continue;
        }
        if (level <= 3) entry->levels[static_cast<std::size_t>(level)].reset();
    }
}

const std::vector<std::uint16_t>* CustomIBArray_GetTileIndices(std::int32_t tile, std::int32_t level) {
    if (tile < 0 || tile >= kTileGeometryRecords || level < 0 || level > 3) return nullptr;
    const auto& entry = tile_geometry_impl::lists()[static_cast<std::size_t>(tile)];
    return entry != nullptr ? entry->levels[static_cast<std::size_t>(level)].get() : nullptr;
}
