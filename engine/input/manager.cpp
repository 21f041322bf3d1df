/*
 * Builds one driver per enumerated device, merges their states and passes a state on to listeners.
 * init publishes the new manager in g_manager and then enumerates; the callback creates drivers,
 * whose constructors find the list through Manager::impl. getState reads the drivers on that list,
 * and dispatch serves the listener table, which exists independently of the manager. The merged
 * state and the listener table are plain globals without a lock of their own.
 */
#include "engine/input/manager.h"

#include "engine/input/driver.h"
#include "engine/input/input_log.h"
#include "engine/zv/application.h"
#include "platform/dinput/dinput.h"

#include <algorithm>
#include <new>
#include <string>

namespace input {

namespace {

ManagerImpl* g_manager = nullptr;
// getState returns a reference to this object, so the next call overwrites what an earlier caller
// still holds.
State g_merged{};
IInput* g_listeners[Manager::LISTENER_SLOTS] = {};

platform::BOOL enumDevicesCallback(const platform::DIDEVICEINSTANCEW* instance, void* ref) {
    auto* di = static_cast<platform::IDirectInput8W*>(ref);
    const platform::DWORD type = platform::GET_DIDEVICE_TYPE(instance->dwDevType);
    const char* function = "input::EnumDevicesCallback";
    switch (type) {
    case platform::DI8DEVTYPE_MOUSE:
        // The pointer is not kept, because the constructor has already put the driver on the
        // manager's list. The warning covers failed allocation only, not a device that would not
        // open.
        if (!new (std::nothrow) DriverDirectXMouse(di, instance))
            logWarning(function, "Init of Mouse DirectX Driver failed");
        break;
    case platform::DI8DEVTYPE_KEYBOARD:
        if (!new (std::nothrow) DriverDirectXKeyboard(di, instance))
            logWarning(function, "Init of Keyboard DirectX Driver failed");
        break;
    case platform::DI8DEVTYPE_JOYSTICK:
    case platform::DI8DEVTYPE_GAMEPAD:
        if (!new (std::nothrow) DriverDirectXJoystick(di, instance))
            logWarning(function, "Init of Joystick DirectX Driver failed");
        break;
    default: logWarning(function, "Undefined DirectInput device " + std::to_string(type)); break;
    }
    // Enumeration goes on after a failure or an unknown type, so one device cannot hide the
    // others.
    return platform::DIENUM_CONTINUE;
}

}  // namespace

// ---- listeners and characters ----

IInput::~IInput() {
    // One listener may sit in several slots, so the search does not stop at the first. onDetach is
    // not called from here.
    for (auto& slot : g_listeners)
        if (slot == this) slot = nullptr;
}

// A function-local static is built on first use, so a subscriber constructed during static
// initialisation finds a finished list.
zv::SubscriberList& IChar::list() {
    static zv::SubscriberList characters;
    return characters;
}

void publishChar(std::uint32_t character) {
    auto& list = IChar::list();
    list.begin(zv::SubscriberList::Forward);
    while (zv::EventBase* s = list.next()) static_cast<IChar*>(s)->onChar(character);
    list.end();
}

// ---- implementation objects ----

ManagerImpl::~ManagerImpl() {
    while (!drivers_.empty()) delete drivers_.front();  // a driver unlinks itself
}

Driver* ManagerImpl::getDriver(int index) {
    return index >= 0 && static_cast<std::size_t>(index) < drivers_.size() ? drivers_[index] : nullptr;
}

// If creation fails, directInput_ stays null and registerAllDrivers reports it.
ManagerImplWinDx::ManagerImplWinDx() {
    const zv::Application* app = zv::getWinApplication();
    void* out = nullptr;
    if (platform::SUCCEEDED(platform::DirectInput8Create(app ? app->instance : nullptr, platform::DIRECTINPUT_VERSION,
                                               platform::IID_IDirectInput8W, &out, nullptr)))
        directInput_ = static_cast<platform::IDirectInput8W*>(out);
}

ManagerImplWinDx::~ManagerImplWinDx() {
    // The drivers release their devices before the interface goes.
    while (!drivers().empty()) delete drivers().front();
    if (directInput_) directInput_->Release();
}

bool ManagerImplWinDx::registerAllDrivers() {
    if (!directInput_) return false;
    // The interface is also the callback's ref argument, with which the drivers create their
    // devices.
    const platform::HRESULT hr = directInput_->EnumDevices(platform::DI8DEVCLASS_ALL, enumDevicesCallback,
                                                           directInput_, platform::DIEDFL_ALLDEVICES);
    if (platform::FAILED(hr)) {
        logWarning("input::ManagerImplWinDx::registerAllDrivers",
                   "EnumDevices failed with code " + std::to_string(hr));
        return false;
    }
    return true;
}

// ---- the manager ----

bool Manager::init() {
    if (g_manager) {
        logWarning("input::Manager::init", "Input Manager already initialized");
        return true;
    }
    auto* impl = new (std::nothrow) ManagerImplWinDx;
    if (!impl) {
        logError("input::Manager::init", "Cant create manager");
        return false;
    }
    g_manager = impl;  // drivers join the list of the manager that exists
    if (!impl->registerAllDrivers()) {
        g_manager = nullptr;
        delete impl;
        logError("input::Manager::init", "Cant register drivers");
        return false;
    }
    return true;
}

// g_manager has to stay set until the drivers are gone, since each finds the list it must leave
// through it.
void Manager::shutdown() {
    if (!g_manager) return;
    while (Driver* d = g_manager->getDriver(0)) delete d;
    delete g_manager;
    g_manager = nullptr;
}

const State& Manager::getState() {
    g_merged.clear();
    if (!g_manager) return g_merged;
    bool first = true;
    for (const Driver* d : g_manager->drivers()) {
        const State& s = d->getState();
        // The first driver's table is copied whole; later ones are merged into it slot by slot.
        if (first) {
            g_merged = s;
            first = false;
            continue;
        }
        for (int i = 0; i < SLOT_COUNT; ++i) {
            const Slot& from = s[i];
            Slot& to = g_merged[i];
            // An unused slot takes over the new one, and equal kinds keep the larger value: 0.3
            // and 0.7 give 0.7, and a button is down if any device holds it down. When kinds
            // differ, the earlier driver wins.
            if (from.kind == KIND_NONE) continue;
            if (to.kind == KIND_NONE)
                to = from;
            else if (to.kind == from.kind)
                to.value = std::max(to.value, from.value);
        }
    }
    return g_merged;
}

void Manager::dispatch(const State& state, int slot) {
    // Listeners receive -1 here, not their own slot number. Entries are read as the loop reaches
    // them, so a listener removed during the pass is skipped.
    if (slot == -1) {
        for (int i = 0; i < LISTENER_SLOTS; ++i)
            if (g_listeners[i]) g_listeners[i]->onInput(state, -1);
        return;
    }
    if (slot >= 0 && slot < LISTENER_SLOTS && g_listeners[slot]) g_listeners[slot]->onInput(state, slot);
}

void Manager::setInput(IInput* listener, int slot) {
    if (slot < 0 || slot >= LISTENER_SLOTS) return;
    IInput* old = g_listeners[slot];
    if (old == listener) return;
    // The slot is empty during both callbacks, so getInput returns null for it there. A null
    // listener just empties the slot.
    g_listeners[slot] = nullptr;
    if (old) old->onDetach(slot);
    if (listener) listener->onAttach(slot);
    g_listeners[slot] = listener;
}

IInput* Manager::getInput(int slot) { return slot >= 0 && slot < LISTENER_SLOTS ? g_listeners[slot] : nullptr; }

ManagerImpl* Manager::impl() { return g_manager; }

}  // namespace input
