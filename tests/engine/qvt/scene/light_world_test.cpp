// Placeable objects, the light world, scene lights and the day-phase table.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_sound.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/servlib/maths/random.h"
#include "tests/engine/qvt/scene/heap_light_world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs lit objects, lights and sounds through a scene world and checks the bookkeeping between
// them: placement cells per tile, light links, attached followers, reference counts and stored
// files. The fixture registers the classes first, because objects look theirs up by name when
// made, then builds a world and makes it current. Position changes travel from an object's
// UpdatePlacement to the current world's MoveObject, so a test that uses a second world must make
// that one current and put the fixture's back at its end. The last tests cover the memory blocks
// that are kept from one world's pools for the next.
class LwClass_c : public SceneSpotlitClass_c {
public:
    LwClass_c(const char* name, std::uint32_t flags)
        : SceneSpotlitClass_c(name, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
        flags_ = flags;
    }
};

// Counts destructor runs by address. The allocator may hand an address out again, so an entry has
// to be erased before a new object at the same place is judged.
std::map<const void*, int> g_lwDestroyed;

// A world whose tiles come from the heap; it counts moves per object.
class LwWorld : public SceneLightWorld_c {
public:
    LwWorld() : SceneLightWorld_c(16, 16, 16, 4096, 512) {}
    // The clean-up must happen in this destructor: by the time the base's runs, virtual calls no
    // longer reach the DeleteTile below.
    ~LwWorld() override {
        Clear();
        DeleteAllTiles();
    }
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
    void MoveObject(SceneSpotlitObject_c* object) override {
        // Counted before the base acts, so a move that the base then ignores is counted too.
        ++moves[object];
        SceneLightWorld_c::MoveObject(object);
    }
    std::map<const void*, int> moves;
};

// A lit object with a box of its own that moves with it.
class LwBox : public SceneSpotlitObject_c {
public:
    LwBox() : SceneSpotlitObject_c(SceneClassRegistry().GetClass("lwlit")) {
        ownBox = BoundingBox_t{{0, 0, 0, 1}, {1, 1, 1, 1}};
        // The base sees the box through this pointer. The two-corner constructor delegates here
        // first and then overwrites the contents of ownBox, so the pointer stays right.
        box = &ownBox;
    }
    LwBox(Vec4_t lo, Vec4_t hi) : LwBox() { ownBox = BoundingBox_t{lo, hi}; }
    ~LwBox() override { ++g_lwDestroyed[this]; }
    void UpdatePlacement() override {
        SceneSpotlitObject_c::UpdatePlacement();
        // Until inWorld is set, a placement update doesn't ask the world for a move. Whoever adds
        // the object sets the flag after AddObject, so adding isn't counted as a move.
        if (g_currentSceneWorld != nullptr && inWorld) g_currentSceneWorld->MoveObject(this);
    }
    void Update(double) override { ++updates; }
    Serializer_c* GetSerializer() override { return &factory; }
    void Serialize(Serializeable_c& a) {
        // With another label nothing more is read or written for this object.
        if (!a.Label("LwBox")) return;
        a.Serialize(&ownBox, sizeof ownBox);
        // The address of ownBox is registered before the base part, so that a pointer to the box
        // met there can be matched with it.
        Serializer_c::SerializeRegisteredPointer(a, &ownBox);
        SceneSpotlitObject_c::Serialize(a);
        // An object that was read back doesn't pass through AddBox, so the flag is set here; later
        // position changes then reach the world.
        if (a.IsReading()) inWorld = true;
    }
    BoundingBox_t ownBox;
    bool inWorld = false;
    int updates = 0;
    // The factory's name is what stored files know the class by. Being inline, the member needs no
    // separate definition.
    static inline SceneObjectSerializer_T<LwBox> factory{"LwBox"};
};

// Adds nothing but the destruction count. The serializer is the inherited one, so lights that are
// read back are handled as SceneLight_c.
class LwLight : public SceneLight_c {
public:
    using SceneLight_c::SceneLight_c;
    ~LwLight() override { ++g_lwDestroyed[this]; }
};

// Walks the object's own chain. A light has one link per shared tile, so a single light counts
// twice for an object lying in two tiles that it reaches.
int LinkCount(const SceneSpotlitObject_c* o) {
    int n = 0;
    for (const SceneLightLink_t* l = o->lightLinks; l != nullptr; l = l->objectNext) ++n;
    return n;
}

class LightWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        SceneClassRegistry().DeleteAll();
        new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
        new LwClass_c("lwlit", 0x4E);
        new LwClass_c("sound", 0x422);
        // Comes after the registrations above, as the masks are worked out from the registered
        // classes.
        SceneUpdateLightClassMasks();
        // The day keys are global and one test replaces them, so each test starts from the
        // defaults.
        SceneResetLightParams();
        g_lwDestroyed.clear();
        world_ = new LwWorld;
        world_->Setup(16, 1, 16);
        g_currentSceneWorld = world_;
    }
    void TearDown() override {
        // Objects go while their world is still the current one and their classes are still
        // registered; the registry is emptied last for that reason.
        world_->Clear();
        g_currentSceneWorld = nullptr;
        world_->ReleaseRef();
        g_sceneTimeOfDay = nullptr;
        SceneClassRegistry().DeleteAll();
    }

    LwBox* AddBox(Vec4_t lo, Vec4_t hi) {
        auto* b = new LwBox(lo, hi);
        // The world takes over the reference from new, so the returned pointer is good until the
        // object is disabled or the world cleared, unless the caller adds a reference.
        world_->AddObject(b);
        b->inWorld = true;
        return b;
    }
    // Brings the bounds of the tiles of an object up to date (lights test
    // tile bounds as they are).
    void RefreshTiles(const SceneObject_c* o) {
        // The range includes both ends. Locking and unlocking a tile is what refreshes its bounds;
        // y stays 0 because the world is one tile high, and tiles that can't be locked are
        // skipped.
        for (std::int32_t x = o->range.x0; x <= o->range.x1; ++x)
            for (std::int32_t z = o->range.z0; z <= o->range.z1; ++z)
                if (SceneTile_c* t = world_->LockTile(x, 0, z)) world_->UnlockTile(t, false);
    }

    LwWorld* world_ = nullptr;
};

// A world of three placement cells and two light links.
class LwTinyWorld : public SceneLightWorld_c {
public:
    LwTinyWorld() : SceneLightWorld_c(16, 16, 16, 3, 2) {}
    ~LwTinyWorld() override {
        Clear();
        DeleteAllTiles();
    }
    SceneTile_c* NewTile(std::int32_t x, std::int32_t y, std::int32_t z) override { return new SceneTile_c(x, y, z); }
    void DeleteTile(SceneTile_c* tile) override { delete tile; }
};

// An object has one cell for each tile it was placed in, or fewer if the pool ran out.
int PlacementCount(const SceneObject_c* o) {
    int n = 0;
    for (const ScenePlacementCell_t* c = o->placement; c != nullptr; c = c->objectNext) ++n;
    return n;
}

TEST_F(LightWorldTest, PlacementCellsRunOutAndFreedOnesAreHandedOutAgain) {
    auto* tiny = new LwTinyWorld;
    EXPECT_EQ(tiny->FreeLinkCount(), 2);
    tiny->Setup(16, 1, 16);
    // Set-up itself uses up no links.
    EXPECT_EQ(tiny->FreeLinkCount(), 2);
    g_currentSceneWorld = tiny;
    const auto add = [tiny](Vec4_t lo, Vec4_t hi) {
        auto* b = new LwBox(lo, hi);
        tiny->AddObject(b);
        b->inWorld = true;
        return b;
    };
    // Two tiles each along x: the first object takes two of the three
    // cells, the second gets the last one and no more.
    LwBox* first = add({14, 0, 2, 1}, {18, 1, 3, 1});
    LwBox* second = add({46, 0, 2, 1}, {50, 1, 3, 1});
    EXPECT_EQ(PlacementCount(first), 2);
    EXPECT_EQ(PlacementCount(second), 1);
    // The first object's two cells come back and go to the next object.
    EXPECT_TRUE(tiny->DisableObject(first));
    // From 14 to 34 covers tiles 0, 1 and 2, but two cells are free, so the object is placed in
    // two. After the new set-up the same box gets all three.
    LwBox* third = add({14, 0, 2, 1}, {34, 1, 3, 1});
    EXPECT_EQ(PlacementCount(third), 2);
    EXPECT_EQ(PlacementCount(second), 1);
    // A new set-up frees the whole pool.
    tiny->Clear();
    tiny->Setup(16, 1, 16);
    LwBox* fourth = add({14, 0, 2, 1}, {34, 1, 3, 1});
    EXPECT_EQ(PlacementCount(fourth), 3);
    EXPECT_EQ(tiny->FreeLinkCount(), 2);
    tiny->Clear();
    // The fixture's world is made current again before the small one goes, so that
    // g_currentSceneWorld doesn't point at a deleted world.
    g_currentSceneWorld = world_;
    tiny->ReleaseRef();
}

