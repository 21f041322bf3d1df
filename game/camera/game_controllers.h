// The game's controllers of the engine camera "default": the hero-follow
// camera of the adventure map (CamCtl_LookAtLocalHero_c, an orbit round the
// hero with mouse rotation, wheel and key zoom, pitch limits that depend on
// the distance, an eye that rises out of the scene, a smoothed look-at
// point and an optional automatic turn behind the walking hero) and the
// battle camera (CamCtl_Arena_c, an orbit round a movable look-at point
// over the board, with bounded yaw, pitch, distance and panning, keyboard
// panning, a home key and a camera track laid over it). The game UI makes
// them; the camera module runs Update once a frame while their camera is
// active. Their save records are camera_records.h.
//
// (Other places call atom_hero_c::aim_camera sync_camera and
// game_form_arena_c's emit_flying_texts update_flying_numbers.)
#pragma once

#include "engine/qvt/camera/camera_controller.h"
#include "game/camera/track_player.h"
#include "game/core/map_camera_params.h"

#include <cstdint>
#include <vector>

struct arena_camera_params_s;
class Camera_c;

namespace servlib {
class storage_folder_c;
class storage_item_base_c;
}

// The game controllers' own base: a stored vector and the orbit angles.
class CamCtl_Parent_c : public CamCtl_c {
public:
    // 0 the hero camera, 1 the battle camera.
    virtual int GetKind() const = 0;
    // Game cameras cannot be moved to a point: a message to the game log.
    virtual bool MoveTo(const float* position, const float* target, double time) = 0;
    virtual void SetVector(const Vec4_t& v) { vector = v; }
    // Adds the controller's save record; true.
    virtual bool Save(servlib::storage_folder_c& folder) = 0;

    void SetYaw(float angle) { yaw = angle; }
    void SetPitch(float angle) { pitch = angle; }

    Vec4_t vector{0.0f, 0.0f, 0.0f, 0.0f};  // only stored
    float yaw = 0.0f;
    float pitch = 0.0f;
};

class CamCtl_LookAtLocalHeroParent_c : public CamCtl_Parent_c {
public:
    // Parameters: the current location's own, else the "gamecamera" block
    // of config.txt over the defaults. yaw 0, pitch PITCH; look_at the
    // core's hero position. With a camera: its field of view, near and far
    // planes, and this controller attached.
    explicit CamCtl_LookAtLocalHeroParent_c(Camera_c* camera);

    bool MoveTo(const float* position, const float* target, double time) override;
    bool Save(servlib::storage_folder_c& folder) override;
    // DIST clamped to [DIST_MIN, DIST_MAX] (the lower bound last), the
    // pitch to the distance's limits.
    void SetDistance(float distance);
    // The 15 floats of "d1": the parameters, yaw, pitch; a field of view
    // above one degree goes to the camera at once.
    void RestoreState(const float state[15]);
    // The 60 bytes of "d1" from the buffer's start.
    void WriteState(std::vector<std::uint8_t>& out) const;

    // The pitch limits (radians) at the current distance; t as the update
    // computes it from DIST.
    void PitchLimits(float& min_pitch, float& max_pitch) const;

    Vec4_t look_at{0.0f, 0.0f, 0.0f, 1.0f};
    map_camera_params_s params;
};

class CamCtl_LookAtLocalHero_c : public CamCtl_LookAtLocalHeroParent_c {
public:
    // With the camera, and the hero's camera aim when the core has a hero.
    explicit CamCtl_LookAtLocalHero_c(Camera_c* camera);
    // Without a camera and without the hero's aim: the save loader and the
    // location code.
    static CamCtl_LookAtLocalHero_c* CreateForLoad();

    int GetKind() const override { return 0; }
    void Update(double dt) override;
    void SyncFromCamera() override;
    // Adds "cam_lah".
    bool Save(servlib::storage_folder_c& folder) override;

    // The eye for the look-at point: with the collision test the pitch is
    // searched between itself and the limit for a free eye (at most 64
    // tests); pitch may be left at the search's next midpoint.
    Vec4_t PlaceEye(const Vec4_t& look, float pitch_limit, bool collision_test);
    // The eye at a pitch without any test.
    Vec4_t EyeAt(const Vec4_t& look, float at_pitch) const;

