// The move-attack while a target is chosen: options, target cells, the
// selection check, cursors, the preview and the charge factor.
#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/attacks/attack_kind_support.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/logic/logic_unit.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

using matest::MoveAttackTest;

TEST_F(MoveAttackTest, OptionsAreADecimalWordOrConfiguredNames) {
    struct case_s {
        const char* text;
        std::uint32_t word;
    };
    const case_s cases[] = {
        {"5", 0x1 | 0x4},           {"3in1,nosuch", 0x4},  {" 3in1 , 6in1", 0xC}, {"", 0},
        {"12a", 0},                 {"4294967297", 1},     {"anyside,,3in1", 0x5}, {"0", 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(moveattack_options_from_text(c.text), c.word);
    }
    // The record reads the key and keeps the move-attack mark and distance 1.
    matest::unit_s u = unit(1, 33);
    aa_attack_moveattack_c* a =
        attack(u, {{"options", "3in1"}, {"distance", "4"}, {"usefly", "3"}, {"rush_dmg_inc", "10"}, {"anim_attack", "bite"}});
    EXPECT_EQ(a->options, 0x4u);
    EXPECT_EQ(a->move_options(), 0x4u);
    EXPECT_EQ(a->distance, 1);
    EXPECT_TRUE(a->has_flag(ATTACK_MOVEATTACK));
    EXPECT_TRUE(a->has_flag(ATTACK_BASE_ATTACK));
    EXPECT_EQ(a->usefly, 3);
    EXPECT_EQ(a->rush_dmg_inc, 10);
    EXPECT_EQ(a->anim_attack, "bite");
    aa_attack_moveattack_c* plain = attack(u, {});
    EXPECT_EQ(plain->usefly, -1);
    EXPECT_EQ(plain->options, 0u);
}

// A unit's feature by name: its place in the configured list (blanks
// around names ignored) picks the unit's bit.
TEST_F(MoveAttackTest, AFeatureByNameIsTheUnitsBitAtItsPlaceInTheList) {
    matest::unit_s u = unit(1, 33);
    struct case_s {
        const char16_t* list;
        std::uint8_t bits;  // the unit's first feature byte; 0: no bytes
        const char* name;
        bool has;
    } cases[] = {
        {u"undead,eyeless", 0x2, "eyeless", true},
        {u"undead,eyeless", 0x1, "eyeless", false},
        {u" undead ,\teyeless\t, fly", 0x4, "fly", true},
        {u" undead ,\teyeless\t, fly", 0x4, "eyeless", false},
        {u"undead,eyeless", 0x2, "eyel", false},
        {u"undead,eyeless", 0x2, "eyeless ", false},
        {u"undead,,eyeless", 0x4, "eyeless", true},  // an empty name keeps its place
        {u"undead,eyeless", 0x0, "eyeless", false},
        {u"", 0xFF, "undead", false},
        {u"a,b,c,d,e,f,g,h,eyeless", 0xFF, "eyeless", false},  // bit 8 lies past the unit's byte
    };
    for (const case_s& c : cases) {
        game_config().config_table().set_par(u"features", c.list);
        u.block->features.resize(c.bits != 0 ? 1 : 0);
        if (c.bits != 0) u.block->features.bytes()[0] = c.bits;
        EXPECT_EQ(attack_unit_has_feature(u.client, c.name), c.has) << c.name << " bits " << int(c.bits);
    }
    EXPECT_FALSE(attack_unit_has_feature(nullptr, "eyeless"));
}

TEST_F(MoveAttackTest, TheTypeTableMakesMoveAttacks) {
    attacks_install();
    matest::unit_s u = unit(1, 33);
    auto f = attacktest::folder("hit", {{"options", "32"}});
    std::unique_ptr<aa_attack_c> made = aa_attack_c::create_by_type("moveattack", u.client, f.get());
    auto* ma = dynamic_cast<aa_attack_moveattack_c*>(made.get());
    ASSERT_NE(ma, nullptr);
    EXPECT_EQ(ma->options, 0x20u);
    aa_attack_c::set_creator("moveattack", nullptr);
}

TEST_F(MoveAttackTest, AUnitThatCannotWalkReachesOnlyItsNeighbours) {
    matest::unit_s u = unit(1, 33, 5);
    u.block->params[PARAM_DISMOVE].base = 1;
    const int beside = cell(33)->neighbour(1)->id;
    unit(4, beside);
    unit(4, 36);  // two cells further
    aa_attack_moveattack_c* a = attack(u, {});
    std::vector<int> last;
    EXPECT_EQ(offered(a), std::vector<int>{beside});
    offered(a, &last);
    EXPECT_EQ(last, std::vector<int>{beside});
    // Walking, the same unit reaches both and the empty cells between.
    u.block->params[PARAM_DISMOVE].base = 0;
    const std::vector<int> walking = offered(a);
    EXPECT_NE(std::find(walking.begin(), walking.end(), 36), walking.end());
    EXPECT_NE(std::find(walking.begin(), walking.end(), 35), walking.end());
}

TEST_F(MoveAttackTest, CorpseCellsLieBeyondTheAllowance) {
    // Row 1 from cell 10: cell 10 + k lies k steps away.
    matest::unit_s u = unit(1, 10, 3);
    atom_c* dead = atoms.make(CELL_ATOM_CHESSPIECE, 2, 4);
    cell(15)->corpses.push_back(dead);
    cell(16)->corpses.push_back(dead);
    aa_attack_moveattack_c* a = attack(u, {{"tocorpse_ap", "2"}});
    const std::vector<int> cells = offered(a);
    const auto has = [&cells](int id) { return std::find(cells.begin(), cells.end(), id) != cells.end(); };
    EXPECT_TRUE(has(13));   // at the allowance
    EXPECT_FALSE(has(14));  // beyond it, bare
    EXPECT_TRUE(has(15));   // a corpse at 5
    EXPECT_FALSE(has(16));  // a corpse at 6
    for (int id : cells) EXPECT_LE(arena->board->cell_distance(cell(10), cell(id)), id == 15 ? 5 : 3) << id;
}

TEST_F(MoveAttackTest, OwnSideUnattackableAndInvisibleUnitsAreNoTargets) {
    matest::unit_s u = unit(1, 33, 2);
    const int friend_cell = cell(33)->neighbour(0)->id;
    const int stone_cell = cell(33)->neighbour(2)->id;
    const int ghost_cell = cell(33)->neighbour(4)->id;
    const int enemy_cell = cell(33)->neighbour(1)->id;
    unit(1, friend_cell);
    matest::unit_s stone = unit(4, stone_cell);
    stone.block->unit_flags &= ~UNIT_FLAG_TAKEDMG;
    matest::unit_s ghost = unit(4, ghost_cell);
    const auto invisibility = spell("spell_invisibility");
    ghost.block->add_spell(invisibility.get(), 3, 0);
    unit(4, enemy_cell);
    aa_attack_moveattack_c* a = attack(u, {});
    const auto has = [](const std::vector<int>& v, int id) { return std::find(v.begin(), v.end(), id) != v.end(); };
    std::vector<int> cells = offered(a);
    EXPECT_TRUE(has(cells, enemy_cell));
    EXPECT_FALSE(has(cells, friend_cell));
    EXPECT_FALSE(has(cells, stone_cell));
    EXPECT_FALSE(has(cells, ghost_cell));
    EXPECT_FALSE(has(cells, 33));
    // An eyeless unit sees it.
    u.block->features.resize(1);
    u.block->features.bytes()[0] = 0x2;  // "eyeless", the second feature
    cells = offered(a);
    EXPECT_TRUE(has(cells, ghost_cell));
    EXPECT_FALSE(has(cells, friend_cell));
}

TEST_F(MoveAttackTest, TheLastListHoldsTheEdgeAndTheTargetsWithTheirApproaches) {
    matest::unit_s u = unit(1, 33, 2);
    const int target = 36;  // three steps: reachable from a cell at 2 only
    unit(4, target);
    const int near_target = cell(33)->neighbour(0)->id;
    unit(4, near_target);
    aa_attack_moveattack_c* a = attack(u, {});
    std::vector<int> last;
    const std::vector<int> available = offered(a, &last);
    std::vector<int> expected;
    for (const auto& c : arena->board->cells)
        if (c->path_distance == 2) expected.push_back(c->id);
    expected.push_back(near_target);
    std::sort(expected.begin(), expected.end());
    // The target at three steps is not reachable: an approach needs a cell
    // below the allowance.
    EXPECT_EQ(std::find(last.begin(), last.end(), target), last.end());
    EXPECT_EQ(last, expected);
    for (int id : last) EXPECT_EQ(std::find(available.begin(), available.end(), id), available.end()) << id;
    // The target's mask: its neighbours at 0 or 1 steps that are empty or
    // the owner.
    std::uint32_t mask = 0;
    for (int d = 0; d < 6; ++d) {
        const chesscell_c* n = cell(near_target)->neighbour(d);
        if (n != nullptr && n->path_distance >= 0 && n->path_distance < 2 && (n->atom == nullptr || n->id == 33))
            mask |= 1u << d;
    }
    EXPECT_NE(mask, 0u);
    EXPECT_EQ(cell(near_target)->approach_bits, mask);
    EXPECT_EQ(cell(near_target)->cell_attack, a);
}

TEST_F(MoveAttackTest, AChessPieceFromAForbiddenSideTurnsTheDirection) {
    matest::unit_s u = unit(1, 33);
    unit(4, 35);
    aa_attack_moveattack_c* a = attack(u, {});
    struct case_s {
        std::uint32_t mask;
        std::int32_t direction, expected;
    };
    const case_s cases[] = {
        {0x02, 0, 1}, {0x20, 0, 5}, {0x22, 0, 1}, {0x04, 0, 2}, {0x10, 0, 4}, {0x08, 0, 3},
        {0x14, 0, 2}, {0x01, 0, 0}, {0x01, -1, -1}, {0x01, 4, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " " << c.direction);
        cell(35)->approach_bits = c.mask;
        cell(35)->cell_attack = a;
        attack_selection_s s = select(35, c.direction);
        EXPECT_TRUE(a->check_selection(arena.get(), 0, s));
        EXPECT_EQ(s.direction, c.expected);
    }
    // The complaint (a DAchtung: always reported, each test starts with no
    // remembered texts) only when no side is allowed.
    EXPECT_FALSE(warned_with("arrgh!!!"));
    cell(35)->approach_bits = 0;
    attack_selection_s s = select(35, 2);
    EXPECT_TRUE(a->check_selection(arena.get(), 0, s));
    EXPECT_EQ(s.direction, 2);
    EXPECT_TRUE(warned_with("arrgh!!!"));
    // A cell another attack found is refused; an empty cell is accepted.
    attacktest::probe_attack_c other(u.client, nullptr);
    cell(35)->cell_attack = &other;
    s = select(35, 2);
    EXPECT_FALSE(a->check_selection(arena.get(), 0, s));
    cell(34)->cell_attack = a;
    s = select(34, 3);
    EXPECT_TRUE(a->check_selection(arena.get(), 0, s));
    EXPECT_EQ(s.direction, 3);
}

TEST_F(MoveAttackTest, CursorsByTargetAndWay) {
    matest::unit_s u = unit(1, 22, 6);
    aa_attack_moveattack_c* a = attack(u, {});
    std::vector<int> last;
    const int target = 44;
    unit(4, target);
    offered(a, &last);
    std::string cursor;
    // Another attack's cell: "nopath" for a chain head, nothing otherwise.
    attacktest::probe_attack_c other(u.client, nullptr);
    cell(60)->cell_attack = &other;
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(60)));
    EXPECT_EQ(cursor, "nopath");
    a->flags &= ~ATTACK_CHAIN_HEAD;
    cursor.clear();
    EXPECT_FALSE(a->get_cursor(cursor, arena.get(), select(60)));
    a->flags |= ATTACK_CHAIN_HEAD;

    // Empty cells: walking, flying by mode or by length.
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(24)));
    EXPECT_EQ(cursor, "walk");
    u.block->unit_flags = (u.block->unit_flags & ~7u) | 1u;
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(24)));
    EXPECT_EQ(cursor, "flyboots");
    u.block->unit_flags &= ~7u;
    a->usefly = 3;
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(23)));  // two cells
    EXPECT_EQ(cursor, "walk");
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(24)));  // three cells
    EXPECT_EQ(cursor, "flyboots");
    a->usefly = -1;

    // A unit from each neighbour: "attack" and the angle; a neighbour
    // holding another unit or a forbidden side: "nopath"; no side: "attack".
    // The angles are those tools/cursor_angles computes from the board's
    // geometry for the target (row 4, column 4); a test of the build
    // recomputes the file.
    int expected[6] = {-1, -1, -1, -1, -1, -1};
    {
        std::ifstream in(std::string(ULM_ATTACKS_DATA_DIR) + "/moveattack_cursor_angles.txt");
        ASSERT_TRUE(in.good());
        for (int d = 0, k = 0; in >> d >> k;)
            if (d >= 0 && d < 6) expected[d] = k;
    }
    for (int d = 0; d < 6; ++d) {
        ASSERT_GE(expected[d], 0) << d;
        ASSERT_EQ(expected[d] % 15, 0) << d;
        SCOPED_TRACE(d);
        cell(target)->approach_bits = 0x3F;
        EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(target, d)));
        EXPECT_EQ(cursor, "attack" + std::to_string(expected[d]));
        cell(target)->approach_bits = 0x3F & ~(1u << d);
        EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(target, d)));
        EXPECT_EQ(cursor, "nopath");
    }
    cell(target)->approach_bits = 0x3F;
    unit(1, cell(target)->neighbour(2)->id);
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(target, 2)));
    EXPECT_EQ(cursor, "nopath");
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(target)));
    EXPECT_EQ(cursor, "attack");
}

