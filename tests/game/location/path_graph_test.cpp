/*
 * Checks the waypoint graphs that are read from storage folders, from a single node up to the
 * named set a location map owns. Small folder trees are built by hand, loaded, and then queried,
 * edited, copied or saved again, with saved trees compared as bytes. Nodes refer to each other by
 * index, so much of the checking concerns indices that name no node: they are kept in the data and
 * reported when looked up. Errors reach the tests through the library's global error hook, which
 * the fixture replaces for each test and puts back afterwards.
 */
#include "game/location/path_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/servlib/maths/random.h"
#include "engine/servlib/servlib.h"
#include "engine/servlib/storage/storage.h"
#include "game/core/debug_draw.h"
#include "game/location/location_map.h"
#include "tests/game/location/world_fixture.h"

namespace {

using worldtest::tree_bytes;

// The hook is a plain function pointer with no context argument, so the collected texts live in
// one static list shared by the tests. SetUp() has to empty it, or a test would see the errors of
// the one before.
std::vector<std::string>& path_graph_errors() {
    static std::vector<std::string> list;
    return list;
}
void path_graph_collect_error(const char* text) { path_graph_errors().emplace_back(text); }

// A node folder holding only the given items (what a hand-made or older
// file may carry).
std::unique_ptr<servlib::storage_folder_c> node_folder(float x, float y, const char* tag,
                                                       const std::vector<std::int32_t>& links) {
    // Items such as "wr" or "cr" are left out on purpose and take their defaults on load; a test
    // that needs them sets the node's field afterwards. A null tag leaves out the "t" item,
    // whereas "" stores an empty one.
    auto folder = std::make_unique<servlib::storage_folder_c>();
    folder->add(new servlib::storage_float_c("x", x));
    folder->add(new servlib::storage_float_c("y", y));
    if (tag != nullptr) folder->add(new servlib::storage_str_c("t", servlib::str_c(tag)));
    // Links are stored as the raw bytes of 32-bit integers, four per link. An empty list writes no
    // "lnk" item at all.
    if (!links.empty())
        folder->add(new servlib::storage_file_c("lnk", links.data(), static_cast<std::uint32_t>(links.size() * 4)));
    return folder;
}

// A graph folder of nodes at the given points, tagged "n0", "n1", ...
std::unique_ptr<servlib::storage_folder_c> graph_folder(const std::vector<std::pair<float, float>>& points) {
    auto folder = std::make_unique<servlib::storage_folder_c>("way");
    // Each tag repeats the node's original index, so a test can tell which nodes are left after
    // indices have moved. release() passes the child on to the folder.
    for (std::size_t i = 0; i < points.size(); ++i)
        folder->add(node_folder(points[i].first, points[i].second, ("n" + std::to_string(i)).c_str(), {}).release());
    return folder;
}

class PathGraphTest : public worldtest::WorldTest {
protected:
    // The base class is set up first, so the hook saved here is the one in force after it.
    // TearDown() undoes this in reverse and restores the hook before the base class cleans up.
    void SetUp() override {
        WorldTest::SetUp();
        saved_error_ = servlib::error_hook;
        path_graph_errors().clear();
        servlib::error_hook = &path_graph_collect_error;
    }
    void TearDown() override {
        servlib::error_hook = saved_error_;
        WorldTest::TearDown();
    }

private:
    servlib::text_hook_t saved_error_ = nullptr;
};

TEST_F(PathGraphTest, SaveLoadSaveIsByteIdenticalWithVisitsReset) {
    // Every field set, in a full node, a node with null strings and no links,
    // and a node whose links name itself and a node that does not exist.
    auto source = std::make_unique<servlib::storage_folder_c>("way");
    {
        path_node_s full;
        full.t = "gate";
        full.x = 1.5f;
        full.y = -2.25f;
        full.wr = 3.0f;
        full.cr = -1.0f;
        full.a = 0.75f;
        // The low byte 0x32 is the stop chance and the next byte 0x5A the leave chance, as the
        // checks below read them. The 0x10000 that is left lies outside both, and facing_enabled()
        // is true for this value.
        full.d = 0x00015A32u;
        full.nr = 7;
        full.ns = -1;
        full.ng = 12;
        full.s = "ambush(2)";
        full.g = "well";
        full.links = {1, 2};
        source->add(full.save().release());
        path_node_s bare;
        source->add(bare.save().release());
        path_node_s odd;
        odd.links = {2, 99};
        source->add(odd.save().release());
    }
    path_graph_c graph;
    graph.load(*source);
    ASSERT_EQ(graph.count(), 3);
    // Set after loading so that the count differs from the source. The bytes still match, which
    // shows that visits are not part of the saved form.
    graph.node(0)->visits = 5;
    const std::string first = tree_bytes(*graph.save("way"));
    EXPECT_EQ(first, tree_bytes(*source));

    path_graph_c again;
    // Held in a variable because the checks at the end look into this tree, and node0 points into
    // it.
    auto saved = graph.save("way");
    again.load(*saved);
    EXPECT_EQ(tree_bytes(*again.save("way")), first);
    for (std::int32_t i = 0; i < again.count(); ++i) EXPECT_EQ(again.node(i)->visits, 0) << i;
    const path_node_s& n = *again.node(0);
    EXPECT_STREQ(n.t.c_str(), "gate");
    EXPECT_EQ(n.stop_chance(), 0x32u);
    EXPECT_EQ(n.leave_chance(), 0x5Au);
    EXPECT_TRUE(n.facing_enabled());
    EXPECT_EQ(n.ns, -1);
    EXPECT_EQ(n.links, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(again.node(2)->links, (std::vector<std::int32_t>{2, 99}));  // kept as read

    // The node folder's item order.
    std::vector<std::string> keys;
    const auto* node0 = static_cast<const servlib::storage_folder_c*>(saved->get(0));
    for (std::uint32_t i = 0; i < node0->count(); ++i) keys.emplace_back(node0->get(i)->name().c_str());
    // The order is part of the byte-for-byte format: the tag "t" comes after the five position and
    // radius floats, not first. Reordering the writes in save() would break the comparison above.
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "wr", "cr", "a", "t", "d", "nr", "ns", "ng", "s", "g", "lnk"}));
    EXPECT_STREQ(saved->name().c_str(), "way");
    EXPECT_TRUE(saved->get(0)->name().empty());
}

