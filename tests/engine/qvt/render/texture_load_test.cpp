// Textures loaded by name from a data folder made by the test: the file a
// name stands for, sharing, the classes picked by extension and DDS flags,
// the quality tables, mip skipping by class and "r_picmip", re-creation
// after a class changes, and the normalisation cube map.
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/render/texture_quality.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/platform/d3d9/dds_fixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

using namespace platform;
namespace null = platform::d3d9null;

namespace texture_load_test {

// A type of its own lets a test catch the fatal error and nothing else, so that other exceptions
// still fail the test.
struct FatalText : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed as the unwind hook, this turns a fatal error into an exception that carries its text
// back to the test.
[[noreturn]] void TextureLoadThrow(const char* text) { throw FatalText(text); }

// An A8R8G8B8 or L8 DDS of the size, without mips.
std::vector<std::uint8_t> plainDds(UINT w, UINT h, bool grey = false) {
    dds_fixture::DdsSpec s = grey ? dds_fixture::rgb(8, 0xFF, 0, 0, 0)
                                  : dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    // The 8-bit file needs other pixel flags, so that its single mask is read as grey and not as
    // red.
    if (grey) s.pfFlags = 0x20000;
    s.width = w;
    s.height = h;
    // The data size follows from the format: 512 x 512 takes 262144 bytes in grey and four times
    // that with 32-bit texels.
    return dds_fixture::ddsFile(s, static_cast<std::size_t>(w) * h * (grey ? 1 : 4));
}

// A 24-bit TGA of the size, every texel (1, 2, 3).
std::vector<std::uint8_t> plainTga(std::uint16_t w, std::uint16_t h) {
    // The TGA header is 18 bytes. Type 2 is uncompressed true colour, the sizes are stored low
    // byte first, and fields left at zero mean no id, no colour map and no offset.
    std::vector<std::uint8_t> v(18, 0);
    v[2] = 2;
    v[12] = static_cast<std::uint8_t>(w);
    v[13] = static_cast<std::uint8_t>(w >> 8);
    v[14] = static_cast<std::uint8_t>(h);
    v[15] = static_cast<std::uint8_t>(h >> 8);
    v[16] = 24;
    for (int i = 0; i < w * h; ++i) v.insert(v.end(), {1, 2, 3});
    return v;
}

// Tests write their files first and then call Start, since the folder is registered there and the
// quality tables are read with the device start. Quality levels, tables, picmip and the fatal
// hooks are global, so SetUp and TearDown both bring them back to a known state.
class TextureLoadTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        std::string pattern = testing::TempDir() + "texture_load_XXXXXX";
        // mkdtemp replaces the six X characters inside the string itself, so afterwards the
        // pattern is the real folder name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        FatalErrorHooks hooks;
        hooks.unwind = &TextureLoadThrow;
        SetFatalErrorHooks(hooks);
        TextureQualityClearTables();
        for (int c = 0; c < 5; ++c) {
            RenderSetTextureQuality(c, 0);
            // Setting a level can raise the changed flag of its class, so the flag is cleared
            // after the set and not before.
            RenderClearTextureQualityChanged(c);
        }
        RenderClearLoadQualityClass();
        g_r_picmip = 0;
    }
    void TearDown() override {
        RenderClearLoadQualityClass();
        g_r_picmip = 0;
        TextureQualityClearTables();
        // The base class goes down before the file module, because textures hold their files open.
        // The folder is removed last, when nothing uses it.
        RenderTest::TearDown();
        // Shutdown runs only if Start got as far as initialising the module, which is what the
        // flag records.
        if (files_) ModuleFile_c::Instance()->Shutdown();
        SetFatalErrorHooks(FatalErrorHooks{});
        std::filesystem::remove_all(root_);
    }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = std::filesystem::path(root_) / name;
        // The parent folders are made on demand, so a name may hold a path such as
        // textures/walls/wall.dds.
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed when this statement ends
        // and can be read straight away.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    void WriteText(const std::string& name, const std::string& text) {
        Write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Registers the folder and starts the device (which reads the tables).
    void Start() {
        // The root has to be known before Initialize, which registers the files found there.
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        files_ = true;
        ASSERT_TRUE(start(0, 0, true));
    }
    static std::pair<std::int32_t, std::int32_t> sizeOf(RenderTextureObject_c* t) {
        // A null texture gives (-1, -1), which turns a failed load into a failed comparison
        // instead of a crash.
        return {t ? t->width() : -1, t ? t->height() : -1};
    }

    std::string root_;
    bool files_ = false;
};

