/*
 * Turns the family list of MaterialFamilySources() into program ids, GLSL text and cached token
 * arrays. An id carries both family code and stage, so the lookups here need nothing else to find
 * a source. MaterialProgramText() joins the pieces of one stage; registration hands that text to
 * the platform, and MaterialProgramStandalone() wraps the same text in a complete shader. Tokens
 * are made apart from the text, from id and permutation alone, and live in a mutex-guarded cache.
 */
#include "engine/qvt/render/material_programs.h"

#include "engine/qvt/render/material_programs_internal.h"

#include "platform/d3d9/shader_tokens.h"

#include <map>
#include <mutex>

using platform::DWORD;

namespace {

// The fields are cut from PERMUTATION, which must be defined before the first #if that tests one.
// For example 0x10801 gives FX_A 1, FX_E 1 and FX_PASS 1, the rest 0.
const char* const kFieldMacros =
    "#define FX_A (PERMUTATION & 7)\n"
    "#define FX_T ((PERMUTATION >> 3) & 1)\n"
    "#define FX_S ((PERMUTATION >> 4) & 3)\n"
    "#define FX_B ((PERMUTATION >> 6) & 3)\n"
    "#define FX_C ((PERMUTATION >> 8) & 3)\n"
    "#define FX_D ((PERMUTATION >> 10) & 1)\n"
    "#define FX_E ((PERMUTATION >> 11) & 1)\n"
    "#define FX_F ((PERMUTATION >> 12) & 1)\n"
    "#define FX_PASS ((PERMUTATION >> 16) & 1)\n";

const MaterialFamilySource_t* familyOf(DWORD program) {
    // The subtraction below is unsigned, so a smaller id would wrap to a huge code.
    if (program < kMaterialProgramFirst) return nullptr;
    // Halving drops the stage bit: 1024 and 1025 both give code 12.
    const auto code = static_cast<std::int32_t>((program - kMaterialProgramFirst) / 2);
    for (const MaterialFamilySource_t& f : MaterialFamilySources())
        if (f.code == code) return &f;
    return nullptr;
}

bool isPixel(DWORD program) { return ((program - kMaterialProgramFirst) & 1u) != 0; }

// Each constant as a register of c[] (an array through name_at(i)), each
// sampler as its stage's sN; or, named, every one a uniform of its own.
std::string interfaceHeader(const MaterialProgramInterface_t& in, bool named) {
    std::string s;
    for (std::int32_t i = 0; i < in.constantCount; ++i) {
        const MaterialProgramConstant_t& c = in.constants[i];
        const std::string name = c.name;
        const std::string first = std::to_string(c.firstRegister);
        if (named) {
            // Arrays are reached through name_at(i) in both modes, so one body compiles unchanged
            // with either header.
            if (c.count > 1)
                s += "uniform vec4 " + name + "[" + std::to_string(c.count) + "];\n#define " + name + "_at(i) " +
                     name + "[i]\n";
            else
                s += "uniform vec4 " + name + ";\n";
        } else if (c.count > 1) {
            // The parentheses keep an index expression whole: with first register 29, g_vOmni_at(2
            // * i + 1) becomes c[29 + (2 * i + 1)].
            s += "#define " + name + "_at(i) c[" + first + " + (i)]\n";
        } else {
            s += "#define " + name + " c[" + first + "]\n";
        }
    }
    for (std::int32_t i = 0; i < in.samplerCount; ++i) {
        const MaterialProgramSampler_t& t = in.samplers[i];
        const std::string type = t.cube ? "samplerCube" : "sampler2D";
        // The guard stops one sN from being declared twice with different types: family 17 has s0
        // plain in pass 0 and a cube in pass 1.
        if (t.pass >= 0) s += "#if FX_PASS == " + std::to_string(t.pass) + "\n";
        if (named)
            s += "uniform " + type + " " + t.name + ";\n";
        else
            s += "uniform " + type + " s" + std::to_string(t.stage) + ";\n#define " + t.name + " s" +
                 std::to_string(t.stage) + "\n";
        if (t.pass >= 0) s += "#endif\n";
    }
    return s;
}

}  // namespace

DWORD MaterialProgramId(std::int32_t code, bool pixel) {
    return kMaterialProgramFirst + 2u * static_cast<DWORD>(code) + (pixel ? 1u : 0u);
}

const DWORD* MaterialProgramTokens(std::int32_t code, bool pixel, DWORD permutation) {
    static std::mutex mutex;
    static std::map<std::uint64_t, std::vector<DWORD>> tokens;
    const DWORD program = MaterialProgramId(code, pixel);
    // Program in the high half, permutation in the low half, so no two pairs share a key.
    const std::uint64_t key = std::uint64_t{program} << 32 | permutation;
    std::lock_guard lock(mutex);
    auto found = tokens.find(key);
    // Made under the lock, so concurrent first requests build a key once. Map nodes do not move
    // and none is erased, which keeps earlier pointers valid as entries are added.
    if (found == tokens.end())
        found = tokens.emplace(key, platform::MakeShaderTokens(pixel ? kMaterialPs20 : kMaterialVs20, program,
                                                               permutation)).first;
    // An empty array stays cached too, so that key answers null from then on without another try.
    return found->second.empty() ? nullptr : found->second.data();
}

