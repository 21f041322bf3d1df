// The battle parameter block of a unit: seventeen named parameters and one
// resistance per damage type, each a base, a floor and a chain of named
// modificators; the post-hit functions, the small rule fields read from the
// unit's "arena_params" and the stack's count and health.
//
// Rules change a unit only by attaching and removing named modificators, so
// every value is recomputed from its base on each read and every temporary
// change is undone by name. Modificator nodes are shared by reference count
// between the block's registry and the chains they are attached to; removal
// by name only clears the attached bit, and purge_detached (or the turn and
// round passes) drop the detached nodes later.
//
// The core's atom data table builds one display block per unit type from the
// type's "arena_params" folder (the loader arena_install gives it) and owns
// it; arena_unit_params finds it by the type's name.
#pragma once

#include "game/core/core_owned.h"

#include "engine/servlib/memory/buf.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class aa_attack_c;
class arena_form_port_c;
class client_arena_actor_c;
class game_ui_port_c;
class item_builder_c;
struct lua_State;
class logic_unit_c;
struct snapshot_stream_s;
namespace servlib {
class storage_folder_c;
}

// ---- modificators -------------------------------------------------------------------------

// Where a modificator comes from: a name and its numbers. A duration of -100
// is permanent.
struct param_modificator_desc_s {
    char name[64] = {};
    std::int32_t flat = 0;
    std::int32_t percent_base = 0;
    std::int32_t percent_current = 0;
    std::int32_t group = 0;
    std::int32_t duration = -100;
    std::uint8_t expire_on_damage = 0;
    std::uint8_t expire_on_turn = 0;

    // name empty, flat = value, the rest 0, permanent.
    static param_modificator_desc_s from_value(std::int32_t value);
    // From script arguments starting at stack index first: flat, percent of
    // base, percent of current, duration, expire on damage, group, expire on
    // turn; absent ones keep the defaults (flat 1, permanent). Numbers are
    // rounded to the nearest integer; a duration of 0 is permanent. The
    // caller names it.
    static param_modificator_desc_s from_lua(lua_State* state, int first);
    // From text elements starting at first: flat, percent of base, percent
    // of current, duration, expire on damage (a truth word), group, name.
    // Missing elements keep the defaults (flat 1, permanent); text that is
    // no number gives 0.
    static param_modificator_desc_s from_strings(const std::vector<std::string>& items, std::size_t first);
    // Copies the name, cut to 63 characters.
    void set_name(const char* text);
};

// A node of a modificator chain: a description with its links. The maker
// holds the first reference; attaching to a chain and registering add one
// each.
struct param_modificator_s : param_modificator_desc_s {
    // A new node (references 1, stamp 0xFFFF, detached) from the
    // description, named replacement_name when that is not null.
    static param_modificator_s* make(const param_modificator_desc_s& desc, const char* replacement_name = nullptr);

    void add_ref() { ++references; }
    // Drops one reference; the last frees the node.
    void release();
    // Takes over the description's name, numbers and flags.
    void assign(const param_modificator_desc_s& desc);

    std::uint32_t references = 1;
    std::uint16_t stamp = 0xFFFF;
    bool attached = false;
    // Scratch of a snapshot write: the node's position in its block's list
    // (checked against the list before use; stale values are harmless).
    std::int32_t snap_position = -1;
    param_modificator_s* next_in_group = nullptr;
    param_modificator_s* next_group = nullptr;

private:
    param_modificator_s() = default;
    ~param_modificator_s() = default;
};

// The global pass counter: raised before every end of turn, round start and
// after-damage cleanup of any unit. It never yields 0xFFFF, the stamp of a
// new node, so a new node is always handled by the next pass.
std::uint16_t next_param_pass_stamp();
// Sets the counter (tests: a wrap).
void set_param_pass_stamp(std::uint16_t value);

// The passes over one group from first on; nodes carrying the stamp are
// skipped, every other node is handled and stamped. The duration pass stops
// at the first permanent node without stamping it.
void tick_modificator_group(param_modificator_s* first, std::uint16_t stamp);
void expire_group_on_damage(param_modificator_s* first, std::uint16_t stamp);
void expire_group_on_turn(param_modificator_s* first, std::uint16_t stamp);

// A parameter, a resistance or a damage slot. The chain is a list of groups
// in ascending group key; the slot holds one reference to each linked node.
struct param_slot_s {
    param_slot_s() = default;
    param_slot_s(std::int32_t base_in, std::int32_t floor_in) : base(base_in), floor(floor_in) {}
    param_slot_s(const param_slot_s&) = delete;
    param_slot_s& operator=(const param_slot_s&) = delete;
    param_slot_s(param_slot_s&& other) noexcept;
    param_slot_s& operator=(param_slot_s&& other) noexcept;
    ~param_slot_s();

