// The loading screen on its real class: the cursor it holds, the balls of
// the ring at the progress values, the background's width variant, the tip
// without a session, and the ring's shader constants against the formulas
// evaluated here.
#include "tests/game/ui/ui_fixture.h"

#include "tests/game/ui/null_device_rig.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_shaders.h"
#include "platform/d3d9/null_device.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_loading.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace uitest {

namespace {

std::string loading_layout() {
    return "gui_begin 1280 1024\n"
           "gui_object_begin picture\ngui_object_name progressbar\ngui_object_position 400 300 500 400\ngui_object_end\n"
           "gui_object_begin picture\ngui_object_name loading_bg\ngui_object_position 0 0 1280 1024\ngui_object_end\n"
           "gui_end\n";
}

class LoadingScreen : public GenericFormsTest {
protected:
    std::vector<const char*> probe_kinds() const override { return {"map"}; }
    UI_Game_c& start(const std::string& block) {
        use_screen_1024();
        add("loading.txt", loading_layout());
        // Pictures of our own (the sample's logo) under the names the block uses.
        std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/start_qxlogo_eng.png", std::ios::binary);
        const std::string png((std::istreambuf_iterator<char>(in)), {});
        for (const char* name : {"ring.png", "ball.png", "back_1280.png", "plain.png"}) add(name, png);
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        return start_ui("forms {\nloading {\nform=loading\nui=loading.txt\n}\n}\n" + block);
    }
    static std::string bars() {
        return "loading {\nbars {\nradius=40\nballsize=6\n0 {\nimage=ring.png\nleft=ball.png\nright=ball.png\n}\n}\n"
               "backgrounds {\n1=pics/back.png\n}\n}\n";
    }
};

TEST_F(LoadingScreen, HoldsTheBusyCursorWhileOpenAndPausesInputOnClose) {
    UI_Game_c& ui = start(bars());
    core->flags &= ~game_form_loading_c::kCoreInputPause;
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    EXPECT_NE(core->flags & CORE_CURSOR_LOCKED, 0u);
    EXPECT_EQ(form->update_cursor(0), 2);
    ui.close_form("loading");
    EXPECT_EQ(core->flags & CORE_CURSOR_LOCKED, 0u);
    EXPECT_NE(core->flags & game_form_loading_c::kCoreInputPause, 0u);
}

TEST_F(LoadingScreen, BallsClimbTheRingAndFadeAtTheEnd) {
    UI_Game_c& ui = start(bars());
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->ring(), nullptr);
    ASSERT_NE(form->left_ball(), nullptr);
    ASSERT_NE(form->right_ball(), nullptr);
    EXPECT_FLOAT_EQ(form->ring_x(), 400.0f);
    EXPECT_FLOAT_EQ(form->ring_y(), 300.0f);
    const float cx = form->ring()->x + form->ring()->w * 0.5f - 1.0f;
    const float cy = form->ring()->y + form->ring()->h * 0.5f - 0.75f;
    auto centre_of = [](const gui_picture_c* ball) {
        return std::pair<float, float>{ball->x + ball->w * 0.5f, ball->y + ball->h * 0.5f};
    };
    struct case_s {
        float progress;
        float left_dx, left_dy, right_dx, right_dy;  // from the centre, in radii
        std::int32_t alpha;
    };
    const case_s cases[] = {
        {0.0f, 0, 1, 0, 1, 255},      {0.5f, -1, 0, 1, 0, 255},   {0.965f, 0, -1, 0, -1, 127},
        {1.7f, 0, -1, 0, -1, 0},      {-0.3f, 0, 1, 0, 1, 255},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.progress);
        form->set_progress(c.progress);
        EXPECT_FLOAT_EQ(form->get_progress(), c.progress);
        const auto left = centre_of(form->left_ball());
        const auto right = centre_of(form->right_ball());
        const float tolerance = c.progress == 0.965f ? 5.0f : 0.01f;
        EXPECT_NEAR(left.first, cx + c.left_dx * 40.0f, tolerance);
        EXPECT_NEAR(left.second, cy + c.left_dy * 40.0f, tolerance);
        EXPECT_NEAR(right.first, cx + c.right_dx * 40.0f, tolerance);
        EXPECT_NEAR(right.second, cy + c.right_dy * 40.0f, tolerance);
        EXPECT_EQ(form->left_ball()->alpha(), c.alpha);
        EXPECT_EQ(form->right_ball()->alpha(), c.alpha);
    }
}

