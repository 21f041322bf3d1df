// The session's side of a location switch: leaving the current location for
// another and the atoms that travel with the hero (game_session.h).
#include <algorithm>
#include <cstring>

#include "game/actions/switch_location_action.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_boat.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "game/atoms/brain.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/core/game_camera_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/logic/lu_storage.h"
#include "game/session/game_session.h"
#include "game/session/session_data.h"
#include "game/session/session_desc.h"

#include "engine/qvt/world/devir_light.h"

game_session_c::arrival_s::~arrival_s() { delete atom; }

bool game_session_c::goto_location(const char* name, std::unique_ptr<get_entry_point_c> selector) {
    game_ui_port_c* ui = GameUiExists() ? g_core->ui.get() : nullptr;
    if (ui != nullptr) {
        ui->set_flag_bits(game_ui_port_c::kSwitchingFlag, true);
        ui->set_flag_bits(game_ui_port_c::kTrackerCameraFlag, false);
    }
    const bool done = switch_to(name, std::move(selector));
    if (ui != nullptr) ui->set_flag_bits(game_ui_port_c::kSwitchingFlag | game_ui_port_c::kTrackerCameraFlag, false);
    return done;
}

bool game_session_c::switch_to(const char* name_in, std::unique_ptr<get_entry_point_c> selector) {
    // No name: the description's start location. Names are kept lower-case.
    if (name_in == nullptr && desc_) name_in = desc_->start().c_str();
    servlib::str_c name(name_in != nullptr ? name_in : "");
    name.to_lower();
    if (name.empty()) {
        DAchtung("Session has no start location defined!");
        return false;
    }
    // A name neither loaded nor described is refused before anything moves
    // (the recent lists would take it and unload a real location for it).
    if (!is_location(name.c_str())) {
        DAchtung("Location %s not found!", name.c_str());
        return false;
    }
    // Where the player comes from: the map left, or the place an arena was
    // entered from.
    const game_location_c* previous = current_;
    const servlib::str_c from = previous == nullptr ? servlib::str_c()
                                : (previous->flags & LOCATION_ARENA) != 0 ? previous->get_came_from()
                                                                           : previous->get_name();
    // The game UI lets go of what waits on the location left; the world's
    // time of day is carried over into the location entered.
    game_ui_port_c* ui = GameUiExists() ? g_core->ui.get() : nullptr;
    if (ui != nullptr) ui->prepare_switch();
    const float time_of_day = DevirGetTimeState()->fTime;
    const bool has_data = session_data_ != nullptr && session_data_->find_map(name.c_str()) != nullptr;
    load_location(name.c_str(), has_data ? LOCATION_LOAD_FROM_SAVE | 0x10 : 0);
    if (previous != nullptr && current_ != nullptr) current_->set_time_of_day(time_of_day);
    game_location_c* location = find_location(name.c_str());
    if (location == nullptr) {
        DAchtung("Location %s not found!", name.c_str());
        return false;
    }
    // Activation placed the atoms queued for it; a location that was
    // current already places them now.
    place_arrivals(*location);
    if (g_core != nullptr) {
        g_core->flags |= CORE_FRAME_COUNTDOWN;
        g_core->frame_countdown = 2;
    }
    // A battle's screen is up before the arena places its armies; a map
    // places its hero before its screen opens.
    const bool arena = (location->flags & LOCATION_ARENA) != 0;
    if (arena && ui != nullptr) ui->on_location_switch(true);
    last_entry_text_ = location->enter_with(from.c_str(), selector.get());
    if (!arena && ui != nullptr) ui->on_location_switch(false);
    flags_ |= kPlayerConnected;
    return true;
}

namespace {

constexpr std::uint32_t session_travel_npc_kind = 6;

// The atom leaves its location for a queued arrival: out of the location and,
// with its client, out of that location's data (it joins the data of the
// location it arrives in).
void session_travel_take_out(atom_c& atom) {
    game_location_c* from = atom.location();
    if (from == nullptr) return;
    if (auto* client = dynamic_cast<client_c*>(atom.client())) {
        cmd_server_delclient_c leave(client, from);
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            server->execute_command(&leave);
        else
            leave.execute();
    }
    from->remove_atom(&atom, false);
}

// A boat arriving takes the place of the boats of its owner (its number)
// that stand in the location already.
void replace_owners_boats(game_location_c& location, atom_c& arrived) {
    if (arrived.kind() != ATOM_KIND_BOAT) return;
    auto* boat = dynamic_cast<atom_boat_c*>(&arrived);
    if (boat == nullptr) FatalError("NULL pointer conversion: %s:%i", "gamesession", __LINE__);
    if (boat->number == 0 || (location.flags & LOCATION_DESTROYING) != 0) return;
    std::vector<atom_c*> older;
    for (atom_c* a = location.atom_list_head(ATOM_KIND_BOAT); a != nullptr; a = a->kind_next) {
        const auto* other = dynamic_cast<const atom_boat_c*>(a);
        if (a != &arrived && other != nullptr && other->number == boat->number) older.push_back(a);
    }
    for (atom_c* a : older) location.remove_atom(a, true);
}

}  // namespace

