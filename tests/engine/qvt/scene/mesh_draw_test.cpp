// Mesh drawing on the null device: the pass states, buffer locks of a mesh
// load, draw-call arithmetic, light and bone constants, the fading passes
// and the shadow draw, read from the device's call log and constants.
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/hw3d/index_buffer.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_mesh_object.h"
#include "engine/qvt/scene/scene_module.h"
#include "engine/qvt/scene/scene_object.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tools/cms/cms_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace null = platform::d3d9null;

// A cube of twelve triangles (36 indices) in material "a".
const char* const kDrawCubeObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "usemtl a\n"
    "f 1 2 3\nf 1 3 4\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
    "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n";

// Two fragments: "a" (a quad) and "b" (a triangle).
const char* const kDrawTwoObj =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 2\nv 1 0 2\nv 1 1 2\n"
    "usemtl a\nf 1 2 3\nf 1 3 4\nusemtl b\nf 5 6 7\n";

// Each vb line comes before its vertex and gives four bone indices, then four byte weights that
// add up to 255, as in 200 + 55 and 128 + 127. The three vertices use bones 0, 1 and 2 between
// them, so the one triangle needs three matrices in its bone map.
const char* const kDrawSkinObj =
    "vb 0 1 0 0 200 55 0 0\nv 1 0.5 0.25\n"
    "vb 1 0 0 0 255 0 0 0\nv 0 1 0\n"
    "vb 1 2 0 0 128 127 0 0\nv 0.5 0 1\n"
    "vn 0 1 0\nf 1//1 2//1 3//1\n";

// Fixture for tests that compare what the drawing sends to the null device. A test usually writes
// its mesh files, calls StartMeshes, remembers the length of the call log, runs one step and looks
// only at the lines added since.
class MeshDrawTest : public render_test::RenderTest {
protected:
    // The recorder classes are registered before the device and the meshes start, because a
    // material's class is looked up by name when the material is created. ASSERT_NO_FATAL_FAILURE
    // is needed around the helper: a fatal failure inside it would otherwise leave only the helper
    // and let the set-up go on.
    void SetUp() override {
        RenderTest::SetUp();
        FXSetCallRecording(true);
        ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesBegin(root_, "mesh_draw"));
        // Start from default register numbers. The bone test sets one of them to -1, and this
        // state is global, so it is reset here and again in TearDown.
        FXPublishedRegisters() = FXRegisters_t{};
        // The drawing's depth, shadow and solid materials record their steps.
        FXMaterialRegisterClass("FXMaterial_depth_c", [] { return FXMaterialCreateRecorder("FXMaterial_depth_c"); });
        FXMaterialRegisterClass("FXMaterial_Shadow_c", [] { return FXMaterialCreateRecorder("FXMaterial_Shadow_c"); });
        FXMaterialRegisterClass("FXMaterial_Solid_c", [] { return FXMaterialCreateRecorder("FXMaterial_Solid_c"); });
        ASSERT_TRUE(start(640, 480, true));
    }
    // Undoes SetUp: the mesh files end first, then the class names are unregistered by registering
    // nullptr, and the base fixture ends last.
    void TearDown() override {
        scene_test::MeshFilesEnd(root_, files_);
        for (const char* name : {"FXMaterial_depth_c", "FXMaterial_Shadow_c", "FXMaterial_Solid_c"})
            FXMaterialRegisterClass(name, nullptr);
        FXPublishedRegisters() = FXRegisters_t{};
        FXSetCallRecording(false);
        RenderTest::TearDown();
    }
    // The name is appended to root_ with no separator in between, while the tests later open the
    // mesh by the bare name. The format and bone count go straight to the mesh writer; extraFlags
    // adds mesh flags such as MeshFlag_Instanceable.
    void Write(const std::string& name, const char* obj, std::int32_t format, std::int32_t bones = 0,
               std::uint32_t extraFlags = 0) {
        scene_test::WriteCmsMesh(root_ + name, obj, format, bones, extraFlags);
    }
    // A fatal failure in the helper returns before files_ is set, so TearDown passes on false
    // unless the start got through.
    void StartMeshes() {
        ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesStart(root_));
        files_ = true;
    }
    // Every material of the instance's mesh gets a main texture.
    void Texture(MeshInstance_c* i) {
        // The texture goes on the mesh's materials, not on the instance, so another instance of
        // the same mesh gets it too; the flush test textures one of its two instances and both are
        // queued. Drawing skips a material that has no main texture, which is why most draw tests
        // call this first.
        for (FXMaterial_c* m : i->mesh->body.materials) m->SetTextureParam(0, &texture_);
    }
    // Log lines after `from` that start with `prefix`.
    static std::vector<std::string> Lines(const std::string& prefix, std::size_t from = 0) {
        // Returns copies, so the result stays valid while the log grows. The rfind at position 0
        // can match only at the start of a line, which makes it a prefix test.
        std::vector<std::string> out;
        for (std::size_t k = from; k < calls().size(); ++k)
            if (calls()[k].rfind(prefix, 0) == 0) out.push_back(calls()[k]);
        return out;
    }
    static const float* Constant(std::uint32_t reg) {
        // A register is four floats, so register 30 starts at float 120. Indexes above 3 on the
        // result run on into the following registers, which the tests use to read whole matrices
        // and light blocks.
        return null::shader_constants(g_pD3DDevice, false) + 4 * reg;
    }

    std::string root_;
    // Set once the mesh files have started; handed to MeshFilesEnd in TearDown.
    bool files_ = false;
    FXTexture_t texture_{7, 0};
};

// Counts locks by buffer name among the lines logged during the load, so a second lock of either
// buffer fails the test.
TEST_F(MeshDrawTest, LoadingAMeshLocksEachBufferOnce) {
    Write("cube.cms", kDrawCubeObj, 0);
    StartMeshes();
    const std::size_t from = calls().size();
    Mesh_c* mesh = MeshAcquire("cube.cms", 0);
    ASSERT_NE(mesh, nullptr);
    const std::vector<std::string> locks = Lines("Lock(", from);
    const std::string vb = null::name_of(mesh->vertexBuffer->m_pBuffer);
    // The mesh holds its index buffer through a general type; the cast is valid because the buffer
    // was made for the D3D9 device, and it gives access to the device object whose name is in the
    // log.
    const std::string ib = null::name_of(static_cast<hw3d::IndexBufferD3D9*>(mesh->indexBuffer)->d3d());
    int vbLocks = 0, ibLocks = 0;
    for (const std::string& l : locks) {
        // The comparison adds 0 or 1. The comma after the name keeps a buffer from matching
        // another whose longer name starts with the same characters.
        vbLocks += l.rfind("Lock(" + vb + ",", 0) == 0;
        ibLocks += l.rfind("Lock(" + ib + ",", 0) == 0;
    }
    EXPECT_EQ(vbLocks, 1) << ::testing::PrintToString(locks);
    EXPECT_EQ(ibLocks, 1) << ::testing::PrintToString(locks);
    mesh->Release();
}

