// The 3D layer's GPU objects: the texture family (textures made from memory,
// render targets, the default back and depth buffers, the multisampled depth
// buffer, procedural cube maps), system-memory offscreen surfaces and vertex
// buffers. Each is a hw3d::RenderObject: it frees its default-pool resources
// when the device is lost and makes them again after the reset. They are
// reference counted (RenderReleaseObject drops one reference and destroys at
// zero). Binding goes through two caches (16 texture stages, 4 streams) that
// skip a bind when the stage already holds the object.
//
// Textures, cube maps and volume textures made from files hold their file
// open while they live; loading by name and the name table are in
// texture_load.h, the quality records and classes in texture_quality.h.
//
// Other names: RenderGetDefaultDepthBuffer is RenderGetBackDepthBuffer,
// RenderGetMultisampleDepthBuffer RenderGetFSAADepthBuffer,
// RenderCreateTextureFromMemory RenderCreateTexture, RenderResetStreamCache
// RenderForgetStreams.
#pragma once

#include "engine/hw3d/render_object.h"
#include "engine/qvt/render/state_cache.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>

class File_c;

class RenderTextureObject_c : public hw3d::RenderObject {
public:
    RenderTextureObject_c();
    // Gives the id back, unbinds the object from the lowest stage that holds
    // it and empties every cache entry naming it.
    ~RenderTextureObject_c() override;

    // The texture's key: a streamed landscape tile reports its tile's key,
    // every other texture 0.
    virtual std::uint32_t GetKey() const { return 0; }
    virtual void SetTexture(std::int32_t stage) = 0;
    // Bytes of GPU memory: the mip chain's texels times the format's size.
    virtual std::uint32_t GetSize();

    std::uint32_t id() const { return m_id; }
    platform::D3DFORMAT format() const { return m_iFormat; }
    std::int32_t width() const { return _sizeX; }
    std::int32_t height() const { return _sizeY; }
    std::int32_t levels() const { return _numLod; }
    // The file's name (at most 63 characters), or "" without a file.
    const char* GetName() const;

    File_c* m_pFile = nullptr;
    std::uint32_t m_id;
    platform::D3DFORMAT m_iFormat = platform::D3DFMT_UNKNOWN;
    std::uint32_t m_storedSize = 0;
    std::int32_t m_qualityThreshold = 3;
    std::int32_t m_cutLow = 0;
    std::int32_t m_qualityClass = 0;
    std::int32_t _sizeX = 0, _sizeY = 0, _sizeZ = 0;
    std::uint8_t m_alpha = 0;
    std::int32_t _numLod = 1;

protected:
    // Binds `texture` on the stage unless the stage's cache entry is this
    // object already.
    void bindThrough(std::int32_t stage, platform::IDirect3DBaseTexture9* texture);
};

class RenderTexture_c : public RenderTextureObject_c {
public:
    // With data (width x height 32-bit texels) the texture is managed and is
    // filled from a copy of the data at every reset; without, it is created
    // at once with the given levels, format and pool.
    RenderTexture_c(std::int32_t width, std::int32_t height, platform::D3DFORMAT format, std::int32_t levels,
                    const std::uint8_t* data, platform::D3DPOOL pool, std::uint32_t filter);
    // From an image file (held open): quality values from the file's
    // record; the size is reduced by the quality skip at every creation.
    RenderTexture_c(File_c* file, platform::D3DPOOL pool);
    ~RenderTexture_c() override;
    void deviceLost(bool all) override;
    void deviceReset() override;
    void SetTexture(std::int32_t stage) override;

    platform::IDirect3DTexture9* texture() const { return m_pTexture.pHandle; }

    std::uint8_t* m_pData = nullptr;
    std::uint32_t m_iFilter;
    platform::D3DPOOL m_pool;
    platform::IDirect3DSurface9* m_pExtraSurface = nullptr;
    RenderTextureHandle_t m_pTexture;

private:
    void releaseTexture();
    void createFromFile(std::int32_t skip);
    void createFromMemory(std::int32_t skip);
};

// Re-creates the texture's handle in another format, every level copied.
void RenderConvertTexture(RenderTexture_c* texture, platform::D3DFORMAT format);

