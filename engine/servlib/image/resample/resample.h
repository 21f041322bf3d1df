// The image resampler: scales 32-bit pictures (blue, green, red, alpha; all
// four bytes filtered alike) with a point, linear, cubic or Lanczos3 filter.
//
// resample_bitmap is the entry from the rest of the library. Targets of at
// least 16x16 go through VDPixmapResampler, a separable fixed-point
// resampler (a row stage filters source rows, a column stage combines
// filtered rows; 256 kernel phases, 14-bit coefficients, clamp-to-edge
// borders). Smaller targets go through lanczos3_resize, a direct
// floating-point two-pass Lanczos3 resize.
//
//   servlib::VDPixmapResampler r;
//   r.SetCubicFactor(-0.75);
//   r.Init(dw, dh, 8, sw, sh, 8, resampler_filter_cubic, resampler_filter_cubic, false);
//   r.Process(dst, 0, 0, dw, dh, src, 0, 0);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace servlib {

class bitmap_c;

// Description of one picture. Only format 8 (32-bit pixels) is handled.
struct pixmap_s {
    void* data = nullptr;
    const std::uint32_t* palette = nullptr;  // always null
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t pitch = 0;   // bytes between rows
    std::int32_t format = 0;
    void* data2 = nullptr;    // further planes: always empty
    std::int32_t pitch2 = 0;
    void* data3 = nullptr;
    std::int32_t pitch3 = 0;
};

constexpr std::int32_t pixmap_format_xrgb8888 = 8;

// A pixmap over the bitmap's pixels; the format is 8 whatever the bitmap's
// pixel size, so callers pass 32-bit bitmaps.
pixmap_s pixmap_from_bitmap(const bitmap_c& bitmap);

// Processor-extension mask consulted when stages are chosen. Init sets it to
// MMX | SSE2. The stages here have one portable form per kind (SSE2
// intrinsics where the compiler offers them) with the fixed-point results of
// every form, so the mask only decides between equivalent stage kinds.
enum : std::uint32_t {
    cpu_extension_mmx = 0x04,
    cpu_extension_integer_sse = 0x08,
    cpu_extension_sse2 = 0x20,
};
void SetCpuExtensions(std::uint32_t mask);
std::uint32_t GetCpuExtensions();
// Ends a run of stage code: a store fence when the mask has integer SSE.
void EndCpuExtensions();

// Filter values of VDPixmapResampler::Init.
enum : std::int32_t {
    resampler_filter_point = 0,
    resampler_filter_linear = 1,
    resampler_filter_cubic = 2,
    resampler_filter_lanczos3 = 3,
};

class IVDResamplerStage;

// One output axis of a Process call: the count, the 16.16 position of the
// first kernel tap of the first pixel (phase in bits 8..15), the step, and the
// counts of the five regions of the output range: copy-before (the whole
// window at or left of source pixel 0), clip-before (the window overhangs the
// left edge), active, clip-after, copy-after; dual-clip replaces clip-before
// and clip-after when no pixel is active (the window overhangs both edges).
struct ResampleAxis {
    std::int32_t dx = 0;
    std::int32_t u = 0;
    std::int32_t dudx = 0;
    std::int32_t dx_precopy = 0;
    std::int32_t dx_preclip = 0;
    std::int32_t dx_active = 0;
    std::int32_t dx_postclip = 0;
    std::int32_t dx_postcopy = 0;
    std::int32_t dx_dualclip = 0;

    // Output pixels x1 .. x2 - 1; fx1 is the 16.16 destination start the
    // first output maps from, fu the 16.16 source offset, w the source size
    // and k the window.
    void Compute(std::int32_t x1, std::int32_t x2, std::int32_t fx1, std::int32_t fu, std::int32_t w,
                 std::int32_t k);
};

