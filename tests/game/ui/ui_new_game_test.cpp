// Starting a new game: the entry-point number, the stages, the frames
// without drawing, the script call and the per-game state.
#include "tests/engine/input/log_capture.h"
#include "tests/game/ui/ui_fixture.h"

#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/location/game_location.h"
#include "game/ui/ui_new_game.h"
#include "game/ui/ui_save.h"

#include <gtest/gtest.h>

namespace uitest {
namespace {

// Numbers of a Python rendering: seed * 1664525 + 1013904223, then
// x + ~(x << 16), ^ >> 5, * 9, ^ >> 13, + ~(x << 9), ^ >> 17 in 32 bits.
TEST(NewGameEntry, NumbersMatchAnIndependentRendering) {
    struct case_s {
        std::uint32_t seed, state, number;
    };
    const case_s cases[] = {
        {0u, 1013904223u, 2546508574u}, {1u, 1015568748u, 2931197608u}, {0xFFFFFFFFu, 1012239698u, 1049386132u}};
    for (const case_s& c : cases) {
        std::uint32_t state = c.seed;
        EXPECT_EQ(gep_start_c::next_number(state), c.number) << c.seed;
        EXPECT_EQ(state, c.state) << c.seed;
    }
}

TEST_F(UiTest, ANewGameResetsTheGameAndStartsItsStages) {
    UI_Game_c& ui = start_ui();
    ui.set_game_var("old", "1");
    ui.effect_requests = 0x30;
    ui.map_markers = {{"m", u"", 1, 1}};
    ui.build_numbers = {9, 9, 9, 9, 9, 9, 9, 9};
    core->random_state = 0;
    hero_start_params_s params;
    params.hero_name = u"Ann";
    params.hero_class = 2;
    testing_support::LogCapture log;
    ui.game_start(params, "map01");
    EXPECT_EQ(ui.start_params.hero_name, u"Ann");
    EXPECT_EQ(ui.start_params.hero_class, 2);
    EXPECT_EQ(ui.build_numbers, ui_save::words_to_bytes(std::vector<std::uint32_t>{6250}));
    EXPECT_EQ(ui.get_game_var("old"), "");
    EXPECT_EQ(ui.effect_requests, 0u);
    EXPECT_TRUE(ui.map_markers.empty());
    EXPECT_NE(ui.requests & UI_Game_c::kRequestMedals, 0u);
    EXPECT_EQ(ui.stats_folder()->find_item("rare_items") != nullptr, true);
    EXPECT_EQ(ui.stat_get("rare_items"), 0);
    // The script call ran (without a session it says why it could not).
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE",
                        u"can't execute script now due no game session started    (game_new:)"));
    ASSERT_TRUE(core->progress_bar.active());
    EXPECT_EQ(core->progress_bar.mode(), 2);
    for (const char* stage : {"world", "groom", "atoms", "levels", "update"}) core->progress_bar.set_stage(stage, 1);
    EXPECT_TRUE(core->progress_bar.active());  // every stage is known: the run goes on
    core->progress_bar.finish();

    // Ten frames draw no frames; the eleventh does.
    EXPECT_EQ(ui.draw_skip, 10);
    for (int i = 0; i < 10; ++i) ui.draw();
    EXPECT_EQ(ui.draw_skip, 0);
}

// A session whose current location is the main menu's scenery is dropped
// before the new game starts; any other session stays.
TEST_F(UiTest, ANewGameDiscardsTheMenuSceneryOnly) {
    UI_Game_c& ui = start_ui();
    struct scenery_c final : game_location_c {
        scenery_c() : game_location_c(nullptr) {}
        location_data_c* bind_location_data() override { return nullptr; }
        bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    };
    struct scenery_session_c final : session_port_c {
        game_location_c* where = nullptr;
        game_location_c* current_location() const override { return where; }
    };
    struct case_s {
        const char* what;
        bool has_location;
        std::uint32_t flags;
        bool kept;
    };
    const case_s cases[] = {{"menu scenery", true, LOCATION_MENU, false},
                            {"menu scenery among other bits", true, LOCATION_MENU | 0x1u, false},
                            {"a game's location", true, 0x1u, true},
                            {"no location", false, 0, true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = std::make_unique<scenery_session_c>();
        scenery_c location;
        location.flags = c.flags;
        if (c.has_location) session->where = &location;
        session_port_c* made = session.get();
        core->session = std::move(session);
        ui.game_start(hero_start_params_s{}, "map01");
        EXPECT_EQ(core->session.get(), c.kept ? made : nullptr);
        core->progress_bar.finish();
        core->session.reset();
    }
}

}  // namespace
}  // namespace uitest
