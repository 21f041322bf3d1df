// The hero window on its real class over a test layout: the bars, the page
// the window opens on, the pause bit, and the keys and the wheel given
// through the one input feed.
#include "tests/game/ui/map_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/achtung.h"
#include "game/logic/logic_server.h"
#include "game/logic/logic_unit.h"
#include "game/logic/msg_inpool.h"
#include "game/ui/forms/form_hero_window.h"
#include "platform/dinput/dik.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <string>
#include <vector>

namespace hero_window_test {

// Builds a small text layout and drives the hero window through it, from the choice of its start
// page to its answers to keys, clicks and the wheel. The fixture tests share one order: start_hero
// loads the layout and registers the form, make_hero supplies the hero, and open creates the
// window, which reads the hero, the statistics and the start parameters as they stand then. A test
// that changes one of these closes the window and opens it again. Timers, the input feed and the
// logic server outlive a window, so tests run, reset or destroy them by hand.
std::string hero_layout() {
    std::string text = "gui_begin 1024 768\n";
    // Takes a position and a size but writes two opposite corners: mana_pos at 100, 25 with size
    // 100 by 20 becomes "100 25 200 45".
    auto object = [&](const char* kind, const std::string& name, int x, int y, int w, int h) {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\ngui_object_end\n";
    };
    // One running y serves the groups that step by 25, so their rows do not collide: mana_pos gets
    // 25, hero_skills_green_bg 175, hero_skills_red_sheet 200, rage_book 300 and hero_image 375.
    // The hub_ and ramka_ columns use 30 * n and leave y alone.
    int y = 0;
    for (const char* name : {"mana_pos", "rage_pos", "progress_pos", "hero_titul", "wife_zaglushka",
                             "hero_skills_red_bg", "hero_skills_green_bg"})
        object("simple_text", name, 100, y += 25, 100, 20);
    for (const char* name : {"hero_skills_red_sheet", "hero_skills_green_sheet", "hero_skills_blue_sheet", "b_ok",
                             "rage_book"})
        object("button", name, 300, y += 25, 40, 20);
    // The reserve positions are gt buttons (the window draws units over them).
    for (const char* name : {"reserve_unit_1", "reserve_unit_2"}) object("button_gt", name, 300, y += 25, 40, 20);
    for (int n = 1; n <= 10; ++n) object("simple_text", "hub_" + std::to_string(n), 500, 30 * n, 20, 20);
    for (int n = 1; n <= 5; ++n) object("simple_text", "ramka_" + std::to_string(n), 540, 30 * n, 20, 20);
    // The area the wheel test points at. It lies well away from 5, 5, which that test uses as a
    // place outside it.
    object("simple_text", "scrollover_hero_items", 600, 600, 100, 50);
    for (const char* name : {"hero_image", "reward__1", "reward__2", "reward_level_1", "reward_level_2"})
        object("picture", name, 700, y += 25, 40, 20);
    return text + "gui_end\n";
}

// A processor that records the window's events to it.
class event_probe_c final : public uitest::probe_processor_c {
public:
    // Stores the event's number and the control's name as one string, such as "11 inv_right", so
    // that a whole sequence can be compared at once. The name is appended directly and so must not
    // be null.
    bool event(game_form_c&, form_event_t event, const char* control) override {
        events.push_back(std::to_string(event) + " " + control);
        return false;
    }
    std::vector<std::string> events;
};

class HeroWindow : public uitest::MapScreen {
protected:
    // "hero" is absent because start_hero registers the real class for it. The screens the hero
    // window opens or yields to, such as "casket" and "book", are listed.
    std::vector<const char*> probe_kinds() const override {
        return {"map", "building", "reserve", "arena", "menu", "save_load", "bigmap", "book", "casket", "pet", "chat"};
    }
    // An ASSERT that fails leaves the test body at once and skips the Shutdown at its end, so the
    // input module is also taken down here, before the base teardown. Nothing is called when there
    // is no module or no keyboard.
    void TearDown() override {
        if (ModuleInput_c::Instance() != nullptr && InputGetKeyboard() != nullptr) ModuleInput_c::Instance()->Shutdown();
        MapScreen::TearDown();
    }
    // The extra text lands after the closing brace of "forms", so it adds top-level settings such
    // as "exptable=100,300" or a "propbits" block. The layout file has to be added before the UI
    // starts, since the "herwin" entry names it.
    UI_Game_c& start_hero(const std::string& extra = "") {
        use_screen_1024();
        add("hero.txt", hero_layout());
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // Static because the command is registered by address and stays registered after the test
        // that did it. The lookup keeps a later test in the same process from registering it
        // twice.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        UI_Game_c& ui = start_ui(
            "forms {\nherwin {\nform=hero\nui=hero.txt\n}\nsave_load {\nform=save_load\n}\nbook {\nform=book\n}\n"
            "casket {\nform=casket\n}\npet {\nform=pet\n}\nchat {\nform=chat\n}\n}\n" +
            extra);
        // Done after start_ui: the factory for "hero" is cleared and then set again by the form's
        // own registration, so that "herwin" creates the class that open casts to.
        game_form_registry::set_factory("hero", nullptr);
        register_hero_window_form();
        return ui;
    }
    // Gives null both when no form opened and when a form of another class did, so the callers'
    // ASSERT_NE covers both.
    game_form_hero_window_c* open(UI_Game_c& ui, form_custom_processing_c* processor = nullptr) {
        return dynamic_cast<game_form_hero_window_c*>(ui.open_form(processor, 0, "herwin", "", 0, 0));
    }
    // A missing control counts as hidden, so a name expected to be hidden must also be present in
    // hero_layout for the check to mean anything.
    static bool shown(game_form_c* form, const char* name) {
        gui_frameobject_c* control = form->find_control(name);
        return control != nullptr && control->visible();
    }
    // False for a missing control and for one that is not a button, as well as for a disabled
    // button.
    static bool enabled(game_form_c* form, const char* name) {
        auto* button = dynamic_cast<gui_button_c*>(form->find_control(name));
        return button != nullptr && button->state() != gui_button_c::STATE_DISABLED;
    }
};

