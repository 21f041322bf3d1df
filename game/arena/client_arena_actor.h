// The battle units on the board as far as the board and the arena location
// need them so far: client_arena_actor_c (a unit's side and the numbers of
// its parameter block the board and the army write-back read),
// client_chesspiece_c (a stack of the armies, with its current side) and
// client_pawn_c (an object unit: traps, boxes, bonuses, the boss).
//
// These are the least forms the board stands on; the full unit clients and
// their parameter blocks build on these declarations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/files/path.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_snapshot.h"
#include "game/atoms/client.h"

class aa_attack_c;
struct arena_actor_logic_params_s;
struct hit_info_s;
struct posthit_entry_s;
class chesscell_c;
class location_arena_data_c;

// Unit flags of a parameter block.
enum : std::uint32_t {
    UNIT_FLAG_MOVETYPE_MASK = 0x7u,
    UNIT_FLAG_REALDEATH = 0x8u,
    UNIT_FLAG_IMMOVE = 0x10u,
    UNIT_FLAG_TAKEDMG = 0x20u,
    UNIT_FLAG_OUT_OF_ARMY = 0x40u,   // spawned without an army slot: moral 0, never written back
    UNIT_FLAG_SMALL = 0x80u,
    UNIT_FLAG_OUT_OF_CONTROL = 0x100u,
    UNIT_FLAG_TRANSFORMED = 0x200u,  // the unit's class name is its "transformto" text
    UNIT_FLAG_NAMED = UNIT_FLAG_TRANSFORMED,
    UNIT_FLAG_HITPOINTBAR = 0x400u,
};

// Client flags of battle units.
enum : std::uint32_t {
    CLIENT_FLAG_SIDED = 0x1000u,      // an arena unit with a side
    CLIENT_FLAG_PAWN = 0x2000u,
    CLIENT_FLAG_AFTERMOVE = 0x8000u,  // a pawn with a "pl_aftermove" hook: acts after every turn
    CLIENT_FLAG_BOSS = 0x4000u,
    CLIENT_FLAG_DYING = 0x80000u,
    CLIENT_FLAG_ENEMY = 0x100000u,    // a pawn of side 4
    CLIENT_FLAG_MUST_DIE = 0x200000u,
    CLIENT_FLAG_DEAD = 0x400000u,
    CLIENT_FLAG_DAMAGE_LOG = 0x20000u,  // the damage log shows damage_log
    CLIENT_FLAG_ACTED = 0x800000u,    // a pawn's hook let it act this turn
};

