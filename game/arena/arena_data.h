// location_arena_data_c: the data of one battle, kept by the session data
// under the arena's data name. So far it holds what the board and the
// arena's deactivation read: the battle's unit list, its side records with
// their hostility masks, the boss unit, the turn queues and the outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/servlib/maths/timer.h"
#include "game/arena/arena_belligerent.h"
#include "game/arena/chessboard.h"
#include "game/location/location_data.h"
#include "game/logic/cmd_server.h"

class aa_attack_c;
class atom_c;
class client_arena_actor_c;
class client_base_c;
class client_pawn_c;
class client_c;
class cmd_server_c;
class game_location_arena_c;
class hero_c;
class logic_unit_c;
class win_arena_bouns_s;
struct arena_screen_state_s;


// Outcome codes (also the ids of the outcome messages).
enum : std::int32_t {
    ARENA_OUTCOME_VICTORY = 1,
    ARENA_OUTCOME_DEFEAT = 2,
    ARENA_OUTCOME_UNDECIDED = 3,
};

// A record of the developer-mode turn history: the unit list and both
// queues as they stood after an action (not owned).
struct turn_history_rec_s {
    std::vector<client_arena_actor_c*> units;
    std::vector<client_arena_actor_c*> round_queue;
    std::vector<client_arena_actor_c*> wait_queue;
    bool written = false;
};

class location_arena_data_c final : public location_data_c, public servlib::timer_subscriber_c {
public:
    location_arena_data_c(location_data_owner_c* owner, const char* name) : location_data_c(owner, name) {}
    // Every live client still listed leaves through remove_client (no new
    // round starts, no event horizon opens while the record goes); stored
    // records are deleted; the reward container is released.
    ~location_arena_data_c() override;

    // ---- the battle's life (arena_data.cpp) -------------------------------------------------
    // Readies the record for a battle in the arena: the session counts the
    // battle; the seeds are drawn anew from the seed and the count (see
    // battle_seeds); every client on the arena not listed yet joins
    // (add_client; a box only with a logic unit, bound now when missing);
    // the record then takes the arena's state (capture); the battle is not
    // over; sides 1 (mask 28, the hero's logic unit) and 4
    // (mask 19, enemy_unit) are made when no side exists.
    void begin_battle(game_location_arena_c* arena, std::uint32_t seed);
    // The seeds begin_battle draws: seed2 from the seed, then from its
    // hash plus a third of the battle count; seed1 from seed2's hash.
    static void battle_seeds(std::uint32_t seed, std::uint32_t battle_count, std::uint32_t& seed1,
                             std::uint32_t& seed2);
    // A battle record is never saved.
    std::unique_ptr<servlib::storage_folder_c> save(servlib::storage_folder_c* context, std::uint32_t mode) override;
    // The unit joins the side record of its side (made when missing with
    // the mask and logic unit its id gets: 2 mask 28, 4 and 8 mask 19 with
    // enemy_unit, 16 mask 15, any other id - 1 too - mask 0). The record has
    // room for four sides: a fifth is refused (reported). A unit the record
    // lists already is not listed again.
    void add_to_side(client_arena_actor_c* unit);

