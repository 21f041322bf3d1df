// The scene module's start and stop, per-camera visibility over a light
// world of the test's own, and the choice of a mesh's lights.
#include "engine/qvt/geom/col_settings.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_module.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/scene_categories.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/spotlit.h"
#include "tests/engine/input/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Gives a test class the next free index and the shared registry. The constructor is enough to
// register it: SetUp drops the pointer and finds the class again by name.
class SmClass_c : public SceneSpotlitClass_c {
public:
    SmClass_c(const char* name, std::uint32_t flags)
        : SceneSpotlitClass_c(name, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
        // The base constructor takes no flags, so they are set here and can be read only once
        // construction is over.
        flags_ = flags;
    }
};

// A light world with tiles 16 units wide on each axis that come from the plain heap. NewTile and
// DeleteTile belong together: a tile made by one must be freed by the other.
class SmWorld : public SceneLightWorld_c {
public:
    SmWorld() : SceneLightWorld_c(16, 16, 16, 4096, 512) {}
    // The tiles have to go here and not in the base destructor: by then this class's part is gone
    // and a virtual call no longer reaches its DeleteTile. Clear runs first, so the objects leave
    // the tiles before the tiles are freed.
    ~SmWorld() override {
        Clear();
        DeleteAllTiles();
    }
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
};

// A placeable object with a box or (boxless) a sphere of its own.
class SmThing : public SceneSpotlitObject_c {
public:
    SmThing(Vec4_t lo, Vec4_t hi) : SceneSpotlitObject_c(SceneClassRegistry().GetClass("thing")) {
        // The box pointer leads into the object itself, so a copied SmThing would still point at
        // the bounds of the one it was copied from. The tests create these on the heap and pass
        // pointers.
        ownBox = BoundingBox_t{lo, hi};
        box = &ownBox;
    }
    SmThing(Vec4_t centre, float radius) : SceneSpotlitObject_c(SceneClassRegistry().GetClass("thing")) {
        ownSphere = BoundSphere_t{centre, radius};
        sphere = &ownSphere;
    }
    // Nothing to do: the bounds are given in world coordinates at construction and do not follow a
    // transform.
    void UpdatePlacement() override {}
    BoundingBox_t ownBox;
    BoundSphere_t ownSphere;
};

Vec4_t SmP(float x, float y, float z) { return Vec4_t{x, y, z, 1.0f}; }

class SceneModuleTest : public ::testing::Test {
protected:
    // Order matters: old classes go first, then the light and "thing" classes are registered, and
    // only then are the light class masks computed, since they depend on which classes exist. The
    // world comes last and is made the current one.
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new SmClass_c("thing", 0x4E);
        SceneUpdateLightClassMasks();
        // Kept as an index; the tests turn it into a class mask with 1u << thing_.
        thing_ = SceneClassRegistry().GetClass("thing")->GetIndex();
        world_ = new SmWorld;
        // 16 x 1 x 16 tiles of 16 units: 256 units along x and z, a single layer of 16 along y.
        world_->Setup(16, 1, 16);
        g_currentSceneWorld = world_;
    }
    // The objects go while their classes still exist, and the global pointer is cleared before the
    // reference is dropped, so it does not outlive the world. The light candidates are state
    // shared between tests and are emptied too.
    void TearDown() override {
        world_->Clear();
        g_currentSceneWorld = nullptr;
        world_->ReleaseRef();
        SceneClassRegistry().DeleteAll();
        SceneResetLightCandidates();
    }
    // Builds a thing from either constructor's arguments and enters it in the fixture's world. The
    // returned pointer is for looking at the object while the world holds it; the tests do not
    // release it.
    template <class... A>
    SmThing* Add(A... args) {
        auto* t = new SmThing(args...);
        world_->AddObject(t);
        return t;
    }
    // An orthographic camera seeing x from -8 to 24, y from -16 to 16, z
    // from 0 to 100 (its right plane at x = 24, mid-tile).
    static SceneCameraInfo_t Camera() {
        SceneCameraInfo_t info;
        D3DXMATRIX projection, view;
        // Width 32 covers view x from -16 to 16. The view matrix subtracts 8 from world x, so the
        // world range is -16 + 8 = -8 to 16 + 8 = 24.
        platform::D3DXMatrixOrthoLH(&projection, 32.0f, 32.0f, 0.0f, 100.0f);
        platform::D3DXMatrixTranslation(&view, -8.0f, 0.0f, 0.0f);
        info.SetMatrices(0, &projection, &view);
        return info;
    }
    // Counts and does not just search, so that an object reached through two tiles and listed
    // twice shows up as 2.
    static int Occurrences(const std::vector<SceneObject_c*>& list, const SceneObject_c* o) {
        return static_cast<int>(std::count(list.begin(), list.end(), o));
    }

    SmWorld* world_ = nullptr;
    std::int32_t thing_ = 0;
};

