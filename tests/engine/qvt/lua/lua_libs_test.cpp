/*
 * Checks the library functions scripts see after OpenStdLibs: table sizes kept in a field n, old
 * function names, random numbers from a shared C++ generator, a reduced os and io, file access
 * limited to two folders, and require. The fixture opens the libraries on a fresh machine before
 * each test; the script then stores its outcomes in globals, which C++ compares. Script folders
 * and the data root are not held by one machine, so the tests that set them also reset them.
 */
#include "engine/qvt/kernel/memory/buffer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/lua/lua_state_machine.h"

#include "engine/servlib/maths/random.h"

#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

using luatest::Global;
using luatest::GlobalText;


class LuaLibs : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a machine without
    // its libraries.
    void SetUp() override { ASSERT_TRUE(machine.OpenStdLibs()); }
    LuaStateMachine_c machine;
};

TEST_F(LuaLibs, TableSizesHonourTheFieldN) {
    luatest::Run(machine,
        "function pass(...) return unpack(arg) end\n"
        "count = select('#', pass(1, nil, 3, nil))\n"
        "n5 = table.getn({n = 5})\n"
        "plain = table.getn({1, 2, 3, nil, 5})\n"
        "t = {} table.setn(t, 4) set = table.getn(t)\n"
        "u = {n = 2, 'a', 'b'} table.insert(u, 'c') after_insert = u.n third = u[3]\n"
        "table.insert(u, 1, 'z') first = u[1] fourth = u[4] grown = u.n\n"
        "removed = table.remove(u, 1) after_remove = u.n\n"
        "seen = 0 table.foreachi({n = 3, 10, 20}, function(i, v) seen = seen + i end)\n"
        "stopped = table.foreachi({5, 6, 7}, function(i, v) if v == 6 then return i end end)\n");
    // Four values come back although two are nil: unpack goes by arg.n, not by the first nil.
    EXPECT_EQ(Global(machine, "count"), 4.0);
    EXPECT_EQ(Global(machine, "n5"), 5.0);
    EXPECT_EQ(Global(machine, "plain"), 3.0);  // up to the first nil
    EXPECT_EQ(Global(machine, "set"), 4.0);
    // insert wrote to slot n + 1 = 3 and raised n from 2 to 3.
    EXPECT_EQ(Global(machine, "after_insert"), 3.0);
    EXPECT_EQ(GlobalText(machine, "third"), "c");
    EXPECT_EQ(GlobalText(machine, "first"), "z");
    // Inserting 'z' at 1 moved a, b and c up by one, so 'c' went from slot 3 to slot 4.
    EXPECT_EQ(GlobalText(machine, "fourth"), "c");
    EXPECT_EQ(Global(machine, "grown"), 4.0);
    EXPECT_EQ(GlobalText(machine, "removed"), "z");
    EXPECT_EQ(Global(machine, "after_remove"), 3.0);
    EXPECT_EQ(Global(machine, "seen"), 6.0);  // 1 + 2 + 3: the third slot is nil
    // foreachi stops at the first callback that returns something and hands that on; the value 6
    // sits at index 2.
    EXPECT_EQ(Global(machine, "stopped"), 2.0);
}

TEST_F(LuaLibs, CollectorAndCompatibilityFunctions) {
    // The collectgarbage calls with numbers store nothing: they only have to run without an error,
    // which Run would report as a failure.
    luatest::Run(machine,
        "a, b = gcinfo()\n"
        "collectgarbage(0) collectgarbage() collectgarbage(100000)\n"
        "kb = collectgarbage('count')\n"
        "m = math.mod(7, 3)\n"
        "words = '' for w in string.gfind('one two', '%a+') do words = words .. w end\n"
        "hex = tonumber('0x10')\n");
    EXPECT_GT(Global(machine, "a"), 0.0);
    EXPECT_GE(Global(machine, "b"), Global(machine, "a"));
    EXPECT_GT(Global(machine, "kb"), 0.0);
    EXPECT_EQ(Global(machine, "m"), 1.0);
    EXPECT_EQ(GlobalText(machine, "words"), "onetwo");
    EXPECT_EQ(Global(machine, "hex"), 16.0);
}

