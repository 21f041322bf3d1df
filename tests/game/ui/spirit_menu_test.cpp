// The spirits' ability menu over a spirit's atom definition, the hero's
// upgrades of it and the "spirits" and "colors" configuration: the spirit
// atom it makes (whose attacks take the upgrades too), its hand-over, the
// tags and pictures, the hint of a hovered button with its text generator,
// a click in battle, and the empty menus of missing data.
#include "tests/game/ui/ability_menu_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"
#include "game/arena/arena_spawn.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_spirit.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom_spirit.h"
#include "game/ui/dprocessing/ability_menu_build.h"
#include "game/attacks/attack_respawn.h"
#include "game/logic/logic_server.h"
#include "game/ui/dprocessing/spirit_menu_processing.h"
#include "game/ui/ui_info_containers.h"
#include "game/ui/ui_text.h"
#include "tests/engine/zv/log_capture.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace spirit_menu_test {

using uitest::UiTest;

using menutest::make_arena;
using menutest::make_menu;
using menutest::menu_form_c;
using menutest::spirit_definition;

using uitest::ability_folder;

const char* kSpiritsConfig =
    "spirits {\nbear {\nhint_config=bear_hint\nroar=roar_l/roar.png/roar_off.png/n4/n5\nroar_header=roar_h\n"
    "roar_text=roar_t\nclaw=claw_l/claw.png/claw_off.png\n}\nfox {\n}\n}\n"
    "colors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8,9,10,11,-12\n}\n";

class SpiritMenu : public UiTest {
protected:
    void TearDown() override {
        client_spirit_c::set_attack_maker(nullptr);
        set_arena_port(nullptr);
        ModuleLogicServer_c::destroy();
        UiTest::TearDown();
    }
    std::vector<const char*> probe_kinds() const override { return {"dialog", "hint", "map", "building", "reserve"}; }
    UI_Game_c& start(const std::string& config_text = kSpiritsConfig) {
        UI_Game_c& ui = start_ui(config("arena {\nform=arena\n}\nspirit_menu {\nform=pet\n}\n", config_text));
        game_form_registry::set_factory("arena", &make_arena);
        game_form_registry::set_factory("pet", &make_menu);
        atom_spirit_install();
        set_arena_port(&arena_effects_port());
        attacks_install_respawn_spell_spirit();
        servlib::storage_folder_c* abilities = nullptr;
        auto* bear = spirit_definition("bear", abilities);
        // roar.b needs what roar.a gives; roar.zz is no upgrade at all; c
        // and d (unlisted here) break and need roar.b's requirement.
        abilities->add(ability_folder("roar", 2, 0,
                                      {{"a", "/rage:3"}, {"b", "rage:3/rest:2"}, {"c", "/rage:+1"}, {"d", "rage:<2/mood:5"}}));
        abilities->add(ability_folder("claw", 1, 0, {{"x", "/rage:9"}}));
        core->atoms.insert_owned("bear", bear);
        auto made = std::make_unique<uitest::script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        session->hero->serv_upgrade_spirit("bear", 2, "roar.b/claw.x/roar.zz/roar.a", logic_unit_c::kSpiritSetLevel);
        return ui;
    }
    void give_rage(std::int32_t amount) {
        table_ = uitest::install_item_table("rage {\n}\n");
        session->hero->items_var();
        auto* rage = new servlib::storage_folder_c("rage");
        rage->add(new servlib::storage_int_c("count", amount));
        session->hero->items_folder()->add(rage);
    }
    void drop_rage() {
        army_item_templates().set_table(nullptr);
        set_item_templates(nullptr);
        table_.reset();
    }
    static std::string text(spirit_menu_processing_c& menu, const char* tag) {
        const servlib::storage_wstr_t t = menu.text(tag);
        return t.length() == 0 ? "<null>" : ui_shell::narrow(std::u16string(t.c_str(), t.length()));
    }
    static std::string attack_names(const client_spirit_c* client) {
        std::string out;
        if (client != nullptr && client->logic_params != nullptr)
            for (const auto& a : client->logic_params->attacks) out += a->name + " ";
        return out;
    }
    uitest::script_session_s* session = nullptr;
    std::unique_ptr<item_table_c> table_;
};

