// Effects attached to mesh instances: the probability tree's draws and its
// ".ptm" reader (refusing what is not a tree), and ParticleAttachMesh over a
// real mesh our cms tool writes (references, attach points, tree loading).
#include "engine/qvt/particles/particle_effect.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/particles/particle_modifiers.h"
#include "engine/qvt/particles/particle_step.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/particles/probability_tree.h"
#include "engine/servlib/maths/random.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A box with attach point 1 on bone 1 at (0, 2, 0); slot 0 has no bone.
const char* const kBoxObj =
    "v -1 0 -2\nv 1 0 -2\nv 1 1 -2\nv -1 1 -2\n"
    "vn 0 0 -1\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n"
    "attach 0 0 0 0 0 0 0 0 1\n"
    "attach 1 1 0 2 0 0 0 0 1\n";

// Skinned: one triangle over three bones.
const char* const kSkinObj =
    "vb 0 1 0 0 200 55 0 0\nv 1 0.5 0.25\n"
    "vb 1 0 0 0 255 0 0 0\nv 0 1 0\n"
    "vb 1 2 0 0 128 127 0 0\nv 0.5 0 1\n"
    "vn 0 1 0\n"
    "f 1//1 2//1 3//1\n";

// The threshold is stored as its raw float bits in the same 32-bit word a leaf uses for its
// payload, so nothing in that word tells the two kinds apart. The child indices do that: leaf()
// stores -1 for both.
ProbabilityTreeNode_t inner(std::int32_t index, float threshold, std::int32_t left, std::int32_t right) {
    return {index, std::bit_cast<std::uint32_t>(threshold), left, right};
}
ProbabilityTreeNode_t leaf(std::int32_t index, std::uint32_t payload) { return {index, payload, -1, -1}; }

