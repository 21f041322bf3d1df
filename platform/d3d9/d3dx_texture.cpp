/*
 * Reads DDS, PNG and TGA images from memory and moves texels between surface formats, with 32-bit
 * ARGB words as the common form in between. Loading a surface decodes the source rectangle to
 * ARGB, applies the colour key, scales and writes in the destination's format, unless format and
 * size match and the bytes can be copied. The texture creators build on that: levels held by a DDS
 * are copied directly, other pictures are decoded and loaded into level 0, and the 2D creator has
 * missing levels filtered from the last one filled. Block-compressed formats can be read but not
 * written, so they only ever travel as copies of whole blocks. Functions in the detail namespace
 * mostly rely on the public entry points to have checked pointers, rectangles and formats.
 */
#include "platform/d3d9/d3dx_image.h"

#include "platform/image/dxt_decode.h"
#include "platform/image/png_reader.h"
#include "platform/d3d9/texel_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {

namespace d3dx_texture_detail {

// Largest side, itself allowed, that D3DXCreateTextureFromFileInMemoryEx accepts, whether the size
// comes from the caller or from the image.
constexpr UINT kMaxSide = 16384;

// The parts are not masked: each must already be within 0 to 255, or it spills into the channel
// above it.
std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}
// Repeats the top bits in the freed low bits, so the range ends stay exact: 31 becomes 248 | 7 =
// 255, 0 stays 0, and 16 becomes 128 | 4 = 132. widen6 does the same for six bits.
std::uint32_t widen5(std::uint32_t v) { return v << 3 | v >> 2; }
std::uint32_t widen6(std::uint32_t v) { return v << 2 | v >> 4; }
// Rounds an 8-bit channel to `bits` bits.
std::uint32_t narrow(std::uint32_t v, std::uint32_t bits) {
    const std::uint32_t top = (1u << bits) - 1;
    // Adding 127 rounds to the nearest step instead of down. For v = 128 and 5 bits: (128 * 31 +
    // 127) / 255 = 16. Values made by widen5 and widen6 come back to the number they started from,
    // so a round trip through ARGB loses nothing.
    return (v * top + 127) / 255;
}
std::uint32_t luminance(std::uint32_t c) {
    const std::uint32_t r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
    // The weights add up to 10000, so white stays 255, and the 5000 rounds to nearest. Pure green
    // gives (255 * 7154 + 5000) / 10000 = 182. A grey texel keeps its value.
    return (r * 2125 + g * 7154 + b * 721 + 5000) / 10000;
}
// Assembled from single bytes, so the pointer may be unaligned and the result does not depend on
// the machine's byte order. putWord16 is its counterpart and stores the low 16 bits of v.
std::uint16_t word16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void putWord16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The result doubles as a test: callers take 0 to mean that the format is not block-compressed.
// DXT2 shares the decoder kind of DXT3, and DXT4 that of DXT5, so premultiplied colours are passed
// on as stored.
std::uint32_t dxtKind(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_DXT1: return DXT_FORMAT_DXT1;
        case D3DFMT_DXT2: case D3DFMT_DXT3: return DXT_FORMAT_DXT3;
        case D3DFMT_DXT4: case D3DFMT_DXT5: return DXT_FORMAT_DXT5;
        default: return 0;
    }
}
// Bytes per 4x4 block. Only meaningful for DXT formats; anything other than DXT1 is answered with
// 16.
UINT blockBytes(D3DFORMAT f) { return f == D3DFMT_DXT1 ? 8 : 16; }

// Turns one stored texel into ARGB. Formats without alpha come out opaque, and A8 comes out as
// black with its alpha. A new format has to be added here, in writeTexel and in plainReadable
// together, because the default here silently gives 0.
std::uint32_t readTexel(D3DFORMAT f, const std::uint8_t* p) {
    switch (f) {
        case D3DFMT_A8R8G8B8: return static_cast<std::uint32_t>(word16(p)) | static_cast<std::uint32_t>(word16(p + 2)) << 16;
        case D3DFMT_X8R8G8B8:
            return (static_cast<std::uint32_t>(word16(p)) | static_cast<std::uint32_t>(word16(p + 2)) << 16) | 0xFF000000u;
        case D3DFMT_R8G8B8: return argb(255, p[2], p[1], p[0]);
        case D3DFMT_R5G6B5: {
            const std::uint32_t v = word16(p);
            return argb(255, widen5(v >> 11), widen6(v >> 5 & 63), widen5(v & 31));
        }
        case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: {
            const std::uint32_t v = word16(p);
            // X1R5G5B5 ignores its top bit and is opaque; for A1R5G5B5 the bit selects alpha 255
            // or 0.
            const std::uint32_t a = f == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 255 : 0;
            return argb(a, widen5(v >> 10 & 31), widen5(v >> 5 & 31), widen5(v & 31));
        }
        case D3DFMT_A4R4G4B4: {
            const std::uint32_t v = word16(p);
            // Multiplying by 17 repeats the four bits in both halves of the byte: 0xA * 17 = 0xAA,
            // and 15 * 17 = 255.
            return argb((v >> 12) * 17, (v >> 8 & 15) * 17, (v >> 4 & 15) * 17, (v & 15) * 17);
        }
        case D3DFMT_L8: return argb(255, p[0], p[0], p[0]);
        case D3DFMT_A8L8: return argb(p[1], p[0], p[0], p[0]);
        // Only the high byte of the 16-bit grey is kept, since the ARGB form has 8 bits per
        // channel.
        case D3DFMT_L16: return argb(255, p[1], p[1], p[1]);
        case D3DFMT_A8: return argb(p[0], 0, 0, 0);
        default: return 0;
    }
}