class RenderTarget_c : public RenderTextureObject_c {
public:
    // Absolute size; a depth target is a depth-stencil surface, others a
    // texture (with automatic mip maps when asked).
    RenderTarget_c(std::int32_t width, std::int32_t height, platform::D3DFORMAT format, bool depth, bool autoMipmaps);
    // Size = scale x view size of the current mode, taken again at every
    // reset; multisampled targets draw into a multisampled surface that
    // Resolve copies into the texture.
    RenderTarget_c(float scaleX, float scaleY, platform::D3DFORMAT format, bool multisampled);
    ~RenderTarget_c() override;
    void deviceLost(bool all) override;
    void deviceReset() override;
    void SetTexture(std::int32_t stage) override;

    platform::IDirect3DSurface9* GetSurface() const { return m_pRTSurface ? m_pRTSurface : m_pTexSurface; }
    void PrepareSurface();
    void Resolve();
    void ReleaseSurface();
    platform::IDirect3DTexture9* texture() const { return m_pTexture.pHandle; }

    platform::IDirect3DSurface9* m_pRTSurface = nullptr;
    platform::IDirect3DSurface9* m_pTexSurface = nullptr;
    std::uint32_t m_usage = 0;
    std::uint8_t m_relative = 0;
    float m_scaleX = -1.0f, m_scaleY = -1.0f;
    std::uint8_t m_multisampled = 0;
    RenderTextureHandle_t m_pTexture;

protected:
    // For the default buffers: one level, A8R8G8B8, reset first; nothing
    // created yet.
    explicit RenderTarget_c(std::uint32_t usage);
    void releaseAll();
    // Size and format from the surface held.
    void takeSurfaceDescription();
};

// The device's back buffer.
class RenderDefaultColorBuffer_c : public RenderTarget_c {
public:
    RenderDefaultColorBuffer_c();
    void deviceLost(bool all) override;
    void deviceReset() override;
};

// The device's automatic depth-stencil surface.
class RenderDefaultZBuffer_c : public RenderTarget_c {
public:
    RenderDefaultZBuffer_c();
    void deviceLost(bool all) override;
    void deviceReset() override;
};

// The enlarged depth buffer of software antialiasing ("r_fsaa" 1).
class RenderZBufferFSAA_c : public RenderTarget_c {
public:
    RenderZBufferFSAA_c();
    void deviceLost(bool all) override;
    void deviceReset() override;
};

// A cube map from a DDS file, or a procedural normalisation cube map
// ("normalization-map.dds").
class RenderCubeMap_c : public RenderTextureObject_c {
public:
    explicit RenderCubeMap_c(std::int32_t size);
    explicit RenderCubeMap_c(File_c* file);
    ~RenderCubeMap_c() override;
    void deviceLost(bool all) override;
    void deviceReset() override;
    void SetTexture(std::int32_t stage) override;
    std::uint32_t GetSize() override;

    platform::IDirect3DCubeTexture9* texture() const { return m_pCube; }
    std::uint8_t m_procedural = 1;
    char m_name[64];

private:
    void fillNormalisationMap();
    platform::IDirect3DCubeTexture9* m_pCube = nullptr;
};

// A volume texture; only ever made from a DDS file.
class RenderVolumeTexture_c : public RenderTextureObject_c {
public:
    explicit RenderVolumeTexture_c(File_c* file);
    ~RenderVolumeTexture_c() override;
    void deviceLost(bool all) override;
    void deviceReset() override;
    void SetTexture(std::int32_t stage) override;
    std::uint32_t GetSize() override;

    platform::IDirect3DVolumeTexture9* texture() const { return m_pVolume; }
    char m_name[64] = {};

private:
    platform::IDirect3DVolumeTexture9* m_pVolume = nullptr;
};

class RenderOffscreenSurface_c : public hw3d::RenderObject {
public:
    RenderOffscreenSurface_c(std::int32_t width, std::int32_t height, platform::D3DFORMAT format);
    ~RenderOffscreenSurface_c() override;
    void deviceLost(bool all) override;
    void deviceReset() override;

    std::int32_t m_iWidth, m_iHeight;
    platform::D3DFORMAT m_iFormat;
    platform::IDirect3DSurface9* m_pSurface = nullptr;
};

class RenderBuffer_c : public hw3d::RenderObject {
public:
    ~RenderBuffer_c() override;
    virtual void* Lock(std::int32_t skipItems, std::int32_t itemCount, std::uint32_t flags);
    virtual void Unlock();

