// The sample data's dialog files (its config.txt with the "mbox" styles,
// multi_hint.txt, popup_menu.txt, the dialog layouts and their pictures)
// registered over the sample session, and the gui module and the core
// started on them.
#pragma once

#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/ui/ui_game.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace uitest {

// The game UI the core made, or null.
// Further files of the sample session (relative to it) are registered too.
inline UI_Game_c* start_sample_dialogs(ModuleCore_c& core, std::initializer_list<const char*> more = {}) {
    const std::string base = std::string(ULM_SAMPLE_DIR) + "/sessions/base/";
    FileSetDataRoot(base.c_str());
    for (const char* file :
         {"config/config.txt", "config/multi_hint.txt", "config/popup_menu.txt", "interface/message_box.txt",
          "interface/items_menu.txt", "interface/arena_hint.txt", "interface/hint_line.png",
          "interface/menu_item.png", "interface/menu_item_focus.png", "interface/menu_item_press.png"})
        EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    for (const char* file : more) EXPECT_TRUE(FileAddOneFile((base + file).c_str())) << file;
    static ConCmdExec_c exec;
    if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
    game_config().cl_movies = false;
    EXPECT_TRUE(gui_module_c::get()->Initialize());
    EXPECT_TRUE(core.Initialize());
    game_config().load_tables();
    return dynamic_cast<UI_Game_c*>(core.ui.get());
}

// A registered file read as a parameter table; false when it is missing.
inline bool load_sample_table(const char* name, servlib::block_par_c& table) {
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return false;
    table.load_from_buffer(file->GetData(), file->GetSize(), false);
    FileClose(file);
    return true;
}

}  // namespace uitest
