/*
 * Checks the Lua random functions of Game by running short chunks and comparing the results, and
 * the generator state left behind, with reference formulas. A test typically copies the live
 * state, runs the chunk, then takes the same draws from the copy in the same order, so one draw
 * too many or too few shows up. Small doubles for session data, location, session and arena decide
 * which state a call reaches: the global one in core, the running game's, or a location's own
 * seeds.
 */
#include "game/atoms/game_set_random.h"

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/servlib.h"
#include "game/atoms/arena_port.h"
#include "game/core/session_port.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The generator's steps written out again from their definitions, so the
// set is checked against the formulas rather than against itself.
std::uint32_t ref_mix(std::uint32_t x) {
    // All arithmetic is on 32 bits and wraps. Adding the complement first turns x = 0 into
    // 0xFFFFFFFF, so a zero input still gives mixed bits.
    std::uint32_t a = x + ~(x << 16);
    a ^= a >> 5;
    a *= 9u;
    a ^= a >> 13;
    a += ~(a << 9);
    return a ^ (a >> 17);
}
std::uint32_t ref_spread(std::uint32_t v) {
    // The two products that are shifted by 14 stay below 2^32, so the shift loses nothing at the
    // top; the other products and the subtraction may wrap. For v = 0 only 1013904223 remains.
    return (v >> 16) * 51316u + 1013904223u + ((((v >> 1) & 0x7FFFu) * 25658u) >> 14) + (((v >> 17) * 24097u) >> 14) -
           v * 931873725u;
}
std::uint32_t ref_advance(std::uint32_t& state) {
    // The number handed out is a mix of the new state, not the state itself. The caller's copy
    // moves on with it, so it can be compared with the live state afterwards.
    state = state * 1664525u + 1013904223u;
    return ref_mix(state);
}
double ref_float(std::uint32_t& state) {
    // The draw is scaled in double and only then cut to float; near the top this rounds up, so
    // 0xFFFFFFFF gives exactly 1.0.
    return static_cast<float>(ref_advance(state) * (1.0 / 4294967296.0));
}
std::uint32_t ref_below(std::uint32_t& state, std::uint64_t n) {
    // Takes the high half of the 64-bit product, which is the draw times n / 2^32, rounded down: a
    // draw of 2^31 with n = 6 gives 3. For n above 0 the result stays below n.
    return static_cast<std::uint32_t>((std::uint64_t{ref_advance(state)} * n) >> 32);
}
std::uint32_t ref_seed(std::uint32_t state, float value) {
    // The bits of the float are mixed, not its numeric value, and the old state takes part, so
    // where the generator stood before seeding matters.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return ref_spread(ref_mix(state) + ref_mix(bits));
}
std::uint32_t ref_keyed(std::uint32_t key, std::uint32_t n) {
    return static_cast<std::uint32_t>((std::uint64_t{ref_mix(key * 1664525u + 1013904223u)} * n) >> 32);
}

class random_test_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    std::uint32_t* random_state() override { return &state; }
    location_data_c* find_map(const char* name) const override {
        return name != nullptr && map_name == name ? map : nullptr;
    }
    std::uint32_t random(std::uint32_t n, servlib::buf_granula_c& key) const override {
        // The caller's bytes are copied before n and the mixed seed are appended, so keys shows
        // just what the caller passed. The append changes the caller's buffer, so a second call
        // needs a fresh one for the same result.
        keys.assign(key.bytes(), key.bytes() + key.size());
        const std::uint32_t words[2] = {n, ref_mix(seed)};
        key.append(words, 8);
        const std::uint32_t r = servlib::calc_crc(key.bytes(), key.size()) * 134775813u + 1u;
        return static_cast<std::uint32_t>((std::uint64_t{r} * n) >> 32);
    }
    std::uint32_t state = 777;
    std::uint32_t seed = 4242;
    std::string map_name;
    location_data_c* map = nullptr;
    mutable std::vector<std::uint8_t> keys;
};

