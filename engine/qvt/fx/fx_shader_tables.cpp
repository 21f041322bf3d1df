/*
 * Builds and serves the shader objects that material draws select from. Loading walks the family
 * list, registers each name and lets a builder fill that family's vertex and pixel entries; a draw
 * later turns its pass and permutation word into indices with the same function the builder uses,
 * and binds what it finds there. The family list, the shader tables and the warning flags are
 * parallel arrays that share one index. Loading has to come before the first selection, and a
 * reload drops the old references before it fills the entries again.
 */
#include "engine/qvt/fx/fx_shader_tables.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/material_programs.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"

#include "platform/d3d9/shader_tokens.h"

#include <array>
#include <memory>

using platform::DWORD;

namespace {

// A row's position is also its index into the shader tables and the warning flags, and it differs
// from the code: D_DarkShadow_Flame sits at index 3 with code 29. Go from code to position through
// FamilyIndex.
const FXFamily_t kFamilies[kFXFamilyCount] = {
    {"depth", "depth", 0, 1, FXScheme_Depth},
    {"Diffuse", "diffuse", 1, 1, FXScheme_FiveDigit},
    {"DiffuseEnv", "diffuseenv", 2, 1, FXScheme_FiveDigit},
    {"D_DarkShadow_Flame", "d_darkshadow_flame", 29, 1, FXScheme_Unlit},
    {"K_AlphaDecal", "k_alphadecal", 3, 1, FXScheme_Decal},
    {"K_AlphaDecalHF", "k_alphadecalhf", 4, 1, FXScheme_Decal},
    {"K_BumpOmni", "k_bumpomni", 5, 1, FXScheme_OmniBump},
    {"K_BumpSpecular", "k_bumpspecular", 6, 1, FXScheme_FiveDigit},
    {"K_Diffuse", "k_diffuse", 7, 1, FXScheme_FiveDigit},
    {"K_DiffuseClip", "k_diffuseclip", 8, 1, FXScheme_FiveDigit},
    {"K_DiffuseLumi", "k_diffuselumi", 9, 1, FXScheme_FiveDigit},
    {"K_DiffuseMaskLumi", "k_diffusemasklumi", 10, 1, FXScheme_FiveDigit},
    {"K_DiffuseOmniBump", "k_diffuseomnibump", 11, 1, FXScheme_OmniBump},
    {"K_Landscape", "k_landscape", 12, 1, FXScheme_Decal},
    {"K_LevelsSpecial", "k_levelsspecial", 13, 1, FXScheme_FiveDigit},
    {"K_SkyDiffuse", "k_skydiffuse", 14, 1, FXScheme_Unlit},
    {"K_Specular", "k_specular", 15, 1, FXScheme_FourDigit},
    {"K_SpecularEnv", "k_specularenv", 16, 1, FXScheme_FourDigit},
    {"K_SpecularEnvmask", "k_specularenvmask", 17, 2, FXScheme_TwoPass},
    {"K_SpecularEnvSpecmask", "k_specularenvspecmask", 18, 1, FXScheme_FourDigit},
    {"K_SpecularEnvSpecmask_uvanim", "k_specularenvspecmask_uvanim", 19, 1, FXScheme_FourDigit},
    {"K_Texture", "k_texture", 20, 1, FXScheme_Unlit},
    {"K_TreeLeaf", "k_treeleaf", 21, 1, FXScheme_FiveDigit},
    {"LandscapeShadow", "landscapeshadow", 22, 1, FXScheme_Fixed},
    {"PostProcess_HDR", "postprocess_hdr", 27, 1, FXScheme_HDR},
    {"PostProcess_HDRBlend", "postprocess_hdrblend", 28, 1, FXScheme_Fixed},
    {"Shadow", "shadow", 23, 1, FXScheme_ShadowCaster},
    {"SMVariance_BlurXY", "smvariance_blurxy", 30, 1, FXScheme_Blur},
    {"Solid", "solid", 24, 1, FXScheme_Solid},
    {"Specular", "specular", 25, 1, FXScheme_FourDigit},
    {"SpecularEnv", "specularenv", 26, 1, FXScheme_FourDigit},
};

// Word fields.
constexpr std::uint32_t A(std::uint32_t w) { return w & 7u; }
constexpr std::uint32_t T(std::uint32_t w) { return (w >> 3) & 1u; }
constexpr std::uint32_t S(std::uint32_t w) { return (w >> 4) & 3u; }
constexpr std::uint32_t B(std::uint32_t w) { return (w >> 6) & 3u; }
constexpr std::uint32_t C(std::uint32_t w) { return (w >> 8) & 3u; }
constexpr std::uint32_t D(std::uint32_t w) { return (w >> 10) & 1u; }
constexpr std::uint32_t E(std::uint32_t w) { return (w >> 11) & 1u; }
// Packs fields into the positions the readers above take them from. The values are not masked, so
// one that is too large would spill into the next field. Word(5, 0, 0, 1, 1, 0, 1) is 5 + 64 + 256
// + 2048 = 0x945. The filtered-shadow bit 12 has no argument here; ShadowPixels sets it directly.
constexpr std::uint32_t Word(std::uint32_t a, std::uint32_t t, std::uint32_t s, std::uint32_t b, std::uint32_t c,
                             std::uint32_t d, std::uint32_t e) {
    return a | t << 3 | s << 4 | b << 6 | c << 8 | d << 10 | e << 11;
}
// Bit 16 lies above the 13 bits of the word, so the pass can travel in the same permutation value
// and be read back by FXVertexShaderIdentifier.
constexpr DWORD kPassBit = 0x10000u;

// The array is constructed at the first call with null entries, so a lookup before loading finds
// null pointers and not garbage.
std::array<FXShaderTable_t, kFXFamilyCount>& Tables() {
    static std::array<FXShaderTable_t, kFXFamilyCount> tables;
    return tables;
}

std::int32_t FamilyIndex(std::int32_t code) {
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i)
        if (kFamilies[i].code == code) return i;
    return -1;
}

