#include "game/app/frame.h"

#include "game/app/message_loop.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"

#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/render/font.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/scene/current_world.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qx {

namespace {

std::int32_t g_inputFlushCountdown = 0;

constexpr float kStereoPlaneHeight = 1024.0f;
constexpr std::uint32_t kClearAll =
    platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER | platform::D3DCLEAR_STENCIL;

std::uint32_t channelByte(float c) {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    return static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

// The frame without a world: a new scene frame number and one full clear.
void clearOnly() {
    ++g_sceneFrameNumber;
    RenderClear(kClearAll, 0, 1.0f, 0);
}

// 3: the active camera's matrices kept in the core, and the world ray under
// the mouse cursor (client pixels, top left (0, 0)) through them.
void keepFrameCamera(ModuleCore_c& core, const CameraMatrices_t& matrices) {
    std::memcpy(core.camera.view, &matrices.view, sizeof core.camera.view);
    std::memcpy(core.camera.world, &matrices.world, sizeof core.camera.world);
    std::memcpy(core.camera.projection, &matrices.projection, sizeof core.camera.projection);
    const InputDeviceMouse_c* mouse = InputGetMouse();
    if (mouse == nullptr) return;
    const InputDeviceMouse_c::Point cursor = mouse->GetPosition();
    Ray_t ray;
    Screen_PickRay(&ray, cursor.x, cursor.y, &matrices.projection, &matrices.view);
    const float origin[4] = {ray.origin.x, ray.origin.y, ray.origin.z, ray.origin.w};
    const float direction[4] = {ray.direction.x, ray.direction.y, ray.direction.z, ray.direction.w};
    std::memcpy(core.pick_ray.origin, origin, sizeof origin);
    std::memcpy(core.pick_ray.direction, direction, sizeof direction);
}

bool anyCameraExists() { return CameraGetRegistered(0) != nullptr; }

// The session's current location, when there is one.
bool hasCurrentLocation(const ModuleCore_c& core) {
    if (!core.session) return false;
    const char* name = core.session->current_location_name();
    return name != nullptr && name[0] != 0;
}

}  // namespace

std::int32_t inputFlushCountdown() { return g_inputFlushCountdown; }

std::uint32_t clearColourFromLight(const float colour[4]) {
    return channelByte(colour[3]) << 24 | channelByte(colour[0]) << 16 | channelByte(colour[1]) << 8 |
           channelByte(colour[2]);
}

platform::D3DXVECTOR3 normalize3(const platform::D3DXVECTOR3& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length == 0.0f) return {0.0f, 0.0f, 0.0f};
    return {v.x / length, v.y / length, v.z / length};
}

float stereoConvergence(const platform::D3DXVECTOR3& cameraPosition, const platform::D3DXVECTOR3& forward) {
    return (cameraPosition.y - kStereoPlaneHeight) / -forward.y;
}

platform::D3DXVECTOR3 stereoEyeOffset(const platform::D3DXVECTOR3& up, const platform::D3DXVECTOR3& forward,
                                      float eyesDistance) {
    platform::D3DXVECTOR3 side;
    platform::D3DXVec3Cross(&side, &up, &forward);
    const platform::D3DXVECTOR3 unit = normalize3(side);
    return {unit.x * eyesDistance, unit.y * eyesDistance, unit.z * eyesDistance};
}

float stereoShift(const platform::D3DXMATRIX& projection, float eyesDistance, float convergence) {
    return eyesDistance * projection._11 / convergence;
}

void frameCallback() {
    ModuleCore_c* core = g_core;
    if (core == nullptr) {
        // No game data: the modules still run, with the loop's frame time.
        Module_c::UpdateAllModules(currentFrameTime());
        countFrame();
        return;
    }
    // 1-3: the clock, the input devices and the frame's camera (none while
    // no blend slot weighs anything and no view override is locked); an
    // active camera is kept in the core with the ray under the mouse. The
    // music manager and the sound listener join with the sound library.
    core->tick_clock();
    InputUpdate();
    const CameraMatrices_t* frameCamera = CameraComposeFrame();
    if (frameCamera != nullptr) keepFrameCamera(*core, *frameCamera);

    // 4: a raised flush polls input, discarding the queued messages, on six
    // frames in a row and then clears itself.
    if ((core->flags & FRAME_FLUSH_INPUT) != 0) {
        if (g_inputFlushCountdown <= 0) {
            g_inputFlushCountdown = 5;
        } else if (--g_inputFlushCountdown == 0) {
            core->flags &= ~FRAME_FLUSH_INPUT;
        }
        core->poll_input();
    }

    // 5-6: no world while the device is lost or the core says so; the
    // cameras still move on.
    core->landscape_tile_level = -1;
    const bool acquired = RenderApplyResizeAndAcquire();
    const bool skipWorld = !acquired || (core->flags & FRAME_SKIP_WORLD_FLAGS) != 0 ||
                           (core->state & CORE_STATE_NO_TICK_MASK) != 0;
    if (skipWorld) {
        clearOnly();
        if (anyCameraExists()) CameraUpdate(core->frame_dt);
        if ((core->flags & CORE_FRAME_COUNTDOWN) != 0 && --core->frame_countdown <= 0)
            core->flags &= ~CORE_FRAME_COUNTDOWN;
    } else if (frameCamera == nullptr || !hasCurrentLocation(*core)) {
        // 7: nothing to look at, or no eye to look with.
        clearOnly();
    } else {
        // 8: the location's drawn list starts again for the frame's draw.
        // The world renderer is not part of the program yet: the frame
        // keeps its camera, clears in its place and moves the cameras on.
        // The sky is centred on the camera (the eye, last row of the view's
        // inverse) and drawn by the location's light pass.
        if (game_location_c* location = core->session->current_location()) {
            location->begin_drawn_frame();
            float* sky = location->sky().camera;
            sky[0] = core->camera.world[12];
            sky[1] = core->camera.world[13];
            sky[2] = core->camera.world[14];
            sky[3] = 1.0f;
        }
        clearOnly();
        CameraUpdate(core->frame_dt);
    }

    // 9-10: the real-time timers, then the interface inside the scene.
    core->realtime_timers.update(core->frame_dt);
    RenderBeginScene();
    if (core->ui) core->ui->draw();
    RenderEndScene();

    // 11-13: the frame rate while it is shown, the debug helpers over the
    // frame, the present, and the frame handed to a running recording.
    if ((core->flags & FRAME_SHOW_FPS) != 0) {
        std::uint32_t fps = 0;
        core->count_frame(fps);
        if (FontDrawBegin("arial", true)) {
            char text[16];
            std::snprintf(text, sizeof text, "%u", fps);
            FontDrawAt(0.01f, 0.01f, 0xFFFFFFFFu, text, 0, 0.0f, 0.0f);
            FontDrawEnd();
        }
    }
    draw_screen_helpers();
    RenderPresent(nullptr);
    if (core->video_writer) core->capture_video_frame();

    // 14: the game timers, every module (the logic server among them) and the
    // session's per-frame work.
    core->tick_game_timers(core->frame_dt);
    Module_c::UpdateAllModules(core->frame_dt);
    core->update_session();
    countFrame();
}

}  // namespace qx
