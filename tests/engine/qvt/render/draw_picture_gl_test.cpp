// One picture of immediate drawing through the OpenGL renderer (Mesa's
// llvmpipe without a window system) against a reference ImageMagick drew
// from the same coordinates (tests/engine/qvt/render/immediate, re-made by
// its make_reference.sh): a triangle list, a strip and a fan, lines and
// points, blending by source alpha and additive, the alpha test at
// DrawSetAlphaRef(0.5), a texture drawn 1:1 as a quad, a line and a point
// through combiners 1 to 3, and a burst of point sprites (plain, half
// transparent, textured).
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/qvt/render/draw_gl_fixture.h"

#include "platform/d3d9_base/d3dx_math.h"
#include "platform/image/png_reader.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace draw_picture_gl_test {

constexpr UINT kPictureSide = 96;

std::vector<std::uint8_t> readFile(const std::string& name) {
    std::ifstream in(std::string(ULM_IMMEDIATE_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A PNG as 0x00RRGGBB (rgb) or 0xAARRGGBB (rgba) words, rows from the top;
// empty when it does not read as that size.
std::vector<std::uint32_t> readPng(const std::string& name, UINT side) {
    const std::vector<std::uint8_t> file = readFile(name);
    png_reader_s* r = png_reader_open(file.data(), static_cast<std::int32_t>(file.size()));
    if (r == nullptr) return {};
    const bool rgba = r->format == png_format_e::rgba;
    if ((!rgba && r->format != png_format_e::rgb) || r->width != side || r->height != side) {
        png_reader_read(r, nullptr, 0);
        return {};
    }
    const UINT bytes = rgba ? 4 : 3;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(side) * side * bytes);
    if (png_reader_read(r, rows.data(), static_cast<std::int32_t>(side * bytes)) == 0) return {};
    std::vector<std::uint32_t> out(static_cast<std::size_t>(side) * side);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* p = &rows[i * bytes];
        out[i] = static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | (rgba ? static_cast<std::uint32_t>(p[3]) << 24 : 0u);
    }
    return out;
}

bool channelsNear(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (d > 2 || d < -2) return false;
    }
    return true;
}

class DrawPictureGlTest : public draw_gl_fixture::DrawGlFixture {
protected:
    void SetUp() override {
        DrawGlFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_GE(width_, kPictureSide);
        ASSERT_GE(height_, kPictureSide);
    }
    // The top-left kPictureSide square as 0x00RRGGBB.
    std::vector<std::uint32_t> Picture() {
        const auto bytes = null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (UINT y = 0; y < kPictureSide; ++y)
            for (UINT x = 0; x < kPictureSide; ++x) out.push_back(pixelOf(bytes, x, y));
        return out;
    }
    static void Quad(float x0, float y0, float x1, float y1) {
        DrawBegin(D3DPT_TRIANGLESTRIP);
        DrawVertex3f(x0, y0, 0.5f);
        DrawVertex3f(x0, y1, 0.5f);
        DrawVertex3f(x1, y0, 0.5f);
        DrawVertex3f(x1, y1, 0.5f);
        DrawEnd();
    }
    // An 8 x 8 texture 1:1 with its top-left texel on pixel (x, y).
    static void TexturedQuad(float x, float y) {
        const float corners[4][4] = {{x - 0.5f, y - 0.5f, 0, 0},
                                     {x - 0.5f, y + 7.5f, 0, 1},
                                     {x + 7.5f, y - 0.5f, 1, 0},
                                     {x + 7.5f, y + 7.5f, 1, 1}};
        DrawBegin(D3DPT_TRIANGLESTRIP);
        for (const auto& c : corners) {
            DrawTexCoord(c[2], c[3]);
            DrawVertex3f(c[0], c[1], 0.5f);
        }
        DrawEnd();
    }

};

