// Dialog trees: their storage form (defaults, key order, byte-identical
// round trip), the session's list ordered by id, answer operations (quest
// changes and requirements, links, immediacy), offers_new_quest and
// lua_call_value.
#include "game/scenario/chat.h"
#include "game/scenario/quest_actions.h"

#include "game/core/session_port.h"
#include "game/logic/lua_funcset.h"
#include "game/logic/lua_value.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/pack/stream.h"

#include "tests/game/scenario/quest_fixture.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

using servlib::storage_folder_c;
using servlib::storage_name_t;

// Actions standing for kinds built in other libraries: they note their kind.
std::vector<std::uint32_t>& chat_test_ran() {
    // One list shared by every kind and every test in the program, so SetUp and the table rows
    // must clear it before counting.
    static std::vector<std::uint32_t> ran;
    return ran;
}
// The kind is a template argument, so each kind gets its own class and its own maker, and a maker
// called without arguments still knows which kind to build.
template <std::uint32_t Kind>
class chat_test_action_c final : public logic_action_c {
public:
    chat_test_action_c() : logic_action_c(Kind) {}
    void execute(la_execute_params_s& params) override {
        chat_test_ran().push_back(Kind);
        // These checks run inside the action, so any test that executes one also proves that an
        // answer marks the call as coming from a dialog and passes the same unit as self and
        // target.
        EXPECT_EQ(params.from_dialog, 1);
        EXPECT_EQ(params.self, params.target);
    }
};
template <std::uint32_t Kind>
std::unique_ptr<logic_action_c> chat_test_make() {
    return std::make_unique<chat_test_action_c<Kind>>();
}

// Copies the bytes out because the stream and its 8192-byte buffer end with this function. Trees
// compared this way have to fit in that buffer.
std::vector<std::uint8_t> chat_test_bytes(const storage_folder_c& folder) {
    servlib::stream_output_memory_c<8192> out;
    folder.save(out, 0);
    return std::vector<std::uint8_t>(out.data(), out.data() + out.size());
}

// Builds the stored form of an answer: text, next name and action list. "ac" is added even when
// there are no actions. The caller owns the returned folder until it adds it to another.
storage_folder_c* chat_answer_folder(const char* next, std::initializer_list<storage_folder_c*> actions = {}) {
    auto* a = new storage_folder_c();
    a->add(new servlib::storage_wstr_c("te", u"answer"));
    a->add(new servlib::storage_str_c("sn", next));
    auto* ac = new storage_folder_c("ac");
    for (auto* action : actions) ac->add(action);
    a->add(ac);
    return a;
}

// Builds a tree with a single node, "n0", holding the given answers. The id is written twice, as
// the folder's name and as "uid". There is no "st" or "p", so tests can see what loading makes of
// their absence.
storage_folder_c* chat_tree_folder(std::uint32_t id, std::initializer_list<storage_folder_c*> answers) {
    auto* tree = new storage_folder_c(std::to_string(id).c_str());
    tree->add(new servlib::storage_uint_c("uid", id));
    auto* cs = new storage_folder_c("cs");
    auto* node = new storage_folder_c();
    node->add(new servlib::storage_str_c("g", "n0"));
    auto* a = new storage_folder_c("a");
    for (auto* answer : answers) a->add(answer);
    node->add(a);
    cs->add(node);
    tree->add(cs);
    return tree;
}

// The folder's name selects the action kind and "qbeg" carries the quest id.
storage_folder_c* chat_begin_quest(std::uint32_t quest) {
    auto* f = new storage_folder_c("BEGIN_QUEST");
    f->add(new servlib::storage_uint_c("qbeg", quest));
    return f;
}

