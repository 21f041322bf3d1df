// The "Attack" set's functions that cast spells and build spell attacks,
// write the battle log and the screen's short texts, speak of the hero,
// hand out loot and resources, and reach the battle-wide states (the boss,
// the pet, the visa selector, the end of a special arena); and the casting
// of a spell by name that their events run.
#include "game/attacks/attack_set_support.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/servlib/text/servlang.h"
#include "engine/servlib/text/str.h"
#include "game/arena/arena_ai_tables.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_screen_state.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/client_spirit.h"
#include "game/army/item_builder.h"
#include "game/atoms/atom.h"
#include "game/attacks/attack_appearance_events.h"
#include "game/attacks/attack_local_events.h"
#include "game/attacks/attack_lookups.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace attack_set_battle {

using attack_set::call_s;

// Gives attack scripts their Lua functions for spells, battle messages, loot and battle-wide
// state, and carries out casts of a spell by name. Each body wraps the Lua state in a call_s; all
// but is_pet_attack_selected and show_visa_selector return nothing when no attack context is
// present. Casting, logging, item changes, loot and piece removal are posted as events with an
// optional delay, while the other bodies act on the battle data or the interface at once. A cast
// by name runs from cast_spell_now, which builds the attack, to cast_spell_at_cells, which
// executes it once or twice. Attacks built for scripts are handed to the battle's executed_attacks
// list, which owns them from then on. attack_set_install_battle ties all this to the script set
// and the arena's cast hooks.
constexpr const char* k_default_loot = "*7";
constexpr float k_temp_info_seconds = 4.0f;
constexpr std::uint32_t k_visa_pause = 256;
constexpr std::uint32_t k_player_side = 1;

// An empty name is refused before the lookup, and a null result also covers the case where no
// templates are loaded. Callers must test the result before building an attack from it.
const item_builder_c* spell_named(const std::string& name) {
    const item_template_if_c* templates = item_templates();
    return templates != nullptr && !name.empty() ? templates->find(name.c_str()) : nullptr;
}

game_ui_port_c* battle_ui() { return arena_game_ui(); }

// Null whenever the interface or its arena form is absent, so callers need one test to cover both.
arena_form_port_c* battle_screen() {
    game_ui_port_c* ui = battle_ui();
    return ui != nullptr ? ui->get_arena_form() : nullptr;
}

// Turns an optional cell argument into an id, with -1 standing for no cell, which is the mark
// cast_spell_at_cells tests for. The count is compared first because Lua reports an index past the
// arguments as none, not nil, so lua_isnil alone would let it through.
std::int32_t cell_id_of(const call_s& c, int i, const char* function) {
    if (i > c.argc || lua_isnil(c.stack.GetState(), i)) return -1;
    script_target_s t;
    c.target(i, function, t);
    chesscell_c* cell = t.get_cell();
    return cell != nullptr ? static_cast<std::int32_t>(cell->id) : -1;
}

// ---- spells and attacks ------------------------------------------------------------------------

int build_spell_attack(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    const item_builder_c* spell = spell_named(c.text(1));
    location_arena_data_c* data = c.data();
    if (spell == nullptr || data == nullptr) return 0;
    std::unique_ptr<aa_attack_c> made;
    // Success needs both a true return and a filled pointer. The attacker of the running attack
    // becomes the creator here, whereas the casts by name pass null.
    if (!spell->create_attack(made, c.context->attacker, c.truncated(2), false) || !made) return 0;
    // The plain pointer is taken before the move, because made is empty afterwards. Moving a
    // unique_ptr does not move the attack itself, so the pointer stays good for as long as the
    // battle's list keeps its entry.
    aa_attack_c* attack = made.get();
    data->executed_attacks.push_back(std::move(made));
    lua_TableValue table;
    scripted_attack_framework_s::make_spell_attack_table(table, attack, c.context->side, c.context->computer != 0);
    table.push(L);
    return 1;
}

// Arguments are the spell name, two numbers, the first cell, then optionally a second cell and a
// delay. The numbers reach the event in the order in which cast_spell_now takes level and side.
// Nothing is cast during this call.
int cast_spell(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 4) return 0;
    static const char* const k_function = "scripted_attack_framework_s::LUAFN_cast_spell";
    const std::string spell = c.text(1);
    // Cells are reduced to ids now, so the delayed event holds no cell pointers. Argument 4 must
    // be given but may be nil, and argument 5 may be left out; both cases give -1.
    const std::int32_t first = cell_id_of(c, 4, k_function);
    const std::int32_t second = cell_id_of(c, 5, k_function);
    scripted_attack_framework_s::post_event(
        *c.context,
        std::make_unique<attack_local_events::cast_spell::move_event_temp_s>(
            c.context->attacker, spell.c_str(), c.truncated(2), static_cast<std::uint32_t>(c.truncated(3)), first,
            second),
        c.argc >= 6 ? c.number(6) : 0.0f);
    return 0;
}