class random_test_location_c final : public game_location_c {
public:
    random_test_location_c() : game_location_c(nullptr), data(nullptr, "here") {}
    ~random_test_location_c() override {
        flags |= LOCATION_DESTROYING;
        location_data = nullptr;  // the member goes before the base
    }
    location_data_c* bind_location_data() override { return &data; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    location_data_c data;
};

class random_test_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    game_location_c* current_location() const override { return location; }
    lua_funcset_c lua;
    game_location_c* location = nullptr;
};

class random_test_arena_c final : public arena_port_c {
public:
    const char* map_location_name(const game_location_c*) const override { return map.c_str(); }
    std::string map;
};

class GameSetRandomTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        game_set_random_install();
        auto made = std::make_unique<random_test_session_c>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        core->random_state = 1000;
    }
    void TearDown() override {
        // The arena port may point at a local of the test that has just ended, so it is cleared
        // before anything else runs.
        set_arena_port(nullptr);
        ModuleLogicServer_c::destroy();
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        WorldTest::TearDown();
    }
    // Starts a game whose session data is a test double.
    random_test_data_c* start_game() {
        // The factory must be in place before the server makes its session data; the cast below
        // relies on it making exactly this type. The returned pointer is for looking only, as the
        // server keeps the data.
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<random_test_data_c>(); });
        ModuleLogicServer_c* server = ModuleLogicServer_c::instance();
        server->start_server(nullptr, true);
        EXPECT_TRUE(server->running());
        return static_cast<random_test_data_c*>(server->session_data());
    }
    void run(const std::string& chunk) { luatest::Run(session->lua, chunk.c_str()); }
    double number(const char* global) { return luatest::Global(session->lua, global); }
    std::string text(const char* global) { return luatest::GlobalText(session->lua, global); }

    random_test_session_c* session = nullptr;
};

TEST_F(GameSetRandomTest, DrawRuleOnTheGlobalGenerator) {
    struct draw_case_s {
        const char* call;
        int kind;  // 0 float, 1 below n, 2 between a and b, 3 nothing
        std::int64_t a;
        std::int64_t b;
    };
    // Two bounds may come in either order, so Random(6, 1) expects 1 to 6; 5.5 is rounded to 6 and
    // then acts as n. Three arguments give nil and leave the generator where it was.
    const draw_case_s cases[] = {
        {"Random()", 0, 0, 0},     {"Random(6)", 1, 6, 0},       {"Random(1, 6)", 2, 1, 6},
        {"Random(6, 1)", 2, 1, 6}, {"Random(-3, -3)", 2, -3, -3}, {"Random(5.5)", 1, 6, 0},
        {"Random(1, 2, 3)", 3, 0, 0},
    };
    for (std::uint32_t seed : {1u, 99u, 123456u}) {
        for (const draw_case_s& c : cases) {
            SCOPED_TRACE(std::string(c.call) + " seed " + std::to_string(seed));
            core->random_state = seed;
            std::uint32_t ref = seed;
            run(std::string("r = Game.") + c.call);
            switch (c.kind) {
                case 0: EXPECT_DOUBLE_EQ(number("r"), ref_float(ref)); break;
                case 1: EXPECT_EQ(number("r"), ref_below(ref, static_cast<std::uint64_t>(c.a))); break;
                // Both ends count: 1 to 6 has 6 - 1 + 1 = 6 values. For -3 to -3 that is one
                // value, so the offset is 0 but a step is still drawn.
                case 2: EXPECT_EQ(number("r"), static_cast<double>(c.a + ref_below(ref, c.b - c.a + 1))); break;
                default: EXPECT_EQ(text("r"), "<nil>");
            }
            EXPECT_EQ(core->random_state, ref);
        }
    }
    // Inclusive bounds in both orders.
    for (int i = 0; i < 200; ++i) {
        run("a = Game.Random(1, 6) b = Game.Random(6, 1) c = Game.Random(6)");
        EXPECT_GE(number("a"), 1.0);
        EXPECT_LE(number("a"), 6.0);
        EXPECT_GE(number("b"), 1.0);
        EXPECT_LE(number("b"), 6.0);
        EXPECT_LE(number("c"), 5.0);
    }
}

