#include "game/actions/actor_platform_actions.h"
#include "game/actions/spawn_actions.h"
#include "game/actions/teleport_timer_actions.h"
#include "game/actions/var_script_actions.h"

#include "game/core/game_ui_port.h"
#include "game/logic/actor.h"

#include "tests/game/actions/actions_fixture.h"

#include <gtest/gtest.h>

#include <string>

using servlib::storage_folder_c;

namespace {

class WorldActionsTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        core->ui = std::make_unique<game_ui_port_c>();
        SetGameUiExists(true);
        self = add_unit("self");
        other = add_unit("other");
    }
    void TearDown() override {
        SetGameUiExists(false);
        actions_test_c::TearDown();
    }
    void run(logic_action_c& action, logic_unit_c* target = nullptr) {
        la_execute_params_s params;
        params.self = self;
        params.target = target;
        action.execute(params);
    }
    // An actor listed (off) by the unit, with the unit as its dependent.
    actor_c* add_actor(std::uint32_t id, logic_unit_c* unit, bool on) {
        auto actor = std::make_unique<actor_c>(id);
        unit->add_actor(id, on);
        actor->add_dependent(unit);
        session->actor_list.push_back(std::move(actor));
        return session->actor_list.back().get();
    }
    static bool actor_on(const logic_unit_c* unit, std::uint32_t id) {
        bool enabled = false;
        unit->actor_at(static_cast<std::uint32_t>(unit->actor_index(id)), &enabled);
        return enabled;
    }

    logic_unit_c* self = nullptr;
    logic_unit_c* other = nullptr;
};

TEST_F(WorldActionsTest, ActorSwitchFollowsTheHighBitOfEachEntry) {
    add_actor(5, other, false);
    add_actor(7, other, true);
    add_actor(9, other, true);
    logic_action_actor_switch_c action;
    action.add_entry(5, true);
    action.add_entry(7, false);
    action.add_entry(42, true);  // no such actor: skipped
    run(action);
    EXPECT_TRUE(actor_on(other, 5));
    EXPECT_FALSE(actor_on(other, 7));
    EXPECT_TRUE(actor_on(other, 9));

    // Without the game UI nothing switches.
    SetGameUiExists(false);
    logic_action_actor_switch_c back;
    back.add_entry(5, false);
    run(back);
    EXPECT_TRUE(actor_on(other, 5));
}

TEST_F(WorldActionsTest, ActorSwitchStorageKeepsWholeEntries) {
    // No entries: an empty folder.
    logic_action_actor_switch_c empty;
    EXPECT_EQ(empty.save()->count(), 0u);

    // Seven bytes: one entry, the tail dropped on the way back.
    const std::uint8_t bytes[] = {5, 0, 0, 0x80, 7, 0, 0};
    storage_folder_c folder("ACTOR_SWITCH");
    folder.add(new servlib::storage_file_c("a", bytes, sizeof bytes));
    logic_action_actor_switch_c loaded;
    loaded.load(folder);
    ASSERT_EQ(loaded.entry_count(), 1u);
    EXPECT_EQ(loaded.entry(0), 0x80000005u);
    auto saved = loaded.save();
    std::uint32_t size = 0;
    static_cast<const servlib::storage_file_c*>(saved->find_item("a"))->get_data(size);
    EXPECT_EQ(size, 4u);

    // "a" of another kind leaves the buffer empty, replacing what was there.
    storage_folder_c wrong("ACTOR_SWITCH");
    wrong.add(new servlib::storage_str_c("a", "5"));
    loaded.load(wrong);
    EXPECT_EQ(loaded.entry_count(), 0u);
}

TEST_F(WorldActionsTest, SelfdestructZeroPostsTheRemovalToTheTargetElseSelf) {
    struct case_s {
        bool with_target;
        const char* expected;
    };
    for (const case_s c : {case_s{false, "self"}, case_s{true, "other"}}) {
        ModuleLogicServer_c::instance()->messages().clear_messages();
        logic_action_selfdestruct_c action;
        run(action, c.with_target ? other : nullptr);
        auto queue = posted();
        ASSERT_EQ(queue->count(), 1u);
        const auto* m = static_cast<const storage_folder_c*>(queue->get(0));
        EXPECT_EQ(std::string(m->get_str("msg").c_str()), "internal message");
        EXPECT_EQ(m->get_uint("tgt"), 1u);
        EXPECT_EQ(std::string(m->get_str("tlu").c_str()), c.expected);
    }
    // No game UI: nothing posted.
    ModuleLogicServer_c::instance()->messages().clear_messages();
    SetGameUiExists(false);
    logic_action_selfdestruct_c action;
    run(action);
    EXPECT_EQ(posted()->count(), 0u);
}

