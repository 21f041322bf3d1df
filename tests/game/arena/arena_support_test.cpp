// Small operations of the arena's neighbours: damage bases from upgrade
// lines, charge and reload needs, the chain preview, a float statistic,
// carried units and departed units.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "game/arena/arena_attack.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/au_lua_set.h"
#include "game/arena/chessboard.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "tests/game/arena/battle_fixture.h"
#include "tests/game/arena/panel_attack.h"

namespace {

class ArenaSupport : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "s0");
        // The order of this list gives the damage indices used below: physical 0, fire 1, poison
        // 2. A type that is not in it, such as "frost", has no index.
        game_config().config_table().set_par(u"resistances", u"physical,fire,poison");
    }
    void TearDown() override {
        std::vector<std::unique_ptr<atom_c>> none;
        end_battle(none);
    }
    client_arena_actor_c* unit() {
        return dynamic_cast<client_arena_actor_c*>(atoms.make(CELL_ATOM_CHESSPIECE, 0, 1)->client());
    }
};

TEST_F(ArenaSupport, UpgradeLinesAdjustTheDamageBases) {
    struct case_s {
        const char* type;
        std::int32_t value, mode;
        bool maximum;
        std::int32_t min_after, max_after;  // of "fire"
    };
    // Each row starts from a fire damage of 4 to 9. Mode 1 adds (4 + 3 = 7, 9 + 3 = 12), mode 0
    // replaces (6 for the minimum, 20 for the maximum), and mode 2 changes nothing. An unlisted or
    // null type leaves the bases alone as well.
    const case_s cases[] = {
        {"fire", 3, 1, false, 7, 9},   {"fire", -2, 1, false, 2, 9}, {"fire", 6, 0, false, 6, 9},
        {"fire", 3, 1, true, 4, 12},   {"fire", 20, 0, true, 4, 20}, {"fire", 5, 2, false, 4, 9},
        {"frost", 5, 0, true, 4, 9},   {nullptr, 5, 0, false, 4, 9},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.type != nullptr ? c.type : "(null)");
        paneltest::quiet_attack_c attack(nullptr);
        attack.set_damage(0, 1, 2);
        attack.set_damage(1, 4, 9);
        if (c.maximum)
            attack.adjust_max_damage(c.type, c.value, c.mode);
        else
            attack.adjust_min_damage(c.type, c.value, c.mode);
        EXPECT_EQ(attack.get_base_min_damage(1), c.min_after);
        EXPECT_EQ(attack.get_base_max_damage(1), c.max_after);
        // Physical damage must keep its 1 to 2 in every row, which shows that only the named type
        // is touched.
        EXPECT_EQ(attack.get_base_min_damage(0), 1);
        EXPECT_EQ(attack.get_base_max_damage(0), 2);
    }
    // Adding past the largest base stays the largest.
    paneltest::quiet_attack_c attack(nullptr);
    // The maximum already sits at the limit, so a plain signed addition of 10 would overflow; the
    // sum has to be clamped.
    attack.set_damage(2, INT32_MAX - 1, INT32_MAX);
    attack.adjust_max_damage("poison", 10, 1);
    EXPECT_EQ(attack.get_base_max_damage(2), INT32_MAX);
}

TEST_F(ArenaSupport, ChargeOrReloadNeeds) {
    struct case_s {
        std::int32_t moves_left, moves, reload_countdown;
        bool disabled, needs;
    };
    // There are two independent reasons for a need: fewer moves left than the full number (2 of
    // 3), or a reload still counting down. An unlimited attack has equal move values, so only its
    // countdown matters. The last row has both reasons, yet a disabled attack needs nothing.
    const case_s cases[] = {
        {3, 3, 0, false, false},
        {2, 3, 0, false, true},
        {3, 3, 1, false, true},
        {ATTACK_MOVES_UNLIMITED, ATTACK_MOVES_UNLIMITED, 2, false, true},
        {ATTACK_MOVES_UNLIMITED, ATTACK_MOVES_UNLIMITED, 0, false, false},
        {0, 3, 2, true, false},
    };
    for (const case_s& c : cases) {
        paneltest::quiet_attack_c attack(nullptr, ATTACK_CHAIN_HEAD | (c.disabled ? ATTACK_DISABLED : 0u));
        attack.moves_left = c.moves_left;
        attack.moves = c.moves;
        attack.reload_countdown = c.reload_countdown;
        EXPECT_EQ(attack.needs_charge_or_reload(), c.needs)
            << c.moves_left << "/" << c.moves << " reload " << c.reload_countdown;
    }
}

