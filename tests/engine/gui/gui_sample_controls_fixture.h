// The controls of the sample data's "sample_controls.txt" under the scripted
// mouse: the sample sheet, the script and "combo_styles.txt" copied into a
// folder of the test, the library's file provider reading that folder, the
// gui module started and the frame built by the script.
#pragma once

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/servlib/servlib.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/gui/gui_test_support.h"
#include "tests/engine/input/log_capture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace gui_test {

// Library files from one folder.
class folder_files_c : public servlib::servfile_c {
public:
    explicit folder_files_c(std::string root) : root_(std::move(root)) {}
    void* open(const char* name) override {
        std::ifstream in(root_ + "/" + name, std::ios::binary);
        if (!in) return nullptr;
        return new std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void close(void* handle) override { delete static_cast<std::vector<char>*>(handle); }
    std::uint32_t size(void* handle) override {
        return static_cast<std::uint32_t>(static_cast<std::vector<char>*>(handle)->size());
    }
    const void* buffer(void* handle) override { return static_cast<std::vector<char>*>(handle)->data(); }

private:
    std::string root_;
};

class SampleControlsTest : public GuiInputTest {
protected:
    void SetUp() override {
        GuiInputTest::SetUp();
        zv::setLogLevel(zv::LOG_DEBUG, nullptr);
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        folder.copy_sample();
        for (const char* f : {"sample_controls.txt", "combo_styles.txt", "radar_map.png", "radar_mask.png"})
            std::filesystem::copy_file(std::string(ULM_SAMPLE_INTERFACE) + "/" + f, folder.root + "/" + f);
        servlib::set_file_provider(std::make_unique<folder_files_c>(folder.root));
        ASSERT_TRUE(folder.start_files());
        ASSERT_TRUE(gui_module_c::get()->Initialize());
        frame = std::make_unique<recording_frame_c>("sample_controls.txt", 0.0f);
    }
    void TearDown() override {
        frame.reset();
        delete gui_module_c::instance();
        gui_current_frame() = nullptr;
        servlib::set_file_provider(nullptr);
        zv::setLogLevel(zv::LOG_REPORT, nullptr);
        GuiInputTest::TearDown();
    }
    // A press and a release with the pointer at each point in turn, the
    // hover pass run after each move.
    void click(int x0, int y0, int x1, int y1, std::int32_t button = GUI_BUTTON_LEFT) {
        pointer(x0, y0);
        frame->update_hover();
        frame->on_mouse_button(true, button);
        pointer(x1, y1);
        frame->update_hover();
        frame->on_mouse_button(false, button);
    }
    // The events of a name that are no hover events.
    std::vector<int> reported(const char* name) const {
        std::vector<int> out;
        for (int e : frame->of(name))
            if (e > 3) out.push_back(e);
        return out;
    }

    testing_support::LogCapture log;
    RegistryFolder folder;
    std::unique_ptr<recording_frame_c> frame;
};

}  // namespace gui_test
