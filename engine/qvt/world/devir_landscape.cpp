/*
 * Keeps the ordered texture list of a landscape and the references that go with it. The list owns
 * its entries, and an entry counts a reference on its second texture but none on its first.
 * Textures handed to AdoptTexture are held in a separate list, so that Clear can destroy the
 * entries first and drop those references afterwards. Lookups go through the list from the front,
 * and an index stays good until an earlier entry is removed.
 */
#include "engine/qvt/world/devir_landscape.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_resources.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The copy shares both textures but counts its own reference on the second, because each entry's
// destructor releases one.
DevirTextureObject_t::DevirTextureObject_t(const DevirTextureObject_t& other)
    : texture(other.texture),
      secondTexture(other.secondTexture),
      scaleU(other.scaleU),
      scaleV(other.scaleV),
      offsetU(other.offsetU),
      offsetV(other.offsetV) {
    if (secondTexture != nullptr) secondTexture->addRef();
}

DevirTextureObject_t& DevirTextureObject_t::operator=(const DevirTextureObject_t& other) {
    if (this == &other) return *this;
    // Takes the new reference before dropping the old: if both entries share the second texture,
    // the release could otherwise free it while it is still needed.
    if (other.secondTexture != nullptr) other.secondTexture->addRef();
    ReleaseSecondTexture();
    texture = other.texture;
    secondTexture = other.secondTexture;
    scaleU = other.scaleU;
    scaleV = other.scaleV;
    offsetU = other.offsetU;
    offsetV = other.offsetV;
    return *this;
}

DevirTextureObject_t::~DevirTextureObject_t() { ReleaseSecondTexture(); }

void DevirTextureObject_t::SetTexture(RenderTextureObject_c* newTexture) {
    texture = newTexture;
    ReleaseSecondTexture();
}

void DevirTextureObject_t::ReleaseSecondTexture() {
    RenderReleaseObject(secondTexture);
    // Set to null so that a later call or the destructor doesn't release the same reference twice.
    secondTexture = nullptr;
}

DevirLandscape_c::~DevirLandscape_c() { Clear(); }

std::int32_t DevirLandscape_c::TextureAdd(DevirTextureObject_t* entry) {
    if (entry == nullptr) {
        QXE_LOG(zv::LOG_WARNING, u"DevirLandscape_c::TextureAdd", "invalid arguments");
        return -1;
    }
    // Duplicates aren't looked for, and Clear deletes entry by entry, so a pointer may be added
    // only once.
    entries_.push_back(entry);
    return Count() - 1;
}

DevirTextureObject_t* DevirLandscape_c::TextureGet(std::int32_t index) const {
    if (index < 0 || index >= Count()) {
        QXE_LOG(zv::LOG_WARNING, u"DevirLandscape_c::TextureGet", "invalid index (%d)", index);
        return nullptr;
    }
    return entries_[static_cast<std::size_t>(index)];
}

std::int32_t DevirLandscape_c::TextureGetIndex(const DevirTextureObject_t* entry) const {
    if (entry == nullptr) {
        QXE_LOG(zv::LOG_WARNING, u"DevirLandscape_c::TextureGetIndex", "invalid arguments");
        return -1;
    }
    const auto it = std::find(entries_.begin(), entries_.end(), entry);
    return it != entries_.end() ? static_cast<std::int32_t>(it - entries_.begin()) : -1;
}

std::int32_t DevirLandscape_c::TextureGetIndex(const char* name) const {
    if (name == nullptr) {
        QXE_LOG(zv::LOG_WARNING, u"DevirLandscape_c::TextureGetIndex", "invalid arguments");
        return -1;
    }
    // Entries without a texture are passed over here and in TextureFindByKey.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (const RenderTextureObject_c* t = entries_[i]->texture; t != nullptr && std::strcmp(t->GetName(), name) == 0)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t DevirLandscape_c::TextureFindByKey(std::uint32_t key) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const RenderTextureObject_c* t = entries_[i]->texture;
        if (t != nullptr && t->GetKey() == key) return static_cast<std::int32_t>(i);
    }
    return -1;
}

bool DevirLandscape_c::TextureRemove(DevirTextureObject_t* entry) {
    const auto it = std::find(entries_.begin(), entries_.end(), entry);
    if (entry == nullptr || it == entries_.end()) return false;
    // Later indices move down, so whoever stores indices must adjust them.
    entries_.erase(it);
    return true;
}

bool DevirLandscape_c::TextureRemoveAt(std::int32_t index) {
    if (index < 0 || index >= Count()) return false;
    entries_.erase(entries_.begin() + index);
    return true;
}

void DevirLandscape_c::Clear() {
    // Deletes through the virtual destructor, which releases the entry's second texture.
    for (DevirTextureObject_t*& entry : entries_) {
        delete entry;
        entry = nullptr;
    }
    entries_.clear();
    // The entries went first: none still names an adopted texture.
    for (RenderTextureObject_c* texture : adopted_) RenderReleaseObject(texture);
    adopted_.clear();
}

void DevirLandscape_c::AdoptTexture(RenderTextureObject_c* texture) {
    // Adds no reference: the caller's own passes to the landscape and is released in Clear.
    if (texture != nullptr) adopted_.push_back(texture);
}

void DevirLandscape_c::ReleaseSecondTextures() {
    for (DevirTextureObject_t* entry : entries_) entry->ReleaseSecondTexture();
}
