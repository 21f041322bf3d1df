/*
 * Checks the logic actions that change unit variables and item counters, evaluate expressions,
 * call Lua functions and post custom events. Most tests build a storage folder named after an
 * action's tag or fill an action in directly, execute it with a parameter block, then look at what
 * it left behind: variables, counters, the stop flag, queued messages or reported texts. Saving is
 * checked too, both key by key and as a full load and save round trip. The tests share the
 * fixture's session, message queue and report log, so loops that count messages or search reports
 * clear them before each case.
 */
#include "game/actions/var_script_actions.h"

#include "tests/game/actions/actions_fixture.h"
#include "tests/game/logic/item_templates_double.h"
#include "tests/game/logic/item_templates_double.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using servlib::storage_folder_c;

namespace {

class VarActionsTest : public actions_test_c {};

// The folder's own name selects the action type, and the same folder is then read for its
// settings. The folder stays with the caller, and the result is null when create makes no action
// for that name.
std::unique_ptr<logic_action_c> load_action(const storage_folder_c& folder) {
    auto action = logic_action_c::create(folder.name().c_str());
    if (action) action->load(folder);
    return action;
}

// Builds the folder a MODIFY_VAR action loads from. Each mod becomes a string child whose name is
// the variable and whose text is the op tag, a slash and the operand, such as gold with add/5. A
// null tgt leaves the key out altogether, so that loading falls back to its default. The caller
// owns the returned folder and must hold it in a smart pointer or add it to a parent.
storage_folder_c* modify_var(const char* tgt, std::uint32_t fl, std::initializer_list<std::pair<const char*, const char*>> mods) {
    auto* f = new storage_folder_c("MODIFY_VAR");
    if (tgt != nullptr) f->add(new servlib::storage_str_c("tgt", tgt));
    f->add(new servlib::storage_uint_c("fl", fl));
    auto* list = new storage_folder_c("mods");
    for (const auto& [name, text] : mods) list->add(new servlib::storage_str_c(name, text));
    f->add(list);
    return f;
}

// Plain counters that also store what is set, as the counters' rules do
// for a counter without limits.
class stored_counters_c final : public itemdouble::PlainCounters {
public:
    using PlainCounters::PlainCounters;
    // Writes the value into the item's own entry under the counter's name, so a later read of the
    // counter sees it, and resets the caller's change record. The unit, the builder and the last
    // flag play no part.
    void set_counter(item_counter_change_s& record, logic_unit_c*, const item_builder_c*, storage_folder_c& entry,
                     std::int32_t value, std::int32_t index, bool) const override {
        record = item_counter_change_s{};
        entry.put(new servlib::storage_int_c(item_counter_name(index), value));
    }
};

// Puts an item into the unit's .items variable, which holds a folder with one child folder per
// item, each with its count. The variable is made with an empty folder on first use; one that
// exists already must hold a folder, because the cast below does not check it.
void give_item(logic_unit_c* unit, const char* item, std::int32_t count) {
    logic_var_c* items = unit->vars().find(".items");
    if (items == nullptr) {
        unit->vars().put(std::make_unique<logic_var_c>(".items", logic_var_c::kUnitData), ".items");
        // The variable was handed over to the unit's set, so it is looked up again there before it
        // is filled.
        items = unit->vars().find(".items");
        std::unique_ptr<servlib::storage_item_base_c> folder(new storage_folder_c());
        items->set_item(unit, folder);
    }
    auto* entry = new storage_folder_c(item);
    entry->add(new servlib::storage_int_c("count", count));
    static_cast<storage_folder_c*>(items->value())->add(entry);
}

TEST_F(VarActionsTest, ModifyVarChangesVariablesAndItemCounters) {
    stored_counters_c templates({"sword"});
    logic_unit_c* self = add_unit("self");
    self->vars().put(std::make_unique<logic_var_c>("gold", 0), "gold");
    self->vars().find("gold")->set_int(self, 10);
    self->vars().put(std::make_unique<logic_var_c>("level", 0), "level");
    self->vars().find("level")->set_str(self, "seven");
    give_item(self, "sword", 3);
    logic_unit_c* other = add_unit("other");

    struct case_s {
        logic_unit_c* unit;
        const char* name;
        const char* text;
        const char* variable;
        const char* expected;  // the variable's text afterwards
    };
    // The rows run in order on the same two units, and each starts from what the row before left.
    // The gold of self goes 10, 15, -5, stays -5 when junk adds 0, and ends as the text abc; the
    // gold of other starts from nothing and becomes 5.
    const case_s cases[] = {
        {self, "gold", "add/5", "gold", "15"},
        {other, "gold", "add/5", "gold", "5"},         // made when absent
        {self, "gold", "sub/20", "gold", "-5"},
        {self, ".copy", "set/var=level", "copy", "seven"},  // a name with an empty var part
        {self, "gold", "add/junk", "gold", "-5"},      // no number adds 0
        {self, "gold", "set/abc", "gold", "abc"},
    };
    for (const case_s& c : cases) {
        // The target is given by name while self stays the executing unit, so the row for other
        // shows that tgt, not self, decides whose variable changes.
        std::unique_ptr<storage_folder_c> f(modify_var(c.unit->name().c_str(), 0, {{c.name, c.text}}));
        auto action = load_action(*f);
        la_execute_params_s params;
        params.self = self;
        action->execute(params);
        const logic_var_c* v = c.unit->vars().find(c.variable);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(std::string(v->get_str_value().c_str()), c.expected) << c.name << " " << c.text;
        EXPECT_EQ(params.stop, 0);
    }

    // Item counters: count goes down; another counter is refused when
    // written back, and changes nothing.
    std::unique_ptr<storage_folder_c> f(modify_var(nullptr, 0, {{"sword.count", "sub/1"}, {"sword.weight", "add/2"}}));
    auto action = load_action(*f);
    la_execute_params_s params;
    params.self = self;
    action->execute(params);
    EXPECT_EQ(self->item_counter_value("sword", "count"), 2);
    EXPECT_EQ(self->item_counter_value("sword", "weight"), 0);
    EXPECT_TRUE(reported("Unknown item value: weight"));

    // No unit: nothing.
    std::unique_ptr<storage_folder_c> none(modify_var("nobody", 0, {{"gold", "add/1"}}));
    la_execute_params_s empty;
    load_action(*none)->execute(empty);
    // The text abc left by the last table row is still there, so the add did not fall through to
    // another unit.
    EXPECT_EQ(std::string(self->vars().find("gold")->get_str_value().c_str()), "abc");
}

TEST_F(VarActionsTest, ModifyVarOpTagsFlagAndStorage) {
    // An unknown tag warns at load time and acts as set.
    std::unique_ptr<storage_folder_c> f(modify_var(nullptr, 1, {{"gold", "mul/2"}, {"x", "add"}}));
    // The warning has to be there before anything executes, which is why it is checked straight
    // after loading.
    auto action = load_action(*f);
    EXPECT_TRUE(reported("unknown varmod op tag: mul"));
    logic_unit_c* self = add_unit("self");
    la_execute_params_s params;
    params.self = self;
    action->execute(params);
    EXPECT_EQ(std::string(self->vars().find("gold")->get_str_value().c_str()), "2");
    // The text for x has no slash, so it is the op add with an empty operand: the missing variable
    // is made and 0 is added to it.
    EXPECT_EQ(self->vars().find("x")->get_int(-1), 0);

    // fl bit 0: the icon refresh message to the unit.
    auto queue = posted();
    // Two variables were changed, yet only one message is queued: the refresh belongs to the whole
    // action, not to each change.
    ASSERT_EQ(queue->count(), 1u);
    const auto* m = static_cast<const storage_folder_c*>(queue->get(0));
    EXPECT_EQ(std::string(m->get_str("msg").c_str()), "internal message");
    EXPECT_EQ(m->get_uint("tgt"), 1u);
    EXPECT_EQ(std::string(m->get_str("tlu").c_str()), "self");
    EXPECT_EQ(m->find_item("slu"), nullptr);

    // Saved: "tgt", "fl", "mods" with op tags; absent keys give "$self", 0.
    auto saved = action->save();
    EXPECT_EQ(std::string(saved->get_str("tgt").c_str()), "$self");
    const storage_folder_c* mods = saved->find_folder("mods");
    ASSERT_NE(mods, nullptr);
    // A name without a dot is saved with an empty first part, so gold comes back as .gold. The
    // texts are rebuilt from the parsed op: mul/2 is saved as set/2, and the bare add gains its
    // slash.
    EXPECT_EQ(std::string(mods->get(0)->name().c_str()), ".gold");
    EXPECT_EQ(std::string(mods->get(0)->get_str().c_str()), "set/2");
    EXPECT_EQ(std::string(mods->get(1)->get_str().c_str()), "add/");
}

struct varmod_fatal_s : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST_F(VarActionsTest, ModifyVarNonStringChildIsFatal) {
    FatalErrorHooks hooks;
    // Throwing from the hook leaves the load by unwinding, so the test can read the message and go
    // on. The separate exception type keeps the catch below from taking any other runtime error
    // for the fatal stop.
    hooks.unwind = [](const char* text) { throw varmod_fatal_s(text); };
    SetFatalErrorHooks(hooks);
    std::unique_ptr<storage_folder_c> f(modify_var(nullptr, 0, {}));
    f->find_folder("mods")->add(new servlib::storage_int_c("gold", 5));
    try {
        load_action(*f);
        ADD_FAILURE() << "no fatal stop";
    } catch (const varmod_fatal_s& e) {
        // Searching backwards from position 0 can only match at the start, so this compares the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(std::string(e.what()).rfind("NULL pointer conversion: logic_action_modify_var:", 0), 0u) << e.what();
    }
    // The hooks outlive the test, so they are set back to the defaults for the tests that follow.
    SetFatalErrorHooks(FatalErrorHooks{});
}

TEST(VarActionsDeathTest, ModifyVarNonStringChildEndsTheProgram) {
    // In this style the child process starts the test program afresh and runs this test from its
    // beginning. There is no fixture here, so the lambda installs the actions itself before it
    // creates one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        actions_install();
        storage_folder_c f("MODIFY_VAR");
        auto* mods = new storage_folder_c("mods");
        mods->add(new storage_folder_c("gold"));
        f.add(mods);
        logic_action_c::create("MODIFY_VAR")->load(f);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
}

TEST_F(VarActionsTest, ExpressionTermStopsByItsVariableAndTheFactorComesBack) {
    struct case_s {
        const char* assigned;
        const char* term;
        std::uint32_t factor;
        std::uint8_t stop;
        std::int32_t value;
    };
    // The term stops the run only when it names a variable whose value is not zero after the
    // evaluation. With factor 3, factor * 2 sets done to 6 and stops; with 1 + nothing is
    // assigned, done keeps its 0 and the run goes on.
    const case_s cases[] = {
        {"0", "done", 1, 0, 0},
        {"1", "done", 1, 1, 1},
        {"1", "other", 1, 0, 1},       // no variable of that name
        {"1", "", 1, 0, 1},            // no term
        {"factor * 2", "done", 3, 1, 6},
        {"1 +", "done", 3, 0, 0},      // a parse error leaves the variable as it is
    };
    for (const case_s& c : cases) {
        logic_action_expression_c action;
        auto var = std::make_unique<expr_var_const_c>(0);
        var->set_name("done");
        const std::uint32_t v = action.expression.add_var(std::move(var));
        // The three words spell done = assigned text, in that order: the variable, the assignment,
        // then the piece to parse.
        for (std::uint32_t w : {v, expr_c::kAssign, action.expression.add_piece(c.assigned)}) action.expression.add_word(w);
        action.term = c.term;
        la_execute_params_s params;
        params.factor = c.factor;
        action.execute(params);
        EXPECT_EQ(params.stop, c.stop) << c.assigned << " " << c.term;
        EXPECT_EQ(action.expression.var(0)->value(), c.value) << c.assigned;
        // The factor is read through a free function, not from the action, so the 3 of the last
        // rows must not stay set for later expressions.
        EXPECT_EQ(expr_factor(), 1) << c.assigned;
    }
}

TEST_F(VarActionsTest, ExecuteScriptStopsOnTrueAndReportsEveryOtherAnswer) {
    ASSERT_TRUE(lua_run(R"(
        function yes(p) seen = p; return true end
        function no(p) return false end
        function nothing(p) end
        function number(p) return 1 end
        function fails(p) error('boom') end
        function arglen(p) n = string.len(p); return false end
        notfn = 5
    )"));
    logic_unit_c* self = add_unit("self");
    struct case_s {
        const char* fname;
        std::uint8_t stop;
        bool failed;
    };
    // Only a boolean true stops, and only a boolean false is a quiet no. The number 1, no result
    // at all, a raised error, a missing name and a global that is no function each count as a
    // failed call and leave stop at 0.
    const case_s cases[] = {
        {"yes", 1, false}, {"no", 0, false},      {"nothing", 0, true}, {"number", 0, true},
        {"fails", 0, true}, {"missing", 0, true}, {"notfn", 0, true},
    };
    lua_funcset_c& lua = session->lua;
    for (const case_s& c : cases) {
        scenario_reports().clear();
        DAchtungRecentTexts().clear();
        for (int i = 0; i < 16; ++i) GAchtung("filler %d", i);  // older texts out of the repeat table
        // Cleared again after the fillers, so that what is searched below comes from this execute
        // alone.
        scenario_reports().clear();
        logic_action_execute_script_c action;
        action.fname = c.fname;
        action.par = "hello";
        la_execute_params_s params;
        params.self = self;
        action.execute(params);
        EXPECT_EQ(params.stop, c.stop) << c.fname;
        EXPECT_EQ(reported(std::string("LUA function execution failed: ") + c.fname), c.failed) << c.fname;
        // Every context stack and the Lua stack itself must be empty again after each call, the
        // failing ones included, or leftovers would pile up from call to call.
        for (lua_context_e s : {lua_context_e::LOGIC, lua_context_e::MESSAGE, lua_context_e::ATOM, lua_context_e::OBJ,
                                lua_context_e::BONUS})
            EXPECT_EQ(lua.depth(s), 0u) << c.fname;
        EXPECT_EQ(lua_gettop(lua.GetLuaStateMachine()), 0) << c.fname;
    }
    // Only the function yes stores its argument, so this shows that par reached the script.
    EXPECT_EQ(lua_global("seen"), "hello");

    // The argument is cut to 255 bytes.
    logic_action_execute_script_c longer;
    longer.fname = "arglen";
    longer.par = std::string(300, 'a').c_str();
    la_execute_params_s params;
    params.self = self;
    longer.execute(params);
    EXPECT_EQ(lua_global("n"), "255");

    // A list goes on after a failure and ends at true.
    storage_folder_c list("actions");
    for (const char* name : {"fails", "yes", "no"}) {
        auto* a = new storage_folder_c("EXECUTE_SCRIPT");
        a->add(new servlib::storage_str_c("fname", name));
        list.add(a);
    }
    // The function no now counts its calls. It stands last in the list, after yes, so a count of 0
    // proves that the list ended there.
    ASSERT_TRUE(lua_run("calls = 0; function no(p) calls = calls + 1; return false end"));
    action_container_c container;
    container.load(&list);
    la_execute_params_s run;
    run.self = self;
    container.execute(run);
    EXPECT_EQ(run.stop, 1);
    EXPECT_EQ(lua_global("calls"), "0");
}

TEST_F(VarActionsTest, CustomEventPostsSendsCancelledAndClears) {
    logic_unit_c* self = add_unit("self");
    logic_unit_c* other = add_unit("other");
    struct case_s {
        const char* lu;
        std::int32_t idx;
        std::int32_t td;
        std::int32_t parameter;
        std::uint32_t delivery;
        const char* target;  // null: none
    };
    // With td 1 the index is posted negated, 4 as -4; with td 0 it goes out as it is. Every target
    // but $all gives delivery 1, even a name that no unit has, while $all gives 0 and no tlu.
    const case_s cases[] = {
        {"$self", 4, 1, -4, 1, "self"},
        {"other", 7, 0, 7, 1, "other"},
        {"$all", 3, 0, 3, 0, nullptr},
        {"nobody", 2, 0, 2, 1, nullptr},  // still posted, without target
    };
    for (const case_s& c : cases) {
        ModuleLogicServer_c::instance()->clear_messages();
        custom_event_core_s core;
        core.lu.text = c.lu;
        core.idx = c.idx;
        core.td = c.td;
        la_execute_params_s params;
        params.self = self;
        logic_action_custom_event_c::run(core, params);
        auto queue = posted();
        ASSERT_EQ(queue->count(), 1u) << c.lu;
        const auto* m = static_cast<const storage_folder_c*>(queue->get(0));
        EXPECT_EQ(std::string(m->get_str("msg").c_str()), "CUSTOM_EVENT");
        EXPECT_EQ(m->get_int("par"), c.parameter) << c.lu;
        EXPECT_EQ(m->get_uint("tgt"), c.delivery) << c.lu;
        EXPECT_EQ(std::string(m->get_str("slu").c_str()), "self");
        if (c.target != nullptr)
            EXPECT_EQ(std::string(m->get_str("tlu").c_str()), c.target);
        else
            EXPECT_EQ(m->find_item("tlu"), nullptr);
    }

    // Mode 2 clears the cancel mark and posts nothing.
    ModuleLogicServer_c::instance()->clear_messages();
    // The mark is set first so that there is something to clear. The parameters carry no self, so
    // the unit is found by its name alone.
    other->cancel_custom_event(9);
    logic_action_custom_event_c clear;
    clear.core.lu.text = "other";
    clear.core.idx = 9;
    clear.core.td = 2;
    la_execute_params_s params;
    clear.execute(params);
    EXPECT_FALSE(other->custom_event_canceled(9));
    EXPECT_EQ(posted()->count(), 0u);

    // Defaults: made -1, loaded from a folder without "idx" 0.
    auto made = logic_action_c::create("CUSTOM_EVENT");
    // The fallback 99 would show up if the key were missing, so -1 and later 0 are values that
    // were really saved.
    EXPECT_EQ(made->save()->get_int("idx", 99), -1);
    storage_folder_c empty("CUSTOM_EVENT");
    made->load(empty);
    auto saved = made->save();
    EXPECT_EQ(saved->get_int("idx", 99), 0);
    EXPECT_EQ(std::string(saved->get_str("lu").c_str()), "$self");
}

TEST_F(VarActionsTest, EveryTagRoundTripsByteIdentical) {
    storage_folder_c list("actions");
    list.add(modify_var("$hero", 1, {{"gold", "add/5"}, {"sword.count", "sub/1"}, {".x", "set/var=level"}}));
    auto* script = new storage_folder_c("EXECUTE_SCRIPT");
    script->add(new servlib::storage_str_c("fname", "f"));
    script->add(new servlib::storage_str_c("par", "p"));
    list.add(script);
    auto* event = new storage_folder_c("CUSTOM_EVENT");
    event->add(new servlib::storage_int_c("idx", 12));
    event->add(new servlib::storage_int_c("td", 1));
    event->add(new servlib::storage_str_c("lu", "$all"));
    list.add(event);
    logic_action_expression_c expression;
    auto var = std::make_unique<expr_var_const_c>(3);
    var->set_name("done");
    const std::uint32_t v = expression.expression.add_var(std::move(var));
    for (std::uint32_t w : {v, expr_c::kAssign, expression.expression.add_piece("1 + 2")}) expression.expression.add_word(w);
    expression.term = "done";
    list.add(expression.save().release());

    action_container_c first;
    first.load(&list);
    ASSERT_EQ(first.action_count(), 4u);
    auto once = first.save("actions");
    action_container_c second;
    second.load(once.get());
    auto twice = second.save("actions");
    // The two saves are compared with each other, not with the hand-built list, because the first
    // load already normalises it: gold, for one, is saved as .gold. After that, another load and
    // save must change nothing.
    EXPECT_EQ(action_tree_bytes(*once), action_tree_bytes(*twice));
    EXPECT_EQ(std::string(once->get(3)->name().c_str()), "EXPRESSION");
}

}  // namespace
