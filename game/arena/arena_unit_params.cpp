#include "game/arena/arena_unit_params.h"
#include "game/arena/au_lua_set.h"

#include "game/arena/arena_location.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/combat_values.h"
#include "game/arena/morale.h"
#include "game/arena/win_bonus.h"
#include "game/atoms/arena_port.h"

#include "game/logic/army.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_unit.h"

#include "game/core/core_hooks.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <memory>

namespace {

std::string arena_trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

core_owned_c* arena_load_unit_params(const char* atom, const servlib::storage_folder_c& params) {
    auto record = std::make_unique<arena_actor_logic_params_s>();
    record->load(12, &params, 1, -1, false, atom);
    return record.release();  // the core's table owns it
}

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
        const std::size_t byte = i / 8;
        return byte < record.features.size() && (record.features.bytes()[byte] >> (i % 8) & 1) != 0;
    }
    return false;
}

// The logic side's battle port: the unit types' records; no battle yet.
class arena_battle_port_c final : public logic_battle_port_c {
public:
    bool unit_type_data(const char* type, unit_type_data_s& data) override {
        const arena_actor_logic_params_s* record = arena_unit_params(type);
        if (record == nullptr) return false;
        data.level = record->level;
        data.race_index = record->race;
        data.leadership = record->leadership_value;
        data.health = record->params[PARAM_HEALTH].base;
        data.movetype = static_cast<std::int32_t>(record->unit_flags & UNIT_FLAG_MOVETYPE_MASK);
        data.shooter = arena_has_feature(*record, "shot");
        data.arena_only = (record->rule_word & RULE_ARENAONLY) != 0;
        data.race.clear();
        if (record->race >= 0) {
            const std::vector<std::string> races = arena_race_names();
            if (static_cast<std::size_t>(record->race) < races.size()) data.race = races[static_cast<std::size_t>(record->race)];
        }
        return true;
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
    for (std::uint32_t i = 0; i <= races->length(); ++i) {
        const char16_t c = i < races->length() ? (*races)[i] : u',';
        if (c == u',') {
            names.push_back(arena_trim(piece));
            piece.clear();
        } else {
            piece.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
    }
    return names;
}

const arena_actor_logic_params_s* arena_unit_params(const char* unit_type) {
    if (g_core == nullptr || unit_type == nullptr || *unit_type == 0) return nullptr;
    return dynamic_cast<const arena_actor_logic_params_s*>(g_core->get_atom_data(unit_type));
}

void arena_install() {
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
