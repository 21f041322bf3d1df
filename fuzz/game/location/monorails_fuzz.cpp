// A location's "Monorails" folder from an arbitrary storage tree: read,
// every route built and placed along, routes looked up between stations,
// and the station flags saved, restored and saved again (the two saves must
// match), so damaged counts, sizes, kinds or indices never read outside the
// network.
#include "game/location/monorails.h"

#include "engine/servlib/storage/storage.h"
#include "fuzz/engine/servlib/storage_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    servlib::storage_folder_c root;
    if (!storagefuzz::load_tree(data, size, root)) return 0;
    location_monorails_c rails;
    rails.load(root);
    for (std::int32_t r = 0; r < rails.route_count() && r < 64; ++r) {
        monorail_route_c* route = rails.route(r);
        if (route == nullptr || !route->build()) continue;
        const double length = route->length();
        float position[4];
        platform::D3DXQUATERNION orientation;
        for (int k = -1; k <= 9; ++k) route->place_at(length * k / 8.0, position, &orientation);
    }
    for (std::int32_t a = -1; a < rails.station_count() && a < 32; ++a) {
        bool reverse = false;
        (void)rails.is_route_end(a);
        for (std::int32_t b = -1; b < rails.station_count() && b < 32; ++b) (void)rails.find_route(a, b, &reverse);
        if (const monorail_station_s* s = rails.station(a)) (void)rails.find_station_index(s->name.c_str());
    }
    servlib::storage_folder_c first;
    rails.save_state("mnr", first);
    if (const servlib::storage_folder_c* mnr = root.find_folder("mnr")) rails.restore_state(*mnr);
    rails.restore_state(*first.find_folder("mnr"));
    servlib::storage_folder_c second;
    rails.save_state("mnr", second);
    if (storagefuzz::folder_bytes(first) != storagefuzz::folder_bytes(second)) __builtin_trap();
    return 0;
}
