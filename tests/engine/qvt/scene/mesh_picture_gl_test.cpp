// Mesh instances drawn through the queues on the OpenGL renderer (Mesa's
// llvmpipe without a window system), 128 x 128: a two-bone skinned bar bent
// by 90 degrees and lit by one omni light, an instanced mesh of twelve copies
// of which three lie outside the view, a fading cube over an opaque wall and
// a highlighted box behind the wall drawn as a black silhouette. Compared
// with the picture kept beside this test (made again only with
// ULM_UPDATE_GOLDEN=1) and checked for its invariants.
//
// The mesh programs of the material layer do not exist, so the materials here
// are this test's own: one program pair (GLSL under test program ids) that
// reads the registers the mesh drawing and the FX constants fill, registered
// under the class name the mesh files carry and under the solid material's
// class name.
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/geom/frustum.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "engine/qvt/scene/scene_light.h"
#include "engine/qvt/scene/scene_object.h"
#include "platform/image/png_reader.h"
#include "tests/support/golden_picture.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/engine/qvt/render/render_test_support.h"
#include "tests/engine/qvt/scene/mesh_files_fixture.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace mesh_picture_gl_test {

namespace d3d9gl = platform::d3d9gl;
using platform::DWORD;

constexpr std::uint32_t kSide = 128;
constexpr DWORD kPictureVertexProgram = 0x7E5701;
constexpr DWORD kPicturePixelProgram = 0x7E5702;
// The solid material's own programs: another program than the one whose
// depth it lays down for the fading pass.
constexpr std::uint32_t kSolidPermutationBit = 0x2000;

// Registers read: view-projection c0-c3, world c15-c18 (packed for static
// meshes, the transposed matrix for skinned ones), the copies' packed worlds
// and the bone rows from c48, the omni lights c30-c45 and their ranges
// c46-c47; the material's colour c23 (w: lit) and opacity c24.x. Positions:
// float (static meshes), packed static (instanced, 4 x slot in w) or packed
// skinned, all with the pack scale 512. A packed transform's rows 0-2 decode
// 0..1 to -1..1 themselves: a float position p enters as (p + 1) / 2.
const char* const kPictureVertexGlsl = R"(
vec4 rows4(vec4 v, int r) { return vec4(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2]), dot(v, c[r + 3])); }
vec3 rows3(vec4 v, int r) { return vec3(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2])); }
void program() {
  vec3 n = a_normal.xyz * 2.0 - 1.0;
  vec4 world;
  vec3 worldNormal;
#if (PERMUTATION & 7) == 5
  int r = 48 + int(a_pos.w + 0.5);
  world = vec4(rows3(vec4(a_pos.xyz / 512.0, 1.0), r) + c[r + 3].xyz, 1.0);
  worldNormal = rows3(vec4(n, 0.0), r);
#elif (PERMUTATION & 7) != 0
  vec4 local = vec4(a_pos.xyz / 512.0, 1.0);
  vec4 slots = floor(a_tex2.zyxw * 255.0 + 0.5);
  vec4 weights = a_tex1.zyxw;
  vec3 p = vec3(0.0);
  vec3 q = vec3(0.0);
  for (int i = 0; i < 4; ++i) {
    int b = 48 + int(slots[i]);
    p += weights[i] * rows3(local, b);
    q += weights[i] * rows3(vec4(n, 0.0), b);
  }
  world = rows4(vec4(p, 1.0), 15);
  worldNormal = rows4(vec4(q, 0.0), 15).xyz;
#else
  world = vec4(rows3(vec4((a_pos.xyz + 1.0) * 0.5, 1.0), 15) + c[18].xyz, 1.0);
  worldNormal = rows3(vec4(n, 0.0), 15);
#endif
  oPos = rows4(world, 0);
  vec3 colour = c[23].rgb;
  if (c[23].w > 0.5) {
    vec3 light = vec3(0.25);
    vec3 nn = normalize(worldNormal);
    for (int i = 0; i < 8; ++i) {
      vec3 d = c[30 + 2 * i].xyz - world.xyz;
      float fall = clamp(1.0 - dot(d, d) * c[46 + i / 4][i % 4], 0.0, 1.0);
      if (dot(d, d) > 0.0) light += c[31 + 2 * i].rgb * fall * max(dot(nn, normalize(d)), 0.0);
    }
    colour *= light;
  }
  oD0 = vec4(colour, c[24].x);
})";

