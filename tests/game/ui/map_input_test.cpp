// The adventure-map screen's input over a real map location: a hero atom
// whose client is a hero client, a box with a logic unit, the passability
// field. The commands reach the hero's head brain through their real
// execution; the messages reach the session when the pool delivers them.
#include "tests/game/ui/map_fixture.h"

#include "engine/qvt/input/input_module.h"
#include "game/atoms/atom_hero.h"
#include "game/atoms/brain.h"
#include "game/atoms/client_hero.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"
#include "engine/gui/gui_frame.h"
#include "game/core/debug_draw.h"
#include "game/location/escape_handler.h"
#include "game/location/flight_surface.h"
#include "game/location/passfield.h"
#include "game/logic/army.h"
#include "game/logic/logic_var.h"
#include "game/ui/dprocessing/army_infobox_processing.h"
#include "game/logic/logic_server.h"
#include "game/logic/msg_inpool.h"
#include "platform/dinput/dik.h"
#include "platform/win/clock.h"
#include "platform/window/window.h"
#include "tests/game/atoms/client_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uitest {

namespace {

// What the hero's head brain was told: (code, f[0], f[1], f[2]).
struct map_brain_msg_s {
    std::uint32_t code;
    float f[3];
};

std::vector<map_brain_msg_s>& map_brain_log() {
    static std::vector<map_brain_msg_s> log;
    return log;
}

// Stands in for the walking or path brain, so that each command's
// execution leaves what it sends.
class map_recording_brain_c final : public brain_c {
public:
    explicit map_recording_brain_c(std::uint32_t type_in) : brain_c(type_in) {}
    void on_event(std::int32_t, std::int32_t) override {}
    void command(const brain_msg_s& msg) override { map_brain_log().push_back({msg.code, {msg.f[0], msg.f[1], msg.f[2]}}); }
    std::unique_ptr<servlib::storage_folder_c> save() override { return nullptr; }
};

class map_world_session_c final : public session_port_c {
public:
    lu_storage_c* units() override { return &registry; }
    logic_unit_c* get_hero_lu() override { return hero_lu; }
    game_location_c* current_location() const override { return location; }
    void dispatch_message(msg_inpool_c* message) override { delivered.emplace_back(message->id, message->target()); }

    lu_storage_c registry;
    game_location_c* location = nullptr;
    std::vector<std::pair<std::uint32_t, logic_unit_c*>> delivered;
    logic_unit_c* hero_lu = nullptr;
};

class MapInput : public MapScreen {
protected:
    void TearDown() override {
        if (InputGetKeyboard() != nullptr) ModuleInput_c::Instance()->Shutdown();
        game_config().EnableWSAD = false;
        set_army_leadership_source(nullptr);
        if (core != nullptr) core->hero_atom = nullptr;
        map_.reset();
        ModuleLogicServer_c::destroy();
        map_brain_log().clear();
        MapScreen::TearDown();
    }

    // The screen over a map with the hero at (10, 10) and a box at (20, 20).
    game_form_map_c* start_world() {
        UI_Game_c& ui = start();
        ui_ = &ui;
        session_ = new map_world_session_c();
        core->session.reset(session_);
        world_install();
        map_ = clienttest::make_map();
        session_->location = map_.get();
        map_->last_uid = 30;  // spawned atoms take uids after the placed ones
        definition_ = clienttest::walker_definition("0.4", {{0, "0.6"}});
        definition_->find_folder("main")->add(new servlib::storage_float_c("turn_speed", 2.0f));
        hero_ = clienttest::add_client<client_hero_c>(*map_, *definition_, ATOM_KIND_HERO, 1);
        hero_->set_position3(10.0f, 10.0f, 0.0f);
        core->hero_atom = hero_->atom;
        box_ = clienttest::add_client<client_automoved_c>(*map_, *definition_, 4, 2);
        box_->set_position3(20.0f, 20.0f, 0.0f);
        box_unit_ = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "box"));
        box_->bind_unit(box_unit_, false);
        game_form_map_c* map = open_map(ui);
        map_brain_log().clear();
        return map;
    }
    // The hero's head brain becomes a recorder of the type.
    void record_brain(std::uint32_t type) {
        hero_->set_brain(nullptr, false);
        hero_->set_brain(new map_recording_brain_c(type), false);
        map_brain_log().clear();
    }
    // The messages posted so far, delivered.
    std::vector<std::pair<std::uint32_t, logic_unit_c*>> delivered() {
        session_->delivered.clear();
        ModuleLogicServer_c::instance()->messages().dispatch_messages();
        return session_->delivered;
    }
    std::vector<map_brain_msg_s> brain_messages(std::uint32_t code) const {
        std::vector<map_brain_msg_s> out;
        for (const map_brain_msg_s& m : map_brain_log())
            if (m.code == code) out.push_back(m);
        return out;
    }
    static void advance_ms(std::uint64_t ms) { platform::advanceVirtualClock(ms * 1000000ull); }
    void click(game_form_map_c* map, bool hit, atom_c* atom, const float point[3]) {
        map_->set_pick(hit, atom, point);
        map->input(true, 1, 0);
        map->input(false, 1, 0);
    }
    // The pointer ray from above through (x, z) at the hero's height 0.
    void point_at(float x, float z) {
        core->hero_spot[0] = 10.0f;
        core->hero_spot[1] = 0.0f;
        core->hero_spot[2] = 10.0f;
        core->pick_ray = {{x - 1.0f, 10.0f, z, 1.0f}, {0.1f, -1.0f, 0.0f, 0.0f}};
    }

    UI_Game_c* ui_ = nullptr;
    map_world_session_c* session_ = nullptr;
    std::unique_ptr<game_location_map_c> map_;
    std::unique_ptr<servlib::storage_folder_c> definition_;
    client_hero_c* hero_ = nullptr;
    client_automoved_c* box_ = nullptr;
    logic_unit_c* box_unit_ = nullptr;
};

