// An item query: the copies of a unit's possessions a script or a screen
// asked for, one record per copy (template, morale, id, local variables;
// spells and scrolls have id 0 and no variables).
//
// Queries made for scripts live in the top Logic record's result list until
// that record is popped. The userdata handed to Lua holds the query's
// serial, never its address: a userdata kept past the pop finds no query
// and reads as empty.
#pragma once

#include "game/logic/item_templates.h"
#include "game/logic/lua_funcset.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <vector>

class logic_unit_c;
class LuaStack_c;

// Mask bits of a query.
enum : std::uint32_t {
    item_query_counters = 1,
    item_query_single = 2,    // ordinary items that do not stack
    item_query_stacking = 4,  // ordinary items that stack
    item_query_spells = 8,
    item_query_scrolls = 16,
};

class item_query_s final : public lua_context_object_c {
public:
    item_query_s();
    ~item_query_s() override;
    item_query_s(const item_query_s&) = delete;
    item_query_s& operator=(const item_query_s&) = delete;

    std::uint64_t serial() const { return serial_; }
    // The live query of that serial, or null.
    static item_query_s* find(std::uint64_t serial);

    std::vector<item_state_s> records;
    // The unit whose possessions the records are (weak).
    servlib::hook_s unit;

private:
    std::uint64_t serial_;
};

// What a query userdata holds.
struct item_query_handle_s {
    std::uint64_t serial;
};

// Pushes a userdata of the query (typed as an item query).
void item_query_push(const LuaStack_c& stack, const item_query_s& query);
// The query of a userdata at the index: null for another value or a query
// that no longer lives.
item_query_s* item_query_at(const LuaStack_c& stack, int index);
