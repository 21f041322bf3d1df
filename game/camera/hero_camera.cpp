/*
 * Runs the adventure map's hero-follow camera, an orbit given by yaw, pitch and distance round a
 * look-at point that trails the hero. Each Update turns mouse and keys into new orbit values,
 * clamps them, lets the automatic turn adjust the yaw, then places the eye and eases the look-at
 * point. After input or movement the eye is tested for collisions and the pitch raised towards its
 * limit if it is blocked. The same parameters and angles are what the save and restore methods
 * carry, and the angle helpers keep turns on the short way round.
 */
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "game/atoms/atom_hero.h"
#include "game/camera/camera_facts.h"
#include "game/camera/camera_records.h"
#include "game/camera/game_controllers.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kHeroDegree = 0.017453292519943295f;
constexpr float kHeroTwoPi = 6.2831854820251465f;
constexpr float kHeroPi = 3.1415927f;
constexpr float kTenthDegree = 0.001745329238474369f;
constexpr float kRotateScale = 0.06666f;
constexpr std::uint32_t kCoreNoHero = 0x10;
constexpr std::uint32_t kRotateButtons = 2 | 4;  // right, middle
// Bits of the UI's pause_flags that stop zooming while a blocking form is open; without such a
// form they have no effect on it.
constexpr std::uint32_t kZoomPauses = 0x400 | 0x800 | 0x20000;
constexpr unsigned kDikHome = 0xC7;
constexpr unsigned kDikEnd = 0xCF;
constexpr int kMaxEyeTests = 64;

Vec4_t hero_position() {
    if (g_core == nullptr) return {0.0f, 0.0f, 0.0f, 1.0f};
    return {g_core->hero_spot[0], g_core->hero_spot[1], g_core->hero_spot[2], g_core->hero_spot[3]};
}

