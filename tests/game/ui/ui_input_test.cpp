// The game UI's keyboard and mouse through the one input feed: key and
// button messages posted by the feed and routed as the window procedure
// routes them, forms that log what they are offered, the held-keys table,
// the double-click clock on the virtual clock, the global keys and the
// developer hot keys.
#include "engine/input/window_lists.h"
#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/screen_info.h"
#include "game/core/settings.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/army/army_items.h"
#include "game/logic/item_templates.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/window_feed.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ui_input_test {

using uitest::UiTest;

std::vector<std::string>& offered() {
    static std::vector<std::string> lines;
    return lines;
}

// A form that logs "<name> <down|up> <key> <param>" and takes what its
// `takes` answer says (everything by default).
class input_form_c : public game_form_c {
public:
    input_form_c(form_custom_processing_c* processor, const char* name, const char* kind,
                 const servlib::block_par_c* description)
        : game_form_c(name, kind, "", description, game_form_registry::mode_word_of(kind)) {
        attach_processing(processor);
    }
    bool input(bool down, std::int32_t key, std::int32_t parameter) override {
        offered().push_back(std::string(description_name()) + (down ? " down " : " up ") + std::to_string(key) + " " +
                            std::to_string(parameter));
        const bool answer = takes;
        // The form may go inside its own step: nothing of it is read after.
        if (down && during) {
            const std::function<void(std::int32_t)> step = during;
            step(key);
        }
        return answer;
    }
    bool hover() override {
        ++hovers;
        return hover_answer;
    }
    bool takes = true;
    // Run inside the form's answer to a press (events dispatched from a form).
    std::function<void(std::int32_t)> during;
    bool hover_answer = false;
    int hovers = 0;
};

game_form_c* make_input_form(form_custom_processing_c* processor, const char* name, const char* kind,
                             const std::string&, const servlib::block_par_c* description) {
    return new input_form_c(processor, name, kind, description);
}

// Scan codes.
constexpr unsigned kA = 30, kB = 48, kEsc = 1, kF3 = 61, kShift = 42, kCtrl = 29, kAlt = 56, kThree = 4, kD = 32,
                   kS = 31, kOne = 2, kKeypad7 = 71, kSnapshot = 183;

class UiInputTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        offered().clear();
        platform::InputFeed::instance().reset();
        platform::InputFeed::instance().addKeyboard(u"Keyboard");
        platform::InputFeed::instance().addMouse(u"Mouse", 5);
        drain();
    }
    void TearDown() override {
        platform::InputFeed::instance().reset();
        drain();
        UiTest::TearDown();
    }
    std::vector<const char*> probe_kinds() const override { return {"dialog", "mb", "hint", "map", "reserve"}; }

    UI_Game_c& start() {
        UI_Game_c& ui = start_ui(config("menu {\nform=dialog\n}\nsave_load {\nform=dialog\n}\n"
                                        "options {\nform=dialog\n}\n"));
        for (const char* kind : {"dialog", "map"}) game_form_registry::set_factory(kind, &make_input_form);
        ui.start();  // joins the window's key and mouse lists
        return ui;
    }
    input_form_c* open(UI_Game_c& ui, const char* name) {
        return dynamic_cast<input_form_c*>(ui.open_form_by_name(name));
    }
    // The menu and the options (the active form) in one group: a key the
    // options refuse goes on to the menu.
    std::pair<input_form_c*, input_form_c*> open_grouped(UI_Game_c& ui) {
        input_form_c* menu = open(ui, "main_menu");
        input_form_c* options = open(ui, "options");
        if (menu != nullptr && options != nullptr) {
            menu->group_index = options->group_index = 0;
            ui.restack_forms();
        }
        return {menu, options};
    }
    // Runs the posted messages as the window procedure does.
    static void drain() { uitest::drain_window_messages(); }
    static void key(unsigned dik, bool down) {
        platform::FeedKey(nullptr, dik, down);
        drain();
    }
    static void tap(unsigned dik) {
        key(dik, true);
        key(dik, false);
    }
    static void button(int b, bool down) {
        platform::FeedMouseButton(nullptr, b, down);
        drain();
    }
    static void click() {
        button(0, true);
        button(0, false);
    }
    static void ms(int n) { advance(n / 1000.0); }
};

