// The mesh frame object drawn through the OpenGL renderer (Mesa's llvmpipe
// without a window system) at 256 x 192: a box mesh our ".cms" tool writes,
// fitted into its rectangle in frame space (mode 0). Checked for its
// invariants (every mesh pixel inside the object's rectangle, and the
// unrotated box filling it) and against the picture kept beside this test
// (made again only with ULM_UPDATE_GOLDEN=1).
//
// The mesh programs of the material layer do not exist, so the material here
// is this test's own: one program pair that places a static mesh by the
// registers the mesh drawing fills and paints it one flat colour.
#include "tests/engine/qvt/frames/frames_render_support.h"

#include "engine/qvt/frames/frame_mesh.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"
#include "tools/cms/cms_tool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace frame_mesh_gl_test {

namespace d3d9gl = platform::d3d9gl;
constexpr std::uint32_t kW = 256, kH = 192;
constexpr platform::DWORD kFlatVertexProgram = 0x7E5711;
constexpr platform::DWORD kFlatPixelProgram = 0x7E5712;
constexpr std::uint32_t kFlatColour = 0xFF9933u;

// View-projection in c0-c3, the static mesh's packed world in c15-c18 (rows
// 0-2 decode 0..1 to -1..1 themselves: a float position p enters as
// (p + 1) / 2), the colour in c23.
const char* const kFlatVertexGlsl = R"(
vec4 rows4(vec4 v, int r) { return vec4(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2]), dot(v, c[r + 3])); }
vec3 rows3(vec4 v, int r) { return vec3(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2])); }
void program() {
  vec4 world = vec4(rows3(vec4((a_pos.xyz + 1.0) * 0.5, 1.0), 15) + c[18].xyz, 1.0);
  oPos = rows4(world, 0);
  oD0 = vec4(c[23].rgb, 1.0);
})";

const char* const kFlatPixelGlsl = R"(
vec4 program() { return D0; })";

RenderVertexShader_c*& FlatVertexShader() {
    static RenderVertexShader_c* shader = nullptr;
    return shader;
}
RenderPixelShader_c*& FlatPixelShader() {
    static RenderPixelShader_c* shader = nullptr;
    return shader;
}

class FlatMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_diffuse"; }
    FXMaterial_c* Clone() const override {
        auto* m = new FlatMaterial_c;
        m->AssignBase(*this);
        std::memcpy(m->params, params, sizeof params);
        return m;
    }
    void SelectShaders(std::int32_t, std::uint32_t permutation) override {
        RenderVertexShader_c*& vs = FlatVertexShader();
        if (vs == nullptr)
            vs = RenderVertexShader_c::Create(
                platform::MakeShaderTokens(0xFFFE0200u, kFlatVertexProgram, permutation).data(), true);
        RenderPixelShader_c*& ps = FlatPixelShader();
        if (ps == nullptr)
            ps = RenderPixelShader_c::Create(platform::MakeShaderTokens(0xFFFF0200u, kFlatPixelProgram, 0).data(), true);
        vs->Bind();
        ps->Bind();
    }
    void SetMaterialConstants(std::int32_t) override {
        const float colour[4] = {((kFlatColour >> 16) & 255) / 255.0f, ((kFlatColour >> 8) & 255) / 255.0f,
                                 (kFlatColour & 255) / 255.0f, 0.0f};
        RenderSetVertexShaderConstantF(23, colour, 1);
    }
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t) override {}
    void CommonSetup(std::int32_t, std::uint32_t) override { RenderSetRenderState(platform::D3DRS_CULLMODE, 1); }
};

FXMaterial_c* FlatMaterialCreate() { return new FlatMaterial_c; }

// A box from (-1, 0, -0.5) to (1, 2, 0.5), closed.
const char* const kGlBoxObj =
    "v -1 0 -0.5\nv 1 0 -0.5\nv -1 2 -0.5\nv 1 2 -0.5\nv -1 0 0.5\nv 1 0 0.5\nv -1 2 0.5\nv 1 2 0.5\n"
    "vn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\nvn 0 0 -1\nvn 0 0 1\n"
    "f 1//1 3//1 7//1 5//1\nf 2//2 6//2 8//2 4//2\nf 1//3 5//3 6//3 2//3\n"
    "f 3//4 4//4 8//4 7//4\nf 1//5 2//5 4//5 3//5\nf 5//6 7//6 8//6 6//6\n";

