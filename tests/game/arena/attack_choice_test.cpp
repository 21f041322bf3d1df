/*
 * Tests how a unit's attack list picks its current entry: the first base attack, a given special
 * by index, or the next special after the current one. The tests build a small battle, give a unit
 * attacks whose flags decide whether they qualify, call the selecting method and compare
 * current_attack, an index into the list in the order of adding. That index is state carried
 * between calls, so the tests set it before the first selection and read it after each one.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/game/arena/computer_player_fixture.h"

namespace {

using aitest::AiTest;
using aitest::ai_unit_s;
using attacktest::probe_attack_c;

class AttackChoice : public AiTest {
protected:
    void SetUp() override {
        AiTest::SetUp();
        make_battle(4, 6);
    }
};

TEST_F(AttackChoice, BaseAttackIsTheFirstEnabledLeadingBaseAttack) {
    struct case_s {
        const char* name;
        // Per attack: 'b' enabled leading base, 'd' disabled leading base,
        // 's' special (leading, no base), 'm' a base attack that leads no
        // group.
        const char* list;
        // Index expected in current_attack, or -1 when the list holds no leading base attack,
        // enabled or not.
        std::int32_t expected;
    };
    const case_s cases[] = {
        {"a disabled leading base attack still becomes current", "sd", 1},
        {"an enabled one wins over an earlier disabled one", "sdmb", 3},
        {"no leading base attack", "sm", -1},
        {"an empty list", "", -1},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        make_battle(4, 6);
        ai_unit_s u = add_unit("u", 1, 0);
        // Starts from 0, so the -1 cases prove that the call itself resets the index rather than
        // leaving it alone.
        u.block->current_attack = 0;
        for (const char* p = c.list; *p != 0; ++p) {
            switch (*p) {
            case 'b': add_attack(u, "b", {}); break;
            case 'd': add_attack(u, "d", {}, ATTACK_DISABLED); break;
            // The fourth argument adds flags and the fifth takes away flags an attack has by
            // default. Without either, as for 'b', the attack is both a base attack and the head
            // of its group.
            case 's': add_attack(u, "s", {}, 0, ATTACK_BASE_ATTACK); break;
            case 'm': add_attack(u, "m", {}, 0, ATTACK_CHAIN_HEAD); break;
            }
        }
        // For "sdmb" the special at 0 and the member at 2 don't qualify, the disabled base at 1 is
        // only a fallback, and the enabled base at 3 wins.
        u.block->select_base_attack();
        EXPECT_EQ(u.block->current_attack, c.expected);
    }
}

TEST_F(AttackChoice, AvailabilityAndSelection) {
    struct case_s {
        const char* name;
        // Runs after the unit and its two attacks exist and changes only what the case is about.
        // The probe passed in is the special at index 1.
        std::function<void(AttackChoice&, const ai_unit_s&, probe_attack_c&)> setup;
        bool selected;
    };
    // The unit stands on cell 7 (row 1), the player's side: hostile are 4,
    // 8 and 16. Cell 8 is a neighbour of 7.
    const case_s cases[] = {
        {"a ready attack", [](AttackChoice&, const ai_unit_s&, probe_attack_c&) {}, true},
        {"reloading", [](AttackChoice&, const ai_unit_s&, probe_attack_c& a) { a.reload_countdown = 2; }, false},
        {"no moves left", [](AttackChoice&, const ai_unit_s&, probe_attack_c& a) { a.moves_left = 0; }, false},
        {"unlimited moves count as moves left",
         [](AttackChoice&, const ai_unit_s&, probe_attack_c& a) { a.moves_left = ATTACK_MOVES_UNLIMITED; }, true},
        {"dontusenearenemy beside an enemy",
         [](AttackChoice& t, const ai_unit_s&, probe_attack_c& a) {
             a.flags |= ATTACK_DONTUSENEARENEMY;
             t.add_unit("enemy", 4, 8);
         },
         false},
        {"dontusenearenemy beside a friend",
         [](AttackChoice& t, const ai_unit_s&, probe_attack_c& a) {
             a.flags |= ATTACK_DONTUSENEARENEMY;
             t.add_unit("friend", 1, 8);
         },
         true},
        {"dontusenearenemy with the enemy two cells off",
         [](AttackChoice& t, const ai_unit_s&, probe_attack_c& a) {
             a.flags |= ATTACK_DONTUSENEARENEMY;
             t.add_unit("enemy", 4, 9);
         },
         true},
        {"deadonly of a living unit",
         [](AttackChoice&, const ai_unit_s&, probe_attack_c& a) { a.flags |= ATTACK_DEADONLY; }, true},
        {"deadonly of a dead unit still standing",
         [](AttackChoice&, const ai_unit_s& u, probe_attack_c& a) {
             a.flags |= ATTACK_DEADONLY;
             // Only the count drops to zero. The unit's atom stays on cell 7, and that occupied
             // cell is what makes the attack unavailable.
             u.block->count = 0;
         },
         false},
        {"deadonly of a dead unit whose cell is empty",
         [](AttackChoice& t, const ai_unit_s& u, probe_attack_c& a) {
             a.flags |= ATTACK_DEADONLY;
             u.block->count = 0;
             // Moves the atom from the cell's standing place to its corpse list, so the unit is
             // dead and nothing stands on cell 7.
             t.cell(7)->atom = nullptr;
             t.cell(7)->corpses.push_back(u.atom);
         },
         true},
        {"deadonly of a dead unit whose cell another unit took",
         [](AttackChoice& t, const ai_unit_s& u, probe_attack_c& a) {
             a.flags |= ATTACK_DEADONLY;
             u.block->count = 0;
             t.cell(7)->atom = nullptr;
             t.cell(7)->corpses.push_back(u.atom);
             // The corpse is still listed on cell 7, but a living unit now stands there, which
             // blocks the attack again.
             t.add_unit("other", 1, 7);
         },
         false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        make_battle(4, 6);
        ai_unit_s u = add_unit("u", 1, 7);
        add_attack(u, "base", {});
        probe_attack_c* special = add_attack(u, "special", {}, 0, ATTACK_BASE_ATTACK);
        u.block->current_attack = 0;
        c.setup(*this, u, *special);
        // Availability and selection are checked side by side, so the two can't drift apart. On
        // refusal the index must stay at the base attack, 0.
        EXPECT_EQ(arena_actor_logic_params_s::attack_available(*special, SIDE_MASK_FRIENDS), c.selected);
        EXPECT_EQ(u.block->select_attack(SIDE_MASK_FRIENDS, 1), c.selected);
        EXPECT_EQ(u.block->current_attack, c.selected ? 1 : 0);
        if (c.selected) {
            // The current index again: false, nothing changes.
            EXPECT_FALSE(u.block->select_attack(SIDE_MASK_FRIENDS, 1));
            EXPECT_EQ(u.block->current_attack, 1);
        }
        // Drops the atoms that the dead-unit cases listed as corpses before the next round builds
        // a new battle.
        for (auto& cell : arena->board->cells) cell->corpses.clear();
    }
}

// Each attack from 1 to 5 has one property that rules it out: ignored by the AI, disabled, not a
// group head, reloading, or a base attack. The search from 0 therefore has to land on 6.
TEST_F(AttackChoice, NextSpecialAttack) {
    ai_unit_s u = add_unit("u", 1, 7);
    add_attack(u, "base", {});                                                // 0
    add_attack(u, "ignored", {}, ATTACK_AI_IGNORE, ATTACK_BASE_ATTACK);       // 1
    add_attack(u, "off", {}, ATTACK_DISABLED, ATTACK_BASE_ATTACK);            // 2
    add_attack(u, "member", {}, 0, ATTACK_BASE_ATTACK | ATTACK_CHAIN_HEAD);  // 3
    probe_attack_c* used = add_attack(u, "used", {}, 0, ATTACK_BASE_ATTACK);  // 4
    used->reload_countdown = 1;
    add_attack(u, "second base", {});                                         // 5
    add_attack(u, "special", {}, 0, ATTACK_BASE_ATTACK);                      // 6
    u.block->current_attack = 0;
    EXPECT_TRUE(u.block->select_next_attack(SIDE_MASK_FRIENDS));
    EXPECT_EQ(u.block->current_attack, 6);
    // From the last attack: none after it, no wrap-around.
    EXPECT_FALSE(u.block->select_next_attack(SIDE_MASK_FRIENDS));
    EXPECT_EQ(u.block->current_attack, 6);

    // Reload state of the list.
    EXPECT_TRUE(u.block->needs_charge_or_reload());
    // The attack at index 4 was the only one reloading, so clearing the counters turns the answer
    // to false.
    u.block->clear_reload_counters();
    EXPECT_FALSE(u.block->needs_charge_or_reload());
    // Spent moves count too: 2 left of 3 means the list needs a recharge, though no reload is
    // running.
    used->moves = 3;
    used->moves_left = 2;
    EXPECT_TRUE(u.block->needs_charge_or_reload());
    // A disabled attack is left out of the check, so its missing move no longer matters.
    used->flags |= ATTACK_DISABLED;
    EXPECT_FALSE(u.block->needs_charge_or_reload());
}

}  // namespace
