// The game UI object: its start into the main menu or the developer entry,
// the morale file, the request and periodic passes on their periods, the
// pause word, deferred frame deletion and control scripts.
#include "tests/game/ui/ui_fixture.h"
#include "tests/engine/input/log_capture.h"
#include "tests/game/ui/main_window_rig.h"
#include "engine/gui/gui_masked_picture.h"
#include "engine/input/manager.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/render/render_device.h"
#include "engine/gui/gui_text.h"

#include "engine/qvt/frames/frame.h"
#include "game/arena/arena_data.h"
#include "game/arena/arena_location.h"
#include "game/arena/morale.h"
#include "game/core/info_container.h"
#include "game/logic/logic_server.h"
#include "game/scenario/quest_pool.h"
#include "engine/servlib/pack/stream.h"
#include "game/core/achtung.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/settings.h"
#include "game/logic/lu_storage.h"
#include "game/scenario/quest.h"
#include "game/scenario/scenario_port.h"
#include "engine/gui/gui_frame.h"
#include "game/core/core_hooks.h"
#include "game/core/session_port.h"
#include "game/ui/forms/form_deventry.h"
#include "game/sound/music_manager.h"
#include "engine/zv/file_manager.h"

#include <filesystem>

#include "engine/display/render_mode.h"
#include "platform/window/backend.h"
#include "platform/window/input_view.h"
#include "platform/window/placement.h"
#include "platform/window/window.h"

#include <fstream>

namespace uitest {

namespace {

class hero_session_c final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return reinterpret_cast<logic_unit_c*>(this); }  // only tested for null
};

}  // namespace

TEST_F(UiTest, StartOpensTheMainMenuOrTheDeveloperEntryWithTheSaveName) {
    // The music knows the menu's playlist (no track can be opened here: the
    // request is what the start leaves).
    root.write("data/declarations/playlists.txt", "menu_music {\n1=menu_theme\n}\nother {\n1=other_theme\n}\n");
    const bool files_up = zv::FileManager::isInitialized();
    if (!files_up) ASSERT_TRUE(zv::FileManager::_init());
    const auto fresh_music = [this] {
        qx::MusicManager::destroy();
        EXPECT_TRUE(qx::MusicManager::create());
        // "cwd:" paths read the current folder: the test's own for the load.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(root.path());
        qx::MusicManager::instance()->loadPlaylists(u"cwd:/data/declarations/playlists.txt");
        std::filesystem::current_path(before);
        EXPECT_EQ(qx::MusicManager::instance()->playlists().size(), 2u);
        return qx::MusicManager::instance();
    };
    qx::MusicManager* music = fresh_music();
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
    UI_Game_c& ui = start_ui();
    // With movies on, no save name and no movie to play, start runs at once.
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
    EXPECT_FALSE(music->stopped());
    EXPECT_EQ(music->playlistIndex(), 0);
    EXPECT_EQ(std::u16string(music->requestedTheme().c_str()), u"menu_theme");
    core->Shutdown();

    music = fresh_music();
    coretest::copy(app->auto_location, sizeof app->auto_location, "quick7");
    UI_Game_c& loading = start_ui();
    EXPECT_EQ(stack_names(loading), std::vector<std::string>{"dentry"});
    auto* entry = dynamic_cast<game_form_deventry_c*>(loading.open_forms().front().get());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pending_start().value_or(""), "quick7");
    EXPECT_EQ(loading.start_save_name(), "quick7");
    // The developer entry starts no menu music.
    EXPECT_TRUE(music->stopped());
    EXPECT_EQ(music->playlistIndex(), -1);
    qx::MusicManager::destroy();
    if (!files_up) zv::FileManager::_shutdown();
}

TEST_F(UiTest, InitTitlesFixesAndShowsTheMainWindow) {
    using namespace platform;
    main_window_rig_c rig(u"ui_test_window", 0, 0);
    HWND window = rig.window;
    ASSERT_NE(window, nullptr);
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    start_ui();
    char16_t title[16] = {};
    GetWindowTextW(window, title, 16);
    EXPECT_EQ(std::u16string(title), u"ulmgard");
    const DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);
    EXPECT_NE(style & WS_CAPTION, 0u);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetFocus(), window);
}

