// aa_attack_c: one action a battle unit can take (strike after a walk,
// shoot, throw, resurrect, cast, a scripted ability, a spirit's act). The
// common record is read from one attack folder of the unit's definition: its
// damage table (a minimum and a maximum slot per damage type, each with its
// modificators), charges and reload, texts, feature sets and flags. The
// attack kinds derive from it and answer the virtual operations through
// which the battle screen, the computer player and the server commands use
// every kind alike.
//
// Several attacks of one unit may form a chain (one attack button): the head
// and, through the next links, the rest of its group in group order. The
// cell that the player points at names the attack of the chain that found
// it, and that attack acts.
//
// Kinds are created by type name through a fixed table of five rows whose
// creators the attack kinds install at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/arena_unit_params.h"

struct lua_State;
class aa_attack_c;
class atom_c;
class chessboard_cell_array_c;
class chesscell_c;
class cl_filter_c;
class client_arena_actor_c;
class game_location_arena_c;
class location_arena_data_c;
class item_builder_c;
class arena_belligerent_c;
class lua_BaseValue;
class LuaStateMachine_c;

// The value form of a damage entry: the unit parameters' slot.
using param_value_s = param_slot_s;

// A target selection: up to 19 cells (the first is the pointed cell), their
// count and the neighbour index the target is approached from (-1 none).
struct attack_selection_s {
    static constexpr std::int32_t kMaxCells = 19;
    attack_selection_s() = default;
    // One cell (count 0 for null) and the direction.
    attack_selection_s(chesscell_c* cell, std::int32_t direction_in)
        : count(cell != nullptr ? 1 : 0), direction(direction_in) {
        cells[0] = cell;
    }
    // Widens a selection to a pattern of N cells around its first cell:
    // the count becomes N (kept within 0..19); from 7 up slots 1-6 take the
    // six neighbours in direction order (missing ones empty); slots 7-18
    // are cleared; 19 fills slots 1-18 with every other cell within two
    // steps in board order (fewer at an edge, the rest empty). Below 7,
    // slots 1-6 keep what the caller put there (arena_script_target.cpp).
    void set_multi(std::int32_t multi);

    chesscell_c* cells[kMaxCells] = {};
    std::int32_t count = 0;
    std::int32_t direction = -1;
};

// The argument of an attack's execution.
struct attack_execute_params_s {
    game_location_arena_c* arena = nullptr;
    std::uint32_t side = 0;
    attack_selection_s selection;
    std::uint8_t allow_retaliation = 0;
    std::uint8_t is_retaliation = 0;
    std::uint8_t computer = 0;
    std::uint8_t spare = 0;
};

// What calc_cells of every attack of a chain receives.
struct attack_cell_query_s {
    game_location_arena_c* arena = nullptr;
    std::uint32_t side = 0;
    chessboard_cell_array_c* available = nullptr;
    chessboard_cell_array_c* last = nullptr;  // may be null
    chesscell_c* owner_cell = nullptr;
    location_arena_data_c* battle_data = nullptr;
    arena_belligerent_c* side_record = nullptr;
    std::uint8_t computer = 0;
    std::uint8_t enemy_adjacent = 0;
};

// Flags word of an attack.
enum : std::uint32_t {
    ATTACK_AD_FACTOR = 0x1u,
    ATTACK_BASE_ATTACK = 0x2u,
    ATTACK_MOVEATTACK = 0x4u,
    ATTACK_DONTUSENEARENEMY = 0x8u,
    ATTACK_NO_OWNER_CELL = 0x20u,
    ATTACK_SHOWDMG = 0x40u,
    ATTACK_NONEXTIFENEMY = 0x80u,
    ATTACK_CHAIN_HEAD = 0x100u,
    ATTACK_DISABLED = 0x200u,
    ATTACK_DEADONLY = 0x400u,
    ATTACK_AI_IGNORE = 0x800u,
    ATTACK_NO_HINT = 0x1000u,
    ATTACK_ALWAYS_HINT = 0x2000u,
    ATTACK_ENDMOVE = 0x4000u,
    ATTACK_STRUCK = 0x8000u,
};