TEST_F(UiInputTest, AutoRepeatReachesTheFormAsOnePressAndOneRelease) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    key(kA, true);
    for (int i = 0; i < 3; ++i) {
        platform::FeedKeyRepeat(nullptr, kA);
        drain();
    }
    key(kA, false);
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu down 65 30", "main_menu up 65 30"}));
    EXPECT_EQ(ui.held_key_count(), 0u);
}

TEST_F(UiInputTest, AReleaseGoesToTheFormThatTookThePressOrIsDroppedWithIt) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    key(kA, true);
    ASSERT_NE(open(ui, "options"), nullptr);  // now the active form
    key(kB, true);
    key(kA, false);
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu down 65 30", "options down 66 48", "main_menu up 65 30"}));

    // The form that took B dies: its release reaches nobody.
    offered().clear();
    ui.close_form("options");
    key(kB, false);
    EXPECT_TRUE(offered().empty());
    EXPECT_EQ(ui.held_key_count(), 0u);
}

// A dying form's records leave the table searched from the first, the
// last record filling each gap; the others still reach their form.
TEST_F(UiInputTest, ADyingFormsHeldKeysGiveTheirPlaceToTheLast) {
    UI_Game_c& ui = start();
    const auto [menu, options] = open_grouped(ui);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(options, nullptr);
    // Q W E R T: the options take Q, E and T, the menu W and R.
    for (unsigned dik = 16; dik <= 20; ++dik) {
        options->takes = dik % 2 == 0;
        key(dik, true);
    }
    EXPECT_EQ(offered(), (std::vector<std::string>{"options down 81 16", "options down 87 17", "main_menu down 87 17",
                                                   "options down 69 18", "options down 82 19", "main_menu down 82 19",
                                                   "options down 84 20"}));
    ASSERT_EQ(ui.held_key_count(), 5u);
    ui.close_form("options");
    std::vector<std::int32_t> codes;
    for (std::size_t i = 0; i < ui.held_key_count(); ++i) codes.push_back(ui.held_key_code(i));
    EXPECT_EQ(codes, (std::vector<std::int32_t>{'R', 'W'}));
    offered().clear();
    key(19, false);
    key(17, false);
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu up 82 19", "main_menu up 87 17"}));
    EXPECT_EQ(ui.held_key_count(), 0u);
}

TEST_F(UiInputTest, ASeventeenthKeyIsRefused) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    for (unsigned dik = 16; dik < 32; ++dik) key(dik, true);  // Q .. S, 16 keys
    EXPECT_EQ(ui.held_key_count(), 16u);
    EXPECT_FALSE(warned("Too many keys pressed simultaneously"));
    offered().clear();
    key(kB, true);
    EXPECT_TRUE(warned("Too many keys pressed simultaneously"));
    EXPECT_TRUE(offered().empty());
    // The held keys keep working.
    key(16, false);
    EXPECT_EQ(offered(), std::vector<std::string>{"main_menu up 81 16"});
}