TEST_F(TextureLoadTest, NamesFindTheirFileAndShareTheTexture) {
    Write("Rock.dds", plainDds(8, 8));
    Write("leaf.tga", plainTga(4, 2));
    Start();
    // No rock.tga was written, so the DDS of the same base name stands in for it. The texture
    // takes the name of the file found, in lower case.
    RenderTextureObject_c* rock = RenderLoadTexture("Rock.TGA", D3DPOOL_MANAGED);
    ASSERT_NE(rock, nullptr);
    EXPECT_STREQ(rock->GetName(), "rock.dds");
    EXPECT_NE(dynamic_cast<RenderTexture_c*>(rock), nullptr);
    EXPECT_EQ(RenderLoadTexture("rock.dds", D3DPOOL_MANAGED), rock);
    // The second load, under the file's real name, returned the same object and added a reference.
    EXPECT_EQ(rock->refCount(), 2u);

    // Folder and letter case do not count in the lookup, so this name and LEAF.TGA reach the same
    // texture.
    RenderTextureObject_c* leaf = RenderLoadTexture("Textures\\Leaf.TGA", D3DPOOL_MANAGED);
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(leaf->GetName(), "leaf.tga");
    EXPECT_EQ(sizeOf(leaf), std::make_pair(4, 2));
    EXPECT_EQ(RenderLoadTexture("LEAF.TGA", D3DPOOL_MANAGED), leaf);

    EXPECT_EQ(RenderLoadTexture("", D3DPOOL_MANAGED), nullptr);
    EXPECT_EQ(RenderLoadTexture("missing.tga", D3DPOOL_MANAGED), nullptr);
    EXPECT_EQ(RenderFindTextureFile("rock"), FileFind("rock.dds"));

    RenderReleaseObject(rock);
    // Each load took a reference, so it takes two releases to drop the texture from the loaded
    // list and close its file.
    RenderReleaseObject(rock);
    EXPECT_EQ(RenderFindLoadedTexture("rock.dds"), nullptr);
    EXPECT_EQ(FileFind("rock.dds")->GetOpenCount(), 0);
    // Forgetting by file succeeds once. The try by name then answers false, because the texture is
    // no longer listed. The object itself lives on until its two references are released.
    EXPECT_TRUE(RenderForgetTexture(FileFind("leaf.tga"), nullptr));
    EXPECT_FALSE(RenderForgetTexture(nullptr, "leaf.tga"));
    RenderReleaseObject(leaf);
    RenderReleaseObject(leaf);
    EXPECT_EQ(FileFind("leaf.tga")->GetOpenCount(), 0);
}

TEST_F(TextureLoadTest, DdsFlagsPickCubeAndVolumeTextures) {
    dds_fixture::DdsSpec cube = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    cube.width = cube.height = 2;
    cube.caps2 = DDSCAPS2_CUBEMAP | 0xFC00;
    // A 2 x 2 face of 32-bit texels takes 16 bytes, so six faces need 96. The volume below has
    // three slices of the same size and needs 48.
    Write("sky.dds", dds_fixture::ddsFile(cube, 6 * 16));
    dds_fixture::DdsSpec volume = dds_fixture::rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    volume.width = volume.height = 2;
    volume.depth = 3;
    volume.caps2 = DDSCAPS2_VOLUME;
    Write("fog.dds", dds_fixture::ddsFile(volume, 3 * 16));
    // A DDS file starts with 128 bytes of magic and header, so 100 bytes cannot hold it.
    Write("short.dds", std::vector<std::uint8_t>(100, 7));
    Start();

    auto* sky = dynamic_cast<RenderCubeMap_c*>(RenderLoadTexture("sky.dds", D3DPOOL_MANAGED));
    ASSERT_NE(sky, nullptr);
    EXPECT_NE(sky->texture(), nullptr);
    EXPECT_STREQ(sky->m_name, "sky.dds");
    EXPECT_EQ(sky->GetSize(), 24u * 4);  // one level of 2 x 2, six faces
    auto* fog = dynamic_cast<RenderVolumeTexture_c*>(RenderLoadTexture("fog.dds", D3DPOOL_MANAGED));
    ASSERT_NE(fog, nullptr);
    ASSERT_NE(fog->texture(), nullptr);
    EXPECT_EQ(fog->_sizeZ, 3);
    EXPECT_EQ(fog->GetSize(), 2u * 2 * 3 * 4);
    fog->SetTexture(2);
    EXPECT_EQ(calls().back(), "SetTexture(2, " + null::name_of(fog->texture()) + ")");

    EXPECT_EQ(RenderLoadTexture("short.dds", D3DPOOL_MANAGED), nullptr);
    EXPECT_EQ(log.count(u"texture file short.dds is shorter than a DDS header"), 1);
    // The failed load must close the file it opened, or the open count would stay above zero.
    EXPECT_EQ(FileFind("short.dds")->GetOpenCount(), 0);
    RenderReleaseObject(sky);
    RenderReleaseObject(fog);
}

