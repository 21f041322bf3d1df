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


BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return init != nullptr ? TRUE : FALSE; }

}  // namespace platform
