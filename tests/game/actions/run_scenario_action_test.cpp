// RUN_SCENARIO over real clients on a real map: the storage form, the
// numbers that do nothing, the guards, and each scenario the world can run
// now (brains, interactions, aggression, sounds, forms, the next morning, the
// switch lock, opened locations, the lock of intersections); the Action set
// and the locations' scenario texts reach the same core.
#include "game/actions/run_scenario_action.h"

#include "game/actions/actions_install.h"
#include "game/actions/switch_location_action.h"
#include "game/actions/world_action_port.h"
#include "game/atoms/brain.h"
#include "game/atoms/brain_scenario.h"
#include "game/core/audio_port.h"
#include "game/location/escape_handler.h"
#include "game/logic/logic_server.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/game/atoms/client_fixture.h"
#include "tests/game/scenario/tree_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An atom that notes the aggression asked of it.
class scenario_aggro_atom_c final : public worldtest::test_atom_c {
public:
    using worldtest::test_atom_c::test_atom_c;
    // Only notes the value and does not call the base, so the list holds each request in order,
    // repeats included.
    void set_aggro(int value) override { aggro.push_back(value); }
    std::vector<int> aggro;
};

// The game UI's side: forms opened, boxes shown, pause bits.
class scenario_ui_c final : public game_ui_port_c {
public:
    // A parameter is joined to the name with one space, as in "bigmap cove"; without one the name
    // stands alone. Opening a form here does not make is_form_open answer true, so a test sets
    // open_now by hand.
    void open_form(form_custom_processing_c*, std::int32_t, const char* name, const char* parameter) override {
        forms.push_back(std::string(name) + (parameter != nullptr ? std::string(" ") + parameter : ""));
    }
    bool is_form_open(const char* name) const override { return open_now == name; }
    // The first listener is kept so that a test can give the answer later; the second one is
    // dropped when the call returns. boxes, box_texts and answers grow together, so one index
    // serves all three.
    void message_box(const char* kind, const char16_t* text, std::uint32_t, std::unique_ptr<gui_listener_c> yes,
                     std::unique_ptr<gui_listener_c>, const char*, bool, bool) override {
        boxes.push_back(kind);
        box_texts.emplace_back(text != nullptr ? text : u"");
        answers.push_back(std::move(yes));
    }
    std::vector<std::string> forms;
    std::vector<std::string> boxes;
    std::vector<std::u16string> box_texts;
    std::vector<std::unique_ptr<gui_listener_c>> answers;
    std::string open_now;
};

// The fixture holds this port by value and registers its address, which is why TearDown has to
// take the address back.
class scenario_audio_c final : public game_audio_port_c {
public:
    void play_sound_detached(const char16_t* file) override { played.emplace_back(file); }
    std::vector<std::u16string> played;
};

// The session data's next-morning step, as the session answers it.
class scenario_session_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
    // Notes the hour asked for and moves no clock, so a test can compare the exact value.
    void advance_to(float hour) override { mornings.push_back(hour); }
    std::vector<float> mornings;
};

class scenario_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return current; }
    lu_storage_c registry;
    // May be null; the next-morning test clears it to show that the step is then skipped.
    game_location_c* current = nullptr;
};

