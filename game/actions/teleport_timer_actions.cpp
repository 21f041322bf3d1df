/*
 * Carries out three scenario actions directly when they execute: moving a map object onto a
 * portal, setting or killing a unit's timer, and swapping a location's texture pack. Each action
 * keeps its settings in fields that load fills from a storage folder and save writes back under
 * the same keys. Object moves and texture changes go through action_world_port, while timers
 * belong to the session held by g_core. The registration function at the end supplies the
 * factories for the three kinds and routes the Action set's timer call into the same code that the
 * TIMER action runs.
 */
#include "game/actions/teleport_timer_actions.h"

#include "game/actions/action_lua_set.h"
#include "game/actions/action_ui.h"
#include "game/actions/action_world_port.h"
#include "game/scenario/scenario_port.h"

#include "game/core/module_core.h"
#include "game/core/achtung.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/text/code_page.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cstring>
#include <string>

using servlib::storage_folder_c;

// ---- TELEPORT -------------------------------------------------------------------------------

void logic_action_teleport_c::load(const storage_folder_c& folder) { tppt = folder.get_str("tppt"); }

std::unique_ptr<storage_folder_c> logic_action_teleport_c::save() const {
    // The base class builds the folder, and the keys added here have to match the ones load reads.
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("tppt", tppt));
    return folder;
}

// Looks up the portal unit, checks that it stands in the current location, chooses the object to
// move, then places and turns it. An unknown or unplaced portal ends the call silently; the later
// refusals are reported.
void logic_action_teleport_c::execute(la_execute_params_s& params) {
    const lu_storage_c* registry = scenario_port().session_registry();
    logic_unit_c* portal = registry != nullptr ? registry->find_by_portal(tppt.c_str()) : nullptr;
    if (portal == nullptr || !portal->is_placed()) return;
    // Without a session the name stays null, and the test below refuses that case before strcmp
    // could receive it.
    const char* current = g_core != nullptr && g_core->session ? g_core->session->current_location_name() : nullptr;
    if (current == nullptr || std::strcmp(portal->location().c_str(), current) != 0) {
        DAchtung("%s", "logic_action_teleport can teleport within current location only");
        return;
    }
    const client_c* client = action_unit_client(params.self);
    if (client == nullptr) {
        DAchtung("%s", "logic_action_teleport: logic unit has no client");
        return;
    }
    action_world_port_c& world = action_world_port();
    const std::uint32_t flags = world.client_flags(*client);
    if ((flags & action_world_port_c::kClientWalking) == 0) {
        DAchtung("%s", "logic_action_teleport: client is not actor");
        return;
    }
    // The flags come from the unit's own client, so that client must be walking even when the boat
    // is what moves. If it is hidden but no boat is found, the client itself is placed.
    const client_c* mover = client;
    if ((flags & action_world_port_c::kClientHidden) != 0)
        if (const client_c* boat = world.hero_boat(*client)) mover = boat;
    world.place_client(*mover, portal->position()[0], portal->position()[2]);
    // The mover takes over the portal object's yaw only if the portal has a client with a readable
    // pose; otherwise no angle is set. The position filled in here is not used.
    if (const client_c* portal_client = action_unit_client(portal)) {
        float position[3] = {};
        float yaw = 0.0f;
        if (world.client_pose(*portal_client, position, &yaw)) world.set_client_angle(*mover, yaw);
    }
}

// ---- TIMER ----------------------------------------------------------------------------------

void logic_action_timer_c::load(const storage_folder_c& folder) {
    // The casts here and in save carry the bits through signed storage: an idx of 0xFFFFFFFF is
    // saved as -1 and loads as 0xFFFFFFFF again. A folder without "per" gives 0.0, not the
    // member's initial 1.0.
    idx = static_cast<std::uint32_t>(folder.get_int("idx", 0));
    td = static_cast<std::uint32_t>(folder.get_int("td", 0));
    per = folder.get_float("per", 0.0f);
    lu.load(folder.find_item("lu"));
}

std::unique_ptr<storage_folder_c> logic_action_timer_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_int_c("idx", static_cast<std::int32_t>(idx)));
    folder->add(new servlib::storage_int_c("td", static_cast<std::int32_t>(td)));
    folder->add(new servlib::storage_float_c("per", per));
    lu.save(*folder, "lu");
    return folder;
}

