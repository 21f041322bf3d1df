/*
 * Creates Direct3D 9 textures, render targets, cube and volume maps, offscreen surfaces and vertex
 * buffers, and carries them across a device loss. The resource classes pair a deviceLost, which
 * lets go of the device objects that cannot stay, with a deviceReset, which returns at once while
 * the resource exists and otherwise builds it from its file, a memory copy or its remembered size.
 * Most constructors create through that same deviceReset, so their fields must be set before the
 * call. Binding goes through small caches by stage and stream that skip the device call when the
 * same object is already there; whoever sets the device directly has to empty the matching entry.
 * The default colour and depth objects wrap the surfaces the device itself owns and serve as the
 * current targets at the start.
 */
#include "engine/qvt/render/render_resources.h"

#include "engine/qvt/kernel/data/config_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/texture_load.h"
#include "engine/qvt/render/texture_quality.h"
#include "engine/zv/log.h"

#include "platform/d3d9/d3dx_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace platform;

namespace {

// One bit per texture id, set while the id is taken: 128 words of 32 bits give the ids 0 to 4095.
std::uint32_t g_idBits[128];
// The object last bound at a stage, without a reference. Null means that no object is known there,
// not that the device has nothing bound: RenderSetTexture leaves null after setting a bare
// texture.
RenderTextureObject_c* g_textureBindings[16];
RenderVertexBuffer_c* g_streamBindings[4];

RenderDefaultColorBuffer_c* g_defaultColour = nullptr;
RenderDefaultZBuffer_c* g_defaultDepth = nullptr;
RenderZBufferFSAA_c* g_fsaaDepth = nullptr;
// The current targets are remembered without a reference; the destructor of RenderTarget_c clears
// them when the object they name dies.
RenderTarget_c* g_colourTarget = nullptr;
RenderTarget_c* g_depthTarget = nullptr;

constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// Bytes per texel as the texture-memory count takes them, in halves (DXT1
// has half a byte per texel); 0 for formats the count does not know.
std::uint32_t halfBytesPerTexel(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_R8G8B8: return 6;
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_D32: case D3DFMT_D24S8: case D3DFMT_D24X8:
        case D3DFMT_R32F:
            return 8;
        case D3DFMT_R5G6B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8R3G3B2:
        case D3DFMT_X4R4G4B4: case D3DFMT_A8L8: case D3DFMT_D16: case D3DFMT_L16:
            return 4;
        case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5:
            return 2;
        case D3DFMT_A16B16G16R16: case D3DFMT_G32R32F: return 16;
        case D3DFMT_A32B32G32R32F: return 32;
        case D3DFMT_DXT1: return 1;
        default: return 0;
    }
}

// Clears a surface to 0 with the targets of the device saved around it.
void clearSurface(IDirect3DSurface9* surface) {
    if (!g_pD3DDevice || !surface) return;
    IDirect3DSurface9* oldTarget = nullptr;
    IDirect3DSurface9* oldDepth = nullptr;
    // Both getters add a reference to the surface they return, which is why the old surfaces are
    // released after they are set back.
    g_pD3DDevice->GetRenderTarget(0, &oldTarget);
    g_pD3DDevice->GetDepthStencilSurface(&oldDepth);
    RENDER_DX(g_pD3DDevice->SetRenderTarget(0, surface));
    // A depth surface smaller than the target or with another multisample type does not fit it, so
    // none is set during the clear. Setting a target also resets the viewport to its full size:
    // the clear therefore covers the whole surface, and a caller with a viewport of its own has to
    // set it again afterwards.
    RENDER_DX(g_pD3DDevice->SetDepthStencilSurface(nullptr));
    RENDER_DX(g_pD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
    if (oldTarget) {
        RENDER_DX(g_pD3DDevice->SetRenderTarget(0, oldTarget));
        oldTarget->Release();
    }
    RENDER_DX(g_pD3DDevice->SetDepthStencilSurface(oldDepth));
    if (oldDepth) oldDepth->Release();
}

// Leaves the pointer null, which the deviceReset methods take as the sign that the resource has to
// be built; a second call does nothing.
template <class T>
void releaseInterface(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The loss of a cube or volume texture: kept unless `all` or in the default
// pool (level 0's description, of type Desc, tells).
template <class Desc, class T>
void releaseUnlessKept(T*& p, bool all) {
    if (!p) return;
    if (!all) {
        // Default-pool resources must be gone before the device can be reset, while managed ones
        // are restored by the runtime. A description that cannot be read counts as a reason to
        // release.
        Desc desc{};
        if (SUCCEEDED(p->GetLevelDesc(0, &desc)) && desc.Pool != D3DPOOL_DEFAULT) return;
    }
    releaseInterface(p);
}

}  // namespace

// ---------------------------------------------------------------------------
// Ids and binding caches

std::uint32_t RenderTakeTextureId() {
    // Finds the lowest free id and passes over full words at once. With word 0 full and word 1
    // holding 0x5, bits 0 and 2 are taken, so bit 1 is set and the id is 1 * 32 + 1 = 33.
    for (std::uint32_t w = 0; w < 128; ++w)
        if (g_idBits[w] != 0xFFFFFFFFu)
            for (std::uint32_t b = 0; b < 32; ++b)
                if (!(g_idBits[w] & (1u << b))) {
                    g_idBits[w] |= 1u << b;
                    return w * 32 + b;
                }
    // All 4096 ids are in use; the object lives on with this value as its id.
    return kNoId;
}

// The range test also lets kNoId pass without effect, so an object that got no id can be destroyed
// like the others. Id 33 clears bit 1 of word 1.
void RenderGiveBackTextureId(std::uint32_t id) {
    if (id < 4096) g_idBits[id / 32] &= ~(1u << (id % 32));
}

void RenderSetTexture(std::int32_t stage, IDirect3DBaseTexture9* texture) {
    if (!g_pD3DDevice || stage < 0 || stage >= 16) return;
    RENDER_DX(g_pD3DDevice->SetTexture(static_cast<DWORD>(stage), texture));
    // The cache cannot name a bare texture. If the old object stayed in the entry, its next
    // bindThrough would be skipped as already bound although the device now has this texture.
    g_textureBindings[stage] = nullptr;
}

// Empties only the cache; the device keeps its streams. The next SetStreamSource of a buffer is
// then sent whatever was bound before.
void RenderForgetStreams() {
    for (auto& s : g_streamBindings) s = nullptr;
}

void RenderClearBindingCaches() {
    for (auto& t : g_textureBindings) t = nullptr;
    RenderForgetStreams();
}

RenderTextureObject_c* RenderGetBoundTexture(std::int32_t stage) {
    return stage >= 0 && stage < 16 ? g_textureBindings[stage] : nullptr;
}

// ---------------------------------------------------------------------------
// Texture family base

RenderTextureObject_c::RenderTextureObject_c() : m_id(RenderTakeTextureId()) {}

// Runs after the derived destructor has released its own interface. The device holds a reference
// of its own to a bound texture, so the unbinding here is what ends that one.
RenderTextureObject_c::~RenderTextureObject_c() {
    RenderGiveBackTextureId(m_id);
    // The lowest stage holding the object is unbound on the device; every
    // entry naming it is emptied, so that a new object at the same address
    // is not taken for one already bound.
    bool unbound = false;
    for (std::int32_t stage = 0; stage < 16; ++stage)
        if (g_textureBindings[stage] == this) {
            if (!unbound && g_pD3DDevice) RENDER_DX(g_pD3DDevice->SetTexture(static_cast<DWORD>(stage), nullptr));
            unbound = true;
            g_textureBindings[stage] = nullptr;
        }
    // The file pointer is the key for RenderForgetTexture, so that call comes before the close.
    // The close matches the FileOpen in the constructors that take a file; the rebuilds open and
    // close the file in pairs of their own.
    if (m_pFile) {
        RenderForgetTexture(m_pFile, nullptr);
        FileClose(m_pFile);
    }
}

const char* RenderTextureObject_c::GetName() const { return m_pFile ? m_pFile->GetName() : ""; }

// The object is the key of the cache and the texture is what the device gets. A stage outside 0 to
// 15, an object already recorded there or a missing device ends the call without effect.
void RenderTextureObject_c::bindThrough(std::int32_t stage, IDirect3DBaseTexture9* texture) {
    if (stage < 0 || stage >= 16 || g_textureBindings[stage] == this || !g_pD3DDevice) return;
    RENDER_DX(g_pD3DDevice->SetTexture(static_cast<DWORD>(stage), texture));
    g_textureBindings[stage] = this;
}

// Sums the texels of the levels and multiplies by the half bytes per texel. A 256 by 256 A8R8G8B8
// texture with _numLod 0 adds 65536 + 16384 + ... + 4 = 87380 texels, and 87380 * 8 / 2 gives
// 349520 bytes; with _numLod 1 it is 262144. Levels with a side of 1 are left out, and an unknown
// format is a fatal error.
std::uint32_t RenderTextureObject_c::GetSize() {
    const std::uint32_t half = halfBytesPerTexel(m_iFormat);
    if (half == 0) FatalError("Unknown format %d in RenderTexture_c::GetSize().", static_cast<int>(m_iFormat));
    std::uint64_t texels = 0;
    std::int64_t w = _sizeX, h = _sizeY;
    std::int32_t level = 0;
    while (w > 1 && h > 1 && (_numLod == 0 || level < _numLod)) {
        texels += static_cast<std::uint64_t>(w * h);
        w /= 2;
        h /= 2;
        ++level;
    }
    return static_cast<std::uint32_t>(texels * half / 2);
}

// ---------------------------------------------------------------------------
// Textures from memory

RenderTexture_c::RenderTexture_c(std::int32_t width, std::int32_t height, D3DFORMAT format, std::int32_t levels,
                                 const std::uint8_t* data, D3DPOOL pool, std::uint32_t filter)
    : m_iFilter(filter), m_pool(pool) {
    _sizeX = width;
    _sizeY = height;
    _sizeZ = 1;
    _numLod = levels;
    m_iFormat = format;
    if (data) {
        // The caller's data is read as four bytes per texel whatever the format asked for. The
        // private copy lets deviceReset build the texture again after the caller's buffer is gone.
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        m_pData = static_cast<std::uint8_t*>(std::malloc(bytes));
        if (m_pData) std::memcpy(m_pData, data, bytes);
        // A texture with data is managed regardless of the pool argument. The pool, the format and
        // the copy must all be in place before deviceReset, which reads them.
        m_pool = D3DPOOL_MANAGED;
        deviceReset();
    } else {
        // With neither a file nor a copy deviceReset returns at once, so the empty texture is
        // created directly.
        RENDER_DX(_renderCreateTexture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                       static_cast<std::uint32_t>(levels), 0, format, pool, &m_pTexture.pHandle,
                                       __FILE__, "RenderTexture_c", __LINE__));
    }
}