    // ---- participants (arena_data.cpp) --------------------------------------------------------
    // A client joining the battle's location: listed (the base's); an arena
    // unit joins the unit list (the pet never, no unit twice); a chess piece
    // joins its side, and one of side 1 adds its count to its name's entry
    // of the "latest_battle_units" statistics (a medal check follows); a
    // pawn runs its join step (it may become the boss).
    void add_client(client_base_c* client) override;
    // A client leaving: an arena unit also leaves the battle: a pawn drops
    // its boss role, a chess piece its side record; it leaves the queues,
    // its cell's trap or armour mark, the unit list and the re-entry pool;
    // with both passes empty and units left a new round starts (with the
    // battle screen open), else the queue display is renumbered; the
    // current unit leaving an open screen's battle opens the event horizon.
    void remove_client(client_base_c* client) override;
    // The first boss of the battle: kept, with the boss flag (0x40) set;
    // false when the battle has one already.
    bool set_boss(client_pawn_c* unit);
    // The unit leaves the round and wait queues and the unit list (order
    // kept); true when it was the boss, which the battle then forgets.
    bool remove_unit(client_arena_actor_c* unit);
    // The enemy's logic unit, also the logic unit of the first side 4; the
    // hero leading it (by the unit's ".ehero") lends its mana to the unit's
    // "mana" item, as limit and then as count.
    void set_enemy_unit(logic_unit_c* unit);
    logic_unit_c* get_enemy_unit() const { return enemy_unit; }
    // The hero record leading the enemy unit; null without a unit or hero.
    const hero_c* get_enemy_hero() const;
    // The intellect the battle's scripts see: a given pawn's "intellect" of
    // its script data (1 when absent); else the current unit's: for a chess
    // piece of side 1 or 2 the hero's "intellect" items (1 without a hero),
    // of side 4 or 8 the enemy hero's intellect (1 without one); 1 for
    // anything else.
    std::int32_t get_intellect(client_arena_actor_c* unit);
    // Leadership × count of every unit in the battle now, summed by the
    // side the unit reports: 1 and 2 into friendly, 4 and 8 into enemy.
    // Returns enemy / max(1, friendly): unlike strength_ratio (taken once
    // at the start, side 1 only) it follows the battle as it goes.
    float get_leadership_totals(std::int64_t& enemy, std::int64_t& friendly) const;
    // Flags bit: the battle has a boss (set_boss); the battle screen reads it.
    static constexpr std::uint32_t kBossFlag = 0x40u;

    arena_belligerent_c* get_belligerent(std::uint32_t id) const;
    // A side record (replacing one of that id).
    arena_belligerent_c* add_belligerent(std::uint32_t id, std::uint32_t hostility);
    std::int32_t get_outcome_code() const { return outcome; }
    // Empties the unit list and the turn queues.
    void reset_queues();
    // The countdowns of the battle reach finish_battle.
    void on_timer(std::uint32_t id) override { finish_battle(id); }

