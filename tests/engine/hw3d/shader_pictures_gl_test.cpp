// The library's programs drawing on the OpenGL renderer (Mesa's llvmpipe)
// at 64 x 64, view and projection identity (world x, y are the screen's,
// pixel column c at x = c / 32 − 1, row r at y = 1 − r / 32): bones move
// skinned vertices, a shadow map dims the lit pass by its strength, the lit
// pass lights a hemisphere with its specular and reflects a sphere map, the
// additive pass attenuates a positioned light by its falloff kind and tints
// it by a projected or a cube light texture, and the screen programs compute their
// functions (Psp texture functions, tone mapping, cosine up-sampling, depth
// of field, the depth and normal displays, the unlit 3D program).
#include "engine/hw3d/manager.h"
#include "engine/hw3d/material.h"
#include "engine/hw3d/shader_library.h"
#include "platform/d3d9/shader_tokens.h"
#include "tests/engine/hw3d/full_vertex_support.h"
#include "tests/engine/hw3d/gl_standalone_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace hw3d_shader_pictures {

using namespace platform;
using namespace hw3d;
using hw3d_test::FullVertex;

constexpr int kSize = 64;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

// A rectangle of two triangles, split into n × n cells (vertices on the
// cell corners), at depth z, each vertex filled in by `fill`.
template <typename Fill>
std::vector<FullVertex> grid(float x0, float y0, float x1, float y1, float z, int n, Fill fill) {
    std::vector<FullVertex> out;
    const auto corner = [&](int i, int j) {
        FullVertex v;
        const float u = static_cast<float>(i) / static_cast<float>(n), w = static_cast<float>(j) / static_cast<float>(n);
        v.position[0] = x0 + (x1 - x0) * u;
        v.position[1] = y0 + (y1 - y0) * w;
        v.position[2] = z;
        v.uv0[0] = v.uv1[0] = u;
        v.uv0[1] = v.uv1[1] = 1.0f - w;
        fill(v);
        return v;
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (auto [a, b] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}})
                out.push_back(corner(i + a, j + b));
    return out;
}
std::vector<FullVertex> rect(float x0, float y0, float x1, float y1, float z = 0.0f) {
    return grid(x0, y0, x1, y1, z, 1, [](FullVertex&) {});
}

class Hw3dShaderPicturesGl : public hw3d_test::GlStandaloneTest {
protected:
    void SetUp() override {
        startGl(kSize);
        if (!started()) return;
        d = ManagerImpWinDx9::boundDevice();
        ASSERT_NE(d, nullptr);
        m->setViewProjection(kIdentity, kIdentity);
        m->setCullMode(D3DCULL_NONE);
        record.textures = &textures;
    }
    void releaseObjects() override {
        stream.release();
        owned.clear();
        for (IDirect3DVertexShader9* s : vertexShaders) s->Release();
        for (IDirect3DPixelShader9* s : pixelShaders) s->Release();
        vertexShaders.clear();
        pixelShaders.clear();
    }

