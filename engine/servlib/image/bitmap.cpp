#include "engine/servlib/image/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/servlib/image/resample/resample.h"
#include "engine/servlib/servlib.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace servlib {

// ---------------------------------------------------------------------------
// Cores

bitmap_c::bmpcore_normal_s* bitmap_c::bmpcore_normal_s::create(std::size_t n) {
    void* block = std::malloc(sizeof(bmpcore_normal_s) + n);
    if (block == nullptr) return nullptr;
    auto* core = new (block) bmpcore_normal_s;
    core->pixel_bytes = n;
    std::memset(core->get_bits(), 0, n);
    return core;
}

bitmap_c::bmpcore_s* bitmap_c::bmpcore_normal_s::resize(std::size_t n) {
    if (ref_count != 1) {
        --ref_count;
        return create(n);
    }
    // Held by one handle alone: grow or shrink the same block, keeping the
    // leading pixel bytes; the fields are constructed again in the moved block.
    const bmpcore_normal_s saved = *this;
    void* block = std::realloc(static_cast<void*>(this), sizeof(bmpcore_normal_s) + n);
    if (block == nullptr) {
        destroy();
        return nullptr;
    }
    auto* core = new (block) bmpcore_normal_s(saved);
    if (n > saved.pixel_bytes) std::memset(core->get_bits() + saved.pixel_bytes, 0, n - saved.pixel_bytes);
    core->pixel_bytes = n;
    return core;
}

void bitmap_c::bmpcore_normal_s::destroy() {
    this->~bmpcore_normal_s();
    std::free(this);
}

std::uint8_t* bitmap_c::bmpcore_normal_s::get_bits() {
    return reinterpret_cast<std::uint8_t*>(this) + sizeof(bmpcore_normal_s);
}

// ---------------------------------------------------------------------------
// Handle

bitmap_c::bitmap_c() : m_core(bmpcore_normal_s::create(0)) {}

bitmap_c::bitmap_c(const bitmap_c& other) : m_core(other.m_core) {
    if (m_core != nullptr) ++m_core->ref_count;
}

bitmap_c& bitmap_c::operator=(const bitmap_c& other) {
    bmpcore_s* core = other.m_core;  // read first: other may be this handle
    if (core != nullptr) ++core->ref_count;
    release();
    m_core = core;
    return *this;
}

bitmap_c::~bitmap_c() {
    if (m_core == nullptr) {
        // An error-level report: the library reaches the log through its hook.
        if (warning_hook != nullptr) warning_hook("m_core == nullptr");
        return;
    }
    release();
}

void bitmap_c::release() {
    if (m_core != nullptr && --m_core->ref_count == 0) m_core->destroy();
    m_core = nullptr;
}

bool bitmap_c::create(std::int32_t width, std::int32_t height, std::uint32_t bytes, std::uint32_t bits) {
    if (width < 0 || height < 0) return false;
    const std::size_t n = std::size_t(width) * std::size_t(height) * bytes;
    bmpcore_s* core = m_core != nullptr ? m_core->resize(n) : bmpcore_normal_s::create(n);
    if (core == nullptr) {
        // Out of memory: the old core is gone; keep the handle usable.
        m_core = bmpcore_normal_s::create(0);
        return false;
    }
    m_core = core;
    m_core->width = width;
    m_core->height = height;
    m_core->bytes_per_pixel = bytes;
    m_core->bits_per_pixel = bits;
    m_core->pitch = std::int32_t(std::uint32_t(width) * bytes);
    return true;
}

bool bitmap_c::create_8(std::int32_t width, std::int32_t height) { return create(width, height, 1, 8); }
bool bitmap_c::create_15(std::int32_t width, std::int32_t height) { return create(width, height, 2, 15); }
bool bitmap_c::create_16(std::int32_t width, std::int32_t height) { return create(width, height, 2, 16); }
bool bitmap_c::create_24(std::int32_t width, std::int32_t height) { return create(width, height, 3, 24); }
bool bitmap_c::create_32(std::int32_t width, std::int32_t height) { return create(width, height, 4, 32); }

void bitmap_c::reset() {
    release();
    m_core = bmpcore_normal_s::create(0);
}

void bitmap_c::make_unique() {
    if (m_core == nullptr || m_core->ref_count == 1) return;
    switch (m_core->bits_per_pixel) {
        case 8: case 15: case 16: case 24: case 32: break;
        default: return;  // an empty shared core stays shared
    }
    const bitmap_c source = *this;  // keeps the old core alive while detaching
    const int_size_s size{source.width(), source.height()};
    if (create(size.w, size.h, source.bytes_per_pixel(), source.bits_per_pixel()))
        blit({0, 0}, size, source, {0, 0});
}

const std::uint8_t* bitmap_c::bits() const { return m_core != nullptr ? m_core->get_bits() : nullptr; }

std::uint8_t* bitmap_c::bits() {
    make_unique();
    return m_core != nullptr ? m_core->get_bits() : nullptr;
}

// ---------------------------------------------------------------------------
// Row copies

