// The battle data's own bookkeeping: the seeds and sides of a battle's
// start, side records and their masks, moving a unit to another side, the
// enemy-strength answer and the boss in both army snapshots.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_unit_params.h"
#include "game/arena/client_arena_actor.h"
#include "game/core/achtung.h"
#include "game/logic/logic_unit.h"
#include "tests/game/arena/battle_fixture.h"

namespace {

class BattleDataTest : public battletest::battle_test_c {
protected:
    void SetUp() override {
        board_test_c::SetUp();
        start_battle(arena_effects_port(), "bd0");
        data->sides.clear();
        DAchtungRecentTexts().clear();
    }
    void TearDown() override {
        for (auto& b : blocks) b.reset();
        end_battle(figures);
    }
    // An army stack of the side: leadership per creature, count, slot.
    client_chesspiece_c* stack(std::uint32_t side, std::int32_t leadership = 1, std::int32_t count = 1,
                               std::int8_t slot = -1, const char* name = "unit") {
        atom_c* atom = atoms.make(CELL_ATOM_CHESSPIECE, 0, side);
        atom->set_name(servlib::str_c(name));
        auto* piece = static_cast<client_chesspiece_c*>(atom->client());
        piece->set_belligerent(side);
        blocks.push_back(std::make_unique<arena_actor_logic_params_s>(piece));
        arena_actor_logic_params_s& b = *blocks.back();
        b.load(12, nullptr, count, slot, false, name);
        b.leadership_value = leadership;
        b.count = count;
        b.top_health = 1;
        piece->logic_params = &b;
        data->units.push_back(piece);
        return piece;
    }
    std::uint32_t mask_of(std::uint32_t id) const {
        const arena_belligerent_c* s = data->get_belligerent(id);
        return s != nullptr ? s->hostility : 0xFFFFFFFFu;
    }
    bool listed(std::uint32_t id, const client_arena_actor_c* u) const {
        const arena_belligerent_c* s = data->get_belligerent(id);
        return s != nullptr && std::find(s->units.begin(), s->units.end(), u) != s->units.end();
    }

