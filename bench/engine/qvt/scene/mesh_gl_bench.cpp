// Triangles per second on the OpenGL renderer (Mesa's llvmpipe without a
// window system): sixteen instances of a 2048-triangle grid drawn through the
// mesh queues with a vertex program, against the same triangles sent through
// immediate drawing (fixed function, batches of 8192 vertices). Both draw
// into a 256 x 256 target, so the renderer's read-back after each draw is
// part of both figures.
#include "bench/engine/qvt/render/bench_device.h"
#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/kernel/console/console_module.h"
#include "engine/qvt/kernel/data/extcon.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/scene/mesh.h"
#include "engine/qvt/scene/mesh_draw.h"
#include "engine/qvt/scene/mesh_instance.h"
#include "engine/qvt/scene/mesh_queue.h"
#include "engine/qvt/scene/mesh_startup.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tools/cms/cms_tool.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Draws the same triangles by two routes on the OpenGL device and reports a rate for each.
// GlBenchScene does the setting up: it installs the device, writes a grid as a mesh file in a
// temporary folder, loads it back as instances, and keeps the grid's corners and the world
// matrices for the immediate route. The material binds two small programs, held in globals that
// the scene's destructor releases and clears. Each benchmark makes its own scene and goes on only
// if ok is set, which happens at the very end of the constructor.
constexpr int kGlBenchGrid = 32;  // quads a side: 2048 triangles
constexpr int kGlBenchInstances = 16;
// Each number is used twice, in the shader tokens and in SetShaderProgramSource; the two uses must
// agree for the GLSL text to be found.
constexpr platform::DWORD kGlBenchVertexProgram = 0x7E5711;
constexpr platform::DWORD kGlBenchPixelProgram = 0x7E5712;

// World at 15-18 and view-projection at 0-3 (rows of their transposes), a
// flat colour.
const char* const kGlBenchVertexGlsl = R"(
vec4 rows4(vec4 v, int r) { return vec4(dot(v, c[r]), dot(v, c[r + 1]), dot(v, c[r + 2]), dot(v, c[r + 3])); }
void program() {
  oPos = rows4(rows4(vec4(a_pos.xyz, 1.0), 15), 0);
  oD0 = vec4(0.2, 0.7, 0.4, 1.0);
})";
const char* const kGlBenchPixelGlsl = R"(
vec4 program() { return D0; })";

// Shared by the materials of a scene and null until the first SelectShaders. The destructor sets
// them back to null, so the next scene makes new ones on its own device.
RenderVertexShader_c* g_glBenchVs = nullptr;
RenderPixelShader_c* g_glBenchPs = nullptr;

// The benchmark's own mesh material: binds the two programs.
class GlBenchMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_diffuse"; }
    FXMaterial_c* Clone() const override {
        auto* m = new GlBenchMaterial_c;
        m->AssignBase(*this);
        return m;
    }
    // Creates the shaders on first use, when the device is sure to exist, and binds them on each
    // call.
    void SelectShaders(std::int32_t, std::uint32_t) override {
        if (g_glBenchVs == nullptr)
            g_glBenchVs = RenderVertexShader_c::Create(
                platform::MakeShaderTokens(0xFFFE0200u, kGlBenchVertexProgram, 0).data(), true);
        if (g_glBenchPs == nullptr)
            g_glBenchPs = RenderPixelShader_c::Create(
                platform::MakeShaderTokens(0xFFFF0200u, kGlBenchPixelProgram, 0).data(), true);
        g_glBenchVs->Bind();
        g_glBenchPs->Bind();
        FXPublishedRegisters() = FXRegisters_t{48, -1, -1};
    }
    // This and the next two overrides are empty because the programs read no material constant,
    // object constant or texture: the position goes through c[15..18] and c[0..3], and the colour
    // is fixed.
    void SetMaterialConstants(std::int32_t) override {}
    void SetObjectConstants(std::int32_t, const FXObjectParams_t&) override {}
    void SetTextures(std::int32_t) override {}
    // 1 is D3DCULL_NONE, so the winding of the grid's triangles can't make them vanish.
    void CommonSetup(std::int32_t, std::uint32_t) override { RenderSetRenderState(platform::D3DRS_CULLMODE, 1); }
};

