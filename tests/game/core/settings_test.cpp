/*
 * Runs the settings code against files on disk: a test writes ini files or tables below the
 * fixture's root, starts the file system, takes the ModuleConfig_c instance, loads, and then
 * checks the fields of app and game or the bytes written back by save_game_ini. The config,
 * console and file modules are single instances, and some options live in g_r_ globals, so state
 * can pass from one test to the next. Tests that change those globals or install hooks therefore
 * reset them by hand. A second load within one test first needs the old config destroyed.
 */
#include "settings_fixture.h"

#include "game/core/settings.h"
#include "engine/qvt/input/input_module.h"
#include "platform/dinput/input_feed.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace {

// Splits on CRLF alone, so a line ending written as a bare LF shows up as a wrong line. Text after
// the last CRLF gets a marker: "a\r\nb" gives "a" and "b<no CRLF>". A closing CRLF adds no empty
// line, and empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at) + "<no CRLF>");
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// UTF-16 LE with its byte-order mark, from ASCII text.
std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    // An ASCII character is its own low byte and needs a zero high byte after it: 'h' becomes 68
    // 00. Characters above 7F would not convert this way.
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(SettingsTest, WithoutFilesTheDefaultsApply) {
    StartFiles();
    ModuleConfig_c* module = ModuleConfig_c::Instance();
    // Both calls must give the same pointer; the tests hold on to it and to references into its
    // app and game parts.
    EXPECT_EQ(module, ModuleConfig_c::Instance());
    load_settings_files();
    const app_config_c& app = module->app;
    const game_config_c& game = module->game;
    EXPECT_EQ(app.path(), "data\\app.ini");
    EXPECT_EQ(game.path(), "data\\game.ini");
    EXPECT_STREQ(app.language, "eng");
    EXPECT_STREQ(app.session, "base");
    EXPECT_STREQ(app.main_menu_form, "arena");
    EXPECT_EQ(app.cache_base_size, 48);
    EXPECT_EQ(app.cache_reserve_size, 16);
    EXPECT_STREQ(app.personal_path, "%PERSONAL%\\My Games\\Ulmgard Morrow");
    EXPECT_EQ(game.FirstRun, 1);
    EXPECT_TRUE(first_run());
    EXPECT_EQ(game.HeroSkin, -1);
    EXPECT_EQ(game.shadowresolution, 512);
    EXPECT_FLOAT_EQ(game.map_camera_dist_sens, 2.0f);
    EXPECT_TRUE(game.highlight_arena);
    EXPECT_EQ(game.splitnumchar, 39);
    // A missing file is reported but does not stop the load. The order of the warnings also fixes
    // the load order: app.ini first, then game.ini.
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Unable to load ini file: data\\app.ini",
                                                    "Unable to load ini file: data\\game.ini"}));
}

