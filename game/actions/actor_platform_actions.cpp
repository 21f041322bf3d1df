/*
 * Carries out two logic actions, switching actors on or off and working the platforms of the
 * current location, and registers a factory for each. Loading fills an action's fields from a
 * storage folder, saving writes them back under the same keys, and executing applies them through
 * the session's actor list or the world port. Without a game UI, executing either action does
 * nothing.
 */
#include "game/actions/actor_platform_actions.h"

#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/platform_listeners.h"

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

// ---- ACTOR_SWITCH ---------------------------------------------------------------------------

std::uint32_t logic_action_actor_switch_c::entry(std::size_t i) const {
    // Each entry is four bytes, lowest first: 05 01 00 00 reads as 0x105, or 261. The index is not
    // checked, so i must stay below entry_count().
    const std::uint8_t* b = switches.data() + i * 4;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void logic_action_actor_switch_c::add_entry(std::uint32_t id, bool on) {
    // The kOn bit shares the word with the actor id, so it is cleared from the id first; an id
    // that used that bit would lose it.
    const std::uint32_t word = (id & ~kOn) | (on ? kOn : 0u);
    for (int b = 0; b < 4; ++b) switches.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
}

void logic_action_actor_switch_c::load(const storage_folder_c& folder) {
    switches.clear();
    const storage_item_base_c* item = folder.find_item("a");
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return;
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    // The bytes are copied, so the list does not depend on the folder afterwards; an early return
    // above leaves it empty because of the clear.
    if (bytes != nullptr) switches.assign(bytes, bytes + size);
}

std::unique_ptr<storage_folder_c> logic_action_actor_switch_c::save() const {
    auto folder = logic_action_c::save();
    // Only whole entries are saved, and an empty list adds no item, which load reads back as an
    // empty list.
    const std::size_t whole = entry_count() * 4;
    if (whole != 0) folder->add(new servlib::storage_file_c("a", switches.data(), static_cast<std::uint32_t>(whole)));
    return folder;
}

void logic_action_actor_switch_c::execute(la_execute_params_s& params) {
    (void)params;
    if (action_game_ui() == nullptr || g_core == nullptr || !g_core->session) return;
    actor_list_c* actors = g_core->session->actors();
    if (actors == nullptr) return;
    for (std::size_t i = 0; i < entry_count(); ++i) {
        const std::uint32_t word = entry(i);
        actor_c* actor = actor_c::find_by_id(*actors, word & ~kOn);
        // An id with no actor in the session's list is passed over, and the remaining entries are
        // still applied.
        if (actor == nullptr) continue;
        // The actor follows the switch in every unit that lists it.
        for (const auto& dependent : actor->dependents()) actor->set_active(*dependent, (word & kOn) != 0);
    }
}

// ---- PLATFORM -------------------------------------------------------------------------------

void logic_action_platform_c::load(const storage_folder_c& folder) {
    lun.text = folder.get_str("lun");
    pln = folder.get_str("pln");
    stn = folder.get_str("stn");
    cuv = folder.get_int("cuv", 0);
    sp = folder.get_float("sp", 3.0f);
    un = folder.get_uint("un", 0);
}

std::unique_ptr<storage_folder_c> logic_action_platform_c::save() const {
    auto folder = logic_action_c::save();
    lun.save(*folder, "lun");
    folder->add(new servlib::storage_str_c("pln", pln));
    folder->add(new servlib::storage_str_c("stn", stn));
    folder->add(new servlib::storage_int_c("cuv", cuv));
    folder->add(new servlib::storage_float_c("sp", sp));
    folder->add(new servlib::storage_uint_c("un", un));
    return folder;
}

void logic_action_platform_c::execute(la_execute_params_s& params) {
    if (action_game_ui() == nullptr) return;
    action_world_port_c& world = action_world_port();
    switch (operation()) {
    case op_place: world.place_platform(pln.c_str(), stn.c_str(), (un & kUnique) != 0); break;
    case op_remove: world.remove_platforms(pln.c_str(), stn.c_str()); break;
    case op_send:
        // The stop is selected before the platforms are sent; an empty name skips the selection
        // here, while op_select_stop passes even an empty name on.
        if (lun.text.length() != 0)
            for (atom_c* platform : world.platforms(pln.c_str())) world.select_stop(platform, lun.text.c_str());
        world.send_platforms(pln.c_str(), stn.c_str(), sp);
        break;
    case op_select_stop:
        for (atom_c* platform : world.platforms(pln.c_str())) world.select_stop(platform, lun.text.c_str());
        break;
    case op_listen:
    case op_unlisten: {
        bool single = true;
        // Here lun names the unit that listens, not a stop as in the two cases above.
        logic_unit_c* unit = lun.get_lu(&single, params);
        if (unit == nullptr) return;
        const std::int32_t station = stn.length() == 0 ? -1 : world.station_index(stn.c_str());
        for (atom_c* platform : world.platforms(pln.c_str())) {
            platform_listeners_c* listeners = world.platform_listeners(platform);
            if (listeners == nullptr) continue;
            for (int k = 0; k < platform_listeners_c::kLists; ++k) {
                // Unlistening takes the unit off every list whatever un holds; listening uses bit
                // k of un for list k, so with bits 0 and 2 set the unit joins lists 0 and 2.
                if (operation() == op_unlisten)
                    listeners->remove(k, unit);
                else if ((un & (1u << k)) != 0)
                    listeners->add(k, unit, station, cuv, (un & kOnce) != 0);
            }
        }
        break;
    }
    default: break;
    }
}

void register_actor_platform_actions() {
    logic_action_register_kind(logic_action_c::kind_actor_switch,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_actor_switch_c); });
    logic_action_register_kind(logic_action_c::kind_platform,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_platform_c); });
}
