/*
 * Holds the drawing state shared by all effect materials (matrices, camera, light, fog, shadow
 * map) in one process-wide record and turns it into shader registers, render states and
 * permutation bits. Most setters only store into the record, so they must run before
 * FXSetObjectConstants, which uploads the shared registers, and FXSetInstanceConstants, which
 * uploads those of one instance. FXGetPermutation merges the record's flag word with material and
 * instance flags to select a shader variant. Materials are also created by code here, and an
 * optional text log records some of the calls.
 */
#include "engine/qvt/fx/fx_draw.h"

#include "engine/qvt/fx/fx_instance.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"
#include "engine/qvt/render/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Parts of the flag word are derived: bits 0xC0 follow the fog mode and bit 0x800 follows the
// shadow mode and map. Change those fields through FXSetFog, FXSetShadowMode and FXSetShadowMap,
// or the bits fall out of step with them.
struct FxGlobals_t {
    D3DXMATRIX view;
    D3DXMATRIX projection;
    D3DXMATRIX viewProj;
    FXLighting_t lighting;
    Vec4_t camera{0.0f, 0.0f, 0.0f, 1.0f};
    FogParams_t fog;
    std::uint32_t flagWord = 0;
    float scalars[2] = {1.0f, 1.0f};
    std::int32_t shadowMode = 0;
    RenderTextureObject_c* shadowMap = nullptr;
    D3DXMATRIX shadowMatrix;  // stored transposed
    Vec4_t lightZ{0.0f, 0.0f, 0.0f, 0.0f};
    float fog2[2] = {0.0f, 0.0f};
    std::int32_t defaultCull = 2;
    FxGlobals_t() {
        platform::D3DXMatrixIdentity(&view);
        platform::D3DXMatrixIdentity(&projection);
        platform::D3DXMatrixIdentity(&viewProj);
        std::memset(&shadowMatrix, 0, sizeof shadowMatrix);
        // The record starts all zero, not at the fog defaults.
        fog.mode = 0;
        fog.red = fog.green = fog.blue = fog.alpha = 0.0f;
        fog.nearDistance = fog.farDistance = fog.limit = fog.extra = 0.0f;
    }
};

FxGlobals_t& FxGlobals() {
    // Built on first use, so a setter called during another file's static initialisation still
    // finds a constructed record.
    static FxGlobals_t g;
    return g;
}

void FxRecord(const char* format, ...) __attribute__((format(printf, 1, 2)));
void FxRecord(const char* format, ...) {
    // Tested before formatting, so a call costs almost nothing while recording is off. A line
    // longer than 255 characters is cut.
    if (!FXCallRecording()) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    FXRecordCall(line);
}

// The bit needs both a non-zero mode and a map, which may be set in either order, so both setters
// call this.
void FxUpdateShadowBit() {
    FxGlobals_t& g = FxGlobals();
    if (g.shadowMode != 0 && g.shadowMap != nullptr)
        g.flagWord |= 0x800u;
    else
        g.flagWord &= ~0x800u;
}

// The recording stand-ins: what the drawing sets on them is all they hold
// until the material layer's own class exists.
class FxRecorderMaterial_c : public FXMaterial_c {
public:
    explicit FxRecorderMaterial_c(const char* className) : className_(className) {}
    const char* GetClassName() const override { return className_; }
    FXMaterial_c* Clone() const override {
        auto* m = new FxRecorderMaterial_c(className_);
        m->AssignBase(*this);
        // Copied as raw bytes: a pointer held in these arrays is shared with the clone, not
        // duplicated.
        std::memcpy(m->textures, textures, sizeof textures);
        std::memcpy(m->params, params, sizeof params);
        return m;
    }

private:
    const char* className_;
};

}  // namespace

// Past its limit (far above one busy frame's lines) the record drops its
// older half, so a long recorded run never grows without end.
void FXRecordCall(std::string line) {
    if (!FXCallRecording()) return;
    std::vector<std::string>& log = FXCallLog();
    if (log.size() >= kFXCallLogLimit)
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kFXCallLogLimit / 2));
    log.push_back(std::move(line));
}