// Moves (charges) value meaning "unlimited".
constexpr std::int32_t ATTACK_MOVES_UNLIMITED = -100;

// The groups of one unit while its attacks are created: attacks whose
// folder names a "group" are collected here and chained afterwards.
struct attack_group_list_s {
    struct member_s {
        aa_attack_c* attack = nullptr;
        std::int32_t order = 0;
    };
    struct group_s {
        std::int32_t id = 0;
        std::vector<member_s> members;
    };

    // Adds the attack to the group of that id (a new group at the end when
    // none has it yet).
    void add(std::int32_t group_id, std::int32_t order, aa_attack_c* attack);
    // Chains every group: sorted by order (equal orders keep the order of
    // definition), the first becomes head, and gets showdmg when no member
    // has it; each member's next link names the following member.
    void link_chains();

    std::vector<group_s> groups;

    // The list attack constructors add to (null outside the creation of one
    // unit's attacks).
    static attack_group_list_s* current();
    static void set_current(attack_group_list_s* list);
};

// The result of one blow, computed at once and applied at the blow's time.
struct damage_result_s {
    client_arena_actor_c* target = nullptr;
    std::int32_t damage = 0;
    std::int32_t rage = 0;
    std::int32_t killed = 0;
    std::int32_t new_health = 0;
    std::int32_t new_count = 0;
    std::string damage_animation;
    std::string death_animation;
    std::uint32_t flags = 0;
    std::uint32_t pet_emotion = 0;
};

// Result flags.
enum : std::uint32_t {
    DAMAGE_NO_FOLLOWUP = 0x1u,
    DAMAGE_HEALING = 0x2u,
    DAMAGE_SPECIAL = 0x4u,
    DAMAGE_NO_NUMBER = 0x8u,
    DAMAGE_HALVES = 0x10u,
    DAMAGE_KILLED_NUMBER = 0x20u,
    DAMAGE_STRIKE_BACK = 0x40u,
    DAMAGE_INPUT_FLAG = 0x80u,
};

// What the damage function answers and the post-hit scripts may change.
struct hit_info_s {
    float damage = 0.0f;
    float rage = 0.0f;
    std::string damage_animation;
    std::string death_animation;
    std::uint32_t flags = 1;  // 1 strike back, 2 the caller's input flag, 4 no floating number
};

// Move-attack options that other parts read (other kinds answer 0).
enum : std::uint32_t {
    MOVEATTACK_ANSWERABLE = 0x100u,
    MOVEATTACK_NO_RETALIATION = 0x800u,
};

// The minimum and maximum total damage shown for an attack.
struct attack_damage_range_s {
    std::int32_t min = 0;
    std::int32_t max = 0;
};

class aa_attack_c : public servlib::hook_target_c {
public:
    using creator_t = std::unique_ptr<aa_attack_c> (*)(client_arena_actor_c* owner,
                                                       const servlib::storage_folder_c* folder);

    // Reads the attack folder (null: the defaults). base_attack_default is
    // the kind's default of the base_attack flag.
    aa_attack_c(const char* type_name, client_arena_actor_c* owner, const servlib::storage_folder_c* folder,
                bool base_attack_default);
    ~aa_attack_c() override;
    aa_attack_c(const aa_attack_c&) = delete;
    aa_attack_c& operator=(const aa_attack_c&) = delete;

    // ---- the type table ----------------------------------------------------------------------
    // The table's rows are "moveattack", "throw", "respawn", "scripted" and
    // "spell"; the attack kinds install their creators. False for a name
    // that is not a row.
    static bool set_creator(const char* type_name, creator_t creator);
    // A new attack, or null: an empty name silently, a name without a row
    // or creator with "Attack not found: %s".
    static std::unique_ptr<aa_attack_c> create_by_type(const char* type_name, client_arena_actor_c* owner,
                                                       const servlib::storage_folder_c* folder);

