// The textures of the gui widgets. Pictures draw any texture through
// D3DManagedTexture_c: interface sheets (gui_lib_texture_c, kept in the
// registry's slots and loaded on their first use), image files opened by
// name (pb_canva_c). Both decode their file with the D3DX image loader into
// an A8R8G8B8 texture of the render device and are reference counted render
// objects: pieces and pictures that hold one keep it alive.
#pragma once

#include "engine/hw3d/render_object.h"

#include <cstdint>
#include <string>
#include <vector>

class File_c;
class RenderTextureObject_c;
class RenderTexture_c;

class D3DManagedTexture_c {
public:
    virtual ~D3DManagedTexture_c() = default;
    // The render object whose reference count keeps this texture alive.
    virtual hw3d::RenderObject* managed_owner() = 0;
    // The device texture, or null while the data is not loaded (or could
    // not be made).
    virtual RenderTextureObject_c* render_texture() = 0;
    // Texts rendered into textures answer true: pictures then stretch them.
    virtual bool is_text_texture() const { return false; }
    virtual std::int32_t tex_width() const = 0;
    virtual std::int32_t tex_height() const = 0;
    // One user more or less of the data; the first loads it.
    virtual void add_use() {}
    virtual void drop_use() {}

    // Binds the texture to a stage (unbinds it when not loaded).
    void bind(std::int32_t stage);
    // Level 0 as A8R8G8B8 rows (pitch in bytes), or null; every successful
    // lock is followed by unlock_level0.
    std::uint8_t* lock_level0(std::int32_t& pitch, bool read_only);
    void unlock_level0();
};

// An image decoded into a managed A8R8G8B8 texture.
class gui_image_texture_c : public hw3d::RenderObject, public D3DManagedTexture_c {
public:
    ~gui_image_texture_c() override;
    void deviceLost(bool all) override { (void)all; }
    void deviceReset() override {}

    hw3d::RenderObject* managed_owner() override { return this; }
    RenderTextureObject_c* render_texture() override;
    std::int32_t tex_width() const override { return width_; }
    std::int32_t tex_height() const override { return height_; }
    const std::string& file_name() const { return name_; }

protected:
    explicit gui_image_texture_c(const char* name) : name_(name != nullptr ? name : "") {}
    // Decodes an image file's bytes and makes the texture; false when the
    // data is no image (the texture stays null; it is also null when the
    // device cannot make it).
    bool make_texture(const void* data, std::uint32_t size);

    std::string name_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    RenderTexture_c* texture_ = nullptr;
};

// A sheet of the interface texture registry: its size is read from the
// file's header when it is made, its texels on its first use.
class gui_lib_texture_c final : public gui_image_texture_c {
public:
    // Null when no file of the name exists or it is no image.
    static gui_lib_texture_c* create(const char* file_name);
    void add_use() override;
    void drop_use() override;
    std::int32_t uses() const { return uses_; }

private:
    using gui_image_texture_c::gui_image_texture_c;
    std::int32_t uses_ = 0;
    bool tried_ = false;
};

// An image file shown by a picture whose name the registry does not know.
// Made from bytes it is a canvas whatever they hold: without bytes a 32 x 32
// opaque black texture, with bytes that do not decode none (binding then
// sets no texture); after a device loss restore rebuilds it from the named
// file. (Other places call the bytes form create (data, byte count).)
class pb_canva_c final : public gui_image_texture_c {
public:
    // The format every canvas records: 32-bit ARGB.
    static constexpr std::uint32_t kFormat = 21;
    static constexpr std::int32_t kBlankSize = 32;
    static constexpr std::uint32_t kBlankColour = 0xFF000000u;

    // Decodes the opened file at once; null when it is no image.
    static pb_canva_c* create(File_c* file, const char* name);
    // A canvas of the bytes (data may be null), named for restore.
    static pb_canva_c* create(const void* data, std::uint32_t size, const char* name);
    // With no texture and a name, reads the named file again.
    void restore();
    std::uint32_t format() const { return format_; }
    bool has_texture() const { return texture_ != nullptr; }

private:
    using gui_image_texture_c::gui_image_texture_c;
    void build(const void* data, std::uint32_t size);
    std::uint32_t format_ = 0;
};

// The registry's sheets by index (a slot may be null).
class gui_texture_slots_c {
public:
    gui_texture_slots_c() = default;
    gui_texture_slots_c(const gui_texture_slots_c&) = delete;
    gui_texture_slots_c& operator=(const gui_texture_slots_c&) = delete;
    // Releases every texture, last first.
    ~gui_texture_slots_c();

    // An empty slot gets the sheet of the file when it exists (null
    // otherwise); a filled slot keeps its texture. Negative indexes are
    // ignored.
    void create_if_absent(std::int32_t index, const char* file_name);
    // One use more of the sheet (its data loads); null for an empty or
    // absent slot.
    gui_lib_texture_c* acquire(std::int32_t index);
    // One use less (not below 0).
    void release(std::int32_t index);
    gui_lib_texture_c* at(std::int32_t index) const;
    std::int32_t size() const { return static_cast<std::int32_t>(slots_.size()); }

private:
    std::vector<gui_lib_texture_c*> slots_;
};

// A whole image in a texture of its own, at exactly the image's size (its
// extents are 1.0): a registered interface image with its pieces put
// together, or the image file of that name. Controls that turn or mask a
// whole image draw from it. Without either, it holds no texture.
class gui_texture_c final : public hw3d::RenderObject, public D3DManagedTexture_c {
public:
    // A new object of the name (the caller deletes one without a texture).
    static gui_texture_c* create(const char* name);
    ~gui_texture_c() override;
    // Builds the texture again from the name.
    void CreateAndLoadTexture();

    void deviceLost(bool all) override { (void)all; }
    void deviceReset() override {}
    hw3d::RenderObject* managed_owner() override { return this; }
    RenderTextureObject_c* render_texture() override;
    std::int32_t tex_width() const override { return image_width; }
    std::int32_t tex_height() const override { return image_height; }
    bool has_texture() const { return texture_ != nullptr; }
    const std::string& name() const { return name_; }

    std::int32_t image_width = 0, image_height = 0;
    float u_extent = 1.0f, v_extent = 1.0f;

private:
    explicit gui_texture_c(const char* name) : name_(name != nullptr ? name : "") {}
    std::string name_;
    RenderTexture_c* texture_ = nullptr;
};
