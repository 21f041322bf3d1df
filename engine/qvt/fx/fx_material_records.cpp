/*
 * Reads and writes materials as named text blocks of the ExtCon command layer. Every family's
 * material command holds records for the shared fields and the class's parameters, which reach
 * their values through functions of the owner instead of offsets into a polymorphic object. Words
 * parsed between SetPass(true) and SetPass(false) land in the command itself; UseTarget or
 * CreateTarget carries them into the target, and BeginWrite goes the other way. Material commands
 * look up their nested commands while being constructed, so FXRegisterSubCommands has to run
 * before FXRegisterMaterialRecords. Loaded materials collect in one static list that holds a
 * reference until FXLoadedMaterialsRelease.
 */
#include "engine/qvt/fx/fx_material_records.h"

#include "engine/qvt/fx/fx_draw.h"
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/fx/fx_shader_tables.h"
#include "engine/qvt/kernel/console/console.h"
#include "engine/qvt/render/render_resources.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- records reaching their value through a function ----------------------

// Where a record's value lies in its owner (a material, or the command
// itself for command records), with the index of the descriptor entry.
template <class T>
using FXRecordLocate = T* (*)(void* owner, std::int32_t index);

// Stores one value of type T; the index is handed to the locate function, so one function can
// serve many parameters of a class.
template <class T>
class FXAccessorRecord_T final : public ExtConRecord_c {
public:
    // The base class gets offset 0 because the position comes from locate_.
    FXAccessorRecord_T(const char* name, FXRecordLocate<T> locate, std::int32_t index)
        : ExtConRecord_c(name, 0), locate_(locate), index_(index) {}

    // The default is copied, so the caller's value need not outlive the call. Null removes the
    // default, which is different from a default of zero.
    void SetDefault(const void* value) override {
        hasDefault_ = value != nullptr;
        default_ = hasDefault_ ? *static_cast<const T*>(value) : T{};
    }
    bool HasDefault() const override { return hasDefault_; }
    // Without an owner the parser still runs, with a null destination, and locate_ is not called.
    bool Load(ExtConReader_c& reader, void* owner) override {
        if (ParseValue(reader, owner != nullptr ? locate_(owner, index_) : nullptr)) return true;
        ConsolePrint("ExtConRecord '%s': failed to load value", GetName());
        return false;
    }
    // The locate functions take a plain void*, hence the cast; the value is only read here.
    void Write(ExtConWriter_c& writer, const void* owner, int) override {
        if (owner != nullptr) WriteValue(writer, locate_(const_cast<void*>(owner), index_));
    }
    // A record without a default leaves the owner's value as it stands, so a parameter missing
    // from the text can keep what the material's constructor gave it.
    void ApplyDefault(void* owner) override {
        if (owner != nullptr && hasDefault_) *locate_(owner, index_) = default_;
    }
    bool ParseValue(ExtConReader_c& reader, void* value) override {
        return ExtConRecord_Traits_T<T>::Parse(reader, static_cast<T*>(value));
    }
    void WriteValue(ExtConWriter_c& writer, const void* value) override {
        ExtConRecord_Traits_T<T>::Write(writer, static_cast<const T*>(value));
    }

private:
    FXRecordLocate<T> locate_;
    std::int32_t index_;
    T default_{};
    bool hasDefault_ = false;
};