class FrameMeshGlTest : public frames_render_test::FramesRenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        FramesRenderTest::SetUp();
        if (HasFatalFailure()) return;
        platform::InputFeed::instance().setClientSize(kW, kH);
        CmsForcePlainMaterialClass("k_diffuse");
        // Whole opacity: the mesh is drawn with the opaque items.
        g_meshGlobalOpacity = 1.0f;
        platform::SetShaderProgramSource(kFlatVertexProgram, kFlatVertexGlsl);
        platform::SetShaderProgramSource(kFlatPixelProgram, kFlatPixelGlsl);
    }
    void TearDown() override {
        if (back_ != nullptr) back_->Release();
        if (!d3d9gl::Installed()) return;
        while (Frame_c* f = first_frame()) delete f;
        if (meshes_) {
            MeshInstanceFreePools();
            MeshShutdown();
        }
        if (FlatVertexShader() != nullptr) RenderReleaseObject(FlatVertexShader());
        FlatVertexShader() = nullptr;
        if (FlatPixelShader() != nullptr) RenderReleaseObject(FlatPixelShader());
        FlatPixelShader() = nullptr;
        FXMaterialRegisterClass("k_diffuse", nullptr);
        g_meshGlobalOpacity = 0.75f;
        FramesRenderTest::TearDown();
        d3d9gl::Uninstall();
    }
    std::vector<std::uint32_t> picture() { return frames_render_test::read_back_rgb(back_, kW, kH); }

    bool meshes_ = false;
    platform::IDirect3DSurface9* back_ = nullptr;
};

TEST_F(FrameMeshGlTest, TheSampleMeshFillsItsRectangleInModeZero) {
    CmsOptions_t o;
    o.format = 9;  // float positions, the ones this test's program places
    MeshFileBody_t body;
    MeshFileMemory_c data;
    std::string error;
    ASSERT_TRUE(CmsBuildFromObj(kGlBoxObj, o, body, data, error)) << error;
    ASSERT_TRUE(CmsWriteFile(root + "/box.cms", kMeshFileVersion, body, data));
    start_device(static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH));
    ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), platform::D3D_OK);
    FXMaterialRegisterClass("k_diffuse", &FlatMaterialCreate);
    MeshStartup();
    meshes_ = true;

    struct Case {
        float x, y, w, h;
    };
    const Case cases[] = {{0.25f, 0.25f, 0.5f, 0.5f}, {0.1f, 0.6f, 0.3f, 0.2f}, {0.6f, 0.05f, 0.2f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        Frame_c f(false);
        auto* mesh = new FrameMesh_c;
        mesh->x = c.x;
        mesh->y = c.y;
        mesh->set_size(c.w, c.h);
        mesh->set_flags(FRAME_STATE_NO_SNAP, true);
        ASSERT_TRUE(mesh->set_mesh("box.cms"));
        ASSERT_NE(dynamic_cast<FlatMaterial_c*>(mesh->instance()->mesh->body.materials[0]), nullptr);
        FXTexture_t texture{1, 0};
        for (FXMaterial_c* m : mesh->instance()->mesh->body.materials) m->SetTextureParam(0, &texture);
        mesh->set_colour(0xFFFFFFFFu);  // opaque
        mesh->set_z(0.5f);
        mesh->apply_settings();
        f.add_object(mesh, false);
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        f.update(0.0);
        const std::vector<std::uint32_t> seen = picture();

        // Every mesh pixel inside the rectangle (a pixel of rounding), and
        // the unrotated box's front face filling it.
        std::array<int, 4> lit{static_cast<int>(kW), static_cast<int>(kH), -1, -1};
        int others = 0;
        for (int y = 0; y < static_cast<int>(kH); ++y)
            for (int x = 0; x < static_cast<int>(kW); ++x) {
                const std::uint32_t p = seen[static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)];
                if (p == 0) continue;
                if (p != kFlatColour) ++others;
                lit = {std::min(lit[0], x), std::min(lit[1], y), std::max(lit[2], x + 1), std::max(lit[3], y + 1)};
            }
        ASSERT_GE(lit[2], 0) << "no mesh pixel";
        EXPECT_EQ(others, 0);
        EXPECT_GE(lit[0], std::floor(c.x * kW) - 1);
        EXPECT_GE(lit[1], std::floor(c.y * kH) - 1);
        EXPECT_LE(lit[2], std::ceil((c.x + c.w) * kW) + 1);
        EXPECT_LE(lit[3], std::ceil((c.y + c.h) * kH) + 1);
        EXPECT_NEAR(lit[0], c.x * kW, 1.5);
        EXPECT_NEAR(lit[1], c.y * kH, 1.5);
        EXPECT_NEAR(lit[2], (c.x + c.w) * kW, 1.5);
        EXPECT_NEAR(lit[3], (c.y + c.h) * kH, 1.5);
        if (&c == &cases[0]) frames_render_test::expect_like_golden("frame_mesh_256x192.png", seen, kW, kH);
    }
}

}  // namespace frame_mesh_gl_test
