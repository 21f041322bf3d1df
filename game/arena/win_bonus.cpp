// The losses of a battle and its reward container.

#include "game/arena/win_bonus.h"

#include <string>

#include "engine/qvt/kernel/fatal_error.h"
#include "game/arena/arena_attack_context.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/location/location_map.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_ports.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lua_funcset.h"

extern "C" {
#include <lua.h>
}

namespace {

// Null unless both the core and a game UI exist, so callers need to test only the one pointer.
game_ui_port_c* bonus_ui() { return g_core != nullptr && GameUiExists() ? g_core->ui.get() : nullptr; }

// Runs the global function without arguments; the error text of a failed
// call is logged. A missing function runs nothing.
void bonus_run_script(lua_funcset_c& lua, const char* function) {
    lua_State* L = lua.GetLuaStateMachine();
    if (L == nullptr || function == nullptr || *function == '\0') return;
    lua_getglobal(L, function);
    if (!lua_isfunction(L, -1)) {
        // lua_getglobal pushes a value even for an unknown name (nil then), so it has to be popped
        // here to leave the Lua stack as it was.
        lua_pop(L, 1);
        return;
    }
    if (!lua.Call(0, 0)) {
        const char* error = lua.GetLastError();
        GAchtung("win_arena_bouns: LUA function execution failed: %s", error != nullptr ? error : "");
    }
}

}  // namespace

// ---- battle_losses_s -------------------------------------------------------------------------

void battle_losses_s::add_losses(const battle_armies_s& before, const battle_armies_s& after) {
    for (int i = 0; i < 10; ++i) {
        for (int side : {1, 0}) {
            const battle_armies_s::entry_s& was = side == 1 ? before.allies[i] : before.enemies[i];
            // Entries are compared by index and only the earlier name is read, so both snapshots
            // must keep a stack in the same slot.
            const battle_armies_s::entry_s& is = side == 1 ? after.allies[i] : after.enemies[i];
            // Growth never offsets a loss: one unit going from 10 to 12 in one slot and from 8 to
            // 5 in another adds 3 lost, not 1.
            if (was.count <= is.count) continue;
            battle_armies_s::entry_s* lines = side == 1 ? units.allies : units.enemies;
            int k = -1;
            for (int j = 0; j < kinds_lost[side] && k < 0; ++j)
                if (lines[j].name == was.name) k = j;
            if (k < 0) {
                // A side has ten lines and at most ten entries, each taking
                // at most one new line.
                k = kinds_lost[side]++;
                lines[k].name = was.name;
                lines[k].count = was.count;
            } else {
                lines[k].count += was.count;
            }
            // Both branches have added the old count, so the survivors come off here. A stack
            // falling from 20 to 12 opens a line with 8; a second one of the same name falling
            // from 5 to 0 raises it to 13.
            lines[k].count -= is.count;
        }
    }
}

// ---- win_arena_bouns_s -----------------------------------------------------------------------

win_arena_bouns_s::win_arena_bouns_s(std::int32_t outcome_in, const battle_armies_s& before,
                                     const battle_armies_s& after)
    : armies_before(before),
      armies_after(after),
      reward_unit(std::make_unique<logic_unit_c>(nullptr)),
      outcome(outcome_in) {}

win_arena_bouns_s::win_arena_bouns_s(const char* script, const battle_armies_s& before, const battle_armies_s& after,
                                     logic_unit_c* enemy, void* embryo_data, std::int32_t mode)
    : armies_before(before), armies_after(after), reward_unit(std::make_unique<logic_unit_c>(nullptr)) {
    (void)enemy, (void)embryo_data, (void)mode;
    // Read before the script runs. Without a hero exp_before stays 0.
    if (logic_unit_c* hero = logic_hero_lu()) exp_before = hero->item_count_by_name("experience");
    lua_funcset_c* lua = g_core != nullptr && g_core->session ? g_core->session->lua_state() : nullptr;
    // The container is already complete here, so leaving early yields a victory with an empty
    // reward and exp_gained 0.
    if (lua == nullptr || script == nullptr || *script == '\0') return;
    game_location_arena_c* arena = game_location_arena_c::current();
    location_arena_data_c* data = arena != nullptr ? arena->battle_data() : nullptr;
    attack_context_s context(nullptr, data, 1, nullptr, nullptr);
    // Lives until the constructor ends: BONUS is popped first, then the scope is destroyed, and
    // only after it the context it was built from.
    attack_script_scope_c scope(*lua, context, nullptr, 0);
    lua->push_context_ptr(lua_context_e::BONUS, this);
    bonus_run_script(*lua, script);
    // bonus_run_script returns normally for a missing function and for a failed call, so this pop
    // matches the push in those cases too.
    lua->pop_context(lua_context_e::BONUS);
}

