/*
 * Builds the single texture of an interface image. CreateAndLoadTexture asks the registry for the
 * image's pieces one by one, creates a 32-bit texture of the natural size at the first, and has
 * place_piece copy or decode each rectangle from its sheet page into it. A name without pieces is
 * taken as a file name and loaded through a canvas instead. The handle in m_Texture is the state
 * shared by all methods: null means there is nothing to bind, and deviceReset then builds again.
 */
#include "engine/gui/gui_texture.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_device.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/image/bitmap.h"
#include "engine/zv/log.h"

#include <cmath>
#include <cstring>

namespace gui_whole_texture_impl {

// The block format decode_dxt_rect takes for a page format, or 0.
std::uint32_t dxt_format(platform::D3DFORMAT format) {
    // The 0 for other formats is what place_piece tests to refuse a page; DXT2 and DXT4 are among
    // those refused.
    switch (format) {
        case platform::D3DFMT_DXT1: return servlib::dxt_format_dxt1;
        case platform::D3DFMT_DXT3: return servlib::dxt_format_dxt3;
        case platform::D3DFMT_DXT5: return servlib::dxt_format_dxt5;
        default: return 0;
    }
}

const char* page_name(D3DManagedTexture_c* page) {
    // The cast gives null for a null page as well as for a page of another type, so the warning
    // can be written in both cases.
    auto* lib = dynamic_cast<gui_lib_texture_c*>(page);
    return lib != nullptr ? lib->name().c_str() : "(no page)";
}

void warn_piece(const char* image, std::int32_t index, D3DManagedTexture_c* page, const char* why) {
    ZV_LOG(zv::LOG_WARNING, u"QXE", u"gui_texture_c::CreateAndLoadTexture",
           u"interface image " << zv::Ansi{image} << u" piece " << index << u" on page " << zv::Ansi{page_name(page)}
                               << u": " << zv::Ansi{why});
}

}  // namespace gui_whole_texture_impl

namespace gui_texture_impl {

// A fraction of a side to a whole pixel, halves to even; a value that is no
// pixel position gives -1 (the piece is then refused).
std::int32_t to_pixel(std::int32_t side, float fraction) {
    // A side of 256 and a fraction of 0.25 give 64; 5 and 0.5 give 2.5, which goes to 2. A
    // slightly negative product such as -0.4 rounds to negative zero, passes the test below and
    // becomes 0. The upper limit keeps the cast within 32 bits.
    const double v = std::nearbyint(static_cast<double>(side) * static_cast<double>(fraction));
    return std::isfinite(v) && v >= 0.0 && v <= 1e9 ? static_cast<std::int32_t>(v) : -1;
}

// Copies without scaling: the rectangle keeps its size in texels, and only its position comes from
// the fractions in geom_pos. Both rectangles are checked before any byte is written, with sums in
// 64 bits so that large offsets cannot wrap. On false, why names the reason and the image is
// unchanged.
bool place_piece(const gui_picture_piece_s& piece, const platform::D3DSURFACE_DESC& page_desc,
                 const std::uint8_t* page_bits, std::int32_t page_pitch, std::uint8_t* bits, std::int32_t pitch,
                 std::int32_t image_w, std::int32_t image_h, const char*& why) {
    const std::int32_t x = piece.in_tex_pos[0], y = piece.in_tex_pos[1];
    const std::int32_t w = piece.in_tex_size[0], h = piece.in_tex_size[1];
    const auto page_w = static_cast<std::int64_t>(page_desc.Width), page_h = static_cast<std::int64_t>(page_desc.Height);
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + static_cast<std::int64_t>(w) > page_w ||
        y + static_cast<std::int64_t>(h) > page_h) {
        why = "rectangle outside its page";
        return false;
    }
    const std::int32_t col = to_pixel(image_w, piece.geom_pos[0]);
    const std::int32_t row = to_pixel(image_h, piece.geom_pos[1]);
    if (col < 0 || row < 0 || col + static_cast<std::int64_t>(w) > image_w ||
        row + static_cast<std::int64_t>(h) > image_h) {
        why = "piece outside its image";
        return false;
    }
    // The destination has 4 bytes per pixel whatever the page's format, so this address serves
    // both the plain copy and the block decoder.
    std::uint8_t* dst = bits + static_cast<std::ptrdiff_t>(row) * pitch + static_cast<std::ptrdiff_t>(col) * 4;
    switch (page_desc.Format) {
        case platform::D3DFMT_A8R8G8B8:
        case platform::D3DFMT_X8R8G8B8:
            for (std::int32_t r = 0; r < h; ++r) {
                const std::uint8_t* src = page_bits + static_cast<std::ptrdiff_t>(y + r) * page_pitch +
                                          static_cast<std::ptrdiff_t>(x) * 4;
                std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(r) * pitch;
                std::memcpy(out, src, static_cast<std::size_t>(w) * 4);
                // The fourth byte of an X8 page carries no alpha, but the destination reads it as
                // alpha, so it is set to opaque.
                if (page_desc.Format == platform::D3DFMT_X8R8G8B8)
                    for (std::int32_t c = 0; c < w; ++c) out[c * 4 + 3] = 0xFF;
            }
            return true;
        default:
            if (const std::uint32_t dxt = gui_whole_texture_impl::dxt_format(page_desc.Format)) {
                servlib::decode_dxt_rect(dst, pitch, w, h, x, y, page_bits, page_pitch, dxt);
                return true;
            }
            why = "page format is neither 32-bit nor DXT1, DXT3 or DXT5";
            return false;
    }
}

}  // namespace gui_texture_impl

