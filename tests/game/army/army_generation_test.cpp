// Army generation by leadership: the budget from levels or amounts, the
// candidates of the troop entries, the three filling passes with their
// counts, caps, top-ups and exclusions, the balancing against the pick
// counters, and the developer's zero-weight check.
#include "tests/game/army/army_fixture.h"

#include "engine/servlib/maths/random.h"

#include <algorithm>

using armytest::ArmyFixture;
using armytest::Troop;

namespace {

// Checks how an army choice turns into stacks, stage by stage and then as a whole. A budget is
// drawn from the leadership range, troop entries become candidates, and the filling passes turn
// candidates into stacks while adding their cost to a running total. The passes share the
// candidate list, the record and that total, so each continues from what the previous one left;
// tests that use several call them in the order first, budget, rest. Random draws come from a
// state each test installs through a scope, which makes results repeatable for a given seed.
class ArmyGeneration : public ArmyFixture {
protected:
    // The candidates of the slot, drawn from a fixed state.
    std::vector<army_candidate_s> Candidates(const army_choice_s& choice) {
        // The state is declared before the scope that points to it, so it is destroyed after it.
        // Restarting from 5 gives repeated calls the same draws.
        std::uint32_t state = 5;
        embryo_rng_scope_c scope(&state);
        return army_make_candidates(choice);
    }
    std::int32_t CountOf(const embpg_army_stack_s& record, const char* unit) {
        for (const auto& s : record.stacks)
            if (s.unit == unit) return s.count;
        // Zero stands for a unit with no stack at all, so sums and comparisons work without a
        // separate check for absence.
        return 0;
    }
};

TEST_F(ArmyGeneration, BudgetComesFromTableLevelsOrFromAmounts) {
    ui->table = {30, 10, 20};
    std::sort(ui->table.begin(), ui->table.end());
    struct Case {
        std::int32_t lead1, lead2, dispersion;
        float factor;
        std::int64_t lo, hi;
    };
    // With the sorted table 10, 20, 30, levels count from 1 and N is 3. The last row shows that
    // amounts are rounded differently from levels: 7 x 5 x 0.5 is 17.5 and gives 17, where
    // rounding to even would give 18.
    const Case cases[] = {
        {2, 3, 0, 1.0f, 100, 150},         // levels: 5 x 20 .. 5 x 30
        {1000, 2000, 0, 1.0f, 5000, 10000},  // amounts
        {1, 1, 10, 1.5f, 68, 82},          // 9 .. 11, x 5 x 1.5: 67.5 and 82.5 to even
        {0, 4, 0, 1.0f, 50, 150},          // levels clamp into the table
        {3, 2, 0, 1.0f, 100, 150},         // the range may be given backwards
        {7, 9, 0, 0.5f, 17, 22},           // beyond N + 1: amounts, truncated
    };
    for (const Case& c : cases) {
        ui->dispersion = c.dispersion;
        ui->factor = c.factor;
        army_choice_s choice;
        choice.lead1 = c.lead1;
        choice.lead2 = c.lead2;
        // Every draw: the low end plus a number below the span + 1, and both
        // ends are met.
        std::uint32_t state = 1;
        // The reference starts from the same seed and advances one draw per budget. If the budget
        // took more or fewer draws, the two streams would part and later iterations would fail.
        std::uint32_t reference = 1;
        embryo_rng_scope_c scope(&state);
        std::int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int i = 0; i < 3000; ++i) {
            const std::int64_t budget = army_generation_budget(choice);
            ASSERT_EQ(budget, c.lo + servlib::rand_below(&reference, static_cast<std::uint64_t>(c.hi - c.lo + 1)))
                << c.lead1 << ".." << c.lead2;
            lo = std::min(lo, budget);
            hi = std::max(hi, budget);
        }
        // Meeting both ends is only checked for narrow ranges: 3000 draws cover 51 possible values
        // easily, but cannot be relied on to hit both ends of 5000..10000.
        if (c.hi - c.lo < 100) {
            EXPECT_EQ(lo, c.lo) << c.lead1 << ".." << c.lead2;
            EXPECT_EQ(hi, c.hi) << c.lead1 << ".." << c.lead2;
        }
    }
    // An empty table: always amounts.
    ui->table.clear();
    ui->dispersion = 0;
    ui->factor = 1.0f;
    army_choice_s small;
    // With a table, 2 would be a level; without one it is an amount, so the budget is 2 x 5 = 10.
    // Equal ends leave a single possible value.
    small.lead1 = small.lead2 = 2;
    std::uint32_t state = 1;
    embryo_rng_scope_c scope(&state);
    EXPECT_EQ(army_generation_budget(small), 10);
}

