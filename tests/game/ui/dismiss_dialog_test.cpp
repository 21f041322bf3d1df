// The unit dismissal dialog over a form of our own that owns a slider and
// logs what is enabled and refreshed: the proposal worked out at the next
// tick after a kill click (only stack, two stacks, leadership beyond the
// hero's), the slider's range and buttons, confirming into the hero's army
// once with every panel told, and the cancels that change nothing.
#include "engine/gui/gui_slider.h"
#include "game/army/item_table.h"
#include "game/army/army_items.h"
#include "game/logic/army.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/forms/hero_army.h"
#include "tests/game/ui/ui_fixture.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dismiss_dialog_test {

// Drives the dismissal dialog from click to confirmation with test doubles: a form that records
// calls around a real slider, and a panel that records slot updates. start() builds the session,
// item table and unit costs, army_of() fills the stacks, and open_for() posts the delayed opening
// and ticks the timers. Tests then move the slider, report its value through settle() or choose(),
// and finish with on_close() and close_form(). The last test needs none of this and checks the
// proposal arithmetic alone.
class dialog_form_c final : public game_form_c {
public:
    // The slider is a member, so it does not exist while the base constructor runs. The processor
    // is therefore attached in the body, once the slider has its size and knob and find_control()
    // can hand it out.
    dialog_form_c(form_custom_processing_c* processor, const char* name, const char* kind,
                  const servlib::block_par_c* description)
        : game_form_c(name, kind, "", description, game_form_registry::mode_word_of(kind)) {
        slider.set_size(110, 10);
        slider.set_knob("", "", 10, 10);
        attach_processing(processor);
    }
    // Only the slider is a real control, and the form keeps ownership of it. The buttons exist
    // here just as names passed to enable_control() and process_event().
    gui_frameobject_c* find_control(const char* control) override {
        return std::string(control) == "slider" ? &slider : nullptr;
    }
    // Keeps the last state per name. Reading a name that was never set gives false, so a check for
    // true also proves that the call was made.
    void enable_control(const char* control, bool enable) override { enabled[control] = enable; }
    // Clearing the pending names after copying them keeps one request from being logged twice. The
    // log itself is never reset, so a test sees everything since the form was made.
    void refresh_pending() override {
        refreshed.insert(refreshed.end(), pending_refresh.begin(), pending_refresh.end());
        pending_refresh.clear();
    }
    // The slider's next update reports its value to the processor.
    void settle() {
        slider.takt(0.0f, 0);
        process_event(GUI_EVENT_VALUE_CHANGED, "slider");
    }
    void choose(std::int32_t value) {
        // The value must be in place before the event, which carries only the control's name and
        // not the number.
        slider.set_value(value);
        process_event(GUI_EVENT_VALUE_CHANGED, "slider");
    }
    gui_slider_c slider;
    std::map<std::string, bool> enabled;
    std::vector<std::string> refreshed;
};

game_form_c* make_dialog(form_custom_processing_c* processor, const char* name, const char* kind, const std::string&,
                         const servlib::block_par_c* description) {
    return new dialog_form_c(processor, name, kind, description);
}

class panel_c final : public common_hero_army_c {
public:
    void update_slots(std::int32_t a, std::int32_t b) override { updates.push_back({a, b}); }
    std::vector<std::vector<std::int32_t>> updates;
};

class DismissDialog : public uitest::UiTest {
protected:
    // These globals outlive a test while the item table is a member of the fixture, so they are
    // cleared before the table is destroyed.
    void TearDown() override {
        set_army_leadership_source(nullptr);
        set_item_templates(nullptr);
        army_item_templates().set_table(nullptr);
        UiTest::TearDown();
    }
    UI_Game_c& start() {
        const std::int32_t leadership = 1000;
        // Both entries name the form "dialog", so the unit info window is built by make_dialog()
        // too.
        UI_Game_c& ui = start_ui(config("dlg_delete {\nform=dialog\n}\ndlg_chesspiece {\nform=dialog\n}\n"));
        game_form_registry::set_factory("dialog", &make_dialog);
        auto made = std::make_unique<uitest::script_session_s>();
        // The raw pointer is taken before ownership moves to the core, and is good only while the
        // core holds this session.
        session = made.get();
        core->session = std::move(made);
        session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
        const std::string items = "leadership {\n}\n";
        servlib::block_par_c block;
        EXPECT_GT(block.load_from_buffer(items.data(), static_cast<std::uint32_t>(items.size()), false), 0u);
        item_table_c::load_context_s context;
        table.load(&block, context);
        army_item_templates().set_table(&table);
        army_install_item_templates();
        auto* entry = new servlib::storage_folder_c("leadership");
        entry->add(new servlib::storage_int_c("count", leadership));
        session->hero->items_var();
        session->hero->items_folder()->add(entry);
        // Leadership cost per unit: 10 for a knight, 0 for a peasant to reach the zero case, and 1
        // for others such as the bowman.
        set_army_leadership_source([](const char* name) -> std::int32_t {
            const std::string n = name;
            return n == "knight" ? 10 : n == "peasant" ? 0 : 1;
        });
        return ui;
    }
    void army_of(const std::vector<std::pair<std::string, int>>& slots) { uitest::set_army(session->hero, slots); }
    void set_leadership(std::int32_t leadership) {
        servlib::storage_folder_c* entry = session->hero->items_folder()->find_folder("leadership");
        ASSERT_NE(entry, nullptr);
        // The old count goes first, so the entry does not end up with two values under one name.
        entry->remove("count");
        entry->add(new servlib::storage_int_c("count", leadership));
    }
    std::string army_text() { return uitest::army_text_of(session->hero); }

