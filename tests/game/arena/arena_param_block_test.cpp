/*
 * Checks the parameter block that holds a unit's numbers in the arena: base values, the
 * modificators that change them for a while, resistances, spells, post-hit lists, attacks and turn
 * state. Modificators are described by a small structure, linked into a slot's chain by group, and
 * read back as one effective value. Removing or lapsing detaches a node, and a later purge unlinks
 * it. Time moves through two calls: start_round marks the durations as pending, and the first end
 * of turn that is not a wait uses that mark up. Loading fills the same fields from a storage
 * folder, with names looked up in lists from the shared game configuration.
 */
#include "game/arena/arena_attack.h"
#include "game/arena/arena_location.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/army/item_builder.h"

#include "engine/qvt/lua/lua_api.h"

#include "game/core/achtung.h"
#include "game/core/module_config.h"

#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The lists live in the global game configuration, so every test sets them first and clears the
// whole table afterwards. Without the clearing, a key such as the features list that one test adds
// would still be there for the next.
class ParamBlock : public ::testing::Test {
protected:
    void SetUp() override {
        // The order gives the indices used below: physical is slot 0, fire 1 and poison 2. The
        // blank before fire is deliberate input, as later lookups of "fire" succeed only if the
        // names are trimmed.
        game_config().config_table().set_par(u"resistances", u"physical, fire,poison");
        game_config().config_table().set_par(u"races", u"human,elf");
    }
    void TearDown() override { game_config().config_table().clear(); }
};

// Short form for a description. The default duration of -100 is the mark for a permanent
// modificator, so a node made without a duration never ticks down.
param_modificator_desc_s pb_desc(const char* name, std::int32_t flat, std::int32_t pbase = 0, std::int32_t pcur = 0,
                                 std::int32_t group = 0, std::int32_t duration = -100) {
    param_modificator_desc_s d;
    d.set_name(name);
    d.flat = flat;
    d.percent_base = pbase;
    d.percent_current = pcur;
    d.group = group;
    d.duration = duration;
    return d;
}

// The nodes linked in a slot's chain, group by group.
std::string pb_chain_text(const param_slot_s& slot) {
    // Writes each group in brackets, with "-" for an unnamed node and "~" after a detached one. So
    // "[x~ x][spell@par@b]" is a group with a detached x followed by an attached x, then a second
    // group with one node. Detached nodes are shown because they stay linked until the purge.
    std::string out;
    // The chain has two directions: next_group leads from the first node of one group to the first
    // of the next, and next_in_group runs through the members of one group.
    for (const param_modificator_s* g = slot.chain; g != nullptr; g = g->next_group) {
        out += "[";
        for (const param_modificator_s* n = g; n != nullptr; n = n->next_in_group) {
            out += n->name[0] != 0 ? n->name : "-";
            out += n->attached ? "" : "~";
            if (n->next_in_group != nullptr) out += " ";
        }
        out += "]";
    }
    return out;
}

servlib::storage_folder_c* pb_text(servlib::storage_folder_c& f, const char* key, const char* value) {
    f.add(new servlib::storage_str_c(key, value));
    return &f;
}

}  // namespace

// A group's flat amounts and percentages are summed before they are applied, and groups run in
// ascending key order. percent_base is a share of the slot's base, percent_current a share of the
// value the earlier groups have left. Fractions round away from zero, and the result is then held
// to the slot's floor.
TEST_F(ParamBlock, EffectiveValuesRunTheGroupsInOrderAndKeepTheFloorAndLimits) {
    struct node_s {
        const char* name;
        std::int32_t flat, pbase, pcur, group;
    };
    struct case_s {
        const char* what;
        std::int32_t index;
        std::int32_t base;
        std::vector<node_s> nodes;
        std::int32_t effective;
    };
    // With base 3, plus 1 percent is 0.03 and counts as 1, giving 4; plus 50 percent is 1.5 and
    // counts as 2, giving 5. With base 10, a flat 10 in group 0 and 50 percent of current in group
    // 5 give 20, then 30. Put both in one group and the percentage still sees 10, so the result is
    // 10 + 10 + 5 = 25.
    const case_s cases[] = {
        {"no modificators", PARAM_ATTACK, 7, {}, 7},
        {"below the floor", PARAM_ATTACK, -4, {}, 1},
        {"skipmove floor", PARAM_SKIPMOVE, -200, {}, -100},
        {"percent up rounds away from zero", PARAM_ATTACK, 3, {{"", 0, 1, 0, 0}}, 4},
        {"percent down rounds away from zero", PARAM_ATTACK, 3, {{"", 0, -1, 0, 0}}, 2},
        {"half of base", PARAM_ATTACK, 3, {{"", 0, 50, 0, 0}}, 5},
        {"minus half of base", PARAM_ATTACK, 3, {{"", 0, -50, 0, 0}}, 1},
        {"later group sees the earlier", PARAM_ATTACK, 10, {{"a", 10, 0, 0, 0}, {"b", 0, 0, 50, 5}}, 30},
        {"one group sums first", PARAM_ATTACK, 10, {{"a", 10, 0, 0, 0}, {"b", 0, 0, 50, 0}}, 25},
        {"groups link in key order", PARAM_ATTACK, 10, {{"b", 0, 0, 50, 5}, {"a", 2, 0, 0, 0}}, 18},
        // 300 x 1e9 wraps in 32 bits to -647710720 before the division.
        {"wrapping product", PARAM_ATTACK, 1000000000, {{"", 0, 300, 0, 0}}, 1000000000 - 6477108},
    };
    for (const case_s& c : cases) {
        // A new block for each row, so no modificator of an earlier row counts. The floors come
        // with the construction: only the base is set here, yet attack stops at 1 and skipmove at
        // -100.
        arena_actor_logic_params_s block;
        block.params[c.index].base = c.base;
        for (const node_s& n : c.nodes) block.add_modificator(c.index, pb_desc(n.name, n.flat, n.pbase, n.pcur, n.group));
        EXPECT_EQ(block.params[c.index].effective(), c.effective) << c.what;
    }

    // Excluding a name leaves that node out.
    arena_actor_logic_params_s block;
    block.params[PARAM_ATTACK].base = 10;
    block.add_modificator(PARAM_ATTACK, pb_desc("a", 10));
    block.add_modificator(PARAM_ATTACK, pb_desc("b", 0, 0, 50, 5));
    // With both nodes the value would be 30. Leaving out "a" also takes its 10 away from what the
    // later group sees, so "b" adds half of 10 and not half of 20.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective("a"), 15);

    struct limit_s {
        std::int32_t speed, moral;
        bool out_of_army;
        std::int32_t get_speed, unclamped_speed, get_moral;
    };
    // Speed is held between 1 and 88. The unclamped reading drops the upper limit only: 120 stays
    // 120, but 0 still becomes 1 by the slot's floor. Moral is held between -5 and 5, and a unit
    // out of the army has moral 0 whatever its base is.
    const limit_s limits[] = {
        {0, 9, false, 1, 1, 5},
        {120, -9, false, 88, 120, -5},
        {5, 3, false, 5, 5, 3},
        {5, 9, true, 5, 5, 0},
    };
    for (const limit_s& l : limits) {
        arena_actor_logic_params_s b;
        b.params[PARAM_SPEED].base = l.speed;
        b.params[PARAM_MORAL].base = l.moral;
        if (l.out_of_army) b.unit_flags |= UNIT_FLAG_OUT_OF_ARMY;
        EXPECT_EQ(b.get_speed(), l.get_speed) << l.speed;
        EXPECT_EQ(b.get_speed_unclamped(), l.unclamped_speed) << l.speed;
        EXPECT_EQ(b.get_moral(), l.get_moral) << l.moral;
    }
}

