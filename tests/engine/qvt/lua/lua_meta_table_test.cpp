/*
 * Checks a named global table that C++ creates, reads, writes, walks and clears through
 * LuaMetaTable_c, and its way through an archive. Scripts and C++ work on the same global, so a
 * test changes it from one side and looks at it from the other. The destructor still needs the Lua
 * state to clear the global, so a table has to be destroyed before its machine.
 */
#include "engine/qvt/lua/lua_meta_table.h"

#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/lua/lua_state_machine.h"

#include "tests/engine/qvt/lua/lua_fixture.h"
#include "tests/engine/zv/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace {

using Entries = std::map<std::string, std::int32_t>;

void Collect(const char* key, std::int32_t value, void* user) {
    (*static_cast<Entries*>(user))[key != nullptr ? key : "<none>"] = value;
}

TEST(LuaMetaTable, SetGetTakeAndForeach) {
    LuaStateMachine_c machine;
    {
        LuaMetaTable_c table("counters", &machine);
        EXPECT_TRUE(table.Set("gold", 12));
        std::int32_t value = 0;
        EXPECT_TRUE(table.Get("gold", &value));
        EXPECT_EQ(value, 12);
        luatest::Run(machine, "counters.cut = -2.7 counters.text = '5' counters[1] = 4 counters[2] = 8 counters.bad = {}");
        EXPECT_TRUE(table.Get("cut", &value));
        EXPECT_EQ(value, -2);  // truncated
        EXPECT_TRUE(table.Get("text", &value));
        // A string that reads as a number is accepted, as Lua's own conversions do.
        EXPECT_EQ(value, 5);
        EXPECT_FALSE(table.Get("bad", &value));
        EXPECT_FALSE(table.Get("absent", &value));

        // Number keys are walked without being converted in place.
        Entries seen;
        // lua_tostring on a number key would turn the key itself into a string, and lua_next could
        // then lose its place.
        EXPECT_TRUE(table.Foreach(&Collect, &seen));
        // Foreach also reports what Get refuses: bad holds a table and comes with 0. Number keys
        // arrive as text.
        EXPECT_EQ(seen, (Entries{{"1", 4}, {"2", 8}, {"bad", 0}, {"cut", -2}, {"gold", 12}, {"text", 5}}));

        // Take reads the value and removes the entry, so the Get after it fails.
        EXPECT_TRUE(table.Take("gold", &value));
        EXPECT_EQ(value, 12);
        EXPECT_FALSE(table.Get("gold", &value));
        EXPECT_EQ(lua_gettop(machine.GetLuaStateMachine()), 0);

        // A global that is no longer a table: nothing happens, nothing touched.
        luatest::Run(machine, "counters = 3");
        EXPECT_FALSE(table.Set("x", 1));
        EXPECT_FALSE(table.Foreach(&Collect, &seen));
        EXPECT_EQ(luatest::Global(machine, "counters"), 3.0);
    }
    // The destructor clears the global.
    EXPECT_TRUE(std::isnan(luatest::Global(machine, "counters")));
}

TEST(LuaMetaTable, TakenNameIsReportedAndKept) {
    luatest::Warnings warnings;
    LuaStateMachine_c machine;
    luatest::Run(machine, "taken = { a = 1 }");
    LuaMetaTable_c table("taken", &machine);
    EXPECT_TRUE(warnings.contains("LuaMetaTable_c ctor: Creating table taken. ALREADY EXISTS."));
    std::int32_t value = 0;
    // The existing table is used as it stands, with its content, in spite of the warning.
    EXPECT_TRUE(table.Get("a", &value));
    EXPECT_EQ(value, 1);
}

TEST(LuaMetaTable, ArchiveRoundTrip) {
    zvtest::TempFolder folder;
    const std::string path = folder.at("table.bin");
    {
        LuaStateMachine_c machine;
        // Declared after the machine, so it is destroyed first, while the state is still open.
        auto table = std::make_unique<LuaMetaTable_c>("stats", &machine);
        luatest::Run(machine, "stats.a = 1 stats.b = 2.7");
        Writeable_c w(path.c_str(), 0x00010000);
        ASSERT_TRUE(w.Open());
        Serializer_c::SerializeGraphHeader(w, false);
        Serializer_c::SerializeRegisteredPointer(w, &machine);
        LuaMetaTable_c* p = table.get();
        table->GetSerializer()->WriteObject(w, reinterpret_cast<void**>(&p));
        ASSERT_TRUE(w.Close());
    }
    const std::string bytes = folder.read("table.bin");
    LuaStateMachine_c machine;
    Readable_c r(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "table.bin", 0x00010000);
    ASSERT_TRUE(r.Open());
    Serializer_c::SerializeGraphHeader(r, false);
    // The new machine is registered at the point where the writer registered the old one; that is
    // how the table read back gets this machine as its owner.
    Serializer_c::SerializeRegisteredPointer(r, &machine);
    LuaMetaTable_c* read = nullptr;
    Serializer_c::ReadObject(r, reinterpret_cast<void**>(&read));
    ASSERT_FALSE(r.HasError());
    ASSERT_NE(read, nullptr);
    // The test takes over the table that ReadObject made. Declared after the machine, the pointer
    // frees it while the state still exists.
    std::unique_ptr<LuaMetaTable_c> owned(read);
    EXPECT_STREQ(read->GetName(), "stats");
    EXPECT_EQ(read->GetOwner(), &machine);
    Entries seen;
    read->Foreach(&Collect, &seen);
    // b was 2.7, but the callback receives integers, so this shows 2 and says nothing of whether
    // the archive kept the fraction.
    EXPECT_EQ(seen, (Entries{{"a", 1}, {"b", 2}}));
    // The reader used up exactly the bytes that the writer produced.
    EXPECT_EQ(r.Remaining(), 0u);
}

}  // namespace
