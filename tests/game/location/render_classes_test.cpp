// The game's scene objects and their render classes over meshes our ".cms"
// tool writes: creation by kind, the drawn-this-frame bookkeeping, the
// shadow mask, the clip rule, highlights and the dimming of atoms that hide
// the camera's target; the engine world of a location.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "engine/qvt/camera/scene_camera.h"
#include "engine/qvt/particles/scenefx/scene_particles.h"
#include "engine/qvt/scene/animation.h"
#include "engine/servlib/maths/random.h"
#include "engine/qvt/scene/scene_sound.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "game/atoms/mutator.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/settings.h"
#include "game/location/engine_world.h"
#include "tools/colmesh/colmesh_tool.h"
#include "game/core/debug_draw.h"
#include "game/core/session_port.h"
#include "game/location/game_render_classes.h"
#include "game/location/location_map.h"
#include "game/location/game_scene_objects.h"
#include "game/atoms/mesh_clipper.h"
#include "engine/qvt/scene/col_object.h"
#include "game/core/core_hooks.h"
#include "game/location/location_light.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/game/atoms/atom_fixture.h"

namespace {

using worldtest::make_definition;
using worldtest::test_atom_c;
using worldtest::test_location_c;

const char* const kRenderCubeObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "usemtl a\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
    "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

// An animated test atom (the animated class requires one).
class render_animated_atom_c : public test_atom_c {
public:
    using test_atom_c::test_atom_c;
    bool is_animated() override { return true; }
};

// An atom with a 2-unit box around its origin.
class render_boxed_atom_c : public test_atom_c {
public:
    using test_atom_c::test_atom_c;
    void get_bbox(float out[8]) override {
        // Two corners of four floats, the minimum and then the maximum, with 1 as the fourth
        // component of both. The box is wider than the 0..1 cube mesh, so a ray can cross the box
        // and still miss the mesh.
        const float box[8] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        std::copy(box, box + 8, out);
    }
};

// Ten frames (0..9), time set from outside.
class render_frames_c : public Animation_c {
public:
    // Time counts directly in frames here: from frame 5, a step of 2.0 asks for frame 7. Nothing
    // in this override limits the result or reports the end, so holding at the last frame has to
    // come from the code around it.
    bool Advance(double dt) override {
        SetFrame(GetFrame() + static_cast<float>(dt));
        return true;
    }
    // The bone index is ignored: any bone gets the identity rotation and no translation, so the
    // pose cannot depend on the frame.
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t) override {
        *out = BoneTransform_t{{0, 0, 0, 1}, {0, 0, 0}, 0};
        return out;
    }
    std::int32_t GetFrameCount() override { return 10; }
    std::int32_t GetBoneCount() override { return 1; }
    const char* GetName() override { return "frames"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
};

// Fixture that writes the cube files, rebuilds the scene class registry and starts the core for
// each test. The tests share its one location and one definition, and the atoms made through
// make_atom belong to it.
class RenderClassesTest : public scene_test::MeshFilesTest {
protected:
    void SetUp() override {
        MeshFilesTest::SetUp();
        // The files are written before Start(), and the names used here are the ones the tests
        // pass to the create functions.
        Write("cube.cms", kRenderCubeObj);
        // The same cube with a different last argument. Loading this copy gives the re-export
        // warning that the creation test looks for, while cube.cms serves as the ordinary mesh.
        Write("old.cms", kRenderCubeObj, 0, 0, 0x40);
        // The cube's collision mesh (its outdoor part).
        std::string error;
        ASSERT_TRUE(ColMeshToolBuild({{2, kRenderCubeObj, "cube"}}, root_ + "cubecol.cms", error)) << error;
        Start();
        // Classes left in the registry are removed first, so that the ones made next get their
        // slots from an empty table.
        SceneClassRegistry().DeleteAll();
        // The pointer is not kept because constructing a class enters it in the registry. Made
        // first, it takes slot 0, which the core hook test reads before any hook is installed.
        new DevirObjectClass_LandObject_c();
        game_render_classes_register();
        core = ModuleCore_c::Instance();
        core->ui.reset(new game_ui_port_c());
        GAchtungEnable(true);
        DAchtungRecentTexts().clear();
        // The shared list is emptied before the callback is added, so warned() sees what this test
        // caused and not what an earlier one left behind.
        worldtest::warnings().clear();
        WarningCallbacks().Add(&render_on_warning);
    }
    static void render_on_warning(const char* text) { worldtest::warnings().emplace_back(text); }
    // Matches on a part of the text, so a caller need not know what the warning carries around it.
    static bool warned(const std::string& part) {
        for (const std::string& w : worldtest::warnings())
            if (w.find(part) != std::string::npos) return true;
        return false;
    }
    void TearDown() override {
        // The clip rule test installs the address of a table on its own stack. That table is gone
        // by now, so the pointer is dropped before anything else is taken down.
        set_game_clip_table(nullptr);
        SetGameUiExists(false);
        // Atoms go before their location, because an atom that is destroyed while listed takes
        // itself off the location's drawn list and so needs the location alive.
        atoms.clear();
        location.reset();
        ModuleCore_c::Destroy();
        WarningCallbacks().Remove(&render_on_warning);
        GAchtungEnable(false);
        DevirWorld_c::SetCurrent(nullptr);
        SceneClassRegistry().DeleteAll();
        MeshFilesTest::TearDown();
    }

