// location_water_c: a location's water presets, the "default" preset and
// the named presets the landscape tiles refer to. A preset is one block of
// the engine's water parameters; its level plus a cell's water offset is the
// water height the landscape answers. Applying hands the presets to the
// engine water: the default one as its base parameters, every named one a
// tile uses as a water kind of those tiles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/qvt/world/water.h"
#include "engine/servlib/files/path.h"

namespace servlib {
class storage_folder_c;
}
class location_landscape_c;

class water_preset_c {
public:
    explicit water_preset_c(const servlib::str_c& name_in);

    // The engine defaults, then the values a new preset starts with (level
    // 1023.5, the sea tint, the sky cube and the foam maps).
    void set_defaults();
    // The whole block from the engine defaults, then every key of the
    // folder: an absent number reads 0, an absent text empty, "bRefraction"
    // 0; the three pairs are taken only from an 8-byte file item.
    void read(const servlib::storage_folder_c& folder);

    WaterParams_t params;
    servlib::str_c name;
    std::int32_t engine_index = -1;
};

class location_water_c {
public:
    location_water_c() : default_preset_(servlib::str_c("default")) {}

    // The "water" section: "default" fills the default preset, every other
    // child folder adds a preset of its name and fills it; a second folder
    // of a name already present, and other items, are not read.
    void load(const servlib::storage_folder_c& folder);
    // A new preset of that name, or null for an empty name, "default" or a
    // name already present.
    water_preset_c* add_preset(const servlib::str_c& name);
    // The first named preset of that name; the default preset for null or
    // when none matches.
    water_preset_c* find(const char* name);
    // 0: the default preset; 1..count: the named presets in order; else null.
    water_preset_c* get(std::uint32_t index);
    water_preset_c& default_preset() { return default_preset_; }
    std::uint32_t preset_count() const { return static_cast<std::uint32_t>(presets_.size()); }
    void clear();

    // The default preset becomes the engine water's base; every tile with a
    // named preset gets that preset's kind (registered once per apply); the
    // extra texture and the forced-surface flag follow show_water; last the
    // landscape exports its water heights.
    void apply(location_landscape_c& landscape, bool show_water);

private:
    void reset_indices();

    water_preset_c default_preset_;
    std::vector<std::unique_ptr<water_preset_c>> presets_;
};
