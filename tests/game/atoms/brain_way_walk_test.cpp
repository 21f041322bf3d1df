// The way-walk brain: the weighted choice of the next node, chase circles,
// the resume after a node scenario, the end when a leg leads nowhere new,
// legs pushed and the save form with hostile indices.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/servlib/storage/storage.h"
#include "game/atoms/brain_way_walk.h"
#include "game/logic/logic_server.h"
#include "game/logic/msg_inpool.h"
#include "tests/game/atoms/brain_path_fixture.h"

namespace {

using pathtest::chain_has;
using pathtest::plain_msg;
using way_c = brain_map_actor_way_walk_c;
using worldtest::tree_bytes;

// Brace lists fill the constructor's parameters in order and the defaults cover the rest: {20, 10}
// is a node at (20, 10) with reach 2, chase 5 and no links. The links are indices into the same
// list of specs.
struct node_spec_s {
    // chances: byte 0 action, byte 1 leave, bit 16 turn.
    node_spec_s(float x_in, float z_in, float reach_in = 2.0f, float chase_in = 5.0f,
                std::vector<std::int32_t> links_in = {}, const char* tag_in = "", std::uint32_t chances_in = 0,
                std::int32_t arrive_in = -1, std::int32_t action_in = -1, std::int32_t leave_in = -1,
                const char* next_in = "")
        : x(x_in),
          z(z_in),
          reach(reach_in),
          chase(chase_in),
          links(std::move(links_in)),
          tag(tag_in),
          chances(chances_in),
          arrive(arrive_in),
          action(action_in),
          leave(leave_in),
          next(next_in) {}
    // A negative chase radius gives the node no chase circle; a reach of 0 leaves only the node's
    // centre as a target.
    float x, z, reach, chase;
    std::vector<std::int32_t> links;
    // Only the pointer is kept, so the text must live as long as the spec. The tests pass string
    // literals.
    const char* tag;
    std::uint32_t chances;
    std::int32_t arrive, action, leave;
    const char* next;
};

// Builds the stored form of a way by sending each spec through path_node_s::save(), so the brain
// under test reads its nodes with its ordinary load. The order of the specs decides the indices
// that links, current and previous refer to.
std::unique_ptr<servlib::storage_folder_c> way_folder(const std::vector<node_spec_s>& specs) {
    auto folder = std::make_unique<servlib::storage_folder_c>("pth");
    for (const node_spec_s& spec : specs) {
        path_node_s node;
        node.x = spec.x;
        // The node is flat: its second coordinate is called y but holds the world's z.
        node.y = spec.z;
        node.wr = spec.reach;
        node.cr = spec.chase;
        node.links = spec.links;
        node.t = servlib::str_c(spec.tag);
        node.d = spec.chances;
        node.nr = spec.arrive;
        node.ns = spec.action;
        node.ng = spec.leave;
        node.g = servlib::str_c(spec.next);
        // release() gives up the record without deleting it, so from here on the folder has to be
        // its owner.
        folder->add(node.save().release());
    }
    return folder;
}

class WayWalkTest : public pathtest::path_brain_test_c {
protected:
    // A way-walk brain of the given nodes, the head of a walker with a unit
    // (started: it chose already, unless told not to).
    way_c* way_brain(client_automoved_c* c, const std::vector<node_spec_s>& specs) {
        auto* brain = new way_c("");
        brain->client = c;
        // The nodes go straight into the brain, so these tests need no way registered in
        // map->paths.
        brain->nodes.load(*way_folder(specs));
        // The head pointer is written directly instead of through set_brain(), so no first node is
        // chosen and no leg is pushed. The tests set flags, target and awaited themselves to stand
        // at the moment they want.
        c->brains = brain;
        return brain;
    }
    // "<message name> <parameter>" of each queued message.
    std::vector<std::string> queued() {
        // The queue is read through its save form, which lists the messages in order with name and
        // parameter. Callers run clear_messages() before the step they check, so that earlier
        // messages do not show up in the comparison.
        msg_pool_c& pool = ModuleLogicServer_c::instance()->messages();
        servlib::storage_folder_c folder("q");
        pool.save_queue(pool.current(), folder);
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < folder.count(); ++i) {
            const auto* m = static_cast<const servlib::storage_folder_c*>(folder.get(i));
            out.push_back(std::string(m->get_str("msg").c_str()) + " " + std::to_string(m->get_uint("par")));
        }
        return out;
    }
    // Forms the same text as queued() does, so expected and real messages compare as plain
    // strings.
    static std::string named(std::uint32_t id, std::uint32_t parameter) {
        return std::string(msg_name(id)) + " " + std::to_string(parameter);
    }
};

