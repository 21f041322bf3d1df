// Where an attack hands work to Lua: the script-run record and its context
// scope, the protected call with a table argument, the script that edits a
// computed cell list and the function that may replace a path.
#include "game/arena/arena_attack.h"
#include "game/arena/arena_attack_context.h"

#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/chessboard.h"
#include "game/arena/chesscell.h"
#include "game/arena/client_arena_actor.h"
#include "game/atoms/atom.h"
#include "game/core/achtung.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include "engine/qvt/lua/lua_stack.h"

namespace {

// One value shared by all runs, not part of a context: building any context or calling init() sets
// it back to -1, even while another run is still under way.
float g_camera_track_override = -1.0f;

lua_funcset_c* attack_lua_state() {
    return g_core != nullptr && g_core->session != nullptr ? g_core->session->lua_state() : nullptr;
}

}  // namespace

// ---- the run record -----------------------------------------------------------------------

attack_context_s::attack_context_s(client_arena_actor_c* attacker_in, aa_attack_c* attack_in,
                                   location_arena_data_c* data, std::uint32_t side_in,
                                   servlib::storage_folder_c* custom, servlib::storage_folder_c* storage)
    : battle_data(data), attacker(attacker_in), attack(attack_in), side(side_in), custom_params(custom),
      stored_values(storage) {
    // The members start as init() leaves them; only the shared camera
    // override is reset here.
    g_camera_track_override = -1.0f;
}

attack_context_s::attack_context_s(aa_attack_c* attack_in, location_arena_data_c* data, std::uint32_t side_in,
                                   servlib::storage_folder_c* custom, servlib::storage_folder_c* storage)
    : attack_context_s(nullptr, attack_in, data, side_in, custom, storage) {}

attack_context_s::~attack_context_s() = default;

void attack_context_s::init() {
    no_dimming.clear();
    trace.clear();
    target_list = nullptr;
    targets = attack_selection_s{};
    direction = -1;
    selection_mode = 1;
    railgun = 0;
    direction_flag = 0;
    spawned_atoms = 0;
    latest_event_time = 0.0f;
    experience = 0;
    spell_item = nullptr;
    spell_level = 0;
    item = 0;
    item_owner = 0;
    end_of_move_time = 0.0f;
    end_of_move_request = 0;
    next_selection_time = 0.0f;
    next_selection_request = 0;
    resort = 0;
    computer = 0;
    retaliation = 0;
    killed_units.clear();
    g_camera_track_override = -1.0f;
}

float attack_camera_track_override() { return g_camera_track_override; }
void set_attack_camera_track_override(float seconds) { g_camera_track_override = seconds; }

attack_script_scope_c::attack_script_scope_c(lua_funcset_c& lua, attack_context_s& context, aa_attack_c* au_attack,
                                             std::uint8_t au_flag, const item_builder_c* item, std::int32_t item_level)
    : lua_(lua) {
    logic_unit_c* hero = logic_hero_lu();
    if (hero == nullptr) {
        // Kept as a member because the Logic context is pushed with this unit; the destructor's
        // body pops the contexts before members are destroyed, so the unit outlives its use.
        temporary_ = std::make_unique<logic_unit_c>(nullptr);
        hero = temporary_.get();
    }
    lua_.push_logic_context(hero);
    // The record frees the use context when the Logic context is popped.
    if (item != nullptr)
        lua_.set_logic_item(const_cast<item_builder_c*>(item), hero, static_cast<std::uint32_t>(item_level));
    // The address is pushed, not a copy, so the context must outlive the scope; callers declare it
    // first.
    lua_.push_context_ptr(lua_context_e::ATTACK, &context);
    lua_.push_au_context(au_attack, au_flag);
}

attack_script_scope_c::~attack_script_scope_c() {
    lua_.pop_context(lua_context_e::AU);
    lua_.pop_context(lua_context_e::ATTACK);
    lua_.pop_logic_context();
}

// ---- calls ----------------------------------------------------------------------------------

std::unique_ptr<lua_BaseValue> aa_attack_c::call_lua(LuaStateMachine_c& lua, const char* name,
                                                     const lua_BaseValue& table, bool flag1, bool flag2) {
    // The wrapper reports a failed call and leaves the stack at the height
    // it had before the call.
    const lua_BooleanValue first(flag1);
    const lua_BooleanValue second(flag2);
    // The script receives the table and then the two flags. The caller owns the returned value and
    // must allow for a null one.
    return lua_call_global(lua, name, {&table, &first, &second});
}

