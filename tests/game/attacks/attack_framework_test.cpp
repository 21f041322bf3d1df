// The "Attack" set's conventions: the context guard, how a script names
// units and places, ground points, and deferred changes.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/arena/arena_unit_params.h"
#include "game/attacks/attack_lookups.h"
#include "game/core/module_config.h"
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

chesscell_c* g_framework_record_cell = nullptr;

// A userdata no cell or unit argument made: of a record's size, starting
// with a value no type tag has.
int framework_foreign_record(lua_State* L) {
    auto* words = static_cast<const void**>(lua_newuserdata(L, 2 * sizeof(void*)));
    words[0] = L;
    words[1] = L;
    return 1;
}

// A userdata starting as a cell object does (the cell's tag, then a real
// cell) but one word longer: no record of ours has that size.
int framework_tagged_longer(lua_State* L) {
    auto* words = static_cast<const void**>(lua_newuserdata(L, 3 * sizeof(void*)));
    words[0] = LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::TypeTag();
    words[1] = g_framework_record_cell;
    words[2] = nullptr;
    return 1;
}

// A light userdata: the address of a full one's block reads as no object.
int framework_light(lua_State* L) {
    lua_pushlightuserdata(L, L);
    return 1;
}

// Light userdata that look like objects by their address alone: one of
// null, and one pointing at a record laid out as a cell object's block
// (the cell's tag, then a real cell). Neither is an object.
int framework_light_null(lua_State* L) {
    lua_pushlightuserdata(L, nullptr);
    return 1;
}

LuaFuncArgs_c::TypedRecord_t<chesscell_c*> g_framework_loose_record{};

int framework_light_record(lua_State* L) {
    g_framework_loose_record.type = LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::TypeTag();
    g_framework_loose_record.value = g_framework_record_cell;
    lua_pushlightuserdata(L, &g_framework_loose_record);
    return 1;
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
        lua_register(L, "foreign_record", &framework_foreign_record);
        lua_register(L, "light", &framework_light);
        lua_register(L, "light_null", &framework_light_null);
        lua_register(L, "light_record", &framework_light_record);
        lua_register(L, "tagged_longer", &framework_tagged_longer);
        g_framework_board = arena->board.get();
        g_framework_record_cell = arena->board->get_cell_by_id(12);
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
    // The acting unit is the third of the list, so 0 and 1 name different units.
    record = std::make_unique<attack_context_s>(third.client, nullptr, data.get(), 4, nullptr, nullptr);
    struct case_s {
        const char* expression;
        bool resolved;
        std::int32_t cell, place, spawned;
    };
    const case_s cases[] = {
        {"0", true, -1, 3, -1},            // the acting unit (third in the list here)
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
        {"0.5", true, -1, 3, -1},       // rounds to even: the acting unit
        {"999.5", true, -1, 0, 1000},   // rounds to even: a spawned atom's id
        {"foreign_record()", false, -1, 0, -1},  // the size of a record, no tag of ours
        {"newproxy()", false, -1, 0, -1},        // too small to be read as one
        {"light()", false, -1, 0, -1},           // no block at all
        {"light_null()", false, -1, 0, -1},      // no address either
        {"light_record()", false, -1, 0, -1},    // a record's layout, but no block of a record's length
        {"tagged_longer()", false, -1, 0, -1},   // a cell's tag, not a cell object's size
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
}

// A bare cell of a multi-cell unit's area names that unit when the attack
// can hit it there (its cell script accepts), else nobody; without an
// attack the cell's own occupant only.
TEST_F(FrameworkTest, ReadTargetCellOfAMultiCellUnitNamesItWhereTheAttackCanHit) {
    lua_State* L = session->lua.GetLuaStateMachine();
    ASSERT_EQ(luaL_dostring(L, "accept = true\nfunction boss_cell(cell, part) return accept end"), 0);
    matest::unit_s big = boss(57, "boss_cell", {45, 46, 47});
    std::int32_t big_place = 0;
    for (std::size_t i = 0; i < data->units.size(); ++i)
        if (data->units[i] == big.client) big_place = static_cast<std::int32_t>(i) + 1;
    ASSERT_GT(big_place, 0);
    aa_attack_moveattack_c* hit = attack(acting, {});
    struct case_s {
        bool with_attack;
        const char* accept;
        const char* expression;
        std::int32_t place;
    };
    const case_s cases[] = {
        {true, "true", "{cell = 46}", big_place},   // an area cell the attack can hit
        {true, "true", "cell_of(45)", big_place},   // the same through a cell object
        {true, "false", "{cell = 46}", 0},          // refused there: nobody
        {true, "true", "{cell = 44}", 0},           // outside the area
        {true, "true", "{cell = 57}", big_place},   // its own cell
        {false, "true", "{cell = 57}", big_place},  // no attack: the occupant
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " accept " + c.accept + (c.with_attack ? " with attack" : ""));
        ASSERT_EQ(luaL_dostring(L, (std::string("accept = ") + c.accept).c_str()), 0);
        record = std::make_unique<attack_context_s>(acting.client, c.with_attack ? hit : nullptr, data.get(), 1, nullptr,
                                                    nullptr);
        const answer_s a = probe(c.expression);
        EXPECT_TRUE(a.resolved);
        EXPECT_EQ(a.place, c.place);
    }
}

