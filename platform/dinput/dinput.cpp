/*
 * Imitates the DirectInput 8 interface in software: input comes from calls on a process-wide feed.
 * Calls such as keyDown or mouseMove update a physical device record and then dispatch the change
 * to the device objects bound to that record. A caller gets the interface from DirectInput8Create,
 * finds and creates devices through it, then sets a data format and calls Acquire before reading.
 * Reads return either the current state or the queued items. Device records, device objects and
 * acquisition state share the feed's one recursive mutex, while key-down questions are answered
 * from atomic counters without it.
 */
#include "platform/dinput/dinput.h"

#include "platform/dinput/input_feed.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>

namespace platform {

// Comparing raw bytes works because a GUID is 16 bytes with no padding between its fields. Both
// the interface check in DirectInput8Create and the device lookup in CreateDevice depend on it.
bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

const GUID IID_IDirectInput8W = {0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RxAxis = {0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RyAxis = {0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RzAxis = {0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Slider = {0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Button = {0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Key = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_POV = {0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// SetDataFormat recognises these four objects by address, so a copy with equal contents is
// refused. The fourth value is dwDataSize, the exact byte count that GetDeviceState then demands
// from its caller.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 16, 2, 256, 256};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 16, 2, sizeof(DIMOUSESTATE), 7};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), 16, 2, sizeof(DIMOUSESTATE2), 11};
const DIDATAFORMAT c_dfDIJoystick2 = {sizeof(DIDATAFORMAT), 16, 1, sizeof(DIJOYSTATE2), 164};

namespace {

// Cuts the name to capacity - 1 characters and ends it with a zero. The capacity must be at least
// 1, since 0 would wrap around in the subtraction.
void copyName(char16_t* out, std::size_t capacity, const std::u16string& name) {
    std::size_t n = std::min(name.size(), capacity - 1);
    std::copy_n(name.data(), n, out);
    out[n] = 0;
}

// Widens a narrow string one byte at a time. The cast through unsigned char keeps bytes above 0x7F
// from being sign-extended into the 16-bit character.
void copyName(char16_t* out, std::size_t capacity, const char* name) {
    std::size_t n = 0;
    for (; name[n] && n + 1 < capacity; ++n) out[n] = static_cast<unsigned char>(name[n]);
    out[n] = 0;
}

// Folds gamepads into joysticks, so that both share one index sequence, one data format and one
// set of switch cases. Code that must tell the two apart has to look at the raw device type.
DWORD kindOf(DWORD devType) {
    DWORD t = GET_DIDEVICE_TYPE(devType);
    return t == DI8DEVTYPE_GAMEPAD ? DI8DEVTYPE_JOYSTICK : t;
}

// Works on the raw type, so gamepads are listed explicitly here. The DEVICE class is what remains
// after pointers, keyboards and game controllers, and an unknown class matches nothing.
bool inClass(DWORD devType, DWORD devClass) {
    DWORD t = GET_DIDEVICE_TYPE(devType);
    switch (devClass) {
    case DI8DEVCLASS_ALL: return true;
    case DI8DEVCLASS_POINTER: return t == DI8DEVTYPE_MOUSE;
    case DI8DEVCLASS_KEYBOARD: return t == DI8DEVTYPE_KEYBOARD;
    case DI8DEVCLASS_GAMECTRL: return t == DI8DEVTYPE_JOYSTICK || t == DI8DEVTYPE_GAMEPAD;
    case DI8DEVCLASS_DEVICE:
        return t != DI8DEVTYPE_MOUSE && t != DI8DEVTYPE_KEYBOARD && t != DI8DEVTYPE_JOYSTICK &&
               t != DI8DEVTYPE_GAMEPAD;
    default: return false;
    }
}

// The order follows the six LONG axes at the start of DIJOYSTATE2, so entry a belongs to byte
// offset 4 * a. EnumObjects relies on that pairing.
const GUID kAxisGuids[6] = {GUID_XAxis, GUID_YAxis, GUID_ZAxis, GUID_RxAxis, GUID_RyAxis, GUID_RzAxis};

}  // namespace

// One device object made by CreateDevice: its own data format, cooperative
// level, acquisition and buffer over a physical device of the feed.
class DeviceObject final : public IDirectInputDevice8W {
public:
    // Registers the object with the feed, which takes the feed's mutex. CreateDevice already holds
    // that mutex at this point, which works because it is recursive.
    DeviceObject(InputFeed& feed, int physical) : feed_(feed), physical_(physical) { feed_.attach(this); }

    DWORD AddRef() override { return ++refs_; }
    // The decision uses the value returned by the atomic decrement, so just one caller sees zero.
    // The result is kept in a local because the members are gone after the delete.
    DWORD Release() override {
        DWORD left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // The caller must fill in dwSize beforehand; any other size is refused before the structure is
    // written to.
    HRESULT GetCapabilities(DIDEVCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        std::lock_guard lock(feed_.mutex());
        if (feed_.faults().getCapabilities) return DIERR_GENERIC;
        const auto* p = physical();
        if (!p) return DIERR_NOTINITIALIZED;
        // The size is saved first because the reset on the next line clears it along with
        // everything else.
        DWORD size = caps->dwSize;
        *caps = DIDEVCAPS{};
        caps->dwSize = size;
        caps->dwFlags = p->attached ? 1u : 0u;  // DIDC_ATTACHED
        caps->dwDevType = p->devType;
        switch (kindOf(p->devType)) {
        case DI8DEVTYPE_KEYBOARD: caps->dwButtons = 128; break;
        case DI8DEVTYPE_MOUSE:
            caps->dwAxes = 3;
            caps->dwButtons = static_cast<DWORD>(p->mouseButtons);
            break;
        case DI8DEVTYPE_JOYSTICK:
            // Sliders count as axes here: a stick with 4 axes and 1 slider reports 5.
            caps->dwAxes = static_cast<DWORD>(p->joystick.axes + p->joystick.sliders);
            caps->dwButtons = static_cast<DWORD>(p->joystick.buttons);
            caps->dwPOVs = static_cast<DWORD>(p->joystick.povs);
            break;
        default: break;
        }
        return DI_OK;
    }

    // Collects matching objects under the lock, then reports them from the private list. Changes
    // to the feed during the callbacks therefore don't disturb the enumeration.
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKW callback, void* ref, DWORD flags) override {
        if (!callback) return DIERR_INVALIDPARAM;
        std::vector<DIDEVICEOBJECTINSTANCEW> objects;
        {
            std::lock_guard lock(feed_.mutex());
            if (feed_.faults().enumObjects) return DIERR_GENERIC;
            const auto* p = physical();
            if (!p) return DIERR_NOTINITIALIZED;
            auto add = [&](const GUID& type, DWORD ofs, DWORD dwType, const char* name) {
                // DIDFT_ALL is zero and so cannot be tested as a bit; it has to be compared by
                // value. With other flags, one shared bit is enough to include the object.
                if (flags != DIDFT_ALL && !(flags & dwType)) return;
                DIDEVICEOBJECTINSTANCEW o{};
                o.dwSize = sizeof(o);
                o.guidType = type;
                o.dwOfs = ofs;
                o.dwType = dwType;
                copyName(o.tszName, MAX_PATH, name);
                objects.push_back(o);
            };
            switch (kindOf(p->devType)) {
            case DI8DEVTYPE_KEYBOARD:
                // On a keyboard the object's offset is its scan code, the same number that keyDown
                // passes to dispatch and that indexes the 256-byte state.
                for (const auto& key : namedKeys()) add(GUID_Key, key.dik, DIDFT_PSHBUTTON, key.name);
                break;
            case DI8DEVTYPE_MOUSE:
                add(GUID_XAxis, DIMOFS_X, DIDFT_RELAXIS, "X-axis");
                add(GUID_YAxis, DIMOFS_Y, DIDFT_RELAXIS, "Y-axis");
                add(GUID_ZAxis, DIMOFS_Z, DIDFT_RELAXIS, "Wheel");
                for (int b = 0; b < p->mouseButtons; ++b) add(GUID_Button, DIMOFS_BUTTON(b), DIDFT_PSHBUTTON, "Button");
                break;
            case DI8DEVTYPE_JOYSTICK: {
                static const char* axisNames[6] = {"X Axis", "Y Axis", "Z Axis", "X Rotation", "Y Rotation", "Z Rotation"};
                // The limits here and below match the array sizes in DIJOYSTATE2 and the axis name
                // table, so the offsets stay inside the structure.
                for (int a = 0; a < std::min(p->joystick.axes, 6); ++a)
                    add(kAxisGuids[a], static_cast<DWORD>(4 * a), DIDFT_ABSAXIS, axisNames[a]);
                for (int s = 0; s < std::min(p->joystick.sliders, 2); ++s)
                    add(GUID_Slider, DIJOFS_SLIDER(s), DIDFT_ABSAXIS, "Slider");
                for (int v = 0; v < std::min(p->joystick.povs, 4); ++v) add(GUID_POV, DIJOFS_POV(v), DIDFT_POV, "Hat");
                for (int b = 0; b < std::min(p->joystick.buttons, 128); ++b)
                    add(GUID_Button, DIJOFS_BUTTON(b), DIDFT_PSHBUTTON, "Button");
                break;
            }
            default: break;
            }
        }
        // Called without the lock: a callback may read the device.
        for (const auto& o : objects)
            if (callback(&o, ref) == DIENUM_STOP) break;
        return DI_OK;
    }

    HRESULT GetProperty(DIPROP prop, DIPROPHEADER* header) override {
        if (!header) return DIERR_INVALIDPARAM;
        std::lock_guard lock(feed_.mutex());
        switch (prop) {
        case DIPROP::BUFFERSIZE:
            if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            reinterpret_cast<DIPROPDWORD*>(header)->dwData = bufferSize_;
            return DI_OK;
        case DIPROP::KEYNAME: {
            if (header->dwSize != sizeof(DIPROPSTRING) || header->dwHow != DIPH_BYOFFSET) return DIERR_INVALIDPARAM;
            const auto* p = physical();
            if (!p || kindOf(p->devType) != DI8DEVTYPE_KEYBOARD) return DIERR_UNSUPPORTED;
            // dwObj holds a scan code, because the lookup is by offset. For 0x01 the index is 0,
            // the table name is "DIK_ESCAPE" and the caller receives "ESCAPE".
            int index = namedKeyIndex(header->dwObj);
            if (index < 0) return DIERR_INVALIDPARAM;
            const char* name = namedKeys()[static_cast<std::size_t>(index)].name + 4;  // without "DIK_"
            copyName(reinterpret_cast<DIPROPSTRING*>(header)->wsz, MAX_PATH, name);
            return DI_OK;
        }
        }
        return DIERR_UNSUPPORTED;
    }

    // The buffer size can be changed only while the device is not acquired. It counts items, not
    // bytes, and a size of 0 turns buffering off, after which GetDeviceData answers
    // DIERR_NOTBUFFERED.
    HRESULT SetProperty(DIPROP prop, const DIPROPHEADER* header) override {
        if (!header) return DIERR_INVALIDPARAM;
        std::lock_guard lock(feed_.mutex());
        if (feed_.faults().setProperty) return DIERR_GENERIC;
        if (prop != DIPROP::BUFFERSIZE) return DIERR_UNSUPPORTED;
        if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        bufferSize_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        buffer_.clear();
        return DI_OK;
    }

    // Checks run in a fixed order, so an injected fault result hides the other failures. A data
    // format must be set first, because GetDeviceState reads format_ without testing it for null.
    HRESULT Acquire() override {
        std::lock_guard lock(feed_.mutex());
        if (feed_.faults().acquireResult != S_OK) return feed_.faults().acquireResult;
        if (!format_) return DIERR_INVALIDPARAM;
        // A repeated Acquire stops here, keeping the queued items and the collected mouse
        // movement.
        if (acquired_) return S_FALSE;
        if ((level_ & DISCL_FOREGROUND) && !feed_.foreground()) return DIERR_OTHERAPPHASPRIO;
        if (!physical()) return DIERR_INPUTLOST;
        // A new acquisition starts empty: items, overflow and mouse movement left from an earlier
        // one are dropped, as is a loss not yet reported.
        acquired_ = true;
        lost_ = false;
        overflow_ = false;
        buffer_.clear();
        dx_ = dy_ = dz_ = 0;
        return DI_OK;
    }

    // After a loss the device is already unacquired, so this returns DI_NOEFFECT and leaves the
    // pending loss for the next read to report.
    HRESULT Unacquire() override {
        std::lock_guard lock(feed_.mutex());
        if (!acquired_) return DI_NOEFFECT;
        acquired_ = false;
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override {
        if (!data) return DIERR_INVALIDPARAM;
        std::lock_guard lock(feed_.mutex());
        if (HRESULT hr = readable(); hr != DI_OK) return hr;
        if (size != format_->dwDataSize) return DIERR_INVALIDPARAM;
        // The pointer needs no null test: Acquire succeeds only with a valid device, and
        // onFeedReset clears the acquisition together with the index.
        const auto* p = physical();
        switch (kindOf(p->devType)) {
        case DI8DEVTYPE_KEYBOARD: std::memcpy(data, p->keys, 256); break;
        case DI8DEVTYPE_MOUSE: {
            // Both mouse formats are served from the larger structure. DIMOUSESTATE is a prefix of
            // DIMOUSESTATE2, so copying the requested size simply leaves out the last four
            // buttons.
            DIMOUSESTATE2 m{};
            m.lX = dx_;
            m.lY = dy_;
            m.lZ = dz_;
            std::memcpy(m.rgbButtons, p->buttons, 8);
            std::memcpy(data, &m, size);
            // Movement is relative to the previous read. Moves of 3 and 4 are read once as 7, and
            // the next read gives 0 unless the mouse moved again.
            dx_ = dy_ = dz_ = 0;
            break;
        }
        case DI8DEVTYPE_JOYSTICK: std::memcpy(data, &p->joy, size); break;
        default: std::memset(data, 0, size); break;
        }
        return DI_OK;
    }

    // On entry count is the number of items wanted, on return the number delivered. With a null
    // items pointer nothing is copied, but the items are still removed unless DIGDD_PEEK is set,
    // which lets a caller flush the buffer.
    HRESULT GetDeviceData(DWORD itemSize, DIDEVICEOBJECTDATA* items, DWORD* count, DWORD flags) override {
        if (!count || itemSize != sizeof(DIDEVICEOBJECTDATA)) return DIERR_INVALIDPARAM;
        std::lock_guard lock(feed_.mutex());
        if (HRESULT hr = readable(); hr != DI_OK) {
            *count = 0;
            return hr;
        }
        if (bufferSize_ == 0) {
            *count = 0;
            return DIERR_NOTBUFFERED;
        }
        // Limits the request to what is queued. With 5 items waiting and a count of 3, the three
        // oldest are delivered and two stay queued.
        DWORD n = static_cast<DWORD>(std::min<std::size_t>(*count, buffer_.size()));
        if (items)
            for (DWORD i = 0; i < n; ++i) items[i] = buffer_[i];
        if (!(flags & DIGDD_PEEK)) buffer_.erase(buffer_.begin(), buffer_.begin() + n);
        *count = n;
        // An overflow is reported along with valid items, so DI_BUFFEROVERFLOW is not a failure. A
        // peek leaves the mark in place and the next real read clears it.
        HRESULT hr = overflow_ ? DI_BUFFEROVERFLOW : DI_OK;
        if (!(flags & DIGDD_PEEK)) overflow_ = false;
        return hr;
    }

    // Accepts just the predefined format or formats for the kind of device, compared by pointer.
    // The pointer itself is stored, not a copy of the format.
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        if (!format) return DIERR_INVALIDPARAM;
        std::lock_guard lock(feed_.mutex());
        if (feed_.faults().setDataFormat) return DIERR_GENERIC;
        if (acquired_) return DIERR_ACQUIRED;
        const auto* p = physical();
        if (!p) return DIERR_INPUTLOST;
        DWORD kind = kindOf(p->devType);
        bool fits = (kind == DI8DEVTYPE_KEYBOARD && format == &c_dfDIKeyboard) ||
                    (kind == DI8DEVTYPE_MOUSE && (format == &c_dfDIMouse || format == &c_dfDIMouse2)) ||
                    (kind == DI8DEVTYPE_JOYSTICK && format == &c_dfDIJoystick2);
        if (!fits) return DIERR_INVALIDPARAM;
        format_ = format;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(const void* /*window*/, DWORD flags) override {
        std::lock_guard lock(feed_.mutex());
        if (feed_.faults().setCooperativeLevel) return DIERR_GENERIC;
        bool exclusive = flags & DISCL_EXCLUSIVE, shared = flags & DISCL_NONEXCLUSIVE;
        bool fore = flags & DISCL_FOREGROUND, back = flags & DISCL_BACKGROUND;
        // Exactly one flag of each pair must be given. Equal values mean that both or neither were
        // set.
        if (exclusive == shared || fore == back) return DIERR_INVALIDPARAM;
        const auto* p = physical();
        if (!p) return DIERR_INPUTLOST;
        // Background exclusive access to the system keyboard is refused, as on Windows.
        if (exclusive && back && kindOf(p->devType) == DI8DEVTYPE_KEYBOARD) return DIERR_UNSUPPORTED;
        level_ = flags;
        return DI_OK;
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) override {
        if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
        std::lock_guard lock(feed_.mutex());
        const auto* p = physical();
        if (!p) return DIERR_INPUTLOST;
        describe(*p, *instance);
        return DI_OK;
    }

    // Follows the pattern of EnumObjects, with callbacks made after the lock is released. Devices
    // other than joysticks and gamepads succeed with no effects reported.
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKW callback, void* ref, DWORD /*effectType*/) override {
        if (!callback) return DIERR_INVALIDPARAM;
        std::vector<DIEFFECTINFOW> effects;
        {
            std::lock_guard lock(feed_.mutex());
            if (feed_.faults().enumEffects) return DIERR_GENERIC;
            const auto* p = physical();
            if (!p) return DIERR_INPUTLOST;
            if (kindOf(p->devType) == DI8DEVTYPE_JOYSTICK) {
                DWORD n = 0;
                for (const auto& name : p->joystick.effects) {
                    DIEFFECTINFOW e{};
                    e.dwSize = sizeof(e);
                    // The identifier depends only on the effect's position in the list: the first
                    // field is 0x13541C20 for the first effect and 0x13541C22 for the third.
                    e.guid = GUID{0x13541C20u + n, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
                    e.dwEffType = 0x00000001;  // DIEFT_CONSTANTFORCE
                    e.dwStaticParams = 0x1FF;
                    e.dwDynamicParams = 0x1FF;
                    copyName(e.tszName, MAX_PATH, name);
                    effects.push_back(e);
                    ++n;
                }
            }
        }
        for (const auto& e : effects)
            if (callback(&e, ref) == DIENUM_STOP) break;
        return DI_OK;
    }

    // There is nothing to fetch, as the feed pushes changes in. The call just reports the
    // acquisition state, and like a read it uses up a pending loss.
    HRESULT Poll() override {
        std::lock_guard lock(feed_.mutex());
        return readable();
    }

    // Called by the feed, under its lock.
    int physicalIndex() const { return physical_; }
    // Receives one change from dispatch. Input that arrives while the device is not acquired is
    // dropped and is not made up for later.
    void onItem(DWORD offset, DWORD data, DWORD time, DWORD sequence) {
        if (!acquired_) return;
        const auto* p = physical();
        if (p && kindOf(p->devType) == DI8DEVTYPE_MOUSE) {
            // Movement travels as an unsigned DWORD. Converting it back restores the sign, so
            // 0xFFFFFFFB counts as -5.
            LONG d = static_cast<LONG>(data);
            if (offset == DIMOFS_X) dx_ += d;
            if (offset == DIMOFS_Y) dy_ += d;
            if (offset == DIMOFS_Z) dz_ += d;
        }
        // The movement totals above are updated before the buffer checks, so GetDeviceState stays
        // right when buffering is off or the buffer is full.
        if (bufferSize_ == 0) return;
        // With a size of 2, a third unread item is discarded and the two older ones are kept.
        if (buffer_.size() >= bufferSize_) {
            overflow_ = true;  // the newest item is lost
            return;
        }
        buffer_.push_back(DIDEVICEOBJECTDATA{offset, data, time, sequence, 0});
    }
    // Only foreground devices lose their acquisition; background ones keep receiving input. The
    // owner must call Acquire again once the foreground is back.
    void onLost() {
        if (acquired_ && (level_ & DISCL_FOREGROUND)) {
            acquired_ = false;
            lost_ = true;
        }
    }
    // The index becomes -1 and nothing sets it again, so this object stays without a device even
    // if new ones are added. Its owner has to create another. The object itself lives on until its
    // last Release.
    void onFeedReset() {
        physical_ = -1;
        acquired_ = false;
        lost_ = true;
    }

    // Shared with DirectInput::EnumDevices, so enumeration and GetDeviceInfo describe a device
    // identically. It overwrites the whole structure, including dwSize.
    static void describe(const InputFeed::Physical& p, DIDEVICEINSTANCEW& out) {
        out = DIDEVICEINSTANCEW{};
        out.dwSize = sizeof(DIDEVICEINSTANCEW);
        out.guidInstance = p.instance;
        out.guidProduct = p.instance;
        out.dwDevType = p.devType;
        copyName(out.tszInstanceName, MAX_PATH, p.name);
        copyName(out.tszProductName, MAX_PATH, p.name);
    }

private:
    // Private, so that outside code has to go through Release. Detaching under the mutex ensures
    // that dispatch cannot reach the object afterwards.
    ~DeviceObject() override { feed_.detach(this); }

    // The pointer holds only while the feed's mutex is held, since adding a device may move the
    // vector's elements. It is null once the feed has been reset.
    const InputFeed::Physical* physical() const {
        auto& all = feed_.physicalDevices();
        return physical_ >= 0 && static_cast<std::size_t>(physical_) < all.size() ? &all[physical_] : nullptr;
    }

    // A loss is reported once as DIERR_INPUTLOST; later calls get DIERR_NOTACQUIRED until Acquire
    // succeeds. Calling this therefore changes state, and the caller must hold the lock.
    HRESULT readable() {
        if (acquired_) return DI_OK;
        if (lost_) {
            lost_ = false;
            return DIERR_INPUTLOST;
        }
        return DIERR_NOTACQUIRED;
    }

    InputFeed& feed_;
    int physical_;
    // Starts at one for the reference handed to the creator.
    std::atomic<DWORD> refs_{1};
    const DIDATAFORMAT* format_ = nullptr;
    DWORD level_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool acquired_ = false;
    bool lost_ = false;
    bool overflow_ = false;
    DWORD bufferSize_ = 0;
    std::deque<DIDEVICEOBJECTDATA> buffer_;
    // Mouse movement collected since the last GetDeviceState or Acquire.
    LONG dx_ = 0, dy_ = 0, dz_ = 0;
};

// ---- the feed ----

struct InputFeed::State {
    // Recursive because locked methods call others that lock again: addKeyboard calls
    // keyboardCount, and CreateDevice constructs a DeviceObject that attaches itself.
    mutable std::recursive_mutex mutex;
    std::vector<Physical> devices;
    // Pointers without ownership. An object enters in its constructor and leaves in its
    // destructor, and reference counting alone decides its lifetime.
    std::vector<DeviceObject*> objects;
    InputFaults faults;
    bool foreground = true;
    InputFeed::Point cursor{0, 0};
    InputFeed::Point clientSize{0, 0};
    InputFeed::CursorMover mover = nullptr;
    DWORD layout = 0x0409;
    // Zero means that no layout is pinned.
    DWORD pinnedLayout = 0;
    // One counter for all devices, so items read from different devices can be put in their order
    // of arrival.
    DWORD sequence = 0;
    // Not set back by reset, so a generated identifier from before a reset does not match a device
    // added later.
    std::uint32_t nextGuid = 1;
    // Per scan code, how many keyboards hold the key: written under the
    // mutex with the keys themselves, read without it, so that a key-state
    // question (asked on every UI input event) costs one load.
    std::array<std::atomic<std::uint8_t>, 256> keyboardsHolding{};
};

InputFeed::InputFeed() : state_(new State) {}

InputFeed& InputFeed::instance() {
    // Never destroyed: device objects may outlive static destruction order.
    static InputFeed* feed = new InputFeed;
    return *feed;
}

std::recursive_mutex& InputFeed::mutex() const { return state_->mutex; }
// Hands out the live vector without locking. Callers must hold mutex() for as long as they use the
// reference.
std::vector<InputFeed::Physical>& InputFeed::physicalDevices() { return state_->devices; }
InputFaults& InputFeed::faults() { return state_->faults; }

void InputFeed::attach(DeviceObject* object) {
    std::lock_guard lock(state_->mutex);
    state_->objects.push_back(object);
}

void InputFeed::detach(DeviceObject* object) {
    std::lock_guard lock(state_->mutex);
    std::erase(state_->objects, object);
}

// Returns devices, keys, faults, foreground, cursor and layouts to their starting values. Existing
// device objects are cut off rather than destroyed, and the cursor mover and the sequence and
// identifier counters are kept.
void InputFeed::reset() {
    std::lock_guard lock(state_->mutex);
    for (auto* o : state_->objects) o->onFeedReset();
    state_->devices.clear();
    for (auto& holding : state_->keyboardsHolding) holding.store(0, std::memory_order_relaxed);
    // The version rises after the counters are cleared. With release ordering, a thread that reads
    // the new version with acquire ordering also sees the cleared counters.
    keyVersion_.fetch_add(1, std::memory_order_release);
    state_->faults = InputFaults{};
    state_->foreground = true;
    state_->cursor = {0, 0};
    state_->clientSize = {0, 0};
    state_->layout = 0x0409;
    state_->pinnedLayout = 0;
}

InputFeed::Point InputFeed::cursor() const {
    std::lock_guard lock(state_->mutex);
    return state_->cursor;
}

// Records a position without calling the mover, unlike moveCursor. Neither of them sends movement
// to the mouse devices.
void InputFeed::setCursor(LONG x, LONG y) {
    std::lock_guard lock(state_->mutex);
    state_->cursor = {x, y};
}

void InputFeed::moveCursor(LONG x, LONG y) {
    CursorMover mover;
    {
        std::lock_guard lock(state_->mutex);
        state_->cursor = {x, y};
        mover = state_->mover;
    }
    // Called after the lock is released, from a copy of the pointer, so the mover runs without
    // holding up other threads that use the feed.
    if (mover) mover(x, y);
}

void InputFeed::setCursorMover(CursorMover mover) {
    std::lock_guard lock(state_->mutex);
    state_->mover = mover;
}

InputFeed::Point InputFeed::clientSize() const {
    std::lock_guard lock(state_->mutex);
    return state_->clientSize;
}

void InputFeed::setClientSize(LONG width, LONG height) {
    std::lock_guard lock(state_->mutex);
    state_->clientSize = {width, height};
}

// A pinned layout hides the current one. setKeyboardLayout still stores its value meanwhile, and
// it shows again after pinning 0.
DWORD InputFeed::keyboardLayout() const {
    std::lock_guard lock(state_->mutex);
    return state_->pinnedLayout != 0 ? state_->pinnedLayout : state_->layout;
}

void InputFeed::pinKeyboardLayout(DWORD layout) {
    std::lock_guard lock(state_->mutex);
    state_->pinnedLayout = layout;
}

void InputFeed::setKeyboardLayout(DWORD layout) {
    std::lock_guard lock(state_->mutex);
    state_->layout = layout;
}

namespace {
// Only the first field varies, so two generated identifiers differ exactly when their numbers do.
GUID makeGuid(std::uint32_t n) { return GUID{n, 0x5555, 0x11EE, {'u', 'l', 'm', 'g', 'a', 'r', 'd', 0}}; }
}  // namespace

// The first keyboard gets the system identifier, so CreateDevice finds it under GUID_SysKeyboard.
// The returned number counts keyboards only and is what keyDown and keyUp expect; it is not a
// position in the device list.
int InputFeed::addKeyboard(std::u16string name) {
    std::lock_guard lock(state_->mutex);
    Physical p;
    p.instance = keyboardCount() == 0 ? GUID_SysKeyboard : makeGuid(state_->nextGuid++);
    p.devType = DI8DEVTYPE_KEYBOARD | (1u << 8);
    p.name = std::move(name);
    // Taken before the device is added, so the first keyboard gets 0.
    int index = keyboardCount();
    state_->devices.push_back(std::move(p));
    return index;
}

int InputFeed::addMouse(std::u16string name, int buttons) {
    std::lock_guard lock(state_->mutex);
    Physical p;
    p.instance = mouseCount() == 0 ? GUID_SysMouse : makeGuid(state_->nextGuid++);
    p.devType = DI8DEVTYPE_MOUSE | (1u << 8);
    p.name = std::move(name);
    // Eight is the number of button bytes that GetDeviceState copies for a mouse.
    p.mouseButtons = std::clamp(buttons, 0, 8);
    int index = mouseCount();
    state_->devices.push_back(std::move(p));
    return index;
}

int InputFeed::addJoystick(const JoystickDesc& desc) {
    std::lock_guard lock(state_->mutex);
    Physical p;
    p.instance = makeGuid(state_->nextGuid++);
    p.devType = (desc.gamepad ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK) | (1u << 8);
    p.name = desc.name;
    p.attached = desc.attached;
    p.joystick = desc;
    p.joystick.axes = std::clamp(desc.axes, 0, 6);
    p.joystick.sliders = std::clamp(desc.sliders, 0, 2);
    p.joystick.buttons = std::clamp(desc.buttons, 0, 128);
    p.joystick.povs = std::clamp(desc.povs, 0, 4);
    // Treats lX and the five LONG fields after it as an array, which relies on their being
    // adjacent in DIJOYSTATE2. joystickAxis does the same.
    LONG* axes = &p.joy.lX;
    // The middle of the 0 to 65535 range that joystickAxis allows, so an untouched stick reads as
    // centred.
    for (int a = 0; a < 6; ++a) axes[a] = 32767;
    p.joy.rglSlider[0] = p.joy.rglSlider[1] = 0;
    // All bits set is DirectInput's value for a centred hat; 0 would mean that it points up.
    for (auto& pov : p.joy.rgdwPOV) pov = 0xFFFFFFFFu;
    int index = joystickCount();
    state_->devices.push_back(std::move(p));
    return index;
}

// Takes the full type value as given and returns no index.
void InputFeed::addOtherDevice(DWORD devType, std::u16string name) {
    std::lock_guard lock(state_->mutex);
    Physical p;
    p.instance = makeGuid(state_->nextGuid++);
    p.devType = devType;
    p.name = std::move(name);
    state_->devices.push_back(std::move(p));
}

namespace {
int countOf(const std::vector<InputFeed::Physical>& devices, DWORD kind) {
    return static_cast<int>(
        std::count_if(devices.begin(), devices.end(), [&](const auto& p) { return kindOf(p.devType) == kind; }));
}
}  // namespace

int InputFeed::keyboardCount() const {
    std::lock_guard lock(state_->mutex);
    return countOf(state_->devices, DI8DEVTYPE_KEYBOARD);
}
int InputFeed::mouseCount() const {
    std::lock_guard lock(state_->mutex);
    return countOf(state_->devices, DI8DEVTYPE_MOUSE);
}
int InputFeed::joystickCount() const {
    std::lock_guard lock(state_->mutex);
    return countOf(state_->devices, DI8DEVTYPE_JOYSTICK);
}

// Turns a number within one kind into a position in the device list, or -1 if there is none.
// Negative numbers select the first device. It takes no lock, so callers must hold it.
int InputFeed::physicalIndex(DWORD kind, int index) const {
    if (index < 0) index = 0;
    // The number counts down only on devices of the right kind. With keyboard, mouse, keyboard in
    // the list, keyboard 1 becomes 0 at the first entry, skips the mouse and returns position 2.
    for (std::size_t i = 0; i < state_->devices.size(); ++i)
        if (kindOf(state_->devices[i].devType) == kind && index-- == 0) return static_cast<int>(i);
    return -1;
}

void InputFeed::setForeground(bool foreground) {
    std::lock_guard lock(state_->mutex);
    state_->foreground = foreground;
    // Gaining the foreground does not reacquire anything; it merely lets Acquire succeed again for
    // foreground devices.
    if (!foreground)
        for (auto* o : state_->objects) o->onLost();
}

bool InputFeed::foreground() const {
    std::lock_guard lock(state_->mutex);
    return state_->foreground;
}

// Sends one change to each object bound to the device, all with the same time and sequence number.
// The caller must hold the lock, as the object list and the counter are used directly.
void InputFeed::dispatch(int physical, DWORD offset, DWORD data) {
    DWORD time = timeGetTime();
    DWORD sequence = ++state_->sequence;
    for (auto* o : state_->objects)
        if (o->physicalIndex() == physical) o->onItem(offset, data, time, sequence);
}

void InputFeed::keyDown(unsigned dik, int keyboard) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_KEYBOARD, keyboard);
    if (p < 0 || dik > 255 || dik == 0) return;
    auto& key = state_->devices[p].keys[dik];
    // This also keeps the counter right: each keyboard adds at most one for a key, however often
    // keyDown is called.
    if (key & 0x80) return;  // held keys do not repeat at this level
    key = 0x80;
    // The counter changes before the version, so that a new version is not published ahead of the
    // state it stands for.
    state_->keyboardsHolding[dik].fetch_add(1, std::memory_order_relaxed);
    keyVersion_.fetch_add(1, std::memory_order_release);
    dispatch(p, dik, 0x80);
}

void InputFeed::keyUp(unsigned dik, int keyboard) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_KEYBOARD, keyboard);
    if (p < 0 || dik > 255 || dik == 0) return;
    auto& key = state_->devices[p].keys[dik];
    // Ignoring keys that aren't held keeps the unsigned counter from wrapping from 0 to 255, which
    // would make the key look held.
    if (!(key & 0x80)) return;
    key = 0;
    state_->keyboardsHolding[dik].fetch_sub(1, std::memory_order_relaxed);
    keyVersion_.fetch_add(1, std::memory_order_release);
    dispatch(p, dik, 0);
}

// True while at least one keyboard holds the key. If two hold it and one lets go, the counter
// drops from 2 to 1 and the key still counts as down. Codes above 255 are simply not down.
bool InputFeed::isKeyDown(unsigned dik) const {
    return dik <= 255 && state_->keyboardsHolding[dik].load(std::memory_order_relaxed) != 0;
}


void InputFeed::mouseMove(LONG dx, LONG dy, int mouse) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_MOUSE, mouse);
    if (p < 0) return;
    // The cursor follows the raw movement and is not limited to the client size. The cursor mover
    // is not called.
    state_->cursor.x += dx;
    state_->cursor.y += dy;
    // A diagonal move becomes two items with separate sequence numbers, X before Y. An axis that
    // did not move sends nothing.
    if (dx) dispatch(p, DIMOFS_X, static_cast<DWORD>(dx));
    if (dy) dispatch(p, DIMOFS_Y, static_cast<DWORD>(dy));
}

void InputFeed::mouseButton(int button, bool down, int mouse) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_MOUSE, mouse);
    if (p < 0 || button < 0 || button >= 8) return;
    BYTE value = down ? 0x80 : 0;
    auto& b = state_->devices[p].buttons[button];
    // Setting a button to the state it already has produces no item.
    if (b == value) return;
    b = value;
    dispatch(p, DIMOFS_BUTTON(static_cast<DWORD>(button)), value);
}

// Wheel movement is not stored in the device record; it exists only as the item sent, so objects
// not acquired at that moment miss it.
void InputFeed::mouseWheel(LONG delta, int mouse) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_MOUSE, mouse);
    if (p < 0 || delta == 0) return;
    dispatch(p, DIMOFS_Z, static_cast<DWORD>(delta));
}

