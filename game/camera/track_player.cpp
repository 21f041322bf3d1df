/*
 * Turns a clock in seconds into a fractional key index and blends the four keys around it into a
 * transform and a field of view. Load takes the track from the core and leaves it stopped, Play
 * lets Advance move the clock, and Evaluate reads the clock without changing it. The file's bytes
 * are read in place, so they must stay alive while a player points at them.
 */
#include "game/camera/track_player.h"

#include "game/camera/camera_facts.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

std::uint32_t track_word(const core_file_buffer_s* data, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, data->data.data() + offset, sizeof value);
    return value;
}

// The second remainder is for negative keys, since % keeps the sign: key -1 of 90 gives -1, then
// 89. n must not be zero.
std::int64_t wrap_key(std::int64_t x, std::int64_t n) { return ((x % n) + n) % n; }
std::int64_t clamp_key(std::int64_t x, std::int64_t n) { return std::clamp<std::int64_t>(x, 0, n - 1); }

}  // namespace

bool camera_track_player_c::Load(const char* name_) {
    // Cleared before the lookup, so a failed load leaves no track instead of the former one.
    name.clear();
    time = 0.0;
    data = nullptr;
    loop = playing = false;
    if (g_core == nullptr || name_ == nullptr) return false;
    data = g_core->get_track_file(name_);
    if (data == nullptr) return false;
    name = name_;
    return true;
}

bool camera_track_player_c::Play() {
    if (data == nullptr) return false;
    playing = true;
    return true;
}

bool camera_track_player_c::Stop() {
    if (data == nullptr) return false;
    playing = false;
    return true;
}

void camera_track_player_c::Clear() {
    name.clear();
    data = nullptr;
    time = 0.0;
    loop = false;
}

std::uint32_t camera_track_player_c::rate() const { return data != nullptr ? track_word(data, 4) : 0; }
std::uint32_t camera_track_player_c::count() const { return data != nullptr ? track_word(data, 8) : 0; }

// Needs a track and an index below count(); neither is checked here. Keys follow 12 header bytes,
// so key 2 starts at 12 + 2 * 32 = 76.
camera_track_key_s camera_track_player_c::key(std::uint32_t index) const {
    camera_track_key_s k{};
    std::memcpy(&k, data->data.data() + 12 + static_cast<std::size_t>(index) * sizeof k, sizeof k);
    return k;
}

double camera_track_player_c::Duration() const {
    if (loop) return std::numeric_limits<double>::max();
    if (data == nullptr || rate() == 0) return 0.0;
    return static_cast<float>(count()) / static_cast<float>(rate());
}

void camera_track_player_c::Advance(double dt) {
    if (!playing || data == nullptr) return;
    // The pause holds the clock but leaves `playing` set, so the track goes on by itself
    // afterwards.
    if (game_ui_port_c* ui = camera_facts().game_ui(); ui != nullptr && ui->pause_flags != 0) return;
    const std::uint32_t r = rate(), n = count();
    if (r == 0) return;  // refused by the loader; never divide by it
    time += dt;
    if (loop) time = std::fmod(time, static_cast<double>(n) / static_cast<double>(r));
    // With 90 keys at 30 per second, time 3.0 gives key 90, one past the last index, and playback
    // ends.
    if (!loop && std::floor(static_cast<float>(r) * static_cast<float>(time)) >= static_cast<float>(n)) playing = false;
}

bool camera_track_player_c::Evaluate(D3DXMATRIX* out, float* fov) const {
    if (data == nullptr) return false;
    const std::int64_t n = count();
    if (n == 0) return false;
    // At 30 keys per second, time 1.25 gives 37.5: keys 37 and 38 are blended with s = 0.5, while
    // 36 and 39 shape the curve.
    const float f = static_cast<float>(rate()) * static_cast<float>(time);
    const float fi = std::floor(f);
    const float s = f - fi;
    // Far beyond the end the key index saturates rather than overflowing.
    const std::int64_t i = static_cast<std::int64_t>(std::clamp(fi, -1.0e15f, 1.0e15f));
    std::int64_t i0, i1, i2, i3;
    if (loop) {
        i0 = wrap_key(i - 1, n);
        i1 = wrap_key(i, n);
        i2 = wrap_key(i1 + 1, n);
        i3 = wrap_key(i1 + 2, n);
    } else {
        // Missing neighbours repeat the end key: with 90 keys, f = 95.25 makes all four indices 89
        // and the last pose holds.
        i0 = clamp_key(i - 1, n);
        i1 = clamp_key(i, n);
        i2 = clamp_key(i1 + 1, n);
        i3 = clamp_key(i1 + 2, n);
    }
    const camera_track_key_s k0 = key(static_cast<std::uint32_t>(i0)), k1 = key(static_cast<std::uint32_t>(i1)),
                             k2 = key(static_cast<std::uint32_t>(i2)), k3 = key(static_cast<std::uint32_t>(i3));
    float p[3];
    for (int a = 0; a < 3; ++a) {
        const float p0 = k0.position[a], p1 = k1.position[a], p2 = k2.position[a], p3 = k3.position[a];
        // The cubic gives p1 at s = 0 and p2 at s = 1, so neighbouring segments meet. For 0, 10,
        // 20, 30, c2 and c3 are zero and s = 0.5 gives 15.
        const float c1 = (p2 - p0) * 0.5f;
        const float c2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
        const float c3 = 1.5f * (p1 - p2) + 0.5f * (p3 - p0);
        p[a] = p1 + s * c1 + s * s * c2 + s * s * s * c3;
    }
    const auto quat = [](const camera_track_key_s& k) {
        return platform::D3DXQUATERNION{k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3]};
    };
    const platform::D3DXQUATERNION q0 = quat(k0), q1 = quat(k1), q2 = quat(k2), q3 = quat(k3);
    platform::D3DXQUATERNION a, b, c, q;
    platform::D3DXQuaternionSquadSetup(&a, &b, &c, &q0, &q1, &q2, &q3);
    platform::D3DXQuaternionSquad(&q, &q1, &a, &b, &c, s);
    const platform::D3DXVECTOR3 translation{p[0], p[1], p[2]};
    platform::D3DXMatrixTransformation(out, nullptr, nullptr, nullptr, nullptr, &q, &translation);
    *fov = s * k2.fov + (1.0f - s) * k1.fov;
    return true;
}

bool CameraTrackStartPoint(const char* name, const D3DXMATRIX& frame, Vec4_t* out) {
    camera_track_player_c player;
    if (!player.Load(name) || player.count() == 0) return false;
    const camera_track_key_s k = player.key(0);
    const platform::D3DXQUATERNION q{k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3]};
    const platform::D3DXVECTOR3 translation{k.position[0], k.position[1], k.position[2]};
    D3DXMATRIX key, world;
    platform::D3DXMatrixTransformation(&key, nullptr, nullptr, nullptr, nullptr, &q, &translation);
    // The key's transform applies first, then the frame: a key at (1, 2, 3) in an unrotated frame
    // at (10, 0, 0) starts at (11, 2, 3).
    platform::D3DXMatrixMultiply(&world, &key, &frame);
    *out = Vec4_t{world._41, world._42, world._43, world._44};
    return true;
}
