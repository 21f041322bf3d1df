// brain_client_scenario_c: plays one scripted scenario of a map object. It
// calls the atom's "scenario" Lua function F(S, nil, P) to start, then
// F(S, callback, P) for each event the script asked for (an animation end, a
// delay, a teleport, Escape, a location switch), until F answers true; then
// it posts SCENARIO_END and leaves the client's chain. While it runs it is
// uninterruptible (until the script calls breakable), it may hold the game
// UI's lock, and its callbacks and countdowns outlive a save.
//
// The Lua side reaches it through the "Scenario" function set (its bodies
// are installed by install_scenario_lua_set).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/servlib/memory/hook.h"
#include "game/atoms/brain.h"
#include "game/core/log_timer.h"

class lua_funcset_c;
class on_escape_c;
class logic_unit_c;
class msg_inpool_c;

// The record of command 4's param: the execution record of the action that
// started the scenario (its message and units), or none.
struct brain_scenario_params_s {
    msg_inpool_c* message = nullptr;
    logic_unit_c* self = nullptr;
    logic_unit_c* sender = nullptr;
    logic_unit_c* target = nullptr;
};

// The Action context a scenario call runs under: the scenario library builds
// the execution record it reads and pushes it on the Message stack (push
// answers what pop is given back). Not installed: no Action context.
struct brain_action_context_hooks_s {
    void* (*push)(lua_funcset_c& lua, const brain_scenario_params_s& params) = nullptr;
    void (*pop)(lua_funcset_c& lua, void* record) = nullptr;
};
void set_brain_action_context_hooks(const brain_action_context_hooks_s& hooks);

class brain_client_scenario_c final : public brain_c, public log_timer_subscriber_c {
public:
    // Flag bits of this brain.
    static constexpr std::uint32_t kLockUi = 8;
    static constexpr std::uint32_t kHoldsUiLock = 16;
    static constexpr std::uint32_t kWaitMode = 32;
    static constexpr int kCallbacks = 5;
    enum callback_e : int { CB_ESCAPE = 0, CB_DELAY = 1, CB_ANIMATION = 2, CB_TELEPORT = 3, CB_LOCATION_SWITCH = 4 };

    // lock_ui: lock the game UI at the first run.
    explicit brain_client_scenario_c(bool lock_ui);
    ~brain_client_scenario_c() override;

    void on_event(std::int32_t event, std::int32_t param) override;
    void command(const brain_msg_s& msg) override;
    void load(const servlib::storage_folder_c& folder) override;
    std::unique_ptr<servlib::storage_folder_c> save() override;

    // A countdown of this brain ran out: its callback runs, only while the
    // client's atom is in the session's current location.
    void on_timer(std::uint32_t id) override;
    // The brain writes its countdowns into its own save ("sctm").
    bool save_pending(servlib::storage_folder_c&) override { return true; }

    // Posts SCENARIO_END and leaves the chain (this brain is deleted).
    void finish();
    // Replaces countdown id with one of that many seconds on the core's
    // second queue.
    void set_countdown(std::uint32_t id, double seconds);
    void set_callback(int index, const char* text);
    // Runs the script with callback index's text (nothing when absent).
    void run_callback(int index);
    const char* callback(int index) const;

    const servlib::str_c& scenario_name() const { return scenario_name_; }
    const servlib::str_c& parameter_text() const { return parameter_text_; }
    const servlib::str_c& scenario_function() const { return function_; }
    std::int32_t camera_track = -1;

    // Every scenario brain holding the UI lock gives it back (a location
    // that is deactivated asks).
    static void release_ui_blocks();
    // Every scenario brain waiting for nothing (no countdown, no animation
    // callback) finishes: called after the core data are loaded.
    static void end_idle_after_load();
    // The first brain of the global list (newest first), for walking it.
    static brain_client_scenario_c* first() { return head_; }
    brain_client_scenario_c* next_scenario() const { return list_next_; }

private:
    void set_up(const char* text, const brain_scenario_params_s* params);
    void main_run();
    void callback_run(const char* text);
    // Calls F(S, callback or nil, P) under the contexts; its truth.
    bool call(const char* callback_text);
    void release_ui_lock();

    brain_client_scenario_c* list_prev_ = nullptr;
    brain_client_scenario_c* list_next_ = nullptr;
    servlib::str_c function_;
    servlib::str_c scenario_name_;
    servlib::str_c parameter_text_;
    // The starting action's record, its units held weakly.
    struct params_s;
    std::unique_ptr<params_s> params_;
    std::unique_ptr<servlib::str_c> callbacks_[kCallbacks];

    static brain_client_scenario_c* head_;
    static brain_client_scenario_c* tail_;
};

// A location escape handler (kind 3) that runs the brain's escape callback.
std::unique_ptr<on_escape_c> make_scenario_escape_handler(brain_client_scenario_c* brain);

// The Scenario function set's bodies (stop, nomove, animate, animend, delay,
// playcamtrack, onescape, onlocswitch, formsolo, teleport, breakable,
// rotate_to_hero, heroattack, proceed_waiting_messages).
void install_scenario_lua_set();