    // The base run through every group (nodes named excluded do not count),
    // at least the floor.
    std::int32_t effective(const char* excluded = nullptr) const;
    // The same before the floor applies.
    std::int32_t effective_unfloored(const char* excluded = nullptr) const;
    // Links the node into its group (after the group's first node) or as a
    // new group in key order; one more reference, attached bit set.
    void attach(param_modificator_s* node);
    // Unlinks the node and drops the chain's reference.
    void unlink(param_modificator_s* node);
    // Unlinks every detached node.
    void purge_detached();
    // Unlinks everything, clearing the attached bit of each node.
    void clear();

    std::int32_t base = 0;
    std::int32_t floor = 0;
    param_modificator_s* chain = nullptr;
};

// ---- the block ----------------------------------------------------------------------------

enum arena_param_e : std::int32_t {
    PARAM_SPEED = 0,
    PARAM_ATTACK,
    PARAM_DEFENSE,
    PARAM_HEALTH,
    PARAM_INITIATIVE,
    PARAM_MORAL,
    PARAM_DEFENSEUP,
    PARAM_DFACTOR,
    PARAM_DISSPEC,
    PARAM_DISRELOAD,
    PARAM_DISMOVE,
    PARAM_SKIPMOVE,
    PARAM_AUTOFIGHT,
    PARAM_HITBACK,
    PARAM_HITBACKPROTECT,
    PARAM_KRIT,
    PARAM_LEADERSHEAP,
    PARAM_COUNT  // also the index of every unknown name
};

// The parameter names as data and scripts spell them; an unknown name (or
// null) gives PARAM_COUNT.
const char* arena_param_name(std::int32_t index);
std::int32_t get_unit_param_index(const char* name);
// The same for a name of known length (a script's string): entries of
// another length are passed over without comparing bytes.
std::int32_t get_unit_param_index(std::string_view name);

// The damage type names: the game UI's resistance names, or without a game
// UI the comma-separated "resistances" of the game configuration.
std::vector<std::string> arena_damage_type_names();

// Rule word fields.
enum : std::uint32_t {
    RULE_KNOCKOUT_MASK = 0xFFu,
    RULE_LOSTSTACK_SHIFT = 8,
    RULE_TOTRADIUS_SHIFT = 16,
    RULE_TOTTYPE_SHIFT = 20,
    RULE_RARESHOP = 1u << 24,
    RULE_ARENAONLY = 1u << 25,
    RULE_SKIP_NEXT_END_OF_TURN = 1u << 26,
};

// State flags.
enum : std::uint32_t {
    STATE_LEADERSHIP_EXCEEDED = 0x1u,
    STATE_TURN_TAKEN = 0x2u,
    STATE_ROUND_BIT2 = 0x4u,
    STATE_DURATIONS_PENDING = 0x8u,
    STATE_THROWER = 0x10u,
};

// A function a unit runs after it hits (master) or is hit (slave).
struct posthit_entry_s {
    std::int32_t duration = -100;
    std::string function;
    std::string parameter;
    std::uint8_t removal_mark = 0;
};

// A spell on a unit: its record in the session's spell table (its name and
// its parameter "type"), turns left (-100 permanent), whether damage ends
// it, and its own named values on this unit.
struct actor_spell_s {
    const item_builder_c* spell = nullptr;
    std::int32_t duration = -100;
    std::uint8_t dod = 0;
    std::unique_ptr<servlib::storage_folder_c> parameters;
};

struct arena_actor_logic_params_s final : core_owned_c {
    explicit arena_actor_logic_params_s(client_arena_actor_c* owner_in = nullptr);
    ~arena_actor_logic_params_s() override;
    arena_actor_logic_params_s(const arena_actor_logic_params_s&) = delete;
    arena_actor_logic_params_s& operator=(const arena_actor_logic_params_s&) = delete;

    // Fills the block from a unit's arena parameters (kind 12 army stack,
    // 13 object, 14 spirit; params may be null). unit_name names the unit
    // in messages. The definition is mod content: every value is checked.
    void load(std::int32_t kind, const servlib::storage_folder_c* params, std::int32_t count_in, std::int8_t slot_in,
              bool default_attack, const char* unit_name);