TEST_F(PathGraphTest, MissingItemsTakeTheirDefaults) {
    struct case_s {
        const char* what;
        // Each item is created in the table and handed to the folder in the loop below, so a row
        // can be used for one folder only.
        servlib::storage_item_base_c* lnk;  // null: no "lnk"
        std::vector<std::int32_t> links;
    };
    // A link needs four whole bytes and a remainder is dropped: 3 bytes give no link, 6 bytes give
    // just the 4, and 8 bytes give 4 and 9.
    const std::int32_t pair[2] = {4, 9};
    const case_s cases[] = {
        {"no lnk", nullptr, {}},
        {"empty lnk", new servlib::storage_file_c("lnk", nullptr, 0), {}},
        {"3-byte lnk", new servlib::storage_file_c("lnk", pair, 3), {}},
        {"6-byte lnk", new servlib::storage_file_c("lnk", pair, 6), {4}},
        {"8-byte lnk", new servlib::storage_file_c("lnk", pair, 8), {4, 9}},
        {"lnk not a data item", new servlib::storage_int_c("lnk", 3), {}},
    };
    for (const case_s& c : cases) {
        servlib::storage_folder_c folder;
        if (c.lnk != nullptr) folder.add(c.lnk);
        // The node starts with old contents, so each default has to be written by load() and
        // cannot simply be left over from construction.
        path_node_s n;
        n.visits = 3;
        n.t = "old";
        n.links = {1, 2, 3};
        n.load(folder);
        EXPECT_EQ(n.links, c.links) << c.what;
        EXPECT_EQ(n.nr, 0) << c.what;  // event 0, not none
        EXPECT_EQ(n.ns, 0) << c.what;
        EXPECT_EQ(n.ng, 0) << c.what;
        EXPECT_EQ(n.x, 0.0f) << c.what;
        EXPECT_EQ(n.wr, 0.0f) << c.what;
        EXPECT_EQ(n.d, 0u) << c.what;
        EXPECT_EQ(n.t.capacity(), 0u) << c.what;  // null
        EXPECT_EQ(n.s.capacity(), 0u) << c.what;
        EXPECT_EQ(n.visits, 0) << c.what;
    }
}

