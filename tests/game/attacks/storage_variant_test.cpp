// Stored script values: what they read as, how they compare, save and hash.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/qvt/lua/lua_api.h"
#include "engine/qvt/lua/lua_func_args.h"
#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/pack/stream.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/chesscell.h"
#include "game/attacks/attack_moveattack.h"
#include "game/attacks/storage_variant.h"
#include "tests/game/attacks/moveattack_fixture.h"

namespace {

// Moves values between C++ and the session's Lua state through the stack: one helper turns a
// script value into a variant, the other shows what a variant gives back to a script. Each leaves
// the stack at the height it found, as long as its expectations hold, so tests can call them in
// any order.
class VariantTest : public matest::MoveAttackTest {
protected:
    // A variant made from the Lua expression's value.
    std::unique_ptr<storage_variant_c> from_lua(const std::string& expression) {
        lua_State* L = session->lua.GetLuaStateMachine();
        const std::string source = "return " + expression;
        EXPECT_EQ(luaL_loadstring(L, source.c_str()), 0);
        // One result is asked for, so an expression such as nil still leaves a slot for the
        // variant to read.
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
        LuaStack_c stack(L);
        // The variant is built while the value is still on the stack; the pop below frees that
        // slot, and all later reads must work from what the variant has taken.
        auto v = std::make_unique<storage_variant_c>("v", stack, lua_gettop(L));
        lua_pop(L, 1);
        return v;
    }
    // The Lua type name and text of what the variant pushes.
    std::string pushed(const storage_variant_c& v) {
        lua_State* L = session->lua.GetLuaStateMachine();
        LuaStack_c stack(L);
        EXPECT_EQ(v.push(stack), 1);
        // The type name is read before lua_tostring, which turns a number on the stack into a
        // string in place. Other types are left without text, because lua_tostring returns null
        // for them and null cannot be added to a std::string.
        std::string out = lua_typename(L, lua_type(L, -1));
        if (lua_type(L, -1) == LUA_TNUMBER || lua_type(L, -1) == LUA_TSTRING) out += std::string(":") + lua_tostring(L, -1);
        lua_pop(L, 1);
        return out;
    }
};

TEST_F(VariantTest, ValuesReadAsTheirKinds) {
    // One row gives the expected answer of each getter for the same value; pushed is in the form
    // that the helper pushed() returns, type name, colon, text.
    struct case_s {
        const char* expression;
        std::int32_t i;
        std::uint32_t u;
        float f;
        double d;
        const char* text;
        const char* pushed;
    };
    // Whole-number reads cut towards zero: -3.7 gives -3, which as unsigned is 0xFFFFFFFD.
    // get_double also drops a number's fraction, so 2.5 reads 2.0. The stored number is a float,
    // so Lua prints the widened -3.7 as -3.7000000476837. A text with a leading number reads 0 as
    // an integer but keeps its number as float and double: '-7 apples' gives -7.
    const case_s cases[] = {
        {"2.5", 2, 2, 2.5f, 2.0, "2.5", "number:2.5"},
        {"-3.7", -3, 0xFFFFFFFDu, -3.7f, -3.0, "-3.7", "number:-3.7000000476837"},
        {"true", 0, 0, 0.0f, 0.0, "0", "number:0"},
        {"{1, 2}", 0, 0, 0.0f, 0.0, "0", "number:0"},
        {"nil", 0, 0, 0.0f, 0.0, "0", "number:0"},
        {"'12'", 12, 12, 12.0f, 12.0, "12", "number:12"},  // a numeric text is a number
        {"'x1.5'", 0, 0, 0.0f, 0.0, "x1.5", "string:x1.5"},
        {"'-7 apples'", 0, 0, -7.0f, -7.0, "-7 apples", "string:-7 apples"},
        {"''", 0, 0, 0.0f, 0.0, "", "string:"},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.expression);
        const auto v = from_lua(c.expression);
        EXPECT_EQ(v->kind(), 128u);
        EXPECT_STREQ(v->type_tag(), "variant");
        // The 99 must not come back in any row: even nil and a table read as 0.
        EXPECT_EQ(v->get_int(99), c.i);
        EXPECT_EQ(v->get_uint(), c.u);
        EXPECT_FLOAT_EQ(v->get_float(), c.f);
        EXPECT_DOUBLE_EQ(v->get_double(), c.d);
        EXPECT_STREQ(v->get_str().c_str(), c.text);
        EXPECT_EQ(pushed(*v), c.pushed);
    }
    EXPECT_EQ(from_lua("'x'")->get_wstr(), servlib::storage_wstr_t(u"x"));
}

