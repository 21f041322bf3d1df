// What a finished battle leaves behind on the rule side: the losses of both
// sides (battle_losses_s) and the reward container (win_arena_bouns_s), a
// reference-counted tag-text source the result dialogs read under "bns".
//
// The reward container keeps its own copies of the two army snapshots: the
// battle data that made it is dropped when the arena is left, while the
// container lives on in the game UI's registry.
//
// (Other places call add_losses' record the loss lists of a battle.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "game/arena/arena_belligerent.h"
#include "game/core/info_container.h"

class logic_unit_c;
struct fake_win_s;
struct lua_State;

// The units a battle cost each side: units.enemies holds side 0 (the
// enemy), units.allies side 1 (the hero); lines fill from the first on,
// each unit name at most once per side; kinds_lost counts the lines in use.
struct battle_losses_s {
    battle_armies_s units;
    std::int32_t kinds_lost[2] = {0, 0};

    // Adds the losses between the snapshots: entry by entry (the hero's
    // first, then the enemy's of the same index), an entry whose count fell
    // adds before - after to the line of its unit name (a new line when
    // none has it).
    void add_losses(const battle_armies_s& before, const battle_armies_s& after);
};

// Outcome codes of a reward container.
enum : std::int32_t {
    WIN_BONUS_VICTORY = 0,
    WIN_BONUS_DEFEAT = 1,
    WIN_BONUS_ESCAPE = 2,
};

class win_arena_bouns_s final : public interface_info_container_c {
public:
    // The container of a battle without reward (defeat, escape): no label,
    // no experience, an empty reward unit.
    win_arena_bouns_s(std::int32_t outcome, const battle_armies_s& before, const battle_armies_s& after);
    // The reward of a victory: the base experience is the hero's
    // "experience" count; the bonus script (global function of that name)
    // runs with this container on the Bonus context stack, the hero's Logic
    // context and an Attack record of the current arena's battle (none
    // without one); a failure is logged. embryo_data: the per-location data
    // of the map the battle was entered from (its "winbonus" reward comes
    // with the embryo rewards); mode is kept for the callers' argument list.
    win_arena_bouns_s(const char* script, const battle_armies_s& before, const battle_armies_s& after,
                      logic_unit_c* enemy, void* embryo_data, std::int32_t mode);
    ~win_arena_bouns_s() override;

    // "label": "<label=" label ">"; "exp": the experience; "itemc" and a
    // digit N: the count of the reward unit's N-th possession (from 0),
    // empty past the last; other tags "?bns?" tag "?".
    servlib::storage_wstr_t text(const char* tag) override;

    // Hands the reward unit's possessions to the hero (with_experience: the
    // experience too) and marks the container taken; without a hero
    // nothing happens, and a taken container gives nothing again.
    void give(bool with_experience);

    // The set "Bonus" (bonus_lua_set.cpp): each acts on the container on
    // top of the Bonus context stack; after the guard's box (no container)
    // nothing is touched and nothing returned.
    static int LUAFN_label(lua_State* state);
    static int LUAFN_add(lua_State* state);
    static int LUAFN_exp(lua_State* state);
    static int LUAFN_info_unitexp(lua_State* state);
    static int LUAFN_info_dead_count(lua_State* state);
    static int LUAFN_info_enemy_dead_get(lua_State* state);
    static int LUAFN_info_ally_dead_get(lua_State* state);
    static int LUAFN_is_win(lua_State* state);
    static int LUAFN_is_loose(lua_State* state);

    battle_armies_s armies_before;
    battle_armies_s armies_after;
    std::string label;
    std::int32_t exp_before = 0;
    std::int32_t exp_gained = 0;
    std::int32_t exp_second = 0;
    std::unique_ptr<logic_unit_c> reward_unit;
    std::int32_t outcome = WIN_BONUS_VICTORY;
    bool taken = false;
};

// The logic side's won battle granted without fighting: the reward
// container of the unit's armies (registered as "bns"), its experience and
// reward unit written back into win. False when the current location is no
// adventure map.
bool arena_make_fake_win_bonus(fake_win_s& win);
// Opens the form "retreat" for the container made last, with the text.
void arena_open_retreat_dialog(const fake_win_s& win, const std::u16string& text);
