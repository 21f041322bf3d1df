// The leaf condition kinds of the scenario library: VAR's comparisons and
// sources, QUEST and QONLINE against the running pool, SCRIPT through the
// game's Lua state, RND on the core's random state, CEC, KEYPRESSED, and
// the storage form of each.
#include "game/scenario/condition_kinds.h"

#include "game/core/key_state.h"
#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"

#include "engine/qvt/lua/lua_stack.h"
#include "engine/servlib/maths/random.h"

#include "tests/game/logic/item_templates_double.h"
#include "tests/game/scenario/quest_fixture.h"
#include "tests/game/scenario/tree_bytes.h"

#include <cstring>
#include <set>


namespace {

using servlib::storage_folder_c;
using servlib::storage_name_t;

// Holds the Lua state by value, so the state lives exactly as long as the session that with_lua
// gives to core.
class kinds_test_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lua_funcset_c lua;
};

// A counter item whose count is 25 on every unit.
class kinds_test_counters_c final : public itemdouble::PlainCounters {
public:
    using PlainCounters::PlainCounters;
    std::int32_t kind(const item_builder_c*) const override { return item_kind_counter; }
    std::int32_t default_count(const item_builder_c*) const override { return 25; }
};

// The key source is a plain function pointer and cannot capture anything, so the held keys live in
// a static that the source and the tests share.
std::set<int>& held_keys() {
    static std::set<int> keys;
    return keys;
}
bool kinds_test_key_source(int vk) { return held_keys().count(vk) != 0; }

class ConditionKindsTest : public questtest::quest_test_c {
protected:
    void SetUp() override {
        quest_test_c::SetUp();
        self = add_unit("self");
        other = add_unit("other");
        // Only self is filled in; the context has no quest until a test sets one, and the QUEST
        // test relies on that.
        ctx.self = self;
        held_keys().clear();
    }
    void TearDown() override {
        // The source is set through a free function and would stay in force for the next test, so
        // it is taken out here.
        set_key_state_source(nullptr);
        quest_test_c::TearDown();
    }
    // A condition of the kind folder (owned) as loaded.
    static std::unique_ptr<condition_simple_c> load(storage_folder_c* owned) {
        // The folder is freed on return, so the condition has to keep what it needs from load; its
        // check comes after that.
        std::unique_ptr<storage_folder_c> folder(owned);
        auto condition = condition_create(*folder);
        EXPECT_NE(condition, nullptr) << folder->name().c_str();
        return condition;
    }
    // Adds var, val, op and luo in the order the kind saves them, because the round trip compares
    // bytes. A null op or luo leaves that key out.
    static storage_folder_c* var_folder(const char* var, const char* op, const char* val, const char* luo = nullptr) {
        auto* f = new storage_folder_c("VAR");
        f->add(new servlib::storage_str_c("var", var));
        f->add(new servlib::storage_str_c("val", val));
        if (op != nullptr) f->add(new servlib::storage_str_c("op", op));
        if (luo != nullptr) f->add(new servlib::storage_str_c("luo", luo));
        return f;
    }
    void set_text(logic_unit_c* unit, const char* name, const char* text) {
        // The variable is made on first use only; later calls replace its text, so a loop can go
        // on using one name.
        if (unit->vars().find(name) == nullptr)
            unit->vars().put(std::make_unique<logic_var_c>(storage_name_t(name), 0u), storage_name_t(name));
        unit->vars().find(name)->set_str(unit, storage_name_t(text));
    }
    lua_funcset_c& with_lua() {
        auto made = std::make_unique<kinds_test_session_c>();
        // The raw pointer is taken before the move because core owns the session afterwards, and
        // init then runs on the installed object.
        kinds_test_session_c* session = made.get();
        core->session = std::move(made);
        session->lua.init();
        return session->lua;
    }

    logic_unit_c* self = nullptr;
    logic_unit_c* other = nullptr;
    condition_ctx_s ctx;
};

