/*
 * Fills the camera parameters by key from a storage folder; a parameter block is first converted
 * to such a folder, so both sources follow the same rules.
 */
#include "game/core/map_camera_params.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

// The order must match the struct's fields, because load_folder pairs them by index: i = 3 reads
// "PITCH_MIN_DOWN" into pitch_min_down.
const char* const map_camera_params_s::kKeys[map_camera_params_s::kCount] = {
    "DIST",         "PITCH",     "PITCH_MIN_UP", "PITCH_MIN_DOWN", "PITCH_MAX_UP", "PITCH_MAX_DOWN",
    "ADDHEIGHT",    "DIST_MIN",  "DIST_MAX",     "ZNEAR",          "ZFAR",         "FOV",
};

void map_camera_params_s::load_folder(const servlib::storage_folder_c& folder) {
    float* field = fields();
    for (std::size_t i = 0; i < kCount; ++i)
        if (folder.find_item(kKeys[i]) != nullptr) field[i] = folder.get_float(kKeys[i], field[i]);
}

void map_camera_params_s::load_block(const servlib::block_par_c& block) {
    servlib::storage_folder_c folder("gamecamera");
    block.to_storage_folder(folder, true);
    load_folder(folder);
}
