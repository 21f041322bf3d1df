// Logic timers: the scenario wakes a logic unit after a delay. Each timer
// belongs to one unit and carries the scenario's index; when its countdown on
// the core's game-time queue (g_core->log_timers) runs out it posts TIMER to
// its unit with that index, once or every period. The game session owns the
// list (at most one timer per unit and index); the location data saves and
// restores the timers of a location's units, the session save those of units
// of no location.
//
// (Other places name set_timer and kill_timer start_logic_timer and
// stop_logic_timer.)
#pragma once

#include "game/core/core_delayed_code.h"
#include "game/core/log_timer.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <memory>
#include <vector>

class logic_unit_c;
class lu_storage_c;
class logic_timer_list_c;
namespace servlib {
class storage_folder_c;
}

class logic_timer_c final : public log_timer_subscriber_c {
public:
    // Values of the stored "once": 2 is a one-shot that has posted its
    // message, which stays unarmed after loading instead of firing again.
    static constexpr std::uint32_t kOnceFired = 2;

    logic_timer_c(logic_timer_list_c& list, logic_unit_c* owner, float period, std::int32_t index, bool once);
    logic_timer_c(const logic_timer_c&) = delete;
    logic_timer_c& operator=(const logic_timer_c&) = delete;

    logic_unit_c* owner() const;
    float period() const { return period_; }
    std::int32_t index() const { return index_; }
    bool once() const { return once_; }
    void set(float period, bool once) {
        period_ = period;
        once_ = once;
    }

    // Puts the countdown on the core's game-time queue.
    void arm(double seconds);
    // The seconds left on the running countdown; false while unarmed.
    bool remaining(double& seconds) const;

    // The saved form: a folder named by the owner holding "period",
    // "index", "once" and, while armed, "ttl". Null without an owner.
    std::unique_ptr<servlib::storage_folder_c> save() const;

    // The logic timers are saved with the session and the locations, not
    // in the core's record: nothing to write there.
    bool save_pending(servlib::storage_folder_c&) override { return true; }

private:
    friend class logic_timer_list_c;
    void on_timer(std::uint32_t id) override;

    logic_timer_list_c& list_;
    servlib::hook_s owner_;
    float period_;
    std::int32_t index_;
    bool once_;
    bool fired_ = false;  // a one-shot that posted its message
};

class logic_timer_list_c {
public:
    logic_timer_list_c();
    ~logic_timer_list_c();
    logic_timer_list_c(const logic_timer_list_c&) = delete;
    logic_timer_list_c& operator=(const logic_timer_list_c&) = delete;

    // A timer of (unit, index) that exists only takes the new period and
    // once flag, its countdown running on; otherwise a new one is armed
    // with the period.
    void set_timer(logic_unit_c* unit, float period, std::int32_t index, bool once);
    // Deletes the first timer of (unit, index); the last timer takes its
    // place in the list.
    void kill_timer(const logic_unit_c* unit, std::int32_t index);
    void kill_unit_timers(const logic_unit_c* unit);
    // Deletes every timer whose owner has died.
    void sweep_timers();
    // Empties the folder and writes the timers whose owner's location is
    // that location (null: units of no location), in list order.
    bool save_timers(servlib::storage_folder_c& folder, const char* location) const;
    // Appends a timer for every child folder whose owner the registry
    // knows (the owner's running timer of that index goes); others are
    // dropped.
    void load_timers(const servlib::storage_folder_c& folder, const lu_storage_c& registry);
    void clear();

    std::uint32_t count() const { return static_cast<std::uint32_t>(timers_.size()); }
    logic_timer_c* at(std::uint32_t index) const { return timers_[index].get(); }
    logic_timer_c* find(const logic_unit_c* unit, std::int32_t index) const;

    // Has sweep_timers run at the next tick of the core's real-time queue.
    void request_sweep();

private:
    class sweep_action_c final : public core_delayed_code_c {
    public:
        explicit sweep_action_c(logic_timer_list_c& list) : list_(list) {}
        void run() override { list_.sweep_timers(); }

    private:
        logic_timer_list_c& list_;
    };

    void remove_at(std::size_t index);

    std::vector<std::unique_ptr<logic_timer_c>> timers_;
    sweep_action_c sweep_;
};
