// The town screen on its real class over a test layout, with the unit
// purchase and garrison dialogs on the real dialog form: entering and
// closing in town and plain mode, the rows and their paging, the tags, the
// unit purchase with its limits and indicators, the garrison moves and the
// screen's save record.
#include "tests/game/ui/town_fixture.h"

#include "tests/game/atoms/client_fixture.h"

#include "game/atoms/atom_hero.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/client_hero.h"
#include "game/core/app_state.h"
#include "game/session/save_manager.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace town_screen_test {


// Tables over three plain functions that need no open screen: choose_town_layout picks a layout by
// the goods, town_column_digit reads the column from a control name, and town_unit_limits works
// out how many units may be bought. The screens further down rely on the same numbers, so a change
// of a rule shows here first.
TEST(TownScreenRules, LayoutChoiceColumnDigitsAndUnitLimits) {
    struct layout_case_s {
        std::int32_t i, u, m;
        const char* layout;
        std::int32_t items, troops, magic;
    };
    // The first three numbers go in, the last three are the columns expected back, and the digits
    // in a layout's name are those columns in the order items, troops, magic. The match is not
    // always exact: 5, 2, 0 gets "buy_from_420.ui" with 4 item columns, since paging reaches the
    // rest, and 1, 3, 0 gets a layout with a magic column to spare. 2, 2, 2 has no row and falls
    // back to "buy_from.ui".
    const layout_case_s layouts[] = {
        {0, 4, 0, "buy_from_050.ui", 0, 5, 0}, {1, 3, 0, "buy_from_131.ui", 1, 3, 1},
        {5, 2, 0, "buy_from_420.ui", 4, 2, 0}, {5, 3, 0, "buy_from_230.ui", 2, 3, 0},
        {0, 2, 3, "buy_from_024.ui", 0, 2, 4}, {0, 3, 2, "buy_from_032.ui", 0, 3, 2},
        {1, 1, 3, "buy_from_113.ui", 1, 1, 3}, {3, 1, 1, "buy_from_311.ui", 3, 1, 1},
        {2, 2, 2, "buy_from.ui", 9, 9, 9},
    };
    for (const layout_case_s& c : layouts) {
        // The nines and the "x" mark what the function leaves alone. For the fallback the layout
        // name is still replaced, but the three column counts must stay 9, so a caller has to set
        // them beforehand.
        town_layout_choice_s choice{"x", 9, 9, 9};
        const bool row = choose_town_layout(c.i, c.u, c.m, choice);
        EXPECT_EQ(std::string(choice.layout), c.layout);
        // The return value tells whether a row of the table matched; false goes together with the
        // fallback layout.
        EXPECT_EQ(row, std::string(c.layout) != "buy_from.ui");
        EXPECT_EQ(choice.item_columns, c.items) << c.layout;
        EXPECT_EQ(choice.troop_columns, c.troops) << c.layout;
        EXPECT_EQ(choice.magic_columns, c.magic) << c.layout;
    }
    EXPECT_EQ(town_column_digit("town_unit_3"), 3);
    // A name without a digit at its end, an empty name and a null pointer give -1, so 0 or above
    // can be taken as a real column number.
    EXPECT_EQ(town_column_digit("town_unit_"), -1);
    EXPECT_EQ(town_column_digit(""), -1);
    EXPECT_EQ(town_column_digit(nullptr), -1);

    struct limit_case_s {
        const char* what;
        std::int64_t money;
        std::int32_t price;
        bool free;
        std::int32_t stock;
        std::int64_t leadership;
        std::int32_t lead_cost, have;
        bool full;
        std::int32_t max_count, lead_room;
        bool no_slot;
    };
    // The maximum is the smallest of money / price, stock and leadership room / cost per unit. In
    // the first row the 5 units owned use 100 of 400 leadership, leaving 300; 1000 / 30 = 33, the
    // stock is 50 and 300 / 20 = 15, so 15 wins. A free shop skips the money term and a leadership
    // cost of 0 skips the leadership term, which also avoids a division by 0.
    const limit_case_s limits[] = {
        {"leadership limits", 1000, 30, false, 50, 400, 20, 5, false, 15, 300, false},
        {"money limits", 100, 30, false, 50, 4000, 20, 0, false, 3, 4000, false},
        {"stock limits", 100000, 1, false, 7, 100000, 1, 0, false, 7, 100000, false},
        {"free goods: the stock", 0, 30, true, 9, 100000, 1, 0, false, 9, 100000, false},
        {"no leadership cost: no leadership limit", 1000, 10, false, 50, 0, 0, 0, false, 50, 0, false},
        {"room never below 0", 1000, 10, false, 50, 10, 20, 5, false, 0, 0, false},
        {"no free slot", 1000, 10, false, 50, 1000, 1, 0, true, 0, 1000, true},
        {"a stack of the type is a slot", 1000, 10, false, 50, 1000, 1, 3, true, 50, 997, false},
        {"money sums in 64 bits", 5000000000LL, 1, false, 2000000000, 5000000000LL, 0, 0, false, 2000000000,
         2147483647, false},
    };
    for (const limit_case_s& c : limits) {
        // Two rows guard the edges of the room: 10 - 5 * 20 is below 0 and is held at 0, and
        // 5000000000 does not fit 32 bits and is held at 2147483647. A full army stops the
        // purchase only when it has no stack of that type: with 3 owned the answer is 50, with
        // none it is 0.
        const unit_purchase_limits_s got =
            town_unit_limits(c.money, c.price, c.free, c.stock, c.leadership, c.lead_cost, c.have, c.full);
        EXPECT_EQ(got.max_count, c.max_count) << c.what;
        EXPECT_EQ(got.lead_room, c.lead_room) << c.what;
        EXPECT_EQ(got.no_free_slot, c.no_slot) << c.what;
    }
}

// Walks one town screen through its life: open with the pause set, page right to the end, shrink
// the stock under the page, look at the garrison, close with Escape. The later steps depend on the
// page reached by the earlier ones.
TEST_F(TownScreen, TownModePausesAndPagesTheUnitRowAndClosingLetsGo) {
    UI_Game_c& ui = start();
    // Six kinds are needed so that four troop columns leave something to page to; the last
    // possible offset is 6 - 4 = 2.
    for (const char* kind : {"a", "b", "c", "d", "e", "f"}) town->shop_units_change(kind, 5);
    town->set_garrison_count("orc", 4);
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->town_mode());
    EXPECT_EQ(form->building_unit(), town);
    // The pause is one bit of the shared pause_flags, so the test masks it and does not compare
    // the whole word; the bit must be gone again after closing.
    EXPECT_NE(ui.pause_flags & game_form_building_c::kTownPause, 0u);
    EXPECT_EQ(form->troop_columns(), 4);
    EXPECT_TRUE(ui.building_screen_open());
    EXPECT_EQ(ui.building_screen_unit(), town);
    ASSERT_EQ(form->get_slot_names().size(), 1u);
    EXPECT_EQ(form->get_slot_names()[0], "slot_1");

    // Six units over four columns: the first page, then two steps right.
    EXPECT_EQ(texture(form, "town_unit_1"), "a.png");
    // At the first page the left button may be either hidden or shown in state 3, which is the
    // disabled state in these checks; both count as unable to page.
    EXPECT_FALSE(shown(form, "bfr_tr_left") && button_state(form, "bfr_tr_left") != 3);
    // Three clicks for an offset of 2: the third comes when the last page is already reached and
    // must not move the row past it.
    click(form, "bfr_tr_right");
    click(form, "bfr_tr_right");
    click(form, "bfr_tr_right");
    EXPECT_EQ(form->troop_offset(), 2);
    EXPECT_EQ(texture(form, "town_unit_1"), "c.png");
    EXPECT_TRUE(shown(form, "bfr_tr_left"));
    EXPECT_NE(button_state(form, "bfr_tr_left"), 3);
    EXPECT_EQ(button_state(form, "bfr_tr_right"), 3);
    // The count tag is numbered by visible column, not by shop entry: at offset 2 "count1" belongs
    // to the third unit.
    EXPECT_EQ(tag(form, u"shop", u"count1"), u"5");

    // Down to two units: the page clamps back, both paging buttons hide and
    // columns 3 and 4 are empty and disabled.
    for (const char* kind : {"a", "b", "c", "d"}) town->shop_units_change(kind, -5);
    ui.refresh_troop_panel();
    EXPECT_EQ(form->troop_offset(), 0);
    EXPECT_FALSE(shown(form, "bfr_tr_left"));
    EXPECT_FALSE(shown(form, "bfr_tr_right"));
    for (int i = 3; i <= 4; ++i) {
        // A column without goods needs three things undone: the button disabled, the old picture
        // removed and the strip behind it hidden. If one were left, the row would still show parts
        // of the unit that stood there before.
        EXPECT_EQ(button_state(form, "town_unit_" + std::to_string(i)), 3);
        EXPECT_EQ(texture(form, "town_unit_" + std::to_string(i)), "");
        EXPECT_FALSE(shown(form, "town_unit_poloska_" + std::to_string(i)));
    }
    EXPECT_EQ(button_state(form, "town_unit_1"), 0);
    EXPECT_EQ(tag(form, u"shop", u"count3"), u"");

    // The garrison: its stack with the picture cut square, empty columns
    // still enabled.
    EXPECT_EQ(texture(form, "garrison_unit_1"), "orc.png");
    EXPECT_NE(dynamic_cast<gui_button_gt_c*>(control(form, "garrison_unit_1"))->underlay().picture_flags &
                  GUI_PICTURE_CUT_BOTTOM,
              0u);
    // Unlike a shop column, an empty garrison column stays in state 0, because it has to accept a
    // click when a picked army stack is put into it.
    EXPECT_EQ(button_state(form, "garrison_unit_2"), 0);
    EXPECT_EQ(texture(form, "garrison_unit_2"), "");
    EXPECT_EQ(tag(form, u"shop", u"gcount1"), u"4");

    // Escape closes the town screen and lets the pause go.
    EXPECT_TRUE(form->input(true, 27, 1));
    EXPECT_FALSE(ui.is_form_open("building"));
    EXPECT_EQ(ui.pause_flags & game_form_building_c::kTownPause, 0u);
    EXPECT_FALSE(ui.building_screen_open());
}

// The hero camera's questions answered by the real screens: the town
// screen in town mode locks its rotation and takes input instead of the map;
// a plain trade screen is no town screen and locks nothing.
TEST_F(TownScreen, TheTownScreenLocksTheHeroCameraAndBlocksTheMap) {
    // Compares three situations through the same camera questions: the map alone, the map with the
    // town screen over it, and the plain trade screen. The map is opened first, so that the
    // blocking form can only be the town screen.
    UI_Game_c& ui = start();
    ASSERT_NE(ui.open_form_by_name("map"), nullptr);
    EXPECT_FALSE(camera_facts().building_camera_locked());
    EXPECT_FALSE(camera_facts().has_blocking_form());
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    // The UI hands on the form's own state bits for the building screen, and the rotation lock is
    // answered from the open screen, so it ends as soon as the screen is closed.
    EXPECT_EQ(ui.building_form_state(), form->state_bits());
    EXPECT_TRUE(camera_facts().building_camera_locked());
    EXPECT_TRUE(camera_facts().has_blocking_form());
    ui.close_form("building");
    EXPECT_FALSE(camera_facts().building_camera_locked());
    EXPECT_FALSE(camera_facts().has_blocking_form());
    // The descriptions differ only in the case of the first letter: "building" opens in town mode,
    // "Building" as a plain trade screen. The plain one reports state 0, which is why the camera
    // stays free.
    ASSERT_NE(open_town(ui, "Building"), nullptr);
    EXPECT_EQ(ui.building_form_state(), 0u);
    EXPECT_FALSE(camera_facts().building_camera_locked());
}

