// The mesh resource (sharing, clones, instancing, bounds, covering boxes) and
// the mesh parts with their patch commands, over ".cms" files written here
// with the file codec and a "meshparts.rpg" that Python's csv module writes.
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_parts.h"
#include "engine/qvt/scene/mesh_vertex_formats.h"
#include "engine/qvt/scene/raw_animation.h"
#include "engine/qvt/scene/skeleton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds small mesh files from a plain description, loads them through the mesh system and checks
// what comes out. The fixture makes a scratch directory and installs a stub material class, a
// throwing fatal hook and a warning collector before any file is written. A test then writes its
// files, calls Start to bring up the file module and the mesh system, and acquires meshes by name.
// Files written after Start are followed by a restart of the file module and a rebuild of the
// parts table. Teardown undoes the global hooks, because the console, the parts, the caches and
// the material registry are process-wide.
class MeshTestMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_meshtest"; }
    // A mesh clone has materials of its own, so the class must hand out a new object; AssignBase
    // fills the base part, and the clone test finds the same name in a different material.
    FXMaterial_c* Clone() const override {
        auto* m = new MeshTestMaterial_c;
        m->AssignBase(*this);
        return m;
    }
};
// Registered under the same string that GetClassName returns, so creation by class name ends here.
FXMaterial_c* MeshTestCreate() { return new MeshTestMaterial_c; }

// A type of its own lets the tests catch a fatal stop without also swallowing other runtime
// errors.
struct MeshTestFatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Installed as the unwind hook: the throw carries the message out of the engine call to the test's
// catch block, where its text is compared.
void MeshTestThrow(const char* text) { throw MeshTestFatal(text); }

// Global because the warning callback is a plain function pointer with no context argument; SetUp
// empties it for each test.
std::vector<std::string> g_meshWarnings;
void MeshTestWarning(const char* text) { g_meshWarnings.push_back(text); }

// What a test file holds.
struct MeshSpec {
    // Index handed to VertexFormatGet; it decides the stride and whether positions are written as
    // floats or packed integers.
    std::int32_t format = 0;
    std::uint32_t flags = 0;
    std::vector<std::string> materials{"stone"};
    // Quads of 4 vertices along x, one fragment each (material i % count).
    int quads = 1;
    float size = 1.0f;  // quad edge
    bool strips = false;
    // Must not exceed 5, since WriteMesh copies this many entries out of a five-entry strip.
    std::uint32_t stripCount = 4;  // indices of a strip fragment (4 or 5)
    // Number of covering boxes per part, indexed by part; an empty list also leaves partsMask out
    // of the file.
    std::vector<std::uint32_t> coverCounts;
    bool shadow = false;
    // The test mesh spans x from 0 to 1, so 0.5 lies inside its box and 3.0 sticks out.
    float shadowReach = 0.5f;  // the shadow fragment's box max x
    std::uint32_t partsMask = 0;
};

// Maps -1 to 0 and then counts in steps of 2/scale: with scale 512, 0.5 becomes 1.5 * 256 = 384.
// At that scale v must stay below 127 to fit 16 bits. The cast drops the fraction, one reason the
// bounds are compared with a tolerance.
std::int16_t MeshTestPack(float v, float scale) { return static_cast<std::int16_t>((v + 1.0f) * scale / 2.0f); }

class MeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X characters in place, so the string has to be writable.
        std::string pattern = testing::TempDir() + "mesh_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern + "/";
        // Console tables and commands outlive a test, so they are cleared before the console
        // starts and registers its own.
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ASSERT_TRUE(ModuleConsole_c::Instance()->Initialize());
        // Has to precede WriteMesh, which creates its materials by this class name.
        FXMaterialRegisterClass("k_meshtest", &MeshTestCreate);
        FatalErrorHooks hooks;
        hooks.unwind = &MeshTestThrow;
        SetFatalErrorHooks(hooks);
        g_meshWarnings.clear();
        WarningCallbacks().Add(&MeshTestWarning);
    }
    void TearDown() override {
        // The mesh system goes down first, while the console, the files and the material class are
        // still there.
        MeshShutdown();
        WarningCallbacks().Remove(&MeshTestWarning);
        SetFatalErrorHooks(FatalErrorHooks{});
        ModuleConsole_c::Instance()->Shutdown();
        // Set by Start after a successful Initialize, so a test that stopped earlier does not shut
        // down a module that was not started.
        if (files_) ModuleFile_c::Instance()->Shutdown();
        ModuleExtCon_c::ClearCommands();
        FXMaterialRegisterClass("k_meshtest", nullptr);
        std::filesystem::remove_all(root_);
    }

    // Lays the quads side by side along x and writes them in the engine's own file format. The
    // body holds the counts and fragments, the data block the raw bytes, and both must agree.
    // Returns void because the ASSERT macros need that.
    void WriteMesh(const std::string& name, const MeshSpec& s) {
        MeshFileBody_t body;
        MeshFileMemory_c data;
        body.flags = s.flags | (s.strips ? MeshFlag_Strips : 0u);
        for (const std::string& m : s.materials) {
            FXMaterial_c* mat = FXMaterialCreateByName("k_meshtest");
            std::snprintf(mat->name, sizeof mat->name, "%s", m.c_str());
            body.materials.push_back(mat);
        }
        const VertexFormat_t& f = *VertexFormatGet(s.format);
        std::vector<std::uint8_t>& v = data.vertexBlocks.emplace_back();
        std::vector<std::uint16_t> idx;
        for (int q = 0; q < s.quads; ++q) {
            MeshFragment_t frag;
            frag.format = s.format;
            // Materials are dealt out in turn, so a material beyond the number of quads is stored
            // but used by no fragment.
            frag.material = static_cast<std::uint32_t>(q % s.materials.size());
            frag.firstIndex = static_cast<std::uint32_t>(idx.size());
            // Indices restart at 0 in each quad and count from this vertex; quad 1 reads vertices
            // 4 to 7 through indices 0 to 3.
            frag.firstVertex = static_cast<std::uint32_t>(q * 4);
            const float x0 = static_cast<float>(q) * s.size;
            // Three corners lie at y 0 and the last at 0.5, which gives the bounding box its
            // height.
            const float corners[4][3] = {{x0, 0, 0}, {x0 + s.size, 0, 0}, {x0, 0, s.size}, {x0 + s.size, 0.5f, s.size}};
            for (const auto& c : corners) {
                // Zero-filled to the full stride, so whatever follows the position is defined.
                std::vector<std::uint8_t> vert(static_cast<std::size_t>(f.stride), 0);
                if (f.decoder == VertexDecoder::Float) {
                    std::memcpy(vert.data(), c, 12);
                } else {
                    // The fourth component is set to 512 here; the instancing test relies on the
                    // loader replacing it.
                    const std::int16_t p[4] = {MeshTestPack(c[0], 512), MeshTestPack(c[1], 512), MeshTestPack(c[2], 512), 512};
                    std::memcpy(vert.data(), p, 8);
                }
                v.insert(v.end(), vert.begin(), vert.end());
            }
            if (s.strips) {
                // The fifth index repeats 2, which adds a degenerate triangle: the strip gets an
                // odd length without new surface.
                const std::uint16_t strip[5] = {0, 1, 2, 3, 2};
                idx.insert(idx.end(), strip, strip + s.stripCount);
            } else {
                for (std::uint16_t i : {0, 1, 2, 1, 3, 2}) idx.push_back(i);
            }
            // Taken as a difference after the indices are appended, so it holds for lists and for
            // strips of either length.
            frag.indexCount = static_cast<std::uint32_t>(idx.size()) - frag.firstIndex;
            body.fragments.push_back(frag);
        }
        body.vertexCount = static_cast<std::uint32_t>(s.quads * 4);
        body.indexCount = static_cast<std::uint32_t>(idx.size());
        // The file data is raw bytes, two for each 16-bit index.
        data.indices.resize(idx.size() * 2);
        std::memcpy(data.indices.data(), idx.data(), data.indices.size());
        if (!s.coverCounts.empty()) {
            body.tables->coverCounts = s.coverCounts;
            // Boxes of all parts sit in one run, in part order, and box i starts at x = i. With
            // counts 1, then seven zeros, then 2, part 8 owns the boxes starting at x = 1 and x =
            // 2.
            std::uint32_t total = 0;
            for (std::uint32_t c : s.coverCounts) total += c;
            for (std::uint32_t i = 0; i < total; ++i)
                body.tables->coverBoxes.push_back(BoundingBox_t{{float(i), 0, 0, 1}, {float(i) + 1, 1, 1, 1}});
            body.partsMask = s.partsMask;
        }
        // Entry 3 is the total of the entries before it; the patch test sets counts 1, 0, 1 and
        // expects 2 here.
        body.tables->sphereCounts[0] = body.tables->sphereCounts[3] = 1;
        body.tables->spheres.push_back(BoundSphere_t{{0, 0, 0, 1}, 2.0f});
        if (s.shadow) {
            body.hasShadow = true;
            body.shadowVertexCount = 3;
            body.shadowIndexCount = 3;
            // Three vertices of 12 bytes, all zero. The shadow's extent therefore comes from the
            // box set by hand below, not from its vertices.
            data.shadowVertices.assign(36, 0);
            const std::uint16_t si[3] = {0, 1, 2};
            data.shadowIndices.resize(6);
            std::memcpy(data.shadowIndices.data(), si, 6);
            MeshFragment_t sf;
            sf.format = 3;
            sf.indexCount = 3;
            sf.vertexEnd = 3;
            sf.box = BoundingBox_t{{0, 0, 0, 1}, {s.shadowReach, 0.5f, 0.5f, 1}};
            body.shadowFragments.push_back(sf);
        }
        Writeable_c out((root_ + name).c_str(), kMeshFileVersion);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(MeshFileSerialize(out, body, data));
        ASSERT_TRUE(out.Close());
    }
    // The temporary stream is flushed and closed at the end of the statement, so the text is
    // complete on disk when a script or the console reads it.
    void WriteText(const std::string& name, const std::string& text) { std::ofstream(root_ + name) << text; }
    // "meshparts.rpg" from rows through Python's csv module.
    void WriteParts(const std::vector<std::vector<std::string>>& rows) {
        // The rows become a small Python program, so that quoting of cells such as "roof, indoor"
        // is left to the csv writer. Cells are pasted into single-quoted literals and must hold no
        // quote or backslash. The empty newline argument keeps Python from translating the line
        // ends.
        std::string py = "import csv,sys\nw=csv.writer(open(sys.argv[1],'w',newline=''))\nw.writerow(['@head','colparts'])\n";
        // A row with one entry gets an empty second column.
        for (const auto& r : rows) py += "w.writerow(['" + r[0] + "','" + (r.size() > 1 ? r[1] : "") + "'])\n";
        WriteText("parts.py", py);
        ASSERT_EQ(std::system(("python3 '" + root_ + "parts.py' '" + root_ + "meshparts.rpg'").c_str()), 0);
    }
    // The data root must be set before the file module starts, and the files must be up before
    // MeshStartup, which reads the parts table from them.
    void Start() {
        FileSetDataRoot(root_.c_str());
        ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
        files_ = true;
        MeshStartup();
    }

    std::string root_;
    bool files_ = false;
};

