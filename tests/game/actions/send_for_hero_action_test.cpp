// SEND_FOR_HERO: the destination by center, the hero's boat, a touching
// boat interaction, the mover's marks and links, and what stops it.
#include "game/actions/send_for_hero_action.h"

#include "game/core/game_ui_port.h"

#include "tests/game/actions/actions_fixture.h"
#include "tests/engine/zv/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using servlib::storage_folder_c;

// The world of these tests: clients are test_client_s records; the calls
// that change something are recorded as text.
class sfh_world_c final : public action_world_port_c {
public:
    bool client_pose(const client_c& client, float (&position)[3], float* yaw) override {
        // The array is taken by reference, so sizeof gives all three floats (12 bytes) and not the
        // size of a pointer.
        std::memcpy(position, of_client(client).position, sizeof position);
        *yaw = 0.0f;
        return true;
    }
    std::uint32_t client_flags(const client_c& client) override { return of_client(client).flags; }
    atom_c* client_atom(const client_c& client) override {
        // The result is the client's own address under another type, good only for a null check.
        // Reading it as an atom would read a test_client_s record. A negative atom_kind stands for
        // a client without a map object.
        return of_client(client).atom_kind >= 0 ? reinterpret_cast<atom_c*>(const_cast<client_c*>(&client)) : nullptr;
    }
    std::uint32_t atom_flags(const client_c& client) override { return of_client(client).atom_flags; }
    const client_c* hero_client() override { return hero; }
    const client_c* hero_boat(const client_c&) override { return boat; }
    bool map_location_current() override { return on_map; }
    logic_unit_c* client_unit(const client_c& client) override {
        // A client that no test entered in units has no unit, so a test that expects a unit's name
        // in a message must fill the map first.
        auto it = units.find(&client);
        return it != units.end() ? it->second : nullptr;
    }
    bool logic_shape_center(const client_c& client, std::int32_t layer, float (&c)[3]) override {
        if (layer != shape_layer) return false;
        std::memcpy(c, of_client(client).position, sizeof c);
        // The lift also marks the source of a destination: an object at 20,0,30 shows up in the
        // path as 20,1,30, while the fixed approach and landing points keep y at 0.
        c[1] += 1.0f;  // the shape's centre sits above the client
        return true;
    }
    bool find_landing_point(const client_c&, float radius, float (&p)[3]) override {
        // Recorded before the landing flag is looked at, so a search that fails leaves its entry
        // too. to_string writes a float with six decimals, hence "landing 3.000000".
        calls.push_back("landing " + std::to_string(radius));
        if (!landing) return false;
        p[0] = 70.0f, p[1] = 0.0f, p[2] = 80.0f;
        return true;
    }
    bool find_approach_point(const client_c&, std::int32_t, float (&p)[3]) override {
        if (!boat_approach) return false;
        // Each point source here answers with its own constants (50,60 here, 11,12 for
        // approach_point, 70,80 for the landing), so the recorded path tells which one was used.
        p[0] = 50.0f, p[1] = 0.0f, p[2] = 60.0f;
        return true;
    }
    bool approach_point(const client_c&, const client_c&, float (&p)[3]) override {
        p[0] = 11.0f, p[1] = 0.0f, p[2] = 12.0f;
        return true;
    }
    float atom_radius(const client_c&) override { return 1.0f; }
    // One layer at most collides. The default of -1 matches no real layer, so nothing touches
    // until a test picks one.
    bool clients_collide(const client_c&, const client_c&, std::int32_t layer) override { return layer == collide_layer; }
    void set_scenario_text(const client_c&, const char* text) override { calls.push_back(std::string("scn ") + text); }
    void set_send_target(const client_c&, const client_c* target, std::int32_t layer, bool boat) override {
        calls.push_back(std::string("target ") + (target != nullptr ? "yes" : "no") + " " + std::to_string(layer) +
                        (boat ? " boat" : " follow"));
    }
    void follow_path(const client_c& mover, const float (&p)[3], const client_c* target) override {
        // Coordinates are cut to whole numbers, so 100.5 would read as 100. The mover is told by
        // address: whatever is not the boat is written as "hero".
        calls.push_back(std::string("path ") + (&mover == boat ? "boat" : "hero") + " " + std::to_string(int(p[0])) +
                        "," + std::to_string(int(p[1])) + "," + std::to_string(int(p[2])) +
                        (target != nullptr ? " target" : ""));
    }
    void set_client_flags(const client_c& client, std::uint32_t mask, bool on) override {
        // The mask is written in decimal with its bits summed: 7 is 1+2+4 and 9 is 1+8. Switching
        // flags off adds " off".
        calls.push_back(std::string("flags ") + (&client == boat ? "boat " : "hero ") + std::to_string(mask) +
                        (on ? "" : " off"));
    }
    void link_marionette(const client_c&, const client_c&) override { calls.push_back("marionette"); }
    bool follow_path_brain(const client_c&, bool* finished) override {
        *finished = brain_finished;
        return brain_follows;
    }
    void set_follow_path_target(const client_c&, const client_c&, bool arrival) override {
        calls.push_back(std::string("brain target") + (arrival ? " arrival" : ""));
    }
    const client_c* hero = nullptr;
    const client_c* boat = nullptr;
    bool on_map = true;
    bool landing = true;
    bool boat_approach = true;
    bool brain_follows = false;
    bool brain_finished = false;
    // Equal to the default layer of send(), so a plain send finds its shape; another layer makes
    // logic_shape_center fail.
    std::int32_t shape_layer = 2;
    std::int32_t collide_layer = -1;
    std::map<const client_c*, logic_unit_c*> units;
    // One list for all recorded calls. The tests compare it whole, so the order of the calls
    // counts as much as their content, and it must be cleared between sends.
    std::vector<std::string> calls;
};