// Axes 0 to 5 are the LONG fields from lX on, and 6 and 7 are the two sliders. The value is stored
// and sent even if it has not changed.
void InputFeed::joystickAxis(int joystick, int axis, LONG value) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_JOYSTICK, joystick);
    if (p < 0 || axis < 0 || axis >= 8) return;
    auto& joy = state_->devices[p].joy;
    value = std::clamp<LONG>(value, 0, 65535);
    // Offset and slot must name the same field. Axis 2 gives offset 8, which is lZ, and axis 7
    // gives the second slider in both lines.
    DWORD offset = axis < 6 ? static_cast<DWORD>(4 * axis) : DIJOFS_SLIDER(static_cast<DWORD>(axis - 6));
    LONG& slot = axis < 6 ? (&joy.lX)[axis] : joy.rglSlider[axis - 6];
    slot = value;
    dispatch(p, offset, static_cast<DWORD>(value));
}

void InputFeed::joystickButton(int joystick, int button, bool down) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_JOYSTICK, joystick);
    // The limit is the size of the button array, not the number of buttons the joystick was
    // described with.
    if (p < 0 || button < 0 || button >= 128) return;
    BYTE value = down ? 0x80 : 0;
    state_->devices[p].joy.rgbButtons[button] = value;
    dispatch(p, DIJOFS_BUTTON(static_cast<DWORD>(button)), value);
}