// The reverse of readTexel. Channels are rounded by narrow, colours written to grey formats go
// through luminance, and an unknown format writes nothing.
void writeTexel(D3DFORMAT f, std::uint8_t* p, std::uint32_t c) {
    const std::uint32_t a = c >> 24, r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
    switch (f) {
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: {
            const std::uint32_t v = f == D3DFMT_X8R8G8B8 ? c | 0xFF000000u : c;
            putWord16(p, v);
            putWord16(p + 2, v >> 16);
            break;
        }
        case D3DFMT_R8G8B8:
            p[0] = static_cast<std::uint8_t>(b);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(r);
            break;
        case D3DFMT_R5G6B5: putWord16(p, narrow(r, 5) << 11 | narrow(g, 6) << 5 | narrow(b, 5)); break;
        case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: {
            // A single alpha bit is set from 128 upwards. X1R5G5B5 gets the bit set whatever the
            // alpha.
            const std::uint32_t top = f == D3DFMT_X1R5G5B5 || a >= 128 ? 0x8000 : 0;
            putWord16(p, top | narrow(r, 5) << 10 | narrow(g, 5) << 5 | narrow(b, 5));
            break;
        }
        case D3DFMT_A4R4G4B4: putWord16(p, narrow(a, 4) << 12 | narrow(r, 4) << 8 | narrow(g, 4) << 4 | narrow(b, 4)); break;
        case D3DFMT_L8: p[0] = static_cast<std::uint8_t>(luminance(c)); break;
        case D3DFMT_A8L8:
            p[0] = static_cast<std::uint8_t>(luminance(c));
            p[1] = static_cast<std::uint8_t>(a);
            break;
        // 257 puts the grey byte in both halves of the word: 182 * 257 = 46774 = 0xB6B6, which
        // readTexel turns back into 182.
        case D3DFMT_L16: putWord16(p, luminance(c) * 257); break;
        case D3DFMT_A8: p[0] = static_cast<std::uint8_t>(a); break;
        default: break;
    }
}

// The uncompressed formats that readTexel and writeTexel both handle; it therefore also answers
// D3DXFormatWritable.
bool plainReadable(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_R8G8B8: case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_L8: case D3DFMT_A8L8: case D3DFMT_L16: case D3DFMT_A8:
            return true;
        default: return false;
    }
}

// Bytes per texel of the formats in plainReadable. It has no meaning for block formats, which are
// measured with blockBytes.
UINT texelBytes(D3DFORMAT f) { return f == D3DFMT_R8G8B8 ? 3 : D3DFormatBytesPerPixel(f); }

