// The particle kinds drawn by the OpenGL renderer (Mesa's llvmpipe without
// a window system) in 128 x 128 pictures seen from the origin down +z with a
// 90-degree field of view: one picture per kind (camera-facing quads, a
// glyph strip, triangles, point sprites, lightning ribbons, axis-oriented
// quads), each checked for an invariant and against the picture kept in
// golden/ (made again only with ULM_UPDATE_GOLDEN=1); and one point sprite
// drawn without filtering ("r_particle_usebilinear" 0), texel for pixel
// against the reference ImageMagick made (fixtures/make_sprite_reference.sh).
#include "engine/qvt/particles/particle_render.h"

#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "platform/d3d9/null_device.h"
#include "tests/engine/qvt/particles/plain_particle.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"
#include "tests/support/golden_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace particle_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
constexpr std::uint32_t kPpSide = 128;

std::string PpPath(const std::string& name) {
    return golden_picture::source_path("tests/engine/qvt/particles/" + name);
}

class ParticlePictureGlTest : public draw_gl_fixture::DrawGlFixture {
protected:
    ParticlePictureGlTest() { request_width_ = request_height_ = static_cast<std::int32_t>(kPpSide); }
    void SetUp() override {
        DrawGlFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(width_, kPpSide);
        ASSERT_EQ(height_, kPpSide);
        savedPicmip_ = g_r_picmip;
        savedBilinear_ = g_r_particle_usebilinear;
        savedAspect_ = g_r_aspect;
        g_r_picmip = 1;
        g_r_aspect = 1.0f;
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
        started_ = true;
        // The texture ImageMagick made: quadrants red, green / blue, white,
        // a yellow texel at the top left and a magenta one at (5, 2).
        std::vector<std::uint32_t> texels = golden_picture::read(PpPath("fixtures/sprite_texture.png"), 8, 8);
        ASSERT_EQ(texels.size(), 64u);
        for (std::uint32_t& t : texels) t |= 0xFF000000u;
        texture_ = new RenderTexture_c(8, 8, platform::D3DFMT_A8R8G8B8, 1,
                                       reinterpret_cast<const std::uint8_t*>(texels.data()), platform::D3DPOOL_MANAGED, 0);
        declaration_ = ParticleDeclaration_New();
        std::strcpy(declaration_->name, "pictured");
        ASSERT_TRUE(ParticleDeclaration_Register(declaration_));
        declaration_->layer = 0x2;
        // Add, source alpha, inverse source alpha.
        declaration_->blend[0] = 1;
        declaration_->blend[1] = 5;
        declaration_->blend[2] = 6;
        declaration_->texture = texture_;
        emitter_ = Emitter_t::Create();
        ParticleEffect_SetDeclaration(emitter_, declaration_);
        ParticleEffect_SetLayerMask(emitter_, 2);
    }
    void TearDown() override {
        if (started_) {
            ModuleParticles_c::Instance()->Shutdown();
            ModuleSinCos_c::Instance()->Shutdown();
            ModuleConsole_c::Instance()->Shutdown();
            g_r_picmip = savedPicmip_;
            g_r_particle_usebilinear = savedBilinear_;
            g_r_aspect = savedAspect_;
        }
        if (texture_ != nullptr) RenderReleaseObject(texture_);
        DrawGlFixture::TearDown();
    }

    Particle_t* Add(float x, float y, float z, std::int16_t size, std::uint16_t rotation,
                    std::initializer_list<float> colour = {1, 1, 1, 1}) {
        Particle_t* p = particles_test::AddPlainParticle(emitter_, declaration_, x, y, z);
        if (p == nullptr) return nullptr;
        p->sizeX = p->sizeY = size;
        p->rotation = rotation;
        std::copy(colour.begin(), colour.end(), p->colour);
        return p;
    }