// Prepares a spell for the player to use from the battle screen instead of casting it: the attack
// is built with no creator and level 0, and belongs to the screen state, not to the battle's list.
int start_special_spell(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    const item_builder_c* spell = spell_named(c.text(1));
    game_location_arena_c* arena = c.arena();
    if (spell == nullptr || arena == nullptr) return 0;
    location_arena_data_c* data = arena->battle_data();
    std::unique_ptr<aa_attack_c> made;
    if (data == nullptr || !spell->create_attack(made, nullptr, 0, false) || !made) return 0;
    arena_screen_state_s& screen = arena_screen_state();
    // Storing comes before preparing, since prepare_attack_cells is given the stored attack. Any
    // special spell kept from an earlier call is replaced. The screen's actions are refreshed only
    // when the preparation reports success.
    screen.special_spell = std::move(made);
    std::int32_t count = 0;
    if (data->prepare_attack_cells(screen.special_spell.get(), k_player_side, count))
        if (arena_form_port_c* form = battle_screen()) form->refresh_actions();
    return 0;
}

// ---- the battle log and the screen's texts --------------------------------------------------------

int log(lua_State* L) {
    // Arguments are read with a moving index: an optional unit, an optional delay, the label, then
    // key and value pairs. For log(unit, 0.5, "hit", "dmg", "12") the index goes from 1 to 2 after
    // the unit, to 3 after the delay and to 4 after the label; one pair is read at 4 and 5, and
    // the loop ends at 6.
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    int i = 1;
    client_arena_actor_c* subject = nullptr;
    if (lua_type(L, 1) == LUA_TUSERDATA &&
        LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::FromStack(c.stack, 1, subject))
        ++i;
    float delay = 0.0f;
    // The type test is strict, so a label made of digits but passed as a string is still taken as
    // the label and not as a delay.
    if (i <= c.argc && lua_type(L, i) == LUA_TNUMBER) delay = c.number(i++);
    if (i > c.argc) return 0;
    const std::string label = c.text(i++);
    servlib::lang_str_t fetched;
    if (g_core != nullptr && g_core->language) {
        const std::u16string name = attack_set::widen(label);
        g_core->language->get_label(fetched, name.c_str());
    }
    // Without a language table nothing is fetched, and a null pointer must not reach the string
    // constructor. The text is then empty, yet the event is still posted.
    std::u16string text(fetched.c_str() != nullptr ? fetched.c_str() : u"");
    // Each pair replaces every "<key>" with its value; the values are data,
    // never searched again, and an odd last key has no value to give.
    for (; i + 1 <= c.argc; i += 2) {
        const std::u16string key = u"<" + attack_set::widen(c.text(i)) + u">";
        const std::u16string value = attack_set::widen(c.text(i + 1));
        // The search resumes after the inserted value, so a value that contains its own key cannot
        // loop forever. With key x and value "<x>!", the text "<x><x>" becomes "<x>!<x>"; the
        // search goes on from 4, replaces the second key there, and stops at 8.
        for (std::size_t at = text.find(key); at != std::u16string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    scripted_attack_framework_s::post_event(
        *c.context,
        std::make_unique<attack_local_events::log::move_event_temp_s>(subject != nullptr ? subject->atom : nullptr,
                                                                     std::move(text), subject),
        delay);
    return 0;
}

// Shows the script's own words at once, without a label lookup or an event, for
// k_temp_info_seconds. Without a battle screen the call does nothing.
int arena_text(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    arena_form_port_c* form = battle_screen();
    if (form == nullptr) return 0;
    const std::u16string text = attack_set::widen(c.text(1));
    form->show_temp_info(text.c_str(), k_temp_info_seconds);
    return 0;
}

// Builds markup made of label tags instead of a finished name. A pawn whose atom is named wolf
// gives "<label=blog_enemy_unit><label=cpn_wolf></color>"; a pawn without an atom leaves the part
// after cpn_ empty.
std::string pawn_name_tag(const client_arena_actor_c& pawn) {
    const std::string name = pawn.atom != nullptr ? pawn.atom->name().c_str() : "";
    return "<label=blog_enemy_unit><label=cpn_" + name + "></color>";
}

// Picks whom to name in a fixed order: the battle's current actor if it is a pawn, then this
// attack's attacker if it is a pawn, and otherwise the leader label of the attack's side. The
// current actor therefore wins when both are pawns.
int hero_name(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    location_arena_data_c* data = c.data();
    client_arena_actor_c* current = data != nullptr ? data->get_current_actor(true) : nullptr;
    if (current != nullptr && current->is_pawn()) return c.push_text(pawn_name_tag(*current));
    client_arena_actor_c* acting = c.context->attacker;
    if (acting != nullptr && acting->is_pawn()) return c.push_text(pawn_name_tag(*acting));
    const std::u16string label = get_side_leader_label(c.context->side);
    const servlib::str_c narrowed(servlib::wstr_c(label.c_str()));
    return c.push_text(narrowed.c_str() != nullptr ? narrowed.c_str() : "");
}

// ---- hero, loot and resources ----------------------------------------------------------------------

int hero_change_item_count(lua_State* L) {
    // Only queues the change: the item name and count travel in the event, and the hero's items
    // are untouched when the script goes on. The third argument is the delay.
    call_s c(L);
    if (c.context == nullptr || c.argc < 2) return 0;
    const std::string item = c.text(1);
    scripted_attack_framework_s::post_event(
        *c.context,
        std::make_unique<attack_local_events::hero_change_item_count::move_event_temp_s>(item.c_str(),
                                                                                        c.truncated(2)),
        c.argc >= 3 ? c.number(3) : 0.0f);
    return 0;
}

// The delay comes first here, so a script that wants to name a box must give a delay too. Called
// with no arguments, it posts the default box with no delay.
int loot_it(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    const float delay = c.argc >= 1 ? c.number(1) : 0.0f;
    const std::string box = c.argc >= 2 ? c.text(2) : std::string(k_default_loot);
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::loot_it::move_event_temp_s>(box.c_str()), delay);
    return 0;
}

// Tells the script whether to play the short form of a spirit's sequence, and moves a counter kept
// per spirit name on each counted call. With long_seq_interval 3 the answers run false, true,
// true, false, while the stored counter goes 0, 1, 2, 3 and back to 1. Asking is not free of
// effect, so a script should call this once per summon and keep the answer.
int is_short_spirit_seq(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    client_arena_actor_c* acting = c.context->attacker;
    game_ui_port_c* ui = battle_ui();
    if (acting == nullptr || acting->atom == nullptr || ui == nullptr) return c.push_bool(false);
    const std::string counter = std::string("spirit_") + acting->atom->name().c_str() + "_have_ever_summoned";
    const std::int32_t value = ui->stat_get(counter.c_str());
    if (value != 0) {
        // Only a spirit keeps such a counter.
        auto* spirit = dynamic_cast<client_spirit_c*>(acting);
        // The next line reads through spirit, so this check relies on FatalError not coming back.
        if (spirit == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
        if (value != spirit->long_seq_interval) {
            location_arena_data_c* data = c.data();
            // When no enemy remains apart from those this attack has killed, and the battle is
            // past round 1, the long form is played. The counter is left as it was, so this summon
            // does not use up a place in the cycle.
            if (data != nullptr && data->count_enemies_except(c.context->killed_units) == 0 && data->round > 1)
                return c.push_bool(false);
            ui->stat_set(counter.c_str(), value + 1);
            return c.push_bool(true);
        }
    }
    // Reached on the first summon, when the counter is 0, and when the counter has come to the
    // interval. It restarts at 1 because 0 means never summoned.
    ui->stat_set(counter.c_str(), 1);
    return c.push_bool(false);
}

// ---- battle state --------------------------------------------------------------------------------

int get_boss(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    location_arena_data_c* data = c.data();
    if (data == nullptr || data->boss == nullptr) return 0;
    return c.push_unit(data->boss);
}

// Returns the unit itself or, when the second argument is true, a table describing it. A target
// without a unit gives no value in either form.
int get_caa(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_get_caa", t);
    client_arena_actor_c* unit = c.context->get_target_unit(t);
    if (unit == nullptr) return 0;
    if (c.argc < 2 || !c.truth(2)) return c.push_unit(unit);
    lua_TableValue table;
    arena_ai_describe_unit(table, unit);
    chesscell_c* cell = t.get_cell();
    // The cell is taken from the script's target and added to the description afterwards. It is
    // written even when there is none, as -1, so scripts can read the field without a nil test.
    table.slot_by_name("cell") =
        std::make_unique<lua_NumberValue>(static_cast<float>(cell != nullptr ? static_cast<std::int32_t>(cell->id) : -1));
    table.push(L);
    return 1;
}

// The target's unit as one of the battle's pet pawns (the battle data made
// when missing); a unit of another kind is a script fault that stops here.
template <typename Keep>
int keep_pawn(lua_State* L, const char* function, Keep keep) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, function, t);
    client_arena_actor_c* unit = t.get_unit();
    if (unit == nullptr) return 0;
    auto* pawn = dynamic_cast<client_pawn_c*>(unit);
    if (pawn == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    game_location_arena_c* arena = c.arena();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : c.data();
    // The caller's function decides which battle field receives the pawn, so prepare_pet and
    // prepare_pet_ani share every check above and differ in that one assignment.
    if (data != nullptr) keep(*data, pawn);
    return 0;
}

// Sets pet and leaves pet_figure alone; prepare_pet_ani does the reverse, so the two fields can
// name different pawns.
int prepare_pet(lua_State* L) {
    return keep_pawn(L, "scripted_attack_framework_s::LUAFN_prepare_pet",
                     [](location_arena_data_c& data, client_pawn_c* pawn) { data.pet = pawn; });
}

int prepare_pet_ani(lua_State* L) {
    return keep_pawn(L, "scripted_attack_framework_s::LUAFN_prepare_pet_ani",
                     [](location_arena_data_c& data, client_pawn_c* pawn) { data.pet_figure = pawn; });
}

int cp_remove(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    script_target_s t;
    c.target(1, "scripted_attack_framework_s::LUAFN_cp_remove", t);
    // A cast of a null unit is null too, so a missing unit and a unit of another kind both answer
    // false. This is milder than keep_pawn, which stops the program on the wrong kind.
    auto* piece = dynamic_cast<client_chesspiece_c*>(c.context->get_target_unit(t));
    if (piece == nullptr) return c.push_bool(false);
    scripted_attack_framework_s::post_event(
        *c.context, std::make_unique<attack_local_events::cp_remove::move_event_temp_s>(piece->atom),
        c.argc >= 2 ? c.number(2) : 0.0f);
    // True means that the removal was queued, not that the piece has already left the board.
    return c.push_bool(true);
}

// Read by the pet's own scripts, which run outside any attack.
int is_pet_attack_selected(lua_State* L) {
    // No call_s is made, as there may be no attack context. With no interface or no open form the
    // answer is a plain false, but asking from the map, or without an arena form, is fatal.
    game_ui_port_c* ui = battle_ui();
    const bool none = ui == nullptr || ui->current_form() == game_ui_port_c::current_form_e::none;
    if (none) {
        lua_pushboolean(L, 0);
        return 1;
    }
    if (ui->current_form() == game_ui_port_c::current_form_e::map || ui->get_arena_form() == nullptr)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    lua_pushboolean(L, (arena_screen_state().flags & ARENA_SCREEN_PET_MODE) != 0 ? 1 : 0);
    return 1;
}

// Hands its first argument back unchanged, even when there is no battle screen whose button could
// be switched.
int set_visa_btn_visible(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr || c.argc < 1) return 0;
    if (arena_form_port_c* form = battle_screen()) form->set_visa_button_visible(c.truth(1));
    lua_pushvalue(L, 1);
    return 1;
}

