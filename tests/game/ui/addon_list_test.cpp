// The campaign list on its real class over a test layout, its campaigns
// handed in by the main menu's processor: the scroll controls at seven and
// eight campaigns, the arrow walk (a scroll at the sixth slot shown, nothing
// past the last campaign, the held key's timing), the wheel kept out while
// an arrow is held, "b_ok" against the campaign current at opening, the
// confirmations (a double click closes on the next tick, once), Cancel and
// Escape leaving the choice alone, the description tag, the pause bit and
// the screenshot cross-fade over the animation's frame count.
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/addon_desc.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/forms/form_addon_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace uitest {
namespace {

// Builds the layout text for a 1024 x 768 canvas holding the controls that the tests look up by
// name. The rows themselves are not in it: the form makes them from "butt_kicking", so their
// number can follow the campaigns.
std::string addon_list_layout() {
    std::string text = "gui_begin 1024 768\n";
    // Takes a size but writes two corners: "shot" at 700, 100 with 256 x 256 comes out as "700 100
    // 956 356". The extra text goes in just before the object's end line, so it must carry its own
    // line break.
    auto object = [&](const char* kind, const char* name, int x, int y, int w, int h, const char* extra = "") {
        text += std::string("gui_object_begin ") + kind + "\ngui_object_name " + name + "\ngui_object_position " +
                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + w) + " " +
                std::to_string(y + h) + "\n" + extra + "gui_object_end\n";
    };
    object("picture", "shot", 700, 100, 256, 256);
    // The anchor of the rows. It is 61 high, and seven rows of that height make 427, the height
    // given to "scroll_bg" below.
    object("picture", "butt_kicking", 100, 100, 515, 61);
    object("picture", "scroll_bg", 620, 100, 16, 427);
    object("picture", "scroll2_bg", 960, 380, 16, 200);
    object("multitext", "addon_description", 700, 380, 250, 200, "gui_object_multitext 0\n");
    object("button", "scroll_up", 620, 80, 16, 16);
    object("button", "scroll_down", 620, 530, 16, 16);
    object("button", "scroll2_up", 960, 360, 16, 16);
    object("button", "scroll2_down", 960, 590, 16, 16);
    object("button", "b_ok", 700, 620, 100, 30);
    object("button", "b_cancel", 820, 620, 100, 30);
    return text + "gui_end\n";
}

// Carries a test from start(), which brings the UI up, to open(), which fills campaigns_ and opens
// the list over it. The processor keeps reporting to handed_, so a test sees what the main menu
// would have received.
class AddonList : public GenericFormsTest {
protected:
    void TearDown() override {
        // tick() leaves its last step in core->frame_dt, so it is put back to zero before the base
        // class tears down.
        core->frame_dt = 0.0;
        GenericFormsTest::TearDown();
    }
    // The layout and the optional animations are added before the GUI module initialises and
    // before the UI starts, so that both can find them. With an empty argument no "animations.txt"
    // is added at all.
    UI_Game_c& start(const std::string& animations = "") {
        use_screen_1024();
        add("addon_list.txt", addon_list_layout());
        if (!animations.empty()) add("animations.txt", animations);
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        // The console is given the address of this object, so it is static and outlives the call.
        // The lookup by name keeps a later test in the same process from registering "exec" twice.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        return start_ui("forms {\naddon_list {\nform=addon_list\nui=addon_list.txt\n}\n}\n");
    }
    // Campaigns "c0" .. "c<n-1>" (c0 the base campaign), each with its
    // description; the list opens with the current one.
    game_form_addon_list_c* open(UI_Game_c& ui, int count, int current) {
        // The processor gets the address of campaigns_ and not a list of its own, so the vector
        // must stay in place while the form is open. As a fixture member it outlives TearDown().
        campaigns_.clear();
        for (int i = 0; i < count; ++i) {
            auto campaign = std::make_unique<addon_desc_c>();
            campaign->session = "addon";
            campaign->addon = i == 0 ? "" : "c" + std::to_string(i);
            // The number is a single character, '0' + i, which holds for i up to 9. A count above
            // 10 would give names that are not digits.
            const std::u16string name = u"Campaign " + std::u16string(1, static_cast<char16_t>(u'0' + i));
            campaign->name.assign(name.c_str(), static_cast<std::uint32_t>(name.size()));
            const std::u16string desc = u"About " + name;
            campaign->desc.assign(desc.c_str(), static_cast<std::uint32_t>(desc.size()));
            campaigns_.push_back(std::move(campaign));
        }
        // Built by the same rule as the campaigns above: index 0 is the empty addon name, index 8
        // is "c8". The two must agree for the list to find its current campaign.
        const addon_choice at{"addon", current == 0 ? "" : "c" + std::to_string(current)};
        // The callback is the one place where handed_ is filled, so an empty handed_ means that no
        // choice was handed over.
        auto* processor = new addons_processing_c(&campaigns_, at, [this](const addon_choice& c) { handed_ = c; });
        ui.open_form(processor, 0, "addon_list", nullptr, 0, 0);
        // The cast gives null both when no such form is open and when it is of another class,
        // which is why the tests assert on the result before using it.
        return dynamic_cast<game_form_addon_list_c*>(ui.find_form("addon_list"));
    }
    static addons_processing_c& processor(game_form_addon_list_c& form) {
        return *dynamic_cast<addons_processing_c*>(form.processor());
    }
    static std::string current_addon(game_form_addon_list_c& form) { return processor(form).current().addon; }
    // Clicks the slot button shown at that index.
    static void click(game_form_addon_list_c& form, std::size_t index) {
        const std::int32_t position = form.first_row() + static_cast<std::int32_t>(index);
        form.select_slot(position, static_cast<std::int32_t>(index));
    }
    // The form's tick() takes no argument, so the step has to be in core->frame_dt before the
    // call.
    void tick(game_form_addon_list_c& form, double dt) {
        core->frame_dt = dt;
        form.tick();
    }
    // Null and controls that are not buttons count as not enabled, since the cast gives null for
    // both.
    static bool enabled(gui_frameobject_c* control) {
        auto* button = dynamic_cast<gui_button_c*>(control);
        return button != nullptr && button->state() != gui_button_c::STATE_DISABLED;
    }
    static bool shown(game_form_addon_list_c& form, const char* name) { return form.find_control(name)->visible(); }
    // Advances the core's real-time timers by a millisecond, which runs a close posted by a double
    // click. This is separate from tick(), which drives the form alone.
    void next_tick() { core->realtime_timers.update(0.001); }

    void scroll_controls_case(int count) {
        UI_Game_c& ui = start();
        game_form_addon_list_c* form = open(ui, count, 0);
        ASSERT_NE(form, nullptr);
        // Seven rows fit, so the eighth campaign is the first that needs scrolling.
        const bool bar = count > 7;
        EXPECT_EQ(shown(*form, "scroll_up"), bar);
        EXPECT_EQ(shown(*form, "scroll_down"), bar);
        EXPECT_EQ(form->list_slider()->piece(gui_slider_vertical_c::GRIP, false).visible(), bar);
        ASSERT_EQ(form->slot_buttons().size(), 7u);
        // Rows 61 pixels apart from the anchor, each a thumbnail, a button
        // and two texts.
        const float y0 = form->find_control("butt_kicking")->y;
        EXPECT_FLOAT_EQ(form->slot_buttons()[6]->y, y0 + 6 * 61.0f);
        EXPECT_EQ(form->thumbnails().size(), 7u);
        // Three objects a row, 7 x 3 = 21; the thumbnails are counted through a list of their own.
        EXPECT_EQ(form->slot_objects().size(), 21u);
        if (!bar) return;
        // With eight campaigns and seven rows, one step takes the first row from 0 to 1, the
        // furthest it can go with all rows filled. The row count checked afterwards must still be
        // seven.
        EXPECT_TRUE(form->frame_event(GUI_EVENT_LEFT_DOWN, "scroll_down"));
        EXPECT_EQ(form->first_row(), 1);
        EXPECT_EQ(form->slot_buttons().size(), 7u);
        // A double click on an arrow counts as a step as well, here back from row 1 to 0.
        EXPECT_TRUE(form->frame_event(GUI_EVENT_DOUBLE_CLICK, "scroll_up"));
        EXPECT_EQ(form->first_row(), 0);
    }
    // Runs one way of leaving the list: "escape" goes in as a key, any other value as a click on
    // the control of that name. The choice is moved to "c1" first, so that a hand-over can be told
    // from the campaign at opening.
    void leave_case(const std::string& how, bool hands) {
        UI_Game_c& ui = start();
        game_form_addon_list_c* form = open(ui, 3, 0);
        ASSERT_NE(form, nullptr);
        click(*form, 1);
        if (how == "escape") {
            EXPECT_FALSE(form->input(false, game_form_addon_list_c::kKeyEscape, 1));  // a release does nothing
            EXPECT_TRUE(ui.is_form_open("addon_list"));
            EXPECT_TRUE(form->input(true, game_form_addon_list_c::kKeyEscape, 1));
        } else {
            EXPECT_TRUE(form->frame_event(GUI_EVENT_CLICK, how.c_str()));
        }
        // Checked without next_tick(): these ways out close the form within the call, unlike a
        // double click. The form pointer must not be used from here on.
        EXPECT_FALSE(ui.is_form_open("addon_list"));
        EXPECT_EQ(handed_.has_value(), hands);
        if (hands) {
            EXPECT_EQ(handed_->addon, "c1");
        }
    }
    addon_list_t campaigns_;
    std::optional<addon_choice> handed_;
};

TEST_F(AddonList, SevenCampaignsHideTheScrollControls) { scroll_controls_case(7); }
TEST_F(AddonList, EightCampaignsShowTheScrollControls) { scroll_controls_case(8); }

TEST_F(AddonList, OpensOnTheCurrentCampaignPausedAndLeavesNoPauseBehind) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 4, 2);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(ui.pause_flags & game_form_addon_list_c::kPause, 0u);
    EXPECT_EQ(form->selected_position(), 2);
    EXPECT_EQ(form->selected_button(), 2);
    // The selected slot is marked by disabling its button, so a disabled button here means
    // "chosen" and not "unavailable".
    EXPECT_FALSE(enabled(form->slot_buttons()[2]));
    EXPECT_TRUE(enabled(form->slot_buttons()[1]));
    // The description tag answers the current campaign; others nothing.
    std::u16string text = u"x";
    // The text starts out filled, and the second call starts from the first one's answer, so an
    // empty result shows that the form cleared it.
    form->get_tag_text(text, "addon_description", u"addon", u"desc");
    EXPECT_EQ(text, u"About Campaign 2");
    form->get_tag_text(text, "addon_description", u"addon", u"name");
    EXPECT_EQ(text, u"");
    ui.close_form("addon_list");
    EXPECT_EQ(ui.pause_flags & game_form_addon_list_c::kPause, 0u);
}

