// gui_font_texture_c's text editing (the caret, single characters put in
// and taken out) and its hit tests (images, phrases), all read from the
// places the last layout gave the pieces.

#include "engine/gui/gui_font_texture.h"

#include <algorithm>

namespace {

// A space piece counts as text even when its string is empty; it can then hold the caret but adds
// nothing to the character count.
bool edit_has_text(const gui_text_piece_s& p) {
    return !p.text.empty() || p.is_space();
}

std::int32_t edit_length(const gui_text_piece_s& p) {
    return static_cast<std::int32_t>(p.text.size());
}

bool edit_ends_with_punctuation(const std::u16string& text) {
    return !text.empty() && gui_is_punctuation(text.back());
}

// A piece closes its phrase when it is punctuation or its text ends with
// a punctuation mark.
bool edit_ends_phrase(const gui_text_piece_s& p) {
    return p.is_punct() || edit_ends_with_punctuation(p.text);
}

// The rectangle is left, top, right, bottom with all edges included, so a point on an edge shared
// by two pieces matches both and the first one tested wins.
bool edit_rect_contains(const std::int32_t r[4], std::int32_t x, std::int32_t y) {
    return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3];
}

}  // namespace

void gui_font_texture_c::get_caret_position(std::int32_t index, std::int32_t& out_x, std::int32_t& out_y) {
    with_gdi_measurer([&](gui_text_measurer_c& m) { get_caret_position(m, index, out_x, out_y); });
}

// Walks the pieces, adding up characters until the index is reached. With "ab" and "cde", index 3
// stops in the second piece and measures "c" from its left edge, while index 2 stays at the end of
// "ab". An index past the end leaves the caret after the last text piece, and a negative one acts
// as 0.
void gui_font_texture_c::get_caret_position(gui_text_measurer_c& measurer, std::int32_t index, std::int32_t& out_x,
                                            std::int32_t& out_y) const {
    // A text without characters has its caret at the start of its area.
    out_x = rect[0];
    out_y = rect[1];
    std::int32_t count = 0;
    for (const auto& piece : pieces_) {
        const gui_text_piece_s& p = *piece;
        // Comes before the text test, because a font piece may carry no text and would be skipped;
        // the widths that follow would then be measured in the wrong font.
        if (p.kind() == GUI_PIECE_FONT) measurer.select_font(p.value);
        if (!edit_has_text(p)) continue;
        const std::int32_t before = count;
        const std::int32_t n = edit_length(p);
        count += n;
        const std::int32_t take = count >= index ? std::clamp(index - before, 0, n) : n;
        out_x = p.rect[0] + (take > 0 ? measurer.extent(p.text.data(), static_cast<std::size_t>(take)) : 0);
        out_y = p.rect[1];
        if (count >= index) return;
    }
}

bool gui_font_texture_c::insert_char(char16_t c, std::int32_t index) {
    std::u16string plain;
    get_plain_text(plain);
    std::int32_t end_x = 0, end_y = 0;
    // Asking for the caret at the full length yields the right end of the text, which place_char
    // checks against the width.
    get_caret_position(static_cast<std::int32_t>(plain.size()), end_x, end_y);
    return place_char(end_x, c, index);
}

bool gui_font_texture_c::insert_char(gui_text_measurer_c& measurer, char16_t c, std::int32_t index) {
    std::u16string plain;
    get_plain_text(plain);
    std::int32_t end_x = 0, end_y = 0;
    get_caret_position(measurer, static_cast<std::int32_t>(plain.size()), end_x, end_y);
    return place_char(end_x, c, index);
}

bool gui_font_texture_c::place_char(std::int32_t end_x, char16_t c, std::int32_t index) {
    // The end of the whole text is tested, not the place of insertion, and 16 units stay free.
    // With a requested width of 200, an end at 184 is refused and one at 183 accepted.
    if (end_x >= requested_width - 16) return false;

    std::int32_t count = 0;
    bool placed = false;
    for (auto& piece : pieces_) {
        gui_text_piece_s& p = *piece;
        if (!edit_has_text(p)) continue;
        const std::int32_t before = count;
        count += edit_length(p);
        // At a boundary the earlier piece takes the character: index 2 in "ab", "cde" gives "abX",
        // "cde", matching where get_caret_position shows the caret.
        if (count < index) continue;
        const std::int32_t at = std::clamp(index - before, 0, edit_length(p));
        p.text.insert(p.text.begin() + at, c);
        placed = true;
        break;
    }
    // Without a text piece, or with an index past the end, the character becomes a new piece after
    // all others.
    if (!placed) {
        auto piece = std::make_unique<gui_text_piece_s>(GUI_PIECE_TEXT);
        piece->text.assign(1, c);
        pieces_.push_back(std::move(piece));
    }
    redraw_texture();
    return true;
}

