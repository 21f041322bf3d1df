// The game UI's small services: the readers of rule-table texts, the
// bytemap walk with hostile sizes, the objects watching for a location
// switch, closing forms by mode bits and the army refresh request; the
// scenario lock halting the hero, and the per-frame step of the item
// scripts' object timer.
#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/client_automoved.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/logic/logic_unit.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace ui_services_test {

using uitest::UiTest;

// Each of the four slots starts at 9, so a 1 in the result proves the reader wrote its default
// there. An empty or missing field gives 1, and a fifth field is dropped: "|3||4.25|9" reads as 1,
// 3, 1, 4.25. Reading stops at the first character that no longer fits the number, so "2x" gives 2
// and "1.2.3" gives 1.2, while a lone "-" gives 0 and not the default.
TEST(UiTexts, FourFloatsSplitAtTheBar) {
    struct case_s {
        std::u16string text;
        std::vector<float> out;
    };
    for (const case_s& c : {case_s{u"0.5|-2", {0.5f, -2.0f, 1.0f, 1.0f}}, case_s{u"", {1, 1, 1, 1}},
                            case_s{u"|3||4.25|9", {1.0f, 3.0f, 1.0f, 4.25f}}, case_s{u"2x|.5", {2.0f, 0.5f, 1, 1}},
                            case_s{u"-|1.2.3", {0.0f, 1.2f, 1, 1}}, case_s{u"7", {7.0f, 1, 1, 1}}}) {
        float out[4] = {9, 9, 9, 9};
        UI_Game_c::parse_four_floats(c.text, out);
        EXPECT_EQ(std::vector<float>(out, out + 4), c.out) << std::string(c.text.begin(), c.text.end());
    }
}

// Any one character of "x|," separates the pair, and 7 and 9 stand in for a first or second number
// that can't be read. This reader is stricter than the float one: "4|5x6" splits at the bar, and
// the remaining "5x6" falls back to 9 instead of giving 5. A value too large for 32 bits also
// takes its default, not a wrapped or clamped number.
TEST(UiTexts, NumberPairsTakeTheirDefaults) {
    struct case_s {
        std::u16string text;
        std::uint32_t a, b;
    };
    for (const case_s& c : {case_s{u"12x34", 12, 34}, case_s{u"12", 12, 9}, case_s{u"ax5", 7, 5}, case_s{u"3,", 3, 9},
                            case_s{u"", 7, 9}, case_s{u"4|5x6", 4, 9}, case_s{u"99999999999x1", 7, 1}}) {
        std::uint32_t a = 0, b = 0;
        UI_Game_c::parse_number_pair(c.text, a, b, u"x|,", 7, 9);
        EXPECT_EQ(a, c.a) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(b, c.b) << std::string(c.text.begin(), c.text.end());
    }
}

struct cells_s {
    std::vector<std::uint8_t> values;
    std::int32_t last_row = -1, last_column = -1;
};

// Callback for the walk; context must point to a cells_s. Values are appended in the order of the
// calls, so comparing them with the source bytes checks the walking order as well as the content.
void collect(void* context, std::int32_t row, std::int32_t column, std::uint8_t value) {
    auto* c = static_cast<cells_s*>(context);
    c->values.push_back(value);
    c->last_row = row;
    c->last_column = column;
}

