/*
 * Builds the camera registered as "default", either from a saved battle or hero record, fresh for
 * the current location, or for the menu. Each path creates a screen camera, gives it a controller,
 * then adds and activates it under that name; all but the menu path also update the controller
 * once with a zero time step. The load paths drop the old camera only after the record has been
 * read and the new camera exists. Arena settings and the board come from the session's current
 * location, so that location must be in place first for them to apply.
 */
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/camera/camera_records.h"
#include "game/camera/game_controllers.h"
#include "game/core/achtung.h"
#include "game/core/game_math.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"

#include <cstring>

namespace {

void destroy_default_camera() {
    // A successful CameraFind is paired with a CameraRelease, given back here before the delete;
    // with no default camera there is nothing to do.
    if (Camera_c* old = CameraFind("default")) {
        CameraRelease(old);
        CameraDelete(old);
    }
}

// Registers the camera, switches to it and ticks its controller once.
void switch_to(Camera_c* camera, CamCtl_c* controller) {
    if (!CameraAdd(camera)) return;
    CameraActivate("default", 0.0);
    controller->Update(0.0);
}

game_location_c* loader_location() {
    // The core or its session may be absent; loader_arena then reports no arena, and the callers
    // go on without one.
    if (g_core == nullptr || !g_core->session) return nullptr;
    return g_core->session->current_location();
}

// The current location as an arena: null when it is none; an arena-flagged
// location of another class is fatal.
game_location_arena_c* loader_arena() {
    game_location_c* location = loader_location();
    // The flag decides and the cast only confirms it: a location without LOCATION_ARENA counts as
    // no arena whatever its class.
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0) return nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "camera", __LINE__);
    return arena;
}

// The position of the arena board's cell 0, the centre its camera is placed round.
Vec4_t board_centre(const game_location_arena_c& arena) {
    if (arena.board)
        if (const chesscell_c* cell = arena.board->get_cell_by_id(0))
            return {cell->centre[0], cell->centre[1], cell->centre[2], cell->centre[3]};
    // Without a board or a cell 0 the centre falls back to the world origin, with w = 1 as for a
    // point.
    return {0.0f, 0.0f, 0.0f, 1.0f};
}

}  // namespace

// Returns false with the old default camera still in place when the record is refused or no screen
// camera can be made. Both checks must therefore stay ahead of destroy_default_camera.
bool GameCameraLoadArena(servlib::storage_item_base_c& item, bool) {
    arena_camera_record_s record;
    if (!record.load(item)) return false;
    screen_camera_ptr made = create_screen_camera("default");
    if (!made) return false;
    destroy_default_camera();
    Camera_c* camera = made.release();
    auto* arena = new CamCtl_Arena_c;
    camera->SetController(arena);
    std::memcpy(&arena->target, record.target, sizeof record.target);
    std::memcpy(&arena->centre, record.centre, sizeof record.centre);
    arena->dist = record.dist, arena->base_dist = record.base_dist;
    arena->min_pitch = record.min_pitch, arena->max_pitch = record.max_pitch;
    arena->min_dist = record.min_dist, arena->max_dist = record.max_dist;
    arena->w_bound = record.w_bound, arena->h_bound = record.h_bound;
    arena->w_speed = record.w_speed, arena->h_speed = record.h_speed;
    arena->delta_yaw = record.delta_yaw, arena->yaw_centre = record.yaw_centre;
    arena->pitch_centre = record.pitch_centre;
    std::memcpy(arena->spare, record.spare, sizeof record.spare);
    arena->yaw = record.yaw;
    arena->pitch = record.pitch;
    camera->SetFov(record.fov, 0.0);
    switch_to(camera, arena);

    // The record holds no clip distances, so near and far come from the location, and its camera
    // settings are applied over the restored values. Without an arena location the recorded values
    // stand alone.
    if (game_location_arena_c* place = loader_arena()) {
        camera->SetNearFar(place->camera.z_near, place->camera.z_far);
        ArenaCameraApply(place->camera, board_centre(*place), nullptr, nullptr, false);
    }
    return true;
}