TEST_F(LuaLibs, RandomDrawsFromTheRuntimeGenerator) {
    luatest::Run(machine, "math.randomseed(1234)\n"
                 "r1 = math.random(10) r2 = math.random(5, 8) r3 = math.random()\n");
    // A second generator with the same seed replays the draws. They line up only if each
    // math.random call uses up exactly one number, in script order.
    servlib::crt_random_c expected(1234);
    const float f1 = static_cast<float>(expected.next() % 32767) / 32767.0f;
    const float f2 = static_cast<float>(expected.next() % 32767) / 32767.0f;
    const float f3 = static_cast<float>(expected.next() % 32767) / 32767.0f;
    // The largest fraction is 32766 / 32767, so f1 * 10 stays below 10 and the result ends at 9 +
    // 1 = 10.
    EXPECT_EQ(Global(machine, "r1"), static_cast<int>(std::floor(f1 * 10.0f)) + 1);
    // random(5, 8) covers 8 - 5 + 1 = 4 values: the floor gives 0 to 3, and adding 5 gives 5 to 8.
    EXPECT_EQ(Global(machine, "r2"), static_cast<int>(std::floor(f2 * 4.0f)) + 5);
    EXPECT_EQ(Global(machine, "r3"), static_cast<double>(f3));
    // Equal states show that the script seeded and used the shared generator itself, and drew no
    // extra numbers from it.
    EXPECT_EQ(servlib::crt_random().state(), expected.state());
}

TEST_F(LuaLibs, OsAndIoKeepOnlyHarmlessFunctions) {
    // The script adds to gone each listed name that os or io still has, and to kept the types of
    // five functions that must stay.
    luatest::Run(machine,
        "gone = ''\n"
        "for _, k in ipairs({'execute', 'exit', 'remove', 'rename', 'tmpname', 'getenv', 'setlocale'}) do\n"
        "  if os[k] then gone = gone .. k end end\n"
        "for _, k in ipairs({'popen', 'tmpfile'}) do if io[k] then gone = gone .. k end end\n"
        "kept = type(os.time) .. type(os.clock) .. type(os.date) .. type(os.difftime) .. type(io.write)\n");
    EXPECT_EQ(GlobalText(machine, "gone"), "");
    EXPECT_EQ(GlobalText(machine, "kept"), "functionfunctionfunctionfunctionfunction");
}

