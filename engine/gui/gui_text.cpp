/*
 * Renders a control's string into a font texture and shows the used part of it through a single
 * picture piece. Text changes from any setter end in redraw, which reuses or replaces the texture,
 * draws, then copies the used rectangle and the text bounds back. Labels are resolved through the
 * module's language table. If the module has none, a temporary table is lent to it for one call
 * and has to be withdrawn before its owner goes out of scope.
 */
#include "engine/gui/gui_text.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/kernel/files/file_system.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/files/path.h"
#include "engine/servlib/text/servlang.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::int32_t text_round(float v) {
    return static_cast<std::int32_t>(std::nearbyint(v));
}

// Given to load_tables as its reader. The block is emptied first, so a file that can't be opened
// or has no data leaves an empty block instead of old entries.
void text_read_label_file(servlib::block_par_c& block, const char* name, std::uint32_t) {
    block.clear();
    File_c* file = FileOpenByName(name);
    if (file == nullptr) return;
    if (file->GetData() != nullptr) block.load_from_buffer(file->GetData(), file->GetSize(), false);
    FileClose(file);
}

// Every registered "eng_*.lng" and "rus_*.lng" file in one table.
std::unique_ptr<servlib::servlang_c> text_fallback_table() {
    servlib::str_array_c files;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i) {
        File_c* file = FileTableSlot(i);
        if (file == nullptr) continue;
        const char* name = file->GetName();
        const char* dot = std::strrchr(name, '.');
        // The last dot decides and case counts: "eng_a.b.lng" passes here, "eng_a.LNG" does not.
        if (dot == nullptr || std::strcmp(dot + 1, "lng") != 0) continue;
        // The prefix is compared from the first character of the registered name, so a name that
        // starts with a folder is left out.
        if (std::strncmp(name, "eng_", 4) != 0 && std::strncmp(name, "rus_", 4) != 0) continue;
        files.add(servlib::str_c(name));
    }
    auto table = std::make_unique<servlib::servlang_c>();
    table->load_tables(files, "", "", &text_read_label_file, 0);
    return table;
}

// Every registered ".lng" file in one table, "common.lng" the common and
// "templates.lng" the template table: what a redraw without a language
// table resolves its labels against. Walking the whole registry is slow, so
// the game installs its table before it builds any form.
std::unique_ptr<servlib::servlang_c> text_redraw_table() {
    ++gui_text_c::fallback_tables_built;
    servlib::str_array_c files;
    for (std::uint32_t i = 0; i < FileTableSlotCount(); ++i) {
        File_c* file = FileTableSlot(i);
        if (file == nullptr) continue;
        const char* dot = std::strrchr(file->GetName(), '.');
        // Unlike text_fallback_table this takes every language, without a test of the prefix.
        if (dot != nullptr && std::strcmp(dot + 1, "lng") == 0) files.add(servlib::str_c(file->GetName()));
    }
    auto table = std::make_unique<servlib::servlang_c>();
    table->load_tables(files, "common.lng", "templates.lng", &text_read_label_file, 0);
    return table;
}

}  // namespace

std::uint32_t gui_text_c::fallback_tables_built = 0;

gui_text_c::gui_text_c() : gui_picture_c(false) {
    picture_flags |= GUI_PICTURE_STRETCH;
    gui_flags |= GUI_FRIGID;
}

gui_text_c::~gui_text_c() = default;

void gui_text_c::set_text(const std::u16string& text) {
    // There is no test for an equal text, so setting the same one again costs a full redraw.
    text_ = text;
    redraw();
}

void gui_text_c::set_text_by_label(const std::u16string& label) {
    const gui_module_c* module = gui_module_c::instance();
    std::u16string found;
    if (module != nullptr && module->resolve_text(found, label)) {
        set_text(found);
        return;
    }
    // Reached when there is no module as well as when the label isn't found.
    clear_text();
}

