/*
 * Resamples 32-bit pixel images in two passes, first along rows and then down columns. Process
 * picks a path: ProcessDirect filters one source row for each output row, while ProcessCached
 * keeps filtered rows in a ring and passes windows of them to the column stage. Both go through
 * FilterRow, which cuts an output row into the plan's copied, clipped and active runs and hands
 * the row stage either the source or a padded scratch row. Positions are 16.16 fixed point: the
 * upper 16 bits pick a pixel, the next 8 the phase. Scratch and ring are members overwritten by
 * each call, so one stage object can't run two plans at once.
 */
#include "engine/servlib/image/resample/resample_stages.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace servlib {

namespace {

inline std::uint32_t clamp_byte(std::int32_t v) { return std::uint32_t(std::clamp(v, 0, 255)); }

// One output pixel of a table kernel: tap t reads pixel at(t).
template <class At>
inline std::uint32_t table_pixel(At at, const std::int32_t* c, std::int32_t taps) {
    // Starting at 0x2000, half of 1 << 14, makes the final shift round to nearest: a weighted sum
    // of 57344 (3.5 x 16384) becomes 65536 and gives 4, not 3.
    std::int32_t sum[4] = {0x2000, 0x2000, 0x2000, 0x2000};
    for (std::int32_t t = 0; t < taps; ++t) {
        const std::uint32_t px = at(t);
        for (int ch = 0; ch < 4; ++ch) sum[ch] += c[t] * std::int32_t((px >> (8 * ch)) & 255);
    }
    // The shift keeps the sign, so a sum pushed below zero by negative coefficients clamps to 0.
    // Clamping has to come before the channels are merged, or an overshoot would spill into the
    // neighbouring byte.
    return clamp_byte(sum[0] >> 14) | clamp_byte(sum[1] >> 14) << 8 | clamp_byte(sum[2] >> 14) << 16 |
           clamp_byte(sum[3] >> 14) << 24;
}

// Blends each channel with weights 256 - f and f. They add up to 256, so a result stays within 255
// and can't carry into the next channel. The shift truncates: 10 and 20 at f = 128 give 3840 >> 8
// = 15. As f stops at 255, p1 is not reached in full: 0 and 255 give 254.
inline std::uint32_t lerp_pixel(std::uint32_t p0, std::uint32_t p1, std::uint32_t f) {
    std::uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        const std::uint32_t a = (p0 >> (8 * ch)) & 255, b = (p1 >> (8 * ch)) & 255;
        out |= ((a * (256 - f) + b * f) >> 8) << (8 * ch);
    }
    return out;
}

#if defined(__SSE2__)
// Rounds four 32-bit channel sums per register to bytes: (s + 0x2000) >> 14,
// saturated to 0..255 by the packs.
inline __m128i round_pack(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    const __m128i bias = _mm_set1_epi32(0x2000);
    s0 = _mm_srai_epi32(_mm_add_epi32(s0, bias), 14);
    s1 = _mm_srai_epi32(_mm_add_epi32(s1, bias), 14);
    s2 = _mm_srai_epi32(_mm_add_epi32(s2, bias), 14);
    s3 = _mm_srai_epi32(_mm_add_epi32(s3, bias), 14);
    // The first pack saturates to signed 16 bits and the second to 0..255, which together equal
    // clamp_byte. The argument order keeps s0 to s3 as pixels 0 to 3.
    return _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
}
#endif

}  // namespace

// ---------------------------------------------------------------------------

void VDResamplerSeparablePointRowStage::ProcessRow(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t w,
                                                   std::uint32_t u, std::uint32_t dudx) {
    // Starting at u = 0x18000 with dudx = 0x8000, this reads pixels 1, 2, 2, 3.
    for (std::uint32_t i = 0; i < w; ++i, u += dudx) dst[i] = src[u >> 16];
}

