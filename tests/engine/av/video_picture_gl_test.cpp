// The YCbCr program on the OpenGL renderer (Mesa's llvmpipe): a picture of
// luma ramps and constant chroma drawn by a video buffer matches the test's
// own BT.601 conversion within 3 levels.
#include "engine/av/video_output.h"
#include "platform/d3d9/null_device.h"
#include "platform/d3d9_gl/gl_device.h"
#include "tests/platform/d3d9_gl/gl_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The offsets hold the video-range zero points: red's 0.8741647 is 1.164 * 16 / 255 + 1.596 * 128
// / 255. So Y 16 with Cb and Cr 128 gives 0 in red, green and blue (channels 0, 1, 2), and Y 235
// gives 255. Results beyond 0 to 1 are clamped, as an 8-bit target does.
int VgBt601(double y, double cb, double cr, int channel) {
    y /= 255.0;
    cb /= 255.0;
    cr /= 255.0;
    double v = 0.0;
    if (channel == 0) v = 1.164 * y + 1.596 * cr - 0.8741647;
    if (channel == 1) v = 1.164 * y - 0.8129 * cr - 0.3917 * cb + 0.5316266;
    if (channel == 2) v = 1.164 * y + 2.017 * cb - 1.0854902;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

TEST(VideoPictureGl, TheYCbCrProgramMatchesTheBt601Conversion) {
    namespace d3d9gl = platform::d3d9gl;
    // The GL renderer goes in before the manager is made, so that its device runs on it, and comes
    // out after the manager's shutdown.
    ULM_INSTALL_GL_OR_SKIP();
    av::VideoManagerDx* manager = av::VideoManagerDx::create();
    constexpr int kSide = 64;
    struct Chroma {
        std::uint8_t cb, cr;
    };
    // The first pair is neutral and gives greys; the others strengthen red and blue. Chroma is
    // constant over a picture, so filtering between chroma texels can't change it.
    for (const Chroma c : {Chroma{128, 128}, Chroma{60, 200}, Chroma{220, 40}}) {
        av::VideoBufferDx* buffer = manager->createBuffer(kSide, kSide);
        ASSERT_NE(buffer, nullptr);
        std::vector<std::uint8_t> y(kSide * kSide), cb(kSide * kSide / 4, c.cb), cr(kSide * kSide / 4, c.cr);
        // Luma runs from 16 to 16 + 189 + 15 = 220, so the byte doesn't wrap. A column step of 3
        // is about 3.5 levels after the factor 1.164, so sampling one column off exceeds the
        // tolerance of 3.
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) y[static_cast<std::size_t>(j * kSide + i)] = static_cast<std::uint8_t>(16 + i * 3 + j / 4);
        const av::TrackPicture picture{kSide, kSide, kSide, kSide / 2, kSide / 2, kSide / 2, y.data(), cb.data(), cr.data()};
        ASSERT_TRUE(buffer->upload(picture));
        platform::IDirect3DDevice9* device = av::VideoManagerDx::device();
        ASSERT_NE(device, nullptr);
        device->Clear(0, nullptr, platform::D3DCLEAR_TARGET, 0xFF00FF, 1.0f, 0);
        ASSERT_EQ(device->BeginScene(), platform::D3D_OK);
        buffer->draw(0, 0, kSide, kSide);
        device->EndScene();
        platform::IDirect3DSurface9* target = nullptr;
        ASSERT_EQ(device->GetRenderTarget(0, &target), platform::D3D_OK);
        platform::D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(target);
        // GetRenderTarget adds a reference that the caller has to release.
        target->Release();
        // The quad stands half a pixel right of and below the pixel grid (its
        // corners at +0.5), so pixel (i, j) shows texel (i − 1, j − 1) and
        // row and column 0 stay uncovered.
        int worst = 0;
        for (int j = 1; j < kSide; ++j)
            for (int i = 1; i < kSide; ++i) {
                std::uint32_t pixel = 0;
                // Rows of the read-back are as wide as the target, which may differ from kSide, so
                // the offset uses desc.Width.
                std::memcpy(&pixel, &bytes[(static_cast<std::size_t>(j) * desc.Width + i) * 4], 4);
                const int got[3] = {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                                    static_cast<int>(pixel & 0xFF)};
                for (int ch = 0; ch < 3; ++ch)
                    worst = std::max(worst, std::abs(got[ch] - VgBt601(y[static_cast<std::size_t>((j - 1) * kSide + i - 1)], c.cb, c.cr, ch)));
            }
        EXPECT_LE(worst, 3) << "Cb " << int{c.cb} << " Cr " << int{c.cr};
        manager->deleteBuffer(buffer);
    }
    manager->shutdown();
    d3d9gl::Uninstall();
}

}  // namespace
