// D3DX image writing, written for this project: a memory blob
// (ID3DXBuffer) and a surface saved as an image file into one. PNG is the
// one file format written; the surface's texels are read through the
// format readers of d3dx_image.h, and formats with alpha give an RGBA file,
// the others RGB.
#pragma once

#include "platform/d3d9/d3dx_image.h"

namespace platform {

class ID3DXBuffer : public IUnknownD3D {
public:
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};

// A blob of `size` zero bytes with one reference.
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

// The surface (or a rectangle of it) as a file of the format in a new blob.
// INVALIDCALL for a missing argument, a rectangle outside the surface, a
// palette, or a file format other than PNG; the surface's lock failing is
// passed on; a format the readers do not know is INVALIDCALL too.
HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                                      const void* palette, const RECT* rect);

}  // namespace platform
