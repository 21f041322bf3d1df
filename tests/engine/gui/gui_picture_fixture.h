// Pictures on a started render device (the null device's call log, or the
// OpenGL device) with the sample registry: a frame that draws them, a
// texture made from texels the test gives, and the vertices of the last
// quads drawn.
#pragma once

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/render/draw.h"
#include "engine/qvt/render/render_resources.h"
#include "tests/engine/gui/gui_registry_fixture.h"
#include "tests/engine/qvt/render/render_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace gui_test {

// A texture of the test's texels, for pieces of the test's own.
class memory_texture_c : public hw3d::RenderObject, public D3DManagedTexture_c {
public:
    memory_texture_c(std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& argb) : w_(w), h_(h) {
        texture_ = RenderCreateTexture(w, h, platform::D3DFMT_A8R8G8B8,
                                       reinterpret_cast<const std::uint8_t*>(argb.data()), platform::D3DPOOL_MANAGED,
                                       1, 1);
    }
    ~memory_texture_c() override { RenderReleaseObject(texture_); }
    void deviceLost(bool) override {}
    void deviceReset() override {}
    hw3d::RenderObject* get_owner() override { return this; }
    RenderTextureObject_c* get_texture() override { return texture_; }
    std::int32_t tex_width() const override { return w_; }
    std::int32_t tex_height() const override { return h_; }

private:
    std::int32_t w_, h_;
    RenderTexture_c* texture_ = nullptr;
};

// A piece showing the rectangle (sx, sy, sw, sh) of a texture.
inline std::unique_ptr<gui_picture_piece_s> memory_piece(std::int32_t tw, std::int32_t th,
                                                          const std::vector<std::uint32_t>& argb, std::int32_t sx,
                                                          std::int32_t sy, std::int32_t sw, std::int32_t sh) {
    auto p = std::make_unique<gui_picture_piece_s>();
    p->texture = new memory_texture_c(tw, th, argb);
    p->texture_size[0] = tw;
    p->texture_size[1] = th;
    p->in_tex_pos[0] = sx;
    p->in_tex_pos[1] = sy;
    p->in_tex_size[0] = sw;
    p->in_tex_size[1] = sh;
    return p;
}

// A 32-bit top-down TGA of the texels (the image loader reads it under any
// file name).
inline std::string tga(std::int32_t w, std::int32_t h, const std::vector<std::uint32_t>& argb) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = static_cast<char>(w & 0xFF);
    out[13] = static_cast<char>(w >> 8);
    out[14] = static_cast<char>(h & 0xFF);
    out[15] = static_cast<char>(h >> 8);
    out[16] = 32;
    out[17] = 0x28;
    for (std::uint32_t t : argb)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((t >> (8 * i)) & 0xFF));
    return out;
}

template <class Base>
class PictureFixture : public Base {
protected:
    // Files the registry or the pictures read are written before start().
    void start_device(std::int32_t w, std::int32_t h) {
        ASSERT_TRUE(folder.start_files());
        ASSERT_TRUE(this->start(w, h, true));
        DrawCreateBuffers();
        const RenderMode_t* m = RenderGetVideoMode();
        gui_set_virtual_resolution(m->viewWidth, m->viewHeight);
        gui_update_projection();
        gui_texture_manager_c::start(false);
        started_ = true;
    }
    void finish() {
        frame.reset();
        gui_texture_manager_c::stop();
        if (started_) DrawReleaseBuffers();
        started_ = false;
    }
    // The vertices of the last n written.
    static std::vector<DrawVertex_t> last_vertices(std::int32_t n) {
        RenderVertexBuffer_c* vb = DrawGetBatchBuffer(DrawGetBufferIndex());
        std::vector<DrawVertex_t> out;
        if (vb == nullptr) return out;
        const std::vector<std::uint8_t> bytes = platform::d3d9null::read_back(vb->m_pBuffer);
        const std::int32_t end = DrawGetWritePosition();
        for (std::int32_t i = end - n; i < end; ++i) {
            DrawVertex_t v{};
            if (i < 0) continue;
            std::memcpy(&v, bytes.data() + static_cast<std::size_t>(i) * sizeof v, sizeof v);
            out.push_back(v);
        }
        return out;
    }
    gui_picture_c* add_picture(float px, float py, float pw, float ph) {
        auto* p = new gui_picture_c(false);
        p->set_position(px, py);
        p->set_size(pw, ph);
        p->set_owner_frame(frame.get());
        frame->add_object(p, true);
        return p;
    }

    RegistryFolder folder;
    std::unique_ptr<gui_frame_c> frame = std::make_unique<gui_frame_c>();
    bool started_ = false;
};

}  // namespace gui_test