TEST_F(MeshDrawTest, BeginAndEndSetThePassStatesInOrder) {
    StartMeshes();
    // With the state cache forgotten, each state set by MeshDrawBegin reaches the device and the
    // log. Otherwise a state that already had the wanted value could be left out and the exact
    // list below would not match.
    GfxDeviceResetCache();
    const std::size_t from = calls().size();
    MeshDrawBegin();
    const std::vector<std::string> states = Lines("SetRenderState(", from);
    // In Direct3D 9 numbering: alpha blending on with the add operation, source alpha over inverse
    // source alpha, alpha test on with greater than 0x80, and depth writes on. The vectors are
    // compared whole, so the order counts as well as the values.
    const std::vector<std::string> expected = {"SetRenderState(27, 0x1)", "SetRenderState(171, 0x1)",
                                               "SetRenderState(19, 0x5)", "SetRenderState(20, 0x6)",
                                               "SetRenderState(15, 0x1)", "SetRenderState(25, 0x5)",
                                               "SetRenderState(24, 0x80)", "SetRenderState(14, 0x1)"};
    EXPECT_EQ(states, expected);
    const std::vector<std::string> stages = Lines("SetTextureStageState(", from);
    // Stage 0 multiplies texture by diffuse for both colour and alpha; stage 1 is disabled, which
    // ends the fixed-function chain there.
    EXPECT_EQ(stages, (std::vector<std::string>{"SetTextureStageState(0, 2, 0x2)", "SetTextureStageState(0, 3, 0x0)",
                                                "SetTextureStageState(0, 5, 0x2)", "SetTextureStageState(0, 6, 0x0)",
                                                "SetTextureStageState(0, 1, 0x4)", "SetTextureStageState(0, 4, 0x4)",
                                                "SetTextureStageState(1, 1, 0x1)", "SetTextureStageState(1, 4, 0x1)"}));
    // States 1 to 3 of a sampler are its U, V and W addressing, and value 1 is wrap. Each of the
    // twelve settings must appear exactly once.
    for (int s = 0; s < 4; ++s)
        for (int t = 1; t <= 3; ++t)
            EXPECT_EQ(Lines("SetSamplerState(" + std::to_string(s) + ", " + std::to_string(t) + ", 0x1)", from).size(),
                      1u);
    EXPECT_EQ(calls().back(), "BeginScene");
    const std::size_t end = calls().size();
    MeshDrawEnd();
    // Clip planes (152) and the texture transform of stage 0 (24) are switched off at the end, and
    // EndScene must be the last call after them.
    EXPECT_EQ(Lines("SetRenderState(152, 0x0)", end).size(), 1u);
    EXPECT_EQ(Lines("SetTextureStageState(0, 24, 0x0)", end).size(), 1u);
    EXPECT_EQ(calls().back(), "EndScene");
}

// Checks the primitive count passed to the device, which depends on the entry mask, the fragment's
// index count and whether the mesh is made of strips.
TEST_F(MeshDrawTest, DrawCallsCountPrimitivesAndCopies) {
    Write("cube.cms", kDrawCubeObj, 0, 0, MeshFlag_Instanceable);
    StartMeshes();
    MeshInstance_c* many = MeshInstance_c::Create("cube.cms", 4);
    ASSERT_NE(many, nullptr);
    // The file only says that the mesh may be instanced; the loaded mesh must carry
    // MeshFlag_Instanced for the copy counts below to apply.
    ASSERT_TRUE(many->mesh->body.flags & MeshFlag_Instanced);
    const MeshFragment_t& f = many->mesh->body.fragments[0];
    ASSERT_EQ(f.indexCount, 36u);
    // Entry 0 keeps the matrix it was created with. Entries 1 to 4 are moved along x, which gives
    // five copies for the five-bit mask.
    for (int k = 1; k < 5; ++k) {
        D3DXMATRIX m;
        platform::D3DXMatrixTranslation(&m, float(k), 0, 0);
        many->SetPaletteEntry(k, &m);
    }
    MeshDrawBegin();
    // Binding sets the instance's mip bias, as float bits, on samplers 0-7.
    many->mipBias = -0.5f;
    const std::size_t bound = calls().size();
    MeshDrawBindInstance(many, false);
    // -0.5f has the bits 0xbf000000. The loop goes one sampler further than the bias reaches, so a
    // write to sampler 8 would fail.
    for (int sampler = 0; sampler < 9; ++sampler)
        EXPECT_EQ(Lines("SetSamplerState(" + std::to_string(sampler) + ", 8, 0xbf000000)", bound).size(),
                  sampler < 8 ? 1u : 0u)
            << sampler;
    struct DrawCase {
        std::uint32_t mask;
        bool strips;
        std::uint32_t indices;
        std::string call;  // "" = no draw
    };
    // Lists take three indices per triangle: 36 / 3 = 12 for one copy, and 5 x 12 = 60 for five
    // set bits. A strip of 10 indices gives 10 - 2 = 8 triangles. An empty mask must make no call
    // at all rather than a call with zero primitives. The vertex count stays 96 whichever copies
    // are drawn.
    const DrawCase cases[] = {
        {0b11111, false, 36, "DrawIndexedPrimitive(4, 0, 0, 96, 0, 60)"},
        {0b1, false, 36, "DrawIndexedPrimitive(4, 0, 0, 96, 0, 12)"},
        {0, false, 36, ""},
        {0b1, true, 10, "DrawIndexedPrimitive(5, 0, 0, 96, 0, 8)"},
    };
    for (const DrawCase& c : cases) {
        many->entryMask = c.mask;
        // The fragment is copied so that its index count can change without touching the mesh,
        // which f refers to directly.
        MeshFragment_t g = f;
        g.indexCount = c.indices;
        // The strip flag belongs to the mesh and stays from one case to the next, so both branches
        // write it.
        if (c.strips)
            many->mesh->body.flags |= MeshFlag_Strips;
        else
            many->mesh->body.flags &= ~MeshFlag_Strips;
        const std::size_t from = calls().size();
        MeshDrawFragment(many, &g);
        const std::vector<std::string> draws = Lines("DrawIndexedPrimitive(", from);
        if (c.call.empty())
            EXPECT_TRUE(draws.empty()) << c.mask;
        else
            EXPECT_EQ(draws, std::vector<std::string>{c.call}) << c.mask;
    }
    // The last case leaves the strip flag set; the mesh is put back before it is released.
    many->mesh->body.flags &= ~MeshFlag_Strips;
    MeshDrawEnd();
    many->Release();
}

