// The scene run over hand-made tiles and camera records: which objects each
// frame lists, activates and deactivates, how long it holds them, the class
// updates, the camera-record pool, the frame step and the persistent lists'
// stored form.
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_world.h"
#include "engine/qvt/scene/spotlit.h"
#include "engine/qvt/world/devir_frame.h"
#include "engine/qvt/world/scene_run.h"
#include "tests/engine/qvt/scene/heap_light_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace scene_run_test {

// Drives the scene run one frame at a time and compares its lists, flags, reference counts and
// stored bytes with hand-worked values. The test classes write their update calls to one shared
// log, and the test objects record the SetVisible calls they get and count their destruction in a
// shared counter. The fixture registers two classes, links objects into tiles through cells it
// owns, then pushes camera records, runs the update and ends the frame. The run, the class
// registry and the frame step are global, so they are set up again for each test, and the run's
// references go before the test's own and the classes.
std::vector<std::string>& RunLog() {
    static std::vector<std::string> log;
    return log;
}
// Destructor runs of both object types in this namespace. SetUp zeroes it, and a test that
// destroys objects before the part it measures zeroes it again.
int g_runDestroyed = 0;

class RunClass_c : public SceneSpotlitClass_c {
public:
    // Takes the next index and hands the registry to the base class, so building a class is enough
    // to register it; no test adds or deletes one by hand.
    RunClass_c(const char* name, std::uint32_t flags)
        : SceneSpotlitClass_c(name, SceneClassRegistry().NextClassIndex(), &SceneClassRegistry()) {
        flags_ = flags;
    }
    void UpdateClass(double, SceneLink_t*) override { RunLog().push_back(std::string("class ") + name_); }
    // Logs the count but not the objects, which is how a test tells a frame list from a persistent
    // list of the same class: "list runa 2" against "list runa 1".
    void UpdateObjects(double, SceneSpotlitObject_c**, std::int32_t count) override {
        RunLog().push_back(std::string("list ") + name_ + " " + std::to_string(count));
    }
    void UpdateObjects2(double, SceneSpotlitObject_c**, std::int32_t count) override {
        RunLog().push_back(std::string("list2 ") + name_ + " " + std::to_string(count));
    }
};

class RunObject_c : public SceneSpotlitObject_c {
public:
    // Starts with the class of index 0, so a class must be registered before an object is made.
    // Object() then overwrites it with the class asked for.
    RunObject_c() : SceneSpotlitObject_c(SceneClassRegistry().GetClassByIndex(0)) {}
    ~RunObject_c() override { ++g_runDestroyed; }
    // Keeps the whole history instead of the last value, so a repeated call shows up as well as a
    // missing one.
    void SetVisible(bool on) override { changes.push_back(on); }
    Serializer_c* GetSerializer() override { return &factory; }
    // One function serves both writing and reading, so the order of label, tag and base data is
    // the stored form and must be the same both ways.
    void Serialize(Serializeable_c& a) {
        a.Label("RunObject");
        a.Serialize(&tag, 4);
        SceneSpotlitObject_c::Serialize(a);
    }
    std::vector<bool> changes;
    // Identifies an object after a read, when it is a new object at another address.
    std::int32_t tag = 0;
    static inline SceneObjectSerializer_T<RunObject_c> factory{"RunObject_c"};
};

class SceneRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts the class indices again at 0, so runa is 0 and runb is 1. The tests use these
        // numbers directly as list indices and mask bits.
        SceneClassRegistry().DeleteAll();
        classes_[0] = new RunClass_c("runa", 0);
        // The only fixture class with flags, so tests of the second list update or of visibility
        // reports place their objects with Object(1).
        classes_[1] = new RunClass_c("runb", SCENE_CLASS_SECOND_UPDATE | SCENE_CLASS_REPORTS_VISIBILITY);
        SceneRunReset();
        // The step has to be above zero, or the update would return without listing anything.
        DevirSetFrameStep(0.01, false);
        RunLog().clear();
        g_runDestroyed = 0;
    }
    // The run gives its references back first, then the test drops its own, and the classes go
    // last because the objects point to them.
    void TearDown() override {
        SceneRunReset();
        for (RunObject_c* o : objects_) o->ReleaseRef();
        SceneClassRegistry().DeleteAll();
        DevirSetFrameStep(0.01, false);
    }
    // A new object of class `c` that this test holds one reference on.
    RunObject_c* Object(std::int32_t c = 0) {
        // A new object starts with a count of 1. That is the reference TearDown releases, so a
        // count of 2 in a test means the run holds one too.
        auto* o = new RunObject_c;
        o->objectClass = classes_[c];
        objects_.push_back(o);
        return o;
    }
    SceneTile_c* Tile() {
        tiles_.push_back(std::make_unique<SceneTile_c>(static_cast<std::int32_t>(tiles_.size()), 0, 0));
        // Place() links a new cell in front of whatever the head holds, so each head must be null
        // before the first object goes in.
        for (ScenePlacementCell_t*& l : tiles_.back()->lists) l = nullptr;
        return tiles_.back().get();
    }
    // Puts the object into the tile's list of its class.
    void Place(SceneTile_c* tile, RunObject_c* o) {
        // Each call makes its own cell, so one object can be placed in several tiles. Holding the
        // cells by pointer keeps their addresses fixed while the vector grows, as the tile lists
        // link to them.
        cells_.push_back(std::make_unique<ScenePlacementCell_t>());
        ScenePlacementCell_t* cell = cells_.back().get();
        *cell = ScenePlacementCell_t{};
        cell->object = o;
        cell->tile = tile;
        const std::int32_t c = o->objectClass->GetIndex();
        // Pushed at the front, so a tile lists its objects with the last one placed first.
        cell->tileNext = tile->lists[c];
        tile->lists[c] = cell;
    }
    // A frame: one camera record per tile set, the update, the frame's end
    // (unless asked not to end it).
    void Frame(const std::vector<std::vector<SceneTile_c*>>& cameras, bool end = true) {
        for (const auto& seen : cameras) {
            SceneCameraInfo_t* info = SceneRunPushCameraInfo();
            info->tileCount = 0;
            for (SceneTile_c* t : seen) info->tiles[info->tileCount++] = t;
        }
        // Bit i of the mask lets class i list its objects; all ones lets all 32 through.
        SceneRunUpdate(0xFFFFFFFFu);
        // With end false the caller can look at the lists and counts as the update left them, and
        // has to call SceneRunEndFrame itself.
        if (end) SceneRunEndFrame();
    }

    RunClass_c* classes_[2] = {};
    std::vector<RunObject_c*> objects_;
    std::vector<std::unique_ptr<SceneTile_c>> tiles_;
    std::vector<std::unique_ptr<ScenePlacementCell_t>> cells_;
};

