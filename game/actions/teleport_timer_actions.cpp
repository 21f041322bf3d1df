#include "game/actions/teleport_timer_actions.h"

#include "game/actions/action_lua_set.h"
#include "game/actions/action_ui.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"

using servlib::storage_folder_c;

// ---- TIMER ----------------------------------------------------------------------------------

void logic_action_timer_c::load(const storage_folder_c& folder) {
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
    switch (td) {
    case kStop: session.kill_timer(unit, index); break;
    case kRepeat: session.set_timer(unit, per, index, false); break;
    case kOnce: session.set_timer(unit, per, index, true); break;
    default: break;
    }
}

namespace {

void teleport_timer_lua_timer(std::int32_t td, std::int32_t idx, const char* lu, float per,
                              la_execute_params_s& params) {
    luselected_s selector;
    selector.text = lu != nullptr ? lu : "$self";
    logic_action_timer_c::run(static_cast<std::uint32_t>(td), static_cast<std::uint32_t>(idx), selector, per, params);
}

}  // namespace

void register_teleport_timer_actions() {
    logic_action_register_kind(logic_action_c::kind_timer,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_timer_c); });
    set_action_timer(&teleport_timer_lua_timer);
}
