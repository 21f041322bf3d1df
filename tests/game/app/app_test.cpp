#include "game/app/application.h"
#include "game/app/frame.h"
#include "game/app/message_loop.h"
#include "game/app/splash.h"

#include "game/core/audio_port.h"
#include "game/core/game_ui_port.h"
#include "game/core/key_state.h"
#include "game/core/module_config.h"
#include "game/core/screen_info.h"
#include "game/core/screenshot.h"
#include "game/core/module_core.h"
#include "game/core/window_hooks.h"
#include "game/session/game_session.h"
#include "tests/game/atoms/atom_fixture.h"

#include "engine/hw3d/manager.h"
#include "engine/ui/manager.h"
#include "engine/zv/text.h"
#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/geom/screen.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/module.h"
#include "engine/servlib/storage/storage.h"
#include "engine/zv/entry.h"
#include "engine/zv/events.h"

#include "engine/servlib/storage/registry.h"

#include "platform/d3d9/null_device.h"
#include "platform/dinput/input_feed.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"
#include "platform/window/input_view.h"
#include "platform/window/window.h"

#include "tests/game/app/headless_run.h"
#include "tests/platform/avi/avi_reader.h"

#include <gtest/gtest.h>

#include "platform/browser/browser_seam.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using apptest::readFile;
using apptest::RunHomes;
using apptest::RunResult;
using apptest::runGame;

TEST(FrameTime, ClampedToOneMillisecondAndOneTenth) {
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.0), 0.001);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.001), 0.001);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.016), 0.016);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(0.1), 0.1);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(3.0), 0.1);
    EXPECT_DOUBLE_EQ(qx::clampFrameTime(-1.0), 0.001);
}

TEST(BuiltInGraph, ThreeListsInSevenHundredSeventyTwoBytes) {
    std::size_t size = 0;
    const std::uint8_t* block = qx::dependencyGraphBlock(&size);
    EXPECT_EQ(size, 772u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 4), "HPGD");

    // The interface manager's two drawing subscribers take their places: the
    // dialogs are prepared before they are drawn, whichever subscribed first.
    qx::Application app;
    ASSERT_TRUE(zv::SubscriberList::applyDependencyGraph(block, size));
    ASSERT_TRUE(ui::Manager::init());
    std::vector<std::uint32_t> order;
    for (zv::EventBase* s : hw3d::IRender::list().snapshot()) order.push_back(s->nameCrc());
    ui::Manager::shutdown();
    EXPECT_EQ(order, (std::vector<std::uint32_t>{zv::crc32Name(u"ui::_PrepareRender"),
                                                 zv::crc32Name(u"ui::ManagerImpl")}));
}

struct TimerProbe : zv::ITimer {
    TimerProbe() : zv::ITimer(u"test::TimerProbe") {}
    void onTimer(float clamped, float raw) override {
        clampedValues.push_back(clamped);
        rawValues.push_back(raw);
    }
    std::vector<float> clampedValues, rawValues;
};