bool GameCameraLoadHero(servlib::storage_item_base_c& item, bool) {
    hero_camera_record_s record;
    const hero_camera_record_s::loaded_s found = record.load(item);
    // One part of the wrong size rejects the whole record, even if the other part was read, and
    // the old camera stays.
    if (found.refused) return false;
    screen_camera_ptr made = create_screen_camera("default");
    if (!made) return false;
    destroy_default_camera();
    Camera_c* camera = made.release();
    CamCtl_LookAtLocalHero_c* hero = CamCtl_LookAtLocalHero_c::CreateForLoad();
    camera->SetNearFar(hero->params.z_near, hero->params.z_far);
    camera->SetController(hero);
    // The two parts are independent: a missing one leaves the controller with what CreateForLoad
    // gave it. A folder with neither part still yields a camera.
    if (found.has_d2) {
        hero->look_at = {record.look_at[0], record.look_at[1], record.look_at[2], record.look_at[3]};
        if (g_core != nullptr) std::memcpy(g_core->hero_spot, record.hero, sizeof record.hero);
    }
    if (found.has_d1) {
        hero->params = record.params;
        hero->yaw = record.yaw;
        hero->pitch = record.pitch;
        // A saved field of view of 0, or anything up to one degree, keeps the new camera's own.
        if (record.fov_applies()) camera->SetFov(record.fov, 0.0);
    }
    switch_to(camera, hero);
    return true;
}

bool GameCameraSetupDefault() {
    // All cameras are reset before the new one is made, so unlike the load paths a failure below
    // does not leave the previous camera in place.
    CameraResetAll();
    screen_camera_ptr made = create_screen_camera("default");
    if (!made) return false;
    // This pointer is only borrowed; the smart pointer owns the camera until release() hands it to
    // CameraAdd.
    Camera_c* camera = made.get();
    CamCtl_c* controller = nullptr;
    game_location_arena_c* arena = loader_arena();
    Vec4_t centre{0.0f, 0.0f, 0.0f, 1.0f};
    if (arena != nullptr) {
        auto* battle = new CamCtl_Arena_c;
        camera->SetNearFar(arena->camera.z_near, arena->camera.z_far);
        camera->SetController(battle);
        if (arena->sickcam.length() > 0) battle->PlayTrack(arena->sickcam.c_str(), true);
        centre = board_centre(*arena);
        // The camera is not registered yet, so it and its controller are passed explicitly; the
        // second call, after activation, passes null for both.
        ArenaCameraApply(arena->camera, centre, camera, battle, false);
        controller = battle;
    } else {
        auto* hero = new CamCtl_LookAtLocalHero_c(camera);  // the camera owns it
        if (g_core != nullptr && !g_core->hero_camera_state.empty()) {
            // The pending record is consumed whatever it holds; only a whole
            // "d1" record is applied.
            std::vector<std::uint8_t>& pending = g_core->hero_camera_state;
            // 60 bytes are exactly the 15 floats of state: 12 parameters, yaw, pitch and field of
            // view. The size test keeps the copy within both buffers.
            if (pending.size() == hero_camera_record_s::kD1Bytes) {
                float state[15];
                std::memcpy(state, pending.data(), sizeof state);
                hero->RestoreState(state);
            } else {
                DAchtung("pending hero camera record of %u bytes ignored (%u expected)",
                         static_cast<unsigned>(pending.size()), static_cast<unsigned>(hero_camera_record_s::kD1Bytes));
            }
            pending.clear();
        }
        controller = hero;
    }
    if (!CameraAdd(made.release())) return false;
    CameraActivate("default", 0.0);
    controller->Update(0.0);
    if (arena != nullptr) ArenaCameraApply(arena->camera, centre, nullptr, nullptr, false);
    return true;
}

// The old camera goes before the new one is made, so a failed creation leaves no default camera.
// The controller keeps its constructed values, as no location settings are applied.
bool GameCameraSetupMenu() {
    if (Camera_c* old = CameraFind("default")) {
        CameraRelease(old);
        CameraDelete(old);
    }
    screen_camera_ptr made = create_screen_camera("default");
    if (!made) return false;
    made->SetController(new CamCtl_Arena_c);  // the camera owns it
    if (!CameraAdd(made.release())) return false;
    return CameraActivate("default", 0.0);
}
