// The one PNG decoder (the utility library's bitmaps and the D3DX loaders
// read through it), over libpng with a setjmp error path: every libpng error
// ends the decode cleanly with a failure.
//
//   png_reader_s* r = png_reader_open(data, size);   // header read
//   ... make a bitmap of r->width x r->height in r->format ...
//   png_reader_read(r, pixels, pitch);                // rows; frees r
#pragma once

#include <cstddef>
#include <cstdint>

#include <png.h>

namespace platform {

enum class png_format_e : std::uint8_t {
    grey,  // 8 bits a pixel (1, 2 and 4-bit samples widened, not rescaled)
    rgb,   // blue, green, red
    rgba,  // blue, green, red, alpha
};

// State of one decode, owned by the decoder functions.
// Limits on what a PNG may make the reader allocate, checked before any
// pixel memory is made: the widest and tallest picture (at least as large as
// any texture the renderer takes), the largest buffer for one chunk, the
// number of ancillary chunks kept, and the compression ratio that the data's
// size must allow for the rows the header claims.
inline constexpr std::uint32_t png_max_side = 16384;
inline constexpr std::size_t png_max_chunk_bytes = 8u << 20;
inline constexpr std::uint32_t png_max_chunk_count = 1000;
inline constexpr std::uint32_t png_max_deflate_ratio = 1032;

struct png_reader_s {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* source = nullptr;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    png_format_e format = png_format_e::grey;
    png_bytep* rows = nullptr;  // row pointers of the running decode
    char message[96] = {};     // why the header was refused
    std::uint8_t error = 0;    // libpng reported an error
    std::uint8_t warning = 0;  // libpng reported a warning
};

// Reads the signature and header. Null when the data is shorter than 8 bytes,
// is not a PNG, cannot be read up to the header, passes one of the limits
// above (why, when given, then holds the reason) or has a colour type other
// than grey, RGB or RGB with alpha.
png_reader_s* png_reader_open(const void* data, std::int32_t size, char* why = nullptr, std::size_t why_size = 0);

// Decodes all rows into pixels (row y at pixels + y * pitch) and frees the
// reader. 0 when a row is wider than pitch (16-bit samples) or when libpng
// reports an error on the way (then *decode_error, when given, is set).
int png_reader_read(png_reader_s* reader, std::uint8_t* pixels, std::int32_t pitch, bool* decode_error = nullptr);

// Writes 32-bit ARGB texels (rows from the top) as an RGBA PNG file (the
// picture tests save what they saw); false when it cannot be written.
bool png_write_argb(const char* path, const std::uint32_t* argb, std::uint32_t width, std::uint32_t height);

// Frees a reader that will not be read.
void png_reader_close(png_reader_s* reader);

}  // namespace platform
