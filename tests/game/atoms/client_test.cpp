// The client base: logic shapes and layer tests, contacts and their order,
// the brain chain, the bound logic unit, the save form and the placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/servlib/memory/buf.h"
#include "engine/servlib/storage/storage.h"
#include "game/atoms/client.h"
#include "game/core/debug_draw.h"
#include "game/location/game_location.h"
#include "tests/game/atoms/client_fixture.h"

namespace {

using clienttest::brain_log;
using clienttest::ev;
using clienttest::gone;
using clienttest::recording_brain_c;
using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::tree_bytes;

// A client with angle a looks along (sin(a - pi), cos(a - pi)) in x and z; the facing test needs
// this to place neighbours exactly ahead and behind.
constexpr float kClientTestPi = 3.14159265358979323846f;

// Each pair (n, text) becomes a string item named "test" plus n in a "collisions" folder, so {3,
// "0.5"} gives "test3" = "0.5". Some callers pass the result to init as a temporary that dies with
// the statement, so a client must not lean on the definition afterwards.
std::unique_ptr<servlib::storage_folder_c> layer_definition(std::vector<std::pair<int, std::string>> layers) {
    auto def = make_definition("thing", "dynamic");
    auto* collisions = new servlib::storage_folder_c("collisions");
    for (const auto& [n, text] : layers)
        collisions->add(new servlib::storage_str_c(("test" + std::to_string(n)).c_str(), servlib::str_c(text.c_str())));
    def->add(collisions);
    return def;
}

class ClientTest : public worldtest::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        brain_log().clear();
        session = new clienttest::client_session_c();
        // core takes ownership here; the member session is a plain pointer kept so that tests can
        // reach the registry, and it must not be deleted.
        core->session.reset(session);
        world_install();
    }
    void TearDown() override {
        ModuleLogicServer_c::destroy();
        WorldTest::TearDown();
    }
    // Clients without atoms, linked as a location data lists them.
    void link(std::vector<client_c*> list) {
        // The ends get null, and a list of one gets null on both sides.
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i]->prev = i > 0 ? list[i - 1] : nullptr;
            list[i]->next = i + 1 < list.size() ? list[i + 1] : nullptr;
        }
    }
    clienttest::client_session_c* session = nullptr;
};

TEST_F(ClientTest, LogicShapesFromTheCollisionsFolder) {
    client_c only3;
    only3.init(layer_definition({{3, "0.5"}}).get());
    // Bit n of layer_mask stands for layer n, so "test3" alone gives 1 << 3 = 8.
    EXPECT_EQ(only3.layer_mask, 0x8u);
    EXPECT_NE(only3.logic_shape(3), nullptr);
    EXPECT_EQ(only3.logic_shape(0), nullptr);
    EXPECT_FLOAT_EQ(only3.logic_shape_radius(3), 0.5f);
    EXPECT_FLOAT_EQ(only3.logic_shape_radius(1), 0.0f);
    EXPECT_TRUE(warned_with("has no logic shape at layer 1"));

    // No "collisions", or one that is not a folder: the shapes stay.
    only3.init(make_definition("bare", "dynamic").get());
    EXPECT_EQ(only3.layer_mask, 0x8u);
    auto text_collisions = make_definition("odd", "dynamic");
    text_collisions->add(new servlib::storage_str_c("collisions", servlib::str_c("0.4")));
    only3.init(text_collisions.get());
    EXPECT_EQ(only3.layer_mask, 0x8u);
    // A later folder replaces every layer.
    only3.init(layer_definition({{0, "1"}, {7, "2"}}).get());
    // 1 << 0 plus 1 << 7 is 0x81; bit 3 from the first definition is gone, so the layers are not
    // merged.
    EXPECT_EQ(only3.layer_mask, 0x81u);
}

