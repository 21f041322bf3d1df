/*
 * Carries quest commands from stored scenario data into the running quest pool. The factory at the
 * end picks a constructor by action kind; load then fills the new action from its folder, execute
 * applies it, and save writes the same items back. Beginning a quest copies its definition from
 * the session library, while ending and pulsing act on quests found in the running pool by uid.
 * Failures to begin or end a quest are reported and leave the pool unchanged, and pulses for
 * quests that are not running are skipped.
 */
#include "game/scenario/quest_actions.h"

#include "game/scenario/quest.h"
#include "game/scenario/quest_pool.h"
#include "game/scenario/scenario_port.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/number_text.h"

#include <cstring>
#include <string>

using servlib::storage_folder_c;

// ---- BEGIN_QUEST ---------------------------------------------------------------------------

void logic_action_begin_quest_c::execute(la_execute_params_s&) {
    // Quest 0 means that none is set; save leaves it out for the same reason.
    if (!GameUiExists() || quest == 0) return;
    quest_pool_c* pool = running_quest_pool();
    // A quest already in the pool is not added a second time. Failed, completed and active ones
    // are left alone; of all states just the closed one is changed.
    if (quest_c* running = pool != nullptr ? pool->find(quest) : nullptr) {
        // A closed quest comes back as it stood, without beginning anew.
        if (running->sta == quest_c::kClosed) {
            running->sta = quest_c::kActive;
            scenario_port().flag_actors_changed();
        }
        return;
    }
    if (g_core == nullptr || !g_core->session || pool == nullptr) {
        GAchtung("%s", "TRAGICAL ERROR: Starting quest execution failed!");
        return;
    }
    quest_pool_c* library = scenario_port().quest_library();
    const quest_c* defined = library != nullptr ? library->find(quest) : nullptr;
    if (defined == nullptr) {
        GAchtung("TRAGICAL ERROR: Quest [%u] not found in session!", quest);
        return;
    }
    // add copies the definition, so the library entry keeps no trace of the run.
    pool->add(*defined);
}

void logic_action_begin_quest_c::load(const storage_folder_c& folder) { quest = folder.get_uint("qbeg"); }

std::unique_ptr<storage_folder_c> logic_action_begin_quest_c::save() const {
    auto folder = logic_action_c::save();
    if (quest != 0) folder->add(new servlib::storage_uint_c("qbeg", quest));
    return folder;
}

// ---- END_QUEST -----------------------------------------------------------------------------

void logic_action_end_quest_c::execute(la_execute_params_s&) {
    if (!GameUiExists() || quest == 0) return;
    quest_pool_c* pool = running_quest_pool();
    quest_c* running = pool != nullptr ? pool->find(quest) : nullptr;
    if (running == nullptr) {
        GAchtung("%s", "ERROR: End quest execution failed!");
        return;
    }
    // load does not check the range of end_type; a value such as 3 leaves the quest in its present
    // state.
    switch (end_type) {
        case 0: running->set_state(quest_c::kFailed); break;
        case 1: running->set_state(quest_c::kCompleted); break;
        case 2: running->set_state(quest_c::kClosed); break;
        default: break;
    }
}

void logic_action_end_quest_c::load(const storage_folder_c& folder) {
    quest = folder.get_uint("qend");
    end_type = folder.get_uint("qt");
}

std::unique_ptr<storage_folder_c> logic_action_end_quest_c::save() const {
    auto folder = logic_action_c::save();
    if (quest != 0) folder->add(new servlib::storage_uint_c("qend", quest));
    if (end_type != 0) folder->add(new servlib::storage_uint_c("qt", end_type));
    return folder;
}

// ---- QUEST ---------------------------------------------------------------------------------

void logic_action_quest_c::execute(la_execute_params_s&) {
    if (!GameUiExists()) return;
    quest_pool_c* pool = running_quest_pool();
    if (pool == nullptr) return;
    // Updated bits left by earlier work are dropped first. Otherwise step_updated would also step
    // quests that none of these pulses touched.
    pool->clear_updated();
    for (const pulse_s& pulse : pulses)
        if (quest_c* running = pool->find(pulse.quest)) running->set_node_active(pulse.label.c_str(), pulse.on);
    // Stepping waits until all pulses are applied, so a quest with two pulses steps once and sees
    // both nodes switched.
    pool->step_updated();
}

void logic_action_quest_c::load(const storage_folder_c& folder) {
    // Loading replaces the list; without a pulses folder it stays empty.
    pulses.clear();
    const storage_folder_c* list = folder.find_folder("pulses");
    if (list == nullptr) return;
    for (std::uint32_t i = 0; i < list->count(); ++i) {
        const servlib::storage_item_base_c* item = list->get(i);
        const char* name = item->name().c_str();
        // The split is at the first slash, so the label may hold more of them: 12/door/left is
        // quest 12 with label door/left. Without a slash the whole name is the id and the label is
        // empty.
        const char* slash = std::strchr(name, '/');
        const std::string id_text = slash != nullptr ? std::string(name, static_cast<std::size_t>(slash - name)) : name;
        pulse_s pulse;
        // An unreadable id becomes 0 but the pulse stays in the list, so a later save still writes
        // it, under id 0.
        if (!servlib::str_to_uint(id_text.c_str(), pulse.quest)) pulse.quest = 0;
        pulse.label = servlib::storage_name_t(slash != nullptr ? slash + 1 : "");
        pulse.on = item->get_uint() != 0;
        pulses.push_back(std::move(pulse));
    }
}

std::unique_ptr<storage_folder_c> logic_action_quest_c::save() const {
    auto folder = logic_action_c::save();
    auto list = std::make_unique<storage_folder_c>("pulses");
    for (const pulse_s& pulse : pulses) {
        // Builds the name that load takes apart: quest 12 with label start gives 12/start, holding
        // 1 for on and 0 for off.
        const std::string name = std::to_string(pulse.quest) + "/" + pulse.label.c_str();
        list->add(new servlib::storage_uint_c(name.c_str(), pulse.on ? 1u : 0u));
    }
    folder->add(list.release());
    return folder;
}

// ---- rows ----------------------------------------------------------------------------------

namespace quest_actions_detail {
// Each instance has the same signature and returns the base pointer, so one factory type fits
// every action class.
template <typename T>
std::unique_ptr<logic_action_c> qa_make() {
    return std::make_unique<T>();
}
}  // namespace quest_actions_detail

logic_action_factory_t logic_action_scenario_factory(std::uint32_t kind) {
    switch (kind) {
        case logic_action_c::kind_begin_quest: return quest_actions_detail::qa_make<logic_action_begin_quest_c>;
        case logic_action_c::kind_end_quest: return quest_actions_detail::qa_make<logic_action_end_quest_c>;
        case logic_action_c::kind_quest: return quest_actions_detail::qa_make<logic_action_quest_c>;
        default: return nullptr;
    }
}
