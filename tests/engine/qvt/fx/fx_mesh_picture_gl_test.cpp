// A box in the mesh layout (vertex format 5: packed position, the normal as
// a colour, texture coordinates in 1/2048, bone indices and weights) drawn
// on the OpenGL renderer (Mesa's llvmpipe) at 128 x 128: with k_diffuse,
// k_specular, k_specularenv and k_texture as a rigid mesh (transform kind 0)
// and as a one-influence skinned copy (kind 1) whose bone places it as the
// rigid copy's world matrix does; and with the depth material's alpha test.
#include "tests/engine/qvt/fx/fx_device_fixture.h"

#include "engine/qvt/fx/fx_init.h"
#include "engine/qvt/fx/fx_instance.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace fx_mesh_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using namespace platform;

constexpr int kSize = 128;
constexpr float kPackScale = 512.0f;

struct FxBoxVertex_t {
    std::int16_t x, y, z, w;
    std::uint32_t normal;
    std::int16_t u, v;
    std::uint32_t indices;  // TEXCOORD2
    std::uint32_t weights;  // TEXCOORD1
};
static_assert(sizeof(FxBoxVertex_t) == 24);

int FxBoxLuma(std::uint32_t c) {
    return static_cast<int>(((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10;
}

class FxBoxInstance_c final : public FXInstance_i {
public:
    const D3DXMATRIX* FXPalette() const override { return &world; }
    std::int32_t FXPaletteEntriesUsed() const override { return 1; }
    std::uint32_t FXEntryMask() const override { return 1; }
    std::uint32_t FXShaderFlags() const override { return 0; }
    std::uint32_t FXMeshFlags() const override { return meshFlags; }
    std::uint32_t FXColour() const override { return 0xFFFFFFFFu; }
    bool FXInstanced() const override { return false; }
    float FXPositionScale() const override { return kPackScale; }

    D3DXMATRIX world;
    std::uint32_t meshFlags = 0;
};

class FxMeshPictureGlTest : public fx_test::FxDeviceTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        FxDeviceTest::SetUp();
        FXInit();
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), D3D_OK);
        D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        pitch_ = desc.Width;
        // The unit cube's corners (0..1 once unpacked), four a face, the
        // face's outward normal and texture coordinates 0..1 across it.
        std::vector<FxBoxVertex_t> v;
        std::vector<std::uint16_t> indices;
        const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
        for (int f = 0; f < 6; ++f) {
            const int n = axes[f][2], a = axes[f][0], b = axes[f][1];
            const int side = f % 2;  // 0: the low face, 1: the high face
            const auto base = static_cast<std::uint16_t>(v.size());
            for (int k = 0; k < 4; ++k) {
                const int ca = k & 1, cb = k >> 1;
                int p[3];
                p[n] = side;
                p[a] = ca;
                p[b] = cb;
                float nv[3] = {0.5f, 0.5f, 0.5f};
                nv[n] = side ? 1.0f : 0.0f;
                const auto byte = [](float x) { return static_cast<std::uint32_t>(x * 255.0f + 0.5f); };
                FxBoxVertex_t out{};
                out.x = static_cast<std::int16_t>(p[0] * kPackScale);
                out.y = static_cast<std::int16_t>(p[1] * kPackScale);
                out.z = static_cast<std::int16_t>(p[2] * kPackScale);
                out.w = 0;
                out.normal = 0xFF000000u | byte(nv[0]) << 16 | byte(nv[1]) << 8 | byte(nv[2]);
                out.u = static_cast<std::int16_t>(2048 * ca);
                out.v = static_cast<std::int16_t>(2048 * cb);
                out.indices = 0;            // bone 0 in every component
                out.weights = 0xFFFFFFFFu;  // weight 1
                v.push_back(out);
            }
            indices.insert(indices.end(), {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2),
                                           static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 1),
                                           static_cast<std::uint16_t>(base + 3)});
        }
        ASSERT_EQ(g_pD3DDevice->CreateVertexBuffer(static_cast<UINT>(v.size() * sizeof v[0]), 0, 0, D3DPOOL_MANAGED,
                                                   &vb_, nullptr),
                  D3D_OK);
        void* p = nullptr;
        vb_->Lock(0, 0, &p, 0);
        std::memcpy(p, v.data(), v.size() * sizeof v[0]);
        vb_->Unlock();
        ASSERT_EQ(g_pD3DDevice->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16,
                                                  D3DPOOL_MANAGED, &ib_, nullptr),
                  D3D_OK);
        ib_->Lock(0, 0, &p, 0);
        std::memcpy(p, indices.data(), indices.size() * 2);
        ib_->Unlock();
        const D3DXVECTOR3 eye{0.0f, 0.0f, -5.0f}, look{0.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
        D3DXMatrixLookAtLH(&view_, &eye, &look, &up);
        D3DXMatrixPerspectiveFovLH(&projection_, 0.8f, 1.0f, 0.5f, 20.0f);
        // The box turned to show its front (-z), top (+y) and right (+x)
        // faces, shrunk a little and lifted.
        D3DXMATRIX ry, rx, s, t;
        D3DXMatrixRotationY(&ry, 0.6f);
        D3DXMatrixRotationX(&rx, -0.5f);
        D3DXMatrixScaling(&s, 0.8f, 0.8f, 0.8f);
        D3DXMatrixTranslation(&t, 0.0f, 0.1f, 0.0f);
        D3DXMATRIX sr, srx;
        D3DXMatrixMultiply(&sr, &s, &ry);
        D3DXMatrixMultiply(&srx, &sr, &rx);
        D3DXMatrixMultiply(&world_, &srx, &t);
        // The sun shines straight down onto the top face, along the side
        // faces.
        D3DXVECTOR3 up0{0.0f, 1.0f, 0.0f}, top;
        D3DXVec3TransformNormal(&top, &up0, &world_);
        D3DXVec3Normalize(&top, &top);
        FXSetLighting(Vec4_t{-top.x, -top.y, -top.z, 0.0f}, Vec4_t{0.15f, 0.15f, 0.15f, 1.0f},
                      Vec4_t{0.9f, 0.9f, 0.9f, 1.0f}, 1.0f, nullptr);
        FXSetLightingKeyColours(Vec4_t{}, Vec4_t{}, Vec4_t{}, Vec4_t{}, Vec4_t{});
        // The water level far below: no deep-water tint.
        FXSetWaterConstant0(-1000.0f);
        FXSetWaterConstant1(0.0f);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;
        for (FXMaterial_c* m : made_) m->Release();
        for (RenderTextureObject_c* t : own_) RenderReleaseObject(t);
        if (vb_ != nullptr) vb_->Release();
        if (ib_ != nullptr) ib_->Release();
        if (back_ != nullptr) back_->Release();
        FXShutdown();
        FxDeviceTest::TearDown();
        d3d9gl::Uninstall();
    }
    FXMaterial_c* Make(std::int32_t code) {
        FXMaterial_c* m = FXMaterialCreate(code);
        EXPECT_NE(m, nullptr);
        made_.push_back(m);
        return m;
    }
    // A 64 x 64 texture from a texel function (0xAARRGGBB).
    template <class F>
    RenderTexture_c* Image(F texel) {
        std::vector<std::uint8_t> bytes(64 * 64 * 4);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const std::uint32_t c = texel(x, y);
                std::memcpy(&bytes[static_cast<std::size_t>(y * 64 + x) * 4], &c, 4);
            }
        auto* t = new RenderTexture_c(64, 64, D3DFMT_A8R8G8B8, 1, bytes.data(), D3DPOOL_MANAGED, 0);
        t->m_alpha = 1;
        own_.push_back(t);
        return t;
    }
    // Draws the box: rigid (its world matrix) or skinned (world identity,
    // bone 0 = the decode of the packed corners then the world matrix).
    std::vector<std::uint32_t> Draw(FXMaterial_c* m, std::uint32_t word, bool skinned) {
        D3DVIEWPORT9 vp{0, 0, kSize, kSize, 0.0f, 1.0f};
        g_pD3DDevice->SetViewport(&vp);
        g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        FXSetViewMatrix(&view_);
        FXSetProjectionMatrix(&projection_);
        FXSetFog(nullptr);
        FXObjectParams_t object;
        object.tint = Vec4_t{1, 1, 1, 1};
        m->BindPass(0, word, object);
        FXSetObjectConstants();
        FxBoxInstance_c instance;
        if (skinned) {
            D3DXMatrixIdentity(&instance.world);
            instance.meshFlags = 0x1u;
            D3DXMATRIX decode, bone;
            D3DXMatrixScaling(&decode, 2.0f, 2.0f, 2.0f);
            decode._41 = decode._42 = decode._43 = -1.0f;
            D3DXMatrixMultiply(&bone, &decode, &world_);
            // The first three rows of the transpose, as the mesh drawing
            // writes a bone.
            float rows[3][4];
            for (int c = 0; c < 3; ++c)
                for (int e = 0; e < 4; ++e) rows[c][e] = bone.m[e][c];
            RenderSetVertexShaderConstantF(48, &rows[0][0], 3);
        } else {
            instance.world = world_;
        }
        FXSetInstanceConstants(&instance, false);
        // Both windings of the test box are drawn; the depth test keeps the
        // near faces.
        g_pD3DDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        RenderSetVertexFormat(5);
        hw3d2::ShadersManager::instance()->commit();
        g_pD3DDevice->SetStreamSource(0, vb_, 0, sizeof(FxBoxVertex_t));
        g_pD3DDevice->SetIndices(ib_);
        g_pD3DDevice->BeginScene();
        EXPECT_EQ(g_pD3DDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), D3D_OK);
        g_pD3DDevice->EndScene();
        g_pD3DDevice->SetStreamSource(0, nullptr, 0, 0);
        g_pD3DDevice->SetIndices(nullptr);
        const auto bytes = d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                std::uint32_t t;
                std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * pitch_ + static_cast<std::size_t>(x)) * 4], 4);
                out.push_back(t & 0x00FFFFFFu);
            }
        return out;
    }
    // The pixel of a point of the unit cube (0..1 on each axis).
    void Project(float cx, float cy, float cz, int* x, int* y) const {
        const D3DXVECTOR3 local{2.0f * cx - 1.0f, 2.0f * cy - 1.0f, 2.0f * cz - 1.0f};
        D3DXMATRIX wvp, vp;
        D3DXMatrixMultiply(&vp, &view_, &projection_);
        D3DXMatrixMultiply(&wvp, &world_, &vp);
        D3DXVECTOR3 ndc;
        D3DXVec3TransformCoord(&ndc, &local, &wvp);
        *x = std::clamp(static_cast<int>((ndc.x + 1.0f) * 0.5f * kSize), 0, kSize - 1);
        *y = std::clamp(static_cast<int>((1.0f - ndc.y) * 0.5f * kSize), 0, kSize - 1);
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& picture, int x, int y) {
        return picture[static_cast<std::size_t>(y) * kSize + x];
    }

    IDirect3DSurface9* back_ = nullptr;
    UINT pitch_ = 0;
    IDirect3DVertexBuffer9* vb_ = nullptr;
    IDirect3DIndexBuffer9* ib_ = nullptr;
    D3DXMATRIX view_, projection_, world_;
    std::vector<FXMaterial_c*> made_;
    std::vector<RenderTextureObject_c*> own_;
};

