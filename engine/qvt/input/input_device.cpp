/*
 * Wraps DirectInput keyboards, mice and joysticks. The base class owns the device pointer, and its
 * set-up calls report success without doing anything when there is no device. Keyboard and mouse
 * work per Update: they read the immediate state, then drain the buffered events into
 * zero-terminated lists that stay until they are refreshed or cleared. The joystick is instead
 * polled on each query, into one state block shared by all joysticks. A failed read asks for the
 * device again and gives up for that call, so recovery comes with a later one.
 */
#include "engine/qvt/input/input_device.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/input/input_module.h"
#include "platform/dinput/input_feed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace platform;

namespace {

// Buffered reads go into static buffers: no allocation per frame.
DIDEVICEOBJECTDATA g_keyboardItems[InputDeviceKeyboard_c::MAX_EVENTS];
// Flush has its own buffer for the events it throws away, so it leaves g_keyboardItems alone.
DIDEVICEOBJECTDATA g_flushItems[InputDeviceKeyboard_c::MAX_EVENTS];
DIDEVICEOBJECTDATA g_mouseItems[1024];
// One joystick state block shared by every joystick object.
DIJOYSTATE2 g_joystickState;

void print(const char* text) { std::printf("%s\n", text); }

// Text table by scan code (0 to 83): Plain, Shift, Ctrl, Alt.
constexpr std::uint8_t kText[84][4] = {
    {0x00, 0x00, 0x00, 0x00}, {0x1B, 0x1B, 0x00, 0x00}, {0x31, 0x21, 0x00, 0x78}, {0x32, 0x40, 0x03, 0x79},
    {0x33, 0x23, 0x00, 0x7A}, {0x34, 0x24, 0x00, 0x7B}, {0x35, 0x25, 0x00, 0x7C}, {0x36, 0x5E, 0x1E, 0x7D},
    {0x37, 0x26, 0x00, 0x7E}, {0x38, 0x2A, 0x00, 0x7F}, {0x39, 0x28, 0x00, 0x80}, {0x30, 0x29, 0x00, 0x81},
    {0x2D, 0x5F, 0x1F, 0x82}, {0x3D, 0x2B, 0x00, 0x83}, {0x08, 0x08, 0x7F, 0x0E}, {0x0F, 0x09, 0x0F, 0x94},
    {0x71, 0x51, 0x11, 0x10}, {0x77, 0x57, 0x17, 0x11}, {0x65, 0x45, 0x05, 0x12}, {0x72, 0x52, 0x12, 0x13},
    {0x74, 0x54, 0x14, 0x14}, {0x79, 0x59, 0x19, 0x15}, {0x75, 0x55, 0x15, 0x16}, {0x69, 0x49, 0x09, 0x17},
    {0x6F, 0x4F, 0x0F, 0x18}, {0x70, 0x50, 0x10, 0x19}, {0x5B, 0x7B, 0x1B, 0x1A}, {0x5D, 0x7D, 0x1D, 0x1B},
    {0x0D, 0x0D, 0x0A, 0x1C}, {0x00, 0x00, 0x00, 0x00}, {0x61, 0x41, 0x1E, 0x1E}, {0x73, 0x53, 0x13, 0x1F},
    {0x64, 0x44, 0x04, 0x20}, {0x66, 0x46, 0x06, 0x21}, {0x67, 0x47, 0x07, 0x22}, {0x68, 0x48, 0x08, 0x23},
    {0x6A, 0x4A, 0x0A, 0x24}, {0x6B, 0x4B, 0x0B, 0x25}, {0x6C, 0x4C, 0xFF, 0x26}, {0x3B, 0x3A, 0x00, 0x27},
    {0x27, 0x22, 0x00, 0x28}, {0x60, 0x7E, 0x00, 0x29}, {0x2A, 0x00, 0x00, 0x00}, {0x5C, 0x7C, 0xF5, 0x00},
    {0x7A, 0x5A, 0x1A, 0x2C}, {0x78, 0x58, 0x18, 0x2D}, {0x63, 0x43, 0x03, 0x2E}, {0x76, 0x56, 0x16, 0x2F},
    {0x62, 0x42, 0x02, 0x30}, {0x6E, 0x4E, 0x0E, 0x31}, {0x6D, 0x4D, 0x0D, 0x32}, {0x2C, 0x3C, 0x00, 0x33},
    {0x2E, 0x3E, 0x00, 0x34}, {0x2F, 0x3F, 0x95, 0xA5}, {0x00, 0x00, 0x00, 0x00}, {0x2A, 0x00, 0x10, 0x00},
    {0x00, 0x00, 0x00, 0x00}, {0x20, 0x20, 0x20, 0x20}, {0x3A, 0x00, 0x00, 0x00}, {0x3B, 0x54, 0x5E, 0x68},
    {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}, {0x37, 0x37, 0x77, 0x00},
    {0x38, 0x38, 0x8D, 0x00}, {0x39, 0x39, 0x84, 0x00}, {0x2D, 0x00, 0x00, 0x00}, {0x34, 0x34, 0x73, 0x00},
    {0x35, 0x00, 0x00, 0x00}, {0x36, 0x36, 0x74, 0x00}, {0x2B, 0x2B, 0x00, 0x00}, {0x31, 0x31, 0x75, 0x00},
    {0x32, 0x32, 0x91, 0x00}, {0x33, 0x33, 0x76, 0x00}, {0x30, 0x30, 0x92, 0x00}, {0x53, 0x2E, 0x93, 0x00},
};

}  // namespace