// An ARGB picture on the way from one format to another.
struct Picture {
    UINT width = 0, height = 0;
    std::vector<std::uint32_t> texels;
    std::uint32_t at(UINT x, UINT y) const { return texels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads the rectangle of a source in memory (first row at `src`, `pitch`
// bytes apart; for DXT formats rows of blocks) into ARGB rows of the
// rectangle's width at `out`.
bool readRectInto(const std::uint8_t* src, D3DFORMAT format, UINT pitch, const RECT& r, std::uint32_t* out) {
    const auto width = static_cast<UINT>(r.right - r.left);
    const auto height = static_cast<UINT>(r.bottom - r.top);
    // The decoder gets the start of the surface and the rectangle's corner rather than an advanced
    // pointer, since the corner may lie inside a block. The output stride is width * 4 bytes, as
    // the rows are packed.
    if (const std::uint32_t kind = dxtKind(format)) {
        std::fill(out, out + static_cast<std::size_t>(width) * height, 0u);
        DxtDecodeRect(out, static_cast<std::int32_t>(width * 4), static_cast<std::int32_t>(width),
                      static_cast<std::int32_t>(height), r.left, r.top, src, static_cast<std::int32_t>(pitch), kind);
        return true;
    }
    if (!plainReadable(format)) {
        // Zeroes the output even on failure, so a caller that ignores the result does not see
        // uninitialised texels.
        std::fill(out, out + static_cast<std::size_t>(width) * height, 0u);
        return false;
    }
    const UINT bytes = texelBytes(format);
    for (UINT y = 0; y < height; ++y) {
        const std::uint8_t* row = src + static_cast<std::size_t>(r.top + static_cast<LONG>(y)) * pitch +
                                  static_cast<std::size_t>(r.left) * bytes;
        std::uint32_t* to = out + static_cast<std::size_t>(y) * width;
        // On a little-endian machine the common 32-bit layouts are already
        // the words readTexel builds; the rest go texel by texel.
        constexpr bool little = std::endian::native == std::endian::little;
        if (little && format == D3DFMT_A8R8G8B8) {
            std::memcpy(to, row, static_cast<std::size_t>(width) * 4);
        } else if (little && format == D3DFMT_X8R8G8B8) {
            std::memcpy(to, row, static_cast<std::size_t>(width) * 4);
            // The fourth byte of X8R8G8B8 holds no defined value, so it is forced to opaque, as
            // readTexel does.
            for (UINT x = 0; x < width; ++x) to[x] |= 0xFF000000u;
        } else {
            for (UINT x = 0; x < width; ++x) to[x] = readTexel(format, row + x * bytes);
        }
    }
    return true;
}

bool readRect(const std::uint8_t* src, D3DFORMAT format, UINT pitch, const RECT& r, Picture* out) {
    out->width = static_cast<UINT>(r.right - r.left);
    out->height = static_cast<UINT>(r.bottom - r.top);
    out->texels.resize(static_cast<std::size_t>(out->width) * out->height);
    return readRectInto(src, format, pitch, r, out->texels.data());
}

std::uint32_t channel(std::uint32_t c, int shift) { return c >> shift & 255; }

std::uint32_t bilinear(const Picture& s, float fx, float fy) {
    // Sampling is left to TexelBilinear; the lambda lets it fetch texels from the picture, and fx
    // and fy are texel coordinates in which whole numbers are texel centres, as the callers'
    // half-texel shift shows.
    return TexelBilinear([&s](std::uint32_t x, std::uint32_t y) { return s.at(x, y); }, s.width, s.height, fx, fy);
}

// The source scaled to w x h by the filter's low byte.
Picture scale(const Picture& s, UINT w, UINT h, DWORD filter) {
    // Same size means no filtering at all, whatever the filter asks for.
    if (s.width == w && s.height == h) return s;
    Picture d;
    d.width = w;
    d.height = h;
    d.texels.assign(static_cast<std::size_t>(w) * h, 0);
    // D3DX_DEFAULT must be tested before masking, since its low byte alone would no longer
    // identify it. Of the kinds, only NONE and POINT get a path of their own; the others share box
    // averaging when shrinking and bilinear sampling otherwise.
    const DWORD kind = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0xFF);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            std::uint32_t& t = d.texels[static_cast<std::size_t>(y) * w + x];
            if (kind == D3DX_FILTER_NONE) {
                // NONE does not stretch: the overlapping top left part is copied, and texels
                // beyond the source keep the 0 they were assigned.
                if (x < s.width && y < s.height) t = s.at(x, y);
            } else if (kind == D3DX_FILTER_POINT) {
                // Picks the source texel under the centre of the target texel, in 64-bit integers
                // so nothing is rounded twice or overflows. From width 4 to 2, x = 0 takes 1 * 4 /
                // 4 = 1 and x = 1 takes 3 * 4 / 4 = 3.
                t = s.at(static_cast<UINT>((2ull * x + 1) * s.width / (2ull * w)),
                         static_cast<UINT>((2ull * y + 1) * s.height / (2ull * h)));
            } else if (w <= s.width && h <= s.height) {
                // Box over the source texels this texel covers.
                const UINT x0 = static_cast<UINT>(1ull * x * s.width / w);
                const UINT x1 = std::max(x0 + 1, static_cast<UINT>((1ull * x + 1) * s.width / w));
                const UINT y0 = static_cast<UINT>(1ull * y * s.height / h);
                const UINT y1 = std::max(y0 + 1, static_cast<UINT>((1ull * y + 1) * s.height / h));
                std::uint64_t sum[4] = {};
                for (UINT sy = y0; sy < y1; ++sy)
                    for (UINT sx = x0; sx < x1; ++sx)
                        for (int c = 0; c < 4; ++c) sum[c] += channel(s.at(sx, sy), c * 8);
                const std::uint64_t n = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
                // Each channel is averaged separately, alpha included, and n / 2 rounds to
                // nearest. t starts at 0, so the four bytes can be or-ed in.
                for (int c = 0; c < 4; ++c) t |= static_cast<std::uint32_t>((sum[c] + n / 2) / n) << (c * 8);
            } else {
                // Used as soon as either side grows. The halves align texel centres instead of
                // corners: from width 2 to 4, x = 0 samples at -0.25 and x = 1 at 0.25, so
                // coordinates can fall slightly outside the picture at the borders.
                t = bilinear(s, (static_cast<float>(x) + 0.5f) * static_cast<float>(s.width) / static_cast<float>(w) - 0.5f,
                             (static_cast<float>(y) + 0.5f) * static_cast<float>(s.height) / static_cast<float>(h) - 0.5f);
            }
        }
    return d;
}

// Gives the whole area for a null rectangle. A given one must be non-empty and inside w x h; *out
// is written even when the answer is false.
bool fullRect(const RECT* given, UINT w, UINT h, RECT* out) {
    if (!given) {
        *out = RECT{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
        return true;
    }
    *out = *given;
    // The signed comparisons come first, so right and bottom are known to be positive when they
    // are cast to unsigned.
    return out->left >= 0 && out->top >= 0 && out->left < out->right && out->top < out->bottom &&
           static_cast<UINT>(out->right) <= w && static_cast<UINT>(out->bottom) <= h;
}

// ---- image files --------------------------------------------------------------

bool isPng(const std::uint8_t* p, std::size_t size) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(p, sig, 8) == 0;
}

// n texels of one of the decoded PNG formats, converted as readTexel does,
// with the format chosen once for the picture. On a little-endian machine
// the stored bytes of a texel (B, G, R[, A]) already are its ARGB value.
template <D3DFORMAT F, std::size_t Bytes>
void readTexels(const std::uint8_t* p, std::size_t n, std::uint32_t* out) {
    static_assert(F == D3DFMT_A8R8G8B8 || F == D3DFMT_R8G8B8 || F == D3DFMT_L8);
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little && F == D3DFMT_A8R8G8B8) {
        std::memcpy(out, p, n * 4);
        return;
    } else if constexpr (std::endian::native == std::endian::little && F == D3DFMT_R8G8B8) {
        // Four bytes read for each texel but the last, whose fourth (the
        // next texel's blue) gives way to the opaque alpha.
        for (; i + 1 < n; ++i, p += 3) {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            out[i] = v | 0xFF000000u;
        }
    }
    for (; i < n; ++i, p += Bytes) {
        if constexpr (F == D3DFMT_A8R8G8B8)
            out[i] = static_cast<std::uint32_t>(word16(p)) | static_cast<std::uint32_t>(word16(p + 2)) << 16;
        else if constexpr (F == D3DFMT_R8G8B8)
            out[i] = argb(255, p[2], p[1], p[0]);
        else
            out[i] = argb(255, p[0], p[0], p[0]);
    }
}

