// A temporary data root with the file registry and the console started over
// it, for tests that run scripts from the virtual file system.
#pragma once

#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

class ConsoleFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "console_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    }

    void TearDown() override {
        ModuleConsole_c::Instance()->Shutdown();
        if (file_module_started_) ModuleFile_c::Instance()->Shutdown();
        ModuleExtCon_c::ClearCommands();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Writes a file under the data root (bytes exactly as given).
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(root_ + name, std::ios::binary) << bytes;
    }

    // Starts the file registry over the data root; call after writing files.
    void StartFiles() {
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        file_module_started_ = true;
    }

    template <class F>
    static std::string Printed(F fn) {
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }

    std::string root_;
    bool file_module_started_ = false;
};
