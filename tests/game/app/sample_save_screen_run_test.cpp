// The save screen of the program's own game UI over a running sample game:
// Enter on the new slot writes a save into the player's folder; opened
// again, Down and Enter on that save overwrite it, the new save written
// into a folder of its own (the next free second) and the old folder taken
// away only after that, so the list holds one save again.
#include "tests/game/app/headless_run.h"
#include "tests/game/app/sample_map_probe.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/qvt/kernel/module.h"
#include "game/core/module_core.h"
#include "game/location/location_map.h"
#include "game/logic/logic_server.h"
#include "game/session/game_session.h"
#include "game/session/save_manager.h"
#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_save_load.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/dik.h"
#include "platform/dinput/input_feed.h"
#include "platform/window/input_view.h"

namespace {

// One save as the list showed it, held by value so the test can still compare folder, time and
// name after the run has ended and the folder itself has been removed.
struct listed_save_s {
    std::string folder;
    std::int64_t time = 0;
    std::u16string name;
};

// Copies the save manager's list into plain records, in the list's order; the list is a local and
// is gone on return. An empty result means no save was listed, so callers test for that before
// taking element 0.
std::vector<listed_save_s> save_screen_listing() {
    std::vector<listed_save_s> out;
    save_list_t list;
    Savemanager::Instance().list_saves(list, nullptr, false, false);
    for (const auto& e : list) out.push_back({e->local_path(), e->time, e->name});
    return out;
}

// Whether a save folder holds its four files.
bool save_files_present(const std::string& folder) {
    // Stops at the first missing name. Only existence is checked, so an empty file would pass.
    for (const char* file : {"name", "data", "crc", "info"})
        if (!std::filesystem::exists(std::filesystem::path(folder) / file)) return false;
    return true;
}

class SaveScreenProbe : public apptest::sample_map_probe_c {
public:
    SaveScreenProbe() : sample_map_probe_c("SaveScreenProbe") {}

    // Looked up by name at each call instead of kept, because the form goes away when the screen
    // closes. Steps run only once the map form was found through ui, so by then ui is set and null
    // means that the screen is not open.
    game_form_save_load_c* screen() const {
        return ui != nullptr ? dynamic_cast<game_form_save_load_c*>(ui->find_form("save_load")) : nullptr;
    }
    void key(unsigned dik, bool down) { platform::FeedKey(qx::mainWindowHandle(), dik, down); }
    void open_in_save_mode() { ui->open_form(new save_processing_c(), 0, "save_load", "", 0, 0); }

    // The script, keyed by frames since the map took input. Each key goes down in one frame and up
    // in the next, and the frames without a case (3, 4, 8, 11 to 13) leave the game time to act
    // before the next reading.
    void step(int s) override {
        switch (s) {
        case 0:
            open_in_save_mode();
            if (game_form_save_load_c* form = screen()) {
                first_open = form->save_mode();
                first_entries = form->entries().size();
            }
            break;
        case 1: key(platform::DIK_RETURN, true); break;
        case 2: key(platform::DIK_RETURN, false); break;
        case 5:
            closed_after_save = screen() == nullptr;
            // Listed before the screen opens again, so this is the state the first Enter alone
            // left behind.
            after_save = save_screen_listing();
            if (!after_save.empty()) first_files = save_files_present(after_save[0].folder);
            open_in_save_mode();
            if (game_form_save_load_c* form = screen()) second_entries = form->entries().size();
            break;
        case 6: key(platform::DIK_DOWN, true); break;
        case 7: key(platform::DIK_DOWN, false); break;
        case 9:
            // Read before Enter is fed, since the overwrite closes the screen and the selection
            // goes with it.
            if (game_form_save_load_c* form = screen()) selected_before_overwrite = form->selected_entry();
            key(platform::DIK_RETURN, true);
            break;
        case 10: key(platform::DIK_RETURN, false); break;
        case 14:
            closed_after_overwrite = screen() == nullptr;
            after_overwrite = save_screen_listing();
            if (!after_overwrite.empty()) second_files = save_files_present(after_overwrite[0].folder);
            // Uses the path noted at step 5, because the new listing no longer names the old
            // folder.
            if (!after_save.empty()) old_folder_left = std::filesystem::exists(after_save[0].folder);
            break;
        default: break;
        }
    }

    // The starting values of the checked results fail the test, so a step that was never reached
    // cannot pass: old_folder_left begins true and the selection at -1.
    bool first_open = false;
    std::size_t first_entries = 0, second_entries = 0;
    bool closed_after_save = false, closed_after_overwrite = false;
    std::int32_t selected_before_overwrite = -1;
    std::vector<listed_save_s> after_save, after_overwrite;
    bool first_files = false, second_files = false, old_folder_left = true;
};

TEST(SaveScreenRun, ASaveAndAnOverwriteThroughTheScreenLeaveOneSaveInAFolderOfItsOwn) {
    // Registered by address, so the probe has to outlive the run; its fields are read afterwards.
    SaveScreenProbe probe;
    Module_c::RegisterModule(&probe);
    platform::InputFeed::instance().addKeyboard();
    const apptest::RunResult r = apptest::runGame(
        "ulmgard_save_screen", {"--headless", "--frames", "120", "--fixed-step", "20", "-res", "160", "120", "1"});
    // Done ahead of the checks, as a failed ASSERT leaves the test at once and would skip it.
    platform::InputFeed::instance().reset();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_TRUE(probe.started) << r.log;
    ASSERT_NE(probe.ready, 0) << r.log;
    EXPECT_TRUE(probe.first_open);
    EXPECT_EQ(probe.first_entries, 1u);  // the new slot alone
    EXPECT_TRUE(probe.closed_after_save);
    // An ASSERT, because element 0 is read further down.
    ASSERT_EQ(probe.after_save.size(), 1u) << r.log;
    EXPECT_TRUE(probe.first_files);
    EXPECT_EQ(probe.second_entries, 2u);  // the new slot and the save
    // Index 0 is the new slot and 1 the save, so one Down moved the selection from 0 to 1.
    EXPECT_EQ(probe.selected_before_overwrite, 1);
    EXPECT_TRUE(probe.closed_after_overwrite);
    ASSERT_EQ(probe.after_overwrite.size(), 1u) << r.log;
    EXPECT_NE(probe.after_overwrite[0].folder, probe.after_save[0].folder);
    // Strictly later even when both saves fall within one clock second, as the overwrite takes the
    // next free one.
    EXPECT_GT(probe.after_overwrite[0].time, probe.after_save[0].time);
    EXPECT_EQ(probe.after_overwrite[0].name, probe.after_save[0].name);
    EXPECT_FALSE(probe.old_folder_left);
    EXPECT_TRUE(probe.second_files);
}

}  // namespace