bool decodePng(const std::uint8_t* p, std::size_t size, D3DXIMAGE_INFO* info, std::vector<std::uint32_t>* out) {
    // The reader takes the size as a signed 32-bit number, so anything larger is refused before
    // the cast.
    if (size > 0x7FFFFFFF) return false;
    png_reader_s* r = png_reader_open(p, static_cast<std::int32_t>(size));
    if (!r) return false;
    const UINT w = r->width, h = r->height;
    const UINT bytes = r->format == png_format_e::grey ? 1 : r->format == png_format_e::rgb ? 3 : 4;
    const D3DFORMAT format = bytes == 1 ? D3DFMT_L8 : bytes == 3 ? D3DFMT_R8G8B8 : D3DFMT_A8R8G8B8;
    *info = D3DXIMAGE_INFO{w, h, 1, 1, format, D3DRTYPE_TEXTURE, D3DXIFF_PNG};
    // A null out asks for the header only: info is filled from the opened reader and no pixel data
    // is decompressed.
    if (!out) {
        png_reader_close(r);
        return true;
    }
    // Deflate expands its input at most about 1032-fold: a picture larger
    // than that cannot be in the data, whatever its header claims.
    if ((static_cast<std::uint64_t>(w) * bytes + 1) * h > (static_cast<std::uint64_t>(size) + 1) * 1032) {
        png_reader_close(r);
        return false;
    }
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * bytes);
    if (!png_reader_read(r, rows.data(), static_cast<std::int32_t>(w * bytes))) return false;
    out->resize(static_cast<std::size_t>(w) * h);
    // One loop per format: the format is the picture's, not the texel's.
    switch (format) {
        case D3DFMT_A8R8G8B8: readTexels<D3DFMT_A8R8G8B8, 4>(rows.data(), out->size(), out->data()); break;
        case D3DFMT_R8G8B8: readTexels<D3DFMT_R8G8B8, 3>(rows.data(), out->size(), out->data()); break;
        default: readTexels<D3DFMT_L8, 1>(rows.data(), out->size(), out->data()); break;
    }
    return true;
}

// TGA: uncompressed and run-length true colour (2, 10) of 15, 16, 24 or 32
// bits, and grey (3, 11) of 8 bits; a colour map that type 2 carries is
// stepped over.
bool decodeTga(const std::uint8_t* p, std::size_t size, D3DXIMAGE_INFO* info, std::vector<std::uint32_t>* out) {
    // The fixed TGA header is 18 bytes long, and all the fields read below lie within it.
    if (size < 18) return false;
    const UINT idLength = p[0], mapType = p[1], type = p[2];
    const UINT mapLength = word16(p + 5), mapBits = p[7];
    const UINT w = word16(p + 12), h = word16(p + 14), bits = p[16], descriptor = p[17];
    const bool grey = type == 3 || type == 11;
    const bool rle = type == 10 || type == 11;
    if (!(type == 2 || type == 3 || type == 10 || type == 11) || mapType > 1 || w == 0 || h == 0) return false;
    // Bit depths are limited to those that have a matching D3D format, which lets the decoding
    // loop use readTexel for every texel.
    if (grey ? bits != 8 : !(bits == 15 || bits == 16 || bits == 24 || bits == 32)) return false;
    if (mapType == 1 && grey) return false;
    D3DFORMAT format = D3DFMT_L8;
    // At 15 and 16 bits the low four bits of the descriptor, the number of alpha bits, decide
    // whether the top bit counts as alpha. At 32 bits the fourth byte is always taken as alpha.
    if (!grey)
        format = bits == 32 ? D3DFMT_A8R8G8B8
                 : bits == 24 ? D3DFMT_R8G8B8
                 : (descriptor & 15) ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
    // Pixel data follows the header, the id text and the colour map. Map entries occupy whole
    // bytes, so with no id and a map of 256 entries of 24 bits the pixels start at 18 + 256 * 3 =
    // 786.
    std::size_t at = 18 + idLength + (mapType == 1 ? static_cast<std::size_t>(mapLength) * ((mapBits + 7) / 8) : 0);
    if (at > size) return false;
    const UINT bytes = (bits + 7) / 8;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    // Divides the bytes left rather than multiplying the texel count. Once this holds, the
    // uncompressed case has enough data for the whole picture.
    if (!rle && (size - at) / bytes < count) return false;
    // A run-length packet covers at most 128 texels with a head byte and at
    // least one texel's bytes: fewer bytes than that cannot describe the
    // picture, whatever size its header claims.
    if (rle && (size - at) / (1 + bytes) < (count + 127) / 128) return false;
    *info = D3DXIMAGE_INFO{w, h, 1, 1, format, D3DRTYPE_TEXTURE, D3DXIFF_TGA};
    if (!out) return true;
    std::vector<std::uint32_t> texels(count);
    std::size_t n = 0;
    while (n < count) {
        UINT run = 1;
        bool repeat = false;
        if (rle) {
            if (at >= size) return false;
            const UINT head = p[at++];
            // The low seven bits hold the length minus one, and the high bit marks a repeated
            // texel. 0x83 is one texel repeated 4 times, 0x02 is 3 texels stored one by one.
            run = (head & 127) + 1;
            repeat = (head & 128) != 0;
            // A packet that would run past the last texel makes the file invalid; this also keeps
            // n within the texel array.
            if (run > count - n) return false;
        } else {
            // Uncompressed data is handled as a single raw run over the whole picture. The largest
            // count, 65535 * 65535 = 4294836225, still fits 32 bits.
            run = static_cast<UINT>(count);
        }
        for (UINT i = 0; i < run; ++i) {
            // A repeated run consumes bytes only for its first texel. Afterwards at stays put, so
            // p + at - bytes keeps pointing at that same texel.
            if (!repeat || i == 0) {
                if (size - at < bytes) return false;
                at += bytes;
            }
            texels[n++] = readTexel(format, p + at - bytes);
        }
    }
    out->resize(count);
    const bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            // Rows are stored bottom first unless descriptor bit 0x20 is set, and bit 0x10
            // reverses each row. The result is always top row first, left to right, like the
            // output of the other decoders.
            const UINT sy = topDown ? y : h - 1 - y, sx = rightToLeft ? w - 1 - x : x;
            (*out)[static_cast<std::size_t>(y) * w + x] = texels[static_cast<std::size_t>(sy) * w + sx];
        }
    return true;
}