TEST_F(AddonList, ACurrentCampaignBeyondTheFirstSevenRowsIsNotSelected) {
    UI_Game_c& ui = start();
    // The list opens with its first row at 0 and shows positions 0 to 6. Position 8 lies outside
    // them, and the list does not scroll to it.
    game_form_addon_list_c* form = open(ui, 10, 8);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->selected_position(), -1);
    tick(*form, 0.01);
    EXPECT_FALSE(enabled(form->find_control("b_ok")));
    // Nothing selected: the arrows do nothing.
    EXPECT_TRUE(form->input(true, slot_list_steps_c::kKeyDown, 0));
    tick(*form, 0.01);
    EXPECT_EQ(form->selected_position(), -1);
}

TEST_F(AddonList, OkIsOnlyForAnotherCampaignThanTheOneAtOpening) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 3, 1);
    ASSERT_NE(form, nullptr);
    tick(*form, 0.01);
    EXPECT_FALSE(enabled(form->find_control("b_ok")));
    // The slot buttons are checked straight after the click, while "b_ok" is looked at after a
    // tick.
    click(*form, 2);
    EXPECT_EQ(current_addon(*form), "c2");
    EXPECT_FALSE(enabled(form->slot_buttons()[2]));
    EXPECT_TRUE(enabled(form->slot_buttons()[1]));  // the old slot back
    tick(*form, 0.01);
    EXPECT_TRUE(enabled(form->find_control("b_ok")));
    // Going back to campaign 1 turns "b_ok" off again: the comparison is with the campaign at
    // opening, not with the previous choice.
    click(*form, 1);
    tick(*form, 0.01);
    EXPECT_FALSE(enabled(form->find_control("b_ok")));
}

