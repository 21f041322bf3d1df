// A temporary game folder: the data root with the file registry and the
// console started over it, a personal folder beside it, and the settings
// state of the process reset around each test.
#pragma once

#include "game/core/app_state.h"
#include "game/core/module_config.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "platform/dinput/input_feed.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

// Tests write their files first and then call StartFiles; SetUp starts the console but leaves the
// file registry alone. TearDown shuts the modules down before the folder is removed.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string and holds
        // the real path afterwards.
        std::string pattern = testing::TempDir() + "settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        std::filesystem::create_directories(root_ + "data");
        std::filesystem::create_directories(root_ + "personal");
        set_personal_folder((root_ + "personal\\").c_str());
        set_command_line_language(nullptr);
        set_steam_language_query(nullptr);
        set_session_folders_mounted_query(nullptr);
        // The list is static and survives from test to test, so it is emptied before collecting
        // starts.
        warnings().clear();
        WarningCallbacks().Add(&collect);
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    }

    void TearDown() override {
        // Taken off first, so warnings raised during the shutdown are not collected.
        WarningCallbacks().Remove(&collect);
        ModuleConfig_c::Destroy();
        Module_c::ShutdownAllModules();
        // Both modules are asked again in case they are still running; Shutdown is called only on
        // an initialized one.
        if (ModuleConsole_c::Instance()->IsInitialized()) ModuleConsole_c::Instance()->Shutdown();
        if (ModuleFile_c::Instance()->IsInitialized()) ModuleFile_c::Instance()->Shutdown();
        ModuleExtCon_c::ClearCommands();
        set_session_folders_mounted_query(nullptr);
        set_steam_language_query(nullptr);
        set_command_line_language(nullptr);
        // Loading the settings fixes the keyboard layout to the language.
        platform::InputFeed::instance().pinKeyboardLayout(0);
        // With an error code, a failed removal is ignored instead of throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void Write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path p = root_ + name;
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps the bytes unchanged. The temporary stream closes the file at the end
        // of the statement, so the content is complete when StartFiles runs.
        std::ofstream(p, std::ios::binary) << bytes;
    }

    std::string Read(const std::string& name) const {
        std::ifstream in(root_ + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Starts the file registry over the game folder; call after writing files.
    void StartFiles() {
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    }

    // Static, because collect is registered as a plain function and has no test object to write
    // to.
    static std::vector<std::string>& warnings() {
        static std::vector<std::string> list;
        return list;
    }
    static void collect(const char* text) { warnings().push_back(text); }

    std::string root_;
};