TEST_F(FxMeshPictureGlTest, SkinnedCopyMatchesTheRigidBoxAndTheSunlitFaceIsBrighter) {
    // Kind 0 and kind 1, both with the position scale: the diffuse family
    // and the specular, environment and unlit families, which place their
    // vertices through the same include.
    RenderTexture_c* grey = Image([](int, int) { return 0xFFC0C0C0u; });
    std::vector<std::uint32_t> rigid;
    for (std::int32_t code : {15, 16, 20, 7}) {
        SCOPED_TRACE(code);
        FXMaterial_c* m = Make(code);
        m->SetParamTexture("texDiffuse", grey);
        rigid = Draw(m, 0x440, false);
        const std::vector<std::uint32_t> skinned = Draw(m, 0x441, true);
        int covered = 0, wrong = 0;
        for (std::size_t i = 0; i < rigid.size(); ++i) {
            covered += rigid[i] != 0;
            int worst = 0;
            for (int s = 0; s < 24; s += 8)
                worst = std::max(worst, std::abs(static_cast<int>((rigid[i] >> s) & 255) -
                                                 static_cast<int>((skinned[i] >> s) & 255)));
            wrong += worst > 2;
        }
        EXPECT_GT(covered, kSize * kSize / 10) << "the box fills part of the picture";
        EXPECT_LE(wrong, 16) << "the skinned copy lies where the rigid one does, shaded alike";
    }

    // The top face looks up into the sun; the side face (+x) gets none of it.
    int tx, ty, lx, ly;
    Project(0.5f, 1.0f, 0.5f, &tx, &ty);
    Project(1.0f, 0.5f, 0.5f, &lx, &ly);
    ASSERT_NE(At(rigid, tx, ty), 0u);
    ASSERT_NE(At(rigid, lx, ly), 0u);
    EXPECT_GT(FxBoxLuma(At(rigid, tx, ty)), FxBoxLuma(At(rigid, lx, ly)) + 30);
}

