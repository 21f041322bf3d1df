// The actors' conditions are the scenario's conditions.
#include "game/logic/actor.h"
#include "game/scenario/condition.h"
#include "game/scenario/condition_ctx.h"
#include "game/session/game_session.h"

namespace {

class session_actor_condition_c final : public actor_condition_c {
public:
    explicit session_actor_condition_c(std::unique_ptr<condition_simple_c> condition)
        : condition_(std::move(condition)) {}
    bool check(logic_unit_c* self) override {
        condition_ctx_s context;
        context.self = self;
        return condition_->check(context);
    }

private:
    std::unique_ptr<condition_simple_c> condition_;
};

class session_actor_rules_c final : public actor_rules_port_c {
public:
    std::unique_ptr<actor_condition_c> create_condition(const servlib::storage_folder_c& folder) override {
        std::unique_ptr<condition_simple_c> condition = condition_create(folder);
        if (!condition) return nullptr;
        return std::make_unique<session_actor_condition_c>(std::move(condition));
    }
};

}  // namespace

void game_session_install_actor_rules() {
    static session_actor_rules_c rules;
    set_actor_rules_port(&rules);
}
