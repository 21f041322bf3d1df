/*
 * Maps shader slots to program descriptions and to the token arrays that name those programs.
 * Descriptions come straight from two constant tables, whose row position is the slot number.
 * Tokens are built on demand: the first request for a pixel or vertex slot registers the GLSL
 * sources and fills that kind's whole table, which then stays unchanged, so callers may keep the
 * pointers.
 */
#include "engine/qvt/render/builtin_programs.h"

#include "platform/d3d9/shader_tokens.h"

#include <array>
#include <vector>

using platform::DWORD;

namespace {

// The high word tells pixel (FFFF) from vertex (FFFE) programs; the low word is the model, so
// 0x0104 is 1.4.
constexpr DWORD kPs11 = 0xFFFF0101u, kPs14 = 0xFFFF0104u, kPs20 = 0xFFFF0200u;
constexpr DWORD kVs11 = 0xFFFE0101u, kVs20 = 0xFFFE0200u;

// Ids 1 … 31 name pixel programs, 101 … name vertex programs.
const BuiltinProgram_t kPixelPrograms[kBuiltinShaderSlots] = {
    {nullptr, 0, 0, 0},
    {"psBloom", 1, 0, kPs11},
    {"psBlur", 2, 0, kPs11},
    {"psConstC7", 3, 0, kPs11},
    {"psTexture", 4, 0, kPs11},
    {"psMinimap", 5, 0, kPs11},
    {"psWater", 6, 0, kPs11},
    {"psWaterBump2", 7, 0, kPs14},
    {"psWaterBumpBX2", 8, 0, kPs11},
    {"psWaterRefr", 9, 0, kPs11},
    {"psYUV2RGB", 10, 0, kPs11},
    {"psZoomBlur", 11, 0, kPs11},
    {"psWaterSM2", 12, 0, kPs20},
    {"pswaterdeep", 13, 0, kPs20},
    {"psRenderDepth", 14, 0, kPs20},
    {"psSceneDepth", 15, 0, kPs20},
    {"psSceneDepthSub", 16, 0, kPs20},
    {"psRenderDepthSub", 17, 0, kPs20},
    {"psClearDepth", 18, 0, kPs20},
    {"psLightning", 19, 0, kPs11},
    {"psColorCorrection", 20, 0, kPs11},
    {"psdeepland", 21, 0, kPs20},
    {"psdeepland", 21, 1, kPs20},
    {nullptr, 0, 0, 0},
    {"psSectorMask", 24, 0, kPs20},
    {"psAnaglyph", 25, 0, kPs20},
    {nullptr, 0, 0, 0},
};

// Slot and id part ways where a source is shared: slots 3, 4, 5 and 9 are all id 103 with
// permutations 0 to 3, and slot 21 is id 107 with permutation 4. Inserting a row would shift every
// later slot.
const BuiltinProgram_t kVertexPrograms[kBuiltinShaderSlots] = {
    {nullptr, 0, 0, 0},
    {"vsParticles", 101, 0, kVs11},
    {"vsPointSprites", 102, 0, kVs11},
    {"vsWater", 103, 0, kVs11},
    {"vsWater", 103, 1, kVs11},
    {"vsWater", 103, 2, kVs11},
    {"vsWaterRefr", 106, 0, kVs11},
    {"vsWater2", 107, 0, kVs11},
    {"vsWater2", 107, 1, kVs11},
    {"vsWater", 103, 3, kVs11},
    {"vsWater2", 107, 2, kVs11},
    {"vsWater2", 107, 3, kVs11},
    {"vsWaterRefr2", 112, 0, kVs11},
    {"vsWaterBumpBX2", 113, 0, kVs11},
    {"vsWaterFoam", 114, 0, kVs11},
    {"vsLandscapePlain", 115, 0, kVs11},
    {"vsLandscapeShadow", 116, 0, kVs11},
    {"vsZoomBlur", 117, 0, kVs11},
    {"vsLandDepth", 118, 0, kVs11},
    {"vsWaterDepth", 119, 0, kVs11},
    {"vsWaterSM2", 120, 0, kVs20},
    {"vsWater2", 107, 4, kVs11},
    {"vsDeepLand", 122, 0, kVs11},
    {nullptr, 0, 0, 0},
    {"vsPositionTexture", 124, 0, kVs20},
    {"vsPositionTexture", 124, 1, kVs20},
    {nullptr, 0, 0, 0},
};

// Handed out by reference for indices out of range, so it needs static storage.
const BuiltinProgram_t kNoProgram{nullptr, 0, 0, 0};

using TokenTable = std::array<std::vector<DWORD>, kBuiltinShaderSlots>;

TokenTable makeTokens(const BuiltinProgram_t (&programs)[kBuiltinShaderSlots]) {
    // The programs behind the tokens are drawable from the moment the tokens exist.
    BuiltinProgramsRegisterSources();
    // Empty slots keep an empty vector, which tokensOf turns into null.
    TokenTable t;
    for (std::int32_t i = 0; i < kBuiltinShaderSlots; ++i)
        if (programs[i].name)
            t[static_cast<std::size_t>(i)] =
                platform::MakeShaderTokens(programs[i].version, programs[i].id, programs[i].permutation);
    return t;
}

// Slot 23 gives null because its vector is empty, slot 27 because it is out of range. The pointer
// borrows the vector's storage, so the table must never be altered after it is built.
const DWORD* tokensOf(const TokenTable& table, std::int32_t slot) {
    if (slot < 0 || slot >= kBuiltinShaderSlots) return nullptr;
    const auto& v = table[static_cast<std::size_t>(slot)];
    return v.empty() ? nullptr : v.data();
}

}  // namespace

const BuiltinProgram_t& BuiltinPixelProgram(std::int32_t slot) {
    return slot >= 0 && slot < kBuiltinShaderSlots ? kPixelPrograms[slot] : kNoProgram;
}

const BuiltinProgram_t& BuiltinVertexProgram(std::int32_t slot) {
    return slot >= 0 && slot < kBuiltinShaderSlots ? kVertexPrograms[slot] : kNoProgram;
}

const DWORD* BuiltinPixelTokens(std::int32_t slot) {
    // Built once, on the first call, even if that call asks for an empty or invalid slot.
    static const TokenTable table = makeTokens(kPixelPrograms);
    return tokensOf(table, slot);
}

const DWORD* BuiltinVertexTokens(std::int32_t slot) {
    static const TokenTable table = makeTokens(kVertexPrograms);
    return tokensOf(table, slot);
}
