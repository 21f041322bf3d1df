// Monorail networks for the tests: a "Monorails" folder made from a list of
// stations (name, way point, default state, platform type) and routes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/location/monorails.h"

namespace railtest {

using platform::D3DXQUATERNION;

// One row of a test network. A test can give just a name and three coordinates and take the rest
// as it stands: identity orientation, a full way point, state "open" and type "raft".
struct rail_station_s {
    const char* name;
    float x, y, z;
    D3DXQUATERNION q{0.0f, 0.0f, 0.0f, 1.0f};
    // How many bytes of the 32-byte way point go into the folder. A smaller number such as 28
    // yields a station that loads as an empty entry; a larger one would read past the local
    // struct.
    std::uint32_t way_point_bytes = 32;
    const char* def_state = "open";
    const char* type = "raft";
};

// Names the folder after the index, so "0" is the first station, and returns a raw pointer that
// rail_network passes straight to add.
inline servlib::storage_folder_c* rail_station_folder(const rail_station_s& s, std::uint32_t index) {
    auto* folder = new servlib::storage_folder_c(std::to_string(index).c_str());
    folder->add(new servlib::storage_str_c("StationName", servlib::str_c(s.name)));
    folder->add(new servlib::storage_str_c("PlatformType", servlib::str_c(s.type)));
    folder->add(new servlib::storage_str_c("DefState", servlib::str_c(s.def_state)));
    monorail_way_point_s wp;
    wp.position[0] = s.x;
    wp.position[1] = s.y;
    wp.position[2] = s.z;
    wp.position[3] = 1.0f;
    wp.orientation = s.q;
    folder->add(new servlib::storage_file_c("WayPoint", &wp, s.way_point_bytes));
    return folder;
}

// With the default -1 the stored count is the true size. An override of 0 or more is written as
// given, so {0, 1} with 3 claims three indexes over eight bytes of data.
inline servlib::storage_folder_c* rail_route_folder(const char* name, const std::vector<std::int32_t>& indexes,
                                             std::uint32_t index, std::int32_t count_override = -1) {
    auto* folder = new servlib::storage_folder_c(std::to_string(index).c_str());
    folder->add(new servlib::storage_str_c("RouteName", servlib::str_c(name)));
    folder->add(new servlib::storage_int_c(
        "IndexesCount", count_override >= 0 ? count_override : static_cast<std::int32_t>(indexes.size())));
    // The size is 4 bytes per index, so an empty route gives an item of 0 bytes.
    folder->add(new servlib::storage_file_c("Indexes", indexes.data(), static_cast<std::uint32_t>(indexes.size() * 4)));
    return folder;
}

// A "Monorails" folder of the stations and routes (indices in list order).
inline std::unique_ptr<servlib::storage_folder_c> rail_network(const std::vector<rail_station_s>& stations,
                                                        const std::vector<std::vector<std::int32_t>>& routes) {
    auto root = std::make_unique<servlib::storage_folder_c>("Monorails");
    auto* st = new servlib::storage_folder_c("Stations");
    st->add(new servlib::storage_int_c("StationsCount", static_cast<std::int32_t>(stations.size())));
    for (std::size_t i = 0; i < stations.size(); ++i) st->add(rail_station_folder(stations[i], static_cast<std::uint32_t>(i)));
    root->add(st);
    auto* rt = new servlib::storage_folder_c("Routes");
    rt->add(new servlib::storage_int_c("RoutesCount", static_cast<std::int32_t>(routes.size())));
    for (std::size_t i = 0; i < routes.size(); ++i)
        rt->add(rail_route_folder(("r" + std::to_string(i)).c_str(), routes[i], static_cast<std::uint32_t>(i)));
    root->add(rt);
    return root;
}

}  // namespace railtest