std::vector<std::string>& FXCallLog() {
    static std::vector<std::string> log;
    return log;
}

static bool s_fxCallRecording = false;

void FXSetCallRecording(bool on) { s_fxCallRecording = on; }
bool FXCallRecording() { return s_fxCallRecording; }

FXRegisters_t& FXPublishedRegisters() {
    static FXRegisters_t registers;
    return registers;
}

// The name is kept as a pointer, not copied, so the string must outlive the recorder and its
// clones. The caller owns the new object.
FXMaterial_c* FXMaterialCreateRecorder(const char* className) {
    return new FxRecorderMaterial_c(className != nullptr ? className : "");
}

FXMaterial_c* FXMaterialCreate(std::int32_t code) {
    const FXFamily_t* family = FXFamilyOfCode(code);
    // This test must stay ahead of the arrays below, which are indexed by code; they rely on
    // FXFamilyOfCode answering null for a code outside 0 to kFXFamilyCount - 1.
    if (family == nullptr) {
        Warning("unknown FXMaterial_e code '%d'", code);
        return nullptr;
    }
    // A class registered under the code's class name (a program's own, or a
    // test's) is made in place of the layer's.
    static std::string classNames[kFXFamilyCount];
    // The name is built once per code and kept. Looking up the factory first lets a registered
    // class replace the built-in one.
    std::string& className = classNames[code];
    if (className.empty()) className = FXFamilyClassName(*family);
    if (const FXMaterialFactory factory = FXMaterialRegisteredFactory(className.c_str())) return factory();
    if (FXMaterial_c* m = FXMaterialCreateClass(code)) return m;
    static bool reported[kFXFamilyCount] = {};
    // Reported once per code, so a material requested over and over does not flood the log.
    if (!reported[code]) {
        reported[code] = true;
        QXE_LOG(zv::LOG_WARNING, u"FXMaterialCreate", "material class '%s' (code %d) is not built yet",
                className.c_str(), code);
    }
    return nullptr;
}

void FXMaterialSetFlags(FXMaterial_c* material, std::uint32_t flags) {
    if (material != nullptr) material->SetFlags(flags);
}

// ---- permutation -------------------------------------------------------------------------

std::int32_t FXGetShaderProfile() { return RenderGetPort().fxGetCurrentPass(); }

// The global part of the permutation only: the bits that depend on the mesh are cleared, and
// 0x1000 is taken from the four-sample switch, not from the flag word.
std::uint32_t FXGetPermutationFlags() {
    return (FxGlobals().flagWord & ~(0x7u | 0x700u | 0x1000u)) | (FXShadowFourSample ? 0x1000u : 0u);
}

// The material may be null, the instance may not. Example: instance flags 0x41, flag word 0x880,
// mesh flags 0x8, no material, mesh shadows on and four-sample off. The fog bits become 0x80,
// 0x800 is added and the low three bits become 5, giving 0x885.
std::uint32_t FXGetPermutation(const FXMaterial_c* material, const FXInstance_i* instance) {
    const std::uint32_t g = FxGlobals().flagWord;
    const std::uint32_t materialFlags = material != nullptr ? material->flags : 0u;
    std::uint32_t w = (instance->FXShaderFlags() & ~0xC0u) | (g & 0xC0u);
    w &= ~(0x800u | 0x1000u);
    // With mesh shadows switched off both shadow bits stay clear, whatever the global state or the
    // instance's own flags say.
    if (g_r_shadow_mesh) {
        if ((g & 0x800u) && !(materialFlags & FXFlag_NoShadowReceive)) w |= 0x800u;
        if (FXShadowFourSample) w |= 0x1000u;
    }
    w = (w & ~0x8u) | ((materialFlags & FXFlag_AlphaTestVariant) ? 0x8u : 0u);
    const std::uint32_t meshFlags = instance->FXMeshFlags();
    return (w & ~0x7u) | ((meshFlags & 0x8u) ? 5u : (meshFlags & 0x1u));
}