TEST_F(MapInput, GroundClickWalksToTheReachablePointAndMarksIt) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    servlib::block_par_c& config = game_config().config_table();
    config.add_block(u"pointers")->add_par(u"landscape", u"marker");
    core->atoms.insert_owned("marker", worldtest::make_definition("marker", "static").release());
    worldtest::test_kind_scope_c kinds{0};

    struct case_s {
        const char* what;
        float target[3];
    } cases[] = {
        {"free ground", {14.0f, 0.0f, 12.0f}},
        // The box stands there: the walk ends beside it.
        {"under the box", {20.0f, 0.0f, 20.0f}},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        record_brain(BRAIN_FOLLOW_PATH);
        const std::uint32_t uid_before = map_->last_uid;
        click(map, true, nullptr, c.target);
        const passfield_position_s expected =
            hero_->atom->field()->nearest_reachable({c.target[0], c.target[1], c.target[2], 1.0f}, *hero_->atom);
        const std::vector<map_brain_msg_s> go = brain_messages(BRAIN_MSG_GO);
        ASSERT_EQ(go.size(), 1u) << "one follow-path command";
        EXPECT_FLOAT_EQ(go[0].f[0], expected.x);
        EXPECT_FLOAT_EQ(go[0].f[1], expected.z);
        EXPECT_TRUE(delivered().empty()) << "a ground click posts nothing";
        // The marker was spawned at the clicked point.
        EXPECT_EQ(map_->last_uid, uid_before + 1);
        atom_c* marker = map_->find_atom(map_->last_uid);
        ASSERT_NE(marker, nullptr);
        float at[4];
        marker->get_position(at);
        EXPECT_FLOAT_EQ(at[0], c.target[0]);
        EXPECT_FLOAT_EQ(at[2], c.target[2]);
        float chosen[3];
        ASSERT_TRUE(map->chosen_destination(chosen));
        EXPECT_FLOAT_EQ(chosen[0], c.target[0]);
    }
    // Beside the box the walk does not end on the clicked point.
    const passfield_position_s beside = hero_->atom->field()->nearest_reachable({20.0f, 0.0f, 20.0f, 1.0f}, *hero_->atom);
    EXPECT_FALSE(beside.x == 20.0f && beside.z == 20.0f);
    config.clear();
}

TEST_F(MapInput, BoxClicksWithin500MsPostOneCapture) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    const float at[3] = {20.0f, 0.0f, 20.0f};
    struct case_s {
        std::uint64_t apart_ms;
        std::size_t captures;
    } cases[] = {{500, 1}, {501, 2}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.apart_ms);
        map_screen::reset_object_clicks();
        record_brain(BRAIN_FOLLOW_PATH);
        click(map, true, box_->atom, at);
        advance_ms(c.apart_ms);
        click(map, true, box_->atom, at);
        const auto messages = delivered();
        EXPECT_EQ(messages.size(), c.captures);
        for (const auto& [id, target] : messages) {
            EXPECT_EQ(id, MSG_CLICK_CAPTURE);
            EXPECT_EQ(target, box_unit_);
        }
        EXPECT_TRUE(brain_messages(BRAIN_MSG_GO).empty()) << "an object click walks nowhere";
    }
}

TEST_F(MapInput, HoldingFollowsThePointerBeyond1Point5) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    record_brain(BRAIN_FOLLOW_PATH);
    const float ground[3] = {14.0f, 0.0f, 12.0f};
    map_->set_pick(true, nullptr, ground);
    map->input(true, 1, 0);
    ASSERT_EQ(brain_messages(BRAIN_MSG_GO).size(), 1u);
    map_brain_log().clear();

    // 500 ms held: not yet following.
    point_at(13.0f, 10.0f);
    advance_ms(500);
    map->tick();
    EXPECT_EQ(map->state & game_form_map_c::kFollowing, 0u);
    EXPECT_TRUE(map_brain_log().empty());
    advance_ms(1);
    map->tick();
    EXPECT_NE(map->state & game_form_map_c::kFollowing, 0u);
    std::vector<map_brain_msg_s> go = brain_messages(BRAIN_MSG_GO);
    ASSERT_EQ(go.size(), 1u);
    EXPECT_NEAR(go[0].f[0], 13.0f, 1e-4f);
    EXPECT_NEAR(go[0].f[1], 10.0f, 1e-4f);

    // A pointer 1.4 away sends nothing, 1.6 away sends the hero there.
    map_brain_log().clear();
    point_at(11.4f, 10.0f);
    map->tick();
    EXPECT_TRUE(map_brain_log().empty());
    point_at(11.6f, 10.0f);
    map->tick();
    go = brain_messages(BRAIN_MSG_GO);
    ASSERT_EQ(go.size(), 1u);
    EXPECT_NEAR(go[0].f[0], 11.6f, 1e-4f);

    // A ray parallel to the hero's plane gives no target.
    map_brain_log().clear();
    core->pick_ray = {{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
    map->tick();
    EXPECT_TRUE(map_brain_log().empty());

    // The release ends the following.
    map->input(false, 1, 0);
    EXPECT_EQ(map->state & game_form_map_c::kFollowing, 0u);
    point_at(13.0f, 10.0f);
    map->tick();
    EXPECT_TRUE(map_brain_log().empty());
}

TEST_F(MapInput, SkyClickWalksToTheCrossingWithTheHeroPlane) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    record_brain(BRAIN_FOLLOW_PATH);
    point_at(16.0f, 12.0f);
    click(map, false, nullptr, nullptr);
    const std::vector<map_brain_msg_s> go = brain_messages(BRAIN_MSG_GO);
    ASSERT_EQ(go.size(), 1u);
    EXPECT_NEAR(go[0].f[0], 16.0f, 1e-4f);
    EXPECT_NEAR(go[0].f[1], 12.0f, 1e-4f);
    EXPECT_NEAR(go[0].f[2], 0.0f, 1e-4f) << "at the hero's height";
    EXPECT_TRUE(delivered().empty());
}

