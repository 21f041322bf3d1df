// The frame meter: the time stamps of the frames of the last two seconds
// (a ring of 256), their longest interval and their average interval.
#pragma once

#include <cstdint>

namespace hw3d {

class FrameMeter {
public:
    static constexpr std::uint32_t kWindowMs = 2000;

    // Adds a stamp (engine time in ms) and drops those more than the window
    // older than it; the newest is always kept.
    void update(std::uint32_t nowMs);
    // Average interval in ms: 1.0 until two stamps exist.
    float average() const { return average_; }
    // Longest interval in ms, at least 1.
    std::uint32_t longest() const { return longest_; }
    std::uint32_t stamps() const { return static_cast<std::uint8_t>(next_ - oldest_) + (full_ ? 256u : 0u); }

private:
    std::uint32_t ring_[256] = {};
    std::uint8_t oldest_ = 0;
    std::uint8_t next_ = 0;
    bool full_ = false;  // next_ == oldest_ with 256 stamps
    std::uint32_t longest_ = 1;
    float average_ = 1.0f;
};

}  // namespace hw3d