TEST_F(PathGraphTest, LoadGrowsAndShrinksKeepingVisitsOfNodesReadInPlace) {
    path_graph_c graph;
    graph.load(*graph_folder({{0, 0}, {1, 0}}));
    graph.node(0)->visits = 4;
    graph.node(1)->visits = 2;
    // Keeps the address to show that a longer load refills existing nodes instead of replacing
    // them, so pointers to those nodes stay good.
    const path_node_s* kept = graph.node(1);

    graph.load(*graph_folder({{5, 5}, {6, 6}, {7, 7}, {8, 8}}));
    ASSERT_EQ(graph.count(), 4);
    EXPECT_EQ(graph.node(1), kept);  // read in place
    // Loading a node by itself sets its visits to 0, as the previous test shows. The graph's load
    // has to carry the counts over for the nodes it refills, while added nodes start at 0.
    EXPECT_EQ(graph.node(0)->visits, 4);
    EXPECT_EQ(graph.node(1)->visits, 2);
    EXPECT_EQ(graph.node(1)->x, 6.0f);
    EXPECT_EQ(graph.node(3)->visits, 0);

    // Node 1 no longer belongs to the graph after this load, so the pointer kept above is not used
    // again.
    graph.load(*graph_folder({{9, 9}}));
    ASSERT_EQ(graph.count(), 1);
    EXPECT_EQ(graph.node(0)->x, 9.0f);
    EXPECT_EQ(graph.node(0)->visits, 4);

    // A child that is not a folder reads as an empty node.
    servlib::storage_folder_c mixed;
    mixed.add(node_folder(3, 4, "a", {}).release());
    // The odd child still takes up index 1. Skipping it would shift the nodes after it and make
    // their neighbours' links name the wrong ones.
    mixed.add(new servlib::storage_int_c("junk", 1));
    graph.load(mixed);
    ASSERT_EQ(graph.count(), 2);
    EXPECT_EQ(graph.node(1)->x, 0.0f);
    EXPECT_EQ(graph.node(1)->t.capacity(), 0u);
}