    // Makes an atom of the given class and kind, kept by the fixture. The returned pointer is
    // borrowed and ends with the entry in atoms. Uids come from the list length, so the first atom
    // gets 1; a slot that was reset still counts, which keeps later uids distinct.
    template <class Atom = test_atom_c>
    Atom* make_atom(std::uint32_t kind) {
        atom_create_params_s p;
        p.definition = definition.get();
        p.location = location.get();
        p.uid = static_cast<std::uint32_t>(atoms.size() + 1);
        atoms.push_back(std::make_unique<Atom>(p, kind));
        return static_cast<Atom*>(atoms.back().get());
    }
    // Draws one object through its class in a fresh queue; the queued items.
    static MeshQueueCounts_t draw(SceneObject_c* object, std::uint32_t pass) {
        // Starting a new queue frame drops what was queued before, so the counts belong to this
        // single call. Tests that draw several objects and count them together start the frame
        // themselves.
        MeshQueueBeginFrame(false);
        object->objectClass->DrawObjects(pass, nullptr, &object, 1);
        return MeshQueueGetCounts();
    }
    static std::int32_t queued(const MeshQueueCounts_t& n) { return n.opaque + n.blended; }

    ModuleCore_c* core = nullptr;
    std::unique_ptr<test_location_c> location = std::make_unique<test_location_c>();
    // Atoms receive this as a bare pointer, so it has to outlive them.
    std::unique_ptr<servlib::storage_folder_c> definition = make_definition("box", "static");
    // Declared last, so that even without TearDown the atoms would be destroyed before the
    // definition and the location they point to.
    std::vector<std::unique_ptr<atom_c>> atoms;
};

// Kinds 0 to 3 pick one of four classes; the values just outside, 4 and -1, must give null and not
// fall back to some class. The static, camera and land creators choose their class without a kind.
TEST_F(RenderClassesTest, CreationChoosesTheClassByKind) {
    atom_c* owner = make_atom(0);
    struct Case {
        std::int32_t kind;
        const char* name;
    };
    for (const Case c : {Case{0, "bridge"}, Case{1, "platform"}, Case{2, "amesh"}, Case{3, "acamcoll"}, Case{4, nullptr},
                         Case{-1, nullptr}}) {
        atom_engine_animmesh_c* mesh = create_atom_animmesh("cube.cms", "", owner, c.kind, true);
        if (c.name == nullptr) {
            EXPECT_EQ(mesh, nullptr) << c.kind;
            continue;
        }
        ASSERT_NE(mesh, nullptr) << c.kind;
        EXPECT_STREQ(mesh->objectClass->GetName(), c.name);
        EXPECT_EQ(mesh->owner, owner);
        // The create function hands back a reference that the caller has to release, here and in
        // the tests below.
        mesh->ReleaseRef();
    }
    atom_engine_staticmesh_c* plain = create_atom_staticmesh("cube.cms", "", owner, false);
    atom_engine_staticmesh_c* camera = create_atom_staticmesh("cube.cms", "", owner, true);
    engine_static_land_object_c* land = create_land_object("cube.cms", "", owner);
    ASSERT_TRUE(plain && camera && land);
    EXPECT_STREQ(plain->objectClass->GetName(), "smesh");
    EXPECT_STREQ(camera->objectClass->GetName(), "scamcoll");
    EXPECT_STREQ(land->objectClass->GetName(), "land");
    // A file that does not exist gives null, so callers have to check the result before using it.
    EXPECT_EQ(create_atom_staticmesh("missing.cms", "", owner, false), nullptr);
    plain->ReleaseRef();
    camera->ReleaseRef();
    land->ReleaseRef();

    // A mesh that asks to be re-exported is reported and used.
    atom_engine_animmesh_c* old = create_atom_animmesh("old.cms", "", owner, 2, false);
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(warned("Please, reexport mesh: old.cms"));
    old->ReleaseRef();

    // The game's instanced class, not the engine's of the same name.
    atom_engine_instmesh_c* inst = create_atom_instmesh();
    EXPECT_EQ(inst->objectClass, game_instmesh_class());
    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(inst->add_instance(owner, "cube.cms", identity));
    // An instance without an owner is accepted and still takes an entry in owners, which keeps
    // that list in step with the instances: two were added, so its size is 2.
    EXPECT_TRUE(inst->add_instance(nullptr, "cube.cms", identity));
    EXPECT_EQ(inst->owners.size(), 2u);
    EXPECT_EQ(inst->owners[0], owner);
    inst->ReleaseRef();
}

TEST_F(RenderClassesTest, AnimationQuestionsFollowTheFrameRange) {
    auto* owner = make_atom<render_animated_atom_c>(1);
    atom_engine_animmesh_c* mesh = create_atom_animmesh("cube.cms", "", owner, 2, false);
    ASSERT_NE(mesh, nullptr);
    // Without an animation the mesh answers as if it had a single frame and stood at its start, so
    // callers need not test for a missing animation first.
    EXPECT_EQ(mesh->anim_frame_count(), 1);
    EXPECT_FLOAT_EQ(mesh->anim_progress(), 0.0f);
    auto* frames = new render_frames_c();
    frames->SetFrameRange(0, 9);
    frames->SetFrame(5.0f);
    mesh->animation = frames;
    EXPECT_EQ(mesh->anim_frame_count(), 10);
    // Progress divides by the number of frames and not by the last frame: 5 / 10 = 0.5. This is
    // why the end of the range, frame 9, reads 0.9 further down and not 1.
    EXPECT_FLOAT_EQ(mesh->anim_progress(), 0.5f);
    EXPECT_FLOAT_EQ(mesh->anim_time_in_range(), 5.0f);

    // Sets the state bit that finishing the animation must clear. Without this call the later
    // check for a cleared bit would hold even if nothing had cleared it.
    owner->activate(ATOM_REASON_ANIMATION);
    float before = 0.0f;
    float after = 0.0f;
    // 5 + 2 = 7 is still inside 0..9, so the owner is not marked finished, but its palette is
    // marked dirty because the pose moved on.
    mesh->advance_animation(2.0, &before, &after);
    EXPECT_FLOAT_EQ(before, 5.0f);
    EXPECT_FLOAT_EQ(after, 7.0f);
    EXPECT_EQ(owner->flags & ATOM_ANIM_FINISHED, 0u);
    EXPECT_NE(owner->flags & ATOM_PALETTE_DIRTY, 0u);
    // 7 + 10 would be 17, past the end of the range. The frame stops at 9, the owner gets
    // ATOM_ANIM_FINISHED and loses its animation reason.
    mesh->advance_animation(10.0, &before, &after);
    EXPECT_FLOAT_EQ(after, 9.0f);  // held at the last frame
    EXPECT_NE(owner->flags & ATOM_ANIM_FINISHED, 0u);
    EXPECT_EQ(owner->state_flags & ATOM_REASON_ANIMATION, 0u);
    mesh->anim_jump_to_end();
    EXPECT_FLOAT_EQ(mesh->anim_progress(), 0.9f);

    // A random frame of frames 2..9 from the C library generator seeded
    // 12345: its next values are 7584 and 19164 (computed apart).
    const std::uint32_t saved = servlib::crt_random().state();
    servlib::crt_random().seed(12345);
    // With the range 2..9 a drawn value r maps to 2 + 7 * r / 32767, so both ends can be reached.
    // 7584 gives about 3.620 and 19164 about 6.094; the order of the two values matters.
    frames->SetFrameRange(2, 9);
    for (const double r : {7584.0, 19164.0}) {
        mesh->anim_random_frame();
        EXPECT_NEAR(frames->GetFrame(), 2.0 + 7.0 * r / 32767.0, 1e-5) << r;
    }
    servlib::crt_random().seed(saved);
    mesh->ReleaseRef();
}

TEST_F(RenderClassesTest, DrawnListMarksOwnersOverFrames) {
    atom_c* a = make_atom(0);
    atom_c* b = make_atom(0);
    atom_c* hidden = make_atom(0);
    hidden->flags |= ATOM_HIDDEN;
    SceneObject_c* meshes[3] = {create_atom_staticmesh("cube.cms", "", a, false),
                                create_atom_staticmesh("cube.cms", "", b, false),
                                create_atom_staticmesh("cube.cms", "", hidden, false)};
    // The three meshes were made by the same function and share a class, so one DrawObjects call
    // can take them together.
    SceneObjectClass_c* cls = meshes[0]->objectClass;

    MeshQueueBeginFrame(false);
    location->begin_drawn_frame();
    cls->DrawObjects(2, nullptr, meshes, 3);
    EXPECT_EQ(queued(MeshQueueGetCounts()), 2);  // the hidden owner draws nothing
    ASSERT_EQ(location->drawn_list().size(), 2u);
    EXPECT_NE(a->flags & ATOM_DRAWN, 0u);
    // A hidden owner is skipped by the bookkeeping as well as by the queue: it gets neither flag
    // and no place in the list.
    EXPECT_EQ(hidden->flags & (ATOM_DRAWN | ATOM_MOVED), 0u);
    const std::size_t capacity = location->drawn_list().capacity();
    // Two entries leave room for exactly 1025. The number is compared again after the next frame
    // starts, to show that emptying the list keeps its storage.
    EXPECT_EQ(capacity, 1u + 1024u);

    // The next frame draws only b: a keeps "not drawn again".
    location->begin_drawn_frame();
    EXPECT_TRUE(location->drawn_list().empty());
    EXPECT_EQ(location->drawn_list().capacity(), capacity);
    // Starting a frame turns ATOM_DRAWN into ATOM_MOVED on the atoms that were listed, and drawing
    // an atom turns it back. After the draws below, b has ATOM_DRAWN again, while a, drawn in the
    // last frame but not in this one, is left with ATOM_MOVED.
    EXPECT_EQ(a->flags & (ATOM_DRAWN | ATOM_MOVED), ATOM_MOVED);
    cls->DrawObjects(2, nullptr, &meshes[1], 1);
    cls->DrawObjects(1, nullptr, &meshes[1], 1);  // a second pass lists it once
    EXPECT_EQ(location->drawn_list().size(), 1u);
    EXPECT_EQ(b->flags & (ATOM_DRAWN | ATOM_MOVED), ATOM_DRAWN);
    EXPECT_EQ(a->flags & (ATOM_DRAWN | ATOM_MOVED), ATOM_MOVED);

    // An owner that goes while listed leaves the list.
    for (SceneObject_c* m : meshes) m->ReleaseRef();
    atoms[1].reset();
    EXPECT_TRUE(location->drawn_list().empty());
}

TEST_F(RenderClassesTest, ShadowMaskKeepsKindsOutOfTheShadowPassOnly) {
    // With mask 1 the atom of kind 0 is kept out and the one of kind 3 is not. Pass 1 is the
    // shadow pass and pass 2 the colour pass, where the masked atom must still be queued.
    location->shadow_mask = 1;  // "noshadowmask" 1: kind 0
    atom_c* still = make_atom(0);
    atom_c* army = make_atom(3);
    SceneObject_c* a = create_atom_staticmesh("cube.cms", "", still, false);
    SceneObject_c* b = create_atom_staticmesh("cube.cms", "", army, false);
    location->begin_drawn_frame();
    EXPECT_EQ(queued(draw(a, 1)), 0);
    EXPECT_EQ(location->drawn_list().size(), 1u);  // yet drawn
    EXPECT_EQ(queued(draw(b, 1)), 1);
    EXPECT_EQ(queued(draw(a, 2)), 1);
    a->ReleaseRef();
    b->ReleaseRef();
}

TEST_F(RenderClassesTest, ClipRuleSparesOnlyAChessPiecesAnimatedMesh) {
    // The configuration is global, so it is emptied before the one entry this test needs is added,
    // and emptied again at the end. The entry must be in place before the table loads, since
    // load() takes no argument and reads from there.
    game_config().config_table().clear();
    game_config().config_table().add_block(u"gamecamera")->add_block(u"ClipDist")->add_block(u"all")->add_par(
        u"Model", u"10,10,10");
    clip_dist_table_c table;
    table.load();
    set_game_clip_table(&table);
    SetGameUiExists(true);
    // Elements 12 to 14 of the camera matrix are its position, so this moves the eye 100 along x,
    // far beyond the 10 given in the configuration.
    core->camera.world[12] = 100.0f;  // far from the cube at the origin
    core->shadow_resolution = 512;

    // The exemption needs both conditions: an atom of kind 12 and its animated mesh. The other two
    // meshes each lack one of them, the static mesh of the same atom and the animated mesh of an
    // atom of kind 1.
    auto* piece = make_atom<render_animated_atom_c>(12);
    auto* mesh_anim = create_atom_animmesh("cube.cms", "", piece, 2, false);
    auto* mesh_static = create_atom_staticmesh("cube.cms", "", piece, false);
    auto* other = make_atom<render_animated_atom_c>(1);
    auto* other_anim = create_atom_animmesh("cube.cms", "", other, 2, false);
    ASSERT_TRUE(mesh_anim && mesh_static && other_anim);
    // The three meshes share one slot, so a difference in the results cannot come from the slot.
    mesh_anim->clip_slot = 3;
    mesh_static->clip_slot = 3;
    other_anim->clip_slot = 3;

    EXPECT_EQ(queued(draw(mesh_anim, 1)), 1);
    // Drawing in pass 1 asks the rule and stores the answer on the owner as ATOM_STATE_CLIPPED, so
    // the order of the passes in these checks matters.
    EXPECT_EQ(queued(draw(other_anim, 1)), 0);
    EXPECT_NE(other->state_flags & ATOM_STATE_CLIPPED, 0u);
    EXPECT_EQ(queued(draw(other_anim, 2)), 0);  // the bit set in pass 1 holds
    EXPECT_EQ(queued(draw(mesh_static, 1)), 0);
    EXPECT_NE(piece->state_flags & ATOM_STATE_CLIPPED, 0u);

    core->camera.world[12] = 0.0f;  // near: the rule declines, the bit clears
    EXPECT_EQ(queued(draw(other_anim, 1)), 1);
    EXPECT_EQ(other->state_flags & ATOM_STATE_CLIPPED, 0u);
    SetGameUiExists(false);  // no game UI: never asked
    core->camera.world[12] = 100.0f;
    EXPECT_EQ(queued(draw(other_anim, 1)), 1);
    for (SceneObject_c* m : {static_cast<SceneObject_c*>(mesh_anim), static_cast<SceneObject_c*>(mesh_static),
                             static_cast<SceneObject_c*>(other_anim)})
        m->ReleaseRef();
    game_config().config_table().clear();
}

TEST_F(RenderClassesTest, HighlightOnlyInTheColourPass) {
    atom_c* owner = make_atom(0);
    owner->flags |= ATOM_HIGHLIGHTED;
    owner->highlight_color = 0xFF123456u;
    auto* mesh = create_atom_staticmesh("cube.cms", "", owner, false);
    // The owner is already marked as highlighted here, so the zero comes from the pass and not
    // from a missing flag.
    EXPECT_EQ(draw(mesh, 1).highlight, 0);
    const MeshQueueCounts_t n = draw(mesh, 2);
    EXPECT_GT(n.highlight, 0);
    EXPECT_EQ(MeshQueueHighlightItems()[0].packed >> 24, 1u);
    // Just the low 24 bits are compared: the colour 0x123456 has to arrive, while the top byte of
    // the instance colour is left open.
    EXPECT_EQ(mesh->instance->colour & 0xFFFFFFu, 0x123456u);
    // The colour stays set on the owner; clearing the flag alone must be enough to end the
    // highlight.
    owner->flags &= ~ATOM_HIGHLIGHTED;
    EXPECT_EQ(draw(mesh, 2).highlight, 0);
    mesh->ReleaseRef();
}

// The function and text of each warning on "QXE".
class render_warning_log_c final : public zv::ILogTracer {
public:
    // Keeps a record only if it is a warning on that channel, as "function: text". A null channel
    // is skipped and a null function becomes an empty string, since building a string from a null
    // pointer is undefined.
    void write(const zv::LogRecord& r) override {
        if (r.level == zv::LOG_WARNING && r.channel != nullptr && std::u16string(r.channel) == u"QXE")
            seen.emplace_back(std::u16string(r.function != nullptr ? r.function : u"") + u": " + r.text);
    }
    void writeNested(const zv::LogRecord& r) override { write(r); }
    std::vector<std::u16string> seen;
};

// A draw that fills the frame's table of blended meshes is reported as a
// warning on "QXE" naming the class's draw, and the drawing goes on.
TEST_F(RenderClassesTest, AFullBlendedTableIsReportedAndTheFrameGoesOn) {
    struct Case {
        bool animated;
        const char16_t* warning;
    };
    for (const Case c : {Case{false, u"atom_staticmesh_class_c::Draw: too much blended meshes in frame"},
                         Case{true, u"atom_animmesh_class_c::Draw: too much blended meshes in frame"}}) {
        SCOPED_TRACE(c.animated);
        // Made inside the loop, so each case starts with no records, and alive until the last draw
        // of that case.
        render_warning_log_c log;
        atom_c* owner = c.animated ? make_atom<render_animated_atom_c>(1) : make_atom(0);
        // The two create functions return different pointer types, and the conditional operator
        // needs a common one, hence the cast to the shared base.
        SceneStaticMesh_c* mesh =
            c.animated ? static_cast<SceneStaticMesh_c*>(create_atom_animmesh("cube.cms", "", owner, 2, false))
                       : create_atom_staticmesh("cube.cms", "", owner, false);
        ASSERT_NE(mesh, nullptr);
        mesh->instance->SetAlpha(0.5f);  // drawn blended
        // The same mesh is repeated 2046 times, which is enough because the table counts draws and
        // not distinct objects. This many must still fit without a warning.
        std::vector<SceneObject_c*> many(2046, mesh);
        MeshQueueBeginFrame(false);
        mesh->objectClass->DrawObjects(2, nullptr, many.data(), static_cast<std::int32_t>(many.size()));
        EXPECT_TRUE(log.seen.empty());
        // The 2047th fills the table; the class goes on with the next.
        SceneObject_c* two[] = {mesh, mesh};
        // The queue frame is not restarted, so these two add to the 2046 already there. The first
        // one brings the warning. Just the first record is compared, so the second mesh may add
        // another.
        mesh->objectClass->DrawObjects(2, nullptr, two, 2);
        ASSERT_FALSE(log.seen.empty());
        EXPECT_EQ(log.seen[0], c.warning);
        mesh->ReleaseRef();
    }
}

TEST_F(RenderClassesTest, AClipperPlaneReachesTheInstanceAndLeavesWithIt) {
    atom_c* owner = make_atom(0);
    atom_c* cut = make_atom(0);
    auto* mesh = create_atom_staticmesh("cube.cms", "", cut, false);
    auto* master = new mesh_clipper_master_c(cut);
    // The plane reaches the instance with its signs turned: (0, 1, 0, -2) is expected there as b =
    // -1 and d = 2, and a later d of -5 as 5.
    master->set_plane(Plane_t{0.0f, 1.0f, 0.0f, -2.0f});
    master->make_slave();
    owner->attach_clipper(master);
    // The owner holds the clipper once it is attached, so the test gives up its own reference.
    // From here the pointer is good only while the owner keeps the clipper attached.
    master->drop_reference();
    draw(mesh, 2);
    ASSERT_NE(mesh->instance->clipPlane, nullptr);
    EXPECT_FLOAT_EQ(mesh->instance->clipPlane->b, -1.0f);
    EXPECT_FLOAT_EQ(mesh->instance->clipPlane->d, 2.0f);
    const Plane_t* record = mesh->instance->clipPlane;
    master->set_plane(Plane_t{0.0f, 1.0f, 0.0f, -5.0f});
    // The changed plane is passed on by stepping the owner's clipper before the next draw. The
    // draw then updates the existing record in place, so its address stays the same.
    owner->step_clipper();
    draw(mesh, 2);
    EXPECT_EQ(mesh->instance->clipPlane, record);  // made once
    EXPECT_FLOAT_EQ(mesh->instance->clipPlane->d, 5.0f);
    // Detaching the cut atom alone is not what the check looks at: the instance's pointer is
    // expected to be null after the following draw.
    cut->detach_clipper();
    draw(mesh, 2);
    EXPECT_EQ(mesh->instance->clipPlane, nullptr);
    mesh->ReleaseRef();
    // The master's release takes the cut atom out of the location, which
    // then deletes it.
    owner->detach_clipper();
    EXPECT_NE(cut->flags & ATOM_REMOVED, 0u);
    // The fixture's pointer lets go of the atom without deleting it. Left in the list, the atom
    // would be deleted a second time when the fixture clears it.
    for (std::unique_ptr<atom_c>& kept : atoms)
        if (kept.get() == cut) static_cast<void>(kept.release());
}

TEST_F(RenderClassesTest, DimmingInstallsThenRearmsItsMutator) {
    // In an arena the check works without a mesh, so null is passed throughout this test.
    // Elsewhere a null mesh makes the answer false, as the next test shows.
    location->flags |= LOCATION_ARENA;
    atom_c* atom = make_atom<render_boxed_atom_c>(0);
    core->camera_target[0] = core->camera_target[1] = core->camera_target[2] = 0.0f;
    struct Case {
        std::uint32_t options;
        float eye[3];
        bool hides;
    };
    // The cases run in order and build on each other, since the atom is the same throughout. The
    // second and third eyes differ only in the sign of y: seen from the target, the unit direction
    // has a height of -0.7071 in one and +0.7071 in the other.
    const Case cases[] = {
        {0, {0.0f, 5.0f, -5.0f}, false},                  // the option is off
        {CORE_OPTION_DIMMING, {0.0f, -5.0f, -5.0f}, false},  // below the target: dot < 0.7071
        {CORE_OPTION_DIMMING, {0.0f, 5.0f, -5.0f}, true},
        {CORE_OPTION_DIMMING, {0.0f, 5.0f, -5.0f}, true},  // again: re-armed
    };
    mutator_c* first = nullptr;
    for (const Case& c : cases) {
        core->options = c.options;
        for (int i = 0; i < 3; ++i) core->camera.world[12 + i] = c.eye[i];
        EXPECT_EQ(atom_dimming_check(*atom, nullptr), c.hides) << c.eye[1];
        // Remembers the mutator from the first case that dims, so that the repeated case can be
        // shown to reuse the same object.
        if (c.hides && first == nullptr) first = atom->mutator(MUTATOR_DIMMING);
    }
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<mutator_dimming_c*>(first), nullptr);
    EXPECT_EQ(atom->mutator(MUTATOR_DIMMING), first);  // re-armed, not replaced
    // Options and camera still stand as in the last case, which dimmed, so the false result comes
    // from this flag alone.
    atom->flags |= ATOM_NEVER_DIM;
    EXPECT_FALSE(atom_dimming_check(*atom, nullptr));
    auto* dimming = dynamic_cast<mutator_dimming_c*>(first);
    EXPECT_EQ(dimming->target(), 0.3f);
    EXPECT_EQ(dimming->fade(), 0.3f);
    EXPECT_EQ(dimming->delay(), 0.0f);
}

