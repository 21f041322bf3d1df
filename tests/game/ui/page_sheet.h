// A page sheet for the books' pictures on the OpenGL renderer (Mesa's
// llvmpipe): a flat skinned sheet our ".cms" tool writes from an OBJ text
// with texture coordinates, every vertex on the sheet's one bone, placed
// so that under the turn's sheet projection it covers a chosen rectangle
// of the GUI and shows the part of the page canvas that lies there; a
// turning animation that swings that bone about the spine (the sheet's
// left edge) by 180 degrees over its frames; and the sheet's material
// "k_diffuse" with a GLSL program pair that places the skinned vertices
// through the bone rows and world rows the mesh drawing fills and draws
// the material's "texDiffuse" texture, texels of alpha below one half
// left out.
#pragma once

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/animation.h"
#include "engine/qvt/scene/mesh_file.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "game/ui/forms/page_turn.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/d3d9_base/d3dx_math.h"
#include "tools/cms/cms_tool.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace page_sheet {

constexpr platform::DWORD kVertexProgram = 0x7E5731;
constexpr platform::DWORD kPixelProgram = 0x7E5732;
// Frames of the turn (at the view's 30 a second, played at double speed).
constexpr float kTurnFrames = 12.0f;
constexpr float kPi = 3.14159265358979f;

// View-projection c0-c3, world c15-c18, the bone rows from c48 (the slot
// bytes hold three times the slot); skinned positions unpacked as c / 512;
// texture coordinates stored as u * 2048.
inline const char* const kVertexGlsl = R"(
vec4 rows4(vec4 v, int r) { return vec4(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2]), dot(v, c[r + 3])); }
vec3 rows3(vec4 v, int r) { return vec3(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2])); }
void program() {
  vec4 local = vec4(a_pos.xyz / 512.0, 1.0);
  vec4 slots = floor(a_tex2.zyxw * 255.0 + 0.5);
  vec4 weights = a_tex1.zyxw;
  vec3 p = vec3(0.0);
  for (int i = 0; i < 4; ++i) p += weights[i] * rows3(local, 48 + int(slots[i]));
  oPos = rows4(rows4(vec4(p, 1.0), 15), 0);
  oT0 = vec4(a_tex0.xy / 2048.0, 0.0, 1.0);
})";

inline const char* const kPixelGlsl = R"(
uniform sampler2D s0;
vec4 program() {
  vec4 t = texture(s0, T0.xy);
  if (t.a < 0.5) discard;
  return vec4(t.rgb, 1.0);
})";

// The programs of each permutation, made at first use.
inline std::map<std::uint32_t, RenderVertexShader_c*>& vertex_shaders() {
    static std::map<std::uint32_t, RenderVertexShader_c*> shaders;
    return shaders;
}
inline RenderPixelShader_c*& pixel_shader() {
    static RenderPixelShader_c* shader = nullptr;
    return shader;
}