// Sizes count blocks of 16 by 16 cells with one byte per cell, so 1x2 needs exactly 16 * 32 = 512
// bytes; one byte less or more refuses the whole item before any callback.
TEST(UiBytemap, OnlyAnItemOfTheExactSizeIsWalked) {
    struct case_s {
        std::int32_t szx, szy;
        std::size_t bytes;
        bool walked;
    };
    // The huge sizes aim at wrapped products. 0x7FFFFFFF squared times 256 leaves 256 in 32 bits,
    // and 0x40000000 squared times 256 is 2^68, which leaves 0 even in 64 bits; both would match
    // the byte count given here. A zero side with no bytes is a valid empty map however long the
    // other side is, and the walk succeeds without a cell.
    for (const case_s c : {case_s{1, 2, 512, true}, case_s{1, 2, 511, false}, case_s{1, 2, 513, false},
                           case_s{-1, 2, 512, false}, case_s{0, 0, 0, true}, case_s{0, 3, 16, false},
                           case_s{0x7FFFFFFF, 0x7FFFFFFF, 256, false}, case_s{0x10000000, 0x10, 256, false},
                           case_s{0x40000000, 0x40000000, 0, false},
                           case_s{0, 0x7FFFFFFF, 0, true}, case_s{0x7FFFFFFF, 0, 0, true}}) {
        servlib::storage_folder_c folder;
        folder.put(new servlib::storage_int_c("szx", c.szx));
        folder.put(new servlib::storage_int_c("szy", c.szy));
        std::vector<std::uint8_t> bytes(c.bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        folder.put(new servlib::storage_file_c("bytemap", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        cells_s cells;
        EXPECT_EQ(UI_Game_c::walk_location_bytemap(folder, &collect, &cells), c.walked) << c.szx << "x" << c.szy;
        EXPECT_EQ(cells.values, c.walked ? bytes : std::vector<std::uint8_t>{}) << c.szx << "x" << c.szy;
        if (c.walked && !bytes.empty()) {
            // For 1x2 the last call is row 31, column 15, which would come out reversed if the two
            // sizes were swapped.
            EXPECT_EQ(cells.last_row, 16 * c.szy - 1);
            EXPECT_EQ(cells.last_column, 16 * c.szx - 1);
        }
    }
    // No sizes, or a bytemap that is no file: nothing.
    servlib::storage_folder_c folder;
    folder.put(new servlib::storage_int_c("bytemap", 0));
    cells_s cells;
    EXPECT_FALSE(UI_Game_c::walk_location_bytemap(folder, &collect, &cells));
    // Zero sizes were accepted above with an empty file, so here the refusal can only come from
    // the type of the bytemap item.
    folder.put(new servlib::storage_int_c("szx", 0));
    folder.put(new servlib::storage_int_c("szy", 0));
    EXPECT_FALSE(UI_Game_c::walk_location_bytemap(folder, &collect, &cells));
}

class watcher_c : public servlib::timer_subscriber_c {
public:
    void on_timer(std::uint32_t id) override { heard.push_back(id); }
    std::vector<std::uint32_t> heard;
};

// A switch notifies with id 4 and empties the watch list, so a second switch reaches nobody. The
// list must also notice an object's death by itself: the destroyed watcher never unregisters, and
// calling it would touch freed memory.
TEST_F(UiTest, AWatchedObjectHearsFourOnceAtALocationSwitch) {
    UI_Game_c& ui = start_ui();
    watcher_c kept;
    auto gone = std::make_unique<watcher_c>();
    ui.add_location_switch_listener(&kept);
    ui.add_location_switch_listener(gone.get());
    gone.reset();  // dies before the switch
    ui.prepare_switch();
    EXPECT_EQ(kept.heard, std::vector<std::uint32_t>{4});
    EXPECT_EQ(ui.watched_object_count(), 0u);
    ui.prepare_switch();
    EXPECT_EQ(kept.heard, std::vector<std::uint32_t>{4});
}

TEST_F(UiTest, FormsCloseByModeBitsAndTheArmyRefreshIsRequested) {
    UI_Game_c& ui = start_ui();
    ASSERT_NE(ui.open_form_by_name("main_menu"), nullptr);
    ASSERT_NE(ui.open_form_by_name("map"), nullptr);
    ASSERT_NE(ui.open_form_by_name("info"), nullptr);
    ui.find_form("main_menu")->mode_word = 0x8;
    ui.find_form("info")->mode_word = 0x18;
    ui.find_form("map")->mode_word = 0x2;
    // One shared bit is enough to close a form: 0x18 & 0x8 is nonzero, so "info" goes along with
    // "main_menu", while 0x2 has no such bit and "map" stays.
    ui.close_forms_with_mode(0x8);
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"map"});
    EXPECT_EQ(ui.form_mode_word(), 0x2u);

    // Cleared so that the equality below sees only the bits set by this one call.
    ui.requests = 0;
    ui.request_army_refresh();
    EXPECT_EQ(ui.requests, UI_Game_c::kRequestArmy | UI_Game_c::kRequestInventory);
}

// The hero: a walking client on a map, the core's hero atom.
class HeroHoldTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        map_ = clienttest::make_map();
        walker_ = clienttest::walker_definition("0.4", {{0, "0.6"}});
    }
    void TearDown() override {
        // The hero's client was added to map_, so the core's pointer to its atom is dropped before
        // the map goes. Both steps come before the base TearDown, while the core is still there to
        // be written.
        core->hero_atom = nullptr;
        map_.reset();
        UiTest::TearDown();
    }
    std::unique_ptr<game_location_map_c> map_;
    std::unique_ptr<servlib::storage_folder_c> walker_;
};

TEST_F(HeroHoldTest, AScenarioLockStopsTheHerosWalkAndFinishesOnlyItsWalkingBrains) {
    UI_Game_c& ui = start_ui();
    auto* hero = clienttest::add_client<client_automoved_c>(*map_, *walker_, 3, 1);
    core->hero_atom = hero->atom;
    auto* idle = new brain_map_actor_idle_c();
    ASSERT_TRUE(hero->set_brain(idle, true));
    auto* rotate = new brain_map_actor_walk_and_rotate_c();
    auto* walk = new brain_map_actor_follow_path_c();
    ASSERT_TRUE(hero->insert_after_head(rotate));
    // Each insertion lands directly behind the head, so the brain added last stands second.
    ASSERT_TRUE(hero->insert_after_head(walk));  // idle, walk, rotate
    hero->set_turn_speed(1.5f);
    hero->start_segment(0.0f, 5.0f, nullptr, false, false);
    // Proves the hero is really under way; otherwise the arrived flag checked after the lock would
    // say nothing.
    ASSERT_EQ(hero->flags & CLIENT_ARRIVED, 0u);

    ui.lock_for_scenario();
    EXPECT_EQ(ui.scenario_locks, 1);
    EXPECT_NE(hero->flags & CLIENT_ARRIVED, 0u);  // the segment ended
    EXPECT_FLOAT_EQ(hero->turn_speed, 0.0f);
    // The brains are read through raw pointers after the lock, so it may only mark them finished
    // and must not delete them on the spot.
    EXPECT_TRUE(walk->finished());
    EXPECT_FALSE(idle->finished());
    EXPECT_FALSE(rotate->finished());

    // Without a hero only the count goes up.
    core->hero_atom = nullptr;
    ui.lock_for_scenario();
    EXPECT_EQ(ui.scenario_locks, 2);
}

