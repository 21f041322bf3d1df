// RUN_SCENARIO's boat scenarios over a real boat and a real walking actor on
// a map with water: boarding (4) and going ashore at the point the player
// chose on the map (5), with their guards and the kind's show and hide
// effects.
#include "game/actions/run_scenario_action.h"

#include "game/actions/actions_install.h"
#include "game/actions/world_action_port.h"
#include "game/atoms/atom_boat.h"
#include "game/atoms/brain_path.h"
#include "game/atoms/client_hero.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/location/passfield.h"
#include "game/logic/logic_server.h"
#include "engine/servlib/storage/blockpar.h"

#include "tests/engine/zv/log_capture.h"
#include "tests/game/atoms/client_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

class boat_map_form_c final : public map_form_port_c {
public:
    bool is_message_shown() const override { return false; }
    void show_message(const char16_t*, float, std::int32_t) override {}
    // False means that no point was chosen, and then the array is left untouched. A chosen point
    // has only x and z; the height is set to 0.
    bool chosen_destination(float (&point)[3]) const override {
        if (!chosen) return false;
        point[0] = chosen->x;
        point[1] = 0.0f;
        point[2] = chosen->z;
        return true;
    }
    std::optional<passfield_point_s> chosen;
};

class boat_ui_c final : public game_ui_port_c {
public:
    // Hands out the address of a member, so the form lives exactly as long as this UI, which the
    // core owns.
    map_form_port_c* get_map_form() override { return &form; }
    boat_map_form_c form;
};

class boat_scenario_data_c final : public server_session_data_c {
public:
    void new_session_id() override {}
    void clear_boats() override {}
    void add_boat(const char*, const servlib::storage_folder_c&, std::uint32_t) override {}
    void logic_event(std::int32_t) override {}
};

class boat_scenario_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    game_location_c* current_location() const override { return current; }
    lu_storage_c registry;
    game_location_c* current = nullptr;
};

