#include "engine/servlib/maths/timer.h"

namespace servlib {

namespace {

constexpr std::size_t kGranule = 32;

}  // namespace

timer_c::timer_c() {
    live_.reserve(kGranule);
    fired_.reserve(kGranule);
}

timer_c::~timer_c() {
    while (!live_.empty()) remove_live(live_.size() - 1);
    for (record_s* r : fired_) drop(r);
    fired_.clear();
}

timer_subscriber_c* timer_c::subscriber_of(const record_s* r) {
    return static_cast<timer_subscriber_c*>(r->hook.target);
}

void timer_c::append(std::vector<record_s*>& list, record_s* r) {
    // A full list grows to the new count plus one granule.
    if (list.size() == list.capacity()) list.reserve(list.size() + 1 + kGranule);
    list.push_back(r);
}

// Frees a record; one still attached to a subscriber tells it first.
void timer_c::drop(record_s* r) {
    if (timer_subscriber_c* s = subscriber_of(r)) {
        s->on_timer_removed();
        r->hook.clear();
    }
    delete r;
}

void timer_c::remove_live(std::size_t index) {
    record_s* r = live_[index];
    live_[index] = live_.back();
    live_.pop_back();
    drop(r);
}

void timer_c::subscribe(timer_subscriber_c* subscriber, double seconds, std::uint32_t id,
                        bool replace) {
    if (subscriber == nullptr) return;
    if (replace) unsubscribe(subscriber, id);
    auto* r = new record_s{id, seconds, hook_s(subscriber)};
    append(live_, r);
    subscriber->on_timer_added();
}

void timer_c::unsubscribe(timer_subscriber_c* subscriber, std::uint32_t id) {
    for (std::size_t i = 0; i < live_.size(); ++i) {
        if (subscriber_of(live_[i]) == subscriber && live_[i]->id == id) {
            remove_live(i);
            return;
        }
    }
}

void timer_c::unsubscribe_all(timer_subscriber_c* subscriber) {
    for (std::size_t i = 0; i < live_.size();) {
        if (subscriber_of(live_[i]) == subscriber)
            remove_live(i);  // the last entry moved here: look at it next
        else
            ++i;
    }
}

void timer_c::clear() {
    while (!live_.empty()) remove_live(live_.size() - 1);
}

bool timer_c::has_subscriber(const timer_subscriber_c* subscriber) const {
    for (const record_s* r : live_)
        if (subscriber_of(r) == subscriber) return true;
    return false;
}

bool timer_c::get_remaining(const timer_subscriber_c* subscriber, std::uint32_t id,
                            double& out) const {
    for (const record_s* r : live_) {
        if (subscriber_of(r) == subscriber && r->id == id) {
            out = r->remaining;
            return true;
        }
    }
    return false;
}

void timer_c::update(double dt) {
    for (record_s* r : fired_) drop(r);
    fired_.clear();

    for (std::size_t i = 0; i < live_.size();) {
        record_s* r = live_[i];
        if (subscriber_of(r) == nullptr) {
            ++i;
            continue;
        }
        r->remaining -= dt;
        if (r->remaining < 0) {
            append(fired_, r);
            live_[i] = live_.back();
            live_.pop_back();
        } else {
            ++i;
        }
    }

    // A callback may destroy other subscribers (their hooks are cleared then)
    // and change the live list, but never the fired list.
    for (std::size_t i = 0; i < fired_.size(); ++i) {
        record_s* r = fired_[i];
        timer_subscriber_c* s = subscriber_of(r);
        if (s == nullptr) continue;
        r->hook.clear();
        s->on_timer(r->id);
    }

    for (std::size_t i = 0; i < live_.size();) {
        if (subscriber_of(live_[i]) == nullptr)
            remove_live(i);
        else
            ++i;
    }

    for (record_s* r : fired_) delete r;
    fired_.clear();
}

void timer_c::fire_all() {
    // Callbacks do not remove other countdowns of the manager while this runs;
    // should one do so, the loop stops at the shrunken end instead of reading
    // past it.
    const std::size_t count = live_.size();
    for (std::size_t i = 0; i < count && i < live_.size(); ++i) {
        record_s* r = live_[i];
        timer_subscriber_c* s = subscriber_of(r);
        if (s == nullptr) continue;
        r->hook.clear();
        s->on_timer(r->id);
    }
    while (!live_.empty()) remove_live(live_.size() - 1);
    live_ = std::vector<record_s*>();
    live_.reserve(kGranule);
}

}  // namespace servlib
