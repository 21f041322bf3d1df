/*
 * Loads, holds and binds the Direct3D 9 textures that gui widgets draw from, and opens their
 * texels to direct reading and writing. An interface page owns its device texture and keeps the
 * format of its file, while an image canvas decodes to 32-bit ARGB and wraps a separate texture
 * object. Both bind through one helper, which skips a stage that already holds the object. A page
 * with a null handle loads itself at the next reset, bind or texture access; a canvas waits for a
 * call to restore. The slot table owns pages by index and passes use counts on to them.
 */
#include "engine/gui/gui_texture.h"

#include "engine/gui/gui_font_texture.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/qvt/render/state_cache.h"
#include "engine/servlib/servlib.h"
#include "engine/zv/log.h"
#include "platform/d3d9/d3dx_image.h"

#include <algorithm>
#include <bit>
#include <cstdio>

// ---- shared helpers ----------------------------------------------------------------------

// ---- gui_device_texture_c ---------------------------------------------------------------

gui_device_texture_c::~gui_device_texture_c() {
    if (m_Texture.pHandle != nullptr) RenderReleaseTexture(&m_Texture);
}

void gui_device_texture_c::deviceLost(bool all) {
    // On a plain loss the handle stays set, so the next reset reads no file. After a forced one it
    // has to read null, because the load-on-demand tests of the page look at nothing else.
    if (all && m_Texture.pHandle != nullptr) RenderReleaseTexture(&m_Texture);
}

namespace {

// Interface textures bind at their sharpest: a stage that does not hold
// the object yet gets the mipmap LOD bias -4. False: nothing to bind (a
// stage out of range, or the object is bound there already).
bool gui_claim_stage_sharp(const RenderTextureObject_c* object, std::int32_t stage) {
    if (stage < 0 || stage >= 16 || RenderGetBoundTexture(stage) == object) return false;
    // Sampler states travel as 32-bit integers, so the bits of the float are passed unchanged:
    // -4.0f goes in as 0xC0800000. A numeric conversion would hand over a different bias.
    GfxDevice_SetSamplerState(static_cast<std::uint32_t>(stage), platform::D3DSAMP_MIPMAPLODBIAS,
                              std::bit_cast<std::uint32_t>(-4.0f));
    return true;
}

}  // namespace

void gui_device_texture_c::bind_sharp(std::int32_t stage) {
    // The claim is made for this object, not for the raw handle, so two objects never count as the
    // same binding. A null handle is passed on as well.
    if (gui_claim_stage_sharp(this, stage)) bindThrough(stage, m_Texture.pHandle);
}

void gui_report_missing_texture(const std::string& name) {
    static std::vector<std::string> reported;
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".png") != 0) return;
    if (std::find(reported.begin(), reported.end(), name) != reported.end()) return;
    // The name is recorded before the box is shown, so a further request for the same texture
    // while the box is open adds no second one.
    reported.push_back(name);
    servlib::message_box("Texture '%s' not found", name.c_str());
}

// ---- D3DManagedTexture_c ----------------------------------------------------------------

void D3DManagedTexture_c::bind(std::int32_t stage) {
    if (RenderTextureObject_c* t = get_texture()) t->SetTexture(stage);
}

// Going through get_texture may trigger a load. The cast gives null for a texture object that is
// not a RenderTexture_c; gui_device_texture_c overrides this method and returns its handle without
// loading.
platform::IDirect3DTexture9* D3DManagedTexture_c::d3d_texture() {
    auto* t = dynamic_cast<RenderTexture_c*>(get_texture());
    return t != nullptr ? t->texture() : nullptr;
}

// ---- gui_locked_rect_s ---------------------------------------------------------------

gui_locked_rect_s::~gui_locked_rect_s() {
    if (bits != nullptr) unlock(level_);
}

bool gui_locked_rect_s::lock(platform::IDirect3DTexture9* texture, std::uint32_t level) {
    return lock_level(texture, nullptr, level);
}

bool gui_locked_rect_s::lock_rect(platform::IDirect3DTexture9* texture, const platform::RECT& rect,
                                  std::uint32_t level) {
    return lock_level(texture, &rect, level);
}