    // A texture of A8R8G8B8 texels (or R32F values), point-sampled and
    // clamped, owned by the test.
    TextureDx* texture(UINT w, UINT h, D3DFORMAT format, const void* texels) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(d->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        if (!t) return nullptr;
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                        static_cast<const std::uint8_t*>(texels) + static_cast<std::size_t>(y) * w * 4, w * 4);
        t->UnlockRect(0);
        auto owner = std::make_unique<TextureDx>();
        owner->attach(t);
        owner->width = w;
        owner->height = h;
        owner->minFilter = owner->magFilter = D3DTEXF_POINT;
        owner->mipFilter = D3DTEXF_NONE;
        owner->addressU = owner->addressV = D3DTADDRESS_CLAMP;
        owned.push_back(std::move(owner));
        return owned.back().get();
    }

    void begin() {
        m->beginRender();
        RenderTargetDx* main = m->getRenderTarget();
        main->setClearColor(0xFF000000u);
        main->select(0, true);
        main->clear(CLEAR_COLOUR);
        m->setDepthWord(ManagerImpWinDx9::D0);
        m->setAlphaWord(ManagerImpWinDx9::A0);
    }
    void draw(const std::vector<FullVertex>& vertices) {
        ASSERT_TRUE(stream.bind(d, vertices));
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size() / 3)), D3D_OK);
    }
    // Ends the frame and keeps the picture.
    void end() {
        m->endRender();
        RenderTargetDx* main = m->getRenderTarget();
        std::uint32_t pitch = 0;
        const auto* bits = static_cast<const std::uint8_t*>(main->lockPixels(pitch));
        ASSERT_NE(bits, nullptr);
        picture.assign(kSize * kSize, 0);
        for (int y = 0; y < kSize; ++y) std::memcpy(&picture[y * kSize], bits + static_cast<std::size_t>(y) * pitch, kSize * 4);
        main->unlockPixels();
    }
    // The mean column of the pixels with red above half on a row.
    double litCentre(int row) const {
        double sum = 0;
        int n = 0;
        for (int x = 0; x < kSize; ++x)
            if (at(x, row).r > 128) {
                sum += x;
                ++n;
            }
        return n ? sum / n : -1.0;
    }
    Rgba at(int x, int y) const {
        const std::uint32_t c = picture[static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x)];
        return {static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255),
                static_cast<int>(c >> 24)};
    }

    // The lit base pass with a uniform ambient cube of `grey`.
    void drawLit(const std::vector<FullVertex>& v, float grey, const LightContext& light, const float* bones,
                 std::int32_t count, std::int32_t skin, bool vertexColour = false) {
        MaterialLight3D& lit = m->light3D();
        float cube[24];
        std::fill(cube, cube + 24, grey);
        lit.setObject(&record, &light, vertexColour);
        lit.setAmbientCube(cube);
        lit.setBones(bones, count, skin);
        lit.apply();
        draw(v);
    }
    void drawAdded(const std::vector<FullVertex>& v, const LightContext& light) {
        MaterialAddLight3D& add = m->addLight3D();
        add.setObject(&record, &light, false);
        add.setBones(kIdentity, 1, 0);
        add.apply();
        draw(v);
    }

    // Binds a library file's variant straight from its token array (so
    // profiles play no part) and forgets the manager's shader cache.
    void bindVertex(const char* file, DWORD variant) {
        IDirect3DVertexShader9* s = nullptr;
        const std::vector<DWORD> t = MakeShaderTokens(D3DVS_VERSION(2, 0), shaderFileProgram(file), variant);
        ASSERT_EQ(d->CreateVertexShader(t.data(), &s), D3D_OK);
        vertexShaders.push_back(s);
        d->SetVertexShader(s);
        m->currentVertexShader = nullptr;
    }
    void bindPixel(const char* file, DWORD variant) {
        IDirect3DPixelShader9* s = nullptr;
        const std::vector<DWORD> t = MakeShaderTokens(D3DPS_VERSION(2, 0), shaderFileProgram(file), variant);
        ASSERT_EQ(d->CreatePixelShader(t.data(), &s), D3D_OK);
        pixelShaders.push_back(s);
        d->SetPixelShader(s);
        m->currentPixelShader = nullptr;
    }
    // A screen program over the whole target: "fixed.vsl" with TEXTURE0
    // (or the given vertex file), pixel positions through vOffset, the
    // pixel constants from register 0.
    void drawScreen(const char* pixelFile, DWORD variant, const std::vector<std::array<float, 4>>& constants,
                    D3DCOLOR vertexColour = 0xFFFFFFFFu, const char* vertexFile = "fixed.vsl",
                    DWORD vertexVariant = 2) {
        const float size = static_cast<float>(kSize);
        const float offset[4] = {1.0f / size, -1.0f / size, -0.5f - 0.5f / size, 0.5f + 0.5f / size};
        d->SetVertexShaderConstantF(0, offset, 1);
        if (!constants.empty())
            d->SetPixelShaderConstantF(0, constants[0].data(), static_cast<UINT>(constants.size()));
        bindVertex(vertexFile, vertexVariant);
        bindPixel(pixelFile, variant);
        draw(grid(0, 0, size, size, 0.25f, 1, [&](FullVertex& v) {
            v.colour = vertexColour;
            v.uv0[1] = v.position[1] / size;  // rows from the top
        }));
    }

    IDirect3DDevice9* d = nullptr;
    hw3d_test::FullVertexStream stream;
    std::vector<std::unique_ptr<TextureDx>> owned;
    std::vector<IDirect3DVertexShader9*> vertexShaders;
    std::vector<IDirect3DPixelShader9*> pixelShaders;
    std::vector<std::uint32_t> picture;
    TextureSet textures;
    ObjectMaterialRecord record;
};