// The first open decodes its pictures and enters them in the interface
// registry; the next open shows the registry's pieces, at the same sizes.
TEST_F(LoadingScreen, ReopeningShowsThePicturesTheFirstOpenEnteredInTheRegistry) {
    UI_Game_c& ui = start(bars());
    ASSERT_NE(gui_texture_manager, nullptr);
    EXPECT_EQ(gui_texture_manager->find_pieces("ball.png"), nullptr);
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->left_ball(), nullptr);
    const float ball_w = form->left_ball()->w, ball_h = form->left_ball()->h;
    ui.close_form("loading");
    ui.delete_marked_frames();
    for (const char* name : {"ball.png", "ring.png", "back_1280.png"}) {
        SCOPED_TRACE(name);
        const gui_picture_piece_list_c* kept = gui_texture_manager->find_pieces(name);
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(kept->count(), 1);
        EXPECT_NE(kept->at(0)->texture, nullptr);
    }
    EXPECT_EQ(gui_texture_manager->find_pieces("back.png"), nullptr);  // never read
    form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->left_ball(), nullptr);
    EXPECT_EQ(form->left_ball()->pieces(), gui_texture_manager->find_pieces("ball.png"));
    EXPECT_EQ(form->ring()->pieces(), gui_texture_manager->find_pieces("ring.png"));
    EXPECT_FLOAT_EQ(form->left_ball()->w, ball_w);
    EXPECT_FLOAT_EQ(form->left_ball()->h, ball_h);
    EXPECT_EQ(form->background(), "back_1280.png");
    ui.close_form("loading");
}

TEST_F(LoadingScreen, TheBackgroundTriesItsWidthFirstAndTheTipIsTheFirstWithoutASession) {
    UI_Game_c& ui = start(bars());
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->background(), "back_1280.png");
    EXPECT_EQ(form->tip_label(), u"load_screen_tips_0");
    ui.close_form("loading");
}

TEST_F(LoadingScreen, WithoutTheWidthVariantThePlainName) {
    UI_Game_c& ui = start("loading {\nbars {\n0 {\nimage=ring.png\n}\n}\nbackgrounds {\n1=pics/plain.png\n}\n}\n");
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->background(), "plain.png");
}

TEST_F(LoadingScreen, EmptyPickListsAndAMissingRingGiveNothingAndNoCrash) {
    UI_Game_c& ui = start("loading {\nbackgrounds {\n}\ncenters {\n}\n}\n");
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ring(), nullptr);
    form->set_progress(0.5f);
    EXPECT_FLOAT_EQ(form->get_progress(), 0.5f);
}

// The block's numbers: a decimal that is no finite float (40 digits fit a
// double, not a float; 400 fit neither) keeps the default, as does text;
// integers (which wrap, as everywhere in the data files) and decimals are
// taken.
TEST(LoadingBlock, SizesThatAreNoFiniteNumberKeepTheirDefaults) {
    const std::string huge(40, '9');
    const std::string huger(400, '9');
    struct case_s {
        std::string radius;
        float want;
    } cases[] = {{"40", 40.0f}, {"40.5", 40.5f}, {huge + ".5", 145.0f}, {huger + ".5", 145.0f}, {"wide", 145.0f}};
    for (const case_s& c : cases) {
        const std::string text = "tip_y=" + c.radius + "\nbars {\nradius=" + c.radius + "\n}\n";
        const std::u16string wide(text.begin(), text.end());
        servlib::block_par_c config;
        config.parse_wide(wide.c_str(), static_cast<std::uint32_t>(wide.size()), false, false, false, false);
        std::uint32_t random_state = 7;
        const loading_choice_s choice = read_loading_block(config, 1280, &random_state);
        EXPECT_FLOAT_EQ(choice.radius, c.want) << c.radius.substr(0, 12);
        EXPECT_FLOAT_EQ(choice.tip_y, c.want == 145.0f ? 760.0f : c.want) << c.radius.substr(0, 12);
        EXPECT_FALSE(choice.has_bar);
        EXPECT_FALSE(choice.background_picked);
    }
}

