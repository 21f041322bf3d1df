/*
 * Runs effect materials from a per-class descriptor, a table of parameters with kinds, limits and
 * accessors that the setting, copying, archiving and drawing code walks by index. Setters by name
 * look up the index first, check the kind, then write through the address the accessor gives. A
 * draw goes through BindPass, which runs the shader, constant, texture and render-state steps in
 * order. Without a descriptor, many set and draw calls instead leave a text line when call
 * recording is on. Creation by name tries the run-time registry before the built-in families, and
 * reading an archive builds its objects that way.
 */
#include "engine/qvt/fx/fx_material.h"

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/render/material_programs.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/render_shaders.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// The map is built on the first call, so static initialisers in other source files can register
// classes whatever order they run in.
std::map<std::string, FXMaterialFactory>& FxMaterialClasses() {
    static std::map<std::string, FXMaterialFactory> classes;
    return classes;
}

std::int64_t g_fxMaterialLive = 0;

// ASCII letters folded to lower case, byte by byte.
bool FxSameIgnoringCase(const char* a, const char* b) {
    // Neither string may be null. A shorter string ends the loop by mismatch, because its
    // terminator differs from the other's character, so nothing is read past either end.
    for (;; ++a, ++b) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(*a) != fold(*b)) return false;
        if (*a == 0) return true;
    }
}

}  // namespace

// ---- texture slots -------------------------------------------------------------------

FXMap_t::~FXMap_t() { Clear(); }

// The new texture gains its reference before the old one loses its own, so setting the texture
// already held cannot destroy it in between. The view is rebuilt each time and keeps only the low
// 12 bits of the id: 0x1234 becomes 0x234.
void FXMap_t::Set(RenderTextureObject_c* t) {
    if (t != nullptr) t->addRef();
    RenderTextureObject_c* old = texture;
    texture = t;
    if (old != nullptr) RenderReleaseObject(old);
    view.id = t != nullptr ? static_cast<std::uint16_t>(t->id() & 0xFFFu) : 0;
    view.flags = t != nullptr && t->m_alpha != 0 ? 1 : 0;
}

// The name reference has to go too, because FXMapGetName prefers it to the texture and would still
// report the slot as filled. The slot's kind and targetId stay, so it can be set again.
void FXMap_t::Clear() {
    nameRef = nullptr;
    Set(nullptr);
    route = 0;
}

// A null map or an empty slot gives an empty string, which lets callers test the first character
// for "no texture".
const char* FXMapGetName(const FXMap_t* map) {
    if (map == nullptr) return "";
    if (map->nameRef != nullptr) return map->nameRef;
    if (map->texture != nullptr) return map->texture->GetName();
    return "";
}

// ---- construction ----------------------------------------------------------------------

FXMaterial_c::FXMaterial_c(const FXClassDescriptor_t* d) : descriptor(d) {
    ++g_fxMaterialLive;
    // The first texture parameter in table order becomes the main one. With kinds float, texture,
    // texture the index is 1, and the break keeps the second texture from replacing it.
    if (d != nullptr)
        for (std::int32_t i = 0; i < d->paramCount; ++i)
            if (d->params[i].kind == FXParam_Texture) {
                mainTextureIndex = i;
                break;
            }
}

// The class's texture slots are members of the class and release their
// textures as they are destroyed; the list entry goes first.
FXMaterial_c::~FXMaterial_c() {
    // The flag is cleared through SetFlags and not by a plain write, since the list entry is tied
    // to it.
    if (flags & FXFlag_Animated) SetFlags(flags & ~FXFlag_Animated);
    --g_fxMaterialLive;
}

const char* FXMaterial_c::GetClassName() const { return descriptor != nullptr ? descriptor->className : ""; }

void FXMaterial_c::Release() {
    // An object whose count is already zero is left alone, so the count cannot be dropped below
    // zero nor the final release() run from here again.
    if (refCount() == 0) return;
    if (dropRef() == 0) release();
}

// ---- parameter model ---------------------------------------------------------------------

std::int32_t FXMaterial_c::GetParamCount() const { return descriptor != nullptr ? descriptor->paramCount : 0; }