TEST_F(WayWalkTest, LessVisitedNodesAreChosenByTheirWeights) {
    client_automoved_c* c = walker(1, 10.0f, 10.0f);
    way_c* way = way_brain(c, {{10, 10, 2, 5, {1, 2, 3}}, {20, 10}, {10, 20}, {20, 20}});
    // The weight is 1 / (visits + 1): 0, 1 and 3 visits give 1, 1/2 and 1/4. Three visits tell
    // this rule from halving per visit, which would give 1/8.
    way->nodes.node(1)->visits = 0;
    way->nodes.node(2)->visits = 1;
    way->nodes.node(3)->visits = 3;
    // A fixed seed makes the draws repeat from run to run. With 7000 draws the standard deviation
    // of a share is below 0.006, so the tolerance of 0.02 is more than three times as wide.
    core->random_state = 20261214;
    std::map<std::int32_t, int> picks;
    const int total = 7000;
    for (int i = 0; i < total; ++i) {
        // pick_next() moves current into previous, so both are put back before each draw;
        // otherwise the next draw would start from another node. The visit counts are not put
        // back: the shares hold only while pick_next() leaves them alone.
        way->current = 0;
        way->previous = -1;
        way->pick_next();
        EXPECT_EQ(way->previous, 0);
        ++picks[way->current];
    }
    // 1 : 1/2 : 1/4 of the total weight 7/4.
    EXPECT_NEAR(picks[1] / double{total}, 4.0 / 7.0, 0.02);
    EXPECT_NEAR(picks[2] / double{total}, 2.0 / 7.0, 0.02);
    EXPECT_NEAR(picks[3] / double{total}, 1.0 / 7.0, 0.02);

    // The node just left is no candidate; a lone link is taken as it is;
    // a link naming no node is skipped.
    way->nodes.node(0)->links = {1, 2};
    way->current = 0;
    way->previous = 1;
    way->pick_next();
    EXPECT_EQ(way->current, 2);
    // The only link leads back to the node just left. It is still taken, since otherwise a walker
    // at a dead end would have nowhere to go.
    way->nodes.node(0)->links = {3};
    way->current = 0;
    way->previous = 3;
    way->pick_next();
    EXPECT_EQ(way->current, 3);
    // The way has nodes 0 to 3, so link 9 is out of range and node 2 is the only candidate left.
    way->nodes.node(0)->links = {2, 9};
    way->current = 0;
    way->previous = -1;
    way->pick_next();
    EXPECT_EQ(way->current, 2);
    // The brain is taken off the client before it is deleted, so the client is not left with a
    // dangling head pointer.
    c->brains = nullptr;
    delete way;
}

