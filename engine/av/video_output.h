// The picture outputs of the streamed tracks: av::VideoBufferDx keeps a
// decoded picture's planes in Direct3D 9 textures (luma L8, chroma A8L8 with
// Cb in L and Cr in A, both padded to powers of two) and draws them as a quad
// whose pixel program converts BT.601 YCbCr to RGB, optionally through a
// 256-entry gamma table. av::VideoManagerDx shares the game's device (or
// makes its own), owns the two programs and every buffer, and releases and
// re-creates the buffers' textures when the device is lost and reset.
#pragma once

#include "engine/hw3d/focus.h"
#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <vector>

namespace av {

// A decoder's planes (4:2:0: chroma of half width and height).
struct TrackPicture {
    std::int32_t lumaWidth = 0, lumaHeight = 0, lumaStride = 0;
    std::int32_t chromaWidth = 0, chromaHeight = 0, chromaStride = 0;
    const std::uint8_t* y = nullptr;
    const std::uint8_t* cb = nullptr;
    const std::uint8_t* cr = nullptr;
};

// The program ids of the two YCbCr programs (GLSL, registered with the
// device's program sources).
constexpr platform::DWORD kYCbCrProgram = 220;
constexpr platform::DWORD kYCbCrGammaProgram = 221;

struct VideoRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

class VideoBuffer {
public:
    virtual bool upload(const TrackPicture& picture) = 0;
    virtual void present(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual void draw(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual bool setGamma(const std::uint8_t* table) = 0;

protected:
    ~VideoBuffer() = default;
};

class VideoBufferDx final : public VideoBuffer {
public:
    VideoBufferDx() = default;
    ~VideoBufferDx();
    VideoBufferDx(const VideoBufferDx&) = delete;
    VideoBufferDx& operator=(const VideoBufferDx&) = delete;

    // Sizes and textures (the device is set up first when needed); false
    // when the RGB, luma or chroma texture cannot be made, else whether the
    // gamma texture was.
    bool init(std::int32_t width, std::int32_t height);
    // The textures go (device lost); init makes them again.
    void releaseTextures();

    bool upload(const TrackPicture& picture) override;
    void present(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    void draw(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    // 256 entries of red, green, blue and one unused byte; null disables the
    // gamma step and keeps the table.
    bool setGamma(const std::uint8_t* table) override;
    // Uploads the table to the gamma texture.
    bool uploadGamma();

    // The rectangle a draw of (−1, −1, −1, −1) fits the picture into.
    static VideoRect fit(std::int32_t width, std::int32_t height, std::int32_t targetWidth, std::int32_t targetHeight);

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t textureWidth() const { return textureWidth_; }
    std::int32_t textureHeight() const { return textureHeight_; }
    platform::IDirect3DTexture9* luma() const { return luma_; }
    platform::IDirect3DTexture9* chroma() const { return chroma_; }
    platform::IDirect3DTexture9* gammaTexture() const { return gammaTexture_; }
    bool gammaEnabled() const { return gammaEnabled_; }
    const std::uint32_t* gammaTable() const { return gamma_; }
    // The rectangle of the last draw.
    const VideoRect& lastDraw() const { return lastDraw_; }

private:
    std::int32_t width_ = 0, height_ = 0;
    std::int32_t textureWidth_ = 0, textureHeight_ = 0;
    platform::IDirect3DTexture9* rgb_ = nullptr;
    platform::IDirect3DTexture9* luma_ = nullptr;
    platform::IDirect3DTexture9* chroma_ = nullptr;
    platform::IDirect3DTexture9* gammaTexture_ = nullptr;
    platform::IDirect3DVertexBuffer9* quad_ = nullptr;
    bool gammaEnabled_ = false;
    std::uint32_t gamma_[256] = {};
    VideoRect lastDraw_;
};

class VideoManager {
public:
    virtual void shutdown() = 0;
    virtual VideoBufferDx* createBuffer(std::int32_t width, std::int32_t height) = 0;
    virtual void deleteBuffer(VideoBufferDx* buffer) = 0;

protected:
    ~VideoManager() = default;
};

class VideoManagerDx final : public VideoManager, public hw3d::IHW3DFocus {
public:
    static VideoManagerDx* create();
    static VideoManagerDx* instance();

    void shutdown() override;
    VideoBufferDx* createBuffer(std::int32_t width, std::int32_t height) override;
    void deleteBuffer(VideoBufferDx* buffer) override;
    void onDeviceLost(bool all) override;
    void onDeviceReset() override;

    // The device, set up by the first buffer (null before, or when none
    // could be made).
    static platform::IDirect3DDevice9* device();
    static bool deviceShared();
    static bool setupDevice();
    // The window an own device is made for: the one set through
    // Manager::setWindow, else the application's main window.
    static platform::HWND window();
    const std::vector<VideoBufferDx*>& buffers() const { return buffers_; }

private:
    VideoManagerDx();
    ~VideoManagerDx();
    std::vector<VideoBufferDx*> buffers_;
};

}  // namespace av
