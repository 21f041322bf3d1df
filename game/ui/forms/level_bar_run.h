// An experience bar's run through the levels (the pet's on the battle
// statistics screen, the hero's on the victory and retreat dialogs): from
// the experience it shows toward a target, 1 % of the level's span every
// 0.015 s after a delay, through every level passed, over a table of
// scaled thresholds. Equal thresholds or an empty table leave it at the top
// (no division).
#pragma once

#include <cstdint>
#include <vector>

// What one frame of a run did: passed a level (the value's truth, so a
// caller asking only that reads it as a bool) and showed a step.
struct level_bar_tick_s {
    bool levelled = false;
    bool stepped = false;
    operator bool() const { return levelled; }
};

struct level_bar_run_s {
    static constexpr double kStep = 0.015;
    std::vector<std::int32_t> thresholds;
    std::int32_t shown_experience = 0;
    std::int32_t level_ups = 0;
    std::int32_t next_threshold = 0;
    std::int32_t prev_threshold = 0;
    double animation_delay = 0.0;
    bool at_top = true;
    double step_timer = kStep;
    // What the bar shows: the span of the level and the part of it reached
    // at the last step (both 0 before the first step; the span is set when
    // a level starts, as every step of it shows the same). Thresholds more
    // than 2^31 apart give a span past 32 bits: both are then halved, which
    // keeps what the bar shows (their ratio) within the filler's range.
    std::int32_t bar_span = 0;
    std::int32_t bar_value = 0;
    // The bar's fill before the first step: full at the top, else empty.
    float start_fill = 0.0f;
    // The table never falls (set by start): the next threshold is then
    // found by halving instead of a walk from the table's start.
    bool ascending = false;

    // The level of the experience found: the thresholds around it and the
    // step counter at its share of the level.
    void start(std::int32_t experience);
    // One frame; `target` is the experience to reach (negative: none, the
    // run only stops at the top). Inline: it runs every frame of an open
    // dialog.
    level_bar_tick_s tick(double dt, std::int32_t target);
    // The part of the level's span shown (0 on equal ends).
    float fraction() const;
    // The bar's fill at the last step shown (value / span), worked out
    // only when asked: a step is one of the per-frame costs of the dialogs.
    float shown_fill() const;
    // The step counter at the shown experience's share of its level.
    std::int32_t percent() const;
    // The step counter: step k of a level shows prev + span * k / 100
    // (never below 0).
    std::int32_t step() const { return span_ != 0 ? static_cast<std::int32_t>(span_steps_ / span_) : step_; }
    void set_step(std::int32_t step);

private:
    // The level passed: the next threshold looked up from the table's
    // start. False at the top (no higher threshold).
    bool pass_threshold();
    // The level's span as the bar shows it, and the shown experience's part
    // of it, both halved when the span needs more than 31 bits.
    void set_bar_span();
    std::int32_t shown_part() const {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(shown_experience) - prev_threshold) >> bar_shift_);
    }
    int bar_shift_ = 0;

    // The step set, read back only on equal thresholds: otherwise the step
    // counter is span_steps_ / span_.
    std::int32_t step_ = 0;
    // The level's span and span * step counter, kept by adding the span at
    // each step instead of multiplying (the step divides it by 100).
    std::int64_t span_ = 0;
    std::int64_t span_steps_ = 0;
};

inline level_bar_tick_s level_bar_run_s::tick(double dt, std::int32_t target) {
    level_bar_tick_s result;
    if (animation_delay >= 0.0) {
        animation_delay -= dt;
        return result;
    }
    // At the top nothing moves any more (the step timer included).
    if (at_top) return result;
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
                result.levelled = true;
                if (!pass_threshold()) break;
                stop = next_threshold < limit ? next_threshold : limit;
            }
            if (reached) {
                // The last step shows the target and stays on it.
                bar_value = shown_part();
                result.stepped = true;
                break;
            }
        }
        bar_value = shown_part();
        result.stepped = true;
        // Truncated toward zero; a level's share is never negative but on a
        // falling table, so the unsigned division serves all but that.
        const std::int64_t share = span_steps_ >= 0 ? static_cast<std::int64_t>(
                                                          static_cast<std::uint64_t>(span_steps_) / 100u)
                                                    : span_steps_ / 100;
        const auto advanced = static_cast<std::int32_t>(prev_threshold + share);
        shown_experience = advanced < limit ? advanced : limit;
        span_steps_ += span_;
    }
    return result;
}
