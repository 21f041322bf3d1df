// The pet's ability menu built from the pet's atom definition, the hero's
// pet upgrades and the "pet" and "colors" configuration: one entry per
// owned ability sorted by level, dependent upgrades applied in any order,
// the one that never applies logged once, rage flags only in battle, the
// tags and pictures, and the button events on a form driven by the menu.
#include "tests/game/ui/ability_menu_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/logic/item_templates.h"
#include "game/logic/logic_server.h"
#include "game/attacks/attack_throw.h"
#include "game/ui/dprocessing/pet_processing.h"
#include "game/ui/ui_text.h"
#include "tests/engine/zv/log_capture.h"

#include <memory>
#include <string>
#include <vector>

namespace pet_menu_test {

using uitest::UiTest;

using menutest::arena_probe_c;
using menutest::make_arena;
using menutest::make_menu;
using menutest::menu_form_c;

using uitest::ability_folder;

class PetMenu : public UiTest {
protected:
    void TearDown() override {
        ModuleLogicServer_c::destroy();
        UiTest::TearDown();
    }
    std::vector<const char*> probe_kinds() const override { return {"dialog", "hint", "map", "building", "reserve"}; }
    UI_Game_c& start(const std::string& extra = "") {
        UI_Game_c& ui = start_ui(config("arena {\nform=arena\n}\npet_menu {\nform=pet\n}\n",
                                        "pet {\nhint_config=pet_hint\nbite=bite_l/bite.png/bite_off.png/n4/n5\n"
                                        "bite_header=bite_h\nbite_text=bite_t\nclaw=claw_l/claw.png/claw_off.png\n"
                                        "fly=fly_l/fly.png/fly_off.png\n}\n"
                                        "colors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8,9,10,11,-12\n}\n" +
                                            extra));
        game_form_registry::set_factory("arena", &make_arena);
        game_form_registry::set_factory("pet", &make_menu);
        attacks_install_throw_scripted();
        auto* pet = new servlib::storage_folder_c("pet");
        auto* params = new servlib::storage_folder_c("arena_params");
        // bite.b needs what bite.a gives; bite.zz is no upgrade at all.
        params->add(ability_folder("bite", 2, 5, {{"a", "/rage:3"}, {"b", "rage:3/rest:2"}}));
        params->add(ability_folder("claw", 1, 1, {{"x", "/rage:9"}}));
        params->add(ability_folder("fly", 3, 2, {{"n", "/rage:1"}}));
        pet->add(params);
        core->atoms.insert_owned("pet", pet);
        auto made = std::make_unique<uitest::script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero->serv_upgrade_spirit("pet", 2, "fly.n/bite.b/claw.x/bite.zz/bite.a",
                                           logic_unit_c::kSpiritSetLevel);
        return ui;
    }
    static std::string text(pet_processing_c& menu, const char* tag) {
        const servlib::storage_wstr_t t = menu.text(tag);
        return t.length() == 0 ? "<null>" : ui_shell::narrow(std::u16string(t.c_str(), t.length()));
    }
    uitest::script_session_s* session = nullptr;
};

TEST_F(PetMenu, EntriesFollowTheOwnedUpgradesSortedByLevelAndTheUnappliedOneIsLoggedOnce) {
    start();
    zvtest::CaptureTracer log;
    auto* menu = new pet_processing_c();
    ASSERT_EQ(menu->entries().size(), 3u);
    EXPECT_EQ(menu->entries()[0]->name, "claw");
    EXPECT_EQ(menu->entries()[1]->name, "bite");
    EXPECT_EQ(menu->entries()[2]->name, "fly");
    const pet_menu_entry_s* bite = menu->find_entry("bite");
    ASSERT_NE(bite, nullptr);
    EXPECT_EQ(bite->params.get_int("LV"), 2);
    EXPECT_EQ(bite->params.get_int("rage"), 3);
    EXPECT_EQ(bite->params.get_int("rest"), 2);  // applied in the second pass
    EXPECT_EQ(bite->place, 5);
    EXPECT_EQ(bite->level, 2);
    EXPECT_EQ(bite->header, u"<label=bite_h>");
    EXPECT_EQ(bite->text, u"<label=bite_t>");
    EXPECT_EQ(bite->hint_config, u"pet_hint");
    EXPECT_EQ(bite->name4, "n4");
    EXPECT_TRUE(menu->find_entry("claw")->header.empty());
    EXPECT_EQ(menu->find_entry("nothing"), nullptr);
    int logged = 0;
    for (const zvtest::Captured& r : log.records)
        if (r.channel == u"GAMEZV") {
            ++logged;
            EXPECT_EQ(r.text, u"Some spirit upgrades can't be applied:bite.zz");
            EXPECT_EQ(r.level, 1);
        }
    EXPECT_EQ(logged, 1);
    // Out of battle nothing is short of rage, whatever the hero holds.
    EXPECT_TRUE(menu->has_usable_entry());
    for (const auto& e : menu->entries()) EXPECT_FALSE(e->short_of_rage) << e->name;

    // Tags: one digit names the entry; more digits read as the first.
    EXPECT_EQ(text(*menu, "t1"), "<color=1,2,3><label=claw_l>");
    EXPECT_EQ(text(*menu, "t12"), "<color=1,2,3><label=claw_l>");
    EXPECT_EQ(text(*menu, "n2"), "<color=7,8,9>3");
    EXPECT_EQ(text(*menu, "r2"), "2");
    EXPECT_EQ(text(*menu, "t0"), "<null>");
    EXPECT_EQ(text(*menu, "t"), "<null>");
    EXPECT_EQ(text(*menu, "n4"), "<null>");
    EXPECT_EQ(text(*menu, "x9"), "?spm?x9?");
    EXPECT_EQ(menu->picture("_a_3"), "fly.png");
    EXPECT_EQ(menu->picture("_a_4"), "");
    EXPECT_EQ(menu->picture("a_1"), "unknown_picture.png");
    EXPECT_EQ(make_color_tag(-1, 0, 255), u"<color=-1,0,255>");
    menu->release();
}

TEST_F(PetMenu, InBattleRageFlagsDisableButtonsAndAClickUsesTheAbilityWithItsParameters) {
    UI_Game_c& ui = start();
    const std::unique_ptr<item_table_c> table = uitest::install_item_table("rage {\n}\n");
    session->hero->items_var();
    auto* rage = new servlib::storage_folder_c("rage");
    rage->add(new servlib::storage_int_c("count", 5));
    session->hero->items_folder()->add(rage);
    ui.open_form(nullptr, 0, "arena", nullptr, 0, 0);
    auto* arena = dynamic_cast<arena_probe_c*>(ui.get_arena_form());
    ASSERT_NE(arena, nullptr);
    auto* menu = new pet_processing_c();
    ASSERT_EQ(menu->entries().size(), 3u);
    // claw costs 9 rage: short; second picture and colours.
    EXPECT_TRUE(menu->entries()[0]->short_of_rage);
    EXPECT_FALSE(menu->entries()[1]->short_of_rage);
    EXPECT_EQ(menu->picture("_a_1"), "claw_off.png");
    EXPECT_EQ(text(*menu, "n1"), "<color=10,11,-12>9");
    auto* form = dynamic_cast<menu_form_c*>(ui.open_form(menu, 0, "pet_menu", nullptr, 0, 0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->buttons[0].state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(form->buttons[1].state(), gui_button_c::STATE_DISABLED);
    // Hover: the same button twice opens the hint once; leaving another
    // button keeps it.
    EXPECT_TRUE(form->process_event(1, "b2"));
    EXPECT_EQ(menu->hovered(), 1);
    EXPECT_TRUE(form->process_event(3, "b1"));
    EXPECT_EQ(menu->hovered(), 1);
    EXPECT_TRUE(form->process_event(3, "b2"));
    EXPECT_EQ(menu->hovered(), -1);
    EXPECT_FALSE(form->process_event(1, "bx"));
    EXPECT_FALSE(form->process_event(7, "b2"));
    // A click: the attack gets the entry's parameters, the battle screen
    // uses the ability, the menu form closes.
    aa_attack_c* attack = menu->entry_attack(*menu->entries()[1]);
    ASSERT_NE(attack, nullptr);
    EXPECT_TRUE(form->process_event(14, "b2"));
    EXPECT_EQ(attack->custom_params.get_int("rest"), 2);
    EXPECT_EQ(arena->used, (std::vector<std::string>{"bite"}));
    EXPECT_FALSE(ui.is_form_open("pet_menu"));
    menu->release();
    army_item_templates().set_table(nullptr);
    set_item_templates(nullptr);
}

TEST_F(PetMenu, NoHeroOrNoConfigurationLeavesAnEmptyMenu) {
    start();
    session->hero = nullptr;
    auto* menu = new pet_processing_c();
    EXPECT_TRUE(menu->entries().empty());
    EXPECT_FALSE(menu->has_usable_entry());
    EXPECT_NE(std::find(coretest::warnings().begin(), coretest::warnings().end(), "No pet available"),
              coretest::warnings().end());
    menu->release();
}

}  // namespace pet_menu_test