    // The kill click's code run at the next tick, over an open unit info
    // window; the dismissal form it opened.
    dialog_form_c* open_for(UI_Game_c& ui, std::int32_t slot, common_hero_army_c* panel) {
        auto* info = new uitest::probe_processor_c;
        ui.open_form(info, 0, "dlg_chesspiece", nullptr, 0, 0);
        dismiss_open_delayed_c::post(slot, panel);
        EXPECT_NE(ui.find_form("dlg_chesspiece"), nullptr);  // nothing before the tick
        // post() only queues the opening; this tick closes the info window and opens the dialog.
        core->realtime_timers.update(0.016);
        EXPECT_EQ(ui.find_form("dlg_chesspiece"), nullptr);
        // The info window was opened with this processor, so it is deleted only after the tick
        // that closes that window.
        delete info;
        return dynamic_cast<dialog_form_c*>(ui.find_form("dlg_delete"));
    }
    del_dialog_processing_c* processor(UI_Game_c& ui) {
        return dynamic_cast<del_dialog_processing_c*>(ui.find_info_container("del"));
    }
    static std::u16string text(del_dialog_processing_c* p, const char* tag) { return p->text(tag).c_str(); }

    uitest::script_session_s* session = nullptr;
    item_table_c table;
};

TEST_F(DismissDialog, TheOnlyStackKeepsOneUnit) {
    UI_Game_c& ui = start();
    army_of({{"bowman", 10}});
    panel_c panel;
    dialog_form_c* form = open_for(ui, 1, &panel);
    ASSERT_NE(form, nullptr);
    del_dialog_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    // An only stack must keep one unit, so 10 bowmen give a range of 1 to 9. At 9, "group1" shows
    // the 1 that stays and "group2" the 9 that go.
    EXPECT_EQ(form->slider.range_min(), 1);
    EXPECT_EQ(form->slider.range_max(), 9);
    form->settle();
    EXPECT_EQ(form->slider.get_value(), 9);
    EXPECT_EQ(p->dismiss_count(), 9);
    EXPECT_EQ(text(p, "group1"), u"1");
    EXPECT_EQ(text(p, "group2"), u"9");
    EXPECT_EQ(text(p, "name"), u"<label=cpn_bowman>");
    EXPECT_EQ(text(p, "other"), u"?spl?other?");
    EXPECT_EQ(p->picture("face"), "bowman.png");
    EXPECT_EQ(p->picture("x"), "unknown_picture.png");
    EXPECT_EQ(form->refreshed, (std::vector<std::string>{"group1", "group2"}));
    EXPECT_TRUE(form->enabled["b_ok"]);

    // The stack's new count in ".army", then every panel hears of the slot.
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(army_text(), "bowman|1");
    ASSERT_FALSE(panel.updates.empty());
    EXPECT_EQ(panel.updates.back(), (std::vector<std::int32_t>{1, 1}));
    ui.close_form("dlg_delete");
}

TEST_F(DismissDialog, ProposalsFollowTheLeadership) {
    // Slots count from 1. An emptied first stack leaves blank fields, as in "||knight|3", while an
    // emptied last one leaves no text. Only stacks of the same unit add up: counting the bowman in
    // the peasant case would propose 2, not 1.
    struct case_s {
        const char* name;
        std::int32_t leadership;
        std::vector<std::pair<std::string, int>> army;
        std::int32_t slot;
        std::int32_t proposed, maximum;
        std::string confirmed;  // the army after confirming the proposal
    } const cases[] = {
        // Two stacks, leadership enough: the whole stack, which empties.
        {"two stacks", 1000, {{"bowman", 10}, {"knight", 3}}, 1, 10, 10, "||knight|3"},
        // 30 knights of cost 10 over two stacks, leadership 250: 5 too many.
        {"over leadership", 250, {{"knight", 20}, {"knight", 10}}, 2, 5, 10, "knight|20|knight|5"},
        // Cost 0 counts as 1: 3 peasants with leadership 2 leave 1 over.
        {"cost zero", 2, {{"peasant", 3}, {"bowman", 1}}, 1, 1, 3, "peasant|2|bowman|1"},
        // The excess is clamped to the stack's own count.
        {"clamped", 250, {{"knight", 28}, {"knight", 2}}, 2, 2, 2, "knight|28"},
    };
    UI_Game_c& ui = start();
    for (const case_s& c : cases) {
        set_leadership(c.leadership);
        army_of(c.army);
        panel_c panel;
        dialog_form_c* form = open_for(ui, c.slot, &panel);
        ASSERT_NE(form, nullptr) << c.name;
        del_dialog_processing_c* p = processor(ui);
        ASSERT_NE(p, nullptr) << c.name;
        form->settle();
        EXPECT_EQ(p->dismiss_count(), c.proposed) << c.name;
        EXPECT_EQ(p->maximum(), c.maximum) << c.name;
        EXPECT_TRUE(p->on_close(close_ok)) << c.name;
        EXPECT_EQ(army_text(), c.confirmed) << c.name;
        ui.close_form("dlg_delete");
    }
}