// The whole run, headless: start-up, five frames, close, shutdown.
TEST(HeadlessRun, RunsTheFramesAskedAndLeavesAUtf16Log) {
    const std::string home = testing::TempDir() + "ulmgard_home." + std::to_string(::getpid());
    RunHomes::instance().add(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    const char* argv[] = {"ulmgard", "--headless", "--frames", "5"};
    platform::setCommandLine(4, argv);
    apptest::startAsAFreshProcess();

    TimerProbe probe;
    int result = -100;
    {
        qx::Application app;
        result = zv::WinMain(nullptr, nullptr, platform::GetCommandLineW(), 1);
        EXPECT_EQ(platform::toUtf8(app.logFilePath().c_str()),
                  home + "/Documents/My Games/Ulmgard The Morrow/game.log");
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(qx::framesRun(), 5u);
    ASSERT_FALSE(probe.clampedValues.empty());
    for (std::size_t i = 0; i < probe.clampedValues.size(); ++i) {
        EXPECT_GE(probe.clampedValues[i], 0.001f);
        EXPECT_LE(probe.clampedValues[i], 0.1f);
    }
    EXPECT_FLOAT_EQ(probe.clampedValues.front(), 0.1f);  // the first pass assumes 0.1 s

    const std::string log = home + "/Documents/My Games/Ulmgard The Morrow/game.log";
    const std::string utf8 = log + ".txt";
    ASSERT_EQ(std::system(("iconv -f UTF-16 -t UTF-8 '" + log + "' > '" + utf8 + "'").c_str()), 0);
    const std::string text = readFile(utf8);
    // The steps in their order.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);  // the run entered the sample folder
    const std::string cwd = std::string(here) + "/";
    std::string media = "media path : " + cwd + "data";
    for (char& c : media)
        if (c == '/') c = '\\';
    std::size_t at = 0;
    for (const std::string& line :
         {std::string("): Fatal: starting qx..."), std::string("window created"), std::string("dependency graph applied"),
          std::string("initialize mathlib ..."), std::string("initialize input ..."), std::string("initialize uimanager ..."),
          std::string("initialize browser ..."), std::string("game main ..."),
          std::string("init personal path ..."), std::string("steam initialize ..."),
          std::string("servlib initialize ..."),
          std::string("setting working dir ..."), media, std::string("modules initialzie ... "),
          std::string("module init <ModuleTimer_c>"), std::string("module init <ModuleConfig_c>"),
          std::string("starting"), std::string("module init <ModuleSteam_c>"), std::string("module init <ModuleRender_c>"),
          std::string("module init <ModuleCore_c>"), std::string("starting ... "), std::string("finished after 5 frames")}) {
        const std::size_t found = text.find(line + "\r\n", at);
        EXPECT_NE(found, std::string::npos) << line << " after position " << at << "\n" << text;
        if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(text.find("Error:"), std::string::npos) << text;
    EXPECT_EQ(text.find("already unloaded"), std::string::npos) << text;
}

// Watches the splash window from a module's frames: shown while the modules
// start, hidden in every frame, also after the loop restarts (asked on the
// second frame).
class SplashProbe : public Module_c {
public:
    SplashProbe() : Module_c("SplashProbe") {}
    bool Initialize() override {
        shownAtStart = platform::IsWindowVisible(qx::splashWindow()) != 0;
        return Module_c::Initialize();
    }
    void Render() override {
        ++frames;
        if (platform::IsWindowVisible(qx::splashWindow())) ++shownFrames;
        if (frames == 2) platform::PostMessageW(qx::mainWindowHandle(), 0xFFFF, 0, 0);
    }
    bool shownAtStart = false;
    int frames = 0;
    int shownFrames = 0;
};

TEST(HeadlessRun, TheSplashStandsUntilStartUpEndsAndNeverAgain) {
    SplashProbe probe;
    Module_c::RegisterModule(&probe);
    const RunResult r = runGame("ulmgard_splash", {"--headless", "--frames", "4"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_TRUE(probe.shownAtStart);
    EXPECT_GE(probe.frames, 3);
    EXPECT_EQ(probe.shownFrames, 0);
    EXPECT_EQ(qx::splashWindow(), nullptr);  // gone with the run
    EXPECT_EQ(r.stderrText.find("requires Windows NT"), std::string::npos) << r.stderrText;
}

// Records the frame times the modules and the loop's timer subscribers see.
class FrameTimeProbe : public Module_c, public zv::ITimer {
public:
    FrameTimeProbe() : Module_c("FrameTimeProbe"), zv::ITimer(u"test::FrameTimeProbe") {}
    void Update(double frameSeconds) override {
        updates.push_back(frameSeconds);
        Module_c::Update(frameSeconds);
    }
    void onTimer(float clamped, float) override { timers.push_back(clamped); }
    std::vector<double> updates;
    std::vector<float> timers;
};

// One fixed-step run as a fresh process would make it (the real clock
// running, no virtual one yet), its frame times written to a file.
void runFixedStepAndWrite(const std::string& path) {
    platform::useVirtualClock(false);
    FrameTimeProbe probe;
    Module_c::RegisterModule(&probe);
    const RunResult r = runGame("ulmgard_fixed_step", {"--headless", "--frames", "20", "--fixed-step", "7"}, false);
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) std::_Exit(3);
    for (double t : probe.updates) std::fprintf(out, "update %a\n", t);
    for (float t : probe.timers) std::fprintf(out, "timer %a\n", static_cast<double>(t));
    std::fclose(out);
    std::_Exit(r.exitCode == 0 ? 0 : 2);
}

// "--fixed-step" makes the one clock virtual and advances it by the step on
// every loop pass: two runs with the same switches see the same times, to
// the last bit, though the real clock stood elsewhere when each started.
TEST(HeadlessRunDeathTest, FixedStepRunsRepeatTheirFrameTimes) {
    // No process id in the name: a death test's child may be a new process
    // (the threadsafe style runs the binary again).
    const std::string base = testing::TempDir() + "ulmgard_fixed_step_times";
    std::string runs[2];
    for (int run = 0; run < 2; ++run) {
        const std::string path = base + "." + std::to_string(run);
        EXPECT_EXIT(runFixedStepAndWrite(path), testing::ExitedWithCode(0), "");
        runs[run] = readFile(path);
        std::remove(path.c_str());
    }
    EXPECT_EQ(runs[0], runs[1]);
    std::vector<std::string> timers;
    std::size_t at = 0;
    while ((at = runs[0].find("timer ", at)) != std::string::npos) {
        const std::size_t end = runs[0].find('\n', at);
        timers.push_back(runs[0].substr(at + 6, end - at - 6));
        at = end;
    }
    ASSERT_GE(timers.size(), 3u) << runs[0];
    EXPECT_FLOAT_EQ(std::strtof(timers[0].c_str(), nullptr), 0.1f);  // the first pass counts one tenth
    for (std::size_t i = 1; i < timers.size(); ++i) EXPECT_FLOAT_EQ(std::strtof(timers[i].c_str(), nullptr), 0.007f);
    std::size_t updates = 0;
    for (at = runs[0].find("update "); at != std::string::npos; at = runs[0].find("update ", at + 1)) ++updates;
    EXPECT_EQ(updates, 20u) << runs[0];  // one module update per frame
}

// A module started with the game's own modules that makes the utility library
// report a range error, as any library caller may.
class ReportingModule : public Module_c {
public:
    ReportingModule() : Module_c("ReportingModule") {}
    bool Initialize() override {
        servlib::storage_folder_c folder;
        EXPECT_EQ(folder.get(7), nullptr);
        return Module_c::Initialize();
    }
};

// The player's size from the command line reaches the render device; the
// device's mode becomes the stored size on a first run, and the aspect ratio
// of the fitted size the projections' one.
// Reads, during the run, the modules the core waits for.
class CoreDependencyProbe : public Module_c {
public:
    CoreDependencyProbe() : Module_c("CoreDependencyProbe") {}
    void Update(double frameSeconds) override {
        names.clear();
        if (g_core != nullptr)
            for (Module_c* const* deps = g_core->Dependencies(); *deps != nullptr; ++deps)
                names.emplace_back((*deps)->GetName());
        Module_c::Update(frameSeconds);
    }
    std::vector<std::string> names;
};

TEST(HeadlessRun, TheRequestedModeIsTheDevicesAndIsKeptOnAFirstRun) {
    g_r_aspect = 0.0f;
    CoreDependencyProbe probe;
    Module_c::RegisterModule(&probe);
    const RunResult r = runGame("ulmgard_first_run", {"--headless", "--frames", "2", "-res", "1280", "720", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    // The render device, the engine world, the logic server and the gui (the
    // game UI's screens) are the core's dependencies from the libraries
    // above it.
    EXPECT_EQ(probe.names, (std::vector<std::string>{"ModuleConsole_c", "ModuleRender_c", "ModuleTimer_c",
                                                      "ModuleInput_c", "ModuleDevir_c", "ModuleProfiler_c",
                                                      "ModuleFile_c", "ModuleLogicServer_c", "gui_module_c"}));
    for (const char* line : {"module init <ModuleRender_c>\r\n", "module init <ModuleDevir_c>\r\n",
                             "module init <ModuleCore_c>\r\n"})
        EXPECT_NE(r.log.find(line), std::string::npos) << line << r.log;
    const std::string ini = readFile(testing::TempDir() + "ulmgard_first_run." + std::to_string(::getpid()) +
                                     "/Documents/My Games/Ulmgard Morrow/game.ini");
    for (const char* line : {"setf ~firstrun 0\r\n", "setf ~screenresoultionx 1280\r\n",
                             "setf ~screenresoultiony 720\r\n", "setf ~windowed 1\r\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    EXPECT_FLOAT_EQ(g_r_aspect, 1280.0f / 720.0f);
    EXPECT_FALSE(hw3d::Manager::isInitialized());
}

// A module and a game UI that mark the frame's steps in the null device's
// call log, and raise the input flush once.
class FrameProbeModule : public Module_c {
public:
    FrameProbeModule() : Module_c("FrameProbeModule") {}
    void Update(double frameSeconds) override {
        platform::d3d9null::note("module update");
        times.push_back(frameSeconds);
        if (times.size() == 1) {
            original = g_discard_pending_messages;
            g_discard_pending_messages = &countPoll;
            g_core->flags |= qx::FRAME_FLUSH_INPUT;
        }
        flushRaised.push_back((g_core->flags & qx::FRAME_FLUSH_INPUT) != 0);
        Module_c::Update(frameSeconds);
    }
    static void countPoll() {
        ++polls;
        if (original != nullptr) original();
    }
    std::vector<double> times;
    std::vector<bool> flushRaised;
    static inline int polls = 0;
    static inline discard_messages_fn original = nullptr;
};

class DrawingUi : public game_ui_port_c {
public:
    void draw() override { platform::d3d9null::note("ui draw"); }
};

// The title-screen frame (no location, no camera): clear, the interface
// inside the scene, present, then the modules with the capped frame time.
TEST(HeadlessRun, TitleScreenFrames) {
    FrameProbeModule probe;
    Module_c::RegisterModule(&probe);
    SetGameUiFactory([]() -> game_ui_port_c* { return new DrawingUi(); });
    platform::d3d9null::reset();
    const RunResult r = runGame("ulmgard_frames", {"--headless", "--frames", "10"});
    SetGameUiFactory(nullptr);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.times.size(), 10u);
    for (double t : probe.times) {
        EXPECT_GT(t, 0.0);
        EXPECT_LE(t, 1.0 / 15.0 + 1e-9);
    }

    // Every frame in the order of its steps.
    const std::vector<std::string>& log = platform::d3d9null::call_log();
    std::size_t at = 0;
    for (int frame = 0; frame < 10; ++frame) {
        for (const char* step : {"Clear(0, 0x7, 0x00000000", "BeginScene", "ui draw", "EndScene", "Present",
                                 "module update"}) {
            while (at < log.size() && log[at].rfind(step, 0) != 0) ++at;
            ASSERT_LT(at, log.size()) << "frame " << frame << ": " << step;
        }
    }

    // Raised after the first frame's update: polled on the six frames after
    // it, then cleared by the frame itself.
    EXPECT_EQ(FrameProbeModule::polls, 6);
    const std::vector<bool> raised{true, true, true, true, true, true, false, false, false, false};
    EXPECT_EQ(probe.flushRaised, raised);
    EXPECT_EQ(qx::inputFlushCountdown(), 0);
}

// A module that puts a camera in front of the frame: "eye" at (0, 0, -10)
// looking along +z, cut to at once on the first update, with the mouse at the
// screen's centre. Later it fades in a second camera while the core skips
// the world, and again while it does not.
class CameraProbeModule : public Module_c {
public:
    CameraProbeModule() : Module_c("CameraProbeModule") {}
    void Update(double frameSeconds) override {
        ++updates;
        if (updates == 1) {
            std::int32_t width = 0, height = 0;
            Screen_GetSize(&width, &height);
            platform::InputFeed::instance().setCursor(width / 2, height / 2);
            Camera_c* eye = new Camera_c("eye");
            eye->SetPosition(Vec4_t{0.0f, 0.0f, -10.0f, 1.0f}, 0.0);
            CameraAdd(eye);
            CameraActivate("eye", 0.0);
        } else if (updates == 2) {
            // The frame just drawn kept the composed camera and its pick ray.
            const CameraMatrices_t* composed = CameraComposeFrame();
            ASSERT_NE(composed, nullptr);
            EXPECT_EQ(std::memcmp(g_core->camera.view, &composed->view, sizeof g_core->camera.view), 0);
            EXPECT_EQ(std::memcmp(g_core->camera.world, &composed->world, sizeof g_core->camera.world), 0);
            EXPECT_EQ(std::memcmp(g_core->camera.projection, &composed->projection,
                                  sizeof g_core->camera.projection), 0);
            const float origin[4] = {0.0f, 0.0f, -10.0f, 1.0f};
            const float direction[4] = {0.0f, 0.0f, 1.0f, 0.0f};
            for (int i = 0; i < 4; ++i) {
                EXPECT_NEAR(g_core->pick_ray.origin[i], origin[i], 1e-4f) << i;
                EXPECT_NEAR(g_core->pick_ray.direction[i], direction[i], 1e-4f) << i;
            }
            // Off centre: the ray the geometry library makes of that pixel.
            platform::InputFeed::instance().setCursor(7, 5);
        } else if (updates == 3) {
            Ray_t expected;
            Screen_PickRay(&expected, 7, 5, &CameraComposeFrame()->projection, &CameraComposeFrame()->view);
            EXPECT_FLOAT_EQ(g_core->pick_ray.direction[0], expected.direction.x);
            EXPECT_FLOAT_EQ(g_core->pick_ray.direction[1], expected.direction.y);
            EXPECT_FLOAT_EQ(g_core->pick_ray.direction[2], expected.direction.z);
            EXPECT_LT(g_core->pick_ray.direction[0], -0.1f);  // left of the centre
            EXPECT_GT(g_core->pick_ray.direction[1], 0.1f);   // above it
            CameraAdd(new Camera_c("fade"));
            CameraActivate("fade", 10.0);  // weight 0, 0.1 a second
            g_core->flags |= 0x10;         // the world is skipped from the next frame on
        } else if (updates <= 6) {
            skippedSeconds += frameSeconds;  // frames 4..6 skip the world
            if (updates == 6) g_core->flags &= ~0x10u;
        } else if (updates == 7) {
            // Frames that skip the world still move the cameras by the frame
            // time; a frame with no location (frame 7) does not.
            weightAfterSkips = CameraFindSlot(CameraGetCurrent())->weight;
        } else if (updates == 8) {
            weightAfterTitleFrame = CameraFindSlot(CameraGetCurrent())->weight;
        }
        Module_c::Update(frameSeconds);
    }
    int updates = 0;
    double skippedSeconds = 0.0;
    float weightAfterSkips = -1.0f;
    float weightAfterTitleFrame = -1.0f;
};

TEST(HeadlessRun, TheActiveCameraGivesTheFrameItsMatricesAndPickRay) {
    CameraProbeModule probe;
    Module_c::RegisterModule(&probe);
    platform::InputFeed::instance().addMouse();
    platform::d3d9null::reset();
    const RunResult r = runGame("ulmgard_camera", {"--headless", "--frames", "8"});
    platform::InputFeed::instance().reset();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.updates, 8);
    EXPECT_GT(probe.skippedSeconds, 0.0);
    EXPECT_NEAR(probe.weightAfterSkips, 0.1 * probe.skippedSeconds, 1e-6);
    EXPECT_FLOAT_EQ(probe.weightAfterTitleFrame, probe.weightAfterSkips);
}

// A location that records the frame's view steps.
class ViewProbeLocation final : public game_location_c {
public:
    ViewProbeLocation() : game_location_c(nullptr) {}
    location_data_c* bind_location_data() override { return nullptr; }
    bool load_root(const servlib::storage_folder_c&, std::uint32_t) override { return true; }
    void update_view_center(const float* eye) override {
        ++views;
        if (eye != nullptr) std::copy(eye, eye + 3, lastEye);
        game_location_c::update_view_center(eye);
    }
    int views = 0;
    float lastEye[3] = {-1.0f, -1.0f, -1.0f};
};

// The "eye" camera, active at once, over a session of the game's own kind
// (no game was started) whose current location is a new one named "probe";
// null when the session is of another kind.
template <class Location = worldtest::test_location_c>
Location* lookAtProbeLocation() {
    CameraAdd(new Camera_c("eye"));
    CameraActivate("eye", 0.0);
    if (!g_core->session) g_core->session = std::make_unique<game_session_c>();
    auto* session = dynamic_cast<game_session_c*>(g_core->session.get());
    if (session == nullptr) return nullptr;
    auto made = std::make_unique<Location>();
    made->name = "probe";
    Location* location = made.get();
    session->set_current_location(session->add_location(std::move(made)));
    return location;
}

// A module that looks at the game as the start-up chain left it: the scene
// classes the game's objects are made in, and the current location's drawn
// list, which every world frame starts again.
class WorldProbeModule : public Module_c {
public:
    WorldProbeModule() : Module_c("WorldProbeModule") {}
    void Update(double frameSeconds) override {
        ++updates;
        if (updates == 1) {
            for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i)
                if (SceneObjectClass_c* c = SceneClassRegistry().GetClassByIndex(i)) classes.emplace_back(c->GetName());
            if (std::find(classes.begin(), classes.end(), "smesh") != classes.end())
                smeshMask = SceneClassRegistry().GetClass("smesh")->GetBit() |
                            SceneClassRegistry().GetClass("land")->GetBit();
            coreMask = g_core->scene_masks.smesh_land;
            // The scene module's start made the particle objects' pool.
            ParticleInsertRecord("probe.ptc", &smoke, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 1, 1, 0});
            if (SceneParticleSystem_c* particles = SceneParticleSystemCreate("probe.ptc")) {
                particlesMade = true;
                particles->ReleaseRef();
            }
            ParticleFreeRecords();
            viewProbe = lookAtProbeLocation<ViewProbeLocation>();
            if (viewProbe == nullptr) return Module_c::Update(frameSeconds);
            location = viewProbe;
            // Made and dropped while the game's string heap lives.
            definition = worldtest::make_definition("probe", "static");
            params.location = location;
            params.definition = definition.get();
            atom = std::make_unique<worldtest::test_atom_c>(params);
            location->note_drawn(atom.get());
            drawnBefore = (atom->flags & ATOM_DRAWN) != 0;
        } else if (updates == 2 && atom) {
            viewsAfter = viewProbe->views;
            std::copy(viewProbe->lastEye, viewProbe->lastEye + 3, eyeSeen);
            std::copy(g_core->camera.world + 12, g_core->camera.world + 15, cameraEye);
            listAfter = location->drawn_list().size();
            flagsAfter = atom->flags & (ATOM_DRAWN | ATOM_MOVED);
            atom.reset();
            definition.reset();
            static_cast<game_session_c*>(g_core->session.get())->set_current_location(nullptr);
        }
        Module_c::Update(frameSeconds);
    }
    int updates = 0;
    std::vector<std::string> classes;
    std::uint32_t smeshMask = 0;
    std::uint32_t coreMask = 0;
    game_location_c* location = nullptr;
    std::unique_ptr<servlib::storage_folder_c> definition;
    atom_create_params_s params;
    std::unique_ptr<worldtest::test_atom_c> atom;
    Effect_t smoke;
    bool particlesMade = false;
    bool drawnBefore = false;
    std::size_t listAfter = 99;
    std::uint32_t flagsAfter = 0;
    ViewProbeLocation* viewProbe = nullptr;
    int viewsAfter = 0;
    float eyeSeen[3] = {};
    float cameraEye[3] = {1.0f, 2.0f, 3.0f};
};

TEST(HeadlessRun, TheGamesSceneClassesAndDrawnListAreWiredAtStartUp) {
    WorldProbeModule probe;
    Module_c::RegisterModule(&probe);
    platform::d3d9null::reset();
    const RunResult r = runGame("ulmgard_world", {"--headless", "--frames", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.updates, 3);
    for (const char* name : {"landobject", "sound", "light", "particles", "attractor", "amesh", "bridge", "platform",
                             "acamcoll", "smesh", "scamcoll", "lvls", "pfo", "land", "instancedmesh", "mesh",
                             "staticmesh", "camera"})
        EXPECT_NE(std::find(probe.classes.begin(), probe.classes.end(), name), probe.classes.end()) << name;
    EXPECT_TRUE(probe.particlesMade);
    EXPECT_NE(probe.smeshMask, 0u);
    EXPECT_EQ(probe.coreMask, probe.smeshMask);
    // Noted drawn after frame 1; frame 2, a world frame, emptied the list.
    EXPECT_TRUE(probe.drawnBefore);
    EXPECT_EQ(probe.listAfter, 0u);
    EXPECT_EQ(probe.flagsAfter, static_cast<std::uint32_t>(ATOM_MOVED));
    // The world frame ended with the location's view step at the camera.
    EXPECT_EQ(probe.viewsAfter, 1);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(probe.eyeSeen[i], probe.cameraEye[i]) << i;
    // The game's classes go with the game.
    EXPECT_EQ(SceneClassRegistry().GetClassByIndex(0), nullptr);
}

// The rule side's key state is the platform's, installed at start-up:
// Shift, Control and Alt count on either side.
class KeyProbeModule : public Module_c {
public:
    KeyProbeModule() : Module_c("KeyProbeModule") {}
    void Update(double frameSeconds) override {
        if (++updates == 1) {
            before = {key_held(kKeyShift), key_held(kKeyControl), key_held(kKeyAlt)};
            platform::FeedKey(nullptr, platform::DIK_RSHIFT, true);
            platform::FeedKey(nullptr, platform::DIK_LCONTROL, true);
            held = {key_held(kKeyShift), key_held(kKeyControl), key_held(kKeyAlt)};
            platform::FeedKey(nullptr, platform::DIK_RSHIFT, false);
            platform::FeedKey(nullptr, platform::DIK_LCONTROL, false);
            platform::FeedKey(nullptr, platform::DIK_RMENU, true);
            alt = {key_held(kKeyShift), key_held(kKeyControl), key_held(kKeyAlt)};
            platform::FeedKey(nullptr, platform::DIK_RMENU, false);
        }
        Module_c::Update(frameSeconds);
    }
    int updates = 0;
    std::vector<bool> before, held, alt;
};

TEST(HeadlessRun, TheRuleSidesKeyStateIsThePlatformsOnEitherSide) {
    KeyProbeModule probe;
    Module_c::RegisterModule(&probe);
    platform::InputFeed::instance().addKeyboard();
    platform::d3d9null::reset();
    const RunResult r = runGame("ulmgard_keys", {"--headless", "--frames", "1"});
    platform::InputFeed::instance().reset();
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.updates, 1);
    EXPECT_EQ(probe.before, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(probe.held, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(probe.alt, (std::vector<bool>{false, false, true}));
}

// The world frame through a camera over a location: the light state's
// colour clears the view, the world's draw pass sees the view it was given,
// the music steps and the listener stands at the camera. With stereo output
// on, each frame draws two views, one per eye.
struct WorldFramePass {
    static inline std::vector<DevirView_t> views;
    static void run() { views.push_back(DevirGetView()); }
};

class ListenerAudio final : public game_audio_port_c {
public:
    void update_music(float dt) override { music.push_back(dt); }
    void set_listener(const float position[4], const float forward[4], const float up[4],
                      const float zero[4]) override {
        for (int i = 0; i < 4; ++i) {
            last[0][i] = position[i], last[1][i] = forward[i], last[2][i] = up[i], last[3][i] = zero[i];
        }
        ++listeners;
    }
    std::vector<float> music;
    float last[4][4] = {};
    int listeners = 0;
};

class WorldFrameProbeModule : public Module_c {
public:
    explicit WorldFrameProbeModule(bool stereo) : Module_c("WorldFrameProbeModule"), stereo_(stereo) {}
    void Update(double frameSeconds) override {
        ++updates;
        if (updates == 1) {
            if (lookAtProbeLocation() == nullptr) return Module_c::Update(frameSeconds);
            // 100 above the stereo plane, looking down at 45 degrees.
            CameraGetCurrent()->SetPosition(Vec4_t{0.0f, 1124.0f, 0.0f, 1.0f}, 0.0);
            CameraGetCurrent()->SetDirection(Vec4_t{0.0f, -0.70710678f, 0.70710678f, 0.0f}, 0.0);
            const float deep[4] = {1.2f, 0.5f, -0.1f, 1.0f};
            std::memcpy(DevirGetLightState()->cWaterDeep, deep, sizeof deep);
            game_config().EnableStereoMode = stereo_;
            game_config().StereoCamProjType = 1;
            game_config().StereoEyesDist = 0.5f;
            DevirOnWater().Add(&WorldFramePass::run);
            platform::d3d9null::call_log().clear();
        } else if (updates == 3) {
            if (const CameraMatrices_t* composed = CameraComposeFrame()) camera = *composed;
            DevirOnWater().Remove(&WorldFramePass::run);
            game_config().EnableStereoMode = false;
            static_cast<game_session_c*>(g_core->session.get())->set_current_location(nullptr);
        }
        Module_c::Update(frameSeconds);
    }
    int updates = 0;
    CameraMatrices_t camera{};

private:
    bool stereo_;
};

class WorldFrame : public ::testing::TestWithParam<bool> {};

TEST_P(WorldFrame, TheCameraSeesTheWorldThroughTheLightStatesColour) {
    const bool stereo = GetParam();
    WorldFramePass::views.clear();
    ListenerAudio audio;
    set_game_audio_port(&audio);
    WorldFrameProbeModule probe(stereo);
    Module_c::RegisterModule(&probe);
    platform::d3d9null::reset();
    const std::uint32_t viewsBefore = DevirRenderedViews();
    const RunResult r = runGame(stereo ? "ulmgard_stereo" : "ulmgard_worldframe", {"--headless", "--frames", "3"});
    set_game_audio_port(nullptr);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.updates, 3);

    // Frames 2 and 3 are world frames: one view each, two with stereo.
    const std::size_t perFrame = stereo ? 2 : 1;
    ASSERT_EQ(WorldFramePass::views.size(), 2 * perFrame);
    EXPECT_EQ(DevirRenderedViews() - viewsBefore, 2 * perFrame);
    // One clear per view; the first in (1.2, 0.5, -0.1, 1) -> 0xFFFF8000 (each
    // view then moves the light state on by the frame step).
    EXPECT_EQ(platform::d3d9null::count_calls("Clear(0, 0x7, "), static_cast<int>(2 * perFrame));
    const auto& calls = platform::d3d9null::call_log();
    const auto first = std::find_if(calls.begin(), calls.end(),
                                    [](const std::string& c) { return c.rfind("Clear(0, 0x7, ", 0) == 0; });
    ASSERT_NE(first, calls.end());
    EXPECT_EQ(first->rfind("Clear(0, 0x7, 0xffff8000", 0), 0u) << *first;

    const CameraMatrices_t* camera = &probe.camera;
    if (!stereo) {
        for (const DevirView_t& view : WorldFramePass::views) {
            EXPECT_EQ(std::memcmp(&view.view, &camera->view, sizeof view.view), 0);
            EXPECT_EQ(std::memcmp(&view.projection, &camera->projection, sizeof view.projection), 0);
        }
    } else {
        // Off-axis eyes 2 x 0.5 apart about the camera, converging on the
        // plane at height 1024, about 141.42 along the view; the shift is
        // +-0.5 _11 / d.
        const float shift = 0.5f * camera->projection._11 / 141.42136f;
        const DevirView_t& first = WorldFramePass::views[0];
        const DevirView_t& second = WorldFramePass::views[1];
        EXPECT_NEAR(first.projection._31, shift, 1e-5f);
        EXPECT_NEAR(second.projection._31, -shift, 1e-5f);
        platform::D3DXMATRIX eye1, eye2;
        ASSERT_NE(platform::D3DXMatrixInverse(&eye1, nullptr, &first.view), nullptr);
        ASSERT_NE(platform::D3DXMatrixInverse(&eye2, nullptr, &second.view), nullptr);
        EXPECT_NEAR(std::hypot(eye1._41 - eye2._41, eye1._42 - eye2._42, eye1._43 - eye2._43), 1.0f, 1e-3f);
        EXPECT_NEAR((eye1._41 + eye2._41) / 2, 0.0f, 1e-3f);
        EXPECT_NEAR((eye1._42 + eye2._42) / 2, 1124.0f, 1e-2f);
        EXPECT_NEAR((eye1._43 + eye2._43) / 2, 0.0f, 1e-3f);
        // The stereo image is a target of its own, bound for the first eye.
        EXPECT_GE(platform::d3d9null::count_calls("SetRenderTarget(0, "), 2);
    }

    // The listener at the camera, facing back along its direction, up +y;
    // the music stepped on every frame.
    EXPECT_GE(audio.listeners, 2);
    const float expected[4][4] = {
        {0, 1124, 0, 0}, {0, 0.70710678f, -0.70710678f, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}};
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(audio.last[v][i], expected[v][i], 1e-3f) << v << "," << i;
    EXPECT_EQ(audio.music.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Output, WorldFrame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Stereo" : "Mono"; });

// Frames that may not draw the world: two frames of the core's countdown
// bit skip it and clear the bit; then the device is lost, and the frame
// that finds it so resets it and goes on. Every frame draws the interface,
// presents and runs the modules.
class SkipProbeModule : public Module_c {
public:
    SkipProbeModule() : Module_c("SkipProbeModule") {}
    void Update(double frameSeconds) override {
        ++updates;
        platform::d3d9null::note("module update");
        if (updates == 1) {
            if (lookAtProbeLocation() == nullptr) return Module_c::Update(frameSeconds);
            g_core->flags |= CORE_FRAME_COUNTDOWN;
            g_core->frame_countdown = 2;
        }
        if (updates == 4) platform::d3d9null::lose_device(1);
        views.push_back(DevirRenderedViews());
        countdown.push_back((g_core->flags & CORE_FRAME_COUNTDOWN) != 0);
        if (updates == 8) static_cast<game_session_c*>(g_core->session.get())->set_current_location(nullptr);
        Module_c::Update(frameSeconds);
    }
    int updates = 0;
    std::vector<std::uint32_t> views;
    std::vector<bool> countdown;
};

TEST(HeadlessRun, SkippedFramesDrawTheInterfaceAndALossIsResetInPassing) {
    SkipProbeModule probe;
    Module_c::RegisterModule(&probe);
    SetGameUiFactory([]() -> game_ui_port_c* { return new DrawingUi(); });
    platform::d3d9null::reset();
    const RunResult r = runGame("ulmgard_skips", {"--headless", "--frames", "8"});
    SetGameUiFactory(nullptr);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.views.size(), 8u);
    // Frame 1 has no camera; 2 and 3 run the countdown down and clear its
    // bit; 4 draws, and so does every frame after the loss.
    const std::uint32_t v = probe.views[0];
    const std::vector<std::uint32_t> views{v, v, v, v + 1, v + 2, v + 3, v + 4, v + 5};
    EXPECT_EQ(probe.views, views);
    const std::vector<bool> countdown{true, true, false, false, false, false, false, false};
    EXPECT_EQ(probe.countdown, countdown);
    // Every frame, the lost one too: the interface in the scene, the present,
    // then the modules.
    const std::vector<std::string>& log = platform::d3d9null::call_log();
    EXPECT_GE(platform::d3d9null::count_calls("Reset("), 1);
    std::size_t at = 0;
    for (int frame = 0; frame < 8; ++frame) {
        for (const char* step : {"BeginScene", "ui draw", "EndScene", "Present", "module update"}) {
            while (at < log.size() && log[at].rfind(step, 0) != 0) ++at;
            ASSERT_LT(at, log.size()) << "frame " << frame << ": " << step;
        }
    }
}

// A module that puts an info line on the screen on its first update and
// presses Print Screen on its third.
class CaptureProbeModule : public Module_c {
public:
    CaptureProbeModule() : Module_c("CaptureProbeModule") {}
    void Update(double frameSeconds) override {
        ++updates;
        platform::d3d9null::note("module update");
        if (updates == 1) new helper_screen_info_text_c("probe", "1", 100.0f, 0xFFFFFFFFu);
        if (updates == 3) TakeScreenShot(false, false);
        Module_c::Update(frameSeconds);
    }
    int updates = 0;
};

TEST(HeadlessRun, InfoLinesAreDrawnAndPrintScreenWritesTheFrame) {
    CaptureProbeModule probe;
    Module_c::RegisterModule(&probe);
    platform::d3d9null::reset();
    // Full screen: the capture is the whole display whatever earlier runs of
    // this binary left of the window's placement.
    const RunResult r = runGame("ulmgard_capture", {"--headless", "--frames", "4", "-res", "800", "600", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.updates, 4);

    // From the second frame on, the line's band (two triangles) is drawn
    // after the interface, before the present.
    const std::vector<std::string>& log = platform::d3d9null::call_log();
    std::size_t at = 0;
    while (at < log.size() && log[at] != "module update") ++at;
    for (const char* step : {"EndScene", "DrawPrimitive(4, ", "Present", "module update"}) {
        while (at < log.size() && log[at].rfind(step, 0) != 0) ++at;
        ASSERT_LT(at, log.size()) << step;
        if (std::string(step) == "DrawPrimitive(4, ") {
            EXPECT_NE(log[at].find(", 2)"), std::string::npos) << log[at];
        }
    }

    // One shot, numbered 000 for its day, a 24-bit picture of the frame.
    const std::string folder = testing::TempDir() + "ulmgard_capture." + std::to_string(::getpid()) +
                               "/Documents/My Games/Ulmgard Morrow/screenshots";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), std::string("screen_130621_000.bmp").size()) << names[0];
    EXPECT_EQ(names[0].rfind("screen_", 0), 0u) << names[0];
    EXPECT_NE(names[0].find("_000.bmp"), std::string::npos) << names[0];
    const std::string bmp = readFile(folder + "/" + names[0]);
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(bmp[28]), 24u);  // bits per pixel
}

// Ctrl + Print Screen on the first update, Print Screen on the fifth.
class RecordingProbeModule : public Module_c {
public:
    RecordingProbeModule() : Module_c("RecordingProbeModule") {}
    void Update(double frameSeconds) override {
        ++updates;
        if (updates == 1) TakeScreenShot(true, false);
        if (updates >= 2 && updates <= 4) steps.push_back(frameSeconds);
        if (updates == 5) TakeScreenShot(false, false);
        Module_c::Update(frameSeconds);
    }
    int updates = 0;
    std::vector<double> steps;
};

TEST(HeadlessRun, ARecordingIsAnUncompressedAviOfThePresentedFrames) {
    RecordingProbeModule probe;
    Module_c::RegisterModule(&probe);
    const RunResult r = runGame("ulmgard_video", {"--headless", "--frames", "6", "-res", "800", "600", "0"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    ASSERT_EQ(probe.updates, 6);
    // Fixed steps of 1/30 s while recording.
    for (double step : probe.steps) EXPECT_DOUBLE_EQ(step, 1.0 / 30.0);

    const std::string home = testing::TempDir() + "ulmgard_video." + std::to_string(::getpid()) +
                             "/Documents/My Games/Ulmgard Morrow/";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home + "videorecords"))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("rolik_", 0), 0u) << names[0];
    EXPECT_NE(names[0].find("_000.avi"), std::string::npos) << names[0];
    EXPECT_FALSE(std::filesystem::exists(home + "screenshots"));  // the stop took no picture

    const avi_test::AviRead avi = avi_test::readAvi(home + "videorecords/" + names[0]);
    ASSERT_EQ(avi.error, "");
    EXPECT_EQ(avi.handler, "DIB ");
    EXPECT_EQ(avi.rate, 30u);
    EXPECT_EQ(avi.bits, 24);
    ASSERT_GT(avi.bmpWidth, 0);
    ASSERT_GT(avi.bmpHeight, 0);
    const std::uint32_t pitch = (static_cast<std::uint32_t>(avi.bmpWidth) * 3 + 3) & ~3u;
    // Frames 2 to 5 were presented while it ran.
    ASSERT_EQ(avi.frames.size(), 4u);
    ASSERT_EQ(avi.index.size(), 4u);
    for (std::size_t i = 0; i < avi.frames.size(); ++i) {
        EXPECT_EQ(avi.frames[i].id, "00db");
        EXPECT_EQ(avi.frames[i].size, pitch * static_cast<std::uint32_t>(avi.bmpHeight));
        EXPECT_EQ(avi.index[i].flags, 0u);
    }
}

TEST(HeadlessRun, LibraryReportsReachTheLog) {
    ReportingModule reporting;
    Module_c::RegisterModule(&reporting);
    const RunResult r = runGame("ulmgard_reports", {"--headless", "--frames", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    EXPECT_NE(r.log.find("): Error: get: out of range of array\r\n"), std::string::npos) << r.log;
}

// A data folder the file module cannot scan fails the start-up: a non-zero
// exit code, and the reason on stderr and in the log.
TEST(HeadlessRun, BrokenDataFailsWithTheReason) {
    const std::string wd = testing::TempDir() + "ulmgard_broken." + std::to_string(::getpid());
    std::filesystem::remove_all(wd);
    std::filesystem::create_directories(wd);
    std::ofstream(wd + "/data") << "a file where the data folder belongs\n";
    const std::string cwd = std::filesystem::current_path().string();
    const RunResult r = runGame("ulmgard_broken_home", {"--headless", "--frames", "2", "-wd", wd.c_str()});
    std::filesystem::current_path(cwd);
    // The data root is the working folder in the engine's form: backslashes.
    std::string root = wd + "/data";
    std::replace(root.begin(), root.end(), '/', '\\');
    const std::string reason = "Path with GameData not found: " + root;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.stderrText.find("ulmgard: start-up failed: the root modules did not initialise\n"),
              std::string::npos)
        << r.stderrText;
    EXPECT_NE(r.stderrText.find(reason), std::string::npos) << r.stderrText;
    EXPECT_NE(r.log.find("Error: " + reason + "\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Fatal: start-up failed: the root modules did not initialise\r\n"), std::string::npos)
        << r.log;
    std::filesystem::remove_all(wd);
}

// A failing input layer: the later layers never start, the failure is
// logged on "QXLOG" and named on stderr, and the run answers -1.
TEST(HeadlessRun, FailingInputEndsTheStartWithMinusOne) {
    platform::InputFeed::instance().faults().createInterface = true;
    const RunResult r = runGame("ulmgard_home_fail", {"--headless"});
    platform::InputFeed::instance().reset();
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_NE(r.stderrText.find("ulmgard: start-up failed: the input or window-manager layer did not start\n"),
              std::string::npos)
        << r.stderrText;
    EXPECT_NE(r.log.find("initialize input ...\r\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("initialize uimanager"), std::string::npos) << r.log;
    // The browser starts even so (and is stopped again).
    EXPECT_NE(r.log.find("initialize browser ...\r\n"), std::string::npos) << r.log;
    EXPECT_FALSE(platform::browser_seam::running());
    EXPECT_EQ(r.log.find("game main"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Failed to initialize one or more of zv subsystems\r\n"), std::string::npos) << r.log;
}

// A browser that does not start fails the start-up alone; its cache folder
// was made in the player folder first.
TEST(HeadlessRun, FailingBrowserEndsTheStartWithMinusOne) {
    platform::browser_seam::setBuildRevision(1);
    const RunResult r = runGame("ulmgard_home_nobrowser", {"--headless"});
    platform::browser_seam::setBuildRevision(0);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_NE(r.stderrText.find("ulmgard: start-up failed: the browser did not start\n"), std::string::npos)
        << r.stderrText;
    EXPECT_NE(r.log.find("initialize uimanager ...\r\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("initialize browser ...\r\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("game main"), std::string::npos) << r.log;
    const std::string home = testing::TempDir() + "ulmgard_home_nobrowser." + std::to_string(::getpid());
    EXPECT_TRUE(std::filesystem::is_directory(home + "/Documents/My Games/Ulmgard The Morrow/cache"));
}

TEST(InstallPaths, TheCurrentFolderIsAddedOnce) {
    const std::string file = testing::TempDir() + "registry_paths." + std::to_string(::getpid());
    platform::setRegistryFile(file);
    EXPECT_TRUE(qx::addInstallPath("\\games\\a\\"));
    EXPECT_TRUE(qx::addInstallPath("\\games\\b\\"));
    EXPECT_TRUE(qx::addInstallPath("\\games\\a\\"));
    EXPECT_TRUE(qx::addInstallPath("\\games\\"));
    platform::reloadRegistry();
    platform::HKEY key = nullptr;
    ASSERT_EQ(platform::RegOpenKeyExA(platform::HKEY_CURRENT_USER, "Software\\Vostrel\\UlmgardAshlund\\Common", 0,
                                      platform::KEY_READ, &key),
              platform::ERROR_SUCCESS);
    servlib::storage_folder_c tree;
    servlib::storage_read_registry_tree(tree, key);
    platform::RegCloseKey(key);
    EXPECT_STREQ(tree.get_str("Paths").c_str(), "\\games\\a\\?\\games\\b\\?\\games\\");
    platform::setRegistryFile("");
    std::remove(file.c_str());
}

TEST(WindowLoopHelper, ActivationAndRestartMessages) {
    qx::Application app;
    qx::WindowLoopHelper helper(app);
    zv::WindowMessage m{nullptr, platform::WM_ACTIVATEAPP, 0, 0};
    platform::LRESULT result = 5;
    EXPECT_EQ(helper.onMessage(&m, &result), 0);
    EXPECT_FALSE(helper.active);
    EXPECT_FALSE(zv::IActiveApp::isActive());
    m.wParam = 1;
    helper.onMessage(&m, &result);
    EXPECT_TRUE(helper.active);
    EXPECT_TRUE(zv::IActiveApp::isActive());

    m.message = 0xFFFF;
    EXPECT_EQ(helper.onMessage(&m, &result), 3);
    EXPECT_TRUE(helper.restart);
    EXPECT_TRUE(app.stopFlag);
}

// While the fatal error's box stands, the window keeps receiving messages:
// only activation and the restart request still act; input, closing and the
// custom messages reach nobody.
struct AfterFatal {
    static inline qx::WindowLoopHelper* helper = nullptr;
    static inline qx::Application* app = nullptr;
    static inline int chars = 0, keys = 0, mouse = 0, all = 0, user = 0;
};

// Sends the messages, as the box's own loop would, after the fatal flag is
// raised, and prints what acted.
void sendMessagesAfterFatal() {
    using namespace platform;
    const struct {
        UINT message;
        WPARAM wParam;
    } steps[] = {{WM_CHAR, 'a'}, {WM_KEYDOWN, 'D'}, {WM_LBUTTONDOWN, 0},  {1987, 0},
                 {WM_CLOSE, 0},  {WM_SIZE, 0},      {WM_ACTIVATEAPP, 1}, {0xFFFF, 0}};
    std::string answers;
    for (const auto& step : steps) {
        zv::WindowMessage m{nullptr, step.message, step.wParam, 0};
        LRESULT result = 0;
        answers += std::to_string(AfterFatal::helper->onMessage(&m, &result));
    }
    std::fprintf(stderr,
                 "after fatal: %s chars=%d keys=%d mouse=%d all=%d user=%d closing=%d active=%d restart=%d stop=%d\n",
                 answers.c_str(), AfterFatal::chars, AfterFatal::keys, AfterFatal::mouse, AfterFatal::all,
                 AfterFatal::user, AfterFatal::helper->closing ? 1 : 0, AfterFatal::helper->active ? 1 : 0,
                 AfterFatal::helper->restart ? 1 : 0, AfterFatal::app->stopFlag ? 1 : 0);
}

void raiseFatalWithListeners() {
    qx::Application app;
    qx::WindowLoopHelper helper(app);
    helper.active = false;
    AfterFatal::helper = &helper;
    AfterFatal::app = &app;
    input::CharacterList().Add([](char) { ++AfterFatal::chars; });
    input::KeyMessageList().Add([](const zv::MessageData_s*) { ++AfterFatal::keys; });
    input::MouseMessageList().Add([](const zv::MessageData_s*) { ++AfterFatal::mouse; });
    input::AllMessagesList().Add([](const zv::MessageData_s*) { ++AfterFatal::all; });
    g_user_message_hook = [](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        ++AfterFatal::user;
        return 1;
    };
    FatalErrorHooks hooks;
    hooks.unlockFrame = &sendMessagesAfterFatal;
    SetFatalErrorHooks(hooks);
    FatalError("%s", "device lost for good");
}

TEST(WindowLoopHelperDeathTest, AfterAFatalErrorOnlyActivationAndRestartAct) {
    EXPECT_EXIT(raiseFatalWithListeners(), testing::ExitedWithCode(1),
                "device lost for good\nafter fatal: 00000003 chars=0 keys=0 mouse=0 all=0 user=0 closing=0 active=1 "
                "restart=1 stop=1");
}

}  // namespace

namespace {

int g_sizes = 0;
std::string g_chars;

TEST(WindowLoopHelper, SizeAndCharacterListsOfTheInputLayer) {
    qx::Application app;
    qx::WindowLoopHelper helper(app);
    input::WindowSizeList().Add([] { ++g_sizes; });
    input::CharacterList().Add([](char c) { g_chars.push_back(c); });
    platform::LRESULT result = 0;
    zv::WindowMessage m{nullptr, platform::WM_SIZE, platform::SIZE_MINIMIZED, 0};
    helper.onMessage(&m, &result);
    EXPECT_EQ(g_sizes, 0);
    m.wParam = platform::SIZE_RESTORED;
    helper.onMessage(&m, &result);
    EXPECT_EQ(g_sizes, 1);
    m = zv::WindowMessage{nullptr, platform::WM_CHAR, u'a', 1};
    helper.onMessage(&m, &result);
    EXPECT_EQ(g_chars, "a");
    ReleaseGlobalCallbackLists();
}

}  // namespace
