// Values derived from a unit's parameter block.
#include "game/arena/combat_values.h"

#include "game/arena/arena_unit_params.h"
#include "game/core/game_ui_port.h"

#include <cstring>

std::vector<std::string> arena_current_race_names() {
    if (game_ui_port_c* ui = arena_game_ui()) {
        const auto names = ui->race_names();
        if (!names.empty()) return {names.begin(), names.end()};
    }
    return arena_race_names();
}

std::optional<std::string> get_named_value(const arena_actor_logic_params_s& params, const char* name) {
    if (name == nullptr) return std::nullopt;
    if (std::strcmp(name, "level") == 0) return std::to_string(params.level);
    if (std::strcmp(name, "count") == 0) return std::to_string(params.count);
    if (std::strcmp(name, "leadership") == 0) return std::to_string(params.leadership_value);
    if (std::strcmp(name, "race") == 0) {
        if (params.race < 0) return std::nullopt;
        const std::vector<std::string> races = arena_current_race_names();
        const auto index = static_cast<std::size_t>(params.race);
        if (index < races.size()) return races[index];
        return std::nullopt;
    }
    return std::nullopt;
}