namespace {

// One row of w pixels from s-byte to d-byte pixels. 24 -> 32 sets alpha to 255;
// other conversions copy the first min(s, d) bytes and zero the rest.
void convert_row(std::uint8_t* dst, const std::uint8_t* src, std::int32_t w, std::uint32_t d, std::uint32_t s) {
    if (s == 3 && d == 4) {
        for (std::int32_t i = 0; i < w; ++i, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
        return;
    }
    const std::uint32_t common = std::min(s, d);
    for (std::int32_t i = 0; i < w; ++i, src += s, dst += d) {
        std::memcpy(dst, src, common);
        if (d > common) std::memset(dst + common, 0, d - common);
    }
}

void copy_rows(std::uint8_t* dst, const std::uint8_t* src, std::int32_t w, std::int32_t h, std::int32_t dst_pitch,
               std::uint32_t d, std::int32_t src_pitch, std::uint32_t s) {
    if (w <= 0 || h <= 0) return;
    if (d == s) {
        const std::size_t row = std::size_t(w) * d;
        if (std::int64_t(row) == dst_pitch && std::int64_t(row) == src_pitch) {
            std::memmove(dst, src, row * std::size_t(h));
            return;
        }
        // Overlapping copies within one picture run bottom-up when moving down.
        const auto d_at = reinterpret_cast<std::uintptr_t>(dst);
        const auto s_at = reinterpret_cast<std::uintptr_t>(src);
        if (d_at > s_at && d_at < s_at + std::uintptr_t(h) * std::uintptr_t(src_pitch)) {
            for (std::int32_t y = h - 1; y >= 0; --y)
                std::memmove(dst + std::ptrdiff_t(y) * dst_pitch, src + std::ptrdiff_t(y) * src_pitch, row);
        } else {
            for (std::int32_t y = 0; y < h; ++y)
                std::memmove(dst + std::ptrdiff_t(y) * dst_pitch, src + std::ptrdiff_t(y) * src_pitch, row);
        }
        return;
    }
    for (std::int32_t y = 0; y < h; ++y, dst += dst_pitch, src += src_pitch) convert_row(dst, src, w, d, s);
}

bool rect_inside(int_point_s p, int_size_s size, std::int32_t width, std::int32_t height) {
    return p.x >= 0 && p.y >= 0 && size.w >= 0 && size.h >= 0 && std::int64_t(p.x) + size.w <= width &&
           std::int64_t(p.y) + size.h <= height;
}

}  // namespace

void copy_pixel_rows(void* dst, const void* src, std::int32_t width, std::int32_t height, std::int32_t dst_pitch,
                     std::uint32_t dst_bytes_per_pixel, std::int32_t src_pitch, std::uint32_t src_bytes_per_pixel) {
    copy_rows(static_cast<std::uint8_t*>(dst), static_cast<const std::uint8_t*>(src), width, height, dst_pitch,
              dst_bytes_per_pixel, src_pitch, src_bytes_per_pixel);
}

void bitmap_c::blit(int_point_s dst_point, int_size_s size, const bitmap_c& src, int_point_s src_point) {
    if (m_core == nullptr || src.m_core == nullptr) return;
    if (!rect_inside(src_point, size, src.width(), src.height())) return;
    if (!rect_inside(dst_point, size, width(), height())) return;
    // A shared source core stays alive through its other handle; when src is
    // this handle, its core is read after detaching (same picture).
    make_unique();
    bmpcore_s& s = *src.m_core;
    bmpcore_s& d = *m_core;
    const std::uint8_t* from =
        s.get_bits() + std::ptrdiff_t(src_point.y) * s.pitch + std::ptrdiff_t(src_point.x) * s.bytes_per_pixel;
    std::uint8_t* to = d.get_bits() + std::ptrdiff_t(dst_point.y) * d.pitch + std::ptrdiff_t(dst_point.x) * d.bytes_per_pixel;
    copy_rows(to, from, size.w, size.h, d.pitch, d.bytes_per_pixel, s.pitch, s.bytes_per_pixel);
}

void bitmap_c::fill_rect(int_point_s point, int_size_s size, std::uint32_t value) {
    if (m_core == nullptr || !rect_inside(point, size, width(), height())) return;
    const std::uint32_t b = bytes_per_pixel();
    if (b < 1 || b > 4) return;
    make_unique();
    std::uint8_t bytes[4];
    for (std::uint32_t i = 0; i < 4; ++i) bytes[i] = std::uint8_t(value >> (8 * i));
    std::uint8_t* row = m_core->get_bits() + std::ptrdiff_t(point.y) * m_core->pitch + std::ptrdiff_t(point.x) * b;
    for (std::int32_t y = 0; y < size.h; ++y, row += m_core->pitch) {
        std::uint8_t* p = row;
        for (std::int32_t x = 0; x < size.w; ++x, p += b) std::memcpy(p, bytes, b);
    }
}

// ---------------------------------------------------------------------------
// Halving

namespace {

// (a + b + c + d) >> 2 for each byte of a 2x2 block, n output bytes, where
// output byte i averages source bytes at i's pixel in two rows. step is the
// pixel size; the two source pixels of a row are step bytes apart.
void halve_row_bytes(std::uint8_t* out, const std::uint8_t* r0, const std::uint8_t* r1, std::int32_t w,
                     std::uint32_t step) {
    for (std::int32_t x = 0; x < w; ++x, r0 += 2 * step, r1 += 2 * step) {
        for (std::uint32_t c = 0; c < step; ++c)
            *out++ = std::uint8_t((r0[c] + r0[c + step] + r1[c] + r1[c + step]) >> 2);
    }
}

void halve_row_32(std::uint8_t* out, const std::uint8_t* r0, const std::uint8_t* r1, std::int32_t w) {
    std::int32_t x = 0;
#if defined(__SSE2__)
    // Four output pixels a step: widen to 16 bits, add the 2x2 block, shift.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= w; x += 4, r0 += 32, r1 += 32, out += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16));
        // Columns (pixels 0,1) (2,3) ... summed vertically, then horizontally.
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));  // px 0,1
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));  // px 2,3
        const __m128i lo2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));  // px 4,5
        const __m128i hi2 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));  // px 6,7
        // Add the two pixels of each 64-bit half: low half + high half.
        const __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));      // out 0,1
        const __m128i s23 = _mm_add_epi16(_mm_unpacklo_epi64(lo2, hi2), _mm_unpackhi_epi64(lo2, hi2));  // out 2,3
        const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(s01, 2), _mm_srli_epi16(s23, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }
