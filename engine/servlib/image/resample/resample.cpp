/*
 * Scales one 32-bit bitmap into another, choosing by target size between a planned fixed-point
 * resampler and a small floating-point resize. For the former, Init picks row and column stages
 * for the given sizes and places them in an arena; Process turns the rectangle into a plan with
 * one ResampleAxis per direction and hands it to the stage. SetCubicFactor has to come before
 * Init, which reads the factor while building the stages, and Init before Process, which otherwise
 * returns without drawing. The processor mask is shared by the whole process, not held per
 * resampler.
 */
#include "engine/servlib/image/resample/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "engine/servlib/image/bitmap.h"
#include "engine/servlib/image/resample/resample_stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace servlib {

// ---------------------------------------------------------------------------
// Processor extensions

namespace {
std::uint32_t g_cpu_extensions = 0;
}

void SetCpuExtensions(std::uint32_t mask) { g_cpu_extensions = mask; }

std::uint32_t GetCpuExtensions() { return g_cpu_extensions; }

void EndCpuExtensions() {
#if defined(__SSE2__)
    // The stages' stores are ordinary ones, but a caller handing the picture
    // to another thread may rely on the fence.
    if (g_cpu_extensions & cpu_extension_integer_sse) _mm_sfence();
#endif
}

// ---------------------------------------------------------------------------
// Pixmaps

pixmap_s pixmap_from_bitmap(const bitmap_c& bitmap) {
    pixmap_s p;
    // The const is cast away because pixmap_s describes sources and destinations alike. The pixmap
    // only borrows the pixels, so it must not be used after they are gone.
    p.data = const_cast<std::uint8_t*>(bitmap.bits());
    p.w = bitmap.width();
    p.h = bitmap.height();
    p.pitch = bitmap.pitch();
    p.format = pixmap_format_xrgb8888;
    return p;
}

// ---------------------------------------------------------------------------
// Arena

void* ResamplerArena::Allocate(std::size_t n) {
    // Rounding to a multiple of 16, such as 40 to 48, keeps the next object aligned too.
    n = (n + 15) & ~std::size_t(15);
    // A request that does not fit opens a new block and gives up the rest of the current one.
    // Block sizes go 1024, 1536, 2304; a request above the next size gets a block of its own
    // length.
    if (n > m_left) {
        // Block header padded to 16 bytes so that every object stays aligned.
        const std::size_t size = std::max(m_next_size, n);
        void* memory = std::malloc(size + 16);
        if (memory == nullptr) return nullptr;
        auto* block = static_cast<block_s*>(memory);
        block->next = m_blocks;
        block->size = size;
        m_blocks = block;
        m_next = static_cast<std::uint8_t*>(memory) + 16;
        m_left = size;
        m_next_size += m_next_size / 2;
    }
    void* p = m_next;
    m_next += n;
    m_left -= n;
    return p;
}

// Frees the memory without running destructors, so objects placed here must be destroyed first.
// The arena is then back in its starting state and can be used again.
void ResamplerArena::Shutdown() {
    while (m_blocks != nullptr) {
        block_s* next = m_blocks->next;
        std::free(m_blocks);
        m_blocks = next;
    }
    m_next = nullptr;
    m_left = 0;
    m_next_size = m_start_size;
}