TEST_F(Hw3dShaderPicturesGl, BonesMoveSkinnedVerticesByTheirIndicesAndWeights) {
    if (!started()) return;
    // Bone 0 stands still, bone 1 moves one unit along +x.
    float bones[32];
    std::memcpy(bones, kIdentity, sizeof kIdentity);
    std::memcpy(bones + 16, kIdentity, sizeof kIdentity);
    bones[16 + 12] = 1.0f;
    struct Case {
        std::int32_t skin;
        D3DCOLOR weights, indices;  // bytes in memory order
        double shift;               // how far the square moves, in units of x
    };
    const Case cases[] = {
        {0, 0x000000FFu, 0x00000001u, 0.0},           // unskinned: bone 0 alone
        {1, 0x00000000u, 0x00000001u, 1.0},           // one influence takes all the weight: bone 1
        {2, 0x00000080u, 0x00000001u, 128.0 / 255},   // 128/255 on bone 1, the rest on bone 0
        {2, 0x00000080u, 0x00000100u, 127.0 / 255},   // the same weights, bones swapped
        {4, 0x00204020u, 0x01010001u, 1.0 - 64.0 / 255},  // bone 0 takes 64/255, bone 1 the other three
    };
    for (const Case& c : cases) {
        begin();
        drawLit(grid(-0.75f, -0.25f, -0.25f, 0.25f, 0.0f, 1,
                     [&](FullVertex& v) {
                         v.weights = c.weights;
                         v.indices = c.indices;
                     }),
                1.0f, m->defaultLight(), bones, 2, c.skin);
        end();
        // The square spans columns 8 … 23 before the bones; a unit of x is 32.
        EXPECT_NEAR(litCentre(32), 15.5 + 32 * c.shift, 1.0) << "skin " << c.skin << " weights " << std::hex << c.weights;
    }
}

TEST_F(Hw3dShaderPicturesGl, AShadowMapDimsTheLightByItsStrength) {
    if (!started()) return;
    // Left half of the map nearer (0.25) than the square (0.5 after the
    // depth remap): in shadow; right half far (1.0): lit.
    std::vector<float> depths(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) depths[y * 16 + x] = x < 8 ? 0.25f : 1.0f;
    TextureDx* map = texture(16, 16, D3DFMT_R32F, depths.data());
    ASSERT_NE(map, nullptr);
    LightRecord dark;
    dark.type = 0;
    const LightContext context{&dark};
    struct Case {
        float strength;
        std::uint8_t suppression;
    };
    for (const Case& c : {Case{0.5f, 0}, Case{0.5f, 1}, Case{1.0f, 0}, Case{0.25f, 1}}) {
        m->setShadowMap(map, kIdentity);
        m->setShadowStrength(c.strength);
        m->setShadowOffsetSuppression(c.suppression);
        begin();
        drawLit(rect(-1, -1, 1, 1), 0.6f, context, kIdentity, 1, 0);
        end();
        m->clearShadowMap();
        const double lit = 0.6 * 255, shaded = 0.6 * (1.0 - c.strength) * 255;
        for (int y : {16, 32, 48}) {
            EXPECT_NEAR(at(16, y).g, shaded, 2.0) << "strength " << c.strength << " suppression " << int(c.suppression);
            EXPECT_NEAR(at(48, y).g, lit, 2.0) << "strength " << c.strength << " suppression " << int(c.suppression);
        }
    }
    // Without a shadow map the same square is lit everywhere.
    begin();
    drawLit(rect(-1, -1, 1, 1), 0.6f, context, kIdentity, 1, 0);
    end();
    EXPECT_NEAR(at(16, 32).g, 0.6 * 255, 2.0);
}

// The same through a depth texture: the shadow material draws the left
// half into a depth-texture target at depth 0.25 (its depth cleared to 1),
// and the lit pass reads that target's depth as its shadow map.
TEST_F(Hw3dShaderPicturesGl, ADepthTextureShadowMapDimsTheLight) {
    if (!started()) return;
    auto shadow = m->createRenderTarget(16, 16, FORMAT_RT_NONE, DEPTH_TEXTURE);
    ASSERT_NE(shadow, nullptr);
    ASSERT_NE(shadow->getDepthTexture(), nullptr);
    TextureDx* map = shadow->getDepthTexture();
    map->minFilter = map->magFilter = D3DTEXF_POINT;
    map->mipFilter = D3DTEXF_NONE;
    map->addressU = map->addressV = D3DTADDRESS_CLAMP;
    LightRecord dark;
    dark.type = 0;
    const LightContext context{&dark};
    m->beginRender();
    shadow->setClearDepth(1.0f);
    shadow->select(0, true);
    shadow->clear(CLEAR_COLOUR | CLEAR_DEPTH);
    m->setAlphaWord(ManagerImpWinDx9::A0);
    m->setDepthWord(ManagerImpWinDx9::D1);
    MaterialShadow3D& caster = m->shadow3D();
    caster.setFp32Color(false);
    caster.setObject(&record, &context, false);
    caster.setBones(kIdentity, 1, 0);
    caster.apply();
    draw(rect(-1, -1, 0, 1, -0.5f));  // depth 0.5 × −0.5 + 0.5
    m->getRenderTarget()->select(0, true);
    m->getRenderTarget()->clear(CLEAR_COLOUR);
    m->endRender();

    m->setShadowMap(map, kIdentity);
    m->setShadowStrength(0.5f);
    m->setShadowOffsetSuppression(1);
    begin();
    drawLit(rect(-1, -1, 1, 1), 0.6f, context, kIdentity, 1, 0);
    end();
    m->clearShadowMap();
    for (int y : {16, 32, 48}) {
        EXPECT_NEAR(at(16, y).g, 0.6 * 0.5 * 255, 2.0) << y;
        EXPECT_NEAR(at(48, y).g, 0.6 * 255, 2.0) << y;
    }
    shadow.reset();
}