TEST_F(WayWalkTest, ChaseCirclesPostInAndOut) {
    struct case_s {
        const char* name;
        std::vector<node_spec_s> nodes;
        std::vector<std::pair<float, float>> positions;
        std::vector<std::string> posted;
        std::int32_t last_state;
    };
    // Without a circle on node 0 the whole way counts as having none: one IN is posted and (50,
    // 50) posts no OUT, although node 1 has a radius. In the second case the radius is 3 around
    // (10, 10): distance 1 is in, about 14.1 is out, 2 is in again, and exactly 3 posts nothing,
    // so the rim still belongs to the circle. The last case shows that the first check posts even
    // when the client starts outside.
    const case_s cases[] = {
        {"no circles", {{10, 10, 2, -1.0f}, {30, 30, 2, 4}}, {{10, 10}, {30, 30}, {50, 50}},
         {named(MSG_IN_CHASE, 0)}, way_c::kChaseNoCircles},
        {"in, out, in", {{10, 10, 2, 3}}, {{11, 10}, {20, 20}, {12, 10}, {13, 10}},
         {named(MSG_IN_CHASE, 0), named(MSG_OUT_CHASE, 0), named(MSG_IN_CHASE, 0)}, 0},
        {"out first", {{10, 10, 2, 3}}, {{40, 40}}, {named(MSG_OUT_CHASE, 0)}, way_c::kChaseOutside},
    };
    // Clients and units of earlier rounds stay on the map, so each round needs its own uid and
    // unit name.
    std::uint32_t uid = 1;
    for (const case_s& k : cases) {
        ModuleLogicServer_c::instance()->clear_messages();
        client_automoved_c* c = walker_with_unit(uid, 5.0f, 5.0f, ("npc" + std::to_string(uid)).c_str());
        ++uid;
        way_c* way = way_brain(c, k.nodes);
        for (const auto& [x, z] : k.positions) {
            // The client is put at each point without walking; the contacts message alone makes
            // the brain compare the position with its circles.
            c->position[0] = x;
            c->position[2] = z;
            way->command(plain_msg(BRAIN_MSG_CONTACTS));
        }
        EXPECT_EQ(queued(), k.posted) << k.name;
        EXPECT_EQ(way->chase, k.last_state) << k.name;
        // The state is the index of the node whose circle holds the point, here 0, or one of the
        // negative constants.
        EXPECT_EQ(way->chase_node(10.0f, 10.0f), k.nodes[0].chase < 0 ? way_c::kChaseNoCircles : 0) << k.name;
    }
}

TEST_F(WayWalkTest, AfterANodeScenarioOnlyTheLeaveRollIsMade) {
    client_automoved_c* c = walker_with_unit(1, 10.0f, 10.0f, "npc");
    // Node 0 holds the client: arrive event 4, leave chance 100 with event 6
    // and the jump to "b".
    way_c* way = way_brain(c, {{10, 10, 2, 5, {1}, "a", 100u << 8, 4, -1, 6, "b"}, {30, 10, 2, 5, {}, "c"},
                               {20, 30, 2, 5, {}, "b"}});
    // The started flag tells this resume from the end of a leg. The test sets no awaited serial,
    // so the flag has to be enough for the brain to go on with 77.
    way->flags |= way_c::kScenarioStarted | way_c::kWaiting;
    ModuleLogicServer_c::instance()->clear_messages();
    way->on_event(BRAIN_EVENT_RESUMED, 77);
    EXPECT_EQ(way->flags & way_c::kScenarioStarted, 0u);
    EXPECT_EQ(way->previous, 0);
    // The jump to the tag "b" wins over the link, which would have led to node 1.
    EXPECT_EQ(way->current, 2);
    // The visit and the arrive event belong to the part before the scenario. Doing them again here
    // would count the node twice and queue event 4 a second time.
    EXPECT_EQ(way->nodes.node(0)->visits, 0);
    EXPECT_EQ(queued(), std::vector<std::string>{named(MSG_CUSTOM_EVENT, 6)});
    // The leg to "b" is walking above the way-walk brain.
    EXPECT_EQ(c->brains->type, BRAIN_FOLLOW_PATH);
    // The leg lies on top of the stack, and its serial is what the way-walk brain waits for: the
    // resume that carries this number means that the leg has ended.
    EXPECT_EQ(c->brains->next, way);
    EXPECT_EQ(way->awaited, c->brains->serial);

    // The same arrival when the leg was awaited: the arrive event, the visit.
    client_automoved_c* d = walker_with_unit(2, 10.0f, 40.0f, "npc2");
    way_c* other = way_brain(d, {{10, 40, 2, 5, {1}, "a", 100u << 8, 4, -1, 6, "b"}, {30, 40, 2, 5, {}, "b"}});
    other->flags |= way_c::kWaiting;
    other->awaited = 55;
    ModuleLogicServer_c::instance()->clear_messages();
    other->on_event(BRAIN_EVENT_RESUMED, 55);
    EXPECT_EQ(other->nodes.node(0)->visits, 1);
    EXPECT_EQ(queued(), (std::vector<std::string>{named(MSG_CUSTOM_EVENT, 4), named(MSG_CUSTOM_EVENT, 6)}));
    EXPECT_EQ(other->current, 1);
}

