// The Game set's random numbers: draws from the session's, the core's, a
// location's and separately allocated generators, their seeding, and the
// keyed values that stay the same for the same location, session and keys.
#include "game/atoms/game_set_random.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/memory/buf.h"
#include "game/atoms/arena_port.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/seed_mix.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/location_data.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"
#include "platform/win/clock.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>


namespace game_set_random_impl {

// Null stands for every case without a running game, so callers test this one pointer and choose
// their own fallback.
server_session_data_c* running_session_data() {
    ModuleLogicServer_c* server = ModuleLogicServer_c::existing();
    return server != nullptr && server->running() ? server->session_data() : nullptr;
}

std::uint32_t* global_state() {
    // Being static, the detached state lives on between calls, so draws made without a core still
    // advance one sequence.
    static std::uint32_t detached = 0;  // no core module: a state of its own
    return g_core != nullptr ? &g_core->random_state : &detached;
}

// The session's state in a running game with session data, else the core's.
std::uint32_t* session_or_global_state() {
    server_session_data_c* data = running_session_data();
    std::uint32_t* state = data != nullptr ? data->random_state() : nullptr;
    return state != nullptr ? state : global_state();
}

game_location_c* current_location() {
    // g_core and its session are checked before use, so null here covers no running game and no
    // session alike.
    if (running_session_data() == nullptr || g_core == nullptr || !g_core->session) return nullptr;
    return g_core->session->current_location();
}

// The data of the map location a battle was entered from (reported and null
// when the arena's map is unknown); the current location's own data off an
// arena. Null when no game runs.
location_data_c* map_location_data(const char* function) {
    game_location_c* location = current_location();
    if (location == nullptr) return nullptr;
    // Off an arena the map functions therefore work on the same data as the CurLoc ones.
    if ((location->flags & LOCATION_ARENA) == 0) return location->get_location_data();
    const char* map = arena_port().map_location_name(location);
    server_session_data_c* data = running_session_data();
    location_data_c* found = data != nullptr && map != nullptr ? data->find_map(map) : nullptr;
    // The map name may be null here, and a null must not reach the %s.
    if (found == nullptr) DAchtung("[%s]: map not found: %s", function, map != nullptr ? map : "");
    return found;
}

// Draws and seeding change seed2, while the keyed values read seed1, so drawing numbers never
// disturbs them. Without data the core's state is used, not the session's.
std::uint32_t* location_state(location_data_c* data) { return data != nullptr ? &data->seed2 : global_state(); }

// The clock counts milliseconds, so two seeds taken within the same millisecond are equal.
std::uint32_t now_seed() { return spread(platform::timeGetTime()); }

// Results of the draw rule for the arguments from index first on.
int draw(lua_State* L, std::uint32_t* state, int first) {
    LuaStack_c stack(L);
    // The parameter first skips leading arguments that are not part of the range: RandomNext
    // passes 2 because its first argument is the generator's index.
    const int count = stack.GetTop() - first + 1;
    if (count <= 0) {
        stack.PushNumber(servlib::rand_range_f(state, 0.0f, 1.0f));
        return 1;
    }
    if (count == 1) {
        // The bound is unsigned, so a negative argument wraps to a large one: -1 becomes
        // 4294967295.
        const auto n = static_cast<std::uint32_t>(LuaRoundToInt(stack.GetNumber(first)));
        stack.PushUnsigned(servlib::rand_below(state, n));
        return 1;
    }
    if (count == 2) {
        const std::int64_t a = LuaRoundToInt(stack.GetNumber(first));
        const std::int64_t b = LuaRoundToInt(stack.GetNumber(first + 1));
        const std::int64_t low = a < b ? a : b;
        // The span counts both ends and the arguments may come in either order: 5 and 2 give low 2
        // and span 4, for the values 2 to 5. The full 32-bit range has 2^32 values, which needs
        // the 64-bit type.
        const auto span = static_cast<std::uint64_t>(a < b ? b - a : a - b) + 1;  // up to 2^32
        stack.PushNumber(static_cast<float>(low + servlib::rand_below(state, span)));
        return 1;
    }
    // Three or more arguments draw nothing: the state stays as it was and the script gets no
    // result.
    return 0;
}

// No arguments: a seed from the clock; else each number's float bits are
// stirred into the state in turn.
int seed(lua_State* L, std::uint32_t* state) {
    LuaStack_c stack(L);
    const int count = stack.GetTop();
    if (count == 0) {
        *state = now_seed();
        return 0;
    }
    // Each step starts from the state left by the one before, so the order of the numbers matters,
    // and so does the state before the call.
    for (int i = 1; i <= count; ++i) {
        const float value = stack.GetNumber(i);
        std::uint32_t bits = 0;
        // Copying the bits keeps fractions apart that rounding would merge: 0.25 and 0.5 give
        // different bits, and 1.0 gives 0x3F800000.
        std::memcpy(&bits, &value, sizeof bits);
        *state = spread(mix(*state) + mix(bits));
    }
    return 0;
}

// The keyed value of a location: the same key and n always give the same.
int keyed(lua_State* L, std::uint32_t key) {
    LuaStack_c stack(L);
    // The default of 100 applies only when no argument is given.
    const auto n = static_cast<std::uint32_t>(stack.GetTop() >= 1 ? LuaRoundToInt(stack.GetNumber(1)) : 100);
    const std::uint32_t m = mix(key * 1664525u + 1013904223u);
    // Scales the 32-bit value to 0..n-1 without a division: m = 0x80000000 with n = 100 gives 50.
    // With n = 0 the result is 0. No generator state is read or advanced.
    stack.PushUnsigned(static_cast<std::uint32_t>((std::uint64_t{m} * n) >> 32));
    return 1;
}

// Reads g_core unchecked, so callers must first make sure that it exists.
std::vector<std::unique_ptr<std::uint32_t>>& allocated() { return g_core->random_states; }

std::uint32_t* allocated_state(std::int32_t index) {
    // The order of the tests matters: g_core before the list is read, and the sign before the cast
    // to an unsigned index. A freed slot also gives null, since its pointer is empty.
    if (g_core == nullptr || index < 0 || static_cast<std::size_t>(index) >= allocated().size()) return nullptr;
    return allocated()[static_cast<std::size_t>(index)].get();
}

// ---- bodies ----------------------------------------------------------------------------

int lua_game_random(lua_State* L) { return draw(L, session_or_global_state(), 1); }
int lua_game_seed(lua_State* L) { return seed(L, session_or_global_state()); }

int lua_game_random_alloc(lua_State* L) {
    LuaStack_c stack(L);
    // Without a core there is no list to hold the generator, and the script gets no value back.
    if (g_core == nullptr) return 0;
    auto state = std::make_unique<std::uint32_t>(
        stack.GetTop() == 1 ? spread(static_cast<std::uint32_t>(LuaRoundToInt(stack.GetNumber(1)))) : now_seed());
    // The first freed slot is used again: with 0, 1 and 2 allocated and 1 freed, the next call
    // returns 1. A script still holding the old index then draws from the new generator.
    std::size_t index = 0;
    while (index < allocated().size() && allocated()[index] != nullptr) ++index;
    if (index == allocated().size())
        allocated().push_back(std::move(state));
    else
        allocated()[index] = std::move(state);
    stack.PushInteger(static_cast<std::int32_t>(index));
    return 1;
}

int lua_game_random_free(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() < 1) return 0;
    const std::int32_t index = LuaRoundToInt(stack.GetNumber(1));
    // The slot is emptied but not erased, so the indices of the later generators stay valid.
    // Unknown or already freed indices are ignored.
    if (allocated_state(index) != nullptr) allocated()[static_cast<std::size_t>(index)].reset();
    return 0;
}

