/*
 * Shows a picture with per-pixel transparency in a borderless topmost window. registerAppResources
 * must run before showSplash, which then creates the window, copies the resource into a stream,
 * decodes it to premultiplied pixels, builds a bitmap and hands that to the layered window. The
 * window handles and the class flag are shared state: hideSplash only hides, while destroySplash
 * releases everything and makes a new showSplash possible.
 */
#include "game/app/splash.h"

#include <cstring>

#include "engine/servlib/image/bitmap.h"
#include "platform/window/layered.h"

namespace qx {

// A const at namespace scope is internal to its source file by default, so the definitions need
// external linkage too.
extern const unsigned char kSplashPng[];
extern const std::size_t kSplashPngSize;

namespace {

constexpr const char* kClassName = "qx_splashwnd";

platform::HWND g_splash = nullptr;
platform::HWND g_owner = nullptr;
bool g_classRegistered = false;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed int. The bytes 00 00 00 0D give 13.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// An animated PNG carries an "acTL" chunk before its image data: more than
// one frame, which the splash does not show. False too for what is no PNG.
bool singleFramePng(const std::vector<std::uint8_t>& png) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return false;
    std::size_t at = 8;
    // Walks the chunks from just behind the signature. An IHDR at 8 with 13 data bytes leads to
    // the next chunk at 8 + 12 + 13 = 33.
    while (at + 8 <= png.size()) {
        const std::uint32_t length = bigEndian32(&png[at]);
        const std::uint8_t* type = &png[at + 4];
        if (std::memcmp(type, "acTL", 4) == 0) return false;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return true;
        // The loop condition ensures at least 8 bytes remain, so the subtraction cannot wrap, and
        // a length beyond the data ends the walk.
        if (length > png.size() - at - 8) return false;
        at += std::size_t(12) + length;  // length, type, data, CRC
    }
    return false;
}

}  // namespace

// The id 1 and the type "PNG" must match what showSplash asks for.
void registerAppResources() { platform::RegisterResource(1, "PNG", kSplashPng, kSplashPngSize); }

platform::HWND createSplashWindow() {
    platform::WNDCLASSA wc{};
    wc.style = platform::CS_HREDRAW | platform::CS_VREDRAW;
    wc.lpfnWndProc = &platform::DefWindowProcA;
    wc.lpszClassName = kClassName;
    // Registration also fails when the class name is already taken, so destroySplash has to run
    // before a second call or this message appears.
    if (platform::RegisterClassA(&wc) == 0) {
        platform::MessageBoxA(nullptr, "This program requires Windows NT!", "SPLASH", platform::MB_ICONSTOP);
        return nullptr;
    }
    g_classRegistered = true;
    // An invisible, zero-sized owner: a window with an owner gets no taskbar button.
    g_owner = platform::CreateWindowExA(0, kClassName, nullptr, platform::WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                       nullptr, nullptr);
    // Created with no size; showSplashBitmap supplies size, place and content together.
    return platform::CreateWindowExA(platform::WS_EX_LAYERED | platform::WS_EX_TOPMOST, kClassName, nullptr,
                                     platform::WS_POPUP | platform::WS_VISIBLE, 0, 0, 0, 0, g_owner, nullptr, nullptr,
                                     nullptr);
}

// Copies the resource into global memory because CreateStreamOnHGlobal needs a block it can own.
// Answers null on any failure; otherwise the caller must release the stream.
platform::IStream* loadResourceStream(const char* name, const char* type) {
    platform::HRSRC found = platform::FindResourceA(nullptr, name, type);
    if (found == nullptr) return nullptr;
    const platform::DWORD size = platform::SizeofResource(nullptr, found);
    platform::HGLOBAL loaded = platform::LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? platform::LockResource(loaded) : nullptr;
    if (bytes == nullptr || size == 0) return nullptr;
    platform::HGLOBAL block = platform::GlobalAlloc(platform::GMEM_MOVEABLE, size);
    if (block == nullptr) return nullptr;
    void* target = platform::GlobalLock(block);
    if (target == nullptr) {
        platform::GlobalFree(block);
        return nullptr;
    }
    std::memcpy(target, bytes, size);
    platform::GlobalUnlock(block);
    platform::IStream* stream = nullptr;
    // TRUE hands the block to the stream, which frees it on its last release. Only when this call
    // fails must the block be freed here.
    if (platform::FAILED(platform::CreateStreamOnHGlobal(block, platform::TRUE, &stream))) {
        platform::GlobalFree(block);
        return nullptr;
    }
    return stream;
}

