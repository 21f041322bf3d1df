// The C runtime's rand sequence, drawn apart from the engine's generator so
// that tests can predict the draws a rule takes.
#pragma once

#include <cstdint>

namespace particles_test {

struct CrtDraws {
    std::uint32_t state;
    int next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
    double unit() { return next() / 32767.0; }
    float spread(float h) { return static_cast<float>(-h + 2.0 * h * unit()); }
};

}  // namespace particles_test
