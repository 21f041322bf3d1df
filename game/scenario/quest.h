// Quests: small state graphs of the story. A quest has nodes (its states),
// transitions between them that carry a condition and a list of logic
// actions, journal stages, reward slots, three journal texts and a few
// numbers. The session's quest library holds every quest of the data (never
// run); a quest the player takes is a copy of its library entry that lives in
// the logic server's running pool (quest_pool.h) and advances there.
//
// The storage form (one folder per quest) serves the library and the save
// game alike. Quest folders come from session data, mods and saves: every
// index read from them is checked before use.
#pragma once

#include "game/core/core_delayed_code.h"
#include "game/scenario/condition.h"
#include "game/scenario/logic_action.h"
#include "game/logic/embryo_world_port.h"

#include "engine/servlib/memory/hook.h"
#include "engine/servlib/storage/storage.h"

#include <cstdint>
#include <memory>
#include <vector>

class logic_unit_c;
class quest_c;

// Entering a node sets the state of the journal stage with that uid.
struct stage_act_s {
    std::uint32_t stage = 0;
    std::uint32_t state = 0;
};

class quest_node_c {
public:
    static constexpr std::uint32_t kInitial = 1;
    static constexpr std::uint32_t kActive = 2;
    static constexpr std::uint32_t kRewardPoint = 4;

    explicit quest_node_c(const servlib::storage_name_t& label) : label(label) {}
    virtual ~quest_node_c() = default;

    // "STGACT" (when there are acts), "qe", "x", "y", "f", "t"; the folder is
    // named by the label.
    std::unique_ptr<servlib::storage_folder_c> save() const;
    void load(const servlib::storage_folder_c& folder);

    servlib::storage_name_t label;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t flags = 0;
    std::vector<stage_act_s> acts;
    std::int32_t qe = 0;  // quest state set on entering; 0 = none
};

// A transition: its base is the transition's action list.
class quest_transition_c : public action_container_c {
public:
    static constexpr std::uint32_t kAnySource = 1;
    static constexpr std::uint32_t kInverted = 2;
    static constexpr std::uint32_t kChoiceModulo = 4;
    static constexpr std::uint32_t kChoiceFallback = 8;

    quest_transition_c() = default;
    ~quest_transition_c() override = default;

    std::unique_ptr<servlib::storage_folder_c> save() const;
    // A non-folder under "c" or among "oc"'s non-empty entries is fatal.
    void load(const servlib::storage_folder_c& folder);
    // A copy for a running quest: flags masked to 4 bits, the choice text and
    // the index lists copied, conditions and actions cloned through their
    // storage forms (authoring coordinates are not copied).
    void copy_from(const quest_transition_c& other);

    // Whether the transition fires in this step (sources, targets, condition).
    bool is_enabled(quest_c& quest);
    // Moves the targets; true when some node was entered.
    bool fire(quest_c& quest);

    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t flags = 0;
    std::unique_ptr<condition_simple_c> condition;
    servlib::storage_name_t choice;
    std::vector<std::uint32_t> sources;
    std::vector<std::uint32_t> targets;
    // Parallel to targets; entries may be null, and the list may be shorter.
    std::vector<std::unique_ptr<condition_simple_c>> target_conditions;

private:
    bool target_condition_fails(std::size_t index, const condition_ctx_s& context) const;
};

struct quest_stage_s {
    servlib::storage_wstr_t label;
    std::vector<std::uint32_t> acts;  // actor ids
    std::uint32_t uid = 0;
    std::int32_t state = 0;
};

// A reward object: its reward point "qcpi" (written first) and the box
// embryo's own keys, which the embryo box keeps; until the box exists in this
// build they are carried as read, so nothing of a reward is lost.
class quest_reward_c {
public:
    quest_reward_c() = default;
    void save(servlib::storage_folder_c& folder) const;
    // Reads "qcpi" (-1 when absent) and keeps every other item but the slot's
    // own "qrcpi".
    void load(const servlib::storage_folder_c& folder);

    std::int32_t qcpi = -1;
    servlib::storage_folder_c box;
};