    // ---- the kinds' operations ---------------------------------------------------------------
    virtual bool is_instant() const = 0;
    virtual bool check_selection(game_location_arena_c* arena, std::int32_t value, attack_selection_s& selection) = 0;
    virtual std::int32_t calc_cells(attack_cell_query_s& query) = 0;
    virtual bool v_execute(const attack_execute_params_s& params) = 0;
    virtual bool get_cursor(std::string& cursor, game_location_arena_c* arena, const attack_selection_s& selection) = 0;
    virtual bool show_preview(game_location_arena_c* arena, const attack_selection_s& selection);
    // The attack that acts for a cell this attack found.
    virtual aa_attack_c* resolve() { return this; }
    // The attack was used: the reload restarts; true when its moves ran out.
    // Every kind's use ends in the base one, which marks the use as counted.
    virtual bool use();
    virtual float get_damage_factor(chesscell_c* attacker_cell, chesscell_c* target_cell, std::int32_t direction);
    // The range of the showdmg attack of the chain from here on.
    virtual void get_damage_range(attack_damage_range_s& range) const;

    // The throw attack's penalty (1.0 for every other kind).
    virtual float throw_penalty() const { return 1.0f; }
    // The move-attack's option word (0 for every other kind).
    virtual std::uint32_t move_options() const { return 0; }
    // False for a scripted attack whose script marks its damage as not
    // counted in the statistics.
    virtual bool counts_damage() const { return true; }
    // A scripted attack answers true with the name of the spell it runs
    // (empty without one); other kinds answer false.
    virtual bool spell_log_name(std::string& out) const {
        (void)out;
        return false;
    }
    // The move-attack reads its own keys again from the folder (a stack
    // changed to another unit kind keeps the attack); other kinds keep
    // theirs.
    virtual void reread_params(const servlib::storage_folder_c& folder) { (void)folder; }

    // ---- damage (arena_damage.cpp) -----------------------------------------------------------
    // Fills the result without changing the target; the caller sets the
    // input flags (0x40, 0x80, 0x1) first. With an item (a spell's or an
    // item's blow) the damage function runs in that item's use context for
    // the hero, at the level given as item_owner.
    void calc_damage(damage_result_s& result, client_arena_actor_c* target, float factor, const item_builder_c* item,
                     std::int32_t item_owner, std::int32_t mode, bool skip_attacker_scripts, bool sure_critical);
    void run_posthit_scripts(hit_info_s& hit, client_arena_actor_c* attacker, client_arena_actor_c* target,
                             const item_builder_c* item, std::int32_t item_owner, std::int32_t mode,
                             bool skip_attacker_scripts);
    bool can_provoke_retaliation(const client_arena_actor_c* target) const;
    // Applies a result: statistics, numbers, rage, health and count, death,
    // then a strike back or the end of the move (unless 0x1).
    void apply_damage(const damage_result_s& result, bool retaliate, bool counter);
    // A result that kills the whole stack.
    void fill_instant_kill(damage_result_s& result, client_arena_actor_c* target);

    // ---- damage table ------------------------------------------------------------------------
    std::int32_t damage_type_count() const { return static_cast<std::int32_t>(damage_types_.size()); }
    std::int32_t damage_type_index(const char* type) const;
    std::int32_t get_min_damage(std::int32_t type) const;
    std::int32_t get_max_damage(std::int32_t type) const;
    std::int32_t get_base_min_damage(std::int32_t type) const;
    std::int32_t get_base_max_damage(std::int32_t type) const;
    // Sums over the damage types, wrapping as 32-bit.
    std::int32_t get_total_min_damage() const;
    std::int32_t get_total_max_damage() const;
    void set_damage(std::int32_t type, std::int32_t min, std::int32_t max);
    // An unknown type logs "Resistance not found: %s" and attaches nothing.
    bool attach_damage_modificators(const char* type, param_modificator_s* min_node, param_modificator_s* max_node);
    void add_min_damage_modificator(const char* type, param_modificator_s* node);
    void add_max_damage_modificator(const char* type, param_modificator_s* node);
    const param_value_s& min_slot(std::int32_t type) const { return damage_[static_cast<std::size_t>(type)]; }
    const param_value_s& max_slot(std::int32_t type) const {
        return damage_[damage_types_.size() + static_cast<std::size_t>(type)];
    }
    // Every damage slot, minima first then maxima (snapshots walk them).
    std::size_t damage_slot_count() const { return damage_.size(); }
    param_value_s& damage_slot(std::size_t index) { return damage_[index]; }