// ---- register uploads --------------------------------------------------------------------

namespace {

// The decode matrix: 0..1 on each axis to -1..1.
D3DXMATRIX FxDecode() {
    D3DXMATRIX d;
    platform::D3DXMatrixIdentity(&d);
    d._11 = d._22 = d._33 = 2.0f;
    d._41 = d._42 = d._43 = -1.0f;
    return d;
}

// A matrix as four float4 rows of its transpose, each element times k.
void FxTransposedRows(const D3DXMATRIX& m, float* out, float k = 1.0f) {
    // Row r of the output is column r of m, so a dot product with a row-vector position gives
    // component r of p * m. The translation ends up in the fourth float of each row.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * r + c] = m.m[c][r] * k;
}

// m without translation and projection: last column zero, last row
// (0, 0, 0, 1).
D3DXMATRIX FxLinearPart(const D3DXMATRIX& m) {
    D3DXMATRIX l = m;
    l._14 = l._24 = l._34 = 0.0f;
    l._41 = l._42 = l._43 = 0.0f;
    l._44 = 1.0f;
    return l;
}

void FxFogStates() {
    const FxGlobals_t& g = FxGlobals();
    if (g.fog.mode == 0) {
        RenderSetRenderState(platform::D3DRS_FOGENABLE, 0);
        return;
    }
    // The colour is sent only while fog is on; with mode 0 the device keeps its previous fog
    // colour.
    RenderSetRenderState(platform::D3DRS_FOGENABLE, 1);
    RenderSetRenderState(platform::D3DRS_FOGCOLOR, FXGetFogColour());
}

std::uint32_t FxColourByte(float v) {
    if (v >= 1.0f) return 255;
    // The negated comparison sends NaN to 0 as well. In between, the value is rounded: 0.5 gives
    // 128.
    if (!(v > 0.0f)) return 0;
    return static_cast<std::uint32_t>(v * 255.0f + 0.5f);
}

}  // namespace

// Three registers hold the decode step joined with the rotation and scale; the fourth holds the
// translation by itself. For an identity rotation they are (2, 0, 0, -1), (0, 2, 0, -1), (0, 0, 2,
// -1) and (tx, ty, tz, 1), so a packed 0.5 lands on the translation.
void FXPackedTransform(const D3DXMATRIX& m, float out[16]) {
    const D3DXMATRIX decode = FxDecode();
    const D3DXMATRIX l = FxLinearPart(m);
    D3DXMATRIX k;
    platform::D3DXMatrixMultiply(&k, &decode, &l);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) out[4 * c + r] = k.m[r][c];
    out[12] = m._41;
    out[13] = m._42;
    out[14] = m._43;
    out[15] = 1.0f;
}

