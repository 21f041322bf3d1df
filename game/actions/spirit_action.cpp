/*
 * Gives the scenario control over the spirits of the session's hero. The pair of spirit text and
 * number picks one of five roads: reset, unlock an ability, grant, add experience points, or add
 * whole levels worked out from the UI's experience table. All the changes are made on the hero's
 * logic unit, and the hero window is refreshed afterwards except after an unlock.
 */
#include "game/actions/spirit_action.h"

#include "game/actions/action_ui.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_support.h"
#include "game/logic/logic_unit.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

using servlib::storage_folder_c;

void logic_action_spirit_c::load(const storage_folder_c& folder) {
    spir = folder.get_str("spir");
    upg = folder.get_int("upg", 0);
}

std::unique_ptr<storage_folder_c> logic_action_spirit_c::save() const {
    auto folder = logic_action_c::save();
    folder->add(new servlib::storage_str_c("spir", spir));
    folder->add(new servlib::storage_int_c("upg", upg));
    return folder;
}

namespace {

// Does nothing when the UI or the hero window is absent, so execute() can call it without a test.
void spirit_action_refresh_hero_window() {
    if (game_ui_port_c* ui = action_game_ui())
        if (hero_window_port_c* window = ui->get_hero_window()) window->refresh_spirits();
}

// The experience that raises a spirit at `experience` by `levels` levels of
// the table, keeping its progress into its level; 0 past the table's end.
std::int32_t spirit_action_level_gain(std::span<const std::int32_t> table, float factor, std::int32_t experience,
                                      std::int32_t levels) {
    // Starts from the progress into the current level. With thresholds 100 and 300, experience 150
    // and one level, the gain is 50 + 150 = 200, which leads to 350, again 50 into its level. The
    // sum is 64-bit so that it can pass the 32-bit range before the clamp at the end.
    std::int64_t gain = std::int64_t{experience} - exp_table_level_threshold(table, experience, factor);
    for (std::int32_t i = 0; i < levels; ++i) {
        const std::int32_t next = exp_table_find_level(table, experience, factor).next;
        if (next <= experience) break;  // the table is exhausted
        gain += std::int64_t{next} - experience;
        // Later rounds measure from threshold to threshold. With a further threshold of 600, two
        // levels give 50 + 150 + 300 = 500.
        experience = next;
    }
    return gain > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(gain);
}

}  // namespace

void logic_action_spirit_c::execute(la_execute_params_s& params) {
    (void)params;
    logic_unit_c* hero = g_core != nullptr && g_core->session ? g_core->session->get_hero_lu() : nullptr;
    if (hero == nullptr) return;
    const char* name = spir.c_str();
    // An empty text wins over upg, whatever its value.
    if (spir.length() == 0) {
        hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    } else if (upg == 0) {
        const char* slash = std::strchr(name, '/');
        // A slash in first place leaves no spirit name before it, so such a text goes to the grant
        // below as a whole.
        if (slash != nullptr && slash != name) {
            // Unlocking an ability leaves the hero window as it is.
            hero->serv_hack_spirit(std::string(name, slash).c_str(), slash + 1);
            return;
        }
        hero->serv_upgrade_spirit(name, 1, "", logic_unit_c::kSpiritDefaults);
    } else if (upg < 0) {
        // Negating INT32_MIN would overflow, so that value becomes INT32_MAX; -250 simply adds
        // 250.
        hero->add_spirit_experience(name, upg == INT32_MIN ? INT32_MAX : -upg);
    } else {
        game_ui_port_c* ui = action_game_ui();
        if (ui == nullptr) return;  // the spirit table is the game UI's
        const std::int32_t gain =
            spirit_action_level_gain(ui->spirit_exp_table(), ui->spirit_exp_factor(), hero->spirit_experience(name), upg);
        if (gain >= 1) hero->add_spirit_experience(name, gain);
    }
    spirit_action_refresh_hero_window();
}

void register_spirit_action() {
    logic_action_register_kind(logic_action_c::kind_spirit,
                               [] { return std::unique_ptr<logic_action_c>(new logic_action_spirit_c); });
}
