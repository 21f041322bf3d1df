// Mesh clippers: the master's plane and its slave's, the clip-atom master's
// plane from an attach point and its end, animation times, releases, the
// pair the definition's "clippers" asks for, and both destruction orders.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/qvt/scene/animation.h"
#include "game/atoms/atom_dynamic.h"
#include "game/atoms/atom_hollow.h"
#include "game/atoms/atom_registry.h"
#include "game/atoms/mesh_clipper.h"
#include "game/location/game_scene_objects.h"
#include "tests/game/atoms/counting_attachment.h"
#include "tests/game/atoms/map_kind_fixture.h"

namespace mesh_clipper_test {

using namespace mapobj_test;

// Attachments place themselves with a small jitter of their own (below
// 0.002 on each axis), which reaches the plane's distance.
void expect_plane(const Plane_t& p, float a, float b, float c, float d, const char* what) {
    EXPECT_FLOAT_EQ(p.a, a) << what;
    EXPECT_FLOAT_EQ(p.b, b) << what;
    EXPECT_FLOAT_EQ(p.c, c) << what;
    EXPECT_NEAR(p.d, d, 2e-3) << what;
}

class MeshClipperTest : public MapKindTest {
protected:
    void SetUp() override {
        MapKindTest::SetUp();
        atom_dynamic_install();
        atom_hollow_install();
        define("door", "dynamic", {{"open", "open.bsa"}, {"long", "long.bsa"}});
        marker_definition = define("marker", "hollow");
        counting_attachment::add_tagged_point(*marker_definition, "cut");
    }
    void TearDown() override {
        atom_register_kind(1, nullptr);
        atom_register_kind(ATOM_KIND_HOLLOW, nullptr);
        MapKindTest::TearDown();
    }
    atom_dynamic_c* door(const char* name = "door") {
        return keep(new atom_dynamic_c(params(core->find_atom_data("door"))), name);
    }
    atom_hollow_c* marker(const float m[16]) {
        auto* atom = keep(new atom_hollow_c(params(marker_definition)), "marker");
        atom->build_attach_points(*marker_definition->find_folder("attachments"));
        atom->set_transform_matrix(m);
        return atom;
    }
    static bool removed(const atom_c& atom) { return (atom.flags & ATOM_REMOVED) != 0; }