TEST_F(UiTest, MoviesOffOrTheRestartFlagStartAtOnce) {
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
    game_config().cl_movies = false;
    UI_Game_c& ui = start_ui();
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
    EXPECT_TRUE(ui.start_videos.empty());
}

namespace {

// What input slot 0 held before the start: the movie player, once made,
// takes the slot and tells it so.
class slot_probe_c final : public input::IInput {
public:
    void onDetach(int) override { ++detached; }
    void onInput(const input::State&, int) override {}
    int detached = 0;
};

}  // namespace

// Missing movies are skipped; with movies on the player is made even for an
// empty list (no key, or none found), cannot start it, and the game starts
// at once without an error line; with movies off no player is made.
TEST_F(UiTest, MissingStartVideosAreSkippedAndAnEmptyListStillMakesThePlayer) {
    struct case_s {
        bool movies;
        const char* keys;
        bool player;
    } const cases[] = {{true, "", true},
                       {true, "startvideo0=gone_%lang%.bik\nstartvideo1=gone.bik\n", true},
                       {false, "startvideo0=gone.bik\n", false}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.keys);
        coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
        game_config().cl_movies = c.movies;
        slot_probe_c probe;
        input::Manager::setInput(&probe, 0);
        testing_support::LogCapture logged;
        UI_Game_c& ui = start_ui(config("", c.keys));
        EXPECT_EQ(probe.detached > 0, c.player);
        EXPECT_TRUE(ui.start_videos.empty());
        EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
        EXPECT_EQ(logged.count(u"can't start playback of videolist"), 0);
        if (input::Manager::getInput(0) == &probe) input::Manager::setInput(nullptr, 0);
        core->Shutdown();
    }
}

// The morale file is read once, as the game data loads (the arena's hook),
// and the game UI answers from the rule side's copy.
// The restart flag, like a save name, skips the videos: no player takes
// input slot 0, start runs at once, and the flag is spent.
TEST_F(UiTest, TheRestartFlagSkipsTheVideosOnce) {
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
    game_config().cl_movies = true;
    UI_Game_c& ui = start_ui();
    struct case_s {
        bool restart;
        bool player;
    } const cases[] = {{true, false}, {false, true}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.restart);
        ui.close_forms_except(nullptr);
        slot_probe_c probe;
        input::Manager::setInput(&probe, 0);
        ui.restart_requested = c.restart;
        ui.init("");
        EXPECT_EQ(probe.detached > 0, c.player);
        EXPECT_FALSE(ui.restart_requested);
        EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
        if (input::Manager::getInput(0) == &probe) input::Manager::setInput(nullptr, 0);
    }
}

TEST_F(UiTest, TheCriticalDamageFactorIsKeptBelowOneWithAWarning) {
    const auto saved_hook = CoreHooks().load_morale;
    CoreHooks().load_morale = &arena_load_current_morale;
    struct case_s {
        const char* morale;
        float power;
        bool warns;
    } cases[] = {
        {"krit_power=0.5\n", 0.5f, true},
        {"x=1\n", 1.0f, false},
        {"krit_power=2.5\n", 2.5f, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.morale);
        add("morale.txt", std::string(c.morale) + "-5 {\nkrit_prob=-0.5\nattack=-3\ndefence=2\n}\n5 {\nkrit_prob=0.25\n}\n");
        coretest::warnings().clear();
        DAchtungRecentTexts().clear();
        UI_Game_c& ui = start_ui();
        EXPECT_FLOAT_EQ(ui.critical_damage_coefficient(), c.power);
        EXPECT_EQ(warned("Kritikal damage koef less then 1.0! fix it (see morale.txt)"), c.warns);
        EXPECT_FLOAT_EQ(ui.morale_row(-5).krit_prob, 0.0f);
        EXPECT_EQ(ui.morale_row(-5).attack, -3);
        EXPECT_EQ(ui.morale_row(-5).defence, 2);
        EXPECT_FLOAT_EQ(ui.morale_row(5).krit_prob, 0.25f);
        EXPECT_EQ(ui.morale_row(0).attack, 0);
        // A second init is harmless.
        ui.init("");
        EXPECT_FLOAT_EQ(ui.critical_damage_coefficient(), c.power);
        core->Shutdown();
    }
    CoreHooks().load_morale = saved_hook;
}