TEST_F(SpiritMenu, EntriesFollowTheUpgradesAndTheMenuMakesTheSpiritsAtom) {
    start();
    zvtest::CaptureTracer log;
    auto* menu = new spirit_menu_processing_c("bear", false);
    ASSERT_EQ(menu->entries().size(), 2u);
    EXPECT_EQ(menu->entries()[0]->name, "claw");
    EXPECT_EQ(menu->entries()[1]->name, "roar");
    const spirit_menu_entry_s* roar = menu->find_entry("roar");
    ASSERT_NE(roar, nullptr);
    EXPECT_EQ(roar->params.get_int("LV"), 2);
    EXPECT_EQ(roar->params.get_int("rest"), 2);  // applied in the second pass
    EXPECT_EQ(roar->header, u"<label=roar_h>");
    EXPECT_EQ(roar->hint_config, u"bear_hint");
    int logged = 0;
    for (const zvtest::Captured& r : log.records)
        if (r.channel == u"GAMEZV") {
            ++logged;
            EXPECT_EQ(r.text, u"Some spirit upgrades can't be applied:roar.zz");
        }
    EXPECT_EQ(logged, 1);
    // The spirit's atom with its client and one attack per ability folder.
    ASSERT_NE(dynamic_cast<atom_spirit_c*>(menu->spirit_atom()), nullptr);
    EXPECT_EQ(menu->spirit_atom()->name(), servlib::str_c("bear"));
    EXPECT_EQ(attack_names(menu->spirit_client()), "roar claw ");

    struct tag_s {
        const char* tag;
        const char* text;
    };
    for (const tag_s& c : {tag_s{"t1", "<color=1,2,3><label=claw_l>"}, tag_s{"t12", "<color=1,2,3><label=claw_l>"},
                           tag_s{"n2", "<color=7,8,9>3"}, tag_s{"r2", "2"}, tag_s{"r1", "0"}, tag_s{"t0", "<null>"},
                           tag_s{"n", "<null>"}, tag_s{"t3", "<null>"}, tag_s{"x1", "?spm?x1?"}, tag_s{"", "?spm??"}})
        EXPECT_EQ(text(*menu, c.tag), c.text) << c.tag;
    EXPECT_EQ(menu->picture("_a_2"), "roar.png");
    EXPECT_EQ(menu->picture("_a_3"), "");
    EXPECT_EQ(menu->picture("_a_0"), "");
    EXPECT_EQ(menu->picture("a_1"), "unknown_picture.png");
    // Released without a click: the atom goes with the menu (LeakSanitizer).
    menu->release();
}

// The "GAMEZV" records of a capture, in order.
std::vector<std::u16string> gamezv_records(const zvtest::CaptureTracer& log) {
    std::vector<std::u16string> records;
    for (const zvtest::Captured& r : log.records)
        if (r.channel == u"GAMEZV") records.push_back(r.text);
    return records;
}

// The one record of the upgrades a menu could not apply (none for null).
std::vector<std::u16string> left_upgrades_record(const char16_t* left) {
    if (left == nullptr) return {};
    return {u"Some spirit upgrades can't be applied:" + std::u16string(left)};
}

