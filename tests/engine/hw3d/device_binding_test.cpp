/*
 * Checks what happens to objects tied to a Direct3D device when it is bound, lost, reset and given
 * up. Fake render objects and buffers add a word to one shared list at each callback, so a test
 * can compare who was called and in what order; warnings are read from the captured log. The
 * fixture makes a null device without binding it, and tests that need a manager call init_d3d9
 * themselves.
 */
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/focus.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/render_object.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/zv/arg_list.h"
#include "tests/engine/hw3d/null_device_support.h"
#include "tests/engine/input/log_capture.h"

#include "platform/d3d9/null_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hw3d;
using namespace platform;
namespace null = platform::d3d9null;

namespace {

// At file scope so that destructors can still write to it; emptied in SetUp, since one test's late
// deletions would otherwise show in the next.
std::vector<std::string> g_events;

struct Object : RenderObject {
    explicit Object(std::string n, std::int32_t order = 0) : name(std::move(n)) { m_resetOrder = order; }
    ~Object() override { g_events.push_back("delete " + name); }
    void deviceLost(bool all) override { g_events.push_back("lost " + name + (all ? " all" : "")); }
    void deviceReset() override { g_events.push_back("reset " + name); }
    void prepareRelease() override { g_events.push_back("prepare " + name); }
    std::string name;
};

struct FakeIndexBuffer : RenderBuffer {
    FakeIndexBuffer() : RenderBuffer(6, 2, 0, true) {}
    void* lock(std::uint32_t, std::uint32_t, std::uint32_t) override { return shadow(); }
    bool unlock() override { return true; }
    bool init() override {
        g_events.push_back("init");
        return initAnswer;
    }
    bool term(bool force) override {
        g_events.push_back(force ? "term force" : "term");
        return true;
    }
    bool select() override {
        g_events.push_back("select");
        return true;
    }
    bool initAnswer = true;
};

class Hw3dDevice : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        hw3d_test::createNullDevice(d3d, device);
        if (HasFatalFailure()) return;
    }
    // The manager goes first because it holds a reference to the device while bound; the fixture's
    // own references are dropped after that. Tests that have already called term or term_d3d9
    // reach these calls a second time.
    void TearDown() override {
        Manager::term();
        Manager::term_d3d9();
        if (device) device->Release();
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    testing_support::LogCapture log;
};

TEST_F(Hw3dDevice, SerialsCountTheLiveObjects) {
    auto* a = new Object("a");
    auto* b = new Object("b");
    EXPECT_EQ(a->serial(), 0u);
    EXPECT_EQ(b->serial(), 1u);
    delete a;
    delete b;
    auto* c = new Object("c");
    // A running total would give 2 here; 0 shows that deletions bring the count down again.
    EXPECT_EQ(c->serial(), 0u);
    EXPECT_EQ(RenderObject::liveCount(), 1u);
    delete c;
}

TEST_F(Hw3dDevice, WalksGoInListOrderWithNegativeOrdersResetFirst) {
    Object a("A"), b("B", -1), c("C");
    RenderObject::deviceLostAll(true);
    RenderObject::deviceResetAll();
    // Loss follows list order for all three. Reset takes negative orders first and then the rest,
    // so B comes before A although it was created later.
    EXPECT_EQ(g_events, (std::vector<std::string>{"lost A all", "lost B all", "lost C all", "reset B", "reset A",
                                                  "reset C"}));
}

