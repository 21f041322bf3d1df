#include "game/location/location_water.h"

#include <cstring>

#include "engine/servlib/storage/storage.h"

void water_preset_c::load(const servlib::storage_folder_c& folder) { level = folder.get_float("fWaterLevel", level); }

void location_water_c::load(const servlib::storage_folder_c& folder) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item->kind() != servlib::storage_kind_folder) continue;
        const auto& child = *static_cast<const servlib::storage_folder_c*>(item);
        if (std::strcmp(child.name().c_str(), "default") == 0)
            default_preset_.load(child);
        else
            add_preset(child.name())->load(child);
    }
}

water_preset_c* location_water_c::add_preset(const servlib::str_c& name) {
    if (water_preset_c* known = find(name.c_str())) return known;
    presets_.push_back(std::make_unique<water_preset_c>(name));
    return presets_.back().get();
}

water_preset_c* location_water_c::find(const char* name) {
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, "default") == 0) return &default_preset_;
    for (const auto& preset : presets_)
        if (std::strcmp(preset->name.c_str(), name) == 0) return preset.get();
    return nullptr;
}

void location_water_c::clear() {
    presets_.clear();
    default_preset_ = water_preset_c(servlib::str_c("default"));
}
