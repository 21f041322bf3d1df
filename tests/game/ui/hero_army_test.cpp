// The hero army panel through the control events its host forwards: the
// selection and its "divide_" buttons, moves, the last fighting stack, the
// leadership limit (move dialog, refused swap), and adding bought units.
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_slider.h"
#include "engine/servlib/text/servlang.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/core/achtung.h"
#include "game/logic/army.h"
#include "game/logic/item_templates.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/hero_army.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "tests/engine/input/log_capture.h"
#include "tests/engine/qvt/kernel/expect_fatal.h"
#include "tests/game/ui/ui_fixture.h"
#include "game/ui/ui_info_containers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hero_army_test {

using uitest::UiTest;

// The host: a bare form over a frame holding the slot controls (all but
// the one named `missing`).
class host_form_c final : public game_form_c {
public:
    // Builds hub_1 to hub_10, ramka_1 to ramka_5, divide_1 to divide_7 and hero_unit_hint_1 to
    // hero_unit_hint_10, 32 controls when nothing is missing. They start hidden, so a control that
    // shown() reports as visible was turned on after construction, by the panel or by the test
    // itself.
    explicit host_form_c(const std::string& missing = "") {
        for (int n = 1; n <= 10; ++n) {
            for (const char* prefix : {"hub_", "ramka_", "divide_", "hero_unit_hint_"}) {
                const std::string name = prefix + std::to_string(n);
                // Frames exist for the five army slots, and divide buttons for these and the first
                // two reserve slots.
                if (std::string(prefix) == "ramka_" && n > 5) continue;
                if (std::string(prefix) == "divide_" && n > 7) continue;
                // Skipped before the control is made, so neither find_control nor the frame knows
                // the missing name.
                if (name == missing) continue;
                auto* control = new gui_frameobject_c();
                control->set_name(name.c_str());
                control->hide();
                controls[name] = control;
                // The frame and the map hold the same object. A test that takes a control away
                // later has to remove it from both, as AMissingSlotFrameIsFatal does.
                panel_frame.add_object(control, true);
            }
        }
    }
    // An unknown name gives null instead of failing here, which leaves the reaction to a missing
    // control to the panel.
    gui_frameobject_c* find_control(const char* control) override {
        auto it = controls.find(control);
        return it != controls.end() ? it->second : nullptr;
    }
    // Counts how often the panel asks its host for a new hover pass; false reports that nothing
    // was hovered.
    bool hover() override {
        ++hovers;
        return false;
    }
    // Appends the pending names in their order, so tests can compare whole sequences. Without the
    // clear, the next call would record the same names a second time.
    void refresh_pending() override {
        refreshed.insert(refreshed.end(), pending_refresh.begin(), pending_refresh.end());
        pending_refresh.clear();
    }
    // at() throws for a name the host has no control for, so a misspelt name fails the test
    // instead of passing as hidden.
    bool shown(const std::string& name) const { return controls.at(name)->visible(); }
    // Lists the slot numbers in ascending order, so the result compares directly with a literal
    // such as {3, 4, 6}. It needs all seven divide controls to be present.
    std::vector<int> divides_shown() const {
        std::vector<int> out;
        for (int n = 1; n <= 7; ++n)
            if (shown("divide_" + std::to_string(n))) out.push_back(n);
        return out;
    }

    gui_frame_c panel_frame;
    std::map<std::string, gui_frameobject_c*> controls;
    // Grows over the whole test; a test that checks one action clears it just before.
    std::vector<std::string> refreshed;
    int hovers = 0;
};

// The dialogs' form: the slider and limit controls they drive.
class slider_form_c final : public game_form_c {
public:
    // The controls are named and sized first and the processor is attached last, so one that looks
    // them up while being attached finds them ready. Virtual calls made from this constructor body
    // already reach the find_control below, because the class is final and its members are built
    // by then.
    slider_form_c(form_custom_processing_c* processor, const char* name, const char* kind,
                  const servlib::block_par_c* description)
        : game_form_c(name, kind, "", description, game_form_registry::mode_word_of(kind)) {
        // Leaves the trace that made() reads back, which is how tests tell that a dialog was
        // opened.
        uitest::log().push_back("make " + std::string(name));
        lead.set_name("lim_lead");
        units.set_name("lim_units");
        slider.set_size(110, 10);
        slider.set_knob("", "", 10, 10);
        attach_processing(processor);
    }
    // Copied into a std::string because == on two char pointers would compare addresses, not text.
    // The returned pointers are members of the form and end with it.
    gui_frameobject_c* find_control(const char* control) override {
        const std::string c = control;
        if (c == "slider") return &slider;
        if (c == "lim_lead") return &lead;
        if (c == "lim_units") return &units;
        return nullptr;
    }
    gui_slider_c slider;
    gui_frameobject_c lead, units;
};