struct quest_reward_slot_s {
    servlib::hook_s record;  // the embryo world's record; none until placed
    embryo_world_record_s* record_ptr() const { return record.get<embryo_world_record_s>(); }
    std::unique_ptr<quest_reward_c> reward;
    std::int32_t qrcpi = -1;
    // The reward object's point when there is one, else the slot's.
    std::int32_t effective_point() const { return reward ? reward->qcpi : qrcpi; }
};

class quest_c {
public:
    // Flags word: stored bits, then run-time bits (never stored).
    static constexpr std::uint32_t kListed = 1;
    static constexpr std::uint32_t kStoredBit2 = 2;
    static constexpr std::uint32_t kPeriodic = 4;
    static constexpr std::uint32_t kStoredFlags = 7;
    static constexpr std::uint32_t kUpdated = 0x10000;
    static constexpr std::uint32_t kRestep = 0x20000;

    // States.
    static constexpr std::int32_t kActive = 0;
    static constexpr std::int32_t kFailed = 1;
    static constexpr std::int32_t kCompleted = 2;
    static constexpr std::int32_t kClosed = 3;

    // Fired transitions remembered for firing in one step.
    static constexpr std::size_t kMaxFired = 64;
    // Catch-up steps of a periodic quest in one update.
    static constexpr int kMaxPeriodicSteps = 1000;

    quest_c();
    virtual ~quest_c();

    // The words the per-update pass reads come first, side by side.
    std::uint32_t flags = kListed;
    std::int32_t sta = kFailed;
    std::uint8_t changed = 0;
    quest_c(const quest_c&) = delete;
    quest_c& operator=(const quest_c&) = delete;

    virtual std::unique_ptr<quest_node_c> create_node(const servlib::storage_name_t& label);
    virtual std::unique_ptr<quest_transition_c> create_transition();

    // A running copy of a library quest (texts shared, stages and nodes
    // copied, conditions and actions cloned, state 1), bound to its unit.
    static std::unique_ptr<quest_c> copy_of(const quest_c& library);

    // ---- storage --------------------------------------------------------------------------
    // The quest's storage folder (unnamed).
    std::unique_ptr<servlib::storage_folder_c> save() const;
    // Missing keys read as 0 (cpi as -1); nodes, transitions, slots and
    // stages end with exactly the folder's entries.
    void load(const servlib::storage_folder_c& folder);
    // Hooks the unit "quest_<uid>" of the session's registry; reported when
    // there is none.
    void bind_unit();
    logic_unit_c* unit() const;

    // ---- look-ups ---------------------------------------------------------------------------
    // The first node with that label (byte for byte), or null.
    quest_node_c* find_node(const char* label) const;
    // The node at an index taken from data, or null past the array.
    quest_node_c* node_at(std::uint32_t index) const;
    std::int32_t find_stage(std::uint32_t uid) const;
    // The state of the stage at the index; 4 past the list.
    std::int32_t stage_state(std::int32_t index) const;

    // ---- progress ---------------------------------------------------------------------------
    // Starts (or restarts) the quest: stages 0, state active, initial nodes
    // entered, the quest's dialogs given to their actors, a step queued for
    // the next core tick, actors flagged changed.
    void begin();
    // Tests every transition, then leaves, runs and fires the enabled ones.
    void step();
    // The per-update pass; true when it stepped.
    bool update();
    // Whether update has anything to do (a pending notification, or an
    // active quest that is periodic or touched): the pool's cheap test.
    bool update_due() const {
        // One test in the common case of nothing to do.
        if (((flags & (kPeriodic | kUpdated | kRestep)) | changed) == 0) return false;
        return changed != 0 || sta == kActive;
    }
    // Every request also takes the quest's dialogs from their actors.
    void set_state(std::uint32_t state);
    void set_node_active(const char* label, bool on);
    void toggle_node(const char* label);
    bool is_node_active(const char* label) const;
    // Adds this quest's task counts to the session's actors (one per listed
    // actor of each stage in state 1; nothing for a closed quest).
    void count_tasks() const;

