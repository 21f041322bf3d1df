// Activation, the per-frame step, deactivation and the escape handlers of a
// location.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/core/session_port.h"
#include "game/location/escape_handler.h"
#include "game/logic/logic_unit.h"
#include "game/logic/lu_storage.h"
#include "tests/game/atoms/atom_fixture.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::test_kind_scope_c;
using worldtest::test_location_c;

// One log for all doubles of a test. Because the ports and the atoms append to the same list, the
// tests can check the order of calls across them and not just their number.
struct activation_record_s {
    std::vector<std::string> switches;
    // The executed script text and the unit it ran for.
    std::vector<std::pair<std::string, logic_unit_c*>> texts;
    int pending = 0;  // escape-pending bit: +1 set, -1 cleared (last call wins below)
    bool pending_bit = false;
    int migrators_released = 0;
    std::vector<std::string> log;  // the port doubles' calls and the atoms' steps, in order
};

// A function-local static, so that the hooks, which capture nothing, and the doubles reach the
// same record. It outlives a test; SetUp assigns a fresh one.
activation_record_s& activation_record() {
    static activation_record_s r;
    return r;
}

// Records what the location tells the game UI. The three message and update calls go to the log
// and do nothing else, so the log shows their place among the steps of the atoms.
class activation_ui_c final : public game_ui_port_c {
public:
    void set_escape_pending(bool on) override { activation_record().pending_bit = on; }
    void release_waiting_migrator() override {
        ++activation_record().migrators_released;
        // The base version still does its own work; the double merely counts the call on top.
        game_ui_port_c::release_waiting_migrator();
    }
    void release_held_messages() override { activation_record().log.emplace_back("release"); }
    void deliver_messages() override { activation_record().log.emplace_back("deliver"); }
    void on_location_update() override { activation_record().log.emplace_back("location update"); }
};

// Stands in for the session, both as the core's session and as a location's owner. Tests set the
// hero and the arrival point directly.
class activation_session_c final : public session_port_c {
public:
    logic_unit_c* get_hero_lu() override { return hero; }
    void place_migrators(game_location_c&) override { activation_record().log.emplace_back("migrators"); }
    bool migrator_view_point(const char*, float& x, float& z) const override {
        // Without arrivals x and z are left untouched, so a caller must look at the result before
        // using them.
        if (!arrivals) return false;
        x = arrival_x;
        z = arrival_z;
        return true;
    }
    bool arrivals = false;
    float arrival_x = 0.0f, arrival_z = 0.0f;
    void set_units_active(const char*, bool active, bool) override {
        activation_record().log.emplace_back(active ? "units on" : "units off");
    }
    // Borrowed: the unit belongs to a registry in the test, which has to outlive its use here.
    logic_unit_c* hero = nullptr;
};

// An atom whose step records itself, may remove another atom and may flag
// itself moved.
class step_atom_c final : public test_atom_c {
public:
    using test_atom_c::test_atom_c;
    void takt(float, bool full) override {
        ++steps;
        activation_record().log.emplace_back("step");
        last_full = full;
        // The removal happens while the location is going through its atoms, which is the case the
        // step loop has to survive.
        if (victim != nullptr && location() != nullptr) location()->remove_atom(victim, true);
        // Raised at the end of the step; the location is expected to call on_moved and clear the
        // flag afterwards.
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
    // The base SetUp comes first because this code uses the core it provides. The record is
    // emptied before the doubles are installed, so nothing from an earlier test is counted.
    void SetUp() override {
        WorldTest::SetUp();
        activation_record() = activation_record_s{};
        core->ui.reset(new activation_ui_c());
        set_location_do_switch([](const char* target, bool show) {
            // Writes the target and the direction as one string: showing "town" gives "town+",
            // hiding "cave" gives "cave-".
            activation_record().switches.push_back(std::string(target) + (show ? "+" : "-"));
            return true;
        });
        set_location_exec_text([](const char* text, logic_unit_c* self) {
            activation_record().texts.emplace_back(text, self);
        });
    }
    void TearDown() override {
        // The hooks are global, so they are removed before the world is taken down and cannot be
        // reached from a later test.
        set_location_do_switch(nullptr);
        set_location_exec_text(nullptr);
        WorldTest::TearDown();
    }
    // Makes an atom and hands it to the location, which from then on decides its lifetime. The
    // returned pointer is valid until the atom is removed and the dead ones are flushed.
    step_atom_c* add(test_location_c& location, std::uint32_t kind, std::uint32_t uid) {
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = &location;
        p.uid = uid;
        auto* atom = new step_atom_c(p, kind);
        location.add_atom(atom, nullptr);
        return atom;
    }
    // Kinds 0 to 4 are available to all tests here; tests that need kind 15 or 16 open a scope of
    // their own.
    test_kind_scope_c kinds{{0, 1, 2, 3, 4}};
    std::unique_ptr<servlib::storage_folder_c> definition = make_definition("thing", "dynamic");
};

TEST_F(ActivationTest, EscapeWithoutHandlersAndTheDelayedSwitch) {
    test_location_c location;
    EXPECT_FALSE(location.run_escape_handlers());
    EXPECT_FALSE(location.has_escape_handlers());

    // Set by hand so that the test can see the handler clear it.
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
    // Goes well past the 5 seconds of the countdown. The number of switches stays at one, so
    // running the handler by Escape also cancelled its timer.
    core->log_timers.update(10.0);
    EXPECT_EQ(activation_record().switches.size(), 1u);

    // The countdown fires it too, once.
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("cave", false, nullptr), 2.0f);
    // The countdown is 2 seconds: after 1.0 nothing has happened, and another 1.5 brings it to 2.5
    // and fires it.
    core->log_timers.update(1.0);
    EXPECT_EQ(activation_record().switches.size(), 1u);
    core->log_timers.update(1.5);
    EXPECT_EQ(activation_record().switches.back(), "cave-");
    EXPECT_FALSE(location.has_escape_handlers());
    core->log_timers.update(5.0);
    EXPECT_EQ(activation_record().switches.size(), 2u);

