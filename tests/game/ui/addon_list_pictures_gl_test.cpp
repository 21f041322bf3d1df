// The campaign list's screenshot cross-fade drawn on the OpenGL renderer
// (Mesa's llvmpipe without a window system) on a 320 x 240 screen: two
// campaigns with screenshots of their own (red and blue); after the choice
// moves from the first to the second, the old screenshot lies over the new
// one and the colour in the middle of the "shot" picture walks linearly
// from red to blue over 1.5 times the "shot_transition" animation's frame
// count, ending on the new screenshot alone. The picture halfway matches a
// reference kept beside this test (made again only with ULM_UPDATE_GOLDEN=1).
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "game/core/addon_desc.h"
#include "game/core/module_core.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/forms/form_addon_list.h"
#include "tests/engine/servlib/bitmap_test_tools.h"

#include <cstdlib>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace uitest {

namespace {

constexpr std::uint32_t kOldShot = 0xE02010, kNewShot = 0x2040E0;

std::vector<std::uint8_t> solid_png(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
    std::vector<std::uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t i = 0; i < w * h; ++i)
        rows.insert(rows.end(), {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                 static_cast<std::uint8_t>(rgb)});
    return bitmap_test::encode_png(w, h, PNG_COLOR_TYPE_RGB, 8, rows);
}

// The list's controls, the screenshot filling the right half of the screen;
// listed first, the screenshot is the frame's top object.
std::string addon_picture_layout(bool shot_first) {
    std::string text = "gui_begin 1024 768\n";
    const std::string shot = layout_object("picture", "shot", 600, 100, 384, 384);
    if (shot_first) text += shot;
    text += layout_object("picture", "butt_kicking", 40, 100, 515, 61);
    if (!shot_first) text += shot;
    for (const auto& [kind, name, x, y, w, h] : std::vector<std::tuple<const char*, const char*, int, int, int, int>>{
             {"picture", "scroll_bg", 560, 100, 16, 427},
             {"picture", "scroll2_bg", 960, 520, 16, 200},
             {"button", "scroll_up", 560, 80, 16, 16},
             {"button", "scroll_down", 560, 530, 16, 16},
             {"button", "scroll2_up", 960, 500, 16, 16},
             {"button", "scroll2_down", 960, 730, 16, 16},
             {"button", "b_ok", 600, 700, 100, 30},
             {"button", "b_cancel", 720, 700, 100, 30}})
        text += layout_object(kind, name, x, y, w, h);
    text += "gui_object_begin multitext\ngui_object_name addon_description\n"
            "gui_object_position 600 520 950 720\ngui_object_multitext 0\ngui_object_end\n";
    return text + "gui_end\n";
}

// The game UI's rig inside the picture test (the device comes first).
class addon_picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() { GenericFormsTest::SetUp(); }
    void down() {
        core->frame_dt = 0.0;
        GenericFormsTest::TearDown();
    }
    UI_Game_c& start(bool shot_first) {
        add("addon_list.txt", addon_picture_layout(shot_first));
        // Four images at ten a second: the fade lasts 0.6 s.
        add("animations.txt", "shot_transition {\nframes=4\nfps=10\n}\n");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        return start_ui("forms {\naddon_list {\nform=addon_list\nui=addon_list.txt\n}\n}\n");
    }
    // The base campaign with the old screenshot, "c1" with the new one.
    game_form_addon_list_c* open(UI_Game_c& ui) {
        for (int i = 0; i < 2; ++i) {
            auto campaign = std::make_unique<addon_desc_c>();
            campaign->session = "addon";
            campaign->addon = i == 0 ? "" : "c1";
            const std::u16string name = i == 0 ? u"Base" : u"Second";
            campaign->name.assign(name.c_str(), static_cast<std::uint32_t>(name.size()));
            const std::u16string desc = u"About " + name;
            campaign->desc.assign(desc.c_str(), static_cast<std::uint32_t>(desc.size()));
            campaign->screenshot = solid_png(64, 64, i == 0 ? kOldShot : kNewShot);
            campaigns.push_back(std::move(campaign));
        }
        auto* processor = new addons_processing_c(&campaigns, addon_choice{"addon", ""}, [](const addon_choice&) {});
        ui.open_form(processor, 0, "addon_list", nullptr, 0, 0);
        return dynamic_cast<game_form_addon_list_c*>(ui.find_form("addon_list"));
    }
    void tick(game_form_addon_list_c& form, double dt) {
        core->frame_dt = dt;
        form.tick();
    }
    addon_list_t campaigns;
};

class AddonListPicturesGl : public GlPictureFixture<addon_picture_rig_c> {
protected:
    AddonListPicturesGl() : GlPictureFixture(320, 240) {}
    // Opens the list on the first campaign, moves the choice to the second
    // and follows the fade in quarter steps.
    void fade_case(bool shot_first);
};

}  // namespace

void AddonListPicturesGl::fade_case(bool shot_first) {
    UI_Game_c& ui = rig_.start(shot_first);
    ASSERT_FALSE(HasFatalFailure());
    game_form_addon_list_c* form = rig_.open(ui);
    ASSERT_NE(form, nullptr);
    const shot_transition_c& fade = form->transition();
    ASSERT_FLOAT_EQ(fade.duration(), 0.6f);
    // The fade from the empty screenshot at opening runs out first.
    for (int i = 0; i < 10 && fade.running(); ++i) rig_.tick(*form, 0.25);
    ASSERT_FALSE(fade.running());

    form->select_slot(1, 1);
    ASSERT_TRUE(fade.running());
    const rect_s shot = on_screen(*form, *form->find_control("shot"));
    const auto cx = static_cast<std::size_t>((shot.x0 + shot.x1) / 2), cy = static_cast<std::size_t>((shot.y0 + shot.y1) / 2);
    // Quarter steps of the fade: the overlay's opacity 255, 191, 127, 63,
    // then gone; each channel the blend of old over new at that opacity.
    for (const std::int32_t alpha : {255, 191, 127, 63, 0}) {
        rig_.tick(*form, fade.duration() / 4.0);
        ASSERT_EQ(fade.overlay()->alpha(), alpha);
        const std::vector<std::uint32_t> px = draw(*form);
        const std::uint32_t got = px[cy * width_ + cx];
        for (int shift = 0; shift < 24; shift += 8) {
            const int old_c = static_cast<int>((kOldShot >> shift) & 255), new_c = static_cast<int>((kNewShot >> shift) & 255);
            const int want = new_c + (old_c - new_c) * alpha / 255;
            EXPECT_LE(std::abs(static_cast<int>((got >> shift) & 255) - want), 3)
                << (shot_first ? "shot first, " : "") << "opacity " << alpha << std::hex << ": got " << got;
        }
        // Outside the screenshot nothing of either colour.
        EXPECT_EQ(px[cy * width_ + static_cast<std::size_t>(shot.x0) - 4], 0u) << alpha;
        if (alpha == 127) expect_golden_screen("addon_list_shot_mid_fade.png", px);
    }
    rig_.tick(*form, fade.duration() / 4.0);
    EXPECT_FALSE(fade.running());
    ui.close_form("addon_list");
}

// The sample's order: the screenshot below other controls.
TEST_F(AddonListPicturesGl, TheOldScreenshotFadesLinearlyIntoTheNewOne) { fade_case(false); }
// The screenshot as the frame's top object: the old one still lies in front
// of it, and the picture is the same.
TEST_F(AddonListPicturesGl, TheFadeShowsAlsoOverAShotThatIsTheFramesTopObject) { fade_case(true); }

}  // namespace uitest
