// The mesh collision class over real mesh instances (meshes our ".cms" tool
// writes from small OBJ texts) and collision meshes built in memory: which
// geometry each object is tested with, in which space, and which result a
// query keeps.
#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/geom/vec.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/scene/col_mesh_class.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_categories.h"
#include "test_world.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/engine/qvt/geom/colmesh_fixture.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace scene_test;

namespace {

// Skinned: a box from (-1, -1, 8) to (1, 1, 12), an attacker sphere at z 10
// and a receiver sphere at z 11.
const char* const kColSkinObj =
    "v -1 -1 8\nv 1 -1 8\nv 1 1 12\nv -1 1 12\nvn 0 1 0\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n"
    "sphere 0 0 0 10 1\nsphere 2 0 0 11 0.5\n";
// Skinned, two attacker spheres either side of x = 0.
const char* const kColTwinObj =
    "v -2 -1 9\nv 2 -1 9\nv 2 1 11\nvn 0 1 0\nf 1//1 2//1 3//1\n"
    "sphere 0 -1 0 10 1\nsphere 0 1 0 10 1\n";
// Unskinned, the same box and spheres as the skinned one.
const char* const kColPlainObj =
    "v -1 -1 8\nv 1 -1 8\nv 1 1 12\nv -1 1 12\nvn 0 1 0\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n"
    "sphere 0 0 0 10 1\n";

// w is 1 so that a matrix's translation moves the point; displacements further down are written
// with w 0.
Vec4_t MeshColP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

// A collision mesh square at z = 9 over x, y in [-1, 1] (slot 0).
ColMesh_t* SquareAtNine() {
    colmesh_test::PartSpec part;
    part.slot = 0;
    part.vertices = {{-1, -1, 9}, {1, -1, 9}, {1, 1, 9}, {-1, 1, 9}};
    part.triangles = {{0, 1, 2}, {0, 2, 3}};
    return colmesh_test::MakeMesh({part});
}

// Queries run straight on the class, without a collision world: Add builds the objects and chains
// them by hand into one list, and List hands that list over as a new query. A test retires an
// object by setting its disabled field, without unlinking it.
class ColMeshClassTest : public MeshFilesTest {
protected:
    // The order matters. The mesh and category files are written before Start and
    // SceneMeshCategoriesInit, and the scene classes must exist before ColClassesRegister, because
    // a collision class takes its index from the scene class it is paired with.
    void SetUp() override {
        MeshFilesTest::SetUp();
        Write("skin.cms", kColSkinObj, 5, 3);
        Write("twin.cms", kColTwinObj, 5, 3);
        Write("plain.cms", kColPlainObj, 0);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the categories are set up.
        std::ofstream(root_ + "rocks.ctg") << "scene_category_mesh plain\n";
        Start();
        SceneMeshCategoriesInit();

        SceneClassRegistry().DeleteAll();
        new TestClass("mesh", 0x4E);
        new TestClass("staticmesh", 0x4C);
        new TestClass("scatter", 0x4C);
        ColClassesRegister();
        cls_ = static_cast<ColObjectClass_Mesh_c*>(ColClassRegistry().GetClass("colmesh"));
        filter_ = ColDefaultFilter();
    }
    // Objects go before the registries, because a collision object points to its class and to the
    // object it represents.
    void TearDown() override {
        for (ColMeshObject_c* o : objects_) o->ReleaseRef();
        for (TestObject* o : represented_) o->ReleaseRef();
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
        SceneMeshCategoriesShutdown();
        MeshFilesTest::TearDown();
    }
    // A mesh object of the scene class "mesh" at x, with its collision
    // object (collision mesh optional) placed by the same matrix.
    ColMeshObject_c* Add(const char* mesh, float x, ColMesh_t* colMesh = nullptr, std::uint32_t word = 1) {
        MeshInstance_c* instance = MeshInstance_c::Create(mesh, 0);
        EXPECT_NE(instance, nullptr) << mesh;
        D3DXMATRIX world;
        platform::D3DXMatrixTranslation(&world, x, 0, 0);
        // The instance is placed before its box is read, so the owner gets the box in world space:
        // at x = 5 a mesh reaching from -1 to 1 gives a minimum x of 4.
        instance->SetTransform(&world, nullptr);
        auto* owner = new TestObject("mesh");
        owner->UseBox(*instance->GetBoundingBox());
        represented_.push_back(owner);
        auto* object = new ColMeshObject_c(owner, colMesh, instance, word);
        instance->Release();  // the collision object holds its own reference
        // The caller's reference is used up here. A test that wants to look at the mesh after its
        // object is gone must call AddRef before Add.
        if (colMesh != nullptr) colMesh->ReleaseRef();
        object->SetTransform(&world);
        objects_.push_back(object);
        // All cells are rebuilt on each call, because growing the vector may move it and leave the
        // old tileNext pointers dangling. With two objects, cell 0 points to cell 1 and cell 1
        // ends the list with null. A list taken before an Add must not be used after it.
        cells_.assign(objects_.size(), ScenePlacementCell_t{});
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            cells_[i].object = objects_[i];
            cells_[i].tileNext = i + 1 < objects_.size() ? &cells_[i + 1] : nullptr;
        }
        return object;
    }
    // An object carries the number of the last query that met it and is passed over if that is the
    // current one. Advancing the number here lets the next query test the objects afresh, so call
    // List once for each query.
    ScenePlacementCell_t* List() {
        ColAdvanceQueryNumber();
        return cells_.data();
    }