TEST_F(ArenaSupport, ChainPreviewAsksUntilOneShows) {
    paneltest::quiet_attack_c first(nullptr), second(nullptr), third(nullptr);
    // The chain holds pointers to these local attacks, and the same three objects serve every
    // case.
    first.set_next(&second);
    second.set_next(&third);
    const attack_selection_s target(cell(3), 1);
    struct case_s {
        bool shows[3];
        bool answer;
        int asked[3];
    };
    // The walk stops at the first attack that shows a preview. In the second row the first attack
    // is asked and declines, the second shows, and the third is never asked, hence 1, 1, 0.
    const case_s cases[] = {
        {{true, true, false}, true, {1, 0, 0}},
        {{false, true, false}, true, {1, 1, 0}},
        {{false, false, false}, false, {1, 1, 1}},
    };
    for (const case_s& c : cases) {
        paneltest::quiet_attack_c* chain[3] = {&first, &second, &third};
        for (int i = 0; i < 3; ++i) {
            chain[i]->previews_shown = c.shows[i];
            // The counters add up over calls, so they return to 0 before each case.
            chain[i]->previews = 0;
        }
        // Set beforehand so that the check after the call proves the flag is cleared whatever the
        // answer is.
        arena->flags |= ARENA_PREVIEW_SHOWN;
        // The mark is on cell 2 while the target is cell 3, so the last case also shows that
        // clearing reaches cells outside the target.
        cell(2)->set_direction_mark(true, u"pathline", 2);
        const std::uint32_t key = chesscell_c::direction_key_of(u"pathline", 2);
        EXPECT_EQ(first.show_preview_chain(arena.get(), target), c.answer);
        EXPECT_EQ(arena->flags & ARENA_PREVIEW_SHOWN, 0u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(chain[i]->previews, c.asked[i]) << i;
        // The marks go only when nothing previews.
        EXPECT_EQ(cell(2)->direction_key, c.answer ? key : 0u);
    }
    cell(2)->set_direction_mark(false, nullptr, 0);
}

class medal_counting_ui_c final : public game_ui_port_c {
public:
    void request_medal_check() override { ++checks; }
    int checks = 0;
};

TEST_F(ArenaSupport, FloatStatisticReplacesAndAsksForMedals) {
    medal_counting_ui_c ui;
    ui.stat_set("wins", 3);
    // Taken after the integer statistic is set, so any request made by that call stays out of the
    // difference checked at the end.
    const int checks_before = ui.checks;
    ui.stat_set_float("disable_captains", 1.0f);
    ui.stat_set_float("disable_captains", 0.5f);
    const servlib::storage_folder_c* stats = ui.stats_folder();
    ASSERT_NE(stats, nullptr);
    int named = 0;
    // Adds 1 for each item of that name: replacing leaves one, whereas appending the second value
    // would leave two.
    for (std::uint32_t i = 0; i < stats->count(); ++i) named += stats->get(i)->name() == "disable_captains";
    EXPECT_EQ(named, 1);
    EXPECT_FLOAT_EQ(stats->find_item("disable_captains")->get_float(), 0.5f);
    EXPECT_EQ(ui.stat_get("wins"), 3);
    // Both float calls ask for a check, the one that creates the item and the one that replaces
    // it.
    EXPECT_EQ(ui.checks - checks_before, 2);
}

TEST_F(ArenaSupport, CarriedAndDepartedUnitsAreListedOnce) {
    client_arena_actor_c* boat = unit();
    client_arena_actor_c* raft = unit();
    client_arena_actor_c* rider = unit();
    boat->attach_unit(rider);
    // Attaching the same rider again must not add a second entry.
    boat->attach_unit(rider);
    EXPECT_EQ(boat->attached_units, (std::vector<client_arena_actor_c*>{rider}));
    EXPECT_EQ(rider->carrier, boat);
    // A unit has one carrier at a time, so boarding the raft also takes the rider off the boat's
    // list.
    raft->attach_unit(rider);
    EXPECT_TRUE(boat->attached_units.empty());
    EXPECT_EQ(raft->attached_units, (std::vector<client_arena_actor_c*>{rider}));
    EXPECT_EQ(rider->carrier, raft);
    // A unit cannot carry itself; the request leaves its carrier null.
    raft->attach_unit(raft);
    EXPECT_EQ(raft->carrier, nullptr);
    // A carried unit that goes away leaves its carrier's list; a carrier that
    // goes away leaves its units without a carrier.
    boat->attach_unit(raft);
    // At this point the boat carries the raft and the raft carries the rider. Dropping the rider's
    // client tests the carried end of a link, and dropping the boat's client below tests the
    // carrier's end. Afterwards the rider pointer serves only as a value to ask about and is not
    // dereferenced here.
    rider->atom->set_client(nullptr);
    EXPECT_TRUE(raft->attached_units.empty());
    EXPECT_FALSE(arena_unit_alive(rider));
    boat->atom->set_client(nullptr);
    EXPECT_EQ(raft->carrier, nullptr);
    EXPECT_TRUE(arena_unit_alive(raft));

    // Of these three calls only the first adds an entry; the repeated unit and the null are
    // ignored.
    data->add_departed(raft);
    data->add_departed(raft);
    data->add_departed(nullptr);
    EXPECT_EQ(data->departures, (std::vector<client_arena_actor_c*>{raft}));
    data->departures.clear();
}

}  // namespace