// Text that is not a plain number reads as 0, which covers "1a", " 1" and "+1". A second point is
// passed over while the digits after it go on as decimals, so "1.2.5" reads as 1.25.
TEST_F(ConditionKindsTest, VarNumberReadingAndComparisons) {
    const struct {
        const char* text;
        float value;
    } numbers[] = {
        {"10", 10.0f}, {"9.5", 9.5f},  {"-2.25", -2.25f}, {"1a", 0.0f}, {"", 0.0f},
        {"-", 0.0f},   {"1.2.5", 1.25f}, {".5", 0.5f},    {" 1", 0.0f}, {"+1", 0.0f},
    };
    for (const auto& n : numbers) EXPECT_EQ(cs_var_c::to_float(n.text), n.value) << n.text;

    // The ops starting with n compare the texts as numbers: nm is greater, nl is less, ne is
    // equal. So "1a" nm "9.5" asks whether 0 is above 9.5 and is false. The ops starting with s
    // compare text: sc looks for the right side within the left, sb looks at the start of the
    // left, and se wants equal text, case included.
    const struct {
        const char* left;
        const char* op;
        const char* right;
        bool holds;
    } cases[] = {
        {"10", "nm", "9.5", true},  {"1a", "nm", "9.5", false}, {"9", "nm", "9.5", false},
        {"-3", "nl", "-2", true},   {"0", "ne", "", true},       {"1.25", "ne", "1.2.5", true},
        {"abc", "sc", "", false},   {"", "sc", "", true},        {"abcd", "sc", "bc", true},
        {"abc", "sb", "", true},    {"", "sb", "a", false},      {"abc", "sb", "ab", true},
        {"", "se", "", true},       {"x", "se", "x", true},      {"x", "se", "X", false},
    };
    for (const auto& c : cases) {
        set_text(self, "v", c.left);
        auto condition = load(var_folder("v", c.op, c.right));
        ASSERT_NE(condition, nullptr);
        EXPECT_EQ(condition->check(ctx), c.holds) << c.left << " " << c.op << " " << c.right;
    }
    EXPECT_TRUE(scenario_reports().empty());
}

TEST_F(ConditionKindsTest, VarSourcesSelectorsAndUnknownOp) {
    // A missing variable reads empty; an item name with a parameter reads the
    // unit's item query; "$all" selects no single unit.
    kinds_test_counters_c templates({"gold"});
    // Only other has "v" during the loop, so the "$self" row finds no variable and does not equal
    // 7, while the "other" row shows that luo moves the lookup to that unit.
    set_text(other, "v", "7");
    const struct {
        const char* var;
        const char* op;
        const char* val;
        const char* luo;
        bool holds;
    } cases[] = {
        {"missing", "se", "", nullptr, true},   {"gold.count", "ne", "25", nullptr, true},
        {"gold.count", "nm", "25", nullptr, false}, {"v", "ne", "7", "other", true},
        {"v", "ne", "7", "$self", false},       {"v", "ne", "7", "$all", false},
        {"v", "ne", "7", "nosuchunit", false},
    };
    for (const auto& c : cases) {
        auto condition = load(var_folder(c.var, c.op, c.val, c.luo));
        EXPECT_EQ(condition->check(ctx), c.holds) << c.var << " " << c.op << " " << c.val;
    }

    scenario_reports().clear();
    // Equal values make the fallback visible: 3 equals 3 holds, whereas the op's apparent meaning
    // of greater would give false.
    set_text(self, "v", "3");
    auto unknown = load(var_folder("v", "gt", "3"));
    EXPECT_TRUE(reported("unknown varcondition op tag: gt"));
    EXPECT_TRUE(unknown->check(ctx));  // "ne" was used
    // The replacement is what gets saved, so loading and saving such a folder does not give back
    // its old op.
    EXPECT_EQ(unknown->save()->get_str("op"), storage_name_t("ne"));
    scenario_reports().clear();
    load(var_folder("v", nullptr, "3"));
    EXPECT_TRUE(reported("unknown varcondition op tag: "));
}