// Opened from the battle screen's own scripts, outside any attack.
int show_visa_selector(lua_State* L) {
    (void)L;
    // The arena is found through current() because there is no attack context to ask. The form is
    // opened even when there is no battle, and then receives null data. The pause flag is raised
    // before the form opens.
    game_location_arena_c* arena = game_location_arena_c::current();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    game_ui_port_c* ui = battle_ui();
    if (ui == nullptr) return 0;
    ui->set_pause_flags(k_visa_pause, true);
    ui->open_visa_form(data);
    return 0;
}

// An attack context is required, although the battle ended is that of the current arena. The
// script gets 0 whether or not a battle was there to end.
int end_arena_gilford(lua_State* L) {
    call_s c(L);
    if (c.context == nullptr) return 0;
    if (game_location_arena_c* arena = game_location_arena_c::current())
        if (location_arena_data_c* data = arena->battle_data()) data->end_battle_by_script();
    return c.push_int(0);
}

// The strings are the names scripts call, so renaming one breaks the scripts that use it. The null
// pair marks the end of the list and must stay last.
const luaL_Reg k_battle_bodies[] = {
    {"build_spell_attack", &build_spell_attack},
    {"cast_spell", &cast_spell},
    {"start_special_spell", &start_special_spell},
    {"log", &log},
    {"arena_text", &arena_text},
    {"hero_name", &hero_name},
    {"hero_change_item_count", &hero_change_item_count},
    {"loot_it", &loot_it},
    {"is_short_spirit_seq", &is_short_spirit_seq},
    {"get_boss", &get_boss},
    {"get_caa", &get_caa},
    {"prepare_pet", &prepare_pet},
    {"prepare_pet_ani", &prepare_pet_ani},
    {"cp_remove", &cp_remove},
    {"is_pet_attack_selected", &is_pet_attack_selected},
    {"set_visa_btn_visible", &set_visa_btn_visible},
    {"show_visa_selector", &show_visa_selector},
    {"end_arena_gilford", &end_arena_gilford},
    {nullptr, nullptr},
};

}  // namespace attack_set_battle

