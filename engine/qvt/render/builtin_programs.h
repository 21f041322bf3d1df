// The registry of the render module's built-in shader programs: for each
// slot of the pixel- and vertex-shader tables, the program's name, id,
// permutation and shader model, and the token array naming it (kept for the
// whole run, so the tables borrow it). The programs themselves are our own
// GLSL sources, one per name, the permutation given as #defines.
//
// Pixel slots 0, 23, 26 and vertex slots 0, 23, 26 are empty.
#pragma once

#include "platform/d3d9_base/d3d9_types.h"

#include <cstdint>

constexpr std::int32_t kBuiltinShaderSlots = 27;

struct BuiltinProgram_t {
    const char* name;           // the program's source name; null for an empty slot
    std::uint32_t id;           // unique over both tables
    std::uint32_t permutation;  // which variant of a shared source
    platform::DWORD version;    // the version token (shader model)
};

// The slot's program; an entry with a null name for empty slots and
// indices outside 0 … 26.
const BuiltinProgram_t& BuiltinPixelProgram(std::int32_t slot);
const BuiltinProgram_t& BuiltinVertexProgram(std::int32_t slot);
// The slot's token array, or null for an empty slot.
const platform::DWORD* BuiltinPixelTokens(std::int32_t slot);
const platform::DWORD* BuiltinVertexTokens(std::int32_t slot);

// Gives the device the GLSL bodies of every built-in program (done when the
// token tables are first made; again does no harm).
void BuiltinProgramsRegisterSources();