// Sends registers 0 to 14 in one upload from the state as it stands now; a setter called later
// shows only after the next call. The layout is view-projection in 0 to 3, shadow matrix in 4 to
// 7, then constants, light, camera, fog and light z.
void FXSetObjectConstants() {
    const FxGlobals_t& g = FxGlobals();
    alignas(16) float c[15][4];
    FxTransposedRows(g.viewProj, &c[0][0]);
    // Already transposed by FXSetShadowMap, so it is copied as it is, unlike the view-projection
    // above.
    std::memcpy(&c[4][0], &g.shadowMatrix, sizeof(float) * 16);
    const float c8[4] = {0.0f, 1.0f, 1.0f / 512.0f, 2.0f};
    std::memcpy(c[8], c8, sizeof c8);
    const FXLighting_t& l = g.lighting;
    const float c9[4] = {l.sunDirection.x, l.sunDirection.y, l.sunDirection.z, 0.5f};
    const float c10[4] = {l.lightColour.x, l.lightColour.y, l.lightColour.z, 255.001f};
    const float c11[4] = {g.camera.x, g.camera.y, g.camera.z, 1.0f / 2048.0f};
    std::memcpy(c[9], c9, sizeof c9);
    std::memcpy(c[10], c10, sizeof c10);
    std::memcpy(c[11], c11, sizeof c11);
    g.fog.GetShaderConstantsArray(c[12]);
    // A zero fog-2 distance (it comes from location data) would make the
    // register infinite: 0 instead.
    const float far2 = g.fog.extra * g.fog.extra;
    // The same x * r^2 + y form as the main fog: a distance of 50 gives -1/2500, and the factor
    // reaches 0 at r = 50.
    const float c13[4] = {far2 != 0.0f ? -1.0f / far2 : 0.0f, 1.0f, g.fog2[0], g.fog2[1]};
    std::memcpy(c[13], c13, sizeof c13);
    const float c14[4] = {g.lightZ.x, g.lightZ.y, g.lightZ.z, g.lightZ.w};
    std::memcpy(c[14], c14, sizeof c14);
    RenderSetVertexShaderConstantF(0, &c[0][0], 15);
    FxFogStates();
    if (FXShadowFourSample && FXGetShaderProfile() >= 0) {
        // The map size and its inverse, the step of one texel: a size of 1024 gives 1/1024. A size
        // of 0 gives 0 and no division.
        const float s = static_cast<float>(ScreenGetShadowMapSize());
        const float inverse = s != 0.0f ? 1.0f / s : 0.0f;
        const float p[8] = {inverse, 0.0f, inverse, 0.0f, s, 0.0f, 0.0f, 0.5f};
        RenderSetPixelShaderConstantF(19, p, 2);
    }
}

// Mesh flag 0x8 selects a list of palette transforms, four registers each. Otherwise only
// palette[0] is read, and eight registers go out: the world transform, then either the shadow
// projection or the normal transform. The position scale follows in both cases.
void FXSetInstanceConstants(const FXInstance_i* instance, bool shadowPass) {
    const FxGlobals_t& g = FxGlobals();
    const D3DXMATRIX* palette = instance->FXPalette();
    const std::uint32_t meshFlags = instance->FXMeshFlags();
    const float scale = instance->FXPositionScale();
    // A zero scale (a damaged mesh file) gives 0, never an infinity.
    const float inverseScale = scale != 0.0f ? 1.0f / scale : 0.0f;
    const D3DXMATRIX decode = FxDecode();
    if (meshFlags & 0x8u) {
        // One transform per set bit of the entry mask, packed to the front.
        alignas(16) float rows[32 * 16];
        std::uint32_t n = 0;
        const std::uint32_t mask = instance->FXEntryMask();
        // The limit of 32 keeps both the rows buffer and the shift of the mask below in range.
        const std::int32_t used = std::clamp(instance->FXPaletteEntriesUsed(), 0, 32);
        const bool profile = FXGetShaderProfile() >= 0;
        for (std::int32_t i = 0; i < used; ++i) {
            if (!(mask & (1u << i))) continue;
            // The slot number advances only for used entries: mask 0b1011 with four entries puts
            // palette 0, 1 and 3 in slots 0, 1 and 2, and 12 registers are sent.
            float* out = rows + 16 * n++;
            if (!shadowPass) {
                FXPackedTransform(palette[i], out);
                continue;
            }
            D3DXMATRIX db;
            platform::D3DXMatrixMultiply(&db, &decode, &palette[i]);
            // Without a shader profile the view-projection is multiplied in here; with one, the
            // rows stop at the decoded palette transform.
            if (!profile) {
                D3DXMATRIX dbvp;
                platform::D3DXMatrixMultiply(&dbvp, &db, &g.viewProj);
                db = dbvp;
            }
            FxTransposedRows(db, out);
        }
        if (n != 0) RenderSetVertexShaderConstantF(kFXRegisterCopies, rows, 4 * n);
    } else {
        alignas(16) float rows[8 * 4];
        const D3DXMATRIX& w = palette[0];
        // Meshes with flag 0x1 or 0x2 get the plain world matrix; for the others the 0..1 decode
        // is folded in.
        if (meshFlags & 0x3u)
            FxTransposedRows(w, rows);
        else
            FXPackedTransform(w, rows);
        if (shadowPass) {
            D3DXMATRIX dw, dwvp;
            platform::D3DXMatrixMultiply(&dw, &decode, &w);
            platform::D3DXMatrixMultiply(&dwvp, &dw, &g.viewProj);
            // Every element is scaled, those for w included, so a non-zero factor does not alter
            // the position after the divide by w.
            FxTransposedRows(dwvp, rows + 16, inverseScale);
        } else {
            const D3DXMATRIX n = FxLinearPart(w);
            // The length of the first row stands for the scale of the whole matrix, so this relies
            // on equal scale on all three axes. A uniform scale of 2 gives a factor of 0.5, which
            // takes the scale out of the normals.
            const float length = std::sqrt(w._11 * w._11 + w._12 * w._12 + w._13 * w._13);
            D3DXMATRIX dn;
            platform::D3DXMatrixMultiply(&dn, &decode, &n);
            FxTransposedRows(dn, rows + 16, length != 0.0f ? 1.0f / length : 0.0f);
        }
        RenderSetVertexShaderConstantF(kFXRegisterWorld, rows, 8);
    }
    const float c8[4] = {0.0f, 1.0f, inverseScale, 2.0f};
    RenderSetVertexShaderConstantF(kFXRegisterPosScale, c8, 1);
}

