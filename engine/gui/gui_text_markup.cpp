// The markup parser and the piece array of gui_font_texture_c.

#include "engine/gui/gui_font_texture.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/servlib/text/number_text.h"
#include "engine/zv/log.h"
#include "engine/zv/text.h"

#include <algorithm>
#include <utility>

// The parse state every text shares: the text piece being filled (null
// between words; gui_font_texture_default.cpp forgets it with its piece)
// and whether "cbr" breaks.
gui_text_piece_s* gui_markup_current_piece = nullptr;

namespace {

// Set by "ebr" and cleared by the outermost parse_rich_text, so it also holds inside nested label
// texts.
bool markup_break_enabled = false;

// Bounds the recursion when a label's text leads back to itself; text resolved at this depth is
// dropped.
constexpr std::int32_t markup_max_depth = 100;

// Searched from end to end by gui_is_punctuation, so the order carries no meaning.
constexpr char16_t markup_punctuation[] = {
    u'\x002E', u'\x002C', u'\x003A', u'\x0029', u'\x0021', u'\xFF5E', u'\xFF01', u'\xFF1A',
    u'\xFF1B', u'\xFF1F', u'\x30FB', u'\x3001', u'\x3002', u'\xFF0C', u'\x300D', u'\x300F',
    u'\x2500', u'\xFF09', u'\xFE5E', u'\x2026', u'\x2027', u'\xFE4F', u'\xFF3F',
};

std::string markup_narrow(const std::u16string& text) {
    // One byte is set aside for each unit and one more at the end; the string is then cut to the
    // count the conversion returns.
    std::string out(text.size() + 1, '\0');
    const std::uint32_t n = zv::wideToAnsi(text.c_str(), out.data(), static_cast<std::uint32_t>(out.size()));
    out.resize(n);
    return out;
}

bool markup_starts_with(const std::u16string& text, const char16_t* prefix) {
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// Field `index` of a comma-separated list as a signed integer; 0 when it is
// missing or no number.
std::int32_t markup_int_field(const std::u16string& list, std::int32_t index) {
    // For "255,128,0" and index 1, start moves past the first comma to 4 and the field ends at the
    // next comma, giving 128.
    std::size_t start = 0;
    for (std::int32_t i = 0; i < index; ++i) {
        start = list.find(u',', start);
        if (start == std::u16string::npos) return 0;
        ++start;
    }
    const std::size_t stop = list.find(u',', start);
    const std::u16string field = list.substr(start, stop == std::u16string::npos ? std::u16string::npos : stop - start);
    std::int32_t v = 0;
    return !field.empty() && servlib::wstr_to_int(field.c_str(), v) ? v : 0;
}

// Inserts the separator into every run of more than four digits outside
// tags, before every third digit from the run's end.
void markup_group_digits(std::u16string& text, char16_t separator) {
    std::size_t run_start = std::u16string::npos;
    bool in_tag = false;
    // Runs one step past the end: the zero read there closes a run of digits that ends the text.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char16_t c = i < text.size() ? text[i] : u'\0';
        if (in_tag) {
            if (c == u'>') in_tag = false;
            // Digits in tags are left alone, since a separator would spoil values such as colours.
            continue;
        }
        if (c >= u'0' && c <= u'9') {
            if (run_start == std::u16string::npos) run_start = i;
            continue;
        }
        // "1234" stays whole. "1234567" gets a separator at 4 and then at 1, so with a comma it
        // reads "1,234,567". Inserting from the right keeps the positions still to come valid.
        if (run_start != std::u16string::npos && i - run_start > 4) {
            std::size_t inserted = 0;
            for (std::size_t pos = i - 3; pos > run_start; pos -= 3) {
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), separator);
                ++inserted;
                // pos is unsigned; taking 3 from less than 3 would wrap to a huge value and the
                // loop would go on.
                if (pos < run_start + 3) break;
            }
            // Brings i back to the character that ended the run, which the insertions moved to the
            // right.
            i += inserted;
        }
        run_start = std::u16string::npos;
        if (c == u'<') in_tag = true;
    }
}

}  // namespace

bool gui_is_punctuation(char16_t c) {
    return std::find(std::begin(markup_punctuation), std::end(markup_punctuation), c) != std::end(markup_punctuation);
}