TEST_F(TextureLoadTest, QualityClassesAndPicmipSkipLevels) {
    // Thresholds and cut lows come from textures.sub.
    WriteText("textures.sub",
              "@head,qualitiy_group,cut_low\n"
              "t1.dds,1,\n"
              "t2.dds,2,2\n");
    for (const char* name : {"big.dds", "t1.dds", "t2.dds", "t3.dds"}) Write(name, plainDds(512, 512, true));
    // The two smaller files test the lower size limit of the class reduction.
    Write("small.dds", plainDds(32, 32, true));
    Write("flat.dds", plainDds(64, 16, true));
    Start();
    struct Case {
        const char* name;
        std::int32_t classLevel, picmip;
        std::pair<std::int32_t, std::int32_t> size;
    };
    // A class level skips that many mips, so level 1 turns 512 into 256 and level 2 into 128,
    // while 32 x 32 and 64 x 16 are small enough to stay whole. Picmip acts once it reaches the
    // texture's threshold and then skips the cut low count. With threshold 2 and cut 2, t2 stays
    // at 512 for picmip 1 and falls to 128 for picmip 2. With threshold 1, t1 loses one level at
    // both. Without a row, t3 holds until picmip 3.
    const Case cases[] = {
        {"big.dds", 1, 0, {256, 256}},   {"small.dds", 1, 0, {32, 32}},  {"flat.dds", 1, 0, {64, 16}},
        {"t2.dds", 0, 2, {128, 128}},    {"t1.dds", 0, 2, {256, 256}},   {"t3.dds", 0, 2, {512, 512}},
        {"t1.dds", 0, 1, {256, 256}},    {"t2.dds", 0, 1, {512, 512}},   {"t3.dds", 0, 3, {256, 256}},
        {"t3.dds", 0, -4, {512, 512}},   {"big.dds", 2, 0, {128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(c.classLevel) + " picmip " +
                     std::to_string(c.picmip));
        RenderSetTextureQuality(1, c.classLevel);
        g_r_picmip = c.picmip;
        // The load class is a global that marks the textures loaded while it is set, so it is
        // cleared straight after the load.
        RenderSetLoadQualityClass(1);
        RenderTextureObject_c* t = RenderLoadTexture(c.name, D3DPOOL_MANAGED);
        RenderClearLoadQualityClass();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->m_qualityClass, 1);
        EXPECT_EQ(sizeOf(t), c.size);
        // The load raises a negative picmip to zero or more, which the row with -4 checks.
        EXPECT_GE(g_r_picmip, 0);
        // The release makes the next row read the file again. A texture still alive would be
        // shared, at the size of an earlier row.
        RenderReleaseObject(t);
    }
}

