// Engine-wide events. Subscriber lists (zv::SubscriberList of zv::EventBase)
// carry timer ticks, new frames and render-device events; their calling order
// can be fixed from outside by a dependency-graph block ("HPGD"), which splits
// a list into groups named by subscriber-name CRCs. Activation listeners
// (zv::IActiveApp) are an auto-list.
#pragma once

#include "engine/servlib/text/fixed_string.h"
#include "engine/zv/auto_list.h"
#include "engine/zv/sync.h"

#include "platform/win/win_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv {

class EventBase;
class SubscriberList;

// A group of subscribers of one list (from a dependency-graph block, or the
// list's default group).
struct SubscriberGroup {
    EventBase* head = nullptr;
    EventBase* tail = nullptr;
    std::uint32_t crc = 0;
    std::uint32_t count = 0;
};

// A subscriber: constructing one appends it to its list, into the group named
// by its name's CRC when the list has such a group, else into the default
// group; destroying it unlinks it. Unnamed subscribers always go to the
// default group.
class EventBase {
public:
    EventBase(SubscriberList& list, const char16_t* name);
    virtual ~EventBase();
    EventBase(const EventBase&) = delete;
    EventBase& operator=(const EventBase&) = delete;

    std::uint32_t nameCrc() const { return nameCrc_; }

private:
    friend class SubscriberList;
    SubscriberList* list_ = nullptr;
    SubscriberGroup* group_ = nullptr;
    EventBase* prev_ = nullptr;
    EventBase* next_ = nullptr;
    std::uint32_t nameCrc_ = 0;
};

// One list of subscribers (a static object per list). A named list finds its
// registry entry by name, so a dependency graph applied before the list is
// first used still reaches it; an unnamed list by its address.
class SubscriberList {
public:
    explicit SubscriberList(const char16_t* name = nullptr);
    SubscriberList(const SubscriberList&) = delete;
    SubscriberList& operator=(const SubscriberList&) = delete;

    enum Direction { Forward, Backward };
    // One iteration at a time: the cursor lives in the list, and any thread
    // calling next() gets the next subscriber.
    void begin(Direction direction);
    EventBase* next();
    void end();

    const char16_t* name() const { return name_; }
    // Subscribers in calling order (forward), for tests and diagnostics.
    std::vector<EventBase*> snapshot();

    // Applies a dependency-graph block (signature "HPGD", target 0, version
    // 0x00010002). The groups are copied out of the block. False, with no
    // list changed, for a block that is null, empty, of another signature,
    // version or target, or that ends before its contents; false, stopping,
    // when the registry of lists (50 entries) is full.
    static bool applyDependencyGraph(const void* block, std::size_t size);
    // Forgets every registry entry that no subscriber uses and every group;
    // used by tests to start over.
    static void resetRegistry();

    static constexpr std::uint32_t kSignature = 0x44475048;  // "HPGD"
    static constexpr std::uint32_t kVersion = 0x00010002;
    static constexpr int kMaxLists = 50;

    struct Entry;

private:
    friend class EventBase;
    Entry* entry();
    void link(EventBase* s);
    void unlink(EventBase* s);
    SubscriberGroup* groupAt(int index);
    void seekFrom(EventBase* candidate);

    const char16_t* name_;
    Entry* entry_ = nullptr;
    EventBase* cursor_ = nullptr;
    int state_ = 0;  // 0 idle, 1 forward, 2 backward, 3 finished
    int group_ = -1;  // -1 is the default group
    CriticalSection lock_;
};

// Builds dependency-graph blocks: each list with its groups, named by the
// subscriber names whose CRCs the groups carry.
class DependencyGraphWriter {
public:
    void addList(const char16_t* listName, const std::vector<std::u16string>& groupNames);
    std::vector<std::uint8_t> build(std::uint32_t target = 0,
                                    std::uint32_t version = SubscriberList::kVersion) const;

private:
    std::vector<std::pair<std::u16string, std::vector<std::u16string>>> lists_;
};

// Timer ticks, list "zv::ITimer".
class ITimer : public EventBase {
public:
    explicit ITimer(const char16_t* name = nullptr) : EventBase(list(), name) {}
    virtual void onTimer(float first, float second) = 0;
    // Forward over the list; both values passed through unchanged.
    static void notifyAll(float first, float second);
    static SubscriberList& list();
};

// New frames (unnamed list).
class INewFrame : public EventBase {
public:
    explicit INewFrame(const char16_t* name = nullptr) : EventBase(list(), name) {}
    virtual void onNewFrame(std::uint32_t frame) = 0;
    // Increments the frame counter and hands it to every subscriber.
    static void notifyAll();
    static std::uint32_t frameCounter();
    static SubscriberList& list();
};

// Render-device events (unnamed list); the render device broadcasts them.
class IHW3DDevice : public EventBase {
public:
    explicit IHW3DDevice(const char16_t* name = nullptr) : EventBase(list(), name) {}
    // The subscriber's device (an IDirect3DDevice9 pointer), or 0.
    virtual std::intptr_t onDeviceEvent() = 0;
    // The device's default state is to be applied again.
    virtual std::intptr_t onDeviceEvent2() = 0;
    // Stops at the first non-zero answer and returns it; 0 when all answer 0.
    static std::intptr_t notifyAll();
    static SubscriberList& list();
};

// Activation listeners. The application starts active.
class IActiveApp : public AutoListNodeOf<IActiveApp> {
public:
    ~IActiveApp() override = default;
    virtual void activate() = 0;
    virtual void deactivate() = 0;

    // Each runs only on a change of the active flag.
    static void notifyActivate();
    static void notifyDeactivate();
    static bool isActive();
};

// A window message as the message callback lists receive it.
struct MessageData_s {
    platform::UINT message;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
};

// The engine's main event queue: any thread posts an event, the message loop
// runs every queued event once at the start of its next pass. An event posted
// while the queue runs waits for the next pass.
void postEvent(std::function<void()> event);
// Runs every event queued so far, in posting order; answers how many ran.
std::size_t processEvents();
// The number of events waiting.
std::size_t queuedEvents();

}  // namespace zv
