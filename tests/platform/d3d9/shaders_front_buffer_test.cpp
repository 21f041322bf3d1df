// Shader token arrays, declarations, shaders and constants on the null
// device, and the front buffer that presents leave behind.
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9/shader_tokens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace {

// Gives each test a device with an 8 x 4 windowed back buffer, small enough to place partly off a
// tiny display. The reset in SetUp also empties the call log, which the exact call counts below
// rely on.
class NullDeviceShaders : public ::testing::Test {
protected:
    void SetUp() override {
        null::reset();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 4;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device), D3D_OK);
    }
    void TearDown() override {
        EXPECT_EQ(device->Release(), 0u);
        d3d->Release();
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

TEST(ShaderTokens, WellFormedArraysOnly) {
    // The six words are the version, a comment token, the tag, the program, the permutation and
    // the end token. The parser answers the number of words it read, end token included.
    const std::vector<DWORD> good = MakeShaderTokens(0xFFFF0200u, 12, 0x5);
    ASSERT_EQ(good.size(), 6u);
    EXPECT_EQ(good.back(), D3DSHADER_END_TOKEN);
    ShaderProgramRef ref;
    EXPECT_EQ(ShaderTokensParse(good.data(), good.size(), &ref), 6u);
    EXPECT_EQ(ref.program, 12u);
    EXPECT_EQ(ref.permutation, 5u);
    EXPECT_EQ(ref.version, 0xFFFF0200u);

    // A payload word that reads as the end token is never made.
    EXPECT_TRUE(MakeShaderTokens(0xFFFE0101u, D3DSHADER_END_TOKEN, 0).empty());
    EXPECT_TRUE(MakeShaderTokens(0xFFFE0101u, 1, D3DSHADER_END_TOKEN).empty());
    // Shader model 3.0 is not among the accepted versions, so nothing is made; the parser likewise
    // refuses 0xFFFF0300 below.
    EXPECT_TRUE(MakeShaderTokens(0xFFFE0300u, 1, 0).empty());

    // A comment token carries its payload length in the bits from 16 up: 3 words here, for the
    // tag, the program and the permutation.
    const DWORD comment = D3DSHADER_COMMENT_OPCODE | (3u << 16);
    const DWORD tag = kShaderProgramTag;
    struct Case {
        const char* what;
        std::vector<DWORD> tokens;
        // The most words the parser may look at. In the last case the end token is the sixth word
        // but the bound is 5, so the array counts as having no end.
        std::size_t bound;
    };
    const Case bad[] = {
        {"unknown version", {0xFFFF0300u, comment, tag, 1, 0, D3DSHADER_END_TOKEN}, 6},
        {"no program comment", {0xFFFF0200u, D3DSHADER_END_TOKEN}, 2},
        {"two program comments", {0xFFFF0200u, comment, tag, 1, 0, comment, tag, 2, 0, D3DSHADER_END_TOKEN}, 10},
        {"an instruction", {0xFFFF0200u, comment, tag, 1, 0, 0x00000001u, D3DSHADER_END_TOKEN}, 7},
        {"comment past the bound", {0xFFFF0200u, D3DSHADER_COMMENT_OPCODE | (40u << 16), tag, 1, 0,
                                    D3DSHADER_END_TOKEN}, 6},
        {"no end within the bound", {0xFFFF0200u, comment, tag, 1, 0, D3DSHADER_END_TOKEN}, 5},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShaderTokensParse(c.tokens.data(), c.bound, nullptr), 0u);
    }
    // An end-token value inside a foreign comment is stepped over.
    const std::vector<DWORD> foreign = {0xFFFE0101u, D3DSHADER_COMMENT_OPCODE | (1u << 16), D3DSHADER_END_TOKEN,
                                        comment, tag, 3, 0, D3DSHADER_END_TOKEN};
    // The foreign comment's one-word payload is skipped by its length, so parsing goes on to the
    // real end at word 8.
    EXPECT_EQ(ShaderTokensParse(foreign.data(), foreign.size(), &ref), 8u);
    EXPECT_EQ(ref.program, 3u);
}