TEST_F(VariantTest, CellsAndUnitsGoBackAsObjects) {
    matest::unit_s u = unit(1, 33);
    lua_State* L = session->lua.GetLuaStateMachine();
    LuaStack_c stack(L);
    LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::PushValue(stack, cell(12));
    // Index -1 is the value just pushed, so each variant has to be built before the pop that
    // follows it.
    storage_variant_c on_cell("c", stack, -1);
    lua_pop(L, 1);
    LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::PushValue(stack, u.client);
    storage_variant_c on_unit("u", stack, -1);
    lua_pop(L, 1);
    EXPECT_EQ(on_cell.cell(), cell(12));
    EXPECT_EQ(on_unit.unit(), u.client);
    on_cell.push(stack);
    // Starting from null means that a FromStack which succeeds without writing the pointer still
    // fails the comparison below.
    chesscell_c* back = nullptr;
    EXPECT_TRUE(LuaFuncArgs_c::ArgumentTyped_t<chesscell_c*>::FromStack(stack, -1, back));
    EXPECT_EQ(back, cell(12));
    lua_pop(L, 1);
    on_unit.push(stack);
    client_arena_actor_c* unit_back = nullptr;
    EXPECT_TRUE(LuaFuncArgs_c::ArgumentTyped_t<client_arena_actor_c*>::FromStack(stack, -1, unit_back));
    EXPECT_EQ(unit_back, u.client);
    lua_pop(L, 1);
}

TEST_F(VariantTest, Comparisons) {
    matest::unit_s a = unit(1, 33);
    matest::unit_s b = unit(4, 35);
    // Sets the unit and the cell even when they are null, so each variant built here has its
    // number and both links stated outright.
    const auto number = [](float n, client_arena_actor_c* unit_in = nullptr, chesscell_c* c = nullptr) {
        auto v = std::make_unique<storage_variant_c>("v");
        v->set_number(n);
        v->set_unit(unit_in);
        v->set_cell(c);
        return v;
    };
    // set_text keeps digits as text: text("1") does not equal the number 1, although the Lua
    // string '12' became a number in the table above.
    const auto text = [](const char* t) {
        auto v = std::make_unique<storage_variant_c>("v");
        v->set_text(t);
        return v;
    };
    struct case_s {
        std::unique_ptr<storage_variant_c> x, y;
        bool equal;
    };
    // A cell on both sides decides by itself: 1 and 2 with cell 3 are equal, while 1 and 1 with
    // cells 3 and 4 are not. A cell on one side makes the values differ. Without cells the numbers
    // or the texts are compared.
    case_s cases[] = {
        {number(1.0f, a.client), number(1.0f, b.client), true},  // units do not count
        {number(1.0f), number(2.0f), false},
        {number(1.0f, nullptr, cell(3)), number(2.0f, nullptr, cell(3)), true},  // the same cell
        {number(1.0f, nullptr, cell(3)), number(1.0f, nullptr, cell(4)), false},
        {number(1.0f), number(1.0f, nullptr, cell(4)), false},
        {text("a"), text("a"), true},
        {text("a"), text("b"), false},
        {text("1"), number(1.0f), false},  // a text and a number differ
    };
    for (const case_s& c : cases) EXPECT_EQ(c.x->equals(*c.y), c.equal) << c.x->get_str().c_str() << " " << c.y->get_str().c_str();
    // The other item has the same name and an equal value, so its class is what makes the
    // comparison fail.
    servlib::storage_int_c other("v", 1);
    EXPECT_FALSE(number(1.0f)->equals(other));
}

