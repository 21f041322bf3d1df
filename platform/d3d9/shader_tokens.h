// Shader objects carry token arrays, as the render code expects of compiled
// shaders, but no bytecode exists on this platform: the programs are our own
// GLSL, named by a program id and a permutation. A token array is exactly
// {version token, one comment token tagged 'ULSH' with the program id and the
// permutation, end token 0x0000FFFF}. Devices accept nothing else.
//
// Comment tokens are stepped over by their length (never by searching for
// the end token), and no payload word may be 0x0000FFFF, so that code which
// copies an array up to its end token cannot stop inside it.
#pragma once

#include "platform/d3d9_base/d3d9_types.h"

#include <cstddef>
#include <vector>

namespace platform {

constexpr DWORD D3DSHADER_END_TOKEN = 0x0000FFFF;
constexpr DWORD D3DSHADER_COMMENT_OPCODE = 0x0000FFFE;
constexpr DWORD kShaderProgramTag = MAKEFOURCC('U', 'L', 'S', 'H');
// Arrays are never longer than this many words.
constexpr std::size_t kShaderTokensMaxWords = 64;

struct ShaderProgramRef {
    DWORD version = 0;      // the version token (0xFFFE… vertex, 0xFFFF… pixel)
    DWORD program = 0;      // program id
    DWORD permutation = 0;  // permutation bits (the program's #defines)
};

// The version tokens programs may carry: vs_1_1, vs_2_0; ps_1_1, ps_1_4, ps_2_0.
bool ShaderVersionKnown(DWORD version);
bool ShaderVersionIsPixel(DWORD version);

// The token array of a program; empty when the version is unknown or a
// payload word would read as the end token.
std::vector<DWORD> MakeShaderTokens(DWORD version, DWORD program, DWORD permutation);

// The number of words of a well-formed array, end token included, reading
// at most `maxWords`; 0 for anything malformed (unknown version, a comment
// running past the bound, no or several program comments, other tokens, no
// end token within the bound). Fills `out` when given and well-formed.
std::size_t ShaderTokensParse(const DWORD* tokens, std::size_t maxWords, ShaderProgramRef* out);

// The GLSL body of a program id, given by whoever owns the program (a
// renderer compiles it, with the permutation's bits as #defines, at its first
// draw); null when nobody gave one. The text is kept for the whole run, so
// the registry only borrows it. Giving another text for the same id replaces
// the first.
void SetShaderProgramSource(DWORD program, const char* glsl);
const char* ShaderProgramSource(DWORD program);

}  // namespace platform