std::unique_ptr<FXMaterialNameTable_t>& NameTable() {
    static std::unique_ptr<FXMaterialNameTable_t> table = std::make_unique<FXMaterialNameTable_t>();
    return table;
}
// Counted apart from the table itself, so whatever empties the table has to reset this as well.
std::int32_t g_nameCount = 0;
// Families whose null-entry words were reported since the tables were built.
bool g_nullWordReported[kFXFamilyCount] = {};

// ---- building one family ----

class FamilyBuilder {
public:
    FamilyBuilder(const FXFamily_t& f, FXShaderTable_t& t) : family(f), table(t) {}

    // A vertex shader for the word's fields (and the pass) at its entry.
    void Vertex(std::uint32_t word, std::int32_t pass) {
        // The entry comes from the function that draws use for their lookup, so a change to a
        // scheme's arithmetic moves both sides together.
        Make(table.vertex[FXSchemeIndices(family.scheme, pass, word).vertex], false,
             word | (pass != 0 ? kPassBit : 0u));
    }
    // Entry `to` shares the shader of entry `from`.
    void VertexAlias(std::int32_t to, std::int32_t from) { Share(table.vertex[to], table.vertex[from]); }
    void Pixel(std::int32_t entry, DWORD permutation) { Make(table.pixel[entry], true, permutation); }
    void PixelAlias(std::int32_t to, std::int32_t from) { Share(table.pixel[to], table.pixel[from]); }
    // Entries 0 unshadowed, 1 shadowed, 3 filtered; 2 shares 0.
    void ShadowPixels(std::int32_t base, DWORD pass) {
        // The offsets are the word's bits 11 and 12 read as a number: 0x800 gives 1 and 0x1800
        // gives 3. Offset 2 means filtered without being a receiver, which draws like the
        // unshadowed case.
        Pixel(base + 0, pass);
        Pixel(base + 1, pass | 0x800u);
        Pixel(base + 3, pass | 0x1800u);
        PixelAlias(base + 2, base + 0);
    }

