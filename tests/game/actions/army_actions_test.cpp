/*
 * Tests the action that rewrites a unit's army and the one that makes a unit the opponent in a
 * fight. Armies are compared as text of name|count pairs, where an empty slot is an empty pair, so
 * a test gives stacks, runs an action and reads the stacks back. A change may leave a backup in
 * the unit, which the end of the fight restores. The fight-mode unit and the location-switch lock
 * are static and outlive a single action, so the tests end their fights and reset the lock.
 */
#include "game/actions/army_actions.h"

#include "game/core/game_ui_port.h"
#include "game/core/progress_bar.h"
#include "game/actions/switch_location_action.h"
#include "game/logic/army.h"

#include "tests/game/actions/actions_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using servlib::storage_folder_c;

namespace {

// A game UI whose flags a test sets directly.
class ui_flags_c final : public game_ui_port_c {
public:
    std::uint32_t flags() const override { return ui_flags; }
    std::uint32_t ui_flags = 0;
};

class ArmyActionsTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        // A location switch an earlier test left pending would hold back
        // the fight's loading progress.
        logic_action_switch_location_c::reset_switch_state();
        auto made = std::make_unique<ui_flags_c>();
        // Kept for the tests, since the core owns the object after the move.
        ui = made.get();
        core->ui = std::move(made);
        // The change action does nothing while no game UI exists.
        SetGameUiExists(true);
        self = add_unit("self");
        other = add_unit("other");
        hero = add_unit("hero");
        port.hero = hero;
        // Fixed leadership values: dragon 40, archer 10, any other name 1. The source is a global
        // hook, so TearDown clears it.
        set_army_leadership_source([](const char* name) {
            return std::strcmp(name, "dragon") == 0 ? 40 : std::strcmp(name, "archer") == 0 ? 10 : 1;
        });
    }
    void TearDown() override {
        set_army_leadership_source(nullptr);
        SetGameUiExists(false);
        actions_test_c::TearDown();
    }
    // The army_c is only a handle. The stacks stay with the unit after it is gone, and stack()
    // reads them through a new one.
    static void give(logic_unit_c* unit, const char* stack) {
        army_c army;
        army.attach(unit);
        army.set_definition(stack, false, false, true);
    }
    static std::string stack(logic_unit_c* unit) {
        army_c army;
        army.attach(unit);
        return army.to_string();
    }
    // Goes through load, so the lists are parsed from their stored text as in a real scenario. By
    // default self is changed and the unit "other" is the source.
    static std::unique_ptr<logic_action_change_army_c> change(const char* tags, const char* cnts, std::uint32_t dop,
                                                              const char* lu = "$self", const char* from = "other") {
        storage_folder_c f("CHANGE_ARMY");
        f.add(new servlib::storage_str_c("tags", tags));
        f.add(new servlib::storage_str_c("cnts", cnts));
        f.add(new servlib::storage_str_c("lu", lu));
        f.add(new servlib::storage_str_c("from", from));
        f.add(new servlib::storage_uint_c("dop", dop));
        auto a = std::make_unique<logic_action_change_army_c>();
        a->load(f);
        return a;
    }
    void run(logic_action_c& action, logic_unit_c* target = nullptr, item_use_ctx_s* item = nullptr,
             std::uint8_t from_dialog = 0) {
        la_execute_params_s params;
        params.self = self;
        params.target = target;
        params.item = item;
        params.from_dialog = from_dialog;
        action.execute(params);
    }
    // The mode sits in the low bits and the percentage starts at bit 16: share(3, 50) is 3 + 50 *
    // 65536 = 3276803. Flags such as kSetNrs can be or-ed in.
    static std::uint32_t share(std::uint32_t mode, std::uint32_t percent) { return mode | percent << 16; }

    ui_flags_c* ui = nullptr;
    logic_unit_c* self = nullptr;
    logic_unit_c* other = nullptr;
    logic_unit_c* hero = nullptr;
};

