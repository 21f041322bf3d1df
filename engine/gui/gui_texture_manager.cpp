/*
 * Maps interface image names to the rectangles of sheet textures they are built from. The static
 * start fills the glyph table, replaces the current registry and hands the parsed block to load,
 * which makes a slot for each numbered sheet and appends every named piece to the list of its
 * image. Lists are reference counted: the registry holds one reference, and callers of
 * acquire_pieces or lookup_pieces hold their own. A piece binds its sheet through the registry's
 * slots when it is first acquired, and gives that up in release_resources.
 */
#include "engine/gui/gui_texture_manager.h"

#include "engine/qvt/kernel/files/file_system.h"
#include "engine/qvt/render/render_resources.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/log.h"

#include <algorithm>
#include <cstring>

// 8192 bytes hold 65536 bits, one for each value of a 16-bit code unit. Unit 0x4E00, for instance,
// is bit 0 of byte 2496.
std::uint8_t gui_glyph_classes[8192];
gui_texture_manager_c* gui_texture_manager = nullptr;

namespace gui_registry_impl {

// Buffers that hold a key need one more byte than this for the terminator. Two names that differ
// only after their first 127 characters share one key, and so one piece list.
constexpr std::size_t kKeyLimit = 127;

// The name lower-cased and cut to 127 characters.
void lower_key(const char* name, char (&out)[kKeyLimit + 1]) {
    std::size_t n = 0;
    for (; n < kKeyLimit && name[n] != '\0'; ++n) {
        const char c = name[n];
        // Only ASCII A to Z are folded; other bytes pass through unchanged and stay
        // case-sensitive.
        out[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[n] = '\0';
}

// UTF-16 to 8 bits: units below 256 as they are (the block's names are
// plain ASCII file names), others as '?'.
std::string narrow(const servlib::bp_str_t& text) {
    std::string out;
    out.reserve(text.length());
    for (std::uint32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.c_str()[i];
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    }
    return out;
}

// A decimal half: optional '-', digits, '.' and fraction digits; anything
// else makes it 0.
float decimal_half(const char16_t* s, std::size_t n) {
    // While scale is 0 the digits belong to the whole part; the point sets it to 0.1 and each
    // later digit divides it by ten. "-1.25" goes 1, 1.2, 1.25 and is negated at the end. A second
    // point finds scale non-zero and gives 0, as do a space or a plus sign. An empty half is 0
    // too.
    std::size_t i = 0;
    bool negative = false;
    if (i < n && s[i] == u'-') {
        negative = true;
        ++i;
    }
    double value = 0.0, scale = 0.0;
    for (; i < n; ++i) {
        const char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            if (scale == 0.0)
                value = value * 10.0 + (c - u'0');
            else {
                value += (c - u'0') * scale;
                scale *= 0.1;
            }
        } else if (c == u'.' && scale == 0.0) {
            scale = 0.1;
        } else {
            return 0.0f;
        }
    }
    return static_cast<float>(negative ? -value : value);
}

// A missing key gives two zeros, overwriting whatever default the field had.
void float_pair(const servlib::bp_str_t* text, float (&out)[2]) {
    out[0] = out[1] = 0.0f;
    if (text != nullptr) parse_float_pair_w(text->c_str(), out[0], out[1], u",");
}

void int_pair(const servlib::bp_str_t* text, std::int32_t (&out)[2]) {
    out[0] = out[1] = 0;
    if (text != nullptr) text->get_int_pair(out[0], out[1], u",", 0, 0);
}

// in_tex_size / geom_size as the registry reports it: the reciprocal at
// extended precision, the product rounded to float, then truncated.
std::int32_t natural_side(std::int32_t texels, float geom) {
    const long double reciprocal = 1.0L / static_cast<long double>(geom);
    const float product = static_cast<float>(static_cast<long double>(texels) * reciprocal);
    // Written as a negated range test so that NaN fails it as well. A geom of 0 gives an infinite
    // product and also ends here, which keeps the cast below defined. For 64 texels and a geom of
    // 0.25 the product is 256.
    if (!(product > -2147483648.0f && product < 2147483648.0f)) return 0;
    return static_cast<std::int32_t>(product);
}

}  // namespace gui_registry_impl

// ---- gui_picture_piece_s ----------------------------------------------------------------

void gui_picture_piece_s::acquire() {
    // The slot's use and the owner's reference are taken once per binding, not once per user. If
    // the slot yields nothing, texture stays null and the next acquire tries again, but the user
    // is counted either way, so each acquire still needs its release.
    if (texture == nullptr && gui_texture_manager != nullptr) {
        if (gui_lib_texture_c* sheet = gui_texture_manager->slots().acquire(texture_index)) {
            texture = sheet;
            sheet->get_owner()->addRef();
        }
    }
    ++use_count;
}

// The bytes are copied, so the caller's buffer may go away afterwards. Null or an empty range
// removes the present mask.
void gui_picture_piece_s::set_mask(const std::uint8_t* bytes, std::int32_t count) {
    if (bytes == nullptr || count <= 0) {
        mask.clear();
        return;
    }
    mask.assign(bytes, bytes + count);
}

void gui_picture_piece_s::build_mask(std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                                     std::int32_t pitch) {
    if (width <= 0 || height <= 0 || pixels == nullptr) {
        mask.clear();
        return;
    }
    // Rows follow one another without padding to a byte. A 10 by 3 rectangle has 30 bits and takes
    // 4 bytes; column 2 of row 1 is bit 12, which is 0x08 in byte 1. Code that reads the mask must
    // therefore compute row * width + column.
    const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    mask.assign((bits + 7) / 8, 0);
    std::size_t bit = 0;
    for (std::int32_t row = 0; row < height; ++row) {
        const std::uint8_t* texel = pixels + static_cast<std::ptrdiff_t>(row) * pitch;
        for (std::int32_t col = 0; col < width; ++col, ++bit)
            if (texel[col * 4 + 3] != 0) mask[bit >> 3] |= static_cast<std::uint8_t>(0x80u >> (bit & 7));
    }
}

void gui_picture_piece_s::release_resources() {
    if (texture != nullptr) {
        // The index is tested because a piece whose index was reset to -1 has no slot to address;
        // it then gives back only the owner's reference. The registry pointer may also be null if
        // the piece outlives the registry.
        if (gui_texture_manager != nullptr && texture_index >= 0) gui_texture_manager->slots().release(texture_index);
        RenderReleaseObject(texture->get_owner());
        texture = nullptr;
    }
    mask.clear();
    mask.shrink_to_fit();
}

// ---- gui_picture_piece_list_c -----------------------------------------------------------

void gui_picture_piece_list_c::release() {
    // A new list starts with one reference, so the creator's own release is enough to destroy it.
    // Nothing may touch the list after the call that drops the last reference.
    if (--refs_ >= 1) return;
    for (auto& piece : pieces_) piece->texture_index = -1;
    clear();
    delete this;
}

void gui_picture_piece_list_c::clear() {
    while (!pieces_.empty()) pieces_.pop_back();
    pieces_.shrink_to_fit();
}

bool gui_picture_piece_list_c::get_natural_size(const gui_picture_piece_list_c* list, std::int32_t& width,
                                                std::int32_t& height) {
    if (list == nullptr || list->count() == 0) return false;
    const gui_picture_piece_s* p = list->at(0);
    // geom_size is a fraction of the image, so a piece 64 texels wide that covers 0.25 of it means
    // an image 256 wide. A zero fraction is caught before the division, and the outputs are
    // written even when the result is false.
    width = p->geom_size[0] != 0.0f ? gui_registry_impl::natural_side(p->in_tex_size[0], p->geom_size[0]) : 0;
    height = p->geom_size[1] != 0.0f ? gui_registry_impl::natural_side(p->in_tex_size[1], p->geom_size[1]) : 0;
    return width != 0 && height != 0;
}

// ---- gui_texture_manager_c --------------------------------------------------------------

gui_texture_manager_c::~gui_texture_manager_c() { clear_names(); }

void gui_texture_manager_c::clear_names() {
    // Only the filled slots: most of the table's 8192 stay empty.
    names_.for_each_filled([this](std::uint32_t i) {
        auto& slot = names_.slot(i);
        if (slot.key != nullptr && slot.value != nullptr && !slot.removed) {
            gui_picture_piece_list_c* list = slot.value;
            // The slot is emptied before the release, so the table no longer points at a list that
            // may be destroyed. A list that someone else still references lives on.
            slot.value = nullptr;
            list->release();
        }
    });
    for (gui_picture_piece_list_c* list : unentered_) list->release();
    unentered_.clear();
}

void gui_texture_manager_c::start(bool editor_mode) {
    // Zeroed first so that a missing or short file leaves the remaining units unmarked; a longer
    // file is cut to the table's size.
    std::memset(gui_glyph_classes, 0, sizeof gui_glyph_classes);
    if (File_c* glyphs = FileOpenByName("glyphs.bin")) {
        if (glyphs->GetData() != nullptr)
            std::memcpy(gui_glyph_classes, glyphs->GetData(),
                        std::min<std::size_t>(glyphs->GetSize(), sizeof gui_glyph_classes));
        FileClose(glyphs);
    }
    // The old registry goes before the new one is made, so pointers borrowed from it through
    // find_pieces or get_piece must not be kept across start.
    stop();
    if (editor_mode) {
        auto* editor = new gui_texture_manager_edt_c;
        gui_texture_manager = editor;
        editor->block_.clear();
        if (read_file(editor->block_)) editor->load(editor->block_);
    } else {
        gui_texture_manager = new gui_texture_manager_c;
        // This block dies at the end of the branch, whereas the editor form owns its block. If the
        // file cannot be read, the new registry stays in place without any images.
        servlib::block_par_c block;
        if (read_file(block)) gui_texture_manager->load(block);
    }
}

void gui_texture_manager_c::stop() {
    // The global still points at the registry while its destructor runs, and becomes null only
    // afterwards.
    delete gui_texture_manager;
    gui_texture_manager = nullptr;
}

bool gui_texture_manager_c::read_file(servlib::block_par_c& block) {
    block.clear();
    File_c* file = FileOpenByName("itextures.dat");
    if (file == nullptr) return false;
    if (file->GetData() != nullptr) block.load_from_buffer(file->GetData(), file->GetSize(), false);
    FileClose(file);
    // Success is judged by what the block holds, so a file that parses to nothing counts the same
    // as a missing one.
    return block.entry_count() > 0 && (block.par_count() > 0 || block.block_count() > 0);
}

gui_picture_piece_list_c* gui_texture_manager_c::find_pieces(const char* name) const {
    if (name == nullptr || name[0] == '\0') return nullptr;
    char key[gui_registry_impl::kKeyLimit + 1];
    gui_registry_impl::lower_key(name, key);
    const auto* slot = names_.find(key);
    // A slot marked removed can still carry a key and a value, so it is treated as absent. The
    // pointer returned is borrowed from the registry.
    return slot != nullptr && slot->key != nullptr && !slot->removed ? slot->value : nullptr;
}

gui_picture_piece_list_c* gui_texture_manager_c::lookup_pieces(const char* name) const {
    gui_picture_piece_list_c* list = find_pieces(name);
    if (list != nullptr) list->add_ref();
    return list;
}

gui_picture_piece_list_c* gui_texture_manager_c::acquire_pieces(const char* name) {
    if (gui_picture_piece_list_c* list = lookup_pieces(name)) return list;
    auto* list = new gui_picture_piece_list_c;  // the table's reference
    char key[gui_registry_impl::kKeyLimit + 1];
    gui_registry_impl::lower_key(name != nullptr ? name : "", key);
    auto stored = std::make_unique<char[]>(std::strlen(key) + 1);
    std::memcpy(stored.get(), key, std::strlen(key) + 1);
    // Moving the array into keys_ keeps its address, so the key passed to insert stays valid for
    // as long as the registry keeps it. If insert refuses, the copy is freed on return and later
    // lookups do not find the list, so asking for that name again makes another list.
    if (key[0] != '\0' && names_.insert(list, stored.get()) == names_.inserted) {
        keys_.push_back(std::move(stored));
    } else {
        // Kept by the registry so that its pieces survive the loader.
        unentered_.push_back(list);
        ZV_LOG(zv::LOG_WARNING, u"QXE", u"gui_texture_manager_c::acquire_pieces",
               u"interface image name not entered (table full or empty name): " << zv::Ansi{key});
    }
    // A new list leaves here with two references, and the caller's release brings it back to one.
    list->add_ref();  // the caller's
    return list;
}

bool gui_texture_manager_c::find_texture(const char* name, std::int32_t& width, std::int32_t& height) {
    width = height = 0;
    if (name == nullptr || name[0] == '\0') return false;
    gui_picture_piece_list_c* list = find_pieces(name);
    if (list == nullptr || list->count() == 0) return false;
    const gui_picture_piece_s* p = list->at(0);
    if (p->geom_size[0] == 0.0f || p->geom_size[1] == 0.0f) {
        char key[gui_registry_impl::kKeyLimit + 1];
        gui_registry_impl::lower_key(name, key);
        // Remembered under the lower-cased key, so different spellings of one name warn only once.
        if (std::find(warned_.begin(), warned_.end(), key) == warned_.end()) {
            warned_.emplace_back(key);
            ZV_LOG(zv::LOG_WARNING, u"QXE", u"gui_texture_manager_c::find_texture",
                   u"interface image " << zv::Ansi{name} << u" has a geom_size of 0");
        }
    }
    gui_picture_piece_list_c::get_natural_size(list, width, height);
    return width != 0 && height != 0;
}

// An index past the end gives null, which lets callers walk an image's pieces from 0 until null.
// The list keeps ownership of the piece.
gui_picture_piece_s* gui_texture_manager_c::get_piece(const char* name, std::int32_t index) {
    gui_picture_piece_list_c* list = find_pieces(name);
    return list != nullptr ? list->at(index) : nullptr;
}

void gui_texture_manager_c::read_mask_file(const char* file_name, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (File_c* msk = FileOpenByName(file_name)) {
        if (msk->GetData() != nullptr) {
            const auto* data = static_cast<const std::uint8_t*>(msk->GetData());
            bytes.assign(data, data + msk->GetSize());
        }
        FileClose(msk);
    }
}

void parse_float_pair_w(const char16_t* text, float& first, float& second, const char16_t* delimiters) {
    first = second = 0.0f;
    if (text == nullptr) return;
    const std::u16string_view v(text);
    // Any one character of delimiters ends the first number. "0.5,0.25" is cut at 3 and gives 0.5
    // and 0.25, while "1,2,3" gives 1 and 0 because the second half still contains a comma.
    const std::size_t cut = delimiters != nullptr ? v.find_first_of(delimiters) : std::u16string_view::npos;
    if (cut == std::u16string_view::npos) {
        first = gui_registry_impl::decimal_half(v.data(), v.size());
        return;
    }
    first = gui_registry_impl::decimal_half(v.data(), cut);
    second = gui_registry_impl::decimal_half(v.data() + cut + 1, v.size() - cut - 1);
}

void gui_picture_piece_list_c::add_piece_from_block(const std::uint8_t* mask_base, std::size_t mask_bytes,
                                                    const servlib::block_par_c& block, std::int32_t texture_width,
                                                    std::int32_t texture_height, std::int32_t texture_index) {
    using namespace gui_registry_impl;
    // The piece stays owned here until append, so it is freed if anything before that throws. The
    // texture is not bound yet; only its index is stored.
    auto piece = std::make_unique<gui_picture_piece_s>();
    int_pair(block.get_par(u"in_tex_pos"), piece->in_tex_pos);
    int_pair(block.get_par(u"in_tex_size"), piece->in_tex_size);
    float_pair(block.get_par(u"geom_pos"), piece->geom_pos);
    float_pair(block.get_par(u"geom_size"), piece->geom_size);
    piece->texture_size[0] = texture_width;
    piece->texture_size[1] = texture_height;
    piece->texture_index = texture_index;
    std::int32_t range[2];
    int_pair(block.get_par(u"mask"), range);
    // A range outside the mask bytes stores no mask: the hit test builds one
    // from the texels when it needs it.
    if (mask_base != nullptr && range[0] >= 0 && range[1] > 0 &&
        static_cast<std::uint64_t>(range[0]) + static_cast<std::uint64_t>(range[1]) <= mask_bytes)
        piece->set_mask(mask_base + range[0], range[1]);
    append(std::move(piece));
}

// Pieces are appended to whatever list a name already has, so one image may draw on several
// sheets, and a second load into the same registry would add its pieces again.
void gui_texture_manager_c::load(const servlib::block_par_c& root, mask_reader_t read_mask) {
    using namespace gui_registry_impl;
    std::vector<std::uint8_t> masks;
    masks.reserve(1024);
    for (servlib::block_par_entry_c* e = root.first_entry(); e != nullptr; e = e->next()) {
        if (e->kind() != servlib::bp_kind_block || e->block() == nullptr) continue;
        const servlib::block_par_c& sheet = *e->block();
        const std::string sheet_name = narrow(e->name());
        std::uint32_t number = 0;
        // The number starts after the first three characters, which are not themselves checked:
        // "TEX12" gives 12 and slot index 11. The lower bound keeps the index from falling to -1,
        // the value for no sheet.
        const bool numbered = e->name().length() > 3 && servlib::wstr_to_uint(e->name().c_str() + 3, number) &&
                              number >= 1 && number <= 0x10000u;
        if (!numbered) {
            ZV_LOG(zv::LOG_WARNING, u"QXE", u"gui_texture_manager_c::load",
                   u"itextures.dat: sheet block " << zv::Ansi{sheet_name.c_str()} << u" has no sheet number");
            continue;
        }
        const std::int32_t index = static_cast<std::int32_t>(number) - 1;

        // Each sheet reads its own mask file; without one its pieces get none.
        masks.clear();
        if (read_mask != nullptr) read_mask((sheet_name + ".msk").c_str(), masks);
        slots_.create_if_absent(index, (sheet_name + ".png").c_str());
        std::int32_t sheet_size[2];
        int_pair(sheet.get_par(u"texture_size"), sheet_size);

        for (servlib::block_par_entry_c* pe = sheet.first_entry(); pe != nullptr; pe = pe->next()) {
            if (pe->kind() != servlib::bp_kind_block || pe->block() == nullptr) continue;
            const servlib::block_par_c& b = *pe->block();
            const servlib::bp_str_t* file_name = b.get_par(u"filename");
            if (file_name == nullptr) continue;
            gui_picture_piece_list_c* list = acquire_pieces(narrow(*file_name).c_str());
            list->add_piece_from_block(masks.data(), masks.size(), b, sheet_size[0], sheet_size[1], index);
            // Returns only the loader's reference; the registry's own keeps the list and its new
            // piece alive.
            list->release();
        }
    }
}
