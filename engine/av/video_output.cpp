/*
 * Draws decoded 4:2:0 pictures with Direct3D 9, leaving the colour conversion to a pixel shader.
 * The first buffer to be initialised brings up the device, either the game's own or a private one,
 * which all buffers then share. For each picture, upload copies the planes into a luma and a
 * chroma texture, and draw puts them on a quad, through a gamma table if one is set. present wraps
 * draw in a scene and recovers a private device that was lost. The manager owns the buffers, so it
 * can release and rebuild their textures around a device reset.
 */
#include "engine/av/video_output.h"

#include "engine/av/manager.h"

#include "engine/zv/events.h"
#include "engine/zv/log.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/win/clock.h"

#include <algorithm>
#include <cstring>

namespace av {

namespace {

using namespace platform;

// BT.601 studio range: the offsets of 16/255 and 128/255 folded into the
// constants; Y from the luma texture, Cb and Cr from the chroma texture's L
// and A.
const char* const kYCbCrSource = R"(
uniform sampler2D s0; uniform sampler2D s1;
vec3 ycbcr() {
  float y = texture(s0, T0.xy).r;
  vec4 chroma = texture(s1, T0.xy);
  float cb = chroma.r;
  float cr = chroma.a;
  return vec3(1.164 * y + 1.596 * cr - 0.8741647 + 1e-8 * cb,
              1.164 * y - 0.8129 * cr - 0.3917 * cb + 0.5316266,
              1.164 * y + 2.017 * cb - 1.0854902 + 1e-8 * cr);
}
#ifdef GAMMA
uniform sampler2D s2;
vec4 program() {
  vec3 c = clamp(ycbcr(), 0.0, 1.0);
  return vec4(texture(s2, vec2(c.r, 0.5)).r, texture(s2, vec2(c.g, 0.5)).g, texture(s2, vec2(c.b, 0.5)).b, 0.0);
}
#else
vec4 program() { return vec4(ycbcr(), 0.0); }
#endif
)";

// One shader text serves both programs: with GAMMA defined in front of it, the branch that looks
// each channel up in the third texture is compiled. The static string keeps the c_str pointer
// valid after the call.
const std::string& gammaSource() {
    static const std::string text = std::string("#define GAMMA\n") + kYCbCrSource;
    return text;
}

constexpr DWORD kPs20 = 0xFFFF0200u;

// The device state shared by the manager and its buffers. d3d is set just for a private device,
// and shared marks one borrowed from the game. present keeps the parameters as requested, because
// a reset needs them again.
struct VideoDevice {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    bool shared = false;
    IDirect3DPixelShader9* plain = nullptr;
    IDirect3DPixelShader9* gamma = nullptr;
    D3DPRESENT_PARAMETERS present{};
    HWND window = nullptr;  // Manager::setWindow's; null: the main window
};

VideoDevice& videoDevice() {
    static VideoDevice d;
    return d;
}

VideoManagerDx*& videoManagerSingleton() {
    static VideoManagerDx* manager = nullptr;
    return manager;
}

// Gives 1024 for 640 and 512 for 480. Values below 2 give 1, and the result stops at 16384, the
// largest size init accepts.
std::int32_t powerOfTwoAtLeast(std::int32_t n) {
    std::int32_t p = 1;
    while (p < n && p < (1 << 14)) p <<= 1;
    return p;
}

// Clearing the pointer makes a second release do nothing, and lets the null checks in upload and
// draw recognise a missing resource.
template <typename T>
void releaseInto(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

// The layout must match D3DFVF_XYZRHW | D3DFVF_TEX1 field by field: four floats of screen
// position, then one texture coordinate pair.
struct QuadVertex {
    float x, y, z, rhw, u, v;
};

}  // namespace

// ---------------------------------------------------------------------------

bool VideoManagerDx::setupDevice() {
    VideoDevice& d = videoDevice();
    if (d.device != nullptr) return true;
    // The game's device when it has one.
    if (auto* game = reinterpret_cast<IDirect3DDevice9*>(zv::IHW3DDevice::notifyAll())) {
        // Taking a reference lets shutdown release the device in the same way whether it is
        // borrowed or private.
        game->AddRef();
        d.device = game;
        d.shared = true;
    } else {
        d.d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (d.d3d == nullptr) return false;
        d.present = D3DPRESENT_PARAMETERS{};
        d.present.BackBufferWidth = 640;
        d.present.BackBufferHeight = 480;
        d.present.BackBufferFormat = D3DFMT_X8R8G8B8;
        d.present.BackBufferCount = 1;
        d.present.SwapEffect = D3DSWAPEFFECT_DISCARD;
        d.present.Windowed = TRUE;
        d.present.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        d.present.hDeviceWindow = window();
        // The behaviours are tried in this order and the first that yields a device is kept. Each
        // try gets a copy of the parameters, since CreateDevice may write to them and d.present
        // has to stay as requested.
        for (const DWORD behaviour : {0x46u, 0x86u, 0x26u}) {
            D3DPRESENT_PARAMETERS p = d.present;
            if (SUCCEEDED(d.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, d.present.hDeviceWindow, behaviour,
                                              &p, &d.device)) &&
                d.device != nullptr)
                break;
            d.device = nullptr;
        }
        if (d.device == nullptr) {
            ZV_LOG(zv::LOG_FATAL, u"AV", u"av::VideoManagerDx::setupDevice", u"Cannot create render device.");
            // Dropping the interface too leaves the state as it was before the call, so a later
            // call starts from the beginning.
            releaseInto(d.d3d);
            return false;
        }
    }
    SetShaderProgramSource(kYCbCrProgram, kYCbCrSource);
    SetShaderProgramSource(kYCbCrGammaProgram, gammaSource().c_str());
    const std::vector<DWORD> plain = MakeShaderTokens(kPs20, kYCbCrProgram, 0);
    const std::vector<DWORD> gamma = MakeShaderTokens(kPs20, kYCbCrGammaProgram, 0);
    if (FAILED(d.device->CreatePixelShader(plain.data(), &d.plain)) ||
        FAILED(d.device->CreatePixelShader(gamma.data(), &d.gamma)))
        return false;
    return true;
}

