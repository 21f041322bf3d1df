/*
 * Checks how a unit works through the queue of level-ups kept by the game UI, along with a few
 * small lookups of picture ids and levels. The doubles for UI and audio write what they are asked
 * to do into one shared log, so a test can compare the exact order of steps. A dialog counts as
 * shown while the UI double holds its next step. Confirming it passes that step to a timer, and
 * updating the timer runs it, which raises the level and opens the next dialog.
 */
#include "game/logic/levelup.h"
#include "game/logic/logic_unit.h"

#include "game/core/audio_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/info_container.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/logic/lu_storage.h"

#include "engine/servlib/maths/timer.h"
#include "engine/servlib/storage/blockpar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Global because the UI and audio doubles both write to it, which keeps their calls in one order.
// SetUp clears it, as it outlives the fixture.
std::vector<std::string> g_experience_log;

struct ExperienceTestProcessor : interface_info_container_c {
    servlib::storage_wstr_t text(const char*) override { return {}; }
};

// The game UI's tables and a level-up dialog that stays up until the test
// confirms it: the confirmation hands the next step to a timer, as the
// dialog's processor does.
struct ExperienceTestUi : game_ui_port_c {
    std::span<const std::int32_t> hero_exp_table() const override { return hero; }
    std::span<const std::int32_t> spirit_exp_table() const override { return spirits; }
    float difficulty_factor() const override { return factor; }
    // Holding a step is what "shown" means here, so open_levelup_dialog does nothing until confirm
    // has given the step away.
    bool levelup_shown() const override { return step != nullptr; }
    interface_info_container_c* make_levelup_processor(const levelup_entry_s& entry, float delay,
                                                       std::unique_ptr<servlib::timer_subscriber_c> next) override {
        // The hero's entry has an empty name, which is why its log line has two spaces: "processor
        // 0.000000".
        g_experience_log.push_back("processor " + entry.name + " " + std::to_string(delay));
        step = std::move(next);
        return new ExperienceTestProcessor();
    }
    void register_info_container(const char* tag, interface_info_container_c* container) override {
        g_experience_log.push_back(std::string("register ") + tag);
        // The base version still does the registering, and the double adds the log line before it.
        game_ui_port_c::register_info_container(tag, container);
    }
    void open_form(form_custom_processing_c*, std::int32_t, const char* name, const char* parameter) override {
        g_experience_log.push_back(std::string("form ") + name + " " + parameter);
    }
    // release() leaves step null before the timer runs it. Otherwise the dialog would still count
    // as shown and the next one could not open.
    void confirm(servlib::timer_c& timer) {
        timer.subscribe(step.release(), 0.001, 0, true);
    }
    // Three rows, so the highest level that still has a row is 3. The tests about dropped entries
    // depend on this length.
    std::vector<std::int32_t> hero{100, 250, 500};
    std::vector<std::int32_t> spirits{100, 250, 500};
    float factor = 1.0f;
    std::unique_ptr<servlib::timer_subscriber_c> step;
};

struct ExperienceTestAudio : game_audio_port_c {
    game_sound_c* play_sound(const char16_t* file) override {
        // Narrows the file name one character at a time, enough for ASCII names such as
        // "level_up".
        g_experience_log.push_back("sound " + std::string(file, file + std::char_traits<char16_t>::length(file)));
        // No sound object is made, so the code under test has to do without one.
        return nullptr;
    }
};

class ExperienceTest : public testing::Test {
protected:
    void SetUp() override {
        g_experience_log.clear();
        auto made = std::make_unique<ExperienceTestUi>();
        ui = made.get();
        ModuleCore_c::Instance()->ui = std::move(made);
        SetGameUiExists(true);
        set_game_audio_port(&audio);
        hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    }
    void TearDown() override {
        // The port points at a member of this fixture and must be cleared before the fixture goes
        // away.
        set_game_audio_port(nullptr);
        SetGameUiExists(false);
        ModuleConfig_c::Destroy();
        ModuleCore_c::Destroy();
    }
    ExperienceTestAudio audio;
    ExperienceTestUi* ui = nullptr;
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

}  // namespace