TEST_F(ClientTest, LayerTestsAndContactFacing) {
    auto def = layer_definition({{0, "0.5"}, {2, "0.5"}});
    client_c self, ahead, behind, same, disabled, other_layer;
    for (client_c* c : {&self, &ahead, &behind, &same, &disabled}) c->init(def.get());
    other_layer.init(layer_definition({{1, "0.5"}}).get());
    self.angle = 0.3f;
    // The unit vector self looks along. facing comes out as 1 for a neighbour along it and -1 for
    // one against it.
    const float fx = std::sin(0.3f - kClientTestPi), fz = std::cos(0.3f - kClientTestPi);
    // At distance 0.6 two shapes of radius 0.5 still overlap, since the radii add up to 1.0.
    ahead.position[0] = 0.6f * fx;
    ahead.position[2] = 0.6f * fz;
    behind.position[0] = -0.6f * fx;
    behind.position[2] = -0.6f * fz;
    // Standing 0.1 from self, this client would overlap it, so only the flag can keep it out of
    // the contacts.
    disabled.flags |= CLIENT_DISABLED;
    disabled.position[0] = 0.1f;
    // For the three contacts this is the reverse of the expected order, with self in between, so
    // the result can come neither from list order nor from walking in one direction from self.
    link({&behind, &disabled, &self, &other_layer, &same, &ahead});

    EXPECT_TRUE(self.point_in_layer(0.2f, 0.2f, 0));
    EXPECT_FALSE(self.point_in_layer(0.2f, 0.2f, 1));
    EXPECT_FALSE(disabled.point_in_layer(0.1f, 0.0f, 0));
    // The last two arguments are the place to test: at ahead's own position it hits, at (5, 5) it
    // misses although ahead.position is unchanged. A disabled client on either side gives no hit,
    // and the layer must exist in both, so layer 1 fails with other_layer.
    EXPECT_TRUE(self.test_collision(ahead, 0, ahead.position[0], ahead.position[2]));
    EXPECT_FALSE(self.test_collision(ahead, 0, 5.0f, 5.0f));
    EXPECT_FALSE(self.test_collision(disabled, 0, 0.0f, 0.0f));
    EXPECT_FALSE(disabled.test_collision(self, 0, 0.0f, 0.0f));
    EXPECT_FALSE(self.test_collision(other_layer, 1, 0.0f, 0.0f));

    servlib::buf_granula_c buffer;
    ASSERT_TRUE(self.collect_contacts(buffer));
    ASSERT_EQ(contact_count(buffer), 3u);  // neither the disabled client nor the other layer
    const client_contact_s* e = contact_entries(buffer);
    EXPECT_EQ(e[0].other, &ahead);
    EXPECT_NEAR(e[0].facing, 1.0f, 1e-5f);
    EXPECT_EQ(e[1].other, &same);
    // same stands exactly on self, so there is no direction to compare; facing must then be 0 and
    // not the result of a division by zero.
    EXPECT_FLOAT_EQ(e[1].facing, 0.0f);
    EXPECT_EQ(e[2].other, &behind);
    EXPECT_NEAR(e[2].facing, -1.0f, 1e-5f);
    // hits holds one bit per touching layer: layers 0 and 2 give 1 + 4 = 5.
    EXPECT_EQ(e[0].hits, 0x5u);

    // The buffer still holds three entries from the call above. A failed collection empties it, so
    // old contacts cannot be mistaken for new ones.
    EXPECT_FALSE(disabled.collect_contacts(buffer));
    EXPECT_EQ(contact_count(buffer), 0u);
    EXPECT_FALSE(other_layer.collect_contacts(buffer));
}

