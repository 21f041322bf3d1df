// What game_session_install wires for the logic side: every "Logic" name has
// a body, and the arena's unit records answer the armies and the set.
#include "game/session/game_session.h"

#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/logic/battle_port.h"
#include "game/logic/logic_server.h"
#include "game/logic/lua_funcset.h"

#include "game/core/core_hooks.h"
#include "game/core/module_core.h"

#include "engine/servlib/storage/storage.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/game/core/core_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

TEST(SessionInstall, TheLogicSetIsCompleteAndUnitRecordsComeFromTheArena) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    game_session_install();

    zvtest::CaptureTracer log;
    {
        lua_funcset_c lua;
        lua.init();
    }
    for (const zvtest::Captured& record : log.records)
        EXPECT_NE(record.text.rfind(u"Lua set Logic:", 0), 0u) << std::string(record.text.begin(), record.text.end());

    auto definition = std::make_unique<servlib::storage_folder_c>("pikeman");
    definition->add(new servlib::storage_folder_c("main"));
    auto* params = new servlib::storage_folder_c("arena_params");
    params->add(new servlib::storage_str_c("leadership", "12"));  // unit definitions hold text
    params->add(new servlib::storage_str_c("level", "3"));
    definition->add(params);
    core->atoms.insert_owned("pikeman", definition.release());
    EXPECT_EQ(army_unit_leadership("pikeman"), 12);
    unit_type_data_s data;
    ASSERT_TRUE(logic_battle_port().unit_type_data("pikeman", data));
    EXPECT_EQ(data.level, 3);

    set_logic_battle_port(nullptr);
    set_army_leadership_source(nullptr);
    CoreHooks() = core_hooks_s{};
    ModuleLogicServer_c::destroy();
    ModuleCore_c::Destroy();
}

// Start-up installs the session before the core's Initialize makes the game
// UI; a save loaded later still finds the session's loaders in that UI.
class SessionInstallBeforeUi : public coretest::CoreTest {
protected:
    void TearDown() override {
        if (core->IsInitialized()) core->Shutdown();
        set_logic_battle_port(nullptr);
        set_army_leadership_source(nullptr);
        ModuleLogicServer_c::destroy();
        coretest::CoreTest::TearDown();
    }
};

TEST_F(SessionInstallBeforeUi, TheUiMadeLaterTakesTheSessionLoaders) {
    ASSERT_EQ(core->ui, nullptr);
    game_session_install();
    ASSERT_TRUE(core->Initialize());
    ASSERT_NE(core->ui, nullptr);
    for (const char* name : {"initserver", "server", "session", "slavedeps", "spawndeps", "traps", "curloc"})
        EXPECT_NE(core->ui->find_loader(name), nullptr) << name;
    EXPECT_NE(core->ui->find_loader("core"), nullptr);  // the UI's own stays

    // A UI made again (the core started once more) takes them too.
    core->Shutdown();
    ASSERT_TRUE(core->Initialize());
    EXPECT_NE(core->ui->find_loader("session"), nullptr);
}
