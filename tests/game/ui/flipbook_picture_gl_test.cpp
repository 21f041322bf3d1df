// The sample's additive flip-book ("sample_glow" of data/animations.txt)
// over the sample main menu, drawn on the OpenGL renderer (Mesa's llvmpipe
// without a window system) on a 320 x 240 screen: laid over the
// publisher's logo, it only brightens what lies under it (each channel at
// least what the menu alone shows), it lights pixels only within its own
// rectangle, its next image is another picture, and the whole screen
// matches a reference picture kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1). A form effect of the sample (its smoke particle)
// joins it on the same screen, its particles spawned from a fixed seed.
#include "tests/game/ui/dialog_sample_files.h"
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_particle.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/sine_table.h"
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/particles/particle_module.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/maths/random.h"
#include "game/core/settings.h"
#include "game/ui/form_effects.h"

#include <cstdint>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace uitest {

namespace {

class flipbook_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() { GenericFormsTest::SetUp(); }
    void down() { GenericFormsTest::TearDown(); }
    UI_Game_c* start(std::initializer_list<const char*> more) { return start_sample_dialogs(*core, more); }
};

class FlipBookPictureGl : public GlPictureFixture<flipbook_rig_c> {
protected:
    FlipBookPictureGl() : GlPictureFixture(320, 240) {}

    static std::uint32_t channel(std::uint32_t c, int i) { return (c >> (8 * i)) & 0xFFu; }

    // The sample's "sample_glow" over the menu: centred on the logo's gold
    // disc, reaching out over the dark ground round it; the frame owns it.
    // Null without the block.
    static gui_animation_c* add_glow(game_form_c& menu, const gui_frameobject_c& logo) {
        const servlib::block_par_c* block = game_config().animations.get_block(u"sample_glow");
        if (block == nullptr) return nullptr;
        const float size = 2.0f * logo.h;
        auto* glow = new gui_animation_c(block, logo.x + (logo.w - size) / 2.0f, logo.y + (logo.h - size) / 2.0f,
                                         menu.frame);
        glow->set_name("sample_glow");
        glow->size_to(size, size);
        menu.frame->add_object(glow, true);
        return glow;
    }
};