class SendForHeroTest : public actions_test_c {
protected:
    void SetUp() override {
        actions_test_c::SetUp();
        set_action_world_port(&sfh);
        auto made = std::make_unique<game_ui_port_c>();
        // The core owns the port; this raw pointer only lets tests change it and holds as long as
        // core->ui is not replaced.
        ui = made.get();
        core->ui = std::move(made);
        SetGameUiExists(true);
        self = add_unit("chest");
        self->set_location("map01");
        // The placed bit is added to the flags the unit already has. No client is bound here, so a
        // test that needs one calls bind() itself.
        self->set_flags(self->flags() | logic_unit_c::kPlaced);
        self->set_position(5.0f, 0.0f, 6.0f);
        hero_unit = add_unit("hero");
        // The hero stands at 100,0,0 and the object at 20,0,30, about 85 apart, so the two are far
        // from touching until a test moves the object.
        hero_client.position[0] = 100.0f;
        sfh.hero = as_client(hero_client);
        sfh.units[as_client(hero_client)] = hero_unit;
        object.position[0] = 20.0f;
        object.position[2] = 30.0f;
        object.atom_kind = 4;
    }
    void TearDown() override {
        SetGameUiExists(false);
        actions_test_c::TearDown();
    }
    void send(std::int32_t center, std::int32_t layer = 2, const char* scn = "") {
        logic_action_send_for_hero_c action;
        action.center = center;
        action.layer = layer;
        action.scn = scn;
        la_execute_params_s params;
        params.self = self;
        action.execute(params);
    }
    std::vector<std::string> events() {
        std::vector<std::string> out;
        auto queue = posted();
        for (std::uint32_t i = 0; i < queue->count(); ++i) {
            const auto* m = static_cast<const storage_folder_c*>(queue->get(i));
            // One line per message: name, parameter, sending unit, receiving unit, target. An
            // example is "LOGIC_EVENT 3 hero->chest 1".
            out.push_back(std::string(m->get_str("msg").c_str()) + " " + std::to_string(m->get_int("par")) + " " +
                          m->get_str("slu").c_str() + "->" + m->get_str("tlu").c_str() + " " +
                          std::to_string(m->get_uint("tgt")));
        }
        return out;
    }

    sfh_world_c sfh;
    game_ui_port_c* ui = nullptr;
    logic_unit_c* self = nullptr;
    logic_unit_c* hero_unit = nullptr;
    test_client_s hero_client;
    test_client_s boat_client;
    test_client_s object;
};