TEST_F(FxMeshPictureGlTest, DepthAlphaTestCutsTexelsAtOrBelowTheCut) {
    FXMaterial_c* m = Make(0);
    // Left half of the texture alpha 100, right half 200 (the cut is 128);
    // a thin column at the cut itself is dropped too.
    m->SetParamTexture("texDiffuse", Image([](int x, int) -> std::uint32_t {
                           if (x >= 28 && x < 36) return 0x80FFFFFFu;
                           return x < 32 ? 0x64FFFFFFu : 0xC8FFFFFFu;
                       }));
    EXPECT_EQ(m->alphacut, 128);
    const std::vector<std::uint32_t> cut = Draw(m, 0x408, false);
    // The front face (z = 0): u runs along x, v along y.
    const struct {
        float u;
        bool kept;
    } points[] = {{0.15f, false}, {0.3f, false}, {0.5f, false}, {0.7f, true}, {0.85f, true}};
    for (const auto& p : points) {
        int x, y;
        Project(p.u, 0.5f, 0.0f, &x, &y);
        EXPECT_EQ(At(cut, x, y) != 0, p.kept) << "u " << p.u;
    }
    // Without bit 3 nothing is cut.
    const std::vector<std::uint32_t> whole = Draw(m, 0x400, false);
    int x, y;
    Project(0.15f, 0.5f, 0.0f, &x, &y);
    EXPECT_NE(At(whole, x, y), 0u);
}

}  // namespace fx_mesh_picture_gl_test