// The map: one tile, water in the middle (cells 4..11), land around it.
class RunScenarioBoatTest : public clienttest::map_client_test_c {
protected:
    void SetUp() override {
        map_client_test_c::SetUp();
        boat_session = new boat_scenario_session_c();
        core->session.reset(boat_session);
        // The plain pointers boat_session and ui stay usable after the resets because the core,
        // now their owner, is torn down later by the base fixture.
        boat_session->current = map.get();
        ui = new boat_ui_c();
        core->ui.reset(ui);
        SetGameUiExists(true);
        actions_install();
        ModuleLogicServer_c::set_session_data_factory(
            []() -> std::unique_ptr<server_session_data_c> { return std::make_unique<boat_scenario_data_c>(); });
        // Started only after the factory is set, so that the server's session data is the
        // do-nothing kind above.
        ModuleLogicServer_c::instance()->start_server(nullptr, true);
        map->owner = boat_session;
        map->flags |= LOCATION_NO_STREAMING;
        // The landscape gets its one tile before the passability field is asked for, since the
        // water below is written straight into that field.
        map->landscape().resize(1, 1);
        field = map->landscape().passfield();
        ASSERT_NE(field, nullptr);
        // Both loops stop before 12, so 8 by 8 cells become water, covering x and z from 4.0 up to
        // 12.0. The tests pick their positions by these edges.
        for (std::int32_t z = 4; z < 12; ++z)
            for (std::int32_t x = 4; x < 12; ++x) field->cell(x, z)->flags |= PASSCELL_WATER;
        // Walkers (army kind) rise from "ashore" and sink into "aboard".
        game_config().config_table().add_block(u"shohidefx")->set_par(u"army", u"ashore/aboard");
        // The two names from the effect setting need definitions of their own, or there would be
        // no atom for made_next to find. release() hands each definition to the core's table.
        for (const char* name : {"ashore", "aboard"}) {
            servlib::storage_folder_c* main = nullptr;
            core->atoms.insert_owned(name, worldtest::make_definition(name, "static", &main).release());
        }
        servlib::storage_folder_c* main = nullptr;
        statics.emplace(std::initializer_list<std::uint32_t>{0});
        auto def = worldtest::make_definition("skiff", "boat", &main);
        auto* collisions = new servlib::storage_folder_c("collisions");
        collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.4")));
        collisions->add(new servlib::storage_str_c("test0", servlib::str_c("2.5")));
        def->add(collisions);
        core->atoms.insert_owned("skiff", def.release());
    }
    // The factory, the module configuration, the world port and the hero atom are global, so they
    // are cleared here while the map still exists; the base fixture goes last.
    void TearDown() override {
        ModuleLogicServer_c::set_session_data_factory(nullptr);
        statics.reset();
        // The configuration may be absent, hence the test for null. Its table is emptied before
        // Destroy so that the "army" effects do not reach other tests.
        if (ModuleConfig_c* config = g_module_config()) config->game.config_table().clear();
        ModuleConfig_c::Destroy();
        set_action_world_port(nullptr);
        SetGameUiExists(false);
        g_core->hero_atom = nullptr;
        map_client_test_c::TearDown();
    }
    // Made through atom_c::create from the "skiff" definition rather than by its class, so the
    // "boat" kind in the data has to lead to atom_boat_c; the dynamic_cast checks that. On failure
    // the test is marked failed and null is returned.
    logic_unit_c* add_boat(std::uint32_t uid, float x, float z) {
        atom_c* atom = atom_c::create(map.get(), uid, servlib::str_c("skiff"), core->find_atom_data("skiff"), nullptr,
                                      nullptr, nullptr);
        auto* boat = dynamic_cast<atom_boat_c*>(atom);
        EXPECT_NE(boat, nullptr);
        if (boat == nullptr) return nullptr;
        map->add_atom(boat, nullptr);
        boat->boat_client()->set_position(x, z);
        return bind(*boat->boat_client(), "boat", uid);
    }
    logic_unit_c* add_actor(std::uint32_t uid, float x, float z) {
        atom_c* atom = clienttest::add_walker(*map, *definition, uid, x, z);
        return bind(*clienttest::walker_of(atom), "actor", uid);
    }
    // The unit's name is the prefix plus the uid, such as "boat5" or "actor6", and the expected
    // log texts contain these names.
    logic_unit_c* bind(client_c& client, const char* prefix, std::uint32_t uid) {
        logic_unit_c* unit = clienttest::add_map_unit(boat_session->registry,
                                                      (prefix + std::to_string(uid)).c_str(), "fieldmap", uid);
        client.bind_unit(unit);
        return unit;
    }
    static client_c* client_of(logic_unit_c* unit) { return const_cast<client_c*>(action_unit_client(unit)); }
    // Null for a unit without a client and also for one whose client is no boat.
    static client_boat_c* boat_of(logic_unit_c* unit) { return dynamic_cast<client_boat_c*>(client_of(unit)); }
    // Unlike the usual case, self and sender differ: for boarding, self is the boat and sender is
    // the one who goes aboard.
    static bool run(std::int32_t id, logic_unit_c* self, logic_unit_c* sender) {
        lars_core_s scenario;
        scenario.id = id;
        la_execute_params_s params;
        params.self = self;
        params.sender = sender;
        params.target = self;
        return logic_action_run_scenario_c::raw_exec(scenario, params);
    }
    // The name of the atom the location's next uid gave, or "" for none.
    std::string made_next() {
        // Looks only at the newest atom. With last_seen 20 and an effect made as 21 it returns
        // that name and moves last_seen to 21, so a second call without a new atom gives "". Of
        // two atoms made between calls only the last is reported.
        atom_c* made = map->find_atom(map->last_uid);
        if (made == nullptr || made->uid() <= last_seen) return "";
        last_seen = made->uid();
        return made->name().c_str();
    }

