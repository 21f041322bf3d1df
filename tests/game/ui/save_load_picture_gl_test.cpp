// The save and load screen drawn on the OpenGL renderer (Mesa's llvmpipe
// without a window system) on a 320 x 240 screen over the sample's layout and
// texts: two saves with thumbnails of their own (red and green), the newer
// one selected with its screenshot (blue over yellow halves). Each thumbnail
// shows in its row's slot in its colour, the screenshot fills the "shot"
// picture with its halves the right way up, and the picture matches a
// reference kept beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/save_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/ui/forms/form_save_load.h"
#include "tests/engine/servlib/bitmap_test_tools.h"
#include "tests/engine/zv/temp_folder.h"
#include "tests/platform/win/virtual_clock_scope.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace uitest {

namespace {

// A PNG of one colour, or of two colours over and under its middle row.
std::vector<std::uint8_t> save_picture_png(std::uint32_t w, std::uint32_t h, std::uint32_t top_rgb,
                                           std::uint32_t bottom_rgb) {
    std::vector<std::uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t c = y < h / 2 ? top_rgb : bottom_rgb;
            rows.insert(rows.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                     static_cast<std::uint8_t>(c)});
        }
    return bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGB, 8, rows);
}

void add_save_shot_png(servlib::storage_folder_c& info, const char* name, const std::vector<std::uint8_t>& png) {
    info.add(new servlib::storage_file_c(name, png.data(), static_cast<std::uint32_t>(png.size())));
}

// The game UI's rig inside the picture test (the device comes first): the
// sample's save screen over saves in a temporary personal folder, on the
// virtual clock.
class save_picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() {
        GenericFormsTest::SetUp();
        platform::setVirtualLocalTime(platform::SYSTEMTIME{2026, 12, 2, 15, 10, 0, 0, 0});
        set_personal_folder((personal.path() + "/").c_str());
    }
    void down() {
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    UI_Game_c* start() {
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        for (const char* file : {"config/config.txt", "interface/save_load.txt", "texts/common.lng", "texts/eng.lng"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        EXPECT_TRUE(core->Initialize());
        return dynamic_cast<UI_Game_c*>(core->ui.get());
    }
    platform_test::VirtualClockScope clock;
    zvtest::TempFolder personal;
};

class SaveLoadPictureGl : public GlPictureFixture<save_picture_rig_c> {
protected:
    SaveLoadPictureGl() : GlPictureFixture(320, 240) {}

    // The pixel at the middle of a rectangle's horizontal band at fraction
    // fy of its height, against an RGB colour (bilinear edges aside).
    void expect_colour_at(const std::vector<std::uint32_t>& px, const rect_s& rc, float fy, std::uint32_t want,
                          const char* what) const {
        const auto x = static_cast<std::size_t>((rc.x0 + rc.x1) / 2.0f);
        const auto y = static_cast<std::size_t>(rc.y0 + (rc.y1 - rc.y0) * fy);
        ASSERT_LT(x, width_);
        ASSERT_LT(y, height_);
        const std::uint32_t got = px[y * width_ + x];
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((got >> shift) & 255) - static_cast<int>((want >> shift) & 255);
            EXPECT_LE(std::abs(d), 8) << what << std::hex << ": got " << got << " want " << want;
        }
    }
};

constexpr std::uint32_t kSaveShotRed = 0xE02010, kSaveShotGreen = 0x20C040, kSaveShotBlue = 0x2040E0, kSaveShotYellow = 0xE0D020;

}  // namespace

TEST_F(SaveLoadPictureGl, TheRowsShowTheirThumbnailsAndTheSelectedSaveItsScreenshot) {
    UI_Game_c* ui = rig_.start();
    ASSERT_NE(ui, nullptr);
    write_test_save(1000, 303, false, false, [](servlib::storage_folder_c& info) {
        info.add(new servlib::storage_wstr_c("name", servlib::storage_wstr_t(u"Older")));
        add_save_shot_png(info, "slotpicture", save_picture_png(72, 54, kSaveShotRed, kSaveShotRed));
    });
    write_test_save(2000, 303, false, false, [](servlib::storage_folder_c& info) {
        info.add(new servlib::storage_wstr_c("name", servlib::storage_wstr_t(u"Newer")));
        add_save_shot_png(info, "slotpicture", save_picture_png(72, 54, kSaveShotGreen, kSaveShotGreen));
        add_save_shot_png(info, "screenshot", save_picture_png(256, 256, kSaveShotBlue, kSaveShotYellow));
    });
    ASSERT_FALSE(HasFatalFailure());

    auto* form = dynamic_cast<game_form_save_load_c*>(ui->open_form_by_name("save_load"));
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->entries().size(), 2u);
    form->select_slot(0, 0);
    // The cross-fade from the empty screenshot runs its length.
    g_core->frame_dt = 0.25;
    for (int i = 0; i < 100 && form->transition().running(); ++i) form->tick();
    g_core->frame_dt = 0.0;
    ASSERT_FALSE(form->transition().running());

    const std::vector<std::uint32_t> px = draw(*form);
    ASSERT_EQ(form->thumbnails().size(), 2u);
    // Rows newest first: green, then red.
    const std::uint32_t thumbs[] = {kSaveShotGreen, kSaveShotRed};
    for (std::size_t row = 0; row < 2; ++row) {
        const auto* thumb = dynamic_cast<const gui_frameobject_c*>(form->thumbnails()[row]);
        ASSERT_NE(thumb, nullptr);
        expect_colour_at(px, on_screen(*form, *thumb), 0.5f, thumbs[row], row == 0 ? "newer thumbnail" : "older");
    }
    const rect_s shot = on_screen(*form, *form->find_control("shot"));
    expect_colour_at(px, shot, 0.25f, kSaveShotBlue, "screenshot's top half");
    expect_colour_at(px, shot, 0.75f, kSaveShotYellow, "screenshot's bottom half");
    expect_golden_screen("save_load_screen.png", px);
}

}  // namespace uitest