// Tiles wholly in view pass their objects on untested, while tiles crossing the view's edge have
// each object tested. The things are laid out so that both kinds of tile occur, and one of them
// lies in both.
TEST_F(SceneModuleTest, CollectVisibleListsEachObjectOnceWithItsTilesTests) {
    SmThing* inside = Add(SmP(2, 0, 2), SmP(4, 1, 4));       // tile 0, wholly inside
    SmThing* spanning = Add(SmP(14, 0, 2), SmP(18, 1, 4));   // tiles 0 and 1
    SmThing* beyond = Add(SmP(26, 0, 2), SmP(28, 1, 4));     // tile 1, past x = 24
    SmThing* touching = Add(SmP(24, 0, 2), SmP(24, 1, 4));   // flat on the plane
    SmThing* far = Add(SmP(17, 0, 90), SmP(19, 1, 92));      // tile (1, 0, 5), crossing
    SmThing* ball = Add(SmP(18, 0.5f, 93), 1.0f);             // sphere only, near `far`
    // Its x of 26 to 28 lies past the plane at 24. Without it the tile's contents would end at x =
    // 19, wholly in view, and `far` and `ball` would be listed without the tests that the distance
    // and clip cases below rely on.
    Add(SmP(26, 0, 90), SmP(28, 1, 92));                      // makes that tile cross the view
    SceneCameraInfo_t info = Camera();
    std::vector<SceneObject_c*> out;
    info.CollectVisible(1u << thing_, &out, nullptr);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), nullptr);
    EXPECT_EQ(info.classStart[thing_], 0);
    // The class's run ends at the index of the closing null, not past it: with four objects
    // listed, the list has five entries and classEnd is 4.
    EXPECT_EQ(info.classEnd[thing_], static_cast<std::int32_t>(out.size()) - 1);
    EXPECT_EQ(Occurrences(out, inside), 1);
    EXPECT_EQ(Occurrences(out, spanning), 1);
    EXPECT_EQ(Occurrences(out, beyond), 0);
    EXPECT_EQ(Occurrences(out, touching), 0) << "corners on the plane count as outside";
    EXPECT_EQ(Occurrences(out, far), 1);
    EXPECT_EQ(Occurrences(out, ball), 1);
    EXPECT_TRUE(inside->objectFlags & 0x10);
    EXPECT_TRUE(spanning->objectFlags & 0x10);
    bool touchingTileKept = false;
    for (std::int32_t k = 0; k < info.tileCount; ++k) {
        EXPECT_EQ(info.tiles[k]->visibilityStamp, SceneVisibilityPass());
        // The tile is kept because it reaches into view, even though `touching` and `beyond`
        // inside it are dropped. Together with the counts above this shows that `touching` fell to
        // its own test and not to its tile's.
        touchingTileKept |= info.tiles[k]->x == 1 && info.tiles[k]->z == 0;
    }
    EXPECT_TRUE(touchingTileKept);

    // Distance culling: the boxed object beyond the distance goes, the
    // sphere-only one stays.
    info.distanceCulling = 1;
    // The nearest point of `far` is at z = 90, well beyond radius 50 around (8, 0, 0). `ball` at z
    // = 93 is just as far out, so only its missing box keeps it in the list.
    info.cullSphere = BoundSphere_t{SmP(8, 0, 0), 50.0f};
    // Emptied before each pass, so that the counts belong to that pass alone.
    out.clear();
    info.CollectVisible(1u << thing_, &out, nullptr);
    EXPECT_EQ(Occurrences(out, far), 0);
    EXPECT_EQ(Occurrences(out, ball), 1);
    EXPECT_EQ(Occurrences(out, inside), 1) << "wholly visible tiles are not tested";
    info.distanceCulling = 0;

    // A clip box: wholly visible tiles' objects listed untested and without
    // the flag; crossing tiles' objects must meet the box.
    inside->objectFlags &= ~0x10u;
    // `inside` spans x 2 to 4 and misses this box, which starts at 17.5, yet it must be listed
    // because its tile is wholly visible. `far` and `ball` overlap it in x but lie near z = 90,
    // past its end at 10.
    const BoundingBox_t clip{SmP(17.5f, 0, 0), SmP(30, 10, 10)};
    out.clear();
    info.CollectVisible(1u << thing_, &out, &clip);
    EXPECT_EQ(Occurrences(out, inside), 1);
    EXPECT_FALSE(inside->objectFlags & 0x10);
    EXPECT_EQ(Occurrences(out, far), 0) << "outside the clip box";
    EXPECT_EQ(Occurrences(out, ball), 0);

    // Mask 0: tiles only.
    out.clear();
    // With no class asked for, not even a closing null is written. The call without a world below
    // does ask for one class, and so gets a null.
    info.CollectVisible(0, &out, nullptr);
    EXPECT_TRUE(out.empty());
    EXPECT_GT(info.tileCount, 0);
    // No world: nothing.
    g_currentSceneWorld = nullptr;
    info.CollectVisible(1u << thing_, &out, nullptr);
    EXPECT_EQ(info.tileCount, 0);
    EXPECT_EQ(out, std::vector<SceneObject_c*>{nullptr});
    g_currentSceneWorld = world_;
}