    // The emitter drawn as the scene draws particles, on black.
    std::vector<std::uint32_t> Draw() {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        ParticlesRenderBegin();
        ParticlesSetViewMatrix(nullptr);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 0.1f, 100.0f);
        ParticlesSetProjectionMatrix(&projection);
        ParticlesSetFog(nullptr);
        ParticlesSetRenderLayerMask(2);
        ParticlesRenderEmitter(emitter_, 0xFFFFFFFFu);
        ParticlesRenderEnd();
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (std::uint32_t y = 0; y < kPpSide; ++y)
            for (std::uint32_t x = 0; x < kPpSide; ++x) out.push_back(pixelOf(bytes, x, y));
        return out;
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& p, int x, int y) {
        return p[static_cast<std::size_t>(y) * kPpSide + static_cast<std::size_t>(x)];
    }
    static int Channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); }
    // The lit pixels' columns: the leftmost and one past the rightmost.
    static std::pair<int, int> LitColumns(const std::vector<std::uint32_t>& p) {
        int lo = static_cast<int>(kPpSide), hi = -1;
        for (int y = 0; y < static_cast<int>(kPpSide); ++y)
            for (int x = 0; x < static_cast<int>(kPpSide); ++x)
                if (At(p, x, y) != 0) lo = std::min(lo, x), hi = std::max(hi, x + 1);
        return {lo, hi};
    }
    static void ExpectGolden(const char* name, const std::vector<std::uint32_t>& p) {
        golden_picture::expect_like(PpPath(std::string("golden/") + name), p, kPpSide, kPpSide);
    }

    RenderTexture_c* texture_ = nullptr;
    Effect_t* declaration_ = nullptr;
    Emitter_t* emitter_ = nullptr;
    bool started_ = false;
    std::int32_t savedPicmip_ = 0;
    bool savedBilinear_ = true;
    float savedAspect_ = 1.0f;
};

// At z = 10 one unit is 6.4 pixels; (x, y) lands on pixel (64 + 6.4 x, 64 - 6.4 y).

TEST_F(ParticlePictureGlTest, CameraFacingQuads) {
    // A grid of two frames a side: each particle shows one quadrant.
    declaration_->layer |= 0x40;
    declaration_->framesDim = 2;
    Add(-5, 5, 10, 1536, 0)->frame = 0;
    Add(5, 5, 10, 1536, 0x2000, {1, 0.5f, 0.5f, 1})->frame = 1;
    Particle_t* wide = Add(-5, -5, 10, 2048, 0x1000);
    wide->sizeY = 1024;
    wide->frame = 2;
    Add(5, -5, 10, 1536, 0, {1, 1, 1, 0.5f})->frame = 3;
    const std::vector<std::uint32_t> p = Draw();
    const std::uint32_t red = At(p, 34, 34), blue = At(p, 32, 96), grey = At(p, 96, 96);
    EXPECT_GT(Channel(red, 16), 200) << std::hex << red;
    EXPECT_LT(Channel(red, 8), 60) << std::hex << red;
    EXPECT_GT(Channel(blue, 0), 200) << std::hex << blue;
    EXPECT_NEAR(Channel(grey, 8), 128, 3) << "white at half alpha over black: " << std::hex << grey;
    EXPECT_EQ(At(p, 64, 64), 0u) << "nothing between the quads";
    ExpectGolden("quads.png", p);
}

TEST_F(ParticlePictureGlTest, AGlyphStripCentredOnItsPoint) {
    // Three glyphs (frames 0, 1, 2: the texture's first three columns) of
    // 16 x 32 pixels, 3.2 pixels apart, centred on x = 0.
    declaration_->layer |= 0x1000;
    declaration_->framesDim = 8;
    declaration_->letterSpacing = 0.05f;
    for (std::uint8_t k = 0; k < 3; ++k) Add(0, 2, 10, 128, 0)->frame = k;
    emitter_->textWidth = 3 * 0.25f + 2 * 0.05f;
    const std::vector<std::uint32_t> p = Draw();
    const auto [lo, hi] = LitColumns(p);
    EXPECT_NEAR(lo, 64 - 27, 1);
    EXPECT_NEAR(hi, 64 + 27, 1);
    EXPECT_NEAR(lo + hi, 128, 1) << "centred on its projected point";
    ExpectGolden("glyph_strip.png", p);
}

TEST_F(ParticlePictureGlTest, Triangles) {
    declaration_->type = 1;
    Add(-5, 4, 10, 1024, 0);
    Add(5, 4, 10, 1024, 0x4000, {0.5f, 1, 0.5f, 1});
    Add(0, -5, 10, 768, 0x8000);
    const std::vector<std::uint32_t> p = Draw();
    for (const auto& [x, y] : {std::pair{32, 38}, std::pair{96, 38}, std::pair{64, 96}})
        EXPECT_NE(At(p, x, y), 0u) << x << ", " << y << ": the centre is covered";
    ExpectGolden("triangles.png", p);
}