RenderTexture_c::~RenderTexture_c() {
    std::free(m_pData);
    m_pData = nullptr;
    releaseTexture();
}

// The extra surface goes before the texture. The handle is nulled because deviceLost, deviceReset
// and SetTexture all judge by it whether a texture exists.
void RenderTexture_c::releaseTexture() {
    releaseInterface(m_pExtraSurface);
    if (m_pTexture.pHandle) RenderReleaseTexture(&m_pTexture);
    m_pTexture.pHandle = nullptr;
}

RenderTexture_c::RenderTexture_c(File_c* file, D3DPOOL pool) : m_iFilter(D3DX_FILTER_LINEAR), m_pool(pool) {
    m_pFile = file;
    // This opening lasts for the life of the object and is closed by the base destructor.
    FileOpen(file);
    _sizeZ = 1;
    // The record of the file's name without its extension.
    char base[File_c::kNameSize];
    std::snprintf(base, sizeof base, "%s", file->GetName());
    // Only the last dot counts: "wall.old.dds" is looked up as "wall.old". Without a record the
    // quality fields keep their initial values.
    if (char* dot = std::strrchr(base, '.')) *dot = 0;
    if (const TextureQuality_t* record = RenderFindTextureQuality(base)) {
        m_qualityThreshold = record->threshold;
        m_cutLow = record->cutLow;
        m_alpha = record->alpha;
    }
    deviceReset();
}

// With `all` set the texture goes whatever its pool. Otherwise a texture outside the default pool
// stays unless its quality class changed, and a default-pool one goes.
void RenderTexture_c::deviceLost(bool all) {
    if (!m_pTexture.pHandle) return;
    // A class whose quality changed drops even managed textures, so that the
    // reset builds them at the new size.
    if (!all && !RenderTextureQualityChanged(m_qualityClass)) {
        D3DSURFACE_DESC desc{};
        if (SUCCEEDED(m_pTexture.pHandle->GetLevelDesc(0, &desc)) && desc.Pool != D3DPOOL_DEFAULT) return;
    }
    releaseTexture();
}

// Needs a file or a memory copy as its source and does nothing while a texture exists, so it may
// be called after any loss, even one that kept the texture.
void RenderTexture_c::deviceReset() {
    if (m_pTexture.pHandle || (!m_pFile && !m_pData)) return;
    g_r_picmip = std::max(g_r_picmip, 0);
    // A class set for the load in progress is stored in the object, so later resets keep using it
    // when no load is pending.
    if (RenderPendingLoadQualityClass() >= 0) m_qualityClass = RenderPendingLoadQualityClass();
    std::int32_t skip = RenderGetTextureQuality(m_qualityClass);
    // The extra cut applies once g_r_picmip reaches the texture's threshold. With a threshold of 1
    // and m_cutLow 3, a picmip of 0 adds nothing, 1 adds one level and 2 adds three.
    if (m_qualityThreshold <= g_r_picmip) skip += g_r_picmip == 2 ? m_cutLow : 1;
    if (m_pFile)
        createFromFile(skip);
    else
        createFromMemory(skip);
}

namespace {

// Formats whose levels createFromFile may copy from the file without conversion; images in other
// formats go through D3DX.
bool renderResourcesMipsCopyable(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5 ||
           f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
}

// The comparison is case-sensitive, so a name ending in ".DDS" takes the D3DX way. The length test
// keeps the subtraction from going below the start of a short name.
bool renderResourcesEndsWithDds(const char* name) {
    const std::size_t n = std::strlen(name);
    return n >= 4 && std::strcmp(name + n - 4, ".dds") == 0;
}

}  // namespace