TEST_F(WayWalkTest, TheSameTargetTwiceFinishesTheWalk) {
    client_automoved_c* c = walker_with_unit(1, 10.0f, 10.0f, "npc");
    // One node without links and without a reach disc: every leg is its
    // centre, where the client stands already.
    way_c* way = way_brain(c, {{10, 10, 0, 5}});
    way->flags |= way_c::kWaiting;
    // The target is preset as if the last leg had led here. The next leg gets the same point, and
    // the brain finishes instead of pushing legs of no length again and again.
    way->target[0] = 10.0f;
    way->target[1] = 10.0f;
    way->awaited = 3;
    way->on_event(BRAIN_EVENT_RESUMED, 3);
    EXPECT_TRUE(way->finished());
    // A finished brain stays on the client until the next update, which removes it and here leaves
    // the stack empty.
    c->update(0.1f);
    EXPECT_EQ(c->brains, nullptr);
}

TEST_F(WayWalkTest, StartedItWalksToTheNearestNodeAndWaits) {
    client_automoved_c* c = walker_with_unit(1, 10.0f, 10.0f, "npc");
    // The lambda's result is a temporary that dies at the end of this statement, so load() must
    // take what it needs during the call.
    map->paths.load(*[] {
        auto set = std::make_unique<servlib::storage_folder_c>("paths");
        set->add(way_folder({{20, 10, 1, 5, {1}}, {30, 10, 1, 5, {0}}}).release());
        // way_folder() names every folder "pth"; the brain looks its way up by name, so the set's
        // entry has to be renamed.
        set->get(0)->set_name("patrol");
        return set;
    }());
    auto* way = new way_c("patrol");
    c->set_brain(way, false);
    EXPECT_EQ(way->nodes.count(), 2);
    EXPECT_EQ(way->current, 0);
    // The visit is counted when the node is chosen at the start, while the client still stands 10
    // units away.
    EXPECT_EQ(way->nodes.node(0)->visits, 1);
    EXPECT_NE(way->flags & way_c::kWaiting, 0u);
    ASSERT_EQ(c->brains->type, BRAIN_FOLLOW_PATH);
    EXPECT_EQ(c->brains->next, way);
    EXPECT_EQ(way->awaited, c->brains->serial);
    EXPECT_EQ(way->flags & way_c::kSuspended, 0u);
    // The leg walks to the node; the way-walk brain then takes the next leg.
    const std::uint32_t first_leg = c->brains->serial;
    // Serials are compared and not pointers, because a new leg could be allocated at the old one's
    // address. The limit of 400 frames, 40 seconds of game time, keeps a stuck walk from hanging
    // the test.
    for (int i = 0; i < 400 && c->brains != nullptr && c->brains->serial == first_leg; ++i) c->update(0.1f);
    ASSERT_NE(c->brains, nullptr);
    EXPECT_EQ(c->brains->type, BRAIN_FOLLOW_PATH);
    EXPECT_EQ(way->current, 1);
    EXPECT_EQ(way->previous, 0);
}