const char* const kPicturePixelGlsl = R"(
vec4 program() { return D0; })";

// Material name -> colour and whether the omni lights reach it.
struct PictureColour_t {
    const char* name;
    float r, g, b;
    bool lit;
};
constexpr PictureColour_t kPictureColours[] = {
    {"bar", 0.9f, 0.6f, 0.2f, true},     {"wall", 0.5f, 0.5f, 0.5f, false}, {"glass", 0.1f, 0.2f, 1.0f, false},
    {"copy", 0.2f, 0.8f, 0.3f, false},   {"hidden", 0.9f, 0.1f, 0.1f, false},
};

// The shaders of each permutation, made at first use.
std::map<std::uint32_t, RenderVertexShader_c*>& PictureVertexShaders() {
    static std::map<std::uint32_t, RenderVertexShader_c*> shaders;
    return shaders;
}
RenderPixelShader_c*& PicturePixelShader() {
    static RenderPixelShader_c* shader = nullptr;
    return shader;
}

class PictureMaterial_c : public FXMaterial_c {
public:
    explicit PictureMaterial_c(bool solid) : solid_(solid) {}
    const char* GetClassName() const override { return solid_ ? "FXMaterial_Solid_c" : "k_diffuse"; }
    FXMaterial_c* Clone() const override {
        auto* m = new PictureMaterial_c(solid_);
        m->AssignBase(*this);
        std::memcpy(m->params, params, sizeof params);
        return m;
    }
    void SelectShaders(std::int32_t, std::uint32_t permutation) override {
        if (solid_) permutation |= kSolidPermutationBit;
        RenderVertexShader_c*& vs = PictureVertexShaders()[permutation];
        if (vs == nullptr)
            vs = RenderVertexShader_c::Create(platform::MakeShaderTokens(0xFFFE0200u, kPictureVertexProgram, permutation).data(),
                                              true);
        RenderPixelShader_c*& ps = PicturePixelShader();
        if (ps == nullptr)
            ps = RenderPixelShader_c::Create(platform::MakeShaderTokens(0xFFFF0200u, kPicturePixelProgram, 0).data(), true);
        vs->Bind();
        ps->Bind();
        FXPublishedRegisters() = FXRegisters_t{48, 30, 46};
    }
    void SetMaterialConstants(std::int32_t) override {
        float colour[4] = {params[1][0], params[1][1], params[1][2], 0.0f};
        if (!solid_)
            for (const PictureColour_t& c : kPictureColours)
                if (std::strcmp(c.name, name) == 0) {
                    colour[0] = c.r;
                    colour[1] = c.g;
                    colour[2] = c.b;
                    colour[3] = c.lit ? 1.0f : 0.0f;
                }
        RenderSetVertexShaderConstantF(23, colour, 1);
    }
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t) override {}
    void CommonSetup(std::int32_t, std::uint32_t a) override {
        const float opacity[4] = {static_cast<float>(a) / 255.0f, 0.0f, 0.0f, 0.0f};
        RenderSetVertexShaderConstantF(24, opacity, 1);
        RenderSetRenderState(platform::D3DRS_CULLMODE, 1);
    }

private:
    bool solid_;
};

FXMaterial_c* PictureMaterialCreate() { return new PictureMaterial_c(false); }
FXMaterial_c* PictureSolidCreate() { return new PictureMaterial_c(true); }

// A box of six quads (normals outward) in material `material`.
std::string PictureBox(const char* material, float x0, float y0, float z0, float x1, float y1, float z1) {
    char text[2048];
    std::snprintf(text, sizeof text,
                  "v %g %g %g\nv %g %g %g\nv %g %g %g\nv %g %g %g\nv %g %g %g\nv %g %g %g\nv %g %g %g\nv %g %g %g\n"
                  "vn -1 0 0\nvn 1 0 0\nvn 0 -1 0\nvn 0 1 0\nvn 0 0 -1\nvn 0 0 1\n"
                  "usemtl %s\n"
                  "f 1//1 3//1 7//1 5//1\nf 2//2 6//2 8//2 4//2\nf 1//3 5//3 6//3 2//3\n"
                  "f 3//4 4//4 8//4 7//4\nf 1//5 2//5 4//5 3//5\nf 5//6 7//6 8//6 6//6\n",
                  x0, y0, z0, x1, y0, z0, x0, y1, z0, x1, y1, z0, x0, y0, z1, x1, y0, z1, x0, y1, z1, x1, y1, z1,
                  material);
    return text;
}