TEST_F(LightWorldTest, AnAttachedLightLivesInTheWorldWhileItsObjectHoldsIt) {
    LwBox* o = AddBox({1, 0, 1, 1}, {2, 1, 2, 1});
    o->SetPosition(Vec4_t{1.5f, 0, 1.5f, 1});
    // The light is linked by testing tile bounds, so these must already take in the object when
    // the light is attached.
    RefreshTiles(o);
    auto* light = new LwLight(Vec4_t{0, 0, 0, 1}, 5.0f);
    o->SetAttachedLight(light);
    // One reference belongs to the object and one to the world. The light also takes the object's
    // position in place of the origin it was made with.
    EXPECT_EQ(light->refCount, 2);
    EXPECT_TRUE(world_->IsInClassList(light));
    EXPECT_FLOAT_EQ(light->ownSphere.centre.x, 1.5f);
    EXPECT_EQ(LinkCount(o), 1);
    // Moving the object moves the light and its links with it.
    o->SetPosition(Vec4_t{40.5f, 0, 1.5f, 1});
    EXPECT_FLOAT_EQ(light->ownSphere.centre.x, 40.5f);
    // Attaching counted as no move, so this one comes from the change of position alone.
    EXPECT_EQ(world_->moves[light], 1);
    o->SetPosition(Vec4_t{40.5f, 0, 1.5f, 1});
    EXPECT_EQ(world_->moves[light], 1) << "unchanged position, no move";

    o->SetAttachedLight(nullptr);
    // Detaching drops both references. From here on the pointer serves as a map key and is not
    // followed.
    EXPECT_EQ(g_lwDestroyed[light], 1);
    EXPECT_EQ(LinkCount(o), 0);
    EXPECT_EQ(world_->FreeLinkCount(), world_->LinkCount());

    // The next light may be made where this one was freed: its count starts afresh.
    g_lwDestroyed.erase(light);
    auto* second = new LwLight(Vec4_t{0, 0, 0, 1}, 5.0f);
    o->SetAttachedLight(second);
    // Disabling the object takes it out of the world, destroys it and, with it, the light it held.
    EXPECT_TRUE(world_->DisableObject(o));
    EXPECT_EQ(g_lwDestroyed[o], 1);
    EXPECT_EQ(g_lwDestroyed[second], 1);
    EXPECT_EQ(world_->FreeLinkCount(), world_->LinkCount());
}

TEST_F(LightWorldTest, LinksFollowTilesAndSpheres) {
    // Spanning tiles 0 and 1 along x, both in the light's range.
    LwBox* wide = AddBox({14, 0, 2, 1}, {18, 1, 3, 1});
    RefreshTiles(wide);
    auto* light = new LwLight(Vec4_t{16, 0.5f, 2.5f, 1}, 4.0f);
    world_->AddObject(light);
    // One light, but two links: the object lies in two tiles and the light reaches it in both.
    EXPECT_EQ(LinkCount(wide), 2);

    struct Case {
        Vec4_t centre;
        float radius;
        bool reaches;
    };
    const BoundingBox_t unit{{0, 0, 0, 1}, {1, 1, 1, 1}};
    // The test is inclusive. From x = 3 to the box's face at x = 1 is exactly 2, so radius 2
    // reaches and 1.999 doesn't. A centre inside the box is at distance 0, so radius 0 is enough.
    // From (-1, -1, -1) the nearest point is the origin corner, at the square root of 3, about
    // 1.73205, which lies between the last two radii.
    for (const Case& c : {Case{{3, 0.5f, 0.5f, 1}, 2.0f, true}, Case{{3, 0.5f, 0.5f, 1}, 1.999f, false},
                          Case{{0.5f, 0.5f, 0.5f, 1}, 0.0f, true}, Case{{-1, -1, -1, 1}, 1.732f, false},
                          Case{{-1, -1, -1, 1}, 1.7321f, true}}) {
        BoundSphere_t s{c.centre, c.radius};
        EXPECT_EQ(SceneSphereReachesBox(s, unit), c.reaches) << c.centre.x << " " << c.radius;
    }
    // A light touching a box exactly is linked.
    LwBox* touched = AddBox({40, 0, 40, 1}, {41, 1, 41, 1});
    RefreshTiles(touched);
    // The face at x = 41 is exactly 2 from the centre at x = 43, and y and z lie within the box.
    world_->AddObject(new LwLight(Vec4_t{43, 0.5f, 40.5f, 1}, 2.0f));
    EXPECT_EQ(LinkCount(touched), 1);

    // A disabled object is never moved again.
    touched->AddRef();
    EXPECT_TRUE(world_->DisableObject(touched));
    EXPECT_FALSE(world_->DisableObject(touched));
    EXPECT_FALSE(world_->DisableObject(nullptr));
    EXPECT_EQ(LinkCount(touched), 0);
    const std::int32_t x0 = touched->range.x0;
    // This box would lie in tile 6 along x; the unchanged range shows that MoveObject passed the
    // object over.
    touched->ownBox = BoundingBox_t{{100, 0, 100, 1}, {101, 1, 101, 1}};
    world_->MoveObject(touched);
    EXPECT_EQ(touched->range.x0, x0);
    EXPECT_EQ(touched->placement, nullptr);
    EXPECT_EQ(LinkCount(touched), 0);
    touched->ReleaseRef();
}

