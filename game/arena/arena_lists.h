// Searches over the session's logic units by the uid of the hero they fight
// (their temporary value "fhuid"), and the message post the arena sends
// them at the end of a battle.
//
// (Other places call lu_array_find_by_fhuid_drop_item find_fighting_unit.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class client_arena_actor_c;
class LuaStateMachine_c;
struct lua_State;
class logic_unit_c;
class lu_storage_c;
namespace servlib {
class block_par_c;
}

// A message to post: its source unit and id.
struct arena_poster_s {
    logic_unit_c* source = nullptr;
    std::uint32_t id = 0;
};

// The first unit whose "fhuid" equals uid and that is not both bound to a
// map object and linked to a client flagged 0x400; out is left as it was
// when none qualifies. False then.
bool lu_array_find_by_fhuid(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out);
// The same; every unit whose "fhuid" matches first loses its "item_id".
bool lu_array_find_by_fhuid_drop_item(const lu_storage_c* units, std::uint32_t uid, logic_unit_c*& out);
// Posts the poster's message to every unit whose "fhuid" equals uid.
void lu_array_post_by_fhuid(const lu_storage_c* units, std::uint32_t uid, const arena_poster_s& poster);
// A pooled message (poster's id, delivered to the target) from the poster's
// source to the unit, on the logic server's current queue. True.
bool post_message_to_unit(const arena_poster_s& poster, logic_unit_c* unit);

// A weighted list of a configuration table's group: each parameter's name,
// read as a decimal integer, is its weight (0 when it is no number or
// negative); its value is the entry, or in the three-part form the text
// before the first "," (values) and after it (params).
struct weighted_list_s {
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<std::string> params;
    std::int32_t total = 0;
};
// False (reported with the block's and the entry's names, the list cleared)
// when the weights add up past 2^31 - 1. A null block gives an empty list.
bool read_weighted_list(const servlib::block_par_c* block, weighted_list_s& list);
// The weight an entry name gives (0 for no number or a negative one; at
// most 2^32 - 1).
std::int64_t weighted_entry_weight(const char* name);
bool read_weighted_list3(const servlib::block_par_c* block, weighted_list_s& list);

// Calls the global function with the unit and stores its answer in out when
// it is a boolean (true then); a missing function, a failed call or any other
// answer leaves out as it was (false).
bool call_lua_bool(LuaStateMachine_c& state, bool& out, const char* function, client_arena_actor_c* unit);
// The same with the arguments push puts on the stack (a missing function
// pushes nothing); the stack is left as it was.
bool arena_call_boolean(LuaStateMachine_c& state, bool& out, const char* function, int arguments,
                        void (*push)(lua_State* L, const void* context), const void* context);

// A named weak pointer record.
struct named_ref_s {
    void* pointer = nullptr;
    std::string name;
    std::uint32_t flag = 0;
};
void set_named_ref(named_ref_s& record, const char* name, void* pointer, std::uint32_t flag);