    std::uint8_t* m_pSystemCopy = nullptr;
    std::uint32_t m_iFVF = 0;
    std::int32_t m_iLockLength = -1;
    std::uint32_t m_iLockFlags = 0;
    std::uint32_t _dataSize = 0;
    std::uint32_t _itemSize = 0;
    std::int32_t _lockOffset = -1;

protected:
    RenderBuffer_c(std::int32_t itemCount, std::int32_t itemSize, std::uint32_t fvf);
};

class RenderVertexBuffer_c : public RenderBuffer_c {
public:
    // Streaming buffers are dynamic (reset first); static ones in the default
    // pool are written through a system copy that refills them after a reset.
    RenderVertexBuffer_c(std::int32_t itemCount, std::int32_t itemSize, std::uint32_t fvf, bool streaming,
                         bool points);
    ~RenderVertexBuffer_c() override;
    void deviceLost(bool all) override;
    void deviceReset() override;
    void* Lock(std::int32_t skipItems, std::int32_t itemCount, std::uint32_t flags) override;
    void Unlock() override;
    virtual void SetStreamSource(std::int32_t stream, std::int32_t offsetItems);

    platform::IDirect3DVertexBuffer9* m_pBuffer = nullptr;
    platform::D3DPOOL m_iPool = platform::D3DPOOL_DEFAULT;
    std::uint32_t m_iUsage;

private:
    bool lockedDirectly() const;
};

RenderTexture_c* RenderCreateTexture(std::int32_t width, std::int32_t height, platform::D3DFORMAT format,
                                     const std::uint8_t* data, platform::D3DPOOL pool, std::uint32_t filter,
                                     std::int32_t levels);
RenderTarget_c* RenderCreateTarget(std::int32_t width, std::int32_t height, platform::D3DFORMAT format, bool depth,
                                   bool autoMipmaps);
RenderTarget_c* RenderCreateScreenTarget(float scaleX, float scaleY, platform::D3DFORMAT format, bool multisampled);
RenderVertexBuffer_c* RenderCreateVertexBuffer(std::int32_t itemCount, std::int32_t itemSize, std::uint32_t fvf,
                                               bool streaming, bool points);
RenderOffscreenSurface_c* RenderCreateOffscreenSurface(std::int32_t width, std::int32_t height,
                                                       platform::D3DFORMAT format);
// Drops one reference; at 0 releases the object. Null, or a count already
// at 0, does nothing.
void RenderReleaseObject(hw3d::RenderObject* object);

// The default buffers and the multisampled depth buffer with one more
// reference each (the caller releases it); null when there is none.
RenderTarget_c* RenderGetBackBuffer();
RenderTarget_c* RenderGetBackDepthBuffer();
RenderTarget_c* RenderGetFSAADepthBuffer();
// The default buffers without a new reference; null when there is none.
RenderTarget_c* RenderPeekBackBuffer();
RenderTarget_c* RenderPeekBackDepthBuffer();
// The current targets, without a new reference.
RenderTarget_c* RenderGetColorTarget();
RenderTarget_c* RenderGetDepthTarget();
void RenderSetColorTarget(RenderTarget_c* target);
void RenderSetDepthTarget(RenderTarget_c* target);
// The default colour and depth buffers become the current targets.
void RenderUseDefaultTargets();

// Sets a texture on the device directly and empties the stage's cache entry.
void RenderSetTexture(std::int32_t stage, platform::IDirect3DBaseTexture9* texture);
// Empties the stream binding cache.
void RenderForgetStreams();
// Empties both binding caches (after a reset).
void RenderClearBindingCaches();
RenderTextureObject_c* RenderGetBoundTexture(std::int32_t stage);

// The device module's buffers: made, dropped and replaced by RenderInit,
// RenderApplyVideoMode and RenderShutdown.
void RenderCreateDefaultBuffers();
void RenderDropDefaultBuffers();
// Drops the multisampled depth buffer; with `create` makes a new one.
void RenderReplaceFSAADepthBuffer(bool create);
RenderZBufferFSAA_c* RenderFSAADepthBuffer();

// The texture id pool: 4096 ids; 0 when all are taken.
std::uint32_t RenderTakeTextureId();
void RenderGiveBackTextureId(std::uint32_t id);