// A named modificator behaves like a keyed entry: adding the name again to the same slot
// overwrites the values, and removal works by name over parameters and resistances together.
// Removal only detaches, which takes the node out of the sums at once but leaves it in the chain
// until purge_detached.
TEST_F(ParamBlock, NamedModificatorsMergeRemoveAndPurge) {
    arena_actor_logic_params_s block;
    block.params[PARAM_ATTACK].base = 10;
    block.add_modificator(PARAM_ATTACK, pb_desc("spell@par@a", 5));
    // The same name onto an attached node updates it; the new node is freed
    // at once (LeakSanitizer) and never linked.
    block.add_modificator(PARAM_ATTACK, pb_desc("spell@par@a", 7, 0, 0, 3, 4));
    // An assertion and not an expectation, because the next lines index the first element.
    ASSERT_EQ(block.modificators.size(), 1u);
    EXPECT_EQ(block.modificators[0]->flat, 7);
    EXPECT_EQ(block.modificators[0]->duration, 4);
    EXPECT_EQ(block.modificators[0]->group, 3);  // the key changes, the place in the chain does not
    EXPECT_EQ(pb_chain_text(block.params[PARAM_ATTACK]), "[spell@par@a]");
    // The update replaces the flat 5 with 7 and does not add to it: 10 + 7 = 17.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 17);

    // Unnamed nodes are never merged.
    block.add_modificator(PARAM_ATTACK, pb_desc("", 1));
    block.add_modificator(PARAM_ATTACK, pb_desc("", 1));
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 19);

    // Exact removal takes only the first match and stops counting at once.
    block.add_modificator(PARAM_DEFENSE, pb_desc("x", 3));
    block.add_modificator(PARAM_DEFENSE, pb_desc("spell@par@b", 4, 0, 0, 1));
    block.add_resistance_modificator("fire", pb_desc("spell@res@fire", 30));
    // The 2 is the base that a block has from its construction, since this test never sets the
    // defense.
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 2 + 3 + 4);
    EXPECT_EQ(block.get_resistance("fire"), 30);
    // The second argument chooses between an exact name (false) and a prefix (true).
    block.remove_modificators("x", false);
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 2 + 4);
    EXPECT_FALSE(block.has_modificator("x"));
    EXPECT_EQ(pb_chain_text(block.params[PARAM_DEFENSE]), "[x~][spell@par@b]");

    // A detached namesake is not found: a new node comes.
    block.add_modificator(PARAM_DEFENSE, pb_desc("x", 1));
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 2 + 4 + 1);
    EXPECT_EQ(pb_chain_text(block.params[PARAM_DEFENSE]), "[x~ x][spell@par@b]");

    // A prefix takes every attached match.
    block.remove_modificators("spell@", true);
    // Of 10 + 7 + 1 + 1 only the named 7 goes, which leaves 12. The same call reaches the defense
    // and the fire resistance, because the prefix is not tied to one slot.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 12);
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 3);
    EXPECT_EQ(block.get_resistance("fire"), 0);

    // Purging unlinks from parameter and resistance slots alike; the first
    // node of a group hands its place to the next of its group.
    block.purge_detached();
    // The two unnamed nodes were never detached, so they remain linked as one group.
    EXPECT_EQ(pb_chain_text(block.params[PARAM_ATTACK]), "[- -]");
    EXPECT_EQ(pb_chain_text(block.params[PARAM_DEFENSE]), "[x]");
    // Slot 1 is fire. Its single node was detached, so the purge leaves the chain empty and not
    // pointing at a removed node.
    EXPECT_EQ(block.resistances[1].chain, nullptr);
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 3);

    // Exact removal of one of two equal names takes one only.
    arena_actor_logic_params_s twins;
    // Registering and attaching are separate steps here: the first puts a node into the block's
    // list, the second links it into a slot. Doing both registrations before either attachment is
    // the way to get two equal names, since add_modificator would merge them.
    param_modificator_s* a = param_modificator_s::make(pb_desc("t", 1));
    param_modificator_s* b = param_modificator_s::make(pb_desc("t", 2));
    EXPECT_TRUE(twins.register_modificator(a));
    EXPECT_TRUE(twins.register_modificator(b));  // a is not attached yet: no merge
    twins.params[PARAM_ATTACK].attach(a);
    twins.params[PARAM_ATTACK].attach(b);
    // Gives up the references that came with make. The nodes must live on through the block's own
    // references, because the sums below still read them.
    a->release();
    b->release();
    twins.remove_modificators("t", false);
    // The first "t", with flat 1, is the one removed. What stays is the default base 2 plus the
    // flat 2 of the second.
    EXPECT_EQ(twins.params[PARAM_ATTACK].effective(), 2 + 2);
    twins.remove_modificators("", true);  // an empty prefix takes every attached node
    EXPECT_EQ(twins.params[PARAM_ATTACK].effective(), 2);
}