void logic_action_timer_c::run(std::uint32_t td, std::uint32_t idx, const luselected_s& lu, float per,
                               la_execute_params_s& params) {
    if (action_game_ui() == nullptr || g_core == nullptr || !g_core->session) return;
    bool single = true;
    logic_unit_c* unit = lu.get_lu(&single, params);
    if (unit == nullptr) return;
    session_port_c& session = *g_core->session;
    const auto index = static_cast<std::int32_t>(idx);
    // Unit and index together name the timer. The last argument of set_timer is true for a
    // one-shot timer, and per plays no part in stopping one.
    switch (td) {
    case kStop: session.kill_timer(unit, index); break;
    case kRepeat: session.set_timer(unit, per, index, false); break;
    case kOnce: session.set_timer(unit, per, index, true); break;
    default: break;
    }
}

// ---- SWITCH_LAND_TEXPACK ---------------------------------------------------------------------

namespace {

// Keeps the first kMaxName units, so a 70-unit name loses its last 7. The string in between
// supplies the terminator for the shortened text.
servlib::storage_wstr_t texpack_cut(const servlib::storage_wstr_t& text) {
    const std::uint32_t n = std::min(text.length(), logic_action_switch_land_texpack_c::kMaxName);
    return servlib::storage_wstr_t(std::u16string(text.c_str(), n).c_str());
}

}  // namespace

void logic_action_switch_land_texpack_c::load(const storage_folder_c& folder) {
    ZV_LOG(zv::LOG_REPORT, u"QXE", u"logic_action_switch_land_texpack_c::load", u"SwitchLandTexPack: Load");
    locn = texpack_cut(folder.get_wstr("locn"));
    ntpn = texpack_cut(folder.get_wstr("ntpn"));
    isim = folder.get_int("isim", 0) != 0;
}

std::unique_ptr<storage_folder_c> logic_action_switch_land_texpack_c::save() const {
    ZV_LOG(zv::LOG_REPORT, u"QXE", u"logic_action_switch_land_texpack_c::save", u"SwitchLandTexPack: Save");
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_wstr_c("locn", locn));
    folder->add(new servlib::storage_wstr_c("ntpn", ntpn));
    folder->add(new servlib::storage_int_c("isim", isim ? 1 : 0));
    return folder;
}

void logic_action_switch_land_texpack_c::execute(la_execute_params_s& params) {
    (void)params;
    if (action_game_ui() == nullptr || g_core == nullptr || !g_core->session) return;
    std::uint32_t from = 0;
    // Leaves from just past the last dot. In "maps.castle" the dot is at index 4, so from becomes
    // 5 and the name is "castle"; without a dot the whole text is used.
    for (std::uint32_t i = 0; i < locn.length(); ++i)
        if (locn[i] == u'.') from = i + 1;
    std::string name;
    for (std::uint32_t i = from; i < locn.length() && name.size() < kMaxName; ++i)
        name += zv::wideCharToAnsi(locn[i]);
    if (!action_world_port().switch_land_texture_pack(name.c_str(), ntpn.c_str(), isim))
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"logic_action_switch_land_texpack_c::execute",
               u"Invalid location name: didn't find, won't switch");
}

namespace {

// Adapts the Lua arguments to run. A null selector falls back to "$self", and a negative td
// becomes a large unsigned value that matches no mode, so nothing happens.
void teleport_timer_lua_timer(std::int32_t td, std::int32_t idx, const char* lu, float per,
                              la_execute_params_s& params) {
    luselected_s selector;
    selector.text = lu != nullptr ? lu : "$self";
    logic_action_timer_c::run(static_cast<std::uint32_t>(td), static_cast<std::uint32_t>(idx), selector, per, params);
}

}  // namespace

void register_teleport_timer_actions() {
    logic_action_register_kind(logic_action_c::kind_teleport,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_teleport_c); });
    logic_action_register_kind(logic_action_c::kind_timer,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_timer_c); });
    logic_action_register_kind(logic_action_c::kind_switch_land_texpack,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_switch_land_texpack_c); });
    set_action_timer(&teleport_timer_lua_timer);
}