// The statistic counts from one and zero means unset: hsheet 3 gives page 2 whatever the class,
// while hsheet 0 with class 2 gives page 2 from the class. Class 0 is a valid class with page 0;
// class -1 is none and gives page 1.
TEST(HeroSheet, TheStartPageIsTheStatisticElseTheClassElsePageOne) {
    struct case_s {
        std::int32_t hsheet, hero_class, page;
    };
    for (const case_s c : {case_s{0, 2, 2}, case_s{1, 2, 0}, case_s{3, 0, 2}, case_s{0, -1, 1}, case_s{0, 0, 0}})
        EXPECT_EQ(hero_window_start_page(c.hsheet, c.hero_class), c.page) << c.hsheet << " " << c.hero_class;
}

// A bar is a pair of limit and count, so mana with limit 50 and count 20 reads {50, 20}.
// Experience is worked out from the level table instead, and is checked both on the free function
// and through a window.
TEST_F(HeroWindow, BarsShowTheHerosCountersAndTheLevelsWayToTheLimit) {
    UI_Game_c& ui = start_hero("exptable=100,300\n");
    logic_unit_c* hero = make_hero();
    hero->item_limit_change_by_name("mana", 50);
    hero->item_count_change_by_name("mana", 20);
    hero->item_limit_change_by_name("experience", 450);
    hero->item_count_change_by_name("experience", 200);
    // Repeats the exptable setting passed to start_hero, so keep the two alike. A count of 200
    // lies halfway between 100 and 300, which is the 50 expected below; at the limit of 450 the
    // second value is 99, not 100.
    const std::int32_t table[] = {100, 300};
    EXPECT_EQ(hero_experience_bar(hero, table, 1.5f), (hero_bar_s{300, 50}));
    hero->item_count_change_by_name("experience", 450);
    EXPECT_EQ(hero_experience_bar(hero, table, 1.5f), (hero_bar_s{100, 99}));
    EXPECT_EQ(hero_experience_bar(nullptr, table, 1.5f), (hero_bar_s{0, 0}));
    hero->item_count_change_by_name("experience", 200);

    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    for (const char* anchor : {"mana_pos", "rage_pos", "progress_pos"}) EXPECT_TRUE(window->has_bar(anchor)) << anchor;
    EXPECT_EQ(window->mana_shown(), (hero_bar_s{50, 20}));
    // This test never touches rage, so the pair is what the hero has from the start.
    EXPECT_EQ(window->rage_shown(), (hero_bar_s{50, 0}));
    ui.close_form("herwin");
    // The session goes after the window has closed, and the hero pointer must not be used from
    // here on. The reopened window finds no hero and shows {0, 0} instead of failing.
    core->session.reset();
    window = open(ui);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->mana_shown(), (hero_bar_s{0, 0}));
    EXPECT_EQ(window->experience_shown(), (hero_bar_s{0, 0}));
}

