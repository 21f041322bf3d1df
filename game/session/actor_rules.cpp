// The actors' conditions are the scenario's conditions.
#include "game/atoms/special_logic_part.h"
#include "game/core/module_core.h"
#include "game/logic/actor.h"
#include "game/scenario/chat.h"
#include "game/scenario/condition.h"
#include "game/scenario/condition_ctx.h"
#include "game/session/game_session.h"

namespace {

// Adapts an owned scenario condition to the interface actors use. It must be built with a non-null
// condition, since check dereferences it without a test; create_condition sees to that.
class session_actor_condition_c final : public actor_condition_c {
public:
    explicit session_actor_condition_c(std::unique_ptr<condition_simple_c> condition)
        : condition_(std::move(condition)) {}
    bool check(logic_unit_c* self) override {
        condition_ctx_s context;
        // The actor's unit is the one context field set here; the rest keep their construction
        // values.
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
        // Null tells the caller that the folder produced no condition, and no empty adapter is
        // built.
        if (!condition) return nullptr;
        return std::make_unique<session_actor_condition_c>(std::move(condition));
    }
    // A chat engages its actor while it offers a quest the player has not
    // taken; the chats it links to are asked after it.
    bool chat_available(std::uint32_t chat, std::vector<std::uint32_t>& chats, bool& available) override {
        auto* session = g_core != nullptr ? dynamic_cast<game_session_c*>(g_core->session.get()) : nullptr;
        const chat_c* tree = session != nullptr ? chat_list_find(session->chats(), chat) : nullptr;
        // False means the chat or the session was not found, not that the chat is unavailable;
        // available is then left as the caller set it.
        if (tree == nullptr) return false;
        available = tree->offers_new_quest(chats);
        return true;
    }
    void set_unit_hidden(logic_unit_c& unit, bool hidden, bool special_part_only) override {
        actor_unit_object_hidden(unit, hidden, special_part_only);
    }
};

}  // namespace

void game_session_install_actor_rules() {
    // The port receives a bare pointer, so the object is static and outlives this call. Installing
    // again passes the same object.
    static session_actor_rules_c rules;
    set_actor_rules_port(&rules);
}