TEST_F(VariantTest, SavedAndLoadedInAFolderKeepNumberAndText) {
    // The load below builds its items through the storage factory hook, so the variant's factory
    // has to be in place before it.
    storage_variant_install();
    matest::unit_s u = unit(1, 33);
    servlib::storage_folder_c folder("values");
    // The items are handed to the folder by bare pointer and are not deleted here. The test reads
    // n through to its end, so the folder has to live as long.
    auto* n = new storage_variant_c("n");
    n->set_number(2.5f);
    n->set_unit(u.client);
    n->set_cell(cell(12));
    folder.add(n);
    auto* t = new storage_variant_c("t");
    t->set_text("hello");
    folder.add(t);
    servlib::stream_output_memory_c<256> out;
    ASSERT_TRUE(folder.save(out, 0));
    servlib::stream_input_memory_c in(out.data(), out.size());
    servlib::storage_folder_c back;
    ASSERT_TRUE(back.load(in, 0));
    // The cast gives null both for a missing name and for an item of another class, so the asserts
    // below cover both.
    const auto* n2 = dynamic_cast<const storage_variant_c*>(back.find_item("n"));
    const auto* t2 = dynamic_cast<const storage_variant_c*>(back.find_item("t"));
    ASSERT_NE(n2, nullptr);
    ASSERT_NE(t2, nullptr);
    // 2.5 is exact in binary, so an exact comparison is right after the round trip.
    EXPECT_EQ(n2->number(), 2.5f);
    EXPECT_FALSE(n2->is_text());
    EXPECT_EQ(n2->cell(), nullptr);  // links mean nothing after the battle
    EXPECT_EQ(n2->unit(), nullptr);
    EXPECT_TRUE(t2->is_text());
    EXPECT_STREQ(t2->get_str().c_str(), "hello");
    // Saving twice writes the same bytes; equal values hash alike.
    servlib::stream_output_memory_c<256> again;
    ASSERT_TRUE(folder.save(again, 0));
    // The sizes must match before memcmp runs, because it reads out.size() bytes from both
    // buffers.
    ASSERT_EQ(again.size(), out.size());
    EXPECT_EQ(std::memcmp(again.data(), out.data(), out.size()), 0);
    storage_variant_c copy("n");
    // assign brings the cell along with the number: the hashes agree here and part once the copy
    // is moved to cell 13.
    copy.assign(*n);
    EXPECT_EQ(copy.hash(true), n->hash(true));
    copy.set_cell(cell(13));
    EXPECT_NE(copy.hash(true), n->hash(true));
    // The hash takes the cell's id, not its address: another cell object of
    // the same id (a board built again) hashes alike, another id does not;
    // the unit does not count.
    chesscell_c twin(12, 0, 0.0f, nullptr);
    chesscell_c stranger(13, 0, 0.0f, nullptr);
    struct hash_case_s {
        const char* name;
        chesscell_c* cell;
        client_arena_actor_c* unit;
        bool alike;
    };
    // n holds 2.5, cell 12 and a unit. The rows keep the name and the number and change just the
    // links, so a different hash can come from nothing else.
    const hash_case_s hash_cases[] = {
        {"the same cell", cell(12), u.client, true},
        {"another object of the same id", &twin, u.client, true},
        {"the same id, no unit", &twin, nullptr, true},
        {"another id", &stranger, u.client, false},
        {"no cell", nullptr, u.client, false},
    };
    for (const hash_case_s& c : hash_cases) {
        storage_variant_c other("n");
        other.set_number(2.5f);
        other.set_cell(c.cell);
        other.set_unit(c.unit);
        EXPECT_EQ(other.hash(true) == n->hash(true), c.alike) << c.name;
        EXPECT_EQ(other.hash(false) == n->hash(false), c.alike) << c.name;
    }
    // clone returns a new object that the caller must free, hence the unique_ptr.
    std::unique_ptr<servlib::storage_item_base_c> cloned(n->clone());
    EXPECT_TRUE(cloned->equals(*n));
    EXPECT_EQ(cloned->name(), n->name());
    // A record cut short is refused.
    servlib::stream_input_memory_c short_in(out.data(), out.size() - 3);
    servlib::storage_folder_c cut;
    EXPECT_FALSE(cut.load(short_in, 0));
}

