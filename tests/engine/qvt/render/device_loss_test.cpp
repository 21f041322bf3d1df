/*
 * Checks the renderer on the null Direct3D 9 device through the calls that device logs and the
 * state the renderer keeps, from loss and reset through buffers, textures and targets to module
 * start-up. A typical test starts the device, clears the log, scripts a loss, a failure or a
 * latency, drives the renderer and then compares positions or counts of log entries. Focus and
 * Marker write their callbacks into the same log, so they can be ordered against the device calls.
 */
#include "engine/hw3d/focus.h"
#include "engine/hw3d/render_object.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/qvt/render/render_acquire.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace platform;
using render_test::RenderTest;
namespace null = platform::d3d9null;

namespace {

// Marks its device events in the call log.
struct Focus : hw3d::IHW3DFocus {
    void onDeviceLost(bool all) override { null::note(all ? "focus lost all" : "focus lost"); }
    void onDeviceReset() override { null::note("focus reset"); }
};

// A render object that logs its part in the lost and reset walks. It keeps the name as a bare
// pointer, so the string must outlive it; the test passes literals.
struct Marker : hw3d::RenderObject {
    Marker(const char* n, std::int32_t order) : name(n) { m_resetOrder = order; }
    void deviceLost(bool) override { null::note(std::string("lost ") + name); }
    void deviceReset() override { null::note(std::string("reset ") + name); }
    const char* name;
};

// Three markers show the two walks' order. B is made between A and C but has reset order -1, so it
// is restored before them; A and C share order 0 and come back in the order they were made. The
// focus hears of the loss before the objects do, and of the reset before the gamma ramp and the
// objects are restored.
TEST_F(RenderTest, ALossRunsTheLostWalkResetsAndRestoresInOrder) {
    ASSERT_TRUE(start(0, 0, false));
    Focus focus;
    Marker a("A", 0), b("B", -1), c("C", 0);
    RenderTexture_c* texture = RenderCreateTexture(4, 4, D3DFMT_A8R8G8B8, nullptr, D3DPOOL_MANAGED, 0, 1);
    texture->SetTexture(0);
    ASSERT_EQ(RenderGetBoundTexture(0), texture);
    // Cleared after the setup, so the positions found below belong to the loss and not to the
    // device's start or the first texture binding.
    calls().clear();
    const DWORD before = timeGetTime();
    // The number is how many status answers report the loss: with 1 the acquisition's own test
    // uses it up and the first Reset succeeds.
    null::lose_device(1);
    EXPECT_TRUE(RenderAcquireDevice());
    // One wait of 200 ms comes before the single reset. The exact comparison holds only if the
    // clock moves by the renderer's waits alone.
    EXPECT_EQ(timeGetTime() - before, 200u);
    const int lost = find("focus lost"), walkA = find("lost A"), reset = find("Reset("), back = find("focus reset"),
              gamma = find("SetGammaRamp"), resetB = find("reset B"), resetA = find("reset A"),
              resetC = find("reset C");
    EXPECT_LT(find("TestCooperativeLevel"), lost);
    EXPECT_LT(lost, walkA);
    EXPECT_LT(walkA, find("lost B"));
    EXPECT_LT(find("lost C"), reset);
    EXPECT_LT(reset, back);
    EXPECT_LT(back, gamma);
    EXPECT_LT(gamma, resetB);
    EXPECT_LT(resetB, resetA);
    EXPECT_LT(resetA, resetC);
    EXPECT_EQ(null::count_calls("Reset("), 1);
    // The texture bound to stage 0 before the loss must be gone from the binding cache too, since
    // a reset device has no textures bound.
    EXPECT_EQ(RenderGetBoundTexture(0), nullptr);
    EXPECT_EQ(g_pD3DDevice->TestCooperativeLevel(), D3D_OK);
    RenderReleaseObject(texture);
}

TEST_F(RenderTest, ResetsThatStayLostCreateTheDeviceAgain) {
    ASSERT_TRUE(start(800, 600, true));
    // Kept for the address comparison alone; it must not be dereferenced after the acquisition,
    // which releases the old device.
    IDirect3DDevice9* first = g_pD3DDevice;
    calls().clear();
    const DWORD before = timeGetTime();
    null::lose_device(26);  // the acquisition's test and 25 resets
    EXPECT_TRUE(RenderAcquireDevice());
    EXPECT_EQ(null::count_calls("Reset("), 25);
    EXPECT_EQ(timeGetTime() - before, 25u * 200u);  // one before the first reset, 24 between
    EXPECT_EQ(null::count_calls("CreateDevice("), 1);
    EXPECT_NE(g_pD3DDevice, first);
    EXPECT_EQ(null::live_devices(), 1);  // the old one went when the manager was bound again
    EXPECT_NE(RenderGetBackBuffer(), nullptr);
    RenderReleaseObject(RenderGetBackBuffer());
}

// E_FAIL is 0x80004005, a status that is neither success nor one of the lost-device answers. The
// failure is scripted before the death test, whose child process makes the fatal call, and the
// backslashes keep the parentheses literal in the pattern.
TEST_F(RenderTest, AnUnexpectedStatusIsFatal) {
    ASSERT_TRUE(start(800, 600, true));
    null::fail_next("TestCooperativeLevel", E_FAIL);
    EXPECT_DEATH(RenderAcquireDevice(), "INTERNAL ERROR: RenderAcquireDevice\\(\\): unexpected status code 0x80004005");
}

// A loss without the focus makes the acquisition return false and leaves the device unreset. The
// later call with the focus back does the one Reset, which is why the count goes from 0 to 1
// without clearing the log in between.
TEST_F(RenderTest, WithoutTheFocusTheWindowIsMinimisedAndTheResetWaits) {
    ASSERT_TRUE(start(800, 600, true));
    // Shown first, so that the iconic state seen below comes from the acquisition.
    ShowWindow(window, SW_SHOW);
    SetFocus(nullptr);
    null::lose_device(1);
    calls().clear();
    EXPECT_FALSE(RenderAcquireDevice());
    EXPECT_TRUE(IsIconic(window));
    EXPECT_EQ(null::count_calls("Reset("), 0);
    SetFocus(window);
    EXPECT_TRUE(RenderAcquireDevice());
    EXPECT_EQ(null::count_calls("Reset("), 1);
}

// RenderOnModeSet only marks the resize; the Reset waits for RenderApplyResizeAndAcquire, which
// also clears the mark. The screen target keeps its fractions of the screen and is sized again
// from them: 800 x 0.5 = 400 before, then 1000 x 0.5 = 500 by 700 x 0.25 = 175.
TEST_F(RenderTest, AResizeMarkedAtModeSetIsAppliedByTheNextAcquisition) {
    ASSERT_TRUE(start(800, 600, true));
    RenderTarget_c* scaled = RenderCreateScreenTarget(0.5f, 0.25f, D3DFMT_A8R8G8B8, false);
    EXPECT_EQ(scaled->width(), 400);
    InputFeed::instance().setClientSize(0, 300);  // minimised: ignored
    RenderOnModeSet();
    EXPECT_FALSE(RenderIsResizePending());
    InputFeed::instance().setClientSize(1000, 700);
    RenderOnModeSet();
    EXPECT_TRUE(RenderIsResizePending());
    calls().clear();
    EXPECT_TRUE(RenderApplyResizeAndAcquire());
    EXPECT_GE(find("Reset(1000x700)"), 0);
    EXPECT_FALSE(RenderIsResizePending());
    EXPECT_EQ(scaled->width(), 500);
    EXPECT_EQ(scaled->height(), 175);
    RenderReleaseObject(scaled);
}

// With g_r_query at 2, a present waits for the query issued two frames earlier. The first two
// presents run with the setting untouched and must create no queries.
TEST_F(RenderTest, QueriesHoldThePresentToTheFrameOfTwoBefore) {
    ASSERT_TRUE(start(800, 600, true));
    RenderPresent(nullptr);
    RenderPresent(nullptr);
    EXPECT_EQ(null::count_calls("CreateQuery"), 0);
    g_r_query = 2;
    calls().clear();
    null::set_query_latency(3);
    RenderPresent(nullptr);  // frame 1: creates the first query
    RenderPresent(nullptr);  // frame 2
    // Marks where the third present's entries start, so the search below can show that the polling
    // happens in that present and not in an earlier one.
    const int third = static_cast<int>(calls().size());
    RenderPresent(nullptr);  // frame 3 waits for frame 1's query
    // The entry after the first CreateQuery, less its first five characters, gives the name under
    // which the log lists that query.
    const std::string firstQuery = calls()[static_cast<std::size_t>(find("CreateQuery") + 1)].substr(5);
    EXPECT_EQ(null::count_calls("GetData(" + firstQuery), 4);  // three busy answers, then done
    EXPECT_GT(find("GetData(" + firstQuery, third), third);
    EXPECT_EQ(null::count_calls("CreateQuery"), 3);
    // Twelve presents go past the eight slots, so the ring wraps while the setting asks for more
    // frames than it holds; the loop has to run to its end.
    g_r_query = 20;  // beyond the ring: eight slots
    for (int i = 0; i < 12; ++i) RenderPresent(nullptr);
}

// The buffer has 4 vertices of 8 bytes. Locking 2 vertices from vertex 1 covers bytes 8 to 23, so
// after the reset those hold 0x5A while bytes 7 and 24, just outside, are still zero.
TEST_F(RenderTest, StaticBuffersComeBackFromTheirCopyAfterAReset) {
    ASSERT_TRUE(start(800, 600, true));
    RenderVertexBuffer_c* vb = RenderCreateVertexBuffer(4, 8, 0, false, false);
    auto* p = static_cast<std::uint8_t*>(vb->Lock(1, 2, 0));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 16);
    vb->Unlock();
    null::lose_device(1);
    ASSERT_TRUE(RenderAcquireDevice());
    // The device buffer is read through the member after the acquisition, because the reset may
    // have replaced the pointer.
    const auto bytes = null::read_back(vb->m_pBuffer);
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 0x5A);
    EXPECT_EQ(bytes[23], 0x5A);
    EXPECT_EQ(bytes[24], 0);
    EXPECT_EQ(vb->Lock(3, 2, 0), nullptr);  // past the end
    RenderReleaseObject(vb);
}

