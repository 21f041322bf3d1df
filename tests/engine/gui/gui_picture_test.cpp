// The picture control on the null device: what it draws (corners, texture
// coordinates, filtering, rotation, shadow, the directional fade) read from
// the call log and the batch buffer, how it finds its image, and its hit
// test with and without the pixel masks.
#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/servlib/image/bitmap.h"
#include "platform/d3d9/d3dx_image.h"
#include "tests/engine/gui/gui_picture_fixture.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

namespace gui_picture_test {

using namespace platform;
namespace null = platform::d3d9null;

// Runs pictures on the null device, where a draw can be judged from the text lines in the call log
// and the vertices in the batch buffer. A drawing test keeps one order: write the files,
// start_device(), build the picture, fresh_log(), frame->update(), then compare lines() and
// last_vertices() with values worked out by hand.
class PictureTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override { RenderTest::SetUp(); }
    void TearDown() override {
        // The frame, the texture manager and the draw buffers go while the device is still up, so
        // this must come before the base class takes the device down.
        finish();
        RenderTest::TearDown();
    }
    // A fresh cache, so every state the next draw sets reaches the log.
    static void fresh_log() {
        // The cache is reset first and the log cleared second, so anything the reset itself logs
        // is dropped as well.
        GfxDeviceResetCache();
        null::call_log().clear();
    }
    // Copies the log lines that begin with the prefix, in call order, so back() is the latest
    // call. The prefix should run past the number it ends on: "SetRenderState(6" would also match
    // state 60.
    static std::vector<std::string> lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : null::call_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The last magnification filter set on sampler 0: 1 point, 2 linear.
    static int mag_filter() {
        const auto mag = lines("SetSamplerState(0, 5, ");
        if (mag.empty()) return -1;
        // Base 16 accepts a leading 0x, and stoi stops at the closing bracket. With no filter
        // logged the result is -1, which matches neither filter.
        return std::stoi(mag.back().substr(std::string("SetSamplerState(0, 5, ").size()), nullptr, 16);
    }
    static std::vector<std::uint32_t> ramp(std::int32_t w, std::int32_t h) {
        std::vector<std::uint32_t> t(static_cast<std::size_t>(w) * h);
        // Texels are opaque and scattered in colour, so neighbours differ: texel 0 is 0xFF000000
        // and texel 1 is 0xFF9E3779. The OR comes last and forces the alpha to 255 whatever the
        // shifted product holds.
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        return t;
    }
};

TEST_F(PictureTest, CornersSitHalfAPixelUpLeftWithHalfTexelCoordinates) {
    start_device(640, 480);
    frame->x = 5;
    frame->y = 6;
    struct case_s {
        std::uint32_t flags;
        float v0_texels;  // the top row drawn
        int filter;       // 1 point, 2 linear
    };
    // The piece is 100 x 64 texels on a 100 x 40 picture. Without the flag all 64 rows are
    // squeezed into 40, and linear filtering is expected. With GUI_PICTURE_BOTTOM_CARE the bottom
    // 40 rows are kept, from row 64 - 40 = 24, so texels map one to one and point filtering is
    // expected.
    for (const case_s& c : {case_s{0, 0.0f, 2}, {GUI_PICTURE_BOTTOM_CARE, 24.0f, 1}}) {
        gui_picture_c* p = add_picture(10, 20, 100, 40);
        p->set_single_piece(gui_test::memory_piece(128, 64, ramp(128, 64), 0, 0, 100, 64));
        p->picture_flags |= c.flags;
        fresh_log();
        frame->update(0.0f);
        const auto v = last_vertices(4);
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(lines("DrawPrimitive(5, ").size(), 1u);
        // Vertices come in strip order: top left, bottom left, top right, bottom right. The
        // frame's offset is added and half a pixel taken off, so left is 5 + 10 - 0.5 = 14.5 and
        // bottom is 6 + 20 + 40 - 0.5 = 65.5.
        const float xs[4] = {14.5f, 14.5f, 114.5f, 114.5f}, ys[4] = {25.5f, 65.5f, 25.5f, 65.5f};
        // Coordinates run between the centres of the first and last texels shown, 0.5 and 99.5 of
        // 128, so linear filtering does not blend in texels from beyond the piece.
        const float us[4] = {0.5f / 128, 0.5f / 128, 99.5f / 128, 99.5f / 128};
        const float vs[4] = {(c.v0_texels + 0.5f) / 64, 63.5f / 64, (c.v0_texels + 0.5f) / 64, 63.5f / 64};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(v[i].x, xs[i]) << i;
            EXPECT_FLOAT_EQ(v[i].y, ys[i]) << i;
            EXPECT_FLOAT_EQ(v[i].u, us[i]) << i;
            EXPECT_FLOAT_EQ(v[i].v, vs[i]) << i << " flags " << c.flags;
            EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
        }
        EXPECT_EQ(mag_filter(), c.filter) << c.flags;
        EXPECT_EQ(p->x, 10.0f);  // moved back after drawing
        // Removed so that the next case again finds a single picture, and a single draw, in the
        // frame.
        frame->delete_object(p);
    }
}

