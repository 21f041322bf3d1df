/*
 * Builds and binds vertex declarations and shaders for Direct3D 9, and remembers what was last
 * bound so that repeated binds skip the device call. RenderCreateBuiltinShaders fills the tables
 * from static element lists and built-in token arrays; the RenderSet functions pick a slot and
 * call its Bind. Shader objects hold only tokens until their first Bind, which makes the device
 * shader. The remembered pointers are not cleared by deviceLost, so RenderResetShaderState has to
 * run once the device has lost its bindings; otherwise a Bind that matches the old pointer returns
 * without setting it again.
 */
#include "engine/qvt/render/render_shaders.h"

#include "engine/hw3d/shaders_manager.h"
#include "engine/qvt/render/builtin_programs.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/zv/log.h"
#include "engine/zv/memory.h"

#include "platform/d3d9/shader_tokens.h"

#include <algorithm>
#include <iterator>
#include <cstring>

using namespace platform;

namespace {

// The binding cache.
RenderShader_c* g_currentVertexShader = nullptr;
RenderShader_c* g_currentPixelShader = nullptr;
RenderFormatDeclaration_c* g_currentDeclaration = nullptr;
std::int32_t g_currentFormat = kRenderVertexFormatNone;

// The tables.
RenderFormatDeclaration_c* g_formats[kRenderVertexFormats] = {};
RenderPixelShader_c* g_pixelShaders[kBuiltinShaderSlots] = {};
RenderVertexShader_c* g_vertexShaders[kBuiltinShaderSlots] = {};
// Empty slots already reported (bit per slot).
std::uint32_t g_reportedPixelSlots = 0;
std::uint32_t g_reportedVertexSlots = 0;

// Upper bound for every scan of an element or usage list here, so a list without its end mark
// cannot run on without limit.
constexpr std::size_t kMaxDeclarationElements = 64;

// Compares with D3D_OK rather than using FAILED, so success codes other than D3D_OK are reported
// too.
void reportShaderCall(const char* call, HRESULT hr) {
    if (hr != D3D_OK) RenderDXAssert(call, "rshaders", 0, hr, -1, -1);
}

// ---------------------------------------------------------------------------
// The vertex formats

constexpr D3DVERTEXELEMENT9 el(WORD offset, std::uint8_t type, std::uint8_t usage, std::uint8_t index = 0,
                               WORD stream = 0) {
    // The braces follow the field order of D3DVERTEXELEMENT9, with the stream first. The
    // parameters put the stream last so that single-stream entries can leave it out.
    return D3DVERTEXELEMENT9{stream, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}

// Sizes in bytes for checking the offsets below: S4 is 8, S2 and C are 4, F3 is 12, F2 is 8. In
// kFormat0 the normal starts at 0 + 8 = 8 and the texture coordinate at 8 + 4 = 12.
constexpr std::uint8_t S4 = D3DDECLTYPE_SHORT4, S2 = D3DDECLTYPE_SHORT2, C = D3DDECLTYPE_D3DCOLOR,
                       F3 = D3DDECLTYPE_FLOAT3, F2 = D3DDECLTYPE_FLOAT2;
constexpr std::uint8_t POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, TEX = D3DDECLUSAGE_TEXCOORD,
                       COL = D3DDECLUSAGE_COLOR, BW = D3DDECLUSAGE_BLENDWEIGHT, PSZ = D3DDECLUSAGE_PSIZE;

const D3DVERTEXELEMENT9 kFormat0[] = {el(0, S4, POS), el(8, C, NRM), el(12, S2, TEX), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat1[] = {el(0, S4, POS),     el(8, C, NRM),    el(12, C, NRM, 1),
                                      el(16, C, NRM, 2),  el(20, S2, TEX),  D3DDECL_END()};
// The last two elements read a second position and texture coordinate from stream 1, under usage
// index 1. They sit at the same offsets, 0 and 20, as their stream 0 counterparts, so two buffers
// of the same layout can feed both streams.
const D3DVERTEXELEMENT9 kFormat2[] = {el(0, S4, POS),          el(8, C, NRM),           el(12, C, NRM, 1),
                                      el(16, C, NRM, 2),       el(20, S2, TEX),         el(0, S4, POS, 1, 1),
                                      el(20, S2, TEX, 1, 1),   D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat3[] = {el(0, S4, POS), el(8, S2, TEX), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat4[] = {el(0, S4, POS), el(8, C, NRM), el(12, S2, TEX), el(16, C, COL),
                                      D3DDECL_END()};
// Texture coordinate 2 lies before texture coordinate 1 in memory here and in kFormat6 and
// kFormat7, while kFormat8 has them in rising order. Vertex writers must follow the offsets, not
// the indices.
const D3DVERTEXELEMENT9 kFormat5[] = {el(0, S4, POS),     el(8, C, NRM),     el(12, S2, TEX),
                                      el(16, C, TEX, 2),  el(20, C, TEX, 1), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat6[] = {el(0, S4, POS),     el(8, C, NRM),     el(12, C, NRM, 1), el(16, C, NRM, 2),
                                      el(20, S2, TEX),    el(24, C, TEX, 2), el(28, C, TEX, 1), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat7[] = {el(0, S4, POS),     el(8, C, NRM),     el(12, S2, TEX), el(16, C, TEX, 2),
                                      el(20, C, TEX, 1),  el(24, C, COL),    D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat8[] = {el(0, S4, POS), el(8, S2, TEX), el(12, C, TEX, 1), el(16, C, TEX, 2),
                                      D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat9[] = {el(0, F3, POS), el(12, C, NRM), el(16, S2, TEX), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat10[] = {el(0, F3, POS), el(12, C, NRM), el(16, S2, TEX), el(20, C, COL),
                                       D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat12[] = {el(0, S4, POS), el(8, C, NRM), el(12, C, BW), el(16, C, BW, 1),
                                       D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat13[] = {el(0, F3, POS), el(12, S2, PSZ), el(16, C, COL), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat14[] = {el(0, F3, POS), el(12, C, COL), el(16, F2, TEX), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat15[] = {el(0, F3, POS), el(12, F2, TEX), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat16[] = {el(0, S2, POS), el(4, C, COL), D3DDECL_END()};
const D3DVERTEXELEMENT9 kFormat17[] = {el(0, F3, POS), D3DDECL_END()};

// Indexed by format number, so the order matters. The null at 11 keeps the later formats at their
// numbers, and the null at 18 makes kRenderVertexFormatNone a slot with no declaration.
const D3DVERTEXELEMENT9* const kFormatLists[kRenderVertexFormats] = {
    kFormat0, kFormat1,  kFormat2,  kFormat3,  kFormat4,  kFormat5,  kFormat6,  kFormat7,  kFormat8, kFormat9,
    kFormat10, nullptr, kFormat12, kFormat13, kFormat14, kFormat15, kFormat16, kFormat17, nullptr};

// Gives the first mask bit of a usage; the usage index is added to it. The default also serves
// blend weights, so the two in kFormat12 land on bits 0 and 1.
std::uint32_t usageBase(std::int32_t usage) {
    switch (usage) {
        case D3DDECLUSAGE_POSITION: return 5;
        case D3DDECLUSAGE_NORMAL: return 3;
        case D3DDECLUSAGE_PSIZE: return 9;
        case D3DDECLUSAGE_TEXCOORD: return 10;
        case D3DDECLUSAGE_TANGENT: return 13;
        case D3DDECLUSAGE_BINORMAL: return 12;
        case D3DDECLUSAGE_COLOR: return 2;
        default: return 0;
    }
}

std::uint32_t usageBit(std::int32_t usage, std::int32_t index) {
    // The sum is made in 64 bits so that an extreme index cannot overflow. Results outside 0 to 31
    // give no bit, because such a shift is undefined: TEXCOORD with index 22 makes 10 + 22 = 32
    // and returns 0.
    const std::int64_t bit = static_cast<std::int64_t>(usageBase(usage)) + index;
    return bit >= 0 && bit < 32 ? 1u << bit : 0u;
}

// Clearing the slot afterwards makes a second release of the same slot do nothing.
template <class T>
void releaseSlot(T*& slot) {
    if (slot) RenderReleaseObject(slot);
    slot = nullptr;
}

bool slotInBuiltinTable(std::int32_t slot) { return slot >= 0 && slot < kBuiltinShaderSlots; }

// The slot must already be known to lie in the table. Without tokens for it the slot stays empty.
// The shader is made without a copy, so it points straight into the built-in array, which has to
// outlive it.
void createPixelSlot(std::int32_t slot) {
    releaseSlot(g_pixelShaders[slot]);
    if (const DWORD* tokens = BuiltinPixelTokens(slot)) g_pixelShaders[slot] = RenderPixelShader_c::Create(tokens, false);
}

void createVertexSlot(std::int32_t slot) {
    releaseSlot(g_vertexShaders[slot]);
    if (const DWORD* tokens = BuiltinVertexTokens(slot))
        g_vertexShaders[slot] = RenderVertexShader_c::Create(tokens, false);
}

// The major version sits in bits 8 to 15 of a Direct3D version token: 0xFFFF0104 (ps_1_4) passes,
// 0xFFFF0200 (ps_2_0) does not.
bool isShaderModel1(DWORD version) { return version != 0 && (version & 0xFF00u) == 0x0100u; }

// Slots that RenderCreateSM2PixelShaders empties and refills as one set. Slot 7 is not listed
// because that function creates it under no condition.
constexpr std::int32_t kSM2PixelSlots[] = {12, 13, 14, 15, 16, 17, 18, 21, 22};
// The sector mask and the red-cyan copy are made with the tables whatever
// the device's profile: the loading ring and the stereo copy bind them
// outside the material passes.
constexpr std::int32_t kTablePixelSlots2[] = {24, 25};

// Limits the log to one line per slot, as a bind may be asked for again and again. Slot 12 uses
// bit 0x1000; indices outside the table share the top bit, so they get one line between them.
// RenderReleaseBuiltinShaders clears the bits.
void reportEmptySlot(std::uint32_t& reported, std::int32_t slot, const char16_t* function) {
    const std::uint32_t bit = slotInBuiltinTable(slot) ? 1u << slot : 0x80000000u;
    if (reported & bit) return;
    reported |= bit;
    ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"no built-in shader in slot " << slot);
}

}  // namespace

// ---------------------------------------------------------------------------
// Declarations

RenderFormatDeclaration_c::RenderFormatDeclaration_c(const D3DVERTEXELEMENT9* elements) {
    m_pElement.reserve(16);
    for (std::size_t i = 0; elements && i < kMaxDeclarationElements; ++i) {
        m_pElement.push_back(elements[i]);
        // The end entry is stored as well, since CreateVertexDeclaration reads the list up to it.
        if (elements[i].Stream == 0xFF) break;
    }
    // Reached for a null list, which leaves the vector empty, or when 64 entries passed without an
    // end. Clearing the vector makes create() return early, now and at each later deviceReset.
    if (m_pElement.empty() || m_pElement.back().Stream != 0xFF) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"RenderFormatDeclaration_c::RenderFormatDeclaration_c",
               u"vertex declaration without an end element");
        m_pElement.clear();
        return;
    }
    // The mask depends on the elements alone, so it is valid even when there is no device and
    // create() does nothing.
    m_usageMask = RenderElementsUsageMask(m_pElement.data());
    create();
}

RenderFormatDeclaration_c::~RenderFormatDeclaration_c() {
    // Without this, a new declaration allocated at the same address would look current and its
    // Bind would be skipped.
    if (g_currentDeclaration == this) g_currentDeclaration = nullptr;
    if (m_pDeclaration) m_pDeclaration->Release();
}

void RenderFormatDeclaration_c::create() {
    // Having a declaration already is not an error: after deviceLost(false) the old one is kept,
    // and deviceReset comes through here without making a second.
    if (m_pDeclaration || m_pElement.empty() || !g_pD3DDevice) return;
    const HRESULT hr = g_pD3DDevice->CreateVertexDeclaration(&m_pElement[0], &m_pDeclaration);
    // A null pointer marks the declaration as missing, so the next deviceReset tries again.
    if (FAILED(hr)) m_pDeclaration = nullptr;
    reportShaderCall("g_pD3DDevice->CreateVertexDeclaration( &m_pElement[0], &m_pDeclaration)", hr);
}

void RenderFormatDeclaration_c::deviceLost(bool release) {
    if (release && m_pDeclaration) {
        m_pDeclaration->Release();
        m_pDeclaration = nullptr;
    }
}

void RenderFormatDeclaration_c::deviceReset() { create(); }

void RenderFormatDeclaration_c::Bind() {
    // This early return leaves the current format as it is, because the declaration on the device
    // has not changed.
    if (g_currentDeclaration == this || !g_pD3DDevice) return;
    g_pD3DDevice->SetVertexDeclaration(m_pDeclaration);
    g_currentDeclaration = this;
    // A declaration bound on its own replaces the format's: the next
    // RenderSetVertexFormat must bind its declaration again (it sets the
    // format right after binding one).
    g_currentFormat = kRenderVertexFormatNone;
}

// ---------------------------------------------------------------------------
// Shaders

RenderShader_c::RenderShader_c(const DWORD* tokens, std::size_t words, bool copy) {
    // Without a copy the caller keeps ownership, and the array must live as long as this object:
    // the tokens are read again whenever the device shader has to be remade.
    if (!copy) {
        m_pTokens = tokens;
        return;
    }
    // The length is counted in DWORDs, hence the multiplication to get bytes.
    auto* own = static_cast<DWORD*>(zv::allocAligned(16, words * sizeof(DWORD)));
    if (own) {
        std::memcpy(own, tokens, words * sizeof(DWORD));
        m_ownsTokens = 1;
    }
    // Null when the allocation failed. A constructor cannot return that, so the Create functions
    // test tokens() and delete the object.
    m_pTokens = own;
}

RenderShader_c::~RenderShader_c() {
    // The base class does not know which kind it is, so it checks both entries. A stale entry
    // could match a later shader at the same address and suppress its Bind.
    if (g_currentVertexShader == this) g_currentVertexShader = nullptr;
    if (g_currentPixelShader == this) g_currentPixelShader = nullptr;
    // Only a private copy is freed; borrowed tokens belong to the caller.
    if (m_ownsTokens) zv::freeAligned(const_cast<DWORD*>(m_pTokens));
}

namespace {

// The length of a token array, or 0 (reported) when it is malformed.
std::size_t checkedTokenWords(const DWORD* tokens, const char16_t* function) {
    const std::size_t words = ShaderTokensParse(tokens, kShaderTokensMaxWords, nullptr);
    if (words == 0) ZV_LOG(zv::LOG_ERROR, u"QXE", function, u"malformed shader token array");
    return words;
}

}  // namespace

RenderPixelShader_c* RenderPixelShader_c::Create(const DWORD* tokens, bool copy) {
    // The array is checked even when it is not copied, because the device will later read it with
    // no length given.
    const std::size_t words = checkedTokenWords(tokens, u"RenderPixelShader_c::Create");
    if (words == 0) return nullptr;
    auto* s = new RenderPixelShader_c(tokens, words, copy);
    // Happens when a copy was asked for and no memory could be had for it.
    if (!s->tokens()) {
        delete s;
        return nullptr;
    }
    return s;
}

RenderPixelShader_c::~RenderPixelShader_c() {
    if (m_pShader) m_pShader->Release();
}

// The tokens stay, and Bind rebuilds the device shader from them through onDeviceFound.
void RenderPixelShader_c::deviceLost(bool release) {
    if (release && m_pShader) {
        m_pShader->Release();
        m_pShader = nullptr;
    }
}

void RenderPixelShader_c::onDeviceFound() {
    if (m_pShader || !g_pD3DDevice) return;
    const HRESULT hr = g_pD3DDevice->CreatePixelShader(m_pTokens, &m_pShader);
    // Leaving the pointer null means each later Bind tries the creation again, and reports again
    // if it fails.
    if (FAILED(hr)) m_pShader = nullptr;
    reportShaderCall("g_pD3DDevice->CreatePixelShader ( (const DWORD*)m_pTokens, &m_pShader )", hr);
}

void RenderPixelShader_c::Bind() {
    // Runs before the check for the current shader, so a missing device shader is made even when
    // this object is already recorded as current.
    onDeviceFound();
    if (g_currentPixelShader == this || !g_pD3DDevice) return;
    reportShaderCall("g_pD3DDevice->SetPixelShader ( m_pShader )", g_pD3DDevice->SetPixelShader(m_pShader));
    // Recorded whatever the device answered, so a refused shader is not sent again until another
    // one is bound or the entry is cleared.
    g_currentPixelShader = this;
}

// Works as the pixel version does, with the same checks and the same ownership of tokens.
RenderVertexShader_c* RenderVertexShader_c::Create(const DWORD* tokens, bool copy) {
    const std::size_t words = checkedTokenWords(tokens, u"RenderVertexShader_c::Create");
    if (words == 0) return nullptr;
    auto* s = new RenderVertexShader_c(tokens, words, copy);
    if (!s->tokens()) {
        delete s;
        return nullptr;
    }
    return s;
}

RenderVertexShader_c::~RenderVertexShader_c() {
    if (m_pShader) m_pShader->Release();
}

void RenderVertexShader_c::deviceLost(bool release) {
    if (release && m_pShader) {
        m_pShader->Release();
        m_pShader = nullptr;
    }
}

void RenderVertexShader_c::onDeviceFound() {
    if (m_pShader || !g_pD3DDevice) return;
    const HRESULT hr = g_pD3DDevice->CreateVertexShader(m_pTokens, &m_pShader);
    if (FAILED(hr)) m_pShader = nullptr;
    reportShaderCall("g_pD3DDevice->CreateVertexShader ( (const DWORD*)m_pTokens, &m_pShader )", hr);
}

void RenderVertexShader_c::Bind() {
    onDeviceFound();
    // Vertex and pixel shaders have separate entries, so binding one kind does not force the other
    // to be sent again.
    if (g_currentVertexShader == this || !g_pD3DDevice) return;
    reportShaderCall("g_pD3DDevice->SetVertexShader ( m_pShader )", g_pD3DDevice->SetVertexShader(m_pShader));
    g_currentVertexShader = this;
}

// ---------------------------------------------------------------------------
// Binding

void RenderSetFVF(std::uint32_t fvf) {
    if (!g_pD3DDevice) return;
    reportShaderCall("g_pD3DDevice->SetVertexShader ( NULL )", g_pD3DDevice->SetVertexShader(nullptr));
    reportShaderCall("g_pD3DDevice->SetFVF ( iFVF )", g_pD3DDevice->SetFVF(fvf));
    // SetFVF replaces the vertex declaration on the device as well, so shader, declaration and
    // format are all forgotten. The next Bind of any of them then reaches the device, even for the
    // object used before.
    g_currentVertexShader = nullptr;
    g_currentDeclaration = nullptr;
    g_currentFormat = kRenderVertexFormatNone;
}

void RenderClearPixelShader() {
    if (!g_pD3DDevice) return;
    reportShaderCall("g_pD3DDevice->SetPixelShader ( NULL )", g_pD3DDevice->SetPixelShader(nullptr));
    // Forgetting the shader makes a later Bind of the same one go to the device again.
    g_currentPixelShader = nullptr;
}

void RenderSetVertexFormat(std::int32_t format) {
    // Asking for kRenderVertexFormatNone also ends here, since its slot is empty; it does not
    // unbind the present declaration.
    if (format == g_currentFormat || format < 0 || format >= kRenderVertexFormats || !g_formats[format]) return;
    g_formats[format]->Bind();
    // Must follow Bind, which sets the format to none when it changes the declaration. If the
    // declaration was already bound on its own, Bind returns early and this line alone records the
    // format.
    g_currentFormat = format;
}

void RenderSetBuiltinShader(std::int32_t slot) {
    if (!slotInBuiltinTable(slot) || !g_pixelShaders[slot]) {
        reportEmptySlot(g_reportedPixelSlots, slot, u"RenderSetBuiltinShader");
        return;
    }
    g_pixelShaders[slot]->Bind();
}

void RenderSetBuiltinVertexShader(std::int32_t slot) {
    if (!slotInBuiltinTable(slot) || !g_vertexShaders[slot]) {
        reportEmptySlot(g_reportedVertexSlots, slot, u"RenderSetBuiltinVertexShader");
        return;
    }
    g_vertexShaders[slot]->Bind();
}

void RenderSetVertexShaderConstantF(std::uint32_t firstRegister, const float* values, std::uint32_t count) {
    // Each register takes four floats, so `values` must hold 4 * count of them: 12 for a count of
    // 3. With no cache instance the values are dropped.
    if (hw3d2::ShadersManager* cache = hw3d2::ShadersManager::instance())
        cache->setRegisters(hw3d2::ShadersManager::kVertexBlock, firstRegister,
                            reinterpret_cast<const hw3d2::float4*>(values), static_cast<std::int32_t>(count));
}

void RenderSetPixelShaderConstantF(std::uint32_t firstRegister, const float* values, std::uint32_t count) {
    if (hw3d2::ShadersManager* cache = hw3d2::ShadersManager::instance())
        cache->setRegisters(hw3d2::ShadersManager::kPixelBlock, firstRegister,
                            reinterpret_cast<const hw3d2::float4*>(values), static_cast<std::int32_t>(count));
}

std::uint32_t RenderElementsUsageMask(const D3DVERTEXELEMENT9* elements) {
    std::uint32_t mask = 0;
    // Stops at the UNUSED type, which the D3DDECL_END entry carries. kFormat0 gives bit 5 for
    // position, 3 for normal and 10 for texture coordinate, so 0x428.
    for (std::size_t i = 0; elements && i < kMaxDeclarationElements && elements[i].Type != D3DDECLTYPE_UNUSED; ++i)
        mask |= usageBit(elements[i].Usage, elements[i].UsageIndex);
    return mask;
}

std::uint32_t RenderUsageListMask(const std::int32_t* pairs) {
    std::uint32_t mask = 0;
    // The index after a negative usage is not read, so a single -1 may end the list. Position 0
    // and texture coordinate 0 give bits 5 and 10, so 0x420.
    for (std::size_t i = 0; pairs && i < kMaxDeclarationElements && pairs[2 * i] >= 0; ++i)
        mask |= usageBit(pairs[2 * i], pairs[2 * i + 1]);
    return mask;
}

RenderFormatDeclaration_c* RenderGetVertexFormat(std::int32_t format) {
    return format >= 0 && format < kRenderVertexFormats ? g_formats[format] : nullptr;
}
RenderPixelShader_c* RenderGetBuiltinShader(std::int32_t slot) {
    return slotInBuiltinTable(slot) ? g_pixelShaders[slot] : nullptr;
}
RenderVertexShader_c* RenderGetBuiltinVertexShader(std::int32_t slot) {
    return slotInBuiltinTable(slot) ? g_vertexShaders[slot] : nullptr;
}
// Null means unknown as well as nothing bound, for instance after RenderResetShaderState.
RenderShader_c* RenderGetCurrentPixelShader() { return g_currentPixelShader; }
RenderShader_c* RenderGetCurrentVertexShader() { return g_currentVertexShader; }
RenderFormatDeclaration_c* RenderGetCurrentDeclaration() { return g_currentDeclaration; }
std::int32_t RenderGetCurrentVertexFormat() { return g_currentFormat; }

// ---------------------------------------------------------------------------
// The tables

void RenderCreateBuiltinShaders() {
    // Empties the tables first, so a repeated call replaces the objects and the once-only slot
    // reports start afresh.
    RenderReleaseBuiltinShaders();
    for (std::int32_t f = 0; f < kRenderVertexFormats; ++f)
        if (kFormatLists[f]) g_formats[f] = new RenderFormatDeclaration_c(kFormatLists[f]);
    for (std::int32_t slot = 0; slot < kBuiltinShaderSlots; ++slot) {
        // Slot 7 is left out because RenderCreateSM2PixelShaders, called at the end, creates it;
        // making it here would only be undone.
        if ((isShaderModel1(BuiltinPixelProgram(slot).version) && slot != 7) ||
            std::find(std::begin(kTablePixelSlots2), std::end(kTablePixelSlots2), slot) != std::end(kTablePixelSlots2))
            createPixelSlot(slot);
        if (isShaderModel1(BuiltinVertexProgram(slot).version)) createVertexSlot(slot);
    }
    RenderCreateSM2PixelShaders();
}

void RenderCreateSM2PixelShaders() {
    // The slots are emptied before the test below, so when the pass is negative the set ends up
    // empty instead of keeping shaders from an earlier call.
    releaseSlot(g_pixelShaders[7]);
    for (std::int32_t slot : kSM2PixelSlots) releaseSlot(g_pixelShaders[slot]);
    if (RenderGetPort().fxGetCurrentPass() >= 0)
        for (std::int32_t slot : kSM2PixelSlots) createPixelSlot(slot);
    // Created outside the condition, so slot 7 is filled whether or not the others are.
    createPixelSlot(7);
}

void RenderReleaseBuiltinShaders() {
    for (auto& s : g_pixelShaders) releaseSlot(s);
    for (auto& s : g_vertexShaders) releaseSlot(s);
    for (auto& f : g_formats) releaseSlot(f);
    g_reportedPixelSlots = g_reportedVertexSlots = 0;
}

// Makes no device calls and releases nothing. It only ensures that the next Bind of each kind is
// sent to the device.
void RenderResetShaderState() {
    g_currentVertexShader = nullptr;
    g_currentPixelShader = nullptr;
    g_currentDeclaration = nullptr;
    g_currentFormat = kRenderVertexFormatNone;
}

void RenderInvalidateShaderConstants() {}