    counting_attachment::scope_c kind;
    servlib::storage_folder_c* marker_definition = nullptr;
};

TEST_F(MeshClipperTest, TheSlaveCarriesTheMastersPlaneNegated) {
    atom_dynamic_c* owner = door();
    auto* master = new mesh_clipper_master_c(owner);
    expect_plane(master->plane(), 0, 1, 0, 0, "a new master");
    master->set_plane(Plane_t{0.0f, 1.0f, 0.0f, -2.0f});
    master->make_slave();
    mesh_clipper_slave_c* slave = master->slave();
    ASSERT_NE(slave, nullptr);
    expect_plane(slave->plane(), -0.0f, -1.0f, -0.0f, 2.0f, "the slave at its making");
    EXPECT_EQ(owner->clipper_object(), slave);
    EXPECT_NE(owner->state_flags & ATOM_REASON_CLIPPER, 0u);
    EXPECT_EQ(master->references(), 2);  // its creator and the slave
    EXPECT_EQ(slave->references(), 2);   // the master and the owner

    master->set_plane(Plane_t{1.0f, 0.0f, 0.0f, 3.0f});
    EXPECT_FALSE(master->update(nullptr));
    expect_plane(slave->plane(), -1, -0.0f, -0.0f, -3, "after an update");
    // The owner's own step keeps the slave (it never finishes).
    owner->step_clipper();
    EXPECT_EQ(owner->clipper_object(), slave);

    // A second make_slave changes nothing; a master without owner makes none.
    master->make_slave();
    EXPECT_EQ(master->slave(), slave);
    auto* lonely = new mesh_clipper_master_c(nullptr);
    lonely->make_slave();
    EXPECT_EQ(lonely->slave(), nullptr);
    lonely->drop_reference();

    // Releasing the master removes the owner atom; the owner's later end
    // lets the slave and the master go (LeakSanitizer checks the rest).
    master->release(nullptr);
    EXPECT_TRUE(removed(*owner));
    EXPECT_EQ(master->slave(), nullptr);
    location->flush_dead_atoms();
}

TEST_F(MeshClipperTest, TheClipAtomMasterFollowsTheAttachPointAndItsAnimation) {
    // The point's matrix: turned a quarter about x (its y axis is world z),
    // at (1, 2, 3): the plane z = 3.
    const float turned[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 1, 2, 3, 1};
    atom_hollow_c* holder = marker(turned);

    struct case_s {
        const char* awaited;
        const char* point;
        bool with_source;
        const char* told;  // null: nothing told before the update
        bool finished;
        const char* awaited_after;
        int first_event;
        Plane_t plane;
    };
    const Plane_t cut_plane{0, 0, 1, -3};
    const Plane_t unset{0, 1, 0, 0};
    const case_s cases[] = {
        {"", "cut", true, nullptr, true, "", 1, cut_plane},
        {"open", "cut", true, nullptr, false, "open", 1, cut_plane},
        {"open", "cut", true, "open", false, "open", 0, cut_plane},
        {"open", "cut", true, "close", true, "", 1, cut_plane},
        {"", "nowhere", true, nullptr, true, "", 1, unset},
        {"", "cut", false, nullptr, true, "", 1, unset},
    };
    for (const case_s& c : cases) {
        const std::string what = std::string(c.awaited) + " " + c.point + (c.told ? c.told : "");
        atom_hollow_c* source = marker(turned);
        atom_dynamic_c* owner = door();
        auto* master = new mesh_clipper_master_clip_atom_c(owner, c.with_source ? source : nullptr,
                                                           servlib::str_c(c.point), servlib::str_c(c.awaited));
        expect_plane(master->plane(), c.plane.a, c.plane.b, c.plane.c, c.plane.d, what.c_str());
        ASSERT_NE(master->slave(), nullptr);
        expect_plane(master->slave()->plane(), -c.plane.a, -c.plane.b, -c.plane.c, -c.plane.d, what.c_str());
        if (c.told != nullptr) master->on_animation(c.told);
        EXPECT_EQ(master->update(holder), c.finished) << what;
        EXPECT_EQ(std::string(master->awaited().c_str()), c.awaited_after) << what;
        EXPECT_EQ(master->first_event(), c.first_event) << what;
        // Released by its creator: the owner and the source leave.
        master->release(holder);
        EXPECT_TRUE(removed(*owner)) << what;
        EXPECT_EQ(removed(*source), c.with_source) << what;
        location->flush_dead_atoms();
    }

    // A holder's step that finds it finished releases it: the source and
    // the owner leave the location.
    servlib::hook_s source(marker(turned));
    servlib::hook_s owner(door());
    auto* master = new mesh_clipper_master_clip_atom_c(owner.get<atom_c>(), source.get<atom_c>(), servlib::str_c("cut"),
                                                       servlib::str_c(""));
    holder->attach_clipper(master);
    master->drop_reference();
    EXPECT_NE(holder->state_flags & ATOM_REASON_CLIPPER, 0u);
    holder->takt(0.1f, true);
    EXPECT_EQ(holder->clipper_object(), nullptr);
    EXPECT_EQ(holder->state_flags & ATOM_REASON_CLIPPER, 0u);
    EXPECT_TRUE(removed(*source.get<atom_c>()));
    EXPECT_TRUE(removed(*owner.get<atom_c>()));
    location->flush_dead_atoms();
    EXPECT_EQ(source.target, nullptr);
    EXPECT_EQ(owner.target, nullptr);
}

TEST_F(MeshClipperTest, AnimationTimesStopAtTheLastFrame) {
    atom_dynamic_c* owner = door();
    owner->start(0);
    ASSERT_TRUE(owner->play_animation("long", false, false));  // 50 frames
    auto* master = new mesh_clipper_master_c(owner);
    struct case_s {
        float time;
        float frame;
    };
    const case_s cases[] = {{0.0f, 0.0f}, {12.5f, 12.5f}, {49.0f, 49.0f}, {1000.0f, 49.0f}};
    for (const case_s& c : cases) {
        master->set_animation_time(c.time);
        Animation_c* animation = owner->current()->animation;
        ASSERT_NE(animation, nullptr);
        std::int32_t first = 0, last = 0;
        animation->GetFrameRange(&first, &last);
        EXPECT_FLOAT_EQ(animation->GetFrame() - static_cast<float>(first), c.frame) << c.time;
    }
    // An atom that is not animated is left alone; a flagged one of another
    // class is fatal.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    atom_hollow_c* plain = marker(identity);
    mesh_clipper_set_atom_time(plain, 3.0f);
    plain->flags |= ATOM_ANIMATED;
    expect_fatal("NULL pointer conversion", [&] { mesh_clipper_set_atom_time(plain, 3.0f); });
    plain->flags &= ~ATOM_ANIMATED;
    master->drop_reference();
}

TEST_F(MeshClipperTest, TransformsReachTheAtomsOfThePair) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    atom_hollow_c* source = marker(identity);
    atom_hollow_c* owner = marker(identity);
    atom_hollow_c* holder = marker(identity);
    auto* master = new mesh_clipper_master_clip_atom_c(owner, source, servlib::str_c("cut"), servlib::str_c("x"));
    holder->attach_clipper(master);
    master->drop_reference();
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    holder->apply_transform(moved, 2.0f, 0.5f, 0.0f, 0.0f);
    for (atom_c* a : {static_cast<atom_c*>(source), static_cast<atom_c*>(owner)}) {
        float at[4];
        a->get_position(at);
        EXPECT_FLOAT_EQ(at[0], 4.0f);
        EXPECT_FLOAT_EQ(a->scale(), 2.0f);
        EXPECT_FLOAT_EQ(a->angle_z(), 0.5f);
    }
    // The owner's slave passes nothing on.
    const float away[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1};
    owner->apply_transform(away, 1.0f, 0.0f, 0.0f, 0.0f);
    float at[4];
    source->get_position(at);
    EXPECT_FLOAT_EQ(at[0], 4.0f);
    servlib::hook_s source_alive(source), owner_alive(owner);
    location->remove_atom(holder, true);
    location->flush_dead_atoms();
    EXPECT_EQ(source_alive.target, nullptr);
    EXPECT_EQ(owner_alive.target, nullptr);
}