void InputFeed::joystickPov(int joystick, int pov, DWORD value) {
    std::lock_guard lock(state_->mutex);
    int p = physicalIndex(DI8DEVTYPE_JOYSTICK, joystick);
    if (p < 0 || pov < 0 || pov >= 4) return;
    // The value is stored as given, without a range check; 0xFFFFFFFF centres the hat.
    state_->devices[p].joy.rgdwPOV[pov] = value;
    dispatch(p, DIJOFS_POV(static_cast<DWORD>(pov)), value);
}

// ---- the interface object ----

namespace {

// Holds nothing but the feed and a reference count. Device objects refer to the feed directly, so
// they keep working after this object is released.
class DirectInput final : public IDirectInput8W {
public:
    explicit DirectInput(InputFeed& feed) : feed_(feed) {}

    DWORD AddRef() override { return ++refs_; }
    DWORD Release() override {
        DWORD left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT CreateDevice(REFGUID instance, IDirectInputDevice8W** device, void* outer) override {
        if (!device) return DIERR_INVALIDPARAM;
        *device = nullptr;
        if (outer) return DIERR_NOINTERFACE;
        // Held across lookup and construction, so that the index found still names the same device
        // when the new object attaches to the feed.
        std::lock_guard lock(feed_.mutex());
        if (feed_.faults().createDevice) return DIERR_GENERIC;
        const auto& all = feed_.physicalDevices();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].instance == instance) {
                *device = new DeviceObject(feed_, static_cast<int>(i));
                return DI_OK;
            }
        return DIERR_DEVICENOTREG;
    }