void VDResamplerSeparableLinearRowStage::ProcessRow(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t w,
                                                    std::uint32_t u, std::uint32_t dudx) {
    for (std::uint32_t i = 0; i < w; ++i, u += dudx) {
        const std::uint32_t* p = src + (u >> 16);
        // p[1] is read even when the fraction is 0, so src must hold one pixel past the last
        // position. The window size of 2 tells FilterRow to provide for that.
        dst[i] = lerp_pixel(p[0], p[1], (u >> 8) & 255);
    }
}

void VDResamplerSeparableLinearColStage::ProcessColumn(std::uint32_t* dst, const std::uint32_t* const* rows,
                                                       std::uint32_t w, std::uint32_t v) {
    const std::uint32_t f = (v >> 8) & 255;
    const std::uint32_t* r0 = rows[0];
    const std::uint32_t* r1 = rows[1];
    for (std::uint32_t i = 0; i < w; ++i) dst[i] = lerp_pixel(r0[i], r1[i], f);
}

// ---------------------------------------------------------------------------

resampler_table_s::resampler_table_s(const IVDResamplerFilter& filter)
    : m_taps(filter.GetTapCount()), m_table(BuildCoefficientTable(filter)) {
    // _mm_madd_epi16 multiplies signed 16-bit values, so 32768 would turn into -32768. With such a
    // coefficient, or an odd tap count, m_pairs stays empty and the kernels fall back to
    // table_pixel.
    const bool fits = std::all_of(m_table.begin(), m_table.end(), [](std::int32_t c) { return c >= -32768 && c <= 32767; });
    if (!fits || m_taps % 2 != 0) return;
    m_pairs.resize(m_table.size() / 2);
    // An even tap count keeps a pair from straddling two phases. The cast to 16 bits strips the
    // sign extension, which would otherwise overwrite the upper half: (-1, 2) packs to 0x0002FFFF.
    for (std::size_t i = 0; i < m_pairs.size(); ++i)
        m_pairs[i] = std::int32_t(std::uint32_t(std::uint16_t(m_table[2 * i])) |
                                  std::uint32_t(std::uint16_t(m_table[2 * i + 1])) << 16);
}

void VDResamplerSeparableTableRowStage::ProcessRow(std::uint32_t* dst, const std::uint32_t* src, std::uint32_t w,
                                                   std::uint32_t u, std::uint32_t dudx) {
    const std::int32_t taps = m_table.taps();
#if defined(__SSE2__)
    // m_pairs is filled for the whole table or left empty, so testing phase 0 answers for each
    // phase.
    if (m_table.pairs(0) != nullptr) {
        const __m128i zero = _mm_setzero_si128();
        const std::int32_t pair_count = taps / 2;
        for (std::uint32_t i = 0; i < w; ++i, u += dudx) {
            const std::uint32_t* p = src + (u >> 16);
            const std::int32_t* c = m_table.pairs((u >> 8) & 255);
            __m128i sum = zero;
            // Each step loads exactly 8 bytes, two pixels, so a window reads no further than its
            // own taps.
            for (std::int32_t t = 0; t < pair_count; ++t, p += 2) {
                // Two neighbouring pixels, channels interleaved as pairs.
                const __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
                // The shift brings the second pixel's channels down beside the first's.
                // Interleaving then puts both values of one channel next to each other, and the
                // multiply-add yields c_t * p_t + c_t+1 * p_t+1 in one 32-bit lane per channel.
                const __m128i pairs = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
                sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs, _mm_set1_epi32(c[t])));
            }
            const __m128i bias = _mm_set1_epi32(0x2000);
            sum = _mm_srai_epi32(_mm_add_epi32(sum, bias), 14);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
            dst[i] = std::uint32_t(_mm_cvtsi128_si32(packed));
        }
        return;
    }
#endif
    // Runs for the whole row when there are no packed pairs or no SSE2.
    for (std::uint32_t i = 0; i < w; ++i, u += dudx) {
        const std::uint32_t* p = src + (u >> 16);
        dst[i] = table_pixel([p](std::int32_t t) { return p[t]; }, m_table.phase((u >> 8) & 255), taps);
    }
}