namespace {

class ui_minimap_icon_c final : public gui_picture_gt_c {
public:
    using gui_picture_gt_c::gui_picture_gt_c;
    bool get_screen_point(float& x, float& y) override {
        x = y = 0.0f;
        return false;
    }
};

}  // namespace

TEST_F(UiTest, MinimapPicturesTakeTheUisIconTablesUntilItGoes) {
    UI_Game_c& ui = start_ui(config("",
                                    "minimapicons {\nENEMY=red_dot.png\nFRIEND=green_dot.png\nQUEST_IMAGE=quest.png\n"
                                    "ITEM_IMAGE=chest.png\nSMALL=8\nMEDIUM=12\nBIG=16\nQUEST_SIZE=x\nITEM_SIZE=20\n}\n"));
    (void)ui;
    ASSERT_NE(gui_map_icon_sizes(), nullptr);
    ASSERT_NE(gui_map_icon_names(), nullptr);
    struct case_s {
        std::int32_t size, texture;
        float side;
        const char* name;
    };
    // A missing name is empty, a size that is no number 0.
    for (const case_s& c : {case_s{0, 0, 8, "red_dot.png"}, case_s{2, 1, 16, "green_dot.png"},
                            case_s{3, 2, 0, ""}, case_s{4, 4, 20, "chest.png"}}) {
        SCOPED_TRACE(c.size);
        ui_minimap_icon_c icon(c.size, c.texture);
        EXPECT_EQ(icon.w, c.side);
        EXPECT_EQ(icon.h, c.side);
        EXPECT_EQ(std::string(gui_map_icon_names()[c.texture]), c.name);
    }
    EXPECT_EQ(std::string(gui_map_icon_names()[3]), "quest.png");
    EXPECT_EQ(gui_map_icon_sizes()[1], 12u);
    // After the UI's end the pictures see no table: a new one is 0 x 0.
    core->Shutdown();
    EXPECT_EQ(gui_map_icon_sizes(), nullptr);
    EXPECT_EQ(gui_map_icon_names(), nullptr);
    ui_minimap_icon_c after(0, 0);
    EXPECT_EQ(after.w, 0.0f);
    // A UI deleted without its end takes them back as well.
    {
        UI_Game_c& again = start_ui(config("", "minimapicons {\nSMALL=8\n}\n"));
        ASSERT_EQ(gui_map_icon_sizes()[0], 8u);
        core->ui.reset();
        (void)again;
    }
    EXPECT_EQ(gui_map_icon_sizes(), nullptr);
    EXPECT_EQ(gui_map_icon_names(), nullptr);
}

TEST_F(UiTest, PassesRunOnTheirPeriodsKeepingTheRemainder) {
    UI_Game_c& ui = start_ui();
    ui.open_form_by_name("map");
    ui.request_timer = UI_Game_c::kRequestPeriod;
    ui.form_timer = UI_Game_c::kFormPeriod;
    log().clear();
    ui.update_passes(1.0);
    EXPECT_EQ(logged("periodic"), std::vector<std::string>{"map"});
    EXPECT_EQ(logged("tick"), std::vector<std::string>{"map"});
    // The periods are added until the timers are not negative.
    EXPECT_NEAR(ui.request_timer, 0.277 * 4 - 1.0, 1e-9);
    EXPECT_NEAR(ui.form_timer, 0.117 * 9 - 1.0, 1e-9);
}

TEST_F(UiTest, TheRequestPassNeedsASessionWithAHero) {
    UI_Game_c& ui = start_ui();
    EXPECT_EQ(ui.requests, 0xFFFFFFFFu);  // init asks for every pass
    ui.request_timer = 0.0;
    ui.update_passes(0.01);
    EXPECT_EQ(ui.requests, 0xFFFFFFFFu);
    core->session = std::make_unique<hero_session_c>();
    ui.request_timer = 0.0;
    ui.update_passes(0.01);
    EXPECT_EQ(ui.requests, UI_Game_c::kRequestMedals);
    core->session.reset();
}