// sort_contacts orders the entries from first to last, both inclusive, by falling facing and
// leaves the rest in place. Negative positions count from the end, -1 being the last entry.
TEST_F(ClientTest, SortContactsRanges) {
    struct sort_case_s {
        std::vector<float> facings;
        std::int32_t first;
        std::int32_t last;
        std::vector<float> expected;
    };
    // In the third case -2 and -1 among three entries mean positions 1 and 2: 0.2 and 0.3 change
    // places, and 0.1 stays first although it is the smallest. The last case has equal facings,
    // which must all survive.
    const sort_case_s cases[] = {
        {{0.1f, 0.9f, -1.0f, 0.5f}, 0, -1, {0.9f, 0.5f, 0.1f, -1.0f}},
        {{0.1f, 0.9f, -1.0f, 0.5f}, 2, 1, {0.1f, 0.9f, -1.0f, 0.5f}},   // reversed: unchanged
        {{0.1f, 0.2f, 0.3f}, -2, -1, {0.1f, 0.3f, 0.2f}},              // from the end
        {{0.4f}, 0, -1, {0.4f}},
        {{0.5f, 0.5f, 0.7f, 0.5f}, 0, 3, {0.7f, 0.5f, 0.5f, 0.5f}},
    };
    for (const sort_case_s& c : cases) {
        servlib::buf_granula_c buffer;
        for (float f : c.facings) append_contact(buffer, {f, nullptr, 0});
        sort_contacts(buffer, c.first, c.last);
        std::vector<float> got;
        for (std::uint32_t i = 0; i < contact_count(buffer); ++i) got.push_back(contact_entries(buffer)[i].facing);
        EXPECT_EQ(got, c.expected) << "first " << c.first << " last " << c.last;
    }
    // A long run against the library's sort, largest first.
    servlib::buf_granula_c buffer;
    std::vector<float> values;
    std::uint32_t state = 12345;
    for (int i = 0; i < 500; ++i) {
        // A fixed start and unsigned arithmetic that wraps by definition give the same 500 values
        // on each run. Bits 16 to 30 yield 0 to 32767, which the next line maps onto -1 to 1: 0
        // becomes -1 and 32767 becomes 1.
        state = state * 214013u + 2531011u;
        values.push_back(static_cast<float>((state >> 16) & 0x7FFF) / 32767.0f * 2.0f - 1.0f);
        append_contact(buffer, {values.back(), nullptr, 0});
    }
    sort_contacts(buffer, 0, -1);
    std::sort(values.begin(), values.end(), [](float a, float b) { return a > b; });
    for (std::uint32_t i = 0; i < 500; ++i) ASSERT_EQ(contact_entries(buffer)[i].facing, values[i]) << i;
}

