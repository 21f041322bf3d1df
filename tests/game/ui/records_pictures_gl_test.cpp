// The victory splash and the two pages of the hall of records drawn on the
// OpenGL renderer (Mesa's llvmpipe without a window system) on a 320 x 240
// screen, over the sample's layouts and labels. The splash's video is a
// two-frame Theora clip the test encodes (red, green and blue cells): it
// fills the band W wide and W/2 high in the middle of the screen, in its
// colours, and nothing outside it, and the pictures
// match references kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1). The credits that follow a victory, on the sample's
// layout with a text short enough for its piece to fit the screen (a piece
// is drawn only while it lies wholly inside the screen's height), scrolled
// part of the way: the text lights only inside the pane's columns and the
// frame matches its reference too.
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/servlib.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/my_file.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_credits.h"
#include "game/ui/forms/form_records.h"
#include "game/ui/forms/form_splash.h"
#include "tests/engine/gui/gui_golden.h"
#include "tests/engine/qvt/render/ogg_fixture.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace uitest {

namespace {

// The game UI's rig inside the picture test (the device comes first): the
// sample's splash and hall layouts and labels, one player record, and a
// config naming the test's clip as the victory video.
class records_picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() {
        GenericFormsTest::SetUp();
        set_personal_folder((player.path() + "/").c_str());
        servlib::set_file_provider(std::make_unique<my_file_c>());
    }
    void down() {
        servlib::set_file_provider(nullptr);
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    UI_Game_c& start() {
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        for (const char* file : {"interface/splash_victory.txt", "interface/game_records.txt", "texts/common.lng",
                                 "texts/eng.lng", "config/records_score_calc.txt"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        const std::vector<std::uint8_t> ogg = ogg_fixture::oggBytes(ogg_fixture::gridClip(TH_PF_420, 2));
        add("victory_clip.ogm", std::string(ogg.begin(), ogg.end()));
        add("records.txt", "");
        std::ofstream(player.at("records.dat"), std::ios::binary) << utf16_with_mark(
            "{\ntype=2\nhero_name=Brann Olaf\nhero_picture=face.png\nhero_rank=2\nhero_experience=150\n"
            "game_over_date=312\nquests_completed=14\nhero_leadership=900\nhero_attack=7\nbattles_count=40\n"
            "enemy_units_killed=812\ndamage_army=6000\ndamage_magic=3000\ndamage_pet=1000\n"
            "most_effective_army0=knight,12,4000\nmost_effective_army1=archer,30,2000\n}\n");
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        UI_Game_c& ui = start_ui(config("splash_victory {\nform=splash_victory\nui=splash_victory.txt\n}\n"
                                        "game_records {\nform=game_records\nui=game_records.txt\n}\n",
                                        "victory_video=victory_clip.ogm\nheroclasses {\n0=main_0\n}\n"));
        ui.rules.hero_exp = {100, 300, 600};
        return ui;
    }
    static std::string utf16_with_mark(const std::string& text) {
        std::string out = "\xFF\xFE";
        for (char c : text) {
            out.push_back(c);
            out.push_back('\0');
        }
        return out;
    }
    zvtest::TempFolder player;
};

class RecordsPicturesGl : public GlPictureFixture<records_picture_rig_c> {
protected:
    RecordsPicturesGl() : GlPictureFixture(320, 240) {}
    void expect_golden(const char* name, const std::vector<std::uint32_t>& px) const {
        std::vector<std::uint32_t> argb(px.size());
        for (std::size_t i = 0; i < px.size(); ++i) argb[i] = 0xFF000000u | px[i];
        gui_test::expect_like_golden(name, argb, width_, height_);
    }
};

// The credits on the sample's layout, eight lines of text, 40 px a second.
class credits_picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() { GenericFormsTest::SetUp(); }
    void down() { GenericFormsTest::TearDown(); }
    UI_Game_c& start() {
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        for (const char* file : {"interface/credits.txt", "interface/start_qxlogo_eng.png"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        add("eng.lng", "credits1=<align=center><br>Ulmgard Morrow<br><br>Credits line 1<br>Credits line 2<br>"
                       "Credits line 3<br>Credits line 4<br>Credits line 5<br>\r\n");
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
        game_config().cl_movies = false;
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        return start_ui(config("game_credits {\nform=game_credits\nui=credits.txt\n}\n", "credits_speed=40\n"));
    }
};

class CreditsPictureGl : public GlPictureFixture<credits_picture_rig_c> {
protected:
    CreditsPictureGl() : GlPictureFixture(320, 240) {}
};

}  // namespace

TEST_F(RecordsPicturesGl, TheVictoryVideoFillsTheBandAndTheHallShowsBothPages) {
    UI_Game_c& ui = rig_.start();
    ASSERT_FALSE(HasFatalFailure());

    ui.open_form(nullptr, 0, "splash_victory", nullptr);
    auto* splash = dynamic_cast<game_form_splash_c*>(ui.find_form("splash_victory"));
    ASSERT_NE(splash, nullptr);
    ASSERT_NE(splash->video(), nullptr) << "the clip makes the band's video";
    {
        const std::vector<std::uint32_t> px = draw(*splash);
        // The band: W = 320 wide, W/2 = 160 high from Y0 = (240 - 160) / 2.
        int inside = 0, outside = 0;
        for (platform::UINT y = 0; y < height_; ++y)
            for (platform::UINT x = 0; x < width_; ++x) {
                if (px[static_cast<std::size_t>(y) * width_ + x] == 0) continue;
                (y >= 40 && y < 200 ? inside : outside)++;
            }
        EXPECT_GT(inside, 320 * 150) << "the video fills the band";
        EXPECT_EQ(outside, 0);
        // The clip's red, green and blue cells in colour, stretched over the
        // band: three columns of 320 / 3 pixels, two rows of 80.
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 3; ++column) {
                const ogg_fixture::Ycbcr cell = ogg_fixture::gridCell(column, row);
                const std::uint32_t want = ogg_fixture::expectedRgb(cell.y, cell.cb, cell.cr);
                const std::uint32_t got = px[static_cast<std::size_t>(80 + row * 80) * width_ + 53 + column * 107];
                for (int shift = 0; shift < 24; shift += 8) {
                    const int d = static_cast<int>((got >> shift) & 255) - static_cast<int>((want >> shift) & 255);
                    EXPECT_LE(std::abs(d), 24) << "cell " << column << "," << row << std::hex << ": got " << got
                                               << " want " << want;
                }
            }
        expect_golden("records_victory_splash.png", px);
    }
    ui.close_form("splash_victory");
    ui.delete_marked_frames();

    auto* hall = dynamic_cast<game_form_records_c*>(ui.open_form_by_name("game_records"));
    ASSERT_NE(hall, nullptr);
    EXPECT_EQ(hall->page(), 0);
    expect_golden("records_hall_hero_page.png", draw(*hall));
    hall->show_page(1);
    expect_golden("records_hall_battle_page.png", draw(*hall));
    ui.close_form("game_records");
    ui.delete_marked_frames();
}

TEST_F(CreditsPictureGl, AFrameOfTheScrollingCreditsMatchesItsReference) {
    UI_Game_c& ui = rig_.start();
    ASSERT_FALSE(HasFatalFailure());
    auto* credits = dynamic_cast<game_form_credits_c*>(ui.open_form_by_name("game_credits"));
    ASSERT_NE(credits, nullptr);
    ASSERT_EQ(credits->pieces().size(), 1u);
    // Half a second at 60 frames: 0.667 px a frame moves a pixel every
    // second frame, 15 px.
    for (int frame = 0; frame < 30; ++frame) credits->scroll(1.0f / 60.0f);
    EXPECT_FLOAT_EQ(credits->scrolled(), 15.0f);
    const std::vector<std::uint32_t> px = draw(*credits);
    // The text lights only between the pane's left and right edges (the
    // logo aside), and only inside its piece's rectangle.
    const rect_s pane = on_screen(*credits, *credits->find_control("text_credits"));
    const rect_s logo = on_screen(*credits, *credits->find_control("logo"));
    const float* piece = credits->pieces().front()->screen_rect();
    int inside = 0, outside = 0;
    for (platform::UINT y = 0; y < height_; ++y)
        for (platform::UINT x = 0; x < width_; ++x) {
            if (px[static_cast<std::size_t>(y) * width_ + x] == 0) continue;
            const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
            if (fx >= logo.x0 - 1 && fx <= logo.x1 + 1 && fy >= logo.y0 - 1 && fy <= logo.y1 + 1) continue;
            const bool in = fx >= pane.x0 - 1 && fx <= pane.x1 + 1 && fy >= piece[1] - 1 && fy <= piece[3] + 1;
            (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
    std::vector<std::uint32_t> argb(px.size());
    for (std::size_t i = 0; i < px.size(); ++i) argb[i] = 0xFF000000u | px[i];
    gui_test::expect_like_golden("credits_mid_scroll.png", argb, width_, height_);
    ui.close_form("game_credits");
}

}  // namespace uitest
