/*
 * Builds one parameter record per unit type and answers the logic side's questions about unit
 * types and the battle on the current location. arena_install has to run first, since it gives the
 * core the loader that arena_unit_params' lookups depend on. Type questions read the shared record
 * at its base values, except the stack cost, which needs a block loaded for the asked count.
 * Battle questions walk from the session to the current arena to its battle data, and a missing
 * link ends the walk without an error.
 */
#include "game/arena/arena_unit_params.h"
#include "game/arena/au_lua_set.h"

#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/arena/morale.h"
#include "game/arena/win_bonus.h"
#include "game/atoms/arena_port.h"

#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

#include "game/core/core_hooks.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <memory>

namespace {

// Text of only blanks and tabs gives an empty string. For " elf\t" first is 1 and last is 3, so
// substr(1, 3) returns "elf".
std::string arena_trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Loads the type as an army stack (kind 12) of one creature, without the default attack. The
// unique_ptr frees the record should load throw.
core_owned_c* arena_load_unit_params(const char* atom, const servlib::storage_folder_c& params) {
    auto record = std::make_unique<arena_actor_logic_params_s>();
    record->load(12, &params, 1, -1, false, atom);
    return record.release();  // the core's table owns it
}

// An unknown type counts as 0 leadership rather than failing.
std::int32_t arena_unit_leadership(const char* unit_type) {
    const arena_actor_logic_params_s* record = arena_unit_params(unit_type);
    return record != nullptr ? record->leadership_value : 0;
}

// Whether the record's feature bits hold the named feature (its index in
// config.txt's "features" list).
bool arena_has_feature(const arena_actor_logic_params_s& record, const char* name) {
    const std::vector<std::string> names = arena_split_list(arena_config_text(u"features"), true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        // Eight features share a byte, lowest bit first: index 10 is bit 2 of byte 1. The size
        // check covers a record holding fewer bytes than the configured list needs.
        const std::size_t byte = i / 8;
        return byte < record.features.size() && (record.features.bytes()[byte] >> (i % 8) & 1) != 0;
    }
    return false;
}

// The current location when it is a battle arena, else null.
game_location_arena_c* arena_current_arena() {
    // The flag is tested before the cast, so a location not marked as an arena is turned away
    // whatever its class.
    game_location_c* location = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    if (location == nullptr || (location->flags & LOCATION_ARENA) == 0) return nullptr;
    return dynamic_cast<game_location_arena_c*>(location);
}

// The logic side's battle port: the unit types' records and the battle on
// the current location.
class arena_battle_port_c final : public logic_battle_port_c {
public:
    // True only says that an arena is current. The unit can still be null, when the arena has no
    // battle data or get_enemy_unit finds none, so callers have to check both.
    bool enemy_unit(logic_unit_c*& unit) override {
        unit = nullptr;
        game_location_arena_c* arena = arena_current_arena();
        if (arena == nullptr) return false;
        if (const location_arena_data_c* data = arena->battle_data()) unit = data->get_enemy_unit();
        return true;
    }
    // On false both outputs keep their old values.
    bool enemy_hero(std::int32_t& level, std::int32_t& actor_id) override {
        game_location_arena_c* arena = arena_current_arena();
        const location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
        const hero_c* hero = data != nullptr ? data->get_enemy_hero() : nullptr;
        if (hero == nullptr) return false;
        level = static_cast<std::int32_t>(hero->le);
        actor_id = static_cast<std::int32_t>(hero->au);
        return true;
    }
    bool battle_intellect(std::int32_t& intellect) override {
        game_location_arena_c* arena = arena_current_arena();
        location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
        if (data == nullptr) return false;
        // Dereferencing g_core and its session needs no check here: data is not null only if
        // arena_current_arena already found both.
        lua_funcset_c* lua = g_core->session->lua_state();
        const auto* context =
            lua != nullptr ? static_cast<const attack_context_s*>(lua->top_ptr(lua_context_e::ATTACK)) : nullptr;
        // A record of no side in the first selection mode is no unit's run:
        // the hero's own counter answers then.
        if (context != nullptr && context->side == 0 && context->selection_mode == 1) return false;
        // Outside an attack script there is no context, and get_intellect is asked with a null
        // attacker.
        intellect = data->get_intellect(context != nullptr ? context->attacker : nullptr);
        return true;
    }
    bool stack_cost(const char* type, std::int32_t count, std::int32_t& cost) override {
        const servlib::storage_folder_c* definition =
            g_core != nullptr && type != nullptr && *type != 0 ? g_core->find_atom_data(type) : nullptr;
        const servlib::storage_folder_c* params = definition != nullptr ? definition->find_folder("arena_params") : nullptr;
        if (params == nullptr) return false;
        // The type's shared record was loaded for a count of 1, so the cost of count creatures
        // comes from a temporary block that is discarded on return.
        arena_actor_logic_params_s block;
        block.load(12, params, count, -1, false, type);
        cost = block.cost;
        return true;
    }
    bool unit_type_data(const char* type, unit_type_data_s& data) override {
        const arena_actor_logic_params_s* record = arena_unit_params(type);
        if (record == nullptr) return false;
        data.level = record->level;
        data.race_index = record->race;
        data.leadership = record->leadership_value;
        // The base is read, not the effective value, as the record describes the type and not a
        // unit in battle.
        data.health = record->params[PARAM_HEALTH].base;
        data.movetype = static_cast<std::int32_t>(record->unit_flags & UNIT_FLAG_MOVETYPE_MASK);
        data.shooter = arena_has_feature(*record, "shot");
        data.arena_only = (record->rule_word & RULE_ARENAONLY) != 0;
        data.race.clear();
        // A negative race means none. An index past the configured list still goes out in
        // race_index, but the name stays empty.
        if (record->race >= 0) {
            const std::vector<std::string> races = arena_race_names();
            if (static_cast<std::size_t>(record->race) < races.size()) data.race = races[static_cast<std::size_t>(record->race)];
        }
        return true;
    }
    // The pointer must really be an aa_attack_c, because a static_cast from void checks nothing. A
    // null argument pushes nothing and reports 0 results.
    int push_attack_params(lua_State* state, const void* attack) override {
        if (state == nullptr || attack == nullptr) return 0;
        return arena_push_attack_params(state, *static_cast<const aa_attack_c*>(attack));
    }
    bool make_win_bonus(fake_win_s& win) override { return arena_make_fake_win_bonus(win); }
    void open_retreat_dialog(const fake_win_s& win, const std::u16string& text) override {
        arena_open_retreat_dialog(win, text);
    }
};

}  // namespace