// The two modes use different pause bits and close differently, and a screen can also be opened
// with no unit behind it. The second half proves that the row and tag code copes with a null
// building unit.
TEST_F(TownScreen, APlainTradeScreenAndOneWithoutCreator) {
    UI_Game_c& ui = start();
    town->shop_units_change("a", 9999);
    game_form_building_c* form = open_town(ui, "Building");
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->town_mode());
    // 9999 is unlimited, but without a label the number shows.
    EXPECT_EQ(tag(form, u"shop", u"count1"), u"9999");
    // The plain screen is built from its own description with two troop columns, while the town
    // layout in these tests has four.
    EXPECT_EQ(form->troop_columns(), 2);
    EXPECT_NE(ui.pause_flags & game_form_building_c::kTradePause, 0u);
    EXPECT_EQ(ui.pause_flags & game_form_building_c::kTownPause, 0u);
    // Bit 0x100 of the UI's state flags is held while the plain screen is open and is cleared with
    // its pause bit on closing.
    EXPECT_NE(ui.state_flags & 0x100u, 0u);
    // Escape does not close a plain trade screen; its button does.
    EXPECT_TRUE(form->input(true, 27, 1));
    EXPECT_TRUE(ui.is_form_open("Building"));
    form->frame->handle_event(GUI_EVENT_CLICK, "b_leave");
    EXPECT_FALSE(ui.is_form_open("Building"));
    EXPECT_EQ(ui.pause_flags & game_form_building_c::kTradePause, 0u);
    EXPECT_EQ(ui.state_flags & 0x100u, 0u);

    // No creator: no building unit, empty rows and tags.
    form = open_town(ui, "building", "");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->building_unit(), nullptr);
    EXPECT_EQ(button_state(form, "town_unit_1"), 3);
    EXPECT_EQ(tag(form, u"shop", u"count1"), u"");
    // Starts as "x" to prove that the tag overwrites the caller's string with an empty one when
    // there is no building, and does not leave an old picture name behind.
    std::string picture = "x";
    form->get_tag_picture(picture, "background");
    EXPECT_EQ(picture, "");
}

TEST_F(TownScreen, StockTagsAndTheInfinityLabel) {
    // The threshold and the label come from the settings text given to start(). With 50 as the
    // limit, a stock of 50 already counts as unlimited and 49 still shows its number.
    UI_Game_c& ui = start("infinity_units=50\nlabels {\ninfinity_units=lots\n}\n");
    town->shop_units_change("a", 50);
    town->shop_units_change("b", 49);
    unit_kind("a", 30, 1);
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->infinity_units(), 50);
    EXPECT_EQ(tag(form, u"shop", u"count1"), u"lots");
    EXPECT_EQ(tag(form, u"shop", u"count2"), u"49");
    // "b" has stock but no unit data, so its count tag works while its cost tag is empty: the
    // count comes from the shop entry, the price from the unit's definition.
    EXPECT_EQ(tag(form, u"shop", u"cost1"), u"30");
    EXPECT_EQ(tag(form, u"shop", u"cost"), u"");    // no digit names no entry
    EXPECT_EQ(tag(form, u"shop", u"cost2"), u"");   // no atom data
    EXPECT_EQ(tag(form, u"other", u"count1"), u"");
    // Flag 0x80 on the town makes its goods free. The open screen picks it up at once, since the
    // tag is worked out when it is asked for and not kept from the opening.
    town->set_flags(0x80, true);
    EXPECT_EQ(tag(form, u"shop", u"cost1"), u"0");
}

// "many" is not a number and reads as 0. A stock counts as unlimited from the threshold upwards,
// so with 0 even a single unit shows the label.
TEST_F(TownScreen, AnUnreadableInfinityMakesEveryStockUnlimited) {
    UI_Game_c& ui = start("infinity_units=many\nlabels {\ninfinity_units=lots\n}\n");
    town->shop_units_change("a", 1);
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->infinity_units(), 0);
    EXPECT_EQ(tag(form, u"shop", u"count1"), u"lots");
}

