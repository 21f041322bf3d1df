#include "game/arena/arena_transform_event.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_bonuses.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_turns.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/atoms/brain_objects.h"
#include "game/atoms/server_command.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"

namespace {

[[noreturn]] void transform_bad_cast(int line) { FatalError("NULL pointer conversion: %s:%i", __FILE__, line); }

// The new stack's attacks take over where the old one's stood: the
// "transform" attack counts the use that made the new stack (its reload
// restarts, so the stack cannot change straight back), the others keep the
// reload and charges of the old attacks of their name.
void transform_carry_attacks(arena_actor_logic_params_s& to, const arena_actor_logic_params_s& from) {
    for (const std::unique_ptr<aa_attack_c>& a : to.attacks) {
        if (!a) continue;
        if (a->name == "transform") {
            a->tick();
            continue;
        }
        if (a->reload == 0 && a->moves == ATTACK_MOVES_UNLIMITED) continue;
        for (const std::unique_ptr<aa_attack_c>& b : from.attacks) {
            if (!b || b->name != a->name) continue;
            if (b->reload_countdown <= a->reload) a->reload_countdown = b->reload_countdown;
            a->moves_left = b->moves_left;
        }
    }
}

}  // namespace

move_event_maketransform_s::move_event_maketransform_s(float start_time, client_arena_actor_c* unit_in,
                                                       const char* animation_in)
    : unit(unit_in), animation(animation_in != nullptr ? animation_in : "") {
    start = start_time;
}

void move_event_maketransform_s::execute(game_location_c* location) {
    auto* old = unit.get<client_arena_actor_c>();
    if (old == nullptr || old->logic_params == nullptr) return;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    if (arena == nullptr) transform_bad_cast(__LINE__);
    const arena_actor_logic_params_s& from = *old->logic_params;
    const std::string type = from.transformto;
    servlib::storage_folder_c* definition =
        !type.empty() && g_core != nullptr ? g_core->find_atom_data(type.c_str()) : nullptr;
    const std::uint32_t uid = arena->new_uid();
    std::unique_ptr<atom_c> made(
        atom_c::create(arena, uid, servlib::str_c(type.c_str()), definition, nullptr, nullptr, nullptr));
    if (made == nullptr) return;
    // Both stacks are chess pieces; checked before anything changes.
    auto* old_atom = dynamic_cast<atom_chesspiece_c*>(old->atom);
    auto* fresh = dynamic_cast<client_chesspiece_c*>(made->client());
    if (old_atom == nullptr || fresh == nullptr) transform_bad_cast(__LINE__);

    // Place and heading of the old stack.
    made->flags |= ATOM_ON_BOARD;
    std::copy(std::begin(old->position), std::end(old->position), std::begin(fresh->position));
    fresh->angle = old->angle;
    fresh->scale = made->get_main_float("spawnscale", 1.0f);
    float m[16];
    atom_c::compose_transform(m, fresh->position, fresh->scale, fresh->angle, 0.0f, 0.0f);
    made->set_placement(fresh->scale, fresh->angle, 0.0f, 0.0f);

    // Its parameter block: the new type's, with the old count and slot.
    const servlib::storage_folder_c* params = definition->find_folder("arena_params");
    auto block = std::make_unique<arena_actor_logic_params_s>(fresh);
    block->load(12, params, from.count, from.slot, true, type.c_str());
    fresh->owned_params = std::move(block);
    fresh->logic_params = fresh->owned_params.get();
    arena_actor_logic_params_s& to = *fresh->logic_params;
    fresh->count = to.count;
    fresh->army_slot = old->army_slot;
    fresh->block_name = servlib::str_c(type.c_str());

    // Sides and the unit flags that follow the stack.
    const auto* old_piece = dynamic_cast<const client_chesspiece_c*>(old);
    const std::uint32_t side = old->get_belligerent();
    fresh->set_belligerent(old_piece != nullptr ? old_piece->get_first_side() : side);
    fresh->set_belligerent(side);
    const std::uint32_t kept = UNIT_FLAG_OUT_OF_CONTROL | UNIT_FLAG_OUT_OF_ARMY;
    to.unit_flags = (to.unit_flags & ~(kept | UNIT_FLAG_TRANSFORMED)) | (from.unit_flags & kept) |
                    ((from.unit_flags & UNIT_FLAG_TRANSFORMED) != 0 ? 0u : UNIT_FLAG_TRANSFORMED);
    to.initial_count = from.initial_count;
    to.state_flags &= ~STATE_TURN_TAKEN;

    location_arena_data_c* data = arena->battle_data();
    if (data != nullptr) {
        apply_arena_bonuses(arena, fresh);
        std::vector<arena_bonus_side_s> sides;
        for (const auto& s : data->sides)
            if (s) sides.push_back(arena_bonus_side_s{s.get(), s->logic_unit});
        apply_bonus_tables(sides, data->units, fresh);
        data->replace_unit(old, fresh);
        // The battle's lists must not keep the old stack, which goes below.
        if (arena_belligerent_c* record = data->get_belligerent(side)) record->remove_unit(old);
        data->add_to_side(fresh);
        const auto listed = std::find(data->units.begin(), data->units.end(), old);
        if (listed != data->units.end())
            *listed = fresh;
        else
            data->units.push_back(fresh);
    }

    // The turn goes on: what the old stack had used of its speed is used.
    to.movement_left = to.params[PARAM_SPEED].effective() -
                       (from.params[PARAM_SPEED].effective() - from.movement_left);
    transform_carry_attacks(to, from);

    // The new stack joins the board; the old one leaves it with its client.
    if (arena->board) arena->board->release_atom_except(old_atom, nullptr);
    atom_c* placed = made.release();
    arena->add_atom(placed, nullptr);
    placed->set_transform_matrix(m);
    cmd_server_addclient_c command(fresh, arena, new brain_arena_actor_idle_c(false));
    arena_execute_command(command);
    placed->start(0);
    placed->place_on_board();
    old_atom->remove_from_battle();

    arena_form_port_c* form = nullptr;
    if (game_ui_port_c* ui = arena_game_ui()) form = ui->get_arena_form();
    if (form != nullptr) {
        form->clear_action_mode();
        form->refresh_actions();
    }
    if (to.movement_left < 1) {
        // Its turn is over: the screen takes back what it offered for it.
        if (form != nullptr) form->transformed_unit_spent();
        if (data != nullptr) {
            arena->unhighlight_atoms(ATOM_KIND_CHESSPIECE);
            data->next_move(false, false, true, true);
            data->arm_countdown(0.1, 0);
        }
    }

    if (animation.empty()) return;
    auto* animated = dynamic_cast<atom_animated_c*>(placed);
    if (animated == nullptr) transform_bad_cast(__LINE__);
    if (animation == "death") {
        std::unique_ptr<anim_sequence_s> sequence = atom_animated_c::aseq_create();
        animated->aseq_add_animation(*sequence, "death", anim_options_s::flagged(true, false));
        arena->add_move_event(std::make_unique<move_event_run_sequence_s>(0.0f, fresh, std::move(sequence)));
        return;
    }
    animated->state_flags &= ~ATOM_STATE_RANDOM_START;
    animated->play_animation(animation.c_str(), false, false);
}