float length3(const Vec4_t& a, const Vec4_t& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

float GameCameraWrapAngle(float a) {
    // Infinity would never leave the loops below, so non-finite angles go back unchanged.
    if (!std::isfinite(a)) return a;
    // Beyond 64 turns fmod does the bulk of the work, which keeps the loops short. They then
    // settle the range: 4.0 becomes 4.0 - 6.2832 = -2.2832.
    if (std::fabs(a) > 64.0f * kHeroTwoPi) a = std::fmod(a, kHeroTwoPi);
    while (a > kHeroPi) a -= kHeroTwoPi;
    while (a <= -kHeroPi) a += kHeroTwoPi;
    return a;
}

namespace {

// The signed turn from a to b, both taken into [0, 2pi) first.
float signed_turn(float a, float b) {
    // A non-finite angle gives no turn, and minus infinity would otherwise hold the loops below
    // forever. Those loops only add turns, so callers pass angles already wrapped by
    // GameCameraWrapAngle.
    if (!std::isfinite(a) || !std::isfinite(b)) return 0.0f;
    while (a < 0.0f) a += kHeroTwoPi;
    while (b < 0.0f) b += kHeroTwoPi;
    float diff = b - a;
    // Takes the short way across zero. From -0.1 to 0.1 the angles become 6.1832 and 0.1, their
    // difference -6.0832, and adding a full turn gives 0.2.
    if (a >= kHeroPi && diff < -kHeroPi) diff += kHeroTwoPi;
    if (a < kHeroPi && diff > kHeroPi) diff -= kHeroTwoPi;
    return diff;
}

}  // namespace

Vec4_t GameCameraForward(float yaw, float pitch) {
    const float cp = std::cos(pitch);
    // Yaw 0 and pitch 0 look along +z. A positive pitch looks down, so an eye set back along this
    // vector rises as the pitch grows.
    Vec4_t f{std::sin(yaw) * cp, -std::sin(pitch), std::cos(yaw) * cp, 0.0f};
    const float n = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    if (n > 0.0f) f.x /= n, f.y /= n, f.z /= n;
    return f;
}

// ---- the parent ---------------------------------------------------------------------------

CamCtl_LookAtLocalHeroParent_c::CamCtl_LookAtLocalHeroParent_c(Camera_c* camera) {
    params.set_defaults();
    game_location_c* location = nullptr;
    if (g_core != nullptr && g_core->session) location = g_core->session->current_location();
    // The location's own parameters replace the whole set and config.txt is then not consulted;
    // the config block is laid over the defaults set above.
    if (location != nullptr && (location->flags & LOCATION_GAME_CAMERA) != 0) {
        params = location->map_camera;
    } else if (const servlib::block_par_c* block = game_config().config_table().get_block(u"gamecamera")) {
        params.load_block(*block);
    }
    yaw = 0.0f;
    // The parameters keep angles in degrees, while the yaw and pitch members and the camera work
    // in radians.
    pitch = params.pitch * kHeroDegree;
    if (camera != nullptr) camera->SetFov(params.fov * kHeroDegree, 0.0);
    look_at = hero_position();
    if (camera != nullptr) {
        camera->SetNearFar(params.z_near, params.z_far);
        camera->SetController(this);
        SetCamera(camera);
    }
}

bool CamCtl_LookAtLocalHeroParent_c::MoveTo(const float*, const float*, double) {
    DAchtung("CamCtl_LookAtLocalHeroParent_c:: no move available for game cameras");
    return false;
}

bool CamCtl_LookAtLocalHeroParent_c::Save(servlib::storage_folder_c&) { return true; }

void CamCtl_LookAtLocalHeroParent_c::PitchLimits(float& min_pitch, float& max_pitch) const {
    // The share is taken of dist_max, not of the range between the limits. With dist_min 10 and
    // dist_max 40, a distance of 40 gives t = 1 - 0.25 = 0.75, so the limits then lie three
    // quarters of the way from the "down" to the "up" values.
    float t = params.dist / params.dist_max - params.dist_min / params.dist_max;
    if (t < 0.0f) t = 0.0f;
    min_pitch = (params.pitch_min_down + t * (params.pitch_min_up - params.pitch_min_down)) * kHeroDegree;
    max_pitch = (params.pitch_max_down + t * (params.pitch_max_up - params.pitch_max_down)) * kHeroDegree;
}

void CamCtl_LookAtLocalHeroParent_c::SetDistance(float distance) {
    params.dist = distance;
    if (params.dist > params.dist_max) params.dist = params.dist_max;
    if (params.dist < params.dist_min) params.dist = params.dist_min;
    // The limits depend on the distance, so they are worked out only after it has been clamped.
    float lo = 0.0f, hi = 0.0f;
    PitchLimits(lo, hi);
    if (pitch > hi) pitch = hi;
    if (pitch < lo) pitch = lo;
}

void CamCtl_LookAtLocalHeroParent_c::RestoreState(const float state[15]) {
    // Copies raw floats over the parameters, so the size and field order of map_camera_params_s
    // are part of the save format. The twelve floats before yaw belong to it; a larger struct
    // would swallow yaw and pitch as parameters.
    std::memcpy(params.fields(), state, sizeof params);
    yaw = state[12];
    pitch = state[13];
    if (state[14] > hero_camera_record_s::kMinFov)
        if (Camera_c* camera = GetCamera()) camera->SetFov(state[14], 0.0);
}

void CamCtl_LookAtLocalHeroParent_c::WriteState(std::vector<std::uint8_t>& out) const {
    hero_camera_record_s record;
    record.params = params;
    record.yaw = yaw;
    record.pitch = pitch;
    // Without a camera the field of view is written as 0, which RestoreState ignores, leaving the
    // camera's own value in place.
    record.fov = GetCamera() != nullptr ? GetCamera()->FovFader().value : 0.0f;
    record.write_d1(out);
}

// ---- the hero camera -------------------------------------------------------------------------

CamCtl_LookAtLocalHero_c::CamCtl_LookAtLocalHero_c(for_load_t) : CamCtl_LookAtLocalHeroParent_c(nullptr) {
    // Update works with differences of the accumulated mouse position. Starting from the present
    // value keeps the first frame from turning the camera by all earlier movement.
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const auto at = mouse->GetAccumulated();
        last_mouse[0] = at.x;
        last_mouse[1] = at.y;
    }
}

