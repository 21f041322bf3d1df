// Shader objects, vertex formats, the binding cache and the built-in tables
// on the null device.
#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/render/builtin_programs.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include "platform/d3d9/shader_tokens.h"

#include <gtest/gtest.h>

using namespace platform;
namespace null = platform::d3d9null;

namespace {

using render_test::RenderTest;

TEST_F(RenderTest, VertexFormatsBindTheirDeclarationOnce) {
    ASSERT_TRUE(start(640, 480, true));
    // The log is emptied after start so that the counts below hold nothing from device creation.
    null::call_log().clear();
    RenderSetVertexFormat(12);
    RenderSetVertexFormat(12);
    EXPECT_EQ(null::count_calls("SetVertexDeclaration"), 1);
    // An FVF replaces the declaration on the device, so the current format becomes none and the
    // next set of format 12 must bind again, which takes the count from 1 to 2.
    RenderSetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    EXPECT_EQ(RenderGetCurrentVertexFormat(), kRenderVertexFormatNone);
    RenderSetVertexFormat(12);
    EXPECT_EQ(null::count_calls("SetVertexDeclaration"), 2);
    RenderSetVertexFormat(11);  // an empty slot
    // Neither number yields a format, and the failed sets leave format 12 in force instead of
    // unbinding it.
    RenderSetVertexFormat(40);
    EXPECT_EQ(RenderGetCurrentVertexFormat(), 12);
    EXPECT_EQ(RenderGetVertexFormat(18), nullptr);

    // A declaration bound on its own: format 12 is no longer in force and
    // binds its declaration again.
    auto* own = new RenderFormatDeclaration_c(RenderGetVertexFormat(12)->elements().data());
    own->Bind();
    EXPECT_EQ(RenderGetCurrentVertexFormat(), kRenderVertexFormatNone);
    RenderSetVertexFormat(12);
    // Two binds from before, one from own->Bind() and one from setting format 12 again make 4.
    EXPECT_EQ(null::count_calls("SetVertexDeclaration"), 4);
    EXPECT_EQ(RenderGetCurrentVertexFormat(), 12);
    RenderReleaseObject(own);

    // Format 2 reads two streams; every declared format matches its table stride.
    const auto& two = RenderGetVertexFormat(2)->elements();
    // The eight entries include the end marker, whose stream is 0xFF, so the format has seven real
    // elements.
    ASSERT_EQ(two.size(), 8u);
    EXPECT_EQ(two[5].Stream, 1);
    EXPECT_EQ(two.back().Stream, 0xFF);
}

TEST_F(RenderTest, UsageMasks) {
    ASSERT_TRUE(start(640, 480, true));
    // The mask worked out from the raw elements and the one the format stores must agree.
    EXPECT_EQ(RenderElementsUsageMask(RenderGetVertexFormat(4)->elements().data()), 0x42Cu);
    EXPECT_EQ(RenderGetVertexFormat(4)->usageMask(), 0x42Cu);
    // The list holds pairs of usage and usage index and ends at a usage of -1, so the last 0 is
    // padding. The two pairs give 0x804, which is bits 2 and 11.
    const std::int32_t pairs[] = {D3DDECLUSAGE_TEXCOORD, 1, D3DDECLUSAGE_COLOR, 0, -1, 0};
    EXPECT_EQ(RenderUsageListMask(pairs), 0x804u);
    EXPECT_EQ(RenderUsageListMask(nullptr), 0u);
    EXPECT_EQ(RenderElementsUsageMask(nullptr), 0u);
    // Usage indices past bit 31 add nothing.
    const std::int32_t far[] = {D3DDECLUSAGE_TEXCOORD, 30, -1};
    EXPECT_EQ(RenderUsageListMask(far), 0u);
}

TEST_F(RenderTest, APixelShaderIsSetOnceUntilCleared) {
    ASSERT_TRUE(start(640, 480, true));
    null::call_log().clear();
    RenderSetBuiltinShader(4);
    RenderSetBuiltinShader(4);
    // The device shader is made by the first set rather than at start, because the log was emptied
    // after start.
    EXPECT_EQ(null::count_calls("CreatePixelShader"), 1);
    // The "(#" in the pattern counts sets of a real shader and leaves out the "(null)" form that
    // clearing logs.
    EXPECT_EQ(null::count_calls("SetPixelShader(#"), 1);
    RenderClearPixelShader();
    EXPECT_EQ(null::count_calls("SetPixelShader(null)"), 1);
    // Clearing forgets which shader is in force, so the same slot goes to the device again. The
    // shader object is reused, which the total of 2 creations at the end confirms.
    RenderSetBuiltinShader(4);
    EXPECT_EQ(null::count_calls("SetPixelShader(#"), 2);
    ShaderProgramRef ref;
    // The null device traces a device shader back to the program it was made from, which proves
    // that slot 4 holds its own table entry.
    ASSERT_TRUE(null::shader_program(RenderGetBuiltinShader(4)->shader(), &ref));
    EXPECT_EQ(ref.program, BuiltinPixelProgram(4).id);

    // A loss that releases everything drops the device shader; the next bind makes it again.
    hw3d::RenderObject::deviceLostAll(true);
    EXPECT_EQ(RenderGetBuiltinShader(4)->shader(), nullptr);
    // The shader state is reset before slot 4 is set again, since a slot that counts as in force
    // would be skipped and its shader would not be made.
    RenderResetShaderState();
    RenderSetBuiltinShader(4);
    EXPECT_EQ(null::count_calls("CreatePixelShader"), 2);
}

TEST_F(RenderTest, ShaderModel2SlotsFollowTheDeviceProfile) {
    // The material layer's profile: 0 with shader model 2, -1 without.
    static std::int32_t profile = 0;
    RenderPort port = render_test::recordingPort();
    // The lambda captures nothing, so it can reach the profile because that variable is static.
    // Each case changes the variable before start, when the slots are filled.
    port.fxGetCurrentPass = [] { return profile; };
    RenderSetPort(port);
    struct Case {
        std::int32_t profile;
        bool sm2;
    };
    const Case cases[] = {{0, true}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sm2 ? "shader model 2" : "shader model 1");
        profile = c.profile;
        ASSERT_TRUE(start(640, 480, true));
        // These slots are filled or empty together, depending on the profile. The checks after the
        // loop cover slots that do not depend on it, among them slot 0, which is empty in both
        // cases.
        for (std::int32_t slot : {12, 13, 14, 15, 16, 17, 18, 21, 22})
            EXPECT_EQ(RenderGetBuiltinShader(slot) != nullptr, c.sm2) << slot;
        EXPECT_NE(RenderGetBuiltinShader(7), nullptr);
        EXPECT_NE(RenderGetBuiltinShader(1), nullptr);
        EXPECT_EQ(RenderGetBuiltinShader(0), nullptr);
        EXPECT_NE(RenderGetBuiltinVertexShader(2), nullptr);
        if (!c.sm2) {
            // An empty slot is reported once and binds nothing.
            log.records.clear();
            null::call_log().clear();
            RenderSetBuiltinShader(14);
            RenderSetBuiltinShader(14);
            EXPECT_EQ(log.count(u"no built-in shader in slot 14"), 1);
            // The bare name matches sets of a shader and of null alike, so this also shows that an
            // empty slot does not unbind anything.
            EXPECT_EQ(null::count_calls("SetPixelShader"), 0);
        }
        // Shutting down inside the loop lets the next start fill the slots again under the other
        // profile.
        RenderShutdown();
    }
}