// Follows a purchase from column to dialog to hero. The archers are the second shop entry on
// purpose, so that a mix-up between column number and entry index would show.
TEST_F(TownScreen, BuyingUnitsThroughTheDialog) {
    UI_Game_c& ui = start();
    unit_kind("archer", 30, 20);
    unit_kind("peasant", 7, 1);
    town->shop_units_change("peasant", 10);
    town->shop_units_change("archer", 50);
    hero_value("money", 1000);
    hero_value("leadership", 400);
    // The 5 archers already owned matter twice: they use 100 of the 400 leadership and so lower
    // the maximum, and the units bought join their stack and take no new slot.
    army_of({{"archer", 5}});
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(tag(form, u"shop", u"cost2"), u"30");
    EXPECT_EQ(tag(form, u"shop", u"cost1"), u"7");

    // Pressed on column 2, released on column 3: nothing, and the pressed
    // column is forgotten.
    form->frame->handle_event(GUI_EVENT_LEFT_DOWN, "town_unit_2");
    form->hover();
    form->frame->handle_event(GUI_EVENT_CLICK, "town_unit_3");
    form->frame->handle_event(GUI_EVENT_CLICK, "town_unit_2");
    EXPECT_FALSE(ui.is_form_open("dlg_buy"));

    click(form, "town_unit_2");
    ASSERT_TRUE(ui.is_form_open("dlg_buy"));
    auto* dialog = dynamic_cast<dprocess_units::buy_dialog_processing_c*>(ui.find_info_container("buy"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->max_count(), 15);  // min(1000 / 30, 50, 300 / 20)
    EXPECT_EQ(dialog->count(), 15);
    // The unit dialog counts shop entries from 0, so column 2 gives index 1. The item dialog
    // further down counts from 1; the two must not be mixed.
    EXPECT_EQ(dialog->shop_index(), 1);
    game_form_c* buy = ui.find_form("dlg_buy");
    auto* slider = dynamic_cast<gui_slider_c*>(control(buy, "slider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->get_value(), 15);
    // The total follows the slider's starting value, which is the maximum: 15 * 30 = 450.
    EXPECT_EQ(ui.find_info_container("buy")->text("total"), servlib::storage_wstr_t(u"450"));
    buy->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_FALSE(ui.is_form_open("dlg_buy"));
    // OK moves everything in one step: 5 + 15 = 20 archers in the army, 1000 - 450 = 550 money, 50
    // - 15 = 35 left in the shop, and the bought count added to the statistic kept for each unit
    // kind.
    EXPECT_EQ(army_text(), "archer|20");
    EXPECT_EQ(session->hero->item_count_by_name("money"), 550);
    servlib::storage_name_t name;
    std::int32_t stock = 0;
    ASSERT_TRUE(town->shop_unit_pair(1, &name, &stock));
    EXPECT_EQ(stock, 35);
    EXPECT_EQ(ui.stat_get_in("units_kupleno", "archer"), 15);
}

// Opens the dialog straight from a processor with chosen numbers, without a town screen, so each
// indicator can be reached alone. At most one of the four is shown at a time.
TEST_F(TownScreen, TheUnitDialogsIndicatorsAndTheirBlinking) {
    UI_Game_c& ui = start("MoneyBlinkShowTime=1\nMoneyBlinkHideTime=0.5\n");
    struct case_s {
        const char* what;
        std::int32_t price, money, lead_cost, lead_room, max_count, count;
        bool no_slot;
        const char* shown;
    };
    // With 12 chosen at price 10 the cost of 120 is above 100 money; with 12 at 10 leadership
    // each, 120 is above a room of 100; when both fail, the joint indicator replaces the two
    // single ones. In the last row the count is 0, yet it is judged as one unit: 10 is above 5, so
    // the money indicator explains why nothing can be bought.
    const case_s cases[] = {
        {"within the limit", 10, 100, 1, 100, 10, 5, false, ""},
        {"money only", 10, 100, 1, 1000, 10, 12, false, "lim_money"},
        {"leadership only", 1, 1000, 10, 100, 10, 12, false, "lim_lead"},
        {"both", 10, 100, 10, 100, 10, 12, false, "lim_lead_money"},
        {"no free slot at once", 10, 100, 1, 100, 0, 0, true, "lim_units"},
        {"nothing allowed: counted as one", 10, 5, 1, 100, 0, 0, false, "lim_money"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        auto* p = new dprocess_units::buy_dialog_processing_c(nullptr, nullptr, "archer", 500, c.price, c.max_count,
                                                              c.lead_cost, c.lead_room, c.money, c.no_slot, 0);
        ui.register_info_container("buy", p);
        // The registry holds its own reference, so the test gives up the one from new right after
        // registering and can still pass p to open_form. Releasing before registering would leave
        // nothing to keep it alive.
        p->release();
        game_form_c* buy = ui.open_form(p, 0, "dlg_buy", "", 0, 0);
        ASSERT_NE(buy, nullptr);
        // The dialog starts at its maximum, so the slider is moved only when the case wants
        // another count. Setting the value in code does not tell the dialog; the change event has
        // to be sent by hand.
        if (c.count != c.max_count) {
            dynamic_cast<gui_slider_c*>(control(buy, "slider"))->set_value(c.count);
            buy->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
        }
        for (const char* indicator : {"lim_money", "lim_lead", "lim_lead_money", "lim_units"})
            EXPECT_EQ(shown(buy, indicator), std::string(indicator) == c.shown) << indicator;
        // OK is enabled only for a count from 1 to the maximum. The slider itself may stand
        // higher, as in the rows with 12 over a maximum of 10.
        EXPECT_EQ(button_state(buy, "b_ok") == 3, !(c.count > 0 && c.count <= c.max_count));
        if (std::string(c.what) == "money only") {
            // Shown for 1 s, hidden for 0.5 s, then shown for good.
            core->frame_dt = 0.25;
            std::string seen;
            for (int frame = 0; frame < 10; ++frame) {
                buy->tick();
                seen += shown(buy, "lim_money") ? "1" : "0";
            }
            EXPECT_EQ(seen, "1111001111");
        }
        buy->frame->handle_event(GUI_EVENT_CLICK, "b_cancel");
        EXPECT_FALSE(ui.is_form_open("dlg_buy"));
    }
}

// Covers the two ways a confirmed purchase can fail: no slot in the army, where the dialog stays
// open, and no town screen any more, where it closes. In neither case may money or stock change.
TEST_F(TownScreen, NoArmySlotKeepsTheDialogAndChargesNothing) {
    UI_Game_c& ui = start();
    unit_kind("archer", 10, 1);
    town->shop_units_change("archer", 50);
    hero_value("money", 1000);
    hero_value("leadership", 1000);
    // Five stacks of other kinds are a full army for a purchase. Taking a stack back from the
    // garrison is judged differently: there the army is full only at seven stacks.
    army_of({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}});
    game_form_building_c* form = open_town(ui);
    click(form, "town_unit_1");
    auto* dialog = dynamic_cast<dprocess_units::buy_dialog_processing_c*>(ui.find_info_container("buy"));
    ASSERT_NE(dialog, nullptr);
    // Money would allow 1000 / 10 = 100 and the stock is 50, yet the missing slot brings the
    // maximum down to 0 and turns on its own indicator.
    EXPECT_EQ(dialog->max_count(), 0);
    EXPECT_TRUE(dialog->indicator_on(dprocess_units::buy_dialog_processing_c::kUnits));
    // Forced through: still no slot, so the dialog stays and nothing moves.
    EXPECT_FALSE(dialog->on_close(close_ok));
    EXPECT_EQ(session->hero->item_count_by_name("money"), 1000);
    EXPECT_EQ(town->shop_unit_count(), 1);

    // The town screen gone first: the dialog closes without buying.
    ui.close_form("building");
    // Now the answer is true: with no building screen to sell from there is nothing left to
    // decide, and a refusal would leave a dialog that OK could never close.
    EXPECT_TRUE(dialog->on_close(close_ok));
    EXPECT_EQ(session->hero->item_count_by_name("money"), 1000);
    ui.close_form("dlg_buy");
}

// First with seven stacks, where the click only brings up a message, then with six, where the orcs
// become the seventh. The garrison keeps its stack after the refusal, so no units are lost on the
// way.
TEST_F(TownScreen, GarrisonStacksJoinTheArmyUnlessItIsFull) {
    UI_Game_c& ui = start("labels {\ngarrison_deadlock=Full\n}\n");
    town->set_garrison_count("orc", 7);
    army_of({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"g", 1}});
    game_form_building_c* form = open_town(ui);
    click(form, "garrison_unit_1");
    EXPECT_TRUE(ui.is_form_open("message_box"));
    EXPECT_EQ(town->garrison_pair_count(), 1);
    ui.close_form("message_box");

    army_of({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}});
    click(form, "garrison_unit_1");
    EXPECT_FALSE(ui.is_form_open("message_box"));
    EXPECT_EQ(army_text(), "a|1|b|1|c|1|d|1|e|1|f|1|orc|7");
    EXPECT_EQ(town->garrison_pair_count(), 0);
    // The column empties without a refresh call from the test: the move itself must bring the
    // garrison row up to date.
    EXPECT_EQ(texture(form, "garrison_unit_1"), "");
}

// A right press on a unit for sale shows one creature of it; on a garrison
// stack the whole stack; neither can be dismissed, and a column without a
// unit opens nothing.
TEST_F(TownScreen, ARightPressOnAUnitOpensItsWindow) {
    // One table covers both rows and an empty column, since the same right press leads to the same
    // window, filled from either the shop or the garrison.
    UI_Game_c& ui = start();
    unit_kind("archer", 30, 20);
    unit_kind("orc", 10, 5);
    town->shop_units_change("archer", 50);
    town->set_garrison_count("orc", 7);
    army_of({{"archer", 5}});
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    struct case_s {
        const char* control;
        const char* unit;
        std::int32_t count;
    } const cases[] = {{"town_unit_1", "archer", 1}, {"garrison_unit_1", "orc", 7}, {"town_unit_2", nullptr, 0}};
    for (const case_s& c : cases) {
        form->frame->handle_event(GUI_EVENT_RIGHT_DOWN, c.control);
        game_form_c* window = ui.find_form("dlg_chesspiece");
        if (c.unit == nullptr) {
            EXPECT_EQ(window, nullptr) << c.control;
            continue;
        }
        ASSERT_NE(window, nullptr) << c.control;
        // This local hides the helper function shown() within the loop body, so visibility cannot
        // be asked for here by that name.
        auto* shown = dynamic_cast<cpinfo_processing_c*>(window->processor());
        ASSERT_NE(shown, nullptr) << c.control;
        EXPECT_EQ(client_arena_actor_c::get_unit_name(shown->unit()), c.unit) << c.control;
        ASSERT_NE(shown->params(), nullptr) << c.control;
        EXPECT_EQ(shown->params()->count, c.count) << c.control;
        // Slot -1 means the unit is not standing in the hero's army; that is what keeps the window
        // from offering to dismiss it.
        EXPECT_EQ(shown->army_slot(), -1) << c.control;
        ui.close_form("dlg_chesspiece");
    }
    EXPECT_EQ(army_text(), "archer|5");

    // The purchase dialog's face: the window of one creature of that entry.
    hero_value("money", 100);
    hero_value("leadership", 1000);
    click(form, "town_unit_1");
    game_form_c* buy = ui.find_form("dlg_buy");
    ASSERT_NE(buy, nullptr);
    buy->frame->handle_event(GUI_EVENT_RIGHT_DOWN, "buyface");
    game_form_c* window = ui.find_form("info_chesspiece");
    ASSERT_NE(window, nullptr);
    auto* face = dynamic_cast<cpinfo_processing_c*>(window->processor());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(client_arena_actor_c::get_unit_name(face->unit()), std::string("archer"));
    EXPECT_EQ(face->params()->count, 1);
    EXPECT_TRUE(ui.is_form_open("dlg_buy"));
    ui.close_form("info_chesspiece");
    ui.close_form("dlg_buy");
}

// Builds the move dialog by hand to look at its arithmetic. The slider says how many units go to
// the garrison; the army keeps the rest.
TEST_F(TownScreen, TheGarrisonMoveDialogMovesPartOfTheStack) {
    UI_Game_c& ui = start();
    town->set_garrison_count("orc", 3);
    army_of({{"orc", 10}});
    game_form_building_c* form = open_town(ui);
    // 10 orcs in the army, 3 in the garrison and up to 10 to move. The dialog starts with the full
    // amount, so it shows 0 left in the army and 3 + 10 = 13 in the garrison; at 4 it shows 10 - 4
    // = 6 and 3 + 4 = 7.
    auto* p = new dprocess_units::mov_dialog_processing_c(form, nullptr, "orc", 10, 3, 10, -1);
    ui.register_info_container("mov", p);
    p->release();
    game_form_c* mov = ui.open_form(p, 0, "dlg_to_garrison", "", 0, 0);
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(p->army_count(), 0);
    EXPECT_EQ(p->garrison_count(), 13);
    dynamic_cast<gui_slider_c*>(control(mov, "slider"))->set_value(4);
    mov->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    EXPECT_EQ(p->army_count(), 6);
    EXPECT_EQ(p->garrison_count(), 7);
    EXPECT_EQ(ui.find_info_container("mov")->text("garrison"), servlib::storage_wstr_t(u"7"));
    // Without the army panel nothing moves; the dialog closes.
    mov->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_FALSE(ui.is_form_open("dlg_to_garrison"));
    std::int32_t there = 0;
    EXPECT_TRUE(town->garrison_count_of("orc", &there));
    EXPECT_EQ(there, 3);
}

// Writes the record, reads it back, then feeds the loader three damaged records. The loader
// answers true for those as well: a bad record must not make the whole load fail, it just opens
// nothing.
TEST_F(TownScreen, TheSaveRecordReopensOnlyATownScreen) {
    UI_Game_c& ui = start();
    game_config().EnableAutosave = true;
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    // With autosaving on, opening the screen starts a countdown of 10, which the ticks then run
    // down.
    EXPECT_EQ(form->autosave_countdown(), 10);
    servlib::storage_folder_c tree("root");
    EXPECT_TRUE(form->save_state(tree));
    // The record keeps just what is needed to open the screen again: "cre" holds the id of the
    // unit it belongs to and "hln" the name of the form description.
    servlib::storage_folder_c* record = tree.find_folder("form_building");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->get_str("cre").c_str()), "town1");
    EXPECT_EQ(std::string(record->get_str("hln").c_str()), "building");
    ui.close_form("building");

    uitest::log().clear();
    // The loader opens the map first and the town screen over it. The log is cleared before, so
    // that the one message checked below can only come from this reopening.
    EXPECT_TRUE(ui.find_loader("form_building")(*record, true));
    EXPECT_TRUE(ui.is_form_open("map"));
    // The town screen clears the map's status text as it opens.
    EXPECT_EQ(uitest::logged("message"), std::vector<std::string>{"'' 5.000000"});
    auto* reopened = dynamic_cast<game_form_building_c*>(ui.find_form("building"));
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->building_unit(), town);
    // No countdown after loading: the screen comes from a save, and an automatic save ten frames
    // later would only write the same state again.
    EXPECT_EQ(reopened->autosave_countdown(), 0);
    ui.close_form("building");

    // A damaged record naming a form of another class opens nothing.
    servlib::storage_folder_c bad("form_building");
    bad.add(new servlib::storage_str_c("cre", "town1"));
    // "market" is a description that exists but does not make a building form, so the loader has
    // to check the class of the form and not only whether the name is known.
    bad.add(new servlib::storage_str_c("hln", "market"));
    EXPECT_TRUE(ui.find_loader("form_building")(bad, true));
    EXPECT_FALSE(ui.is_form_open("market"));
    EXPECT_FALSE(ui.is_form_open("building"));
    // A record that is no folder, or names no description, opens nothing.
    servlib::storage_str_c text("form_building", "building");
    EXPECT_TRUE(ui.find_loader("form_building")(text, true));
    servlib::storage_folder_c unnamed("form_building");
    unnamed.add(new servlib::storage_str_c("cre", "town1"));
    EXPECT_TRUE(ui.find_loader("form_building")(unnamed, true));
    EXPECT_FALSE(ui.is_form_open("building"));
}

// Saved with the town screen open and loaded back through the player's
// load: the town's record opens the town screen again, on top of the map
// it stands on, and nothing opens the map over it afterwards.
TEST_F(TownScreen, ASaveMadeInTownLoadsBackIntoTheTown) {
    // The virtual clock makes the save's time independent of the real one, and the temporary
    // folder takes the files, so the test neither waits nor touches a player's saves.
    platform_test::VirtualClockScope clock;
    zvtest::TempFolder personal;
    set_personal_folder((personal.path() + "/").c_str());
    // Resets the personal folder when the test is left, also when an ASSERT returns early. It is
    // declared after the temporary folder and so is destroyed before it, which means the path is
    // dropped while the folder still exists.
    struct personal_back_s {
        ~personal_back_s() { set_personal_folder(""); }
    } personal_back;
    UI_Game_c& ui = start();
    ASSERT_NE(open_town(ui), nullptr);
    // The save is made with the logic server marked as running. The flag is taken back before the
    // result is asserted, because a failed ASSERT would leave the function with the flag still set
    // on the shared server.
    ModuleLogicServer_c::instance()->flags() |= ModuleLogicServer_c::kRunning;
    save_entry_c entry;
    const bool saved = ui.save_game(entry);
    ModuleLogicServer_c::instance()->flags() &= ~ModuleLogicServer_c::kRunning;
    ASSERT_TRUE(saved);
    // Puts a quite different set of forms on the screen before loading. The expected stack holds
    // no "market", so the load has to clear what was open and not just add to it.
    ui.close_forms_except(nullptr);
    ui.open_form_by_name("market");

    // The entry for loading is made anew from the saved time alone, as a save list would do, and
    // must still lead to the same save.
    const save_entry_c stored(entry.time, false, false, false);
    EXPECT_TRUE(ui.load_game(stored));
    std::vector<std::string> stack;
    for (const auto& form : ui.open_forms()) stack.emplace_back(form->description_name());
    // Order matters here: the town screen is last and therefore on top. If the map were opened
    // after it, the player would be in town with the map taking the input.
    EXPECT_EQ(stack, (std::vector<std::string>{"map", "building"}));
    auto* town_form = dynamic_cast<game_form_building_c*>(ui.get_top_form());
    ASSERT_NE(town_form, nullptr);
    EXPECT_EQ(town_form->building_unit(), town);
    EXPECT_EQ(ui.get_active_form(), town_form);
}

