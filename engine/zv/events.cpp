/*
 * Delivers broadcasts to subscribers that join a list when constructed and leave it when
 * destroyed. Each list finds its entry in one fixed table, by name or by its own address, and the
 * entry holds doubly linked groups of subscribers. A dependency graph block sets a named list's
 * groups and their order, which is the order of a walk; subscribers that match no group sit in the
 * default group. A walk is begin, next until null, then end, and its cursor lives in the list, so
 * a list supports one walk at a time. Separately, postEvent queues callbacks that processEvents
 * runs later.
 */
#include "engine/zv/events.h"

#include "engine/zv/application.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace zv {

// Exists apart from the SubscriberList object so that a block can create it first; the list of
// that name claims it later. The default group is addressed as index -1, the others from 0.
struct SubscriberList::Entry {
    bool used = false;
    const SubscriberList* key = nullptr;  // null for an entry made from a block
    FixedString<129> name;
    std::vector<SubscriberGroup> groups;
    SubscriberGroup defaultGroup;
};

namespace {

SubscriberList::Entry g_entries[SubscriberList::kMaxLists];

// Entries with an empty name, as unnamed lists have, are passed over. The comparison is exact,
// including case.
SubscriberList::Entry* findByName(const char16_t* name) {
    for (auto& e : g_entries)
        if (e.used && e.name.length() > 0 && std::u16string_view(e.name.c_str()) == name) return &e;
    return nullptr;
}

SubscriberList::Entry* findByKey(const SubscriberList* key) {
    for (auto& e : g_entries)
        if (e.used && e.key == key) return &e;
    return nullptr;
}

// Takes the first free slot, or returns null when there is none. The slot is reset in full because
// resetRegistry leaves the old name behind.
SubscriberList::Entry* createEntry(const SubscriberList* key, const char16_t* name) {
    for (auto& e : g_entries)
        if (!e.used) {
            e.used = true;
            e.key = key;
            e.name.clear();
            if (name != nullptr) e.name.assign(name);
            e.groups.clear();
            e.defaultGroup = SubscriberGroup{};
            return &e;
        }
    return nullptr;
}

// Assembles the value low byte first, so it needs no alignment and does not depend on the
// machine's byte order: 01 02 00 00 gives 513.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void logError(const char16_t* text1, std::uint64_t value, const char16_t* text2 = nullptr,
              std::int64_t expected = 0) {
    if (!isLogEnabled(LOG_ERROR, u"ZV")) return;
    ApplicationBase* app = getApplication();
    LogBuffer* buf = acquireLogBuffer(app);
    if (buf == nullptr) return;
    *buf << text1 << Dec{value};
    if (text2 != nullptr) *buf << text2 << expected;
    emitLogRecord(ZV_WFILE, __LINE__, u"zv::SubscriberList::applyDependencyGraph", buf->c_str(),
                  u"ZV", LOG_ERROR);
    releaseLogBuffer(app, buf);
}

struct ParsedList {
    std::u16string name;
    std::vector<std::uint32_t> crcs;
};

std::uint32_t g_frameCounter = 0;
// Starts active, so notifyActivate does nothing until a notifyDeactivate has come first.
bool g_active = true;

}  // namespace

// ---- EventBase ----

EventBase::EventBase(SubscriberList& list, const char16_t* name)
    : list_(&list), nameCrc_(crc32Name(name)) {
    list.link(this);
}

// list_ is null when link found the registry full. Otherwise the list must still exist here, so it
// has to outlive its subscribers.
EventBase::~EventBase() {
    if (list_ != nullptr) list_->unlink(this);
}

// ---- SubscriberList ----

SubscriberList::SubscriberList(const char16_t* name) : name_(name), lock_("zv::SubscriberList") {}

SubscriberList::Entry* SubscriberList::entry() {
    // The cached slot is looked up again once resetRegistry has freed it.
    if (entry_ != nullptr && entry_->used) return entry_;
    entry_ = name_ != nullptr ? findByName(name_) : findByKey(this);
    if (entry_ == nullptr) entry_ = createEntry(this, name_);
    else if (entry_->key == nullptr) entry_->key = this;
    return entry_;
}

// A CRC of 0 or an unnamed list goes to the default group. If two groups carry the same CRC, the
// first one wins.
static SubscriberGroup* placeFor(SubscriberList::Entry& e, std::uint32_t crc, bool named) {
    if (named && crc != 0)
        for (SubscriberGroup& g : e.groups)
            if (g.crc == crc) return &g;
    return &e.defaultGroup;
}

