/*
 * Turns what DirectInput reports into values in numbered slots. Building a driver puts it on the
 * current manager's list, opens its device through openDevice and gives the slots it can fill a
 * kind. From then on onNewFrame reads the device, writes the slot values and ends with
 * accountFrame, which keeps the activity time. The keyboard and the joystick read a full snapshot,
 * while the mouse reads buffered changes and therefore carries its button values from one frame to
 * the next. Losing the device is an expected event: reacquire handles it inside the frame that
 * notices it.
 */
#include "engine/input/driver.h"

#include "engine/input/manager.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/window.h"

#include <algorithm>
#include <cstring>

using namespace platform;

namespace input {

namespace {

constexpr int kMaxAcquireAttempts = 4;

// Only these two results are worth a new Acquire; reacquire hands any other failure straight back.
bool lostOrNotAcquired(HRESULT hr) { return hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED; }

HWND mainWindow() {
    const zv::Application* app = zv::getWinApplication();
    return app ? app->mainWindow : nullptr;
}

// The target must hold MAX_PATH units. A longer name is cut so that the terminating zero still
// fits.
void copyName(char16_t* out, const char16_t* in) {
    std::size_t n = 0;
    for (; in[n] && n + 1 < MAX_PATH; ++n) out[n] = in[n];
    out[n] = 0;
}

}  // namespace

// ---- base ----

Driver::Driver() : lastFrameMs_(zv::getMillisecondsSinceStart()) {
    state_.clear();
    // The driver is listed before the derived constructor runs, so it stays listed even when its
    // device cannot be opened.
    if (ManagerImpl* m = Manager::impl()) m->drivers_.push_back(this);
}

// Leaving the list here is what lets a loop that keeps deleting the first driver come to an end.
Driver::~Driver() {
    if (ManagerImpl* m = Manager::impl()) std::erase(m->drivers_, this);
    if (device_) {
        device_->Unacquire();
        device_->Release();
    }
}

// The pointer leads into this driver's own buffer, which the next call overwrites.
const char16_t* Driver::getDeviceName() {
    if (!device_) return nullptr;
    DIDEVICEINSTANCEW info{};
    info.dwSize = sizeof(info);
    if (FAILED(device_->GetDeviceInfo(&info))) return nullptr;
    copyName(deviceName_, info.tszInstanceName);
    return deviceName_;
}

// Control 0 gives 0, controls 1 to 4 give 1, and anything else, negative numbers included, gives
// 3.
int Driver::controlClass(int control, int) const {
    if (control == 0) return 0;
    return control >= 1 && control <= 4 ? 1 : 3;
}

bool Driver::isControlZero(int control) const { return control == 0; }

// Kinds are kept, so the slots still take part in the merge, now with value 0.
int Driver::clearValues() {
    for (auto& s : state_.slots) s.value = 0;
    return 0;
}

std::uint32_t Driver::getKind(int slot) const {
    return slot >= 0 && slot < SLOT_COUNT ? state_[slot].kind : KIND_NONE;
}

IDirectInputDevice8W* Driver::openDevice(IDirectInput8W* di, const DIDEVICEINSTANCEW* instance,
                                         const DIDATAFORMAT* format, DWORD bufferSize) {
    if (!di || !instance) return nullptr;
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(di->CreateDevice(instance->guidInstance, &device, nullptr)) || !device) return nullptr;
    // The data format and the cooperative level have to be in place before the device can be
    // acquired.
    bool ok = SUCCEEDED(device->SetDataFormat(format)) &&
              SUCCEEDED(device->SetCooperativeLevel(mainWindow(), DISCL_NONEXCLUSIVE | DISCL_FOREGROUND));
    if (ok && bufferSize) {
        // DIPH_DEVICE with object 0 addresses the device as a whole. The size must be set now,
        // because DirectInput refuses to change it on an acquired device.
        DIPROPDWORD prop{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, bufferSize};
        ok = SUCCEEDED(device->SetProperty(DIPROP::BUFFERSIZE, &prop.diph));
    }
    if (!ok) {
        device->Release();
        return nullptr;
    }
    // The result may be ignored: with the foreground level this fails while the window is in the
    // background, and the drivers try again when they read a new frame.
    device->Acquire();
    return device;
}

