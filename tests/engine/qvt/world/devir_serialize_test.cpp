// The whole Devir state through one archive: a written state read into a
// fresh one writes the same bytes again; the archive without a world; the
// landscape's body; textures that do not load; damage (a height block of
// another size, cut archives, counts past the bytes, class names in the
// wrong place) refused through the serializer's hook.
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/scene/col_land.h"
#include "engine/qvt/scene/col_world.h"
#include "engine/qvt/scene/current_world.h"
#include "engine/qvt/scene/scene_object.h"
#include "engine/qvt/world/devir_landscape.h"
#include "engine/qvt/world/devir_light.h"
#include "engine/qvt/world/devir_serialize.h"
#include "engine/qvt/world/devir_world.h"
#include "engine/qvt/world/scene_run.h"
#include "engine/qvt/world/water.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/world/water_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace devir_serialize_test {

// Collects the messages of the fatal hook. Tests clear it before each damaged read and look at the
// first entry, which names what was noticed first.
std::vector<std::string>& SerializeDamage() {
    static std::vector<std::string> d;
    return d;
}
// Returns to the serializer instead of ending the process, so a test can go on and look at
// HasError and at the state left behind.
void SerializeRecordDamage(const char* text) { SerializeDamage().push_back(text); }

using Bytes = std::vector<std::uint8_t>;

// Gives each test an empty data directory, the file module, a null device and the two land
// classes. The helpers write the global state to bytes, forget it and read it back, so a test
// compares byte arrays and never needs a second process.
class DevirSerializeTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        std::string pattern = testing::TempDir() + "devir_serialize_XXXXXX";
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
        // root_ takes the finished name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The root is set before the file module starts; the textures that the tests write and
        // load lie under it.
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        ASSERT_TRUE(start(0, 0, true));
        SceneClassRegistry().DeleteAll();
        // Creating a class object enters it into the registry, which deletes it in DeleteAll, so
        // the pointer is not kept. The registry is emptied first so that classes from other tests
        // do not shift the indices.
        new DevirObjectClass_LandObject_c();
        ColClassRegistry().DeleteAll();
        new ColObjectClass_Land_c;
        CameraResetAll();
        *DevirGetTimeState() = DevirTimeState_t{};
        SerializeDamage().clear();
        Serializer_c::SetFatalHook(&SerializeRecordDamage);
    }
    void TearDown() override {
        Serializer_c::SetFatalHook(nullptr);
        Serializer_c::ClearPointerTable();
        // The world goes before the class registries are emptied, because its land objects belong
        // to those classes.
        DevirWorld_c::SetCurrent(nullptr);
        SceneRunReset();
        CameraResetAll();
        *DevirGetTimeState() = DevirTimeState_t{};
        ColClassRegistry().DeleteAll();
        SceneClassRegistry().DeleteAll();
        RenderTest::TearDown();
        ModuleFile_c::Instance()->Shutdown();
        // The directory is removed last, when the file module that reads from it has stopped.
        std::filesystem::remove_all(root_);
    }
    // A 3 x 2 world, current, with heights 1 … and two landscape textures.
    DevirWorld_c* MakeWorld() {
        // Both files must exist before RenderLoadTexture is called further down; the reading tests
        // load them again by name.
        water_fixture::AddTexture(root_, "grass.dds");
        water_fixture::AddTexture(root_, "rock.dds");
        auto* world = new DevirWorld_c(3, 2);
        DevirWorld_c::SetCurrent(world);
        world->ReleaseRef();
        world->changed = 1;
        // Heights rise by 7 along x and by 13 along z, so a block read with its rows shifted or
        // its axes swapped does not compare equal. At 48 x 32 samples the largest is 1 + 47 x 7 +
        // 31 x 13 = 733.
        for (std::int32_t z = 0; z < world->HeightsDepth(); ++z)
            for (std::int32_t x = 0; x < world->HeightsWidth(); ++x)
                world->Heights()[z * world->HeightsWidth() + x] = static_cast<std::int16_t>(1 + (x * 7 + z * 13) % 4000);
        world->ReplaceLandObjects();
        // Set again after the land objects are replaced, because the round trip expects to read
        // the value 1 back.
        world->changed = 1;
        for (const char* name : {"grass.dds", "rock.dds"}) {
            RenderTextureObject_c* t = RenderLoadTexture(name, platform::D3DPOOL_MANAGED);
            EXPECT_NE(t, nullptr) << name;
            world->Landscape().AdoptTexture(t);
            // Four different numbers, so two fields exchanged between writing and reading would
            // show; the last, 2.0, comes back as offsetV.
            world->TextureAdd(new DevirTextureObject_t(t, 0.25f, 0.5f, 0.125f, 2.0f));
        }
        DevirLandObject_c* land = world->LockTileLandObject(1, 1);
        // Index 1 is rock.dds, the second texture added. A value other than 0 shows that the index
        // was read and not just left at its start value.
        land->textureIndex = 1;
        world->UnlockTileLandObject(land, false);
        // Every tile's bounds brought up to date, as a world in use has them
        // (reading places every object again, which does the same).
        for (std::int32_t z = 0; z < 2; ++z)
            for (std::int32_t x = 0; x < 3; ++x) world->UnlockTile(world->LockTile(x, 0, z), false);
        return world;
    }
    // Standard output of the last Write or Read.
    static std::string& Said() {
        static std::string said;
        return said;
    }
    static Bytes Write(bool withRunData) {
        // Starts from an empty pointer table, so nothing registered by an earlier archive reaches
        // into this one. Without it two writes of one state could differ.
        Serializer_c::ClearPointerTable();
        MemoryWriteable_c out(0x00010000, "state.bin");
        // gtest allows one capture of standard output at a time, so it is closed directly after
        // the call and before the check below.
        testing::internal::CaptureStdout();
        DevirSerializeCommon(out, withRunData);
        Said() = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(out.HasError());
        return out.Bytes();
    }
    static bool Read(const Bytes& bytes, bool withRunData) {
        Serializer_c::ClearPointerTable();
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "state.bin", 0x00010000);
        testing::internal::CaptureStdout();
        DevirSerializeCommon(in, withRunData);
        Said() = testing::internal::GetCapturedStdout();
        // A read counts as good only when it also used up the whole archive; bytes left over are a
        // failure even without an error.
        return !in.HasError() && in.Remaining() == 0;
    }
    // What a fresh process holds: no world, default time record.
    static void Forget() {
        // Drops the current world and with it the last reference, so a pointer that MakeWorld
        // returned is dead after this.
        DevirWorld_c::SetCurrent(nullptr);
        SceneRunReset();
        *DevirGetTimeState() = DevirTimeState_t{};
        g_sceneFrameNumber = 0;
    }
    static std::uint32_t Word(const Bytes& b, std::size_t at) {
        std::uint32_t v = 0;
        // Copied byte by byte because the offsets need not be multiples of 4; the tests read a
        // word at 41.
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }

    std::string root_;
};