void SubscriberList::link(EventBase* s) {
    Entry* e = entry();
    if (e == nullptr) {
        // The registry of lists is full: this subscriber hears nothing.
        s->list_ = nullptr;
        ZV_LOG(LOG_ERROR, u"ZV", u"zv::EventBase::EventBase",
               u"Subscriber list registry is full; subscriber not added to " << (name_ ? name_ : u"<unnamed>"));
        return;
    }
    SubscriberGroup* g = placeFor(*e, s->nameCrc_, name_ != nullptr);
    s->group_ = g;
    // Appending at the tail makes subscribers of one group run in the order they were linked.
    s->prev_ = g->tail;
    s->next_ = nullptr;
    if (g->tail != nullptr)
        g->tail->next_ = s;
    else
        g->head = s;
    g->tail = s;
    ++g->count;
}

void SubscriberList::unlink(EventBase* s) {
    SubscriberGroup* g = s->group_;
    // Never linked, or already taken out.
    if (g == nullptr) return;
    {
        // A subscriber leaving while the cursor rests on it moves the cursor on.
        CriticalSectionLock lock(&lock_);
        // Must happen before the links are cut, since the neighbour is read from them. With A, B,
        // C walked forward, if A's callback destroys B, the cursor moves from B to C and C is
        // still called.
        if (cursor_ == s) seekFrom(state_ == 2 ? s->prev_ : s->next_);
    }
    if (s->prev_ != nullptr)
        s->prev_->next_ = s->next_;
    else
        g->head = s->next_;
    if (s->next_ != nullptr)
        s->next_->prev_ = s->prev_;
    else
        g->tail = s->prev_;
    --g->count;
    s->group_ = nullptr;
    s->prev_ = s->next_ = nullptr;
}

// Null for an index outside -1 to the last group. The pointer is invalidated when the groups
// vector changes.
SubscriberGroup* SubscriberList::groupAt(int index) {
    Entry* e = entry_;
    if (e == nullptr) return nullptr;
    if (index == -1) return &e->defaultGroup;
    if (index < 0 || index >= static_cast<int>(e->groups.size())) return nullptr;
    return &e->groups[static_cast<std::size_t>(index)];
}

// Puts the cursor on `candidate`, or on the first subscriber of the next
// non-empty group in the walking direction; finished when there is none.
void SubscriberList::seekFrom(EventBase* candidate) {
    if (candidate != nullptr) {
        cursor_ = candidate;
        return;
    }
    const int groupCount = entry_ != nullptr ? static_cast<int>(entry_->groups.size()) : 0;
    for (;;) {
        // States are 0 no walk, 1 forward, 2 backward, 3 finished. With two groups, forward visits
        // -1, 0, 1 and finishes at 2; backward starts from 2, visits 1, 0, -1 and finishes at -2.
        if (state_ == 1)
            group_ = group_ + 1;
        else if (state_ == 2)
            group_ = group_ == -1 ? -2 : group_ - 1;
        else
            group_ = -2;
        if (group_ < -1 || group_ >= groupCount) {
            cursor_ = nullptr;
            state_ = 3;
            return;
        }
        SubscriberGroup* g = groupAt(group_);
        // Entering at the tail when walking backward makes that walk the exact reverse of the
        // forward one.
        EventBase* first = state_ == 1 ? g->head : g->tail;
        if (first != nullptr) {
            cursor_ = first;
            return;
        }
    }
}

// Restarts any walk in progress on this list. If no entry can be had, the walk starts out finished
// and next returns null at once.
void SubscriberList::begin(Direction direction) {
    CriticalSectionLock lock(&lock_);
    entry();
    if (entry_ == nullptr) {
        state_ = 3;
        cursor_ = nullptr;
        return;
    }
    state_ = direction == Forward ? 1 : 2;
    if (direction == Forward) {
        group_ = -1;
        SubscriberGroup* g = groupAt(-1);
        cursor_ = g->head;
        if (cursor_ == nullptr) seekFrom(nullptr);
    } else {
        // One past the last group, so that seekFrom's first step lands on the last one.
        group_ = static_cast<int>(entry_->groups.size());
        seekFrom(nullptr);
    }
}

// Moves the cursor on before returning, and holds no lock while the caller uses the result, so a
// subscriber may destroy itself in its own callback. When the last one is returned the walk is
// already finished: a subscriber added during that callback is not visited.
EventBase* SubscriberList::next() {
    CriticalSectionLock lock(&lock_);
    if (state_ == 0 || state_ == 3 || cursor_ == nullptr) {
        state_ = 3;
        return nullptr;
    }
    EventBase* current = cursor_;
    seekFrom(state_ == 1 ? current->next_ : current->prev_);
    return current;
}

void SubscriberList::end() {
    CriticalSectionLock lock(&lock_);
    state_ = 0;
    cursor_ = nullptr;
}

// Uses the list's own cursor, so calling it during a walk cuts that walk short. The pointers are
// not owned and stay valid only as long as the subscribers live.
std::vector<EventBase*> SubscriberList::snapshot() {
    std::vector<EventBase*> out;
    begin(Forward);
    while (EventBase* s = next()) out.push_back(s);
    end();
    return out;
}