// Follows one client's chain through its life. ev(brain, event, serial) is one log entry: 5 is
// expected when a brain starts, 3 when another is pushed over it and 4 when it resumes, with the
// serial of the other brain or -1 if there was none; gone(serial) marks a destroyed brain.
TEST_F(ClientTest, BrainChainPushPopAndRefusal) {
    client_c client;
    core->flags |= 0x1u;
    EXPECT_FALSE(client.set_brain(nullptr, false));
    EXPECT_EQ(core->flags & CORE_BRAIN_SWITCH, 0u);
    EXPECT_EQ(core->flags & 0x1u, 0x1u);
    EXPECT_TRUE(brain_log().empty());

    auto* a = new recording_brain_c();
    EXPECT_TRUE(client.set_brain(a, false));
    EXPECT_EQ(a->client, &client);
    auto* b = new recording_brain_c();
    // true pushes b over a and keeps a as its next; false, used for a above and for fresh below,
    // replaces the chain.
    EXPECT_TRUE(client.set_brain(b, true));
    EXPECT_EQ(client.brains, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(brain_log(), (std::vector<std::string>{ev(a, 5, -1), ev(a, 3, b->serial), ev(b, 5, a->serial)}));
    brain_log().clear();

    // The pushed brain finishes: popped by the next update, the suspended one resumes.
    const std::uint32_t b_serial = b->serial;
    b->flags |= BRAIN_FINISHED;
    client.update(0.1f);
    EXPECT_EQ(client.brains, a);
    EXPECT_EQ(brain_log(), (std::vector<std::string>{gone(b_serial), ev(a, 4, b_serial)}));
    EXPECT_EQ(core->flags & CORE_BRAIN_SWITCH, 0u);
    brain_log().clear();

    // An uninterruptible head refuses (the offered brain is destroyed) but
    // takes a queued brain behind it, started once the head finishes.
    a->flags |= BRAIN_UNINTERRUPTIBLE;
    auto* refused = new recording_brain_c();
    // The serial is copied while the brain exists, because set_brain destroys one it turns down
    // and reading it afterwards would touch freed memory. The other serials in this test are saved
    // early for the same reason.
    const std::uint32_t refused_serial = refused->serial;
    EXPECT_FALSE(client.set_brain(refused, true));
    EXPECT_FALSE(client.set_brain(nullptr, false));
    EXPECT_EQ(brain_log(), std::vector<std::string>{gone(refused_serial)});
    auto* queued = new recording_brain_c();
    EXPECT_TRUE(client.insert_after_head(queued));
    EXPECT_EQ(a->next, queued);
    EXPECT_NE(queued->flags & BRAIN_QUEUED, 0u);
    brain_log().clear();
    const std::uint32_t a_serial = a->serial;
    a->flags |= BRAIN_FINISHED;
    client.update(0.1f);
    EXPECT_EQ(client.brains, queued);
    EXPECT_EQ(queued->flags & BRAIN_QUEUED, 0u);
    // Although a is already destroyed, queued gets its serial with event 5, just as fresh gets
    // top's serial when it replaces it below.
    EXPECT_EQ(brain_log(), (std::vector<std::string>{gone(a_serial), ev(queued, 5, a_serial)}));

    // A finished brain anywhere in the chain goes; replacing drops the rest.
    auto* top = new recording_brain_c();
    client.set_brain(top, true);
    queued->flags |= BRAIN_FINISHED;
    client.remove_finished_brains();
    EXPECT_EQ(client.brains, top);
    EXPECT_EQ(top->next, nullptr);
    brain_log().clear();
    auto* fresh = new recording_brain_c();
    const std::uint32_t top_serial = top->serial;
    EXPECT_TRUE(client.set_brain(fresh, false));
    EXPECT_EQ(brain_log(), (std::vector<std::string>{gone(top_serial), ev(fresh, 5, top_serial)}));
    // A head that is finished at once is installed, but the answer is false.
    auto* done = new recording_brain_c();
    done->flags |= BRAIN_FINISHED;
    EXPECT_FALSE(client.set_brain(done, true));
    EXPECT_EQ(client.brains, done);
}

// Binding needs both the location and the uid to match: u7 belongs to "fieldmap" with uid 7, while
// u8 has uid 8 but belongs to "elsewhere". One client binds, another fails, and then the bound one
// is destroyed.
TEST_F(ClientTest, LogicUnitBindsByLocationAndUid) {
    worldtest::test_kind_scope_c kinds{3};
    auto map_owner = clienttest::make_map();
    game_location_map_c& map = *map_owner;
    auto def = make_definition("thing", "army");
    logic_unit_c* unit = clienttest::add_map_unit(session->registry, "u7", "fieldmap", 7);
    clienttest::add_map_unit(session->registry, "u8", "elsewhere", 8);
    atom_create_params_s p;
    p.location = &map;
    p.definition = def.get();
    p.uid = 7;
    auto* atom = new test_atom_c(p, 3);
    auto* client = new client_c(atom);
    atom->set_client(std::unique_ptr<client_base_c>(client));
    client->position[0] = 3.0f;
    client->position[1] = 0.5f;
    client->position[2] = 9.0f;
    auto* head = new recording_brain_c();
    client->set_brain(head, false);
    // set_brain has already logged the start event; clearing leaves only what binding itself
    // sends, event 6 to the head.
    brain_log().clear();

    ASSERT_TRUE(client->attach_logic_unit(&map));
    EXPECT_EQ(client->unit, unit);
    EXPECT_EQ(unit->client(), client);
    EXPECT_NE(unit->flags() & logic_unit_c::kBound, 0u);
    // Bound: placed where the client stands.
    EXPECT_NE(unit->flags() & logic_unit_c::kPlaced, 0u);
    EXPECT_EQ(unit->position()[0], 3.0f);
    EXPECT_EQ(unit->position()[1], 0.5f);
    EXPECT_EQ(unit->position()[2], 9.0f);
    EXPECT_EQ(brain_log(), std::vector<std::string>{ev(head, 6, -1)});
    EXPECT_TRUE(client->attach_logic_unit(&map));  // already bound: at once
    // The count stays 1: a second attach reports success but does not send event 6 again.
    EXPECT_EQ(brain_log().size(), 1u);
    // The registry now finds the unit through its client's uid.
    EXPECT_EQ(session->registry.find_for_map_object(servlib::storage_name_t("fieldmap"), 7), unit);

    atom_create_params_s q = p;
    q.uid = 8;  // a unit of that uid lives in another location
    auto* stranger = new test_atom_c(q, 3);
    auto* loose = new client_c(stranger);
    stranger->set_client(std::unique_ptr<client_base_c>(loose));
    EXPECT_FALSE(loose->attach_logic_unit(&map));
    EXPECT_EQ(loose->unit, nullptr);

    // The client's end unbinds the unit; one bound by id (flag 1) lives
    // only as long as its map object and leaves the registry with it.
    delete atom;
    EXPECT_EQ(session->registry.find_by_id("u7", false), nullptr);
    EXPECT_NE(session->registry.find_by_id("u8", false), nullptr);
    EXPECT_EQ(session->registry.find_for_map_object(servlib::storage_name_t("fieldmap"), 7), nullptr);
    delete stranger;
}

TEST_F(ClientTest, SaveFormRoundTripAndFailures) {
    worldtest::test_kind_scope_c kinds{1};
    worldtest::test_location_c location;
    auto def = make_definition("thing", "dynamic");
    atom_create_params_s p;
    p.location = &location;
    p.definition = def.get();
    p.uid = 3;
    auto make = [&] {
        auto* atom = new test_atom_c(p, 1);
        atom->set_client(std::make_unique<client_c>(atom));
        return std::unique_ptr<test_atom_c>(atom);
    };
    auto first = make();
    auto* c = static_cast<client_c*>(first->client());
    c->position[0] = 4.5f;
    c->position[1] = 1.25f;
    c->position[2] = -2.0f;
    c->scale = 1.5f;
    c->angle = 0.75f;
    // Twelve bits are set on purpose to see which of them are kept: the saved "fl" is 0x8F, that
    // is bits 0 to 3 and bit 7.
    c->flags |= 0xFFFu;
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    first->set_transform_parts(2 | 4, origin, 1.5f, 0.75f, 0.0f, 0.0f);

    servlib::storage_folder_c saved("c");
    ASSERT_TRUE(client_c::save_sorted(c, nullptr, nullptr, saved, 1));
    EXPECT_EQ(saved.get_uint("fl"), 0x8Fu);
    EXPECT_EQ(saved.find_item("brains"), nullptr);
    // Names must rise strictly, which also rules out duplicates. Starting at 1 keeps get(i - 1) in
    // range, and a folder of one item passes without a comparison.
    for (std::uint32_t i = 1; i < saved.count(); ++i)
        EXPECT_LT(std::string(saved.get(i - 1)->name().c_str()), std::string(saved.get(i)->name().c_str()));

    auto second = make();
    auto* d = static_cast<client_c*>(second->client());
    d->flags = 0x700u;
    d->load(saved);
    // Loading keeps the bits that the form does not carry: 0x700 lies outside 0x8F and survives,
    // so the two together give 0x78F.
    EXPECT_EQ(d->flags, 0x78Fu);
    EXPECT_FLOAT_EQ(d->position[2], -2.0f);
    EXPECT_FLOAT_EQ(second->scale(), 1.5f);
    EXPECT_FLOAT_EQ(second->angle_z(), 0.75f);
    servlib::storage_folder_c again("c");
    ASSERT_TRUE(client_c::save_sorted(d, nullptr, nullptr, again, 1));
    EXPECT_EQ(tree_bytes(again), tree_bytes(saved));

    // Brains are saved head first; one that writes nothing fails the save.
    auto* lower = new recording_brain_c();
    auto* upper = new recording_brain_c();
    d->set_brain(lower, false);
    d->set_brain(upper, true);
    servlib::storage_folder_c with_brains("c");
    ASSERT_TRUE(d->save(nullptr, nullptr, with_brains, 1));
    ASSERT_NE(with_brains.find_folder("brains"), nullptr);
    EXPECT_EQ(with_brains.find_folder("brains")->count(), 2u);
    lower->silent = true;
    servlib::storage_folder_c failed("c");
    EXPECT_FALSE(d->save(nullptr, nullptr, failed, 1));

    // A brain the factory does not know is reported and skipped; a damaged
    // position is reported and the old one kept.
    servlib::storage_folder_c damaged("c");
    damaged.copy_from(saved);
    damaged.remove("po");
    damaged.add(new servlib::storage_file_c("po", "12345678", 8));
    auto* brains = new servlib::storage_folder_c("brains");
    brains->add(new servlib::storage_folder_c("nosuchbrain"));
    damaged.add(brains);
    d->load(damaged);
    EXPECT_TRUE(warned_with("brain not loaded: nosuchbrain"));
    EXPECT_TRUE(warned_with("\"po\" is not a 16-byte position"));
    // lower and upper were still in the chain before this load, so null shows that loading drops
    // the old chain even if no new brain can be made.
    EXPECT_EQ(d->brains, nullptr);
    EXPECT_FLOAT_EQ(d->position[0], 4.5f);
}

// The placeholder takes over a stored folder and writes it back byte for byte, so data under an
// unknown definition is not lost by saving. Reviving gives null both for an unknown "at" and for a
// folder without one.
TEST_F(ClientTest, PlaceholderKeepsItsFolderAndRevivesOnlyKnownDefinitions) {
    auto stored = std::make_unique<servlib::storage_folder_c>("c");
    stored->add(new servlib::storage_str_c("at", servlib::str_c("nosuchatom")));
    stored->add(new servlib::storage_uint_c("uid", 12));
    stored->add(new servlib::storage_float_c("cs", 2.0f));
    const std::string before = tree_bytes(*stored);
    client_anabiosis_c placeholder(std::move(stored));
    EXPECT_NE(placeholder.flags & CLIENT_STORED, 0u);
    servlib::storage_folder_c out("c");
    ASSERT_TRUE(placeholder.save(nullptr, nullptr, out, 0));
    EXPECT_EQ(tree_bytes(out), before);

    worldtest::test_location_c location;
    EXPECT_EQ(client_revive(placeholder, &location), nullptr);
    client_anabiosis_c empty(std::make_unique<servlib::storage_folder_c>("c"));
    EXPECT_EQ(client_revive(empty, &location), nullptr);
}

// Records the colours the debug drawing asks for.
class colour_port_c final : public debug_draw_port_c {
public:
    // A set drops order and repeats: the test asks only whether a colour was used at all since the
    // last clear.
    void set_color(std::uint32_t argb) override { colours.insert(argb); }
    std::set<std::uint32_t> colours;
};

TEST_F(ClientTest, DebugViewDrawsTheShapesByStateAndArenasAskForARebuild) {
    worldtest::test_kind_scope_c kinds{1};
    auto def = layer_definition({{2, "0.5"}});
    auto* collisions = def->find_folder("collisions");
    collisions->add(new servlib::storage_str_c("ground", servlib::str_c("0.4")));
    collisions->add(new servlib::storage_str_c("pass", servlib::str_c("0.6")));
    collisions->add(new servlib::storage_str_c("hole", servlib::str_c("0.3")));
    colour_port_c port;
    // The port is global and points at a local object, so it is reset to null at the end, before
    // port goes out of scope.
    set_debug_draw_port(&port);
    struct view_case_s {
        bool arena;
        bool disabled;
        bool green;
        bool yellow;
    };
    // Disabling the client takes away yellow alone; green and white are expected in each case. The
    // arena changes no colour, only the rebuild flag.
    const view_case_s cases[] = {{false, false, true, true}, {false, true, true, false}, {true, false, true, true}};
    for (const view_case_s& c : cases) {
        // A new location for each case, so a rebuild flag set by one cannot leak into the next. It
        // is declared before atom and therefore outlives it.
        worldtest::test_location_c location;
        if (c.arena) location.flags |= LOCATION_ARENA;
        atom_create_params_s p;
        p.location = &location;
        p.definition = def.get();
        p.uid = 5;
        test_atom_c atom(p, 1);
        auto client = std::make_unique<client_c>(&atom);
        client->init(def.get());
        if (c.disabled) client->flags |= CLIENT_DISABLED;
        atom.set_client(std::move(client));
        port.colours.clear();
        atom.update_transform(1.0f, 0.0f);
        atom.draw_debug();
        EXPECT_EQ(port.colours.count(0xff00ff00u) != 0, c.green) << c.arena << c.disabled;
        EXPECT_EQ(port.colours.count(0xffffffffu) != 0, true);
        EXPECT_EQ(port.colours.count(0xffffff00u) != 0, c.yellow) << c.arena << c.disabled;
        // A hole moved in an arena asks the arena to rebuild its board.
        EXPECT_EQ((location.flags2 & LOCATION2_REBUILD_ARENA) != 0, c.arena);
    }
    set_debug_draw_port(nullptr);
}

}  // namespace
