// The "Attack" set's conventions: the context guard, how a script names
// units and places, ground points, and deferred changes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/attack_framework.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "platform/win/report.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

std::vector<std::string> g_framework_boxes;

void framework_collect_report(int, const char* text, const char*, int, const char*) {
    if (std::strncmp(text, "message box: ", 13) == 0) g_framework_boxes.emplace_back(text + 13);
}

// probe(x): decodes x as a unit argument and answers whether anything was
// resolved, the cell id (-1), the unit's place in the battle's list (0
// none, else 1 + index), the spawned id and the position.
int framework_probe(lua_State* L) {
    attack_context_s* record = scripted_attack_framework_s::context(L);
    if (record == nullptr) return 0;
    LuaStack_c stack(L);
    script_target_s target;
    const bool resolved =
        scripted_attack_framework_s::read_target(record, stack, 1, "scripted_attack_framework_s::LUAFN_probe", target);
    client_arena_actor_c* unit = record->get_target_unit(target);
    std::int32_t place = 0;
    if (unit != nullptr && record->battle_data != nullptr) {
        const auto& units = record->battle_data->units;
        for (std::size_t i = 0; i < units.size(); ++i)
            if (units[i] == unit) place = static_cast<std::int32_t>(i) + 1;
    }
    stack.PushBoolean(resolved);
    stack.PushInteger(target.cell != nullptr ? target.cell->id : -1);
    stack.PushInteger(place);
    stack.PushInteger(target.spawned_id);
    for (int i = 0; i < 4; ++i) stack.PushNumber(target.position[i]);
    return 8;
}

// The cell and unit objects the game hands to scripts.
chessboard_c* g_framework_board = nullptr;
std::vector<client_arena_actor_c*>* g_framework_units = nullptr;

int framework_cell_of(lua_State* L) {
    LuaStack_c stack(L);
    LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(
        stack, g_framework_board->get_cell_by_id(LuaRoundToInt(stack.GetNumber(1))));
    return 1;
}

int framework_unit_of(lua_State* L) {
    LuaStack_c stack(L);
    const std::int32_t i = LuaRoundToInt(stack.GetNumber(1));
    LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(stack, (*g_framework_units)[static_cast<std::size_t>(i)]);
    return 1;
}

// A change the test watches: it counts its runs.
struct framework_change_s final : move_event_s {
    explicit framework_change_s(int* runs_in) : runs(runs_in) {}
    void execute(game_location_c*) override { ++*runs; }
    const char* class_name() const override { return "framework_change_s"; }
    int* runs;
};

class FrameworkTest : public matest::MoveAttackTest {
protected:
    void SetUp() override {
        MoveAttackTest::SetUp();
        g_framework_boxes.clear();
        platform::setReportHook(&framework_collect_report);
        // The framework's warnings are GAchtungs: on, and none remembered
        // from an earlier test.
        GAchtungEnable(true);
        GAchtungRecentTexts().clear();
        lua_State* L = session->lua.GetLuaStateMachine();
        lua_register(L, "probe", &framework_probe);
        lua_register(L, "cell_of", &framework_cell_of);
        lua_register(L, "unit_of", &framework_unit_of);
        g_framework_board = arena->board.get();
        g_framework_units = &data->units;
        acting = unit(1, 33);
        first = data->units.front();
        other = unit(4, 35);
        record = std::make_unique<attack_context_s>(acting.client, nullptr, data.get(), 1, nullptr, nullptr);
    }
    void TearDown() override {
        GAchtungEnable(false);
        if (g_core != nullptr) g_core->flags &= ~CORE_DEV_MODE;
        platform::setReportHook(nullptr);
        record.reset();
        MoveAttackTest::TearDown();
    }
    struct answer_s {
        bool resolved = false;
        std::int32_t cell = -1, place = 0, spawned = -1;
        float position[4] = {};
    };
    // Runs probe on the expression with the record pushed.
    answer_s probe(const std::string& expression) {
        lua_State* L = session->lua.GetLuaStateMachine();
        session->lua.push_context_ptr(lua_context_e::ATTACK, record.get());
        const std::string source = "r1, r2, r3, r4, r5, r6, r7, r8 = probe(" + expression + ")";
        EXPECT_EQ(luaL_dostring(L, source.c_str()), 0) << source;
        session->lua.pop_context(lua_context_e::ATTACK);
        answer_s a;
        const auto number = [L](const char* name) {
            lua_getglobal(L, name);
            const double v = lua_tonumber(L, -1);
            lua_pop(L, 1);
            return v;
        };
        lua_getglobal(L, "r1");
        a.resolved = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        a.cell = static_cast<std::int32_t>(number("r2"));
        a.place = static_cast<std::int32_t>(number("r3"));
        a.spawned = static_cast<std::int32_t>(number("r4"));
        const char* names[4] = {"r5", "r6", "r7", "r8"};
        for (int i = 0; i < 4; ++i) a.position[i] = static_cast<float>(number(names[i]));
        return a;
    }

