/*
 * Carries the core's drawing and capture requests over to the render layer. Helper drawing runs
 * between begin_helpers and end_helpers, with set_camera for world-space work and draw_info_line
 * for text placed in pixels. The thumbnails take a separate path: the back buffer is stretched
 * into render targets, which are then encoded as PNG in memory. The port has no data of its own;
 * what it changes is the render layer's state, so the order of its calls matters.
 */
#include "game/app/screen_capture.h"

#include "engine/qvt/camera/camera.h"
#include "engine/qvt/camera/camera_registry.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_avi_writer.h"
#include "engine/qvt/render/font.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_ops.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/screen.h"
#include "platform/d3d9/d3dx_save.h"

#include <cstring>

namespace qx {

namespace {

// Pixel distances from a line's y and x. The band is 30 pixels high, and the value starts 200
// pixels right of the label.
constexpr float kBandAbove = 5.0f;
constexpr float kBandBelow = 25.0f;
constexpr float kValueOffset = 200.0f;

// Copies the 16 floats in order, row after row, so callers must pass D3DX's layout with the
// translation in the last four.
platform::D3DXMATRIX matrixFromRows(const float m[16]) {
    platform::D3DXMATRIX out;
    std::memcpy(&out, m, sizeof(float) * 16);
    return out;
}

// Normalised screen coordinates: (0, 0) top left, (1, 1) bottom right.
platform::D3DXMATRIX screenFractionProjection() {
    // With D3DX's row vectors this gives x' = 2x - 1 and y' = 1 - 2y, so (0, 0) lands on (-1, 1)
    // and (0.5, 0.5) on the centre.
    platform::D3DXMATRIX m;
    platform::D3DXMatrixIdentity(&m);
    m._11 = 2.0f;
    m._22 = -2.0f;
    m._41 = -1.0f;
    m._42 = 1.0f;
    return m;
}

// Each side falls back on its own when there is no mode or its view size is not positive.
// draw_info_line divides by both, so neither may be zero.
void screenSize(float& width, float& height) {
    const RenderMode_t* mode = RenderGetVideoMode();
    width = mode != nullptr && mode->viewWidth > 0 ? static_cast<float>(mode->viewWidth) : 640.0f;
    height = mode != nullptr && mode->viewHeight > 0 ? static_cast<float>(mode->viewHeight) : 480.0f;
}

// Called after each DrawResetStates here, so that the helpers drawn next are depth tested whatever
// the reset leaves behind.
void depthTestOn() { RenderSetRenderState(platform::D3DRS_ZENABLE, 1); }

class AviVideoWriter final : public video_writer_c {
public:
    // The writer is a member, so it lives exactly as long as this object. The 30 is the frame rate
    // the header states.
    explicit AviVideoWriter(const char* path) : writer_(path, 0, 30, 100, 60, 1336000, 0, 0) {}
    void capture_frame() override { writer_.WriteFrame(); }

private:
    RenderAviWriter_c writer_;
};

}  // namespace

RenderScreenPort& renderScreenPort() {
    static RenderScreenPort port;
    return port;
}

bool RenderScreenPort::video_mode_size(std::int32_t* width, std::int32_t* height) {
    const RenderMode_t* mode = RenderGetVideoMode();
    // Without a mode both outputs keep their old values, so the caller has to check the answer
    // before using them.
    if (mode == nullptr) return false;
    *width = mode->width;
    *height = mode->height;
    return true;
}

bool RenderScreenPort::change_video_mode(std::int32_t width, std::int32_t height, bool windowed) {
    return RenderChangeVideoMode(width, height, windowed);
}

void RenderScreenPort::set_active_camera_aspect(float aspect) {
    if (Camera_c* camera = CameraGetActive()) camera->SetAspect(aspect);
}

screen_camera_ptr RenderScreenPort::create_camera(const char* name, float aspect) {
    // The pointer carries its own deleter, which pairs this new with a delete in the same place.
    screen_camera_ptr camera(new Camera_c(name), [](Camera_c* made) { delete made; });
    // A zero or negative aspect means the camera keeps the one it was constructed with.
    if (aspect > 0.0f) camera->SetAspect(aspect);
    return camera;
}

// Must come before the other helper calls and be closed by end_helpers. The world transform is set
// only here; set_camera and draw_info_line replace just the view and projection.
void RenderScreenPort::begin_helpers() {
    DrawBeginScene();
    DrawResetStates();
    DrawSetTransform(platform::D3DTS_WORLD, nullptr);
    depthTestOn();
}

void RenderScreenPort::end_helpers() { DrawEndScene(); }

void RenderScreenPort::set_camera(const float view[16], const float projection[16]) {
    const platform::D3DXMATRIX v = matrixFromRows(view);
    const platform::D3DXMATRIX p = matrixFromRows(projection);
    DrawSetTransform(platform::D3DTS_VIEW, &v);
    DrawSetTransform(platform::D3DTS_PROJECTION, &p);
}

// Turns pixel positions into screen fractions and draws the band first, then the text over it. It
// replaces the view and projection without putting the old ones back, so call set_camera again
// before drawing in world space.
void RenderScreenPort::draw_info_line(float x, float y, std::uint32_t colour, const char* label, const char* text) {
    float width = 0.0f, height = 0.0f;
    screenSize(width, height);
    const platform::D3DXMATRIX projection = screenFractionProjection();
    DrawSetTransform(platform::D3DTS_VIEW, nullptr);
    DrawSetTransform(platform::D3DTS_PROJECTION, &projection);
    DrawSetCombiner(0);
    // Without culling the band shows whichever way its two triangles wind.
    DrawSetCullMode(platform::D3DCULL_NONE);

    // The opaque band behind the line, the whole width.
    const float top = (y - kBandAbove) / height;
    // At y = 100 on a 480-pixel view the band runs from 95/480 to 125/480, about 0.198 to 0.260.
    const float bottom = (y + kBandBelow) / height;
    const std::uint32_t black = 0xFF000000u;
    DrawBegin(platform::D3DPT_TRIANGLELIST);
    DrawSetColor(black);
    DrawVertex3f(0.0f, top, 0.0f);
    DrawVertex3f(1.0f, top, 0.0f);
    DrawVertex3f(1.0f, bottom, 0.0f);
    DrawVertex3f(0.0f, top, 0.0f);
    DrawVertex3f(1.0f, bottom, 0.0f);
    DrawVertex3f(0.0f, bottom, 0.0f);
    DrawEnd();

    // If the font cannot begin, only the text is left out. FontDrawEnd belongs to a successful
    // begin and stays inside the branch.
    if (FontDrawBegin("arial", true)) {
        FontDrawAt(x / width, y / height, colour, label, 0, 0.0f, 0.0f);
        FontDrawAt((x + kValueOffset) / width, y / height, colour, text, 0, 0.0f, 0.0f);
        FontDrawEnd();
    }
    DrawResetStates();
    depthTestOn();
}

bool RenderScreenPort::save_screenshot_bmp(const char* path) { return RenderSaveScreenshot(path, false); }

}  // namespace qx