// The object is returned even when nothing could be loaded; the caller has to look at its handle
// or at get_texture.
gui_texture_c* gui_texture_c::create(const char* name) {
    auto* t = new gui_texture_c(name);
    t->CreateAndLoadTexture();
    return t;
}

void gui_texture_c::CreateAndLoadTexture() {
    using namespace gui_whole_texture_impl;
    using gui_texture_impl::place_piece;
    if (m_Texture.pHandle != nullptr) RenderReleaseTexture(&m_Texture);
    std::int32_t found = 0;
    // found counts the pieces the registry knows, including those that fail to copy. One bad piece
    // therefore leaves a gap but does not stop the others.
    for (;; ++found) {
        gui_picture_piece_s* piece =
            gui_texture_manager != nullptr ? gui_texture_manager->get_piece(name_.c_str(), found) : nullptr;
        if (piece == nullptr) break;
        // The size is needed only once, and it comes from the image's first piece. If a side is 0
        // or creation fails, the handle stays null.
        if (found == 0) {
            u_extent = v_extent = 1.0f;
            gui_texture_manager->find_texture(name_.c_str(), image_width, image_height);
            platform::IDirect3DTexture9* texture = nullptr;
            if (image_width > 0 && image_height > 0 &&
                _renderCreateTexture(static_cast<std::uint32_t>(image_width), static_cast<std::uint32_t>(image_height),
                                     1, 0, platform::D3DFMT_A8R8G8B8, platform::D3DPOOL_MANAGED, &texture, __FILE__,
                                     "gui_texture_c::CreateAndLoadTexture", 51) == platform::D3D_OK) {
                m_Texture.pHandle = texture;
                _sizeX = image_width;
                _sizeY = image_height;
                _sizeZ = 1;
                m_iFormat = platform::D3DFMT_A8R8G8B8;
                _numLod = 1;
                m_Texture.size = GetSize();
            }
        }
        // Without a target the loop only goes on counting, so found is above 0 and load_file is
        // not tried for a registered image.
        if (m_Texture.pHandle == nullptr) continue;
        // Every way out of this round below must call release to match. That lowers the use count
        // only; the sheet stays bound to the piece.
        piece->acquire();
        D3DManagedTexture_c* page = piece->texture;
        // The page's texture (loaded again when a loss took it).
        platform::IDirect3DTexture9* page_texture =
            page != nullptr && page->get_texture() != nullptr ? page->d3d_texture() : nullptr;
        platform::D3DSURFACE_DESC desc{};
        if (page_texture == nullptr || page_texture->GetLevelDesc(0, &desc) != platform::D3D_OK) {
            warn_piece(name_.c_str(), found, page, "page not loaded");
            piece->release();
            continue;
        }
        platform::D3DLOCKED_RECT dst{}, src{};
        // The target is locked afresh for each piece. Once this succeeds, all paths run on to the
        // unlock at the end of the round, even if locking the page fails.
        platform::HRESULT hr = m_Texture.pHandle->LockRect(0, &dst, nullptr, 0);
        if (hr != platform::D3D_OK) {
            RenderDXAssert("m_Texture.pHandle->LockRect( 0, &dlr, NULL, 0 )", __FILE__, 55, hr, -1, -1);
            piece->release();
            continue;
        }
        hr = page_texture->LockRect(0, &src, nullptr, platform::D3DLOCK_READONLY);
        if (hr != platform::D3D_OK) {
            RenderDXAssert("ptb->tex()->GetD3DTexture().pHandle->LockRect( 0, &slr, NULL, 0 )", __FILE__, 56, hr, -1,
                           -1);
        } else {
            const char* why = "";
            if (!place_piece(*piece, desc, static_cast<const std::uint8_t*>(src.pBits), src.Pitch,
                             static_cast<std::uint8_t*>(dst.pBits), dst.Pitch, image_width, image_height, why))
                warn_piece(name_.c_str(), found, page, why);
            hr = page_texture->UnlockRect(0);
            if (hr != platform::D3D_OK)
                RenderDXAssert("ptb->tex()->GetD3DTexture().pHandle->UnlockRect(0)", __FILE__, 81, hr, -1, -1);
        }
        hr = m_Texture.pHandle->UnlockRect(0);
        if (hr != platform::D3D_OK) RenderDXAssert("m_Texture.pHandle->UnlockRect(0)", __FILE__, 82, hr, -1, -1);
        piece->release();
    }
    // Reached with 0 when there is no registry or the name has no pieces in it.
    if (found == 0) load_file();
}

