// The chess-piece client: a stack of army units on the board. Its target
// function, after-move hook, initial parameters, leadership control and time
// return.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_state_machine.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/atom_chesspiece.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

namespace {

// Null while there is no core or no session; end_turn tests for that and then skips its script
// hook.
lua_funcset_c* piece_lua() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

// Null without a core, a session or a hero; update_out_of_control then works with a fixed
// leadership limit instead.
logic_unit_c* piece_hero() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->get_hero_lu() : nullptr;
}

// The atom's own location wins. A null atom, or one lying in a location that is not an arena,
// falls back to the current arena, which may itself be null, so callers still test the result.
game_location_arena_c* piece_arena(const atom_c* atom) {
    auto* arena = atom != nullptr ? dynamic_cast<game_location_arena_c*>(atom->location()) : nullptr;
    return arena != nullptr ? arena : game_location_arena_c::current();
}

// A text key of the definition's "scripts" folder: absent (false), else its
// text (possibly empty).
bool piece_script_key(const servlib::storage_folder_c* definition, const char* key, std::string& out) {
    // The output is written only when the answer is true, so a caller's default survives a missing
    // key. A subfolder under that key counts as missing.
    const servlib::storage_folder_c* scripts = definition != nullptr ? definition->find_folder("scripts") : nullptr;
    const servlib::storage_item_base_c* item = scripts != nullptr ? scripts->find_item(key) : nullptr;
    if (item == nullptr || item->kind() == servlib::storage_kind_folder) return false;
    out = item->get_str().c_str();
    return true;
}

// Without a game UI the message is dropped silently; callers signal failure by their own return
// value.
void piece_warning(const char16_t* text) {
    if (game_ui_port_c* ui = arena_game_ui()) ui->message_box("amb", text, 0, nullptr, nullptr, nullptr, false, false);
}

// One name serves for adding, finding and removing the modificator in update_out_of_control, so
// all three must keep using this constant.
constexpr const char* kPieceOocModificator = "ooc_af";

}  // namespace

// The default gives way to any text found under the key, even an empty one. The choice is made
// before the base class reads the same definition.
void client_chesspiece_c::init(const servlib::storage_folder_c* definition) {
    target_function = "ai_choose_target";
    std::string named;
    if (piece_script_key(definition, "choose_target", named)) target_function = named;
    client_arena_actor_c::init(definition);
}

// Runs the optional "after_move" script hook, then hands over to the base class, which ends the
// turn whether or not the hook succeeded.
void client_chesspiece_c::end_turn(bool defend, bool wait, bool completed) {
    if (auto* piece = dynamic_cast<atom_chesspiece_c*>(atom)) piece->set_off_board(false);
    std::string hook;
    // The result can be ignored: a missing key and an empty text both leave the hook empty, and an
    // empty hook is skipped.
    piece_script_key(atom != nullptr ? atom->definition() : nullptr, "after_move", hook);
    lua_funcset_c* lua = piece_lua();
    game_location_arena_c* arena = piece_arena(atom);
    if (!hook.empty() && lua != nullptr) {
        location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
        attack_context_s context(this, nullptr, data, side, nullptr, &values);
        bool answered = false;
        {
            // The inner block ends this scope before end_move is called below, while the context
            // outlives it so that its end_of_move_time can still be read.
            attack_script_scope_c scope(*lua, context, nullptr, 0);
            lua_State* L = lua->GetLuaStateMachine();
            // The stack height is kept so that the settop below drops whatever is left there: a
            // global that is no function, a result, or the remains of a failed call.
            const int height = lua_gettop(L);
            lua_getfield(L, LUA_GLOBALSINDEX, hook.c_str());
            if (lua_type(L, -1) == LUA_TFUNCTION) {
                // The wait flag is the hook's single argument. Only the type of its single result
                // matters: false counts as an answer just as true does.
                lua_pushboolean(L, wait ? 1 : 0);
                answered = lua->Call(1, 1) && lua_type(L, -1) == LUA_TBOOLEAN;
            }
            lua_settop(L, height);
        }
        if (answered && arena != nullptr && arena->is_idle()) arena->end_move(context.end_of_move_time, false, nullptr, nullptr);
        // Reached when the global is not a function, the call fails, or the result is not a
        // boolean.
        if (!answered) DAchtung("[after move] LUA function execution failed: %s", hook.c_str());
    }
    client_arena_actor_c::end_turn(defend, wait, completed);
}

