#include "engine/gui/gui_texture.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "platform/d3d9/d3dx_image.h"

// ---- D3DManagedTexture_c ----------------------------------------------------------------

void D3DManagedTexture_c::bind(std::int32_t stage) {
    if (RenderTextureObject_c* t = render_texture()) t->SetTexture(stage);
}

std::uint8_t* D3DManagedTexture_c::lock_level0(std::int32_t& pitch, bool read_only) {
    auto* t = dynamic_cast<RenderTexture_c*>(render_texture());
    if (t == nullptr || t->texture() == nullptr) return nullptr;
    platform::D3DLOCKED_RECT locked{};
    const platform::HRESULT hr = t->texture()->LockRect(0, &locked, nullptr, read_only ? platform::D3DLOCK_READONLY : 0);
    if (hr != platform::D3D_OK) {
        RenderDXAssert("ptb->tex()->GetD3DTexture().pHandle->LockRect( 0, &slr, NULL, 0 )", "gui_picture", __LINE__,
                       hr, -1, -1);
        return nullptr;
    }
    pitch = locked.Pitch;
    return static_cast<std::uint8_t*>(locked.pBits);
}

void D3DManagedTexture_c::unlock_level0() {
    auto* t = dynamic_cast<RenderTexture_c*>(render_texture());
    if (t == nullptr || t->texture() == nullptr) return;
    const platform::HRESULT hr = t->texture()->UnlockRect(0);
    if (hr != platform::D3D_OK) RenderDXAssert("ptb->tex()->GetD3DTexture().pHandle->UnlockRect( 0 )", "gui_picture", __LINE__, hr, -1, -1);
}

// ---- gui_image_texture_c ----------------------------------------------------------------

gui_image_texture_c::~gui_image_texture_c() { RenderReleaseObject(texture_); }

RenderTextureObject_c* gui_image_texture_c::render_texture() { return texture_; }

bool gui_image_texture_c::make_texture(const void* data, std::uint32_t size) {
    platform::D3DXIMAGE_INFO info{};
    std::vector<std::uint32_t> argb;
    if (data == nullptr || !platform::D3DXDecodeImage(data, size, &info, &argb)) return false;
    width_ = static_cast<std::int32_t>(info.Width);
    height_ = static_cast<std::int32_t>(info.Height);
    RenderReleaseObject(texture_);
    texture_ = RenderCreateTexture(width_, height_, platform::D3DFMT_A8R8G8B8,
                                   reinterpret_cast<const std::uint8_t*>(argb.data()), platform::D3DPOOL_MANAGED, 1, 1);
    return true;
}

// ---- gui_lib_texture_c ------------------------------------------------------------------

gui_lib_texture_c* gui_lib_texture_c::create(const char* file_name) {
    File_c* file = FileOpenByName(file_name);
    if (file == nullptr) return nullptr;
    platform::D3DXIMAGE_INFO info{};
    const bool image = file->GetData() != nullptr &&
                       platform::D3DXGetImageInfoFromFileInMemory(file->GetData(), file->GetSize(), &info) ==
                           platform::D3D_OK;
    FileClose(file);
    if (!image) return nullptr;
    auto* t = new gui_lib_texture_c(file_name);
    t->width_ = static_cast<std::int32_t>(info.Width);
    t->height_ = static_cast<std::int32_t>(info.Height);
    return t;
}

void gui_lib_texture_c::add_use() {
    if (uses_++ == 0 && texture_ == nullptr && !tried_) {
        tried_ = true;  // a sheet that fails to decode is not read again
        if (File_c* file = FileOpenByName(name_.c_str())) {
            make_texture(file->GetData(), file->GetSize());
            FileClose(file);
        }
    }
}

void gui_lib_texture_c::drop_use() {
    if (uses_ > 0) --uses_;
}

// ---- pb_canva_c -------------------------------------------------------------------------

pb_canva_c* pb_canva_c::create(File_c* file, const char* name) {
    if (file == nullptr) return nullptr;
    auto* canvas = new pb_canva_c(name);
    if (!canvas->make_texture(file->GetData(), file->GetSize())) {
        RenderReleaseObject(canvas);
        return nullptr;
    }
    return canvas;
}

pb_canva_c* pb_canva_c::create(const void* data, std::uint32_t size, const char* name) {
    auto* canvas = new pb_canva_c(name);
    canvas->build(data, size);
    return canvas;
}

void pb_canva_c::build(const void* data, std::uint32_t size) {
    format_ = kFormat;
    if (data != nullptr && size != 0) {
        if (!make_texture(data, size)) {
            RenderReleaseObject(texture_);
            texture_ = nullptr;
            width_ = height_ = 0;
        }
        return;
    }
    const std::vector<std::uint32_t> blank(static_cast<std::size_t>(kBlankSize * kBlankSize), kBlankColour);
    width_ = height_ = kBlankSize;
    RenderReleaseObject(texture_);
    texture_ = RenderCreateTexture(kBlankSize, kBlankSize, platform::D3DFMT_A8R8G8B8,
                                   reinterpret_cast<const std::uint8_t*>(blank.data()), platform::D3DPOOL_MANAGED, 1, 1);
}

void pb_canva_c::restore() {
    if (texture_ != nullptr || name_.empty()) return;
    if (File_c* file = FileOpenByName(name_.c_str())) {
        build(file->GetData(), file->GetSize());
        FileClose(file);
    }
}

// ---- gui_texture_slots_c ----------------------------------------------------------------

gui_texture_slots_c::~gui_texture_slots_c() {
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) RenderReleaseObject(*it);
}

void gui_texture_slots_c::create_if_absent(std::int32_t index, const char* file_name) {
    if (index < 0) return;
    if (static_cast<std::size_t>(index) >= slots_.size()) slots_.resize(static_cast<std::size_t>(index) + 1, nullptr);
    if (slots_[static_cast<std::size_t>(index)] == nullptr)
        slots_[static_cast<std::size_t>(index)] = gui_lib_texture_c::create(file_name);
}

gui_lib_texture_c* gui_texture_slots_c::at(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= slots_.size()) return nullptr;
    return slots_[static_cast<std::size_t>(index)];
}

gui_lib_texture_c* gui_texture_slots_c::acquire(std::int32_t index) {
    gui_lib_texture_c* t = at(index);
    if (t != nullptr) t->add_use();
    return t;
}

void gui_texture_slots_c::release(std::int32_t index) {
    if (gui_lib_texture_c* t = at(index)) t->drop_use();
}