namespace qx {

std::unique_ptr<video_writer_c> RenderScreenPort::create_video_writer(const char* path) {
    return std::make_unique<AviVideoWriter>(path);
}

}  // namespace qx

namespace qx {

namespace {

// The surface as a PNG file in the buffer (left as it was when the save
// fails).
void thumbnailPng(platform::IDirect3DSurface9* surface, std::vector<std::uint8_t>& out) {
    if (surface == nullptr) return;
    platform::ID3DXBuffer* blob = nullptr;
    if (RENDER_DX(platform::D3DXSaveSurfaceToFileInMemory(&blob, platform::D3DXIFF_PNG, surface, nullptr, nullptr)) !=
        platform::D3D_OK)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(blob->GetBufferPointer());
    out.assign(bytes, bytes + blob->GetBufferSize());
    // The bytes are copied out before this, since the buffer's memory goes with its last
    // reference.
    blob->Release();
}

platform::IDirect3DSurface9* thumbnailLevel(platform::IDirect3DTexture9* texture) {
    platform::IDirect3DSurface9* surface = nullptr;
    // GetSurfaceLevel adds a reference, so the caller must release the surface as well as the
    // texture. A missing texture gives a null surface, which the later steps test for.
    if (texture != nullptr) RENDER_DX(texture->GetSurfaceLevel(0, &surface));
    return surface;
}

}  // namespace

void capture_screen_thumbnails(std::int32_t width1, std::int32_t height1, std::vector<std::uint8_t>& png1,
                               std::int32_t width2, std::int32_t height2, std::vector<std::uint8_t>& png2) {
    using namespace platform;
    if (g_pD3DDevice == nullptr) return;
    const UINT szx = static_cast<UINT>(width1), szy = static_cast<UINT>(height1);
    const UINT szx2 = static_cast<UINT>(width2), szy2 = static_cast<UINT>(height2);
    // StretchRect needs render targets in the default pool as its destinations here, hence the
    // usage and pool below. Both sizes must be positive, as a negative one would become a huge
    // unsigned value.
    IDirect3DTexture9* pThumbtex1 = nullptr;
    IDirect3DTexture9* pThumbtex2 = nullptr;
    // The reports name the calls as written in the render layer's own words.
    if (const HRESULT hr = g_pD3DDevice->CreateTexture(szx, szy, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                       D3DPOOL_DEFAULT, &pThumbtex1, nullptr);
        hr != D3D_OK) {
        RenderDXAssert("g_pD3DDevice->CreateTexture(szx,szy,1,D3DUSAGE_RENDERTARGET,D3DFMT_X8R8G8B8,D3DPOOL_DEFAULT,"
                       "&pThumbtex1,NULL)",
                       __FILE__, __LINE__, hr, -1, -1);
        // Keeps the pointer null after a failure, so thumbnailLevel and the release loop pass over
        // it.
        pThumbtex1 = nullptr;
    }
    if (const HRESULT hr = g_pD3DDevice->CreateTexture(szx2, szy2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                       D3DPOOL_DEFAULT, &pThumbtex2, nullptr);
        hr != D3D_OK) {
        RenderDXAssert("g_pD3DDevice->CreateTexture(szx2,szy2,1,D3DUSAGE_RENDERTARGET,D3DFMT_X8R8G8B8,D3DPOOL_DEFAULT,"
                       "&pThumbtex2,NULL)",
                       __FILE__, __LINE__, hr, -1, -1);
        pThumbtex2 = nullptr;
    }
    IDirect3DSurface9* surface1 = thumbnailLevel(pThumbtex1);
    IDirect3DSurface9* surface2 = thumbnailLevel(pThumbtex2);

    // The small picture is made from the large one, not from the frame.
    ScreenBeginFrame();
    RenderTarget_c* frame = ScreenGetSurface(SCREEN_BACK);
    // The resolve has to precede the stretch, which reads the surface fetched on the next line.
    // Without a frame the source is null and that stretch is skipped.
    if (frame != nullptr) frame->Resolve();
    IDirect3DSurface9* source = frame != nullptr ? frame->GetSurface() : nullptr;
    if (source != nullptr && surface1 != nullptr)
        RENDER_DX(g_pD3DDevice->StretchRect(source, nullptr, surface1, nullptr, D3DTEXF_LINEAR));
    if (surface1 != nullptr && surface2 != nullptr)
        RENDER_DX(g_pD3DDevice->StretchRect(surface1, nullptr, surface2, nullptr, D3DTEXF_LINEAR));
    ScreenSetTarget(SCREEN_BACK);
    ScreenEndFrame();

    // Encoding waits until the frame has ended and must come before the release loop, which drops
    // the surfaces it reads.
    thumbnailPng(surface1, png1);
    thumbnailPng(surface2, png2);
    for (IUnknownD3D* object : {static_cast<IUnknownD3D*>(surface1), static_cast<IUnknownD3D*>(surface2),
                                static_cast<IUnknownD3D*>(pThumbtex1), static_cast<IUnknownD3D*>(pThumbtex2)})
        if (object != nullptr) object->Release();
}

void RenderScreenPort::capture_thumbnails(std::int32_t width1, std::int32_t height1, std::vector<std::uint8_t>& png1,
                                          std::int32_t width2, std::int32_t height2,
                                          std::vector<std::uint8_t>& png2) {
    capture_screen_thumbnails(width1, height1, png1, width2, height2, png2);
}

}  // namespace qx