namespace {

class task_count_port_c final : public scenario_port_c {
public:
    void reset_actor_tasks() override { ++resets; }
    int resets = 0;
};

}  // namespace

// Quest changes (bit 2) have the running quest pool count the actors' tasks
// again, once per pass; other requests leave it alone.
TEST_F(UiTest, TheRequestPassCountsQuestTasksOnQuestChanges) {
    UI_Game_c& ui = start_ui();
    task_count_port_c port;
    set_scenario_port(&port);
    quest_pool_install();
    ASSERT_NE(running_quest_pool(), nullptr);
    core->session = std::make_unique<hero_session_c>();
    struct case_s {
        std::uint32_t requests;
        int resets;
    } const cases[] = {{UI_Game_c::kRequestQuests, 1}, {UI_Game_c::kRequestTown | UI_Game_c::kRequestMedals, 0}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.requests);
        port.resets = 0;
        ui.requests = c.requests;
        ui.request_timer = 0.0;
        ui.update_passes(0.01);
        EXPECT_EQ(port.resets, c.resets);
        EXPECT_EQ(ui.requests, c.requests & UI_Game_c::kRequestMedals);
    }
    core->session.reset();
    ModuleLogicServer_c::set_quest_pool_factory(nullptr);
    ModuleLogicServer_c::destroy();
    set_scenario_port(nullptr);
}

namespace {

class fixer_port_c final : public scenario_port_c {
public:
    quest_pool_c* quest_library() override { return &library; }
    lu_storage_c* session_registry() override { return &registry; }
    quest_pool_c library;
    lu_storage_c registry;
};

// A stored quest pool of bare quests of those uids (the library form with
// n2s).
std::unique_ptr<servlib::storage_folder_c> fixer_pool(const std::vector<std::uint32_t>& uids, bool library) {
    auto folder = std::make_unique<servlib::storage_folder_c>("quest");
    if (library) folder->add(new servlib::storage_uint_c("n2s", 1));
    for (std::uint32_t uid : uids) {
        auto* quest = new servlib::storage_folder_c();
        quest->add(new servlib::storage_uint_c("uid", uid));
        quest->add(new servlib::storage_int_c("sta", 0));
        quest->add(new servlib::storage_uint_c("flg", 1));
        folder->add(quest);
    }
    return folder;
}

}  // namespace

// The load's quest fixer completes and drops the running quest of config's
// "fixer" and starts it again from the session's definition; values that
// are no number, or 0, fix nothing.
TEST_F(UiTest, TheQuestFixerStartsItsQuestAgainFromTheDefinition) {
    UI_Game_c& ui = start_ui();
    fixer_port_c port;
    set_scenario_port(&port);
    quest_pool_install();
    quest_pool_c* running = running_quest_pool();
    ASSERT_NE(running, nullptr);
    port.library.load(*fixer_pool({7, 9}, true), false);
    const auto reset_running = [&] {
        running->clear();
        running->load(*fixer_pool({7, 9}, false), true);
    };
    servlib::block_par_c& config = game_config().config_table();
    for (const char16_t* idle : {u"0", u"x", u"7x", u"", u"-7", u"99999999999"}) {
        reset_running();
        config.set_par(u"fixer", idle);
        ui.run_quest_fixer();
        ASSERT_EQ(running->count(), 2u);
        EXPECT_EQ(running->at(0)->uid, 7u);  // untouched: still first
        EXPECT_EQ(running->at(0)->sta, quest_c::kActive);
    }

    // Quest 7 without a unit or a unit file: reported, and started anyway.
    reset_running();
    config.set_par(u"fixer", u"7");
    DAchtungRecentTexts().clear();
    ui.run_quest_fixer();
    EXPECT_TRUE(DAchtungRecentTexts().contains("quest [7] has no logic unit"));
    // The old run went; the new one is started at the end of the pool.
    ASSERT_EQ(running->count(), 2u);
    EXPECT_EQ(running->at(0)->uid, 9u);
    EXPECT_EQ(running->at(1)->uid, 7u);
    EXPECT_EQ(running->at(1)->sta, quest_c::kActive);

    // The definition's units come from "quest_7.lu" (a stored registry):
    // they join the session's registry and the definition is bound.
    {
        lu_storage_c source;
        ASSERT_NE(source.insert_unit(std::make_unique<logic_unit_c>(&source, "quest_7")), nullptr);
        servlib::storage_folder_c stored("lu");
        source.save(stored);
        servlib::stream_output_memory_c<1024> out;
        ASSERT_TRUE(stored.save(out, 0));
        add("quest_7.lu", std::string(reinterpret_cast<const char*>(out.data()), out.size()));
    }
    reset_running();
    DAchtungRecentTexts().clear();
    ui.run_quest_fixer();
    logic_unit_c* unit = port.registry.find_by_id("quest_7", false);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(port.library.find(7)->unit(), unit);
    EXPECT_EQ(running->find(7)->unit(), unit);
    EXPECT_FALSE(DAchtungRecentTexts().contains("quest [7] has no logic unit"));

    // A fixer naming no running quest still starts the definition.
    running->clear();
    ui.run_quest_fixer();
    EXPECT_NE(running->find(7), nullptr);
    running->clear();
    ModuleLogicServer_c::set_quest_pool_factory(nullptr);
    ModuleLogicServer_c::destroy();
    set_scenario_port(nullptr);
}