    ColObjectClass_Mesh_c* cls_ = nullptr;
    ColFilter_t filter_;
    std::vector<ColMeshObject_c*> objects_;
    std::vector<TestObject*> represented_;
    std::vector<ScenePlacementCell_t> cells_;
};

TEST_F(ColMeshClassTest, RegistrationReferencesAndSurfaceRows) {
    for (const auto& [col, scene] : {std::pair{"colmesh", "mesh"}, {"staticcolmesh", "staticmesh"},
                                     {"colscatter", "scatter"}})
        EXPECT_EQ(ColClassRegistry().GetClass(col)->GetIndex(), SceneClassRegistry().GetClass(scene)->GetIndex())
            << col;
    ColMesh_t* square = SquareAtNine();
    // SquareAtNine gives one reference, this adds a second, the collision object takes a third and
    // Add drops one, which leaves the 2 expected below.
    square->AddRef();
    ColMeshObject_c* withMesh = Add("plain.cms", 5, square);
    ColMeshObject_c* without = Add("plain.cms", 0);
    EXPECT_EQ(withMesh->objectClass, cls_);
    EXPECT_EQ(square->refCount, 2) << "ours and the collision object's";
    EXPECT_EQ(withMesh->instance->refCount(), 1u);
    EXPECT_EQ(withMesh->box, &withMesh->bounds);
    EXPECT_FLOAT_EQ(withMesh->bounds.min.x, 4.0f) << "a copy of the represented object's box";
    for (std::int32_t kind : {1, 2, 3}) {
        EXPECT_EQ(without->GetSurface(kind), ColSettingsGetSurface(ColSettingsRow::Default, kind));
        EXPECT_EQ(withMesh->GetSurface(kind), ColSettingsGetSurface(ColSettingsRow::ColMesh, kind));
    }
    // Released by hand, so it has to leave objects_ or TearDown would release it again. The cells
    // still point to it, so no query may follow in this test.
    objects_.erase(objects_.begin());
    withMesh->ReleaseRef();
    EXPECT_EQ(square->refCount, 1);
    square->ReleaseRef();
}

