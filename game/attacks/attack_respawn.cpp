// The respawn attack: record, target cells (friendly corpses and wounded
// friendly units by "cure"), cursor and the execution (the raise or the
// heal, the device's effect and the flying number, the caster's animation and
// the end of the move).
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_kind_support.h"
#include "game/attacks/attack_moveattack_impl.h"

#include "game/arena/arena_attack_events.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_damage_events.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn_event.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/arena/condition_filter.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// Turns the size of a casting stack into hit points for one target, either a corpse to raise or a
// living unit to heal. The constructor reads the settings, calc_cells gathers and narrows the
// qualifying cells and resolves them for this attack, and get_cursor and v_execute refuse a cell
// whose cell_attack is not this object. v_execute changes the target's logic block at once and
// queues timed move events that show the result, so the game state runs ahead of the picture. The
// longest of the effect lead and the animations sets when the move ends.
constexpr const char* k_respawn_source = "arena_actor_attack_respawn";

// The battle unit of a corpse atom (a chess piece whose client is no battle
// unit is fatal).
client_arena_actor_c* respawn_corpse_unit(atom_c* corpse) {
    if (corpse == nullptr) return nullptr;
    auto* unit = dynamic_cast<client_arena_actor_c*>(corpse->client());
    if (unit == nullptr) FatalError("NULL pointer conversion: %s:%i", k_respawn_source, __LINE__);
    return unit;
}

// An integer key: an integer item's value, or a text of decimal digits
// (an optional sign first); anything else 0.
std::int32_t respawn_int_key(const servlib::storage_folder_c& folder, const char* key) {
    // A missing item and a text that is no number both give 0, so a caller can't tell them from a
    // stored 0.
    const servlib::storage_item_base_c* item = folder.find_item(key);
    if (item == nullptr) return 0;
    const std::string text = attack_folder_text(folder, key);
    // An empty text is taken to mean that the item holds no text, so its integer value is asked
    // for instead.
    if (text.empty()) return item->get_int(0);
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A sign with no digits after it is no number.
    if (i == text.size()) return 0;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        // Saturating at 2147483648, one above INT32_MAX, keeps a long digit string from
        // overflowing the 64-bit value while leaving room for INT32_MIN. "3000000000" stops at
        // 2147483648 and the final clamp gives 2147483647; with a minus sign it becomes
        // -2147483648, which fits as it is.
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::int64_t{INT32_MAX} + 1);
    }
    if (text[0] == '-') value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// Erases in place the cells for which the predicate answers true, asking once per cell; the