// A ".ptm" image: archive header, label, count, nodes.
std::vector<std::uint8_t> ptm_image(const std::vector<ProbabilityTreeNode_t>& nodes, std::int32_t count,
                                    const char* label = "ProbabilityTree_c") {
    std::vector<std::uint8_t> out;
    const auto put = [&out](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    // The order of these writes is the format: four bytes of version, four of label hash, four of
    // count, then the nodes as they lie in memory. The count comes from the caller rather than
    // from nodes.size(), so a test can claim more nodes than it stores.
    put(&kProbabilityTreeVersion, 4);
    const std::uint32_t hash = Serializeable_c::LabelHash(label);
    put(&hash, 4);
    put(&count, 4);
    for (const ProbabilityTreeNode_t& n : nodes) put(&n, sizeof n);
    return out;
}

// Three results are folded into one: a failed Open, a false Read, or an error left on the archive
// each give false. The archive reads straight from image's memory, so the image has to outlive the
// call, which a temporary argument does.
bool read_image(const std::vector<std::uint8_t>& image, ProbabilityTree_c& tree) {
    Readable_c archive(image.data(), static_cast<std::uint32_t>(image.size()), "test.ptm", kProbabilityTreeVersion);
    if (!archive.Open()) return false;
    return tree.Read(archive) && !archive.HasError();
}

// A seed whose next crt value is 0.
std::uint32_t seed_giving_zero() {
    // The loop has no upper bound; it ends at the first seed whose first value is 0 and relies on
    // there being one.
    for (std::uint32_t s = 0;; ++s) {
        servlib::crt_random_c r(s);
        if (r.next() == 0) return s;
    }
}

TEST(ProbabilityTreeTest, DrawsFollowTheThresholds) {
    ProbabilityTree_c one;
    ASSERT_TRUE(read_image(ptm_image({leaf(0, 77)}, 1), one));
    EXPECT_EQ(one.Draw(), 77u) << "a single leaf answers at once";

    ProbabilityTree_c always_right;
    ASSERT_TRUE(read_image(ptm_image({inner(0, 1.0f, 1, 2), leaf(1, 10), leaf(2, 20)}, 3), always_right));
    // With a threshold of 1.0 each draw goes right to payload 20. The seed only makes a failure
    // repeatable.
    servlib::crt_random().seed(12345);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(always_right.Draw(), 20u);

    ProbabilityTree_c zero;
    ASSERT_TRUE(read_image(ptm_image({inner(0, 0.0f, 1, 2), leaf(1, 10), leaf(2, 20)}, 3), zero));
    // Seeding puts a 0 first in the shared generator, so the rare right turn at threshold 0.0
    // happens on the very next Draw().
    servlib::crt_random().seed(seed_giving_zero());
    EXPECT_EQ(zero.Draw(), 20u) << "0.0 goes right only for a draw of 0";
    // A private generator started from the shared one's current state shows the value Draw() is
    // about to take without consuming it. The expected side is therefore known before each draw:
    // 20 for a 0, 10 for anything else.
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t before = servlib::crt_random().state();
        servlib::crt_random_c peek(before);
        const bool is_zero = peek.next() == 0;
        ASSERT_EQ(zero.Draw(), is_zero ? 20u : 10u);
    }

    // Two levels with 0.25 at the root: about a quarter of the draws reach
    // the right subtree; a start below the root walks from there.
    ProbabilityTree_c deep;
    // Node 2 has threshold 1.0 and so goes right to payload 4 each time; payload 3 is not reached.
    // A draw from the root therefore gives 1 or 4, and counting the 4s counts the right turns at
    // the root.
    ASSERT_TRUE(read_image(ptm_image({inner(0, 0.25f, 1, 2), leaf(1, 1), inner(2, 1.0f, 3, 4), leaf(3, 3),
                                      leaf(4, 4)},
                                     5),
                           deep));
    servlib::crt_random().seed(7);
    int right = 0;
    for (int i = 0; i < 4000; ++i) right += deep.Draw() == 4u ? 1 : 0;
    // For 4000 draws at 0.25 the standard deviation of the share is about 0.007, so 0.03 leaves
    // room for more than four of them.
    EXPECT_NEAR(right / 4000.0, 0.25, 0.03);
    // The argument is the index of the node to start from. Node 2 leads to payload 4 whatever is
    // drawn; index 5 is one past the last of the five nodes and gives 0.
    EXPECT_EQ(deep.Draw(2), 4u);
    EXPECT_EQ(deep.Draw(5), 0u) << "a start outside the tree";
}

TEST(ProbabilityTreeTest, WhatIsNotATreeIsRefused) {
    struct case_s {
        const char* what;
        std::vector<ProbabilityTreeNode_t> nodes;
        std::int32_t count;
        bool read;
    };
    // Each row gives the nodes stored, the count written in front of them and whether the read
    // must succeed. The cycle away from the root runs 1 to 2 to 1 through the left children; a
    // draw from the root stops at leaf 0 and would not meet it, but Draw() also accepts other
    // start nodes. Shared children pass because both sides of node 0 end at the same leaf.
    const case_s cases[] = {
        {"a tree", {inner(0, 0.5f, 1, 2), leaf(1, 1), leaf(2, 2)}, 3, true},
        {"no nodes", {}, 0, true},
        {"a child beyond the array", {inner(0, 0.5f, 1, 3), leaf(1, 1), leaf(2, 2)}, 3, false},
        {"an inner node without a right child", {inner(0, 0.5f, 1, -1), leaf(1, 1)}, 2, false},
        {"a negative child", {inner(0, 0.5f, -2, 1), leaf(1, 1)}, 2, false},
        {"a node its own child", {inner(0, 0.5f, 0, 1), leaf(1, 1)}, 2, false},
        {"a cycle below the root", {inner(0, 0.5f, 1, 2), inner(1, 0.5f, 2, 0), leaf(2, 2)}, 3, false},
        {"a cycle away from the root", {leaf(0, 1), inner(1, 0.5f, 2, 0), inner(2, 0.5f, 1, 0)}, 3, false},
        {"shared children are a tree to every draw", {inner(0, 0.5f, 1, 1), leaf(1, 9)}, 2, true},
        {"more nodes counted than stored", {leaf(0, 1)}, 2, false},
        {"a count no file holds", {leaf(0, 1)}, 0x7FFFFFFF, false},
        {"a negative count", {leaf(0, 1)}, -1, false},
    };
    for (const case_s& c : cases) {
        ProbabilityTree_c tree;
        EXPECT_EQ(read_image(ptm_image(c.nodes, c.count), tree), c.read) << c.what;
        // A refused read must leave the tree empty rather than half filled: no count, no nodes,
        // and a Draw() that answers 0 instead of walking what was read so far.
        if (!c.read) {
            EXPECT_EQ(tree.count, 0) << c.what;
            EXPECT_TRUE(tree.nodes.empty()) << c.what;
            EXPECT_EQ(tree.Draw(), 0u) << c.what;
        } else {
            EXPECT_EQ(tree.count, c.count) << c.what;
            EXPECT_EQ(tree.capacity, 0) << c.what;
        }
    }
}