// A tiled mesh keeps one vertex buffer per block: each fragment draws from
// its own block's buffer, counting vertices from 0 within it.
TEST_F(MeshDrawTest, TiledFragmentsDrawFromTheirBlocksBuffer) {
    CmsOptions_t o;
    o.tiled = true;
    MeshFileBody_t body;
    MeshFileMemory_c data;
    std::string error;
    // The second group names no material and goes on with "b". The file therefore has three
    // fragments: a and b in block 0, and b again in block 1.
    ASSERT_TRUE(CmsBuildFromObj("g one\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf 1 3 4\n"
                                "g two\nv 0 0 1\nv 1 0 1\nv 1 1 1\nf 5 6 7\n",
                                o, body, data, error))
        << error;
    ASSERT_TRUE(CmsWriteFile(root_ + "tiles.cms", kMeshFileVersion, body, data));
    StartMeshes();
    MeshInstance_c* i = MeshInstance_c::Create("tiles.cms", 0);
    ASSERT_NE(i, nullptr);
    Mesh_c* mesh = i->mesh;
    ASSERT_TRUE(mesh->body.flags & MeshFlag_Tiled);
    ASSERT_EQ(mesh->FragmentCount(), 3);
    const std::uint32_t blocks[3] = {0, 0, 1};
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(mesh->body.fragments[static_cast<std::size_t>(f)].vertexBuffer, blocks[f]) << f;
        ASSERT_NE(mesh->blockBuffers[blocks[f]], nullptr);
    }
    MeshDrawBegin();
    MeshDrawBindInstance(i, false);
    // The order matters: 2 binds block 1, 0 switches to block 0, 1 stays in block 0, and the last
    // 2 switches back. Fragment 1 is therefore the only one that finds its buffer already bound,
    // which is what the test f != 1 below relies on.
    for (const int f : {2, 0, 1, 2}) {
        const MeshFragment_t& fragment = mesh->body.fragments[static_cast<std::size_t>(f)];
        const std::size_t from = calls().size();
        MeshDrawFragment(i, &fragment);
        std::string bound;
        // Keeps the last stream 0 binding of this draw; the string stays empty when there was
        // none.
        for (const std::string& line : Lines("SetStreamSource(0, ", from)) bound = line;
        const std::vector<std::string> draws = Lines("DrawIndexedPrimitive(", from);
        ASSERT_EQ(draws.size(), 1u) << f;
        // The first three numbers after the primitive type are base vertex, lowest index and
        // vertex count. The count equals vertexEnd because vertices are numbered from the start of
        // the block's own buffer.
        EXPECT_EQ(draws[0].rfind("DrawIndexedPrimitive(4, 0, 0, " + std::to_string(fragment.vertexEnd) + ", ", 0), 0u)
            << "base vertex 0, the block's vertices: " << draws[0];
        // A fragment of the block bound last makes no device call; another
        // binds its block's buffer.
        const bool changed = f != 1;
        EXPECT_EQ(!bound.empty(), changed) << f << " " << bound;
        if (changed) {
            EXPECT_EQ(bound.rfind("SetStreamSource(0, " + null::name_of(mesh->blockBuffers[blocks[f]]->m_pBuffer) + ",", 0),
                      0u)
                << f << " " << bound;
        }
    }
    MeshDrawEnd();
    i->Release();
}

// Checks the layout of the light and bone constants and when they are uploaded. Lights take two
// registers each from 30 (eight slots, 30 to 45), their ranges one float each in 46 and 47, and
// bones three registers each from 48.
TEST_F(MeshDrawTest, LightsAreUploadedOncePerInstanceAndBonesAsThreeRows) {
    Write("two.cms", kDrawTwoObj, 0);
    Write("skin.cms", kDrawSkinObj, 5, 3);
    StartMeshes();
    // The class registry is shared by the whole process, so it is emptied before the light class
    // goes in and again at the end, after the lights have been released.
    SceneClassRegistry().DeleteAll();
    new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    SceneLight_c* lights[3];
    const SceneLight_c* list[3];
    for (int k = 0; k < 3; ++k) {
        // Light k stands at x = k with range 4 + k, so each slot has values of its own and a
        // mixed-up order would show.
        list[k] = lights[k] = new SceneLight_c(Vec4_t{float(k), 2, 3, 1}, 4.0f + float(k));
        lights[k]->colour = 0xFF204080u;
        lights[k]->description2 = 2.0f;
        lights[k]->flicker = 1.0f;
    }
    MeshInstance_c* two = MeshInstance_c::Create("two.cms", 0);
    ASSERT_NE(two, nullptr);
    two->SetLights(3, list);
    MeshDrawBegin();
    MeshDrawBindInstance(two, false);
    MeshDrawFragment(two, &two->mesh->body.fragments[0]);
    // Eight floats per light: position with the colour's luminance in w, then red, green and blue
    // with 0 in w. Light 1's x is thus at l[8].
    const float* l = Constant(30);
    EXPECT_FLOAT_EQ(l[4 * 2 + 0], 1.0f) << "light 1's x";
    EXPECT_FLOAT_EQ(l[3], ColourLuminance(0xFF204080u));
    // The colour byte is scaled to 0..1 and multiplied by description2: 0x20 gives 32 / 255 x 2,
    // about 0.251. Blue, 0x80, gives about 1.004, so the result is not clamped to 1.
    EXPECT_FLOAT_EQ(l[4], float(0x20) / 255.0f * 2.0f);
    EXPECT_FLOAT_EQ(l[6], float(0x80) / 255.0f * 2.0f);
    EXPECT_FLOAT_EQ(l[7], 0.0f);
    // Slots without a light are filled in, not left with old values: position and colour are 0,
    // and the w of the colour register is 1 where a used slot has 0.
    for (int slot = 3; slot < 8; ++slot) {
        for (int e = 0; e < 8; ++e) EXPECT_FLOAT_EQ(l[8 * slot + e], e == 7 ? 1.0f : 0.0f) << slot << " " << e;
    }
    // The stored value is 1 / (range - 1) squared: range 4 gives 1 / 9 and range 6 gives 1 / 25.
    // Unused slots hold 1.
    const float* ranges = Constant(46);
    EXPECT_FLOAT_EQ(ranges[0], 1.0f / 9.0f);
    EXPECT_FLOAT_EQ(ranges[2], 1.0f / 25.0f);
    for (int slot = 3; slot < 8; ++slot) EXPECT_FLOAT_EQ(ranges[slot], 1.0f);
    // The second fragment of the same instance uploads nothing new.
    two->SetLights(0, list);
    // The instance has no lights by now. A new upload would write an empty slot, with x = 0, over
    // light 1, so the 1 that is still there proves that the second fragment did not upload.
    MeshDrawFragment(two, &two->mesh->body.fragments[1]);
    EXPECT_FLOAT_EQ(Constant(30)[8], 1.0f) << "still light 1 from the first upload";
    // White gives the sum of the three weights, and the zero alpha byte has no influence.
    EXPECT_FLOAT_EQ(ColourLuminance(0x00FFFFFFu), 0.3f + 0.59f + 0.11f);

    // Bones: entries 1 and 2 as three transposed rows, slot 2 (map 0) the
    // identity rows.
    MeshInstance_c* skin = MeshInstance_c::Create("skin.cms", 0);
    ASSERT_NE(skin, nullptr);
    D3DXMATRIX m1, m2;
    // A rotation with an added translation has different rows and columns, so an upload that
    // forgot to transpose would not pass.
    platform::D3DXMatrixRotationY(&m1, 0.3f);
    m1._41 = 5.0f;
    m1._42 = 6.0f;
    platform::D3DXMatrixTranslation(&m2, 1, 2, 3);
    skin->SetPaletteEntry(1, &m1);
    skin->SetPaletteEntry(2, &m2);
    MeshDrawBindInstance(skin, false);
    // Exactly 48 registers from 48: 16 bone-map slots of three rows.
    const float sentinel[4] = {-7, -7, -7, -7};
    // The marker also goes into register 96, one past the palette, to show an upload that runs too
    // far. It is written after the bind and before the draw, so what replaces it comes from
    // MeshDrawFragment.
    for (std::uint32_t r = 48; r <= 96; ++r) RenderSetVertexShaderConstantF(r, sentinel, 1);
    MeshDrawFragment(skin, &skin->mesh->body.fragments[0]);
    for (std::uint32_t r = 48; r < 96; ++r) EXPECT_NE(Constant(r)[0], -7.0f) << "register " << r;
    EXPECT_FLOAT_EQ(Constant(95)[2], 1.0f) << "slot 15, an empty map entry: identity rows";
    EXPECT_FLOAT_EQ(Constant(96)[0], -7.0f) << "nothing past the palette";
    const float* b = Constant(48);
    // Register c of a slot holds column c of the matrix, and a slot is 12 floats long. D3DX
    // matrices keep the translation in their fourth row, so after transposing it lands in the w
    // components and the constant column (0, 0, 0, 1) need not be sent.
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 4; ++e) {
            EXPECT_FLOAT_EQ(b[4 * c + e], m1.m[e][c]) << c << e;
            EXPECT_FLOAT_EQ(b[12 + 4 * c + e], m2.m[e][c]) << c << e;
            EXPECT_FLOAT_EQ(b[24 + 4 * c + e], c == e ? 1.0f : 0.0f) << c << e;
        }
    EXPECT_FLOAT_EQ(b[12 + 3], 1.0f) << "translation x in w of the first row";
    // A program without the bone register: logged, nothing uploaded.
    FXPublishedRegisters().bones = -1;
    // The call reports failure through its result as well as the log, so a caller can tell that no
    // bones were bound.
    EXPECT_FALSE(MeshDrawBindSkin(skin, &skin->mesh->body.fragments[0]));
    EXPECT_TRUE(log.has(zv::LOG_ERROR, u"QXE", u"current vertex shader does not support skinning"));
    MeshDrawEnd();
    skin->Release();
    two->Release();
    // The lights go before their class: DeleteAll follows only when the test has given up its
    // references.
    for (SceneLight_c* x : lights) x->ReleaseRef();
    SceneClassRegistry().DeleteAll();
}

