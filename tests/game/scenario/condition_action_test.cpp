/*
 * Tests how COMPLEX conditions and MULTIACTION lists are built from storage folders, run, saved
 * again and stopped on bad input. Helpers build the folder trees, condition_create or
 * action_container_c::load turns them into objects, and two test kinds placed in the RND and TIMER
 * rows record what really ran. Those records, g_checks and g_ran, are globals that SetUp clears,
 * and tests with several cases clear them again between cases. The kinds must be registered before
 * a tree that holds them is loaded, and TearDown takes them out.
 */
#include "game/scenario/condition.h"
#include "game/scenario/logic_action.h"

#include "tests/game/scenario/scenario_fixture.h"
#include "tests/game/scenario/tree_bytes.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;

// A leaf condition in the "RND" row: answers its key "v", counts its checks.
int g_checks = 0;
// The counter is global because these objects are made inside condition_create and sit below their
// parent, out of the test's reach.
class answer_condition_c final : public condition_simple_c {
public:
    answer_condition_c() : condition_simple_c(kind_rnd) {}
    bool check(const condition_ctx_s&) override {
        // Counting comes before the answer, so a child that its parent skips leaves no trace; this
        // makes short circuits visible.
        ++g_checks;
        return value_;
    }
    void load(const storage_folder_c& f) override { value_ = f.get_int("v") != 0; }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = condition_simple_c::save();
        f->add(new servlib::storage_int_c("v", value_ ? 1 : 0));
        return f;
    }
    bool value_ = false;
};

// An action in the "TIMER" row: logs its key "id", sets stop with "stop" 1.
std::vector<std::int32_t> g_ran;
class log_action_c final : public logic_action_c {
public:
    log_action_c() : logic_action_c(kind_timer) {}
    void execute(la_execute_params_s& p) override {
        // The id is logged before stop is raised, so an action that ends its list still shows up
        // in g_ran.
        g_ran.push_back(id_);
        if (stop_) p.stop = 1;
    }
    void load(const storage_folder_c& f) override {
        id_ = f.get_int("id");
        stop_ = f.get_int("stop") != 0;
    }
    std::unique_ptr<storage_folder_c> save() const override {
        auto f = logic_action_c::save();
        f->add(new servlib::storage_int_c("id", id_));
        f->add(new servlib::storage_int_c("stop", stop_ ? 1 : 0));
        return f;
    }
    std::int32_t id_ = 0;
    bool stop_ = false;
};

// Returns a raw pointer that the caller must put in a parent folder or a unique_ptr; the builders
// below follow the same rule.
storage_folder_c* leaf(bool value) {
    auto* f = new storage_folder_c("RND");
    f->add(new servlib::storage_int_c("v", value ? 1 : 0));
    return f;
}

storage_folder_c* complex_folder(std::int32_t lf, std::initializer_list<storage_folder_c*> children) {
    auto* f = new storage_folder_c("COMPLEX");
    auto* conds = new storage_folder_c("conds");
    for (auto* c : children) conds->add(c);
    f->add(conds);
    f->add(new servlib::storage_int_c("lf", lf));
    return f;
}

storage_folder_c* log_action(std::int32_t id, bool stop = false) {
    auto* f = new storage_folder_c("TIMER");
    f->add(new servlib::storage_int_c("id", id));
    f->add(new servlib::storage_int_c("stop", stop ? 1 : 0));
    return f;
}

// Adds the keys in the order actions, cond, term, which the byte comparison with a saved list
// depends on. A null cond leaves the "cond" folder out, which is a different input from a
// condition that answers false.
storage_folder_c* multi(std::initializer_list<storage_folder_c*> actions, storage_folder_c* cond, std::int32_t term) {
    auto* f = new storage_folder_c("MULTIACTION");
    auto* list = new storage_folder_c("actions");
    for (auto* a : actions) list->add(a);
    f->add(list);
    if (cond != nullptr) {
        auto* c = new storage_folder_c("cond");
        c->add(cond);
        f->add(c);
    }
    f->add(new servlib::storage_int_c("term", term));
    return f;
}