// Gives -1 for an index outside the table or a missing descriptor. The setters rely on this:
// FindParam's -1 for an unknown name comes through as a kind that matches none, and nothing is
// written.
std::int32_t FXMaterial_c::GetParamKind(std::int32_t i) const {
    return descriptor != nullptr && i >= 0 && i < descriptor->paramCount ? descriptor->params[i].kind : -1;
}

const char* FXMaterial_c::GetParamLabel(std::int32_t i) const {
    return descriptor != nullptr && i >= 0 && i < descriptor->paramCount ? descriptor->params[i].label : "";
}

const char* FXMaterial_c::GetParamName(std::int32_t i) const {
    return descriptor != nullptr && i >= 0 && i < descriptor->paramCount ? descriptor->params[i].name : "";
}

std::uint8_t FXMaterial_c::GetParamFlag(std::int32_t i) const {
    return descriptor != nullptr && i >= 0 && i < descriptor->paramCount ? descriptor->params[i].editable : 0;
}

// On a bad index the caller's array is returned as it came in, so it should hold usable values
// beforehand.
float* FXMaterial_c::GetParamMin(float out[4], std::int32_t i) const {
    if (descriptor != nullptr && i >= 0 && i < descriptor->paramCount)
        std::memcpy(out, descriptor->params[i].min, sizeof(float) * 4);
    return out;
}

float* FXMaterial_c::GetParamMax(float out[4], std::int32_t i) const {
    if (descriptor != nullptr && i >= 0 && i < descriptor->paramCount)
        std::memcpy(out, descriptor->params[i].max, sizeof(float) * 4);
    return out;
}

// Ignores ASCII case and returns the first match, so two names that differ only in case both
// resolve to the earlier entry.
std::int32_t FXMaterial_c::FindParam(const char* n) const {
    if (n == nullptr) return -1;
    for (std::int32_t i = 0; i < GetParamCount(); ++i)
        if (FxSameIgnoringCase(GetParamName(i), n)) return i;
    return -1;
}

// Unlike FindParam, this compares case exactly and needs a non-null name: "tint" does not find
// "Tint".
std::int32_t FXMaterial_c::GetConstantIndex(const char* constant) const {
    for (std::int32_t i = 0; i < GetParamCount(); ++i)
        if (std::strcmp(GetParamName(i), constant) == 0) return i;
    return -1;
}

// The accessor yields the address of the value inside this material, so the pointer is good only
// while the material lives. It is untyped, and callers must check the kind before casting it.
void* FXMaterial_c::GetParamValue(std::int32_t i) {
    if (descriptor == nullptr || i < 0 || i >= descriptor->paramCount) return nullptr;
    return descriptor->params[i].value(*this);
}

FXMap_t* FXMaterial_c::GetParamTextureSlot(std::int32_t i) {
    return GetParamKind(i) == FXParam_Texture ? static_cast<FXMap_t*>(GetParamValue(i)) : nullptr;
}

// The index means two things. Without a descriptor it picks one of the four rows of params; with
// one it is a parameter index, and kinds other than vector and colour give null.
float* FXMaterial_c::GetParamFloat4(std::int32_t index) {
    if (descriptor == nullptr) return index >= 0 && index < 4 ? params[index] : nullptr;
    const std::int32_t kind = GetParamKind(index);
    return kind == FXParam_Vector || kind == FXParam_Colour ? static_cast<float*>(GetParamValue(index)) : nullptr;
}

FXMap_t* FXMaterial_c::GetMainTextureSlot() { return GetParamTextureSlot(mainTextureIndex); }

// With a descriptor the result points into the slot and follows later changes to it; a slot
// without a texture gives null, not an empty view. The const_cast is there only because the slot
// accessors are not const.
const FXTexture_t* FXMaterial_c::GetMainTexture() const {
    if (descriptor == nullptr) return textures[0];
    const FXMap_t* slot = const_cast<FXMaterial_c*>(this)->GetMainTextureSlot();
    return slot != nullptr && slot->texture != nullptr ? &slot->view : nullptr;
}

// Only the pointer is stored and no reference is taken, so the texture has to outlive its use
// here. An index outside 0 to 3 is ignored.
void FXMaterial_c::SetTextureParam(std::int32_t index, const FXTexture_t* texture) {
    if (index >= 0 && index < 4) textures[index] = texture;
}

// ---- setting parameters -----------------------------------------------------------------