// Besides registering the bodies, this points three arena hooks at the framework's functions,
// which lets arena code cast spells without calling the attack set directly.
void attack_set_install_battle() {
    lua_funcset_c::add_set_bodies(lua_set_e::ATTACK, attack_set_battle::k_battle_bodies);
    arena_cast_hooks_s& hooks = arena_cast_hooks();
    hooks.cast_spell_now = &scripted_attack_framework_s::cast_spell_now;
    hooks.cast_spell_at_cells = &scripted_attack_framework_s::cast_spell_at_cells;
    hooks.make_spell_attack_table = &scripted_attack_framework_s::make_spell_attack_table;
}

// ---- casting from scripts --------------------------------------------------------------------------

void scripted_attack_framework_s::cast_spell_now(const char* spell_name, std::int32_t level, std::uint32_t side,
                                                 std::int32_t first_cell, std::int32_t second_cell,
                                                 client_arena_actor_c* caster) {
    // A null name is turned into an empty one first, because a std::string cannot be built from
    // null; spell_named then refuses it and nothing is cast.
    const item_builder_c* spell = attack_set_battle::spell_named(spell_name != nullptr ? spell_name : "");
    if (spell == nullptr) return;
    std::unique_ptr<aa_attack_c> made;
    if (!spell->create_attack(made, nullptr, level, false) || !made) return;
    // Kept apart from made because ownership may move to the battle on the next lines while the
    // cast still needs the attack. An arena must exist by now, since where is used without a test.
    aa_attack_c* attack = made.get();
    game_location_arena_c* where = arena();
    if (location_arena_data_c* data = where->battle_data()) data->executed_attacks.push_back(std::move(made));
    // Without a battle to own it the attack lives only for this cast.
    cast_spell_at_cells(attack, spell, side, first_cell, second_cell, caster);
}

