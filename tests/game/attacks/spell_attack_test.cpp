// The spell wrapper: its inner attack made from the spell's record, cells
// that resolve to the inner attack, one use spending a move of both, and a
// wrapper of an unknown spell that is never offered.
#include <gtest/gtest.h>

#include "engine/servlib/storage/blockpar.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/attacks/attack_respawn.h"
#include "game/attacks/attack_spell.h"
#include "game/attacks/attack_throw.h"
#include "tests/game/arena/item_templates_fixture.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Checks an attack that wraps another one: the fixture registers a healing spell as an item
// template, builds wrappers from a "use_spell" folder that names a spell, and the tests look at
// what the wrapper hands to the inner attack and what it answers itself. SetUp runs the installers
// and stores the template before a test asks for a wrapper. The wrappers are kept in spells_, so
// raw pointers to them, such as a cell's cell_attack, stay valid until TearDown.
class SpellAttackTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        attacks_install_throw_scripted();
        attacks_install_respawn_spell_spirit();
        // A healing spell whose battle attack is a respawn with cure 1.
        servlib::block_par_c definition;
        definition.set_par(u"category", u"spell");
        definition.set_par(u"class", u"respawn");
        definition.set_par(u"attack", u"heal");
        // The "attack" key holds this block's name, and its cure and rephits are the values the
        // first test finds again in the inner attack.
        servlib::block_par_c* attack = definition.add_block(u"heal");
        attack->set_par(u"cure", u"1");
        attack->set_par(u"rephits", u"4");
        templates.items["spell_heal"] = std::make_unique<item_builder_c>("spell_heal", &definition);
        // The last argument is the stack's count. It is the multiplier in the healing sum below:
        // rephits 4 x count 2 = 8.
        caster = unit(1, 33, 5, CELL_ATOM_CHESSPIECE, 2);
    }
    void TearDown() override {
        // As a member of the derived fixture the vector would outlive the base TearDown, so the
        // wrappers, which were built on the caster's client, are released by hand first.
        spells_.clear();
        MoveAttackTest::TearDown();
    }
    // The vector owns the wrapper and the caller only borrows it. Further calls do not move the
    // object, since only the owning pointers are relocated when the vector grows.
    aa_attack_spell_c* spell_attack(std::initializer_list<std::pair<const char*, const char*>> keys) {
        auto f = attacktest::folder("use_spell", keys);
        spells_.push_back(std::make_unique<aa_attack_spell_c>(caster.client, f.get()));
        return spells_.back().get();
    }

    itemtest::templates_c templates;
    matest::unit_s caster;
    std::vector<std::unique_ptr<aa_attack_spell_c>> spells_;
};

TEST_F(SpellAttackTest, TheInnerAttackIsTheSpellsOwnAtTheFoldersLevel) {
    aa_attack_spell_c* a = spell_attack({{"spell", "spell_heal"}, {"level", "3"}});
    EXPECT_STREQ(a->type_name, "spell");
    EXPECT_EQ(a->spell_level, 3);
    auto* inner = dynamic_cast<aa_attack_respawn_c*>(a->inner());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->owner, caster.client);
    EXPECT_EQ(inner->cure_bits, RESPAWN_CURE);
    EXPECT_EQ(inner->rephits, 4);
    EXPECT_EQ(a->resolve(), inner);
    EXPECT_FALSE(a->is_instant());
    // The type table makes wrappers too.
    auto f = attacktest::folder("use_spell", {{"spell", "spell_heal"}});
    std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type("spell", caster.client, f.get());
    ASSERT_NE(dynamic_cast<aa_attack_spell_c*>(made.get()), nullptr);
    EXPECT_NE(static_cast<aa_attack_spell_c*>(made.get())->inner(), nullptr);
}

TEST_F(SpellAttackTest, ACellResolvesToTheInnerAttackWhichRunsCursorAndExecution) {
    matest::unit_s hurt = unit(1, 34);
    hurt.block->top_health = 3;
    aa_attack_spell_c* a = spell_attack({{"spell", "spell_heal"}});
    aa_attack_c* inner = a->inner();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(offered(a), std::vector<int>{34});
    // The cell points at the inner attack and not at the wrapper, so whoever executes through the
    // cell, as this test does below, goes straight to the heal.
    EXPECT_EQ(cell(34)->cell_attack, inner);
    std::string cursor;
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(34)));
    EXPECT_EQ(cursor, "cure");
    EXPECT_TRUE(aa_attack_c::chain_cursor(a, cursor, arena.get(), select(34)));
    attack_execute_params_s p = params(34);
    EXPECT_TRUE(cell(34)->cell_attack->v_execute(p));
    EXPECT_EQ(hurt.block->top_health, 10);  // 3 + 4 x 2, capped at 10
    EXPECT_EQ(hurt.block->count, 10);
}

TEST_F(SpellAttackTest, OneUseSpendsAMoveOfBoth) {
    aa_attack_spell_c* a = spell_attack({{"spell", "spell_heal"}});
    aa_attack_c* inner = a->inner();
    ASSERT_NE(inner, nullptr);
    // The counters differ so that the answers show which one decides: after two uses the wrapper
    // stands at 0 and the inner attack at 1, and the second answer is true.
    a->moves_left = 2;
    inner->moves_left = 3;
    EXPECT_FALSE(a->use());
    EXPECT_EQ(a->moves_left, 1);
    EXPECT_EQ(inner->moves_left, 2);
    // The wrapper's answer: its own moves ran out, the inner's did not.
    EXPECT_TRUE(a->use());
    EXPECT_EQ(inner->moves_left, 1);
}

TEST_F(SpellAttackTest, AnUnknownSpellIsNeverOffered) {
    matest::unit_s hurt = unit(1, 34);
    hurt.block->top_health = 3;
    for (const char* name : {"spell_nosuch", ""}) {
        SCOPED_TRACE(name);
        aa_attack_spell_c* a = spell_attack({{"spell", name}});
        EXPECT_EQ(a->inner(), nullptr);
        // With no inner attack the wrapper resolves to itself, so callers of resolve() still get a
        // usable pointer here.
        EXPECT_EQ(a->resolve(), a);
        EXPECT_FALSE(a->is_instant());
        attack_selection_s s = select(34);
        EXPECT_FALSE(a->check_selection(arena.get(), 0, s));
        chessboard_cell_array_c available, last;
        available.push_back(cell(40));  // stale cells are emptied
        last.push_back(cell(41));
        attack_cell_query_s q;
        q.arena = arena.get();
        q.side = 1;
        q.available = &available;
        q.last = &last;
        a->calc_cells(q);
        EXPECT_TRUE(available.empty());
        EXPECT_TRUE(last.empty());
        // The cell is made the wrapper's own by hand, so the refusals below cannot be put down to
        // the cell belonging to some other attack.
        cell(34)->cell_attack = a;
        // The preset text shows that a refused cursor leaves the caller's string as it was.
        std::string cursor = "none";
        EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(34)));
        EXPECT_EQ(cursor, "none");
        EXPECT_FALSE(a->v_execute(params(34)));
        EXPECT_EQ(hurt.block->top_health, 3);
    }
    // Without a folder there is no spell either.
    aa_attack_spell_c bare(caster.client, nullptr);
    EXPECT_EQ(bare.inner(), nullptr);
}

}  // namespace