// Puts the storage factory hook back however the test ends.
class variant_hook_guard_c {
public:
    variant_hook_guard_c() : saved_(servlib::storage_create_hook) {}
    // Runs on early returns from a failed ASSERT too, so the null hook set by the test does not
    // reach later tests.
    ~variant_hook_guard_c() { servlib::storage_create_hook = saved_; }
    // A copy would put the hook back a second time, at its own end, so copying is ruled out.
    variant_hook_guard_c(const variant_hook_guard_c&) = delete;
    variant_hook_guard_c& operator=(const variant_hook_guard_c&) = delete;

private:
    servlib::storage_create_hook_t saved_;
};

// A save made elsewhere loads before this program saved anything: the
// attacks' start-up installs the variant's factory.
TEST_F(VariantTest, TheStartUpInstallReadsVariantsBeforeAnySave) {
    // The bytes outlive the inner block, while the folder and its items do not. What is loaded
    // later can therefore come from the bytes alone.
    servlib::stream_output_memory_c<256> out;
    {
        servlib::storage_folder_c folder("values");
        auto* n = new storage_variant_c("n");
        n->set_number(-4.25f);
        folder.add(n);
        auto* t = new storage_variant_c("t");
        t->set_text("word");
        folder.add(t);
        ASSERT_TRUE(folder.save(out, 0));
    }
    variant_hook_guard_c guard;
    // Cleared after the save, so whatever the save did to the hook is undone and the second load
    // depends on attacks_install for its factory.
    servlib::storage_create_hook = nullptr;
    {
        // Without the factory the record is refused.
        servlib::stream_input_memory_c in(out.data(), out.size());
        servlib::storage_folder_c back;
        EXPECT_FALSE(back.load(in, 0));
    }
    attacks_install();
    // The creators are static state which the guard does not cover, so the moveattack entry is
    // cleared by hand.
    aa_attack_c::set_creator("moveattack", nullptr);
    // A new stream starts at the first byte again; the refused load had its own.
    servlib::stream_input_memory_c in(out.data(), out.size());
    servlib::storage_folder_c back;
    ASSERT_TRUE(back.load(in, 0));
    const auto* n = dynamic_cast<const storage_variant_c*>(back.find_item("n"));
    const auto* t = dynamic_cast<const storage_variant_c*>(back.find_item("t"));
    ASSERT_NE(n, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(n->number(), -4.25f);
    EXPECT_FALSE(n->is_text());
    EXPECT_TRUE(t->is_text());
    EXPECT_STREQ(t->get_str().c_str(), "word");
}

// A save holds no addresses: a value linked to a cell and a unit writes the
// same bytes as its twin without links.
TEST_F(VariantTest, ASaveHoldsNoLinks) {
    matest::unit_s u = unit(1, 33);
    struct case_s {
        const char* name;
        chesscell_c* cell;
        client_arena_actor_c* unit;
    };
    const case_s cases[] = {
        {"a cell", cell(12), nullptr},
        {"a unit", nullptr, u.client},
        {"both", cell(12), u.client},
    };
    // Has the same name and number as each linked variant below, which leaves the links as the one
    // difference between the saves.
    storage_variant_c plain("n");
    plain.set_number(2.5f);
    servlib::stream_output_memory_c<64> plain_out;
    ASSERT_TRUE(plain.save(plain_out, 0));
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.name);
        storage_variant_c linked("n");
        linked.set_number(2.5f);
        linked.set_cell(c.cell);
        linked.set_unit(c.unit);
        // Proves that the links were really set; without this the byte comparison would also pass
        // if the setters did nothing.
        ASSERT_EQ(linked.cell(), c.cell);
        ASSERT_EQ(linked.unit(), c.unit);
        servlib::stream_output_memory_c<64> out;
        ASSERT_TRUE(linked.save(out, 0));
        ASSERT_EQ(out.size(), plain_out.size());
        EXPECT_EQ(std::memcmp(out.data(), plain_out.data(), out.size()), 0);
        // The last eight bytes stand where the links were: zero.
        const auto* bytes = static_cast<const unsigned char*>(out.data());
        // Equal bytes alone would not show that the link fields are zero, so they are checked
        // directly. The sizes are unsigned, so the loop counts on a record of at least eight
        // bytes.
        for (std::size_t i = out.size() - 8; i < out.size(); ++i) EXPECT_EQ(bytes[i], 0u) << i;
    }
}

}  // namespace
