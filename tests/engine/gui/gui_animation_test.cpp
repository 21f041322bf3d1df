// The flip-book control: the images shown update by update for looping,
// resting and rare passes, the rates read from its block (none, 0, text),
// the file names of its pictures, the range report of an index outside
// them, the additive draw's blend and filter in the call log, and the
// button that plays its attached animations while held.
#include "engine/gui/gui_animation.h"

#include "engine/gui/gui_button.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/blockpar.h"
#include "tests/engine/gui/gui_picture_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace gui_animation_test {

namespace null = platform::d3d9null;

std::unique_ptr<servlib::block_par_c> block(const std::string& text) {
    auto b = std::make_unique<servlib::block_par_c>();
    b->load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false);
    return b;
}

// The images shown after each of n updates of dt.
std::vector<int> shown(gui_animation_c& a, int n, float dt) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        a.takt(dt, 0);
        out.push_back(a.current);
    }
    return out;
}

TEST(GuiAnimation, LoopingRestingAndStoppedAnimationsShowTheirImagesUpdateByUpdate) {
    auto loop = block("frames=4\nloop=1\nfps=10\n");
    gui_animation_c a(loop.get(), 0, 0, nullptr);
    EXPECT_FLOAT_EQ(a.frame_time, 0.1f);
    EXPECT_EQ(shown(a, 3, 0.1f), std::vector<int>({0, 0, 0}));  // not playing yet
    a.anim_flags |= gui_animation_c::ANIM_PLAYING;
    // Each image for 0.1 s taken up to the next whole update of 0.04 s.
    EXPECT_EQ(shown(a, 12, 0.04f), std::vector<int>({0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 1}));

    auto rest = block("frames=4\nfps=10\n");
    gui_animation_c b(rest.get(), 0, 0, nullptr);
    b.anim_flags |= gui_animation_c::ANIM_PLAYING;
    EXPECT_EQ(shown(b, 6, 0.1f), std::vector<int>({1, 2, 3, 3, 3, 3}));

    auto plain = block("frames=2\n");
    gui_animation_c c(plain.get(), 0, 0, nullptr);
    EXPECT_FLOAT_EQ(c.frame_time, 1.0f / 15.0f);

    for (const char* rate : {"fps=0\n", "fps=fast\n"}) {
        auto still = block(std::string("frames=3\nloop=1\n") + rate);
        gui_animation_c d(still.get(), 0, 0, nullptr);
        EXPECT_TRUE(std::isinf(d.frame_time)) << rate;
        d.anim_flags |= gui_animation_c::ANIM_PLAYING;
        EXPECT_EQ(shown(d, 3, 5.0f), std::vector<int>({0, 0, 0})) << rate;
    }
}

TEST(GuiAnimation, RareImagesPlayOnceEveryThreeToSevenPassesFromTheSeededSequence) {
    // The counts come from the seeded sequence: the constructor draws the
    // first, each rare pass the next.
    servlib::crt_random().seed(12345);
    const int c0 = gui_animation_c::random_count(), c1 = gui_animation_c::random_count();
    servlib::crt_random().seed(12345);
    auto rare = block("frames=4\nframes_with_rare=6\nloop=1\nfps=10\n");
    gui_animation_c a(rare.get(), 0, 0, nullptr);
    EXPECT_EQ(a.picture_count(), 6u);
    EXPECT_NE(a.anim_flags & gui_animation_c::ANIM_RARE, 0u);
    a.anim_flags |= gui_animation_c::ANIM_PLAYING;

    const std::vector<int> images = shown(a, 120, 0.1f);
    std::vector<std::vector<int>> passes(1);  // split at every return to 0
    for (int image : images) {
        if (image == 0 && !passes.back().empty()) passes.emplace_back();
        passes.back().push_back(image);
    }
    passes.pop_back();  // the last one may be cut short
    std::vector<int> rare_at;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const std::vector<int>& p = passes[i];
        if (p.back() == 4) {
            EXPECT_EQ(p, std::vector<int>({0, 1, 2, 3, 4})) << i;
            rare_at.push_back(static_cast<int>(i) + 1);
        } else {
            EXPECT_EQ(p, i == 0 ? std::vector<int>({1, 2}) : std::vector<int>({0, 1, 2})) << i;
        }
    }
    ASSERT_GE(rare_at.size(), 2u);
    EXPECT_EQ(rare_at[0], c0);
    // The rare pass's own end counts one pass of the next countdown.
    EXPECT_EQ(rare_at[1] - rare_at[0], c1 - 1);

    servlib::crt_random().seed(1);
    std::vector<int> seen(8, 0);
    for (int i = 0; i < 4000; ++i) {
        const int n = gui_animation_c::random_count();
        ASSERT_GE(n, 3);
        ASSERT_LE(n, 7);
        ++seen[static_cast<std::size_t>(n)];
    }
    for (std::size_t n = 3; n <= 6; ++n) EXPECT_GT(seen[n], 0) << n;
}