// A form that answers a press by dispatching other events (as a loop that
// runs window messages does) and closing itself while it takes the press:
// the outer press is held for nobody, not for the form that took the inner
// one; the inner press stays with its form.
TEST_F(UiInputTest, EventsDispatchedInsideAFormsAnswerLeaveTheOuterPressItsOwnForm) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    input_form_c* options = open(ui, "options");
    ASSERT_NE(options, nullptr);
    options->during = [&ui](std::int32_t key) {
        if (key != 'A') return;
        ASSERT_NE(dynamic_cast<input_form_c*>(ui.open_form_by_name("save_load")), nullptr);  // now active
        EXPECT_TRUE(ui.on_input(true, 'B', 48));
        ui.close_form("options");
    };
    key(kA, true);
    EXPECT_EQ(offered(), (std::vector<std::string>{"options down 65 30", "save_load down 66 48"}));
    ASSERT_EQ(ui.held_key_count(), 2u);
    EXPECT_EQ(ui.held_key_code(0), 'B');
    EXPECT_EQ(ui.held_key_code(1), 'A');
    offered().clear();
    key(kA, false);
    key(kB, false);
    EXPECT_EQ(offered(), std::vector<std::string>{"save_load up 66 48"});
    EXPECT_EQ(ui.held_key_count(), 0u);
}

// Presses dispatched inside a form's answer fill the table: the outer press
// stays taken but is not held, and the table keeps its 16 records.
TEST_F(UiInputTest, APressTakenWhileInnerPressesFilledTheTableIsNotHeld) {
    UI_Game_c& ui = start();
    input_form_c* menu = open(ui, "main_menu");
    ASSERT_NE(menu, nullptr);
    menu->during = [&ui](std::int32_t key) {
        if (key != 'A') return;
        for (std::int32_t inner = 0; inner < 16; ++inner) EXPECT_TRUE(ui.on_input(true, 0x100 + inner, inner));
    };
    EXPECT_TRUE(ui.on_input(true, 'A', 30));
    EXPECT_TRUE(warned("Too many keys pressed simultaneously"));
    ASSERT_EQ(ui.held_key_count(), 16u);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(ui.held_key_code(i), 0x100 + static_cast<std::int32_t>(i));
    offered().clear();
    EXPECT_FALSE(ui.on_input(false, 'A', 30));
    EXPECT_TRUE(ui.on_input(false, 0x10F, 15));
    EXPECT_EQ(offered(), std::vector<std::string>{"main_menu up 271 15"});
}

// A press the active form refuses goes down the walk as it came, even when
// the refusing answer dispatched other events meanwhile; the inner press is
// held and released on its own.
TEST_F(UiInputTest, ARefusedPressGoesBelowAsItCameAfterEventsInsideTheAnswer) {
    UI_Game_c& ui = start();
    const auto [menu, options] = open_grouped(ui);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(options, nullptr);
    tap(kB);  // a first press, the active form watched from now on
    offered().clear();
    options->takes = false;
    options->during = [&ui](std::int32_t key) {
        if (key != 'A') return;
        EXPECT_TRUE(ui.on_input(true, 'B', 48));
        EXPECT_TRUE(ui.on_input(false, 'B', 48));
        EXPECT_TRUE(ui.on_input(true, 'C', 46));
    };
    key(kA, true);
    EXPECT_EQ(offered(), (std::vector<std::string>{"options down 65 30", "options down 66 48", "main_menu down 66 48",
                                                   "main_menu up 66 48", "options down 67 46", "main_menu down 67 46",
                                                   "main_menu down 65 30"}));
    ASSERT_EQ(ui.held_key_count(), 2u);
    EXPECT_EQ(ui.held_key_code(0), 'C');
    EXPECT_EQ(ui.held_key_code(1), 'A');
    offered().clear();
    key(kA, false);
    EXPECT_TRUE(ui.on_input(false, 'C', 46));
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu up 65 30", "main_menu up 67 46"}));
    EXPECT_EQ(ui.held_key_count(), 0u);

    // Refused by every form, Escape is the global key, its scan code read
    // from the event that the inner ones did not replace.
    menu->takes = false;
    options->during = [&ui](std::int32_t key) {
        if (key == 27) EXPECT_FALSE(ui.on_input(true, 'B', 48));
    };
    offered().clear();
    tap(kEsc);
    ASSERT_GE(offered().size(), 4u);
    EXPECT_EQ(offered()[0], "options down 27 1");
    EXPECT_EQ(offered()[1], "options down 66 48");
    EXPECT_NE(std::find(offered().begin() + 2, offered().end(), "main_menu down 27 1"), offered().end());
    EXPECT_NE(ui.find_form("save_load"), nullptr);
    EXPECT_EQ(ui.held_key_count(), 0u);
}

