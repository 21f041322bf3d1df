/*
 * Each update stores one stamp, retires old ones from the far end of the ring, then recomputes
 * both intervals from the stamps left.
 */
#include "engine/hw3d/frame_meter.h"

#include <algorithm>

namespace hw3d {

void FrameMeter::update(std::uint32_t nowMs) {
    if (full_) ++oldest_;  // the ring is full: the oldest goes
    ring_[next_++] = nowMs;
    full_ = next_ == oldest_;
    while (static_cast<std::uint8_t>(oldest_ + 1) != next_ || full_) {
        if (nowMs - ring_[oldest_] <= kWindowMs) break;
        ++oldest_;
        full_ = false;
    }
    const std::uint32_t count = stamps();
    longest_ = 1;
    for (std::uint32_t i = 1; i < count; ++i) {
        const std::uint8_t a = static_cast<std::uint8_t>(oldest_ + i - 1), b = static_cast<std::uint8_t>(oldest_ + i);
        longest_ = std::max(longest_, ring_[b] - ring_[a]);
    }
    if (count < 2) {
        average_ = 1.0f;
        return;
    }
    const std::uint32_t span = nowMs - ring_[oldest_];
    // Three stamps at 0, 10 and 30 bound two intervals, so the average is 30 / 2 = 15.
    average_ = static_cast<float>(span == 0 ? 1 : span) / static_cast<float>(count - 1);
}

}  // namespace hw3d