    // ---- charges -----------------------------------------------------------------------------
    // An enabled attack that is reloading, or (with limited moves) has used
    // some of its moves (arena_attack_choice.cpp).
    bool needs_charge_or_reload() const;
    std::int32_t add_moves(std::int32_t amount);
    void exhaust();
    // The end of a completed move made with this attack counts its use
    // (`use`), unless the move's strike has counted it already: one move
    // is one use. Clears the mark either way.
    void tick();
    // The owner's turn begins or ends: a use counted before (a strike back
    // in another unit's turn, a strike of the turn that ended) is not a use
    // of the next move.
    void clear_use_mark() { use_counted_ = false; }
    void make_ready() { reload_countdown = 0; }
    // A spirit's upgrade line changes a damage base (arena_support.cpp): the
    // minimum (or maximum) entry of the damage type of that name gets the
    // value added (mode 1) or set (mode 0); any other mode, or a name not in
    // the damage type list, changes nothing.
    void adjust_min_damage(const char* type, std::int32_t value, std::int32_t mode);
    void adjust_max_damage(const char* type, std::int32_t value, std::int32_t mode);
    // The effect atom that shows the attack's device on the struck unit, made
    // but not yet on the board: the core's hit matrix names it in the row of
    // the struck unit's class and the column of the device. Null without a
    // device, without the unit's name, without that row or cell, or without
    // an atom definition of the cell's text. The placement is the owner's
    // device point when its model has one, else the struck unit's own
    // transform; a "spawnscale" of the effect scales its first three rows and
    // becomes the atom's scale. lead_time gets the cell's value: how long
    // before the blow the effect appears.
    std::unique_ptr<atom_c> spawn_device(float& lead_time, float transform[16], client_arena_actor_c* struck);
    // The preview of the chain from this attack on for the target: the
    // arena's preview bit clears, then each attack of the chain in turn is
    // asked until one shows a preview (true); when none does, every
    // direction mark of the board is cleared and the answer is false.
    bool show_preview_chain(game_location_arena_c* arena, const attack_selection_s& target);

    // ---- features and skills -----------------------------------------------------------------
    // Whether any bit of the set is one of the attack's features.
    bool has_features(const servlib::buf_granula_c& set) const;
    // Whether any bit of the set is one of the attack's nfeatures.
    bool has_nfeatures(const servlib::buf_granula_c& set) const;
    // Enables the attack when the hero's level of the required skill is at
    // least the level named.
    void check_required_skill();

    // ---- chains ------------------------------------------------------------------------------
    aa_attack_c* next() const { return next_.get<aa_attack_c>(); }
    void set_next(aa_attack_c* attack) { next_.set_target(attack); }
    bool has_flag(std::uint32_t flag) const { return (flags & flag) != 0; }