// record_damage receives nothing but the text, so it finds the test's vector through this pointer.
// It does not check for null: the pointer has to be set before the hook is installed and cleared
// after the hook is removed.
std::vector<std::string>* g_damage = nullptr;
void record_damage(const char* text) { g_damage->push_back(text); }

TEST(ProbabilityTreeTest, AWrongLabelIsDamage) {
    std::vector<std::string> damage;
    g_damage = &damage;
    Serializer_c::SetFatalHook(record_damage);
    ProbabilityTree_c tree;
    // The nodes and count are valid here; the label's hash alone differs, so the single damage
    // report and the empty tree come from the label check.
    EXPECT_FALSE(read_image(ptm_image({leaf(0, 1)}, 1, "SomethingElse_c"), tree));
    Serializer_c::SetFatalHook(nullptr);
    g_damage = nullptr;
    EXPECT_EQ(damage.size(), 1u);
    EXPECT_EQ(tree.count, 0);
}

// Fixture with two meshes of the same box, of which only box.cms has a ".ptm" beside it, and one
// emitter using the fixture's own declaration. The emitter refers to that declaration rather than
// to a copy, so a test can change layer or modifiers after SetUp and the next ParticleAttachMesh
// sees it.
class ParticleAttachMeshTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("box.cms", kBoxObj, 0);
        // The root threshold of 1.0 sends each draw right, so this tree answers 6 whatever the
        // generator's state. Tests can compare with 6 without seeding.
        WritePtm("box.ptm", {inner(0, 1.0f, 1, 2), leaf(1, 3), leaf(2, 6)});
        Write("crate.cms", kBoxObj, 0);
        Write("skin.cms", kSkinObj, 5, 3);
        Start();
        box = MeshInstance_c::Create("box.cms", 0);
        crate = MeshInstance_c::Create("crate.cms", 0);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(crate, nullptr);
        emitter = Emitter_t::Create();
        ASSERT_NE(emitter, nullptr);
        ParticleEffect_SetDeclaration(emitter, &declaration);
    }
    // Emitters go first because they hold references to the meshes and point at the declaration
    // member. The null checks cover a SetUp that stopped early and a test that has already given
    // its reference away.
    void TearDown() override {
        ParticleEffect_DestroyAll();
        if (box != nullptr) box->Release();
        if (crate != nullptr) crate->Release();
        MeshFilesTest::TearDown();
    }
    // Writes the layout ptm_image builds in memory, but to disk and with a count that matches the
    // nodes. Tests call it again to replace the file; an attach that loads the tree then reads the
    // new contents.
    void WritePtm(const std::string& name, const std::vector<ProbabilityTreeNode_t>& nodes) {
        Writeable_c out((root_ + name).c_str(), kProbabilityTreeVersion);
        ASSERT_TRUE(out.Open());
        out.Label("ProbabilityTree_c");
        std::int32_t count = static_cast<std::int32_t>(nodes.size());
        out.Serialize(&count, 4);
        // The loop copies each node because nodes is const and Serialize is handed a writable
        // address.
        for (ProbabilityTreeNode_t n : nodes) out.Serialize(&n, sizeof n);
        ASSERT_TRUE(out.Close());
    }
    // Modifiers are appended in call order, which matters to the attach point test: the last one
    // decides. Word 0 holds the slot.
    void AddAttachModifier(std::uint32_t slot) {
        Update_t& m = declaration.spawnModifiers[declaration.spawnModifierCount++];
        m.typeId = kParticleSpawnMeshAttachEmission;
        m.words[0] = slot;
    }

    Effect_t declaration;
    MeshInstance_c* box = nullptr;
    MeshInstance_c* crate = nullptr;
    Emitter_t* emitter = nullptr;
};

