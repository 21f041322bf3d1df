// LOGIC and INRAD conditions over the test world's clients, and the SFHIP
// form of LOGIC.
#include "game/actions/condition_world_kinds.h"

#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "game/logic/army.h"

#include "tests/game/actions/actions_fixture.h"

namespace {

using servlib::storage_folder_c;

// The test world with a hero's boat, marionette links and radius answers.
class world_kinds_world_c final : public action_world_port_c {
public:
    std::uint32_t client_flags(const client_c& client) override { return of_client(client).flags; }
    std::int32_t client_atom_kind(const client_c& client) override { return of_client(client).atom_kind; }
    const client_c* hero_client() override { return hero; }
    const client_c* hero_boat(const client_c&) override { return boat; }
    const client_c* marionette_puppet(const client_c& client) override {
        return &client == puppet_of ? puppet : nullptr;
    }
    bool in_radius(const client_c& client, const char* tag, std::uint32_t layers, bool by_kind) override {
        asked_tag = tag;
        asked_layers = layers;
        asked_by_kind = by_kind;
        return &client == inside;
    }
    const client_c* hero = nullptr;
    const client_c* boat = nullptr;
    const client_c* puppet_of = nullptr;
    const client_c* puppet = nullptr;
    const client_c* inside = nullptr;
    std::string asked_tag;
    std::uint32_t asked_layers = 0;
    bool asked_by_kind = false;
};

class ConditionWorldKindsTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        set_action_world_port(&kinds_world);
        self = add_unit("self");
        sender = add_unit("sender");
        ctx.self = self;
        ctx.sender = sender;
    }
    void TearDown() override {
        game_config().apprehensive_must_die = 0;
        actions_test_c::TearDown();
    }
    bool logic(std::uint32_t who, std::uint32_t what) {
        auto* f = new storage_folder_c("LOGIC");
        f->add(new servlib::storage_uint_c("who", who));
        f->add(new servlib::storage_uint_c("what", what));
        std::unique_ptr<storage_folder_c> folder(f);
        auto condition = condition_create(*folder);
        EXPECT_NE(condition, nullptr);
        return condition && condition->check(ctx);
    }

    world_kinds_world_c kinds_world;
    logic_unit_c* self = nullptr;
    logic_unit_c* sender = nullptr;
    condition_ctx_s ctx;
};

TEST_F(ConditionWorldKindsTest, LogicQuestionsOnTheUnit) {
    EXPECT_FALSE(logic(0, 0)) << "an empty army";
    {
        army_c army;
        army.attach(sender);
        army.set_slot(3, "archer", 2, false);
        army.write_back();
    }
    EXPECT_FALSE(logic(0, 0));
    EXPECT_TRUE(logic(1, 0)) << "the sender's army counts two creatures";

    EXPECT_FALSE(logic(0, 5));
    self->set_flags(32u, true);
    EXPECT_TRUE(logic(0, 5));

    // Box questions: no client, a client of another kind, a box.
    EXPECT_FALSE(logic(0, 1));
    EXPECT_TRUE(reported("cs_logic_c: logic unit self has no client"));
    test_client_s client;
    client.atom_kind = 3;
    bind(self, client);
    EXPECT_FALSE(logic(0, 1));
    EXPECT_TRUE(reported("cs_logic_c: logic unit self has non box client"));
    client.atom_kind = 4;
    EXPECT_FALSE(logic(0, 1));
    self->set_flags(4u, true);
    EXPECT_TRUE(logic(0, 1));
    ctx.self = nullptr;
    EXPECT_FALSE(logic(0, 1));
    EXPECT_FALSE(logic(0, 5));
}