TEST_F(RenderTest, StreamingBuffersDiscardAtTheStartAndAppendAfter) {
    ASSERT_TRUE(start(800, 600, true));
    RenderVertexBuffer_c* vb = RenderCreateVertexBuffer(16, 4, 0, true, false);
    // Order -1 puts streaming buffers ahead of objects of order 0 in the reset walk, as with
    // marker B above.
    EXPECT_EQ(vb->resetOrder(), -1);
    calls().clear();
    // Locks count in vertices and the device in bytes: 4 vertices of 4 bytes make 16, so the
    // second lock, from vertex 4, starts at byte 16. Discarding there would throw away the
    // vertices just written.
    ASSERT_NE(vb->Lock(0, 4, 0), nullptr);
    vb->Unlock();
    ASSERT_NE(vb->Lock(4, 4, 0), nullptr);
    vb->Unlock();
    const std::string name = null::name_of(vb->m_pBuffer);
    EXPECT_GE(find("Lock(" + name + ", 0, 16, 0x2800)"), 0);   // DISCARD | NOSYSLOCK
    EXPECT_GE(find("Lock(" + name + ", 16, 16, 0x1800)"), 0);  // NOOVERWRITE | NOSYSLOCK
    RenderReleaseObject(vb);

    // When video memory runs out, the buffer is created again in the managed pool. The dynamic
    // usage has to go with it, as Direct3D 9 does not allow it on managed resources.
    null::fail_next("CreateVertexBuffer", D3DERR_OUTOFVIDEOMEMORY);
    RenderVertexBuffer_c* fallback = RenderCreateVertexBuffer(16, 4, 0, true, false);
    EXPECT_EQ(fallback->m_iPool, D3DPOOL_MANAGED);
    EXPECT_EQ(fallback->m_iUsage & D3DUSAGE_DYNAMIC, 0u);
    ASSERT_NE(fallback->m_pBuffer, nullptr);
    RenderReleaseObject(fallback);
}

