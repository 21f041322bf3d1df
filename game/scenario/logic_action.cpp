/*
 * Creates, loads, runs, walks and saves lists of actions. A child folder's name picks a factory
 * from a table indexed by kind; the new action loads itself from that folder and joins the list. A
 * MULTIACTION is both an action and a list, so these operations recurse through it. One parameter
 * record is passed by reference through a whole run, so a stop set in a nested list also ends the
 * enclosing ones. Factories have to be registered before the tags that need them are loaded.
 */
#include "game/scenario/logic_action.h"

#include "game/scenario/quest_actions.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstring>

using servlib::storage_folder_c;

namespace {

// The order must match kind_e, since the index is the kind. A missing string would leave a null
// entry for the strcmp in create to read.
const char* const kTags[logic_action_c::kKinds] = {
    "MULTIACTION",  "SPAWN_CLIENT",  "EXECUTE_SCRIPT", "MODIFY_VAR",   "EXPRESSION",
    "QUEST",        "CHANGE_ARMY",   "ACTOR_SWITCH",   "EMBRYO_SWITCH", "AGGRESSIVE",
    "ASSORT",       "SPIRIT",        "FLUSH_EMBRYO",   "REMOVE_ITEM",  "BEGIN_QUEST",
    "END_QUEST",    "SELFDESTRUCT",  "SEND_FOR_HERO",  "FORM_SHOW",    "MB_SHOW",
    "ASSIGN_DLG",   "BEGIN_DIALOG",  "RUN_SCENARIO",   "FIGHT_MODE",   "SWITCH_LOCATION",
    "TELEPORT",     "PLATFORM",      "TIMER",          "SWITCH_LAND_TEXPACK", "CUSTOM_EVENT",
};

std::unique_ptr<logic_action_c> make_multiaction() { return std::make_unique<logic_action_multiaction_c>(); }

// MULTIACTION and the rows of quest_actions.h are this library's; the
// others are filled at start-up by the libraries that build them.
struct action_rows_s {
    logic_action_factory_t rows[logic_action_c::kKinds] = {};
    // Runs during static initialisation and writes every row, so a registration made earlier would
    // be lost. MULTIACTION is set after the loop because the loop writes its row as well.
    action_rows_s() {
        for (std::uint32_t k = 0; k < logic_action_c::kKinds; ++k) rows[k] = logic_action_scenario_factory(k);
        rows[logic_action_c::kind_multiaction] = make_multiaction;
    }
};
action_rows_s g_action_rows;
logic_action_factory_t (&g_action_factories)[logic_action_c::kKinds] = g_action_rows.rows;

// MULTIACTION loads nest; the depth of the load running now.
int g_action_load_depth = 0;
struct action_load_depth_guard_s {
    action_load_depth_guard_s() { ++g_action_load_depth; }
    ~action_load_depth_guard_s() { --g_action_load_depth; }
};

// The 30 kinds fit in one word: EXPRESSION, kind 4, is selected by 0x10.
bool in_mask(std::uint32_t kind, const std::uint32_t* mask) { return (*mask >> (kind % 32)) & 1u; }

}  // namespace

const char* logic_action_c::tag(std::uint32_t kind) { return kind < kKinds ? kTags[kind] : ""; }

logic_action_c* logic_action_c::find(std::uint32_t kind) { return kind == kind_ ? this : nullptr; }

void logic_action_c::load(const storage_folder_c&) {}

std::unique_ptr<storage_folder_c> logic_action_c::save() const { return std::make_unique<storage_folder_c>(tag(kind_)); }

bool logic_action_c::visit(la_visitor_t, void*, const std::uint32_t*) { return true; }

// Needs an exact, case-sensitive match; null is treated as an empty string, which matches no tag.
// After either failure load_children skips the child.
std::unique_ptr<logic_action_c> logic_action_c::create(const char* tag_text) {
    const char* t = tag_text != nullptr ? tag_text : "";
    for (std::uint32_t k = 0; k < kKinds; ++k) {
        if (std::strcmp(t, kTags[k]) != 0) continue;
        if (g_action_factories[k] == nullptr) {
            Warning("Action kind not available: %s", t);
            return nullptr;
        }
        return g_action_factories[k]();
    }
    Warning("Action not found: %s", t);
    return nullptr;
}

void logic_action_register_kind(std::uint32_t kind, logic_action_factory_t factory) {
    if (kind >= logic_action_c::kKinds || kind == logic_action_c::kind_multiaction) return;
    g_action_factories[kind] = factory != nullptr ? factory : logic_action_scenario_factory(kind);
}

action_container_c::~action_container_c() { clear(); }

// Removing from the back fixes the order of destruction, which std::vector does not promise for
// its own elements.
void action_container_c::clear() {
    while (!actions_.empty()) actions_.pop_back();  // last first
}