TEST_F(TownScreen, TheAutomaticSaveWaitsTenFramesAndCtrlSkipsIt) {
    UI_Game_c& ui = start();
    game_config().EnableAutosave = true;
    game_form_building_c* form = open_town(ui);
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    // Nine ticks take the countdown from 10 to 1, so the next tick is the one on which the save
    // falls due and the only one where Ctrl matters.
    for (int frame = 1; frame <= 9; ++frame) form->tick();
    EXPECT_EQ(form->autosave_countdown(), 1);
    feed.keyDown(platform::DIK_LCONTROL);
    // Makes sure the key reaches the asynchronous state; otherwise the skipped save below could
    // have another cause.
    ASSERT_NE(platform::GetAsyncKeyState(platform::VK_CONTROL) & 0x8000, 0);
    const std::size_t thumbnails = ui.save_thumbnail_small.size();
    form->tick();
    // Holding Ctrl skips the save but still ends the countdown, so the save is dropped for this
    // visit and not put off until the key is let go. The unchanged thumbnail size is the sign that
    // none was taken.
    EXPECT_EQ(form->autosave_countdown(), 0);
    EXPECT_EQ(ui.save_thumbnail_small.size(), thumbnails);
    feed.reset();
}

// ---- the item and scroll shops ------------------------------------------------------------------

// A stacking gem (25), a sacrifice relic (40), scrolls of schools 3, 2 and 4.
const char* const kShopItems =
    "gem {\ncategory=o\npropbits=b5\nimage=gem.png\nlabel=Gem\nprice=25\n}\n"
    "relic {\ncategory=o\npropbits=b16\nimage=relic.png\nprice=40\n}\n"
    "red {\ncategory=s\nschool=3\nprofit=2\nprice=50\nimage=red.png\nlevels {\n1=10,3\n}\n}\n"
    "green {\ncategory=s\nschool=2\nprofit=2\nprice=0\nimage=green.png\nlevels {\n1=10,3\n}\n}\n"
    "grey {\ncategory=s\nschool=4\nprofit=2\nprice=10\nimage=grey.png\nlevels {\n1=10,3\n}\n}\n"
    "cursed {\ncategory=o\npropbits=b5\nimage=gem.png\nprice=-5\n}\n";

// Adds shops with items and scrolls to the town fixture. The helpers turn a rucksack or a book
// into one line of text, so a test can compare whole contents, including their order, in a single
// check.
class TownShop : public TownScreen {
protected:
    UI_Game_c& start_shop() {
        return start("labels {\nbuy_cannot=Too poor\nbuy_ask=Buy it?\n}\n", kShopItems);
    }
    const item_builder_c* item(const char* name) const { return item_templates()->find(name); }
    // A town of that id whose shop holds the items (with their variables)
    // and scrolls; flags 0x80 when its goods are free.
    logic_unit_c* shop(const char* id, const std::vector<std::tuple<const char*, int, const char*>>& items,
                       const std::vector<std::pair<const char*, int>>& scrolls = {}, bool free = false) {
        // The registry takes ownership and the returned pointer is only borrowed, so a test can
        // open the screen later by id alone.
        logic_unit_c* unit = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, id));
        unit->items_var();
        if (free) unit->set_flags(0x80, true);
        ic_rucksack_c rucksack;
        // A bound rucksack is a view of the unit's own items: what is added to this local object
        // stays with the unit after it is gone. The spell book below works the same way.
        unit->bind_rucksack_items(&rucksack);
        for (const auto& [name, count, lvars] : items) {
            item_state_s state;
            state.item = item(name);
            state.lvars = lvars;
            rucksack.add_item(state, count, -1);
        }
        ic_book_c book;
        unit->bind_spell_book(&book);
        for (const auto& [name, charges] : scrolls) book.add_scroll(item(name), charges, true);
        return unit;
    }
    // The hero's side of the screen is reached through the form's hero processing. The result
    // belongs to the form, so references to its rucksack or book are good only until the screen
    // closes.
    static hero_processing_c<game_form_building_c>* inventory(game_form_building_c* form) {
        return dynamic_cast<hero_processing_c<game_form_building_c>*>(form->get_hero_processing());
    }
    // The rucksack's occupied slots as "name*count".
    static std::string goods_text(const ic_rucksack_c& rucksack) {
        std::string out;
        // Rucksack slots count from 1 up to and including used_slots(), while the scrolls of a
        // book, further down, count from 0.
        for (std::int32_t k = 1; k <= rucksack.get_base()->used_slots(); ++k)
            out += std::string(out.empty() ? "" : " ") + item_templates()->name(rucksack.get_base()->get_nth_template(k)) +
                   "*" + std::to_string(rucksack.get_base()->get_nth_count(k));
        return out;
    }
    // The "rndid" of the k-th occupied slot's copy ("" without one).
    static std::string rndid_of(const ic_rucksack_c& rucksack, std::int32_t k) {
        item_state_s state;
        servlib::storage_name_t rndid;
        // The "rndid" is a variable kept with one copy of an item. A missing slot and a copy
        // without the variable both give an empty string, so a test cannot tell them apart.
        if (!rucksack.get_base()->get_nth_state(k, &state) || !lvars_get(state.lvars, "rndid", &rndid)) return "";
        return rndid.c_str();
    }
    // Empties the hero's rucksack.
    void empty_hero_rucksack() {
        // Clears slot 1 again and again until no slot is used, since the following stacks move up.
        // Needed between the cases of a table, because the hero and his goods outlive the screen.
        ic_rucksack_c view;
        session->hero->bind_rucksack_items(&view);
        while (view.used_slots() > 0) view.remove_from_nth(view.get_nth_template(1), view.get_nth_count(1), 1);
    }
    static std::string book_text(ic_book_c& book) {
        std::string out;
        for (std::int32_t k = 0; k < book.scroll_count(); ++k)
            out += std::string(out.empty() ? "" : " ") + item_templates()->name(book.scroll_at(k).item) + "*" +
                   std::to_string(book.scroll_at(k).count);
        return out;
    }
    static mb_processing_c* box(UI_Game_c& ui) {
        // Null when no message box is open or when the open one has another processor, so a test
        // can use the result for "no box" as well as for its text.
        game_form_c* form = ui.find_form("message_box");
        return form != nullptr ? dynamic_cast<mb_processing_c*>(form->processor()) : nullptr;
    }
};

// A click on an item column takes one of three ways by the number that can be bought: none gives a
// warning, exactly one gives a yes or no question, more opens the dialog with the slider.
TEST_F(TownShop, AnItemColumnWarnsAsksOrOpensTheQuantityDialog) {
    UI_Game_c& ui = start_shop();
    struct case_s {
        const char* what;
        const char* item;
        int stock;
        std::int32_t money;
        bool free;
        const char* box;  // "style:text", or "" for the dialog
        std::int32_t max_count;
    };
    // The gem costs 25. With 24 money none can be bought, 30 / 25 gives one, 60 / 25 gives two,
    // and 1000 would pay for 40, so the stock of 7 limits it. The relic has a stock of 1 and is
    // only asked about, however much money there is. A free shop ignores the money and offers all
    // 7.
    const case_s cases[] = {
        {"money below the price", "gem", 7, 24, false, "warning:Too poor", 0},
        {"one affordable", "gem", 7, 30, false, "buy_ask:Buy it?", 0},
        {"one in stock", "relic", 1, 1000, false, "buy_ask:Buy it?", 0},
        {"several", "gem", 7, 1000, false, "", 7},
        {"money limits", "gem", 7, 60, false, "", 2},
        {"a free shop and no money", "gem", 7, 0, true, "", 7},
    };
    int n = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        // A new id for each case: a town keeps its goods in the registry, so a shared id would let
        // one case see what another has set up.
        const std::string id = "shop" + std::to_string(++n);
        shop(id.c_str(), {{c.item, c.stock, ""}}, {}, c.free);
        hero_value("money", c.money);
        game_form_building_c* form = open_town(ui, "building", id.c_str());
        ASSERT_NE(form, nullptr);
        form->frame->handle_event(GUI_EVENT_CLICK, "inv_1");
        if (*c.box != '\0') {
            mb_processing_c* question = box(ui);
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(ui_shell::narrow(question->style()) + ":" + ui_shell::narrow(question->text()), c.box);
            EXPECT_FALSE(ui.is_form_open("dlg_buy_item"));
            ui.close_form("message_box");
        } else {
            EXPECT_EQ(box(ui), nullptr);
            auto* dialog = dynamic_cast<dprocess_units::buy_predmed_dialog_processing_c*>(ui.find_info_container("buy"));
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(ui.is_form_open("dlg_buy_item"));
            EXPECT_EQ(dialog->max_count(), c.max_count);
            EXPECT_EQ(dialog->count(), c.max_count);
            // The item dialog counts the shop's slots from 1, in step with the rucksack, unlike
            // the unit dialog, which counts from 0.
            EXPECT_EQ(dialog->shop_index(), 1);
            game_form_c* buy = ui.find_form("dlg_buy_item");
            // A free shop shows the money warning while it sells.
            EXPECT_EQ(shown(buy, "lim_money"), c.money == 0);
            // The warning is only for show here: OK depends on the number that can be bought,
            // which a free shop does not tie to money.
            EXPECT_NE(button_state(buy, "b_ok"), 3);
            EXPECT_EQ(ui.find_info_container("buy")->text("cost"),
                      servlib::storage_wstr_t(c.free ? u"0" : u"25"));
            ui.close_form("dlg_buy_item");
        }
        // Nothing was sold by asking.
        EXPECT_EQ(goods_text(form->shop_items()), std::string(c.item) + "*" + std::to_string(c.stock));
        EXPECT_EQ(session->hero->item_count_by_name("money"), c.money);
        ui.close_form("building");
    }
}

// An item's price tag: its price, "0" in a free shop, and nothing but a
// report for an item whose price is below 0.
TEST_F(TownShop, AnItemPriceBelowZeroShowsNoPriceAndIsReported) {
    UI_Game_c& ui = start_shop();
    struct case_s {
        const char* item;
        bool free;
        const char16_t* text;
        bool reported;
    };
    const case_s cases[] = {
        {"gem", false, u"25", false},
        {"cursed", false, u"", true},
        {"cursed", true, u"0", false},
    };
    // The three cases prove the order of the checks: a free shop answers "0" before looking at the
    // price, so the item with -5 is reported only where it would really be sold for money.
    int n = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.item) + (c.free ? " free" : ""));
        const std::string id = "priced" + std::to_string(++n);
        shop(id.c_str(), {{c.item, 3, ""}}, {}, c.free);
        game_form_building_c* form = open_town(ui, "building", id.c_str());
        ASSERT_NE(form, nullptr);
        // The warnings and the recent texts are emptied just before the tag is read, so a report
        // can only come from this reading and not from the opening of the screen or an earlier
        // case.
        coretest::warnings().clear();
        DAchtungRecentTexts().clear();
        EXPECT_EQ(tag(form, u"shop", u"item_cost_1"), c.text);
        EXPECT_EQ(warned("No price defined for item <cursed>"), c.reported);
        ui.close_form("building");
    }
}