TEST_F(LightWorldTest, AttachedSoundsFollowTheirObject) {
    LwBox* o = AddBox({0, 0, 0, 1}, {2, 4, 6, 1});
    auto* boxed = new SceneSound_c;
    auto* loose = new SceneSound_c;
    auto* camera = new SceneSound_c;
    for (SceneSound_c* s : {boxed, loose, camera}) world_->AddObject(s);
    boxed->SetBoxRelative(true, Vec4_t{1, 0, -1, 0});
    camera->SetBoxRelative(true, Vec4_t{1, 1, 1, 0});
    // Binding a sound to the camera switches off its box-relative placing, which was set just
    // before.
    camera->SetBoundToCamera(true);
    EXPECT_FALSE(camera->IsBoxRelative());
    camera->SetPosition(Vec4_t{9, 9, 9, 1});
    // Drops the moves made during preparation, so that the counts below belong to attaching.
    world_->moves.clear();
    ASSERT_TRUE(boxed->AttachTo(o));
    ASSERT_TRUE(loose->AttachTo(o));
    ASSERT_TRUE(camera->AttachTo(o));
    // The place is the box's centre plus the offset times its half size. With centre (1, 2, 3),
    // half size (1, 2, 3) and offset (1, 0, -1) that is (2, 2, 0).
    EXPECT_FLOAT_EQ(boxed->world._41, 2.0f);
    EXPECT_FLOAT_EQ(boxed->world._42, 2.0f);
    EXPECT_FLOAT_EQ(boxed->world._43, 0.0f);
    EXPECT_FLOAT_EQ(camera->world._41, 9.0f);
    EXPECT_EQ(world_->moves[camera], 0);
    EXPECT_GE(world_->moves[boxed], 1);

    o->SetPosition(Vec4_t{5, 1, 7, 1});
    EXPECT_FLOAT_EQ(loose->world._41, 5.0f);
    EXPECT_FLOAT_EQ(loose->world._43, 7.0f);
    EXPECT_FLOAT_EQ(camera->world._41, 9.0f);

    // An inverted box moves nothing.
    o->ownBox = BoundingBox_t{{1, 0, 0, 1}, {0, 4, 6, 1}};
    const float before = boxed->world._41;
    o->UpdateAttachedSounds();
    EXPECT_FLOAT_EQ(boxed->world._41, before);

    // Cells go back to the pool when the object dies.
    const std::int32_t free_before = SceneSoundLinks().FreeCount();
    EXPECT_TRUE(world_->DisableObject(o));
    // One link for each of the three followers. The sounds themselves live on in the world and
    // merely forget whom they followed.
    EXPECT_EQ(SceneSoundLinks().FreeCount(), free_before + 3);
    EXPECT_EQ(boxed->followed, nullptr);
}

TEST_F(LightWorldTest, ObjectsUpdateOncePerSceneFrame) {
    LwBox* a = AddBox({0, 0, 0, 1}, {1, 1, 1, 1});
    LwBox* b = AddBox({0, 0, 0, 1}, {1, 1, 1, 1});
    b->objectFlags |= SceneFlag_NoUpdate;
    auto* cls = static_cast<SceneSpotlitClass_c*>(SceneClassRegistry().GetClass("lwlit"));
    // The list holds a null and the same object twice. Both are tolerated: the null is skipped,
    // and the second a has already been updated in frame 7, as it has on the whole second call.
    SceneSpotlitObject_c* list[] = {a, nullptr, a, b};
    g_sceneFrameNumber = 7;
    cls->UpdateObjects(0.1, list, 4);
    cls->UpdateObjects(0.1, list, 4);
    EXPECT_EQ(a->updates, 1);
    EXPECT_EQ(b->updates, 0);
    // A new frame number, not the time step, is what makes the object due again.
    ++g_sceneFrameNumber;
    cls->UpdateObjects(0.1, list, 4);
    EXPECT_EQ(a->updates, 2);
}