TEST_F(PictureTest, PiecesArePlacedAtFractionsOfTheRectangle) {
    start_device(640, 480);
    gui_picture_c* p = add_picture(0, 0, 200, 50);
    auto list_piece = [&](float gx, std::int32_t sx) {
        auto piece = gui_test::memory_piece(64, 64, ramp(64, 64), sx, 0, 32, 50);
        // Geometry is a fraction of the picture, not pixels: 0.5 of a width of 200 puts the second
        // piece at x = 100 and makes each piece 100 wide.
        piece->geom_pos[0] = gx;
        piece->geom_size[0] = 0.5f;
        return piece;
    };
    auto* list = new gui_picture_piece_list_c;
    list->append(list_piece(0.0f, 0));
    list->append(list_piece(0.5f, 32));
    p->set_piece_list(list);
    // Drops the test's own reference; the picture keeps the list alive from here on.
    list->release();
    // The expected rectangle equals the two texture sizes added on both axes, 32 + 32 = 64 and 50
    // + 50 = 100, although the pieces lie side by side.
    EXPECT_EQ(p->get_texture_rect().x1, 64);
    EXPECT_EQ(p->get_texture_rect().y1, 100);
    fresh_log();
    frame->update(0.0f);
    const auto v = last_vertices(8);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_FLOAT_EQ(v[0].x, -0.5f);
    EXPECT_FLOAT_EQ(v[2].x, 99.5f);
    EXPECT_FLOAT_EQ(v[4].x, 99.5f);  // x + w * 0.5 - 0.5
    EXPECT_FLOAT_EQ(v[6].x, 199.5f);
    // The second piece starts at texel 32 of its texture, and the half-texel inset is counted from
    // there.
    EXPECT_FLOAT_EQ(v[4].u, 32.5f / 64);
    EXPECT_EQ(lines("DrawPrimitive(5, ").size(), 2u);
    // The scene's reset, then each piece sets the world and resets it.
    EXPECT_EQ(lines("SetTransform(256)").size(), 5u);
}

TEST_F(PictureTest, AQuarterTurnWithFitKeepsItsBox) {
    start_device(640, 480);
    for (const bool fit : {true, false}) {
        gui_picture_c* p = add_picture(100, 50, 100, 40);
        p->set_single_piece(gui_test::memory_piece(64, 64, ramp(64, 64), 0, 0, 64, 64));
        p->set_angle(std::numbers::pi_v<float> / 2);
        if (fit) p->picture_flags |= GUI_PICTURE_FIT;
        fresh_log();
        frame->update(0.0f);
        float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        // The turn is in the picture's matrix, so the test applies that matrix to the four
        // unturned corners and measures the box around the results.
        for (const auto& [cx, cy] : {std::pair{100.0f, 50.0f}, {200.0f, 50.0f}, {100.0f, 90.0f}, {200.0f, 90.0f}}) {
            D3DXVECTOR3 in{cx, cy, 0}, out{};
            D3DXVec3TransformCoord(&out, &in, &p->transform);
            lo[0] = std::min(lo[0], out.x), hi[0] = std::max(hi[0], out.x);
            lo[1] = std::min(lo[1], out.y), hi[1] = std::max(hi[1], out.y);
        }
        // A quarter turn swaps the sides, 100 x 40 to 40 x 100. With GUI_PICTURE_FIT the turned
        // picture is stretched back over its original 100 x 40.
        const float want_w = fit ? 100.0f : 40.0f, want_h = fit ? 40.0f : 100.0f;
        EXPECT_NEAR(hi[0] - lo[0], want_w, 1e-3f) << fit;
        EXPECT_NEAR(hi[1] - lo[1], want_h, 1e-3f) << fit;
        EXPECT_NEAR((lo[0] + hi[0]) / 2, 150.0f, 1e-3f);  // about the centre
        EXPECT_NEAR((lo[1] + hi[1]) / 2, 70.0f, 1e-3f);
        // The scene's reset, the turn, then back to identity.
        EXPECT_EQ(lines("SetTransform(256)").size(), 3u);
        frame->delete_object(p);
    }
}