HRESULT Driver::reacquire(IDirectInputDevice8W* device, HRESULT hr) {
    // A result that is neither lost nor not acquired ends the loop at once, so passing a success
    // costs no call.
    for (int attempt = 0; attempt < kMaxAcquireAttempts && lostOrNotAcquired(hr); ++attempt) hr = device->Acquire();
    return hr;
}

void Driver::accountFrame(bool active) {
    const std::uint32_t now = zv::getMillisecondsSinceStart();
    // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
    // 0x10 it gives 32.
    if (active) stats_.activeTimeMs += now - lastFrameMs_;
    lastFrameMs_ = now;
}

// ---- keyboard ----

DriverDirectXKeyboard::DriverDirectXKeyboard(IDirectInput8W* di, const DIDEVICEINSTANCEW* instance) {
    // -1 marks scan codes without a slot, which onNewFrame skips.
    std::fill(std::begin(slotOfDik_), std::end(slotOfDik_), static_cast<std::int16_t>(-1));
    if (!di || !instance) return;
    for (unsigned dik = 0; dik < 256; ++dik) {
        const int slot = keySlot(dik);
        if (slot < 0) continue;
        // The two tables are inverses: onNewFrame goes from scan code to slot, getSlotName from
        // slot back to scan code.
        slotOfDik_[dik] = static_cast<std::int16_t>(slot);
        dikOfSlot_[slot] = static_cast<std::uint8_t>(dik);
        state_[slot].kind = KIND_DIGITAL;
    }
    device_ = openDevice(di, instance, &c_dfDIKeyboard, 0);
}

DriverDirectXKeyboard::~DriverDirectXKeyboard() = default;

void DriverDirectXKeyboard::onNewFrame(std::uint32_t) {
    if (!device_) return;
    BYTE keys[256];
    const HRESULT hr = device_->GetDeviceState(sizeof(keys), keys);
    if (FAILED(hr)) {
        // Nothing is read in this frame even if the device comes back; the next frame reads it.
        reacquire(device_, hr);
        return;
    }
    bool any = false;
    for (unsigned dik = 0; dik < 256; ++dik) {
        const int slot = slotOfDik_[dik];
        if (slot < 0) continue;
        // DirectInput sets the high bit of a key's byte while the key is down.
        const bool down = (keys[dik] & 0x80) != 0;
        state_[slot].value = down ? 1.0f : 0.0f;
        if (down) {
            // Held keys count again in every frame read: two keys held for three frames add 6.
            ++stats_.events;
            any = true;
        }
    }
    accountFrame(any);
}

int DriverDirectXKeyboard::onMessage(zv::WindowMessage* message, LRESULT*) {
    if (message->message == WM_CHAR && device_) publishChar(static_cast<std::uint32_t>(message->wParam));
    return 0;
}

const char16_t* DriverDirectXKeyboard::getSlotName(int slot) {
    if (slot < 0 || slot > SLOT_KEY_LAST || !device_) return nullptr;
    // In the keyboard data format a key's offset equals its scan code, so the code can serve as
    // the DIPH_BYOFFSET object.
    DIPROPSTRING prop{{sizeof(DIPROPSTRING), sizeof(DIPROPHEADER), dikOfSlot_[slot], DIPH_BYOFFSET}, {}};
    if (FAILED(device_->GetProperty(DIPROP::KEYNAME, &prop.diph))) return nullptr;
    copyName(slotName_, prop.wsz);
    return slotName_;
}

// ---- mouse ----

DriverDirectXMouse::DriverDirectXMouse(IDirectInput8W* di, const DIDEVICEINSTANCEW* instance) {
    readClientOrigin();
    for (int s = SLOT_MOUSE_LEFT; s <= SLOT_MOUSE_MIDDLE; ++s) state_[s].kind = KIND_DIGITAL;
    state_[SLOT_MOUSE_X].kind = state_[SLOT_MOUSE_Y].kind = KIND_AXIS;
    state_[SLOT_WHEEL_FORWARD].kind = state_[SLOT_WHEEL_BACKWARD].kind = KIND_ANALOG;
    // GetDeviceData needs a buffered device; 16 records match the array that onNewFrame reads
    // into.
    device_ = openDevice(di, instance, &c_dfDIMouse, 16);
}

DriverDirectXMouse::~DriverDirectXMouse() = default;