IDirect3DDevice9* VideoManagerDx::device() { return videoDevice().device; }

// A window given through setWindow comes first, then the application's main window; null when
// there is neither.
HWND VideoManagerDx::window() {
    if (videoDevice().window != nullptr) return videoDevice().window;
    const zv::Application* app = zv::getWinApplication();
    return app != nullptr ? app->mainWindow : nullptr;
}

// Has to be called before the first buffer is initialised to affect a private device, which takes
// its window once, at creation.
void Manager::setWindow(HWND window) { videoDevice().window = window; }
bool VideoManagerDx::deviceShared() { return videoDevice().shared; }

// Reserves space up front; the list may still grow beyond it.
VideoManagerDx::VideoManagerDx() { buffers_.reserve(128); }

VideoManagerDx::~VideoManagerDx() {
    for (VideoBufferDx* b : buffers_) delete b;
    buffers_.clear();
}

VideoManagerDx* VideoManagerDx::create() {
    if (videoManagerSingleton() == nullptr) videoManagerSingleton() = new VideoManagerDx();
    return videoManagerSingleton();
}

VideoManagerDx* VideoManagerDx::instance() { return videoManagerSingleton(); }

// The buffers go first because their textures and vertex buffers belong to the device, which is
// released after the shaders. For a borrowed device this gives back just the reference taken in
// setupDevice. Buffer pointers handed out earlier, and the manager itself, are invalid afterwards.
void VideoManagerDx::shutdown() {
    for (VideoBufferDx* b : buffers_) delete b;
    buffers_.clear();
    VideoDevice& d = videoDevice();
    releaseInto(d.plain);
    releaseInto(d.gamma);
    releaseInto(d.device);
    releaseInto(d.d3d);
    d.shared = false;
    videoManagerSingleton() = nullptr;
    delete this;
}

// The manager keeps ownership of the returned buffer. One that fails to initialise is deleted
// before it enters the list, so device resets do not meet it.
VideoBufferDx* VideoManagerDx::createBuffer(std::int32_t width, std::int32_t height) {
    auto* buffer = new VideoBufferDx();
    if (!buffer->init(width, height)) {
        delete buffer;
        return nullptr;
    }
    buffers_.push_back(buffer);
    return buffer;
}

void VideoManagerDx::deleteBuffer(VideoBufferDx* buffer) {
    if (buffer == nullptr) return;
    const auto it = std::find(buffers_.begin(), buffers_.end(), buffer);
    // Taking it off the list first keeps a later reset or shutdown from touching a deleted buffer.
    if (it != buffers_.end()) buffers_.erase(it);
    delete buffer;
}

// Resources in D3DPOOL_DEFAULT must be gone before Reset can succeed. The buffers keep their sizes
// and gamma tables, from which onDeviceReset rebuilds them.
void VideoManagerDx::onDeviceLost(bool) {
    for (VideoBufferDx* b : buffers_) b->releaseTextures();
}