class RunScenarioTest : public clienttest::map_client_test_c {
protected:
    // The base fixture comes first because core and map are used right after it. The core takes
    // ownership of the session and the UI; run_session and ui stay as plain pointers into them and
    // must not be deleted here.
    void SetUp() override {
        map_client_test_c::SetUp();
        run_session = new scenario_session_c();
        core->session.reset(run_session);
        run_session->current = map.get();
        ui = new scenario_ui_c();
        core->ui.reset(ui);
        SetGameUiExists(true);
        set_game_audio_port(&audio);
        actions_install();
        // The switch lock is static state of the action class, so it is reset on both sides of a
        // test; a lock left at -2 would otherwise carry over into the next one.
        logic_action_switch_location_c::reset_switch_state();
    }
    // Everything that outlives the fixture is put back before the base tears down the map: the
    // ports, the switch lock and the hero atom, which would otherwise point at an atom that is
    // gone.
    void TearDown() override {
        logic_action_switch_location_c::reset_switch_state();
        set_game_audio_port(nullptr);
        set_action_world_port(nullptr);
        SetGameUiExists(false);
        g_core->hero_atom = nullptr;
        map_client_test_c::TearDown();
    }
    // A walking client of an aggression-noting atom with its unit.
    logic_unit_c* add_actor(std::uint32_t uid, bool hero = false) {
        atom_create_params_s p;
        p.location = map.get();
        p.uid = uid;
        p.definition = definition.get();
        auto* atom = new scenario_aggro_atom_c(p, 3);
        map->add_atom(atom, nullptr);
        std::unique_ptr<client_automoved_c> client = std::make_unique<client_automoved_c>(atom);
        // The plain pointer is taken before the client is moved into the atom, since the
        // unique_ptr is empty afterwards and init and bind_unit still need it.
        client_automoved_c* c = client.get();
        atom->set_client(std::move(client));
        c->init(definition.get());
        atom->apply_client_flags(c);
        // Only the client's flag is set here. Tests that need g_core->hero_atom assign it
        // themselves, so flag and atom can be tried apart.
        if (hero) c->flags |= CLIENT_HERO;
        // The unit carries the atom's uid and the name "u" plus that uid, so uid 3 gives the "u3"
        // that the logged texts are compared with.
        logic_unit_c* unit =
            clienttest::add_map_unit(run_session->registry, ("u" + std::to_string(uid)).c_str(), "fieldmap", uid);
        c->bind_unit(unit);
        return unit;
    }
    // Meant for units from add_actor: the casts are unchecked, and a unit made by add_map_unit
    // alone has no client to return.
    static client_automoved_c* client_of(logic_unit_c* unit) {
        return static_cast<client_automoved_c*>(const_cast<client_c*>(action_unit_client(unit)));
    }
    static scenario_aggro_atom_c* atom_of(logic_unit_c* unit) {
        return static_cast<scenario_aggro_atom_c*>(client_of(unit)->atom);
    }
    // One unit plays self, sender and target. The result is raw_exec's, where true asks the action
    // list to stop; false says nothing about whether the scenario ran, so tests look at its
    // effects as well.
    bool run(std::int32_t id, const char* text, logic_unit_c* self, bool from_dialog = false) {
        lars_core_s core_in;
        core_in.id = id;
        core_in.text = text;
        la_execute_params_s params;
        params.self = self;
        params.sender = self;
        params.target = self;
        params.from_dialog = from_dialog ? 1 : 0;
        return logic_action_run_scenario_c::raw_exec(core_in, params);
    }

    scenario_session_c* run_session = nullptr;
    scenario_ui_c* ui = nullptr;
    scenario_audio_c audio;
};

