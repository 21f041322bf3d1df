/*
 * Places an experience value between two thresholds of a table and moves that pair up as levels
 * are passed. start must run before the first tick, since it sets the thresholds, step counter and
 * bar span that tick advances. On reaching next_threshold, tick calls pass_threshold, whose false
 * result ends the run.
 */
#include "game/ui/forms/level_bar_run.h"

#include <algorithm>
#include <cstdint>

float level_bar_run_s::fraction() const {
    if (next_threshold == prev_threshold) return 0.0f;
    return static_cast<float>(static_cast<double>(shown_experience - static_cast<std::int64_t>(prev_threshold)) /
                              (static_cast<double>(next_threshold) - prev_threshold));
}

void level_bar_run_s::start(std::int32_t experience) {
    ascending = std::is_sorted(thresholds.begin(), thresholds.end());
    shown_experience = experience;
    next_threshold = prev_threshold = 0;
    // Stays true when no threshold exceeds the experience, or the table is empty. With thresholds
    // 100 and 300, experience 150 stops at 300, giving prev 100 and step 25.
    at_top = true;
    for (std::size_t k = 0; k < thresholds.size(); ++k) {
        next_threshold = thresholds[k];
        if (k > 0) prev_threshold = thresholds[k - 1];
        if (next_threshold > shown_experience) {
            at_top = false;
            break;
        }
    }
    if (next_threshold == prev_threshold) at_top = true;
    set_step(at_top ? 0 : percent());
    bar_value = 0;
    if (at_top) {
        bar_span = 0;
        bar_shift_ = 0;
    } else {
        set_bar_span();
    }
    start_fill = at_top ? 0.999f : 0.0f;
}

float level_bar_run_s::shown_fill() const {
    if (bar_span <= 0) return start_fill;
    return static_cast<float>(static_cast<double>(bar_value) / static_cast<double>(bar_span));
}

std::int32_t level_bar_run_s::percent() const {
    if (next_threshold == prev_threshold) return 0;
    // Widened to 64 bits before multiplying by 100, which could overflow 32 bits.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(shown_experience) - prev_threshold) * 100 /
                                     (static_cast<std::int64_t>(next_threshold) - prev_threshold));
}

bool level_bar_run_s::pass_threshold() {
    prev_threshold = next_threshold;
    ++level_ups;
    // The first threshold above, from the table's start: in a table that
    // never falls that is the upper bound.
    const auto above = ascending ? std::upper_bound(thresholds.begin(), thresholds.end(), prev_threshold)
                                 : std::find_if(thresholds.begin(), thresholds.end(),
                                                [&](std::int32_t t) { return t > prev_threshold; });
    // Searching by value skips duplicates: in 100, 100, 300, passing 100 leads straight to 300.
    // Passing 300 falls back to the last entry, so both ends are equal and the run stops.
    next_threshold = above != thresholds.end() ? *above : (thresholds.empty() ? prev_threshold : thresholds.back());
    set_step(0);
    if (next_threshold != prev_threshold) {
        set_bar_span();
        return true;
    }
    at_top = true;
    return false;
}

void level_bar_run_s::set_bar_span() {
    const std::int64_t span = static_cast<std::int64_t>(next_threshold) - prev_threshold;
    bar_shift_ = span > INT32_MAX || span < INT32_MIN ? 1 : 0;
    bar_span = static_cast<std::int32_t>(span >> bar_shift_);
}

void level_bar_run_s::set_step(std::int32_t step) {
    step_ = std::max(step, 0);
    // Cached from the current thresholds, so both must be set before this call.
    span_ = static_cast<std::int64_t>(next_threshold) - prev_threshold;
    span_steps_ = span_ * step_;
}
