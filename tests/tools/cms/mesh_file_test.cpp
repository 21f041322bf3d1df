// The ".cms" codec against files our tool writes from OBJ files written here:
// every vertex format, tiled meshes and versions 4.6 to 4.8 read back and are
// re-written byte-identically; cut and spliced files; the version checks; and
// damaged files refused with a message naming the file, nothing read past the
// data.
#include "tools/cms/cms_tool.h"

#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/skeleton.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Global because the warning callback is a plain function pointer with no room for a test object.
std::vector<std::string> g_cmsWarnings;
void CmsTestWarning(const char* text) { g_cmsWarnings.push_back(text); }

// Thrown by the hooks in place of ending the process, so a test can catch a fatal error and
// compare its text.
struct CmsDamage : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void CmsTestDamage(const char* text) { throw CmsDamage(text); }

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, which the callers' later checks then report.
Bytes CmsTestRead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CmsTestWrite(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Copies the word out instead of casting the pointer, since a section may start at an offset that
// is not a multiple of four. The caller makes sure that four bytes remain.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Offset of a section's label word in the file (searched after the version).
std::size_t LabelAt(const Bytes& b, const char* name) {
    // Steps byte by byte because labels need not be aligned, and takes the first match. A section
    // that holds an array has its count at +4 and its items from +8, which the offsets in the
    // tests below build on.
    const std::uint32_t word = Serializeable_c::LabelHash(name);
    for (std::size_t i = 4; i + 4 <= b.size(); ++i)
        if (U32At(b, i) == word) return i;
    ADD_FAILURE() << name << " not found";
    return 0;
}

// Two triangles over four positions, two materials, an attach point, a
// sphere of each kind and covering boxes of parts 0 and 2.
const char* const kQuadObj =
    "# a quad\n"
    "v -0.5 0 -0.25 1 0 0\n"
    "v 0.75 0 -0.25 0 1 0\n"
    "v -0.5 1.5 0.5 0 0 1\n"
    "v 0.75 1.5 0.5\n"
    "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n"
    "vn 0 0 1\n"
    "usemtl stone\n"
    "f 1/1/1 2/2/1 3/3/1\n"
    "usemtl wood\n"
    "f 2/2/1 4/4/1 3/3/1\n"
    "attach 3 1 0.5 1 0 0.1 0.2 0.3 2\n"
    "sphere 0 0 1 0 0.5\n"
    "sphere 2 1 1 0 0.25\n"
    "sphere 1 0 0 1 0.75\n"
    "cover 0 -1 -1 -1 1 1 1\n"
    "cover 2 0 0 0 2 2 2\n"
    "cover 2 1 1 1 3 3 3\n";

// A skinned triangle with per-vertex bone slots and weights.
const char* const kSkinObj =
    "vb 0 1 0 0 200 55 0 0\n"
    "v 0 0 0\n"
    "vb 2 0 0 0 255 0 0 0\n"
    "v 1 0 0\n"
    "vb 1 2 0 0 128 127 0 0\n"
    "v 0 1 0.5\n"
    "vt 0 0\nvn 0 1 0\n"
    "f 1/1/1 2/1/1 3/1/1\n";

// Two vertex blocks of a tiled mesh.
const char* const kTiledObj =
    "v 0 0 0\nv 1 0 0\nv 0 0 1\nv 1 0 1\nv 2 0 0\nv 2 0 1\n"
    "vt 0 0\nvn 0 1 0\n"
    "g tile0\nusemtl ground\n"
    "f 1/1/1 2/1/1 3/1/1\n"
    "f 2/1/1 4/1/1 3/1/1\n"
    "g tile1\nusemtl ground\n"
    "f 2/1/1 5/1/1 4/1/1\n"
    "usemtl grass\n"
    "f 5/1/1 6/1/1 4/1/1\n";

// Gives each test its own state: an empty warning list, a working folder, and fatal errors turned
// into exceptions. Build writes a file with the real tool, Read passes bytes through the codec,
// and Rewrite does both directions to show that nothing is lost.
class MeshFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("cms_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        g_cmsWarnings.clear();
        WarningCallbacks().Add(&CmsTestWarning);
        // There are two ways to a fatal error, the serializer's own hook and the general one, and
        // both must throw for a test to survive it.
        Serializer_c::SetFatalHook(&CmsTestDamage);
        FatalErrorHooks hooks;
        hooks.unwind = &CmsTestDamage;
        SetFatalErrorHooks(hooks);
        CmsForcePlainMaterialClass();
    }
    void TearDown() override {
        WarningCallbacks().Remove(&CmsTestWarning);
        Serializer_c::SetFatalHook(nullptr);
        // The hooks are process-wide, so they go back to the defaults before other tests run.
        SetFatalErrorHooks(FatalErrorHooks{});
        fs::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the tool on an OBJ file written here (plain materials, as the
    // fixture reads them); the written file's bytes.
    Bytes Build(const char* obj, const std::string& name, const std::string& args) {
        // The paths are quoted for the shell; args are not, so that several options can be passed
        // in one string.
        CmsTestWrite(Path(name + ".obj"), obj);
        const std::string cmd = std::string(ULM_CMS_TOOL) + " build '" + Path(name + ".obj") + "' '" +
                                Path(name + ".cms") + "' --plain-material " + args;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return CmsTestRead(Path(name + ".cms"));
    }

    // Reads bytes through the codec; false when refused.
    bool Read(const Bytes& bytes, MeshFileBody_t& body, MeshFileMemory_c& data, const char* name = "test.cms") {
        // Reads straight from the vector, which must outlive the call. A refusal at Open returns
        // before version_ is set; a fatal error leaves as CmsDamage instead of false.
        Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), name, kMeshFileVersion);
        if (!in.Open()) return false;
        version_ = in.GetVersion();
        return MeshFileSerialize(in, body, data);
    }

    // Reads and writes again; the written bytes.
    Bytes Rewrite(const Bytes& bytes) {
        MeshFileBody_t body;
        MeshFileMemory_c data;
        EXPECT_TRUE(Read(bytes, body, data));
        // Sets the bit of the last part before writing: three cover counts set bit 2, value 4.
        // Without any counts the step is skipped, as parts - 1 would wrap and make the shift
        // invalid.
        const std::size_t parts = body.tables->coverCounts.size();
        if (parts != 0) body.partsMask |= 1u << (parts - 1);
        // version_ comes from the Read above, so the file is written in the version it was read
        // from and can be compared byte for byte.
        EXPECT_TRUE(CmsWriteFile(Path("rewrite.cms"), version_, body, data));
        return CmsTestRead(Path("rewrite.cms"));
    }

    fs::path dir_;
    std::uint32_t version_ = 0;
};