// A view of more tiles than the record holds: the first 1024 are listed
// (their objects too), the rest left out with one warning per pass.
TEST_F(SceneModuleTest, MoreThan1024VisibleTilesAreCutWithOneWarning) {
    auto* big = new SmWorld;
    // 40 x 40 = 1600 tiles, 576 more than the record can hold.
    big->Setup(40, 1, 40);
    g_currentSceneWorld = big;
    std::vector<SmThing*> things;
    for (int z = 0; z < 40; ++z)
        for (int x = 0; x < 40; ++x) {
            // Each box spans 4 to 8 within its own tile, so it touches no neighbour and the number
            // of listed objects equals the number of listed tiles.
            auto* t = new SmThing(SmP(16.0f * float(x) + 4, 0, 16.0f * float(z) + 4),
                                  SmP(16.0f * float(x) + 8, 1, 16.0f * float(z) + 8));
            big->AddObject(t);
            things.push_back(t);
        }
    SceneCameraInfo_t info;
    D3DXMATRIX projection, view;
    platform::D3DXMatrixOrthoLH(&projection, 2000.0f, 2000.0f, 0.0f, 2000.0f);
    // The world is 640 units wide, and moving it by 320 centres it in x. The view then covers x
    // from -680 to 1320 and z from 0 to 2000, so no tile is left out for being outside the view.
    platform::D3DXMatrixTranslation(&view, -320.0f, 0.0f, 0.0f);
    info.SetMatrices(0, &projection, &view);
    testing_support::LogCapture log;
    std::vector<SceneObject_c*> out;
    info.CollectVisible(1u << thing_, &out, nullptr);
    EXPECT_EQ(info.tileCount, SceneCameraInfo_t::kMaxTiles);
    EXPECT_EQ(static_cast<int>(out.size()) - 1, SceneCameraInfo_t::kMaxTiles) << "one object a listed tile";
    int warnings = 0;
    for (const auto& r : log.records) warnings += r.level == zv::LOG_WARNING;
    EXPECT_EQ(warnings, 1);
    big->Clear();
    // The fixture's world becomes current again before `big` is released, so the global does not
    // name a freed world.
    g_currentSceneWorld = world_;
    big->ReleaseRef();
}