    // ---- turn order and rounds (arena_turns.cpp) -------------------------------------------
    // The acting unit: the head of action_queue, else of round_queue, else
    // the tail of wait_queue; with empty passes a new round starts first
    // unless no_new_round.
    client_arena_actor_c* get_current_actor(bool no_new_round);
    void next_move(bool defend, bool wait, bool completed, bool end_current);
    void start_round();
    void apply_subturn_modificators();
    void pass_or_defend(bool defend);
    void act_again(client_arena_actor_c* unit, bool force);
    void postpone_to_wait_queue(client_arena_actor_c* unit);
    bool in_round_queue(const client_arena_actor_c* unit) const;
    bool in_wait_queue(const client_arena_actor_c* unit) const;
    bool has_round_queue() const { return !round_queue.empty(); }
    bool round_queue_has_several() const { return round_queue.size() > 1; }
    bool has_action_queue() const { return !action_queue.empty(); }
    client_arena_actor_c* get_current_pawn();
    bool take_pending_actor();
    bool unit_can_act(const client_arena_actor_c* unit) const;
    void replace_unit(client_arena_actor_c* old_unit, client_arena_actor_c* new_unit);
    void on_unit_death(client_arena_actor_c* unit);
    void process_departures(bool defend, bool wait, bool completed);
    // Lists the unit in departures unless it is listed already
    // (arena_support.cpp).
    void add_departed(client_arena_actor_c* unit);
    void renumber_queue();
    void turn_transition(bool merge);
    // After a battle script asked for it (the run's resort byte, the units
    // it named in resort_units): the units still to act this round are
    // sorted anew behind the acting one, and the list is spent. A named
    // unit that has already acted, waits or has left gains no turn by it.
    void resort_turn_order();
    // ---- rejoining, target cells and the turn history (arena_turn_history.cpp) --------------
    // A revived unit joins its side's record and the unit list (once each);
    // an "immove" unit with movement left waits in reentry_pool with its hit
    // counter reset.
    void rejoin_unit(client_arena_actor_c* unit);
    // Empties both target cell lists and every cell's highlights.
    void clear_target_cells();
    // Developer mode: the next history record takes the unit list, both
    // queues and every chess piece's turn snapshot (the oldest record gives
    // way in a full ring).
    void snapshot_turn_history();
    // Developer mode: one record back (true) or forward; a step beyond the
    // oldest or the newest record, or onto a record whose units no longer
    // all stand in the battle, changes nothing. True when it stepped.
    bool step_turn_history(bool back);
    // Developer mode: both queues from their heads ("<atom name>.<uid> "
    // each) as the green screen info lines "1st move..." and "2nd move..."
    // for half a second; the battle screen's update calls it.
    void show_queue_debug() const;
    static constexpr std::int32_t kHistorySize = 10;
    std::int32_t history_head = 0;
    std::int32_t history_tail = 0;
    turn_history_rec_s history[kHistorySize];
    // Friendly chess pieces (first side 1 or 2, in control, alive) and
    // hostile units (living must-die pawns, chess pieces of first side 4 or
    // 8 or current side 16).
    std::int32_t count_friends() const;
    std::int32_t count_enemies() const;
    // Gives the unit another side: nothing when it has that side already;
    // else the side is stored (a chess piece's first side too while unset),
    // and the first side record that lists the unit loses it to the record
    // of the new side (add_to_side). A unit no record lists only changes its
    // side value.
    void set_unit_side(client_arena_actor_c* unit, std::uint32_t side);
    // ---- the battle decision, found items and pet emotions (battle_decision.cpp) -------------
    // Decides the battle when one side has no living unit (the friendly
    // count first: both sides gone is a defeat); true when it decided now.
    bool check_battle_over();
    // Ends the battle at once by a script (countdown code 5).
    void end_battle_by_script();
    // Queues the found-items notification (needs the hero's client).
    void notify_found_items(win_arena_bouns_s* container, bool won);
    // The pet's figure plays the animation "petemotions" lists for the
    // event; true when one was started.
    bool play_pet_emotion(std::int32_t event);
    // The enemy's leadership total (sides 4 and 8) is more than twice the
    // player's (sides 1 and 2); the first answer holds for the battle.
    bool is_enemy_much_stronger();
    // Hostile units not in the list (living must-die pawns, chess pieces
    // of first side 4 or 8 or current side 16).
    std::int32_t count_enemies_except(const std::vector<client_arena_actor_c*>& except) const;
    // False as soon as a living army-slot stack of the enemy (current side
    // 4, not out of the army) is found.
    bool is_enemy_army_gone() const;
    // The army snapshots at battle start (with the hero's ".spirits" copy
    // and the strength totals) and at battle end; a boss takes enemy entry 0.
    void record_armies_before();
    void record_armies_after();
    // Entry index of the allies of armies_before from the first element of
    // the statistics list of that name (unchanged when it is no list).
    void set_extra_army_entry(const char* statistic, std::int32_t index);

    // ---- the battle end (battle_end.cpp) ---------------------------------------------------
    // The countdown callback: 0 next move, 1 the battle end, 2 leave the
    // arena, 3 defeat splash, 4 defeat exit, 5 script exit. Codes 2, 4 and
    // 5 may destroy this record: nothing runs after them.
    void finish_battle(std::uint32_t code);
    // Settles the battle after its result dialog (won) or an escape:
    // compensation, win streak, reward, the countdown that leaves.
    void settle_battle(bool escaped, bool won);
    // Leaves the arena for its return location and drops this record.
    void leave_arena();
    // Stops the battle where it stands (the game UI ends): the battle counts
    // as over, its countdowns and the computer's planned commands are
    // dropped, so no turn, end or exit step runs after it.
    void stop_battle();
    // Replaces the reward container (one reference held; null releases).
    void set_win_bonus(win_arena_bouns_s* bonus);
    // The countdown on the core's logic timer (0.1 s code 0 after a death,
    // wait or defence).
    void arm_countdown(double seconds, std::uint32_t code);