TEST_F(TownShop, TheQuantityDialogSellsThePiecesChosen) {
    UI_Game_c& ui = start_shop();
    struct case_s {
        const char* what;
        bool free;
        std::int32_t money, chosen;
        const char* hero_after;
        const char* shop_after;
        std::int32_t money_after;
    };
    // 3 gems cost 75 and 7 cost 175, leaving 925 and 825 of the 1000. Selling the whole stack
    // removes its slot, and the relic moves up to be first.
    const case_s cases[] = {
        {"three of seven", false, 1000, 3, "gem*3", "gem*4 relic*1", 925},
        {"the whole stack", false, 1000, 7, "gem*7", "relic*1", 825},
        {"a free shop takes no money", true, 0, 5, "gem*5", "gem*2 relic*1", 0},
    };
    int n = 0;
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "shop" + std::to_string(++n);
        shop(id.c_str(), {{"gem", 7, "rndid/55"}, {"relic", 1, ""}}, {}, c.free);
        hero_value("money", c.money);
        game_form_building_c* form = open_town(ui, "building", id.c_str());
        ASSERT_NE(form, nullptr);
        // Taken by reference from the open form, so it shows the purchase at once; it must not be
        // used after the form is closed below.
        ic_rucksack_c& rucksack = inventory(form)->rucksack;
        const std::string before = goods_text(rucksack);
        form->frame->handle_event(GUI_EVENT_CLICK, "inv_1");
        game_form_c* buy = ui.find_form("dlg_buy_item");
        ASSERT_NE(buy, nullptr);
        dynamic_cast<gui_slider_c*>(control(buy, "slider"))->set_value(c.chosen);
        buy->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
        EXPECT_EQ(ui.find_info_container("buy")->text("total"),
                  servlib::storage_wstr_t(ui_shell::widen(std::to_string(c.free ? 0 : 25 * c.chosen).c_str()).c_str()));
        buy->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
        EXPECT_FALSE(ui.is_form_open("dlg_buy_item"));
        // Fresh copies at the rucksack's front: the shop's "rndid" stays
        // with the shop.
        EXPECT_EQ(goods_text(rucksack), before.empty() ? c.hero_after : std::string(c.hero_after) + " " + before);
        EXPECT_NE(rndid_of(rucksack, 1), "55");
        EXPECT_EQ(goods_text(form->shop_items()), c.shop_after);
        EXPECT_EQ(session->hero->item_count_by_name("money"), c.money_after);
        // This statistic counts sacrifice items, which the gem is not; the relic in the next test
        // raises it.
        EXPECT_EQ(ui.stat_get("ma_munchkin"), 0);
        ui.close_form("building");
        empty_hero_rucksack();
    }
}

// The other way to buy: with one piece in stock the copy itself changes hands, so its "rndid" goes
// along, while the dialog above makes new copies.
TEST_F(TownShop, OneCopyThroughTheQuestionKeepsItsRndidAndCountsASacrifice) {
    UI_Game_c& ui = start_shop();
    shop("shop1", {{"gem", 4, ""}, {"relic", 1, "rndid/777"}});
    hero_value("money", 100);
    game_form_building_c* form = open_town(ui, "building", "shop1");
    ASSERT_NE(form, nullptr);
    ic_rucksack_c& rucksack = inventory(form)->rucksack;

    // No: nothing changes.
    form->frame->handle_event(GUI_EVENT_CLICK, "inv_2");
    ASSERT_NE(box(ui), nullptr);
    EXPECT_EQ(box(ui)->style(), u"buy_ask");
    // The answer and the closing are separate steps. A closed form is only marked, and
    // delete_marked_frames() really removes it, as the frame loop would between two clicks.
    EXPECT_TRUE(box(ui)->press_cancel());
    ui.close_form("message_box");
    ui.delete_marked_frames();
    EXPECT_EQ(goods_text(form->shop_items()), "gem*4 relic*1");
    EXPECT_EQ(goods_text(rucksack), "");

    // Yes: the copy with the shop's "rndid", the price paid, a sacrifice
    // item counted.
    form->frame->handle_event(GUI_EVENT_CLICK, "inv_2");
    ASSERT_NE(box(ui), nullptr);
    // Key 13 with scan code 28 is Enter, which stands for yes. It goes in through the form's
    // input, so the way from the key to the answer is tested too.
    EXPECT_TRUE(ui.find_form("message_box")->input(true, 13, 28));
    ui.delete_marked_frames();
    EXPECT_EQ(goods_text(form->shop_items()), "gem*4");
    EXPECT_EQ(goods_text(rucksack), "relic*1");
    EXPECT_EQ(rndid_of(rucksack, 1), "777");
    EXPECT_EQ(ui.stat_get("ma_munchkin"), 1);
    // 100 - 40 = 60: the relic's price is taken once, and the refused question before it has cost
    // nothing.
    EXPECT_EQ(session->hero->item_count_by_name("money"), 60);
    // The emptied column shows nothing.
    EXPECT_FALSE(shown(form, "tmic_2"));
}

// The question remembers the item, the screen and the slot, and time may pass before the answer.
// Both checks call answer() directly, and false means that nothing was sold.
TEST_F(TownShop, AQuestionAnsweredAfterTheShopChangedSellsNothing) {
    UI_Game_c& ui = start_shop();
    shop("shop1", {{"relic", 1, ""}});
    hero_value("money", 100);
    game_form_building_c* form = open_town(ui, "building", "shop1");
    ASSERT_NE(form, nullptr);
    item_state_s relic;
    relic.item = item("relic");
    // The slot holds something else by the time of the answer.
    dprocess_units::ask_buy_c changed(relic, form, 2);
    EXPECT_FALSE(changed.answer());
    // The screen gone.
    dprocess_units::ask_buy_c gone(relic, form, 1);
    ui.close_form("building");
    EXPECT_FALSE(gone.answer());
    EXPECT_EQ(session->hero->item_count_by_name("money"), 100);
    EXPECT_EQ(ui.stat_get("ma_munchkin"), 0);
    ic_rucksack_c view;
    session->hero->bind_rucksack_items(&view);
    EXPECT_EQ(view.used_slots(), 0);
}

// Buys scrolls in two rounds, 3 and then the remaining 2, so that both a reduced and a used-up
// shop entry are seen. The screen stays open in between and must show the new state each time.
TEST_F(TownShop, ScrollsGoIntoTheBookAndLeaveTheShop) {
    UI_Game_c& ui = start_shop();
    shop("shop1", {}, {{"red", 5}});
    hero_value("money", 1000);
    hero_value("booksize", 10);
    game_form_building_c* form = open_town(ui, "building", "shop1");
    ASSERT_NE(form, nullptr);
    form->frame->handle_event(GUI_EVENT_CLICK, "magic_1");
    auto* dialog = dynamic_cast<dprocess_units::buy_scroll_dialog_processing_c*>(ui.find_info_container("buy"));
    ASSERT_NE(dialog, nullptr);
    game_form_c* buy = ui.find_form("dlg_buy_scroll");
    ASSERT_NE(buy, nullptr);
    EXPECT_EQ(dialog->max_count(), 5);  // min(10, 1000 / 50, 5)
    // The scroll dialog starts at 1, not at the maximum as the unit and item dialogs do; "b_max"
    // is the quick way up.
    EXPECT_EQ(dialog->count(), 1);
    EXPECT_EQ(dialog->book_room(), 10);
    for (const char* background : {"buy_bg_red", "buy_bg_green", "buy_bg_blue", "buy_bg_yellow"})
        EXPECT_EQ(shown(buy, background), std::string(background) == "buy_bg_red") << background;
    EXPECT_EQ(dialog->picture("_scroll_pic"), std::string(item_templates()->spell_button_image(item("red"))));
    // "b_max" moves the slider; its change event follows.
    buy->frame->handle_event(GUI_EVENT_LEFT_DOWN, "b_max");
    EXPECT_EQ(dynamic_cast<gui_slider_c*>(control(buy, "slider"))->get_value(), 5);
    buy->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    EXPECT_EQ(dialog->count(), 5);
    dynamic_cast<gui_slider_c*>(control(buy, "slider"))->set_value(3);
    buy->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    // 3 * 50 = 150, which leaves 850; the second round takes 2 * 50 more and ends at 750.
    EXPECT_EQ(dialog->text("total"), servlib::storage_wstr_t(u"150"));
    buy->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_FALSE(ui.is_form_open("dlg_buy_scroll"));
    EXPECT_EQ(book_text(inventory(form)->book), "red*3");
    EXPECT_EQ(book_text(form->shop_book()), "red*2");
    EXPECT_EQ(session->hero->item_count_by_name("money"), 850);

    // The rest: the shop's entry goes and the column empties.
    form->frame->handle_event(GUI_EVENT_CLICK, "magic_1");
    buy = ui.find_form("dlg_buy_scroll");
    ASSERT_NE(buy, nullptr);
    buy->frame->handle_event(GUI_EVENT_LEFT_DOWN, "b_max");
    buy->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
    buy->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
    EXPECT_EQ(book_text(inventory(form)->book), "red*5");
    EXPECT_EQ(book_text(form->shop_book()), "");
    EXPECT_FALSE(shown(form, "tmmc_1"));
    EXPECT_EQ(session->hero->item_count_by_name("money"), 750);
}

// Gives the dialog its book room and money directly, so each warning can be reached without a hero
// or a shop. The second half of each check is the background, chosen by the scroll's school.
TEST_F(TownShop, TheScrollDialogsWarningsAndBackgrounds) {
    UI_Game_c& ui = start_shop();
    struct case_s {
        const char* what;
        const char* scroll;
        std::int32_t book_room, money, count;
        const char* shown;
        const char* background;
    };
    // The warnings are judged by the chosen count: 2 red scrolls cost 100 and 60 is too little,
    // and 2 grey ones do not fit a room of 1. The green one has price 0, so only the book can stop
    // it. If both fail, the joint warning stands alone. The grey scroll's school 4 has no
    // background, so none of the four may be visible.
    const case_s cases[] = {
        {"room and money", "red", 5, 1000, 1, "", "buy_bg_red"},
        {"no room, even for one", "green", 0, 1000, 1, "lim_book", "buy_bg_green"},
        {"no room and no money: only the joint warning", "red", 0, 0, 1, "lim_money_book", "buy_bg_red"},
        {"money short only", "red", 5, 60, 2, "lim_money", "buy_bg_red"},
        {"room short only", "grey", 1, 1000, 2, "lim_book", ""},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        auto* p = new dprocess_units::buy_scroll_dialog_processing_c(c.book_room, 1, 5, c.money, item(c.scroll), nullptr,
                                                                     false);
        ui.register_info_container("buy", p);
        p->release();
        game_form_c* buy = ui.open_form(p, 0, "dlg_buy_scroll", "", 0, 0);
        ASSERT_NE(buy, nullptr);
        if (c.count != 1) {
            dynamic_cast<gui_slider_c*>(control(buy, "slider"))->set_value(c.count);
            buy->frame->handle_event(GUI_EVENT_VALUE_CHANGED, "slider");
        }
        for (const char* warning : {"lim_book", "lim_money", "lim_money_book"})
            EXPECT_EQ(shown(buy, warning), std::string(warning) == c.shown) << warning;
        for (const char* background : {"buy_bg_red", "buy_bg_green", "buy_bg_blue", "buy_bg_yellow"})
            EXPECT_EQ(shown(buy, background), std::string(background) == c.background) << background;
        // Without its town screen the dialog closes and sells nothing.
        buy->frame->handle_event(GUI_EVENT_CLICK, "b_ok");
        ui.close_form("dlg_buy_scroll");
    }
    EXPECT_EQ(dprocess_units::buy_scroll_dialog_processing_c::background_of(1), std::string("buy_bg_blue"));
    EXPECT_EQ(dprocess_units::buy_scroll_dialog_processing_c::background_of(5), std::string("buy_bg_yellow"));
    // Null and not an empty name for a school without a background; a caller has to test for it
    // before using the result as a string.
    EXPECT_EQ(dprocess_units::buy_scroll_dialog_processing_c::background_of(4), nullptr);
}