// Seeded random presses and releases, the wheel among them, while the
// active form changes its answer and closes and opens again, against
// a plain model of the held-keys table: every event reaches exactly the
// forms the model names, with the answer it gives, and the table matches.
TEST_F(UiInputTest, RandomEventsFollowTheHeldKeysModel) {
    UI_Game_c& ui = start();
    auto [menu, options] = open_grouped(ui);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(options, nullptr);
    struct held_s {
        std::int32_t key;
        input_form_c* form;  // null: the form that took it went
    };
    std::vector<held_s> held;
    std::mt19937 random(0x5EEDu);
    for (int step = 0; step < 3000; ++step) {
        offered().clear();
        std::vector<std::string> expected;
        const auto line = [&](input_form_c* form, bool down, std::int32_t key, std::int32_t parameter) {
            expected.push_back(std::string(form->description_name()) + (down ? " down " : " up ") +
                               std::to_string(key) + " " + std::to_string(parameter));
        };
        const unsigned action = random() % 24;
        const std::int32_t pick = static_cast<std::int32_t>(random() % 6);
        const std::int32_t key = pick == 5 ? 4 : 'A' + pick;
        const std::int32_t parameter = 16 + pick;
        // The menu takes every press, which keeps the walk past it out of the
        // model.
        if (action <= 1) {
            options->takes = !options->takes;
            continue;
        }
        if (action == 2) {
            // The active form goes: its keys leave the table; a new one opens.
            ui.close_form("options");
            // (The last record fills each gap.)
            for (std::size_t i = 0; i < held.size();) {
                if (held[i].form != options) {
                    ++i;
                    continue;
                }
                held[i] = held.back();
                held.pop_back();
            }
            options = open(ui, "options");
            ASSERT_NE(options, nullptr);
            options->group_index = menu->group_index;
            ui.restack_forms();
            continue;
        }
        const auto it = std::find_if(held.begin(), held.end(), [&](const held_s& h) { return h.key == key; });
        bool answer = false;
        if (action % 2 == 1) {
            if (it != held.end()) {
                answer = true;  // auto-repeat stays with the form
            } else {
                input_form_c* taker = nullptr;
                line(options, true, key, parameter);
                if (options->takes) {
                    taker = options;
                } else {
                    line(menu, true, key, parameter);
                    taker = menu;
                }
                if (taker != nullptr && key != 4) {
                    held.push_back({key, taker});
                    answer = true;
                }
            }
            EXPECT_EQ(ui.on_input(true, key, parameter), answer) << "press " << key << " at step " << step;
        } else {
            if (it != held.end()) {
                if (it->form != nullptr) {
                    line(it->form, false, key, parameter);
                    answer = it->form->takes;
                }
                held.erase(it);
            }
            EXPECT_EQ(ui.on_input(false, key, parameter), answer) << "release " << key << " at step " << step;
        }
        ASSERT_EQ(offered(), expected) << "at step " << step;
        ASSERT_EQ(ui.held_key_count(), held.size()) << "at step " << step;
        for (std::size_t i = 0; i < held.size(); ++i) ASSERT_EQ(ui.held_key_code(i), held[i].key) << "at step " << step;
    }
}