TEST_F(RunScenarioTest, StorageFormAndTheNumbersThatDoNothing) {
    servlib::storage_folder_c folder("RUN_SCENARIO");
    folder.add(new servlib::storage_int_c("st", 26));
    folder.add(new servlib::storage_str_c("scnr", "castle"));
    std::unique_ptr<logic_action_c> action = logic_action_c::create("RUN_SCENARIO");
    ASSERT_NE(action, nullptr);
    action->load(folder);
    auto& scenario = static_cast<logic_action_run_scenario_c&>(*action);
    EXPECT_EQ(scenario.core.id, 26);
    EXPECT_STREQ(scenario.core.text.c_str(), "castle");
    std::unique_ptr<servlib::storage_folder_c> saved = action->save();
    // The fallback of -1 differs from the stored 26, so a missing entry cannot pass for a saved
    // one.
    EXPECT_EQ(saved->get_int("st", -1), 26);
    EXPECT_STREQ(saved->get_str("scnr").c_str(), "castle");
    std::unique_ptr<logic_action_c> again = logic_action_c::create("RUN_SCENARIO");
    again->load(*saved);
    // Comparing the bytes of two saves covers the whole tree, including entries that the single
    // checks above do not name.
    EXPECT_EQ(action_tree_bytes(*again->save()), action_tree_bytes(*saved));
    logic_action_run_scenario_c fresh;
    fresh.load(servlib::storage_folder_c("RUN_SCENARIO"));
    EXPECT_EQ(fresh.core.id, 0);
    EXPECT_EQ(fresh.core.text.length(), 0u);

    logic_unit_c* self = add_actor(1);
    g_core->hero_atom = atom_of(self);
    // Parameters are built anew for each number, so a stop set by one cannot hide behind another.
    // None of these numbers may stop the list.
    for (std::int32_t id : {17, 30, -1, 1000}) {
        la_execute_params_s params;
        params.self = self;
        logic_action_run_scenario_c action_of;
        action_of.core.id = id;
        action_of.execute(params);
        EXPECT_EQ(params.stop, 0) << id;
    }
    // A missing self has to be turned away before anything reads its client, and that does not
    // stop the list either.
    EXPECT_FALSE(run(logic_action_run_scenario_c::SCN_LOCK_INTERSECTIONS, "", nullptr)) << "no self";
    EXPECT_TRUE(ui->forms.empty());
    EXPECT_EQ(client_of(self)->flags & 0x8000000u, 0u);
}


TEST_F(RunScenarioTest, GuardsAndTheClientScenarios) {
    using S = logic_action_run_scenario_c;
    logic_unit_c* actor = add_actor(1);
    logic_unit_c* hero = add_actor(2, true);
    logic_unit_c* unplaced = clienttest::add_map_unit(run_session->registry, "ghost", "fieldmap", 40);

    // Without a hero atom no map scenario runs; the others do.
    EXPECT_FALSE(run(S::SCN_UPDATE_INTERACTIONS, "", actor));
    // Both calls return false, though only this one acts; the noted value 1 is what tells them
    // apart.
    EXPECT_FALSE(run(S::SCN_AGGRESSION_1, "", actor));
    EXPECT_EQ(atom_of(actor)->aggro, std::vector<int>{1});
    g_core->hero_atom = atom_of(hero);

    struct Case {
        std::int32_t id;
        std::vector<int> aggro;
    };
    // The atom's list is not cleared between cases, so each expectation contains the earlier ones:
    // {1}, then {1, 0}, then {1, 0, 2}. Reordering the cases breaks them.
    for (const Case& c : {Case{S::SCN_AGGRESSION_0, {1, 0}}, Case{S::SCN_AGGRESSION_2, {1, 0, 2}}}) {
        EXPECT_FALSE(run(c.id, "", actor)) << c.id;
        EXPECT_EQ(atom_of(actor)->aggro, c.aggro) << c.id;
    }
    // Not an actor: the guard stops it.
    client_of(actor)->flags &= ~CLIENT_WALKING;
    EXPECT_FALSE(run(S::SCN_AGGRESSION_0, "", actor));
    // Still the three values from before: the refused call added nothing.
    EXPECT_EQ(atom_of(actor)->aggro.size(), 3u);
    EXPECT_FALSE(run(S::SCN_LOCK_INTERSECTIONS, "", actor));
    EXPECT_EQ(client_of(actor)->flags & 0x8000000u, 0u);
    // The walking flag comes back because the lock and the scripted scenarios below need this
    // client to be an actor again.
    client_of(actor)->flags |= CLIENT_WALKING;
    // The lock of intersections: actors only, never the hero's client.
    EXPECT_FALSE(run(S::SCN_LOCK_INTERSECTIONS, "", hero));
    EXPECT_EQ(client_of(hero)->flags & 0x8000000u, 0u);
    EXPECT_FALSE(run(S::SCN_LOCK_INTERSECTIONS, "", actor));
    EXPECT_NE(client_of(actor)->flags & 0x8000000u, 0u);
    EXPECT_FALSE(run(S::SCN_LOCK_INTERSECTIONS, "", unplaced)) << "no client";

    // The scenario brain: 16 locks the game UI while it runs, an empty text
    // makes none.
    EXPECT_FALSE(run(S::SCN_SCRIPTED, "", actor));
    // False is returned with and without a text, so the brain pointer is what shows that the empty
    // text made nothing.
    EXPECT_EQ(client_of(actor)->brains, nullptr);
    EXPECT_FALSE(run(S::SCN_SCRIPTED, "walk_away(2)", actor));
    ASSERT_NE(client_of(actor)->brains, nullptr);
    EXPECT_EQ(client_of(actor)->brains->type, 4u);
    EXPECT_EQ(client_of(actor)->brains->flags & brain_client_scenario_c::kHoldsUiLock, 0u);
    EXPECT_EQ(ui->scenario_locks, 0);
    // Run on the hero, so the actor's brain without a lock stays as it was and the count of 1
    // comes from this call alone.
    EXPECT_FALSE(run(S::SCN_SCRIPTED_LOCKED, "walk_away(2)", hero));
    ASSERT_NE(client_of(hero)->brains, nullptr);
    EXPECT_EQ(client_of(hero)->brains->type, 4u);
    EXPECT_NE(client_of(hero)->brains->flags & brain_client_scenario_c::kHoldsUiLock, 0u);
    EXPECT_EQ(ui->scenario_locks, 1);
    // The end message finishes it and gives the lock back.
    EXPECT_FALSE(run(S::SCN_SCRIPTED_NOMORE, "", hero));
    EXPECT_EQ(ui->scenario_locks, 0);
}