TEST_F(PictureTest, TheShadowDrawsAtHalfTheAlpha) {
    start_device(640, 480);
    gui_picture_c* p = add_picture(0, 0, 64, 64);
    p->set_single_piece(gui_test::memory_piece(64, 64, ramp(64, 64), 0, 0, 64, 64));
    p->picture_flags |= GUI_PICTURE_SHADOW;
    p->set_alpha(200);
    fresh_log();
    frame->update(0.0f);
    // State 60 is the texture factor. Its alpha is half of 200, so 100 or 0x64, over black.
    EXPECT_EQ(lines("SetRenderState(60, ").size(), 1u);
    EXPECT_EQ(lines("SetRenderState(60, 0x64000000)").size(), 1u);
    EXPECT_FALSE(lines("SetTextureStageState(0, 1, 0x2)").empty());  // colour: the factor alone
    // One draw in total: the flag shows the shadow in place of the picture, not beneath it.
    EXPECT_EQ(lines("DrawPrimitive(5, ").size(), 1u);
}

TEST_F(PictureTest, EdgeMasksFadeByTheirAmounts) {
    // The mask files take the image's name in lower case without its extension, plus a suffix for
    // the edge, and must exist before the device starts.
    for (const char* suffix : {"_x0", "_x1", "_y0", "_y1"}) {
        dds_fixture::DdsSpec s = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        s.width = s.height = 4;
        const auto bytes = dds_fixture::ddsFile(s, 64);
        folder.write(std::string("btn_ok") + suffix + ".dds", std::string(bytes.begin(), bytes.end()));
    }
    folder.copy_sample();
    start_device(640, 480);
    gui_picture_c* p = add_picture(0, 0, 64, 32);
    ASSERT_TRUE(p->SetTextureByName("Btn_OK.png", true, false));
    struct case_s {
        float ex, ey;
        std::size_t draws;
        std::uint32_t colour, factor;
    };
    // The sign picks the direction and the size sets the factor's alpha: -0.5 gives 127, or 0x7F.
    // Vertex colour and factor swap black and white between the signs. Amounts of 0.005 either way
    // count as no fade, and nothing is drawn.
    for (const case_s& c : {case_s{0.005f, -0.005f, 0, 0, 0}, {1.0f, 0.0f, 1, 0xFFFFFFFFu, 0xFF000000u},
                            {0.0f, -0.5f, 1, 0xFF000000u, 0x7FFFFFFFu}}) {
        p->load_edge_masks(c.ex, c.ey);
        ASSERT_TRUE(p->edge_masks_loaded());
        fresh_log();
        frame->update(0.0f);
        ASSERT_EQ(lines("DrawPrimitive(5, ").size(), c.draws) << c.ex;
        if (c.draws == 0) continue;
        EXPECT_EQ(last_vertices(1)[0].colour, c.colour) << c.ex;
        char factor[64];
        std::snprintf(factor, sizeof factor, "SetRenderState(60, 0x%x)", c.factor);
        EXPECT_EQ(lines(factor).size(), 1u) << factor;
    }
}

