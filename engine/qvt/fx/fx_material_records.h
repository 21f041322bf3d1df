// Materials as declarative text records. One material command per class,
// "fxmaterial_" + the class name (fxmaterial_k_diffuse), makes a new
// material of its class and fills it from the block that follows; saving
// writes the same form back. Four sub-commands carry the structured values:
// "noisegen" (the alpha noise), "fxparam_float4" (vectors and colours),
// "fxparam_texgen2" (texture-coordinate generators, records by type) and
// "fxparam_texture" (texture slots by name).
//
// Every material made by a command stays in the loaded-material list (one
// reference each) until the FX layer shuts down; the list offers no look-up.
//
// Parameter values are reached through the material's accessors (the class
// descriptor's entries), never through offsets into the class.
//
// Main thread only.
#pragma once

#include "engine/qvt/kernel/data/extcon.h"

#include <cstdint>

class FXMaterial_c;
struct FXClassDescriptor_t;

// The material command of one class.
class ECC_FXMaterial_c : public ExtConCommand_c {
public:
    // name: the class name; descriptor: its parameters (null: none).
    ECC_FXMaterial_c(const char* className, std::int32_t code, const FXClassDescriptor_t* descriptor);

    void BeginWrite() override;
    void* CreateTarget() override;
    void EndLoad() override;
    void DiscardTarget(void* target) override;

    std::int32_t Code() const { return code_; }
    std::uint32_t flagsWord = 2;

private:
    std::int32_t code_;
};

// "fxparam_texture": the slot's texture by name; "target" is kept but does
// not change the slot.
class ECC_FXParam_Texture : public ExtConCommand_c {
public:
    ECC_FXParam_Texture();
    void UseTarget() override;
    void BeginWrite() override;

    char textureName[256] = "none";
    std::uint32_t targetWord = 0;
};

// "fxparam_texgen2": "type", then the records of that type.
class ECC_FXParam_TexGen2 : public ExtConCommand_c {
public:
    ECC_FXParam_TexGen2();
    void UseTarget() override;
    void BeginWrite() override;
    void EndLoad() override;

    std::int32_t type = 0;

private:
    void RebuildRecords(std::int32_t forType);
};

// The four sub-commands (when not registered yet).
void FXRegisterSubCommands();
// One material command per class, in the classes' code order (when not
// registered yet).
void FXRegisterMaterialRecords();

// The loaded-material list.
std::int32_t FXLoadedMaterialCount();
std::int32_t FXLoadedMaterialCapacity();
FXMaterial_c* FXLoadedMaterialAt(std::int32_t index);
// Drops the list's references (the FX shutdown).
void FXLoadedMaterialsRelease();