void VDResamplerSeparableTableColStage::ProcessColumn(std::uint32_t* dst, const std::uint32_t* const* rows,
                                                      std::uint32_t w, std::uint32_t v) {
    // The vertical position is the same across the row, so one phase serves all its pixels.
    const std::uint32_t phase = (v >> 8) & 255;
    const std::int32_t taps = m_table.taps();
    std::uint32_t x = 0;
#if defined(__SSE2__)
    if (const std::int32_t* c = m_table.pairs(phase)) {
        const __m128i zero = _mm_setzero_si128();
        // Takes four pixels at a time and leaves x at the first one not done: of 10 pixels, 8 are
        // handled here and 2 by the scalar loop below.
        for (; x + 4 <= w; x += 4) {
            __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
            // Pairs exist only for an even tap count, so rows[t + 1] is still inside the window.
            for (std::int32_t t = 0; t < taps; t += 2) {
                // Unaligned loads and stores, because x steps through rows whose alignment isn't
                // guaranteed here.
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x));
                const __m128i k = _mm_set1_epi32(c[t / 2]);
                const __m128i alo = _mm_unpacklo_epi8(a, zero), blo = _mm_unpacklo_epi8(b, zero);
                const __m128i ahi = _mm_unpackhi_epi8(a, zero), bhi = _mm_unpackhi_epi8(b, zero);
                // Row a is interleaved with row b channel by channel, so each multiply-add weighs
                // the same pixel of two rows. s0 to s3 collect pixels x to x + 3.
                s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), k));
                s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), k));
                s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), k));
                s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), k));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), round_pack(s0, s1, s2, s3));
        }
    }
#endif
    // The remaining pixels (odd widths) round exactly like the ones above.
    const std::int32_t* c = m_table.phase(phase);
    for (; x < w; ++x) dst[x] = table_pixel([rows, x](std::int32_t t) { return rows[t][x]; }, c, taps);
}

// ---------------------------------------------------------------------------

VDResamplerSeparableStage::VDResamplerSeparableStage(IVDResamplerSeparableRowStage* row,
                                                     IVDResamplerSeparableColStage* col)
    : m_row(row),
      m_col(col),
      m_horiz_window(row ? row->GetWindowSize() : 1),
      m_vert_window(col ? col->GetWindowSize() : 1) {}

VDResamplerSeparableStage::~VDResamplerSeparableStage() {
    // The stages' memory belongs to the arena; only their destructors run here.
    if (m_row) m_row->~IVDResamplerSeparableRowStage();
    if (m_col) m_col->~IVDResamplerSeparableColStage();
}