// Builds the texture from the file, cut by `skip` levels. A failure leaves the handle null, which
// SetTexture reports later, and the file is closed again on the paths that opened it.
void RenderTexture_c::createFromFile(std::int32_t skip) {
    if (!g_pD3DDevice) return;
    FileOpen(m_pFile);
    const void* data = m_pFile->GetData();
    const std::uint32_t size = m_pFile->GetSize();
    m_storedSize = size;
    D3DXIMAGE_INFO info{};
    const HRESULT hr = D3DXGetImageInfoFromFileInMemory(data, size, &info);
    if (FAILED(hr)) {
        RenderDXAssert("hr", __FILE__, __LINE__, hr, -1, -1);
        FileClose(m_pFile);
        return;
    }
    // Images up to 32 by 32 keep their full size. Larger ones are cut only as far as the smaller
    // side stays at 16 or more: 256 by 64 with a skip of 3 would give a side of 8, so the skip
    // drops to 2 and the result is 64 by 16. An image of 128 by 8 ends at a skip of 0.
    if (info.Width <= 32 && info.Height <= 32)
        skip = 0;
    else
        while (skip > 0 && std::min(info.Width >> skip, info.Height >> skip) < 16) --skip;
    _sizeX = static_cast<std::int32_t>(info.Width >> skip);
    _sizeY = static_cast<std::int32_t>(info.Height >> skip);
    _sizeZ = static_cast<std::int32_t>(info.Depth);
    _numLod = static_cast<std::int32_t>(info.MipLevels);
    m_iFormat = info.Format;

    DdsImage dds;
    // The file's own levels are used only when something is skipped and no conversion is needed.
    // DdsRead stands after the cheap tests and before those that read `dds`, which it fills. The
    // last test leaves at least one level to copy.
    const bool ownLevels = skip > 0 && renderResourcesEndsWithDds(m_pFile->GetName()) &&
                           renderResourcesMipsCopyable(info.Format) &&
                           SUCCEEDED(DdsRead(data, size, &dds)) && (dds.headerFlags & DDSD_MIPMAPCOUNT) &&
                           !dds.swapRedBlue && static_cast<UINT>(skip) < info.MipLevels;
    // With 9 levels and a skip of 2, file levels 2 to 8 become texture levels 0 to 6 and _numLod
    // is 7.
    if (ownLevels) {
        // The levels past the skip, straight from the file (its own layout).
        _numLod = static_cast<std::int32_t>(info.MipLevels) - skip;
        if (SUCCEEDED(RENDER_DX(_renderCreateTexture(static_cast<std::uint32_t>(_sizeX),
                                                     static_cast<std::uint32_t>(_sizeY),
                                                     static_cast<std::uint32_t>(_numLod), 0, m_iFormat, m_pool,
                                                     &m_pTexture.pHandle, __FILE__, "RenderTexture_c::deviceReset",
                                                     __LINE__))))
            for (UINT i = static_cast<UINT>(skip); i < info.MipLevels; ++i) {
                const DdsLevel& level = dds.levels[i];
                IDirect3DSurface9* surface = nullptr;
                // A level that cannot be reached is passed over and the remaining ones are still
                // copied.
                if (FAILED(RENDER_DX(m_pTexture.pHandle->GetSurfaceLevel(i - static_cast<UINT>(skip), &surface))))
                    continue;
                // Source and destination have the same size and format, so the copy needs no
                // filter.
                const RECT whole{0, 0, static_cast<LONG>(level.width), static_cast<LONG>(level.height)};
                RENDER_DX(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr,
                                                    static_cast<const std::uint8_t*>(data) + level.offset, m_iFormat,
                                                    level.rowBytes, nullptr, &whole, D3DX_FILTER_NONE, 0));
                // GetSurfaceLevel added a reference; unless it is given back here, the texture
                // would outlive its own release.
                surface->Release();
            }
    } else {
        // D3DX scales the image to the cut size and makes the smaller levels itself, which also
        // serves files that bring no levels of their own.
        RENDER_DX(_renderCreateTextureFromMemory(g_pD3DDevice, data, size, static_cast<UINT>(_sizeX),
                                                 static_cast<UINT>(_sizeY), 0, 0, m_iFormat, m_pool, D3DX_DEFAULT,
                                                 D3DX_DEFAULT, 0, nullptr, nullptr, &m_pTexture.pHandle));
        // What D3DX made: a 24-bit image becomes X8R8G8B8, the chain is whole.
        D3DSURFACE_DESC desc{};
        if (m_pTexture.pHandle && SUCCEEDED(m_pTexture.pHandle->GetLevelDesc(0, &desc))) {
            m_iFormat = desc.Format;
            _numLod = static_cast<std::int32_t>(m_pTexture.pHandle->GetLevelCount());
        }
    }
    // Both branches read from `data`, so the close has to wait until they are done.
    FileClose(m_pFile);
}

// Builds from the 32-bit copy: the texture is first made in a 32-bit format and converted to the
// wanted one at the end. _sizeX and _sizeY keep the size of m_pData even when levels are skipped,
// because the next rebuild reads the copy by them.
void RenderTexture_c::createFromMemory(std::int32_t skip) {
    const D3DFORMAT wanted = m_iFormat;
    const D3DFORMAT format = wanted == D3DFMT_X8R8G8B8 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    // The lower bound covers a skip that shifts a side away: 8 >> 4 is 0 and becomes 1.
    const std::uint32_t w = std::max<std::uint32_t>(static_cast<std::uint32_t>(_sizeX) >> skip, 1);
    const std::uint32_t h = std::max<std::uint32_t>(static_cast<std::uint32_t>(_sizeY) >> skip, 1);
    if (FAILED(RENDER_DX(_renderCreateTexture(w, h, static_cast<std::uint32_t>(_numLod), 0, format, m_pool,
                                              &m_pTexture.pHandle, __FILE__, "RenderTexture_c::deviceReset",
                                              __LINE__))))
        return;
    // Level 0 is smaller than the copy here, so D3DX scales the whole picture down into it. A copy
    // 256 texels wide is read with rows of 1024 bytes and lands, for a skip of 1, in 128 texels.
    if (skip > 0) {
        IDirect3DSurface9* top = nullptr;
        if (SUCCEEDED(RENDER_DX(m_pTexture.pHandle->GetSurfaceLevel(0, &top)))) {
            const RECT whole{0, 0, _sizeX, _sizeY};
            RENDER_DX(D3DXLoadSurfaceFromMemory(top, nullptr, nullptr, m_pData, D3DFMT_A8R8G8B8,
                                                static_cast<UINT>(_sizeX) * 4, nullptr, &whole, m_iFilter, 0));
            top->Release();
        }
    } else {
        D3DLOCKED_RECT locked{};
        if (FAILED(RENDER_DX(m_pTexture.pHandle->LockRect(0, &locked, nullptr, 0)))) return;
        const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
        // Copied row by row, because the device's Pitch may be larger than the row: the source
        // advances by rowBytes, the destination by Pitch.
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
                        m_pData + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        RENDER_DX(m_pTexture.pHandle->UnlockRect(0));
    }
    // The device is asked for the level count, since a _numLod of 0 makes a full chain. The
    // smaller levels are computed from level 0, which must be filled by now.
    if (m_pTexture.pHandle->GetLevelCount() > 1)
        RENDER_DX(D3DXFilterTexture(m_pTexture.pHandle, nullptr, 0, m_iFilter));
    // Conversion comes last because it copies the finished levels one by one. m_iFormat still
    // holds the wanted format, so the next reset takes the same way.
    if (wanted != D3DFMT_A8R8G8B8 && wanted != D3DFMT_X8R8G8B8) RenderConvertTexture(this, wanted);
}