// Any early return in the constructor leaves ok false. installed is kept apart from it, because a
// scene that failed later on still has to uninstall the device layer.
struct GlBenchScene {
    GlBenchScene() {
        if (!platform::d3d9gl::Install(&why)) return;
        installed = true;
        device = std::make_unique<render_bench::BenchDevice>(256, 256);
        if (!device->ok) return;
        std::string pattern = (std::filesystem::temp_directory_path() / "mesh_gl_bench_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards. On failure root stays empty, which the destructor tests before it deletes
        // anything.
        root = mkdtemp(pattern.data()) != nullptr ? pattern + "/" : std::string();
        ConsoleResetTables();
        ModuleExtCon_c::ClearCommands();
        ModuleConsole_c::Instance()->Initialize();
        // The grid in the x-y plane, 0 .. 1 a side, and its triangles for
        // the immediate path.
        std::string obj;
        for (int y = 0; y <= kGlBenchGrid; ++y)
            for (int x = 0; x <= kGlBenchGrid; ++x)
                obj += "v " + std::to_string(float(x) / kGlBenchGrid) + " " + std::to_string(float(y) / kGlBenchGrid) +
                       " 0\n";
        obj += "usemtl grid\n";
        // Numbers vertices row by row with 33 to a row, one more than the quads: vertex(1, 1) is
        // 34.
        const auto vertex = [](int x, int y) { return y * (kGlBenchGrid + 1) + x; };
        for (int y = 0; y < kGlBenchGrid; ++y)
            for (int x = 0; x < kGlBenchGrid; ++x) {
                const int a = vertex(x, y), b = vertex(x + 1, y), c = vertex(x + 1, y + 1), d = vertex(x, y + 1);
                // OBJ counts vertices from 1. The first quad has a = 0, b = 1, c = 34, d = 33, so
                // its faces are "1 2 35" and "1 35 34".
                obj += "f " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " + std::to_string(c + 1) + "\n";
                obj += "f " + std::to_string(a + 1) + " " + std::to_string(c + 1) + " " + std::to_string(d + 1) + "\n";
                // Undoes the numbering to get the corner's place: 34 gives 34 % 33 = 1 and 34 / 33
                // = 1, thus (1/32, 1/32). The corner order matches the two faces above.
                for (int v : {a, b, c, a, c, d})
                    triangles.push_back({float(v % (kGlBenchGrid + 1)) / kGlBenchGrid,
                                         float(v / (kGlBenchGrid + 1)) / kGlBenchGrid});
            }
        CmsRegisterMaterialClass("k_diffuse");
        CmsOptions_t options;
        options.format = 9;
        MeshFileBody_t body;
        MeshFileMemory_c data;
        std::string error;
        if (!CmsBuildFromObj(obj, options, body, data, error) ||
            !CmsWriteFile(root + "grid.cms", kMeshFileVersion, body, data))
            return;
        // Has to follow the writing of the file and come before the first MeshInstance_c::Create,
        // so that loading finds this factory under the name. The cast gives the lambda the return
        // type a factory needs.
        FXMaterialRegisterClass("k_diffuse", [] { return static_cast<FXMaterial_c*>(new GlBenchMaterial_c); });
        platform::SetShaderProgramSource(kGlBenchVertexProgram, kGlBenchVertexGlsl);
        platform::SetShaderProgramSource(kGlBenchPixelProgram, kGlBenchPixelGlsl);
        FileSetDataRoot(root.c_str());
        ModuleFile_c::Instance()->Initialize();
        MeshStartup();
        // Full opacity for the run, as only the opaque queue is flushed; the destructor sets 0.75
        // again.
        g_meshGlobalOpacity = 1.0f;
        for (int k = 0; k < kGlBenchInstances; ++k) {
            MeshInstance_c* instance = MeshInstance_c::Create("grid.cms", 0);
            if (instance == nullptr) return;
            for (FXMaterial_c* m : instance->mesh->body.materials) m->SetTextureParam(0, &texture);
            // Lays the unit grids out four by four: k = 5 goes to (-1, -1), and together they
            // cover -2 to 2 on both axes. From 6 units away, a field of view of 1 radian shows
            // about 3.28 to each side, so all sixteen are in view.
            platform::D3DXMatrixTranslation(&worlds[k], -2.0f + float(k % 4), -2.0f + float(k / 4), 0.0f);
            instance->SetTransform(&worlds[k], nullptr);
            instances.push_back(instance);
        }
        const platform::D3DXVECTOR3 eye{0, 0, -6}, at{0, 0, 0}, up{0, 1, 0};
        platform::D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        platform::D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 50.0f);
        D3DXMATRIX viewProj;
        platform::D3DXMatrixMultiply(&viewProj, &view, &projection);
        volume.FromMatrix(&viewProj);
        FXSetViewMatrix(&view);
        FXSetProjectionMatrix(&projection);
        DrawCreateBuffers();
        ok = true;
    }
    // Takes things down in reverse: instances before the mesh system, shaders and draw buffers
    // before the device, the device before Uninstall. If the device was never made or isn't ok,
    // just the last two steps run.
    ~GlBenchScene() {
        if (!installed) return;
        if (device && device->ok) {
            for (MeshInstance_c* i : instances) i->Release();
            MeshShutdown();
            MeshInstanceFreePools();
            if (g_glBenchVs != nullptr) RenderReleaseObject(g_glBenchVs);
            if (g_glBenchPs != nullptr) RenderReleaseObject(g_glBenchPs);
            g_glBenchVs = nullptr;
            g_glBenchPs = nullptr;
            FXMaterialRegisterClass("k_diffuse", nullptr);
            DrawReleaseBuffers();
            ModuleFile_c::Instance()->Shutdown();
            ModuleConsole_c::Instance()->Shutdown();
            ModuleExtCon_c::ClearCommands();
            g_meshGlobalOpacity = 0.75f;
            if (!root.empty()) std::filesystem::remove_all(root);
        }
        device.reset();
        platform::d3d9gl::Uninstall();
    }