// Each guard that stops a scenario leaves its own text; a scenario that runs
// leaves none.
TEST_F(RunScenarioTest, GuardsLogTheirTexts) {
    using S = logic_action_run_scenario_c;
    logic_unit_c* actor = add_actor(1);
    logic_unit_c* still = add_actor(3);
    client_of(still)->flags &= ~CLIENT_WALKING;
    logic_unit_c* ghost = clienttest::add_map_unit(run_session->registry, "ghost", "fieldmap", 40);
    struct Case {
        std::int32_t id;
        logic_unit_c* self;
        bool map;               // the hero's atom is there
        const char16_t* logged; // null: nothing logged
    };
    // The rows also fix the order of the guards. SCN_CHASE_HERO on the ghost without a map logs
    // the map text although the ghost has no client either, so the map is checked first.
    // SCN_RUN_AWAY has two refusals: one for a client that does not walk and one for no client at
    // all.
    const Case cases[] = {
        {S::SCN_UPDATE_INTERACTIONS, actor, false,
         u"logic_action_run_scenario: not available for non map locations: u1"},
        {S::SCN_BREAK_PATH, actor, false, u"logic_action_run_scenario: not available for non map locations: u1"},
        {S::SCN_CHASE_HERO, ghost, false, u"logic_action_run_scenario: not available for non map locations: ghost"},
        {S::SCN_UPDATE_INTERACTIONS, actor, true, nullptr},
        {S::SCN_UPDATE_INTERACTIONS, ghost, true, u"logic_action_run_scenario_c: not attached to client: ghost"},
        {S::SCN_BREAK_PATH, still, true, u"logic_action_run_scenario_c: attached client must be an actor: u3"},
        {S::SCN_AGGRESSION_1, still, true, u"logic_action_run_scenario_c: attached client must be an actor: u3"},
        {S::SCN_FOLLOW_PATH, ghost, true, u"logic_action_run_scenario_c: not attached to client: ghost"},
        {S::SCN_SCRIPTED, ghost, true, u"logic_action_run_scenario_c: SCN_SCRIPTED :source logic unit has no client"},
        {S::SCN_SCRIPTED_NOMORE, ghost, true,
         u"logic_action_run_scenario_c: SCN_SCRIPTED_NOMORE :source logic unit has no client"},
        {S::SCN_LOCK_INTERSECTIONS, ghost, true,
         u"logic_action_run_scenario_c: SCN_LOCK_INTERSECTIONS :source logic unit has no client"},
        {S::SCN_AWAY, ghost, true, u"logic_action_run_scenario_c: SCN_AWAY :source logic unit has no client"},
        {S::SCN_RUN_AWAY, still, true, u"logic_action_run_scenario_c: attached client must be an actor: u3"},
        {S::SCN_RUN_AWAY, ghost, true, u"logic_action_run_scenario_c: SCN_RUN_AWAY :source logic unit has no client"},
    };
    for (const Case& c : cases) {
        // Any atom will do as the hero's here; the actor's own is used although its client lacks
        // the hero flag, because these guards ask only whether one is there.
        g_core->hero_atom = c.map ? atom_of(actor) : nullptr;
        // A new capture for each case keeps the records of one scenario from being counted in the
        // next.
        zvtest::CaptureTracer log;
        EXPECT_FALSE(run(c.id, "", c.self)) << c.id;
        if (c.logged == nullptr) {
            EXPECT_TRUE(log.records.empty()) << c.id;
            continue;
        }
        // Exactly one record: a scenario stopped by one guard must not go on and log a second
        // text. Asserted, since the next line reads the first record.
        ASSERT_EQ(log.records.size(), 1u) << c.id;
        EXPECT_EQ(log.records[0].text, c.logged) << c.id;
    }
}