// Each pass tries the pending upgrades in their listed order until one
// applies nothing: what applies, and so the parameters, follow that order
// (an upgrade that could apply earlier or later in another order does not),
// and only the ones left are logged, once.
TEST_F(SpiritMenu, UpgradesApplyPassByPassInTheListedOrderAndOnlyTheLeftOnesAreLogged) {
    start();
    struct case_s {
        const char* upgrades;
        std::int32_t rage, rest, mood;
        const char16_t* left;  // null: no record
    };
    for (const case_s& c : {
             // b waits for a in a second pass.
             case_s{"roar.b/roar.a", 3, 2, 0, nullptr},
             // c after a breaks b's requirement before the second pass.
             case_s{"roar.b/roar.a/roar.c", 4, 0, 0, u"roar.b"},
             // b between a and c applies in the first pass.
             case_s{"roar.a/roar.b/roar.c", 4, 2, 0, nullptr},
             // c first, then a sets 3 again: b in the second pass.
             case_s{"roar.c/roar.b/roar.a", 3, 2, 0, nullptr},
             // d applies below 2 only: tried again after b changed roar,
             // still not; another ability's upgrade changes nothing of roar's.
             case_s{"roar.a/roar.d/roar.b/claw.x", 3, 2, 0, u"roar.d"},
             case_s{"claw.x/roar.c/roar.d/roar.zz/roar.b", 1, 0, 5, u"roar.zz/roar.b"},
         }) {
        session->hero->serv_upgrade_spirit("bear", 2, c.upgrades,
                                           logic_unit_c::kSpiritReset | logic_unit_c::kSpiritSetLevel);
        ASSERT_EQ(std::string(session->hero->spirit_upgrade_text("bear").c_str()), c.upgrades);
        zvtest::CaptureTracer log;
        auto* menu = new spirit_menu_processing_c("bear", false);
        const spirit_menu_entry_s* roar = menu->find_entry("roar");
        ASSERT_NE(roar, nullptr) << c.upgrades;
        EXPECT_EQ(roar->params.get_int("rage"), c.rage) << c.upgrades;
        EXPECT_EQ(roar->params.get_int("rest"), c.rest) << c.upgrades;
        EXPECT_EQ(roar->params.get_int("mood"), c.mood) << c.upgrades;
        const std::vector<std::u16string> records = gamezv_records(log);
        const std::vector<std::u16string> expected = left_upgrades_record(c.left);
        EXPECT_EQ(records, expected) << c.upgrades;
        menu->release();
    }
}

// A folder's items as "name=value " in the order of their names.
std::string folder_items(const servlib::storage_folder_c& folder) {
    std::map<std::string, std::int32_t> items;
    for (std::uint32_t i = 0; i < folder.count(); ++i) items[folder.get(i)->name().c_str()] = folder.get(i)->get_int(0);
    std::string text;
    for (const auto& [name, value] : items) text += name + "=" + std::to_string(value) + " ";
    return text;
}

// Each listed ability's parameters as whole apply_upgrade calls give them:
// pass after pass over the upgrades left, in their listed order, until a
// pass applies none ("name=value" items by name). Abilities the
// definition's "spirit" folder lacks have no entry.
std::map<std::string, std::string> replayed_upgrades(const servlib::storage_folder_c* definition, const char* spirit,
                                                     std::int32_t level, const std::string& list) {
    const servlib::storage_folder_c* abilities = definition->find_folder("spirit");
    std::map<std::string, servlib::storage_folder_c> values;
    std::vector<std::pair<std::string, std::string>> pending;
    for (std::size_t from = 0; from <= list.size();) {
        const std::size_t end = std::min(list.find('/', from), list.size());
        const std::string item = list.substr(from, end - from);
        from = end + 1;
        const std::size_t dot = item.find('.');
        const std::string ability = item.substr(0, dot);
        if (item.empty() || abilities->find_folder(ability.c_str()) == nullptr) continue;
        pending.emplace_back(ability, dot == std::string::npos ? std::string() : item.substr(dot + 1));
        if (values.find(ability) == values.end()) atom_spirit_c::put_level(values[ability], level);
    }
    for (bool applied = true; applied && !pending.empty();) {
        applied = false;
        for (auto it = pending.begin(); it != pending.end();) {
            if (atom_spirit_c::apply_upgrade(definition, values[it->first], spirit, level, it->first.c_str(),
                                             it->second.c_str(), nullptr, false)) {
                it = pending.erase(it);
                applied = true;
            } else {
                ++it;
            }
        }
    }
    std::map<std::string, std::string> out;
    for (const auto& [ability, folder] : values) out[ability] = folder_items(folder);
    return out;
}

// Each menu entry's parameters ("name=value" items by name), by entry name.
std::map<std::string, std::string> menu_params(const spirit_menu_processing_c& menu) {
    std::map<std::string, std::string> made;
    for (const auto& entry : menu.entries()) made[entry->name] += folder_items(entry->params);
    return made;
}