    // Without a switch installed the handler still goes, and says why.
    set_location_do_switch(nullptr);
    // A delay of zero does not fire on adding; the handler is still there for the Escape on the
    // next line.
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
    // Holding an atom hides it at once, before the handler is even given to the location.
    handler->hold(a);
    handler->hold(b);
    EXPECT_NE(a->flags & ATOM_HIDDEN, 0u);
    EXPECT_NE(b->flags & ATOM_HIDDEN, 0u);
    location.add_escape_handler(std::move(handler), 3.0f);
    // One of them leaves meanwhile; the other still appears.
    location.remove_atom(b, true);
    // The flush destroys the removed atom, so the handler may not touch a held atom that has left.
    // The pointer b is not used after this.
    location.flush_dead_atoms();
    EXPECT_TRUE(location.run_escape_handlers());
    EXPECT_EQ(a->flags & ATOM_HIDDEN, 0u);
    // The UI is told once for the whole group, not once per atom.
    EXPECT_EQ(activation_record().migrators_released, 1);
    EXPECT_FALSE(activation_record().pending_bit);
    EXPECT_FALSE(location.has_escape_handlers());
}

TEST_F(ActivationTest, RemoveEscapeHandlerKeepsTheOthers) {
    test_location_c location;
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("a", true, nullptr), 1.0f);
    location.add_escape_handler(std::make_unique<on_escape_before_draw_migrators_c>(), 1.0f);
    location.add_escape_handler(std::make_unique<on_escape_break_switch_loc_delay_c>("c", true, nullptr), 1.0f);
    // Two handlers of this kind are present; the search returns the one added first, "a".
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
    // Activation for any reason is what puts an atom among those stepped; the fourth is left out
    // and must stay at zero steps.
    for (step_atom_c* s : {a, b, c}) s->activate(ATOM_REASON_ANIMATION);
    a->victim = c;  // a removes a later atom of the list: c is not stepped
    b->move = true;
    location.takt(false, false);
    EXPECT_EQ(a->steps, 1);
    EXPECT_EQ(b->steps, 1);
    // The moved flag leads to one on_moved call and is then cleared, so the next takt does not
    // report the same move again.
    EXPECT_EQ(b->moves, 1);
    EXPECT_EQ(b->flags & ATOM_MOVED, 0u);
    EXPECT_EQ(idle->steps, 0);
    EXPECT_EQ(location.find_atom(3), nullptr);  // flushed after the step
    // The removed atom has been destroyed by now, so the pointer to it must be dropped before the
    // next step.
    a->victim = nullptr;
    b->move = false;
    location.takt(true, true);
    EXPECT_EQ(a->steps, 2);
    // The second argument of the location's takt reaches the atoms as their full flag.
    EXPECT_TRUE(a->last_full);
    EXPECT_EQ(b->moves, 1);
}