TEST_F(ParticleAttachMeshTest, TheTreeLoadsWithBit0x10OrForce) {
    struct case_s {
        const char* what;
        std::uint32_t layer;
        bool force;
        bool tree;
    };
    // 0x11 is 0x1 with bit 0x10 added, so the first two rows differ in that bit alone, and the
    // first and third in the force argument alone.
    const case_s cases[] = {
        {"neither", 0x1, false, false},
        {"the declaration asks (0x10)", 0x11, false, true},
        {"the caller forces", 0x1, true, true},
    };
    for (const case_s& c : cases) {
        declaration.layer = c.layer;
        ParticleAttachMesh(emitter, box, c.force);
        EXPECT_EQ(emitter->probabilityTree != nullptr, c.tree) << c.what;
        if (c.tree) {
            EXPECT_EQ(emitter->probabilityTree->Draw(), 6u) << c.what;
        }
        // Detaching between rows makes each one start from an emitter without a mesh, so a tree
        // found afterwards was loaded by that row's attach.
        ParticleAttachMesh(emitter, nullptr, false);
    }
    // No "crate.ptm": no tree, nothing else changes.
    ParticleAttachMesh(emitter, crate, true);
    // A missing file is no failure of the attach: even when forced, the mesh is taken and the tree
    // is simply absent.
    EXPECT_EQ(emitter->probabilityTree, nullptr);
    EXPECT_EQ(emitter->mesh, crate);
    // Without a declaration there is nothing to ask.
    Emitter_t* bare = Emitter_t::Create();
    ParticleAttachMesh(bare, box, true);
    EXPECT_EQ(bare->mesh, box);
    EXPECT_EQ(bare->probabilityTree, nullptr);
    ParticleAttachMesh(nullptr, box, true);  // nothing at all
}

TEST_F(ParticleAttachMeshTest, ReferencesAnimationAndTreeAcrossAttaches) {
    // The address belongs to the declaration, not to an animation, so nothing may call through it.
    // The test depends on ParticleAttachMesh keeping or clearing the pointer without using it.
    Animation_c* const some_animation = reinterpret_cast<Animation_c*>(&declaration);  // only compared
    ParticleAttachMesh(emitter, box, true);
    // One reference is the fixture's from Create, the other the emitter's.
    EXPECT_EQ(box->refCount(), 2u);
    emitter->animation = some_animation;
    const ProbabilityTree_c* first = emitter->probabilityTree.get();
    ASSERT_NE(first, nullptr);

    // The same instance again: its count and the animation stay; the tree
    // is read again (the file changed meanwhile).
    WritePtm("box.ptm", {leaf(0, 42)});
    ParticleAttachMesh(emitter, box, true);
    EXPECT_EQ(box->refCount(), 2u);
    EXPECT_EQ(emitter->animation, some_animation);
    ASSERT_NE(emitter->probabilityTree, nullptr);
    // 42 comes from the rewritten file; the tree of the first attach would have answered 6.
    EXPECT_EQ(emitter->probabilityTree->Draw(), 42u);

    // Another instance: the old reference goes, the animation is cleared.
    ParticleAttachMesh(emitter, crate, false);
    // The counts show the swap: box falls from 2 to 1, the fixture's own, and crate rises from 1
    // to 2.
    EXPECT_EQ(box->refCount(), 1u);
    EXPECT_EQ(crate->refCount(), 2u);
    EXPECT_EQ(emitter->animation, nullptr);
    EXPECT_EQ(emitter->probabilityTree, nullptr);

    // The emitter's end gives its reference back; the instance outlives it
    // while someone else holds it.
    ParticleEffect_Stop(emitter, true);
    // The emitter is gone after the stop, so the fixture's pointer is cleared.
    emitter = nullptr;
    EXPECT_EQ(crate->refCount(), 1u);

    // An emitter holding the last reference takes the instance with it
    // (ASan tells a leak or a double release).
    Emitter_t* last = Emitter_t::Create();
    ParticleAttachMesh(last, crate, false);
    // This gives up the fixture's reference. The emitter's keeps the instance alive, so reading
    // the count on the next line is still valid.
    crate->Release();
    EXPECT_EQ(crate->refCount(), 1u);
    // Cleared so that TearDown does not release a reference the fixture no longer owns.
    crate = nullptr;
    ParticleEffect_Stop(last, true);
}