// The menu looks each ability's branch up once for all its upgrades: what
// it applies must stay what whole apply_upgrade calls apply, for branches
// opening below, at and above the spirit's level, and for the spirit named
// "pet", whose upgrade rules live in "arena_params" while its entries come
// from "spirit".
TEST_F(SpiritMenu, EntriesEndWithTheParametersOfWholeUpgradeCallsPassByPass) {
    servlib::storage_folder_c* owl_abilities = nullptr;
    auto* owl = spirit_definition("owl", owl_abilities);
    owl_abilities->add(ability_folder("hoot", 1, 0, {{"a", "/rage:2"}, {"b", "rage:2/rest:1"}}));
    owl_abilities->add(ability_folder("peck", 3, 0, {{"a", "/rage:5"}, {"b", "rage:5/mood:1"}}));
    owl_abilities->add(ability_folder("dive", 2, 0, {{"a", "rest:0/rest:+4,mood:-1"}}));
    servlib::storage_folder_c* pet_abilities = nullptr;
    auto* pet = spirit_definition("pet", pet_abilities);
    pet_abilities->add(ability_folder("hoot", 1, 0, {{"a", "/rage:1"}, {"b", "rage:1/rest:9"}}));
    pet_abilities->add(ability_folder("peck", 1, 0, {{"a", "/rage:4"}}));
    auto* arena_params = new servlib::storage_folder_c("arena_params");
    arena_params->add(ability_folder("hoot", 1, 0, {{"a", "/rage:7"}, {"b", "rage:7/rest:3"}}));
    arena_params->add(ability_folder("peck", 4, 0, {{"a", "/rage:8"}}));
    pet->add(arena_params);
    start(std::string("spirits {\nbear {\n}\n") +
          "owl {\nhoot=hoot_l/hoot.png\npeck=peck_l/peck.png\ndive=dive_l/dive.png\n}\n"
          "pet {\nhoot=hoot_l/hoot.png\npeck=peck_l/peck.png\n}\n}\n"
          "colors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8,9,10,11,12\n}\n");
    core->atoms.insert_owned("owl", owl);
    core->atoms.insert_owned("pet", pet);
    struct case_s {
        const char* spirit;
        std::int32_t level;
        const char* upgrades;
        std::size_t entries;
        const char* some_left;  // an upgrade that must stay unapplied ("" none)
    };
    for (const case_s& c : {case_s{"owl", 2, "hoot.b/peck.b/dive.a/peck.a/hoot.a", 3, "peck.a"},
                            case_s{"owl", 3, "hoot.b/peck.b/dive.a/peck.a/hoot.a", 3, ""},
                            case_s{"owl", 1, "dive.a/hoot.b/hoot.a/hoot.zz", 2, "dive.a"},
                            case_s{"pet", 2, "hoot.b/peck.a/hoot.a", 2, "peck.a"},
                            case_s{"pet", 4, "peck.a/hoot.a/hoot.b", 2, ""}}) {
        SCOPED_TRACE(std::string(c.spirit) + " " + std::to_string(c.level) + " " + c.upgrades);
        session->hero->serv_upgrade_spirit(c.spirit, c.level, c.upgrades,
                                           logic_unit_c::kSpiritReset | logic_unit_c::kSpiritSetLevel);
        ASSERT_EQ(session->hero->spirit_level(c.spirit), c.level);
        zvtest::CaptureTracer log;
        auto* menu = new spirit_menu_processing_c(c.spirit, false);
        const std::map<std::string, std::string> expected =
            replayed_upgrades(core->find_atom_data(c.spirit), c.spirit, c.level, c.upgrades);
        const std::map<std::string, std::string> made = menu_params(*menu);
        EXPECT_EQ(menu->entries().size(), c.entries);
        EXPECT_EQ(made, expected);
        bool logged = false;
        for (const zvtest::Captured& r : log.records)
            logged = logged || (r.channel == u"GAMEZV" && r.text.find(ui_shell::widen(c.some_left)) != std::u16string::npos);
        EXPECT_EQ(logged, c.some_left[0] != '\0') << "the upgrades left are logged";
        menu->release();
    }
}

