// The split and move dialogs over a form of our own that owns a slider and
// the limit controls and logs what is enabled: starting values, the even
// split, stepping, the slider's value reported with event 13, confirming
// into the hero's army, cancelling, the leadership block and the texts.
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_slider.h"
#include "game/logic/army.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/forms/hero_army.h"
#include "tests/game/ui/ui_fixture.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace army_dialogs_test {

using uitest::UiTest;

// Stands in for a real dialog form. The controls are plain members and find_control hands out
// their addresses, so a pointer got from it lasts as long as the form. What the processor does to
// the form can be read from these public members.
class dialog_form_c final : public game_form_c {
public:
    dialog_form_c(form_custom_processing_c* processor, const char* name, const char* kind,
                  const servlib::block_par_c* description)
        : game_form_c(name, kind, "", description, game_form_registry::mode_word_of(kind)) {
        lead.set_name("lim_lead");
        units.set_name("lim_units");
        slider.set_size(110, 10);
        slider.set_knob("", "", 10, 10);
        // Attached last, when the controls exist and the slider has its size. A virtual call made
        // from here already reaches the overrides below, because the class is final and its
        // members are constructed.
        attach_processing(processor);
    }
    gui_frameobject_c* find_control(const char* control) override {
        const std::string c = control;
        if (c == "slider") return &slider;
        if (c == "lim_lead") return &lead;
        if (c == "lim_units") return &units;
        return nullptr;
    }
    // The latest call for a name wins. Reading the map with [] gives false for a name that was
    // never passed here, so a false check also holds for a control nobody enabled.
    void enable_control(const char* control, bool enable) override { enabled[control] = enable; }
    // Takes over the names waiting in pending_refresh in their order and empties it, so a second
    // call doesn't log them again. The log itself is never cleared and grows over the whole test.
    void refresh_pending() override {
        refreshed.insert(refreshed.end(), pending_refresh.begin(), pending_refresh.end());
        pending_refresh.clear();
    }
    // Moves the slider by code and lets the processor hear of it.
    void choose(std::int32_t value) {
        // The value has to be in place before the event goes out, since the processor takes its
        // amount from the slider when it hears of the change.
        slider.set_value(value);
        process_event(GUI_EVENT_VALUE_CHANGED, "slider");
    }
    gui_slider_c slider;
    gui_frameobject_c lead, units;
    std::map<std::string, bool> enabled;
    std::vector<std::string> refreshed;
};

game_form_c* make_dialog(form_custom_processing_c* processor, const char* name, const char* kind, const std::string&,
                         const servlib::block_par_c* description) {
    return new dialog_form_c(processor, name, kind, description);
}

// Logs each slot pair it is told to update, in call order, and counts the dropped selections.
class panel_c final : public common_hero_army_c {
public:
    void update_slots(std::int32_t a, std::int32_t b) override { updates.push_back({a, b}); }
    void drop_selection() override { ++dropped; }
    std::vector<std::vector<std::int32_t>> updates;
    int dropped = 0;
};

class ArmyDialogsTest : public UiTest {
protected:
    UI_Game_c& start() {
        UI_Game_c& ui = start_ui(config("dlg_split {\nform=dialog\n}\ndlg_army_reserve_moving {\nform=dialog\n}\n"));
        // Both forms in the config above name the kind "dialog", so the factory must be set before
        // a test opens either of them.
        game_form_registry::set_factory("dialog", &make_dialog);
        auto made = std::make_unique<uitest::script_session_s>();
        // The raw pointer is taken before the move; core then owns the session, and the session's
        // registry owns the hero.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        return ui;
    }
    // Fills the hero's slots from 1 upwards. An entry with a count of 0 writes nothing but still
    // uses up its place, so five such entries put the sixth stack in slot 6.
    void army_of(const std::vector<std::pair<std::string, int>>& slots) {
        army_c army;
        army.attach(session->hero);
        int i = 1;
        for (const auto& [unit, n] : slots) {
            if (n > 0) army.set_slot(i, unit.c_str(), n, false);
            ++i;
        }
        army.write_back();
    }
    // Attaches a fresh army_c, so the text shows what was written back to the hero. Each slot
    // gives a unit and a count joined by bars: an empty slot before a stack leaves two bars, and
    // empty slots at the end leave none.
    std::string army_text() {
        army_c army;
        army.attach(session->hero);
        return army.to_string();
    }
    // Gives null when no form was opened or it is of another type, so each test asserts the result
    // before using it.
    template <class P>
    dialog_form_c* open(UI_Game_c& ui, P* processor, const char* name) {
        game_form_c* form = ui.open_form(processor, 0, name, nullptr, 0, 0);
        return dynamic_cast<dialog_form_c*>(form);
    }
    uitest::script_session_s* session = nullptr;
};

