// What the "Attack" set's function bodies share: the common opening of a
// call (the set's guard, the run record, the argument count), typed reads
// of arguments that never trust a script, and pushes of cells and units.
// Bodies live in attack_set_*.cpp, each file with its own install.
#pragma once

#include <cstdint>
#include <string>

#include "engine/qvt/lua/lua_stack.h"

struct attack_context_s;
struct lua_State;
struct script_target_s;
class chessboard_c;
class chesscell_c;
class client_arena_actor_c;
class game_location_arena_c;
class location_arena_data_c;

namespace attack_set {

// One call of a set function: the run record (null: the guard refused and
// the function answers nothing), the stack and the argument count.
struct call_s {
    explicit call_s(lua_State* state, bool quiet = false);
    attack_context_s* context = nullptr;
    LuaStack_c stack;
    int argc = 0;

    // Decodes argument i as a unit or place; false when it names nothing.
    bool target(int i, const char* function, script_target_s& out) const;
    // A Lua number (or numeric text) rounded / truncated; 0 for anything else.
    std::int32_t rounded(int i) const;
    std::int32_t truncated(int i) const;
    float number(int i) const;
    bool is_number(int i) const;
    bool is_string(int i) const;
    bool is_boolean(int i) const;
    // Lua truth of argument i (nil and false are false).
    bool truth(int i) const;
    // The text of a string or number argument; "" for anything else.
    std::string text(int i) const;

    // The battle's board, arena and data (null when missing).
    chessboard_c* board() const;
    game_location_arena_c* arena() const;
    location_arena_data_c* data() const;

    int push_cell(chesscell_c* cell) const;
    int push_unit(client_arena_actor_c* unit) const;
    int push_bool(bool value) const {
        stack.PushBoolean(value);
        return 1;
    }
    int push_int(std::int32_t value) const {
        stack.PushInteger(value);
        return 1;
    }
    int push_number(float value) const {
        stack.PushNumber(value);
        return 1;
    }
    int push_text(const std::string& value) const;
};

// 8-bit text in the system code page as UTF-16.
std::u16string widen(const std::string& text);

}  // namespace attack_set

// The set's bodies, by group; attacks_install_script_functions installs all.
void attack_set_install_board();
void attack_set_install_data();
void attack_set_install_turns();
void attack_set_install_sequences();
void attack_set_install_appearance();
void attack_set_install_battle();
void attacks_install_script_functions();