TEST_F(RenderTest, TextureSizesCountTheMipChain) {
    ASSERT_TRUE(start(800, 600, true));
    struct Case {
        std::int32_t size, levels;
        D3DFORMAT format;
        std::uint32_t bytes;
    };
    std::uint32_t chain = 0;
    // Adds 256 x 256 down to 2 x 2, which is 87380 texels. The loop stops before 1, so the
    // expected sizes leave the 1 x 1 level out, even for the texture with 9 levels.
    for (std::uint32_t s = 256; s > 1; s /= 2) chain += s * s;
    // Level count 0 asks for the full chain and so expects the same size as 9. DXT1 takes half a
    // byte per texel: 64 x 64 / 2 = 2048.
    const Case cases[] = {{256, 9, D3DFMT_A8R8G8B8, chain * 4},     {256, 1, D3DFMT_A8R8G8B8, 256 * 256 * 4},
                          {256, 0, D3DFMT_A8R8G8B8, chain * 4},     {64, 1, D3DFMT_DXT1, 64 * 64 / 2},
                          {64, 1, D3DFMT_R5G6B5, 64 * 64 * 2},      {16, 1, D3DFMT_A32B32G32R32F, 16 * 16 * 16}};
    for (const Case& c : cases) {
        RenderTexture_c* t = RenderCreateTexture(c.size, c.size, c.format, nullptr, D3DPOOL_MANAGED, 0, c.levels);
        EXPECT_EQ(t->GetSize(), c.bytes) << c.format;
        RenderReleaseObject(t);
    }
    // V8U8 is format number 60, which GetSize has no size for. The death happens in a child
    // process, so the texture is still released here.
    RenderTexture_c* odd = RenderCreateTexture(4, 4, D3DFMT_V8U8, nullptr, D3DPOOL_MANAGED, 0, 1);
    EXPECT_DEATH(odd->GetSize(), "Unknown format 60 in RenderTexture_c::GetSize\\(\\)\\.");
    RenderReleaseObject(odd);
}