TEST_F(DismissDialog, TheStepButtonsMoveTheSlider) {
    UI_Game_c& ui = start();
    army_of({{"bowman", 10}});
    panel_c panel;
    dialog_form_c* form = open_for(ui, 1, &panel);
    ASSERT_NE(form, nullptr);
    del_dialog_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    // A button moves the slider, and the count is read only after settle() has reported the new
    // value.
    EXPECT_TRUE(form->process_event(GUI_EVENT_LEFT_DOWN, "b_even"));
    form->settle();
    EXPECT_EQ(p->dismiss_count(), 4);  // 9 / 2
    form->choose(1);
    EXPECT_TRUE(form->process_event(GUI_EVENT_LEFT_DOWN, "s_left"));
    form->settle();
    EXPECT_EQ(p->dismiss_count(), 1);  // the bottom of the range holds
    EXPECT_TRUE(form->process_event(GUI_EVENT_DOUBLE_CLICK, "s_right"));
    form->settle();
    EXPECT_EQ(p->dismiss_count(), 2);
    // A release on a known button and a press on an unknown one both come back as not handled.
    EXPECT_FALSE(form->process_event(GUI_EVENT_LEFT_UP, "b_even"));
    EXPECT_FALSE(form->process_event(GUI_EVENT_LEFT_DOWN, "b_other"));
    ui.close_form("dlg_delete");

    // A maximum of 1: "b_even" asks for 0, which the slider clamps to 1.
    army_of({{"bowman", 2}});
    form = open_for(ui, 1, &panel);
    ASSERT_NE(form, nullptr);
    // Looked up again because the dialog was opened anew for the changed army.
    p = processor(ui);
    EXPECT_EQ(p->maximum(), 1);
    EXPECT_TRUE(form->process_event(GUI_EVENT_LEFT_DOWN, "b_even"));
    form->settle();
    EXPECT_EQ(p->dismiss_count(), 1);
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(army_text(), "bowman|1");
    ui.close_form("dlg_delete");
}

TEST_F(DismissDialog, CancelEscapeOrAGonePanelChangeNothing) {
    UI_Game_c& ui = start();
    army_of({{"bowman", 10}, {"knight", 2}});
    // Held by pointer so that the panel can be destroyed while the dialog is still open.
    auto panel = std::make_unique<panel_c>();
    dialog_form_c* form = open_for(ui, 1, panel.get());
    ASSERT_NE(form, nullptr);
    del_dialog_processing_c* p = processor(ui);
    ASSERT_NE(p, nullptr);
    // Moves off the proposal first; a wrongly accepted cancel would leave 4 bowmen and show in the
    // army text.
    form->choose(6);
    EXPECT_TRUE(p->on_close(close_cancel));
    EXPECT_TRUE(p->on_close(close_escape));
    EXPECT_EQ(army_text(), "bowman|10|knight|2");
    panel.reset();
    // Confirming with the panel gone still returns true, yet takes no units.
    EXPECT_TRUE(p->on_close(close_ok));
    EXPECT_EQ(army_text(), "bowman|10|knight|2");
    ui.close_form("dlg_delete");
    // The registry keeps the processor after its form went.
    EXPECT_EQ(processor(ui), p);
}

// With 30 units of cost 10 and leadership 250, the need is 300, so 50 / 10 = 5 are too many. The
// result stays 5 even for a stack of 3, so the limit to the stack's own count is applied outside
// this function. With no excess the whole stack is proposed. A cost of 0 or -3 counts as 1 (12
// units, leadership 10, gives 2), and a leadership of 0 or -5 proposes all 4.
TEST(DismissProposal, ExcessOverTheLeadershipOrTheWholeStack) {
    struct case_s {
        std::int32_t leadership, cost, total, stack, proposed;
    } const cases[] = {
        {1000, 1, 10, 10, 10}, {250, 10, 30, 10, 5}, {250, 10, 30, 3, 5}, {2, 0, 3, 3, 1},
        {0, 5, 4, 4, 4},       {-5, 5, 4, 4, 4},     {10, -3, 12, 12, 2},
    };
    for (const case_s& c : cases)
        EXPECT_EQ(dismiss_proposed_count(c.leadership, c.cost, c.total, c.stack), c.proposed)
            << c.leadership << " " << c.cost << " " << c.total;
}

}  // namespace dismiss_dialog_test