TEST_F(DevirSerializeTest, AStateReadIntoAFreshOneWritesTheSameBytes) {
    DevirWorld_c* world = MakeWorld();
    // A copy, because the world and its heights are gone after Forget.
    const std::vector<std::int16_t> heights(world->Heights(),
                                            world->Heights() + world->HeightsWidth() * world->HeightsDepth());
    DevirTimeState_t* time = DevirGetTimeState();
    // Values that differ from a default record, one from each kind of state: time, a key inside
    // the array, a flag and the frame number.
    time->fTime = 17.25f;
    time->keys[3].cDiffuse[1] = 0.75f;
    time->bBloom = 1;
    g_sceneFrameNumber = 41;

    const Bytes first = Write(true);
    const std::string said = Said();
    for (const char* line : {"Start of devir serialize. Length = ", "Devir landscape is serialized. Length = ",
                             "Devir world is serialized. Length = ", "Devir run data is serialized. Length = "})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    // The run data line reports the length reached before the time record is written. That record
    // takes the last 1536 bytes, so the two must differ by exactly that.
    EXPECT_NE(said.find("Devir run data is serialized. Length = " + std::to_string(first.size() - 1536)),
              std::string::npos)
        << said;

    // From here on `world` must not be used; the state read back is reached through `read`.
    Forget();
    ASSERT_EQ(DevirWorld_c::Current(), nullptr);
    ASSERT_TRUE(Read(first, true)) << Said() << (SerializeDamage().empty() ? "" : SerializeDamage().front());

    DevirWorld_c* read = DevirWorld_c::Current();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->TilesX(), 3);
    EXPECT_EQ(read->TilesZ(), 2);
    EXPECT_EQ(read->changed, 1u);
    EXPECT_TRUE(std::equal(heights.begin(), heights.end(), read->Heights()));
    ASSERT_EQ(read->LandscapeTextureCount(), 2);
    EXPECT_STREQ(read->TextureGet(1)->texture->GetName(), "rock.dds");
    EXPECT_FLOAT_EQ(read->TextureGet(0)->offsetV, 2.0f);
    DevirLandObject_c* land = read->LockTileLandObject(1, 1);
    ASSERT_NE(land, nullptr);
    EXPECT_EQ(land->textureIndex, 1);
    // The back pointer must lead to the world just read, not to the address it had when it was
    // written.
    EXPECT_EQ(land->world, read);
    read->UnlockTileLandObject(land, false);
    EXPECT_EQ(g_sceneFrameNumber, 41u);
    EXPECT_FLOAT_EQ(DevirGetTimeState()->keys[3].cDiffuse[1], 0.75f);

    const Bytes second = Write(true);
    // Equal lengths are required first: the mismatch call below walks the second array as far as
    // the first one goes.
    ASSERT_EQ(second.size(), first.size());
    const auto differs = std::mismatch(first.begin(), first.end(), second.begin());
    EXPECT_EQ(differs.first, first.end()) << "first difference at " << (differs.first - first.begin()) << " of "
                                          << first.size();
}

