// Mesh instances over meshes our ".cms" tool writes from small OBJ texts:
// creation and the mesh reference, the pools, transforms and bounds, the
// palette, opacity and part visibility, lights, attach points, spheres and
// vertex sampling.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_parts.h"
#include "engine/qvt/scene/scene_light.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A box 2 x 1 x 4 from (-1, 0, -2) in two fragments (materials "a", "b").
const char* const kInstanceBoxObj =
    "v -1 0 -2\nv 1 0 -2\nv 1 1 -2\nv -1 1 -2\n"
    "v -1 0 2\nv 1 0 2\nv 1 1 2\nv -1 1 2\n"
    "vn 0 0 -1\nvn 0 0 1\n"
    "usemtl a\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n"
    "usemtl b\nf 5//2 6//2 7//2\nf 5//2 7//2 8//2\n"
    "sphere 0 0 0 0 1\nsphere 1 1 0 0 0.5\nsphere 2 0 1 0 0.25\n"
    "attach 0 0 0 0 0 0 0 0 1\n"
    "attach 1 1 0 2 0 0 0 0 1\n";

// Skinned: one triangle; vertex 1 blends bones 1 and 2, vertex 3 bone 2 and
// the world entry (blend slot 2 maps to no bone).
const char* const kInstanceSkinObj =
    "vb 0 1 0 0 200 55 0 0\nv 1 0.5 0.25\n"
    "vb 1 0 0 0 255 0 0 0\nv 0 1 0\n"
    "vb 1 2 0 0 128 127 0 0\nv 0.5 0 1\n"
    "vn 0 1 0\n"
    "f 1//1 2//1 3//1\n"
    "attach 2 2 0 1 0 0 0 0 1\n";