TEST_F(UiInputTest, DoubleClicksFollowTheClock) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    ms(1000);
    click();
    ms(300);
    click();
    // The second press is the pair alone; its release finds no held press
    // and reaches no form.
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu down 1 230", "main_menu up 1 230",
                                                   "main_menu down 1000 233", "main_menu up 1000 233"}));
    EXPECT_EQ(ui.held_key_count(), 0u);

    // A slow second click is a plain press and opens no window; the third
    // opens one, which the fourth closes with a double click.
    offered().clear();
    ms(1000);
    click();
    ms(600);
    click();
    ms(100);
    click();
    ms(100);
    button(0, true);
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu down 1 230", "main_menu up 1 230", "main_menu down 1 230",
                                                   "main_menu up 1 230", "main_menu down 1 230", "main_menu up 1 230",
                                                   "main_menu down 1000 233", "main_menu up 1000 233"}));
    button(0, false);

    // A move, a right button or the wheel between the clicks clears the clock.
    for (int between = 0; between < 3; ++between) {
        offered().clear();
        ms(1000);
        click();
        if (between == 0) platform::FeedMouseMove(nullptr, 1, 0, 10, 10);
        if (between == 1) platform::FeedMouseButton(nullptr, 1, true);
        if (between == 2) platform::FeedMouseWheel(nullptr, 120);
        drain();
        ms(50);
        click();
        EXPECT_EQ(offered().back(), "main_menu up 1 230") << between;
        EXPECT_EQ(std::count(offered().begin(), offered().end(), "main_menu down 1000 233"), 0) << between;
        if (between == 1) button(1, false);
    }
}

TEST_F(UiInputTest, ButtonsAndTheWheelBecomeEvents) {
    UI_Game_c& ui = start();
    input_form_c* form = open(ui, "main_menu");
    ASSERT_NE(form, nullptr);
    button(1, true);
    button(1, false);
    platform::FeedMouseWheel(nullptr, -240);
    drain();
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu down 2 231", "main_menu up 2 231", "main_menu down 4 -240"}));
    EXPECT_EQ(ui.held_key_count(), 0u);  // the wheel holds nothing

    form->hover_answer = true;
    const int before = form->hovers;
    platform::FeedMouseMove(nullptr, 3, 4, 50, 60);
    drain();
    EXPECT_EQ(form->hovers, before + 1);
    EXPECT_TRUE(ui.on_mouse_move());
    // Messages the handler does not know come back unchanged.
    EXPECT_EQ(ui.on_mouse_message(0x0207, 0), 0x0207);
}

TEST_F(UiInputTest, EscapeAndF3OpenSaveLoadUnlessClaimedOrModified) {
    UI_Game_c& ui = start();
    input_form_c* map = open(ui, "map");
    ASSERT_NE(map, nullptr);
    map->takes = false;
    ASSERT_NE(open(ui, "menu"), nullptr);
    dynamic_cast<input_form_c*>(ui.find_form("menu"))->takes = false;
    tap(kEsc);
    EXPECT_FALSE(ui.is_form_open("menu"));
    EXPECT_TRUE(ui.is_form_open("save_load"));

    ui.close_form("save_load");
    key(kShift, true);
    tap(kF3);
    key(kShift, false);
    EXPECT_FALSE(ui.is_form_open("save_load"));
    tap(kF3);
    EXPECT_TRUE(ui.is_form_open("save_load"));

    // The map screen takes Escape: nothing opens.
    ui.close_form("save_load");
    map->takes = true;
    tap(kEsc);
    EXPECT_FALSE(ui.is_form_open("save_load"));
}

// Escape and F3 that no form takes close "menu" and open "save_load" only
// without Shift, Ctrl or Alt held.
TEST_F(UiInputTest, EscapeAndF3UnderEachModifier) {
    UI_Game_c& ui = start();
    struct case_s {
        unsigned key;
        unsigned modifier;  // 0: none
        bool opens;
    } const cases[] = {
        {kEsc, 0, true},      {kF3, 0, true},      {kEsc, kShift, false}, {kF3, kShift, false},
        {kEsc, kCtrl, false}, {kF3, kCtrl, false}, {kEsc, kAlt, false},   {kF3, kAlt, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " modifier " + std::to_string(c.modifier));
        ui.close_form("save_load");
        input_form_c* menu = open(ui, "menu");
        ASSERT_NE(menu, nullptr);
        menu->takes = false;
        if (c.modifier != 0) key(c.modifier, true);
        tap(c.key);
        if (c.modifier != 0) key(c.modifier, false);
        EXPECT_EQ(ui.is_form_open("save_load"), c.opens);
        EXPECT_EQ(ui.is_form_open("menu"), !c.opens);
        ui.close_form("menu");
    }
}