TEST_F(MapInput, WalkingKeysFollowEnableWsad) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    platform::InputFeed& feed = platform::InputFeed::instance();
    feed.reset();
    feed.addKeyboard();
    InputModuleState() = InputModuleState_s{};
    ASSERT_TRUE(ModuleInput_c::Instance()->Initialize());
    const auto hold = [&](unsigned key, bool down) {
        down ? feed.keyDown(key) : feed.keyUp(key);
        InputUpdate();
        map->tick();
    };
    struct step_s {
        unsigned key;
        bool down;
        std::uint32_t code;  // what the walk brain is told, 0 for nothing
        float rate;
    };
    struct case_s {
        const char* what;
        bool wsad;
        std::vector<step_s> steps;
        std::int32_t dig_key;
    };
    const case_s cases[] = {
        {"letters on",
         true,
         {{platform::DIK_W, true, BRAIN_MSG_WALK, 0.0f},
          {platform::DIK_W, false, BRAIN_MSG_STOP_WALKING, 0.0f},
          {platform::DIK_A, true, BRAIN_MSG_TURN, -2.0f},
          {platform::DIK_A, false, BRAIN_MSG_STOP_TURNING, 0.0f},
          {platform::DIK_D, true, BRAIN_MSG_TURN, 2.0f},
          {platform::DIK_D, false, BRAIN_MSG_STOP_TURNING, 0.0f},
          {platform::DIK_UP, true, BRAIN_MSG_WALK, 0.0f},
          {platform::DIK_UP, false, BRAIN_MSG_STOP_WALKING, 0.0f}},
         'E'},
        {"letters off",
         false,
         {{platform::DIK_W, true, 0, 0.0f},
          {platform::DIK_W, false, 0, 0.0f},
          {platform::DIK_D, true, 0, 0.0f},
          {platform::DIK_D, false, 0, 0.0f},
          {platform::DIK_UP, true, BRAIN_MSG_WALK, 0.0f},
          {platform::DIK_UP, false, BRAIN_MSG_STOP_WALKING, 0.0f},
          {platform::DIK_LEFT, true, BRAIN_MSG_TURN, -2.0f},
          {platform::DIK_LEFT, false, BRAIN_MSG_STOP_TURNING, 0.0f},
          {platform::DIK_RIGHT, true, BRAIN_MSG_TURN, 2.0f},
          {platform::DIK_RIGHT, false, BRAIN_MSG_STOP_TURNING, 0.0f}},
         'D'},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        game_config().EnableWSAD = c.wsad;
        for (const step_s& step : c.steps) {
            SCOPED_TRACE(step.key);
            record_brain(BRAIN_WALK_AND_ROTATE);
            hold(step.key, step.down);
            if (step.code == 0) {
                EXPECT_TRUE(map_brain_log().empty());
                continue;
            }
            ASSERT_FALSE(map_brain_log().empty());
            const map_brain_msg_s& last = map_brain_log().back();
            EXPECT_EQ(last.code, step.code);
            if (step.code == BRAIN_MSG_TURN) EXPECT_FLOAT_EQ(last.f[0], step.rate);
        }
        // The dig key of the mode digs; the other one does not.
        const std::uint32_t digs = ui_->dig_presses;
        EXPECT_TRUE(map->input(true, c.dig_key, 0));
        EXPECT_EQ(ui_->dig_presses, digs + 1);
        map->input(true, c.dig_key == 'E' ? 'D' : 'E', 0);
        EXPECT_EQ(ui_->dig_presses, digs + 1);
    }
}

TEST_F(MapInput, AnyReleaseButTheHintsTakesTheHoveredInfoboxAway) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    box_->atom->infobox_update(servlib::wstr_c(u"a box"), servlib::wstr_c());
    const float at[3] = {20.0f, 0.0f, 20.0f};
    struct case_s {
        const char* what;
        bool down;
        std::int32_t code;
        bool kept;
    } cases[] = {
        {"a key press keeps it", true, 0x41, true},
        {"a key release", false, 0x41, false},
        {"a left release", false, 1, false},
        {"a right release", false, 2, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        map_->set_pick(true, box_->atom, at);
        map_->update_hover_infobox();
        ASSERT_EQ(map_->hovered_atom(), box_->atom);
        map->input(c.down, c.code, 0);
        EXPECT_EQ(map_->hovered_atom() != nullptr, c.kept);
        map_->clear_hover_infobox();
    }
}

