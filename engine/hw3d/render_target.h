// Render targets of the layer: a colour surface (a plain render-target
// surface, level 0 of a render-target texture or one face of a render-target
// cube) with an optional depth buffer, its own viewport, clear values and
// depth range. Targets are released at device loss and made again at reset
// from their stored parameters; they can be read back and saved as TGA.
//
// A target without surfaces (the main target of a manager bound to the 3D
// layer's device, which never takes the back buffer) only counts its
// selections; it clears nothing and touches no device.
#pragma once

#include "engine/hw3d/focus.h"
#include "engine/hw3d/texture.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <memory>

namespace hw3d {

// Clear flags.
enum : std::uint32_t { CLEAR_COLOUR = 1, CLEAR_DEPTH = 2, CLEAR_STENCIL = 4 };

// Format codes of render targets.
enum : std::uint32_t {
    FORMAT_RT_NONE = 0,  // 'NULL' where the device takes it, else A8R8G8B8; textures only
    FORMAT_RT_A8R8G8B8 = 1,
    FORMAT_RT_A16B16G16R16F = 2,
    FORMAT_RT_A32B32G32R32F = 3,
    FORMAT_RT_R32F = 6,
    FORMAT_RT_G16R16F = 7,
};

// Depth kinds: none, D24X8 surface, depth texture ('DF16' or D16), D24S8.
enum : std::uint32_t { DEPTH_NONE = 0, DEPTH_D24X8 = 2, DEPTH_TEXTURE = 3, DEPTH_D24S8 = 4 };

struct Viewport {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

class RenderTarget {
public:
    virtual ~RenderTarget() = default;
    virtual TextureDx* getColorTexture() = 0;
    virtual TextureDx* getDepthTexture() = 0;
    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
    // Makes the target the one drawn to at `index` (0 to 3), with the whole
    // target as viewport; `force` even when it is current already.
    virtual void select(int index, bool force) = 0;
    virtual void select(const Viewport& viewport, int index, bool force) = 0;
    virtual void setViewport(const Viewport& viewport) = 0;
    virtual Viewport getViewport() const = 0;
    // Clears with the clear values (flags: CLEAR_*).
    virtual void clear(std::uint32_t flags) = 0;
    // Red in bits 0–7, green 8–15, blue 16–23, alpha 24–31.
    virtual void setClearColor(std::uint32_t colour) { clearColour_ = colour; }
    virtual void setClearDepth(float depth) { clearDepth_ = depth; }
    virtual void setClearStencil(std::uint32_t stencil) { clearStencil_ = stencil; }
    virtual void setDepthRange(float minZ, float maxZ) {
        minZ_ = minZ;
        maxZ_ = maxZ;
    }
    virtual void getDepthRange(float& minZ, float& maxZ) const {
        minZ = minZ_;
        maxZ = maxZ_;
    }
    virtual bool saveToFile(const char16_t* path) = 0;
    virtual std::uint32_t getFormat() const = 0;
    virtual void* lockPixels(std::uint32_t& pitch) = 0;
    virtual void unlockPixels() = 0;
    virtual bool isCube() const = 0;
    virtual void setCubeFace(std::uint32_t face) = 0;

    std::uint32_t getClearColor() const { return clearColour_; }
    float getClearDepth() const { return clearDepth_; }
    std::uint32_t getClearStencil() const { return clearStencil_; }
    // Selections of a target without surfaces.
    int selectCount() const { return selects_; }

protected:
    std::uint32_t clearColour_ = 0xFFFFFFFFu;
    float clearDepth_ = 1.0f;
    std::uint32_t clearStencil_ = 0;
    float minZ_ = 0.0f;
    float maxZ_ = 1.0f;
    int selects_ = 0;
};

class RenderTargetDx : public RenderTarget, public IHW3DFocus {
public:
    RenderTargetDx() = default;
    ~RenderTargetDx() override;
    RenderTargetDx(const RenderTargetDx&) = delete;
    RenderTargetDx& operator=(const RenderTargetDx&) = delete;

    // A plain render-target surface; codes 1, 2, 3, 6 and 7 only.
    bool initSurface(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint32_t depthKind,
                     std::uint32_t multiSample);
    // A render-target texture (a cube of edge `width` with `cube`); code 0
    // is allowed (a depth-only target).
    bool initTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint32_t depthKind,
                     bool cube);
    // Takes the device's render target 0 and depth-stencil surface.
    void initFromBackBuffer();
    void releaseSurfaces();

    TextureDx* getColorTexture() override { return colourTexture_.get(); }
    TextureDx* getDepthTexture() override { return depthTexture_.get(); }
    std::uint32_t getWidth() const override { return width_; }
    std::uint32_t getHeight() const override { return height_; }
    void select(int index, bool force) override;
    void select(const Viewport& viewport, int index, bool force) override;
    void setViewport(const Viewport& viewport) override;
    Viewport getViewport() const override { return viewport_; }
    void clear(std::uint32_t flags) override;
    bool saveToFile(const char16_t* path) override;
    std::uint32_t getFormat() const override { return format_; }
    void* lockPixels(std::uint32_t& pitch) override;
    void unlockPixels() override;
    bool isCube() const override { return cube_; }
    void setCubeFace(std::uint32_t face) override;
    // Has no use in this layer; answers false.
    bool reserved(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return false; }

    // The pixels of `source` copied to a system-memory surface (kept in
    // `staging`, locked read-only); null when that fails.
    void* lockTarget(platform::IDirect3DSurface9* source, platform::IDirect3DSurface9*& staging,
                     std::uint32_t& pitch);

    bool isCleared() const { return cleared_; }
    // The manager's frame start: cleared exactly when there is nothing to
    // clear (no depth buffer).
    void resetCleared() { cleared_ = depth_ == nullptr; }
    platform::IDirect3DSurface9* colourSurface() const { return colour_; }
    platform::IDirect3DSurface9* depthSurface() const { return depth_; }
    std::uint32_t depthKind() const { return depthKind_; }

private:
    void onDeviceLost(bool all) override;
    void onDeviceReset() override;
    bool initZBuffer(std::uint32_t width, std::uint32_t height, std::uint32_t kind, std::uint32_t multiSample);
    void takeColourSurface();
    void reset(std::uint32_t width, std::uint32_t height);

    platform::IDirect3DSurface9* colour_ = nullptr;
    platform::IDirect3DSurface9* depth_ = nullptr;
    std::unique_ptr<TextureDx> colourTexture_;
    std::unique_ptr<TextureDx> depthTexture_;
    std::uint32_t width_ = 0, height_ = 0;
    Viewport viewport_;
    std::uint32_t format_ = FORMAT_RT_NONE;
    std::uint32_t depthKind_ = DEPTH_NONE;
    std::uint32_t multiSample_ = 0;
    bool recreate_ = true;
    bool cube_ = false;
    bool surface_ = false;
    bool cleared_ = false;
    std::uint32_t cubeFace_ = 0;
    platform::IDirect3DSurface9* staging_ = nullptr;
};

}  // namespace hw3d
