/*
 * Runs the battle camera as an orbit: a target point on the ground, a yaw, a pitch and a distance,
 * from which the eye is worked out anew in each Update. ArenaCameraApply loads a view, its limits
 * and the home view from a parameter record; Update then applies mouse and keys, holds the result
 * within those limits and hands position and axes to the camera. The target, the angles and the
 * distance are the real state, and the camera's matrix only follows from them.
 */
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/geom/vec2.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "game/camera/camera_facts.h"
#include "game/camera/camera_records.h"
#include "game/camera/game_controllers.h"
#include "game/core/achtung.h"
#include "game/core/arena_camera_params.h"
#include "game/core/game_ui_port.h"
#include "platform/d3d9_base/d3dx_math.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kArenaRotateScale = 0.06666f;
// DirectInput scan codes: they stand for key positions, not for characters.
constexpr unsigned kArenaDikUp = 0xC8, kArenaDikDown = 0xD0, kArenaDikLeft = 0xCB, kArenaDikRight = 0xCD,
                   kArenaDikHome = 0xC7;

// The lower limit is tested last, so it wins when the limits are crossed: clampf(5, 3, 1) gives 3.
float clampf(float v, float lo, float hi) {
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    return v;
}

// Copies the controller's state for both WriteState and Save. The home view and the playing track
// are not part of the record.
arena_camera_record_s record_of(const CamCtl_Arena_c& c) {
    arena_camera_record_s r;
    std::memcpy(r.target, &c.target, sizeof r.target);
    std::memcpy(r.centre, &c.centre, sizeof r.centre);
    r.dist = c.dist, r.base_dist = c.base_dist, r.min_pitch = c.min_pitch, r.max_pitch = c.max_pitch;
    r.min_dist = c.min_dist, r.max_dist = c.max_dist, r.w_bound = c.w_bound, r.h_bound = c.h_bound;
    r.w_speed = c.w_speed, r.h_speed = c.h_speed, r.delta_yaw = c.delta_yaw, r.yaw_centre = c.yaw_centre;
    r.pitch_centre = c.pitch_centre;
    std::memcpy(r.spare, c.spare, sizeof r.spare);
    r.yaw = c.yaw, r.pitch = c.pitch;
    // The field of view lives in the camera, not in the controller, so the fader's present value
    // is taken, or 0 without a camera.
    r.fov = c.GetCamera() != nullptr ? c.GetCamera()->FovFader().value : 0.0f;
    return r;
}

}  // namespace

bool CamCtl_Arena_c::MoveTo(const float*, const float*, double) {
    DAchtung("CamCtl_Arena_c: no move available for game cameras");
    return false;
}

void CamCtl_Arena_c::SyncFromCamera() {
    Camera_c* camera = GetCamera();
    if (camera == nullptr) return;
    Vec4_t eye{};
    camera->GetPosition(&eye);
    const float dx = target.x - eye.x, dy = target.y - eye.y, dz = target.z - eye.z;
    // Only the distance is taken over; yaw and pitch stay, so the next Update places the eye by
    // the controller's own angles. An eye offset of (3, 0, 4) gives 5.
    dist = std::sqrt(dx * dx + dy * dy + dz * dz);
}

void CamCtl_Arena_c::WriteState(std::vector<std::uint8_t>& out) const { record_of(*this).write(out); }

bool CamCtl_Arena_c::Save(servlib::storage_folder_c& folder) {
    record_of(*this).save(folder);
    return true;
}

bool CamCtl_Arena_c::PlayTrack(const char* name, bool loop) {
    // A failed load returns before the track is rewound or started.
    if (!track.Load(name)) return false;
    track.Rewind();
    track.Play();
    track.SetLoop(loop);
    return true;
}

