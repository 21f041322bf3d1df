// A world's landscape texture set: order, lookups and their warnings.
#include <gtest/gtest.h>

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/world/devir_landscape.h"
#include "tests/engine/input/log_capture.h"

#include <cstring>
#include <memory>

namespace {

// A file that is only a name.
class LandscapeNameFile : public File_c {
public:
    // At most kNameSize - 1 characters are copied, so the last byte of name_ keeps the value
    // File_c gave it.
    explicit LandscapeNameFile(const char* name) { std::strncpy(name_, name, kNameSize - 1); }
    void Reload() override {}
    bool Read(std::uint32_t, void*, std::uint32_t&) override { return false; }
    FileStored_c* OpenStream() override { return nullptr; }
    bool Load(void*, std::uint32_t) override { return false; }
    void Unload() override {}
};

// A texture with a file name and nothing on the device.
class LandscapeNamedTexture : public RenderTextureObject_c {
public:
    explicit LandscapeNamedTexture(const char* name) : file_(std::make_unique<LandscapeNameFile>(name)) {
        // m_pFile is a borrowed pointer; file_ keeps the ownership and is already built when this
        // body runs.
        m_pFile = file_.get();
    }
    // Clearing the pointer here matters because file_ is destroyed before the base destructor
    // runs, which would otherwise still see the address of a dead file.
    ~LandscapeNamedTexture() override { m_pFile = nullptr; }
    void SetTexture(std::int32_t) override {}
    void deviceLost(bool) override {}
    void deviceReset() override {}

private:
    std::unique_ptr<LandscapeNameFile> file_;
};

// A tile texture: it reports its tile's key.
class LandscapeKeyedTexture : public LandscapeNamedTexture {
public:
    LandscapeKeyedTexture(const char* name, std::uint32_t key) : LandscapeNamedTexture(name), key_(key) {}
    std::uint32_t GetKey() const override { return key_; }

private:
    std::uint32_t key_;
};

// Entries are made on the heap because the landscape takes them over; only an entry taken out
// again is deleted by the test. The texture is stored directly, without going through SetTexture.
DevirTextureObject_t* LandscapeEntry(RenderTextureObject_c* texture) {
    auto* entry = new DevirTextureObject_t();
    entry->texture = texture;
    return entry;
}

TEST(DevirLandscape, EntriesKeepTheirOrderAndMoveDownOnRemoval) {
    DevirLandscape_c landscape;
    DevirTextureObject_t* a = LandscapeEntry(nullptr);
    DevirTextureObject_t* b = LandscapeEntry(nullptr);
    DevirTextureObject_t* c = LandscapeEntry(nullptr);
    EXPECT_EQ(landscape.TextureAdd(a), 0);
    EXPECT_EQ(landscape.TextureAdd(b), 1);
    EXPECT_EQ(landscape.TextureAdd(c), 2);
    // Taking index 1 out of {a, b, c} leaves {a, c}: c moves from 2 to 1, and 2 becomes the first
    // index out of range.
    EXPECT_TRUE(landscape.TextureRemoveAt(1));
    EXPECT_EQ(landscape.TextureGetIndex(c), 1);
    EXPECT_EQ(landscape.Count(), 2);
    EXPECT_FALSE(landscape.TextureRemoveAt(2));
    EXPECT_FALSE(landscape.TextureRemove(b));
    delete b;  // taken out: the caller's again
    EXPECT_TRUE(landscape.TextureRemove(a));
    EXPECT_EQ(landscape.TextureGet(0), c);
    delete a;
    // c is still in the set, so it is left to Clear and not deleted here.
    landscape.Clear();
    EXPECT_EQ(landscape.Count(), 0);
}

TEST(DevirLandscape, LookupsByNameSkipEntriesWithoutATexture) {
    LandscapeNamedTexture grass("grass.dds"), grass2("grass.dds"), rock("rock.dds");
    DevirLandscape_c landscape;
    landscape.TextureAdd(LandscapeEntry(nullptr));
    landscape.TextureAdd(LandscapeEntry(&rock));
    landscape.TextureAdd(LandscapeEntry(&grass));
    landscape.TextureAdd(LandscapeEntry(&grass2));
    // Entries 2 and 3 share this name and the lower index wins; the next lookup shows that case
    // counts.
    EXPECT_EQ(landscape.TextureGetIndex("grass.dds"), 2);
    EXPECT_EQ(landscape.TextureGetIndex("Grass.dds"), -1);
    EXPECT_EQ(landscape.TextureGetIndex(""), -1);
    // The texture-less entry is counted and returned, never found.
    EXPECT_EQ(landscape.Count(), 4);
    ASSERT_NE(landscape.TextureGet(0), nullptr);
    EXPECT_EQ(landscape.TextureGet(0)->texture, nullptr);
    // Textures without a key report 0: the first textured entry.
    EXPECT_EQ(landscape.TextureFindByKey(0), 1);
    EXPECT_EQ(landscape.TextureFindByKey(16), -1);
}

TEST(DevirLandscape, LookupsByKeyAskEachTextureForItsKey) {
    // Keys of tiles (1, 0), (0, 1) and again (1, 0): ((x * 128) + z) * 16.
    LandscapeKeyedTexture east("a.dds", 2048), south("b.dds", 16), eastAgain("c.dds", 2048);
    LandscapeNamedTexture plain("plain.dds");
    DevirLandscape_c landscape;
    landscape.TextureAdd(LandscapeEntry(nullptr));
    landscape.TextureAdd(LandscapeEntry(&plain));
    landscape.TextureAdd(LandscapeEntry(&south));
    landscape.TextureAdd(LandscapeEntry(&east));
    landscape.TextureAdd(LandscapeEntry(&eastAgain));
    struct Case {
        std::uint32_t key;
        std::int32_t index;
    };
    // Key 2048 is reported by entries 3 and 4, and the first is returned. Key 0 passes over the
    // texture-less entry 0 and stops at the plain texture at 1. Key 2064 would be tile (1, 1),
    // (128 + 1) * 16, which no texture here reports.
    for (const Case c : {Case{2048, 3}, Case{16, 2}, Case{0, 1}, Case{2064, -1}})
        EXPECT_EQ(landscape.TextureFindByKey(c.key), c.index) << c.key;
    // Taking the first keyed entry out finds the next one of that key.
    DevirTextureObject_t* first = landscape.TextureGet(3);
    EXPECT_TRUE(landscape.TextureRemoveAt(3));
    delete first;  // taken out: ours again
    // The second texture of key 2048 has moved from index 4 to 3, so the same index now answers
    // with another texture.
    EXPECT_EQ(landscape.TextureFindByKey(2048), 3);
    EXPECT_EQ(landscape.TextureGet(3)->texture, &eastAgain);
    landscape.Clear();
    EXPECT_EQ(landscape.TextureFindByKey(16), -1);
}

TEST(DevirLandscape, BadArgumentsWarnOnQxe) {
    DevirLandscape_c landscape;
    landscape.TextureAdd(LandscapeEntry(nullptr));
    landscape.TextureAdd(LandscapeEntry(nullptr));
    landscape.TextureAdd(LandscapeEntry(nullptr));
    // The capture starts after the entries are added, so the counts below cover only the bad
    // calls.
    testing_support::LogCapture log;
    EXPECT_EQ(landscape.TextureGet(3), nullptr);
    EXPECT_TRUE(log.has(zv::LOG_WARNING, u"QXE", u"invalid index (3)"));
    // The casts choose the overload: a bare nullptr would fit both the name and the entry lookup
    // and not compile.
    EXPECT_EQ(landscape.TextureGetIndex(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(landscape.TextureGetIndex(static_cast<const DevirTextureObject_t*>(nullptr)), -1);
    EXPECT_EQ(landscape.TextureAdd(nullptr), -1);
    // One message for each of the three null calls; the bad index above has its own wording.
    EXPECT_EQ(log.count(u"invalid arguments"), 3);
    EXPECT_EQ(landscape.Count(), 3);
}

TEST(DevirLandscape, SettingATextureDropsTheSecondOne) {
    LandscapeNamedTexture rock("rock.dds");
    auto* normal = new LandscapeNamedTexture("rock_n.dds");
    normal->addRef();  // ours, beside the entry's
    DevirTextureObject_t entry;
    entry.secondTexture = normal;
    // One reference from creation, which the entry takes over, and one from addRef.
    EXPECT_EQ(normal->refCount(), 2u);
    entry.SetTexture(&rock);
    EXPECT_EQ(entry.texture, &rock);
    EXPECT_EQ(entry.secondTexture, nullptr);
    EXPECT_EQ(normal->refCount(), 1u);
    RenderReleaseObject(normal);
}

}  // namespace
