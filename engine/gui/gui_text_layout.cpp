// The line layout of gui_font_texture_c: pieces placed line by line in a
// rectangle with word wrap, alignment, justification, floating images and
// the texts laid over images.

#include "engine/gui/gui_font_texture.h"

#include "engine/servlib/text/number_text.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t layout_white = 0xFFFFFF;

std::int32_t layout_round(float v) {
    return static_cast<std::int32_t>(std::nearbyint(v));
}

bool layout_has_text(const gui_text_piece_s& p) {
    return !p.text.empty() || p.is_space();
}

// Measures with whichever font is selected at the moment, so callers must have gone through
// layout_select_font first. An empty string is 0 wide without asking the measurer.
std::int32_t layout_extent(gui_text_render_ctx_s& ctx, const std::u16string& s) {
    return s.empty() ? 0 : ctx.measurer->extent(s.data(), s.size());
}

// Keeps ctx.font and the measurer in step. The flush in layout_pieces compares ctx.font with the
// line's starting font to decide whether to select again, so selecting on the measurer alone would
// break that check.
void layout_select_font(gui_text_render_ctx_s& ctx, std::int32_t index) {
    ctx.font = index;
    ctx.measurer->select_font(index);
}

// The index of the end piece matching the begin piece at `begin` (they
// nest), or the last index before end when there is none.
std::int32_t layout_matching_end(const gui_font_texture_c& t, std::int32_t begin, std::int32_t end) {
    // The piece at `begin` raises the level to 1, so the end that brings it back to 0 is its
    // partner. With begin, begin, end, end at 3 to 6 the answer for 3 is 6, not 5.
    std::int32_t level = 0;
    for (std::int32_t j = begin; j < end; ++j) {
        const std::uint32_t k = t.piece(j)->kind();
        if (k == GUI_PIECE_SUBRECT_BEGIN) ++level;
        else if (k == GUI_PIECE_SUBRECT_END && --level == 0) return j;
    }
    // An unclosed block swallows the rest of the range.
    return end - 1;
}

// Asking for the size creates the picture on first use, which is why the piece cannot be const.
void layout_image_size(gui_text_piece_s& p, std::int32_t& w, std::int32_t& h) {
    const gui_picture_c* picture = p.get_picture();
    w = picture->natural_width();
    h = picture->natural_height();
}

void layout_pop_colour(gui_text_render_ctx_s& ctx) {
    if (ctx.colour_stack.empty()) {
        ctx.colour = layout_white;
        return;
    }
    ctx.colour = ctx.colour_stack.back();
    ctx.colour_stack.pop_back();
}

}  // namespace

