/*
 * Sets drawing state, binds render targets, captures the front buffer to a 24-bit BMP and
 * allocates mesh records. Sampler and stage states go through the GfxDevice_ setters, while
 * transforms, viewport, clears and targets go straight to g_pD3DDevice and do nothing without one.
 * A screenshot runs from RenderSaveScreenshot to RenderGrabFrontBuffer, which gets its rectangle
 * from RenderGetCaptureRect and its pixels from RenderCopyToBottomUpDib. The row length of
 * paddedRowBytes must stay the same for the copy, the buffer and the file write.
 */
#include "engine/qvt/render/render_ops.h"

#include "engine/display/render_mode.h"
#include "engine/qvt/geom/records.h"
#include "engine/qvt/kernel/memory/pool.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_port.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/zv/memory.h"

#include "platform/win/file_io.h"
#include "platform/window/input_view.h"
#include "platform/window/placement.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

using namespace platform;

namespace {

// True only while RenderSaveScreenshot runs the frame callbacks, so that a screenshot requested
// inside that frame cannot start another frame.
bool g_screenshotInProgress = false;

struct FilterRow {
    DWORD mag, min, mip, anisotropy;  // anisotropy 0: not set
};

// Quality 0 is bilinear without mipmaps, 1 adds blending between mip levels, and 2 to 5 minify
// with anisotropy 2, 4, 8 and 16. Any other value, negative ones included, gives point sampling
// without mipmaps.
FilterRow filterRowOf(std::int32_t quality) {
    switch (quality) {
        case 0: return {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE, 0};
        case 1: return {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR, 0};
        case 2: return {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 2};
        case 3: return {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 4};
        case 4: return {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 8};
        case 5: return {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 16};
        default: return {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE, 0};
    }
}

// Releases the outgoing target's surface, then prepares the incoming one. Either may be null, and
// a multisampled target or one without a texture is left alone.
void swapTargetSurface(RenderTarget_c* previous, RenderTarget_c* next) {
    if (previous && !previous->m_multisampled && previous->texture()) previous->ReleaseSurface();
    if (next && !next->m_multisampled && next->texture()) next->PrepareSurface();
}

// Both headers of a BMP file, little-endian, field by field (the 14-byte
// file header has no padding in the file).
void putLE(std::uint8_t*& p, std::uint32_t value, int bytes) {
    // Lowest byte first, with p moving on by one each time: 54 in 4 bytes is written as 36 00 00
    // 00 in hexadecimal.
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<std::uint8_t>(value >> (8 * i));
}

void writeBmpHeaders(std::uint8_t (&out)[54], const BITMAPINFOHEADER& h) {
    std::uint8_t* p = out;
    *p++ = 'B';
    *p++ = 'M';
    putLE(p, h.biSizeImage + 54, 4);
    putLE(p, 0, 2);
    putLE(p, 0, 2);
    // The pixels start right after both headers, 14 + 40 = 54 bytes into the file.
    putLE(p, 54, 4);
    putLE(p, h.biSize, 4);
    putLE(p, static_cast<std::uint32_t>(h.biWidth), 4);
    putLE(p, static_cast<std::uint32_t>(h.biHeight), 4);
    putLE(p, h.biPlanes, 2);
    putLE(p, h.biBitCount, 2);
    putLE(p, h.biCompression, 4);
    putLE(p, h.biSizeImage, 4);
    putLE(p, static_cast<std::uint32_t>(h.biXPelsPerMeter), 4);
    putLE(p, static_cast<std::uint32_t>(h.biYPelsPerMeter), 4);
    putLE(p, h.biClrUsed, 4);
    putLE(p, h.biClrImportant, 4);
}

// BMP rows end on a 4-byte boundary: a width of 5 needs 15 bytes, and (15 + 3) & ~3 gives 16.
std::size_t paddedRowBytes(LONG width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3}; }

// Returns raw storage, from the pool when one is given and otherwise from zv::allocAligned with
// 16-byte alignment; the callers fill in the records. A count of zero or less gives null.
template <class T>
T* allocMeshRecords(SizedPool_c* pool, std::int32_t count) {
    if (count <= 0) return nullptr;
    const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(count);
    void* block = pool ? pool->Alloc(static_cast<std::uint32_t>(bytes), false) : zv::allocAligned(16, bytes);
    return static_cast<T*>(block);
}

}  // namespace