TEST_F(TextureLoadTest, ReducedDdsTakesTheFilesOwnLevels) {
    dds_fixture::DdsSpec s;  // DXT1
    s.width = s.height = 64;
    s.mips = 7;  // 64: 2048 bytes, 32: 512, 16: 128, 8: 32, 4: 8, 2: 8, 1: 8
    const auto file = dds_fixture::ddsFile(s, 2048 + 512 + 128 + 32 + 8 * 3);
    Write("wall.dds", file);
    Start();
    // Class 2 at level 1 skips the 64 x 64 level, which leaves six of the seven levels, from 32 x
    // 32 down to 1 x 1.
    RenderSetTextureQuality(2, 1);
    RenderSetLoadQualityClass(2);
    auto* wall = dynamic_cast<RenderTexture_c*>(RenderLoadTexture("wall.dds", D3DPOOL_MANAGED));
    RenderClearLoadQualityClass();
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(wall->texture(), nullptr);
    EXPECT_EQ(sizeOf(wall), std::make_pair(32, 32));
    EXPECT_EQ(wall->texture()->GetLevelCount(), 6u);
    for (UINT level : {0u, 5u}) {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(wall->texture()->GetSurfaceLevel(level, &surface), D3D_OK);
        // Level 0 of the texture is the second level of the file, so it starts after the 128-byte
        // header and the 2048 bytes of the skipped level. Level 5 is the last 8 bytes of the file.
        const std::size_t from = level == 0 ? 128 + 2048 : file.size() - 8;
        const std::size_t bytes = level == 0 ? 512 : 8;
        // Equal bytes show that the levels were copied from the file and not filtered from a
        // larger one.
        EXPECT_EQ(null::read_back(surface), std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(from),
                                                                      file.begin() + static_cast<std::ptrdiff_t>(from + bytes)))
            << level;
        // GetSurfaceLevel added a reference, which has to be given back before the texture can go
        // away.
        surface->Release();
    }
    RenderReleaseObject(wall);
}

TEST_F(TextureLoadTest, QualityTablesByFolderAndByTexture) {
    WriteText("texquality.sub",
              "@head,quality_group,format\n"
              "textures/walls,1,\n"
              "textures,2,dxt5\n"
              "nothing,,\n");
    WriteText("textures.sub", "@head,qualitiy_group,cut_low,alpha,format\nwall2.dds,0,2,1,ARGB8\n");
    Write("textures/walls/wall.dds", plainDds(4, 4));
    Write("textures/walls/wall2.dds", plainDds(4, 4));
    Write("textures/other.tga", plainTga(1, 1));
    Write("textures/notes.txt", {1});
    Start();
    struct Case {
        const char* name;
        int threshold, cutLow, alpha, isExplicit;
        std::uint32_t format;
    };
    // The folder rules are tried in order and each value comes from the first rule that gives one.
    // So wall takes threshold 1 from textures/walls, but DXT5 from textures, because the nearer
    // rule leaves the format empty. A dxt_ prefix is ignored in the lookup. The row for wall2 in
    // textures.sub overrides both folder rules and marks the record explicit.
    const Case cases[] = {
        {"wall", 1, 1, 0, 0, D3DFMT_DXT5},  // first folder rule; the later rule's format
        {"dxt_wall", 1, 1, 0, 0, D3DFMT_DXT5},
        {"wall2", 0, 2, 1, 1, D3DFMT_A8R8G8B8},
        {"other", 2, 1, 0, 0, D3DFMT_DXT5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextureQuality_t* q = RenderFindTextureQuality(c.name);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->threshold, c.threshold);
        EXPECT_EQ(q->cutLow, c.cutLow);
        EXPECT_EQ(q->alpha, c.alpha);
        EXPECT_EQ(q->isExplicit, c.isExplicit);
        EXPECT_EQ(q->format, c.format);
    }
    // A file that is not a texture gets no record although its folder has a rule, and a rule alone
    // makes no record without a file.
    EXPECT_EQ(RenderFindTextureQuality("notes"), nullptr);
    EXPECT_EQ(RenderFindTextureQuality("dxt_nothing"), nullptr);

    // A texture takes its record's values.
    RenderTextureObject_c* wall2 = RenderLoadTexture("wall2.dds", D3DPOOL_MANAGED);
    ASSERT_NE(wall2, nullptr);
    EXPECT_EQ(wall2->m_qualityThreshold, 0);
    EXPECT_EQ(wall2->m_cutLow, 2);
    EXPECT_EQ(wall2->m_alpha, 1);
    RenderReleaseObject(wall2);

    WriteText("textures.sub", "@head,format\nrock.dds,bc7\n");
    // The table was rewritten after the module had registered it, so it is reloaded, and the old
    // records are cleared before the tables are read again.
    FileFind("textures.sub")->Reload();
    TextureQualityClearTables();
    try {
        TextureQualityLoadTables();
        // This is reached only if loading returns, since the hook leaves by throwing.
        ADD_FAILURE() << "no fatal error";
    } catch (const FatalText& e) {
        EXPECT_STREQ(e.what(), "unknown texture format 'bc7' in textures.sub");
    }
}

