// A script run's results become arena events: blows as damage commands at
// their hit times, each hit or killed unit's reaction once, the end of the
// move ahead of its time's other events, and the teleport, number and size
// requests at their times.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_commands.h"
#include "game/arena/arena_damage_events.h"
#include "game/arena/arena_turns.h"
#include "game/arena/chesscell.h"
#include "game/atoms/anim_sequence.h"
#include "game/atoms/atom_animated.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {


// An event the test queues or collects: it only has a time.
struct damage_events_mark_s final : move_event_s {
    explicit damage_events_mark_s(float at) { start = at; }
    void execute(game_location_c*) override {}
    const char* class_name() const override { return "damage_events_mark_s"; }
};

class DamageEventsTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        attacker = unit(1, 33);
        struck = animated_unit(4, 34);
        other = animated_unit(4, 44);
        ASSERT_EQ(luaL_dostring(session->lua.GetLuaStateMachine(),
                                "calls = ''\n"
                                "function ondamage_common(s, h, k, side) "
                                "calls = calls .. string.format('%.2f/%.2f/%s ', s, h, tostring(k)) end\n"),
                  0);
        record = std::make_unique<attack_context_s>(attacker.client, nullptr, data.get(), 1, nullptr, nullptr);
    }
    void TearDown() override {
        record.reset();
        arena->running_events.clear();
        for (auto& p : pieces_)
            if (p) p->set_location(nullptr);
        MoveAttackTest::TearDown();
    }
    // A unit of the side on the cell whose atom is animated.
    matest::unit_s animated_unit(std::uint32_t side, int cell_id) {
        matest::unit_s u = unit(side, -1);
        auto piece = std::make_unique<matest::animated_piece_c>(atom_create_params_s{});
        piece->set_client(std::make_unique<client_chesspiece_c>(piece.get()));
        auto* client = static_cast<client_arena_actor_c*>(piece->client());
        client->side = side;
        client->logic_params = u.block;
        client->count = u.block->count;
        piece->set_location(arena.get());
        u.block->owner = client;
        std::replace(data->units.begin(), data->units.end(), u.client, client);
        cell(cell_id)->atom = piece.get();
        u.atom = piece.get();
        u.client = client;
        pieces_.push_back(std::move(piece));
        return u;
    }
    // A description of the unit's atom (another one each call).
    aseq_description_s& describe(const matest::unit_s& u) {
        auto d = std::make_unique<aseq_description_s>();
        d->animated_atom.set_target(u.atom);
        record->aseq_descriptions.push_back(std::move(d));
        return *record->aseq_descriptions.back();
    }
    static void hit(aseq_description_s& d, const matest::unit_s& u, float at) {
        d.damage.target = u.client;
        d.damage.damage = 3;
        d.hit_time = at;
    }
    std::vector<std::pair<std::string, float>> queued() const {
        std::vector<std::pair<std::string, float>> out;
        for (const auto& e : arena->running_events) out.emplace_back(e->class_name(), e->start);
        return out;
    }
    std::string calls() const {
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_getglobal(L, "calls");
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }

    matest::unit_s attacker, struck, other;
    std::unique_ptr<attack_context_s> record;
    std::vector<std::unique_ptr<matest::animated_piece_c>> pieces_;
};

using damage_events_queue_t = std::vector<std::pair<std::string, float>>;

TEST_F(DamageEventsTest, EachBlowIsACommandAndEachUnitReactsOnce) {
    // One unit hit twice, another once; the collected events count from
    // their blow.
    aseq_description_s& first = describe(struck);
    hit(first, struck, 0.5f);
    first.collected_events.push_back(std::make_unique<damage_events_mark_s>(0.25f));
    hit(describe(struck), struck, 0.75f);
    hit(describe(other), other, 0.25f);
    record->latest_event_time = 1.0f;
    const float end = record->post_damage_events(true, false);
    EXPECT_EQ(queued(), (damage_events_queue_t{{"move_event_command_s", 0.5f},
                                 {"damage_events_mark_s", 0.75f},
                                 {"move_event_command_s", 0.75f},
                                 {"move_event_command_s", 0.25f}}));
    // Reactions start at the end so far; the twice-hit unit reacts once, at
    // its later blow.
    EXPECT_EQ(calls(), "1.00/0.75/false 1.00/0.25/false ");
    EXPECT_FLOAT_EQ(end, 1.0f);
    // The commands carry the blow, delivered, and the retaliation flags.
    const auto* command = dynamic_cast<const move_event_command_s*>(arena->running_events[0].get());
    ASSERT_NE(command, nullptr);
    const auto* damage = dynamic_cast<const cmd_server_arena_actor_damage_c*>(command->command.get());
    ASSERT_NE(damage, nullptr);
    EXPECT_EQ(damage->blow.damage, 3);
    EXPECT_EQ(damage->blow.flags & 0x1u, 0x1u);
    EXPECT_TRUE(damage->retaliate);
    EXPECT_FALSE(damage->counter);
}

