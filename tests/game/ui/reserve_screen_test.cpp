// The army reserve over the adventure-map screen: its place beside
// "reserve_open", the two reserve positions (pictures, strips, counts),
// clicks forwarded to the map's army panel ("hub_6", "hub_7", "divide_7"),
// the selection highlight, closing, and no army change reaching a closed
// reserve; and the hero window's reserve positions through the same helper.
#include "tests/game/ui/map_fixture.h"

#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_particle.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/army/army_items.h"
#include "game/army/item_table.h"
#include "game/logic/army.h"
#include "game/logic/item_templates.h"
#include "game/ui/forms/army_reserve_slots.h"
#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/form_reserve.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace reserve_screen_test {

// Stands in as the form's processor: it records each event as "number control", such as "14
// divide_7", so a test can compare both the kind of event and its order. It returns true for every
// event.
class event_probe_c final : public uitest::probe_processor_c {
public:
    bool event(game_form_c&, form_event_t event, const char* control) override {
        events.push_back(std::to_string(event) + " " + control);
        return true;
    }
    std::vector<std::string> events;
};

// The layout text wants the right and bottom edges, not a size, so they are computed here: 700,
// 600 with 30 x 30 becomes "700 600 730 630". `more` goes in just before the closing line and must
// end with its own line break.
std::string object(const char* kind, const std::string& name, int x, int y, int w, int h, const std::string& more = "") {
    return std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " + std::to_string(y + h) +
           "\n" + more + "gui_object_end\n";
}

// The three states get different picture files, so a test can tell from the texture name alone
// which picture a button shows: rn normal, rf focused, rd disabled.
std::string gt_button(const std::string& name, int x, int y) {
    return object("button_gt", name, x, y, 40, 40,
                  "gui_object_button_normal rn.png mmenu x 0 0 0 0 0 0\n"
                  "gui_object_button_focused rf.png mmenu x 0 0 0 0 0 0\n"
                  "gui_object_button_disabled rd.png mmenu x 0 0 0 0 0 0\n");
}