// The lock needs a hero of the self-moving client type; a plain client_c ends the process, unlike
// a missing hero, which is tolerated. EXPECT_DEATH runs the call in a child process, so this
// test's own state is not changed by it.
TEST_F(HeroHoldTest, AHeroThatCannotWalkIsFatal) {
    UI_Game_c& ui = start_ui();
    auto* still = clienttest::add_client<client_c>(*map_, *walker_, 3, 2);
    core->hero_atom = still->atom;
    EXPECT_DEATH(ui.lock_for_scenario(), "NULL pointer conversion: .*ui_services.cpp");
}

// A session with a current location and a hero.
struct tick_session_s final : session_port_c {
    game_location_c* current_location() const override { return current; }
    logic_unit_c* get_hero_lu() override { return hero; }
    game_location_c* current = nullptr;
    logic_unit_c* hero = nullptr;
};

// One frame takes 0.4 off a period of 1. The countdown goes 1.0, 0.6, 0.2, and the next step to
// -0.2 fires the tick and restarts at the full 1.0; the overshoot is not carried over.
TEST_F(HeroHoldTest, TheObjectTimerRunsOffAnArenaAndNewItemsRunEverywhere) {
    UI_Game_c& ui = start_ui(config("", "object_timer_period=1\n"));
    EXPECT_FLOAT_EQ(ui.item_effects.period, 1.0f);
    EXPECT_FLOAT_EQ(ui.item_effects.countdown, 0.0f);
    auto made = std::make_unique<tick_session_s>();
    tick_session_s* session = made.get();
    core->session = std::move(made);
    core->frame_dt = 0.4;
    // Registrations of a unit gone: a dispatch of their kind drops them, so
    // the lists show which kinds ran.
    auto register_gone = [&](std::int32_t kind) {
        // The target dies when the lambda returns, leaving a registration without a living unit.
        servlib::hook_target_c gone;
        ui.register_item_effect(&gone, nullptr, 1, kind);
    };
    const std::int32_t kTick = 0, kNewItems = 8;
    register_gone(kTick);
    register_gone(kNewItems);
    ui.new_items = 1;

    // No current location: nothing moves.
    ui.tick_objects();
    // Had the timer run, 0 - 0.4 would have fallen below 0 and reset the countdown to 1.
    EXPECT_FLOAT_EQ(ui.item_effects.countdown, 0.0f);
    EXPECT_EQ(ui.new_items, 1);

    session->current = map_.get();
    // Started from a full period, since a countdown of 0 would fire on the first frame.
    ui.item_effects.countdown = 1.0f;
    struct step_s {
        bool arena;
        float countdown;
        std::size_t tick_left;
    } steps[] = {
        {false, 0.6f, 1},  // new items go first (no hero: nothing runs)
        {true, 0.6f, 1},   // an arena holds the timer
        {false, 0.2f, 1},
        {false, 1.0f, 0},  // below 0: back to the period, "tick" ran
    };
    for (const step_s& step : steps) {
        map_->flags = step.arena ? (map_->flags | LOCATION_ARENA) : (map_->flags & ~LOCATION_ARENA);
        ui.tick_objects();
        EXPECT_FLOAT_EQ(ui.item_effects.countdown, step.countdown);
        EXPECT_EQ(ui.item_effects.lists[kTick].size(), step.tick_left);
    }
    // The new item was taken without a hero: its scripts did not run.
    EXPECT_EQ(ui.new_items, 0);
    // The registration is still listed, which shows that this kind was never dispatched.
    EXPECT_EQ(ui.item_effects.lists[kNewItems].size(), 1u);

    // With a hero the new item's scripts run.
    logic_unit_c hero(nullptr, servlib::storage_name_t("hero"));
    session->hero = &hero;
    ui.new_items = 1;
    ui.tick_objects();
    EXPECT_EQ(ui.new_items, 0);
    EXPECT_TRUE(ui.item_effects.lists[kNewItems].empty());
    // The session points at the local hero, so it is released before that unit goes out of scope.
    core->session.reset();
}

}  // namespace ui_services_test