TEST_F(ArmyDialogsTest, SplittingOntoAnEmptySlotStartsHalfAndConfirms) {
    UI_Game_c& ui = start();
    army_of({{"bowman", 7}});
    panel_c panel;
    auto* p = new split_dialog_processing_c(1, 2, &panel, "bowman", 0, 7, 0);
    dialog_form_c* form = open(ui, p, "dlg_split");
    ASSERT_NE(form, nullptr);
    // Half of 7 rounded down is 3. The range of 1 to 6 keeps at least one unit in each slot.
    EXPECT_EQ(form->slider.get_value(), 3);
    EXPECT_EQ(form->slider.range_min(), 1);
    EXPECT_EQ(form->slider.range_max(), 6);
    EXPECT_NE(form->slider.slider_flags & GUI_SLIDER_SNAP, 0u);
    form->choose(5);
    EXPECT_EQ(p->target_amount(), 5);
    EXPECT_EQ(form->refreshed, (std::vector<std::string>{"group1", "group2"}));
    EXPECT_TRUE(form->process_event(GUI_EVENT_LEFT_DOWN, "b_even"));
    // The button moves the slider; the target amount follows with this event, and 7 - 3 = 4 stay
    // in the first slot.
    form->process_event(GUI_EVENT_VALUE_CHANGED, "slider");
    EXPECT_EQ(p->target_amount(), 3);
    EXPECT_EQ(std::u16string(p->text("group1").c_str()), u"4");
    EXPECT_EQ(std::u16string(p->text("group2").c_str()), u"3");
    EXPECT_EQ(std::u16string(p->text("name").c_str()), u"<label=cpsn_bowman>");
    EXPECT_EQ(std::u16string(p->text("x").c_str()), u"?spl?x?");
    EXPECT_EQ(p->picture("face"), "bowman.png");
    EXPECT_EQ(p->picture("other"), "unknown_picture.png");
    EXPECT_FALSE(form->process_event(GUI_EVENT_LEFT_UP, "b_even"));

    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(army_text(), "bowman|4|bowman|3");
    // Each of the two slot writes refreshes the army slots in pairs; the
    // dialog then tells the panels its own two slots.
    const std::vector<std::vector<std::int32_t>> refresh = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    std::vector<std::vector<std::int32_t>> expected = refresh;
    expected.insert(expected.end(), refresh.begin(), refresh.end());
    expected.push_back({1, 2});
    EXPECT_EQ(panel.updates, expected);
    ui.close_form("dlg_split");  // the form gives back its reference
    // The reference left is the test's own from creating the processor, so p must not be used
    // after the release.
    EXPECT_EQ(p->references(), 1u);
    p->release();
}

TEST_F(ArmyDialogsTest, SplittingOntoTheSameUnitMovesTheBalance) {
    UI_Game_c& ui = start();
    army_of({{"bowman", 5}, {"bowman", 2}});
    panel_c panel;
    auto* p = new split_dialog_processing_c(1, 2, &panel, "bowman", 0, 7, 2);
    dialog_form_c* form = open(ui, p, "dlg_split");
    ASSERT_NE(form, nullptr);
    // The target already holds 2 of the 7, so the slider starts there and not at the even 3.
    EXPECT_EQ(form->slider.get_value(), 2);
    EXPECT_TRUE(form->process_event(GUI_EVENT_LEFT_DOWN, "s_right"));
    // No frame loop runs in the test, so the slider is ticked by hand between the press and the
    // event; 2 becomes 3.
    form->slider.takt(0.0f, 0);
    form->process_event(GUI_EVENT_VALUE_CHANGED, "slider");
    EXPECT_EQ(p->target_amount(), 3);
    form->choose(6);
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(army_text(), "bowman|1|bowman|6");
    ui.close_form("dlg_split");
    p->release();
}