bool gui_locked_rect_s::lock_level(platform::IDirect3DTexture9* texture, const platform::RECT* rect,
                                   std::uint32_t level) {
    // A record holds one lock at a time. The earlier one is given back before anything is checked,
    // so a call that fails also leaves the record unlocked.
    if (bits != nullptr) unlock(level_);
    if (texture == nullptr) return false;
    platform::D3DSURFACE_DESC desc{};
    if (texture->GetLevelDesc(level, &desc) != platform::D3D_OK) return false;
    std::int32_t w = static_cast<std::int32_t>(desc.Width);
    std::int32_t h = static_cast<std::int32_t>(desc.Height);
    // A rectangle is clipped to the level before it is locked.
    platform::RECT clipped{};
    // Right and bottom are clamped against the clipped left and top, so the size cannot become
    // negative. On a level 64 wide, a rectangle from -5 to 70 becomes 0 to 64 and w is 64. Column
    // 0 of the record is the clipped left edge, so a caller whose rectangle began at -5 has to
    // skip its first five source columns itself.
    if (rect != nullptr) {
        clipped.left = std::clamp<std::int32_t>(rect->left, 0, w);
        clipped.top = std::clamp<std::int32_t>(rect->top, 0, h);
        clipped.right = std::clamp<std::int32_t>(rect->right, clipped.left, w);
        clipped.bottom = std::clamp<std::int32_t>(rect->bottom, clipped.top, h);
        w = clipped.right - clipped.left;
        h = clipped.bottom - clipped.top;
    }
    platform::D3DLOCKED_RECT locked{};
    const platform::HRESULT hr = texture->LockRect(level, &locked, rect != nullptr ? &clipped : nullptr, 0);
    if (hr != platform::D3D_OK) {
        RenderDXAssert(rect != nullptr ? "tex.pHandle->LockRect(level,&dlr,rect,0)"
                                       : "tex.pHandle->LockRect(level,&dlr,NULL,0)",
                       __FILE__, __LINE__, hr, -1, -1);
        return false;
    }
    // The record is filled in only after the lock has succeeded. Until then bits is null, which is
    // what keeps the destructor from unlocking a level that was never locked.
    texture_ = texture;
    level_ = level;
    width = w;
    height = h;
    // Four bytes a texel for A8R8G8B8 and X8R8G8B8, and for anything else.
    bytes_per_pixel = 4;
    pitch = locked.Pitch;
    bits = static_cast<std::uint8_t*>(locked.pBits);
    row = bits;
    return true;
}

void gui_locked_rect_s::next_row() {
    if (row == nullptr) return;
    // Rows are pitch bytes apart, which can be more than width * 4. With height 2 and pitch 256
    // the row offsets are 0 and 256; the next step reaches 512, the end, and row becomes null.
    // Further calls then do nothing.
    row += pitch;
    if (row >= bits + static_cast<std::ptrdiff_t>(height) * pitch) row = nullptr;
}

void gui_locked_rect_s::blend_pixel(std::int32_t column, std::uint32_t argb) {
    // Columns outside the locked width and calls past the last row are dropped, so a caller may
    // draw a shape that overhangs the rectangle without clipping it first.
    if (row == nullptr || column < 0 || column >= width) return;
    auto* texel = reinterpret_cast<std::uint32_t*>(row) + column;
    *texel = gui_font_texture_c::blend_texel(*texel, argb);
}

void gui_locked_rect_s::unlock(std::uint32_t level) {
    if (texture_ == nullptr || bits == nullptr) return;
    const platform::HRESULT hr = texture_->UnlockRect(level);
    if (hr != platform::D3D_OK) RenderDXAssert("tex.pHandle->UnlockRect(level)", __FILE__, __LINE__, hr, -1, -1);
    // Cleared even when the unlock was reported as failed, so neither the destructor nor the next
    // lock tries it a second time.
    bits = nullptr;
    row = nullptr;
    texture_ = nullptr;
}