TEST_F(PathGraphTest, NearestNodeAndTagQueries) {
    path_graph_c graph;
    // Node 1 and node 3 are equally near (1, 1); node 2 is the next.
    graph.load(*graph_folder({{10, 10}, {2, 1}, {1, 3}, {0, 1}}));
    struct case_s {
        float x, y;
        std::int32_t excluded;
        std::int32_t expected;
    };
    // From (1, 1) nodes 1 and 3 are both at distance 1 and node 2 is at 2. From (9, 9) without
    // node 0 the squared distances are 113, 100 and 145 for nodes 1, 2 and 3, so node 2 wins. The
    // tie goes to the lower index.
    const case_s cases[] = {
        {1, 1, -1, 1},  // a tie: the first
        {1, 1, 1, 3},   // the nearest excluded: the second
        {9, 9, 0, 2},   // far from everything but the excluded one
        {10, 10, -1, 0},
        {0.5f, 2.9f, 2, 3},
    };
    for (const case_s& c : cases)
        EXPECT_EQ(graph.find_nearest(c.x, c.y, c.excluded), c.expected) << c.x << "," << c.y << " w/o " << c.excluded;
    path_graph_c empty;
    EXPECT_EQ(empty.find_nearest(0, 0, -1), -1);
    path_graph_c one;
    one.load(*graph_folder({{0, 0}}));
    // Excluding the single node leaves no candidate, which gives -1 just as an empty graph does.
    EXPECT_EQ(one.find_nearest(0, 0, 0), -1);

    EXPECT_EQ(graph.find_by_tag("n2"), 2);
    EXPECT_EQ(graph.find_by_tag("N2"), -1);  // byte for byte
    EXPECT_EQ(graph.find_by_tag("n"), -1);
    servlib::storage_folder_c untagged;
    untagged.add(node_folder(0, 0, "x", {}).release());
    untagged.add(node_folder(0, 0, nullptr, {}).release());  // null tag
    untagged.add(node_folder(0, 0, "", {}).release());
    path_graph_c tags;
    tags.load(untagged);
    // A null tag and an empty one compare as equal, on the node as well as in the argument. Node 1
    // has no tag and node 2 has "", so both searches stop at node 1.
    EXPECT_EQ(tags.find_by_tag(""), 1);
    EXPECT_EQ(tags.find_by_tag(nullptr), 1);
}

TEST_F(PathGraphTest, LinksAreOneWayAndBadIndicesAreReported) {
    servlib::storage_folder_c folder;
    folder.add(node_folder(0, 0, "a", {1, 7}).release());
    folder.add(node_folder(1, 0, "b", {}).release());
    path_graph_c graph;
    graph.load(folder);
    // links_to() consults the node's own list and does not look the target up. That is why 7 is
    // found in a graph of two nodes and the error list is still empty.
    EXPECT_TRUE(graph.node(0)->links_to(1));
    EXPECT_FALSE(graph.node(1)->links_to(0));
    EXPECT_TRUE(graph.node(0)->links_to(7));  // kept, though it names no node
    EXPECT_TRUE(path_graph_errors().empty());
    // The report comes from the lookup: node() returns null for an index outside the graph and
    // raises one error per call, with the index in its text.
    EXPECT_EQ(graph.node(7), nullptr);
    EXPECT_EQ(graph.node(-1), nullptr);
    ASSERT_EQ(path_graph_errors().size(), 2u);
    EXPECT_NE(path_graph_errors()[0].find("7"), std::string::npos);
}