// Writes the runs from left to right, moving dst and u past each one so that the next starts where
// the last ended. The order must match the way the plan counted the runs.
void VDResamplerSeparableStage::FilterRow(std::uint32_t* dst, const std::uint32_t* src, const VDResamplerPlan& plan) {
    const ResampleAxis& ax = plan.xaxis;
    const std::int32_t w = plan.src_w;
    const std::int32_t k = m_horiz_window;
    const std::uint32_t dudx = std::uint32_t(ax.dudx);
    // Entry k - 1 of a left-padded scratch row is source pixel 0. Adding the shift also brings a
    // negative start back into range through unsigned wrap: pixel -1 is 0xFFFF0000, and with k = 4
    // adding 0x30000 gives 0x20000, entry 2.
    const std::uint32_t pad = std::uint32_t(k - 1) << 16;  // u shift of k - 1 pixels
    std::uint32_t u = std::uint32_t(ax.u);

    // u isn't advanced here: the plan's u belongs to the first pixel after the copied ones.
    std::fill_n(dst, ax.dx_precopy, src[0]);
    dst += ax.dx_precopy;

    if (ax.dx_dualclip > 0) {
        // The window overhangs both edges: entry t is source pixel t - (k - 1)
        // clamped to the row.
        m_scratch.resize(std::size_t(w) + 2 * std::size_t(k - 1));
        // With w = 2 and k = 4 the eight entries are pixels 0, 0, 0, 0, 1, 1, 1, 1.
        for (std::size_t t = 0; t < m_scratch.size(); ++t)
            m_scratch[t] = src[std::clamp<std::int64_t>(std::int64_t(t) - (k - 1), 0, w - 1)];
        m_row->ProcessRow(dst, m_scratch.data(), std::uint32_t(ax.dx_dualclip), u + pad, dudx);
        dst += ax.dx_dualclip;
        u += std::uint32_t(ax.dx_dualclip) * dudx;
    }
    if (ax.dx_preclip > 0) {
        // k copies of pixel 0, then pixels 1 .. k - 1.
        m_scratch.assign(std::size_t(2 * k - 1), src[0]);
        // Reads up to src[k - 1], so it relies on the plan using this run only for rows of at
        // least k pixels. For k = 4 the scratch row holds pixels 0, 0, 0, 0, 1, 2, 3.
        for (std::int32_t t = 1; t < k; ++t) m_scratch[std::size_t(k - 1 + t)] = src[t];
        m_row->ProcessRow(dst, m_scratch.data(), std::uint32_t(ax.dx_preclip), u + pad, dudx);
        dst += ax.dx_preclip;
        u += std::uint32_t(ax.dx_preclip) * dudx;
    }
    if (ax.dx_active > 0) {
        // Reads the source without padding, so each window of this run must lie wholly inside the
        // row.
        m_row->ProcessRow(dst, src, std::uint32_t(ax.dx_active), u, dudx);
        dst += ax.dx_active;
        u += std::uint32_t(ax.dx_active) * dudx;
    }
    if (ax.dx_postclip > 0) {
        // Pixels w - k + 1 .. w - 1, then k copies of pixel w - 1.
        const std::int32_t first = w - k + 1;
        m_scratch.assign(std::size_t(2 * k - 1), src[w - 1]);
        for (std::int32_t t = 0; t < k - 1; ++t) m_scratch[std::size_t(t)] = src[first + t];
        // Subtracting first makes that pixel entry 0. With w = 10 and k = 4, first is 7 and the
        // scratch row holds pixels 7, 8, 9, 9, 9, 9, 9.
        m_row->ProcessRow(dst, m_scratch.data(), std::uint32_t(ax.dx_postclip), u - (std::uint32_t(first) << 16), dudx);
        dst += ax.dx_postclip;
    }
    std::fill_n(dst, ax.dx_postcopy, src[w - 1]);
}

void VDResamplerSeparableStage::Process(const VDResamplerPlan& plan) {
    // A missing row stage or an empty size leaves the destination untouched.
    if (m_row == nullptr || plan.xaxis.dx <= 0 || plan.yaxis.dx <= 0 || plan.src_w <= 0 || plan.src_h <= 0) return;
    // Without a column stage, caching pays only if filtering has a cost and source rows repeat. A
    // vertical step of 0x10000 or more moves at least one source row each time, while 0x8000 uses
    // each row about twice. A column stage needs the ring in any case.
    if (m_col == nullptr && (m_horiz_window == 1 || plan.yaxis.dudx >= 0x10000))
        ProcessDirect(plan);
    else
        ProcessCached(plan);
}

namespace {

// The pitch counts bytes, hence the step through a byte pointer. Callers pass r already clamped to
// the image.
const std::uint32_t* source_row(const VDResamplerPlan& plan, std::int64_t r) {
    return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(plan.src) + r * plan.src_pitch);
}

std::uint32_t* dest_row(const VDResamplerPlan& plan, std::int64_t y) {
    return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(plan.dst) + y * plan.dst_pitch);
}

}  // namespace