    // ---- node processing (shared by begin, transitions and node operations) --------------
    // Sets the node's active bit and the updated bit, takes the reward point
    // and the stage acts (while the game UI exists), then the node's state.
    void enter_processing(std::uint32_t index);
    // enter_processing followed by the quest-change notice (on).
    void enter_node(std::uint32_t index);
    // Clears the active bit and gives the notice (off).
    void leave_node(std::uint32_t index);
    // The quest-change notice for a labelled node.
    void notice(const quest_node_c& node, bool on) const;

    // ---- rewards and contracts (quest_rewards.cpp) ------------------------------------
    // The listener of a contract's completion box: the point whose rewards
    // wait for the player's confirmation (done 0), or none yet (done 1).
    // The quest owns it; the box reaches it by hook, so an answer after the
    // quest is gone does nothing.
    class kontrakt_ok_flush_reward_c final : public servlib::hook_target_c {
    public:
        explicit kontrakt_ok_flush_reward_c(quest_c* quest) : quest_(quest) {}
        // Hands out the point's rewards when done is 0, then deletes itself
        // (through the quest); the answer is always handled.
        bool answer();

        std::int32_t point = -1;
        std::uint8_t done = 1;

    private:
        quest_c* quest_;
    };

    // Ties every reward slot to its record of the embryo world, named prefix
    // + "_" + uid + "_" + slot position: found, or made as a box from the
    // slot's reward object (a slot without one stays without a record).
    void place_rewards(const char* prefix, embryo_world_if_c& world);
    // A node entered: a slot of that point moves cpi there (reward-point bit
    // clear) or hands its rewards out (bit set); with the bit set and no
    // slot of that point, the rewards of cpi are handed out.
    void select_reward_point(std::uint32_t node_index, bool reward_point);
    // Gives the hero the rewards of a point, then updates the hero's title.
    void hand_out_rewards(std::int32_t point);
    // The completion of state 2 while the game UI exists: a contract whose
    // box is up waits for the player; otherwise the rewards of cpi now.
    void handle_completion();
    // The reward text of the due rewards (the "reward" tag of quest texts):
    // the "reward" label, then each due record's text and ", ", the last
    // ", " made ".".
    servlib::storage_wstr_t reward_text() const;
    // The contract-completion box, with its listener.
    void show_completion_message();
    kontrakt_ok_flush_reward_c* listener() const { return listener_.get(); }
    // The title the completed quests of the running pool earn (empty: none).
    static const char* hero_title();
    // Gives the hero that title once (the "hero_change_title" script, then a
    // variable of the title's name).
    static void update_hero_title();

    // The condition context of transitions and target conditions.
    condition_ctx_s condition_context();

    std::uint32_t uid = 0;
    std::uint32_t etm = 0xFFFFFFFFu;
    std::vector<quest_stage_s> stages;
    servlib::storage_wstr_t name;
    servlib::storage_wstr_t task;
    servlib::storage_wstr_t done;
    std::uint32_t tkact = 0;
    std::vector<quest_reward_slot_s> rewards;
    std::uint32_t prd = 1111;
    std::uint32_t dif = 0;
    double tick = 0.0;
    std::vector<std::unique_ptr<quest_node_c>> nodes;
    std::vector<std::unique_ptr<quest_transition_c>> transitions;
    std::int32_t cpi = -1;

private:
    // The step queued by begin: runs once at the next core tick; it goes
    // with the quest, so a quest deleted before then is never stepped.
    class step_quest_c final : public core_delayed_code_c {
    public:
        explicit step_quest_c(quest_c* quest) : quest_(quest) {}
        void run() override { quest_->step(); }

    private:
        quest_c* quest_;
    };

    void apply_stage_acts(const quest_node_c& node);
    void flag_actors_changed() const;
    // The session's dialog trees bound to this quest (its uid, the
    // quest-bound bit) join their actors' dialog lists (no duplicates) or
    // leave them; an actor whose list changes is flagged changed.
    void assign_dialogs(bool give) const;

    servlib::hook_s unit_;
    step_quest_c step_{this};
    std::unique_ptr<kontrakt_ok_flush_reward_c> listener_;
};

// The time-of-change value of etm for a UTC calendar date (modulo 2^32).
std::uint32_t quest_change_time(std::uint32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
                                std::uint32_t minute, std::uint32_t second);
