/*
 * Builds Direct3D 9 textures from images in memory and keeps the ones imported from "texture"
 * records in a map. onImportRecord reads a block offset from the record, moves the stream there
 * and has createTextureInplace construct a TextureDx, whose constructor reads the block and hands
 * the image to loadImage. The map key is the address of the record's first word, and
 * textureFromGuid later finds the texture by resolving a GUID to that same address. Each TextureDx
 * holds one reference on its Direct3D texture, which release gives back.
 */
#include "engine/hw3d/texture.h"

#include "engine/fileadv/binreader.h"
#include "engine/hw3d/manager.h"
#include "engine/hw3d/zvi_structure.h"
#include "engine/zv/log.h"
#include "engine/zv/stream.h"

#include <cstring>

namespace hw3d {

using namespace platform;

namespace {

// Copies with memcpy so that the offset needs no alignment. There is no bounds check: four bytes
// must exist at `offset`.
std::uint32_t blockU32(const std::uint8_t* block, std::uint32_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, block + offset, 4);
    return v;
}

// The zero-terminated UTF-16 text at `offset` of the record stream; false
// when no terminator lies inside the stream.
bool recordName(zv::StreamReadMemory& record, std::uint32_t offset, std::u16string& out) {
    const std::uint8_t* data = record.data();
    const auto size = static_cast<std::uint32_t>(record.getSize());
    // Testing p < size first keeps the unsigned size - p from wrapping. With size 11 and offset 8,
    // the unit at 8 is read, then p = 10 leaves a single byte and the name counts as unterminated.
    for (std::uint32_t p = offset; p < size && size - p >= 2; p += 2) {
        const auto unit = static_cast<char16_t>(data[p] | (data[p + 1] << 8));
        if (unit == 0) return true;
        out.push_back(unit);
    }
    // Drops the units gathered so far, so a failed read never hands back a cut-off name.
    out.clear();
    return false;
}

}  // namespace

// inPlace is not copied either; it keeps the target's value.
bool Texture::update(const Texture& source) {
    width = source.width;
    height = source.height;
    depth = source.depth;
    addressU = source.addressU;
    addressV = source.addressV;
    addressW = source.addressW;
    minFilter = source.minFilter;
    magFilter = source.magFilter;
    mipFilter = source.mipFilter;
    levels = source.levels;
    lastBoundFrame = source.lastBoundFrame;
    flag4 = source.flag4;
    flag8 = source.flag8;
    return true;
}

TextureDx::TextureDx(zv::StreamReadMemory& record, zv::StreamReadMemory& image) {
    // Field offsets count from the stream's position, while the name offset stored in the block
    // counts from the start of the stream. The last field read ends at byte 80, inside the 96 the
    // caller has checked.
    const std::uint8_t* block = record.data() + record.tell();
    const std::uint32_t nameOffset = blockU32(block, 16);
    if (nameOffset != 0) {
        std::u16string name;
        if (recordName(record, nameOffset, name))
            setName(std::move(name));
        else
            ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::TextureDx::TextureDx",
                   u"Texture name offset " << zv::Dec{nameOffset} << u" lies past the record");
    }
    inPlace = blockU32(block, 20);
    addressU = blockU32(block, 36);
    addressV = blockU32(block, 40);
    addressW = blockU32(block, 44);
    minFilter = blockU32(block, 48);
    magFilter = blockU32(block, 52);
    mipFilter = blockU32(block, 56);
    // Read before the image is decoded: loadImage sets the frame to 0 for a 2D image, so the
    // block's value lasts only for a cube or after a failed load.
    std::memcpy(&lastBoundFrame, block + 72, 8);
    // The image fills the second stream from its position on (only the bytes
    // that are there count).
    const std::int32_t at = image.tell();
    const std::uint8_t* bytes = image.data() ? image.data() + at : nullptr;
    if (!loadImage(bytes, static_cast<std::uint32_t>(image.getSize() - at)))
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::TextureDx::TextureDx",
               u"Cannot init inplace texture" << (name() ? name() : u""));
}

TextureDx::~TextureDx() { release(); }