TEST_F(ConditionKindsTest, QuestNodesAndQuestStatesInTheRunningPool) {
    quest_pool_install();
    auto* server = ModuleLogicServer_c::instance();
    ASSERT_NE(running_quest_pool(), nullptr);
    (void)server;
    // The quests are loaded into a pool of their own and then added to the running one. States are
    // set on the running pool's entries, since those are the ones the conditions look up.
    quest_pool_c library;
    auto folder = std::make_unique<storage_folder_c>("quest");
    for (std::uint32_t uid : {12u, 13u, 14u, 15u})
        folder->add(questtest::quest_folder(uid, 0, 1, {0, 0}, {}));
    library.load(*folder, false);
    for (std::uint32_t uid : {12u, 13u, 14u, 15u}) running_quest_pool()->add(*library.find(uid));
    running_quest_pool()->find(12)->set_node_active("n1", true);
    running_quest_pool()->find(12)->sta = quest_c::kActive;
    running_quest_pool()->find(13)->sta = quest_c::kFailed;
    running_quest_pool()->find(14)->sta = quest_c::kCompleted;
    running_quest_pool()->find(15)->sta = quest_c::kClosed;

    // Here c is the wanted node state, u the quest and h the node. Node n1 was switched on, so it
    // holds for c 1 and fails for c 0; n0 was left alone and gives the opposite.
    auto quest = [&](std::uint32_t c, std::uint32_t u, const char* h) {
        auto* f = new storage_folder_c("QUEST");
        f->add(new servlib::storage_uint_c("c", c));
        f->add(new servlib::storage_uint_c("u", u));
        f->add(new servlib::storage_str_c("h", h));
        return load(f)->check(ctx);
    };
    EXPECT_TRUE(quest(1, 12, "n1"));
    EXPECT_FALSE(quest(0, 12, "n1"));
    EXPECT_TRUE(quest(0, 12, "n0"));
    EXPECT_FALSE(quest(1, 12, "n0"));
    EXPECT_FALSE(quest(1, 99, "n0"));  // not in the pool: false either way
    EXPECT_FALSE(quest(0, 99, "n0"));
    EXPECT_FALSE(quest(0, 0, "n0"));   // no context quest
    // A u of 0 means the context's quest. The lambda holds ctx by reference, so setting the quest
    // here changes the answer of the next call.
    ctx.quest = running_quest_pool()->find(12);
    EXPECT_TRUE(quest(1, 0, "n1"));

    // QONLINE: rows of "s" against quests 12 (active), 13 (failed), 14
    // (completed), 15 (closed) and 99 (absent).
    const std::uint32_t uids[] = {12, 13, 14, 15, 99};
    // Values 0, 2, 3 and 4 ask for active, completed, failed and closed, and 1 asks for a quest
    // that is absent. Value 5 accepts failed, completed and closed alike but not an absent quest,
    // and 6 holds for none of the five.
    const struct {
        std::uint32_t s;
        bool holds[5];
    } rows[] = {
        {0, {true, false, false, false, false}}, {1, {false, false, false, false, true}},
        {2, {false, false, true, false, false}}, {3, {false, true, false, false, false}},
        {4, {false, false, false, true, false}}, {5, {false, true, true, true, false}},
        {6, {false, false, false, false, false}},
    };
    for (const auto& row : rows)
        for (int i = 0; i < 5; ++i) {
            auto* f = new storage_folder_c("QONLINE");
            f->add(new servlib::storage_uint_c("u", uids[i]));
            f->add(new servlib::storage_uint_c("s", row.s));
            EXPECT_EQ(load(f)->check(ctx), row.holds[i]) << "s " << row.s << " quest " << uids[i];
        }
}

TEST_F(ConditionKindsTest, ScriptAnswersOnlyBooleansAndRestoresTheStacks) {
    lua_funcset_c& lua = with_lua();
    lua_State* state = lua.GetLuaStateMachine();
    const char* source =
        "function yes(p) return p == 'go' end\n"
        "function number(p) return 1 end\n"
        "function fails(p) error('broken') end\n"
        "function length(p) return string.len(p) == 255 end\n";
    ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=test"), 0);
    ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0);
    // Taken after the chunk has run and left no results, so each case below must bring the stack
    // back to exactly this height.
    const int top = lua_gettop(state);

    // 400 characters go in, but the script counts 255 and answers true, so a long parameter is cut
    // without a report and the call still goes through.
    const std::string long_par(400, 'x');
    // Only a boolean result counts as an answer. The function number returns 1, which Lua itself
    // would treat as true, yet the condition is false and reports a failure; "yes" with "stop" is
    // an ordinary false and reports nothing.
    const struct {
        const char* fn;
        std::string par;
        bool holds;
        bool reports;
    } cases[] = {
        {"yes", "go", true, false},     {"yes", "stop", false, false}, {"number", "", false, true},
        {"fails", "a", false, true},    {"missing", "b", false, true}, {"length", long_par, true, false},
    };
    for (const auto& c : cases) {
        scenario_reports().clear();
        DAchtungRecentTexts().clear();
        auto* f = new storage_folder_c("SCRIPT");
        f->add(new servlib::storage_str_c("fn", c.fn));
        f->add(new servlib::storage_str_c("par", c.par.c_str()));
        auto condition = load(f);
        EXPECT_EQ(condition->check(ctx), c.holds) << c.fn;
        const std::string text = std::string("LUA function execution failed: ") + c.fn + "(" + c.par + ")";
        EXPECT_EQ(reported(text), c.reports) << c.fn;
        // These hold for the failing rows as well: a script error or a missing function must leave
        // both context stacks empty, just as success does.
        EXPECT_EQ(lua.depth(lua_context_e::LOGIC), 0u);
        EXPECT_EQ(lua.depth(lua_context_e::OBJ), 0u);
        EXPECT_EQ(lua_gettop(state), top);
    }
}