class client_arena_actor_c : public client_c {
public:
    explicit client_arena_actor_c(atom_c* atom_in);
    // A unit standing on no arena (a screen's or a computation's): no atom,
    // the rules read the outside block (kept by the caller, may be null),
    // and the unit name serves scripts and screens.
    client_arena_actor_c(arena_actor_logic_params_s* outside, const char* unit_name);
    // The base's, then from the definition's "arena_params": a copy of
    // "script_data" as the unit's script values, the "ondamage" and
    // "onmakedamage" function names and "repl_label1".."repl_label4"; the
    // attached atoms list starts empty. The derived clients load the block.
    void init(const servlib::storage_folder_c* definition) override;
    // The unit's battle side (1, 2, 4, 8, 16; 0 none), by the first rule
    // that applies: a boss, or a pawn marked enemy, is 4; an army stack has
    // its current side; with_bonus, a pawn whose script data holds "bonus"
    // has the script data's unsigned "belligerent" (0 when absent); a spirit
    // and the battle's pet are 1; else the script data's "belligerent", or
    // the side the set-up stored for the unit (0: none).
    std::uint32_t get_belligerent(bool with_bonus = true) const;
    // The first attack of the unit's block with that name, or null.
    aa_attack_c* find_attack(const char* name) const;
    // The attack at the block's current-attack index, or null
    // (arena_script_support.cpp).
    aa_attack_c* get_current_attack() const;
    // Whether one of the unit's attacks is meant for a unit with no
    // creatures left ("deadonly").
    bool has_deadonly_attack() const;
    // The hex direction the unit faces.
    int get_direction() const;
    // The chance in percent of a critical hit: the effective "krit", for the
    // player's units while the session has a hero scaled by the morale
    // level's critical factor; rounded to the nearest (halves to even). out
    // receives 0.5.
    std::int32_t get_krit_chance(float& out) const;
    // Runs the post-hit functions of the list, the last entry first, each
    // with (damage, second amount, attacker, target, n, the entry's
    // parameter, flag bit 1, flag bit 0) answering (damage, second amount):
    // a number replaces the damage (a nil second scales the second amount
    // with it, a number replaces it). A missing or failing function, or one
    // answering no number, leaves the hit and is reported. After each entry
    // a damage of exactly 3000000 becomes 0 with flag bit 2, a negative one
    // its opposite with flag bit 0 cleared.
    static void do_posthit(hit_info_s& hit, client_arena_actor_c* attacker, client_arena_actor_c* target,
                           const std::vector<posthit_entry_s>& list, std::int32_t n);
    // Run on the attacking unit for a target knocked out: the knock-out
    // counter rises and the global "on_knockout" runs (with the counter, the
    // target and the longest time the queued events still take) inside the
    // unit's script contexts and an attack record aimed at the target's
    // cell; the record's results become move events, and an idle arena ends
    // the move after them. Off an arena: fatal.
    void on_knockout(client_arena_actor_c* target, aa_attack_c* attack);
    // The values of "repl_label1".."repl_label4" of the arena parameters.
    std::string replacement_labels[4];
    // The unit's name for scripts: empty for no unit, the atom's name while
    // it has one, else its unit name.
    static std::string get_unit_name(const client_arena_actor_c* unit);
    // The unit died: it leaves its carrier and its carried units, and its
    // atom (which must be animated: fatal otherwise) plays "dead"; true
    // when that animation started.
    virtual bool on_dead();
    // Off its carrier (whose list keeps its order); the units it carries
    // lose their carrier and the list empties.
    void detach_all();
    // The nearest cell of the board to the unit's position and the nearest
    // other one; the second is null unless the unit stands between them
    // (first closer by less than half a cell size). Off an arena: fatal.
    void get_cells(chesscell_c*& first, chesscell_c*& second) const;
    // The board cell nearest to the unit's position (null without a board
    // or cells). Off an arena: fatal.
    chesscell_c* get_cell() const;
    // The block in use regains health (combat values' heal); nothing
    // without a block.
    void heal(std::int32_t points);
    // Ends the unit's turn: its parameter block's end of turn with the
    // three flags (arena_turns.cpp).
    virtual void end_turn(bool defend, bool wait, bool completed);
    // The unit's round reset (its parameter block's).
    virtual void start_round();
    // Client flag 0x2000: the unit is a pawn.
    bool is_pawn() const { return (flags & CLIENT_FLAG_PAWN) != 0; }
    // The living health of the top creature (the block's, else none).
    std::int32_t top_health() const;

    // The queue position shown over the unit (0: none).
    std::int32_t order_number = 0;

    std::uint32_t side = 0;
    // The parameter block's unit flags, unit count, army slot (from 1; 0
    // none) and own name.
    std::uint32_t unit_flags = 0;
    std::int32_t count = 0;
    std::int32_t army_slot = 0;
    servlib::str_c block_name;
    // Spells on the unit whose "type" is "bonus" / "penalty", counted as
    // they are added.
    std::int32_t bonus_spells = 0;
    std::int32_t penalty_spells = 0;
    ~client_arena_actor_c() override;
    // The parameter block the battle set-up loaded for the unit (owned), and
    // the block the rules read (the owned one, or one lent by a caller).
    std::unique_ptr<arena_actor_logic_params_s> owned_params;
    // The unit's battle parameter block (not owned; null until loaded) and
    // its folder of script values ("last_dmg", "was_action", "creator").
    arena_actor_logic_params_s* logic_params = nullptr;
    servlib::storage_folder_c values;
    // The global Lua function run after the unit's action (empty: none).
    std::string after_action_script;
    // The global Lua functions run when the unit is damaged and when it
    // damages another (empty: none).
    std::string ondamage_script;
    std::string onmakedamage_script;
    // The script run when the unit attacks, and a script's text for the
    // damage log (shown with CLIENT_FLAG_DAMAGE_LOG).
    std::string onattack_script;
    std::string damage_log;
    // The unit is a hero's spirit.
    bool spirit = false;
    // The move state a walk sets: 0 while the unit moves, 1 once the move
    // is over; the attachments turn off and on with it (unit_attachments.cpp).
    void set_move_state(std::int32_t state);
    std::int32_t move_state = 1;
    // Half size and back (the small bit of the parameter block's unit
    // flags): make_small keeps the atom's scale and halves it, once;
    // make_big gives the kept scale back, only while the unit is small
    // (arena_damage_events.cpp).
    void make_small();
    void make_big();
    float saved_scale = 1.0f;