// Away from an arena the atom's mesh must stand between the camera and the
// target: a ray against its collision mesh, in the mesh's own frame.
TEST_F(RenderClassesTest, DimmingAwayFromAnArenaCastsARayAtTheMesh) {
    core->options = CORE_OPTION_DIMMING;
    struct Case {
        const char* what;
        float offset;  // the mesh moved by (offset, offset, 0)
        float eye[3];
        float target[3];
        bool with_mesh;
        bool hides;
    };
    // The atom's box is -1..1; the cube 0..1 (moved: -0.75..0.25).
    const Case cases[] = {
        {"through the cube", 0.0f, {0.5f, 0.5f, -5.0f}, {0.5f, 0.5f, 3.0f}, true, true},
        {"through the box beside the cube", 0.0f, {-0.5f, -0.5f, -5.0f}, {-0.5f, -0.5f, 3.0f}, true, false},
        {"through the moved cube", -0.75f, {-0.5f, -0.5f, -5.0f}, {-0.5f, -0.5f, 3.0f}, true, true},
        {"the target before the cube", 0.0f, {0.5f, 0.5f, -5.0f}, {0.5f, 0.5f, -0.5f}, true, false},
        {"no mesh to ask", 0.0f, {0.5f, 0.5f, -5.0f}, {0.5f, 0.5f, 3.0f}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new atom for each case, so a dimming mutator installed by one case cannot be found in
        // the next.
        atom_c* atom = make_atom<render_boxed_atom_c>(0);
        atom_engine_staticmesh_c* mesh = create_atom_staticmesh("cube.cms", "cubecol.cms", atom, false);
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(mesh->colMesh, nullptr);
        D3DXMATRIX m;
        // In the moved case the ray at x = -0.5 becomes -0.5 + 0.75 = 0.25 in the mesh's frame,
        // inside the cube's 0..1. Tested without the mesh's transform it would miss.
        platform::D3DXMatrixTranslation(&m, c.offset, c.offset, 0.0f);
        mesh->SetTransform(&m);
        for (int i = 0; i < 3; ++i) {
            core->camera.world[12 + i] = c.eye[i];
            core->camera_target[i] = c.target[i];
        }
        EXPECT_EQ(atom_dimming_check(*atom, c.with_mesh ? mesh : nullptr), c.hides);
        auto* dimming = dynamic_cast<mutator_dimming_c*>(atom->mutator(MUTATOR_DIMMING));
        EXPECT_EQ(dimming != nullptr, c.hides);
        if (dimming != nullptr) {
            // Away from an arena the dimming waits with a delay of 2, against 0 in the arena test.
            EXPECT_EQ(dimming->delay(), 2.0f);
        }
        mesh->ReleaseRef();
    }
}

TEST_F(RenderClassesTest, EngineWorldTakesASerialAndResetsItsTiles) {
    // Constructing a world makes it the current one and gives it the next serial, so a second
    // world takes over from the first with a serial one higher.
    auto* first = new engine_world_c(2, 3);
    EXPECT_EQ(DevirWorld_c::Current(), first);
    EXPECT_EQ(engine_world_c::current_serial(), first->serial());
    auto* second = new engine_world_c(1, 1);
    EXPECT_EQ(second->serial(), first->serial() + 1);
    EXPECT_EQ(DevirWorld_c::Current(), second);
    // The first world is released after the second became current, so its going must not disturb
    // the current one.
    first->ReleaseRef();
    // Each locked tile is handed back with an unlock; the count of locked tiles is compared with 0
    // at the end of the test.
    DevirLandObject_c* land = second->LockTileLandObject(0, 0);
    ASSERT_NE(land, nullptr);
    EXPECT_EQ(land->textureIndex, -1);
    second->UnlockTileLandObject(land, false);

    // Rebuilt in place: same object, same references, the new size.
    const std::int32_t refs = second->refCount;
    second->recreate(4, 2);
    EXPECT_EQ(second->refCount, refs);
    EXPECT_EQ(second->TilesX(), 4);
    EXPECT_EQ(second->TilesZ(), 2);
    EXPECT_EQ(DevirWorld_c::Current(), second);
    for (std::int32_t z = 0; z < 2; ++z)
        for (std::int32_t x = 0; x < 4; ++x) {
            DevirLandObject_c* tile = second->LockTileLandObject(x, z);
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->textureIndex, -1);
            second->UnlockTileLandObject(tile, false);
        }
    EXPECT_EQ(second->CountLockedTiles(), 0);
    second->ReleaseRef();
}

