/*
 * Covers the ways code is called back: subscriber lists ordered by a dependency graph, callback
 * lists, a byte queue, a worker thread and the queue of main-loop events. Subscribers join their
 * list when constructed and leave it when destroyed, so the order of declarations in a test is
 * part of what it checks. The lists live for the whole process, which is why the fixture resets
 * them around each test. Callbacks report through the globals g_calls and g_seen, and tests
 * compare these with the exact expected order.
 */
#include "engine/zv/callbacker.h"
#include "engine/zv/events.h"
#include "engine/zv/queue.h"
#include "engine/zv/thread.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The tags of the timers in the order they were called, over all timers of a test.
std::vector<std::string> g_calls;

// The name picks the timer's group in the dependency graph; null leaves it in the default group.
// The tag is kept as a bare pointer, so it must outlive the timer, as string literals do.
struct Timer : zv::ITimer {
    Timer(const char* tag, const char16_t* name) : zv::ITimer(name), tag(tag) {}
    void onTimer(float a, float b) override {
        g_calls.push_back(tag);
        lastA = a;
        lastB = b;
    }
    const char* tag;
    float lastA = 0, lastB = 0;
};

// Builds a graph whose timer groups used by the tests sit at positions 0, 1 and 9, with unused
// names between them, so order must hold across empty groups. A caller can pass another version to
// get a block that is refused.
std::vector<std::uint8_t> gameLikeBlock(std::uint32_t version = zv::SubscriberList::kVersion) {
    zv::DependencyGraphWriter w;
    std::vector<std::u16string> timerGroups(10);
    // A single digit is appended to each name, which works only while there are at most ten
    // groups.
    for (int i = 0; i < 10; ++i) timerGroups[i] = u"test-slot-" + std::u16string(1, char16_t(u'0' + i));
    timerGroups[0] = u"sound::ManagerImplOpenAL";
    timerGroups[1] = u"ui::ManagerImpl";
    timerGroups[9] = u"qx::SoundManager";
    w.addList(u"zv::ITimer", timerGroups);
    w.addList(u"hw3d::IRender", std::vector<std::u16string>(7, u"r"));
    w.addList(u"render::IRenderScene", std::vector<std::u16string>(10, u"s"));
    return w.build(0, version);
}

class Events : public testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        zv::SubscriberList::resetRegistry();
    }
    void TearDown() override {
        // Leave the timer list without groups for the next test.
        zv::DependencyGraphWriter w;
        // A list with no groups sends later timers to the default group, whatever names they
        // carry.
        w.addList(u"zv::ITimer", {});
        const auto empty = w.build();
        zv::SubscriberList::applyDependencyGraph(empty.data(), empty.size());
    }
};

// Pins the serialised size of three lists with 10, 7 and 10 groups; a change to the writer's
// layout shows up here first.
TEST_F(Events, GameBlockIsSevenHundredSeventyTwoBytes) {
    EXPECT_EQ(gameLikeBlock().size(), 772u);
}

