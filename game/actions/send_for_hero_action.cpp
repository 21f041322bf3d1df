/*
 * Sends the hero, or the boat carrying it, towards the unit that owns the action. The execute
 * method first picks the mover, then lets the center setting choose a point and a target client,
 * and finally marks the mover, starts its path and links it to the target. Unmet conditions end
 * the run before any path starts, some silently and some with a log entry. An arrival can be
 * posted as a message instead of waiting for the walk. Loading and saving keep the three settings
 * under the same keys.
 */
#include "game/actions/send_for_hero_action.h"

#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"

#include "game/core/game_ui_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cmath>
#include <cstring>

using servlib::storage_folder_c;

namespace send_for_hero_detail {

constexpr const char16_t* kFunction = u"logic_action_send_for_hero_c::execute";

// Leaves out the component at index 1, so height plays no part: poses (0, 5, 0) and (3, 9, 4) are
// 5 apart.
float sfh_plane_distance(const client_c& a, const client_c& b) {
    action_world_port_c& world = action_world_port();
    float pa[3] = {};
    float pb[3] = {};
    float yaw = 0.0f;
    world.client_pose(a, pa, &yaw);
    world.client_pose(b, pb, &yaw);
    return std::hypot(pa[0] - pb[0], pa[2] - pb[2]);
}

// The arrival told at once: LOGIC_EVENT 3 from the mover's unit.
void sfh_post_arrival(logic_unit_c* source, logic_unit_c* target) {
    auto* message = new msg_inpool_c(MSG_LOGIC_EVENT, MSG_TO_TARGET);
    message->set_source(source);
    message->set_target(target);
    message->parameter = 3;
    ModuleLogicServer_c::instance()->post_message(message);
}

}  // namespace send_for_hero_detail

using namespace send_for_hero_detail;

