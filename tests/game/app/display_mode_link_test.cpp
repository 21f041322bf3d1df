// Each mode the render device sets reaches the core's display-mode list with
// the device's new mode; in the running game that is the game UI's callback,
// which takes the device back to the configured size and lays its screens
// out again.
#include "tests/game/app/headless_run.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/kernel/module.h"
#include "engine/qvt/render/render_device.h"
#include "game/app/display_mode.h"
#include "game/core/game_math.h"
#include "game/core/form_processing.h"
#include "game/ui/ui_game.h"

#include <string>
#include <vector>

namespace {

std::vector<const RenderMode_t*>& seen_modes() {
    static std::vector<const RenderMode_t*> seen;
    return seen;
}
void record_mode(const RenderMode_t* mode) { seen_modes().push_back(mode); }

TEST(DisplayModeLink, TheDeviceModeSetEventRunsTheCoreListWithTheDeviceMode) {
    seen_modes().clear();
    core_display_mode_callbacks().Add(&record_mode);
    RenderModeSetEvent().Call();
    EXPECT_TRUE(seen_modes().empty());  // not linked yet

    qx::installDisplayModeLink();
    qx::installDisplayModeLink();  // a second install links once
    RenderModeSetEvent().Call();
    EXPECT_EQ(seen_modes(), std::vector<const RenderMode_t*>{RenderGetVideoMode()});

    // A listener of the core's list that sets a mode itself is not called
    // again from within.
    seen_modes().clear();
    core_display_mode_callbacks().Add([](const RenderMode_t* mode) {
        record_mode(mode);
        RenderModeSetEvent().Call();
    });
    RenderModeSetEvent().Call();
    EXPECT_EQ(seen_modes().size(), 2u);  // the nested listener and the recorder, each once

    qx::uninstallDisplayModeLink();
    seen_modes().clear();
    RenderModeSetEvent().Call();
    EXPECT_TRUE(seen_modes().empty());
    core_display_mode_callbacks().ReleaseList();
}

// In the headless game on the sample data: at frame 3 the device is set to a
// smaller windowed mode behind the UI's back.
class ModeProbeModule : public Module_c {
public:
    ModeProbeModule() : Module_c("ModeProbeModule") {}
    void Update(double frameSeconds) override {
        if (++frames == 3) probe();
        Module_c::Update(frameSeconds);
    }
    void probe() {
        UI_Game_c* ui = game_ui();
        const RenderMode_t* mode = RenderGetVideoMode();
        if (ui == nullptr || mode == nullptr) return;
        before = std::to_string(mode->width) + "x" + std::to_string(mode->height);
        callbacks = core_display_mode_callbacks().size();
        RenderChangeVideoMode(640, 480, true);
        after = std::to_string(mode->width) + "x" + std::to_string(mode->height);
        for (const auto& form : ui->open_forms()) stack.emplace_back(form->description_name());
    }
    int frames = 0;
    std::size_t callbacks = 0;
    std::string before, after;
    std::vector<std::string> stack;
};

TEST(DisplayModeLink, AModeTheDeviceSetsBehindTheGameUiIsTakenBackToTheConfiguredSize) {
    ModeProbeModule probe;
    Module_c::RegisterModule(&probe);
    const apptest::RunResult r =
        apptest::runGame("ulmgard_display_mode", {"--headless", "--frames", "5", "--fixed-step", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_EQ(probe.callbacks, 1u);
    ASSERT_FALSE(probe.before.empty()) << r.log;
    EXPECT_NE(probe.before, "640x480");
    EXPECT_EQ(probe.after, probe.before);
    EXPECT_EQ(probe.stack, std::vector<std::string>{"main_menu"});
    // The game's end takes the link off the device's event.
    seen_modes().clear();
    core_display_mode_callbacks().Add(&record_mode);
    RenderModeSetEvent().Call();
    EXPECT_TRUE(seen_modes().empty());
    core_display_mode_callbacks().ReleaseList();
}

}  // namespace