TEST_F(SendForHeroTest, UnitPositionWithoutAClientWalksThereWithoutTargetOrPuppet) {
    send(logic_action_send_for_hero_c::kUnitPosition);
    // With no client bound there is nothing to aim at or link: the path has no " target" and no
    // "marionette" follows. 5,0,6 is the unit's own position from SetUp.
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"path hero 5,0,6", "flags hero 1"}));
}

TEST_F(SendForHeroTest, ShapeCentresApproachPointsFollowModeAndScenarioText) {
    bind(self, object);
    sfh.brain_follows = true;
    send(logic_action_send_for_hero_c::kShapeFollow, 2, "open_me");
    // The object's map object gives the approach point; follow mode records
    // the target; the running follow-path brain takes the target.
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"scn open_me", "path hero 11,0,12 target", "flags hero 7",
                                                    "target yes 2 follow", "marionette", "brain target"}));
    sfh.calls.clear();
    sfh.brain_follows = false;
    // Without a map object the shape's centre is the destination.
    object.atom_kind = -1;
    send(logic_action_send_for_hero_c::kShape);
    // The shape's centre comes without a target on the path, yet the marionette link stays, since
    // the unit still has a client.
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"path hero 20,1,30", "flags hero 1", "marionette"}));
    sfh.calls.clear();
    // Touching on a layer: no path.
    object.atom_kind = 4;
    // Half a unit from the hero at x 100.
    object.position[0] = 100.5f;
    object.position[2] = 0.0f;
    // The colliding layer is 5 while the action asks for layer 2, so touching on a layer other
    // than the action's own also drops the path. The flags and the link are still set.
    sfh.collide_layer = 5;
    send(logic_action_send_for_hero_c::kShape);
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"flags hero 1", "marionette"}));
}

TEST_F(SendForHeroTest, BoatInteractionTouchingPostsTheArrivalAtOnce) {
    bind(self, object);
    // Lets client_unit find the chest from the object's client; the expected message names it as
    // the receiver.
    sfh.units[as_client(object)] = self;
    object.position[0] = 101.0f;
    object.position[2] = 0.0f;
    sfh.collide_layer = 0;  // the UI's boat interaction layer
    // events() returns the whole queue, so messages posted during the setup would break the exact
    // comparison.
    ModuleLogicServer_c::instance()->clear_messages();
    send(logic_action_send_for_hero_c::kBoatInteraction, 2);
    EXPECT_EQ(events(), (std::vector<std::string>{"LOGIC_EVENT 3 hero->chest 1"}));
    EXPECT_TRUE(sfh.calls.empty());

    // Colliding but farther than pi: the path goes to the boat point and the
    // brain tells the arrival.
    ModuleLogicServer_c::instance()->clear_messages();
    // 10 units from the hero, beyond pi (about 3.14), while the collision layer still reports a
    // touch. Distance alone now decides against the immediate message.
    object.position[0] = 110.0f;
    sfh.brain_follows = true;
    send(logic_action_send_for_hero_c::kBoatInteraction, 2);
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"path hero 50,0,60 target", "flags hero 1", "marionette",
                                                    "brain target arrival"}));
    // Not colliding: the boat approach is recorded.
    sfh.calls.clear();
    sfh.collide_layer = -1;
    sfh.brain_follows = false;
    send(logic_action_send_for_hero_c::kBoatInteraction, 2);
    // Here the target is recorded before the path, unlike follow mode, where it comes after the
    // flags. The mask 9 adds bit 8 to the usual 1.
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"target yes 2 boat", "path hero 50,0,60 target", "flags hero 9",
                                                    "marionette"}));
}

TEST_F(SendForHeroTest, TheHerosBoatMovesAndKeepsItsLandingPoint) {
    bind(self, object);
    // A hidden hero together with a boat from hero_boat is how these tests put the hero aboard.
    hero_client.flags = action_world_port_c::kClientHidden;
    sfh.boat = as_client(boat_client);
    // A boat interaction while aboard: nothing.
    send(logic_action_send_for_hero_c::kBoatInteraction, 2);
    // The landing search runs before the interaction is dropped, so its entry remains, but no
    // path, flag or link follows.
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"landing 3.000000"}));
    sfh.calls.clear();
    // The landing point found for the boat stays the destination.
    send(logic_action_send_for_hero_c::kUnitPosition);
    // The unit's position 5,0,6 is not used: the boat goes to 70,0,80, and the flags are set on
    // the boat instead of the hero.
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"landing 3.000000", "path boat 70,0,80 target", "flags boat 1",
                                                    "marionette"}));
    sfh.calls.clear();
    // No landing point: nothing.
    sfh.landing = false;
    send(logic_action_send_for_hero_c::kUnitPosition);
    EXPECT_EQ(sfh.calls, (std::vector<std::string>{"landing 3.000000"}));
}

