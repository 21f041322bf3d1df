#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_texture.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/image/bitmap.h"

gui_texture_c* gui_texture_c::create(const char* name) {
    auto* t = new gui_texture_c(name);
    t->CreateAndLoadTexture();
    return t;
}

gui_texture_c::~gui_texture_c() {
    RenderReleaseObject(texture_);
}

void gui_texture_c::CreateAndLoadTexture() {
    RenderReleaseObject(texture_);
    texture_ = nullptr;
    image_width = image_height = 0;
    if (name_.empty()) return;
    // The image's pieces (or the file) put together at the natural size.
    gui_picture_c picture(false);
    servlib::bitmap_c pixels;
    if (!picture.SetTextureByName(name_.c_str(), true, false) || !picture.copy_to_bitmap(pixels)) return;
    if (pixels.width() <= 0 || pixels.height() <= 0 || pixels.pitch() != pixels.width() * 4) return;
    texture_ = RenderCreateTexture(pixels.width(), pixels.height(), platform::D3DFMT_A8R8G8B8, pixels.bits(),
                                   platform::D3DPOOL_MANAGED, 1, 1);
    if (texture_ == nullptr) return;
    image_width = pixels.width();
    image_height = pixels.height();
    u_extent = v_extent = 1.0f;
}

RenderTextureObject_c* gui_texture_c::render_texture() {
    return texture_;
}
