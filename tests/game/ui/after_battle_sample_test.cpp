// The sample data of the after-battle dialogs: every result and level-up
// layout opens with the controls its processor looks for, the keys are
// read, the "resurrection" skill's level text gives its range, and the
// spirit "lina" offers five upgrades at level 2.
#include "tests/game/ui/ui_fixture.h"
#include "tests/game/ui/dialog_sample_files.h"

#include "engine/gui/gui_frame.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/atom_spirit.h"
#include "game/core/module_config.h"
#include "game/logic/skill_table.h"
#include "game/ui/dprocessing/respawn_offer.h"
#include "game/ui/ui_text.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace after_battle_sample_test {

// Walks from the screen to the data behind it: a UI is started from the sample files, each dialog
// is opened and searched for its controls, and then the configuration table, the skill table and
// one spirit definition are read. It is one test body, so the stages run in order and a failed
// ASSERT in an early one skips all the later ones. The UI start has to come first, since the
// dialogs are opened through the object it returns. The spirit part stands apart: it reads its own
// file from disk and parses it locally.
class AfterBattleSample : public uitest::GenericFormsTest {};

TEST_F(AfterBattleSample, LayoutsKeysSkillAndSpiritAreThere) {
    use_screen_1024();
    UI_Game_c* ui = uitest::start_sample_dialogs(
        *core, {"interface/victory_few.txt", "interface/victory_many.txt", "interface/lose_few.txt",
                "interface/retreat.txt", "interface/level_up.txt", "interface/pet_level_up.txt", "config/skills.txt"});
    ASSERT_NE(ui, nullptr);
    // An ASSERT that fails inside a helper returns only from that helper, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    struct form_case_s {
        const char* form;
        std::vector<const char*> controls;
    };
    const form_case_s forms[] = {
        {"victory_few", {"top", "progress_pos", "vic_exp", "vic_level", "los_h5", "los_te5", "button_details_open"}},
        {"victory_many", {"top", "los_h10", "los_ge10", "los_th10"}},
        {"lose_few", {"progress_pos", "los_e1", "los_gh5"}},
        {"lose_many", {"los_e10"}},
        {"retreat", {"top", "progress_pos", "vic_hero"}},
        {"level_up", {"b_1", "b_2", "b_ok", "lvubg", "levelup_counter3", "lvu_hero"}},
        {"pet_level_up",
         {"b_1", "b_2", "b_3", "b_ok", "pet_levelup_skin", "xright_info", "lvu_xright_b_rect", "lvu_sp_attack_3"}},
    };
    for (const form_case_s& c : forms) {
        // No processor is passed, so this checks the layout itself.
        game_form_c* form = ui->open_form(nullptr, 0, c.form, "", 0, 0);
        ASSERT_NE(form, nullptr) << c.form;
        ASSERT_NE(form->frame, nullptr) << c.form;
        // EXPECT keeps the loop going, so one run reports every control that is absent.
        for (const char* control : c.controls)
            EXPECT_NE(gui_frameobject_c::find_child(form->frame, control, true, nullptr), nullptr) << c.form << " " << control;
        // Closing and then deleting the marked frames clears this dialog away before the next row
        // opens its own.
        ui->close_forms_except(nullptr);
        ui->delete_marked_frames();
    }

    const servlib::block_par_c& table = game_config().config_table();
    const servlib::bp_str_t* delay = table.get_par(u"level_animation_start_delay");
    ASSERT_NE(delay, nullptr);
    // Parameters are compared as text, so "0500" would fail although the number is equal.
    EXPECT_EQ(ui_shell::narrow(delay->c_str()), "500");
    const servlib::bp_str_t* script = table.get_par(u"levelup_script");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(ui_shell::narrow(script->c_str()), "calc_levelup");
    const servlib::block_par_c* arena = table.get_block(u"arenacommon");
    ASSERT_NE(arena, nullptr);
    // Only the presence of the sound entry is checked, not its value.
    ASSERT_NE(arena->get_par(u"level_step_sound"), nullptr);

    const skills_ref_s skills;
    const skill_c* resurrection = skills->find_skill("resurrection");
    ASSERT_NE(resurrection, nullptr);
    ASSERT_EQ(resurrection->level_count(), 2u);
    // Levels count from 0, so this is the first of the two.
    const respawn_percent_s first = respawn_percent_range(resurrection->level(0)->pars);
    EXPECT_EQ(first.low, 10);
    EXPECT_EQ(first.high, 20);

    std::ifstream file(std::string(ULM_SAMPLE_DIR) + "/sessions/base/atoms/lina.atom", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that did
    // not open gives an empty string here, not an error.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    servlib::block_par_c block;
    ASSERT_GT(block.load_from_buffer(text.data(), static_cast<std::uint32_t>(text.size()), false), 0u);
    servlib::storage_folder_c definition("lina");
    block.to_storage_folder(definition, false);
    std::vector<servlib::str_c> options;
    servlib::storage_folder_c parameters("p");
    atom_spirit_c::prepare_level_up(&definition, "lina", 2, options, "", parameters);
    EXPECT_EQ(options.size(), 5u);
}

}  // namespace after_battle_sample_test