// A text buffer of `size` bytes reached through a function.
class FXAccessorString_c final : public ExtConRecord_c {
public:
    FXAccessorString_c(const char* name, FXRecordLocate<char> locate, std::uint32_t size)
        : ExtConRecord_c(name, 0), locate_(locate), size_(size) {}
    void SetDefault(const void* value) override {
        hasDefault_ = value != nullptr;
        // Clearing the buffer first and copying at most 255 characters keeps the default
        // null-terminated.
        std::memset(default_, 0, sizeof default_);
        if (hasDefault_) std::strncpy(default_, static_cast<const char*>(value), sizeof default_ - 1);
    }
    bool HasDefault() const override { return hasDefault_; }
    bool Load(ExtConReader_c& reader, void* owner) override {
        if (ParseValue(reader, owner != nullptr ? locate_(owner, 0) : nullptr)) return true;
        ConsolePrint("ExtConRecord '%s': failed to load value", GetName());
        return false;
    }
    void Write(ExtConWriter_c& writer, const void* owner, int) override {
        if (owner != nullptr) WriteValue(writer, locate_(const_cast<void*>(owner), 0));
    }
    void ApplyDefault(void* owner) override {
        if (owner == nullptr || !hasDefault_) return;
        char* text = locate_(owner, 0);
        // The whole field is cleared and at most size_ - 1 characters are copied, so the text
        // stays terminated. size_ must be at least 1, since size_ - 1 would wrap at 0.
        std::memset(text, 0, size_);
        std::memcpy(text, default_, std::min<std::size_t>(std::strlen(default_), size_ - 1));
    }
    bool ParseValue(ExtConReader_c& reader, void* value) override {
        if (!reader.Next() || reader.Type() != ExtConReader_c::TOKEN_STRING) return false;
        const std::size_t n = std::strlen(reader.String());
        // Text that does not fit with its terminator is refused, not cut: a 256-byte field takes
        // 255 characters and fails the load at 256.
        if (n + 1 > size_) return false;
        if (value != nullptr) std::memcpy(value, reader.String(), n + 1);
        return true;
    }
    void WriteValue(ExtConWriter_c& writer, const void* value) override {
        const auto* text = static_cast<const char*>(value);
        // strnlen bounds the read to the field, so a buffer filled to the last byte without a
        // terminator is not overrun.
        writer.Printf("\"%.*s\"", static_cast<int>(strnlen(text, size_)), text);
    }

private:
    FXRecordLocate<char> locate_;
    std::uint32_t size_;
    char default_[256] = {};
    bool hasDefault_ = false;
};

// A nested block of a sub-command whose target is reached through a
// function; an optional default image of `size` bytes.
class FXNestedRecord_c final : public ExtConRecord_c {
public:
    // The nested command is looked up once, here. If its name is not registered yet, nested_ stays
    // null for good: Load then skips the block and Write emits nothing.
    FXNestedRecord_c(const char* name, const char* nestedName, FXRecordLocate<void> locate, std::int32_t index,
                     std::uint32_t size)
        : ExtConRecord_c(name, 0, true),
          nested_(ModuleExtCon_c::FindCommand(nestedName)),
          locate_(locate),
          index_(index),
          size_(size) {}
    void SetDefault(const void* value) override {
        defaultImage_.clear();
        // The value must point at size_ readable bytes, as the image is a raw byte copy.
        if (value != nullptr)
            defaultImage_.assign(static_cast<const std::uint8_t*>(value), static_cast<const std::uint8_t*>(value) + size_);
    }
    bool HasDefault() const override { return !defaultImage_.empty(); }
    bool Load(ExtConReader_c& reader, void* owner) override {
        if (owner == nullptr || nested_ == nullptr) return Skip(reader);
        // One nested command object serves every record that names it, so its target is borrowed
        // for this block and put back afterwards, also when loading fails. Otherwise the command
        // would keep pointing into this owner.
        void* const previous = nested_->GetTarget();
        nested_->SetTarget(locate_(owner, index_));
        const bool ok = nested_->LoadFromText(reader);
        nested_->SetTarget(previous);
        return ok;
    }
    void Write(ExtConWriter_c& writer, const void* owner, int depth) override {
        if (owner == nullptr || nested_ == nullptr) return;
        void* const previous = nested_->GetTarget();
        nested_->SetTarget(locate_(const_cast<void*>(owner), index_));
        nested_->WriteBlock(writer, depth);
        nested_->SetTarget(previous);
    }
    void ApplyDefault(void* owner) override {
        // A byte copy suits plain data only. For "alphagen" it writes 20 bytes, the first five
        // floats of alphaNoise, and leaves phase and period alone.
        if (owner != nullptr && !defaultImage_.empty())
            std::memcpy(locate_(owner, index_), defaultImage_.data(), defaultImage_.size());
    }
    // A nested block has no single value to parse; its content goes through Load and Write, so
    // this consumes no token.
    bool ParseValue(ExtConReader_c&, void*) override { return true; }
    void WriteValue(ExtConWriter_c&, const void*) override {}

private:
    // Consumes one balanced block so that reading can go on behind it. For "{ a { b } }" the depth
    // runs 1, 2, 1, 0. Text that ends before the closing brace gives false.
    bool Skip(ExtConReader_c& reader) {
        if (!reader.Next() || !reader.IsSymbol('{')) return false;
        for (int depth = 1; depth > 0;) {
            if (!reader.Next()) return false;
            if (reader.IsSymbol('{')) ++depth;
            if (reader.IsSymbol('}')) --depth;
        }
        return true;
    }
    ExtConCommand_c* nested_;
    FXRecordLocate<void> locate_;
    std::int32_t index_;
    std::uint32_t size_;
    std::vector<std::uint8_t> defaultImage_;
};