// Defined here because the header only forward-declares logic_unit_c, and the unique_ptr needs the
// full type to delete it.
win_arena_bouns_s::~win_arena_bouns_s() = default;

servlib::storage_wstr_t win_arena_bouns_s::text(const char* tag) {
    std::string out;
    const std::string name = tag != nullptr ? tag : "";
    if (name == "label") {
        out = "<label=" + label + ">";
    } else if (name == "exp") {
        out = std::to_string(exp_gained);
    } else if (name.size() >= 6 && name.compare(0, 5, "itemc") == 0 && name[5] >= '0' && name[5] <= '9') {
        // Just the one character after the prefix is read, so "itemc3" gives index 3 and the
        // reachable range is 0 to 9.
        const std::int32_t index = name[5] - '0';
        if (reward_unit != nullptr && index < reward_unit->possessions_count())
            out = std::to_string(reward_unit->possession_count(index));
    } else {
        out = "?bns?" + name + "?";
    }
    servlib::storage_wstr_t wide;
    // Each byte becomes one code unit. Without the unsigned step a signed char of 0xE9 would widen
    // to 0xFFE9.
    for (char c : out) wide.append(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
}

void win_arena_bouns_s::give(bool with_experience) {
    logic_unit_c* hero = logic_hero_lu();
    // Without a hero taken stays false, so a later call can still hand the reward over.
    if (hero == nullptr || taken) return;
    if (reward_unit != nullptr) reward_unit->give_items_to(hero, false);
    if (with_experience) hero->add_experience(exp_gained);
    // Set even when the experience was withheld; a second call cannot fetch it afterwards.
    taken = true;
}

// ---- the won battle granted without fighting --------------------------------------------------

namespace {

// The container made last: one reference held here, so that its reward unit
// outlives the call also without a game UI registry; the next one replaces it.
struct fake_win_holder_s {
    win_arena_bouns_s* bonus = nullptr;
    // Takes over the caller's reference to next instead of adding one, and gives up the reference
    // to the old container. next must not be the container already held.
    void reset(win_arena_bouns_s* next) {
        if (bonus != nullptr) bonus->release();
        bonus = next;
    }
    ~fake_win_holder_s() { reset(nullptr); }
};
fake_win_holder_s g_fake_win;

// count must fit both arrays; entries from count on keep their initial values.
void fake_win_fill(battle_armies_s::entry_s* entries, const fake_win_s::stack_s* stacks, int count) {
    for (int i = 0; i < count; ++i) {
        entries[i].name = stacks[i].type;
        entries[i].count = stacks[i].count;
    }
}

}  // namespace

bool arena_make_fake_win_bonus(fake_win_s& win) {
    game_location_c* where = g_core != nullptr && g_core->session ? g_core->session->current_location() : nullptr;
    // A dynamic_cast of null gives null, so this one test also covers a missing core, session or
    // location. win is left untouched then.
    if (dynamic_cast<game_location_map_c*>(where) == nullptr) return false;
    battle_armies_s before;
    battle_armies_s after;
    fake_win_fill(before.enemies, win.enemy_start, 10);
    fake_win_fill(before.allies, win.hero_start, 5);
    // after.enemies is left as constructed: no enemy survivors are recorded.
    fake_win_fill(after.allies, win.hero_end, 5);
    auto* bonus = new win_arena_bouns_s(win.bonus.c_str(), before, after, win.unit, where->location_data, 1);
    if (game_ui_port_c* ui = bonus_ui()) ui->register_info_container("bns", bonus);
    // The script has already run inside the constructor, so the experience is final enough to copy
    // out here.
    win.experience = bonus->exp_gained;
    // A borrowed pointer: the container keeps ownership, and g_fake_win keeps the container until
    // the next successful call.
    win.reward_unit = bonus->reward_unit.get();
    g_fake_win.reset(bonus);
    return true;
}

void arena_open_retreat_dialog(const fake_win_s& win, const std::u16string& text) {
    (void)win, (void)text;
    // Works on the container in g_fake_win, so a successful arena_make_fake_win_bonus has to come
    // first.
    game_ui_port_c* ui = bonus_ui();
    if (ui == nullptr) return;
    // The container stays the registry's "bns" entry; the game UI's dialog
    // hands the reward over.
    ui->open_retreat_dialog(g_fake_win.bonus);
}
