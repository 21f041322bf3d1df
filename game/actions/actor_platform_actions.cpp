#include "game/actions/actor_platform_actions.h"

#include "game/actions/action_ui.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

// ---- ACTOR_SWITCH ---------------------------------------------------------------------------

std::uint32_t logic_action_actor_switch_c::entry(std::size_t i) const {
    const std::uint8_t* b = switches.data() + i * 4;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void logic_action_actor_switch_c::add_entry(std::uint32_t id, bool on) {
    const std::uint32_t word = (id & ~kOn) | (on ? kOn : 0u);
    for (int b = 0; b < 4; ++b) switches.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
}

void logic_action_actor_switch_c::load(const storage_folder_c& folder) {
    switches.clear();
    const storage_item_base_c* item = folder.find_item("a");
    if (item == nullptr || item->kind() != servlib::storage_kind_file) return;
    std::uint32_t size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(static_cast<const servlib::storage_file_c*>(item)->get_data(size));
    if (bytes != nullptr) switches.assign(bytes, bytes + size);
}

std::unique_ptr<storage_folder_c> logic_action_actor_switch_c::save() const {
    auto folder = logic_action_c::save();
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
        if (actor == nullptr) continue;
        // The actor follows the switch in every unit that lists it.
        for (const auto& dependent : actor->dependents()) actor->set_active(*dependent, (word & kOn) != 0);
    }
}

void register_actor_platform_actions() {
    logic_action_register_kind(logic_action_c::kind_actor_switch,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_actor_switch_c); });
}
