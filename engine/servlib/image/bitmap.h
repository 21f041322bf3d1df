// servlib::bitmap_c: the library's in-memory picture. A handle is one pointer
// to a reference-counted pixel core; copies share the core, and the first
// write through blit, fill_rect or halve gives the writing handle a core of
// its own (copy-on-write). Bitmaps belong to one thread at a time: the count
// is a plain integer.
//
// Pixel formats (rows top to bottom, row y at bits() + y * pitch()):
//   8 bits: one byte (grey from PNG)      15/16 bits: one 16-bit word, copied as is
//   24 bits: blue, green, red             32 bits: blue, green, red, alpha (0xAARRGGBB)
//
// The same unit holds the PNG decoder (bitmap_png.cpp), the DXT rectangle
// decoder (bitmap_dxt.cpp) and the row copier used to fill locked textures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace servlib {

struct int_point_s {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct int_size_s {
    std::int32_t w = 0;
    std::int32_t h = 0;
};

class bitmap_c {
public:
    // The shared pixel core. Cores are made only by bmpcore_normal_s::create
    // and freed only through destroy().
    struct bmpcore_s {
        std::uint32_t ref_count = 1;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::uint32_t bytes_per_pixel = 0;  // 1, 2, 3 or 4; 0 in an empty core
        std::uint32_t bits_per_pixel = 0;   // 8, 15, 16, 24 or 32; 0 in an empty core
        std::int32_t pitch = 0;             // width * bytes per pixel for cores made here

        // The core the handle must use from now on, holding n pixel bytes;
        // null when memory ran out (this core is then released).
        virtual bmpcore_s* resize(std::size_t n) = 0;
        virtual void destroy() = 0;
        virtual std::uint8_t* get_bits() = 0;

    protected:
        bmpcore_s() = default;
        ~bmpcore_s() = default;
    };

    // A core whose pixel block follows its fields in the same heap block.
    struct bmpcore_normal_s final : bmpcore_s {
        // A core with n zeroed pixel bytes and zero fields (reference count 1);
        // null when the allocation fails.
        static bmpcore_normal_s* create(std::size_t n);

        bmpcore_s* resize(std::size_t n) override;
        void destroy() override;
        std::uint8_t* get_bits() override;

        std::size_t pixel_bytes = 0;  // size of the pixel block

    private:
        bmpcore_normal_s() = default;
        ~bmpcore_normal_s() = default;
    };

    bitmap_c();
    bitmap_c(const bitmap_c& other);
    bitmap_c& operator=(const bitmap_c& other);
    ~bitmap_c();

    // Give the bitmap a format and size. The pixels are zero when a fresh
    // core is made; when this handle's own core is reused, the bytes it had
    // are kept and any bytes beyond them are zero. False (and an empty bitmap)
    // for a negative size or when memory runs out.
    bool create_8(std::int32_t width, std::int32_t height);
    bool create_15(std::int32_t width, std::int32_t height);
    bool create_16(std::int32_t width, std::int32_t height);
    bool create_24(std::int32_t width, std::int32_t height);
    bool create_32(std::int32_t width, std::int32_t height);

    // Drops the pixels: the handle takes a fresh empty core.
    void reset();
    // Gives this handle a core of its own with the same picture when the core
    // is shared. An empty shared core is left as it is.
    void make_unique();

    // Copies a w x h rectangle from src at src_point to dst_point, converting
    // between pixel sizes (24 -> 32 sets alpha to 255, 32 -> 24 drops it).
    // Nothing happens unless both rectangles lie wholly inside their bitmaps.
    void blit(int_point_s dst_point, int_size_s size, const bitmap_c& src, int_point_s src_point);
    // Sets every pixel of the rectangle: 1 byte: the low byte of value; 2: the
    // low 16 bits; 3: blue, green, red of 0x00RRGGBB; 4: the whole value.
    // Nothing happens unless the rectangle lies wholly inside the bitmap.
    void fill_rect(int_point_s point, int_size_s size, std::uint32_t value);
    // Halves width and height; each output pixel is the truncated per-channel
    // mean of its 2x2 block (alpha included). Works in place when unshared.
    // An odd last column or row is dropped; 16-bit pixels take the top-left
    // pixel of each block, since their bits are not interpreted.
    void halve();
    // Scales this (32-bit) bitmap into dst with a filter code 0..7 (image
    // resampler); dst becomes a 32-bit bitmap of width x height.
    bool resample(bitmap_c& dst, std::int32_t width, std::int32_t height, std::int32_t filter) const;
    // Decodes a PNG picture held in memory. Grey gives 8-bit pixels (samples of
    // 1, 2 or 4 bits become one byte each, values not rescaled), RGB 24-bit and
    // RGB with alpha 32-bit. False with an empty bitmap for anything else
    // (palette, grey with alpha, 16-bit samples) and for damaged data.
    bool load_from_PNG(const void* data, std::int32_t size);

    std::int32_t width() const { return m_core ? m_core->width : 0; }
    std::int32_t height() const { return m_core ? m_core->height : 0; }
    std::int32_t pitch() const { return m_core ? m_core->pitch : 0; }
    std::uint32_t bytes_per_pixel() const { return m_core ? m_core->bytes_per_pixel : 0; }
    std::uint32_t bits_per_pixel() const { return m_core ? m_core->bits_per_pixel : 0; }
    std::uint32_t ref_count() const { return m_core ? m_core->ref_count : 0; }
    bool shares_core_with(const bitmap_c& other) const { return m_core == other.m_core; }

    // Pixels for reading; null for an empty bitmap.
    const std::uint8_t* bits() const;
    // Pixels for writing: detaches a shared core first.
    std::uint8_t* bits();

private:
    bool create(std::int32_t width, std::int32_t height, std::uint32_t bytes, std::uint32_t bits);
    void release();

    bmpcore_s* m_core;
};

// The row copy of blit without bounds checks or sharing (fills locked
// textures). Equal pixel sizes with both pitches equal to width * bytes copy
// all rows at once.
void copy_pixel_rows(void* dst, const void* src, std::int32_t width, std::int32_t height,
                     std::int32_t dst_pitch, std::uint32_t dst_bytes_per_pixel, std::int32_t src_pitch,
                     std::uint32_t src_bytes_per_pixel);

// Block-compression formats of decode_dxt_rect (platform::DxtDecodeRect decodes).
enum : std::uint32_t {
    dxt_format_dxt1 = 1,  // 8-byte blocks, colour only
    dxt_format_dxt3 = 2,  // 16-byte blocks: explicit 4-bit alpha, colour
    dxt_format_dxt5 = 4,  // 16-byte blocks: interpolated alpha, colour
};

// Decodes the rectangle (x, y, width, height) of a DXT image into 32-bit
// blue, green, red, alpha pixels: image pixel (px, py) goes to
// dst + (py - y) * dst_pitch + (px - x) * 4. src is the image's first block,
// src_pitch the bytes between rows of blocks. Only the blocks under the
// rectangle are read. Nothing happens for a negative position, an empty
// rectangle or an unknown format.
void decode_dxt_rect(void* dst, std::int32_t dst_pitch, std::int32_t width, std::int32_t height,
                     std::int32_t x, std::int32_t y, const void* src, std::int32_t src_pitch,
                     std::uint32_t format);

}  // namespace servlib
