// The library's programs on the OpenGL renderer (Mesa's llvmpipe): a
// variant's program compiles, links and draws a triangle with a partner of
// the other stage, whatever its profile (variants the manager would not
// create are made here straight from their token arrays). Every value of
// every define is drawn with the file's other defines at 0 and at their
// last values; ULM_HW3D_ALL_VARIANTS=1 draws all 541 variants (minutes on
// llvmpipe).
#include "engine/hw3d/manager.h"
#include "engine/hw3d/shader_library.h"
#include "platform/d3d9/shader_tokens.h"
#include "tests/engine/hw3d/full_vertex_support.h"
#include "tests/engine/hw3d/gl_standalone_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace hw3d_shader_variants {

using namespace platform;
using namespace hw3d;

class Hw3dShaderVariantsGl : public hw3d_test::GlStandaloneTest {
protected:
    // The variants drawn of a file: all of them, or each define's every
    // value with the others at 0 and at their last values.
    std::set<DWORD> chosen(const ShaderFileInternal& file) const {
        std::set<DWORD> out;
        if (all) {
            for (DWORD v = 0; v < file.variants.size(); ++v) out.insert(v);
            return out;
        }
        out.insert(0);
        for (std::size_t k = 0; k < file.defines.size(); ++k)
            for (std::uint32_t x = 0; x < file.defines[k].values; ++x)
                for (bool high : {false, true}) {
                    DWORD v = 0, scale = 1;
                    for (std::size_t j = 0; j < file.defines.size(); ++j) {
                        const std::uint32_t digit = j == k ? x : (high ? file.defines[j].values - 1 : 0);
                        v += digit * scale;
                        scale *= file.defines[j].values;
                    }
                    out.insert(v);
                }
        return out;
    }
    const bool all = std::getenv("ULM_HW3D_ALL_VARIANTS") != nullptr;
};

TEST_F(Hw3dShaderVariantsGl, EveryVariantOfEveryFileCompilesAndDraws) {
    startGl(16);
    if (!started()) return;
    IDirect3DDevice9* d = ManagerImpWinDx9::boundDevice();
    ASSERT_NE(d, nullptr);
    const ShaderLibrary& lib = m->shaderLibrary();
    ASSERT_EQ(lib.fileCount(), 24u);

    const auto vertexOf = [&](const char* file, DWORD variant) {
        IDirect3DVertexShader9* s = nullptr;
        const std::vector<DWORD> t = MakeShaderTokens(D3DVS_VERSION(2, 0), shaderFileProgram(file), variant);
        EXPECT_EQ(d->CreateVertexShader(t.data(), &s), D3D_OK) << file;
        return s;
    };
    const auto pixelOf = [&](const char* file, DWORD variant) {
        IDirect3DPixelShader9* s = nullptr;
        const std::vector<DWORD> t = MakeShaderTokens(D3DPS_VERSION(2, 0), shaderFileProgram(file), variant);
        EXPECT_EQ(d->CreatePixelShader(t.data(), &s), D3D_OK) << file;
        return s;
    };
    IDirect3DVertexShader9* vertexPartner = vertexOf("standart_3d.vsl", 0);
    IDirect3DPixelShader9* pixelPartner = pixelOf("standart_3d.psl", 0);
    ASSERT_NE(vertexPartner, nullptr);
    ASSERT_NE(pixelPartner, nullptr);

    std::vector<hw3d_test::FullVertex> triangle(3);
    const float corners[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
    for (int i = 0; i < 3; ++i) {
        triangle[i].position[0] = corners[i][0];
        triangle[i].position[1] = corners[i][1];
        triangle[i].position[2] = 0.5f;
        triangle[i].weights = 0x000000FFu;
        triangle[i].indices = 0x00000100u;
    }
    m->beginRender();
    m->getRenderTarget()->select(0, true);
    m->getRenderTarget()->clear(CLEAR_COLOUR);
    hw3d_test::FullVertexStream stream;
    ASSERT_TRUE(stream.bind(d, triangle));
    std::uint32_t drawn = 0;
    for (std::uint32_t f = 0; f < lib.fileCount(); ++f) {
        const ShaderFileInternal& file = lib.file(f);
        const std::string name(file.name.begin(), file.name.end());
        const bool pixel = name.ends_with(".psl");
        for (DWORD v : chosen(file)) {
            IDirect3DVertexShader9* vs = pixel ? vertexPartner : vertexOf(name.c_str(), v);
            IDirect3DPixelShader9* ps = pixel ? pixelOf(name.c_str(), v) : pixelPartner;
            d->SetVertexShader(vs);
            d->SetPixelShader(ps);
            EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK)
                << name << " variant " << v;
            d->SetVertexShader(nullptr);
            d->SetPixelShader(nullptr);
            if (pixel && ps) ps->Release();
            if (!pixel && vs) vs->Release();
            ++drawn;
        }
    }
    m->currentVertexShader = nullptr;
    m->currentPixelShader = nullptr;
    m->endRender();
    if (all) EXPECT_EQ(drawn, 541u);  // the table's variant counts summed
    else EXPECT_GT(drawn, 100u);
    vertexPartner->Release();
    pixelPartner->Release();
    stream.release();
}

}  // namespace hw3d_shader_variants