// The buffer's size is in bytes, while lock is given a count of indices. The values are copied out
// before unlock, after which the pointer must not be used.
std::vector<std::uint16_t> MeshTestIndices(hw3d::IndexBuffer* ib) {
    const std::uint32_t n = ib->size() / 2;
    const auto* p = static_cast<const std::uint16_t*>(ib->lock(0, n, platform::D3DLOCK_READONLY));
    std::vector<std::uint16_t> out(p, p + n);
    ib->unlock();
    return out;
}

TEST_F(MeshTest, TheMeshSystemBringsTheAnimationLoaders) {
    // Loaders are global and may remain from an earlier test; clearing them makes the load below
    // prove that the start installed them.
    AnimationSetLoader(".bsa", nullptr);
    AnimationSetLoader(".bca", nullptr);
    RawAnimationData_c walk;
    walk.Allocate(3, 1);
    {
        Writeable_c out((root_ + "walk.bsa").c_str(), kRawAnimationVersion);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(walk.Serialize(&out));
        ASSERT_TRUE(out.Close());
    }
    Start();
    ASSERT_TRUE(FileAddOneFile((root_ + "walk.bsa").c_str()));
    Animation_c* a = AnimationCreateByName("walk.bsa", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFrameCount(), 3);
    a->Release();
}