    // ---- attack selection and target cells (arena_target_cells.cpp) -----------------------
    // The attack at the index becomes the current unit's current attack and
    // its cells are computed (count receives calc_avcells' answer); false
    // when nothing changed or the change was refused (then the attack before
    // stays, unless the screen's logic event took the case over).
    bool select_attack(std::int32_t index, std::uint32_t side, std::int32_t& count);
    // Computes and (for the player) marks the attack's cells.
    bool prepare_attack_cells(aa_attack_c* attack, std::uint32_t side, std::int32_t& count);
    // The same for the attack of a hero's spirit found by name.
    bool prepare_spirit_attack_cells(atom_c* spirit, const char* attack_name, std::uint32_t side,
                                     std::int32_t& count);
    // Marks the current unit's cell, both lists and the units.
    void mark_current_cells(const arena_belligerent_c& side);
    // The next target step of a multi-step attack (the count for a computer
    // side, the screen's cursor choice for the player).
    std::int32_t select_next_target(aa_attack_c* attack);
    // Marks the list: a hostile chess piece's cell "avlast" (layer 0), every
    // other cell the name on the layer; cells with their own highlight stay.
    void mark_cells(const chessboard_cell_array_c& list, const char16_t* name, int layer, std::uint32_t hostility);
    // Removes the marker effects (last first) and empties the list.
    static void clear_marker_effects(std::vector<void*>& list);

    // ---- the turn driver (arena_turns.cpp) -------------------------------------------------
    // Codes: 0 a tick, 3 battle start, 4 and 5 after a move (5 merges the
    // re-entering units); every other code reaches only the sides.
    void drive_turn(std::int32_t code);
    void after_action();
    // The morale of the player's army (side 1's hero) and of the enemy's
    // (no hero), then every stack's leadership control test.
    void check_control();
    // The morale part of check_control.
    void compute_morale();
    // The configured spell ("spell_ooc" / "spell_buc" of "arenacommon") run
    // as an item attack on the record's cells for side 1; nothing without
    // one.
    void cast_spell_ooc(const attack_selection_s& targets);
    void cast_spell_buc(const attack_selection_s& targets);
    void run_start_attacks();
    void exec_item_attack(const char* name, client_arena_actor_c* owner, const attack_selection_s& targets,
                          std::uint32_t side, bool per_turn, std::int32_t second_flag);