// Decodes only levels[0], the largest picture of the file. With a null out any DDS that DdsRead
// accepts gives its info; with out set, the format must also be one that readRect knows.
bool decodeDdsTop(const std::uint8_t* p, std::size_t size, D3DXIMAGE_INFO* info, std::vector<std::uint32_t>* out) {
    DdsImage img;
    if (FAILED(DdsRead(p, size, &img))) return false;
    *info = img.info;
    if (!out) return true;
    const DdsLevel& l = img.levels[0];
    Picture pic;
    if (!readRect(p + l.offset, img.info.Format, l.rowBytes, RECT{0, 0, static_cast<LONG>(l.width), static_cast<LONG>(l.height)},
                  &pic))
        return false;
    // Files with red and blue exchanged are put into ARGB order after reading: 0xFF112233 becomes
    // 0xFF332211, with alpha and green left in place.
    if (img.swapRedBlue)
        for (auto& t : pic.texels) t = (t & 0xFF00FF00u) | (t >> 16 & 255) | (t & 255) << 16;
    *out = std::move(pic.texels);
    return true;
}

bool isDds(const std::uint8_t* p, std::size_t size) { return size >= 4 && std::memcmp(p, "DDS ", 4) == 0; }

// Copies one DDS level's rows to a locked rectangle or box slice.
void copyRows(const std::uint8_t* src, UINT rowBytes, UINT rows, std::uint8_t* dst, INT pitch, bool swap) {
    // For block formats a row here is a row of blocks. The file's rows are packed while the locked
    // ones are pitch bytes apart, so they are copied one at a time.
    for (UINT r = 0; r < rows; ++r) {
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(r) * pitch;
        std::memcpy(d, src + static_cast<std::size_t>(r) * rowBytes, rowBytes);
        // Swapping is done in the destination because the source is the caller's read-only file
        // data. It treats the row as four-byte texels and exchanges bytes 0 and 2 of each.
        if (swap)
            for (UINT x = 0; x + 3 < rowBytes; x += 4) std::swap(d[x], d[x + 2]);
    }
}

// Counts the levels down to 1 x 1, halving each side and holding it at 1. 256 x 64 gives 9: eight
// halvings for the longer side plus the top level.
UINT fullChain(UINT w, UINT h) {
    UINT n = 1;
    while (w > 1 || h > 1) {
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
        ++n;
    }
    return n;
}

// Writes an ARGB picture into the rectangle of a locked surface.
void writeRect(const Picture& pic, D3DFORMAT format, std::uint8_t* bits, INT pitch, const RECT& r) {
    // The rectangle supplies only the top left corner; how much is written comes from the
    // picture's own size, so the two must agree.
    const UINT bytes = texelBytes(format);
    for (UINT y = 0; y < pic.height; ++y) {
        std::uint8_t* row = bits + static_cast<std::ptrdiff_t>(r.top + static_cast<LONG>(y)) * pitch +
                            static_cast<std::size_t>(r.left) * bytes;
        for (UINT x = 0; x < pic.width; ++x) writeTexel(format, row + x * bytes, pic.at(x, y));
    }
}

// Whether a rectangle covers whole 4x4 blocks. An edge that is not a multiple of 4 is allowed only
// where it is the surface's own edge: on a surface 10 wide, 4 to 10 passes and 4 to 9 does not.
bool blockAligned(const RECT& r, UINT w, UINT h) {
    return r.left % 4 == 0 && r.top % 4 == 0 && (r.right % 4 == 0 || static_cast<UINT>(r.right) == w) &&
           (r.bottom % 4 == 0 || static_cast<UINT>(r.bottom) == h);
}

}  // namespace d3dx_texture_detail

using namespace d3dx_texture_detail;

bool D3DXFormatReadable(D3DFORMAT format) { return plainReadable(format) || dxtKind(format) != 0; }
bool D3DXFormatWritable(D3DFORMAT format) { return plainReadable(format); }

// pitch is the distance in bytes between texel rows, or between block rows for DXT formats. argb
// must have room for width * height words, which are written without gaps.
bool D3DXReadTexels(const void* src, D3DFORMAT format, UINT pitch, UINT width, UINT height, std::uint32_t* argb) {
    if (!src || !argb || width == 0 || height == 0 || !D3DXFormatReadable(format)) return false;
    readRectInto(static_cast<const std::uint8_t*>(src), format, pitch,
                 RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)}, argb);
    return true;
}

bool D3DXReadTexelRect(const void* src, D3DFORMAT format, UINT pitch, const RECT& rect, std::uint32_t* argb) {
    // The right and bottom edges cannot be checked here because the source's size is not known, so
    // the caller must keep them inside it.
    if (!src || !argb || rect.left < 0 || rect.top < 0 || rect.left >= rect.right || rect.top >= rect.bottom ||
        !D3DXFormatReadable(format))
        return false;
    return readRectInto(static_cast<const std::uint8_t*>(src), format, pitch, rect, argb);
}