// Nothing records this lock: unlock_level0 asks d3d_texture again, so the texture must not be
// released or reloaded between the two calls. When null is returned, pitch is left as it was and
// there is nothing to unlock.
std::uint8_t* D3DManagedTexture_c::lock_level0(std::int32_t& pitch, bool read_only) {
    platform::IDirect3DTexture9* texture = d3d_texture();
    if (texture == nullptr) return nullptr;
    platform::D3DLOCKED_RECT locked{};
    const platform::HRESULT hr = texture->LockRect(0, &locked, nullptr, read_only ? platform::D3DLOCK_READONLY : 0);
    if (hr != platform::D3D_OK) {
        RenderDXAssert("ptb->tex()->GetD3DTexture().pHandle->LockRect( 0, &slr, NULL, 0 )", "gui_picture", __LINE__,
                       hr, -1, -1);
        return nullptr;
    }
    pitch = locked.Pitch;
    return static_cast<std::uint8_t*>(locked.pBits);
}

void D3DManagedTexture_c::unlock_level0() {
    platform::IDirect3DTexture9* texture = d3d_texture();
    if (texture == nullptr) return;
    const platform::HRESULT hr = texture->UnlockRect(0);
    if (hr != platform::D3D_OK) RenderDXAssert("ptb->tex()->GetD3DTexture().pHandle->UnlockRect( 0 )", "gui_picture", __LINE__, hr, -1, -1);
}

// ---- gui_image_texture_c ----------------------------------------------------------------

gui_image_texture_c::~gui_image_texture_c() { RenderReleaseObject(texture_); }

RenderTextureObject_c* gui_image_texture_c::get_texture() { return texture_; }

bool gui_image_texture_c::make_texture(const void* data, std::uint32_t size) {
    platform::D3DXIMAGE_INFO info{};
    std::vector<std::uint32_t> argb;
    // Decoding happens before anything is changed, so bad data leaves the previous texture and
    // size in place. A caller that wants them gone has to clear them, as pb_canva_c::build does.
    if (data == nullptr || !platform::D3DXDecodeImage(data, size, &info, &argb)) return false;
    width_ = static_cast<std::int32_t>(info.Width);
    height_ = static_cast<std::int32_t>(info.Height);
    RenderReleaseObject(texture_);
    texture_ = RenderCreateTexture(width_, height_, platform::D3DFMT_A8R8G8B8,
                                   reinterpret_cast<const std::uint8_t*>(argb.data()), platform::D3DPOOL_MANAGED, 1, 1);
    return true;
}

// ---- gui_lib_texture_c ------------------------------------------------------------------

gui_lib_texture_c::gui_lib_texture_c(const char* name) : name_(name != nullptr ? name : "") {
    // Starting values only; LoadTexture replaces the format with that of the file.
    m_iFormat = platform::D3DFMT_A8R8G8B8;
    _numLod = 1;
}

gui_lib_texture_c* gui_lib_texture_c::create(const char* file_name) {
    if (file_name == nullptr || !FileExists(file_name)) return nullptr;
    auto* page = new gui_lib_texture_c(file_name);
    // The result is not needed here: a page that failed to load is still returned and tries again
    // when it is next used.
    page->LoadTexture();
    return page;
}

bool gui_lib_texture_c::LoadTexture() {
    std::printf("Loading interface texture: %s\n", name_.c_str());
    std::fflush(stdout);
    File_c* file = FileOpenByName(name_.c_str());
    if (file == nullptr) return false;
    const void* data = file->GetData();
    const auto size = static_cast<platform::UINT>(file->GetSize());
    platform::D3DXIMAGE_INFO info{};
    const platform::HRESULT hr = platform::D3DXGetImageInfoFromFileInMemory(data, size, &info);
    if (hr != platform::D3D_OK)
        RenderDXAssert("D3DXGetImageInfoFromFileInMemory(f->pData, f->iLength, &imgInfo)", "gui_lib_texture", 39, hr,
                       -1, -1);
    // The smallest page a block-compressed texture can hold.
    _sizeX = std::max<std::int32_t>(static_cast<std::int32_t>(info.Width), 4);
    _sizeY = std::max<std::int32_t>(static_cast<std::int32_t>(info.Height), 4);
    _sizeZ = 1;
    m_iFormat = info.Format;
    _numLod = 1;
    if (m_Texture.pHandle != nullptr) RenderReleaseTexture(&m_Texture);
    platform::IDirect3DTexture9* texture = nullptr;
    // A failed header read or a missing device is turned into an error code instead of an early
    // return, so both cases still reach the FileClose and the warning below.
    const platform::HRESULT made =
        hr != platform::D3D_OK || g_pD3DDevice == nullptr
            ? platform::D3DERR_INVALIDCALL
            : _renderCreateTextureFromMemory(g_pD3DDevice, data, size, static_cast<std::uint32_t>(_sizeX),
                                             static_cast<std::uint32_t>(_sizeY), 1, 0, info.Format,
                                             platform::D3DPOOL_MANAGED, platform::D3DX_FILTER_NONE,
                                             platform::D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture);
    // The file is closed only now because data points into its contents, which the texture
    // creation reads.
    FileClose(file);
    if (made != platform::D3D_OK || texture == nullptr) {
        ZV_LOG(zv::LOG_WARNING, u"QXE", u"gui_lib_texture_c::LoadTexture",
               u"unable to create gui_lib_texture_c texture: " << zv::Ansi{name_.c_str()});
        return false;
    }
    m_Texture.pHandle = texture;
    m_Texture.size = GetSize();
    return true;
}