// The battle screen's pointed box.
class PointingForm final : public arena_form_port_c {
public:
    void set_info_hint(const char16_t*) override {}
    float spirit_rest(const char*) override { return 0.0f; }
    atom_c* pointed_box() override { return pointed; }
    void set_pointed_box(atom_c* box) override { pointed = box; }
    atom_c* pointed = nullptr;
};
class PointingUi final : public game_ui_port_c {
public:
    arena_form_port_c* get_arena_form() override { return &form; }
    PointingForm form;
};

TEST_F(MoveAttackTest, BoxesAreTakenUnlessTheirUnitForbidsIt) {
    auto ui_made = std::make_unique<PointingUi>();
    PointingUi* ui = ui_made.get();
    core->ui = std::move(ui_made);
    SetGameUiExists(true);
    matest::unit_s u = unit(1, 22, 6);
    aa_attack_moveattack_c* a = attack(u, {});
    atom_c* box = atoms.make(CELL_ATOM_BOX, 2);
    cell(24)->atom = box;
    atom_c* locked = atoms.make(CELL_ATOM_BOX, 2);
    auto client = std::make_unique<client_c>(locked);
    logic_unit_c lock_unit(nullptr, "lock");
    lock_unit.set_flags(4u, true);
    client->unit = &lock_unit;
    locked->set_client(std::move(client));
    cell(26)->atom = locked;
    std::string cursor;
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(24)));
    EXPECT_EQ(cursor, "take");
    EXPECT_EQ(ui->form.pointed, box);
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(26)));
    EXPECT_EQ(cursor, "nopath");
    EXPECT_EQ(ui->form.pointed, nullptr);  // the box pointed before is let go
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(24)));
    EXPECT_TRUE(a->get_cursor(cursor, arena.get(), select(23)));
    EXPECT_EQ(cursor, "walk");
    EXPECT_EQ(ui->form.pointed, nullptr);
    dynamic_cast<client_c*>(locked->client())->unit = nullptr;
    SetGameUiExists(false);
    core->ui.reset();
}