// The bar: 0.8 x 4 x 0.8 standing on y = 0, bone slot 0 below y = 2, slot 1
// above, the ring at y = 2 shared half and half.
std::string PictureBar() {
    std::string s;
    const float y[3] = {0.0f, 2.0f, 4.0f};
    const char* const weights[3] = {"vb 0 0 0 0 255 0 0 0\n", "vb 0 1 0 0 128 127 0 0\n", "vb 1 0 0 0 255 0 0 0\n"};
    // Rings of four corners: (-x,-z), (x,-z), (x,z), (-x,z).
    const float cx[4] = {-0.4f, 0.4f, 0.4f, -0.4f}, cz[4] = {-0.4f, -0.4f, 0.4f, 0.4f};
    for (int ring = 0; ring < 3; ++ring)
        for (int k = 0; k < 4; ++k) {
            char v[96];
            std::snprintf(v, sizeof v, "v %g %g %g\n", cx[k], y[ring], cz[k]);
            s += weights[ring];
            s += v;
        }
    s += "vn 0 0 -1\nvn 1 0 0\nvn 0 0 1\nvn -1 0 0\nvn 0 -1 0\nvn 0 1 0\nusemtl bar\n";
    // Sides between rings r and r + 1: corner k to k + 1 has normal k + 1.
    for (int ring = 0; ring < 2; ++ring)
        for (int k = 0; k < 4; ++k) {
            const int a = ring * 4 + k + 1, b = ring * 4 + (k + 1) % 4 + 1;
            char f[96];
            std::snprintf(f, sizeof f, "f %d//%d %d//%d %d//%d %d//%d\n", a, k + 1, b, k + 1, b + 4, k + 1, a + 4,
                          k + 1);
            s += f;
        }
    s += "f 1//5 4//5 3//5 2//5\nf 9//6 10//6 11//6 12//6\n";
    return s;
}