TEST_F(LightWorldTest, LightRadiusFollowsTheDayKeys) {
    LwLight light(Vec4_t{0, 0, 0, 1}, 5.0f);
    // Static, so that the lambda can read it without a capture.
    static float hour = 0;
    g_sceneTimeOfDay = [] { return hour; };
    // Radii are shares of the 5 the light was made with: all of it at night, half at hours 8 and
    // 20.5, none at 14. An hour below 0 gives the full radius.
    for (const auto& [h, r] : std::vector<std::pair<float, float>>{{3.0f, 5.0f}, {8.0f, 2.5f}, {14.0f, 0.0f},
                                                                    {20.5f, 2.5f}, {23.5f, 5.0f}, {-1.0f, 5.0f}}) {
        hour = h;
        light.Update(0.0);
        EXPECT_FLOAT_EQ(light.ownSphere.radius, r) << h;
    }
    for (const auto& [h, f] : std::vector<std::pair<float, float>>{
             {6.0f, 0.5f}, {12.0f, 0.0f}, {21.5f, 0.4f}, {23.0f, 1.0f}, {4.0f, 1.0f}}) {
        EXPECT_NEAR(SceneGetNightFactor(h), f, 1e-6f) << h;
    }
    // Keys are fixed when the light is made.
    const float later[8] = {6, 8, 9, 12, 17, 19, 21, 22};
    SceneSetLightParams(later);
    EXPECT_FLOAT_EQ(SceneGetLightParamHour(7), 22.0f);
    EXPECT_EQ(SceneGetLightParam(7)->phase, 3);
    hour = 8.0f;
    light.Update(0.0);
    EXPECT_FLOAT_EQ(light.ownSphere.radius, 2.5f);
    LwLight made_later(Vec4_t{0, 0, 0, 1}, 5.0f);
    // The first hour lands in keys[1], as an entry stands before it; the last hour, 22, is also
    // kept as lastKeyTime. The light made earlier still gives 2.5 at hour 8.
    EXPECT_DOUBLE_EQ(made_later.keys[1].time, 6.0);
    EXPECT_DOUBLE_EQ(made_later.lastKeyTime, 22.0);

    // No provider: the radius of hour 0.
    g_sceneTimeOfDay = nullptr;
    light.Update(0.0);
    EXPECT_FLOAT_EQ(light.ownSphere.radius, 5.0f);

    // Flicker: amplitude 0 leaves the term; otherwise within the sum's range.
    light.flicker = 0.25f;
    light.Update(0.0);
    EXPECT_FLOAT_EQ(light.flicker, 0.25f);
    // A fixed seed makes the 200 random steps the same on each run.
    servlib::crt_random().seed(12345);
    light.flickerAmplitude = 0.8f;
    light.flickerSpeed = 3.0f;
    for (int i = 0; i < 200; ++i) {
        light.Update(0.0);
        // With amplitude 0.8 and radius 5 the flicker must stay between -0.6 and 5; the small
        // extra allows for float rounding.
        EXPECT_GE(light.flicker, -0.15f * 0.8f * 5.0f - 1e-5f);
        EXPECT_LE(light.flicker, 1.25f * 0.8f * 5.0f + 1e-5f);
    }
}

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty vector. The
// stream is closed on return, so the caller can remove the file.
std::vector<std::uint8_t> LwReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(LightWorldTest, AStoredWorldReadsBackWithItsLinksRebuilt) {
    LwBox* o = AddBox({1, 0, 1, 1}, {2, 1, 2, 1});
    o->SetPosition(Vec4_t{1.5f, 0.5f, 1.5f, 1});
    RefreshTiles(o);
    auto* attached = new LwLight(Vec4_t{0, 0, 0, 1}, 3.0f);
    attached->description[1] = 0.75f;
    attached->colour = 0xFF102030u;
    attached->flickerAmplitude = 0.5f;
    attached->flickerSpeed = 2.0f;
    o->SetAttachedLight(attached);
    auto* free_light = new LwLight(Vec4_t{2.5f, 0.5f, 2.5f, 1}, 2.0f);
    free_light->description[2] = 4.5f;
    world_->AddObject(free_light);
    world_->AddObject(new SceneSound_c);  // emitters are left out of stored worlds
    // One link for each light, since the box lies in a single tile.
    ASSERT_EQ(LinkCount(o), 2);

    const std::string path = testing::TempDir() + "light_world.bin";
    {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        // Keeps what is printed while the world is stored out of the test's output.
        testing::internal::CaptureStdout();
        world_->Serialize(out);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(out.Close());
    }
    const std::vector<std::uint8_t> bytes = LwReadFile(path);
    std::remove(path.c_str());

    LwWorld copy;
    copy.Setup(16, 1, 16);
    // Must be set before reading, because objects find their world through this pointer and not
    // through the copy itself.
    g_currentSceneWorld = &copy;
    {
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "light_world.bin", 0x00010000);
        ASSERT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        testing::internal::CaptureStdout();
        copy.Serialize(in);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(in.HasError());
        // Reading has to use up exactly what was written; bytes left over would mean that the two
        // directions disagree.
        EXPECT_EQ(in.Remaining(), 0u);
    }
    SceneLink_t* lit = copy.ClassListHead(SceneClassRegistry().GetClass("lwlit")->GetIndex());
    ASSERT_NE(lit, nullptr);
    auto* back = static_cast<LwBox*>(lit->object);
    ASSERT_NE(back->attachedLight, nullptr);
    const SceneLight_c& l = *back->attachedLight;
    EXPECT_FLOAT_EQ(l.ownSphere.radius, 3.0f);
    // The light's centre is the object's position, not the origin given to its constructor.
    EXPECT_FLOAT_EQ(l.ownSphere.centre.x, 1.5f);
    EXPECT_FLOAT_EQ(l.description[1], 0.75f);
    EXPECT_EQ(l.colour, 0xFF102030u);
    // The same count as before storing: one link for the attached light and one for the free one.
    EXPECT_EQ(LinkCount(back), 2);
    int lights = 0;
    for (SceneLink_t* k = copy.ClassListHead(SceneClassRegistry().GetClass("light")->GetIndex()); k; k = k->next) {
        const auto* light = static_cast<const SceneLight_c*>(k->object);
        EXPECT_NE(light->links, nullptr);
        ++lights;
    }
    EXPECT_EQ(lights, 2);
    EXPECT_EQ(copy.ClassListHead(SceneClassRegistry().GetClass("sound")->GetIndex()), nullptr);
    // The copy is emptied while it is still current. It lives on the stack, so its destructor ends
    // it and no reference is released.
    copy.Clear();
    g_currentSceneWorld = world_;
}

