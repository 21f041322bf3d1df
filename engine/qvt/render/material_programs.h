// The shader materials' programs in the render module's program registry:
// one program id per material family and stage, token arrays per
// permutation (kept for the whole run, so shader objects borrow them), and
// the GLSL of every family, each with its interface: the
// constants it reads (name, first register, registers) and its samplers
// (name, stage, cube or plain).
//
// A family's source names its constants and samplers as the material code
// knows them. As the device compiles it, a generated header maps each name
// to its register of c[] (pixel programs: the pixel registers) and each
// sampler to its stage's sN; the same body compiled with `namedUniforms`
// declares every name as a uniform of its own instead, so a linked program
// tells which of them a permutation really reads.
//
// The permutation handed to a program is the material's word with the pass
// in bit 16; the programs read its fields through FX_A (transform kind),
// FX_T, FX_S, FX_B (fog variant), FX_C (omni groups), FX_D, FX_E (shadow
// receiver), FX_F (filtered shadow) and FX_PASS.
#pragma once

#include "platform/d3d9_base/d3d9_types.h"

#include <cstdint>
#include <string>

constexpr platform::DWORD kMaterialProgramFirst = 1000;
constexpr platform::DWORD kMaterialVs20 = 0xFFFE0200u;
constexpr platform::DWORD kMaterialPs20 = 0xFFFF0200u;

// 1000 + 2 x code, + 1 for the pixel program.
platform::DWORD MaterialProgramId(std::int32_t code, bool pixel);

// The token array of a family's program with a permutation (vs_2_0 or
// ps_2_0): made at the first request, the same pointer afterwards.
const platform::DWORD* MaterialProgramTokens(std::int32_t code, bool pixel, platform::DWORD permutation);

struct MaterialProgramConstant_t {
    const char* name;
    std::int32_t firstRegister;
    std::int32_t count;  // 1, or the array length
};
struct MaterialProgramSampler_t {
    const char* name;
    std::int32_t stage;
    bool cube;
    // -1: every pass; else declared only for that pass (a stage may then be
    // a cube in one pass and plain in the other).
    std::int32_t pass = -1;
};
struct MaterialProgramInterface_t {
    const MaterialProgramConstant_t* constants;
    std::int32_t constantCount;
    const MaterialProgramSampler_t* samplers;
    std::int32_t samplerCount;
};

// The interface of a program id; null for a family whose source is not
// written yet.
const MaterialProgramInterface_t* MaterialProgramInterfaceOf(platform::DWORD program);
// True for a family whose sources are written (both stages).
bool MaterialProgramLanded(std::int32_t code);

// The text handed to the device for a program (empty when not written).
// With namedUniforms: the same body with every constant and sampler a
// uniform of its own (for checking what a permutation reads).
std::string MaterialProgramText(platform::DWORD program, bool namedUniforms);

// A complete GLSL 3.30 stage (version, permutation, inputs, outputs, main)
// around a program's body, as the device builds it but self-contained; for
// compiling programs outside a draw.
std::string MaterialProgramStandalone(platform::DWORD program, platform::DWORD permutation, bool namedUniforms);

// Gives the device the GLSL of every written family (again does no harm).
void MaterialProgramsRegisterSources();