TEST_F(Events, DependencyGraphOrdersNamedSubscribers) {
    Timer early("ui-before", u"ui::ManagerImpl");  // subscribed before the block: stays default
    Timer plain1("plain1", nullptr);
    const auto block = gameLikeBlock();
    ASSERT_TRUE(zv::SubscriberList::applyDependencyGraph(block.data(), block.size()));
    Timer ui("ui", u"ui::ManagerImpl");
    Timer sound("sound", u"sound::ManagerImplOpenAL");
    Timer stranger("stranger", u"nobody::Knows");
    Timer plain2("plain2", nullptr);
    Timer last("qxsound", u"qx::SoundManager");
    zv::ITimer::notifyAll(0.016f, 3.5f);
    // The default group comes first, in order of subscription, and holds the unknown name too.
    // Then the groups follow in graph order: sound (0) before ui (1), though ui subscribed
    // earlier, and qxsound (9) last.
    const std::vector<std::string> expected = {"ui-before", "plain1", "stranger", "plain2",
                                               "sound",     "ui",     "qxsound"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_FLOAT_EQ(last.lastA, 0.016f);
    EXPECT_FLOAT_EQ(last.lastB, 3.5f);

    // Backward walks run from the last group to the default group.
    auto& list = zv::ITimer::list();
    list.begin(zv::SubscriberList::Backward);
    // The cast from the base class holds because the subscribers on this list are the Timer
    // objects above.
    std::vector<std::string> backward;
    while (zv::EventBase* s = list.next()) backward.push_back(static_cast<Timer*>(s)->tag);
    list.end();
    EXPECT_EQ(backward, (std::vector<std::string>{"qxsound", "ui", "sound", "plain2", "stranger",
                                                  "plain1", "ui-before"}));
}

TEST_F(Events, ReapplyingMovesGroupedSubscribers) {
    const auto block = gameLikeBlock();
    ASSERT_TRUE(zv::SubscriberList::applyDependencyGraph(block.data(), block.size()));
    Timer ui("ui", u"ui::ManagerImpl");
    Timer plain("plain", nullptr);
    zv::DependencyGraphWriter w;
    w.addList(u"zv::ITimer", {u"other"});  // ui's group is gone: it joins the default group
    const auto second = w.build();
    ASSERT_TRUE(zv::SubscriberList::applyDependencyGraph(second.data(), second.size()));
    zv::ITimer::notifyAll(0, 0);
    // Both are called once, ui after plain: a subscriber whose group disappears is not lost with
    // it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"plain", "ui"}));
}

TEST_F(Events, BadBlocksChangeNothing) {
    zvtest::CaptureTracer sink;
    zv::setLogLevel(zv::LOG_REPORT, nullptr);
    Timer plain("plain", nullptr);
    Timer ui("ui", u"ui::ManagerImpl");

    // 0x00010001 is the 65537 in the message, one below the accepted version 65538.
    auto oldVersion = gameLikeBlock(0x00010001);
    EXPECT_FALSE(zv::SubscriberList::applyDependencyGraph(oldVersion.data(), oldVersion.size()));
    EXPECT_EQ(sink.count(u"Wrong DG version. Received: 65537; expected: 65538"), 1);

    auto block = gameLikeBlock();
    block[0] = 'X';
    EXPECT_FALSE(zv::SubscriberList::applyDependencyGraph(block.data(), block.size()));
    // rfind with position 0 tests for a prefix, so the received signature at the end of the text
    // is left open.
    EXPECT_EQ(sink.records.back().text.rfind(u"Wrong DG signarure. Received: ", 0), 0u);

    block = gameLikeBlock();
    // Byte 4 belongs to the target, which the builder set to 0. The block is built afresh first,
    // as the previous check spoiled its signature.
    block[4] = 9;
    EXPECT_FALSE(zv::SubscriberList::applyDependencyGraph(block.data(), block.size()));
    EXPECT_EQ(sink.records.back().text, u"Wrong DG target. Received: << 9; expected: 0");

    block = gameLikeBlock();
    // A block cut by one byte, a null pointer and a size of zero are all refused by the return
    // value alone, without a crash.
    EXPECT_FALSE(zv::SubscriberList::applyDependencyGraph(block.data(), block.size() - 1));
    EXPECT_FALSE(zv::SubscriberList::applyDependencyGraph(nullptr, 10));
    EXPECT_FALSE(zv::SubscriberList::applyDependencyGraph(block.data(), 0));

    zv::ITimer::notifyAll(0, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"plain", "ui"}));  // still one default group
}

TEST_F(Events, SubscriberLeavingDuringBroadcast) {
    struct SelfRemoving : zv::INewFrame {
        void onNewFrame(std::uint32_t frame) override {
            frames.push_back(frame);
            // The deletion happens in the middle of the walk, on the very subscriber due next. The
            // walk must skip it and still reach the one after. Clearing next keeps a later frame
            // from deleting it twice.
            delete next;  // the subscriber after this one leaves
            next = nullptr;
        }
        zv::INewFrame* next = nullptr;
        std::vector<std::uint32_t> frames;
    };
    struct Counting : zv::INewFrame {
        void onNewFrame(std::uint32_t) override { ++count; }
        int count = 0;
    };
    SelfRemoving first;
    // On the heap because first deletes it during the broadcast; the test must not touch it
    // afterwards.
    auto* doomed = new Counting;
    Counting after;
    first.next = doomed;
    // The counter runs on across tests, so the check is relative. Subscribers receive the number
    // already raised by one.
    const std::uint32_t before = zv::INewFrame::frameCounter();
    zv::INewFrame::notifyAll();
    EXPECT_EQ(first.frames, std::vector<std::uint32_t>{before + 1});
    EXPECT_EQ(after.count, 1);
    EXPECT_EQ(zv::INewFrame::frameCounter(), before + 1);
}

