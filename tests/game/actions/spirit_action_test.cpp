#include "game/actions/spirit_action.h"

#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include "engine/servlib/storage/blockpar.h"

#include "tests/engine/input/log_capture.h"
#include "tests/game/actions/actions_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

struct spirit_test_hero_window_s final : hero_window_port_c {
    void refresh_spirits() override { ++refreshes; }
    int refreshes = 0;
};

struct spirit_test_ui_s final : game_ui_port_c {
    std::span<const std::int32_t> spirit_exp_table() const override { return table; }
    float spirit_exp_factor() const override { return factor; }
    hero_window_port_c* get_hero_window() override { return window_open ? &window : nullptr; }
    std::vector<std::int32_t> table{100, 250, 500, 1000};
    float factor = 1.0f;
    bool window_open = true;
    spirit_test_hero_window_s window;
};

class SpiritActionTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        // Configured spirits "a" and "b"; the hero has none yet.
        servlib::block_par_c* spirits = game_config().config_table().add_block(u"spirits");
        for (const char16_t* name : {u"a", u"b"}) spirits->add_block(name);
        auto made = std::make_unique<spirit_test_ui_s>();
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        hero = add_unit("hero");
        session->hero_lu = hero;
    }
    void TearDown() override {
        SetGameUiExists(false);
        ModuleConfig_c::Destroy();
        actions_test_c::TearDown();
    }
    void run(const char* spir, std::int32_t upg) {
        logic_action_spirit_c action;
        action.spir = spir;
        action.upg = upg;
        la_execute_params_s params{};
        action.execute(params);
    }
    // A spirit's experience, next threshold and level.
    std::string state(const char* name) const {
        return std::to_string(hero->spirit_experience(name)) + "/" + std::to_string(hero->spirit_next_experience(name)) +
               " lev " + std::to_string(hero->spirit_level(name));
    }

    testing_support::LogCapture log;
    spirit_test_ui_s* ui = nullptr;
    logic_unit_c* hero = nullptr;
};

}  // namespace

TEST_F(SpiritActionTest, GrantsRaisesAndRefreshesTheHeroWindow) {
    run("", 0);  // every configured spirit afresh
    EXPECT_EQ(state("a"), "0/100 lev 1");
    EXPECT_EQ(state("b"), "0/100 lev 1");
    EXPECT_EQ(ui->window.refreshes, 1);

    // Experience points: upg below 0.
    run("a", -180);
    EXPECT_EQ(state("a"), "180/250 lev 1");
    EXPECT_EQ(ui->window.refreshes, 2);

    // Two levels from 180 (80 into the level that starts at 100): 400 more,
    // ending at 580, 80 into the level that starts at 500.
    run("a", 2);
    EXPECT_EQ(hero->spirit_experience("a"), 580);
    EXPECT_EQ(ui->window.refreshes, 3);

    // One more level reaches the table's last threshold (the experience is
    // capped there); at the last level the loop stops at once and nothing
    // is above the last threshold, so nothing is added.
    run("a", 1);
    EXPECT_EQ(hero->spirit_experience("a"), 1000);
    run("a", 3);
    EXPECT_EQ(hero->spirit_experience("a"), 1000);

    // The window closed: nothing to refresh, the spirit still grows.
    ui->window_open = false;
    run("b", -30);
    EXPECT_EQ(state("b"), "30/100 lev 1");
    EXPECT_EQ(ui->window.refreshes, 5);
}

TEST_F(SpiritActionTest, NamesAbilitiesAndMissingPieces) {
    run("", 0);
    const int before = ui->window.refreshes;
    // "spirit/ability" unlocks without a refresh; "/x" names a spirit.
    run("a/bite", 0);
    EXPECT_EQ(ui->window.refreshes, before);
    run("/x", 0);
    EXPECT_EQ(ui->window.refreshes, before + 1);
    EXPECT_EQ(log.count(u"spirit '/x' not configured (not found)"), 1);

    // Raising by levels needs the game UI's table: without the UI nothing.
    SetGameUiExists(false);
    run("a", 2);
    EXPECT_EQ(hero->spirit_experience("a"), 0);
    SetGameUiExists(true);

    // Without a hero nothing happens at all.
    session->hero_lu = nullptr;
    const int refreshes = ui->window.refreshes;
    run("", 0);
    run("a", -50);
    EXPECT_EQ(ui->window.refreshes, refreshes);
}

TEST_F(SpiritActionTest, StoredFormRoundTrips) {
    logic_action_spirit_c action;
    action.spir = "a/bite";
    action.upg = -30;
    const std::unique_ptr<servlib::storage_folder_c> saved = action.save();
    ASSERT_NE(saved, nullptr);
    logic_action_spirit_c loaded;
    loaded.load(*saved);
    EXPECT_STREQ(loaded.spir.c_str(), "a/bite");
    EXPECT_EQ(loaded.upg, -30);
    EXPECT_EQ(action_tree_bytes(*loaded.save()), action_tree_bytes(*saved));

    // Absent items: empty name, 0.
    logic_action_spirit_c empty;
    empty.load(servlib::storage_folder_c("x"));
    EXPECT_STREQ(empty.spir.c_str(), "");
    EXPECT_EQ(empty.upg, 0);

    // The action table makes SPIRIT.
    std::unique_ptr<logic_action_c> made = logic_action_c::create("SPIRIT");
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<logic_action_spirit_c*>(made.get()), nullptr);
}