TEST_F(ConditionWorldKindsTest, LogicBadParametersAndOptions) {
    const struct {
        std::uint32_t who;
        std::uint32_t what;
        const char* report;
    } bad[] = {
        {2, 0, "cs_logic_c: bad param <who>: 2"},
        {0, 2, "cs_logic_c: bad param <what>: 2"},
        {1, 11, "cs_logic_c: bad param <what>: 11"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(logic(b.who, b.what));
        EXPECT_TRUE(reported(b.report)) << b.report;
    }
    for (std::int32_t option : {0, 1, 2, 3}) {
        game_config().apprehensive_must_die = option;
        for (std::uint32_t what : {8u, 9u, 10u})
            EXPECT_EQ(logic(0, what), option == static_cast<std::int32_t>(what - 8)) << option << " " << what;
    }
}

TEST_F(ConditionWorldKindsTest, LogicHeroAboardAndSentForHero) {
    test_client_s hero, boat, puppet, other;
    EXPECT_FALSE(logic(0, 6)) << "no hero client";
    EXPECT_FALSE(logic(0, 7));
    kinds_world.hero = as_client(hero);
    EXPECT_FALSE(logic(0, 6));
    hero.flags = action_world_port_c::kClientHidden;
    EXPECT_TRUE(logic(0, 6));

    // Aboard without a boat: nothing to compare.
    logic_unit_c* target = add_unit("target");
    bind(target, puppet);
    ctx.target = target;
    EXPECT_FALSE(logic(0, 7));
    // The boat is the reference: it must be marked and linked to the puppet.
    kinds_world.boat = as_client(boat);
    kinds_world.puppet_of = as_client(boat);
    kinds_world.puppet = as_client(puppet);
    EXPECT_FALSE(logic(0, 7)) << "the boat is not marked";
    boat.flags = action_world_port_c::kClientSentForHero;
    EXPECT_TRUE(logic(0, 7));
    // On foot the hero's own client is the reference.
    hero.flags = action_world_port_c::kClientSentForHero;
    EXPECT_FALSE(logic(0, 7)) << "the hero's client has no puppet";
    kinds_world.puppet_of = as_client(hero);
    EXPECT_TRUE(logic(0, 7));
    // Else the sender's client is compared.
    test_client_s elsewhere;
    target->set_client(as_client(elsewhere));
    EXPECT_FALSE(logic(0, 7));
    bind(sender, puppet);
    EXPECT_TRUE(logic(0, 7));
    bind(sender, other);
    EXPECT_FALSE(logic(0, 7));
}

TEST_F(ConditionWorldKindsTest, SfhipIsLogicZeroSevenAndSavesAsLogic) {
    storage_folder_c folder("SFHIP");
    folder.add(new servlib::storage_uint_c("who", 1));
    folder.add(new servlib::storage_uint_c("what", 2));
    auto condition = condition_create(folder);
    ASSERT_NE(condition, nullptr);
    auto& made = static_cast<cs_logic_c&>(*condition);
    EXPECT_EQ(made.who, 0u);
    EXPECT_EQ(made.what, 7u);
    auto saved = condition->save();
    EXPECT_EQ(saved->name(), servlib::storage_name_t("LOGIC"));
    EXPECT_EQ(saved->get_uint("who"), 0u);
    EXPECT_EQ(saved->get_uint("what"), 7u);
    EXPECT_TRUE(scenario_reports().empty());
}

TEST_F(ConditionWorldKindsTest, InRadiusAsksTheSelfUnitsClient) {
    auto inrad = [&](storage_folder_c* owned) {
        std::unique_ptr<storage_folder_c> folder(owned);
        return condition_create(*folder);
    };
    auto* f = new storage_folder_c("INRAD");
    f->add(new servlib::storage_int_c("icl", 7));
    f->add(new servlib::storage_uint_c("lay", 0x80000003u));
    f->add(new servlib::storage_str_c("taga", "tree"));
    auto condition = inrad(f);
    ASSERT_NE(condition, nullptr);

    EXPECT_FALSE(condition->check(ctx));
    EXPECT_TRUE(reported("Logic unit self has no client attached"));
    test_client_s client;
    bind(self, client);
    EXPECT_FALSE(condition->check(ctx));
    EXPECT_EQ(kinds_world.asked_tag, "tree");
    EXPECT_EQ(kinds_world.asked_layers, 0x80000003u);
    EXPECT_TRUE(kinds_world.asked_by_kind);
    kinds_world.inside = as_client(client);
    EXPECT_TRUE(condition->check(ctx));
    client.flags = action_world_port_c::kClientFrozen;  // frozen but not walking
    EXPECT_TRUE(condition->check(ctx));
    client.flags |= action_world_port_c::kClientWalking;
    EXPECT_FALSE(condition->check(ctx)) << "a frozen walking client is never in radius";
    condition_ctx_s none;
    EXPECT_FALSE(condition->check(none));

    // "icl" saves as 1; a loaded condition without "taga" saves none.
    auto saved = condition->save();
    EXPECT_EQ(saved->get_int("icl", 0), 1);
    auto* bare = new storage_folder_c("INRAD");
    bare->add(new servlib::storage_uint_c("lay", 2));
    auto without_tag = inrad(bare);
    saved = without_tag->save();
    EXPECT_EQ(saved->find_item("taga"), nullptr);
    EXPECT_EQ(saved->find_item("icl"), nullptr);
    ASSERT_EQ(saved->count(), 1u);
    auto by_name = condition_create_by_name("INRAD");
    EXPECT_EQ(by_name->save()->get_str("taga"), servlib::storage_name_t("hero"));
}

}  // namespace