// Makes a second texture of the same size and level count, copies the levels across and swaps the
// handles. If the new one cannot be created the object keeps its old texture. The object's
// m_iFormat is not touched; a caller that needs it changed must do so.
void RenderConvertTexture(RenderTexture_c* texture, D3DFORMAT format) {
    if (!texture || !texture->m_pTexture.pHandle) return;
    IDirect3DTexture9* old = texture->m_pTexture.pHandle;
    D3DSURFACE_DESC desc{};
    if (FAILED(RENDER_DX(old->GetLevelDesc(0, &desc)))) return;
    const DWORD levels = old->GetLevelCount();
    IDirect3DTexture9* made = nullptr;
    if (FAILED(RENDER_DX(_renderCreateTexture(desc.Width, desc.Height, levels, 0, format, texture->m_pool, &made,
                                              __FILE__, "RenderConvertTexture", __LINE__))))
        return;
    for (DWORD i = 0; i < levels; ++i) {
        IDirect3DSurface9* from = nullptr;
        IDirect3DSurface9* to = nullptr;
        // The second surface is fetched only when the first was, so one or both may be null
        // afterwards and they are released separately.
        if (SUCCEEDED(RENDER_DX(old->GetSurfaceLevel(i, &from))) && SUCCEEDED(RENDER_DX(made->GetSurfaceLevel(i, &to))))
            RENDER_DX(D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_FILTER_NONE, 0));
        if (from) from->Release();
        if (to) to->Release();
    }
    // The old texture is the source of the copy above and can only go now.
    RenderReleaseTexture(&texture->m_pTexture);
    texture->m_pTexture.pHandle = made;
}

// Without a handle the call is logged and the stage keeps what it had.
void RenderTexture_c::SetTexture(std::int32_t stage) {
    if (!m_pTexture.pHandle) {
        ZV_LOG(zv::LOG_ERROR, u"QXE", u"RenderTexture_c::SetTexture",
               u"Texture without handle, ignoring (size): " << zv::Dec{sizeof(RenderTextureHandle_t)});
        return;
    }
    bindThrough(stage, m_pTexture.pHandle);
}

// ---------------------------------------------------------------------------
// Render targets

RenderTarget_c::RenderTarget_c(std::int32_t width, std::int32_t height, D3DFORMAT format, bool depth,
                               bool autoMipmaps) {
    _sizeX = width;
    _sizeY = height;
    _sizeZ = 1;
    _numLod = 1;
    m_iFormat = format;
    m_usage = depth ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET;
    if (autoMipmaps) m_usage |= D3DUSAGE_AUTOGENMIPMAP;
    m_resetOrder = -1;
    deviceReset();
}

RenderTarget_c::RenderTarget_c(float scaleX, float scaleY, D3DFORMAT format, bool multisampled) {
    _sizeZ = 1;
    _numLod = 1;
    m_iFormat = format;
    m_usage = D3DUSAGE_RENDERTARGET;
    // A relative target stores only its scales; its size in pixels is worked out in deviceReset.
    m_relative = 1;
    m_scaleX = scaleX;
    m_scaleY = scaleY;
    m_multisampled = multisampled ? 1 : 0;
    m_resetOrder = -1;
    deviceReset();
}

// Serves the classes that wrap or make a single surface. It does not call deviceReset, because
// during this constructor the call would run RenderTarget_c's own version and create a texture;
// the derived constructors call theirs.
RenderTarget_c::RenderTarget_c(std::uint32_t usage) {
    _sizeZ = 1;
    _numLod = 1;
    m_iFormat = D3DFMT_A8R8G8B8;
    m_usage = usage;
    m_resetOrder = -1;
}

RenderTarget_c::~RenderTarget_c() {
    releaseAll();
    if (g_colourTarget == this) g_colourTarget = nullptr;
    // The depth target is forgotten too: nothing may point at a dead object.
    if (g_depthTarget == this) g_depthTarget = nullptr;
}

void RenderTarget_c::releaseAll() {
    releaseInterface(m_pRTSurface);
    releaseInterface(m_pTexSurface);
    if (m_pTexture.pHandle) RenderReleaseTexture(&m_pTexture);
    m_pTexture.pHandle = nullptr;
}

// Targets live in the default pool, so all of them must go before the device can be reset and the
// flag makes no difference.
void RenderTarget_c::deviceLost(bool) { releaseAll(); }

void RenderTarget_c::deviceReset() {
    if (m_pTexture.pHandle || m_pTexSurface || m_pRTSurface || !g_pD3DDevice) return;
    // The size is taken from the video mode at each rebuild, so the target follows a changed view:
    // scales of 0.5 give 640 by 360 for a view of 1280 by 720.
    if (m_relative) {
        const RenderMode_t* mode = RenderGetVideoMode();
        _sizeX = static_cast<std::int32_t>(m_scaleX * static_cast<float>(mode->viewWidth));
        _sizeY = static_cast<std::int32_t>(m_scaleY * static_cast<float>(mode->viewHeight));
    }
    // The device refuses a size of 0, which a tiny view or scale can produce; one texel is created
    // instead while _sizeX and _sizeY keep the computed values.
    const UINT w = static_cast<UINT>(std::max(_sizeX, 1));
    const UINT h = static_cast<UINT>(std::max(_sizeY, 1));
    // The usage decides the kind: a colour target is a texture that can be sampled, a depth target
    // a plain surface without one.
    if (!(m_usage & D3DUSAGE_DEPTHSTENCIL)) {
        if (FAILED(RENDER_DX(_renderCreateTexture(w, h, static_cast<std::uint32_t>(_numLod), m_usage, m_iFormat,
                                                  D3DPOOL_DEFAULT, &m_pTexture.pHandle, __FILE__,
                                                  "RenderTarget_c::deviceReset", __LINE__))))
            return;
        // Direct3D 9 textures cannot be multisampled. Drawing goes to this separate surface, and
        // Resolve brings the picture into the texture.
        if (m_multisampled)
            RENDER_DX(g_pD3DDevice->CreateRenderTarget(w, h, m_iFormat, RenderGetMultisampleType(), 0, FALSE,
                                                       &m_pRTSurface, nullptr));
        IDirect3DSurface9* level0 = nullptr;
        // A new target has undefined contents. clearSurface puts the device's targets back, so a
        // rebuild does not change what is being drawn to.
        if (SUCCEEDED(RENDER_DX(m_pTexture.pHandle->GetSurfaceLevel(0, &level0)))) {
            clearSurface(level0);
            level0->Release();
        }
        if (m_pRTSurface) clearSurface(m_pRTSurface);
    } else {
        // Made without multisampling and therefore no partner for a multisampled colour surface;
        // RenderZBufferFSAA_c makes the depth surface for that case. TRUE lets the device discard
        // the contents when another depth surface is set.
        RENDER_DX(g_pD3DDevice->CreateDepthStencilSurface(w, h, m_iFormat, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                          &m_pTexSurface, nullptr));
    }
}