TEST_F(RunScenarioTest, SwitchLockSoundsFormsAndTheMorning) {
    using S = logic_action_run_scenario_c;
    logic_unit_c* actor = add_actor(1);
    struct Lock {
        std::int32_t id;
        std::int32_t lock;
    };
    // The freeing case comes last, so its 0 is a real change from -2 and not just the state that
    // SetUp left.
    for (const Lock l : {Lock{S::SCN_LOCK_SWITCH, -1}, Lock{S::SCN_HOLD_SWITCH, -2}, Lock{S::SCN_FREE_SWITCH, 0}}) {
        EXPECT_FALSE(run(l.id, "", actor)) << l.id;
        EXPECT_EQ(logic_action_switch_location_c::switch_lock(), l.lock) << l.id;
    }

    // An unplaced unit's sound is a plain 2D sound, its name cut to 260.
    logic_unit_c* unplaced = clienttest::add_map_unit(run_session->registry, "voice", "fieldmap", 41);
    EXPECT_FALSE(run(S::SCN_PLAY_SOUND, "", unplaced));
    EXPECT_TRUE(audio.played.empty());
    EXPECT_FALSE(run(S::SCN_PLAY_SOUND, "horn", unplaced));
    // A text of 300 characters goes in and 260 come out; the cut must shorten the name, not drop
    // the sound.
    const std::string longer(300, 'a');
    EXPECT_FALSE(run(S::SCN_PLAY_SOUND, longer.c_str(), unplaced));
    // Two sounds from three calls, because the empty name plays nothing; "horn" is therefore at
    // index 0.
    ASSERT_EQ(audio.played.size(), 2u);
    EXPECT_EQ(audio.played[0], u"horn");
    EXPECT_EQ(audio.played[1], std::u16string(260, u'a'));

    EXPECT_FALSE(run(S::SCN_DEFEAT, "", actor));
    // Marks the form as open by hand, so the second defeat has to open nothing: forms ends with
    // one "splash_defeat" before "pet_rename".
    ui->open_now = "splash_defeat";
    EXPECT_FALSE(run(S::SCN_DEFEAT, "", actor));
    EXPECT_FALSE(run(S::SCN_PET_RENAME, "", actor));
    EXPECT_EQ(ui->forms, (std::vector<std::string>{"splash_defeat", "pet_rename"}));
    EXPECT_NE(ui->pause_flags & 0x100u, 0u);

    // The next morning: the session data's step to the location's morning.
    scenario_session_data_c* data = nullptr;
    // The factory has to be in place before start_server, because the cast below relies on the
    // session data being of this fixture's class.
    ModuleLogicServer_c::set_session_data_factory([]() -> std::unique_ptr<server_session_data_c> {
        return std::make_unique<scenario_session_data_c>();
    });
    ModuleLogicServer_c::instance()->start_server(nullptr, true);
    data = static_cast<scenario_session_data_c*>(ModuleLogicServer_c::instance()->session_data());
    ASSERT_NE(data, nullptr);
    // With the global time off, the location's own hours count, so hours[1] = 6.5 is the value
    // that must arrive in advance_to.
    map->light().use_global_time = false;
    map->light().hours[1] = 6.5f;
    EXPECT_FALSE(run(S::SCN_NEXT_MORNING, "", actor));
    EXPECT_EQ(data->mornings, std::vector<float>{6.5f});
    run_session->current = nullptr;
    EXPECT_FALSE(run(S::SCN_NEXT_MORNING, "", actor));
    EXPECT_EQ(data->mornings.size(), 1u) << "no current location";
    // The factory belongs to the module and not to the fixture, so it is taken out before the next
    // test.
    ModuleLogicServer_c::set_session_data_factory(nullptr);
}

