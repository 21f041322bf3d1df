/*
 * Checks that a camera set survives being written and read back: cameras with their fades,
 * controllers and limits, then the slots, then the current camera. Save writes the global registry
 * to a file in a temporary directory and returns its bytes; Load reads such bytes into the
 * registry, replacing what was there. Objects refer to one another by index in the stored form,
 * and the damage tests patch those indices or withhold a registration. They install a fatal hook
 * that records the message, so the state left behind can be examined afterwards.
 */
#include "engine/qvt/camera/camera_controller.h"
#include "engine/qvt/camera/camera_limits.h"
#include "engine/qvt/kernel/data/serializer.h"

#include "camera_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace camera_test;

namespace {

constexpr std::uint32_t kCameraSetVersion = 0x00010000;

// A height function for the Game limits. What matters is its address, which has to be stored as an
// index and turned back into the same pointer.
float FlatGround(float, float) { return 3.0f; }

std::string g_setDamage;
// Returns to the caller, so after a fatal error the serializing code runs on and the test can look
// at the result.
void RecordSetDamage(const char* text) { g_setDamage = text; }

// A controller of a class without a factory of its own.
class ForeignController : public CamCtl_c {};

class CameraSetTest : public CameraModuleTest {
protected:
    void SetUp() override {
        CameraModuleTest::SetUp();
        dir_ = testing::TempDir() + "cameraset_XXXXXX";
        // mkdtemp replaces the six X's in place, which is why it gets the string's own writable
        // buffer.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        // A pointer still in the table of an earlier graph would not be
        // registered again.
        Serializer_c::ClearPointerTable();
        // Being the first static pointer registered, FlatGround gets index 0; the height function
        // test checks for that number in the stored bytes.
        Serializer_c::RegisterStaticPointer(reinterpret_cast<void*>(&FlatGround), "");
    }
    void TearDown() override {
        // Static pointers and the hook belong to Serializer_c as a whole, so they would carry over
        // into the next test.
        Serializer_c::ClearStaticPointers();
        Serializer_c::SetFatalHook(nullptr);
        std::filesystem::remove_all(dir_);
        CameraModuleTest::TearDown();
    }

    std::vector<std::uint8_t> Save(const char* name) {
        const std::string path = dir_ + "/" + name;
        {
            // The writer has a scope of its own: the file is closed and the writer gone before the
            // bytes are read back.
            Writeable_c out(path.c_str(), kCameraSetVersion);
            EXPECT_TRUE(out.Open());
            Serializer_c::SerializeGraphHeader(out, true);
            CameraSerialize(out);
            EXPECT_FALSE(out.HasError());
            EXPECT_TRUE(out.Close());
        }
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Expects an undamaged set, so tests that provoke a recorded error use a reader of their own.
    // Error messages quote the name given to the reader, here "set.bin" wherever the bytes came
    // from.
    static void Load(const std::vector<std::uint8_t>& bytes) {
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "set.bin", kCameraSetVersion);
        ASSERT_TRUE(in.Open());
        // The header comes before the set and is read with the same flag it was written with, as
        // Save does.
        Serializer_c::SerializeGraphHeader(in, true);
        CameraSerialize(in);
        EXPECT_FALSE(in.HasError());
    }

