/*
 * Tests script variables and their table on their own, without a real logic unit: values and
 * kinds, locking, watchers, storage, merging and calls into Lua. Most calls pass a null owner, and
 * the Lua tests pass a made-up address. Reports are caught by a Warnings object, and the shared
 * table of recent texts is cleared first, because a text already in it would not be reported
 * again.
 */
#include "game/logic/logic_var.h"
#include "game/logic/lua_funcset.h"

#include "game/core/achtung.h"

#include "tests/game/logic/storage_bytes.h"

#include "tests/engine/qvt/lua/lua_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;
using servlib::storage_name_t;


using logictest::binary;

TEST(LogicVar, SettersCompareFirstAndTakeTheSettersKind) {
    logic_var_c var("gold", 0);
    // A new variable has no value at all, so a read gives the caller's default or empty text.
    EXPECT_EQ(var.value(), nullptr);
    EXPECT_EQ(var.get_int(-1), -1);
    EXPECT_EQ(var.get_str_value(), "");

    var.set_int(nullptr, 5);
    const servlib::storage_item_base_c* first = var.value();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind(), servlib::storage_kind_int);
    // Comparing pointers shows that an equal value is left in place. The text "5" equals the
    // integer 5 when read as text, so the value even stays an integer.
    var.set_int(nullptr, 5);  // the same value: nothing replaced
    EXPECT_EQ(var.value(), first);
    var.set_str(nullptr, "5");  // the same value read as text
    EXPECT_EQ(var.value(), first);

    struct Step {
        const char* what;
        void (*apply)(logic_var_c&);
        std::uint32_t kind;
        const char* text;
    };
    // All steps act on the same variable, so each one also replaces a value of another kind.
    // 4000000000 does not fit a signed 32-bit integer, which proves that the unsigned value is
    // stored as such.
    const Step steps[] = {
        {"int", [](logic_var_c& v) { v.set_int(nullptr, 7); }, servlib::storage_kind_int, "7"},
        {"text", [](logic_var_c& v) { v.set_str(nullptr, "abc"); }, servlib::storage_kind_str, "abc"},
        {"wide", [](logic_var_c& v) { v.set_wstr(nullptr, u"wide"); }, servlib::storage_kind_wstr, "wide"},
        {"unsigned", [](logic_var_c& v) { v.set_uint(nullptr, 4000000000u); }, servlib::storage_kind_uint, "4000000000"},
    };
    for (const Step& step : steps) {
        step.apply(var);
        ASSERT_NE(var.value(), nullptr) << step.what;
        EXPECT_EQ(var.value()->kind(), step.kind) << step.what;
        EXPECT_EQ(var.get_str_value(), step.text) << step.what;
    }

    // set_item takes the pointer by reference and empties it only when it takes the value. An
    // equal value returns false and stays with the caller, who still has to free it.
    std::unique_ptr<servlib::storage_item_base_c> same(new servlib::storage_uint_c(static_cast<const char*>(nullptr), 4000000000u));
    EXPECT_FALSE(var.set_item(nullptr, same));
    EXPECT_NE(same, nullptr);  // left with the caller
    std::unique_ptr<servlib::storage_item_base_c> other(new servlib::storage_folder_c());
    EXPECT_TRUE(var.set_item(nullptr, other));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(var.value()->kind(), servlib::storage_kind_folder);
}

TEST(LogicVar, LockReportsASecondLockAndStorageDropsIt) {
    DAchtungRecentTexts().clear();
    luatest::Warnings warnings;
    logic_var_c var("book", logic_var_c::kUnitData);
    var.lock();  // no value: no lock
    EXPECT_EQ(var.kind(), logic_var_c::kUnitData);
    var.set_int(nullptr, 1);
    var.lock();
    EXPECT_TRUE(warnings.texts().empty());
    var.lock();
    EXPECT_TRUE(warnings.contains("locked var"));
    std::unique_ptr<storage_folder_c> saved = var.save();
    // The lock bit is written out with the other flags and dropped on reading, so a variable saved
    // while locked comes back unlocked.
    EXPECT_EQ(saved->get_uint("flags", 0), logic_var_c::kUnitData | logic_var_c::kLocked);
    logic_var_c read(*saved);
    EXPECT_EQ(read.kind(), logic_var_c::kUnitData);
    EXPECT_EQ(read.get_int(0), 1);
    // One unlock undoes two locks: the lock is a single bit and not a count.
    var.unlock(nullptr);
    EXPECT_EQ(var.kind(), logic_var_c::kUnitData);

    // get_folder: the folder value or null; a locked variable is reported.
    EXPECT_EQ(var.get_folder(), nullptr);  // an integer value
    std::unique_ptr<servlib::storage_item_base_c> folder(new storage_folder_c());
    // set_item empties the unique_ptr, so the address is kept here to compare with what get_folder
    // returns.
    servlib::storage_item_base_c* kept = folder.get();
    var.set_item(nullptr, folder);
    EXPECT_EQ(var.get_folder(), kept);
    // Both memories of earlier reports are wiped; otherwise the "locked var" text from above could
    // satisfy the check below or suppress the new report.
    warnings.forgetRecent();
    DAchtungRecentTexts().clear();
    var.lock();
    EXPECT_EQ(var.get_folder(), kept);
    EXPECT_TRUE(warnings.contains("locked var"));
    var.unlock(nullptr);
}