bool gui_is_ideograph(char16_t c) {
    // The table is a bitmap with one bit per UTF-16 unit: 0x4E2D reads bit 5 of entry 0x9C5. It
    // must hold 8192 entries to cover every unit.
    return (gui_glyph_classes[c >> 3] & (1u << (c & 7u))) != 0;
}

gui_picture_c* gui_text_piece_s::get_picture(gui_int_rect_s* texture_rect) {
    // Loaded on first use and kept by the piece. Changing the name afterwards has no effect, and
    // the returned pointer lasts no longer than the piece's picture.
    if (!picture) {
        picture = std::make_unique<gui_picture_c>(false);
        // A missing image keeps an empty picture (laid out as 0 x 0); the
        // picture reports the name itself.
        picture->SetTextureByName(name.c_str(), true, false);
    }
    if (texture_rect != nullptr) *texture_rect = picture->get_texture_rect();
    return picture.get();
}

// The piece stays owned by the array, so the pointer must not be kept across calls that remove it.
// An index out of range gives null, which callers have to expect.
gui_text_piece_s* gui_font_texture_c::piece(std::int32_t index) const {
    if (index < 0 || index >= piece_count()) return nullptr;
    return pieces_[static_cast<std::size_t>(index)].get();
}

void gui_font_texture_c::truncate_pieces(std::int32_t count) {
    if (count < 0) count = 0;
    while (piece_count() > count) {
        // The piece is taken out and its slot removed before delete_piece runs, so the array shows
        // no empty slot in the meantime.
        std::unique_ptr<gui_text_piece_s> last = std::move(pieces_.back());
        pieces_.pop_back();
        delete_piece(std::move(last));
    }
}

void gui_font_texture_c::remove_piece(std::int32_t index) {
    if (index < 0 || index >= piece_count()) return;
    std::unique_ptr<gui_text_piece_s> removed = std::move(pieces_[static_cast<std::size_t>(index)]);
    pieces_.erase(pieces_.begin() + index);
    delete_piece(std::move(removed));
}

void gui_font_texture_c::insert_piece(std::int32_t index, std::unique_ptr<gui_text_piece_s> piece) {
    if (index < 0) index = 0;
    if (index >= piece_count()) {
        // Past the end the piece is stored at that index: the gap is filled
        // with empty text pieces so the array holds no holes.
        while (piece_count() < index) pieces_.push_back(std::make_unique<gui_text_piece_s>(GUI_PIECE_TEXT));
        pieces_.push_back(std::move(piece));
        return;
    }
    pieces_.insert(pieces_.begin() + index, std::move(piece));
}

void gui_font_texture_c::take_pieces(gui_font_texture_c& other) {
    // Without this check the swap would do nothing and the clearing below would empty the object
    // itself.
    if (&other == this) return;
    // After the swap the other object holds this one's old pieces, so clearing it disposes of
    // them.
    pieces_.swap(other.pieces_);
    other.clear_pieces();
}

// Breaks and images made by the parser carry no text, so the words around them run together here.
void gui_font_texture_c::get_plain_text(std::u16string& out) const {
    out.clear();
    for (const auto& p : pieces_)
        if (!p->text.empty() || p->is_space()) out += p->text;
}

bool gui_font_texture_c::take_marked_block(gui_font_texture_c& target) {
    // The target must be another object, as this clears it before the pieces are read.
    target.clear_pieces();
    bool moved = false;
    bool inside = false;
    std::vector<std::unique_ptr<gui_text_piece_s>> kept;
    kept.reserve(pieces_.size());
    for (auto& p : pieces_) {
        const std::uint32_t kind = p->kind();
        if (kind == GUI_PIECE_BLOCK_BEGIN || kind == GUI_PIECE_BLOCK_END) {
            // Several blocks all go to the target in order. A block that is never closed runs to
            // the end of the text, and an end without a begin is only removed.
            inside = kind == GUI_PIECE_BLOCK_BEGIN;
            delete_piece(std::move(p));
            continue;  // the markers are deleted
        }
        if (inside) {
            target.pieces_.push_back(std::move(p));
            moved = true;
        } else {
            kept.push_back(std::move(p));
        }
    }
    // The old array still holds the emptied slots; swapping in the kept pieces leaves no null
    // among them.
    pieces_.swap(kept);
    return moved;
}

