// The shadow camera: the near search over tiles and objects, the choice of
// path and shadow mode, the texture matrices and the depth plane, and the
// coverage of the focus points over many camera poses in a hilly world.
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/geom/matrix.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/screen.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_parts.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/shadow_camera.h"
#include "engine/qvt/world/shadow_fit.h"
#include "engine/qvt/world/shadow_volume.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace shadow_camera_test {

using platform::D3DXVECTOR3;

constexpr std::uint32_t kLandBit = 1u << 0;
constexpr std::uint32_t kPropBit = 1u << 3;
constexpr std::uint32_t kOtherBit = 1u << 5;

class Prop_c : public SceneSpotlitObject_c {
public:
    explicit Prop_c(const BoundingBox_t& b) : SceneSpotlitObject_c(nullptr), bounds(b) { box = &bounds; }
    BoundingBox_t bounds;
};

// Tiles and objects placed by hand: each object sits on the lists of the
// tiles given.
struct Scene {
    std::vector<std::unique_ptr<SceneTile_c>> tiles;
    std::vector<SceneObject_c*> objects;
    std::vector<std::unique_ptr<ScenePlacementCell_t>> cells;

    ~Scene() {
        for (SceneObject_c* o : objects) o->ReleaseRef();
    }
    SceneTile_c* Tile(std::int32_t x, std::int32_t z, float y0, float y1) {
        tiles.push_back(std::make_unique<SceneTile_c>(x, 0, z));
        SceneTile_c* t = tiles.back().get();
        t->bounds = BoundingBox_t{{16.0f * x, y0, 16.0f * z, 0.0f}, {16.0f * x + 16.0f, y1, 16.0f * z + 16.0f, 0.0f}};
        return t;
    }
    Prop_c* Object(const BoundingBox_t& b, std::uint32_t classBit, std::initializer_list<SceneTile_c*> on) {
        auto* o = new Prop_c(b);
        Place(o, classBit, on);
        return o;
    }
    // Takes the object's reference.
    void Place(SceneObject_c* o, std::uint32_t classBit, std::initializer_list<SceneTile_c*> on) {
        objects.push_back(o);
        int list = 0;
        while ((classBit >> list) != 1u) ++list;
        for (SceneTile_c* t : on) {
            cells.push_back(std::make_unique<ScenePlacementCell_t>());
            ScenePlacementCell_t* c = cells.back().get();
            *c = ScenePlacementCell_t{nullptr, nullptr, nullptr, nullptr, o, t};
            ScenePlacementCell_t** tail = &t->lists[list];
            while (*tail != nullptr) tail = &(*tail)->tileNext;
            *tail = c;
        }
    }
};

void SetCamera(SceneCameraInfo_t* info, D3DXVECTOR3 eye, D3DXVECTOR3 at, float fov, float zn, float zf) {
    D3DXMATRIX view, proj;
    const D3DXVECTOR3 up{0.0f, 1.0f, 0.0f};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovLH(&proj, fov, 1.0f, zn, zf);
    info->SetMatrices(0, &proj, &view);
}

void SetVisible(SceneCameraInfo_t* info, const Scene& scene) {
    info->tileCount = 0;
    for (const auto& t : scene.tiles)
        if (Frustum_t::ClassifyBox(&t->bounds, &info->volume) != 0) info->tiles[info->tileCount++] = t.get();
}

DevirShadowParams_t Params(Vec4_t light) {
    DevirShadowParams_t p;
    p.vLightDir = light;
    p.nNearRange = 16;
    p.uObjectClassMask = kPropBit;
    p.uLandObjectClassMask = kLandBit;
    return p;
}

Vec4_t Project(const Vec4_t& p, const D3DXMATRIX& m) {
    const float x = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    const float y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    const float z = p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43;
    const float w = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
    return Vec4_t{x / w, y / w, z / w, w};
}