// A resistance name outside the configured list must leave the block as it was: the call reports
// the name, registers no node, and a later query for that name answers 0.
TEST_F(ParamBlock, UnknownDamageTypesAreReportedAndAddNothing) {
    arena_actor_logic_params_s block;
    EXPECT_EQ(block.resistance_count, 3);
    // A null folder is accepted by load, so a block can be set up without any definition.
    block.load(12, nullptr, 1, -1, false, "u");
    // Clears the earlier reports, so that the text found below can only come from the next call.
    DAchtungRecentTexts().clear();
    block.add_resistance_modificator("ice", pb_desc("r", 10));
    EXPECT_TRUE(DAchtungRecentTexts().contains("Resistance not found: ice"));
    EXPECT_TRUE(block.modificators.empty());
    EXPECT_EQ(block.get_resistance("ice"), 0);
    // Resistances stop at 100 and the floor is -1000.
    block.add_resistance_modificator("physical", pb_desc("up", 250));
    block.add_resistance_modificator("poison", pb_desc("down", -5000));
    // The limits act on the effective value: 250 is cut to 100 and -5000 is raised to -1000. The
    // base is read separately and stays 0, as modificators do not write to it.
    EXPECT_EQ(block.get_resistance("physical"), 100);
    EXPECT_EQ(block.get_resistance("poison"), -1000);
    EXPECT_EQ(block.get_base_resistance("physical"), 0);
}

// The flat amounts are powers of ten above a base of 10, so the digits of the sum show which nodes
// still count: 1111 means that only the 10000 is gone, and 110 that just the base and the 100 are
// left.
TEST_F(ParamBlock, DurationsTickOncePerRoundAndLapse) {
    arena_actor_logic_params_s block;
    block.params[PARAM_ATTACK].base = 10;
    block.add_modificator(PARAM_ATTACK, pb_desc("short", 1, 0, 0, 0, 1));
    block.add_modificator(PARAM_ATTACK, pb_desc("forever", 100, 0, 0, 1, -100));
    block.add_modificator(PARAM_ATTACK, pb_desc("behind", 1000, 0, 0, 1, 1));  // behind a permanent first node
    block.add_modificator(PARAM_ATTACK, pb_desc("turnonly", 10000, 0, 0, 2));
    // pb_desc has no argument for this flag, so it is set on the node just added, which is the
    // last in the list.
    block.modificators.back()->expire_on_turn = 1;
    block.set_posthit("hit_once", 1, "", arena_actor_logic_params_s::POSTHIT_MASTER);
    block.set_posthit("hit_always", -100, "", arena_actor_logic_params_s::POSTHIT_SLAVE);
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 10 + 1 + 100 + 1000 + 10000);

    // Without a round start the durations are not pending: nothing ticks.
    block.end_turn(false, false, true);
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 11111);

    // The round start lets expire-on-turn nodes lapse.
    block.start_round();
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 1111);

    // A wait keeps the durations pending.
    block.end_turn(false, true, false);
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 1111);

    // The first end of turn ticks every registered node once (the walk
    // starts at each of them, so a node behind a permanent one ticks too):
    // durations of 1 lapse, -100 never changes.
    block.end_turn(false, false, true);
    // From 1111 the nodes of 1 and 1000 lapse together, which leaves 10 + 100. The post-hit lists
    // tick in the same step: the entry with duration 1 goes, the one with -100 stays unchanged.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 110);
    EXPECT_FALSE(block.has_modificator("short"));
    EXPECT_FALSE(block.has_modificator("behind"));
    EXPECT_TRUE(block.has_modificator("forever"));
    EXPECT_TRUE(block.master_hits.empty());
    ASSERT_EQ(block.slave_hits.size(), 1u);
    EXPECT_EQ(block.slave_hits[0].duration, -100);

    // A second end of turn in the same round ticks nothing more.
    block.add_modificator(PARAM_ATTACK, pb_desc("later", 1, 0, 0, 0, 1));
    block.end_turn(false, false, true);
    // The new node has duration 1 and would lapse if this call ticked. It still counts, 110 + 1,
    // because the pending mark was used up by the end of turn before it.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 111);
    block.purge_detached();
    EXPECT_EQ(pb_chain_text(block.params[PARAM_ATTACK]), "[later][forever]");
}

// Calls the group passes directly, without the block's own walk. A tick that begins at a permanent
// node gives up on the whole group, so the timed node behind it is not reached. That is why the
// walk in end_turn has to start at every registered node. The stamp in turn keeps nodes from
// ticking twice when several starts lead over the same group.
TEST_F(ParamBlock, GroupPassesStopAtAPermanentFirstNodeAndStampOnce) {
    arena_actor_logic_params_s block;
    block.add_modificator(PARAM_ATTACK, pb_desc("first", 1, 0, 0, 0, -100));
    block.add_modificator(PARAM_ATTACK, pb_desc("second", 1, 0, 0, 0, 1));
    block.add_modificator(PARAM_DEFENSE, pb_desc("a", 1, 0, 0, 0, 3));
    block.add_modificator(PARAM_DEFENSE, pb_desc("b", 1, 0, 0, 0, 3));
    param_modificator_s* permanent = block.get_modificator_chain(PARAM_ATTACK);
    param_modificator_s* timed = block.get_modificator_chain(PARAM_DEFENSE);
    // One stamp stands for one pass. Nodes that already carry it are skipped, so a new pass needs
    // a new stamp.
    std::uint16_t stamp = next_param_pass_stamp();
    tick_modificator_group(permanent, stamp);
    EXPECT_EQ(permanent->next_in_group->duration, 1);
    EXPECT_TRUE(permanent->next_in_group->attached);
    EXPECT_EQ(permanent->stamp, 0xFFFF);  // left unstamped
    // A timed group ticks each node once per stamp.
    tick_modificator_group(timed, stamp);
    // The call before has already taken both nodes from 3 to 2 and stamped them. This one starts
    // at the second node with the same stamp, so its duration must remain 2.
    tick_modificator_group(timed->next_in_group, stamp);
    EXPECT_EQ(timed->duration, 2);
    EXPECT_EQ(timed->next_in_group->duration, 2);
    // Damage and turn passes clear only flagged nodes.
    timed->next_in_group->expire_on_damage = 1;
    stamp = next_param_pass_stamp();
    // Damage detaches the flagged node, whatever duration it has left (2 here), while its
    // unflagged neighbour stays attached.
    expire_group_on_damage(timed, stamp);
    EXPECT_TRUE(timed->attached);
    EXPECT_FALSE(timed->next_in_group->attached);
}

// New nodes carry 0xFFFF as the mark of never having been in a pass. The counter must therefore
// never hand out that value: after 0xFFFE it goes on with 0, or a new node would be taken as
// already handled and miss its tick.
TEST_F(ParamBlock, NewNodesAreHandledAcrossAWrapOfThePassCounter) {
    set_param_pass_stamp(0xFFFE);
    const std::uint16_t stamp = next_param_pass_stamp();
    EXPECT_EQ(stamp, 0u);  // 0xFFFF is the new nodes' mark
    set_param_pass_stamp(0xFFFD);
    arena_actor_logic_params_s block;
    block.add_modificator(PARAM_ATTACK, pb_desc("t", 5, 0, 0, 0, 1));
    block.start_round();  // stamp 0xFFFE
    block.end_turn(false, false, true);  // stamp 0: the node still ticks
    // The flat 5 has lapsed, and the default base of 2 is left. A result of 7 would mean that the
    // pass had skipped the node.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 2);
}