    std::vector<client_arena_actor_c*> units;  // not owned, in battle order
    std::vector<client_arena_actor_c*> round_queue;
    std::vector<client_arena_actor_c*> wait_queue;
    std::vector<client_arena_actor_c*> reentry_pool;
    std::vector<client_arena_actor_c*> action_queue;
    std::vector<client_arena_actor_c*> departures;
    client_arena_actor_c* pending_actor = nullptr;
    // Units a battle script asked to have their turn place worked out again.
    std::vector<client_arena_actor_c*> resort_units;
    std::int32_t round = 0;
    std::uint8_t battle_over = 0;
    std::uint8_t ai_done = 0;
    chesscell_c* ai_state = nullptr;  // the computer's planned cell
    std::string ai_attack_name;       // and the attack planned for it
    std::vector<std::unique_ptr<cmd_server_c>> ai_commands;
    // The set-up's random state (seeded when the battle data is made) and
    // the "@tdf" flag of the army line.
    std::uint32_t seed2 = 0;
    std::uint8_t tdf = 0;
    chessboard_cell_array_c available_cells;
    chessboard_cell_array_c avlast_cells;
    std::vector<std::unique_ptr<aa_attack_c>> executed_attacks;
    // The arena the battle is fought in (its location, when that is an
    // arena; null otherwise).
    game_location_arena_c* arena_location() const;
    // The hero's and the enemy's logic
    // units and the hero's own client (null when none).
    logic_unit_c* hero_unit = nullptr;
    logic_unit_c* enemy_unit = nullptr;
    client_arena_actor_c* hero = nullptr;
    // Rounds started within one next_move call: a battle where no unit can
    // ever act stops after this many (logged once).
    static constexpr std::int32_t kMaxRoundsPerMove = 100;

private:
    // drive_turn's codes other than 0 (battle start, turn transitions).
    void drive_turn_code(std::int32_t code);
    // An idle frame while a computer side counts its pause down for the unit
    // it paused for last: counts on and answers true when everything the
    // full tick reads still says so (the arena open and the battle's, no
    // battle end, no queued command or out-of-order unit, the same unit
    // heading the round and able to act, its side's only record, turns and
    // health left, no human control, no autofight ending, pause left); else
    // false and nothing changed. Inlined into the arena's tick: the idle
    // frame is one call.
    [[gnu::always_inline]] inline bool tick_pause(const game_location_arena_c& arena);
    // The pause the last tick counted down (side record, its place among
    // the records, their number, the unit, never null); null side when
    // none.
    arena_belligerent_c* pause_side_ = nullptr;
    std::size_t pause_side_index_ = 0;
    std::size_t pause_side_count_ = 0;
    client_arena_actor_c* pause_unit_ = nullptr;
    // The screen record (it lives as long as the program), found once
    // instead of on every frame.
    const arena_screen_state_s* pause_screen_ = nullptr;
    // The screen flags the pause holds only while (flags & mask) == want:
    // no autofight ending, and for side 1 (a side's id is fixed) the
    // screen's autofight on. One test instead of one per flag.
    std::uint32_t pause_screen_mask_ = 0;
    std::uint32_t pause_screen_want_ = 0;
    friend class game_location_arena_c;
    // Queues the unit's spells' each-turn attacks behind the queued events.
    void queue_turn_spells(client_arena_actor_c* unit);
    bool stalled_logged_ = false;
    // The arena whose battle_data() answers this record without a type test
    // (it forgets the record when it goes, the record forgets itself there).
    game_location_arena_c* typed_by_ = nullptr;
    // Set while the destructor lets the listed clients go.
    bool closing_ = false;

public:
    std::vector<std::unique_ptr<arena_belligerent_c>> sides;
    client_pawn_c* boss = nullptr;
    std::int32_t outcome = ARENA_OUTCOME_UNDECIDED;
    // Flags word (0x200: cleared by each applied blow), the rage the last
    // computed blow gives, the unit whose move runs and the hero's pet.
    std::uint32_t flags = 0;
    std::int32_t last_rage = 0;
    client_arena_actor_c* current_unit = nullptr;
    // The current unit when a battle script killed it during its own move.
    client_arena_actor_c* current_unit_died = nullptr;
    client_arena_actor_c* pet = nullptr;
    // Ends of moves that reached the battle (move_event_move_done_s); the
    // turn order reads them.
    std::int32_t moves_done = 0;

    // ---- the decision and the end ------------------------------------------------------------
    // The army snapshots, the reward container (one reference), the copy of
    // the hero's ".spirits", the pet's animated figure, the enemy strength
    // and its ratio to the player's; enemy_army_gone is recorded at a defeat.
    // (last_rage is the rage the decision adds to the hero's "rage" item.)
    battle_armies_s armies_before;
    battle_armies_s armies_after;
    win_arena_bouns_s* win_bonus = nullptr;
    servlib::storage_folder_c hero_spirits;
    client_c* pet_figure = nullptr;
    std::int64_t enemy_strength = 0;
    float strength_ratio = 1.0f;
    // The names of the spirits that acted in this battle (a spirit's first
    // action earns experience at full factor).
    std::vector<std::string> spirit_exp_names;
    std::uint8_t enemy_army_gone = 0;
    // is_enemy_much_stronger's answer: 0 not asked yet, 1 no, 2 yes.
    std::uint8_t enemy_much_stronger = 0;
    // ---- ground points (arena_script_target.cpp) ---------------------------------------------
    // Places off the board that battle scripts name as -(index + 1): the
    // index of a point within squared ground distance 1.0 of (x, z), else
    // the index of (x, z) appended.
    std::int32_t add_point(float x, float z);
    // False for an index outside the list.
    bool get_point(std::int32_t index, float& x, float& z) const;
    std::vector<std::pair<float, float>> ground_points;
};