// ---- base ----

InputDevice_c::InputDevice_c(IDirectInputDevice8W* device, std::uint32_t kind) : device_(device), kind_(kind) {}

// The constructor adds no reference, so the object takes over the caller's, and it is given back
// here after the device is unacquired.
InputDevice_c::~InputDevice_c() {
    if (device_) {
        device_->Unacquire();
        device_->Release();
    }
}

void InputDevice_c::Pause() { paused_ = true; }
void InputDevice_c::Resume() { paused_ = false; }
void InputDevice_c::Update() {}

bool InputDevice_c::SetExclusive(bool exclusive) {
    exclusive_ = exclusive;
    // DirectInput refuses a new cooperative level while the device is acquired. The device stays
    // unacquired afterwards, until an Acquire call, such as the one that follows a failed read.
    if (device_ && FAILED(device_->Unacquire())) print("Direct Input: Failed to unacquire device");
    DWORD flags = exclusive ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY)
                            : (DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY);
    // A shared keyboard uses background access, so it can still be read when the window is not in
    // front.
    if (kind_ == KIND_KEYBOARD && !exclusive) flags = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND | DISCL_NOWINKEY;
    return SetCooperativeLevel(flags);
}

bool InputDevice_c::SetDataFormat(const DIDATAFORMAT* format) {
    if (!device_) return true;
    if (FAILED(device_->SetDataFormat(format))) {
        print("Direct Input: SetDataFormat function failed");
        return false;
    }
    return true;
}

bool InputDevice_c::SetBufferSize(std::uint32_t items) {
    if (!device_) return true;
    // The size counts buffered events, not bytes, and has to be set while the device is
    // unacquired.
    DIPROPDWORD prop{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, items};
    if (FAILED(device_->SetProperty(DIPROP::BUFFERSIZE, &prop.diph))) {
        print("Direct Input: SetProperty function failed");
        return false;
    }
    return true;
}

bool InputDevice_c::SetCooperativeLevel(DWORD flags) {
    if (!device_) return true;
    // The keyboard is never taken exclusively, and the Windows keys stay off.
    if (kind_ == KIND_KEYBOARD) flags = (flags & ~DISCL_EXCLUSIVE) | DISCL_NONEXCLUSIVE | DISCL_NOWINKEY;
    if (FAILED(device_->SetCooperativeLevel(Render_GetMainWindow(), flags))) {
        print("Direct Input: SetCooperativeLevel function failed");
        return false;
    }
    // Recorded only after the device accepted the flags, so level_ keeps the last level that took
    // effect.
    level_ = flags;
    return true;
}