    boardtest::atoms_c atoms;
    std::vector<atom_c*> figures;
    std::vector<std::unique_ptr<arena_actor_logic_params_s>> blocks;
};

TEST_F(BattleDataTest, SeedsOfABattleStart) {
    // (seed, battle count, seed1, seed2), worked out apart from this code.
    struct case_s {
        std::uint32_t seed, count, seed1, seed2;
    };
    const case_s cases[] = {
        {0x00000000u, 0, 0xEBA5E172u, 0x0298092Du},   {0x00000001u, 1, 0x0E1E37F1u, 0x6E202D17u},
        {0x00003039u, 7, 0xDDC7FEF2u, 0x90A6D475u},   {0xFFFFFFFFu, 300, 0x726DEDDFu, 0xECEB4ABFu},
        {0x80000000u, 2, 0x29FBC6BCu, 0x4930D168u},
    };
    for (const case_s& c : cases) {
        std::uint32_t seed1 = 0, seed2 = 0;
        location_arena_data_c::battle_seeds(c.seed, c.count, seed1, seed2);
        EXPECT_EQ(seed1, c.seed1) << c.seed;
        EXPECT_EQ(seed2, c.seed2) << c.seed;
    }
}

TEST_F(BattleDataTest, BeginBattleMakesThePlayerAndTheEnemyOnce) {
    logic_unit_c hero(nullptr), enemy(nullptr);
    session->hero = &hero;
    data->enemy_unit = &enemy;
    data->battle_over = 1;
    data->begin_battle(arena.get(), 5);
    EXPECT_EQ(data->battle_over, 0);
    ASSERT_EQ(data->sides.size(), 2u);
    EXPECT_EQ(mask_of(1), 28u);
    EXPECT_EQ(mask_of(4), 19u);
    EXPECT_EQ(data->get_belligerent(1)->logic_unit, &hero);
    EXPECT_EQ(data->get_belligerent(4)->logic_unit, &enemy);
    data->get_belligerent(1)->hostility = 3;
    data->begin_battle(arena.get(), 5);
    EXPECT_EQ(mask_of(1), 3u);  // sides are kept
    EXPECT_EQ(data->save(nullptr, 0), nullptr);  // a battle record is never saved
    session->hero = nullptr;
}

TEST_F(BattleDataTest, SideRecordsMadeOnFirstUse) {
    logic_unit_c enemy(nullptr);
    data->enemy_unit = &enemy;
    // Made by add_to_side, side 1 fights nobody.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 0}, {2, 28}, {8, 19}, {16, 15}};
    for (const auto& [id, mask] : cases) {
        client_chesspiece_c* u = stack(id);
        data->add_to_side(u);
        data->add_to_side(u);  // listed once
        EXPECT_EQ(mask_of(id), mask) << id;
        EXPECT_EQ(data->get_belligerent(id)->units.size(), 1u) << id;
    }
    EXPECT_EQ(data->get_belligerent(8)->logic_unit, &enemy);
    EXPECT_EQ(data->get_belligerent(2)->logic_unit, nullptr);
    // Room for four: the fifth side is refused and named.
    client_chesspiece_c* fifth = stack(4);
    data->add_to_side(fifth);
    EXPECT_EQ(data->get_belligerent(4), nullptr);
    EXPECT_EQ(data->sides.size(), 4u);
    const recent_text_table_s& t = DAchtungRecentTexts();
    ASSERT_GE(t.count, 1u);
    EXPECT_STREQ(t.texts[t.count - 1], "add_to_side: no room for side 4");
}

TEST_F(BattleDataTest, AUnitChangesSides) {
    data->begin_battle(arena.get(), 0);
    client_chesspiece_c* u = stack(1);
    data->add_to_side(u);
    data->set_unit_side(u, 16);
    EXPECT_EQ(u->current_side(), 16u);
    EXPECT_EQ(u->get_first_side(), 1u);
    EXPECT_FALSE(listed(1, u));
    EXPECT_TRUE(listed(16, u));
    EXPECT_EQ(mask_of(16), 15u);
    // Back: side 1's record (mask 28, made by the battle start) takes it.
    data->set_unit_side(u, 1);
    EXPECT_TRUE(listed(1, u));
    EXPECT_FALSE(listed(16, u));
    EXPECT_EQ(mask_of(1), 28u);
    // A unit no record lists only changes its side.
    client_chesspiece_c* loose = stack(4);
    data->set_unit_side(loose, 8);
    EXPECT_EQ(loose->current_side(), 8u);
    EXPECT_EQ(data->get_belligerent(8), nullptr);
    EXPECT_FALSE(listed(4, loose));
}

TEST_F(BattleDataTest, EnemyMuchStrongerKeepsItsFirstAnswer) {
    stack(1, 10, 3);  // 30
    client_chesspiece_c* orc = stack(4, 10, 7);  // 70 > 2 x 30
    EXPECT_TRUE(data->is_enemy_much_stronger());
    orc->logic_params->count = 1;
    EXPECT_TRUE(data->is_enemy_much_stronger());
}

TEST_F(BattleDataTest, TheBossTakesEnemyEntryZeroOfBothSnapshots) {
    data->begin_battle(arena.get(), 0);
    for (client_chesspiece_c* u : {stack(4, 1, 6, 1, "orc"), stack(4, 1, 2, 1, "orc"), stack(4, 1, 9, 2, "troll"),
                                   stack(4, 1, 5, -1, "wisp"), stack(1, 1, 4, 3, "knight")})
        data->add_to_side(u);
    data->record_armies_before();
    EXPECT_EQ(data->armies_before.enemies[0].count, 8);  // one slot, counts added
    EXPECT_EQ(data->armies_before.allies[2].name, "knight");
    atom_c* boss_atom = atoms.make(CELL_ATOM_PAWN, 0, 4);
    boss_atom->set_name(servlib::str_c("dragon"));
    data->boss = static_cast<client_pawn_c*>(boss_atom->client());
    data->record_armies_before();
    data->record_armies_after();
    for (const battle_armies_s* record : {&data->armies_before, &data->armies_after}) {
        EXPECT_EQ(record->enemies[0].name, "dragon");
        EXPECT_EQ(record->enemies[0].count, 1);
        EXPECT_EQ(record->enemies[1].count, 9);
    }
    data->boss = nullptr;
}

}  // namespace