// Defending turns the unit's defenseup value into a modificator on its defense, named "defenseup".
// The fixed name is what stops the bonus from piling up, as a second defence merges with the first
// node.
TEST_F(ParamBlock, DefendingAddsOneBonusOfOneTurn) {
    struct case_s {
        std::int32_t defenseup;
        std::int32_t times;
        std::int32_t defense;
        std::size_t nodes;
    };
    // With defenseup 0 no node is made at all. With 20 the defense is 2 + 20 = 22, and defending
    // twice still gives 22 with one node.
    const case_s cases[] = {{0, 1, 2, 0}, {20, 1, 22, 1}, {20, 2, 22, 1}};
    for (const case_s& c : cases) {
        arena_actor_logic_params_s block;
        block.params[PARAM_DEFENSEUP].base = c.defenseup;
        // No round is started, so the durations are not pending and the second end of turn does
        // not tick away the bonus of the first.
        for (std::int32_t i = 0; i < c.times; ++i) block.end_turn(true, false, true);
        EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), c.defense) << c.defenseup;
        ASSERT_EQ(block.modificators.size(), c.nodes) << c.defenseup;
        if (c.nodes != 0) {
            EXPECT_EQ(block.modificators[0]->duration, 1);
            EXPECT_EQ(block.modificators[0]->group, 10);
        }
        EXPECT_EQ(pb_chain_text(block.params[PARAM_DEFENSE]), c.nodes != 0 ? "[defenseup]" : "");
    }
    // Next round: the bonus lapses at the first end of turn.
    arena_actor_logic_params_s block;
    block.params[PARAM_DEFENSEUP].base = 20;
    block.end_turn(true, false, true);
    block.start_round();
    block.end_turn(false, false, true);
    EXPECT_EQ(block.params[PARAM_DEFENSE].effective(), 2);
}

// An entry is found by its function name. Setting it again changes the duration and keeps the
// first parameter, and a duration of 0 removes it, or adds nothing if there is no such entry.
TEST_F(ParamBlock, PostHitListsReplaceRemoveAndPutSuperFirst) {
    arena_actor_logic_params_s block;
    using list_e = arena_actor_logic_params_s::posthit_list_e;
    const list_e master = arena_actor_logic_params_s::POSTHIT_MASTER;
    block.set_posthit("gone", 0, "p", master);
    EXPECT_TRUE(block.master_hits.empty());
    block.set_posthit("a", 3, "pa", master);
    // The parameter "super" is an instruction and not stored: the entry goes to the front of the
    // list and its parameter is left empty.
    block.set_posthit("b", -100, "super", master);
    block.set_posthit("c", 2, "pc", master);
    // Becomes an update of the entry already there: the duration goes from 3 to 5, while the
    // parameter stays "pa".
    block.set_posthit("a", 5, "ignored", master);
    ASSERT_EQ(block.master_hits.size(), 3u);
    EXPECT_EQ(block.master_hits[0].function, "b");
    EXPECT_EQ(block.master_hits[0].parameter, "");
    EXPECT_EQ(block.master_hits[1].duration, 5);
    EXPECT_EQ(block.master_hits[1].parameter, "pa");
    block.set_posthit("a", 0, "", master);
    ASSERT_EQ(block.master_hits.size(), 2u);
    EXPECT_EQ(block.master_hits[1].function, "c");
    EXPECT_TRUE(block.slave_hits.empty());
}

// The later values count only when the earlier ones are equal. Higher initiative, speed and level
// give a positive result for the first block, but for health the order is turned round: the lower
// value wins.
TEST_F(ParamBlock, TurnOrderComparesInitiativeSpeedLevelHealth) {
    struct case_s {
        std::int32_t ini_a, ini_b, speed_a, speed_b, level_a, level_b, health_a, health_b, sign;
    };
    // In the first row b has the higher speed and level, yet a's initiative of 5 against 3
    // decides. In the fifth everything but health is equal, and 8 against 7 gives -1.
    const case_s cases[] = {
        {5, 3, 1, 9, 1, 9, 1, 9, 1},  {3, 5, 9, 1, 9, 1, 9, 1, -1}, {4, 4, 6, 5, 1, 9, 1, 9, 1},
        {4, 4, 5, 5, 2, 3, 9, 1, -1}, {4, 4, 5, 5, 2, 2, 8, 7, -1}, {4, 4, 5, 5, 2, 2, 7, 7, 0},
    };
    for (const case_s& c : cases) {
        arena_actor_logic_params_s a, b;
        a.params[PARAM_INITIATIVE].base = c.ini_a;
        b.params[PARAM_INITIATIVE].base = c.ini_b;
        a.params[PARAM_SPEED].base = c.speed_a;
        b.params[PARAM_SPEED].base = c.speed_b;
        a.level = static_cast<std::uint8_t>(c.level_a);
        b.level = static_cast<std::uint8_t>(c.level_b);
        a.params[PARAM_HEALTH].base = c.health_a;
        b.params[PARAM_HEALTH].base = c.health_b;
        const std::int32_t r = a.compare_turn_order(b);
        // Reduces the result to -1, 0 or 1, since the size of the returned number is not part of
        // the rule.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.ini_a << " " << c.speed_a << " " << c.level_a << " " << c.health_a;
    }
}