// Rebuilds the set-up's pushed view volume and its focus points in world
// space and checks that all of them, and every tile wholly inside that
// volume, land on the map through the shadow view-projection. Answers the
// number of such inner tiles.
int CheckCoverage(const SceneCameraInfo_t& view, const DevirShadowParams_t& params, const SceneCameraInfo_t& shadow) {
    ShadowFit_t fit;
    ShadowFitView(params, view, &fit);
    const float n = fit.nearDist, f = fit.farDist;
    D3DXMATRIX pushed = view.projection, vp;
    pushed._33 = f / (f - n);
    pushed._43 = -n * f / (f - n);
    MatrixMultiply(&vp, &view.view, &pushed);
    Frustum_t volume;
    volume.FromMatrix(&vp);
    Vec3Array points;
    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    int inner = 0;
    const Vec4_t lq = ShadowQuantizeDirection(params.vLightDir);
    // How each visible tile meets the pushed volume, by grid position.
    auto meets = [&](std::int32_t x, std::int32_t z) {
        for (int i = 0; i < view.tileCount; ++i)
            if (view.tiles[i]->x == x && view.tiles[i]->z == z)
                return Frustum_t::ClassifyBox(&view.tiles[i]->bounds, &volume);
        return 0;
    };
    for (int i = 0; i < view.tileCount; ++i) {
        const std::int32_t before = points.count;
        ShadowAddBoxFrustumPoints(&points, &view.tiles[i]->bounds, &identity, &volume);
        if (Frustum_t::ClassifyBox(&view.tiles[i]->bounds, &volume) != 1) continue;
        EXPECT_EQ(points.count, before);
        // Only a tile between crossed ones: its four neighbours cross the
        // volume's surface.
        const std::int32_t x = view.tiles[i]->x, z = view.tiles[i]->z;
        if (meets(x - 1, z) != 2 || meets(x + 1, z) != 2 || meets(x, z - 1) != 2 || meets(x, z + 1) != 2) continue;
        ++inner;
        for (int k = 0; k < 8; ++k) {
            const BoundingBox_t& b = view.tiles[i]->bounds;
            const Vec4_t c{(k & 1) ? b.max.x : b.min.x, (k & 2) ? b.max.y : b.min.y, (k & 4) ? b.max.z : b.min.z, 1};
            const Vec4_t q = Project(c, shadow.viewProj);
            EXPECT_LE(std::fabs(q.x), 1.0f + 1e-3f) << "inner tile " << i;
            EXPECT_LE(std::fabs(q.y), 1.0f + 1e-3f) << "inner tile " << i;
        }
    }
    EXPECT_GT(points.count, 0);
    for (int i = 0; i < points.count; ++i) {
        const Vec4_t q = Project(points.Get(i), shadow.viewProj);
        EXPECT_LE(std::fabs(q.x), 1.0f + 1e-3f) << "focus point " << i;
        EXPECT_LE(std::fabs(q.y), 1.0f + 1e-3f) << "focus point " << i;
        // Within the depth range too, or the casters there would be clipped.
        EXPECT_GE(q.z, -1e-3f) << "focus point " << i;
        EXPECT_LE(q.z, 1.0f + 1e-3f) << "focus point " << i;
        // And so is a caster a unit above it toward the sun.
        const Vec4_t p = points.Get(i);
        const Vec4_t up = Project(Vec4_t{p.x - lq.x, p.y - lq.y, p.z - lq.z, 1.0f}, shadow.viewProj);
        EXPECT_GE(up.z, -1e-3f) << "caster over focus point " << i;
        EXPECT_LE(up.z, 1.0f + 1e-3f) << "caster over focus point " << i;
    }
    points.Free();
    return inner;
}

class ShadowCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        FXSetShadowMode(0);
        oldSize_ = ScreenGetShadowMapSize();
        ScreenSetShadowMapSize(512);
        RenderDepthScale() = 1;
    }
    void TearDown() override {
        FXSetShadowMode(0);
        ScreenSetShadowMapSize(oldSize_);
        RenderDepthScale() = 1;
        DevirShadowRelease();
        ShadowCurrentParams() = nullptr;
    }
    std::int32_t oldSize_ = 0;
};