// The inline decoding against the plain one over seeded random values: an
// object as the binding's own reader (type, length, block) finds it, a
// number through the number rules, anything else through the rest.
TEST_F(FrameworkTest, ReadTargetDecodesAsThePlainReadOverRandomValues) {
    lua_State* L = session->lua.GetLuaStateMachine();
    const LuaStack_c stack(L);
    const int top = lua_gettop(L);
    LuaFuncArgs_c::TypedRecord_t<chesscell_c*> loose{LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::TypeTag(),
                                                     arena->board->get_cell_by_id(12)};
    const void* const tags[] = {LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::TypeTag(),
                                LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::TypeTag(), L};
    const double fractions[] = {0.0, 0.0, 0.25, 0.5, 0.75};
    std::mt19937 random(80);
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The run's record, one with an attack, one with an attack but no
    // battle data, or none.
    aa_attack_moveattack_c* hit = attack(acting, {});
    const auto armed = std::make_unique<attack_context_s>(acting.client, hit, data.get(), 1, nullptr, nullptr);
    const auto no_data = std::make_unique<attack_context_s>(acting.client, hit, nullptr, 1, nullptr, nullptr);
    attack_context_s* const runs[] = {record.get(), armed.get(), no_data.get(), nullptr};
    for (int round = 0; round < 3000; ++round) {
        lua_settop(L, top);
        attack_context_s* const run = runs[pick(4)];
        switch (pick(9)) {
        case 0:
            LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(
                stack, arena->board->get_cell_by_id(pick(3) == 0 ? -1 : pick(200)));
            break;
        case 1: {
            const int i = pick(static_cast<int>(data->units.size()) + 1);
            LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(
                stack, i < static_cast<int>(data->units.size()) ? data->units[static_cast<std::size_t>(i)] : nullptr);
            break;
        }
        case 2:
            lua_pushnumber(L, (pick(2) == 0 ? pick(12) - 3 : pick(3000) - 1000) + fractions[pick(5)]);
            break;
        case 3: {
            // A full userdata of any small size, starting like an object.
            const auto size = static_cast<std::size_t>(pick(4) * 8);
            auto* words = static_cast<const void**>(lua_newuserdata(L, size));
            if (size >= 8) words[0] = tags[pick(3)];
            if (size >= 16) words[1] = pick(2) == 0 ? static_cast<const void*>(loose.value) : data->units.front();
            if (size >= 24) words[2] = nullptr;
            break;
        }
        case 4: {
            void* const addresses[] = {nullptr, L, &loose};
            lua_pushlightuserdata(L, addresses[pick(3)]);
            break;
        }
        case 5:
            lua_pushstring(L, pick(2) == 0 ? "2" : "unit");
            break;
        case 6:
            lua_newtable(L);
            lua_pushnumber(L, pick(300) - 50);
            lua_setfield(L, -2, "cell");
            break;
        case 7:
            lua_pushboolean(L, pick(2));
            break;
        default:
            lua_pushnil(L);
            break;
        }
        const int index = lua_gettop(L);
        SCOPED_TRACE(round);
        script_target_s fast(arena->board->get_cell_by_id(5));
        fast.spawned_id = 3;
        const bool fast_resolved = scripted_attack_framework_s::read_target(run, L, index, "probe", fast);
        script_target_s plain;
        bool plain_resolved = false;
        chesscell_c* cell = nullptr;
        client_arena_actor_c* unit = nullptr;
        if (LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::FromStack(stack, index, cell))
            plain_resolved = scripted_attack_framework_s::read_target_cell(run, cell, plain);
        else if (LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::FromStack(stack, index, unit))
            plain_resolved = scripted_attack_framework_s::read_target_unit(run, unit, plain);
        else if (lua_type(L, index) == LUA_TNUMBER)
            plain_resolved = scripted_attack_framework_s::read_target_number(run, lua_tonumber(L, index), plain);
        else
            plain_resolved = scripted_attack_framework_s::read_target_other(run, L, index, "probe", plain);
        EXPECT_EQ(fast_resolved, plain_resolved);
        EXPECT_EQ(fast.cell, plain.cell);
        EXPECT_EQ(fast.unit, plain.unit);
        EXPECT_EQ(fast.spawned_id, plain.spawned_id);
        EXPECT_EQ(fast.attack, plain.attack);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(fast.position[i], plain.position[i]);
    }
    lua_settop(L, top);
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
    // Objects that are not ours warn alike, whatever their size.
    worldtest::warnings().clear();
    probe("foreign_record()");
    EXPECT_TRUE(warned_with("Unknown type of arena unit (scripted_attack_framework_s::LUAFN_probe): crap"));
    worldtest::warnings().clear();
    probe("light()");
    EXPECT_TRUE(warned_with("Unknown type of arena unit (scripted_attack_framework_s::LUAFN_probe): crap"));
    // An empty cell object is a cell object: nothing, and no warning.
    worldtest::warnings().clear();
    EXPECT_FALSE(probe("cell_of(-1)").resolved);
    EXPECT_FALSE(warned_with("Unknown type of arena unit"));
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
        if (c.queued) {
            EXPECT_EQ(arena->running_events.back()->start, c.delay);
        }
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

// ---- look-ups ---------------------------------------------------------------------------------

namespace {

class LookupTest : public FrameworkTest {
protected:
    // What the push left: "cell <id>", "empty cell", a number, or "nothing".
    std::string pushed(int count) {
        lua_State* L = session->lua.GetLuaStateMachine();
        if (count == 0) return "nothing";
        LuaStack_c stack(L);
        std::string out;
        chesscell_c* c = nullptr;
        if (LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::FromStack(stack, -1, c))
            out = c != nullptr ? "cell " + std::to_string(c->id) : "empty cell";
        else
            out = std::to_string(static_cast<int>(lua_tonumber(L, -1)));
        lua_pop(L, count);
        return out;
    }
    std::string ring(int cell_id, int code) {
        script_target_s t(cell(cell_id));
        LuaStack_c stack(session->lua.GetLuaStateMachine());
        return pushed(scripted_attack_framework_s::push_ring_cell(t, record.get(), code, stack));
    }
    std::string adjacent(script_target_s t, int direction) {
        LuaStack_c stack(session->lua.GetLuaStateMachine());
        return pushed(scripted_attack_framework_s::push_adjacent(t, record.get(), direction, stack));
    }
    std::string id_of(const chesscell_c* c) { return c != nullptr ? "cell " + std::to_string(c->id) : "empty cell"; }
};

TEST_F(LookupTest, ACellObjectIsReusedOnlyForTheCellItNames) {
    lua_State* L = session->lua.GetLuaStateMachine();
    LuaStack_c stack(L);
    const int base = lua_gettop(L);
    chesscell_c* real = cell(3);
    // A cell of the same id at another address (another board's).
    chesscell_c stranger(real->id, 0, 0.0f, arena.get());
    const auto held = [&](int index) {
        chesscell_c* c = nullptr;
        return LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::FromStack(stack, index, c) ? c : nullptr;
    };
    PushCell(stack, real);
    PushCell(stack, real);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    PushCell(stack, &stranger);
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(held(-1), &stranger);
    // Back to the first: an object naming it, never the stranger's.
    PushCell(stack, real);
    EXPECT_EQ(held(-1), real);
    PushCell(stack, &stranger);
    EXPECT_EQ(held(-1), &stranger);
    lua_settop(L, base);
}

TEST_F(LookupTest, RingCodesStepOnceOrTwice) {
    const chesscell_c* centre = cell(33);
    const auto step = [](const chesscell_c* c, int code) { return c->neighbour((code + 2) % 6); };
    EXPECT_EQ(ring(33, 0), "cell 33");
    for (int code = 1; code <= 6; ++code) EXPECT_EQ(ring(33, code), id_of(step(centre, code))) << code;
    const int pairs[11][2] = {{6, 1}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}, {4, 3}, {4, 4}, {5, 4}, {5, 5}, {6, 5}};
    for (int code = 7; code <= 17; ++code) {
        const int(&p)[2] = pairs[code - 7];
        EXPECT_EQ(ring(33, code), id_of(step(step(centre, p[0]), p[1]))) << code;
    }
    EXPECT_EQ(ring(33, 40), id_of(step(step(centre, 6), 6)));
    // Code 7 is two steps away, not a neighbour.
    const std::string seven = ring(33, 7);
    for (const chesscell_c* n : centre->neighbours) EXPECT_NE(seven, id_of(n));
    // Off the board: an empty cell object.
    EXPECT_EQ(ring(0, 1), "empty cell");  // one step in direction 3 from the corner
}

TEST_F(LookupTest, AdjacentCellsAndPointsOffTheBoard) {
    EXPECT_EQ(adjacent(script_target_s(cell(33)), 1), id_of(cell(33)->neighbour(1)));
    EXPECT_EQ(adjacent(script_target_s(acting.client), 0), id_of(cell(33)->neighbour(0)));  // the unit's cell
    for (int bad : {6, -1}) {
        EXPECT_EQ(adjacent(script_target_s(cell(33)), bad), "nothing");
        EXPECT_TRUE(warned_with("Bad direction to cell adjacent: " + std::to_string(bad)));
    }
    // Cell 30 starts row 3: nothing lies in direction 4; the point there is
    // registered once.
    EXPECT_EQ(cell(30)->neighbour(4), nullptr);
    EXPECT_EQ(adjacent(script_target_s(cell(30)), 4), "-1");
    EXPECT_EQ(adjacent(script_target_s(cell(30)), 4), "-1");
    EXPECT_EQ(data->ground_points.size(), 1u);
    // From that point back towards the board: cell 30 again.
    script_target_s point(*arena->board, data->ground_points[0].first, data->ground_points[0].second);
    EXPECT_EQ(adjacent(point, 1), "cell 30");
}

TEST_F(LookupTest, TargetsPushAsCellsPlacesOrPoints) {
    LuaStack_c stack(session->lua.GetLuaStateMachine());
    script_target_s on_cell(cell(12));
    EXPECT_EQ(pushed(scripted_attack_framework_s::push_target(on_cell, record.get(), stack)), "cell 12");
    script_target_s on_unit(other.client);
    EXPECT_EQ(pushed(scripted_attack_framework_s::push_target(on_unit, record.get(), stack)), "2");
    client_chesspiece_c stray(nullptr);
    script_target_s unlisted(&stray);
    EXPECT_EQ(pushed(scripted_attack_framework_s::push_target(unlisted, record.get(), stack)), "0");
    script_target_s point(*arena->board, -50.0f, -50.0f);
    EXPECT_EQ(pushed(scripted_attack_framework_s::push_target(point, record.get(), stack)), "-1");
}

TEST_F(LookupTest, SelectionsWidenToSevenAndNineteen) {
    attack_selection_s s(cell(33), 2);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.direction, 2);
    s.set_multi(7);
    ASSERT_EQ(s.count, 7);
    for (int d = 0; d < 6; ++d) EXPECT_EQ(s.cells[d + 1], cell(33)->neighbour(d));
    attack_selection_s wide(cell(33), -1);
    wide.set_multi(19);
    ASSERT_EQ(wide.count, 19);
    EXPECT_EQ(wide.cells[0], cell(33));
    for (int i = 1; i < wide.count; ++i) {
        ASSERT_NE(wide.cells[i], nullptr) << i;
        EXPECT_NE(wide.cells[i], cell(33));
        EXPECT_LE(arena->board->cell_distance(cell(33), wide.cells[i]), 2);
        if (i > 1) {
            EXPECT_LT(wide.cells[i - 1]->id, wide.cells[i]->id) << "board order";
        }
    }

    // The count is always the pattern's size; an edge or a corner leaves
    // empty slots where cells are missing.
    attack_selection_s edge(cell(0), -1);
    edge.set_multi(7);
    EXPECT_EQ(edge.count, 7);
    int missing = 0;
    for (int d = 0; d < 6; ++d) {
        EXPECT_EQ(edge.cells[d + 1], cell(0)->neighbour(d));
        missing += cell(0)->neighbour(d) == nullptr ? 1 : 0;
    }
    EXPECT_GT(missing, 0);
    attack_selection_s corner(cell(0), -1);
    corner.set_multi(19);
    EXPECT_EQ(corner.count, 19);
    int filled = 0;
    while (filled + 1 < 19 && corner.cells[filled + 1] != nullptr) ++filled;
    EXPECT_GT(filled, 0);
    EXPECT_LT(filled, 18);
    for (int i = filled + 1; i < 19; ++i) EXPECT_EQ(corner.cells[i], nullptr) << i;

    // Below 7 the caller's slots 1-6 stay, 7-18 are cleared.
    attack_selection_s three(cell(33), -1);
    for (int i = 1; i < 19; ++i) three.cells[i] = cell(i);
    three.set_multi(3);
    EXPECT_EQ(three.count, 3);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(three.cells[i], cell(i)) << i;
    for (int i = 7; i < 19; ++i) EXPECT_EQ(three.cells[i], nullptr) << i;

    // A size from data text stays within the slots.
    struct case_s {
        std::int32_t multi;
        std::int32_t count;
    };
    for (const case_s c : {case_s{-5, 0}, case_s{0, 0}, case_s{1, 1}, case_s{1000000000, 19}}) {
        SCOPED_TRACE(c.multi);
        attack_selection_s any(cell(33), -1);
        any.set_multi(c.multi);
        EXPECT_EQ(any.count, c.count);
        EXPECT_EQ(any.cells[0], cell(33));
    }
}

