// UI_Game_c: starting a new game and returning to the main menu.
#include "game/ui/ui_new_game.h"

#include "game/ui/ui_game.h"
#include "game/ui/ui_save.h"

#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/core/progress_bar.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/logic/logic_server.h"

#include "engine/servlib/maths/random.h"
#include "game/sound/music_manager.h"

servlib::str_c gep_start_c::entry_text(game_location_c*) { return servlib::str_c(); }

std::uint32_t gep_start_c::next_number(std::uint32_t& state) { return servlib::mix_next(&state); }

std::uint32_t gep_start_c::prepare_seed() {
    std::uint32_t local = 0;
    // Both choices are variables, so the state is passed by reference and the core's random state
    // moves on with each seed. Without a core the state starts from 0 every time and the seed is
    // always the same.
    return next_number(g_core != nullptr ? g_core->random_state : local);
}

void UI_Game_c::game_start(const hero_start_params_s& params, const char* location) {
    start_params = params;
    build_numbers = ui_save::words_to_bytes(std::span<const std::uint32_t>(&ui_save::kBuildNumber, 1));
    reset_game_state();
    // The main menu's scenery lives in a session of its own, no game: the new
    // game starts without it.
    drop_menu_session();
    if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) {
        // A server still running from an earlier game is stopped first, since the new one is
        // started on the same object.
        if (server->running()) server->stop_server();
        player_id = server->start_server(location, false);
    }
    if (g_core != nullptr) g_core->progress_bar.start(kProgressNewGameStages, 5, 2);
    draw_skip = 10;
    // Comes after the server start, so player_id is already set when the session is told to go to
    // the location.
    if (session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr)
        session->goto_location(location, std::make_unique<gep_start_c>());
    gcall("game_new", "");
    stat_set("rare_items", 0);
    request_medal_check();
}

void UI_Game_c::return_to_main_menu() {
    // The forms go first, while the battle and the server they may show still exist.
    destroy_every_form();
    // Nothing the game left waiting may fire into the menu.
    if (g_core != nullptr) {
        g_core->realtime_timers.clear();
        g_core->log_timers.clear();
    }
    stop_battle_and_server();
    if (qx::MusicManager* music = qx::MusicManager::instance()) {
        music->setVolume(1.0f);
        music->playTheme(u"menu_music");
    }
    const app_config_c* app = g_app_config();
    // Opened only after the old game is stopped, so the destruction above cannot take the menu
    // with it. An empty form name opens nothing.
    if (app != nullptr && app->main_menu_form[0] != '\0') open_form_by_name(app->main_menu_form);
    book_school_tab = 0;
    book_page = 0;
    set_flag_bits(kDiscardEffects, true);
}
