// AVI files made by the tests themselves: a small RIFF writer of its own
// (not the stand-in's), so a fault in the stand-in's writer cannot hide one in
// its reader. Pictures are given top row first as 0xAARRGGBB words.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace avi_fixture {

struct Clip {
    std::int32_t width = 4, height = 2;
    std::uint16_t bits = 32;          // 24 or 32 (or anything, to test refusals)
    std::uint32_t compression = 0;    // BI_RGB
    std::string handler = "DIB ";
    bool topDown = false;             // a negative height in the format
    std::uint32_t rate = 10, scale = 1;
    std::int64_t declaredLength = -1; // strh length; -1: the frames written
    std::vector<std::vector<std::uint32_t>> frames;  // each width x height, top row first
    std::int64_t shortFrame = -1;     // that frame's chunk is cut to half its size
};

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void putId(std::vector<std::uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }
inline void patch32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A chunk opened at the end; close() writes its size (and pads).
struct Open {
    std::size_t sizeAt;
};
inline Open begin(std::vector<std::uint8_t>& out, const char* id, const char* kind = nullptr) {
    putId(out, id);
    Open o{out.size()};
    put32(out, 0);
    if (kind) putId(out, kind);
    return o;
}
inline void end(std::vector<std::uint8_t>& out, Open o) {
    patch32(out, o.sizeAt, static_cast<std::uint32_t>(out.size() - o.sizeAt - 4));
    if (out.size() & 1) out.push_back(0);
}

// The stored bytes of one frame: bottom-up unless topDown, rows padded to 4.
inline std::vector<std::uint8_t> frameBytes(const Clip& c, const std::vector<std::uint32_t>& picture) {
    const std::uint32_t bpp = c.bits / 8;
    const std::uint32_t pitch = (static_cast<std::uint32_t>(c.width) * bpp + 3) & ~3u;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pitch) * static_cast<std::size_t>(c.height), 0);
    for (std::int32_t row = 0; row < c.height; ++row) {
        const std::int32_t stored = c.topDown ? row : c.height - 1 - row;
        for (std::int32_t x = 0; x < c.width; ++x) {
            const std::uint32_t v = picture[static_cast<std::size_t>(row * c.width + x)];
            for (std::uint32_t b = 0; b < bpp && b < 4; ++b)
                out[static_cast<std::size_t>(stored) * pitch + static_cast<std::size_t>(x) * bpp + b] =
                    static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    return out;
}

inline std::vector<std::uint8_t> aviBytes(const Clip& c) {
    std::vector<std::uint8_t> out;
    const Open riff = begin(out, "RIFF", "AVI ");
    const Open hdrl = begin(out, "LIST", "hdrl");
    const Open avih = begin(out, "avih");
    put32(out, c.rate ? 1000000u * c.scale / c.rate : 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0x10);
    put32(out, static_cast<std::uint32_t>(c.frames.size()));
    put32(out, 0);
    put32(out, 1);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(c.width));
    put32(out, static_cast<std::uint32_t>(c.height));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    end(out, avih);
    const Open strl = begin(out, "LIST", "strl");
    const Open strh = begin(out, "strh");
    putId(out, "vids");
    putId(out, c.handler.c_str());
    put32(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, c.scale);
    put32(out, c.rate);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(c.declaredLength >= 0 ? c.declaredLength
                                                                  : static_cast<std::int64_t>(c.frames.size())));
    put32(out, 0);
    put32(out, 0xFFFFFFFFu);
    put32(out, 0);
    for (int i = 0; i < 4; ++i) put16(out, 0);
    end(out, strh);
    const Open strf = begin(out, "strf");
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(c.width));
    put32(out, static_cast<std::uint32_t>(c.topDown ? -c.height : c.height));
    put16(out, 1);
    put16(out, c.bits);
    put32(out, c.compression);
    put32(out, 0);
    for (int i = 0; i < 4; ++i) put32(out, 0);
    end(out, strf);
    end(out, strl);
    end(out, hdrl);
    const Open movi = begin(out, "LIST", "movi");
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
        std::vector<std::uint8_t> bytes = frameBytes(c, c.frames[f]);
        if (static_cast<std::int64_t>(f) == c.shortFrame) bytes.resize(bytes.size() / 2);
        const Open chunk = begin(out, c.compression == 0 ? "00db" : "00dc");
        out.insert(out.end(), bytes.begin(), bytes.end());
        end(out, chunk);
    }
    end(out, movi);
    end(out, riff);
    return out;
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// n frames of w x h where frame f has every texel 0xFF000000 | f and its top
// row red.
inline Clip numberedClip(std::int32_t w, std::int32_t h, int n) {
    Clip c;
    c.width = w;
    c.height = h;
    for (int f = 0; f < n; ++f) {
        std::vector<std::uint32_t> picture(static_cast<std::size_t>(w * h), 0xFF000000u | static_cast<std::uint32_t>(f));
        for (std::int32_t x = 0; x < w; ++x) picture[static_cast<std::size_t>(x)] = 0xFFFF0000u;
        c.frames.push_back(picture);
    }
    return c;
}

}  // namespace avi_fixture