void RenderTarget_c::SetTexture(std::int32_t stage) {
    if (!m_pTexture.pHandle) {
        if (g_pD3DDevice && stage >= 0 && stage < 16)
            RENDER_DX(g_pD3DDevice->SetTexture(static_cast<DWORD>(stage), nullptr));
        return;
    }
    bindThrough(stage, m_pTexture.pHandle);
}

// Fetches level 0 as the surface to draw to. Multisampled targets use m_pRTSurface instead, and
// depth targets and default buffers already hold their surface. A repeated call keeps the one it
// has, so no reference is added twice.
void RenderTarget_c::PrepareSurface() {
    if (m_pRTSurface || !m_pTexture.pHandle || m_pTexSurface) return;
    RENDER_DX(m_pTexture.pHandle->GetSurfaceLevel(0, &m_pTexSurface));
}

// StretchRect averages the samples into level 0 of the texture. Until this has run, sampling the
// texture does not show what was drawn; for targets without a multisampled surface it does
// nothing.
void RenderTarget_c::Resolve() {
    if (!m_pRTSurface || !m_pTexture.pHandle || !g_pD3DDevice) return;
    IDirect3DSurface9* level0 = nullptr;
    if (FAILED(RENDER_DX(m_pTexture.pHandle->GetSurfaceLevel(0, &level0)))) return;
    RENDER_DX(g_pD3DDevice->StretchRect(m_pRTSurface, nullptr, level0, nullptr, D3DTEXF_LINEAR));
    level0->Release();
}

// The counterpart of PrepareSurface. The test for a texture keeps depth targets and default
// buffers from losing their surface, which they could not fetch again from a texture.
void RenderTarget_c::ReleaseSurface() {
    if (!m_pRTSurface && m_pTexture.pHandle) releaseInterface(m_pTexSurface);
}

RenderDefaultColorBuffer_c::RenderDefaultColorBuffer_c() : RenderTarget_c(D3DUSAGE_RENDERTARGET) { deviceReset(); }

// This is only a reference to the device's own back buffer, yet a reset fails while it is held.
void RenderDefaultColorBuffer_c::deviceLost(bool) { releaseInterface(m_pTexSurface); }

// Needs a surface in m_pTexSurface; both callers come here only after the device has delivered
// one.
void RenderTarget_c::takeSurfaceDescription() {
    D3DSURFACE_DESC d{};
    m_pTexSurface->GetDesc(&d);
    _sizeX = static_cast<std::int32_t>(d.Width);
    _sizeY = static_cast<std::int32_t>(d.Height);
    m_iFormat = d.Format;
}

// Takes whatever target the device has set at this moment, so it must run while that is still the
// back buffer, as it is right after creation or a reset.
void RenderDefaultColorBuffer_c::deviceReset() {
    if (m_pTexSurface || !g_pD3DDevice) return;
    if (SUCCEEDED(RENDER_DX(g_pD3DDevice->GetRenderTarget(0, &m_pTexSurface)))) takeSurfaceDescription();
}

RenderDefaultZBuffer_c::RenderDefaultZBuffer_c() : RenderTarget_c(D3DUSAGE_DEPTHSTENCIL) { deviceReset(); }

void RenderDefaultZBuffer_c::deviceLost(bool) { releaseInterface(m_pTexSurface); }

// Like the colour buffer, it must run before another depth surface is set. On a device without one
// the getter fails and size and format stay as they were.
void RenderDefaultZBuffer_c::deviceReset() {
    if (m_pTexSurface || !g_pD3DDevice) return;
    if (SUCCEEDED(RENDER_DX(g_pD3DDevice->GetDepthStencilSurface(&m_pTexSurface)))) takeSurfaceDescription();
}

RenderZBufferFSAA_c::RenderZBufferFSAA_c() : RenderTarget_c(D3DUSAGE_DEPTHSTENCIL) { deviceReset(); }

void RenderZBufferFSAA_c::deviceLost(bool) { releaseInterface(m_pTexSurface); }

void RenderZBufferFSAA_c::deviceReset() {
    if (m_pTexSurface || !g_pD3DDevice) return;
    const RenderMode_t* mode = RenderGetVideoMode();
    // The height is scaled by the smaller of the two sample factors. A view of 800 by 600 with
    // factors 2 and 1 gives 1600 by 600; when g_r_fsaa is 2 both are halved to 800 by 300.
    std::int32_t w = static_cast<std::int32_t>(static_cast<float>(mode->viewWidth) * g_r_fsaa_h_sample);
    std::int32_t h = static_cast<std::int32_t>(static_cast<float>(mode->viewHeight) *
                                               std::min(g_r_fsaa_h_sample, g_r_fsaa_v_sample));
    if (g_r_fsaa == 2) {
        w /= 2;
        h /= 2;
    }
    _sizeX = w;
    _sizeY = h;
    m_iFormat = static_cast<D3DFORMAT>(mode->depthFormat);
    // Uses the same multisample type as the colour surfaces of RenderTarget_c, since the device
    // needs both to agree when they are set together.
    RENDER_DX(g_pD3DDevice->CreateDepthStencilSurface(static_cast<UINT>(std::max(w, 1)),
                                                      static_cast<UINT>(std::max(h, 1)), m_iFormat,
                                                      RenderGetMultisampleType(), 0, TRUE, &m_pTexSurface, nullptr));
}

// ---------------------------------------------------------------------------
// Procedural cube map

RenderCubeMap_c::RenderCubeMap_c(std::int32_t size) {
    _sizeX = _sizeY = _sizeZ = size;
    // A level count of 0 asks the device for the full chain down to 1 by 1.
    _numLod = 0;
    m_iFormat = D3DFMT_A8R8G8B8;
    // There is no file to serve as the key, so the destructor gives this name to
    // RenderForgetTexture.
    std::snprintf(m_name, sizeof m_name, "%s", "normalization-map.dds");
    deviceReset();
}

RenderCubeMap_c::RenderCubeMap_c(File_c* file) {
    m_pFile = file;
    FileOpen(file);
    // Clearing the flag keeps the destructor from forgetting the map by name; a map from a file is
    // forgotten by its file in the base destructor.
    m_procedural = 0;
    m_name[0] = 0;
    deviceReset();
}

RenderCubeMap_c::~RenderCubeMap_c() {
    releaseInterface(m_pCube);
    if (m_procedural) RenderForgetTexture(nullptr, m_name);
}

void RenderCubeMap_c::deviceLost(bool all) { releaseUnlessKept<D3DSURFACE_DESC>(m_pCube, all); }

namespace {

// Opens the file for the creation and reads its image information; false
// (file closed again) when the information cannot be read.
bool renderResourcesOpenImage(File_c* file, D3DXIMAGE_INFO* info) {
    FileOpen(file);
    const HRESULT hr = D3DXGetImageInfoFromFileInMemory(file->GetData(), file->GetSize(), info);
    // On success the file stays open, because the caller still has to create from its data, and
    // the caller must close it.
    if (SUCCEEDED(hr)) return true;
    RenderDXAssert("hr", __FILE__, __LINE__, hr, -1, -1);
    FileClose(file);
    return false;
}

}  // namespace

