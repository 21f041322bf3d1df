// DDS textures drawn 1:1 with point filtering on the OpenGL renderer, against
// ImageMagick's own decode of the same files (made, with the files, by
// tests/platform/d3d9_gl/dds/make_fixtures.sh): DXT1 opaque with its mip
// chain, DXT1 with one-bit alpha, DXT5 with interpolated alpha and 32-bit
// A8R8G8B8, the DXT files through both paths (S3TC where the context offers
// it, and decoded at upload).
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx_image.h"
#include "platform/d3d9/null_device.h"
#include "platform/image/png_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;
namespace null = platform::d3d9null;

namespace dds_picture_test {

// Compares what the renderer draws from a DDS file with a stored PNG, texel by texel. The fixture
// builds a device with a back buffer as large as the textures and sets states under which a draw
// copies texels unchanged. For each case the test picks the DXT path first, then loads the file,
// draws it and reads the back buffer. The reference and the read-back use the same 0xAARRGGBB
// words, so they compare index by index.
constexpr UINT kDdsSide = 64;

// Copied raw into the vertex buffer, so the field order must follow the FVF in drawTexture:
// position with rhw, diffuse colour, one coordinate pair. Its size, 28 bytes, is also the stream
// stride.
struct TexVertex {
    float x, y, z, rhw;
    DWORD colour;
    float u, v;
};

// A file that does not open gives an empty vector, not an error; callers have to check for that.
std::vector<std::uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(ULM_DDS_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The reference PNG as 0xAARRGGBB texels, rows from the top; empty when it
// does not read.
std::vector<std::uint32_t> readReference(const std::string& name) {
    const std::vector<std::uint8_t> file = readFixture(name);
    png_reader_s* r = png_reader_open(file.data(), static_cast<std::int32_t>(file.size()));
    // The size is checked before reading because the buffer below holds exactly 64 x 64 texels of
    // four bytes.
    if (r == nullptr || r->format != png_format_e::rgba || r->width != kDdsSide || r->height != kDdsSide) {
        if (r != nullptr) png_reader_read(r, nullptr, 0);
        return {};
    }
    std::vector<std::uint32_t> texels(kDdsSide * kDdsSide);
    // Blue, green, red, alpha bytes: little-endian ARGB words.
    if (png_reader_read(r, reinterpret_cast<std::uint8_t*>(texels.data()), kDdsSide * 4) == 0) return {};
    return texels;
}

class DdsPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ULM_INSTALL_GL_OR_SKIP();
        null::reset();
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = kDdsSide;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device_), D3D_OK);
        ASSERT_EQ(device_->GetRenderTarget(0, &back_), D3D_OK);
        // 1 is D3DCULL_NONE, so the quad's winding does not matter.
        device_->SetRenderState(D3DRS_CULLMODE, 1);
        device_->SetRenderState(D3DRS_LIGHTING, 0);
        // No depth buffer is requested above, so there is nothing to test against.
        device_->SetRenderState(D3DRS_ZENABLE, 0);
        // Selecting the texture argument for colour and alpha passes the texel through untouched;
        // the white vertex colour plays no part.
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        // Keeps sampling on level 0, also for the textures that have a mip chain.
        device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }
    // Runs even when SetUp stops early, hence the null checks. The back buffer reference goes
    // before the device, whose count must then reach zero; a leaked reference to the device shows
    // up here.
    void TearDown() override {
        // A failed ASSERT can leave the test with the flag set, so it is reset here and not at the
        // end of the loop.
        d3d9gl::SetForceDxtDecode(false);
        if (back_) back_->Release();
        if (device_) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        if (d3d_) d3d_->Release();
        d3d9gl::Uninstall();
    }

    // The file's texture over the whole target, texel centres on pixel
    // centres; the target as 0xAARRGGBB texels.
    std::vector<std::uint32_t> drawTexture(const std::vector<std::uint8_t>& dds, UINT* levels, D3DFORMAT* format) {
        IDirect3DTexture9* texture = nullptr;
        D3DXIMAGE_INFO info{};
        // Default sizes and an unknown format leave both to the file, so the format handed back is
        // a result of the load and worth checking.
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, dds.data(), static_cast<UINT>(dds.size()), D3DX_DEFAULT,
                                                      D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                      D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, &info, nullptr, &texture),
                  D3D_OK);
        // ASSERT macros cannot be used in a function that returns a value. The empty result fails
        // the caller's size check instead, and levels and format stay as they were.
        if (texture == nullptr) return {};
        *levels = texture->GetLevelCount();
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(0, &desc);
        *format = desc.Format;
        // The quad runs from -0.5 to 63.5, 64 pixels wide. Pixel x gets u = (x + 0.5) / 64, so
        // pixel 0 reads at 0.5 / 64, the centre of texel 0.
        const float e = static_cast<float>(kDdsSide) - 0.5f;
        const TexVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                                   {e, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                                   {-0.5f, e, 0, 1, 0xFFFFFFFFu, 0, 1},
                                   {e, e, 0, 1, 0xFFFFFFFFu, 1, 1}};
        IDirect3DVertexBuffer9* vb = nullptr;
        const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
        EXPECT_EQ(device_->CreateVertexBuffer(sizeof quad, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb, nullptr),
                  D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, quad, sizeof quad);
        vb->Unlock();
        // A colour no texel has: an uncovered pixel shows.
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x12345678u, 1.0f, 0);
        device_->SetStreamSource(0, vb, 0, sizeof(TexVertex));
        device_->SetFVF(fvf);
        device_->SetTexture(0, texture);
        device_->BeginScene();
        EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        device_->EndScene();
        // A bound resource is referenced by the device; unbinding first lets the releases below be
        // the last ones.
        device_->SetTexture(0, nullptr);
        device_->SetStreamSource(0, nullptr, 0, 0);
        vb->Release();
        texture->Release();
        const auto bytes = null::read_back(back_);
        std::vector<std::uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* back_ = nullptr;
};

