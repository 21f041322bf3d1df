/*
 * Tests the functions of the Lua Action table as a script sees them while an EXECUTE_SCRIPT action
 * runs. A test usually defines a Lua function probe that puts the answers into globals, lets the
 * fixture run it with a chosen message, and reads the globals back as text. The answers depend on
 * the message, on the clients bound to the units and on the hero of the world, so the tests change
 * those between two runs of the same probe. The direction helper at the end needs neither Lua nor
 * the fixture.
 */
#include "game/actions/action_lua_set.h"
#include "game/actions/var_script_actions.h"

#include "tests/game/actions/actions_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using servlib::storage_folder_c;

namespace {

class ActionSetTest : public actions_test_c {
protected:
    // Runs the global function "probe" through EXECUTE_SCRIPT with a
    // message of that id and parameter (id 26: no message).
    void probe(std::uint32_t id, std::uint32_t parameter = 0) {
        msg_inpool_c* message = nullptr;
        if (id != MSG_UNSET) {
            message = new msg_inpool_c(id, MSG_TO_TARGET);
            message->parameter = parameter;
        }
        // The message has to outlast execute, since params refers to it, so it is released only
        // afterwards. With MSG_UNSET the action runs with a null message, which scripts see as
        // nil.
        logic_action_execute_script_c action;
        action.fname = "probe";
        la_execute_params_s params;
        params.message = message;
        params.self = self;
        params.sender = sender;
        action.execute(params);
        if (message != nullptr) message->release();
    }
    void SetUp() override {
        actions_test_c::SetUp();
        self = add_unit("self");
        sender = add_unit("sender");
        hero = add_unit("hero");
        port.hero = hero;
    }
    logic_unit_c* self = nullptr;
    logic_unit_c* sender = nullptr;
    logic_unit_c* hero = nullptr;
};

TEST_F(ActionSetTest, MessageQueries) {
    // The lower-case 'click_info' shows that names match whatever their case. Layer 33 shows that
    // the bit number wraps at 32: 33 becomes bit 1, which is set in parameter 2 (binary 10) and
    // clear in 5 (binary 101).
    ASSERT_TRUE(lua_run(R"(function probe()
        name = Action.msg(); is_click = Action.msg('click_info'); is_timer = Action.msg('TIMER')
        event = Action.msg_custom_event()
        layers = Action.msg_interaction_layer(); bit1 = Action.msg_interaction_layer(33)
        return false end)"));
    struct case_s {
        std::uint32_t id;
        std::uint32_t parameter;
        // Expected values are the texts lua_global returns, so a Lua nil is written "nil".
        const char* name;
        const char* is_click;
        const char* event;
        const char* layers;
        const char* bit1;
    };
    // The parameter is stored unsigned, yet the script must get the signed -5 back. A message that
    // scripts have no name for answers "internal message" instead of nil.
    const case_s cases[] = {
        {MSG_CLICK_INFO, 0, "CLICK_INFO", "true", "nil", "nil", "nil"},
        {MSG_CUSTOM_EVENT, static_cast<std::uint32_t>(-5), "CUSTOM_EVENT", "false", "-5", "nil", "nil"},
        {MSG_INTERACTION_ACTIVE_ON, 2, "INTERACTION_ACTIVE_ON", "false", "nil", "2", "true"},
        {MSG_INTERACTION_PASSIVE_OFF, 5, "INTERACTION_PASSIVE_OFF", "false", "nil", "5", "false"},
        {MSG_REFRESH_ICON, 0, "internal message", "false", "nil", "nil", "nil"},
        {MSG_UNSET, 0, "nil", "false", "nil", "nil", "nil"},  // no message
    };
    for (const case_s& c : cases) {
        probe(c.id, c.parameter);
        EXPECT_EQ(lua_global("name"), c.name) << c.id;
        EXPECT_EQ(lua_global("is_click"), c.is_click) << c.id;
        EXPECT_EQ(lua_global("is_timer"), "false") << c.id;
        EXPECT_EQ(lua_global("event"), c.event) << c.id;
        EXPECT_EQ(lua_global("layers"), c.layers) << c.id;
        EXPECT_EQ(lua_global("bit1"), c.bit1) << c.id;
    }
}

TEST_F(ActionSetTest, ViewConeOfSelfsClient) {
    ASSERT_TRUE(lua_run(R"(function probe()
        hero_seen = Action.tool_is_visible_hero(); narrow = Action.tool_is_visible_hero(20)
        src_seen = Action.tool_is_visible_src()
        return false end)"));
    test_client_s client;
    client.yaw = 0.5f;
    self->set_position(2.0f, 0.0f, 3.0f);
    // The offset from self is (0, +10), while a yaw of 0 faces (0, -1).
    sender->set_position(2.0f, 0.0f, 13.0f);  // straight behind a yaw of 0
    // No client: nothing can be seen.
    probe(MSG_CLICK_INFO);
    EXPECT_EQ(lua_global("hero_seen"), "false");
    EXPECT_EQ(lua_global("src_seen"), "false");

    bind(self, client);
    struct case_s {
        float degrees;  // the hero's bearing off the facing
        const char* seen;
        const char* narrow;
    };
    // Without an argument the cone ends between 89 and 91 degrees on either side. The argument 20
    // is the full width, 10 to each side, so 9 is inside and 11 is not.
    const case_s cases[] = {
        {0, "true", "true"}, {9, "true", "true"},  {11, "true", "false"}, {89, "true", "false"},
        {91, "false", "false"}, {-89, "true", "false"}, {180, "false", "false"}, {-120, "false", "false"},
    };
    for (const case_s& c : cases) {
        // The facing of a yaw a is (sin(a - pi), cos(a - pi)).
        const double bearing = client.yaw + c.degrees * 3.14159265358979 / 180.0 - 3.14159265358979;
        // The hero stays 10 units from self, so that only the angle decides. At 0 degrees the
        // bearing is 0.5 - pi, which puts the hero at about (-2.79, -5.78).
        hero->set_position(2.0f + static_cast<float>(10 * std::sin(bearing)), 0.0f,
                           3.0f + static_cast<float>(10 * std::cos(bearing)));
        probe(MSG_CLICK_INFO);
        EXPECT_EQ(lua_global("hero_seen"), c.seen) << c.degrees;
        EXPECT_EQ(lua_global("narrow"), c.narrow) << c.degrees;
    }
    client.yaw = 0.0f;
    probe(MSG_CLICK_INFO);
    EXPECT_EQ(lua_global("src_seen"), "false");
    client.yaw = 3.14159265f;  // now facing the sender
    probe(MSG_CLICK_INFO);
    EXPECT_EQ(lua_global("src_seen"), "true");
    // Without a hero unit: false.
    port.hero = nullptr;
    probe(MSG_CLICK_INFO);
    EXPECT_EQ(lua_global("hero_seen"), "false");
}

TEST_F(ActionSetTest, HeroDistancesAndChase) {
    ASSERT_TRUE(lua_run(R"(function probe()
        dist = Action.tool_hero_dist(); path = Action.tool_hero_dist_path(); chase = Action.tool_hero_in_chase()
        shape = Action.tool_hero_in_shape(1)
        return false end)"));
    test_client_s mine, theirs;
    mine.position[0] = 1.0f;
    theirs.position[0] = 4.0f;
    theirs.position[1] = 50.0f;  // height does not count
    // On the ground the offset from mine is (3, 4), which makes the distance 5.
    theirs.position[2] = 4.0f;

    probe(MSG_CLICK_INFO);  // no hero client
    EXPECT_EQ(lua_global("dist"), "0");
    EXPECT_EQ(lua_global("path"), "nil");
    EXPECT_EQ(lua_global("chase"), "false");
    EXPECT_EQ(lua_global("shape"), "false");

    world.hero = as_client(theirs);
    // A missing hero client gave distance 0 above, whereas an unbound self gives nil. The chase
    // answer turns true as soon as there is a hero client.
    probe(MSG_CLICK_INFO);  // self unbound
    EXPECT_EQ(lua_global("dist"), "nil");
    EXPECT_EQ(lua_global("path"), "nil");
    EXPECT_EQ(lua_global("chase"), "true");
    EXPECT_EQ(lua_global("shape"), "false");

    bind(self, mine);
    // The path is a flat list of x, z pairs: (1,0) to (4,4) is 5, and on to (4,10) is 6, so the
    // length is 11.
    world.path = {1, 0, 4, 4, 4, 10};
    world.path_found = true;
    probe(MSG_CLICK_INFO);
    EXPECT_EQ(lua_global("dist"), "5");
    EXPECT_EQ(lua_global("path"), "11");
    EXPECT_EQ(lua_global("chase"), "true");  // no way-walk brain
    // A single point is a found path of length 0, which must stay distinct from the nil of a
    // failed search.
    world.path = {1, 0};
    world.path_found = true;
    probe(MSG_CLICK_INFO);
    EXPECT_EQ(lua_global("path"), "0");
    world.path_found = false;
    probe(MSG_CLICK_INFO);
    EXPECT_EQ(lua_global("path"), "nil");

    mine.way_walk = true;
    // With a way-walk brain the node decides: -1 and -2 mean no chase, while -3 and the nodes from
    // 0 up mean chase.
    for (const auto& [node, answer] : {std::pair{-1, "false"}, {-3, "true"}, {0, "true"}, {4, "true"}, {-2, "false"}}) {
        mine.chase = node;
        probe(MSG_CLICK_INFO);
        EXPECT_EQ(lua_global("chase"), answer) << node;
    }
}

TEST_F(ActionSetTest, EmptyMessageStackAnswersNothing) {
    // The loop runs while the source is loaded, outside any EXECUTE_SCRIPT. select('#') counts
    // results, so a function returning a single nil would show as 1 and fail.
    ASSERT_TRUE(lua_run(R"(
        counts = ''
        for _, name in ipairs({'msg', 'msg_interaction_layer', 'msg_custom_event', 'tool_is_visible_src',
            'tool_is_visible_hero', 'tool_hero_dist', 'tool_hero_dist_path', 'tool_hero_in_chase',
            'tool_hero_in_shape', 'tool_layer_radius', 'tool_fardist', 'act_custom_event',
            'act_run_scenario', 'act_timer'}) do
          counts = counts .. select('#', Action[name](1, 2, '$self', 1)) .. ','
        end)"));
    EXPECT_EQ(lua_global("counts"), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
    EXPECT_EQ(posted()->count(), 0u);
}

TEST_F(ActionSetTest, ActCustomEventRunsTheCustomEventCore) {
    // A first argument of 1 negates the event and 0 keeps its sign. The third call has no event
    // number and posts nothing, hence two messages. Without a third argument the target is self.
    ASSERT_TRUE(lua_run(R"(function probe()
        Action.act_custom_event(1, 4); Action.act_custom_event(0, 7.5, 'sender'); Action.act_custom_event(0)
        ran = Action.act_run_scenario()
        return false end)"));
    probe(MSG_CLICK_INFO);
    auto queue = posted();
    ASSERT_EQ(queue->count(), 2u);
    const auto* first = static_cast<const storage_folder_c*>(queue->get(0));
    EXPECT_EQ(first->get_int("par"), -4);
    EXPECT_EQ(std::string(first->get_str("tlu").c_str()), "self");
    EXPECT_EQ(std::string(first->get_str("slu").c_str()), "self");
    const auto* second = static_cast<const storage_folder_c*>(queue->get(1));
    EXPECT_EQ(second->get_int("par"), 8);  // rounded, ties to even
    EXPECT_EQ(std::string(second->get_str("tlu").c_str()), "sender");
    EXPECT_EQ(lua_global("ran"), "false");
}

TEST(ActionDirection, AngleIsBroughtIntoRange) {
    // These are the inverse of the facing rule: a yaw of 0 looks along (0, -1) and a yaw of pi/2
    // along (-1, 0).
    const struct {
        float dx, dz, angle;
    } cases[] = {{0, -1, 0}, {0, 1, 3.14159265f}, {-1, 0, 1.5707964f}, {1, 0, -1.5707964f}};
    for (const auto& c : cases) EXPECT_NEAR(action_direction_angle(c.dx, c.dz), c.angle, 1e-6f) << c.dx << "," << c.dz;
}

}  // namespace
