// The slot lists' key and wheel walk: the repeat timing of a held key, the
// scroll at either end of the rows shown, and the wheel and the arrows
// keeping out of each other's way.
#include "game/ui/forms/slot_list_steps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using steps_c = slot_list_steps_c;

// Ticks of dt seconds for the given time; the times (tick index) at which a
// step happened.
std::vector<int> steps_over(steps_c& s, int ticks, float dt) {
    std::vector<int> at;
    for (int i = 0; i < ticks; ++i)
        if (s.step(dt, 2, 6, true).moved) at.push_back(i);
    return at;
}

TEST(SlotListSteps, AHeldKeyStepsAtOnceAfterFourTenthsThenEveryFourHundredths) {
    steps_c s;
    ASSERT_TRUE(s.key(true, steps_c::kKeyDown));
    // Ticks of 0.03 s: at once (tick 0), then on the first tick at least
    // 0.4 s later (tick 14), then at least 0.04 s apart (every second tick).
    EXPECT_EQ(steps_over(s, 20, 0.03f), (std::vector<int>{0, 14, 16, 18}));
    EXPECT_TRUE(s.key(false, steps_c::kKeyDown));
    EXPECT_EQ(steps_over(s, 20, 0.01f), std::vector<int>{});
    EXPECT_EQ(s.state(), 0u);
}

TEST(SlotListSteps, StepsPastTheRowsShownScrollTheList) {
    struct case_s {
        std::int32_t key, selected;
        bool can_up;
        std::int32_t target, scroll;
    };
    const case_s cases[] = {
        {steps_c::kKeyDown, 2, true, 3, 0},  {steps_c::kKeyDown, 5, true, 5, 1},
        {steps_c::kKeyUp, 3, true, 2, 0},    {steps_c::kKeyUp, 0, true, 0, -1},
        {steps_c::kKeyUp, 0, false, 0, 0},
    };
    for (const case_s& c : cases) {
        steps_c s;
        s.key(true, c.key);
        const steps_c::step_s step = s.step(0.0f, c.selected, 6, c.can_up);
        EXPECT_TRUE(step.moved);
        EXPECT_EQ(step.target, c.target) << c.key << " " << c.selected;
        EXPECT_EQ(step.scroll, c.scroll) << c.key << " " << c.selected;
    }
}

TEST(SlotListSteps, TheWheelAndTheArrowsKeepOutOfEachOthersWay) {
    steps_c s;
    s.key(true, steps_c::kKeyUp);
    s.wheel(true, -120);
    EXPECT_EQ(s.state() & (steps_c::kMoveDown | steps_c::kWheelDrives), 0u);
    s.key(false, steps_c::kKeyUp);

    s.wheel(true, -120);
    EXPECT_EQ(s.state() & (steps_c::kMoveDown | steps_c::kWheelDrives),
              steps_c::kMoveDown | steps_c::kWheelDrives);
    EXPECT_FALSE(s.key(true, steps_c::kKeyUp));
    EXPECT_EQ(s.step(0.0f, 1, 6, true).target, 2);
    s.wheel(true, 120);
    EXPECT_EQ(s.state() & (steps_c::kMoveDown | steps_c::kMoveUp), steps_c::kMoveUp);
    // Off the list, or no movement: the wheel lets go.
    s.wheel(false, 120);
    EXPECT_EQ(s.state() & (steps_c::kMoveDown | steps_c::kMoveUp | steps_c::kWheelDrives), 0u);
    EXPECT_FALSE(s.key(true, 65));
}

}  // namespace