TEST_F(SettingsTest, AppIniSessionAndLanguage) {
    struct Case {
        const char* file;
        const char* steam;     // null: no Steam client
        const char* argument;  // "-language=" value, or null
        const char* session;
        const char* sessionadd;
        const char* language;
    };
    // The language column shows who decides: the first row's file asks for "rus", but without
    // Steam and argument the result stays "eng". Steam's long name becomes a three-letter code,
    // "polish" giving "pol", and the argument "fra" wins over Steam's "russian".
    const Case cases[] = {
        {"sets ~session \"\"\r\nsets ~sessionadd \"extra\"\r\nsets ~language \"rus\"\r\n", nullptr, nullptr,
         "addon", "", "eng"},
        {"sets ~session \"main\"\r\nsets ~sessionadd \"extra\"\r\n", "russian", nullptr, "main", "extra", "rus"},
        {"# comment\r\n", "polish", nullptr, "base", "", "pol"},
        {"", "german", nullptr, "base", "", "ger"},
        {"", "english", nullptr, "base", "", "eng"},
        {"", "russian", "fra", "base", "", "fra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each row gets a fresh fixture inside the one test. The extra TearDown and SetUp keep the
        // pairs balanced, since the framework has already run SetUp once and will run TearDown
        // once more at the end.
        TearDown();
        SetUp();
        Write("data/app.ini", c.file);
        StartFiles();
        // A lambda without captures can read a static but not a local. The value is assigned in a
        // statement of its own because a static's initialiser runs once, which would keep the
        // first row's value for all later rows.
        static const char* steam;
        steam = c.steam;
        if (c.steam != nullptr) set_steam_language_query([] { return steam; });
        // Both language sources are in place before the instance is taken and the files are
        // loaded.
        set_command_line_language(c.argument);
        ModuleConfig_c* module = ModuleConfig_c::Instance();
        load_settings_files();
        EXPECT_STREQ(module->app.session, c.session);
        EXPECT_STREQ(module->app.sessionadd, c.sessionadd);
        // The wide copy must match character for character; building the expected text from the
        // char range widens each char, which is enough for ASCII.
        EXPECT_EQ(std::u16string(module->app.sessionadd_wide),
                  std::u16string(c.sessionadd, c.sessionadd + std::strlen(c.sessionadd)));
        EXPECT_STREQ(module->app.language, c.language);
        // The keyboard layout follows the language, whatever the system's
        // keyboard says before or after.
        const bool russian = std::strcmp(c.language, "rus") == 0;
        platform::InputFeed& feed = platform::InputFeed::instance();
        // The system layout is set to the opposite of what the language calls for, so the next
        // check cannot pass by accident. With "rus" the system says 0x0409 and the feed must still
        // answer 0x0419.
        feed.setKeyboardLayout(russian ? 0x0409 : 0x0419);
        EXPECT_EQ(feed.keyboardLayout(), russian ? 0x0419u : 0x0409u);
        InputUpdate();
        EXPECT_EQ(InputIsRussianLayout(), russian);
        // Zero removes the pin. The value set while the pin was active then shows through, so it
        // was remembered and not thrown away.
        feed.pinKeyboardLayout(0);
        EXPECT_EQ(feed.keyboardLayout(), russian ? 0x0409u : 0x0419u);  // unpinned: the system's again
        // The feed is a single shared instance, so each row leaves it at the same layout.
        feed.setKeyboardLayout(0x0409);
    }
}

TEST_F(SettingsTest, SaveWritesEveryOptionInTableOrder) {
    StartFiles();
    ModuleConfig_c* module = ModuleConfig_c::Instance();
    load_settings_files();
    game_config_c& game = module->game;
    // One integer, one float and one bool are changed, to see how each kind is written: integers
    // plain, floats with six decimals, bools as 0 or 1.
    game.ScreenResoultionX = 1280;
    game.map_camera_sens_y = -0.35f;
    game.windowed = true;
    ASSERT_TRUE(save_game_ini());
    const std::vector<std::string> lines = Lines(Read("personal/game.ini"));
    ASSERT_EQ(lines.size(), 61u);
    EXPECT_EQ(lines[0], "setf ~firstrun 1");
    EXPECT_EQ(lines[1], "setf ~screenresoultionx 1280");
    EXPECT_EQ(lines[3], "setf ~windowed 1");
    EXPECT_EQ(lines[9], "setf ~map_camera_sens_y -0.350000");
    // These two options live in the globals g_r_shadowmap_4sample and g_r_blur_shadowmap and not
    // in game_config_c, yet they have their place in the middle of the same table.
    EXPECT_EQ(lines[32], "setf ~r_shadowmap_4sample 0");
    EXPECT_EQ(lines[33], "setf ~r_blur_shadowmap 0");
    EXPECT_EQ(lines[38], "setf ~cl_master_vol 1.000000");
    EXPECT_EQ(lines[60], "setf ~r_use_adapter 0");
    // No game.ini existed when the file system started, so the save itself must have made the new
    // file known to it.
    EXPECT_NE(FileFind("game.ini"), nullptr) << "the written file is registered";
}

TEST_F(SettingsTest, PersonalFolderHoldingDataSavesIntoIt) {
    // The presence of this folder is what moves the save: with it game.ini goes to personal/data,
    // without it straight into personal.
    std::filesystem::create_directories(root_ + "personal/data");
    StartFiles();
    ModuleConfig_c::Instance();
    load_settings_files();
    ASSERT_TRUE(save_game_ini());
    EXPECT_TRUE(std::filesystem::exists(root_ + "personal/data/game.ini"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "personal/game.ini"));
}

// Saves a full set of changed values, throws away the config and the console, loads the file and
// saves again. A sample of the fields is checked directly; the byte comparison at the end covers
// the rest, because an option that failed to load would be written with its default and differ
// wherever the value set here is not that default.
TEST_F(SettingsTest, EveryOptionRoundTrips) {
    StartFiles();
    {
        ModuleConfig_c* module = ModuleConfig_c::Instance();
        load_settings_files();
        game_config_c& g = module->game;
        g.FirstRun = 0;
        g.HeroSkin = 3;
        g.AutoCamera = 0;
        g.ScreenResoultionX = 1920;
        g.ScreenResoultionY = 1080;
        g.AspectRatioX = 16;
        g.AspectRatioY = 9;
        g.shadowresolution = 2048;
        g.bookquality = 1;
        // The floats in this list are exact in binary and need at most three decimals, so the six
        // decimals of the file lose nothing and reading back gives the same bits.
        g.map_camera_sens_x = -0.5f;
        g.map_camera_sens_y = 0.75f;
        g.arena_camera_sens_x = 0.25f;
        g.arena_camera_sens_y = -0.125f;
        g.arena_camera_wheel_sens = 3.5f;
        g.map_camera_wheel_sens = 0.5f;
        g.map_camera_dist_sens = 4.0f;
        g.cl_master_vol = 0.25f;
        g.cl_sounds_vol = 0.5f;
        g.cl_music_vol = 0.0f;
        g.r_gamma = 1.5f;
        g.r_filter = 0;
        g.r_use_adapter = 1;
        g.r_anim_speed = 2;
        g.r_clip_distance = 3;
        g.r_water_quality = 2;
        g.r_refresh_rate = 75;
        g.splitnumchar = 44;
        g.in_mem_maps = 5;
        g.in_mem_arenas = 1;
        g.apprehensive_must_die = 2;
        g.disable_3d_mainpanel = true;
        g.StereoCamProjType = 1;
        g.StereoEyesDist = 0.25f;
        g.stereo_offtime = 2.5f;
        g.EnableStereoMode = true;
        g.r_shadow_mesh = false;
        g.save_combat_replay_log = true;
        g.SlowSave = true;
        g.highlight_arena = false;
        g.windowed = true;
        g.RotateRadar = true;
        g.EnableAutosave = false;
        g.DisableCaptains = true;
        g.ShowFlyingDead = 1;
        g.r_vsync = true;
        g.r_fsaa = true;
        g.DisableFightLog = true;
        g.cl_sounds = false;
        g.cl_music = false;
        g.cl_movies = false;
        g.cl_menu3d = false;
        g.cl_uncam = true;
        g.EnableWSAD = true;
        g.clip_cursor = false;
        g.fight_info = true;
        // From here on the values are globals, which are saved to the same file but outlive the
        // config instance.
        g_r_shadowmap_4sample = true;
        g_r_blur_shadowmap = true;
        g_r_skipmip_landscape = 1;
        g_r_skipmip_particles = 2;
        g_r_skipmip_units = 3;
        g_r_skipmip_other = 4;
        ASSERT_TRUE(save_game_ini());
        // The pointer and the reference taken in this block die with the instance, which is why
        // the block ends here and the code below takes new ones.
        ModuleConfig_c::Destroy();
    }
    const std::string first = Read("personal/game.ini");
    // Destroying the config does not touch these globals. Without the reset the later checks on
    // them would pass even if the file were not read.
    g_r_shadowmap_4sample = false;
    g_r_blur_shadowmap = false;
    g_r_skipmip_other = 0;
    ModuleConsole_c::Instance()->Shutdown();  // fresh cells: nothing survives but the file
    ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    ModuleConfig_c* module = ModuleConfig_c::Instance();
    load_settings_files();
    const game_config_c& g = module->game;
    EXPECT_EQ(g.FirstRun, 0);
    EXPECT_FALSE(first_run());
    EXPECT_EQ(g.HeroSkin, 3);
    EXPECT_FLOAT_EQ(g.map_camera_sens_x, -0.5f);
    EXPECT_FLOAT_EQ(g.arena_camera_sens_y, -0.125f);
    EXPECT_EQ(g.r_refresh_rate, 75);
    EXPECT_TRUE(g.disable_3d_mainpanel);
    EXPECT_FALSE(g.cl_menu3d);
    EXPECT_TRUE(g.fight_info);
    EXPECT_TRUE(g_r_shadowmap_4sample);
    EXPECT_TRUE(g_r_blur_shadowmap);
    EXPECT_EQ(g_r_skipmip_other, 4);
    // Every value came back: writing again gives the same bytes.
    ASSERT_TRUE(save_game_ini());
    EXPECT_EQ(Read("personal/game.ini"), first);
    g_r_shadowmap_4sample = false;
    g_r_blur_shadowmap = false;
    g_r_skipmip_landscape = g_r_skipmip_particles = g_r_skipmip_units = g_r_skipmip_other = 0;
}

TEST_F(SettingsTest, PersonalCopyBeatsTheDataFolder) {
    // The two files carry different values, so the result tells which one was read: 4 from the
    // personal folder, 2 from data.
    Write("data/game.ini", "setf ~bookquality 2\r\n");
    Write("personal/game.ini", "setf ~bookquality 4\r\n");
    StartFiles();
    ModuleConfig_c* module = ModuleConfig_c::Instance();
    load_settings_files();
    EXPECT_EQ(module->game.bookquality, 4);
    EXPECT_TRUE(warnings().size() == 1u) << "only app.ini is missing";

    std::filesystem::remove(root_ + "personal/game.ini");
    // The config, the registered files and the file module are taken down in this order before the
    // second start, so that the second load finds nothing left of the removed personal copy.
    ModuleConfig_c::Destroy();
    FileRemoveAll();
    ModuleFile_c::Instance()->Shutdown();
    StartFiles();
    module = ModuleConfig_c::Instance();
    load_settings_files();
    EXPECT_EQ(module->game.bookquality, 2);
}

// The sign of an axis means inversion and survives a change of strength. With x at -0.2 and y at
// 0.2, setting 0.6 gives -0.6 and 0.6. Setting -0.3 uses just its size, giving -0.3 and 0.3, so a
// negative argument does not flip the axes.
TEST_F(SettingsTest, CameraSensitivityKeepsInvertedAxes) {
    game_config_c& g = ModuleConfig_c::Instance()->game;
    g.map_camera_sens_x = -0.2f;
    g.map_camera_sens_y = 0.2f;
    g.set_camera_sensitivity(0.6f);
    EXPECT_FLOAT_EQ(g.map_camera_sens_x, -0.6f);
    EXPECT_FLOAT_EQ(g.map_camera_sens_y, 0.6f);
    g.set_camera_sensitivity(-0.3f);
    EXPECT_FLOAT_EQ(g.map_camera_sens_x, -0.3f);
    EXPECT_FLOAT_EQ(g.map_camera_sens_y, 0.3f);
    // The test does not set the arena axes itself; the same call writes them along with the map
    // axes.
    EXPECT_FLOAT_EQ(g.arena_camera_sens_x, -0.3f);
    EXPECT_FLOAT_EQ(g.arena_camera_sens_y, 0.3f);

    g.set_water_quality(5);
    EXPECT_EQ(g.r_water_quality, 5);
    // The setter changes the global g_r_shadow_mesh and leaves the field of the config alone, so
    // the two can differ. The global is switched on again below because it outlives the test.
    g.set_shadow_mesh(false);
    EXPECT_TRUE(g.r_shadow_mesh) << "the engine switch only";
    EXPECT_FALSE(g_r_shadow_mesh);
    g_r_shadow_mesh = true;
}

// At namespace scope so that the query lambda can read it without a capture.
bool g_mounted = false;

// Shared between the hook, which captures nothing, and the test. The list outlives the test, so it
// is cleared before use.
std::vector<std::int32_t>& SettingsWaterLevels() {
    static std::vector<std::int32_t> levels;
    return levels;
}

TEST_F(SettingsTest, WaterQualityIsStoredAndHandedToTheHook) {
    game_config_c& config = ModuleConfig_c::Instance()->game;
    config.set_water_quality(2);  // no hook: stored only
    EXPECT_EQ(config.r_water_quality, 2);
    SettingsWaterLevels().clear();
    game_config_set_water_quality_hook([](std::int32_t level) { SettingsWaterLevels().push_back(level); });
    config.set_water_quality(5);
    config.set_water_quality(1);
    game_config_set_water_quality_hook(nullptr);
    config.set_water_quality(2);
    EXPECT_EQ(config.r_water_quality, 2);
    // Holds the two calls made while the hook was installed, in order. The level 2 set before and
    // after it was stored but not passed on.
    EXPECT_EQ(SettingsWaterLevels(), (std::vector<std::int32_t>{5, 1}));
}

TEST_F(SettingsTest, TablesAreReadOnDemand) {
    Write("data/config.txt", "rule=1\n");
    Write("data/handlers.txt", "h=1\n");
    // The one table here written as UTF-16; the others are plain ASCII, yet all are looked up with
    // wide keys.
    Write("data/multi_hint.txt", Utf16("hint=wide\n"));
    Write("data/animations.txt", "idle=1\n");
    Write("data/army_info.txt", "info=1\n");
    Write("data/resolutions.txt", "4.3\n16.9\n");
    StartFiles();
    g_mounted = false;
    set_session_folders_mounted_query([] { return g_mounted; });
    game_config_c& g = ModuleConfig_c::Instance()->game;
    g.load_tables();
    // config and handlers wait until the session folders are mounted; the other tables are read
    // straight away.
    EXPECT_EQ(g.config.entry_count(), 0u);
    EXPECT_EQ(g.handlers.entry_count(), 0u);
    ASSERT_NE(g.multi_hint.get_par(u"hint"), nullptr);
    EXPECT_EQ(std::u16string(g.multi_hint.get_par(u"hint")->c_str()), u"wide");
    EXPECT_NE(g.animations.get_par(u"idle"), nullptr);
    EXPECT_NE(g.army_info.get_par(u"info"), nullptr);
    EXPECT_EQ(g.resolutions.par_count(), 2u);

    g_mounted = true;
    EXPECT_NE(game_config().config.get_par(u"rule"), nullptr) << "the lazy rule loads on an empty config";
    // Filled by the game_config() call above, which shows that the accessor loads handlers too and
    // returns the same object as g.
    EXPECT_NE(g.handlers.get_par(u"h"), nullptr);

    Write("data/animations.txt", "walk=1\n");
    std::filesystem::remove(root_ + "data/handlers.txt");
    // Clearing the table and reloading the file entry come before load_tables, so that "walk" can
    // replace "idle".
    g.animations.clear();
    FileFind("animations.txt")->Reload();
    g_mounted = false;
    g.load_tables();
    EXPECT_EQ(g.config.entry_count(), 0u) << "cleared, not read while unmounted";
    EXPECT_NE(g.handlers.get_par(u"h"), nullptr) << "handlers keeps its content";
    EXPECT_EQ(g.animations.get_par(u"idle"), nullptr);
    EXPECT_NE(g.animations.get_par(u"walk"), nullptr);
}

// Carries the number of entries the builder saw, so the test can tell that the right block reached
// it.
struct TestPresets : parameter_presets_c {
    explicit TestPresets(std::uint32_t n) : entries(n) {}
    std::uint32_t entries;
};

TEST_F(SettingsTest, PresetTableIsBuiltFromItsBlock) {
    Write("data/config.txt", "parpresets {\n a=1\n b=2\n}\n");
    StartFiles();
    set_session_folders_mounted_query([] { return true; });
    set_presets_builder([](const servlib::block_par_c& block) -> std::unique_ptr<parameter_presets_c> {
        return std::make_unique<TestPresets>(block.par_count());
    });
    game_config_c& g = ModuleConfig_c::Instance()->game;
    g.load_tables();
    ASSERT_NE(g.presets, nullptr);
    // The cast holds because the builder installed above makes nothing but TestPresets.
    EXPECT_EQ(static_cast<TestPresets*>(g.presets.get())->entries, 2u);
    // With no query the folders count as unmounted: config is cleared and not read again, so its
    // block is gone and the old table must go with it.
    set_session_folders_mounted_query(nullptr);
    g.load_tables();
    EXPECT_EQ(g.presets, nullptr) << "no parpresets block: no table";
    set_presets_builder(nullptr);
}

TEST_F(SettingsTest, ModuleLoadsAtStartAndSavesAtStop) {
    Write("personal/game.ini", "setf ~r_gamma 1.3\r\nsetf ~r_shadowmap_4sample 0\r\nsetf ~r_vsync 1\r\n");
    Write("data/default.ini", "setf ~r_gamma 2\r\nsetf ~r_shadowmap_4sample 1\r\nsetf ~r_vsync 0\r\n");
    // Only the root is set, without StartFiles, because InitializeAllModules is to start the
    // modules itself. The console is shut down first for the same reason.
    FileSetDataRoot(root_.c_str());
    ModuleConsole_c::Instance()->Shutdown();
    Module_c::RegisterModule(ModuleConfig_c::Instance());
    ASSERT_TRUE(Module_c::InitializeAllModules());
    game_config_c& g = g_module_config()->game;
    EXPECT_FLOAT_EQ(g.r_gamma, 1.3f);
    EXPECT_TRUE(g.r_vsync);
    // This option writes straight to the global, so game.ini must be applied after default.ini for
    // the 0 to win.
    EXPECT_FALSE(g_r_shadowmap_4sample) << "the player's value over the engine's default";
    EXPECT_FLOAT_EQ(g_r_gamma, 2.0f) << "the engine's own variable keeps default.ini";
    // Changed in memory only; it reaches the file through the save during shutdown.
    g.bookquality = 3;
    Module_c::ShutdownAllModules();
    const std::string saved = Read("personal/game.ini");
    EXPECT_NE(saved.find("setf ~r_gamma 1.300000\r\n"), std::string::npos);
    EXPECT_NE(saved.find("setf ~r_shadowmap_4sample 0\r\n"), std::string::npos);
    EXPECT_NE(saved.find("setf ~r_vsync 1\r\n"), std::string::npos);
    EXPECT_NE(saved.find("setf ~bookquality 3\r\n"), std::string::npos);
    g_r_shadowmap_4sample = true;
}

// A start that fails before the module loads (the file module below it did
// not start) still shuts every registered module down: the player's game.ini
// must come out as it went in, not as the defaults.
TEST_F(SettingsTest, AStartThatFailedBeforeTheLoadLeavesTheSettingsAlone) {
    // Written in a form a save would not produce: it would write 1.300000 and many more lines. The
    // byte comparison at the end therefore catches any rewrite.
    const std::string mine = "setf ~r_gamma 1.3\r\nsetf ~r_vsync 1\r\n";
    Write("personal/game.ini", mine);
    FileSetDataRoot((root_ + "no such folder\\").c_str());
    ModuleConsole_c::Instance()->Shutdown();
    Module_c::RegisterModule(ModuleConfig_c::Instance());
    EXPECT_FALSE(Module_c::InitializeAllModules());
    EXPECT_FALSE(ModuleConfig_c::Instance()->IsInitialized());
    Module_c::ShutdownAllModules();
    EXPECT_EQ(Read("personal/game.ini"), mine);
}

}  // namespace