// Start hands the gui module the game's settings: the digit separator is
// the low byte of "splitnumchar", the language app.ini's, and description
// scripts make the gui's own controls again.
TEST_F(UiTest, StartGivesTheGuiModuleTheGamesSettings) {
    gui_module_c* module = gui_module_c::get();
    const char saved_separator = module->thousands_separator;
    const std::string saved_language = module->language;
    game_config().splitnumchar = 0x100 + ',';
    coretest::copy(app->language, sizeof app->language, "ger");
    gui_set_object_factory([](const char*) -> FrameObject_c* { return nullptr; });
    start_ui();
    EXPECT_EQ(module->thousands_separator, ',');
    EXPECT_EQ(module->language, "ger");
    EXPECT_EQ(gui_object_factory(), &gui_create_object);
    module->thousands_separator = saved_separator;
    module->language = saved_language;
}

TEST_F(UiTest, GameTimeStaysPausedUntilTheLastPauseBitClears) {
    UI_Game_c& ui = start_ui();
    EXPECT_EQ(ui.game_time_scale(), 1.0f);
    ui.set_pause_flags(0x4, true);
    ui.set_pause_flags(0x800, true);
    ui.set_pause_flags(0x4, false);
    EXPECT_NE(core->flags & CORE_PAUSED, 0u);
    EXPECT_EQ(ui.game_time_scale(), 0.0f);
    ui.set_pause_flags(0x800, false);
    EXPECT_EQ(core->flags & CORE_PAUSED, 0u);
    EXPECT_EQ(ui.game_time_scale(), 1.0f);
    EXPECT_EQ(ui.pause_flags, 0u);
}

TEST_F(UiTest, ADestroyedFormFrameStaysFlaggedUntilTheDeletionPass) {
    UI_Game_c& ui = start_ui();
    game_form_c::super_frame_c* frame = open_with_frame(ui, "map");
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(find_frame("probe_layout"), nullptr);
    ui.close_form("map");  // the probe form destroys its frame
    EXPECT_EQ(find_frame("probe_layout"), frame);
    EXPECT_EQ(frame->frame_flags & game_form_c::super_frame_c::kMarkedForDeletion,
              game_form_c::super_frame_c::kMarkedForDeletion);
    EXPECT_EQ(frame->form, nullptr);
    EXPECT_NE(ui.flags() & UI_Game_c::kFramesMarked, 0u);
    ui.delete_marked_frames();
    EXPECT_EQ(find_frame("probe_layout"), nullptr);
    EXPECT_EQ(ui.flags() & UI_Game_c::kFramesMarked, 0u);
}

