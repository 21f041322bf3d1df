/*
 * Builds, loads, evaluates and saves scenario conditions through a table indexed by kind number.
 * condition_create takes a folder's name, finds the matching row, calls its factory and lets the
 * new object load its keys from that folder. COMPLEX does this again for each child, so one call
 * yields a whole tree, and check, save and register_owner then walk that tree. The registration
 * functions change the shared table, which affects conditions created afterwards and leaves
 * existing objects alone.
 */
#include "game/scenario/condition.h"

#include "game/scenario/condition_kinds.h"
#include "game/scenario/trap_filter.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <cstring>

using servlib::storage_folder_c;

namespace {

// The order must match kind_e, because a row's position is the kind number. The same text is the
// lookup key when loading and the folder name when saving, so changing one makes folders stored
// under the old name unknown.
const char* const kNames[condition_simple_c::kKinds] = {
    "COMPLEX", "EXPR",   "VAR",    "CHECKITEM", "QUEST",  "QONLINE", "SKILL", "LOGIC",
    "ACTOR",   "PLATFORM", "SCRIPT", "TRAPSPEC", "INRAD", "RND",     "CEC",   "KEYPRESSED",
};

std::unique_ptr<condition_simple_c> make_complex() { return std::make_unique<condition_complex_c>(); }
std::unique_ptr<condition_simple_c> make_trapspec() { return std::make_unique<cs_trapspec_c>(); }

// The rows built in this library; the others are filled at start-up by the
// libraries that build them (condition_register_kind).
bool built_here(std::uint32_t kind) {
    return kind == condition_simple_c::kind_complex || kind == condition_simple_c::kind_trapspec;
}

// Filled at run time during static initialization, since some rows come from function calls. A
// registration made from another file's static constructor could run earlier and be overwritten
// here.
condition_factory_t g_factories[condition_simple_c::kKinds] = {
    make_complex,
    condition_scenario_factory(condition_simple_c::kind_expr),
    condition_scenario_factory(condition_simple_c::kind_var),
    nullptr,
    condition_scenario_factory(condition_simple_c::kind_quest),
    condition_scenario_factory(condition_simple_c::kind_qonline),
    condition_scenario_factory(condition_simple_c::kind_skill),
    nullptr,
    nullptr,
    nullptr,
    condition_scenario_factory(condition_simple_c::kind_script),
    make_trapspec,
    nullptr,
    condition_scenario_factory(condition_simple_c::kind_rnd),
    condition_scenario_factory(condition_simple_c::kind_cec),
    condition_scenario_factory(condition_simple_c::kind_keypressed),
};

condition_factory_t g_sfhip_factory = nullptr;

// COMPLEX loads nest; the depth of the load running now (kept right when a
// fatal data error unwinds).
int g_load_depth = 0;
struct load_depth_guard_s {
    load_depth_guard_s() { ++g_load_depth; }
    ~load_depth_guard_s() { --g_load_depth; }
};

}  // namespace

const char* condition_simple_c::kind_name(std::uint32_t kind) { return kind < kKinds ? kNames[kind] : ""; }

void condition_simple_c::load(const storage_folder_c&) {}

std::unique_ptr<storage_folder_c> condition_simple_c::save() const {
    return std::make_unique<storage_folder_c>(kind_name(kind_));
}

void condition_simple_c::register_owner(logic_unit_c&) {}

void condition_register_kind(std::uint32_t kind, condition_factory_t factory) {
    if (kind >= condition_simple_c::kKinds || built_here(kind)) return;
    // Null restores the scenario library's own factory. For a kind that library does not build,
    // such as INRAD, this gives null again and the row is unavailable.
    g_factories[kind] = factory != nullptr ? factory : condition_scenario_factory(kind);
}

void condition_register_sfhip(condition_factory_t factory) { g_sfhip_factory = factory; }

