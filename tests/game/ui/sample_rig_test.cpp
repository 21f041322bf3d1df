// The game UI on the sample data: its config.txt (the six generic forms and
// the message-box style), handlers.txt, the UTF-16 language files and the
// UI script, with the game's own Lua state over them. The start opens the
// main menu's dialog; a message box goes over it and Enter closes it; script
// calls go through the sample's handler keys; a tag of the dialog's frame is
// answered by the sample's text generator.
#include "tests/game/ui/ui_fixture.h"

#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_picture.h"
#include "game/ui/forms/form_casket.h"
#include "game/ui/forms/form_credits.h"
#include "game/ui/forms/form_pet.h"
#include "game/ui/forms/form_visa.h"
#include "game/ui/forms/form_deventry.h"
#include "game/ui/forms/form_endgame.h"
#include "game/ui/forms/form_options.h"
#include "engine/gui/gui_combobox.h"

#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "game/core/settings.h"
#include "game/ui/forms/form_generic.h"
#include "game/ui/ui_info_containers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

namespace {

class rig_listener_c final : public gui_listener_c {
public:
    bool answer() override {
        log().push_back("answer ok");
        return false;
    }
};

class SampleRig : public GenericFormsTest {
protected:
    // The sample session's files, registered under the session's folder.
    UI_Game_c& start_on_sample() {
        use_screen_1024();
        const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
        FileSetDataRoot(base.c_str());
        for (const char* file : {"config/config.txt", "config/handlers.txt", "interface/generic_form.txt",
                                 "interface/message_box.txt",
                                 "scripts/ui.lua", "texts/common.lng", "texts/templates.lng", "texts/eng.lng"})
            EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
        // The layouts are gui scripts that "exec" runs.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "dialog");
        game_config().cl_movies = false;
        // The gui module first: its commands build the main menu's layout.
        EXPECT_TRUE(gui_module_c::get()->Initialize());
        EXPECT_TRUE(core->Initialize());
        auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
        EXPECT_NE(ui, nullptr);
        auto made = std::make_unique<script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        return *ui;
    }
    script_session_s* session = nullptr;
};

TEST_F(SampleRig, FormsScriptsAndTextsOfTheSampleWorkTogether) {
    UI_Game_c& ui = start_on_sample();
    ASSERT_FALSE(HasFatalFailure());

    // The start opened the main menu's dialog, built from the sample's layout.
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"dialog"});
    game_form_c* dialog = ui.find_form("dialog");
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->frame, nullptr);
    EXPECT_NE(gui_frameobject_c::find_child(dialog->frame, "title_text", true, nullptr), nullptr);

    // The language files are UTF-16; the table is the one the start set.
    EXPECT_EQ(std::u16string(core->translate("ok_label").c_str()), u"OK");
    EXPECT_EQ(std::u16string(core->translate("title_label").c_str()), u"Welcome to Ulmgard");

    // Script calls: a mapped key, a key whose value is empty, an unknown key.
    EXPECT_EQ(ui.gcall("greet", "world"), "Hello, world");
    EXPECT_EQ(ui.gcall("hour", ""), "noon");
    EXPECT_EQ(ui.gcall("gen_title", "x"), "Ulmgard: x");
    EXPECT_EQ(session->lua.depth(lua_context_e::LOGIC), 0u);

    // A tag of the dialog's frame answered by the sample's generator.
    gen_text_c::publish_for_logic_unit(nullptr);
    std::u16string text;
    dialog->frame->resolve_tag_text(text, "title_text", u"gen", u"gen_title,map");
    EXPECT_EQ(text, u"Ulmgard: map");
    dialog->frame->resolve_tag_text(text, "title_text", u"gen", u"gen_title");
    EXPECT_EQ(text, u"Ulmgard");

    // A message box over the dialog in the sample's style; Enter presses OK.
    ui.message_box("default", u"Saved", 0x100, std::make_unique<rig_listener_c>(), nullptr, "", false, false);
    EXPECT_EQ(stack_names(ui), (std::vector<std::string>{"dialog", "message_box"}));
    game_form_c* box = ui.find_form("message_box");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(ui.pause_flags & 0x100, 0u);
    log().clear();
    EXPECT_TRUE(box->input(true, 13, game_form_generic_c::kScanEnter));
    EXPECT_EQ(log(), std::vector<std::string>{"answer ok"});
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"dialog"});
    EXPECT_EQ(ui.pause_flags & 0x100, 0u);
    ui.delete_marked_frames();
}