TEST_F(SceneModuleTest, LightCandidatesKeepTheBestTwelveOnce) {
    std::vector<SceneLight_c*> lights;
    for (int k = 0; k < 13; ++k) {
        // Light k stands at x = k + 1 and is white, so measured from the origin its score is -(k +
        // 1).
        auto* l = new SceneLight_c(SmP(float(k + 1), 0, 0), 1.0f);
        l->colour = 0xFFFFFFFFu;
        lights.push_back(l);
    }
    SceneResetLightCandidates();
    // Worst first: lights 12 down to 1 fill the twelve places, then light 0 has to push out light
    // 12. The repeated call for light 0 afterwards must not give it a second place.
    for (int k = 12; k >= 0; --k) SceneAddLightCandidate(SmP(0, 0, 0), lights[static_cast<std::size_t>(k)], false);
    SceneAddLightCandidate(SmP(0, 0, 0), lights[0], false);
    std::int32_t n = 0;
    const SceneLightCandidate_t* c = SceneGetLightCandidates(&n);
    ASSERT_EQ(n, 12);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(c[k].light, lights[static_cast<std::size_t>(k)]) << k;
        EXPECT_NEAR(c[k].score, -float(k + 1), 1e-4f);
    }
    // Mode words count only in a query: 1 keeps the light out, 2 adds 1000.
    SceneResetLightCandidates();
    lights[5]->modes[0] = 2;
    lights[5]->modes[1] = 2;
    lights[6]->modes[1] = 1;
    SceneAddLightCandidate(SmP(0, 0, 0), lights[5], false);
    SceneAddLightCandidate(SmP(0, 0, 0), lights[6], false);
    c = SceneGetLightCandidates(&n);
    EXPECT_EQ(n, 2);
    EXPECT_NEAR(c[0].score, -6.0f, 1e-4f);
    SceneResetLightCandidates();
    // The stamp ties a light to the current query, and its mode words are then read. Light 6 holds
    // a 1 and stays out, light 0 has no mode set and enters as usual, and light 5 holds two 2s and
    // gets 2 x 1000 - 6 = 1994, which puts it first although it was added last.
    lights[5]->queryStamp = SceneWorldQueryNumber();
    lights[6]->queryStamp = SceneWorldQueryNumber();
    SceneAddLightCandidate(SmP(0, 0, 0), lights[6], true);
    SceneAddLightCandidate(SmP(0, 0, 0), lights[0], true);
    SceneAddLightCandidate(SmP(0, 0, 0), lights[5], true);
    c = SceneGetLightCandidates(&n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(c[0].light, lights[5]);
    // The tolerance is wider than above because neighbouring floats near 1994 are already about
    // 0.00012 apart.
    EXPECT_NEAR(c[0].score, 2000.0f - 6.0f, 1e-3f);
    // A dim light scores better than a bright one at the same distance
    // (-distance x luminance).
    SceneResetLightCandidates();
    lights[1]->colour = 0xFF101010u;
    // From (0, 2, 0) the dim light is even the farther one: 2.83 x 16/255 gives about -0.18,
    // against -2.24 for the white light.
    SceneAddLightCandidate(SmP(0, 2, 0), lights[1], false);
    SceneAddLightCandidate(SmP(0, 2, 0), lights[0], false);
    c = SceneGetLightCandidates(&n);
    EXPECT_EQ(c[0].light, lights[1]);
    // These lights were not entered in a world, so the test drops the references it created them
    // with.
    for (SceneLight_c* l : lights) l->ReleaseRef();
}

TEST_F(SceneModuleTest, MeshLightsComeFromTheObjectsLinks) {
    SmThing* lit = Add(SmP(4, 0, 4), SmP(6, 1, 6));
    // Lights link against tile bounds as they are: bring them up to date.
    if (SceneTile_c* t = world_->LockTile(0, 0, 0)) world_->UnlockTile(t, false);
    std::vector<SceneLight_c*> lights;
    for (int k = 0; k < 10; ++k) {
        // Ten lights 0.1 apart, from x = 5.0 to 5.9, with radius 3: all of them reach the lit box.
        auto* l = new SceneLight_c(SmP(5.0f + float(k) * 0.1f, 0.5f, 5.0f), 3.0f);
        l->colour = 0xFFFFFFFFu;
        world_->AddObject(l);
        lights.push_back(l);
    }
    // The nearest light is hidden after it was linked, so the flag has to be looked at when lights
    // are chosen. That leaves light 1 at x = 5.1 as the nearest.
    lights[0]->objectFlags |= SceneFlag_Hidden;
    Mesh_c* mesh = new Mesh_c;
    auto* instance = new MeshInstance_c(mesh, false);
    // The instance holds its own reference to the mesh, so from here on the mesh lives as long as
    // the instance.
    mesh->Release();
    SceneSetupMeshLights(lit, instance, SmP(5, 0.5f, 5), &lit->ownBox);
    EXPECT_EQ((instance->shaderFlags >> 8) & 3u, 2u);
    for (int k = 0; k < kMeshInstanceLights; ++k) {
        EXPECT_NE(instance->lights[k], nullptr);
        EXPECT_NE(instance->lights[k], lights[0]) << "hidden";
    }
    EXPECT_EQ(instance->lights[0], lights[1]) << "the nearest first";
    // A light's own box must meet the given box.
    const BoundingBox_t away{SmP(40, 0, 40), SmP(41, 1, 41)};
    for (SceneLight_c* l : lights) l->box = const_cast<BoundingBox_t*>(&away);
    SceneSetupMeshLights(lit, instance, SmP(5, 0.5f, 5), &lit->ownBox);
    // The second call also has to empty slots filled by the first one, not merely find no new
    // lights.
    EXPECT_EQ(instance->lights[0], nullptr);
    // The boxes point at a local variable while the lights stay in the world until TearDown, so
    // the pointers are taken back before `away` ends.
    for (SceneLight_c* l : lights) l->box = nullptr;
    // The limit is compared with the squared distance: from x = 10 to the box's side at 6 is 4,
    // squared 16. That is more than 15 but not more than 16, so a point exactly at the limit is
    // not far.
    EXPECT_TRUE(SceneIsPointFarFromBox(&lit->ownBox, SmP(10, 0, 5), 15.0f));
    EXPECT_FALSE(SceneIsPointFarFromBox(&lit->ownBox, SmP(10, 0, 5), 16.0f));
    instance->Release();
}