    matest::unit_s acting;
    matest::unit_s other;
    client_arena_actor_c* first = nullptr;
    std::unique_ptr<attack_context_s> record;
};

TEST_F(FrameworkTest, ReadTargetNamesUnitsCellsPointsAndSpawnedAtoms) {
    data->add_point(3.0f, 4.0f);
    matest::unit_s third = unit(4, 60);
    struct case_s {
        const char* expression;
        bool resolved;
        std::int32_t cell, place, spawned;
    };
    const case_s cases[] = {
        {"0", true, -1, 1, -1},            // the acting unit (first in the list here)
        {"1", true, -1, 1, -1},            // the battle's first unit
        {"2.4", true, -1, 2, -1},          // rounded
        {"3", true, -1, 3, -1},
        {"4", false, -1, 0, -1},           // past the list
        {"999", false, -1, 0, -1},
        {"2000", false, -1, 0, -1},
        {"1000", true, -1, 0, 1000},       // no atom spawned in this run: the id only
        {"-1", true, -1, 0, -1},           // the first ground point
        {"-2", false, -1, 0, -1},          // no second one
        {"{cell = 12}", true, 12, 0, -1},  // a cell; nobody stands there
        {"{cell = 35}", true, 35, 2, -1},  // the unit on it
        {"{cell = 9999}", false, -1, 0, -1},
        {"{cell = 'x'}", false, -1, 0, -1},
        {"cell_of(60)", true, 60, 3, -1},
        {"unit_of(1)", true, -1, 2, -1},
        {"true", false, -1, 0, -1},
        {"'unit'", false, -1, 0, -1},
        {"nil", false, -1, 0, -1},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.expression);
        const answer_s a = probe(c.expression);
        EXPECT_EQ(a.resolved, c.resolved);
        EXPECT_EQ(a.cell, c.cell);
        EXPECT_EQ(a.place, c.place);
        EXPECT_EQ(a.spawned, c.spawned);
        if (std::string(c.expression) == "-1") {
            EXPECT_FLOAT_EQ(a.position[0], 3.0f);
            EXPECT_FLOAT_EQ(a.position[1], arena->board->height);
            EXPECT_FLOAT_EQ(a.position[2], 4.0f);
            EXPECT_FLOAT_EQ(a.position[3], 0.0f);
        } else {
            for (float p : a.position) EXPECT_EQ(p, 0.0f);
        }
    }
    // A text that reads as a number is a text all the same.
    EXPECT_FALSE(probe("'3'").resolved);
    (void)third;
}

TEST_F(FrameworkTest, ASpawnedAtomsUnitComesFromItsDescription) {
    auto d = std::make_unique<aseq_description_s>();
    d->id = 1000;
    d->plain_atom.set_target(other.atom);
    record->aseq_descriptions.push_back(std::move(d));
    const answer_s a = probe("1000");
    EXPECT_TRUE(a.resolved);
    EXPECT_EQ(a.spawned, 1000);
    EXPECT_EQ(a.place, 2);  // through the description's atom
    // The atom gone: the description holds nothing.
    record->aseq_descriptions.back()->plain_atom.clear();
    EXPECT_EQ(probe("1000").place, 0);
    script_target_s spawned;
    spawned.spawned_id = 1001;
    EXPECT_EQ(record->find_aseq_description(spawned, true, false), nullptr);
    EXPECT_TRUE(warned_with("cannot create aseq description for spawned atom"));
    spawned.spawned_id = 1000;
    aseq_description_s* found = record->find_aseq_description(spawned, false, true);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found->sequence, nullptr);
    EXPECT_TRUE(warned_with("cannot initialize sequence for non animated atom"));
}