// The listed names are split in one copy of the list: each upgrade's
// ability ends at its first dot (the rest, dots and all, is its suffix),
// and an ability listed again, known or not, shares its first look-up. Each case must end as whole calls end, with
// exactly the unapplied ones logged in their listed order.
TEST_F(SpiritMenu, ListedNamesSplitAtTheirFirstDotAndRepeatedAbilitiesEndAsWholeCallsDo) {
    start();
    struct case_s {
        const char* upgrades;
        std::size_t entries;
        const char16_t* left;  // null: no record
    };
    for (const case_s& c : {case_s{"claw.x/roar.b/claw.x.y/roar.a", 2, u"claw.x.y"},
                            case_s{"nope.a/roar.a/nope.b/claw.x/roar.b", 2, u"nope.a/nope.b"},
                            case_s{"roar/roar.a.b/roar.a/roar.b", 1, u"roar/roar.a.b"},
                            case_s{"rose.a/roar.b/roar.a/ro.b/roar", 1, u"rose.a/ro.b/roar"},
                            case_s{".a/claw.x/roar.b/claw.zz/roar.a", 2, u".a/claw.zz"}}) {
        SCOPED_TRACE(c.upgrades);
        session->hero->serv_upgrade_spirit("bear", 2, c.upgrades,
                                           logic_unit_c::kSpiritReset | logic_unit_c::kSpiritSetLevel);
        ASSERT_EQ(std::string(session->hero->spirit_upgrade_text("bear").c_str()), c.upgrades);
        zvtest::CaptureTracer log;
        auto* menu = new spirit_menu_processing_c("bear", false);
        const std::map<std::string, std::string> made = menu_params(*menu);
        EXPECT_EQ(menu->entries().size(), c.entries);
        EXPECT_EQ(made, replayed_upgrades(core->find_atom_data("bear"), "bear", 2, c.upgrades));
        const std::vector<std::u16string> records = gamezv_records(log);
        const std::vector<std::u16string> expected = left_upgrades_record(c.left);
        EXPECT_EQ(records, expected);
        menu->release();
    }
}

// A list far longer than a usual menu's (its working lists outgrow their
// room on the stack) still ends as whole calls end, every entry with its
// texts, in level order.
TEST_F(SpiritMenu, ALongListInTheWorstOrderEndsAsWholeCallsDo) {
    constexpr int kAbilities = 40;
    servlib::storage_folder_c* abilities = nullptr;
    auto* heron = spirit_definition("heron", abilities);
    std::string config = "spirits {\nheron {\n";
    std::string second, first;
    for (int i = 0; i < kAbilities; ++i) {
        const std::string name = "a_rather_long_ability_name_" + std::to_string(i);
        abilities->add(ability_folder(name.c_str(), 1 + i % 3, 0, {{"a", "/rage:2"}, {"b", "rage:2/rest:1"}}));
        config += name + "=" + name + "_l/" + name + ".png\n" + name + "_header=h" + std::to_string(i) + "\n";
        second += name + ".b/";
        first += name + ".a/";
    }
    start(config + "}\n}\ncolors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8,9,10,11,12\n}\n");
    core->atoms.insert_owned("heron", heron);
    const std::string list = second + first.substr(0, first.size() - 1);
    ASSERT_GT(list.size(), ability_menu::kScratchBytes);
    session->hero->serv_upgrade_spirit("heron", 2, list.c_str(), logic_unit_c::kSpiritSetLevel);
    auto* menu = new spirit_menu_processing_c("heron", false);
    ASSERT_EQ(menu->entries().size(), static_cast<std::size_t>(kAbilities));
    EXPECT_EQ(menu_params(*menu), replayed_upgrades(core->find_atom_data("heron"), "heron", 2, list));
    for (std::size_t k = 0; k < menu->entries().size(); ++k) {
        const spirit_menu_entry_s& entry = *menu->entries()[k];
        const std::string number = entry.name.substr(entry.name.rfind('_') + 1);
        EXPECT_EQ(entry.label, ui_shell::widen(("<label=" + entry.name + "_l>").c_str()));
        EXPECT_EQ(entry.header, ui_shell::widen(("<label=h" + number + ">").c_str()));
        EXPECT_TRUE(entry.text.empty());
        // Branches opening above the spirit's level take no upgrade.
        EXPECT_EQ(entry.params.get_int("rest"), entry.level <= 2 ? 1 : 0) << entry.name;
        if (k > 0) EXPECT_LE(menu->entries()[k - 1]->level, entry.level);
    }
    menu->release();
}