TEST_F(TextureLoadTest, ChangedClassIsRebuiltAtTheNextReset) {
    Write("big.dds", plainDds(128, 128, true));
    Write("other.dds", plainDds(128, 128, true));
    Start();
    RenderSetLoadQualityClass(3);
    RenderTextureObject_c* big = RenderLoadTexture("big.dds", D3DPOOL_MANAGED);
    RenderClearLoadQualityClass();
    // This texture is loaded with no class set, so a change to class 3 must leave it alone.
    RenderTextureObject_c* other = RenderLoadTexture("other.dds", D3DPOOL_MANAGED);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(RenderSetTextureQuality(3, 1));
    EXPECT_FALSE(RenderSetTextureQuality(3, 1));  // no change: the flag follows the answer
    // Setting the same level again lowers the flag that the first change raised. Without a further
    // real change, the reset would have nothing to rebuild, hence the step to level 2 below.
    EXPECT_FALSE(RenderTextureQualityChanged(3));
    EXPECT_TRUE(RenderSetTextureQuality(3, 2));
    const IDirect3DTexture9* otherBefore = static_cast<RenderTexture_c*>(other)->texture();
    hw3d::RenderObject::deviceLostAll(false);
    hw3d::RenderObject::deviceResetAll();
    // The flag is cleared after the reset, because the rebuild needs to see it.
    RenderClearTextureQualityChanged(3);
    // Level 2 skips two mips, so 128 becomes 32.
    EXPECT_EQ(sizeOf(big), std::make_pair(32, 32));
    EXPECT_EQ(sizeOf(other), std::make_pair(128, 128));
    EXPECT_EQ(static_cast<RenderTexture_c*>(other)->texture(), otherBefore);  // managed, class unchanged: kept
    RenderReleaseObject(big);
    RenderReleaseObject(other);
}

TEST_F(TextureLoadTest, NormalisationMapIsSharedWithFilteredMips) {
    Start();
    RenderTextureObject_c* map = RenderGetNormalizationMap(4);
    ASSERT_NE(map, nullptr);
    // The size counts only when the map is first made. The later request for 64 gets the existing
    // map of size 4.
    EXPECT_EQ(RenderGetNormalizationMap(64), map);
    EXPECT_EQ(map->refCount(), 2u);
    auto* cube = dynamic_cast<RenderCubeMap_c*>(map)->texture();
    // A size of 4 gives levels of 4, 2 and 1.
    ASSERT_EQ(cube->GetLevelCount(), 3u);
    IDirect3DSurface9* top = nullptr;
    IDirect3DSurface9* mip = nullptr;
    cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Z, 0, &top);
    cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Z, 1, &mip);
    const auto t = null::read_back(top);
    const auto m = null::read_back(mip);
    // Level 1's first texel: the rounded mean of level 0's top-left 2 x 2, per channel.
    for (int c = 0; c < 4; ++c) {
        // A row of level 0 is 4 texels of 4 bytes, so the offsets 0, 4, 16 and 20 are the two left
        // texels of the first and second rows.
        const int sum = t[c] + t[4 + c] + t[16 + c] + t[20 + c];
        // Adding 2 before the division rounds to the nearest value: a sum of 10 gives 3, where
        // plain division would give 2.
        EXPECT_EQ(m[c], (sum + 2) / 4) << c;
    }
    top->Release();
    mip->Release();
    RenderReleaseObject(map);
    RenderReleaseObject(map);
    EXPECT_EQ(RenderFindLoadedTexture("normalization-map.dds"), nullptr);
}

}  // namespace texture_load_test