void RenderCubeMap_c::deviceReset() {
    if (m_pCube || !g_pD3DDevice) return;
    // A map from a file is loaded by D3DX and returns from within this block; the code below it
    // serves the procedural map alone.
    if (m_pFile) {
        D3DXIMAGE_INFO info{};
        if (!renderResourcesOpenImage(m_pFile, &info)) return;
        RENDER_DX(D3DXCreateCubeTextureFromFileInMemory(g_pD3DDevice, m_pFile->GetData(), m_pFile->GetSize(), &m_pCube));
        // The faces of a cube map are square, so the width stands for all three sizes.
        _sizeX = _sizeY = _sizeZ = static_cast<std::int32_t>(info.Width);
        m_iFormat = info.Format;
        _numLod = static_cast<std::int32_t>(info.MipLevels);
        m_storedSize = m_pFile->GetSize();
        std::snprintf(m_name, sizeof m_name, "%s", m_pFile->GetName());
        FileClose(m_pFile);
        return;
    }
    // The map is managed and normally stays through a loss. When it is dropped after all, this
    // call and the fill make it anew without any stored data.
    if (FAILED(RENDER_DX(g_pD3DDevice->CreateCubeTexture(static_cast<UINT>(_sizeX), static_cast<UINT>(_numLod), 0,
                                                         m_iFormat, D3DPOOL_MANAGED, &m_pCube, nullptr))))
        return;
    fillNormalisationMap();
}

// Stores in each texel of the top level the unit vector pointing towards it from the centre of the
// cube, so that a lookup with a vector of any length returns its direction as a colour.
void RenderCubeMap_c::fillNormalisationMap() {
    const std::int32_t n = _sizeX;
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT locked{};
        if (FAILED(RENDER_DX(m_pCube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &locked, nullptr, 0)))) continue;
        for (std::int32_t y = 0; y < n; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                         static_cast<std::size_t>(y) * locked.Pitch);
            for (std::int32_t x = 0; x < n; ++x) {
                // Maps the texel index to -1 ... 1 with both edges included: for n = 5, x = 0, 2
                // and 4 give -1, 0 and 1. A single texel gets the centre, which avoids a division
                // by n - 1 = 0.
                const float u = n > 1 ? 2.0f * static_cast<float>(x) / static_cast<float>(n - 1) - 1.0f : 0.0f;
                const float v = n > 1 ? 2.0f * static_cast<float>(y) / static_cast<float>(n - 1) - 1.0f : 0.0f;
                float d[3];
                // The faces come in Direct3D's order +X, -X, +Y, -Y, +Z, -Z, each with its own
                // directions for u and v. One component is 1 or -1, so the length below is at
                // least 1 and the division cannot fail.
                switch (f) {
                    case 0: d[0] = 1; d[1] = -v; d[2] = -u; break;
                    case 1: d[0] = -1; d[1] = -v; d[2] = u; break;
                    case 2: d[0] = u; d[1] = 1; d[2] = v; break;
                    case 3: d[0] = u; d[1] = -1; d[2] = -v; break;
                    case 4: d[0] = u; d[1] = -v; d[2] = 1; break;
                    default: d[0] = -u; d[1] = -v; d[2] = -1; break;
                }
                const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (float& c : d) c /= len;
                // Brings -1 ... 1 to 0 ... 254, with 127 for zero. The direction (1, 0, 0) gives r
                // = 254 and g = b = 127, stored as 0x7FFE7F7F; the z component is written to the
                // alpha byte as well as to blue.
                const auto r = static_cast<std::uint32_t>((d[0] + 1.0f) * 127.0f);
                const auto g = static_cast<std::uint32_t>((d[1] + 1.0f) * 127.0f);
                const auto b = static_cast<std::uint32_t>((d[2] + 1.0f) * 127.0f);
                row[x] = (b << 24) | (r << 16) | (g << 8) | b;
            }
        }
        RENDER_DX(m_pCube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0));
    }
    // The smaller levels are filtered from the top one, so this must follow the loop over the
    // faces.
    RENDER_DX(D3DXFilterTexture(m_pCube, nullptr, 0, D3DX_FILTER_LINEAR));
}

void RenderCubeMap_c::SetTexture(std::int32_t stage) { bindThrough(stage, m_pCube); }

std::uint32_t RenderCubeMap_c::GetSize() {
    // For these two compressed formats the size of the file stands in for the memory size; other
    // formats are counted at four bytes per texel.
    if (m_iFormat == D3DFMT_DXT1 || m_iFormat == D3DFMT_DXT5) return m_storedSize;
    std::uint64_t texels = 0;
    std::int64_t s = _sizeX;
    for (std::int32_t level = 0; s > 1 && (_numLod == 0 || level < _numLod); ++level, s /= 2)
        texels += static_cast<std::uint64_t>(s * s);
    // 24 is six faces of four bytes. A map of size 4 with a full chain counts 16 + 4 = 20 texels
    // and gives 480 bytes; the 1 by 1 level is left out.
    return static_cast<std::uint32_t>(24 * texels);
}

// ---------------------------------------------------------------------------
// Volume textures

RenderVolumeTexture_c::RenderVolumeTexture_c(File_c* file) {
    m_pFile = file;
    FileOpen(file);
    deviceReset();
}

RenderVolumeTexture_c::~RenderVolumeTexture_c() { releaseInterface(m_pVolume); }

void RenderVolumeTexture_c::deviceLost(bool all) { releaseUnlessKept<D3DVOLUME_DESC>(m_pVolume, all); }

// A volume has no procedural form, so without a file there is nothing to build.
void RenderVolumeTexture_c::deviceReset() {
    if (m_pVolume || !g_pD3DDevice || !m_pFile) return;
    D3DXIMAGE_INFO info{};
    if (!renderResourcesOpenImage(m_pFile, &info)) return;
    RENDER_DX(D3DXCreateVolumeTextureFromFileInMemory(g_pD3DDevice, m_pFile->GetData(), m_pFile->GetSize(), &m_pVolume));
    _sizeX = static_cast<std::int32_t>(info.Width);
    _sizeY = static_cast<std::int32_t>(info.Height);
    _sizeZ = static_cast<std::int32_t>(info.Depth);
    m_iFormat = info.Format;
    _numLod = static_cast<std::int32_t>(info.MipLevels);
    m_storedSize = m_pFile->GetSize();
    std::snprintf(m_name, sizeof m_name, "%s", m_pFile->GetName());
    FileClose(m_pFile);
}

void RenderVolumeTexture_c::SetTexture(std::int32_t stage) { bindThrough(stage, m_pVolume); }

std::uint32_t RenderVolumeTexture_c::GetSize() {
    if (m_iFormat == D3DFMT_DXT1 || m_iFormat == D3DFMT_DXT5) return m_storedSize;
    // Counts the top level only, at four bytes per texel: 64 by 64 by 64 gives 1048576. The first
    // factor is widened so that the product is formed in 64 bits.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(_sizeX) * _sizeY * _sizeZ * 4);
}

// ---------------------------------------------------------------------------
// Offscreen surfaces

RenderOffscreenSurface_c::RenderOffscreenSurface_c(std::int32_t width, std::int32_t height, D3DFORMAT format)
    : m_iWidth(width), m_iHeight(height), m_iFormat(format) {
    deviceReset();
}