    // Fills the entries for the field values a scheme supports and leaves the rest null, which
    // FXSelectShaders relies on to notice an unsupported word. The table must be empty on entry,
    // because Make and Share overwrite pointers without releasing them. Entry 0 is filled in every
    // scheme and so marks a loaded table.
    void Build() {
        switch (family.scheme) {
            case FXScheme_FiveDigit:
                for (std::uint32_t e = 0; e < 2; ++e)
                    for (std::uint32_t d = 0; d < 2; ++d)
                        for (std::uint32_t b = 0; b < 3; ++b)
                            for (std::uint32_t a = 0; a < 6; ++a) {
                                for (std::uint32_t c = 0; c < 3; ++c) Vertex(Word(a, 0, 0, b, c, d, e), 0);
                                // Omni count 3 uses the shader made for 2, so the alias has to
                                // follow the loop that made it. With a = 5, b = 1 and d = e = 0,
                                // entry 5 + 8 + 96 = 109 shares entry 5 + 8 + 64 = 77.
                                VertexAlias(Index(Word(a, 0, 0, b, 3, d, e)), Index(Word(a, 0, 0, b, 2, d, e)));
                            }
                ShadowPixels(0, 0);
                return;
            case FXScheme_FourDigit:
            case FXScheme_TwoPass:
                for (std::uint32_t e = 0; e < 2; ++e)
                    for (std::uint32_t b = 0; b < 3; ++b)
                        for (std::uint32_t a = 0; a < 6; ++a) {
                            for (std::uint32_t c = 0; c < 3; ++c) Vertex(Word(a, 0, 0, b, c, 0, e), 0);
                            VertexAlias(Index(Word(a, 0, 0, b, 3, 0, e)), Index(Word(a, 0, 0, b, 2, 0, e)));
                        }
                ShadowPixels(0, 0);
                if (family.scheme == FXScheme_TwoPass) {
                    // Pass 1: one shader per transform and fog for every omni
                    // count and shadow bit; one pixel shader.
                    for (std::uint32_t b = 0; b < 3; ++b)
                        for (std::uint32_t a = 0; a < 6; ++a) {
                            Vertex(Word(a, 0, 0, b, 0, 0, 0), 1);
                            // Seven more entries share this one: four omni counts times two shadow
                            // bits, less the first itself. For a = 2 and b = 1 the first entry is
                            // 2 + 8 + 256 = 266, and omni count 1 without shadow is 298.
                            const std::int32_t first = Index(Word(a, 0, 0, b, 0, 0, 0), 1);
                            for (std::uint32_t e = 0; e < 2; ++e)
                                for (std::uint32_t c = 0; c < 4; ++c)
                                    if (c != 0 || e != 0) VertexAlias(Index(Word(a, 0, 0, b, c, 0, e), 1), first);
                        }
                    // In pass 1 the pixel index is 4 plus the shadow bits, so all of 4 to 7 must
                    // be filled even though shadows make no difference there.
                    Pixel(4, kPassBit);
                    for (std::int32_t p = 5; p < 8; ++p) PixelAlias(p, 4);
                }
                return;
            case FXScheme_OmniBump:
                // The index leaves out D and E, so words that differ just in those bits meet the
                // same shader.
                for (std::uint32_t b = 0; b < 3; ++b)
                    for (std::uint32_t a = 0; a < 6; ++a) {
                        for (std::uint32_t c = 0; c < 3; ++c) Vertex(Word(a, 0, 0, b, c, 0, 0), 0);
                        VertexAlias(Index(Word(a, 0, 0, b, 3, 0, 0)), Index(Word(a, 0, 0, b, 2, 0, 0)));
                    }
                Pixel(0, 0);
                return;
            case FXScheme_Decal:
                // Omni count 3 gets a shader of its own here, so this scheme needs no vertex
                // alias. The transform kind is not part of the index and stays 0.
                for (std::uint32_t e = 0; e < 2; ++e)
                    for (std::uint32_t c = 0; c < 4; ++c)
                        for (std::uint32_t b = 0; b < 3; ++b) Vertex(Word(0, 0, 0, b, c, 0, e), 0);
                ShadowPixels(0, 0);
                return;
            case FXScheme_Unlit:
                for (std::uint32_t d = 0; d < 2; ++d)
                    for (std::uint32_t a = 0; a < 6; ++a) Vertex(Word(a, 0, 0, 0, 0, d, 0), 0);
                Pixel(0, 0);
                return;
            case FXScheme_ShadowCaster:
                for (std::uint32_t d = 0; d < 2; ++d)
                    for (std::uint32_t a = 0; a < 6; ++a) {
                        for (std::uint32_t t = 0; t < 2; ++t) Vertex(Word(a, t, 0, 0, 0, d, 0), 0);
                        // The casters without the light-depth constant: one
                        // shader for either alpha-test variant and S 1 or 2.
                        Vertex(Word(a, 0, 1, 0, 0, d, 0), 0);
                        const std::int32_t first = Index(Word(a, 0, 1, 0, 0, d, 0));
                        VertexAlias(Index(Word(a, 1, 1, 0, 0, d, 0)), first);
                        VertexAlias(Index(Word(a, 0, 2, 0, 0, d, 0)), first);
                        VertexAlias(Index(Word(a, 1, 2, 0, 0, d, 0)), first);
                    }
                Pixel(0, 0);
                Pixel(1, 0x8u);
                Pixel(2, 0x10u);
                // The pixel index is T + 2S. Entry 2 is S = 1 without alpha test, and 3, 4 and 5
                // are the other mixes of T with S 1 or 2. Entries 6 and 7 would need S = 3 and
                // stay null.
                for (std::int32_t p = 3; p < 6; ++p) PixelAlias(p, 2);
                return;
            case FXScheme_Solid:
                for (std::uint32_t a = 0; a < 6; ++a) Vertex(a, 0);
                Pixel(0, 0);
                return;
            case FXScheme_Depth:
                for (std::uint32_t d = 0; d < 2; ++d)
                    for (std::uint32_t t = 0; t < 2; ++t)
                        for (std::uint32_t a = 0; a < 6; ++a) Vertex(Word(a, t, 0, 0, 0, d, 0), 0);
                Pixel(0, 0);
                Pixel(1, 0x8u);
                return;
            case FXScheme_HDR:
                // The alpha-test bit picks between the two pixel shaders but is not in the vertex
                // index, so three vertex shaders are enough. S = 3 has none and is left to the
                // fallback in FXSelectShaders.
                for (std::uint32_t s = 0; s < 3; ++s) Vertex(Word(0, 0, s, 0, 0, 0, 0), 0);
                Pixel(0, 0);
                Pixel(1, 0x8u);
                return;
            case FXScheme_Blur:
                Vertex(0, 0);
                Pixel(0, 0);
                Pixel(1, 0x8u);
                return;
            case FXScheme_Fixed:
                Vertex(0, 0);
                Pixel(0, 0);
                return;
        }
    }

private:
    template <class Shader>
    void Make(Shader*& entry, bool pixel, DWORD permutation) {
        // The entry takes over the reference that comes with the new object; ReleaseEntries gives
        // it back.
        entry = Shader::Create(MaterialProgramTokens(family.code, pixel, permutation), false);
        if (entry == nullptr) FatalError("FXLoadShaderTables(): no shader object for '%s'", family.name);
    }
    template <class Shader>
    static void Share(Shader*& to, Shader* from) {
        // The source entry must already be filled, as it is used without a null check. With one
        // reference per entry, the release loop can treat shared and unshared entries alike.
        to = from;
        to->addRef();
    }
    std::int32_t Index(std::uint32_t word, std::int32_t pass = 0) const {
        return FXSchemeIndices(family.scheme, pass, word).vertex;
    }
    const FXFamily_t& family;
    FXShaderTable_t& table;
};