class ChatTest : public questtest::quest_test_c {
protected:
    void SetUp() override {
        quest_test_c::SetUp();
        logic_action_register_kind(logic_action_c::kind_modify_var, chat_test_make<logic_action_c::kind_modify_var>);
        logic_action_register_kind(logic_action_c::kind_begin_dialog,
                                   chat_test_make<logic_action_c::kind_begin_dialog>);
        chat_test_ran().clear();
        unit = add_unit("talker");
    }
    void TearDown() override {
        logic_action_register_kind(logic_action_c::kind_modify_var, nullptr);
        logic_action_register_kind(logic_action_c::kind_begin_dialog, nullptr);
        // Restores the default hooks even when a test that installed a throwing one stopped early;
        // otherwise a later fatal error would throw from there.
        SetFatalErrorHooks(FatalErrorHooks{});
        quest_test_c::TearDown();
    }
    // Takes ownership of the folder and frees it on return, so what the tests read from the tree
    // afterwards must not depend on the folder.
    static std::unique_ptr<chat_c> load_tree(storage_folder_c* owned) {
        std::unique_ptr<storage_folder_c> folder(owned);
        auto tree = std::make_unique<chat_c>();
        tree->load(*folder);
        return tree;
    }
    logic_unit_c* unit = nullptr;
};