TEST_F(PictureTest, FindingTheImage) {
    folder.copy_sample();
    std::filesystem::copy_file(folder.root + "/TEX1.png", folder.root + "/loose.png");
    start_device(640, 480);
    gui_picture_c* p = add_picture(0, 0, 10, 10);
    ASSERT_TRUE(p->SetTextureByName("Btn_OK.png", true, false));
    gui_picture_piece_list_c* pieces = p->pieces();
    EXPECT_EQ(p->natural_width(), 64);
    EXPECT_EQ(p->natural_height(), 32);
    EXPECT_TRUE(p->SetTextureByName("Btn_OK.png", true, false));
    // Setting the name already in use succeeds and leaves the same list in place.
    EXPECT_EQ(p->pieces(), pieces);

    // An empty name returns false but still clears the picture, both name and pieces.
    EXPECT_FALSE(p->SetTextureByName("", true, false));
    EXPECT_TRUE(p->texture_name().empty());
    EXPECT_EQ(p->pieces(), nullptr);

    // Emptied so that the check below for a missing "not found" message sees this load alone.
    log.records.clear();
    ASSERT_TRUE(p->SetTextureByName("loose.png", true, false));  // no registered image: the file
    ASSERT_NE(p->pieces(), nullptr);
    ASSERT_EQ(p->pieces()->count(), 1);
    EXPECT_NE(dynamic_cast<pb_canva_c*>(p->pieces()->at(0)->texture), nullptr);
    EXPECT_EQ(p->natural_width(), 64);
    EXPECT_EQ(p->pieces()->at(0)->in_tex_size[1], 64);
    EXPECT_FALSE(log.has(zv::LOG_REPORT, u"QXE", u"ui texture loose.png not found"));

    EXPECT_FALSE(p->SetTextureByName("absent.png", true, false));
    EXPECT_TRUE(log.has(zv::LOG_REPORT, u"QXE", u"ui texture absent.png not found"));
    EXPECT_EQ(p->pieces(), nullptr);
    EXPECT_TRUE(p->texture_name().empty());
    EXPECT_TRUE(p->hit_test_pixel(3, 3));  // no image: hit everywhere
    EXPECT_TRUE(p->hit_test_pixel(-50, 500));
    gui_picture_c q(false);
    EXPECT_FALSE(q.SetTextureByName("loose.png", false, false));  // files only when allowed

    // A tag picture asks its frame.
    p->gui_flags |= GUI_TAG_PICTURE;
    p->refresh();
    EXPECT_TRUE(p->texture_name().empty());  // "unknown_picture.png" is not there
    // The name was already empty before refresh(), so this message is the real evidence that the
    // frame's name was looked up.
    EXPECT_TRUE(log.has(zv::LOG_REPORT, u"QXE", u"ui texture unknown_picture.png not found"));
}

TEST_F(PictureTest, PixelHitTestsReadTheAlphaMask) {
    folder.copy_sample();
    start_device(640, 480);
    // A 4 x 2 texture; the piece shows its right half: texel (2, 0) alpha 0,
    // (3, 0) alpha 1, (2, 1) alpha 1, (3, 1) alpha 0.
    std::vector<std::uint32_t> texels(8, 0xFFFFFFFFu);
    // Texel (x, y) is at index y * 4 + x, so 2 and 3 are the top of the right half, 6 and 7 the
    // bottom. Alpha 1 is enough for a hit and colour plays no part: texel 6 is black and still
    // hits.
    texels[2] = 0x00FFFFFFu;
    texels[3] = 0x01FFFFFFu;
    texels[6] = 0x01000000u;
    texels[7] = 0x00000000u;
    gui_picture_c* p = add_picture(0, 0, 2, 2);
    p->set_single_piece(gui_test::memory_piece(4, 2, texels, 2, 0, 2, 2));
    struct case_s {
        float x, y;
        bool hit;
    };
    const case_s pixel[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, false}};
    for (const case_s& c : pixel) EXPECT_TRUE(p->hit_test_pixel(c.x, c.y)) << c.x << ", " << c.y;  // no flag: solid
    p->picture_flags |= GUI_PICTURE_PIXEL_HIT;
    for (const case_s& c : pixel) EXPECT_EQ(p->hit_test_pixel(c.x, c.y), c.hit) << c.x << ", " << c.y;
    // The first pixel is the highest bit and rows follow on without padding: 0, 1, 1, 0 gives 0110
    // 0000, or 0x60. Rows padded to whole bytes would need two.
    EXPECT_EQ(p->pieces()->at(0)->mask, (std::vector<std::uint8_t>{0x60}));  // bits 0 1 / 1 0

    // A registry image's stored mask: the 3 x 3 corner, opaque at its first
    // and last pixels, in a frame at (20.9, 10.2) that counts as (20, 10).
    frame->x = 20.9f;
    frame->y = 10.2f;
    gui_picture_c* corner = add_picture(5, 5, 3, 3);
    ASSERT_TRUE(corner->SetTextureByName("corner.png", false, true));
    // The corner's origin is 20 + 5 = 25 and 10 + 5 = 15, so (27, 17) is its last pixel. Had the
    // frame kept its 20.9, x = 25 would lie left of the picture.
    const case_s stored[] = {{25, 15, true}, {26, 15, false}, {27, 17, true}, {26, 16, false}, {25, 17, false}};
    for (const case_s& c : stored) EXPECT_EQ(corner->hit_test_pixel(c.x, c.y), c.hit) << c.x << ", " << c.y;
}

