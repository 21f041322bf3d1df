/*
 * Tests the title screen manager, which reads a layer layout from mainmenu.cfg, shows hero and
 * companion pictures on those layers and remembers the choice in the player's profile. Each test
 * writes a layout, calls init, works on the instance and calls term, while a log tracer collects
 * the errors the manager reports. The manager, the profile manager, the core module and the
 * working directory are shared by the whole process. The fixture therefore empties the profile
 * slots before each test and takes the rest down in order afterwards.
 */
#include "game/app/profile_manager.h"
#include "game/app/title_screen.h"

#include "game/core/app_state.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"

#include "engine/zv/file_manager.h"
#include "engine/zv/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

// Collects the error texts reported under the file name manager_titlescreen. The null checks come
// before each string_view, which may not be built from a null pointer.
struct TitleLog : zv::ILogTracer {
    std::vector<std::u16string> errors;
    void write(const zv::LogRecord& r) override {
        if (r.channel != nullptr && std::u16string_view(r.channel) == u"QXE" && r.level == zv::LOG_ERROR &&
            r.text != nullptr && r.file != nullptr && std::u16string_view(r.file) == u"manager_titlescreen")
            errors.emplace_back(r.text);
    }
};

// The session as the title screen sees it: only its hero.
struct HeroSession : session_port_c {
    // Borrowed, not owned: the unit must outlive the session or be detached first.
    logic_unit_c* hero = nullptr;
    logic_unit_c* get_hero_lu() override { return hero; }
};

class TitleScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "title_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        std::filesystem::create_directories(root_ + "data/declarations");
        // The profile manager is one per process: it made its folders under
        // the first test's personal folder, so each test makes them here.
        std::filesystem::create_directories(root_ + "personal/profiles/1");
        // The layout is looked up under cwd:/, so the test moves into its temporary folder and
        // must remember the way back.
        ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(::chdir(root_.c_str()), 0);
        // Has to come before the first ProfileManager::Instance() in the process, whose
        // construction uses this folder.
        set_personal_folder((root_ + "personal/").c_str());
        // Nor does its state go with the folder: each test starts from empty
        // slots, whatever an earlier test chose.
        for (std::uint32_t i = 0; i < ProfileManager::kSlots; ++i)
            ProfileManager::Instance().set_slot(ProfileManager::slot_s{}, i);
        startedFiles_ = !zv::FileManager::isInitialized();
        ASSERT_TRUE(zv::FileManager::_init());
        zv::setLogLevel(zv::LOG_REPORT, u"QXE");
    }
    void TearDown() override {
        // Checked first because term without an instance logs an error.
        if (qx::TitleScreenManager::instance() != nullptr) qx::TitleScreenManager::term();
        if (g_core != nullptr) {
            // The session goes before the core that holds it.
            g_core->session.reset();
            ModuleCore_c::Destroy();
        }
        if (startedFiles_) zv::FileManager::_shutdown();
        set_personal_folder("");
        // Leaves the temporary folder before it is deleted; otherwise the next test would start in
        // a directory that no longer exists.
        ASSERT_EQ(::chdir(previous_), 0);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // The temporary stream closes at the end of the statement, so the text is complete on disk
    // when init reads it.
    void Layout(const std::string& text) { std::ofstream(root_ + "data/declarations/mainmenu.cfg") << text; }
    std::string ProfileFile() const { return root_ + "personal/profiles/1/profile.dat"; }

    std::string root_;
    char previous_[4096] = {};
    bool startedFiles_ = false;
};

// Layer 1 is the hero layer and is left empty on purpose, so that the "no hero" picture has to
// fill it. Back.png has a capital to show that layer names are lower-cased, and there is one hero
// more than the three classes.
const char* kGoodLayout = R"({
  "hero_layer": 1,
  "no_hero_image": "NoHero.png",
  "heroes": ["h0.png", "h1.png", "h2.png", "h3.png"],
  "layers": ["Back.png", "", "hero0-1.png", "hero2-3.png", "hero1-2.png"]
})";

}  // namespace

TEST_F(TitleScreenTest, LayoutErrorsAreNamed) {
    struct Case {
        const char* layout;  // null: no file
        std::vector<std::u16string> errors;
    };
    const std::u16string path = u"cwd:/data/declarations/mainmenu.cfg";
    const std::u16string failed = u"Failed to load titlescreen layer config";
    // Each JSON object from the third case on lacks just one attribute, so only that one can be
    // named. The last case is complete, but hero_layer 2 lies outside two layers, whose indices
    // are 0 and 1; it gives a single message, without the general one.
    const Case cases[] = {
        {nullptr, {u"Failed to open config file: " + path, failed}},
        {"{ \"hero_layer\": ", {u"cannot parse config file: " + path, failed}},
        {R"({"no_hero_image": "a", "heroes": [], "layers": []})",
         {u"Config doesn't contain mandatory hero_layer attribute", failed}},
        {R"({"hero_layer": 0, "heroes": [], "layers": []})",
         {u"Config doesn't contain mandatory no_hero_image attribute", failed}},
        {R"({"hero_layer": 0, "no_hero_image": "a", "layers": []})",
         {u"Config doesn't contain mandatory heroes array", failed}},
        {R"({"hero_layer": 0, "no_hero_image": "a", "heroes": []})",
         {u"Config doesn't contain mandatory layers array", failed}},
        {R"({"hero_layer": 2, "no_hero_image": "a", "heroes": [], "layers": ["x", "y"]})",
         {u"Invalid layer array size, cannot create correct layout"}},
    };
    for (const Case& c : cases) {
        // Removes the layout of the case before, or the case with no file would find it.
        std::filesystem::remove(root_ + "data/declarations/mainmenu.cfg");
        if (c.layout != nullptr) Layout(c.layout);
        // Made before init, to hear its errors, and new for each case, so the lists can be
        // compared whole.
        TitleLog log;
        qx::TitleScreenManager::init();
        // A bad layout still leaves an instance, so callers need not check for one after init.
        ASSERT_NE(qx::TitleScreenManager::instance(), nullptr);
        EXPECT_EQ(log.errors, c.errors) << (c.layout ? c.layout : "(no file)");
        EXPECT_FALSE(qx::TitleScreenManager::instance()->isLayerVisible(0));
        // The game goes on: the operations change nothing and do not fail.
        qx::TitleScreenManager::instance()->setMainHero(1);
        qx::TitleScreenManager::instance()->showLayerImage(u"x");
        // Without this the next init would count as a second one and not read the new layout.
        qx::TitleScreenManager::term();
    }
    TitleLog log;
    // The loop has already ended the last instance, so this call finds none and only reports it.
    qx::TitleScreenManager::term();
    EXPECT_EQ(log.errors, std::vector<std::u16string>{u"Secondary term attempted"});
}