class ReserveScreen : public uitest::MapScreen {
protected:
    // "map" and "reserve" are not in this list, because start_reserve() registers the real forms
    // for them.
    std::vector<const char*> probe_kinds() const override {
        return {"building", "arena", "menu", "save_load", "bigmap", "book", "quests_journal"};
    }
    // Clears the leadership source and the item table while `table` is still alive. The fixture's
    // members are destroyed only after TearDown, so without this a later test could meet a pointer
    // to a freed table.
    void TearDown() override {
        set_army_leadership_source(nullptr);
        army_item_templates().set_table(nullptr);
        uitest::MapScreen::TearDown();
    }
    // Builds layouts, pictures, forms and a session with a hero, in that order, and returns the
    // UI. Filling the army and opening the forms is left to each test, because the tests differ in
    // which form comes first and with which processor.
    UI_Game_c& start_reserve() {
        use_screen_1024();
        // The map has troop slots 1 to 7 but dividers only up to 5; "divide_6" and "divide_7"
        // exist in the reserve's layout. The opener's place at 700, 600 is what the reserve's own
        // position is later measured from.
        std::string map = "gui_begin 1024 768\n";
        map += object("button", "reserve_open", 700, 600, 30, 30);
        for (int n = 1; n <= 7; ++n) map += object("simple_text", "hub_" + std::to_string(n), 40 * n, 700, 30, 30);
        for (int n = 1; n <= 5; ++n) map += object("simple_text", "ramka_" + std::to_string(n), 40 * n, 660, 30, 30);
        for (int n = 1; n <= 5; ++n) map += object("simple_text", "divide_" + std::to_string(n), 40 * n, 620, 30, 30);
        add("map.txt", map + "gui_end\n");
        std::string reserve = "gui_begin 1024 768\n";
        for (int n = 1; n <= 2; ++n) {
            reserve += gt_button("reserve_unit_" + std::to_string(n), 10 + 60 * n, 10);
            reserve += object("simple_text", "reserve_unit_poloska_" + std::to_string(n), 10 + 60 * n, 55, 40, 4);
            reserve += object("simple_text", "ruc_" + std::to_string(n), 10 + 60 * n, 60, 40, 10);
        }
        // All three share one rectangle. That does no harm, since the tests send events by control
        // name and never by screen position.
        for (const char* name : {"divide_6", "divide_7", "reserve_close"})
            reserve += object("button", name, 200, 10, 20, 20);
        add("reserve.txt", reserve + "gui_end\n");
        // `reserve` still lacks its "gui_end" here, because the line above added it only to a
        // temporary. The hero window can therefore go on with the same text and gets reserve
        // controls with identical names.
        std::string hero = reserve;
        for (int n = 1; n <= 10; ++n) hero += object("simple_text", "hub_" + std::to_string(n), 40 * n, 700, 30, 30);
        for (int n = 1; n <= 5; ++n) hero += object("simple_text", "ramka_" + std::to_string(n), 40 * n, 660, 30, 30);
        add("hero.txt", hero + "gui_end\n");
        for (const char* png : {"rn.png", "rf.png", "rd.png", "U.png", "bowman.png", "knight.png"}) {
            // Each picture is the same 4 x 4 RGBA block of 64 equal bytes. Only the file names
            // matter to the tests, which compare texture names and not pixels.
            const std::vector<std::uint8_t> bytes =
                bitmap_test::encode_png(4, 4, PNG_COLOR_TYPE_RGBA, 8, std::vector<std::uint8_t>(4 * 4 * 4, 0x80));
            add(png, std::string(bytes.begin(), bytes.end()));
        }
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The command is static so that it outlives the single test, and the lookup keeps a second
        // test in the same process from registering it again.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        // The names under "forms" are the ones open_form() takes, and "form=" picks the registered
        // kind. "dlg_split" is a plain dialog without an army panel, which the drag lock test
        // needs, and "join_army_to_reserve" names the arrival effect.
        UI_Game_c& ui = start_ui(
            "forms {\nmain_menu {\nform=dialog\n}\nmap {\nform=map\nui=map.txt\n}\n"
            "reserve {\nform=reserve\nui=reserve.txt\n}\nherwin {\nform=hero\nui=hero.txt\n}\nmessage_box {\nform=mb\n}\n"
            "dlg_split {\nform=dialog\n}\ndlg_army_reserve_moving {\nform=dialog\n}\n}\n"
            "labels {\nnot_enough_leadership=Too few\n}\n"
            "effects {\njoin_army_to_reserve {\nparticle=sparks\ndelay=-1\n}\n}\n");
        // Any factory already set under the two names is cleared before the real form is
        // registered, so these tests run the real map and reserve forms.
        game_form_registry::set_factory("map", nullptr);
        register_map_form();
        game_form_registry::set_factory("reserve", nullptr);
        register_reserve_form();
        // A hero of leadership 1000; every kind costs 1.
        auto made = std::make_unique<uitest::script_session_s>();
        // The raw pointer is taken before ownership moves to the core; it stays usable only as
        // long as the core keeps this session.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        table = uitest::install_item_table("leadership {\n}\n");
        // The largest stack in these tests is 10 units, so at a cost of 1 each the hero's 1000
        // never limits a move between slots.
        auto* entry = new servlib::storage_folder_c("leadership");
        entry->add(new servlib::storage_int_c("count", 1000));
        session->hero->items_var();
        session->hero->items_folder()->add(entry);
        set_army_leadership_source([](const char*) -> std::int32_t { return 1; });
        return ui;
    }
    // "unit count" of each of the seven slots, "-" for an empty one.
    std::string army() {
        // A fresh army is attached on each call, so the text shows what is stored with the hero
        // and not what a panel remembers. A lone stack of two knights in slot 1 reads "knight:2 -
        // - - - - -". The count starts at 0, so a slot that reports nothing prints as "-".
        army_c army;
        army.attach(session->hero);
        std::string out;
        for (int n = 1; n <= 7; ++n) {
            std::string unit;
            std::int32_t count = 0;
            army.get_slot(n, &unit, &count);
            out += (n > 1 ? " " : "") + (count > 0 ? unit + ":" + std::to_string(count) : std::string("-"));
        }
        return out;
    }
    // Serves the reserve form and the hero window alike, as both layouts use the same button
    // names. The result is null when the control is missing or is no button_gt.
    static gui_button_gt_c* button(game_form_c* form, int n) {
        return dynamic_cast<gui_button_gt_c*>(form->find_control(("reserve_unit_" + std::to_string(n)).c_str()));
    }

