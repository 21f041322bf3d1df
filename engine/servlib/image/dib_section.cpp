#include "engine/servlib/image/dib_section.h"

namespace servlib {

dib_section_c::dib_section_c(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                             std::int32_t bytes_per_pixel, std::int32_t planes) {
    create(width, height, bits_per_pixel, bytes_per_pixel, planes);
}

dib_section_c::~dib_section_c() { release(); }

void dib_section_c::release() {
    // The context first: a bitmap still selected into one cannot be deleted.
    // Handles are never reused, so ones the caller already deleted are simply
    // refused here.
    if (m_dc != nullptr) platform::DeleteDC(m_dc);
    if (m_bitmap != nullptr) platform::DeleteObject(m_bitmap);
    m_dc = nullptr;
    m_bitmap = nullptr;
    m_bits = nullptr;
}

bool dib_section_c::create(std::int32_t width, std::int32_t height, std::int32_t bits_per_pixel,
                           std::int32_t bytes_per_pixel, std::int32_t planes) {
    using namespace platform;
    release();

    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return false;
    mode.dmBitsPerPel = static_cast<DWORD>(bits_per_pixel);
    mode.dmPelsWidth = static_cast<DWORD>(width);
    mode.dmPelsHeight = static_cast<DWORD>(height);
    const HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, &mode);
    if (display == nullptr) return false;
    const HDC memory = CreateCompatibleDC(display);
    if (memory == nullptr) {
        DeleteDC(display);
        return false;
    }

    BITMAPV4HEADER header{};
    header.bV4Size = sizeof header;
    header.bV4Width = width;
    // Negated height: rows run top to bottom. The lowest height cannot be
    // negated; it is far beyond any section and is refused below as zero.
    header.bV4Height = height == INT32_MIN ? 0 : -height;
    header.bV4Planes = static_cast<WORD>(planes);
    header.bV4BitCount = static_cast<WORD>(bits_per_pixel);
    if (bytes_per_pixel < 3) {
        header.bV4V4Compression = BI_BITFIELDS;
        header.bV4RedMask = 0xF800;
        header.bV4GreenMask = 0x07E0;
        header.bV4BlueMask = 0x001F;
        header.bV4AlphaMask = 0;
        // Unsigned arithmetic: the size is informative, and bad arguments must
        // not overflow before the section refuses them.
        header.bV4SizeImage = static_cast<DWORD>(std::uint64_t{static_cast<std::uint32_t>(bytes_per_pixel)} *
                                                 static_cast<std::uint32_t>(width) *
                                                 static_cast<std::uint32_t>(height));
    } else {
        header.bV4V4Compression = BI_RGB;
        header.bV4SizeImage = 0;
    }

    // Values the header's 16-bit fields cannot hold would wrap into valid ones.
    const bool ok = planes >= 0 && planes <= 0xFFFF && bits_per_pixel >= 0 && bits_per_pixel <= 0xFFFF;
    void* bits = nullptr;
    const HBITMAP bitmap =
        ok ? CreateDIBSection(display, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                              nullptr, 0)
           : nullptr;
    if (bitmap == nullptr) {
        DeleteDC(memory);
        DeleteDC(display);
        return false;
    }
    SelectObject(memory, bitmap);
    DeleteDC(display);
    m_bitmap = bitmap;
    m_dc = memory;
    m_bits = bits;
    return true;
}

}  // namespace servlib
