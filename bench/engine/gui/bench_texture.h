// A 64 x 64 grey texture the gui benchmarks' picture pieces share.
#pragma once

#include "engine/gui/gui_picture.h"
#include "engine/qvt/render/render_resources.h"

#include <cstdint>
#include <vector>

// Wraps one texture of opaque grey texels in the interfaces a picture piece's texture needs. The
// constructor creates the texture and the destructor releases it, while the object itself is
// shared by reference count.
class GuiBenchTexture : public hw3d::RenderObject, public D3DManagedTexture_c {
public:
    GuiBenchTexture() {
        std::vector<std::uint32_t> texels(64 * 64, 0xFF808080u);
        texture_ = RenderCreateTexture(64, 64, platform::D3DFMT_A8R8G8B8,
                                       reinterpret_cast<const std::uint8_t*>(texels.data()), platform::D3DPOOL_MANAGED,
                                       1, 1);
    }
    ~GuiBenchTexture() override { RenderReleaseObject(texture_); }
    // Direct3D 9 restores managed-pool textures itself after a reset, so neither callback has work
    // to do.
    void deviceLost(bool) override {}
    void deviceReset() override {}
    hw3d::RenderObject* get_owner() override { return this; }
    RenderTextureObject_c* get_texture() override { return texture_; }
    std::int32_t tex_width() const override { return 64; }
    std::int32_t tex_height() const override { return 64; }

private:
    RenderTexture_c* texture_ = nullptr;
};
