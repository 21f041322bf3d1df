// location_water_c: a location's water presets, the "default" preset and
// the named presets the landscape tiles refer to. A preset holds the water
// level the landscape answers its water heights from ("fWaterLevel",
// 1023.5 for a new preset).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/servlib/files/path.h"

namespace servlib {
class storage_folder_c;
}

class water_preset_c {
public:
    static constexpr float default_level = 1023.5f;

    explicit water_preset_c(const servlib::str_c& name_in) : name(name_in) {}
    // Reads the preset's keys from its folder (absent keys keep their value).
    void load(const servlib::storage_folder_c& folder);

    float level = default_level;
    servlib::str_c name;
    std::int32_t engine_index = -1;
};

class location_water_c {
public:
    location_water_c() : default_preset_(servlib::str_c("default")) {}

    // "default" fills the default preset; every other child folder fills the
    // preset of its name, made when missing; other items are ignored.
    void load(const servlib::storage_folder_c& folder);
    // The named preset, made with the new-preset values when missing.
    water_preset_c* add_preset(const servlib::str_c& name);
    // The named preset ("default" included), or null.
    water_preset_c* find(const char* name);
    water_preset_c& default_preset() { return default_preset_; }
    std::uint32_t preset_count() const { return static_cast<std::uint32_t>(presets_.size()); }
    void clear();

private:
    water_preset_c default_preset_;
    std::vector<std::unique_ptr<water_preset_c>> presets_;
};
