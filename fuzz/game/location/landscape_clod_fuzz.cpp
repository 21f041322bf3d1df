// A landscape record from an arbitrary storage tree, then the tiles' custom
// triangle lists from its CLOD items and the water masks: every list that
// reaches the engine is whole triangles of the tile's 289 vertices, and the
// masks are one per tile with a water preset.
#include "game/location/landscape.h"

#include "engine/qvt/world/tile_geometry.h"
#include "engine/qvt/world/water_surface.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    static grid_surface_c water;
    WaterSetSurface(&water);
    CustomIBArray_ClearTileIndices(-1, -1);
    location_landscape_c land(nullptr, 4, 4);
    land.serialize(root, 0, 0);
    land.update_flags |= LANDSCAPE_REBUILD_TRIANGLES;
    land.rebuild_triangles();
    if ((land.update_flags & LANDSCAPE_REBUILD_TRIANGLES) != 0) __builtin_trap();
    std::size_t water_tiles = 0;
    for (std::int32_t row = 0; row < land.size_y(); ++row)
        for (std::int32_t column = 0; column < land.size_x(); ++column) {
            const tile_object_s* tile = land.tile(column, row);
            if (tile != nullptr && tile->water_preset.length() != 0) ++water_tiles;
            for (std::int32_t level = 0; level < 4; ++level) {
                const auto list = CustomIBArray_GetTileIndices(row * land.size_x() + column, level);
                if (list == nullptr) continue;
                if (list->empty() || list->size() % 3 != 0) __builtin_trap();
                for (std::uint16_t index : *list)
                    if (index >= 289) __builtin_trap();
            }
        }
    if (water.Masks().size() != water_tiles) __builtin_trap();
    return 0;
}
