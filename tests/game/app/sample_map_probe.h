// A probe module for runs of the program's own game UI on the sample map:
// its first frame starts a new game on sample01 (or enters the location
// named by `destination`) under the game UI the
// program installed (the main menu goes as the new game takes it away);
// once the map screen is up and the loading screen's input pause has run
// out (its close discards the input of a few frames, the messages queued in
// the last of them included), each later frame calls step with the number
// of frames since then, 0 first.
#pragma once

#include <memory>

#include "engine/qvt/kernel/module.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/ui_game.h"
#include "tests/game/app/hero_start_entry.h"

namespace apptest {

class sample_map_probe_c : public Module_c {
public:
    explicit sample_map_probe_c(const char* name) : Module_c(name) {}

    void Update(double frameSeconds) override {
        ++frames;
        if (frames == 1) start_game();
        const bool discarding = g_core != nullptr && (g_core->flags & game_form_loading_c::kCoreInputPause) != 0;
        flushed = flushed || discarding;
        if (ready == 0 && flushed && !discarding && map_form() != nullptr) ready = frames;
        if (ready != 0) step(frames - ready);
        Module_c::Update(frameSeconds);
    }

    void start_game() {
        ui = game_ui();
        if (ui == nullptr) return;
        ui->close_forms_except(nullptr);
        ModuleLogicServer_c::instance()->start_server("sample01", false);
        auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
        if (session == nullptr) return;
        started = session->goto_location(destination, std::make_unique<hero_start_entry_c>());
        map = dynamic_cast<game_location_map_c*>(session->current_location());
    }

    game_form_map_c* map_form() const {
        return ui != nullptr && map != nullptr ? dynamic_cast<game_form_map_c*>(ui->find_form("map")) : nullptr;
    }

    // The location the new game enters; null for the session's start.
    const char* destination = nullptr;
    int frames = 0;
    // The frame the map screen took input from; 0 before.
    int ready = 0;
    UI_Game_c* ui = nullptr;
    game_location_map_c* map = nullptr;
    bool started = false;

protected:
    virtual void step(int since_ready) = 0;

private:
    bool flushed = false;
};

}  // namespace apptest