RenderOffscreenSurface_c::~RenderOffscreenSurface_c() { releaseInterface(m_pSurface); }

// The surface lies in system memory and does not stand in the way of a reset, so it goes only when
// everything is dropped.
void RenderOffscreenSurface_c::deviceLost(bool all) {
    if (all) releaseInterface(m_pSurface);
}

void RenderOffscreenSurface_c::deviceReset() {
    if (m_pSurface || !g_pD3DDevice) return;
    RENDER_DX(g_pD3DDevice->CreateOffscreenPlainSurface(static_cast<UINT>(m_iWidth), static_cast<UINT>(m_iHeight),
                                                        m_iFormat, D3DPOOL_SYSTEMMEM, &m_pSurface, nullptr));
}

// ---------------------------------------------------------------------------
// Vertex buffers

RenderBuffer_c::RenderBuffer_c(std::int32_t itemCount, std::int32_t itemSize, std::uint32_t fvf)
    : m_iFVF(fvf),
      _dataSize(static_cast<std::uint32_t>(std::max(itemCount, 0)) * static_cast<std::uint32_t>(std::max(itemSize, 0))),
      _itemSize(static_cast<std::uint32_t>(std::max(itemSize, 0))) {}

RenderBuffer_c::~RenderBuffer_c() { std::free(m_pSystemCopy); }

// Hands out a part of a copy in system memory that is made, zeroed, at the first lock. An empty
// buffer still gets one byte, because an allocation of 0 bytes may return null and would look like
// a failure.
void* RenderBuffer_c::Lock(std::int32_t skipItems, std::int32_t itemCount, std::uint32_t flags) {
    if (!m_pSystemCopy) m_pSystemCopy = static_cast<std::uint8_t*>(std::calloc(std::max<std::uint32_t>(_dataSize, 1), 1));
    if (!m_pSystemCopy || skipItems < 0 || itemCount < 0) return nullptr;
    // Computed in 64 bits so that large counts cannot wrap and pass the range test. With 100 items
    // of 32 bytes, skipping 90 and locking 10 ends exactly at 3200 and is allowed; locking 11 ends
    // at 3232 and returns null.
    const std::uint64_t offset = static_cast<std::uint64_t>(skipItems) * _itemSize;
    const std::uint64_t length = static_cast<std::uint64_t>(itemCount) * _itemSize;
    // A range past the buffer would write past the copy.
    if (offset + length > _dataSize) return nullptr;
    _lockOffset = static_cast<std::int32_t>(offset);
    m_iLockLength = static_cast<std::int32_t>(length);
    m_iLockFlags = flags;
    return m_pSystemCopy + offset;
}

// An offset of -1 marks that no lock is held; RenderVertexBuffer_c::Unlock relies on it.
void RenderBuffer_c::Unlock() {
    _lockOffset = -1;
    m_iLockLength = -1;
}

RenderVertexBuffer_c::RenderVertexBuffer_c(std::int32_t itemCount, std::int32_t itemSize, std::uint32_t fvf,
                                           bool streaming, bool points)
    : RenderBuffer_c(itemCount, itemSize, fvf), m_iUsage(D3DUSAGE_WRITEONLY) {
    // The usage flags must be complete before deviceReset, which chooses the pool by them and
    // passes them to the device.
    if (streaming) {
        m_iUsage |= D3DUSAGE_DYNAMIC;
        m_resetOrder = -1;
    }
    if (points) m_iUsage |= D3DUSAGE_POINTS;
    deviceReset();
}

RenderVertexBuffer_c::~RenderVertexBuffer_c() {
    for (std::int32_t i = 0; i < 4; ++i)
        if (g_streamBindings[i] == this) {
            if (g_pD3DDevice) RENDER_DX(g_pD3DDevice->SetStreamSource(static_cast<UINT>(i), nullptr, 0, 0));
            g_streamBindings[i] = nullptr;
        }
    releaseInterface(m_pBuffer);
}

void RenderVertexBuffer_c::deviceLost(bool all) {
    if (!all && m_iPool != D3DPOOL_DEFAULT) return;
    releaseInterface(m_pBuffer);
}

void RenderVertexBuffer_c::deviceReset() {
    if (m_pBuffer || !g_pD3DDevice) return;
    // Direct3D 9 does not allow a dynamic buffer in the managed pool, so streaming buffers go to
    // the default pool whatever m_iPool says.
    const D3DPOOL pool = (m_iUsage & D3DUSAGE_DYNAMIC) ? D3DPOOL_DEFAULT : m_iPool;
    HRESULT hr = g_pD3DDevice->CreateVertexBuffer(_dataSize, m_iUsage, m_iFVF, pool, &m_pBuffer, nullptr);
    // Running out of video memory is not reported yet but answered with a managed buffer. The
    // dynamic flag has to go with the change of pool, and both fields are overwritten, so later
    // resets and locks treat the buffer as managed too.
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        m_iUsage &= ~D3DUSAGE_DYNAMIC;
        m_iPool = D3DPOOL_MANAGED;
        hr = RENDER_DX(g_pD3DDevice->CreateVertexBuffer(_dataSize, m_iUsage, m_iFVF, m_iPool, &m_pBuffer, nullptr));
    } else if (hr != D3D_OK) {
        RenderDXAssert("g_pD3DDevice->CreateVertexBuffer", __FILE__, __LINE__, hr, -1, -1);
    }
    if (FAILED(hr)) {
        m_pBuffer = nullptr;
        return;
    }
    // Restores the vertices after a loss. Only buffers locked through RenderBuffer_c::Lock have
    // this copy; the others come back without contents and must be filled again by their user.
    if (m_pSystemCopy) {
        void* data = nullptr;
        if (SUCCEEDED(RENDER_DX(m_pBuffer->Lock(0, _dataSize, &data, D3DLOCK_NOSYSLOCK)))) {
            std::memcpy(data, m_pSystemCopy, _dataSize);
            RENDER_DX(m_pBuffer->Unlock());
        }
    }
    _lockOffset = -1;
    m_iLockLength = -1;
}

// Managed and dynamic buffers hand the caller the device's own memory. The rest go through the
// copy in system memory, which Unlock then uploads.
bool RenderVertexBuffer_c::lockedDirectly() const {
    return m_iPool == D3DPOOL_MANAGED || (m_iUsage & D3DUSAGE_DYNAMIC);
}