// The sample's front screens: the credits from its "credits1", the
// developer entry over its session description's two categories, the
// end-of-game and achievement layouts.
TEST_F(SampleRig, TheSampleFrontScreensOpenOnTheirLayouts) {
    UI_Game_c& ui = start_on_sample();
    ASSERT_FALSE(HasFatalFailure());
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    for (const char* file : {"interface/credits.txt", "interface/end_game.txt", "interface/new_achievement.txt",
                             "interface/dentry.txt", "session.txt", "locations/sample01.loc", "locations/map2.loc",
                             "locations/castle01.loc", "locations/arena01.loc"})
        EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    ui.close_forms_except(nullptr);

    auto* credits = dynamic_cast<game_form_credits_c*>(ui.open_form_by_name("game_credits"));
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->pieces().size(), 1u);
    EXPECT_GT(credits->total_height(), 0.0f);
    ui.close_form("game_credits");

    ASSERT_NE(dynamic_cast<game_form_endgame_c*>(ui.open_form_by_name("end_game")), nullptr);
    ui.close_form("end_game");

    ASSERT_TRUE(ModuleFrames_c::get()->Initialize());
    auto* entry = dynamic_cast<game_form_deventry_c*>(ui.open_form_by_name("dentry"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->entry_frame(), nullptr);
    const FrameTextList_c& cats = entry->entry_frame()->cats();
    ASSERT_EQ(cats.get_line_count(), 3);
    EXPECT_STREQ(cats.line(0).text, "Valleys");
    EXPECT_STREQ(cats.line(1).text, "Castles");
    EXPECT_STREQ(cats.line(2).text, "UNCATEGORIZED");
    entry->entry_frame()->cats().select_line(0, false);
    entry->entry_frame()->on_click("cats");
    ASSERT_GE(entry->entry_frame()->locations().get_line_count(), 1);
    EXPECT_STREQ(entry->entry_frame()->locations().line(0).text, "Sample valley (sample01)");
    ui.close_form("dentry");
    ModuleFrames_c::get()->Shutdown();
    ui.delete_marked_frames();
}