// The dialog does not keep the town screen open, so it can outlive it. OK must then let the dialog
// close, with no sale and no use of the closed screen.
TEST_F(TownShop, TheItemDialogSellsNothingOnceTheTownScreenIsGone) {
    UI_Game_c& ui = start_shop();
    shop("shop1", {{"gem", 7, ""}});
    hero_value("money", 1000);
    game_form_building_c* form = open_town(ui, "building", "shop1");
    ASSERT_NE(form, nullptr);
    form->frame->handle_event(GUI_EVENT_CLICK, "inv_1");
    auto* dialog = dynamic_cast<dprocess_units::buy_predmed_dialog_processing_c*>(ui.find_info_container("buy"));
    ASSERT_NE(dialog, nullptr);
    ui.close_form("building");
    EXPECT_TRUE(dialog->on_close(close_ok));
    ui.close_form("dlg_buy_item");
    EXPECT_EQ(session->hero->item_count_by_name("money"), 1000);
    ic_rucksack_c view;
    session->hero->bind_rucksack_items(&view);
    EXPECT_EQ(view.used_slots(), 0);
}

// Runs on the input module's real mouse object, so the hint comes from the form's own hover pass,
// with entering and leaving found by position.
TEST_F(TownShop, EnteringAGoodsColumnShowsItsHintOnce) {
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addMouse(u"Mouse", 3);
    feed.setClientSize(1024, 768);
    // The module has to be set up after the feed has its mouse and before the mouse is asked for
    // below; the Shutdown at the end undoes it for the tests that follow.
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    UI_Game_c& ui = start_shop();
    shop("shop1", {{"gem", 7, ""}}, {{"red", 2}});
    game_form_building_c* form = open_town(ui, "building", "shop1");
    ASSERT_NE(form, nullptr);
    InputDeviceMouse_c* mouse = InputGetMouse();
    ASSERT_NE(mouse, nullptr);
    // Looks the form up anew on each call, because a hint may have been closed since; null stands
    // for "no hint shown".
    auto hint = [&]() -> hint_processing_c* {
        game_form_c* h = ui.find_form("hero_building_hint");
        return h != nullptr ? dynamic_cast<hint_processing_c*>(h->processor()) : nullptr;
    };
    // The pointer onto a column's centre, then the frame's hover pass.
    auto point = [&](float x, float y) {
        mouse->SetPosition(x, y);
        form->hover();
    };
    point(126, 426);
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->request.header, u"Gem");
    const gui_frameobject_c* column = control(form, "inv_1");
    // The hint is given the column's left and bottom edges, which place it by the column and not
    // by the pointer.
    EXPECT_EQ(hint()->request.object_left, static_cast<std::int32_t>(column->x));
    EXPECT_EQ(hint()->request.object_bottom, static_cast<std::int32_t>(column->y + column->h));
    // Entered again: the same hint stays.
    hint_processing_c* first = hint();
    // Sent by hand as a second entering of the same column. The same pointer afterwards proves
    // that the hint was neither closed nor built again, which a player would see as flicker.
    form->frame->handle_event(GUI_EVENT_HOVERED, "inv_1");
    EXPECT_EQ(hint(), first);
    // Leaving closes it.
    point(5, 700);
    EXPECT_EQ(hint(), nullptr);
    // A scroll column; an empty column shows none.
    point(126, 526);
    ASSERT_NE(hint(), nullptr);
    EXPECT_EQ(hint()->request.header, item("red")->label());
    // The pointer goes from the scroll column straight to an empty item column, so the old hint
    // has to close even though no new one takes its place.
    point(226, 426);
    EXPECT_EQ(hint(), nullptr);
    ModuleInput_c::Instance()->Shutdown();
}

// The screen's keys: F2 (not under the core's save lock) and F3 open the
// save screen, H, Q and M their screens in town only; a modifier held opens
// nothing.
TEST_F(TownScreen, TheSaveAndScreenKeysOpenTheirScreens) {
    UI_Game_c& ui = start();
    struct key_case_s {
        const char* description;
        std::int32_t key, scan;
        bool locked, shift;
        const char* opens;
    };
    // Key 0x71 is F2 and 0x72 is F3, given with their scan codes. Only the first is tried under
    // the save lock. The two "Building" rows show that saving works in a plain trade screen while
    // H does not.
    const key_case_s cases[] = {
        {"building", 0x71, 0x3C, false, false, "save_load"}, {"building", 0x71, 0x3C, true, false, nullptr},
        {"building", 0x71, 0x3C, false, true, nullptr},      {"building", 0x72, 0x3D, false, false, "save_load"},
        {"building", 'H', 0x23, false, false, "herwin"},      {"building", 'Q', 0x10, false, false, "quests_journal"},
        {"building", 'M', 0x32, false, false, "bigmap"},      {"building", 'M', 0x32, false, true, nullptr},
        {"Building", 'H', 0x23, false, false, nullptr},       {"Building", 0x72, 0x3D, false, false, "save_load"},
    };
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    for (const key_case_s& c : cases) {
        SCOPED_TRACE(std::string(c.description) + " scan " + std::to_string(c.scan) + (c.locked ? " locked" : "") +
                     (c.shift ? " shift" : ""));
        game_form_building_c* form = open_town(ui, c.description);
        ASSERT_NE(form, nullptr);
        // The highest bit of the core's flags is the save lock. It is taken back after each case
        // whether it was set or not, so the next case starts unlocked.
        if (c.locked) core->flags |= 0x80000000u;
        if (c.shift) feed.keyDown(platform::DIK_LSHIFT);
        form->input(true, c.key, c.scan);
        if (c.shift) feed.keyUp(platform::DIK_LSHIFT);
        core->flags &= ~0x80000000u;
        // Asks after all four screens and not just the expected one, so a key that opens the wrong
        // screen or a second one fails too; closing each leaves nothing open for the next case.
        for (const char* name : {"save_load", "herwin", "quests_journal", "bigmap"}) {
            EXPECT_EQ(ui.is_form_open(name), c.opens != nullptr && std::string(c.opens) == name) << name;
            ui.close_form(name);
        }
        ui.close_form(c.description);
        ui.delete_marked_frames();
    }
    feed.reset();
}

TEST_F(TownScreen, BOpensTheSpellBookOnlyInTown) {
    UI_Game_c& ui = start();
    // Both modes report the key as handled, so only the spell book's processor, registered under
    // "boo", tells them apart.
    for (const char* description : {"Building", "building"}) {
        SCOPED_TRACE(description);
        game_form_building_c* form = open_town(ui, description);
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->input(true, 'B', 0x30));
        const bool town_mode = std::string(description) == "building";
        EXPECT_EQ(dynamic_cast<book_processing_c*>(ui.find_info_container("boo")) != nullptr, town_mode);
        ui.close_form(description);
    }
}

}  // namespace town_screen_test

namespace town_screen_test {

// The town numbers its actors by entry, the screen numbers its rulers by place. With the entry in
// the middle disabled the two differ: the second ruler shown is the third entry.
TEST_F(TownScreen, RulersAreTheEnabledActorsBesideTheAnchor) {
    UI_Game_c& ui = start();
    add_ruler_actors({11u, 12u, 13u});
    town->add_actor(11, true);
    town->add_actor(12, false);
    town->add_actor(13, true);
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    // Gives a control's place in whole pixels or "none", so a missing control and a wrong position
    // can be checked in the same way.
    auto at = [&](const char* name) {
        gui_frameobject_c* c = control(form, name);
        return c != nullptr ? std::to_string(static_cast<int>(c->x)) + "," + std::to_string(static_cast<int>(c->y))
                            : std::string("none");
    };
    EXPECT_EQ(at("ruler1"), "455,298");
    EXPECT_EQ(at("governor_1"), "469,302");
    EXPECT_EQ(at("governor_2"), "570,302");
    EXPECT_EQ(at("ruler3"), "none");
    std::string picture;
    form->get_tag_picture(picture, "governor_2");
    EXPECT_EQ(picture, "cruler13");  // the second ruler is entry 3
    // The trader's picture uses the first enabled ruler and the prefix "ruler", while the small
    // governor pictures use "cruler".
    form->get_tag_picture(picture, "bfr_trader");
    EXPECT_EQ(picture, "ruler11");

    // Disabling a ruler asks the game UI for a rebuild on its next frame;
    // the last one gone, every ruler control goes.
    town->set_actor_flag(0, false);
    town->set_actor_flag(2, false);
    EXPECT_NE(ui.requests & UI_Game_c::kRequestTown, 0u);
    ui.update_passes(1.0);
    for (const char* name : {"ruler1", "ruler2", "governor_1", "governor_2", "tit_gov1", "tit_gov2"})
        EXPECT_EQ(at(name), "none") << name;
}

}  // namespace town_screen_test

namespace town_screen_test {

// A processor that records the events it is offered.
class event_probe_c final : public form_custom_processing_c {
public:
    bool on_close(close_reason_e) override { return true; }
    void start(game_form_c&) override {}
    bool event(game_form_c&, form_event_t event, const char* control) override {
        events.push_back(std::to_string(event) + " " + control);
        // Reports the event as handled after noting it, so the test sees exactly what the form
        // passes on to its processor.
        return true;
    }
    std::vector<std::string> events;
};

TEST_F(TownScreen, TheWheelPagesTheRowUnderThePointer) {
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addMouse(u"Mouse", 3);
    feed.setClientSize(1024, 768);
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    UI_Game_c& ui = start();
    for (const char* kind : {"a", "b", "c", "d", "e", "f"}) town->shop_units_change(kind, 5);
    event_probe_c processor;
    auto* form = dynamic_cast<game_form_building_c*>(ui.open_form(&processor, 0, "building", "town1", 0, 0));
    ASSERT_NE(form, nullptr);
    InputDeviceMouse_c* mouse = InputGetMouse();
    ASSERT_NE(mouse, nullptr);
    // Six units over four columns allow offsets from 0 to 2. The rows run as one sequence, each
    // from the offset the one before has left, so two of them repeat a step at an end of the range
    // to prove that it holds there.
    struct case_s {
        float x, y;
        std::int32_t delta, offset;
    };
    // Toward the user pages forward, away pages back, never below 0; away
    // from the row nothing moves.
    const case_s cases[] = {{150, 120, -120, 1}, {150, 120, -120, 2}, {150, 120, -120, 2},
                            {5, 5, 120, 2},      {150, 120, 120, 1},  {150, 120, 120, 0}, {150, 120, 120, 0}};
    for (const case_s& c : cases) {
        mouse->SetPosition(c.x, c.y);
        // Key code 4 carries the wheel and the third argument its movement, with 120 for one
        // notch. The event is taken even when the pointer is off the row and nothing pages.
        EXPECT_TRUE(form->input(true, 4, c.delta));
        EXPECT_EQ(form->troop_offset(), c.offset) << c.x << " " << c.delta;
    }
    EXPECT_EQ(texture(form, "town_unit_1"), "a.png");
    // Over the hero's backpack one step per notch goes to the processor.
    mouse->SetPosition(620, 610);
    processor.events.clear();
    form->input(true, 4, 120);
    form->input(true, 4, -120);
    EXPECT_EQ(processor.events, (std::vector<std::string>{"11 inv_left", "11 inv_right"}));
    // The probe is a local variable that the form points to, so the form is closed before the test
    // function ends.
    ui.close_form("building");
    ModuleInput_c::Instance()->Shutdown();
}

}  // namespace town_screen_test

