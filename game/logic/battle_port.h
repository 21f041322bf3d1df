// What the logic side reads of battles and of the unit types' battle
// records. The battle arena (game/arena) sits above the logic library: it
// installs its implementation at start-up. The default answers as if no
// arena existed: the current location is no battle arena, no battle runs
// and no unit type has battle data.
#pragma once

#include <cstdint>
#include <string>

class logic_unit_c;
struct lua_State;

// The level, race, leadership and health of a unit type, as its battle
// parameter block holds them.
struct unit_type_data_s {
    std::int32_t level = 0;
    std::string race;  // empty when the type has none
    std::int32_t race_index = -1;  // its index in the race list
    std::int32_t leadership = 0;
    std::int32_t health = 0;  // the maximum health of one creature
    bool arena_only = false;  // never shown on the adventure map
    std::int32_t movetype = 0;  // "movetype" as a signed 3-bit value
    bool shooter = false;       // the feature "shot"
};

// A won battle granted without fighting: what the logic unit hands the
// arena, and what the arena's win bonus answers.
struct fake_win_s {
    struct stack_s {
        std::string type;
        std::int32_t count = 0;
    };
    // The armies at the start of the battle (the unit's ten slots, the
    // hero's five) and at its end (the unit's stacks gone).
    stack_s enemy_start[10];
    stack_s hero_start[5];
    stack_s hero_end[5];
    std::string bonus;          // the bonus name the script gave
    logic_unit_c* unit = nullptr;
    std::int32_t enemy_hero = 0;  // the hero number of the unit's ".ehero" actor, else 0
    // Filled by the arena's win bonus.
    std::int32_t experience = 0;
    logic_unit_c* reward_unit = nullptr;  // the bonus's reward unit, or null
};

class logic_battle_port_c {
public:
    virtual ~logic_battle_port_c() = default;

    // The logic unit of the enemy side of the battle on the current
    // location (its battle data made when missing). False when the current
    // location is no battle arena; true with a null unit when the battle has
    // no enemy unit.
    virtual bool enemy_unit(logic_unit_c*& unit) {
        unit = nullptr;
        return false;
    }
    // The enemy hero of the battle on the current location: its level and
    // the actor id of its hero record. False without one.
    virtual bool enemy_hero(std::int32_t& level, std::int32_t& actor_id) {
        (void)level, (void)actor_id;
        return false;
    }
    // The intellect a battle side has: when the current location's flag
    // word has bit 5 set and the Attack context does not name side 0 with
    // mode 1, the intellect of the context's side (side 0 without a
    // context) in the battle data. False otherwise.
    virtual bool battle_intellect(std::int32_t& intellect) {
        (void)intellect;
        return false;
    }
    // The battle record of a unit type; false for a type without one.
    virtual bool unit_type_data(const char* type, unit_type_data_s& data) {
        (void)type, (void)data;
        return false;
    }
    // The session's prepared battle parameters of a stack (the type and its
    // count): their cost. False when none can be prepared.
    virtual bool stack_cost(const char* type, std::int32_t count, std::int32_t& cost) {
        (void)type, (void)count, (void)cost;
        return false;
    }
    // Pushes the attack-parameter table of a text generator's battle
    // attack and answers the number of values pushed (0: none).
    virtual int push_attack_params(lua_State* state, const void* attack) {
        (void)state, (void)attack;
        return 0;
    }
    // The win bonus of a won battle granted without fighting, against the
    // adventure-map location's battle data (made on demand), registered with
    // the game UI; fills experience and reward unit. False when the current
    // location is no adventure map, or no bonus can be made.
    virtual bool make_win_bonus(fake_win_s& win) {
        (void)win;
        return false;
    }
    // Opens the retreat dialog of the bonus made last with the text.
    virtual void open_retreat_dialog(const fake_win_s& win, const std::u16string& text) { (void)win, (void)text; }
};

logic_battle_port_c& logic_battle_port();
// Null restores the default.
void set_logic_battle_port(logic_battle_port_c* port);

// The enemy-hero level that enemy_hero_level answers while a won battle is
// granted without fighting; -1 outside one.
std::int32_t fake_win_enemy_hero();
void set_fake_win_enemy_hero(std::int32_t hero);

// Adds the set's battle and unit-type bodies (enemy selectors, unit types,
// text generator battle data, item keys, the shop price, the granted win)
// to the "Logic" set.
void install_battle_lua_bodies();