namespace {

// What classes without a descriptor do with the set calls: record them.
// "Op(material name or class name, arguments)".
void FxMaterialRecord(const FXMaterial_c& m, const char* op, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void FxMaterialRecord(const FXMaterial_c& m, const char* op, const char* format, ...) {
    if (!FXCallRecording()) return;
    char line[512];
    int used = std::snprintf(line, sizeof line, "%s(%s", op, m.name[0] != 0 ? m.name : m.GetClassName());
    // snprintf returns the length it wanted, not the length that fitted. Capping it at 510 keeps
    // the next write inside the 512 bytes when the name is long.
    used = std::min(used, static_cast<int>(sizeof line) - 2);
    va_list args;
    va_start(args, format);
    // The size passed is one less than the room left, so the text ends at 510 characters at most
    // and the closing parenthesis and terminator still fit.
    std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used) - 1, format, args);
    va_end(args);
    std::strncat(line, ")", sizeof line - std::strlen(line) - 1);
    FXRecordCall(line);
}

}  // namespace

void FXMaterial_c::SetParamTexture(std::int32_t i, RenderTextureObject_c* texture) {
    if (FXMap_t* slot = GetParamTextureSlot(i)) slot->Set(texture);
}

// For slots of kind 2 the name passed in is not used: the slot is emptied and, if notify is set,
// OnTargetTexture gets its targetId. Other slots look the texture up by name.
void FXMaterial_c::SetParamTextureName(std::int32_t i, const char* textureName, bool notify) {
    FXMap_t* slot = GetParamTextureSlot(i);
    if (slot == nullptr) return;
    if (slot->kind != 2) {
        RenderTextureObject_c* t = FXLockTexture(textureName);
        slot->Set(t);
        // Set took a reference of its own, so the one from the lock is given back and the slot is
        // left holding a single reference. A null lock result simply empties the slot.
        if (t != nullptr) RenderReleaseObject(t);
        return;
    }
    slot->Set(nullptr);
    slot->nameRef = nullptr;
    if (notify) OnTargetTexture(slot->targetId);
}

void FXMaterial_c::SetParamTextureNameByName(const char* n, const char* textureName) {
    SetParamTextureName(FindParam(n), textureName, true);
}

void FXMaterial_c::SetParamTexture(const char* constant, RenderTextureObject_c* texture) {
    if (descriptor == nullptr) {
        FxMaterialRecord(*this, "SetParamTexture", ", %s, %u", constant, texture != nullptr ? texture->id() : 0u);
        return;
    }
    SetParamTexture(FindParam(constant), texture);
}

// An unknown name or a parameter of another kind changes nothing. The typed setters do not
// convert, so SetParamInt on a float parameter has no effect.
void FXMaterial_c::SetParamBool(const char* n, bool value) {
    const std::int32_t i = FindParam(n);
    if (GetParamKind(i) == FXParam_Bool) *GetParamBool(i) = value;
}

void FXMaterial_c::SetParamInt(const char* n, std::int32_t value) {
    const std::int32_t i = FindParam(n);
    if (GetParamKind(i) == FXParam_Int) *GetParamInt(i) = value;
}

void FXMaterial_c::SetParamFloat(const char* constant, float value) {
    if (descriptor == nullptr) {
        FxMaterialRecord(*this, "SetParamFloat", ", %s, %g", constant, double(value));
        return;
    }
    const std::int32_t i = FindParam(constant);
    if (GetParamKind(i) == FXParam_Float) *GetParamFloatValue(i) = value;
}

void FXMaterial_c::SetParamTexGen(const char* n, const FXTexGen_t* value) {
    const std::int32_t i = FindParam(n);
    if (GetParamKind(i) == FXParam_TexGen && value != nullptr) std::memcpy(GetParamTexGen(i), value, sizeof *value);
}

void FXMaterial_c::SetParamFloat4(const char* constant, const float value[4]) {
    if (descriptor != nullptr) {
        // GetParamFloat4 gives null for an unknown name or a kind other than vector and colour, so
        // the copy of four floats cannot land on a smaller value.
        if (float* v = GetParamFloat4(FindParam(constant))) std::memcpy(v, value, sizeof(float) * 4);
        return;
    }
    FxMaterialRecord(*this, "SetParamFloat4", ", %s, %g %g %g %g", constant, double(value[0]), double(value[1]),
                     double(value[2]), double(value[3]));
    // The float4 slots follow the class's vector and colour parameters in
    // order; a name the class does not have sets nothing.
    std::int32_t slot = 0;
    for (std::int32_t i = 0; i < GetParamCount(); ++i) {
        const std::int32_t kind = GetParamKind(i);
        if (kind != FXParam_Vector && kind != FXParam_Colour) continue;
        if (std::strcmp(GetParamName(i), constant) == 0) {
            if (float* slotValue = GetParamFloat4(slot)) std::memcpy(slotValue, value, sizeof(float) * 4);
            return;
        }
        ++slot;
    }
}

