/*
 * Fills blocks of water parameters from storage folders, keeps them as one default preset plus a
 * list of named ones, and hands them to the engine water. Loading sends each child folder to the
 * default preset or through add_preset, and the chosen preset then reads its own keys. Applying
 * walks the landscape tiles, resolves each tile's preset name with find, registers a preset at its
 * first use and gives the resulting kind to the tile. engine_index carries that registration
 * through one apply and is reset to -1 before and after the walk.
 */
#include "game/location/location_water.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/servlib/storage/storage.h"
#include "game/location/landscape.h"

namespace {

void water_read_float(const servlib::storage_folder_c& folder, const char* key, float& field) {
    field = folder.get_float(key, 0.0f);
}

void water_read_text(const servlib::storage_folder_c& folder, const char* key, char (&field)[256]) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    WaterCopyName(field, item != nullptr ? item->get_str().c_str() : "");
}

// A pair is only taken from a file item of exactly two floats.
void water_read_pair(const servlib::storage_folder_c& folder, const char* key, float (&pair)[2]) {
    const servlib::storage_item_base_c* item = folder.find_item(key);
    // The kind must be checked before the cast below, as only a file item has the bytes to read. A
    // missing or other item leaves the pair at the value it had.
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return;
    std::uint32_t size = 0;
    const void* data = static_cast<const servlib::storage_file_c*>(item)->get_data(size);
    if (size != 8 || data == nullptr) return;
    std::memcpy(pair, data, 8);
}

}  // namespace

water_preset_c::water_preset_c(const servlib::str_c& name_in) : name(name_in) { set_defaults(); }

void water_preset_c::set_defaults() {
    params = WaterParams_t();
    params.fWaterLevel = 1023.5f;
    for (char (&foam)[256] : params.sMapFoam) WaterCopyName(foam, "water_foam01.dds");
    WaterCopyName(params.sMapCube, "water_cube_sky.dds");
    params.vTint[0] = 0.012f;
    params.vTint[1] = 0.382f;
    params.vTint[2] = 0.566f;
    params.vTint[3] = 1.0f;
}

void water_preset_c::read(const servlib::storage_folder_c& folder) {
    WaterParams_t& p = params;
    // The pairs depend on this reset: water_read_pair leaves its target alone when the item is
    // unusable, while the float and text readers write theirs in every case. Without it a pair
    // from an earlier read would survive.
    p = WaterParams_t();
    water_read_float(folder, "fWaterLevel", p.fWaterLevel);
    water_read_float(folder, "vTint_x", p.vTint[0]);
    water_read_float(folder, "vTint_y", p.vTint[1]);
    water_read_float(folder, "vTint_z", p.vTint[2]);
    water_read_float(folder, "vTint_w", p.vTint[3]);
    water_read_float(folder, "vTextureScale_x", p.vTextureScale[0]);
    water_read_float(folder, "vTextureScale_y", p.vTextureScale[1]);
    water_read_float(folder, "vTextureSpeed_x", p.vTextureSpeed[0]);
    water_read_float(folder, "vTextureSpeed_y", p.vTextureSpeed[1]);
    water_read_float(folder, "fBumpScale", p.fBumpScale);
    water_read_float(folder, "fDepthAlpha", p.fDepthAlpha);
    water_read_float(folder, "fDepthScale", p.fDepthScale);
    water_read_float(folder, "fFresnelBias", p.fFresnelBias);
    water_read_float(folder, "fFresnelScale", p.fFresnelScale);
    water_read_float(folder, "fFresnelAlpha", p.fFresnelAlpha);
    water_read_float(folder, "fRefrScale", p.fRefrScale);
    water_read_text(folder, "sMapCube", p.sMapCube);
    water_read_text(folder, "sMapBump", p.sMapBump);
    water_read_text(folder, "sMapBump2", p.sMapBump2);
    water_read_text(folder, "sEnvMap_0", p.sEnvMap_0);
    water_read_text(folder, "sEnvMap_1", p.sEnvMap_1);
    water_read_float(folder, "fWaterSpeed", p.fWaterSpeed);
    water_read_float(folder, "fWaterSpeed2", p.fWaterSpeed2);
    water_read_pair(folder, "vWaterDir", p.vWaterDir);
    water_read_pair(folder, "vWaterDir2", p.vWaterDir2);
    water_read_pair(folder, "vBumpScale", p.vBumpScale);
    water_read_float(folder, "fTextureRot", p.fTextureRot);
    p.bRefraction = folder.find_item("bRefraction") != nullptr && folder.get_int("bRefraction", 0) != 0 ? 1 : 0;
    water_read_float(folder, "fFoamOpacity", p.fFoamOpacity);
    water_read_float(folder, "fFoamBias", p.fFoamBias);
    water_read_float(folder, "fFoamThresh", p.fFoamThresh);
    water_read_float(folder, "fFoamMargin", p.fFoamMargin);
    water_read_float(folder, "fFoamVScale", p.fFoamVScale);
    const servlib::storage_item_base_c* swash = folder.find_item("fSwashInterim");
    p.fSwashInterim = swash != nullptr ? swash->get_double() : 0.0;
    water_read_float(folder, "fSwashInterim_Deviation", p.fSwashInterim_Deviation);
    water_read_text(folder, "sSwashEffect", p.sSwashEffect);
    for (int i = 0; i < 3; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "fFoamWidth_%d", i);
        water_read_float(folder, key, p.fFoamWidth[i]);
        std::snprintf(key, sizeof key, "fFoamVSpeed_%d", i);
        water_read_float(folder, key, p.fFoamVSpeed[i]);
        std::snprintf(key, sizeof key, "fFoamJitter_%d", i);
        water_read_float(folder, key, p.fFoamJitter[i]);
        std::snprintf(key, sizeof key, "sMapFoam_%d", i);
        water_read_text(folder, key, p.sMapFoam[i]);
    }
}