void logic_action_send_for_hero_c::execute(la_execute_params_s& params) {
    game_ui_port_c* ui = action_game_ui();
    // These cases drop the action silently; nothing here queues it for a later try.
    if (ui == nullptr || ui->lock_counter > 0 || ui->cutscene_running() || ui->is_hero_in_flight_transition()) return;
    logic_unit_c* self = params.self;
    if (self == nullptr || self->location().c_str()[0] == 0) {
        QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_send_for_hero not available for non location logic units");
        return;
    }
    action_world_port_c& world = action_world_port();
    if (!world.map_location_current()) {
        QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_send_for_hero not available for non map locations");
        return;
    }
    const client_c* hero = world.hero_client();
    if (hero == nullptr) return;

    float point[3] = {0.0f, 0.0f, 0.0f};
    // Once found is set, the point is final, and neither the switch nor the later approach-point
    // lookup may replace it.
    bool found = false;
    // Set when the boat interaction shapes already touch but the distance is still too great to
    // count as arrived; it is used again at the very end.
    bool far = false;
    std::uint32_t mode = 0;
    const client_c* self_client = action_unit_client(self);
    const client_c* mover = hero;
    if ((world.client_flags(*hero) & action_world_port_c::kClientHidden) != 0) {
        if (!self->is_placed() || self_client == nullptr || world.client_atom(*self_client) == nullptr) return;
        // Aboard a carrier without a boat there is nothing to move.
        const client_c* boat = world.hero_boat(*hero);
        if (boat == nullptr) return;
        // With this bit clear, a landing point near the unit becomes the fixed destination, and
        // the action ends if there is none. With it set, the switch below chooses the point.
        if ((world.atom_flags(*self_client) & 0x40u) == 0) {
            if (!world.find_landing_point(*self_client, kBoatPointRadius, point)) return;
            found = true;
        }
        mover = boat;
    }

    // Stays null for a placed unit without a client; the mover then goes to the bare position with
    // no target to link to.
    const client_c* target = nullptr;
    switch (center) {
        case kUnitPosition:
            if (!self->is_placed()) {
                QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_send_for_hero: logic unit has no pos");
                return;
            }
            if (!found) std::memcpy(point, self->position(), sizeof point);
            target = self_client;
            break;
        case kShape:
        case kShapeFollow:
        case kBoatInteraction: {
            // This mode goes on only when the hero itself is the mover.
            if (center == kBoatInteraction && mover != hero) return;
            if (!self->is_placed() || self_client == nullptr) {
                QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_send_for_hero: logic unit has no client attached");
                return;
            }
            float shape_center[3] = {};
            // The range test comes first, so the lookup only gets layers 0 to 7. The boat
            // interaction needs the shape to exist but does not use its center.
            if (layer < 0 || layer > 7 || !world.logic_shape_center(*self_client, layer, shape_center)) {
                QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_send_for_hero: test colshape not found");
                return;
            }
            target = self_client;
            if (center != kBoatInteraction) {
                if (!found) std::memcpy(point, shape_center, sizeof point);
                if (center == kShapeFollow) mode |= kFollow;
                break;
            }
            if (ui->boat_interaction_layer != layer)
                QXE_LOG(zv::LOG_ERROR, kFunction,
                        "%i boat interaction layer expected! current value is %i. Please correct trap condition",
                        ui->boat_interaction_layer, layer);
            // Without an approach point the object's own position serves as the destination.
            if (!world.find_approach_point(*self_client, layer, point)) {
                float yaw = 0.0f;
                world.client_pose(*self_client, point, &yaw);
            }
            // The boat's point is the destination: no approach point replaces it.
            found = true;
            if (world.clients_collide(*self_client, *mover, ui->boat_interaction_layer)) {
                // At distance 3.0 the arrival is posted and the action ends with no flags set and
                // no path started; at 5.0 it goes on with far set.
                if (sfh_plane_distance(*self_client, *mover) < kArrivalDistance) {
                    sfh_post_arrival(world.client_unit(*mover), self);
                    return;
                }
                far = true;
            } else {
                mode |= kBoatApproach;
                world.set_send_target(*mover, self_client, layer, true);
            }
            break;
        }
        default:
            QXE_LOG(zv::LOG_ERROR, kFunction, "logic_action_send_for_hero: unknown center: %i", center);
            return;
    }

    if (scn.c_str()[0] != 0) {
        world.set_scenario_text(*mover, scn.c_str());
        mode |= kScenarioText;
    }
    const bool target_atom = target != nullptr && world.client_atom(*target) != nullptr;
    if (target_atom)
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            server->forget_interaction(world.client_unit(*mover), world.client_unit(*target));
    world.reevaluate_interactions(*mover);
    // If the lookup fails, the point chosen in the switch stays.
    if (target_atom && !found) {
        float approach[3] = {};
        if (world.approach_point(*target, *mover, approach)) std::memcpy(point, approach, sizeof point);
    }
    bool contact = false;
    // The gap between the two radii is tested before any layer: distance 2.0 with radii 1.2 and
    // 0.7 leaves about 0.1, while 3.0 leaves 1.1 and skips the layer tests.
    if (target_atom &&
        sfh_plane_distance(*target, *mover) - (world.atom_radius(*target) + world.atom_radius(*mover)) <= 0.1f)
        for (std::int32_t l = 0; l < 8 && !contact; ++l) contact = world.clients_collide(*target, *mover, l);
    // Contact only spares the walk; the flags and the link below are still set.
    if (!contact) world.follow_path(*mover, point, target_atom ? target : nullptr);
    // A following send with a scenario text gives 0x2 | 0x4 | 0x1 = 0x7.
    world.set_client_flags(*mover, mode | kSent, true);
    if ((mode & kFollow) != 0 && target != nullptr) world.set_send_target(*mover, target, layer, false);
    if (target != nullptr) world.link_marionette(*mover, *target);
    bool finished = false;
    // An unfinished path takes over the target and the far flag. If it is already finished, the
    // arrival is posted here, but only when far was set.
    if (target != nullptr && world.follow_path_brain(*mover, &finished)) {
        if (!finished)
            world.set_follow_path_target(*mover, *target, far);
        else if (far)
            sfh_post_arrival(world.client_unit(*mover), world.client_unit(*target));
    }
}

// Values are not checked here; execute rejects an unknown center, and a layer outside 0 to 7 in
// the modes that use a shape.
void logic_action_send_for_hero_c::load(const storage_folder_c& folder) {
    scn = folder.get_str("scn");
    layer = folder.get_int("layer", 0);
    center = folder.get_int("center", 0);
}

// Extends the base class's folder and writes all three values, even when they equal their
// defaults.
std::unique_ptr<storage_folder_c> logic_action_send_for_hero_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("scn", scn));
    folder->add(new servlib::storage_int_c("layer", layer));
    folder->add(new servlib::storage_int_c("center", center));
    return folder;
}

void register_send_for_hero_action() {
    logic_action_register_kind(logic_action_c::kind_send_for_hero,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_send_for_hero_c); });
}