TEST_F(MeshFileTest, EveryFormatAndVersionReadsBackAndRewritesIdentically) {
    struct Case {
        std::int32_t format;
        const char* version;
        const char* obj;
        const char* extra;
    };
    // The rows spread the vertex formats over versions 4.6 to 4.8. The extra column turns on what
    // only some files have: the shadow, another pack scale, bones or tiles.
    const Case cases[] = {
        {9, "4.8", kQuadObj, ""},           {10, "4.8", kQuadObj, ""},          {0, "4.8", kQuadObj, "--shadow"},
        {1, "4.7", kQuadObj, ""},           {4, "4.6", kQuadObj, ""},           {0, "4.6", kQuadObj, "--pack-scale 256"},
        {5, "4.8", kSkinObj, "--bones 3"},  {6, "4.7", kSkinObj, "--bones 3"},  {7, "4.6", kSkinObj, "--bones 3"},
        {0, "4.8", kTiledObj, "--tiled"},   {4, "4.6", kTiledObj, "--tiled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + c.version + " " + c.extra);
        const Bytes file = Build(c.obj, "f", std::string("--format ") + std::to_string(c.format) + " --version " +
                                                 c.version + " " + c.extra);
        ASSERT_GT(file.size(), 8u);
        // The digit after the dot: "4.7" gives 7, and the file's first word must be 0x00040007,
        // with the major version in the high half.
        const std::uint32_t minor = static_cast<std::uint32_t>(c.version[2] - '0');
        EXPECT_EQ(U32At(file, 0), 0x00040000u | minor);

        MeshFileBody_t body;
        MeshFileMemory_c data;
        ASSERT_TRUE(Read(file, body, data));
        const VertexFormat_t& vf = *VertexFormatGet(c.format);
        ASSERT_FALSE(body.fragments.empty());
        for (const MeshFragment_t& f : body.fragments) EXPECT_EQ(f.format, c.format);
        // Compares pointers, not text; this works because the rows use these same constants.
        const bool tiled = c.obj == kTiledObj;
        const bool skinned = c.obj == kSkinObj;
        const float scale = std::strstr(c.extra, "256") ? 256.0f : 512.0f;
        EXPECT_FLOAT_EQ(body.packScale, scale);

        if (tiled) {
            ASSERT_EQ(body.blockFirst.size(), 2u);
            ASSERT_EQ(body.fragments.size(), 3u);
            // The second tile has two materials and so two fragments. They share vertex block 1,
            // so they start at the same vertex and end at the block's size divided by the stride.
            EXPECT_EQ(body.fragments[1].vertexBuffer, 1u);
            EXPECT_EQ(body.fragments[2].firstVertex, body.fragments[1].firstVertex);
            EXPECT_EQ(body.fragments[2].vertexEnd, data.vertexBlocks[1].size() / vf.stride);
            EXPECT_EQ(body.tileParams[2], 2u);
        } else if (!skinned) {
            ASSERT_EQ(body.fragments.size(), 2u);
            // Each fragment's vertices follow the previous ones: 4.6 files
            // keep absolute indices, later ones store the first vertex.
            EXPECT_EQ(body.fragments[1].firstVertex, minor >= 7 ? 3u : 0u);
            // The fourth index is the first corner of the second triangle. Later versions hold 0
            // on top of first vertex 3, version 4.6 holds 3 on top of 0, and both name vertex 3.
            std::uint16_t idx;
            std::memcpy(&idx, data.indices.data() + 3 * 2, 2);
            EXPECT_EQ(idx, minor >= 7 ? 0 : 3);
            EXPECT_EQ(body.materials.size(), 2u);
            EXPECT_STREQ(body.materials[1]->name, "wood");
            const MeshAttachPoint_t& p = body.attach[3];
            EXPECT_EQ(p.bone, 1u);
            EXPECT_FLOAT_EQ(p.rotation[2], 0.3f);
            EXPECT_FLOAT_EQ(p.scale, 2.0f);
            // Attach points the OBJ file does not mention still exist, with a scale of 1 rather
            // than 0.
            EXPECT_FLOAT_EQ(body.attach[0].scale, 1.0f);
            const MeshTables_t& t = *body.tables;
            // Three counts by kind, then their total. The OBJ file lists the kinds as 0, 2, 1, but
            // they are stored in order, so the 0.75 sphere of kind 1 comes second.
            EXPECT_EQ(std::vector<int>(t.sphereCounts, t.sphereCounts + 4), (std::vector<int>{1, 1, 1, 3}));
            // Kind by kind: attacker, attacker-receiver, receiver.
            EXPECT_FLOAT_EQ(t.spheres[1].radius, 0.75f);
            EXPECT_FLOAT_EQ(t.spheres[2].centre.x, 1.0f);
            // Part 1 has no box but keeps a count of 0. The boxes lie in one run, so index 2 is
            // the second box of part 2, whose far corner is 3.
            EXPECT_EQ(t.coverCounts, (std::vector<std::uint32_t>{1, 0, 2}));
            EXPECT_FLOAT_EQ(t.coverBoxes[2].max.z, 3.0f);
        }

        // Positions decode to the OBJ's within a packing step.
        const float positions[][3] = {{-0.5f, 0, -0.25f}, {0.75f, 0, -0.25f}, {-0.5f, 1.5f, 0.5f}};
        const float skin_positions[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}};
        const float tile_positions[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
        const auto& expect = skinned ? skin_positions : tiled ? tile_positions : positions;
        for (int v = 0; v < 3; ++v) {
            const Vec4_t p = VertexGetPosition(c.format, data.vertexBlocks[0].data() + v * vf.stride, body.packScale);
            // The tolerance is 4 / scale: about 0.008 at 512 and 0.016 at 256.
            EXPECT_NEAR(p.x, expect[v][0], 4.0f / scale);
            EXPECT_NEAR(p.y, expect[v][1], 4.0f / scale);
            EXPECT_NEAR(p.z, expect[v][2], 4.0f / scale);
            if (vf.decoder == VertexDecoder::Static) {
                std::int16_t w;
                // The fourth 16-bit word of a static vertex, at byte 6, holds the pack scale
                // itself, 512 or 256.
                std::memcpy(&w, data.vertexBlocks[0].data() + v * vf.stride + 6, 2);
                EXPECT_EQ(w, static_cast<std::int16_t>(scale));
            }
            if (vf.normalOffset > 0) {
                const Vec4_t n = VertexGetNormal(c.format, data.vertexBlocks[0].data() + v * vf.stride);
                // The skinned and tiled files have the normal 0 1 0, the quad 0 0 1, hence y of 1
                // or 0.
                EXPECT_NEAR(n.y, skinned || tiled ? 1.0f : 0.0f, 0.01f);
            }
        }
        if (skinned) {
            ASSERT_TRUE(body.skeleton);
            EXPECT_EQ(body.skeleton->GetBoneCount(), 3);
            EXPECT_STREQ(body.skeleton->bones[2].name, "bone03");
            EXPECT_EQ(body.tables->boneBoxes.size(), 3u);
            // Four influences are kept although no vertex here has more than two weights above
            // zero.
            EXPECT_EQ(body.fragments[0].influences, 4u);
            // Memory holds three times the file's slot; the file the slot.
            const std::uint8_t* mem = data.vertexBlocks[0].data() + 2 * vf.stride + vf.boneIndexOffset;
            // The third vertex names slots 1 and 2, so memory holds 3 and 6. VertexGetBoneIndices
            // undoes the factor and packs the first slot into the low byte, giving 0x0201.
            EXPECT_EQ(mem[0], 3);
            EXPECT_EQ(mem[1], 6);
            EXPECT_EQ(VertexGetBoneIndices(c.format, data.vertexBlocks[0].data() + 2 * vf.stride), 0x0201u);
            const std::size_t at = LabelAt(file, "MeshVerticesSkinned") + 8 + 2 * vf.stride + vf.boneIndexOffset;
            EXPECT_EQ(file[at], 1);
            EXPECT_EQ(file[at + 1], 2);
        }
        if (std::strstr(c.extra, "--shadow")) {
            EXPECT_TRUE(body.hasShadow);
            // The shadow has the same six vertices, but its two triangles form one fragment
            // although their materials differ.
            EXPECT_EQ(body.shadowVertexCount, 6u);
            ASSERT_EQ(body.shadowFragments.size(), 1u);
            // The ignored words are written as 0xFFFFFFFF.
            const std::size_t rec = LabelAt(file, "ShadowFragments") + 8;
            EXPECT_EQ(U32At(file, rec + 20), 0xFFFFFFFFu);
            EXPECT_EQ(U32At(file, rec + 28), 0xFFFFFFFFu);
        }
        // Attach count 9, sphere kinds 3.
        if (!skinned) {
            EXPECT_EQ(U32At(file, LabelAt(file, "AttachPoints") + 4), 9u);
            EXPECT_EQ(U32At(file, LabelAt(file, "StaticSpheres") + 4), 3u);
        }
        EXPECT_EQ(Rewrite(file), file);
    }
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(g_cmsWarnings.empty()) << g_cmsWarnings.front();
}

TEST_F(MeshFileTest, CutAndSplicedFilesLoadWhatTheyHold) {
    const Bytes quad = Build(kQuadObj, "q", "--format 0");
    const Bytes skin = Build(kSkinObj, "s", "--format 5 --bones 3");

    // Ends right after "MeshIndices" (static) or "MeshBoneBoxes" (skinned).
    const std::size_t quad_end = LabelAt(quad, "AttachPoints");
    // Both cuts fall just before the first optional section, so what follows must come out as
    // defaults: scale 1, no spheres and no boxes.
    const std::size_t skin_end = LabelAt(skin, "AttachPoints");
    for (const Bytes& cut : {Bytes(quad.begin(), quad.begin() + static_cast<std::ptrdiff_t>(quad_end)),
                             Bytes(skin.begin(), skin.begin() + static_cast<std::ptrdiff_t>(skin_end))}) {
        MeshFileBody_t body;
        MeshFileMemory_c data;
        ASSERT_TRUE(Read(cut, body, data));
        EXPECT_FALSE(body.hasShadow);
        EXPECT_FLOAT_EQ(body.attach[3].scale, 1.0f);
        EXPECT_TRUE(body.tables->spheres.empty());
        EXPECT_TRUE(body.tables->coverBoxes.empty());
    }

    // "StaticSpheres" without "AttachPoints" still loads the spheres.
    Bytes spliced = quad;
    // Removes the whole section: 8 bytes for its label and count and nine records of 32 bytes, 296
    // in all. Leaving any of them would put the next label in the wrong place.
    spliced.erase(spliced.begin() + static_cast<std::ptrdiff_t>(quad_end),
                  spliced.begin() + static_cast<std::ptrdiff_t>(quad_end + 8 + 9 * 32));
    MeshFileBody_t body;
    MeshFileMemory_c data;
    ASSERT_TRUE(Read(spliced, body, data));
    EXPECT_FLOAT_EQ(body.attach[3].scale, 1.0f);
    EXPECT_EQ(body.tables->sphereCounts[3], 3);
    EXPECT_EQ(body.tables->coverBoxes.size(), 3u);

    // Unused bone-map slots stored as 0xFF read as 0 (no bone).
    Bytes marked = skin;
    // The bone map follows the label and count (8 bytes), five words (20) and the influence count
    // (4), so it starts 32 bytes past the label, one byte to a slot.
    const std::size_t map = LabelAt(marked, "MeshFragmentsSkinned") + 8 + 4 * 5 + 4;
    for (int s = 2; s < 16; ++s) marked[map + s] = 0xFF;
    MeshFileBody_t skinned;
    MeshFileMemory_c skin_data;
    ASSERT_TRUE(Read(marked, skinned, skin_data));
    EXPECT_EQ(skinned.fragments[0].boneMap[1], 2);
    for (int s = 2; s < 16; ++s) EXPECT_EQ(skinned.fragments[0].boneMap[s], 0) << s;
    EXPECT_TRUE(g_cmsWarnings.empty());
}

TEST_F(MeshFileTest, VersionsOutsideTheFormatAreNotRead) {
    Bytes file = Build(kQuadObj, "v", "--format 0");
    // A different major version is fatal and names both versions in its text.
    PutU32(file, 0, 0x00050000u);
    MeshFileBody_t body;
    MeshFileMemory_c data;
    try {
        Read(file, body, data, "v.cms");
        ADD_FAILURE() << "major 5 read";
    } catch (const CmsDamage& e) {
        EXPECT_STREQ(e.what(), "Serializeable_c: archive 'v.cms' is v.5.0, and this binary only supports v.4.8");
    }
    // A minor version above the supported 8 is milder: Open returns false and the error flag is
    // set, with no exception.
    PutU32(file, 0, 0x00040009u);
    Readable_c in(file.data(), static_cast<std::uint32_t>(file.size()), "v.cms", kMeshFileVersion);
    EXPECT_FALSE(in.Open());
    EXPECT_TRUE(in.HasError());
}

TEST_F(MeshFileTest, DamagedFilesAreRefusedNamingFileAndValue) {
    const Bytes quad = Build(kQuadObj, "d", "--format 0 --version 4.7");
    const Bytes skin = Build(kSkinObj, "e", "--format 5 --bones 3");
    const std::size_t frag = LabelAt(quad, "MeshFragmentsStatic");
    const std::size_t verts = LabelAt(quad, "MeshVerticesStatic");
    const std::size_t inds = LabelAt(quad, "MeshIndices");
    const std::size_t attach = LabelAt(quad, "AttachPoints");
    // One damaged word: the file it goes into, its offset, the new value and a part of the warning
    // it must cause.
    struct Case {
        const char* what;
        const Bytes* base;
        std::size_t at;
        std::uint32_t value;
        const char* message;  // part of the warning
    };
    // A static fragment has five words, so +20 reaches the second one. Its word at +12 is the
    // index count: starting at 3, a count of 6 ends at 9 of 6. Its word at +16 is the first
    // vertex: 4 plus the highest index 2 names vertex 6, while the last is 5.
    const Case cases[] = {
        {"zero fragments", &quad, frag + 4, 0, "0 fragments"},
        {"fragment count beyond the bytes", &quad, frag + 4, 0x10000000, "268435456 items"},
        {"vertex count beyond the bytes", &quad, verts + 4, 0x01000000, "16777216 items of 16 bytes"},
        {"index count beyond the bytes", &quad, inds + 4, 0x40000000, "1073741824 items of 2 bytes"},
        {"fragment indices beyond the index data", &quad, frag + 8 + 20 + 12, 6, "uses indices 3 to 9 of 6"},
        {"index beyond the vertex count", &quad, frag + 8 + 20 + 16, 4, "fragment 1 names vertex 6 of 6"},
        {"material beyond the materials", &quad, frag + 8 + 4, 2, "uses material 2 of 2"},
        {"more than nine attach points", &quad, attach + 4, 10, "10 attach points"},
        {"materials below 4.6", &quad, 0, 0x00040005, "2 materials in a version 4.5 file"},
        {"bone map past the bone count", &skin, LabelAt(skin, "MeshFragmentsSkinned") + 8 + 20 + 4, 3,
         "maps bone 3 (the skeleton has 3)"},
        {"more influences than four", &skin, LabelAt(skin, "MeshFragmentsSkinned") + 8 + 20, 5, "5 influences"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an undamaged copy, so only the one word can be the cause of the
        // refusal.
        Bytes bad = *c.base;
        PutU32(bad, c.at, c.value);
        g_cmsWarnings.clear();
        MeshFileBody_t body;
        MeshFileMemory_c data;
        EXPECT_FALSE(Read(bad, body, data, "broken.cms"));
        // Exactly one warning: the codec must stop at the first fault instead of reporting what
        // follows from it.
        ASSERT_EQ(g_cmsWarnings.size(), 1u);
        EXPECT_NE(g_cmsWarnings[0].find("'broken.cms'"), std::string::npos) << g_cmsWarnings[0];
        EXPECT_NE(g_cmsWarnings[0].find(c.message), std::string::npos) << g_cmsWarnings[0];
    }
    // The header of a file is fatal when its label is wrong.
    Bytes wrong = quad;
    // The header's label comes right after the version word, at offset 4.
    PutU32(wrong, 4, 0x1234);
    MeshFileBody_t body;
    MeshFileMemory_c data;
    try {
        Read(wrong, body, data, "broken.cms");
        ADD_FAILURE() << "wrong label read";
    } catch (const CmsDamage& e) {
        EXPECT_STREQ(e.what(), "Label 'MeshHeader' expected in 'broken.cms' file.");
    }
    // Every cut before the optional sections is refused, and no cut is read
    // past its end (the sanitizer watches the copies); a cut inside an
    // optional section is refused, one between sections loads.
    const std::size_t spheres = LabelAt(quad, "StaticSpheres");
    // Starts at 4 so that the version word is whole. Two stretches are run without checking the
    // answer: a cut within the label of "AttachPoints", and everything past the start of
    // "StaticSpheres". These only have to stay within the data.
    for (std::size_t n = 4; n < quad.size(); ++n) {
        Bytes cut(quad.begin(), quad.begin() + static_cast<std::ptrdiff_t>(n));
        MeshFileBody_t b;
        MeshFileMemory_c d;
        const bool ok = Read(cut, b, d, "cut.cms");
        if (n < attach || (n >= attach + 4 && n < spheres)) {
            EXPECT_FALSE(ok) << n;
        } else if (n == attach || n == spheres) {
            EXPECT_TRUE(ok) << n;
        }
    }
}

// Reads the tool's file with a separate Python script. The other tests write and read with the
// same codec, so a mistake made alike on both sides would pass there but not here.
TEST_F(MeshFileTest, AnIndependentStructReaderAgreesWithTheObjFile) {
    Build(kQuadObj, "p", "--format 0 --version 4.7");
    const std::string cmd = "python3 '" + std::string(ULM_CMS_STRUCT_READER) + "' '" + Path("p.cms") + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    // Checked before the text is compared, so a script that failed shows its own output.
    ASSERT_EQ(::pclose(pipe), 0) << out;
    // What the OBJ file says, in the reader's words.
    const char* const expected[] = {
        "version 4 7\n",
        "label MeshHeader\n",
        "materials 2\n",
        "material 0 k_diffuse stone\n",
        "material 1 k_diffuse wood\n",
        "fragments 2\n",
        "fragment 0 1 0 0 3 0\n",
        "fragment 1 1 1 3 3 3\n",
        "vertices 6 16\n",
        "vertex 0 -0.5000 0.0000 -0.2500\n",
        "vertex 1 0.7500 0.0000 -0.2500\n",
        "vertex 2 -0.5000 1.5000 0.5000\n",
        "indices 6 0 1 2 0 1 2\n",
        "optional AttachPoints\n",
        "optional StaticSpheres\n",
        "optional CoveringBoxes\n",
    };
    // Each line has to appear somewhere in the output; their order is not checked.
    for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
    const std::size_t end = out.find("end ");
    ASSERT_NE(end, std::string::npos);
    unsigned pos = 0, size = 0;
    // Both numbers must be present. Their being equal shows that the script's position ended at
    // the file's size, with no bytes left over.
    ASSERT_EQ(std::sscanf(out.c_str() + end, "end %u %u", &pos, &size), 2);
    EXPECT_EQ(pos, size);
}

}  // namespace