    std::string why;
    bool installed = false;
    bool ok = false;
    // A pointer, because the device must be created after Install and destroyed before Uninstall,
    // not at the usual time for a member.
    std::unique_ptr<render_bench::BenchDevice> device;
    std::string root;
    FXTexture_t texture{1, 0};
    std::vector<MeshInstance_c*> instances;
    struct Corner {
        float x, y;
    };
    std::vector<Corner> triangles;  // three corners a triangle, in grid space
    // Kept so that the immediate route can place its triangles with the same matrices as the
    // instances.
    D3DXMATRIX worlds[kGlBenchInstances];
    D3DXMATRIX view, projection;
    Frustum_t volume;
};

void BM_GlTrianglesMeshPath(benchmark::State& state) {
    GlBenchScene scene;
    // why holds a reason only if Install failed; later failures share the general message.
    if (!scene.ok) return state.SkipWithError(scene.installed ? "no device or mesh" : scene.why.c_str());
    for (auto _ : state) {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        MeshQueueBeginFrame(false);
        MeshQueueSetCullVolume(&scene.volume, false, nullptr);
        for (MeshInstance_c* i : scene.instances) i->Draw(0, 0);
        MeshDrawBegin();
        MeshQueueFlushOpaque();
        MeshDrawEnd();
        // The logs grow with every recorded call, so they are emptied each frame to keep memory
        // use level over a long run.
        platform::d3d9null::call_log().clear();
        FXCallLog().clear();
    }
    // 6144 corners make 2048 triangles, times 16 instances: 32,768 a frame.
    const double triangles = double(scene.triangles.size() / 3) * kGlBenchInstances;
    state.counters["triangles"] = triangles;
    state.counters["triangles_per_s"] = benchmark::Counter(triangles * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlTrianglesMeshPath)->Unit(benchmark::kMillisecond);

void BM_GlTrianglesImmediate(benchmark::State& state) {
    GlBenchScene scene;
    if (!scene.ok) return state.SkipWithError(scene.installed ? "no device or mesh" : scene.why.c_str());
    // Scene start, states, view and projection are set once, outside the timing; the loop changes
    // only the world matrix and the colour.
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(platform::D3DTS_VIEW, &scene.view);
    DrawSetTransform(platform::D3DTS_PROJECTION, &scene.projection);
    // The same colour as the vertex program's: 0x33, 0xB3 and 0x66 are about 0.2, 0.7 and 0.4 of
    // 255.
    const std::uint32_t colour = 0xFF33B366u;
    for (auto _ : state) {
        RenderClear(platform::D3DCLEAR_TARGET | platform::D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        for (int k = 0; k < kGlBenchInstances; ++k) {
            DrawSetTransform(platform::D3DTS_WORLD, &scene.worlds[k]);
            DrawSetColor(colour);
            DrawBegin(platform::D3DPT_TRIANGLELIST);
            for (std::size_t v = 0; v < scene.triangles.size(); v += 3) {
                // Asks for a whole triangle's room at once, so a full batch is changed between
                // triangles and not in the middle of one.
                DrawEnsureRoom(3);
                for (std::size_t c = v; c < v + 3; ++c) DrawVertex3f(scene.triangles[c].x, scene.triangles[c].y, 0.0f);
            }
            DrawEnd();
        }
        platform::d3d9null::call_log().clear();
    }
    DrawEndScene();
    const double triangles = double(scene.triangles.size() / 3) * kGlBenchInstances;
    state.counters["triangles"] = triangles;
    state.counters["triangles_per_s"] = benchmark::Counter(triangles * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlTrianglesImmediate)->Unit(benchmark::kMillisecond);

}  // namespace