TEST_F(PictureTest, PiecesOutliveTheRegistryWhileAPictureHoldsThem) {
    folder.copy_sample();
    start_device(640, 480);
    gui_picture_c* p = add_picture(0, 0, 64, 32);
    ASSERT_TRUE(p->SetTextureByName("Btn_OK.png", true, false));
    fresh_log();
    frame->update(0.0f);
    EXPECT_EQ(gui_texture_manager->slots().at(0)->priority(), 1u);  // one user: bound on first use
    EXPECT_EQ(lines("DrawPrimitive(5, ").size(), 1u);
    EXPECT_FALSE(lines("SetTexture(0, #").empty());
    // The manager gives up its references while the picture is still in the frame, which leaves
    // the picture's own as the one the next draw depends on.
    gui_texture_manager_c::stop();
    fresh_log();
    frame->update(0.0f);  // still drawn from its own reference
    EXPECT_EQ(lines("DrawPrimitive(5, ").size(), 1u);
    frame.reset();
}

TEST_F(PictureTest, CopyToBitmapTakesEachPieceIntoTheCorner) {
    folder.copy_sample();
    std::filesystem::copy_file(folder.root + "/TEX1.png", folder.root + "/loose.png");
    start_device(640, 480);
    gui_picture_c* p = add_picture(0, 0, 64, 64);
    ASSERT_TRUE(p->SetTextureByName("loose.png", true, false));
    servlib::bitmap_c bitmap;
    ASSERT_TRUE(p->copy_to_bitmap(bitmap));
    ASSERT_EQ(bitmap.width(), 64);
    ASSERT_EQ(bitmap.height(), 64);
    std::ifstream in(folder.root + "/TEX1.png", std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    D3DXIMAGE_INFO info{};
    std::vector<std::uint32_t> want;
    ASSERT_TRUE(D3DXDecodeImage(file.data(), file.size(), &info, &want));
    int differ = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint32_t got;
            // Rows are stepped by the bitmap's pitch, which need not be width * 4.
            std::memcpy(&got, bitmap.bits() + y * bitmap.pitch() + x * 4, 4);
            differ += got != want[static_cast<std::size_t>(y) * 64 + x];
        }
    EXPECT_EQ(differ, 0);

    // A piece larger than the natural size: false, the bitmap as it was.
    gui_picture_c* q = add_picture(0, 0, 10, 10);
    ASSERT_TRUE(q->SetTextureByName("half.png", false, false));  // 64 x 32 shown as 128 x 64
    auto* list = new gui_picture_piece_list_c;
    // At 200 x 8 the piece is too wide for the natural 128 x 64 but not too high, so width alone
    // must make the copy fail.
    list->append(gui_test::memory_piece(256, 8, std::vector<std::uint32_t>(256 * 8, 0xFF00FF00u), 0, 0, 200, 8));
    q->set_piece_list(list);
    list->release();
    EXPECT_FALSE(q->copy_to_bitmap(bitmap));
    EXPECT_EQ(bitmap.width(), 64);
}

