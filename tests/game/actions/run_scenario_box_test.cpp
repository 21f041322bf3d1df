// RUN_SCENARIO's boxes: 3 takes the box's content (the "taken" message box,
// the text as its custom event, a chest counted), 7 only opens it (the
// flying text); a unit whose client is no box only logs the guard.
#include "game/actions/run_scenario_action.h"

#include "game/actions/action_world_port.h"
#include "game/actions/actions_install.h"
#include "game/actions/switch_location_action.h"
#include "game/atoms/atom_box.h"
#include "game/atoms/client.h"
#include "game/atoms/client_map_objects.h"
#include "game/logic/logic_server.h"

#include "tests/game/atoms/map_kind_fixture.h"

#include <gtest/gtest.h>

namespace {

class RunScenarioBoxTest : public mapobj_test::MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        SetGameUiExists(true);
        actions_install();
    }
    void TearDown() override {
        logic_action_switch_location_c::reset_switch_state();
        set_action_world_port(nullptr);
        ModuleLogicServer_c::destroy();
        MapKindTest::TearDown();
    }
    // A box named so, with "take" and "finish", bound to a unit of its own.
    logic_unit_c* box_unit(const char* name) {
        servlib::storage_folder_c* definition = define(name, "box", {{"take", "open.bsa"}, {"finish", "open.bsa"}});
        atom_box_c* box = keep(new atom_box_c(params(definition)), name);
        logic_unit_c* unit = session->registry.insert_unit(
            std::make_unique<logic_unit_c>(&session->registry, (std::string("u_") + name).c_str()));
        static_cast<client_box_c*>(box->client())->bind_unit(unit);
        box->start(0);
        mapobj_test::set_unit_var(unit, "taken", "gold");
        boxes.push_back(box);
        return unit;
    }
    bool run(std::int32_t id, const char* text, logic_unit_c* self) {
        lars_core_s scenario;
        scenario.id = id;
        scenario.text = text;
        la_execute_params_s params;
        params.self = self;
        return logic_action_run_scenario_c::raw_exec(scenario, params);
    }
    std::vector<atom_box_c*> boxes;
};

TEST_F(RunScenarioBoxTest, TakingAndOpeningBoxes) {
    using S = logic_action_run_scenario_c;
    struct Case {
        const char* what;
        const char* name;
        std::int32_t id;
        const char* text;
        bool message_mode;
        std::int32_t event;  // the custom event waiting for the box's answer
        std::int32_t chests;
    };
    const Case cases[] = {
        {"take a chest with its event", "chest_small", S::SCN_BOX_TAKE, "12", true, 12, 1},
        {"take without a number", "crate", S::SCN_BOX_TAKE, "", true, -1, 1},
        {"take with a text that is no number", "sack", S::SCN_BOX_TAKE, "12x", true, -1, 1},
        {"open a chest: no take, not counted", "chest_big", S::SCN_BOX_OPEN, "12", false, -1, 1},
    };
    for (const Case& c : cases) {
        logic_unit_c* unit = box_unit(c.name);
        ui->ffos.clear();
        EXPECT_FALSE(run(c.id, c.text, unit)) << c.what;
        atom_box_c* box = boxes.back();
        EXPECT_EQ((box->box_state & BOX_MESSAGE_MODE) != 0, c.message_mode) << c.what;
        EXPECT_EQ(box->custom_event, c.event) << c.what;
        EXPECT_EQ(playing(*box), "take") << c.what;
        EXPECT_EQ(ui->ffos.size(), c.message_mode ? 0u : 1u) << c.what;
        EXPECT_EQ(ui->stat_get("chest_gather"), c.chests) << c.what;
    }
}

TEST_F(RunScenarioBoxTest, OnlyABoxCanBeTaken) {
    using S = logic_action_run_scenario_c;
    // An army atom's client bound to a unit, and a unit without a client:
    // the box guard stops both.
    auto* army_atom = keep(new worldtest::test_atom_c(params(define("army", "army")), 3), "chest_army");
    auto client = std::make_unique<client_c>(army_atom);
    client_c* walker = client.get();
    army_atom->set_client(std::move(client));
    logic_unit_c* unit = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "walker"));
    walker->bind_unit(unit);
    logic_unit_c* loose = session->registry.insert_unit(std::make_unique<logic_unit_c>(&session->registry, "loose"));
    for (logic_unit_c* self : {unit, loose}) {
        EXPECT_FALSE(run(S::SCN_BOX_TAKE, "3", self));
        EXPECT_FALSE(run(S::SCN_BOX_OPEN, "", self));
    }
    EXPECT_EQ(ui->stat_get("chest_gather"), 0) << "an army named as a chest is no chest";
    EXPECT_TRUE(ui->ffos.empty());
    EXPECT_TRUE(ui->boxes.empty());
}

}  // namespace