// Has the signature set_factory takes. The unnamed parameter string is dropped, and the form hands
// an empty one to its base.
game_form_c* make_slider_form(form_custom_processing_c* processor, const char* name, const char* kind,
                              const std::string&, const servlib::block_par_c* description) {
    return new slider_form_c(processor, name, kind, description);
}

// A test calls start() first: until then session is null, and army_of and army_text read the hero
// through it. The usual course is then army_of, attach, presses on slots, and a comparison of
// army_text, made() and the host's records.
class HeroArmyTest : public UiTest {
protected:
    // The leadership source and the item tables are process-wide, and the table they point to is a
    // member of this fixture. They are reset here so that the next test does not reach a destroyed
    // table or inherit these costs.
    void TearDown() override {
        set_army_leadership_source(nullptr);
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        UiTest::TearDown();
    }
    // info_kind: the kind of the unit windows' descriptions.
    UI_Game_c& start(std::int32_t leadership, const std::string& labels = "labels {\nnot_enough_leadership=Too few\n}\n",
                     const std::string& info_kind = "ibox") {
        // The configuration maps window names to form kinds. Passing "dialog" as info_kind makes
        // the two unit windows open through the slider factory as well, which
        // TheRightClicksWindowIsRestricted relies on.
        UI_Game_c& ui = start_ui(config("dlg_split {\nform=dialog\n}\ndlg_army_reserve_moving {\nform=dialog\n}\n"
                                        "info_chesspiece {\nform=" + info_kind + "\n}\ndlg_chesspiece {\nform=" +
                                            info_kind + "\n}\n"
                                        "spell_hint {\nform=hint\n}\n",
                                        labels));
        game_form_registry::set_factory("dialog", &make_slider_form);
        auto made = std::make_unique<uitest::script_session_s>();
        // The plain pointer is taken before the move, since core owns the session afterwards. It
        // stays usable as long as core keeps that session.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        // The hero's leadership counter, and what each kind costs.
        const std::string items = "leadership {\n}\n";
        // The table holds a single template, the leadership counter; the unit names used in the
        // tests get none. A load result of 0 would mean that the text was not read.
        servlib::block_par_c block;
        EXPECT_GT(block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false), 0u);
        item_table_c::load_context_s context;
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        // The hero's leadership is an item entry whose "count" is the given number, negative
        // values included: FreeUnitsOverANegativeLeadershipOfferNone starts with -5.
        auto* entry = new servlib::storage_folder_c("leadership");
        entry->add(new servlib::storage_int_c("count", leadership));
        session->hero->items_var();
        session->hero->items_folder()->add(entry);
        // Leadership per unit: 10 for a knight, 0 for a peasant, 1 for any other name. Three
        // knights thus need 30 and nine bowmen 9.
        set_army_leadership_source([](const char* name) -> std::int32_t {
            const std::string n = name;
            return n == "knight" ? 10 : n == "peasant" ? 0 : 1;
        });
        return ui;
    }
    // The position in the list is the slot, starting at 1, and {"", 0} is an empty one. This
    // writes to the hero and does not tell the panels, so a test that needs a panel's stored unit
    // information renewed calls notify_all itself.
    void army_of(const std::vector<std::pair<std::string, int>>& slots) { uitest::set_army(session->hero, slots); }
    // Gives name|count for the slots in order, with both fields blank for an empty slot and the
    // empty slots at the end left out. "||bowman|6" is an empty first slot and six bowmen in the
    // second.
    std::string army_text() { return uitest::army_text_of(session->hero); }
    void attach(common_hero_army_c& panel) { panel.attach(&host, &host.panel_frame); }
    // Sends the button-down event the host would forward for the slot's "hub_" zone and returns
    // whether the panel took it. Two left presses in a row are a pick and a drop, or a second
    // click when the slot is the same.
    bool press(common_hero_army_c& panel, int slot, bool left = true) {
        return panel.handle_event(left ? GUI_EVENT_LEFT_DOWN : GUI_EVENT_RIGHT_DOWN,
                                  ("hub_" + std::to_string(slot)).c_str());
    }
    // Holds the forms made since the log was last cleared, so tests clear the log right before the
    // press they check.
    static std::vector<std::string> made() { return uitest::logged("make"); }

    uitest::script_session_s* session = nullptr;
    item_table_c table;
    // Being a member of the fixture, the host outlives the panels that the tests keep as local
    // variables.
    host_form_c host;
};