TEST_F(FlipBookPictureGl, AnAdditiveFlipBookOverTheMainMenuOnlyBrightensIt) {
    UI_Game_c* ui = rig_.start({"config/campaign.txt", "interface/mmenu.txt", "interface/start_qxlogo_eng.png",
                     "interface/start_zqlogo_eng.png", "interface/sample_glow_00.png", "interface/sample_glow_01.png",
                     "interface/sample_glow_02.png", "interface/sample_glow_03.png"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    // The gui animations' table lives in the game's data folder.
    ASSERT_TRUE(FileAddOneFile((std::string(ULM_SAMPLE_DIR) + "/data/animations.txt").c_str()));
    game_config().load_tables();
    ui->close_forms_except(nullptr);
    ui->delete_marked_frames();
    game_form_c* menu = ui->open_form_by_name("main_menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->frame, nullptr);
    gui_frameobject_c* logo = menu->find_control("logo_qx");
    ASSERT_NE(logo, nullptr);
    const std::vector<std::uint32_t> plain = draw(*menu);

    gui_animation_c* glow = add_glow(*menu, *logo);
    ASSERT_NE(glow, nullptr);
    ASSERT_EQ(glow->picture_count(), 4u);
    ASSERT_NE(glow->anim_flags & gui_animation_c::ANIM_ADDITIVE, 0u);
    ASSERT_NE(glow->anim_flags & gui_animation_c::ANIM_LOOP, 0u);
    glow->anim_flags |= gui_animation_c::ANIM_PLAYING;

    const std::vector<std::uint32_t> lit = draw(*menu);
    const rect_s area = on_screen(*menu, *glow);
    int brighter = 0, darker = 0, outside = 0;
    for (platform::UINT y = 0; y < height_; ++y)
        for (platform::UINT x = 0; x < width_; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
            if (lit[i] == plain[i]) continue;
            for (int c = 0; c < 3; ++c) darker += channel(lit[i], c) < channel(plain[i], c);
            ++brighter;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (fx < area.x0 - 1 || fx > area.x1 + 1 || fy < area.y0 - 1 || fy > area.y1 + 1) ++outside;
        }
    EXPECT_EQ(darker, 0) << "the additive picture darkened the menu";
    EXPECT_EQ(outside, 0) << "pixels changed outside the flip-book";
    EXPECT_GT(brighter, 20) << "the flip-book drew nothing";
    expect_golden_screen("flipbook_over_main_menu.png", lit);

    // A tenth of a second on: the next image, a wider ring, still additive.
    glow->takt(0.1f, 0);
    ASSERT_EQ(glow->current, 1);
    const std::vector<std::uint32_t> next = draw(*menu);
    int differ = 0;
    darker = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
        differ += next[i] != lit[i];
        for (int c = 0; c < 3; ++c) darker += channel(next[i], c) < channel(plain[i], c);
    }
    EXPECT_GT(differ, 20);
    EXPECT_EQ(darker, 0);
    ui->close_forms_except(nullptr);
    ui->delete_marked_frames();
}

// The sample's form effect "sample_late_gain" (the smoke particle at scale
// 0.2) beside the additive flip-book over the main menu: after a second of
// particle steps from a fixed seed the smoke shows in a column through its
// point (it drifts along the screen's vertical), the flip-book still only
// brightens the menu, and the screen matches
// its reference picture. A second run from the same seed draws the same.
TEST_F(FlipBookPictureGl, AFormEffectsSmokeBesideTheFlipBookIsDrawnFromItsSeed) {
    UI_Game_c* ui = rig_.start({"config/campaign.txt", "interface/mmenu.txt", "interface/start_qxlogo_eng.png",
                                "interface/start_zqlogo_eng.png", "interface/sample_glow_00.png",
                                "interface/sample_glow_01.png", "interface/sample_glow_02.png",
                                "interface/sample_glow_03.png"});
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(FileAddOneFile((std::string(ULM_SAMPLE_DIR) + "/data/animations.txt").c_str()));
    ASSERT_TRUE(FileAddOneFile((std::string(ULM_SAMPLE_DIR) + "/data/particles/sample_smoke.ptc").c_str()));
    ASSERT_TRUE(FileAddOneFile((std::string(ULM_SAMPLE_DIR) + "/data/particles/sample_smoke.png").c_str()));
    game_config().load_tables();
    ParticleFreeRecords();
    ASSERT_TRUE(ModuleSinCos_c::Instance()->Initialize());
    ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
    struct particles_down_s {
        ~particles_down_s() {
            // The smoke's picture goes while its file is still registered
            // (the device, which would release it, stops after the files).
            if (Effect_t* smoke = ParticleDeclaration_Find("sample_smoke.ptcsample_smoke");
                smoke != nullptr && smoke->texture != nullptr) {
                RenderReleaseObject(smoke->texture);
                smoke->texture = nullptr;
            }
            ModuleParticles_c::Instance()->Shutdown();
            ModuleSinCos_c::Instance()->Shutdown();
            ParticleFreeRecords();
        }
    } particles_down;
    ui->close_forms_except(nullptr);
    ui->delete_marked_frames();

    // One run: the menu with the flip-book, then the effect a little right
    // of the logo over the dark ground, a second of steps from the seed.
    struct run_s {
        std::vector<std::uint32_t> plain, lit, smoked;
        rect_s glow_area{};
        float px = 0.0f, py = 0.0f;
        bool made = false;
    };
    auto run = [&](run_s& out) {
        game_form_c* menu = ui->open_form_by_name("main_menu");
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(menu->frame, nullptr);
        gui_frameobject_c* logo = menu->find_control("logo_qx");
        ASSERT_NE(logo, nullptr);
        out.plain = draw(*menu);
        gui_animation_c* glow = add_glow(*menu, *logo);
        ASSERT_NE(glow, nullptr);
        const float size = glow->w;
        glow->anim_flags |= gui_animation_c::ANIM_PLAYING;
        out.glow_area = on_screen(*menu, *glow);
        out.lit = draw(*menu);

        servlib::crt_random().seed(20261216u);
        const float x = menu->frame->x + logo->x + logo->w + size, y = menu->frame->y + logo->y + logo->h / 2.0f;
        form_effects(*menu).show_effect(menu->frame, u"sample_late_gain", x, y, nullptr);
        gui_particle_c* smoke = nullptr;
        for (FrameObject_c* o = menu->frame->head(); o != nullptr; o = o->next())
            if (auto* p = dynamic_cast<gui_particle_c*>(o); p != nullptr && std::string(o->name()) == "sample_late_gain")
                smoke = p;
        ASSERT_NE(smoke, nullptr);
        ASSERT_NE(smoke->effect_template(), nullptr) << "the sample's smoke file was not found";
        ASSERT_NE(smoke->effect_template()->mainEffect, nullptr);
        ASSERT_NE(smoke->effect_template()->mainEffect->texture, nullptr) << "the smoke's picture was not found";
        const float sx = static_cast<float>(width_) / static_cast<float>(gui_virtual_width());
        const float sy = static_cast<float>(height_) / static_cast<float>(gui_virtual_height());
        out.px = x * sx;
        out.py = y * sy;
        draw(*menu);  // the control places its effect
        for (int i = 0; i < 30; ++i) ParticlesUpdate(true, 1.0 / 30.0, nullptr);
        out.smoked = draw(*menu);
        out.made = true;
        ui->close_forms_except(nullptr);
        ui->delete_marked_frames();
    };
    run_s first;
    run(first);
    ASSERT_TRUE(first.made);

    // The smoke shows, round its point; the flip-book's pixels still only
    // brighten the menu.
    int smoke_pixels = 0, far_away = 0, darker = 0;
    for (platform::UINT y = 0; y < height_; ++y)
        for (platform::UINT x = 0; x < width_; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width_ + x;
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const bool in_glow = fx >= first.glow_area.x0 - 1 && fx <= first.glow_area.x1 + 1 &&
                                 fy >= first.glow_area.y0 - 1 && fy <= first.glow_area.y1 + 1;
            if (in_glow)
                for (int c = 0; c < 3; ++c) darker += channel(first.lit[i], c) < channel(first.plain[i], c);
            if (first.smoked[i] == first.lit[i]) continue;
            ++smoke_pixels;
            if (std::fabs(fx - first.px) > static_cast<float>(width_) / 4.0f) ++far_away;
        }
    EXPECT_GT(smoke_pixels, 10) << "the effect drew nothing";
    EXPECT_EQ(far_away, 0) << "the smoke drew far to the side of its point";
    EXPECT_EQ(darker, 0) << "the additive picture darkened the menu";
    expect_golden_screen("flipbook_and_smoke_over_main_menu.png", first.smoked);

    // The same seed, the same picture.
    run_s second;
    run(second);
    ASSERT_TRUE(second.made);
    EXPECT_TRUE(second.smoked == first.smoked) << "the smoke differs between two runs from one seed";
}

// Both sample flip-books find every picture of theirs (each at its natural
// 32 x 32) and read their rates, loops and rare images as written.
TEST_F(FlipBookPictureGl, TheSampleFlipBooksFindEveryPicture) {
    UI_Game_c* ui = rig_.start({"interface/sample_glow_00.png", "interface/sample_glow_01.png",
                                "interface/sample_glow_02.png", "interface/sample_glow_03.png",
                                "interface/sample_glow_04.png", "interface/sample_glow_05.png"});
    ASSERT_NE(ui, nullptr);
    ASSERT_TRUE(FileAddOneFile((std::string(ULM_SAMPLE_DIR) + "/data/animations.txt").c_str()));
    game_config().load_tables();
    struct case_s {
        const char16_t* name;
        std::uint32_t pictures;
        float frame_time;
        std::uint32_t flags;
    };
    const case_s cases[] = {
        {u"sample_glow", 4, 0.1f, gui_animation_c::ANIM_LOOP | gui_animation_c::ANIM_ADDITIVE},
        {u"sample_sparkle", 6, 1.0f / 12.0f, gui_animation_c::ANIM_LOOP | gui_animation_c::ANIM_RARE},
    };
    for (const case_s& c : cases) {
        const servlib::block_par_c* block = game_config().animations.get_block(c.name);
        ASSERT_NE(block, nullptr);
        gui_animation_c a(block, 0.0f, 0.0f, nullptr);
        EXPECT_EQ(a.picture_count(), c.pictures);
        EXPECT_EQ(a.frame_count, 4);
        EXPECT_FLOAT_EQ(a.frame_time, c.frame_time);
        EXPECT_EQ(a.anim_flags, c.flags);
        for (std::uint32_t i = 0; i < a.picture_count(); ++i) {
            EXPECT_EQ(a.picture(i)->texture_name(), "sample_glow_0" + std::to_string(i) + ".png");
            EXPECT_EQ(std::vector<float>({a.picture(i)->w, a.picture(i)->h}), std::vector<float>({32.0f, 32.0f}))
                << i;
        }
    }
}

}  // namespace

}  // namespace uitest