namespace town_screen_test {

// The adventure map's army panel over a frame of its slot controls, with
// slot `picked` selected.
class map_panel_s {
public:
    // Builds the named controls the panel looks for: ten each of "hub_" and "hero_unit_hint_", but
    // only five "ramka_" and seven "divide_". The slot is then picked by a press as in play, so
    // the garrison code meets a real selection. EXPECT is used since a constructor cannot hold an
    // ASSERT, which returns from the function.
    map_panel_s(UI_Game_c& ui, std::int32_t picked) {
        for (int n = 1; n <= 10; ++n)
            for (const char* prefix : {"hub_", "ramka_", "divide_", "hero_unit_hint_"}) {
                if ((std::string(prefix) == "ramka_" && n > 5) || (std::string(prefix) == "divide_" && n > 7)) continue;
                auto* control = new gui_frameobject_c();
                control->set_name((prefix + std::to_string(n)).c_str());
                frame.add_object(control, true);
            }
        game_form_c* map = ui.open_form(nullptr, 0, "map", "", 0, 0);
        EXPECT_NE(map, nullptr);
        panel.attach(map, &frame);
        panel.handle_event(GUI_EVENT_LEFT_DOWN, ("hub_" + std::to_string(picked)).c_str());
        EXPECT_EQ(panel.selected_slot(), picked);
    }
    // Declared before the panel that is attached to it, so it is destroyed after it and the panel
    // never outlives its controls.
    gui_frame_c frame;
    common_hero_army_c panel;
};

// The same click with and without Shift. The cancelled dialog comes first, because it must leave
// the army as it was for the second part.
TEST_F(TownScreen, APickedStackGoesIntoTheGarrisonWholeOrThroughTheDialogWithShift) {
    UI_Game_c& ui = start();
    town->set_garrison_count("orc", 3);
    army_of({{"orc", 10}, {"elf", 4}});
    map_panel_s map(ui, 1);
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);

    // Shift held (the asynchronous key state of the one feed): the dialog.
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    feed.keyDown(platform::DIK_LSHIFT);
    // Column 2 of the garrison is empty, and still the orcs are to join the stack in column 1: the
    // kind decides where they go, not the column clicked. That gives 3 + 10 = 13 in both parts.
    click(form, "garrison_unit_2");
    EXPECT_TRUE(ui.is_form_open("dlg_to_garrison"));
    auto* mov = dynamic_cast<dprocess_units::mov_dialog_processing_c*>(ui.find_info_container("mov"));
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(mov->garrison_count(), 13);
    ui.find_form("dlg_to_garrison")->frame->handle_event(GUI_EVENT_CLICK, "b_cancel");
    EXPECT_EQ(army_text(), "orc|10|elf|4");

    // Without Shift the whole stack joins the garrison and leaves the army.
    feed.keyUp(platform::DIK_LSHIFT);
    click(form, "garrison_unit_2");
    std::int32_t there = 0;
    EXPECT_TRUE(town->garrison_count_of("orc", &there));
    EXPECT_EQ(there, 13);
    // The emptied first slot stays as a gap and the elves keep slot 2. The selection is dropped as
    // well, since it would point at a slot without a stack.
    EXPECT_EQ(army_text(), "||elf|4");
    EXPECT_EQ(map.panel.selected_slot(), -1);
    feed.reset();
}

// Three stacks fill the garrison, so a fourth kind can only go in by changing places with the one
// clicked. The stack coming back then has to be paid for in leadership.
TEST_F(TownScreen, AFullGarrisonSwapsOnlyWhenLeadershipCoversIt) {
    UI_Game_c& ui = start("labels {\ngarrison_noswap=No room\n}\n");
    unit_kind("orc", 10, 10);
    for (const char* kind : {"orc", "goblin", "troll"}) town->set_garrison_count(kind, 5);
    army_of({{"elf", 4}, {"orc", 2}});
    struct case_s {
        std::int32_t leadership;
        bool swapped;
    };
    // The garrison's 5 orcs and the army's 2 cost 70.
    for (const case_s c : {case_s{69, false}, case_s{70, true}}) {
        SCOPED_TRACE(c.leadership);
        hero_value("leadership", c.leadership);
        map_panel_s map(ui, 1);
        game_form_building_c* form = open_town(ui);
        ASSERT_NE(form, nullptr);
        click(form, "garrison_unit_1");
        EXPECT_EQ(ui.is_form_open("message_box"), !c.swapped);
        // The orcs take the slot the elves have left and stay apart from the 2 orcs already in the
        // army: a swap does not merge stacks.
        EXPECT_EQ(army_text(), c.swapped ? "orc|5|orc|2" : "elf|4|orc|2");
        std::int32_t elves = 0;
        EXPECT_EQ(town->garrison_count_of("elf", &elves), c.swapped);
        ui.close_form("message_box");
        ui.close_form("building");
        ui.close_form("map");
    }
}

}  // namespace town_screen_test

namespace town_screen_test {

// The session's dialog trees as the chat processor looks them up.
class town_chat_trees_c final : public scenario_port_c {
public:
    std::vector<std::unique_ptr<chat_c>>* chats() override { return &trees; }
    std::vector<std::unique_ptr<chat_c>> trees;
};

// A click on a ruler opens the conversation screen (the sample's layout)
// with that ruler's dialog: the node's speech and one button per answer,
// the screen centred over the town and 40 lower; a second click while it
// is open opens nothing more.
TEST_F(TownScreen, ARulerClickOpensTheConversationWithThatRulersDialog) {
    // The port is a local object behind a global pointer, so the pointer is set back to null at
    // the end, before the port goes.
    town_chat_trees_c port;
    set_scenario_port(&port);
    UI_Game_c& ui = start();
    register_chat_form();
    // Takes the layout from the sample data on disk, so the positions checked below depend on that
    // file.
    std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/chat.txt", std::ios::binary);
    add("chat.txt", std::string(std::istreambuf_iterator<char>(in), {}));
    auto tree = std::make_unique<chat_c>();
    tree->id = 9;
    tree->start = "a";
    auto node = std::make_unique<chat_snap_c>();
    node->name = "a";
    node->text = servlib::storage_wstr_t(u"Welcome to the keep");
    for (const char16_t* text : {u"Any news?", u"Goodbye"}) {
        auto answer = std::make_unique<chat_answer_c>();
        answer->text = servlib::storage_wstr_t(text);
        answer->next = "$eod";
        node->answers.push_back(std::move(answer));
    }
    tree->nodes.push_back(std::move(node));
    port.trees.push_back(std::move(tree));
    add_ruler_actors({11u, 12u});
    // Only the second actor gets dialog 9, so the words on the screen prove that the ruler
    // clicked, and not the first one, was asked.
    session->actor_list[1]->set_chats({9});
    town->add_actor(11, true);
    town->add_actor(12, true);
    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    form->frame->handle_event(GUI_EVENT_LEFT_DOWN, "ruler2");
    form->frame->handle_event(GUI_EVENT_CLICK, "ruler2");
    auto* chat = dynamic_cast<game_form_chat_screen_c*>(ui.find_form("chat"));
    ASSERT_NE(chat, nullptr);
    // The node's speech comes first, then the answers in their order, each with a prefix whose
    // second number counts the answers from 0.
    EXPECT_EQ(chat->conversation(), (std::vector<std::u16string>{u"Welcome to the keep", u"0.0/Any news?",
                                                                  u"0.1/Goodbye"}));
    std::size_t buttons = 0;
    for (FrameObject_c* object : chat->answer_objects()) buttons += dynamic_cast<gui_button_c*>(object) != nullptr;
    EXPECT_EQ(buttons, 2u);
    // The sample's "dialog_top" is 500 wide at (262, 60).
    const gui_frameobject_c* top = chat->find_control("dialog_top");
    // The screen moves by half of what is left of the width: 262 + (1024 - 500) / 2 = 524.
    // Downwards it is 60 + 40 = 100.
    EXPECT_FLOAT_EQ(top->x, 262.0f + (1024.0f - 500.0f) * 0.5f);
    EXPECT_FLOAT_EQ(top->y, 100.0f);
    form->frame->handle_event(GUI_EVENT_LEFT_DOWN, "ruler1");
    form->frame->handle_event(GUI_EVENT_CLICK, "ruler1");
    EXPECT_EQ(ui.find_form("chat"), chat);
    ui.close_form("chat");
    set_scenario_port(nullptr);
}

}  // namespace town_screen_test

namespace town_screen_test {

// The session data a running logic server needs before the town screen
// tells it the hero left; nothing of it is read here.
struct town_session_data_s final : server_session_data_c {
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
};

// The hero on a map (a real hero atom and client, and a boat) under the town
// screen, with the logic server running.
class TownHero : public TownScreen {
protected:
    // The server is destroyed first, so the test gets a new one. Registering a null factory for
    // the hero kind returns the one in place, which is kept for TearDown before the real hero atom
    // is installed.
    void SetUp() override {
        TownScreen::SetUp();
        ModuleLogicServer_c::destroy();
        saved_kind_ = atom_register_kind(ATOM_KIND_HERO, nullptr);
        atom_hero_install();
        map_ = clienttest::make_map();
        boat_definition_ = worldtest::make_definition("skiff", "boat");
    }
    void TearDown() override {
        // The order counts: the global pointer is cleared before the hero it points to is deleted,
        // and the hero goes before the map he was created on. The server, the factories and the
        // fixture's own state follow.
        g_core->hero_atom = nullptr;
        hero_atom_.reset();
        map_.reset();
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        ModuleLogicServer_c::destroy();
        atom_register_kind(ATOM_KIND_HERO, saved_kind_);
        TownScreen::TearDown();
    }
    client_hero_c* make_hero(float x, float z) {
        // The definition's ownership passes to the core's atom store, and the atom is then created
        // from the stored copy under the same name. Null is returned when the atom made is not a
        // hero, which happens if the hero kind is not installed.
        core->atoms.insert_owned("hero_main_0", worldtest::make_definition("hero_main_0", "hero").release());
        atom_c* atom = atom_c::create(map_.get(), 1, servlib::str_c("hero_main_0"), core->find_atom_data("hero_main_0"),
                                      nullptr, nullptr, nullptr);
        hero_atom_.reset(dynamic_cast<atom_hero_c*>(atom));
        if (hero_atom_ == nullptr) return nullptr;
        g_core->hero_atom = hero_atom_.get();
        client_hero_c* hero = hero_atom_->hero_client();
        hero->set_position(x, z);
        return hero;
    }
    void start_server() {
        // The factory must be in place before the server starts, as the server makes its session
        // data then. The messages of the start itself are thrown away, so that a test counts only
        // its own.
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<town_session_data_s>(); });
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        ModuleLogicServer_c::instance()->clear_messages();
    }
    // The "msg" and "par" of every message queued on the server now.
    static std::vector<std::string> queued_messages() {
        std::vector<std::string> out;
        msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
        // Both queues are read, through the pool's save function, so a test does not depend on
        // which of them a message was put into. A message without "par" shows 0.
        for (int queue : {0, 1}) {
            servlib::storage_folder_c folder("q");
            pool.save_queue(queue, folder);
            for (std::uint32_t i = 0; i < folder.count(); ++i)
                if (const auto* message = dynamic_cast<const servlib::storage_folder_c*>(folder.get(i)))
                    out.push_back(std::string(message->get_str("msg").c_str()) + " " +
                                  std::to_string(message->get_uint("par", 0)));
        }
        return out;
    }

    std::unique_ptr<game_location_map_c> map_;
    std::unique_ptr<atom_hero_c> hero_atom_;
    std::unique_ptr<servlib::storage_folder_c> boat_definition_;
    atom_factory_t saved_kind_ = nullptr;
};

