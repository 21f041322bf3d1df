// A data folder made by the test for the interface texture registry: the
// sample sheet of data/sample (made by its make_interface.sh) copied in, or
// files the test writes; the file module started on it.
#pragma once

#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace gui_test {

class RegistryFolder {
public:
    RegistryFolder() {
        std::string pattern = testing::TempDir() + "gui_registry_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) root = pattern;
    }
    ~RegistryFolder() {
        gui_texture_manager_c::stop();
        if (started_) ModuleFile_c::Instance()->Shutdown();
        if (!root.empty()) std::filesystem::remove_all(root);
    }
    void copy_sample() {
        for (const char* f : {"itextures.dat", "TEX1.png", "TEX1.msk"})
            std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/" + f, root + "/" + f);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(root + "/" + name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Registers the folder's files.
    bool start_files() {
        FileSetDataRoot(root.c_str());
        started_ = ModuleFile_c::Instance()->Initialize();
        return started_;
    }

    std::string root;

private:
    bool started_ = false;
};

}  // namespace gui_test
