// servlib::dib_section_c: a display-compatible DIB section for GDI drawing,
// the surface the UI toolkit renders font glyphs into. It holds the section's
// bitmap handle, the memory device context the bitmap is selected into, and
// the address of the pixels (rows top to bottom, each DWORD-aligned).
//
// With fewer than 3 bytes per pixel the section is 5-6-5 (BI_BITFIELDS, red
// 0xF800, green 0x07E0, blue 0x001F); otherwise plain BI_RGB.
#pragma once

#include "platform/font/gdi_memory.h"

#include <cstdint>

namespace servlib {

class dib_section_c {
public:
    dib_section_c(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                  std::int32_t bytes_per_pixel, std::int32_t planes);
    // Releases the context and the bitmap unless the caller deleted them.
    ~dib_section_c();
    dib_section_c(const dib_section_c&) = delete;
    dib_section_c& operator=(const dib_section_c&) = delete;

    // Makes the section anew. The UI toolkit regrows a section by deleting its
    // context and bitmap and calling this again; handles still alive are
    // released first. False, with all three fields null, when the display
    // cannot give a context or the section is refused (zero or negative width,
    // zero height, a depth other than 16, 24 or 32 bits, 24 bits with fewer
    // than 3 bytes per pixel, planes other than 1).
    bool create(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                std::int32_t bytes_per_pixel, std::int32_t planes);

    platform::HBITMAP m_bitmap = nullptr;
    platform::HDC m_dc = nullptr;
    void* m_bits = nullptr;

private:
    void release();
};

}  // namespace servlib