void* RenderVertexBuffer_c::Lock(std::int32_t skipItems, std::int32_t itemCount, std::uint32_t flags) {
    if (!lockedDirectly()) return RenderBuffer_c::Lock(skipItems, itemCount, flags);
    if (!m_pBuffer || skipItems < 0 || itemCount < 0) return nullptr;
    // Both flags belong to dynamic buffers, so a managed one gets neither. A lock from item 0
    // discards the old contents and starts afresh; a later start promises not to touch vertices
    // the device may still be reading. A caller that streams must therefore fill the buffer
    // upwards and begin again at 0.
    std::uint32_t add = D3DLOCK_NOSYSLOCK;
    // A caller that says DISCARD or NOOVERWRITE itself is obeyed: adding the
    // other would make a contradictory lock the device refuses.
    if (m_iPool != D3DPOOL_MANAGED && !(flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)))
        add |= skipItems == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
    void* data = nullptr;
    const std::uint32_t iSkipItems = static_cast<std::uint32_t>(skipItems), iNumItems = static_cast<std::uint32_t>(itemCount);
    const std::uint32_t iFlags = flags, iAddFlags = add;
    if (FAILED(RENDER_DX(m_pBuffer->Lock(iSkipItems * _itemSize, iNumItems * _itemSize, &data, iFlags | iAddFlags))))
        return nullptr;
    // Recorded only after the device has granted the lock, so that an Unlock after a first, failed
    // Lock finds no lock and does nothing.
    m_iLockFlags = flags;
    _lockOffset = static_cast<std::int32_t>(iSkipItems * _itemSize);
    m_iLockLength = static_cast<std::int32_t>(iNumItems * _itemSize);
    return data;
}

void RenderVertexBuffer_c::Unlock() {
    if (_lockOffset < 0) return;
    // A directly locked buffer only needs the device's unlock. Otherwise the range written in the
    // copy is uploaded, unless the lock was for reading or covered nothing: a length of 0 with
    // offset 0 would lock the whole buffer in Direct3D 9.
    if (lockedDirectly()) {
        if (m_pBuffer) RENDER_DX(m_pBuffer->Unlock());
    } else if (!(m_iLockFlags & D3DLOCK_READONLY) && m_pBuffer && m_iLockLength > 0) {
        void* data = nullptr;
        if (SUCCEEDED(RENDER_DX(m_pBuffer->Lock(static_cast<UINT>(_lockOffset), static_cast<UINT>(m_iLockLength),
                                                &data, m_iLockFlags | D3DLOCK_NOSYSLOCK)))) {
            // Only the locked range is sent. Locking 2 items of 32 bytes after skipping 10 copies
            // 64 bytes from offset 320 of the copy.
            std::memcpy(data, m_pSystemCopy + _lockOffset, static_cast<std::size_t>(m_iLockLength));
            RENDER_DX(m_pBuffer->Unlock());
        }
    }
    RenderBuffer_c::Unlock();
}

void RenderVertexBuffer_c::SetStreamSource(std::int32_t stream, std::int32_t offsetItems) {
    if (stream < 0 || stream >= 4 || g_streamBindings[stream] == this || !g_pD3DDevice) return;
    // The offset is given in items and handed on in bytes: 100 items of 32 bytes give 3200, with a
    // stride of 32.
    RENDER_DX(g_pD3DDevice->SetStreamSource(static_cast<UINT>(stream), m_pBuffer,
                                            static_cast<UINT>(offsetItems) * _itemSize, _itemSize));
    g_streamBindings[stream] = this;
}

// ---------------------------------------------------------------------------
// Creation and release

RenderTexture_c* RenderCreateTexture(std::int32_t width, std::int32_t height, D3DFORMAT format,
                                     const std::uint8_t* data, D3DPOOL pool, std::uint32_t filter,
                                     std::int32_t levels) {
    return new RenderTexture_c(width, height, format, levels, data, pool, filter);
}

RenderTarget_c* RenderCreateTarget(std::int32_t width, std::int32_t height, D3DFORMAT format, bool depth,
                                   bool autoMipmaps) {
    return new RenderTarget_c(width, height, format, depth, autoMipmaps);
}

RenderTarget_c* RenderCreateScreenTarget(float scaleX, float scaleY, D3DFORMAT format, bool multisampled) {
    return new RenderTarget_c(scaleX, scaleY, format, multisampled);
}

RenderVertexBuffer_c* RenderCreateVertexBuffer(std::int32_t itemCount, std::int32_t itemSize, std::uint32_t fvf,
                                               bool streaming, bool points) {
    return new RenderVertexBuffer_c(itemCount, itemSize, fvf, streaming, points);
}

RenderOffscreenSurface_c* RenderCreateOffscreenSurface(std::int32_t width, std::int32_t height, D3DFORMAT format) {
    return new RenderOffscreenSurface_c(width, height, format);
}

// Drops one reference and releases the object when that was the last. A count already at 0 is left
// alone, so the count cannot go below zero.
void RenderReleaseObject(hw3d::RenderObject* object) {
    if (!object || object->refCount() == 0) return;
    if (object->dropRef() == 0) object->release();
}

namespace {
// Turns the concrete buffer into a target with one more reference for the caller; null stays null
// without a reference.
template <class T>
RenderTarget_c* withReference(T* target) {
    if (target) target->addRef();
    return target;
}
}  // namespace

// The caller gives the reference back with RenderReleaseObject. The Peek functions and the getters
// of the current targets add none, so their result is good only while someone else keeps the
// object.
RenderTarget_c* RenderGetBackBuffer() { return withReference(g_defaultColour); }
RenderTarget_c* RenderGetBackDepthBuffer() { return withReference(g_defaultDepth); }
RenderTarget_c* RenderGetFSAADepthBuffer() { return withReference(g_fsaaDepth); }
RenderTarget_c* RenderPeekBackBuffer() { return g_defaultColour; }
RenderTarget_c* RenderPeekBackDepthBuffer() { return g_defaultDepth; }
RenderTarget_c* RenderGetColorTarget() { return g_colourTarget; }
RenderTarget_c* RenderGetDepthTarget() { return g_depthTarget; }
// Only remembers the target: the device is not touched and no reference is taken.
void RenderSetColorTarget(RenderTarget_c* target) { g_colourTarget = target; }
void RenderSetDepthTarget(RenderTarget_c* target) { g_depthTarget = target; }

void RenderUseDefaultTargets() {
    g_colourTarget = g_defaultColour;
    g_depthTarget = g_defaultDepth;
}

// Buffers that exist are kept, so a repeated call merely makes them current again. Without a
// device the objects are still made and get their surfaces at a later deviceReset.
void RenderCreateDefaultBuffers() {
    if (!g_defaultColour) g_defaultColour = new RenderDefaultColorBuffer_c();
    if (!g_defaultDepth) g_defaultDepth = new RenderDefaultZBuffer_c();
    g_colourTarget = g_defaultColour;
    g_depthTarget = g_defaultDepth;
}

// The globals are emptied first, so that nothing running during the release can pick up a buffer
// on its way out. The current targets are cleared by the destructor if these objects die here.
void RenderDropDefaultBuffers() {
    RenderDefaultColorBuffer_c* colour = g_defaultColour;
    RenderDefaultZBuffer_c* depth = g_defaultDepth;
    g_defaultColour = nullptr;
    g_defaultDepth = nullptr;
    RenderReleaseObject(colour);
    RenderReleaseObject(depth);
}

// The old buffer is released before the new one is made, so both need not fit into video memory at
// once when this was the last reference. With `create` false the buffer is only dropped.
void RenderReplaceFSAADepthBuffer(bool create) {
    RenderZBufferFSAA_c* old = g_fsaaDepth;
    g_fsaaDepth = nullptr;
    RenderReleaseObject(old);
    if (create) g_fsaaDepth = new RenderZBufferFSAA_c();
}

// Adds no reference, unlike RenderGetFSAADepthBuffer, and is null while no such buffer has been
// made.
RenderZBufferFSAA_c* RenderFSAADepthBuffer() { return g_fsaaDepth; }
