// A location's landscape of 2 x 2 tiles of 16 x 16 samples, one unit apart,
// whose heights a function of the sample's column and row gives.
#pragma once

#include "engine/servlib/storage/storage.h"
#include "game/location/game_location.h"
#include "game/location/landscape.h"

#include <cstdint>
#include <vector>

namespace worldtest {

template <typename Height>
void load_height_landscape(game_location_c& location, Height&& height) {
    servlib::storage_folder_c record("location_landscape_c");
    record.add(new servlib::storage_int_c("lsizex", 2));
    record.add(new servlib::storage_int_c("lsizey", 2));
    std::vector<float> heights;
    for (std::int32_t ty = 0; ty < 2; ++ty)
        for (std::int32_t tx = 0; tx < 2; ++tx)
            for (std::int32_t r = 0; r < 16; ++r)
                for (std::int32_t c = 0; c < 16; ++c) heights.push_back(height(tx * 16 + c, ty * 16 + r));
    record.add(new servlib::storage_file_c("ldata", heights.data(), static_cast<std::uint32_t>(heights.size() * 4)));
    location.landscape().serialize(record, 0, -1);
}

}  // namespace worldtest