// Debug drawing's ground ring stands on the current engine world's heights
// once the world is installed: 0 without a world.
TEST_F(RenderClassesTest, TheDebugGroundRingStandsOnTheCurrentEngineWorld) {
    struct Heights final : debug_draw_port_c {
        std::vector<float> ys;
        void vertex(float, float y, float) override { ys.push_back(y); }
    };
    Heights heights;
    // This port and the height hook that world_install() sets are global, and the port is a local
    // object, so both are reset at the end of the test.
    set_debug_draw_port(&heights);
    world_install();
    DevirWorld_c::SetCurrent(nullptr);
    debug_draw_ground_ring(1.0f, 1.0f, 1.0f, 0xFFFFFFFF);
    ASSERT_FALSE(heights.ys.empty());
    EXPECT_NEAR(heights.ys.front(), 0.0f, 0.05f);  // no world

    auto* ground = new engine_world_c(2, 2);
    // Fills the whole height grid with 160, which the ring must show as 10: one world unit is 16
    // steps of the stored height.
    std::fill(ground->Heights(), ground->Heights() + ground->HeightsWidth() * ground->HeightsDepth(),
              std::int16_t{160});
    DevirWorld_c::SetCurrent(ground);
    heights.ys.clear();
    debug_draw_ground_ring(1.0f, 1.0f, 1.0f, 0xFFFFFFFF);
    ASSERT_FALSE(heights.ys.empty());
    for (float y : heights.ys) EXPECT_NEAR(y, 10.0f, 0.05f);
    // The current world is cleared before the reference is released, so that nothing can look up
    // heights in a world that is gone.
    DevirWorld_c::SetCurrent(nullptr);
    ground->ReleaseRef();
    set_debug_draw_port(nullptr);
    set_debug_ground_height_hook(nullptr);
}

