/*
 * Plugs the shader materials into the render device and keeps what they share: the shader profile
 * and the normalisation cube map. FXInstallRenderPort hands these functions to the render port,
 * through which the device fixes the profile, runs the start-up and later the shutdown. Materials
 * requested through the port go to FXMaterialCreate, while the switch over the codes makes this
 * layer's own classes.
 */
#include "engine/qvt/fx/fx_init.h"

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_lit_material_classes.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/fx/fx_material_classes.h"
#include "engine/qvt/fx/fx_material_records.h"
#include "engine/qvt/fx/fx_mesh_material_classes.h"
#include "engine/qvt/fx/fx_postprocess_material_classes.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/material_programs.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/texture_load.h"

#include <cstdint>

namespace {

std::int32_t g_fxProfile = -1;
// Once true, FXInstallRenderPort keeps g_fxProfile instead of taking over the port's value.
bool g_fxProfileDetected = false;
// Holds one reference, given back by FXShutdown or by the next FXInit; FXGetNormalizationMap hands
// the pointer out without adding one.
RenderTextureObject_c* g_fxNormalizationMap = nullptr;

}  // namespace

void FXDetectDevice(const platform::D3DADAPTER_IDENTIFIER9*, const platform::D3DCAPS9* caps) {
    // The high word of a Direct3D version token marks the shader type, so it is masked off: pixel
    // shader 3.0 is 0xFFFF0300 and compares as 0x300, while 1.4 gives 0x104 and fails. Null
    // capabilities give profile -1.
    const bool sm2 = caps != nullptr && (caps->PixelShaderVersion & 0xFFFFu) >= 0x200u &&
                     (caps->VertexShaderVersion & 0xFFFFu) >= 0x200u;
    g_fxProfile = sm2 ? 0 : -1;
    g_fxProfileDetected = true;
}

std::int32_t FXDetectedProfile() { return g_fxProfile; }

void FXSetDetectedProfile(std::int32_t profile) {
    g_fxProfile = profile;
    g_fxProfileDetected = true;
}

void FXInit() {
    FXMaterialNameTableClear();
    // The sub-commands first: the material commands' records find them.
    FXRegisterSubCommands();
    static const std::uint32_t kTexels[16] = {
        0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu,
        0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu, 0xFF8080FFu,
    };
    std::uint8_t bytes[sizeof kTexels];
    // Writes each texel low byte first, whatever the host's byte order: 0xFF8080FF becomes FF 80
    // 80 FF, which A8R8G8B8 reads as blue, green, red, alpha.
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(kTexels[i] >> (8 * b));
    RenderTexture_c* texture =
        RenderCreateTexture(4, 4, platform::D3DFMT_A8R8G8B8, bytes, platform::D3DPOOL_MANAGED, 0, 1);
    FXSetDefaultTexture(texture);
    RenderReleaseObject(texture);
    // A repeated start-up gives back the earlier map before its pointer is overwritten.
    RenderReleaseObject(g_fxNormalizationMap);
    g_fxNormalizationMap = RenderGetNormalizationMap(64);
    FXSetViewMatrix(nullptr);
    FXSetProjectionMatrix(nullptr);
    FXSetViewProjMatrix(nullptr);
    MaterialProgramsRegisterSources();
    FXLoadShaderTables();
    FXAnimatedClear();
    FXRegisterMaterialRecords();
}

void FXShutdown() {
    FXLoadedMaterialsRelease();
    FXAnimatedClear();
    RenderReleaseObject(g_fxNormalizationMap);
    // Nulled so that a later FXInit does not release the same reference again.
    g_fxNormalizationMap = nullptr;
    FXSetDefaultTexture(nullptr);
    FXMaterialNameTableClear();
    FXReleaseShaderTables();
}

RenderTextureObject_c* FXGetNormalizationMap() { return g_fxNormalizationMap; }

// Answers a new object, or null for a code outside 0 to 30. For the landscape and decal classes
// the case must equal the code in the class descriptor, because their SelectShaders looks the
// shaders up by that code.
FXMaterial_c* FXMaterialCreateClass(std::int32_t code) {
    switch (code) {
        case FXMaterialCode_AlphaDecal: return new FXMaterial_K_AlphaDecal_c;
        case FXMaterialCode_AlphaDecalHF: return new FXMaterial_K_AlphaDecalHF_c;
        case FXMaterialCode_Landscape: return new FXMaterial_K_Landscape_c;
        case FXMaterialCode_LandscapeShadow: return new FXMaterial_LandscapeShadow_c;
        case FXMaterialCode_Depth: return new FXMaterial_depth_c;
        case 1: return new FXMaterial_Diffuse_c;
        case 2: return new FXMaterial_DiffuseEnv_c;
        case 5: return new FXMaterial_K_BumpOmni_c;
        case 6: return new FXMaterial_K_BumpSpecular_c;
        case 7: return new FXMaterial_K_Diffuse_c;
        case 8: return new FXMaterial_K_DiffuseClip_c;
        case 9: return new FXMaterial_K_DiffuseLumi_c;
        case 10: return new FXMaterial_K_DiffuseMaskLumi_c;
        case 11: return new FXMaterial_K_DiffuseOmniBump_c;
        case 13: return new FXMaterial_K_LevelsSpecial_c;
        case 14: return new FXMaterial_K_SkyDiffuse_c;
        case 15: return new FXMaterial_K_Specular_c;
        case 16: return new FXMaterial_K_SpecularEnv_c;
        case 17: return new FXMaterial_K_SpecularEnvmask_c;
        case 18: return new FXMaterial_K_SpecularEnvSpecmask_c;
        case 19: return new FXMaterial_K_SpecularEnvSpecmask_uvanim_c;
        case 20: return new FXMaterial_K_Texture_c;
        case 21: return new FXMaterial_K_TreeLeaf_c;
        case FXMaterialCode_Shadow: return new FXMaterial_Shadow_c;
        case FXMaterialCode_Solid: return new FXMaterial_Solid_c;
        case 25: return new FXMaterial_Specular_c;
        case 26: return new FXMaterial_SpecularEnv_c;
        case 27: return new FXMaterial_PostProcess_HDR_c;
        case 28: return new FXMaterial_PostProcess_HDRBlend_c;
        case 29: return new FXMaterial_D_DarkShadow_Flame_c;
        case 30: return new FXMaterial_SMVariance_BlurXY_c;
        default: return nullptr;
    }
}

void FXInstallRenderPort() {
    RenderPort port = RenderGetPort();
    // Until a device is detected the profile is the one the port knew.
    if (!g_fxProfileDetected) g_fxProfile = port.fxGetCurrentPass();
    // The profile has to be read from the old hook before this point: once fxGetCurrentPass is
    // FXDetectedProfile, the port would only answer g_fxProfile itself. Hooks not assigned here
    // keep the copied port's values.
    port.fxMaterialsUpdate = &FXMaterialsUpdate;
    port.fxSetDeviceCaps = &FXDetectDevice;
    port.fxGetCurrentPass = &FXDetectedProfile;
    port.fxInit = &FXInit;
    port.fxShutdown = &FXShutdown;
    port.fxMaterialCreate = [](std::int32_t code) -> hw3d::RenderObject* { return FXMaterialCreate(code); };
    RenderSetPort(port);
}