TEST_F(ActivationTest, ActivationRunsAfterswitchOnceUnlessDataOnly) {
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    // The core takes ownership below; the bare pointer is kept just to set the hero.
    auto* session = new activation_session_c();
    session->hero = hero;
    core->session.reset(session);
    servlib::storage_folder_c& vars = core->ui->game_vars();
    vars.put(new servlib::storage_str_c("afterswitch", servlib::str_c("show_intro()")));
    SetGameUiExists(true);  // "afterswitch" runs in the running game only
    test_location_c location;
    // Activation clears this flag even when only the data is loaded.
    location.flags |= LOCATION_LEFT;
    location.activate(LOCATION_LOAD_DATA_ONLY);
    EXPECT_EQ(location.flags & LOCATION_LEFT, 0u);
    EXPECT_TRUE(activation_record().texts.empty());
    // A data-only load leaves the script waiting, so the next real activation can still run it.
    EXPECT_EQ(std::string(vars.get_str("afterswitch").c_str()), "show_intro()");
    location.activate(0);
    ASSERT_EQ(activation_record().texts.size(), 1u);
    EXPECT_EQ(activation_record().texts[0].first, "show_intro()");
    // The script runs with the hero as its self, taken from the session.
    EXPECT_EQ(activation_record().texts[0].second, hero);
    // The variable is emptied once the script has been handed over. That makes it run once: the
    // next activation finds nothing to execute.
    EXPECT_EQ(std::string(vars.get_str("afterswitch").c_str()), "");
    location.activate(0);
    EXPECT_EQ(activation_record().texts.size(), 1u);
    // Outside the running game (tools) nothing runs.
    vars.put(new servlib::storage_str_c("afterswitch", servlib::str_c("again()")));
    SetGameUiExists(false);
    location.activate(0);
    EXPECT_EQ(activation_record().texts.size(), 1u);
    // The session holds a bare pointer to the hero, who belongs to the registry of this test, so
    // it goes before the registry does.
    core->session.reset();
}

