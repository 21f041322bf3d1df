/*
 * Exercises the core module: creation and dependencies, start and shutdown, game data, user
 * messages, the clock, the game timers and the progress bar. Subsystems around the core are
 * replaced by hooks, factories and small port classes that count calls or append to lists, and the
 * tests compare those records with the expected order. Objects given to core->ui or core->session
 * belong to the core from then on; a test keeps a raw pointer just to read the records.
 */
#include "tests/game/core/core_fixture.h"

#include "game/core/app_state.h"
#include "game/core/audio_port.h"
#include "game/core/core_delayed_code.h"
#include "game/core/session_port.h"
#include "game/core/window_hooks.h"
#include "platform/window/cursor.h"

#include <cmath>
#include <cstdint>

using coretest::CoreTest;

namespace {

// A game UI whose script calls are recorded.
struct TestUi : game_ui_port_c {
    std::vector<std::pair<std::string, std::string>> calls;
    std::string gcall(const char* event, const char* text) override {
        calls.emplace_back(event, text);
        return std::string("answer:") + event;
    }
};

// Counts constructions and destructions over all instances, so a test can tell replaced objects
// from kept ones after the core has taken them over. The counters are static, hence the reset
// before use.
struct Counted : core_owned_c {
    static int made;
    static int gone;
    Counted() { ++made; }
    ~Counted() override { ++gone; }
};
int Counted::made = 0;
int Counted::gone = 0;

struct Deferred : core_delayed_code_c {
    int runs = 0;
    void run() override { ++runs; }
};

struct Session : session_port_c {
    int ticks = 0;
    int seconds = 0;
    void update(bool second_tick) override {
        ++ticks;
        seconds += second_tick;
    }
};

}  // namespace

TEST_F(CoreTest, OneAlignedObjectReachedThroughGCore) {
    EXPECT_EQ(g_core, core);
    EXPECT_EQ(ModuleCore_c::Instance(), core);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(core) % 16, 0u);
    EXPECT_STREQ(core->GetName(), "ModuleCore_c");
    Module_c* const* deps = core->Dependencies();
    std::vector<std::string> names;
    for (; *deps != nullptr; ++deps) names.emplace_back((*deps)->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"ModuleConsole_c", "ModuleTimer_c", "ModuleInput_c",
                                                "ModuleProfiler_c", "ModuleFile_c"}));
    // Destroy clears g_core, and the next Instance call builds a new object. The fixture's pointer
    // has to follow it, or it would keep pointing at the destroyed one.
    ModuleCore_c::Destroy();
    EXPECT_EQ(g_core, nullptr);
    core = ModuleCore_c::Instance();
}

namespace {
struct NamedModule : Module_c {
    explicit NamedModule(const char* name) : Module_c(name) {}
};
NamedModule g_render("ModuleRender_c"), g_world("ModuleDevir_c"), g_frames("ModuleFrames_c"),
    g_font("ModuleFont_c"), g_logic("ModuleLogicServer_c");
}  // namespace