class InstanceTestAnimation_c : public Animation_c {
public:
    bool Advance(double) override { return false; }
    // Gives no rotation and an x offset equal to the bone index: bone 0 stays at the origin, bone
    // 2 sits at x = 2.
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override {
        *out = BoneTransform_t{{0, 0, 0, 1}, {static_cast<float>(bone), 0, 0}, 0};
        return out;
    }
    std::int32_t GetFrameCount() override { return 1; }
    std::int32_t GetBoneCount() override { return 3; }
    const char* GetName() override { return "test"; }
    Animation_c* Clone() override { return nullptr; }
    // Hands out the address of the public member, so a test can edit box between two UpdatePalette
    // calls and the next call sees the change.
    const BoundingBox_t* GetBox() override { return &box; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    BoundingBox_t box{{-5, -5, -5, 1}, {5, 5, 5, 1}};
};

class MeshInstanceTest : public scene_test::MeshFilesTest {};

// The D3DX layout multiplies row vectors, so the offset lands in _41, _42 and _43, the elements
// the tests below read back.
D3DXMATRIX InstanceTestTranslation(float x, float y, float z) {
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

TEST_F(MeshInstanceTest, AnInstanceHoldsItsMeshUntilItGoes) {
    Write("box.cms", kInstanceBoxObj, 0);
    Start();
    // A file that cannot be found gives null and no instance, so callers must test the result.
    EXPECT_EQ(MeshInstance_c::Create("missing.cms", 0), nullptr);
    MeshInstance_c* a = MeshInstance_c::Create("box.cms", 0);
    ASSERT_NE(a, nullptr);
    Mesh_c* mesh = a->mesh;
    EXPECT_EQ(mesh->refCount(), 1u) << "the lookup's reference is given back";
    // The name differs only in case and still has to find the mesh already in the cache, which the
    // equal pointers and the count of 2 prove.
    MeshInstance_c* b = MeshInstance_c::Create("BOX.cms", 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->mesh, mesh);
    EXPECT_EQ(mesh->refCount(), 2u);
    EXPECT_STREQ(a->GetMeshName(), mesh->GetFileName());
    char base[260];
    // The call is given no buffer size, so the caller must bring enough room. The result has
    // neither folder nor extension: "box.cms" becomes "box".
    a->GetMeshBaseName(base);
    EXPECT_STREQ(base, "box");
    a->Release();
    // Instance b still holds its reference, so the mesh has to survive the release of a.
    EXPECT_EQ(MeshCacheCount(), 1);
    b->Release();
    EXPECT_EQ(MeshCacheCount(), 0) << "the cache forgets the mesh after its last instance";
}

TEST_F(MeshInstanceTest, PooledInstancesAndArraysComeFromThePools) {
    Write("box.cms", kInstanceBoxObj, 0);
    Start(2);
    ASSERT_NE(MeshInstanceDataPool(), nullptr);
    MeshInstance_c* a = MeshInstance_c::Create("box.cms", 0);
    MeshInstance_c* b = MeshInstance_c::Create("box.cms", 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // One matrix is 16 floats, 64 bytes, which fills its block exactly.
    EXPECT_EQ(MeshInstanceDataPool()->SizeOf(a->palette), 64u);
    // Twelve matrices need 12 * 64 = 768 bytes. SizeOf reports the size of the block they were
    // placed in, 1024, not the size asked for.
    EXPECT_EQ(MeshInstanceDataPool()->SizeOf(b->palette), 1024u) << "twelve matrices";
    EXPECT_NE(MeshInstanceDataPool()->SizeOf(a->worldSpheres), 0u);
    // The instance pool holds 32 blocks (a multiple of 32): fill it.
    std::vector<MeshInstance_c*> more;
    // The loop ends at the first refused creation, so one failed attempt has already happened when
    // the counts below are checked.
    for (MeshInstance_c* i = MeshInstance_c::Create("box.cms", 0); i != nullptr; i = MeshInstance_c::Create("box.cms", 0))
        more.push_back(i);
    // a and b already occupy two of the 32 blocks, which leaves 30.
    EXPECT_EQ(more.size(), 30u);
    EXPECT_EQ(a->mesh->refCount(), 32u) << "a refused block gives the mesh reference back";
    // Only the address is kept, for comparing. The object behind it is gone after the Release, and
    // the next creation is expected to get the same block back.
    void* block = more.back();
    more.back()->Release();
    more.pop_back();
    MeshInstance_c* again = MeshInstance_c::Create("box.cms", 0);
    EXPECT_EQ(static_cast<void*>(again), block);
    again->Release();
    for (MeshInstance_c* i : more) i->Release();
    a->Release();
    b->Release();
    EXPECT_EQ(MeshCacheCount(), 0);
}

TEST_F(MeshInstanceTest, TransformBoundsAndPalette) {
    Write("box.cms", kInstanceBoxObj, 0);
    Start();
    MeshInstance_c* i = MeshInstance_c::Create("box.cms", 0);
    ASSERT_NE(i, nullptr);
    // A boneless mesh has a one-entry palette; UpdatePalette only
    // recomputes the box.
    EXPECT_EQ(i->GetBoneCount(), 0);
    EXPECT_EQ(i->paletteEntriesUsed, 1);
    EXPECT_EQ(i->entryMask, 1u);
    EXPECT_NEAR(i->GetBoundingBox()->min.z, -2.0f, 0.01f);
    const D3DXMATRIX move = InstanceTestTranslation(10, 0, 0);
    // With no second matrix the bounds follow the first one: the box's min.x of -1 moves to 9 and
    // the sphere's centre from 0 to 10.
    i->SetTransform(&move, nullptr);
    EXPECT_NEAR(i->GetBoundingBox()->min.x, 9.0f, 0.01f);
    EXPECT_NEAR(i->worldSphere.centre.x, 10.0f, 0.01f);
    // Spoils the stored box on purpose. Without this the 9 checked below would be left over from
    // SetTransform and would prove nothing about UpdatePalette.
    i->worldBox.min.x = 0.0f;
    InstanceTestAnimation_c anim;
    // The animation's own box starts at x = -5, which would give a min.x of 5 after the move.
    // Getting 9 shows that it was ignored.
    i->UpdatePalette(&anim);
    EXPECT_NEAR(i->GetBoundingBox()->min.x, 9.0f, 0.01f) << "the mesh box, no skeleton to animate";
    EXPECT_EQ(i->GetLocalBox(), &i->mesh->box);
    // Bounds through a separate matrix.
    const D3DXMATRIX far = InstanceTestTranslation(0, 100, 0);
    // The first matrix goes to the palette and the second only to the bounds, so the box rises to
    // y = 100 while entry 0 keeps its x of 10.
    i->SetTransform(&move, &far);
    EXPECT_NEAR(i->GetBoundingBox()->min.y, 100.0f, 0.01f);
    EXPECT_FLOAT_EQ(i->GetPaletteEntry(0)->_41, 10.0f);
    // A null matrix stands for identity, so the earlier offset of 10 must vanish from entry 0.
    i->SetTransform(nullptr, nullptr);
    EXPECT_FLOAT_EQ(i->GetPaletteEntry(0)->_41, 0.0f);
    // The exact box of the vertices, through entry 0.
    i->SetTransform(&move, &far);
    // The exact box ignores the separate bounds matrix. Its max.y is 1, where the stored box,
    // moved by 100, would give 101.
    const BoundingBox_t* exact = i->ComputeExactBox();
    EXPECT_NEAR(exact->min.x, 9.0f, 0.01f);
    EXPECT_NEAR(exact->max.z, 2.0f, 0.01f);
    EXPECT_NEAR(exact->max.y, 1.0f, 0.01f);
    BoundingBox_t entry;
    i->GetEntryBox(&entry, 0);
    EXPECT_NEAR(entry.max.x, 11.0f, 0.01f);
    i->Release();

    // SetPaletteEntry(3) on a fresh (instanced) instance.
    MeshInstance_c* copies = MeshInstance_c::Create("box.cms", 4);
    ASSERT_NE(copies, nullptr);
    const D3DXMATRIX m = InstanceTestTranslation(3, 0, 0);
    // The used count is the highest entry set plus one, here 4, while the mask marks single
    // entries: bit 3 from this call and bit 0, which is set from creation. Entries 1 and 2 stay
    // unmarked.
    copies->SetPaletteEntry(3, &m);
    EXPECT_EQ(copies->paletteEntriesUsed, 4);
    EXPECT_EQ(copies->entryMask, 0b1001u);
    copies->SetPaletteEntry(12, &m);
    EXPECT_EQ(copies->entryMask, 0b1001u) << "outside the palette: nothing";
    copies->Release();
}

TEST_F(MeshInstanceTest, OpacityAndPartVisibility) {
    Write("box.cms", kInstanceBoxObj, 0);
    Start();
    MeshInstance_c* i = MeshInstance_c::Create("box.cms", 0);
    ASSERT_NE(i, nullptr);
    struct AlphaCase {
        float in;
        std::uint32_t byte;
    };
    // Opacity is clamped to 0..1, scaled by 255 and cut down, not rounded: 0.5 gives 127.5 and so
    // 127. NaN has to end as 0. The colour bits below the top byte must not change.
    for (const AlphaCase& c : {AlphaCase{1.7f, 255}, {-1.0f, 0}, {0.5f, 127}, {1.0f, 255}, {NAN, 0}}) {
        i->SetAlpha(c.in);
        EXPECT_EQ(i->colour >> 24, c.byte) << c.in;
        EXPECT_EQ(i->colour & 0xFFFFFFu, 0xFFFFFFu);
    }
    i->SetAlpha(1.0f);
    EXPECT_FALSE(i->FragmentNeedsBlend(0));
    EXPECT_EQ(i->GetFragmentAlpha(0), 255u);
    // 0.75 * 255 = 191.25, cut to 191. This is a global that reaches beyond this instance, so it
    // is set back to 1 before the fade checks, which would otherwise be scaled by it too.
    g_meshGlobalOpacity = 0.75f;
    EXPECT_EQ(i->GetInstanceAlpha(), 191u);
    EXPECT_TRUE(i->FragmentNeedsBlend(0)) << "every fragment needs blending at 191";
    // Blending forced by the instance's opacity is kept apart from the material's own
    // translucency, so this stays false while the check above is true.
    EXPECT_FALSE(i->FragmentMaterialTranslucent(0));
    g_meshGlobalOpacity = 1.0f;
    i->SetFade(2.0f);
    EXPECT_FLOAT_EQ(i->fade, 1.0f);
    i->SetFade(0.5f);
    EXPECT_EQ(i->GetInstanceAlpha(), 127u);
    i->SetFade(1.0f);

    // Material alpha, part opacity and the forced-blend mask.
    FXMaterial_c* b = i->mesh->body.materials[1];
    b->alpha = 128;
    EXPECT_TRUE(i->FragmentMaterialTranslucent(1));
    ASSERT_GE(MeshPartsCount(), 1);
    // The low byte of a part entry is its opacity, here 128, and the high byte is the variant it
    // shows, here 0.
    i->partEntries[0] = 0x0080;
    // Three factors of 0..255 are multiplied and divided by 255 * 255 = 65025 to get back to one
    // byte: 4177920 / 65025 gives 64 in whole numbers.
    EXPECT_EQ(i->GetFragmentAlpha(1), 255u * 128u * 128u / 65025u);
    b->alpha = 255;
    // Material and part are opaque again, so the forced mask is the only thing left that can ask
    // for blending.
    i->partEntries[0] = 0x00FF;
    i->forcedBlendMask = 1;
    EXPECT_TRUE(i->FragmentNeedsBlend(0));
    i->forcedBlendMask = 0;

    // Visibility: the parts mask (unless ignored) and the variant.
    struct VisCase {
        std::uint32_t mask;
        std::uint32_t variant;
        std::uint16_t entry;
        bool ignore;
        bool visible;
    };
    // A fragment shows when its part's mask bit is set, or the mask is ignored, and the entry's
    // high byte equals the material's variant. Ignoring the mask does not skip the variant test:
    // in the last case entry 0x02FF shows variant 2 while the material has 0, so it stays hidden.
    for (const VisCase& c : {VisCase{1, 0, 0x00FF, false, true}, {0, 0, 0x00FF, false, false},
                             {0, 0, 0x00FF, true, true}, {1, 1, 0x00FF, false, false}, {1, 1, 0x01FF, false, true},
                             {0, 1, 0x01FF, true, true}, {1, 0, 0x02FF, true, false}}) {
        i->partsMask = c.mask;
        b->partVariant = c.variant;
        i->partEntries[0] = c.entry;
        EXPECT_EQ(i->FragmentVisible(1, c.ignore), c.visible) << c.mask << " " << c.variant << " " << c.entry;
    }
    i->Release();
}

TEST_F(MeshInstanceTest, LightsOverrideAndMaterialParameters) {
    Write("box.cms", kInstanceBoxObj, 0);
    Start();
    MeshInstance_c* i = MeshInstance_c::Create("box.cms", 0);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->shaderFlags, 0x400u) << "untiled";
    // The registry is emptied and the light class entered before the first light is made. It is
    // emptied again only after the lights have been released.
    SceneClassRegistry().DeleteAll();
    new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    SceneLight_c* lights[9];
    const SceneLight_c* list[9];
    for (int k = 0; k < 9; ++k) list[k] = lights[k] = new SceneLight_c(Vec4_t{float(k), 0, 0, 1}, 2.0f);
    struct LightCase {
        std::int32_t count;
        std::uint32_t groups;
        std::int32_t filled;
    };
    // Lights beyond eight are dropped, and bits 8 and 9 of the flags count groups of four, rounded
    // up: 5 lights make 2 groups, 4 make 1. The counts shrink after 9, so a slot not cleared by a
    // later call would show up as a stale pointer.
    for (const LightCase& c : {LightCase{5, 2, 5}, {9, 2, 8}, {4, 1, 4}, {1, 1, 1}, {0, 0, 0}}) {
        i->SetLights(c.count, list);
        EXPECT_EQ((i->shaderFlags >> 8) & 3u, c.groups) << c.count;
        EXPECT_EQ(i->shaderFlags & 0x400u, 0x400u);
        for (int k = 0; k < kMeshInstanceLights; ++k)
            EXPECT_EQ(i->lights[k], k < c.filled ? lights[k] : nullptr) << c.count << " slot " << k;
    }
    // The last case set no lights, so the instance's slots are all null by now and none points at
    // a light released here.
    for (SceneLight_c* l : lights) l->ReleaseRef();
    SceneClassRegistry().DeleteAll();

    // The override is released when replaced; the instance takes no
    // reference of it.
    FXMaterial_c* first = FXMaterialCreateByName("k_diffuse");
    // The extra reference is the one handed over to the instance. The count stays at 2 after the
    // override is set and drops to 1 when it is replaced, leaving the test's own.
    first->addRef();
    i->SetMaterialOverride(first);
    EXPECT_EQ(first->refCount(), 2u);
    i->SetMaterialOverride(nullptr);
    EXPECT_EQ(first->refCount(), 1u);
    i->SetMaterialOverride(first);  // the last reference goes with the instance

    // Records the values it is applied with, in call order, and checks that it is given the
    // material named "a". It keeps a reference to the caller's vector, which must outlive it.
    struct CountingParam : MeshMaterialParam_c {
        explicit CountingParam(std::vector<std::int32_t>& seen) : seen_(seen) {}
        void Apply(FXMaterial_c* m, std::int32_t value) override {
            EXPECT_STREQ(m->name, "a");
            seen_.push_back(value);
        }
        std::vector<std::int32_t>& seen_;
    };
    std::vector<std::int32_t> seen;
    auto* p1 = new CountingParam(seen);
    p1->phase = 1;
    auto* p2 = new CountingParam(seen);
    p2->phase = 2;
    i->AddMaterialParam(p1);
    i->AddMaterialParam(p2);
    // A parameter is applied only when its phase equals the first argument: 2 reaches p2 with 7, 1
    // reaches p1 with 3, and 5 matches neither. The record follows the order of the calls, not of
    // the adding.
    i->updateMaterial(2, 7);
    i->updateMaterial(1, 3);
    i->updateMaterial(5, 9);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{7, 3}));
    const std::int64_t live = FXMaterialLiveCount();
    i->Release();
    EXPECT_EQ(FXMaterialLiveCount(), live - 1 - 2) << "the override and the mesh's two materials";
}