TEST_F(ParticleAttachMeshTest, AttachPointsFollowTheLastAttachModifier) {
    // Without an attach modifier nothing follows.
    ParticleAttachMesh(emitter, box, false);
    EXPECT_EQ(emitter->attachTarget, nullptr);
    EXPECT_EQ(emitter->flags & EMITTER_FOLLOW_TARGET, 0u);

    // Slot 0 has no bone, slot 1 has: the last modifier wins.
    AddAttachModifier(1);
    // The order is the point: slot 1 alone would give a matrix, but slot 0 comes after it and
    // wins. The emitter is then marked as following although it has no target, so code that sees
    // the flag must still check attachTarget for null.
    AddAttachModifier(0);
    ParticleAttachMesh(emitter, box, false);
    EXPECT_NE(emitter->flags & EMITTER_FOLLOW_TARGET, 0u);
    EXPECT_EQ(emitter->attachTarget, nullptr) << "slot 0 has no attach matrix";

    // Index 1 is the second modifier, the deciding one; turning its slot from 0 to 1 gives the
    // emitter a matrix whose _42 is the attach point's y of 2.
    declaration.spawnModifiers[1].words[0] = 1;
    ParticleAttachMesh(emitter, box, false);
    ASSERT_NE(emitter->attachTarget, nullptr);
    EXPECT_FLOAT_EQ(emitter->attachTarget->_42, 2.0f);

    // Detaching clears the target but keeps following.
    ParticleAttachMesh(emitter, nullptr, false);
    EXPECT_EQ(emitter->attachTarget, nullptr);
    EXPECT_NE(emitter->flags & EMITTER_FOLLOW_TARGET, 0u);
    EXPECT_EQ(emitter->mesh, nullptr);
    // After several attaches of the same box one detach brings the count back to 1, so repeated
    // attaches had not piled up references.
    EXPECT_EQ(box->refCount(), 1u);
}