TEST_F(ArmyActionsTest, SlotOperations) {
    struct case_s {
        const char* before;
        const char* tags;
        const char* cnts;
        const char* after;
    };
    // In the first row slot 1 is cleared, slot 2 becomes 12 archers, slot 3 grows from 2 to 5 and
    // slot 4 is cleared by default. Removing 5 from 3 empties the slot and does not go below zero.
    // For _cpf and _cpf2x the count is the source slot, from 1: slot 4 holds 4 peasants, doubled
    // to 8, and slot 6 holds one elf.
    const case_s cases[] = {
        {"a|5|||b|2|c|1", "_clear,archer,_add", "1,12,3", "||archer|12|b|5"},
        {"a|5", "_clear,archer,_add", "1,12,3", "||archer|12"},  // an empty slot gains nothing
        {"a|3", "_remove", "5", ""},
        {"a|3|b|4", "_remove,_nochange,knight,_nochange", "1,1,2", "a|2|b|4|knight|2"},
        {"a|3|b|4", "_cpf2x,_cpf", "4,6,1,1,1,1,1,1,1,1", "peasant|8|elf|1"},
        {"a|3|b|4", "_nochange,_cpf2x,_nochange", "1,11", "a|3|b|4"},  // range error, slot left
    };
    // Slot 5 is empty on purpose, which puts the elf in slot 6.
    give(other, "x|1|y|2|z|3|peasant|4|||elf|1");
    for (const case_s& c : cases) {
        give(self, c.before);
        // Slots the lists do not reach keep their defaults ("_clear").
        run(*change(c.tags, c.cnts, 0));
        EXPECT_EQ(stack(self), c.after) << c.tags << " / " << c.cnts;
    }
    EXPECT_TRUE(reported("[logic_action_change_army] from-slot is out of range [1..10] (slot 2)"));

    // The from unit is missing: reported per slot, the slot skipped.
    give(self, "a|1");
    run(*change("_nochange,_cpf", "1,1", 0, "$self", "nobody"));
    EXPECT_TRUE(reported("[logic_action_change_army] from-lu not found (slot 2)"));
    EXPECT_EQ(stack(self), "a|1");
    // Without the game UI nothing happens.
    SetGameUiExists(false);
    // Clearing slot 1 would empty the army, so the unchanged "a|1" proves that the action stopped
    // early.
    run(*change("_clear", "1", 0));
    EXPECT_EQ(stack(self), "a|1");
}

TEST_F(ArmyActionsTest, SharesCopiedAndMoved) {
    struct case_s {
        std::uint32_t mode, percent;
        const char* source_before;
        const char* target_after;
        const char* source_after;
    };
    // Mode 2 copies and mode 3 moves. Half of 7 archers is rounded down to 3, and half of one
    // dragon to none, so no dragon stack appears. When moving, the source keeps 7 - 3 = 4. In the
    // last row two stacks of the same name merge into one of 5.
    const case_s cases[] = {
        {2, 50, "archer|7|dragon|1", "archer|3", "archer|7|dragon|1"},
        {3, 50, "archer|7|dragon|1", "archer|3", "archer|4|dragon|1"},
        {3, 100, "archer|2|archer|3", "archer|5", ""},
    };
    for (const case_s& c : cases) {
        give(other, c.source_before);
        // The elves must vanish: a share replaces the target's army and does not add to it.
        give(self, "elf|9");
        run(*change("", "", share(c.mode, c.percent)));
        EXPECT_EQ(stack(self), c.target_after) << c.mode << "/" << c.percent;
        EXPECT_EQ(stack(other), c.source_after) << c.mode << "/" << c.percent;
    }

    // The hero leads five stacks: a sixth name finds no slot, and its
    // creatures stay with the source.
    give(hero, "x|9");
    // Half of each pair is one creature. The sixth name must keep both of its creatures, as none
    // may be lost on the way.
    give(other, "a|2|b|2|c|2|d|2|e|2|f|2");
    run(*change("", "", share(3, 50), "$hero"));
    EXPECT_EQ(stack(hero), "a|1|b|1|c|1|d|1|e|1");
    EXPECT_EQ(stack(other), "a|1|b|1|c|1|d|1|e|1|f|2");

    // No from unit: reported, nothing moves.
    give(self, "elf|9");
    run(*change("", "", share(2, 50), "$self", "nobody"));
    EXPECT_TRUE(reported("[logic_action_change_army] from-lu not found"));
    // The old army survives, so the target is not cleared before the source has been found.
    EXPECT_EQ(stack(self), "elf|9");
}

TEST_F(ArmyActionsTest, SmallSharesMoveByLeadershipOneCreatureAtATime) {
    std::string first_target;
    // Two runs from equal armies, to compare the random choice.
    for (int run_number = 0; run_number < 2; ++run_number) {
        give(other, "archer|2|dragon|1");
        give(self, "");
        run(*change("", "", share(3, 20)));
        army_c target, source;
        target.attach(self);
        source.attach(other);
        const std::int32_t moved = target.total_count(10);
        // Cut stack by stack, 20 per cent of 2 archers and of 1 dragon would both round to
        // nothing, yet at least one creature has to move.
        EXPECT_GE(moved, 1);
        // Creatures are moved and never copied, so both sides together still hold 3.
        EXPECT_EQ(moved + source.total_count(10), 3);
        // Leadership 60 in all, 20 per cent is 12: an archer (10) moves,
        // a dragon (40) only when it comes first.
        EXPECT_LE(target.leadership_total(), 40);
        if (run_number == 0)
            first_target = stack(self);
        else
            EXPECT_EQ(stack(self), first_target);  // the same seed, the same creatures
    }
}

