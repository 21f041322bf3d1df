/*
 * Keeps one process-wide gamma ramp that a set overwrites and a get copies back, both under its
 * mutex; the device context is only checked for null.
 */
#include "platform/font/display_gamma.h"

#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Both calls copy all 1536 bytes, so the caller's buffer must be that large.
constexpr std::size_t kRampBytes = 3 * 256 * sizeof(WORD);

struct Ramp {
    std::mutex mutex;
    WORD words[3 * 256];
    Ramp() {
        // Identity ramp: i * 257 spreads 0..255 over 0..65535, so 1 gives 257 and 255 gives 65535.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) words[c * 256 + i] = static_cast<WORD>(i * 257);
    }
};

Ramp& ramp() {
    static Ramp r;
    return r;
}

}  // namespace

// Each successful call makes a new context whatever the window, so each needs its own ReleaseDC.
HDC GetDC(HWND) { return CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr); }

int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

BOOL SetDeviceGammaRamp(HDC dc, const void* words) {
    if (!dc || !words) return FALSE;
    Ramp& r = ramp();
    std::lock_guard lock(r.mutex);
    std::memcpy(r.words, words, kRampBytes);
    return TRUE;
}

BOOL GetDeviceGammaRamp(HDC dc, void* words) {
    if (!dc || !words) return FALSE;
    Ramp& r = ramp();
    std::lock_guard lock(r.mutex);
    std::memcpy(words, r.words, kRampBytes);
    return TRUE;
}

}  // namespace platform