// Rebuilds the list from nothing on each call, so a unit without a parameter block ends with an
// empty one.
void client_chesspiece_c::update_init_pars() {
    init_pars.clear();
    if (logic_params == nullptr) return;
    const arena_actor_logic_params_s& p = *logic_params;
    // The damage entries "n" and "x" come from the first attack alone; a unit with no attacks gets
    // 0 for both.
    const aa_attack_c* first = p.attacks.empty() ? nullptr : p.attacks.front().get();
    const std::pair<const char*, std::int32_t> items[] = {
        {"a", p.params[PARAM_ATTACK].effective("attack_moral_bonus")},
        {"d", p.params[PARAM_DEFENSE].effective("defense_moral_bonus")},
        {"i", p.params[PARAM_INITIATIVE].effective()},
        {"s", p.get_speed()},
        {"h", p.params[PARAM_HEALTH].effective()},
        {"k", p.params[PARAM_KRIT].effective()},
        {"n", first != nullptr ? first->get_total_min_damage() : 0},
        {"x", first != nullptr ? first->get_total_max_damage() : 0},
    };
    for (const auto& [key, value] : items) init_pars.add(new servlib::storage_int_c(key, value));
}

void client_chesspiece_c::unlock_skill_attacks() {
    if (get_first_side() != 1 || logic_params == nullptr) return;
    for (const auto& attack : logic_params->attacks)
        if (attack) attack->check_required_skill();
}

// An atom that is not animated reports 1.0, so time_return has a value to store for it too.
float client_chesspiece_c::model_fade() const {
    const auto* animated = dynamic_cast<const atom_animated_c*>(atom);
    return animated != nullptr ? animated->get_transparency() : 1.0f;
}

