// Typed text, editing keys and clipboard bytes into a text input field: the
// first bytes choose the field's limit and flags, the rest is split into
// clipboard bytes and rounds of typed bytes and keys. The text never grows
// beyond 1023 characters or the limit, and the caret stays within it.
#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/input/input_module.h"

#include "platform/dinput/input_feed.h"
#include "platform/window/clipboard.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void TextInputFuzzStop() { ModuleInput_c::Instance()->Shutdown(); }

void TextInputFuzzSetup() {
    std::freopen("/dev/null", "w", stdout);
    platform::InputFeed::instance().addKeyboard();
    ModuleInput_c::Instance()->Initialize();
    std::atexit(&TextInputFuzzStop);
}

// Backspace, Left, Right, Home, End, Delete, the keypad point, V, Insert.
constexpr unsigned kTextInputFuzzKeys[] = {14, 203, 205, 199, 207, 211, 83, 47, 210};

void TextInputFuzzCheck(const FrameTextInput_c& field) {
    const std::size_t n = std::strlen(field.text());
    if (n > FrameText_c::kTextLimit) __builtin_trap();
    if (field.caret() < 0 || static_cast<std::size_t>(field.caret()) > n) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (TextInputFuzzSetup(), true);
    (void)ready;
    if (size < 3 || size > 1 << 14) return 0;
    auto& feed = platform::InputFeed::instance();
    feed.setKeyboardLayout((data[1] & 1) != 0 ? 0x0419 : 0x0409);
    FrameTextInput_c field;
    field.set_max_chars(data[0] == 0xFF ? 2000 : data[0] * 4);
    field.set_input_flags(data[1] >> 1 & 3);
    field.set_focus();
    const std::size_t clip = data[2] % (size - 2);
    platform::setClipboardText(std::string(reinterpret_cast<const char*>(data + 3), clip));
    std::string start(reinterpret_cast<const char*>(data + 3), clip);
    field.set_text(start.c_str());
    TextInputFuzzCheck(field);
    // Rounds: a key byte (held modifiers and one key), then typed bytes up to a NUL.
    for (std::size_t at = 3 + clip; at < size;) {
        const std::uint8_t key = data[at++];
        const bool ctrl = (key & 0x40) != 0, shift = (key & 0x80) != 0;
        if (ctrl) feed.keyDown(29);
        if (shift) feed.keyDown(42);
        const unsigned dik = kTextInputFuzzKeys[(key & 0x3F) % std::size(kTextInputFuzzKeys)];
        feed.keyDown(dik);
        feed.keyUp(dik);
        for (; at < size && data[at] != 0; ++at) InputPushCharToKeyboard(static_cast<char>(data[at]));
        ++at;
        InputUpdate();
        field.edit();
        TextInputFuzzCheck(field);
        if (ctrl) feed.keyUp(29);
        if (shift) feed.keyUp(42);
        if ((key & 0x3F) == 0x3F) {
            field.paste();
            TextInputFuzzCheck(field);
        }
    }
    InputUpdate();
    platform::setClipboardText("");
    return 0;
}
