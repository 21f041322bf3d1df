#include "game/app/frame.h"

#include "game/app/message_loop.h"

#include "game/atoms/atom_hero.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/core/audio_port.h"
#include "game/core/camera_shaker.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"
#include "game/core/session_port.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/location/game_location.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/render/font.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"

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

// The other eye's image of stereo output, made on the first stereo frame.
RenderTarget_c* g_stereoTarget = nullptr;

constexpr std::uint32_t kWorldFlags = 0x8000012;
constexpr std::uint32_t kWorldFlagsShadows = 0x8000016;
constexpr std::uint32_t kLocationNoLandscape = 0x8;  // the location flag that asks for 0x40
constexpr std::uint32_t kRenderFlagHeroSpot = 0x2000000;
constexpr std::uint32_t kNoHeroSpot = 0x100;       // second state word

platform::D3DXVECTOR3 matrixRow(const float m[16], int row) { return {m[row * 4], m[row * 4 + 1], m[row * 4 + 2]}; }

// 3: the listener stands at the hero while there is one, else at the
// camera; every vector's fourth component is 0.
void placeListener(const ModuleCore_c& core) {
    float position[4] = {};
    float forward[4] = {};
    float up[4] = {};
    const float zero[4] = {};
    platform::D3DXVECTOR3 f, u;
    if (core.hero_atom != nullptr) {
        static_cast<atom_c*>(static_cast<atom_hero_c*>(core.hero_atom))->get_position(position);
        const platform::D3DXVECTOR3 cameraUp = matrixRow(core.camera.world, 1);
        f = normalize3({-cameraUp.x, -cameraUp.y, -cameraUp.z});
        u = normalize3({core.camera.view[4], core.camera.view[5], core.camera.view[6]});
    } else {
        const platform::D3DXVECTOR3 eye = matrixRow(core.camera.world, 3);
        position[0] = eye.x, position[1] = eye.y, position[2] = eye.z;
        const platform::D3DXVECTOR3 direction = normalize3(matrixRow(core.camera.world, 2));
        f = {-direction.x, -direction.y, -direction.z};
        u = {0.0f, 1.0f, 0.0f};
    }
    position[3] = 0.0f;
    forward[0] = f.x, forward[1] = f.y, forward[2] = f.z;
    up[0] = u.x, up[1] = u.y, up[2] = u.z;
    game_audio_port().set_listener(position, forward, up, zero);
}

std::uint32_t worldClearColour() { return clearColourFromLight(DevirGetLightState()->cWaterDeep); }

// 8.6: two views of the world, one per eye; the first into the stereo
// target, the second to the screen with the first as its other image.
void renderStereo(const ModuleCore_c& core, std::uint32_t flags, const platform::D3DXMATRIX& view,
                  const platform::D3DXMATRIX& projection) {
    const game_config_c& config = game_config();
    if (g_stereoTarget == nullptr) g_stereoTarget = RenderCreateScreenTarget(1.0f, 1.0f, platform::D3DFMT_A8R8G8B8, g_r_fsaa == 2);
    const platform::D3DXVECTOR3 position = matrixRow(core.camera.world, 3);
    const platform::D3DXVECTOR3 forward = normalize3(matrixRow(core.camera.world, 2));
    const platform::D3DXVECTOR3 up = matrixRow(core.camera.world, 1);
    const float distance = stereoConvergence(position, forward);
    const platform::D3DXVECTOR3 offset = stereoEyeOffset(up, forward, config.StereoEyesDist);
    for (int eye = 0; eye < 2; ++eye) {
        const float sign = eye == 0 ? 1.0f : -1.0f;
        const platform::D3DXVECTOR3 at{position.x + sign * offset.x, position.y + sign * offset.y,
                                       position.z + sign * offset.z};
        platform::D3DXVECTOR3 target{at.x + forward.x, at.y + forward.y, at.z + forward.z};
        platform::D3DXMATRIX eyeProjection = projection;
        if (config.StereoCamProjType == 1)
            eyeProjection._31 = sign * stereoShift(projection, config.StereoEyesDist, distance);
        else if (config.StereoCamProjType == 2)
            target = {position.x + forward.x * distance, position.y + forward.y * distance,
                      position.z + forward.z * distance};
        platform::D3DXMATRIX eyeView;
        platform::D3DXMatrixLookAtLH(&eyeView, &at, &target, &up);
        DevirSetProjectionMatrix(eyeProjection);
        DevirSetViewMatrix(eyeView);
        if (eye == 0) {
            DevirRenderFrame(flags, worldClearColour(), g_stereoTarget, nullptr, nullptr);
        } else {
            ScreenBeginFrame();
            ScreenSetTarget(SCREEN_TEXTURE);
            ScreenEndFrame();
            ScreenClearFrontCopyMade();
            DevirRenderFrame(flags, worldClearColour(), nullptr, nullptr, g_stereoTarget);
        }
    }
    DevirSetProjectionMatrix(projection);
    DevirSetViewMatrix(view);
}