std::int32_t arena_actor_logic_params_s::leadership(const char* unit_type, const logic_unit_c* owner) const {
    if (unit_type == nullptr || *unit_type == 0 || owner == nullptr) return leadership_value;
    return owner->leadership_cost(leadership_value, unit_type);
}

std::vector<std::string> arena_race_names() {
    std::vector<std::string> names;
    const servlib::bp_str_t* races = game_config().config_table().get_par(u"races");
    if (races == nullptr) return names;
    std::string piece;
    // Runs one step past the end and treats that step as a comma, so the last name is stored too:
    // "elf,orc" has length 7, and i = 7 pushes "orc". Empty pieces are kept, which holds later
    // names at their index; an empty text gives one empty name.
    for (std::uint32_t i = 0; i <= races->length(); ++i) {
        const char16_t c = i < races->length() ? (*races)[i] : u',';
        if (c == u',') {
            names.push_back(arena_trim(piece));
            piece.clear();
        } else {
            // Names are 8-bit, so a character outside ASCII becomes '?' and still takes one place.
            piece.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
    }
    return names;
}

const arena_actor_logic_params_s* arena_unit_params(const char* unit_type) {
    if (g_core == nullptr || unit_type == nullptr || *unit_type == 0) return nullptr;
    // The table hands out the general core_owned_c type; the cast yields null both for a missing
    // entry and for one of another class.
    return dynamic_cast<const arena_actor_logic_params_s*>(g_core->get_atom_data(unit_type));
}

void arena_install() {
    // Static, so the address passed to set_logic_battle_port stays valid after this function
    // returns.
    static arena_battle_port_c port;
    CoreHooks().load_arena_params = &arena_load_unit_params;
    // The morale data loads with the game data, so that a battle without a
    // game UI has it too (the game UI reads it from there).
    CoreHooks().load_morale = &arena_load_current_morale;
    set_army_leadership_source(&arena_unit_leadership);
    set_logic_battle_port(&port);
    arena_location_install();
    install_au_lua_set();
    install_bonus_lua_set();
}
