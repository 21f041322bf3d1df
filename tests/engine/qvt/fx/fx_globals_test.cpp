// The FX render globals on the null device: their first state, the camera
// from a look-at, the shared registers c0-c14 and the pixel registers, the
// fog bits and states, the shadow bit, the instance transforms, the
// permutation word and texture binding.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_instance.h"
#include "engine/qvt/kernel/data/config_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace fx_globals_test {

using fx_test::FxDeviceTest;
using fx_test::FxTestProfile;
using platform::D3DXMATRIX;

// A mesh instance as the materials read it.
class FxFakeInstance_c final : public FXInstance_i {
public:
    const D3DXMATRIX* FXPalette() const override { return palette; }
    std::int32_t FXPaletteEntriesUsed() const override { return used; }
    std::uint32_t FXEntryMask() const override { return mask; }
    std::uint32_t FXShaderFlags() const override { return shaderFlags; }
    std::uint32_t FXMeshFlags() const override { return meshFlags; }
    std::uint32_t FXColour() const override { return 0xFFFFFFFFu; }
    // Derived from the mesh flags, so a test sets the one field and the two answers cannot
    // disagree.
    bool FXInstanced() const override { return (meshFlags & 0x8u) != 0; }
    float FXPositionScale() const override { return scale; }

    // The tests fill the entries that they select through mask; bit k of the mask stands for
    // palette[k].
    D3DXMATRIX palette[12];
    // With mask 1 this describes a mesh of a single transform, the plain case; the instanced cases
    // raise both.
    std::int32_t used = 1;
    std::uint32_t mask = 1;
    std::uint32_t shaderFlags = 0;
    std::uint32_t meshFlags = 0;
    float scale = 512.0f;
};

// Double-precision products in the row-vector convention.
struct Mat_t {
    // Doubles keep the rounding of the reference products far below the tolerances used in the
    // comparisons.
    double m[4][4];
};
Mat_t FxMat(const D3DXMATRIX& a) {
    Mat_t r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][j];
    return r;
}
// The result starts zeroed because the loop adds into it. With row vectors the left factor acts
// first, so FxMul(d, w) decodes and then moves to the world.
Mat_t FxMul(const Mat_t& a, const Mat_t& b) {
    Mat_t r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}
// Takes a component p to 2p - 1, so 0 becomes -1, 0.5 becomes 0 and 1 becomes 1. The -1s sit in
// the last row, where row vectors keep their translation.
Mat_t FxDecodeMatrix() {
    return Mat_t{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {-1, -1, -1, 1}}};
}
// Keeps the upper 3 x 3 part only; the translation row and the last column become those of the
// identity.
Mat_t FxLinear(const D3DXMATRIX& w) {
    Mat_t l = FxMat(w);
    l.m[0][3] = l.m[1][3] = l.m[2][3] = 0;
    l.m[3][0] = l.m[3][1] = l.m[3][2] = 0;
    l.m[3][3] = 1;
    return l;
}
// Four registers holding the rows of the transpose of m, times k.
void ExpectTransposed(const float* regs, const Mat_t& m, double k, const char* what) {
    // regs must point at 16 consecutive floats. The tolerance grows with the expected value: 1e-4
    // near zero, about 0.01 for a value of 100.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(regs[4 * r + c], m.m[c][r] * k, 1e-4 * (1.0 + std::fabs(m.m[c][r] * k))) << what << r << c;
}
// The packed form: rows 0-2 the columns of D x L, row 3 the translation.
void ExpectPacked(const float* regs, const D3DXMATRIX& w, const char* what) {
    // L has no translation, so row 3 of the product is minus the sum of L's three rows. It lands
    // in the fourth component of each of the first three registers.
    const Mat_t k = FxMul(FxDecodeMatrix(), FxLinear(w));
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(regs[4 * c + r], k.m[r][c], 1e-5) << what << c << r;
    // The world's translation travels unchanged in the fourth register, apart from the -1 offsets
    // of the decoding held in the other three.
    EXPECT_FLOAT_EQ(regs[12], w._41);
    EXPECT_FLOAT_EQ(regs[13], w._42);
    EXPECT_FLOAT_EQ(regs[14], w._43);
    EXPECT_FLOAT_EQ(regs[15], 1.0f);
}