std::unique_ptr<SplashBitmapSource> decodePngResource(platform::IStream* stream) {
    if (stream == nullptr) return nullptr;
    platform::STATSTG stat{};
    // The upper limit keeps the size within the signed 32-bit length that load_from_PNG is given
    // below.
    if (platform::FAILED(stream->Stat(&stat, platform::STATFLAG_NONAME)) || stat.cbSize == 0 ||
        stat.cbSize > 0x7FFFFFFFu)
        return nullptr;
    std::vector<std::uint8_t> png(static_cast<std::size_t>(stat.cbSize));
    platform::ULONG read = 0;
    // Reading starts at the stream's current position, so it is put back to the start to get the
    // whole file.
    stream->Seek(0, platform::STREAM_SEEK_SET, nullptr);
    if (stream->Read(png.data(), static_cast<platform::ULONG>(png.size()), &read) != platform::S_OK ||
        read != png.size())
        return nullptr;
    if (!singleFramePng(png)) return nullptr;
    servlib::bitmap_c bitmap;
    if (!bitmap.load_from_PNG(png.data(), static_cast<std::int32_t>(png.size()))) return nullptr;

    auto source = std::make_unique<SplashBitmapSource>();
    source->width = static_cast<std::uint32_t>(bitmap.width());
    source->height = static_cast<std::uint32_t>(bitmap.height());
    source->pixels.resize(std::size_t(source->width) * source->height * 4);
    const std::uint8_t* bits = bitmap.bits();
    const std::uint32_t bpp = bitmap.bytes_per_pixel();
    for (std::uint32_t y = 0; y < source->height; ++y) {
        // Source rows are stepped by the pitch, which may include padding, while the output rows
        // are packed without any.
        const std::uint8_t* row = bits + std::size_t(y) * std::size_t(bitmap.pitch());
        std::uint8_t* out = &source->pixels[std::size_t(y) * source->width * 4];
        for (std::uint32_t x = 0; x < source->width; ++x, out += 4) {
            const std::uint8_t* p = row + std::size_t(x) * bpp;
            std::uint8_t b, g, r, a = 255;
            // One byte per pixel is taken as grey. Otherwise the order is blue, green, red, and
            // the alpha stays 255 unless there is a fourth byte.
            if (bpp == 1) {
                b = g = r = p[0];
            } else {
                b = p[0];
                g = p[1];
                r = p[2];
                if (bpp == 4) a = p[3];
            }
            // Premultiplied, rounded.
            out[0] = static_cast<std::uint8_t>((b * a + 127) / 255);
            // UpdateLayeredWindow expects colours already multiplied by alpha. With g = 200 and a
            // = 128 this is (25600 + 127) / 255 = 100.
            out[1] = static_cast<std::uint8_t>((g * a + 127) / 255);
            out[2] = static_cast<std::uint8_t>((r * a + 127) / 255);
            out[3] = a;
        }
    }
    return source;
}

platform::HBITMAP createDibFromBitmapSource(const SplashBitmapSource& source) {
    // The copy at the end reads width × height × 4 bytes, so a shorter pixel buffer is refused
    // here. The caller owns the bitmap that is returned.
    if (source.width == 0 || source.height == 0 || source.pixels.size() < std::size_t(source.width) * source.height * 4)
        return nullptr;
    platform::BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = static_cast<platform::LONG>(source.width);
    info.bmiHeader.biHeight = -static_cast<platform::LONG>(source.height);  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = platform::BI_RGB;
    platform::HDC screen = platform::GetDC(nullptr);
    void* bits = nullptr;
    platform::HBITMAP dib = platform::CreateDIBSection(screen, &info, platform::DIB_RGB_COLORS, &bits, nullptr, 0);
    platform::ReleaseDC(nullptr, screen);
    if (dib == nullptr || bits == nullptr) {
        if (dib != nullptr) platform::DeleteObject(dib);
        return nullptr;
    }
    // Rows of 32-bit pixels need no alignment padding, so one copy covers the whole picture.
    std::memcpy(bits, source.pixels.data(), std::size_t(source.width) * source.height * 4);  // stride width × 4
    return dib;
}