void FXMaterial_c::SetParamColor(const char* n, const float value[4]) { SetParamFloat4(n, value); }

void FXMaterial_c::SetConstantArray(const char* constant, std::int32_t first, const float* data, std::int32_t vectors) {
    if (descriptor != nullptr) {
        // The pass-0 register block of that name, from element `first`.
        const std::int32_t profile = FXGetShaderProfile();
        // The profile is used directly as an array index, so a negative one must leave before the
        // lookup.
        if (descriptor->passConstants == nullptr || profile < 0) return;
        for (const FXPassConstant_t* c = descriptor->passConstants[profile]; c != nullptr && c->name != nullptr; ++c)
            if (std::strcmp(c->name, constant) == 0) {
                // Cuts the write to the end of the block so that it cannot spill into the
                // registers of the next constant. With a count of 8, first 6 and vectors 4, two
                // registers are sent; with first 8 or more, none.
                const std::int32_t n = std::min(vectors, c->count - first);
                if (first >= 0 && n > 0)
                    RenderSetVertexShaderConstantF(static_cast<std::uint32_t>(c->firstRegister + first), data,
                                                   static_cast<std::uint32_t>(n));
                return;
            }
        return;
    }
    if (!FXCallRecording()) return;
    std::string values;
    char one[64];
    // Each vector is four floats, so data must hold vectors * 4 of them, starting with the element
    // meant for `first`.
    for (std::int32_t i = 0; i < vectors * 4; ++i) {
        std::snprintf(one, sizeof one, i == 0 ? "%g" : " %g", double(data[i]));
        values += one;
    }
    // Whole arrays outgrow the recorder's line.
    FXRecordCall(std::string("SetConstantArray(") + (name[0] != 0 ? name : GetClassName()) + ", " + constant + ", " +
                 std::to_string(first) + ", " + values + ")");
}

// ---- texture slots of the class ------------------------------------------------------------

void FXMaterial_c::ReleaseTextures() {
    for (std::int32_t i = 0; i < GetParamCount(); ++i)
        if (FXMap_t* slot = GetParamTextureSlot(i)) slot->Clear();
}

// A slot counts as filled when its name is not empty, so a texture without a name fails the test.
// With mixedSourcesOnly only slots of kind 2 are checked, and a class with no slot to check gives
// true.
bool FXMaterial_c::HasTextures(bool mixedSourcesOnly) const {
    auto* self = const_cast<FXMaterial_c*>(this);
    for (std::int32_t i = 0; i < GetParamCount(); ++i) {
        const FXMap_t* slot = self->GetParamTextureSlot(i);
        if (slot == nullptr || (mixedSourcesOnly && slot->kind != 2)) continue;
        if (FXMapGetName(slot)[0] == 0) return false;
    }
    return true;
}

// ---- drawing -------------------------------------------------------------------------

std::int32_t FXMaterial_c::GetPassCount() const {
    if (descriptor == nullptr) return 1;
    const std::int32_t passes = descriptor->passCount[0];
    // A table value of zero or less still counts as one pass, so the result is at least 1.
    return passes > 0 ? passes : 1;
}

std::int32_t FXMaterial_c::GetClassCode() const { return descriptor != nullptr ? descriptor->code : -1; }
std::uint32_t FXMaterial_c::GetClassFlags() const { return descriptor != nullptr ? descriptor->classFlags : 0u; }

// Resets the published registers for a descriptor class as well, so nothing published for an
// earlier pass carries over.
void FXMaterial_c::SelectShaders(std::int32_t pass, std::uint32_t permutation) {
    FXPublishedRegisters() = FXRegisters_t{};
    if (descriptor == nullptr) FxMaterialRecord(*this, "SelectShaders", ", %d, 0x%x", pass, permutation);
}

