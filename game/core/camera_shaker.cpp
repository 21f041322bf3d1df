#include "game/core/camera_shaker.h"

#include <cstring>

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

camera_shaker_c& game_camera_shaker() {
    static camera_shaker_c shaker;
    return shaker;
}

bool CameraShaker_Add(camera_shaker_c& shaker, const char* curve, const void* owner, float falloff) {
    // No shakes in battle with that setting.
    const game_config_c* config = g_game_config();
    if (config != nullptr && config->r_anim_speed == 2 && g_core != nullptr && g_core->ui &&
        g_core->ui->get_arena_form() != nullptr)
        return false;
    const core_file_buffer_s* cached = g_core != nullptr ? g_core->get_shaker_file(curve) : nullptr;
    if (cached == nullptr) return false;
    auto shake = std::make_unique<camera_shake_s>();
    // The shake keeps its own copy: it may outlive the core's cache.
    shake->curve = cached->data;
    shake->falloff = falloff;
    shake->owner = owner;
    shaker.shakes.push_back(std::move(shake));
    return true;
}

void CameraShaker_SetForObject(camera_shaker_c& shaker, const void* owner, const float position[4]) {
    for (const auto& shake : shaker.shakes)
        if (shake->owner == owner) std::memcpy(shake->source, position, sizeof shake->source);
}

void CameraShaker_ForgetOwner(camera_shaker_c& shaker, const void* owner) {
    if (owner == nullptr) return;
    for (const auto& shake : shaker.shakes)
        if (shake->owner == owner) shake->owner = nullptr;
}
