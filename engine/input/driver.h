// Input drivers: one per DirectInput device, each keeping its own copy of the
// input state, refreshed on every new-frame event. A driver whose device could
// not be set up still exists and produces an all-zero state.
#pragma once

#include "engine/input/state.h"
#include "engine/zv/application.h"
#include "engine/zv/events.h"
#include "platform/dinput/dinput.h"

#include <cstdint>

namespace input {

class Driver {
public:
    enum Type : int { TYPE_KEYBOARD = 0, TYPE_MOUSE = 1, TYPE_JOYSTICK = 2 };

    struct Statistics {
        std::uint32_t events;
        std::uint32_t activeTimeMs;
    };

    // Joins the driver list of the manager that exists now (if any).
    Driver();
    // Leaves that list.
    virtual ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The device's instance name, null without a device.
    virtual const char16_t* getDeviceName();
    virtual int getType() const = 0;
    virtual int controlClass(int control, int second) const;
    virtual bool isControlZero(int control) const;
    virtual const State& getState() const { return state_; }
    virtual int clearValues();
    virtual std::uint32_t getKind(int slot) const;
    virtual const char16_t* getSlotName(int slot) = 0;
    virtual Statistics getStatistics() const { return stats_; }
    virtual void setFlag(bool flag) { flag_ = flag; }

protected:
    // Creates, formats and acquires a device; null (device released) when
    // the format or the level cannot be set.
    static platform::IDirectInputDevice8W* openDevice(platform::IDirectInput8W* di,
                                                      const platform::DIDEVICEINSTANCEW* instance,
                                                      const platform::DIDATAFORMAT* format,
                                                      platform::DWORD bufferSize);
    // Re-acquires while the device keeps answering lost or not acquired, up
    // to a few attempts; answers the last acquisition's result.
    static platform::HRESULT reacquire(platform::IDirectInputDevice8W* device, platform::HRESULT hr);
    // Adds the milliseconds since the last frame to the active time when
    // `active`; the last-frame time becomes now.
    void accountFrame(bool active);

    State state_;
    bool flag_ = false;
    Statistics stats_{0, 0};
    std::uint32_t lastFrameMs_;
    platform::IDirectInputDevice8W* device_ = nullptr;
    char16_t deviceName_[platform::MAX_PATH] = {};
};

class DriverDirectXKeyboard : public Driver, public zv::IWindowMsg, public zv::INewFrame {
public:
    DriverDirectXKeyboard(platform::IDirectInput8W* di, const platform::DIDEVICEINSTANCEW* instance);
    ~DriverDirectXKeyboard() override;

    int getType() const override { return TYPE_KEYBOARD; }
    const char16_t* getSlotName(int slot) override;
    void onNewFrame(std::uint32_t frame) override;
    int onMessage(zv::WindowMessage* message, platform::LRESULT* result) override;

private:
    std::int16_t slotOfDik_[256];
    std::uint8_t dikOfSlot_[SLOT_KEY_LAST + 1] = {};
    char16_t slotName_[platform::MAX_PATH] = {};
};

class DriverDirectXMouse : public Driver, public zv::IWindowMsg, public zv::INewFrame {
public:
    DriverDirectXMouse(platform::IDirectInput8W* di, const platform::DIDEVICEINSTANCEW* instance);
    ~DriverDirectXMouse() override;

    int getType() const override { return TYPE_MOUSE; }
    const char16_t* getSlotName(int slot) override;
    void onNewFrame(std::uint32_t frame) override;
    int onMessage(zv::WindowMessage* message, platform::LRESULT* result) override;

private:
    void readClientOrigin();
    platform::LONG clientLeft_ = 0;
    platform::LONG clientTop_ = 0;
};

class DriverDirectXJoystick : public Driver, public zv::INewFrame {
public:
    static constexpr int MAX_AXES = 6;
    static constexpr int MAX_BUTTONS = 10;

    DriverDirectXJoystick(platform::IDirectInput8W* di, const platform::DIDEVICEINSTANCEW* instance);
    ~DriverDirectXJoystick() override;

    int getType() const override { return TYPE_JOYSTICK; }
    int controlClass(int, int) const override { return 0; }
    bool isControlZero(int) const override { return false; }
    const char16_t* getSlotName(int) override { return nullptr; }
    void onNewFrame(std::uint32_t frame) override;

private:
    int axes_ = 0;
    int buttons_ = 0;
    int hats_ = 0;
};

}  // namespace input
