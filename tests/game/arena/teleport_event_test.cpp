// A unit moved to a cell by a script: it stands there facing the angle; a
// unit holding that cell takes its old place.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "game/arena/arena_damage_events.h"
#include "game/arena/chesscell.h"
#include "tests/game/arena/computer_player_fixture.h"

namespace {

using aitest::ai_unit_s;
using aitest::AiTest;

class TeleportEvent : public AiTest {
protected:
    void SetUp() override {
        AiTest::SetUp();
        make_battle(3, 4);
    }
    ai_unit_s unit_at(const char* name, std::uint32_t side, int id) {
        const ai_unit_s u = add_unit(name, side, id);
        std::memcpy(u.client->position, cell(id)->centre, sizeof cell(id)->centre);
        return u;
    }
    static bool at(const ai_unit_s& u, const chesscell_c* c) {
        return u.client->position[0] == c->centre[0] && u.client->position[2] == c->centre[2];
    }
};

TEST_F(TeleportEvent, MovesOrSwaps) {
    const ai_unit_s a = unit_at("a", 1, 1);
    const ai_unit_s b = unit_at("b", 4, 6);

    // Onto a free cell: the old cell is left.
    move_event_teleport_s(0.0f, a.client, cell(3), 1.5f).execute(arena.get());
    EXPECT_EQ(cell(3)->atom, a.atom);
    EXPECT_EQ(cell(1)->atom, nullptr);
    EXPECT_TRUE(at(a, cell(3)));
    EXPECT_FLOAT_EQ(a.client->angle, 1.5f);

    // Onto a held cell: the holder goes where the unit stood, keeping its
    // heading.
    const float b_angle = b.client->angle;
    move_event_teleport_s(0.0f, a.client, cell(6), 0.25f).execute(arena.get());
    EXPECT_EQ(cell(6)->atom, a.atom);
    EXPECT_EQ(cell(3)->atom, b.atom);
    EXPECT_TRUE(at(a, cell(6)));
    EXPECT_TRUE(at(b, cell(3)));
    EXPECT_FLOAT_EQ(a.client->angle, 0.25f);
    EXPECT_FLOAT_EQ(b.client->angle, b_angle);
    int held = 0;
    for (const auto& c : arena->board->cells) held += c->atom != nullptr ? 1 : 0;
    EXPECT_EQ(held, 2);

    // Onto its own cell: nothing swaps.
    move_event_teleport_s(0.0f, a.client, cell(6), 0.0f).execute(arena.get());
    EXPECT_EQ(cell(6)->atom, a.atom);
    EXPECT_EQ(cell(3)->atom, b.atom);
}

}  // namespace
