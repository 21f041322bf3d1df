// A walking client's route record from an arbitrary storage tree: read,
// written and read again; the second reading must give the same route.
#include "game/location/passfield.h"

#include "engine/servlib/pack/stream.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    servlib::message_boxes_silenced = true;
    servlib::stream_input_memory_c in(data, static_cast<std::uint32_t>(size));
    servlib::storage_folder_c root;
    if (!root.load(in, 0)) return 0;
    passfield_path_s path;
    path.load(root);
    (void)passfield_path_length(path);
    servlib::storage_folder_c saved("route");
    path.save(saved);
    passfield_path_s again;
    again.load(saved);
    if (again.points.size() != path.points.size() ||
        std::memcmp(again.points.data(), path.points.data(), path.points.size() * sizeof(passfield_point_s)) != 0 ||
        std::memcmp(&again.start, &path.start, sizeof path.start) != 0 ||
        std::memcmp(&again.goal, &path.goal, sizeof path.goal) != 0 || again.test_only != path.test_only)
        __builtin_trap();
    return 0;
}