// survivors keep their order.
template <typename Pred>
void respawn_remove_if(chessboard_cell_array_c& list, Pred&& remove) {
    // From the end, so each removal leaves the cells still to visit in place.
    for (std::size_t i = list.size(); i-- > 0;)
        if (remove(list[i])) list.cells.erase(list.cells.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

// ---- record -------------------------------------------------------------------------------

aa_attack_respawn_c::aa_attack_respawn_c(client_arena_actor_c* owner_in, const servlib::storage_folder_c* folder)
    : aa_attack_c("respawn", owner_in, folder, false) {
    // Without a folder the default of 100 hit points per creature stands, no cure bit is set and
    // the attack only raises corpses.
    if (folder == nullptr) return;
    // With a folder a missing or non-numeric "rephits" restores nothing.
    rephits = respawn_int_key(*folder, "rephits");
    const std::int32_t cure = respawn_int_key(*folder, "cure");
    // Values other than 1 and 2 leave both bits clear, which the other methods read as "raise
    // corpses only". At most one bit is ever set here.
    cure_bits = cure == 1 ? RESPAWN_CURE : cure == 2 ? RESPAWN_CURE_AND_RAISE : 0u;
    // The animation is played by the owner's atom, so an attack without an owner has no use for
    // the name.
    if (owner != nullptr) animation = attack_folder_text(*folder, "animation");
}

aa_attack_respawn_c::~aa_attack_respawn_c() = default;

bool aa_attack_respawn_c::check_selection(game_location_arena_c* arena, std::int32_t value,
                                          attack_selection_s& selection) {
    (void)arena, (void)value, (void)selection;
    return true;
}

std::int32_t aa_attack_respawn_c::amount() const {
    // A negative restoration would wound the target through a heal: none.
    if (rephits <= 0) return 0;
    if (owner == nullptr) return rephits;
    // The logic block's count is preferred over the unit's own copy. With 50 "rephits" and 12
    // creatures the total is 600.
    const std::int64_t creatures = owner->logic_params != nullptr ? owner->logic_params->count : owner->count;
    // The product is formed in 64 bits and clamped afterwards, since two large 32-bit factors
    // could overflow. A negative count is taken as 0.
    const std::int64_t total = static_cast<std::int64_t>(rephits) * std::max<std::int64_t>(creatures, 0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
}

// ---- target cells -------------------------------------------------------------------------

std::int32_t aa_attack_respawn_c::calc_cells(attack_cell_query_s& query) {
    // Step 1.
    query.available->clear();
    // Both lists are emptied even though one of them is filled, so no cells of an earlier query
    // survive, not even when there is no board.
    if (query.last != nullptr) query.last->clear();
    chessboard_cell_array_c& list = query.last != nullptr ? *query.last : *query.available;
    if (query.arena == nullptr || !query.arena->board) return 1;
    chessboard_c& board = *query.arena->board;
    const std::uint32_t enemies =
        query.side_record != nullptr ? query.side_record->hostility : attack_side_hostility(query.arena, query.side);
    // Whoever is not hostile counts as a friend, so the caster's own side and neutral sides both
    // pass this mask.
    const std::uint32_t friends = ~enemies;
    const bool heal_only = (cure_bits & RESPAWN_CURE) != 0;
    const bool heal_and_raise = (cure_bits & RESPAWN_CURE_AND_RAISE) != 0;

    // Step 2.
    if (heal_only || heal_and_raise) board.get_unit_cells(list, friends);
    // With "cure" 2 the corpses join the living units in the same list; the later steps tell them
    // apart by whether an atom stands on the cell.
    if (!heal_only) board.get_corpse_cells(list, friends);
    // Step 3.
    atom_c* own_atom = owner != nullptr ? owner->atom : nullptr;
    // The caster can't be its own target.
    if (own_atom != nullptr) list.remove_atom(own_atom);
    // Step 4: corpses whose unit the features exclude.
    if (!heal_only)
        respawn_remove_if(list, [this](chesscell_c* c) {
            // Cells with a standing atom are left to the next step, even when a corpse lies
            // beneath, because execution would treat them as living targets.
            if (c->atom != nullptr || c->top_corpse() == nullptr) return false;
            const client_arena_actor_c* dead = respawn_corpse_unit(c->top_corpse());
            return dead->logic_params != nullptr && dead->logic_params->rejects_features(nfeatures, features);
        });
    // Step 5: a standing unit stays only when it can be helped.
    if (heal_only || heal_and_raise) {
        // Cells with no standing atom are corpse cells and pass untouched. Pawns and other atoms
        // that are no chess pieces are dropped, as are units without a logic block.
        respawn_remove_if(list, [heal_only](chesscell_c* c) {
            if (c->atom == nullptr) return false;
            if (c->atom->kind() != CELL_ATOM_CHESSPIECE) return true;
            const client_arena_actor_c* unit = moveattack_impl::cell_unit(c->atom);
            if (unit->logic_params == nullptr) return true;
            // The two modes ask different questions: healing alone needs a wounded unit, while
            // cure with raising needs a stack with losses.
            return heal_only ? !is_wounded(*unit->logic_params) : !has_losses(*unit->logic_params);
        });
        if (own_atom != nullptr) list.remove_atom(own_atom);
    } else {
        // A corpse under a standing atom can't be raised. v_execute looks for a corpse only on a
        // free cell and would otherwise go on to heal whoever stands there.
        list.remove_occupied();
    }
    // Step 6.
    attack_filter_targets(list, *this, query.side_record);
    // Step 7.
    if (list.empty() && query.computer == 0 && !warning.empty())
        if (game_ui_port_c* ui = arena_game_ui()) {
            // The warning serves as a label key, and the text it resolves to stays in a local so
            // that its characters outlive the message box call.
            const servlib::lang_str_t key(warning.c_str());
            const servlib::lang_str_t text = servlib::make_label_tag(key);
            ui->message_box("warning", text.c_str(), 0, nullptr, nullptr, nullptr, false, false);
        }
    // Step 8.
    list.resolve_attacks(this);
    return 1;
}

// ---- cursor -------------------------------------------------------------------------------

bool aa_attack_respawn_c::get_cursor(std::string& cursor, game_location_arena_c* arena,
                                     const attack_selection_s& selection) {
    (void)arena;
    const chesscell_c* cell = selection.count > 0 ? selection.cells[0] : nullptr;
    if (cell == nullptr || cell->cell_attack != this) return false;
    // With "cure" 2 the cursor is "respawn" over wounded living units too.
    cursor = (cure_bits & RESPAWN_CURE) != 0 ? "cure" : "respawn";
    return true;
}

// ---- execution ----------------------------------------------------------------------------

bool aa_attack_respawn_c::v_execute(const attack_execute_params_s& params) {
    game_location_arena_c* arena = params.arena != nullptr ? params.arena : game_location_arena_c::current();
    if (arena == nullptr || !arena->board) return false;
    if (params.selection.count < 1 || params.selection.cells[0] == nullptr) return false;
    chesscell_c* cell = params.selection.cells[0];
    // Step 1.
    arena->board->reset_path_state();
    // The selection may name a cell that this attack did not offer, so the cell's own mark
    // decides.
    if (cell->cell_attack != this) return false;
    const std::int32_t points = amount();

    client_arena_actor_c* target = nullptr;
    float end = 0.0f;
    // A standing atom hides the corpse below it, and the cell then counts as a living target.
    atom_c* corpse = cell->atom == nullptr ? cell->top_corpse() : nullptr;
    // With "cure" 1 a corpse cell goes to the other branch, where the missing atom makes the cast
    // fail.
    if ((cure_bits & RESPAWN_CURE) == 0 && corpse != nullptr) {
        // Step 2: the raise.
        target = respawn_corpse_unit(corpse);
        const std::uint32_t enemies = attack_side_hostility(arena, params.side);
        // An enemy's corpse has no standing unit to treat as a living
        // target: the cast fails and changes nothing.
        if (corpse->kind() == CELL_ATOM_CHESSPIECE && (target->get_belligerent() & enemies) != 0) return false;
        if (target->logic_params == nullptr) return false;
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        if (auto* animated = dynamic_cast<atom_animated_c*>(corpse)) {
            // The corpse plays "respawn" and then turns to the angle its unit already had, so the
            // raised piece faces the way the unit's record says.
            animated->aseq_add_animation(*sequence, "respawn", anim_options_s{});
            animated->aseq_turn_to_angle(*sequence, target->angle, chesscell_c::direction_from_angle(target->angle));
        }
        ::resurrect(*target->logic_params, points);
        // The unit keeps its own copy of the count, which has to follow the logic block after each
        // change.
        target->count = target->logic_params->count;
        result_text = std::to_string(target->logic_params->count);
        // The length must be read here, because the next line gives the sequence away to the
        // event.
        end = atom_animated_c::aseq_length(*sequence);
        arena->add_move_event(std::make_unique<move_event_run_sequence_s>(0.0f, target, std::move(sequence)));
        cell->revive_top_corpse();
    } else {
        // Step 3: a living target.
        atom_c* atom = cell->atom;
        target = moveattack_impl::cell_unit(atom);
        if (target == nullptr || target->logic_params == nullptr) return false;
        arena_actor_logic_params_s& block = *target->logic_params;
        // This mode can bring back lost creatures, so the gain is counted in creatures: a stack
        // going from 7 to 10 yields "3".
        if ((cure_bits & RESPAWN_CURE_AND_RAISE) != 0) {
            const std::int32_t before = block.count;
            add_health(block, points);
            target->count = block.count;
            result_text = std::to_string(block.count - before);
            if (auto* piece = dynamic_cast<atom_chesspiece_c*>(atom)) piece->hide_floating_info();
        } else {
            // Healing alone is measured on the top creature's health: from 12 to 40 yields "28".
            // The text shows the real gain, while the flying number further down uses the full
            // points.
            const std::int32_t before = block.top_health;
            ::heal(block, points);
            result_text = std::to_string(block.top_health - before);
        }
    }
    // Step 4: the device's effect on the unit, its lead time d ahead.
    float lead = 0.0f;
    float shown = 0.0f;
    {
        float placement[16];
        if (std::unique_ptr<atom_c> effect = spawn_device(lead, placement, target)) {
            // A lead of 0.4 places the effect at -0.4. The test for zero keeps a negative zero out
            // of the event time.
            shown = lead != 0.0f ? -lead : 0.0f;
            arena->add_move_event(std::make_unique<move_event_spawnatom_s>(shown, placement, std::move(effect), false));
        } else {
            // Without an effect a lead time must not lengthen the move.
            lead = 0.0f;
        }
    }
    // Step 5: the number flies with the effect (at 0 without one).
    arena->add_move_event(std::make_unique<move_event_cure_numbers_s>(shown, target, points));
    end = std::max(end, lead);
    // Step 6.
    if (owner != nullptr) {
        if (animation.empty()) {
            // A missing animation is reported but doesn't stop the cast: the target is already
            // changed, and the move must still end.
            DAchtung("%s", "No animation for respawn attack!");
        } else if (auto* animated = dynamic_cast<atom_animated_c*>(owner->atom)) {
            std::unique_ptr<anim_sequence_s> own = atom_animated_c::aseq_create();
            animated->aseq_add_animation(*own, animation.c_str(), anim_options_s{});
            // As with the raise, the length is taken before the sequence is moved into its event.
            end = std::max(end, atom_animated_c::aseq_length(*own));
            arena->add_move_event(std::make_unique<move_event_run_sequence_s>(0.0f, owner, std::move(own)));
        }
        arena->end_move(end + 0.2f, true, owner, nullptr);
        return true;
    }
    // Step 7.
    arena->add_move_event(std::make_unique<move_event_unmagic_s>(end + 0.11f, std::uint8_t{0}));
    // With an end of 1.0 the unmagic event falls at 1.11 and the move ends at 1.2, so the event
    // has run its course first.
    arena->end_move(end + 0.2f, false, nullptr, nullptr);
    return true;
}
