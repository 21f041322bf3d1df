/*
 * Checks that a broadcast reaches the companion listeners in the order they were constructed and
 * passes over one that has been destroyed. Each listener appends its name and both arguments to
 * one shared list, so a single comparison covers who was called, in what order and with what.
 */
#include "game/core/hero_companion_event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_companion_calls;

struct CompanionListener : qx::IHeroCompanionEvent {
    explicit CompanionListener(std::string n) : name(std::move(n)) {}
    void on_companion_changed(const char* previous, const char* current) override {
        // A null name is logged as -, so the second broadcast gives first:lucia>-.
        g_companion_calls.push_back(name + ":" + (previous ? previous : "-") + ">" + (current ? current : "-"));
    }
    std::string name;
};

}  // namespace

TEST(HeroCompanionEvent, ListenersHearInLinkOrderWhileTheyLive) {
    g_companion_calls.clear();
    CompanionListener first("first");
    auto second = std::make_unique<CompanionListener>("second");
    CompanionListener third("third");
    qx::IHeroCompanionEvent::broadcast("aria", "lucia");
    second.reset();
    qx::IHeroCompanionEvent::broadcast("lucia", nullptr);
    EXPECT_EQ(g_companion_calls, (std::vector<std::string>{"first:aria>lucia", "second:aria>lucia", "third:aria>lucia",
                                                           "first:lucia>-", "third:lucia>-"}));
}
