// The options screen drawn on the OpenGL renderer (Mesa's llvmpipe without a
// window system) on a 320 x 240 screen over the sample's layout, labels and
// configuration. The adapter's display modes are scripted before the device
// starts (800 x 600 too small, 1280 x 1024 at three rates) and the machine's
// profile is the test's own (processor name, 2 GiB of memory, 512 MiB of
// video memory): the size and rate boxes and the summary text come from
// them, and the picture matches a reference kept beside this test (made
// again only with ULM_UPDATE_GOLDEN=1), so it holds on any machine.
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_combobox.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/app_state.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_options.h"
#include "game/ui/ui_text.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9/video_memory.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"

#include <string>
#include <vector>

namespace uitest {

namespace {

// The game UI's rig inside the picture test (the device comes first): the
// sample's options screen with the configuration a test sets.
class options_picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() {
        GenericFormsTest::SetUp();
        personal_ = personal.path() + "/";
        set_personal_folder(personal_.c_str());
        platform::setProcessorInfoForTest(&kCpuInfo);
        platform::setProcessorCountForTest(4);
        platform::setPhysicalMemoryForTest(2ull << 30);
        platform::SetVideoControllerMemory(0, {512ull << 20});
    }
    void down() {
        platform::SetVideoControllerMemory(0, {256ull << 20});
        platform::setPhysicalMemoryForTest(0);
        platform::setProcessorCountForTest(0);
        platform::setProcessorInfoForTest(nullptr);
        set_personal_folder("");
        GenericFormsTest::TearDown();
    }
    UI_Game_c* start() {
        const std::string sample = std::string(ULM_SAMPLE_DIR);
        const std::string base = sample + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        for (const std::string& file : {base + "config/config.txt", base + "interface/options.txt",
                                       base + "interface/btn_ok.png", sample + "/data/interface/TEX1.png",
                                       base + "texts/common.lng", base + "texts/eng.lng"})
            EXPECT_TRUE(FileAddOneFile(file.c_str())) << file;
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        EXPECT_TRUE(core->Initialize());
        return dynamic_cast<UI_Game_c*>(core->ui.get());
    }
    static inline const std::string kCpuInfo =
        "processor\t: 0\nmodel name\t:  Picture Test CPU  \ncpu MHz\t\t: 2400.0\n\n";
    zvtest::TempFolder personal;
    std::string personal_;
};

class OptionsPicturesGl : public GlPictureFixture<options_picture_rig_c> {
protected:
    OptionsPicturesGl() : GlPictureFixture(320, 240) {}
    void before_device_start() override {
        using platform::D3DFMT_X8R8G8B8;
        platform::d3d9null::set_adapter_modes({{1920, 1080, 60, D3DFMT_X8R8G8B8},
                                               {800, 600, 60, D3DFMT_X8R8G8B8},
                                               {1280, 1024, 60, D3DFMT_X8R8G8B8},
                                               {1280, 1024, 85, D3DFMT_X8R8G8B8},
                                               {1024, 768, 60, D3DFMT_X8R8G8B8},
                                               {1280, 1024, 75, D3DFMT_X8R8G8B8}});
    }
    // Each row's text after the style's label tag.
    static std::vector<std::u16string> item_texts(const gui_combobox_c& box) {
        std::vector<std::u16string> out;
        for (const auto& item : box.items()) out.push_back(item->label.substr(item->label.find(u'>') + 1));
        return out;
    }
};

}  // namespace

TEST_F(OptionsPicturesGl, TheScreenShowsTheScriptedModesAndTheInjectedMachine) {
    game_config().ScreenResoultionX = 1280;
    game_config().ScreenResoultionY = 1024;
    game_config().r_refresh_rate = 75;
    game_config().cl_sounds_vol = 0.5f;
    game_config().cl_music_vol = 0.9f;
    game_config().r_gamma = 1.0f;
    UI_Game_c* ui = rig_.start();
    ASSERT_NE(ui, nullptr);
    ui->close_forms_except(nullptr);
    auto* form = dynamic_cast<game_form_options_c*>(ui->open_form_by_name("options"));
    ASSERT_NE(form, nullptr);
    // The sliders report once; their value texts follow.
    form->frame->takt(0.01);

    // The modes reached the screen through the device's own enumeration.
    auto* sizes = dynamic_cast<gui_combobox_c*>(form->find_control("combo_box_res"));
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(item_texts(*sizes), (std::vector<std::u16string>{u"1024x768", u"1280x1024", u"1920x1080"}));
    ASSERT_NE(sizes->selected_item(), nullptr);
    EXPECT_EQ(sizes->selected_item()->data, 1280 * 65536 + 1024);
    auto* rates = dynamic_cast<gui_combobox_c*>(form->find_control("combo_box_refresh"));
    ASSERT_NE(rates, nullptr);
    const std::vector<std::u16string> rate_texts = item_texts(*rates);
    ASSERT_EQ(rate_texts.size(), 4u);
    EXPECT_EQ(std::vector<std::u16string>(rate_texts.begin() + 1, rate_texts.end()),
              (std::vector<std::u16string>{u"85Hz", u"75Hz", u"60Hz"}));
    ASSERT_NE(rates->selected_item(), nullptr);
    EXPECT_EQ(rates->selected_item()->data, 75);
    // The summary names the test's machine, trimmed, with its memory sizes.
    auto* info = dynamic_cast<gui_text_c*>(form->find_control("text_comp_info"));
    ASSERT_NE(info, nullptr);
    const std::u16string summary = info->text();
    EXPECT_NE(summary.find(u"Picture Test CPU"), std::u16string::npos) << ui_shell::narrow(summary);
    EXPECT_EQ(summary.find(u" Picture Test CPU  "), std::u16string::npos) << ui_shell::narrow(summary);
    EXPECT_NE(summary.find(u" 2.00"), std::u16string::npos) << ui_shell::narrow(summary);
    EXPECT_NE(summary.find(u"512.00"), std::u16string::npos) << ui_shell::narrow(summary);

    const std::vector<std::uint32_t> px = draw(*form);
    // Text lights pixels inside the summary's rectangle.
    const rect_s r = on_screen(*form, *info);
    int lit = 0;
    for (auto y = static_cast<std::size_t>(r.y0); y < static_cast<std::size_t>(r.y1) && y < height_; ++y)
        for (auto x = static_cast<std::size_t>(r.x0); x < static_cast<std::size_t>(r.x1) && x < width_; ++x)
            lit += px[y * width_ + x] != 0;
    EXPECT_GT(lit, 0);
    expect_golden_screen("options_screen.png", px);
    ui->close_form("options");
}

}  // namespace uitest
