// Pieces the location benchmarks share: a location without data of its own,
// and a landscape folder of decals laid out on a grid.
#pragma once

#include "game/location/game_location.h"

#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <string>

// A location that loads nothing: atoms and instances are put in by hand.
class bench_plain_location_c final : public game_location_c {
public:
    bench_plain_location_c() : game_location_c(nullptr) {}
    ~bench_plain_location_c() override { flags |= LOCATION_DESTROYING; }
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
};

// A "location_landscape_c" folder with `count` decals of 15 x 15 cells, ten a
// row 40 cells apart, each drawn with the named texture.
inline std::unique_ptr<servlib::storage_folder_c> bench_decal_landscape(std::uint32_t count, const char* texture) {
    auto land = std::make_unique<servlib::storage_folder_c>("location_landscape_c");
    auto* section = new servlib::storage_folder_c("DECALS");
    section->add(new servlib::storage_uint_c("DECAL_COUNT", count));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* d = new servlib::storage_folder_c(("DECAL_" + std::to_string(i)).c_str());
        d->add(new servlib::storage_uint_c("REGION_POINTS_COUNT", 4));
        auto* region = new servlib::storage_folder_c("REGION");
        const float x = static_cast<float>(i % 10) * 40.0f + 3.5f, z = static_cast<float>(i / 10) * 40.0f + 3.5f;
        const float px[4] = {x, x, x + 15.0f, x + 15.0f}, pz[4] = {z, z + 15.0f, z + 15.0f, z};
        for (int k = 0; k < 4; ++k) {
            region->add(new servlib::storage_float_c(("P_" + std::to_string(k) + "_X").c_str(), px[k]));
            region->add(new servlib::storage_float_c(("P_" + std::to_string(k) + "_Y").c_str(), pz[k]));
        }
        d->add(region);
        d->add(new servlib::storage_str_c("TEX_NAME", servlib::str_c(texture)));
        section->add(d);
    }
    land->add(section);
    return land;
}