CamCtl_LookAtLocalHero_c::CamCtl_LookAtLocalHero_c(Camera_c* camera) : CamCtl_LookAtLocalHeroParent_c(camera) {
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const auto at = mouse->GetAccumulated();
        last_mouse[0] = at.x;
        last_mouse[1] = at.y;
    }
    // Comes last, when the parameters, angles and look_at already hold their starting values.
    if (g_core != nullptr && g_core->hero_atom != nullptr)
        static_cast<atom_hero_c*>(g_core->hero_atom)->aim_camera(this);
}

CamCtl_LookAtLocalHero_c* CamCtl_LookAtLocalHero_c::CreateForLoad() { return new CamCtl_LookAtLocalHero_c(for_load_t{}); }

void CamCtl_LookAtLocalHero_c::SyncFromCamera() {
    auto_timer = 0.0;
    look_at = hero_position();
    if (Camera_c* camera = GetCamera()) {
        Vec4_t eye{};
        camera->GetPosition(&eye);
        // Only the distance is taken from the camera; yaw and pitch stay as they were. The
        // distance is measured from the hero's position and not clamped here, which Update does
        // when input is open.
        params.dist = length3(look_at, eye);
    }
}

bool CamCtl_LookAtLocalHero_c::Save(servlib::storage_folder_c& folder) {
    hero_camera_record_s record;
    record.params = params;
    record.yaw = yaw;
    record.pitch = pitch;
    record.fov = GetCamera() != nullptr ? GetCamera()->FovFader().value : 0.0f;
    // The look-at point trails the hero, so the record holds both positions.
    std::memcpy(record.look_at, &look_at, sizeof record.look_at);
    const Vec4_t hero = hero_position();
    std::memcpy(record.hero, &hero, sizeof record.hero);
    record.save(folder);
    return true;
}

Vec4_t CamCtl_LookAtLocalHero_c::EyeAt(const Vec4_t& look, float at_pitch) const {
    const Vec4_t f = GameCameraForward(yaw, at_pitch);
    // The eye sits dist behind the look-at point along the view direction, lifted by add_height.
    // At a distance of 10 and a pitch of 30 degrees it is 5 above that lifted point and 8.66 away
    // horizontally.
    return {look.x - params.dist * f.x, look.y + params.add_height - params.dist * f.y, look.z - params.dist * f.z,
            1.0f};
}

Vec4_t CamCtl_LookAtLocalHero_c::PlaceEye(const Vec4_t& look, float pitch_limit, bool collision_test) {
    if (!collision_test) return EyeAt(look, pitch);
    camera_facts_c& facts = camera_facts();
    const float radius = facts.game_ui() != nullptr ? facts.camera_eye_radius() : 3.0f;
    // Bisection between a blocked pitch (lo) and the upper end (hi). From 0.2 with a limit of 1.0,
    // a blocked first test leads to 0.6; if that is free, hi becomes 0.6 and 0.4 is tried next, so
    // the search closes in on the lowest free pitch of the interval it follows.
    float lo = pitch, hi = pitch_limit;
    bool first = true;
    Vec4_t eye = EyeAt(look, pitch);
    // Bounded: a collision world that changes under the search must not
    // hold the frame.
    for (int test = 0; test < kMaxEyeTests; ++test) {
        eye = EyeAt(look, pitch);
        const float at[4] = {eye.x, eye.y, eye.z, eye.w};
        if (facts.eye_collides(at, radius)) {
            lo = pitch;
            pitch = (pitch + hi) / 2.0f;
            first = false;
            // While hi is below the limit a free pitch is known, so the search goes on until a
            // test succeeds. If hi is still the limit and the interval is under a tenth of a
            // degree, it gives up and returns the last eye tested, though blocked.
            if (hi - lo > kTenthDegree || hi < pitch_limit) continue;
            break;
        }
        // The starting pitch was free: leave it untouched, so that Update sees no change.
        if (first) break;
        hi = pitch;
        pitch = (lo + pitch) / 2.0f;
        if (!(hi - lo > kTenthDegree)) break;
    }
    return eye;
}