    boat_scenario_session_c* boat_session = nullptr;
    boat_ui_c* ui = nullptr;
    passfield_c* field = nullptr;
    std::uint32_t last_seen = 0;
    // The effects are plain atoms of the static kind.
    std::optional<worldtest::test_kind_scope_c> statics;
};

TEST_F(RunScenarioBoatTest, AnActorBoardsTheBoatThenGoesAshoreAtTheChosenPoint) {
    using S = logic_action_run_scenario_c;
    logic_unit_c* boat = add_boat(5, 10.5f, 8.5f);
    logic_unit_c* actor = add_actor(6, 14.5f, 8.5f);
    // Raised well above the uids 5 and 6 given by hand, and last_seen with it, so that only atoms
    // made from here on count.
    map->last_uid = 20;
    last_seen = 20;

    EXPECT_FALSE(run(S::SCN_TOBOAT, boat, actor));
    EXPECT_EQ(boat_of(boat)->rider(), client_of(actor));
    EXPECT_NE(client_of(actor)->flags & CLIENT_ABOARD, 0u);
    // The actor was put at x = 14.5, so 10.5 shows that boarding moved it onto the boat.
    EXPECT_FLOAT_EQ(client_of(actor)->position[0], 10.5f) << "the pilot stands at the boat";
    EXPECT_EQ(made_next(), "aboard") << "the pilot's hide effect";

    // Ashore only at a point the player chose, and only where the pilot can
    // stand touching the boat.
    EXPECT_FALSE(run(S::SCN_LEAVE_BOAT, boat, boat));
    EXPECT_EQ(boat_of(boat)->rider(), client_of(actor)) << "no chosen point";
    // x = 13 is land, one cell past the last water cell 11 and its neighbour 12, and the boat at
    // 10.5 is near enough to be touched from there.
    ui->form.chosen = passfield_point_s{13.0f, 8.5f};
    EXPECT_FALSE(run(S::SCN_LEAVE_BOAT, boat, boat));
    EXPECT_EQ(boat_of(boat)->rider(), nullptr);
    client_c* pilot = client_of(actor);
    EXPECT_EQ(pilot->flags & CLIENT_ABOARD, 0u);
    EXPECT_EQ(pilot->flags & CLIENT_DISABLED, 0u) << "the pilot takes part in the field again";
    // A cell is one unit wide, so cutting off the fraction gives its index: a place at 13.4 lies
    // in cell 13.
    const passfield_cell_s* cell = field->cell(static_cast<std::int32_t>(pilot->position[0]),
                                         static_cast<std::int32_t>(pilot->position[2]));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->flags & PASSCELL_WATER, 0u) << pilot->position[0] << " " << pilot->position[2];
    const float dx = pilot->position[0] - boat_of(boat)->position[0];
    const float dz = pilot->position[2] - boat_of(boat)->position[2];
    // Both sides are squared, which saves the root: the distance must stay below 3.1, that is 9.61
    // squared.
    EXPECT_LT(dx * dx + dz * dz, 3.1f * 3.1f) << "touching the boat";
    EXPECT_NEAR(pilot->angle, brain_direction_angle(dx, dz), 1e-5f) << "facing away from the boat";
    EXPECT_EQ(made_next(), "ashore") << "the pilot's show effect";
}