TEST_F(PathGraphTest, RemoveRangeClosesTheGap) {
    struct case_s {
        std::int32_t first, count;
        std::vector<std::string> left;
    };
    // A count of -1 removes everything from the first index on, and a count that runs past the end
    // is cut off there, so 3+10 removes nodes 3 and 4. A start equal to the node count removes
    // nothing.
    const case_s cases[] = {
        {1, 2, {"n0", "n3", "n4"}},
        {2, -1, {"n0", "n1"}},
        {3, 10, {"n0", "n1", "n2"}},
        {0, 0, {"n0", "n1", "n2", "n3", "n4"}},
        {5, 1, {"n0", "n1", "n2", "n3", "n4"}},
    };
    for (const case_s& c : cases) {
        path_graph_c graph;
        graph.load(*graph_folder({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
        graph.remove_range(c.first, c.count);
        std::vector<std::string> left;
        for (std::int32_t i = 0; i < graph.count(); ++i) left.emplace_back(graph.node(i)->t.c_str());
        EXPECT_EQ(left, c.left) << c.first << "+" << c.count;
    }
}

TEST_F(PathGraphTest, CopiesShareNothingButStrings) {
    path_graph_c graph;
    graph.load(*graph_folder({{0, 0}, {1, 0}}));
    graph.node(0)->links = {1};
    graph.node(0)->visits = 3;
    // The copy makes its own nodes and link lists and takes the visits along. Strings are the
    // exception: both tags refer to one block, so code that writes into a string's memory directly
    // would change both graphs.
    path_graph_c copy(graph);
    ASSERT_EQ(copy.count(), 2);
    EXPECT_NE(copy.node(0), graph.node(0));
    EXPECT_EQ(copy.node(0)->links, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(copy.node(0)->visits, 3);
    EXPECT_TRUE(copy.node(0)->t.shares_block_with(graph.node(0)->t));
    copy.node(0)->links.push_back(0);
    EXPECT_EQ(graph.node(0)->links.size(), 1u);
}

TEST_F(PathGraphTest, RandomPointFollowsTheQuantisedAngle) {
    // The library's sine table is filled by its start-up.
    const servlib::text_hook_t error = servlib::error_hook, debug = servlib::debug_print_hook,
                               warning = servlib::warning_hook;
    servlib::init(nullptr, nullptr);
    servlib::error_hook = error;
    servlib::debug_print_hook = debug;
    servlib::warning_hook = warning;

    constexpr double two_pi = 6.283185307179586;
    path_node_s n;
    n.x = 100.0f;
    n.y = -40.0f;
    n.wr = 50.0f;
    for (std::uint32_t seed : {1u, 77u, 123456u, 0xDEADBEEFu, 4000000000u}) {
        // The reference repeats the two draws on its own copy of the seed, angle first and radius
        // second. The order matters, since swapping them would give each draw the other's random
        // number.
        std::uint32_t reference = seed;
        const double u = servlib::rand_range_f(&reference, 0.0f, static_cast<float>(two_pi));
        const double r = servlib::rand_range_f(&reference, 0.0f, 50.0f);
        // The angle is shifted by half a turn and rounded to one of 256 steps. A draw of 4.0 gives
        // 0.858 * 40.74 = 34.97, so step 35 and an angle of 0.859.
        const double step = std::nearbyint((u - two_pi / 2) * 256.0 / two_pi);
        const double angle = step * two_pi / 256.0;

        // The overload without a state argument draws from the core, so the core is seeded to
        // match the reference.
        core->random_state = seed;
        float px = 0, py = 0;
        n.random_point(px, py);
        EXPECT_NEAR(px, 100.0 + r * std::cos(angle), 1e-3) << seed;
        EXPECT_NEAR(py, -40.0 + r * std::sin(angle), 1e-3) << seed;
        EXPECT_EQ(core->random_state, reference) << seed;  // the core's state drawn twice
    }
    // wr 0: the node's position itself.
    n.wr = 0.0f;
    std::uint32_t state = 99;
    float px = 1, py = 1;
    // With a radius of 0 the random angle no longer matters and the result is exact, so it is
    // compared without a tolerance. The outputs start at 1 to show that they are written.
    n.random_point(&state, px, py);
    EXPECT_EQ(px, 100.0f);
    EXPECT_EQ(py, -40.0f);
}

TEST_F(PathGraphTest, NamedGraphsFollowTheirFolder) {
    servlib::storage_folder_c paths("paths");
    paths.add(graph_folder({{0, 0}, {1, 1}}).release());
    auto second = graph_folder({{5, 5}});
    // graph_folder() names its folder "way", and a graph is found by its folder's name, so the
    // second one needs a name of its own.
    second->set_name("patrol");
    paths.add(second.release());
    paths.add(new servlib::storage_str_c("broken", servlib::str_c("x")));
    path_graph_set_c set;
    set.load(paths);
    ASSERT_EQ(set.count(), 3);
    EXPECT_STREQ(set.entry(1)->name.c_str(), "patrol");
    ASSERT_NE(set.find("way"), nullptr);
    EXPECT_EQ(set.find("way")->count(), 2);
    EXPECT_EQ(set.find("patrol")->node(0)->x, 5.0f);
    ASSERT_NE(set.find("broken"), nullptr);
    // The broken entry keeps its place in the set and can be found, so callers must be ready for a
    // graph with no nodes as well as for a null result.
    EXPECT_EQ(set.find("broken")->count(), 0);  // not a folder: an empty graph
    EXPECT_EQ(set.find("nosuch"), nullptr);
    EXPECT_EQ(set.entry(3), nullptr);

    servlib::storage_folder_c fewer("paths");
    fewer.add(graph_folder({{2, 2}}).release());
    // Loading into the same set replaces its contents: "patrol" is gone and "way" has its new
    // node.
    set.load(fewer);
    ASSERT_EQ(set.count(), 1);
    EXPECT_EQ(set.find("patrol"), nullptr);
    EXPECT_EQ(set.find("way")->node(0)->x, 2.0f);
}

TEST_F(PathGraphTest, MapReadsItsPaths) {
    servlib::storage_folder_c root("game_location_map_c");
    auto* paths = new servlib::storage_folder_c("paths");
    paths->add(graph_folder({{3, 4}}).release());
    root.add(paths);
    game_location_map_c map(nullptr);
    ASSERT_TRUE(map.load_root(root, 0));
    ASSERT_NE(map.paths.find("way"), nullptr);
    EXPECT_EQ(map.paths.find("way")->node(0)->y, 4.0f);
    // A map without "paths" keeps none.
    servlib::storage_folder_c bare("game_location_map_c");
    // The same map is loaded a second time, so the count of 0 shows that the paths from the first
    // root were dropped and not merely that a new map starts empty.
    ASSERT_TRUE(map.load_root(bare, 0));
    EXPECT_EQ(map.paths.count(), 0);
}

// Records the colours of the lines and circles the debug view draws.
class path_graph_recorder_c : public debug_draw_port_c {
public:
    void begin_scene() override { ++scenes; }
    void end_scene() override { ++ends; }
    void set_color(std::uint32_t argb) override { colours.push_back(argb); }
    // Corner positions are ignored. The colour is recorded here as well as in set_color(), so
    // drew() finds it whichever way it was passed.
    void triangle(const float a[4], const float b[4], const float c[4], std::uint32_t argb) override {
        (void)a;
        (void)b;
        (void)c;
        colours.push_back(argb);
    }
    bool drew(std::uint32_t argb) const {
        for (std::uint32_t c : colours)
            if (c == argb) return true;
        return false;
    }
    int scenes = 0, ends = 0;
    std::vector<std::uint32_t> colours;
};

TEST_F(PathGraphTest, DebugViewOpensOneSceneAndSkipsBadLinks) {
    servlib::storage_folder_c folder;
    // The link to 42 names no node. Drawing has to report it, carry on with the remaining links
    // and still close the scene.
    folder.add(node_folder(0, 0, "a", {1, 42}).release());
    folder.add(node_folder(4, 0, "b", {0}).release());
    path_graph_c graph;
    graph.load(folder);
    // The radii are set on the loaded nodes because node_folder() writes none and they would
    // otherwise be 0.
    graph.node(0)->wr = 1.0f;
    graph.node(1)->wr = 1.0f;
    graph.node(1)->cr = -1.0f;
    path_graph_recorder_c recorder;
    // The port is a global pointer to a local object, so it is reset right after drawing, before
    // the recorder goes out of scope. The recorded data is still read after that.
    set_debug_draw_port(&recorder);
    path_graph_view_s view;
    view.selected = 1;
    // A colour of its own lets the recorder tell that the selected node was drawn as selected.
    view.selected_colour = 0xFF123456u;
    graph.debug_draw(view);
    set_debug_draw_port(nullptr);
    EXPECT_EQ(recorder.scenes, 1);
    EXPECT_EQ(recorder.ends, 1);
    EXPECT_TRUE(recorder.drew(0xFF123456u));
    EXPECT_FALSE(path_graph_errors().empty());  // the link to 42 reported
}

}  // namespace