void VideoManagerDx::onDeviceReset() {
    for (VideoBufferDx* b : buffers_) {
        b->init(b->width(), b->height());
        // The new gamma texture has no defined contents, so the table kept in gamma_ is written
        // again. The picture itself returns with the next upload.
        b->uploadGamma();
    }
}

// ---------------------------------------------------------------------------

VideoBufferDx::~VideoBufferDx() { releaseTextures(); }

void VideoBufferDx::releaseTextures() {
    releaseInto(rgb_);
    releaseInto(luma_);
    releaseInto(chroma_);
    releaseInto(gammaTexture_);
    releaseInto(quad_);
}

// May be called again on a live buffer, as after a reset, because the old resources are released
// first. If it fails midway, what was created stays in the members for the destructor or the next
// init to release.
bool VideoBufferDx::init(std::int32_t width, std::int32_t height) {
    if (!VideoManagerDx::setupDevice()) return false;
    if (width < 2 || height < 2 || width > (1 << 14) || height > (1 << 14)) return false;
    releaseTextures();
    IDirect3DDevice9* device = VideoManagerDx::device();
    width_ = width;
    height_ = height;
    // The picture sits in the top left corner of power-of-two textures: 640 by 480 uses a 1024 by
    // 512 luma texture and a 512 by 256 chroma texture. draw limits its texture coordinates to
    // match.
    textureWidth_ = powerOfTwoAtLeast(width);
    textureHeight_ = powerOfTwoAtLeast(height);
    const auto tw = static_cast<UINT>(textureWidth_), th = static_cast<UINT>(textureHeight_);
    if (FAILED(device->CreateTexture(tw, th, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rgb_, nullptr)) ||
        FAILED(device->CreateTexture(tw, th, 1, D3DUSAGE_DYNAMIC, D3DFMT_L8, D3DPOOL_DEFAULT, &luma_, nullptr)) ||
        FAILED(device->CreateTexture(std::max(1u, tw / 2), std::max(1u, th / 2), 1, D3DUSAGE_DYNAMIC, D3DFMT_A8L8,
                                     D3DPOOL_DEFAULT, &chroma_, nullptr)))
        return false;
    if (FAILED(device->CreateVertexBuffer(4 * sizeof(QuadVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                          D3DFVF_XYZRHW | D3DFVF_TEX1, D3DPOOL_DEFAULT, &quad_, nullptr)))
        return false;
    // One texel for each of the 256 levels of a colour channel.
    return SUCCEEDED(
        device->CreateTexture(256, 1, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &gammaTexture_, nullptr));
}

// Copies one picture into the textures, and refuses planes smaller than the picture so that the
// copies stay inside them. A width of 641 needs 321 chroma columns. The source rows may be wider
// than the picture, as the strides are used to step through them.
bool VideoBufferDx::upload(const TrackPicture& p) {
    if (luma_ == nullptr || chroma_ == nullptr || p.y == nullptr || p.cb == nullptr || p.cr == nullptr) return false;
    // The planes must hold the picture (4:2:0).
    if (p.lumaWidth < width_ || p.lumaHeight < height_ || p.chromaWidth < (width_ + 1) / 2 ||
        p.chromaHeight < height_ / 2 || p.lumaStride < width_ || p.chromaStride < (width_ + 1) / 2)
        return false;
    // Linear filtering at the picture's edge also reads the texels just outside it, so up to 8 of
    // them repeat the edge instead of showing old contents. A picture that fills its texture has
    // no padding: 640 in 1024 gives 8, 1024 in 1024 gives 0.
    const std::int32_t padX = std::min(textureWidth_ - width_, 8);
    const std::int32_t padY = std::min(textureHeight_ - height_, 8);
    D3DLOCKED_RECT locked{};
    if (FAILED(luma_->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD))) return false;
    auto* rows = static_cast<std::uint8_t*>(locked.pBits);
    for (std::int32_t y = 0; y < height_; ++y) {
        // Rows are stepped by the locked pitch, which the driver may make larger than the texture
        // width.
        std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(y) * locked.Pitch;
        const std::uint8_t* source = p.y + static_cast<std::ptrdiff_t>(y) * p.lumaStride;
        std::memcpy(row, source, static_cast<std::size_t>(width_));
        std::memset(row + width_, source[width_ - 1], static_cast<std::size_t>(padX));
    }
    // Below the picture its last row is repeated.
    for (std::int32_t y = 0; y < padY; ++y)
        std::memcpy(rows + static_cast<std::ptrdiff_t>(height_ + y) * locked.Pitch,
                    p.y + static_cast<std::ptrdiff_t>(height_ - 1) * p.lumaStride, static_cast<std::size_t>(width_));
    luma_->UnlockRect(0);

    if (FAILED(chroma_->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD))) return false;
    rows = static_cast<std::uint8_t*>(locked.pBits);
    const std::int32_t halfHeight = height_ / 2;
    // A width of 642 has 321 chroma texels and becomes 322, one of 640 stays at 320. The column
    // added by rounding is filled from the last source column by the clamp in the loop.
    const std::int32_t texels = ((width_ / 2) + 1) & ~1;  // rounded up to a pair
    const std::int32_t padTexels = ((padX / 2) + 1) & ~1;
    const std::int32_t chromaTextureWidth = std::max(1, textureWidth_ / 2);
    for (std::int32_t r = 0; r < halfHeight + padY / 2; ++r) {
        // Rows past the last one read it again, which fills the padding below.
        const std::int32_t sourceRow = std::min(r, halfHeight - 1);
        const std::uint8_t* cb = p.cb + static_cast<std::ptrdiff_t>(sourceRow) * p.chromaStride;
        const std::uint8_t* cr = p.cr + static_cast<std::ptrdiff_t>(sourceRow) * p.chromaStride;
        std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(r) * locked.Pitch;
        const std::int32_t lastSource = p.chromaWidth - 1;
        for (std::int32_t i = 0; i < texels && i < chromaTextureWidth; ++i) {
            const std::int32_t source = std::min(i, lastSource);
            // Cb goes to the low byte, the L channel of A8L8, and Cr to the high byte, the A
            // channel, where the shader reads them.
            row[2 * i] = cb[source];
            row[2 * i + 1] = cr[source];
        }
        // The row's last pair of texels repeats over the padding.
        for (std::int32_t j = 0; j < padTexels && texels + j < chromaTextureWidth; ++j) {
            const std::int32_t from = std::max(0, texels - 2 + (j & 1));
            row[2 * (texels + j)] = row[2 * from];
            row[2 * (texels + j) + 1] = row[2 * from + 1];
        }
    }
    chroma_->UnlockRect(0);
    return true;
}