void game_session_c::queue_arrival_at_portal(atom_c* atom, const char* location, const char* portal) {
    if (atom == nullptr) return;
    auto arrival = std::make_unique<arrival_s>();
    arrival->location = location != nullptr ? location : "";
    arrival->portal = portal != nullptr ? portal : "";
    session_travel_take_out(*atom);
    arrival->atom = atom;
    arrivals_.push_back(std::move(arrival));
}

void game_session_c::queue_arrival_at_point(atom_c* atom, const char* location, float x, float z) {
    if (atom == nullptr) return;
    auto arrival = std::make_unique<arrival_s>();
    arrival->location = location != nullptr ? location : "";
    arrival->x = x;
    arrival->z = z;
    arrival->at_point = true;
    session_travel_take_out(*atom);
    arrival->atom = atom;
    arrivals_.push_back(std::move(arrival));
}

bool game_session_c::migrator_view_point(const char* location, float& x, float& z) const {
    bool found = false;
    for (const std::unique_ptr<arrival_s>& arrival : arrivals_) {
        if (location == nullptr || std::strcmp(arrival->location.c_str(), location) != 0) continue;
        if (arrival->at_point) {
            x = arrival->x;
            z = arrival->z;
            found = true;
        } else if (const logic_unit_c* target = units_ ? units_->find_by_portal(arrival->portal.c_str()) : nullptr) {
            x = target->position()[0];
            z = target->position()[2];
            found = true;
        }
    }
    return found;
}

void game_session_c::place_arrivals(game_location_c& location) {
    std::vector<logic_unit_c*> targets;  // told ON_TELEPORT once each
    for (std::size_t i = 0; i < arrivals_.size();) {
        arrival_s& arrival = *arrivals_[i];
        if (arrival.location != location.get_name()) {
            ++i;
            continue;
        }
        atom_c* atom = arrival.atom;
        arrival.atom = nullptr;
        const servlib::str_c portal_name = arrival.portal;
        float x = arrival.x;
        float z = arrival.z;
        const bool at_point = arrival.at_point;
        arrivals_.erase(arrivals_.begin() + static_cast<std::ptrdiff_t>(i));

        // A fresh uid of this location; the unit is of this location now.
        atom->set_uid(location.new_uid());
        auto* client = dynamic_cast<client_c*>(atom->client());
        if (client != nullptr && client->unit != nullptr)
            client->unit->set_location(servlib::storage_name_t(location.get_name().c_str()));
        // A walker joins this map's walkers (and leaves the list of the map
        // it came from).
        if (auto* walker = dynamic_cast<client_automoved_c*>(client)) walker->register_with_location(&location);

        logic_unit_c* target = nullptr;
        float angle = 0.0f;
        if (!at_point && units_) {
            target = units_->find_by_portal(portal_name.c_str());
            if (target != nullptr) {
                x = target->position()[0];
                z = target->position()[2];
                // The heading of the object the unit stands for: its client's,
                // else that of the npc of its uid.
                if (const client_c* target_client = target->client()) {
                    angle = target_client->angle;
                } else if ((target->flags() & logic_unit_c::kClientUid) != 0) {
                    const atom_c* npc = location.find_atom(target->stored_uid());
                    if (npc != nullptr && npc->kind() == session_travel_npc_kind) angle = npc->angle_z();
                }
                if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
                // The camera looks at the unit as its portal asks.
                float view[3] = {};
                target->portal_params(view[0], view[1], view[2]);
                game_camera_port().set_hero_follow_view(view[0], view[1], view[2]);
                const float at[4] = {x, location.ground_height(x, z, false), z, 1.0f};
                game_camera_port().aim_hero_camera(nullptr, at);
            } else {
                DAchtung("no information about portal location: %s", portal_name.c_str());
            }
        }
        const bool placed = at_point || target != nullptr;
        if (client != nullptr) {
            if (placed) {
                client->angle = angle;
                if (auto* walker = dynamic_cast<client_automoved_c*>(client)) {
                    // A walk towards a point of the location left ends here.
                    walker->path_request = passfield_path_s{};
                    for (brain_c* b = walker->brains; b != nullptr; b = b->next)
                        if (b->type == BRAIN_FOLLOW_PATH || b->type == BRAIN_WALK_AND_ROTATE) b->flags |= BRAIN_FINISHED;
                    walker->set_position3(x, z, location.ground_height(x, z, false));
                } else {
                    client->position[0] = x;
                    client->position[1] = location.ground_height(x, z, false);
                    client->position[2] = z;
                }
            }
            cmd_server_addclient_c arrive(client, &location);
            if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
                server->execute_command(&arrive);
            else
                arrive.execute();
        } else if (placed) {
            const float position[3] = {x, location.ground_height(x, z, false), z};
            atom->set_transform_parts(1, position, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        location.add_atom(atom, nullptr);
        atom->start(0);
        location.reveal_migrator(atom, target);
        replace_owners_boats(location, *atom);
        // Arrived at a point (no portal unit): the view the switch stored
        // comes back.
        if (target == nullptr && at_point) logic_action_switch_location_c::restore_stored_view();
    }
    location.install_migrator_reveal();
    for (logic_unit_c* target : targets) {
        auto* message = new msg_inpool_c(MSG_ON_TELEPORT, MSG_TO_TARGET);
        message->set_target(target);
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) server->post_message(message);
        else message->release();
    }
}