// The core's "bars" index picks the sub-block; one past the last gives no
// ring (and no crash).
TEST(LoadingBlock, TheBarsIndexPicksTheRingAndOnePastTheLastGivesNone) {
    const std::u16string text = u"bars {\n0 {\nimage=a.png\nleft=al.png\n}\n1 {\nimage=b.png\nborder=bb.png\n}\n}\n";
    servlib::block_par_c config;
    config.parse_wide(text.c_str(), static_cast<std::uint32_t>(text.size()), false, false, false, false);
    struct case_s {
        std::uint32_t index;
        bool has_bar;
        const char* ring;
        const char* left;
        const char* border;
    } cases[] = {{0, true, "a.png", "al.png", ""}, {1, true, "b.png", "", "bb.png"}, {2, false, "", "", ""},
                 {0xFFFFFFFFu, false, "", "", ""}};
    for (const case_s& c : cases) {
        const loading_choice_s choice = read_loading_block(config, 1280, nullptr, c.index);
        EXPECT_EQ(choice.has_bar, c.has_bar) << c.index;
        EXPECT_EQ(choice.ring, c.ring) << c.index;
        EXPECT_EQ(choice.left, c.left) << c.index;
        EXPECT_EQ(choice.border, c.border) << c.index;
    }
}

TEST_F(LoadingScreen, TheCoresBarsIndexChoosesTheRing) {
    UI_Game_c& ui = start("loading {\nbars {\n0 {\nimage=ring.png\n}\n1 {\nimage=ring.png\nleft=ball.png\n}\n}\n"
                          "backgrounds {\n1=pics/plain.png\n}\n}\n");
    struct reset_s {
        ModuleCore_c* core;
        ~reset_s() { core->bars_index = 0; }
    } reset{core};
    core->bars_index = 1;
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    EXPECT_NE(form->ring(), nullptr);
    EXPECT_NE(form->left_ball(), nullptr);
    ui.close_form("loading");
    core->bars_index = 2;
    form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ring(), nullptr);
    EXPECT_EQ(form->left_ball(), nullptr);
    form->set_progress(0.5f);
    ui.close_form("loading");
}

// The ring drawn on the null device at progress 0.5: the picture binds the
// built-in pixel program of slot 24 (made with the tables, whatever the
// material profile) and the device's c0 and c1 hold the formulas evaluated
// here over the ring's rectangle and its picture's size.
class LoadingScreenOnDevice : public LoadingScreen {
protected:
    void SetUp() override {
        LoadingScreen::SetUp();
        device_ = std::make_unique<null_device_rig_c>();
        ASSERT_TRUE(device_->ok());
    }
    void TearDown() override {
        // The pictures' textures go before the device that made them.
        gui_texture_manager_c::stop();
        device_.reset();
        LoadingScreen::TearDown();
    }

private:
    std::unique_ptr<null_device_rig_c> device_;
};