TEST_F(DamageEventsTest, AUnitKilledOutrightKeepsItsKilledEntryWithTheLaterTime) {
    record->killed_units.push_back(other.client);
    record->killed_units.push_back(struck.client);
    hit(describe(struck), struck, 0.5f);
    record->post_damage_events();
    EXPECT_EQ(calls(), "0.00/0.00/true 0.00/0.50/true ");
}

TEST_F(DamageEventsTest, AnEndOfMoveRequestRunsFirstAtItsTime) {
    arena->add_move_event(std::make_unique<damage_events_mark_s>(1.5f));
    record->end_of_move_request = 1;
    record->end_of_move_time = 1.5f;
    record->resort = 1;
    const float end = record->post_damage_events(false, true);
    EXPECT_FLOAT_EQ(end, 1.5f);
    ASSERT_EQ(queued(), (damage_events_queue_t{{"move_event_move_done_s", 1.5f}, {"damage_events_mark_s", 1.5f}}));
    const auto* done = static_cast<const move_event_move_done_s*>(arena->running_events[0].get());
    EXPECT_EQ(done->unit.get<client_arena_actor_c>(), attacker.client);
    // On a strike back the acting unit is also the retaliating one.
    EXPECT_EQ(done->second.get<client_arena_actor_c>(), attacker.client);
    EXPECT_EQ(done->resort, 1);
}

TEST_F(DamageEventsTest, RequestsBecomeTheirEventsAtTheirTimes) {
    aseq_description_s& d = describe(struck);
    d.sequence = atom_animated_c::aseq_create();
    d.time_shift = 0.125f;
    d.teleport.cell = cell(56);
    d.teleport.start = 0.25f;
    d.teleport.angle = 1.0f;
    d.number = {true, 0.5f, -7};
    d.shrink = {true, 0.75f};
    d.enlarge = {true, 1.25f};
    const float end = record->post_damage_events();
    EXPECT_FLOAT_EQ(end, 1.25f);
    EXPECT_EQ(queued(), (damage_events_queue_t{{"move_event_run_sequence_s", 0.125f},
                                 {"move_event_teleport_s", 0.25f},
                                 {"move_event_cure_numbers_s", 0.5f},
                                 {"move_event_makesmall_s", 0.75f},
                                 {"move_event_makebig_s", 1.25f}}));
    EXPECT_EQ(static_cast<const move_event_run_sequence_s*>(arena->running_events[0].get())->target.get<client_arena_actor_c>(), struck.client);
    EXPECT_EQ(static_cast<const move_event_cure_numbers_s*>(arena->running_events[2].get())->amount, -7);
    // No reaction without a blow.
    EXPECT_EQ(calls(), "");

    // Run: the unit stands on the new cell only, facing the angle; it
    // shrinks to half size once and grows back.
    const float scale = struck.atom->scale();
    arena->running_events[1]->execute(arena.get());
    EXPECT_EQ(cell(56)->atom, struck.atom);
    EXPECT_EQ(cell(34)->atom, nullptr);
    EXPECT_FLOAT_EQ(struck.client->angle, 1.0f);
    arena->running_events[3]->execute(arena.get());
    arena->running_events[3]->execute(arena.get());
    EXPECT_FLOAT_EQ(struck.atom->scale(), scale * 0.5f);
    EXPECT_NE(struck.block->unit_flags & UNIT_FLAG_SMALL, 0u);
    arena->running_events[4]->execute(arena.get());
    arena->running_events[4]->execute(arena.get());
    EXPECT_FLOAT_EQ(struck.atom->scale(), scale);
    EXPECT_EQ(struck.block->unit_flags & UNIT_FLAG_SMALL, 0u);
}

TEST_F(DamageEventsTest, AGoneUnitLeavesItsEventsNothingToDo) {
    move_event_teleport_s teleport(0.0f, struck.client, cell(56), 0.5f);
    move_event_makesmall_s small(0.0f, struck.client);
    // The unit goes: its client is destroyed with its atom.
    cell(34)->atom = nullptr;
    std::erase(data->units, struck.client);
    struck.block->owner = nullptr;
    pieces_[0]->set_location(nullptr);
    pieces_[0].reset();
    teleport.execute(arena.get());
    small.execute(arena.get());
    EXPECT_EQ(cell(56)->atom, nullptr);
}

}  // namespace