// Step 2 of a builder: the family's name into the registry, unless present.
void RegisterName(const FXFamily_t& f) {
    FXMaterialNameTable_t& names = FXMaterialNameTable();
    const FXMaterialNameTable_t::slot_s* found = names.find(f.name);
    // Names survive a reload of the shaders, so a second load leaves here and the count does not
    // grow.
    if (found != nullptr && found->key != nullptr) return;
    FXMaterialNameTable_t::slot_s* slot = names.find_for_insert(f.name);
    if (slot == nullptr || slot->key != nullptr) return;
    slot->value = f.code;
    // The slot keeps the pointer and not a copy of the text. That holds because the family names
    // are string literals, which live as long as the program.
    slot->key = f.name;
    slot->hash = servlib::string_hash(f.name);
    slot->removed = 0;
    ++g_nameCount;
}

// N is deduced from the array, so one body serves the 512 vertex and the 8 pixel entries. Null
// entries are passed on too, so RenderReleaseObject has to accept null. Clearing each entry keeps
// a second release from dropping a reference twice.
template <class Shader, std::size_t N>
void ReleaseEntries(Shader* (&entries)[N]) {
    for (Shader*& s : entries) {
        RenderReleaseObject(s);
        s = nullptr;
    }
}

}  // namespace

const FXFamily_t* FXFamilies() { return kFamilies; }