void CamCtl_LookAtLocalHero_c::Update(double dt) {
    if (g_core != nullptr) {
        if (g_core->hero_atom == nullptr)
            g_core->flags |= kCoreNoHero;
        else
            g_core->flags &= ~kCoreNoHero;
    }
    camera_facts_c& facts = camera_facts();
    game_ui_port_c* ui = facts.game_ui();
    InputDeviceMouse_c* mouse = InputGetMouse();
    InputDeviceKeyboard_c* keys = InputGetKeyboard();
    const bool input_open = mouse != nullptr && keys != nullptr && (ui == nullptr || !facts.input_locked());
    const bool blocking = ui != nullptr && facts.has_blocking_form();
    const bool zoom_open = ui != nullptr && (!blocking || (ui->pause_flags & kZoomPauses) == 0);

    // With input closed the limit equals the current pitch, so a collision search has no room to
    // raise the eye.
    float search_limit = pitch;
    bool changed = false;
    if (input_open) {
        const camera_options_s options = facts.options();
        const auto at = mouse->GetAccumulated();
        const float dx = at.x - last_mouse[0], dy = at.y - last_mouse[1];
        last_mouse[0] = at.x;
        last_mouse[1] = at.y;
        const std::uint32_t buttons = mouse->GetButtons();
        const float dtf = static_cast<float>(dt);
        if (zoom_open) {
            const float before = params.dist;
            if (!facts.buy_form_open()) params.dist -= mouse->GetWheelDelta() * dtf * options.map_camera_wheel_sens;
            if (keys->IsKeyDown(kDikHome)) params.dist += options.map_camera_dist_sens * dtf;
            if (keys->IsKeyDown(kDikEnd)) params.dist -= options.map_camera_dist_sens * dtf;
            // Compared before the clamp below, so zooming against a limit still counts as a change
            // and brings on the collision test.
            changed = params.dist != before;
        }
        if (params.dist > params.dist_max) params.dist = params.dist_max;
        if (params.dist < params.dist_min) params.dist = params.dist_min;

        if ((buttons & kRotateButtons) == 0) {
            rotation_blocked = false;
        } else if ((prev_buttons & kRotateButtons) != kRotateButtons && blocking) {
            // Once set, this holds until both rotate buttons are up, so closing the form in the
            // middle of a drag does not start a rotation.
            rotation_blocked = true;
            facts.clear_auto_camera();
        }
        prev_buttons = buttons;

        if (facts.building_camera_locked()) {
            facts.clear_auto_camera();
        } else if ((buttons & kRotateButtons) != 0 && !rotation_blocked) {
            const float yaw0 = yaw, pitch0 = pitch;
            yaw += dx * kRotateScale * g_cl_mouse_sens * options.map_camera_sens_x;
            pitch += dy * kRotateScale * g_cl_mouse_sens * options.map_camera_sens_y;
            // Holding a rotate button cancels the automatic turn even if the mouse has not moved.
            facts.clear_auto_camera();
            if (yaw != yaw0 || pitch != pitch0) changed = true;
        }

        float min_pitch = 0.0f, max_pitch = 0.0f;
        // Taken after the zoom, because the limits follow the new distance.
        PitchLimits(min_pitch, max_pitch);
        if (pitch > max_pitch) pitch = max_pitch;
        if (pitch < min_pitch) pitch = min_pitch;
        yaw = std::fmod(yaw, kHeroTwoPi);
        pitch = std::fmod(pitch, kHeroTwoPi);
        search_limit = max_pitch;
        AutoTurn(dt);
    }

    Camera_c* camera = GetCamera();
    // Without input the first pass places the eye untested. If easing then moves the look-at
    // point, one more pass runs with the collision test; if that changes the pitch, a third sets
    // orientation and eye to match. Three passes are thus the longest path.
    bool second_pass = !changed;
    // Each way back happens at most once: a changed pitch clears the test,
    // the second pass is taken once.
    for (int pass = 0; pass < 4; ++pass) {
        if (camera != nullptr) camera->SetOrientation(yaw, pitch, 0.0f, 0.0);
        const float remembered = pitch;
        const Vec4_t eye = PlaceEye(look_at, search_limit, changed);
        // The orientation was set with the old pitch and PlaceEye leaves the pitch at an untested
        // midpoint, so both are set again without a test, which also ends the search for this
        // frame.
        if (pitch != remembered) {
            changed = false;
            continue;
        }
        if (camera != nullptr) camera->SetPosition(eye, 0.0);
        const Vec4_t hero = hero_position();
        const Vec4_t before = look_at;
        // The exponent makes the easing independent of the frame rate: 16 ms closes about 13.5 %
        // of the gap, the same as two steps of 8 ms towards a resting hero. With dt 0 the point
        // stays where it is.
        const float k = 1.0f - static_cast<float>(std::pow(0.991, 1000.0 * dt));
        look_at.x += k * (hero.x - look_at.x);
        look_at.y += k * (hero.y - look_at.y);
        look_at.z += k * (hero.z - look_at.z);
        look_at.w += k * (hero.w - look_at.w);
        // A bitwise comparison: once easing no longer alters the floats, the extra tested pass
        // stops.
        const bool moved = std::memcmp(&before, &look_at, sizeof before) != 0;
        if (second_pass && moved) {
            changed = true;
            second_pass = false;
            continue;
        }
        break;
    }
}