TEST_F(NullDeviceShaders, ShadersAreCheckedAndLogged) {
    const auto vs = MakeShaderTokens(0xFFFE0200u, 4, 1);
    const auto ps = MakeShaderTokens(0xFFFF0104u, 9, 0);
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    // Well-formed tokens are not enough: a vertex shader version is refused by the pixel shader
    // call.
    EXPECT_EQ(device->CreatePixelShader(vs.data(), &pixel), D3DERR_INVALIDCALL);  // wrong kind
    const DWORD junk[] = {0xFFFF0200u, 0x12345678u, D3DSHADER_END_TOKEN};
    EXPECT_EQ(device->CreatePixelShader(junk, &pixel), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->CreateVertexShader(vs.data(), &vertex), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(ps.data(), &pixel), D3D_OK);
    ShaderProgramRef ref;
    ASSERT_TRUE(null::shader_program(pixel, &ref));
    EXPECT_EQ(ref.program, 9u);
    UINT size = 0;
    // With no buffer given, GetFunction reports just the size in bytes: 6 words of 4 bytes.
    ASSERT_EQ(vertex->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(null::count_calls("CreateVertexShader(program 4, permutation 0x1)"), 1);
    // Two pixel shader calls were refused above but one is logged as malformed, so the log tells
    // the two causes apart.
    EXPECT_EQ(null::count_calls("CreatePixelShader(malformed)"), 1);
    EXPECT_EQ(device->SetVertexShader(vertex), D3D_OK);
    EXPECT_EQ(null::count_calls("SetVertexShader(" + null::name_of(vertex) + ")"), 1);
    vertex->Release();
    pixel->Release();

    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Register 254 takes the values 1 to 4 and register 255, the last, takes 5 to 8. Starting at
    // 255 with two registers would run past the end.
    EXPECT_EQ(device->SetPixelShaderConstantF(254, values, 2), D3D_OK);
    EXPECT_EQ(device->SetPixelShaderConstantF(255, values, 2), D3DERR_INVALIDCALL);
    // The fourth component of register 255 is still 8. Had the refused call written its first
    // register before failing, this would read 4.
    EXPECT_EQ(null::shader_constants(device, true)[255 * 4 + 3], 8.0f);
}

TEST_F(NullDeviceShaders, DeclarationsKeepTheirElements) {
    // The colour starts at byte 12, after the three 4-byte floats of the position.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    UINT count = 0;
    ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), D3D_OK);
    // The count includes the closing D3DDECL_END element, so a caller sizing an array from it has
    // room for the terminator.
    EXPECT_EQ(count, 3u);
    // 40 lies beyond the last D3DDECLTYPE value, so the declaration is refused when it is created
    // and not at a later draw.
    const D3DVERTEXELEMENT9 badType[] = {{0, 0, 40, 0, 0, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* refused = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(badType, &refused), D3DERR_INVALIDCALL);
    declaration->Release();
}

TEST_F(NullDeviceShaders, TheFrontBufferHoldsTheLastPresentAtTheWindowsPlace) {
    null::set_display_mode(D3DDISPLAYMODE{16, 8, 60, D3DFMT_X8R8G8B8});
    // On a 16 x 8 display this leaves columns 12 to 15 and rows 6 and 7 visible, a 4 x 2 corner of
    // the window.
    null::set_window_origin(12, 6);  // the 8 x 4 window reaches past the right and bottom edges
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CCu, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The destination must have the size of the display, not of the back buffer: an 8 x 4 surface
    // is refused.
    IDirect3DSurface9* wrong = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &wrong, nullptr), D3D_OK);
    EXPECT_EQ(device->GetFrontBufferData(0, wrong), D3DERR_INVALIDCALL);
    wrong->Release();
    IDirect3DSurface9* front = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    const auto bytes = null::read_back(front);
    auto texel = [&](int x, int y) {
        std::uint32_t t;
        // A row of the 16-texel surface is 64 bytes, hence the factor on y.
        std::memcpy(&t, &bytes[static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x) * 4], 4);
        return t;
    };
    EXPECT_EQ(texel(12, 6), 0xFF3366CCu);
    EXPECT_EQ(texel(15, 7), 0xFF3366CCu);
    // One texel to the left of the window and one above it: both lie outside the presented area
    // and stay 0.
    EXPECT_EQ(texel(11, 6), 0u);
    EXPECT_EQ(texel(12, 5), 0u);
    front->Release();
}

}  // namespace