const FXFamily_t* FXFamilyOfCode(std::int32_t code) {
    const std::int32_t i = FamilyIndex(code);
    return i >= 0 ? &kFamilies[i] : nullptr;
}

std::string FXFamilyClassName(const FXFamily_t& family) { return std::string("FXMaterial_") + family.family + "_c"; }

// Each size is one more than the largest index FXSchemeIndices can give: for FourDigit that is 7 +
// 24 + 96 + 128 = 255, hence 256. A changed weight there needs a changed size here, and none may
// outgrow the 512 entries of FXShaderTable_t.
std::int32_t FXVertexTableSize(FXShaderScheme_e scheme) {
    switch (scheme) {
        case FXScheme_FiveDigit: case FXScheme_TwoPass: return 512;
        case FXScheme_FourDigit: return 256;
        case FXScheme_OmniBump: case FXScheme_ShadowCaster: return 128;
        case FXScheme_Decal: case FXScheme_Depth: return 32;
        case FXScheme_Unlit: return 16;
        case FXScheme_Solid: return 8;
        case FXScheme_HDR: return 4;
        case FXScheme_Blur: case FXScheme_Fixed: return 1;
    }
    return 1;
}

// Follows the pixel indices in the same way: the two shadow bits reach 3, so 4 entries, and the
// second pass adds 4, so 8.
std::int32_t FXPixelTableSize(FXShaderScheme_e scheme) {
    switch (scheme) {
        case FXScheme_FiveDigit: case FXScheme_FourDigit: case FXScheme_Decal: return 4;
        case FXScheme_TwoPass: case FXScheme_ShadowCaster: return 8;
        case FXScheme_Depth: case FXScheme_HDR: case FXScheme_Blur: return 2;
        case FXScheme_OmniBump: case FXScheme_Unlit: case FXScheme_Solid: case FXScheme_Fixed: return 1;
    }
    return 1;
}

const FXShaderTable_t* FXShaderTables(std::int32_t code) {
    const std::int32_t i = FamilyIndex(code);
    return i >= 0 ? &Tables()[static_cast<std::size_t>(i)] : nullptr;
}

// Each field is weighted by the room that the fields before it take, which keeps different words
// on different entries. For FiveDigit, word 0x945 has A = 5, B = 1, C = 1, D = 0 and E = 1, giving
// vertex 5 + 8 + 32 + 256 = 301 and pixel 1.
FXShaderIndices_t FXSchemeIndices(FXShaderScheme_e scheme, std::int32_t pass, std::uint32_t w) {
    const auto i = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    const std::int32_t shadow = i((w >> 11) & 3u);
    // Every nonzero pass counts as the second one, so a larger pass number cannot push the index
    // past the table.
    const std::int32_t p = pass != 0 ? 1 : 0;
    switch (scheme) {
        case FXScheme_FiveDigit: return {i(A(w) + 8 * B(w) + 32 * C(w) + 128 * D(w) + 256 * E(w)), shadow};
        case FXScheme_FourDigit: return {i(A(w) + 8 * B(w) + 32 * C(w) + 128 * E(w)), shadow};
        case FXScheme_TwoPass: return {i(A(w) + 8 * B(w) + 32 * C(w) + 128 * E(w)) + 256 * p, shadow + 4 * p};
        case FXScheme_OmniBump: return {i(A(w) + 8 * B(w) + 32 * C(w)), 0};
        case FXScheme_Decal: return {i(B(w) + 4 * C(w) + 16 * E(w)), shadow};
        case FXScheme_Unlit: return {i(A(w) + 8 * D(w)), 0};
        // A caster with alpha test and S = 2 but A and D zero gets vertex 8 + 32 = 40 and pixel 1
        // + 4 = 5, both of them aliases made in Build.
        case FXScheme_ShadowCaster: return {i(A(w) + 8 * T(w) + 16 * S(w) + 64 * D(w)), i(T(w) + 2 * S(w))};
        case FXScheme_Solid: return {i(A(w)), 0};
        case FXScheme_Depth: return {i(A(w) + 8 * T(w) + 16 * D(w)), i(T(w))};
        case FXScheme_HDR: return {i(S(w)), i(T(w))};
        case FXScheme_Blur: return {0, i(T(w))};
        case FXScheme_Fixed: return {0, 0};
    }
    return {0, 0};
}