// Runs the immediate path, which draws an instance at once without the queues, through its opaque,
// fading and shadow forms.
TEST_F(MeshDrawTest, ImmediatePassesFadingAndShadow) {
    Write("two.cms", kDrawTwoObj, 0);
    StartMeshes();
    MeshInstance_c* i = MeshInstance_c::Create("two.cms", 0);
    ASSERT_NE(i, nullptr);
    Texture(i);
    MeshDrawBegin();
    // Opaque: both fragments drawn once each in the opaque pass.
    std::size_t from = calls().size();
    MeshDrawInstanceImmediateNoAnim(i, false);
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 2u);
    // A material without its main texture draws nothing.
    i->mesh->body.materials[1]->SetTextureParam(0, nullptr);
    from = calls().size();
    MeshDrawInstanceImmediateNoAnim(i, false);
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 1u);
    Texture(i);

    // Fading (191 of 255): depth only, then colour with depth EQUAL.
    g_meshGlobalOpacity = 0.75f;
    // The cache is cleared so that the colour-write and depth-function states are logged even if
    // the device already has those values.
    GfxDeviceResetCache();
    FXCallLog().clear();
    from = calls().size();
    MeshDrawInstanceImmediateNoAnim(i, false);
    // Only the colour-write mask (168), the depth function (23) and the draws are kept, so other
    // states cannot disturb the comparison. Cutting each line to 22 characters drops the mask's
    // digits, and the two checks after the sequence therefore test the values 0x0 and 0xf.
    std::vector<std::string> seq;
    for (std::size_t k = from; k < calls().size(); ++k)
        if (calls()[k].rfind("SetRenderState(168", 0) == 0 || calls()[k].rfind("SetRenderState(23", 0) == 0 ||
            calls()[k].rfind("DrawIndexedPrimitive", 0) == 0)
            seq.push_back(calls()[k].substr(0, 22));
    EXPECT_EQ(seq, (std::vector<std::string>{"SetRenderState(168, 0x", "DrawIndexedPrimitive(4",
                                             "DrawIndexedPrimitive(4", "SetRenderState(168, 0x",
                                             "SetRenderState(23, 0x3", "DrawIndexedPrimitive(4",
                                             "DrawIndexedPrimitive(4"}));
    EXPECT_EQ(Lines("SetRenderState(168, 0x0)", from).size(), 1u);
    EXPECT_EQ(Lines("SetRenderState(168, 0xf)", from).size(), 1u);
    // The fragments' alpha reaches the materials' set-up.
    int alpha191 = 0;
    // 0.75 x 255 = 191.25, which becomes 191. The search counts only set-ups of material "a" in
    // pass 0.
    for (const std::string& s : FXCallLog()) alpha191 += s.find("CommonSetup(a, 0, 191)") == 0;
    EXPECT_EQ(alpha191, 2);
    g_meshGlobalOpacity = 1.0f;

    // Shadow: only casters, hidden parts included, with the shadow material.
    i->mesh->body.materials[1]->flags |= FXFlag_CastsShadows;
    // No part is visible any more, yet the one caster, material b, must still be drawn.
    i->partsMask = 0;
    FXCallLog().clear();
    from = calls().size();
    MeshDrawInstanceImmediateNoAnim(i, true);
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 1u);
    bool shadowSelected = false;
    for (const std::string& s : FXCallLog()) shadowSelected |= s.rfind("SelectShaders(FXMaterial_Shadow_c", 0) == 0;
    EXPECT_TRUE(shadowSelected);
    // The shared shadow material takes over the caster's main texture before the draw.
    EXPECT_EQ(MeshDrawShadowMaterial()->GetMainTexture(), &texture_);
    MeshDrawEnd();
    i->Release();
}

