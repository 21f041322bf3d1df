#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/game/arena/computer_player_fixture.h"

namespace {

using aitest::AiTest;
using aitest::ai_unit_s;
using aitest::reported;
using attacktest::probe_attack_c;

// The player's unit on cell 2, an enemy on cell 7 and a friend on cell 8.
class TargetCells : public AiTest {
protected:
    void SetUp() override {
        AiTest::SetUp();
        setup_battle();
    }
    // Also called again inside the tests to start a case from a fresh battle. It replaces me and
    // enemy, so attacks have to be added anew afterwards.
    void setup_battle() {
        make_battle(4, 6);
        me = add_unit("me", 1, 2);
        enemy = add_unit("enemy", 4, 7);
        add_unit("friend", 1, 8);
        make_current(me);
    }
    // The cell's layer-0 mark ("" none).
    std::string mark(int id) {
        // Narrows the name character by character, which is enough for the plain ASCII marks used
        // here.
        const servlib::wstr_c& name = cell(id)->highlight_name[0];
        std::string out;
        for (std::uint32_t i = 0; i < name.length(); ++i) out += static_cast<char>(name.c_str()[i]);
        return out;
    }
    // Joins the marks into one string for a single comparison, with a space after each cell: cell
    // 7 marked "avlast" and cell 9 unmarked give "7=avlast 9= ".
    std::string marks(std::initializer_list<int> ids) {
        std::string out;
        for (int id : ids) out += std::to_string(id) + "=" + mark(id) + " ";
        return out;
    }
    std::vector<int> ids(const chessboard_cell_array_c& list) {
        std::vector<int> out;
        for (const chesscell_c* c : list) out.push_back(c->id);
        return out;
    }
    ai_unit_s me;
    ai_unit_s enemy;
};

TEST_F(TargetCells, PlayerCellsAreMarkedByHostility) {
    // Cell 7 holds the enemy, 8 the friend, 9 nobody, and 13 gets its own highlight below; cell 10
    // comes from the attack's separate last_cells list.
    probe_attack_c* attack = add_attack(me, "hit", {7, 8, 9, 13});
    attack->last_cells = {10};
    cell(13)->marks |= CELL_MARK_OWN_HIGHLIGHT;
    std::int32_t count = 0;
    ASSERT_TRUE(data->prepare_attack_cells(attack, 1, count));
    EXPECT_EQ(count, 1);
    // The enemy's cell is "avlast" although the attack lists it as
    // available; a friend's cell is plainly available; a cell that carries
    // its own highlight is left alone.
    EXPECT_EQ(marks({7, 8, 9, 10, 13}), "7=avlast 8=available 9=available 10=avlast 13= ");

    // A computer side: the same lists, no marks.
    setup_battle();
    probe_attack_c* theirs = add_attack(enemy, "hit", {2, 8, 9});
    theirs->last_cells = {10};
    ASSERT_TRUE(data->prepare_attack_cells(theirs, 4, count));
    // Cell 2 holds a unit hostile to this side and still stays in the available list; for the
    // player too, hostility changes the mark and not what the attack offered.
    EXPECT_EQ(ids(data->available_cells), (std::vector<int>{2, 8, 9}));
    EXPECT_EQ(ids(data->avlast_cells), (std::vector<int>{10}));
    EXPECT_EQ(marks({2, 8, 9, 10}), "2= 8= 9= 10= ");

    // No attack.
    flush_reports();
    EXPECT_FALSE(data->prepare_attack_cells(nullptr, 1, count));
    EXPECT_TRUE(reported("Attack not ready"));
}

TEST_F(TargetCells, PrepareAttackCellsByCount) {
    struct case_s {
        const char* name;
        std::int32_t mode;
        std::vector<int> cells;
        bool instant;
        bool result;
        const char* marks;
    };
    // Cell 9 is the one the attack reaches. Cell 14 carries an older mark, which shows whether the
    // call cleared the board: it survives only in the row that fails.
    const case_s cases[] = {
        {"cells found", 1, {9}, false, true, "9=available 14= "},
        {"a mode without cells found", 1, {}, false, false, "9= 14=old "},
        {"mode 0 empties the lists", 0, {9}, false, true, "9= 14= "},
        {"a negative mode empties the lists", -1, {9}, false, true, "9= 14= "},
        {"an instant attack clears every mark", 1, {9}, true, true, "9= 14= "},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        setup_battle();
        probe_attack_c* attack = add_attack(me, "hit", c.cells);
        attack->mode = c.mode;
        attack->instant = c.instant;
        cell(14)->set_highlight(u"old", 0);
        std::int32_t count = 0;
        EXPECT_EQ(data->prepare_attack_cells(attack, 1, count), c.result);
        EXPECT_EQ(marks({9, 14}), c.marks);
        // The attack did offer cell 9 in these rows, so the empty list shows that a mode of 0 or
        // below discards cells already found.
        if (c.mode <= 0 && !c.instant) EXPECT_TRUE(data->available_cells.empty());
    }
}

TEST_F(TargetCells, SelectAttack) {
    struct case_s {
        const char* name;
        std::int32_t index;
        std::vector<int> special_cells;  // attack 1; attack 0 reaches cell 7
        std::int32_t special_mode;
        std::uint32_t special_flags;
        const char* warning;
        bool event_sent;
        bool result;
        std::int32_t current;  // afterwards
        const char* box;       // "" none
        std::vector<int> available;
    };
    // In the second row attack 1 reaches nothing, so the warning box is shown, the choice falls
    // back to attack 0 and its cell 7 is listed again. In the fourth row the screen has taken the
    // event, so the box still appears but attack 1 stays current with an empty list.
    const case_s cases[] = {
        {"a usable attack", 1, {7, 9}, 1, 0, "sw_x", false, true, 1, "", {7, 9}},
        {"unusable: the warning, then back", 1, {}, 1, 0, "sw_x", false, false, 0, "warning|<label=sw_x>|256", {7}},
        {"unusable without a warning key", 1, {}, 1, 0, "", false, false, 0, "", {7}},
        {"unusable, the screen's event took it", 1, {}, 1, 0, "sw_x", true, false, 1, "warning|<label=sw_x>|256", {}},
        {"instant", 1, {}, 1, 0, "sw_x", false, true, 1, "", {}},
        {"mode 0", 1, {}, 0, 0, "sw_x", false, true, 1, "", {}},
        {"a negative mode", 1, {}, -1, 0, "sw_x", false, false, 1, "", {}},
        {"a negative mode of a deadonly attack", 1, {}, -1, ATTACK_DEADONLY, "sw_x", false, true, 1, "", {}},
        {"already current", 0, {}, 1, 0, "sw_x", false, false, 0, "", {}},
        {"out of the list", 5, {}, 1, 0, "sw_x", false, false, 0, "", {}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        setup_battle();
        add_attack(me, "hit", {7});
        probe_attack_c* special = add_attack(me, "special", c.special_cells, c.special_flags, ATTACK_BASE_ATTACK);
        special->mode = c.special_mode;
        // The row's name switches this on, just as the prefix "unusable" decides the expected
        // events below, so renaming a row changes what it tests.
        special->instant = std::string(c.name) == "instant";
        // Widens the ASCII key to UTF-16 character by character; an empty key gives an empty
        // warning.
        special->warning = std::u16string(c.warning, c.warning + std::string(c.warning).size());
        me.block->current_attack = 0;
        // Boxes and events recorded by the previous row would otherwise be counted for this one.
        ui->boxes.clear();
        ui->form.event_sent = c.event_sent;
        ui->form.events.clear();
        cell(14)->set_highlight(u"old", 0);
        std::int32_t count = -7;
        EXPECT_EQ(data->select_attack(c.index, 1, count), c.result);
        EXPECT_EQ(me.block->current_attack, c.current);
        EXPECT_EQ(ui->boxes.empty() ? "" : ui->boxes.front(), c.box);
        EXPECT_EQ(ids(data->available_cells), c.available);
        if (c.result) EXPECT_EQ(mark(14), "");  // a made choice clears the marks
        const bool unusable = std::string(c.name).rfind("unusable", 0) == 0;
        // The screen is told once about an unusable attack, even when there is no warning key and
        // so no box.
        EXPECT_EQ(ui->form.events.size(), unusable ? 1u : 0u);
    }

    // Index 0 never warns nor reverts, even with no cell found.
    setup_battle();
    probe_attack_c* base = add_attack(me, "hit", {});
    base->warning = u"sw_x";
    add_attack(me, "special", {9}, 0, ATTACK_BASE_ATTACK);
    // Starts from attack 1 so that index 0 is a real change; choosing the attack that is already
    // current returns false, as a row above shows.
    me.block->current_attack = 1;
    ui->boxes.clear();
    std::int32_t count = 0;
    EXPECT_TRUE(data->select_attack(0, 1, count));
    EXPECT_EQ(me.block->current_attack, 0);
    EXPECT_TRUE(ui->boxes.empty());

    // While the screen shows the battle's end nothing is chosen.
    arena_screen_state().flags |= 0x40000u;
    // Attack 1 reaches cell 9 and could be chosen otherwise, so the refusal comes from the
    // screen's flag.
    EXPECT_FALSE(data->select_attack(1, 1, count));
    EXPECT_EQ(me.block->current_attack, 0);
}

TEST_F(TargetCells, CurrentCellsMarkersAndNextTarget) {
    probe_attack_c* mine = add_attack(me, "hit", {7, 9});
    std::int32_t count = 0;
    ASSERT_TRUE(data->prepare_attack_cells(mine, 1, count));
    // Removes the marks that the preparation just made, so those checked below come from
    // mark_current_cells.
    arena->board->clear_highlights();
    // The address of count serves as a handle that is not null. The null entry must be skipped, so
    // three entries give two stops.
    arena->marker_effects = {&count, nullptr, &count};
    arena->marker_key = 5;
    const int stopped = port.stopped;
    data->mark_current_cells(*data->get_belligerent(1));
    // The player's own cell 2 is marked as well, although the attack does not list it.
    EXPECT_EQ(marks({2, 7, 9}), "2=available 7=avlast 9=available ");
    EXPECT_EQ(port.stopped - stopped, 2);  // the two set handles
    EXPECT_TRUE(arena->marker_effects.empty());
    // The list is emptied but has room for 64 handles reserved.
    EXPECT_EQ(arena->marker_effects.capacity(), 64u);
    EXPECT_EQ(arena->marker_key, 0u);

    // The next target step: a computer side gets the count, the player the
    // screen's cursor choice.
    probe_attack_c* theirs = add_attack(enemy, "hit", {2});
    // For the computer side this mode comes back as the result, and the probe's cycle counter
    // shows that it was advanced once.
    theirs->mode = 2;
    EXPECT_EQ(data->select_next_target(theirs), 2);
    EXPECT_EQ(theirs->cycle, 1);
    EXPECT_TRUE(ui->form.step_counts.empty());
    // 77 is the screen's answer, not a count from the attack; step_counts shows that the screen
    // was handed the count 1.
    EXPECT_EQ(data->select_next_target(mine), 77);
    EXPECT_EQ(ui->form.step_counts, (std::vector<std::int32_t>{1}));
    // The computer's step before this one was for an attack on cell 2, so the lists must have been
    // rebuilt for the player's attack.
    EXPECT_EQ(ids(data->available_cells), (std::vector<int>{7, 9}));
}

}  // namespace