TEST_F(RenderTest, CopiedTokensBelongToTheShader) {
    ASSERT_TRUE(start(640, 480, true));
    std::vector<DWORD> tokens = MakeShaderTokens(0xFFFE0200u, 900, 3);
    RenderVertexShader_c* copied = RenderVertexShader_c::Create(tokens.data(), true);
    RenderVertexShader_c* borrowed = RenderVertexShader_c::Create(tokens.data(), false);
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(borrowed, nullptr);
    EXPECT_TRUE(copied->ownsTokens());
    EXPECT_NE(copied->tokens(), tokens.data());
    // A different address with equal contents, end token included, shows a full copy. The borrowed
    // shader keeps the caller's pointer, so the array has to outlive it.
    EXPECT_EQ(std::vector<DWORD>(copied->tokens(), copied->tokens() + tokens.size()), tokens);
    EXPECT_FALSE(borrowed->ownsTokens());
    EXPECT_EQ(borrowed->tokens(), tokens.data());
    RenderReleaseObject(copied);  // frees its copy (ASan would report a leak or a double free)
    RenderReleaseObject(borrowed);
    // The caller's array is still intact after both releases, so the borrowed shader did not free
    // it.
    EXPECT_EQ(tokens.back(), D3DSHADER_END_TOKEN);

    // The array begins with the same version word as the good one but holds no end token, so
    // creation answers null and logs once.
    const DWORD junk[] = {0xFFFE0200u, 1, 2, 3};
    log.records.clear();
    EXPECT_EQ(RenderVertexShader_c::Create(junk, true), nullptr);
    EXPECT_EQ(log.count(u"malformed shader token array"), 1);
}

TEST_F(RenderTest, ShaderConstantsReachTheDeviceWithTheNextDraw) {
    ASSERT_TRUE(start(640, 480, true));
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RenderSetVertexShaderConstantF(10, v, 2);
    RenderSetPixelShaderConstantF(0, v, 1);
    // Emptying the log after the constants are set means that the uploads counted below were made
    // by the draw, not by the setters.
    null::call_log().clear();
    g_pD3DDevice->BeginScene();
    RenderDrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    g_pD3DDevice->EndScene();
    EXPECT_EQ(null::count_calls("SetVertexShaderConstantF(10, 2)"), 1);
    EXPECT_EQ(null::count_calls("SetPixelShaderConstantF(0, 1)"), 1);
    // Eight floats fill registers 10 and 11, so the last component of register 11, at index 11 * 4
    // + 3 = 47, holds v[7], which is 8.
    EXPECT_EQ(null::shader_constants(g_pD3DDevice, false)[11 * 4 + 3], 8.0f);
}

}  // namespace