TEST_F(MeshInstanceTest, AttachPointsAndStaticSpheres) {
    Write("box.cms", kInstanceBoxObj, 0);
    Write("skin.cms", kInstanceSkinObj, 5, 3);
    Start();
    MeshInstance_c* i = MeshInstance_c::Create("box.cms", 0);
    ASSERT_NE(i, nullptr);
    D3DXMATRIX world;
    platform::D3DXMatrixScaling(&world, 2, 2, 2);
    // Written after the scaling, so the offset itself is not doubled: a local x of 1 becomes 1 * 2
    // + 5 = 7.
    world._41 = 5.0f;
    i->SetTransform(&world, nullptr);
    EXPECT_EQ(i->GetAttachMatrix(0), nullptr) << "bone 0";
    EXPECT_EQ(i->GetAttachMatrix(9), nullptr);
    const D3DXMATRIX* a = i->GetAttachMatrix(1);
    ASSERT_NE(a, nullptr);
    // Attach point 1 lies at local (0, 2, 0), so it lands at x = 5 and y = 2 * 2 = 4.
    EXPECT_FLOAT_EQ(a->_41, 5.0f);
    EXPECT_FLOAT_EQ(a->_42, 4.0f);
    EXPECT_EQ(i->GetAttachMatrix(1), a) << "one static matrix";
    Vec4_t p;
    i->GetAttachPosition(&p, 0);
    EXPECT_NEAR(p.x, 5.0f, 0.01f) << "no attach point: the box centre";
    // The box reaches from y = 0 to 1. Its centre at 0.5 is doubled to 1.
    EXPECT_NEAR(p.y, 1.0f, 0.01f);
    D3DXMATRIX u;
    EXPECT_FALSE(i->GetAttachMatrixUnskinned(0, &u));
    // This variant writes into the caller's matrix, so its result is not overwritten by a later
    // GetAttachMatrix.
    EXPECT_TRUE(i->GetAttachMatrixUnskinned(1, &u));
    EXPECT_FLOAT_EQ(u._42, 4.0f);

    std::int32_t n = 0;
    const BoundSphere_t* all = i->GetStaticSpheres(&n);
    ASSERT_EQ(n, 3);
    EXPECT_FLOAT_EQ(all[0].centre.x, 5.0f);
    EXPECT_FLOAT_EQ(all[0].radius, 2.0f);
    EXPECT_FLOAT_EQ(all[1].centre.x, 7.0f);
    // Both lists are windows into the one array of three: attackers are the first two spheres,
    // receivers the last two, and the middle one belongs to both. A caller must use the returned
    // count, since the pointers carry no end.
    const BoundSphere_t* attackers = i->GetAttackerSpheres(&n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(attackers, all);
    const BoundSphere_t* receivers = i->GetReceiverSpheres(&n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(receivers, all + 1);
    // Moving clears the spheres' valid bit; they follow on the next read.
    const D3DXMATRIX move = InstanceTestTranslation(-1, 0, 0);
    i->SetTransform(&move, nullptr);
    EXPECT_EQ(i->flags & MeshInstanceFlag_SpheresValid, 0);
    // The pointer kept from before now holds the second call's result.
    EXPECT_EQ(i->GetAttachMatrix(1), a);
    EXPECT_FLOAT_EQ(a->_41, -1.0f);
    EXPECT_FLOAT_EQ(a->_42, 2.0f);
    // This matrix carries no scale, so the third sphere has its file radius of 0.25 again and its
    // centre (0, 1, 0) moves to (-1, 1, 0).
    all = i->GetStaticSpheres(&n);
    EXPECT_FLOAT_EQ(all[2].centre.x, -1.0f);
    EXPECT_FLOAT_EQ(all[2].centre.y, 1.0f);
    EXPECT_FLOAT_EQ(all[2].radius, 0.25f);
    i->Release();

    // Skinned: the attach point follows its bone, then the world entry.
    MeshInstance_c* s = MeshInstance_c::Create("skin.cms", 0);
    ASSERT_NE(s, nullptr);
    // The skinned file has no sphere lines. The count still holds 3 from the box, so the 0 shows
    // that it is written even when there is nothing to return.
    EXPECT_EQ(s->GetStaticSpheres(&n), nullptr);
    EXPECT_EQ(n, 0);
    const D3DXMATRIX bone = InstanceTestTranslation(0, 0, 3);
    s->SetPaletteEntry(2, &bone);
    s->SetTransform(&move, nullptr);
    // The point at local (0, 1, 0) first gets z = 3 from bone 2, then x = -1 from the world
    // matrix, which gives (-1, 1, 3).
    const D3DXMATRIX* sa = s->GetAttachMatrix(2);
    ASSERT_NE(sa, nullptr);
    EXPECT_FLOAT_EQ(sa->_41, -1.0f);
    EXPECT_FLOAT_EQ(sa->_42, 1.0f);
    EXPECT_FLOAT_EQ(sa->_43, 3.0f);
    s->Release();
}

TEST_F(MeshInstanceTest, SkinnedPaletteAnimationBoxAndVertexSampling) {
    Write("skin.cms", kInstanceSkinObj, 5, 3);
    Start();
    MeshInstance_c* s = MeshInstance_c::Create("skin.cms", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetBoneCount(), 3);
    EXPECT_EQ(s->shaderFlags, 0x400u);

    // The animation fills bones 1 and 2 and lends its box; an empty box is
    // dropped.
    InstanceTestAnimation_c anim;
    s->UpdatePalette(&anim);
    EXPECT_NE(s->palette[1]._41, 0.0f);
    EXPECT_FLOAT_EQ(s->GetBoundingBox()->min.x, -5.0f);
    // Puts max.y below the box's min.y of -5, which makes the box empty. The instance must then
    // fall back to the mesh's own box.
    anim.box.max.y = -6.0f;
    s->UpdatePalette(&anim);
    EXPECT_EQ(s->animationBox, nullptr);
    EXPECT_EQ(s->GetLocalBox(), &s->mesh->box);
    s->UpdatePalette(nullptr);
    EXPECT_FLOAT_EQ(s->palette[1]._41, 0.0f) << "identity without an animation";

    // Vertex sampling equals the hand-blended value.
    D3DXMATRIX m1, m2, world, r;
    platform::D3DXMatrixRotationY(&r, 0.5f);
    m1 = InstanceTestTranslation(1, 2, 3);
    // Row vectors meet the left matrix first, so bone 2 turns by half a radian about y and then
    // moves by (1, 2, 3).
    platform::D3DXMatrixMultiply(&m2, &r, &m1);
    world = InstanceTestTranslation(0, -4, 0);
    s->SetPaletteEntry(1, &m1);
    s->SetPaletteEntry(2, &m2);
    s->SetTransform(&world, nullptr);
    // Blends the matrices element by element, the linear skinning sum. Transforming by the blend
    // equals blending the transformed points, so one transform gives the expected position.
    const auto blend = [](const D3DXMATRIX& a, float wa, const D3DXMATRIX& b, float wb) {
        D3DXMATRIX out;
        for (int e = 0; e < 16; ++e) out.f[e] = wa * a.f[e] + wb * b.f[e];
        return out;
    };
    struct VertexCase {
        std::uint32_t position;
        platform::D3DXVECTOR3 local;
        D3DXMATRIX b;
    };
    // Bone entries are used as they stand, without the world matrix on top. Only the third vertex
    // sees the world's y of -4, through the weight of 127 / 255.
    const VertexCase cases[] = {
        {0, {1, 0.5f, 0.25f}, blend(m1, 200 / 255.0f, m2, 55 / 255.0f)},
        {1, {0, 1, 0}, blend(m2, 1.0f, m2, 0.0f)},
        {2, {0.5f, 0, 1}, blend(m2, 128 / 255.0f, world, 127 / 255.0f)},
    };
    for (const VertexCase& c : cases) {
        platform::D3DXVECTOR4 expect;
        platform::D3DXVec3Transform(&expect, &c.local, &c.b);
        Vec4_t got{};
        ASSERT_TRUE(s->GetVertexPosition(&got, c.position));
        EXPECT_NEAR(got.x, expect.x, 0.01f) << c.position;
        EXPECT_NEAR(got.y, expect.y, 0.01f) << c.position;
        EXPECT_NEAR(got.z, expect.z, 0.01f) << c.position;
        Vec4_t n{};
        ASSERT_TRUE(s->GetVertexNormal(&n, c.position));
        // A normal must come out at unit length, which it would not if the bones' offsets were
        // added to it as they are to a position.
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-4f);
    }
    // Vertex 1 hangs on bone 2 alone: its normal (0, 1, 0) turns with it.
    Vec4_t n{};
    // Bone 2 turns about y, which leaves a normal along y where it was, so y stays 1.
    ASSERT_TRUE(s->GetVertexNormal(&n, 1));
    EXPECT_NEAR(n.y, 1.0f, 0.02f);
    // The sevens show that a refused index leaves the output alone. The mesh has positions 0 to 2,
    // so 3 is the first one outside.
    Vec4_t untouched{7, 7, 7, 7};
    EXPECT_FALSE(s->GetVertexPosition(&untouched, 3)) << "outside every fragment";
    EXPECT_FLOAT_EQ(untouched.x, 7.0f);
    s->Release();
}

}  // namespace