void DriverDirectXMouse::readClientOrigin() {
    // The feed reports the pointer in client coordinates of the main window,
    // so the client area's origin is the origin.
    clientLeft_ = 0;
    clientTop_ = 0;
}

void DriverDirectXMouse::onNewFrame(std::uint32_t) {
    if (!device_) return;
    // Wheel values are amounts per frame and start from 0. Button values must stay, since the
    // buffer reports only changes.
    state_[SLOT_WHEEL_FORWARD].value = 0;
    state_[SLOT_WHEEL_BACKWARD].value = 0;
    DIDEVICEOBJECTDATA items[16];
    DWORD count = 16;
    HRESULT hr = device_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), items, &count, 0);
    if (FAILED(hr)) {
        hr = reacquire(device_, hr);
        if (SUCCEEDED(hr)) {
            // A release that happened while the device was lost is never reported, so the buttons
            // are let go here; otherwise one could stay down.
            for (int s = SLOT_MOUSE_LEFT; s <= SLOT_MOUSE_MIDDLE; ++s) state_[s].value = 0;
            count = 16;
            // This read only takes records out of the buffer; count becomes 0 below, so none of
            // them reaches the slots.
            device_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), items, &count, 0);
        }
        count = 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        const DWORD ofs = items[i].dwOfs;
        const auto data = static_cast<LONG>(items[i].dwData);
        if (ofs >= DIMOFS_BUTTON(0) && ofs <= DIMOFS_BUTTON(2)) {
            const bool down = (items[i].dwData & 0x80) != 0;
            // Button offsets are consecutive like the slots: offset DIMOFS_BUTTON0 + 1 lands in
            // slot 146, the right button.
            state_[SLOT_MOUSE_LEFT + static_cast<int>(ofs - DIMOFS_BUTTON0)].value = down ? 1.0f : 0.0f;
            if (down) ++stats_.events;
        } else if (ofs == DIMOFS_X || ofs == DIMOFS_Y) {
            state_[ofs == DIMOFS_X ? SLOT_MOUSE_X : SLOT_MOUSE_Y].value += static_cast<float>(data);
            ++stats_.events;
        } else if (ofs == DIMOFS_Z) {
            // Each direction has its own slot, which keeps both amounts non-negative as
            // KIND_ANALOG requires.
            if (data >= 0)
                state_[SLOT_WHEEL_FORWARD].value += static_cast<float>(data);
            else
                state_[SLOT_WHEEL_BACKWARD].value += static_cast<float>(-data);
            ++stats_.events;
        }
    }
    // Records of 120 and -120 in one frame give 0.1 forward and 0.1 backward; they do not cancel
    // out.
    state_[SLOT_WHEEL_FORWARD].value /= 1200.0f;
    state_[SLOT_WHEEL_BACKWARD].value /= 1200.0f;
    accountFrame(count > 0);
    // The pointer position replaces whatever the axis records added above, so the two slots hold a
    // position and not a movement.
    const auto cursor = InputFeed::instance().cursor();
    state_[SLOT_MOUSE_X].value = static_cast<float>(cursor.x - clientLeft_);
    state_[SLOT_MOUSE_Y].value = static_cast<float>(cursor.y - clientTop_);
}

int DriverDirectXMouse::onMessage(zv::WindowMessage* message, LRESULT*) {
    if (message->message == WM_MOVE || message->message == WM_SIZE) readClientOrigin();
    return 0;
}

const char16_t* DriverDirectXMouse::getSlotName(int slot) {
    switch (slot) {
    case SLOT_MOUSE_LEFT: return u"left mouse button";
    case SLOT_MOUSE_RIGHT: return u"right mouse button";
    case SLOT_MOUSE_MIDDLE: return u"middle mouse button";
    case SLOT_MOUSE_X: return u"x pos";
    case SLOT_MOUSE_Y: return u"y pos";
    case SLOT_WHEEL_FORWARD: return u"z pos forw";
    case SLOT_WHEEL_BACKWARD: return u"z pos back";
    default: return nullptr;
    }
}

// ---- joystick ----