D3DXMATRIX PictureTranslation(float x, float y, float z) {
    D3DXMATRIX m;
    platform::D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

bool PictureNear(std::uint32_t a, std::uint32_t b, int tolerance = 2) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

int PictureLuma(std::uint32_t c) {
    return static_cast<int>(((c >> 16) & 255) * 30 + ((c >> 8) & 255) * 59 + (c & 255) * 11) / 100;
}

class MeshPictureGlTest : public render_test::RenderTest {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        RenderTest::SetUp();
        // The files are written with the tool's plain class; reading makes
        // this test's (registered by each test).
        ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesBegin(root_, "mesh_picture"));
        ASSERT_TRUE(start(640, 480, true));
        ASSERT_EQ(g_pD3DDevice->GetRenderTarget(0, &back_), platform::D3D_OK);
        platform::D3DSURFACE_DESC desc{};
        back_->GetDesc(&desc);
        width_ = desc.Width;
        ASSERT_GE(desc.Width, kSide);
        ASSERT_GE(desc.Height, kSide);
        platform::SetShaderProgramSource(kPictureVertexProgram, kPictureVertexGlsl);
        platform::SetShaderProgramSource(kPicturePixelProgram, kPicturePixelGlsl);
    }
    void TearDown() override {
        if (!d3d9gl::Installed()) return;  // skipped before anything started
        // What the test made goes first, even after a failed assertion.
        for (MeshInstance_c* i : instances_) i->Release();
        instances_.clear();
        if (light_ != nullptr) light_->ReleaseRef();
        light_ = nullptr;
        SceneClassRegistry().DeleteAll();
        for (auto& [permutation, shader] : PictureVertexShaders()) RenderReleaseObject(shader);
        PictureVertexShaders().clear();
        if (PicturePixelShader() != nullptr) RenderReleaseObject(PicturePixelShader());
        PicturePixelShader() = nullptr;
        FXMaterialRegisterClass("k_diffuse", nullptr);
        FXMaterialRegisterClass("FXMaterial_Solid_c", nullptr);
        FXPublishedRegisters() = FXRegisters_t{};
        if (back_ != nullptr) back_->Release();
        scene_test::MeshFilesEnd(root_, files_);
        RenderTest::TearDown();
        d3d9gl::Uninstall();
    }
    void Write(const std::string& name, const std::string& obj, std::int32_t format, std::int32_t bones = 0,
               std::uint32_t extraFlags = 0) {
        scene_test::WriteCmsMesh(root_ + name, obj.c_str(), format, bones, extraFlags);
    }
    // The top-left 128 x 128 pixels as 0x00RRGGBB.
    std::vector<std::uint32_t> Picture() {
        const auto bytes = platform::d3d9null::read_back(back_);
        std::vector<std::uint32_t> out;
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x) {
                std::uint32_t t;
                std::memcpy(&t, &bytes[(static_cast<std::size_t>(y) * width_ + x) * 4], 4);
                out.push_back(t & 0x00FFFFFFu);
            }
        return out;
    }
    // The camera of every picture here: from (0, 0, -10) along +z, over the
    // whole target; gives its view-projection.
    void LookAlongZ(D3DXMATRIX* viewProj) {
        D3DXMATRIX view, projection;
        const platform::D3DXVECTOR3 eye{0, 0, -10}, target{0, 0, 0}, upAxis{0, 1, 0};
        platform::D3DXMatrixLookAtLH(&view, &eye, &target, &upAxis);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 0.9f, 1.0f, 1.0f, 50.0f);
        platform::D3DXMatrixMultiply(viewProj, &view, &projection);
        FXSetViewMatrix(&view);
        FXSetProjectionMatrix(&projection);
        platform::D3DVIEWPORT9 viewport{0, 0, kSide, kSide, 0.0f, 1.0f};
        ASSERT_EQ(g_pD3DDevice->SetViewport(&viewport), platform::D3D_OK);
    }
    // The pixel a world point falls on.
    void Project(const D3DXMATRIX& viewProj, float x, float y, float z, int* px, int* py) const {
        const platform::D3DXVECTOR3 p{x, y, z};
        platform::D3DXVECTOR4 clip;
        platform::D3DXVec3Transform(&clip, &p, &viewProj);
        *px = static_cast<int>(std::floor((clip.x / clip.w + 1.0f) * 0.5f * kSide));
        *py = static_cast<int>(std::floor((1.0f - clip.y / clip.w) * 0.5f * kSide));
    }

    std::string root_;
    bool files_ = false;
    std::vector<MeshInstance_c*> instances_;
    SceneLight_c* light_ = nullptr;
    platform::IDirect3DSurface9* back_ = nullptr;
    std::uint32_t width_ = 0;
};