// The core's scene-class hook the world installs: the game's whole class set
// in place of whatever was registered, the shadow pass's classes flagged,
// the collision classes at their scene classes' slots, the core's masks;
// the game's atom mesh objects are made on it; a second run
// gives the same set.
TEST_F(RenderClassesTest, TheCoreHookRegistersTheGameClassSet) {
    CoreHooks().register_scene_classes = nullptr;
    core->register_scene_classes();  // no hook: nothing changes
    EXPECT_EQ(SceneClassRegistry().GetClassByIndex(0)->GetName(), std::string("landobject"));
    world_install();
    ASSERT_EQ(CoreHooks().register_scene_classes, &game_scene_classes_register);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Constructing it is enough to register it. Its name is missing from the expected list
        // below, so the registration must have removed it.
        new atom_staticmesh_class_c("stale");  // taken away by the registration
        // Cleared before each run, so the masks checked below were written by this run and not
        // left by the one before.
        core->scene_masks = {};
        core->register_scene_classes();
        // The names are in slot order, not just in any order: the loop below walks the slots
        // upwards and passes over empty ones.
        const std::vector<std::string> expected{"landobject", "sound", "light", "particles", "attractor", "amesh",
                                                "bridge", "platform", "acamcoll", "smesh", "scamcoll", "lvls", "pfo",
                                                "dfrg", "decl", "land", "instancedmesh", "mesh", "staticmesh", "camera"};
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < ObjectClassRegistrator_c::kMaxClasses; ++i)
            if (SceneObjectClass_c* c = SceneClassRegistry().GetClassByIndex(i)) names.emplace_back(c->GetName());
        EXPECT_EQ(names, expected);
        const auto index = [](const char* name) { return SceneClassRegistry().GetClass(name)->GetIndex(); };
        const auto bit = [](const char* name) { return SceneClassRegistry().GetClass(name)->GetBit(); };

        std::uint32_t flagged = 0;
        for (const char* name : {"amesh", "bridge", "smesh", "land", "lvls", "platform", "acamcoll", "scamcoll",
                                 "mesh", "staticmesh"})
            flagged |= bit(name);
        // Compared for equality, so a class outside the list that joined the mask would fail this
        // as surely as a missing one.
        EXPECT_EQ(SceneGetClassFlagMask(), flagged);
        for (const char* name : {"pfo", "dfrg", "decl"})
            EXPECT_EQ(SceneClassRegistry().GetClass(name)->GetFlags() & 0x3000u, 0x3000u) << name;
        EXPECT_EQ(SceneClassRegistry().GetClass("instancedmesh"), game_instmesh_class());

        struct Collision {
            const char* scene;
            const char* name;
        };
        for (const Collision c : {Collision{"amesh", "colmesh"}, Collision{"bridge", "colbridge"},
                                  Collision{"smesh", "staticcolmesh"}, Collision{"lvls", "collvls"},
                                  Collision{"platform", "colplatfrm"}, Collision{"land", "colland"},
                                  Collision{"acamcoll", "colland"}, Collision{"scamcoll", "colland"},
                                  Collision{"landobject", "collandobject"}}) {
            // A collision class sits at the same index as its scene class, which is how one leads
            // to the other. The lookup goes by index because a name would not be enough: "colland"
            // stands at three different slots.
            SceneObjectClass_c* col = ColClassRegistry().GetClassByIndex(index(c.scene));
            ASSERT_NE(col, nullptr) << c.scene;
            EXPECT_STREQ(col->GetName(), c.name);
        }
        for (const char* engine_class : {"sound", "light", "particles", "attractor", "camera"})
            EXPECT_EQ(ColClassRegistry().GetClassByIndex(index(engine_class)), nullptr) << engine_class;
        // The engine's own classes keep their flags (cameras and emitters
        // never enter the tile grid).
        for (const auto& [name, flags] : {std::pair<const char*, std::uint32_t>{"sound", 0x422u}, {"particles", 0xA3u},
                                          {"attractor", 0xA1u}, {"camera", 0x420u}})
            EXPECT_EQ(SceneClassRegistry().GetClass(name)->GetFlags(), flags) << name;

        EXPECT_EQ(core->scene_masks.landobject, bit("landobject"));
        EXPECT_EQ(core->scene_masks.amesh, bit("amesh"));
        EXPECT_EQ(core->scene_masks.smesh_land, bit("smesh") | bit("land"));
        EXPECT_EQ(core->scene_masks.bridge, bit("bridge"));
        EXPECT_EQ(core->scene_masks.acamcoll, bit("acamcoll"));
        EXPECT_EQ(core->scene_masks.scamcoll, bit("scamcoll"));
        EXPECT_EQ(core->scene_masks.platform, bit("platform"));
        EXPECT_EQ(core->scene_masks.lvls, bit("lvls"));
    }

    // What a location's modelled atoms make stands on it.
    atom_c* owner = make_atom(0);
    atom_engine_staticmesh_c* plain = create_atom_staticmesh("cube.cms", "", owner, false);
    atom_engine_animmesh_c* animated = create_atom_animmesh("cube.cms", "", owner, 2, false);
    engine_static_land_object_c* land = create_land_object("cube.cms", "", owner);
    ASSERT_TRUE(plain && animated && land);
    EXPECT_STREQ(plain->objectClass->GetName(), "smesh");
    EXPECT_STREQ(animated->objectClass->GetName(), "amesh");
    EXPECT_STREQ(land->objectClass->GetName(), "land");
    plain->ReleaseRef();
    animated->ReleaseRef();
    land->ReleaseRef();

    // So do the engine's emitters, effects, attractors and named cameras,
    // which find their classes by name (a missing class is fatal).
    auto* emitter = new SceneSound_c();
    EXPECT_STREQ(emitter->objectClass->GetName(), "sound");
    emitter->ReleaseRef();
    Effect_t smoke;
    // Starts from an empty record table, and the pool must exist before a system is made. The
    // record is given the address of a local effect, and the table is freed again before that
    // local ends.
    ParticleFreeRecords();
    ParticleInsertRecord("smoke.ptc", &smoke, Vec4_t{-1, 0, -1, 0}, Vec4_t{1, 1, 1, 0});
    SceneParticlePoolCreate();
    SceneParticleSystem_c* particles = SceneParticleSystemCreate("smoke.ptc");
    ASSERT_NE(particles, nullptr);
    EXPECT_STREQ(particles->objectClass->GetName(), "particles");
    particles->ReleaseRef();
    SceneAttractor_c* attractor = SceneAttractorCreate(4.0f, 1.0f, 0.5f, true);
    ASSERT_NE(attractor, nullptr);
    EXPECT_STREQ(attractor->objectClass->GetName(), "attractor");
    attractor->ReleaseRef();
    CameraMatrices_t shown;
    CameraMatrices_t::Reset(&shown);
    auto* camera = new SceneCameraView_c("intro", shown, 3.0f, 2.0, SceneCameraMode_Single);
    EXPECT_STREQ(camera->objectClass->GetName(), "camera");
    EXPECT_EQ(SceneCameraFind("intro"), camera);
    camera->ReleaseRef();
    ParticleEffect_DestroyAll();
    SceneParticlePoolDestroy();
    ParticleFreeRecords();

    // The index is read while the class is still registered, since after the next call there is no
    // class to ask for it.
    const std::int32_t land_index = SceneClassRegistry().GetClass("land")->GetIndex();
    game_scene_classes_unregister();
    EXPECT_EQ(SceneClassRegistry().GetClassByIndex(0), nullptr);
    EXPECT_EQ(ColClassRegistry().GetClassByIndex(land_index), nullptr);
    EXPECT_EQ(SceneGetClassFlagMask(), 0u);
}

}  // namespace

