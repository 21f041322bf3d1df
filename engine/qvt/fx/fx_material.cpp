#include "engine/qvt/fx/fx_material.h"

#include "engine/qvt/kernel/data/serializer.h"

#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, FXMaterialFactory>& FxMaterialClasses() {
    static std::map<std::string, FXMaterialFactory> classes;
    return classes;
}

std::int64_t g_fxMaterialLive = 0;

}  // namespace

FXMaterial_c::FXMaterial_c() { ++g_fxMaterialLive; }

FXMaterial_c::~FXMaterial_c() { --g_fxMaterialLive; }

void FXMaterial_c::Release() {
    if (refCount() == 0) return;
    if (dropRef() == 0) release();
}

void FXMaterial_c::AssignBase(const FXMaterial_c& source) {
    alphacut = source.alphacut;
    blend = source.blend;
    layer = source.layer;
    std::memcpy(name, source.name, sizeof name);
    alpha = source.alpha;
    std::memcpy(alphaNoise, source.alphaNoise, sizeof alphaNoise);
    partIndex = source.partIndex;
    partVariant = source.partVariant;
    flags = source.flags;
}

bool FXMaterial_c::Serialize(Serializeable_c& archive, std::int32_t) {
    archive.SerializeString(name, sizeof name);
    archive.Serialize(&alphacut, 4);
    archive.Serialize(&blend, 4);
    archive.Serialize(&layer, 4);
    std::uint32_t f = flags;
    archive.Serialize(&f, 4);
    flags = f;
    archive.Serialize(&partIndex, 4);
    archive.Serialize(&partVariant, 4);
    archive.Serialize(&alpha, 4);
    archive.Serialize(alphaNoise, sizeof alphaNoise);
    if (archive.GetVersion() >= 0x00040007u) {
        // Written from the class; a stored count does not steer the reader.
        std::int32_t count = GetParamCount();
        archive.Serialize(&count, 4);
    }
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

void FXMaterialRegisterClass(const char* className, FXMaterialFactory factory) {
    if (className == nullptr) return;
    if (factory == nullptr)
        FxMaterialClasses().erase(className);
    else
        FxMaterialClasses()[className] = factory;
}

FXMaterial_c* FXMaterialCreateByName(const char* className) {
    const auto it = FxMaterialClasses().find(className);
    return it == FxMaterialClasses().end() ? nullptr : it->second();
}

std::int64_t FXMaterialLiveCount() { return g_fxMaterialLive; }

bool FXMaterialSerialize(Serializeable_c& archive, FXMaterial_c** material, std::int32_t context) {
    if (archive.GetVersion() <= 0x00040005u) return false;
    char class_name[256] = {};
    if (!archive.IsReading()) {
        std::strncpy(class_name, (*material)->GetClassName(), sizeof class_name - 1);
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
    return m->Serialize(archive, context);
}