TEST_F(ArmyDialogsTest, ADeadPanelOrACancelAppliesNoSplit) {
    UI_Game_c& ui = start();
    army_of({{"bowman", 7}});
    auto panel = std::make_unique<panel_c>();
    auto* p = new split_dialog_processing_c(1, 2, panel.get(), "bowman", 0, 7, 0);
    dialog_form_c* form = open(ui, p, "dlg_split");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(p->on_close(close_cancel));
    EXPECT_EQ(army_text(), "bowman|7");
    // The cancel was checked with the panel alive. With the panel gone, confirming still lets the
    // dialog close but writes no slots.
    panel.reset();
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(army_text(), "bowman|7");
    ui.close_form("dlg_split");
    p->release();
}

TEST_F(ArmyDialogsTest, MovingFromTheReserveWithinTheLeadership) {
    UI_Game_c& ui = start();
    army_of({{"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"knight", 4}});
    panel_c panel;
    // 4 knights of cost 10 in the reserve, 25 leadership left: 2 offered.
    auto* p = new dprocess_units::mov_from_reserve_dialog_processing_c(&panel, "knight", 0, 4, 2, 10, 25, 6, 1);
    dialog_form_c* form = open(ui, p, "dlg_army_reserve_moving");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->slider.get_value(), 2);
    // The slider spans the whole stack of 4, not the 2 that fit; going past the limit blocks the
    // dialog instead of stopping the slider.
    EXPECT_EQ(form->slider.range_max(), 4);
    form->choose(2);
    EXPECT_EQ(p->target_count(), 2);
    EXPECT_EQ(p->source_count(), 2);
    EXPECT_TRUE(form->enabled["b_ok"]);
    EXPECT_TRUE(form->enabled["slider"]);
    EXPECT_FALSE(form->lead.visible());
    EXPECT_FALSE(form->units.visible());

    form->choose(3);  // 30 > 25: blocked
    EXPECT_TRUE(p->blocked());
    EXPECT_FALSE(form->enabled["b_ok"]);
    EXPECT_TRUE(form->lead.visible());
    EXPECT_EQ(std::u16string(p->text("army").c_str()), u"3");
    EXPECT_EQ(std::u16string(p->text("garrison").c_str()), u"1");
    EXPECT_EQ(std::u16string(p->text("name").c_str()), u"<label=cpn_knight>");
    EXPECT_EQ(std::u16string(p->text("x").c_str()), u"?buy?x?");

    // Cancel: no slot changes, the selection goes, both slots update.
    EXPECT_TRUE(p->on_close(close_cancel));
    EXPECT_EQ(army_text(), "||||||||||knight|4");
    EXPECT_EQ(panel.dropped, 1);
    EXPECT_EQ(panel.updates, (std::vector<std::vector<std::int32_t>>{{6, 1}}));

    // The whole stack moved empties the source.
    form->choose(4);
    // Called directly and not through b_ok, so all 4 move although 4 x 10 is above 25. Slot 6 ends
    // up empty and drops out of the text.
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(army_text(), "knight|4");
    ui.close_form("dlg_army_reserve_moving");
    p->release();
}

TEST_F(ArmyDialogsTest, NothingToMoveDisablesTheSlider) {
    UI_Game_c& ui = start();
    panel_c panel;
    auto* p = new dprocess_units::mov_from_reserve_dialog_processing_c(&panel, "knight", 0, 4, 0, 0, 25, 6, 1);
    dialog_form_c* form = open(ui, p, "dlg_army_reserve_moving");
    ASSERT_NE(form, nullptr);
    // No event was sent, so these states come from opening the dialog. At cost 0 the leadership of
    // 25 can't be exceeded; it is the offered count of 0 that blocks.
    EXPECT_FALSE(form->enabled["slider"]);
    EXPECT_FALSE(form->enabled["s_left"]);
    EXPECT_FALSE(form->enabled["b_ok"]);
    EXPECT_TRUE(form->lead.visible());
    ui.close_form("dlg_army_reserve_moving");
    p->release();
}

}  // namespace army_dialogs_test