// The client the keys and clicks move: the hero's own, or its boat while
// the hero's atom says it sits in one; a boat reference left empty answers
// null and a walking key then moves nothing. A hero atom whose client is
// not a hero's is fatal.
TEST_F(MapInput, TheMovingClientIsTheHeroOrItsBoatAndNothingMovesWithoutOne) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(game_form_map_c::hero_movement_client(), hero_);
    record_brain(BRAIN_WALK_AND_ROTATE);
    map->walk(true, 0);
    map->walk(false, 0);
    EXPECT_FALSE(map_brain_log().empty()) << "the hero walks";

    hero_->atom->state_flags |= ATOM_HERO_IN_BOAT;
    EXPECT_EQ(hero_->get_boat(), nullptr);
    EXPECT_EQ(game_form_map_c::hero_movement_client(), nullptr);
    record_brain(BRAIN_WALK_AND_ROTATE);
    map->walk(true, 0);
    map->walk(false, 0);
    EXPECT_TRUE(map_brain_log().empty()) << "no boat, nothing moves";
    hero_->atom->state_flags &= ~ATOM_HERO_IN_BOAT;

    // Another kind of client on the hero's atom.
    core->hero_atom = box_->atom;
    EXPECT_DEATH(game_form_map_c::hero_movement_client(), "NULL pointer conversion");
    core->hero_atom = hero_->atom;
}

TEST_F(MapInput, ASailingHeroStepsAshoreBesideItsBoatElseSailsOrWalks) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    servlib::block_par_c& config = game_config().config_table();
    config.add_block(u"pointers")->add_par(u"landscape", u"marker");
    config.get_block(u"pointers")->add_par(u"water", u"splash");
    auto marker_definition = worldtest::make_definition("marker", "static");
    auto splash_definition = worldtest::make_definition("splash", "static");
    const servlib::storage_folder_c* marker = marker_definition.get();
    const servlib::storage_folder_c* splash = splash_definition.get();
    core->atoms.insert_owned("marker", marker_definition.release());
    core->atoms.insert_owned("splash", splash_definition.release());
    worldtest::test_kind_scope_c kinds{{0, 15}};
    auto* boat = clienttest::add_client<client_boat_c>(*map_, *definition_, 15, 5);
    boat->atom->flags |= ATOM_IN_WATER;
    boat->set_position3(10.0f, 10.0f, 0.0f);
    logic_unit_c* boat_unit = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "boat"));
    boat->bind_unit(boat_unit, false);
    boat->embark(hero_);
    ASSERT_NE(hero_->flags & CLIENT_ABOARD, 0u);
    passfield_c* field = map_->landscape().passfield();
    ASSERT_NE(field, nullptr);
    for (std::int32_t z = 0; z < field->szy(); ++z)
        for (std::int32_t x = 0; x < 32; ++x) field->cell(x, z)->flags |= PASSCELL_WATER;
    boat->set_position3(31.4f, 20.0f, 0.0f);
    ui_->boat_interaction_layer = 0;
    core->pick_ray = core_ray_s{};

    // Land right by the boat: the boat is told, nothing moves.
    const std::uint32_t uid_before = map_->last_uid;
    const float shore[3] = {31.9f, 1024.0f, 20.0f};
    click(map, true, nullptr, shore);
    std::vector<std::pair<std::uint32_t, logic_unit_c*>> posted = delivered();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, static_cast<std::uint32_t>(MSG_UNBOAT));
    EXPECT_EQ(posted[0].second, boat_unit);
    EXPECT_EQ(map_->last_uid, uid_before) << "no marker";
    EXPECT_NE(hero_->flags & CLIENT_COLLISIONS_OFF, 0u) << "the hero is out of the field again";

    // Land too far to step off at: the ground marker, no message.
    const float inland[3] = {34.0f, 1024.0f, 20.0f};
    click(map, true, nullptr, inland);
    EXPECT_TRUE(delivered().empty());
    ASSERT_EQ(map_->last_uid, uid_before + 1);
    EXPECT_EQ(map_->find_atom(map_->last_uid)->definition(), marker);

    // Nothing picked but the ray meets the water: the boat sails there under
    // the water marker.
    map_->set_pick(false, nullptr, nullptr);
    core->pick_ray = core_ray_s{{20.0f, 1100.0f, 20.0f, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}};
    map->input(true, 1, 0);
    map->input(false, 1, 0);
    EXPECT_TRUE(delivered().empty());
    ASSERT_EQ(map_->last_uid, uid_before + 2);
    EXPECT_EQ(map_->find_atom(map_->last_uid)->definition(), splash);
    float chosen[3];
    ASSERT_TRUE(map->chosen_destination(chosen));
    EXPECT_FLOAT_EQ(chosen[0], 20.0f);
    EXPECT_FLOAT_EQ(chosen[2], 20.0f);
    boat->disembark();
    config.clear();
}

TEST_F(MapInput, AirborneTheHeroFliesToAnObjectAndTheCursorSaysWhereItMayComeDown) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    hero_->flags |= CLIENT_HERO_FLYING;
    record_brain(BRAIN_FOLLOW_PATH);
    // A click on the box flies there: no capture is posted.
    const float at[3] = {20.0f, 0.0f, 20.0f};
    click(map, true, box_->atom, at);
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(brain_messages(BRAIN_MSG_GO).size(), 1u);
    // Without a flight area nowhere is landable: the screen chooses the
    // cursor itself and shows no landing marker.
    map->state &= ~game_form_map_c::kOverControl;
    map_->set_pick(true, nullptr, at);
    EXPECT_EQ(map->update_cursor(1), 2);
    EXPECT_EQ(map_->landing_marker(), nullptr);
    // On the ground again: asked without the location cursor it leaves the
    // choice (1).
    hero_->flags &= ~CLIENT_HERO_FLYING;
    EXPECT_EQ(map->update_cursor(0), 1);
}