TEST_F(DdsPictureTest, TexturesMatchImageMagicksDecode) {
    struct Case {
        const char* file;
        const char* reference;
        D3DFORMAT format;
        // A full chain for side 64 is 64, 32, 16, 8, 4, 2, 1: seven levels.
        UINT levels;  // of the texture made from the file
        bool forceDecode;
    };
    const Case cases[] = {
        {"dxt1.dds", "dxt1_ref.png", D3DFMT_DXT1, 3, true},
        {"dxt1.dds", "dxt1_ref.png", D3DFMT_DXT1, 3, false},
        {"dxt1_alpha.dds", "dxt1_alpha_ref.png", D3DFMT_DXT1, 1, true},
        {"dxt1_alpha.dds", "dxt1_alpha_ref.png", D3DFMT_DXT1, 1, false},
        {"dxt5.dds", "dxt5_ref.png", D3DFMT_DXT5, 1, true},
        {"dxt5.dds", "dxt5_ref.png", D3DFMT_DXT5, 1, false},
        // No mip count in the file: the loader makes the whole chain.
        {"argb.dds", "argb_ref.png", D3DFMT_A8R8G8B8, 7, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.file) + (c.forceDecode ? " decoded" : " as uploaded");
        SCOPED_TRACE(what);
        // Without S3TC only the forced decode can run for the DXT files; A8R8G8B8 needs neither
        // path.
        if (c.format != D3DFMT_A8R8G8B8 && !c.forceDecode && !d3d9gl::HasS3tc()) continue;
        d3d9gl::SetForceDxtDecode(c.forceDecode);
        const std::vector<std::uint8_t> dds = readFixture(c.file);
        const std::vector<std::uint32_t> want = readReference(c.reference);
        // The ASSERTs in this loop end the whole test, so later cases do not run; the EXPECTs let
        // them go on.
        ASSERT_FALSE(dds.empty());
        ASSERT_EQ(want.size(), kDdsSide * kDdsSide);
        UINT levels = 0;
        D3DFORMAT format = D3DFMT_UNKNOWN;
        const std::vector<std::uint32_t> seen = drawTexture(dds, &levels, &format);
        ASSERT_EQ(seen.size(), want.size());
        // Holds for the decoded runs too: decoding must not change the format the texture reports.
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(levels, c.levels);
        // Every channel within 2 (decoders may round the interpolated
        // colours differently); a quad mapped 1:1 has no edge pixels to
        // excuse, so every pixel must hold.
        std::vector<std::uint32_t> diff(seen.size());
        int wrong = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            bool same = true;
            for (int shift = 0; shift < 32; shift += 8) {
                // Both bytes become signed before the subtraction, since an unsigned difference
                // would wrap. Seen 0x80 against wanted 0x83 gives -3, which is out of range.
                const int d = static_cast<int>((seen[i] >> shift) & 255) - static_cast<int>((want[i] >> shift) & 255);
                same = same && d <= 2 && d >= -2;
            }
            diff[i] = same ? 0xFF000000u : 0xFFFFFFFFu;
            wrong += !same;
        }
        if (wrong != 0) {
            // The suffix keeps the pictures of a file's two runs apart, as in
            // dds_picture_dxt1.dds_decoded.png.
            std::string base = testing::TempDir() + "dds_picture_" + c.file + (c.forceDecode ? "_decoded" : "_uploaded");
            png_write_argb((base + ".png").c_str(), seen.data(), kDdsSide, kDdsSide);
            png_write_argb((base + "_wanted.png").c_str(), want.data(), kDdsSide, kDdsSide);
            png_write_argb((base + "_diff.png").c_str(), diff.data(), kDdsSide, kDdsSide);
            ADD_FAILURE() << wrong << " pixels differ; pictures in " << base << "*.png";
        }
    }
}

}  // namespace dds_picture_test