std::unique_ptr<condition_simple_c> condition_create_by_name(const char* name) {
    const char* n = name != nullptr ? name : "";
    // "SFHIP" is a LOGIC condition with fixed keys; it comes with its kind.
    const bool sfhip = std::strcmp(n, "SFHIP") == 0;
    for (std::uint32_t k = 0; k < condition_simple_c::kKinds; ++k) {
        // SFHIP has no row of its own, so the loop is steered to the LOGIC row while the factory
        // comes from g_sfhip_factory. A plain "LOGIC" still uses g_factories.
        if (!(sfhip ? k == condition_simple_c::kind_logic : std::strcmp(n, kNames[k]) == 0)) continue;
        const condition_factory_t factory = sfhip ? g_sfhip_factory : g_factories[k];
        if (factory == nullptr) {
            Warning("Condition kind not available: %s", n);
            return nullptr;
        }
        return factory();
    }
    Warning("Action not found: %s", n);
    return nullptr;
}

std::unique_ptr<condition_simple_c> condition_create(const storage_folder_c& folder) {
    auto condition = condition_create_by_name(folder.name().c_str());
    if (condition) condition->load(folder);
    return condition;
}

bool condition_complex_c::check(const condition_ctx_s& context) {
    const std::size_t n = children_.size();
    switch (function_) {
        case 0:
        case 3: {
            // Stops at the first true child, so later children are not asked. This matters for
            // children whose check has effects, such as RND, which draws from a shared random
            // state.
            bool any = false;
            for (std::size_t i = 0; i < n && !any; ++i) any = children_[i]->check(context);
            return function_ == 0 ? any : !any;
        }
        case 1:
        case 4: {
            // An empty AND is true (nothing fails), an empty NAND false.
            bool all = true;
            for (std::size_t i = 0; i < n && all; ++i) all = children_[i]->check(context);
            return function_ == 1 ? all : !all;
        }
        case 2:
        case 5: {
            // An empty XOR is false, an empty XNOR true.
            bool x = false;
            // Parity needs each child, so there is no early exit. Three true children turn x to
            // true, false, true: XOR holds for an odd number of true answers.
            for (std::size_t i = 0; i < n; ++i) x = x != children_[i]->check(context);
            return function_ == 2 ? x : !x;
        }
        default:
            return false;
    }
}

void condition_complex_c::load(const storage_folder_c& folder) {
    function_ = static_cast<std::uint32_t>(folder.get_int("lf"));
    // Cleared before the early returns below, so a folder without usable "conds" gives an empty
    // group, whose answer then depends on "lf" alone.
    children_.clear();
    const servlib::storage_item_base_c* conds = folder.find_item("conds");
    if (conds == nullptr || conds->kind() != servlib::storage_kind_folder) return;
    const auto& list = static_cast<const storage_folder_c&>(*conds);
    // The outermost COMPLEX sees depth 0 and 64 nested levels load their children. The next one
    // sees 64 and stays in the tree with its function but no children, so an AND there is true and
    // an OR false.
    if (g_load_depth >= kMaxNesting) {
        Warning("Conditions nested too deeply, left out: %s", folder.name().c_str());
        return;
    }
    const load_depth_guard_s guard;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        const storage_folder_c* child = scenario_folder_cast(list.get(i), "condition_complex", __LINE__);
        auto condition = condition_create(*child);
        if (!condition) {
            Warning("Unknown logic action: %s", child->name().c_str());
            // A child that cannot be created is skipped and the group keeps the rest. Saving the
            // group afterwards writes it without that child.
            continue;
        }
        children_.push_back(std::move(condition));
    }
}

std::unique_ptr<storage_folder_c> condition_complex_c::save() const {
    auto folder = condition_simple_c::save();
    auto* conds = new storage_folder_c("conds");
    // A child with nothing to save (a filter never loaded) leaves no folder.
    for (const auto& child : children_)
        if (auto saved = child->save()) conds->add(saved.release());
    folder->add(conds);
    folder->add(new servlib::storage_int_c("lf", static_cast<std::int32_t>(function_)));
    return folder;
}

void condition_complex_c::register_owner(logic_unit_c& owner) {
    for (const auto& child : children_) child->register_owner(owner);
}