TEST_F(MeshPictureGlTest, SkinnedInstancedFadingAndSilhouetteMeshes) {
    Write("wall.cms", "v -0.5 -5.5 2\nv 5.5 -5.5 2\nv 5.5 1 2\nv -0.5 1 2\nvn 0 0 -1\nusemtl wall\nf 1//1 2//1 3//1 4//1\n", 9);
    Write("glass.cms", PictureBox("glass", 1.0f, -2.0f, 0.5f, 3.0f, 0.0f, 1.5f), 9);
    Write("hidden.cms", PictureBox("hidden", 3.5f, -4.5f, 3.0f, 5.0f, -3.0f, 4.0f), 9);
    Write("copy.cms", PictureBox("copy", -1, -1, -1, 1, 1, 1), 0, 0, MeshFlag_Instanceable);
    Write("bar.cms", PictureBar(), 5, 3);
    FXMaterialRegisterClass("k_diffuse", &PictureMaterialCreate);
    FXMaterialRegisterClass("FXMaterial_Solid_c", &PictureSolidCreate);
    ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesStart(root_));
    files_ = true;
    ASSERT_NE(dynamic_cast<PictureMaterial_c*>(MeshDrawSolidMaterial()), nullptr)
        << "the solid material comes from the class registered under its name";

    FXTexture_t texture{1, 0};
    const auto make = [this, &texture](const char* name, std::uint32_t flags) {
        MeshInstance_c* i = MeshInstance_c::Create(name, flags);
        EXPECT_NE(i, nullptr) << name;
        if (i != nullptr) {
            instances_.push_back(i);
            for (FXMaterial_c* m : i->mesh->body.materials) m->SetTextureParam(0, &texture);
        }
        return i;
    };
    MeshInstance_c* wall = make("wall.cms", 0);
    MeshInstance_c* glass = make("glass.cms", 0);
    MeshInstance_c* hidden = make("hidden.cms", 0);
    MeshInstance_c* copies = make("copy.cms", 4);
    MeshInstance_c* bar = make("bar.cms", 0);
    ASSERT_TRUE(wall && glass && hidden && copies && bar);
    ASSERT_TRUE(copies->mesh->body.flags & MeshFlag_Instanced);

    // Twelve copies, 0.3 wide: nine in a grid above the wall, three far
    // to the left of the view.
    for (int k = 0; k < 12; ++k) {
        D3DXMATRIX m;
        platform::D3DXMatrixScaling(&m, 0.3f, 0.3f, 0.3f);
        const float x = k < 9 ? 1.0f + float(k % 3) : -40.0f - float(k);
        const float y = k < 9 ? 2.0f + float(k / 3) : 2.0f;
        m._41 = x;
        m._42 = y;
        m._43 = 0.0f;
        copies->SetPaletteEntry(k, &m);
    }
    ASSERT_EQ(copies->paletteEntriesUsed, 12);

    // The bar: bone 1 as it stands, bone 2 turned by -90 degrees about z
    // around the joint at y = 2; the whole turned by 45 degrees about y and
    // stood at (-3, -4, 0).
    D3DXMATRIX identity, bend, turn, yaw, world;
    platform::D3DXMatrixIdentity(&identity);
    platform::D3DXMatrixRotationZ(&turn, -1.5707964f);
    const D3DXMATRIX down = PictureTranslation(0, -2, 0), up = PictureTranslation(0, 2, 0);
    D3DXMATRIX t;
    platform::D3DXMatrixMultiply(&t, &down, &turn);
    platform::D3DXMatrixMultiply(&bend, &t, &up);
    platform::D3DXMatrixRotationY(&yaw, 0.7853982f);
    const D3DXMATRIX place = PictureTranslation(-3, -4, 0);
    platform::D3DXMatrixMultiply(&world, &yaw, &place);
    bar->SetPaletteEntry(1, &identity);
    bar->SetPaletteEntry(2, &bend);
    bar->SetTransform(&world, nullptr);

    // One white omni light on the bar's left, in front of it.
    SceneClassRegistry().DeleteAll();
    new SceneObjectClass_Light_c(SceneClassRegistry().NextClassIndex(), &SceneClassRegistry());
    auto* light = light_ = new SceneLight_c(Vec4_t{-8.0f, -3.0f, -5.0f, 1.0f}, 12.0f);
    light->colour = 0xFFFFFFFFu;
    light->description2 = 1.0f;
    light->flicker = 0.0f;
    const SceneLight_c* lights[1] = {light};
    bar->SetLights(1, lights);

    glass->SetFade(0.75f);
    ASSERT_EQ(glass->GetInstanceAlpha(), 191u);

    D3DXMATRIX viewProj;
    ASSERT_NO_FATAL_FAILURE(LookAlongZ(&viewProj));
    Frustum_t volume;
    volume.FromMatrix(&viewProj);
    RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF202020u, 1.0f, 0);

    MeshQueueBeginFrame(false);
    MeshQueueSetCullVolume(&volume, false, nullptr);
    for (MeshInstance_c* i : {wall, glass, copies, bar}) EXPECT_FALSE(i->Draw(0, 0));
    EXPECT_FALSE(hidden->Draw(0x01000000u | 0xFFFF00u, 0));
    EXPECT_EQ(copies->entryMask, 0x1FFu) << "the three copies outside the view are culled";
    const MeshQueueCounts_t counts = MeshQueueGetCounts();
    EXPECT_EQ(counts.objects, 1) << "the fading cube is the one blended object";
    EXPECT_EQ(counts.highlight, 1);

    const std::size_t from = calls().size();
    MeshDrawBegin();
    MeshQueueFlushOpaque();
    MeshQueueFlushBlended(true);
    MeshQueueFlushHighlight(true);
    MeshDrawEnd();
    // Nine copies of twelve triangles in one draw.
    int copyDraws = 0;
    for (std::size_t k = from; k < calls().size(); ++k)
        copyDraws += calls()[k].rfind("DrawIndexedPrimitive(4", 0) == 0 && calls()[k].find(", 108)") != std::string::npos;
    EXPECT_EQ(copyDraws, 1);
    const std::vector<std::uint32_t> seen = Picture();
    const auto at = [&seen](int x, int y) { return seen[static_cast<std::size_t>(y) * kSide + x]; };

    // Invariants. The bar's face turned to the light is brighter than the
    // face turned away (the lower part's two visible sides).
    int lx, ly, fx, fy;
    {
        // Face centres of the lower part (mesh y = 1): the -z side and the
        // +x side, through the bar's world matrix.
        const auto worldPoint = [&world](float x, float y, float z, float* out) {
            const platform::D3DXVECTOR3 p{x, y, z};
            platform::D3DXVECTOR4 w;
            platform::D3DXVec3Transform(&w, &p, &world);
            out[0] = w.x;
            out[1] = w.y;
            out[2] = w.z;
        };
        float lit[3], far[3];
        worldPoint(0.0f, 1.0f, -0.4f, lit);
        worldPoint(0.4f, 1.0f, 0.0f, far);
        Project(viewProj, lit[0], lit[1], lit[2], &lx, &ly);
        Project(viewProj, far[0], far[1], far[2], &fx, &fy);
    }
    EXPECT_GT(PictureLuma(at(lx, ly)), PictureLuma(at(fx, fy)) + 40)
        << std::hex << at(lx, ly) << " lit, " << at(fx, fy) << " turned away";
    EXPECT_NE(at(fx, fy), 0x202020u) << "the far face is drawn (ambient)";
    // The upper part follows bone 2: mesh (0, 3.5, 0) is drawn where the
    // bend puts it, and nothing stands where it was.
    {
        const platform::D3DXVECTOR3 arm{0.0f, 3.5f, 0.0f};
        platform::D3DXVECTOR4 bent, w;
        platform::D3DXVec3Transform(&bent, &arm, &bend);
        const platform::D3DXVECTOR3 b3{bent.x, bent.y, bent.z};
        platform::D3DXVec3Transform(&w, &b3, &world);
        int ax, ay;
        Project(viewProj, w.x, w.y, w.z, &ax, &ay);
        const std::uint32_t armPixel = at(ax, ay);
        EXPECT_NE(armPixel, 0x202020u) << "the arm bent by bone 2 at " << ax << "," << ay;
        int sx, sy;  // where the unbent arm would stand: background
        const platform::D3DXVECTOR3 straight{0.0f, 3.5f, 0.0f};
        platform::D3DXVec3Transform(&w, &straight, &world);
        Project(viewProj, w.x, w.y, w.z, &sx, &sy);
        EXPECT_EQ(at(sx, sy), 0x202020u) << "nothing where the arm would stand unbent, " << sx << "," << sy;
    }
    // Nine copies drawn, each green at its centre; the culled ones nowhere.
    for (int k = 0; k < 9; ++k) {
        int cx, cy;
        Project(viewProj, 1.0f + float(k % 3), 2.0f + float(k / 3), -0.3f, &cx, &cy);
        EXPECT_TRUE(PictureNear(at(cx, cy), 0x33CC4Du, 3)) << "copy " << k << std::hex << " " << at(cx, cy);
    }
    // Silhouette: the hidden box's pixels over the wall are black.
    int hx0, hy0, hx1, hy1;
    Project(viewProj, 3.5f, -3.0f, 3.0f, &hx0, &hy0);
    Project(viewProj, 5.0f, -4.5f, 3.0f, &hx1, &hy1);
    int black = 0;
    for (int y = hy0 + 2; y <= hy1 - 2; ++y)
        for (int x = hx0 + 2; x <= hx1 - 2; ++x) {
            EXPECT_EQ(at(x, y), 0u) << "silhouette at " << x << "," << y;
            ++black;
        }
    EXPECT_GT(black, 16);
    // The fading cube: uniform where its faces overlap, one layer of 191 of
    // glass over the wall.
    int gx0, gy0, gx1, gy1;
    Project(viewProj, 1.0f, 0.0f, 0.5f, &gx0, &gy0);
    Project(viewProj, 3.0f, -2.0f, 0.5f, &gx1, &gy1);
    const float a = 191.0f / 255.0f;
    const auto mix = [a](float glassC, float wallC) {
        return static_cast<std::uint32_t>(std::lround((glassC * a + wallC * (1.0f - a)) * 255.0f));
    };
    const std::uint32_t expected = mix(0.1f, 0.5f) << 16 | mix(0.2f, 0.5f) << 8 | mix(1.0f, 0.5f);
    int glassPixels = 0;
    for (int y = gy0 + 2; y <= gy1 - 2; ++y)
        for (int x = gx0 + 2; x <= gx1 - 2; ++x) {
            EXPECT_TRUE(PictureNear(at(x, y), expected, 2))
                << "glass at " << x << "," << y << std::hex << ": " << at(x, y) << " wanted " << expected;
            ++glassPixels;
        }
    EXPECT_GT(glassPixels, 64);

    // The reference picture: channels within 2, or the colour found in the
    // 3 x 3 neighbourhood on both sides (an edge one pixel aside); at most
    // 0.5 % of the pixels beyond that.
    const std::string golden = golden_picture::source_path("tests/engine/qvt/scene/golden/mesh_picture_128.png");
    if (golden_picture::update_wanted()) {
        ASSERT_TRUE(golden_picture::write(golden, seen, kSide, kSide));
    } else {
        const std::vector<std::uint32_t> want = golden_picture::read(golden, kSide, kSide);
        ASSERT_FALSE(want.empty());
        const auto around = [](const std::vector<std::uint32_t>& picture, int x, int y, std::uint32_t colour) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= int(kSide) || ny >= int(kSide)) continue;
                    if (PictureNear(picture[static_cast<std::size_t>(ny) * kSide + nx], colour)) return true;
                }
            return false;
        };
        int wrong = 0;
        for (int y = 0; y < int(kSide); ++y)
            for (int x = 0; x < int(kSide); ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kSide + x;
                if (!PictureNear(seen[i], want[i]) && !(around(seen, x, y, want[i]) && around(want, x, y, seen[i])))
                    ++wrong;
            }
        const int allowed = int(kSide * kSide) / 200;
        if (wrong > allowed) {
            const std::string base = testing::TempDir() + "mesh_picture.png";
            golden_picture::write(base, seen, kSide, kSide);
            ADD_FAILURE() << wrong << " pixels unlike the reference (" << allowed << " allowed); seen in " << base;
        }
    }
}