// The block is a 16-byte header (signature, target, version, list count), then per list a
// zero-terminated UTF-16 name padded to 4 bytes, a group count and 24 bytes per group. Numbers are
// little-endian. Bytes after the last list are ignored, and lists the block does not name keep
// their groups. Subscribers already in the default group stay there even if a new group has their
// CRC.
bool SubscriberList::applyDependencyGraph(const void* block, std::size_t size) {
    if (block == nullptr || size < 1) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (size < 16) {
        logError(u"Wrong DG size. Received: ", size);
        return false;
    }
    const std::uint32_t signature = readU32(bytes);
    if (signature != kSignature) {
        logError(u"Wrong DG signarure. Received: ", signature);
        return false;
    }
    const std::uint32_t target = readU32(bytes + 4);
    const std::uint32_t version = readU32(bytes + 8);
    if (version != kVersion) {
        logError(u"Wrong DG version. Received: ", version, u"; expected: ", kVersion);
        return false;
    }
    ApplicationBase* app = getApplication();
    // Without an application object only a block with target 0 is accepted.
    const std::uint32_t expected = app != nullptr ? app->getTarget() : 0;
    if (target != expected) {
        logError(u"Wrong DG target. Received: << ", target, u"; expected: ",
                 static_cast<std::int32_t>(expected));
        return false;
    }

    // Read the whole block before changing anything: a block that ends early
    // changes no list.
    std::vector<ParsedList> lists;
    const std::uint32_t listCount = readU32(bytes + 12);
    std::size_t pos = 16;
    for (std::uint32_t i = 0; i < listCount; ++i) {
        ParsedList l;
        bool terminated = false;
        // At most 128 characters and the terminator; a longer name is rejected below as
        // unterminated.
        for (int unit = 0; unit < 129 && pos + 2 <= size; ++unit) {
            const char16_t c = static_cast<char16_t>(bytes[pos] | bytes[pos + 1] << 8);
            pos += 2;
            if (c == 0) {
                terminated = true;
                break;
            }
            l.name.push_back(c);
        }
        // Rounds up to the next multiple of 4, counted from the start of the block. The name "ab"
        // at 16 ends at 22, and the group count is read at 24.
        pos = (pos + 3) & ~std::size_t{3};
        // The rounding can carry pos past the end. This test also guarantees that size - pos below
        // cannot wrap around.
        if (!terminated || pos + 4 > size) {
            logError(u"Wrong DG size. Received: ", size);
            return false;
        }
        const std::uint32_t groups = readU32(bytes + pos);
        pos += 4;
        // Dividing avoids a product that could overflow. With 50 bytes left, at most 2 groups are
        // accepted.
        if (groups > (size - pos) / 24) {
            logError(u"Wrong DG size. Received: ", size);
            return false;
        }
        // The group's CRC is at offset 12 of its record; the other 20 bytes are not read.
        for (std::uint32_t g = 0; g < groups; ++g, pos += 24) l.crcs.push_back(readU32(bytes + pos + 12));
        lists.push_back(std::move(l));
    }

    for (const ParsedList& l : lists) {
        Entry* e = findByName(l.name.c_str());
        if (e == nullptr) e = createEntry(nullptr, l.name.c_str());
        // Lists handled before this one keep their new groups.
        if (e == nullptr) return false;  // the registry is full
        // Take the subscribers out of the current groups; the default group
        // keeps its own.
        std::vector<EventBase*> moved;
        for (SubscriberGroup& g : e->groups)
            for (EventBase* s = g.head; s != nullptr; s = s->next_) moved.push_back(s);
        e->groups.clear();
        // All groups are added before anything is linked again, because group_ points at a vector
        // element and a later push_back could move it.
        for (std::uint32_t crc : l.crcs) e->groups.push_back(SubscriberGroup{nullptr, nullptr, crc, 0});
        for (EventBase* s : moved) {
            SubscriberList* list = s->list_;
            // The old group and neighbour pointers refer to the cleared groups. link then picks
            // the place afresh from the subscriber's CRC.
            s->group_ = nullptr;
            s->prev_ = s->next_ = nullptr;
            list->link(s);
        }
    }
    return true;
}

// Frees the entries that have no subscribers, along with their groups. Entries in use stay as they
// are, and a freed list gets a new entry the next time it needs one.
void SubscriberList::resetRegistry() {
    for (Entry& e : g_entries) {
        bool inUse = e.defaultGroup.count != 0;
        for (SubscriberGroup& g : e.groups) inUse = inUse || g.count != 0;
        if (!inUse) {
            e.used = false;
            e.key = nullptr;
            e.groups.clear();
        }
    }
}

