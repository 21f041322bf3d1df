#include "platform/window/backend.h"
#include "platform/window/window.h"

#include "platform/win/codepage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

// A font handle points at one of these; the set tells handles from strays.
struct FontObject {
    LOGFONTW description;
};

std::mutex g_fontsMutex;
std::set<const FontObject*> g_fonts;
std::vector<GdiObjectDeleter> g_deleters;  // guarded by g_fontsMutex too

void tahoma(LOGFONTW* f, LONG weight) {
    std::memset(f, 0, sizeof *f);
    f->lfHeight = -11;
    f->lfWeight = weight;
    const char16_t face[] = u"Tahoma";
    std::memcpy(f->lfFaceName, face, sizeof face);
}

std::u16string widen(const char* text) {
    if (text == nullptr) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n > 0 ? n : 1), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
    return windowBackend().messageBox(owner, text, caption, type);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    const std::u16string t = widen(text);
    const std::u16string c = widen(caption);
    return MessageBoxW(owner, t.c_str(), caption != nullptr ? c.c_str() : nullptr, type);
}

HCURSOR LoadCursorW(HINSTANCE, std::uintptr_t resourceId) {
    return reinterpret_cast<HCURSOR>(resourceId);
}

HICON LoadIconW(HINSTANCE, std::uintptr_t resourceId) {
    return reinterpret_cast<HICON>(resourceId);
}

HGDIOBJ GetStockObject(int object) {
    return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(0x8000 + object));
}

BOOL SystemParametersInfoW(UINT action, UINT, void* data, UINT) {
    if (data == nullptr) return FALSE;
    switch (action) {
        case SPI_GETICONTITLELOGFONT:
            tahoma(static_cast<LOGFONTW*>(data), 400);
            return TRUE;
        case SPI_GETNONCLIENTMETRICS: {
            auto* m = static_cast<NONCLIENTMETRICSW*>(data);
            if (m->cbSize != sizeof(NONCLIENTMETRICSW)) return FALSE;
            tahoma(&m->lfCaptionFont, 700);
            tahoma(&m->lfMenuFont, 400);
            tahoma(&m->lfMessageFont, 400);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (font == nullptr) return nullptr;
    auto* f = new FontObject{*font};
    std::lock_guard lock(g_fontsMutex);
    g_fonts.insert(f);
    return reinterpret_cast<HFONT>(f);
}

bool GetFontDescription(HFONT font, LOGFONTW* out) {
    auto* f = reinterpret_cast<const FontObject*>(font);
    std::lock_guard lock(g_fontsMutex);
    if (g_fonts.count(f) == 0 || out == nullptr) return false;
    *out = f->description;
    return true;
}

BOOL DeleteObject(HGDIOBJ object) {
    auto* f = reinterpret_cast<const FontObject*>(object);
    std::vector<GdiObjectDeleter> others;
    {
        std::lock_guard lock(g_fontsMutex);
        if (g_fonts.erase(f) != 0) {
            delete f;
            return TRUE;
        }
        others = g_deleters;
    }
    for (GdiObjectDeleter deleter : others)
        if (deleter(object) != FALSE) return TRUE;
    return FALSE;
}

void RegisterGdiObjectDeleter(GdiObjectDeleter deleter) {
    if (deleter == nullptr) return;
    std::lock_guard lock(g_fontsMutex);
    if (std::find(g_deleters.begin(), g_deleters.end(), deleter) == g_deleters.end())
        g_deleters.push_back(deleter);
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return init != nullptr ? TRUE : FALSE; }

}  // namespace platform