// Erases in the plain text and then rebuilds the pieces from it, so the index counts characters of
// get_plain_text. An index outside that text changes nothing and returns false.
bool gui_font_texture_c::erase_char(std::int32_t index) {
    std::u16string plain;
    get_plain_text(plain);
    if (index < 0 || static_cast<std::size_t>(index) >= plain.size()) return false;
    // Stays at the piece count if no piece has text, in which case all of them are kept as opening
    // formatting.
    std::int32_t first_text = piece_count();
    for (std::int32_t i = 0; i < piece_count(); ++i)
        if (edit_has_text(*pieces_[static_cast<std::size_t>(i)])) {
            first_text = i;
            break;
        }

    plain.erase(static_cast<std::size_t>(index), 1);
    // The formatting that opens the text survives the new parse.
    std::vector<std::unique_ptr<gui_text_piece_s>> opening;
    // Moved out before clear_pieces, which would otherwise destroy them; the emptied slots must
    // not be read in between.
    for (std::int32_t i = 0; i < first_text; ++i) opening.push_back(std::move(pieces_[static_cast<std::size_t>(i)]));
    clear_pieces();
    // Done after the erase, because the index was counted with each break still four characters
    // long. "a<br>b" is parsed again as "a b".
    for (std::size_t at = plain.find(u"<br>"); at != std::u16string::npos; at = plain.find(u"<br>", at + 1))
        plain.replace(at, 4, u" ");
    std::u16string reparsed;
    parse_rich_text(nullptr, plain, reparsed, 0);
    // Inserting at 0, 1, 2 and so on puts the opening pieces ahead of the parsed ones in their old
    // order.
    for (std::size_t i = 0; i < opening.size(); ++i)
        insert_piece(static_cast<std::int32_t>(i), std::move(opening[i]));
    redraw_texture();
    return true;
}

// The answer is only 1 for a hit or -1 for a miss; it doesn't tell which image was hit.
std::int32_t gui_font_texture_c::hit_test_label(std::int32_t x, std::int32_t y) const {
    for (std::size_t i = 1; i < pieces_.size(); ++i) {
        const gui_text_piece_s& p = *pieces_[i];
        if (p.kind() == GUI_PIECE_IMAGE && edit_rect_contains(p.rect, x, y)) return 1;
    }
    return -1;
}

// Phrases are numbered from 1, and each closing piece raises the number: for "Go", ".", "Stop" a
// point on "Stop" gives phrase 2 and piece 2. Two closing pieces in a row raise it twice. On a
// miss out_piece is left as it was.
std::int32_t gui_font_texture_c::locate_phrase(std::int32_t x, std::int32_t y, std::size_t& out_piece) const {
    std::int32_t phrase = 1;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        const gui_text_piece_s& p = *pieces_[i];
        if (edit_ends_phrase(p)) {
            ++phrase;
            continue;
        }
        if (!p.text.empty() && edit_rect_contains(p.rect, x, y)) {
            out_piece = i;
            return phrase;
        }
    }
    return -1;
}

// Finds the piece under the point and grows the text outwards from it until both sides meet a
// phrase end. On a miss it returns -1 and leaves out_text untouched.
std::int32_t gui_font_texture_c::phrase_at(std::int32_t x, std::int32_t y, std::u16string& out_text) const {
    const auto count = static_cast<std::int32_t>(pieces_.size());
    std::size_t piece = 0;
    const std::int32_t phrase = locate_phrase(x, y, piece);
    if (phrase < 0) return -1;
    const auto hit = static_cast<std::int32_t>(piece);

    out_text = pieces_[static_cast<std::size_t>(hit)]->text;
    std::int32_t back = hit - 1, forward = hit + 1;
    bool back_open = true, forward_open = true;
    while (back_open || forward_open) {
        if (back_open) {
            // A closing piece on this side belongs to the phrase before, so it is not taken in.
            if (back < 0 || edit_ends_phrase(*pieces_[static_cast<std::size_t>(back)])) {
                back_open = false;
            } else {
                const gui_text_piece_s& p = *pieces_[static_cast<std::size_t>(back)];
                // Put in front, since the walk goes backwards and the text must keep its reading
                // order.
                if (!p.text.empty()) out_text.insert(0, p.text);
                --back;
            }
        }
        if (forward_open) {
            if (forward >= count || pieces_[static_cast<std::size_t>(forward)]->is_punct()) {
                forward_open = false;
            } else {
                const gui_text_piece_s& p = *pieces_[static_cast<std::size_t>(forward)];
                if (!p.text.empty()) {
                    out_text += p.text;
                    // Going forward, a piece that ends with a mark is still part of this phrase,
                    // so it is added before the walk stops. From "three" in "One.", "two",
                    // "three", "four!" the pieces "two" to "four!" are joined.
                    if (edit_ends_with_punctuation(p.text)) forward_open = false;
                }
                ++forward;
            }
        }
    }
    // Takes off one closing mark only: "four!" becomes "four", but "four?!" keeps its question
    // mark.
    if (edit_ends_with_punctuation(out_text)) out_text.pop_back();
    return phrase;
}