// The mesh-emission spawn kinds on the box, with the particle module
// running so that particles have an emitter.
class MeshEmissionTest : public ParticleAttachMeshTest {
protected:
    // The base fixture comes first because it creates the emitter and meshes. g_r_picmip is a
    // global, so its old value is saved here and put back in TearDown for the tests that follow.
    void SetUp() override {
        ParticleAttachMeshTest::SetUp();
        savedPicmip_ = g_r_picmip;
        g_r_picmip = 1;
        ASSERT_TRUE(ModuleParticles_c::Instance()->Initialize());
    }
    void TearDown() override {
        // Effects are destroyed while the particle module is still running, as their particles
        // belong to it. The base TearDown calls the same function again, by then with nothing left
        // to destroy.
        ParticleEffect_DestroyAll();
        ModuleParticles_c::Instance()->Shutdown();
        g_r_picmip = savedPicmip_;
        ParticleAttachMeshTest::TearDown();
    }
    // Position and velocity are zeroed so that whatever a test finds there was put there by the
    // spawn kind. The world space flag is set so that a kind which clears it can be seen doing so.
    Particle_t* Fresh() {
        Particle_t* p = ParticleAllocate(emitter, &declaration);
        EXPECT_NE(p, nullptr);
        std::memset(p->position, 0, sizeof p->position);
        std::memset(p->velocity, 0, sizeof p->velocity);
        p->flags |= PARTICLE_WORLD_SPACE;
        return p;
    }
    // Runs one spawn kind directly, without the declaration's modifier list. Word 0 is passed as
    // raw bits because its meaning depends on the kind: the tests give kind 15 the bits of a float
    // speed and kind 49 a slot number. Word 1 is a float.
    static void Apply(Particle_t* p, std::int32_t id, std::uint32_t w0, float w1) {
        Update_t u;
        u.typeId = id;
        u.words[0] = w0;
        u.words[1] = std::bit_cast<std::uint32_t>(w1);
        ParticleUpdateTypeById(id)->Apply(p, &u);
    }
    // The point the two draws a, b put on the triangle of index positions k.
    Vec4_t OnTriangle(std::uint32_t k, double a, double b) {
        // Two draws span a square; pairs beyond the diagonal are mirrored back into the triangle.
        // For example 0.8 and 0.6 become 0.2 and 0.4, leaving 0.4 for the third corner, so the
        // weights add up to 1 and none is negative.
        if (a + b > 1.0) a = 1.0 - a, b = 1.0 - b;
        const auto fa = static_cast<float>(a), fb = static_cast<float>(b);
        const float fc = 1.0f - fa - fb;
        Vec4_t A, B, C;
        EXPECT_TRUE(box->GetVertexPosition(&A, k));
        EXPECT_TRUE(box->GetVertexPosition(&B, k + 1));
        EXPECT_TRUE(box->GetVertexPosition(&C, k + 2));
        return {fa * A.x + fb * B.x + fc * C.x, fa * A.y + fb * B.y + fc * C.y, fa * A.z + fb * B.z + fc * C.z, 0};
    }
    std::int32_t savedPicmip_ = 0;
};

TEST_F(MeshEmissionTest, WithoutATreeAUniformTriangle) {
    Particle_t* p = Fresh();
    Apply(p, 15, std::bit_cast<std::uint32_t>(2.0f), 0);
    EXPECT_EQ(p->position[0], 0.0f) << "no mesh: nothing";
    EXPECT_NE(p->flags & PARTICLE_WORLD_SPACE, 0);

    ParticleAttachMesh(emitter, box, false);
    ASSERT_EQ(emitter->probabilityTree, nullptr);
    for (std::uint32_t seed : {3u, 17u, 12345u}) {
        servlib::crt_random().seed(seed);
        // The model replays the shared generator's sequence from the same seed, so its calls must
        // match the spawn kind's draws in number and order: subset, triangle, then the two
        // weights. A draw added or dropped in the spawn kind shifts all that follow.
        servlib::crt_random_c model(seed);
        model.next();                                        // the subset (there is one)
        const std::uint32_t t = static_cast<std::uint32_t>(model.next()) % 2;  // of two triangles
        // Dividing by 32767, the largest crt value, gives 0 to 1 with both ends included. The
        // declarators are evaluated left to right, so a takes the earlier draw.
        const double a = model.next() / 32767.0, b = model.next() / 32767.0;
        // Allocation happens after seeding, so the comparison also relies on ParticleAllocate
        // taking nothing from the shared generator for this declaration.
        Particle_t* q = Fresh();
        Apply(q, 15, std::bit_cast<std::uint32_t>(2.0f), 0);
        // Triangle t starts at index position 3 * t, so t = 1 gives the corners at positions 3, 4
        // and 5.
        const Vec4_t want = OnTriangle(3 * t, a, b);
        EXPECT_FLOAT_EQ(q->position[0], want.x) << seed;
        EXPECT_FLOAT_EQ(q->position[1], want.y) << seed;
        EXPECT_FLOAT_EQ(q->position[2], -2.0f) << seed;
        // The normal (0, 0, -1) times the speed of 2 gives -2; the tolerance allows for the
        // precision lost in packing.
        EXPECT_NEAR(q->velocity[2], -2.0f, 1e-3) << "along the first corner's (packed) normal";
        EXPECT_EQ(q->flags & PARTICLE_WORLD_SPACE, 0) << "in emitter space";
    }
}