class ScenarioFrameTest : public scenario_test_c {
protected:
    void SetUp() override {
        scenario_test_c::SetUp();
        condition_register_kind(condition_simple_c::kind_rnd, [] {
            return std::unique_ptr<condition_simple_c>(new answer_condition_c);
        });
        logic_action_register_kind(logic_action_c::kind_timer,
                                   [] { return std::unique_ptr<logic_action_c>(new log_action_c); });
        g_checks = 0;
        g_ran.clear();
    }
    void TearDown() override {
        condition_register_kind(condition_simple_c::kind_rnd, nullptr);
        logic_action_register_kind(logic_action_c::kind_timer, nullptr);
        // The hooks are set through a free function and outlast the fixture object; a throwing
        // hook left in place would reach later tests.
        SetFatalErrorHooks(FatalErrorHooks{});
        scenario_test_c::TearDown();
    }
    // Takes ownership of the folder and frees it on return. EXPECT_TRUE does not leave the
    // function, so the null test in the return is still needed.
    static bool check(storage_folder_c* owned) {
        std::unique_ptr<storage_folder_c> f(owned);
        auto c = condition_create(*f);
        EXPECT_TRUE(c);
        return c && c->check(condition_ctx_s{});
    }
};

TEST_F(ScenarioFrameTest, ComplexFunctionsAndShortCircuits) {
    // The rows fit 0 as OR, 1 as AND and 2 as odd parity, with 3, 4 and 5 as their negations. With
    // no children AND gives true, so lf 4 gives false. Values such as 7 and -1 give false without
    // checking a child.
    const struct {
        std::int32_t lf;
        std::vector<bool> children;
        bool result;
        int checks;
    } cases[] = {
        {0, {}, false, 0},           {3, {}, true, 0},
        {1, {}, true, 0},            {4, {}, false, 0},
        {2, {}, false, 0},           {5, {}, true, 0},
        {0, {false, true, true}, true, 2},
        {1, {false, true}, false, 1},  // AND stops at the first false child
        {1, {true, true}, true, 2},
        {4, {true, false, true}, true, 2},
        {2, {true, true, true}, true, 3},
        {5, {true, true, true}, false, 3},
        {7, {true}, false, 0},
        {-1, {true}, false, 0},
    };
    // For lf 0 with false, true, true the second child settles the result, so two checks are
    // counted. Parity has no early end: with three true children each one flips the result, so all
    // three are checked.
    for (const auto& c : cases) {
        g_checks = 0;
        auto* f = complex_folder(c.lf, {});
        auto* conds = f->find_folder("conds");
        for (bool v : c.children) conds->add(leaf(v));
        EXPECT_EQ(check(f), c.result) << "lf " << c.lf << " children " << c.children.size();
        EXPECT_EQ(g_checks, c.checks) << "lf " << c.lf;
    }
}

// An unknown child is reported and dropped without failing its parent: of the three children the
// leaf and the nested COMPLEX remain, so the count is 2.
TEST_F(ScenarioFrameTest, ComplexSavesAndUnknownChildrenAreLeftOut) {
    std::unique_ptr<storage_folder_c> f(
        complex_folder(1, {leaf(true), new storage_folder_c("NOSUCH"), complex_folder(0, {leaf(false)})}));
    auto c = condition_create(*f);
    ASSERT_TRUE(c);
    EXPECT_TRUE(reported("Action not found: NOSUCH"));
    EXPECT_TRUE(reported("Unknown logic action: NOSUCH"));
    auto* cx = static_cast<condition_complex_c*>(c.get());
    ASSERT_EQ(cx->count(), 2u);
    auto saved = c->save();
    EXPECT_EQ(saved->name(), "COMPLEX");
    EXPECT_EQ(saved->get(0)->name(), "conds");
    EXPECT_EQ(saved->get(1)->name(), "lf");
    // The saved tree has already lost NOSUCH, so it is compared with a second load and save of
    // itself, not with the input folder.
    auto again = condition_create(*saved);
    EXPECT_EQ(action_tree_bytes(*again->save()), action_tree_bytes(*saved));
    // Rows of kinds not built here are known names that say so.
    scenario_reports().clear();
    EXPECT_FALSE(condition_create_by_name("PLATFORM"));
    EXPECT_TRUE(reported("Condition kind not available: PLATFORM"));
    EXPECT_FALSE(condition_create_by_name("complex"));
    EXPECT_TRUE(reported("Action not found: complex"));
}

