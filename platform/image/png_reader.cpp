#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/image/png_reader.h"

namespace platform {

// libpng calls these with the reader as its error and I/O pointer. An error
// never returns: it jumps back to the setjmp of the running step. The
// functions that hold a setjmp keep no objects with destructors.
namespace {

void png_reader_on_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<png_reader_s*>(png_get_error_ptr(png));
    reader->error = 1;
    std::snprintf(reader->message, sizeof reader->message, "%s", message != nullptr ? message : "");
    png_longjmp(png, 1);
}

void png_reader_on_warning(png_structp png, png_const_charp /*message*/) {
    static_cast<png_reader_s*>(png_get_error_ptr(png))->warning = 1;
}

png_voidp png_reader_alloc(png_structp /*png*/, png_alloc_size_t size) { return std::malloc(size); }

void png_reader_free(png_structp /*png*/, png_voidp block) { std::free(block); }

// Delivers n bytes of the source; running past its end is an error (no
// bytes are made up).
void png_reader_read_data(png_structp png, png_bytep out, std::size_t n) {
    auto* reader = static_cast<png_reader_s*>(png_get_io_ptr(png));
    if (reader->size - reader->offset < n) {
        reader->error = 1;
        png_error(png, "read past the end of the data");
    }
    std::memcpy(out, reader->source + reader->offset, n);
    reader->offset += n;
}

bool read_header(png_reader_s* reader) {
    png_structp png = reader->png;
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_bgr(png);
    reader->info = png_create_info_struct(png);
    if (reader->info == nullptr) return false;
    png_set_read_fn(png, reader, png_reader_read_data);
    png_set_sig_bytes(png, 0);
    // What a few bytes may make libpng allocate or do: no side above the
    // cap, no chunk buffer above its cap, the ancillary chunks the library
    // never uses skipped unread (so no buffer is made for them), and a
    // benign error (a bad chunk libpng would otherwise pass over) ends the
    // read.
    png_set_user_limits(png, png_max_side, png_max_side);
    png_set_chunk_malloc_max(png, png_max_chunk_bytes);
    png_set_chunk_cache_max(png, png_max_chunk_count);
    static const png_byte unused_chunks[] = {
        'b', 'K', 'G', 'D', 0, 'c', 'H', 'R', 'M', 0, 'e', 'X', 'I', 'f', 0, 'g', 'A', 'M', 'A', 0,
        'h', 'I', 'S', 'T', 0, 'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0, 'o', 'F', 'F', 's', 0,
        'p', 'C', 'A', 'L', 0, 'p', 'H', 'Y', 's', 0, 's', 'B', 'I', 'T', 0, 's', 'C', 'A', 'L', 0,
        's', 'P', 'L', 'T', 0, 's', 'R', 'G', 'B', 0, 't', 'E', 'X', 't', 0, 't', 'I', 'M', 'E', 0,
        'z', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused_chunks, sizeof unused_chunks / 5);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_benign_errors(png, 0);
    png_read_info(png, reader->info);

    switch (png_get_color_type(png, reader->info)) {
        case PNG_COLOR_TYPE_GRAY: reader->format = png_format_e::grey; break;
        case PNG_COLOR_TYPE_RGB: reader->format = png_format_e::rgb; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: reader->format = png_format_e::rgba; break;
        default: return false;  // palette, grey with alpha
    }
    png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, reader->info);
    reader->width = png_get_image_width(png, reader->info);
    reader->height = png_get_image_height(png, reader->info);
    // Deflate makes at most 1032 bytes of each byte, so the data must be
    // able to hold the rows it claims before room is made for them.
    const std::uint64_t row_bytes = png_get_rowbytes(png, reader->info);
    const std::uint64_t least_data = row_bytes * reader->height / png_max_deflate_ratio;
    if (least_data > reader->size) {
        std::snprintf(reader->message, sizeof reader->message,
                      "%ux%u needs more than the %zu bytes of its data", reader->width, reader->height,
                      reader->size);
        return false;
    }
    return true;
}

// 1 decoded, 0 refused, -1 libpng reported an error.
int decode_rows(png_reader_s* reader, std::uint8_t* pixels, std::int32_t pitch) {
    png_structp png = reader->png;
    if (pitch < 0 || png_get_rowbytes(png, reader->info) > std::size_t(pitch)) return 0;
    reader->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (reader->height ? reader->height : 1)));
    if (reader->rows == nullptr) return -1;
    for (std::uint32_t y = 0; y < reader->height; ++y) reader->rows[y] = pixels + std::ptrdiff_t(y) * pitch;

    if (setjmp(png_jmpbuf(png))) return -1;
    png_read_image(png, reader->rows);
    png_read_end(png, nullptr);
    return 1;
}

}  // namespace

png_reader_s* png_reader_open(const void* data, std::int32_t size, char* why, std::size_t why_size) {
    if (why != nullptr && why_size > 0) why[0] = 0;
    if (data == nullptr || size < 8) return nullptr;
    if (png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) return nullptr;

    void* block = std::malloc(sizeof(png_reader_s));
    if (block == nullptr) return nullptr;
    auto* reader = new (block) png_reader_s;
    reader->source = static_cast<const std::uint8_t*>(data);
    reader->size = std::size_t(size);
    reader->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, reader, png_reader_on_error, png_reader_on_warning,
                                           reader, png_reader_alloc, png_reader_free);
    if (reader->png == nullptr || !read_header(reader)) {
        if (why != nullptr && why_size > 0) std::snprintf(why, why_size, "%s", reader->message);
        png_reader_close(reader);
        return nullptr;
    }
    return reader;
}

int png_reader_read(png_reader_s* reader, std::uint8_t* pixels, std::int32_t pitch, bool* decode_error) {
    const int result = decode_rows(reader, pixels, pitch);
    png_reader_close(reader);
    if (decode_error != nullptr) *decode_error = result < 0;
    return result > 0 ? 1 : 0;
}

void png_reader_close(png_reader_s* reader) {
    if (reader == nullptr) return;
    if (reader->png != nullptr) png_destroy_read_struct(&reader->png, reader->info ? &reader->info : nullptr, nullptr);
    std::free(reader->rows);
    reader->~png_reader_s();
    std::free(reader);
}

bool png_write_argb(const char* path, const std::uint32_t* argb, std::uint32_t width, std::uint32_t height) {
    if (path == nullptr || argb == nullptr || width == 0 || height == 0) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;  // the bytes of little-endian ARGB words
    return png_image_write_to_file(&image, path, 0, argb, 0, nullptr) != 0;
}

}  // namespace platform