    // ---- values
    std::int32_t get_speed() const;  // 1..88
    std::int32_t get_speed_unclamped() const { return params[PARAM_SPEED].effective(); }
    std::int32_t get_moral() const;  // -5..5; 0 out of army
    std::int32_t get_moral_unclamped() const { return params[PARAM_MORAL].effective(); }
    std::int32_t get_disreload() const { return params[PARAM_DISRELOAD].effective(); }
    param_modificator_s* get_modificator_chain(std::int32_t index) const { return params[index].chain; }

    // ---- modificators
    // False when an attached node of the same (non-empty) name took over the
    // new node's values instead.
    bool register_modificator(param_modificator_s* node);
    void add_modificator(std::int32_t index, const param_modificator_desc_s& desc);
    void add_resistance_modificator(const char* type, const param_modificator_desc_s& desc);
    // Detaches the first attached node of that name, or with prefix every
    // attached node whose name begins with it.
    void remove_modificators(const char* name, bool prefix);
    void purge_detached();
    // An attached registered node of that name.
    bool has_modificator(const char* name) const;

    // ---- features
    // An attack's target filter: the unit has a feature of nfeatures, or
    // features is not empty and the unit has none of it.
    bool rejects_features(const servlib::buf_granula_c& nfeatures, const servlib::buf_granula_c& features) const;

    // ---- resistances (unknown type: "Resistance not found: %s", 0)
    std::int32_t get_resistance(const char* type) const;  // at most 100
    std::int32_t get_base_resistance(const char* type) const;
    std::int32_t damage_type_index(const char* type) const;

    // ---- spells
    // The same spell again takes the new duration and dod only; a new one is
    // appended and raises the owner's bonus or penalty counter by its "type".
    void add_spell(const item_builder_c* spell, std::int32_t duration, std::uint8_t dod);
    actor_spell_s* find_spell(const char* name) const;
    // Removes the spell's "@par@", "@dmg@" and "@res@" modificators and its
    // entry (the others keep their order).
    void remove_spell(const char* name);
    void remove_all_spells();

    // ---- post-hit functions
    enum posthit_list_e { POSTHIT_MASTER, POSTHIT_SLAVE };
    void set_posthit(const char* function, std::int32_t duration, const char* parameter, posthit_list_e list);

    // ---- turns
    void end_turn(bool defend, bool wait, bool completed);
    std::int32_t start_round();
    void reset_hit_counter() { hit_counter = 0; }
    // Three-way initiative order: initiative, unclamped speed, level, health
    // base, then the owners' atom uids.
    std::int32_t compare_turn_order(const arena_actor_logic_params_s& other) const;

    // The leadership a creature of the type costs the owner: less the
    // owner's item bonuses for the type (logic_unit_c::leadership_cost);
    // without a type name or an owner, the block's own.
    std::int32_t leadership(const char* unit_type, const logic_unit_c* owner) const;

    client_arena_actor_c* owner = nullptr;
    std::u16string features_label;
    std::u16string features_hints;
    std::int32_t top_health = 10;
    std::int32_t count = 10;
    std::int32_t movement_left = 0;
    std::int32_t current_attack = 0;
    std::int32_t hit_counter = 0;
    std::int32_t skip_counter = -100;
    std::int32_t script_health = 0;
    param_slot_s params[PARAM_COUNT];
    std::vector<param_slot_s> resistances;  // empty until loaded
    std::int32_t resistance_count = 0;
    std::vector<param_modificator_s*> modificators;  // one reference each
    std::vector<std::unique_ptr<actor_spell_s>> spells;
    std::int32_t initial_count = 10;
    std::int32_t leadership_value = 0;
    std::int32_t cost = 1;
    servlib::buf_granula_c features;  // one bit per name of the feature list
    std::int8_t race = -1;
    std::int8_t slot = -1;
    std::uint8_t level = 1;
    std::uint8_t ooc = 0;
    std::uint32_t rule_word = 0;
    std::vector<posthit_entry_s> master_hits;
    std::vector<posthit_entry_s> slave_hits;
    std::string morale;
    std::string startspell;
    std::string transformto;
    std::string each_turn_script;
    // The battle log's replacement labels "repl_label1".."repl_label4"
    // (empty when absent).
    std::string repl_labels[4];
    std::int32_t knockouts = 0;
    std::uint32_t unit_flags = 0;
    std::uint32_t state_flags = 0;
    // The moves the unit has left (battle scripts read and set them).
    std::int32_t moves_left = 0;
    // The edge word: bits 16..19 the edge mask, bits 20..23 the edge value.
    std::uint32_t edge_word = 0;
    // The effective maximum health the last round rescale saw (0: none yet).
    std::int32_t remembered_max_health = 0;
    std::u16string morale_reasons;
    // The unit's attacks in definition order (chains link some of them).
    std::vector<std::unique_ptr<aa_attack_c>> attacks;