// While the hero takes off or lands (its transition rate not 0, a rate
// that is no number included) a ground click walks nowhere and the cursor
// waits; without a hero client there is no transition.
// The flying buttons follow the hero's "canfly", whether it may take off
// where it stands and, airborne, whether it may come down there, each with
// its hint; the tick looks again at most every 0.04 s. The sea-travel group
// shows only aboard with "disable_long_travel" 0.
TEST_F(MapInput, FlyingButtonsAndTheSeaTravelGroupFollowTheHero) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    logic_unit_c* unit =
        session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "hero"));
    session_->hero_lu = unit;
    const auto control = [map](const char* name) {
        return gui_frameobject_c::find_child(map->frame, name, false, nullptr);
    };
    gui_frameobject_c* back = control("fly_zaglushka");
    gui_frameobject_c* take_off = control("fly_button1");
    gui_frameobject_c* land = control("fly_button2");
    gui_frameobject_c* travel = control("travel_button");
    ASSERT_NE(back, nullptr);
    ASSERT_NE(take_off, nullptr);
    ASSERT_NE(land, nullptr);
    ASSERT_NE(travel, nullptr);
    const auto tick = [&](double dt) {
        core->frame_dt = dt;
        map->tick();
    };
    tick(0.05);
    EXPECT_FALSE(back->visible());
    EXPECT_FALSE(take_off->visible());
    EXPECT_FALSE(land->visible());
    unit->vars().put(std::make_unique<logic_var_c>("canfly", logic_var_c::kUnitData), "canfly");
    unit->vars().find("canfly")->set_str(unit, "1");
    // 0.03 s left of the period: nothing looks yet.
    tick(0.01);
    EXPECT_FALSE(back->visible());
    tick(0.05);
    EXPECT_TRUE(back->visible());
    EXPECT_TRUE(take_off->visible());
    EXPECT_FALSE(land->visible());
    EXPECT_EQ(take_off->hint(), u"<label=btn_cant_fly_hint>");  // no flight area
    flsurf_c* area = map_->landscape().flight_surface();
    ASSERT_NE(area, nullptr);
    servlib::storage_folder_c record("flsurf_c");
    record.add(new servlib::storage_int_c("flfa", -1));
    record.add(new servlib::storage_uint_c("flssx", 2));
    record.add(new servlib::storage_uint_c("flssy", 2));
    area->load(record);
    hero_->set_position3(30.0f, 30.0f, 0.0f);  // free ground (x, z, height)
    tick(0.04);
    EXPECT_EQ(take_off->hint(), u"<label=btn_fly_hint>");
    // Airborne: the landing button, by whether the hero may come down.
    hero_->flags |= CLIENT_HERO_FLYING;
    tick(0.04);
    EXPECT_FALSE(take_off->visible());
    EXPECT_TRUE(land->visible());
    EXPECT_EQ(land->hint(), u"<label=btn_land_hint>");
    map_->flags |= LOCATION_HERO_FLIES;
    tick(0.04);
    EXPECT_EQ(land->hint(), u"<label=btn_cant_land_hint>");
    map_->flags &= ~LOCATION_HERO_FLIES;
    hero_->flags &= ~CLIENT_HERO_FLYING;
    // "canfly" taken away: all three hidden.
    unit->vars().find("canfly")->set_str(unit, "0");
    tick(0.04);
    EXPECT_FALSE(back->visible());
    EXPECT_FALSE(take_off->visible());
    EXPECT_FALSE(land->visible());

    // Sea travel.
    struct travel_case_s {
        bool aboard;
        const char* disable_long_travel;
        bool shown;
    };
    for (const travel_case_s c : {travel_case_s{false, "0", false}, travel_case_s{true, "0", true},
                                  travel_case_s{true, "1", false}, travel_case_s{true, "0", true}}) {
        SCOPED_TRACE(std::string(c.aboard ? "aboard " : "ashore ") + c.disable_long_travel);
        ui_->set_game_var("disable_long_travel", c.disable_long_travel);
        if (c.aboard)
            hero_->atom->state_flags |= ATOM_HERO_IN_BOAT;
        else
            hero_->atom->state_flags &= ~ATOM_HERO_IN_BOAT;
        tick(0.04);
        EXPECT_EQ(travel->visible(), c.shown);
    }
    hero_->atom->state_flags &= ~ATOM_HERO_IN_BOAT;
    session_->hero_lu = nullptr;
}

// A pending delay of the location that counts its runs.
class counted_escape_c final : public on_escape_c {
public:
    explicit counted_escape_c(int& fired) : on_escape_c(ESCAPE_SCENARIO), fired_(fired) {}
    void fire(std::uint32_t) override {
        ++fired_;
        remove_self();
    }

private:
    int& fired_;
};