TEST_F(MeshTest, LockingNamesTheMeshForReportsAsFarAsTheNameFits) {
    WriteMesh("rock.cms", MeshSpec{});
    Start();
    struct Case {
        const char* name;
        std::string expected;
    };
    // The name buffer keeps 255 characters and a terminator: 255 fits whole, 256 is the first
    // length to lose a character.
    const std::string fits(255, 'f'), over(256, 'o'), far(700, 'v');
    const Case cases[] = {{"rock.cms", "rock.cms"}, {"missing.cms", "missing.cms"}, {"", ""},
                          {nullptr, ""},           {fits.c_str(), fits},          {over.c_str(), over.substr(0, 255)},
                          {far.c_str(), far.substr(0, 255)}};
    for (const Case& c : cases) {
        // Filled without a terminator, so a lock that leaves the buffer alone or forgets the final
        // zero shows up, also for the empty and null names.
        std::memset(g_currentMeshName, 'x', sizeof g_currentMeshName);
        Mesh_c* mesh = MeshLock(c.name, 0);
        EXPECT_EQ(std::string(g_currentMeshName), c.expected) << (c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(mesh != nullptr, c.expected == "rock.cms");
        if (mesh != nullptr) mesh->Release();
    }
}

TEST_F(MeshTest, MeshesAreSharedByNameAndLoadedAgainAfterTheLastRelease) {
    WriteMesh("Rock.cms", MeshSpec{});
    Start();
    Mesh_c* a = MeshAcquire("Rock.cms", 0);
    ASSERT_NE(a, nullptr);
    // The different case must find the same cache entry: one mesh, two references.
    Mesh_c* b = MeshAcquire("rock.cms", 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount(), 2u);
    EXPECT_EQ(MeshCacheCount(), 1);
    char name[260];
    a->GetName(name);
    EXPECT_STRCASEEQ(name, "Rock");
    // Bounds from the vertices: a unit quad, small in x and z.
    EXPECT_NEAR(a->box.max.x, 1.0f, 0.01f);
    EXPECT_NEAR(a->box.max.y, 0.5f, 0.01f);
    EXPECT_NEAR(a->sphere.centre.z, 0.5f, 0.01f);
    // One quad of 1 by 1 counts as small; the two-quad mesh of the clone test, 2 long, does not.
    EXPECT_TRUE(a->body.flags & MeshFlag_Small);
    EXPECT_EQ(a->triangleCount, 2);
    // The file's bytes sit in the buffers.
    EXPECT_EQ(MeshTestIndices(a->indexBuffer), (std::vector<std::uint16_t>{0, 1, 2, 1, 3, 2}));
    a->Release();
    b->Release();
    EXPECT_EQ(MeshCacheCount(), 0);
    Mesh_c* c = MeshAcquire("ROCK.CMS", 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(MeshCacheCount(), 1);
    c->Release();

    // Missing files: null, or fatal with flag 1.
    EXPECT_EQ(MeshAcquire("x.cms", 0), nullptr);
    // An empty name gives null even with flag 1, where a missing file stops fatally.
    EXPECT_EQ(MeshAcquire("", 1), nullptr);
    try {
        MeshAcquire("X.cms", 1);
        ADD_FAILURE() << "no fatal stop";
    } catch (const MeshTestFatal& e) {
        // The message shows the name in lower case although the call asked for "X.cms".
        EXPECT_STREQ(e.what(), "Can't lock mesh 'x.cms'.");
    }
    for (std::uint32_t v : {0x80000000u, 0x100u, 0u, 1u})
        EXPECT_EQ(HighestSetBit(v), v == 0x80000000u ? 31 : v == 0x100u ? 8 : v == 1u ? 0 : -1) << v;
    std::uint32_t bits[128] = {};
    bits[0] = 0xFFFFFFFFu;
    bits[1] = 0x7u;
    // Word 0 is full and word 1 has its low three bits taken, so the first free bit is 32 + 3 =
    // 35.
    EXPECT_EQ(IdBitmap_Alloc(bits), 35u);
    std::memset(bits, 0xFF, sizeof bits);
    // With no bit free the result is 0, so callers have to read 0 as failure.
    EXPECT_EQ(IdBitmap_Alloc(bits), 0u);
}

TEST_F(MeshTest, ClonesOwnIndicesFragmentsAndMaterialsAndShareTheRest) {
    MeshSpec spec;
    spec.quads = 2;
    spec.materials = {"stone", "wood"};
    WriteMesh("house.cms", spec);
    Start();
    Mesh_c* shared = MeshAcquire("house.cms", 0);
    ASSERT_NE(shared, nullptr);
    EXPECT_FALSE(shared->body.flags & MeshFlag_Small);
    Mesh_c* clone = MeshAcquire("house.cms", 2);
    ASSERT_NE(clone, shared);
    // Both bits of the mask must be set, hence the comparison with the mask instead of a test for
    // non-zero.
    EXPECT_EQ(clone->body.flags & 0x60u, 0x60u);
    EXPECT_EQ(clone->parent, shared);
    EXPECT_EQ(shared->refCount(), 2u) << "the caller's and the clone's";
    EXPECT_NE(clone->indexBuffer, shared->indexBuffer);
    EXPECT_EQ(MeshTestIndices(clone->indexBuffer), MeshTestIndices(shared->indexBuffer));
    EXPECT_EQ(clone->vertexBuffer, shared->vertexBuffer);
    EXPECT_EQ(clone->body.tables, shared->body.tables);
    ASSERT_EQ(clone->body.materials.size(), 2u);
    EXPECT_NE(clone->body.materials[1], shared->body.materials[1]);
    EXPECT_STREQ(clone->body.materials[1]->name, "wood");
    EXPECT_NE(clone->body.fragments.data(), shared->body.fragments.data());

    // The walker visits a fragment's vertices through its indices.
    std::vector<float> xs;
    // The walker keeps its place between calls: false starts a fragment, true moves on, and null
    // ends the walk. Shared corners come back once per index, so a quad yields 6 positions. Quad 1
    // starts at x = 1, and its fifth index, 3, is the far corner at x = 2.
    for (const std::uint8_t* v = shared->WalkFragmentVertices(1, false); v; v = shared->WalkFragmentVertices(1, true))
        xs.push_back(VertexGetPosition(0, v, 512.0f).x);
    EXPECT_EQ(xs.size(), 6u);
    EXPECT_NEAR(xs[0], 1.0f, 0.01f);
    EXPECT_NEAR(xs[4], 2.0f, 0.01f);
    EXPECT_NE(shared->WalkFragmentVertices(0, false), nullptr);
    EXPECT_EQ(shared->WalkFragmentVertices(-1, false), nullptr);

    clone->Release();
    std::int32_t total = 0;
    const BoundSphere_t* spheres = shared->GetStaticSpheres(&total);
    ASSERT_EQ(total, 1);
    EXPECT_FLOAT_EQ(spheres[0].radius, 2.0f);
    // The clone gave back its reference to the parent, and the tables they shared are still
    // readable.
    EXPECT_EQ(shared->refCount(), 1u);
    EXPECT_EQ(MeshCacheCount(), 1);
    shared->Release();
}

TEST_F(MeshTest, InstanceableMeshesHoldTwelveCopies) {
    MeshSpec list;
    list.flags = MeshFlag_Instanceable;
    WriteMesh("list.cms", list);
    MeshSpec even;
    even.flags = MeshFlag_Instanceable;
    even.strips = true;
    even.stripCount = 4;
    WriteMesh("even.cms", even);
    MeshSpec odd = even;
    odd.stripCount = 5;
    WriteMesh("odd.cms", odd);
    // Both files can be written; the format is refused at load time, when the copies are built.
    for (std::int32_t format : {4, 10}) {
        MeshSpec bad;
        bad.flags = MeshFlag_Instanceable;
        bad.format = format;
        WriteMesh("bad" + std::to_string(format) + ".cms", bad);
    }
    Start();
    Mesh_c* m = MeshAcquire("list.cms", 0);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->body.flags & MeshFlag_Instanced);
    const std::uint32_t n = 4;
    // 12 copies of 4 vertices at 16 bytes make 768 bytes.
    ASSERT_EQ(m->vertexBuffer->_dataSize, 12 * n * 16);
    const auto* v = static_cast<const std::uint8_t*>(m->vertexBuffer->Lock(0, 48, platform::D3DLOCK_READONLY));
    std::int16_t w;
    // Reads the fourth component of the third vertex in the last copy, vertex 46. It holds 11 * 4
    // = 44, and copy 0 holds 0, so the 512 from the file is gone.
    std::memcpy(&w, v + (11 * n + 2) * 16 + 6, 2);
    EXPECT_EQ(w, 44);
    std::memcpy(&w, v + 6, 2);
    EXPECT_EQ(w, 0);
    m->vertexBuffer->Unlock();
    const std::vector<std::uint16_t> idx = MeshTestIndices(m->indexBuffer);
    ASSERT_EQ(idx.size(), 72u);
    // The fragment still describes one copy, although the buffer holds 12 * 6 = 72 indices.
    EXPECT_EQ(m->body.fragments[0].indexCount, 6u);
    // Index 66 opens the last copy (11 * 6) and is moved by the 44 vertices before it.
    EXPECT_EQ(idx[66], 44u + 0u);
    m->Release();

    // Two extra indices lead each copy and one or two follow, so 4 + 4 and 5 + 3 both give 8. An
    // even length makes each copy start at an even strip position, which keeps the triangle
    // winding the same.
    for (const auto& [name, gain] : {std::pair<const char*, std::uint32_t>{"even.cms", 4}, {"odd.cms", 3}}) {
        Mesh_c* s = MeshAcquire(name, 0);
        ASSERT_NE(s, nullptr);
        const std::uint32_t count = std::string(name) == "even.cms" ? 4 : 5;
        EXPECT_EQ(s->body.fragments[0].indexCount, count + gain) << name;
        const std::vector<std::uint16_t> si = MeshTestIndices(s->indexBuffer);
        ASSERT_EQ(si.size(), 12 * (count + gain));
        // Copy 1: the first index twice, the indices, the last once (twice
        // for an even count), all moved by one copy's vertices.
        const std::size_t c1 = count + gain;
        EXPECT_EQ(si[c1], 4u);
        EXPECT_EQ(si[c1 + 1], 4u);
        // For the even strip these are entries 13 and 14, both 3 + 4 = 7; for the odd one entries
        // 14 and 15, both 2 + 4 = 6.
        EXPECT_EQ(si[c1 + 2 + count - 1], si[c1 + 2 + count]);
        s->Release();
    }
    for (const char* bad : {"bad4.cms", "bad10.cms"}) {
        try {
            MeshAcquire(bad, 0);
            ADD_FAILURE() << bad << " was instanced";
        } catch (const MeshTestFatal& e) {
            EXPECT_STREQ(e.what(), "Unsupported vertex format when building instances");
        }
    }
}

TEST_F(MeshTest, ShadowGeometryStaysOnlyWithinTheMeshBox) {
    MeshSpec inside;
    inside.shadow = true;
    WriteMesh("in.cms", inside);
    MeshSpec outside = inside;
    outside.shadowReach = 3.0f;
    WriteMesh("out.cms", outside);
    Start();
    Mesh_c* a = MeshAcquire("in.cms", 0);
    Mesh_c* b = MeshAcquire("out.cms", 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->shadowVertexBuffer, nullptr);
    EXPECT_EQ(a->body.shadowFragments.size(), 1u);
    // A shadow reaching past the mesh box costs the mesh its shadow buffers and fragments, but the
    // mesh itself still loads.
    EXPECT_EQ(b->shadowVertexBuffer, nullptr);
    EXPECT_EQ(b->shadowIndexBuffer, nullptr);
    EXPECT_TRUE(b->body.shadowFragments.empty());
    a->Release();
    b->Release();
}

TEST_F(MeshTest, PartsComeFromTheTableAndSelectBoxesAndFlags) {
    // Without "meshparts.rpg": only "default".
    WriteMesh("plain.cms", MeshSpec{});
    Start();
    EXPECT_EQ(MeshPartsCount(), 1);
    EXPECT_EQ(MeshPartsGetFlags(1), 20u);
    EXPECT_EQ(MeshPartsGetFlags(0), 0u);
    Mesh_c* plain = MeshAcquire("plain.cms", 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->body.partsMask, 1u);
    plain->Release();

    // Row order sets the part numbers after "default" at 0: roof is 1, roofwo 2 and p8 8.
    WriteParts({{"roof", "roof, indoor"}, {"roofwo", "indoor"}, {"p3"}, {"p4"}, {"p5"}, {"p6"}, {"p7"}, {"p8", "transparent"}});
    MeshSpec roof;
    roof.quads = 4;
    // Four quads use the four materials once each. They differ in case, repeat a name and share a
    // prefix, to exercise the matching of parts and the numbering of variants.
    roof.materials = {"Roof_B", "roof_a", "roof_a", "roofwood"};
    WriteMesh("roof.cms", roof);
    MeshSpec p8;
    p8.materials = {"p8stone"};
    p8.coverCounts = {1, 0, 0, 0, 0, 0, 0, 0, 2};
    p8.partsMask = 0x100;
    WriteMesh("p8.cms", p8);
    ModuleFile_c::Instance()->Shutdown();
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    // Warnings from the start must not count towards the single one expected from the rebuild.
    g_meshWarnings.clear();
    MeshPartsBuild();
    ASSERT_EQ(g_meshWarnings.size(), 1u);
    // The list is split at commas without trimming, so the blank stays in the name and the flag is
    // not set.
    EXPECT_EQ(g_meshWarnings[0], "Unknown colmesh part name ' indoor' in meshparts.rpg");
    EXPECT_EQ(MeshPartsCount(), 9);
    EXPECT_EQ(MeshPartsFindByName("roofwo"), 2);
    // Look-up by part name respects case, whereas the material "Roof_B" below still matches roof.
    EXPECT_EQ(MeshPartsFindByName("Roof"), -1);
    EXPECT_EQ(MeshPartsGetFlags(0x2), 1u);
    // Bits 0, 1, 2 and 8 select default, roof, roofwo and p8, whose flags are combined.
    EXPECT_EQ(MeshPartsGetFlags(0x107), 20u | 1u | 2u | 32u);

    Mesh_c* r = MeshAcquire("roof.cms", 0);
    ASSERT_NE(r, nullptr);
    const auto& mats = r->body.materials;
    EXPECT_EQ(mats[0]->partIndex, 1u);
    // Variants are numbered by name order, ignoring case: roof_a is 0 and Roof_B is 1. Equal names
    // share a number, so with roofwood the part has 3 variants.
    EXPECT_EQ((std::vector<std::uint32_t>{mats[0]->partVariant, mats[1]->partVariant, mats[2]->partVariant}),
              (std::vector<std::uint32_t>{1, 0, 0}));
    EXPECT_EQ(mats[3]->partIndex, 1u) << "roof is listed before roofwo";
    EXPECT_EQ(r->body.tables->partVariants[1], 3u);
    EXPECT_TRUE(r->body.flags & MeshFlag_PartVariants);
    // Bit 1 stands for part 1; no material fell to "default", so bit 0 is clear.
    EXPECT_EQ(r->body.partsMask, 0x2u);
    r->Release();

    Mesh_c* m8 = MeshAcquire("p8.cms", 0);
    ASSERT_NE(m8, nullptr);
    EXPECT_EQ(m8->body.partsMask, 0x100u);
    const BoundingBox_t* boxes = nullptr;
    ASSERT_EQ(m8->GetPartBoxes(8, &boxes), 2);
    EXPECT_FLOAT_EQ(boxes[0].min.x, 1.0f);
    // A part beyond the table gives 0 and clears the pointer that the call before had set.
    EXPECT_EQ(m8->GetPartBoxes(9, &boxes), 0);
    EXPECT_EQ(boxes, nullptr);
    EXPECT_EQ(m8->GetPartBoxes(3, &boxes), 0);
    m8->Release();

    // With roofwo listed first, roofwood belongs to it.
    WriteParts({{"roofwo"}, {"roof"}});
    ModuleFile_c::Instance()->Shutdown();
    ASSERT_TRUE(ModuleFile_c::Instance()->Initialize());
    MeshPartsBuild();
    // The earlier reference was released, so this loads the file again and matches its materials
    // against the new table.
    r = MeshAcquire("roof.cms", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->body.materials[3]->partIndex, 1u);
    EXPECT_EQ(r->body.materials[1]->partIndex, 2u);
    r->Release();
}

TEST_F(MeshTest, PatchScriptsChangeTheirTargetAndFeedTheBoxRegistry) {
    WriteMesh("rock.cms", MeshSpec{});
    WriteParts({{"roof"}});
    // The first two commands need a patch target and the third names an unknown part, so the
    // script runs through without effect.
    WriteText("early.cfg", "patch_bone_flags 3 7\npatch_attach 1 \"0\" 1 0 0 0 0 0 1\npatch_box nowhere 0 0 0 1 1 1\n");
    WriteText("patch.cfg",
              "patch_box roof 0 0 0 1 1 1\n"
              "patch_box roof 2 2 2 3 3 3\n"
              "clone_parent rock.cms\n"
              "patch_static_cs_count 1 0 1\n"
              "patch_static_cs 1 2 3 4\n"
              "patch_static_cs 5 6 7 8\n"
              "patch_static_cs 9 9 9 9\n"
              "patch_attach 2 \"x\" 0 0 0 0 0 0 1\n"
              "patch_attach 3 \"x\" 0 0.5 0 0 0 0 1\n"
              "patch_attach 9 \"x\" 1 1 1 0 0 0 1\n"
              "patch_instanced 1\n");
    MeshSpec roofed;
    roofed.materials = {"roof_tiles"};
    WriteMesh("roofed.cms", roofed);
    Start();
    Mesh_c* rock = MeshAcquire("rock.cms", 0);
    ASSERT_NE(rock, nullptr);

    // Before clone_parent, the target commands change nothing.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ConsoleCallCommand("exec", "early.cfg"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(MeshPartsPatchTarget(), nullptr);
    const BoundingBox_t* boxes = nullptr;
    EXPECT_EQ(MeshPartsPatchBoxes(1, &boxes), 0);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(ConsoleCallCommand("exec", "patch.cfg"));
    testing::internal::GetCapturedStdout();
    Mesh_c* target = MeshPartsPatchTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->parent, rock);
    const MeshTables_t& t = *target->body.tables;
    // Counts 1, 0, 1 add up to 2. The script sends three spheres; the third is beyond the count
    // and leaves the second, 5 6 7 8, as it was.
    EXPECT_EQ(t.sphereCounts[3], 2);
    EXPECT_FLOAT_EQ(t.spheres[1].centre.y, 6.0f);
    EXPECT_FLOAT_EQ(t.spheres[1].radius, 8.0f);
    // A fresh clone shares its parent's tables, so the patch has to give the target its own before
    // writing.
    EXPECT_EQ(rock->body.tables->sphereCounts[3], 1) << "the parent keeps its spheres";
    EXPECT_EQ(target->body.attach[2].bone, 0u);
    // The bone name "x" means nothing on this mesh without a skeleton; the result follows the
    // position: all zero gives 0, a 0.5 gives 1.
    EXPECT_EQ(target->body.attach[3].bone, 1u);
    EXPECT_FLOAT_EQ(target->body.attach[3].position[1], 0.5f);
    EXPECT_TRUE(target->body.flags & MeshFlag_Instanceable);
    ASSERT_EQ(MeshPartsPatchBoxes(1, &boxes), 2);
    EXPECT_FLOAT_EQ(boxes[1].min.x, 2.0f);

    // A mesh loaded afterwards takes the registry's boxes for its part.
    Mesh_c* roofed_mesh = MeshAcquire("roofed.cms", 0);
    ASSERT_NE(roofed_mesh, nullptr);
    EXPECT_TRUE(roofed_mesh->body.flags & MeshFlag_PatchedBoxes);
    ASSERT_EQ(roofed_mesh->GetPartBoxes(1, &boxes), 2);
    EXPECT_FLOAT_EQ(boxes[0].max.x, 1.0f);
    EXPECT_FLOAT_EQ(boxes[1].max.x, 3.0f);
    roofed_mesh->Release();

    // An unlockable source builds nothing; a new target releases the old.
    EXPECT_EQ(rock->refCount(), 2u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ConsoleParseAndExec("clone_parent missing.cms"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(MeshPartsPatchTarget(), target);
    EXPECT_TRUE(ConsoleParseAndExec("clone_parent roofed.cms"));
    // The new target is roofed's clone (it may sit where the old one was freed).
    ASSERT_NE(MeshPartsPatchTarget(), nullptr);
    // Compares parents because the address of the new target proves nothing once the old one is
    // freed.
    EXPECT_NE(MeshPartsPatchTarget()->parent, rock);
    EXPECT_EQ(rock->refCount(), 1u);
    // A name the reports could not hold whole is refused before any look-up:
    // the target and the name in the reports stay.
    Mesh_c* const roofedTarget = MeshPartsPatchTarget();
    // Copied, since the buffer is global and a failed command could overwrite it.
    const std::string kept = g_currentMeshName;
    for (const std::size_t length : {std::size_t{256}, std::size_t{700}}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ConsoleParseAndExec(("clone_parent " + std::string(length, 'n')).c_str())) << length;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(MeshPartsPatchTarget(), roofedTarget);
        EXPECT_EQ(std::string(g_currentMeshName), kept) << length;
    }
    rock->Release();
}

TEST_F(MeshTest, BoneFlagAndAttachPatchesOnASkinnedTarget) {
    // A skinned mesh with a five-bone chain.
    {
        MeshFileBody_t body;
        MeshFileMemory_c data;
        body.flags = MeshFlag_Skinned;
        body.skeleton = std::make_shared<Skeleton_c>();
        body.skeleton->Allocate(5);
        const char* names[5] = {"root", "bone01", "hand", "arm", "tail"};
        for (int i = 0; i < 5; ++i) {
            std::snprintf(body.skeleton->bones[i].name, 32, "%s", names[i]);
            // Each bone hangs from the one before it, and the root gets -1.
            body.skeleton->bones[i].parent = i - 1;
        }
        FXMaterial_c* mat = FXMaterialCreateByName("k_meshtest");
        body.materials.push_back(mat);
        MeshFragment_t f;
        f.format = 5;
        f.indexCount = 3;
        f.influences = 2;
        body.fragments.push_back(f);
        body.vertexCount = 3;
        body.indexCount = 3;
        // One block of 72 zero bytes, 24 for each of the three vertices.
        data.vertexBlocks.emplace_back(72, 0);
        const std::uint16_t idx[3] = {0, 1, 2};
        data.indices.resize(6);
        std::memcpy(data.indices.data(), idx, 6);
        Writeable_c out((root_ + "skin.cms").c_str(), kMeshFileVersion);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(MeshFileSerialize(out, body, data));
        ASSERT_TRUE(out.Close());
    }
    WriteText("bones.cfg",
              "clone_parent skin.cms\n"
              "patch_bone_flags 3 7\n"
              "patch_bone_flags 4 7\n"
              "patch_bone_flags -1 7\n"
              "patch_attach 0 \"0\" 0 0 0 0 0 0 1\n"
              "patch_attach 1 \"HAND\" 0 0 0 0 0 0 1\n"
              "patch_attach 2 \"3\" 0 0 0 0 0 0 1\n"
              "patch_attach 3 \"99\" 0 0 0 0 0 0 1\n"
              "patch_attach 4 \"-2\" 0 0 0 0 0 0 1\n");
    Start();
    Mesh_c* skin = MeshAcquire("skin.cms", 0);
    ASSERT_NE(skin, nullptr);
    Skeleton_c* s = skin->body.skeleton.get();
    // The skeleton is shared with the clone, so these starting flags are what the script meets and
    // its changes show up here.
    s->bones[3].flags = 2;
    s->bones[4].flags = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ConsoleCallCommand("exec", "bones.cfg"));
    testing::internal::GetCapturedStdout();
    Mesh_c* target = MeshPartsPatchTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->body.skeleton.get(), s) << "the clone shares the skeleton";
    EXPECT_EQ(s->bones[3].flags, 7u);
    // The bit of value 2 is not newly set by the command: bone 3 had it and ends at 7, bone 4
    // lacked it and gets 7 without 2, which is 5.
    EXPECT_EQ(s->bones[4].flags, 5u);
    // A bone may be given by name in any case ("HAND" is bone 2) or by number. Numbers are clamped
    // to the five bones: 99 becomes 4 and -2 becomes 0.
    const auto bone = [&](int i) { return target->body.attach[i].bone; };
    EXPECT_EQ(bone(0), 0u);
    EXPECT_EQ(bone(1), 2u);
    EXPECT_EQ(bone(2), 3u);
    EXPECT_EQ(bone(3), 4u);
    EXPECT_EQ(bone(4), 0u);
    skin->Release();
}

}  // namespace
