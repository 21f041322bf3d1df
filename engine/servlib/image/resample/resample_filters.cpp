/*
 * Turns a filter kernel into a table of fixed-point weights, one set of taps per phase. Each
 * filter class derives its tap count from the scale and samples its own kernel through fill_bank;
 * BuildCoefficientTable then normalises each phase by that phase's sum. The kernels therefore need
 * not add up to 1 themselves.
 */
#include "engine/servlib/image/resample/resample_filters.h"

#include <cmath>
#include <numbers>

namespace servlib {

namespace {

// Dividing by the scale widens the window when shrinking: support 2 takes 4 taps at scale 1 and 8
// at scale 0.5.
std::int32_t tap_count(float support, float scale) { return 2 * std::int32_t(std::ceil(support / scale)); }

// Evaluates kernel at each tap position of each phase.
template <class Kernel>
void fill_bank(float* bank, std::int32_t taps, float scale, Kernel kernel) {
    const double s = scale;
    for (std::int32_t p = 0; p < 256; ++p) {
        // Tap taps / 2 - 1 falls at or just left of the centre. With 4 taps, scale 1 and phase 128
        // the positions are -1.5, -0.5, 0.5 and 1.5.
        double x = -(double(taps / 2 - 1) + p / 256.0) * s;
        for (std::int32_t i = 0; i < taps; ++i, x += s) *bank++ = float(kernel(x));
    }
}

double sinc(double t) { return std::fabs(t) < 1e-9 ? 1.0 : std::sin(t) / t; }

}  // namespace

VDResamplerLinearFilter::VDResamplerLinearFilter(float scale) : m_scale(scale), m_taps(tap_count(1.0f, scale)) {}

void VDResamplerLinearFilter::FillPhaseBank(float* bank) const {
    fill_bank(bank, m_taps, m_scale, [](double x) {
        const double t = 1.0 - std::fabs(x);
        return t + std::fabs(t);
    });
}

VDResamplerCubicFilter::VDResamplerCubicFilter(float scale, float a)
    : m_scale(scale), m_a(a), m_taps(tap_count(2.0f, scale)) {}

void VDResamplerCubicFilter::FillPhaseBank(float* bank) const {
    const double a = m_a;
    fill_bank(bank, m_taps, m_scale, [a](double x) {
        const double ax = std::fabs(x);
        // Both pieces give 0 at distance 1, and the second gives 0 again at 2, so the kernel has
        // no jumps whatever a is.
        if (ax < 1.0) return ((a + 2.0) * ax - (a + 3.0)) * x * x + 1.0;
        if (ax < 2.0) return ((a * ax - 5.0 * a) * ax + 8.0 * a) * ax - 4.0 * a;
        return 0.0;
    });
}

VDResamplerLanczos3Filter::VDResamplerLanczos3Filter(float scale) : m_scale(scale), m_taps(tap_count(3.0f, scale)) {}

void VDResamplerLanczos3Filter::FillPhaseBank(float* bank) const {
    fill_bank(bank, m_taps, m_scale, [](double x) {
        if (std::fabs(x) >= 3.0) return 0.0;
        const double t = std::numbers::pi * x;
        return sinc(t) * sinc(t / 3.0);
    });
}

std::vector<std::int32_t> BuildCoefficientTable(const IVDResamplerFilter& filter) {
    const std::int32_t taps = filter.GetTapCount();
    std::vector<float> bank(std::size_t(taps) * 256);
    filter.FillPhaseBank(bank.data());

    std::vector<std::int32_t> table(bank.size());
    for (std::size_t p = 0; p < 256; ++p) {
        const float* in = &bank[p * std::size_t(taps)];
        std::int32_t* out = &table[p * std::size_t(taps)];
        float sum = 0.0f;
        for (std::int32_t i = 0; i < taps; ++i) sum += in[i];
        if (!(sum != 0.0f) || !std::isfinite(sum)) {
            // A phase with no weight at all: take the pixel under the centre.
            out[taps / 2 - 1] = 16384;
            continue;
        }
        // A linear filter at scale 1 and phase 64 has bank values 1.5 and 0.5, which become 12288
        // and 4096. Entries are rounded one by one, so a phase's sum may differ slightly from
        // 16384.
        const float scale = 16384.0f / sum;
        for (std::int32_t i = 0; i < taps; ++i) out[i] = std::int32_t(std::nearbyint(in[i] * scale));
    }
    return table;
}

}  // namespace servlib