TEST(ParameterIndexTest, ANameOfKnownLengthMatchesOnlyTheWholeName) {
    // Every name is found at its own index, also as a view into a longer
    // text (no terminator at its end).
    for (std::int32_t i = 0; i < PARAM_COUNT; ++i) {
        const std::string name = arena_param_name(i);
        EXPECT_EQ(get_unit_param_index(std::string_view(name)), i) << name;
        const std::string longer = name + "xyz";
        EXPECT_EQ(get_unit_param_index(std::string_view(longer.data(), name.size())), i) << name;
    }
    struct case_s {
        std::string_view name;
        std::int32_t index;
    };
    const case_s cases[] = {
        {"spee", PARAM_COUNT},  {"speedy", PARAM_COUNT}, {"Speed", PARAM_COUNT},
        {"", PARAM_COUNT},      {"krit", 15},            {"hitbackprotect", 14},
        {"hitback", 13},        {std::string_view("speed\0", 6), PARAM_COUNT},
    };
    for (const case_s& c : cases) EXPECT_EQ(get_unit_param_index(c.name), c.index) << c.name;
}

TEST_F(LookupTest, ParameterNamesSideLabelsAndHeroClassParameters) {
    EXPECT_EQ(get_unit_param_index("moral"), 5);
    EXPECT_EQ(get_unit_param_index("leadersheap"), 16);
    EXPECT_EQ(get_unit_param_index("morale"), 17);
    EXPECT_EQ(get_side_leader_label(2), u"<label=erig_name>");
    EXPECT_EQ(get_side_leader_label(4), u"<label=hero_name>");
    EXPECT_EQ(get_side_leader_label(1), u"<label=hero_name>");
    std::u16string value;
    EXPECT_FALSE(get_hero_class_param("leadership", value));
    game_config().config_table().add_block(u"heroclasses")->set_par(u"0", u"knight");
    EXPECT_FALSE(get_hero_class_param("leadership", value));
    game_config().config_table().add_block(u"hero_knight")->set_par(u"leadership", u"50");
    EXPECT_TRUE(get_hero_class_param("leadership", value));
    EXPECT_EQ(value, u"50");
    EXPECT_FALSE(get_hero_class_param("nosuch", value));
}

}  // namespace
