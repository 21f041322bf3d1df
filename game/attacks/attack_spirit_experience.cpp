// The spirit experience: what a spirit (or the hero's pet) earns for one
// run, and the width of the experience bracket it stands in.
#include "game/attacks/attack_spirit.h"
#include "game/attacks/attack_lookups.h"

#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Borrowed, not owned: whoever installs another stream must keep it alive until it is replaced. A
// null pointer silences the debug lines.
std::ostream* g_spirit_exp_log = &std::cout;

void spirit_exp_line(const char* format, ...) ULM_PRINTF(1, 2);
void spirit_exp_line(const char* format, ...) {
    std::ostream* out = g_spirit_exp_log;
    if (out == nullptr) return;
    // The text is cut at 511 characters, so a long unit name shortens the line instead of running
    // past the buffer.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *out << line << '\n';
}

std::int32_t spirit_exp_round(float value) {
    // A NaN or infinite value has no integer to become and reads 0. The limits are the largest
    // floats that still fit 32 bits; 2147483647 itself would round up to 2147483648 as a float,
    // and that cast is undefined.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(value), -2147483520.0f, 2147483520.0f));
}

}  // namespace

std::ostream* set_spirit_experience_log(std::ostream* stream) {
    std::ostream* before = g_spirit_exp_log;
    g_spirit_exp_log = stream;
    return before;
}

std::int32_t level_bracket_width(std::int32_t value, float factor, std::span<const std::int32_t> thresholds) {
    std::int32_t before = 0;
    for (const std::int32_t t : thresholds) {
        // With thresholds 100, 250, 500 and factor 1.5 the scaled table is 150, 375, 750. A value
        // of 200 stops at 375 and answers 375 - 150 = 225. The comparison is strict, so a value of
        // exactly 150 already stands in the second bracket. The table has to ascend for this to
        // hold.
        const std::int32_t scaled = spirit_exp_round(static_cast<float>(t) * factor);
        if (scaled > value) return scaled - before;
        before = scaled;
    }
    // In the same table a value of 900 is past the last threshold and answers 900 - 750 = 150.
    return thresholds.empty() ? value : value - before;
}

// Not a pure calculation: it also enters the attacker's name in the battle's list, so a second
// call for the same attacker can give another result. Call it once per run.
float attack_context_s::calc_spirit_experience(float hero_skill, std::int32_t level, std::int32_t spirit_exp) {
    logic_unit_c* hero = logic_hero_lu();
    // Step 1: leadership below 1 counts as 1 (it divides).
    std::int32_t hero_level = hero != nullptr ? hero->get_var_int("level") : 1;
    if (hero_level < 1) hero_level = 1;
    std::int32_t leadership = hero != nullptr ? hero->item_count_by_name("leadership") : 1;
    if (leadership < 1) leadership = 1;
    // Step 2.
    const float army_value = battle_data != nullptr ? static_cast<float>(battle_data->enemy_strength) : 0.0f;
    // Enemy strength 150 against leadership 20 gives 150 / 100 = 1.5; strength 300 would give 3
    // and is held at 2. Without battle data the strength is 0 and the factor 0.5.
    const float lead_k = std::clamp(army_value / (5.0f * static_cast<float>(leadership)), 0.5f, 2.0f);
    // Step 3.
    float difficulty = 1.0f;
    std::vector<std::int32_t> thresholds;
    if (game_ui_port_c* ui = arena_game_ui()) {
        difficulty = ui->difficulty_factor();
        const std::int32_t levels = ui->exp_level_count();
        for (std::int32_t i = 0; i < levels; ++i) thresholds.push_back(ui->exp_threshold(i));
    }
    const float bracket = static_cast<float>(level_bracket_width(spirit_exp, difficulty, thresholds));
    spirit_exp_line("[spirit exp] kHeroSkill(%f), ExpBlowType(%i), ExpCurLevel(%i), CurLevel(%i), LeadK(%f)",
                    static_cast<double>(hero_skill), experience, spirit_exp, level, static_cast<double>(lead_k));
    // Step 4.
    const float lead_factor = g_core != nullptr ? g_core->exp_from_lead_k : 0.1f;
    float total_unit_exp = 0.0f;
    for (const auto& d : aseq_descriptions) {
        client_arena_actor_c* target = d->damage.target;
        if (target == nullptr) continue;
        // A target without logic parameters costs 0, so its dead add nothing to the total.
        const std::int32_t cost = target->logic_params != nullptr ? target->logic_params->leadership(nullptr, nullptr) : 0;
        // Three killed at a cost of 10 with the factor 0.1 add 3.0.
        const float unit_exp = static_cast<float>(d->damage.killed) * static_cast<float>(cost) * lead_factor;
        const float before = total_unit_exp;
        total_unit_exp += unit_exp;
        spirit_exp_line("[spirit exp] by unit(%s): KillUnit(%i), UnitExp(%f), TotalUnitExpAdd(%f)",
                        target->atom != nullptr ? target->atom->name().c_str() : "", d->damage.killed,
                        static_cast<double>(unit_exp), static_cast<double>(total_unit_exp - before));
    }
    // Step 5: a spirit's first action of the battle counts whole.
    float factor = 1.0f;
    if (battle_data != nullptr) {
        std::int64_t enemy = 0;
        std::int64_t friendly = 0;
        factor = battle_data->get_leadership_totals(enemy, friendly);
    }
    const std::string spirit = attacker != nullptr && attacker->atom != nullptr ? attacker->atom->name().c_str() : "";
    // The name list is the battle's memory: a name not yet in it is added and its factor set to 1,
    // while later runs take the leadership factor, capped at 1.
    if (battle_data != nullptr &&
        std::find(battle_data->spirit_exp_names.begin(), battle_data->spirit_exp_names.end(), spirit) ==
            battle_data->spirit_exp_names.end()) {
        battle_data->spirit_exp_names.push_back(spirit);
        factor = 1.0f;
    } else {
        factor = std::min(factor, 1.0f);
    }
    // Steps 6-7.
    const float max_exp = bracket / (static_cast<float>(level) / 5.0f + 2.0f);
    const float e = static_cast<float>(experience);
    // With e = 20, factor 0.5, kills worth 30 and a cap of 75, the smallest of 30, 75 and 40 is
    // 30, so the sum is 10 + 30 = 40. A hero skill below 1 never lowers it.
    const float battle_exp =
        (e * factor + std::min({total_unit_exp, max_exp, 2.0f * e})) * std::max(hero_skill, 1.0f);
    // Step 8.
    float k = 0.0f;
    std::u16string text;
    if (get_hero_class_param("k_spirit_up", text)) k = servlib::wstr_c(text.c_str()).to_float();
    // Step 9.
    const float level_ratio =
        std::min(static_cast<float>(hero_level) / static_cast<float>(std::max(level, 1)), 3.0f);
    // Continuing with 40, lead_k 1.5 and k 1: hero level 12 against level 3 is a ratio of 4, held
    // at 3, and the result is 180.
    const float result = battle_exp * lead_k * k * level_ratio;
    // Step 10.
    spirit_exp_line("[spirit exp] full: TotalUnitExp(%f), BattleExp (%f), MaxExp(%f)",
                    static_cast<double>(total_unit_exp), static_cast<double>(battle_exp),
                    static_cast<double>(max_exp));
    return result;
}