TEST_F(ScenarioFrameTest, DeepNestingIsCutOnLoad) {
    storage_folder_c* inner = leaf(true);
    // Each pass makes the tree so far the only child of a new one, giving 200 levels around one
    // leaf. The cut falls below the top, so the outer condition still exists.
    for (int i = 0; i < 200; ++i) inner = complex_folder(1, {inner});
    std::unique_ptr<storage_folder_c> top(inner);
    auto c = condition_create(*top);
    ASSERT_TRUE(c);
    EXPECT_TRUE(reported("Conditions nested too deeply, left out: COMPLEX"));

    storage_folder_c* act = log_action(1);
    for (int i = 0; i < 200; ++i) act = multi({act}, leaf(true), 0);
    std::unique_ptr<storage_folder_c> list(new storage_folder_c("actions"));
    list->add(act);
    action_container_c container;
    container.load(list.get());
    EXPECT_EQ(container.action_count(), 1u);
    EXPECT_TRUE(reported("Actions nested too deeply, left out: MULTIACTION"));
}

TEST_F(ScenarioFrameTest, ListsRunInOrderAndStopsEndEveryEnclosingList) {
    std::unique_ptr<storage_folder_c> list(new storage_folder_c("actions"));
    list->add(log_action(1));
    list->add(new servlib::storage_int_c("not a folder", 3));  // skipped silently
    // With both conditions true, 2 and 3 run, then term 1 of the inner list sets stop. That skips
    // 4, and as the outer list sees the same stop, 5 is skipped too.
    list->add(multi({log_action(2), multi({log_action(3)}, leaf(true), 1), log_action(4)}, leaf(true), 0));
    list->add(log_action(5));
    list->add(new storage_folder_c("timer"));  // lower case: unknown
    action_container_c container;
    container.load(list.get());
    EXPECT_TRUE(reported("Action not found: timer"));
    EXPECT_TRUE(reported("Unknown logic action: timer"));
    // Five children were added; the integer and the unknown folder give no action, which leaves 1,
    // the MULTIACTION and 5.
    ASSERT_EQ(container.action_count(), 3u);
    la_execute_params_s p;
    container.execute(p);
    EXPECT_EQ(g_ran, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(p.stop, 1);
    g_ran.clear();
    container.execute(p);  // stop already set
    EXPECT_TRUE(g_ran.empty());

    // Term 1 sets stop after the list has run, term 2 sets it when the condition does not hold,
    // and term 0 leaves it alone. A missing condition acts like a false one, so with term 2 none
    // of 10, 11 and 12 runs.
    const struct {
        bool condition_present;
        bool condition;
        std::int32_t term;
        std::vector<std::int32_t> ran;
        std::uint8_t stop;
    } cases[] = {
        {true, true, 0, {10, 11, 12}, 0},  {true, false, 0, {12}, 0},   {true, false, 2, {}, 1},
        {true, true, 2, {10, 11, 12}, 0},  {false, false, 0, {12}, 0},  {false, false, 2, {}, 1},
        {true, true, 1, {10, 11}, 1},
    };
    for (const auto& c : cases) {
        std::unique_ptr<storage_folder_c> l(new storage_folder_c("ac"));
        l->add(multi({log_action(10), log_action(11)}, c.condition_present ? leaf(c.condition) : nullptr, c.term));
        l->add(log_action(12));
        action_container_c list2;
        list2.load(l.get());
        g_ran.clear();
        la_execute_params_s q;
        list2.execute(q);
        EXPECT_EQ(g_ran, c.ran) << "term " << c.term;
        EXPECT_EQ(q.stop, c.stop) << "term " << c.term;
    }
}

TEST_F(ScenarioFrameTest, ListsSaveFindAndVisit) {
    std::unique_ptr<storage_folder_c> list(new storage_folder_c("actions"));
    list->add(log_action(1));
    list->add(log_action(2, true));
    list->add(multi({log_action(3)}, complex_folder(1, {leaf(true)}), 3));
    action_container_c container;
    container.load(list.get());
    auto saved = container.save("actions");
    EXPECT_EQ(action_tree_bytes(*saved), action_tree_bytes(*list));
    auto* m = container.action(2);
    // The search goes into the nested list, and the next line shows that the action it starts from
    // can be the match itself.
    EXPECT_EQ(m->find(logic_action_c::kind_timer), static_cast<logic_action_multiaction_c*>(m)->action(0));
    EXPECT_EQ(m->find(logic_action_c::kind_multiaction), m);
    EXPECT_EQ(m->find(logic_action_c::kind_quest), nullptr);

    std::vector<std::uint32_t> seen;
    auto collect = [](logic_action_c* a, void* arg) {
        static_cast<std::vector<std::uint32_t>*>(arg)->push_back(a->kind());
        return true;
    };
    const std::uint32_t all = 0xFFFFFFFFu;
    EXPECT_TRUE(container.visit(collect, &seen, &all));
    EXPECT_EQ(seen.size(), 4u);
    seen.clear();
    // A kind's bit is its number modulo 32. The MULTIACTION is not in this mask, yet the TIMER
    // inside it is still reached, so three are seen.
    const std::uint32_t timers = 1u << (logic_action_c::kind_timer % 32);
    EXPECT_TRUE(container.visit(collect, &seen, &timers));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>(3, logic_action_c::kind_timer)));
    auto refuse = [](logic_action_c*, void*) { return false; };
    EXPECT_FALSE(container.visit(refuse, nullptr, &timers));
}

