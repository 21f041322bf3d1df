// The textures of the gui widgets. Pictures draw any texture through
// D3DManagedTexture_c: interface pages (gui_lib_texture_c, kept in the
// registry's slots, in their file's format), image files opened by name
// (pb_canva_c, decoded into A8R8G8B8), whole images put together from their
// pieces (gui_texture_c). All are reference counted render objects: pieces
// and pictures that hold one keep it alive.
#pragma once

#include "engine/hw3d/render_object.h"
#include "engine/qvt/render/render_resources.h"

#include <cstdint>
#include <string>
#include <vector>

class File_c;
class RenderTextureObject_c;
class RenderTexture_c;
struct gui_picture_piece_s;

// A texture level (or a rectangle of it) locked for writing: pitch and bits
// of the lock, its size in texels (clipped to the level), four bytes a
// texel, and a row pointer that next_row walks down. A failed lock or
// unlock is reported and the caller goes on (bits stay null). A record still
// locked when it goes unlocks its level.
struct gui_locked_rect_s {
    gui_locked_rect_s() = default;
    ~gui_locked_rect_s();
    gui_locked_rect_s(const gui_locked_rect_s&) = delete;
    gui_locked_rect_s& operator=(const gui_locked_rect_s&) = delete;

    bool lock(platform::IDirect3DTexture9* texture, std::uint32_t level);
    bool lock_rect(platform::IDirect3DTexture9* texture, const platform::RECT& rect, std::uint32_t level);
    // The next row, or null past the locked rows.
    void next_row();
    // Blends a source ARGB over the texel at the column of the current row.
    void blend_pixel(std::int32_t column, std::uint32_t argb);
    void unlock(std::uint32_t level);

    // The first texel of locked row y (y below height).
    std::uint32_t* row_at(std::int32_t y) const {
        return reinterpret_cast<std::uint32_t*>(bits + static_cast<std::ptrdiff_t>(y) * pitch);
    }

    std::int32_t pitch = 0;
    std::uint8_t* bits = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytes_per_pixel = 4;
    std::uint8_t* row = nullptr;

private:
    bool lock_level(platform::IDirect3DTexture9* texture, const platform::RECT* rect, std::uint32_t level);
    platform::IDirect3DTexture9* texture_ = nullptr;
    std::uint32_t level_ = 0;
};

class D3DManagedTexture_c {
public:
    virtual ~D3DManagedTexture_c() = default;
    // The render object whose reference count keeps this texture alive.
    virtual hw3d::RenderObject* get_owner() = 0;
    // The device texture, or null while the data is not loaded (or could
    // not be made).
    virtual RenderTextureObject_c* get_texture() = 0;
    // Texts rendered into textures answer true: pictures then stretch them.
    virtual bool is_stretch_texture() const { return false; }
    virtual std::int32_t tex_width() const = 0;
    virtual std::int32_t tex_height() const = 0;
    // One user more or less of the data.
    virtual void add_use() {}
    virtual void drop_use() {}
    // The device texture that level 0 is locked in; by default that of a
    // RenderTexture_c behind get_texture.
    virtual platform::IDirect3DTexture9* d3d_texture();

    // Binds the texture to a stage (unbinds it when not loaded).
    virtual void bind(std::int32_t stage);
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

    hw3d::RenderObject* get_owner() override { return this; }
    RenderTextureObject_c* get_texture() override;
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

// A gui texture that holds its own device texture: it keeps the texture
// through a plain device loss (managed pool) and gives it up on a forced
// one; it binds with MIPMAPLODBIAS -4 (interface textures at their sharpest)
// unless the stage holds it already.
class gui_device_texture_c : public RenderTextureObject_c, public D3DManagedTexture_c {
public:
    ~gui_device_texture_c() override;
    void deviceLost(bool all) override;
    hw3d::RenderObject* get_owner() override { return this; }
    platform::IDirect3DTexture9* d3d_texture() override { return m_Texture.pHandle; }
    bool has_texture() const { return m_Texture.pHandle != nullptr; }

protected:
    gui_device_texture_c() = default;
    // Binds the texture held (also none) to the stage.
    void bind_sharp(std::int32_t stage);
    RenderTextureHandle_t m_Texture;
};

// One page of the interface textures (a DDS or PNG file holding the pieces
// of many interface images), loaded as one texture in the file's own format
// and size, at least 4 x 4. It is loaded when it is made and again after a
// device loss at the next reset, bind or texture access, whichever comes
// first. Its texture's resource priority counts the users of the page.
class gui_lib_texture_c final : public gui_device_texture_c {
public:
    // Null when the file system has no file of that name; otherwise a page
    // that has tried to load (it may still be without a texture).
    static gui_lib_texture_c* create(const char* file_name);