TEST_F(ArmyGeneration, OnlyTheFirstFiveResolvedUsableEntriesBecomeCandidates) {
    for (const char* unit : {"u0", "u1", "u2", "u3", "u4", "u5"}) port.add(unit, 10);
    army_choice_s choice;
    choice.disp = 0;
    choice.troops.push_back(Troop({"ghost"}));  // no battle data: dropped
    choice.troops.push_back(Troop({}));         // neither races nor units
    army_troop_s raced = Troop({});
    raced.races = {"*"};  // races without a level
    choice.troops.push_back(raced);
    // Six usable entries follow the three unusable ones, so the limit of five has to leave out u5.
    for (const char* unit : {"u0", "u1", "u2", "u3", "u4", "u5"}) choice.troops.push_back(Troop({unit}, 1));
    const std::vector<army_candidate_s> candidates = Candidates(choice);
    ASSERT_EQ(candidates.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(candidates[i].unit, "u" + std::to_string(i));
        // The index is the position in choice.troops, not among the candidates. The dropped
        // entries 0 to 2 still count, so u0 has index 3 and u4 has index 7.
        EXPECT_EQ(candidates[i].index, static_cast<std::int32_t>(i + 3));
        EXPECT_EQ(candidates[i].flags, army_candidate_s::kFillFirst | army_candidate_s::kResolved |
                                           army_candidate_s::kNoDisplay);
    }
}

TEST_F(ArmyGeneration, RaceEntriesTakeUnitsOfTheRaceAndLevel) {
    // The race index given to port.add is a position in this list: 0 is human, 1 is elf and 2 is
    // undead.
    ui->races = {"human", "elf", "undead"};
    core->chesspiece_names.add(servlib::str_c("peasant"));
    core->chesspiece_names.add(servlib::str_c("archer"));
    core->chesspiece_names.add(servlib::str_c("skeleton"));
    // This name is listed but has no battle data, so no case may ever pick it, not even those with
    // "*".
    core->chesspiece_names.add(servlib::str_c("nodata"));
    port.add("peasant", 5, 1, 0);
    port.add("archer", 12, 2, 1);
    port.add("skeleton", 6, 1, 2);
    struct Case {
        std::vector<std::string> races;
        const char* level;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"human", "undead"}, "1", {"peasant", "skeleton"}},
        {{"*"}, "2", {"archer"}},
        {{"*"}, "1:2", {"peasant", "archer", "skeleton"}},
        {{"orc"}, "1", {}},
        {{"elf"}, "1", {}},
    };
    for (const Case& c : cases) {
        army_troop_s troop = Troop({});
        troop.races = c.races;
        troop.level = c.level;
        std::vector<std::string> seen;
        std::uint32_t state = 3;
        embryo_rng_scope_c scope(&state);
        // Repeated draws collect the set of units that can be picked. The unit stays empty when
        // nothing matches, as for the unknown race "orc" or for elves at level 1, whose only unit
        // is level 2.
        for (int i = 0; i < 200; ++i) {
            std::string unit;
            troop.pick_unit(unit, false);
            if (!unit.empty() && std::find(seen.begin(), seen.end(), unit) == seen.end()) seen.push_back(unit);
        }
        std::vector<std::string> expected = c.expected;
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << c.level;
    }
}

TEST_F(ArmyGeneration, BalancingWeighsAgainstThePickCountersOfTheLocation) {
    port.add("A", 10);
    port.add("B", 10);
    army_troop_s troop = Troop({"A", "B"});
    // The part before the dot names the location, which is why the counter keys below end in
    // "loc1" rather than in the full name.
    embryo_set_current_name("loc1.army_3");
    int picked_b = 0;
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        auto& counters = ui->unit_pick_counters();
        // Each pick raises a counter, so without clearing them the weights would drift from one
        // seed to the next and no longer be 1 and 4.
        counters.clear();
        counters["A.loc1"] = 3;
        std::uint32_t reference = seed;
        // A has three earlier picks and B none, so the less used unit gets the larger weight: 4
        // against 1.
        const std::uint32_t weights[] = {1, 4};
        const std::int32_t expected = embryo_weighted_pick(&reference, weights);
        std::uint32_t state = seed;
        embryo_rng_scope_c scope(&state);
        std::string unit;
        troop.pick_unit(unit, true);
        ASSERT_EQ(unit, expected == 0 ? "A" : "B") << seed;
        EXPECT_EQ(state, reference) << "one draw";
        if (unit == "B") {
            ++picked_b;
            EXPECT_EQ(counters["B.loc1"], 1);
            EXPECT_EQ(counters["A.loc1"], 3);
        } else {
            EXPECT_EQ(counters["A.loc1"], 4);
        }
    }
    // B should win about four fifths of the 300 seeds, some 240, so 200 leaves room for chance
    // while ruling out an even split.
    EXPECT_GT(picked_b, 200) << "B weighs four times A";
    // Without balance: uniform, no counters.
    ui->unit_pick_counters().clear();
    std::uint32_t reference = 9;
    const std::uint32_t k = servlib::rand_below(&reference, 2);
    std::uint32_t state = 9;
    embryo_rng_scope_c scope(&state);
    std::string unit;
    troop.pick_unit(unit, false);
    EXPECT_EQ(unit, k == 0 ? "A" : "B");
    EXPECT_TRUE(ui->unit_pick_counters().empty());
}