// Presets already held stay, and a folder with one of their names is skipped. Of repeated named
// folders the first wins, since add_preset returns null for the next; of repeated "default"
// folders the last wins, since each refills the same preset.
void location_water_c::load(const servlib::storage_folder_c& folder) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item->kind() != servlib::storage_kind_folder) continue;
        const auto& child = *static_cast<const servlib::storage_folder_c*>(item);
        if (std::strcmp(child.name().c_str(), "default") == 0)
            default_preset_.read(child);
        else if (water_preset_c* added = add_preset(child.name()))
            added->read(child);
    }
}

water_preset_c* location_water_c::add_preset(const servlib::str_c& name) {
    if (name.length() == 0 || std::strcmp(name.c_str(), "default") == 0) return nullptr;
    for (const auto& preset : presets_)
        if (std::strcmp(preset->name.c_str(), name.c_str()) == 0) return nullptr;
    // Each preset has its own allocation, so the pointers returned here and by find stay valid
    // when the vector grows. They end with clear.
    presets_.push_back(std::make_unique<water_preset_c>(name));
    return presets_.back().get();
}

water_preset_c* location_water_c::find(const char* name) {
    if (name == nullptr) return &default_preset_;
    for (const auto& preset : presets_)
        if (std::strcmp(preset->name.c_str(), name) == 0) return preset.get();
    return &default_preset_;
}

water_preset_c* location_water_c::get(std::uint32_t index) {
    // Index 0 belongs to the default preset, so the named ones shift by one: with two of them, 1
    // and 2 give presets_[0] and presets_[1], and 3 gives null.
    if (index == 0) return &default_preset_;
    return index <= presets_.size() ? presets_[index - 1].get() : nullptr;
}

void location_water_c::clear() {
    presets_.clear();
    default_preset_ = water_preset_c(servlib::str_c("default"));
}

void location_water_c::reset_indices() {
    default_preset_.engine_index = -1;
    for (const auto& preset : presets_) preset->engine_index = -1;
}

void location_water_c::apply(location_landscape_c& landscape, bool show_water) {
    WaterSetParams(&default_preset_.params, true, false);
    reset_indices();
    for (std::int32_t row = 0; row < landscape.size_y(); ++row) {
        for (std::int32_t column = 0; column < landscape.size_x(); ++column) {
            const tile_object_s* tile = std::as_const(landscape).tile(column, row);
            if (tile == nullptr || tile->water_preset.length() == 0) continue;
            water_preset_c* preset = find(tile->water_preset.c_str());
            // A tile whose name matches no preset also stops here, because find answers it with
            // the default preset. Such a tile gets no kind and no registration.
            if (preset == &default_preset_) continue;
            // If ten tiles name one preset, the first registers it and the other nine reuse the
            // index. A negative result leaves the index negative, so this tile is skipped and the
            // next one naming the preset tries again.
            if (preset->engine_index < 0) preset->engine_index = WaterAddKind(&preset->params);
            // Tiles are numbered row by row: in a landscape 10 tiles wide, column 3 of row 2 is
            // tile 23.
            if (preset->engine_index >= 0) WaterSetTileKind(row * landscape.size_x() + column, preset->engine_index);
        }
    }
    reset_indices();
    if (!show_water) {
        WaterSetExtraTexture("");
        WaterSetFlag(false);
    } else {
        WaterSetFlag(true);
    }
    // The heights are exported even when show_water is false.
    landscape.export_water_heights();
}