TEST_F(AddonList, DownAtTheSixthSlotScrollsAndSelectsTheNextCampaign) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 10, 0);
    ASSERT_NE(form, nullptr);
    // Index 5 is the sixth slot. The step down moves the list and not the highlight: the first row
    // goes from 0 to 1, the button stays at 5 and the position becomes 1 + 5 = 6.
    click(*form, 5);
    EXPECT_TRUE(form->input(true, slot_list_steps_c::kKeyDown, 0));
    tick(*form, 0.01);
    EXPECT_EQ(form->first_row(), 1);
    EXPECT_EQ(form->selected_position(), 6);
    EXPECT_EQ(form->selected_button(), 5);
    EXPECT_FALSE(enabled(form->slot_buttons()[5]));
    EXPECT_TRUE(enabled(form->slot_buttons()[4]));
    EXPECT_EQ(current_addon(*form), "c6");
    EXPECT_TRUE(form->input(false, slot_list_steps_c::kKeyDown, 0));
    // Up walks back within the rows shown, then scrolls the list up.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(form->input(true, slot_list_steps_c::kKeyUp, 0));
        tick(*form, 0.01);
        EXPECT_TRUE(form->input(false, slot_list_steps_c::kKeyUp, 0));
    }
    EXPECT_EQ(form->selected_button(), 0);
    EXPECT_EQ(form->first_row(), 0);
    EXPECT_EQ(form->selected_position(), 0);
}