// Scale comes before rotation, so each of the first three rows has length 2. The translation is
// written in afterwards and is therefore not scaled.
D3DXMATRIX FxWorld() {
    D3DXMATRIX r, s, w;
    platform::D3DXMatrixRotationYawPitchRoll(&r, 0.4f, -0.3f, 0.2f);
    platform::D3DXMatrixScaling(&s, 2.0f, 2.0f, 2.0f);
    platform::D3DXMatrixMultiply(&w, &s, &r);
    w._41 = 5.0f;
    w._42 = -3.0f;
    w._43 = 12.0f;
    return w;
}

class FxGlobalsTest : public FxDeviceTest {
protected:
    // Both switches are globals that tests here change; they go back to these values even after a
    // test that stopped at a failed ASSERT.
    void TearDown() override {
        FXShadowFourSample = false;
        g_r_shadow_mesh = true;
        FxDeviceTest::TearDown();
    }
};

// SetUp has just called FXResetGlobals, so the first checks see the reset state: identity camera
// matrices, no permutation bits and a shadow matrix of zeros.
TEST_F(FxGlobalsTest, FirstStateAndTheCameraOfALookAt) {
    const D3DXMATRIX* matrices[] = {FXGetViewMatrix(), FXGetProjectionMatrix(), FXGetViewProjMatrix()};
    for (const D3DXMATRIX* m : matrices)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(m->m[r][c], r == c ? 1.0f : 0.0f);
    EXPECT_EQ(FXGetPermutationFlags(), 0u);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(FXGetShadowMatrix()->m[r][c], 0.0f) << "zero until the first map";
    RenderTextureObject_c* map = Texture();
    // A map given without a matrix installs the identity in place of the zeros.
    FXSetShadowMap(map, nullptr);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(FXGetShadowMatrix()->m[r][c], r == c ? 1.0f : 0.0f);
    FXSetShadowMap(nullptr, nullptr);

    // Only the view matrix is handed over, so the eye (3, 4, 5) has to be recovered from it.
    const platform::D3DXVECTOR3 eye{3.0f, 4.0f, 5.0f}, at{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
    D3DXMATRIX view;
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    FXSetViewMatrix(&view);
    const Vec4_t camera = FXGetCameraPosition();
    EXPECT_NEAR(camera.x, 3.0f, 1e-5f);
    EXPECT_NEAR(camera.y, 4.0f, 1e-5f);
    EXPECT_NEAR(camera.z, 5.0f, 1e-5f);
    EXPECT_EQ(camera.w, 1.0f);
}

// Fills each group of globals with recognisable values, uploads them once and then reads the
// registers back one by one.
TEST_F(FxGlobalsTest, ObjectConstantsGoUpInOneCallWithTheFogStates) {
    D3DXMATRIX view, projection;
    platform::D3DXMatrixTranslation(&view, -1.0f, -2.0f, -3.0f);
    platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.25f, 1.0f, 90.0f);
    FXSetViewMatrix(&view);
    FXSetProjectionMatrix(&projection);
    const float shadow[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    FXSetShadowMap(Texture(), shadow);
    // The first vector has length 5 and must arrive as the unit vector (0, -0.6, 0.8); the 9 in
    // its fourth component does not reach c9, where 0.5 is expected.
    FXSetLighting(Vec4_t{0.0f, -3.0f, 4.0f, 9.0f}, Vec4_t{0.1f, 0.2f, 0.3f, 0.0f}, Vec4_t{0.7f, 0.6f, 0.5f, 0.0f},
                  0.5f, nullptr);
    FXSetLightZ(Vec4_t{1.5f, 2.5f, 3.5f, 4.5f});
    FXSetFog2ZW(8.0f, 9.0f);
    FogParams_t fog;
    fog.mode = 1;
    fog.nearDistance = 10.0f;
    fog.farDistance = 20.0f;
    fog.limit = 0.25f;
    fog.extra = 50.0f;
    fog.red = 1.0f;
    fog.green = 0.5f;
    fog.blue = -0.1f;
    fog.alpha = 0.0f;
    FXSetFog(&fog);
    // Constants wait in a cache until commit. Flushing what is pending and clearing the log leaves
    // only the upload of FXSetObjectConstants to be seen below.
    hw3d2::ShadersManager::instance()->commit();
    platform::d3d9null::call_log().clear();

    FXSetObjectConstants();
    hw3d2::ShadersManager::instance()->commit();
    // Start register 0 and count 15 cover c0 to c14. The whole list is compared, so an upload
    // split into two ranges would fail.
    EXPECT_EQ(Calls("SetVertexShaderConstantF("), std::vector<std::string>{"SetVertexShaderConstantF(0, 15)"});
    ExpectTransposed(VertexRegister(0), FxMul(FxMat(view), FxMat(projection)), 1.0, "view-projection");
    // The shadow matrix goes up transposed: k = 1 expects shadow[4], which is 5, and k = 4 expects
    // shadow[1], which is 2.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(VertexRegister(4)[k], shadow[(k % 4) * 4 + k / 4]) << "shadow " << k;
    const float c8[4] = {0.0f, 1.0f, 1.0f / 512.0f, 2.0f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(VertexRegister(8)[k], c8[k]);
    const float c9[4] = {0.0f, -0.6f, 0.8f, 0.5f};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(VertexRegister(9)[k], c9[k], 1e-6f) << "unit sun direction";
    EXPECT_EQ(VertexRegister(10)[0], 0.7f);
    EXPECT_EQ(VertexRegister(10)[3], 255.001f);
    // The view moves by (-1, -2, -3), so the camera stands at (1, 2, 3); the first and third
    // components are checked.
    EXPECT_EQ(VertexRegister(11)[0], 1.0f);
    EXPECT_EQ(VertexRegister(11)[2], 3.0f);
    EXPECT_EQ(VertexRegister(11)[3], 1.0f / 2048.0f);
    float fogVector[4];
    fog.GetShaderConstantsArray(fogVector);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(VertexRegister(12)[k], fogVector[k]);
    // This is -1 / 50^2, from the fog's extra distance of 50; the last two components come from
    // FXSetFog2ZW.
    EXPECT_NEAR(VertexRegister(13)[0], -0.0004f, 1e-9f);
    EXPECT_EQ(VertexRegister(13)[1], 1.0f);
    EXPECT_EQ(VertexRegister(13)[2], 8.0f);
    EXPECT_EQ(VertexRegister(13)[3], 9.0f);
    EXPECT_EQ(VertexRegister(14)[3], 4.5f);
    EXPECT_EQ(State(platform::D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(State(platform::D3DRS_FOGCOLOR), 0x00FF8000u) << "1.0 -> 255, 0.5 -> 128, -0.1 and 0 -> 0";
    EXPECT_NEAR(FXGetLighting().shadowStrength, 0.75f * 0.5f, 1e-7f) << "the scene's multiplier before install";

    // A zero fog-2 distance uploads 0, not an infinity.
    fog.extra = 0.0f;
    // With extra at 0 the same quotient would divide by zero. No commit follows, because
    // VertexRegister reads the cache and not the device.
    FXSetFog(&fog);
    FXSetObjectConstants();
    EXPECT_EQ(VertexRegister(13)[0], 0.0f);
}

// Both conditions are needed: the second case lacks the four samples, the third has them but runs
// with profile -1.
TEST_F(FxGlobalsTest, PixelShadowRegistersOnlyWithFourSamplesAndAProfile) {
    const struct {
        bool fourSample;
        std::int32_t profile;
        bool written;
    } cases[] = {{true, 0, true}, {false, 0, false}, {true, -1, false}};
    for (const auto& c : cases) {
        FXShadowFourSample = c.fourSample;
        FxTestProfile() = c.profile;
        // Marks the two registers anew for each case, so that values written by the first case
        // cannot pass for a write in a later one.
        Sentinel(19, 2, true);
        FXSetObjectConstants();
        const float s = static_cast<float>(ScreenGetShadowMapSize());
        // The expected values divide by the map size, so zero has to be ruled out first.
        ASSERT_GT(s, 0.0f);
        if (!c.written) {
            EXPECT_EQ(PixelRegister(19)[0], -7.0f) << c.fourSample << c.profile;
            continue;
        }
        const float want[8] = {1.0f / s, 0.0f, 1.0f / s, 0.0f, s, 0.0f, 0.0f, 0.5f};
        for (int k = 0; k < 8; ++k) EXPECT_EQ(PixelRegister(19)[k], want[k]) << k;
    }
}

TEST_F(FxGlobalsTest, FogBitsStatesAndColourBytes) {
    struct FogCase {
        bool null;
        std::uint32_t mode;
        std::uint32_t bits;
        std::uint32_t fogEnable;
    };
    // Bits and enable state are separate: modes 0 and 1 share 0x40, but only mode 1 turns fog on.
    // Mode 4 returns after mode 5 to show that 0x80 is cleared again.
    const FogCase cases[] = {{true, 0, 0x40, 0}, {false, 0, 0x40, 0}, {false, 1, 0x40, 1}, {false, 4, 0, 1},
                             {false, 5, 0x80, 1}, {false, 4, 0, 1}};
    for (const FogCase& c : cases) {
        FogParams_t fog;
        fog.mode = c.mode;
        fog.red = 0.5f;
        FXSetFog(c.null ? nullptr : &fog);
        EXPECT_EQ(FXGetFog().mode, c.mode);
        EXPECT_EQ(FXGetFogBits(), c.bits) << c.mode;
        // The mask 0xC0 picks the two fog bits out of the permutation word, which must agree with
        // FXGetFogBits.
        EXPECT_EQ(FXGetPermutationFlags() & 0xC0u, c.bits);
        FXApplyFogState(false);
        EXPECT_EQ(State(platform::D3DRS_FOGENABLE), c.fogEnable) << c.mode;
        if (c.fogEnable != 0) {
            EXPECT_EQ(State(platform::D3DRS_FOGCOLOR), 0x00800000u | 0xFFFFu) << "red 0.5 -> 128, the rest 1.0, alpha 0";
        }
    }
    const struct {
        float value;
        std::uint32_t byte;
    } bytes[] = {{1.0f, 255}, {1.5f, 255}, {0.5f, 128}, {0.0f, 0}, {-0.1f, 0}, {0.2f, 51}};
    // Values are clamped to 0 to 1 and rounded to a byte: 0.5 x 255 = 127.5 becomes 128, and 0.2 x
    // 255 gives 51. Alpha serves as the probe because it is the top byte.
    for (const auto& b : bytes) {
        FogParams_t fog;
        fog.mode = 1;
        fog.alpha = b.value;
        FXSetFog(&fog);
        EXPECT_EQ(FXGetFogColour() >> 24, b.byte) << b.value;
    }
    // The default cull: counter-clockwise only for shadow casters in mode 2.
    const struct {
        std::int32_t shadowMode;
        bool caster;
        // Direct3D's cull numbers: 2 is clockwise, 3 counter-clockwise.
        std::int32_t cull;
    } culls[] = {{2, true, 3}, {2, false, 2}, {1, true, 2}, {0, true, 2}};
    for (const auto& c : culls) {
        FXSetShadowMode(c.shadowMode);
        // The argument marks a shadow caster. The cull mode is worked out in this call, so the
        // shadow mode has to be set before it.
        FXApplyFogState(c.caster);
        EXPECT_EQ(FXGetDefaultCullMode(), c.cull) << c.shadowMode << c.caster;
    }
}

// Bit 0x800 stands only while a map is set and the mode is not 0. Each setter must therefore
// update it, whichever of the two comes last.
TEST_F(FxGlobalsTest, ShadowBitNeedsAMapAndAModeInEitherOrder) {
    RenderTextureObject_c* map = Texture();
    FXSetShadowMode(2);
    EXPECT_EQ(FXGetPermutationFlags() & 0x800u, 0u);
    FXSetShadowMap(map, nullptr);
    EXPECT_EQ(FXGetPermutationFlags() & 0x800u, 0x800u);
    // The map stays set through this change, so going back to mode 1 alone brings the bit back.
    FXSetShadowMode(0);
    EXPECT_EQ(FXGetPermutationFlags() & 0x800u, 0u);
    FXSetShadowMode(1);
    EXPECT_EQ(FXGetPermutationFlags() & 0x800u, 0x800u);
    FXSetShadowMap(nullptr, nullptr);
    EXPECT_EQ(FXGetPermutationFlags() & 0x800u, 0u);
    EXPECT_EQ(FXGetShadowTexture(), nullptr);
}

TEST_F(FxGlobalsTest, InstanceTransformsByMeshKindAndPass) {
    D3DXMATRIX viewProj;
    platform::D3DXMatrixPerspectiveFovLH(&viewProj, 1.0f, 1.5f, 1.0f, 80.0f);
    // A perspective matrix has a zero here; a value in its last row makes a missing transposition
    // or a swapped product show.
    viewProj._41 = 0.5f;
    FXSetViewProjMatrix(&viewProj);
    FxFakeInstance_c instance;
    instance.palette[0] = FxWorld();
    instance.scale = 256.0f;
    const Mat_t w = FxMat(instance.palette[0]);
    const Mat_t vp = FxMat(viewProj);
    const Mat_t d = FxDecodeMatrix();
    // The length of the world's first row, 2 for FxWorld. Dividing by it takes the uniform scale
    // out of the D x N expected in c19 to c22.
    const double length = std::sqrt(w.m[0][0] * w.m[0][0] + w.m[0][1] * w.m[0][1] + w.m[0][2] * w.m[0][2]);

    // Flags 0: packed world, then the unit-scaled D x N.
    FXSetInstanceConstants(&instance, false);
    ExpectPacked(VertexRegister(15), instance.palette[0], "packed world");
    ExpectTransposed(VertexRegister(19), FxMul(d, FxLinear(instance.palette[0])), 1.0 / length, "unit D x N");
    // The third component of c8 follows the instance and holds the reciprocal of its position
    // scale.
    EXPECT_EQ(VertexRegister(8)[2], 1.0f / 256.0f);
    // Flag 1: the world transposed; the shadow pass's (D x W) x VP / scale.
    instance.meshFlags = 0x1;
    // The second argument selects the shadow pass, where c19 to c22 hold the full transform to
    // clip space divided by the position scale.
    FXSetInstanceConstants(&instance, true);
    ExpectTransposed(VertexRegister(15), w, 1.0, "transposed world");
    ExpectTransposed(VertexRegister(19), FxMul(FxMul(d, w), vp), 1.0 / 256.0, "shadow transform");

    // Instanced: one transform per set bit of the entry mask from c48.
    instance.meshFlags = 0x8;
    instance.used = 3;
    for (int k = 0; k < 3; ++k) {
        // Each entry gets its own angle (0.3, 0.6, 0.9) and x offset (0, 4, 8), so a copy taken
        // from the wrong entry cannot match.
        platform::D3DXMatrixRotationY(&instance.palette[k], 0.3f * float(k + 1));
        instance.palette[k]._41 = float(k) * 4.0f;
    }
    // Selected entries are packed without gaps: mask 0b101 puts entry 0 in c48 to c51 and entry 2
    // in c52 to c55.
    const struct {
        std::uint32_t mask;
        std::vector<int> drawn;
    } masks[] = {{0b101, {0, 2}}, {0, {}}, {0b010, {1}}};
    for (const auto& m : masks) {
        instance.mask = m.mask;
        instance.scale = 128.0f;
        // Twelve registers are room for all three copies. They are marked again for each mask, so
        // transforms left by the previous one do not count.
        Sentinel(48, 12);
        Sentinel(8, 1);
        FXSetInstanceConstants(&instance, false);
        for (std::size_t k = 0; k < m.drawn.size(); ++k)
            ExpectPacked(VertexRegister(48 + 4 * static_cast<std::uint32_t>(k)), instance.palette[m.drawn[k]], "copy");
        // The register after the last copy must still hold the mark: c56 for mask 0b101, and c48
        // itself for the empty mask.
        EXPECT_EQ(VertexRegister(48 + 4 * static_cast<std::uint32_t>(m.drawn.size()))[0], -7.0f) << m.mask;
        EXPECT_EQ(VertexRegister(8)[2], 1.0f / 128.0f) << "c8 also for mask " << m.mask;
    }
    // The instanced shadow pass: D x B, with profile -1 also x VP.
    instance.mask = 0b100;
    // Only bit 2 is set, so the third entry is expected in the first slot, c48.
    FXSetInstanceConstants(&instance, true);
    ExpectTransposed(VertexRegister(48), FxMul(d, FxMat(instance.palette[2])), 1.0, "shadow copy");
    // SetUp puts the profile back to 0, so this value does not carry over into the next test.
    FxTestProfile() = -1;
    FXSetInstanceConstants(&instance, true);
    ExpectTransposed(VertexRegister(48), FxMul(FxMul(d, FxMat(instance.palette[2])), vp), 1.0, "shadow copy, no profile");
}

TEST_F(FxGlobalsTest, PermutationWordTable) {
    RenderTextureObject_c* map = Texture();
    // Mode 1 together with a map gives 0x800, and fog mode 5 below gives 0x80. The global word
    // thus brings 0x880 to the cases, less what a case removes.
    FXSetShadowMode(1);
    FXSetShadowMap(map, nullptr);
    FogParams_t fog;
    fog.mode = 5;
    FXSetFog(&fog);  // global fog bits 0x80
    struct PermutationCase {
        std::uint32_t shaderFlags, meshFlags, materialFlags;
        bool shadowMesh, fourSample;
        std::uint32_t want;
    };
    // The last row traced: 0x30 passes from the instance, 0x80 and 0x800 come from the globals,
    // and mesh flag 0x2 contains neither 0x8 nor bit 0, so the transform kind is 0. The sum is
    // 0x8B0.
    const PermutationCase cases[] = {
        // fog bits replaced; instance bits 8-10 pass; bit 11 from the global word.
        {0x740, 0x0, 0x0, true, false, 0xF80},
        // 4-sample adds bit 12; the material's 0x200 clears 11; 0x10 sets 3.
        {0x0, 0x0, 0x210, true, true, 0x1088},
        // "r_shadow_mesh" off clears both shadow bits, whatever the instance has.
        {0x1800, 0x0, 0x0, false, true, 0x80},
        // Transform kind: 0x8 -> 5, else bit 0; the instance's low bits do not pass.
        {0x7, 0x8, 0x0, true, false, 0x885},
        {0x7, 0x1, 0x0, true, false, 0x881},
        {0x30, 0x2, 0x0, true, false, 0x8B0},
    };
    FXMaterial_c* material = FXMaterialCreate(FXMaterialCode_Solid);
    FxFakeInstance_c instance;
    for (const PermutationCase& c : cases) {
        instance.shaderFlags = c.shaderFlags;
        instance.meshFlags = c.meshFlags;
        // One material serves all the cases, so its flags are overwritten each time and do not add
        // up.
        material->flags = c.materialFlags;
        g_r_shadow_mesh = c.shadowMesh;
        FXShadowFourSample = c.fourSample;
        EXPECT_EQ(FXGetPermutation(material, &instance), c.want) << std::hex << c.shaderFlags << " " << c.meshFlags;
        const std::uint32_t flags = FXGetPermutationFlags();
        // Bits 0 to 2 and 8 to 10 depend on the mesh and its instance, so the global word must
        // leave them clear.
        EXPECT_EQ(flags & 0x707u, 0u);
        // The global word keeps 0x1000 even with "r_shadow_mesh" off; in the third case it is
        // FXGetPermutation that drops the bit.
        EXPECT_EQ((flags & 0x1000u) != 0, c.fourSample);
    }
    material->Release();
}

TEST_F(FxGlobalsTest, BindingSetsAddressingAndFilters) {
    RenderTextureObject_c* plain = Texture();
    RenderTextureObject_c* map = Texture();
    FXSetShadowMap(map, nullptr);
    g_r_filter = 1;
    using platform::D3DSAMP_ADDRESSU;
    using platform::D3DSAMP_ADDRESSW;
    using platform::D3DSAMP_MAGFILTER;
    using platform::D3DSAMP_MINFILTER;
    using platform::D3DSAMP_MIPFILTER;

    // A null texture leaves the stage untouched: no sampler state and no SetTexture call reaches
    // the device.
    FXBindTexture(2, nullptr, 3, true);
    EXPECT_TRUE(Calls("SetSamplerState(2,").empty());
    EXPECT_TRUE(Calls("SetTexture(2").empty());

    FXBindTexture(3, plain, 3, true);
    EXPECT_EQ(Sampler(3, D3DSAMP_ADDRESSU), 3);
    EXPECT_EQ(Sampler(3, D3DSAMP_ADDRESSW), 3);
    EXPECT_EQ(Sampler(3, D3DSAMP_MINFILTER), platform::D3DTEXF_LINEAR) << "\"r_filter\" 1: trilinear";
    EXPECT_EQ(Sampler(3, D3DSAMP_MIPFILTER), platform::D3DTEXF_LINEAR);
    EXPECT_EQ(Calls("SetTexture(3").size(), 1u);

    // The current shadow map is sampled with point filters whatever the caller asks for, unlike
    // the plain texture above.
    for (bool filtered : {true, false}) {
        platform::d3d9null::call_log().clear();
        // The bool adds 0 or 1, so true uses stage 5 and false stage 4. With the log cleared as
        // well, the states read belong to this bind alone.
        FXBindTexture(4 + filtered, map, 1, filtered);
        const std::uint32_t stage = 4 + filtered;
        EXPECT_EQ(Sampler(stage, D3DSAMP_MINFILTER), platform::D3DTEXF_POINT) << filtered;
        EXPECT_EQ(Sampler(stage, D3DSAMP_MAGFILTER), platform::D3DTEXF_POINT) << filtered;
        EXPECT_EQ(Sampler(stage, D3DSAMP_MIPFILTER), platform::D3DTEXF_POINT) << filtered;
        EXPECT_EQ(Sampler(stage, D3DSAMP_ADDRESSU), 1);
    }
    FXSetShadowMap(nullptr, nullptr);
}

// A long recorded run keeps its newest lines within the record's limit.
TEST_F(FxGlobalsTest, TheCallRecordStaysBoundedAndKeepsTheNewestLines) {
    FXCallLog().clear();
    // Enough calls to pass the limit several times, so the record has to be trimmed more than
    // once.
    const std::size_t total = 3 * kFXCallLogLimit + 5;
    for (std::size_t k = 0; k < total; ++k) {
        if (k + 1 == total) {
            FogParams_t fog;
            fog.mode = 5;
            FXSetFog(&fog);
        } else {
            // The value alternates, 1 for even k and 2 for odd, which lets the order of the newest
            // lines be checked at the end.
            FXSetGlobalScalars(k % 2 == 0 ? 1.0f : 2.0f, 0.0f);
        }
        // Tested after each call, so the record may not exceed the limit even for a moment between
        // two trims.
        ASSERT_LE(FXCallLog().size(), kFXCallLogLimit) << k;
    }
    // Trimming may discard older lines in bulk, but at least half the limit must be left after a
    // long run.
    EXPECT_GE(FXCallLog().size(), kFXCallLogLimit / 2);
    EXPECT_EQ(FXCallLog().back(), "FXSetFog(5)");
    // Relies on an even kFXCallLogLimit: total is then odd, so the last scalar call, at k = total
    // - 2, is odd too and passes 2.
    EXPECT_EQ(FXCallLog()[FXCallLog().size() - 2], "FXSetGlobalScalars(2, 0)") << "the order is kept";
    EXPECT_EQ(FXCallLog()[FXCallLog().size() - 3], "FXSetGlobalScalars(1, 0)");
}

// With recording off (a running game) the watched calls and a recording
// stand-in still do their work but keep and format nothing; the lines
// recorded before stay. On again, the calls are recorded.
TEST_F(FxGlobalsTest, RecordingOffKeepsNothingAndStillBinds) {
    RenderTextureObject_c* plain = Texture();
    FXCallLog().clear();
    // One line recorded while recording is still on; it must come through the quiet part below
    // unchanged.
    FXSetGlobalScalars(1.0f, 0.0f);
    ASSERT_EQ(FXCallLog().size(), 1u);

    FXSetCallRecording(false);
    EXPECT_FALSE(FXCallRecording());
    platform::d3d9null::call_log().clear();
    // Device calls are logged separately by the null device, so this bind can be seen there
    // although the FX record stays silent.
    FXBindTexture(3, plain, 2, false);
    FogParams_t fog;
    fog.mode = 4;
    FXSetFog(&fog);
    FXSetGlobalScalars(2.0f, 0.0f);
    FXMaterial_c* recorder = FXMaterialCreateRecorder("FxGlobalsStandIn");
    const float values[4] = {1, 2, 3, 4};
    recorder->SetConstantArray("g_vOmni", 0, values, 1);
    recorder->SetParamFloat("fHeightScale", 16.0f);
    recorder->Release();
    // A direct call to the recording function is dropped too, not just the lines written by the
    // watched calls.
    FXRecordCall("kept out");
    EXPECT_EQ(FXCallLog(), (std::vector<std::string>{"FXSetGlobalScalars(1, 0)"}));
    EXPECT_EQ(Calls("SetTexture(3").size(), 1u) << "the bind itself still happens";
    EXPECT_EQ(Sampler(3, platform::D3DSAMP_ADDRESSU), 2);
    EXPECT_EQ(Sampler(3, platform::D3DSAMP_MINFILTER), platform::D3DTEXF_POINT);

    FXSetCallRecording(true);
    // The same bind as before, now recorded with stage, address mode and the filter flag as 0.
    FXBindTexture(3, plain, 2, false);
    EXPECT_EQ(FXCallLog().back(), "FXBindTexture(3, texture, 2, 0)");
}

// A recorder registered under a decal's class name stands in for the class
// (what the drawing's tests watch); without it the class is the layer's own.
TEST_F(FxGlobalsTest, RegisteredRecordersStandInForTheDecalClasses) {
    const struct {
        std::int32_t code;
        const char* name;
        const char* family;
    } codes[] = {{FXMaterialCode_AlphaDecal, "FXMaterial_K_AlphaDecal_c", "k_alphadecal"},
                 {FXMaterialCode_AlphaDecalHF, "FXMaterial_K_AlphaDecalHF_c", "k_alphadecalhf"}};
    FXCallLog().clear();
    // The factory is looked up by class name when a material is created, so it must be in place
    // before FXMaterialCreate is called with the code.
    FXMaterialRegisterClass("FXMaterial_K_AlphaDecal_c",
                            [] { return FXMaterialCreateRecorder("FXMaterial_K_AlphaDecal_c"); });
    FXMaterialRegisterClass("FXMaterial_K_AlphaDecalHF_c",
                            [] { return FXMaterialCreateRecorder("FXMaterial_K_AlphaDecalHF_c"); });
    for (const auto& c : codes) {
        FXMaterial_c* m = FXMaterialCreate(c.code);
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_STREQ(m->GetClassName(), c.name);
        const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // The count is in registers of four floats, so 2 covers all eight values, and the record
        // prints them in one line.
        m->SetConstantArray("g_vOmni", 0, values, 2);
        m->SetParamFloat("fHeightScale", 16.0f);
        m->Release();
    }
    FXMaterialRegisterClass("FXMaterial_K_AlphaDecal_c", nullptr);
    FXMaterialRegisterClass("FXMaterial_K_AlphaDecalHF_c", nullptr);
    // The full record is compared, so creating and releasing the recorders must add no lines of
    // their own.
    EXPECT_EQ(FXCallLog(),
              (std::vector<std::string>{"SetConstantArray(FXMaterial_K_AlphaDecal_c, g_vOmni, 0, 1 2 3 4 5 6 7 8)",
                                        "SetParamFloat(FXMaterial_K_AlphaDecal_c, fHeightScale, 16)",
                                        "SetConstantArray(FXMaterial_K_AlphaDecalHF_c, g_vOmni, 0, 1 2 3 4 5 6 7 8)",
                                        "SetParamFloat(FXMaterial_K_AlphaDecalHF_c, fHeightScale, 16)"}));
    for (const auto& c : codes) {
        FXMaterial_c* m = FXMaterialCreate(c.code);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetClassName(), c.family);
        EXPECT_EQ(m->GetClassCode(), c.code);
        m->Release();
    }
}

}  // namespace fx_globals_test
