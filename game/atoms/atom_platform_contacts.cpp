// The platform's contact events: who stands in its contact and adhesion
// areas, the periodic check of a standing platform, and the listeners it
// tells.
#include <algorithm>
#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/shape/shape.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_platform.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

namespace atom_platform_contacts_impl {

bool holds(const std::vector<logic_unit_c*>& units, const logic_unit_c* unit) {
    return std::find(units.begin(), units.end(), unit) != units.end();
}

// The result keeps the length and order of the hooks. A unit that is gone gives a null entry
// instead of being skipped, so callers must check each pointer.
std::vector<logic_unit_c*> units_of(const std::vector<servlib::hook_s>& members) {
    std::vector<logic_unit_c*> units;
    units.reserve(members.size());
    for (const servlib::hook_s& member : members) units.push_back(member.get<logic_unit_c>());
    return units;
}

}  // namespace atom_platform_contacts_impl

using atom_platform_contacts_impl::holds;

void atom_platform_c::subscribe(int kind, logic_unit_c* unit, std::int32_t station, std::int32_t event,
                                bool auto_unsubscribe) {
    listeners_.add(kind, unit, station, event, auto_unsubscribe);
}

void atom_platform_c::unsubscribe(int kind, const logic_unit_c* unit) { listeners_.remove(kind, unit); }

bool atom_platform_c::fire(int kind, std::int32_t station) { return listeners_.fire(kind, station); }

std::vector<logic_unit_c*> atom_platform_c::contact_members() const {
    return atom_platform_contacts_impl::units_of(contact_members_);
}

std::vector<logic_unit_c*> atom_platform_c::adhesion_members() const {
    return atom_platform_contacts_impl::units_of(adhesion_members_);
}

// Room for at least 128 hooks goes with the vector when rebuild_contacts moves it into a member
// set, so arrivals added later by track_contacts don't reallocate a small set.
std::vector<servlib::hook_s> atom_platform_c::to_hooks(const std::vector<logic_unit_c*>& units) {
    std::vector<servlib::hook_s> hooks;
    hooks.reserve(std::max<std::size_t>(units.size(), 128));
    for (logic_unit_c* unit : units) hooks.emplace_back(unit);
    return hooks;
}