void CamCtl_Arena_c::Update(double dt) {
    camera_facts_c& facts = camera_facts();
    const camera_options_s options = facts.options();
    game_ui_port_c* ui = facts.game_ui();
    const bool blocking = ui != nullptr && facts.has_blocking_form();
    InputDeviceMouse_c* mouse = InputGetMouse();
    InputDeviceKeyboard_c* keys = InputGetKeyboard();
    const float dtf = static_cast<float>(dt);

    // 1. Turning with the right button.
    InputDeviceMouse_c::Vec2 delta{0.0f, 0.0f};
    std::uint32_t buttons = 0;
    if (mouse != nullptr) {
        delta = mouse->GetDelta();
        // A blocking form makes the buttons read as released, which stops both turning and
        // dragging below.
        buttons = blocking ? 0 : mouse->GetButtons();
    }
    if ((buttons & 2) != 0) {
        // The turn follows the mouse's path and is not scaled by dt: 10 units at sensitivities of
        // 1 turn 0.6666 radians.
        yaw += delta.x * kArenaRotateScale * g_cl_mouse_sens * options.arena_camera_sens_x;
        pitch += delta.y * kArenaRotateScale * g_cl_mouse_sens * options.arena_camera_sens_y;
    }
    // With cl_uncam the yaw runs freely and is only wrapped. Otherwise it stays round yaw_centre:
    // a centre of 1.0 with delta_yaw 0.5 allows 0.5 to 1.5.
    if (options.cl_uncam)
        yaw = GameCameraWrapAngle(yaw);
    else
        yaw = clampf(yaw, yaw_centre - delta_yaw, yaw_centre + delta_yaw);
    pitch = clampf(pitch, min_pitch, max_pitch);

    // 2. The panning axes on the ground.
    D3DXMATRIX r;
    platform::D3DXMatrixRotationYawPitchRoll(&r, yaw, pitch, 0.0f);
    // In a Direct3D matrix the rows are the right, up and forward axes; only their x and z parts
    // matter on the ground.
    float right_h[2] = {r._11, r._13};
    float fwd_h[2] = {r._31, r._33};
    // Looking straight down, the forward axis has almost no ground part and its normalised
    // direction would be meaningless. The up axis then points along the ground and takes its
    // place.
    if (std::sqrt(fwd_h[0] * fwd_h[0] + fwd_h[1] * fwd_h[1]) < 0.001f) fwd_h[0] = r._21, fwd_h[1] = r._23;
    vec2_normalize(right_h);
    vec2_normalize(fwd_h);
    float p[2] = {target.x, target.z};

    // 3. Dragging with the middle button.
    if (mouse != nullptr && (buttons & 4) != 0) {
        // The target moves left when the mouse moves right, so the board seems to follow the
        // pointer.
        p[0] += dtf * (delta.y * fwd_h[0] - delta.x * right_h[0]);
        p[1] += dtf * (delta.y * fwd_h[1] - delta.x * right_h[1]);
    }
    // 4. The wheel.
    if (mouse != nullptr && !blocking) {
        dist -= mouse->GetWheelDelta() * options.arena_camera_wheel_sens * dtf;
        dist = clampf(dist, min_dist, max_dist);
    }
    // 5. Keys, while the battle screen takes them.
    if (keys != nullptr && (ui == nullptr || facts.arena_form_active())) {
        if (keys->IsKeyDown(kArenaDikUp)) p[0] += dtf * h_speed * fwd_h[0], p[1] += dtf * h_speed * fwd_h[1];
        if (keys->IsKeyDown(kArenaDikDown)) p[0] -= dtf * h_speed * fwd_h[0], p[1] -= dtf * h_speed * fwd_h[1];
        if (keys->IsKeyDown(kArenaDikLeft)) p[0] -= dtf * w_speed * right_h[0], p[1] -= dtf * w_speed * right_h[1];
        if (keys->IsKeyDown(kArenaDikRight)) p[0] += dtf * w_speed * right_h[0], p[1] += dtf * w_speed * right_h[1];
        if (keys->IsKeyDown(kArenaDikHome)) {
            yaw = home_yaw;
            pitch = home_pitch;
            dist = home_dist;
            target = home_target;
            // The panning step below rebuilds the target from p, so p must go home too, or the
            // target's x and z would be overwritten with the old place.
            p[0] = home_target.x;
            p[1] = home_target.z;
        }
    }
    // 6. The panning area, in the board's axes when a location is current.
    float w2b[4], b2w[4];
    if (facts.board_axes(w2b, b2w)) {
        float o[2] = {p[0] - centre.x, p[1] - centre.z};
        // The offset is clamped along the board's own sides, since a turned board does not line up
        // with the world axes. With w_bound 10, a board offset of 12 becomes 10 and is then turned
        // back. Input and output are the same array here.
        vec2_mul_mat2(o, o, w2b);
        o[0] = clampf(o[0], -w_bound, w_bound);
        o[1] = clampf(o[1], -h_bound, h_bound);
        vec2_mul_mat2(o, o, b2w);
        target = {centre.x + o[0], target.y, centre.z + o[1], 1.0f};
    } else {
        target.x = clampf(p[0], centre.x - w_bound, centre.x + w_bound);
        target.z = clampf(p[1], centre.z - h_bound, centre.z + h_bound);
    }
    // 7. The camera matrix of the angles round the target.
    D3DXMATRIX c;
    // Built again because the Home key may have changed the angles since the panning axes were
    // taken.
    platform::D3DXMatrixRotationYawPitchRoll(&c, yaw, pitch, 0.0f);
    const Vec4_t f = GameCameraForward(yaw, pitch);
    // The eye lies dist behind the target: for a target at the origin, dist 10 and forward (0, 0,
    // 1) it stands at z = -10.
    c._41 = target.x - dist * f.x;
    c._42 = target.y - dist * f.y;
    c._43 = target.z - dist * f.z;
    c._44 = 1.0f;
    // 8. A playing track is laid over it.
    if (track.IsPlaying()) {
        D3DXMATRIX t;
        float fov = 0.0f;
        if (track.Evaluate(&t, &fov)) {
            D3DXMATRIX laid;
            // The track's matrix comes first, so its motion is in the camera's own frame; swapped,
            // it would act in world axes.
            platform::D3DXMatrixMultiply(&laid, &t, &c);
            c = laid;
        }
        // Advancing after the evaluation lets a freshly started track show its first moment.
        track.Advance(dt);
    }
    // 9.
    if (Camera_c* camera = GetCamera()) {
        camera->SetPosition(Vec4_t{c._41, c._42, c._43, c._44}, 0.0);
        camera->SetDirection(Vec4_t{c._31, c._32, c._33, c._34}, 0.0);
        camera->SetUp(Vec4_t{c._21, c._22, c._23, c._24}, 0.0);
    }
    // 10.
    if (ui != nullptr && ui->get_arena_form() != nullptr) facts.emit_flying_texts();
}