// This test does not call with_lua, so the script cannot run and the condition answers false. The
// folder has no "par" key, so the report shows nothing between the brackets.
TEST_F(ConditionKindsTest, ScriptWithoutLuaStateFails) {
    auto* f = new storage_folder_c("SCRIPT");
    f->add(new servlib::storage_str_c("fn", "yes"));
    EXPECT_FALSE(load(f)->check(ctx));
    EXPECT_TRUE(reported("LUA function execution failed: yes()"));
}

TEST_F(ConditionKindsTest, RandomDrawsFromTheCoreState) {
    auto random = [&](float p) {
        auto* f = new storage_folder_c("RND");
        f->add(new servlib::storage_float_c("p", p));
        return load(f);
    };
    core->random_state = 4321;
    auto half = random(0.5f);
    // The mirror starts from the same seed and steps through the same generator. Equal answers
    // confirm that the condition holds when p is above the draw, and the equal end state confirms
    // that checks use up the core's random state at the same pace as this loop.
    std::uint32_t mirror = 4321;
    int held = 0;
    for (int i = 0; i < 200; ++i) {
        const bool expected = 0.5f > servlib::rand_range_f(&mirror, 0.0f, 1.0f);
        const bool got = half->check(ctx);
        EXPECT_EQ(got, expected) << i;
        held += got ? 1 : 0;
    }
    EXPECT_EQ(core->random_state, mirror);
    // These two guard the loop itself: if all 200 draws fell on one side of 0.5, the comparison
    // above would prove little.
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 200);
    // The comparison is strict, so p 0.0 cannot be above a draw from 0 upwards, while p 1.0 is
    // above each draw that is less than 1.
    auto always = random(1.0f);
    auto never = random(0.0f);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(always->check(ctx));
        EXPECT_FALSE(never->check(ctx));
    }
    // Made by name and never loaded: p 0.5.
    auto made = condition_create_by_name("RND");
    EXPECT_EQ(static_cast<cs_random_c&>(*made).p, 0.5f);
}

TEST_F(ConditionKindsTest, CustomEventNotCancelled) {
    self->cancel_custom_event(7);
    // Only event 7 was cancelled, so 3 holds, and so do the outlying values 500 and -1. Without a
    // self unit the answer is false, even for 3.
    const struct {
        std::int32_t ind;
        bool with_self;
        bool holds;
    } cases[] = {{7, true, false}, {3, true, true}, {500, true, true}, {-1, true, true}, {3, false, false}};
    for (const auto& c : cases) {
        auto* f = new storage_folder_c("CEC");
        f->add(new servlib::storage_int_c("ind", c.ind));
        condition_ctx_s context;
        context.self = c.with_self ? self : nullptr;
        EXPECT_EQ(load(f)->check(context), c.holds) << c.ind;
    }
}

TEST_F(ConditionKindsTest, SkillLevelsAgainstTheValue) {
    self->set_skill("leadership", 3);
    // The unit's level stands on the left: o 0 is equal, 1 greater, 2 less and 3 not equal, while
    // 4 gives false. Level 3 with o 1 and v 2 asks whether 3 is above 2. A skill that was not set
    // counts as 0, so "magic" against -1 fails for o 2 and holds for o 3. Without a unit the
    // answer is false, even where 3 would equal 3.
    const struct {
        std::uint32_t o;
        const char* skill;
        std::int32_t v;
        bool with_self;
        bool holds;
    } cases[] = {
        {0, "leadership", 3, true, true},  {0, "leadership", 2, true, false}, {1, "leadership", 2, true, true},
        {1, "leadership", 3, true, false}, {2, "leadership", 4, true, true},  {2, "leadership", 3, true, false},
        {3, "leadership", 2, true, true},  {3, "leadership", 3, true, false}, {0, "magic", 0, true, true},
        {2, "magic", -1, true, false},     {3, "magic", -1, true, true},      {4, "leadership", 3, true, false},
        {0, "leadership", 3, false, false},
    };
    for (const auto& c : cases) {
        auto* f = new storage_folder_c("SKILL");
        f->add(new servlib::storage_uint_c("o", c.o));
        f->add(new servlib::storage_str_c("s", c.skill));
        f->add(new servlib::storage_int_c("v", c.v));
        condition_ctx_s context;
        context.self = c.with_self ? self : nullptr;
        EXPECT_EQ(load(f)->check(context), c.holds) << c.o << " " << c.skill << " " << c.v;
    }
}