TEST_F(Hw3dShaderPicturesGl, APositionedLightFallsOffByItsKind) {
    if (!started()) return;
    // A light one unit in front of the square's centre (its view moves the
    // world by +1 in z), radius 0.5, outer radius 4.
    LightRecord point;
    point.type = 2;
    point.view[14] = 1.0f;
    point.diffuse[0] = point.diffuse[1] = point.diffuse[2] = 1.0f;
    point.radius = 0.5f;
    point.outerRadius = 4.0f;
    const double a = 0.5, k = a / 4.0, g = 1.0 / (1.0 - k);
    for (std::uint32_t falloff : {0u, 1u, 2u}) {
        point.falloff = falloff;
        begin();
        drawAdded(grid(-1, -1, 1, 1, 0.0f, 8, [](FullVertex&) {}), LightContext{&point});
        end();
        // Grid corners at x = 0, 0.25, 0.5, 0.75 on the middle row.
        for (int i = 0; i < 4; ++i) {
            const double x = 0.25 * i, distance = std::sqrt(x * x + 1.0);
            const double f = std::max(0.0, a * g / std::max(distance, a) - k * g);
            const double attenuation = falloff == 1 ? f : falloff == 2 ? f * f : 1.0;
            const double expected = 255.0 * attenuation / distance;  // the normal's turn: 1 / distance
            EXPECT_NEAR(at(32 + 8 * i, 32).g, expected, 2.5) << "falloff " << falloff << " x " << x;
        }
    }
    // A directional light at 60° from the normal gives half everywhere.
    LightRecord sun;
    sun.type = 1;
    sun.diffuse[0] = sun.diffuse[1] = sun.diffuse[2] = 1.0f;
    const float s = std::sqrt(3.0f) / 2.0f;
    // Its view's third column (the light's direction): (s, 0, 0.5).
    sun.view[2] = s;
    sun.view[10] = 0.5f;
    begin();
    drawAdded(rect(-1, -1, 1, 1), LightContext{&sun});
    end();
    for (int x : {8, 32, 56}) EXPECT_NEAR(at(x, 32).g, 127.5, 2.0) << x;
}

TEST_F(Hw3dShaderPicturesGl, ALightTextureTintsByItsProjection) {
    if (!started()) return;
    // Red on the left texel, green on the right.
    const std::uint32_t texels[2] = {0xFFFF0000u, 0xFF00FF00u};
    TextureDx* slide = texture(2, 1, D3DFMT_A8R8G8B8, texels);
    ASSERT_NE(slide, nullptr);
    LightRecord spot;
    spot.type = 2;
    spot.falloff = 0;
    spot.view[14] = 1.0f;
    spot.diffuse[0] = spot.diffuse[1] = spot.diffuse[2] = 1.0f;
    for (bool withTexture : {false, true}) {
        spot.texture = withTexture ? slide : nullptr;
        begin();
        drawAdded(rect(-1, -1, 1, 1), LightContext{&spot});
        end();
        // u = 0.5 x + 0.75 (the half-texel offset of a two-texel texture).
        const Rgba left = at(8, 32), right = at(56, 32);
        if (withTexture) {
            EXPECT_GT(left.r, 100);
            EXPECT_EQ(left.g, 0);
            EXPECT_EQ(right.r, 0);
            EXPECT_GT(right.g, 100);
        } else {
            EXPECT_EQ(left.r, left.g);
            EXPECT_EQ(right.r, right.g);
            EXPECT_GT(left.r, 100);
        }
    }
}

