// The validated state cache and the draw wrappers on the null device.
#include "engine/hw3d/buffers.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/render/state_cache.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;
namespace null = platform::d3d9null;

namespace {

using render_test::RenderTest;

// Runs `f` and answers what it printed on standard output.
template <class F>
std::string printed(F f) {
    // The whole output is compared, so an expected text must match to the last character, and an
    // empty string means that nothing was printed. Results of the call itself come back through
    // the variables that the lambda captures by reference.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// This test never calls start, so the setters run without a device. The render state setter
// refuses silently, while the other two print the index and the type they were given, as in (2:5)
// for sampler 2 and D3DSAMP_MAGFILTER, which is 5.
TEST_F(RenderTest, BeforeTheHandOverTheSettersRefuse) {
    // Starting from true means that the first false must have been written by the setter.
    bool result = true;
    EXPECT_EQ(printed([&] { result = GfxDevice_SetRenderState(D3DRS_ZENABLE, 1); }), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(printed([&] { result = GfxDevice_SetSamplerState(2, D3DSAMP_MAGFILTER, 1); }),
              "GfxDevice_SetSamplerState : state is not valid (2:5)");
    EXPECT_FALSE(result);
    EXPECT_EQ(printed([&] { result = GfxDevice_SetTextureStageState(1, D3DTSS_COLOROP, 4); }),
              "GfxDevice_SetTextureStageState : state is not valid (1:1)");
    EXPECT_FALSE(result);
}

TEST_F(RenderTest, TheCacheSkipsValuesInForce) {
    ASSERT_TRUE(start(640, 480, true));
    // The reset forgets the values set during start, so the first row reaches the device whatever
    // was in force before.
    GfxDeviceResetCache();
    struct Case {
        const char* what;
        bool (*set)();
        const char* call;  // the device call, or "" for none
    };
    // The rows run in order against one cache, so each "again" row depends on the row before it. A
    // marker value, set on a state untouched since the reset, makes no device call and still
    // answers true. The marker differs by kind: 0x00FFFFFF for samplers, where 0xFFFFFFFF is an
    // ordinary value that goes through, and 0xFFFFFFFF for render and stage states.
    const Case cases[] = {
        {"z on", [] { return GfxDevice_SetRenderState(D3DRS_ZENABLE, 1); }, "SetRenderState(7, 0x1)"},
        {"z on again", [] { return GfxDevice_SetRenderState(D3DRS_ZENABLE, 1); }, ""},
        {"render marker", [] { return GfxDevice_SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFFu); }, ""},
        {"sampler marker", [] { return GfxDevice_SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x00FFFFFFu); }, ""},
        {"sampler 0xFFFFFFFF", [] { return GfxDevice_SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFFFFFFFFu); },
         "SetSamplerState(0, 4, 0xffffffff)"},
        {"stage marker", [] { return GfxDevice_SetTextureStageState(3, D3DTSS_CONSTANT, 0xFFFFFFFFu); }, ""},
        {"stage op", [] { return GfxDevice_SetTextureStageState(3, D3DTSS_COLOROP, 2); },
         "SetTextureStageState(3, 1, 0x2)"},
        {"stage op again", [] { return GfxDevice_SetTextureStageState(3, D3DTSS_COLOROP, 2); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each row but the cache is not, which is what lets a repeated
        // value be skipped.
        null::call_log().clear();
        bool result = false;
        EXPECT_EQ(printed([&] { result = c.set(); }), "");
        EXPECT_TRUE(result);
        // Comparing the whole log also rules out extra calls beside the expected one.
        if (*c.call) EXPECT_EQ(null::call_log(), std::vector<std::string>{c.call});
        else EXPECT_TRUE(null::call_log().empty());
    }
}

TEST_F(RenderTest, BadIndicesAndFailedCallsArePrinted) {
    ASSERT_TRUE(start(640, 480, true));
    GfxDeviceResetCache();
    bool result = true;
    EXPECT_EQ(printed([&] { result = GfxDevice_SetSamplerState(16, 1, 1); }),
              "GfxDevice_SetSamplerState : invalid stage or type index (16)");
    EXPECT_FALSE(result);
    // The message prints the sampler or stage number even when the type is the bad index, so type
    // 32 on sampler 0 shows (0).
    EXPECT_EQ(printed([&] { result = GfxDevice_SetSamplerState(0, 32, 1); }),
              "GfxDevice_SetSamplerState : invalid stage or type index (0)");
    EXPECT_EQ(printed([&] { result = GfxDevice_SetTextureStageState(0, 33, 1); }),
              "GfxDevice_SetTextureStageState : invalid stage or type index (0)");
    EXPECT_EQ(printed([&] { result = GfxDevice_SetRenderState(256, 1); }),
              "GfxDevice_SetRenderState : invalid state index");

    // A refused call keeps the old value, so the same set goes to the device again.
    null::fail_next("SetSamplerState", D3DERR_INVALIDCALL);
    EXPECT_EQ(printed([&] { result = GfxDevice_SetSamplerState(1, D3DSAMP_MINFILTER, 2); }),
              "GfxDevice_SetSamplerState failed with code 8876086Ch");
    EXPECT_FALSE(result);
    null::fail_next("SetRenderState", D3DERR_INVALIDCALL);
    EXPECT_EQ(printed([&] { result = GfxDevice_SetRenderState(D3DRS_ZENABLE, 0); }),
              "GfxDevice_SetRenderState failed with code 8876086Ch");
    // With the log emptied after both refusals, the counts below see the retries alone. Had the
    // cache stored a refused value, its retry would be skipped and the count would be 0.
    null::call_log().clear();
    EXPECT_TRUE(GfxDevice_SetSamplerState(1, D3DSAMP_MINFILTER, 2));
    EXPECT_TRUE(GfxDevice_SetRenderState(D3DRS_ZENABLE, 0));
    EXPECT_EQ(null::count_calls("SetSamplerState(1, 6, 0x2)"), 1);
    EXPECT_EQ(null::count_calls("SetRenderState(7, 0x0)"), 1);
}

TEST_F(RenderTest, DrawsBindIndicesAndCommitConstantsFirst) {
    ASSERT_TRUE(start(640, 480, true));
    hw3d::IndexBuffer* indices = hw3d::createIndexBuffer(6, false, false);
    hw3d::setIndexBuffer(indices);
    const hw3d2::float4 value{1, 2, 3, 4};
    // The value goes to vertex register 5 but waits in the manager. The log is emptied after this
    // line, so the upload found below belongs to the draw.
    hw3d2::ShadersManager::instance()->setRegisters(0, 5, &value, 1);
    g_pD3DDevice->BeginScene();
    null::call_log().clear();
    RenderDrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
    RenderDrawPrimitive(D3DPT_LINELIST, 0, 1);
    // The order matters: indices and constants must be on the device before the draw that reads
    // them. The second draw adds just its own call, because the constant is no longer pending.
    EXPECT_EQ(null::call_log(), (std::vector<std::string>{"SetIndices(" + null::name_of(static_cast<hw3d::IndexBufferD3D9*>(indices)->d3d()) + ")",
                                                          "SetVertexShaderConstantF(5, 1)",
                                                          "DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)",
                                                          "DrawPrimitive(2, 0, 1)"}));
    g_pD3DDevice->EndScene();

    // Outside a scene the null device refuses the draw: reported, not fatal.
    log.records.clear();
    RenderDrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    ASSERT_FALSE(log.records.empty());
    // A search from position 0 that answers 0 means that the text begins with this string, so
    // whatever follows the bracket is not compared.
    EXPECT_EQ(log.records.back().text.rfind(u"r_wrapper(288) : DXAssert() failed, D3DERR_INVALIDCALL (", 0), 0u);
    // The buffer is unbound before it is deleted, so that the binding does not keep a pointer to
    // freed memory.
    hw3d::setIndexBuffer(nullptr);
    delete indices;
}

TEST_F(RenderTest, TextureHandlesAndCreation) {
    RenderTextureHandle_t empty;
    EXPECT_EQ(RenderReleaseTexture(&empty), E_INVALIDARG);  // no device yet
    ASSERT_TRUE(start(640, 480, true));
    EXPECT_EQ(RenderReleaseTexture(nullptr), E_INVALIDARG);
    // With a device present, releasing an empty handle succeeds. A null pointer to a handle is an
    // invalid argument either way.
    EXPECT_EQ(RenderReleaseTexture(&empty), S_OK);
    RenderTextureHandle_t handle;
    ASSERT_EQ(_renderCreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &handle.pHandle, "t.cpp", "f", 1),
              D3D_OK);
    EXPECT_EQ(RenderReleaseTexture(&handle), S_OK);
    // Release clears the pointer, so the handle can be used again for the failing creation below.
    EXPECT_EQ(handle.pHandle, nullptr);
    null::fail_next("CreateTexture", D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(_renderCreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &handle.pHandle, "t.cpp", "f", 1),
              D3DERR_OUTOFVIDEOMEMORY);
    // Either letter case of the hexadecimal code is accepted.
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"create texture error 0x8876017c") ||
                log.has(zv::LOG_ERROR, u"QXE", u"create texture error 0x8876017C"));
}

}  // namespace