// A cast from void* adjusts nothing, so the owner must have been converted from an FXMaterial_c*
// exactly, as CreateTarget does.
FXMaterial_c* materialOf(void* owner) { return static_cast<FXMaterial_c*>(owner); }
template <class C>
C* commandOf(void* owner) {
    // The pointer is first taken back to ExtConCommand_c*, the type it must have been converted
    // from, and then down to C, so the compiler can apply any base offset.
    return static_cast<C*>(static_cast<ExtConCommand_c*>(owner));
}

// GetParamValue is untyped, so T has to match the parameter's kind; the switch in the
// ECC_FXMaterial_c constructor makes that pairing.
template <class T>
T* paramValue(void* owner, std::int32_t index) {
    return static_cast<T*>(materialOf(owner)->GetParamValue(index));
}
// The result is an FXMap_t* turned into void*, the type ECC_FXParam_Texture casts its target back
// to.
void* paramSlot(void* owner, std::int32_t index) { return materialOf(owner)->GetParamTextureSlot(index); }
void* paramAny(void* owner, std::int32_t index) { return materialOf(owner)->GetParamValue(index); }

// ---- the loaded-material list ----

struct LoadedList {
    std::vector<FXMaterial_c*> items;
    // Tracked apart from the vector's own capacity, which may be larger than requested, so the
    // reported figure follows the fixed growth steps.
    std::size_t capacity = 0;
};
LoadedList& loaded() {
    static LoadedList list;
    return list;
}

// Takes over the caller's reference without adding one. Room grows from 0 to 128 and then doubles:
// the 129th material finds 128 of 128 used and raises it to 256.
void loadedAppend(FXMaterial_c* material) {
    LoadedList& l = loaded();
    if (l.items.size() == l.capacity) {
        l.capacity = l.capacity == 0 ? 128 : l.capacity * 2;
        l.items.reserve(l.capacity);
    }
    l.items.push_back(material);
}

// Floats of a plain record (target at a float array or POD record).
void addFloat(ExtConCommand_c& c, const char* name, std::uint32_t offset, const float* def) {
    c.AddRecord(new ExtConRecord_Float_c(name, offset), def);
}

class ECC_NoiseGen final : public ExtConCommand_c {
public:
    // The target is the start of a float array, so record i lies at byte 4 * i, with "periodmax"
    // at 16. The running phase and period that follow in alphaNoise are not part of the text.
    ECC_NoiseGen() : ExtConCommand_c("noisegen") {
        static const float kDefaults[5] = {0.0f, 1.0f, 0.2f, 1.0f, 2.0f};
        const char* names[5] = {"min", "max", "noiseamp", "periodmin", "periodmax"};
        for (std::uint32_t i = 0; i < 5; ++i) addFloat(*this, names[i], 4 * i, &kDefaults[i]);
    }
};

class ECC_FXParam_Float4 final : public ExtConCommand_c {
public:
    ECC_FXParam_Float4() : ExtConCommand_c("fxparam_float4") {
        const char* names[4] = {"x", "y", "z", "w"};
        // The offsets 0, 4, 8 and 12 cover the 16 bytes of a vector or colour parameter. There are
        // no defaults, so an omitted component keeps its value.
        for (std::uint32_t i = 0; i < 4; ++i) addFloat(*this, names[i], 4 * i, nullptr);
    }
};

}  // namespace

// ---- "fxparam_texture" ----

ECC_FXParam_Texture::ECC_FXParam_Texture() : ExtConCommand_c("fxparam_texture") {
    // Both records write into the command, because a texture name cannot be stored in a slot
    // directly; UseTarget turns it into a texture.
    SetPass(true);
    AddRecord(new FXAccessorString_c(
                  "name", [](void* o, std::int32_t) { return commandOf<ECC_FXParam_Texture>(o)->textureName; }, 256),
              "none");
    AddRecord(new FXAccessorRecord_T<std::uint32_t>(
                  "target", [](void* o, std::int32_t) { return &commandOf<ECC_FXParam_Texture>(o)->targetWord; }, 0),
              nullptr);
    SetPass(false);
}