    // Not owned: the core holds the session.
    uitest::script_session_s* session = nullptr;
    // Owns the item table for the length of the test; TearDown unhooks it before it is freed.
    std::unique_ptr<item_table_c> table;
};

// Opens the reserve through the map's own button, because that path hides the opener and places
// the frame; opening the form directly, as the next test does, leaves the opener visible.
TEST_F(ReserveScreen, TheReserveSitsBesideItsOpenerAndShowsBothPositions) {
    UI_Game_c& ui = start_reserve();
    // The list gives slots 1 to 7 in order. Reserve position n shows slot n + 5, so the empty slot
    // 6 is position 1 and the ten U in slot 7 are position 2.
    uitest::set_army(session->hero, {{"knight", 2}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"U", 10}});
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->army_panel(), nullptr);
    EXPECT_TRUE(map->frame_event(GUI_EVENT_CLICK, "reserve_open"));
    auto* reserve = dynamic_cast<game_form_reserve_c*>(ui.find_form("reserve"));
    ASSERT_NE(reserve, nullptr);
    gui_frameobject_c* opener = map->find_control("reserve_open");
    EXPECT_FALSE(opener->visible());
    // For an opener at 700, 600 this means a frame at 374, 571.
    EXPECT_FLOAT_EQ(reserve->frame->x, opener->x - 326.0f);
    EXPECT_FLOAT_EQ(reserve->frame->y, opener->y - 29.0f);
    // The layout makes both dividers visible, so it is the form that hides them when it opens over
    // a map. Without a map they stay visible, as a later test shows.
    EXPECT_FALSE(reserve->find_control("divide_6")->visible());
    EXPECT_FALSE(reserve->find_control("divide_7")->visible());
    EXPECT_EQ(reserve->group_index, 0);

    // Position 2 holds 10 of U; position 1 is empty but enabled.
    gui_button_gt_c* two = button(reserve, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->overlay().texture_name(), "U.png");
    EXPECT_NE(two->overlay().gui_flags & 2u, 0u);
    EXPECT_TRUE(reserve->find_control("reserve_unit_poloska_2")->visible());
    std::u16string text;
    reserve->get_tag_text(text, "ruc_2", u"reserve_count_2", u"");
    EXPECT_EQ(text, u"10");
    gui_button_gt_c* one = button(reserve, 1);
    EXPECT_TRUE(one->visible());
    EXPECT_NE(one->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(one->overlay().texture_name(), "");
    EXPECT_FALSE(reserve->find_control("reserve_unit_poloska_1")->visible());
    // `text` still holds "10" from the call above, so this also checks that an empty position
    // overwrites the old text with an empty one.
    reserve->get_tag_text(text, "ruc_1", u"reserve_count_1", u"");
    EXPECT_EQ(text, u"");
    // A later digit reads army slot digit + 5 (here slot 8, empty).
    reserve->get_tag_text(text, "ruc_3", u"reserve_count_3", u"");
    EXPECT_EQ(text, u"");

    // Units that joined the reserve show at the position's centre.
    reserve->play_arrival_effect(2, true);
    core->realtime_timers.update(0.01);
    gui_particle_c* effect = nullptr;
    // The effect bears the name of its record under "effects" and hangs among the frame's
    // children. The walk does not stop at the first hit, so the last child of that name would be
    // taken.
    for (FrameObject_c* o = reserve->frame->head(); o != nullptr; o = o->next())
        if (std::strcmp(o->name(), "join_army_to_reserve") == 0) effect = dynamic_cast<gui_particle_c*>(o);
    ASSERT_NE(effect, nullptr);
    // The particle sits on the reserve's frame, at the button's centre over
    // the 1024 x 768 mode.
    EXPECT_FLOAT_EQ(effect->position_x(), (two->x + two->w * 0.5f) / 1024.0f);
    EXPECT_FLOAT_EQ(effect->position_y(), (two->y + two->h * 0.5f) / 768.0f);

    // Without a selection both show their disabled picture.
    reserve->tick();
    EXPECT_EQ(one->picture(gui_button_c::STATE_NORMAL).texture_name(), "rd.png");
    EXPECT_EQ(two->picture(gui_button_c::STATE_NORMAL).texture_name(), "rd.png");
    ui.close_form("reserve");
}

