// hw3d textures: hw3d::Texture (name, size, sampler settings, level count,
// the decoder's two flag bytes, the frame it was last bound in), all on one
// global auto-list, and hw3d::TextureDx with its Direct3D texture. Textures
// are made empty (init), from an image held in memory (loadImage) or from a
// "texture" record of the binary database: a 96-byte block laid out as a
// 32-bit texture object, followed by an image in the engine's image
// structure, parsed into a native object (the block is never used in place).
#pragma once

#include "engine/zv/auto_list.h"

#include "platform/d3d9/d3d9.h"

#include <cstdint>
#include <string>

namespace zv {
class StreamReadMemory;
}  // namespace zv

namespace fileadv {
class BinReader;
}  // namespace fileadv

namespace hw3d {

class Texture : public zv::AutoListNodeOf<Texture> {
public:
    Texture() = default;
    ~Texture() override = default;

    // Copies the size, sampler settings, level count, last-bound frame and
    // flag bytes (not the name) from `source`.
    virtual bool update(const Texture& source);

    // Null when the texture has no name.
    const char16_t* name() const { return named_ ? name_.c_str() : nullptr; }
    void setName(std::u16string name) {
        name_ = std::move(name);
        named_ = true;
    }

    std::uint32_t inPlace = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;  // 0 for 2D, the edge for a cube
    std::uint32_t addressU = platform::D3DTADDRESS_WRAP;
    std::uint32_t addressV = platform::D3DTADDRESS_WRAP;
    std::uint32_t addressW = platform::D3DTADDRESS_WRAP;
    std::uint32_t minFilter = platform::D3DTEXF_LINEAR;
    std::uint32_t magFilter = platform::D3DTEXF_LINEAR;
    std::uint32_t mipFilter = platform::D3DTEXF_LINEAR;
    std::uint32_t levels = 1;
    std::uint8_t flag4 = 0;  // image flag bit 3
    std::uint8_t flag8 = 0;  // image flag bit 2
    std::uint64_t lastBoundFrame = 0;

private:
    std::u16string name_;
    bool named_ = false;
};

class TextureDx : public Texture {
public:
    // Size of the texture block of a "texture" record.
    static constexpr std::uint32_t kBlockBytes = 96;

    TextureDx() = default;
    // Builds the texture from the 96-byte block at `record`'s position (the
    // caller has checked the bytes are there) and the image that fills
    // `image` from its position on. A failed image logs "Cannot init
    // inplace texture" with the name; the texture then has no Direct3D
    // texture.
    TextureDx(zv::StreamReadMemory& record, zv::StreamReadMemory& image);
    ~TextureDx() override;
    TextureDx(const TextureDx&) = delete;
    TextureDx& operator=(const TextureDx&) = delete;

    // Shares the source's Direct3D texture after the base copy.
    bool update(const Texture& source) override;

    // A managed A8R8G8B8 texture (levels 0: a full chain); size fields stay.
    // Logs "faield to create texture , code …" on failure.
    bool init(std::uint32_t width, std::uint32_t height, std::uint32_t levels);
    bool lock(std::uint32_t level, void*& bits, std::uint32_t& pitch);
    bool unlock(std::uint32_t level);
    void release();
    // Takes over one reference of `texture` in place of its own.
    void attach(platform::IDirect3DBaseTexture9* texture) {
        release();
        texture_ = texture;
    }
    // Decodes an image in the engine's image structure.
    bool loadImage(const void* data, std::uint32_t size);

    platform::IDirect3DBaseTexture9* d3dTexture() const { return texture_; }

private:
    platform::IDirect3DBaseTexture9* texture_ = nullptr;
};

// The texture a "texture" record's first word was set to by its import
// (keyed by the address of that word), or null. The GUID 0 is null
// without a message.
TextureDx* textureFromGuid(const fileadv::BinReader& reader, std::uint32_t guid);

}  // namespace hw3d