TEST_F(Hw3dDevice, ReleaseWalkDropsOneReferenceAndTermReportsTheSurvivors) {
    // On the heap because the walks delete them. Each starts with one reference: "once" goes from
    // 1 to 0 and is deleted, "twice" from 2 to 1, and "none", already at 0, is left alone. The
    // prepare calls for all three come before the first deletion.
    new Object("once");
    auto* twice = new Object("twice");
    twice->addRef();
    auto* none = new Object("none");
    none->dropRef();  // a count already at 0 is skipped
    RenderObject::releaseAll();
    EXPECT_EQ(g_events, (std::vector<std::string>{"prepare once", "prepare twice", "prepare none", "delete once"}));
    EXPECT_EQ(twice->refCount(), 1u);
    EXPECT_EQ(none->refCount(), 0u);
    log.records.clear();
    Manager::term_d3d9();
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"HW3D", u"********* NOT FREED OBJECTS ************"));
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"HW3D", u"obj : 1"));
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"HW3D", u"obj : 2"));
    // Survivors are deleted whatever their count, "twice" at 1 and "none" at 0, which leaves the
    // list empty and the second call with nothing to report.
    EXPECT_EQ(g_events.back(), "delete none");
    EXPECT_TRUE(RenderObject::list().empty());
    log.records.clear();
    Manager::term_d3d9();
    EXPECT_TRUE(log.records.empty());
}

TEST_F(Hw3dDevice, BindingToTheDeviceAndBindingAgain) {
    ASSERT_TRUE(Manager::init_d3d9(d3d, nullptr));  // a null device is accepted
    EXPECT_TRUE(Manager::isInitialized());
    ManagerImp* first = Manager::instance();
    // Binding again logs a line and keeps the manager, yet takes over the new device, here in
    // place of null.
    ASSERT_TRUE(Manager::init_d3d9(d3d, device));
    EXPECT_EQ(Manager::instance(), first);
    EXPECT_EQ(log.count(u"Manager already initialized"), 1);
    EXPECT_EQ(ManagerImpWinDx9::instance()->device(), device);
    EXPECT_EQ(null::ref_count(device), 2u);  // the shader-constant cache's reference
    EXPECT_EQ(zv::IHW3DDevice::notifyAll(), reinterpret_cast<std::intptr_t>(device));
    EXPECT_EQ(Manager::getWhiteTexture(), nullptr);
    EXPECT_EQ(Manager::getWidth(), 0);
    EXPECT_FALSE(ManagerImpWinDx9::instance()->supportsDF16());
    EXPECT_FALSE(ManagerImpWinDx9::instance()->supportsNullTargetD16());
    // Requests are clamped to 1 … 16 here, and the value taken is returned.
    EXPECT_EQ(ManagerImpWinDx9::instance()->setAnisotropy(0), 1);
    EXPECT_EQ(ManagerImpWinDx9::instance()->setAnisotropy(64), 16);
    Manager::term();
    EXPECT_FALSE(Manager::isInitialized());
    EXPECT_EQ(null::ref_count(device), 1u);
    EXPECT_EQ(zv::IHW3DDevice::notifyAll(), 0);
}

TEST_F(Hw3dDevice, CustomVideoModeCommand) {
    ASSERT_TRUE(Manager::init_d3d9(d3d, device));
    struct Case {
        const char16_t* line;
        bool handled;
    };
    // The widths 5 and 4 and the heights 8192 and 8193 sit on either side of the limits. The name
    // is matched by case, and both numbers must be there and readable.
    const Case cases[] = {{u"customvmode 5 8192", true},  {u"customvmode 4 600", false},
                          {u"customvmode 800 8193", false}, {u"customvmode 800", false},
                          {u"customVmode 800 600", false},  {u"customvmode 800 x", false}};
    for (const Case& c : cases) {
        zv::ArgList args(c.line, 0);
        bool handled = false;
        zv::AutoListNodeOf<zv::ICommandHandler>::forEach(
            [&](zv::ICommandHandler* h) { handled = handled || h->command(args); });
        EXPECT_EQ(handled, c.handled) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
    }
}

