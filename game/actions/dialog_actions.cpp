#include "game/actions/dialog_actions.h"

#include "game/actions/action_world_port.h"
#include "game/scenario/chat.h"
#include "game/scenario/scenario_port.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"

#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <set>

using servlib::storage_folder_c;

namespace dialog_actions_detail {

actor_list_c* dialog_session_actors() {
    return g_core != nullptr && g_core->session ? g_core->session->actors() : nullptr;
}

actor_c* dialog_find_actor(std::uint32_t id) {
    actor_list_c* actors = dialog_session_actors();
    return actors != nullptr && id != 0 ? actor_c::find_by_id(*actors, id) : nullptr;
}

void dialog_flag_changed(actor_c& actor) { actor.set_flags(actor.flags() | actor_c::kReevaluate); }

}  // namespace dialog_actions_detail

using namespace dialog_actions_detail;

std::uint32_t dialog_unit_enabled_actor(const logic_unit_c& unit, std::uint32_t n) {
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < unit.actor_count(); ++i) {
        bool enabled = false;
        const std::uint32_t id = unit.actor_at(i, &enabled);
        if (enabled && ++seen == n) return id;
    }
    return 0;
}

std::uint32_t dialog_unit_actor(const logic_unit_c& unit) {
    const logic_var_c* ehero = unit.vars().find(".ehero");
    const std::uint32_t hero = ehero != nullptr && ehero->value() != nullptr ? ehero->value()->get_uint() : 0;
    std::uint32_t actor = 0;
    if (hero != 0 && scenario_port().hero_actor(hero, &actor) && actor != 0) return actor;
    return dialog_unit_enabled_actor(unit, 1);
}

void logic_action_assign_dialog_c::execute(la_execute_params_s& params) {
    if (!GameUiExists()) return;
    if (mode == mode_clear && dialogs.empty()) {
        logic_unit_c* unit = params.self;
        if (unit == nullptr) return;
        actor_c* actor = dialog_find_actor(dialog_unit_actor(*unit));
        if (actor == nullptr) return;
        dialog_flag_changed(*actor);
        actor->set_chats({});
        // A walking map character stops offering its talk at once.
        if ((unit->flags() & logic_unit_c::kBound) != 0 && unit->client() != nullptr &&
            (action_world_port().client_flags(*unit->client()) & 0x200u) != 0)
            unit->set_flags(1u, true);
        return;
    }
    chat_list_c* chats = scenario_port().chats();
    if (chats == nullptr || mode > mode_clear) return;
    std::set<std::uint32_t> met;  // actors already emptied by this replace
    for (const std::uint32_t id : dialogs) {
        const chat_c* tree = chat_list_find(*chats, id);
        actor_c* actor = tree != nullptr ? dialog_find_actor(tree->actor) : nullptr;
        if (actor == nullptr) continue;
        std::vector<std::uint32_t> list = actor->chats();
        const auto at = std::find(list.begin(), list.end(), id);
        switch (mode) {
            case mode_replace:
                if (met.insert(actor->id()).second) list.clear();
                [[fallthrough]];
            case mode_add:
                if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
                dialog_flag_changed(*actor);
                break;
            case mode_remove:
                if (at == list.end()) continue;
                *at = list.back();
                list.pop_back();
                dialog_flag_changed(*actor);
                break;
            default:
                list.clear();
                dialog_flag_changed(*actor);
                break;
        }
        actor->set_chats(std::move(list));
    }
}

void logic_action_assign_dialog_c::load(const storage_folder_c& folder) {
    if (const storage_folder_c* listed = folder.find_folder("b")) {
        dialogs.clear();
        for (std::uint32_t i = 0; i < listed->count(); ++i) {
            std::uint32_t id = 0;
            if (!servlib::str_to_uint(listed->get(i)->name().c_str(), id)) id = 0;
            dialogs.push_back(id);
        }
    }
    if (const servlib::storage_item_base_c* words = folder.find_item("u")) dialogs = actor_words_read(words);
    mode = folder.get_uint("a");
}

std::unique_ptr<storage_folder_c> logic_action_assign_dialog_c::save() const {
    auto folder = logic_action_c::save();
    if (!dialogs.empty()) {
        const std::vector<unsigned char> bytes = actor_words_bytes(dialogs);
        folder->add(new servlib::storage_file_c("u", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    folder->add(new servlib::storage_uint_c("a", mode));
    return folder;
}

namespace dialog_actions_detail {
std::unique_ptr<logic_action_c> dialog_make_assign() { return std::make_unique<logic_action_assign_dialog_c>(); }
}  // namespace dialog_actions_detail

void register_dialog_actions() {
    logic_action_register_kind(logic_action_c::kind_assign_dlg, dialog_make_assign);
}