// Applies the parsed name to the slot. The old texture and name reference go first, so a mixed
// source ends up empty.
void ECC_FXParam_Texture::UseTarget() {
    auto* slot = static_cast<FXMap_t*>(GetTarget());
    if (slot == nullptr) return;
    slot->Clear();
    slot->nameRef = nullptr;
    // A mixed source is filled while drawing: it never takes a file.
    if (slot->kind == 2) return;
    // FXLockTexture hands over one reference and Set adds the slot's own, so the local one is
    // released afterwards and the slot's remains. Without the release each load would leak a
    // texture reference.
    RenderTextureObject_c* texture = FXLockTexture(textureName);
    slot->Set(texture);
    if (texture != nullptr) RenderReleaseObject(texture);
}

// A missing slot or an empty name is written as "none", which FXLockTexture resolves to the
// default texture when the text is read back.
void ECC_FXParam_Texture::BeginWrite() {
    const auto* slot = static_cast<const FXMap_t*>(GetTarget());
    const char* name = slot != nullptr ? FXMapGetName(slot) : "";
    std::memset(textureName, 0, sizeof textureName);
    std::strncpy(textureName, name[0] != 0 ? name : "none", sizeof textureName - 1);
}

// ---- "fxparam_texgen2" ----

ECC_FXParam_TexGen2::ECC_FXParam_TexGen2() : ExtConCommand_c("fxparam_texgen2") { RebuildRecords(0); }

// Makes the record list fit one generator type: type 0 has speeds and scales, type 1 the rotation
// fields, and other values keep "type" alone. The old records are cleared first because the same
// command object serves blocks of differing types.
void ECC_FXParam_TexGen2::RebuildRecords(std::int32_t forType) {
    ClearRecords();
    SetPass(true);
    AddRecord(new FXAccessorRecord_T<std::int32_t>(
                  "type", [](void* o, std::int32_t) { return &commandOf<ECC_FXParam_TexGen2>(o)->type; }, 0),
              nullptr);
    SetPass(false);
    if (forType == 0) {
        addFloat(*this, "speedu", offsetof(FXTexGen_t, speedu), nullptr);
        addFloat(*this, "speedv", offsetof(FXTexGen_t, speedv), nullptr);
        addFloat(*this, "scaleu", offsetof(FXTexGen_t, scaleu), nullptr);
        addFloat(*this, "scalev", offsetof(FXTexGen_t, scalev), nullptr);
    } else if (forType == 1) {
        addFloat(*this, "rotcenteru", offsetof(FXTexGen_t, rotcenteru), nullptr);
        addFloat(*this, "rotcenterv", offsetof(FXTexGen_t, rotcenterv), nullptr);
        addFloat(*this, "rotspeed", offsetof(FXTexGen_t, rotspeed), nullptr);
    }
}

// The type has to be parsed by now: it is stored in the generator and selects the records for the
// rest of the block. Without the rebuild, the fields of the previously handled type would still be
// in place.
void ECC_FXParam_TexGen2::UseTarget() {
    if (auto* t = static_cast<FXTexGen_t*>(GetTarget())) t->type = type;
    RebuildRecords(type);
}

// Takes the type from the generator before writing, so the block lists the fields that type uses.
void ECC_FXParam_TexGen2::BeginWrite() {
    if (const auto* t = static_cast<const FXTexGen_t*>(GetTarget())) type = t->type;
    RebuildRecords(type);
}

// A scale nearer to zero than 0.01 is replaced by 1, whatever its sign: 0.005 becomes 1, while
// -0.5 stays. This applies to all generator types.
void ECC_FXParam_TexGen2::EndLoad() {
    auto* t = static_cast<FXTexGen_t*>(GetTarget());
    if (t == nullptr) return;
    if (std::fabs(t->scaleu) < 0.01f) t->scaleu = 1.0f;
    if (std::fabs(t->scalev) < 0.01f) t->scalev = 1.0f;
}

// ---- the material commands ----