TEST_F(SpiritMenu, TheAtomIsHandedOverOnceAndFromCachedDefinitionsAsANewAtomWithTheAttacks) {
    start();
    auto* plain = new spirit_menu_processing_c("bear", false);
    atom_c* made = plain->spirit_atom();
    std::unique_ptr<atom_c> taken = plain->take_spirit_atom();
    EXPECT_EQ(taken.get(), made);
    EXPECT_EQ(plain->spirit_atom(), nullptr);
    EXPECT_EQ(plain->take_spirit_atom(), nullptr);
    plain->release();

    auto* cached = new spirit_menu_processing_c("bear", true);
    ASSERT_EQ(cached->entries().size(), 2u);
    client_spirit_c* before = cached->spirit_client();
    ASSERT_NE(before, nullptr);
    const aa_attack_c* roar = before->find_attack("roar", false);
    std::unique_ptr<atom_c> handed = cached->take_spirit_atom();
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(cached->spirit_atom(), nullptr);
    auto* client = dynamic_cast<client_spirit_c*>(handed->client());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(attack_names(client), "roar claw ");
    // The very attacks the upgrades saw, now owned by the new client.
    EXPECT_EQ(client->find_attack("roar", false), roar);
    for (const auto& attack : client->logic_params->attacks) EXPECT_EQ(attack->owner, client);
    cached->release();

    // A cached definition of a spirit the game does not know: empty, no atom.
    auto* unknown = new spirit_menu_processing_c("ghost", true);
    EXPECT_TRUE(unknown->entries().empty());
    EXPECT_EQ(unknown->spirit_atom(), nullptr);
    EXPECT_EQ(unknown->take_spirit_atom(), nullptr);
    unknown->release();
}