bool TextureDx::update(const Texture& source) {
    Texture::update(source);
    release();
    // A source of another class leaves this texture with the copied fields but no Direct3D
    // texture.
    if (const auto* dx = dynamic_cast<const TextureDx*>(&source)) {
        texture_ = dx->texture_;
        // Both objects release the texture in their destructors, so the second holder needs a
        // reference of its own.
        if (texture_) texture_->AddRef();
    }
    return true;
}

bool TextureDx::init(std::uint32_t w, std::uint32_t h, std::uint32_t levelCount) {
    release();
    IDirect3DDevice9* device = ManagerImpWinDx9::boundDevice();
    IDirect3DTexture9* texture = nullptr;
    // A missing device takes the same error path as a failed call. By then the old texture has
    // been released, so a failure leaves none. Managed textures survive a device reset, so one
    // made here needs no recreating afterwards.
    const HRESULT hr = device ? device->CreateTexture(w, h, levelCount, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                      &texture, nullptr)
                              : D3DERR_INVALIDCALL;
    if (hr != D3D_OK || texture == nullptr) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::TextureDx::init",
               u"faield to create texture , code " << zv::Hex{static_cast<std::uint32_t>(hr)});
        return false;
    }
    texture_ = texture;
    return true;
}

bool TextureDx::lock(std::uint32_t level, void*& bits, std::uint32_t& pitch) {
    bits = nullptr;
    pitch = 0;
    D3DLOCKED_RECT locked{};
    // The type test guards the downcast: a cube texture has a different interface, whose LockRect
    // also takes a face. On failure the caller gets a null pointer and a pitch of 0. A successful
    // lock must be matched by unlock on the same level.
    const HRESULT hr = texture_ && texture_->GetType() == D3DRTYPE_TEXTURE
                           ? static_cast<IDirect3DTexture9*>(texture_)->LockRect(level, &locked, nullptr, 0)
                           : D3DERR_INVALIDCALL;
    if (hr != D3D_OK) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::TextureDx::lock",
               u"faield to lock texture , code " << zv::Hex{static_cast<std::uint32_t>(hr)});
        return false;
    }
    bits = locked.pBits;
    pitch = static_cast<std::uint32_t>(locked.Pitch);
    return true;
}

bool TextureDx::unlock(std::uint32_t level) {
    const HRESULT hr = texture_ && texture_->GetType() == D3DRTYPE_TEXTURE
                           ? static_cast<IDirect3DTexture9*>(texture_)->UnlockRect(level)
                           : D3DERR_INVALIDCALL;
    if (hr != D3D_OK) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::TextureDx::unlock",
               u"faield to unlock texture , code " << zv::Hex{static_cast<std::uint32_t>(hr)});
        return false;
    }
    return true;
}

void TextureDx::release() {
    if (texture_) texture_->Release();
    // Clearing the pointer makes a repeated call do nothing, as when the destructor follows an
    // explicit release.
    texture_ = nullptr;
}

bool TextureDx::loadImage(const void* data, std::uint32_t size) {
    std::uint32_t attributes = 0;
    IDirect3DBaseTexture9* made = image::createTexture(data, size, attributes);
    // The old texture and all fields stay untouched until the new image has decoded.
    if (made == nullptr) return false;
    release();
    // Takes over the reference that came with the new texture, hence no AddRef.
    texture_ = made;
    // Keeps the low byte only; a full chain for 4096 x 4096 has 13 levels, so real counts fit.
    levels = made->GetLevelCount() & 0xFF;
    D3DSURFACE_DESC desc{};
    // The attribute decides which interface the base pointer is cast to. Cube faces are square, so
    // the width serves for all three sizes, and a non-zero depth tells a cube from a 2D texture.
    if (attributes & image::TEXTURE_ATTR_CUBE) {
        static_cast<IDirect3DCubeTexture9*>(made)->GetLevelDesc(0, &desc);
        width = height = desc.Width;
        depth = desc.Width;
    } else {
        static_cast<IDirect3DTexture9*>(made)->GetLevelDesc(0, &desc);
        width = desc.Width;
        height = desc.Height;
        depth = 0;
        lastBoundFrame = 0;
    }
    flag8 = (attributes & image::TEXTURE_ATTR_8) ? 1 : 0;
    flag4 = (attributes & image::TEXTURE_ATTR_4) ? 1 : 0;
    return true;
}