void FXMaterial_c::SetMaterialConstants(std::int32_t pass) {
    if (descriptor == nullptr) FxMaterialRecord(*this, "SetMaterialConstants", ", %d", pass);
}

void FXMaterial_c::SetObjectConstants(std::int32_t pass, const FXObjectParams_t& p) {
    if (descriptor == nullptr)
        FxMaterialRecord(*this, "SetObjectConstants", ", %d, centre %g %g %g, tint %g %g %g %g, alpha %u", pass,
                         double(p.centre.x), double(p.centre.y), double(p.centre.z), double(p.tint.x),
                         double(p.tint.y), double(p.tint.z), double(p.tint.w), p.alpha);
}

void FXMaterial_c::SetTextures(std::int32_t pass) {
    if (descriptor == nullptr) FxMaterialRecord(*this, "SetTextures", ", %d", pass);
}

// Sets the fixed-function states for one pass; `a` is the object's alpha from 0 to 255. States set
// on some paths only, such as the blend factors, keep their last device value on the others.
void FXMaterial_c::CommonSetup(std::int32_t pass, std::uint32_t a) {
    using namespace platform;
    if (descriptor == nullptr) {
        FxMaterialRecord(*this, "CommonSetup", ", %d, %u", pass, a);
        return;
    }
    RenderSetRenderState(D3DRS_CULLMODE, (flags & FXFlag_TwoSided) ? 1u : static_cast<std::uint32_t>(FXGetDefaultCullMode()));
    // 2 is the Direct3D "less" test and 3 is "equal". Later passes therefore touch only pixels
    // whose depth equals what is already stored, except in blend mode 6, where each pass tests
    // "less".
    RenderSetRenderState(D3DRS_ZFUNC, pass != 0 && blend != 6 ? 3u : 2u);
    RenderSetRenderState(D3DRS_ZWRITEENABLE, (flags & FXFlag_NoDepthWrite) ? 0u : 1u);
    const FXMap_t* main = GetMainTextureSlot();
    if (main != nullptr && main->texture != nullptr && main->texture->m_alpha != 0) {
        RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        // The cut-off shrinks with the object's alpha, so a fading object keeps its cut-out shape
        // and does not drop below the threshold all at once. For alphacut 128 and `a` 127 the
        // reference is 128 * 127 / 255 = 63.
        RenderSetRenderState(D3DRS_ALPHAREF,
                             static_cast<std::uint32_t>(static_cast<std::int64_t>(alphacut) * std::int64_t(a) / 255));
    } else {
        RenderSetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    }
    // The material's own blend wins. Otherwise later passes add by source alpha (2), a first pass
    // with alpha under 255 blends normally (3), and one with alpha 255 is opaque (0). So `a` 128
    // gives 3 in pass 0 but 2 in pass 1.
    const std::int32_t b = blend != 0 ? blend : pass != 0 ? 2 : a < 255 ? 3 : 0;
    struct BlendRow_t {
        std::uint32_t op, src, dest;
    };
    // Indexed by the blend mode, so the row order is fixed. Row 0 is a filler, as mode 0 turns
    // blending off without reading it. Rows 3 and 6 have the same factors; mode 6 differs in its
    // depth handling.
    static constexpr BlendRow_t kBlends[7] = {
        {0, 0, 0},
        {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE},
        {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
        {D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE},
        {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    };
    // Must follow the general depth-write setting, which it overrides even with
    // FXFlag_NoDepthWrite: in mode 6 the first pass writes depth and later ones do not.
    if (b == 6) RenderSetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? 1u : 0u);
    if (b == 0) {
        // With blending off the factors are not sent. A mode outside 0 to 6 matches neither branch
        // and leaves the device's blend states as they were.
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    } else if (b > 0 && b <= 6) {
        RenderSetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        RenderSetRenderState(D3DRS_BLENDOP, kBlends[b].op);
        RenderSetRenderState(D3DRS_SRCBLEND, kBlends[b].src);
        RenderSetRenderState(D3DRS_DESTBLEND, kBlends[b].dest);
    }
    RenderSetRenderState(D3DRS_FOGENABLE, pass == 0 && FXGetFog().mode != 0 ? 1u : 0u);
    // Fog is mixed in before blending, so in the adding and subtracting modes a fog colour would
    // itself be added or subtracted. With zero, a fully fogged pixel changes nothing behind it.
    RenderSetRenderState(D3DRS_FOGCOLOR, b == 0 || b == 3 ? FXGetFogColour() : 0u);
}

// SelectShaders has to come first because it resets the published registers; anything a later step
// publishes would be lost if it ran after them.
void FXMaterial_c::BindPass(std::int32_t pass, std::uint32_t permutation, const FXObjectParams_t& params) {
    SelectShaders(pass, permutation);
    SetMaterialConstants(pass);
    SetObjectConstants(pass, params);
    SetTextures(pass);
    CommonSetup(pass, params.alpha);
}

// Uploads one named block in full, so data must hold four floats for each of its registers. An
// entry past the end of the table sends nothing.
void FXMaterial_c::SetVertexConstants(std::int32_t entry, std::int32_t pass, const float* data) {
    const std::int32_t profile = FXGetShaderProfile();
    if (descriptor == nullptr || descriptor->passConstants == nullptr || profile < 0 || entry < 0) return;
    // A profile's later passes sit directly after its pass-0 table. The pass is not checked here,
    // so it must be one the descriptor has a table for.
    const FXPassConstant_t* table = descriptor->passConstants[profile + pass];
    if (table == nullptr) return;
    // The table has no stored length and ends at a null name, so the entries before the wanted one
    // are checked first. Entry 5 in a table of three names stops at k = 3 without reading beyond
    // the terminator.
    for (std::int32_t k = 0; k < entry; ++k)
        if (table[k].name == nullptr) return;
    const FXPassConstant_t& c = table[entry];
    if (c.name == nullptr) return;
    RenderSetVertexShaderConstantF(static_cast<std::uint32_t>(c.firstRegister), data,
                                   static_cast<std::uint32_t>(c.count));
}

// Finds the entry by exact name and lets SetVertexConstants upload it. False means that no block
// of that name exists for this pass, and nothing was sent.
bool FXMaterial_c::SetVertexConstantsByName(const char* n, std::int32_t pass, const float* data) {
    const std::int32_t profile = FXGetShaderProfile();
    if (descriptor == nullptr || descriptor->passConstants == nullptr || profile < 0 || n == nullptr) return false;
    const FXPassConstant_t* table = descriptor->passConstants[profile + pass];
    for (std::int32_t k = 0; table != nullptr && table[k].name != nullptr; ++k)
        if (std::strcmp(table[k].name, n) == 0) {
            SetVertexConstants(k, pass, data);
            return true;
        }
    return false;
}

// ---- assignment ---------------------------------------------------------------------------

void FXMaterialCopyParam(FXMaterial_c& d, std::int32_t di, FXMaterial_c& s, std::int32_t si, bool notify) {
    // The kind comes from the destination alone, so the caller must pair parameters of the same
    // kind; a mismatch would copy the wrong number of bytes. Assign ensures this through an equal
    // descriptor or by comparing kinds.
    const std::int32_t kind = d.GetParamKind(di);
    // Byte sizes indexed by kind, so the order has to follow the numbering of the kinds; a new
    // plain kind needs an entry here.
    static constexpr std::size_t kSizes[6] = {1, 4, 4, 16, 16, sizeof(FXTexGen_t)};
    if (kind >= 0 && kind <= FXParam_TexGen) {
        void* to = d.GetParamValue(di);
        const void* from = s.GetParamValue(si);
        if (to == nullptr || from == nullptr) return;
        if (kind == FXParam_TexGen) {
            const FXTexGen_t copy = *static_cast<const FXTexGen_t*>(from);
            *static_cast<FXTexGen_t*>(to) = copy;
        } else {
            std::memmove(to, from, kSizes[kind]);
        }
        return;
    }
    if (kind == FXParam_Texture) {
        const FXMap_t* m = s.GetParamTextureSlot(si);
        if (m == nullptr) return;
        // The texture in a kind 2 slot is not shared with the copy. If the destination slot is
        // also of kind 2 it is just emptied, as the name "none" goes unused there.
        if (m->kind == 2)
            d.SetParamTextureName(di, "none", false);
        else if (FXMapGetName(m)[0] != 0)
            d.SetParamTextureName(di, FXMapGetName(m), notify);
        else
            d.SetParamTexture(di, m->texture);
        return;
    }
    // Reached for a kind outside the known ones, including the -1 that a bad destination index
    // gives.
    FatalError("INTERNAL ERROR: unknown param type '%d' in FXMaterial_c::operator = ()", kind);
}

FXMaterial_c& FXMaterial_c::Assign(const FXMaterial_c& source) {
    if (&source == this) return *this;
    auto& s = const_cast<FXMaterial_c&>(source);
    // With one descriptor on both sides, index i means the same parameter in each, so no name
    // search is needed.
    if (descriptor != nullptr && descriptor == source.descriptor) {
        for (std::int32_t i = 0; i < GetParamCount(); ++i) FXMaterialCopyParam(*this, i, s, i, false);
    } else {
        // Between different classes a value carries over only where both kind and exact name
        // agree. Parameters without a partner keep their present values.
        for (std::int32_t i = 0; i < GetParamCount(); ++i)
            for (std::int32_t j = 0; j < s.GetParamCount(); ++j)
                if (s.GetParamKind(j) == GetParamKind(i) && std::strcmp(s.GetParamName(j), GetParamName(i)) == 0) {
                    FXMaterialCopyParam(*this, i, s, j, true);
                    break;
                }
    }
    AssignBase(source);
    return *this;
}

// Copies the settings that lie outside the parameter table. The flags go through SetFlags so that
// the bookkeeping behind FXFlag_Animated follows the copied value.
void FXMaterial_c::AssignBase(const FXMaterial_c& source) {
    if (&source == this) return;
    alphacut = source.alphacut;
    blend = source.blend;
    layer = source.layer;
    std::memcpy(name, source.name, sizeof name);
    alpha = source.alpha;
    std::memcpy(alphaNoise, source.alphaNoise, sizeof alphaNoise);
    partIndex = source.partIndex;
    partVariant = source.partVariant;
    SetFlags(source.flags);
}

// ---- archive form ---------------------------------------------------------------------------

bool FXMaterial_c::Serialize(Serializeable_c& archive, std::int32_t) {
    archive.SerializeString(name, sizeof name);
    archive.Serialize(&alphacut, 4);
    archive.Serialize(&blend, 4);
    archive.Serialize(&layer, 4);
    // The flags pass through a local so that a value read from the archive is applied by SetFlags
    // and not written over the member behind its back.
    std::uint32_t f = flags;
    archive.Serialize(&f, 4);
    if (archive.IsReading()) SetFlags(f);
    archive.Serialize(&partIndex, 4);
    archive.Serialize(&partVariant, 4);
    archive.Serialize(&alpha, 4);
    archive.Serialize(alphaNoise, sizeof alphaNoise);
    // Class rules: the levels' special material mirrors its textures, the
    // tree leaves never blend.
    if (GetClassCode() == 13) flags |= FXFlag_Mirror;
    if (GetClassCode() == 21) blend = 0;
    if (archive.GetVersion() >= 0x00040007u) {
        // Written from the class; a stored count does not steer the reader.
        std::int32_t count = GetParamCount();
        archive.Serialize(&count, 4);
    }
    // Reading takes one record per parameter in table order, so adding, removing or moving a
    // class's parameters shifts the data of archives already written. The loop stops at the first
    // archive error.
    for (std::int32_t i = 0; i < GetParamCount() && !archive.HasError(); ++i) {
        // Stored names and kinds identify the record for tools; reading
        // follows the class's own order.
        char param_name[256];
        std::strncpy(param_name, GetParamName(i), sizeof param_name - 1);
        param_name[sizeof param_name - 1] = 0;
        archive.SerializeString(param_name, sizeof param_name);
        std::int32_t kind = GetParamKind(i);
        archive.Serialize(&kind, 4);
        SerializeParamValue(archive, i);
    }
    return !archive.HasError();
}

void FXMaterial_c::SerializeParamValue(Serializeable_c& archive, std::int32_t i) {
    void* value = GetParamValue(i);
    if (value == nullptr) return;
    switch (GetParamKind(i)) {
    case FXParam_Bool: {
        // Stored as one byte, whatever the size of bool. On reading, any value other than zero
        // becomes true, so no odd bit pattern ends up in the bool.
        std::uint8_t byte = *static_cast<bool*>(value) ? 1 : 0;
        archive.Serialize(&byte, 1);
        *static_cast<bool*>(value) = byte != 0;
        return;
    }
    case FXParam_Int:
    case FXParam_Float: archive.Serialize(value, 4); return;
    case FXParam_Vector:
    case FXParam_Colour: archive.Serialize(value, 16); return;
    case FXParam_TexGen: {
        auto* g = static_cast<FXTexGen_t*>(value);
        // These versions hold the struct as one block, which makes the memory layout of FXTexGen_t
        // part of their format.
        if (archive.GetVersion() < 0x00040007u) {
            archive.Serialize(g, sizeof *g);
            return;
        }
        archive.Serialize(&g->type, 4);
        archive.Serialize(&g->speedu, 4);
        archive.Serialize(&g->speedv, 4);
        archive.Serialize(&g->scaleu, 4);
        archive.Serialize(&g->scalev, 4);
        // When version 0x00040007 is read, the three rotation fields are absent and keep the
        // values the material already had.
        if (archive.GetVersion() >= 0x00040008u) {
            archive.Serialize(&g->rotcenteru, 4);
            archive.Serialize(&g->rotcenterv, 4);
            archive.Serialize(&g->rotspeed, 4);
        }
        return;
    }
    case FXParam_Texture: {
        char text[256];
        if (!archive.IsReading()) {
            const char* n = FXMapGetName(static_cast<FXMap_t*>(value));
            // An empty slot is written as "none", and longer names are cut to 255 characters.
            std::strncpy(text, n[0] != 0 ? n : "none", sizeof text - 1);
            text[sizeof text - 1] = 0;
            archive.SerializeString(text, sizeof text);
            return;
        }
        // If the string cannot be read, the slot keeps what it had. The false means that
        // OnTargetTexture is not called while loading.
        if (archive.SerializeString(text, sizeof text)) SetParamTextureName(i, text, false);
        return;
    }
    default: return;
    }
}

// ---- factory ------------------------------------------------------------------------------

void FXMaterialRegisterClass(const char* className, FXMaterialFactory factory) {
    if (className == nullptr) return;
    // A null factory removes the class; registering a name again replaces its earlier factory.
    if (factory == nullptr)
        FxMaterialClasses().erase(className);
    else
        FxMaterialClasses()[className] = factory;
}

FXMaterialFactory FXMaterialRegisteredFactory(const char* className) {
    if (className == nullptr) return nullptr;
    const auto it = FxMaterialClasses().find(className);
    return it == FxMaterialClasses().end() ? nullptr : it->second;
}

FXMaterial_c* FXMaterialCreateByName(const char* className) {
    // The registry is asked first, so a registered factory takes the place of a built-in family of
    // the same name.
    if (const FXMaterialFactory factory = FXMaterialRegisteredFactory(className)) return factory();
    if (className == nullptr) return nullptr;
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i)
        if (std::strcmp(FXFamilies()[i].name, className) == 0) {
            const std::int32_t code = FXFamilies()[i].code;
            // A family can be listed while MaterialProgramLanded refuses its code; the caller then
            // gets null, just as for an unknown name.
            return MaterialProgramLanded(code) ? FXMaterialCreate(code) : nullptr;
        }
    return nullptr;
}

std::int64_t FXMaterialLiveCount() { return g_fxMaterialLive; }

bool FXMaterialSerialize(Serializeable_c& archive, FXMaterial_c** material, std::int32_t context) {
    // Versions up to 0x00040005 are refused before any byte is read or written, and *material is
    // left untouched.
    if (archive.GetVersion() <= 0x00040005u) return false;
    char class_name[256] = {};
    if (!archive.IsReading()) {
        std::strncpy(class_name, (*material)->GetClassName(), sizeof class_name - 1);
        // The class name goes ahead of the material's own data, because the reader needs it to
        // create the right object before it can read the rest.
        if (!archive.SerializeString(class_name, sizeof class_name)) return false;
        return (*material)->Serialize(archive, context);
    }
    *material = nullptr;
    if (!archive.SerializeString(class_name, sizeof class_name)) return false;
    FXMaterial_c* m = FXMaterialCreateByName(class_name);
    if (m == nullptr) {
        archive.Damaged("Unknown material class '%s' in '%s'.", class_name, archive.GetName());
        return false;
    }
    *material = m;
    // *material is already set here, so after a failed read the caller still holds a partly filled
    // object and has to release it.
    return m->Serialize(archive, context);
}