void CamCtl_LookAtLocalHero_c::AutoTurn(double dt) {
    camera_facts_c& facts = camera_facts();
    if (!facts.map_form_exists()) return;
    const camera_options_s options = facts.options();
    if (!facts.auto_camera_requested() || options.AutoCamera == 0) {
        auto_timer = 0.0;
        return;
    }
    float heading = 0.0f, speed = 0.0f;
    if (!facts.hero_mover(heading, speed)) return;
    // Any setting other than 0 and 2 snaps the yaw to the hero's heading plus half a turn at once
    // and leaves the request standing.
    if (options.AutoCamera != 2) {
        yaw = heading + kHeroPi;
        return;
    }
    // The gradual turn starts after 1.5 seconds of standing request; the timer returns to zero
    // once the request is gone.
    if (auto_timer < 1.5) {
        auto_timer += dt;
        return;
    }
    if (!(speed > 0.0f)) {
        facts.clear_auto_camera();
        return;
    }
    const float a = GameCameraWrapAngle(yaw);
    float b = GameCameraWrapAngle(heading + kHeroPi);
    float diff = signed_turn(a, b);
    // Beyond 120 degrees the opposite side is nearer, so the camera lines up with the heading
    // itself. A turn of 150 degrees becomes one of 30 the other way.
    if (std::fabs(diff) > 2.0943951023931953f) {
        b = GameCameraWrapAngle(heading);
        diff = signed_turn(a, b);
    }
    // Eases towards the target but by no more than one radian per second. At 16 ms and a
    // difference of 1 radian, the eased step of about 0.0315 is cut to 0.016.
    const float step = (1.0f - std::pow(0.998f, static_cast<float>(1000.0 * dt))) * diff;
    const float most = static_cast<float>(dt);
    if (step > 0.0f)
        yaw += std::min(step, most);
    else if (step < 0.0f)
        yaw -= std::min(-step, most);
    // Within 0.1 radian the turn counts as finished; easing alone would only creep towards the
    // target.
    if (std::fabs(signed_turn(GameCameraWrapAngle(yaw), b)) < 0.1f) facts.clear_auto_camera();
}