// ---- DependencyGraphWriter ----

void DependencyGraphWriter::addList(const char16_t* listName,
                                    const std::vector<std::u16string>& groupNames) {
    lists_.emplace_back(listName, groupNames);
}

// Writes the layout that applyDependencyGraph reads. To be accepted there, target must equal the
// application's getTarget() and version must be kVersion.
std::vector<std::uint8_t> DependencyGraphWriter::build(std::uint32_t target,
                                                       std::uint32_t version) const {
    std::vector<std::uint8_t> out;
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(SubscriberList::kSignature);
    u32(target);
    u32(version);
    u32(static_cast<std::uint32_t>(lists_.size()));
    for (const auto& [name, groups] : lists_) {
        // Cut to 128 characters, because the reader allows 129 units including the terminator.
        for (char16_t c : name.substr(0, 128)) {
            out.push_back(static_cast<std::uint8_t>(c & 0xFF));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        while (out.size() % 4 != 0) out.push_back(0);
        u32(static_cast<std::uint32_t>(groups.size()));
        for (const std::u16string& g : groups) {
            // Three words ahead of the CRC put it at offset 12; with the two after it the record
            // is 24 bytes.
            u32(0);
            u32(0);
            u32(0);
            u32(crc32Name(g.c_str()));
            u32(0);
            u32(0);
        }
    }
    return out;
}

// ---- the broadcasts ----

SubscriberList& ITimer::list() {
    // Built on first use, so a subscriber constructed during static initialisation finds it ready.
    // The name is what lets a block order this list.
    static SubscriberList l(u"zv::ITimer");
    return l;
}

void ITimer::notifyAll(float first, float second) {
    SubscriberList& l = list();
    l.begin(SubscriberList::Forward);
    while (EventBase* s = l.next()) static_cast<ITimer*>(s)->onTimer(first, second);
    l.end();
}

SubscriberList& INewFrame::list() {
    // Has no name, so its entry is found by address and its subscribers all run from the default
    // group in the order they were linked.
    static SubscriberList l;
    return l;
}

void INewFrame::notifyAll() {
    // Counted before the walk: the first broadcast carries 1, and frameCounter() called from a
    // callback returns the same number.
    const std::uint32_t frame = ++g_frameCounter;
    SubscriberList& l = list();
    l.begin(SubscriberList::Forward);
    while (EventBase* s = l.next()) static_cast<INewFrame*>(s)->onNewFrame(frame);
    l.end();
}

std::uint32_t INewFrame::frameCounter() { return g_frameCounter; }

SubscriberList& IHW3DDevice::list() {
    static SubscriberList l;
    return l;
}

std::intptr_t IHW3DDevice::notifyAll() {
    SubscriberList& l = list();
    std::intptr_t answer = 0;
    l.begin(SubscriberList::Forward);
    while (EventBase* s = l.next()) {
        answer = static_cast<IHW3DDevice*>(s)->onDeviceEvent();
        // The first non-zero answer wins and later subscribers are not asked. With no subscribers,
        // or all answering 0, the result is 0.
        if (answer != 0) break;
    }
    l.end();
    return answer;
}

void IActiveApp::notifyActivate() {
    if (g_active) return;
    forEach([](IActiveApp* a) { a->activate(); });
    // Set after the callbacks, while notifyDeactivate clears it before its own, so isActive() is
    // false during both kinds of callback.
    g_active = true;
}

void IActiveApp::notifyDeactivate() {
    if (!g_active) return;
    g_active = false;
    forEach([](IActiveApp* a) { a->deactivate(); });
}

bool IActiveApp::isActive() { return g_active; }

namespace {
struct MainEventQueue {
    std::mutex lock;
    std::vector<std::function<void()>> events;
};
MainEventQueue& mainEventQueue() {
    static MainEventQueue* queue = new MainEventQueue;  // outlives every static that posts
    return *queue;
}
}  // namespace

void postEvent(std::function<void()> event) {
    // An empty function is dropped here, since calling it in processEvents would throw.
    if (!event) return;
    MainEventQueue& q = mainEventQueue();
    std::lock_guard<std::mutex> hold(q.lock);
    q.events.push_back(std::move(event));
}

std::size_t processEvents() {
    MainEventQueue& q = mainEventQueue();
    std::vector<std::function<void()>> running;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        // Taking the whole batch under the lock and running it outside lets an event post others
        // without deadlock. Those wait for the next call and are not in the returned count.
        running.swap(q.events);
    }
    for (auto& event : running) event();
    return running.size();
}

// Does not count a batch that processEvents has already taken out to run.
std::size_t queuedEvents() {
    MainEventQueue& q = mainEventQueue();
    std::lock_guard<std::mutex> hold(q.lock);
    return q.events.size();
}

}  // namespace zv