void gui_font_texture_c::take_marker_names(std::vector<std::string>& names) {
    for (std::int32_t i = 0; i < piece_count();) {
        gui_text_piece_s* p = pieces_[static_cast<std::size_t>(i)].get();
        if (p->kind() != GUI_PIECE_MARKER) {
            ++i;
            continue;
        }
        if (names.size() == names.capacity()) names.reserve(names.size() + 8);
        names.push_back(p->name);
        // Removal moves the next piece to i, so i is not advanced; otherwise the second of two
        // adjacent markers would be missed.
        remove_piece(i);
    }
}

// The return value steers parse_rich_text: 0 means the tag is unknown and the frame is asked, 1
// that it was dealt with here, and 2 that out_text holds a label's text to be parsed in turn.
// Unlike 1, the other two leave the current word open, so text put in by a label can continue it.
std::int32_t gui_font_texture_c::apply_tag(const std::u16string& key, const std::u16string& value,
                                           std::u16string& out_text) {
    gui_module_c* module = gui_module_c::instance();
    if (key == u"label") {
        // An unknown label shows up in the text by name, as "[name] NF".
        if (module == nullptr || !module->resolve_text(out_text, value)) out_text = u"[" + value + u"] NF";
        return 2;
    }
    out_text.clear();
    auto add = [this](std::uint32_t kind) -> gui_text_piece_s& {
        pieces_.push_back(std::make_unique<gui_text_piece_s>(kind));
        return *pieces_.back();
    };
    auto add_image = [&](std::uint32_t flags, std::string image) {
        gui_text_piece_s& p = add(GUI_PIECE_IMAGE);
        p.flags |= flags;
        p.name = std::move(image);
    };
    auto on_off = [&](std::uint32_t on_kind) -> std::int32_t {
        if (value == u"on") {
            add(on_kind);
            return 1;
        }
        if (value == u"off") {
            // Relies on each "off" kind directly following its "on" kind in the numbering. Any
            // other value gives 0 and passes the tag on to the frame.
            add(on_kind + 1);
            return 1;
        }
        return 0;
    };
    auto int_value = [&value](std::int32_t fallback) {
        std::int32_t v = fallback;
        // Restores the fallback in case the failed conversion has written to v.
        if (!value.empty() && !servlib::wstr_to_int(value.c_str(), v)) v = fallback;
        return v;
    };

    if (key == u"br") {
        add(GUI_PIECE_BREAK).value = int_value(0);
        return 1;
    }
    if (key == u"align") {
        std::uint32_t a = GUI_ALIGN_NONE;
        if (value == u"center") a = GUI_ALIGN_CENTER;
        else if (value == u"right") a = GUI_ALIGN_RIGHT;
        else if (value == u"justify") a = GUI_ALIGN_JUSTIFY;
        else if (value == u"left") a = GUI_ALIGN_LEFT;
        // An unknown value still adds a piece, holding GUI_ALIGN_NONE.
        add(GUI_PIECE_ALIGN).set_align(a);
        return 1;
    }
    if (key == u"valign") {
        std::uint32_t a = GUI_ALIGN_NONE;
        if (value == u"center") a = GUI_ALIGN_CENTER;
        else if (value == u"bottom") a = GUI_VALIGN_BOTTOM;
        add(GUI_PIECE_VALIGN).set_align(a);
        return 1;
    }
    if (key == u"color") {
        const auto r = static_cast<std::uint32_t>(markup_int_field(value, 0));
        const auto g = static_cast<std::uint32_t>(markup_int_field(value, 1));
        const auto b = static_cast<std::uint32_t>(markup_int_field(value, 2));
        // "255,128,0" becomes 0xFF8000, and a missing field counts as 0. The fields are not
        // masked, so each has to lie between 0 and 255 to stay in its own byte.
        add(GUI_PIECE_COLOR).value = static_cast<std::int32_t>((r << 16) | (g << 8) | b);
        return 1;
    }
    if (key == u"/color") {
        add(GUI_PIECE_COLOR_END);
        return 1;
    }
    if (key == u"font") {
        std::int32_t index = 0;
        if (module != nullptr) {
            const auto& fonts = module->fonts();
            for (std::size_t i = 0; i < fonts.size(); ++i)
                if (fonts[i].group == value && fonts[i].style == u"default") {
                    index = static_cast<std::int32_t>(i);
                    break;
                }
        }
        // The piece stores a position in the module's font list, so that list must keep its order
        // while the piece lives. Without a match in the "default" style it is font 0.
        add(GUI_PIECE_FONT).value = index;
        return 1;
    }
    if (key == u"image") {
        add_image(0, markup_narrow(value));
        return 1;
    }
    if (key == u"blend") {
        add_image(GUI_PIECE_BLENDED, markup_narrow(value));
        return 1;
    }
    if (key == u"imgl") {
        add_image(GUI_PIECE_FLOAT_LEFT, markup_narrow(value));
        return 1;
    }
    if (key == u"preimgl") {
        std::uint32_t v = 0;
        if (!servlib::wstr_to_uint(value.c_str(), v)) v = 0;
        // Takes no room itself; it sets the gap that layout_pieces adds beside the floating images
        // after it.
        add(GUI_PIECE_PRE_IMAGE_GAP).value = static_cast<std::int32_t>(v);
        return 1;
    }
    if (key == u"shadow") return on_off(GUI_PIECE_SHADOW_ON);
    if (key == u"stroke") return on_off(GUI_PIECE_STROKE_ON);
    if (key == u"gradient") return on_off(GUI_PIECE_GRADIENT_ON);
    // A fourth letter "b" asks for blending: "imub" sets it and "imu" does not. "imb" has three
    // letters, so its own "b" does not count.
    const bool item_blend = key.size() == 4 && key[3] == u'b';
    if (markup_starts_with(key, u"imb")) {
        // The item has to come before its overlay: the layout leaves x in place after an item so
        // that the next image covers it.
        add_image(GUI_PIECE_ITEM | (item_blend ? GUI_PIECE_BLENDED : 0u), markup_narrow(value));
        add_image(GUI_PIECE_OVERLAY | GUI_PIECE_BLENDED, "inventory_slot_normal.png");
        return 1;
    }
    if (markup_starts_with(key, u"imu") || markup_starts_with(key, u"imq")) {
        add_image(GUI_PIECE_ITEM | GUI_PIECE_SIZE_66X85 | (item_blend ? GUI_PIECE_BLENDED : 0u), markup_narrow(value));
        const std::uint32_t border = GUI_PIECE_OVERLAY | GUI_PIECE_BLENDED | GUI_PIECE_SIZE_73X91 |
                                     (key[2] == u'q' ? GUI_PIECE_ITEM_BORDER : 0u);
        add_image(border, "unit_border1_normal.png");
        return 1;
    }
    if (key == u"p") {
        // Anything but "off" switches the indent on, an empty value included.
        add(value == u"off" ? GUI_PIECE_INDENT_OFF : GUI_PIECE_INDENT_ON);
        return 1;
    }
    if (key == u"mtc") {
        if (value == u"begin") {
            add(GUI_PIECE_BLOCK_BEGIN);
        } else if (value == u"end") {
            add(GUI_PIECE_BLOCK_END);
        } else {
            add(GUI_PIECE_MARKER).name = markup_narrow(value);
        }
        return 1;
    }
    if (key == u"subrect") {
        // The whole value is kept as the name because layout_subrects reads the offsets and size
        // from it. Other values are swallowed without a piece.
        if (markup_starts_with(value, u"image")) add(GUI_PIECE_SUBRECT_BEGIN).name = markup_narrow(value);
        else if (value == u"end") add(GUI_PIECE_SUBRECT_END);
        return 1;
    }
    if (key == u"ebr") {
        markup_break_enabled = true;
        return 1;
    }
    if (key == u"cbr") {
        // Without an earlier "ebr" the tag is used up with no effect and never reaches the frame.
        if (markup_break_enabled) add(GUI_PIECE_BREAK).value = int_value(0);
        return 1;
    }
    return 0;
}

