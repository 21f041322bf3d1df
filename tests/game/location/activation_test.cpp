// Activation, the per-frame step, deactivation and the escape handlers of a
// location.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::test_kind_scope_c;
using worldtest::test_location_c;

struct activation_record_s {
    std::vector<std::string> switches;
    std::vector<std::pair<std::string, logic_unit_c*>> texts;
    int pending = 0;  // escape-pending bit: +1 set, -1 cleared (last call wins below)
    bool pending_bit = false;
    int migrators_released = 0;
};

activation_record_s& activation_record() {
    static activation_record_s r;
    return r;
}

class activation_ui_c final : public game_ui_port_c {
public:
    void set_escape_pending(bool on) override { activation_record().pending_bit = on; }
    void release_waiting_migrator() override { ++activation_record().migrators_released; }
};

class activation_session_c final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    logic_unit_c* hero = nullptr;
};

// An atom whose step records itself, may remove another atom and may flag
// itself moved.
class step_atom_c final : public test_atom_c {
public:
    using test_atom_c::test_atom_c;
    void takt(float, bool full) override {
        ++steps;
        last_full = full;
        if (victim != nullptr && location() != nullptr) location()->remove_atom(victim, true);
        if (move) flags |= ATOM_MOVED;
    }
    void on_moved() override { ++moves; }
    int steps = 0;
    int moves = 0;
    bool last_full = false;
    bool move = false;
    atom_c* victim = nullptr;
};

class ActivationTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        activation_record() = activation_record_s{};
        core->ui.reset(new activation_ui_c());
        set_location_do_switch([](const char* target, bool show) {
            activation_record().switches.push_back(std::string(target) + (show ? "+" : "-"));
            return true;
        });
        set_location_exec_text([](const char* text, logic_unit_c* self) {
            activation_record().texts.emplace_back(text, self);
        });
    }
    void TearDown() override {
        set_location_do_switch(nullptr);
        set_location_exec_text(nullptr);
        WorldTest::TearDown();
    }
    step_atom_c* add(test_location_c& location, std::uint32_t kind, std::uint32_t uid) {
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = &location;
        p.uid = uid;
        auto* atom = new step_atom_c(p, kind);
        location.add_atom(atom, nullptr);
        return atom;
    }
    test_kind_scope_c kinds{{0, 1, 2, 3, 4}};
    std::unique_ptr<servlib::storage_folder_c> definition = make_definition("thing", "dynamic");
};

TEST_F(ActivationTest, EscapeWithoutHandlersAndTheDelayedSwitch) {
    test_location_c location;
    EXPECT_FALSE(location.run_escape_handlers());
    EXPECT_FALSE(location.has_escape_handlers());

    core->flags |= CORE_SWITCH_DELAY;
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("town", true, nullptr), 5.0f);
    EXPECT_TRUE(activation_record().pending_bit);
    EXPECT_TRUE(location.has_escape_handlers());
    EXPECT_NE(location.find_escape_handler(ESCAPE_SWITCH_DELAY), nullptr);
    EXPECT_EQ(location.find_escape_handler(ESCAPE_BEFORE_DRAW_MIGRATORS), nullptr);
    // Escape: the switch runs at once and the handler is gone with its countdown.
    EXPECT_TRUE(location.run_escape_handlers());
    EXPECT_EQ(activation_record().switches, std::vector<std::string>{"town+"});
    EXPECT_FALSE(location.has_escape_handlers());
    EXPECT_FALSE(activation_record().pending_bit);
    EXPECT_EQ(core->flags & CORE_SWITCH_DELAY, 0u);
    core->log_timers.update(10.0);
    EXPECT_EQ(activation_record().switches.size(), 1u);

    // The countdown fires it too, once.
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("cave", false, nullptr), 2.0f);
    core->log_timers.update(1.0);
    EXPECT_EQ(activation_record().switches.size(), 1u);
    core->log_timers.update(1.5);
    EXPECT_EQ(activation_record().switches.back(), "cave-");
    EXPECT_FALSE(location.has_escape_handlers());
    core->log_timers.update(5.0);
    EXPECT_EQ(activation_record().switches.size(), 2u);

    // Without a switch installed the handler still goes, and says why.
    set_location_do_switch(nullptr);
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("nowhere", true, nullptr), 0.0f);
    EXPECT_TRUE(location.run_escape_handlers());
    EXPECT_TRUE(warned_with("Location switch not available: nowhere"));
    EXPECT_FALSE(location.has_escape_handlers());
}

