/*
 * Checks how logic variables and unit storage reach the rest of the game through the core. A
 * changed variable asks the game UI to refresh the forms that watch it, a script-bound one is
 * evaluated in the session's Lua state, and a unit library built through the core hooks serves
 * lookups from other storages. The fixture gives the core a UI that records refresh requests;
 * tests add a session or library when they need one.
 */
#include "game/logic/logic_hooks.h"
#include "game/logic/logic_unit.h"
#include "game/logic/logic_var.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"

#include "game/core/core_hooks.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A game UI with some open forms, each with its list of tags to refresh.
class FakeUi final : public game_ui_port_c {
public:
    std::uint32_t flags() const override { return ui_flags; }
    // False means the form is closed, and the variable uses that answer to drop the watcher. A tag
    // already waiting is not added twice.
    bool refresh_form_tag(const char* form, const char* tag) override {
        auto it = open.find(form);
        if (it == open.end()) return false;
        std::vector<std::string>& tags = it->second;
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.emplace_back(tag);
        return true;
    }
    std::map<std::string, std::vector<std::string>> open;
    std::uint32_t ui_flags = 0;
};

class FakeSession final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lua_funcset_c lua;
};

class Ports : public testing::Test {
protected:
    // The UI object is placed in the core before the flag announces it, and TearDown takes the
    // flag down before destroying the core.
    void SetUp() override {
        core = ModuleCore_c::Instance();
        auto made = std::make_unique<FakeUi>();
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
    }
    void TearDown() override {
        SetGameUiExists(false);
        ModuleCore_c::Destroy();
        CoreHooks() = core_hooks_s{};
    }
    ModuleCore_c* core = nullptr;
    FakeUi* ui = nullptr;
};

TEST_F(Ports, ChangesRefreshOpenFormsOnceAndDropClosedOnes) {
    // Indexing the map creates an empty entry, which is all it takes for a form to count as open.
    ui->open["hero"];
    ui->open["army"];
    logic_var_c var("gold", 0);
    // Set before any watcher exists, so the call with the same 1 below is no change.
    var.set_int(nullptr, 1);
    var.add_watcher("hero", "gold");
    var.add_watcher("army", "gold");
    var.add_watcher("army", "total");
    var.add_watcher("shop", "gold");  // not open

    var.set_int(nullptr, 1);  // the same value: nobody hears of it
    EXPECT_TRUE(ui->open["hero"].empty());
    EXPECT_EQ(var.watchers().size(), 4u);

    // With this flag up, the closed "shop" still answers false, yet all four watchers stay.
    ui->ui_flags = 0x80;  // closed forms keep their watchers
    var.set_int(nullptr, 2);
    EXPECT_EQ(var.watchers().size(), 4u);
    EXPECT_EQ(ui->open["hero"], (std::vector<std::string>{"gold"}));
    EXPECT_EQ(ui->open["army"], (std::vector<std::string>{"gold", "total"}));

    ui->ui_flags = 0;
    // Going from number to text is a change too. With the flag down, "shop" is dropped and three
    // watchers remain.
    var.set_str(nullptr, "many");
    EXPECT_EQ(ui->open["hero"], (std::vector<std::string>{"gold"}));  // a tag is listed once
    ASSERT_EQ(var.watchers().size(), 3u);
    for (const logic_var_c::watcher_s& w : var.watchers()) EXPECT_NE(w.form, "shop");

    // Without a game UI nothing is asked and nothing dropped.
    ui->open.clear();
    // With every form closed, asking the UI would drop all the watchers; that three remain shows
    // it was not asked.
    SetGameUiExists(false);
    var.set_int(nullptr, 3);
    EXPECT_EQ(var.watchers().size(), 3u);
    EXPECT_TRUE(ui->open.empty());
}

// The variable's value names a Lua function, which is called with the variable's own name:
// name_of("v") gives "var v". Without a session the result is a text holding the function name.
TEST_F(Ports, ScriptBoundVariablesUseTheSessionsLuaState) {
    logic_var_c var("v", logic_var_c::kScriptBound);
    var.set_str(nullptr, "name_of");
    EXPECT_EQ(var.eval_lua(nullptr), "!NA(name_of)");  // no session
    auto session = std::make_unique<FakeSession>();
    session->lua.OpenStdLibs();
    luatest::Run(session->lua, "function name_of(n) return 'var ' .. n end");
    core->session = std::move(session);
    EXPECT_EQ(var.eval_lua(nullptr), "var v");
}

TEST_F(Ports, TheCoreKeepsTheGlobalLibrary) {
    logic_install_core_hooks();
    ASSERT_NE(CoreHooks().create_lu_library, nullptr);
    core->lu_library.reset(CoreHooks().create_lu_library());
    servlib::storage_folder_c tree("lulib");
    auto* bodies = new servlib::storage_folder_c("lubodies");
    logic_unit_c boss(nullptr, "boss");
    // The template flag is set before save(), so it is part of the saved body.
    boss.set_flags(logic_unit_c::kTemplate);
    bodies->add(boss.save(false).release());
    tree.add(bodies);
    CoreHooks().load_lu_library(*core->lu_library, tree);
    // This storage is empty, so the lookup by name has to reach the global library.
    lu_storage_c session;
    ASSERT_NE(lu_storage_c::global(), nullptr);
    EXPECT_EQ(session.find_by_name("boss"), lu_storage_c::global()->find_by_id("boss", false));
}

}  // namespace
