// The sample's additive flip-book ("sample_glow" of data/animations.txt)
// over the sample main menu, drawn on the OpenGL renderer (Mesa's llvmpipe
// without a window system) on a 320 x 240 screen: laid over the
// publisher's logo, it only brightens what lies under it (each channel at
// least what the menu alone shows), it lights pixels only within its own
// rectangle, its next image is another picture, and the whole screen
// matches a reference picture kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1).
#include "tests/game/ui/dialog_sample_files.h"
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_animation.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/settings.h"

#include <cstdint>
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

    const servlib::block_par_c* block = game_config().animations.get_block(u"sample_glow");
    ASSERT_NE(block, nullptr);
    // Centred on the logo's gold disc, reaching out over the dark ground
    // round it.
    const float size = 2.0f * logo->h;
    auto* glow = new gui_animation_c(block, logo->x + (logo->w - size) / 2.0f, logo->y + (logo->h - size) / 2.0f,
                                     menu->frame);
    glow->set_name("sample_glow");
    glow->size_to(size, size);
    menu->frame->add_object(glow, true);  // the frame owns it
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
