/*
 * Connects the core to the game cameras: one static port object takes the calls and passes them to
 * the action camera selector, the setup and tracker functions, or the controller of the active
 * camera. The current battle action stays in the port between calls: set_camera_action stores it,
 * and a later frame event hands it to the selector. The hero view calls look the controller up
 * anew each time and return false when another kind is active. Installing also gives the core the
 * hook that loads the selector's rules.
 */
#include "game/camera/game_camera_install.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "game/camera/camera_selector.h"
#include "game/camera/game_controllers.h"
#include "game/camera/tracker.h"
#include "game/core/arena_camera_params.h"
#include "game/core/core_hooks.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/atoms/atom.h"
#include "engine/servlib/memory/hook.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <memory>

namespace {

// One null result covers three cases: no active camera, a camera without a controller, and a
// controller of another type, since dynamic_cast yields null for the last two. T may be a base
// class, which then accepts every controller derived from it.
template <class T>
T* active_controller() {
    Camera_c* camera = CameraGetActive();
    return camera != nullptr ? dynamic_cast<T*>(camera->GetController()) : nullptr;
}

// The attack code's current action. The units are held by hooks as well,
// so that one that dies before its camera frame event drops out of the
// action instead of being marked after its end.
struct held_action_s {
    camera_action_s action;
    servlib::hook_s attacker;
    servlib::hook_s receiver;

    void set(const camera_action_record_s& record) {
        // Only the two phase bits are taken over; other bits of the record's pending field never
        // reach the action.
        action.flags = record.pending & (camera_action_s::kAttackerPending | camera_action_s::kReceiverPending);
        action.attacker = record.attacker;
        action.receiver = record.receiver;
        attacker.set_target(record.attacker);
        receiver.set_target(record.receiver);
        // A std::string cannot be assigned from a null pointer, so a missing animation name
        // becomes the empty string.
        action.attacker_animation = record.attacker_animation != nullptr ? record.attacker_animation : "";
        action.receiver_animation = record.receiver_animation != nullptr ? record.receiver_animation : "";
        action.classify_damage(record.count_before, record.count_after, record.army, record.crit);
        action.camlevel = record.camlevel;
    }
    // Forgets the units whose hooks were cleared.
    void refresh() {
        if (attacker.target == nullptr) action.attacker = nullptr;
        if (receiver.target == nullptr) action.receiver = nullptr;
    }
};

class game_camera_port_impl_c final : public game_camera_port_c {
public:
    void action_camera_frame_event(atom_c* atom) override {
        camera_selector_c* selector = game_camera_selector();
        if (selector == nullptr || atom == nullptr) return;
        // Must come before on_frame_event: the action holds plain pointers, and only the hooks
        // show that a unit has gone since set() ran.
        held_.refresh();
        held_.action.on_frame_event(atom, *selector);
    }
    void set_camera_action(const camera_action_record_s& action) override { held_.set(action); }
    void action_camera_count_down() override {
        if (camera_selector_c* selector = game_camera_selector()) selector->count_down();
    }
    void action_camera_reset_count() override {
        if (camera_selector_c* selector = game_camera_selector()) selector->reset_count();
    }
    bool setup_default_camera() override { return GameCameraSetupDefault(); }
    bool setup_menu_camera() override { return GameCameraSetupMenu(); }
    bool select_tracker_camera() override { return CameraActivate(kTrackerCameraName, 0.0); }
    void register_save_loaders(game_ui_port_c& ui) override {
        ui.register_loader("cam_ar", &GameCameraLoadArena);
        ui.register_loader("cam_lah", &GameCameraLoadHero);
    }
    void save_active_camera(servlib::storage_folder_c& tree) override {
        Camera_c* camera = CameraGetActive();
        if (camera == nullptr) return;  // no camera yet: the load keeps whatever camera it finds
        // The cast admits only the game's own controllers, whose virtual Save writes the record;
        // the hero camera's "cam_lah" and the battle camera's "cam_ar" are the names registered
        // with the loaders above. An active camera with another controller, or with none, is a
        // fatal error.
        auto* controller = dynamic_cast<CamCtl_Parent_c*>(camera->GetController());
        if (controller == nullptr) FatalError("NULL pointer conversion: %s:%i", "ui_game", __LINE__);
        controller->Save(tree);
    }

