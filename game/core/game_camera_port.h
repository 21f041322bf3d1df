// The game's tracker camera as the layers below the camera library reach
// it: the cut-scenes and the battle start camera tracks through this port,
// which the camera library installs at start-up. The headless default
// starts nothing.
//
// (Other places name stop_tracker GameCameraStopTracker or
// GameCameraTrackerRelease, start_tracker GameCameraStartTracker, and the
// following switches GameCameraTrackerStopFollowing and
// GameCameraTrackerStartFollowing, action_camera_frame_event
// camera_action_s::on_frame_event or arena_action_camera_select.)
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <vector>

class atom_c;
class CamCtl_LookAtLocalHero_c;
class game_ui_port_c;
struct arena_camera_params_s;
namespace servlib {
class storage_folder_c;
}

// The frame a camera track is played in.
struct camera_track_s {
    float M[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // rows
    float V[4] = {0, 0, 0, 1};  // the point the camera's frame eases to
    float t0 = -1.0f;           // easing window in track keys (-1: none)
    float t1 = -1.0f;
    float lifetime = -1.0f;     // seconds before the tracker ends (-1: the track's length)
    std::uint32_t id = 0;       // handed back to the notified object
    servlib::hook_s notify;     // a timer subscriber told when the tracker ends
    bool show_flying_numbers = false;
};

// One battle action as the attack code hands it to the action cameras:
// who acts on whom, the animations they play, the receiving troop's count
// before and after, whether the army or a critical hit was involved, and
// the action's camera level. The pending bits say which units' camera
// frame events may still cut (0x2 the attacker's, 0x4 the receiver's).
struct camera_action_record_s {
    atom_c* attacker = nullptr;
    atom_c* receiver = nullptr;
    const char* attacker_animation = "";
    const char* receiver_animation = "";
    std::int32_t count_before = 0;
    std::int32_t count_after = 0;
    bool army = false;
    bool crit = false;
    std::int32_t camlevel = 0;
    std::uint32_t pending = 0x6;
};

class game_camera_port_c {
public:
    virtual ~game_camera_port_c() = default;
    // Starts (or restarts) the tracker on the named track in the frame;
    // false when nothing started.
    virtual bool start_tracker(const char* track, const camera_track_s* frame, std::uint32_t flag) {
        (void)track, (void)frame, (void)flag;
        return false;
    }
    // Ends the tracker run (any run without an object, else only the run
    // that notifies that object).
    virtual void stop_tracker(const void* object) { (void)object; }
    // The tracker holds its pose, or follows its track again.
    virtual void tracker_stop_following() {}
    virtual void tracker_start_following() {}
    // A camera frame event of an atom on a battle arena: the action camera
    // starts its prepared track when the atom is the current action's
    // attacker or receiver.
    virtual void action_camera_frame_event(atom_c* atom) { (void)atom; }
    // The attack code's current action for those frame events (replacing
    // the last one); a unit that dies meanwhile drops out of it.
    virtual void set_camera_action(const camera_action_record_s& action) { (void)action; }
    // The action cameras' turn counter: an attack without a scripted track
    // counts it down, a scripted track resets it to its base.
    virtual void action_camera_count_down() {}
    virtual void action_camera_reset_count() {}
    // The game UI's camera for the current location: a new "default" camera
    // with the battle camera in an arena (its introduction track looping),
    // else the hero-follow camera taking the core's pending hero record;
    // registered, switched to and ticked once. False when nothing was made.
    virtual bool setup_default_camera() { return false; }
    // The main menu's camera: a new "default" camera (an earlier one of
    // that name released and deleted) driven by the battle camera
    // controller, registered and switched to at once.
    virtual bool setup_menu_camera() { return false; }
    // Switches back to the tracker camera when it is registered (a location
    // switch during a tracker run keeps it); false when there is none.
    virtual bool select_tracker_camera() { return false; }
    // The cameras' save records go into the game UI's loader table ("cam_ar"
    // and "cam_lah"); the headless default has none.
    virtual void register_save_loaders(game_ui_port_c& ui) { (void)ui; }
    // The active camera's controller adds its save record to the tree (the
    // counterpart of those loaders). Without an active camera nothing is
    // added; a controller that is not a game camera's is fatal. The headless
    // default adds nothing.
    virtual void save_active_camera(servlib::storage_folder_c& tree) { (void)tree; }
    // The active camera's hero-follow controller: its yaw, pitch and
    // distance; false (values untouched) when the active camera has none.
    virtual bool hero_follow_view(float& yaw, float& pitch, float& distance) {
        (void)yaw, (void)pitch, (void)distance;
        return false;
    }
    // Gives the hero-follow controller a view (distance clamped to its
    // range); false when there is none.
    virtual bool set_hero_follow_view(float yaw, float pitch, float distance) {
        (void)yaw, (void)pitch, (void)distance;
        return false;
    }
    // The look-at-hero controller (the given one, else the active camera's
    // when it is one) takes the hero position as its target; false when
    // there is none.
    virtual bool aim_hero_camera(CamCtl_LookAtLocalHero_c* controller, const float position[4]) {
        (void)controller, (void)position;
        return false;
    }
    // The hero leaves the scene world: the active camera's look-at-hero
    // controller writes its state into the buffer; any other controller
    // leaves it alone.
    virtual void save_hero_camera_state(std::vector<std::uint8_t>& state) { (void)state; }
    // Whether the active camera is driven by the battle camera controller.
    virtual bool arena_camera_active() { return false; }
    // The battle camera takes the placement around the centre (x, y, z, 1):
    // first the controller with its camera, then the active camera alone;
    // then the camera is updated by zero time.
    virtual void apply_arena_camera(const arena_camera_params_s& params, const float (&centre)[4]) {
        (void)params, (void)centre;
    }
};

game_camera_port_c& game_camera_port();
// The camera track counter: raised by each scenario camera track, so that
// only the scenario that started the latest track stops the tracker.
std::uint32_t& camera_track_counter();
// The installer keeps ownership; null restores the default.
void set_game_camera_port(game_camera_port_c* port);