    // The attack at the current attack index (null outside the list).
    aa_attack_c* current_attack_record() const;
    // Appends to the attack list (null is ignored).
    void add_attack(std::unique_ptr<aa_attack_c> attack);
    // The attack's index in the list, -1 when it is not there.
    std::int32_t get_attack_index(const aa_attack_c* attack) const;
    // The first attack of that kind ("moveattack", "throw", …), or null.
    aa_attack_c* find_attack_by_type(const char* type) const;
    // Without a name every attack is charged by amount; with one only the
    // first attack of that name (aa_attack_c::add_moves: 0 refills).
    void charge_attacks(std::int32_t amount, const char* name);

    // ---- attack choice (arena_attack_choice.cpp) ----------------------------------------
    // The base attack becomes current: the first chain head with
    // base_attack that is not disabled, else the first chain head with
    // base_attack, else none (index -1). (Other places call it
    // select_default_attack.)
    void select_base_attack();
    // Whether the attack can be used now against the sides of the mask:
    // reloaded, with moves left (or unlimited), not a "dontusenearenemy"
    // attack beside a unit of those sides, not a "deadonly" attack of a
    // dead owner whose cell is taken.
    static bool attack_available(const aa_attack_c& attack, std::uint32_t hostility);
    // Makes the attack at the index current when it is in the list,
    // available and not current yet; true when the index changed.
    bool select_attack(std::uint32_t hostility, std::int32_t index);
    // Hands the first later special attack (a chain head that is no base
    // attack) that is enabled, available and not "ai_ignore" to
    // select_attack; true when one was found.
    bool select_next_attack(std::uint32_t hostility);
    // Every attack is reloaded.
    void clear_reload_counters();
    // Some attack of the list needs charging or reloading.
    bool needs_charge_or_reload() const;

    // ---- the battle screen's unit panel (unit_panel.cpp) -----------------------------------
    // Beside "bp_right": ten action-point icons (green: points left, blue:
    // the rest of the speed, grey: beyond it); and the first three special
    // attacks (chain heads, no base attack, not disabled) in the buttons
    // "b_spec_1".."b_spec_3" with their cooldown mask, charge counter and
    // usability, each button's click selecting its attack. Overlays are made
    // only on controls that carry none yet, so a second call stacks nothing.
    void update_form(arena_form_port_c& screen);

    // ---- snapshots (unit_snapshot.cpp) -----------------------------------------------------
    // Writes the block into the stream or reads it back, by the stream's
    // mode: counters, spells (their end not announced, the owner's counters
    // untouched), post-hit lists (a stored count that differs from a list's
    // length is reported; entries are only overwritten), the modificator
    // nodes once each with their links as list positions, and every slot's
    // base and chain. Read only into the block that wrote it, in the same
    // run: spells are kept by reference.
    void serialize(snapshot_stream_s& stream);

    // (count - 1) x get_health (combat_values.h) + top health in 64 bits,
    // saturated to 32-bit.
    std::int32_t total_health() const;

private:
    void drop_detached_from_registry();
    // The "attacks" of the parameters (or the default move-attack), chained
    // by their groups.
    void load_attacks(const servlib::storage_folder_c* folder, bool default_attack, const char* unit_name);
    void remove_spell_modificators(const actor_spell_s& entry);
    std::vector<std::string> damage_types_;
};

// The game configuration's text parameter, 8-bit (other characters read
// '?'); empty when absent.
std::string arena_config_text(const char16_t* name);
// The game UI while one exists, else null.
game_ui_port_c* arena_game_ui();
// The comma-separated pieces of the text, trimmed of blanks and tabs when
// asked.
std::vector<std::string> arena_split_list(const std::string& text, bool trim);

// The race list: the comma-separated "races" of the game configuration,
// each name trimmed.
std::vector<std::string> arena_race_names();

// The record of a unit type (through the core's atom data table), or null
// for a type without atom data or "arena_params".
const arena_actor_logic_params_s* arena_unit_params(const char* unit_type);

// Installs what the arena answers so far: the core's loader of unit
// records, the leadership source of the armies, and the unit-type answers
// of the logic side's battle port (level and race; no battle runs yet), and
// the world objects' arena port with its scene effects (arena_effects_port).
void arena_install();
