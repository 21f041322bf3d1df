// Stages of the separable resampler. A row stage filters one row of 32-bit
// pixels, a column stage combines a window of filtered rows; the separable
// stage drives both over a plan, handling the edges: output pixels whose
// whole window lies beyond an edge are copies of the edge pixel, and those
// whose window overhangs an edge run on a short padded scratch row.
//
// Results (bytes filtered independently):
//   point    source pixel u >> 16
//   linear   (p0 * (256 - f) + p1 * f) >> 8 with f = (u >> 8) & 255
//   table    clamp((sum c_t * p_t + 0x2000) >> 14, 0, 255) over the phase's
//            14-bit coefficients (cubic stages are table stages of a cubic
//            filter of scale 1)
// One form per kind: where the compiler offers SSE2 the table stages use it,
// with the same integer results as the scalar code (the stages whose names
// end in MMX, SSE2 or X86 are these table stages).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/servlib/image/resample/resample.h"
#include "engine/servlib/image/resample/resample_filters.h"

namespace servlib {

class IVDResamplerStage {
public:
    virtual ~IVDResamplerStage() = default;
    // Column stages: combines rows[0 .. window - 1] into dst with the phase
    // (v >> 8) & 255.
    virtual void ProcessColumn(std::uint32_t* /*dst*/, const std::uint32_t* const* /*rows*/, std::uint32_t /*w*/,
                               std::uint32_t /*v*/) {}
    // Row stages: w output pixels; output i reads from src at u + i * dudx.
    virtual void ProcessRow(std::uint32_t* /*dst*/, const std::uint32_t* /*src*/, std::uint32_t /*w*/,
                            std::uint32_t /*u*/, std::uint32_t /*dudx*/) {}
    virtual void Process(const VDResamplerPlan& /*plan*/) {}
    virtual std::int32_t GetHorizWindow() const { return 1; }
    virtual std::int32_t GetVertWindow() const { return 1; }
};

class IVDResamplerSeparableRowStage : public IVDResamplerStage {
public:
    virtual std::int32_t GetWindowSize() const = 0;
};

class IVDResamplerSeparableColStage : public IVDResamplerStage {
public:
    virtual std::int32_t GetWindowSize() const = 0;
};

class VDResamplerSeparablePointRowStage final : public IVDResamplerSeparableRowStage {
public:
    std::int32_t GetWindowSize() const override { return 1; }
    void ProcessRow(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t w, std::uint32_t u,
                    std::uint32_t dudx) override;
};

class VDResamplerSeparableLinearRowStage final : public IVDResamplerSeparableRowStage {
public:
    std::int32_t GetWindowSize() const override { return 2; }
    void ProcessRow(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t w, std::uint32_t u,
                    std::uint32_t dudx) override;
};

class VDResamplerSeparableLinearColStage final : public IVDResamplerSeparableColStage {
public:
    std::int32_t GetWindowSize() const override { return 2; }
    void ProcessColumn(std::uint32_t* dst, const std::uint32_t* const* rows, std::uint32_t w,
                       std::uint32_t v) override;
};

// Coefficients of a table stage: taps x 256, and the same as 16-bit pairs for
// the SSE2 kernels when every coefficient fits 16 bits.
class resampler_table_s {
public:
    explicit resampler_table_s(const IVDResamplerFilter& filter);
    std::int32_t taps() const { return m_taps; }
    const std::int32_t* phase(std::uint32_t p) const { return &m_table[std::size_t(p) * std::size_t(m_taps)]; }
    // Pairs (c_t, c_t+1) packed low/high in one 32-bit word; null when the
    // coefficients do not fit 16 bits (the scalar kernels run then).
    const std::int32_t* pairs(std::uint32_t p) const {
        return m_pairs.empty() ? nullptr : &m_pairs[std::size_t(p) * std::size_t(m_taps / 2)];
    }

private:
    std::int32_t m_taps;
    std::vector<std::int32_t> m_table;
    std::vector<std::int32_t> m_pairs;
};

class VDResamplerSeparableTableRowStage : public IVDResamplerSeparableRowStage {
public:
    explicit VDResamplerSeparableTableRowStage(const IVDResamplerFilter& filter) : m_table(filter) {}
    std::int32_t GetWindowSize() const override { return m_table.taps(); }
    void ProcessRow(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t w, std::uint32_t u,
                    std::uint32_t dudx) override;
    const resampler_table_s& table() const { return m_table; }

private:
    resampler_table_s m_table;
};

class VDResamplerSeparableTableColStage : public IVDResamplerSeparableColStage {
public:
    explicit VDResamplerSeparableTableColStage(const IVDResamplerFilter& filter) : m_table(filter) {}
    std::int32_t GetWindowSize() const override { return m_table.taps(); }
    void ProcessColumn(std::uint32_t* dst, const std::uint32_t* const* rows, std::uint32_t w,
                       std::uint32_t v) override;
    const resampler_table_s& table() const { return m_table; }

private:
    resampler_table_s m_table;
};

// The fixed 4-tap cubic stages used when enlarging: table stages over a
// cubic filter of scale 1.
class VDResamplerSeparableCubicRowStage final : public VDResamplerSeparableTableRowStage {
public:
    explicit VDResamplerSeparableCubicRowStage(float a)
        : VDResamplerSeparableTableRowStage(VDResamplerCubicFilter(1.0f, a)) {}
};

class VDResamplerSeparableCubicColStage final : public VDResamplerSeparableTableColStage {
public:
    explicit VDResamplerSeparableCubicColStage(float a)
        : VDResamplerSeparableTableColStage(VDResamplerCubicFilter(1.0f, a)) {}
};

// Drives a row stage and an optional column stage over a plan. Both stages
// live in the resampler's arena; destroying this destroys them.
class VDResamplerSeparableStage final : public IVDResamplerStage {
public:
    VDResamplerSeparableStage(IVDResamplerSeparableRowStage* row, IVDResamplerSeparableColStage* col);
    ~VDResamplerSeparableStage() override;

    void Process(const VDResamplerPlan& plan) override;
    std::int32_t GetHorizWindow() const override { return m_horiz_window; }
    std::int32_t GetVertWindow() const override { return m_vert_window; }

private:
    // The horizontal pass of one source row into dst (plan.xaxis.dx pixels).
    void FilterRow(std::uint32_t* dst, const std::uint32_t* src, const VDResamplerPlan& plan);
    void ProcessDirect(const VDResamplerPlan& plan);
    void ProcessCached(const VDResamplerPlan& plan);

    IVDResamplerSeparableRowStage* m_row;
    IVDResamplerSeparableColStage* m_col;
    std::int32_t m_horiz_window;
    std::int32_t m_vert_window;
    std::vector<std::uint32_t> m_scratch;      // padded edge rows
    std::vector<std::uint32_t> m_window_rows;  // ring of filtered rows
    std::vector<std::int64_t> m_window_tags;   // source row held by each ring slot
    std::vector<const std::uint32_t*> m_row_ptrs;
};

}  // namespace servlib