bool client_chesspiece_c::on_dead() {
    // The base plays "dead" (and checks the atom is animated).
    const bool played = client_arena_actor_c::on_dead();
    // Off the board there is no cell to lie on, so the base class's answer stands. Past the checks
    // below, the answer is true whatever the base returned.
    if ((atom->flags & ATOM_ON_BOARD) == 0) return played;
    auto* arena = dynamic_cast<game_location_arena_c*>(atom->location());
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    if (!arena->board) return played;
    auto* piece = dynamic_cast<atom_chesspiece_c*>(atom);
    if (piece == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    // A piece dying on an occupied cell lies there as a corpse; elsewhere it
    // dies on its own (and so leaves the turn queues).
    chesscell_c* cell = arena->board->get_cell_at(position[0], position[2], nullptr);
    if (cell != nullptr && cell->atom != nullptr)
        cell->add_corpse(atom);
    else
        piece->die();
    return true;
}

// Concerns only units that began on side 1 and are now on side 1 or 16; others are left untouched.
// While the leadership is exceeded by a small amount on a low difficulty, the unit stays on side 1
// but fights by itself; beyond that it goes over to side 16. Answers whether the out-of-control
// flag changed.
bool client_chesspiece_c::update_out_of_control(location_arena_data_c* data) {
    if (logic_params == nullptr || data == nullptr || get_first_side() != 1 || (side != 1 && side != 16)) return false;
    arena_actor_logic_params_s& p = *logic_params;
    const bool exceeded = (p.state_flags & STATE_LEADERSHIP_EXCEEDED) != 0;
    const bool was_out = (p.unit_flags & UNIT_FLAG_OUT_OF_CONTROL) != 0;
    game_ui_port_c* ui = arena_game_ui();
    // With no UI the index is 0, which leaves the milder branch open.
    const std::int32_t difficulty = ui != nullptr ? ui->difficulty_index() : 0;
    if (exceeded && difficulty < 2) {
        logic_unit_c* hero = piece_hero();
        const std::int64_t limit = hero != nullptr ? hero->item_count_by_name("leadership") : 100000;
        const char* type = atom != nullptr ? atom->name().c_str() : nullptr;
        // Widened to 64 bits before multiplying, so a large stack cannot overflow. With a limit of
        // 5000, 60 units at 100 each cost 6000, below 7000, and take the milder branch; 70 units
        // cost exactly 7000 and do not.
        const std::int64_t cost = static_cast<std::int64_t>(p.leadership(type, hero)) * p.count;
        if (cost < limit + 2000) {
            // This branch can be taken on many updates in a row; the test keeps the modificator
            // from being added again each time.
            if (!p.has_modificator(kPieceOocModificator)) {
                param_modificator_desc_s desc;
                desc.set_name(kPieceOocModificator);
                desc.flat = 1;
                p.add_modificator(PARAM_AUTOFIGHT, desc);
            }
            data->set_unit_side(this, 1);
            p.unit_flags |= UNIT_FLAG_OUT_OF_CONTROL;
            return !was_out;
        }
    }
    // Reached when leadership is no longer exceeded, the difficulty index is 2 or more, or the
    // excess is too large. The autofight modificator belongs to the milder state only, so it goes
    // in all three cases.
    p.remove_modificators(kPieceOocModificator, false);
    p.purge_detached();
    data->set_unit_side(this, exceeded ? 16 : 1);
    if (exceeded)
        p.unit_flags |= UNIT_FLAG_OUT_OF_CONTROL;
    else
        p.unit_flags &= ~UNIT_FLAG_OUT_OF_CONTROL;
    // On this path the flag ends equal to exceeded, so comparing it with the old flag tells
    // whether it changed.
    return was_out != exceeded;
}

// Saves or restores the piece with one sequence of transfers, the stream's direction deciding
// which. Both directions must therefore keep the same order and the same conditions. A restore can
// be refused only before the piece has been altered.
bool client_chesspiece_c::time_return(bool save, bool check_only, snapshot_stream_s* stream) {
    snapshot_stream_s* s = stream;
    if (s == nullptr) {
        if (save) {
            // Saves alternate between two slots and a restore reads the one not written last. From
            // slot 0, a save moves to slot 1 and writes there; a restore then reads (1 + 1) % 2 =
            // 0, the save before it.
            snapshot_slot = (snapshot_slot + 1) % 2;
            s = &time_return_slots[snapshot_slot];
        } else {
            s = &time_return_slots[(snapshot_slot + 1) % 2];
        }
    }
    s->begin(save);
    if (!save && !s->written) {
        piece_warning(u"<label=warning>: <label=time_return_err1>");
        return false;
    }
    // The position passes through a copy, so a restore that is refused, or only checked, leaves
    // the piece where it stands.
    float where[4];
    std::memcpy(where, position, sizeof where);
    s->transfer(where, sizeof where);
    game_location_arena_c* arena = piece_arena(atom);
    if (!save) {
        // The saved place must still be usable: the nearest cell has to exist, lie on layer 0, and
        // be empty or held by this very piece. Without an arena the restore is refused as well.
        const chesscell_c* cell = arena != nullptr ? arena->board->get_nearest_cell(where, nullptr) : nullptr;
        const atom_c* there = cell != nullptr ? cell->get_atom() : nullptr;
        if (cell == nullptr || (there != nullptr && there != atom) || cell->layer() != 0) {
            piece_warning(u"<label=warning>: <label=time_return_err2>");
            return false;
        }
        // Only the position has been read so far, so a check ends here with the piece unchanged.
        if (check_only) return true;
        std::memcpy(position, where, sizeof where);
    }
    // The rest in one order both ways: side, block, class name, the kept
    // scale of the half size, script data, attack hook, scale and heading,
    // the model's opacity, the attached atoms' names, the tag, the diffuse
    // texture.
    std::uint32_t saved_side = side;
    // Kept in a local and applied near the end, because a change of side has to go through the
    // battle data when there is any.
    s->transfer(&saved_side, sizeof saved_side);
    if (logic_params != nullptr) logic_params->serialize(*s);
    std::string class_name = atom != nullptr ? atom->name().c_str() : "";
    s->transfer_text(class_name);
    s->transfer(&saved_scale, sizeof saved_scale);
    serialize_folder(*s, values);
    s->transfer_text(onattack_script);
    float numbers[2] = {scale, angle};
    s->transfer(numbers, sizeof numbers);
    float fade = model_fade();
    s->transfer(&fade, sizeof fade);
    std::vector<std::string> attached;
    if (save)
        for (servlib::hook_s& hook : attached_atoms)
            if (const atom_c* carried = hook.get<atom_c>()) attached.emplace_back(carried->name().c_str());
    // The count goes ahead of the names so that a restore knows how many to read.
    std::uint32_t attached_count = static_cast<std::uint32_t>(attached.size());
    s->transfer(&attached_count, sizeof attached_count);
    // A damaged stream cannot ask for more names than a stream holds bytes.
    if (!save) attached.resize(std::min<std::size_t>(attached_count, s->chunks.size() * snapshot_stream_s::kChunk));
    for (std::string& name : attached) s->transfer_text(name);
    // The armour: its name (empty: none), then its unit's script data and
    // block. A restore makes the armour anew; what it cannot take (no atom
    // of that name, or no battle unit) is read past all the same.
    atom_c* worn = armour.get<atom_c>();
    std::string armour_name = save && worn != nullptr ? worn->name().c_str() : "";
    s->transfer_text(armour_name);
    atom_c* made_armour = nullptr;
    if (!armour_name.empty()) {
        if (!save && arena != nullptr && g_core != nullptr) {
            // The atom is created before its data is read, since the values and the block are read
            // straight into its client.
            servlib::storage_folder_c* definition = g_core->find_atom_data(armour_name.c_str());
            made_armour = atom_c::create(arena, arena->new_uid(), servlib::str_c(armour_name.c_str()), definition,
                                         nullptr, nullptr, nullptr);
        }
        atom_c* holder = save ? worn : made_armour;
        auto* unit = holder != nullptr ? dynamic_cast<client_arena_actor_c*>(holder->client()) : nullptr;
        // When the holder has no battle unit, these scratch objects stand in on both sides, so the
        // stream keeps the same layout.
        servlib::storage_folder_c scratch_values;
        serialize_folder(*s, unit != nullptr ? unit->values : scratch_values);
        arena_actor_logic_params_s scratch_block;
        (unit != nullptr && unit->logic_params != nullptr ? *unit->logic_params : scratch_block).serialize(*s);
        if (made_armour != nullptr) {
            const float origin[3] = {0.0f, 0.0f, 0.0f};
            made_armour->set_transform_parts(2 | 4 | 8 | 16, origin, 1.0f, 0.0f, 0.0f, 0.0f);
            // The new armour enters the arena and starts only after its values and block have been
            // filled.
            arena->insert_atom(made_armour, nullptr);
            made_armour->start(0);
        }
    }
    // On a save this writes the atom's name a second time; on a restore the value read is compared
    // with the current name further down.
    std::string tag = class_name;
    s->transfer_text(tag);
    // Read into a local so that the current texture can still be compared with it, and set only if
    // they differ.
    std::string texture = diffuse_texture;
    s->transfer_text(texture);
    if (!save) {
        // From here a restore applies what was read into locals. Scale and heading come before the
        // transform below, which uses them.
        if (auto* animated = dynamic_cast<atom_animated_c*>(atom)) animated->set_transparency(fade);
        scale = numbers[0];
        angle = numbers[1];
        if (location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr)
            data->set_unit_side(this, saved_side);
        else
            set_belligerent(saved_side);
        if (atom != nullptr) {
            atom->set_transform_parts(7, position, scale, angle, 0.0f, 0.0f);
            atom->refresh_in_world();
        }
        if (chesscell_c* cell = arena != nullptr ? arena->board->get_nearest_cell(position, nullptr) : nullptr)
            cell->dim_top_corpse();
        // The atoms carried now play their "finish" animation and are let go before the saved
        // names are attached; clearing the list later would drop the new ones too.
        for (servlib::hook_s& hook : attached_atoms)
            if (atom_c* carried = hook.get<atom_c>()) carried->play_animation("finish", false, false);
        attached_atoms.clear();
        for (const std::string& name : attached) attach_atom(name.c_str());
        // The armour worn before gives way to the restored one (or to none).
        if (worn != nullptr && worn != made_armour) {
            // An armour whose location is already being destroyed is not removed from it here.
            game_location_c* where = worn->location();
            if (where != nullptr && (where->flags & LOCATION_DESTROYING) == 0) where->remove_atom(worn, true);
        }
        // With no armour made, this leaves an empty hook, which also forgets the one worn before.
        armour = servlib::hook_s(made_armour);
        if (made_armour != nullptr) update_attachments();
        if (atom != nullptr && tag != atom->name().c_str()) change_tag(tag.c_str());
        if (texture != diffuse_texture) set_diffuse_texture(texture.c_str(), -1, -1);
        // The spell marks follow the restored spells.
        bonus_spells = 0;
        penalty_spells = 0;
        if (logic_params != nullptr)
            for (const auto& entry : logic_params->spells) {
                // Counted afresh from the block restored above; a spell of any other type adds to
                // neither count.
                if (entry == nullptr || entry->spell == nullptr) continue;
                const std::string type(entry->spell->params().get_str("type").c_str());
                if (type == "bonus") ++bonus_spells;
                if (type == "penalty") ++penalty_spells;
            }
    }
    return true;
}