// Pages 0, 1 and 2 belong to the red, green and blue tabs. The tab of the page on show is the
// disabled one, which is how the checks below tell the pages apart.
TEST_F(HeroWindow, ThePageFollowsTheStatisticOrTheClassAndRuneChangesPostRedraws) {
    UI_Game_c& ui = start_hero();
    logic_unit_c* hero = make_hero();
    (void)hero;
    // Set before the window opens, because the start page is chosen then. No statistic is set yet,
    // so the class decides.
    ui.start_params.hero_class = 2;
    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->shown_page(), 2);
    EXPECT_FALSE(enabled(window, "hero_skills_blue_sheet"));
    EXPECT_TRUE(enabled(window, "hero_skills_red_sheet"));
    // Page 2 has no background control of its own in the layout, so both the red and the green one
    // must be hidden.
    EXPECT_FALSE(shown(window, "hero_skills_red_bg"));
    EXPECT_FALSE(shown(window, "hero_skills_green_bg"));
    // Opening posts one redraw by itself. The tick that follows must leave the count at 1 as long
    // as the runes are the same.
    EXPECT_EQ(window->posted_redraws(), 1);
    window->tick();
    EXPECT_EQ(window->posted_redraws(), 1) << "no rune changed";
    ui.close_form("herwin");

    // The statistic now outranks class 2, which is still set: 1 means page 0.
    ui.stat_set("hsheet", 1);
    window = open(ui);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->shown_page(), 0);
    EXPECT_TRUE(shown(window, "hero_skills_red_bg"));
    EXPECT_FALSE(enabled(window, "hero_skills_red_sheet"));
    // A tab click switches the tabs and posts its page's redraw, which
    // replaces the one still waiting; it runs at the core's next timer tick.
    window->on_button_click("hero_skills_green_sheet");
    EXPECT_EQ(window->shown_page(), 1);
    // Runs the posted redraw. The shown page changed with the click already, while the drawn page
    // is checked after this pass.
    core->realtime_timers.update(0.01);
    EXPECT_EQ(window->shown_page(), 1);
    EXPECT_EQ(window->drawn_page(), 1);
    // Stored as page plus one, so page 1 is kept as 2 and the next window would open on page 1
    // again.
    EXPECT_EQ(ui.stat_get("hsheet"), 2);
    ui.close_form("herwin");
    // A redraw posted for a window that closed before the tick is dropped.
    window = open(ui);
    // Closes without running the timers, so the redraw is still pending. No expectation follows:
    // the test passes if the next timer pass gets by without touching the closed window.
    ui.close_form("herwin");
    core->realtime_timers.update(0.01);
}