// Each missing key has a default, and the two kinds loaded here differ only in hitback, which is 0
// for kind 13 and 1 for kind 12.
TEST_F(ParamBlock, LoadingAnEmptyFolderGivesTheDefaults) {
    for (const std::int32_t kind : {12, 13}) {
        servlib::storage_folder_c folder("arena_params");
        arena_actor_logic_params_s block;
        // Fills in values that differ from the defaults, so the checks also show that load
        // overwrites the old speed and replaces the flags instead of adding to them.
        block.params[PARAM_SPEED].base = 9;
        block.unit_flags |= UNIT_FLAG_REALDEATH | UNIT_FLAG_OUT_OF_ARMY;
        block.load(kind, &folder, 7, 3, false, "unit");
        EXPECT_EQ(block.params[PARAM_INITIATIVE].base, 3);
        EXPECT_EQ(block.params[PARAM_HEALTH].base, 10);
        EXPECT_EQ(block.params[PARAM_SPEED].base, 2);
        EXPECT_EQ(block.params[PARAM_ATTACK].base, 2);
        EXPECT_EQ(block.params[PARAM_DEFENSE].base, 2);
        EXPECT_EQ(block.params[PARAM_DEFENSEUP].base, 20);  // no game UI
        EXPECT_EQ(block.params[PARAM_DFACTOR].base, 100);
        EXPECT_EQ(block.params[PARAM_HITBACK].base, kind == 13 ? 0 : 1);
        EXPECT_EQ(block.level, 1);
        EXPECT_EQ(block.ooc, 100);
        EXPECT_EQ(block.cost, 1);
        EXPECT_EQ(block.unit_flags, UNIT_FLAG_TAKEDMG | UNIT_FLAG_HITPOINTBAR);
        // The running values are taken from the parameters during loading: top_health from the
        // health of 10, movement_left from the speed of 2.
        EXPECT_EQ(block.top_health, 10);
        EXPECT_EQ(block.movement_left, 2);
        EXPECT_EQ(block.count, 7);
        EXPECT_EQ(block.initial_count, 7);
        EXPECT_EQ(block.slot, 3);
        EXPECT_EQ(block.skip_counter, -100);
        // A loaded block starts with its durations already pending, unlike a freshly constructed
        // one. Its first end of turn can thus tick without a start_round before it.
        EXPECT_EQ(block.state_flags, STATE_TURN_TAKEN | STATE_DURATIONS_PENDING);
        ASSERT_EQ(block.resistances.size(), 3u);
        EXPECT_EQ(block.resistances[0].floor, -1000);
    }
}

// Numbers are written as text in several notations and then cut to the field that holds them. The
// rows show both steps: how a text is read, and what is left when it does not fit.
TEST_F(ParamBlock, LoadingReadsKeysAsTheDataWritesThem) {
    struct case_s {
        const char* key;
        const char* value;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        std::int32_t (*read)(const arena_actor_logic_params_s&);
        std::int32_t expected;
    };
    auto attack = [](const arena_actor_logic_params_s& b) { return b.params[PARAM_ATTACK].base; };
    auto level = [](const arena_actor_logic_params_s& b) { return static_cast<std::int32_t>(b.level); };
    auto hitback = [](const arena_actor_logic_params_s& b) { return b.params[PARAM_HITBACK].base; };
    auto movetype = [](const arena_actor_logic_params_s& b) { return static_cast<std::int32_t>(b.unit_flags & 7u); };
    auto thrower = [](const arena_actor_logic_params_s& b) { return static_cast<std::int32_t>(b.state_flags & STATE_THROWER); };
    auto health = [](const arena_actor_logic_params_s& b) { return b.top_health; };
    auto speed = [](const arena_actor_logic_params_s& b) { return b.movement_left; };
    auto bar = [](const arena_actor_logic_params_s& b) { return static_cast<std::int32_t>(b.unit_flags & UNIT_FLAG_HITPOINTBAR); };
    auto tot = [](const arena_actor_logic_params_s& b) { return static_cast<std::int32_t>(b.rule_word); };
    // Level is one byte, so 300 becomes 300 - 256 = 44. The movetype keeps three bits: 9 is 1001
    // in binary and leaves 1. For thrower and hitpointbar the lowest bit decides, so 3 switches
    // thrower on and 2 does not. The totradius loses the 0x10 of 0x13, and the remaining 3 is
    // stored from bit 16 upwards, while knockout keeps the low eight bits of the same word.
    const case_s cases[] = {
        {"level", "300", level, 44},
        {"hitback", "5", hitback, 1},
        {"movetype", "9", movetype, 1},
        {"attack", "$1F", attack, 31},
        {"attack", "0x1F", attack, 31},
        {"attack", "1Fh", attack, 31},
        {"attack", "11111b", attack, 31},
        {"attack", "37o", attack, 31},
        {"attack", "-4", attack, -4},
        {"attack", "xyz", attack, 0},  // not a number: 0, not the default
        {"attack", "abc", attack, 0xABC},
        {"attack", "", attack, 0},
        {"thrower", "3", thrower, static_cast<std::int32_t>(STATE_THROWER)},
        {"thrower", "2", thrower, 0},
        {"hitpoint", "25", health, 25},
        {"speed", "500", speed, 88},
        {"speed", "-3", speed, 1},
        {"hitpointbar", "2", bar, 0},
        {"totradius", "0x13", tot, 3 << 16},
        {"knockout", "0x1FF", tot, 0xFF},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c folder("arena_params");
        pb_text(folder, c.key, c.value);
        arena_actor_logic_params_s block;
        block.load(12, &folder, 1, -1, false, "unit");
        EXPECT_EQ(c.read(block), c.expected) << c.key << " = \"" << c.value << "\"";
    }

    // Items of other kinds give the default; wide text is read as well.
    servlib::storage_folder_c folder("arena_params");
    // An integer item is not converted: attack keeps its default of 2, not 9. The reader takes
    // text, narrow or wide, and the wide "0x10" below gives 16.
    folder.add(new servlib::storage_int_c("attack", 9));
    folder.add(new servlib::storage_folder_c("defense"));
    folder.add(new servlib::storage_wstr_c("initiative", u"0x10"));
    arena_actor_logic_params_s block;
    block.load(12, &folder, 1, -1, false, "unit");
    EXPECT_EQ(block.params[PARAM_ATTACK].base, 2);
    EXPECT_EQ(block.params[PARAM_DEFENSE].base, 2);
    EXPECT_EQ(block.params[PARAM_INITIATIVE].base, 16);
}