// Every output row is the horizontal pass of one source row.
void VDResamplerSeparableStage::ProcessDirect(const VDResamplerPlan& plan) {
    const ResampleAxis& ay = plan.yaxis;
    const std::int64_t h = plan.src_h;
    const std::size_t row_bytes = std::size_t(plan.xaxis.dx) * 4;
    std::int64_t y = 0;

    // The first copied row is filtered once, and each further one duplicates the output row just
    // above it.
    for (std::int32_t i = 0; i < ay.dx_precopy; ++i, ++y) {
        if (i == 0)
            FilterRow(dest_row(plan, y), source_row(plan, 0), plan);
        else
            std::memcpy(dest_row(plan, y), dest_row(plan, y - 1), row_bytes);
    }
    // The vertical runs need no separate treatment, since clamping the row index covers both
    // edges.
    const std::int32_t middle = ay.dx_preclip + ay.dx_active + ay.dx_postclip + ay.dx_dualclip;
    std::int64_t v = ay.u;
    for (std::int32_t i = 0; i < middle; ++i, ++y, v += ay.dudx)
        FilterRow(dest_row(plan, y), source_row(plan, std::clamp<std::int64_t>(v >> 16, 0, h - 1)), plan);
    for (std::int32_t i = 0; i < ay.dx_postcopy; ++i, ++y) {
        if (i == 0)
            FilterRow(dest_row(plan, y), source_row(plan, h - 1), plan);
        else
            std::memcpy(dest_row(plan, y), dest_row(plan, y - 1), row_bytes);
    }
}

// Filtered rows are kept in a ring of window-size rows, each source row
// filtered once; the column stage combines the window of each output row.
void VDResamplerSeparableStage::ProcessCached(const VDResamplerPlan& plan) {
    const ResampleAxis& ay = plan.yaxis;
    const std::int64_t h = plan.src_h;
    const std::int32_t k = m_vert_window;
    // Rounds the slot stride up to a multiple of 4 pixels, so 10 becomes 12. Only dx pixels of a
    // slot are filled and used.
    const std::size_t row_len = (std::size_t(plan.xaxis.dx) + 3) & ~std::size_t(3);
    const std::size_t row_bytes = std::size_t(plan.xaxis.dx) * 4;

    m_window_rows.assign(row_len * std::size_t(k), 0);
    // -1 matches no source row, so each slot is filtered on first use. Without this reset, rows of
    // an earlier plan would pass as current.
    m_window_tags.assign(std::size_t(k), -1);
    m_row_ptrs.assign(std::size_t(k), nullptr);

    // Rows of one window are consecutive (clamped) source rows, so they fall
    // into different slots.
    auto filtered = [&](std::int64_t r) -> const std::uint32_t* {
        // With k = 4, rows 5 to 8 sit in slots 1, 2, 3, 0. Moving on to rows 6 to 9 filters only
        // row 9, which replaces row 5 in slot 1.
        const std::size_t slot = std::size_t(r % k);
        std::uint32_t* row = &m_window_rows[slot * row_len];
        if (m_window_tags[slot] != r) {
            FilterRow(row, source_row(plan, r), plan);
            m_window_tags[slot] = r;
        }
        return row;
    };

    std::int64_t y = 0;
    for (std::int32_t i = 0; i < ay.dx_precopy; ++i, ++y) std::memcpy(dest_row(plan, y), filtered(0), row_bytes);

    const std::int32_t middle = ay.dx_preclip + ay.dx_active + ay.dx_postclip + ay.dx_dualclip;
    std::int64_t v = ay.u;
    for (std::int32_t i = 0; i < middle; ++i, ++y, v += ay.dudx) {
        const std::int64_t r0 = v >> 16;
        // Clamping repeats edge rows: with h = 10 and r0 = 8 the window is 8, 9, 9, 9. Repeats
        // share a slot, so no pointer gathered for this window is overwritten before use.
        for (std::int32_t t = 0; t < k; ++t) m_row_ptrs[std::size_t(t)] = filtered(std::clamp<std::int64_t>(r0 + t, 0, h - 1));
        // Narrowing v keeps the phase bits even above the top edge: -0x8000 has r0 = -1 and phase
        // 128. Without a column stage k is 1, and the single row is copied.
        if (m_col != nullptr)
            m_col->ProcessColumn(dest_row(plan, y), m_row_ptrs.data(), std::uint32_t(plan.xaxis.dx), std::uint32_t(v));
        else
            std::memcpy(dest_row(plan, y), m_row_ptrs[0], row_bytes);
    }
    for (std::int32_t i = 0; i < ay.dx_postcopy; ++i, ++y) std::memcpy(dest_row(plan, y), filtered(h - 1), row_bytes);
}

}  // namespace servlib