bool InputDevice_c::GetCapabilities(DIDEVCAPS* caps) {
    if (!device_) return true;
    // DirectInput checks dwSize to tell the structure's version, so it must be filled in before
    // the call. Without a device the function returns true and leaves caps untouched.
    caps->dwSize = sizeof(DIDEVCAPS);
    if (FAILED(device_->GetCapabilities(caps))) {
        print("Direct Input: GetCapabilities function failed");
        return false;
    }
    return true;
}

// Failure is not printed, unlike in Unacquire, since the read paths call the device's Acquire
// again whenever they fail.
bool InputDevice_c::Acquire() { return !device_ || SUCCEEDED(device_->Acquire()); }

bool InputDevice_c::Unacquire() {
    if (!device_) return true;
    if (FAILED(device_->Unacquire())) {
        print("Direct Input: Failed to unacquire device");
        return false;
    }
    return true;
}

// ---- keyboard ----

InputDeviceKeyboard_c::InputDeviceKeyboard_c(IDirectInputDevice8W* device) : InputDevice_c(device, KIND_KEYBOARD) {
    if (!device_) return;
    bool ok = SetDataFormat(&c_dfDIKeyboard);
    // The call stands before ok, so each step still runs after an earlier one has failed. Format,
    // level and buffer size all have to come before Acquire.
    ok = SetExclusive(false) && ok;
    ok = SetBufferSize(MAX_EVENTS) && ok;
    Acquire();
    if (!ok) print("Failed to initialize keyboard");
}

void InputDeviceKeyboard_c::Pause() {
    Clear();
    paused_ = true;
}

void InputDeviceKeyboard_c::Resume() {
    Clear();
    paused_ = false;
}

void InputDeviceKeyboard_c::PushChar(char c) {
    // Characters beyond MAX_TEXT are dropped. The queue reaches text_ only under the Russian
    // layout; under others Update empties it.
    if (queueCount_ < MAX_TEXT) queue_[queueCount_++] = c;
}

void InputDeviceKeyboard_c::Flush() {
    if (device_) {
        DWORD count = MAX_EVENTS;
        device_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), g_flushItems, &count, 0);
    }
    // The release of a held modifier may be among the events just discarded, so all three are
    // taken as up.
    shift_ = alt_ = ctrl_ = false;
}

void InputDeviceKeyboard_c::Clear() {
    // A zero in the first element makes the list empty, as readers stop at the first zero code.
    keyEvents_[0] = 0;
    keyEventsRepeat_[0] = 0;
    std::memset(keyState_, 0, sizeof(keyState_));
    std::fill(std::begin(nextRepeat_), std::end(nextRepeat_), 0.0);
}

// Gives 0 for no text, a value below 256 for a single text byte, or a code shifted into the high
// byte for a two-byte extended key. Shift wins over Ctrl, and Ctrl over Alt. It depends on the
// modifiers as TranslateKey last left them.
unsigned InputDeviceKeyboard_c::LookupText(unsigned dik) const {
    if (dik >= 84) return 0;
    const auto& row = kText[dik];
    if (shift_) return dik <= 57 ? row[1] : static_cast<unsigned>(row[1]) << 8;
    if (ctrl_) return static_cast<unsigned>(row[2]) << 8;
    if (alt_) return static_cast<unsigned>(row[3]) << 8;
    const unsigned v = row[0];
    if (dik <= 57 || (dik >= 71 && dik <= 82)) return v;
    return v << 8;  // 58 to 70 and 83: extended codes
}

