// Script calls of the game UI: handler keys, the text limits, the answers
// that count, and the contexts put back after every call, failing or nested.
#include "tests/game/ui/ui_fixture.h"

#include "engine/qvt/lua/lua_api.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/session_port.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "game/logic/lua_funcset.h"
#include "tests/engine/input/log_capture.h"

#include <array>
#include <memory>

namespace {

// What the C function "probe" saw: the depths of the stacks it reads and
// the context object's target.
struct gcall_probe_s {
    std::array<std::size_t, 4> depths{};
    servlib::hook_target_c* context = nullptr;
    logic_unit_c* logic_unit = nullptr;
};
gcall_probe_s g_gcall_probe;

std::array<std::size_t, 4> gcall_depths(lua_funcset_c& lua) {
    return {lua.depth(lua_context_e::PARAM_BLOCK), lua.depth(lua_context_e::LOGIC), lua.depth(lua_context_e::AU),
            lua.depth(lua_context_e::ATTACK)};
}

int gcall_probe_fn(lua_State* state) {
    lua_funcset_c* lua = lua_funcset_c::of(state);
    g_gcall_probe.depths = gcall_depths(*lua);
    g_gcall_probe.context = game_ui()->context_object.get<servlib::hook_target_c>();
    g_gcall_probe.logic_unit = lua->top_logic() != nullptr ? lua->top_logic()->current : nullptr;
    lua_pushstring(state, "probed");
    return 1;
}

// Calls back into the UI with the key it is given and answers what that
// call answered.
int gcall_reenter_fn(lua_State* state) {
    const std::string inner = game_ui()->gcall(lua_tostring(state, 1), "inner");
    lua_pushstring(state, inner.c_str());
    return 1;
}

const char* const k_gcall_scripts =
    "function echo(s) return s end\n"
    "function size(s) return tostring(string.len(s)) end\n"
    "function number(s) return 42 end\n"
    "function nothing(s) return nil end\n"
    "function boom(s) error('boom ' .. s) end\n"
    "function probed(s) return probe() end\n"
    "function nested_boom(s) reenter('boom'); return 'outer' end\n"
    "function nested_probe(s) return reenter('probed') .. '+outer' end\n"
    "function renamed_target(s) return 'renamed:' .. s end\n"
    "function empty_value(s) return 'by key' end\n";

class GcallTest : public uitest::UiTest {
protected:
    UI_Game_c& start_with_session(const std::string& handlers) {
        add("handlers.txt", handlers);
        add("ui_scripts.lua", k_gcall_scripts);
        UI_Game_c& ui = start_ui();
        auto made = std::make_unique<uitest::script_session_s>();
        session = made.get();
        core->session = std::move(made);
        session->lua.init();
        lua_register(session->lua.GetLuaStateMachine(), "probe", &gcall_probe_fn);
        lua_register(session->lua.GetLuaStateMachine(), "reenter", &gcall_reenter_fn);
        g_gcall_probe = {};
        return ui;
    }
    uitest::script_session_s* session = nullptr;
};

class gcall_context_target_c : public servlib::hook_target_c {};

TEST_F(GcallTest, KeysMapThroughHandlersAndTextsAreCut) {
    UI_Game_c& ui = start_with_session("renamed=renamed_target\nempty_value=\n");
    EXPECT_EQ(ui.gcall("renamed", "x"), "renamed:x");
    // An empty value in the table: the function named like the key.
    EXPECT_EQ(ui.gcall("empty_value", "x"), "by key");
    EXPECT_EQ(ui.gcall("echo", "hello"), "hello");
    const std::string long_text(300, 'a');
    EXPECT_EQ(ui.gcall("size", long_text.c_str()), "255");
    EXPECT_EQ(ui.gcall("echo", long_text.c_str()), std::string(255, 'a'));
    // Only a string answers: numbers, nil, missing functions and errors do not.
    for (const char* key : {"number", "nothing", "absent_function", "boom"})
        EXPECT_EQ(ui.gcall(key, "x"), "") << key;
}

TEST_F(GcallTest, AnEmptyHandlerTableGetsItsOneFillerEntry) {
    UI_Game_c& ui = start_with_session("");
    const servlib::block_par_c& table = ui.get_handlers_table();
    ASSERT_EQ(table.entry_count(), 1u);
    const servlib::bp_str_t* filler = table.get_par(u"blabla");
    ASSERT_NE(filler, nullptr);
    EXPECT_EQ(std::u16string(filler->c_str(), filler->length()), u"medved");
    EXPECT_EQ(ui.gcall("echo", "still runs"), "still runs");
    EXPECT_EQ(ui.get_handlers_table().entry_count(), 1u);
}

TEST_F(GcallTest, ContextsAreSetForTheCallAndRestoredOnEveryPath) {
    UI_Game_c& ui = start_with_session("");
    lua_funcset_c& lua = session->lua;
    const auto before = gcall_depths(lua);
    gcall_context_target_c outer, given;
    ui.context_object.set_target(&outer);

    // Without a hero a unit is made for the call.
    EXPECT_EQ(ui.gcall("probed", "", &given), "probed");
    EXPECT_EQ(g_gcall_probe.context, &given);
    EXPECT_NE(g_gcall_probe.logic_unit, nullptr);
    const std::array<std::size_t, 4> one_deeper = {before[0] + 1, before[1] + 1, before[2] + 1, before[3] + 1};
    EXPECT_EQ(g_gcall_probe.depths, one_deeper);
    EXPECT_EQ(ui.context_object.get<servlib::hook_target_c>(), &outer);

    // A failing call with a context object, and a failing call nested in a
    // successful one, leave every stack and the context object as before.
    EXPECT_EQ(ui.gcall("boom", "x", &given), "");
    EXPECT_EQ(gcall_depths(lua), before);
    EXPECT_EQ(ui.context_object.get<servlib::hook_target_c>(), &outer);
    EXPECT_EQ(ui.gcall("nested_boom", "x", &given), "outer");
    EXPECT_EQ(gcall_depths(lua), before);
    EXPECT_EQ(ui.context_object.get<servlib::hook_target_c>(), &outer);

    // Nested calls stack their contexts; the inner one keeps the outer
    // context object when it gives none.
    session->hero = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "hero"));
    EXPECT_EQ(ui.gcall("nested_probe", "", &given), "probed+outer");
    const std::array<std::size_t, 4> two_deeper = {before[0] + 2, before[1] + 2, before[2] + 2, before[3] + 2};
    EXPECT_EQ(g_gcall_probe.depths, two_deeper);
    EXPECT_EQ(g_gcall_probe.context, &given);
    EXPECT_EQ(g_gcall_probe.logic_unit, session->hero);
    EXPECT_EQ(gcall_depths(lua), before);
    EXPECT_EQ(lua_gettop(lua.GetLuaStateMachine()), 0);
}

TEST_F(GcallTest, WithoutSessionOrScriptsNothingRunsAndTheLogSaysWhy) {
    UI_Game_c& ui = start_ui();
    testing_support::LogCapture log;
    EXPECT_EQ(ui.gcall("echo", "a"), "");
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE",
                        u"can't execute script now due no game session started    (echo:a)"));
    auto made = std::make_unique<uitest::script_session_s>();  // its script state never initialised
    core->session = std::move(made);
    EXPECT_EQ(ui.gcall("echo", "b"), "");
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE",
                        u"can't execute script now due script system not yet initialized   (echo:b)"));
}

}  // namespace