// With the bowmen of slot 1 selected, the buttons appear on slot 3, which is empty, and on 4 and
// 6, which hold bowmen too. The knights in 2, 5 and 7 and the selected slot itself get none.
TEST_F(HeroArmyTest, SelectionShowsDivideOnlyWhereTheStackCanGo) {
    start(1000);
    army_of({{"bowman", 7}, {"knight", 2}, {"", 0}, {"bowman", 1}, {"knight", 3}, {"bowman", 2}, {"knight", 4}});
    common_hero_army_c panel;
    attach(panel);
    EXPECT_TRUE(host.shown("hero_unit_hint_1"));
    EXPECT_FALSE(host.shown("hero_unit_hint_3"));
    EXPECT_TRUE(press(panel, 1));
    EXPECT_EQ(panel.selected_slot(), 1);
    EXPECT_TRUE(host.shown("ramka_1"));
    EXPECT_EQ(host.divides_shown(), (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(host.hovers, 1);

    // A right press on any zone while a slot is selected only drops it.
    EXPECT_FALSE(press(panel, 3, false));
    // The press landed on slot 3, yet nothing moved there: with a selection, a right press cancels
    // whatever zone it hits, and it reports false.
    EXPECT_EQ(panel.selected_slot(), -1);
    EXPECT_TRUE(host.divides_shown().empty());
    EXPECT_FALSE(host.shown("ramka_1"));
    EXPECT_EQ(army_text(), "bowman|7|knight|2|||bowman|1|knight|3|bowman|2|knight|4");

    // Hovering a slot shows its frame; leaving hides it unless selected.
    EXPECT_TRUE(panel.handle_event(GUI_EVENT_HOVERED, "hero_unit_4"));
    // The zone was named "hero_unit_4" and the frame is "ramka_4": the slot number at the end of
    // the name links them.
    EXPECT_TRUE(host.shown("ramka_4"));
    EXPECT_FALSE(panel.handle_event(GUI_EVENT_NOT_HOVERED, "ramka_4"));
    EXPECT_FALSE(host.shown("ramka_4"));
    // Slot 5 is selected here, so the leave event that follows must not hide its frame as it did
    // for slot 4.
    press(panel, 5);
    panel.handle_event(GUI_EVENT_NOT_HOVERED, "ramka_5");
    EXPECT_TRUE(host.shown("ramka_5"));
    panel.drop_selection();

    // Events of other controls or kinds are not the panel's.
    EXPECT_FALSE(panel.handle_event(GUI_EVENT_LEFT_DOWN, "other_1"));
    EXPECT_FALSE(panel.handle_event(GUI_EVENT_LEFT_UP, "hub_1"));
    // An empty slot selects nothing; nor does a right click on a stack.
    EXPECT_TRUE(press(panel, 3));
    EXPECT_EQ(panel.selected_slot(), -1);
    // The right press is taken, as the true shows, but it opens the unit's window instead of
    // selecting, so no frame appears.
    EXPECT_TRUE(press(panel, 2, false));
    EXPECT_EQ(panel.selected_slot(), -1);
    EXPECT_FALSE(host.shown("ramka_2"));
}

// A right click on a stack, or a second click on the selected one, opens
// the unit's window over that slot's display unit and leaves nothing
// selected.
TEST_F(HeroArmyTest, ARightClickOrASecondClickOpensTheUnitsWindow) {
    UI_Game_c& ui = start(1000);
    army_of({{"bowman", 7}, {"knight", 2}});
    common_hero_army_c panel;
    attach(panel);
    struct case_s {
        const char* form;
        int slot;
        bool second_click;
        const char* unit;
        std::int32_t count;
    } const cases[] = {
        {"info_chesspiece", 2, false, "knight", 2},
        {"dlg_chesspiece", 1, true, "bowman", 7},
    };
    for (const case_s& c : cases) {
        // The second-click case needs a press that selects before the one that opens the window.
        // The check between them shows that the window does not come too early.
        if (c.second_click) {
            press(panel, c.slot);
            EXPECT_EQ(panel.selected_slot(), c.slot) << c.form;
            EXPECT_EQ(ui.find_form(c.form), nullptr) << c.form;  // the first click only selects
            press(panel, c.slot);
        } else {
            press(panel, c.slot, false);
        }
        EXPECT_EQ(panel.selected_slot(), -1) << c.form;
        game_form_c* window = ui.find_form(c.form);
        ASSERT_NE(window, nullptr) << c.form;
        auto* shown = dynamic_cast<cpinfo_processing_c*>(window->processor());
        ASSERT_NE(shown, nullptr) << c.form;
        // army_slot() counts from 1 like the "hub_" names, whereas actor_index() in the unit
        // information counts from 0.
        EXPECT_EQ(shown->army_slot(), c.slot) << c.form;
        EXPECT_EQ(client_arena_actor_c::get_unit_name(shown->unit()), c.unit) << c.form;
        ASSERT_NE(shown->params(), nullptr) << c.form;
        EXPECT_EQ(shown->params()->count, c.count) << c.form;
        // Closed so that the next case starts without a window and finds only its own.
        ui.close_form(c.form);
    }
    EXPECT_EQ(army_text(), "bowman|7|knight|2");
}

// The right click asks for its window restricted, the second click not: a
// kind refused in restricted mode ("dialog") opens only the second, and
// the refused window's processor is closed at once (it refreshes every
// slot of the panel and goes).
TEST_F(HeroArmyTest, TheRightClicksWindowIsRestricted) {
    UI_Game_c& ui = start(1000, "labels {\nnot_enough_leadership=Too few\n}\n", "dialog");
    army_of({{"bowman", 7}, {"knight", 2}});
    common_hero_army_c panel;
    attach(panel);
    struct case_s {
        const char* form;
        bool second_click;
        bool opens;
    } const cases[] = {
        {"info_chesspiece", false, false},
        {"dlg_chesspiece", true, true},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.form);
        if (c.second_click) press(panel, 1);
        // Cleared after the selecting press, so that the names found below come from the press
        // that asks for the window.
        host.refreshed.clear();
        // The flag doubles as the mouse button: true sends the left press that completes the
        // second click, false the right press.
        press(panel, 1, c.second_click);
        EXPECT_EQ(panel.selected_slot(), -1);
        EXPECT_EQ(ui.find_form(c.form) != nullptr, c.opens);
        // The window's close refreshes the panel: at once when refused,
        // else when the window goes.
        const bool refreshed =
            std::find(host.refreshed.begin(), host.refreshed.end(), "hero_unit_10") != host.refreshed.end();
        // "hero_unit_10" belongs to the last slot and serves as the mark of a refresh that went
        // over the whole panel. It must be present after a refusal and absent while the window
        // stands.
        EXPECT_EQ(refreshed, !c.opens);
        if (c.opens) {
            ui.close_form(c.form);
            EXPECT_NE(std::find(host.refreshed.begin(), host.refreshed.end(), "hero_unit_10"), host.refreshed.end());
        }
        EXPECT_TRUE(ui.open_forms().empty());
    }
    EXPECT_EQ(army_text(), "bowman|7|knight|2");
}

// The unit information of a stack: null for no stack, else a "cpi"
// container named after the unit with its count and the army's morale on
// its block; the right click registers it for the window.
TEST_F(HeroArmyTest, UnitInfoNamesTheStackAndCarriesTheArmysMorale) {
    UI_Game_c& ui = start(1000);
    army_of({{"bowman", 7}});
    common_hero_army_c panel;
    attach(panel);
    // Four ways to have no stack: -1 with nothing selected, 0 below the first slot, 2 empty and 11
    // past the last slot.
    for (std::int32_t slot : {-1, 0, 2, 11}) EXPECT_EQ(panel.build_unit_info(slot, false), nullptr) << slot;

    // The capture has to exist before the information is built, because the hook's log line is
    // written during that call.
    testing_support::LogCapture calls;
    arena_actor_info_c* info = panel.build_unit_info(1, false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->unit_name(), "bowman");
    EXPECT_EQ(info->actor_index(), 0);
    EXPECT_EQ(info->params().count, 7);
    // Both values start as something the checks would not accept as an answer, so a call that
    // failed to write the flag would be noticed.
    bool flag = true;
    std::int32_t morale = 99;
    ASSERT_TRUE(ui.get_army_morale(0, flag, morale));
    ASSERT_FALSE(flag);
    for (const char* name : {"@mo@fake", "attack_moral_bonus", "defense_moral_bonus"})
        EXPECT_TRUE(info->params().has_modificator(name)) << name;
    // The unit's morale is the army's, held within -5 to 5: an army morale of 7 would show as 5.
    EXPECT_EQ(info->params().get_moral(), std::clamp(morale, -5, 5));
    bool hooked = false;
    for (const auto& r : calls.records) hooked = hooked || r.text.find(u"(on_army_unit_changed:bowman)") != std::u16string::npos;
    EXPECT_TRUE(hooked);
    // The caller holds a reference to the result and gives it back with release(), as the test
    // does for each one it receives.
    info->release();

    // Slot -1 is the selected stack; drop lets the selection go.
    press(panel, 1);
    ASSERT_EQ(panel.selected_slot(), 1);
    info = panel.build_unit_info(-1, true);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->unit_name(), "bowman");
    EXPECT_EQ(panel.selected_slot(), -1);
    info->release();

    // The right click's window reads the stack's registered container.
    press(panel, 1, false);
    ASSERT_NE(ui.find_form("info_chesspiece"), nullptr);
    auto* registered = dynamic_cast<arena_actor_info_c*>(ui.find_info_container("cpi"));
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->unit_name(), "bowman");
    EXPECT_EQ(registered->actor_index(), 0);
    EXPECT_EQ(registered->picture("face"), "bowman.png");
    ui.close_form("info_chesspiece");
}