    std::string dir_;
};

TEST_F(CameraSetTest, SaveAndLoadBringBackCamerasSlotsAndTheCurrentCamera) {
    Camera_c* one = Add("one", {1, 2, 3}, {0, 0, 1});
    const Vec4_t target{5, 0, 5, 1};
    auto* orbit = new CamCtl_LookAt_c(&target, 12.0f);
    orbit->yaw = 0.5f;
    orbit->pitch = -0.25f;
    orbit->SetSpeed(3.0f);
    one->SetController(orbit);
    one->SetFov(1.0f, 4.0);  // a running fade is stored as it stands
    one->SetNearFar(0.5f, 900.0f);
    Camera_c* two = Add("two", {-4, 8, 0}, {1, -1, 0});
    const Vec4_t centre{0, 1, 0, 1};
    two->AddLimit(new CameraLimits_Sphere_c(&centre, 2.0f, 20.0f));
    two->AddLimit(new CameraLimits_Game_c(15.0f, 1.0f, 40.0f, &FlatGround, 30.0f));  // head: game
    // This lock is not released, so a count of 1 goes into the set.
    CameraFind("two");
    Add("three");
    ASSERT_TRUE(CameraActivate("one", 0.0));
    ASSERT_TRUE(CameraActivate("two", 2.0));
    // Stops everything in mid-motion: one falls to 1 - 0.5 * 0.5 = 0.75, two rises to 0.25, and
    // one's four-second field of view fade has 3.5 seconds left.
    CameraUpdate(0.5);

    const std::vector<std::uint8_t> bytes = Save("set.bin");
    CameraResetAll();
    Add("stray");  // a load starts from an empty registry
    Load(bytes);

    // The loaded cameras are new objects, so they are looked up by name and the pointers from
    // before the reset are no longer used.
    Camera_c* one2 = CameraFind("one");
    Camera_c* two2 = CameraFind("two");
    ASSERT_NE(one2, nullptr);
    ASSERT_NE(two2, nullptr);
    ASSERT_NE(CameraFind("three"), nullptr);
    EXPECT_EQ(CameraFind("stray"), nullptr);
    // Slots must point at the loaded cameras and keep their positions, weights and speeds, so that
    // the fade can continue where it stopped.
    EXPECT_EQ(CameraGetSlot(0)->camera, one2);
    EXPECT_FLOAT_EQ(CameraGetSlot(0)->weight, 0.75f);
    EXPECT_EQ(CameraGetSlot(0)->speed, -0.5f);
    EXPECT_EQ(CameraGetSlot(1)->camera, two2);
    EXPECT_FLOAT_EQ(CameraGetSlot(1)->weight, 0.25f);
    EXPECT_EQ(CameraGetSlot(1)->speed, 0.5f);
    for (int i = 2; i < kCameraSlotCount; ++i) EXPECT_EQ(CameraGetSlot(i)->camera, nullptr);
    EXPECT_EQ(CameraGetCurrent(), two2);
    EXPECT_EQ(two2->GetLockCount(), 2);  // one stored, one from the find above

    Vec4_t eye;
    one2->GetCurrentPosition(&eye);
    EXPECT_EQ(eye.z, 3.0f);
    EXPECT_EQ(one2->FovFader().target, 1.0f);
    EXPECT_DOUBLE_EQ(one2->FovFader().remaining, 3.5);
    EXPECT_EQ(one2->GetFar(), 900.0f);
    EXPECT_EQ(one2->GetNear(), 0.5f);
    // The cast succeeds only if the load created the concrete controller class, not just some
    // controller.
    auto* orbit2 = dynamic_cast<CamCtl_LookAt_c*>(one2->GetController());
    ASSERT_NE(orbit2, nullptr);
    // The link from the controller back to its camera has to be made again for the new pair.
    EXPECT_EQ(orbit2->GetCamera(), one2);
    EXPECT_EQ(orbit2->distance, 12.0f);
    EXPECT_EQ(orbit2->yaw, 0.5f);
    EXPECT_EQ(orbit2->pitch, -0.25f);
    EXPECT_EQ(orbit2->target.z, 5.0f);
    EXPECT_EQ(orbit2->GetSpeed(), 3.0f);

    // The two limits come back reversed, as written.
    ASSERT_EQ(two2->GetLimits().size(), 2u);
    // Game was at the head when saved; after the load sphere is at 0 and game at 1.
    auto* sphere = dynamic_cast<CameraLimits_Sphere_c*>(two2->GetLimits()[0]);
    auto* game = dynamic_cast<CameraLimits_Game_c*>(two2->GetLimits()[1]);
    ASSERT_NE(sphere, nullptr);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(sphere->maxRadius, 20.0f);
    EXPECT_EQ(sphere->centre.y, 1.0f);
    EXPECT_EQ(game->height, &FlatGround);
    EXPECT_EQ(game->maxHeight, 40.0f);
    // The constructor takes degrees and the member holds radians: 30 becomes about 0.5236.
    EXPECT_FLOAT_EQ(game->angle, 30.0f * 3.14159265f / 180.0f);
}

// With a single limit per camera there is no limit order to turn round, which leaves the camera
// order as the only difference after one round trip.
TEST_F(CameraSetTest, SetsWithAtMostOneLimitPerCameraRewriteIdentically) {
    Camera_c* a = Add("a", {1, 0, 0}, {0, 0, 1});
    const Vec4_t target{0, 0, 0, 1};
    a->SetController(new CamCtl_LookAt_c(&target, 4.0f));
    a->AddLimit(new CameraLimits_Game_c(10.0f, 1.0f, 9.0f, &FlatGround, 0.0f));
    Camera_c* b = Add("b");
    b->AddLimit(new CameraLimits_Sphere_c(&target, 1.0f, 2.0f));
    ASSERT_TRUE(CameraActivate("a", 1.0));
    ASSERT_TRUE(CameraActivate("b", 1.0));

    const std::vector<std::uint8_t> first = Save("first.bin");
    Load(first);
    // Loading pushes each camera at the head again, so one round trip
    // reverses the camera list and a second restores it.
    const std::vector<std::uint8_t> second = Save("second.bin");
    // The same records in another order take the same space, so only the size is compared here.
    EXPECT_EQ(second.size(), first.size());
    Load(second);
    // Two round trips restore the order, and equality to the byte shows that nothing was lost or
    // altered on the way.
    EXPECT_EQ(Save("third.bin"), first);
}

TEST_F(CameraSetTest, ControllersWithoutAFactoryOfTheirOwnLoadAsNone) {
    Camera_c* a = Add("a");
    a->SetController(new ForeignController);
    // The camera itself must survive even though its controller cannot be made again.
    Load(Save("foreign.bin"));
    ASSERT_NE(CameraFind("a"), nullptr);
    EXPECT_EQ(CameraFind("a")->GetController(), nullptr);

    // A set that does hold a base-class controller block: its fields are
    // consumed and nothing is made.
    const std::string path = dir_ + "/base.bin";
    {
        // The set is spelled out field by field in the order the reader consumes it: camera count,
        // the cameras, the slots, the current camera. A change to the stored layout has to be
        // repeated here.
        Writeable_c out(path.c_str(), kCameraSetVersion);
        ASSERT_TRUE(out.Open());
        Serializer_c::SerializeGraphHeader(out, false);
        std::uint32_t count = 1;
        out.Serialize(&count, 4);
        // The number of the stored object, by which slots can refer to the camera.
        std::int32_t index = 0;
        out.Serialize(&index, 4);
        out.Label("composite object begin");
        char cls[32] = "Camera_c";
        out.SerializeString(cls, 32);
        out.Label("Camera_c");
        char name[32] = "based";
        out.SerializeString(name, 32);
        Camera_c model("based");
        // The model lends its initial fader values: 24 bytes for the scalar fader, then 64 for
        // each vector fader in the order direction, position, up. Serialize takes a non-const
        // pointer because the same call also reads, hence the casts.
        out.Serialize(const_cast<ValueFader*>(&model.FovFader()), 24);
        out.Serialize(const_cast<Vec4Fader*>(&model.DirectionFader()), 64);
        out.Serialize(const_cast<Vec4Fader*>(&model.PositionFader()), 64);
        out.Serialize(const_cast<Vec4Fader*>(&model.UpFader()), 64);
        // Far is stored before near.
        float farNear[2] = {300.0f, 0.15f};
        out.Serialize(farNear, 8);
        std::int32_t locks = 0;
        out.Serialize(&locks, 4);
        CamCtl_c base;
        void* ctl = &base;
        // The controller's own serializer writes the block, so it has the form the reader expects
        // of a CamCtl_c.
        base.GetSerializer()->WriteObject(out, &ctl);
        std::uint32_t limits = 0;
        out.Serialize(&limits, 4);
        out.Label("composite object end");
        for (int i = 0; i < kCameraSlotCount; ++i) {
            out.Label("CameraFader_t");
            float ws[2] = {0, 0};
            out.Serialize(ws, 8);
            // An index of -1 means no camera. The label follows the index, and the slot damage
            // test finds its reference by that order.
            std::int32_t none = -1;
            out.Serialize(&none, 4);
            out.Label("just a pointer");
        }
        // The current camera closes the set, stored as a reference like those in the slots.
        std::int32_t none = -1;
        out.Serialize(&none, 4);
        out.Label("just a pointer");
        ASSERT_TRUE(out.Close());
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    Readable_c reader(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "base.bin", kCameraSetVersion);
    ASSERT_TRUE(reader.Open());
    Serializer_c::SerializeGraphHeader(reader, false);
    CameraSerialize(reader);
    EXPECT_FALSE(reader.HasError());
    // Nothing left over means the controller block was skipped at its exact length; otherwise the
    // limits and slots after it would have been misread.
    EXPECT_EQ(reader.Remaining(), 0u);
    ASSERT_NE(CameraFind("based"), nullptr);
    EXPECT_EQ(CameraFind("based")->GetController(), nullptr);
}

TEST_F(CameraSetTest, UnregisteredHeightFunctionIsFatal) {
    // Withdraws the registration made in SetUp, so the limit's pointer has no index to be stored
    // as.
    Serializer_c::ClearStaticPointers();
    Camera_c* a = Add("a");
    a->AddLimit(new CameraLimits_Game_c(10.0f, 1.0f, 9.0f, &FlatGround, 0.0f));
    Serializer_c::SetFatalHook(&RecordSetDamage);
    g_setDamage.clear();
    const std::string path = dir_ + "/nofn.bin";
    Writeable_c out(path.c_str(), kCameraSetVersion);
    ASSERT_TRUE(out.Open());
    Serializer_c::SerializeGraphHeader(out, true);
    CameraSerialize(out);
    EXPECT_EQ(g_setDamage, "Serializer_c: Can't fixup pointer in '" + path + "' file");
    EXPECT_TRUE(out.HasError());
}

TEST_F(CameraSetTest, ASlotNamingAnythingButAStoredCameraIsDamage) {
    Add("b");
    // Added last, a is at the head of the registry and is therefore stored first.
    Camera_c* a = Add("a");
    const Vec4_t target{0, 0, 0, 1};
    a->SetController(new CamCtl_LookAt_c(&target, 4.0f));  // numbered right after "a"
    ASSERT_TRUE(CameraActivate("a", 0.0));
    std::vector<std::uint8_t> bytes = Save("set.bin");
    // The first reference by index is slot 0's to "a": point it at the
    // controller stored inside "a" instead.
    const std::uint32_t justPointer = Serializeable_c::LabelHash("just a pointer");
    bool patched = false;
    // Moves on byte by byte, as the label need not lie on a multiple of four, and copies the words
    // out for the same reason. It starts at 4 because the index sits in the four bytes before its
    // label; references holding -1 are passed over.
    for (std::size_t i = 4; i + 4 <= bytes.size() && !patched; ++i) {
        std::uint32_t word, index;
        std::memcpy(&word, &bytes[i], 4);
        std::memcpy(&index, &bytes[i - 4], 4);
        if (word == justPointer && index != 0xFFFFFFFFu) {
            // FlatGround is 0 and a is 1, so the slot now names 2, the controller: a valid object
            // of the wrong kind.
            ++index;
            std::memcpy(&bytes[i - 4], &index, 4);
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    Serializer_c::SetFatalHook(&RecordSetDamage);
    g_setDamage.clear();
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "set.bin", kCameraSetVersion);
    ASSERT_TRUE(in.Open());
    Serializer_c::SerializeGraphHeader(in, true);
    CameraSerialize(in);
    EXPECT_TRUE(in.HasError());
    EXPECT_EQ(g_setDamage, "Camera set 'set.bin': a slot names a camera that is not in the set");
    // The bad reference leaves the slot empty instead of treating the controller as a camera.
    EXPECT_EQ(CameraGetSlot(0)->camera, nullptr);
    ASSERT_NE(CameraFind("a"), nullptr);  // the cameras read before the damage stay
    EXPECT_NE(CameraFind("a")->GetController(), nullptr);
}

TEST_F(CameraSetTest, AStoredHeightFunctionMustBeARegisteredOne) {
    Camera_c* a = Add("a");
    a->AddLimit(new CameraLimits_Game_c(10.0f, 1.0f, 9.0f, &FlatGround, 0.0f));
    Add("b");  // stored first, numbered right after the function
    std::vector<std::uint8_t> bytes = Save("fn.bin");
    // The limit's function index (0, the first static) is turned into camera
    // b's: a loaded object, but no function.
    const std::uint32_t label = Serializeable_c::LabelHash("CameraLimits_Game_c");
    bool patched = false;
    // The index lies 20 bytes after the start of the label, so 24 bytes must remain for it to be
    // read whole.
    for (std::size_t i = 0; i + 24 <= bytes.size() && !patched; ++i) {
        std::uint32_t word;
        std::memcpy(&word, &bytes[i], 4);
        if (word != label) continue;
        std::uint32_t index;
        std::memcpy(&index, &bytes[i + 20], 4);
        // Confirms that the offset really hits the function's index before anything is
        // overwritten.
        ASSERT_EQ(index, 0u);
        index = 1;
        std::memcpy(&bytes[i + 20], &index, 4);
        patched = true;
    }
    ASSERT_TRUE(patched);
    Serializer_c::SetFatalHook(&RecordSetDamage);
    g_setDamage.clear();
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fn.bin", kCameraSetVersion);
    ASSERT_TRUE(in.Open());
    Serializer_c::SerializeGraphHeader(in, true);
    CameraSerialize(in);
    EXPECT_EQ(g_setDamage, "CameraLimits_Game_c: the height function in 'fn.bin' file is not a registered one");
    ASSERT_NE(CameraFind("a"), nullptr);
    ASSERT_EQ(CameraFind("a")->GetLimits().size(), 1u);
    // The limit is kept but has no function, since calling through the address of a camera would
    // crash.
    EXPECT_EQ(static_cast<CameraLimits_Game_c*>(CameraFind("a")->GetLimits()[0])->height, nullptr);
}

using CameraSetDeathTest = CameraSetTest;

// No fatal hook is set here, so the error ends the process. EXPECT_DEATH runs the load in a child
// process, and the registry of the test itself is not touched.
TEST_F(CameraSetDeathTest, DuplicatedNameInASetIsFatal) {
    Add("dup");
    Add("dux");
    std::vector<std::uint8_t> bytes = Save("dup.bin");
    // Rename the second camera in the stored bytes.
    const std::string from = "dux";
    auto it = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(it, bytes.end());
    // Changing the x makes "dux" into a second "dup" of equal length, so nothing else in the
    // stored bytes moves.
    it[2] = 'p';
    EXPECT_DEATH(Load(bytes), "CameraSerialize: can't add camera");
}

}  // namespace
