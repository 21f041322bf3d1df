#include "engine/servlib/maths/timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace servlib;

// Records every callback as "<name>:<event>" into a shared log.
class Probe : public timer_subscriber_c {
public:
    Probe(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void on_timer_added() override { log_.push_back(name_ + ":added"); }
    void on_timer_removed() override { log_.push_back(name_ + ":removed"); }
    void on_timer(std::uint32_t id) override {
        log_.push_back(name_ + ":" + std::to_string(id));
        if (action) action(id);
    }
    std::function<void(std::uint32_t)> action;

private:
    std::string name_;
    std::vector<std::string>& log_;
};

std::vector<std::string> fired(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& e : log)
        if (e.find(":added") == std::string::npos && e.find(":removed") == std::string::npos)
            out.push_back(e);
    return out;
}

TEST(Timer, NeverEarlyAndExactZeroWaits) {
    std::vector<std::string> log;
    Probe p("p", log);
    timer_c t;
    t.subscribe(&p, 1.0, 7, false);
    t.update(0.5);
    t.update(0.5);
    double left = -1;
    ASSERT_TRUE(t.get_remaining(&p, 7, left));
    EXPECT_EQ(left, 0.0);
    EXPECT_TRUE(fired(log).empty());
    t.update(1e-9);
    EXPECT_EQ(fired(log), std::vector<std::string>{"p:7"});
    EXPECT_FALSE(t.has_subscriber(&p));
    EXPECT_EQ(t.size(), 0u);
}

TEST(Timer, EqualDueTimesFireInScanOrder) {
    std::vector<std::string> log;
    Probe a("a", log), b("b", log), c("c", log), late("late", log);
    timer_c t;
    t.subscribe(&a, 0.1, 1, false);
    t.subscribe(&b, 0.2, 2, false);
    t.subscribe(&late, 5.0, 9, false);
    t.subscribe(&c, 0.3, 3, false);
    // The list is a, b, late, c: a fires, c moves into its place and fires,
    // then b; "late" is moved about but keeps counting.
    t.update(1.0);
    EXPECT_EQ(fired(log), (std::vector<std::string>{"a:1", "c:3", "b:2"}));
    double left = 0;
    ASSERT_TRUE(t.get_remaining(&late, 9, left));
    EXPECT_DOUBLE_EQ(left, 4.0);
}

TEST(Timer, CallbacksMayChangeTheTimer) {
    std::vector<std::string> log;
    Probe p("p", log);
    timer_c t;
    t.subscribe(&p, 0.1, 1, false);
    t.subscribe(&p, 0.1, 2, false);
    // The first callback removes the second countdown, which is already in the
    // fired list and still fires; it also starts a 0-second countdown, which
    // waits for the next update.
    p.action = [&](std::uint32_t id) {
        if (id == 1) {
            t.unsubscribe(&p, 2);
            t.subscribe(&p, 0.0, 3, false);
        }
    };
    t.update(0.5);
    EXPECT_EQ(fired(log), (std::vector<std::string>{"p:1", "p:2"}));
    EXPECT_TRUE(t.has_subscriber(&p));
    t.update(0.001);
    EXPECT_EQ(fired(log), (std::vector<std::string>{"p:1", "p:2", "p:3"}));
}

TEST(Timer, DestroyedSubscribersAreNeverCalled) {
    std::vector<std::string> log;
    auto doomed = std::make_unique<Probe>("d", log);
    auto killer = std::make_unique<Probe>("k", log);
    auto victim = std::make_unique<Probe>("v", log);
    timer_c t;
    t.subscribe(doomed.get(), 0.1, 1, false);
    t.subscribe(doomed.get(), 0.2, 2, false);
    const Probe* doomedAddress = doomed.get();
    doomed.reset();
    EXPECT_FALSE(t.has_subscriber(doomedAddress));
    EXPECT_EQ(t.size(), 2u);  // orphans wait for the next update

    // A subscriber destroyed by an earlier callback of the same update.
    t.subscribe(killer.get(), 0.1, 5, false);
    t.subscribe(victim.get(), 0.1, 6, false);
    killer->action = [&](std::uint32_t) { victim.reset(); };
    // A subscriber that destroys itself in its own callback.
    auto self = std::make_unique<Probe>("s", log);
    self->action = [&](std::uint32_t) { self.reset(); };
    t.subscribe(self.get(), 0.1, 8, false);
    t.subscribe(self.get(), 0.2, 9, false);
    log.clear();
    t.update(1.0);
    // Scan order k5, s9, s8, v6: the victim and the self-destroyed second
    // countdown get no call.
    EXPECT_EQ(fired(log), (std::vector<std::string>{"k:5", "s:9"}));
    EXPECT_EQ(t.size(), 0u);
}

TEST(Timer, ReplaceFlagAndRemovals) {
    std::vector<std::string> log;
    Probe p("p", log);
    timer_c t;
    t.subscribe(&p, 1.0, 4, false);
    t.subscribe(&p, 2.0, 4, false);
    EXPECT_EQ(t.size(), 2u);
    log.clear();
    t.subscribe(&p, 3.0, 4, true);  // replaces the first one with id 4
    EXPECT_EQ(log, (std::vector<std::string>{"p:removed", "p:added"}));
    EXPECT_EQ(t.size(), 2u);
    double left = 0;
    ASSERT_TRUE(t.get_remaining(&p, 4, left));
    EXPECT_EQ(left, 2.0);  // the older survivor comes first now
    left = 123;
    EXPECT_FALSE(t.get_remaining(&p, 99, left));
    EXPECT_EQ(left, 123);

    log.clear();
    t.unsubscribe_all(&p);
    EXPECT_EQ(log, (std::vector<std::string>{"p:removed", "p:removed"}));
    EXPECT_FALSE(t.has_subscriber(&p));
    t.unsubscribe(&p, 4);  // nothing left: harmless
    t.update(10);
    EXPECT_TRUE(fired(log).empty());
}

TEST(Timer, FireAllAndDestruction) {
    std::vector<std::string> log;
    Probe a("a", log), b("b", log);
    {
        timer_c t;
        t.subscribe(&a, 9.0, 1, false);
        t.subscribe(&b, 0.5, 2, false);
        // A countdown added by a callback during fire_all is removed, not fired.
        a.action = [&](std::uint32_t) { t.subscribe(&b, 1.0, 3, false); };
        log.clear();
        t.fire_all();
        EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:added", "b:2", "b:removed"}));
        EXPECT_EQ(t.size(), 0u);
        a.action = nullptr;
        t.subscribe(&a, 1.0, 5, false);
        log.clear();
    }
    // The manager's end removes what is left.
    EXPECT_EQ(log, std::vector<std::string>{"a:removed"});
}

}  // namespace