TEST_F(ActivationTest, DeactivationRemovesEveryPlatform) {
    // Kind 16 is the platform kind here. Atoms of other kinds survive the deactivation, as the
    // third one shows.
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

TEST_F(ActivationTest, MigratorsArriveBeforeTheUnitsWakeAndNotOnADataOnlyLoad) {
    activation_session_c session;
    test_location_c location;
    // The location only borrows its owner. It is set back to null at the end so that the
    // location's destructor does not reach the session double.
    location.owner = &session;
    location.activate(LOCATION_LOAD_DATA_ONLY);
    EXPECT_TRUE(activation_record().log.empty());
    location.activate(0);
    // The order matters: units are woken after the migrators have been placed, so the newcomers
    // are there when it happens.
    EXPECT_EQ(activation_record().log, (std::vector<std::string>{"migrators", "units on"}));
    location.owner = nullptr;
}

TEST_F(ActivationTest, TaktReleasesHeldMessagesFirstAndDeliversOnceLast) {
    test_location_c location;
    add(location, 1, 1)->activate(ATOM_REASON_ANIMATION);
    std::vector<std::string>& log = activation_record().log;
    // Runs through update and full with messages held, then two cases with messages sent at once.
    // The two step arguments make no difference to the message calls; only the flag removes the
    // release at the start.
    struct case_s {
        bool update, full, send_at_once;
        std::vector<std::string> expected;
    };
    const case_s cases[] = {
        {true, true, false, {"release", "step", "deliver"}},
        {false, true, false, {"release", "step", "deliver"}},   // stops after the dead list
        {true, false, false, {"release", "step", "deliver"}},
        {false, false, false, {"release", "step", "deliver"}},
        {true, true, true, {"step", "deliver"}},  // messages go out at once: none held
        {false, false, true, {"step", "deliver"}},
    };
    SetGameUiExists(true);
    for (const case_s& c : cases) {
        // The atom and the record are shared by all cases, so each one starts with an empty log.
        log.clear();
        core->ui->set_flag_bits(game_ui_port_c::kMessageFlag, c.send_at_once);
        location.takt(c.update, c.full);
        EXPECT_EQ(log, c.expected) << "update " << c.update << " full " << c.full << " at once " << c.send_at_once;
    }
    // Tools have no game UI: the atoms step, nothing is released or delivered.
    SetGameUiExists(false);
    log.clear();
    location.takt(true, true);
    EXPECT_EQ(log, std::vector<std::string>{"step"});
}

// (The hero's treasure marker goes with the location it was shown on.)
TEST_F(ActivationTest, DeactivationTellsTheUiBeforeAnythingLeaves) {
    test_kind_scope_c platforms({16});
    activation_session_c session;
    test_location_c location;
    location.owner = &session;
    add(location, 16, 1);
    bool platform_there = false;
    // The UI's location update comes while the location still holds all it had.
    class watching_ui_c final : public game_ui_port_c {
    public:
        // The look-up happens inside the call, because after deactivate returns the platform is
        // gone in either case.
        void on_location_update() override {
            activation_record().log.emplace_back("location update");
            *seen = where->find_atom(1) != nullptr;
        }
        void remove_treasure_marker() override { activation_record().log.emplace_back("treasure marker"); }
        // A local class cannot use the variables of the function around it, so the location and
        // the result are passed in as borrowed pointers.
        game_location_c* where = nullptr;
        bool* seen = nullptr;
    };
    auto* ui = new watching_ui_c();
    ui->where = &location;
    ui->seen = &platform_there;
    // Replaces the double from SetUp and takes ownership; the bare pointer was needed to fill in
    // the two fields first.
    core->ui.reset(ui);
    SetGameUiExists(true);
    location.deactivate();
    // The UI hears of the change first, then the marker goes, and the units are put to sleep last.
    EXPECT_EQ(activation_record().log,
              (std::vector<std::string>{"location update", "treasure marker", "units off"}));
    EXPECT_TRUE(platform_there);
    EXPECT_EQ(location.find_atom(1), nullptr);
    // Without the game UI there is nobody to tell.
    SetGameUiExists(false);
    activation_record().log.clear();
    location.deactivate();
    EXPECT_TRUE(activation_record().log.empty());
    location.owner = nullptr;
}

TEST_F(ActivationTest, MigratorsOfADelayedTargetWaitHiddenAndAppearTogether) {
    test_kind_scope_c boats({15});
    test_location_c location;
    lu_storage_c registry;
    logic_unit_c* delayed = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "dock"));
    // The delay on the target unit is what makes its migrators wait; the other unit is left
    // without one.
    delayed->reveal_delay = 2.0f;
    logic_unit_c* at_once = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "pier"));
    // Each migrator with a client whose head brain records what it is told.
    auto migrant = [&](std::uint32_t kind, std::uint32_t uid) {
        step_atom_c* atom = add(location, kind, uid);
        auto client = std::make_unique<client_c>(atom);
        // Brain events go to one log shared by all clients, so they are later told apart by the
        // address of the brain.
        client->set_brain(new clienttest::recording_brain_c(), false);
        atom->set_client(std::move(client));
        // Fully opaque to begin with, so that a change to 0 is visible.
        atom->alpha = 255;
        return atom;
    };
    // Counts how often this atom's brain was told that it has been placed: 0 while the atom waits,
    // 1 once it is shown.
    auto started = [](atom_c* atom) {
        const brain_c* brain = atom->client()->as_client()->brains;
        const std::vector<std::string>& log = clienttest::brain_log();
        return std::count(log.begin(), log.end(), clienttest::ev(brain, BRAIN_EVENT_PLACED, -1));
    };
    auto frozen = [](atom_c* atom) { return (atom->client()->flags & 0x80u) != 0; };
    auto hidden = [](atom_c* atom) { return (atom->flags & ATOM_HIDDEN) != 0; };
    SetGameUiExists(true);
    game_ui_port_c& ui = *core->ui;
    ui.game_vars().put(new servlib::storage_str_c("afterswitch", servlib::str_c("scene()")));

    // Shown at once: the wait count is reset, the brain starts; while
    // "afterswitch" waits, a boat turns transparent, other kinds do not.
    ui.migrator_wait_count = 3;
    step_atom_c* boat = migrant(15, 1);
    step_atom_c* walker = migrant(1, 2);
    location.reveal_migrator(boat, at_once);
    // A null target counts as one without a delay.
    location.reveal_migrator(walker, nullptr);
    EXPECT_EQ(ui.migrator_wait_count, 0);
    EXPECT_EQ(boat->alpha, 0);
    EXPECT_EQ(walker->alpha, 255);
    EXPECT_EQ(started(boat), 1);
    EXPECT_EQ(started(walker), 1);
    EXPECT_FALSE(hidden(boat) || frozen(boat));
    // Nobody is waiting at this point, so no handler is installed and Escape has nothing to do.
    location.install_migrator_reveal();
    EXPECT_FALSE(location.has_escape_handlers());
    // With no script waiting a boat keeps its opacity, which shows that the transparency above
    // came from the script and not from the kind alone.
    ui.game_vars().put(new servlib::storage_str_c("afterswitch", servlib::str_c("")));
    step_atom_c* plain_boat = migrant(15, 3);
    location.reveal_migrator(plain_boat, nullptr);
    EXPECT_EQ(plain_boat->alpha, 255);

    // A delayed target: hidden, frozen, not started, the UI told; the reveal
    // is installed once for all of them and its countdown shows them together.
    for (const bool by_escape : {false, true}) {
        SCOPED_TRACE(by_escape ? "Escape" : "countdown");
        step_atom_c* a = migrant(1, by_escape ? 10 : 20);
        step_atom_c* b = migrant(15, by_escape ? 11 : 21);
        location.reveal_migrator(a, delayed);
        location.reveal_migrator(b, delayed);
        EXPECT_TRUE(hidden(a) && hidden(b) && frozen(a) && frozen(b));
        EXPECT_EQ(started(a) + started(b), 0);
        // Two atoms are waiting but the count is 1: it stands for the group, not for its members.
        EXPECT_EQ(ui.migrator_wait_count, 1);
        EXPECT_FALSE(location.has_escape_handlers());
        // Revealing only collects the atoms. This separate call, made after the whole group is
        // known, starts a single countdown for it.
        location.install_migrator_reveal();
        ASSERT_NE(location.find_escape_handler(ESCAPE_BEFORE_DRAW_MIGRATORS), nullptr);
        EXPECT_TRUE(activation_record().pending_bit);
        if (by_escape) {
            EXPECT_TRUE(location.run_escape_handlers());
        } else {
            // The target's delay is 2 seconds: at 1.5 the atoms are still hidden, at 2.5 they have
            // appeared.
            core->log_timers.update(1.5);
            EXPECT_TRUE(hidden(a) && hidden(b));
            core->log_timers.update(1.0);
        }
        EXPECT_FALSE(hidden(a) || hidden(b) || frozen(a) || frozen(b));
        EXPECT_EQ(started(a), 1);
        EXPECT_EQ(started(b), 1);
        EXPECT_EQ(ui.migrator_wait_count, 0);
        EXPECT_FALSE(activation_record().pending_bit);
        EXPECT_FALSE(location.has_escape_handlers());
        core->log_timers.update(5.0);  // the countdown went with the handler
        EXPECT_EQ(started(a), 1);
    }
    SetGameUiExists(false);
}