const MaterialProgramInterface_t* MaterialProgramInterfaceOf(DWORD program) {
    // The answer points into the static family list and is not the caller's to free.
    const MaterialFamilySource_t* f = familyOf(program);
    if (f == nullptr) return nullptr;
    return isPixel(program) ? &f->pixel : &f->vertex;
}

bool MaterialProgramLanded(std::int32_t code) {
    return code >= 0 && familyOf(MaterialProgramId(code, false)) != nullptr;
}

std::string MaterialProgramText(DWORD program, bool namedUniforms) {
    const MaterialFamilySource_t* f = familyOf(program);
    if (f == nullptr) return {};
    const bool pixel = isPixel(program);
    // Order matters: the interface header tests FX_PASS, the includes test the field macros and
    // the family's defines, and the body calls functions from the include.
    std::string s = kFieldMacros;
    s += f->defines;
    s += interfaceHeader(pixel ? f->pixel : f->vertex, namedUniforms);
    s += pixel ? f->pixelInclude : f->vertexInclude;
    s += pixel ? f->pixelBody : f->vertexBody;
    return s;
}

std::string MaterialProgramStandalone(DWORD program, DWORD permutation, bool namedUniforms) {
    const std::string text = MaterialProgramText(program, namedUniforms);
    if (text.empty()) return {};
    // GLSL wants #version ahead of everything but comments and blanks, and PERMUTATION must
    // precede the field macros in the text.
    std::string s = "#version 330 core\n#define PERMUTATION " + std::to_string(permutation) + "\n";
    s += "#define sat(x) clamp((x), 0.0, 1.0)\n";
    if (!isPixel(program)) {
        s += "layout(location = 0) in vec4 a_pos;\nlayout(location = 3) in vec4 a_normal;\n"
             "layout(location = 8) in vec4 a_tex0;\nlayout(location = 9) in vec4 a_tex1;\n"
             "layout(location = 10) in vec4 a_tex2;\n"
             "out vec4 v_D0;\nout vec4 v_D1;\nout vec4 v_T[8];\nout float v_fog;\n";
        if (!namedUniforms) s += "uniform vec4 c[256];\n";
        // Defaults for outputs a body leaves unwritten: the shadow caster sets only oPos and oT0,
        // and its oFog of 1.0 then means no fog.
        s += "vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 oD0 = vec4(1.0);\nvec4 oD1 = vec4(0.0);\n"
             "vec4 oT0 = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 oT1 = oT0;\nvec4 oT2 = oT0;\nvec4 oT3 = oT0;\n"
             "float oFog = 1.0;\n";
        s += text;
        s += "\nvoid main() {\n  program();\n  gl_Position = oPos;\n  v_D0 = oD0;\n  v_D1 = oD1;\n"
             "  v_T[0] = oT0; v_T[1] = oT1; v_T[2] = oT2; v_T[3] = oT3;\n"
             "  v_T[4] = vec4(0.0); v_T[5] = vec4(0.0); v_T[6] = vec4(0.0); v_T[7] = vec4(0.0);\n"
             "  v_fog = oFog;\n}\n";
        return s;
    }
    s += "#define bx2(x) ((x) * 2.0 - 1.0)\n"
         "in vec4 v_D0;\nin vec4 v_D1;\nin vec4 v_T[8];\nin float v_fog;\nout vec4 o_colour;\n"
         "#define D0 v_D0\n#define D1 v_D1\n";
    for (int i = 0; i < 8; ++i) s += "#define T" + std::to_string(i) + " v_T[" + std::to_string(i) + "]\n";
    // The generated header writes c[] for both stages; the macro sends it to pc here, and must
    // stand before the text.
    if (!namedUniforms) s += "uniform vec4 pc[32];\n#define c pc\n";
    s += text;
    // The device's fog epilogue with fog on.
    s += "\nuniform vec4 u_fogColor;\nvoid main() {\n  vec4 col = program();\n"
         "  o_colour = vec4(mix(u_fogColor.rgb, col.rgb, clamp(v_fog, 0.0, 1.0)), col.a);\n}\n";
    return s;
}

void MaterialProgramsRegisterSources() {
    // Built once and kept for the run, so the c_str() pointers passed below stay valid after this
    // call returns.
    static const std::vector<std::pair<DWORD, std::string>> texts = [] {
        std::vector<std::pair<DWORD, std::string>> t;
        for (const MaterialFamilySource_t& f : MaterialFamilySources())
            for (const bool pixel : {false, true}) {
                const DWORD id = MaterialProgramId(f.code, pixel);
                t.emplace_back(id, MaterialProgramText(id, false));
            }
        return t;
    }();
    for (const auto& [id, text] : texts) platform::SetShaderProgramSource(id, text.c_str());
}