    bool start_tracker(const char* track, const camera_track_s* frame, std::uint32_t flag) override {
        return GameCameraStartTracker(track, frame, flag);
    }
    void stop_tracker(const void* object) override { GameCameraStopTracker(object); }
    void tracker_stop_following() override { GameCameraTrackerStopFollowing(); }
    void tracker_start_following() override { GameCameraTrackerStartFollowing(); }

    bool hero_follow_view(float& yaw, float& pitch, float& distance) override {
        auto* hero = active_controller<CamCtl_LookAtLocalHeroParent_c>();
        if (hero == nullptr) return false;
        yaw = hero->yaw;
        pitch = hero->pitch;
        distance = hero->params.dist;
        return true;
    }
    bool set_hero_follow_view(float yaw, float pitch, float distance) override {
        auto* hero = active_controller<CamCtl_LookAtLocalHeroParent_c>();
        if (hero == nullptr) return false;
        // The distance goes first because SetDistance also clamps the pitch held at that moment.
        // The given pitch then replaces it unclamped, and the hero camera's Update brings it
        // within the limits once input is open.
        hero->SetDistance(distance);
        hero->SetYaw(yaw);
        hero->SetPitch(pitch);
        return true;
    }
    bool aim_hero_camera(CamCtl_LookAtLocalHero_c* controller, const float position[4]) override {
        // A controller passed in is aimed whether or not its camera is the active one; null means
        // the active camera's hero controller.
        CamCtl_LookAtLocalHeroParent_c* hero = controller;
        if (hero == nullptr) hero = active_controller<CamCtl_LookAtLocalHero_c>();
        if (hero == nullptr) return false;
        hero->look_at = {position[0], position[1], position[2], position[3]};
        return true;
    }
    void save_hero_camera_state(std::vector<std::uint8_t>& state) override {
        if (auto* hero = active_controller<CamCtl_LookAtLocalHero_c>()) hero->WriteState(state);
    }
    bool arena_camera_active() override { return active_controller<CamCtl_Arena_c>() != nullptr; }
    void apply_arena_camera(const arena_camera_params_s& params, const float (&centre)[4]) override {
        const Vec4_t at{centre[0], centre[1], centre[2], centre[3]};
        Camera_c* camera = CameraGetActive();
        auto* arena = active_controller<CamCtl_Arena_c>();
        // With a battle camera active, the first call gives its controller the limits and home
        // values. The second call passes no controller and so works on the active camera's pose
        // alone, whatever controls it. The closing Update(0.0) lets the controller act on the
        // result at once, with no time passing.
        if (arena != nullptr) ArenaCameraApply(params, at, camera, arena, false);
        ArenaCameraApply(params, at, nullptr, nullptr, false);
        if (camera != nullptr)
            if (CamCtl_c* controller = camera->GetController()) controller->Update(0.0);
    }

private:
    held_action_s held_;
};

game_camera_port_impl_c g_game_camera_port;

// The core's start: the action camera rules of "cam_tracks.txt".
void load_camera_selector(ModuleCore_c& core) {
    // The selector is filled before the core receives it, so the core's slot never holds a
    // half-loaded one. If the file cannot be opened, it is handed over without rules.
    auto selector = std::make_unique<camera_selector_c>();
    selector->load("cam_tracks.txt");
    core.camera_tracks = std::move(selector);
}

}  // namespace

void game_camera_install() {
    // The port object is static, so the pointer stays valid until uninstall clears it. The hook
    // has to be in place before the core starts, because that is when the rules are loaded.
    set_game_camera_port(&g_game_camera_port);
    CoreHooks().load_camera_tracks = &load_camera_selector;
}
void game_camera_uninstall() {
    // Clears just the two pointers; a selector the core already holds stays with the core.
    set_game_camera_port(nullptr);
    CoreHooks().load_camera_tracks = nullptr;
}