void FXReleaseShaderTables() {
    for (FXShaderTable_t& t : Tables()) {
        ReleaseEntries(t.vertex);
        ReleaseEntries(t.pixel);
    }
}

void FXLoadShaderTables() {
    // This has to come before any building, since the builder overwrites entries without looking
    // at what they hold.
    FXReleaseShaderTables();
    // A family whose unsupported word was logged before the reload may log once more afterwards.
    for (bool& r : g_nullWordReported) r = false;
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i) {
        FXShaderTable_t& t = Tables()[static_cast<std::size_t>(i)];
        RegisterName(kFamilies[i]);
        FamilyBuilder(kFamilies[i], t).Build();
    }
}

std::int32_t FXShaderObjectCount() {
    std::int32_t n = 0;
    for (const FXShaderTable_t& t : Tables()) {
        for (std::size_t e = 0; e < 512; ++e)
            if (t.vertex[e] != nullptr) {
                // An entry counts when no lower entry of the same table holds the same pointer, so
                // aliases drop out. The scan is quadratic in the table size, which makes it unfit
                // for use in every draw. Tables are not compared with one another, as aliases stay
                // within one family.
                bool first = true;
                for (std::size_t k = 0; k < e && first; ++k) first = t.vertex[k] != t.vertex[e];
                n += first ? 1 : 0;
            }
        for (std::size_t e = 0; e < 8; ++e)
            if (t.pixel[e] != nullptr) {
                bool first = true;
                for (std::size_t k = 0; k < e && first; ++k) first = t.pixel[k] != t.pixel[e];
                n += first ? 1 : 0;
            }
    }
    return n;
}

void FXSelectShaders(std::int32_t code, std::int32_t pass, std::uint32_t word) {
    const std::int32_t f = FamilyIndex(code);
    // An unknown code leaves the shaders that are bound at the moment in place.
    if (f < 0) return;
    const FXFamily_t& family = kFamilies[f];
    const FXShaderTable_t& t = Tables()[static_cast<std::size_t>(f)];
    FXShaderIndices_t at = FXSchemeIndices(family.scheme, pass, word);
    RenderVertexShader_c* vs = t.vertex[at.vertex];
    RenderPixelShader_c* ps = t.pixel[at.pixel];
    // Entry 0 is filled for every loaded family. If it is null, the tables are not loaded, so
    // there is no neighbour to fall back on and no warning is due.
    if ((vs == nullptr || ps == nullptr) && t.vertex[0] != nullptr) {
        // Words the tables have no shader for: the field cleared (a
        // neighbouring permutation), reported once per family.
        if (!g_nullWordReported[f]) {
            g_nullWordReported[f] = true;
            QXE_LOG(zv::LOG_WARNING, u"FXMaterial_c::SelectShaders",
                    "no shader for permutation 0x%x of class '%s' (pass %d): a neighbouring one is used", word,
                    FXFamilyClassName(family).c_str(), pass);
        }
        std::uint32_t w = word;
        // Clears just the fields whose values the builder skips: A of 6 or 7, then B and S of 3.
        // Word 0xC6, with A = 6 and B = 3, becomes 0. Shadow, omni and scale bits stay as they
        // were, and the result names a filled entry in every scheme.
        if (A(w) >= 6) w &= ~7u;
        if (B(w) == 3) w &= ~0xC0u;
        if (S(w) == 3) w &= ~0x30u;
        at = FXSchemeIndices(family.scheme, pass, w);
        vs = t.vertex[at.vertex];
        ps = t.pixel[at.pixel];
    }
    // The two stages are bound independently, so a null on one side still lets the other bind.
    if (vs != nullptr) vs->Bind();
    if (ps != nullptr) ps->Bind();
}