// ---- fog -------------------------------------------------------------------------------

void FXApplyFogState(bool shadowCasterPass) {
    // The cull mode is only stored for FXGetDefaultCullMode, while the fog states go to the device
    // at once. It is 3 only for a shadow caster pass in shadow mode 2.
    FxGlobals().defaultCull = shadowCasterPass && FxGlobals().shadowMode == 2 ? 3 : 2;
    FxFogStates();
}

std::int32_t FXGetDefaultCullMode() { return FxGlobals().defaultCull; }

// The record is copied, so the caller's may go away; null gives the defaults, which mean no fog.
// Nothing reaches the device until FXApplyFogState or FXSetObjectConstants runs.
void FXSetFog(const FogParams_t* fog) {
    FxGlobals_t& g = FxGlobals();
    g.fog = fog != nullptr ? *fog : FogParams_t{};
    const std::uint32_t mode = g.fog.mode;
    g.flagWord &= ~0xC0u;
    // Mode 4 gives 0, mode 5 gives 0x80, and every other mode, 0 included, gives 0x40.
    g.flagWord |= mode == 4 ? 0u : mode == 5 ? 0x80u : 0x40u;
    FxRecord("FXSetFog(%u)", mode);
}

const FogParams_t& FXGetFog() { return FxGlobals().fog; }
std::uint32_t FXGetFogBits() { return FxGlobals().flagWord & 0xC0u; }

std::uint32_t FXGetFogColour() {
    const FogParams_t& f = FxGlobals().fog;
    // Packed as alpha, red, green, blue from the top byte down: white with alpha 0 is 0x00FFFFFF.
    return FxColourByte(f.alpha) << 24 | FxColourByte(f.red) << 16 | FxColourByte(f.green) << 8 |
           FxColourByte(f.blue);
}

// The two values travel in z and w of register 13, beside the second fog curve.
void FXSetFog2ZW(float z, float w) {
    FxGlobals().fog2[0] = z;
    FxGlobals().fog2[1] = w;
}

void FXSetLightZ(const Vec4_t& v) { FxGlobals().lightZ = v; }
void FXSetWaterConstant0(float value) { FxGlobals().lighting.waterConstant0 = value; }
void FXSetWaterConstant1(float value) { FxGlobals().lighting.waterConstant1 = value; }