bool D3DXDecodeImage(const void* data, std::size_t size, D3DXIMAGE_INFO* info, std::vector<std::uint32_t>* argb) {
    if (!data || !info) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (isDds(p, size)) return decodeDdsTop(p, size, info, argb);
    if (isPng(p, size)) return decodePng(p, size, info, argb);
    // TGA has no signature at its start, so it is tried last, on whatever is neither DDS nor PNG;
    // decodeTga's header checks then turn away foreign data.
    return decodeTga(p, size, info, argb);
}

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info) {
    if (!data || !info) return D3DERR_INVALIDCALL;
    // Passing no texel vector stops the decoders after the header. Missing arguments give
    // D3DERR_INVALIDCALL, while data that cannot be recognised gives D3DXERR_INVALIDDATA.
    return D3DXDecodeImage(data, size, info, nullptr) ? D3D_OK : D3DXERR_INVALIDDATA;
}

// Three ways lead to the destination: a copy of blocks, a copy of rows, or a conversion through an
// ARGB Picture. The source rectangle is required because srcMemory carries no size of its own; the
// caller guarantees that the memory covers it.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dest, const void* destPalette, const RECT* destRect,
                                  const void* srcMemory, D3DFORMAT srcFormat, UINT srcPitch, const void* srcPalette,
                                  const RECT* srcRect, DWORD filter, D3DCOLOR colorKey) {
    if (!dest || !srcMemory || !srcRect || destPalette || srcPalette) return D3DERR_INVALIDCALL;
    if (!D3DXFormatReadable(srcFormat)) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{};
    HRESULT hr = dest->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    RECT dr, sr = *srcRect;
    if (!fullRect(destRect, desc.Width, desc.Height, &dr) || sr.left < 0 || sr.top < 0 || sr.left >= sr.right ||
        sr.top >= sr.bottom)
        return D3DERR_INVALIDCALL;
    const UINT sw = static_cast<UINT>(sr.right - sr.left), sh = static_cast<UINT>(sr.bottom - sr.top);
    const UINT dw = static_cast<UINT>(dr.right - dr.left), dh = static_cast<UINT>(dr.bottom - dr.top);
    const auto* src = static_cast<const std::uint8_t*>(srcMemory);
    // A colour key rules out copying, since texels would have to be looked at one by one. A key of
    // 0 means no key.
    const bool sameShape = srcFormat == desc.Format && sw == dw && sh == dh && colorKey == 0;

    if (dxtKind(desc.Format)) {
        // No encoder: blocks are copied from the same format, on block
        // boundaries, at the same size.
        if (!sameShape || !blockAligned(dr, desc.Width, desc.Height) || sr.left % 4 || sr.top % 4)
            return D3DERR_INVALIDCALL;
        D3DLOCKED_RECT locked{};
        if (FAILED(hr = dest->LockRect(&locked, nullptr, 0))) return hr;
        const UINT bb = blockBytes(desc.Format);
        // Partial blocks at the surface's edge count as whole ones: 10 texels of DXT1 are (10 + 3)
        // / 4 = 3 blocks, or 24 bytes per block row.
        const UINT rowBytes = (dw + 3) / 4 * bb;
        for (UINT r = 0; r < (dh + 3) / 4; ++r)
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) +
                            static_cast<std::ptrdiff_t>(dr.top / 4 + static_cast<LONG>(r)) * locked.Pitch +
                            static_cast<std::size_t>(dr.left / 4) * bb,
                        src + static_cast<std::size_t>(sr.top / 4 + static_cast<LONG>(r)) * srcPitch +
                            static_cast<std::size_t>(sr.left / 4) * bb,
                        rowBytes);
        return dest->UnlockRect();
    }
    if (!D3DXFormatWritable(desc.Format)) return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT locked{};
    // The full surface is locked although only dr may be written, because the offsets below are
    // counted from the surface's origin.
    if (FAILED(hr = dest->LockRect(&locked, nullptr, 0))) return hr;
    auto* bits = static_cast<std::uint8_t*>(locked.pBits);
    // Copying the stored bytes avoids rounding and leaves unused bits as they were in the source.
    if (sameShape) {
        const UINT bytes = texelBytes(desc.Format);
        for (UINT y = 0; y < dh; ++y)
            std::memcpy(bits + static_cast<std::ptrdiff_t>(dr.top + static_cast<LONG>(y)) * locked.Pitch +
                            static_cast<std::size_t>(dr.left) * bytes,
                        src + static_cast<std::size_t>(sr.top + static_cast<LONG>(y)) * srcPitch +
                            static_cast<std::size_t>(sr.left) * bytes,
                        static_cast<std::size_t>(dw) * bytes);
        return dest->UnlockRect();
    }
    Picture pic;
    readRect(src, srcFormat, srcPitch, sr, &pic);
    // Keying comes before scaling, so exact matches are found before filtering blends neighbours.
    // The comparison includes alpha: with a source format that has no alpha, such as R5G6B5, the
    // key must carry 0xFF there, because such texels are read as opaque. Matches become
    // transparent black.
    if (colorKey != 0)
        for (auto& t : pic.texels)
            if (t == colorKey) t = 0;
    writeRect(scale(pic, dw, dh, filter), desc.Format, bits, locked.Pitch, dr);
    return dest->UnlockRect();
}

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dest, const void* destPalette, const RECT* destRect,
                                   IDirect3DSurface9* src, const void* srcPalette, const RECT* srcRect, DWORD filter,
                                   D3DCOLOR colorKey) {
    // A surface cannot be its own source, as it would have to be locked for reading and writing at
    // the same time.
    if (!dest || !src || src == dest) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC desc{};
    HRESULT hr = src->GetDesc(&desc);
    if (FAILED(hr)) return hr;
    RECT sr;
    if (!fullRect(srcRect, desc.Width, desc.Height, &sr)) return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT locked{};
    if (FAILED(hr = src->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return hr;
    // The source stays locked for the whole conversion, since it is read straight from locked
    // memory. It is unlocked whatever the result, and the load's result is the one returned.
    hr = D3DXLoadSurfaceFromMemory(dest, destPalette, destRect, locked.pBits, desc.Format,
                                   static_cast<UINT>(locked.Pitch), srcPalette, &sr, filter, colorKey);
    src->UnlockRect();
    return hr;
}

// Fills the levels below srcLevel, each from the one directly above it, so the ascending order
// matters: every level must be finished before the next reads it. If srcLevel is the last level
// there is nothing to do and the call succeeds. Block-compressed levels cannot be made this way,
// because the load would need an encoder.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const void* palette, UINT srcLevel, DWORD filter) {
    if (!texture || palette) return D3DERR_INVALIDCALL;
    if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
    const DWORD levels = texture->GetLevelCount();
    if (srcLevel >= levels) return D3DERR_INVALIDCALL;
    if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_BOX;
    const D3DRESOURCETYPE type = texture->GetType();
    const UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    // Must come before the loop, whose static_casts rely on the type being either a cube or a
    // plain 2D texture.
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE) return D3DERR_NOTAVAILABLE;
    for (UINT face = 0; face < faces; ++face)
        for (UINT level = srcLevel + 1; level < levels; ++level) {
            IDirect3DSurface9* upper = nullptr;
            IDirect3DSurface9* lower = nullptr;
            HRESULT hr;
            if (faces == 6) {
                auto* cube = static_cast<IDirect3DCubeTexture9*>(texture);
                const auto f = static_cast<D3DCUBEMAP_FACES>(face);
                hr = cube->GetCubeMapSurface(f, level - 1, &upper);
                if (SUCCEEDED(hr)) hr = cube->GetCubeMapSurface(f, level, &lower);
            } else {
                auto* plain = static_cast<IDirect3DTexture9*>(texture);
                hr = plain->GetSurfaceLevel(level - 1, &upper);
                if (SUCCEEDED(hr)) hr = plain->GetSurfaceLevel(level, &lower);
            }
            if (SUCCEEDED(hr)) hr = D3DXLoadSurfaceFromSurface(lower, nullptr, nullptr, upper, nullptr, nullptr, filter, 0);
            // Both pointers start as null, so this releases just what was obtained, also when only
            // the first surface could be fetched.
            if (upper) upper->Release();
            if (lower) lower->Release();
            if (FAILED(hr)) return hr;
        }
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            void* palette, IDirect3DTexture9** texture) {
    if (!device || !data || !texture || palette) return D3DERR_INVALIDCALL;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    D3DXIMAGE_INFO image{};
    // A header-only pass first: size, format and level count are settled, and bad requests
    // rejected, before any texel is decoded or a texture created.
    if (!D3DXDecodeImage(data, size, &image, nullptr)) return D3DXERR_INVALIDDATA;
    if (image.ResourceType != D3DRTYPE_TEXTURE) return D3DXERR_INVALIDDATA;
    const auto keep = [](UINT asked, UINT own) { return asked == 0 || asked == D3DX_DEFAULT ? own : asked; };
    const UINT w = keep(width, image.Width), h = keep(height, image.Height);
    if (w > kMaxSide || h > kMaxSide) return D3DERR_INVALIDCALL;
    D3DFORMAT fmt = format == D3DFMT_UNKNOWN || format == static_cast<D3DFORMAT>(D3DX_DEFAULT) ? image.Format : format;
    // Three-byte texels are widened to four for the texture. A DDS stored as R8G8B8 then no longer
    // matches image.Format, so it takes the decoding path instead of the direct copy.
    if (fmt == D3DFMT_R8G8B8) fmt = D3DFMT_X8R8G8B8;
    const UINT chain = fullChain(w, h);
    // Requests beyond the full chain are cut to it: asking for 20 levels of a 256 x 256 texture
    // gives 9.
    UINT levels = mipLevels == 0 || mipLevels == D3DX_DEFAULT ? chain : std::min(mipLevels, chain);

    // A DDS at its own size and format: its levels as they are; block
    // formats keep only the levels the file holds (there is no encoder).
    DdsImage dds;
    // DdsRead runs here only for DDS data, and dds.levels is used further down only when asFile is
    // true.
    const bool asFile = isDds(bytes, size) && SUCCEEDED(DdsRead(data, size, &dds)) && w == image.Width &&
                        h == image.Height && fmt == image.Format && colorKey == 0;
    if (dxtKind(fmt)) {
        if (!asFile) return D3DERR_INVALIDCALL;
        levels = std::min(levels, image.MipLevels);
    }
    IDirect3DTexture9* t = nullptr;
    HRESULT hr = device->CreateTexture(w, h, levels, usage, fmt, pool, &t, nullptr);
    if (FAILED(hr)) return hr;
    UINT filled = 0;
    if (asFile) {
        // The file may hold more levels than wanted or fewer; only the shared ones are copied.
        filled = std::min(levels, image.MipLevels);
        for (UINT i = 0; i < filled && SUCCEEDED(hr); ++i) {
            D3DLOCKED_RECT locked{};
            if (SUCCEEDED(hr = t->LockRect(i, &locked, nullptr, 0))) {
                const DdsLevel& l = dds.levels[i];
                copyRows(bytes + l.offset, l.rowBytes, l.rows, static_cast<std::uint8_t*>(locked.pBits), locked.Pitch,
                         dds.swapRedBlue);
                t->UnlockRect(i);
            }
        }
    } else {
        std::vector<std::uint32_t> texels;
        D3DXDecodeImage(data, size, &image, &texels);
        IDirect3DSurface9* top = nullptr;
        if (SUCCEEDED(hr = t->GetSurfaceLevel(0, &top))) {
            const RECT whole{0, 0, static_cast<LONG>(image.Width), static_cast<LONG>(image.Height)};
            // Decoded texels are tightly packed ARGB, hence the pitch of four bytes per texel. A
            // null destination rectangle means all of level 0, so this step also scales to the
            // requested size, applies the colour key and converts to fmt.
            hr = D3DXLoadSurfaceFromMemory(top, nullptr, nullptr, texels.data(), D3DFMT_A8R8G8B8, image.Width * 4,
                                           nullptr, &whole, filter, colorKey);
            top->Release();
        }
        filled = 1;
    }
    // Continues from the last level that has content. A DDS with 3 of 9 levels has filled = 3, so
    // filtering starts from level 2 and makes levels 3 to 8. For block formats levels was cut to
    // the file's count, so this is not reached.
    if (SUCCEEDED(hr) && filled < levels) hr = D3DXFilterTexture(t, nullptr, filled - 1, mipFilter);
    if (FAILED(hr)) {
        t->Release();
        return hr;
    }
    // Outputs are written only on success; on the failure paths above, the caller's info and
    // texture pointer are untouched. The info describes the image in the file, not the size or
    // format chosen for the texture.
    if (info) *info = image;
    *texture = t;
    return D3D_OK;
}

HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture) {
    if (!device || !data || !texture) return D3DERR_INVALIDCALL;
    DdsImage dds;
    // Only a DDS that holds a cube map is accepted; PNG and TGA data fail here because DdsRead is
    // the sole reader used.
    if (FAILED(DdsRead(data, size, &dds)) || dds.info.ResourceType != D3DRTYPE_CUBETEXTURE) return D3DXERR_INVALIDDATA;
    IDirect3DCubeTexture9* cube = nullptr;
    HRESULT hr = device->CreateCubeTexture(dds.info.Width, dds.info.MipLevels, 0, dds.info.Format, D3DPOOL_MANAGED,
                                           &cube, nullptr);
    if (FAILED(hr)) return hr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (UINT face = 0; face < 6 && SUCCEEDED(hr); ++face)
        for (UINT i = 0; i < dds.info.MipLevels && SUCCEEDED(hr); ++i) {
            const auto f = static_cast<D3DCUBEMAP_FACES>(face);
            D3DLOCKED_RECT locked{};
            if (SUCCEEDED(hr = cube->LockRect(f, i, &locked, nullptr, 0))) {
                // Levels are ordered face by face, each face with its full set. With 4 levels,
                // level 1 of face 2 is entry 2 * 4 + 1 = 9.
                const DdsLevel& l = dds.levels[face * dds.info.MipLevels + i];
                copyRows(bytes + l.offset, l.rowBytes, l.rows, static_cast<std::uint8_t*>(locked.pBits), locked.Pitch,
                         dds.swapRedBlue);
                cube->UnlockRect(f, i);
            }
        }
    // One failed lock ends both loops through their conditions, and the partly filled cube is
    // released instead of being handed out.
    if (FAILED(hr)) {
        cube->Release();
        return hr;
    }
    *texture = cube;
    return D3D_OK;
}