bool gui_texture_c::load_file() {
    if (name_.empty()) return false;
    File_c* file = FileOpenByName(name_.c_str());
    if (file == nullptr) return false;
    pb_canva_c* canvas = file->GetData() != nullptr && file->GetSize() != 0
                             ? pb_canva_c::create(file->GetData(), static_cast<std::uint32_t>(file->GetSize()), nullptr)
                             : nullptr;
    FileClose(file);
    // The result is null when the file did not decode or the canvas has another kind of texture;
    // the canvas is still released below.
    auto* made = canvas != nullptr ? dynamic_cast<RenderTexture_c*>(canvas->get_texture()) : nullptr;
    if (made != nullptr && made->m_pTexture.pHandle != nullptr) {
        // The canvas gives its texture up.
        m_Texture = made->m_pTexture;
        // Emptying the canvas's handle leaves this object as the sole holder, so releasing the
        // canvas does not take the texture with it. The sizes and format must be read before that
        // release.
        made->m_pTexture = RenderTextureHandle_t{};
        image_width = _sizeX = canvas->tex_width();
        image_height = _sizeY = canvas->tex_height();
        _sizeZ = 1;
        m_iFormat = static_cast<platform::D3DFORMAT>(canvas->format());
        _numLod = 1;
        u_extent = v_extent = 1.0f;
    }
    if (canvas != nullptr) RenderReleaseObject(canvas);
    return m_Texture.pHandle != nullptr;
}

void gui_texture_c::deviceReset() {
    // A texture that still has its handle is kept as it is; only a missing one is built again,
    // from the pieces or the file.
    if (m_Texture.pHandle == nullptr) CreateAndLoadTexture();
}

void gui_texture_c::SetTexture(std::int32_t stage) {
    if (m_Texture.pHandle != nullptr) bind_sharp(stage);
}

// Does not try to load: a missing texture is reported on each call and null is returned, so
// callers must test the result.
RenderTextureObject_c* gui_texture_c::get_texture() {
    if (m_Texture.pHandle == nullptr) {
        gui_report_missing_texture(name_);
        return nullptr;
    }
    return this;
}