// Splits the text into pieces one character at a time and calls itself for text that a label or
// the frame supplies. Nested calls append to the same array and share the current word, so
// "ab<label=x>" with the label text "cd" makes one piece "abcd". The characters are added to
// `plain`, which is not cleared first.
bool gui_font_texture_c::parse_rich_text(gui_frame_c* frame, const std::u16string& text, std::u16string& plain,
                                         std::int32_t depth) {
    // Only the outermost call starts afresh; a nested one would otherwise throw away the pieces
    // made so far.
    if (depth == 0) {
        clear_pieces();
        markup_break_enabled = false;
        gui_markup_current_piece = nullptr;
    }
    std::u16string work = text;
    const gui_module_c* module = gui_module_c::instance();
    if (module != nullptr && module->thousands_separator != 0) {
        // A separator byte above 0x7F is a character of the code page, not
        // a sign-extended unit.
        const char16_t separator = zv::ansiCharToWide(module->thousands_separator, u'\x00A0');
        markup_group_digits(work, separator);
    }

    // Local to each call, so punctuation that opens a label's text does not attach through it to a
    // word of the surrounding text.
    gui_text_piece_s* last_finished = nullptr;
    bool in_tag = false;
    std::u16string tag;
    for (const char16_t c : work) {
        if (c == u'<') {
            // A second "<" starts the tag over and drops what was read of the first. A tag never
            // closed vanishes at the end of the text.
            in_tag = true;
            tag.clear();
            continue;
        }
        if (in_tag) {
            if (c != u'>') {
                tag += c;
                continue;
            }
            in_tag = false;
            // Only the first "=" splits, so "label=a=b" has the value "a=b".
            const std::size_t eq = tag.find(u'=');
            const std::u16string key = tag.substr(0, eq);
            const std::u16string value = eq == std::u16string::npos ? std::u16string() : tag.substr(eq + 1);
            std::u16string out;
            // A formatting piece ends what punctuation may stick to, as do
            // the pieces of a label or a frame's answer.
            const std::int32_t before = piece_count();
            const std::int32_t handled = apply_tag(key, value, out);
            if (handled == 1) {
                // A tag that makes no piece leaves the word before it the
                // one punctuation sticks to.
                if (gui_markup_current_piece != nullptr) last_finished = gui_markup_current_piece;
                // Closes the word, so in "ab<color=255,0,0>cd" the colour piece stands between two
                // separate words.
                gui_markup_current_piece = nullptr;
            }
            if (handled == 0) {
                out.clear();
                if (frame != nullptr) frame->resolve_tag_text(out, name.c_str(), key, value);
            }
            // At the depth limit tags still make their pieces, but text they resolve to is not
            // parsed.
            if (depth < markup_max_depth && !out.empty()) {
                std::u16string sub_plain;
                parse_rich_text(frame, out, sub_plain, depth + 1);
                plain += sub_plain;
            }
            // If the newest piece is a formatting one, following punctuation gets a piece of its
            // own, and layout_pieces keeps it on the word's line when measuring.
            if (piece_count() > before) last_finished = pieces_.back().get();
            continue;
        }
        plain += c;
        const bool space = c == u' ';
        const bool punct = !space && gui_is_punctuation(c);
        const bool ideograph = !space && !punct && gui_is_ideograph(c);
        if (gui_markup_current_piece == nullptr || space || punct || ideograph) {
            // Applies only when no word is open. After an open word the first mark gets its own
            // piece, and a second mark directly behind it joins that piece. Comparing with the
            // last piece makes sure nothing has come in between.
            if (punct && gui_markup_current_piece == nullptr && last_finished != nullptr &&
                last_finished == pieces_.back().get() && last_finished->kind() == GUI_PIECE_TEXT) {
                // Punctuation sticks to the word or ideograph before it.
                last_finished->text += c;
                continue;
            }
            pieces_.push_back(std::make_unique<gui_text_piece_s>(GUI_PIECE_TEXT));
            gui_markup_current_piece = pieces_.back().get();
        }
        gui_markup_current_piece->text += c;
        // Spaces, punctuation and ideographs are closed at once, so each ideograph is a piece of
        // its own and the layout can wrap before it.
        if (space || punct || ideograph) {
            gui_markup_current_piece->flags |= space ? GUI_PIECE_SPACE : punct ? GUI_PIECE_PUNCT : GUI_PIECE_IDEOGRAPH;
            last_finished = gui_markup_current_piece;
            gui_markup_current_piece = nullptr;
        }
    }
    // A nested call leaves the word open on purpose, so the text behind the label can go on with
    // it.
    if (depth == 0) gui_markup_current_piece = nullptr;
    return false;
}