HRESULT D3DXCreateVolumeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                                IDirect3DVolumeTexture9** texture) {
    if (!device || !data || !texture) return D3DERR_INVALIDCALL;
    DdsImage dds;
    if (FAILED(DdsRead(data, size, &dds)) || dds.info.ResourceType != D3DRTYPE_VOLUMETEXTURE)
        return D3DXERR_INVALIDDATA;
    IDirect3DVolumeTexture9* volume = nullptr;
    // Size, depth, level count and format are all taken from the file; there is no scaling,
    // conversion or filtering on this path.
    HRESULT hr = device->CreateVolumeTexture(dds.info.Width, dds.info.Height, dds.info.Depth, dds.info.MipLevels, 0,
                                             dds.info.Format, D3DPOOL_MANAGED, &volume, nullptr);
    if (FAILED(hr)) return hr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (UINT i = 0; i < dds.info.MipLevels && SUCCEEDED(hr); ++i) {
        D3DLOCKED_BOX locked{};
        if (SUCCEEDED(hr = volume->LockBox(i, &locked, nullptr, 0))) {
            const DdsLevel& l = dds.levels[i];
            // The slices of a level follow each other in the file without padding, while in the
            // locked box they are SlicePitch bytes apart. Each slice is therefore copied on its
            // own, for the depth of that level.
            const std::size_t sliceBytes = static_cast<std::size_t>(l.rowBytes) * l.rows;
            for (UINT z = 0; z < l.depth; ++z)
                copyRows(bytes + l.offset + z * sliceBytes, l.rowBytes, l.rows,
                         static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(z) * locked.SlicePitch,
                         locked.RowPitch, dds.swapRedBlue);
            volume->UnlockBox(i);
        }
    }
    // As with cubes, the caller's pointer is set only when every level was copied; otherwise the
    // texture is released and the failing lock's result returned.
    if (FAILED(hr)) {
        volume->Release();
        return hr;
    }
    *texture = volume;
    return D3D_OK;
}

}  // namespace platform