TEST(LogicVarTable, FindPutRemoveKeepNameOrderAndWatchers) {
    logic_var_table_c table;
    // Added in mixed order, since the table must sort them by itself. The dot sorts before the
    // letters, which puts ".items" first.
    for (const char* name : {"m", "a", ".items", "zz", "b"}) table.add(std::make_unique<logic_var_c>(name, 0));
    std::string order;
    for (std::uint32_t i = 0; i < table.count(); ++i) order += std::string(table.at(i)->name().c_str()) + ",";
    EXPECT_EQ(order, ".items,a,b,m,zz,");
    EXPECT_NE(table.find("m"), nullptr);
    EXPECT_EQ(table.find("n"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);

    table.find("m")->add_watcher("hero", "gold");
    // The same pair a second time is ignored, while another tag for the same form counts, hence
    // two watchers.
    table.find("m")->add_watcher("hero", "gold");
    table.find("m")->add_watcher("hero", "mana");
    EXPECT_EQ(table.find("m")->watchers().size(), 2u);
    auto replacement = std::make_unique<logic_var_c>("m", 4);
    replacement->set_int(nullptr, 9);
    // The new variable brings its own kind and value, but the watchers of the one it replaces
    // carry over, so whoever was watching "m" still is.
    table.put(std::move(replacement), "m");
    EXPECT_EQ(table.count(), 5u);
    EXPECT_EQ(table.find("m")->kind(), 4u);
    EXPECT_EQ(table.find("m")->watchers().size(), 2u);

    table.remove("a");
    // Removing a name that is not there does nothing, so only "a" lowers the count from 5 to 4.
    table.remove("absent");
    EXPECT_EQ(table.count(), 4u);
    EXPECT_EQ(table.find("a"), nullptr);
    EXPECT_NE(table.find("b"), nullptr);
}

TEST(LogicVarTable, StorageRoundTripIsByteIdentical) {
    logic_var_table_c table;
    auto a = std::make_unique<logic_var_c>("a", 0);
    a->set_str(nullptr, "text");
    auto b = std::make_unique<logic_var_c>("b", logic_var_c::kLuaSetter);
    b->set_int(nullptr, -3);
    auto c = std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData);
    std::unique_ptr<servlib::storage_item_base_c> folder(new storage_folder_c());
    static_cast<storage_folder_c*>(folder.get())->add(new servlib::storage_int_c("sword", 2));
    c->set_item(nullptr, folder);
    auto d = std::make_unique<logic_var_c>("empty", 0);
    for (auto* v : {&a, &b, &c, &d}) table.add(std::move(*v));

    storage_folder_c vars("vars");
    table.save(vars);
    // A variable without a value is stored without a "strg" item instead of with an empty one.
    EXPECT_EQ(vars.find_folder("empty")->find_item("strg"), nullptr);
    logic_var_table_c read;
    read.load(vars);
    ASSERT_EQ(read.count(), 4u);
    storage_folder_c again("vars");
    read.save(again);
    EXPECT_EQ(binary(vars), binary(again));
    EXPECT_EQ(read.find(".items")->value()->kind(), servlib::storage_kind_folder);
}

TEST(LogicVarTable, OutOfOrderDataIsSortedAndTheLaterDuplicateKept) {
    DAchtungRecentTexts().clear();
    luatest::Warnings warnings;
    storage_folder_c vars("vars");
    // "z" comes first and then again after "a". The loaded table has to hold a = 2 and z = 3:
    // sorted, with the last entry winning.
    for (auto [name, value] : {std::pair{"z", 1}, std::pair{"a", 2}, std::pair{"z", 3}}) {
        logic_var_c var(name, 0);
        var.set_int(nullptr, value);
        vars.add(var.save().release());
    }
    logic_var_table_c table;
    table.load(vars);
    ASSERT_EQ(table.count(), 2u);
    EXPECT_EQ(table.find("a")->get_int(0), 2);
    EXPECT_EQ(table.find("z")->get_int(0), 3);
    EXPECT_TRUE(warnings.contains("variable z listed twice in vars: the later one is kept"));
}