// The named way and the walks away from the hero: actors only, never the
// hero's own client; running away without a way stops the action list.
// A placed unit's sound sounds where it stands; one that cannot is
// reported once per sound and never falls back to 2D.
TEST_F(RunScenarioTest, APlacedUnitsSoundSoundsWhereItStands) {
    using S = logic_action_run_scenario_c;
    class sound_world_c final : public world_action_port_c {
    public:
        // Notes the name with x and z cut to whole numbers, and refuses one chosen name so that
        // the failing path can be tried. A refused sound is noted too.
        bool play_sound_at(const char* name, const float (&at)[3]) override {
            sounds.push_back(std::string(name) + "@" + std::to_string(static_cast<int>(at[0])) + "," +
                             std::to_string(static_cast<int>(at[2])));
            return std::string(name) != "unheard_bell";
        }
        std::vector<std::string> sounds;
    };
    logic_unit_c* actor = add_actor(1);
    // The second argument ends up in at[2] and not at[1]: the place (12, 7) is reported as
    // "gong@12,7".
    client_of(actor)->set_position3(12.0f, 7.0f, 0.0f);
    // Asserted first, because an unplaced unit would take the 2D way and the checks below would
    // test something else.
    ASSERT_NE(actor->flags() & logic_unit_c::kPlaced, 0u);
    sound_world_c world;
    set_action_world_port(&world);
    zvtest::CaptureTracer log;
    EXPECT_FALSE(run(S::SCN_PLAY_SOUND, "gong", actor));
    EXPECT_FALSE(run(S::SCN_PLAY_SOUND, "unheard_bell", actor));
    EXPECT_FALSE(run(S::SCN_PLAY_SOUND, "unheard_bell", actor));
    // The port is a local object, so its address must be withdrawn before the test ends.
    set_action_world_port(nullptr);
    EXPECT_EQ(world.sounds,
              (std::vector<std::string>{"gong@12,7", "unheard_bell@12,7", "unheard_bell@12,7"}));
    EXPECT_TRUE(audio.played.empty()) << "no 2D sound for a placed unit";
    // The world was asked twice for this bell but the log has one line: the report is limited, not
    // the attempt.
    EXPECT_EQ(log.count(u"Can't play as 3D: unheard_bell"), 1);
    EXPECT_EQ(log.count(u"Can't play as 3D: gong"), 0);

    // The world itself makes no emitter without a scene world.
    EXPECT_FALSE(world_action_port_c().play_sound_at("gong", {0.0f, 0.0f, 0.0f}));
}

