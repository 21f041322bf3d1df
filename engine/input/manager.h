// The base engine's input manager: every keyboard, mouse and game controller
// attached through DirectInput gets a driver that refreshes its own copy of
// the input state on every new frame; getState merges the copies into one
// table, which the shortcut bindings and the input listeners consume. The
// game calls init at start-up, getState and dispatch once per pass of its
// main loop, and shutdown at exit.
//
// Diagnostics go to the log on the channel "INPUT".
#pragma once

#include "engine/input/state.h"
#include "engine/zv/events.h"

#include <cstdint>
#include <vector>

namespace platform {
class IDirectInput8W;
}

namespace input {

class Driver;

// An input listener; the manager holds up to 16 of them in numbered slots.
class IInput {
public:
    virtual ~IInput();  // clears every listener slot that holds it
    virtual void onAttach(int /*slot*/) {}
    virtual void onDetach(int /*slot*/) {}
    virtual void onInput(const State& state, int slot) = 0;
};

// A character subscriber: receives the characters the keyboard driver sees
// in the main window's character messages.
class IChar : public zv::EventBase {
public:
    explicit IChar(const char16_t* name = nullptr) : zv::EventBase(list(), name) {}
    virtual void onChar(std::uint32_t character) = 0;
    static zv::SubscriberList& list();
};

// Calls IChar::onChar on every character subscriber, under the list's lock.
void publishChar(std::uint32_t character);

// The driver list of the manager and what builds it.
class ManagerImpl {
public:
    virtual ~ManagerImpl();  // deletes the drivers still on its list
    virtual bool registerAllDrivers() = 0;
    // The driver at that position of the list, null past its end.
    virtual Driver* getDriver(int index);

    const std::vector<Driver*>& drivers() const { return drivers_; }

private:
    friend class Driver;
    std::vector<Driver*> drivers_;
};

// The implementation on DirectInput 8; owns its DirectInput interface.
class ManagerImplWinDx : public ManagerImpl {
public:
    ManagerImplWinDx();
    ~ManagerImplWinDx() override;
    bool registerAllDrivers() override;
    platform::IDirectInput8W* directInput() const { return directInput_; }

private:
    platform::IDirectInput8W* directInput_ = nullptr;
};

class Manager {
public:
    static constexpr int LISTENER_SLOTS = 16;

    // Creates the manager and its drivers; true when it exists afterwards.
    static bool init();
    // Deletes the drivers and the manager.
    static void shutdown();
    // The merged state of all drivers.
    static const State& getState();
    // Slot -1: every listener in slot order; 0 to 15: that slot's listener.
    static void dispatch(const State& state, int slot);
    static void setInput(IInput* listener, int slot);
    static IInput* getInput(int slot);
    static ManagerImpl* impl();
};

}  // namespace input