TEST_F(ActivationTest, HeldMigratorsAppearTogether) {
    test_location_c location;
    step_atom_c* a = add(location, 1, 1);
    step_atom_c* b = add(location, 1, 2);
    auto handler = std::make_unique<on_escape_before_draw_migrators_c>();
    handler->hold(a);
    handler->hold(b);
    EXPECT_NE(a->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(b->flags & ATOM_HIDDEN, 0u);
    location.add_escape_handler(std::move(handler), 3.0f);
    // One of them leaves meanwhile; the other still appears.
    location.remove_atom(b, true);
    location.flush_dead_atoms();
    EXPECT_TRUE(location.run_escape_handlers());
    EXPECT_EQ(a->flags & ATOM_HIDDEN, 0u);
    EXPECT_EQ(activation_record().migrators_released, 1);
    EXPECT_FALSE(activation_record().pending_bit);
    EXPECT_FALSE(location.has_escape_handlers());
}

TEST_F(ActivationTest, RemoveEscapeHandlerKeepsTheOthers) {
    test_location_c location;
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("a", true, nullptr), 1.0f);
    location.add_escape_handler(std::make_unique<on_escape_before_draw_migrators_c>(), 1.0f);
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("c", true, nullptr), 1.0f);
    on_escape_c* first = location.find_escape_handler(ESCAPE_SWITCH_DELAY);
    EXPECT_TRUE(location.remove_escape_handler(first));
    EXPECT_FALSE(location.remove_escape_handler(first));
    // "c" took the first place: the next countdowns fire "c" only.
    core->log_timers.update(2.0);
    EXPECT_EQ(activation_record().switches, std::vector<std::string>{"c+"});
    EXPECT_FALSE(location.has_escape_handlers());
}

TEST_F(ActivationTest, TaktStepsACopyAndFlushesTheDead) {
    test_location_c location;
    step_atom_c* a = add(location, 1, 1);
    step_atom_c* b = add(location, 1, 2);
    step_atom_c* c = add(location, 1, 3);
    step_atom_c* idle = add(location, 1, 4);
    for (step_atom_c* s : {a, b, c}) s->activate(ATOM_REASON_ANIMATION);
    a->victim = c;  // a removes a later atom of the list: c is not stepped
    b->move = true;
    location.takt(false, false);
    EXPECT_EQ(a->steps, 1);
    EXPECT_EQ(b->steps, 1);
    EXPECT_EQ(b->moves, 1);
    EXPECT_EQ(b->flags & ATOM_MOVED, 0u);
    EXPECT_EQ(idle->steps, 0);
    EXPECT_EQ(location.find_atom(3), nullptr);  // flushed after the step
    a->victim = nullptr;
    b->move = false;
    location.takt(true, true);
    EXPECT_EQ(a->steps, 2);
    EXPECT_TRUE(a->last_full);
    EXPECT_EQ(b->moves, 1);
}

TEST_F(ActivationTest, ActivationRunsAfterswitchOnceUnlessDataOnly) {
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    auto* session = new activation_session_c();
    session->hero = hero;
    core->session.reset(session);
    servlib::storage_folder_c& vars = core->ui->game_vars();
    vars.put(new servlib::storage_str_c("afterswitch", servlib::str_c("show_intro()")));
    SetGameUiExists(true);  // "afterswitch" runs in the running game only
    test_location_c location;
    location.flags |= LOCATION_LEFT;
    location.activate(LOCATION_LOAD_DATA_ONLY);
    EXPECT_EQ(location.flags & LOCATION_LEFT, 0u);
    EXPECT_TRUE(activation_record().texts.empty());
    EXPECT_EQ(std::string(vars.get_str("afterswitch").c_str()), "show_intro()");
    location.activate(0);
    ASSERT_EQ(activation_record().texts.size(), 1u);
    EXPECT_EQ(activation_record().texts[0].first, "show_intro()");
    EXPECT_EQ(activation_record().texts[0].second, hero);
    EXPECT_EQ(std::string(vars.get_str("afterswitch").c_str()), "");
    location.activate(0);
    EXPECT_EQ(activation_record().texts.size(), 1u);
    // Outside the running game (tools) nothing runs.
    vars.put(new servlib::storage_str_c("afterswitch", servlib::str_c("again()")));
    SetGameUiExists(false);
    location.activate(0);
    EXPECT_EQ(activation_record().texts.size(), 1u);
    core->session.reset();
}

TEST_F(ActivationTest, DeactivationRemovesEveryPlatform) {
    test_kind_scope_c platforms({16});
    test_location_c location;
    add(location, 16, 1);
    add(location, 16, 2);
    step_atom_c* keeper = add(location, 1, 3);
    location.deactivate();
    EXPECT_EQ(location.atom_list_head(16), nullptr);
    EXPECT_EQ(location.find_atom(1), nullptr);
    EXPECT_EQ(location.find_atom(3), keeper);
}

}  // namespace