// The world's factory "SceneLightWorld_c" writes it as a graph object and
// reads it back into a world its owner made; with no world to read into the
// file is damaged and nothing is made.
TEST_F(LightWorldTest, TheWorldsFactoryReadsIntoAnExistingWorldOnly) {
    auto* light = new LwLight(Vec4_t{2.5f, 0.5f, 2.5f, 1}, 2.0f);
    world_->AddObject(light);
    ASSERT_EQ(world_->GetSerializer(), Serializer_c::Find("SceneLightWorld_c"));
    const std::string path = testing::TempDir() + "light_world_factory.bin";
    {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        // The untyped pointer must be made from the type the factory works with; after the
        // conversion to void* nothing could adjust it.
        void* p = static_cast<SceneLightWorld_c*>(world_);
        testing::internal::CaptureStdout();
        world_->GetSerializer()->WriteObject(out, &p);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(out.Close());
    }
    const std::vector<std::uint8_t> bytes = LwReadFile(path);
    std::remove(path.c_str());

    LwWorld copy;
    copy.Setup(16, 1, 16);
    g_currentSceneWorld = &copy;
    // Static for the hook, which captures nothing, and therefore cleared by hand in case the test
    // is run again in one process.
    static std::string damage;
    damage.clear();
    Serializer_c::SetFatalHook([](const char* text) { damage = text; });
    // Each round opens a new reader on the same bytes. The first is given a world and hands the
    // same pointer back; the second is given null, reports an error and leaves null.
    for (const bool intoWorld : {true, false}) {
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "light_world_factory.bin", 0x00010000);
        ASSERT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        void* p = intoWorld ? static_cast<SceneLightWorld_c*>(&copy) : nullptr;
        testing::internal::CaptureStdout();
        Serializer_c::ReadObject(in, &p);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(in.HasError(), !intoWorld);
        EXPECT_EQ(p, intoWorld ? static_cast<void*>(static_cast<SceneLightWorld_c*>(&copy)) : nullptr);
    }
    Serializer_c::SetFatalHook(nullptr);
    EXPECT_NE(damage.find("no world to read into"), std::string::npos) << damage;
    SceneLink_t* lights = copy.ClassListHead(SceneClassRegistry().GetClass("light")->GetIndex());
    ASSERT_NE(lights, nullptr);
    EXPECT_FLOAT_EQ(static_cast<const SceneLight_c*>(lights->object)->ownSphere.radius, 2.0f);
    // A single light shows that the second, failed read added nothing to the copy.
    EXPECT_EQ(lights->next, nullptr);
    copy.Clear();
    g_currentSceneWorld = world_;
}

