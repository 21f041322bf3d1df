// Resampling filters and their fixed-point coefficient tables.
//
// A filter of scale s (1 when enlarging, dst/src when shrinking) spans
// taps = 2 * ceil(support / s) source pixels. Its phase bank holds, for each
// of 256 phases p, the kernel at x = -((taps/2 - 1) + p/256) * s + i * s for
// tap i. BuildCoefficientTable turns a bank into 14-bit fixed point
// (16384 = 1.0) per phase.
#pragma once

#include <cstdint>
#include <vector>

namespace servlib {

class IVDResamplerFilter {
public:
    virtual ~IVDResamplerFilter() = default;
    virtual std::int32_t GetTapCount() const = 0;
    // taps floats for each phase 0..255, phase-major.
    virtual void FillPhaseBank(float* bank) const = 0;
};

// k(x) = 2 * max(0, 1 - |x|).
class VDResamplerLinearFilter final : public IVDResamplerFilter {
public:
    explicit VDResamplerLinearFilter(float scale);
    std::int32_t GetTapCount() const override { return m_taps; }
    void FillPhaseBank(float* bank) const override;

private:
    float m_scale;
    std::int32_t m_taps;
};

// The cubic convolution kernel with parameter A.
class VDResamplerCubicFilter final : public IVDResamplerFilter {
public:
    VDResamplerCubicFilter(float scale, float a);
    std::int32_t GetTapCount() const override { return m_taps; }
    void FillPhaseBank(float* bank) const override;

private:
    float m_scale;
    float m_a;
    std::int32_t m_taps;
};

// sinc(pi x) * sinc(pi x / 3) for |x| < 3.
class VDResamplerLanczos3Filter final : public IVDResamplerFilter {
public:
    explicit VDResamplerLanczos3Filter(float scale);
    std::int32_t GetTapCount() const override { return m_taps; }
    void FillPhaseBank(float* bank) const override;

private:
    float m_scale;
    std::int32_t m_taps;
};

// taps x 256 signed coefficients, phase-major; each phase's entries are its
// bank values scaled by 16384 / (their float sum) and rounded to nearest,
// ties to even.
std::vector<std::int32_t> BuildCoefficientTable(const IVDResamplerFilter& filter);

}  // namespace servlib
