// The built-in shader library block, made from one table of the layer's 24
// shader files: their defines (value counts), the profile of each variant,
// and their constants. Each variant's code is the device's token array for
// program kHw3dProgramFirst + file index with the variant index as its
// permutation.
#include "engine/hw3d/shader_library.h"

#include "platform/d3d9/shader_tokens.h"

#include <cstring>
#include <string>

namespace hw3d {

using namespace platform;

namespace {

// A row's index in the table is added to this, so mul4cos.psl in row 13 is program 0x0048000D.
// Being nonzero, it keeps the 0 returned by shaderFileProgram free to mean an unknown name.
constexpr DWORD kHw3dProgramFirst = 0x00480000;

// `values` is a count: the define takes the digits 0 to values − 1. The order of a file's rows
// matters, the first being the lowest digit of the variant index.
struct DefineRow {
    const char* name;
    std::uint32_t values;
};
// `registers` is the total for the whole constant, not for one element: mWorld has 120 registers
// for 40 elements, three for each.
struct ConstantRow {
    const char* name;
    std::uint32_t first, registers, elements;
};
// Profile of a variant: `profile`, or `profileAlt` for the variants whose
// `splitDefine` digit is listed in `altDigits` (and `profileAlt2` for
// `alt2Digits`).
struct FileRow {
    const char* name;
    std::vector<DefineRow> defines;
    const char* profile;
    std::vector<ConstantRow> constants;
    // Null means that every variant of the file uses `profile`, and the digit lists are not looked
    // at.
    const char* splitDefine = nullptr;
    const char* profileAlt = nullptr;
    std::vector<std::uint32_t> altDigits = {};
    const char* profileAlt2 = nullptr;
    std::vector<std::uint32_t> alt2Digits = {};
};

// The position of a row is part of its program number, and the order of its defines sets the
// variant numbering. The chunk block and the generated GLSL defines both come from this table, so
// an edit here changes the two together.
const std::vector<FileRow>& table() {
    static const std::vector<FileRow> rows = {
        {"fixed.vsl", {{"COLOR_OPERATION", 2}, {"TEXTURE0", 2}}, "vs_1_1", {{"vOffset", 0, 1, 1}}},
        {"fixed.psl", {{"COLOR_OPERATION", 5}, {"TEXTURE0", 2}, {"TFACTOR", 2}}, "ps_2_0", {{"tfactor", 0, 1, 1}}},
        {"standart_3d.vsl", {{"COLOR_IN_VERTEX", 2}}, "vs_1_1", {{"mWVP", 0, 4, 1}, {"vDiffuse", 4, 1, 1}}},
        {"standart_3d.psl", {}, "ps_2_0", {}},
        {"show_normals.vsl", {{"SKIN", 2}}, "vs_2_0",
         {{"mProjection", 0, 2, 2}, {"mWorldView", 3, 120, 40}, {"normalsLen", 2, 1, 1}}},
        {"show_normals.psl", {}, "ps_2_0", {{"vDiffuse", 0, 1, 1}}},
        {"light_3d.vsl",
         {{"BUMP", 2}, {"LIGHTMAP", 2}, {"REFLECTION", 2}, {"SHADOW", 2}, {"SKIN", 5}, {"VERTEXCOLOR", 2}},
         "vs_2_0",
         {{"mViewProjection", 0, 4, 1},
          {"mWorld", 11, 120, 40},
          {"vCameraPos", 5, 1, 1},
          {"vLightDirection", 4, 1, 1},
          {"mShadow", 6, 4, 1}}},
        {"light_3d.psl",
         {{"AMBIENTCUBE", 1}, {"BUMP", 2}, {"LIGHTMAP", 2}, {"REFLECTION", 3}, {"SHADOW", 5}, {"VERTEXCOLOR", 2}},
         "ps_2_0",
         {{"cAmbientCube", 4, 6, 6},
          {"vDiffuse", 1, 1, 1},
          {"vSpecular", 2, 1, 1},
          {"vAmbient", 0, 1, 1},
          {"vReflectionAmount", 3, 1, 1},
          {"vShadowStrength", 10, 1, 1},
          {"vInvMapSize", 11, 1, 1},
          {"vMapOffset", 12, 5, 8}},
         "SHADOW", "ps_2_a", {1, 2}, "ps_2_b", {3, 4}},
        {"light_3d_add.vsl",
         {{"BUMP", 2}, {"FALLOFF_R", 3}, {"LIGHTTYPE", 3}, {"SKIN", 5}, {"VERTEXCOLOR", 2}},
         "vs_2_0",
         {{"mViewProjection", 0, 4, 1},
          {"mWorld", 12, 120, 40},
          {"vCameraPos", 6, 1, 1},
          {"vLightDirection", 5, 1, 1},
          {"vLightPosProj", 8, 4, 1},
          {"vLightPos", 4, 1, 1},
          {"vRadiusDir", 7, 1, 1}}},
        {"light_3d_add.psl",
         {{"BUMP", 2}, {"LIGHTTYPE", 2}, {"LIGHT_TEXTURE", 2}, {"VERTEXCOLOR", 2}},
         "ps_2_0",
         {{"vDiffuse", 1, 1, 1}, {"vSpecular", 2, 1, 1}}},
        {"shadow_3d.vsl", {{"FP32COLOR", 2}, {"SKIN", 5}}, "vs_2_0", {{"mProjection", 0, 2, 2}, {"mWorldView", 2, 120, 40}}},
        {"shadow_3d.psl", {{"FP32COLOR", 2}}, "ps_2_0", {{"vDiffuse", 1, 1, 1}}},
        {"bloom_div_and_color_correction.psl", {}, "ps_2_0", {{"minColor", 0, 1, 1}, {"mulColor", 1, 1, 1}}},
        {"mul4cos.psl", {}, "ps_2_0", {{"texsize", 0, 1, 1}}},
        {"blur.psl", {{"HORIZONTAL_BLUR", 2}}, "ps_2_0", {{"offsets", 3, 3, 3}, {"weights", 0, 3, 3}}},
        {"tonemapping.psl", {}, "ps_2_0", {{"minColor", 1, 1, 1}, {"mulColor", 0, 1, 1}}},
        {"monochrome.psl", {}, "ps_2_0", {{"correct", 0, 3, 3}}},
        {"color_normal_2d.vsl", {}, "vs_1_1", {{"vOffset", 0, 1, 1}}},
        {"color_normal_2d.psl", {}, "ps_2_0", {}},
        {"show_depth.psl", {}, "ps_2_0", {{"zrange", 0, 1, 1}}},
        {"show_depth_texture.psl", {{"PLATFORM", 2}}, "ps_2_0", {{"zrange", 0, 1, 1}}, "PLATFORM", "ps_2_a", {0}},
        {"standart_2d_psp.psl", {{"COLOR_DOUBLE", 2}, {"COLOR_OPERATION", 5}}, "ps_2_0",
         {{"P", 0, 1, 1}, {"S", 2, 1, 1}, {"E", 1, 1, 1}}},
        {"standart_3d_psp.vsl", {}, "vs_1_1", {{"mWVP", 0, 4, 1}}},
        {"depth_of_field.psl", {}, "ps_2_0", {{"zrange", 0, 1, 1}}},
    };
    return rows;
}

// A chunk writer over a byte vector.
class Block {
public:
    // Writes the tag and a zero size, and remembers where the size stands so that end() can fill
    // it in. Chunks nest, so each begin needs its own end, innermost first.
    void begin(const char (&t)[5]) {
        const std::uint32_t word = (static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(t[3]));
        u32(word);
        open_.push_back(bytes.size());
        u32(0);
    }
    void end() {
        // An offset is kept instead of a pointer because the vector may move as it grows.
        const std::size_t at = open_.back();
        open_.pop_back();
        // The size leaves out its own four bytes but includes nested chunks: a chunk holding one
        // number gets 4.
        const auto size = static_cast<std::uint32_t>(bytes.size() - at - 4);
        // Copied bytewise, since texts of odd lengths can leave the size field unaligned.
        std::memcpy(&bytes[at], &size, 4);
    }
    // Appends the bytes in the machine's own order, which gives little-endian words on a
    // little-endian machine.
    void u32(std::uint32_t v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + 4);
    }
    // The terminator is written too, as BlockReader::text fails without one.
    void text(const char* s) { bytes.insert(bytes.end(), s, s + std::strlen(s) + 1); }
    std::vector<std::uint8_t> bytes;

private:
    std::vector<std::size_t> open_;
};

// The token alone cannot tell the ps_2 profiles apart, so the profile text in VERS is what
// shaderProfileAccepted decides by.
DWORD versionToken(const char* profile) {
    if (std::strcmp(profile, "vs_1_1") == 0) return D3DVS_VERSION(1, 1);
    if (profile[0] == 'v') return D3DVS_VERSION(2, 0);
    return D3DPS_VERSION(2, 0);  // ps_2_a and ps_2_b carry the 2.0 token on this platform
}

// Writes the chunks in the order ShaderLibrary::load depends on: HEAD before ALLS, each SIZE
// before its rows, and a variant's index and profile before its code.
std::vector<std::uint8_t> build() {
    Block b;
    const auto& rows = table();
    for (std::size_t fi = 0; fi < rows.size(); ++fi) {
        const FileRow& f = rows[fi];
        b.begin("SHDR");
        b.begin("HEAD");
        b.begin("NAME");
        b.text(f.name);
        b.end();
        b.begin("DFNM");
        b.begin("SIZE");
        b.u32(static_cast<std::uint32_t>(f.defines.size()));
        b.end();
        // Starts at 1, so a file without defines still gets one variant.
        std::uint32_t variants = 1;
        std::uint32_t splitScale = 1, splitValues = 1;
        for (const DefineRow& d : f.defines) {
            b.begin("DFN1");
            b.text(d.name);
            b.u32(d.values);
            b.end();
            if (f.splitDefine && std::strcmp(f.splitDefine, d.name) == 0) {
                // Taken before this define's own count is multiplied in, so it is the weight of
                // its digit. For SHADOW in light_3d.psl it is 1 × 2 × 2 × 3 = 12.
                splitScale = variants;
                splitValues = d.values;
            }
            variants *= d.values;
        }
        // These two close DFNM and HEAD.
        b.end();
        b.end();
        b.begin("ALLS");
        for (std::uint32_t v = 0; v < variants; ++v) {
            const char* profile = f.profile;
            if (f.splitDefine) {
                // Takes the split define's digit out of the index. In light_3d.psl variant 30
                // gives 30 / 12 % 5 = 2 and so ps_2_a, while variant 40 gives 3 and so ps_2_b.
                const std::uint32_t digit = v / splitScale % splitValues;
                for (std::uint32_t a : f.altDigits)
                    if (a == digit) profile = f.profileAlt;
                for (std::uint32_t a : f.alt2Digits)
                    if (a == digit) profile = f.profileAlt2;
            }
            const std::vector<DWORD> tokens =
                MakeShaderTokens(versionToken(profile), kHw3dProgramFirst + static_cast<DWORD>(fi), v);
            b.begin("SHDR");
            b.begin("VRNT");
            b.u32(v);
            b.end();
            b.begin("VERS");
            b.text(profile);
            b.end();
            b.begin("NUMI");
            // This is the number of tokens; the loader uses it only in its message about a failed
            // create.
            b.u32(static_cast<std::uint32_t>(tokens.size()));
            b.end();
            b.begin("SHD1");
            // The length is in bytes and covers the tokens alone, not this word, because the
            // loader compares it with what is left after reading it.
            b.u32(static_cast<std::uint32_t>(tokens.size() * 4));
            for (DWORD t : tokens) b.u32(t);
            b.end();
            b.end();
        }
        b.end();
        b.begin("CNST");
        b.begin("CSF4");
        b.begin("SIZE");
        b.u32(static_cast<std::uint32_t>(f.constants.size()));
        b.end();
        // No DEF chunk is written, so the constants of the built-in files have empty defaults.
        for (const ConstantRow& c : f.constants) {
            b.begin("ELEM");
            b.begin("HEAD");
            b.text(c.name);
            b.u32(c.first);
            b.u32(c.registers);
            b.u32(c.elements);
            b.end();
            b.end();
        }
        b.end();
        b.end();
        b.end();
    }
    return b.bytes;
}

// Compares the exact name, and sets `*index` only when a row is found.
const FileRow* rowOf(const char* fileName, std::size_t* index) {
    const auto& rows = table();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::strcmp(rows[i].name, fileName) == 0) {
            *index = i;
            return &rows[i];
        }
    return nullptr;
}

}  // namespace

DWORD shaderFileProgram(const char* fileName) {
    std::size_t index = 0;
    return rowOf(fileName, &index) ? kHw3dProgramFirst + static_cast<DWORD>(index) : 0;
}

// Repeats the digit arithmetic of variantIndex as GLSL text. For standart_2d_psp.psl the divisors
// are 1 and 2, so permutation 7 gives COLOR_DOUBLE 7 % 2 = 1 and COLOR_OPERATION 3 % 5 = 3.
std::string shaderFileDefines(const char* fileName) {
    std::size_t index = 0;
    const FileRow* row = rowOf(fileName, &index);
    if (!row) return {};
    std::string lines;
    std::uint32_t scale = 1;
    for (const DefineRow& d : row->defines) {
        lines += "#define " + std::string(d.name) + " ((PERMUTATION / " + std::to_string(scale) + ") % " +
                 std::to_string(d.values) + ")\n";
        scale *= d.values;
    }
    return lines;
}

// Built on the first call; the reference stays valid until the statics are destroyed at exit.
const std::vector<std::uint8_t>& embeddedShaderLibrary() {
    static const std::vector<std::uint8_t> block = build();
    return block;
}

}  // namespace hw3d
