// The empty font texture the text controls start from, and the destruction
// of a font texture's pieces.

#include "engine/gui/gui_font_texture.h"

// The text piece the markup parser is filling (gui_text_markup.cpp).
extern gui_text_piece_s* gui_markup_current_piece;

gui_font_texture_c::gui_font_texture_c() {
    pieces_.reserve(64);
    // The shared surface is referenced when it exists, else at the first
    // render.
    if (gui_gdi_surface_s* surface = gui_gdi_surface()) {
        ++surface->refs;
        holds_surface_ = true;
    }
}

void gui_font_texture_c::delete_piece(std::unique_ptr<gui_text_piece_s> piece) {
    if (piece != nullptr && piece.get() == gui_markup_current_piece) gui_markup_current_piece = nullptr;
    // The record, its picture and its strings go with the argument here.
}

void gui_font_texture_c::clear_pieces() {
    while (!pieces_.empty()) {
        std::unique_ptr<gui_text_piece_s> last = std::move(pieces_.back());
        pieces_.pop_back();
        delete_piece(std::move(last));
    }
    std::vector<std::unique_ptr<gui_text_piece_s>>().swap(pieces_);
    pieces_.reserve(64);
}
