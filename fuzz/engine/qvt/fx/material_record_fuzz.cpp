// Material records read from arbitrary bytes through Readable_c: the first
// byte picks the minor version (4 to 8), the rest is the archive after its
// version word. The record names one of two classes on the parameter model
// (one entry of each kind, texture slots of each slot kind) or an unknown
// one. Damage must be refused (false, the serializer's hook) without
// crashes, reads past the data, writes past the text buffers or leaks; what
// is read must write back and read again to the same bytes.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct MaterialFuzzStop {};
void MaterialFuzzIgnore(const char*) {}
void MaterialFuzzUnwind(const char*) { throw MaterialFuzzStop{}; }

class MaterialFuzz_c : public FXMaterial_c {
public:
    explicit MaterialFuzz_c(const FXClassDescriptor_t* d) : FXMaterial_c(d) {
        target.kind = 1;
        mixed.kind = 2;
    }
    FXMaterial_c* Clone() const override {
        auto* m = new MaterialFuzz_c(descriptor);
        m->Assign(*this);
        return m;
    }
    bool on = false;
    std::int32_t count = 0;
    float value = 0.0f;
    float vector[4] = {};
    float colour[4] = {};
    FXTexGen_t texGen;
    FXMap_t diffuse;
    FXMap_t target;
    FXMap_t mixed;
};

MaterialFuzz_c& MaterialFuzzOf(FXMaterial_c& m) { return static_cast<MaterialFuzz_c&>(m); }

#define MATERIAL_FUZZ_ENTRY(kind, name, member) \
    FXParamEntry_t { kind, name, name, [](FXMaterial_c& m) -> void* { return &MaterialFuzzOf(m).member; }, 1, {}, {} }

const FXParamEntry_t kMaterialFuzzEntries[] = {
    MATERIAL_FUZZ_ENTRY(FXParam_Bool, "bOn", on),         MATERIAL_FUZZ_ENTRY(FXParam_Int, "iCount", count),
    MATERIAL_FUZZ_ENTRY(FXParam_Float, "fValue", value),  MATERIAL_FUZZ_ENTRY(FXParam_Vector, "vVector", vector),
    MATERIAL_FUZZ_ENTRY(FXParam_Colour, "cColour", colour), MATERIAL_FUZZ_ENTRY(FXParam_TexGen, "tgMap", texGen),
    MATERIAL_FUZZ_ENTRY(FXParam_Texture, "texDiffuse", diffuse), MATERIAL_FUZZ_ENTRY(FXParam_Texture, "texTarget", target),
    MATERIAL_FUZZ_ENTRY(FXParam_Texture, "texMixed", mixed),
};

const FXClassDescriptor_t kMaterialFuzzClass{{1}, 9, kMaterialFuzzEntries, "k_fuzz", 1, nullptr, 0};
const FXClassDescriptor_t kMaterialFuzzLeaf{{1}, 9, kMaterialFuzzEntries, "k_fuzzleaf", 21, nullptr, 0};

bool MaterialFuzzRead(const std::vector<std::uint8_t>& bytes, FXMaterial_c** out) {
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fuzz.bin", 0x00040008u);
    if (!in.Open()) return false;
    *out = nullptr;
    try {
        return FXMaterialSerialize(in, out, 0);
    } catch (const MaterialFuzzStop&) {
        return false;
    }
}

std::vector<std::uint8_t> MaterialFuzzWrite(FXMaterial_c* m, std::uint32_t version) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/material_record_fuzz_%d.bin", static_cast<int>(::getpid()));
    {
        Writeable_c out(path, version);
        if (!out.Open()) std::abort();
        if (!FXMaterialSerialize(out, &m, 0)) std::abort();
        out.Close();
    }
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    std::remove(path);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&MaterialFuzzIgnore);
        FatalErrorHooks hooks;
        hooks.unwind = &MaterialFuzzUnwind;
        SetFatalErrorHooks(hooks);
        FXMaterialRegisterClass("k_fuzz", [] { return static_cast<FXMaterial_c*>(new MaterialFuzz_c(&kMaterialFuzzClass)); });
        FXMaterialRegisterClass("k_fuzzleaf",
                                [] { return static_cast<FXMaterial_c*>(new MaterialFuzz_c(&kMaterialFuzzLeaf)); });
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const std::uint32_t version = 0x00040004u + (data[0] % 5u);
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &version, 4);
    bytes.insert(bytes.end(), data + 1, data + size);
    const std::int64_t live = FXMaterialLiveCount();
    FXMaterial_c* m = nullptr;
    const bool ok = MaterialFuzzRead(bytes, &m);
    if (ok && m != nullptr) {
        // What was read writes back, and that reads to the same bytes.
        const std::vector<std::uint8_t> first = MaterialFuzzWrite(m, version);
        FXMaterial_c* again = nullptr;
        if (!MaterialFuzzRead(first, &again) || again == nullptr) std::abort();
        if (MaterialFuzzWrite(again, version) != first) std::abort();
        again->Release();
    }
    if (m != nullptr) m->Release();
    if (FXMaterialLiveCount() != live) std::abort();
    return 0;
}