TEST_F(ReserveScreen, ClicksReachTheMapsArmyPanelAndAClosedReserveHearsNoMore) {
    UI_Game_c& ui = start_reserve();
    // Bowmen in slot 6 are position 1 and U in slot 7 position 2. Slot 1 is left empty so that it
    // can receive a stack from the reserve.
    uitest::set_army(session->hero, {{"", 0}, {"knight", 2}, {"", 0}, {"", 0}, {"", 0}, {"bowman", 5}, {"U", 10}});
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    common_hero_army_c* panel = map->army_panel();
    ASSERT_NE(panel, nullptr);
    event_probe_c processor;
    // Opened directly and not by the map's button, so that the probe can be passed as processor.
    // The opener is therefore still visible, and the closing step below has to hide it by hand
    // first.
    auto* reserve = dynamic_cast<game_form_reserve_c*>(ui.open_form(&processor, 0, "reserve", "", 0, 0));
    ASSERT_NE(reserve, nullptr);

    // A filled position selects, and the panel selects slot 6; the highlight
    // takes the mouse-over picture.
    EXPECT_TRUE(reserve->frame_event(GUI_EVENT_CLICK, "reserve_unit_1"));
    EXPECT_EQ(reserve->selected_slot(), 1);
    EXPECT_EQ(panel->selected_slot(), 6);
    reserve->tick();
    EXPECT_EQ(button(reserve, 1)->picture(gui_button_c::STATE_NORMAL).texture_name(), "rf.png");
    // An empty troop slot on the map takes the stack within leadership; the
    // reserve hears of it and drops its selection.
    EXPECT_TRUE(map->frame_event(GUI_EVENT_LEFT_DOWN, "hub_1"));
    EXPECT_EQ(army(), "bowman:5 knight:2 - - - - U:10");
    EXPECT_EQ(reserve->selected_slot(), 0);
    EXPECT_FALSE(reserve->find_control("reserve_unit_poloska_1")->visible());
    EXPECT_EQ(button(reserve, 1)->overlay().texture_name(), "");

    // An empty position selects nothing but still sends event 6 on "hub_6":
    // the knights chosen on the map go there.
    EXPECT_TRUE(map->frame_event(GUI_EVENT_LEFT_DOWN, "hub_2"));
    EXPECT_TRUE(reserve->frame_event(GUI_EVENT_CLICK, "reserve_unit_1"));
    EXPECT_EQ(reserve->selected_slot(), 0);
    EXPECT_EQ(army(), "bowman:5 - - - - knight:2 U:10");

    // A right press goes as event 8 on "hub_7": it drops the map's selection.
    EXPECT_TRUE(map->frame_event(GUI_EVENT_LEFT_DOWN, "hub_1"));
    // Without a selection to begin with, the check for -1 below would prove nothing. The panel
    // marks "none" with -1, the reserve form with 0.
    ASSERT_EQ(panel->selected_slot(), 1);
    EXPECT_TRUE(reserve->frame_event(GUI_EVENT_RIGHT_DOWN, "reserve_unit_2"));
    EXPECT_EQ(panel->selected_slot(), -1);

    // "divide_7" reaches the panel (the selected bowmen swap with U) and the
    // processor.
    EXPECT_TRUE(map->frame_event(GUI_EVENT_LEFT_DOWN, "hub_1"));
    // Drops whatever the earlier steps recorded, so the comparison below covers the divider click
    // alone.
    processor.events.clear();
    EXPECT_TRUE(reserve->frame_event(GUI_EVENT_CLICK, "divide_7"));
    // Slots 1 and 7 hold different kinds, so the stacks change places instead of merging.
    EXPECT_EQ(army(), "U:10 - - - - knight:2 bowman:5");
    EXPECT_EQ(processor.events, (std::vector<std::string>{"14 divide_7"}));

    // "reserve_close" shows the opener again and closes; later army changes
    // reach only live forms.
    map->find_control("reserve_open")->hide();
    EXPECT_TRUE(reserve->frame_event(GUI_EVENT_CLICK, "reserve_close"));
    EXPECT_FALSE(ui.is_form_open("reserve"));
    EXPECT_TRUE(map->find_control("reserve_open")->visible());
    // The panel belongs to the map and lives on after the reserve. A callback left in place would
    // lead the next army change into a form that is closed.
    EXPECT_EQ(panel->second_callback, nullptr);
    // No expectation follows these two calls: they pass by running through with the reserve gone.
    common_hero_army_c::notify_all(6, 7);
    panel->drop_selection();
}