// What a stage needs for one Process call.
struct VDResamplerPlan {
    void* dst = nullptr;  // the first written pixel
    std::int32_t dst_pitch = 0;
    const void* src = nullptr;
    std::int32_t src_pitch = 0;
    std::int32_t src_w = 0;
    std::int32_t src_h = 0;
    ResampleAxis xaxis;
    ResampleAxis yaxis;
};

// Bump allocator of the stage objects: blocks from the C runtime heap, the
// next block half as big again; freed in one sweep.
class ResamplerArena {
public:
    ResamplerArena() = default;
    ResamplerArena(const ResamplerArena&) = delete;
    ResamplerArena& operator=(const ResamplerArena&) = delete;
    ~ResamplerArena() { Shutdown(); }

    // n bytes, 16-byte aligned; null when memory runs out.
    void* Allocate(std::size_t n);
    void Shutdown();

private:
    struct block_s {
        block_s* next;
        std::size_t size;
    };
    block_s* m_blocks = nullptr;
    std::uint8_t* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_next_size = 1024;
    std::size_t m_start_size = 1024;
};

class IVDPixmapResampler {
public:
    virtual ~IVDPixmapResampler() = default;
    virtual void SetCubicFactor(double a) = 0;
    virtual bool Init(double dw, double dh, std::int32_t dformat, double sw, double sh, std::int32_t sformat,
                      std::int32_t hfilter, std::int32_t vfilter, bool interpolation_only) = 0;
    virtual void Shutdown() = 0;
    virtual void Process(const pixmap_s& dst, double dx1, double dy1, double dx2, double dy2, const pixmap_s& src,
                         double sx, double sy) = 0;
};

class VDPixmapResampler final : public IVDPixmapResampler {
public:
    VDPixmapResampler() = default;
    ~VDPixmapResampler() override { Shutdown(); }

    void SetCubicFactor(double a) override { m_cubic_a = a; }
    // Builds the stages for scaling sw x sh to dw x dh. False for formats
    // other than 8 or unequal, and for empty or non-finite sizes. The
    // horizontal filter decides both directions; interpolation_only keeps
    // shrinking unfiltered (scale 1).
    bool Init(double dw, double dh, std::int32_t dformat, double sw, double sh, std::int32_t sformat,
              std::int32_t hfilter, std::int32_t vfilter, bool interpolation_only) override;
    void Shutdown() override;
    // Fills the destination rectangle [dx1, dx2) x [dy1, dy2), whose corner
    // maps to source position (sx, sy). Nothing without stages or for an
    // empty rectangle.
    void Process(const pixmap_s& dst, double dx1, double dy1, double dx2, double dy2, const pixmap_s& src, double sx,
                 double sy) override;

    // The stages' windows (1 without stages), for inspection.
    std::int32_t HorizWindow() const;
    std::int32_t VertWindow() const;

private:
    IVDResamplerStage* m_stage = nullptr;
    double m_cubic_a = -0.6;
    VDResamplerPlan m_plan;
    ResamplerArena m_arena;
};

// Scales src (32-bit) into dst, which becomes a 32-bit bitmap of width x
// height. Filter codes: 0 point, 1 linear, 2 cubic A=-0.75 (these three
// interpolation only), 3 linear, 4 cubic A=-0.75, 5 cubic A=-0.6, 6 cubic
// A=-1.0, 7 Lanczos3; any other code is 0. False (dst empty) for a source
// that is empty or not 32-bit and for a size below 1.
bool resample_bitmap(bitmap_c& dst, const bitmap_c& src, std::int32_t width, std::int32_t height,
                     std::int32_t filter);

// Direct two-pass Lanczos3 resize between 32-bit pixel blocks of pitch
// width * 4. 0 for a size below 1, a null pointer or when memory runs out;
// equal sizes copy the source.
int lanczos3_resize(const std::uint8_t* src, std::int32_t sw, std::int32_t sh, std::uint8_t* dst, std::int32_t dw,
                    std::int32_t dh, double support);
double lanczos3_kernel(double x);

}  // namespace servlib