// What a trace along +z from (x, 0, 0) to (x, 0, zEnd) hits, by geometry.
TEST_F(ColMeshClassTest, TraceTakesEachObjectsGeometry) {
    // word is the collision word of the object and include the mask of the filter; a trace uses
    // the receiver spheres or the box only if both carry the bit. With 0x1000 in both, it meets
    // the receiver sphere at 11 - 0.5 = 10.5; with it in the word alone, the attacker sphere at 10
    // - 1 = 9. Likewise 0x40 in both selects the box, whose near face is at z = 8.
    struct Case {
        const char* name;
        const char* mesh;
        bool colMesh;
        std::uint32_t word;
        std::uint32_t include;
        float zEnd;
        bool hit;
        float z;  // where, when hit
    } cases[] = {
        // The sphere test is unlimited: 2 beyond the end is still a hit; the
        // collision mesh stops at the segment's end.
        {"skinned sphere beyond the end", "skin.cms", false, 1, 0xFFFFE01F, 7, true, 9},
        {"collision mesh beyond the end", "plain.cms", true, 1, 0xFFFFE01F, 7, false, 0},
        {"collision mesh within", "plain.cms", true, 1, 0xFFFFE01F, 10, true, 9},
        {"receiver spheres asked by both", "skin.cms", false, 0x1001, 0xFFFFF01F, 20, true, 10.5f},
        {"receiver bit on the object only", "skin.cms", false, 0x1001, 0xFFFFE01F, 20, true, 9},
        {"unskinned without collision mesh", "plain.cms", false, 1, 0xFFFFE01F, 20, false, 0},
        {"box object traced as a box", "plain.cms", false, 0x41, 0xFFFFE05F, 20, true, 8},
        {"box object without include 0x40", "skin.cms", false, 0x41, 0xFFFFE01F, 20, true, 9},
        {"excluded", "skin.cms", false, 0x801, 0xFFFFE01F, 20, false, 0},
    };
    float x = 0;
    for (const Case& c : cases) {
        x += 10;
        // Earlier objects stay in the list, so they are switched off and only the object of this
        // case can answer.
        for (ColMeshObject_c* o : objects_) o->disabled = 1;
        ColMeshObject_c* object = Add(c.mesh, x, c.colMesh ? SquareAtNine() : nullptr, c.word);
        filter_.include = c.include;
        EXPECT_EQ(cls_->TraceSegment(List(), &filter_, MeshColP(x, 0, 0), MeshColP(x, 0, c.zEnd)), c.hit) << c.name;
        if (!c.hit) {
            // The case before may have left a hit, so a null owner shows that a query clears the
            // old result.
            EXPECT_EQ(cls_->hit.owner, nullptr) << c.name;
            continue;
        }
        EXPECT_EQ(cls_->hit.object, object) << c.name;
        EXPECT_EQ(cls_->hit.owner, object->represented) << c.name;
        EXPECT_NEAR(cls_->hit.contact.point.x, x, 1e-4f) << c.name << ": the contact in world space";
        EXPECT_NEAR(cls_->hit.contact.point.z, c.z, 1e-4f) << c.name;
        EXPECT_NEAR(cls_->hit.contact.normal.z, -1.0f, 1e-4f) << c.name;
        EXPECT_EQ(cls_->hit.source, c.colMesh ? object->colMesh : nullptr) << c.name;
        EXPECT_EQ(cls_->hit.triangle != kColMeshNone, c.colMesh) << c.name;
    }
}

TEST_F(ColMeshClassTest, SweepsMeetCollisionMeshesAndSkinnedSpheresOnly) {
    ColMeshObject_c* plain = Add("plain.cms", 0);
    BoundSphere_t s{MeshColP(0, 0, 0), 0.5f};
    EXPECT_FALSE(cls_->SweepSphere(List(), &filter_, &s, Vec4_t{0, 0, 20, 0})) << "unskinned, no collision mesh";
    plain->disabled = 1;

    ColMeshObject_c* square = Add("plain.cms", 5, SquareAtNine());
    s.centre = MeshColP(5, 0, 0);
    ASSERT_TRUE(cls_->SweepSphere(List(), &filter_, &s, Vec4_t{0, 0, 20, 0}));
    EXPECT_EQ(cls_->hit.object, square);
    EXPECT_NEAR(cls_->hit.contact.point.x, 5.0f, 1e-4f);
    EXPECT_NEAR(cls_->hit.contact.point.z, 9.0f, 1e-4f);
    square->disabled = 1;

    ColMeshObject_c* skin = Add("skin.cms", -5);
    s.centre = MeshColP(-5, 0, 0);
    ASSERT_TRUE(cls_->SweepSphere(List(), &filter_, &s, Vec4_t{0, 0, 20, 0}));
    EXPECT_EQ(cls_->hit.object, skin);
    // The radii add up to 1.5, so the moving centre stops at z = 8.5 and the surfaces meet at z =
    // 9.
    EXPECT_NEAR(cls_->hit.contact.point.z, 9.0f, 1e-3f);
    EXPECT_EQ(cls_->hit.source, nullptr);
}