TEST_F(Hw3dShaderPicturesGl, VertexColourAndLightMapMultiplyTheLitColour) {
    if (!started()) return;
    const std::uint32_t grey = 0xFF808080u;
    textures.lightmap = texture(1, 1, D3DFMT_A8R8G8B8, &grey);
    const auto square = grid(-1, -1, 1, 1, 0.0f, 1, [](FullVertex& v) { v.colour = 0xFFFF8000u; });
    begin();
    drawLit(square, 1.0f, m->defaultLight(), kIdentity, 1, 0, true);
    end();
    // White lit by 1, × the vertex colour (1, 0.5, 0), × the map (0.5).
    const Rgba p = at(32, 32);
    EXPECT_NEAR(p.r, 128, 1);
    EXPECT_NEAR(p.g, 64, 1);
    EXPECT_EQ(p.b, 0);
    textures.lightmap = nullptr;
    begin();
    drawLit(square, 1.0f, m->defaultLight(), kIdentity, 1, 0, false);
    end();
    EXPECT_EQ(at(32, 32).r, 255);
    EXPECT_EQ(at(32, 32).b, 255);
}

TEST_F(Hw3dShaderPicturesGl, BumpReflectionAndSpecularTurnTheLight) {
    if (!started()) return;
    // An ambient cube of six colours: +x red, −z blue, the rest black.
    float cube[24] = {};
    cube[0] = 1.0f;       // +x: red
    cube[4 * 5 + 2] = 1.0f;  // −z: blue
    // A flat square facing the camera (normal −z, tangent +x); a normal map
    // texel (1, 0.5, 0.5) turns the normal to the tangent: +x.
    const std::uint32_t towardsTangent = 0xFFFF8080u;
    TextureDx* bump = texture(1, 1, D3DFMT_A8R8G8B8, &towardsTangent);
    for (bool bumped : {false, true}) {
        textures.bump = bumped ? bump : nullptr;
        begin();
        MaterialLight3D& lit = m->light3D();
        lit.setObject(&record, &m->defaultLight(), false);
        lit.setAmbientCube(cube);
        lit.setBones(kIdentity, 1, 0);
        lit.apply();
        draw(rect(-1, -1, 1, 1, 0.5f));
        end();
        const Rgba p = at(32, 32);
        EXPECT_EQ(p.r, bumped ? 255 : 0);
        EXPECT_EQ(p.b, bumped ? 0 : 255);
    }
    textures.bump = nullptr;

    // Reflection of the camera (at the origin) off the square's centre looks
    // along −z: the cube's −z face (green) by the amount, the others red.
    IDirect3DCubeTexture9* sky = nullptr;
    ASSERT_EQ(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &sky, nullptr), D3D_OK);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(sky->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                static_cast<std::uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = face == 5 ? 0xFF00FF00u : 0xFFFF0000u;
        sky->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    auto skyTexture = std::make_unique<TextureDx>();
    skyTexture->attach(sky);
    skyTexture->width = skyTexture->height = skyTexture->depth = 4;
    textures.reflection = skyTexture.get();
    record.reflection = 0.5f;
    const float black[24] = {};
    begin();
    MaterialLight3D& lit = m->light3D();
    lit.setObject(&record, &m->defaultLight(), false);
    lit.setAmbientCube(black);
    lit.setBones(kIdentity, 1, 0);
    lit.apply();
    draw(rect(-1, -1, 1, 1, 0.5f));
    end();
    EXPECT_EQ(at(32, 32).r, 0);
    EXPECT_NEAR(at(32, 32).g, 128, 1);
    textures.reflection = nullptr;
    owned.push_back(std::move(skyTexture));

    // Specular of a light shining straight in (along +z), power 8, on a
    // black square: 1 at the centre, (1 / √2)^8 where the eye's ray meets the
    // square at 45° (x = 0.5 for the square at depth 0.5).
    LightRecord sun;
    sun.type = 1;
    sun.specular[0] = sun.specular[1] = sun.specular[2] = 1.0f;
    record.diffuse[0] = record.diffuse[1] = record.diffuse[2] = 0.0f;
    record.specular[0] = record.specular[1] = record.specular[2] = 1.0f;
    record.power = 8.0f;
    begin();
    drawAdded(rect(-1, -1, 1, 1, 0.5f), LightContext{&sun});
    end();
    EXPECT_NEAR(at(32, 32).g, 255, 1);
    EXPECT_NEAR(at(48, 32).g, 255 * std::pow(std::sqrt(0.5), 8), 2);
    EXPECT_NEAR(at(48, 32).g, at(16, 32).g, 1);
}