TEST_F(ActivationTest, TheViewPointIsTheHerosUnlessObjectsArriveElsewhere) {
    lu_storage_c registry;
    logic_unit_c* hero = registry.insert_unit(std::make_unique<logic_unit_c>(&registry, "hero"));
    // Tiles are 16 units wide, so x 8 falls in column 0 and z 56, being 3.5 tiles, in row 3.
    hero->set_position(8.0f, 0.0f, 56.0f);  // tile (0, 3) of the 4 x 4
    auto* session = new activation_session_c();
    session->hero = hero;
    core->session.reset(session);
    SetGameUiExists(true);
    test_location_c location;
    location.owner = session;
    // A tile is marked when it lies within the radius around the view point, so the marks tell
    // where activation put that point.
    const auto in_view = [&](std::int32_t column, std::int32_t row) {
        return (location.landscape().tile(column, row)->flags & TILE_IN_RADIUS) != 0;
    };
    struct case_s {
        bool arrivals;
        std::uint32_t load_flags;
        bool near_hero, near_arrivals;
    };
    // The priority, lowest first: the hero's position, the arrival point, the saved view. In the
    // last row arrivals are present and still lose to the saved view.
    const case_s cases[] = {
        {false, LOCATION_LOAD_PLACE_VIEW, true, false},
        {true, LOCATION_LOAD_PLACE_VIEW, false, true},  // arrivals at (56, 8): tile (3, 0)
        {true, LOCATION_LOAD_PLACE_VIEW | LOCATION_LOAD_SAVED_VIEW, false, false},  // the saved point (0, 0)
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.load_flags);
        session->arrivals = c.arrivals;
        session->arrival_x = 56.0f;
        session->arrival_z = 8.0f;
        // The data-only flag keeps scripts and migrators out of this test; the view is placed all
        // the same.
        location.activate(c.load_flags | LOCATION_LOAD_DATA_ONLY);
        EXPECT_EQ(in_view(0, 3), c.near_hero);
        EXPECT_EQ(in_view(3, 0), c.near_arrivals);
        // The corner tile is expected in view just for the saved point, so the three places
        // exclude each other. Each row also needs the marks of the row before to be gone.
        EXPECT_EQ(in_view(0, 0), !c.near_hero && !c.near_arrivals);
        location.deactivate();
    }
    SetGameUiExists(false);
    // Cleared before the core's session is destroyed, because the location points to that same
    // object and does not own it.
    location.owner = nullptr;
    core->session.reset();
}

}  // namespace
