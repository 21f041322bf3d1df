// The "Logic" Lua set: scenario, item, box, dialog and battle scripts reach
// the logic units through it. Its functions act on the top record of the
// Logic context stack (current unit, source unit, current item, query list,
// text generator); the hero comes from the running session.
//
// Its bodies come from several owners: install_logic_lua_set gives the
// ones built here (unit selectors, army texts, tables, hero state,
// companions); other code adds its own with
// lua_funcset_c::add_set_bodies(lua_set_e::LOGIC, bodies). A listed name
// without a body is named by the state's init as waiting.
//
// All numbers cross into Lua as 4-byte floats; integer arguments are
// rounded to the nearest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class logic_unit_c;
class lua_funcset_c;
struct lua_State;

void install_logic_lua_set();

// The Logic set's guard for a body: the state with a Logic record on top,
// or null after the box "Can't use \"Logic\" function set" (the body then
// returns no values).
lua_funcset_c* logic_set_enter(lua_State* state);

enum class logic_set_unit_e { CURRENT, SOURCE, HERO };
// The unit a body works on: the top record's current or source unit, or the
// session's hero unit; null when there is none.
logic_unit_c* logic_set_unit(const lua_funcset_c& set, logic_set_unit_e which);

// The body of the *_lu_var forms on a unit (null: no result): the named
// variable's text, or with a second argument the old text after setting it.
int logic_set_var_body(lua_State* state, logic_unit_c* unit);

// An error of a set function: one record at level Error on "QXE" naming it.
void logic_set_error(const char16_t* function, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Army texts ("name|count|name|count..."), as the set's army_* functions
// compute them. army_text_add: slot 0 picks the slot after the leading run
// of named slots; a slot outside 1..10 leaves the text unchanged (false).
bool army_text_add(std::string& text, const char* name, std::int32_t count, std::int32_t slot);
std::int32_t army_text_size(const std::string& text);
// The total count of the named slots whose unit type keep accepts.
std::int32_t army_text_count_if(const std::string& text, const std::function<bool(const std::string&)>& keep);
std::int32_t army_text_unit_count(const std::string& text, const char* name);
bool army_text_has_unit(const std::string& text, const char* name);