// In developer mode every single event kind marks the mode as used, even
// one a form takes or one no form is offered; outside it none does.
TEST_F(UiInputTest, EachEventKindMarksDeveloperModeUsed) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);  // takes every event
    const std::string saved = personal_folder();
    set_personal_folder((root.path() + "/").c_str());
    struct case_s {
        const char* what;
        std::function<void()> send;
        std::vector<std::string> offered;
    } const cases[] = {
        {"left press", [] { button(0, true); }, {"main_menu down 1 230"}},
        {"left release", [] { button(0, false); }, {"main_menu up 1 230"}},
        {"wheel",
         [] {
             platform::FeedMouseWheel(nullptr, 120);
             drain();
         },
         {"main_menu down 4 120"}},
        {"key press", [] { key(kA, true); }, {"main_menu down 65 30"}},
        {"key release", [] { key(kA, false); }, {"main_menu up 65 30"}},
        {"print screen", [] { tap(kSnapshot); }, {}},
    };
    for (const bool developer : {true, false}) {
        if (developer)
            core->flags |= CORE_DEV_MODE;
        else
            core->flags &= ~CORE_DEV_MODE;
        for (const case_s& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (developer ? " in developer mode" : ""));
            ms(1000);  // no double click
            core->state &= ~CORE_STATE_DEV_MODE_USED;
            offered().clear();
            c.send();
            EXPECT_EQ(offered(), c.offered);
            EXPECT_EQ((core->state & CORE_STATE_DEV_MODE_USED) != 0, developer);
        }
    }
    set_personal_folder(saved.c_str());
    core->flags &= ~CORE_DEV_MODE;
}

TEST_F(UiInputTest, PrintScreenIsNeverOfferedAndStereoToggles) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    const std::string saved = personal_folder();
    set_personal_folder((root.path() + "/").c_str());
    tap(kSnapshot);
    set_personal_folder(saved.c_str());
    EXPECT_TRUE(offered().empty());
    EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/screenshots"));  // the shot was taken

    game_config_c* config = g_game_config();
    ASSERT_NE(config, nullptr);
    const bool stereo = config->EnableStereoMode;
    key(kThree, true);
    key(kD, true);  // 3 and D held: the toggle takes the press
    EXPECT_EQ(config->EnableStereoMode, !stereo);
    EXPECT_EQ(offered(), std::vector<std::string>{"main_menu down 51 4"});
    key(kD, false);
    key(kThree, false);
}

// The 3-and-D question is asked on every event: a button event while both
// are held toggles too; once either is released, or the feed is reset with
// both held, events reach the forms again.
TEST_F(UiInputTest, TheStereoKeysFollowEveryChangeOfTheKeyState) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    game_config_c* config = g_game_config();
    ASSERT_NE(config, nullptr);
    const bool stereo = config->EnableStereoMode;
    key(kThree, true);
    key(kD, true);
    EXPECT_EQ(config->EnableStereoMode, !stereo);
    button(1, true);  // no key changed: both still held
    EXPECT_EQ(config->EnableStereoMode, stereo);
    key(kD, false);
    EXPECT_EQ(config->EnableStereoMode, stereo);
    offered().clear();
    button(1, true);
    button(1, false);
    EXPECT_EQ(config->EnableStereoMode, stereo);
    EXPECT_EQ(offered(), (std::vector<std::string>{"main_menu down 2 231", "main_menu up 2 231"}));

    key(kD, true);
    EXPECT_EQ(config->EnableStereoMode, !stereo);
    platform::InputFeed::instance().reset();  // both keys gone with the keyboard
    platform::InputFeed::instance().addKeyboard(u"Keyboard");
    platform::InputFeed::instance().addMouse(u"Mouse", 5);
    offered().clear();
    EXPECT_TRUE(ui.on_input(true, 2, 231));
    EXPECT_EQ(config->EnableStereoMode, !stereo);
    EXPECT_EQ(offered(), std::vector<std::string>{"main_menu down 2 231"});
}

