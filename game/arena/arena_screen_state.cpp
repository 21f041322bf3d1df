/*
 * Holds one shared record of the player's battle choices and carries them over to the battle
 * logic. A committed choice is taken in one step: its attack is resolved from the current mode,
 * that attack's preview is ended, and the target is copied out with a code. The mode bits, the
 * spirit pointer and the script's spell are shared state, and leaving a mode also tells the battle
 * through a logic event. Book uses are charged separately, in the caster's own variables, once a
 * spell is cast.
 */
#include "game/arena/arena_screen_state.h"

#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/server_command.h"
#include "game/core/achtung.h"
#include "game/army/item_builder.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/skill_table.h"

#include "engine/qvt/kernel/fatal_error.h"

#include <charconv>

namespace {

aa_attack_c* screen_current_attack(const client_arena_actor_c* unit) {
    if (unit == nullptr || unit->logic_params == nullptr) return nullptr;
    return unit->logic_params->current_attack_record();
}

}  // namespace

arena_screen_state_s::arena_screen_state_s() : countdowns(std::make_unique<servlib::storage_folder_c>()) {}

// The object is built on the first call and every caller gets the same one, so changes made
// through the reference are seen everywhere.
arena_screen_state_s& arena_screen_state() {
    static arena_screen_state_s state;
    return state;
}

void arena_chain_preview(aa_attack_c* head, game_location_arena_c* arena, const attack_selection_s& target) {
    if (head != nullptr) head->show_preview_chain(arena, target);
}

// Without an arena nothing is sent. The command lives on the stack, so its address is valid only
// until this function returns.
void arena_send_logic_event(location_arena_data_c* data, std::int32_t code) {
    game_location_arena_c* arena = data != nullptr ? data->arena_location() : nullptr;
    if (arena == nullptr) return;
    if (arena->location_data == nullptr) arena->bind_location_data();
    cmd_server_logic_event_c command(code, arena);
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing())
        server->execute_command(&command);
    else
        command.execute();
}

aa_attack_c* arena_screen_state_s::get_action_attack(location_arena_data_c* data) const {
    if (special_spell) return special_spell.get();
    aa_attack_c* attack = nullptr;
    client_arena_actor_c* cur = data != nullptr ? data->get_current_actor(true) : nullptr;
    // Only a chess piece supplies the default attack. The cast of a null or different actor gives
    // null, which leaves attack null.
    if (dynamic_cast<client_chesspiece_c*>(cur) != nullptr) attack = screen_current_attack(cur);
    if ((flags & ARENA_SCREEN_SPELL_MODE) != 0) {
        // Spell mode does not fall back to the piece's own attack: with three spells listed, index
        // 3 or -1 gives null.
        const bool in_list = hud_attack_index >= 0 && static_cast<std::size_t>(hud_attack_index) < hud_attacks.size();
        attack = in_list ? hud_attacks[static_cast<std::size_t>(hud_attack_index)].attack.get() : nullptr;
    }
    if (spirit_action != nullptr) attack = screen_current_attack(spirit_action);
    if ((flags & ARENA_SCREEN_PET_MODE) != 0) attack = data != nullptr ? screen_current_attack(data->pet) : nullptr;
    return attack;
}

// A cost equal to the mana still passes: 10 mana pays for a spell of 10. A missing owner or spell
// gives false.
bool hero_spell_s::is_affordable() const {
    return owner != nullptr && spell != nullptr && spell->get_mana_cost(level) <= owner->item_count_by_name("mana");
}

// The pointer goes into the vector's storage, so it must not be kept across a change of
// hud_attacks.
hero_spell_s* arena_screen_state_s::selected_hud_attack() {
    if (hud_attack_index < 0 || static_cast<std::size_t>(hud_attack_index) >= hud_attacks.size()) return nullptr;
    return &hud_attacks[static_cast<std::size_t>(hud_attack_index)];
}