// Binding the same texture again to a stage makes no device call. Unbinding and binding once more
// each make one, hence 3 in total on stage 2.
TEST_F(RenderTest, TextureBindingsAreCached) {
    ASSERT_TRUE(start(800, 600, true));
    RenderTexture_c* t = RenderCreateTexture(4, 4, D3DFMT_A8R8G8B8, nullptr, D3DPOOL_MANAGED, 0, 1);
    calls().clear();
    t->SetTexture(2);
    t->SetTexture(2);
    EXPECT_EQ(null::count_calls("SetTexture(2"), 1);
    RenderSetTexture(2, nullptr);
    t->SetTexture(2);
    EXPECT_EQ(null::count_calls("SetTexture(2"), 3);
    t->SetTexture(5);
    calls().clear();
    // The cache holds plain pointers, so a stale entry could match a later texture at the same
    // address and its binding would be skipped.
    RenderReleaseObject(t);  // bound on 2 and 5: only 2 is unbound
    EXPECT_EQ(null::count_calls("SetTexture(2, null)"), 1);
    EXPECT_EQ(null::count_calls("SetTexture(5"), 0);
    EXPECT_EQ(RenderGetBoundTexture(5), nullptr);  // but no cache entry names it any more
}

TEST_F(RenderTest, TargetsAndTheMultisampledDepthBuffer) {
    // Set before the start, because the multisampled depth buffer is made along with the device.
    g_r_fsaa = 1;
    ASSERT_TRUE(start(0, 0, false));
    ASSERT_NE(RenderFSAADepthBuffer(), nullptr);
    EXPECT_EQ(RenderFSAADepthBuffer()->width(), 2048);  // 1024 x 2.0
    RenderTarget_c* back = RenderGetBackBuffer();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width(), 1024);
    // One reference is the renderer's own and one comes from RenderGetBackBuffer, so the caller
    // has to release it; the pointer stays valid for the comparison below.
    EXPECT_EQ(back->refCount(), 2u);
    RenderReleaseObject(back);
    EXPECT_EQ(RenderGetColorTarget(), back);
    RenderTarget_c* target = RenderCreateTarget(64, 32, D3DFMT_A8R8G8B8, false, false);
    RenderTarget_c* depth = RenderCreateTarget(64, 32, D3DFMT_D24S8, true, false);
    ASSERT_NE(target->texture(), nullptr);
    // A colour target is a texture and has a surface only between PrepareSurface and
    // ReleaseSurface. The depth target is the reverse: no texture, and a surface from the start.
    EXPECT_EQ(target->GetSurface(), nullptr);
    target->PrepareSurface();
    EXPECT_NE(target->GetSurface(), nullptr);
    target->ReleaseSurface();
    EXPECT_EQ(depth->texture(), nullptr);
    EXPECT_NE(depth->GetSurface(), nullptr);
    RenderReleaseObject(target);
    RenderReleaseObject(depth);
    RenderOffscreenSurface_c* off = RenderCreateOffscreenSurface(8, 8, D3DFMT_A8R8G8B8);
    EXPECT_NE(off->m_pSurface, nullptr);
    RenderReleaseObject(off);
    RenderCubeMap_c* cube = new RenderCubeMap_c(4);
    IDirect3DSurface9* face = nullptr;
    ASSERT_EQ(cube->texture()->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &face), D3D_OK);
    const auto texels = null::read_back(face);
    face->Release();
    std::uint32_t corner = 0;
    std::memcpy(&corner, texels.data(), 4);
    // +X at u = v = -1: the direction (1, 1, 1) normalised.
    const auto c = static_cast<std::uint32_t>((1.0f / std::sqrt(3.0f) + 1.0f) * 127.0f);
    // The component 0.577 gives (0.577 + 1) x 127 = 200.3, cut to 200, so all four bytes, alpha
    // included, are 0xC8.
    EXPECT_EQ(corner, (c << 24) | (c << 16) | (c << 8) | c);
    RenderReleaseObject(cube);
}