TEST_F(SceneRunTest, FrameStepIsClampedToAThirtiethOnRequest) {
    // Only steps above a thirtieth change, and only on request: 0.05 becomes 1/30 with the clamp
    // and stays 0.05 without. Zero and negative steps pass through. The comparison is exact, so
    // the limit must be the double 1.0 / 30.0.
    const struct {
        double dt;
        bool clamp;
        double want;
    } cases[] = {{0.05, true, 1.0 / 30.0}, {0.05, false, 0.05}, {1.0 / 30.0, true, 1.0 / 30.0},
                 {0.02, true, 0.02},       {0.0, true, 0.0},    {-0.5, false, -0.5}};
    for (const auto& c : cases) {
        DevirSetFrameStep(c.dt, c.clamp);
        EXPECT_EQ(DevirFrameStep, c.want) << c.dt << " " << c.clamp;
    }
    // Here the second argument decides about the clamp: with 1.0 the half second is cut to a
    // thirtieth, with 0.0 it stays 0.5.
    DevirAdvanceScene(0.5f, 1.0f);
    EXPECT_FLOAT_EQ(DevirGetFrameStep(), 1.0f / 30.0f);
    DevirAdvanceScene(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(DevirGetFrameStep(), 0.5f);
}

TEST_F(SceneRunTest, AZeroStepSkipsEverything) {
    // Static so that the handlers reach it without a capture, and therefore zeroed by hand in case
    // the test runs more than once in a process.
    static int events = 0;
    events = 0;
    SceneRunOnBegin().Add([] { ++events; });
    SceneRunOnEnd().Add([] { ++events; });
    SceneTile_c* t = Tile();
    RunObject_c* o = Object();
    Place(t, o);
    for (const double step : {0.0, -0.01}) {
        DevirSetFrameStep(step, false);
        // Put in by hand because a skipped update neither gathers tiles from the cameras nor
        // empties the list, so this one tile must still be there afterwards.
        SceneRunAddTile(t);
        const std::uint32_t frame = g_sceneFrameNumber;
        Frame({{t}}, false);
        EXPECT_EQ(events, 0);
        EXPECT_EQ(g_sceneFrameNumber, frame);
        EXPECT_EQ(SceneRunCurrentTiles().count, 1u) << "the tile list stays";
        EXPECT_TRUE(o->changes.empty());
        EXPECT_TRUE(RunLog().empty());
        SceneRunEndFrame();
    }
    DevirSetFrameStep(0.01, false);
    Frame({{t}}, false);
    // One begin and one end handler, each called once by the first update with a positive step.
    EXPECT_EQ(events, 2);
    EXPECT_EQ(SceneRunCurrentTiles().count, 0u) << "emptied after the update";
    // The handler lists are global; left filled, they would go on counting in later tests.
    SceneRunOnBegin().ReleaseList();
    SceneRunOnEnd().ReleaseList();
}

// Seen in frame N, gone in N + 1: deactivated by the update of N + 1, its
// reference from frame N held until the end of N + 1.
TEST_F(SceneRunTest, ObjectsLeaveUseOneFrameAfterTheyLeaveView) {
    SceneTile_c* a = Tile();
    SceneTile_c* b = Tile();
    RunObject_c* o = Object();
    Place(a, o);
    Frame({{a}}, false);
    EXPECT_EQ(o->changes, std::vector<bool>{true});
    EXPECT_EQ(o->runWord & SCENE_RUN_ACTIVE, SCENE_RUN_ACTIVE);
    // One reference from the test and one from frame N.
    EXPECT_EQ(o->refCount, 2);
    SceneRunEndFrame();
    EXPECT_EQ(o->refCount, 2) << "held through the next frame";
    // Tile b is empty, so this frame has a camera and a tile but does not see the object.
    Frame({{b}}, false);
    EXPECT_EQ(o->changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(o->runWord & (SCENE_RUN_ACTIVE | SCENE_RUN_UNSEEN), 0u);
    EXPECT_EQ(o->refCount, 2) << "still held during N + 1";
    SceneRunEndFrame();
    EXPECT_EQ(o->refCount, 1) << "dropped at the end of N + 1";
    // Seen again: activated again; seen in consecutive frames: once.
    Frame({{a}});
    Frame({{a}});
    // Three entries after four frames: the object is activated, deactivated, activated again, and
    // the last frame adds nothing because it was already active.
    EXPECT_EQ(o->changes, (std::vector<bool>{true, false, true}));
}

TEST_F(SceneRunTest, EachObjectIsListedOnceAndNeverRunObjectsNotAtAll) {
    SceneTile_c* a = Tile();
    SceneTile_c* b = Tile();
    RunObject_c* both = Object();
    RunObject_c* never = Object();
    // Set before the first frame, so the run never takes the object up: no SetVisible call and no
    // reference, leaving the count at 1.
    never->runWord = SCENE_RUN_NEVER;
    Place(a, both);
    Place(b, both);
    Place(a, never);
    // Two tiles of one camera, then the same tile from two cameras.
    for (const std::vector<std::vector<SceneTile_c*>>& cameras :
         {std::vector<std::vector<SceneTile_c*>>{{a, b}}, std::vector<std::vector<SceneTile_c*>>{{a}, {a, b}}}) {
        // Cleared for each camera set, so a line logged by the first pass cannot satisfy the
        // search in the second.
        RunLog().clear();
        Frame(cameras, false);
        EXPECT_EQ(SceneRunCurrentList(0).count, 1u);
        EXPECT_EQ(SceneRunCurrentList(0).entries[0], both);
        // The second set names three tiles, a, a and b, but only two different ones count.
        EXPECT_EQ(SceneRunGetStats().tiles, 2u);
        EXPECT_EQ(SceneRunGetStats().objects, 1u);
        EXPECT_NE(std::find(RunLog().begin(), RunLog().end(), "list runa 1"), RunLog().end());
        SceneRunEndFrame();
    }
    EXPECT_EQ(both->changes, std::vector<bool>{true});
    EXPECT_TRUE(never->changes.empty());
    EXPECT_EQ(never->refCount, 1);
}

// Class updates in class order: UpdateClass for every class, the list
// updates where there are objects, the second list update only for flag 0x2.
TEST_F(SceneRunTest, ClassUpdatesFollowTheClassFlags) {
    SceneTile_c* t = Tile();
    Place(t, Object(0));
    Place(t, Object(0));
    Place(t, Object(1));
    // This object lies in no tile. The list owns a reference to each entry, so filling it by hand
    // needs the AddRef below, which the reset in TearDown gives back.
    SceneRunPersistentList(0).entries[0] = Object(0);
    SceneRunPersistentList(0).entries[0]->AddRef();
    SceneRunPersistentList(0).count = 1;
    Frame({{t}});
    // For runa the frame's list of 2 comes before the persistent list of 1. An empty persistent
    // list gets no call, so runb has just its frame list, followed by the second update its flag
    // asks for.
    EXPECT_EQ(RunLog(), (std::vector<std::string>{"class runa", "list runa 2", "list runa 1", "class runb",
                                                  "list runb 1", "list2 runb 1"}));
    EXPECT_EQ(SceneRunGetStats().persistent, 1u);
    // Only the class of the mask lists its objects.
    RunLog().clear();
    // Frame() passes a mask of all ones, so a masked update needs its camera record built by hand.
    SceneCameraInfo_t* info = SceneRunPushCameraInfo();
    info->tiles[0] = t;
    info->tileCount = 1;
    SceneRunUpdate(1u << 1);
    EXPECT_EQ(SceneRunCurrentList(0).count, 0u);
    EXPECT_EQ(SceneRunCurrentList(1).count, 1u);
    SceneRunEndFrame();
}

// The game's frame runs the update for every class but the static meshes.
TEST_F(SceneRunTest, ObjectActivationLeavesTheStaticMeshClassOut) {
    SceneClassRegistry().DeleteAll();
    // The fixture's classes were just deleted, so both pointers must be replaced before Object()
    // uses them. Both new classes have flags 0, which leaves the name and the index as the only
    // differences.
    classes_[0] = new RunClass_c("staticmesh", 0);
    classes_[1] = new RunClass_c("runb", 0);
    SceneTile_c* t = Tile();
    Place(t, Object(0));
    Place(t, Object(1));
    SceneCameraInfo_t* info = SceneRunPushCameraInfo();
    info->tiles[0] = t;
    info->tileCount = 1;
    DevirUpdateObjectActivation();
    EXPECT_EQ(SceneRunCurrentList(0).count, 0u);
    EXPECT_EQ(SceneRunCurrentList(1).count, 1u);
    // Every class still has its class update; the static meshes list none.
    EXPECT_EQ(RunLog(), (std::vector<std::string>{"class staticmesh", "class runb", "list runb 1"}));
    SceneRunEndFrame();
}

// Class flag 0x80: a change between visible this frame and the frame before
// is reported (with the active flag); the flags move on a frame.
TEST_F(SceneRunTest, VisibilityChangesAreReportedForClassesThatAskForThem) {
    SceneTile_c* t = Tile();
    RunObject_c* shown = Object(1);
    RunObject_c* plain = Object(0);
    Place(t, shown);
    Place(t, plain);
    // Uses up the SetVisible(true) that comes with activation, so later entries are visibility
    // reports alone.
    Frame({{t}});
    shown->changes.clear();
    plain->changes.clear();
    // The reported value is the active flag, not the visibility. Turning invisible in the third
    // frame therefore reports true, since the object is still in view of the camera; frames
    // without a change report nothing.
    const struct {
        bool visible;
        std::vector<bool> reported;
    } frames[] = {{true, {true}}, {true, {}}, {false, {true}}, {false, {}}};
    for (const auto& f : frames) {
        shown->changes.clear();
        // The flag must be set again before each frame, because the update moves it to
        // SCENE_RUN_WAS_VISIBLE and clears it.
        for (RunObject_c* o : {shown, plain}) o->runWord = (o->runWord & ~SCENE_RUN_VISIBLE) | (f.visible ? SCENE_RUN_VISIBLE : 0u);
        Frame({{t}});
        EXPECT_EQ(shown->changes, f.reported) << f.visible;
        EXPECT_EQ(shown->runWord & SCENE_RUN_VISIBLE, 0u);
        EXPECT_EQ((shown->runWord & SCENE_RUN_WAS_VISIBLE) != 0, f.visible);
    }
    EXPECT_TRUE(plain->changes.empty()) << "a class without 0x80 hears nothing";
}

TEST_F(SceneRunTest, CameraRecordsComeFromAPoolOfEight) {
    std::vector<SceneCameraInfo_t*> got;
    for (int i = 0; i < 8; ++i) got.push_back(SceneRunPushCameraInfo());
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < i; ++k) EXPECT_NE(got[i], got[k]);
    EXPECT_EQ(SceneRunPushCameraInfo(), got[7]) << "a ninth: the top of the stack";
    // The pool itself returns null when all eight are out; the push above falls back to the last
    // record instead, so its callers still get one to fill.
    EXPECT_EQ(SceneCameraInfoPool_Alloc(), nullptr);
    EXPECT_EQ(SceneRunCameraCount(), 8);
    SceneRunEndFrame();
    EXPECT_EQ(SceneRunCameraCount(), 0);
    SceneCameraInfo_t* again = SceneRunPushCameraInfo();
    EXPECT_EQ(again, got[0]) << "the lowest free record";
    EXPECT_EQ(again->tileCount, 0) << "built anew";
    SceneRunEndFrame();
}

TEST_F(SceneRunTest, TileListKeepsEachTileOnce) {
    SceneTile_c* a = Tile();
    SceneRunAddTile(a);
    SceneRunAddTile(a);
    SceneRunAddTile(nullptr);
    EXPECT_EQ(SceneRunCurrentTiles().count, 1u);
    std::vector<std::unique_ptr<SceneTile_c>> many;
    // Tile a is already listed, so the first 1023 of these fill the list to 1024 and the other 77
    // are dropped.
    for (int i = 0; i < 1100; ++i) {
        many.push_back(std::make_unique<SceneTile_c>(i, 1, 0));
        SceneRunAddTile(many.back().get());
    }
    EXPECT_EQ(SceneRunCurrentTiles().count, 1024u);
    SceneRunClearTiles();
    EXPECT_EQ(SceneRunCurrentTiles().count, 0u);
}

// The persistent lists written and read back; a list read with more than
// 1024 entries keeps the first 1024 and the read lets the rest go.
TEST_F(SceneRunTest, PersistentListsRoundTripAndKeepAtMost1024) {
    const std::string path = testing::TempDir() + "scene_run_persistent.bin";
    // Writes the stored form by hand: header, label, then for each of 32 classes a four-byte count
    // and that many object references. A list in memory stops at 1024 entries, so
    // SceneRunSerialize could not produce the 1030 needed below.
    const auto write = [&](const std::vector<std::vector<RunObject_c*>>& lists) {
        Writeable_c out(path.c_str(), 0x00010000);
        EXPECT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        out.Label("SceneRunSerialize");
        for (std::size_t c = 0; c < 32; ++c) {
            const std::vector<RunObject_c*> none;
            // Classes without a list still write a count of 0, since the reader expects all 32
            // counts.
            const std::vector<RunObject_c*>& list = c < lists.size() ? lists[c] : none;
            std::uint32_t count = static_cast<std::uint32_t>(list.size());
            out.Serialize(&count, 4);
            for (RunObject_c* o : list) {
                // The call takes the address of a base-class pointer, and a RunObject_c** does not
                // convert to that.
                SceneObject_c* p = o;
                SceneSerializeObjectRef(out, &p);
            }
        }
        EXPECT_TRUE(out.Close());
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    const auto read = [&](const std::vector<std::uint8_t>& bytes) {
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "persistent.bin", 0x00010000);
        EXPECT_TRUE(in.Open());
        Serializer_c::SerializeGraphHeader(in, false);
        // Ends with the lambda, and the references held for the read end with it. Counts checked
        // after read() thus show only what the lists hold.
        SceneReadScope_c scope;
        SceneRunSerialize(in);
        EXPECT_FALSE(in.HasError());
    };

    std::vector<RunObject_c*> first = {Object(0), Object(0)}, third = {Object(0)};
    first[0]->tag = 11;
    first[1]->tag = 12;
    third[0]->tag = 31;
    // Class 1 stays empty between two filled lists, so a reader that skips a zero count would put
    // the third object in the wrong place.
    for (std::size_t c : {0u, 2u}) {
        SceneRunObjectList_t& list = SceneRunPersistentList(static_cast<std::int32_t>(c));
        for (RunObject_c* o : c == 0 ? first : third) {
            o->AddRef();
            list.entries[list.count++] = o;
        }
    }
    std::vector<std::uint8_t> stored;
    {
        Writeable_c out(path.c_str(), 0x00010000);
        ASSERT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        SceneRunSerialize(out);
        ASSERT_TRUE(out.Close());
        std::ifstream in(path, std::ios::binary);
        stored.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Empties the lists so that what is found after the read can only come from the bytes. The
    // originals live on through the test's references.
    SceneRunReset();
    EXPECT_EQ(SceneRunPersistentList(0).count, 0u);
    EXPECT_EQ(first[0]->refCount, 1) << "the reset gives the references back";

    read(stored);
    ASSERT_EQ(SceneRunPersistentList(0).count, 2u);
    ASSERT_EQ(SceneRunPersistentList(2).count, 1u);
    EXPECT_EQ(SceneRunPersistentList(1).count, 0u);
    const auto* r0 = static_cast<RunObject_c*>(SceneRunPersistentList(0).entries[0]);
    EXPECT_EQ(r0->tag, 11);
    EXPECT_EQ(static_cast<RunObject_c*>(SceneRunPersistentList(0).entries[1])->tag, 12);
    EXPECT_EQ(static_cast<RunObject_c*>(SceneRunPersistentList(2).entries[0])->tag, 31);
    EXPECT_EQ(r0->refCount, 1) << "the list's own reference outlives the read";
    SceneRunReset();

    // 1030 entries: 1024 kept, six let go with the read.
    std::vector<RunObject_c*> many;
    for (int i = 0; i < 1030; ++i) {
        many.push_back(Object(0));
        many.back()->tag = i;
    }
    const std::vector<std::uint8_t> big = write({many});
    // The reset above destroyed the three objects of the first read, which must not count here.
    g_runDestroyed = 0;
    read(big);
    EXPECT_EQ(SceneRunPersistentList(0).count, 1024u);
    EXPECT_EQ(static_cast<RunObject_c*>(SceneRunPersistentList(0).entries[1023])->tag, 1023);
    EXPECT_EQ(g_runDestroyed, 6);
    SceneRunReset();
    // The six from the read plus the 1024 the lists held. The 1030 originals are not among them,
    // as the test still holds those.
    EXPECT_EQ(g_runDestroyed, 1030);
    std::remove(path.c_str());
}

}  // namespace scene_run_test

namespace scene_run_test {

// An object with a box of its own, for tests that put objects into a world. The box pointer leads
// into the object itself, so it is valid just as long as the object lives.
class Emitter_c : public SceneSpotlitObject_c {
public:
    explicit Emitter_c(SceneObjectClass_c* c) : SceneSpotlitObject_c(c) {
        ownBox = BoundingBox_t{{0, 0, 0, 1}, {1, 1, 1, 1}};
        box = &ownBox;
    }
    ~Emitter_c() override { ++g_runDestroyed; }
    BoundingBox_t ownBox;
};

TEST_F(SceneRunTest, StoppingSoundsDisablesEverySoundOfTheWorldAndNothingElse) {
    // Without a world or a "sound" class nothing happens.
    SceneRunStopSounds();
    // Now the class exists but there is still no world, so the next call covers that case on its
    // own.
    auto* sound = new RunClass_c("sound", 0x422);
    SceneRunStopSounds();

    auto* world = new scene_test::HeapLightWorld;
    world->Setup(4, 1, 4);
    g_currentSceneWorld = world;
    Emitter_c* a = new Emitter_c(sound);
    Emitter_c* b = new Emitter_c(sound);
    Emitter_c* kept = new Emitter_c(classes_[0]);
    // The world takes over the reference from new, which is why these objects are not in objects_
    // and a is destroyed without a release here.
    for (Emitter_c* e : {a, b, kept}) world->AddObject(e);
    b->AddRef();  // someone else holds this one
    SceneRunStopSounds();
    // The world's references went with the sounds: the unheld one is gone,
    // the held one is disabled but alive, the other class untouched.
    EXPECT_EQ(g_runDestroyed, 1);
    EXPECT_EQ(world->ClassListHead(sound->GetIndex()), nullptr);
    EXPECT_FALSE(world->DisableObject(b));  // already disabled
    EXPECT_NE(world->ClassListHead(classes_[0]->GetIndex()), nullptr);
    // The test's extra reference was the last one, so b is destroyed now and the counter goes from
    // 1 to 2.
    b->ReleaseRef();
    EXPECT_EQ(g_runDestroyed, 2);
    SceneRunStopSounds();  // an empty class list is fine
    EXPECT_EQ(g_runDestroyed, 2);

    // The world is emptied while the classes still exist, and the global pointer is cleared before
    // the last reference goes so that it never points to a deleted world.
    world->Clear();
    g_currentSceneWorld = nullptr;
    world->ReleaseRef();
}

}  // namespace scene_run_test