// Keys the feed holds before the UI's first event: the first event already
// sees 3 and D down.
TEST_F(UiInputTest, TheFirstEventSeesStereoKeysHeldBeforeIt) {
    UI_Game_c& ui = start();
    ASSERT_NE(open(ui, "main_menu"), nullptr);
    game_config_c* config = g_game_config();
    ASSERT_NE(config, nullptr);
    const bool stereo = config->EnableStereoMode;
    platform::InputFeed::instance().keyDown(kThree);  // no message reaches the UI
    platform::InputFeed::instance().keyDown(kD);
    EXPECT_TRUE(ui.on_input(true, 2, 231));
    EXPECT_EQ(config->EnableStereoMode, !stereo);
    EXPECT_TRUE(offered().empty());
    platform::InputFeed::instance().keyUp(kD);
    EXPECT_TRUE(ui.on_input(true, 2, 231));
    EXPECT_EQ(config->EnableStereoMode, !stereo);
    EXPECT_EQ(offered(), std::vector<std::string>{"main_menu down 2 231"});
    platform::InputFeed::instance().keyUp(kThree);
}

TEST_F(UiInputTest, DeveloperHotKeys) {
    add("troops.txt", "2 {\nbowman=0\n}\n3 {\nknight=1\n}\n2 {\npeasant=7\nbowman=3\n}\n2 {\ngriffin=2\n}\n");
    UI_Game_c& ui = start();
    auto made = std::make_unique<uitest::script_session_s>();
    uitest::script_session_s* session = made.get();
    core->session = std::move(made);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    int hero_atom = 0;
    core->hero_atom = &hero_atom;
    core->flags |= CORE_DEV_MODE;
    core->state &= ~CORE_STATE_DEV_MODE_USED;

    // Ctrl+1 cycles the blocks "2" that hold a unit: the empty one is skipped.
    std::vector<std::string> armies;
    for (int i = 0; i < 3; ++i) {
        key(kCtrl, true);
        tap(kOne);
        key(kCtrl, false);
        army_c army;
        army.attach(session->hero);
        armies.push_back(army.to_string());
    }
    EXPECT_EQ(armies, (std::vector<std::string>{"peasant|7|bowman|3", "griffin|2", "peasant|7|bowman|3"}));
    EXPECT_NE(core->state & CORE_STATE_DEV_MODE_USED, 0u);

    // Ctrl+Shift+Alt+S mutes the effects and says so.
    for (unsigned m : {kCtrl, kShift, kAlt}) key(m, true);
    tap(kS);
    for (unsigned m : {kCtrl, kShift, kAlt}) key(m, false);
    EXPECT_NE(core->state & CORE_STATE_DEV_SOUNDS_OFF, 0u);
    auto* line = dynamic_cast<helper_screen_info_text_c*>(core->helpers);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->label.c_str(), "sounds");
    EXPECT_STREQ(line->text.c_str(), "OFF");
    // The same chord again turns them back on.
    for (unsigned m : {kCtrl, kShift, kAlt}) key(m, true);
    tap(kS);
    for (unsigned m : {kCtrl, kShift, kAlt}) key(m, false);
    EXPECT_EQ(core->state & CORE_STATE_DEV_SOUNDS_OFF, 0u);
    line = dynamic_cast<helper_screen_info_text_c*>(core->helpers);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line->label.c_str(), "sounds");
    EXPECT_STREQ(line->text.c_str(), "ON");

    // A keypad digit counts a fat cat and opens the developer entry.
    tap(kKeypad7);
    EXPECT_EQ(ui.stat_get("m_fat_cat"), 1);
    EXPECT_TRUE(ui.is_form_open("dentry"));

    // Off developer mode the same keys do nothing.
    ui.close_form("dentry");
    core->flags &= ~CORE_DEV_MODE;
    core->state &= ~CORE_STATE_DEV_MODE_USED;
    tap(kKeypad7);
    EXPECT_EQ(ui.stat_get("m_fat_cat"), 1);
    EXPECT_FALSE(ui.is_form_open("dentry"));
    EXPECT_EQ(core->state & CORE_STATE_DEV_MODE_USED, 0u);
    core->hero_atom = nullptr;
}