// Takes one event code (scan code in the low byte, bit 15 set for a press) and returns the text
// length after it. Events must be passed in order, because a modifier changes how the keys after
// it are looked up.
int InputDeviceKeyboard_c::TranslateKey(int position, std::uint16_t code) {
    const unsigned dik = code & 0xFF;
    const bool down = (code & 0x8000) != 0;
    switch (dik) {
    case DIK_LCONTROL:
    case DIK_RCONTROL: ctrl_ = down; return position;
    case DIK_LSHIFT:
    case DIK_RSHIFT: shift_ = down; return position;
    case DIK_LMENU:
    case DIK_RMENU: alt_ = down; return position;
    default: break;
    }
    // Modifiers are tracked above in either layout, but under the Russian one the text comes from
    // the PushChar queue. Releases never produce text.
    if (InputIsRussianLayout() || !down) return position;
    const unsigned v = LookupText(dik);
    if (v == 0) return position;
    // The text holds at most MAX_TEXT bytes; what does not fit is dropped.
    if (v < 256) {
        if (position + 1 > MAX_TEXT) return position;
        text_[position] = static_cast<char>(v);
        return position + 1;
    }
    // An extended key goes in whole or not at all: a v of 0x1000 is written as the bytes 0xE0,
    // 0x10.
    if (position + 2 > MAX_TEXT) return position;
    text_[position] = static_cast<char>(0xE0);
    text_[position + 1] = static_cast<char>(v >> 8);
    return position + 2;
}

void InputDeviceKeyboard_c::Update() {
    const double now = autoRepeat_ ? TimerGetSeconds() : 0.0;
    // The outputs are emptied before the reads, so an early return leaves no text or events from
    // the previous update.
    text_[0] = 0;
    keyEvents_[0] = 0;
    keyEventsRepeat_[0] = 0;
    const bool russian = InputIsRussianLayout();
    if (!russian) queueCount_ = 0;
    if (!device_) return;

    if (FAILED(device_->GetDeviceState(sizeof(keyState_), keyState_))) {
        device_->Acquire();
        // A lost device must not leave keys looking held down.
        std::memset(keyState_, 0, sizeof(keyState_));
        return;
    }
    // On input this is the buffer's capacity; the call replaces it with the number of events
    // actually read.
    DWORD items = MAX_EVENTS;
    if (FAILED(device_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), g_keyboardItems, &items, 0))) {
        device_->Acquire();
        return;
    }
    // The pause check comes after both reads, so events that arrive during a pause are consumed
    // and do not show up on Resume.
    if (paused_) return;

    int position = 0;
    for (DWORD i = 0; i < items; ++i) {
        const unsigned dik = g_keyboardItems[i].dwOfs & 0xFF;
        const bool down = (g_keyboardItems[i].dwData & 0x80) != 0;
        // Scan code 0x39 becomes 0x8039 when pressed and 0x0039 when released.
        const auto code = static_cast<std::uint16_t>(dik | (down ? 0x8000u : 0u));
        keyEvents_[i] = keyEventsRepeat_[i] = code;
        position = TranslateKey(position, code);
        if (down && autoRepeat_) nextRepeat_[dik] = now + 0.5;
    }
    if (russian) {
        // PushChar keeps queueCount_ within MAX_TEXT, so text_ needs room for MAX_TEXT characters
        // and the terminator.
        std::memcpy(text_, queue_, queueCount_);
        position = static_cast<int>(queueCount_);
        text_[position] = 0;
        queueCount_ = 0;
    }
    // Repeats are added after the real events in keyEventsRepeat_ only; keyEvents_ keeps just the
    // true transitions.
    DWORD r = items;
    if (autoRepeat_) {
        for (unsigned k = 0; k < 256; ++k) {
            // The interval is added to the initial half second as well. With an interval of 0.1, a
            // key pressed at 10.0 first repeats after 10.6; nextRepeat_ then becomes the time of
            // that repeat, and the next follows after another 0.1.
            if (keyState_[k] == 0 || !(now > nextRepeat_[k] + repeatInterval_)) continue;
            // Stops while one element is still free for the terminating zero.
            if (r == MAX_EVENTS) break;
            const auto code = static_cast<std::uint16_t>(k + 0x8000);
            keyEventsRepeat_[r++] = code;
            position = TranslateKey(position, code);
            nextRepeat_[k] = now;
        }
    }
    if (!russian) text_[position] = 0;
    keyEvents_[items] = 0;  // at MAX_EVENTS this is the guard element
    keyEventsRepeat_[r] = 0;
}