TEST_F(DrawPictureGlTest, MatchesTheImageMagickReference) {
    const std::vector<std::uint32_t> want = readPng("reference.png", kPictureSide);
    const std::vector<std::uint32_t> texels = readPng("texture.png", 8);
    ASSERT_EQ(want.size(), kPictureSide * kPictureSide);
    ASSERT_EQ(texels.size(), 64u);
    RenderTexture_c* texture = RenderCreateTexture(8, 8, D3DFMT_A8R8G8B8,
                                                   reinterpret_cast<const std::uint8_t*>(texels.data()),
                                                   D3DPOOL_MANAGED, 1, 1);
    ASSERT_NE(texture, nullptr);
    const std::vector<std::uint32_t> spriteTexels = readPng("sprite.png", 2);
    ASSERT_EQ(spriteTexels.size(), 4u);
    RenderTexture_c* sprite = RenderCreateTexture(2, 2, D3DFMT_A8R8G8B8,
                                                  reinterpret_cast<const std::uint8_t*>(spriteTexels.data()),
                                                  D3DPOOL_MANAGED, 1, 1);
    ASSERT_NE(sprite, nullptr);

    RenderClear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(D3DTS_PROJECTION, &pixels_);
    DrawSetCullMode(D3DCULL_NONE);
    DrawSetZFunc(D3DCMP_ALWAYS);
    DrawSetCombiner(0);

    DrawBegin(D3DPT_TRIANGLELIST);
    DrawSetColor(0xFFD02020u);
    DrawVertex3f(4, 4, 0.5f);
    DrawVertex3f(4, 28, 0.5f);
    DrawVertex3f(28, 4, 0.5f);
    DrawSetColor(0xFFE0D020u);
    DrawVertex3f(30, 28, 0.5f);
    DrawVertex3f(54, 28, 0.5f);
    DrawVertex3f(54, 4, 0.5f);
    DrawEnd();

    DrawSetColor(0xFF20C040u);
    Quad(60, 4, 90, 28);

    DrawSetColor(0xFF3070E0u);
    DrawBegin(D3DPT_TRIANGLEFAN);
    for (const auto& [x, y] : {std::pair{20.0f, 52.0f}, {20.0f, 36.0f}, {36.0f, 52.0f}, {20.0f, 68.0f},
                               {4.0f, 52.0f}, {20.0f, 36.0f}})
        DrawVertex3f(x, y, 0.5f);
    DrawEnd();

    DrawSetColor(0xFFFFFFFFu);
    DrawBegin(D3DPT_LINELIST);
    DrawVertex3f(44, 40, 0.5f);
    DrawVertex3f(92, 40, 0.5f);
    DrawVertex3f(46, 44, 0.5f);
    DrawVertex3f(46, 72, 0.5f);
    DrawEnd();

    DrawSetColor(0xFFFF40FFu);
    DrawBegin(D3DPT_POINTLIST);
    for (float x : {52.0f, 56.0f, 60.0f}) DrawVertex3f(x, 50, 0.5f);
    DrawEnd();

    // Half transparent over what is there.
    DrawSetColor(0x80FFFFFFu);
    Quad(16, 16, 41, 41);

    // Added to what is there.
    DrawSetBlend(D3DBLEND_ONE, D3DBLEND_ONE);
    DrawSetColor(0xFF0000A0u);
    Quad(70, 20, 95, 35);

    // Written as they are, when the alpha test lets them through: 127 is
    // not above the reference DrawSetAlphaRef(0.5) makes, 128 is.
    DrawSetBlend(D3DBLEND_ONE, D3DBLEND_ZERO);
    DrawSetAlphaRef(0.5f);
    DrawSetColor(0x7F20E0E0u);
    Quad(60, 56, 71, 67);
    DrawSetColor(0x80FF8020u);
    Quad(72, 56, 83, 67);

    DrawSetBlend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    DrawSetTexture(texture);
    DrawSetTextureFilter(false);
    DrawSetColor(0xFF808080u);
    const float at[3] = {52, 64, 76};
    for (std::int32_t combiner = 1; combiner <= 3; ++combiner) {
        DrawSetCombiner(combiner);
        const float x = at[combiner - 1];
        TexturedQuad(x, 78);
        // A line over the texture's top row (texel centres on pixel
        // centres) and a point on texel (3, 0).
        DrawBegin(D3DPT_LINELIST);
        DrawTexCoord(0.5f / 8, 0.5f / 8);
        DrawVertex3f(x, 90, 0.5f);
        DrawTexCoord(8.5f / 8, 0.5f / 8);
        DrawVertex3f(x + 8, 90, 0.5f);
        DrawEnd();
        DrawBegin(D3DPT_POINTLIST);
        DrawTexCoord(3.5f / 8, 0.5f / 8);
        DrawVertex3f(x + 3, 93, 0.5f);
        DrawEnd();
    }

    // The burst: sprites sized in pixels, in the vertex colour, the last one
    // showing the sprite texture from its top row.
    DrawSetTexture(nullptr);
    DrawSetCombiner(0);
    RenderSetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    DrawPointSprite();
    const DrawPointSpriteVertex_t burst[5] = {{12, 80, 0.5f, 8, 0xFFE03030u},
                                              {20, 80, 0.5f, 6, 0x8020C040u},
                                              {28, 80, 0.5f, 8, 0xFF3040F0u},
                                              {16, 88, 0.5f, 4, 0xFFF0F020u},
                                              {24, 88, 0.5f, 4, 0xFFFFFFFFu}};
    DrawPointSpriteVertex_t* v = DrawPointSpriteLock(5);
    ASSERT_NE(v, nullptr);
    std::memcpy(v, burst, sizeof burst);
    DrawPointSpriteSubmit(5);
    DrawSetTexture(sprite);
    DrawSetCombiner(1);
    DrawPointSprite();
    v = DrawPointSpriteLock(1);
    ASSERT_NE(v, nullptr);
    *v = DrawPointSpriteVertex_t{36, 86, 0.5f, 8, 0xFFFFFFFFu};
    DrawPointSpriteSubmit(1);
    RenderSetRenderState(D3DRS_POINTSPRITEENABLE, 0);
    DrawSetTexture(nullptr);
    DrawEndScene();
    RenderReleaseObject(texture);
    RenderReleaseObject(sprite);

    // A pixel passes when every channel is within 2; on a shape's edge the
    // two fill rules may put it one pixel aside, so it also passes when its
    // 3 x 3 neighbourhood on the other side holds its colour. At most 0.5 %
    // of the pixels may fail even that.
    const std::vector<std::uint32_t> seen = Picture();
    const auto around = [](const std::vector<std::uint32_t>& picture, int x, int y, std::uint32_t colour) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= static_cast<int>(kPictureSide) || ny >= static_cast<int>(kPictureSide))
                    continue;
                if (channelsNear(picture[static_cast<std::size_t>(ny) * kPictureSide + nx], colour)) return true;
            }
        return false;
    };
    std::vector<std::uint32_t> diff(seen.size());
    int strict = 0, wrong = 0;
    for (int y = 0; y < static_cast<int>(kPictureSide); ++y)
        for (int x = 0; x < static_cast<int>(kPictureSide); ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kPictureSide + x;
            const bool same = channelsNear(seen[i], want[i]);
            const bool shifted = same || (around(seen, x, y, want[i]) && around(want, x, y, seen[i]));
            strict += !same;
            wrong += !shifted;
            diff[i] = same ? 0xFF000000u : shifted ? 0xFF808080u : 0xFFFFFFFFu;
        }
    const int allowed = static_cast<int>(kPictureSide * kPictureSide) / 200;
    if (wrong > allowed) {
        const std::string base = testing::TempDir() + "draw_picture";
        std::vector<std::uint32_t> opaqueSeen(seen), opaqueWant(want);
        for (auto& p : opaqueSeen) p |= 0xFF000000u;
        for (auto& p : opaqueWant) p |= 0xFF000000u;
        png_write_argb((base + ".png").c_str(), opaqueSeen.data(), kPictureSide, kPictureSide);
        png_write_argb((base + "_wanted.png").c_str(), opaqueWant.data(), kPictureSide, kPictureSide);
        png_write_argb((base + "_diff.png").c_str(), diff.data(), kPictureSide, kPictureSide);
        ADD_FAILURE() << wrong << " pixels differ beyond an edge (" << allowed << " allowed), " << strict
                      << " at all; pictures in " << base << "*.png";
    }
    // Shapes the edge allowance cannot hide: a pixel well inside each.
    const struct {
        int x, y;
        const char* what;
    } inside[] = {{8, 8, "list"},   {50, 24, "list"},     {75, 10, "strip"},   {20, 60, "fan"},
                  {60, 40, "line"}, {46, 60, "line"},     {56, 50, "point"},   {30, 30, "blend"},
                  {80, 26, "added"}, {65, 61, "alpha test"}, {77, 61, "alpha test"},
                  {55, 82, "combiner 1"}, {67, 82, "combiner 2"}, {79, 82, "combiner 3"},
                  {53, 90, "line, combiner 1"}, {66, 90, "line, combiner 2"}, {82, 90, "line, combiner 3"},
                  {55, 93, "point, combiner 1"}, {67, 93, "point, combiner 2"}, {79, 93, "point, combiner 3"},
                  {10, 78, "sprite"},   {19, 79, "half transparent sprite"}, {29, 81, "sprite"},
                  {15, 87, "small sprite"}, {23, 88, "small sprite"}, {33, 83, "sprite texel red"},
                  {38, 83, "sprite texel green"}, {33, 88, "sprite texel blue"}, {38, 88, "sprite texel white"}};
    for (const auto& p : inside) {
        const std::size_t i = static_cast<std::size_t>(p.y) * kPictureSide + p.x;
        EXPECT_TRUE(channelsNear(seen[i], want[i])) << p.what << " at " << p.x << "," << p.y << ": " << std::hex
                                                    << seen[i] << " wanted " << want[i];
    }
}

}  // namespace draw_picture_gl_test
