/*
 * Captures the screen to a file whose name is built from the date and a running number.
 * TakeScreenShot first deals with the cases that write no picture now: a running recording is
 * stopped, and a shown map message is blanked and the shot posted for later. Otherwise it creates
 * the folder, asks next_capture_number for a free number by scanning the names there, and passes
 * the path to the recorder or the screen port.
 */
#include "game/core/screenshot.h"

#include "game/core/app_state.h"
#include "game/core/core_delayed_code.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/screen_port.h"

#include "engine/servlib/files/directory.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/text/number_text.h"
#include "engine/servlib/text/str_array.h"
#include "platform/win/clock.h"
#include "platform/win/file_io.h"

#include <cstdio>

namespace {

// Takes the shot on the next real-time tick, once the map's message is gone.
// One object serves every postponed shot: posting it again before it runs
// replaces the earlier request.
class postpone_scrmake_c final : public core_delayed_code_c {
public:
    // The postponed call goes through all the checks again, so a message that is still shown
    // postpones the shot once more.
    void run() override { TakeScreenShot(false, false); }
};

postpone_scrmake_c& postponed_shot() {
    // Static because its address is posted and must stay valid after TakeScreenShot has returned.
    static postpone_scrmake_c shot;
    return shot;
}

bool antialiasing_on() {
    const ModuleConfig_c* config = g_module_config();
    return config != nullptr && config->game.r_fsaa;
}

}  // namespace

std::string capture_date_text() {
    platform::SYSTEMTIME now{};
    platform::GetSystemTime(&now);
    char text[16];
    // Modulo 100 and the zero padding give two digits to each part, so the text has six
    // characters.
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(now.wYear % 100),
                  static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay));
    return text;
}

std::uint32_t next_capture_number(const std::string& folder, const char* extension, const std::string& date) {
    servlib::str_array_c names;
    const std::string pattern = folder + "*." + extension;
    if (!servlib::list_files(pattern.c_str(), names, 0xFFFFFFFFu, platform::FILE_ATTRIBUTE_DIRECTORY)) return 0;
    std::uint32_t highest = 0;
    for (std::uint32_t i = 0; i < names.count(); ++i) {
        const std::string stem = servlib::path_stem(names[i]).c_str();
        const std::size_t last = stem.rfind('_');
        // An underscore at position 0 leaves no room for a second one, and last - 1 would wrap
        // round.
        if (last == std::string::npos || last == 0) continue;
        const std::size_t before = stem.rfind('_', last - 1);
        if (before == std::string::npos) continue;
        // The date is the text between the last two underscores; whatever stands before it is not
        // checked.
        if (stem.compare(before + 1, last - before - 1, date) != 0 || last - before - 1 != date.size()) continue;
        std::int32_t number = 0;
        if (!servlib::str_to_int(stem.c_str() + last + 1, number)) number = 0;
        if (number > 0 && static_cast<std::uint32_t>(number) > highest) highest = static_cast<std::uint32_t>(number);
    }
    // Gaps are not refilled: numbers 001 and 005 for the date give 6. A folder with files of other
    // dates only gives 1, not the 0 of an empty one.
    return highest + 1;
}

void TakeScreenShot(bool video, bool wallpaper) {
    (void)wallpaper;
    ModuleCore_c* core = g_core;
    if (core == nullptr) return;
    // A plain shot during a recording ends the recording.
    if (!video && core->video_writer) {
        core->stop_video_recording();
        return;
    }
    map_form_port_c* map = core->ui ? core->ui->get_map_form() : nullptr;
    if (!video && map != nullptr && !antialiasing_on() && map->is_message_shown()) {
        map->show_message(u"", 1.0f, 1);
        core->post_deferred(&postponed_shot());
        return;
    }

    std::string folder = personal_folder();
    folder += video ? "videorecords" : "screenshots";
    servlib::create_directories(servlib::wstr_c(servlib::str_c(folder.c_str())), false);
    // Added after the folder is created, because next_capture_number and the final path append
    // straight to this text.
    folder += '\\';
    const std::string date = capture_date_text();
    const std::uint32_t number = next_capture_number(folder, video ? "avi" : "bmp", date);
    char name[64];
    // Both formats take the same arguments in the same order. %03u is a minimum width, so number
    // 1000 is written with four digits.
    std::snprintf(name, sizeof name, video ? "rolik_%s_%03u.avi" : "screen_%s_%03u.bmp", date.c_str(), number);
    const std::string path = folder + name;
    if (video) {
        core->start_video_recording(path.c_str());
        return;
    }
    // A file that cannot be written is skipped without a word; the player is
    // told all the same.
    screen_port().save_screenshot_bmp(path.c_str());
    if (map != nullptr) map->show_message(ModuleCore_c::make_label("screenshotsaved").c_str(), 3.0f, 1);
}
