/*
 * Checks lua_funcset_c, a Lua state with tables of game functions and a stack of contexts for each
 * kind. C bodies are installed per set for the whole process, init() runs the script files and
 * then registers the tables, and a function works only while a matching context is pushed. The
 * tests push contexts, run short Lua texts and read globals back. Warnings and message boxes are
 * gathered in process-wide lists through hooks that the fixture puts in and takes out.
 */
#include "game/logic/item_templates.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/kernel/files/core_services.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_stack.h"

#include "platform/win/report.h"

#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/log_capture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These lists are globals because the hooks are plain function pointers and have no object to
// write to.
std::vector<std::string> g_warnings;
std::vector<std::string> g_boxes;

void collect_warning(const char* text) { g_warnings.emplace_back(text); }
void collect_report(int, const char* text, const char*, int, const char*) {
    // Keeps only message boxes and drops other reports. The prefix "message box: " is 13
    // characters long, so text + 13 is the message itself.
    if (std::strncmp(text, "message box: ", 13) == 0) g_boxes.emplace_back(text + 13);
}

bool any_starts_with(const std::vector<std::string>& list, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test.
    return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// Notes the names of the files the function set asks to drop, in the order of the calls.
class CoreRecorder final : public ModuleCoreServices_c {
public:
    void drop_cached_file(const char* name) override { dropped.emplace_back(name); }
    std::vector<std::string> dropped;
};

class FuncSet : public testing::Test {
protected:
    void SetUp() override {
        g_warnings.clear();
        g_boxes.clear();
        WarningCallbacks().Add(&collect_warning);
        platform::setReportHook(&collect_report);
        // Installed bodies outlive a single lua_funcset_c, so every set is emptied here and again
        // in TearDown; otherwise one test's bodies would show up in the next.
        for (int s = 0; s < static_cast<int>(lua_set_e::COUNT); ++s) lua_funcset_c::install_set(static_cast<lua_set_e>(s), nullptr);
    }
    void TearDown() override {
        for (int s = 0; s < static_cast<int>(lua_set_e::COUNT); ++s) lua_funcset_c::install_set(static_cast<lua_set_e>(s), nullptr);
        platform::setReportHook(nullptr);
        WarningCallbacks().Remove(&collect_warning);
        // Only the test that reads scripts starts the file module, hence the check. It is shut
        // down before the data root it was started with is taken away.
        if (ModuleFile_c::Instance()->IsInitialized()) ModuleFile_c::Instance()->Shutdown();
        FileSetDataRoot(nullptr);
        // The recorder was local to the test body, so the pointer to it must not remain.
        SetCoreServices(nullptr);
    }

    // Runs source in the set's state; false when it raised.
    static bool run(lua_funcset_c& set, const char* source) {
        lua_State* state = set.GetLuaStateMachine();
        // The '=' makes Lua use "test" as the chunk name as it stands, so errors begin with
        // "test:1:". When loading fails the call is skipped; in either failure one message is on
        // the stack, and it is popped to leave the stack balanced.
        if (luaL_loadbuffer(state, source, std::strlen(source), "=test") != 0 || lua_pcall(state, 0, 0, 0) != 0) {
            last_error = lua_tostring(state, -1);
            lua_pop(state, 1);
            return false;
        }
        return true;
    }
    static std::string text(lua_funcset_c& set, const char* global) { return luatest::GlobalText(set, global); }
    // Written only on failure, so after a successful run it still holds the earlier message.
    static inline std::string last_error;
};

TEST_F(FuncSet, InitRunsEveryScriptOnceInSlotOrderThenRegistersTheSets) {
    // Only a.lua, syntax.lua, top.lua and z.lua count as scripts: B.LUA fails on its upper-case
    // ending and c.lua.bak on its last one. syntax.lua cannot be loaded, and top.lua fails on its
    // third line because the Game table does not exist yet.
    zvtest::TempFolder root;
    root.write("scripts/a.lua", "order = (order or '') .. 'a'");
    root.write("scripts/B.LUA", "order = (order or '') .. 'B'");
    root.write("scripts/c.lua.bak", "order = (order or '') .. 'c'");
    root.write("scripts/syntax.lua", "order = = 1");
    root.write("scripts/top.lua", "function early() return 'kept' end\norder = (order or '') .. 't'\nGame.Log('too soon')\n");
    root.write("scripts/z.lua", "order = (order or '') .. 'z'");
    // The root has to be set before the file module is initialized, which then finds the scripts
    // below it.
    FileSetDataRoot((root.path() + "/").c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    CoreRecorder core;
    SetCoreServices(&core);

    // The expected order is the registry's slot order, not the alphabet.
    std::string expected;
    std::vector<std::string> scripts;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i) {
        File_c* file = FileTableSlot(i);
        // Slots may be empty, so gaps are stepped over.
        if (file == nullptr) continue;
        const std::string name = file->GetName();
        if (name == "a.lua") expected += 'a';
        if (name == "top.lua") expected += 't';
        if (name == "z.lua") expected += 'z';
        // syntax.lua is listed although it adds no letter to the order: a script that fails to
        // load is dropped from the cache as well.
        if (name == "a.lua" || name == "top.lua" || name == "z.lua" || name == "syntax.lua") scripts.push_back(name);
    }
    // Makes sure all three working scripts were found; otherwise the comparison below would be
    // made with a shortened string.
    ASSERT_EQ(expected.size(), 3u);

    lua_funcset_c set;
    EXPECT_EQ(set.flags(), 0u);
    set.init();
    EXPECT_EQ(set.flags() & lua_funcset_c::kInitialized, lua_funcset_c::kInitialized);
    EXPECT_EQ(text(set, "order"), expected);
    EXPECT_TRUE(any_starts_with(g_warnings, "LUA FILE syntax.lua LOAD ERROR!\nsyntax.lua:1:"));
    EXPECT_TRUE(any_starts_with(g_warnings, "LUA FILE top.lua EXECUTE ERROR!\ntop.lua:3:"));
    // top.lua stopped at its third line, but what it defined before that stays usable.
    ASSERT_TRUE(run(set, "kept = early()"));
    EXPECT_EQ(text(set, "kept"), "kept");
    // Every script is dropped from the core's cache, in the same order.
    EXPECT_EQ(core.dropped, scripts);
    // The twelve set tables exist afterwards.
    ASSERT_TRUE(run(set, "kinds = '' for _, n in ipairs({'Game', 'Atom', 'AU', 'Logic', 'Scenario', 'Attack',"
                         " 'Bonus', 'Levelup', 'CutScene', 'Obj', 'Action', 'Boxgen'}) do"
                         " kinds = kinds .. type(_G[n]):sub(1, 1) end"));
    // Each letter is the first of a type name: 't' for a table, while a missing set would give 'n'
    // for nil.
    EXPECT_EQ(text(set, "kinds"), "tttttttttttt");
    // Neither init() nor the runs may leave anything on the Lua stack.
    EXPECT_EQ(lua_gettop(set.GetLuaStateMachine()), 0);
}

// Bonus.is_win of a test: the record on top is an int flag.
int bonus_is_win(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    // Returning 0 tells Lua there are no results; the guard itself has already shown the message
    // box.
    if (!set->check_bonus_set()) return 0;
    LuaStack_c stack(state);
    // The stack holds untyped pointers, so this cast must agree with what the test pushes, an int.
    stack.PushBoolean(*static_cast<int*>(set->top_ptr(lua_context_e::BONUS)) != 0);
    return 1;
}

// Atom.uid of a test: the top atom's address as a number key.
std::vector<atom_c*> g_atoms;
// Returns the atom's place in g_atoms, so the first pushed atom gives 0 and the second 1. Atoms
// are only compared by address and never read.
int atom_uid(lua_State* state) {
    lua_funcset_c* set = lua_funcset_c::of(state);
    if (!set->check_atom_set()) return 0;
    LuaStack_c stack(state);
    const auto found = std::find(g_atoms.begin(), g_atoms.end(), set->top_atom()->atom);
    stack.PushInteger(static_cast<std::int32_t>(found - g_atoms.begin()));
    return 1;
}

// The pair of nulls ends the table, as is usual for luaL_Reg lists.
const luaL_Reg kBonusBodies[] = {{"is_win", &bonus_is_win}, {nullptr, nullptr}};
const luaL_Reg kAtomBodies[] = {{"uid", &atom_uid}, {nullptr, nullptr}};

TEST_F(FuncSet, GuardsShowTheBoxAndReturnNothing) {
    // Bodies go in before init(), which is where the tables are filled from them.
    lua_funcset_c::install_set(lua_set_e::BONUS, kBonusBodies);
    lua_funcset_c::install_set(lua_set_e::ATOM, kAtomBodies);
    lua_funcset_c set;
    zvtest::CaptureTracer log;  // listens while it exists
    set.init();

    // select('#') counts the results, so it tells no result at all from a single nil, which would
    // give 1.
    ASSERT_TRUE(run(set, "n = select('#', Bonus.is_win())"));
    EXPECT_EQ(text(set, "n"), "0");
    EXPECT_EQ(g_boxes, (std::vector<std::string>{"Error: Can't use \"Bonus\" function set"}));

    int win = 1;
    set.push_context_ptr(lua_context_e::BONUS, &win);
    {
        // The scope does not push; it only pops at the end of the block. Each push therefore comes
        // just before its scope, and the depth is back to 0 after it.
        lua_context_scope_c scope(set, lua_context_e::BONUS);
        ASSERT_TRUE(run(set, "w = tostring(Bonus.is_win())"));
    }
    EXPECT_EQ(text(set, "w"), "true");
    EXPECT_EQ(set.depth(lua_context_e::BONUS), 0u);

    // The quiet Attack test shows nothing; the loud one the box.
    g_boxes.clear();
    EXPECT_FALSE(set.check_attack_set(true));
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_FALSE(set.check_attack_set());
    EXPECT_FALSE(set.check_obj_set());
    EXPECT_FALSE(set.check_logic_set());
    EXPECT_EQ(g_boxes, (std::vector<std::string>{"Error: Can't use \"Attack\" function set",
                                                 "Error: Can't use \"Obj\" function set",
                                                 "Error: Can't use \"Logic\" function set"}));

    // Names without a body stay nil, reported once per set at init.
    EXPECT_FALSE(run(set, "Bonus.is_loose()"));
    EXPECT_NE(last_error.find("is_loose"), std::string::npos);
    EXPECT_EQ(log.count(u"Lua set Levelup: 1 functions without a body: add"), 1);
    EXPECT_EQ(log.count(u"Lua set Bonus: 9 functions without a body: label, add, exp, info_unitexp, "
                        u"info_enemy_dead_count, info_ally_dead_count, info_enemy_dead_get, "
                        u"info_ally_dead_get, is_loose"),
              1);
    // Boxgen.unit needs no owner: it does nothing and returns nothing.
    ASSERT_TRUE(run(set, "u = select('#', Boxgen.unit(1, 2))"));
    EXPECT_EQ(text(set, "u"), "0");
}

TEST_F(FuncSet, NestedAtomPushesShowTheInnerAtom) {
    lua_funcset_c::install_set(lua_set_e::ATOM, kAtomBodies);
    lua_funcset_c set;
    set.init();
    // Made-up addresses are enough, since the atoms are only compared and never read.
    g_atoms = {reinterpret_cast<atom_c*>(0x1000), reinterpret_cast<atom_c*>(0x2000)};
    set.push_atom_context(g_atoms[0]);
    {
        // Scopes close in reverse order: inside, uid gives 1 for the second atom; when the inner
        // scope ends the first atom is on top again and uid gives 0.
        lua_context_scope_c outer(set, lua_context_e::ATOM);
        set.push_atom_context(g_atoms[1]);
        {
            lua_context_scope_c inner(set, lua_context_e::ATOM);
            ASSERT_TRUE(run(set, "inner = Atom.uid()"));
        }
        ASSERT_TRUE(run(set, "outer = Atom.uid()"));
    }
    EXPECT_EQ(text(set, "inner"), "1");
    EXPECT_EQ(text(set, "outer"), "0");
    EXPECT_EQ(set.depth(lua_context_e::ATOM), 0u);
    EXPECT_TRUE(g_boxes.empty());
}

// The test's own use record, handed out as the opaque item_use_ctx_s.
struct UseRecord {
    void* item;
    logic_unit_c* owner;
    std::uint32_t value;
};
std::uint32_t value_of(void* context) { return static_cast<UseRecord*>(context)->value; }

// Stands in for the item templates and counts the contexts made and freed, so the test can tell
// when a record gives its context up.
class FakeItems final : public item_template_if_c {
public:
    item_use_ctx_s* make_use_context(void* item, logic_unit_c* owner, std::uint32_t value) override {
        ++made;
        return reinterpret_cast<item_use_ctx_s*>(new UseRecord{item, owner, value});
    }
    void free_use_context(item_use_ctx_s* context) override {
        ++freed;
        // Cast back to the type it was created with, so that delete matches the new in
        // make_use_context.
        delete reinterpret_cast<UseRecord*>(context);
    }
    int made = 0;
    int freed = 0;
};

TEST_F(FuncSet, LogicRecordsOwnTheirItemContextAndResults) {
    lua_funcset_c set;
    // The unit pointers are made-up values that are only stored and compared.
    auto* unit = reinterpret_cast<logic_unit_c*>(0x10);
    auto* source = reinterpret_cast<logic_unit_c*>(0x20);

    // Without item templates: reported once, nothing pushed.
    set.push_logic_context(unit);
    set.set_logic_item(nullptr, unit, 3);
    // The second call fails like the first but adds no second warning, so the count below stays 1.
    set.set_logic_item(nullptr, unit, 4);
    EXPECT_EQ(std::count(g_warnings.begin(), g_warnings.end(),
                         "lua_funcset_c::set_logic_item: no item templates installed, no item context"),
              1);
    EXPECT_EQ(set.depth(lua_context_e::OBJ), 0u);
    set.pop_logic_context();

    FakeItems items;
    // Only a pointer to the local object is stored, so it is taken back at the end of the test.
    set_item_templates(&items);
    int dummy_item = 0;
    set.push_logic_context_pair(unit, source);
    EXPECT_EQ(set.top_logic()->source, source);
    set.set_logic_item(&dummy_item, unit, 7);
    ASSERT_EQ(set.depth(lua_context_e::OBJ), 1u);
    EXPECT_EQ(value_of(set.top_ptr(lua_context_e::OBJ)), 7u);
    // The context with 7 is freed as the one with 8 takes its place, which is why freed is 1 while
    // the depth stays 1.
    set.set_logic_item(&dummy_item, unit, 8);  // replaces: the Obj stack stays one deep
    EXPECT_EQ(set.depth(lua_context_e::OBJ), 1u);
    EXPECT_EQ(value_of(set.top_ptr(lua_context_e::OBJ)), 8u);
    EXPECT_EQ(items.freed, 1);

    // Results form a doubly linked list on the top record and are appended at its end: the first
    // stays the head and points on to the second.
    lua_result_node_s* first = set.add_logic_result(1);
    lua_result_node_s* second = set.add_logic_result(2);
    EXPECT_EQ(set.top_logic()->first, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->previous, first);
    set.set_logic_context_param(&dummy_item);
    EXPECT_EQ(set.get_logic_context_param(), &dummy_item);

    // A nested record keeps the outer one below it.
    set.push_logic_context(source);
    EXPECT_EQ(set.top_logic()->current, source);
    // The parameter belongs to a single record, so a nested one starts with null instead of taking
    // over the outer value.
    EXPECT_EQ(set.get_logic_context_param(), nullptr);
    set.pop_logic_context();
    EXPECT_EQ(set.top_logic()->current, unit);

    // The record owns the context that holds 8, so popping it frees that too and brings freed to
    // 2, once for each item set with templates installed.
    set.pop_logic_context();  // frees the results, lowers Obj
    EXPECT_EQ(set.depth(lua_context_e::OBJ), 0u);
    EXPECT_EQ(items.freed, 2);
    EXPECT_FALSE(set.has_logic_context());
    set_item_templates(nullptr);
}

TEST_F(FuncSet, StacksOfEveryKind) {
    lua_funcset_c set;
    // The braces set every field to zero before two of them are filled in. The block's address
    // also serves below as a pointer for the other stacks, which only hand it back.
    lua_param_block_s block{};
    block.target_count = 2;
    block.targets[18] = &block;
    set.push_param_block(&set, &block, -5);
    EXPECT_EQ(set.top_param_block()->owner, &set);
    EXPECT_EQ(set.top_param_block()->block.target_count, 2u);
    EXPECT_EQ(set.top_param_block()->block.targets[18], &block);
    EXPECT_EQ(set.top_param_block()->value, -5);
    set.push_au_context(&block, 3);
    EXPECT_EQ(set.top_au()->flag, 3);
    set.push_context_pair(11, 12);
    EXPECT_EQ(set.top_boxgen()->second, 12u);
    const lua_context_e pointers[] = {lua_context_e::ATTACK, lua_context_e::BONUS, lua_context_e::LEVELUP,
                                      lua_context_e::CUTSCENE, lua_context_e::OBJ, lua_context_e::MESSAGE};
    for (lua_context_e stack : pointers) {
        set.push_context_ptr(stack, &block);
        EXPECT_EQ(set.top_ptr(stack), &block);
        EXPECT_EQ(set.depth(stack), 1u);
    }
    for (lua_context_e stack : pointers) set.pop(stack);
    for (lua_context_e stack : {lua_context_e::BOXGEN, lua_context_e::AU, lua_context_e::PARAM_BLOCK}) set.pop(stack);
    // Runs up to and including BOXGEN, so a kind numbered after it would not be checked here.
    for (int s = 0; s <= static_cast<int>(lua_context_e::BOXGEN); ++s)
        EXPECT_EQ(set.depth(static_cast<lua_context_e>(s)), 0u) << s;
}

TEST_F(FuncSet, UnknownBodyNamesAreReported) {
    const luaL_Reg bodies[] = {{"is_win", &bonus_is_win}, {"is_draw", &bonus_is_win}, {nullptr, nullptr}};
    lua_funcset_c::install_set(lua_set_e::BONUS, bodies);
    // The name is checked on installing, before any lua_funcset_c exists. is_win in the same table
    // is accepted without a warning.
    EXPECT_EQ(g_warnings, (std::vector<std::string>{"Lua set Bonus has no function is_draw: its body is ignored"}));
    lua_funcset_c set;
    set.init();
    ASSERT_TRUE(run(set, "d = type(Bonus.is_draw)"));
    EXPECT_EQ(text(set, "d"), "nil");
}

// A Logic body that raises a Lua error while it holds an object.
int g_released = 0;
// Its destructor counts, which shows whether C++ objects in a failing function are cleaned up.
struct Holder {
    ~Holder() { ++g_released; }
};
int logic_fails(lua_State* state) {
    Holder holder;
    if (!lua_funcset_c::of(state)->check_logic_set()) return 0;
    // luaL_error does not return; the return is only the usual way to write it. The holder is
    // still alive here, so g_released can reach 1 only if the error unwinds the C++ stack.
    return luaL_error(state, "logic failed");
}
const luaL_Reg kLogicBodies[] = {{"cur_is_hero", &logic_fails}, {nullptr, nullptr}};

TEST_F(FuncSet, ErrorInASetFunctionUnwindsAndThePairedPopRuns) {
    lua_funcset_c::install_set(lua_set_e::LOGIC, kLogicBodies);
    lua_funcset_c set;
    set.init();
    ASSERT_TRUE(run(set, "function hook() return Logic.cur_is_hero() end"));
    g_released = 0;
    // The runtime error is printed to standard output, so it is captured to be checked below.
    testing::internal::CaptureStdout();
    bool ok = true;
    {
        // The unit is null, but a record on the stack is all that the guard asks for, so the
        // function gets as far as its error.
        set.push_logic_context(nullptr);
        // Pops the record when the block ends, also after a failed call; without it the record
        // would stay on the stack for later calls.
        lua_context_scope_c scope(set, lua_context_e::LOGIC);
        LuaStack_c stack(set.GetLuaStateMachine());
        ASSERT_TRUE(stack.GetGlobalFunction("hook"));
        // Calls the function that GetGlobalFunction left on the stack, with no arguments and one
        // result expected.
        ok = set.Call(0, 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(g_released, 1);
    // "test" is the chunk name given by run(), and 1 is the line in which hook calls the function.
    EXPECT_STREQ(set.GetLastError(), "test:1: logic failed");
    EXPECT_NE(out.find("Lua: runtime error"), std::string::npos);
    EXPECT_FALSE(set.has_logic_context());
    EXPECT_EQ(lua_gettop(set.GetLuaStateMachine()), 0);
}

// A checked build stops at the caller's fault; a release build warns,
// leaves the stack empty and goes on.
TEST_F(FuncSet, AnEmptyPopIsAPairingFault) {
    lua_funcset_c set;
#ifndef NDEBUG
    // Each death test runs in a child process, so the set in this process is not changed by it.
    EXPECT_DEATH(set.pop_logic_context(), "empty context stack");
    EXPECT_DEATH(set.pop(lua_context_e::ATTACK), "empty context stack");
#else
    set.pop_logic_context();
    set.pop(lua_context_e::ATTACK);
    ASSERT_EQ(g_warnings.size(), 2u);
    for (const std::string& warning : g_warnings) EXPECT_NE(warning.find("pop on the empty"), std::string::npos) << warning;
    // A matched push and pop adds no third warning, so the stack still works after the empty pops.
    set.push_logic_context(nullptr);
    set.pop_logic_context();
    EXPECT_EQ(g_warnings.size(), 2u);
#endif
}

TEST_F(FuncSet, FindsItselfFromTheState) {
    lua_funcset_c set;
    EXPECT_EQ(lua_funcset_c::of(set.GetLuaStateMachine()), &set);
    // A plain state machine has a Lua state but no function set behind it, so the lookup gives
    // null instead of a wrong object.
    LuaStateMachine_c plain;
    EXPECT_EQ(lua_funcset_c::of(plain.GetLuaStateMachine()), nullptr);
}

}  // namespace