void showSplashBitmap(platform::HWND window, platform::HBITMAP bitmap) {
    platform::BITMAP info{};
    if (platform::GetObjectW(bitmap, sizeof info, &info) == 0) return;
    const platform::SIZE size{info.bmWidth, info.bmHeight < 0 ? -info.bmHeight : info.bmHeight};
    platform::MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the structure's size is filled in first.
    monitor.cbSize = sizeof monitor;
    platform::GetMonitorInfoW(platform::MonitorFromPoint({0, 0}, platform::MONITOR_DEFAULTTOPRIMARY), &monitor);
    const platform::RECT& work = monitor.rcWork;
    const platform::LONG workWidth = work.right - work.left;
    // On a 1920 by 1040 work area at (0, 0), a 600 by 400 picture goes to x = 660 and y = 520 -
    // 400 = 120.
    const platform::LONG workHeight = work.bottom - work.top;
    // The bottom edge on the centre line: half the height less the whole picture.
    const platform::POINT position{work.left + (workWidth - size.cx) / 2, work.top + workHeight / 2 - size.cy};
    platform::HDC screen = platform::GetDC(nullptr);
    platform::HDC memory = platform::CreateCompatibleDC(screen);
    platform::HGDIOBJ previous = platform::SelectObject(memory, bitmap);
    const platform::POINT origin{0, 0};
    // The constant alpha of 255 leaves transparency to the pixels' own alpha.
    platform::BLENDFUNCTION blend{platform::AC_SRC_OVER, 0, 255, platform::AC_SRC_ALPHA};
    platform::UpdateLayeredWindow(window, screen, &position, &size, memory, &origin, 0, &blend, platform::ULW_ALPHA);
    // The bitmap must be out of the memory context before showSplash deletes it, since GDI does
    // not delete a selected bitmap.
    platform::SelectObject(memory, previous);
    platform::DeleteDC(memory);
    platform::ReleaseDC(nullptr, screen);
}

platform::HWND showSplash() {
    g_splash = createSplashWindow();
    if (g_splash == nullptr) return nullptr;
    platform::HBITMAP bitmap = nullptr;
    if (platform::IStream* stream = loadResourceStream(platform::MAKEINTRESOURCEA(1), "PNG")) {
        if (std::unique_ptr<SplashBitmapSource> source = decodePngResource(stream))
            bitmap = createDibFromBitmapSource(*source);
        // The decoder works on its own copy of the bytes, so the stream can go whether or not
        // decoding succeeded.
        stream->Release();
    }
    // Without a picture the window stays empty.
    if (bitmap != nullptr) {
        showSplashBitmap(g_splash, bitmap);
        // The system keeps its own copy of a layered window's content, so the bitmap is not needed
        // for later repaints.
        platform::DeleteObject(bitmap);
    }
    platform::ShowWindow(g_splash, platform::SW_SHOW);
    platform::UpdateWindow(g_splash);
    return g_splash;
}

void hideSplash() {
    if (g_splash != nullptr) platform::ShowWindow(g_splash, platform::SW_HIDE);
}

void destroySplash() {
    // The splash goes before its owner, because destroying an owner also destroys the windows it
    // owns and would leave g_splash stale. The class can be unregistered only once both are gone.
    // DestroyWindow works only on the thread that created the window.
    if (g_splash != nullptr) platform::DestroyWindow(g_splash);
    if (g_owner != nullptr) platform::DestroyWindow(g_owner);
    // Cleared handles and flag make a repeated call do nothing.
    g_splash = g_owner = nullptr;
    if (g_classRegistered) platform::UnregisterClassA(kClassName, nullptr);
    g_classRegistered = false;
}

platform::HWND splashWindow() { return g_splash; }

}  // namespace qx