    static bool chain_is_instant(aa_attack_c* head);
    static bool chain_applicable(aa_attack_c* head, game_location_arena_c* arena, std::int32_t value,
                                 attack_selection_s& selection);
    static bool chain_cursor(aa_attack_c* head, std::string& cursor, game_location_arena_c* arena,
                             const attack_selection_s& selection);
    // The chain's target cells; the head's selection mode, or -1 for a dead
    // owner with a deadonly attack.
    static std::int32_t calc_avcells(aa_attack_c* head, game_location_arena_c* arena, std::uint32_t side,
                                     chessboard_cell_array_c& available, chessboard_cell_array_c* last,
                                     bool computer);
    // Calls "beforeatk" (with a game UI), then the chain's v_execute in
    // order; true when one acted.
    static bool execute(aa_attack_c* head, const attack_execute_params_s& params);
    // The atom on a cell the attack can hit, or null.
    static atom_c* get_cell_target(aa_attack_c* attack, game_location_arena_c* arena, chesscell_c* cell,
                                   bool boss_test);
    // Whether a unit of one of the sides in the mask stands next to the cell.
    static bool enemy_adjacent(const chesscell_c* cell, std::uint32_t side_mask);
    // The cell the unit stands on in the arena (null when none).
    static chesscell_c* unit_cell(game_location_arena_c* arena, const client_arena_actor_c* unit);

    // ---- Lua (arena_attack_lua.cpp) ----------------------------------------------------------
    // The global function called with the table and the two flags for one
    // captured result; null after a failed call (reported), the stack as it
    // was.
    static std::unique_ptr<lua_BaseValue> call_lua(LuaStateMachine_c& lua, const char* name,
                                                   const lua_BaseValue& table, bool flag1, bool flag2);
    // Runs the script over the list (or the query's available cells) with
    // this attack's run record pushed.
    void run_fixavcells(const char* script, attack_cell_query_s& query, chessboard_cell_array_c* list);
    // Hands the path to the function as {cell, id, dir} tables; true when it
    // answered more than one known cell id, which then become the path.
    bool run_fixpath(const char* script, const attack_execute_params_s& params, chessboard_cell_array_c& path,
                     bool flag1, bool flag2);

    // ---- the record --------------------------------------------------------------------------
    client_arena_actor_c* owner = nullptr;
    std::string device;
    std::string device_point;
    std::string picture;
    std::string picture_small;
    std::string attack_id;
    std::string name;
    std::string require_skill;
    servlib::storage_folder_c custom_params;
    const char* type_name = "";
    std::u16string warning = u"sw_default";
    std::u16string infohint;
    std::u16string special_log;
    std::u16string special_log2;
    std::u16string log_label;
    std::u16string log_image;
    std::string hint_gen_script;
    std::u16string hinthead;
    std::u16string hint;
    std::u16string hint_config;
    // The unit filter built from the "conditions" folder (null when absent):
    // target cells and a retaliation's choice of attack read it.
    std::unique_ptr<cl_filter_c> conditions;
    std::uint32_t flags = 0;
    std::int32_t distance = 1;
    std::int32_t moves_left = ATTACK_MOVES_UNLIMITED;
    std::int32_t moves = ATTACK_MOVES_UNLIMITED;
    std::int32_t reload_countdown = 0;
    std::int32_t reload = 0;
    servlib::buf_granula_c nfeatures;
    servlib::buf_granula_c features;
    std::int32_t cycle = 0;
    std::uint8_t hide_moves = 0;
    std::string script_highlight;

private:
    servlib::hook_s next_;
    std::vector<std::string> damage_types_;
    std::vector<param_value_s> damage_;  // minima, then maxima
    bool use_counted_ = false;
};

// The feature names of the configuration ("features"), trimmed.
std::vector<std::string> arena_feature_names();
// Whether two feature bit sets share a bit; whether a set has none.
bool attack_bits_meet(const servlib::buf_granula_c& a, const servlib::buf_granula_c& b);
bool attack_bits_empty(const servlib::buf_granula_c& a);
// The text of an attack folder's child, 8-bit or wide; empty when absent or
// no text (the attack kinds read their own keys with it).
std::string attack_folder_text(const servlib::storage_folder_c& folder, const char* key);
// Pushes the attack-parameter table of a hint script's attack (name,
// moves_left, reload_left, hide_moves, and the attacking unit type's
// parameters of the attack through its metatable); answers 1.
int arena_push_attack_params(lua_State* L, const aa_attack_c& attack);