TEST_F(DevirSerializeTest, WithoutAWorldTheArchiveHoldsANullReferenceWaterAndTime) {
    DevirGetTimeState()->fTime = 6.5f;
    DevirGetTimeState()->keys[0].fSpecularPower = 33.0f;
    // 1536 bytes is the whole time record, copied before Forget resets it, and it serves both as
    // the expected end of the archive and as the expected state after reading.
    Bytes expectedTime(1536);
    std::memcpy(expectedTime.data(), DevirGetTimeState(), 1536);
    const Bytes bytes = Write(false);
    const std::string said = Said();
    EXPECT_EQ(said.find("Devir run data"), std::string::npos);
    // 20 bytes of head and 1536 of time record, with the water part between them, so the size must
    // be greater than the sum.
    ASSERT_GT(bytes.size(), 20u + 1536u);
    EXPECT_EQ(Word(bytes, 0), Serializeable_c::LabelHash("DevirSerializeCommon"));
    // The reference to the world has index 0xFFFFFFFF when there is none. The "just a pointer"
    // label follows at 16 and the water starts directly at 20, so no world body lies in between.
    EXPECT_EQ(Word(bytes, 12), 0xFFFFFFFFu);
    EXPECT_EQ(Word(bytes, 16), Serializeable_c::LabelHash("just a pointer"));
    EXPECT_EQ(Word(bytes, 20), Serializeable_c::LabelHash("Water"));
    EXPECT_TRUE(std::equal(expectedTime.begin(), expectedTime.end(), bytes.end() - 1536));

    Forget();
    ASSERT_TRUE(Read(bytes, false)) << Said() << (SerializeDamage().empty() ? "" : SerializeDamage().front());
    EXPECT_EQ(DevirWorld_c::Current(), nullptr);
    EXPECT_EQ(std::memcmp(DevirGetTimeState(), expectedTime.data(), 1536), 0) << "the time record byte for byte";
}

TEST_F(DevirSerializeTest, AnEmptyLandscapeHoldsItsLabelsAndACountOfZero) {
    DevirLandscape_c empty;
    MemoryWriteable_c out(0x00010000);
    DevirSerializeLandscapeBody(out, &empty);
    const Bytes bytes = out.Bytes();
    // Two labels of 4 bytes and a count of 4.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(Word(bytes, 0), Serializeable_c::LabelHash("DevirLandscape_c"));
    EXPECT_EQ(Word(bytes, 4), Serializeable_c::LabelHash("Landscape textures"));
    EXPECT_EQ(Word(bytes, 8), 0u);

    DevirLandscape_c full;
    // An entry already present, so that a count of 0 has something to remove. Reading replaces the
    // list and does not add to it.
    full.TextureAdd(new DevirTextureObject_t());
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "l.bin", 0x00010000);
    DevirSerializeLandscapeBody(in, &full);
    EXPECT_FALSE(in.HasError());
    EXPECT_EQ(full.Count(), 0);
}

