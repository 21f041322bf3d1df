// Images in the engine's image structure, made by the tests: a header, then
// every face's levels filled with a byte pattern that differs per byte; and
// the "texture" records that import them.
#pragma once

#include "engine/hw3d/zvi_structure.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace hw3d_test {

struct ZviImage {
    std::vector<std::uint8_t> bytes;
    // Offset and size of every (face, level) picture, faces outermost.
    std::vector<std::pair<std::size_t, std::uint32_t>> pictures;
};

inline ZviImage makeZvi(std::uint16_t width, std::uint16_t height, std::uint16_t levels, std::uint32_t flags,
                        std::uint16_t code, std::uint32_t extendedLength = 0) {
    ZviImage image;
    const std::size_t start = (flags & image::IMAGE_EXTENDED_HEADER) ? 28 + extendedLength : 32;
    image.bytes.assign(std::max<std::size_t>(start, 32), 0);
    std::memcpy(image.bytes.data(), "ZVI ", 4);
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&image.bytes[at], &v, 2); };
    put16(4, width);
    put16(6, height);
    put16(10, levels);
    std::memcpy(&image.bytes[12], &flags, 4);
    put16(16, code);
    if (flags & image::IMAGE_EXTENDED_HEADER) std::memcpy(&image.bytes[28], &extendedLength, 4);
    image.bytes.resize(start);
    const int faces = (flags & image::IMAGE_CUBE) ? 6 : 1;
    for (int f = 0; f < faces; ++f)
        for (std::uint32_t l = 0; l < levels; ++l) {
            std::uint32_t pitch = 0, size = 0, row = 0;
            const std::uint32_t w = l >= 32 ? 1u : std::max(1u, std::uint32_t{width} >> l);
            const std::uint32_t h = l >= 32 ? 1u : std::max(1u, std::uint32_t{height} >> l);
            image::calcPictureSize(w, h, code, pitch, size, row);
            image.pictures.emplace_back(image.bytes.size(), size);
            for (std::uint32_t i = 0; i < size; ++i)
                image.bytes.push_back(static_cast<std::uint8_t>(i * 7 + f * 31 + l * 13 + 1));
        }
    return image;
}

struct Record {
    std::vector<std::uint8_t> bytes;
    void put32(std::size_t at, std::uint32_t v) {
        if (bytes.size() < at + 4) bytes.resize(at + 4);
        std::memcpy(&bytes[at], &v, 4);
    }
};

// A "texture" record: the word with the block's offset, the 96-byte block
// at 8 (sampler settings as given) and the name after it.
inline Record textureRecord(const char16_t* name, std::uint32_t address, std::uint32_t filter) {
    Record r;
    r.put32(0, 8);
    r.bytes.resize(8 + 96, 0xEE);
    r.put32(8 + 16, name ? 8 + 96 : 0);
    r.put32(8 + 20, 1);
    for (int i = 0; i < 3; ++i) r.put32(8 + 36 + 4 * i, address + i);
    for (int i = 0; i < 3; ++i) r.put32(8 + 48 + 4 * i, filter + i);
    r.put32(8 + 72, 77);
    r.put32(8 + 76, 0);
    for (const char16_t* p = name; p && *p; ++p) r.bytes.insert(r.bytes.end(), {std::uint8_t(*p), std::uint8_t(*p >> 8)});
    if (name) r.bytes.insert(r.bytes.end(), {0, 0});
    return r;
}

}  // namespace hw3d_test