void RenderSetTextureFilter(std::int32_t sampler, std::int32_t quality) {
    const FilterRow row = filterRowOf(quality);
    const auto s = static_cast<std::uint32_t>(sampler);
    GfxDevice_SetSamplerState(s, D3DSAMP_MAGFILTER, row.mag);
    GfxDevice_SetSamplerState(s, D3DSAMP_MINFILTER, row.min);
    GfxDevice_SetSamplerState(s, D3DSAMP_MIPFILTER, row.mip);
    // The other rows leave the sampler's last anisotropy in place, which has no effect while no
    // filter is anisotropic.
    if (row.anisotropy) GfxDevice_SetSamplerState(s, D3DSAMP_MAXANISOTROPY, row.anisotropy);
}

// Unlike the fallback row of filterRowOf, this keeps mipmapping on and picks the nearest level.
void RenderSetPointFilter(std::int32_t sampler) {
    const auto s = static_cast<std::uint32_t>(sampler);
    GfxDevice_SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    GfxDevice_SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    GfxDevice_SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
}

bool RenderSetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) {
    return GfxDevice_SetSamplerState(sampler, type, value);
}

bool RenderSetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value) {
    return GfxDevice_SetTextureStageState(stage, type, value);
}

D3DMATRIX RenderTransformMatrix(const D3DXMATRIX* pMtx) {
    static_assert(sizeof(D3DXMATRIX) == sizeof(D3DMATRIX));
    D3DMATRIX m;
    if (pMtx) {
        std::memcpy(&m, pMtx, sizeof m);
    } else {
        // A null matrix stands for the identity: all sixteen elements are cleared, then the
        // diagonal is set to 1.
        std::memset(&m, 0, sizeof m);
        m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
    }
    return m;
}

void RenderSetTransform(D3DTRANSFORMSTATETYPE iTransform, const D3DXMATRIX* pMtx) {
    if (!g_pD3DDevice) return;
    const D3DMATRIX m = RenderTransformMatrix(pMtx);
    RENDER_DX(g_pD3DDevice->SetTransform(iTransform, &m));
}

void RenderSetViewport(const D3DVIEWPORT9* pViewport) {
    if (!g_pD3DDevice) return;
    D3DVIEWPORT9 whole{0, 0, 0, 0, 0.0f, 1.0f};
    // Null means the whole of render target 0 with the depth range 0 to 1, so the size has to be
    // asked from the surface bound at this moment.
    if (!pViewport) {
        IDirect3DSurface9* target = nullptr;
        if (FAILED(RENDER_DX(g_pD3DDevice->GetRenderTarget(0, &target)))) return;
        D3DSURFACE_DESC d{};
        target->GetDesc(&d);
        // GetRenderTarget added a reference, which has to be given back once the size is read.
        target->Release();
        whole.Width = d.Width;
        whole.Height = d.Height;
        pViewport = &whole;
    }
    RENDER_DX(g_pD3DDevice->SetViewport(pViewport));
}

void RenderSetScissor(const RECT* pRect) {
    if (!g_pD3DDevice) return;
    if (pRect) {
        RENDER_DX(g_pD3DDevice->SetScissorRect(pRect));
        GfxDevice_SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    } else {
        // Only the test is turned off; the device keeps its last rectangle.
        GfxDevice_SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    }
}

void RenderClear(std::uint32_t iFlags, D3DCOLOR iColor, float fZ, std::uint32_t iStencil) {
    if (!g_pD3DDevice) return;
    // With no rectangles Direct3D clears the current viewport, not the whole target, so the
    // viewport has to be set first.
    RENDER_DX(g_pD3DDevice->Clear(0, NULL, iFlags, iColor, fZ, iStencil));
}

void RenderSetTargets(RenderTarget_c* pScreen, RenderTarget_c* pDepth) {
    if (!g_pD3DDevice) return;
    if (pScreen) {
        RenderTarget_c* current = RenderGetColorTarget();
        if (pScreen != current) {
            // The swap comes before the new target is recorded, because the recorded one is what
            // tells which surface to release.
            swapTargetSurface(current, pScreen);
            RenderSetColorTarget(pScreen);
        } else if (!pScreen->m_pRTSurface && !pScreen->m_pTexSurface) {
            // The target is already the recorded one but holds neither surface, so one is prepared
            // before GetSurface is called below.
            pScreen->PrepareSurface();
        }
    }
    if (pDepth) {
        RenderTarget_c* current = RenderGetDepthTarget();
        if (pDepth != current) {
            swapTargetSurface(current, pDepth);
            RenderSetDepthTarget(pDepth);
        } else if (!pDepth->m_pRTSurface && !pDepth->m_pTexSurface) {
            pDepth->PrepareSurface();
        }
    }
    // Direct3D 9 resets the viewport to the full target here, so a smaller viewport must be set
    // after this call.
    RENDER_DX(g_pD3DDevice->SetRenderTarget(0, pScreen ? pScreen->GetSurface() : NULL));
    // A null pDepth takes the depth buffer off the device, but the recorded depth target stays as
    // it was.
    RENDER_DX(g_pD3DDevice->SetDepthStencilSurface(pDepth ? pDepth->GetSurface() : NULL));
}