    // ---- appearance (unit_appearance.cpp) ---------------------------------------------------
    // The atom's uniform scale becomes s (its other transform parts kept),
    // then update_attachments.
    void set_scale(float s);
    // Replaces the diffuse texture of one of the atom's meshes (mesh -1: the
    // current one): an empty name removes the mesh's override material; a
    // material index names the mesh material whose "texDiffuse" changes;
    // material -1 makes a new override material of code 1 with the texture
    // and a white "cDiffuse". The atom must be an animated atom (fatal
    // otherwise); a mesh or material index outside its list changes nothing
    // (reported). The name is kept as diffuse_texture.
    void set_diffuse_texture(const char* name, std::int32_t material, std::int32_t mesh);
    // The attached atoms take the attach point of the unit's atom that bears
    // their name (the atom's own transform when it has none); the marker
    // atom (a chess piece's armour) takes the unit's position and the
    // atom's transform raised by 0.1.
    void update_attachments();
    std::string diffuse_texture;
    // Atoms carried along by the unit (weak: an atom that goes away leaves
    // an empty hook, skipped).
    std::vector<servlib::hook_s> attached_atoms;

    // ---- carried units (arena_support.cpp) ---------------------------------------------------
    // Takes the unit from its current carrier's list, lists it here once and
    // makes this unit its carrier. A unit never carries itself.
    void attach_unit(client_arena_actor_c* unit);
    // Units this one carries, and the unit carrying this one (null: none).
    // Both sides forget a unit that is destroyed.
    std::vector<client_arena_actor_c*> attached_units;
    client_arena_actor_c* carrier = nullptr;

    // ---- effect atoms (unit_attachments.cpp) -------------------------------------------------
    // Makes the atom of that definition on the unit's arena (fatal off an
    // arena) with the arena's next uid, lists it with the attached atoms,
    // places them all and plays its "start". A name already attached, or one
    // no atom can be made of, changes nothing; the atom must be animated
    // (fatal otherwise).
    void attach_atom(const char* name);
    // The first attached atom of that name plays "finish" and leaves the
    // list (the last one takes its place); it stays on the arena. An unknown
    // name changes nothing.
    void detach_atom(const char* name);
    // On: the attached atoms are placed, shown and play "turnon"; off: they
    // play "turnoff".
    void turn_attachments(bool on);
};

class client_chesspiece_c final : public client_arena_actor_c {
public:
    explicit client_chesspiece_c(atom_c* atom_in);
    // The current side: the side the stack fights for now.
    std::uint32_t current_side() const { return side; }
    // The first side ever set (the current one while none was set).
    std::uint32_t get_first_side() const { return first_side < 0 ? side : static_cast<std::uint32_t>(first_side); }
    // Stores the side; the first one set is also kept as the first side.
    void set_belligerent(std::uint32_t side_id);

    // ---- arena_chesspiece.cpp --------------------------------------------------------------
    // The target function: "choose_target" of the definition's "scripts",
    // else "ai_choose_target"; then the base's.
    void init(const servlib::storage_folder_c* definition) override;
    // The "after_move" hook (with the wait flag), then the base's end of
    // turn.
    void end_turn(bool defend, bool wait, bool completed) override;
    // The parameters the morale bonuses and the unit panel are measured
    // against: "a", "d" (without the morale bonuses), "i", "s", "h", "k",
    // and the first attack's "n" and "x".
    void update_init_pars();
    // The leadership rule for a stack that started with the player; true
    // when its out-of-control state changed.
    bool update_out_of_control(location_arena_data_c* data);
    // The stack's death: "dead" plays; on the board the piece becomes its
    // cell's corpse (an occupied cell) or dies on its own.
    bool on_dead() override;
    // A stack that started with the player: every attack whose hero skill
    // the hero now has at the level it asks is enabled. Others keep theirs.
    void unlock_skill_attacks();
    // The opacity factor (0..1) of the atom's current model; 1.0 when the
    // atom shows no model.
    float model_fade() const;
    // Writes (save) or restores a snapshot: the given stream, else the next
    // time-return slot (save) or the one before it (restore). False with a
    // "warning" message box when nothing was saved or the saved cell is
    // taken or blocked; check_only answers without changing anything.
    bool time_return(bool save, bool check_only, snapshot_stream_s* stream);