void gui_text_c::clear_text() {
    if (text_.empty()) return;
    text_.clear();
    redraw();
}

void gui_text_c::set_label(const std::u16string& label) {
    label_ = label;
    gui_module_c* module = gui_module_c::get();
    std::unique_ptr<servlib::servlang_c> fallback;
    if (!module->has_language_table()) {
        fallback = text_fallback_table();
        // Lending the table here also keeps the redraws below from building their own, slower one,
        // since they now find a table in the module.
        module->set_language_table(fallback.get());
    }
    set_text_by_label(label_);
    // Needed when the label isn't found and the text was already empty, because clear_text then
    // draws nothing. When the label is found, the text is drawn twice.
    refresh();
    // The table is destroyed when this function returns, so the module must not keep the pointer.
    if (fallback) module->set_language_table(nullptr);
}

// Only stores the fractions; they take effect at the next redraw.
void gui_text_c::set_margins(float left, float right, float top, float bottom) {
    margins_[0] = left;
    margins_[1] = right;
    margins_[2] = top;
    margins_[3] = bottom;
}

void gui_text_c::redraw() {
    ++redraws_;
    gui_module_c* module_for_labels = gui_module_c::instance();
    std::unique_ptr<servlib::servlang_c> fallback;
    if (module_for_labels != nullptr && !module_for_labels->has_language_table()) {
        fallback = text_redraw_table();
        module_for_labels->set_language_table(fallback.get());
    }
    const std::int32_t width = text_round(w), height = text_round(h);
    std::int32_t tw = 0, th = 0;
    gui_font_texture_c::texture_size(tw, th, std::max(width, 2), std::max(height, 2));
    // A texture is reused only when both dimensions match what this size needs, and it is wiped
    // first so the old text doesn't show through.
    if (texture_ != nullptr && texture_->tex_width() == tw && texture_->tex_height() == th) {
        texture_->clear_texture();
    } else {
        texture_ = gui_font_texture_c::create(width, height, nullptr);
        // The new piece and texture_ have to change together, since texture_ is a plain pointer to
        // what the piece holds.
        auto piece = std::make_unique<gui_picture_piece_s>();
        piece->texture = texture_;  // the piece holds the texture's first reference
        set_single_piece(std::move(piece));
    }
    texture_->requested_width = std::max(width, 2);
    texture_->requested_height = std::max(height, 2);
    // Reorders the margins from left, right, top, bottom to left, top, right, bottom. A control of
    // 200 x 100 with the default margins gives 2, 1, 198, 99.
    const std::int32_t area[4] = {text_round(width * margins_[0]), text_round(height * margins_[2]),
                                  text_round(width * margins_[1]), text_round(height * margins_[3])};
    const gui_module_c* module = gui_module_c::instance();
    // The module's first font is the starting font; it is null when there is no module or no font.
    const gui_font_s* first = module != nullptr && !module->fonts().empty() ? &module->fonts().front() : nullptr;
    texture_->draw_text(owner_frame(), name(), first, text_, 0xFFFFFF, area, false);
    gui_picture_piece_s* piece = pieces() != nullptr ? pieces()->at(0) : nullptr;
    if (piece != nullptr) {
        // Set after every draw, because a reused texture keeps its piece while the used rectangle
        // follows the new text.
        piece->in_tex_pos[0] = texture_->used_rect()[0];
        piece->in_tex_pos[1] = texture_->used_rect()[1];
        piece->in_tex_size[0] = texture_->used_rect()[2];
        piece->in_tex_size[1] = texture_->used_rect()[3];
        piece->texture_size[0] = texture_->tex_width();
        piece->texture_size[1] = texture_->tex_height();
    }
    std::copy(std::begin(texture_->results), std::end(texture_->results), bounds_);
    // Withdrawn only after draw_text, which resolves the labels in the text. A fallback exists
    // only if module_for_labels is not null.
    if (fallback) module_for_labels->set_language_table(nullptr);
}