// Escape closes the console first, else runs the location's pending delays,
// else opens the menu; during a cutscene SPACE pauses and resumes it and any
// other press ends it (running the pending delays), a release does nothing.
TEST_F(MapInput, EscapeOrderAndTheCutsceneKeys) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    int fired = 0;
    map_->add_escape_handler(std::make_unique<counted_escape_c>(fired), 100.0f);
    ASSERT_TRUE(map_->has_escape_handlers());
    EXPECT_TRUE(map->input(true, 27, 1));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(map_->has_escape_handlers());
    EXPECT_FALSE(ui_->is_form_open("menu"));
    EXPECT_TRUE(map->input(true, 27, 1));
    EXPECT_TRUE(ui_->is_form_open("menu"));
    ui_->close_form("menu");

    map_->add_escape_handler(std::make_unique<counted_escape_c>(fired), 100.0f);
    ui_->cutscene_player.set_target(new servlib::hook_target_c());  // the map deletes it when it ends the scene
    ASSERT_TRUE(ui_->cutscene_running());
    EXPECT_TRUE(map->input(true, 0x20, 0x39));
    EXPECT_NE(ui_->pause_flags & game_form_map_c::kPlayerPause, 0u);
    EXPECT_TRUE(map->input(false, 0x20, 0x39));
    EXPECT_TRUE(map->input(true, 0x20, 0x39));
    EXPECT_EQ(ui_->pause_flags & game_form_map_c::kPlayerPause, 0u);
    EXPECT_TRUE(map->input(false, 'A', 0x1E));
    EXPECT_TRUE(ui_->cutscene_running());
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(map->input(true, 'A', 0x1E));
    EXPECT_FALSE(ui_->cutscene_running());
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(ui_->is_form_open("menu"));
}

TEST_F(MapInput, TakingOffOrLandingTheHeroTakesNoClickAndTheCursorWaits) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    const float ground[3] = {14.0f, 0.0f, 12.0f};
    struct case_s {
        float rate;
        bool transition;
    };
    for (const case_s c : {case_s{0.0f, false}, case_s{0.5f, true}, case_s{-0.5f, true},
                           case_s{std::numeric_limits<float>::quiet_NaN(), true}}) {
        SCOPED_TRACE(c.rate);
        hero_->flight_duration = c.rate;
        EXPECT_EQ(ui_->is_hero_in_flight_transition(), c.transition);
        record_brain(BRAIN_FOLLOW_PATH);
        click(map, true, nullptr, ground);
        EXPECT_EQ(brain_messages(BRAIN_MSG_GO).size(), c.transition ? 0u : 1u);
        if (c.transition) {
            map->state &= ~game_form_map_c::kOverControl;
            EXPECT_EQ(map->update_cursor(1), 2);
        }
    }
    hero_->flight_duration = 0.5f;
    core->hero_atom = nullptr;
    EXPECT_FALSE(ui_->is_hero_in_flight_transition());
    core->hero_atom = hero_->atom;
    hero_->flight_duration = 0.0f;
}

// Over a map whose flight area allows flying, the airborne hero's cursor
// says "descent" over ground where it may land, else "nodescent"; a double
// click on landable ground sets land-at-destination, a single click clears
// it, and clicks where no landing fits leave it.
TEST_F(MapInput, OverAFlightAreaTheCursorShowsWhereTheHeroMayLandAndADoubleClickLandsThere) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    flsurf_c* area = map_->landscape().flight_surface();
    ASSERT_NE(area, nullptr);
    servlib::storage_folder_c record("flsurf_c");
    record.add(new servlib::storage_int_c("flfa", -1));
    record.add(new servlib::storage_uint_c("flssx", 2));
    record.add(new servlib::storage_uint_c("flssy", 2));
    area->load(record);
    ASSERT_TRUE(area->flying_allowed());
    // Two cursors the core knows by name (system cursor ids as handles; the
    // arrow is the one shown, which a switch to it would keep unnamed).
    for (const auto& [name, id] :
         {std::pair{"descent", platform::IDC_WAIT}, std::pair{"nodescent", platform::IDC_WAIT + 1}}) {
        auto cursor = std::make_unique<core_cursor_s>();
        cursor->name = servlib::str_c(name);
        cursor->handle = platform::LoadCursorW(nullptr, id);
        core->cursors.push_back(std::move(cursor));
    }
    hero_->flags |= CLIENT_HERO_FLYING;
    const float free_ground[3] = {30.0f, 0.0f, 30.0f};
    // "nodescent" where the pointer misses the ground and where the hero
    // always flies.
    struct cursor_case_s {
        bool hit;
        bool always_flies;
        const char* cursor;
    };
    for (const cursor_case_s c : {cursor_case_s{true, false, "descent"}, cursor_case_s{false, false, "nodescent"},
                                  cursor_case_s{true, false, "descent"}, cursor_case_s{true, true, "nodescent"}}) {
        SCOPED_TRACE(std::string(c.cursor) + (c.hit ? "" : " missed") + (c.always_flies ? " always flying" : ""));
        if (c.always_flies) map_->flags |= LOCATION_HERO_FLIES;
        map->state &= ~game_form_map_c::kOverControl;
        map_->set_pick(c.hit, nullptr, free_ground);
        EXPECT_EQ(map->update_cursor(1), 2);
        map_->flags &= ~LOCATION_HERO_FLIES;
        EXPECT_STREQ(core->cursor_name.c_str(), c.cursor);
    }
    const auto press = [&](std::int32_t code, const float* point) {
        map_->set_pick(true, nullptr, point);
        map->input(true, code, 0);
        map->input(false, code, 0);
    };
    // On a map where the hero always flies no landing fits anywhere.
    struct click_case_s {
        std::int32_t code;
        bool always_flies;
        bool lands;
    };
    for (const click_case_s c : {click_case_s{1000, false, true}, click_case_s{1, false, false},
                                 click_case_s{1000, false, true}, click_case_s{1, true, true},
                                 click_case_s{1000, false, true}, click_case_s{1, false, false},
                                 click_case_s{1000, true, false}}) {
        SCOPED_TRACE(std::to_string(c.code) + (c.always_flies ? " always flying" : ""));
        if (c.always_flies) map_->flags |= LOCATION_HERO_FLIES;
        record_brain(BRAIN_FOLLOW_PATH);
        press(c.code, free_ground);
        map_->flags &= ~LOCATION_HERO_FLIES;
        EXPECT_EQ(brain_messages(BRAIN_MSG_GO).size(), 1u) << "the hero flies there either way";
        EXPECT_EQ((hero_->flags & CLIENT_HERO_DESCEND_WHEN_STILL) != 0, c.lands);
    }
    hero_->flags &= ~(CLIENT_HERO_FLYING | CLIENT_HERO_DESCEND_WHEN_STILL);
    core->cursors.clear();
    core->cursor_name = servlib::str_c();
}