TEST_F(Events, DeviceBroadcastStopsAtFirstAnswer) {
    struct Device : zv::IHW3DDevice {
        explicit Device(int a) : answer(a) {}
        std::intptr_t onDeviceEvent() override {
            ++calls;
            return answer;
        }
        std::intptr_t onDeviceEvent2() override { return 0; }
        int answer;
        int calls = 0;
    };
    // With no device the broadcast gives 0, the same as when no device answers.
    EXPECT_EQ(zv::IHW3DDevice::notifyAll(), 0);
    // 0 from a passes the question on, 5 from b ends the walk, and the 9 of c is never asked for.
    Device a(0), b(5), c(9);
    EXPECT_EQ(zv::IHW3DDevice::notifyAll(), 5);
    EXPECT_EQ(c.calls, 0);
}

TEST(ActiveApp, NotifiesOnlyOnChange) {
    struct Listener : zv::IActiveApp {
        void activate() override { ++on; }
        void deactivate() override { ++off; }
        int on = 0, off = 0;
    } l;
    // The counts below rest on starting active. The test ends active again, so it leaves the state
    // as it found it.
    ASSERT_TRUE(zv::IActiveApp::isActive());
    zv::IActiveApp::notifyActivate();
    EXPECT_EQ(l.on, 0);
    zv::IActiveApp::notifyDeactivate();
    // The second call finds the application already inactive, so off stays at 1.
    zv::IActiveApp::notifyDeactivate();
    EXPECT_EQ(l.off, 1);
    EXPECT_FALSE(zv::IActiveApp::isActive());
    zv::IActiveApp::notifyActivate();
    EXPECT_EQ(l.on, 1);
    EXPECT_TRUE(zv::IActiveApp::isActive());
}

std::vector<int> g_seen;
// The callbacks are plain functions with no context argument, so those that change or call the
// list reach it through here. A test that uses them must set it before calling.
Callbacker_T<int>* g_list = nullptr;
// The tens tell which callback ran and the units which value it got: 10 for A, 20 for B, 30 and 40
// for the next two.
void cbA(int v) { g_seen.push_back(10 + v); }
void cbB(int v) { g_seen.push_back(20 + v); }
void cbSelfRemove(int v) {
    g_seen.push_back(30 + v);
    g_list->Remove(&cbSelfRemove);
}
void cbReenter(int v) {
    g_seen.push_back(40 + v);
    g_list->Call(v + 1);  // not entered again
}

TEST(Callbacker, NewestFirstStopFlagAndChanges) {
    Callbacker_T<int> list;
    g_list = &list;
    g_seen.clear();
    list.Add(&cbA);
    // The true marks B as the end of a walk. Call(1) runs cbReenter (41), whose nested call does
    // nothing, then B (21), and never gets to A, which would have added 11.
    list.Add(&cbB, true);
    list.Add(&cbReenter);
    list.Call(1);
    EXPECT_EQ(g_seen, (std::vector<int>{41, 21}));  // newest first; B stops the walk

    g_seen.clear();
    list.Remove(&cbB);
    list.Remove(&cbReenter);
    list.Add(&cbSelfRemove);
    list.Call(2);
    // cbA is still on the list but gets nothing from this walk; the next call reaches it and gives
    // 13.
    EXPECT_EQ(g_seen, (std::vector<int>{32}));  // removing itself ends the walk
    g_seen.clear();
    list.Call(3);
    EXPECT_EQ(g_seen, (std::vector<int>{13}));
    list.Remove(&cbB);  // absent: nothing
    EXPECT_EQ(list.size(), 1u);
}