DriverDirectXJoystick::DriverDirectXJoystick(IDirectInput8W* di, const DIDEVICEINSTANCEW* instance) {
    device_ = openDevice(di, instance, &c_dfDIJoystick2, 0);
    if (!device_) return;
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    // A device whose capabilities are unknown is given up, and the driver goes on without one.
    if (FAILED(device_->GetCapabilities(&caps))) {
        device_->Release();
        device_ = nullptr;
        return;
    }
    // The limits keep the loops inside the reserved slots: 6 axes fill 210 to 221, 10 buttons fill
    // 184 to 193.
    axes_ = static_cast<int>(std::min<DWORD>(caps.dwAxes, MAX_AXES));
    buttons_ = static_cast<int>(std::min<DWORD>(caps.dwButtons, MAX_BUTTONS));
    hats_ = static_cast<int>(std::min<DWORD>(caps.dwPOVs, 1));
    // Positive and negative halves alternate, hence the step of 2: axis 1 uses slots 212 and 213.
    for (int a = 0; a < axes_; ++a) state_[SLOT_JOY_X_POS + 2 * a].kind = state_[SLOT_JOY_X_NEG + 2 * a].kind = KIND_ANALOG;
    for (int b = 0; b < buttons_; ++b) state_[SLOT_JOY_BUTTON0 + b].kind = KIND_DIGITAL;
    if (hats_)
        for (int s = SLOT_JOY_HAT_UP; s <= SLOT_JOY_HAT_RIGHT; ++s) state_[s].kind = KIND_DIGITAL;
}

DriverDirectXJoystick::~DriverDirectXJoystick() = default;

void DriverDirectXJoystick::onNewFrame(std::uint32_t) {
    if (!device_) return;
    // The result is not needed here, because GetDeviceState below decides whether the frame
    // counts.
    reacquire(device_, device_->Poll());
    DIJOYSTATE2 js;
    if (FAILED(device_->GetDeviceState(sizeof(js), &js))) return;
    std::uint32_t events = 0;
    // Counts an event only when the value changes, so a stick or button held still adds none.
    auto set = [&](int slot, float value) {
        if (state_[slot].value != value) ++events;
        state_[slot].value = value;
    };
    // axes_ says how many entries are used, counted from the front of this fixed order.
    const LONG axes[6] = {js.lX, js.lY, js.lZ, js.lRx, js.lRy, js.lRz};
    for (int a = 0; a < axes_; ++a) {
        const LONG r = axes[a];
        const int pos = SLOT_JOY_X_POS + 2 * a, neg = SLOT_JOY_X_NEG + 2 * a;
        // Splits the reading at 32767 into two halves from 0 to 1: 65535 gives 32768 / 32768 = 1
        // on the positive side, 0 gives -32767 / -32767 = 1 on the negative side, and 32767 itself
        // gives 0 on both.
        if (r >= 32767) {
            set(pos, static_cast<float>(r - 32767) / 32768.0f);
            // The opposite half is cleared without set, so crossing the centre counts as one event
            // at most.
            state_[neg].value = 0;
        } else {
            set(neg, static_cast<float>(r - 32767) / -32767.0f);
            state_[pos].value = 0;
        }
    }
    for (int b = 0; b < buttons_; ++b) set(SLOT_JOY_BUTTON0 + b, js.rgbButtons[b] >= 128 ? 1.0f : 0.0f);
    if (hats_) {
        bool up = false, down = false, left = false, right = false, named = true;
        // The hat reports hundredths of a degree clockwise from up, so 13500 is right and down
        // together. Any other value, the centred one included, leaves all four directions at 0.
        switch (js.rgdwPOV[0]) {
        case 0: up = true; break;
        case 4500: up = right = true; break;
        case 9000: right = true; break;
        case 13500: right = down = true; break;
        case 18000: down = true; break;
        case 22500: down = left = true; break;
        case 27000: left = true; break;
        case 31500: left = up = true; break;
        default: named = false; break;
        }
        state_[SLOT_JOY_HAT_UP].value = up ? 1.0f : 0.0f;
        state_[SLOT_JOY_HAT_DOWN].value = down ? 1.0f : 0.0f;
        state_[SLOT_JOY_HAT_LEFT].value = left ? 1.0f : 0.0f;
        state_[SLOT_JOY_HAT_RIGHT].value = right ? 1.0f : 0.0f;
        // Unlike set, this counts a hat held in a direction again in every frame.
        if (named) ++events;
    }
    stats_.events += events;
    accountFrame(events > 0);
}

}  // namespace input
