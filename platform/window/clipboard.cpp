/*
 * Serves pasted text through an open, get, close sequence. The text is fetched as UTF-8, from the
 * window backend or else from the in-memory copy, and GetClipboardData turns it into UTF-16 and
 * then 8-bit text in a global memory block. One shared static state holds the copy, the open flag
 * and that block, which lives until the next conversion or CloseClipboard.
 */
#include "platform/window/clipboard.h"

#include "platform/window/backend.h"
#include "platform/win/codepage.h"

#include <cstring>
#include <vector>

namespace platform {

namespace clipboard_impl {

struct Clipboard_s {
    std::string memory;
    bool open = false;
    HGLOBAL block = nullptr;
};

Clipboard_s& board() {
    static Clipboard_s b;
    return b;
}

void drop_block() {
    Clipboard_s& b = board();
    if (b.block != nullptr) GlobalFree(b.block);
    b.block = nullptr;
}

}  // namespace clipboard_impl

using clipboard_impl::board;

void setClipboardText(const std::string& utf8) { board().memory = utf8; }

std::string clipboardText() {
    std::string text;
    // A true answer wins even when the backend's text is empty; the in-memory copy serves on false
    // alone.
    if (windowBackend().clipboardText(text)) return text;
    return board().memory;
}

BOOL OpenClipboard(HWND) {
    if (board().open) return FALSE;
    board().open = true;
    return TRUE;
}

BOOL CloseClipboard() {
    if (!board().open) return FALSE;
    clipboard_impl::drop_block();
    board().open = false;
    return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    if (format != CF_TEXT && format != CF_UNICODETEXT) return FALSE;
    return clipboardText().empty() ? FALSE : TRUE;
}

HGLOBAL GetClipboardData(UINT format) {
    if (!board().open || format != CF_TEXT) return nullptr;
    const std::string utf8 = clipboardText();
    if (utf8.empty()) return nullptr;
    std::u16string wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = decodeUtf8(utf8, i);
        if (c < 0x10000) {
            wide.push_back(static_cast<char16_t>(c));
        } else {
            // Above 0xFFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving
            // 0xD83D and 0xDE00.
            wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    const int units = static_cast<int>(wide.size());
    std::vector<char> bytes(wide.size() * 2 + 1, '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, bytes.data(), static_cast<int>(bytes.size()),
                                      nullptr, nullptr);
    // A second call while open frees the block handed out before, so the earlier handle must not
    // be used after it.
    clipboard_impl::drop_block();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<std::size_t>(n) + 1);
    if (block == nullptr) return nullptr;
    char* out = static_cast<char*>(GlobalLock(block));
    std::memcpy(out, bytes.data(), static_cast<std::size_t>(n));
    out[n] = '\0';
    GlobalUnlock(block);
    board().block = block;
    return block;
}

}  // namespace platform