TEST_F(HeroArmyTest, MovesMergesAndSwapsWithinLeadership) {
    start(1000);
    army_of({{"bowman", 7}, {"knight", 2}, {"", 0}, {"bowman", 1}});
    common_hero_army_c panel;
    attach(panel);
    // A stack onto an empty slot moves whole; onto its own kind it merges.
    press(panel, 1);
    // The seven bowmen go to slot 3 and leave slot 1 empty. Slot 4 then drops its one bowman on
    // them, which makes eight.
    press(panel, 3);
    EXPECT_EQ(army_text(), "||knight|2|bowman|7|bowman|1");
    EXPECT_EQ(panel.selected_slot(), -1);
    press(panel, 4);
    press(panel, 3);
    EXPECT_EQ(army_text(), "||knight|2|bowman|8");
    // Another kind swaps, army into reserve too.
    press(panel, 2);
    press(panel, 3);
    EXPECT_EQ(army_text(), "||bowman|8|knight|2");
    press(panel, 3);
    press(panel, 2);
    // The bowmen are the only fighting stack, yet they may go to the reserve, because the swap
    // brings the knight into the army in their place.
    army_of({{"bowman", 5}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"knight", 1}});
    press(panel, 1);
    press(panel, 6);
    EXPECT_EQ(army_text(), "knight|1|||||||||bowman|5");
    // Every panel hears of a change.
    EXPECT_FALSE(host.refreshed.empty());
}

