/*
 * Checks the combat value helpers: healing and resurrecting a stack, the tag texts shown for a
 * unit, and the passes that tick or expire grouped modificators. A shared fixture builds parameter
 * blocks of 10-health creatures, and the tests feed them through tables of cases or short call
 * sequences. Morale and the configuration table are global, so the fixture resets both after each
 * test.
 */
#include "game/arena/combat_values.h"

#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/arena/morale.h"
#include "game/core/module_config.h"

#include "engine/servlib/storage/storage.h"
#include "tests/game/arena/board_fixture.h"
#include "tests/game/location/world_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Makes UTF-16 text comparable with plain literals and printable on failure. Each code unit from
// 0x80 up becomes one '#', so a surrogate pair gives two.
std::string combat_narrow(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

// As a base class this fills the table while the fixture object is being constructed, before SetUp
// runs. GoogleTest constructs a new fixture for each test, so the entries return after TearDown
// has cleared them.
struct CombatConfig {
    CombatConfig() {
        game_config().config_table().set_par(u"resistances", u"physical");
        game_config().config_table().set_par(u"races", u"human,elf");
    }
};

class CombatValues : public worldtest::WorldTest, private CombatConfig {
protected:
    // The global morale record must be reset because a test may change its levels, which would
    // alter later results. The atoms go before the base class tears its world down.
    void TearDown() override {
        arena_morale() = moral_holder_s{};
        atoms.clear();
        game_config().config_table().clear();
        WorldTest::TearDown();
    }
    // Builds a block where the first count - 1 creatures are full and the last has top health. The
    // fields are written after load so that these values are the ones the test sees.
    std::unique_ptr<arena_actor_logic_params_s> stack(std::int32_t count, std::int32_t top, std::int32_t initial) {
        auto p = std::make_unique<arena_actor_logic_params_s>();
        p->load(12, nullptr, count, 1, false, "imp");
        p->params[PARAM_HEALTH].base = 10;
        p->count = count;
        p->top_health = top;
        p->initial_count = initial;
        return p;
    }
    boardtest::atoms_c atoms;
};

}  // namespace

TEST_F(CombatValues, HealthFillsTheTopThenBringsBackWholeCreatures) {
    struct case_s {
        const char* what;
        std::int32_t count, top, initial;
        bool resurrect;
        std::int32_t points;
        std::int32_t answer, count_after, top_after;
    };
    // Worked example: 3 creatures with top 4 hold 24 points. Adding 20 gives 44, which is four
    // full creatures and a fifth with 4. Adding 6 gives exactly 30, which must read as 3 creatures
    // with top 10, not 4 with top 0. Adding 100 stops at 5 full creatures.
    const case_s cases[] = {
        {"top first, then creatures", 3, 4, 5, false, 20, 4, 5, 4},
        {"capped at the starting count", 3, 4, 5, false, 100, 10, 5, 10},
        {"exact multiple: full creatures", 3, 4, 5, false, 6, 10, 3, 10},
        {"full unwounded stack", 5, 10, 5, false, 7, 0, 5, 10},
        {"above the starting count", 6, 3, 5, false, 7, 5, 6, 3},
        {"resurrect one point", 0, 0, 5, true, 1, 1, 1, 1},
        {"resurrect into two creatures", 0, 0, 5, true, 15, 5, 2, 5},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = stack(c.count, c.top, c.initial);
        const std::int32_t answer = c.resurrect ? resurrect(*p, c.points) : add_health(*p, c.points);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(p->count, c.count_after);
        EXPECT_EQ(p->top_health, c.top_after);
    }
    auto p = stack(3, 4, 5);
    // Two full creatures and the top one: 2 * 10 + 4.
    EXPECT_EQ(p->total_health(), 24);
    EXPECT_TRUE(is_wounded(*p));
    EXPECT_TRUE(has_losses(*p));
    // Unlike add_health, heal fills only the top creature: the surplus brings nobody back.
    heal(*p, 100);
    EXPECT_EQ(p->top_health, 10);
    EXPECT_EQ(p->count, 3);
    auto whole = stack(5, 10, 5);
    EXPECT_FALSE(has_losses(*whole));
    // A wounded top creature counts as a loss even when the count is still the initial one.
    whole->top_health = 9;
    EXPECT_TRUE(has_losses(*whole));
}

