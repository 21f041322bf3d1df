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

#include <gtest/gtest.h>

#include <memory>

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
