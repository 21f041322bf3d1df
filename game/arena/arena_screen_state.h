// The battle screen's rule-side record: what the rules read and change of
// the player's decisions (the pending action and its flags, the selected
// attack's target mode and spread, the script's special spell, the spirit
// and pet modes, the hero's spells of the spell mode, the spirits' rest
// counts, the casket lock and the damage tally of the running action) and
// the rule steps on them. It is kept once here, so a battle runs whole
// without a screen; the battle screen (game/ui) fills and reads it and keeps
// only its own display state. The info-toggle bits live in the game UI's
// own flags word and are not repeated here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_attack.h"

class atom_c;
class client_c;
class client_arena_actor_c;
class game_location_arena_c;
class item_builder_c;
class location_arena_data_c;
class logic_unit_c;

// Pending action kinds the battle screen hands over.
enum : std::int32_t {
    ARENA_ACTION_NONE = 0,
    ARENA_ACTION_UNIT = 1,
    ARENA_ACTION_WAIT = 2,
    ARENA_ACTION_DEFEND = 3,
    ARENA_ACTION_SPELL = 4,
    ARENA_ACTION_SPIRIT = 5,
    ARENA_ACTION_PET = 6,
};

// Flags word of the battle screen (the rule-side bits; the screen keeps its
// display bits in its own word).
enum : std::uint32_t {
    ARENA_SCREEN_ACTION_PENDING = 0x40u,    // the player committed an action
    ARENA_SCREEN_SPELL_MODE = 0x200u,       // a hero spell is selected
    ARENA_SCREEN_WAIT = 0x800u,             // the current unit waits
    ARENA_SCREEN_END_MOVE = 0x1000u,        // the current unit defends
    ARENA_SCREEN_FINISHED = 0x4000u,        // the battle is finished (the pointer is hidden)
    ARENA_SCREEN_AUTOFIGHT = 0x8000u,       // the computer plays side 1
    ARENA_SCREEN_AUTOFIGHT_ENDING = 0x10000u,  // autofight ends when the next step begins
    ARENA_SCREEN_FIGHT_STARTED = 0x20000u,  // the tactics phase is over
    ARENA_SCREEN_END_SHOWN = 0x40000u,      // the battle is decided (input stays off)
    ARENA_SCREEN_DIRECTION_CHOICE = 0x80000u,  // the attack wants a direction picked
    ARENA_SCREEN_SPELLS_STALE = 0x100000u,  // the hero's spell list is rebuilt before its next use
    ARENA_SCREEN_PET_MODE = 0x10000000u,    // the pet's action is chosen
};

// A castable hero spell: the attack made from the spell's template at its
// level (owned), the template, its index in the owner's book (-1 - n for
// the owner's n-th scroll), the level (0 for a scroll) and the casting unit.
struct hero_spell_s {
    std::unique_ptr<aa_attack_c> attack;
    const item_builder_c* spell = nullptr;
    std::int32_t spell_id = -1;
    std::int32_t level = 0;
    logic_unit_c* owner = nullptr;
    // The spell's mana cost at the level is within the owner's mana.
    bool is_affordable() const;
};

// Damage of the running action to one client of one kind; the hook clears
// when the client dies.
struct damage_tally_s {
    servlib::hook_s client;
    std::int32_t amount = 0;
    std::int32_t kind = 0;
};

// Deletes an atom the screen state owns (its class stays incomplete here).
struct arena_atom_delete_s {
    void operator()(atom_c* atom) const;
};

struct arena_screen_state_s {
    arena_screen_state_s();

    static constexpr std::uint32_t kNoCasketLocation = 0x2u;  // location flag: no spirits here
    static constexpr std::uint32_t kLogicEventSpecialSpell = 4;
    static constexpr std::uint32_t kLogicEventModeEnded = 5;