TEST_F(ArmyActionsTest, BackupAndEndOfFightRestore) {
    test_client_s hero_client;
    world.hero = as_client(hero_client);
    give(self, "orc|5");
    self->vars().put(std::make_unique<logic_var_c>(".ehero", logic_var_c::kUnitData), ".ehero");
    // Set before the backup and overwritten with 99 after it, so that only a restore can bring the
    // 7 back.
    self->vars().find(".ehero")->set_uint(self, 7);
    {
        army_c a;
        a.attach(self);
        // give() leaves tdf off, so the same stack is set again with it on. The restore must bring
        // back this flag along with the creatures.
        a.set_definition("orc|5", false, true, true);  // tdf on
    }
    give(hero, "knight|2");
    // Mode 0 with the backup flag: the slot lists apply, and the old army is kept aside. Slots
    // after the troll are cleared.
    run(*change("troll", "3", logic_action_change_army_c::kBackup));
    EXPECT_EQ(stack(self), "troll|3");
    logic_action_change_army_c hero_backup;
    hero_backup.lu.text = "$hero";
    hero_backup.dop = logic_action_change_army_c::kBackup;
    // Without _nochange here the default _clear would remove the knights.
    hero_backup.slots[0] = {"_nochange", "1"};
    hero_backup.slots[1] = {"squire", "1"};
    run(hero_backup);
    EXPECT_EQ(stack(hero), "knight|2|squire|1");
    self->vars().find(".ehero")->set_uint(self, 99);

    logic_action_fight_mode_c fight;
    run(fight, self);
    ASSERT_EQ(logic_action_fight_mode_c::fight_mode_unit(), self);
    // Ending the fight for another unit must neither restore the army nor close the fight.
    logic_action_fight_mode_c::end_fight(other);  // not the fight-mode unit
    EXPECT_EQ(stack(self), "troll|3");
    // One call restores both the opponent and the hero, each from its own backup.
    logic_action_fight_mode_c::end_fight(self);
    EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit(), nullptr);
    EXPECT_EQ(stack(self), "orc|5");
    EXPECT_EQ(stack(hero), "knight|2");
    army_c restored;
    restored.attach(self);
    EXPECT_TRUE(restored.tdf());
    EXPECT_EQ(self->vars().find(".ehero")->get_int(0), 7);
    // The backup's keys are gone; ".temp" left empty goes with them.
    EXPECT_EQ(self->vars().find(".temp"), nullptr);
}

TEST_F(ArmyActionsTest, FightModeGuardsOpponentAndProgress) {
    test_client_s hero_client;
    // No hero client: nothing.
    logic_action_fight_mode_c fight;
    run(fight, other);
    EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit(), nullptr);
    world.hero = as_client(hero_client);

    // Interaction modes of the hero and the game UI's form flag stop it.
    for (std::uint32_t bit : {0x100u, 0x20000u, 0x4000000u, 0x8000000u}) {
        core->flags |= bit;
        run(fight, other);
        core->flags &= ~bit;
        EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit(), nullptr) << bit;
    }
    ui->ui_flags = 0x100;
    run(fight, other);
    EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit(), nullptr);
    // The UI flag is still set, so only the dialog origin lets this run pass.
    run(fight, other, nullptr, 1);  // from a dialog it goes on
    EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit(), other);
    EXPECT_FALSE(core->progress_bar.active());  // no loading from a dialog
    logic_action_fight_mode_c::end_fight(other);
    ui->ui_flags = 0;

    // On the hero: reported, unless an item runs it.
    run(fight, hero);
    EXPECT_TRUE(reported("Do not use [fight mode] on hero!"));
    scenario_reports().clear();
    // The report from the run above must be gone before its absence can be checked. The recent
    // texts are emptied and filled with others, then the fillers are dropped from the reports as
    // well.
    DAchtungRecentTexts().clear();
    for (int i = 0; i < 16; ++i) GAchtung("filler %d", i);
    scenario_reports().clear();
    // Lends its address as a non-null item pointer; it is not a real item context.
    int item = 0;
    run(fight, hero, reinterpret_cast<item_use_ctx_s*>(&item));
    EXPECT_FALSE(reported("Do not use [fight mode] on hero!"));

    // The opponent: "fhuid", the loading stages; a second unit leaves it.
    static std::vector<float> shown;
    shown.clear();
    ProgressBar::set_display([](float value, bool) { shown.push_back(value); });
    run(fight, other);
    EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit(), other);
    EXPECT_TRUE(core->progress_bar.active());
    EXPECT_EQ(core->progress_bar.mode(), 0);
    // Stages groom 50, atoms 200, levels 100, update 50: each starts at the
    // weights before it, over 400.
    for (const char* stage : {"groom", "atoms", "levels", "update"}) core->progress_bar.set_stage(stage, 1);
    core->progress_bar.progress(-1, false);
    // The first 0 comes from the start of the loading. Then the stages give 0/400, 50/400, 250/400
    // and 350/400, and progress(-1) ends at 1.
    EXPECT_EQ(shown, (std::vector<float>{0.0f, 0.0f, 0.125f, 0.625f, 0.875f, 1.0f}));
    // Reaching 1 does not close the bar; finish() below does.
    EXPECT_TRUE(core->progress_bar.active());
    ProgressBar::set_display(nullptr);
    const auto* temp = static_cast<const storage_folder_c*>(other->vars().find(".temp")->value());
    EXPECT_NE(temp->find_item("fhuid"), nullptr);
    // While one opponent is set, another unit is ignored and does not even get a ".temp" folder.
    run(fight, self);
    EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit(), other);
    EXPECT_EQ(self->vars().find(".temp"), nullptr);
    logic_action_fight_mode_c::end_fight(other);
    core->progress_bar.finish();
}

