// The adventure-map screen's fixture: the game UI over a test layout that
// holds the HUD's anchors, the map's own registry row, and a hero logic
// unit with mana, rage and experience counters.
#pragma once

#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/army/army_items.h"
#include "game/core/module_core.h"
#include "game/logic/item_templates.h"
#include "game/session/game_session.h"
#include "game/ui/forms/form_map.h"
#include "platform/dinput/input_feed.h"
#include "tests/game/atoms/atom_fixture.h"

#include <memory>
#include <string>
#include <utility>

namespace uitest {

inline std::string map_test_layout() {
    std::string text = "gui_begin 1024 768\n";
    int y = 0;
    for (const char* name : {"mana_pos", "rage_pos", "progress_pos", "fly_zaglushka", "fly_button1", "fly_button2",
                             "travel_bg", "travel_button", "minimap_zaglushka"}) {
        y += 25;
        text += std::string("gui_object_begin simple_text\ngui_object_name ") + name +
                "\ngui_object_position 100 " + std::to_string(y) + " 200 " + std::to_string(y + 20) +
                "\ngui_object_end\n";
    }
    // The minimap's three controls, which a map screen over a location needs.
    for (const auto& [kind, name] : {std::pair{"masked_picture", "radar"}, std::pair{"picture", "ukazatel"},
                                     std::pair{"picture", "kompas"}, std::pair{"picture", "panel"}}) {
        y += 25;
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name +
                "\ngui_object_position 300 " + std::to_string(y) + " 400 " + std::to_string(y + 20) +
                "\ngui_object_end\n";
    }
    return text + "gui_end\n";
}

class MapScreen : public GenericFormsTest {
protected:
    std::vector<const char*> probe_kinds() const override {
        return {"building", "reserve", "arena", "hero", "menu", "save_load", "bigmap", "book", "quests_journal"};
    }
    void SetUp() override {
        GenericFormsTest::SetUp();
        map_screen::reset_object_clicks();
        platform::InputFeed::instance().reset();
    }
    void TearDown() override {
        platform::InputFeed::instance().reset();
        if (core != nullptr) {
            core->hero_atom = nullptr;
            core->session.reset();
        }
        hero_atom_.reset();
        templates_.reset();
        set_item_templates(nullptr);
        GenericFormsTest::TearDown();
    }
    UI_Game_c& start() {
        use_screen_1024();
        add("map.txt", map_test_layout());
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui(
            "forms {\nmain_menu {\nform=dialog\n}\nmap {\nform=map\nui=map.txt\n}\nmenu {\nform=menu\n}\n"
            "save_load {\nform=save_load\n}\nbigmap {\nform=bigmap\n}\nherwin {\nform=hero\n}\n"
            "message_box {\nform=mb\n}\narmy_info {\nform=ibox\n}\narmy_hint {\nform=hint\n}\n"
            "castle_info {\nform=dialog\n}\n}\nlabels {\npause=PAUSED\n}\n");
        // The map's own row over the probe the fixture put there.
        game_form_registry::set_factory("map", nullptr);
        register_map_form();
        return ui;
    }
    // A hero with mana, rage and experience counters and the more items
    // given (the templates come from a session of their own).
    logic_unit_c* make_hero(const std::string& more_items = "") {
        const std::string text =
            "mana {\nlimit=100\n}\nrage {\nlimit=50\n}\nexperience {\nlimit=1000\n}\n" + more_items;
        items_.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
        army_install_item_templates();
        templates_ = std::make_unique<game_session_c>();
        templates_->load_items(&items_);
        auto session = std::make_unique<script_session_s>();
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        logic_unit_c* hero = session->hero;
        core->session = std::move(session);
        return hero;
    }
    // A hero atom without a client: the input's steps after "no hero" run.
    void make_hero_atom() {
        atom_create_params_s params;
        hero_atom_ = std::make_unique<worldtest::test_atom_c>(params, 1);
        core->hero_atom = hero_atom_.get();
    }
    game_form_map_c* open_map(UI_Game_c& ui) {
        ui.open_form_by_name("map");
        return dynamic_cast<game_form_map_c*>(ui.find_form("map"));
    }

    servlib::block_par_c items_;
    std::unique_ptr<game_session_c> templates_;
    std::unique_ptr<worldtest::test_atom_c> hero_atom_;
};

}  // namespace uitest