TEST_F(ArmyGeneration, RepeatedEntryCountsFromKolvoOrFromThePercentage) {
    port.add("pike", 20);
    struct Case {
        const char* kolvo;
        const char* perc;
        std::int32_t after_budget_pass;
        std::int64_t spent_after_budget_pass;
        std::int32_t total;
        std::int64_t spent;
    };
    const Case cases[] = {
        // 10 from "kolvo", neither capped nor raised: the budget is passed,
        // the repeat pass never runs.
        {"10", "", 10, 200, 10, 200},
        // trunc(30 x 100 / 100) / 20 = 1; then 1, 1 and 2 (topped up to the
        // budget).
        {"", "30", 1, 20, 5, 100},
    };
    for (const Case& c : cases) {
        army_choice_s choice;
        choice.troops.push_back(Troop({"pike"}, 2, 10, c.kolvo, c.perc));
        std::vector<army_candidate_s> candidates = Candidates(choice);
        ASSERT_EQ(candidates.size(), 1u);
        embpg_army_stack_s record;
        std::int64_t spent = 0;
        std::uint32_t state = 11;
        embryo_rng_scope_c scope(&state);
        army_fill_first(100, spent, record, candidates);
        EXPECT_TRUE(record.stacks.empty()) << "no fillt 1 entry";
        army_fill_budget(100, spent, record, candidates);
        ASSERT_EQ(record.stacks.size(), 1u);
        EXPECT_EQ(record.stacks[0].count, c.after_budget_pass);
        EXPECT_EQ(spent, c.spent_after_budget_pass);
        // In the percentage case the total spent goes 20, 40, 60, 100: the last round adds two
        // pikes, using up the 40 that remain.
        army_fill_rest(100, spent, record, candidates);
        ASSERT_EQ(record.stacks.size(), 1u) << "one stack per candidate";
        EXPECT_EQ(record.stacks[0].count, c.total) << c.perc;
        EXPECT_EQ(spent, c.spent);
        // The flags pack the unit's level from bit 24, its leadership from bit 10 and its health
        // in the low bits; here these are 1, 20 and 10, the level and health being defaults of
        // port.add.
        EXPECT_EQ(record.stacks[0].flags, (1u << 24) | (20u << 10) | 10u);
        EXPECT_EQ(record.stacks[0].extra, 0);
    }
}

TEST_F(ArmyGeneration, PassesPlaceFirstEntriesOnceAndExclusionsLeaveTogether) {
    for (const char* unit : {"a", "b", "c", "d"}) port.add(unit, 10);
    army_choice_s choice;
    choice.troops.push_back(Troop({"a"}, 1, 10, "3"));
    choice.troops.push_back(Troop({"b"}, 0, 10, "1", "", 7));
    choice.troops.push_back(Troop({"c"}, 0, 10, "1", "", 7));
    choice.troops.push_back(Troop({"d"}, 0, 10, "2"));
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        // The passes remove entries from the list, so every seed needs a fresh one.
        std::vector<army_candidate_s> candidates = Candidates(choice);
        embpg_army_stack_s record;
        std::int64_t spent = 0;
        std::uint32_t state = seed;
        embryo_rng_scope_c scope(&state);
        army_fill_first(1000, spent, record, candidates);
        ASSERT_EQ(record.stacks.size(), 1u);
        EXPECT_EQ(record.stacks[0].unit, "a") << "fillt 1 placed first, regardless of the budget";
        army_fill_rest(1000, spent, record, candidates);
        EXPECT_EQ(CountOf(record, "a"), 3) << "placed once";
        EXPECT_EQ(CountOf(record, "b") + CountOf(record, "c"), 1) << "ext 7: one of them only";
        EXPECT_EQ(CountOf(record, "d"), 2);
        EXPECT_EQ(record.stacks.size(), 3u);
        // Three of a, one of b or c, and two of d, at 10 each, make 60. That is far below the
        // budget of 1000, so the filling ends because the candidates run out.
        EXPECT_EQ(spent, 60);
        EXPECT_TRUE(candidates.empty());
    }
}

