/*
 * Checks the class registry, the shared class flag mask, the matrices a scene object keeps and the
 * arithmetic of tile ranges. The fixture registers three test classes before each of its tests and
 * empties the registry afterwards, so a test finds indices 0 to 2 taken and may add classes
 * freely. The transform test moves one object through SetTransform, Translate and SetPosition and
 * looks at the placement count and both matrices after each. Tile ranges are plain values and need
 * no fixture.
 */
#include "engine/qvt/scene/scene_object.h"

#include "tests/engine/qvt/scene/test_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace scene_test;
using namespace platform;

namespace {

class SceneObjectTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTestClasses(); }
    void TearDown() override { SceneClassRegistry().DeleteAll(); }
};

void ExpectIdentity(const D3DXMATRIX& m, float tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], r == c ? 1.0f : 0.0f, tolerance) << r << "," << c;
}

}  // namespace

TEST_F(SceneObjectTest, RegistryLookups) {
    ObjectClassRegistrator_c& reg = SceneClassRegistry();
    SceneObjectClass_c* mesh = reg.GetClass("tmesh");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetIndex(), 0);
    EXPECT_EQ(mesh->GetBit(), 1u);
    // The bit is 1 shifted by the index, so 4 means index 2.
    EXPECT_EQ(reg.GetClass("tsound")->GetBit(), 4u);
    // A second class of the same name: the lower index wins.
    auto* twin = new TestClass("tmesh", 0);
    EXPECT_EQ(twin->GetIndex(), 3);
    EXPECT_EQ(reg.GetClass("tmesh"), mesh);
    EXPECT_EQ(reg.GetClassByIndex(3), twin);
    // 32 and -1 are outside the table, while 10 is a valid index with no class in it; all three
    // give null and none is fatal.
    EXPECT_EQ(reg.GetClassByIndex(32), nullptr);
    EXPECT_EQ(reg.GetClassByIndex(-1), nullptr);
    EXPECT_EQ(reg.GetClassByIndex(10), nullptr);

    const std::string forty(40, 'n');
    auto* long_name = new TestClass(forty.c_str(), 0);
    // Names are cut to 31 characters, so two long names that differ only after that would look the
    // same.
    EXPECT_EQ(std::string(long_name->GetName()), forty.substr(0, 31));

    reg.DeleteAll();
    EXPECT_EQ(reg.GetClassByIndex(0), nullptr);
    EXPECT_EQ(reg.NextClassIndex(), 0);
}

TEST_F(SceneObjectTest, ClassFlagWord) {
    SceneClearClassFlagMask();
    SceneSetClassFlag(3);
    SceneSetClassFlag(35);  // modulo 32
    SceneSetClassFlag(31);
    // 3 and 35 fall on the same bit: 0x8 from them plus 0x80000000 from 31.
    EXPECT_EQ(SceneGetClassFlagMask(), 0x80000008u);
    SceneClearClassFlagMask();
    EXPECT_EQ(SceneGetClassFlagMask(), 0u);
}

using SceneObjectDeathTest = SceneObjectTest;

// The registry has room for 32 classes. The fixture uses three, c0 to c28 take the other 29, and
// c29 is the one refused. Each statement runs in a child process, so this process's registry stays
// as it was.
TEST_F(SceneObjectDeathTest, MissingClassAndThirtyThirdClassAreFatal) {
    EXPECT_EXIT(SceneClassRegistry().GetClass("x"), testing::ExitedWithCode(1),
                "ObjectClassRegistrator_c::GetClass: no class with name \"x\"");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 40; ++i) new TestClass(("c" + std::to_string(i)).c_str(), 0);
        },
        testing::ExitedWithCode(1), "no room for class \"c29\"");
}

TEST_F(SceneObjectTest, TransformsKeepTheInverseAndPlaceOnce) {
    Mesh object;
    EXPECT_EQ(object.refCount, 1);
    EXPECT_EQ(object.queryStamp, 0xFFFFFFFFu);
    EXPECT_TRUE(object.range.empty);
    EXPECT_TRUE(D3DXMatrixIsIdentity(&object.world));

    D3DXMATRIX m, product;
    D3DXMatrixRotationYawPitchRoll(&m, 0.7f, -0.3f, 1.2f);
    // Scaling one element after the rotation makes the matrix more than a rotation, so a transpose
    // could not pass as its inverse.
    m._11 *= 2.0f;
    m._41 = 5;
    m._42 = -7;
    m._43 = 11;
    object.SetTransform(&m);
    EXPECT_EQ(object.placements, 1);
    EXPECT_EQ(std::memcmp(object.world.f, m.f, sizeof m.f), 0);
    D3DXMatrixMultiply(&product, &object.inverse, &object.world);
    ExpectIdentity(product, 1e-5f);

    // Translate moves along world axes, not the object's rotated ones.
    object.Translate(Vec4_t{1, 2, 3, 0});
    EXPECT_EQ(object.placements, 2);
    EXPECT_FLOAT_EQ(object.world._41, 6);
    EXPECT_FLOAT_EQ(object.world._42, -5);
    EXPECT_FLOAT_EQ(object.world._43, 14);
    EXPECT_EQ(object.world._12, m._12);
    D3DXMatrixMultiply(&product, &object.inverse, &object.world);
    ExpectIdentity(product, 1e-5f);

    // SetPosition drops rotation and scale.
    object.SetPosition(Vec4_t{1, 2, 3, 1});
    EXPECT_EQ(object.placements, 3);
    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, 1, 2, 3);
    EXPECT_EQ(std::memcmp(object.world.f, t.f, sizeof t.f), 0);
    EXPECT_FLOAT_EQ(object.inverse._41, -1);

    // Spans are last tile minus first, 4 - 1 = 3, so a range within one tile has span 0.
    object.range = TileRange_t{1, 4, 0, 0, 2, 5, 0};
    std::int32_t dx, dy, dz;
    object.GetTileSpans(&dx, &dy, &dz);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(dz, 3);
}

TEST(TileRange, ClampAndEquality) {
    struct Case {
        TileRange_t r;
        bool empty;
    };
    const Case cases[] = {
        {{-3, 2, 0, 0, 1, 9, 0}, false},
        {{-3, -1, 0, 0, 1, 2, 0}, true},  // wholly below on x
        {{0, 2, 5, 7, 1, 2, 0}, true},    // above on y
        {{0, 2, 0, 0, 1, 2, 1}, true},    // never un-emptied
    };
    for (Case c : cases) {
        // The upper limits are inclusive: with a limit of 4, a z1 of 9 becomes 4 and not 3.
        c.r.Clamp(4, 3, 4);
        EXPECT_EQ(c.r.empty != 0, c.empty);
    }
    TileRange_t a{-3, 2, 0, 0, 1, 9, 0};
    a.Clamp(4, 3, 4);
    EXPECT_EQ(a.x0, 0);
    EXPECT_EQ(a.z1, 4);
    const TileRange_t b{0, 2, 0, 0, 1, 4, 0};
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.NotEquals(b));
    // Two empty ranges are equal whatever their bounds say, and an empty one differs from a filled
    // one in either order.
    const TileRange_t e1{1, 2, 3, 4, 5, 6, 1}, e2{9, 9, 9, 9, 9, 9, 1};
    EXPECT_TRUE(e1.Equals(e2));
    EXPECT_FALSE(e1.Equals(b));
    EXPECT_FALSE(b.Equals(e1));
}