// A sphere map (the lit program's REFLECTION 1) is read at the eye ray
// turned by the normal, x and y halved and moved to 0.5: straight back at
// the square's centre (the map's middle), towards +x and −x off centre.
TEST_F(Hw3dShaderPicturesGl, ASphereMapReflectsTheTurnedEyeRay) {
    if (!started()) return;
    const std::uint32_t texels[3] = {0xFF0000FFu, 0xFFFF0000u, 0xFF00FF00u};  // blue, red, green
    textures.reflection = texture(3, 1, D3DFMT_A8R8G8B8, texels);
    ASSERT_NE(textures.reflection, nullptr);
    record.reflection = 0.5f;
    const float black[24] = {};
    begin();
    MaterialLight3D& lit = m->light3D();
    lit.setObject(&record, &m->defaultLight(), false);
    ShaderInstance* ps = lit.pixelInstance();
    ps->setDefine(ps->findDefine(u"REFLECTION"), 1);
    lit.setAmbientCube(black);
    lit.setBones(kIdentity, 1, 0);
    lit.apply();
    draw(rect(-1, -1, 1, 1, 0.5f));
    end();
    // Off centre at x = ±0.5 (depth 0.5) the ray leaves at 45°: u = 0.5 ± 0.35.
    struct Case {
        int x;
        Rgba want;
    } cases[] = {{32, {128, 0, 0, 0}}, {48, {0, 128, 0, 0}}, {16, {0, 0, 128, 0}}};
    for (const Case& c : cases) {
        const Rgba p = at(c.x, 32);
        EXPECT_NEAR(p.r, c.want.r, 1) << c.x;
        EXPECT_NEAR(p.g, c.want.g, 1) << c.x;
        EXPECT_NEAR(p.b, c.want.b, 1) << c.x;
    }
    textures.reflection = nullptr;
    record.reflection = 0.0f;
}

// A light of type 3 with a cube texture tints by the direction from the
// light (its view matrix, here the identity at the origin): +z (green)
// straight ahead, +x (red) and −x (blue) towards the square's sides.
TEST_F(Hw3dShaderPicturesGl, ACubeLightTextureTintsByTheDirectionFromTheLight) {
    if (!started()) return;
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    const std::uint32_t faces[6] = {0xFFFF0000u, 0xFF0000FFu, 0xFF000000u, 0xFF000000u, 0xFF00FF00u, 0xFF000000u};
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) static_cast<std::uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = faces[face];
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    auto cubeTexture = std::make_unique<TextureDx>();
    cubeTexture->attach(cube);
    cubeTexture->width = cubeTexture->height = cubeTexture->depth = 4;
    cubeTexture->minFilter = cubeTexture->magFilter = D3DTEXF_POINT;
    LightRecord bulb;
    bulb.type = 3;
    bulb.falloff = 0;
    bulb.diffuse[0] = bulb.diffuse[1] = bulb.diffuse[2] = 1.0f;
    bulb.texture = cubeTexture.get();
    begin();
    drawAdded(rect(-1, -1, 1, 1, 0.5f), LightContext{&bulb});
    end();
    const Rgba centre = at(32, 32), right = at(61, 32), left = at(3, 32);
    EXPECT_GT(centre.g, 200);
    EXPECT_EQ(centre.r, 0);
    EXPECT_EQ(centre.b, 0);
    EXPECT_GT(right.r, 60);
    EXPECT_EQ(right.g, 0);
    EXPECT_GT(left.b, 60);
    EXPECT_EQ(left.g, 0);
    owned.push_back(std::move(cubeTexture));
}

// The lit base pass lights a hemisphere: the diffuse colour by
// 0.5 − 0.5 n·l (all of it against the light, half across it, none with
// it), and the specular by the light reflected towards the eye, raised to
// the power: 1 at the centre of a square facing a light shining straight
// in, (1/√2)^8 where the eye's ray meets it at 45°.
TEST_F(Hw3dShaderPicturesGl, TheLitPassLightsAHemisphereAndItsSpecular) {
    if (!started()) return;
    LightRecord sun;
    sun.type = 1;
    sun.diffuse[0] = sun.diffuse[1] = sun.diffuse[2] = 1.0f;
    struct Case {
        float direction[3];
        int want;
    } cases[] = {{{0, 0, 1}, 255}, {{1, 0, 0}, 128}, {{0, 0, -1}, 0}};
    for (const Case& c : cases) {
        for (int k = 0; k < 3; ++k) sun.view[8 + k] = c.direction[k];
        begin();
        drawLit(rect(-1, -1, 1, 1, 0.5f), 0.0f, LightContext{&sun}, kIdentity, 1, 0);
        end();
        EXPECT_NEAR(at(32, 32).g, c.want, 1) << c.direction[0] << "," << c.direction[2];
    }
    // The specular alone: no diffuse colour, white specular of power 8.
    for (int k = 0; k < 3; ++k) sun.view[8 + k] = k == 2 ? 1.0f : 0.0f;
    sun.specular[0] = sun.specular[1] = sun.specular[2] = 1.0f;
    record.diffuse[0] = record.diffuse[1] = record.diffuse[2] = 0.0f;
    record.specular[0] = record.specular[1] = record.specular[2] = 1.0f;
    record.power = 8.0f;
    begin();
    drawLit(rect(-1, -1, 1, 1, 0.5f), 0.0f, LightContext{&sun}, kIdentity, 1, 0);
    end();
    EXPECT_NEAR(at(32, 32).g, 255, 1);
    EXPECT_NEAR(at(48, 32).g, 255 * std::pow(std::sqrt(0.5), 8), 2);
    EXPECT_NEAR(at(16, 32).g, at(48, 32).g, 1);
    record = ObjectMaterialRecord{};
    record.textures = &textures;
}