// The title from the hero's "hero_title" definition, the medal pictures and
// the hero's picture by class.
TEST_F(HeroWindow, TheSheetShowsTheTitleTheMedalsAndTheClassPicture) {
    // One opaque white 4 by 4 image, 64 bytes of 0xFF before encoding, serves for every file name,
    // since the checks compare texture names and not pixels.
    const std::vector<std::uint8_t> png =
        bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 4 * 4, 0xFF));
    for (const char* name : {"brann_bg1.png", "brave.png", "wise.png", "reward_lvl2.png"})
        add(name, std::string(png.begin(), png.end()));
    // The medal flag is the fourth property bit.
    UI_Game_c& ui = start_hero("propbits {\nb0=\nb1=\nb2=\nmedal=\n}\n");
    ui.start_params.hero_class = 1;
    // Two levels of one medal and a single level of another. The list folds the first two into one
    // entry, so three medal definitions give two medals.
    logic_unit_c* hero = make_hero("title_t {\ncategory=o\nlabel=T\nhint=T_hint\n}\n"
                                   "medal_brave_1 {\ncategory=o\npropbits=medal\nparams {\nimage=brave1.png\n}\n}\n"
                                   "medal_brave_2 {\ncategory=o\npropbits=medal\nparams {\nimage=brave.png\n}\n}\n"
                                   "medal_wise_1 {\ncategory=o\npropbits=medal\nparams {\nimage=wise.png\n}\n}\n");
    hero->set_hero_title("title_t", true);
    hero->item_count_change_by_name("mana", 1);  // the hero's item folder
    ASSERT_NE(hero->items_folder(), nullptr);
    // The folder is handed over and not deleted here. Holding medal_brave_2 makes the first medal
    // level 2, and the second stays at level 0 because nothing of it is held.
    hero->items_folder()->add(new servlib::storage_folder_c("medal_brave_2"));
    const std::vector<medal_entry_s> medals = hero->list_item_defs();
    ASSERT_EQ(medals.size(), 2u);
    EXPECT_EQ(medals[0].level, 2);
    EXPECT_EQ(medals[1].level, 0);

    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    auto* title = dynamic_cast<gui_text_c*>(window->find_control("hero_titul"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), u"<label=hero_titul_format><label=T>");
    EXPECT_EQ(title->flags() & 2u, 0u) << "shown";
    // Returns "(none)" for a missing control or one of another class, so that an empty name can
    // only mean a picture without a texture, as expected for reward_level_2.
    const auto picture = [&](const char* name) {
        auto* p = dynamic_cast<gui_picture_c*>(window->find_control(name));
        return p != nullptr ? p->texture_name() : std::string("(none)");
    };
    EXPECT_EQ(picture("reward__1"), "brave.png");
    EXPECT_EQ(picture("reward_level_1"), "reward_lvl2.png");
    EXPECT_EQ(picture("reward__2"), medals[1].icon_name());
    EXPECT_EQ(picture("reward_level_2"), "") << "a medal of level 0 leaves its level picture";
    EXPECT_EQ(picture("hero_image"), "brann_bg1.png");
    ui.close_form("herwin");

    // Without a title the text is left as the layout has it.
    hero->set_hero_title("", false);
    // The title is cleared while no window is open. The new window starts from the layout, which
    // gives the control no text, hence the empty string.
    window = open(ui);
    ASSERT_NE(window, nullptr);
    title = dynamic_cast<gui_text_c*>(window->find_control("hero_titul"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), u"");
    ui.close_form("herwin");
}

// Masks with kPauseBit on both sides, so other pause flags that may be set do not affect the
// result.
TEST_F(HeroWindow, TheWindowHoldsPauseBitFourWhileOpen) {
    UI_Game_c& ui = start_hero();
    make_hero();
    ASSERT_NE(open(ui), nullptr);
    EXPECT_NE(ui.pause_flags & game_form_hero_window_c::kPauseBit, 0u);
    ui.close_form("herwin");
    EXPECT_EQ(ui.pause_flags & game_form_hero_window_c::kPauseBit, 0u);
}