TEST_F(Hw3dDevice, IndexBindingIsLazyAndForgottenByReset) {
    ASSERT_TRUE(Manager::init_d3d9(d3d, device));
    FakeIndexBuffer ib;
    setIndexBuffer(&ib);
    EXPECT_TRUE(g_events.empty());
    flushBindings();
    flushBindings();
    // Setting the buffer selects nothing; the first flush does, and the second finds no change.
    // After resetBindings the same pointer counts as new, which makes the second select.
    EXPECT_EQ(g_events, std::vector<std::string>{"select"});
    resetBindings();
    setIndexBuffer(&ib);
    flushBindings();
    EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(Hw3dDevice, RenderBuffersFollowTheFocusBroadcasts) {
    FakeIndexBuffer good, bad;
    bad.initAnswer = false;
    broadcastDeviceLost(true);
    broadcastDeviceReset();
    EXPECT_EQ(g_events, (std::vector<std::string>{"term force", "term force", "init", "init"}));
    EXPECT_EQ(log.count(u"error at device reset"), 1);
}

TEST_F(Hw3dDevice, TermDeletesLeftoverRenderBuffersWithOneWarning) {
    ASSERT_TRUE(Manager::init_d3d9(d3d, device));
    // Manager::term deletes these, so they must come from new and not be touched after it.
    new FakeIndexBuffer();
    new FakeIndexBuffer();
    Manager::term();
    EXPECT_EQ(log.count(u"render buffers not cleared properly"), 1);
    EXPECT_EQ(zv::AutoListNodeOf<RenderBuffer>::list().count(), 0u);
}

TEST_F(Hw3dDevice, DynamicVertexBuffersAreMadeAgainAfterAReset) {
    ASSERT_TRUE(Manager::init_d3d9(d3d, device));
    std::unique_ptr<VertexBufferDx> dynamicBuffer(createVertexBufferDx(256, true));
    std::unique_ptr<VertexBufferDx> staticBuffer(createVertexBufferDx(256, false));
    ASSERT_NE(dynamicBuffer->buffer(), nullptr);
    // A new dynamic buffer starts with its cursor at the end, so it counts as full and the first
    // batch has to discard.
    EXPECT_EQ(dynamicBuffer->writeCursor, 256u);
    IDirect3DVertexBuffer9* kept = staticBuffer->buffer();
    broadcastDeviceLost(false);
    EXPECT_EQ(dynamicBuffer->buffer(), nullptr);
    // Direct3D 9 refuses a device reset while resources in the default pool are alive.
    EXPECT_EQ(null::live_resources(D3DPOOL_DEFAULT), 0);
    EXPECT_EQ(dynamicBuffer->lock(0, 16, 0), nullptr);
    broadcastDeviceReset();
    ASSERT_NE(dynamicBuffer->buffer(), nullptr);
    D3DVERTEXBUFFER_DESC d{};
    dynamicBuffer->buffer()->GetDesc(&d);
    // 0x208 is D3DUSAGE_DYNAMIC (0x200) with D3DUSAGE_WRITEONLY (8).
    EXPECT_EQ(d.Usage, 0x208u);
    EXPECT_EQ(d.Size, 256u);
    EXPECT_EQ(staticBuffer->buffer(), kept);

    // A buffer the device would not make still "initialises"; its locks fail.
    null::fail_next("CreateVertexBuffer", D3DERR_OUTOFVIDEOMEMORY);
    std::unique_ptr<VertexBufferDx> missing(createVertexBufferDx(64, false));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->buffer(), nullptr);
    EXPECT_EQ(missing->lock(0, 0, 0), nullptr);
}

TEST(ZvList, CountsAndUnlinks) {
    struct Node : zv::ListNode<Node> {};
    Node a, b, c;
    {
        zv::List list;
        list.append(&a);
        list.append(&b);
        list.append(&c);
        EXPECT_EQ(list.count(), 3);
        list.remove(&b);
        EXPECT_EQ(list.head()->nextNode(), &c);
        EXPECT_EQ(c.prevNode(), &a);
        list.remove(&b);  // not on the list: nothing
        EXPECT_EQ(list.count(), 2);
    }
    // The nodes outlive the list, so its destructor has to clear their owner pointer, or they
    // would point at a dead list.
    EXPECT_EQ(a.list(), nullptr);  // the list went; the nodes stay
    EXPECT_EQ(c.list(), nullptr);
}

}  // namespace