TEST_F(Hw3dShaderPicturesGl, PspTextureFunctionsTable) {
    if (!started()) return;
    // Texel t, fragment colour f (the vertex colour, P white), E, S.
    const std::uint32_t texel = 0x80CC6633u;
    TextureDx* t = texture(1, 1, D3DFMT_A8R8G8B8, &texel);
    const double tc[4] = {204 / 255.0, 102 / 255.0, 51 / 255.0, 128 / 255.0};
    const double f[4] = {128 / 255.0, 1.0, 64 / 255.0, 1.0};
    const std::array<float, 4> env = {0.2f, 0.4f, 0.6f, 1.0f}, added = {0.1f, 0.0f, 0.0f, 0.0f};
    for (int op = 0; op < 5; ++op)
        for (int twice = 0; twice < 2; ++twice) {
            double v[4];
            for (int i = 0; i < 3; ++i) {
                switch (op) {
                    case 0: v[i] = f[i] * tc[i]; break;
                    case 1: v[i] = f[i] * (1 - tc[3]) + tc[i] * tc[3]; break;
                    case 2: v[i] = f[i] * (1 - tc[i]) + env[i] * tc[i]; break;
                    case 3: v[i] = tc[i]; break;
                    default: v[i] = f[i] + tc[i]; break;
                }
                v[i] = std::min(1.0, v[i] * (twice ? 2 : 1) + added[i]);
            }
            v[3] = op == 1 ? f[3] : op == 3 ? tc[3] : f[3] * tc[3];
            begin();
            m->setTexture(0, t);
            drawScreen("standart_2d_psp.psl", static_cast<DWORD>(twice + 2 * op), {{1, 1, 1, 1}, env, added},
                       0xFF80FF40u);
            end();
            const Rgba p = at(32, 32);
            const int got[4] = {p.r, p.g, p.b, p.a};
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], v[i] * 255, 1.5) << "operation " << op << " doubled " << twice << " channel " << i;
        }
}

TEST_F(Hw3dShaderPicturesGl, ScreenProgramsComputeTheirFunctions) {
    if (!started()) return;
    // Tone mapping: (0.6 − 0.2) × 2.
    const std::uint32_t grey = 0xFF999999u;  // 0.6
    begin();
    m->setTexture(0, texture(1, 1, D3DFMT_A8R8G8B8, &grey));
    drawScreen("tonemapping.psl", 0, {{2, 2, 2, 1}, {0.2f, 0.2f, 0.2f, 0}});
    end();
    EXPECT_NEAR(at(32, 32).g, 0.8 * 255, 1.5);

    // Depth shown over zrange (near 0.2, far 0.7): a depth texture's 0.6 and
    // the square's own depth 0.25.
    const float depth = 0.6f;
    TextureDx* depthTexture = texture(1, 1, D3DFMT_R32F, &depth);
    for (DWORD platformDigit : {0u, 1u}) {
        begin();
        m->setTexture(0, depthTexture);
        drawScreen("show_depth_texture.psl", platformDigit, {{0.2f, 0.5f, 2.0f, 0}});
        end();
        EXPECT_NEAR(at(32, 32).r, 0.8 * 255, 1.5) << platformDigit;
    }
    begin();
    drawScreen("show_depth.psl", 0, {{0.2f, 0.5f, 2.0f, 0}});
    end();
    EXPECT_NEAR(at(32, 32).b, 0.1 * 255, 1.5);

    // Depth of field: sharp red, blurred green, mixed by |depth − focus| × 2.5.
    const std::uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u;
    TextureDx* sharp = texture(1, 1, D3DFMT_A8R8G8B8, &red);
    TextureDx* blurred = texture(1, 1, D3DFMT_A8R8G8B8, &green);
    for (float focus : {0.6f, 0.4f, 0.2f}) {
        begin();
        m->setTexture(0, sharp);
        m->setTexture(1, blurred);
        m->setTexture(2, depthTexture);
        drawScreen("depth_of_field.psl", 0, {{focus, 0, 2.5f, 0}});
        end();
        const double k = std::min(1.0, std::abs(0.6 - focus) * 2.5);
        EXPECT_NEAR(at(32, 32).r, (1 - k) * 255, 1.5) << focus;
        EXPECT_NEAR(at(32, 32).g, k * 255, 1.5) << focus;
    }
    m->setTexture(1, nullptr);
    m->setTexture(2, nullptr);

    // A normal-map texel (0.75, 0.5, 0.75) is (0.5, 0, 0.5) made unit
    // length again: (0.707, 0, 0.707), shown as (0.854, 0.5, 0.854); alpha
    // the texel's by the vertex colour's.
    const std::uint32_t normal = 0xFFC080C0u;
    begin();
    m->setTexture(0, texture(1, 1, D3DFMT_A8R8G8B8, &normal));
    drawScreen("color_normal_2d.psl", 0, {}, 0x80FFFFFFu, "color_normal_2d.vsl", 0);
    end();
    const double n = (0xC0 / 255.0 * 2 - 1) / std::sqrt(2 * std::pow(0xC0 / 255.0 * 2 - 1, 2) + std::pow(0x80 / 255.0 * 2 - 1, 2));
    EXPECT_NEAR(at(32, 32).r, (n * 0.5 + 0.5) * 255, 1.5);
    EXPECT_NEAR(at(32, 32).a, 128, 1.5);

    // Cosine up-sampling of a black and a white texel across the screen:
    // between the texel centres (u 0.25 and 0.75) 0.5 − 0.5 cos(π f).
    const std::uint32_t pair[2] = {0xFF000000u, 0xFFFFFFFFu};
    begin();
    m->setTexture(0, texture(2, 1, D3DFMT_A8R8G8B8, pair));
    drawScreen("mul4cos.psl", 0, {{2, 1, 0.5f, 1}});
    end();
    for (int x : {8, 20, 32, 44, 56}) {
        const double u = (x + 0.5) / kSize;  // the coordinate at the pixel's centre
        const double p = std::clamp(u * 2 - 0.5, 0.0, 1.0);
        EXPECT_NEAR(at(x, 32).g, (0.5 - 0.5 * std::cos(3.14159265 * p)) * 255, 3.0) << x;
    }
}

