// The core's budget of camera tracks that battle scripts ask for: a track
// is taken only with a priority of at least the current value. A refused
// request lowers the current value by one, so a later one of the same
// priority passes; a taken one sets it back to the maximum. The maximum is
// 0 (every track is taken) until the game sets one.
#pragma once

#include <cstdint>

struct camera_track_budget_s {
    std::int32_t maximum = 0;
    std::int32_t current = 0;
    void lower() {
        if (current > 0) --current;
    }
    void reset() { current = maximum; }
};

// The game's budget.
inline camera_track_budget_s& camera_track_budget() {
    static camera_track_budget_s budget;
    return budget;
}
