/*
 * Loads a PNG from memory into a bitmap handle through the platform reader. The opened reader
 * supplies size and format, these choose the core to create, and the pixels are then decoded
 * straight into that core. A failure at any of these steps leaves the handle empty and returns
 * false.
 */
#include <cstdio>
#include <cstdlib>

#include "engine/servlib/image/bitmap.h"
#include "engine/servlib/servlib.h"
#include "platform/image/png_reader.h"

namespace servlib {

using platform::png_format_e;
using platform::png_reader_close;
using platform::png_reader_read;
using platform::png_reader_s;

bool bitmap_c::load_from_PNG(const void* data, std::int32_t size) {
    // Leaves a shared core to its other handles, so the decode below can write through m_core
    // without detaching.
    reset();
    char why[96];
    png_reader_s* reader = platform::png_reader_open(data, size, why, sizeof why);
    if (reader == nullptr) {
        if (why[0] != 0 && debug_print_hook != nullptr) {
            // The longest reason fits: 13 characters of prefix, 95 of text and the terminator make
            // 109 of 160.
            char text[160];
            std::snprintf(text, sizeof text, "png refused: %s", why);
            debug_print_hook(text);
        }
        return false;
    }

    const std::uint32_t w = reader->width;
    const std::uint32_t h = reader->height;
    bool made = false;
    // A larger value, such as 0x80000000, would turn negative in the casts below.
    if (w <= 0x7FFFFFFFu && h <= 0x7FFFFFFFu) {
        switch (reader->format) {
            case png_format_e::grey: made = create_8(std::int32_t(w), std::int32_t(h)); break;
            case png_format_e::rgb: made = create_24(std::int32_t(w), std::int32_t(h)); break;
            case png_format_e::rgba: made = create_32(std::int32_t(w), std::int32_t(h)); break;
        }
    }
    if (!made) {
        png_reader_close(reader);
        reset();
        return false;
    }

    bool decode_error = false;
    if (png_reader_read(reader, m_core->get_bits(), m_core->pitch, &decode_error) == 1) return true;
    if (decode_error) {
        // Damaged or truncated image data: say which picture failed, by its
        // address, size and dimensions. The debug-print hook is the library's
        // way to the engine log (a fatal-level record in the game).
        char text[128];
        std::snprintf(text, sizeof text, "can't load bitmap %llX/%d/%u/%u",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(data)), size, w, h);
        if (debug_print_hook != nullptr) debug_print_hook(text);
    }
    // Drops whatever rows were decoded before the failure.
    reset();
    return false;
}

}  // namespace servlib