class AnimationDraw : public gui_test::PictureFixture<render_test::RenderTest> {
protected:
    void TearDown() override {
        finish();
        RenderTest::TearDown();
    }
    // Index of the first line from `from` with the prefix, or -1.
    static long index_of(const std::string& prefix, std::size_t from = 0) {
        const auto& log = null::call_log();
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    }
};

TEST_F(AnimationDraw, PicturesComeFromNumberedFilesAndAnIndexOutsideThemIsReported) {
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "glow_%02d.png", i);
        folder.write(name, gui_test::tga(4 + i, 2, std::vector<std::uint32_t>(static_cast<std::size_t>(4 + i) * 2,
                                                                                 0xFF102030u)));
    }
    start_device(640, 480);
    auto glow = block("name=glow_\nframes=12\nloop=1\n");
    gui_animation_c a(glow.get(), 10, 20, frame.get());
    ASSERT_EQ(a.picture_count(), 12u);
    for (std::uint32_t i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "glow_%02u.png", i);
        EXPECT_EQ(a.picture(i)->texture_name(), name);
        EXPECT_EQ(a.picture(i)->w, static_cast<float>(4 + i));  // its natural size
        EXPECT_EQ(a.picture(i)->x, 10.0f);
        EXPECT_NE(a.picture(i)->gui_flags & GUI_FRIGID, 0u);
        EXPECT_FALSE(frame->holds(a.picture(i)));
    }
    a.size_to(30, 40);
    EXPECT_EQ(std::vector<float>({a.w, a.picture(11)->w, a.picture(0)->h}), std::vector<float>({30, 30, 40}));

    // "frames" 0 without loop sends the index to -1: reported, nothing drawn.
    static std::vector<std::string>* sink = nullptr;
    std::vector<std::string> errors;
    sink = &errors;
    const servlib::text_hook_t saved = servlib::error_hook;
    servlib::error_hook = [](const char* text) { sink->emplace_back(text); };
    auto none = block("name=glow_\nframes=0\nframes_with_rare=2\n");
    gui_animation_c b(none.get(), 0, 0, frame.get());
    b.anim_flags = gui_animation_c::ANIM_PLAYING;  // no rare pass: the plain end
    b.takt(0.1f, 0);
    EXPECT_EQ(b.current, -1);
    null::call_log().clear();
    b.update(0.1);
    servlib::error_hook = saved;
    EXPECT_EQ(errors, std::vector<std::string>({"get: out of range of array"}));
    EXPECT_EQ(index_of("DrawPrimitive"), -1);
}

TEST_F(AnimationDraw, AdditiveDrawingAddsWithoutFilteringWhateverTheObjectsBlend) {
    folder.write("spark00.png", gui_test::tga(8, 8, std::vector<std::uint32_t>(64, 0x80FF8040u)));
    start_device(640, 480);
    auto spark = block("name=spark\nframes=1\ndraw_filter_add=1\n");
    gui_animation_c a(spark.get(), 10, 20, frame.get());
    a.blend_src = 5;  // the object's own blend does not count
    a.blend_dst = 6;
    a.anim_flags |= gui_animation_c::ANIM_PLAYING;
    GfxDeviceResetCache();
    null::call_log().clear();
    a.update(0.0);
    const long draw = index_of("DrawPrimitive");
    ASSERT_GE(draw, 0);
    // Before the quad: blending on, add, one/one, point filtering.
    for (const char* state : {"SetRenderState(27, 0x1)", "SetRenderState(171, 0x1)", "SetRenderState(19, 0x2)",
                              "SetRenderState(20, 0x2)", "SetSamplerState(0, 5, 0x1)"}) {
        const long at = index_of(state);
        EXPECT_GE(at, 0) << state;
        EXPECT_LT(at, draw) << state;
    }
    // After it: source alpha over inverse source alpha again.
    EXPECT_GT(index_of("SetRenderState(19, 0x5)", static_cast<std::size_t>(draw)), draw);
    EXPECT_GT(index_of("SetRenderState(20, 0x6)", static_cast<std::size_t>(draw)), draw);
    const std::vector<DrawVertex_t> quad = last_vertices(4);
    ASSERT_EQ(quad.size(), 4u);
    EXPECT_FLOAT_EQ(quad[0].x, 9.5f);
    EXPECT_FLOAT_EQ(quad[3].x, 17.5f);
    EXPECT_FLOAT_EQ(quad[0].u, 1.0f / 16.0f);
    EXPECT_FLOAT_EQ(quad[3].v, 1.0f - 1.0f / 16.0f);

    // Stopped: nothing at all.
    a.anim_flags &= ~gui_animation_c::ANIM_PLAYING;
    null::call_log().clear();
    a.update(0.0);
    EXPECT_TRUE(null::call_log().empty());
}

}  // namespace gui_animation_test