TEST_F(MeshEmissionTest, TheTreePicksTheTriangleWhenTheDeclarationAsks) {
    WritePtm("box.ptm", {leaf(0, 3)});
    declaration.layer = 0x11;
    ParticleAttachMesh(emitter, box, false);
    ASSERT_NE(emitter->probabilityTree, nullptr);
    servlib::crt_random().seed(8);
    servlib::crt_random_c model(8);
    // Just two values are modelled here: the tree replaces the subset and triangle draws, and a
    // single leaf takes no draw of its own.
    const double a = model.next() / 32767.0, b = model.next() / 32767.0;
    Particle_t* p = Fresh();
    Apply(p, 15, 0, 0);
    // The leaf's payload 3 is used as an index position, not as a triangle number: it names the
    // second triangle, whose corners are at 3, 4 and 5.
    const Vec4_t want = OnTriangle(3, a, b);
    EXPECT_FLOAT_EQ(p->position[0], want.x);
    EXPECT_FLOAT_EQ(p->position[1], want.y);

    // A leaf naming no triangle of the mesh leaves the particle as it was.
    WritePtm("box.ptm", {leaf(0, 400)});
    // Attaching again is what rereads the file, since bit 0x10 is still set in the declaration.
    // The box's two triangles have six index positions, so 400 lies far outside.
    ParticleAttachMesh(emitter, box, false);
    Particle_t* q = Fresh();
    // A value other than the zero Fresh() leaves, so that a write of zeros would also be noticed.
    q->position[0] = 9.0f;
    Apply(q, 15, 0, 0);
    EXPECT_EQ(q->position[0], 9.0f);
}

TEST_F(MeshEmissionTest, AttachDirectionEmissionFollowsTheAttachAxis) {
    ParticleAttachMesh(emitter, box, false);
    Particle_t* p = Fresh();
    p->flags &= ~PARTICLE_WORLD_SPACE;
    // Kind 49 takes the slot in word 0 and the speed in word 1. Slot 1 sits at (0, 2, 0), hence y
    // = 2, and its unturned z axis times 2 gives the velocity.
    Apply(p, 49, 1, 2.0f);
    EXPECT_FLOAT_EQ(p->position[1], 2.0f);
    EXPECT_FLOAT_EQ(p->velocity[2], 2.0f) << "the attach point's z axis";
    EXPECT_EQ(p->flags & PARTICLE_WORLD_SPACE, 0);

    declaration.layer |= 0x4;
    Particle_t* w = Fresh();
    // The flag is cleared first so that finding it set afterwards shows the spawn kind set it,
    // because of layer bit 0x4.
    w->flags &= ~PARTICLE_WORLD_SPACE;
    Apply(w, 49, 1, 3.0f);
    EXPECT_FLOAT_EQ(w->position[1], 2.0f);
    EXPECT_FLOAT_EQ(w->velocity[2], 3.0f);
    EXPECT_NE(w->flags & PARTICLE_WORLD_SPACE, 0);

    // Slot 0 is no attach point: nothing moves.
    Particle_t* none = Fresh();
    Apply(none, 49, 0, 3.0f);
    EXPECT_EQ(none->position[1], 0.0f);
    EXPECT_EQ(none->velocity[2], 0.0f);
}

