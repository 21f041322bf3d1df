// The spirits casket drawn on the OpenGL renderer (Mesa's llvmpipe without a
// window system) on a 512 x 384 screen over the sample's layout, texts and
// spirit pictures: a hero with two spirits, the awakened one with two
// abilities. The two faces show, the empty positions do not, every ability
// button lies inside its placeholder's rectangle as the frame tree has it,
// and the picture matches a reference kept beside this test (made again
// only with ULM_UPDATE_GOLDEN=1).
#include "tests/game/ui/gl_picture_fixture.h"
#include "tests/game/ui/ui_fixture.h"

#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "game/core/module_core.h"
#include "game/ui/dprocessing/spirit_menu_processing.h"
#include "game/ui/forms/form_casket.h"

#include <algorithm>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace {

// The game UI's rig inside the picture test (the device comes first): the
// sample's configuration, casket layout and pictures.
class casket_picture_rig_c final : public GenericFormsTest {
public:
    void TestBody() override {}
    void up() { GenericFormsTest::SetUp(); }
    void down() { GenericFormsTest::TearDown(); }
    UI_Game_c* start() {
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        for (const char* file :
             {"config/config.txt", "interface/casket.txt", "interface/spirit_lina.png", "interface/spirit_zerock.png",
              "interface/warspirit_border_normal.png", "interface/warspirit_border_onmouse.png",
              "interface/warspirit_border_onpress.png", "interface/lvl_progressbar04.png", "texts/common.lng",
              "texts/eng.lng"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "");
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        EXPECT_TRUE(core->Initialize());
        auto made = std::make_unique<script_session_s>();
        session = made.get();
        core->session = std::move(made);
        return dynamic_cast<UI_Game_c*>(core->ui.get());
    }
    script_session_s* session = nullptr;
};

class CasketPictureGl : public GlPictureFixture<casket_picture_rig_c> {
protected:
    CasketPictureGl() : GlPictureFixture(512, 384) {}
};

}  // namespace

TEST_F(CasketPictureGl, TwoSpiritsShowTheirFacesAndTheAbilitiesSitInTheirPlaceholders) {
    UI_Game_c* ui = rig_.start();
    ASSERT_NE(ui, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    script_session_s* session = rig_.session;
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    // Exactly two spirits: "lina" awakened, "zerock" asleep.
    session->hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    servlib::storage_folder_c spirits(".spirits");
    for (const auto& [name, upgrades] : {std::pair<const char*, const char*>{"lina", "bolt.a"}, {"zerock", ""}}) {
        auto* one = new servlib::storage_folder_c(name);
        one->add(new servlib::storage_int_c("spxp", 50));
        one->add(new servlib::storage_int_c("nxp", 100));
        one->add(new servlib::storage_int_c("lev", 1));
        one->add(new servlib::storage_str_c("upgs", upgrades));
        spirits.add(one);
    }
    session->hero->replace_spirits(spirits);

    auto* casket = dynamic_cast<game_form_casket_c*>(ui->open_form_by_name("casket"));
    ASSERT_NE(casket, nullptr);
    ASSERT_EQ(casket->spirit_names().size(), 2u);
    const std::int32_t lina = casket->spirit_names()[0] == "lina" ? 0 : 1;
    // The awakened spirit's two abilities, as its menu lists them.
    auto* menu = new spirit_menu_processing_c("lina", true);
    for (int a = 0; a < 2; ++a) {
        auto entry = std::make_unique<spirit_menu_entry_s>();
        entry->name = "ab" + std::to_string(a);
        entry->label = a == 0 ? u"Bolt" : u"Hail";
        entry->picture = "spirit_lina.png";
        entry->picture_no_rage = "spirit_zerock.png";
        entry->short_of_rage = a == 1;
        entry->params.add(new servlib::storage_int_c("rage", 3 + a));
        menu->add_entry(std::move(entry));
    }
    casket->set_menu(lina, menu);
    // A new frame from the layout rebuilds the panels once over the menu.
    casket->create_frame("casket.txt");

    for (int n = 1; n <= 4; ++n) {
        gui_frameobject_c* face = casket->find_control(("face_" + std::to_string(n)).c_str());
        ASSERT_NE(face, nullptr) << n;
        EXPECT_EQ(face->visible(), n <= 2) << n;
    }
    std::vector<gui_button_gt_c*> buttons;
    for (int a = 0; a < 2; ++a) {
        const std::int32_t k = 4 * lina + a;
        auto* button = dynamic_cast<gui_button_gt_c*>(
            gui_frameobject_c::find_child(casket->frame, ("abilka_" + std::to_string(k)).c_str(), false, nullptr));
        ASSERT_NE(button, nullptr) << k;
        gui_frameobject_c* place = casket->find_control(("skill_empty_" + std::to_string(k + 1)).c_str());
        ASSERT_NE(place, nullptr) << k;
        EXPECT_GE(button->x, place->x - 0.5f) << k;
        EXPECT_GE(button->y, place->y - 0.5f) << k;
        EXPECT_LE(button->x + button->w, place->x + place->w + 0.5f) << k;
        EXPECT_LE(button->y + button->h, place->y + place->h + 0.5f) << k;
        buttons.push_back(button);
    }
    EXPECT_NE(buttons[0]->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(buttons[1]->state(), gui_button_c::STATE_DISABLED) << "short of rage";

    const std::vector<std::uint32_t> px = draw(*casket);
    // Something of the casket was drawn inside the awakened spirit's face.
    const rect_s face = on_screen(*casket, *casket->find_control(("face_" + std::to_string(lina + 1)).c_str()));
    std::uint32_t lit = 0;
    for (auto y = static_cast<std::size_t>(face.y0); y < static_cast<std::size_t>(face.y1) && y < height_; ++y)
        for (auto x = static_cast<std::size_t>(face.x0); x < static_cast<std::size_t>(face.x1) && x < width_; ++x)
            lit += px[y * width_ + x] != 0 ? 1u : 0u;
    EXPECT_GT(lit, 0u);
    expect_golden_screen("casket_two_spirits.png", px);
    ui->close_form("casket");
}

}  // namespace uitest