TEST_F(CombatValues, TagTextsColourAgainstTheInitialParameters) {
    arena_morale().levels[5].krit_prob = 2.0f;  // morale 0
    servlib::storage_folder_c init("init");
    // The speed of 2 lies above this 1 and shows green, the krit of 35 lies below 40 and shows
    // red, and the base attack of 5 equals its initial value and stays plain.
    init.add(new servlib::storage_int_c("s", 1));
    init.add(new servlib::storage_int_c("k", 40));
    init.add(new servlib::storage_int_c("a", 5));
    struct case_s {
        const char* tag;
        std::int32_t krit;
        bool turn_taken;
        bool pair;
        bool with_init;
        const char* text;
    };
    // With krit_prob at 2, krit 35 shows as 70% and 60 is capped at 100%, while krit2 shows the
    // unscaled 35%. healthl turns red without initial parameters because the top health of 4 is
    // below the full 10.
    const case_s cases[] = {
        {"krit", 35, false, true, false, "70%"},
        {"krit", 60, false, true, false, "100%"},
        {"krit", 35, false, true, true, "<color=255,56,19>70%</color>"},
        {"krit2", 35, false, true, false, "(35%)"},
        {"movement", 0, true, true, false, "0/2"},
        {"movement", 0, true, true, true, "0/<color=0,255,0>2</color>"},
        {"movement", 0, true, false, false, "2"},
        {"movement", 0, false, true, false, "2"},
        {"attack", 0, false, true, true, "7"},  // the morale bonus does not colour
        {"attack2", 0, false, true, true, "(5)"},
        {"healthl", 0, false, true, false, "<color=255,56,19>4</color>"},
        {"health2", 0, false, true, false, "(10)"},
        {"number", 0, false, true, false, "3"},
        {"zz", 0, false, true, false, "?hz?zz?"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.krit) + (c.turn_taken ? " taken" : "") +
                     (c.pair ? " pair" : ""));
        auto p = stack(3, 4, 5);
        p->params[PARAM_KRIT].base = c.krit;
        p->params[PARAM_SPEED].base = 2;
        p->params[PARAM_ATTACK].base = 5;
        // Movement is still left here, yet the "0/2" rows show 0 once the turn is taken.
        p->movement_left = 2;
        p->params[PARAM_SKIPMOVE].base = 0;
        p->state_flags = c.turn_taken ? STATE_TURN_TAKEN : 0u;
        // Raises attack from 5 to 7; the attack2 row still expects the base 5.
        param_modificator_desc_s bonus = param_modificator_desc_s::from_value(2);
        bonus.set_name("attack_moral_bonus");
        p->add_modificator(PARAM_ATTACK, bonus);
        EXPECT_EQ(combat_narrow(get_tag_text(*p, std::u16string(c.tag, c.tag + std::strlen(c.tag)), c.pair, "imp",
                                             c.with_init ? &init : nullptr)),
                  c.text);
    }
}

TEST_F(CombatValues, LiveUnitNameIsItsLabelInTheSystemCodePage) {
    atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, 1);
    // Byte C0 is U+0410 in the Cyrillic Windows code page, the letter expected in the label below.
    atom->set_name(servlib::str_c("\xC0"));
    auto p = stack(3, 4, 5);
    auto* unit = dynamic_cast<client_arena_actor_c*>(atom->client());
    unit->logic_params = p.get();
    EXPECT_EQ(unit_tag_text(*unit, u"name", nullptr), u"<label=cpn_\u0410>");
    EXPECT_EQ(unit_tag_text(*unit, u"number", nullptr), u"3");
    // The unit only borrows the block, which dies with this test body, while the atom lives until
    // TearDown.
    unit->logic_params = nullptr;
}

TEST_F(CombatValues, PassesHandleANodeOncePerStampAndStopAtAPermanentHead) {
    // The node is marked attached by hand because it is linked into a group directly, without
    // add_modificator.
    auto node = [](std::int32_t duration, std::uint8_t on_damage) {
        param_modificator_desc_s d = param_modificator_desc_s::from_value(1);
        d.duration = duration;
        d.expire_on_damage = on_damage;
        param_modificator_s* n = param_modificator_s::make(d);
        n->attached = true;
        return n;
    };
    // A permanent head keeps the timed nodes behind it untouched.
    param_modificator_s* head = node(-100, 0);
    param_modificator_s* timed = node(1, 1);
    head->next_in_group = timed;
    // Each pass below uses a new stamp, as a repeated one would make it skip nodes already
    // handled.
    tick_modificator_group(head, 7);
    EXPECT_EQ(timed->duration, 1);
    EXPECT_TRUE(timed->attached);
    // Reached first directly and again behind another node: handled once.
    param_modificator_s* front = node(3, 0);
    front->next_in_group = timed;
    timed->duration = 3;
    // Under stamp 8 the first call takes timed from 3 to 2. The second takes front from 3 to 2 and
    // must leave timed alone, or it would drop to 1.
    tick_modificator_group(timed, 8);
    tick_modificator_group(front, 8);
    EXPECT_EQ(timed->duration, 2);
    EXPECT_EQ(front->duration, 2);
    // front does not expire on damage, so it stays attached, but the walk must still go past it to
    // detach timed.
    expire_group_on_damage(front, 9);
    expire_group_on_damage(timed, 9);
    EXPECT_TRUE(front->attached);
    EXPECT_FALSE(timed->attached);
    // timed hangs behind both head and front, so each node's link is cut before its release,
    // leaving no path from a released node to another.
    for (param_modificator_s* n : {head, timed, front}) {
        n->next_in_group = nullptr;
        n->release();
    }
}