TEST_F(UiInputTest, CtrlShiftDigitsRunTheItemHotKeysAndAltTakesAway) {
    const std::string items = "gold {\nhotkey=3,100\n}\nmana {\nhotkey=3,0,20\n}\ncrystal {\nhotkey=5,2\n}\n"
                              "experience {\nhotkey=4,50,200\n}\nrope {\n}\n";
    add("items.txt", items);
    const std::unique_ptr<item_table_c> table = uitest::install_item_table(items);
    UI_Game_c& ui = start();
    auto made = std::make_unique<uitest::script_session_s>();
    uitest::script_session_s* session = made.get();
    core->session = std::move(made);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    logic_unit_c* hero = session->hero;
    int hero_atom = 0;
    core->hero_atom = &hero_atom;
    core->flags |= CORE_DEV_MODE;
    const auto chord = [](std::vector<unsigned> modifiers, unsigned digit) {
        for (unsigned m : modifiers) key(m, true);
        tap(digit);
        for (unsigned m : modifiers) key(m, false);
    };
    const auto notice = [this] {
        auto* line = dynamic_cast<helper_screen_info_text_c*>(core->helpers);
        return line != nullptr ? std::string(line->text.c_str()) : std::string();
    };
    constexpr unsigned kThreeKey = 4, kFourKey = 5;

    // Digit 3: gold's count and limit by 100 (no third value), mana's limit
    // by 20 alone; crystal (digit 5) untouched.
    chord({kCtrl, kShift}, kThreeKey);
    EXPECT_EQ(hero->item_limit_by_name("gold"), 100);
    EXPECT_EQ(hero->item_count_by_name("gold"), 100);
    EXPECT_EQ(hero->item_limit_by_name("mana"), 20);
    EXPECT_EQ(hero->item_count_by_name("mana"), 0);
    EXPECT_EQ(hero->item_count_by_name("crystal"), 0);
    EXPECT_EQ(notice(), "increase <mana> by 20; now 0");

    // With Alt the same changes go down.
    chord({kCtrl, kShift, kAlt}, kThreeKey);
    EXPECT_EQ(hero->item_count_by_name("gold"), 0);
    EXPECT_EQ(hero->item_limit_by_name("mana"), 0);
    EXPECT_EQ(notice(), "decrease <mana> by -20; now 0");

    // Experience is given by its limit amount and never taken.
    chord({kCtrl, kShift}, kFourKey);
    EXPECT_EQ(hero->item_count_by_name("experience"), 200);
    EXPECT_EQ(notice(), "increase <experience> by 200; now 200");
    chord({kCtrl, kShift, kAlt}, kFourKey);
    EXPECT_EQ(hero->item_count_by_name("experience"), 200);
    EXPECT_EQ(notice(), "cant decrease experience");

    // Without a hero nothing changes and nothing is shown.
    const core_helper_c* before = core->helpers;
    ui.run_item_hotkey(3, false, nullptr);
    EXPECT_EQ(core->helpers, before);
    core->hero_atom = nullptr;
    core->flags &= ~CORE_DEV_MODE;
    set_item_templates(nullptr);
    army_item_templates().set_table(nullptr);
}

}  // namespace ui_input_test