TEST_F(HeroArmyTest, TheLastFightingStackStaysOrSplits) {
    UI_Game_c& ui = start(1000);
    army_of({{"bowman", 1}});
    common_hero_army_c panel;
    attach(panel);
    press(panel, 1);
    uitest::log().clear();
    // Slot 7 is in the reserve, so the move would leave the five fighting slots empty. A single
    // bowman cannot be split either, so nothing opens and the selection stays.
    press(panel, 7);
    EXPECT_EQ(army_text(), "bowman|1");
    EXPECT_EQ(panel.selected_slot(), 1);
    EXPECT_TRUE(made().empty());

    panel.drop_selection();
    army_of({{"bowman", 5}});
    press(panel, 1);
    // With five bowmen the same move opens the split dialog. The army is unchanged at this point,
    // as the units move through the dialog and not through the press.
    press(panel, 7);
    EXPECT_EQ(made(), (std::vector<std::string>{"dlg_split"}));
    EXPECT_EQ(army_text(), "bowman|5");
    EXPECT_EQ(panel.selected_slot(), -1);
    EXPECT_NE(ui.find_info_container("spl"), nullptr);
}

TEST_F(HeroArmyTest, DivideButtonAlwaysSplits) {
    start(1000);
    army_of({{"bowman", 6}, {"bowman", 2}});
    common_hero_army_c panel;
    attach(panel);
    press(panel, 1);
    uitest::log().clear();
    // A plain press on slot 2 would merge the two stacks into eight bowmen. The button asks for
    // the split dialog even without Shift.
    EXPECT_TRUE(panel.handle_event(GUI_EVENT_CLICK, "divide_2"));
    EXPECT_EQ(made(), (std::vector<std::string>{"dlg_split"}));
    EXPECT_EQ(army_text(), "bowman|6|bowman|2");
}

// Shift held at the drop (the asynchronous key state of the one feed)
// opens the split dialog over an empty or same-unit slot and moves nothing;
// released, the stack moves whole or merges.
TEST_F(HeroArmyTest, ShiftHeldAtTheDropOpensTheSplitDialog) {
    UI_Game_c& ui = start(1000);
    platform::InputFeed& feed = platform::InputFeed::instance();
    // The feed is one object for the whole process, so keys or devices left by an earlier test are
    // dropped before a keyboard is added.
    feed.reset();
    feed.addKeyboard();
    struct case_s {
        const char* what;
        std::vector<std::pair<std::string, int>> army;
        bool shift;
        std::vector<std::string> made;
        const char* after;
    } const cases[] = {
        {"empty slot, Shift", {{"bowman", 6}, {"", 0}}, true, {"dlg_split"}, "bowman|6"},
        {"same unit, Shift", {{"bowman", 6}, {"bowman", 2}}, true, {"dlg_split"}, "bowman|6|bowman|2"},
        {"empty slot", {{"bowman", 6}, {"", 0}}, false, {}, "||bowman|6"},
        {"same unit", {{"bowman", 6}, {"bowman", 2}}, false, {}, "||bowman|8"},
    };
    common_hero_army_c panel;
    attach(panel);
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        army_of(c.army);
        EXPECT_TRUE(press(panel, 1));
        EXPECT_EQ(panel.selected_slot(), 1);
        uitest::log().clear();
        // The key goes down after the stack was picked and up right after the drop, so the result
        // depends on its state at the second press alone.
        if (c.shift) feed.keyDown(platform::DIK_LSHIFT);
        EXPECT_TRUE(press(panel, 2));
        if (c.shift) feed.keyUp(platform::DIK_LSHIFT);
        EXPECT_EQ(made(), c.made);
        EXPECT_EQ(army_text(), c.after);
        EXPECT_EQ(panel.selected_slot(), -1);
        EXPECT_EQ(ui.is_form_open("dlg_split"), c.shift);
        // Runs for the cases without a dialog too, where there is nothing to close.
        ui.close_form("dlg_split");
    }
    // The checks above are EXPECTs, which do not leave the test early, so this reset is reached
    // even after a failed case.
    feed.reset();
}

