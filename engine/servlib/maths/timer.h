// Countdown timers: a manager of named countdowns in seconds that calls back
// its subscribers when they run out. Delayed game actions are built on it; the
// owner of a manager calls update once per frame with the elapsed seconds.
//
// A subscriber is a hook target: every weak reference to it, each countdown's
// included, is cleared when it is destroyed, so a countdown never calls a dead
// object. Managers and subscribers belong to the main thread.
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <vector>

namespace servlib {

class timer_subscriber_c : public hook_target_c {
public:
    timer_subscriber_c() = default;
    // Clears every hook that refers to this object (hook_target_c).
    ~timer_subscriber_c() override = default;

    // Right after a countdown for this subscriber has been registered.
    virtual void on_timer_added() {}
    // When a countdown of this subscriber is removed without firing.
    virtual void on_timer_removed() {}
    // When a countdown runs out, with its id.
    virtual void on_timer(std::uint32_t id) = 0;
};

class timer_c {
public:
    timer_c();
    // Removes every remaining countdown (subscribers get on_timer_removed).
    ~timer_c();
    timer_c(const timer_c&) = delete;
    timer_c& operator=(const timer_c&) = delete;

    // Registers a countdown of `seconds` for the subscriber (not null). With
    // `replace`, the subscriber's first countdown with that id goes first.
    void subscribe(timer_subscriber_c* subscriber, double seconds, std::uint32_t id, bool replace);
    // Removes the first countdown (in list order) of that subscriber and id.
    void unsubscribe(timer_subscriber_c* subscriber, std::uint32_t id);
    void unsubscribe_all(timer_subscriber_c* subscriber);
    // Removes every countdown without firing (subscribers get on_timer_removed).
    void clear();
    bool has_subscriber(const timer_subscriber_c* subscriber) const;
    // The first matching countdown's seconds left; false (out untouched) when none.
    bool get_remaining(const timer_subscriber_c* subscriber, std::uint32_t id, double& out) const;

    // Counts every countdown down by dt and fires those below zero (exactly
    // zero waits for the next update). Countdowns that run out together fire
    // in the order of the list scan, which removes by moving the last entry
    // into the gap. Callbacks may subscribe and unsubscribe freely.
    void update(double dt);
    // Fires every live countdown at once, in list order, then empties the list.
    void fire_all();

    // Countdowns in the live list, including those of destroyed subscribers
    // that the next update will drop.
    std::uint32_t size() const { return static_cast<std::uint32_t>(live_.size()); }

    // Visits the live countdowns in list order whose subscriber still exists:
    // f(subscriber, id, seconds left); false from f stops the walk, and the
    // walk answers false then.
    template <typename F>
    bool for_each_live(F&& f) const {
        for (const record_s* r : live_)
            if (timer_subscriber_c* s = subscriber_of(r))
                if (!f(s, r->id, r->remaining)) return false;
        return true;
    }

private:
    struct record_s {
        std::uint32_t id;
        double remaining;
        hook_s hook;  // target: the subscriber
    };

    static timer_subscriber_c* subscriber_of(const record_s* r);
    void remove_live(std::size_t index);
    void drop(record_s* r);
    static void append(std::vector<record_s*>& list, record_s* r);

    std::vector<record_s*> live_;   // unordered; owned
    std::vector<record_s*> fired_;  // the records that ran out in this update; owned
};

}  // namespace servlib