// A global, so that the port's lambdas can reach it without capturing anything.
std::vector<std::string> g_smCalls;

TEST(SceneModule, StartsAndStopsItsServicesThroughThePort) {
    ScenePort_t port;
    port.fxManagerCreate = [] { g_smCalls.push_back("fxManagerCreate"); };
    port.fxManagerDestroy = [] { g_smCalls.push_back("fxManagerDestroy"); };
    port.particlePoolCreate = [] { g_smCalls.push_back("particlePoolCreate"); };
    port.particlePoolDestroy = [] { g_smCalls.push_back("particlePoolDestroy"); };
    port.registerFxTemplateClass = [] { g_smCalls.push_back("registerFxTemplateClass"); };
    // The port's camera module becomes the third dependency. The console module is used here
    // because the test can name it when it checks deps[2].
    port.cameraModule = ModuleConsole_c::Instance();
    SceneSetPort(port);
    ConsoleResetTables();
    ModuleExtCon_c::ClearCommands();
    // The console has to run first, because starting the scene module registers console commands
    // with it.
    ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
    // Other code may have callbacks registered already, so the test compares against this count
    // and not against zero.
    const std::size_t watchers = FileChangedCallbacks().size();
    SmWorld* dangling = nullptr;
    g_currentSceneWorld = dangling;
    ASSERT_TRUE(ModuleScene_c::Instance()->Initialize());
    EXPECT_EQ(FileChangedCallbacks().size(), watchers + 2) << "the default and colmesh loaders";
    EXPECT_NE(ConsoleFindCommand("scene_category_mesh"), nullptr);
    EXPECT_EQ(g_currentSceneWorld, nullptr);
    EXPECT_EQ(g_currentColWorld, nullptr);
    EXPECT_EQ(SceneVisibilityPass(), 0u);
    EXPECT_EQ(g_smCalls, (std::vector<std::string>{"fxManagerCreate", "particlePoolCreate", "registerFxTemplateClass"}));
    Module_c* const* deps = ModuleScene_c::Instance()->Dependencies();
    EXPECT_STREQ(deps[0]->GetName(), "ModuleFile_c");
    EXPECT_STREQ(deps[1]->GetName(), "ModuleRender_c");
    EXPECT_EQ(deps[2], ModuleConsole_c::Instance());
    // The dependency list ends with a null.
    EXPECT_EQ(deps[3], nullptr);
    // Emptied so that the comparison below sees only what Shutdown calls.
    g_smCalls.clear();
    ModuleScene_c::Instance()->Shutdown();
    EXPECT_EQ(FileChangedCallbacks().size(), watchers);
    EXPECT_EQ(g_smCalls, (std::vector<std::string>{"fxManagerDestroy", "particlePoolDestroy"}));
    ModuleScene_c::Instance()->Disable();
    EXPECT_EQ(ModuleScene_c::Instance()->enabled, 0);
    // The module is one shared instance, so the flag is put back for whatever runs after this
    // test. The port is likewise replaced by an empty one, and the console stops after the scene
    // module that used it.
    ModuleScene_c::Instance()->enabled = 1;
    SceneSetPort(ScenePort_t{});
    ModuleConsole_c::Instance()->Shutdown();
    ModuleExtCon_c::ClearCommands();
}

}  // namespace