// The highlight frames of the army slots must exist: attaching drops the
// selection, which hides every one of them, and hovering an army slot
// shows its own; a missing one stops the game. Reserve slots have none.
TEST_F(HeroArmyTest, AMissingSlotFrameIsFatal) {
    start(1000);
    army_of({{"bowman", 6}});
    // The first and the last of the five frames are tried, which covers both ends of the range
    // that attaching walks through.
    for (const char* missing : {"ramka_1", "ramka_5"}) {
        host_form_c bare(missing);
        common_hero_army_c panel;
        fataltest::expect_fatal(missing, [&] { panel.attach(&bare, &bare.panel_frame); });
    }

    common_hero_army_c panel;
    attach(panel);
    // The panel was attached while the host was complete, so the lack shows only on hovering. The
    // frame is served first, since the map entry is what finds the object.
    host.panel_frame.remove_object(host.controls.at("ramka_3"));
    host.controls.erase("ramka_3");
    // A reserve slot without a frame is still accepted, unlike slot 3 below.
    EXPECT_TRUE(panel.handle_event(GUI_EVENT_HOVERED, "hub_7"));
    EXPECT_TRUE(panel.handle_event(GUI_EVENT_HOVERED, "hub_2"));
    EXPECT_TRUE(host.shown("ramka_2"));
    fataltest::expect_fatal("hovered ramka_3", [&] { panel.handle_event(GUI_EVENT_HOVERED, "hub_3"); });
}

TEST_F(HeroArmyTest, LeadershipLimitsMovesAndSwapsIntoTheArmy) {
    UI_Game_c& ui = start(45);
    // Knights cost 10: 2 fight, 3 wait in the reserve.
    army_of({{"knight", 2}, {"bowman", 4}, {"", 0}, {"", 0}, {"", 0}, {"knight", 3}, {"bowman", 9}});
    common_hero_army_c panel;
    attach(panel);
    // The count given is added to the knights already fighting: 45 - (2 + 2) x 10 = 5, and with
    // three more 45 - (2 + 3) x 10 = -5. The four bowmen take nothing from it, so the limit is
    // worked out for each kind by itself.
    EXPECT_EQ(common_hero_army_c::leadership_left("knight", 2), 5);
    EXPECT_EQ(common_hero_army_c::leadership_left("knight", 3), -5);
    press(panel, 6);
    uitest::log().clear();
    // All three knights together would need 50 of 45, so the drop on an empty slot opens the
    // dialog instead of moving the stack.
    press(panel, 3);
    EXPECT_EQ(made(), (std::vector<std::string>{"dlg_army_reserve_moving"}));
    EXPECT_EQ(army_text(), "knight|2|bowman|4|||||||knight|3|bowman|9");
    // 45 leadership, 2 knights fighting: 2 more may come, 25 left for them.
    auto* mov = dynamic_cast<dprocess_units::mov_from_reserve_dialog_processing_c*>(ui.find_info_container("mov"));
    ASSERT_NE(mov, nullptr);
    auto* dialog = dynamic_cast<slider_form_c*>(ui.find_form("dlg_army_reserve_moving"));
    ASSERT_NE(dialog, nullptr);
    // The slider starts at what the leadership allows, 25 / 10 cut down to 2, while its range goes
    // up to the 3 knights in the reserve stack.
    EXPECT_EQ(dialog->slider.get_value(), 2);
    EXPECT_EQ(dialog->slider.range_max(), 3);
    EXPECT_FALSE(mov->blocked());
    ui.close_form("dlg_army_reserve_moving");

    // The reserve knights cannot swap with the army's bowmen.
    uitest::log().clear();
    press(panel, 6);
    // The swap would bring the fighting knights to five, which need 50. A swap cannot be done in
    // part, so a warning comes instead of the dialog.
    press(panel, 2);
    EXPECT_EQ(made(), (std::vector<std::string>{"message_box"}));
    auto* box = dynamic_cast<mb_processing_c*>(ui.find_form("message_box")->processor());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->style(), u"warning");
    EXPECT_EQ(box->text(), u"Too few");
    ui.close_form("message_box");
    EXPECT_EQ(army_text(), "knight|2|bowman|4|||||||knight|3|bowman|9");
    EXPECT_EQ(panel.selected_slot(), -1);
    // Bowmen from the reserve for army knights is fine.
    press(panel, 7);
    // Nine bowmen join the four that fight, 13 of 45 at one point each, and the two knights leave
    // the army, so the swap goes through.
    press(panel, 1);
    EXPECT_EQ(army_text(), "bowman|9|bowman|4|||||||knight|3|knight|2");
}