// A second load into the same block treats its parts differently. Resistances stay as first read,
// post-hit entries are appended to the old ones, and plain fields are set again, falling back to
// their defaults when the key is absent.
TEST_F(ParamBlock, LoadingTwiceKeepsResistancesAndAppendsPostHits) {
    servlib::storage_folder_c folder("arena_params");
    auto* res = new servlib::storage_folder_c("resistances");
    res->add(new servlib::storage_float_c("fire", 2.5f));
    res->add(new servlib::storage_str_c("poison", "-35"));
    // Names outside the configured list are passed over, so this item must not disturb the three
    // known slots.
    res->add(new servlib::storage_float_c("ice", 50.0f));  // not a damage type
    folder.add(res);
    pb_text(folder, "posthitmaster", "burn, ,freeze");
    pb_text(folder, "posthitslave", "thorns");
    pb_text(folder, "race", "elf");
    pb_text(folder, "morale", "morale_fn");

    arena_actor_logic_params_s block;
    block.load(12, &folder, 1, -1, false, "unit");
    EXPECT_EQ(block.get_base_resistance("physical"), 0);
    EXPECT_EQ(block.get_base_resistance("fire"), 2);  // halves to even
    EXPECT_EQ(block.get_base_resistance("poison"), -35);
    EXPECT_EQ(block.race, 1);
    EXPECT_EQ(block.morale, "morale_fn");
    ASSERT_EQ(block.master_hits.size(), 3u);
    EXPECT_EQ(block.master_hits[1].function, " ");  // pieces are not trimmed
    EXPECT_EQ(block.master_hits[2].function, "freeze");
    EXPECT_EQ(block.master_hits[2].duration, -100);

    auto* again = new servlib::storage_folder_c("resistances");
    again->add(new servlib::storage_float_c("fire", 80.0f));
    servlib::storage_folder_c second("arena_params");
    second.add(again);
    pb_text(second, "posthitmaster", "burn");
    block.load(12, &second, 1, -1, false, "unit");
    EXPECT_EQ(block.get_base_resistance("fire"), 2);
    // Three entries from the first load plus one. The second "burn" is a further entry, whereas
    // set_posthit would have updated the one already there.
    EXPECT_EQ(block.master_hits.size(), 4u);
    EXPECT_EQ(block.slave_hits.size(), 1u);
    EXPECT_EQ(block.morale, "");
    // The second folder has no race, so the index 1 of "elf" gives way to -1, which stands for
    // none.
    EXPECT_EQ(block.race, -1);
}

namespace {

// Builds the least a spell needs here: a name and, inside a params block, a type. With a null type
// the key is left out, which makes a spell that counts as neither bonus nor penalty.
std::unique_ptr<item_builder_c> pb_spell(const char* name, const char16_t* type) {
    servlib::block_par_c definition;
    servlib::block_par_c* params = definition.add_block(u"params");
    if (type != nullptr) params->set_par(u"type", type);
    return std::make_unique<item_builder_c>(name, &definition);
}

}  // namespace

// Spells are held once per name, and their modificators are found by the prefix of the spell's
// name and "@". When a spell ends, by ticking or by removal, the modificators with that prefix go
// with it.
TEST_F(ParamBlock, SpellsCountOnceTickAndTakeTheirModificatorsAlong) {
    // The unit is declared before the block because the block keeps a pointer to it and updates
    // its spell counters. It is therefore destroyed after the block.
    client_pawn_c unit(nullptr);
    arena_actor_logic_params_s block(&unit);
    const auto haste = pb_spell("haste", u"bonus");
    const auto slow = pb_spell("slow", u"penalty");
    const auto mark = pb_spell("mark", nullptr);
    block.add_spell(haste.get(), 3, 0);
    block.add_spell(slow.get(), 1, 1);
    // The counter of bonus spells must not rise again: haste was counted when its entry was made.
    block.add_spell(haste.get(), 5, 1);  // again: one entry, the second duration and dod
    block.add_spell(mark.get(), -100, 0);
    EXPECT_EQ(unit.bonus_spells, 1);
    EXPECT_EQ(unit.penalty_spells, 1);
    ASSERT_EQ(block.spells.size(), 3u);
    ASSERT_NE(block.find_spell("haste"), nullptr);
    EXPECT_EQ(block.find_spell("haste")->duration, 5);
    EXPECT_EQ(block.find_spell("haste")->dod, 1);
    EXPECT_EQ(block.find_spell("Haste"), nullptr);

    block.add_modificator(PARAM_SPEED, pb_desc("slow@par@speed", -1));
    block.add_resistance_modificator("fire", pb_desc("slow@res@fire", -20));
    block.add_modificator(PARAM_ATTACK, pb_desc("haste@par@attack", 4));
    block.add_modificator(PARAM_ATTACK, pb_desc("slowly", 1));  // not the spell's

    // Duration 1 lapses at the first tick with its modificators; the moved
    // last entry is still ticked.
    block.start_round();
    // The order of the entries matters: slow lies between haste and mark, and taking it out moves
    // mark into its place. The loop has to look at that place again, or it would pass over the
    // moved entry.
    block.end_turn(false, false, true);
    EXPECT_EQ(block.find_spell("slow"), nullptr);
    EXPECT_EQ(block.params[PARAM_SPEED].effective(), 2);
    EXPECT_EQ(block.resistances.empty() ? 0 : block.resistances[1].effective(), 0);
    EXPECT_EQ(block.find_spell("haste")->duration, 4);
    EXPECT_EQ(block.find_spell("mark")->duration, -100);
    // The attack still has haste's 4 and the 1 of "slowly". That name begins with "slow" but lacks
    // the "@", so the end of slow leaves it alone.
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 2 + 4 + 1);

    block.remove_spell("haste");
    EXPECT_EQ(block.find_spell("haste"), nullptr);
    EXPECT_EQ(block.params[PARAM_ATTACK].effective(), 3);
    block.remove_spell("nothing");
    block.remove_all_spells();
    EXPECT_TRUE(block.spells.empty());
    EXPECT_TRUE(block.has_modificator("slowly"));
}

// A feature's place in the configured list is its bit: undead 0x1, flying 0x2, big 0x4. Blanks
// around names are ignored in the list and in the unit's text, and unknown names are dropped, so "
// big ,undead,ghost" gives 0x4 + 0x1 = 0x5.
TEST_F(ParamBlock, FeaturesSetTheBitsOfKnownNames) {
    game_config().config_table().set_par(u"features", u"undead, flying ,big");
    struct case_s {
        const char* text;
        std::vector<std::uint8_t> bytes;
    };
    const case_s cases[] = {
        {"flying", {0x2}},
        {" big ,undead,ghost", {0x5}},
        {"", {}},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c folder("arena_params");
        if (c.text[0] != 0) pb_text(folder, "features", c.text);
        arena_actor_logic_params_s block;
        block.features.append("\xff\xff", 2);  // emptied by loading
        block.load(12, &folder, 1, -1, false, "unit");
        const std::vector<std::uint8_t> got(block.features.bytes(), block.features.bytes() + block.features.size());
        EXPECT_EQ(got, c.bytes) << c.text;
    }
    // Definitions read from text files hold wide texts: the names and the
    // other texts of the block are read from them too.
    servlib::storage_folder_c folder("arena_params");
    folder.add(new servlib::storage_wstr_c("features", u"big,flying"));
    arena_actor_logic_params_s block;
    block.load(12, &folder, 1, -1, false, "unit");
    const std::vector<std::uint8_t> got(block.features.bytes(), block.features.bytes() + block.features.size());
    EXPECT_EQ(got, std::vector<std::uint8_t>{0x6});
}