    float last_mouse[2] = {0.0f, 0.0f};
    double auto_timer = 0.0;
    std::uint32_t prev_buttons = 0;
    bool rotation_blocked = false;

private:
    struct for_load_t {};
    explicit CamCtl_LookAtLocalHero_c(for_load_t);
    void AutoTurn(double dt);
};

class CamCtl_Arena_c : public CamCtl_Parent_c {
public:
    CamCtl_Arena_c() = default;

    int GetKind() const override { return 1; }
    void Update(double dt) override;
    // dist becomes the distance from target to the camera.
    void SyncFromCamera() override;
    bool MoveTo(const float* position, const float* target, double time) override;
    // Adds "cam_ar".
    bool Save(servlib::storage_folder_c& folder) override;
    // The 108 bytes of "cam_ar" from the buffer's start.
    void WriteState(std::vector<std::uint8_t>& out) const;
    // Loads, rewinds and starts the named track with the loop flag; false
    // when there is no such track.
    bool PlayTrack(const char* name, bool loop);

    Vec4_t home_target{0.0f, 0.0f, 0.0f, 1.0f};
    float home_dist = 0.0f, home_pitch = 0.0f, home_yaw = 0.0f;
    camera_track_player_c track;
    // The saved fields, in the record's order.
    Vec4_t target{0.0f, 0.0f, 0.0f, 1.0f};
    Vec4_t centre{0.0f, 0.0f, 0.0f, 1.0f};
    float dist = 0.0f, base_dist = 0.0f;
    float min_pitch = 0.0f, max_pitch = 0.0f, min_dist = 0.0f, max_dist = 0.0f;
    float w_bound = 0.0f, h_bound = 0.0f;
    float w_speed = 0.0f, h_speed = 0.0f;
    float delta_yaw = 0.0f, yaw_centre = 0.0f, pitch_centre = 0.0f;
    float spare[3] = {0.0f, 0.0f, 0.0f};  // saved, never read
};

// Places a battle camera from the arena's parameters round the centre (the
// position of board cell 0): the controller's limits and home values, and
// the camera's (the active one without a camera) pose, field of view and
// planes; with the active camera its controller then takes the new pose.
void ArenaCameraApply(const arena_camera_params_s& p, const Vec4_t& centre, Camera_c* camera,
                      CamCtl_Arena_c* controller, bool use_pre);

// The angle taken into (-pi, pi] by whole turns of 6.2831854820251465.
float GameCameraWrapAngle(float a);

// The forward vector of a yaw and pitch (the third row of the yaw-pitch
// rotation), normalised.
Vec4_t GameCameraForward(float yaw, float pitch);

// The save loaders of "cam_ar" and "cam_lah" (the game UI's save loader
// table): each destroys the "default" camera and makes it again with its
// controller from the record, then switches to it and ticks it once. A
// record of the wrong size is refused with a message and the current camera
// kept (false). In an arena, "cam_ar" then takes the arena's position,
// planes and field of view round board cell 0.
bool GameCameraLoadArena(servlib::storage_item_base_c& record, bool full);
bool GameCameraLoadHero(servlib::storage_item_base_c& record, bool full);

// The game UI's camera for the current location (a new location, the end
// of a cut-scene): the camera registry is emptied and a new "default"
// camera made. In an arena it gets the battle camera with the arena's
// planes, its introduction track (looping) and its placement round board
// cell 0; elsewhere the hero-follow camera, which takes and consumes the
// core's pending hero record (a record of another size is reported and
// dropped). The camera is registered, switched to and ticked once; an
// arena's placement is then applied to the active camera again. False when
// no camera could be made.
bool GameCameraSetupDefault();
// The main menu's camera: an earlier "default" camera is released and
// deleted, a new "default" one gets the battle camera controller (the menu's
// tracks drive it), is registered and switched to at once. False when no
// camera could be made or registered.
bool GameCameraSetupMenu();