struct fatal_unwind_s : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST_F(ScenarioFrameTest, NonFolderChildrenWhereFoldersMustBeAreFatal) {
    FatalErrorHooks hooks;
    // Throwing leaves the loader before the fatal stop can end the program, so one process can try
    // several bad trees.
    hooks.unwind = [](const char* text) { throw fatal_unwind_s(text); };
    SetFatalErrorHooks(hooks);
    auto expect_fatal = [](storage_folder_c* owned, const char* source) {
        std::unique_ptr<storage_folder_c> f(owned);
        try {
            if (std::strcmp(f->name().c_str(), "COMPLEX") == 0)
                condition_create(*f);
            else
                logic_action_c::create("MULTIACTION")->load(*f);
            ADD_FAILURE() << "no fatal stop for " << source;
        } catch (const fatal_unwind_s& e) {
            // With start position 0, rfind can match only at the front, so this tests a prefix and
            // leaves the text after the colon open.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("NULL pointer conversion: ") + source + ":", 0), 0u)
                << e.what();
        }
    };
    auto* conds = complex_folder(0, {});
    conds->find_folder("conds")->add(new servlib::storage_int_c("x", 1));
    expect_fatal(conds, "condition_complex");
    auto* bad_action = multi({}, leaf(true), 0);
    bad_action->find_folder("actions")->add(new servlib::storage_int_c("x", 1));
    expect_fatal(bad_action, "logic_action_multiaction");
    auto* bad_cond = new storage_folder_c("MULTIACTION");
    auto* cond = new storage_folder_c("cond");
    cond->add(new servlib::storage_int_c("x", 1));
    bad_cond->add(cond);
    expect_fatal(bad_cond, "logic_action_multiaction");
}

// Uses no fixture and so installs no unwind hook; the fatal stop must then end the process with
// code 1, which a death test observes from a child process.
TEST(ScenarioFrameDeathTest, FatalStopEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        storage_folder_c f("COMPLEX");
        auto* conds = new storage_folder_c("conds");
        conds->add(new servlib::storage_int_c("x", 1));
        f.add(conds);
        condition_create(f);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