// Appends without clearing, so callers clear first. An action is loaded before it is added, so a
// nested MULTIACTION has read its subtree by then.
void action_container_c::load_children(const storage_folder_c& folder, const char* fatal_source) {
    for (std::uint32_t i = 0; i < folder.count(); ++i) {
        const servlib::storage_item_base_c* item = folder.get(i);
        if (item->kind() != servlib::storage_kind_folder) {
            if (fatal_source != nullptr) scenario_folder_cast(item, fatal_source, __LINE__);
            continue;
        }
        const auto& child = static_cast<const storage_folder_c&>(*item);
        auto action = logic_action_c::create(child.name().c_str());
        if (!action) {
            Warning("Unknown logic action: %s", child.name().c_str());
            continue;
        }
        action->load(child);
        actions_.push_back(std::move(action));
    }
}

void action_container_c::load(const storage_folder_c* folder) {
    clear();
    if (folder == nullptr) return;
    load_children(*folder, nullptr);
}

std::unique_ptr<storage_folder_c> action_container_c::save(const char* name) const {
    auto folder = std::make_unique<storage_folder_c>(name);
    for (const auto& action : actions_) folder->add(action->save().release());
    return folder;
}

void action_container_c::execute(la_execute_params_s& params) {
    if (params.stop != 0) return;
    // The list as it stands now: actions added during the run are not seen,
    // and the bound is re-read so a shrinking list is never overrun.
    const std::size_t n = actions_.size();
    for (std::size_t i = 0; i < n && i < actions_.size(); ++i) {
        actions_[i]->execute(params);
        if (params.stop != 0) return;
    }
}

// Goes depth first, parent before children. The mask limits what the visitor is shown, not where
// the walk goes, so a match inside an unselected MULTIACTION is still found. One false from the
// visitor ends the whole walk.
bool action_container_c::visit(la_visitor_t visitor, void* argument, const std::uint32_t* mask) {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        logic_action_c* action = actions_[i].get();
        if (in_mask(action->kind(), mask) && !visitor(action, argument)) return false;
        if (!action->visit(visitor, argument, mask)) return false;
    }
    return true;
}

// The condition is tested once, before the sub-list, so what the sub-list changes does not affect
// the choice below. With term 1 the outer list stops if the condition held, with 2 if it did not,
// with 3 in both cases.
void logic_action_multiaction_c::execute(la_execute_params_s& params) {
    const condition_ctx_s& context = params;
    const bool holds = condition_ && condition_->check(context);
    if (holds) {
        // The qualified name is needed: a plain execute would call this override again without
        // end.
        action_container_c::execute(params);
        if ((term_ & 1u) != 0) params.stop = 1;
    } else if ((term_ & 2u) != 0) {
        params.stop = 1;
    }
}

logic_action_c* logic_action_multiaction_c::find(std::uint32_t k) {
    if (k == kind_multiaction) return this;
    for (const auto& action : actions_)
        if (logic_action_c* found = action->find(k)) return found;
    return nullptr;
}

void logic_action_multiaction_c::load(const storage_folder_c& folder) {
    action_container_c::clear();
    // Loads recurse through load_children, and this limit bounds the stack use. With 64 loads
    // already running, the next level returns early: its action still joins the parent's list but,
    // being new, has no children, no condition and term 0, so running it does nothing.
    if (g_action_load_depth >= kMaxNesting) {
        Warning("Actions nested too deeply, left out: %s", folder.name().c_str());
        return;
    }
    const action_load_depth_guard_s guard;
    if (const servlib::storage_item_base_c* actions = folder.find_item("actions");
        actions != nullptr && actions->kind() == servlib::storage_kind_folder)
        load_children(static_cast<const storage_folder_c&>(*actions), "logic_action_multiaction");
    if (const servlib::storage_item_base_c* cond = folder.find_item("cond");
        cond != nullptr && cond->kind() == servlib::storage_kind_folder) {
        const auto& c = static_cast<const storage_folder_c&>(*cond);
        // An empty cond folder removes the condition, whereas a missing one leaves it as it was.
        condition_.reset();
        if (c.count() > 0) {
            const storage_folder_c* first = scenario_folder_cast(c.get(0), "logic_action_multiaction", __LINE__);
            condition_ = condition_create(*first);
        }
    }
    term_ = static_cast<std::uint32_t>(folder.get_int("term"));
}

std::unique_ptr<storage_folder_c> logic_action_multiaction_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(action_container_c::save("actions").release());
    // Mirrors load, which takes the first child of cond as the condition.
    if (condition_) {
        if (auto saved = condition_->save()) {
            auto* cond = new storage_folder_c("cond");
            cond->add(saved.release());
            folder->add(cond);
        }
    }
    folder->add(new servlib::storage_int_c("term", static_cast<std::int32_t>(term_)));
    return folder;
}

bool logic_action_multiaction_c::visit(la_visitor_t visitor, void* argument, const std::uint32_t* mask) {
    return action_container_c::visit(visitor, argument, mask);
}