TEST_F(CoreTest, DependenciesTakeTheModulesAboveInTheirPlaces) {
    // Each library above the core answers its module once it exists; the
    // list keeps one order whichever have joined, and is rebuilt per call.
    struct Case {
        bool render, world, frames, font, logic;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {true, false, false, false, true,
         {"ModuleConsole_c", "ModuleRender_c", "ModuleTimer_c", "ModuleInput_c", "ModuleProfiler_c", "ModuleFile_c",
          "ModuleLogicServer_c"}},
        {true, true, true, true, true,
         {"ModuleConsole_c", "ModuleRender_c", "ModuleTimer_c", "ModuleInput_c", "ModuleDevir_c", "ModuleFrames_c",
          "ModuleFont_c", "ModuleProfiler_c", "ModuleFile_c", "ModuleLogicServer_c"}},
        {false, true, false, true, false,
         {"ModuleConsole_c", "ModuleTimer_c", "ModuleInput_c", "ModuleDevir_c", "ModuleFont_c", "ModuleProfiler_c",
          "ModuleFile_c"}},
        // A hook whose library has no module (yet) answers null: left out.
        {false, false, false, false, false,
         {"ModuleConsole_c", "ModuleTimer_c", "ModuleInput_c", "ModuleProfiler_c", "ModuleFile_c"}},
    };
    for (const Case& c : cases) {
        core_hooks_s& hooks = CoreHooks();
        // The unary + turns each captureless lambda into a plain function pointer, so both
        // branches have one type even for the font, where both are lambdas.
        hooks.render_module = c.render ? +[] { return static_cast<Module_c*>(&g_render); } : nullptr;
        hooks.world_module = c.world ? +[] { return static_cast<Module_c*>(&g_world); } : nullptr;
        hooks.frames_module = c.frames ? +[] { return static_cast<Module_c*>(&g_frames); } : nullptr;
        // Without a font module the hook is still set but answers null, so both ways of having no
        // module are covered.
        hooks.font_module = c.font ? +[] { return static_cast<Module_c*>(&g_font); } : +[] { return static_cast<Module_c*>(nullptr); };
        hooks.logic_server_module = c.logic ? +[] { return static_cast<Module_c*>(&g_logic); } : nullptr;
        std::vector<std::string> names;
        for (Module_c* const* deps = core->Dependencies(); *deps != nullptr; ++deps)
            names.emplace_back((*deps)->GetName());
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(CoreTest, InitializeSetsTheStartStateAndReadsTheConfiguration) {
    // Must be set before Initialize, which takes it over into the core's flags. Switching it off
    // afterwards leaves the flag standing until the next Initialize.
    set_developer_mode(true);
    add("config.txt", "minimap_border=12\n");
    ASSERT_TRUE(core->Initialize());
    set_developer_mode(false);
    EXPECT_NE(core->flags & CORE_DEV_MODE, 0u);
    EXPECT_EQ(core->clock, -1000.0);
    EXPECT_EQ(core->landscape_tile_level, -1);
    EXPECT_NE(core->flags & CORE_SESSION_MOUNTED, 0u);  // the default UI's start
    EXPECT_NE(core->flags & CORE_CACHE_INSTALLED, 0u);
    EXPECT_EQ(core->minimap_border, 8);
    EXPECT_FLOAT_EQ(core->exp_from_lead_k, 0.1f);
    EXPECT_TRUE(core->interaction != nullptr);
    EXPECT_EQ(&CoreServices(), static_cast<ModuleCoreServices_c*>(core));

    core->Shutdown();
    for (const std::string& w : coretest::warnings()) EXPECT_EQ(w.find("CoreData not deleted"), std::string::npos) << w;
    EXPECT_NE(&CoreServices(), static_cast<ModuleCoreServices_c*>(core));  // the default again

    // The tables are loaded again so that the second start sees this file and not the first one.
    // With its key gone, minimap_border goes back to 0, while exp_from_lead_k moves from its
    // default 0.1 to 0.25.
    root.write("config.txt", "exp_from_lead_k=0.25\n");
    game_config().load_tables();
    ASSERT_TRUE(core->Initialize());
    EXPECT_EQ(core->minimap_border, 0);
    EXPECT_FLOAT_EQ(core->exp_from_lead_k, 0.25f);
    EXPECT_EQ(core->flags & CORE_DEV_MODE, 0u);
}

namespace {
std::vector<std::string> g_shutdown_steps;
struct EndingSession : session_port_c {
    ~EndingSession() override { g_shutdown_steps.push_back("session deleted"); }
};
}  // namespace

TEST_F(CoreTest, ShutdownLetsTheWorldGoAfterTheSession) {
    // The session's locations still reach the current world while they are
    // deleted; only then does the world library drop it.
    g_shutdown_steps.clear();
    CoreHooks().release_current_world = [] { g_shutdown_steps.push_back("world released"); };
    ASSERT_TRUE(core->Initialize());
    core->session.reset(new EndingSession);
    core->Shutdown();
    EXPECT_EQ(g_shutdown_steps, (std::vector<std::string>{"session deleted", "world released"}));
    EXPECT_FALSE(core->IsInitialized());
}

namespace {
std::vector<std::string> g_start_steps;
struct StartAudio : game_audio_port_c {
    void load_playlists() override { g_start_steps.push_back("playlists"); }
};
// Logs its start and then runs the base init, so the default start still takes place.
struct StartUi : game_ui_port_c {
    void init(const char* auto_location) override {
        g_start_steps.push_back("ui");
        game_ui_port_c::init(auto_location);
    }
};
}  // namespace

TEST_F(CoreTest, InitializeRunsTheOtherSubsystemsStepsInOrder) {
    // The music's playlists and the camera tracks are read before the game
    // UI starts (which loads the game data), the ramp corrections after it.
    g_start_steps.clear();
    // Lives on the stack, so the port has to be cleared below before the test ends.
    StartAudio audio;
    set_game_audio_port(&audio);
    SetGameUiFactory([]() -> game_ui_port_c* { return new StartUi; });
    CoreHooks().load_camera_tracks = [](ModuleCore_c& c) {
        g_start_steps.push_back("camera tracks");
        c.camera_tracks = std::make_unique<Counted>();
    };
    CoreHooks().load_ramp_corrections = [](ModuleCore_c&) { g_start_steps.push_back("ramp corrections"); };
    ASSERT_TRUE(core->Initialize());
    set_game_audio_port(nullptr);
    EXPECT_EQ(g_start_steps, (std::vector<std::string>{"playlists", "camera tracks", "ui", "ramp corrections"}));
    EXPECT_NE(core->camera_tracks, nullptr);
}

TEST_F(CoreTest, GameDataTwiceKeepsTheOnceMembers) {
    Counted::made = Counted::gone = 0;
    // Each hook returns a new object that the core takes over. The globals and the library are
    // made on the first load only; the skills are made on both loads, the second table replacing
    // the first.
    CoreHooks().create_lua_globals = [] { return static_cast<core_owned_c*>(new Counted); };
    CoreHooks().load_skills = [] { return static_cast<core_owned_c*>(new Counted); };
    CoreHooks().create_lu_library = [] { return static_cast<core_owned_c*>(new Counted); };
    add("levels_shapes.sub", "rock=mesh_a\nrock=mesh_b\n");
    core->load_game_data();
    core_owned_c* globals = core->lua_globals.get();
    core_owned_c* library = core->lu_library.get();
    core_interaction_s* interaction = core->interaction.get();
    auto* shapes = core->level_shapes.get();
    core_owned_c* skills = core->skills.get();
    ASSERT_TRUE(globals && library && interaction && shapes && skills);
    EXPECT_EQ(shapes->at("rock"), "mesh_b");  // a later value wins
    EXPECT_FLOAT_EQ(interaction->distance, 25.0f);
    EXPECT_GE(interaction->buffer.capacity(), 1024u);

    core->load_game_data();
    // An equal address could also come from freed memory being used again, so for the counted
    // members it is the counts below that prove nothing was rebuilt.
    EXPECT_EQ(core->lua_globals.get(), globals);
    EXPECT_EQ(core->lu_library.get(), library);
    EXPECT_EQ(core->interaction.get(), interaction);
    EXPECT_NE(core->skills.get(), nullptr);
    EXPECT_EQ(Counted::made, 4);  // globals, library, two skills tables
    EXPECT_EQ(Counted::gone, 1);  // the first skills table

    // Globals, library and the second skills table are still alive here, so gone rises from 1 to
    // 4.
    core->delete_core_data();
    EXPECT_EQ(Counted::gone, 4);
}

TEST_F(CoreTest, BrokenLogicUnitLibraryIsReported) {
    add("lulib.strg", "not a storage tree");
    core->load_game_data();
    EXPECT_TRUE(warned("Logic unit library is broken!"));
}

// Takes the hook through its conditions: a UI object without the exists mark, then another message
// number, then the right message without and with text. It returns 1 in all four calls, so whether
// a message was handled shows only in record.result and in the recorded calls.
TEST_F(CoreTest, UserMessageNeedsTheGameUi) {
    core->load_game_data();
    ASSERT_NE(g_user_message_hook, nullptr);
    auto* ui = new TestUi;
    core->ui.reset(ui);
    core_user_message_s record;
    record.result = "untouched";
    EXPECT_EQ(g_user_message_hook(kCoreUserMessage, 0, reinterpret_cast<std::intptr_t>(&record)), 1);
    EXPECT_EQ(record.result, "untouched");
    EXPECT_TRUE(ui->calls.empty());

    SetGameUiExists(true);
    EXPECT_EQ(g_user_message_hook(kCoreUserMessage - 1, 0, reinterpret_cast<std::intptr_t>(&record)), 1);
    EXPECT_TRUE(ui->calls.empty());
    EXPECT_EQ(g_user_message_hook(kCoreUserMessage, 0, reinterpret_cast<std::intptr_t>(&record)), 1);
    EXPECT_EQ(record.result, "answer:connected");
    const char text[] = "hello there";
    record.text = text;
    // The length decides, not the terminator: 5 of the 11 characters are passed on, giving hello.
    record.length = 5;
    EXPECT_EQ(g_user_message_hook(kCoreUserMessage, 0, reinterpret_cast<std::intptr_t>(&record)), 1);
    EXPECT_EQ(record.result, "answer:recv");
    ASSERT_EQ(ui->calls.size(), 2u);
    EXPECT_EQ(ui->calls[0], (std::pair<std::string, std::string>{"connected", ""}));
    EXPECT_EQ(ui->calls[1], (std::pair<std::string, std::string>{"recv", "hello"}));
}

TEST_F(CoreTest, DeactivationReleasesTheCursorClip) {
    platform::RECT rect{0, 0, 100, 100};
    platform::ClipCursor(&rect);
    ASSERT_TRUE(platform::IsCursorClipped());
    core->deactivate();
    EXPECT_FALSE(platform::IsCursorClipped());
    core->activate();
}

// Deleting the core data treats the two queues differently. With 100 still to go, the real-time
// action runs at once, while the logic one is discarded without running.
TEST_F(CoreTest, UiTermFiresRealTimeCountdownsAndDropsLogicOnes) {
    Deferred real, logic;
    core->realtime_timers.subscribe(&real, 100.0, 1, false);
    core->log_timers.subscribe(&logic, 100.0, 1, false);
    core->ui.reset(create_game_ui());
    core->delete_core_data();
    EXPECT_EQ(real.runs, 1);
    EXPECT_EQ(logic.runs, 0);
    EXPECT_EQ(core->log_timers.size(), 0u);
    EXPECT_EQ(core->ui, nullptr);
}

// ---- clock --------------------------------------------------------------------------

TEST_F(CoreTest, ClockStepsAreClamped) {
    ASSERT_TRUE(core->Initialize());
    core->tick_clock();  // from -1000: a long pause
    EXPECT_EQ(core->frame_dt, 1e-11);
    struct Case {
        double real;
        double expected;
    };
    // Short steps pass through, longer ones are cut to 1/15, about 0.067, and a pause yields
    // almost nothing. The limit lies between 2.0, which still gives 1/15, and 3.0, which gives
    // 1e-11. The last case also shows that a pause leaves nothing over for the next tick.
    for (const Case& c : {Case{0.01, 0.01}, Case{0.5, 1.0 / 15.0}, Case{3.0, 1e-11}, Case{2.0, 1.0 / 15.0}}) {
        advance(c.real);
        core->tick_clock();
        EXPECT_NEAR(core->frame_dt, c.expected, 1e-9) << c.real;
    }
}

TEST_F(CoreTest, FrozenTimeTakesFixedSteps) {
    // Freezing makes the core's own clock the time source, so each tick adds 1/15 whatever advance
    // does. Five ticks give 5/15, about 0.333, although 5.0 of real time went by.
    core->freeze_time(15.0f);
    const double start = core->clock;
    EXPECT_EQ(TimeSourceSeconds(), core->clock);
    for (int i = 0; i < 5; ++i) {
        advance(1.0);  // real time does not matter
        core->tick_clock();
    }
    EXPECT_NEAR(core->clock - start, 5.0 / 15.0, 1e-9);
    EXPECT_EQ(TimeSourceSeconds(), core->clock);
    core->unfreeze_time();
    EXPECT_EQ(TimeSourceSeconds, &TimerGetSeconds);
    EXPECT_EQ(core->flags & CORE_FIXED_CLOCK, 0u);
}

// At 30 steps per second, 95 ticks cover a little over three seconds. The first report comes after
// 31 frames and the next after 30 more, at tick 61, so two are certain to be there.
TEST_F(CoreTest, FramesCountedPerSecondOfGameTime) {
    core->freeze_time(30.0f);
    std::vector<std::uint32_t> reports;
    for (int i = 0; i < 95; ++i) {
        core->tick_clock();
        std::uint32_t frames = 0;
        if (core->count_frame(frames)) reports.push_back(frames);
    }
    core->unfreeze_time();
    // The countdown starts at 1.0: the first second counts one frame more.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0], 31u);
    EXPECT_EQ(reports[1], 30u);
}

TEST_F(CoreTest, SecondTickPacesTheSession) {
    auto* session = new Session;
    core->session.reset(session);
    // The countdown runs out in the first step: 0.001 - 0.1 = -0.099. The expected 0.906 lies
    // 1.005 above that, so the overshoot shortens the next second and is not lost. The following
    // step leaves about 0.806, still above zero, and gives no second tick.
    core->tick_countdown = 0.001;
    core->frame_dt = 0.1;
    core->tick_game_timers(0.1);
    EXPECT_EQ(session->seconds, 1);
    EXPECT_NEAR(core->tick_countdown, 0.906, 1e-9);
    core->tick_game_timers(0.1);
    EXPECT_EQ(session->seconds, 1);
    EXPECT_EQ(session->ticks, 2);
    // Each of these state bits alone holds the session back, so the count stays at 2; 0x100 below
    // does not.
    for (std::uint32_t stop : {0x4u, 0x8u, 0x40u}) {
        core->state = stop;
        core->tick_game_timers(0.1);
        EXPECT_EQ(session->ticks, 2) << stop;
    }
    core->state = 0x100;
    core->tick_game_timers(0.1);
    EXPECT_EQ(session->ticks, 3);
}


// Posting the same action twice queues it once, and running it takes it out of the queue, so the
// second update finds nothing to run.
TEST_F(CoreTest, DeferredActionRunsOnce) {
    Deferred action;
    core->post_deferred(&action);
    core->post_deferred(&action);
    core->realtime_timers.update(0.016);
    EXPECT_EQ(action.runs, 1);
    core->realtime_timers.update(0.016);
    EXPECT_EQ(action.runs, 1);
}

// ---- progress bar ---------------------------------------------------------------------

namespace {
std::vector<std::pair<float, bool>> g_shown;
}

// Each stage owns a share of the bar. Atoms runs from 50 to 250 of 400, so 5 of 10 steps give 50 +
// 100 = 150, shown as 150/400 = 0.375. Step -1 stands for the stage's end, and 99, beyond the 10
// announced, is held at that same end.
TEST_F(CoreTest, ProgressBarWeighsStages) {
    g_shown.clear();
    // The display is set on the class, not on one bar, so it would outlast this test if it were
    // not taken out at the end.
    ProgressBar::set_display([](float v, bool f) { g_shown.emplace_back(v, f); });
    ProgressBar& bar = core->progress_bar;
    bar.start(kProgressLocationStages, 4, 0);
    EXPECT_FLOAT_EQ(g_shown.back().first, 0.0f);
    bar.set_stage("atoms", 10);
    bar.progress(5, false);
    EXPECT_NEAR(g_shown.back().first, 0.375f, 1e-6);
    bar.progress(-1, false);
    EXPECT_NEAR(g_shown.back().first, 250.0f / 400.0f, 1e-6);  // the stage's end
    bar.progress(99, false);
    EXPECT_NEAR(g_shown.back().first, 250.0f / 400.0f, 1e-6);
    // A stage with no steps reports at once, without a progress call.
    bar.set_stage("levels", 0);
    EXPECT_NEAR(g_shown.back().first, 0.875f, 1e-6);
    EXPECT_TRUE(g_shown.back().second);

    const std::size_t before = g_shown.size();
    bar.start(kProgressSessionStages, 4, 1);  // a run is active: nothing
    EXPECT_EQ(g_shown.size(), before);
    EXPECT_EQ(bar.mode(), 0);

    // An unknown tag does more than warn: it shows -1 and ends the run, after which progress and
    // finish show nothing.
    bar.set_stage("nowhere", 3);
    EXPECT_TRUE(warned("ProgressBar: tag nowhere not found!"));
    EXPECT_EQ(g_shown.back().first, -1.0f);
    EXPECT_FALSE(bar.active());
    const std::size_t after = g_shown.size();
    bar.progress(1, false);
    bar.finish();
    EXPECT_EQ(g_shown.size(), after);

    bar.start(kProgressNewGameStages, 5, 2);
    bar.finish();
    EXPECT_EQ(g_shown.back().first, -1.0f);
    ProgressBar::set_display(nullptr);
}

// Here the UI object receives the values. Groom is the first 50 of 400, so 1 of 2 steps gives
// 25/400 = 0.0625, and finish sends the same -1 that a display function gets.
TEST_F(CoreTest, ProgressReachesTheDefaultUi) {
    core->ui.reset(create_game_ui());
    core->progress_bar.start(kProgressLocationStages, 4, 0);
    core->progress_bar.set_stage("groom", 2);
    core->progress_bar.progress(1, false);
    EXPECT_NEAR(core->ui->last_progress, 25.0f / 400.0f, 1e-6);
    core->progress_bar.finish();
    EXPECT_EQ(core->ui->last_progress, -1.0f);
}