TEST_F(AddonList, DownOnTheLastOfThreeCampaignsChangesNothing) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 3, 2);
    ASSERT_NE(form, nullptr);
    // Position 2 is the last of three, so the key is taken but neither the selection nor the first
    // row moves.
    EXPECT_TRUE(form->input(true, slot_list_steps_c::kKeyDown, 0));
    tick(*form, 0.01);
    EXPECT_EQ(form->selected_position(), 2);
    EXPECT_EQ(form->selected_button(), 2);
    EXPECT_EQ(form->first_row(), 0);
    EXPECT_FALSE(enabled(form->slot_buttons()[2]));
}

TEST_F(AddonList, AHeldDownStepsAtOnceAfterFourTenthsThenEveryFourHundredths) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 7, 0);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->input(true, slot_list_steps_c::kKeyDown, 0));
    // Holds the indices of the ticks on which the button changed. Seven campaigns need no
    // scrolling, so watching the button index is enough to see a step.
    std::vector<int> moves;
    std::int32_t last = form->selected_button();
    for (int t = 0; t < 18; ++t) {
        tick(*form, 0.03);
        if (form->selected_button() != last) moves.push_back(t);
        last = form->selected_button();
    }
    // At once, then on the first tick 0.4 s on, then 0.04 s apart.
    EXPECT_EQ(moves, (std::vector<int>{0, 14, 16}));
}

TEST_F(AddonList, TheWheelStepsButNotWhileAnArrowIsHeld) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 7, 0);
    ASSERT_NE(form, nullptr);
    // The wheel counts only with the pointer over the form, so the flag is set by hand here and
    // cleared again further down.
    form->placement_flags |= game_form_c::kPointerOver;
    EXPECT_TRUE(form->input(true, game_form_addon_list_c::kKeyWheel, -120));
    tick(*form, 0.01);
    EXPECT_EQ(form->selected_button(), 1);
    tick(*form, 0.01);  // no movement: the wheel lets go
    EXPECT_EQ(form->steps().state(), 0u);
    // Up held: the wheel down is ignored, the key walks up.
    click(*form, 3);
    EXPECT_TRUE(form->input(true, slot_list_steps_c::kKeyUp, 0));
    EXPECT_TRUE(form->input(true, game_form_addon_list_c::kKeyWheel, -120));
    tick(*form, 0.01);
    EXPECT_EQ(form->selected_button(), 2);
    // Off the form the wheel does nothing.
    EXPECT_TRUE(form->input(false, slot_list_steps_c::kKeyUp, 0));
    form->placement_flags &= ~game_form_c::kPointerOver;
    EXPECT_TRUE(form->input(true, game_form_addon_list_c::kKeyWheel, -120));
    // A whole second is well past the 0.4 s delay of a held key, so an unchanged slot also shows
    // that the release of Up was taken in.
    tick(*form, 1.0);
    EXPECT_EQ(form->selected_button(), 2);
}

TEST_F(AddonList, ADoubleClickHandsTheChoiceOverOnceAndClosesOnTheNextTick) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 3, 0);
    ASSERT_NE(form, nullptr);
    click(*form, 1);
    // The choice is handed over within this call, while the form stays open until the timers run.
    EXPECT_TRUE(form->frame_event(GUI_EVENT_DOUBLE_CLICK, "save_load_button"));
    ASSERT_TRUE(handed_.has_value());
    EXPECT_EQ(handed_->addon, "c1");
    // A second confirmation and Escape in the same frame: one close, and the
    // posted one finds the list gone.
    handed_.reset();
    EXPECT_TRUE(form->frame_event(GUI_EVENT_DOUBLE_CLICK, "save_load_button"));
    EXPECT_FALSE(handed_.has_value());
    EXPECT_TRUE(ui.is_form_open("addon_list"));
    EXPECT_TRUE(form->input(true, game_form_addon_list_c::kKeyEscape, 1));
    EXPECT_FALSE(ui.is_form_open("addon_list"));
    // Runs the close posted by the double click after Escape has already closed the list; it must
    // do nothing.
    next_tick();
    EXPECT_FALSE(ui.is_form_open("addon_list"));
}