TEST_F(LuaLibs, FilesOnlyInsideTheDataAndPlayerFolders) {
    zvtest::TempFolder data;
    zvtest::TempFolder player;
    // The script opens this as scripts/table.txt, so the lookup has to work whatever the case of
    // the letters.
    data.write("Scripts/Table.TXT", "from data");
    data.write("helper.lua", "helped = (helped or 0) + 1 return 'h'");
    player.write("notes.txt", "from player");
    // A link inside the data folder that leads out of it.
    std::filesystem::create_directory_symlink("/etc", data.at("outside"));
    LuaStateMachine_c::SetScriptFolders(data.path(), player.path());
    luatest::Run(machine,
        "local f = io.open('scripts/table.txt') d = f:read('*a') f:close()\n"
        "local g = io.open('notes.txt') p = g:read('*a') g:close()\n"
        "local w = io.open('saved.txt', 'w') w:write('written') w:close()\n"
        "denied_abs, msg_abs = io.open('/etc/passwd')\n"
        "denied_up = io.open('../x.txt')\n"
        "denied_up2 = io.open('scripts/../../x.txt')\n"
        "denied_write = io.open('scripts/new.txt', 'w')\n"
        "denied_link = io.open('outside/passwd')\n"
        "lines_ok, lines_msg = pcall(io.lines, '/etc/passwd')\n"
        "dofile('helper.lua') r = dofile('helper.lua')\n"
        "nofile = loadfile()\n"
        "nodo = pcall(dofile)\n"
        "bin, bin_msg = loadstring('\\027Lua')\n"
        "bin2 = load(function() if not done then done = true return '\\027Lua' end end)\n"
        "src = loadstring('return 3')()\n");
    // The folders are set by a static call and would outlast this machine, so they are cleared
    // before the next test can meet them.
    LuaStateMachine_c::SetScriptFolders(std::string(), std::string());
    EXPECT_EQ(GlobalText(machine, "d"), "from data");
    EXPECT_EQ(GlobalText(machine, "p"), "from player");
    // A bare name opened for writing ends up in the player folder.
    EXPECT_EQ(player.read("saved.txt"), "written");
    EXPECT_EQ(GlobalText(machine, "denied_abs"), "<nil>");
    // A refused path is reported with the text of a missing file.
    EXPECT_EQ(GlobalText(machine, "msg_abs"), "/etc/passwd: No such file or directory");
    EXPECT_EQ(GlobalText(machine, "denied_up"), "<nil>");
    EXPECT_EQ(GlobalText(machine, "denied_up2"), "<nil>");
    EXPECT_EQ(GlobalText(machine, "denied_write"), "<nil>");
    EXPECT_EQ(GlobalText(machine, "denied_link"), "<nil>");
    EXPECT_EQ(GlobalText(machine, "lines_msg"), "/etc/passwd: No such file or directory");
    // dofile runs the file at each call, so the counter reaches 2; require, tested below, runs its
    // script once.
    EXPECT_EQ(Global(machine, "helped"), 2.0);
    EXPECT_EQ(GlobalText(machine, "r"), "h");
    // Standard Lua reads from standard input when loadfile or dofile gets no name; here loadfile
    // gives nil and dofile raises an error.
    EXPECT_EQ(GlobalText(machine, "nofile"), "<nil>");
    EXPECT_EQ(GlobalText(machine, "bin"), "<nil>");
    // Precompiled chunks begin with byte 27 and 'Lua'. Both ways in are tried, a string for
    // loadstring and a reader function for load.
    EXPECT_EQ(GlobalText(machine, "bin_msg"), "binary chunks are refused");
    EXPECT_EQ(GlobalText(machine, "bin2"), "<nil>");
    EXPECT_EQ(Global(machine, "src"), 3.0);
    lua_State* state = machine.GetLuaStateMachine();
    // nodo is a boolean, which lua_tostring does not convert, so GlobalText could not tell false
    // from nil.
    lua_getglobal(state, "nodo");
    EXPECT_FALSE(lua_toboolean(state, -1));
    lua_pop(state, 1);
}

TEST_F(LuaLibs, RequireRunsARegisteredScriptOnce) {
    zvtest::TempFolder root;
    root.write("lib/Shared.lua", "loads = (loads or 0) + 1 return 'shared'");
    FileSetDataRoot((root.path() + "/").c_str());
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    luatest::Run(machine, "a = require('shared') b = require('shared') c = loads\n"
                 "ok, msg = pcall(require, 'absent')\n");
    // Taken down in the reverse order of the setup: first the module files, then the data root
    // they were initialised with.
    ModuleFile_c::Instance()->Shutdown();
    FileSetDataRoot(nullptr);
    // 'shared' finds lib/Shared.lua without the folder, the extension or the capital letter.
    EXPECT_EQ(GlobalText(machine, "a"), "shared");
    EXPECT_EQ(GlobalText(machine, "b"), "shared");
    // Both calls returned the script's value, but its counter stands at 1, so the second answer
    // came without running it again.
    EXPECT_EQ(Global(machine, "c"), 1.0);
    EXPECT_EQ(GlobalText(machine, "msg"), "could not load package `absent'");
}

}  // namespace