// Gives the area to capture in display pixels: the whole display in full screen, the visible
// client area in windowed mode. When that area is empty the answer is false, although both outputs
// have been written by then.
bool RenderGetCaptureRect(RECT* rect, D3DDISPLAYMODE* display) {
    if (!g_pD3DDevice || !g_pD3D || !rect || !display) return false;
    D3DDEVICE_CREATION_PARAMETERS creation{};
    if (FAILED(RENDER_DX(g_pD3DDevice->GetCreationParameters(&creation)))) return false;
    if (FAILED(RENDER_DX(g_pD3D->GetAdapterDisplayMode(creation.AdapterOrdinal, display)))) return false;
    const LONG displayW = static_cast<LONG>(display->Width), displayH = static_cast<LONG>(display->Height);

    RECT r{0, 0, displayW, displayH};
    if (RenderGetVideoMode()->windowed) {
        HWND window = Render_GetMainWindow();
        RECT client{0, 0, 0, 0};
        GetClientRect(window, &client);
        POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
        ClientToScreen(window, &topLeft);
        ClientToScreen(window, &bottomRight);
        // Clamping keeps the later copy inside a surface of the display's size: on a display 1920
        // wide, a client area from x = -100 to 700 becomes 0 to 700.
        r = RECT{std::clamp<LONG>(topLeft.x, 0, displayW), std::clamp<LONG>(topLeft.y, 0, displayH),
                 std::clamp<LONG>(bottomRight.x, 0, displayW), std::clamp<LONG>(bottomRight.y, 0, displayH)};
    }
    *rect = r;
    // A window wholly off the display has nothing to capture.
    return r.right > r.left && r.bottom > r.top;
}

// Needs paddedRowBytes(width) * height bytes at out and 4-byte texels in locked. The padding at
// the end of a row is not written, so the caller has to clear it.
void RenderCopyToBottomUpDib(const D3DLOCKED_RECT& locked, const RECT& r, std::uint8_t* out) {
    // Texels are read as little-endian words: blue in the low byte.
    static_assert(std::endian::native == std::endian::little);
    const LONG width = r.right - r.left, height = r.bottom - r.top;
    const std::size_t row = paddedRowBytes(width);
    const auto* bits = static_cast<const std::uint8_t*>(locked.pBits);
    // Here y counts output rows: with r from top 10 to bottom 20, y = 0 reads source row 19 and y
    // = 9 reads row 10.
    for (LONG y = 0; y < height; ++y) {
        // Bitmaps run bottom row first.
        const std::uint8_t* src = bits + static_cast<std::size_t>(r.bottom - 1 - y) * static_cast<std::size_t>(locked.Pitch) +
                                  static_cast<std::size_t>(r.left) * 4;
        std::uint8_t* dst = out + static_cast<std::size_t>(y) * row;
        LONG x = 0;
        // Eight texels (32 bytes) become three 64-bit words (24 bytes) of
        // blue, green, red, four texels three 32-bit words: a recording turns
        // every frame, so this runs at about the speed of a copy.
        for (; x + 8 <= width; x += 8) {
            std::uint64_t q[4];
            std::memcpy(q, src + static_cast<std::size_t>(x) * 4, sizeof q);
            // Texel k without its top byte: t(3) is the upper half of q[1].
            const auto t = [&](int k) { return (q[k / 2] >> (32 * (k % 2))) & 0xFFFFFFu; };
            // Texel k starts at bit 24 * k of the output. Texel 2 starts at bit 48, so its low 16
            // bits end w[0] and its last 8 begin w[1]; texel 5 starts at bit 120, leaving 8 bits
            // in w[1] and 16 in w[2].
            const std::uint64_t w[3] = {t(0) | t(1) << 24 | t(2) << 48, t(2) >> 16 | t(3) << 8 | t(4) << 32 | t(5) << 56,
                                        t(5) >> 8 | t(6) << 16 | t(7) << 40};
            std::memcpy(dst + static_cast<std::size_t>(x) * 3, w, sizeof w);
        }
        // At most 7 texels are left here, so this runs once at most and the last loop takes up to
        // 3: a width of 15 goes as 8, 4 and 3.
        for (; x + 4 <= width; x += 4) {
            std::uint32_t p[4];
            std::memcpy(p, src + static_cast<std::size_t>(x) * 4, sizeof p);
            // The left shifts push the unwanted upper bytes out of the 32-bit word: p[1] << 24
            // keeps only blue, and p[3] << 8 drops just the top byte.
            const std::uint32_t w[3] = {(p[0] & 0xFFFFFFu) | (p[1] << 24), ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16),
                                        ((p[2] >> 16) & 0xFFu) | (p[3] << 8)};
            std::memcpy(dst + static_cast<std::size_t>(x) * 3, w, sizeof w);
        }
        for (; x < width; ++x) {
            const std::uint8_t* texel = src + static_cast<std::size_t>(x) * 4;
            dst[3 * x] = texel[0];      // blue
            dst[3 * x + 1] = texel[1];  // green
            dst[3 * x + 2] = texel[2];  // red
        }
    }
}