// Two ways to describe a modificator by position. Script arguments run flat, two percentages,
// duration, damage flag, group, turn flag; the strings share the first six places and end with the
// name. Missing places keep their defaults.
TEST_F(ParamBlock, DescriptionsFromScriptArgumentsAndFromText) {
    struct lua_case_s {
        const char* args;  // pushed after a leading marker at index 1
        std::int32_t flat, pbase, pcur, duration, group;
        std::uint8_t on_damage, on_turn;
    };
    const lua_case_s lua_cases[] = {
        {"", 1, 0, 0, -100, 0, 0, 0},
        {"2.5, -1.5, 0.49", 2, -2, 0, -100, 0, 0, 0},  // halves to even
        {"3, 0, 0, 0", 3, 0, 0, -100, 0, 0, 0},        // duration 0 is permanent
        {"3, nil, 10, 2, true, 4, true", 3, 0, 10, 2, 4, 1, 1},
        {"1, 0, 0, 5, false, nil, 1", 1, 0, 0, 5, 0, 0, 1},
        {"1e12", 2147483647, 0, 0, -100, 0, 0, 0},     // saturated
    };
    for (const lua_case_s& c : lua_cases) {
        lua_State* state = luaL_newstate();
        // The marker takes stack index 1, so the description has to be read from index 2. This
        // shows that the start index is respected and not assumed to be 1.
        const std::string chunk = std::string("return 'marker'") + (c.args[0] != 0 ? ", " : "") + c.args;
        ASSERT_EQ(luaL_loadstring(state, chunk.c_str()), 0) << c.args;
        // LUA_MULTRET keeps every returned value on the stack, so the number of arguments present
        // varies from row to row, as it does in a real script call.
        lua_call(state, 0, LUA_MULTRET);
        const param_modificator_desc_s d = param_modificator_desc_s::from_lua(state, 2);
        EXPECT_EQ(d.flat, c.flat) << c.args;
        EXPECT_EQ(d.percent_base, c.pbase) << c.args;
        EXPECT_EQ(d.percent_current, c.pcur) << c.args;
        EXPECT_EQ(d.duration, c.duration) << c.args;
        EXPECT_EQ(d.group, c.group) << c.args;
        EXPECT_EQ(d.expire_on_damage, c.on_damage) << c.args;
        EXPECT_EQ(d.expire_on_turn, c.on_turn) << c.args;
        EXPECT_EQ(d.name[0], 0);
        lua_close(state);
    }

    const std::vector<std::string> items = {"skip", "5", "10", "x", "3", "enable", "2", "bonus_name"};
    // Starts at item 1 and so passes over "skip". The fifth value sets the damage flag only for
    // the word "enable"; "maybe" in the shorter list below leaves it at 0.
    const param_modificator_desc_s d = param_modificator_desc_s::from_strings(items, 1);
    EXPECT_EQ(d.flat, 5);
    EXPECT_EQ(d.percent_base, 10);
    EXPECT_EQ(d.percent_current, 0);  // not a number
    EXPECT_EQ(d.duration, 3);
    EXPECT_EQ(d.expire_on_damage, 1);
    EXPECT_EQ(d.group, 2);
    EXPECT_STREQ(d.name, "bonus_name");
    const param_modificator_desc_s shortened = param_modificator_desc_s::from_strings({"7", "0", "0", "1", "maybe"}, 0);
    EXPECT_EQ(shortened.flat, 7);
    EXPECT_EQ(shortened.expire_on_damage, 0);
    EXPECT_EQ(shortened.name[0], 0);
    // Names are cut to 63 characters.
    param_modificator_desc_s named;
    named.set_name(std::string(80, 'n').c_str());
    EXPECT_EQ(std::strlen(named.name), 63u);
}

namespace {

// An attack of any kind name that does nothing: the list operations read
// only names, kinds and charges.
class pb_attack_c final : public aa_attack_c {
public:
    // The three values are fields of the base class, so they are assigned in the body and cannot
    // stand in the initialiser list.
    pb_attack_c(const char* kind, const char* attack_name, std::int32_t moves_in, std::int32_t left)
        : aa_attack_c(kind, nullptr, nullptr, false) {
        name = attack_name;
        moves = moves_in;
        moves_left = left;
    }
    bool is_instant() const override { return false; }
    bool check_selection(game_location_arena_c*, std::int32_t, attack_selection_s&) override { return false; }
    std::int32_t calc_cells(attack_cell_query_s&) override { return 0; }
    bool get_cursor(std::string&, game_location_arena_c*, const attack_selection_s&) override { return false; }
    bool v_execute(const attack_execute_params_s&) override { return false; }
};

}  // namespace

// Kind and name may repeat, and a search by either returns the first match in list order. The
// index, by contrast, is found by the object itself.
TEST_F(ParamBlock, TheAttackListFindsByKindNameAndPlaceAndChargesByName) {
    client_pawn_c unit(nullptr);
    unit.owned_params = std::make_unique<arena_actor_logic_params_s>(&unit);
    // The unit owns the block through one member and reaches it through another. Both are set, so
    // that calls on the unit and on the block see the same attack list.
    unit.logic_params = unit.owned_params.get();
    arena_actor_logic_params_s& block = *unit.logic_params;
    block.add_attack(std::make_unique<pb_attack_c>("moveattack", "bite", 2, 0));
    block.add_attack(nullptr);  // ignored
    block.add_attack(std::make_unique<pb_attack_c>("throw", "spit", 3, 1));
    block.add_attack(std::make_unique<pb_attack_c>("throw", "spit", 3, 1));
    block.add_attack(std::make_unique<pb_attack_c>("scripted", "roar", ATTACK_MOVES_UNLIMITED, ATTACK_MOVES_UNLIMITED));
    ASSERT_EQ(block.attacks.size(), 4u);
    aa_attack_c* first_spit = block.attacks[1].get();

    EXPECT_EQ(block.find_attack_by_type("throw"), first_spit);
    EXPECT_EQ(block.find_attack_by_type("spell"), nullptr);
    EXPECT_EQ(block.find_attack_by_type(nullptr), nullptr);
    EXPECT_EQ(unit.find_attack("spit"), first_spit);
    EXPECT_EQ(unit.find_attack("claw"), nullptr);
    EXPECT_EQ(block.get_attack_index(first_spit), 1);
    EXPECT_EQ(block.get_attack_index(block.attacks[3].get()), 3);
    // Has the same kind, name and charges as the listed attacks, but is a different object, so it
    // has no index.
    pb_attack_c stranger("throw", "spit", 3, 1);
    EXPECT_EQ(block.get_attack_index(&stranger), -1);
    EXPECT_EQ(block.get_attack_index(nullptr), -1);

    // With a name only the first of that name; 0 refills to the moves.
    block.charge_attacks(0, "spit");
    EXPECT_EQ(block.attacks[1]->moves_left, 3);
    EXPECT_EQ(block.attacks[2]->moves_left, 1);
    block.charge_attacks(5, "nothing");
    EXPECT_EQ(block.attacks[0]->moves_left, 0);
    // Without a name every attack; unlimited stays unlimited.
    block.charge_attacks(2, nullptr);
    // The charge is added without a cap at the attack's own moves: the first spit goes from 3 to 5
    // although its moves are 3. The others go from 0 to 2 and from 1 to 3.
    EXPECT_EQ(block.attacks[0]->moves_left, 2);
    EXPECT_EQ(block.attacks[1]->moves_left, 5);
    EXPECT_EQ(block.attacks[2]->moves_left, 3);
    EXPECT_EQ(block.attacks[3]->moves_left, ATTACK_MOVES_UNLIMITED);
}

