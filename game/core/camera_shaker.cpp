/*
 * Keeps a list of running camera shakes and turns them into one angle per update. CameraShaker_Add
 * copies a cached curve into a new shake, CameraShaker_SetForObject places it by its owner, and
 * CameraShaker_Update sums CameraShake_Value over the list and removes what has run out. The owner
 * pointer is only compared, never followed, but an owner that goes must still pass through
 * CameraShaker_ForgetOwner, or a later object at the same address would move its shakes.
 */
#include "game/core/camera_shaker.h"

#include <algorithm>
#include <cmath>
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
    // Null already means no owner, so there is nothing to clear.
    if (owner == nullptr) return;
    for (const auto& shake : shaker.shakes)
        if (shake->owner == owner) shake->owner = nullptr;
}

namespace {

// The cached curve: duration, amplitude, point count, reserved, then the
// points (normalised time, value).
struct shake_curve_view_s {
    float duration = 0.0f;
    float amplitude = 0.0f;
    std::uint32_t count = 0;
    const std::uint8_t* points = nullptr;
};

bool shake_curve(const std::vector<std::uint8_t>& bytes, shake_curve_view_s& out) {
    if (bytes.size() < 16) return false;
    std::memcpy(&out.duration, bytes.data(), 4);
    std::memcpy(&out.amplitude, bytes.data() + 4, 4);
    std::memcpy(&out.count, bytes.data() + 8, 4);
    // The count in the header is cut to the whole 8-byte points really present: 40 bytes hold (40
    // - 16) / 8 = 3 points even if it says 10. The view points into bytes, which must outlive it.
    out.count = std::min<std::uint32_t>(out.count, static_cast<std::uint32_t>((bytes.size() - 16) / 8));
    out.points = bytes.data() + 16;
    return out.duration > 0.0f;
}

void shake_point(const shake_curve_view_s& curve, std::uint32_t k, float& t, float& v) {
    std::memcpy(&t, curve.points + 8u * k, 4);
    std::memcpy(&v, curve.points + 8u * k + 4u, 4);
}

}  // namespace

float CameraShake_Value(const camera_shake_s& shake, const float eye[3]) {
    shake_curve_view_s curve;
    if (!shake_curve(shake.curve, curve) || curve.count == 0) return 0.0f;
    const float u = std::clamp(static_cast<float>(shake.time / curve.duration), 0.0f, 1.0f);
    const float dx = shake.source[0] - eye[0];
    const float dy = shake.source[1] - eye[1];
    const float dz = shake.source[2] - eye[2];
    const float attenuation = std::exp(-shake.falloff * std::sqrt(dx * dx + dy * dy + dz * dz));
    float t0 = 0.0f, v0 = 0.0f;
    shake_point(curve, 0, t0, v0);
    float value = v0;
    if (u >= t0) {
        float last_t = t0, last_v = v0;
        value = v0;
        bool found = false;
        for (std::uint32_t k = 1; k < curve.count && !found; ++k) {
            float t = 0.0f, v = 0.0f;
            shake_point(curve, k, t, v);
            if (last_t <= u && u <= t) {
                const float span = t - last_t;
                // Interpolates between the two points: from (0, 0) to (0.5, 1), u = 0.25 gives f =
                // 0.5 and value 0.5. Two points at one time take the later value instead of
                // dividing by zero.
                const float f = span > 0.0f ? (u - last_t) / span : 1.0f;
                value = f * v + (1.0f - f) * last_v;
                found = true;
            }
            last_t = t;
            last_v = v;
        }
        // Past the last point its value holds.
        if (!found) value = last_v;
    }
    return value * 2.0f * curve.amplitude * attenuation;
}

float CameraShaker_Update(camera_shaker_c& shaker, double dt, const float eye[3]) {
    float sum = 0.0f;
    std::size_t i = 0;
    while (i < shaker.shakes.size()) {
        camera_shake_s& shake = *shaker.shakes[i];
        shake_curve_view_s curve;
        // The value is taken before time advances, so a new shake starts at time 0.
        if (shake_curve(shake.curve, curve) && shake.time <= curve.duration) {
            sum += CameraShake_Value(shake, eye);
            shake.time += dt;
            ++i;
            continue;
        }
        // i stays put, so the shake moved into this slot is still handled in this pass.
        shaker.shakes[i] = std::move(shaker.shakes.back());
        shaker.shakes.pop_back();
    }
    return sum;
}
