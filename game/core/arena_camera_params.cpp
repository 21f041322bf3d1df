/*
 * Fills one camera parameter record from either of two sources, each through a small local reader
 * that holds that source's rule for missing keys. The storage form is taken as it stands, while
 * the configuration form is scaled from degrees where the field is an angle. In both loaders the
 * main fields come first, because the pre_ fields are derived from them.
 */
#include "game/core/arena_camera_params.h"

#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

void arena_camera_params_s::load_folder(const servlib::storage_folder_c& folder) {
    const auto read = [&folder](const char* key, float fallback) {
        return folder.find_item(key) != nullptr ? folder.get_float(key, fallback) : fallback;
    };
    const char* const pos_keys[3] = {"posx", "posy", "posz"};
    const char* const pre_keys[3] = {"preposx", "preposy", "preposz"};
    for (int i = 0; i < 3; ++i) {
        pos[i] = read(pos_keys[i], 0.0f);
        // Must follow the read of pos[i]: with "posy" 900 and no "preposy", pre_pos[1] becomes
        // 900, not the value from before the load.
        pre_pos[i] = read(pre_keys[i], pos[i]);
    }
    pitch = read("pitch", 0.0f);
    yaw = read("yaw", 0.0f);
    dist = read("dist", 0.0f);
    // These three fall back on yaw, pitch and dist, so they stay below those reads.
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

void arena_camera_params_s::load_config() {
    const servlib::block_par_c* block = game_config().config_table().get_block(u"gamecamera");
    if (block == nullptr) return;
    const auto read = [block](const char16_t* key, float& field, float scale, bool zero_when_missing) {
        // The scale applies only to a value that is present: an ARENA_FOV of 30 is stored as about
        // 0.5236 radians, while a kept field is already in radians.
        if (const servlib::bp_str_t* value = block->get_par(key))
            field = value->to_float() * scale;
        else if (zero_when_missing)
            field = 0.0f;
    };
    read(u"ARENA_POS_X", pos[0], 1.0f, false);
    // The configuration's Z is the height and its Y the depth, so the two keys cross over here.
    read(u"ARENA_POS_Z", pos[1], 1.0f, false);
    read(u"ARENA_POS_Y", pos[2], 1.0f, false);
    read(u"ARENA_PITCH", pitch, kDegree, false);
    read(u"ARENA_YAW", yaw, kDegree, false);
    read(u"ARENA_FOV", fov, kDegree, false);
    read(u"ARENA_MIN_DIST", min_dist, 1.0f, false);
    read(u"ARENA_MAX_DIST", max_dist, 1.0f, false);
    read(u"ARENA_MIN_PITCH", min_pitch, kDegree, false);
    read(u"ARENA_MAX_PITCH", max_pitch, kDegree, false);
    read(u"ARENA_DELTA_YAW", delta_yaw, kDegree, false);
    read(u"ARENA_DIST", dist, 1.0f, false);
    // These four pass true, so a bound or speed from an earlier load does not linger.
    read(u"ARENA_WBOUND", w_bound, 1.0f, true);
    read(u"ARENA_HBOUND", h_bound, 1.0f, true);
    read(u"ARENA_WSPEED", w_speed, 1.0f, true);
    read(u"ARENA_HSPEED", h_speed, 1.0f, true);
    read(u"ARENA_Z_NEAR", z_near, 1.0f, false);
    read(u"ARENA_Z_FAR", z_far, 1.0f, false);
    for (int i = 0; i < 3; ++i) pre_pos[i] = pos[i];
    pre_use = false;
    pre_yaw = yaw;
    pre_pitch = pitch;
    pre_dist = dist;
}