// With no map open there is no panel to forward to. The click on a filled position still returns
// true, the army stays as it was, and closing works without an opener to show again.
TEST_F(ReserveScreen, WithoutAMapScreenTheReserveStandsAlone) {
    UI_Game_c& ui = start_reserve();
    uitest::set_army(session->hero, {{"knight", 2}});
    auto* reserve = dynamic_cast<game_form_reserve_c*>(ui.open_form(nullptr, 0, "reserve", "", 0, 0));
    ASSERT_NE(reserve, nullptr);
    EXPECT_TRUE(reserve->find_control("divide_6")->visible()) << "its layout as it is";
    EXPECT_TRUE(reserve->frame_event(GUI_EVENT_CLICK, "reserve_unit_1"));
    EXPECT_EQ(army(), "knight:2 - - - - - -");
    EXPECT_TRUE(reserve->frame_event(GUI_EVENT_CLICK, "reserve_close"));
    EXPECT_FALSE(ui.is_form_open("reserve"));
}

// The window has an army panel of its own, so no map is needed. Its reserve buttons go through the
// window, while troop slots are sent straight to that panel.
TEST_F(ReserveScreen, TheHeroWindowShowsAndClicksTheSamePositions) {
    UI_Game_c& ui = start_reserve();
    uitest::set_army(session->hero, {{"knight", 2}, {"bowman", 3}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"U", 10}});
    event_probe_c processor;
    auto* window = dynamic_cast<game_form_hero_window_c*>(ui.open_form(&processor, 0, "herwin", "", 0, 0));
    ASSERT_NE(window, nullptr);
    gui_button_gt_c* two = button(window, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->overlay().texture_name(), "U.png");
    EXPECT_NE(two->overlay().gui_flags & 2u, 0u);
    EXPECT_TRUE(window->find_control("reserve_unit_poloska_2")->visible());
    EXPECT_FALSE(window->find_control("reserve_unit_poloska_1")->visible());
    std::u16string text;
    // The helper needs no form: the digit at the end of the tag picks position 2, hence slot 7 of
    // the hero's army.
    EXPECT_TRUE(reserve_slots::count_text(u"reserve_count_2", text));
    EXPECT_EQ(text, u"10");

    // An empty position: no selection, but "hub_6" gets event 6 (the
    // selected knights move there).
    EXPECT_TRUE(window->army_panel().handle_event(GUI_EVENT_LEFT_DOWN, "hub_1"));
    processor.events.clear();
    EXPECT_TRUE(window->handle_event(GUI_EVENT_CLICK, "reserve_unit_1"));
    EXPECT_EQ(window->selected_reserve_slot(), 0);
    EXPECT_EQ(army(), "- bowman:3 - - - knight:2 U:10");
    // A filled one is selected and highlighted until the next army change.
    EXPECT_TRUE(window->handle_event(GUI_EVENT_CLICK, "reserve_unit_2"));
    EXPECT_EQ(window->selected_reserve_slot(), 2);
    window->tick();
    EXPECT_EQ(two->picture(gui_button_c::STATE_NORMAL).texture_name(), "rf.png");
    // This moves no unit, yet it clears the reserve selection kept by the window too. The next
    // tick then puts the disabled picture back on both positions.
    window->army_panel().drop_selection();
    EXPECT_EQ(window->selected_reserve_slot(), 0);
    window->tick();
    EXPECT_EQ(button(window, 1)->picture(gui_button_c::STATE_NORMAL).texture_name(), "rd.png");
    EXPECT_EQ(two->picture(gui_button_c::STATE_NORMAL).texture_name(), "rd.png");
    // A right press reaches the panel as event 8 on "hub_7": it drops the
    // panel's selection.
    EXPECT_TRUE(window->army_panel().handle_event(GUI_EVENT_LEFT_DOWN, "hub_2"));
    ASSERT_EQ(window->army_panel().selected_slot(), 2);
    EXPECT_TRUE(window->handle_event(GUI_EVENT_RIGHT_DOWN, "reserve_unit_2"));
    EXPECT_EQ(window->army_panel().selected_slot(), -1);
    ui.close_form("herwin");
}