// The shape is tested in coordinates relative to the platform's position, on axes 0 and 2; height
// plays no part. With the platform at (100, 5, 50), a unit at (103, 9, 48) is tested as the point
// (3, -2).
std::vector<logic_unit_c*> atom_platform_c::collect_members(const servlib::shape_c& shape) {
    std::vector<logic_unit_c*> units;
    if (location_ == nullptr) return units;
    float here[4];
    get_position(here);
    // These are row indices of the kind table: 6 npc, 3 army, 2 hero. Their order is also the
    // order of the units in the result.
    for (std::uint32_t kind : {6u, 3u, 2u}) {
        for (atom_c* a = location_->atom_list_head(kind); a != nullptr; a = a->kind_next) {
            auto* client = dynamic_cast<client_c*>(a->client());
            if (kind == ATOM_KIND_HERO) {
                auto* hero = dynamic_cast<client_hero_c*>(client);
                if (hero == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
                // A frozen hero is left out whatever its other flags. The flying test needs
                // CLIENT_HERO, and then either the location's flag or the hero's own is enough.
                if ((hero->flags & CLIENT_FROZEN) != 0) continue;
                if ((hero->flags & CLIENT_HERO) != 0 &&
                    ((location_->flags & LOCATION_HERO_FLIES) != 0 || (hero->flags & CLIENT_HERO_FLYING) != 0))
                    continue;
            }
            float at[4];
            a->get_position(at);
            if (!shape.contains_point({at[0] - here[0], at[2] - here[2]})) continue;
            if (client != nullptr && client->unit != nullptr) units.push_back(client->unit);
        }
    }
    return units;
}

void atom_platform_c::rebuild_contacts() {
    // Without both areas or without a listener the old member sets stay as they are, and nothing
    // is posted.
    if (contact_shape_ == nullptr || adhesion_shape_ == nullptr || !listeners_.contact_listened()) return;
    // A full period starts here, so the periodic check doesn't repeat this work right away.
    contact_timer_ = kContactPeriod;
    std::vector<logic_unit_c*> contact = collect_members(*contact_shape_);
    const std::vector<logic_unit_c*> adhesion = collect_members(*adhesion_shape_);
    // A unit inside both areas counts as standing on the deck alone; the contact set holds those
    // around it.
    std::erase_if(contact, [&](const logic_unit_c* unit) { return holds(adhesion, unit); });
    contact_members_ = to_hooks(contact);
    adhesion_members_ = to_hooks(adhesion);
    const std::int32_t station = current_station();
    // One event covers the whole group, however many units are there. The station is -1 when the
    // platform isn't standing.
    if (!listeners_.list(2).empty() && !contact.empty()) fire(2, station);
    if (!listeners_.list(3).empty())
        for (const logic_unit_c* unit : adhesion)
            if (unit->client() != nullptr && (unit->client()->flags & CLIENT_HERO) != 0) {
                fire(3, station);
                break;
            }
}

// Compares the units now in the two areas with the remembered sets and posts the differences in
// the order 4, 2, 3.
void atom_platform_c::track_contacts() {
    if (!is_standing()) return;
    contact_timer_ -= g_core != nullptr ? g_core->frame_dt : 0.0;
    // A long frame causes one check, not several: a timer at 0.01 less a frame of 0.6 is -0.59,
    // and three periods bring it to 0.229.
    if (contact_timer_ >= 0.0) return;
    while (contact_timer_ < 0.0) contact_timer_ += kContactPeriod;
    if (contact_shape_ == nullptr || adhesion_shape_ == nullptr) return;
    std::vector<logic_unit_c*> arrived = collect_members(*contact_shape_);
    std::vector<logic_unit_c*> stepped_on = collect_members(*adhesion_shape_);
    // A unit walking from the contact area onto the deck therefore drops out of the arrivals: it
    // leaves the contact set (kind 4) and joins the deck's newcomers.
    std::erase_if(arrived, [&](const logic_unit_c* unit) { return holds(stepped_on, unit); });
    const std::int32_t station = current_station();
    bool emptied = false;

    // Members still in the area stay (and are no arrivals); the others left.
    bool left = false;
    // The predicate also strikes matched units from arrived, so what remains there is new. With
    // members A, B and units B, C inside, A has left, B stays and C arrives. A hook whose unit is
    // gone counts as left.
    std::erase_if(contact_members_, [&](const servlib::hook_s& member) {
        const auto at = std::find(arrived.begin(), arrived.end(), member.get<logic_unit_c>());
        if (member.get<logic_unit_c>() != nullptr && at != arrived.end()) {
            arrived.erase(at);
            return false;
        }
        left = true;
        return true;
    });
    // fire stands first in the expression so that it runs even when emptied is already true.
    if (left) emptied = fire(4, station) || emptied;
    if (!arrived.empty()) {
        emptied = fire(2, station) || emptied;
        for (logic_unit_c* unit : arrived) contact_members_.emplace_back(unit);
    }

    // Leaving the deck posts no event; the member is just dropped.
    std::erase_if(adhesion_members_, [&](const servlib::hook_s& member) {
        const auto at = std::find(stepped_on.begin(), stepped_on.end(), member.get<logic_unit_c>());
        if (member.get<logic_unit_c>() != nullptr && at != stepped_on.end()) {
            stepped_on.erase(at);
            return false;
        }
        return true;
    });
    // Newcomers are recorded only while kind 3 has a listener. Until then they count as newcomers
    // again at each check.
    if (!stepped_on.empty() && !listeners_.list(3).empty()) {
        for (const logic_unit_c* unit : stepped_on)
            if (unit->client() != nullptr && (unit->client()->flags & CLIENT_HERO) != 0) {
                emptied = fire(3, station) || emptied;
                break;
            }
        for (logic_unit_c* unit : stepped_on) adhesion_members_.emplace_back(unit);
    }
    // An emptied list may have been the last one that kept the check going, so the reason bit is
    // worked out again after all posts.
    if (emptied) update_tracking_reason();
}

void atom_platform_c::update_tracking_reason() {
    if (!listeners_.contact_listened())
        deactivate(ATOM_REASON_CONTACTS);
    else
        activate(ATOM_REASON_CONTACTS);
}

// Fills the set from a text of unit ids separated by slashes. The set is cleared first, so a
// missing item or unit storage leaves it empty.
void atom_platform_c::read_members(const servlib::storage_folder_c& record, const char* key,
                                   std::vector<servlib::hook_s>& members) {
    members.clear();
    const servlib::storage_item_base_c* item = record.find_item(key);
    const lu_storage_c* units = g_core != nullptr && g_core->session != nullptr ? g_core->session->units() : nullptr;
    if (item == nullptr || units == nullptr) return;
    const std::string text = item->get_str().c_str();
    std::size_t from = 0;
    // For "12/7" the passes take 0 to 1 and 2 to 4, then from is 5 and the loop ends. A trailing
    // slash gives one empty name, which is skipped, as is an id that finds no unit.
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('/', from), text.size());
        const std::string name = text.substr(from, end - from);
        if (!name.empty())
            if (logic_unit_c* unit = units->find_by_id(name.c_str(), true)) members.emplace_back(unit);
        from = end + 1;
    }
}
