#include "game/logic/actor.h"
#include "game/logic/logic_unit.h"
#include "game/scenario/condition.h"
#include "game/scenario/condition_ctx.h"
#include "game/session/game_session.h"

#include <gtest/gtest.h>

namespace {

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
    condition_register_kind(condition_simple_c::kind_rnd,
                            [] { return std::unique_ptr<condition_simple_c>(new actor_rules_test_condition_c); });
    game_session_install_actor_rules();
    logic_unit_c hero(nullptr, servlib::storage_name_t("hero"));
    std::unique_ptr<actor_condition_c> condition = actor_rules_port().create_condition(servlib::storage_folder_c("RND"));
    ASSERT_NE(condition, nullptr);
    EXPECT_TRUE(condition->check(&hero));
    EXPECT_EQ(g_actor_rules_seen, &hero);
    EXPECT_FALSE(condition->check(nullptr));
    EXPECT_EQ(actor_rules_port().create_condition(servlib::storage_folder_c("NOSUCH")), nullptr);
    set_actor_rules_port(nullptr);
    condition_register_kind(condition_simple_c::kind_rnd, nullptr);
}