TEST_F(HeroWindow, EscapeAndHCloseOnlyWithoutModifiers) {
    UI_Game_c& ui = start_hero();
    make_hero();
    // The feed is one object for the whole process. It is reset before use and again at the end,
    // so that no held key leaks into another test.
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    struct case_s {
        std::int32_t scan;
        unsigned modifier;  // 0: none
        bool closes;
    };
    // Scan codes 1 and 35 are Escape and H. Control, Shift and Alt are each tried once and must
    // keep the window open; the last two rows are the same keys alone. Zero can stand for no
    // modifier because no key has that code.
    const case_s cases[] = {{1, platform::DIK_LCONTROL, false}, {35, platform::DIK_LSHIFT, false},
                            {1, platform::DIK_LMENU, false},    {1, 0, true},
                            {35, 0, true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.scan) + " " + std::to_string(c.modifier));
        game_form_hero_window_c* window = open(ui);
        ASSERT_NE(window, nullptr);
        // The modifier is not passed to input; the window has to find it in the keyboard state, so
        // it must be down during the call and up again before the next case.
        if (c.modifier != 0) feed.keyDown(c.modifier);
        window->input(true, 0, c.scan);
        if (c.modifier != 0) feed.keyUp(c.modifier);
        EXPECT_EQ(ui.is_form_open("herwin"), !c.closes);
        // Needed for the rows that leave the window open, and also called when the key has closed
        // it already.
        ui.close_form("herwin");
    }
    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->input(true, 114, 0x3D));
    EXPECT_TRUE(ui.is_form_open("save_load"));
    ui.close_form("save_load");
    ASSERT_NE(ui.open_form(nullptr, 0, "book", "", 0, 0), nullptr);
    // R and C, over the book opened just before: both are consumed, yet the casket stays closed.
    for (const std::int32_t scan : {19, 46}) EXPECT_TRUE(window->input(true, 0, scan)) << scan;
    EXPECT_FALSE(ui.is_form_open("casket"));
    feed.reset();
}

// R and C open the casket for spirits without a pet, else the pet screen
// for an awakened pet (its upgrades set), else nothing; over an open spell
// book or chat nothing opens. Consumed in every case.
TEST_F(HeroWindow, RAndCOpenTheCasketOrTheAwakenedPetUnlessTheBookOrTheChatIsOpen) {
    UI_Game_c& ui = start_hero();
    logic_unit_c* hero = make_hero();
    struct spirit_s {
        const char* name;
        const char* upgrades;
    };
    struct case_s {
        std::vector<spirit_s> spirits;
        const char* over;    // a form open beneath, or null
        const char* opened;  // the screen opened, or null
    };
    // Six cases, each run for both keys. A spirit named "pet" with an empty upgrade list is not
    // awakened, so it opens neither screen.
    const case_s cases[] = {
        {{{"war", ""}}, nullptr, "casket"},
        {{{"pet", "claws"}}, nullptr, "pet"},
        {{{"pet", ""}}, nullptr, nullptr},
        {{}, nullptr, nullptr},
        {{{"war", ""}}, "book", nullptr},
        {{{"pet", "claws"}}, "chat", nullptr},
    };
    for (const case_s& c : cases) {
        for (const std::int32_t scan : {19, 46}) {
            SCOPED_TRACE(std::to_string(scan) + " " + (c.over != nullptr ? c.over : "-") + " " +
                         (c.opened != nullptr ? c.opened : "-"));
            // The hero is shared by all the runs, so the spirits of the previous one are cleared
            // before new ones are put in.
            hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
            servlib::storage_folder_c folder(".spirits");
            for (const spirit_s& s : c.spirits) {
                auto* one = new servlib::storage_folder_c(s.name);
                one->add(new servlib::storage_int_c("lev", 1));
                one->add(new servlib::storage_str_c("upgs", s.upgrades));
                folder.add(one);
            }
            hero->replace_spirits(folder);
            game_form_hero_window_c* window = open(ui);
            ASSERT_NE(window, nullptr);
            // Opened after the hero window and so on top of it, before the key is sent.
            if (c.over != nullptr) ASSERT_NE(ui.open_form(nullptr, 0, c.over, "", 0, 0), nullptr);
            EXPECT_TRUE(window->input(true, 0, scan));
            // Both screens are checked every time, so a row with a null screen proves that neither
            // opened and the others that the wrong one did not.
            for (const char* screen : {"casket", "pet"})
                EXPECT_EQ(ui.is_form_open(screen), c.opened != nullptr && std::string(c.opened) == screen) << screen;
            for (const char* form : {"casket", "pet", "book", "chat", "herwin"}) ui.close_form(form);
        }
    }
}

