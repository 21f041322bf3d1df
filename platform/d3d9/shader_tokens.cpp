/*
 * Builds and checks the token arrays that stand for shaders, and keeps the table from program ids
 * to GLSL text. The maker refuses input the parser could not read back, and the parser yields a
 * program reference only once a whole array has passed. The id found there is the key for the
 * source table, whose every access is under one mutex.
 */
#include "platform/d3d9/shader_tokens.h"

#include <map>
#include <mutex>

namespace platform {

bool ShaderVersionKnown(DWORD version) {
    switch (version) {
        case 0xFFFE0101u: case 0xFFFE0200u: case 0xFFFF0101u: case 0xFFFF0104u: case 0xFFFF0200u: return true;
        default: return false;
    }
}

bool ShaderVersionIsPixel(DWORD version) { return (version & 0xFFFF0000u) == 0xFFFF0000u; }

std::vector<DWORD> MakeShaderTokens(DWORD version, DWORD program, DWORD permutation) {
    if (!ShaderVersionKnown(version) || program == D3DSHADER_END_TOKEN || permutation == D3DSHADER_END_TOKEN)
        return {};
    // Counts the words after the comment token: tag, program and permutation, giving 0x0003FFFE as
    // the token.
    const DWORD commentWords = 3;
    return {version, D3DSHADER_COMMENT_OPCODE | (commentWords << 16), kShaderProgramTag, program, permutation,
            D3DSHADER_END_TOKEN};
}

std::size_t ShaderTokensParse(const DWORD* tokens, std::size_t maxWords, ShaderProgramRef* out) {
    if (!tokens || maxWords < 2 || !ShaderVersionKnown(tokens[0])) return 0;
    ShaderProgramRef ref;
    ref.version = tokens[0];
    int programs = 0;
    std::size_t i = 1;
    while (i < maxWords) {
        const DWORD t = tokens[i];
        if (t == D3DSHADER_END_TOKEN) {
            if (programs != 1) return 0;
            if (out) *out = ref;
            return i + 1;
        }
        if ((t & 0xFFFFu) != D3DSHADER_COMMENT_OPCODE || (t & 0x80000000u)) return 0;
        const std::size_t length = (t >> 16) & 0x7FFFu;
        // As i is below maxWords the subtraction cannot wrap, and passing here keeps the reads
        // below inside the bound.
        if (length > maxWords - i - 1) return 0;
        if (length == 3 && tokens[i + 1] == kShaderProgramTag) {
            ++programs;
            ref.program = tokens[i + 2];
            ref.permutation = tokens[i + 3];
        }
        i += 1 + length;
    }
    return 0;
}

namespace {
struct ProgramSources {
    std::mutex mutex;
    std::map<DWORD, const char*> byId;
};
// A function-local static is built on first use, so registrations made during static
// initialisation work too.
ProgramSources& programSources() {
    static ProgramSources sources;
    return sources;
}
}  // namespace

void SetShaderProgramSource(DWORD program, const char* glsl) {
    ProgramSources& s = programSources();
    std::lock_guard lock(s.mutex);
    if (glsl) s.byId[program] = glsl;
    else s.byId.erase(program);
}

const char* ShaderProgramSource(DWORD program) {
    ProgramSources& s = programSources();
    std::lock_guard lock(s.mutex);
    auto found = s.byId.find(program);
    return found != s.byId.end() ? found->second : nullptr;
}

}  // namespace platform