class sheet_material_c final : public FXMaterial_c {
public:
    ~sheet_material_c() override { hold(nullptr); }
    const char* GetClassName() const override { return "k_diffuse"; }
    FXMaterial_c* Clone() const override {
        auto* m = new sheet_material_c;
        m->AssignBase(*this);
        m->hold(texture_);
        return m;
    }
    void SetParamTexture(const char* constant, RenderTextureObject_c* texture) override {
        if (std::strcmp(constant, "texDiffuse") == 0) hold(texture);
    }
    // The mesh drawing draws nothing without a main texture.
    const FXTexture_t* GetMainTexture() const override { return texture_ != nullptr ? &main_ : nullptr; }
    void SelectShaders(std::int32_t, std::uint32_t permutation) override {
        RenderVertexShader_c*& vs = vertex_shaders()[permutation];
        if (vs == nullptr)
            vs = RenderVertexShader_c::Create(
                platform::MakeShaderTokens(0xFFFE0200u, kVertexProgram, permutation).data(), true);
        RenderPixelShader_c*& ps = pixel_shader();
        if (ps == nullptr)
            ps = RenderPixelShader_c::Create(platform::MakeShaderTokens(0xFFFF0200u, kPixelProgram, 0).data(), true);
        vs->Bind();
        ps->Bind();
        FXPublishedRegisters() = FXRegisters_t{48, -1, -1};
    }
    void SetMaterialConstants(std::int32_t) override {}
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t) override {
        if (texture_ == nullptr) return;
        texture_->SetTexture(0);
        RenderSetTextureFilter(0, 1);
        RenderSetSamplerState(0, platform::D3DSAMP_ADDRESSU, platform::D3DTADDRESS_CLAMP);
        RenderSetSamplerState(0, platform::D3DSAMP_ADDRESSV, platform::D3DTADDRESS_CLAMP);
    }
    void CommonSetup(std::int32_t, std::uint32_t) override {
        // The sheet shows both faces as it turns; opaque, depth tested and
        // written whatever states the GUI left.
        RenderSetRenderState(platform::D3DRS_CULLMODE, 1);
        RenderSetRenderState(platform::D3DRS_ALPHABLENDENABLE, 0);
        RenderSetRenderState(platform::D3DRS_ZENABLE, 1);
        RenderSetRenderState(platform::D3DRS_ZWRITEENABLE, 1);
        RenderSetRenderState(platform::D3DRS_ZFUNC, platform::D3DCMP_LESSEQUAL);
    }
    RenderTextureObject_c* texture() const { return texture_; }

private:
    void hold(RenderTextureObject_c* texture) {
        if (texture != nullptr) texture->addRef();
        if (texture_ != nullptr) RenderReleaseObject(texture_);
        texture_ = texture;
        main_ = FXTexture_t{static_cast<std::uint16_t>(texture != nullptr ? texture->id() : 0u), 0};
    }
    RenderTextureObject_c* texture_ = nullptr;
    FXTexture_t main_{};
};

inline FXMaterial_c* create_material() { return new sheet_material_c; }

// Registers the programs' texts and the material class; the meshes read
// afterwards make this material.
inline void install() {
    platform::SetShaderProgramSource(kVertexProgram, kVertexGlsl);
    platform::SetShaderProgramSource(kPixelProgram, kPixelGlsl);
    FXMaterialRegisterClass("k_diffuse", &create_material);
}

// Releases the programs and the class (after the meshes are gone).
inline void uninstall() {
    for (auto& [permutation, shader] : vertex_shaders()) RenderReleaseObject(shader);
    vertex_shaders().clear();
    if (pixel_shader() != nullptr) RenderReleaseObject(pixel_shader());
    pixel_shader() = nullptr;
    FXMaterialRegisterClass("k_diffuse", nullptr);
    FXPublishedRegisters() = FXRegisters_t{};
}

// The turn: bone 1 (the sheet's bone) swings about the y axis, from flat at
// frame 0 to turned over at the last frame, the free edge coming towards
// the viewer; played once.
class turn_animation_c final : public Animation_c {
public:
    turn_animation_c() { frameRate = 30.0f; }
    bool Advance(double dt) override {
        frame += static_cast<float>(dt * frameRate);
        if (frame < kTurnFrames) return true;
        frame = kTurnFrames;
        return false;
    }
    BoneTransform_t* GetTransform(BoneTransform_t* out, std::int32_t bone) override {
        const float angle = bone == 1 ? -kPi * frame / kTurnFrames : 0.0f;
        out->rotation[0] = 0.0f;
        out->rotation[1] = std::sin(angle * 0.5f);
        out->rotation[2] = 0.0f;
        out->rotation[3] = std::cos(angle * 0.5f);
        out->translation[0] = out->translation[1] = out->translation[2] = 0.0f;
        out->stepFlag = 0;
        return out;
    }
    std::int32_t GetFrameCount() override { return static_cast<std::int32_t>(kTurnFrames); }
    std::int32_t GetBoneCount() override { return 2; }
    const char* GetName() override { return "turn"; }
    Animation_c* Clone() override { return nullptr; }
    AnimationData_i* GetData() override { return nullptr; }
    std::int32_t GetKind() override { return 0; }
    const BoundingBox_t* GetBox() override { return nullptr; }
};