// ---- matrices and camera ----------------------------------------------------------------

void FXResetGlobals() { FxGlobals() = FxGlobals_t{}; }

const D3DXMATRIX* FXGetViewProjMatrix() { return &FxGlobals().viewProj; }
// Replaces the product alone: view, projection and camera stay, and the next FXSetViewMatrix or
// FXSetProjectionMatrix computes over it.
void FXSetViewProjMatrix(const D3DXMATRIX* viewProj) {
    if (viewProj != nullptr)
        FxGlobals().viewProj = *viewProj;
    else
        platform::D3DXMatrixIdentity(&FxGlobals().viewProj);
}

namespace {

void FxRecomputeViewProj(bool camera) {
    FxGlobals_t& g = FxGlobals();
    // View comes first because positions are row vectors.
    platform::D3DXMatrixMultiply(&g.viewProj, &g.view, &g.projection);
    if (!camera) return;
    D3DXMATRIX inverse;
    // The last row of the inverse view is the camera's place in the world: an unrotated view with
    // translation (0, 0, -5) gives (0, 0, 5). A view that has no inverse leaves the previous
    // camera position.
    if (platform::D3DXMatrixInverse(&inverse, nullptr, &g.view) != nullptr)
        g.camera = Vec4_t{inverse._41, inverse._42, inverse._43, 1.0f};
}

}  // namespace

const D3DXMATRIX* FXGetViewMatrix() { return &FxGlobals().view; }
const D3DXMATRIX* FXGetProjectionMatrix() { return &FxGlobals().projection; }

void FXSetViewMatrix(const D3DXMATRIX* view) {
    if (view != nullptr)
        FxGlobals().view = *view;
    else
        platform::D3DXMatrixIdentity(&FxGlobals().view);
    FxRecomputeViewProj(true);
}

void FXSetProjectionMatrix(const D3DXMATRIX* projection) {
    if (projection != nullptr)
        FxGlobals().projection = *projection;
    else
        platform::D3DXMatrixIdentity(&FxGlobals().projection);
    // The camera depends on the view alone, so a position set through FXSetCameraPosition survives
    // this call.
    FxRecomputeViewProj(false);
}

Vec4_t FXGetCameraPosition() {
    const Vec4_t& c = FxGlobals().camera;
    return Vec4_t{c.x, c.y, c.z, 1.0f};
}
// Holds until FXSetViewMatrix next derives the position from an invertible view, so a separate
// camera position has to be set after the view.
void FXSetCameraPosition(const Vec4_t& position) { FxGlobals().camera = Vec4_t{position.x, position.y, position.z, 1.0f}; }

// ---- light ------------------------------------------------------------------------------

void FXSetLighting(const Vec4_t& direction, const Vec4_t& ambient, const Vec4_t& diffuse, float intensity,
                   const Vec4_t* extra) {
    // The key colours and water constants in the same record are left untouched; they have their
    // own setters.
    FXLighting_t& l = FxGlobals().lighting;
    l.direction = direction;
    l.ambient = ambient;
    l.diffuse = diffuse;
    l.intensity = intensity;
    l.extra = extra != nullptr ? *extra : Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // The shaders get a unit direction: (0, 3, 4) becomes (0, 0.6, 0.8). A zero direction stays
    // zero and is not divided.
    l.sunDirection = length != 0.0f ? Vec4_t{direction.x / length, direction.y / length, direction.z / length, 0.0f}
                                    : Vec4_t{0.0f, 0.0f, 0.0f, 0.0f};
    l.lightColour = Vec4_t{diffuse.x, diffuse.y, diffuse.z, 1.0f};
    l.ambientColour = Vec4_t{ambient.x, ambient.y, ambient.z, 1.0f};
    // The scene multiplier is read at this moment; a later change of it takes effect only when the
    // lighting is set again.
    l.shadowStrength = FXSceneLightMultiplier() * intensity;
    FxRecord("FXSetLighting(%g %g %g, %g)", double(direction.x), double(direction.y), double(direction.z),
             double(intensity));
}

