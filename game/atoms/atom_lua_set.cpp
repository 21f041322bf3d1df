// The Atom set's bodies.
#include "game/atoms/atom_lua_set.h"

#include "engine/qvt/lua/lua_stack.h"
#include "game/atoms/arena_port.h"
#include "game/atoms/atom.h"
#include "game/atoms/atom_animated.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_scenario.h"
#include "game/atoms/client.h"
#include "game/atoms/client_automoved.h"
#include "game/atoms/client_hero.h"
#include "game/logic/lua_funcset.h"

#include <string>

namespace atom_lua_set_impl {

constexpr std::uint32_t kKindMultistate = 7;
constexpr std::uint32_t kKindChessPiece = 12;

// The Atom guard: the atom on top of the stack, or null after the box.
atom_c* guarded_atom(lua_State* L) {
    // A null result means that the calling function should leave; most callers then return 0, so
    // the script gets no value.
    lua_funcset_c* set = lua_funcset_c::of(L);
    if (set == nullptr || !set->check_atom_set()) return nullptr;
    lua_atom_record_s* top = set->top_atom();
    return top != nullptr ? top->atom : nullptr;
}

// Accepts null, so the guard's result can be passed on unchecked, as waitmode does. A client of
// another class also gives null.
client_c* atom_client(atom_c* atom) { return atom != nullptr ? dynamic_cast<client_c*>(atom->client()) : nullptr; }

int animate(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    LuaStack_c stack(L);
    // An atom that cannot animate, or a call without a name, answers false, so the script always
    // gets a value once the guard has passed.
    if (!atom->is_animated() || stack.GetTop() < 1) {
        stack.PushBoolean(false);
        return 1;
    }
    const char* name = stack.GetString(1);
    const std::string animation = name != nullptr ? name : "";
    stack.PushBoolean(atom->play_animation(animation.c_str(), false, false));
    return 1;
}

int animbreak(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    // The static_cast relies on is_animated being true only for atoms derived from
    // atom_animated_c.
    if (atom != nullptr && atom->is_animated()) static_cast<atom_animated_c*>(atom)->end_animation();
    return 0;
}

// The named animation appended to the record's sequence (made on the first
// call), with the option word (a & 255) + ((b & 7) << 8).
int aseq(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    auto* animated = dynamic_cast<atom_animated_c*>(atom);
    // The type must be a real string; lua_tostring below would otherwise turn a number on the
    // stack into one.
    if (animated == nullptr || lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TSTRING) return 0;
    // A missing option, or one that is not a number, counts as 0.
    const auto option = [L](int index) -> std::uint32_t {
        return lua_gettop(L) >= index && lua_type(L, index) == LUA_TNUMBER
                   ? static_cast<std::uint32_t>(static_cast<std::int32_t>(lua_tointeger(L, index)))
                   : 0u;
    };
    anim_options_s options;
    // The options (5, 2) give 5 + (2 << 8) = 517. The second is cut to three bits, so 9 acts as 1.
    options.word = (option(2) & 0xFFu) + ((option(3) & 7u) << 8);
    lua_atom_record_s* top = lua_funcset_c::of(L)->top_atom();
    // The sequence stays in the atom's record between calls, which is how several calls build up
    // one sequence.
    if (!top->temporary) top->temporary = std::make_unique<atom_lua_sequence_c>(atom_animated_c::aseq_create());
    auto* builder = dynamic_cast<atom_lua_sequence_c*>(top->temporary.get());
    // The record may already hold a temporary of another type; it is left as it is and nothing is
    // added.
    if (builder == nullptr) return 0;
    const std::string name = lua_tostring(L, 1);
    animated->aseq_add_animation(builder->sequence(), name.c_str(), options);
    return 0;
}

int move(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    // Acts only when called without arguments. The command goes to the first brain of the client's
    // list.
    if (atom == nullptr || lua_gettop(L) != 0) return 0;
    client_c* client = atom_client(atom);
    if (client != nullptr && client->brains != nullptr) {
        brain_msg_s message;
        message.code = 0;
        client->brains->command(message);
    }
    return 0;
}

int cpdirection(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    LuaStack_c stack(L);
    client_c* client = atom_client(atom);
    // Other kinds answer -1, which scripts can tell from a direction.
    if (atom->kind() != kKindChessPiece || client == nullptr) {
        stack.PushInteger(-1);
        return 1;
    }
    if (stack.GetTop() < 1) {
        // Without an argument the function only reads; with one it sets the angle and returns the
        // argument.
        stack.PushInteger(board_direction_from_angle(client->angle));
        return 1;
    }
    const float given = stack.GetNumber(1);
    // The client's angle is stored first, then copied into the atom's transform, so the two agree
    // before the refresh.
    client->angle = board_direction_to_angle(LuaRoundToInt(given));
    const float position[3] = {0.0f, 0.0f, 0.0f};  // not applied: the mask holds the angle only
    atom->set_transform_parts(4, position, 0.0f, client->angle, 0.0f, 0.0f);
    atom->refresh_in_world();
    // Returns the number as the script gave it, not the rounded direction that was applied.
    stack.PushNumber(given);
    return 1;
}

int setparam(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    LuaStack_c stack(L);
    const char* text = stack.GetTop() >= 1 ? stack.GetString(1) : nullptr;
    // A call without a string stores an empty one, which clears the parameter. Reading it back is
    // getparam's job.
    atom->spr = servlib::str_c(text != nullptr ? text : "");
    stack.PushNil();
    return 1;
}

int getparam(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    LuaStack_c(L).PushString(atom->spr.c_str());
    return 1;
}

int dir_delta(lua_State* L) {
    // Pure arithmetic on two numbers, so there is no guard and no atom is needed.
    LuaStack_c stack(L);
    if (stack.GetTop() < 2) {
        stack.PushInteger(0);
        return 1;
    }
    stack.PushInteger(atom_dir_delta(LuaRoundToInt(stack.GetNumber(1)), LuaRoundToInt(stack.GetNumber(2))));
    return 1;
}

int is_onboat(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    client_c* client = atom_client(atom);
    // A different kind or a missing client gives false, not an absent value.
    LuaStack_c(L).PushBoolean(atom->kind() == ATOM_KIND_HERO && client != nullptr &&
                              (client->flags & CLIENT_ABOARD) != 0);
    return 1;
}

int is_flymode(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    auto* hero = atom->kind() == ATOM_KIND_HERO ? dynamic_cast<client_hero_c*>(atom->client()) : nullptr;
    LuaStack_c(L).PushBoolean(hero != nullptr && hero->fly_mode());
    return 1;
}

int uid(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    LuaStack_c(L).PushUnsigned(atom->uid());
    return 1;
}

int mainval(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    LuaStack_c stack(L);
    if (atom == nullptr || stack.GetTop() != 1) return 0;
    const char* key = stack.GetString(1);
    const servlib::storage_folder_c* main = atom->main_folder();
    // c_str is used within the same full expression as get_str, so even a temporary string lives
    // until PushString is done; keeping the pointer for a later line would not be sound.
    stack.PushString(main != nullptr && key != nullptr ? main->get_str(key).c_str() : "");
    return 1;
}

int nearest_attachement(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    if (atom == nullptr) return 0;
    LuaStack_c(L).PushString(atom->nearest_attach_point().c_str());
    return 1;
}

int swstate(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    LuaStack_c stack(L);
    if (atom == nullptr || atom->kind() != kKindMultistate || stack.GetTop() < 1) return 0;
    const char* state = stack.GetString(1);
    atom->set_state(state != nullptr ? state : "", false);
    return 0;
}

int waitmode(lua_State* L) {
    atom_c* atom = guarded_atom(L);
    client_c* client = atom_client(atom);
    if (client == nullptr) return 0;
    // The whole list is walked without stopping at the first match, so each scenario brain gets
    // the bit.
    for (brain_c* brain = client->brains; brain != nullptr; brain = brain->next)
        if (auto* scenario = dynamic_cast<brain_client_scenario_c*>(brain))
            scenario->flags |= brain_client_scenario_c::kWaitMode;
    return 0;
}

// The names are what scripts call, so their spelling is part of the interface. The pair of nulls
// at the end marks where the table stops.
const luaL_Reg kAtomBodies[] = {
    {"animate", &animate},
    {"animbreak", &animbreak},
    {"move", &move},
    {"aseq", &aseq},
    {"cpdirection", &cpdirection},
    {"setparam", &setparam},
    {"getparam", &getparam},
    {"dir_delta", &dir_delta},
    {"is_onboat", &is_onboat},
    {"is_flymode", &is_flymode},
    {"uid", &uid},
    {"mainval", &mainval},
    {"nearest_attachement", &nearest_attachement},
    {"swstate", &swstate},
    {"waitmode", &waitmode},
    {nullptr, nullptr},
};

}  // namespace atom_lua_set_impl

// The shortest turn between two of six directions, numbered 0 to 5. From 5 to 0 the difference is
// -5, which becomes 1; from 0 to 5 it is 5, which becomes -1. Opposite directions keep their sign:
// 1 to 4 gives 3 and 4 to 1 gives -3. Only one correction of 6 is made, so values outside 0 to 5
// are not fully wrapped.
std::int32_t atom_dir_delta(std::int32_t a, std::int32_t b) {
    // Computed in 64 bits because the difference of two 32-bit script values can overflow.
    std::int64_t d = static_cast<std::int64_t>(b) - a;
    if (a >= 3 && d < -3) d += 6;
    if (a < 3 && d > 3) d -= 6;
    return static_cast<std::int32_t>(d);
}

void install_atom_lua_set() { lua_funcset_c::add_set_bodies(lua_set_e::ATOM, atom_lua_set_impl::kAtomBodies); }