// Finds the largest centred rectangle with the picture's proportions. 1920 by 1080 in 640 by 480
// is limited by the width: the height is 1080 * 640 / 1920 = 360 and y is (480 - 360) / 2 = 60.
// 640 by 480 in 1920 by 1080 is limited by the height: 1440 wide at x = 240. A size of zero or
// less returns the rectangle as constructed.
VideoRect VideoBufferDx::fit(std::int32_t width, std::int32_t height, std::int32_t targetWidth,
                             std::int32_t targetHeight) {
    VideoRect r;
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) return r;
    if (static_cast<double>(targetWidth) / targetHeight > static_cast<double>(width) / height) {
        r.height = targetHeight;
        r.width = width * targetHeight / height;
        r.x = (targetWidth - r.width) / 2;
    } else {
        r.width = targetWidth;
        r.height = height * targetWidth / width;
        r.y = (targetHeight - r.height) / 2;
    }
    return r;
}

// Must run inside a scene, which present opens itself; other callers have to provide one. The
// render, sampler and texture states set here are not restored, so code sharing the device has to
// set its own again.
void VideoBufferDx::draw(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    IDirect3DDevice9* device = VideoManagerDx::device();
    VideoDevice& d = videoDevice();
    if (device == nullptr || quad_ == nullptr || luma_ == nullptr || chroma_ == nullptr) return;
    VideoRect r{x, y, width, height};
    // Four times -1 asks for the picture to be fitted into the current render target.
    if (x == -1 && y == -1 && width == -1 && height == -1) {
        std::int32_t tw = 1, th = 1;
        IDirect3DSurface9* target = nullptr;
        if (SUCCEEDED(device->GetRenderTarget(0, &target)) && target != nullptr) {
            D3DSURFACE_DESC desc{};
            if (SUCCEEDED(target->GetDesc(&desc))) {
                tw = static_cast<std::int32_t>(desc.Width);
                th = static_cast<std::int32_t>(desc.Height);
            }
            // GetRenderTarget adds a reference to the surface. If it were kept, a later device
            // reset would fail.
            target->Release();
        }
        r = fit(width_, height_, tw, th);
    }
    lastDraw_ = r;
    // The share of the texture that the picture covers: 640 / 1024 = 0.625 and 480 / 512 = 0.9375.
    const float u = static_cast<float>(width_) / static_cast<float>(textureWidth_);
    const float v = static_cast<float>(height_) / static_cast<float>(textureHeight_);
    const float x0 = static_cast<float>(r.x) + 0.5f, y0 = static_cast<float>(r.y) + 0.5f;
    const float x1 = x0 + static_cast<float>(r.width), y1 = y0 + static_cast<float>(r.height);
    // The order top left, top right, bottom left, bottom right lets a strip of two triangles cover
    // the rectangle.
    const QuadVertex quad[4] = {{x0, y0, 0.5f, 0.5f, 0.0f, 0.0f},
                                {x1, y0, 0.5f, 0.5f, u, 0.0f},
                                {x0, y1, 0.5f, 0.5f, 0.0f, v},
                                {x1, y1, 0.5f, 0.5f, u, v}};
    void* data = nullptr;
    if (FAILED(quad_->Lock(0, sizeof quad, &data, D3DLOCK_DISCARD))) return;
    std::memcpy(data, quad, sizeof quad);
    quad_->Unlock();
    const bool gamma = gammaEnabled_ && gammaTexture_ != nullptr;
    // The vertices are already in screen coordinates, so no vertex shader may remain set from
    // earlier drawing.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(gamma ? d.gamma : d.plain);
    device->SetTexture(0, luma_);
    device->SetTexture(1, chroma_);
    // The gamma program alone samples the third texture, so without it that stage is left as it
    // was.
    if (gamma) device->SetTexture(2, gammaTexture_);
    for (DWORD s = 0; s < (gamma ? 3u : 2u); ++s) {
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    // A shared device may arrive with any state. Blending and alpha testing have to be off because
    // the shaders output an alpha of 0, which could make the picture disappear.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetStreamSource(0, quad_, 0, sizeof(QuadVertex));
    const HRESULT hr = device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (FAILED(hr)) {
        zv::FixedString<64> text(u"draw failed (");
        text.appendHex(static_cast<std::uint32_t>(hr));
        text << u")";
        ZV_LOG(zv::LOG_ERROR, u"AV", u"av::VideoBufferDx::draw", text.c_str());
    }
}

void VideoBufferDx::present(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    IDirect3DDevice9* device = VideoManagerDx::device();
    if (device == nullptr) return;
    // Resetting a borrowed device is left to the game. D3DERR_DEVICENOTRESET means that a private
    // one was lost and can now be reset.
    if (!VideoManagerDx::deviceShared() && device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) {
        VideoManagerDx* manager = VideoManagerDx::instance();
        if (manager != nullptr) manager->onDeviceLost(true);
        bool reset = false;
        // At most three attempts with 200 ms between them, so the caller can wait 400 ms plus the
        // resets themselves. Each uses a fresh copy because Reset may write to the parameters.
        for (int attempt = 0; attempt < 3 && !reset; ++attempt) {
            D3DPRESENT_PARAMETERS p = videoDevice().present;
            reset = SUCCEEDED(device->Reset(&p));
            if (!reset && attempt < 2) Sleep(200);
        }
        // Giving up leaves the buffers without textures. The next call finds the device in the
        // same state and tries again.
        if (!reset) return;
        device->EvictManagedResources();
        if (manager != nullptr) manager->onDeviceReset();
    }
    // Clearing to black gives the bars around a fitted picture their colour.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    if (SUCCEEDED(device->BeginScene())) {
        draw(x, y, width, height);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
}

// The table has 256 entries of four bytes; the first three become red, green and blue, the fourth
// is ignored. The bytes 10, 20, 30 pack to 0x0A141E. Null switches gamma off and leaves the stored
// table as it is. A false result means the upload failed, yet the table is kept for the next
// uploadGamma.
bool VideoBufferDx::setGamma(const std::uint8_t* table) {
    gammaEnabled_ = table != nullptr;
    if (table != nullptr)
        for (int i = 0; i < 256; ++i)
            gamma_[i] = (static_cast<std::uint32_t>(table[4 * i]) << 16) |
                        (static_cast<std::uint32_t>(table[4 * i + 1]) << 8) | table[4 * i + 2];
    return uploadGamma();
}

bool VideoBufferDx::uploadGamma() {
    if (gammaTexture_ == nullptr) return false;
    D3DLOCKED_RECT locked{};
    if (FAILED(gammaTexture_->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD))) return false;
    // The texture is a single row, so the 256 packed values can be copied at once without regard
    // to the pitch.
    std::memcpy(locked.pBits, gamma_, sizeof gamma_);
    gammaTexture_->UnlockRect(0);
    return true;
}

}  // namespace av
