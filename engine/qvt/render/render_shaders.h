// The 3D layer's shader objects and vertex declarations: declarations built
// from element lists, pixel and vertex shaders over token arrays (created on
// the device at their first bind, and again after a reset), the table of the
// engine's vertex formats, the built-in shader tables, the cache of what is
// bound, and the shader-constant setters that feed the shared constant cache
// (uploaded by the next draw).
//
// Other names: RenderShader_c::Bind is also called RenderVertexShader_c::Bind
// / RenderPixelShader_c::Bind; RenderSetBuiltinVertexShader
// RenderSetVertexShader (slot 1 vsParticles, 2 vsPointSprites);
// RenderFormatDeclaration_c::Bind and RenderSetVertexFormat
// RenderSetVertexDeclaration / RenderResetVertexDeclaration.
#pragma once

#include "engine/hw3d/render_object.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <vector>

class RenderFormatDeclaration_c : public hw3d::RenderObject {
public:
    // Copies the list up to and including its end entry (stream 0xFF) and
    // creates the declaration. A list without an end entry within 64
    // elements is refused (reported, nothing created).
    explicit RenderFormatDeclaration_c(const platform::D3DVERTEXELEMENT9* elements);
    ~RenderFormatDeclaration_c() override;
    void deviceLost(bool release) override;
    void deviceReset() override;
    // SetVertexDeclaration unless this is the current declaration; the
    // current vertex format then becomes none.
    void Bind();

    platform::IDirect3DVertexDeclaration9* declaration() const { return m_pDeclaration; }
    std::uint32_t usageMask() const { return m_usageMask; }
    const std::vector<platform::D3DVERTEXELEMENT9>& elements() const { return m_pElement; }

private:
    void create();
    std::vector<platform::D3DVERTEXELEMENT9> m_pElement;
    platform::IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
    std::uint32_t m_usageMask = 0;
};

class RenderShader_c : public hw3d::RenderObject {
public:
    ~RenderShader_c() override;
    // The device shader is made again at the next bind.
    void deviceReset() override {}
    // Creates the device shader when missing, then binds it unless it is the
    // current shader of its kind (recorded as current even when the device
    // refuses).
    virtual void Bind() = 0;
    // Creates the device shader from the tokens when it is missing.
    virtual void onDeviceFound() = 0;

    const platform::DWORD* tokens() const { return m_pTokens; }
    bool ownsTokens() const { return m_ownsTokens != 0; }

protected:
    // With copy the array is duplicated (the caller's array checked first).
    RenderShader_c(const platform::DWORD* tokens, std::size_t words, bool copy);
    const platform::DWORD* m_pTokens = nullptr;
    std::uint8_t m_ownsTokens = 0;
};

class RenderPixelShader_c : public RenderShader_c {
public:
    // A new shader over the tokens (copied with `copy`), or null when the
    // array is malformed (reported) or memory runs out. Nothing is created on
    // the device yet.
    static RenderPixelShader_c* Create(const platform::DWORD* tokens, bool copy);
    ~RenderPixelShader_c() override;
    void deviceLost(bool release) override;
    void onDeviceFound() override;
    void Bind() override;
    platform::IDirect3DPixelShader9* shader() const { return m_pShader; }

private:
    using RenderShader_c::RenderShader_c;
    platform::IDirect3DPixelShader9* m_pShader = nullptr;
};

class RenderVertexShader_c : public RenderShader_c {
public:
    static RenderVertexShader_c* Create(const platform::DWORD* tokens, bool copy);
    ~RenderVertexShader_c() override;
    void deviceLost(bool release) override;
    void onDeviceFound() override;
    void Bind() override;
    platform::IDirect3DVertexShader9* shader() const { return m_pShader; }

private:
    using RenderShader_c::RenderShader_c;
    platform::IDirect3DVertexShader9* m_pShader = nullptr;
};

// The vertex-format slots: 0 … 17 (11 empty), 18 = none.
constexpr std::int32_t kRenderVertexFormats = 19;
constexpr std::int32_t kRenderVertexFormatNone = 18;

// Fixed-function drawing: no vertex shader, the FVF; the current vertex
// shader and declaration become unknown and the format none.
void RenderSetFVF(std::uint32_t fvf);
// No pixel shader; the current one becomes unknown.
void RenderClearPixelShader();
// Binds the format's declaration unless the format or its declaration is
// current; an empty slot is ignored.
void RenderSetVertexFormat(std::int32_t format);
// Bind a built-in slot. An empty slot (an SM2 slot without shader model 2)
// is reported once on "QXE" and binds nothing.
void RenderSetBuiltinShader(std::int32_t slot);
void RenderSetBuiltinVertexShader(std::int32_t slot);
// `count` float4 registers into block 0 (vertex) or 4 (pixel) of the shared
// constant cache; they reach the device with the next draw.
void RenderSetVertexShaderConstantF(std::uint32_t firstRegister, const float* values, std::uint32_t count);
void RenderSetPixelShaderConstantF(std::uint32_t firstRegister, const float* values, std::uint32_t count);

// The usage mask: bit (base + usage index) per element, base by usage
// POSITION 5, NORMAL 3, PSIZE 9, TEXCOORD 10, TANGENT 13, BINORMAL 12,
// COLOR 2, others 0. Up to the first UNUSED element; 0 for null.
std::uint32_t RenderElementsUsageMask(const platform::D3DVERTEXELEMENT9* elements);
// The same for (usage, index) pairs ended by a negative usage.
std::uint32_t RenderUsageListMask(const std::int32_t* pairs);

// The tables' contents (null for an empty slot or an index outside them).
RenderFormatDeclaration_c* RenderGetVertexFormat(std::int32_t format);
RenderPixelShader_c* RenderGetBuiltinShader(std::int32_t slot);
RenderVertexShader_c* RenderGetBuiltinVertexShader(std::int32_t slot);
// The binding cache.
RenderShader_c* RenderGetCurrentPixelShader();
RenderShader_c* RenderGetCurrentVertexShader();
RenderFormatDeclaration_c* RenderGetCurrentDeclaration();
std::int32_t RenderGetCurrentVertexFormat();

// Build and release the tables: the vertex formats and the shader-model-1
// shaders, then the shader-model-2 pixel shaders when the device has them
// (slot 7 in any case).
void RenderCreateBuiltinShaders();
void RenderCreateSM2PixelShaders();
void RenderReleaseBuiltinShaders();
// The binding cache to unknown, the format none.
void RenderResetShaderState();
// Called before a video mode is applied. The 3D layer keeps no constant
// values of its own (they live in the shared cache, which a reset does not
// invalidate: the next set of a register marks it dirty again), so nothing
// is left to forget.
void RenderInvalidateShaderConstants();