// The pair from the definition's "clippers": made, placed, ended in either
// order, and the location torn down with the pair alive.
TEST_F(MeshClipperTest, DefinitionPairsEndInEitherOrder) {
    servlib::storage_folder_c* main = nullptr;
    servlib::storage_folder_c* definition = define("gate", "dynamic", {{"rise", "open.bsa"}, {"open", "open.bsa"}}, &main);
    auto* clippers = new servlib::storage_folder_c("clippers");
    auto* cut = new servlib::storage_folder_c("cut");
    cut->add(new servlib::storage_str_c("clipatom", servlib::str_c("@marker,none,cut")));
    cut->add(new servlib::storage_str_c("toatom", servlib::str_c("door,open")));
    clippers->add(cut);
    auto* two = new servlib::storage_folder_c("two");
    two->add(new servlib::storage_str_c("clipatom", servlib::str_c("marker,none")));
    clippers->add(two);
    definition->add(clippers);

    for (int order = 0; order < 3; ++order) {
        auto* gate = keep(new atom_dynamic_c(params(definition)), "gate");
        const float at[3] = {7.0f, 0.0f, 8.0f};
        gate->set_transform_parts(1, at, 1.0f, 0.0f, 0.0f, 0.0f);
        gate->set_clipper(servlib::str_c("cut"), servlib::str_c("rise"));
        auto* master = dynamic_cast<mesh_clipper_master_clip_atom_c*>(gate->clipper_object());
        ASSERT_NE(master, nullptr);
        atom_c* source = master->source();
        atom_c* owner = master->owner();
        ASSERT_NE(source, nullptr);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(source->kind(), ATOM_KIND_HOLLOW);
        EXPECT_NE(source->flags & ATOM_NEVER_DIM, 0u);
        EXPECT_EQ(std::string(static_cast<atom_dynamic_c*>(owner)->animation().c_str()), "open");
        float where[4];
        owner->get_position(where);
        EXPECT_FLOAT_EQ(where[0], 7.0f);
        EXPECT_EQ(owner->clipper_object(), master->slave());

        // Two parts make nothing and keep the clipper.
        gate->set_clipper(servlib::str_c("two"), servlib::str_c("rise"));
        EXPECT_EQ(gate->clipper_object(), master);
        EXPECT_TRUE(worldtest::world_warned_with("\"clipatom\" \"marker,none\" is not atom,animation,attach point"));

        servlib::hook_s source_alive(source), owner_alive(owner);
        if (order == 0) {
            // The asking atom first: the pair's atoms go with it.
            location->remove_atom(gate, true);
            location->flush_dead_atoms();
            EXPECT_EQ(source_alive.target, nullptr);
            EXPECT_EQ(owner_alive.target, nullptr);
        } else if (order == 1) {
            // The cut atom first (the pair stays), then the asking atom.
            location->remove_atom(owner, true);
            location->flush_dead_atoms();
            EXPECT_EQ(owner_alive.target, nullptr);
            EXPECT_NE(source_alive.target, nullptr);
            EXPECT_EQ(gate->clipper_object(), master);
            location->remove_atom(gate, true);
            location->flush_dead_atoms();
            EXPECT_EQ(source_alive.target, nullptr);
        } else {
            // The whole location goes with the pair alive.
            location.reset();
        }
    }
}

}  // namespace mesh_clipper_test
