// What the shader materials read of a mesh instance (the instances live in
// the scene library above this one): its palette (entry 0 the world matrix;
// for an instanced instance the world matrices of its copies), the copies in
// use, its shader flags (light groups, untiled bit), its mesh's flags and its
// colour. Read-only; the instance implements it.
#pragma once

#include "platform/d3d9_base/d3dx_math.h"

#include <cstdint>

using platform::D3DXMATRIX;

class FXInstance_i {
public:
    virtual const D3DXMATRIX* FXPalette() const = 0;
    virtual std::int32_t FXPaletteEntriesUsed() const = 0;
    // Bit i: palette entry i holds a matrix to draw (the copies that passed
    // culling, packed to the front, for instanced instances).
    virtual std::uint32_t FXEntryMask() const = 0;
    // Bits 8-9 light groups, bit 10 the mesh is not tiled.
    virtual std::uint32_t FXShaderFlags() const = 0;
    // The mesh's header flags (bit 0 skinned, bit 3 instanced).
    virtual std::uint32_t FXMeshFlags() const = 0;
    // A8R8G8B8: tint and opacity.
    virtual std::uint32_t FXColour() const = 0;
    virtual bool FXInstanced() const = 0;
    // The mesh's position scale (packed positions are divided by it).
    virtual float FXPositionScale() const = 0;

protected:
    ~FXInstance_i() = default;
};