// The matrices a mesh program places vertices with: the view-projection at
// 0-3 as the rows of its transpose, the world at 15-18 in the packed form;
// for an instanced instance the copies of the entry mask, each packed, from
// 48 (the k-th drawn copy reads the k-th matrix), nothing of the copies left
// out.
TEST_F(MeshDrawTest, InstanceConstantsPackTheDrawnCopies) {
    Write("cube.cms", kDrawCubeObj, 0, 0, MeshFlag_Instanceable);
    Write("two.cms", kDrawTwoObj, 0);
    StartMeshes();
    MeshInstance_c* many = MeshInstance_c::Create("cube.cms", 4);
    MeshInstance_c* one = MeshInstance_c::Create("two.cms", 0);
    ASSERT_TRUE(many != nullptr && one != nullptr);
    D3DXMATRIX m[5];
    for (int k = 0; k < 5; ++k) {
        // Every matrix has its own angle and translation, so a copy read from the wrong palette
        // entry cannot match.
        platform::D3DXMatrixRotationY(&m[k], 0.1f * float(k + 1));
        m[k]._41 = float(k + 1);
        m[k]._43 = -2.0f * float(k);
        many->SetPaletteEntry(k, &m[k]);
    }
    one->SetTransform(&m[4], nullptr);
    D3DXMATRIX viewProj;
    platform::D3DXMatrixPerspectiveFovLH(&viewProj, 1.0f, 1.5f, 1.0f, 80.0f);
    // The view-projection is global state; the test sets it back to nullptr before it ends.
    FXSetViewProjMatrix(&viewProj);
    const auto rowsOf = [](const float* registers, const D3DXMATRIX& want, const char* what) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(registers[4 * r + c], want.m[c][r]) << what << " " << r << c;
    };
    struct CopiesCase {
        std::uint32_t mask;
        std::vector<int> drawn;
    };
    // Packed: rows 0-2 the columns of D x L (D decodes 0..1 to -1..1, L the
    // 3 x 3 part), row 3 the translation with w 1.
    const auto packedOf = [](const float* registers, const D3DXMATRIX& w, const char* what) {
        // A packed position p stands for 2p - 1, so a coordinate is the sum of 2 x p x m[r][c]
        // less the sum of m[r][c]. The doubled column goes in x, y, z and the negative sum in w.
        // With an identity matrix row 0 is (2, 0, 0, -1), and p = 0.75 gives 0.5.
        for (int c = 0; c < 3; ++c) {
            double column[4];
            for (int r = 0; r < 3; ++r) column[r] = 2.0 * w.m[r][c];
            column[3] = -(double(w.m[0][c]) + double(w.m[1][c]) + double(w.m[2][c]));
            for (int r = 0; r < 4; ++r) EXPECT_NEAR(registers[4 * c + r], column[r], 1e-5) << what << " " << c << r;
        }
        // The translation is not part of the decoding and must arrive unchanged.
        EXPECT_FLOAT_EQ(registers[12], w._41) << what;
        EXPECT_FLOAT_EQ(registers[13], w._42) << what;
        EXPECT_FLOAT_EQ(registers[14], w._43) << what;
        EXPECT_FLOAT_EQ(registers[15], 1.0f) << what;
    };
    // Drawn copies are packed without gaps: mask 01010 puts entry 1 in registers 48 to 51 and
    // entry 3 in 52 to 55, while 10000 puts entry 4 at 48.
    const CopiesCase cases[] = {{0b11111, {0, 1, 2, 3, 4}}, {0b01010, {1, 3}}, {0b10000, {4}}};
    MeshDrawBegin();
    for (const CopiesCase& c : cases) {
        const float sentinel[4] = {-7, -7, -7, -7};
        // Six matrices' worth of registers are marked, one more than the five possible copies, so
        // there is a marked register after the last copy even with the full mask.
        for (std::uint32_t r = 48; r < 48 + 4 * 6; ++r) RenderSetVertexShaderConstantF(r, sentinel, 1);
        many->entryMask = c.mask;
        MeshDrawBindInstance(many, false);
        MeshDrawFragment(many, &many->mesh->body.fragments[0]);
        for (std::size_t k = 0; k < c.drawn.size(); ++k)
            packedOf(Constant(48 + 4 * static_cast<std::uint32_t>(k)), m[c.drawn[k]], "copy");
        EXPECT_FLOAT_EQ(Constant(48 + 4 * static_cast<std::uint32_t>(c.drawn.size()))[0], -7.0f)
            << "nothing past the drawn copies, mask " << c.mask;
    }
    Texture(one);
    MeshDrawInstanceImmediateNoAnim(one, false);
    packedOf(Constant(15), m[4], "world");
    rowsOf(Constant(0), viewProj, "view-projection");
    MeshDrawEnd();
    // The solid material is the class registered under its name when there
    // is one.
    struct SolidProbe_c : FXMaterial_c {
        // The probe's only purpose is to be recognised by dynamic_cast, which tells a registered
        // class from the built-in one.
        const char* GetClassName() const override { return "FXMaterial_Solid_c"; }
        FXMaterial_c* Clone() const override { return new SolidProbe_c; }
    };
    FXMaterialRegisterClass("FXMaterial_Solid_c", [] { return static_cast<FXMaterial_c*>(new SolidProbe_c); });
    FXMaterial_c* registered = FXMaterialCreate(FXMaterialCode_Solid);
    // Unregistering affects only later creations; the probe made above stays valid until it is
    // released.
    FXMaterialRegisterClass("FXMaterial_Solid_c", nullptr);
    FXMaterial_c* standIn = FXMaterialCreate(FXMaterialCode_Solid);
    EXPECT_NE(dynamic_cast<SolidProbe_c*>(registered), nullptr);
    EXPECT_EQ(dynamic_cast<SolidProbe_c*>(standIn), nullptr);
    EXPECT_STREQ(standIn->GetClassName(), "solid") << "the layer's own class without a registered one";
    registered->Release();
    standIn->Release();
    FXSetViewProjMatrix(nullptr);
    many->Release();
    one->Release();
}

// A camera's particles: fog off on the device, then the particle pass the
// port names, with the record, the fog and the layer; with no pass in the
// port only the fog state.
TEST_F(MeshDrawTest, ParticlesOfACameraGoThroughThePort) {
    // Static because the callback below captures nothing and so could not reach an ordinary local.
    // It is cleared first since it outlives one run of the test.
    static std::vector<std::string> passes;
    passes.clear();
    ScenePort_t port;
    port.renderParticles = [](const SceneCameraInfo_t* info, const FogParams_t* fog, std::int32_t layer) {
        // Yields "113" when both pointers arrive and the layer is 3. The note after it goes into
        // the device's call log, where its place can be compared with the fog call.
        passes.push_back(std::to_string(info != nullptr) + std::to_string(fog != nullptr) + std::to_string(layer));
        null::note("particle pass");
    };
    SceneCameraInfo_t info;
    FogParams_t fog;
    for (const bool filled : {true, false}) {
        SceneSetPort(filled ? port : ScenePort_t{});
        // Fog is turned on first, so that turning it off is a real change and is not dropped by
        // the state cache.
        RenderSetRenderState(platform::D3DRS_FOGENABLE, 1);
        const std::size_t from = calls().size();
        SceneRenderParticles(&info, &fog, 3);
        const int fogOff = find("SetRenderState(28, 0x0)", static_cast<int>(from));
        const int pass = find("particle pass", static_cast<int>(from));
        EXPECT_GE(fogOff, 0);
        if (filled)
            EXPECT_GT(pass, fogOff);
        else
            EXPECT_EQ(pass, -1);
    }
    // Two rounds but one entry: the round with the empty port called nothing.
    EXPECT_EQ(passes, std::vector<std::string>{"113"});
    SceneSetPort(ScenePort_t{});
}

// A view from (0, 0, -10) along +z.
Frustum_t QueueTestVolume() {
    D3DXMATRIX view, projection, viewProj;
    const platform::D3DXVECTOR3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
    platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
    // View first, then projection, as D3DX's row vectors require. With the eye at z = -10 and
    // planes at 1 and 100, the volume reaches from world z = -9 to 90.
    platform::D3DXMatrixMultiply(&viewProj, &view, &projection);
    Frustum_t f;
    f.FromMatrix(&viewProj);
    return f;
}