// A list with nothing in it calls nothing; once filled again it walks as
// before, whatever a stop asked while nothing was walking.
TEST(Callbacker, AnEmptiedListCallsNothingAndWalksAgainWhenRefilled) {
    Callbacker_T<int> list;
    g_list = &list;
    // One round on the same list: add, remove, perhaps ask for a stop, then call. What a step
    // leaves on the list carries over to the next.
    struct Step {
        std::vector<void (*)(int)> add;  // oldest first
        std::vector<void (*)(int)> remove;
        bool stop_before;
        std::vector<int> seen;
    };
    const Step steps[] = {
        {{}, {}, false, {}},
        {{}, {}, true, {}},
        {{&cbA}, {}, true, {12}},  // the stop asked outside a walk is forgotten
        {{}, {&cbA}, false, {}},
        {{&cbSelfRemove}, {}, false, {34}},
        {{}, {}, false, {}},  // emptied by its own callback
        {{&cbA, &cbB}, {}, true, {26, 16}},
    };
    // Serves as both the step number and the value passed, so each expected entry can be traced:
    // cbSelfRemove in step 4 gives 30 + 4 = 34, and step 6 gives 26 from B, then 16 from A.
    int value = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(value));
        for (auto* f : step.add) list.Add(f);
        for (auto* f : step.remove) list.Remove(f);
        if (step.stop_before) list.StopCalling();
        g_seen.clear();
        list.Call(value++);
        EXPECT_EQ(g_seen, step.seen);
        // The flag must also be down after a walk cut short by a callback removing itself, or
        // later calls would count as nested and do nothing.
        EXPECT_FALSE(list.isCalling());
    }
}

