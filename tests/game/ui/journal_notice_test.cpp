// The map screen's journal notice on the sample's map layout: the
// "ui_log_add.ogm" clip (encoded by the test) lies over "b_quests", hidden
// until the game UI shows it; opening the sample's quest journal takes it
// away and pauses the game.
#include "tests/game/ui/map_fixture.h"
#include "tests/game/ui/dialog_sample_files.h"

#include "tests/engine/qvt/render/ogg_fixture.h"

#include "engine/gui/gui_picture.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_quest.h"

#include <string>
#include <vector>

namespace uitest {
namespace {

TEST_F(MapScreen, TheJournalNoticeShowsOverTheQuestsButtonUntilTheJournalOpens) {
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

}  // namespace
}  // namespace uitest
