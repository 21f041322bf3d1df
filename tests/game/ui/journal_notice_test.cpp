// The map screen's journal notice on the sample's map layout: the
// "ui_log_add.ogm" clip (encoded by the test) lies over "b_quests", hidden
// until the game UI shows it; opening the sample's quest journal takes it
// away and pauses the game.
#include "tests/game/ui/map_fixture.h"
#include "tests/game/ui/dialog_sample_files.h"

#include "tests/engine/qvt/render/ogg_fixture.h"

#include "engine/gui/gui_picture.h"
#include "game/logic/logic_server.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_quest.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace uitest {
namespace {

// The journal and the sample's dialogs may make the logic server on first
// use: nothing of it may reach the next test.
class MapScreenJournal : public MapScreen {
protected:
    void TearDown() override {
        if (ModuleLogicServer_c* server = ModuleLogicServer_c::existing()) server->clear_messages();
        MapScreen::TearDown();
        if (!logic_server_before_) ModuleLogicServer_c::destroy();
    }
    const bool logic_server_before_ = ModuleLogicServer_c::existing() != nullptr;
};

TEST_F(MapScreenJournal, TheJournalNoticeShowsOverTheQuestsButtonUntilTheJournalOpens) {
    use_screen_1024();
    ogg_fixture::OggClip clip;
    clip.width = clip.height = 32;
    clip.frames = 3;
    const std::vector<std::uint8_t> video = ogg_fixture::oggBytes(clip);
    add("ui_log_add.ogm", std::string(video.begin(), video.end()));
    UI_Game_c* ui = start_sample_dialogs(*core, {"interface/map.txt", "interface/army_tooltip.txt",
                                                 "interface/quests.txt"});
    ASSERT_NE(ui, nullptr);
    for (const char* kind : {"map", "quests_journal"}) game_form_registry::set_factory(kind, nullptr);
    register_map_form();
    register_quest_form();
    game_form_map_c* map = open_map(*ui);
    ASSERT_NE(map, nullptr);
    gui_picture_c* notice = map->quest_log_blink();
    ASSERT_NE(notice, nullptr);
    const gui_frameobject_c* button = gui_frameobject_c::find_child(map->frame, "b_quests", false, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_FLOAT_EQ(notice->x, button->x);
    EXPECT_FLOAT_EQ(notice->y, button->y);
    EXPECT_FALSE(notice->visible());
    ui->show_journal_notice(true);
    EXPECT_TRUE(notice->visible());
    ui->show_journal_notice(false);
    EXPECT_FALSE(notice->visible());
    ui->show_journal_notice(true);
    ASSERT_NE(dynamic_cast<game_form_quest_c*>(ui->open_form_by_name("quests_journal")), nullptr);
    EXPECT_FALSE(notice->visible());
    EXPECT_NE(ui->pause_flags & game_form_quest_c::kPause, 0u);
    ui->close_form("quests_journal");
    EXPECT_EQ(ui->pause_flags & game_form_quest_c::kPause, 0u);
}

// The sample's own clip (interface/make_log_notice.sh): a 32 x 32 notice
// over "b_quests" whose amber ring pulses, dark in its first frame's middle
// and bright on the ring at the pulse's height (frame 3).
TEST_F(MapScreenJournal, TheSamplesJournalNoticeIsAPulsingRingTheSizeOfTheQuestsButton) {
    use_screen_1024();
    const std::string clip_path = std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/ui_log_add.ogm";
    std::ifstream in(clip_path, std::ios::binary);
    const std::vector<std::uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(clip.empty()) << clip_path;
    const std::vector<ogg_fixture::Planes> frames = ogg_fixture::decodePlanes(clip, 32, 32);
    ASSERT_GE(frames.size(), 8u);
    auto luma = [&](std::size_t frame, int x, int y) { return frames[frame].y[static_cast<std::size_t>(y * 32 + x)]; };
    EXPECT_LT(luma(3, 15, 15), 40);   // the middle stays dark
    EXPECT_GT(luma(3, 27, 16), 150);  // the ring at its brightest
    EXPECT_LT(luma(0, 27, 16), luma(3, 27, 16));
    EXPECT_LT(luma(7, 27, 16), luma(3, 27, 16));

    add("ui_log_add.ogm", std::string(clip.begin(), clip.end()));
    UI_Game_c* ui = start_sample_dialogs(*core, {"interface/map.txt", "interface/army_tooltip.txt"});
    ASSERT_NE(ui, nullptr);
    game_form_registry::set_factory("map", nullptr);
    register_map_form();
    game_form_map_c* map = open_map(*ui);
    ASSERT_NE(map, nullptr);
    gui_picture_c* notice = map->quest_log_blink();
    ASSERT_NE(notice, nullptr);
    const gui_frameobject_c* button = gui_frameobject_c::find_child(map->frame, "b_quests", false, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_FLOAT_EQ(notice->w, button->w);
    EXPECT_FLOAT_EQ(notice->h, button->h);
}

}  // namespace
}  // namespace uitest