std::int32_t arena_screen_state_s::take_pending_action(location_arena_data_c* data, attack_selection_s& out) {
    if ((flags & ARENA_SCREEN_ACTION_PENDING) == 0) return ARENA_ACTION_NONE;
    aa_attack_c* attack = get_action_attack(data);
    // This leaves before out is written or the pending bit cleared, so the next call meets the
    // same action again.
    if (attack == nullptr) {
        DAchtung("current attack NULL when move ready");
        return ARENA_ACTION_NONE;
    }
    arena_chain_preview(attack, data != nullptr ? data->arena_location() : nullptr, attack_selection_s{});
    out = pending_action;
    flags &= ~ARENA_SCREEN_ACTION_PENDING;
    std::int32_t code = ARENA_ACTION_UNIT;
    if (spirit_action != nullptr)
        code = ARENA_ACTION_SPIRIT;
    else if ((flags & ARENA_SCREEN_SPELL_MODE) != 0)
        code = ARENA_ACTION_SPELL;
    else if ((flags & ARENA_SCREEN_PET_MODE) != 0)
        code = ARENA_ACTION_PET;
    else if ((flags & ARENA_SCREEN_WAIT) != 0)
        code = ARENA_ACTION_WAIT;
    else if ((flags & ARENA_SCREEN_END_MOVE) != 0)
        code = ARENA_ACTION_DEFEND;
    // Code 1 is reached only with both bits already clear. For the others, a wait bit set along
    // with spell mode gives code 4 and is dropped here, so it cannot turn a later action into a
    // wait.
    if (code != ARENA_ACTION_UNIT) flags &= ~(ARENA_SCREEN_WAIT | ARENA_SCREEN_END_MOVE);
    return code;
}

void arena_screen_state_s::clear_action_mode() {
    target_spread = 0;
    flags &= ~ARENA_SCREEN_DIRECTION_CHOICE;
}

bool arena_screen_state_s::send_logic_event(location_arena_data_c* data) {
    if (special_spell) {
        if (data != nullptr) data->clear_target_cells();
        arena_send_logic_event(data, kLogicEventSpecialSpell);
        return false;
    }
    if ((flags & ARENA_SCREEN_SPELL_MODE) == 0) return false;
    // The bit goes before the event is sent, so anything that reads flags during the event finds
    // spell mode already left.
    flags &= ~ARENA_SCREEN_SPELL_MODE;
    if (data != nullptr) data->clear_target_cells();
    arena_send_logic_event(data, kLogicEventModeEnded);
    return true;
}

void arena_screen_state_s::cancel_special_action(location_arena_data_c* data) {
    // Here the event is sent while the spirit or pet mode is still set; both are reset only
    // afterwards.
    if (spirit_action != nullptr || (flags & ARENA_SCREEN_PET_MODE) != 0) {
        if (data != nullptr) {
            data->clear_target_cells();
            arena_send_logic_event(data, kLogicEventModeEnded);
        }
    }
    flags &= ~ARENA_SCREEN_PET_MODE;
    spirit_action = nullptr;
}

void arena_screen_state_s::add_damage(client_c* client, std::int32_t amount, std::int32_t kind,
                                      bool overlays_hidden) {
    // Null is refused also because a record whose client has died holds null and would otherwise
    // match.
    if (overlays_hidden || client == nullptr) return;
    // Hits of 5 and 7 on one client with the same kind become one record of 12; another kind gets
    // its own record.
    for (damage_tally_s& record : damage_tally)
        if (record.client.target == client && record.kind == kind) {
            record.amount += amount;
            return;
        }
    if (damage_tally.empty()) damage_tally.reserve(4);
    damage_tally_s& record = damage_tally.emplace_back();
    record.client.set_target(client);
    record.amount = amount;
    record.kind = kind;
}

void arena_screen_state_s::damage_tally_clear() {
    damage_tally.clear();
    // Asks for the buffer of a large action to be given back, then room for four records is
    // reserved again.
    damage_tally.shrink_to_fit();
    damage_tally.reserve(4);
}

void arena_screen_state_s::on_round_start() {
    // Walks from the back so that remove_at shifts only entries already counted down. A count of 2
    // becomes 1 and stays; next round it reaches 0 and is removed. Items that are not integers are
    // left alone.
    for (std::uint32_t i = countdowns->count(); i-- > 0;) {
        servlib::storage_item_base_c* item = countdowns->get(i);
        auto* count = dynamic_cast<servlib::storage_int_c*>(item);
        if (count == nullptr) continue;
        count->set_value(count->value() - 1);
        if (count->value() < 1) countdowns->remove_at(i);
    }
    casket_blocked = 0;
}

