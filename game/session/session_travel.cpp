// The session's side of a location switch: leaving the current location for
// another and the atoms that travel with the hero (game_session.h).
#include <algorithm>

#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/session/game_session.h"
#include "game/session/session_desc.h"

game_session_c::arrival_s::~arrival_s() { delete atom; }

bool game_session_c::goto_location(const char* name, std::unique_ptr<get_entry_point_c> selector) {
    // No name: the description's start location.
    if (name == nullptr && desc_) name = desc_->start().c_str();
    if (name == nullptr || *name == '\0') {
        DAchtung("Session has no start location defined!");
        return false;
    }
    if (find_location(name) == nullptr && !is_location(name)) {
        DAchtung("Location %s not found!", name);
        return false;
    }
    game_location_c* previous = current_;
    if (previous != nullptr && previous->get_name() != name) previous->deactivate();
    game_location_c* location = load_location(name, 0);
    if (location == nullptr) {
        DAchtung("Location %s not found!", name);
        return false;
    }
    // Where the player comes from: the map left, or the place an arena was
    // entered from.
    const servlib::str_c from = previous == nullptr ? servlib::str_c()
                                : (previous->flags & LOCATION_ARENA) != 0 ? previous->get_came_from()
                                                                           : previous->get_name();
    location->activate(0);
    place_arrivals(*location);
    if (g_core != nullptr) {
        g_core->flags |= CORE_FRAME_COUNTDOWN;
        g_core->frame_countdown = 2;
    }
    last_entry_text_ = location->enter_with(from.c_str(), selector.get());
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
