// What the screen benchmarks stand on, made and torn down in one place.
// - screen_base_c: the null device, the input feed's mouse (and keyboard),
//   the input and frames modules and the draw buffers.
// - core_folder_c: the core module over a temporary data folder of its own
//   (the files the bench writes there), with the game UI installed as the
//   core's UI. Declare it after the screen base: members go in reverse.
// - hero_session_s: a session port answering a hero and its unit registry.
// - sample_interface_text: a layout of the sample data, read whole.
// - arena_layout: the battle screen's buttons and log view.
#pragma once

#include "bench/engine/qvt/render/bench_device.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/frames/frames_module.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_commands.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/lu_storage.h"
#include "game/ui/ui_game.h"
#include "platform/dinput/input_feed.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace screen_bench {

struct hero_session_s final : session_port_c {
    logic_unit_c* get_hero_lu() override { return hero; }
    lu_storage_c* units() override { return &registry; }
    lu_storage_c registry;
    logic_unit_c* hero = nullptr;
};

#ifdef ULM_SAMPLE_DIR
// The file below the sample's "sessions/base/interface"; empty when missing.
inline std::string sample_interface_text(const std::string& name) {
    std::ifstream in(std::string(ULM_SAMPLE_DIR) + "/sessions/base/interface/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
#endif

// The battle screen's layout: its action buttons and the log view.
inline std::string arena_layout() {
    std::string text = "gui_begin 1024 768\n";
    int y = 700;
    for (const char* name : {"b_postpone", "b_escape", "b_endmove", "b_book", "b_autofight", "casket_button",
                             "pet_button", "button_tactics", "b_menu"}) {
        text += std::string("gui_object_begin button\ngui_object_name ") + name + "\ngui_object_position 10 " +
                std::to_string(y) + " 50 " + std::to_string(y + 20) + "\ngui_object_end\n";
        y -= 25;
    }
    text += "gui_object_begin multitext\ngui_object_name arena_hits_view\ngui_object_position 600 600 800 700\n"
            "gui_object_multitext 8\ngui_object_end\n";
    // The ability overlays' holders the screen requires.
    for (int k = 1; k <= 3; ++k)
        text += "gui_object_begin picture\ngui_object_name b_spec_e_" + std::to_string(k) + "\ngui_object_position " +
                std::to_string(150 + 45 * k) + " 0 " + std::to_string(190 + 45 * k) + " 20\ngui_object_end\n";
    return text + "gui_end\n";
}

class screen_base_c {
public:
    explicit screen_base_c(bool keyboard = true, int width = 1024, int height = 768) {
        device_ = std::make_unique<render_bench::BenchDevice>(width, height);
        if (keyboard) platform::InputFeed::instance().addKeyboard(u"Keyboard");
        platform::InputFeed::instance().addMouse(u"Mouse", 3);
        ModuleInput_c::Instance()->Initialize();
        DrawCreateBuffers();
        ModuleFrames_c::get()->Initialize();
    }
    ~screen_base_c() {
        ModuleFrames_c::get()->Shutdown();
        DrawReleaseBuffers();
        ModuleInput_c::Instance()->Shutdown();
        device_.reset();
        platform::InputFeed::instance().reset();
    }
    screen_base_c(const screen_base_c&) = delete;
    screen_base_c& operator=(const screen_base_c&) = delete;
    bool ok() const { return device_->ok; }

private:
    std::unique_ptr<render_bench::BenchDevice> device_;
};

class core_folder_c {
public:
    // tag names the folder; files are (name, text) pairs written and mounted.
    core_folder_c(const char* tag, std::initializer_list<std::pair<const char*, std::string>> files) {
        root_ = std::filesystem::temp_directory_path() / (std::string(tag) + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        for (const auto& [name, text] : files) std::ofstream(root_ / name, std::ios::binary) << text;
        gui_set_virtual_resolution(1024, 768);
        app_config_c* app = &ModuleConfig_c::Instance()->app;
        std::snprintf(app->language, sizeof app->language, "%s", "eng");
        std::snprintf(app->session, sizeof app->session, "%s", "base");
        app->cache_base_size = 48;
        app->cache_reserve_size = 16;
        FileSetDataRoot((root_.string() + "/").c_str());
        for (const auto& file : files) FileAddOneFile((root_ / file.first).string().c_str());
        UI_Game_c::install();
        core_ = ModuleCore_c::Instance();
        // Layouts are console scripts of the gui module's commands.
        static ConCmdExec_c exec;
        if (ConsoleFindCommand("exec") == nullptr) ConsoleCommand_c::Register(&exec, true);
        if (!gui_module_c::get()->Initialize() || !core_->Initialize()) return;
        ui_ = dynamic_cast<UI_Game_c*>(core_->ui.get());
    }
    // Shuts the core down; what the bench built on it may go after this.
    void stop() {
        if (core_ == nullptr) return;
        if (core_->IsInitialized()) core_->Shutdown();
        ModuleCore_c::Destroy();
        UI_Game_c::uninstall();
        core_ = nullptr;
        ui_ = nullptr;
    }
    ~core_folder_c() {
        stop();
        ModuleConfig_c::Destroy();
        FileRemoveAll();
        FileSetDataRoot(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    core_folder_c(const core_folder_c&) = delete;
    core_folder_c& operator=(const core_folder_c&) = delete;

    ModuleCore_c* core() const { return core_; }
    // Null when the gui module or the core failed to start.
    UI_Game_c* ui() const { return ui_; }

private:
    std::filesystem::path root_;
    ModuleCore_c* core_ = nullptr;
    UI_Game_c* ui_ = nullptr;
};

}  // namespace screen_bench