TEST_F(LoadingScreenOnDevice, TheRingDrawsWithShaderTwentyFourAndTheFormulaConstants) {
    UI_Game_c& ui = start(bars());
    auto* form = dynamic_cast<game_form_loading_c*>(ui.open_form_by_name("loading"));
    ASSERT_NE(form, nullptr);
    gui_picture_c* ring = form->ring();
    ASSERT_NE(ring, nullptr);
    form->set_progress(0.5f);
    // The picture's size from its PNG header (width and height, big-endian).
    std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/start_qxlogo_eng.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(png.size(), 24u);
    auto be32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(static_cast<std::uint8_t>(png[at]) << 24 | static_cast<std::uint8_t>(png[at + 1]) << 16 |
                                         static_cast<std::uint8_t>(png[at + 2]) << 8 | static_cast<std::uint8_t>(png[at + 3]));
    };
    const float tw = static_cast<float>(be32(16)), th = static_cast<float>(be32(20));

    platform::d3d9null::call_log().clear();
    ring->update(0.0);
    RenderPixelShader_c* program = RenderGetBuiltinShader(24);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(program->shader(), nullptr);
    EXPECT_GE(platform::d3d9null::count_calls("SetPixelShader(" + platform::d3d9null::name_of(program->shader()) + ")"),
              1);
    ASSERT_GE(platform::d3d9null::count_calls("DrawPrimitive("), 1);

    // The program reads the picture's texture coordinates: the whole picture
    // from the first texel's centre to the last one's, in a sheet of its own.
    ASSERT_EQ(ring->pieces()->count(), 1);
    const gui_picture_piece_s& piece = *ring->pieces()->at(0);
    ASSERT_NE(piece.texture, nullptr);
    const float sheet_w = static_cast<float>(piece.texture->tex_width());
    const float sheet_h = static_cast<float>(piece.texture->tex_height());
    const float u0 = 0.5f / sheet_w, u1 = (tw - 0.5f) / sheet_w;
    const float v0 = 0.5f / sheet_h, v1 = (th - 0.5f) / sheet_h;
    const float per_texel = (u1 - u0) / tw;
    const float angle = 0.5f * 3.1415927f - 3.1415927f / 2.0f;  // progress 0.5: straight to the right
    const float expected[8] = {std::cos(angle),
                               std::sin(angle),
                               40.0f * per_texel,
                               (6.0f * per_texel) * (6.0f * per_texel),
                               u0 + (u1 - u0) * (tw - 1.0f) / (2.0f * tw),
                               v0 + (v1 - v0) * (th - 1.0f) / (2.0f * th),
                               per_texel / ((v1 - v0) / th),
                               1.0f};
    const float* c = platform::d3d9null::shader_constants(g_pD3DDevice, true);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(c[i], expected[i], 1e-4f * std::max(1.0f, std::fabs(expected[i]))) << i;
    ui.close_form("loading");
    ui.delete_marked_frames();
}

TEST(LoadingRingShader, ConstantsFollowTheFormulas) {
    loading_ps_shader shader;
    shader.radius = 145.0f;
    shader.ball_size = 11.0f;
    shader.set_value(0.25f);
    const float pi = 3.1415927f;
    const float angle = 0.25f * pi - pi / 2.0f;
    EXPECT_FLOAT_EQ(shader.angle, angle);
    // A 256 x 128 picture drawn from a quarter of a 512 x 512 sheet, texel
    // centres to texel centres, and the same picture turned upside down (v
    // running upwards): the vertical scale changes sign with v.
    struct case_s {
        float u0, v0, u1, v1;
    };
    const int tw = 256, th = 128;
    const case_s cases[] = {{0.5f / 512, 0.5f / 512, 255.5f / 512, 127.5f / 512},
                            {0.5f / 512, 127.5f / 512, 255.5f / 512, 0.5f / 512}};
    std::array<float, 8> c{};
    for (const case_s& k : cases) {
        ASSERT_TRUE(shader.constants(k.u0, k.v0, k.u1, k.v1, tw, th, c));
        const float per_texel = (k.u1 - k.u0) / tw;
        const std::array<float, 8> expected = {std::cos(angle),
                                               std::sin(angle),
                                               145.0f * per_texel,
                                               (11.0f * per_texel) * (11.0f * per_texel),
                                               k.u0 + (k.u1 - k.u0) * (tw - 1.0f) / (2.0f * tw),
                                               k.v0 + (k.v1 - k.v0) * (th - 1.0f) / (2.0f * th),
                                               per_texel / ((k.v1 - k.v0) / th),
                                               1.0f};
        for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(c[i], expected[i]) << i;
    }
    // A texture pixel spans about as many u units as v units here: the
    // scale is near 1, and near -1 upside down.
    EXPECT_NEAR(c[6], -1.0f, 0.01f);
    const case_s& k = cases[0];
    EXPECT_EQ(loading_ps_shader::kCombiner, 4);
    EXPECT_EQ(loading_ps_shader::kShader, 24);
    // Nothing to draw without a texture size or a span of coordinates.
    EXPECT_FALSE(shader.constants(k.u0, k.v0, k.u1, k.v1, 0, th, c));
    EXPECT_FALSE(shader.constants(k.u0, k.v0, k.u1, k.v1, tw, 0, c));
    EXPECT_FALSE(shader.constants(k.u0, k.v0, k.u1, k.v0, tw, th, c));
    EXPECT_FALSE(shader.constants(k.u0, k.v0, k.u0, k.v1, tw, th, c));
}

}  // namespace

}  // namespace uitest