class turn_data_c final : public AnimationData_i {
public:
    Animation_c* CreateInstance() override { return new turn_animation_c; }
    bool Serialize(Serializeable_c*) override { return false; }
};

inline AnimationData_i* load_turn(const char*) { return new turn_data_c; }

// The sheet's rectangle in GUI units (x0, y0) .. (x1, y1), its spine at x0,
// seen from the sheet's point (px, py); the page canvas puts the GUI point
// (gx, gy) of the page at (gx + cx, gy + cy) of its 1024 x 1024 units.
struct placement_s {
    float x0, y0, x1, y1;
    float px, py;
    float cx, cy;
};

// The OBJ text of that sheet for the projection the turn gives the sheet
// (`page_turn_c::sheet_projection` at the GUI size gw x gh): a quad on one
// bone, skinned format 5, two bones (the root and the sheet's).
inline std::string sheet_obj(const placement_s& p, float gw, float gh) {
    platform::D3DXMATRIX m;
    page_turn_c::sheet_projection(m, nullptr, gw, gh);
    // GUI units -> clip units -> mesh units, relative to the sheet's point
    // (clip y up).
    const auto mx = [&](float x) { return (x - p.px) * 2.0f / gw / m.m[0][0]; };
    const auto my = [&](float y) { return -(y - p.py) * 2.0f / gh / m.m[1][1]; };
    const auto u = [&](float x) { return (x + p.cx) / static_cast<float>(page_turn_c::kCanvasSize); };
    const auto v = [&](float y) { return (y + p.cy) / static_cast<float>(page_turn_c::kCanvasSize); };
    char text[1024];
    std::snprintf(text, sizeof text,
                  "vb 0 0 0 0 255 0 0 0\nv %g %g 0\nvb 0 0 0 0 255 0 0 0\nv %g %g 0\n"
                  "vb 0 0 0 0 255 0 0 0\nv %g %g 0\nvb 0 0 0 0 255 0 0 0\nv %g %g 0\n"
                  "vt %g %g\nvt %g %g\nvt %g %g\nvt %g %g\nvn 0 0 -1\nusemtl page\n"
                  "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n",
                  mx(p.x0), my(p.y1), mx(p.x1), my(p.y1), mx(p.x1), my(p.y0), mx(p.x0), my(p.y0), u(p.x0), v(p.y1),
                  u(p.x1), v(p.y1), u(p.x1), v(p.y0), u(p.x0), v(p.y0));
    return text;
}

// Writes the sheet's two meshes ("pages_ab.cms" and its back) where
// `path_of` puts a file, registers them, installs the material and the
// turning animation and draws the meshes whole (no global fade). Returns
// what went wrong, empty when all is in place.
inline std::string install_sheet_files(const placement_s& p, float gw, float gh,
                                       const std::function<std::string(const char*)>& path_of) {
    CmsForcePlainMaterialClass("k_diffuse");
    CmsOptions_t options;
    options.format = 5;
    options.bones = 2;
    MeshFileBody_t body;
    MeshFileMemory_c data;
    std::string error;
    if (!CmsBuildFromObj(sheet_obj(p, gw, gh), options, body, data, error)) return error;
    for (const char* name : {"pages_ab.cms", "pages_ab_back.cms"}) {
        const std::string path = path_of(name);
        if (!CmsWriteFile(path, kMeshFileVersion, body, data)) return "cannot write " + path;
        if (!FileAddOneFile(path.c_str())) return "cannot register " + path;
    }
    install();
    MeshStartup();
    AnimationSetLoader(".bsa", &load_turn);
    AnimationPreferPacked() = false;
    g_meshGlobalOpacity = 1.0f;
    return {};
}

}  // namespace page_sheet