// An instance's clip plane (world space) cuts it on the device: the plane
// goes to clip space through the view-projection, the program's clip
// distance keeps the side where the plane's value is not negative.
TEST_F(MeshPictureGlTest, AClipPlaneCutsTheInstance) {
    Write("wall.cms", "v -4 -4 2\nv 4 -4 2\nv 4 4 2\nv -4 4 2\nvn 0 0 -1\nusemtl wall\nf 1//1 2//1 3//1 4//1\n", 9);
    FXMaterialRegisterClass("k_diffuse", &PictureMaterialCreate);
    ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesStart(root_));
    files_ = true;
    MeshInstance_c* wall = MeshInstance_c::Create("wall.cms", 0);
    ASSERT_NE(wall, nullptr);
    instances_.push_back(wall);
    FXTexture_t texture{1, 0};
    for (FXMaterial_c* m : wall->mesh->body.materials) m->SetTextureParam(0, &texture);

    D3DXMATRIX viewProj;
    ASSERT_NO_FATAL_FAILURE(LookAlongZ(&viewProj));

    // Keep x <= 1, then y >= -1; none: the whole wall.
    Plane_t keepLeft{-1.0f, 0.0f, 0.0f, 1.0f}, keepTop{0.0f, 1.0f, 0.0f, 1.0f};
    struct ClipCase {
        Plane_t* plane;
        float x, y;  // a world point on the wall
        bool drawn;
    };
    const ClipCase cases[] = {
        {&keepLeft, -2.0f, 0.0f, true}, {&keepLeft, 3.0f, 0.0f, false}, {&keepTop, 0.0f, 2.0f, true},
        {&keepTop, 0.0f, -3.0f, false}, {nullptr, 3.0f, -3.0f, true},
    };
    for (const ClipCase& c : cases) {
        wall->clipPlane = c.plane;
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF202020u, 1.0f, 0);
        MeshDrawBegin();
        MeshDrawInstanceImmediateNoAnim(wall, false);
        MeshDrawEnd();
        const std::vector<std::uint32_t> seen = Picture();
        int px, py;
        Project(viewProj, c.x, c.y, 2.0f, &px, &py);
        const std::uint32_t pixel = seen[static_cast<std::size_t>(py) * kSide + px];
        EXPECT_EQ(PictureNear(pixel, 0x808080u), c.drawn) << c.x << "," << c.y << std::hex << " " << pixel;
        EXPECT_EQ(pixel == 0x202020u, !c.drawn) << c.x << "," << c.y;
    }
    wall->clipPlane = nullptr;
}

}  // namespace mesh_picture_gl_test