TEST_F(ColMeshClassTest, SphereOverlapKeepsTheFirstOfEqualPushesAndTurnsMeshPushesToWorld) {
    ColMeshObject_c* plain = Add("plain.cms", 0);
    BoundSphere_t s{MeshColP(0, 0, 10), 0.5f};
    ColPush_t out;
    EXPECT_FALSE(cls_->OverlapSphere(List(), &filter_, &s, &out)) << "unskinned, no collision mesh";
    plain->disabled = 1;

    ColMeshObject_c* twin = Add("twin.cms", 20);
    // The mesh's spheres lie at x 19 and 21 with radius 1. The query sphere is 1 away from either
    // centre, so each overlaps it by 1 + 0.5 - 1 = 0.5.
    s.centre = MeshColP(20, 0, 10);
    const ColHit_t before = cls_->hit;
    ASSERT_TRUE(cls_->OverlapSphere(List(), &filter_, &s, &out));
    EXPECT_EQ(out.object, twin);
    EXPECT_LT(out.push.x, 0.0f) << "both spheres push 0.5: the first one's vector stays";
    EXPECT_NEAR(geom::Length(out.push), 0.5f, 1e-4f);
    EXPECT_TRUE(cls_->OverlapSphere(List(), &filter_, &s, nullptr));
    EXPECT_EQ(cls_->hit.owner, before.owner) << "the sphere overlap leaves the class's state alone";
    twin->disabled = 1;

    // A collision mesh turned a quarter about y: its square faces -x in the
    // world, so the push out of it runs along x.
    ColMeshObject_c* turned = Add("plain.cms", 0, SquareAtNine());
    D3DXMATRIX world;
    // The turn takes (0, 0, 9) to (9, 0, 0). The sphere's centre at x = 9.2 is 0.2 from the
    // square, so with radius 0.5 the push is 0.3 long.
    platform::D3DXMatrixRotationY(&world, 3.14159265f / 2);
    turned->SetTransform(&world);
    s = BoundSphere_t{MeshColP(9.2f, 0, 0), 0.5f};
    ASSERT_TRUE(cls_->OverlapSphere(List(), &filter_, &s, &out));
    EXPECT_EQ(out.object, turned);
    EXPECT_NEAR(std::fabs(out.push.x), 0.3f, 1e-3f);
    EXPECT_NEAR(out.push.z, 0.0f, 1e-4f);
}

TEST_F(ColMeshClassTest, BoxOverlapByGeometryAndCategory) {
    ColMeshObject_c* plain = Add("plain.cms", 0);
    // Begins at z = 11.5, inside the mesh's box that ends at 12 but above the attacker sphere that
    // ends at 11. The same query box therefore hits the unskinned mesh and misses the skinned one
    // below.
    const BoundingBox_t nearTop{MeshColP(-0.5f, -0.5f, 11.5f), MeshColP(0.5f, 0.5f, 13)};
    EXPECT_TRUE(cls_->OverlapBox(List(), &filter_, &nearTop)) << "unskinned: the world box";
    EXPECT_EQ(cls_->hit.object, plain);

    // Excluded by a category holding its mesh's name: skipped, not stamped.
    ColFilter_t query = filter_;
    query.exclusionCategory = SceneMeshCategoryOf("plain");
    ASSERT_NE(query.exclusionCategory, nullptr);
    // List advances the query number in between, so an unchanged stamp proves that the category is
    // checked before the object is marked as seen.
    const std::uint32_t stamp = plain->collisionStamp;
    EXPECT_FALSE(cls_->OverlapBox(List(), &query, &nearTop));
    EXPECT_EQ(plain->collisionStamp, stamp);
    plain->disabled = 1;

    // Skinned: the box must reach an attacker sphere, not only the bounds.
    Add("skin.cms", 0);
    EXPECT_FALSE(cls_->OverlapBox(List(), &filter_, &nearTop)) << "inside the bounds, away from the sphere";
    const BoundingBox_t onSphere{MeshColP(-0.2f, -0.2f, 10.8f), MeshColP(0.2f, 0.2f, 11.2f)};
    EXPECT_TRUE(cls_->OverlapBox(List(), &filter_, &onSphere));
    objects_.back()->disabled = 1;

    // A collision mesh: the box in object space against the triangles.
    Add("plain.cms", 5, SquareAtNine());
    const BoundingBox_t atNine{MeshColP(4.5f, -0.5f, 8.5f), MeshColP(5.5f, 0.5f, 9.5f)};
    EXPECT_TRUE(cls_->OverlapBox(List(), &filter_, &atNine));
    EXPECT_EQ(cls_->hit.source, objects_.back()->colMesh);
    const BoundingBox_t offSquare{MeshColP(4.5f, -0.5f, 10.5f), MeshColP(5.5f, 0.5f, 11.5f)};
    EXPECT_FALSE(cls_->OverlapBox(List(), &filter_, &offSquare)) << "in the bounds, off the triangles";
    objects_.back()->disabled = 1;

    // A box object is always tested as a box, whatever the filter asks.
    Add("skin.cms", 10, nullptr, 0x41);
    const BoundingBox_t inBounds{MeshColP(9.5f, -0.5f, 11.5f), MeshColP(10.5f, 0.5f, 13)};
    EXPECT_TRUE(cls_->OverlapBox(List(), &filter_, &inBounds));
}

}  // namespace