TEST_F(UiTest, ControlScriptsRunUnderCtlExceptForEventThree) {
    UI_Game_c& ui = start_ui();
    ASSERT_NE(open_with_frame(ui, "message_box"), nullptr);
    game_form_c* form = ui.find_form("message_box");
    EXPECT_FALSE(ui.set_form_control_script("absent", "ok", "x"));
    EXPECT_TRUE(ui.set_form_control_script("message_box", "ok", "on_ok"));
    EXPECT_TRUE(ui.set_form_control_script("message_box", "ok", "binding"));  // replaced
    testing_support::LogCapture calls;
    EXPECT_FALSE(form->frame->handle_event(GUI_EVENT_NOT_HOVERED, "ok"));
    EXPECT_FALSE(form->frame->handle_event(GUI_EVENT_LEFT_DOWN, "cancel"));  // no binding
    EXPECT_TRUE(calls.records.empty());
    // Without a session the call runs nothing and answers empty: not handled.
    EXPECT_FALSE(form->frame->handle_event(GUI_EVENT_LEFT_DOWN, "ok"));
    EXPECT_EQ(calls.count(u"can't execute script now due no game session started    (ctl:message_box/ok/6/binding)"), 1);
}

TEST_F(UiTest, FormsAnswerTheirTagDefaults) {
    UI_Game_c& ui = start_ui();
    game_form_c* form = ui.open_form_by_name("map");
    ASSERT_NE(form, nullptr);
    std::u16string text;
    form->get_tag_text(text, "c", u"gold", u"1");
    EXPECT_EQ(text, u"?tag?gold?");
    std::string picture;
    form->get_tag_picture(picture, "c");
    EXPECT_EQ(picture, "unknown_picture.png");
}

}  // namespace uitest

namespace uitest {

TEST_F(UiTest, TextsDrawnAfterStartUseTheGamesLanguageTable) {
    add("eng_common.lng", "hello=Hi\n");
    coretest::copy(app->main_menu_form, sizeof app->main_menu_form, "main_menu");
    game_config().cl_movies = false;
    UI_Game_c& ui = start_ui();
    EXPECT_EQ(stack_names(ui), std::vector<std::string>{"main_menu"});
    gui_module_c* module = gui_module_c::instance();
    ASSERT_NE(module, nullptr);
    ASSERT_NE(core->language, nullptr);
    EXPECT_EQ(module->language_table(), core->language.get());
    const std::uint32_t built = gui_text_c::fallback_tables_built;
    const RenderMode_t saved_mode = *RenderGetVideoMode();
    RenderGetVideoMode()->viewWidth = RenderGetVideoMode()->width = 1024;
    RenderGetVideoMode()->viewHeight = RenderGetVideoMode()->height = 768;
    gui_set_virtual_resolution(1024, 768);
    gui_text_c text;
    text.set_size(100.0f, 20.0f);
    text.set_text(u"<label=hello>");
    text.refresh();
    EXPECT_EQ(gui_text_c::fallback_tables_built, built);
    *RenderGetVideoMode() = saved_mode;
    core->Shutdown();
    EXPECT_FALSE(module->has_language_table());  // the core's table goes with it
}

}  // namespace uitest

