// ".cms" mesh files read from arbitrary bytes through Readable_c: the first
// byte picks the minor version (0 to 8), the rest is the file after its
// version word. Damage must be refused (warnings, the serializer's hook, the
// fatal stop of an unknown vertex format) without crashes, reads past the
// data or leaks.
#include "engine/qvt/fx/fx_material.h"
#include "engine/qvt/kernel/data/serializer.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/scene/mesh_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct MeshFuzzStop {};
void MeshFuzzIgnore(const char*) {}
void MeshFuzzUnwind(const char*) { throw MeshFuzzStop{}; }

// The material class the corpus files name.
class MeshFuzzMaterial_c : public FXMaterial_c {
public:
    const char* GetClassName() const override { return "k_diffuse"; }
    FXMaterial_c* Clone() const override {
        auto* m = new MeshFuzzMaterial_c;
        m->AssignBase(*this);
        return m;
    }
};
FXMaterial_c* MeshFuzzCreate() { return new MeshFuzzMaterial_c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        Serializer_c::SetFatalHook(&MeshFuzzIgnore);
        FatalErrorHooks hooks;
        hooks.unwind = &MeshFuzzUnwind;
        SetFatalErrorHooks(hooks);
        FXMaterialRegisterClass("k_diffuse", &MeshFuzzCreate);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    std::vector<std::uint8_t> bytes(4);
    const std::uint32_t version = 0x00040000u | (data[0] % 9u);
    std::memcpy(bytes.data(), &version, 4);
    bytes.insert(bytes.end(), data + 1, data + size);
    Readable_c in(bytes.data(), static_cast<std::uint32_t>(bytes.size()), "fuzz.cms", kMeshFileVersion);
    if (!in.Open()) return 0;
    MeshFileBody_t body;
    MeshFileMemory_c memory;
    try {
        MeshFileSerialize(in, body, memory);
    } catch (const MeshFuzzStop&) {
    }
    return 0;
}