void ArenaCameraApply(const arena_camera_params_s& p, const Vec4_t& centre, Camera_c* camera,
                      CamCtl_Arena_c* controller, bool use_pre) {
    const Vec4_t d1 = GameCameraForward(p.yaw, p.pitch);
    const Vec4_t pos1{centre.x + p.pos[0], centre.y + p.pos[1], centre.z + p.pos[2], centre.w + 1.0f};
    const Vec4_t d2 = GameCameraForward(p.pre_yaw, p.pre_pitch);
    const Vec4_t pos2{centre.x + p.pre_pos[0], centre.y + p.pre_pos[1], centre.z + p.pre_pos[2], centre.w + 1.0f};
    // Either the record or the caller can ask for the pre view.
    const bool pre = p.pre_use || use_pre;
    if (controller != nullptr) {
        controller->yaw = controller->yaw_centre = p.yaw;
        controller->pitch = controller->pitch_centre = p.pitch;
        controller->dist = controller->base_dist = p.dist;
        // The target is put dist ahead of the view's position, so that Update, stepping back by
        // dist, arrives at that position again.
        controller->target = controller->centre = {pos1.x + p.dist * d1.x, pos1.y + p.dist * d1.y,
                                                   pos1.z + p.dist * d1.z, 1.0f};
        if (!pre) {
            controller->home_dist = controller->base_dist;
            controller->home_pitch = controller->pitch_centre;
            controller->home_yaw = controller->yaw_centre;
            controller->home_target = controller->target;
        } else {
            // The view starts at the pre view, and Home returns there. The yaw_centre, base_dist
            // and centre fields keep the main view's values, so turning and panning are still
            // limited round the main view.
            controller->yaw = controller->home_yaw = p.pre_yaw;
            controller->pitch = controller->home_pitch = p.pre_pitch;
            controller->dist = controller->home_dist = p.pre_dist;
            controller->target = controller->home_target = {pos2.x + p.pre_dist * d2.x, pos2.y + p.pre_dist * d2.y,
                                                            pos2.z + p.pre_dist * d2.z, 1.0f};
        }
        controller->min_pitch = p.min_pitch;
        controller->max_pitch = p.max_pitch;
        controller->min_dist = p.min_dist;
        controller->max_dist = p.max_dist;
        controller->delta_yaw = p.delta_yaw;
        controller->w_bound = p.w_bound;
        controller->h_bound = p.h_bound;
        controller->w_speed = p.w_speed;
        controller->h_speed = p.h_speed;
    }
    // A camera passed in gets only the lens settings. Without one, the active camera is also
    // placed; if there is none, the controller has still been filled.
    const bool given = camera != nullptr;
    if (!given) {
        camera = CameraGetActive();
        if (camera == nullptr) return;
        Vec4_t at = pre ? pos2 : pos1;
        // The sums above carry centre.w + 1, so w is set back to 1 for a point.
        at.w = 1.0f;
        camera->SetPosition(at, 0.0);
        camera->SetDirection(pre ? d2 : d1, 0.0);
    }
    camera->SetFov(p.fov, 0.0);
    camera->SetNearFar(p.z_near, p.z_far);
    if (!given)
        if (CamCtl_c* active = camera->GetController()) active->SyncFromCamera();
}