    // Prints "Loading interface texture: <name>" and (re)makes the texture
    // from the file; true when it was made.
    bool LoadTexture();

    void deviceReset() override;
    // Loads a missing texture first; sets it (also none) unless the stage
    // holds this page already.
    void SetTexture(std::int32_t stage) override;
    // Loads a missing texture; this page, or null when it has none (a name
    // ending in ".png" is then reported once).
    RenderTextureObject_c* get_texture() override;
    std::int32_t tex_width() const override { return _sizeX; }
    std::int32_t tex_height() const override { return _sizeY; }
    // One user more: priority + 1 and a preload; one less: priority - 1, not
    // below 0. Both act on the texture held at the time.
    void add_use() override;
    void drop_use() override;
    // The texture's resource priority (0 without a texture).
    std::uint32_t priority() const;
    const std::string& name() const { return name_; }

private:
    explicit gui_lib_texture_c(const char* name);
    std::string name_;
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
    // Binds the canvas's texture to a stage at the sharpest mipmap (LOD
    // bias -4) unless the stage holds it already; without a texture the
    // stage is emptied.
    void bind(std::int32_t stage) override;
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
// together from their pages, or the image file of that name. Controls that
// turn or mask a whole image draw from it. Without either, it holds no
// texture. Pieces are checked against their page and the image: a piece
// that does not fit, or lies on a page of a format other than A8R8G8B8,
// X8R8G8B8, DXT1, DXT3 or DXT5, is left out with a warning naming the page.
// Block-compressed pieces are placed at their offset like the others.
class gui_texture_c final : public gui_device_texture_c {
public:
    // A new object of the name (the caller deletes one without a texture).
    static gui_texture_c* create(const char* name);
    // Builds the texture again from the name.
    void CreateAndLoadTexture();

    // A reset rebuilds a missing texture.
    void deviceReset() override;
    // Nothing without a texture or when the stage holds this object.
    void SetTexture(std::int32_t stage) override;
    // This object, or null without a texture (a name ending in ".png" is
    // then reported once).
    RenderTextureObject_c* get_texture() override;
    std::int32_t tex_width() const override { return image_width; }
    std::int32_t tex_height() const override { return image_height; }
    const std::string& name() const { return name_; }

    std::int32_t image_width = 0, image_height = 0;
    float u_extent = 1.0f, v_extent = 1.0f;

private:
    explicit gui_texture_c(const char* name) : name_(name != nullptr ? name : "") {}
    bool load_file();
    std::string name_;
};

// Shows "Texture '<name>' not found" in the library's error box for a name
// ending in ".png" (exactly, in that case), once per name for the run.
void gui_report_missing_texture(const std::string& name);

namespace gui_texture_impl {
// Copies (32-bit pages) or decodes (DXT1, DXT3, DXT5) one piece from its
// locked page into the locked A8R8G8B8 image of image_w x image_h at the
// piece's offset; false, with the reason in why and nothing written, when
// the piece's rectangle leaves its page or its image, or the page has
// another format.
bool place_piece(const gui_picture_piece_s& piece, const platform::D3DSURFACE_DESC& page_desc,
                 const std::uint8_t* page_bits, std::int32_t page_pitch, std::uint8_t* bits, std::int32_t pitch,
                 std::int32_t image_w, std::int32_t image_h, const char*& why);
}  // namespace gui_texture_impl