// ---- mouse ----

InputDeviceMouse_c::InputDeviceMouse_c(IDirectInputDevice8W* device) : InputDevice_c(device, KIND_MOUSE) {
    const auto cursor = InputFeed::instance().cursor();
    position_ = {cursor.x, cursor.y};
    if (!device_) return;
    // The device is not acquired here: the first PollState fails for that reason and acquires it.
    bool ok = SetDataFormat(&c_dfDIMouse2);
    ok = SetExclusive(false) && ok;
    ok = SetBufferSize(1024) && ok;
    if (!ok) print("Failed to initialize mouse");
}

void InputDeviceMouse_c::Pause() {
    ClearEvents();
    paused_ = true;
}

void InputDeviceMouse_c::Resume() {
    ClearEvents();
    paused_ = false;
}

bool InputDeviceMouse_c::SetExclusive(bool) {
    // The mouse is always shared: the flag is forced off.
    exclusive_ = false;
    if (device_ && FAILED(device_->Unacquire())) print("Direct Input: Failed to unacquire device");
    return SetCooperativeLevel(DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY);
}

void InputDeviceMouse_c::Update() {
    // Saved before polling, so current minus previous is the movement of this update alone.
    prevX_ = x_;
    prevY_ = y_;
    prevWheel_ = wheel_;
    PollState();
    ReadEvents();
}

void InputDeviceMouse_c::PollState() {
    if (!device_ || FAILED(device_->GetDeviceState(sizeof(state_), &state_))) {
        // With the state zeroed, a failed read reports no buttons held and no movement.
        state_ = DIMOUSESTATE2{};
        if (device_) device_->Acquire();
        return;
    }
    // The state was read all the same. The mouse reports movement since the last read, so motion
    // during a pause is used up and causes no jump on Resume.
    if (paused_) return;
    x_ += static_cast<float>(state_.lX);
    y_ += static_cast<float>(state_.lY);
    wheel_ += static_cast<float>(state_.lZ);
    // A shared mouse follows the system cursor, while x_ and y_ sum the raw movement; the two need
    // not agree.
    if (!exclusive_) {
        QueryCursorPosition();
    } else {
        position_.x += state_.lX;
        position_.y += state_.lY;
    }
    UpdateEdges();
}

void InputDeviceMouse_c::ReadEvents() {
    if (!device_) return;
    DWORD items = 1024;
    if (FAILED(device_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), g_mouseItems, &items, 0))) {
        device_->Acquire();
        return;
    }
    if (paused_) return;
    int n = 0;
    for (DWORD i = 0; i < items; ++i) {
        const DWORD ofs = g_mouseItems[i].dwOfs;
        // Movement and wheel entries share this buffer; only the eight buttons give events.
        if (ofs < DIMOFS_BUTTON0 || ofs > DIMOFS_BUTTON(7)) continue;
        // Room for MAX_BUTTON_EVENTS - 1 codes; further transitions of one
        // update are dropped.
        if (n == MAX_BUTTON_EVENTS - 1) break;
        const std::uint32_t b = ofs - DIMOFS_BUTTON0;
        // Presses are coded 1 to 8 and releases 9 to 16, leaving 0 free as the terminator. The
        // third button, b = 2, gives 3 when pressed and 11 when released.
        buttonEvents_[n++] = (g_mouseItems[i].dwData & 0x80) ? b + 1 : b + 9;
    }
    buttonEvents_[n] = 0;
}