namespace {

template <class T, class... Args>
T* arena_new(ResamplerArena& arena, Args&&... args) {
    void* p = arena.Allocate(sizeof(T));
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Axis

void ResampleAxis::Compute(std::int32_t x1, std::int32_t x2, std::int32_t fx1, std::int32_t fu, std::int32_t w,
                           std::int32_t k) {
    // dudx must already be set. For a source of 16 scaled to 32 pixels with k = 4 and x1, fx1 and
    // fu at 0, dudx is 0x8000 and the first window starts at -1.25; the split is then 3
    // clip-before, 26 active and 3 clip-after pixels.
    dx = x2 - x1;
    // Centre of the first output pixel mapped to the source, moved back by
    // half the window, plus half a pixel.
    std::int64_t u0 = ((((std::int64_t(x1) << 16) - fx1 + 0x8000) * dudx + 0x8000) >> 16);
    u0 += std::int64_t(fu) - std::int64_t(k) * 0x8000 + 0x8000;

    // First output index whose position reaches limit (positions grow by dudx).
    auto first_reaching = [&](std::int64_t limit, std::int64_t from) -> std::int64_t {
        // The division rounds up to the first index at or past limit. A step of 0 never gets
        // there, so the region runs to the end. Clamping to from keeps the counts from going
        // negative, for instance with k = 1, where the clip-before limit lies below the
        // copy-before limit.
        std::int64_t i;
        if (u0 >= limit)
            i = 0;
        else if (dudx <= 0)
            i = dx;
        else
            i = (limit - u0 + dudx - 1) / dudx;
        return std::clamp<std::int64_t>(i, from, dx);
    };
    const std::int64_t one = 0x10000;
    // The limits are positions of the window's first tap. In order, they mark where the last tap,
    // k - 1 further on, reaches pixel 1, where the first tap reaches pixel 0, where the last tap
    // passes the right edge, and where the first tap reaches the last pixel.
    const std::int64_t end_precopy = first_reaching(one - (k - 1) * one, 0);
    const std::int64_t end_preclip = first_reaching(0, end_precopy);
    const std::int64_t end_active = first_reaching(std::int64_t(w) * one - (k - 1) * one, end_preclip);
    const std::int64_t end_postclip = first_reaching(std::int64_t(w - 1) * one, end_active);

    dx_precopy = std::int32_t(end_precopy);
    dx_preclip = std::int32_t(end_preclip - end_precopy);
    dx_active = std::int32_t(end_active - end_preclip);
    dx_postclip = std::int32_t(end_postclip - end_active);
    dx_postcopy = std::int32_t(dx - end_postclip);
    dx_dualclip = 0;
    // The copy-before pixels need no position, so u belongs to the first pixel after them.
    u = std::int32_t(u0 + end_precopy * std::int64_t(dudx));
    // A source narrower than the window has no active pixels: w = 2 with k = 6 puts the active
    // limit at -3.0, below the clip-before limit of 0. The two clipped regions then touch and are
    // merged.
    if (dx_active == 0) {
        dx_dualclip = dx_preclip + dx_postclip;
        dx_preclip = 0;
        dx_postclip = 0;
    }
}

// ---------------------------------------------------------------------------
// Resampler

bool VDPixmapResampler::Init(double dw, double dh, std::int32_t dformat, double sw, double sh, std::int32_t sformat,
                             std::int32_t hfilter, std::int32_t /*vfilter*/, bool interpolation_only) {
    // Stages from an earlier Init go first, so a call that returns false leaves the resampler
    // without any.
    Shutdown();
    SetCpuExtensions(cpu_extension_mmx | cpu_extension_sse2);
    if (dformat != sformat || dformat != pixmap_format_xrgb8888) return false;

    dw = std::fabs(dw), dh = std::fabs(dh), sw = std::fabs(sw), sh = std::fabs(sh);
    const double limit = std::numeric_limits<std::int32_t>::max();
    // The negated test also rejects NaN. Source sizes must stay below 32768 so that their 16.16
    // form fits 32 bits.
    if (!(dw >= 1.0 && dh >= 1.0 && sw > 0.0 && sh > 0.0) || sw * 65536.0 > limit || sh * 65536.0 > limit ||
        dw > limit || dh > limit)
        return false;

    // Rounded down, so the step does not exceed the exact ratio: 100 to 300 pixels gives 6553600 /
    // 300 = 21845.
    m_plan.xaxis.dudx = std::int32_t(std::floor(std::floor(sw * 65536.0) / dw));
    m_plan.yaxis.dudx = std::int32_t(std::floor(std::floor(sh * 65536.0) / dh));
    const double sx = interpolation_only || sw <= dw ? 1.0 : dw / sw;
    const double sy = interpolation_only || sh <= dh ? 1.0 : dh / sh;
    const bool mmx = (GetCpuExtensions() & cpu_extension_mmx) != 0;
    const float a = float(m_cubic_a);

    IVDResamplerSeparableRowStage* row = nullptr;
    IVDResamplerSeparableColStage* col = nullptr;
    // Row and column stages are picked separately because one direction may shrink while the other
    // grows.
    switch (hfilter) {
        case resampler_filter_linear:
            if (sx >= 1.0)
                row = arena_new<VDResamplerSeparableLinearRowStage>(m_arena);
            else
                row = arena_new<VDResamplerSeparableTableRowStage>(m_arena, VDResamplerLinearFilter(float(sx)));
            if (sy >= 1.0)
                col = arena_new<VDResamplerSeparableLinearColStage>(m_arena);
            else
                col = arena_new<VDResamplerSeparableTableColStage>(m_arena, VDResamplerLinearFilter(float(sy)));
            break;
        case resampler_filter_cubic:
            if (sx >= 1.0 && mmx)
                row = arena_new<VDResamplerSeparableCubicRowStage>(m_arena, a);
            else
                row = arena_new<VDResamplerSeparableTableRowStage>(m_arena, VDResamplerCubicFilter(float(sx), a));
            if (sy >= 1.0 && mmx)
                col = arena_new<VDResamplerSeparableCubicColStage>(m_arena, a);
            else
                col = arena_new<VDResamplerSeparableTableColStage>(m_arena, VDResamplerCubicFilter(float(sy), a));
            break;
        case resampler_filter_lanczos3:
            row = arena_new<VDResamplerSeparableTableRowStage>(m_arena, VDResamplerLanczos3Filter(float(sx)));
            col = arena_new<VDResamplerSeparableTableColStage>(m_arena, VDResamplerLanczos3Filter(float(sy)));
            break;
        default:  // point, and any unknown filter
            row = arena_new<VDResamplerSeparablePointRowStage>(m_arena);
            break;
    }
    if (row != nullptr) m_stage = arena_new<VDResamplerSeparableStage>(m_arena, row, col);
    // The arena would free the row and column stages without destroying them, so that is done by
    // hand here.
    if (m_stage == nullptr) {
        // Out of memory: no stage, so Process does nothing.
        if (row) row->~IVDResamplerSeparableRowStage();
        if (col) col->~IVDResamplerSeparableColStage();
    }
    return true;
}

void VDPixmapResampler::Shutdown() {
    // The stage lives in the arena, so its destructor has to run before the memory goes. Clearing
    // the pointer lets Shutdown run repeatedly, as it does from Init and the destructor.
    if (m_stage != nullptr) {
        m_stage->~IVDResamplerStage();
        m_stage = nullptr;
    }
    m_arena.Shutdown();
}

std::int32_t VDPixmapResampler::HorizWindow() const { return m_stage ? m_stage->GetHorizWindow() : 1; }

std::int32_t VDPixmapResampler::VertWindow() const { return m_stage ? m_stage->GetVertWindow() : 1; }

namespace {

// 16.16 fixed point by truncation, saturated to the 32-bit range.
std::int32_t to_fixed(double v) {
    // 1.5 becomes 98304. Casting NaN or an out-of-range double to an integer is undefined in C++,
    // hence the checks before the cast.
    const double f = v * 65536.0;
    if (!(f == f)) return 0;
    if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(f);
}

}  // namespace

void VDPixmapResampler::Process(const pixmap_s& dst, double dx1, double dy1, double dx2, double dy2,
                                const pixmap_s& src, double sx, double sy) {
    if (m_stage == nullptr || dst.data == nullptr || src.data == nullptr || src.w <= 0 || src.h <= 0) return;

    const std::int32_t fdx1 = to_fixed(dx1), fdy1 = to_fixed(dy1);
    const std::int32_t fsx = to_fixed(sx), fsy = to_fixed(sy);
    // Edges round to the nearest pixel, halves up: 2.4 gives 2 and 2.5 gives 3. The sum is 64-bit
    // because a saturated edge plus 0x8000 would overflow 32 bits.
    std::int32_t x1 = std::int32_t((std::int64_t(fdx1) + 0x8000) >> 16);
    std::int32_t y1 = std::int32_t((std::int64_t(fdy1) + 0x8000) >> 16);
    std::int32_t x2 = std::int32_t((0x8000 + std::int64_t(to_fixed(dx2))) >> 16);
    std::int32_t y2 = std::int32_t((0x8000 + std::int64_t(to_fixed(dy2))) >> 16);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::clamp(x1, 0, dst.w);
    x2 = std::clamp(x2, 0, dst.w);
    y1 = std::clamp(y1, 0, dst.h);
    y2 = std::clamp(y2, 0, dst.h);
    if (x1 >= x2 || y1 >= y2) return;

    // The unclamped start fdx1 goes in beside the clamped x1, so a rectangle beginning at -10
    // still samples the matching source position for its first visible pixel.
    m_plan.xaxis.Compute(x1, x2, fdx1, fsx, src.w, m_stage->GetHorizWindow());
    m_plan.yaxis.Compute(y1, y2, fdy1, fsy, src.h, m_stage->GetVertWindow());
    m_plan.dst = static_cast<std::uint8_t*>(dst.data) + std::ptrdiff_t(y1) * dst.pitch + std::ptrdiff_t(x1) * 4;
    m_plan.dst_pitch = dst.pitch;
    m_plan.src = src.data;
    m_plan.src_pitch = src.pitch;
    m_plan.src_w = src.w;
    m_plan.src_h = src.h;
    m_stage->Process(m_plan);
    EndCpuExtensions();
}

// ---------------------------------------------------------------------------
// Bitmap entry

bool resample_bitmap(bitmap_c& dst, const bitmap_c& source, std::int32_t width, std::int32_t height,
                     std::int32_t filter) {
    // Hold the source: dst may be the same handle, and making dst must not
    // reuse the block being read.
    const bitmap_c src = source;
    if (width < 1 || height < 1 || src.width() < 1 || src.height() < 1 || src.bytes_per_pixel() != 4) {
        dst.reset();
        return false;
    }
    if (!dst.create_32(width, height)) return false;

    if (width >= 16 && height >= 16) {
        struct setting_s {
            std::int32_t filter;
            double cubic_a;
            bool interpolation_only;
        };
        static constexpr setting_s settings[8] = {
            {resampler_filter_point, -0.6, true},    {resampler_filter_linear, -0.6, true},
            {resampler_filter_cubic, -0.75, true},   {resampler_filter_linear, -0.6, false},
            {resampler_filter_cubic, -0.75, false},  {resampler_filter_cubic, -0.6, false},
            {resampler_filter_cubic, -1.0, false},   {resampler_filter_lanczos3, -0.6, false},
        };
        const setting_s& s = settings[filter >= 0 && filter < 8 ? filter : 0];
        VDPixmapResampler resampler;
        resampler.SetCubicFactor(s.cubic_a);
        resampler.Init(width, height, pixmap_format_xrgb8888, src.width(), src.height(), pixmap_format_xrgb8888,
                       s.filter, s.filter, s.interpolation_only);
        const pixmap_s d = pixmap_from_bitmap(dst);
        const double left = (d.w - width) / 2;
        const double top = (d.h - height) / 2;
        resampler.Process(d, left, top, left + width, top + height, pixmap_from_bitmap(src), 0.0, 0.0);
        return true;
    }
    // Reached when either side is below 16, such as 64 x 12; the filter code plays no part here.
    return lanczos3_resize(src.bits(), src.width(), src.height(), dst.bits(), width, height, 3.0) != 0;
}

}  // namespace servlib