TEST(LogicVarTable, NonFolderChildIsFatal) {
    storage_folder_c vars("vars");
    vars.add(new servlib::storage_int_c("bad", 1));
    logic_var_table_c table;
    // The load ends the process, so it runs in a child process and is judged by its exit code 1.
    // The empty pattern accepts whatever is printed.
    EXPECT_EXIT(table.load(vars), testing::ExitedWithCode(1), "");
}

TEST(LogicVarTable, MergeAssignsOrInsertsCopies) {
    logic_var_table_c table;
    auto kept = std::make_unique<logic_var_c>("kept", 0);
    kept->set_int(nullptr, 1);
    kept->add_watcher("form", "tag");
    table.add(std::move(kept));
    logic_var_table_c other;
    auto over = std::make_unique<logic_var_c>("kept", 4);
    over->set_int(nullptr, 2);
    other.add(std::move(over));
    auto fresh = std::make_unique<logic_var_c>("fresh", 0);
    fresh->set_str(nullptr, "new");
    fresh->add_watcher("x", "y");
    other.add(std::move(fresh));
    // "kept" takes value 2 and kind 4 from the other table but keeps its own watcher. "fresh"
    // arrives as a separate copy, so the other table still owns its original.
    table.merge(nullptr, other);
    EXPECT_EQ(table.find("kept")->get_int(0), 2);
    EXPECT_EQ(table.find("kept")->kind(), 4u);
    EXPECT_EQ(table.find("kept")->watchers().size(), 1u);
    EXPECT_EQ(table.find("fresh")->get_str_value(), "new");
    EXPECT_TRUE(table.find("fresh")->watchers().empty());  // copies carry no watchers
    EXPECT_NE(table.find("fresh"), other.find("fresh"));
}

TEST(LogicVar, ScriptBoundVariablesCallTheirFunction) {
    DAchtungRecentTexts().clear();
    luatest::Warnings warnings;
    lua_funcset_c lua;
    lua.OpenStdLibs();
    luatest::Run(lua,
                 "function text_of(name) return 'abc' end\n"
                 "function number_of(name) return 5 end\n"
                 "function echo(name) return name end\n");
    // Not a real unit, only an address to hand through the call; nothing here may read through it.
    auto* owner = reinterpret_cast<logic_unit_c*>(0x40);
    struct Case {
        const char* function;
        std::string name;
        std::string expected;
    };
    const std::string long_name(300, 'n');
    // The function receives the variable's name as its argument, and only a text result counts: a
    // number gives "!NA(number_of)", the same as a missing function. The 300-letter name comes
    // back cut to 255 letters.
    const Case cases[] = {
        {"text_of", "v", "abc"},
        {"number_of", "v", "!NA(number_of)"},
        {"missing", "v", "!NA(missing)"},
        {"echo", long_name, std::string(255, 'n')},
    };
    for (const Case& c : cases) {
        logic_var_c var(c.name.c_str(), logic_var_c::kScriptBound);
        var.set_str(nullptr, c.function);
        EXPECT_EQ(std::string(var.eval_lua(owner, &lua).c_str()), c.expected) << c.function;
        // Checked after failed calls as well: the logic context must be gone and the Lua stack
        // empty, or leftovers would pile up with each evaluation.
        EXPECT_FALSE(lua.has_logic_context());
        EXPECT_EQ(lua_gettop(lua.GetLuaStateMachine()), 0);
    }
    EXPECT_TRUE(warnings.contains("LUA function execution failed: number_of"));
    EXPECT_TRUE(warnings.contains("LUA function execution failed: missing"));
    // Without a bound function name, and when not script-bound.
    logic_var_c unbound("u", logic_var_c::kScriptBound);
    EXPECT_EQ(unbound.eval_lua(owner, &lua), "");
    // Without the script-bound kind the text is returned as it is, even though a function of that
    // name exists.
    logic_var_c plain("p", 0);
    plain.set_str(nullptr, "text_of");
    EXPECT_EQ(plain.eval_lua(owner, &lua), "text_of");
    EXPECT_EQ(plain.get_string(owner), u"text_of");
}

// The Logic context is the owner while the function runs.
logic_unit_c* g_seen_owner = nullptr;
// A Lua function carries no test state, so the unit seen goes into a global. The returned 1 tells
// Lua that one result, the string, was pushed.
int record_owner(lua_State* state) {
    g_seen_owner = lua_funcset_c::of(state)->top_logic()->current;
    lua_pushstring(state, "ok");
    return 1;
}

TEST(LogicVar, OwnerIsTheLogicCurrentUnitDuringTheCall) {
    lua_funcset_c lua;
    lua.RegisterFunction(&record_owner, "who");
    auto* owner = reinterpret_cast<logic_unit_c*>(0x80);
    logic_var_c var("v", logic_var_c::kScriptBound);
    var.set_str(nullptr, "who");
    EXPECT_EQ(var.eval_lua(owner, &lua), "ok");
    EXPECT_EQ(g_seen_owner, owner);
}

}  // namespace