TEST_F(SpiritMenu, InBattleAShortEntryIsDisabledHoverOpensOneHintAndAClickHandsTheSpiritOver) {
    UI_Game_c& ui = start();
    give_rage(5);
    ui.open_form(nullptr, 0, "arena", nullptr, 0, 0);
    ASSERT_NE(ui.get_arena_form(), nullptr);
    auto* menu = new spirit_menu_processing_c("bear", false);
    ASSERT_EQ(menu->entries().size(), 2u);
    // claw costs 9 rage: short; its second picture and colours.
    EXPECT_TRUE(menu->entries()[0]->short_of_rage);
    EXPECT_FALSE(menu->entries()[1]->short_of_rage);
    EXPECT_TRUE(menu->has_usable_entry());
    EXPECT_EQ(menu->picture("_a_1"), "claw_off.png");
    EXPECT_EQ(text(*menu, "t1"), "<color=4,5,6><label=claw_l>");
    EXPECT_EQ(text(*menu, "n1"), "<color=10,11,-12>9");
    auto* form = dynamic_cast<menu_form_c*>(ui.open_form(menu, 0, "spirit_menu", nullptr, 0, 0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->buttons[0].state(), gui_button_c::STATE_DISABLED);
    EXPECT_NE(form->buttons[1].state(), gui_button_c::STATE_DISABLED);

    // Hover: the same button twice publishes one generator, carrying the
    // ability's parameters and the spirit's client; leaving another button
    // keeps the hint.
    EXPECT_TRUE(form->process_event(1, "b2"));
    auto* generator = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
    ASSERT_NE(generator, nullptr);
    ASSERT_NE(generator->ability_params(), nullptr);
    EXPECT_EQ(generator->ability_params()->get_int("rest"), 2);
    EXPECT_EQ(generator->client(), menu->spirit_client());
    EXPECT_NE(generator->attack(), nullptr);
    EXPECT_TRUE(form->process_event(1, "b2"));
    EXPECT_EQ(ui.find_info_container("gen"), generator);
    EXPECT_EQ(menu->hovered(), 1);
    EXPECT_TRUE(form->process_event(3, "b1"));
    EXPECT_EQ(menu->hovered(), 1);
    EXPECT_TRUE(form->process_event(3, "b2"));
    EXPECT_EQ(menu->hovered(), -1);
    EXPECT_FALSE(form->process_event(1, "bx"));
    EXPECT_FALSE(form->process_event(7, "b2"));

    // A click: the spirit's client takes the entry's parameters and the
    // atom leaves the menu (this battle screen takes none: it goes); the
    // menu form closes.
    EXPECT_TRUE(form->process_event(14, "b2"));
    EXPECT_EQ(menu->spirit_atom(), nullptr);
    EXPECT_FALSE(ui.is_form_open("spirit_menu"));
    // Without its spirit a click does nothing.
    auto* again = dynamic_cast<menu_form_c*>(ui.open_form(menu, 0, "spirit_menu", nullptr, 0, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->process_event(14, "b2"));
    EXPECT_TRUE(ui.is_form_open("spirit_menu"));
    ui.close_form("spirit_menu");
    menu->release();
    drop_rage();
}

// Twelve abilities: a picture tag takes the whole number after "_a_", so
// the twelfth entry has its picture; a text tag reads the one digit after
// its letter, so "t12" and "n12" are the first entry's.
TEST_F(SpiritMenu, PictureTagsReachTheTwelfthEntryTextTagsOnlyTheNinth) {
    std::string config = "spirits {\nbear {\n}\nowl {\n";
    std::string upgrades;
    servlib::storage_folder_c* abilities = nullptr;
    auto* owl = spirit_definition("owl", abilities);
    for (int i = 1; i <= 12; ++i) {
        const std::string n = "s" + std::to_string(i);
        config += n + "=" + n + "_l/" + n + ".png/" + n + "_off.png\n";
        abilities->add(ability_folder(n.c_str(), i, 0, {{"a", "/rage:1"}}));
        upgrades += (i > 1 ? "/" : "") + n + ".a";
    }
    start(config + "}\n}\ncolors {\nwsp_color_text=1,2,3,4,5,6\nwsp_color_num=7,8,9,10,11,12\n}\n");
    core->atoms.insert_owned("owl", owl);
    session->hero->serv_upgrade_spirit("owl", 1, upgrades.c_str(), logic_unit_c::kSpiritSetLevel);
    auto* menu = new spirit_menu_processing_c("owl", false);
    ASSERT_EQ(menu->entries().size(), 12u);
    EXPECT_EQ(menu->entries()[11]->name, "s12");
    struct picture_s {
        const char* tag;
        const char* picture;
    };
    for (const picture_s& c : {picture_s{"_a_12", "s12.png"}, picture_s{"_a_9", "s9.png"}, picture_s{"_a_13", ""},
                               picture_s{"_a_1", "s1.png"}})
        EXPECT_EQ(menu->picture(c.tag), c.picture) << c.tag;
    struct tag_s {
        const char* tag;
        const char* text;
    };
    for (const tag_s& c : {tag_s{"t9", "<color=1,2,3><label=s9_l>"}, tag_s{"t12", "<color=1,2,3><label=s1_l>"},
                           tag_s{"n12", "<color=7,8,9>1"}, tag_s{"t0", "<null>"}})
        EXPECT_EQ(text(*menu, c.tag), c.text) << c.tag;
    menu->release();
}

TEST_F(SpiritMenu, MissingHeroDefinitionOrConfigurationLeavesAnEmptyMenu) {
    start();
    // A known spirit without its sub-block in "spirits".
    servlib::storage_folder_c* none = nullptr;
    auto* lynx = spirit_definition("lynx", none);
    core->atoms.insert_owned("lynx", lynx);
    logic_unit_c* hero = session->hero;
    struct case_s {
        const char* what;
        const char* spirit;
        bool hero;
        bool config;
        const char* warning;  // "" none
    };
    for (const case_s& c : {case_s{"no definition", "wolf", true, true, ""}, case_s{"empty name", "", true, true, ""},
                            case_s{"no hero", "bear", false, true, "No spirits available"},
                            case_s{"no sub-block", "lynx", true, true, "spirits configuration not found for spirit <lynx>"},
                            case_s{"no block", "bear", true, false, "spirits configuration not found"}}) {
        SCOPED_TRACE(c.what);
        session->hero = c.hero ? hero : nullptr;
        if (!c.config) game_config().config_table().remove_block(u"spirits");
        coretest::warnings().clear();
        auto* menu = new spirit_menu_processing_c(c.spirit, false);
        EXPECT_TRUE(menu->entries().empty());
        EXPECT_FALSE(menu->has_usable_entry());
        if (std::string(c.warning).empty())
            EXPECT_TRUE(coretest::warnings().empty());
        else
            EXPECT_NE(std::find(coretest::warnings().begin(), coretest::warnings().end(), c.warning),
                      coretest::warnings().end());
        menu->release();
    }
}

// An ability's own, "_header" and "_text" values are found as get_par
// finds them, whether the block is small enough to be walked or large
// enough to go through its index: the first parameter of each name, never
// a sub-block of that name, null when absent.
TEST(AbilityMenuConfig, AnAbilitysValuesAreTheFirstParametersOfTheirNamesInSmallAndLargeBlocks) {
    for (const std::uint32_t fillers : {0u, ability_menu::kWalkedBlockEntries}) {
        SCOPED_TRACE(fillers);
        servlib::block_par_c config;
        config.add_par(u"hint_config", u"style");
        config.add_block(u"claw_text");
        config.add_par(u"claw_header", u"first header");
        config.add_par(u"claw", u"claw_l/claw.png");
        config.add_par(u"claw_header", u"second header");
        config.add_par(u"claw", u"claw again");
        config.add_par(u"claws", u"a longer name");
        config.add_par(u"cla", u"a shorter name");
        config.add_par(u"roar_text", u"roar's text");
        config.add_block(u"roar");
        config.add_par(u"roar", u"roar_l/roar.png");
        for (std::uint32_t i = 0; i < fillers; ++i)
            config.add_par(ui_shell::widen(("filler" + std::to_string(i)).c_str()).c_str(), u"x");
        ASSERT_EQ(config.entry_count() > ability_menu::kWalkedBlockEntries, fillers > 0);
        struct case_s {
            const char* ability;
            const char16_t *fields, *header, *text;  // null: absent
        };
        for (const case_s& c : {case_s{"claw", u"claw_l/claw.png", u"first header", nullptr},
                                case_s{"roar", u"roar_l/roar.png", nullptr, u"roar's text"},
                                case_s{"cla", u"a shorter name", nullptr, nullptr},
                                case_s{"bite", nullptr, nullptr, nullptr}}) {
            SCOPED_TRACE(c.ability);
            const ability_menu::entry_config_s found = ability_menu::find_entry_config(&config, c.ability);
            const std::string name = c.ability;
            const std::pair<const servlib::bp_str_t*, const char16_t*> values[] = {
                {found.fields, c.fields}, {found.header, c.header}, {found.text, c.text}};
            const char* suffixes[] = {"", "_header", "_text"};
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(values[k].first, config.get_par(ui_shell::widen((name + suffixes[k]).c_str()).c_str()))
                    << suffixes[k];
                if (values[k].second == nullptr)
                    EXPECT_EQ(values[k].first, nullptr) << suffixes[k];
                else if (values[k].first != nullptr)
                    EXPECT_EQ(std::u16string(values[k].first->c_str()), values[k].second) << suffixes[k];
                else
                    ADD_FAILURE() << suffixes[k] << " not found";
            }
        }
    }
    EXPECT_EQ(ability_menu::find_entry_config(nullptr, "claw").fields, nullptr);
}

}  // namespace spirit_menu_test