// The sample's spirit screens: the casket, the pet screen, the rename box
// and the visa selector open on their layouts over a hero with the sample's
// spirits; the casket shows the awakened spirit's face and state.
TEST_F(SampleRig, TheSampleSpiritScreensOpenOnTheirLayouts) {
    UI_Game_c& ui = start_on_sample();
    ASSERT_FALSE(HasFatalFailure());
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    for (const char* file : {"interface/casket.txt", "interface/pet.txt", "interface/pet_rename.txt",
                             "interface/visa.txt", "interface/spirit_lina.png", "interface/spirit_zerock.png",
                             "interface/warspirit_border_normal.png", "interface/lvl_progressbar04.png"})
        EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    ui.close_forms_except(nullptr);
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    session->hero->serv_upgrade_spirit("", 1, "", logic_unit_c::kSpiritReset);
    session->hero->serv_upgrade_spirit("lina", 1, "bolt.a", 0);
    session->hero->set_skill("edda", 1);

    auto* casket = dynamic_cast<game_form_casket_c*>(ui.open_form_by_name("casket"));
    ASSERT_NE(casket, nullptr);
    EXPECT_EQ(casket->spirit_names().size(), 4u);
    const std::size_t lina = static_cast<std::size_t>(
        std::find(casket->spirit_names().begin(), casket->spirit_names().end(), "lina") - casket->spirit_names().begin());
    ASSERT_LT(lina, 4u);
    auto* face = dynamic_cast<gui_picture_c*>(casket->find_control(("face_" + std::to_string(lina + 1)).c_str()));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->texture_name(), "spirit_lina.png");
    EXPECT_EQ(face->hint(), u"<label=spirit_lina_hint>");
    EXPECT_EQ(casket->state_text(static_cast<std::int32_t>(lina)), u"<label=spirit_status_no_rage>");
    EXPECT_EQ(casket->text_colours(), (std::array<std::int32_t, 6>{240, 220, 160, 120, 120, 120}));
    ui.close_form("casket");

    ASSERT_NE(dynamic_cast<game_form_pet_c*>(ui.open_form_by_name("pet")), nullptr);
    ui.close_form("pet");
    auto* rename = dynamic_cast<game_form_pet_rename_c*>(ui.open_form_by_name("pet_rename"));
    ASSERT_NE(rename, nullptr);
    EXPECT_NE(rename->edit_box(), nullptr);
    ui.close_form("pet_rename");
    game_form_c* visa = ui.open_form_by_name("visa");
    ASSERT_NE(dynamic_cast<game_form_visa_c*>(visa), nullptr);
    auto* midgard = dynamic_cast<gui_button_c*>(visa->find_control("visa_midgard"));
    auto* asgard = dynamic_cast<gui_button_c*>(visa->find_control("visa_asgard"));
    ASSERT_NE(midgard, nullptr);
    ASSERT_NE(asgard, nullptr);
    EXPECT_NE(midgard->state(), gui_button_c::STATE_DISABLED);
    EXPECT_EQ(asgard->state(), gui_button_c::STATE_DISABLED);
    ui.close_form("visa");
    ui.delete_marked_frames();
}

// The options screen's labels (quality and shadow levels, the default
// refresh rate, the hardware summary, the language names) are in the
// sample's English texts.
TEST_F(SampleRig, TheSampleTextsNameEveryLabelOfTheOptionsScreen) {
    start_on_sample();
    ASSERT_FALSE(HasFatalFailure());
    const std::pair<const char*, const char16_t*> labels[] = {
        {"opt_none", u"Off"},
        {"opt_shadows_normal", u"Normal"},
        {"opt_shadows_high", u"High"},
        {"opt_default", u"Default"},
        {"opt_quality_low", u"Low"},
        {"opt_quality_normal", u"Normal"},
        {"opt_quality_high", u"High"},
        {"opt_detail_low", u"Low"},
        {"opt_detail_normal", u"Normal"},
        {"opt_detail_high", u"High"},
        {"opt_comp_info", u"Processor: <par1><br>Memory: <par2> GiB<br>Video memory: <par3> MiB"},
        {"lng_eng", u"English"},
    };
    for (const auto& [name, text] : labels) EXPECT_EQ(std::u16string(core->translate(name).c_str()), text) << name;

    // The sample's options screen shows them in its lists.
    const std::string layout = std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/options.txt";
    ASSERT_TRUE(FileAddOneFile(layout.c_str()));
    auto* ui = dynamic_cast<UI_Game_c*>(core->ui.get());
    ASSERT_NE(ui, nullptr);
    game_form_c* form = ui->open_form_by_name("options");
    ASSERT_NE(dynamic_cast<game_form_options_c*>(form), nullptr);
    auto texts = [&](const char* name) {
        std::vector<std::u16string> out;
        auto* box = dynamic_cast<gui_combobox_c*>(form->find_control(name));
        if (box == nullptr) return out;
        // Each row's text follows the style's label tag.
        for (const auto& item : box->items()) out.push_back(item->label.substr(item->label.find(u'>') + 1));
        return out;
    };
    EXPECT_EQ(texts("combo_box_water"), (std::vector<std::u16string>{u"Normal", u"High"}));
    const std::vector<std::u16string> rates = texts("combo_box_refresh");
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.front(), u"Default");
    ui->close_form("options");
    ui->delete_marked_frames();
}

}  // namespace

}  // namespace uitest