// An animation that counts its copies, their ends and the time they ran.
class ObjectsTestAnimation_c : public Animation_c {
public:
    // The counters are static because the clones are made and released by the particle code, out
    // of the test's sight. They outlive a test, so whoever uses them resets them first.
    static inline int clones = 0, released = 0;
    static inline double advanced = 0.0;
    bool Advance(double dt) override {
        advanced += dt;
        return false;
    }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override { return out; }
    std::int32_t GetFrameCount() override { return 10; }
    std::int32_t GetBoneCount() override { return 3; }
    const char* GetName() override { return "objects"; }
    Animation_c* Clone() override {
        ++clones;
        return new ObjectsTestAnimation_c;
    }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    // Release deletes the object, so it may be called on clones only; the test's source lives on
    // the stack.
    void Release() override {
        ++released;
        delete this;
    }
};

TEST_F(MeshEmissionTest, GroupsOfMeshAnimationDeclarationsCarryAnInstancePerSlot) {
    MeshInstance_c* skin = MeshInstance_c::Create("skin.cms", 0);
    ASSERT_NE(skin, nullptr);
    ObjectsTestAnimation_c::clones = ObjectsTestAnimation_c::released = 0;
    ObjectsTestAnimation_c::advanced = 0.0;
    ObjectsTestAnimation_c source;
    Effect_t* registered = ParticleDeclaration_New();
    std::strcpy(registered->name, "objects");
    ASSERT_TRUE(ParticleDeclaration_Register(registered));
    // The declaration borrows source and skin: the test takes no extra reference and remains the
    // owner of both.
    registered->meshAnimation = &source;
    registered->mesh = skin;

    Emitter_t* e = Emitter_t::Create();
    ParticleEffect_SetDeclaration(e, registered);
    ParticleEffect_SetActive(e, true);
    e->flags |= EMITTER_ALWAYS_VISIBLE;
    Particle_t* p = ParticleAllocate(e, registered);
    ASSERT_NE(p, nullptr);
    const ParticleGroup_t* g = Particle_GetGroup(p);
    ASSERT_NE(g->objects, nullptr);
    // One particle was allocated, yet the new group gets a clone for each of its 32 slots at once,
    // before the other slots are used.
    EXPECT_EQ(ObjectsTestAnimation_c::clones, 32);
    for (int i = 0; i < 32; ++i) {
        auto* a = static_cast<Animation_c*>(g->objects[i]);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetPlaybackMode(), AnimPlay_Loop);
        // The range follows from GetFrameCount() returning 10. The start frame is not fixed, so
        // only its bounds are checked.
        EXPECT_GE(a->GetFrame(), 0.0f);
        EXPECT_LE(a->GetFrame(), 10.0f);
    }
    ParticlesUpdate(false, 0.25, nullptr);
    // 32 clones advanced by 0.25 each add up to 8. Slots without a live particle are advanced too.
    EXPECT_DOUBLE_EQ(ObjectsTestAnimation_c::advanced, 32 * 0.25) << "every slot runs with the frame";

    // The group's end takes its instances along.
    ParticleFree(p);
    EXPECT_EQ(ObjectsTestAnimation_c::released, 32);

    // An unskinned mesh gets no instances, only the empty block.
    registered->mesh = box;
    Particle_t* q = ParticleAllocate(e, registered);
    ASSERT_NE(Particle_GetGroup(q)->objects, nullptr);
    EXPECT_EQ(Particle_GetGroup(q)->objects[0], nullptr);
    // Still 32, so the second group made no clones even though meshAnimation is still set; the
    // mesh without bones decides.
    EXPECT_EQ(ObjectsTestAnimation_c::clones, 32);
    ParticleFree(q);
    // The borrowed pointers are taken back before the emitter stops and the module shuts down. The
    // declaration stays registered after this test's locals are gone and must not keep pointing at
    // source, nor at meshes whose references belong to the test and its fixture.
    registered->mesh = nullptr;
    registered->meshAnimation = nullptr;
    ParticleEffect_Stop(e, true);
    skin->Release();
}

}  // namespace
