#include "platform/d3d9/d3dx_save.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace platform {

namespace {

class D3dxBlob final : public ID3DXBuffer {
public:
    explicit D3dxBlob(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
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

void d3dx_png_write(png_structp png, png_bytep data, std::size_t n) {
    auto* out = static_cast<d3dx_png_out_s*>(png_get_io_ptr(png));
    out->bytes->insert(out->bytes->end(), data, data + n);
}

void d3dx_png_flush(png_structp) {}

void d3dx_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void d3dx_png_warning(png_structp, png_const_charp) {}

// Rows of 8-bit RGB or RGBA, top first. Holds a setjmp: no objects with
// destructors here.
bool d3dx_png_encode(png_structp png, png_infop info, d3dx_png_out_s* out, std::uint32_t width, std::uint32_t height,
                     bool alpha, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, d3dx_png_write, d3dx_png_flush);
    png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool d3dx_png_from_argb(const std::vector<std::uint32_t>& argb, std::uint32_t width, std::uint32_t height, bool alpha,
                        std::vector<std::uint8_t>* file) {
    const std::size_t channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * width * channels;
        rows[y] = row;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t c = argb[static_cast<std::size_t>(y) * width + x];
            std::uint8_t* p = row + static_cast<std::size_t>(x) * channels;
            p[0] = static_cast<std::uint8_t>(c >> 16);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c);
            if (alpha) p[3] = static_cast<std::uint8_t>(c >> 24);
        }
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, d3dx_png_error, d3dx_png_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    d3dx_png_out_s out{file};
    const bool ok = d3dx_png_encode(png, info, &out, width, height, alpha, rows.data());
    png_destroy_write_struct(&png, &info);
    return ok;
}

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
    if (buffer == nullptr) return D3DERR_INVALIDCALL;
    *buffer = new (std::nothrow) D3dxBlob(std::vector<std::uint8_t>(size));
    return *buffer != nullptr ? D3D_OK : E_OUTOFMEMORY;
}

HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                                      const void* palette, const RECT* rect) {
    if (buffer == nullptr || surface == nullptr || palette != nullptr || format != D3DXIFF_PNG)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    D3DSURFACE_DESC desc{};
    if (FAILED(surface->GetDesc(&desc))) return D3DERR_INVALIDCALL;
    if (!D3DXFormatReadable(desc.Format)) return D3DERR_INVALIDCALL;
    const RECT whole{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    const RECT r = rect != nullptr ? *rect : whole;
    if (r.left < 0 || r.top < 0 || r.right > whole.right || r.bottom > whole.bottom || r.left >= r.right ||
        r.top >= r.bottom)
        return D3DERR_INVALIDCALL;

    // The whole surface is read (block formats decode whole blocks), then
    // the rectangle is cut out of it.
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(desc.Width) * desc.Height);
    D3DLOCKED_RECT locked{};
    if (const HRESULT hr = surface->LockRect(&locked, nullptr, D3DLOCK_READONLY); FAILED(hr)) return hr;
    const bool read = D3DXReadTexels(locked.pBits, desc.Format, static_cast<UINT>(locked.Pitch), desc.Width,
                                     desc.Height, texels.data());
    surface->UnlockRect();
    if (!read) return D3DERR_INVALIDCALL;

    const auto width = static_cast<std::uint32_t>(r.right - r.left);
    const auto height = static_cast<std::uint32_t>(r.bottom - r.top);
    std::vector<std::uint32_t> cut(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(&cut[static_cast<std::size_t>(y) * width],
                    &texels[static_cast<std::size_t>(r.top + static_cast<LONG>(y)) * desc.Width +
                            static_cast<std::size_t>(r.left)],
                    width * sizeof(std::uint32_t));

    std::vector<std::uint8_t> file;
    if (!d3dx_png_from_argb(cut, width, height, d3dx_save_format_has_alpha(desc.Format), &file)) return E_FAIL;
    *buffer = new (std::nothrow) D3dxBlob(std::move(file));
    return *buffer != nullptr ? D3D_OK : E_OUTOFMEMORY;
}

}  // namespace platform