TEST_F(Hw3dShaderPicturesGl, UnlitAndNormalsPrograms) {
    if (!started()) return;
    // The unlit program: mWVP identity, vDiffuse (0.5, 1, 1, 1), alone or
    // by the vertex colour (red).
    for (DWORD inVertex : {0u, 1u}) {
        begin();
        m->setTexture(0, const_cast<TextureDx*>(Manager::getWhiteTexture()));
        d->SetVertexShaderConstantF(0, kIdentity, 4);
        const float diffuse[4] = {0.5f, 1, 1, 1};
        d->SetVertexShaderConstantF(4, diffuse, 1);
        bindVertex("standart_3d.vsl", inVertex);
        bindPixel("standart_3d.psl", 0);
        draw(grid(-1, -1, 1, 1, 0.5f, 1, [](FullVertex& v) { v.colour = 0xFFFF0000u; }));
        end();
        const Rgba p = at(32, 32);
        EXPECT_NEAR(p.r, 128, 1);
        EXPECT_EQ(p.g, inVertex ? 0 : 255);
    }
    // A normal as a line: base (u 0) at (−0.5, 0), tip (u 1) half a unit
    // along its normal (+x); drawn in vDiffuse.
    begin();
    const float projection[8] = {1, 1, 1, 0, 0, 0, 0, 1}, length[4] = {0.5f, 0, 0, 0};
    d->SetVertexShaderConstantF(0, projection, 2);
    d->SetVertexShaderConstantF(2, length, 1);
    d->SetVertexShaderConstantF(3, kIdentity, 3);
    const float blue[4] = {0, 0, 1, 1};
    d->SetPixelShaderConstantF(0, blue, 1);
    bindVertex("show_normals.vsl", 0);
    bindPixel("show_normals.psl", 0);
    std::vector<FullVertex> line(2);
    for (int i = 0; i < 2; ++i) {
        line[i].position[0] = -0.5f;
        line[i].position[2] = 0.5f;
        line[i].normal[0] = 1;
        line[i].normal[2] = 0;
        line[i].uv0[0] = static_cast<float>(i);
    }
    ASSERT_TRUE(stream.bind(d, line));
    EXPECT_EQ(d->DrawPrimitive(D3DPT_LINELIST, 0, 1), D3D_OK);
    end();
    int first = kSize, last = -1;
    for (int x = 0; x < kSize; ++x)
        if (at(x, 32).b > 128) {
            first = std::min(first, x);
            last = std::max(last, x);
        }
    EXPECT_NEAR(first, 16, 1);
    EXPECT_NEAR(last, 32, 1);
}

}  // namespace hw3d_shader_pictures