TEST_F(RunScenarioBoatTest, WithoutALandingPointThePilotStaysAboard) {
    using S = logic_action_run_scenario_c;
    // In the middle of the water the nearest shore is 3.5 away (7.5 - 4.0), more than the 3.1 that
    // counts as touching in the test above.
    logic_unit_c* boat = add_boat(5, 7.5f, 7.5f);
    logic_unit_c* actor = add_actor(6, 14.5f, 8.5f);
    ASSERT_FALSE(run(S::SCN_TOBOAT, boat, actor));
    // Set only after boarding, so the "aboard" effect made there is not taken for one of the
    // failed landing.
    map->last_uid = 30;
    last_seen = 30;
    // Every cell the pilot could touch the boat from is water: no landing.
    ui->form.chosen = passfield_point_s{8.0f, 7.5f};
    EXPECT_FALSE(run(S::SCN_LEAVE_BOAT, boat, boat));
    EXPECT_EQ(boat_of(boat)->rider(), client_of(actor));
    // The flag must be back after a failed search; a pilot left enabled would take part in the
    // field while still aboard.
    EXPECT_NE(client_of(actor)->flags & CLIENT_DISABLED, 0u) << "disabled again after the search";
    EXPECT_NE(client_of(actor)->flags & CLIENT_ABOARD, 0u);
    EXPECT_EQ(made_next(), "");
    // An empty boat goes nowhere.
    boat_of(boat)->disembark();
    // The chosen point is still set, so the missing rider alone is what makes this call do
    // nothing.
    EXPECT_FALSE(run(S::SCN_LEAVE_BOAT, boat, boat));
    EXPECT_EQ(made_next(), "");
}

TEST_F(RunScenarioBoatTest, GuardsOfTheBoatScenarios) {
    using S = logic_action_run_scenario_c;
    logic_unit_c* boat = add_boat(5, 10.5f, 8.5f);
    logic_unit_c* actor = add_actor(6, 14.5f, 8.5f);
    logic_unit_c* ghost = clienttest::add_map_unit(boat_session->registry, "ghost", "fieldmap", 40);
    // A valid point is chosen beforehand, so the SCN_LEAVE_BOAT rows cannot pass merely for want
    // of one.
    ui->form.chosen = passfield_point_s{13.0f, 8.5f};
    struct Case {
        std::int32_t id;
        logic_unit_c* self;
        logic_unit_c* sender;
        const char16_t* logged;  // null: nothing logged
    };
    // A missing sender is passed over in silence, while a sender without a client and one that is
    // a boat are both reported. The text names self, so it reads "boat5" whoever the sender was.
    const Case cases[] = {
        {S::SCN_TOBOAT, boat, nullptr, nullptr},
        {S::SCN_TOBOAT, boat, ghost, u"logic_action_run_scenario_c: SCN_TOBOAT :source logic unit must be an actor: boat5"},
        {S::SCN_TOBOAT, boat, boat, u"logic_action_run_scenario_c: SCN_TOBOAT :source logic unit must be an actor: boat5"},
        {S::SCN_TOBOAT, actor, actor, u"logic_action_run_scenario_c: SCN_TOBOAT: logic unit must be a boat: actor6"},
        {S::SCN_TOBOAT, ghost, actor, u"logic_action_run_scenario_c: not attached to client: ghost"},
        {S::SCN_LEAVE_BOAT, actor, actor, u"logic_action_run_scenario_c: SCN_TOBOAT: logic unit must be a boat: actor6"},
        {S::SCN_LEAVE_BOAT, ghost, ghost, u"logic_action_run_scenario_c: not attached to client: ghost"},
    };
    for (const Case& c : cases) {
        zvtest::CaptureTracer log;
        EXPECT_FALSE(run(c.id, c.self, c.sender)) << c.id;
        if (c.logged == nullptr) {
            EXPECT_TRUE(log.records.empty()) << c.id;
        } else {
            ASSERT_FALSE(log.records.empty()) << std::string(c.logged, c.logged + std::char_traits<char16_t>::length(c.logged));
            // Only the last record is compared, so earlier lines are allowed; the assertion above
            // makes sure there is one to read.
            EXPECT_EQ(log.records.back().text, c.logged);
            EXPECT_EQ(log.records.back().level, zv::LOG_ERROR);
        }
        // Checked after each row, which also keeps the rows independent: a boarding that slipped
        // through would change the start of the next.
        EXPECT_EQ(boat_of(boat)->rider(), nullptr) << c.id;
        EXPECT_EQ(client_of(actor)->flags & CLIENT_ABOARD, 0u) << c.id;
    }
}

}  // namespace