TEST_F(LightWorldTest, AStoredLightKeepsPlaceRadiusAndDescription) {
    LwLight source(Vec4_t{1, 2, 3, 1}, 6.0f);
    source.description[0] = 0.5f;
    source.description3 = 7.0f;
    source.flickerAmplitude = 0.9f;
    source.flickerSpeed = 4.0f;
    source.keys[2].value = 1.0f;
    const std::string path = testing::TempDir() + "light.bin";
    {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        // The cast to the base comes before the loss of type; reading back undoes the two steps in
        // the opposite order.
        void* p = static_cast<SceneObject_c*>(&source);
        source.GetSerializer()->WriteObject(out, &p);
        ASSERT_TRUE(out.Close());
    }
    const std::vector<std::uint8_t> bytes = LwReadFile(path);
    std::remove(path.c_str());
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "light.bin", 0x00010000);
    ASSERT_TRUE(in.Open());
    Serializer_c::SerializeGraphHeader(in, false);
    // Unlike the world's factory, the light's makes a new object when given null, and the caller
    // then owns a reference to it.
    void* p = nullptr;
    Serializer_c::ReadObject(in, &p);
    ASSERT_FALSE(in.HasError());
    auto* back = static_cast<SceneLight_c*>(static_cast<SceneObject_c*>(p));
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->ownSphere.centre.y, 2.0f);
    EXPECT_FLOAT_EQ(back->ownSphere.radius, 6.0f);
    EXPECT_FLOAT_EQ(back->description[0], 0.5f);
    EXPECT_FLOAT_EQ(back->description3, 7.0f);
    // The sphere pointer must lead into the new light itself.
    EXPECT_EQ(back->sphere, &back->ownSphere);
    // Flicker settings and key values aren't stored: 0.9 and 4 come back as 0 and 1, and keys[2]
    // loses the 1 set above.
    EXPECT_FLOAT_EQ(back->flickerAmplitude, 0.0f);
    EXPECT_FLOAT_EQ(back->flickerSpeed, 1.0f);
    EXPECT_FLOAT_EQ(back->keys[2].value, 0.0f);
    EXPECT_FLOAT_EQ(back->keys[4].value, 0.0f) << "keys of the radius the light was made with";
    back->ReleaseRef();
}

}  // namespace

// Pools large enough to be kept for the next world when the world goes.
class LwPoolWorld : public scene_test::HeapLightWorld {
public:
    // Cells and links each get a pool of 8192, which makes two kept blocks once such a world is
    // gone.
    LwPoolWorld() : HeapLightWorld(8192, 8192) {}
};

TEST(ScenePoolBlocks, AFreedBlockGoesOnlyToTheNextRequestOfItsOwnSizeAndOnlyWhenLarge) {
    enum class Expect { TheSameBlock, AnotherBlockWhileItStaysKept, NothingKept };
    struct Case {
        const char* what;
        std::size_t freed, asked;
        Expect expect;
    };
    const Case cases[] = {
        {"large, asked again at its size", kSceneKeptBlockSize, kSceneKeptBlockSize, Expect::TheSameBlock},
        {"large, asked at another size", kSceneKeptBlockSize, kSceneKeptBlockSize + 16,
         Expect::AnotherBlockWhileItStaysKept},
        {"larger, asked at a smaller one", 3 * kSceneKeptBlockSize, kSceneKeptBlockSize,
         Expect::AnotherBlockWhileItStaysKept},
        {"below the kept size", kSceneKeptBlockSize - 16, kSceneKeptBlockSize - 16, Expect::NothingKept},
    };
    for (const Case& c : cases) {
        // Kept blocks are shared by the whole process, so each case starts by giving back what
        // earlier ones left.
        SceneReleaseKeptPoolBlocks();
        auto* block = static_cast<unsigned char*>(SceneAllocPool(c.freed));
        // Writing the whole block shows that its full size is usable, and leaves old contents
        // behind for the next taker.
        std::memset(block, 0x5a, c.freed);
        SceneFreePool(block, c.freed);
        EXPECT_EQ(SceneKeptPoolBlocks(), c.expect == Expect::NothingKept ? 0u : 1u) << c.what;
        auto* again = static_cast<unsigned char*>(SceneAllocPool(c.asked));
        std::memset(again, 0xa5, c.asked);
        switch (c.expect) {
            case Expect::TheSameBlock:
                EXPECT_EQ(again, block) << c.what;
                EXPECT_EQ(SceneKeptPoolBlocks(), 0u) << c.what;
                break;
            case Expect::AnotherBlockWhileItStaysKept:
                // Comparing addresses means something here because the first block is still held.
                // When nothing is kept, the allocator may return the same address by chance, so
                // that case checks the count alone.
                EXPECT_NE(again, block) << c.what;
                EXPECT_EQ(SceneKeptPoolBlocks(), 1u) << c.what;
                break;
            case Expect::NothingKept: EXPECT_EQ(SceneKeptPoolBlocks(), 0u) << c.what; break;
        }
        // The size must be the one asked for, since it decides whether and for which request the
        // block is kept.
        SceneFreePool(again, c.asked);
    }
    SceneReleaseKeptPoolBlocks();
    EXPECT_EQ(SceneKeptPoolBlocks(), 0u);
}