    std::uint32_t flags = 0;
    // The committed target the turn driver takes.
    attack_selection_s pending_action;
    // Cells per target of the selected attack (-1: none selected), and the
    // spread value the selected attack set.
    std::int32_t target_mode = -1;
    std::int32_t target_spread = 0;
    // The attack a battle script started for the tactics phase (owned).
    std::unique_ptr<aa_attack_c> special_spell;
    // The spirit whose ability the player chose and that has not acted yet.
    client_arena_actor_c* spirit_action = nullptr;
    // The spirit atom the computer player sent for the hero last (its client
    // acts; kept until it sends the next one; computer_hero_actions.cpp).
    std::unique_ptr<atom_c, arena_atom_delete_s> computer_spirit;
    // The hero's spells of the spell mode and the selected one.
    std::vector<hero_spell_s> hud_attacks;
    std::int32_t hud_attack_index = -1;
    // Rounds each spirit still rests, under the spirit's name (never null).
    std::unique_ptr<servlib::storage_folder_c> countdowns;
    std::uint8_t casket_blocked = 0;
    std::vector<damage_tally_s> damage_tally;
    // Developer switch: every side counts as human-controlled.
    bool all_human = false;
    std::vector<std::string> tags;

    // The pending code with its target (see arena_belligerent_c::step):
    // nothing pending gives 0. With an action committed its attack is taken
    // (none: "current attack NULL when move ready", 0, the action stays
    // committed); the attack chain's preview is ended, the target copied out
    // and the commit cleared; then by precedence 5 spirit action, 4 spell
    // mode, 6 pet mode, 2 wait, 3 end of move (for these the wait and
    // end-move bits are cleared), else 1 (they stay).
    std::int32_t take_pending_action(location_arena_data_c* data, attack_selection_s& out);
    // The attack the next action uses: the special spell; else the acting
    // chess piece's current attack, the selected spell's in spell mode; the
    // spirit's attack when a spirit acts, the pet's in pet mode.
    aa_attack_c* get_action_attack(location_arena_data_c* data) const;
    // The selected hud_attacks entry (null outside the list).
    hero_spell_s* selected_hud_attack();
    // Zeroes the spread and clears the direction choice.
    void clear_action_mode();
    // Leaves an attack mode through the battle's logic event: with a special
    // spell the battle's attack cells are emptied and code 4 sent (false);
    // in spell mode the mode is left, the cells emptied and code 5 sent
    // (true). Else false. Paying for the spell is the screen's part.
    bool send_logic_event(location_arena_data_c* data);
    // With a spirit action or the pet mode the cells are emptied and code 5
    // sent; both are cleared in every case (the spirit is not deleted).
    void cancel_special_action(location_arena_data_c* data);
    // Adds to the tally record of the client and kind (a new one when
    // there is none). Nothing while overlays_hidden.
    void add_damage(client_c* client, std::int32_t amount, std::int32_t kind, bool overlays_hidden);
    void damage_tally_clear();
    // A round starts: every spirit's rest count falls by one (gone below 1)
    // and the casket may be used again.
    void on_round_start();
    // The rest count of a spirit (0 when none).
    std::int32_t spirit_rest(const char* spirit) const;
    // The casket may be used: not blocked, the location allows spirits and
    // the battle is no boss battle.
    bool can_use_casket(location_arena_data_c* data) const;
    // The unit (the hero's logic unit when null) may read its book: the
    // fight has started and its "book_times" is above 0.
    bool can_use_book(logic_unit_c* unit) const;
    // Adds a tag name when it is not listed yet.
    void add_tag(const char* name);
};
arena_screen_state_s& arena_screen_state();

// The attack chain's preview of the target (from the head, the first attack
// that shows one wins); when none does, the board's direction marks go.
void arena_chain_preview(aa_attack_c* head, game_location_arena_c* arena, const attack_selection_s& target);
// Sends the battle's logic event with the code for the arena (command id
// 10, executed at once; the battle data is bound first when it is not).
void arena_send_logic_event(location_arena_data_c* data, std::int32_t code);

// After a cast spell was paid: the caster (the hero when null) has one use
// of its book less ("book_times"; a spell dearer than the hero's "hi_magic"
// limit uses them all up, leaving -1), and a hero's spell of rounds 1 to
// 10 is counted in the statistic "spells_used" under the spell's name.
void record_spell_use(const item_builder_c* spell, logic_unit_c* caster, std::int32_t level);
// The highest mana cost after which a hero with "hi_magic" keeps his
// further casts (-1: no limit applies).
std::int32_t hi_magic_cost_limit(const logic_unit_c* hero);