    std::int32_t first_side = -1;
    std::int32_t snapshot_slot = 0;
    snapshot_stream_s time_return_slots[2];
    snapshot_stream_s turn_snapshots[10];
    std::string target_function = "ai_choose_target";
    servlib::storage_folder_c init_pars;
    // The atom the piece wears as armour: blows at the piece strike it.
    servlib::hook_s armour;

    // ---- chesspiece_tag.cpp -------------------------------------------------------------------
    // The stack becomes the unit kind of that definition: a new atom made
    // with the arena's next uid carries this client (the old atom leaves the
    // board and the arena) at the client's place, scale and heading; a dead
    // stack plays "death" on it, a living one gets an idle brain; the
    // definition's "arena_params" give the damage hook, the movement type
    // and the real-death bit (its "moveattack" folder the keys of the
    // unit's move-attack), its "scripts" the target function; a diffuse
    // texture and the half size carry over. Off an arena, or with an atom
    // that is not animated, fatal. A tag no atom can be made of changes
    // nothing (reported).
    void change_tag(const char* tag);
};

// A folder of a unit's definition that must exist: fatal ("Folder not
// found: ") otherwise.
const servlib::storage_folder_c& arena_required_folder(const servlib::storage_folder_c* definition, const char* name);

class client_pawn_c final : public client_arena_actor_c {
public:
    // Client flags 0x1000 and 0x2000; 0x8000 when the atom's "scripts" name
    // a "pl_aftermove" hook.
    explicit client_pawn_c(atom_c* atom_in);

    // ---- arena_pawn.cpp ----------------------------------------------------------------------
    // The base's, then the parameter block from the definition's
    // "arena_params" (kind 13), the enemy bit from "isenemy" and the
    // must-die bit from "mustdieforwin" of "main". A definition without
    // either folder is fatal.
    void init(const servlib::storage_folder_c* definition) override;
    // Joining the battle: a pawn whose "main" says "isboss" becomes the
    // battle's boss when the battle has none yet, its health base (and top
    // health) and its effective attack raised by the difficulty's factors.
    void setup(location_arena_data_c* data);
    // The pawn's turn: with units left (or a "deadonly" attack), the hook
    // ("pl_aftermove" after a move, else "pawn_change_attack") decides
    // whether it acts; acting is a move command with its current attack.
    void take_turn(bool after_move);
    // Runs the hook of that key of the atom's "scripts" with the attack
    // context; no hook or a failed call (reported once) answers true.
    bool call_hook(const char* key, client_arena_actor_c* target, aa_attack_c* attack);
    // A struck pawn's answer instead of a strike back: "pl_hitback" with the
    // attacker as target and the pawn's current attack; it sets the acted
    // bit whatever the answer.
    bool on_hitback(client_arena_actor_c* attacker, aa_attack_c* attack);
    // "pl_onspawn", once the pawn stands on the arena.
    void on_spawn();
    // The boss's cell hooks ("boss_attack_cell", "cell_attack_boss") with the
    // cell and its boss part; false at once for a pawn that is no boss, and
    // false when the hook fails.
    bool boss_attack_cell(client_arena_actor_c* attacker, aa_attack_c* attack, const chesscell_c* cell);
    bool cell_attack_boss(client_arena_actor_c* attacker, aa_attack_c* attack, const chesscell_c* cell);
    // The pawn was killed: its "dead" animation plays (dying bit, its cell
    // freed, "ONDEAD" to its logic unit; true); without one it ends at once
    // (false).
    bool on_dead() override;
    // The end of the pawn: dead bit, no longer the boss, spells gone, then
    // the atom removed ("realdeath": nothing of the pawn may be touched
    // after) or a dead unit that skips its turns; then the battle decision.
    void die();
    // With the boss bit set the pawn leaves the battle's unit list and
    // queues (the battle forgets its boss) and the bit clears.
    void drop_boss();
    // Clears the acted bit, then the base's end of turn.
    void end_turn(bool defend, bool wait, bool completed) override;
    // The start of the pawn's turn: the acted bit clears.
    void turn_hook() { flags &= ~CLIENT_FLAG_ACTED; }
};