TEST_F(AddonList, ADoubleClickClosesOnTheNextTick) {
    UI_Game_c& ui = start();
    game_form_addon_list_c* form = open(ui, 3, 0);
    ASSERT_NE(form, nullptr);
    click(*form, 2);
    EXPECT_TRUE(form->frame_event(GUI_EVENT_DOUBLE_CLICK, "save_load_button"));
    EXPECT_TRUE(ui.is_form_open("addon_list"));
    // With no Escape in between, the posted close alone has to shut the list.
    next_tick();
    EXPECT_FALSE(ui.is_form_open("addon_list"));
    ASSERT_TRUE(handed_.has_value());
    EXPECT_EQ(handed_->addon, "c2");
}

TEST_F(AddonList, OkHandsTheChoiceOverAndClosesAtOnce) { leave_case("b_ok", true); }
TEST_F(AddonList, CancelLeavesTheMenusCampaignAlone) { leave_case("b_cancel", false); }
TEST_F(AddonList, EscapeLeavesTheMenusCampaignAlone) { leave_case("escape", false); }

TEST_F(AddonList, TheScreenshotCrossFadeFallsLinearlyOverTheAnimationsFrameCount) {
    // Four images at ten a second: 1.5 x 4 x 0.1 s.
    UI_Game_c& ui = start("shot_transition {\nframes=4\nfps=10\n}\n");
    game_form_addon_list_c* form = open(ui, 3, 0);
    ASSERT_NE(form, nullptr);
    const shot_transition_c& fade = form->transition();
    EXPECT_FLOAT_EQ(fade.duration(), 0.6f);
    // These campaigns have no screenshots, yet changing the choice still starts the fade and gives
    // it an overlay.
    click(*form, 1);
    ASSERT_NE(fade.overlay(), nullptr);
    EXPECT_TRUE(fade.running());
    // The first tick shows the full 255 and the fall begins with the second. A quarter of the
    // duration takes off 63.75, and the fraction is dropped: 191.25 becomes 191, 127.5 becomes
    // 127, 63.75 becomes 63. The second 0 checks that the opacity stays there, with the overlay
    // still readable after the fade.
    for (const std::int32_t alpha : {255, 191, 127, 63, 0, 0}) {
        tick(*form, fade.duration() / 4.0);
        EXPECT_EQ(fade.overlay()->alpha(), alpha);
    }
    EXPECT_FALSE(fade.running());
}

}  // namespace
}  // namespace uitest

namespace uitest {
namespace {

// The sample's layouts and configuration open the campaign list, the
// conversation screen and the quest journal (a missing control would stop
// the program), and the list's labels fill its rows.
TEST_F(AddonList, TheSampleLayoutsHoldEveryControlOfTheListTheConversationAndTheJournal) {
    use_screen_1024();
    // Ends in a slash because the file names below are simply appended to it.
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    FileSetDataRoot(base.c_str());
    for (const char* file : {"config/config.txt", "interface/addon_list.txt", "interface/chat.txt",
                             "interface/quests.txt", "texts/common.lng", "texts/eng.lng"})
        ASSERT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    ASSERT_TRUE(FileAddOneFile((std::string(ULM_SAMPLE_DIR) + "/data/animations.txt").c_str()));
    static ConCmdExec_c exec;
    // The same guard as in start(), which has a static object of its own; whichever runs first in
    // the process registers the command.
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    // Emptied before core->Initialize(), so that no main menu form is named when the UI comes up.
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
    ASSERT_TRUE(gui_module_c::get()->Initialize());
    ASSERT_TRUE(core->Initialize());
    // Here the UI is the one that core->Initialize() made from the sample's configuration, so it
    // is fetched after that call and not through start().
    auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
    ASSERT_NE(ui, nullptr);
    // The campaigns are still the made-up ones from open(); the sample provides the layout, the
    // texts and the animation.
    game_form_addon_list_c* list = open(*ui, 3, 1);
    ASSERT_NE(list, nullptr);
    // Fewer campaigns than the seven rows give one button each, with no empty slots.
    EXPECT_EQ(list->slot_buttons().size(), 3u);
    // 1.5 x 4 / 8 = 0.75.
    EXPECT_FLOAT_EQ(list->transition().duration(), 0.75f);  // four images at eight a second
    std::u16string saves;
    ASSERT_TRUE(gui_module_c::instance()->resolve_text(saves, u"addon_saves"));
    // The placeholder comes back as written: resolving the label does not fill in a number.
    EXPECT_EQ(saves, u"Saves: <n>");
    ui->close_form("addon_list");
    EXPECT_NE(ui->open_form_by_name("chat"), nullptr);
    ui->close_form("chat");
    EXPECT_NE(ui->open_form_by_name("quests_journal"), nullptr);
}

}  // namespace
}  // namespace uitest