void FXSetLightingKeyColours(const Vec4_t& specular, const Vec4_t& objectShadow, const Vec4_t& landscapeShadow,
                             const Vec4_t& waterDeep, const Vec4_t& waterTint) {
    FXLighting_t& l = FxGlobals().lighting;
    // The fourth component the caller passes is dropped and 1 stored in its place.
    const auto opaque = [](const Vec4_t& c) { return Vec4_t{c.x, c.y, c.z, 1.0f}; };
    l.specular = opaque(specular);
    l.objectShadow = opaque(objectShadow);
    l.landscapeShadow = opaque(landscapeShadow);
    l.waterDeep = opaque(waterDeep);
    l.waterTint = opaque(waterTint);
}

const FXLighting_t& FXGetLighting() { return FxGlobals().lighting; }

void FXSetGlobalScalars(float first, float second) {
    FxGlobals().scalars[0] = first;
    FxGlobals().scalars[1] = second;
    FxRecord("FXSetGlobalScalars(%g, %g)", double(first), double(second));
}

// ---- shadows and textures ----------------------------------------------------------------

void FXSetShadowMode(std::int32_t mode) {
    FxGlobals().shadowMode = mode;
    FxUpdateShadowBit();
}
std::int32_t FXGetShadowMode() { return FxGlobals().shadowMode; }

void FXSetShadowMap(RenderTextureObject_c* texture, const float* matrix) {
    FxGlobals_t& g = FxGlobals();
    // Only the pointer is kept, so the texture must stay alive until another map or null is set.
    g.shadowMap = texture;
    FxUpdateShadowBit();
    if (matrix == nullptr) {
        platform::D3DXMatrixIdentity(&g.shadowMatrix);
        return;
    }
    // The input is 16 floats row by row, and they are stored transposed: matrix[12], the x
    // translation, goes to m[0][3].
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) g.shadowMatrix.m[r][c] = matrix[c * 4 + r];
}

RenderTextureObject_c* FXGetShadowTexture() { return FxGlobals().shadowMap; }
const D3DXMATRIX* FXGetShadowMatrix() { return &FxGlobals().shadowMatrix; }

void FXBindTexture(std::int32_t stage, RenderTextureObject_c* texture, std::int32_t addressMode, bool filtered) {
    FxRecord("FXBindTexture(%d, %s, %d, %d)", stage, texture != nullptr ? "texture" : "null", addressMode,
             filtered ? 1 : 0);
    // A null texture is recorded, but the stage keeps whatever was bound to it before.
    if (texture == nullptr) return;
    texture->SetTexture(stage);
    const auto sampler = static_cast<std::uint32_t>(stage);
    const auto mode = static_cast<std::uint32_t>(addressMode);
    RenderSetSamplerState(sampler, platform::D3DSAMP_ADDRESSU, mode);
    RenderSetSamplerState(sampler, platform::D3DSAMP_ADDRESSV, mode);
    RenderSetSamplerState(sampler, platform::D3DSAMP_ADDRESSW, mode);
    // The current shadow map is point sampled even when filtering is asked for, so FXSetShadowMap
    // must have run before the map is bound here.
    if (texture != FxGlobals().shadowMap && filtered) {
        RenderSetTextureFilter(stage, g_r_filter);
    } else {
        RenderSetSamplerState(sampler, platform::D3DSAMP_MINFILTER, platform::D3DTEXF_POINT);
        RenderSetSamplerState(sampler, platform::D3DSAMP_MAGFILTER, platform::D3DTEXF_POINT);
        RenderSetSamplerState(sampler, platform::D3DSAMP_MIPFILTER, platform::D3DTEXF_POINT);
    }
    // Zero switches the fixed-function texture transform off for this stage.
    RenderSetTextureStageState(sampler, platform::D3DTSS_TEXTURETRANSFORMFLAGS, 0);
}