// Follows fragments from MeshInstance_c::Draw into the opaque, blended and highlight queues, and
// checks what keeps them out: low alpha, the cull volume and the cull sphere.
TEST_F(MeshDrawTest, QueuesTakeFragmentsByOpacityAndCulling) {
    Write("cube.cms", kDrawCubeObj, 0, 0, MeshFlag_Instanceable);
    Write("two.cms", kDrawTwoObj, 0);
    StartMeshes();
    MeshInstance_c* i = MeshInstance_c::Create("two.cms", 0);
    ASSERT_NE(i, nullptr);
    Texture(i);
    struct OpacityCase {
        float alpha;  // of 255: the instance byte
        bool queued;
    };
    for (const OpacityCase& c : {OpacityCase{4.0f, false}, {5.0f, true}, {255.0f, true}}) {
        MeshQueueBeginFrame(false);
        // The small addition keeps the conversion to a byte from ending one too low: 4 / 255 +
        // 0.001 is about 4.26 of 255 and gives 4. For 255 the sum exceeds 1 and must still give
        // 255. Byte 4 is the highest value here that is not queued, 5 the lowest that is.
        i->SetAlpha(c.alpha / 255.0f + 0.001f);
        ASSERT_EQ(i->GetInstanceAlpha(), static_cast<std::uint32_t>(c.alpha));
        EXPECT_FALSE(i->Draw(0, 0));
        const MeshQueueCounts_t n = MeshQueueGetCounts();
        EXPECT_EQ(n.opaque + n.blended > 0, c.queued) << c.alpha;
        EXPECT_EQ(n.objects, c.alpha < 255.0f && c.queued ? 1 : 0) << c.alpha;
    }
    // An opaque instance: both fragments opaque, byte 1 = 255, nothing
    // highlighted; mode 1 puts them in the highlight queue as well.
    MeshQueueBeginFrame(false);
    i->Draw(0, 0);
    ASSERT_EQ(MeshQueueGetCounts().opaque, 2);
    EXPECT_EQ((MeshQueueOpaqueItems()[0].packed >> 8) & 0xFFu, 255u);
    EXPECT_EQ(MeshQueueGetCounts().highlight, 0);
    // The top byte of the argument is the highlight mode and the rest a colour. The item keeps the
    // mode in its top byte, and its byte 1 is the colour's byte 1, here 0x34.
    i->Draw(0x01123456u, 0);
    EXPECT_EQ(MeshQueueGetCounts().highlight, 2);
    EXPECT_EQ(MeshQueueHighlightItems()[0].packed >> 24, 1u);
    EXPECT_EQ((MeshQueueHighlightItems()[0].packed >> 8) & 0xFFu, 0x34u);
    i->mesh->body.materials[0]->flags |= FXFlag_NoHighlight;
    MeshQueueBeginFrame(false);
    i->Draw(0x01123456u, 0);
    EXPECT_EQ(MeshQueueGetCounts().highlight, 2) << "flag 0x40 is highlighted anyway";
    EXPECT_EQ(MeshQueueHighlightItems()[0].packed >> 24, 0u) << "but never in mode 1";
    i->mesh->body.materials[0]->flags = 0;

    // A fading instance: an alpha-0 blend-3 material joins no queue and
    // makes no blended object.
    g_meshGlobalOpacity = 0.75f;
    // Opacity 0.75 makes the instance fade, so its fragments would otherwise go through a blended
    // object. The materials are shared state and are restored after the checks.
    for (FXMaterial_c* m : i->mesh->body.materials) m->alpha = 0, m->blend = 3;
    MeshQueueBeginFrame(false);
    EXPECT_FALSE(i->Draw(0, 0));
    EXPECT_EQ(MeshQueueGetCounts().objects, 0);
    EXPECT_EQ(MeshQueueGetCounts().blended, 0);
    EXPECT_EQ(MeshQueueGetCounts().opaque, 0);
    for (FXMaterial_c* m : i->mesh->body.materials) m->alpha = 255, m->blend = 0;
    g_meshGlobalOpacity = 1.0f;

    // Twelve copies: all behind the camera -> false and nothing queued;
    // otherwise the survivors' bits.
    MeshInstance_c* copies = MeshInstance_c::Create("cube.cms", 4);
    ASSERT_NE(copies, nullptr);
    Texture(copies);
    const Frustum_t volume = QueueTestVolume();
    // The eye is at z = -10 and looks along +z, so copies at -50 to -61 are all behind it.
    for (int k = 0; k < 12; ++k) {
        D3DXMATRIX m;
        platform::D3DXMatrixTranslation(&m, 0, 0, -50.0f - float(k));
        copies->SetPaletteEntry(k, &m);
    }
    MeshQueueBeginFrame(false);
    // The volume must be set after MeshQueueBeginFrame, since a new frame starts without one, as
    // the last check of this test shows.
    MeshQueueSetCullVolume(&volume, false, nullptr);
    EXPECT_FALSE(copies->Draw(0, 0));
    EXPECT_EQ(MeshQueueGetCounts().opaque, 0);
    for (int k : {2, 5, 11}) {
        D3DXMATRIX m;
        platform::D3DXMatrixTranslation(&m, 0, 0, float(k));
        copies->SetPaletteEntry(k, &m);
    }
    copies->Draw(0, 0);
    // Drawing writes the surviving copies into entryMask: 4 + 32 + 2048 = 2084. The three copies
    // share a single queue item, because one call draws them all.
    EXPECT_EQ(copies->entryMask, (1u << 2) | (1u << 5) | (1u << 11));
    EXPECT_EQ(MeshQueueGetCounts().opaque, 1);
    // A sphere far from every copy culls them too.
    const BoundSphere_t far{{100, 100, 100, 1}, 1.0f};
    MeshQueueBeginFrame(false);
    MeshQueueSetCullVolume(&volume, true, &far);
    EXPECT_FALSE(copies->Draw(0, 0));
    const BoundingBox_t unit{{0, 0, 0, 1}, {1, 1, 1, 1}};
    D3DXMATRIX identity;
    platform::D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(MeshQueueBoxOutsideSphere(&unit, &far, &identity));
    // The sphere's centre is 1 away from the box's face at x = 1, exactly its radius. Contact
    // counts as not outside, so such a box is kept.
    const BoundSphere_t touching{{2, 0.5f, 0.5f, 1}, 1.0f};
    EXPECT_FALSE(MeshQueueBoxOutsideSphere(&unit, &touching, &identity));
    BoundingBox_t empty;
    BoundingBox_SetEmpty(&empty);
    // An empty box encloses nothing and is reported as outside, so it is culled.
    EXPECT_TRUE(MeshQueueBoxOutsideVolume(&empty, &volume, &identity));
    EXPECT_FALSE(MeshQueueBoxOutsideVolume(&unit, &volume, &identity));

    // One instance, fragments culled one by one: moved to z = 89, fragment a
    // (z = 0 in the mesh) lies before the far plane (world z = 90, 100 from
    // the eye), fragment b (z = 2) beyond it.
    D3DXMATRIX deep;
    platform::D3DXMatrixTranslation(&deep, 0, 0, 89);
    i->SetTransform(&deep, nullptr);
    MeshQueueBeginFrame(false);
    MeshQueueSetCullVolume(&volume, false, nullptr);
    // False although a fragment was queued: the result does not say whether something was drawn.
    // The blended queue test shows when it is true.
    EXPECT_FALSE(i->Draw(0, 0));
    EXPECT_EQ(MeshQueueGetCounts().opaque, 1);
    EXPECT_EQ(MeshQueueOpaqueItems()[0].fragment, &i->mesh->body.fragments[0]);
    MeshQueueBeginFrame(false);
    i->Draw(0, 0);
    EXPECT_EQ(MeshQueueGetCounts().opaque, 2) << "no volume set: nothing culled";
    copies->Release();
    i->Release();
}