int lua_game_random_next(lua_State* L) {
    LuaStack_c stack(L);
    if (stack.GetTop() == 0) return draw(L, session_or_global_state(), 1);
    std::uint32_t* state = allocated_state(LuaRoundToInt(stack.GetNumber(1)));
    // An index without a generator falls back to the session's or core's state instead of failing.
    // RandomNext(3, 10) draws with the single bound 10 from generator 3.
    return draw(L, state != nullptr ? state : session_or_global_state(), 2);
}

location_data_c* current_location_data() {
    game_location_c* location = current_location();
    return location != nullptr ? location->get_location_data() : nullptr;
}

int lua_game_cur_loc_rand(lua_State* L) { return draw(L, location_state(current_location_data()), 1); }
int lua_game_cur_loc_seed(lua_State* L) { return seed(L, location_state(current_location_data())); }
int lua_game_cur_loc_mutate(lua_State* L) {
    location_data_c* data = current_location_data();
    // Without a current location the key is 1, so the value then depends on n alone.
    return keyed(L, data != nullptr ? mix(data->seed1) : 1u);
}

int lua_game_map_loc_rand(lua_State* L) { return draw(L, location_state(map_location_data("MapLocRand")), 1); }
int lua_game_map_loc_seed(lua_State* L) { return seed(L, location_state(map_location_data("MapLocRand"))); }
int lua_game_map_loc_mutate(lua_State* L) {
    game_location_c* location = current_location();
    std::uint32_t key = 1;  // no game, off an arena, or a map that cannot be found
    // The arena test comes first because map_location_data would return the current location's own
    // data elsewhere, while off an arena the key has to stay 1.
    if (location != nullptr && (location->flags & LOCATION_ARENA) != 0)
        if (location_data_c* data = map_location_data("MapLocMutate")) key = mix(data->seed1);
    return keyed(L, key);
}