TEST_F(MoveAttackTest, AChargeFactorGrowsWithTheStraightCells) {
    matest::unit_s u = unit(1, 30, 10);
    for (const auto& c : arena->board->cells) c->path_distance = -1;
    // The target at 35; cells 34, 33, 32, 31 behind it (direction 4) are on
    // the flood.
    for (int id = 31; id <= 34; ++id) cell(id)->path_distance = 35 - id - 1;
    struct case_s {
        const char* rush;
        std::int32_t points;
        std::int32_t direction;
        float factor;
    };
    const case_s cases[] = {
        {"10", 10, 4, 1.3f},  {"25", 10, 4, 1.75f}, {"25", 10, -1, 1.0f}, {"0", 10, 4, 1.0f},
        {"25", 4, 4, 1.25f},  // 34 (0 + 0) and 33 (1 + 1) below 4, 32 (2 + 2) not
        {"25", 1, 4, 1.0f},   {"25", 10, 1, 1.0f},  // nothing flooded that way
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rush << " " << c.points << " " << c.direction);
        aa_attack_moveattack_c* a = attack(u, {{"rush_dmg_inc", c.rush}});
        u.block->movement_left = c.points;
        EXPECT_FLOAT_EQ(a->get_damage_factor(cell(30), cell(35), c.direction), c.factor);
    }
    aa_attack_moveattack_c* a = attack(u, {{"rush_dmg_inc", "25"}});
    u.block->movement_left = 10;
    u.block->params[PARAM_DISMOVE].base = 1;
    EXPECT_FLOAT_EQ(a->get_damage_factor(cell(30), cell(35), 4), 1.0f);
}