// The location switch: while a delayed switch is under way (lock -2)
// nothing happens; while one is pending (-1 or a positive lock) the unit
// becomes the opponent but the switch's own loading stands.
TEST_F(ArmyActionsTest, FightModeDuringALocationSwitch) {
    test_client_s hero_client;
    world.hero = as_client(hero_client);
    logic_action_fight_mode_c fight;
    const struct {
        std::int32_t lock;
        bool opponent;
        bool loading;
    } cases[] = {{-2, false, false}, {-1, true, false}, {2, true, false}, {0, true, true}};
    for (const auto& c : cases) {
        logic_action_switch_location_c::set_switch_lock(c.lock);
        run(fight, other);
        EXPECT_EQ(logic_action_fight_mode_c::fight_mode_unit() == other, c.opponent) << c.lock;
        EXPECT_EQ(core->progress_bar.active(), c.loading) << c.lock;
        // Both are undone after each row, as an opponent or a bar left over would falsify the next
        // one.
        logic_action_fight_mode_c::end_fight(other);
        core->progress_bar.finish();
    }
    logic_action_switch_location_c::reset_switch_state();
}

TEST_F(ArmyActionsTest, StorageDefaultsAndRoundTrip) {
    auto made = logic_action_c::create("CHANGE_ARMY")->save();
    EXPECT_EQ(std::string(made->get_str("tags").c_str()), "_clear,_clear,_clear,_clear,_clear,_clear,_clear,_clear,_clear,_clear");
    EXPECT_EQ(std::string(made->get_str("cnts").c_str()), "1,1,1,1,1,1,1,1,1,1");
    EXPECT_EQ(std::string(made->get_str("from").c_str()), "$send");
    // Mode 0 with a share of 20 per cent.
    EXPECT_EQ(made->get_uint("dop"), 20u << 16);
    storage_folder_c bare("CHANGE_ARMY");
    logic_action_change_army_c loaded;
    // A folder without "dop" loads as 0, so the 20 per cent of a newly created action does not
    // survive as a fallback.
    loaded.load(bare);
    EXPECT_EQ(loaded.mode(), 0u);
    EXPECT_EQ(loaded.share(), 0u);

    storage_folder_c list("actions");
    // The lists are shorter than ten slots, and the count "1:3" is not a plain number; both must
    // survive saving. release() hands the saved folder over to the list.
    list.add(change("_add,archer", "1:3,12", share(3, 40) | logic_action_change_army_c::kSetNrs)->save().release());
    list.add(new storage_folder_c("FIGHT_MODE"));
    action_container_c first;
    first.load(&list);
    ASSERT_EQ(first.action_count(), 2u);
    auto once = first.save("actions");
    action_container_c second;
    second.load(once.get());
    // Two saves are compared, not the hand-made list with a save, so whatever loading fills in
    // does not count as a difference.
    EXPECT_EQ(action_tree_bytes(*once), action_tree_bytes(*second.save("actions")));
}

}  // namespace