TEST_F(RunScenarioTest, WaysAndWalksAwayFromTheHero) {
    using S = logic_action_run_scenario_c;
    logic_unit_c* actor = add_actor(1);
    logic_unit_c* hero = add_actor(2, true);
    logic_unit_c* unplaced = clienttest::add_map_unit(run_session->registry, "ghost", "fieldmap", 40);
    ModuleLogicServer_c::instance();
    g_core->camera_target[0] = 30.0f;
    g_core->camera_target[2] = 30.0f;

    EXPECT_FALSE(run(S::SCN_FOLLOW_PATH, "harbour", actor));
    ASSERT_NE(client_of(actor)->brains, nullptr);
    EXPECT_EQ(client_of(actor)->brains->type, static_cast<std::uint32_t>(BRAIN_WAY_WALK));

    struct Case {
        const char* what;
        std::int32_t id;
        logic_unit_c* self;
        bool stops;
    };
    // The map has no passability field: no point near the hero is free.
    for (const Case& c : {Case{"run away finds no way", S::SCN_RUN_AWAY, actor, true},
                          Case{"the hero never runs from himself", S::SCN_RUN_AWAY, hero, false},
                          Case{"no client", S::SCN_RUN_AWAY, unplaced, false},
                          Case{"walk away", S::SCN_AWAY, actor, false},
                          Case{"walk away without a client", S::SCN_AWAY, unplaced, false}})
        EXPECT_EQ(run(c.id, "", c.self), c.stops) << c.what;
    // The same call that stopped the list above returns false once the client does not walk: the
    // guard answers before a way is looked for.
    client_of(actor)->flags &= ~CLIENT_WALKING;
    EXPECT_FALSE(run(S::SCN_RUN_AWAY, "", actor)) << "not an actor";
    client_of(actor)->flags |= CLIENT_WALKING;

    // The same failure once more through execute, which has to turn raw_exec's true into
    // params.stop = 1 for the list to see it.
    la_execute_params_s params;
    params.self = actor;
    logic_action_run_scenario_c action;
    action.core.id = S::SCN_RUN_AWAY;
    action.execute(params);
    EXPECT_EQ(params.stop, 1);
}

// Opening a location: from a dialog it is only noted; from a trap the player
// is told, and the box's answer shows it on the world map.
TEST_F(RunScenarioTest, OpeningALocation) {
    using S = logic_action_run_scenario_c;
    logic_unit_c* actor = add_actor(1);
    // Run twice, so that the list must still read "bay" and not "bay,bay".
    EXPECT_FALSE(run(S::SCN_OPEN_LOCATION, "bay", actor, true));
    EXPECT_FALSE(run(S::SCN_OPEN_LOCATION, "bay", actor, true));
    EXPECT_STREQ(ui->game_vars().get_str("discovered_locations").c_str(), "bay");
    EXPECT_TRUE(ui->boxes.empty());

    EXPECT_FALSE(run(S::SCN_OPEN_LOCATION, "cove", actor));
    EXPECT_STREQ(ui->game_vars().get_str("discovered_locations").c_str(), "bay,cove");
    EXPECT_FALSE(run(S::SCN_OPEN_LOCATION, "bay", actor));
    EXPECT_STREQ(ui->game_vars().get_str("discovered_locations").c_str(), "bay,cove") << "already there";
    // Two boxes for cove and the repeated bay: outside a dialog the player is told even when the
    // place is already listed. answers[0] therefore belongs to cove.
    ASSERT_EQ(ui->boxes.size(), 2u);
    ASSERT_NE(ui->answers[0], nullptr);
    // Answering stands for the player's yes; only then is the world map opened, with the
    // location's name as its parameter.
    ui->answers[0]->answer();
    EXPECT_EQ(ui->forms, std::vector<std::string>{"bigmap cove"});
    // An empty name is turned away before the box, so the count stays at 2.
    EXPECT_FALSE(run(S::SCN_OPEN_LOCATION, "", actor));
    EXPECT_EQ(ui->boxes.size(), 2u);
}

// The Action set's act_run_scenario and the locations' scenario texts reach
// the same core.
TEST_F(RunScenarioTest, LocationTextsRunTheLockedScenario) {
    logic_unit_c* actor = add_actor(1);
    // No scenario number is given here, only the text. The lock held by the brain and the count of
    // 1 show that it arrives as the locked kind.
    location_exec_text("patrol(3)", actor);
    ASSERT_NE(client_of(actor)->brains, nullptr);
    EXPECT_EQ(client_of(actor)->brains->type, 4u);
    EXPECT_NE(client_of(actor)->brains->flags & brain_client_scenario_c::kHoldsUiLock, 0u);
    EXPECT_EQ(ui->scenario_locks, 1);
}

}  // namespace