    // Lists devices in the order they were added. Descriptions are copied out under the lock and
    // the callbacks run after it is released, so a callback may call CreateDevice.
    HRESULT EnumDevices(DWORD devClass, LPDIENUMDEVICESCALLBACKW callback, void* ref, DWORD flags) override {
        if (!callback) return DIERR_INVALIDPARAM;
        std::vector<DIDEVICEINSTANCEW> found;
        {
            std::lock_guard lock(feed_.mutex());
            if (feed_.faults().enumDevices) return DIERR_GENERIC;
            for (const auto& p : feed_.physicalDevices()) {
                if (!inClass(p.devType, devClass)) continue;
                if ((flags & DIEDFL_ATTACHEDONLY) && !p.attached) continue;
                found.emplace_back();
                DeviceObject::describe(p, found.back());
            }
        }
        for (const auto& d : found)
            if (callback(&d, ref) == DIENUM_STOP) break;
        return DI_OK;
    }

private:
    ~DirectInput() override = default;
    InputFeed& feed_;
    std::atomic<DWORD> refs_{1};
};

}  // namespace

// Clears the output pointer before the other checks, so a failed call leaves null there. The
// version must match exactly, and only the wide interface is offered. On success the caller owns
// the single reference.
HRESULT DirectInput8Create(const void* /*instance*/, DWORD version, REFGUID iid, void** out, void* outer) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_NOINTERFACE;
    if (version != DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
    if (!(iid == IID_IDirectInput8W)) return DIERR_NOINTERFACE;
    auto& feed = InputFeed::instance();
    {
        std::lock_guard lock(feed.mutex());
        if (feed.faults().createInterface) return DIERR_GENERIC;
    }
    *out = static_cast<IDirectInput8W*>(new DirectInput(feed));
    return DI_OK;
}

}  // namespace platform
