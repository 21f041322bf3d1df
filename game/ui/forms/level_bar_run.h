// An experience bar's run through the levels (the pet's on the battle
// statistics screen, the hero's on the victory and retreat dialogs): from
// the experience it shows toward a target, 1 % of the level's span every
// 0.015 s after a delay, through every level passed, over a table of
// scaled thresholds. Equal thresholds or an empty table leave it at the top
// (no division).
#pragma once

#include <cstdint>
#include <vector>

struct level_bar_run_s {
    static constexpr double kStep = 0.015;
    std::vector<std::int32_t> thresholds;
    std::int32_t shown_experience = 0;
    std::int32_t level_ups = 0;
    std::int32_t next_threshold = 0;
    std::int32_t prev_threshold = 0;
    double animation_delay = 0.0;
    bool at_top = true;
    std::int32_t step = 0;
    double step_timer = kStep;
    // What the bar shows: the span of the level and the part of it reached
    // at the last step (both 0 before the first step).
    std::int32_t bar_span = 0;
    std::int32_t bar_value = 0;
    std::int32_t steps_shown = 0;
    // The bar's fill before the first step: full at the top, else empty.
    float start_fill = 0.0f;
    // The table never falls (set by start): the next threshold is then
    // found by halving instead of a walk from the table's start.
    bool ascending = false;

    // The level of the experience found: the thresholds around it and the
    // step counter at its share of the level.
    void start(std::int32_t experience);
    // One frame; `target` is the experience to reach (negative: none, the
    // run only stops at the top). True when a level was passed in it.
    // Inline: it runs every frame of an open dialog, and its caller's loop
    // then keeps the run's fields in registers around the bar's calls.
    bool tick(double dt, std::int32_t target);
    // The part of the level's span shown (0 on equal ends).
    float fraction() const;
    // The bar's fill at the last step shown (value / span), worked out
    // only when asked: a step is one of the per-frame costs of the dialogs.
    float shown_fill() const;
    // The step counter at the shown experience's share of its level.
    std::int32_t percent() const;

private:
    // The level passed: the next threshold looked up from the table's
    // start. False at the top (no higher threshold).
    bool pass_threshold();
};

inline bool level_bar_run_s::tick(double dt, std::int32_t target) {
    if (animation_delay >= 0.0) {
        animation_delay -= dt;
        return false;
    }
    // At the top nothing moves any more (the step timer included).
    if (at_top) return false;
    bool levelled = false;
    // The experience the run shows never goes past the target; below
    // `stop` a step only moves the bar.
    const std::int32_t limit = target >= 0 ? target : INT32_MAX;
    std::int32_t stop = next_threshold < limit ? next_threshold : limit;
    step_timer -= dt;
    while (step_timer < 0.0) {
        step_timer += kStep;
        if (shown_experience >= stop) [[unlikely]] {
            const bool reached = shown_experience >= limit;
            if (reached) {
                shown_experience = limit;
                at_top = true;
            }
            if (shown_experience >= next_threshold) {
                levelled = true;
                if (!pass_threshold()) break;
                stop = next_threshold < limit ? next_threshold : limit;
            }
            if (reached) {
                // The last step shows the target and stays on it.
                bar_span = next_threshold - prev_threshold;
                bar_value = shown_experience - prev_threshold;
                ++steps_shown;
                break;
            }
        }
        bar_span = next_threshold - prev_threshold;
        bar_value = shown_experience - prev_threshold;
        ++steps_shown;
        const auto advanced = static_cast<std::int32_t>(
            prev_threshold + (static_cast<std::int64_t>(next_threshold) - prev_threshold) * step / 100);
        shown_experience = advanced < limit ? advanced : limit;
        ++step;
    }
    return levelled;
}
