// The picture canvas made from bytes on the null device: a PNG, no bytes
// (the opaque black square) and bytes that are no image.
#include "engine/gui/gui_texture.h"
#include "engine/qvt/render/state_cache.h"
#include "platform/d3d9/null_device.h"
#include "platform/image/png_reader.h"
#include "tests/engine/gui/gui_picture_fixture.h"

#include <fstream>
#include <iterator>

namespace pb_canva_test {

// Creates canvases from picture bytes and checks both what they hold and what binding them sends
// to the device. Texels are read back through a lock of level 0, while binds are judged by lines
// of the null device's call log, which is cleared just before the calls to be counted. Each test
// starts the device itself and gives every canvas back with RenderReleaseObject before it ends.
class CanvasTest : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void SetUp() override { RenderTest::SetUp(); }
    void TearDown() override {
        finish();
        RenderTest::TearDown();
    }
    // Searching backwards from position 0 can match only at the start of a line, so "SetTexture(0,
    // " does not pick up calls for stage 1.
    static std::vector<std::string> call_lines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : platform::d3d9null::call_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // The first texel of level 0 and the texture's size.
    static std::uint32_t first_texel(pb_canva_c& canvas) {
        std::int32_t pitch = 0;
        std::uint8_t* bits = canvas.lock_level0(pitch, true);
        // 0 equals neither expected texel, so a failed lock fails the comparison too.
        if (bits == nullptr) return 0;
        std::uint32_t texel = 0;
        std::memcpy(&texel, bits, sizeof texel);
        canvas.unlock_level0();
        return texel;
    }
};

TEST_F(CanvasTest, PngBytesNoBytesAndBrokenBytes) {
    start_device(64, 48);
    const std::string path = folder.root + "/canvas.png";
    // The first texel has alpha 0x80, so a canvas that forced its pixels opaque would not match.
    const std::uint32_t texels[6] = {0x80112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu, 0xFFDDEEFFu, 0xFF000001u};
    ASSERT_TRUE(platform::png_write_argb(path.c_str(), texels, 3, 2));
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char> broken = png;
    // Half the file still begins like a PNG but ends early, which tests a picture cut short rather
    // than foreign bytes.
    broken.resize(broken.size() / 2);
    struct case_s {
        const char* what;
        const std::vector<char>* bytes;
        bool texture;
        std::int32_t w, h;
        std::uint32_t texel;
    } cases[] = {
        {"png", &png, true, 3, 2, 0x80112233u},
        {"none", nullptr, true, 32, 32, 0xFF000000u},
        {"broken", &broken, false, 0, 0, 0},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        pb_canva_c* canvas = pb_canva_c::create(c.bytes != nullptr ? c.bytes->data() : nullptr,
                                                c.bytes != nullptr ? static_cast<std::uint32_t>(c.bytes->size()) : 0,
                                                "canvas.png");
        // Unreadable bytes still give an object; the failure shows only in has_texture(), the zero
        // size and the null texture.
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(canvas->format(), pb_canva_c::kFormat);
        EXPECT_EQ(canvas->has_texture(), c.texture);
        EXPECT_EQ(canvas->tex_width(), c.w);
        EXPECT_EQ(canvas->tex_height(), c.h);
        if (c.texture) EXPECT_EQ(first_texel(*canvas), c.texel);
        else EXPECT_EQ(canvas->get_texture(), nullptr);
        RenderReleaseObject(canvas);
    }
}

// A canvas binds once per stage at the sharpest mipmap (LOD bias -4); a
// canvas without a texture empties the stage, after which the other one
// binds again.
TEST_F(CanvasTest, BindingSetsTheStageOnceWithTheSharpBiasAndNoTextureEmptiesIt) {
    start_device(64, 48);
    pb_canva_c* canvas = pb_canva_c::create(nullptr, 0, "blank");
    const char broken_bytes[] = "no image";
    pb_canva_c* broken = pb_canva_c::create(broken_bytes, sizeof broken_bytes, "broken");
    ASSERT_TRUE(canvas->has_texture());
    ASSERT_FALSE(broken->has_texture());
    // With the state cache reset, nothing remembered from before can swallow the first bind, so
    // the counts below come from these calls alone.
    GfxDeviceResetCache();
    platform::d3d9null::call_log().clear();
    canvas->bind(0);
    canvas->bind(0);
    EXPECT_EQ(call_lines("SetTexture(0, ").size(), 1u);
    EXPECT_EQ(call_lines("SetSamplerState(0, 8, 0xc0800000)").size(), 1u);  // MIPMAPLODBIAS = -4.0f
    canvas->bind(1);
    EXPECT_EQ(call_lines("SetTexture(1, ").size(), 1u);

    platform::d3d9null::call_log().clear();
    broken->bind(0);
    ASSERT_EQ(call_lines("SetTexture(0, ").size(), 1u);
    EXPECT_EQ(call_lines("SetTexture(0, ")[0], "SetTexture(0, null)");
    canvas->bind(0);
    EXPECT_EQ(call_lines("SetTexture(0, ").size(), 2u);
    // The log was not cleared after the broken canvas, so entry 0 is its null bind and entry 1 is
    // this one.
    EXPECT_NE(call_lines("SetTexture(0, ")[1], "SetTexture(0, null)");
    RenderReleaseObject(broken);
    RenderReleaseObject(canvas);
}

}  // namespace pb_canva_test