TEST_F(MoveAttackTest, AnAttackThatCountsOnlyStrikesKeepsItsChargesWithout) {
    matest::unit_s u = unit(1, 30);
    aa_attack_moveattack_c* a = attack(u, {{"options", "2"}, {"moves", "2"}, {"reload", "3"}});
    EXPECT_FALSE(a->use());
    EXPECT_EQ(a->moves_left, 2);
    EXPECT_EQ(a->reload_countdown, 0);
    a->flags |= ATTACK_STRUCK;
    EXPECT_FALSE(a->use());
    EXPECT_EQ(a->moves_left, 1);
    EXPECT_EQ(a->reload_countdown, 3);
    aa_attack_moveattack_c* b = attack(u, {{"moves", "2"}});
    b->use();
    EXPECT_EQ(b->moves_left, 1);
}

TEST_F(MoveAttackTest, ThePreviewMarksThePathAndClearsTheRest) {
    matest::unit_s u = unit(1, 30, 6);
    aa_attack_moveattack_c* a = attack(u, {});
    offered(a);
    ASSERT_TRUE(a->show_preview(arena.get(), select(34)));
    EXPECT_NE(arena->flags & ARENA_PREVIEW_SHOWN, 0u);
    // Every cell of the straight path has a mark; cells off it none.
    for (int id = 30; id <= 34; ++id) EXPECT_NE(cell(id)->direction_key, 0u) << id;
    EXPECT_EQ(cell(35)->direction_key, 0u);
    EXPECT_EQ(cell(30)->direction_key, chesscell_c::direction_key_of(u"pathstart", 1));
    EXPECT_EQ(cell(32)->direction_key, chesscell_c::direction_key_of(u"pathline", 1));
    EXPECT_EQ(cell(34)->direction_key, chesscell_c::direction_key_of(u"pathend", 1));
    attack_selection_s none;
    EXPECT_TRUE(a->show_preview(arena.get(), none));
    for (int id = 30; id <= 34; ++id) EXPECT_EQ(cell(id)->direction_key, 0u) << id;
    attacktest::probe_attack_c other(u.client, nullptr);
    cell(34)->cell_attack = &other;
    EXPECT_FALSE(a->show_preview(arena.get(), select(34)));
}