namespace {

// "fxmaterial_" + the class name, cut to 63 characters.
std::string materialCommandName(const char* className) {
    // The prefix takes 11 of the 63 characters, leaving 52 for the class name. Registration and
    // lookup both build the name here, so a cut name still matches itself.
    char name[64];
    std::snprintf(name, sizeof name, "fxmaterial_%s", className != nullptr ? className : "");
    return name;
}

std::int32_t* materialAlphacut(void* o, std::int32_t) { return &materialOf(o)->alphacut; }
std::int32_t* materialBlend(void* o, std::int32_t) { return &materialOf(o)->blend; }
std::int32_t* materialLayer(void* o, std::int32_t) { return &materialOf(o)->layer; }
std::int32_t* materialAlpha(void* o, std::int32_t) { return &materialOf(o)->alpha; }
char* materialName(void* o, std::int32_t) { return materialOf(o)->name; }
void* materialNoise(void* o, std::int32_t) { return materialOf(o)->alphaNoise; }

}  // namespace

// Adds the shared fields first and then one record per descriptor parameter. The nested records
// resolve their commands during this constructor, so the sub-commands must already be registered.
ECC_FXMaterial_c::ECC_FXMaterial_c(const char* className, std::int32_t code, const FXClassDescriptor_t* d)
    : ExtConCommand_c(materialCommandName(className).c_str()), code_(code) {
    // The value 2 is FXFlag_CastsShadows, so a material whose text gives no flags gets shadow
    // casting.
    static const std::uint32_t kFlags = 2;
    static const std::int32_t kAlphacut = 128, kZero = 0, kAlpha = 255;
    static const float kNoise[5] = {0.0f, 1.0f, 0.2f, 1.0f, 2.0f};
    SetPass(true);
    // The flags are parsed into flagsWord, not into the material, because they must be set through
    // SetFlags to keep the animated-material list in step.
    AddRecord(new FXAccessorRecord_T<std::uint32_t>(
                  "flags", [](void* o, std::int32_t) { return &commandOf<ECC_FXMaterial_c>(o)->flagsWord; }, 0),
              &kFlags);
    SetPass(false);
    AddRecord(new FXAccessorRecord_T<std::int32_t>("alphacut", &materialAlphacut, 0), &kAlphacut);
    AddRecord(new FXAccessorRecord_T<std::int32_t>("blend", &materialBlend, 0), &kZero);
    AddRecord(new FXAccessorRecord_T<std::int32_t>("layer", &materialLayer, 0), &kZero);
    AddRecord(new FXAccessorString_c("name", &materialName, 256), "");
    AddRecord(new FXAccessorRecord_T<std::int32_t>("alpha", &materialAlpha, 0), &kAlpha);
    AddRecord(new FXNestedRecord_c("alphagen", "noisegen", &materialNoise, 0, sizeof kNoise), kNoise);
    // A class without a descriptor gets the shared fields alone.
    if (d == nullptr) return;
    // The loop index becomes the record's index, and the locate functions pass it to GetParamValue
    // or GetParamTextureSlot, so it must stay the descriptor position. Parameters have no defaults
    // here: one absent from the text keeps the value the material was created with.
    for (std::int32_t i = 0; i < d->paramCount; ++i) {
        const FXParamEntry_t& e = d->params[i];
        switch (e.kind) {
            case FXParam_Bool: AddRecord(new FXAccessorRecord_T<bool>(e.name, &paramValue<bool>, i), nullptr); break;
            case FXParam_Int:
                AddRecord(new FXAccessorRecord_T<std::int32_t>(e.name, &paramValue<std::int32_t>, i), nullptr);
                break;
            case FXParam_Float: AddRecord(new FXAccessorRecord_T<float>(e.name, &paramValue<float>, i), nullptr); break;
            case FXParam_Vector:
            case FXParam_Colour:
                // The size of 16 is four floats; vectors and colours share the same form.
                AddRecord(new FXNestedRecord_c(e.name, "fxparam_float4", &paramAny, i, 16), nullptr);
                break;
            case FXParam_TexGen:
                AddRecord(new FXNestedRecord_c(e.name, "fxparam_texgen2", &paramAny, i, sizeof(FXTexGen_t)), nullptr);
                break;
            case FXParam_Texture:
                // The size is 0 since a slot must not be copied as bytes: it has virtual functions
                // and owns a counted texture reference.
                AddRecord(new FXNestedRecord_c(e.name, "fxparam_texture", &paramSlot, i, 0), nullptr);
                break;
            // A parameter of another kind gets no record, so it is neither read nor written.
            default: break;
        }
    }
}