TEST_F(TitleScreenTest, LayersHeroesAndTheProfile) {
    Layout(kGoodLayout);
    TitleLog log;
    qx::TitleScreenManager::init();
    // The second call must leave the first instance in place and add one error.
    qx::TitleScreenManager::init();
    EXPECT_EQ(log.errors, std::vector<std::u16string>{u"Secondary init attempted"});
    qx::TitleScreenManager* title = qx::TitleScreenManager::instance();
    ASSERT_NE(title->setup(), nullptr);
    EXPECT_EQ(title->setup()->heroCount, 3u);  // the fourth hero is ignored
    EXPECT_EQ(std::u16string(title->getLayerImage(0)), u"back.png");
    // The bottom and hero layers show; the empty hero layer shows "no hero".
    EXPECT_TRUE(title->isLayerVisible(0));
    EXPECT_TRUE(title->isLayerVisible(1));
    EXPECT_FALSE(title->isLayerVisible(2));
    // The "no hero" name keeps its capitals, unlike the layer name above.
    EXPECT_EQ(std::u16string(title->getLayerImage(1)), u"NoHero.png");

    // A class outside 0..2: named, no picture changed, the profile written.
    ASSERT_FALSE(std::filesystem::exists(ProfileFile()));
    // Drops the message of the second init, so the next comparison sees only what setMainHero
    // reports.
    log.errors.clear();
    title->setMainHero(3);
    EXPECT_EQ(log.errors, std::vector<std::u16string>{u"Invalid heroclass (must be [0, 2]"});
    EXPECT_EQ(std::u16string(title->getLayerImage(1)), u"NoHero.png");
    EXPECT_TRUE(std::filesystem::exists(ProfileFile()));

    // A picture given in capitals finds its lower-cased layer.
    title->showLayerImage(u"HERO0-1.PNG");
    EXPECT_TRUE(title->isLayerVisible(2));
    // Class 0 selects the first entry of heroes, h0.png. This test sets up no session, so no
    // companion is shown again after the hiding.
    title->setMainHero(0);
    EXPECT_FALSE(title->isLayerVisible(2));  // choosing a hero hides the companions first
    EXPECT_EQ(std::u16string(title->getLayerImage(1)), u"h0.png");
    // Found as hero1-2.png, layer 4. This and the hero picture are what the restart below must
    // bring back.
    title->showLayerImage(u"Hero1-2.png");
    title->hideLayerImage(u"unknown.png");

    // A restart restores the layers from the profile.
    qx::TitleScreenManager::term();
    qx::TitleScreenManager::init();
    // term ended the old instance, so the pointer from before must not be used any more.
    title = qx::TitleScreenManager::instance();
    EXPECT_TRUE(title->isLayerVisible(4));
    EXPECT_FALSE(title->isLayerVisible(2));
    EXPECT_EQ(std::u16string(title->getLayerImage(1)), u"h0.png");
    title->hideLayerImage(u"hero1-2.png");
    EXPECT_FALSE(title->isLayerVisible(4));
}

TEST_F(TitleScreenTest, TheHerosCompanionsShow) {
    Layout(kGoodLayout);
    ModuleCore_c::Instance();
    ASSERT_NE(g_core, nullptr);
    // Declared before the unit, which keeps its address, so that it is destroyed after it.
    lu_storage_c registry;
    auto unit = std::make_unique<logic_unit_c>(&registry, "hero");
    auto var = std::make_unique<logic_var_c>("addon3_companion_lucia_2_b", 0);
    // The text is what counts as having the companion; the other variable exists too, but without
    // text its layer stays hidden.
    var->set_str(nullptr, "joined");
    unit->vars().put(std::move(var), "addon3_companion_lucia_2_b");
    auto empty = std::make_unique<logic_var_c>("addon3_companion_eliza_1_a", 0);
    unit->vars().put(std::move(empty), "addon3_companion_eliza_1_a");  // no text: not won
    auto session = std::make_unique<HeroSession>();
    // The test keeps ownership of the unit; the session only gets its address.
    session->hero = unit.get();
    g_core->session = std::move(session);

    qx::TitleScreenManager::init();
    qx::TitleScreenManager* title = qx::TitleScreenManager::instance();
    // Sets the hero picture to heroes[2] and then shows the companions the session's hero has won.
    title->setMainHero(2);
    EXPECT_TRUE(title->isLayerVisible(3));   // hero2-3.png, lucia
    EXPECT_FALSE(title->isLayerVisible(2));  // hero0-1.png, eliza
    EXPECT_EQ(std::u16string(title->getLayerImage(1)), u"h2.png");
    // The unit dies with this function, before TearDown runs, so the session that points to it has
    // to go first.
    g_core->session.reset();
}
