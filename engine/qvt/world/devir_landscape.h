// A world's landscape textures: an ordered list of texture entries that the
// land objects name by index and that the landscape pass binds per tile.
#pragma once

#include <cstdint>
#include <vector>

class RenderTextureObject_c;

// A landscape texture and where it lies: the tile's texture coordinates are
// the world position times the scale plus the offset. The texture belongs to
// whoever made it (the location's streaming keeps its tiles' textures); the
// second texture, the layer's normal map, is a counted reference the entry
// holds.
struct DevirTextureObject_t {
    RenderTextureObject_c* texture = nullptr;
    RenderTextureObject_c* secondTexture = nullptr;
    float scaleU = 1.0f;
    float scaleV = 1.0f;
    float offsetU = 0.0f;
    float offsetV = 0.0f;

    DevirTextureObject_t() = default;
    DevirTextureObject_t(RenderTextureObject_c* texture_, float scaleU_, float scaleV_, float offsetU_, float offsetV_)
        : texture(texture_), scaleU(scaleU_), scaleV(scaleV_), offsetU(offsetU_), offsetV(offsetV_) {}
    DevirTextureObject_t(const DevirTextureObject_t& other);
    DevirTextureObject_t& operator=(const DevirTextureObject_t& other);
    virtual ~DevirTextureObject_t();
    // The new texture in place of the old one; the second texture goes.
    void SetTexture(RenderTextureObject_c* newTexture);
    void ReleaseSecondTexture();
};

class DevirLandscape_c {
public:
    DevirLandscape_c() = default;
    DevirLandscape_c(const DevirLandscape_c&) = delete;
    DevirLandscape_c& operator=(const DevirLandscape_c&) = delete;
    // Destroys every entry.
    virtual ~DevirLandscape_c();

    // Appends the entry (the landscape owns it from now on) and answers its
    // index; a null entry: warning "invalid arguments", -1.
    std::int32_t TextureAdd(DevirTextureObject_t* entry);
    // The entry at the index; out of range: warning "invalid index (i)", null.
    DevirTextureObject_t* TextureGet(std::int32_t index) const;
    // The entry's index (by address) or -1; null: warning, -1.
    std::int32_t TextureGetIndex(const DevirTextureObject_t* entry) const;
    // The first entry whose texture is named exactly so, or -1; null:
    // warning, -1.
    std::int32_t TextureGetIndex(const char* name) const;
    // The first entry whose texture reports the key, or -1.
    std::int32_t TextureFindByKey(std::uint32_t key) const;
    // Take the entry out (later ones move down by one); the entry is not
    // destroyed: the caller owns it again. False when it is not there.
    bool TextureRemove(DevirTextureObject_t* entry);
    bool TextureRemoveAt(std::int32_t index);
    // Destroys every entry; the count is 0.
    void Clear();
    void ReleaseSecondTextures();
    // Holds one reference of a texture the landscape loaded itself (an
    // archive's entries); Clear and the destructor drop them.
    void AdoptTexture(RenderTextureObject_c* texture);
    std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }

private:
    std::vector<DevirTextureObject_t*> entries_;
    std::vector<RenderTextureObject_c*> adopted_;
};