// On success the caller owns *pixels and frees it with delete[]. On failure neither output is
// touched.
bool RenderGrabFrontBuffer(BITMAPINFOHEADER* header, std::uint8_t** pixels) {
    if (!header || !pixels) return false;
    RECT r{};
    D3DDISPLAYMODE display{};
    if (!RenderGetCaptureRect(&r, &display)) return false;
    const LONG width = r.right - r.left, height = r.bottom - r.top;

    IDirect3DSurface9* surface = nullptr;
    // GetFrontBufferData fills a system-memory A8R8G8B8 surface of the display's size even for a
    // windowed device, so the whole display is read and r is cut out of it afterwards.
    if (FAILED(RENDER_DX(g_pD3DDevice->CreateOffscreenPlainSurface(display.Width, display.Height, D3DFMT_A8R8G8B8,
                                                                    D3DPOOL_SYSTEMMEM, &surface, nullptr))))
        return false;
    D3DLOCKED_RECT locked{};
    if (FAILED(RENDER_DX(g_pD3DDevice->GetFrontBufferData(0, surface))) ||
        FAILED(RENDER_DX(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))) {
        surface->Release();
        return false;
    }
    *header = BITMAPINFOHEADER{};
    header->biSize = 40;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biCompression = 0;
    header->biSizeImage = static_cast<DWORD>(width * height * 3);

    const std::size_t row = paddedRowBytes(width);
    // The array is zeroed, so the row padding that the copy skips reaches the file as 0.
    auto* out = new std::uint8_t[row * static_cast<std::size_t>(height) + 4]();
    RenderCopyToBottomUpDib(locked, r, out);
    surface->UnlockRect();
    surface->Release();
    *pixels = out;
    return true;
}

bool RenderSaveScreenshot(const char* path, bool renderFirst) {
    // A nested request is answered with true, though it writes no file itself.
    if (g_screenshotInProgress) return true;
    if (!path) return false;
    if (renderFirst) {
        g_screenshotInProgress = true;
        RenderGetPort().mainLoopFrameCallbacks();
        g_screenshotInProgress = false;
    }
    BITMAPINFOHEADER header{};
    std::uint8_t* raw = nullptr;
    if (!RenderGrabFrontBuffer(&header, &raw)) return false;
    // Takes ownership of the array, so each return below frees it.
    std::unique_ptr<std::uint8_t[]> pixels(raw);
    // The file is opened only after the grab has succeeded, so a failed capture does not empty an
    // existing file.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::uint8_t headers[54];
    writeBmpHeaders(headers, header);
    // Counts the padded rows just as the copy laid them out: 5 x 2 pixels give 2 * 16 = 32 bytes.
    const auto rowsBytes = static_cast<DWORD>(paddedRowBytes(header.biWidth) * static_cast<std::size_t>(header.biHeight));
    DWORD written = 0;
    bool ok = WriteFile(file, headers, sizeof headers, &written, nullptr) && written == sizeof headers;
    // A short write counts as a failure, and the pixels are not attempted when the headers did not
    // go out whole.
    ok = ok && WriteFile(file, pixels.get(), rowsBytes, &written, nullptr) && written == rowsBytes;
    CloseHandle(file);
    return ok;
}

BoundSphere_t* MeshAllocBoundSpheres(SizedPool_c* pool, std::int32_t count) {
    static_assert(sizeof(BoundSphere_t) == 32);
    BoundSphere_t* spheres = allocMeshRecords<BoundSphere_t>(pool, count);
    // Placement new starts each record in the raw block before it is reset; a null block ends the
    // loop before its first pass.
    for (std::int32_t i = 0; spheres && i < count; ++i) BoundSphere_Reset(new (&spheres[i]) BoundSphere_t);
    return spheres;
}

std::uint16_t* MeshAllocIndexArray(SizedPool_c* pool, std::int32_t count) {
    std::uint16_t* entries = allocMeshRecords<std::uint16_t>(pool, count);
    // Each 16-bit entry starts as 255, not 65535, so a byte-wise fill with 0xFF would not do the
    // same.
    if (entries) std::fill(entries, entries + count, std::uint16_t{255});
    return entries;
}