std::int32_t arena_screen_state_s::spirit_rest(const char* spirit) const {
    const servlib::storage_item_base_c* item = countdowns->find_item(spirit);
    // A missing entry means the spirit is rested, which fits on_round_start removing counts that
    // run out.
    return item != nullptr ? item->get_int(0) : 0;
}

bool arena_screen_state_s::can_use_casket(location_arena_data_c* data) const {
    if (casket_blocked != 0) return false;
    game_location_arena_c* arena = data != nullptr ? data->arena_location() : nullptr;
    if (arena != nullptr && (arena->flags & kNoCasketLocation) != 0) return false;
    // Without battle data there is no boss flag to test, so the casket is allowed.
    return data == nullptr || (data->flags & location_arena_data_c::kBossFlag) == 0;
}

bool arena_screen_state_s::can_use_book(logic_unit_c* unit) const {
    if ((flags & ARENA_SCREEN_FIGHT_STARTED) == 0 || unit == nullptr) return false;
    return unit->get_var_int("book_times") > 0;
}

void arena_screen_state_s::add_tag(const char* name) { name_index_add(tags, name); }

// ---- a cast spell's book use and statistic ---------------------------------------------------

std::int32_t hi_magic_cost_limit(const logic_unit_c* hero) {
    const std::int32_t level = hero != nullptr ? hero->skill_level("hi_magic") : 0;
    if (level < 1) return -1;
    const skills_ref_s skills;
    const skill_c* skill = skills->find_skill("hi_magic");
    // Skill levels count from 1 but records from 0, so level 1 reads record 0.
    const skill_level_c* record = skill != nullptr ? skill->level(level - 1) : nullptr;
    if (record == nullptr) return -1;
    std::string_view pars(record->pars);
    // Only the text before the first comma counts, so "15, 3" gives 15; without a comma the whole
    // string is used.
    pars = pars.substr(0, pars.find(','));
    while (!pars.empty() && (pars.front() == ' ' || pars.front() == '\t')) pars.remove_prefix(1);
    std::int32_t limit = 0;
    // from_chars does not skip leading blanks, hence the trimming above. Empty, non-numeric or
    // overflowing text reports an error and ends as -1.
    const auto [end, error] = std::from_chars(pars.data(), pars.data() + pars.size(), limit);
    (void)end;
    return error == std::errc() ? limit : -1;
}

void record_spell_use(const item_builder_c* spell, logic_unit_c* caster, std::int32_t level) {
    logic_unit_c* hero = logic_hero_lu();
    if (caster == nullptr) caster = hero;
    // A caster without this variable has no limited book, and nothing is charged.
    if (caster != nullptr && caster->vars().find("book_times") != nullptr) {
        std::int32_t times = caster->get_var_int("book_times");
        // The limit comes from the hero's skill even when another unit casts. With 3 uses left, a
        // spell within the limit leaves 2, while a dearer one sets times to 0 and stores -1. A
        // last use skips the test and leaves 0.
        if (times > 1 && spell != nullptr) {
            const std::int32_t limit = hi_magic_cost_limit(hero);
            if (limit >= 0 && spell->get_mana_cost(level) > limit) times = 0;
        }
        caster->set_var_int("book_times", times - 1);
    }
    if (caster == nullptr || caster != hero) return;
    game_location_c* location =
        g_core != nullptr && g_core->session != nullptr ? g_core->session->current_location() : nullptr;
    auto* arena = dynamic_cast<game_location_arena_c*>(location);
    // A missing core, session or location also ends here, so a hero's cast must happen in an
    // arena.
    if (arena == nullptr) FatalError("NULL pointer conversion: %s:%i", "record_spell_use", __LINE__);
    location_arena_data_c* data = arena->battle_data();
    game_ui_port_c* ui = arena_game_ui();
    // Round 10 still counts, round 11 does not.
    if (data == nullptr || data->round > 10 || ui == nullptr || spell == nullptr) return;
    const char* name = spell->name().c_str();
    ui->stat_set_in("spells_used", name, ui->stat_get_in("spells_used", name) + 1);
    ui->request_medal_check();
}
