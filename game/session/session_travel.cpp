// The session's side of a location switch: leaving the current location for
// another and the atoms that travel with the hero (game_session.h).
#include <algorithm>

#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/session/game_session.h"
#include "game/session/session_data.h"
#include "game/session/session_desc.h"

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
    const bool has_data = session_data_ != nullptr && session_data_->find_map(name.c_str()) != nullptr;
    load_location(name.c_str(), has_data ? LOCATION_LOAD_FROM_SAVE | 0x10 : 0);
    game_location_c* location = find_location(name.c_str());
    if (location == nullptr) {
        DAchtung("Location %s not found!", name.c_str());
        return false;
    }
    place_arrivals(*location);
    if (g_core != nullptr) {
        g_core->flags |= CORE_FRAME_COUNTDOWN;
        g_core->frame_countdown = 2;
    }
    last_entry_text_ = location->enter_with(from.c_str(), selector.get());
    flags_ |= kPlayerConnected;
    return true;
}

void game_session_c::queue_arrival_at_portal(atom_c* atom, const char* location, const char* portal) {
    if (atom == nullptr) return;
    auto arrival = std::make_unique<arrival_s>();
    arrival->location = location != nullptr ? location : "";
    arrival->portal = portal != nullptr ? portal : "";
    if (game_location_c* from = atom->location()) from->remove_atom(atom, false);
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
    if (game_location_c* from = atom->location()) from->remove_atom(atom, false);
    arrival->atom = atom;
    arrivals_.push_back(std::move(arrival));
}

void game_session_c::place_arrivals(game_location_c& location) {
    for (std::size_t i = 0; i < arrivals_.size();) {
        arrival_s& arrival = *arrivals_[i];
        if (arrival.location != location.get_name()) {
            ++i;
            continue;
        }
        float x = arrival.x;
        float z = arrival.z;
        bool placed = arrival.at_point;
        if (!placed && units_) {
            const logic_unit_c* portal = units_->find_by_portal(arrival.portal.c_str());
            if (portal != nullptr) {
                x = portal->position()[0];
                z = portal->position()[2];
                placed = true;
            } else {
                DAchtung("no information about portal location: %s", arrival.portal.c_str());
            }
        }
        atom_c* atom = arrival.atom;
        arrival.atom = nullptr;
        arrivals_.erase(arrivals_.begin() + static_cast<std::ptrdiff_t>(i));
        if (placed) {
            const float position[3] = {x, location.ground_height(x, z, false), z};
            atom->set_transform_parts(1, position, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        location.add_atom(atom, nullptr);
    }
}