// Fills the blended queue past its limit of 2048, then checks what a reset and a new frame each
// clear.
TEST_F(MeshDrawTest, BlendedQueueLimitsAndTheNearlyFullSignal) {
    Write("cube.cms", kDrawCubeObj, 0);
    StartMeshes();
    MeshInstance_c* i = MeshInstance_c::Create("cube.cms", 0);
    ASSERT_NE(i, nullptr);
    Texture(i);
    i->mesh->body.materials[0]->alpha = 128;  // translucent: every draw is one blended object
    MeshQueueBeginFrame(false);
    std::vector<int> trueAt;
    // Draw returns true on the 2047th object only, one before the queue is full, not on each draw
    // from there on. The loop goes to 2049 to reach the overflow as well.
    for (int k = 1; k <= 2049; ++k)
        if (i->Draw(0, k)) trueAt.push_back(k);
    EXPECT_EQ(trueAt, std::vector<int>{2047});
    const MeshQueueCounts_t n = MeshQueueGetCounts();
    EXPECT_EQ(n.blended, 2048);
    EXPECT_EQ(n.objects, 2048);
    EXPECT_EQ(n.opaque, 1) << "the 2049th blended fragment goes opaque";
    // Nothing has been flushed, so objects are still in the order of the draws: index 9 is the
    // tenth, drawn with distance 10.
    EXPECT_EQ(MeshQueueBlendObjects()[9].distance, 10.0f) << "the caller's distance";
    // A reset keeps the objects' count; the next frame clears it.
    MeshQueueReset();
    EXPECT_EQ(MeshQueueGetCounts().objects, 2048);
    EXPECT_EQ(MeshQueueGetCounts().blended, 0);
    // Their items are gone: a flush draws only objects made since the reset.
    MeshQueueBeginFrame(false);
    // These three objects are counted but lose their items in the reset, so the flush below must
    // pass over them.
    for (int k = 0; k < 3; ++k) i->Draw(0, 1);
    MeshQueueReset();
    EXPECT_EQ(MeshQueueGetCounts().objects, 3);
    MeshDrawBegin();
    std::size_t from = calls().size();
    MeshQueueFlushBlended(false);
    EXPECT_TRUE(Lines("DrawIndexedPrimitive(", from).empty());
    // The new object comes after the three emptied ones and must be the only one drawn.
    i->Draw(0, 1);
    from = calls().size();
    MeshQueueFlushBlended(false);
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 1u);
    MeshDrawEnd();
    MeshQueueBeginFrame(false);
    EXPECT_EQ(MeshQueueGetCounts().objects, 0);
    i->Release();
}