namespace uitest {

namespace {

// What the steps of the UI's end found, in the order they ran.
std::vector<std::string>& ui_term_log() {
    static std::vector<std::string> lines;
    return lines;
}

class term_container_c final : public interface_info_container_c {
public:
    servlib::storage_wstr_t text(const char*) override { return {}; }
    ~term_container_c() override { ui_term_log().push_back("container gone"); }
};

// A countdown on the core's real-time list that is not the UI's.
class term_countdown_c final : public servlib::timer_subscriber_c {
public:
    void on_timer(std::uint32_t) override { ui_term_log().push_back("core countdown fired"); }
};

// A queued message box: logs when it runs.
class term_box_c final : public post_levelup_commands_c {
public:
    term_box_c() : post_levelup_commands_c(20) {}
    void run() override { ui_term_log().push_back("queued box shown"); }
};

// A battle on the current arena while the logic server runs; the server's
// stop tells the session, which notes whether the battle stopped first.
struct term_session_s final : session_port_c {
    game_location_c* current_location() const override { return arena.get(); }
    void player_disconnect() override {
        ui_term_log().push_back(std::string("server stops, battle over ") + (battle->battle_over != 0 ? "yes" : "no"));
    }
    std::unique_ptr<game_location_arena_c> arena;
    location_arena_data_c* battle = nullptr;
};

}  // namespace

TEST_F(UiTest, TermEndsTheUiInOrderAndASecondTermIsHarmless) {
    UI_Game_c& ui = start_ui();
    ui_term_log().clear();
    auto made = std::make_unique<term_session_s>();
    made->arena = std::make_unique<game_location_arena_c>(made.get());
    location_arena_data_c battle(nullptr, "battle");
    made->arena->location_data = &battle;
    battle.location = made->arena.get();
    made->battle = &battle;
    core->session = std::move(made);
    battle.arm_countdown(5.0, 1);
    ModuleLogicServer_c::instance()->flags() |= ModuleLogicServer_c::kRunning;

    auto* container = new term_container_c();
    ui.register_info_container("trm", container);
    container->release();  // the UI's reference is the last
    term_countdown_c countdown;
    core->realtime_timers.subscribe(&countdown, 5.0, 0, false);
    ui.queue_message_box(std::make_unique<term_box_c>());
    ASSERT_TRUE(ui.replay_message_queue());  // waiting on its countdown
    EXPECT_EQ(ui.timer_subscription_count(), 1u);
    // Thumbnails captured for the save screen.
    ui.save_thumbnail.assign(256 * 256, 0x7F);
    ui.save_thumbnail_small.assign(72 * 54, 0x7F);

    ui.term();
    // The containers first; the waiting box is cancelled, never shown, while
    // the core's own countdowns are settled; the battle stops before the
    // server does.
    EXPECT_EQ(ui_term_log(), (std::vector<std::string>{"container gone", "core countdown fired",
                                                       "server stops, battle over yes"}));
    EXPECT_EQ(ui.info_container("trm"), nullptr);
    EXPECT_EQ(ui.timer_subscription_count(), 0u);
    EXPECT_FALSE(core->log_timers.has_subscriber(&battle));
    EXPECT_FALSE(ModuleLogicServer_c::instance()->running());
    EXPECT_EQ(ui.flags() & UI_Game_c::kInitialised, 0u);
    EXPECT_EQ(game_ui(), nullptr);
    EXPECT_TRUE(ui.save_thumbnail.empty());
    EXPECT_EQ(ui.save_thumbnail.capacity(), 0u);
    EXPECT_TRUE(ui.save_thumbnail_small.empty());
    EXPECT_EQ(ui.save_thumbnail_small.capacity(), 0u);

    ui.term();
    core->Shutdown();  // the core's end runs it a third time
    EXPECT_EQ(ui_term_log().size(), 3u);
    ModuleLogicServer_c::destroy();
}

// A later action for the same object replaces the waiting one; a removed
// action never fires; one that fires has left the map when it runs.
TEST_F(UiTest, DelayedUiActionsAreOnePerObjectAndCancelledOnRemoval) {
    UI_Game_c& ui = start_ui();
    std::vector<std::string> fired;
    class action_c final : public servlib::timer_subscriber_c {
    public:
        action_c(UI_Game_c& ui, std::vector<std::string>& out, std::string name)
            : ui_(ui), out_(out), name_(std::move(name)) {}
        void on_timer(std::uint32_t) override {
            out_.push_back(name_ + " with " + std::to_string(ui_.timer_subscription_count()) + " waiting");
        }

    private:
        UI_Game_c& ui_;
        std::vector<std::string>& out_;
        std::string name_;
    };
    int a = 0, b = 0;
    ui.add_timer_subscription(&a, std::make_unique<action_c>(ui, fired, "a1"), 0.5);
    ui.add_timer_subscription(&a, std::make_unique<action_c>(ui, fired, "a2"), 0.5);
    ui.add_timer_subscription(&b, std::make_unique<action_c>(ui, fired, "b"), 0.5);
    EXPECT_EQ(ui.timer_subscription_count(), 2u);
    ui.remove_timer_subscription(&b);
    EXPECT_EQ(ui.timer_subscription_count(), 1u);
    core->realtime_timers.update(1.0);
    EXPECT_EQ(fired, std::vector<std::string>{"a2 with 1 waiting"});
    // An action that keeps itself in the map is taken out by the next add
    // once its countdown is spent.
    ui.add_timer_subscription(&b, std::make_unique<action_c>(ui, fired, "b2"), 0.5);
    EXPECT_EQ(ui.timer_subscription_count(), 1u);
    ui.remove_timer_subscription(&b);
}

}  // namespace uitest