// Works from the token program and not from a table position, so a shared shader is named after
// the permutation it was created with: the entry for omni count 3 reports 2.
std::string FXVertexShaderIdentifier(const RenderVertexShader_c* shader) {
    platform::ShaderProgramRef ref;
    if (shader == nullptr ||
        platform::ShaderTokensParse(shader->tokens(), platform::kShaderTokensMaxWords, &ref) == 0 ||
        ref.program < kMaterialProgramFirst || ((ref.program - kMaterialProgramFirst) & 1u) != 0)
        return {};
    // Programs are numbered in steps of two per family code, with vertex programs at the even
    // offsets. Offset 54 gives code 27, while offset 55 has already been turned away above.
    const FXFamily_t* family = FXFamilyOfCode(static_cast<std::int32_t>((ref.program - kMaterialProgramFirst) / 2));
    if (family == nullptr) return {};
    const std::uint32_t w = ref.permutation & 0x1FFFu;
    const std::uint32_t pass = (ref.permutation & kPassBit) != 0 ? 1u : 0u;
    std::vector<std::uint32_t> digits;
    switch (family->scheme) {
        case FXScheme_FiveDigit: digits = {A(w), B(w), C(w), D(w), E(w)}; break;
        case FXScheme_FourDigit: digits = {A(w), B(w), C(w), E(w)}; break;
        case FXScheme_TwoPass: digits = {A(w), B(w), C(w), E(w)}; break;
        case FXScheme_OmniBump:
            digits = {A(w), B(w), C(w)};
            // Code 5 carries a fourth digit that is fixed at 0, while the other family of this
            // scheme has three.
            if (family->code == 5) digits.push_back(0);
            break;
        case FXScheme_Decal:
            digits = {B(w), C(w), E(w)};
            // Code 12 puts two zeros in front, so fog 1, omni count 2 and shadow 1 read 0_0_1_2_1.
            if (family->code == 12) digits.insert(digits.begin(), {0u, 0u});
            break;
        case FXScheme_Unlit: digits = {A(w), 0, 0, D(w)}; break;
        // S is folded to 0 or 1 because kinds 1 and 2 share one shader.
        case FXScheme_ShadowCaster: digits = {A(w), T(w), S(w) != 0 ? 1u : 0u, D(w)}; break;
        case FXScheme_Solid: digits = {A(w)}; break;
        case FXScheme_Depth: digits = {A(w), T(w), D(w)}; break;
        case FXScheme_HDR: digits = {0, S(w)}; break;
        case FXScheme_Blur: digits = {0}; break;
        case FXScheme_Fixed: break;
    }
    std::string id = std::string("g_fx") + family->family + "_vs_default_p" + std::to_string(pass) + "_c";
    // The first digit follows the _c directly and underscores go between digits. A Fixed family
    // has no digits, so its identifier ends at _c.
    for (std::size_t i = 0; i < digits.size(); ++i) id += (i == 0 ? "" : "_") + std::to_string(digits[i]);
    return id;
}

FXMaterialNameTable_t& FXMaterialNameTable() { return *NameTable(); }

void FXMaterialNameTableClear() {
    // The old table is destroyed here, so references and slots obtained from it earlier become
    // invalid. The names come back with the next FXLoadShaderTables; shader selection goes by code
    // and is not affected.
    NameTable() = std::make_unique<FXMaterialNameTable_t>();
    g_nameCount = 0;
}

std::int32_t FXMaterialNameCount() { return g_nameCount; }

std::int32_t FXMaterialCodeOfName(const char* name) {
    const FXMaterialNameTable_t::slot_s* s = FXMaterialNameTable().find(name);
    // A slot with a null key counts as not found. The failure value is -1 because 0 is a real
    // code, that of depth.
    return s != nullptr && s->key != nullptr ? s->value : -1;
}