TEST_F(GameSetRandomTest, SeedingRepeatsTheSameNumbers) {
    std::uint32_t ref = ref_seed(1000, 5.0f);
    const double first = ref_float(ref), second = ref_float(ref), third = ref_float(ref);
    for (int round = 0; round < 2; ++round) {
        // Seed mixes into the old state, so both rounds must start from 1000 to give the same
        // three numbers.
        core->random_state = 1000;
        run("Game.Seed(5) x, y, z = Game.Random(), Game.Random(), Game.Random()");
        EXPECT_DOUBLE_EQ(number("x"), first);
        EXPECT_DOUBLE_EQ(number("y"), second);
        EXPECT_DOUBLE_EQ(number("z"), third);
    }
    core->random_state = 1000;
    run("Game.Seed(5, 2.5)");
    EXPECT_EQ(core->random_state, ref_seed(ref_seed(1000, 5.0f), 2.5f));
    platform::advanceVirtualClock(1234ull * 1000000ull);
    run("Game.Seed()");
    EXPECT_EQ(core->random_state, ref_spread(platform::timeGetTime()));
}

TEST_F(GameSetRandomTest, AllocatedGenerators) {
    // a takes slot 0 and b slot 1; freeing a lets c reuse slot 0, hence two slots in the end.
    // Freeing the unknown 99 and -1 is ignored.
    run("a = Game.RandomAlloc() b = Game.RandomAlloc(7) Game.RandomFree(a) c = Game.RandomAlloc() "
        "Game.RandomFree(99) Game.RandomFree(-1)");
    EXPECT_EQ(number("a"), 0.0);
    EXPECT_EQ(number("b"), 1.0);
    EXPECT_EQ(number("c"), 0.0);
    ASSERT_EQ(core->random_states.size(), 2u);
    EXPECT_EQ(*core->random_states[1], ref_spread(7));

    // RandomNext draws from that generator only; an unknown index uses the
    // global one, the index itself being skipped.
    std::uint32_t own = ref_spread(7), global = core->random_state;
    run("n = Game.RandomNext(1, 10) m = Game.RandomNext(99, 10) f = Game.RandomNext(1)");
    EXPECT_EQ(number("n"), ref_below(own, 10));
    EXPECT_EQ(number("m"), ref_below(global, 10));
    // f is the second draw from slot 1, after n; m in between went to the global generator. The
    // references must be advanced in that order too.
    EXPECT_DOUBLE_EQ(number("f"), ref_float(own));
    EXPECT_EQ(*core->random_states[1], own);
    EXPECT_EQ(core->random_state, global);
}

TEST_F(GameSetRandomTest, ARunningGameDrawsFromTheSessionAndItsLocations) {
    random_test_data_c* data = start_game();
    ASSERT_NE(data, nullptr);
    std::uint32_t ref = data->state;
    run("r = Game.Random(100)");
    EXPECT_EQ(number("r"), ref_below(ref, 100));
    EXPECT_EQ(data->state, ref);
    EXPECT_EQ(core->random_state, 1000u);

    // No current location: the global generator, the key 1.
    std::uint32_t global = 1000;
    run("l = Game.CurLocRand(50) k = Game.CurLocMutate() one = Game.CurLocMutate(1)");
    EXPECT_EQ(number("l"), ref_below(global, 50));
    // Without a location the key is 1, and n defaults to 100. With n = 1 the only possible result
    // is 0.
    EXPECT_EQ(number("k"), ref_keyed(1, 100));
    EXPECT_EQ(number("one"), 0.0);

    random_test_location_c here;
    here.data.seed1 = 31337;
    here.data.seed2 = 55;
    session->location = &here;
    std::uint32_t loc = 55;
    run("l = Game.CurLocRand(50) k = Game.CurLocMutate() k2 = Game.CurLocMutate() q = Game.CurLocMutate(7)");
    EXPECT_EQ(number("l"), ref_below(loc, 50));
    EXPECT_EQ(here.data.seed2, loc);
    // The key is the mix of seed1, while draws advance seed2, so CurLocMutate repeats its number
    // however many draws come between.
    EXPECT_EQ(number("k"), ref_keyed(ref_mix(31337), 100));
    EXPECT_EQ(number("k2"), number("k"));
    EXPECT_EQ(number("q"), ref_keyed(ref_mix(31337), 7));
    run("Game.CurLocSeed(3)");
    EXPECT_EQ(here.data.seed2, ref_seed(loc, 3.0f));

    // Off an arena the map functions act on the current location.
    loc = here.data.seed2;
    run("m = Game.MapLocRand(9) mk = Game.MapLocMutate()");
    EXPECT_EQ(number("m"), ref_below(loc, 9));
    // Off an arena MapLocMutate uses the key 1 and not seed1 of the current location, unlike
    // CurLocMutate above.
    EXPECT_EQ(number("mk"), ref_keyed(1, 100));
    session->location = nullptr;
}