TEST_F(MapInput, TabPointsOutTheObjectUnderThePointerWhileHeld) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    const float at[3] = {20.0f, 0.0f, 20.0f};
    struct case_s {
        const char* what;
        bool hit;
        bool on_hero;
        bool down;
        bool inspected;
    } cases[] = {
        {"the box", true, false, true, true},
        {"released", true, false, false, false},
        {"the hero itself", true, true, true, false},
        {"off the ground", false, false, true, false},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        ui_->inspected_unit.set_target(box_unit_);
        map_->set_pick(c.hit, c.on_hero ? hero_->atom : box_->atom, at);
        map->input(c.down, 9, 0x0F);
        EXPECT_EQ(ui_->inspected_unit.target, c.inspected ? box_unit_ : nullptr);
    }
    ui_->inspected_unit.clear();
}

TEST_F(MapInput, ADescriptionKeyShowsItsTextUnlessTheObjectIsAnArmy) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    auto* wolves = clienttest::add_client<client_automoved_c>(*map_, *definition_, 3, 4);
    logic_unit_c* wolves_unit =
        session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "wolves"));
    wolves->bind_unit(wolves_unit, false);
    const float at[3] = {20.0f, 0.0f, 20.0f};
    struct case_s {
        const char* what;
        atom_c* atom;
        bool hint;
    } cases[] = {{"a chest", box_->atom, true}, {"an army", wolves->atom, false}};
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        c.atom->infobox_new(servlib::wstr_c(), servlib::wstr_c(u"A plain chest"));
        map_->set_pick(true, c.atom, at);
        EXPECT_TRUE(map->input(true, 2, 0));
        EXPECT_EQ((map->state & game_form_map_c::kRightHint) != 0, c.hint);
        if (c.hint) {
            gui_message_box_c* box = map->frame->find_message_box(map->info_hint_id);
            ASSERT_NE(box, nullptr);
            EXPECT_NE(box->descriptor().text.find(u"A plain chest"), std::u16string::npos);
            EXPECT_TRUE(delivered().empty()) << "the hint asks nothing";
        } else {
            const auto messages = delivered();
            ASSERT_EQ(messages.size(), 1u) << "the army is asked instead";
            EXPECT_EQ(messages[0].first, MSG_CLICK_INFO);
        }
        map->input(false, 2, 0);
        EXPECT_EQ(map->info_hint_id, -1);
    }
}