TEST_F(ShadowCameraTest, NearSearchOverObjects) {
    struct Case {
        const char* what;
        BoundingBox_t box;
        std::uint32_t classBit;
        float wantNear;
        bool endsSearch;
    };
    const Case cases[] = {
        {"nothing near", {{100, 100, 100, 0}, {101, 101, 101, 0}}, kPropBit, 15.0f, false},
        {"a wall across the view at depth 6", {{-50, -50, 14, 0}, {50, 50, 15, 0}}, kPropBit, 6.0f, false},
        {"a box wholly in view has no say", {{7.5f, 1.5f, 11, 0}, {8.5f, 2.5f, 12, 0}}, kPropBit, 15.0f, false},
        {"the eye inside a box", {{6, 0, 6, 0}, {10, 4, 10, 0}}, kPropBit, 0.5f, true},
        {"a wall of a class not searched", {{-50, -50, 14, 0}, {50, 50, 15, 0}}, kOtherBit, 15.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        SceneTile_c* first = scene.Tile(0, 0, -1, 10);
        SceneTile_c* second = scene.Tile(0, 1, -1, 10);
        Prop_c* probe = scene.Object(c.box, c.classBit, {first});
        // A second object, on both tiles, searched after the first.
        Prop_c* later = scene.Object(BoundingBox_t{{-50, -50, 40, 0}, {50, 50, 41, 0}}, kPropBit, {first, second});
        SceneCameraInfo_t view;
        SetCamera(&view, {8, 2, 8}, {8, 2, 20}, 1.2f, 0.5f, 200.0f);
        view.tileCount = 2;
        view.tiles[0] = first;
        view.tiles[1] = second;
        ShadowFit_t fit;
        ShadowFitView(Params(Vec4_t{0.3f, -0.9f, 0.1f, 1.0f}), view, &fit);
        EXPECT_NEAR(fit.nearDist, c.wantNear, 1e-3f);
        EXPECT_EQ(later->visibilityStamp == ShadowVisitStamp(), !c.endsSearch);
        if (c.classBit == kPropBit) {
            EXPECT_EQ(probe->visibilityStamp, ShadowVisitStamp());
        }
    }
}

// A mesh whose parts carry covering boxes (the rooms of a house) is searched
// by those boxes in its own space, not by its whole box: standing inside the
// house's box but outside every room leaves the near distance alone.
TEST_F(ShadowCameraTest, NearSearchThroughTheCoveringBoxesOfMeshParts) {
    class MeshClass_c : public SceneSpotlitClass_c {
    public:
        MeshClass_c() : SceneSpotlitClass_c("staticmesh", SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {}
    };
    struct Part {
        std::int32_t part;
        BoundingBox_t box;  // in the mesh's own space
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;
        std::uint32_t instanceParts;  // the instance's parts mask
        float wantNear;
        bool endsSearch;
    };
    // The instance stands 10 along z: a local box at z 4..5 is the world's
    // wall at z 14..15, 6 ahead of the eye at z 8.
    const BoundingBox_t wall{{-50, -50, 4, 0}, {50, 50, 5, 0}};
    const BoundingBox_t roomAroundEye{{6, 0, -4, 0}, {10, 4, 0, 0}};
    const BoundingBox_t farRoom{{-5, -5, 60, 0}, {5, 5, 61, 0}};
    const Case cases[] = {
        {"no covering boxes: the eye inside the mesh's box", {}, 1, 0.5f, true},
        {"the eye outside every room", {{0, farRoom}}, 1, 15.0f, false},
        {"the eye inside a room", {{0, farRoom}, {0, roomAroundEye}}, 1, 0.5f, true},
        {"a room's wall ahead", {{0, wall}}, 1, 6.0f, false},
        {"the part not in the instance's mask", {{0, roomAroundEye}}, 0, 15.0f, false},
        {"a part beyond the known categories", {{0, farRoom}, {1, wall}}, 3, 15.0f, false},
    };
    SceneClassRegistry().DeleteAll();
    new MeshClass_c;
    MeshPartsBuild();  // no table file: the "default" part alone
    ASSERT_EQ(ShadowPartCategoryLimit(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        SceneTile_c* first = scene.Tile(0, 0, -1, 10);
        SceneTile_c* second = scene.Tile(0, 1, -1, 10);

        auto* mesh = new Mesh_c;
        mesh->box = BoundingBox_t{{-100, -100, -100, 0}, {100, 100, 100, 0}};
        mesh->body.tables = std::make_shared<MeshTables_t>();
        for (const Part& p : c.parts) {
            auto& counts = mesh->body.tables->coverCounts;
            if (counts.size() <= static_cast<std::size_t>(p.part)) counts.resize(static_cast<std::size_t>(p.part) + 1, 0);
            // Boxes are kept part after part.
            std::size_t at = 0;
            for (std::int32_t q = 0; q <= p.part; ++q) at += counts[static_cast<std::size_t>(q)];
            mesh->body.tables->coverBoxes.insert(mesh->body.tables->coverBoxes.begin() + static_cast<std::ptrdiff_t>(at),
                                                 p.box);
            ++counts[static_cast<std::size_t>(p.part)];
            mesh->body.partsMask |= 1u << p.part;
        }
        auto* instance = new MeshInstance_c(mesh, false);
        mesh->Release();
        instance->partsMask = c.instanceParts;
        D3DXMATRIX world;
        platform::D3DXMatrixTranslation(&world, 0.0f, 0.0f, 10.0f);
        instance->SetTransform(&world, nullptr);
        auto* house = new SceneStaticMesh_c(instance, nullptr);
        scene.Place(house, kPropBit, {first});
        Prop_c* later = scene.Object(BoundingBox_t{{-50, -50, 40, 0}, {50, 50, 41, 0}}, kPropBit, {first, second});

        SceneCameraInfo_t view;
        SetCamera(&view, {8, 2, 8}, {8, 2, 20}, 1.2f, 0.5f, 200.0f);
        view.tileCount = 2;
        view.tiles[0] = first;
        view.tiles[1] = second;
        ShadowFit_t fit;
        ShadowFitView(Params(Vec4_t{0.3f, -0.9f, 0.1f, 1.0f}), view, &fit);
        EXPECT_NEAR(fit.nearDist, c.wantNear, 1e-3f);
        EXPECT_EQ(house->visibilityStamp, ShadowVisitStamp());
        EXPECT_EQ(later->visibilityStamp == ShadowVisitStamp(), !c.endsSearch);
    }
    MeshPartsRelease();
    SceneClassRegistry().DeleteAll();
}

TEST_F(ShadowCameraTest, GroundUnderTheEyeLimitsTheNearDistance) {
    Scene scene;
    SceneTile_c* tile = scene.Tile(0, 0, -1, 10);
    // Ground 3 below the eye, looking down at 45 degrees: the view meets it at
    // a view depth of 3 (eye-to-ground along the axis x cos 45).
    scene.Object(BoundingBox_t{{-16, -2, -16, 0}, {32, -1, 32, 0}}, kLandBit, {tile});
    SceneCameraInfo_t view;
    SetCamera(&view, {8, 2, 8}, {8, -8, 18}, 0.5f, 0.5f, 200.0f);
    view.tileCount = 1;
    view.tiles[0] = tile;
    ShadowFit_t fit;
    ShadowFitView(Params(Vec4_t{0.3f, -0.9f, 0.1f, 1.0f}), view, &fit);
    EXPECT_EQ(fit.ground, -1.0f);  // the land object clipped to the tile
    // The nearest ground point in view lies under the lower edge of the view.
    EXPECT_GT(fit.nearDist, 0.5f);
    EXPECT_LT(fit.nearDist, 3.0f * std::sqrt(2.0f));
    // The far points are pulled to the ground; V0 stays.
    for (int i = 1; i < 10; ++i) EXPECT_GE(fit.points[i].y, -1.0f - 1e-3f) << i;
}

TEST_F(ShadowCameraTest, OrthographicCameraTakesTheOrthographicPath) {
    Scene scene;
    for (int x = 0; x < 4; ++x)
        for (int z = 0; z < 4; ++z) {
            SceneTile_c* t = scene.Tile(x, z, 0, 5);
            scene.Object(t->bounds, kLandBit, {t});
        }
    SceneCameraInfo_t view;
    D3DXMATRIX v, p;
    const D3DXVECTOR3 eye{32, 40, -10}, at{32, 0, 30}, up{0, 1, 0};
    platform::D3DXMatrixLookAtLH(&v, &eye, &at, &up);
    platform::D3DXMatrixOrthoLH(&p, 40.0f, 30.0f, 1.0f, 100.0f);
    ASSERT_EQ(p._34, 0.0f);
    view.SetMatrices(0, &p, &v);
    SetVisible(&view, scene);
    ASSERT_GT(view.tileCount, 0);
    SceneCameraInfo_t shadow;
    shadow.lightZ = Vec4_t{9, 9, 9, 9};
    float tex[16];
    const DevirShadowParams_t params = Params(Vec4_t{0.3f, -0.9f, 0.1f, 1.0f});
    DevirShadowCameraSetup(&params, &view, &shadow, tex);
    EXPECT_EQ(FXGetShadowMode(), 1);
    EXPECT_EQ(shadow.lightZ.x, 9.0f);
    EXPECT_EQ(shadow.lightZ.w, 9.0f);
    EXPECT_EQ(shadow.projection._34, 0.0f);  // an orthographic light
    // The light looks along the quantized sun.
    const Vec4_t lq = ShadowQuantizeDirection(params.vLightDir);
    EXPECT_NEAR(shadow.view._13, lq.x, 1e-5f);
    EXPECT_NEAR(shadow.view._23, lq.y, 1e-5f);
    EXPECT_NEAR(shadow.view._33, lq.z, 1e-5f);
    // Half-texel offsets on both axes and a depth bias of -0.003 x s.
    D3DXMATRIX t, want;
    platform::D3DXMatrixIdentity(&t);
    t._11 = 0.5f;
    t._22 = -0.5f;
    t._41 = 0.5f + 0.5f / 512.0f;
    t._42 = 0.5f + 0.5f / 512.0f;
    t._43 = -0.003f;
    MatrixMultiply(&want, &shadow.viewProj, &t);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(tex[i], want.f[i], 1e-5f) << i;
    // The view's corners that stay above the ground land on the map.
    for (int k = 0; k < 8; ++k) {
        const Vec4_t c{view.volume.corners[k][0], view.volume.corners[k][1], view.volume.corners[k][2], 1.0f};
        if (c.y < 0.0f) continue;
        const Vec4_t q = Project(c, shadow.viewProj);
        EXPECT_LE(std::fabs(q.x), 1.0f + 1e-3f) << k;
        EXPECT_LE(std::fabs(q.y), 1.0f + 1e-3f) << k;
        EXPECT_GE(q.z, -1e-3f) << k;
        EXPECT_LE(q.z, 1.0f + 1e-3f) << k;
    }
    // A depth scale of 2 scales the depth row and the bias.
    RenderDepthScale() = 2;
    DevirShadowCameraSetup(&params, &view, &shadow, tex);
    t._33 = 2.0f;
    t._43 = -0.006f;
    MatrixMultiply(&want, &shadow.viewProj, &t);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(tex[i], want.f[i], 1e-5f) << i;
}

TEST_F(ShadowCameraTest, LightAcrossTheViewAxisIsBoundedAndChoosesTheMode) {
    Scene scene;
    for (int x = 0; x < 6; ++x)
        for (int z = 0; z < 6; ++z) {
            SceneTile_c* t = scene.Tile(x, z, 0, 3);
            scene.Object(t->bounds, kLandBit, {t});
        }
    SceneCameraInfo_t view;
    // Looking along +x, level: the axis is exactly (1, 0, 0).
    SetCamera(&view, {4, 6, 48}, {40, 6, 48}, 1.0f, 0.5f, 120.0f);
    SetVisible(&view, scene);
    ASSERT_GT(view.tileCount, 0);
    struct Case {
        Vec4_t light;
        int mode;
    };
    const Case cases[] = {
        {{0.0f, -1.0f, 0.0f, 1}, 2},     // w exactly 0: counted as behind
        {{-0.007f, -1.0f, 0.0f, 1}, 1},  // w = +1/256 of the axis: raised to +0.01
        {{0.007f, -1.0f, 0.0f, 1}, 2},   // w = -2/256: lowered to -0.01
        {{-0.6f, -0.8f, 0.0f, 1}, 1},    // the sun ahead
        {{0.6f, -0.8f, 0.0f, 1}, 2},     // the sun behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.light.x);
        FXSetShadowMode(0);
        SceneCameraInfo_t shadow;
        const DevirShadowParams_t params = Params(c.light);
        DevirShadowCameraSetup(&params, &view, &shadow, nullptr);
        EXPECT_EQ(FXGetShadowMode(), c.mode);
        for (float v : shadow.viewProj.f) EXPECT_TRUE(std::isfinite(v));
        CheckCoverage(view, params, shadow);
    }
}

TEST_F(ShadowCameraTest, TextureMatrixAndDepthPlane) {
    Scene scene;
    for (int x = 0; x < 6; ++x)
        for (int z = 0; z < 6; ++z) {
            SceneTile_c* t = scene.Tile(x, z, 0, 2.0f + x);
            scene.Object(t->bounds, kLandBit, {t});
        }
    SceneCameraInfo_t view;
    SetCamera(&view, {10, 12, 4}, {50, 0, 60}, 1.0f, 0.5f, 150.0f);
    SetVisible(&view, scene);
    const DevirShadowParams_t params = Params(Vec4_t{-0.4f, -0.8f, 0.45f, 1.0f});
    SceneCameraInfo_t shadow;
    float tex[16];
    DevirShadowCameraSetup(&params, &view, &shadow, tex);

    // The depth plane runs along the light and is biased by 0.003 after the
    // texture matrix took it.
    const Vec4_t lq = ShadowQuantizeDirection(params.vLightDir);
    const Vec4_t plane = shadow.lightZ;
    const float scale = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    EXPECT_NEAR(plane.x / scale, lq.x, 1e-5f);
    EXPECT_NEAR(plane.y / scale, lq.y, 1e-5f);
    EXPECT_NEAR(plane.z / scale, lq.z, 1e-5f);
    ShadowFit_t fit;
    ShadowFitView(params, view, &fit);
    const float depth = fit.hMax - fit.hMin;
    EXPECT_NEAR(plane.w, fit.hMax / depth + 0.003f, 1e-5f);
    // 0 at the sun-side end of the extent, 1 at the other.
    const Vec4_t sunSide{-lq.x * fit.hMax, -lq.y * fit.hMax, -lq.z * fit.hMax, 1};
    EXPECT_NEAR(sunSide.x * plane.x + sunSide.y * plane.y + sunSide.z * plane.z + plane.w - 0.003f, 0.0f, 1e-4f);

    D3DXMATRIX x = shadow.viewProj, t, want;
    x._13 = plane.x;
    x._23 = plane.y;
    x._33 = plane.z;
    x._43 = plane.w - 0.003f;
    platform::D3DXMatrixIdentity(&t);
    t._11 = 0.5f;
    t._22 = -0.5f;
    t._41 = 0.5f + 0.5f / 512.0f;  // half a texel across
    t._42 = 0.5f + 1.5f / 512.0f;  // a texel and a half down
    MatrixMultiply(&want, &x, &t);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(tex[i], want.f[i], 1e-5f * (1.0f + std::fabs(want.f[i]))) << i;

    // Without a texture matrix everything else is the same.
    SceneCameraInfo_t again;
    const std::int32_t mode = FXGetShadowMode();
    FXSetShadowMode(0);
    DevirShadowCameraSetup(&params, &view, &again, nullptr);
    EXPECT_EQ(FXGetShadowMode(), mode);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(again.viewProj.f[i], shadow.viewProj.f[i]);
        EXPECT_EQ(again.projection.f[i], shadow.projection.f[i]);
    }
    EXPECT_EQ(again.lightZ.w, shadow.lightZ.w);
    ASSERT_EQ(again.volume.count, shadow.volume.count);
    for (int i = 0; i < again.volume.count; ++i) EXPECT_EQ(again.volume.planes[i].d, shadow.volume.planes[i].d);
}

// A 16 x 16-tile world of rolling hills.
float HillHeight(float x, float z) {
    return 6.0f * std::sin(x * 0.05f) + 4.0f * std::cos(z * 0.07f) + 2.0f * std::sin((x + z) * 0.13f);
}

TEST_F(ShadowCameraTest, FocusPointsAndInnerTilesLandOnTheMapFromManyPoses) {
    Scene scene;
    for (int tx = 0; tx < 16; ++tx)
        for (int tz = 0; tz < 16; ++tz) {
            float lo = FLT_MAX, hi = -FLT_MAX;
            for (int i = 0; i <= 16; i += 4)
                for (int j = 0; j <= 16; j += 4) {
                    const float h = HillHeight(16.0f * tx + i, 16.0f * tz + j);
                    lo = std::min(lo, h);
                    hi = std::max(hi, h);
                }
            SceneTile_c* t = scene.Tile(tx, tz, lo, hi);
            scene.Object(t->bounds, kLandBit, {t});
        }
    std::mt19937 rng(1215);
    std::uniform_real_distribution<float> where(24.0f, 232.0f), unit(0.0f, 1.0f);
    int modes[3] = {0, 0, 0};
    int innerTiles = 0;
    for (int pose = 0; pose < 200; ++pose) {
        SCOPED_TRACE(pose);
        const float ex = where(rng), ez = where(rng);
        const float ey = HillHeight(ex, ez) + 2.0f + 18.0f * unit(rng);
        const float yaw = 6.2831853f * unit(rng), pitch = -0.05f - 0.75f * unit(rng);
        const D3DXVECTOR3 eye{ex, ey, ez};
        const D3DXVECTOR3 at{ex + std::cos(pitch) * std::cos(yaw), ey + std::sin(pitch),
                             ez + std::cos(pitch) * std::sin(yaw)};
        SceneCameraInfo_t view;
        SetCamera(&view, eye, at, 0.9f + 0.4f * unit(rng), 0.5f, 100.0f + 100.0f * unit(rng));
        SetVisible(&view, scene);
        ASSERT_GT(view.tileCount, 0);
        const float a = 6.2831853f * unit(rng), down = 0.25f + 0.7f * unit(rng);
        const float side = std::sqrt(1.0f - down * down);
        const DevirShadowParams_t params = Params(Vec4_t{side * std::cos(a), -down, side * std::sin(a), 1.0f});

        SceneCameraInfo_t shadow;
        DevirShadowCameraSetup(&params, &view, &shadow, nullptr);
        const std::int32_t mode = FXGetShadowMode();
        ASSERT_TRUE(mode == 1 || mode == 2);
        ++modes[mode];
        ASSERT_LE(shadow.volume.count, 12);

        innerTiles += CheckCoverage(view, params, shadow);
        if (HasFailure()) break;
    }
    // Both sides of the virtual camera were met, and inner tiles too.
    EXPECT_GT(modes[1], 0);
    EXPECT_GT(modes[2], 0);
    EXPECT_GT(innerTiles, 0);
}

}  // namespace shadow_camera_test