// Works in two passes per line. The scan adds pieces to `line` and measures until the line must
// end, then the flush walks the same pieces again from line_first to i, placing them, drawing when
// a painter is at work, and storing their rects. Formatting pieces take effect in the flush, apart
// from fonts, alignment and the image gap, which the scan needs for measuring. Measuring without
// drawing takes the same path. The result is the y below the last line, or the bottom of a
// floating image that still reaches lower.
std::int32_t gui_font_texture_c::layout_pieces(gui_text_render_ctx_s& ctx, std::int32_t* out, const std::int32_t area[4],
                                             std::int32_t first, std::int32_t end) {
    first = std::max(first, 0);
    end = std::min(end, piece_count());
    const float s = ctx.scale;
    // No result array means text laid over an image, as layout_subrects calls it; its words and
    // images are then drawn blended.
    const bool blend = out == nullptr;
    const bool drawing = ctx.drawing && ctx.painter != nullptr;
    const std::int32_t left = area[0];
    std::int32_t y = area[1];
    // W is the width open to the current line and shrinks beside a floating image, while W0 keeps
    // the full width to return to. Zero or less switches word wrap off.
    std::int32_t W = area[2] - area[0];
    const std::int32_t W0 = W;
    std::u16string line;
    // L is the width taken by images, which `line` does not contain; n counts the words and images
    // between which justified space is shared.
    std::int32_t L = 0;
    std::uint32_t A = GUI_ALIGN_LEFT;
    std::int32_t n = 0;
    // Stays set once a space piece has been met, for this and later lines. It decides whether
    // justification stretches the spaces or the joints between pieces.
    bool space_marker = false;
    std::int32_t indent = 0;
    bool float_active = false;
    std::int32_t float_bottom = 0;
    std::int32_t float_width = 0;
    std::int32_t x_offset = 0;
    std::int32_t H = 0;
    gui_text_effects_s fx;
    fx.blend = blend;
    // F is the line's width with trailing spaces, T without them; both include L and the
    // punctuation glued to the end.
    std::int32_t F = 0;
    std::int32_t T = 0;

    // Colours a text leaves open are dropped at its end: the caller gets its
    // own colour back, whatever the text's tags did to the stack.
    const std::size_t stack_depth = ctx.colour_stack.size();
    ctx.colour_stack.push_back(ctx.colour);
    ctx.colour = layout_white;

    std::int32_t line_first = first;
    // The font at the line's start: the scan selects fonts ahead of the
    // flush, which selects them again in order from there.
    std::int32_t line_font = ctx.font;

    for (std::int32_t i = first; i < end; ++i) {
        gui_text_piece_s& p = *piece(i);
        std::int32_t G = 0;
        const bool last = i == end - 1;
        const std::uint32_t kind = p.kind();
        bool skipped = false;
        if (kind == GUI_PIECE_VALIGN || kind == GUI_PIECE_PRE_IMAGE_GAP) {
            if (kind == GUI_PIECE_VALIGN) ctx.valign = p.align();
            else ctx.pre_image_gap = p.value;
            // A text ending on one of these still has its last line drawn.
            if (!last) continue;
            // The piece adds nothing to the line, but the flush below must still run for what was
            // collected before it.
            skipped = true;
        } else if (kind == GUI_PIECE_SUBRECT_BEGIN) {
            const std::int32_t match = layout_matching_end(*this, i, end);
            // Recorded only while drawing, because the block is placed from the rect its image
            // gets when drawn. The block covers the pieces after the marker up to, but not
            // including, the matching end.
            if (drawing && ctx.last_image >= 0 && p.name.compare(0, 5, "image") == 0)
                ctx.subrects.push_back({i + 1, match, ctx.last_image, i});
            // The block's pieces are stepped over here and again in the flush, so they take no
            // room in the surrounding text.
            i = match;
            if (i < end - 1) continue;
            skipped = true;
        }

        std::uint32_t next_align = 0;
        bool word_follows = false;
        std::int32_t N = 0;
        if (!skipped) {
            if (p.is_space()) space_marker = true;
            line += p.text;
            // Selected before measuring, so that the widths below already use the new font.
            if (kind == GUI_PIECE_FONT) layout_select_font(ctx, p.value);
            if ((!p.text.empty() || kind == GUI_PIECE_IMAGE) && !p.is_space() && !p.is_punct()) ++n;
            if (layout_has_text(p)) character_count += static_cast<std::int32_t>(p.text.size());

            if (kind == GUI_PIECE_IMAGE) {
                ctx.last_image = i;
                std::int32_t w = 0, h = 0;
                layout_image_size(p, w, h);
                // An overlay lies on the image before it and takes no width of its own. The 66 x
                // 85 image counts as 66 whatever its natural size, and reserves 91 in height for
                // the border over it.
                if (!p.has(GUI_PIECE_OVERLAY) && !p.has(GUI_PIECE_SIZE_66X85)) L += w;
                if (p.has(GUI_PIECE_SIZE_66X85)) {
                    L += 66;
                    H = 91;
                } else {
                    H = p.has(GUI_PIECE_SIZE_73X91) ? 91 : h;
                }
                if (p.has(GUI_PIECE_FLOAT_LEFT)) {
                    // A second floating image goes below the first one while that is still active.
                    // With y 10 and height 50 the bottom is 66; the extra 6 matches the 6 by which
                    // the flush lowers the image.
                    const std::int32_t top = float_active ? float_bottom : y;
                    L += ctx.pre_image_gap + 6;
                    float_bottom = top + h + 6;
                    y = top;
                    float_active = true;
                    float_width = L;
                    // Text runs beside a floating image, so the image must not raise the height of
                    // this line.
                    H = 0;
                }
            }

            // The punctuation glued to what ends the line so far.
            auto glued = [&](std::int32_t from, const std::u16string& base, std::int32_t base_width) {
                // Formatting pieces in between are looked through. Measuring base and punctuation
                // together, then taking off the base, keeps whatever the font does between the two
                // characters.
                for (std::int32_t j = from; j < end; ++j) {
                    const gui_text_piece_s& q = *piece(j);
                    if (!layout_has_text(q)) continue;
                    return q.is_punct() ? layout_extent(ctx, base + q.text) - base_width : 0;
                }
                return 0;
            };
            F = layout_extent(ctx, line);
            std::u16string trimmed = line;
            while (!trimmed.empty() && trimmed.back() == u' ') trimmed.pop_back();
            T = layout_extent(ctx, trimmed);
            const std::int32_t P = glued(i + 1, line, F);
            F += L + P;
            T += L + P;

            if (!last) {
                gui_text_piece_s& next = *piece(i + 1);
                next_align = next.align();
                // A line never wraps before a space or punctuation. A formatting piece adds no
                // text here, so a word behind it is judged on the next round, when that piece is
                // the current one.
                if (!next.is_space() && !next.is_punct()) {
                    word_follows = true;
                    if (next.kind() == GUI_PIECE_IMAGE) {
                        std::int32_t w = 0, h = 0;
                        layout_image_size(next, w, h);
                        // N is the width the line would have with the next piece on it. F already
                        // holds the images so far, so only the new image and its gap are added.
                        N = F + w + (next.has(GUI_PIECE_FLOAT_LEFT) ? 6 + ctx.pre_image_gap : 0);
                    } else {
                        const std::u16string with = line + next.text;
                        const std::int32_t e = layout_extent(ctx, with);
                        N = e + L + glued(i + 2, with, e);
                    }
                }
            }
            // The alignment stays in force for later lines until another piece carries one.
            if (p.align() != 0) A = p.align();
        }

        // Does the line end after this piece, and how is it drawn?
        std::uint32_t line_align = A;
        bool ends = false;
        // A change of alignment starts a new line, but only when the current one has text. A
        // justified line cut off here counts as a paragraph's last and is not stretched.
        if (!skipped && next_align != 0 && next_align != A && !line.empty()) {
            ends = true;
            if (A == GUI_ALIGN_JUSTIFY) line_align = GUI_ALIGN_LEFT;
        }
        if (!skipped && kind == GUI_PIECE_BREAK) {
            ends = true;
            // The break's value is extra space below the line: 10 at scale 1.5 adds 15.
            G = layout_round(static_cast<float>(p.value) * s);
            if (A == GUI_ALIGN_JUSTIFY) line_align = GUI_ALIGN_LEFT;  // a paragraph's last line
        }
        // With W 100 and F 80, a next word making N 120 wraps, while N 100 still fits. The test on
        // F keeps a word wider than the rectangle from leaving an empty line before it.
        if (!skipped && W > 0 && word_follows && F != 0 && N > W) ends = true;
        if (last || skipped) {
            // The text ends here (a skipped block may have reached its end).
            ends = true;
            if (line_align == GUI_ALIGN_JUSTIFY) line_align = GUI_ALIGN_LEFT;
        }
        if (!ends) continue;
        // Without a width there is nothing to centre or right-align in.
        if (W0 <= 0 && (line_align == GUI_ALIGN_CENTER || line_align == GUI_ALIGN_RIGHT)) line_align = GUI_ALIGN_LEFT;

        // Flush the line [line_first, i].
        ++ctx.lines;
        if (ctx.font != line_font) layout_select_font(ctx, line_font);
        std::int32_t S = W - T;
        std::int32_t x = left + indent + x_offset;
        switch (line_align) {
        case GUI_ALIGN_CENTER:
            // With left 10, W 200 and T 120 and no indent or offset, centring starts at 50 and
            // right alignment at 88, which leaves 2 units at the right edge.
            x = left + (W - T) / 2 + indent + x_offset;
            break;
        case GUI_ALIGN_RIGHT:
            x = left + W - 2 - T + indent + x_offset;
            break;
        case GUI_ALIGN_JUSTIFY:
            // Room for a stroke already on from an earlier line; one switched on within the line
            // adds its own 3 during the flush.
            x += fx.stroke ? 3 : 0;
            S = W - F;
            break;
        default:
            x += fx.stroke ? 3 : 0;
            break;
        }
        if (out != nullptr && (line_align == GUI_ALIGN_CENTER || line_align == GUI_ALIGN_RIGHT ||
                               line_align == GUI_ALIGN_JUSTIFY)) {
            // Text that is not left-aligned needs the whole requested width, so the result is at
            // least that, however short the line.
            out[RESULT_TEXT_W] = std::max(out[RESULT_TEXT_W], requested_width);
            if (!ctx.drawing) out[RESULT_TEXT_W] = std::max(out[RESULT_TEXT_W], line_align == GUI_ALIGN_JUSTIFY ? F : T);
        }
        const bool justified = line_align == GUI_ALIGN_JUSTIFY && n > 1;
        S = std::max(S, 0);
        // The free space is shared evenly and the first r gaps take one more. S 10 with four words
        // gives g 3 and r 1, so the gaps are 4, 3 and 3.
        const std::int32_t g = n > 1 ? S / (n - 1) : 0;
        std::int32_t r = S - (n > 1 ? (n - 1) * g : 0);
        std::int32_t added = 0;
        auto justify_gap = [&]() {
            // There can be more stretchable pieces than gaps, such as double spaces, so handing
            // out stops once S is used up.
            if (added >= S) return;
            std::int32_t amount = g;
            if (r > 0) {
                ++amount;
                --r;
            }
            x += amount;
            added += amount;
        };
        std::int32_t k = 0;
        bool leading = true;
        for (std::int32_t j = line_first; j <= i; ++j) {
            gui_text_piece_s& q = *piece(j);
            switch (q.kind()) {
            case GUI_PIECE_VALIGN:
            case GUI_PIECE_PRE_IMAGE_GAP:
                continue;
            case GUI_PIECE_SUBRECT_BEGIN:
                j = layout_matching_end(*this, j, i + 1);
                continue;
            case GUI_PIECE_INDENT_ON:
                // Applies from the next line on, since x for this line is already set.
                indent = x;
                continue;
            case GUI_PIECE_INDENT_OFF:
                indent = 0;
                continue;
            case GUI_PIECE_COLOR:
                ctx.colour_stack.push_back(ctx.colour);
                ctx.colour = static_cast<std::uint32_t>(q.value);
                continue;
            case GUI_PIECE_COLOR_END:
                // Never below the colour the text came in with.
                if (ctx.colour_stack.size() > stack_depth + 1) layout_pop_colour(ctx);
                else ctx.colour = layout_white;
                continue;
            case GUI_PIECE_FONT:
                layout_select_font(ctx, q.value);
                continue;
            case GUI_PIECE_SHADOW_ON:
            case GUI_PIECE_SHADOW_OFF:
                fx.shadow = q.kind() == GUI_PIECE_SHADOW_ON;
                continue;
            case GUI_PIECE_STROKE_ON:
                fx.stroke = true;
                x += 3;
                continue;
            case GUI_PIECE_STROKE_OFF:
                fx.stroke = false;
                continue;
            case GUI_PIECE_GRADIENT_ON:
            case GUI_PIECE_GRADIENT_OFF:
                fx.gradient = q.kind() == GUI_PIECE_GRADIENT_ON;
                continue;
            case GUI_PIECE_TEXT: {
                const std::int32_t w = layout_extent(ctx, q.text);
                const bool word = !q.is_space() && !q.is_punct();
                if (word) {
                    ++k;
                    leading = false;
                    // The last word is pushed right so that it and its punctuation end at the
                    // right edge. With left 0, W 200, word 40, punctuation 5 and x 150, x becomes
                    // 155. It is never moved left.
                    if (justified && k == n) {
                        std::int32_t punct = 0;
                        if (j + 1 <= i && piece(j + 1)->is_punct()) punct = layout_extent(ctx, piece(j + 1)->text);
                        x += std::max(0, left + W - w - punct - x);
                    }
                } else if (!q.is_space()) {
                    leading = false;
                }
                const std::int32_t hp = layout_round(static_cast<float>(ctx.measurer->line_height()) * s);
                if (drawing) {
                    fx.colour = ctx.colour;
                    ctx.painter->draw_word(q, x, y, w, fx);
                }
                // Spaces before the first word are not stretched, which keeps the left edge
                // straight.
                if (justified && space_marker && q.is_space() && !leading) justify_gap();
                q.rect[0] = x;
                q.rect[1] = y;
                q.rect[2] = x + w;
                // The height goes through whole texels and back: line height 10 at scale 0.25
                // rounds to 2 texels, which is 8 units.
                q.rect[3] = y + layout_round(static_cast<float>(hp) / s);
                x += w;
                // In text without spaces, such as a run of ideographs, the gap goes after each
                // piece instead.
                if (justified && !space_marker) justify_gap();
                continue;
            }
            case GUI_PIECE_IMAGE: {
                // An image starting beyond the texture is passed over whole: it gets no rect and x
                // does not move.
                if (x >= ctx.texture_width || layout_round(static_cast<float>(y) * s) >= ctx.texture_height) continue;
                if (q.has(GUI_PIECE_ITEM)) {
                    const gui_text_piece_s* after = j + 1 < end ? piece(j + 1) : nullptr;
                    // Lowers the item by 3 so that its overlay, drawn 3 higher, starts at the
                    // line's own y: from y 100 the item sits at 103 and the overlay at 100. Before
                    // a border with GUI_PIECE_ITEM_BORDER, y stays.
                    if (after == nullptr || !after->has(GUI_PIECE_ITEM_BORDER)) y += 3;
                }
                std::int32_t w = 0, h = 0;
                if (q.has(GUI_PIECE_SIZE_66X85)) {
                    w = 66;
                    h = 85;
                } else if (q.has(GUI_PIECE_SIZE_73X91)) {
                    w = 73;
                    h = 91;
                } else {
                    layout_image_size(q, w, h);
                }
                gui_picture_c* picture = q.get_picture();
                picture->set_size(static_cast<float>(w), static_cast<float>(h));
                std::int32_t px = x, py = y;
                if (q.has(GUI_PIECE_OVERLAY)) {
                    px -= 3;
                    py -= 3;
                } else if (q.has(GUI_PIECE_FLOAT_LEFT)) {
                    py += 6;
                }
                // The rect is written only when the painter reports the image drawn; otherwise it
                // keeps its old values, which layout_subrects tests.
                if (drawing && ctx.painter->draw_image(q, px, py, w, h, blend || q.has(GUI_PIECE_BLENDED))) {
                    // The rect is the texel rectangle taken back to units.
                    const float x0 = static_cast<float>(layout_round(static_cast<float>(px) * s));
                    const float y0 = static_cast<float>(layout_round(static_cast<float>(py) * s));
                    const float x1 = static_cast<float>(layout_round(static_cast<float>(px + w) * s));
                    const float y1 = static_cast<float>(layout_round(static_cast<float>(py + h) * s));
                    q.rect[0] = static_cast<std::int32_t>(x0 / s);
                    q.rect[1] = static_cast<std::int32_t>(y0 / s);
                    q.rect[2] = static_cast<std::int32_t>(x1 / s);
                    q.rect[3] = static_cast<std::int32_t>(y1 / s);
                }
                // An item does not move x, so the overlay after it lands on the same spot and
                // moves x for both.
                if (!q.has(GUI_PIECE_ITEM)) x += w + (q.has(GUI_PIECE_FLOAT_LEFT) ? 6 + ctx.pre_image_gap : 0);
                continue;
            }
            default:
                continue;
            }
        }
        line.clear();
        n = 0;
        L = 0;
        // The line height is that of the font in force at the line's end, unless an image is
        // taller.
        y += std::max(H, ctx.measurer->line_height()) + G;
        H = 0;
        if (float_active && y >= float_bottom) {
            float_active = false;
            x_offset = 0;
            W = W0;
        }
        if (float_active && W0 > 0) {
            // Later lines start to the right of the image. With W0 400 and float_width 110 they
            // get 290; the width never drops below that of the float itself.
            x_offset = float_width;
            W = std::max(W0 - float_width, float_width);
        }
        if (out != nullptr) {
            // This is the y below the line, counted from the same origin as area[1], not from the
            // top of the text.
            out[RESULT_TEXT_H] = y;
            const std::int32_t reach = std::max(x, F);
            out[RESULT_TEXT_W] = std::max(out[RESULT_TEXT_W], fx.stroke ? reach + 3 : reach);
        }
        line_first = i + 1;
        line_font = ctx.font;
    }
    // The entry at stack_depth is the caller's colour. Cutting back to it drops unclosed colours,
    // and the pop then restores it.
    if (ctx.colour_stack.size() > stack_depth + 1) ctx.colour_stack.resize(stack_depth + 1);
    layout_pop_colour(ctx);
    return float_active ? float_bottom : y;
}