// Peasants cost 0, so their number cannot be found by dividing the leadership by the cost. With -5
// leadership the dialog must still offer none and stay blocked, though the units themselves are
// free.
TEST_F(HeroArmyTest, FreeUnitsOverANegativeLeadershipOfferNone) {
    UI_Game_c& ui = start(-5);
    army_of({{"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"peasant", 4}});
    common_hero_army_c panel;
    attach(panel);
    press(panel, 6);
    uitest::log().clear();
    press(panel, 1);
    EXPECT_EQ(made(), (std::vector<std::string>{"dlg_army_reserve_moving"}));
    auto* mov = dynamic_cast<dprocess_units::mov_from_reserve_dialog_processing_c*>(ui.find_info_container("mov"));
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(mov->target_count(), 0);
    EXPECT_TRUE(mov->blocked());
}

TEST_F(HeroArmyTest, ARefusedSwapWithoutLabelsIsLoggedOnly) {
    start(0, "");
    army_of({{"bowman", 1}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"knight", 3}});
    common_hero_army_c panel;
    attach(panel);
    // Emptied so that the text found below was logged by this test and not by an earlier one.
    DAchtungRecentTexts().clear();
    press(panel, 6);
    uitest::log().clear();
    // Three knights need 30 and the hero has 0, so the swap is refused. The missing labels change
    // only how that is reported: a log entry and no message box.
    press(panel, 1);
    EXPECT_TRUE(made().empty());
    EXPECT_TRUE(DAchtungRecentTexts().contains("labels configuration not found"));
    EXPECT_EQ(army_text(), "bowman|1|||||||||knight|3");
}

TEST_F(HeroArmyTest, BoughtUnitsJoinTheirKindOrTheFirstEmptySlot) {
    start(1000);
    army_of({{"a", 2}, {"", 0}, {"a", 3}, {"b", 1}});
    common_hero_army_c panel;
    attach(panel);
    std::int32_t slot = 0;
    // The last argument is how many slots are searched. Slots 1 and 3 both hold this kind, and the
    // first of them gets the units: 2 + 4 = 6.
    EXPECT_TRUE(hero_army_add_units("a", 4, &slot, 5));
    EXPECT_EQ(slot, 1);
    EXPECT_TRUE(hero_army_add_units("c", 5, &slot, 5));
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(army_text(), "a|6|c|5|a|3|b|1");
    EXPECT_EQ(hero_army_slot_count(2), 5);
    // No room among the first slots searched.
    EXPECT_FALSE(hero_army_add_units("d", 1, &slot, 4));
    EXPECT_EQ(slot, 2);
    EXPECT_TRUE(hero_army_add_units("d", 1, &slot, 5));
    EXPECT_EQ(slot, 5);
}

TEST_F(HeroArmyTest, SelectedSlotReadsWritesAndDismisses) {
    start(1000);
    army_of({{"a", 2}, {"b", 3}});
    common_hero_army_c panel;
    attach(panel);
    // Filled with values that are not the answer, to show that reading without a selection
    // overwrites both with an empty name and 0.
    std::string unit = "x";
    std::int32_t count = 9;
    hero_army_get_slot(&panel, &unit, &count);
    EXPECT_EQ(unit, "");
    EXPECT_EQ(count, 0);
    press(panel, 2);
    hero_army_get_slot(&panel, &unit, &count);
    EXPECT_EQ(unit, "b");
    EXPECT_EQ(count, 3);
    hero_army_set_slot(&panel, "c", 4);
    EXPECT_EQ(army_text(), "a|2|c|4");
    // A count of 0 removes the stack, and the selection goes with it because slot 2 is now empty.
    panel.set_selected_count(0);
    EXPECT_EQ(army_text(), "a|2");
    EXPECT_EQ(panel.selected_slot(), -1);
}

TEST_F(HeroArmyTest, EveryPanelUpdatesOnceWithoutAHeroNothing) {
    start(1000);
    army_of({{"a", 2}});
    common_hero_army_c first, second;
    attach(first);
    host_form_c other;
    second.attach(&other, &other.panel_frame);
    host.refreshed.clear();
    other.refreshed.clear();
    // Called on one panel, it reaches the other as well. Each of the two slots refreshes four
    // controls, in the same order on both hosts and with no name repeated.
    first.update_slots(1, 7);
    const std::vector<std::string> expected = {"hero_unit_1", "hero_unit_poloska_1", "huc_1", "hero_umorale_1",
                                               "hero_unit_7", "hero_unit_poloska_7", "huc_7", "hero_umorale_7"};
    EXPECT_EQ(host.refreshed, expected);
    EXPECT_EQ(other.refreshed, expected);
    // Without a hero the panel refreshes nothing, leaves presses to others and counts 0 units,
    // instead of reading through the null pointer.
    session->hero = nullptr;
    host.refreshed.clear();
    first.update_slots(1, -1);
    EXPECT_TRUE(host.refreshed.empty());
    EXPECT_FALSE(press(first, 1));
    EXPECT_EQ(hero_army_slot_count(1), 0);
}

// The army hint opens the real hint form.
class HeroArmyHintTest : public HeroArmyTest {
protected:
    // "hint" is not among these kinds, so "spell_hint" opens with its real processor, whose
    // request the test reads.
    std::vector<const char*> probe_kinds() const override {
        return {"dialog", "mb", "map", "building", "reserve", "ibox", "arena", "hero"};
    }
};

TEST_F(HeroArmyHintTest, AnArmySlotsHintShowsItsUnitsTextsOverItsZone) {
    UI_Game_c& ui = start(1000);
    core->language->set_label(nullptr, u"army_hint_header_map", servlib::lang_str_t(u"Troop"));
    army_of({{"bowman", 7}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"pike", 2}});
    common_hero_army_c panel;
    attach(panel);
    gui_frameobject_c* zone = host.controls.at("hero_unit_hint_1");
    ASSERT_TRUE(zone->visible());  // the slot holds units
    EXPECT_FALSE(host.controls.at("hero_unit_hint_2")->visible());
    // The fractions tell the two ways of rounding apart. The right edge is 10 + 30 = 40, from
    // parts already cut, where the sum 41.65 would give 41. The bottom is the sum 20.5 + 40.6 =
    // 61.1 cut to 61, where cut parts would give 60.
    zone->x = 10.75f;
    zone->y = 20.5f;
    zone->w = 30.9f;
    zone->h = 40.6f;
    ASSERT_NE(panel.unit_info(0), nullptr);
    client_arena_actor_c* unit = panel.unit_info(0)->unit();
    ASSERT_NE(unit, nullptr);

    // The hint opens although the event is reported as not taken, so the host can go on handling
    // it.
    EXPECT_FALSE(panel.handle_event(GUI_EVENT_INSIDE_FRIGID, "hero_unit_hint_1"));
    ASSERT_TRUE(ui.is_form_open("spell_hint"));
    EXPECT_EQ(panel.hint_slot(), 0);
    auto* hint = dynamic_cast<hint_processing_c*>(ui.find_form("spell_hint")->processor());
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->request.header, u"Troop");
    EXPECT_EQ(hint->request.text, u"<label=army_hint_map>");  // no such label: kept as written
    // Whole pixels, cut toward zero; the bottom from y + height.
    EXPECT_EQ((std::vector<std::int32_t>{hint->request.object_left, hint->request.object_top, hint->request.object_right,
                                         hint->request.object_bottom}),
              (std::vector<std::int32_t>{10, 20, 40, 61}));
    auto* texts = dynamic_cast<gen_text_c*>(ui.find_info_container("gen"));
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(texts->client(), unit);
    EXPECT_FALSE(gen_text_c::publishing_locked());

    // The same zone again opens nothing new; leaving it closes the hint.
    ui.close_form("spell_hint");
    // The test closed the form behind the panel's back. The panel still remembers zone 0 as the
    // current one, so it does not open the hint again.
    EXPECT_FALSE(panel.handle_event(GUI_EVENT_INSIDE_FRIGID, "hero_unit_hint_1"));
    EXPECT_FALSE(ui.is_form_open("spell_hint"));
    ASSERT_FALSE(panel.handle_event(GUI_EVENT_INSIDE_FRIGID, "hero_unit_hint_2"));
    // The zone is remembered even though it is hidden and shows no hint; leaving it is what sets
    // the number back to -1.
    EXPECT_EQ(panel.hint_slot(), 1);
    EXPECT_FALSE(ui.is_form_open("spell_hint"));  // a hidden zone: nothing
    EXPECT_FALSE(panel.handle_event(GUI_EVENT_NOT_HOVERED, "hero_unit_hint_2"));
    EXPECT_EQ(panel.hint_slot(), -1);
    // A reserve slot keeps no unit information: no hint.
    host.controls.at("hero_unit_hint_6")->show();
    EXPECT_FALSE(panel.handle_event(GUI_EVENT_INSIDE_FRIGID, "hero_unit_hint_6"));
    EXPECT_FALSE(ui.is_form_open("spell_hint"));
}

TEST_F(HeroArmyTest, EachArmySlotUpdateRebuildsItsUnitInformation) {
    start(1000);
    army_of({{"bowman", 7}});
    common_hero_army_c panel;
    attach(panel);
    // An empty army slot still has its information object, with no unit in it. A reserve index
    // gives null instead, as the last check shows for 5.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(panel.unit_info(i)->unit(), nullptr) << i;  // empty slots
    cpinfo_processing_c* before = panel.unit_info(0);
    ASSERT_NE(before->unit(), nullptr);
    EXPECT_EQ(before->army_slot(), 1);
    EXPECT_EQ(before->params()->count, 7);
    army_of({{"bowman", 9}});
    // army_of changed the hero alone, so the panel learns of the nine bowmen here. The object is
    // asked for again afterwards, since the rebuild may have replaced the one read before.
    common_hero_army_c::notify_all(1, 7);
    ASSERT_NE(panel.unit_info(0), nullptr);
    EXPECT_EQ(panel.unit_info(0)->params()->count, 9);
    EXPECT_EQ(panel.unit_info(5), nullptr);
}

}  // namespace hero_army_test