TEST_F(PictureTest, CopyToBitmapPutsEveryPieceAtItsOffset) {
    folder.copy_sample();
    start_device(640, 480);
    // "twice.png": the sheet's left and right 32 x 32 halves of its top, the
    // second at 0.5 of the image's width.
    gui_picture_c* p = add_picture(0, 0, 64, 32);
    ASSERT_TRUE(p->SetTextureByName("twice.png", false, false));
    servlib::bitmap_c bitmap;
    ASSERT_TRUE(p->copy_to_bitmap(bitmap));
    ASSERT_EQ(bitmap.width(), 64);
    ASSERT_EQ(bitmap.height(), 32);
    std::ifstream in(folder.root + "/TEX1.png", std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    D3DXIMAGE_INFO info{};
    std::vector<std::uint32_t> sheet;
    ASSERT_TRUE(D3DXDecodeImage(file.data(), file.size(), &info, &sheet));
    // Side by side the halves rebuild the sheet's top, so both images share one index. Columns 31
    // and 32 lie on either side of the seam and show a misplaced second piece.
    for (int y : {0, 31})
        for (int x : {0, 31, 32, 63}) {
            std::uint32_t got;
            std::memcpy(&got, bitmap.bits() + y * bitmap.pitch() + x * 4, 4);
            EXPECT_EQ(got, sheet[static_cast<std::size_t>(y) * 64 + x]) << x << ", " << y;
        }
}

TEST_F(PictureTest, ScreenSpacePicturesDrawPretransformedBetweenBlackBars) {
    start_device(640, 480);
    RenderMode_t* m = RenderGetVideoMode();
    // The mode is shared by the renderer and is put back on the last line. Checks after the change
    // must stay EXPECT, since a failing ASSERT would return before that.
    const RenderMode_t saved = *m;
    m->viewHeight = 400;  // a letterboxed render area: bars of 40 above and below
    gui_picture_c* p = add_picture(0, 0, 10, 10);
    p->set_single_piece(gui_test::memory_piece(8, 8, ramp(8, 8), 0, 0, 8, 8));
    p->set_screen_space(0, 0, 640, 400);
    fresh_log();
    frame->update(0.0f);
    EXPECT_EQ(lines("DrawPrimitive(5, 0, 2)").size(), 1u);
    // Both bars are cleared in one call with two rectangles, each (480 - 400) / 2 = 40 high.
    EXPECT_EQ(lines("Clear(2, ").size(), 1u);
    EXPECT_FALSE(lines("SetFVF(0x144)").empty());

    p->set_screen_space(0, -10, 640, 400);  // reaches above the render area: nothing
    fresh_log();
    frame->update(0.0f);
    EXPECT_TRUE(lines("DrawPrimitive(").empty());
    EXPECT_TRUE(lines("Clear(").empty());
    *m = saved;
}

TEST_F(PictureTest, RenderTexturePicturesCoverTheirRectangle) {
    // An uncompressed true-colour TGA: an 18-byte header giving 4 x 2 at 24 bits, then eight
    // pixels of three bytes.
    std::vector<std::uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = 4;
    tga[14] = 2;
    tga[16] = 24;
    for (int i = 0; i < 8; ++i) tga.insert(tga.end(), {1, 2, 3});
    folder.write("video.tga", std::string(tga.begin(), tga.end()));
    start_device(640, 480);
    EXPECT_EQ(gui_picture_c::create_from_texture_file(frame.get(), "absent.tga", 0, 0, true, true, false), nullptr);
    gui_picture_c* p = gui_picture_c::create_from_texture_file(frame.get(), "video.tga", 30, 40, true, true, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->w, 4.0f);
    EXPECT_EQ(p->h, 2.0f);
    EXPECT_NE(p->picture_flags & GUI_PICTURE_RENDER_TEXTURE, 0u);
    EXPECT_NE(p->picture_flags & GUI_PICTURE_ADDITIVE, 0u);
    EXPECT_EQ(frame->top_object(), p);
    fresh_log();
    frame->update(0.0f);
    const auto v = last_vertices(4);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0].x, 29.5f);
    EXPECT_FLOAT_EQ(v[3].x, 33.5f);
    EXPECT_FLOAT_EQ(v[3].y, 41.5f);
    // The whole texture is covered up to its edge, without the half-texel inset of ordinary
    // pieces, which would give 3.5 / 4 = 0.875.
    EXPECT_FLOAT_EQ(v[3].u, 1.0f);
    EXPECT_FALSE(lines("SetRenderState(19, 0x2)").empty());  // source one
    EXPECT_FALSE(lines("SetRenderState(20, 0x2)").empty());  // destination one
}

}  // namespace gui_picture_test