TEST_F(WorldActionsTest, SelfdestructDyingOnlyForArmiesAndCharacters) {
    struct case_s {
        std::int32_t sdo;
        std::int32_t atom_kind;
        bool bound;
        std::int32_t removal_state;  // 0: nothing
    };
    const case_s cases[] = {
        {1, 3, true, 2}, {2, 3, true, 3}, {3, 6, true, 4},   // army, character
        {1, 5, true, 0}, {2, 1, true, 0},                    // a box, the hero
        {1, 3, false, 0},                                    // not bound to a map object
        {4, 3, true, 0}, {-1, 3, true, 0},                   // unknown modes
    };
    for (const case_s& c : cases) {
        world.dying.clear();
        ModuleLogicServer_c::instance()->messages().clear_messages();
        test_client_s client;
        client.atom_kind = c.atom_kind;
        self->set_flags(logic_unit_c::kRuntime);
        self->set_client(nullptr);
        if (c.bound) bind(self, client);
        logic_action_selfdestruct_c action;
        action.sdo = c.sdo;
        run(action, other);
        if (c.removal_state == 0) {
            EXPECT_TRUE(world.dying.empty()) << c.sdo << " kind " << c.atom_kind;
        } else {
            ASSERT_EQ(world.dying.size(), 1u) << c.sdo;
            EXPECT_EQ(world.dying[0].first, &client);
            EXPECT_EQ(world.dying[0].second, c.removal_state);
        }
        EXPECT_EQ(posted()->count(), 0u) << c.sdo;
    }
    self->set_client(nullptr);
}

TEST_F(WorldActionsTest, TimerModesReachTheSessionTimers) {
    struct case_s {
        std::uint32_t td;
        const char* lu;
        const char* expected;  // empty: no call
    };
    const case_s cases[] = {
        {0, "$self", "set self 2.500000 3 repeat"},
        {2, "other", "set other 2.500000 3 once"},
        {1, "$self", "kill self 3"},
        {3, "$self", ""},
        {0, "$all", ""},
        {0, "nobody", ""},
    };
    for (const case_s& c : cases) {
        session->timer_calls.clear();
        logic_action_timer_c action;
        action.td = c.td;
        action.idx = 3;
        action.per = 2.5f;
        action.lu.text = c.lu;
        run(action);
        if (*c.expected == '\0')
            EXPECT_TRUE(session->timer_calls.empty()) << c.td << " " << c.lu;
        else
            EXPECT_EQ(session->timer_calls, std::vector<std::string>{c.expected}) << c.td << " " << c.lu;
    }

    // The Action set's act_timer runs the same core with the script's record:
    // (td, idx[, lu[, per]]), per 1 by default.
    session->timer_calls.clear();
    ASSERT_TRUE(lua_run(R"(function probe()
        Action.act_timer(2, 3); Action.act_timer(0, 4, 'other', 0.5); Action.act_timer(1, 4, 'other')
        Action.act_timer(0, 5, '$all'); Action.act_timer(7, 5)
        return false end)"));
    logic_action_execute_script_c script;
    script.fname = "probe";
    run(script);
    EXPECT_EQ(session->timer_calls, (std::vector<std::string>{"set self 1.000000 3 once", "set other 0.500000 4 repeat",
                                                              "kill other 4"}));

    // Without the game UI nothing is asked.
    session->timer_calls.clear();
    SetGameUiExists(false);
    logic_action_timer_c action;
    run(action);
    EXPECT_TRUE(session->timer_calls.empty());
}

TEST_F(WorldActionsTest, StorageDefaultsAndRoundTrip) {
    // TIMER: made with per 1, idx -1, "$self"; loaded empty: per 0, idx 0.
    auto timer = logic_action_c::create("TIMER")->save();
    EXPECT_EQ(timer->get_float("per", -1.0f), 1.0f);
    EXPECT_EQ(timer->get_int("idx", 0), -1);
    EXPECT_EQ(std::string(timer->get_str("lu").c_str()), "$self");
    logic_action_timer_c bare_timer;
    bare_timer.load(storage_folder_c("TIMER"));
    EXPECT_EQ(bare_timer.per, 0.0f);
    EXPECT_EQ(bare_timer.idx, 0u);
    EXPECT_EQ(std::string(bare_timer.lu.text.c_str()), "$self");
    // SELFDESTRUCT: absent sdo 0.
    logic_action_selfdestruct_c bare_sd;
    bare_sd.sdo = 5;
    bare_sd.load(storage_folder_c("SELFDESTRUCT"));
    EXPECT_EQ(bare_sd.sdo, 0);

    storage_folder_c list("actions");
    {
        logic_action_timer_c t;
        t.td = 2;
        t.idx = 9;
        t.per = 0.25f;
        t.lu.text = "other";
        list.add(t.save().release());
        logic_action_selfdestruct_c s;
        s.sdo = 3;
        list.add(s.save().release());
        logic_action_actor_switch_c a;
        a.add_entry(5, true);
        a.add_entry(7, false);
        list.add(a.save().release());
        list.add(logic_action_actor_switch_c().save().release());
    }
    action_container_c first;
    first.load(&list);
    ASSERT_EQ(first.action_count(), 4u);
    auto once = first.save("actions");
    action_container_c second;
    second.load(once.get());
    EXPECT_EQ(action_tree_bytes(*once), action_tree_bytes(*second.save("actions")));
    EXPECT_EQ(action_tree_bytes(list), action_tree_bytes(*once));
}

}  // namespace