// The order is top, bottom, left, right. On a screen 640 wide, the right edge is set from x = 639
// on.
void InputDeviceMouse_c::UpdateEdges() {
    const auto& s = InputModuleState();
    edges_[0] = position_.y < 1;
    edges_[1] = position_.y >= s.screenHeight - 1;
    edges_[2] = position_.x < 1;
    edges_[3] = position_.x >= s.screenWidth - 1;
}

InputDeviceMouse_c::Point InputDeviceMouse_c::QueryCursorPosition() {
    const auto cursor = InputFeed::instance().cursor();
    position_ = {cursor.x, cursor.y};
    return position_;
}

std::uint32_t InputDeviceMouse_c::GetButtons() const {
    std::uint32_t mask = 0;
    for (int b = 0; b < 8; ++b)
        if (state_.rgbButtons[b] & 0x80) mask |= 1u << b;
    return mask;
}

// Expects the codes ReadEvents builds. Code 0 is never found, since it ends the list.
bool InputDeviceMouse_c::HasButtonEvent(std::uint32_t code) const {
    for (const std::uint32_t* e = buttonEvents_; *e; ++e)
        if (*e == code) return true;
    return false;
}

int InputDeviceMouse_c::GetButtonCount() {
    if (!device_) {
        auto& feed = InputFeed::instance();
        // Without a device of its own the count comes from the feed's first listed mouse, and the
        // lock is held while its device list is walked.
        std::lock_guard lock(feed.mutex());
        for (const auto& p : feed.physicalDevices())
            if (GET_DIDEVICE_TYPE(p.devType) == DI8DEVTYPE_MOUSE) return p.mouseButtons;
        return 0;
    }
    DIDEVCAPS caps{};
    if (!GetCapabilities(&caps)) return 0;
    return static_cast<int>(caps.dwButtons);
}

void InputDeviceMouse_c::SetPosition(float x, float y) {
    // The previous values move along, so the jump is not seen as mouse movement.
    x_ = prevX_ = x;
    y_ = prevY_ = y;
    position_ = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
    // In shared mode the next PollState takes position_ from the system cursor, so the cursor has
    // to move too or the new position would be lost.
    if (!exclusive_) InputFeed::instance().moveCursor(position_.x, position_.y);
}

// ---- joystick ----

InputDeviceJoystick_c::InputDeviceJoystick_c(IDirectInputDevice8W* device) : InputDevice_c(device, KIND_JOYSTICK) {
    // An offset of -1 marks a slot the device did not fill; ValueAt answers 0 for it.
    std::fill(std::begin(axisOffset_), std::end(axisOffset_), -1);
    std::fill(std::begin(analogOffset_), std::end(analogOffset_), -1);
    std::fill(std::begin(buttonOffset_), std::end(buttonOffset_), -1);
    if (!device_) return;
    SetDataFormat(&c_dfDIJoystick2);
    SetExclusive(false);
    if (FAILED(device_->EnumObjects(EnumObjectsCallback, this, DIDFT_ALL)))
        print("Direct Input, joystick: function EnumObjects failed");
    effectCount_ = 0;
    if (FAILED(device_->EnumEffects(EnumEffectsCallback, this, DIEFT_ALL)))
        print("Direct Input, joystick: function EnumEffects failed");
    // The callback also counts the effect it refuses, so a count above MAX_EFFECTS shows that the
    // list was cut short.
    if (effectCount_ > MAX_EFFECTS) {
        print("Direct Input, joystick: EffectList overflow");
        effectCount_ = MAX_EFFECTS;  // only the stored entries are readable
    }
}