// Checks the shared helper alone, without a UI or a hero; the names and digits that it must refuse
// are given to it directly.
TEST(ReserveSlots, OnlyPositionsOneAndTwoNameArmySlots) {
    EXPECT_EQ(reserve_slots::army_slot_of('1'), 6);
    EXPECT_EQ(reserve_slots::army_slot_of('2'), 7);
    // 0 means "no army slot". The zero character is what follows the prefix when a name ends
    // before its digit, as in "reserve_unit_" below.
    for (const char d : {'0', '3', '9', 'x', '\0'}) EXPECT_EQ(reserve_slots::army_slot_of(d), 0) << int(d);
    std::vector<std::string> sent;
    std::int32_t selected = 5;
    // It always returns true, so a false result below comes from the helper's own check of the
    // name and not from the receiver.
    const auto forward = [&](std::int32_t event, const char* name) {
        sent.push_back(std::to_string(event) + " " + name);
        return true;
    };
    EXPECT_FALSE(reserve_slots::click("reserve_unit_3", selected, forward));
    EXPECT_FALSE(reserve_slots::right_press("reserve_unit_", forward));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(reserve_slots::right_press("reserve_unit_2", forward));
    EXPECT_EQ(sent, (std::vector<std::string>{"8 hub_7"}));
    // Filled beforehand, to show that a tag the helper does not know leaves the caller's text
    // untouched.
    std::u16string text = u"x";
    EXPECT_FALSE(reserve_slots::count_text(u"other_2", text));
    EXPECT_EQ(text, u"x");
}

// The drag lock takes the army panel's frame of the map and the reserve (the
// map's panel) and the default frame for any other form: the reserve's own
// frame is locked only once a form without a panel is open.
TEST_F(ReserveScreen, TheDragLockCoversArmyPanelFramesAndTheDefaultFrameForOtherForms) {
    UI_Game_c& ui = start_reserve();
    game_form_map_c* map = open_map(ui);
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->frame_event(GUI_EVENT_CLICK, "reserve_open"));
    auto* reserve = dynamic_cast<game_form_reserve_c*>(ui.find_form("reserve"));
    ASSERT_NE(reserve, nullptr);
    // The case rests on this: since the reserve uses the map's panel, both forms lead the lock to
    // the map's frame.
    ASSERT_EQ(reserve->army_panel(), map->army_panel());
    gui_frame_c* own = reserve->get_frame();
    ASSERT_NE(own, nullptr);
    // A missing control counts as not locked. The names checked for "not locked" below do exist in
    // the two layouts, so such a result speaks about the lock.
    auto locked = [](game_form_c* form, const char* name) {
        gui_frameobject_c* control = form->find_control(name);
        return control != nullptr && (control->gui_flags & GUI_INPUT_LOCKED) != 0;
    };
    // The order of the cases matters. The dialog opened for the second one is not closed again, so
    // the case with only the two screens has to come first.
    struct case_s {
        const char* extra_form;  // opened before locking (none: the two screens alone)
        bool reserve_frame_locked;
    } cases[] = {{nullptr, false}, {"dlg_split", true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.extra_form != nullptr ? c.extra_form : "map and reserve");
        if (c.extra_form != nullptr) {
            ASSERT_NE(ui.open_form_by_name(c.extra_form), nullptr);
        }
        // The reserve's frame is passed as the default frame in both rounds. In the first it stays
        // unlocked, since both open forms have a panel; in the second the dialog has none and
        // brings the default frame into play.
        ui.lock_form_controls(own);
        EXPECT_TRUE(locked(map, "hub_1"));
        EXPECT_TRUE(locked(map, "reserve_open"));
        EXPECT_EQ(locked(reserve, "reserve_close"), c.reserve_frame_locked);
        // Unlocking takes the same default frame as locking did, so that the next round starts
        // with nothing locked.
        ui.unlock_form_controls(own);
        EXPECT_FALSE(locked(map, "hub_1"));
        EXPECT_FALSE(locked(reserve, "reserve_close"));
    }
}

}  // namespace reserve_screen_test
