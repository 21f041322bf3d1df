/*
 * Encodes a D3D9 surface, or a rectangle of it, as a PNG held in a reference-counted memory blob.
 * The save function checks its arguments, allocates the work rows and libpng structures, and locks
 * the surface; the encoder then pulls texels through D3DXReadTexelRect a few rows at a time and
 * hands them to libpng. The libpng callbacks append the compressed bytes to a vector, which is
 * finally moved into the blob. Errors inside libpng leave the encoder by longjmp, so whatever
 * needs freeing is owned by the save function and released after the encoder has returned.
 */
#include "platform/d3d9/d3dx_save.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace platform {

namespace {

// Starts with one reference, which belongs to whoever receives the pointer. The destructor is
// private, so a blob can only live on the heap and ends through Release. The bytes are never
// resized after construction, so the buffer pointer stays valid until the last Release.
class D3dxBlob final : public ID3DXBuffer {
public:
    explicit D3dxBlob(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The count is copied to a local because the member no longer exists once the object has
        // deleted itself.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    void* GetBufferPointer() override { return bytes_.data(); }
    DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

private:
    ~D3dxBlob() override = default;
    std::vector<std::uint8_t> bytes_;
    ULONG references_ = 1;
};

// Decides between three and four output channels. DXT1 falls under the default, so a DXT1 surface
// is saved as RGB and the alpha of its decoded texels is dropped.
bool d3dx_save_format_has_alpha(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8L8:
        case D3DFMT_A8:
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5:
            return true;
        default:
            return false;
    }
}

struct d3dx_png_out_s {
    std::vector<std::uint8_t>* bytes;
};

// libpng calls this with pieces of any length as it compresses; appending them in call order
// yields the finished file.
void d3dx_png_write(png_structp png, png_bytep data, std::size_t n) {
    auto* out = static_cast<d3dx_png_out_s*>(png_get_io_ptr(png));
    out->bytes->insert(out->bytes->end(), data, data + n);
}

// The bytes are already in memory, so nothing needs flushing. An explicit empty function is still
// passed because libpng would otherwise fall back to its default flush, which treats the io
// pointer as a stdio FILE.
void d3dx_png_flush(png_structp) {}

// libpng requires that an error handler does not return. The jump lands at the setjmp in
// d3dx_png_encode, which then returns false.
void d3dx_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Replaces libpng's default handler, which prints warnings to stderr.
void d3dx_png_warning(png_structp, png_const_charp) {}

// What one save reads and where it puts it on the way.
struct d3dx_png_source_s {
    const void* bits;
    D3DFORMAT format;
    UINT pitch;
    RECT rect;
    bool alpha;
    std::uint32_t band_rows;  // rows read at once (bands start at multiples of it)
    std::uint32_t* band;      // band_rows rows of ARGB texels
    std::uint8_t* row;        // one row of 8-bit RGB or RGBA
};

// The rectangle read band by band and written as 8-bit RGB or RGBA rows,
// top first, so no copy of the whole picture is made. Holds a setjmp: no
// objects with destructors here.
bool d3dx_png_encode(png_structp png, png_infop info, d3dx_png_out_s* out, const d3dx_png_source_s& source,
                     bool* read_failed) {
    // Reached a second time with a nonzero value when d3dx_png_error jumps here. read_failed is
    // still false then, which lets the caller tell an encoding error from an unreadable surface.
    if (setjmp(png_jmpbuf(png))) return false;
    const auto width = static_cast<std::uint32_t>(source.rect.right - source.rect.left);
    const auto height = static_cast<std::uint32_t>(source.rect.bottom - source.rect.top);
    png_set_write_fn(png, out, d3dx_png_write, d3dx_png_flush);
    // The header has to be set before png_write_info; after that exactly height rows must follow
    // before png_write_end.
    png_set_IHDR(png, info, width, height, 8, source.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t channels = source.alpha ? 4 : 3;
    for (std::uint32_t y = 0; y < height;) {
        // A band ends at the next multiple of band_rows of the surface or at
        // the rectangle's bottom.
        const auto top = static_cast<std::uint32_t>(source.rect.top) + y;
        // With band_rows 4 and a rectangle from row 6 to row 13, the bands are rows 6-7, 8-11 and
        // 12. Only the first and last can be short, so no row of 4x4 blocks is decoded twice.
        const std::uint32_t rows = std::min(source.band_rows - top % source.band_rows, height - y);
        const RECT band{source.rect.left, static_cast<LONG>(top), source.rect.right, static_cast<LONG>(top + rows)};
        if (!D3DXReadTexelRect(source.bits, source.format, source.pitch, band, source.band)) {
            *read_failed = true;
            return false;
        }
        for (std::uint32_t i = 0; i < rows; ++i) {
            // The band is packed at the rectangle's width, not at the surface's pitch.
            const std::uint32_t* from = source.band + static_cast<std::size_t>(i) * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t c = from[x];
                std::uint8_t* p = source.row + static_cast<std::size_t>(x) * channels;
                // PNG wants the bytes in the order R, G, B, A whatever the machine's byte order,
                // so they are shifted out of the ARGB word: 0x80FF4020 becomes FF 40 20 80.
                p[0] = static_cast<std::uint8_t>(c >> 16);
                p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c);
                if (source.alpha) p[3] = static_cast<std::uint8_t>(c >> 24);
            }
            png_write_row(png, source.row);
        }
        y += rows;
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
    if (buffer == nullptr) return D3DERR_INVALIDCALL;
    *buffer = new (std::nothrow) D3dxBlob(std::vector<std::uint8_t>(size));
    return *buffer != nullptr ? D3D_OK : E_OUTOFMEMORY;
}

HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                                      const void* palette, const RECT* rect) {
    // *buffer is cleared only after these checks pass; from then on every failure leaves it null.
    if (buffer == nullptr || surface == nullptr || palette != nullptr || format != D3DXIFF_PNG)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    D3DSURFACE_DESC desc{};
    if (FAILED(surface->GetDesc(&desc))) return D3DERR_INVALIDCALL;
    if (!D3DXFormatReadable(desc.Format)) return D3DERR_INVALIDCALL;
    const RECT whole{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    const RECT r = rect != nullptr ? *rect : whole;
    // Besides keeping the rectangle inside the surface, this rejects empty and inverted ones, so
    // the differences cast to unsigned below are at least 1.
    if (r.left < 0 || r.top < 0 || r.right > whole.right || r.bottom > whole.bottom || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;

    const auto width = static_cast<std::size_t>(r.right - r.left);
    const auto height = static_cast<std::size_t>(r.bottom - r.top);
    const bool alpha = d3dx_save_format_has_alpha(desc.Format);
    const std::size_t channels = alpha ? 4 : 3;
    // Four rows at a time: a DXT block row, read whole.
    const std::uint32_t band_rows = 4;
    // Owned here and lent to the encoder as raw pointers, because a longjmp out of libpng would
    // skip destructors in the encoder's own frame.
    const std::unique_ptr<std::uint32_t[]> band(new (std::nothrow) std::uint32_t[width * band_rows]);
    const std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[width * channels]);
    if (!band || !row) return E_OUTOFMEMORY;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, d3dx_png_error, d3dx_png_warning);
    if (png == nullptr) return E_OUTOFMEMORY;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return E_OUTOFMEMORY;
    }
    D3DLOCKED_RECT locked{};
    // The whole surface is locked, since the rectangle is applied as an offset from its origin
    // when reading. Locking after the allocations means that none of the earlier failure paths has
    // to unlock.
    if (const HRESULT hr = surface->LockRect(&locked, nullptr, D3DLOCK_READONLY); FAILED(hr)) {
        png_destroy_write_struct(&png, &info);
        return hr;
    }
    std::vector<std::uint8_t> file;
    // Room for a picture that packs to an eighth of its raw size: a few
    // doublings at most for the rest.
    file.reserve(width * height * channels / 8 + 1024);
    d3dx_png_out_s out{&file};
    const d3dx_png_source_s source{locked.pBits, desc.Format, static_cast<UINT>(locked.Pitch), r, alpha, band_rows,
                                   band.get(), row.get()};
    bool read_failed = false;
    const bool ok = d3dx_png_encode(png, info, &out, source, &read_failed);
    // Unlocking and destroying come before the results are looked at, so success, read failure and
    // libpng error share one cleanup.
    surface->UnlockRect();
    png_destroy_write_struct(&png, &info);
    if (read_failed) return D3DERR_INVALIDCALL;
    if (!ok) return E_FAIL;
    *buffer = new (std::nothrow) D3dxBlob(std::move(file));
    return *buffer != nullptr ? D3D_OK : E_OUTOFMEMORY;
}

}  // namespace platform