#else
    // Two channels per 32-bit operation, the carries kept in the spare bits.
    for (; x < w; ++x, r0 += 8, r1 += 8, out += 4) {
        std::uint32_t p[4];
        std::memcpy(&p[0], r0, 4);
        std::memcpy(&p[1], r0 + 4, 4);
        std::memcpy(&p[2], r1, 4);
        std::memcpy(&p[3], r1 + 4, 4);
        const std::uint32_t even = ((p[0] & 0x00FF00FFu) + (p[1] & 0x00FF00FFu) + (p[2] & 0x00FF00FFu) +
                                    (p[3] & 0x00FF00FFu)) >> 2 & 0x00FF00FFu;
        const std::uint32_t odd = (((p[0] & 0xFF00FF00u) >> 2) + ((p[1] & 0xFF00FF00u) >> 2) +
                                   ((p[2] & 0xFF00FF00u) >> 2) + ((p[3] & 0xFF00FF00u) >> 2)) & 0xFF00FF00u;
        const std::uint32_t v = even | odd;
        std::memcpy(out, &v, 4);
    }
#endif
    halve_row_bytes(out, r0, r1, w - x, 4);
}

}  // namespace

namespace {

void halve_pixels(bitmap_c::bmpcore_s& from, std::uint8_t* to) {
    const std::int32_t w = from.width / 2;
    const std::int32_t h = from.height / 2;
    const std::uint32_t b = from.bytes_per_pixel;
    const std::uint8_t* src = from.get_bits();
    const std::ptrdiff_t out_pitch = std::ptrdiff_t(w) * b;
    for (std::int32_t y = 0; y < h; ++y) {
        const std::uint8_t* r0 = src + std::ptrdiff_t(2 * y) * from.pitch;
        const std::uint8_t* r1 = r0 + from.pitch;
        std::uint8_t* out = to + y * out_pitch;
        switch (b) {
            case 4: halve_row_32(out, r0, r1, w); break;
            case 1: case 3: halve_row_bytes(out, r0, r1, w, b); break;
            case 2:
                for (std::int32_t x = 0; x < w; ++x) std::memmove(out + 2 * x, r0 + 4 * x, 2);
                break;
            default: break;
        }
    }
}

}  // namespace

void bitmap_c::halve() {
    if (m_core == nullptr || m_core->bytes_per_pixel == 0) return;
    bmpcore_s* old = m_core;
    const std::int32_t w = old->width / 2;
    const std::int32_t h = old->height / 2;
    const std::uint32_t b = old->bytes_per_pixel;
    if (old->ref_count != 1) {
        // Shared: read from the old core into a fresh one. The old core keeps
        // its other references, so it stays alive after this handle drops it.
        bmpcore_normal_s* fresh = bmpcore_normal_s::create(std::size_t(w) * std::size_t(h) * b);
        if (fresh == nullptr) return;
        halve_pixels(*old, fresh->get_bits());
        fresh->bytes_per_pixel = b;
        fresh->bits_per_pixel = old->bits_per_pixel;
        --old->ref_count;
        m_core = fresh;
    } else {
        // In place: each output byte lies before every source byte still unread.
        halve_pixels(*old, old->get_bits());
    }
    m_core->width = w;
    m_core->height = h;
    m_core->pitch = std::int32_t(std::uint32_t(w) * b);
}

bool bitmap_c::resample(bitmap_c& dst, std::int32_t width, std::int32_t height, std::int32_t filter) const {
    return resample_bitmap(dst, *this, width, height, filter);
}

}  // namespace servlib