// A landscape body made by hand: entries with these texture names.
Bytes LandscapeWith(const std::vector<const char*>& names) {
    // Writes the layout by hand, so tests can use texture names that are not on disk. Labels,
    // their order and the field sizes must follow DevirSerializeLandscapeBody, and the offsets in
    // the damage tests count on them too.
    Serializer_c::ClearPointerTable();
    MemoryWriteable_c out(0x00010000);
    out.Label("DevirLandscape_c");
    out.Label("Landscape textures");
    std::uint32_t count = static_cast<std::uint32_t>(names.size());
    out.Serialize(&count, 4);
    std::int32_t index = 0;
    for (const char* name : names) {
        out.Label("Landscape texture");
        // Each entry gets a new index, counted from 0 like objects met for the first time. The
        // test of repeated entries breaks exactly this rule.
        out.Serialize(&index, 4);
        ++index;
        out.Label("non-poly object begin");
        out.Label("DevirTextureObject_t");
        float values[4] = {1, 1, 0, 0};
        out.Serialize(values, sizeof values);
        char text[64] = {};
        // The array starts as zeros and at most 63 characters are copied, so the text stays
        // terminated.
        std::strncpy(text, name, sizeof text - 1);
        out.SerializeString(text, sizeof text);
        out.Label("non-poly object end");
    }
    return out.Bytes();
}

TEST_F(DevirSerializeTest, ATextureThatDoesNotLoadLeavesItsEntryWithoutAndReadingGoesOn) {
    water_fixture::AddTexture(root_, "rock.dds");
    // Only rock.dds was put on disk, and the missing one comes first, so the read has to get past
    // it.
    const Bytes bytes = LandscapeWith({"missing.dds", "rock.dds"});
    DevirLandscape_c landscape;
    Serializer_c::ClearPointerTable();
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "l.bin", 0x00010000);
    testing::internal::CaptureStdout();
    DevirSerializeLandscapeBody(in, &landscape);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("DevirTextureObject_t serializing: can't lock texture missing.dds"), std::string::npos) << said;
    EXPECT_FALSE(in.HasError());
    // The entry without a texture keeps its place. Land objects name their texture by index, so
    // dropping it would make index 1 point at nothing and 0 at rock.dds.
    ASSERT_EQ(landscape.Count(), 2);
    EXPECT_EQ(landscape.TextureGet(0)->texture, nullptr);
    ASSERT_NE(landscape.TextureGet(1)->texture, nullptr);
    EXPECT_STREQ(landscape.TextureGet(1)->texture->GetName(), "rock.dds");
}

TEST_F(DevirSerializeTest, AHeightBlockOfAnotherSizeIsRefusedAndChangesNothing) {
    DevirWorld_c* world = MakeWorld();
    Serializer_c::ClearPointerTable();
    MemoryWriteable_c out(0x00010000);
    // Only the world's body, without the archive head, so the words sit at small fixed offsets:
    // label at 0, tiles at 4 and 8, block size at 12 and 16.
    DevirSerializeWorldBody(out, &world);
    Bytes bytes = out.Bytes();
    // Label, tiles x and z, then the block's width and depth.
    ASSERT_EQ(Word(bytes, 12), 48u);
    // 16 samples to a tile: 3 x 16 = 48 wide and 2 x 16 = 32 deep.
    ASSERT_EQ(Word(bytes, 16), 32u);
    const std::vector<std::int16_t> before(world->Heights(), world->Heights() + 48 * 32);
    // One block too wide, one too shallow and one without width. Each contradicts the 3 x 2 tiles
    // written just before it.
    for (const auto& [at, value] : std::vector<std::pair<std::size_t, std::uint32_t>>{{12, 64}, {16, 16}, {12, 0}}) {
        // A new copy for each case, so only one word is wrong at a time.
        Bytes damaged = bytes;
        std::memcpy(damaged.data() + at, &value, 4);
        SerializeDamage().clear();
        Serializer_c::ClearPointerTable();
        Readable_c in(damaged.data(), static_cast<std::uint32_t>(damaged.size()), "w.bin", 0x00010000);
        // The body takes the address of the pointer and may change it, so it gets its own variable
        // and `world` stays usable for the checks.
        DevirWorld_c* into = world;
        DevirSerializeWorldBody(in, &into);
        EXPECT_TRUE(in.HasError()) << at << " " << value;
        ASSERT_FALSE(SerializeDamage().empty());
        EXPECT_NE(SerializeDamage().front().find("height block"), std::string::npos) << SerializeDamage().front();
        // The sizes must be compared before a single height is stored, otherwise the world in use
        // would be half overwritten.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), world->Heights()));
        EXPECT_EQ(DevirWorld_c::Current(), world);
    }
}