// Entering in town mode: the logic server's interactions are forgotten, the
// hero leaves the map, stops walking and turns to face the building (his heading is that of the ground vector from the
// building to him); closing shows him again and tells the logic server he
// left (LOGIC_EVENT with code 12).
TEST_F(TownHero, EnteringHidesStopsAndTurnsTheHeroAndLeavingShowsHimAndTellsTheServer) {
    struct turn_case_s {
        float hero_x, hero_z, town_x, town_z;
    };
    // The heading is atan2 of the x and z distances from the building to the hero. The first row
    // gives atan2(3, 4), about 0.64, the second atan2(-3, -4), about -2.50, and the third atan2(0,
    // -5), which is pi. Together they cover different quarters and would show swapped arguments or
    // a wrong sign.
    const turn_case_s cases[] = {
        {13.0f, 4.0f, 10.0f, 0.0f},    // the building behind him to the south-west
        {7.0f, -4.0f, 10.0f, 0.0f},    // a heading below -pi/2
        {10.0f, 20.0f, 10.0f, 25.0f},  // straight along -z: pi
    };
    UI_Game_c& ui = start();
    client_hero_c* hero = make_hero(0.0f, 0.0f);
    ASSERT_NE(hero, nullptr);
    start_server();
    // What the hero touched on the map before entering no longer counts.
    ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
    server->post_interaction_on(session->hero, town, 1);
    server->post_interaction_off(session->hero, town, 2);
    ASSERT_FALSE(server->interactions_on().empty());
    ASSERT_FALSE(server->interactions_off().empty());
    ASSERT_NE(open_town(ui), nullptr);
    EXPECT_TRUE(server->interactions_on().empty());
    EXPECT_TRUE(server->interactions_off().empty());
    ui.close_form("building");
    ui.delete_marked_frames();
    // This first visit has already queued a message on leaving; it is removed so the loop starts
    // with an empty queue.
    server->clear_messages();

    for (const turn_case_s& c : cases) {
        SCOPED_TRACE(std::to_string(c.hero_x) + "," + std::to_string(c.hero_z));
        hero->set_position(c.hero_x, c.hero_z);
        // Gives the hero a heading that none of the cases expects, a walk in progress and the flag
        // of a walk to him, so the checks after opening can only hold if entering has changed all
        // three.
        hero->set_angle(1.0f, true);
        town->set_position(c.town_x, 0.0f, c.town_z);
        auto* walk = new brain_map_actor_follow_path_c();
        hero->set_brain(walk, true);
        hero->flags |= CLIENT_TO_HERO;

        game_form_building_c* form = open_town(ui);
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE((hero->atom->flags & ATOM_HIDDEN) != 0u);
        EXPECT_EQ(hero->flags & CLIENT_TO_HERO, 0u);
        EXPECT_TRUE(hero->brains == nullptr || hero->brains->type != BRAIN_FOLLOW_PATH);
        const float expected = std::atan2(c.hero_x - c.town_x, c.hero_z - c.town_z);
        EXPECT_NEAR(hero->angle, expected, 1e-5f);
        // The model looks along -(sin, cos) of its heading: at the building.
        const float to_x = c.town_x - c.hero_x, to_z = c.town_z - c.hero_z;
        const float length = std::hypot(to_x, to_z);
        // With the hero at (13, 4) and the building at (10, 0) the way is (-3, -4) with length 5;
        // minus the sine of the heading is -0.6, which is -3 / 5. This checks the direction itself
        // and not just the formula.
        EXPECT_NEAR(-std::sin(hero->angle), to_x / length, 1e-5f);
        EXPECT_NEAR(-std::cos(hero->angle), to_z / length, 1e-5f);
        // Entering queues nothing; the server hears of the visit only when the screen has closed
        // and its frame has been deleted.
        EXPECT_TRUE(queued_messages().empty());

        ui.close_form("building");
        ui.delete_marked_frames();
        EXPECT_FALSE((hero->atom->flags & ATOM_HIDDEN) != 0u);
        EXPECT_EQ(queued_messages(), std::vector<std::string>{std::string(msg_name(MSG_LOGIC_EVENT)) + " 12"});
        ModuleLogicServer_c::instance()->clear_messages();
    }

    // A plain trade screen leaves the hero alone, but its end still tells the
    // server; without session data nothing is posted.
    hero->set_angle(1.0f, true);
    ASSERT_NE(open_town(ui, "Building"), nullptr);
    EXPECT_FALSE((hero->atom->flags & ATOM_HIDDEN) != 0u);
    EXPECT_FLOAT_EQ(hero->angle, 1.0f);
    ui.close_form("Building");
    ui.delete_marked_frames();
    EXPECT_EQ(queued_messages().size(), 1u);
    ModuleLogicServer_c::instance()->clear_messages();
    // The messages are cleared before the server stops, so the empty queue at the end proves that
    // closing the town screen without session data posts nothing.
    ModuleLogicServer_c::instance()->stop_server();
    ASSERT_NE(open_town(ui), nullptr);
    ui.close_form("building");
    ui.delete_marked_frames();
    EXPECT_TRUE(queued_messages().empty());
}

// In a boat the boat leaves the map instead of the hero, and comes back.
TEST_F(TownHero, InABoatTheBoatIsHiddenInsteadOfTheHero) {
    UI_Game_c& ui = start();
    client_hero_c* hero = make_hero(5.0f, 5.0f);
    ASSERT_NE(hero, nullptr);
    // The boat is made on the same map and the hero put aboard before the town opens, since
    // entering decides by get_boat() which of the two to hide.
    client_boat_c* boat = clienttest::add_client<client_boat_c>(*map_, *boat_definition_, 15, 4);
    boat->embark(hero);
    ASSERT_EQ(hero->get_boat(), boat);
    // The rider's own drawing is the boat's business: the town leaves it.
    const std::uint32_t rider_hidden = hero->atom->flags & ATOM_HIDDEN;
    ASSERT_EQ(boat->atom->flags & ATOM_HIDDEN, 0u);
    ASSERT_NE(open_town(ui), nullptr);
    EXPECT_TRUE((boat->atom->flags & ATOM_HIDDEN) != 0u);
    EXPECT_EQ(hero->atom->flags & ATOM_HIDDEN, rider_hidden);
    ui.close_form("building");
    ui.delete_marked_frames();
    EXPECT_FALSE((boat->atom->flags & ATOM_HIDDEN) != 0u);
    EXPECT_EQ(hero->atom->flags & ATOM_HIDDEN, rider_hidden);
}

}  // namespace town_screen_test

namespace town_screen_test {

// A world whose castle goods are the units the pending box names, each with
// its value as stock, rolled with the box's difficulty added.
class castle_world_c final : public embryo_world_if_c {
public:
    void clear() override {}
    embryo_world_record_s* find(const char*) override { return nullptr; }
    std::uint32_t free_embryo_id() const override { return 1; }
    embryo_world_record_s* add_box_record(const char*, std::uint32_t, std::uint32_t,
                                          const servlib::storage_folder_c&) override {
        return nullptr;
    }
    bool can_hand_out(const embryo_world_record_s&, std::uint32_t) override { return false; }
    bool flush(embryo_world_record_s&, logic_unit_c*, std::uint32_t) override { return false; }
    servlib::storage_wstr_t reward_text(const embryo_world_record_s&, const char*) override { return {}; }
    // The one function here with an effect. A box entry "a" of 10 at a difficulty of 2 becomes a
    // stock of 12, so the count on the screen shows that both the box and the difficulty arrived.
    bool prepare_castle_goods(logic_unit_c& unit, const servlib::storage_folder_c& embox,
                              std::uint32_t difficulty) override {
        ++runs;
        for (std::uint32_t i = 0; i < embox.count(); ++i)
            if (const servlib::storage_item_base_c* child = embox.get(i))
                unit.shop_units_change(child->name().c_str(), static_cast<std::int32_t>(child->get_uint() + difficulty));
        return true;
    }
    // Static, because the server creates the world through the factory and the test has no object
    // of its own to count on. It outlasts a single test and therefore has to be set to 0 at the
    // start.
    static inline int runs = 0;
};

// A castle whose goods wait for the embryo world: the first opening of its
// screen makes them (shown in the unit row) and drops both pending values;
// the next opening makes nothing more.
TEST_F(TownScreen, TheFirstOpeningMakesTheCastlesPendingGoods) {
    UI_Game_c& ui = start();
    // A server that already exists could have its world already, so it is destroyed before the
    // factory is set. Asking for the world right afterwards makes it and confirms its class before
    // the screen relies on it.
    if (ModuleLogicServer_c::existing() != nullptr) ModuleLogicServer_c::destroy();
    castle_world_c::runs = 0;
    ModuleLogicServer_c::set_embryo_world_factory(
        []() -> std::unique_ptr<embryo_world_if_c> { return std::make_unique<castle_world_c>(); });
    ASSERT_NE(dynamic_cast<castle_world_c*>(ModuleLogicServer_c::instance()->embryo_world()), nullptr);
    // The pending goods are put in the town's temporary folder between lock and unlock: "embox"
    // lists the units with their amounts and "embdiff" holds the difficulty to hand on.
    servlib::storage_folder_c* temp = town->lock_temp_folder();
    auto* embox = new servlib::storage_folder_c("embox");
    embox->add(new servlib::storage_uint_c("a", 10));
    embox->add(new servlib::storage_uint_c("b", 20));
    temp->add(embox);
    temp->put(new servlib::storage_uint_c("embdiff", 2));
    town->unlock_temp_folder();
    ASSERT_EQ(town->shop_unit_count(), 0);

    game_form_building_c* form = open_town(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(castle_world_c::runs, 1);
    EXPECT_EQ(town->shop_unit_count(), 2);
    EXPECT_EQ(tag(form, u"shop", u"count1"), u"12");
    EXPECT_EQ(tag(form, u"shop", u"count2"), u"22");
    // Both values must go once the goods are made. If they stayed, the next opening would roll
    // again and add to the stock, giving 24 instead of 12.
    EXPECT_EQ(town->get_temp_value("embox"), nullptr);
    EXPECT_EQ(town->get_temp_value("embdiff"), nullptr);
    ui.close_form("building");
    ui.delete_marked_frames();

    form = open_town(ui);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(castle_world_c::runs, 1);
    EXPECT_EQ(tag(form, u"shop", u"count1"), u"12");
    ui.close_form("building");
    // The factory is global, so it is removed again to keep later tests from getting this world.
    ModuleLogicServer_c::set_embryo_world_factory(nullptr);
}

}  // namespace town_screen_test