TEST_F(FrameworkTest, UnknownKindsWarnInDeveloperModeWithTheScriptLine) {
    probe("true");
    EXPECT_FALSE(warned_with("Unknown type of arena unit"));
    g_core->flags |= CORE_DEV_MODE;
    probe("true");
    probe("'unit'");
    probe("nil");
    EXPECT_TRUE(warned_with("Unknown type of arena unit (scripted_attack_framework_s::LUAFN_probe): bool : true\n"
                            "Script file name: "));
    EXPECT_TRUE(warned_with("Unknown type of arena unit (scripted_attack_framework_s::LUAFN_probe): str : unit\n"
                            "Script file name: "));
    EXPECT_TRUE(warned_with("Unknown type of arena unit (scripted_attack_framework_s::LUAFN_probe): crap\n"
                            "Script file name: "));
    EXPECT_TRUE(warned_with(", line: 1"));
}

TEST_F(FrameworkTest, WithoutARunEveryCallShowsTheBoxAndReadsNothing) {
    lua_State* L = session->lua.GetLuaStateMachine();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(luaL_dostring(L, "n = select('#', probe(0))"), 0);
        lua_getglobal(L, "n");
        EXPECT_EQ(lua_tonumber(L, -1), 0.0);
        lua_pop(L, 1);
    }
    EXPECT_EQ(g_framework_boxes, std::vector<std::string>(3, "Error: Can't use \"Attack\" function set"));
    EXPECT_EQ(scripted_attack_framework_s::context(L, true), nullptr);
    EXPECT_EQ(g_framework_boxes.size(), 3u);  // quietly: no box
}

TEST_F(FrameworkTest, DeferredChangesRunAtOnceOrQueue) {
    int runs = 0;
    struct case_s {
        float delay;
        bool queued;
        float latest;
    };
    const case_s cases[] = {{0.0f, false, 0.0f}, {0.5f, true, 0.5f}, {-1.0f, true, 0.5f}, {0.25f, true, 0.5f}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.delay);
        const std::size_t queued_before = arena->running_events.size();
        const int runs_before = runs;
        scripted_attack_framework_s::post_event(*record, std::make_unique<framework_change_s>(&runs), c.delay);
        EXPECT_EQ(runs - runs_before, c.queued ? 0 : 1);
        EXPECT_EQ(arena->running_events.size() - queued_before, c.queued ? 1u : 0u);
        if (c.queued) EXPECT_EQ(arena->running_events.back()->start, c.delay);
        EXPECT_EQ(record->latest_event_time, c.latest);
    }
}

TEST_F(FrameworkTest, GroundPointsWithinOneShareAnIndex) {
    struct case_s {
        float x, z;
        std::int32_t index;
    };
    const case_s cases[] = {{0.0f, 0.0f, 0}, {0.9f, 0.0f, 0}, {1.0f, 0.0f, 1}, {0.6f, 0.6f, 0},
                            {5.0f, 5.0f, 2}, {5.5f, 4.5f, 2}, {0.0f, 0.99f, 0}, {-1.0f, 0.0f, 3}};
    for (const case_s& c : cases) EXPECT_EQ(data->add_point(c.x, c.z), c.index) << c.x << " " << c.z;
    float x = 0.0f, z = 0.0f;
    EXPECT_TRUE(data->get_point(2, x, z));
    EXPECT_EQ(x, 5.0f);
    EXPECT_EQ(z, 5.0f);
    EXPECT_FALSE(data->get_point(4, x, z));
    EXPECT_FALSE(data->get_point(-1, x, z));
}

}  // namespace