// Fetches the material's current flags, as the "flags" record writes from the command's word.
void ECC_FXMaterial_c::BeginWrite() {
    if (const auto* m = static_cast<const FXMaterial_c*>(GetTarget())) flagsWord = m->flags;
}

// Creates the material from the family code once the flags are known. Null means no material could
// be made for the code.
void* ECC_FXMaterial_c::CreateTarget() {
    FXMaterial_c* m = FXMaterialCreate(code_);
    if (m == nullptr) return nullptr;
    // Going through SetFlags enters the material in the animated list when 0x20 or 0x400 is set;
    // flags of 0x22, for example, do so.
    m->SetFlags(flagsWord);
    return static_cast<void*>(m);
}

// The reference from creation passes to the loaded list. Clearing the target keeps the command
// from pointing at a material it no longer owns.
void ECC_FXMaterial_c::EndLoad() {
    if (auto* m = static_cast<FXMaterial_c*>(GetTarget())) loadedAppend(m);
    SetTarget(nullptr);
}

// Drops the creation reference of a material that is not handed to the loaded list, which destroys
// it if nothing else holds one.
void ECC_FXMaterial_c::DiscardTarget(void* target) {
    if (target != nullptr) static_cast<FXMaterial_c*>(target)->Release();
}

// ---- registration ----

void FXRegisterSubCommands() {
    // Each name is looked up before a command is allocated, so a repeated call registers nothing
    // twice.
    if (ModuleExtCon_c::FindCommand("noisegen") == nullptr) ModuleExtCon_c::RegisterCommand(new ECC_NoiseGen);
    if (ModuleExtCon_c::FindCommand("fxparam_float4") == nullptr) ModuleExtCon_c::RegisterCommand(new ECC_FXParam_Float4);
    if (ModuleExtCon_c::FindCommand("fxparam_texgen2") == nullptr)
        ModuleExtCon_c::RegisterCommand(new ECC_FXParam_TexGen2);
    if (ModuleExtCon_c::FindCommand("fxparam_texture") == nullptr)
        ModuleExtCon_c::RegisterCommand(new ECC_FXParam_Texture);
}

void FXRegisterMaterialRecords() {
    for (std::int32_t i = 0; i < kFXFamilyCount; ++i) {
        const FXFamily_t& family = FXFamilies()[i];
        // A family whose command exists is skipped, which makes repeated calls harmless and avoids
        // creating another probe.
        if (ModuleExtCon_c::FindCommand(materialCommandName(family.name).c_str()) != nullptr) continue;
        // The class's parameters come from a material of it (none for the
        // classes without a descriptor).
        const FXClassDescriptor_t* descriptor = nullptr;
        // The probe exists only to ask for the descriptor. That record is static and shared by the
        // class, so the pointer stays valid after the release. When no material can be made, the
        // command is still registered, with the shared fields alone.
        if (FXMaterial_c* probe = FXMaterialCreateClass(family.code)) {
            descriptor = probe->Descriptor();
            probe->Release();
        }
        ModuleExtCon_c::RegisterCommand(new ECC_FXMaterial_c(family.name, family.code, descriptor));
    }
}

std::int32_t FXLoadedMaterialCount() { return static_cast<std::int32_t>(loaded().items.size()); }
std::int32_t FXLoadedMaterialCapacity() { return static_cast<std::int32_t>(loaded().capacity); }
// Gives a borrowed pointer, with no reference added, or null for a negative or too large index. A
// caller that keeps it past FXLoadedMaterialsRelease needs its own reference.
FXMaterial_c* FXLoadedMaterialAt(std::int32_t index) {
    const LoadedList& l = loaded();
    return index >= 0 && static_cast<std::size_t>(index) < l.items.size() ? l.items[static_cast<std::size_t>(index)]
                                                                          : nullptr;
}

// Drops the list's reference on each material; those held elsewhere live on.
void FXLoadedMaterialsRelease() {
    LoadedList& l = loaded();
    for (FXMaterial_c* m : l.items) m->Release();
    // Swapping with an empty vector also frees the storage, which clear would keep. The tracked
    // capacity returns to 0 with it, so the next append starts again at 128.
    std::vector<FXMaterial_c*>().swap(l.items);
    l.capacity = 0;
}