TEST_F(RenderTest, TheModuleStartsUpdatesAndShutsDownInOrder) {
    Module_c* const* deps = ModuleRender_c::Instance()->Dependencies();
    const char* names[] = {"ModuleFile_c", "ModuleSerialize_c", "ModuleProfiler_c",
                           "ModuleConsole_c", "ModuleSinCos_c", "ModuleQvtConfig_c"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(deps[i]->GetName(), names[i]);
    // The dependency list ends with a null pointer after its six modules.
    EXPECT_EQ(deps[6], nullptr);

    g_r_shadowmap = false;
    // The request is handed over by address, so it has to stay alive while the module uses it;
    // here it lives until the test ends.
    RenderModeRequest_t request;
    RenderSetModeRequest(&request);
    render_test::portCalls().clear();
    ASSERT_TRUE(ModuleRender_c::Instance()->Initialize());
    EXPECT_EQ(std::count(render_test::portCalls().begin(), render_test::portCalls().end(), "meshStartup"), 1);
    EXPECT_EQ(ScreenGetBufferGroups(), 16u);
    EXPECT_TRUE(DrawBuffersCreated());
    const double start = RenderGetModuleTime();
    ModuleRender_c::Instance()->Update(0.016);
    ModuleRender_c::Instance()->Update(0.016);
    // Module time is the sum of the steps given to Update: 2 x 0.016 = 0.032.
    EXPECT_DOUBLE_EQ(RenderGetModuleTime() - start, 0.032);
    render_test::portCalls().clear();
    ModuleRender_c::Instance()->Shutdown();
    EXPECT_FALSE(DrawBuffersCreated());
    EXPECT_EQ(g_pD3DDevice, nullptr);
    // Compares the whole list, so an extra, missing or reordered shutdown call fails. The start-up
    // calls were cleared just before.
    EXPECT_EQ(render_test::portCalls(),
              (std::vector<std::string>{"meshFreeInstanceBuffers", "fxShutdown", "meshReleaseSharedBuffers",
                                        "meshInstanceFreePools"}));
}

}  // namespace
