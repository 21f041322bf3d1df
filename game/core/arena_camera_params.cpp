#include "game/core/arena_camera_params.h"

void arena_camera_params_s::load_folder(const servlib::storage_folder_c& folder) {
    const auto read = [&folder](const char* key, float fallback) {
        return folder.find_item(key) != nullptr ? folder.get_float(key, fallback) : fallback;
    };
    const char* const pos_keys[3] = {"posx", "posy", "posz"};
    const char* const pre_keys[3] = {"preposx", "preposy", "preposz"};
    for (int i = 0; i < 3; ++i) {
        pos[i] = read(pos_keys[i], 0.0f);
        pre_pos[i] = read(pre_keys[i], pos[i]);
    }
    pitch = read("pitch", 0.0f);
    yaw = read("yaw", 0.0f);
    dist = read("dist", 0.0f);
    pre_yaw = read("preyaw", yaw);
    pre_pitch = read("prepitch", pitch);
    pre_dist = read("predist", dist);
    fov = read("fov", 0.0f);
    min_dist = read("midist", 0.0f);
    max_dist = read("madist", 0.0f);
    min_pitch = read("mipitch", 0.0f);
    max_pitch = read("mapitch", 0.0f);
    delta_yaw = read("dyaw", 0.0f);
    w_bound = read("wbound", 0.0f);
    h_bound = read("hbound", 0.0f);
    w_speed = read("wspeed", 0.0f);
    h_speed = read("hspeed", 0.0f);
    pre_use = folder.get_int("preuse", 0) != 0;
}