// Takes one mesh through the blended, highlight and opaque flushes in turn. Both instances share
// the mesh and its materials, so a material changed through one changes for the other.
TEST_F(MeshDrawTest, FlushesSortAndDrawInTheirOrder) {
    Write("two.cms", kDrawTwoObj, 0);
    StartMeshes();
    MeshInstance_c* near = MeshInstance_c::Create("two.cms", 0);
    MeshInstance_c* far = MeshInstance_c::Create("two.cms", 0);
    ASSERT_NE(near, nullptr);
    ASSERT_NE(far, nullptr);
    Texture(near);
    // Material b translucent (layer 2), a opaque: on a fading instance a
    // becomes a fading item (layer 4).
    FXMaterial_c* b = near->mesh->body.materials[1];
    b->alpha = 200;
    b->layer = 2;
    // Both draws pass 0 as distance, so their order has to come from the camera at the origin: 5
    // to near, 50 to far. Near is drawn first on purpose, to make the sort do something.
    FXSetCameraPosition(Vec4_t{0, 0, 0, 1});
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, 0, 0, 5);
    near->SetTransform(&m, nullptr);
    platform::D3DXMatrixTranslation(&m, 0, 0, 50);
    far->SetTransform(&m, nullptr);
    near->SetAlpha(0.5f);
    far->SetAlpha(0.5f);
    MeshQueueBeginFrame(false);
    near->Draw(0, 0);
    far->Draw(0, 0);
    ASSERT_EQ(MeshQueueGetCounts().objects, 2);
    MeshDrawBegin();
    GfxDeviceResetCache();
    std::size_t from = calls().size();
    // The flush sorts the object array in place, which is why the order is read afterwards.
    MeshQueueFlushBlended(false);
    EXPECT_EQ(MeshQueueBlendObjects()[0].instance, far) << "back to front";
    EXPECT_EQ(MeshQueueBlendObjects()[1].instance, near);
    // An object's items lie side by side from firstItem, the blended ones first and the fading
    // ones behind them. The low byte of packed is the layer.
    for (int o = 0; o < 2; ++o) {
        const MeshBlendObject_t& obj = MeshQueueBlendObjects()[o];
        ASSERT_EQ(obj.blendedCount, 1);
        ASSERT_EQ(obj.fadingCount, 1);
        EXPECT_EQ(MeshQueueBlendedItems()[obj.firstItem].packed & 0xFFu, 2u);
        EXPECT_EQ(MeshQueueBlendedItems()[obj.firstItem + 1].packed & 0xFFu, 4u) << "fading items last";
    }
    // Per object: depth of the fading item, its colour with depth EQUAL,
    // then the blended item: three draws each.
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 6u);
    EXPECT_GE(Lines("SetRenderState(23, 0x3)", from).size(), 1u);

    // Highlight with silhouette: depth test off, colour black.
    MeshQueueBeginFrame(false);
    // Full opacity again, so that material a is an opaque fragment for the rest of the test.
    near->SetAlpha(1.0f);
    near->highlightColour = 0x00FF8000u;
    near->Draw(0x01000000u, 0);
    GfxDeviceResetCache();
    from = calls().size();
    // A silhouette flush ignores highlightColour and uses black with alpha 1. Flushing does not
    // empty the queue, so the same items are flushed again below with the instance's own colour.
    MeshQueueFlushHighlight(true);
    EXPECT_EQ(Lines("SetRenderState(7, 0x0)", from).size(), 2u) << "one per highlighted fragment";
    EXPECT_EQ(calls().back().rfind("SetRenderState(7, 0x1)", 0), 0u) << "depth test back on";
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 2u);
    const float* colour = MeshDrawSolidMaterial()->GetParamFloat4(1);
    EXPECT_EQ(colour[0], 0.0f);
    EXPECT_EQ(colour[1], 0.0f);
    EXPECT_EQ(colour[3], 1.0f);
    from = calls().size();
    MeshQueueFlushHighlight(false);
    EXPECT_NEAR(MeshDrawSolidMaterial()->GetParamFloat4(1)[0], 1.0f, 1e-6f);
    // 0x00FF8000 has red 255 and green 128, hence 1.0 and 128 / 255.
    EXPECT_NEAR(MeshDrawSolidMaterial()->GetParamFloat4(1)[1], 128.0f / 255.0f, 1e-6f);
    // A material with flag 0x40 gets its second draw with its own passes,
    // and none in a silhouette flush.
    FXMaterial_c* a = near->mesh->body.materials[0];
    a->flags |= FXFlag_NoHighlight;
    MeshQueueBeginFrame(false);
    // The argument asks for no highlight, yet the flag alone puts the fragment of material a in
    // the queue.
    near->Draw(0, 0);
    ASSERT_EQ(MeshQueueGetCounts().highlight, 1);
    from = calls().size();
    MeshQueueFlushHighlight(true);
    EXPECT_TRUE(Lines("DrawIndexedPrimitive(", from).empty());
    FXCallLog().clear();
    from = calls().size();
    MeshQueueFlushHighlight(false);
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 1u);
    // The shared registers from c0 reach the device with the draw.
    EXPECT_FALSE(Lines("SetVertexShaderConstantF(0,", from).empty());
    int ownPasses = 0;
    // The line names the material and pass 0, which shows that a's own shaders were used and not
    // the solid material's.
    for (const std::string& line : FXCallLog()) ownPasses += line.rfind("SelectShaders(a, 0,", 0) == 0;
    EXPECT_EQ(ownPasses, 1) << ::testing::PrintToString(FXCallLog());
    a->flags &= ~FXFlag_NoHighlight;

    // Opaque: sorted by (texture id, key low) descending; the shadow pass
    // draws with the depth material and restores the filter setting.
    MeshQueueBeginFrame(false);
    FXTexture_t other{9, 0};
    // The mesh is shared, so near, which is drawn next, uses this texture too. The texture is a
    // local that outlives both instances' release at the end of the test.
    far->mesh->body.materials[0]->SetTextureParam(0, &other);
    near->Draw(0, 0);
    MeshQueueFlushOpaque();
    const MeshQueueCounts_t n = MeshQueueGetCounts();
    ASSERT_GE(n.opaque, 1);
    for (int k = 1; k < n.opaque; ++k)
        EXPECT_GE(static_cast<std::int32_t>(MeshQueueOpaqueItems()[k - 1].keyHigh),
                  static_cast<std::int32_t>(MeshQueueOpaqueItems()[k].keyHigh));
    // The shadow material notes the filter setting each time it binds.
    static std::vector<std::int32_t> filterAtBind;
    filterAtBind.clear();
    struct FilterProbe_c : FXMaterial_c {
        const char* GetClassName() const override { return "FXMaterial_Shadow_c"; }
        FXMaterial_c* Clone() const override { return new FilterProbe_c; }
        void SelectShaders(std::int32_t pass, std::uint32_t permutation) override {
            // Reads the setting at the moment of binding, which a check after the flush could not
            // see because the flush has put it back by then. The base call keeps the recording
            // going.
            filterAtBind.push_back(g_r_filter);
            FXMaterial_c::SelectShaders(pass, permutation);
        }
    };
    // The shadow material exists already and keeps its class, so it has to be released and created
    // again while the probe is registered. The name is unregistered right after; the material made
    // from it stays in use.
    MeshDrawReleaseMaterials();
    FXMaterialRegisterClass("FXMaterial_Shadow_c", [] { return static_cast<FXMaterial_c*>(new FilterProbe_c); });
    MeshDrawCreateMaterials();
    FXMaterialRegisterClass("FXMaterial_Shadow_c", nullptr);
    ASSERT_NE(dynamic_cast<FilterProbe_c*>(MeshDrawShadowMaterial()), nullptr);
    b->flags |= FXFlag_CastsShadows;
    // A value other than 0, so that both the change during the flush and its return can be seen.
    g_r_filter = 3;
    // With true the frame collects shadow casters only, so material b is queued as opaque despite
    // its alpha of 200.
    MeshQueueBeginFrame(true);
    near->Draw(0, 0);
    EXPECT_EQ(MeshQueueGetCounts().opaque, 1) << "only the caster";
    FXCallLog().clear();
    from = calls().size();
    MeshQueueFlushOpaque();
    EXPECT_EQ(filterAtBind, std::vector<std::int32_t>{0}) << "linear filtering without mip-maps for the flush";
    EXPECT_EQ(g_r_filter, 3) << "and the setting back after it";
    EXPECT_EQ(Lines("DrawIndexedPrimitive(", from).size(), 1u);
    bool depthBound = false;
    for (const std::string& s : FXCallLog()) depthBound |= s.rfind("SelectShaders(FXMaterial_Shadow_c", 0) == 0;
    EXPECT_TRUE(depthBound);
    MeshDrawEnd();
    near->Release();
    far->Release();
}

// Draws a list of scene objects through their class and checks that the hidden flag is honoured on
// each call, not once at creation.
TEST_F(MeshDrawTest, MeshObjectClassesSkipHiddenObjects) {
    Write("two.cms", kDrawTwoObj, 0);
    StartMeshes();
    SceneClassRegistry().DeleteAll();
    auto* cls = new SceneObjectClass_StaticMesh_c();
    SceneStaticMesh_c* shown = SceneMeshObjectCreate("two.cms", 0, nullptr);
    SceneStaticMesh_c* hidden = SceneMeshObjectCreate("two.cms", 0, nullptr);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(hidden, nullptr);
    // Both objects use the same mesh, so the hidden one has its texture too and can be missing
    // only because of the flag.
    Texture(shown->instance);
    hidden->objectFlags |= SceneFlag_Hidden;
    // The hidden object stands before and after the shown one, so skipping it must neither end the
    // loop nor shift it.
    SceneObject_c* listed[] = {hidden, shown, hidden};
    MeshQueueBeginFrame(false);
    cls->DrawObjects(0, nullptr, listed, 3);
    EXPECT_EQ(MeshQueueGetCounts().opaque, 2) << "the shown object's two fragments only";
    EXPECT_EQ(MeshQueueOpaqueItems()[0].instance, shown->instance);
    hidden->objectFlags &= ~SceneFlag_Hidden;
    MeshQueueBeginFrame(false);
    // Only the first two entries are passed: each object adds two fragments, 2 x 2 = 4.
    cls->DrawObjects(0, nullptr, listed, 2);
    EXPECT_EQ(MeshQueueGetCounts().opaque, 4);
    // The objects are released before the registry deletes their class.
    shown->ReleaseRef();
    hidden->ReleaseRef();
    SceneClassRegistry().DeleteAll();
}

}  // namespace
