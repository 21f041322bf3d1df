// What the attack kinds share: look-ups, the target filter and the pushes
// around a script call.
#include "game/attacks/attack_kind_support.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/condition_filter.h"
#include "game/arena/arena_attack_context.h"
#include "game/atoms/brain_objects.h"
#include "game/core/module_core.h"
#include "game/army/item_builder.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

// A feature's bit number is its place in the configured list, counted from 0. With the list "a, b
// ,c" the name "c" is found at i = 2, which is byte 0 and mask 4. Changing the order of the list
// therefore changes what stored bits mean.
bool attack_unit_has_feature(const client_arena_actor_c* unit, const char* name) {
    if (unit == nullptr || unit->logic_params == nullptr || name == nullptr) return false;
    const servlib::buf_granula_c& bits = unit->logic_params->features;
    // A unit without feature bits has none of them, whatever the list says.
    if (attack_bits_empty(bits)) return false;
    // The name's place in the configured list (comma-separated, blanks
    // around each name ignored), read in place: this runs for every cell
    // list an attack makes.
    const std::string text = arena_config_text(u"features");
    if (text.empty()) return false;
    const std::size_t length = std::strlen(name);
    std::size_t from = 0;
    // The loop has no condition of its own: it ends at the first match or after the last name.
    // Empty entries count too, so in "a,,b" the name "b" has number 2.
    for (std::size_t i = 0;; ++i) {
        const std::size_t comma = text.find(',', from);
        std::size_t a = from;
        std::size_t b = comma == std::string::npos ? text.size() : comma;
        while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
        while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
        // The lengths are compared first, so a name that is only the beginning of a longer one
        // does not match. Upper and lower case differ.
        if (b - a == length && text.compare(a, length, name) == 0) {
            const std::size_t byte = i / 8;
            // A unit may store fewer bytes than the list needs; a bit past their end counts as not
            // set. Place 10, for example, is byte 1 and mask 4, and needs at least two bytes.
            return byte < bits.size() && (bits.bytes()[byte] & (1u << (i % 8))) != 0;
        }
        if (comma == std::string::npos) return false;
        from = comma + 1;
    }
}

// The callback that attack_filter_targets hands to remove_unfit_targets. The untyped pointer must
// be an attack_conditions_s with a filter set, as neither is checked here.
bool attack_check_conditions(const void* conditions, const client_arena_actor_c* unit,
                             const client_arena_actor_c* attacker) {
    (void)attacker;
    const auto* c = static_cast<const attack_conditions_s*>(conditions);
    return c->filter->check_unit(c->side, unit);
}

// The battle's own record of the side comes first, then the board's value, then 0 when neither is
// there.
std::uint32_t attack_side_hostility(game_location_arena_c* arena, std::uint32_t side) {
    if (arena == nullptr) return 0;
    location_arena_data_c* data = arena->battle_data();
    const arena_belligerent_c* record = data != nullptr ? data->get_belligerent(side) : nullptr;
    if (record != nullptr) return record->hostility;
    return arena->board ? arena->board->hostility_of(side) : 0u;
}

bool attack_unit_busy(const client_arena_actor_c* unit) {
    if (unit == nullptr || unit->brains == nullptr) return false;
    // A brain derived from the idle one also counts as idle; a unit without a brain was answered
    // as not busy above.
    return dynamic_cast<const brain_arena_actor_idle_c*>(unit->brains) == nullptr;
}

// True means the unit is turned away. A null unit passes when attack.features is empty, even if
// nfeatures has bits.
bool attack_rejects_unit_features(const aa_attack_c& attack, const client_arena_actor_c* unit) {
    if (unit != nullptr && unit->logic_params != nullptr)
        return unit->logic_params->rejects_features(attack.nfeatures, attack.features);
    // No block, no features: only a required set can turn the unit away.
    return !attack_bits_empty(attack.features);
}

bool attack_camera_suppressed() { return g_core != nullptr && (g_core->flags & CORE_ACTION_CAMERA) != 0; }

void attack_filter_targets(chessboard_cell_array_c& list, const aa_attack_c& attack,
                           const arena_belligerent_c* side_record) {
    // Conditions need the call even when both feature sets are empty, so they are tested first.
    if (attack.conditions != nullptr) {
        // This record lives only to the end of the branch, so the callback may use it during the
        // call but must not keep it.
        const attack_conditions_s check{attack.conditions.get(), side_record};
        list.remove_unfit_targets(attack.nfeatures, attack.features, attack.owner, &check, &attack_check_conditions);
    } else if (!attack_bits_empty(attack.features) || !attack_bits_empty(attack.nfeatures)) {
        // Without features, nfeatures or conditions the filter removes nothing.
        list.remove_unfit_targets(attack.nfeatures, attack.features, attack.owner);
    }
}

// Pushes what a script call reads; the destructor takes it off again, so the object has to live as
// long as the call. A spell item is set only together with the logic context.
attack_call_scope_c::attack_call_scope_c(lua_funcset_c& lua, attack_context_s& context, client_arena_actor_c* owner,
                                         bool with_logic, const item_builder_c* spell_item, std::int32_t spell_level)
    : lua_(lua), logic_(with_logic) {
    if (logic_) {
        logic_unit_c* hero = logic_hero_lu();
        // Without a hero a temporary unit stands in. It is held by this object because the pushed
        // pointer must stay good until the destructor has popped it.
        if (hero == nullptr) hero = &temporary_.emplace(nullptr);
        lua_.push_logic_context(hero);
        lua_.push_context_ptr(lua_context_e::ATTACK, &context);
        if (spell_item != nullptr)
            lua_.set_logic_item(const_cast<item_builder_c*>(spell_item), hero, static_cast<std::uint32_t>(spell_level));
    } else {
        lua_.push_context_ptr(lua_context_e::ATTACK, &context);
    }
    lua_param_block_s block{};
    // The count is held to the size of the cell array, so a count of -1 copies nothing and one too
    // large stops at kMaxCells.
    const std::int32_t count = std::clamp(context.targets.count, 0, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < count; ++i) block.targets[i] = context.targets.cells[i];
    block.target_count = static_cast<std::uint32_t>(count);
    block.extra = static_cast<std::uint32_t>(context.targets.direction);
    lua_.push_param_block(owner != nullptr ? static_cast<void*>(owner->logic_params) : nullptr, &block,
                          static_cast<std::int32_t>(context.side));
}

// Pops in the reverse order of the constructor. The logic context goes only if it was pushed,
// which logic_ remembers.
attack_call_scope_c::~attack_call_scope_c() {
    lua_.pop_param_block();
    lua_.pop_context(lua_context_e::ATTACK);
    if (logic_) lua_.pop_logic_context();
}

// A count above zero is not enough, since counted entries may be null: three null cells give
// false.
bool attack_selection_has_cells(const attack_selection_s& selection) {
    const std::int32_t count = std::clamp(selection.count, 0, attack_selection_s::kMaxCells);
    for (std::int32_t i = 0; i < count; ++i)
        if (selection.cells[i] != nullptr) return true;
    return false;
}

bool attack_selection_names(const attack_selection_s& selection, const aa_attack_c* attack) {
    const std::int32_t count = std::clamp(selection.count, 0, attack_selection_s::kMaxCells);
    // The null check must come first, because the cell is dereferenced to read its attack.
    for (std::int32_t i = 0; i < count; ++i)
        if (selection.cells[i] != nullptr && selection.cells[i]->cell_attack == attack) return true;
    return false;
}