TEST_F(MapInput, RightClickShowsArmiesFormsHintsOrAsksTheObject) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    // An NPC with five knights of leadership 10 each.
    set_army_leadership_source([](const char* name) -> std::int32_t { return std::string(name) == "knight" ? 10 : 0; });
    auto* npc = clienttest::add_client<client_automoved_c>(*map_, *definition_, 6, 3);
    npc->set_position3(30.0f, 30.0f, 0.0f);
    logic_unit_c* npc_unit = session_->registry.insert_unit(std::make_unique<logic_unit_c>(&session_->registry, "npc"));
    npc->bind_unit(npc_unit, false);
    {
        army_c army;
        army.attach(npc_unit);
        army.set_slot(1, "knight", 5, false);
        army.write_back();
    }
    const float at[3] = {30.0f, 0.0f, 30.0f};
    const auto right = [&](atom_c* atom, bool down) {
        map_->set_pick(true, atom, at);
        return map->input(down, 2, 0);
    };

    // The army: "army_info" with the tooltip processor, also the "ari"
    // container; the release is swallowed and nothing is posted.
    EXPECT_TRUE(right(npc->atom, true));
    game_form_c* info = ui_->find_form("army_info");
    ASSERT_NE(info, nullptr);
    auto* tooltip = dynamic_cast<army_infobox_processing_c*>(info->processor());
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->unit(), npc_unit);
    EXPECT_FALSE(tooltip->as_hint());
    EXPECT_EQ(ui_->find_info_container("ari"), static_cast<interface_info_container_c*>(tooltip));
    // The tooltip is an info box, modal for the map: the release is not the
    // map's, and nothing is posted.
    EXPECT_FALSE(right(npc->atom, false));
    EXPECT_TRUE(delivered().empty());
    ui_->close_form("army_info");

    // Without leadership the NPC is asked instead.
    {
        army_c army;
        army.attach(npc_unit);
        army.clear();
        army.write_back();
    }
    EXPECT_TRUE(right(npc->atom, true));
    EXPECT_FALSE(ui_->is_form_open("army_info"));
    EXPECT_TRUE(right(npc->atom, false));
    auto messages = delivered();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MSG_CLICK_INFO);
    EXPECT_EQ(messages[0].second, npc_unit);

    // An infobox form key opens that form with the unit's text, then the
    // object is asked too.
    box_->atom->set_infobox_hint(servlib::wstr_c(u"ignored while a form is named"));
    box_->atom->get_infobox()->form = "castle_info";
    EXPECT_TRUE(right(box_->atom, true));
    game_form_c* castle = ui_->find_form("castle_info");
    ASSERT_NE(castle, nullptr);
    EXPECT_EQ(castle->param, "box");
    EXPECT_TRUE(right(box_->atom, false));
    messages = delivered();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MSG_CLICK_INFO);
    EXPECT_EQ(messages[0].second, box_unit_);
    ui_->close_form("castle_info");

    // A key the "forms" block lacks opens nothing; the object is asked.
    box_->atom->get_infobox()->form = "no_such_form";
    EXPECT_TRUE(right(box_->atom, true));
    right(box_->atom, false);
    EXPECT_EQ(delivered().size(), 1u);

    // A hint text shows an "rbox" hint until the release, and asks nothing.
    box_->atom->get_infobox()->form = "";
    box_->atom->set_infobox_hint(servlib::wstr_c(u"Old oak box"));
    EXPECT_TRUE(right(box_->atom, true));
    EXPECT_NE(map->state & game_form_map_c::kRightHint, 0u);
    const std::int32_t hint = map->info_hint_id;
    ASSERT_NE(hint, -1);
    gui_message_box_c* box = map->frame->find_message_box(hint);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->descriptor().text.find(u"Old oak box"), std::u16string::npos);
    EXPECT_TRUE(right(box_->atom, false));
    EXPECT_EQ(map->info_hint_id, -1);
    EXPECT_EQ(map->frame->find_message_box(hint), nullptr);
    EXPECT_TRUE(delivered().empty());

    // Nothing hovered: the press goes on (not taken).
    map_->set_pick(true, nullptr, at);
    EXPECT_FALSE(map->input(true, 2, 0));
}

TEST_F(MapInput, ArmyInfoThroughTheGameUiOnlyOverTheMap) {
    game_form_map_c* map = start_world();
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(ui_->show_army_info("nobody"));
    EXPECT_FALSE(ui_->is_form_open("army_info"));
    ASSERT_TRUE(ui_->show_army_info("box"));
    game_form_c* info = ui_->find_form("army_info");
    ASSERT_NE(info, nullptr);
    auto* tooltip = dynamic_cast<army_infobox_processing_c*>(info->processor());
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->unit(), box_unit_);
    // The tooltip is on top now: the map is not the current form.
    EXPECT_FALSE(ui_->show_army_info("box"));
}

// Records the line strips the path display draws.
class path_strip_recorder_c final : public debug_draw_port_c {
public:
    void begin(std::uint32_t) override { ++strips; }
    void vertex(float x, float, float z) override { points.push_back({x, z}); }
    int strips = 0;
    std::vector<std::pair<float, float>> points;
};

TEST_F(MapInput, ThePathDisplayDrawsTheHerosSearchTowardsThePickedAtomOnly) {
    ASSERT_NE(start_world(), nullptr);
    ASSERT_NE(map_->landscape().passfield(), nullptr);
    path_strip_recorder_c recorder;
    set_debug_draw_port(&recorder);
    struct port_reset_s {
        ~port_reset_s() { set_debug_draw_port(nullptr); }
    } reset_port;
    const float at[3] = {20.0f, 0.0f, 20.0f};
    struct case_s {
        const char* what;
        bool display;
        bool picked;
        bool drawn;
    };
    for (const case_s& c : {case_s{"display off", false, true, false}, case_s{"nothing picked", true, false, false},
                            case_s{"display on, box picked", true, true, true}}) {
        SCOPED_TRACE(c.what);
        recorder.strips = 0;
        recorder.points.clear();
        core->flags = c.display ? (core->flags | CORE_PASSFIELD_DISPLAY) : (core->flags & ~CORE_PASSFIELD_DISPLAY);
        map_->set_pick(true, c.picked ? box_->atom : nullptr, at);
        ui_->draw();
        EXPECT_EQ(recorder.strips, c.drawn ? 1 : 0);
        if (!c.drawn) continue;
        // From the hero at (10, 10) to the box at (20, 20), either way round.
        ASSERT_GE(recorder.points.size(), 2u);
        const auto [ax, az] = recorder.points.front();
        const auto [bx, bz] = recorder.points.back();
        const float near_hero = std::min(std::hypot(ax - 10.0f, az - 10.0f), std::hypot(bx - 10.0f, bz - 10.0f));
        const float near_box = std::min(std::hypot(ax - 20.0f, az - 20.0f), std::hypot(bx - 20.0f, bz - 20.0f));
        EXPECT_LT(near_hero, 1.0f);
        EXPECT_LT(near_box, 1.0f);
    }
    core->flags &= ~CORE_PASSFIELD_DISPLAY;
}

}  // namespace

}  // namespace uitest