// Reload counters go down by one at the unit's first end of turn in a round
// (a wait or a second end of turn in the round leaves them), never below 0,
// and not at all while the unit's reload is stopped.
TEST_F(ParamBlock, ReloadsCountDownOnceARoundUnlessStopped) {
    client_pawn_c unit(nullptr);
    unit.owned_params = std::make_unique<arena_actor_logic_params_s>(&unit);
    unit.logic_params = unit.owned_params.get();
    arena_actor_logic_params_s& block = *unit.logic_params;
    for (const char* name : {"bite", "spit", "roar"})
        block.add_attack(std::make_unique<pb_attack_c>("scripted", name, ATTACK_MOVES_UNLIMITED, ATTACK_MOVES_UNLIMITED));
    block.params[PARAM_DISRELOAD].base = 0;  // as a loaded unit has it (a fresh block stops reloads)
    block.current_attack = -1;               // no attack in hand: no move's use is counted here
    block.attacks[0]->reload_countdown = 2;
    block.attacks[1]->reload_countdown = 0;
    block.attacks[2]->reload_countdown = 1;
    // Captures the block by reference, so each call reads the counters as they are at that moment.
    const auto countdowns = [&block] {
        std::vector<std::int32_t> out;
        for (const auto& a : block.attacks) out.push_back(a->reload_countdown);
        return out;
    };
    block.end_turn(false, false, true);  // no round started: nothing pending
    EXPECT_EQ(countdowns(), (std::vector<std::int32_t>{2, 0, 1}));
    block.start_round();
    block.end_turn(false, true, false);  // a wait
    EXPECT_EQ(countdowns(), (std::vector<std::int32_t>{2, 0, 1}));
    block.end_turn(true, false, true);
    // Defending counts as an end of turn like any other: 2 becomes 1, 1 becomes 0, and 0 stays.
    EXPECT_EQ(countdowns(), (std::vector<std::int32_t>{1, 0, 0}));
    block.end_turn(false, false, true);  // the same round again
    EXPECT_EQ(countdowns(), (std::vector<std::int32_t>{1, 0, 0}));
    block.params[PARAM_DISRELOAD].base = 1;
    block.start_round();
    // This round's countdown is lost and not made up later: in the round after it the first
    // counter drops by one, from 1 to 0, and not by two.
    block.end_turn(false, false, true);
    EXPECT_EQ(countdowns(), (std::vector<std::int32_t>{1, 0, 0}));
    block.params[PARAM_DISRELOAD].base = 0;
    block.start_round();
    block.end_turn(false, false, true);
    EXPECT_EQ(countdowns(), (std::vector<std::int32_t>{0, 0, 0}));
}

// The end of a completed move counts one use of the attack in hand (reload
// restarted, one move spent) before the round's countdown, once even when
// the strike counted it already; the act-again end of turn counts it and
// does nothing else.
TEST_F(ParamBlock, ACompletedMoveCountsOneUseOfTheAttackInHand) {
    struct case_s {
        const char* what;
        bool struck_counted;  // the strike has called use already
        bool completed;
        bool act_again;
        std::int32_t in_hand;
        std::int32_t countdown;  // after the end of turn
        std::int32_t moves_left;
        std::int32_t second_countdown;  // after a second completed move in the round
        std::int32_t second_moves_left;
    };
    // One use sets the countdown to the reload of 2 and takes one of the two moves. In the first
    // row the round's countdown then makes that 1; the second completed move sets it to 2 again,
    // with no further countdown in this round, and uses the last move. When the unit acts again
    // the countdown is held back: 2 after the first end of turn, then 1 after the second. Index 2
    // lies past the two attacks and counts as no attack.
    const case_s cases[] = {
        {"counted at the end", false, true, false, 1, 1, 1, 2, 0},
        {"counted at the strike", true, true, false, 1, 1, 1, 2, 0},
        {"not completed", false, false, false, 1, 0, 2, 2, 1},
        {"not completed, struck", true, false, false, 1, 1, 1, 2, 0},
        {"acts again", false, true, true, 1, 2, 1, 1, 0},
        {"acts again, struck", true, true, true, 1, 2, 1, 1, 0},
        {"no attack in hand", false, true, false, -1, 0, 2, 0, 2},
        {"past the list", false, true, false, 2, 0, 2, 0, 2},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        client_pawn_c unit(nullptr);
        unit.owned_params = std::make_unique<arena_actor_logic_params_s>(&unit);
        unit.logic_params = unit.owned_params.get();
        arena_actor_logic_params_s& block = *unit.logic_params;
        block.params[PARAM_DISRELOAD].base = 0;
        block.add_attack(std::make_unique<pb_attack_c>("scripted", "idle", ATTACK_MOVES_UNLIMITED, ATTACK_MOVES_UNLIMITED));
        block.add_attack(std::make_unique<pb_attack_c>("scripted", "volley", 2, 2));
        aa_attack_c& volley = *block.attacks[1];
        volley.reload = 2;
        block.current_attack = c.in_hand;
        block.start_round();
        // Stands in for the strike, which counts the use itself. The end of turn has to notice
        // this, or moves_left would fall to 0 instead of 1.
        if (c.struck_counted) volley.use();
        // The flag serves for one end of turn. The first call uses it up, so the second one below
        // runs in full and does the round's countdown.
        if (c.act_again) block.rule_word |= RULE_SKIP_NEXT_END_OF_TURN;
        block.end_turn(false, false, c.completed);
        EXPECT_EQ(volley.reload_countdown, c.countdown);
        EXPECT_EQ(volley.moves_left, c.moves_left);
        // The next completed move of the round is a use of its own.
        block.end_turn(false, false, true);
        EXPECT_EQ(volley.reload_countdown, c.second_countdown);
        EXPECT_EQ(volley.moves_left, c.second_moves_left);
    }
}