// The script changes the cell list in place through the context's target_list; nothing is returned
// to the caller, and a failure is only reported.
void aa_attack_c::run_fixavcells(const char* script, attack_cell_query_s& query, chessboard_cell_array_c* list) {
    if (script == nullptr || script[0] == 0) return;
    lua_funcset_c* lua = attack_lua_state();
    // Stored values go to the owner's own folder; without an owner the attack's custom_params
    // folder serves for both.
    attack_context_s context(owner, this, query.battle_data, query.side, &custom_params,
                             owner != nullptr ? &owner->values : &custom_params);
    context.target_list = list != nullptr ? list : query.available;
    context.computer = query.computer;
    // Stays false both without a Lua state and after a failed call, so either case reaches the
    // message below.
    bool ok = false;
    if (lua != nullptr) {
        attack_script_scope_c scope(*lua, context, this, has_flag(ATTACK_AD_FACTOR) ? 1 : 0);
        // The script's boolean is read but not used; only whether the call succeeded counts.
        bool answer = false;
        ok = lua->CallGetBoolean(answer, script);
    }
    if (!ok) {
        if (owner != nullptr)
            DAchtung("script execution tragical error: %s, %s",
                     owner->atom != nullptr ? owner->atom->name().c_str() : "", script);
        else
            DAchtung("script execution tragical error: %s", script);
    }
}

// Returns true only when path has been replaced; on every false return it is untouched, so the
// caller can go on with the path it had.
bool aa_attack_c::run_fixpath(const char* script, const attack_execute_params_s& params, chessboard_cell_array_c& path,
                              bool flag1, bool flag2) {
    if (script == nullptr || script[0] == 0) return false;
    lua_funcset_c* lua = attack_lua_state();
    if (lua == nullptr) return false;
    // Without an arena the script still runs, but its answer is ignored below because ids need a
    // board to be turned into cells.
    location_arena_data_c* data = params.arena != nullptr ? params.arena->battle_data() : nullptr;
    attack_context_s context(owner, this, data, params.side, &custom_params,
                             owner != nullptr ? &owner->values : &custom_params);
    context.targets = params.selection;
    context.direction = params.selection.direction;
    context.computer = params.computer;

    // The argument is an array counted from 1, one record per cell. For a path of three cells,
    // records 1 and 2 carry "dir" and record 3 has none.
    lua_TableValue table;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto entry = std::make_unique<lua_TableValue>();
        entry->slot_by_name("cell") = std::make_unique<lua_UserdataValue<chesscell_c*>>(path[i]);
        entry->slot_by_name("id") = std::make_unique<lua_NumberValue>(static_cast<float>(path[i]->id));
        if (i + 1 < path.size()) {
            // The direction is 0 to 5, or -1 when the next cell is not a neighbour of this one.
            int dir = -1;
            for (int d = 0; d < 6; ++d)
                if (path[i]->neighbour(d) == path[i + 1]) {
                    dir = d;
                    break;
                }
            entry->slot_by_name("dir") = std::make_unique<lua_NumberValue>(static_cast<float>(dir));
        }
        table.slot_by_index(static_cast<std::int32_t>(i + 1)) = std::move(entry);
    }

    std::vector<chesscell_c*> read;
    {
        attack_script_scope_c scope(*lua, context, this, has_flag(ATTACK_AD_FACTOR) ? 1 : 0);
        std::unique_ptr<lua_BaseValue> answer = call_lua(*lua, script, table, flag1, flag2);
        if (answer && answer->type() == LUA_TTABLE && params.arena != nullptr && params.arena->board) {
            auto& result = static_cast<lua_TableValue&>(*answer);
            // Reading stops at the first gap: {5, 9, nil, 12} gives at most two cells.
            for (std::int32_t k = 1;; ++k) {
                const lua_NumberValue key(static_cast<float>(k));
                // The key is a local object, so the lookup depends on keys being compared by their
                // number, not by address.
                const auto it = result.entries().find(static_cast<const lua_BaseValue*>(&key));
                if (it == result.entries().end() || !it->second || it->second->type() == LUA_TNIL) break;
                // The answer is a flat list of cell ids, not records like the argument; they are
                // read as floats and rounded.
                const std::int32_t id = LuaRoundToInt(lua_slot_to_float(it->second));
                chesscell_c* cell = params.arena->board->get_cell_by_id(id);
                // An unknown id ends the reading but keeps the cells before it: 4, 7 and then an
                // unknown id still give a path of two.
                if (cell == nullptr) break;
                read.push_back(cell);
                // On a board of 100 cells the limit is 464, so reading ends once the 465th cell is
                // in; the cells read so far are still used.
                if (read.size() > params.arena->board->cells.size() * 4 + 64) break;  // a runaway table
            }
        }
    }
    // A wrong type, an empty list or a single cell leaves the old path in force.
    if (read.size() <= 1) return false;
    path.clear();
    for (chesscell_c* c : read) path.push_back(c);
    return true;
}