// Under the boss's area a bare cell's occupant is the boss where its cell
// script accepts it: the approach's one pass keeps such a cell unless the
// boss's side is masked (at any layer), and a refused cell by its layer,
// as the filter chain does.
TEST_F(MoveAttackTest, OpenCellsUnderTheBossAreTheCellsTheFilterChainKeeps) {
    ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(), "function boss_cell(cell, part) return part == 1 end"), 0);
    boss(57, "boss_cell", {45, 46, 47});
    cell(46)->props = (cell(46)->props & ~CELL_PROP_BOSS_MASK) | (2u << CELL_PROP_BOSS_SHIFT);
    cell(47)->set_layer(1);
    chessboard_cell_array_c available, last;
    for (int id : {44, 45, 46}) available.push_back(cell(id));
    for (int id : {47, 57, 45}) last.push_back(cell(id));
    const auto sorted_ids = [](const chessboard_cell_array_c& a) {
        std::vector<int> out;
        for (const chesscell_c* c : a) out.push_back(c->id);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    struct case_s {
        const char* name;
        std::uint32_t mask;
        bool with_boss;
        std::vector<int> open;
    };
    const case_s cases[] = {
        {"boss of an enemy side", ~4u, true, {44, 45, 46, 47}},
        {"boss of a masked side", ~1u, true, {44, 46}},
        {"no boss: bare ground", ~4u, false, {44, 45, 46}},
    };
    client_pawn_c* const the_boss = data->boss;
    for (const case_s& c : cases) {
        data->boss = c.with_boss ? the_boss : nullptr;
        chessboard_cell_array_c chain;
        chain.assign(available);
        chain.merge_unique(last);
        chain.remove_side_units(c.mask);
        chain.remove_undamageable();
        chain.remove_unstandable();
        chain.remove_occupied();
        chain.remove_boxes();
        chessboard_cell_array_c open;
        open.assign_open_cells(available, last, c.mask);
        EXPECT_EQ(sorted_ids(open), c.open) << c.name;
        EXPECT_EQ(sorted_ids(chain), c.open) << c.name;
    }
    data->boss = the_boss;
}

}  // namespace