TEST_F(ConditionKindsTest, KeysHeldInOrderShiftControlAlt) {
    // Bit 1 is shift, 2 is control and 4 is alt, so fl 5 needs shift and alt. An fl of 2 fails
    // even with all three keys held: control does not count without the shift bit, and testing
    // each bit by itself would turn that row true. An fl of 0 fails too.
    const struct {
        std::uint32_t fl;
        std::set<int> held;
        bool source;
        bool holds;
    } cases[] = {
        {1, {kKeyShift}, true, true},
        {2, {kKeyShift, kKeyControl, kKeyAlt}, true, false},
        {3, {kKeyShift, kKeyControl}, true, true},
        {3, {kKeyShift}, true, false},
        {3, {kKeyControl}, true, false},
        {7, {kKeyShift, kKeyControl}, true, false},
        {7, {kKeyShift, kKeyControl, kKeyAlt}, true, true},
        {5, {kKeyShift, kKeyAlt}, true, true},
        {0, {kKeyShift}, true, false},
        {1, {kKeyShift}, false, false},  // no source: nothing held
    };
    for (const auto& c : cases) {
        // The set is replaced, not added to, so no key carries over from the row before.
        held_keys() = c.held;
        set_key_state_source(c.source ? &kinds_test_key_source : nullptr);
        auto* f = new storage_folder_c("KEYPRESSED");
        f->add(new servlib::storage_uint_c("fl", c.fl));
        EXPECT_EQ(load(f)->check(ctx), c.holds) << c.fl;
    }
}

TEST_F(ConditionKindsTest, EveryKindRoundTripsInKeyOrder) {
    // Each folder holds its keys in the save order, so load then save gives
    // the same folder back.
    auto expr = new storage_folder_c("EXPR");
    {
        cs_expression_c made;
        made.expression().add_word(5);
        made.expression().add_word(expr_c::kEndOfStatement);
        auto saved = made.save();
        // The items are cloned because saved still owns its own and frees them at the end of this
        // block, while expr is used further down.
        for (std::uint32_t i = 0; i < saved->count(); ++i) expr->add(saved->get(i)->clone());
    }
    // These stay raw pointers until the last loop wraps each one in a unique_ptr and frees it.
    std::vector<storage_folder_c*> folders = {expr, var_folder("v", "sc", "x", "$hero")};
    auto add = [&](const char* name, std::initializer_list<servlib::storage_item_base_c*> items) {
        auto* f = new storage_folder_c(name);
        for (auto* item : items) f->add(item);
        folders.push_back(f);
    };
    add("QUEST", {new servlib::storage_uint_c("c", 0), new servlib::storage_uint_c("u", 12),
                  new servlib::storage_str_c("h", "n1")});
    add("QONLINE", {new servlib::storage_uint_c("u", 3), new servlib::storage_uint_c("s", 4)});
    add("SCRIPT", {new servlib::storage_str_c("fn", "f"), new servlib::storage_str_c("par", "p")});
    add("RND", {new servlib::storage_float_c("p", 0.25f)});
    add("CEC", {new servlib::storage_int_c("ind", -1)});
    add("SKILL", {new servlib::storage_uint_c("o", 2), new servlib::storage_str_c("s", "magic"),
                  new servlib::storage_int_c("v", -4)});
    add("KEYPRESSED", {new servlib::storage_uint_c("fl", 3)});
    for (storage_folder_c* owned : folders) {
        std::unique_ptr<storage_folder_c> folder(owned);
        auto condition = condition_create(*folder);
        ASSERT_NE(condition, nullptr) << folder->name().c_str();
        // The condition is saved twice, here and for the byte comparison, so save must leave it
        // unchanged.
        EXPECT_TRUE(condition->save()->equals(*folder)) << folder->name().c_str();
        EXPECT_EQ(action_tree_bytes(*condition->save()), action_tree_bytes(*folder)) << folder->name().c_str();
    }
}

}  // namespace