TEST(ScenePoolBlocks, OnlyTheLatestFreedBlocksAreKept) {
    SceneReleaseKeptPoolBlocks();
    std::vector<void*> blocks;
    const auto sizeOf = [](std::size_t i) { return kSceneKeptBlockSize + 16 * i; };
    // Makes one block more than can be kept, and all of them before the first is freed, so that
    // none is reused early. Sizes 16 bytes apart let a request match just one of them.
    for (std::size_t i = 0; i <= kSceneKeptBlocks; ++i) blocks.push_back(SceneAllocPool(sizeOf(i)));
    for (std::size_t i = 0; i <= kSceneKeptBlocks; ++i) SceneFreePool(blocks[i], sizeOf(i));
    EXPECT_EQ(SceneKeptPoolBlocks(), kSceneKeptBlocks);
    // The first freed went back to the allocator; the last is handed out.
    void* first = SceneAllocPool(sizeOf(0));
    // An unchanged count shows that the request for the first size was not met from the kept
    // blocks.
    EXPECT_EQ(SceneKeptPoolBlocks(), kSceneKeptBlocks);
    void* last = SceneAllocPool(sizeOf(kSceneKeptBlocks));
    EXPECT_EQ(last, blocks[kSceneKeptBlocks]);
    EXPECT_EQ(SceneKeptPoolBlocks(), kSceneKeptBlocks - 1);
    SceneFreePool(first, sizeOf(0));
    SceneFreePool(last, sizeOf(kSceneKeptBlocks));
    SceneReleaseKeptPoolBlocks();
}

TEST_F(LightWorldTest, AWorldOnTheBlocksOfOneThatWentStandsAsAFreshOne) {
    struct Case {
        const char* what;
        bool afterAnother;
    };
    const Case cases[] = {{"fresh blocks", false}, {"the blocks of a world that went", true}};
    for (const Case& c : cases) {
        SceneReleaseKeptPoolBlocks();
        if (c.afterAnother) {
            // The last world filled its pools with links of its own objects.
            auto* last = new LwPoolWorld;
            last->Setup(16, 1, 16);
            g_currentSceneWorld = last;
            for (int i = 0; i < 1500; ++i) {
                const float x = static_cast<float>((i * 37) % 250), z = static_cast<float>((i * 11) % 250);
                // Boxes 20 units wide on 16-unit tiles overlap several tiles: one from x = 0 to 20
                // lies in tiles 0 and 1.
                auto* b = new LwBox(Vec4_t{x, 0, z, 1}, Vec4_t{x + 20, 1, z + 20, 1});
                last->AddObject(b);
                b->inWorld = true;
            }
            last->Clear();
            last->ReleaseRef();
            // One block for the cells and one for the links, both given up as the world was
            // destroyed.
            ASSERT_EQ(SceneKeptPoolBlocks(), 2u) << c.what;
        }
        auto* world = new LwPoolWorld;
        // The constructor already takes both blocks, before Setup; in the fresh case there was
        // nothing to take.
        EXPECT_EQ(SceneKeptPoolBlocks(), 0u) << c.what;
        world->Setup(16, 1, 16);
        g_currentSceneWorld = world;
        // Old contents must not show through: every link counts as free again.
        EXPECT_EQ(world->FreeLinkCount(), world->LinkCount()) << c.what;
        std::vector<LwBox*> boxes;
        for (int i = 0; i < 3; ++i) {
            // The boxes run from x = 14 to 18, 30 to 50 and 46 to 82, which are tiles 0 to 1, 1 to
            // 3 and 2 to 5, or two, three and four cells.
            auto* b = new LwBox(Vec4_t{14.0f + 16 * i, 0, 2, 1}, Vec4_t{18.0f + 32 * i, 1, 3, 1});
            world->AddObject(b);
            b->inWorld = true;
            boxes.push_back(b);
        }
        EXPECT_EQ(PlacementCount(boxes[0]), 2) << c.what;
        EXPECT_EQ(PlacementCount(boxes[1]), 3) << c.what;
        EXPECT_EQ(PlacementCount(boxes[2]), 4) << c.what;
        for (LwBox* b : boxes) EXPECT_EQ(LinkCount(b), 0) << c.what;
        // The middle box shares tile 1 with the first and tiles 2 and 3 with the last, so taking
        // it out would show a broken chain in its neighbours' counts.
        EXPECT_TRUE(world->DisableObject(boxes[1]));
        EXPECT_EQ(PlacementCount(boxes[0]), 2) << c.what;
        EXPECT_EQ(PlacementCount(boxes[2]), 4) << c.what;
        world->Clear();
        g_currentSceneWorld = world_;
        world->ReleaseRef();
    }
    // Leaves no blocks behind for tests that count them.
    SceneReleaseKeptPoolBlocks();
}