namespace mesh_picture_gl_test {

// Two fragments of one mesh, each over its own vertices: the second draws
// from its first vertex on (the device's base vertex), not from vertex 0.
TEST_F(MeshPictureGlTest, EachFragmentDrawsItsOwnVertices) {
    Write("pair.cms",
          "v -4 -4 2\nv -1 -4 2\nv -1 4 2\nv -4 4 2\nv 1 -4 2\nv 4 -4 2\nv 4 4 2\nv 1 4 2\nvn 0 0 -1\n"
          "usemtl left\nf 1//1 2//1 3//1 4//1\nusemtl right\nf 5//1 6//1 7//1 8//1\n",
          9);
    FXMaterialRegisterClass("k_diffuse", &PictureMaterialCreate);
    ASSERT_NO_FATAL_FAILURE(scene_test::MeshFilesStart(root_));
    files_ = true;
    MeshInstance_c* pair = MeshInstance_c::Create("pair.cms", 0);
    ASSERT_NE(pair, nullptr);
    instances_.push_back(pair);
    ASSERT_EQ(pair->mesh->FragmentCount(), 2);
    ASSERT_NE(pair->mesh->body.fragments[1].firstVertex, 0u) << "the case needs a base vertex";
    FXTexture_t texture{1, 0};

    D3DXMATRIX viewProj;
    ASSERT_NO_FATAL_FAILURE(LookAlongZ(&viewProj));
    // A material without its main texture draws nothing: each mask bit gives
    // one fragment's material its texture.
    for (const std::uint32_t drawn : {1u, 2u, 3u}) {
        for (std::uint32_t f = 0; f < 2; ++f)
            pair->mesh->body.materials[pair->mesh->body.fragments[f].material]->SetTextureParam(
                0, (drawn & (1u << f)) != 0 ? &texture : nullptr);
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF202020u, 1.0f, 0);
        MeshDrawBegin();
        MeshDrawInstanceImmediateNoAnim(pair, false);
        MeshDrawEnd();
        const std::vector<std::uint32_t> seen = Picture();
        struct Spot {
            float x;
            bool lit;
        };
        for (const Spot& s : {Spot{-2.5f, (drawn & 1u) != 0}, {0.0f, false}, {2.5f, (drawn & 2u) != 0}}) {
            int px, py;
            Project(viewProj, s.x, 0.0f, 2.0f, &px, &py);
            const std::uint32_t pixel = seen[static_cast<std::size_t>(py) * kSide + px];
            EXPECT_EQ(pixel != 0x202020u, s.lit) << "fragments " << drawn << " at x " << s.x << std::hex << " " << pixel;
        }
    }
}

}  // namespace mesh_picture_gl_test
