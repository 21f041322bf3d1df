// The shader permutation tables of the 31 material families, the material
// name registry, and the shader choice of a draw.
//
// Every family owns a vertex table (a power of two, 1 to 512 entries) and a
// pixel table (1, 2, 4 or 8 entries) of shader objects over token arrays of
// the render layer's material program registry; an entry that shares another
// entry's shader holds one more reference on it. Loading makes no device
// call: the device compiles a program at its first bind.
//
// The permutation word a draw selects with (13 bits): A transform kind 0-2,
// T alpha-test variant 3, S caster kind 4-5, B fog variant 6-7, C omni count
// 8-9, D position scale 10, E shadow receiver 11, F filtered shadow 12.
//
// Other names: the 31 builders FXLoadShaders_DiffuseEnv and so on are the one
// FXLoadShaders, which builds a family from its scheme.
#pragma once

#include "engine/servlib/text/string_hash.h"

#include "platform/d3d9_base/d3d9_types.h"

#include <cstdint>
#include <string>

class RenderPixelShader_c;
class RenderVertexShader_c;

// How a family turns pass and word into table indices.
enum FXShaderScheme_e : std::int32_t {
    FXScheme_FiveDigit,     // A + 8B + 32C + 128D + 256E (512); pixel bits 11-12
    FXScheme_FourDigit,     // A + 8B + 32C + 128E (256); pixel bits 11-12
    FXScheme_TwoPass,       // four-digit + 256P (512); pixel bits 11-12 + 4P
    FXScheme_OmniBump,      // A + 8B + 32C (128); one pixel shader
    FXScheme_Decal,         // B + 4C + 16E (32); pixel bits 11-12
    FXScheme_Unlit,         // A + 8D (16); one pixel shader
    FXScheme_ShadowCaster,  // A + 8T + 16S + 64D (128); pixel bits 3-5
    FXScheme_Solid,         // A (8); one pixel shader
    FXScheme_Depth,         // A + 8T + 16D (32); pixel bit 3
    FXScheme_HDR,           // S (4); pixel bit 3
    FXScheme_Blur,          // one vertex shader; pixel bit 3
    FXScheme_Fixed,         // one vertex shader, one pixel shader
};

// One material family: the family part of its class name ("DiffuseEnv" of
// FXMaterial_DiffuseEnv_c), its registry name, FXMaterial_e code, pass count
// with shader profile 0 and scheme.
struct FXFamily_t {
    const char* family;
    const char* name;
    std::int32_t code;
    std::int32_t passes;
    FXShaderScheme_e scheme;
};

constexpr std::int32_t kFXFamilyCount = 31;
// The families in the order the loader builds them.
const FXFamily_t* FXFamilies();
// The family of a code, or null outside 0..30.
const FXFamily_t* FXFamilyOfCode(std::int32_t code);
// "FXMaterial_" + family + "_c".
std::string FXFamilyClassName(const FXFamily_t& family);

// The sizes of a scheme's tables.
std::int32_t FXVertexTableSize(FXShaderScheme_e scheme);
std::int32_t FXPixelTableSize(FXShaderScheme_e scheme);

// A family's tables (null entries where no word leads).
struct FXShaderTable_t {
    RenderVertexShader_c* vertex[512] = {};
    RenderPixelShader_c* pixel[8] = {};
};
// The tables of a code, or null outside 0..30.
const FXShaderTable_t* FXShaderTables(std::int32_t code);

// The table indices a scheme gives pass and word (the word's bits past 12
// are not read). Pure arithmetic: an index may name a null entry.
struct FXShaderIndices_t {
    std::int32_t vertex;
    std::int32_t pixel;
};
FXShaderIndices_t FXSchemeIndices(FXShaderScheme_e scheme, std::int32_t pass, std::uint32_t word);

// Builds the tables of every family and registers each family's name. Tables
// still filled by an earlier call are released first, so a device made anew
// gets fresh shader objects without leaking the old ones.
void FXLoadShaderTables();
// Drops the tables' references; every entry becomes null.
void FXReleaseShaderTables();
// Shader objects the tables hold (distinct objects, not entries).
std::int32_t FXShaderObjectCount();

// Binds the vertex and pixel shader of the family's entries for pass and
// word. A word that meets a null entry (transform kind 6 or 7, fog variant 3,
// caster kind 3) is reported once per family on "QXE" and binds the entry
// with that field cleared; an entry still null binds nothing.
void FXSelectShaders(std::int32_t code, std::int32_t pass, std::uint32_t word);

// The generated identifier of a table's vertex shader, from its program and
// permutation: "g_fx" + family + "_vs_default_p" + pass + "_c" + digits
// ("g_fxDiffuseEnv_vs_default_p0_c5_1_1_0_1"); "" for a shader of no family.
std::string FXVertexShaderIdentifier(const RenderVertexShader_c* shader);

// The material name registry: lower-case family names to FXMaterial_e
// codes. An entry is empty when its key is null.
using FXMaterialNameTable_t = StringHash_T<4096, std::int32_t>;
FXMaterialNameTable_t& FXMaterialNameTable();
// All 4096 entries empty, count 0.
void FXMaterialNameTableClear();
// Names registered.
std::int32_t FXMaterialNameCount();
// The code of a registered family name, -1 when none is registered.
std::int32_t FXMaterialCodeOfName(const char* name);
