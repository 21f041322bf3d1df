/*
 * Checks the link between actors and the scenario code, which actor logic reaches through a
 * replaceable rules port. The first test registers a condition kind of its own and checks that a
 * condition made through the port sees the asking unit as its context's self. The second builds
 * small chat trees and actor definitions in memory and asks whether the actors are engaged. The
 * port, the condition registry and the core module are process-wide, so each test undoes what it
 * installed before it ends.
 */
#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/scenario/condition.h"
#include "game/scenario/condition_ctx.h"
#include "game/session/game_session.h"
#include "game/scenario/chat.h"
#include "game/core/module_core.h"
#include "game/logic/logic_server.h"

#include <gtest/gtest.h>

namespace {

// Written by each check() below, so the test can compare the very unit pointer that came through
// the port.
logic_unit_c* g_actor_rules_seen = nullptr;

class actor_rules_test_condition_c final : public condition_simple_c {
public:
    actor_rules_test_condition_c() : condition_simple_c(kind_rnd) {}
    bool check(const condition_ctx_s& context) override {
        g_actor_rules_seen = context.self;
        return context.self != nullptr;
    }
};

}  // namespace

TEST(ActorRulesTest, ActorConditionsAreTheScenariosWithTheAskingUnitAsSelf) {
    // The factory for this kind is replaced first, so that the "RND" condition created below is
    // the test's class.
    condition_register_kind(condition_simple_c::kind_rnd,
                            [] { return std::unique_ptr<condition_simple_c>(new actor_rules_test_condition_c); });
    game_session_install_actor_rules();
    logic_unit_c hero(nullptr, servlib::storage_name_t("hero"));
    std::unique_ptr<actor_condition_c> condition = actor_rules_port().create_condition(servlib::storage_folder_c("RND"));
    ASSERT_NE(condition, nullptr);
    EXPECT_TRUE(condition->check(&hero));
    EXPECT_EQ(g_actor_rules_seen, &hero);
    // Without an asking unit self is null, and the condition answers false instead of failing.
    EXPECT_FALSE(condition->check(nullptr));
    EXPECT_EQ(actor_rules_port().create_condition(servlib::storage_folder_c("NOSUCH")), nullptr);
    set_actor_rules_port(nullptr);
    condition_register_kind(condition_simple_c::kind_rnd, nullptr);
}

namespace {

// The "ac" folder is added even when begins_quest is 0; it then stays empty, which is an answer
// without actions.
servlib::storage_folder_c* actor_rules_answer(const char* next, std::uint32_t begins_quest) {
    auto* a = new servlib::storage_folder_c();
    a->add(new servlib::storage_str_c("sn", next));
    auto* ac = new servlib::storage_folder_c("ac");
    if (begins_quest != 0) {
        auto* begin = new servlib::storage_folder_c("BEGIN_QUEST");
        begin->add(new servlib::storage_uint_c("qbeg", begins_quest));
        ac->add(begin);
    }
    a->add(ac);
    return a;
}

// A tree of one node with one answer.
servlib::storage_folder_c* actor_rules_tree(std::uint32_t id, const char* next, std::uint32_t begins_quest) {
    auto* tree = new servlib::storage_folder_c(std::to_string(id).c_str());
    tree->add(new servlib::storage_uint_c("uid", id));
    auto* cs = new servlib::storage_folder_c("cs");
    auto* node = new servlib::storage_folder_c();
    node->add(new servlib::storage_str_c("g", "n0"));
    auto* answers = new servlib::storage_folder_c("a");
    answers->add(actor_rules_answer(next, begins_quest));
    node->add(answers);
    cs->add(node);
    tree->add(cs);
    return tree;
}

// Chat ids go into the definition as one binary "asc" item, in the byte form actor_words_bytes
// makes of them.
std::unique_ptr<actor_c> actor_rules_actor(std::uint32_t id, const std::vector<std::uint32_t>& chats) {
    servlib::storage_folder_c definition;
    definition.add(new servlib::storage_uint_c("uid", id));
    const std::vector<unsigned char> bytes = actor_words_bytes(chats);
    definition.add(new servlib::storage_file_c("asc", bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    auto actor = std::make_unique<actor_c>(id);
    actor->load_definition(definition, nullptr);
    return actor;
}

}  // namespace

TEST(ActorRulesTest, ChatsOfferingANewQuestEngageTheirActorThroughTheirLinks) {
    ModuleCore_c* core = ModuleCore_c::Instance();
    auto made = std::make_unique<game_session_c>();
    // The raw pointer stays usable after the move, since the core then owns the same object until
    // the reset at the end.
    game_session_c* session = made.get();
    core->session = std::move(made);
    servlib::storage_folder_c trees("chats");
    trees.add(actor_rules_tree(1, "$chat2", 0));  // leads to 2
    trees.add(actor_rules_tree(2, "$eod", 7));    // offers quest 7 (no pool runs it)
    trees.add(actor_rules_tree(3, "$eod", 0));    // offers nothing
    chat_list_load(session->chats(), trees);
    game_session_install_actor_rules();

    // Missing chats are skipped, 3 offers nothing, 1 leads to 2, which offers.
    std::unique_ptr<actor_c> through_link = actor_rules_actor(10, {99, 3, 1});
    EXPECT_TRUE(through_link->is_engaged(nullptr));
    std::unique_ptr<actor_c> idle = actor_rules_actor(11, {3, 99});
    EXPECT_FALSE(idle->is_engaged(nullptr));
    // The answer stays cached until re-evaluation is asked.
    trees.clear();
    chat_list_load(session->chats(), trees);
    EXPECT_TRUE(through_link->is_engaged(nullptr));
    // The chats are already gone here, so the answer turns from true to false with this flag and
    // not with the reload.
    through_link->set_flags(through_link->flags() | actor_c::kReevaluate);
    EXPECT_FALSE(through_link->is_engaged(nullptr));

    set_actor_rules_port(nullptr);
    core->session.reset();
    ModuleLogicServer_c::destroy();
    ModuleCore_c::Destroy();
}