// 8: one world frame through the active camera.
void renderWorld(ModuleCore_c& core, game_location_c* location) {
    platform::D3DXMATRIX view, projection;
    std::memcpy(&view, core.camera.view, sizeof view);
    std::memcpy(&projection, core.camera.projection, sizeof projection);
    DevirBeginFrame();
    DevirSetProjectionMatrix(projection);
    DevirSetViewMatrix(view);
    std::uint32_t flags = core.shadow_resolution > 0 ? kWorldFlagsShadows : kWorldFlags;
    if (location != nullptr && (location->flags & kLocationNoLandscape) != 0) flags |= DEVIR_FRAME_NO_LANDSCAPE;
    ScreenBeginFrame();
    ScreenSetTarget(SCREEN_TEXTURE);
    ScreenEndFrame();
    if (location != nullptr) placeHeroSpot(core, *location);
    if (!game_config().EnableStereoMode)
        DevirRenderFrame(flags, worldClearColour(), nullptr, nullptr, nullptr);
    else
        renderStereo(core, flags, view, projection);
    core.flags &= ~CORE_HERO_SPOT;
    CameraUpdate(core.frame_dt);
    DevirAdvanceScene(static_cast<float>(core.frame_dt), 1.0f);
    // The objects on the tiles the views saw come alive (and the ones that
    // left every view go to sleep) before the frame's lists flip.
    DevirUpdateObjectActivation();
    DevirEndFrame();
    // The location's view step with the camera's eye (the last row of the
    // view's inverse).
    if (location != nullptr) location->update_view_center(&core.camera.world[12]);
}

// The session's current location, when there is one.
bool hasCurrentLocation(const ModuleCore_c& core) {
    if (!core.session) return false;
    const char* name = core.session->current_location_name();
    return name != nullptr && name[0] != 0;
}

}  // namespace

std::int32_t inputFlushCountdown() { return g_inputFlushCountdown; }

void placeHeroSpot(ModuleCore_c& core, const game_location_c& location) {
    if ((core.flags & kNoHeroSpot) != 0 || (location.flags & LOCATION_ARENA) != 0 || core.hero_atom == nullptr)
        return;
    atom_c* hero = static_cast<atom_hero_c*>(core.hero_atom);
    auto* client = dynamic_cast<client_hero_c*>(hero->client());
    if (client == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    atom_c* spot = hero;
    if ((client->flags & CLIENT_ABOARD) != 0)
        if (client_boat_c* boat = client->get_boat(); boat != nullptr && boat->atom != nullptr) spot = boat->atom;
    float position[4] = {};
    spot->get_position(position);
    core.hero_spot[0] = position[0];
    core.hero_spot[1] = position[1] + 1.0f;
    core.hero_spot[2] = position[2];
    core.hero_spot[3] = position[3] + 1.0f;
    spot->flags |= kRenderFlagHeroSpot;
    core.flags |= CORE_HERO_SPOT;
    if (core.ui && core.ui->full_screen_form_open()) core.flags &= ~CORE_HERO_SPOT;
}

void releaseStereoTarget() {
    RenderReleaseObject(g_stereoTarget);
    g_stereoTarget = nullptr;
}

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
    // The hero-follow camera converges on what it orbits.
    float yaw = 0.0f, pitch = 0.0f, distance = 0.0f;
    if (game_camera_port().hero_follow_view(yaw, pitch, distance)) return distance;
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
    // 1-3: the clock, the input devices, the music and the frame's camera
    // (none while no blend slot weighs anything and no view override is
    // locked); an active camera is kept in the core with the ray under the
    // mouse, and the listener is placed.
    core->tick_clock();
    InputUpdate();
    game_audio_port().update_music(static_cast<float>(core->frame_dt));
    const CameraMatrices_t* frameCamera = CameraComposeFrame();
    if (frameCamera != nullptr) {
        keepFrameCamera(*core, *frameCamera);
        placeListener(*core);
    }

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
        // 8: the location's drawn list starts again for the frame's draw,
        // its sky centred on the camera (the eye, last row of the view's
        // inverse); then the world through the camera.
        game_location_c* location = core->session->current_location();
        if (location != nullptr) {
            location->begin_drawn_frame();
            float* sky = location->sky().camera;
            sky[0] = core->camera.world[12];
            sky[1] = core->camera.world[13];
            sky[2] = core->camera.world[14];
            sky[3] = 1.0f;
        }
        renderWorld(*core, location);
    }

    // 9-10: the real-time timers, then the interface inside the scene.
    core->realtime_timers.update(core->frame_dt);
    // The screens' draws begin and end scenes of their own: inside the
    // frame's scene those are no-ops.
    RenderBeginFrameScene();
    if (core->ui) core->ui->draw();
    RenderEndFrameScene();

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
    // The shakes' sum turns the active camera every frame (0 when none runs).
    if (Camera_c* active = CameraGetActive())
        active->SetShakeAngle(static_cast<float>(game_camera_shaker().sum_degrees * 0.017453292519943295));
    Module_c::UpdateAllModules(core->frame_dt);
    core->update_session();
    countFrame();
}

}  // namespace qx