int lua_game_mutate(lua_State* L) {
    LuaStack_c stack(L);
    const int count = stack.GetTop();
    if (count == 0) {
        stack.PushNumber(0.0f);
        return 1;
    }
    lua_funcset_c* set = lua_funcset_c::of(L);
    server_session_data_c* data = running_session_data();
    std::vector<std::uint32_t> own;
    // The function set's scratch list is reused between calls to save allocations; clear drops the
    // old keys but keeps the memory. The local list serves only when there is no set.
    std::vector<std::uint32_t>& keys = set != nullptr ? set->scratch() : own;
    keys.clear();
    // Argument 1 is n, so the keys start at 2; with n alone the byte string stays empty.
    for (int i = 2; i <= count; ++i) {
        if (keys.size() == keys.capacity()) keys.reserve(keys.size() + 256);
        keys.push_back(static_cast<std::uint32_t>(LuaRoundToInt(stack.GetNumber(i))));
    }
    const auto n = static_cast<std::uint32_t>(LuaRoundToInt(stack.GetNumber(1)));
    servlib::buf_granula_c bytes;
    for (std::uint32_t key : keys) {
        // The bytes are written out low byte first, so the key string does not depend on the
        // machine's byte order: 0x01020304 becomes 04 03 02 01.
        const std::uint8_t le[4] = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                                    static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
        bytes.append(le, sizeof le);
    }
    // Without a running session the result is 0 whatever the keys are.
    stack.PushUnsigned(data != nullptr ? data->random(n, bytes) : 0u);
    return 1;
}

// The null pair marks the end of the list, as usual for luaL_Reg tables, so new entries go above
// it.
const luaL_Reg kGameRandomBodies[] = {
    {"Random", &lua_game_random},
    {"Seed", &lua_game_seed},
    {"RandomAlloc", &lua_game_random_alloc},
    {"RandomFree", &lua_game_random_free},
    {"RandomNext", &lua_game_random_next},
    {"CurLocSeed", &lua_game_cur_loc_seed},
    {"CurLocRand", &lua_game_cur_loc_rand},
    {"CurLocMutate", &lua_game_cur_loc_mutate},
    {"MapLocSeed", &lua_game_map_loc_seed},
    {"MapLocRand", &lua_game_map_loc_rand},
    {"MapLocMutate", &lua_game_map_loc_mutate},
    {"Mutate", &lua_game_mutate},
    {nullptr, nullptr},
};

}  // namespace game_set_random_impl

void game_set_random_install() { lua_funcset_c::add_set_bodies(lua_set_e::GAME, game_set_random_impl::kGameRandomBodies); }