// "rage_book" posts logic event 7 from the hero to the hero; without a
// logic server it posts nothing and makes none.
TEST_F(HeroWindow, TheRageBookPostsLogicEventSevenFromTheHeroToItself) {
    UI_Game_c& ui = start_hero();
    make_hero();
    game_form_hero_window_c* window = open(ui);
    ASSERT_NE(window, nullptr);
    // Destroyed so that the first click finds no server. The check after it uses existing(), since
    // instance() would create one and hide a mistake.
    ModuleLogicServer_c::destroy();
    EXPECT_TRUE(window->on_button_click("rage_book"));
    EXPECT_EQ(ModuleLogicServer_c::existing(), nullptr);
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    ASSERT_NE(server, nullptr);
    // Starts from an empty queue, so the single message counted below must come from the second
    // click.
    server->clear_messages();
    EXPECT_TRUE(window->on_button_click("rage_book"));
    servlib::storage_folder_c queue;
    // Writes the queue into a storage folder, where the message's fields can be read by name.
    server->messages().save_queue(server->messages().current(), queue);
    ASSERT_EQ(queue.count(), 1u);
    const auto* message = static_cast<servlib::storage_folder_c*>(queue.get(0));
    EXPECT_STREQ(message->get_str("msg").c_str(), "LOGIC_EVENT");
    EXPECT_EQ(message->get_int("par"), 7);
    EXPECT_STREQ(message->get_str("slu").c_str(), "hero");
    EXPECT_STREQ(message->get_str("tlu").c_str(), "hero");
    server->clear_messages();
    ui.close_form("herwin");
    // The server was made by this test and is global, so it is removed once the window is closed.
    ModuleLogicServer_c::destroy();
}

TEST_F(HeroWindow, TheWheelOverTheBackpackSendsOneScrollPerNotch) {
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    // The mouse and the client size are given to the feed before the input module starts, so the
    // module has a device to take up.
    feed.addMouse(u"Mouse", 3);
    feed.setClientSize(1024, 768);
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    UI_Game_c& ui = start_hero();
    make_hero();
    event_probe_c processor;
    game_form_hero_window_c* window = open(ui, &processor);
    ASSERT_NE(window, nullptr);
    gui_frameobject_c* area = window->find_control("scrollover_hero_items");
    ASSERT_NE(area, nullptr);
    InputGetMouse()->SetPosition(area->x + 10, area->y + 10);
    // Drops whatever opening the window may have sent, so that the wheel's events stand alone.
    processor.events.clear();
    // A notch is 120 units, so -240 is two notches and two events. The 100 further down is less
    // than one notch and sends nothing, though it is still consumed.
    EXPECT_TRUE(window->input(true, 4, -240));
    EXPECT_EQ(processor.events, (std::vector<std::string>{"11 inv_right", "11 inv_right"}));
    processor.events.clear();
    EXPECT_TRUE(window->input(true, 4, 100));
    EXPECT_TRUE(processor.events.empty());
    InputGetMouse()->SetPosition(5, 5);
    EXPECT_TRUE(window->input(true, 4, 240));
    EXPECT_TRUE(processor.events.empty()) << "away from the backpack";
    ui.close_form("herwin");
    ModuleInput_c::Instance()->Shutdown();
}

}  // namespace hero_window_test
