// A levels element record from an arbitrary storage tree: read against a
// short name list, then its step offsets and bone heights worked out over
// a one-tile landscape, so no record reads a table or a vertex out of range.
#include "game/location/levels_shape.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "game/location/landscape.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    static const std::vector<servlib::str_c> names{servlib::str_c("lev_a"), servlib::str_c("lev_b")};
    static location_landscape_c land(nullptr, 1, 1);
    levels_element_s element;
    if (!read_levels_element_record(root, names, "fuzz", element)) {
        if (element.name_index < names.size()) __builtin_trap();
        return 0;
    }
    if (element.name_index >= names.size()) __builtin_trap();
    float offsets[3][3];
    levels_shape_s shape = element.shape;
    levels_shape_offsets(shape, offsets, shape.step_height);
    float heights[3][3];
    (void)levels_place_heights(land, element.x, element.y, element.angle, element.shape, heights);
    const char* bones[] = {"00", "11", "22", "3A", "101", ""};
    for (const char* bone : bones) (void)levels_bone_key(bone, heights);
    return 0;
}