// ---------------------------------------------------------------------------
// The importer of "texture" records

ManagerImp::ImportTexture::ImportTexture() : fileadv::IImport(u"texture") {}
ManagerImp::ImportTexture::~ImportTexture() = default;

// The word at the stream's position holds the block's offset from the start of the stream. A
// texture whose image fails to decode is still stored and counts as imported, because the
// constructor only logs that.
bool ManagerImp::ImportTexture::onImportRecord(zv::StreamReadMemory& record, zv::StreamReadMemory& image) {
    const std::int32_t at = record.tell();
    bool ok = false;
    std::unique_ptr<TextureDx> made;
    std::uint32_t blockOffset = 0;
    if (record.data() != nullptr && record.getSize() - at >= 4) {
        std::memcpy(&blockOffset, record.data() + at, 4);
        // The key is the address of the word, not of the block, so the record memory must stay in
        // place for as long as the entry is to be found.
        const std::uint8_t* word = record.data() + at;
        // Only keeps the seek within the stream; createTextureInplace checks that a whole block
        // follows.
        if (blockOffset <= static_cast<std::uint32_t>(record.getSize())) {
            record.seek(static_cast<std::int32_t>(blockOffset), zv::STREAM_FROM_START);
            if (ManagerImp* m = Manager::instance()) made = m->createTextureInplace(record, image);
        }
        // Importing the same word again replaces the earlier texture and destroys it.
        if (made) textures_[word] = std::move(made), ok = true;
    }
    if (!ok) {
        ZV_LOG(zv::LOG_ERROR, u"HW3D", u"hw3d::ManagerImp::ImportTexture::onImport",
               u"Can't add texture to hw3d manager");
        return false;
    }
    return true;
}

void ManagerImp::ImportTexture::onRelease(zv::StreamReadMemory& record) {
    const std::int32_t at = record.tell();
    if (record.data() == nullptr || record.getSize() - at < 4) return;
    record.seek(4, zv::STREAM_FROM_CURRENT);
    // Uses the position from before the seek, which gives the same key as the import. A key that
    // is not in the map is ignored.
    textures_.erase(record.data() + at);
}

// The map keeps ownership; the pointer is good until the record is released or imported again.
TextureDx* ManagerImp::ImportTexture::textureAt(const void* word) const {
    const auto it = textures_.find(word);
    return it != textures_.end() ? it->second.get() : nullptr;
}

std::unique_ptr<TextureDx> ManagerImp::createTexture(const void* data, std::uint32_t size) {
    auto texture = std::make_unique<TextureDx>();
    // Unlike the in-place path, a failed image yields no object at all.
    if (!texture->loadImage(data, size)) return nullptr;
    return texture;
}

std::unique_ptr<TextureDx> ManagerImp::createTextureInplace(zv::StreamReadMemory& record,
                                                            zv::StreamReadMemory& image) {
    const std::int32_t at = record.tell();
    // With 200 bytes and the position at 110, only 90 remain, fewer than the 96 needed, so the
    // result is null.
    if (record.data() == nullptr || record.getSize() - at < static_cast<std::int32_t>(TextureDx::kBlockBytes))
        return nullptr;
    auto texture = std::make_unique<TextureDx>(record, image);
    // The constructor reads without moving the stream, so this step lands just past the block.
    record.seek(static_cast<std::int32_t>(TextureDx::kBlockBytes), zv::STREAM_FROM_CURRENT);
    return texture;
}

TextureDx* textureFromGuid(const fileadv::BinReader& reader, std::uint32_t guid) {
    if (guid == 0) return nullptr;
    std::uint32_t word = 0;
    // The lookup works only if this is the very address onImportRecord used as its key.
    const std::uint8_t* record = reader.resolveGuid(guid, &word, u"texture");
    ManagerImp* m = Manager::instance();
    return record && m ? m->textureImporter().textureAt(record) : nullptr;
}

}  // namespace hw3d