TEST_F(ChatTest, TreeDefaultsAndKeyOrder) {
    chat_c fresh;
    // A tree made in code starts at priority 10, while one read without "p" gets 0. An answer
    // likewise starts with "$eod" but is read with an empty next name. The constructor's defaults
    // are not the loader's.
    EXPECT_EQ(fresh.priority, 10u);
    chat_answer_c new_answer;
    EXPECT_EQ(new_answer.next, storage_name_t("$eod"));

    // Read without "p": priority 0, saved without "p"; an answer read without
    // "sn" has an empty next name.
    auto* folder = chat_tree_folder(7, {new storage_folder_c()});
    auto tree = load_tree(folder);
    EXPECT_EQ(tree->priority, 0u);
    EXPECT_EQ(tree->current, nullptr);
    ASSERT_EQ(tree->nodes.size(), 1u);
    ASSERT_EQ(tree->nodes[0]->answers.size(), 1u);
    EXPECT_EQ(tree->nodes[0]->answers[0]->next.length(), 0u);
    auto saved = tree->save();
    EXPECT_EQ(saved->name(), storage_name_t("7"));
    // Actor, quest and priority are written only when not zero, so four keys remain. "st" and "f"
    // are written even when empty.
    const char* tree_keys[] = {"uid", "st", "f", "cs"};
    ASSERT_EQ(saved->count(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(saved->get(i)->name(), storage_name_t(tree_keys[i])) << i;

    tree->actor = 3;
    tree->quest = 12;
    tree->priority = 5;
    saved = tree->save();
    // The three optional keys go between "f" and "cs", not at the end, which keeps the key order
    // fixed whichever of them are present.
    const char* full_keys[] = {"uid", "st", "f", "a", "q", "p", "cs"};
    ASSERT_EQ(saved->count(), 7u);
    for (std::uint32_t i = 0; i < 7; ++i) EXPECT_EQ(saved->get(i)->name(), storage_name_t(full_keys[i])) << i;
    const storage_folder_c* node = static_cast<const storage_folder_c*>(saved->find_folder("cs")->get(0));
    // The source node had only "g" and "a"; saving writes all six keys.
    const char* node_keys[] = {"f", "t", "r", "v", "g", "a"};
    ASSERT_EQ(node->count(), 6u);
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(node->get(i)->name(), storage_name_t(node_keys[i])) << i;
    const storage_folder_c* answer = static_cast<const storage_folder_c*>(node->find_folder("a")->get(0));
    // The source answer was an empty folder, yet five keys are written. Quest changes,
    // requirements and the condition are left out while they are empty.
    const char* answer_keys[] = {"te", "he", "sn", "on", "ac"};
    ASSERT_EQ(answer->count(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(answer->get(i)->name(), storage_name_t(answer_keys[i])) << i;
}

TEST_F(ChatTest, FullTreeRoundTripsByteIdentical) {
    auto* answer = chat_answer_folder("n1", {chat_begin_quest(4)});
    auto* qm = new storage_folder_c("qm");
    // "b" goes in before "a" on purpose: loading sorts the keys, so the saved form need not match
    // the source folder. That is why the test compares two saves and not a save with its source.
    qm->add(new servlib::storage_uint_c("b", 3));
    qm->add(new servlib::storage_uint_c("a", 2));
    answer->add(qm);
    auto* qc = new storage_folder_c("qc");
    qc->add(new servlib::storage_uint_c("x", 1));
    answer->add(qc);
    auto* co = new storage_folder_c("co");
    co->add(questtest::fixed_condition(true));
    answer->add(co);
    answer->add(new servlib::storage_uint_c("on", 5));
    auto tree = load_tree(chat_tree_folder(30, {answer, chat_answer_folder("$chat12")}));
    tree->nodes[0]->condition = condition_create_by_name("COMPLEX");
    tree->nodes[0]->flags = 3;
    tree->nodes[0]->sound = storage_name_t("hello.wav");
    tree->nodes[0]->text = servlib::storage_wstr_t(u"Speech");
    tree->start = storage_name_t("n0");
    tree->priority = 20;
    // Shows that "qm" is read into the quest changes, and that they come back sorted by node name.
    EXPECT_EQ(tree->nodes[0]->answers[0]->quest_changes.begin()->first, "a");  // map order

    auto once = tree->save();
    chat_c again;
    again.load(*once);
    auto twice = again.save();
    EXPECT_EQ(chat_test_bytes(*once), chat_test_bytes(*twice));
    // Two saves that both dropped an item would still be equal, so the action and both conditions
    // are also checked on the tree that was read back.
    EXPECT_EQ(again.nodes[0]->answers[0]->action_count(), 1u);
    EXPECT_NE(again.nodes[0]->condition, nullptr);
    EXPECT_NE(again.nodes[0]->answers[0]->condition, nullptr);
}

// The search guesses from the ids at the ends of its range: dense, strided,
// clustered and lopsided id sets must all find exactly the trees there are.
TEST_F(ChatTest, FindingATreeByIdInListsOfEveryShape) {
    // The ids in each row must be ascending, because the loop appends them as they stand and the
    // search relies on a list ordered by id.
    const std::vector<std::vector<std::uint32_t>> shapes = {
        {},
        {7},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {3, 6, 9, 12, 15, 18, 21},
        {1, 2, 3, 1000, 1001, 50000},
        {1, 4000000000u, 4000000001u, 4294967295u},
        {0, 1, 2, 3, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100},
    };
    for (const auto& ids : shapes) {
        chat_list_c list;
        for (std::uint32_t id : ids) {
            auto tree = std::make_unique<chat_c>();
            tree->id = id;
            list.push_back(std::move(tree));
        }
        // The ends of the 32-bit range are asked of every list, including the empty one, since a
        // position guessed from id differences could overflow there.
        std::vector<std::uint32_t> asked = {0u, 1u, 2u, 4294967295u, 4294967294u, 3999999999u};
        // Asks for each id and both its neighbours, where an off-by-one would show. The sums may
        // wrap, 0 - 1 giving 4294967295, which is just one more valid id to ask for.
        for (std::uint32_t id : ids)
            for (std::uint32_t near : {id - 1, id, id + 1}) asked.push_back(near);
        // Covers the small ids without gaps, among them 4 to 89, which the last list lacks, and
        // the ones just past its end at 100.
        for (std::uint32_t k = 0; k <= 110; ++k) asked.push_back(k);
        for (std::uint32_t id : asked) {
            // A plain linear search gives the expected answer, independent of how the list search
            // picks its positions.
            const bool there = std::find(ids.begin(), ids.end(), id) != ids.end();
            const chat_c* found = chat_list_find(list, id);
            ASSERT_EQ(found != nullptr, there) << id << " of " << ids.size();
            if (there) {
                EXPECT_EQ(found->id, id);
            }
        }
    }
}

TEST_F(ChatTest, ListIsOrderedByIdAndKeepsTheFirstOfTwins) {
    storage_folder_c folder("chats");
    // The order tells numbers from text: by number it is 9, 10, 100, but sorted as names "9" would
    // come last.
    for (std::uint32_t id : {10u, 9u, 100u}) folder.add(chat_tree_folder(id, {}));
    auto* twin = chat_tree_folder(9, {});
    // The twin differs only in its start node, so the check on the first entry shows which of the
    // two was kept.
    twin->add(new servlib::storage_str_c("st", "second"));
    folder.add(twin);
    folder.add(new servlib::storage_uint_c("stray", 1));
    chat_list_c list;
    chat_list_load(list, folder);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->id, 9u);
    EXPECT_EQ(list[0]->start.length(), 0u);  // the first read is kept
    for (std::uint32_t id : {9u, 10u, 100u}) {
        ASSERT_NE(chat_list_find(list, id), nullptr) << id;
        EXPECT_EQ(chat_list_find(list, id)->id, id);
    }
    EXPECT_EQ(chat_list_find(list, 11), nullptr);
    EXPECT_EQ(chat_list_find(list, 0), nullptr);
    EXPECT_TRUE(reported("Dialog tree 9 defined twice: the first is kept"));
    EXPECT_TRUE(reported("Dialog tree is no folder: stray"));
    // Loading replaces the list: an empty folder leaves it empty instead of keeping the earlier
    // trees.
    chat_list_load(list, storage_folder_c("chats"));
    EXPECT_TRUE(list.empty());
}

TEST_F(ChatTest, AnswerLinksAndImmediacy) {
    // A next name starting with "$" is never a node. "$chat" followed by digits links to that
    // tree, so "$chat12" gives 12, while missing or non-numeric digits give 0, meaning no link.
    // Any other name, such as "n2", is the next node.
    const struct {
        const char* next;
        std::uint32_t linked;
        const char* node;
    } links[] = {
        {"$chat12", 12, ""}, {"$chat", 0, ""}, {"$chatx", 0, ""}, {"$eod", 0, ""}, {"$bod", 0, ""}, {"n2", 0, "n2"},
    };
    for (const auto& l : links) {
        chat_answer_c answer;
        answer.next = storage_name_t(l.next);
        EXPECT_EQ(answer.linked_tree(), l.linked) << l.next;
        EXPECT_EQ(answer.next_node(), storage_name_t(l.node)) << l.next;
    }

    // Wraps one action in a MULTIACTION, to show that immediacy looks at the inner actions and not
    // just at the outer kind.
    auto multi = [](storage_folder_c* inner) {
        auto* m = new storage_folder_c("MULTIACTION");
        auto* actions = new storage_folder_c("actions");
        actions->add(inner);
        m->add(actions);
        return m;
    };
    const struct {
        // Each folder is made once with the table and passes to the answer folder built in its
        // row, which frees it. A row therefore cannot be run twice.
        storage_folder_c* action;
        bool immediate;
    } cases[] = {
        {multi(new storage_folder_c("MODIFY_VAR")), true},
        {multi(new storage_folder_c("BEGIN_DIALOG")), false},
        {new storage_folder_c("BEGIN_DIALOG"), false},
        {chat_begin_quest(3), true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<storage_folder_c> folder(chat_answer_folder("$eod", {c.action}));
        chat_answer_c answer;
        answer.load(*folder);
        // An answer without actions counts as immediate, so an action lost in loading would make
        // the true rows pass for the wrong reason.
        ASSERT_EQ(answer.action_count(), 1u);
        EXPECT_EQ(answer.is_immediate(), c.immediate);
    }
    chat_answer_c empty;
    EXPECT_TRUE(empty.is_immediate());
}

TEST_F(ChatTest, AnswerExecutesQuestChangesThenActions) {
    auto quest = load_quest(questtest::quest_folder(12, quest_c::kActive, 1, {0, 0, 0}, {}));
    const struct {
        // Every row starts from 0b100. Values 1 and 2 both turn an inactive node on and 3 flips
        // it, so {n0: 2, n2: 3} turns n0 on and n2 off, giving 0b001. In {n1: 1, n2: 7} the 7 is
        // ignored and n2 stays on: 0b110.
        std::map<std::string, std::uint32_t> changes;
        bool with_action;
        // True when a quest change or an action was there to carry out; an answer with neither
        // reports false.
        bool did;
        std::uint32_t active;  // nodes n0, n1, n2 as bits
    } cases[] = {
        {{{"n0", 2}}, false, true, 0b101},             // 2 enters (never leaves)
        {{{"n0", 2}, {"n2", 3}}, false, true, 0b001},  // 3 flips
        {{{"n1", 1}, {"n2", 7}}, true, true, 0b110},   // other values do nothing
        {{}, false, false, 0b100},
        {{}, true, true, 0b100},
    };
    for (const auto& c : cases) {
        // The rows share one quest, so its nodes are put back to the same starting state before
        // each.
        for (const char* n : {"n0", "n1"}) quest->set_node_active(n, false);
        quest->set_node_active("n2", true);
        chat_test_ran().clear();
        chat_answer_c answer;
        answer.quest_changes = c.changes;
        if (c.with_action) answer.add(logic_action_c::create("MODIFY_VAR"));
        EXPECT_EQ(answer.execute(unit, quest.get(), nullptr), c.did);
        EXPECT_EQ(questtest::active_mask(*quest), c.active);
        EXPECT_EQ(chat_test_ran().size(), c.with_action ? 1u : 0u);
    }
    // Without a quest the changes are not applied and do not count.
    chat_answer_c only_changes;
    only_changes.quest_changes = {{"n0", 1}};
    EXPECT_FALSE(only_changes.execute(unit, nullptr, nullptr));
}

TEST_F(ChatTest, AnswerRequirementsThenCondition) {
    auto quest = load_quest(questtest::quest_folder(12, quest_c::kActive, 1, {0, 0}, {}));
    quest->set_node_active("n0", true);
    const struct {
        // With n0 active and n1 not, 1 asks for an active node and 2 for an inactive one; another
        // value such as 9 asks nothing. Without a quest the requirements are skipped, so {n1: 1}
        // passes there, but the condition still has to hold.
        std::map<std::string, std::uint32_t> requirements;
        int condition;  // -1 none, 0 fails, 1 holds
        bool with_quest;
        bool enabled;
    } cases[] = {
        {{{"n0", 1}}, -1, true, true},  {{{"n0", 2}}, -1, true, false}, {{{"n1", 1}}, -1, true, false},
        {{{"n1", 2}}, -1, true, true},  {{{"n1", 9}}, -1, true, true},  {{{"n0", 1}}, 0, true, false},
        {{{"n1", 1}}, 1, false, true},  {{}, 0, false, false},
    };
    for (const auto& c : cases) {
        chat_answer_c answer;
        answer.quest_requirements = c.requirements;
        if (c.condition >= 0) {
            std::unique_ptr<storage_folder_c> f(questtest::fixed_condition(c.condition == 1));
            answer.condition = condition_create(*f);
        }
        EXPECT_EQ(answer.enabled(unit, c.with_quest ? quest.get() : nullptr, nullptr), c.enabled);
    }
    // A node without a condition is available; one with a condition depends on its result.
    chat_snap_c node;
    EXPECT_TRUE(node.available(unit, nullptr));
    std::unique_ptr<storage_folder_c> fails(questtest::fixed_condition(false));
    node.condition = condition_create(*fails);
    EXPECT_FALSE(node.available(unit, nullptr));
}

TEST_F(ChatTest, OffersNewQuestCollectsLinksOnce) {
    // Comes first because the running pool is dereferenced a few lines below.
    quest_pool_install();
    quest_pool_c library;
    auto pool_folder = std::make_unique<storage_folder_c>("quest");
    pool_folder->add(questtest::quest_folder(5, 0, 1, {0}, {}));
    library.load(*pool_folder, false);
    // Quest 5 is put among the running quests, so an answer that begins it no longer offers
    // something new.
    running_quest_pool()->add(*library.find(5));

    auto running_only = load_tree(chat_tree_folder(
        1, {chat_answer_folder("$chat12", {chat_begin_quest(5)}), chat_answer_folder("$chat13"),
            chat_answer_folder("$chat12")}));
    // The vector is added to, not replaced. It already holds 13, so the "$chat13" link adds
    // nothing, and 12 goes in once although two answers link to it.
    std::vector<std::uint32_t> trees{13};
    EXPECT_FALSE(running_only->offers_new_quest(trees));
    EXPECT_EQ(trees, (std::vector<std::uint32_t>{13, 12}));

    auto offers = load_tree(chat_tree_folder(2, {chat_answer_folder("$chat40"), chat_answer_folder("$eod", {chat_begin_quest(6)})}));
    trees.clear();
    // Quest 6 is not running, so the tree offers it. The link to 40 is still collected when the
    // result is true.
    EXPECT_TRUE(offers->offers_new_quest(trees));
    EXPECT_EQ(trees, (std::vector<std::uint32_t>{40}));
}

TEST_F(ChatTest, CurrentNodeQuestions) {
    auto tree = load_tree(chat_tree_folder(1, {chat_answer_folder("$eod"), chat_answer_folder("n1")}));
    // With no current node these questions answer false instead of reading through the null
    // pointer.
    EXPECT_FALSE(tree->current_node_automatic());
    EXPECT_FALSE(tree->current_answer_ends(0));
    EXPECT_FALSE(tree->current_answer_acts(0));
    tree->current = tree->find_node("n0");
    ASSERT_NE(tree->current, nullptr);
    // Names must match whole: "n" is only the beginning of "n0".
    EXPECT_EQ(tree->find_node("n"), nullptr);
    EXPECT_TRUE(tree->current_answer_ends(0));
    // The tree has no node "n1", yet this answer does not count as ending the dialog; "$eod" does.
    // Index 2 is past the last answer and gives false.
    EXPECT_FALSE(tree->current_answer_ends(1));
    EXPECT_FALSE(tree->current_answer_ends(2));
    EXPECT_EQ(tree->current_answer_text(0), servlib::storage_wstr_t(u"answer"));
    EXPECT_FALSE(tree->current_answer_acts(1));
    // A quest change alone is enough for an answer to count as acting, without any action in its
    // list.
    tree->current->answers[1]->quest_changes["x"] = 1;
    EXPECT_TRUE(tree->current_answer_acts(1));
    tree->current->flags = chat_snap_c::kAutomatic;
    EXPECT_TRUE(tree->current_node_automatic());
}

TEST_F(ChatTest, ConditionEntryThatIsNoFolderIsFatal) {
    // A type local to this test, so no other exception can satisfy the check below.
    struct chat_test_stop_s {};
    FatalErrorHooks hooks;
    // Throwing from the hook leaves the loader before the fatal error can end the program, which
    // lets the test go on.
    hooks.unwind = [](const char*) { throw chat_test_stop_s{}; };
    SetFatalErrorHooks(hooks);
    auto* answer = chat_answer_folder("$eod");
    auto* co = new storage_folder_c("co");
    // A plain number where a condition folder belongs.
    co->add(new servlib::storage_uint_c("VAR", 1));
    answer->add(co);
    std::unique_ptr<storage_folder_c> tree(chat_tree_folder(1, {answer}));
    chat_c loaded;
    EXPECT_THROW(loaded.load(*tree), chat_test_stop_s);
}

// The least a session needs here: it hands out its own Lua state, which the test has to initialise
// before use.
class chat_test_session_c final : public session_port_c {
public:
    lua_funcset_c* lua_state() override { return &lua; }
    lua_funcset_c lua;
};

TEST_F(ChatTest, LuaCallValueCapturesOneResultOrNone) {
    chat_test_session_c session;
    session.lua.init();
    lua_State* state = session.lua.GetLuaStateMachine();
    const char* source = "function title(p) return 'T:' .. p end\nfunction broken(p) error('no title') end\n";
    ASSERT_EQ(luaL_loadbuffer(state, source, std::strlen(source), "=test"), 0);
    // Running the chunk defines the two global functions; asking for 0 results leaves nothing of
    // it on the stack.
    ASSERT_EQ(lua_pcall(state, 0, 0, 0), 0);
    lua_pushinteger(state, 5);  // something already on the stack stays
    const int top = lua_gettop(state);

    auto value = lua_call_value(session.lua, "title", "x");
    ASSERT_NE(value, nullptr);
    value->push(state);
    EXPECT_STREQ(lua_tostring(state, -1), "T:x");
    lua_pop(state, 1);
    // The stack is back at the level noted before the call, so neither the call nor the captured
    // value left anything behind.
    EXPECT_EQ(lua_gettop(state), top);

    // A script error gives null and a report instead of passing the error on, and the message must
    // not stay on the stack.
    EXPECT_EQ(lua_call_value(session.lua, "broken", "x"), nullptr);
    EXPECT_EQ(lua_gettop(state), top);
    bool reported_error = false;
    // Tests for a prefix only, because the text after the line break is Lua's own message.
    for (const auto& r : scenario_reports())
        reported_error |= r.rfind("Error executing lua function 'broken':\n", 0) == 0;
    EXPECT_TRUE(reported_error);
    // A function that does not exist also gives null and leaves the stack level, so callers cannot
    // tell it from a failed call by the result alone.
    EXPECT_EQ(lua_call_value(session.lua, "missing", "x"), nullptr);
    EXPECT_EQ(lua_gettop(state), top);
}

}  // namespace