// Run this after layout_pieces has drawn, while the piece indices in the records still hold;
// inserting or removing pieces in between would make them point elsewhere.
void gui_font_texture_c::layout_subrects(gui_text_render_ctx_s& ctx) {
    // Nested layouts record nothing: the list is taken before they run.
    const std::vector<gui_text_render_ctx_s::subrect_s> records = std::move(ctx.subrects);
    ctx.subrects.clear();
    for (const auto& rec : records) {
        gui_text_piece_s* image = piece(rec.image);
        const gui_text_piece_s* marker = piece(rec.subrect);
        // A negative rect marks an image with no usable position, so its text is left out.
        if (image == nullptr || marker == nullptr || image->rect[0] < 0 || image->rect[1] < 0) continue;
        std::int32_t field[5] = {0, 0, 0, 0, 0};
        bool present[5] = {false, false, false, false, false};
        std::size_t start = 0;
        // The name is a list: "image,4,,80" fails as a number in field 0, gives dx 4, leaves dy at
        // 0, sets w to 80, and leaves h at the image's natural height.
        for (std::int32_t f = 0; f < 5 && start <= marker->name.size(); ++f) {
            std::size_t comma = marker->name.find(',', start);
            if (comma == std::string::npos) comma = marker->name.size();
            const std::string part = marker->name.substr(start, comma - start);
            present[f] = !part.empty() && servlib::str_to_int(part.c_str(), field[f]);
            start = comma + 1;
        }
        std::int32_t natural_w = 0, natural_h = 0;
        layout_image_size(*image, natural_w, natural_h);
        const std::int32_t dx = present[1] ? field[1] : 0;
        const std::int32_t dy = present[2] ? field[2] : 0;
        const std::int32_t w = present[3] ? field[3] : natural_w;
        const std::int32_t h = present[4] ? field[4] : natural_h;
        // w and h count from the image's corner, not from the shifted start. An image at 20 with
        // dx 5 and w 100 gives text from 25 to 120, so 95 wide.
        const std::int32_t area[4] = {image->rect[0] + dx, image->rect[1] + dy, image->rect[0] + w,
                                      image->rect[1] + h};
        layout_pieces(ctx, nullptr, area, rec.first, rec.end);
    }
}