TEST_F(ExperienceTest, LevelUpDialogsOpenOneAtATime) {
    servlib::timer_c timer;
    // An empty queue clears the level-up flag and pause.
    ui->set_flag_bits(game_ui_port_c::kLevelupFlag | 1, true);
    ui->set_pause_flags(game_ui_port_c::kLevelupPause | 2, true);
    hero->open_levelup_dialog();
    EXPECT_EQ(ui->flags(), 1u);
    EXPECT_EQ(ui->pause_flags, 2u);
    EXPECT_TRUE(g_experience_log.empty());

    // The empty name means the hero, and a count of 2 asks for two dialogs in a row.
    ui->find_levelup_entry("", true)->count = 2;
    hero->open_levelup_dialog();
    EXPECT_EQ(g_experience_log, (std::vector<std::string>{"processor  0.000000", "register lvu", "sound level_up", "form level_up hero"}));
    EXPECT_EQ(hero->vars().find("level")->get_int(0), 1);  // made at 1
    // The UI keeps a reference to the pending step, and it must be the same object the dialog was
    // given.
    EXPECT_EQ(ui->levelup_step.get<nlud_s>(), ui->step.get());

    // Up already: nothing, however often asked.
    g_experience_log.clear();
    hero->open_levelup_dialog();
    EXPECT_TRUE(g_experience_log.empty());

    // The confirmed dialog's step pops the queue and opens the next.
    ui->confirm(timer);
    // 0.01 is past the step's delay of 0.001, so one update is enough to run it.
    timer.update(0.01);
    EXPECT_EQ(g_experience_log, (std::vector<std::string>{"processor  0.000000", "register lvu", "sound level_up", "form level_up hero"}));
    // The level rises when the step runs, not when the dialog opens: it was 1 while the first
    // dialog was up. One of the two queued level-ups is left.
    EXPECT_EQ(hero->vars().find("level")->get_int(0), 2);
    ASSERT_EQ(ui->levelup_queue().size(), 1u);
    EXPECT_EQ(ui->levelup_queue()[0].count, 1);

    g_experience_log.clear();
    ui->confirm(timer);
    timer.update(0.01);
    // The last step takes the count from 1 to 0, the entry leaves the queue and no further dialog
    // is opened.
    EXPECT_TRUE(ui->levelup_queue().empty());
    EXPECT_TRUE(g_experience_log.empty());
    EXPECT_EQ(ui->levelup_step.target, nullptr);  // the step went
}

TEST_F(ExperienceTest, EntriesPastTheirTablesAreDropped) {
    // The hero at level 4 with three rows: a fifth level has no row.
    hero->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("level"), logic_var_c::kUnitData));
    hero->vars().find("level")->set_int(hero, 4);
    ui->find_levelup_entry("", true)->count = 1;
    hero->open_levelup_dialog();
    // The entry is removed, not kept waiting, and the hero's level stays at 4 with no dialog,
    // sound or form.
    EXPECT_TRUE(ui->levelup_queue().empty());
    EXPECT_EQ(hero->vars().find("level")->get_int(0), 4);
    EXPECT_TRUE(g_experience_log.empty());

    // A spirit at level 4 of a three-row spirit table; one at 3 opens.
    game_config().config_table().add_block(u"spirits")->add_block(u"wolf");
    hero->serv_upgrade_spirit("wolf", 4, "", logic_unit_c::kSpiritSetLevel);
    ui->find_levelup_entry("wolf", true)->count = 1;
    hero->open_levelup_dialog();
    EXPECT_TRUE(ui->levelup_queue().empty());
    EXPECT_TRUE(g_experience_log.empty());
    // Sets the level outright, so the spirit goes back from 4 to 3. Level 3 still has the third
    // row, and the dialog opens with the form for pets.
    hero->serv_upgrade_spirit("wolf", 3, "", logic_unit_c::kSpiritSetLevel);
    ui->find_levelup_entry("wolf", true)->count = 1;
    hero->open_levelup_dialog();
    EXPECT_EQ(g_experience_log, (std::vector<std::string>{"processor wolf 0.000000", "register lvu", "sound level_up", "form pet_level_up hero"}));
}

TEST_F(ExperienceTest, PetPictureIdHasTwoDigits) {
    // Without a "pet" variable the id is "01", the same as for an empty value in the cases below.
    // One digit is padded, so "7" gives "07".
    EXPECT_EQ(std::string(hero->pet_picture_id().c_str()), "01");
    hero->vars().add(std::make_unique<logic_var_c>(servlib::storage_name_t("pet"), 3));
    struct {
        const char* value;
        const char* expected;
    } cases[] = {{"7", "07"}, {"12", "12"}, {"", "01"}};
    for (const auto& c : cases) {
        hero->vars().find("pet")->set_str(hero, servlib::storage_name_t(c.value));
        EXPECT_EQ(std::string(hero->pet_picture_id().c_str()), c.expected) << c.value;
    }
    servlib::storage_folder_c params;
    // A folder without "level" and a null folder both give 0, so callers need no check of their
    // own.
    EXPECT_EQ(level_of_folder(&params), 0);
    params.add(new servlib::storage_int_c("level", 3));
    EXPECT_EQ(level_of_folder(&params), 3);
    EXPECT_EQ(level_of_folder(nullptr), 0);
}