// Called once for each object of the device. Slots fill in the order DirectInput reports them, so
// axis 0 is the first axis found, not necessarily X. The offsets are byte positions in
// DIJOYSTATE2: X, Y and Z at 0, 4 and 8, Rx and Ry at 12 and 16, Rz at 20, the first slider at 24
// and the buttons from 48.
BOOL InputDeviceJoystick_c::EnumObjectsCallback(const DIDEVICEOBJECTINSTANCEW* object, void* ref) {
    auto* self = static_cast<InputDeviceJoystick_c*>(ref);
    const GUID& type = object->guidType;
    if (self->axisCount_ < MAX_AXES) {
        std::int32_t offset = -1;
        if (type == GUID_XAxis) offset = 0;
        else if (type == GUID_YAxis) offset = 4;
        else if (type == GUID_ZAxis) offset = 8;
        else if (type == GUID_RzAxis) offset = 20;
        else if (type == GUID_Slider && !self->sliderUsed_) {
            offset = 24;
            self->sliderUsed_ = true;
        }
        if (offset >= 0) self->axisOffset_[self->axisCount_++] = offset;
    }
    if (self->analogCount_ < MAX_ANALOG) {
        // Rx and Ry are handed out as analog buttons and so never appear among the axes.
        if (type == GUID_RxAxis) self->analogOffset_[self->analogCount_++] = 12;
        else if (type == GUID_RyAxis) self->analogOffset_[self->analogCount_++] = 16;
    }
    if (type == GUID_Button && self->buttonCount_ < MAX_BUTTONS) {
        self->buttonOffset_[self->buttonCount_] = 48 + self->buttonCount_;
        ++self->buttonCount_;
    }
    return DIENUM_CONTINUE;
}

BOOL InputDeviceJoystick_c::EnumEffectsCallback(const DIEFFECTINFOW* effect, void* ref) {
    auto* self = static_cast<InputDeviceJoystick_c*>(ref);
    const int index = self->effectCount_++;
    if (index >= MAX_EFFECTS) return DIENUM_STOP;
    Effect& e = self->effects_[index];
    e.guid = effect->guid;
    e.type = effect->dwEffType;
    e.staticParams = effect->dwStaticParams;
    e.dynamicParams = effect->dwDynamicParams;
    std::size_t n = 0;
    // At most 255 characters are copied, which leaves room for the terminator.
    for (; n < 255 && effect->tszName[n]; ++n) e.name[n] = effect->tszName[n];
    e.name[n] = 0;
    return DIENUM_CONTINUE;
}

bool InputDeviceJoystick_c::Read() {
    if (!device_) return false;
    // Some devices deliver fresh data only after a poll. Its result is ignored, because the state
    // read that follows reports a lost device.
    device_->Poll();
    const HRESULT hr = device_->GetDeviceState(sizeof(g_joystickState), &g_joystickState);
    if (FAILED(hr)) {
        // E_PENDING only means that the data is not ready yet, so the device need not be acquired
        // again.
        if (hr != E_PENDING) device_->Acquire();
        return false;
    }
    return true;
}

// Each call reads the device afresh. The offset counts bytes, and memcpy fetches the integer
// without an aliasing cast.
float InputDeviceJoystick_c::ValueAt(std::int32_t offset) {
    if (offset < 0 || !Read()) return 0.0f;
    std::int32_t v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&g_joystickState) + offset, sizeof(v));
    return static_cast<float>(v);
}

// The pointer leads to the shared block, so the next read of any joystick overwrites what it
// shows; copy the state to keep it.
const DIJOYSTATE2* InputDeviceJoystick_c::GetState() { return Read() ? &g_joystickState : nullptr; }

float InputDeviceJoystick_c::GetAxis(int i) { return ValueAt(GetAxisOffset(i)); }

float InputDeviceJoystick_c::GetAnalogButton(int i) { return ValueAt(GetAnalogOffset(i)); }

std::uint32_t InputDeviceJoystick_c::GetButtons() {
    // One read serves the whole mask, so all bits belong to the same moment.
    if (!Read()) return 0;
    std::uint32_t mask = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&g_joystickState);
    for (int i = 0; i < buttonCount_; ++i)
        if (bytes[buttonOffset_[i]] & 0x80) mask |= 1u << i;
    return mask;
}