int g_idle = 0;
TEST(Callbacker, GlobalListsAreReleasedTogether) {
    // The true enters a list among those that ReleaseGlobalCallbackLists empties; local is made
    // without it and keeps its callback.
    Callbacker_T<void> idle(true);
    Callbacker_T<const char*> warnings(true);
    Callbacker_T<int> local;
    idle.Add([] { ++g_idle; });
    warnings.Add([](const char*) {});
    local.Add(&cbA);
    idle.Call();
    EXPECT_EQ(g_idle, 1);
    ReleaseGlobalCallbackLists();
    EXPECT_TRUE(idle.empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(local.empty());
}

TEST(Qeueue, RefuseModeKeepsRecordsDropModeDropsOldest) {
    for (std::int32_t mode : {zv::Qeueue::kRefuse, zv::Qeueue::kDrop}) {
        zv::Qeueue q(64, mode);
        char data[20] = "abcdefghijklmnopqrs";
        // The limit is 64 / 3, so 21 bytes. The refusal comes before any copying, which matters as
        // data holds only 20.
        EXPECT_FALSE(q.push(data, 22));  // more than a third of the capacity
        EXPECT_FALSE(q.push(nullptr, 3));
        ASSERT_TRUE(q.push(data, 20));  // 24 bytes at 0
        ASSERT_TRUE(q.push(data, 20));  // 24 bytes at 24
        char out[32];
        // size goes in as the room in out and comes back as the record's length, so it must be set
        // again before each pop.
        std::uint32_t size = sizeof out;
        ASSERT_TRUE(q.pop(out, &size));  // frees 0..24
        EXPECT_EQ(size, 20u);
        // Each record takes 4 bytes besides its data. After 48 only 16 bytes remain at the end,
        // too few for 20, so the record goes to the front, where the pop freed 24.
        ASSERT_TRUE(q.push(data, 16));  // wraps: 20 bytes at 0 (marker at 48)
        EXPECT_EQ(q.count(), 2u);
        // 24 more bytes fit nowhere: the unread record at 24 blocks them.
        const bool pushed = q.push(data, 20);
        // Only bytes 20 to 24 are free at the front. Refusing leaves 20 and 16 queued; dropping
        // gives up the unread 20 at offset 24, and leaves 16 followed by the new 20.
        if (mode == zv::Qeueue::kRefuse) {
            EXPECT_FALSE(pushed);
            EXPECT_EQ(q.count(), 2u);
        } else {
            EXPECT_TRUE(pushed);
            EXPECT_EQ(q.count(), 2u);  // one dropped, one added
        }
        // Records come out in order, following the wrap.
        size = sizeof out;
        ASSERT_TRUE(q.pop(out, &size));
        EXPECT_EQ(size, mode == zv::Qeueue::kRefuse ? 20u : 16u);
        size = sizeof out;
        ASSERT_TRUE(q.pop(out, &size));
        EXPECT_EQ(size, mode == zv::Qeueue::kRefuse ? 16u : 20u);
        size = sizeof out;
        EXPECT_FALSE(q.pop(out, &size));
        // An empty queue reports this size so that it cannot be mistaken for a record of length
        // zero.
        EXPECT_EQ(size, 0xFFFFFFFFu);
    }
}

TEST(Qeueue, PopIntoSmallDestinationConsumes) {
    zv::Qeueue q(300, zv::Qeueue::kRefuse);
    ASSERT_TRUE(q.push("0123456789", 10));
    ASSERT_TRUE(q.push(nullptr, 0));
    char out[4];
    std::uint32_t size = sizeof out;
    // The record is gone even though it did not fit: the caller learns its length, 10, but cannot
    // try again with a larger buffer.
    EXPECT_FALSE(q.pop(out, &size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(q.count(), 1u);
    size = sizeof out;
    // Null data is accepted with length 0, and such a record pops as a success of size 0.
    EXPECT_TRUE(q.pop(out, &size));
    EXPECT_EQ(size, 0u);
}

// Atomic because the jobs write them on the worker thread.
std::atomic<int> g_jobSum{0};
std::atomic<bool> g_nullArgs{false};
// The argument bytes are copied out and not read through an int pointer, so their alignment does
// not matter.
void addJob(void* args) {
    int v;
    std::memcpy(&v, args, sizeof v);
    g_jobSum += v;
}
void nullJob(void* args) { g_nullArgs = args == nullptr; }

TEST(Thread, RunsJobsInOrderAndStopsCleanly) {
    {
        zv::Thread t(0, 0, 0);
        ASSERT_TRUE(t.isRunning());
        // i changes right after each post, so the sum 55 comes out only if post copies the bytes
        // instead of keeping the address.
        for (int i = 1; i <= 10; ++i) ASSERT_TRUE(t.post(&addJob, &i, sizeof i));
        EXPECT_TRUE(t.post(&nullJob, nullptr, 0));
        std::uint8_t big[257] = {};
        // One byte over the limit of 256 is refused, and the job is not run.
        EXPECT_FALSE(t.post(&nullJob, big, sizeof big));
        EXPECT_TRUE(t.post(&nullJob, big, 256));  // the largest job fits the queue
        // The 256-byte job before this one sets the flag to false, so it ends up true only if the
        // jobs run in posting order.
        EXPECT_TRUE(t.post(&nullJob, nullptr, 0));
        t.isBusy(0xFFFFFFFFu);
        // The same thread twice, so one postToAll queues the job twice. With a count of zero it
        // posts nothing and still reports success.
        zv::Thread* both[] = {&t, &t};
        int one = 1;
        EXPECT_TRUE(zv::Thread::postToAll(both, 2, &addJob, &one, sizeof one));
        EXPECT_TRUE(zv::Thread::postToAll(both, 0, &addJob, &one, sizeof one));
    }  // the destructor waits for every job
    // 1 to 10 add up to 55, and the doubled job adds 2. The value is read only after the thread is
    // gone, so no job can still be pending.
    EXPECT_EQ(g_jobSum.load(), 57);
    EXPECT_TRUE(g_nullArgs.load());
}

}  // namespace

TEST(MainEventQueueTest, RunsEveryQueuedEventOnceInPostingOrder) {
    // Runs whatever earlier tests left in the queue, so that the counts below start from zero.
    zv::processEvents();
    std::vector<int> order;
    zv::postEvent([&] { order.push_back(1); });
    zv::postEvent([&] {
        order.push_back(2);
        zv::postEvent([&] { order.push_back(3); });  // waits for the next run
    });
    EXPECT_EQ(zv::queuedEvents(), 2u);
    // Returns 2 and not 3: an event posted by a running event stays queued, so events that post
    // themselves again cannot keep one run going forever.
    EXPECT_EQ(zv::processEvents(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(zv::queuedEvents(), 1u);
    EXPECT_EQ(zv::processEvents(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(zv::processEvents(), 0u);
    EXPECT_EQ(order.size(), 3u);
}