TEST_F(ArmyGeneration, ZeroLeadershipCountsOneAndLeaves) {
    port.add("wisp", 0);
    army_choice_s choice;
    // An entry with fillt 2 normally repeats until the budget is reached. At zero cost the total
    // would never grow, so the candidate has to leave after one placement, and its percentage
    // cannot be divided into a count.
    choice.troops.push_back(Troop({"wisp"}, 2, 10, "", "50"));
    std::vector<army_candidate_s> candidates = Candidates(choice);
    embpg_army_stack_s record;
    std::int64_t spent = 0;
    std::uint32_t state = 2;
    embryo_rng_scope_c scope(&state);
    army_fill_rest(100, spent, record, candidates);
    ASSERT_EQ(record.stacks.size(), 1u);
    EXPECT_EQ(record.stacks[0].count, 1);
    EXPECT_EQ(spent, 0);
    EXPECT_TRUE(candidates.empty());
    EXPECT_TRUE(warned("Embryo generation. Leadership is zero! [wisp]"));
}

TEST_F(ArmyGeneration, DeveloperModeStopsAtAZeroWeightCandidate) {
    port.add("zero", 10);
    port.add("rep", 10);
    army_choice_s choice;
    choice.troops.push_back(Troop({"zero"}, 2, 0, "1"));
    // Each placement costs 10, so with a budget of 100 this entry repeats ten times when nothing
    // stops the filling, and is placed once when the check does.
    choice.troops.push_back(Troop({"rep"}, 2, 10, "1"));
    embryo_set_current_name("isle.army_9");
    for (const bool developer : {false, true}) {
        set_developer_mode(developer);
        // The list is emptied for each mode, so the warning check at the end of the loop sees this
        // round's messages alone.
        armytest::warnings().clear();
        std::vector<army_candidate_s> candidates = Candidates(choice);
        embpg_army_stack_s record;
        std::int64_t spent = 0;
        std::uint32_t state = 4;
        embryo_rng_scope_c scope(&state);
        army_fill_rest(100, spent, record, candidates);
        EXPECT_EQ(CountOf(record, "zero"), 0);
        EXPECT_EQ(CountOf(record, "rep"), developer ? 1 : 10) << "the repeat pass runs only without the check";
        EXPECT_EQ(warned("Zero priority slot detected. Embryo: isle.army_9"), developer);
    }
}

TEST_F(ArmyGeneration, GenerateFillsTheRecordAndTheFormation) {
    // Levels 1 and 2 select 100 and 200, which times 5 gives the budget range 500..1000.
    ui->table = {100, 200};
    port.add("knight", 40, 3, 0, 90);
    port.add("squire", 10, 1, 0, 20);
    army_choice_s choice;
    choice.lead1 = 1;
    choice.lead2 = 2;
    choice.troops.push_back(Troop({"knight"}, 1, 10, "1"));
    // Ten percent of the budget sets the squires per round: a budget of 500 gives 50 / 10 = 5, and
    // 1000 gives 10.
    choice.troops.push_back(Troop({"squire"}, 2, 10, "", "10"));
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        embpg_army_stack_s record;
        std::uint32_t state = seed;
        embryo_rng_scope_c scope(&state);
        choice.generate(record);
        EXPECT_EQ(record.formation, "knight");
        ASSERT_EQ(record.stacks.size(), 2u);
        // The knight's fillt 1 puts it in place before the repeating squire, so the stacks can be
        // checked by position.
        EXPECT_EQ(record.stacks[0].unit, "knight");
        EXPECT_EQ(record.stacks[0].count, 1);
        EXPECT_EQ(record.stacks[0].flags, (3u << 24) | (40u << 10) | 90u);
        const std::int64_t spent = 40 + 10 * std::int64_t{record.stacks[1].count};
        EXPECT_GE(spent, 500) << "the budget (500..1000) is reached";
        // The budget is at most 1000 and a squire costs 10, so any overshoot must stay below the
        // cost of one more squire.
        EXPECT_LT(spent, 1010);
    }
}

}  // namespace