// Runs the attack on the first cell and, unless second_cell is -1, again on the second. For cells
// 12 and 15 it runs with cycle 0 on 12 and then with cycle 1 on 15. A first cell of -1 still runs
// the attack, with the selection left at its default. The attack is borrowed and must outlive the
// call.
void scripted_attack_framework_s::cast_spell_at_cells(aa_attack_c* attack, const item_builder_c* spell,
                                                      std::uint32_t side, std::int32_t first_cell,
                                                      std::int32_t second_cell, client_arena_actor_c* caster) {
    if (attack == nullptr) return;
    game_location_arena_c* where = arena();
    chessboard_c* board = where->board ? where->board.get() : nullptr;
    const auto cell_of = [board](std::int32_t id) { return board != nullptr ? board->get_cell_by_id(id) : nullptr; };
    attack->cycle = 0;
    attack_execute_params_s params;
    params.arena = where;
    params.side = side;
    params.computer = 1;
    if (first_cell != -1) {
        params.selection = attack_selection_s(cell_of(first_cell), -1);
        // The spell's multi parameter is text: "3" gives 3, and a missing spell or an empty
        // parameter gives 1.
        const std::string multi = spell != nullptr ? spell->get_param_str("multi").c_str() : "";
        params.selection.set_multi(multi.empty() ? 1 : std::atoi(multi.c_str()));
    }
    // The lambda captures by reference, so each run sees the cycle and selection as they stand at
    // that moment. The command is a local object, so the server must be done with it when
    // execute_command returns; without a server it executes itself.
    const auto run = [&]() {
        cmd_server_run_arena_magic_c command(caster, attack, params);
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
            server->execute_command(&command);
        else
            command.execute();
    };
    run();
    if (second_cell == -1) return;
    ++attack->cycle;
    // A fresh selection replaces the first one whole, so the multi count set for the first cell is
    // not carried over.
    params.selection = attack_selection_s(cell_of(second_cell), -1);
    run();
}