TEST_F(GameSetRandomTest, AnArenaReachesTheMapItCameFrom) {
    random_test_data_c* data = start_game();
    random_test_arena_c arena_names;
    set_arena_port(&arena_names);
    random_test_location_c arena;
    arena.flags |= LOCATION_ARENA;
    session->location = &arena;
    random_test_location_c map;
    map.data.seed1 = 8;
    map.data.seed2 = 21;
    // The link from arena to map is by name alone: the port gives "map01", and the session data
    // finds the map's data under it.
    data->map_name = "map01";
    data->map = &map.data;

    arena_names.map = "map01";
    std::uint32_t ref = 21;
    run("m = Game.MapLocRand(1000) k = Game.MapLocMutate(1000)");
    EXPECT_EQ(number("m"), ref_below(ref, 1000));
    EXPECT_EQ(map.data.seed2, ref);
    EXPECT_EQ(number("k"), ref_keyed(ref_mix(8), 1000));

    arena_names.map = "nowhere";
    std::uint32_t global = core->random_state;
    run("m = Game.MapLocRand(1000) k = Game.MapLocMutate(1000) Game.MapLocSeed(1)");
    // With an unknown name the draw and the seed fall back to the global generator, and the key to
    // 1; MapLocSeed starts from the state that the draw has already advanced.
    EXPECT_EQ(number("m"), ref_below(global, 1000));
    EXPECT_EQ(number("k"), ref_keyed(1, 1000));
    EXPECT_EQ(core->random_state, ref_seed(global, 1.0f));
    EXPECT_TRUE(DAchtungRecentTexts().contains("[MapLocRand]: map not found: nowhere"));
    EXPECT_TRUE(DAchtungRecentTexts().contains("[MapLocMutate]: map not found: nowhere"));
    session->location = nullptr;
}

TEST_F(GameSetRandomTest, MutateIsKeyedBySessionKeysAndN) {
    run("z = Game.Mutate() none = Game.Mutate(1000, 3, 7)");
    EXPECT_EQ(number("z"), 0.0);
    EXPECT_EQ(number("none"), 0.0);  // no game: no session seed to key by

    random_test_data_c* data = start_game();
    run("a = Game.Mutate(1000, 3, 7) b = Game.Mutate(1000, 3, 7) c = Game.Mutate(1000, 7, 3)");
    const std::vector<std::uint8_t> le = {7, 0, 0, 0, 3, 0, 0, 0};
    // Must be checked before data->random is called below, which overwrites keys. n is not part of
    // the caller's bytes.
    EXPECT_EQ(data->keys, le);  // the keys as little-endian words, last call's order
    servlib::buf_granula_c key;
    const std::uint32_t words[2] = {3, 7};
    key.append(words, 8);
    EXPECT_EQ(number("a"), data->random(1000, key));
    EXPECT_EQ(number("b"), number("a"));
    EXPECT_LT(number("a"), 1000.0);
    EXPECT_NE(number("c"), number("a"));
}

}  // namespace