namespace {

// The cursor pick over a current location: the atom whose mesh the mouse
// ray meets first, or the ground.
TEST_F(RenderClassesTest, TheCursorPickFindsTheAtomUnderTheMouse) {
    // Installing sets the hook that register_scene_classes() calls, so it must come first; without
    // a hook that call changes nothing.
    world_install();
    core->register_scene_classes();
    // The location has its engine world after being activated, so the pointer is fetched
    // afterwards.
    location->activate(0);
    engine_world_c* world = location->engine_world();
    ASSERT_NE(world, nullptr);
    atom_c* still = make_atom(0);
    atom_c* moving = make_atom<render_animated_atom_c>(1);
    atom_engine_staticmesh_c* plain = create_atom_staticmesh("cube.cms", "cubecol.cms", still, false);
    atom_engine_animmesh_c* animated = create_atom_animmesh("cube.cms", "cubecol.cms", moving, 2, false);
    ASSERT_TRUE(plain && animated);
    // Puts a mesh in the world at height 1030. The mesh joins the world, gets its transform and is
    // then moved to the place that transform gives; its collision is made last, when the position
    // is final.
    const auto stand = [world](SceneSpotlitObject_c* mesh, float x, float z) {
        D3DXMATRIX m;
        platform::D3DXMatrixTranslation(&m, x, 1030.0f, z);
        world->AddLightObject(mesh);
        mesh->SetTransform(&m);
        world->MoveObject(mesh);
        mesh->CreateCollision();
    };
    stand(plain, 10.0f, 10.0f);
    stand(animated, 20.0f, 20.0f);
    struct case_s {
        const char* what;
        float x, z;
        bool hit;
        atom_c* atom;
        float y;  // of the point hit
    };
    // The rays start at y = 1100 and point straight down. The cubes cover 10..11 and 20..21 in x
    // and z, with tops at 1030 + 1 = 1031. The third ray misses both and meets the ground at 1024:
    // that still counts as a hit, but with no atom.
    const case_s cases[] = {
        {"the static mesh", 10.5f, 10.5f, true, still, 1031.0f},
        {"the animated mesh", 20.25f, 20.75f, true, moving, 1031.0f},
        {"the ground", 40.0f, 40.0f, true, nullptr, 1024.0f},
    };
    for (const case_s& c : cases) {
        SCOPED_TRACE(c.what);
        core->pick_ray = core_ray_s{{c.x, 1100.0f, c.z, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}};
        location->update_pick();
        EXPECT_EQ((location->flags & LOCATION_PICK_HIT) != 0, c.hit);
        EXPECT_EQ(location->picked_atom(), c.atom);
        EXPECT_NEAR(location->pick_point()[1], c.y, 1e-3f);
    }
    // An atom that goes is no longer the picked one.
    core->pick_ray = core_ray_s{{10.5f, 1100.0f, 10.5f, 1.0f}, {0.0f, -1.0f, 0.0f, 0.0f}};
    location->update_pick();
    ASSERT_EQ(location->picked_atom(), still);
    // The meshes leave the world before their owners are destroyed. The pick is not updated again
    // before the check, so it is the atom's going that must clear the picked pointer.
    world->RemoveObject(plain);
    world->RemoveObject(animated);
    atoms.clear();
    EXPECT_EQ(location->picked_atom(), nullptr);
    location->deactivate();
}

}  // namespace