TEST_F(WayWalkTest, WithoutAWayItGoesHomeOrFinishes) {
    client_automoved_c* c = walker_with_unit(1, 10.0f, 10.0f, "npc");
    auto* lost = new way_c("missing");
    c->set_brain(lost, false);
    // No way and no base point: nothing to do.
    EXPECT_TRUE(lost->finished());

    client_automoved_c* d = walker_with_unit(2, 10.0f, 20.0f, "npc2");
    // The base point counts only with this flag; the first client has none and its brain finishes
    // at once.
    d->flags |= CLIENT_BASE_POINT;
    d->base_point[0] = 16.0f;
    d->base_point[2] = 20.0f;
    auto* home = new way_c("$nothing");
    d->set_brain(home, false);
    // Both flags are masked and compared together; a plain test against zero would pass with just
    // one of them set.
    EXPECT_EQ(home->flags & (way_c::kWaiting | way_c::kReturning), way_c::kWaiting | way_c::kReturning);
    ASSERT_EQ(d->brains->type, BRAIN_FOLLOW_PATH);
    EXPECT_FLOAT_EQ(d->path_request.goal.x, 16.0f);
}

TEST_F(WayWalkTest, SaveFormRoundTripsAndHostileIndicesReadAsNone) {
    client_automoved_c* c = walker_with_unit(1, 10.0f, 10.0f, "npc");
    way_c* way = way_brain(c, {{10, 10, 2, 5, {1}, "a"}, {20, 10, 2, 5, {0}, "b"}});
    way->way = servlib::str_c("$route");
    way->previous = 1;
    way->current = 0;
    way->chase = way_c::kChaseNoCircles;
    way->awaited = 42;
    way->target[0] = 12.5f;
    way->target[1] = -3.25f;
    std::unique_ptr<servlib::storage_folder_c> saved = way->save();
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(saved->name().c_str(), "maww");

    brain_c* loaded = brain_c::create_from_storage(c, *saved);
    auto* back = dynamic_cast<way_c*>(loaded);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->way.c_str(), "$route");
    EXPECT_EQ(back->nodes.count(), 2);
    EXPECT_EQ(back->previous, 1);
    EXPECT_EQ(back->current, 0);
    EXPECT_EQ(back->chase, way_c::kChaseNoCircles);
    EXPECT_EQ(back->awaited, 42u);
    EXPECT_FLOAT_EQ(back->target[0], 12.5f);
    EXPECT_FLOAT_EQ(back->target[1], -3.25f);
    // Saving the loaded brain again and comparing the bytes also covers entries that the checks
    // above do not name.
    EXPECT_EQ(tree_bytes(*back->save()), tree_bytes(*saved));
    delete loaded;

    struct case_s {
        const char* key;
        std::int32_t value;
        // A pointer to member lets one loop check a different field in each case.
        std::int32_t way_c::*field;
        std::int32_t expected;
    };
    // With two nodes, 2 is the first index past the end. Bad node indices become -1, while a bad
    // circle becomes kChaseOutside. kChaseUnknown is negative too but a proper state, so it is
    // kept.
    const case_s cases[] = {
        {"prf", 2, &way_c::previous, -1}, {"prf", -7, &way_c::previous, -1}, {"ctg", 99, &way_c::current, -1},
        {"cir", 5, &way_c::chase, way_c::kChaseOutside}, {"cir", -9, &way_c::chase, way_c::kChaseOutside},
        {"cir", way_c::kChaseUnknown, &way_c::chase, way_c::kChaseUnknown},
    };
    for (const case_s& k : cases) {
        servlib::storage_folder_c hostile(*saved);
        // The old entry goes first, so that the record does not hold the key twice. Everything
        // else stays as saved, and the changed value alone explains the result.
        hostile.remove(k.key);
        hostile.add(new servlib::storage_int_c(k.key, k.value));
        brain_c* b = brain_c::create_from_storage(c, hostile);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(static_cast<way_c*>(b)->*k.field, k.expected) << k.key << " " << k.value;
        delete b;
    }
    servlib::storage_folder_c short_target(*saved);
    // The target needs two floats and the entry now holds one. target[0] reads 0 and not 7, so a
    // short block is dropped whole instead of being used in part.
    short_target.remove("tco");
    const float one = 7.0f;
    short_target.add(new servlib::storage_file_c("tco", &one, sizeof one));
    brain_c* b = brain_c::create_from_storage(c, short_target);
    EXPECT_FLOAT_EQ(static_cast<way_c*>(b)->target[0], 0.0f);
    delete b;
    c->brains = nullptr;
    delete way;
}

}  // namespace
