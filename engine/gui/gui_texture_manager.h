// The interface texture registry. Interface images are rectangles cut out of
// a few sheet textures; "itextures.dat" names every sheet ("TEX" + number,
// its image "TEX<n>.png" and its mask file "TEX<n>.msk") and every piece of
// every image. The registry answers which pieces make up an image (a
// picture draws them), how large the image is, and which pixels of a piece
// are opaque. It also loads "glyphs.bin", the table of characters that the
// text layout treats as ideographic.
//
// Image names are looked up lower-cased (keys are cut to 127 characters).
//
// (Other places call find_pieces and lookup_pieces get_record, get_piece
// find_piece, acquire/release of a piece acquire_texture/release_texture.)
#pragma once

#include "engine/gui/gui_texture.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/string_hash.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One rectangle of a sheet and where it lies in its image.
struct gui_picture_piece_s {
    std::int32_t in_tex_pos[2] = {0, 0};
    std::int32_t in_tex_size[2] = {0, 0};
    float geom_pos[2] = {0.0f, 0.0f};
    float geom_size[2] = {1.0f, 1.0f};
    std::int32_t texture_size[2] = {0, 0};
    std::int32_t texture_index = -1;
    // Bound on the first acquire; holds one reference of its owner.
    D3DManagedTexture_c* texture = nullptr;
    // One bit per pixel of the rectangle, rows top down, most significant
    // bit first; a set bit is a pixel whose alpha is not 0.
    std::vector<std::uint8_t> mask;
    std::int32_t use_count = 0;

    gui_picture_piece_s() = default;
    gui_picture_piece_s(const gui_picture_piece_s&) = delete;
    gui_picture_piece_s& operator=(const gui_picture_piece_s&) = delete;
    ~gui_picture_piece_s() { release_resources(); }

    // Binds the sheet on first use (through the registry's slots), then one
    // user more.
    void acquire();
    void release() { --use_count; }
    void set_mask(const std::uint8_t* bytes, std::int32_t count);
    // A mask from 32-bit texels (alpha in the fourth byte), pitch bytes per row.
    void build_mask(std::int32_t width, std::int32_t height, const std::uint8_t* pixels, std::int32_t pitch);
    std::int32_t mask_size() const { return static_cast<std::int32_t>(mask.size()); }
    // Drops the sheet's use (when bound through the registry) and the
    // texture's reference, and frees the mask.
    void release_resources();
};

// Two numbers of a wide text cut at the first of the delimiter characters;
// each is digits with at most one '.', optionally after a '-', and anything
// else makes it 0. Without a delimiter the whole text is the first number
// and the second is 0; a null text gives two zeros.
void parse_float_pair_w(const char16_t* text, float& first, float& second, const char16_t* delimiters);

// The pieces of one image, in file order, shared by reference count.
class gui_picture_piece_list_c {
public:
    gui_picture_piece_list_c() = default;
    gui_picture_piece_list_c(const gui_picture_piece_list_c&) = delete;
    gui_picture_piece_list_c& operator=(const gui_picture_piece_list_c&) = delete;

    void add_ref() { ++refs_; }
    // One reference less; below 1 every piece (its sheet index reset to -1
    // first) and the list are destroyed.
    void release();
    std::int32_t refs() const { return refs_; }

    void append(std::unique_ptr<gui_picture_piece_s> piece) { pieces_.push_back(std::move(piece)); }
    // Appends one piece read from a piece block: "in_tex_pos" and
    // "in_tex_size" (integer pairs), "geom_pos" and "geom_size" (float
    // pairs) and "mask" (offset and length in the mask bytes, copied); a
    // missing key leaves zeros, a range outside the mask bytes no mask.
    void add_piece_from_block(const std::uint8_t* mask_base, std::size_t mask_bytes, const servlib::block_par_c& block,
                              std::int32_t texture_width, std::int32_t texture_height, std::int32_t texture_index);
    std::int32_t count() const { return static_cast<std::int32_t>(pieces_.size()); }
    gui_picture_piece_s* at(std::int32_t i) const {
        return i >= 0 && i < count() ? pieces_[static_cast<std::size_t>(i)].get() : nullptr;
    }
    // Destroys every piece, last first.
    void clear();

    // The image's size from its first piece: in_tex_size / geom_size, each
    // truncated; true when both are non-zero. A null list or one without
    // pieces: false, outputs untouched.
    static bool get_natural_size(const gui_picture_piece_list_c* list, std::int32_t& width, std::int32_t& height);

    // Lists die through release; the table never owns them.
    ~gui_picture_piece_list_c() = default;

private:
    std::vector<std::unique_ptr<gui_picture_piece_s>> pieces_;
    std::int32_t refs_ = 1;
};

// One bit per UTF-16 code unit: bit (c & 7) of byte (c >> 3).
extern std::uint8_t gui_glyph_classes[8192];

class gui_texture_manager_c {
public:
    gui_texture_manager_c() = default;
    gui_texture_manager_c(const gui_texture_manager_c&) = delete;
    gui_texture_manager_c& operator=(const gui_texture_manager_c&) = delete;
    // Clears the names (lists lose the table's reference), then the slots.
    virtual ~gui_texture_manager_c();

    // Fills the glyph table from "glyphs.bin", makes the registry (the
    // editor form when asked) and loads "itextures.dat" into it.
    static void start(bool editor_mode);
    // Deletes the current registry.
    static void stop();

    // The natural size of an image: false (0 x 0) for an empty or unknown
    // name or one without pieces; false with the size computed so far when
    // a side comes out 0. A piece whose geom_size has a 0 side answers false
    // with that side 0 and is warned about once.
    bool find_texture(const char* name, std::int32_t& width, std::int32_t& height);
    // Piece `index` of the image, or null.
    gui_picture_piece_s* get_piece(const char* name, std::int32_t index);

    // The image's list without a reference, or null.
    gui_picture_piece_list_c* find_pieces(const char* name) const;
    // The image's list with a reference for the caller, or null.
    gui_picture_piece_list_c* lookup_pieces(const char* name) const;
    // The image's list with a reference for the caller; a new empty list is
    // entered when the name is absent. A name the table cannot enter gets a
    // list the registry keeps alive to its end (and a warning).
    gui_picture_piece_list_c* acquire_pieces(const char* name);

    gui_texture_slots_c& slots() { return slots_; }
    // Reads a sheet's mask file in full into bytes (emptied first); the
    // default reads it through the engine's files.
    using mask_reader_t = void (*)(const char* file_name, std::vector<std::uint8_t>& bytes);
    static void read_mask_file(const char* file_name, std::vector<std::uint8_t>& bytes);
    // Loads the parsed file: sheets, slots, pieces and masks.
    void load(const servlib::block_par_c& block, mask_reader_t read_mask = &read_mask_file);

protected:
    // Parses "itextures.dat" into the block; false when there is nothing.
    static bool read_file(servlib::block_par_c& block);

private:
    void clear_names();

    gui_texture_slots_c slots_;
    StringHash_T<8192, gui_picture_piece_list_c*> names_;
    std::vector<std::unique_ptr<char[]>> keys_;
    std::vector<gui_picture_piece_list_c*> unentered_;
    std::vector<std::string> warned_;
};

// The editor form keeps the parsed file for its lifetime.
class gui_texture_manager_edt_c final : public gui_texture_manager_c {
public:
    servlib::block_par_c& block() { return block_; }

private:
    friend class gui_texture_manager_c;
    servlib::block_par_c block_;
};

// The current registry; null before the gui starts and after it stops.
extern gui_texture_manager_c* gui_texture_manager;