void gui_lib_texture_c::deviceReset() {
    if (m_Texture.pHandle == nullptr) LoadTexture();
}

void gui_lib_texture_c::SetTexture(std::int32_t stage) {
    if (m_Texture.pHandle == nullptr) LoadTexture();
    bind_sharp(stage);
}

RenderTextureObject_c* gui_lib_texture_c::get_texture() {
    // A page without a texture tries its file again on each call; only the error box is limited to
    // once per name.
    if (m_Texture.pHandle == nullptr) LoadTexture();
    if (m_Texture.pHandle == nullptr) {
        gui_report_missing_texture(name_);
        return nullptr;
    }
    return this;
}

void gui_lib_texture_c::add_use() {
    if (m_Texture.pHandle == nullptr) return;
    // The use count is the priority of the device texture itself, so a page without a texture
    // counts nothing. Direct3D evicts managed textures of lower priority first, which favours
    // pages with many users.
    m_Texture.pHandle->SetPriority(m_Texture.pHandle->GetPriority() + 1);
    m_Texture.pHandle->PreLoad();
}

void gui_lib_texture_c::drop_use() {
    if (m_Texture.pHandle == nullptr) return;
    const platform::DWORD priority = m_Texture.pHandle->GetPriority();
    // The priority is unsigned, so taking one from 0 would wrap to the highest value.
    if (priority > 0) m_Texture.pHandle->SetPriority(priority - 1);
}

std::uint32_t gui_lib_texture_c::priority() const {
    return m_Texture.pHandle != nullptr ? m_Texture.pHandle->GetPriority() : 0;
}

// ---- pb_canva_c -------------------------------------------------------------------------

pb_canva_c* pb_canva_c::create(File_c* file, const char* name) {
    if (file == nullptr) return nullptr;
    auto* canvas = new pb_canva_c(name);
    // The file stays open here; closing it is left to the caller.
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
            // make_texture keeps an older texture when decoding fails, so it is dropped here and
            // the canvas ends up empty with size 0 x 0.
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

void pb_canva_c::bind(std::int32_t stage) {
    if (texture_ == nullptr) {
        // The stage is emptied, and no texture keeps a claim on it.
        RenderSetTexture(stage, nullptr);
        return;
    }
    // The claim is made for the inner texture, since that is the object SetTexture puts on the
    // stage, not the canvas.
    if (gui_claim_stage_sharp(texture_, stage)) texture_->SetTexture(stage);
}

void pb_canva_c::restore() {
    // A canvas that still has its texture is left alone, and one without a name has no file to
    // return to. If the file cannot be opened the canvas stays empty, and a later call may try
    // again.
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
    // Filling index 5 of an empty table grows it to six slots, with 0 to 4 null. A slot whose file
    // was not found also stays null, so a later call can still fill it.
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
    // This raises the priority of the page, not its reference count: the slot remains the owner,
    // and the pointer is good only as long as the table or another reference keeps the page. Each
    // acquire is paired with a release of the same index.
    if (t != nullptr) t->add_use();
    return t;
}

void gui_texture_slots_c::release(std::int32_t index) {
    if (gui_lib_texture_c* t = at(index)) t->drop_use();
}