TEST_F(DevirSerializeTest, DamagedArchivesAreRefusedWithoutHarm) {
    MakeWorld();
    const Bytes valid = Write(true);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The cuts come 3 bytes apart in the first 64 bytes, where the head changes from word to word,
    // and 331 apart after that. Neither step is a multiple of 4, so cuts also fall inside a word.
    // The first case is an empty archive.
    std::vector<Case> cases;
    // Cut short at offsets through every part of the archive.
    for (std::size_t at = 0; at < valid.size(); at += (at < 64 ? 3 : 331)) cases.push_back({"cut", Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(at))});
    // A world of too many tiles, a count past the bytes.
    Bytes huge = valid;
    const std::uint32_t tiles = 0x7FFFFFFF;
    // Label, counters, index, "composite object begin", the name (4 + 13
    // bytes), the body's label: then tiles x.
    ASSERT_EQ(Word(huge, 41), 3u);
    // Offset 41 is 4 + 8 + 4 + 4 + 17 + 4: label, two counters, index, the composite label, the
    // name with its length, and the body's label. Change the head and this number must follow.
    std::memcpy(huge.data() + 41, &tiles, 4);
    cases.push_back({"tiles", huge});
    // Another class where the world belongs.
    Bytes other = valid;
    const std::size_t name = 20;  // the class name's length word
    ASSERT_EQ(Word(other, name), 12u);
    // Overwrites the 12 letters and leaves the length word and the ending zero alone, so the
    // string stays well formed and just the class name is wrong.
    std::memcpy(other.data() + name + 4, "DevirLandsca", 12);
    cases.push_back({"class", other});
    for (const Case& c : cases) {
        // Each case starts without a world, so what a broken read left behind cannot help or
        // hinder the next one.
        Forget();
        SerializeDamage().clear();
        EXPECT_FALSE(Read(c.bytes, true)) << c.what << " " << c.bytes.size();
    }
}

TEST_F(DevirSerializeTest, LandscapeCountsPastTheBytesAndRepeatedEntriesAreDamage) {
    Bytes counted = LandscapeWith({"a.dds"});
    const std::uint32_t many = 0x40000000u;
    // The count lies after the two labels, at offset 8. The archive has one entry, far fewer than
    // the number now claimed.
    std::memcpy(counted.data() + 8, &many, 4);
    Bytes repeated = LandscapeWith({"a.dds", "b.dds"});
    // The second entry's index word names the first one's.
    // Index, two labels, four floats, the name (4 + 6 bytes), the end label.
    const std::size_t second = repeated.size() - (4 + 4 + 4 + 16 + 4 + 6 + 4);
    // The place is counted back from the end, 42 bytes, and this check makes sure that it really
    // is the index word of the second entry before it is changed.
    ASSERT_EQ(Word(repeated, second), 1u);
    const std::uint32_t zero = 0;
    std::memcpy(repeated.data() + second, &zero, 4);
    for (const Bytes* bytes : {&counted, &repeated}) {
        SerializeDamage().clear();
        Serializer_c::ClearPointerTable();
        DevirLandscape_c landscape;
        Readable_c in(bytes->data(), static_cast<std::uint32_t>(bytes->size()), "l.bin", 0x00010000);
        testing::internal::CaptureStdout();
        DevirSerializeLandscapeBody(in, &landscape);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(in.HasError());
        // The entry read before the damage was noticed may stay, but nothing after it. An entry
        // taken twice would give 2 here.
        EXPECT_LE(landscape.Count(), 1);
    }
}

}  // namespace devir_serialize_test