TEST_F(ParticlePictureGlTest, PointSprites) {
    declaration_->type = 2;
    declaration_->renderBoost = 3;
    declaration_->renderPosJitter = 0.6f;
    Add(-4, 4, 10, 512, 0);
    Add(4, 4, 10, 384, 0, {1, 0.3f, 0.3f, 1});
    Add(0, -4, 10, 640, 0, {1, 1, 1, 0.6f});
    const std::vector<std::uint32_t> p = Draw();
    EXPECT_NE(At(p, 38, 38), 0u);
    EXPECT_EQ(At(p, 64, 64), 0u);
    EXPECT_EQ(Draw(), p) << "the jitter is the same every frame";
    ExpectGolden("point_sprites.png", p);
}

TEST_F(ParticlePictureGlTest, LightningRibbons) {
    declaration_->type = 3;
    declaration_->lightningSegments = 2;
    declaration_->lightningWidth = 0.8f;
    declaration_->lightningScale = 0.25f;
    // A zigzag from the upper right down to the lower left (walked from the
    // last allocated particle).
    for (int i = 0; i < 12; ++i)
        Add(-8.0f + 16.0f * static_cast<float>(i) / 11.0f, -6.0f + 12.0f * static_cast<float>(i) / 11.0f +
                                                                (i % 2 == 0 ? 0.8f : -0.8f),
            10, 512, 0);
    const std::vector<std::uint32_t> p = Draw();
    const auto [lo, hi] = LitColumns(p);
    // The last allocated particle (x = 8, pixel 115) starts both ribbons and
    // adds no vertex: they begin at the next points (x = 6.5 and 5.1).
    EXPECT_LT(lo, 20) << "the bolt reaches the left";
    EXPECT_GT(hi, 100);
    EXPECT_LT(hi, 112) << "the start particle adds nothing";
    ExpectGolden("lightning.png", p);
}

TEST_F(ParticlePictureGlTest, AxisQuadsFlatInATiltedEmitter) {
    declaration_->type = 4;
    declaration_->axisType = 1;
    // The emitter's x-z plane tipped 60 degrees towards the camera, 12 ahead.
    D3DXMATRIX tilt, at, placement;
    D3DXMatrixRotationX(&tilt, -1.0471976f);
    D3DXMatrixTranslation(&at, 0, 0, 12);
    D3DXMatrixMultiply(&placement, &tilt, &at);
    ParticleEffect_SetTransform(emitter_, &placement);
    Add(-4, 0, -4, 1536, 0);
    Add(4, 0, -4, 1536, 0x2000);
    Add(-4, 0, 4, 1536, 0, {0.4f, 0.4f, 1, 1});
    Add(4, 0, 4, 1536, 0x4000);
    const std::vector<std::uint32_t> p = Draw();
    // The far row (z = 4, higher on the screen) is drawn smaller than the near one.
    const auto width = [&p](int y) {
        int n = 0;
        for (int x = 0; x < static_cast<int>(kPpSide); ++x) n += At(p, x, y) != 0 ? 1 : 0;
        return n;
    };
    int top = 0, bottom = 0;
    for (int y = 0; y < 64; ++y) top = std::max(top, width(y));
    for (int y = 64; y < 128; ++y) bottom = std::max(bottom, width(y));
    EXPECT_GT(top, 0);
    EXPECT_LT(top, bottom) << "perspective: the far quads are narrower";
    ExpectGolden("axis_quads.png", p);
}

TEST_F(ParticlePictureGlTest, AnUnfilteredSpriteIsTheTextureTexelForPixel) {
    // One unscaled sprite of 64 pixels (size / distance 1) on the screen's
    // centre: the 8 x 8 texture at 8 pixels a texel, top-left texel at the top left.
    g_r_particle_usebilinear = false;
    declaration_->type = 2;
    declaration_->layer |= 0x1000;
    declaration_->renderBoost = 1;
    declaration_->blend[1] = 2;  // one
    declaration_->blend[2] = 1;  // zero
    Add(0, 0, 1, 64, 0);
    const std::vector<std::uint32_t> p = Draw();
    const std::vector<std::uint32_t> want = golden_picture::read(PpPath("fixtures/sprite_reference.png"), kPpSide, kPpSide);
    ASSERT_EQ(want.size(), p.size());
    int differing = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (golden_picture::near(p[i], want[i], 1)) continue;
        if (++differing <= 5)
            ADD_FAILURE() << "pixel (" << i % kPpSide << ", " << i / kPpSide << "): " << std::hex << p[i] << " not "
                          << want[i];
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace particle_picture_gl_test