TEST_F(SendForHeroTest, NothingWhenBlockedOrMisconfigured) {
    bind(self, object);
    const struct {
        const char* what;
        std::int32_t center, layer;
        // The cases with null must log nothing at all; the others must log their text exactly
        // once.
        const char16_t* report;  // null: none
    } cases[] = {
        {"unknown center", 4, 2, u"logic_action_send_for_hero: unknown center: 4"},
        {"negative center", -1, 2, u"logic_action_send_for_hero: unknown center: -1"},
        {"no shape on the layer", 0, 3, u"logic_action_send_for_hero: test colshape not found"},
        {"layer out of range", 0, 9, u"logic_action_send_for_hero: test colshape not found"},
        {"negative layer", 0, -1, u"logic_action_send_for_hero: test colshape not found"},
        {"lock", 0, 2, nullptr},
        {"not on a map", 0, 2, u"logic_action_send_for_hero not available for non map locations"},
        {"no location", 0, 2, u"logic_action_send_for_hero not available for non location logic units"},
        {"no game UI", 0, 2, nullptr},
    };
    for (const auto& c : cases) {
        zvtest::CaptureTracer log;
        // The name is also the switch: "lock", "not on a map", "no location" and "no game UI" are
        // compared below to set up the state. Renaming one of them here alone would leave that
        // case unblocked.
        const std::string what = c.what;
        // Each condition is set both ways on every round, so a blocked state does not leak into
        // the next case.
        ui->lock_counter = what == "lock" ? 1 : 0;
        sfh.on_map = what != "not on a map";
        self->set_location(what == "no location" ? "" : "map01");
        SetGameUiExists(what != "no game UI");
        sfh.calls.clear();
        send(c.center, c.layer);
        EXPECT_TRUE(sfh.calls.empty()) << c.what;
        if (c.report != nullptr) {
            EXPECT_EQ(log.count(c.report), 1) << c.what;
        } else {
            EXPECT_TRUE(log.records.empty()) << c.what;
        }
    }
    // A shape kind without a client: nothing either.
    SetGameUiExists(true);
    // The last case left the game UI off. The blocking conditions are lifted again, so that the
    // missing client is the only thing left to stop the action.
    ui->lock_counter = 0;
    sfh.on_map = true;
    self->set_location("map01");
    self->set_client(nullptr);
    // The bound flag is cleared along with the client, so the unit does not claim a client it no
    // longer has.
    self->set_flags(self->flags() & ~logic_unit_c::kBound);
    sfh.calls.clear();
    send(logic_action_send_for_hero_c::kShape);
    EXPECT_TRUE(sfh.calls.empty());
}

TEST_F(SendForHeroTest, StorageForm) {
    logic_action_send_for_hero_c action;
    action.scn = "go";
    action.layer = 3;
    action.center = 1;
    auto saved = action.save();
    // The saved folder's name is the key the factory builds from, so this also checks that the
    // action is registered under the name it saves.
    auto loaded = logic_action_c::create(saved->name().c_str());
    ASSERT_NE(loaded, nullptr);
    loaded->load(*saved);
    // Proves that the factory made this very class and not just some action.
    auto* back = dynamic_cast<logic_action_send_for_hero_c*>(loaded.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back->scn.c_str()), "go");
    EXPECT_EQ(back->layer, 3);
    EXPECT_EQ(back->center, 1);
    // Saving the loaded action again must give the same bytes, which also covers stored data the
    // three checks above do not name.
    EXPECT_EQ(action_tree_bytes(*back->save()), action_tree_bytes(*saved));
    logic_action_send_for_hero_c empty;
    // A folder without entries must load as zeros instead of failing or leaving the fields unset.
    empty.load(storage_folder_c("SEND_FOR_HERO"));
    EXPECT_EQ(empty.center, 0);
    EXPECT_EQ(empty.layer, 0);
}

}  // namespace
