/*
 * Reads a hint's metrics and placement from the game's configuration, then builds the hint's
 * pictures on a form's frame. The constructor settles everything that needs no layout: metrics,
 * anchor point and placement flags. start then builds the pieces around the unmoved anchor,
 * because the offset of a hint placed above or to the left depends on the finished size. Only at
 * the end is the whole frame shifted by that offset. start also moves the stored anchor, so it is
 * meant to run once per processor; a second run would begin from the moved point.
 */
#include "game/ui/dprocessing/hint_processing.h"

#include "game/ui/dprocessing/popup_layout.h"
#include "game/ui/forms/form_generic.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/input/input_device.h"
#include "engine/qvt/input/input_module.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include <algorithm>
#include <string>

namespace {

// The conversion failure's report names this code by a fixed path and line.
constexpr const char* kHintSource = "source/ui/game/dprocessing/dprocess_hint";
constexpr int kHintFormLine = 125;

// A missing key reads as 0, so an absent indent simply adds no space.
std::int32_t hint_int(const servlib::block_par_c& block, const char16_t* key) {
    const servlib::bp_str_t* value = block.get_par(key);
    return value != nullptr ? popup_layout::leading_int(std::u16string(value->c_str(), value->length())) : 0;
}

// Works on UTF-16 units, so the result is as long as the input: a character outside ASCII becomes
// '?', and one stored as a surrogate pair becomes two.
std::string hint_narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

float hint_bottom(const gui_picture_c* picture) { return picture->y + picture->h; }

}  // namespace

// The conversion to GUI units runs only on a position really read from a device; without a mouse
// the point stays 0, 0.
void popup_mouse_position(std::int32_t& x, std::int32_t& y) {
    gui_point_s point{0, 0};
    if (InputDeviceMouse_c* mouse = InputGetMouse()) {
        const InputDeviceMouse_c::Point p = mouse->GetPosition();
        point = {p.x, p.y};
        gui_screen_to_virtual(point);
    }
    x = point.x;
    y = point.y;
}

// request_in has been moved from once the body runs, so everything below reads the member request.
hint_processing_c::hint_processing_c(hint_request_s request_in) : request(std::move(request_in)) {
    ignore_escape = ignore_enter = true;
    const servlib::block_par_c& table = game_config().multi_hint;
    if (const servlib::bp_str_t* value = table.get_par(u"line"))
        line = hint_narrow(std::u16string(value->c_str(), value->length()));
    min_win_size = hint_int(table, u"min_win_size");
    max_win_size = hint_int(table, u"max_win_size");
    side_indent = hint_int(table, u"side_indent");
    top_indent = hint_int(table, u"top_indent");
    header_line_indent = hint_int(table, u"header_line_indent");
    bottom_line_indent = hint_int(table, u"bottom_line_indent");
    bottom_indent = hint_int(table, u"bottom_indent");

    const servlib::block_par_c* style =
        request.style.empty() ? nullptr : table.get_block(request.style.c_str(), static_cast<std::uint32_t>(request.style.size()));
    // An empty style name and an unknown one both end here. If the fallback block is missing too,
    // style stays null, and the reads below pass a null align_from and an empty align_position to
    // the parsers.
    if (style == nullptr) {
        Warning("[multi_hint.txt] : [%s] not found", hint_narrow(request.style).c_str());
        if (const servlib::bp_str_t* fallback = table.get_par(u"default"))
            style = table.get_block(fallback->c_str(), fallback->length());
    }
    const servlib::bp_str_t* from = style != nullptr ? style->get_par(u"align_from") : nullptr;
    const std::u16string from_text = from != nullptr ? std::u16string(from->c_str(), from->length()) : u"";
    const popup_layout::align_from_s anchor = popup_layout::parse_align_from(from != nullptr ? &from_text : nullptr);
    hint_flags = anchor.kind;
    switch (anchor.kind) {
    case popup_layout::kAnchorObject:
        // Only the top left corner is taken as the anchor; start uses the right and bottom edges
        // to get the object's size.
        anchor_x = request.object_left;
        anchor_y = request.object_top;
        break;
    case popup_layout::kAnchorCoords:
        anchor_x = anchor.x;
        anchor_y = anchor.y;
        break;
    default:
        // The mouse; also for a kind the hint does not know, whose hint then
        // opens at the mouse without any offset.
        popup_mouse_position(anchor_x, anchor_y);
        break;
    }
    const servlib::bp_str_t* position = style != nullptr ? style->get_par(u"align_position") : nullptr;
    const popup_layout::align_s align = popup_layout::parse_align_position(
        position != nullptr ? std::u16string(position->c_str(), position->length()) : u"", true);
    // The anchor kind and the placement bits share one word, so the kind has to be assigned before
    // these flags are added.
    hint_flags |= align.flags;
    align_dx = align.dx;
    align_dy = align.dy;
}

bool hint_processing_c::on_close(close_reason_e reason) {
    // Nothing may touch a member after the delete; the return below uses only a constant.
    if (reason == close_destroyed) delete this;
    return true;
}

void hint_processing_c::start(game_form_c& form) {
    auto* hint_form = dynamic_cast<game_form_hint_c*>(&form);
    if (hint_form == nullptr) FatalError("NULL pointer conversion: %s:%i", kHintSource, kHintFormLine);
    gui_frame_c* frame = hint_form->frame;
    if (frame == nullptr) return;  // a description without layout shows nothing

    const popup_layout::lower_split_s parts = popup_layout::split_lower_section(request.text);
    std::int32_t wm = 0;
    // The main text comes first because the width it reports in wm is needed for w. Its position
    // is provisional until the header's height is known.
    main_text = gui_font_texture_c::create_draw_text({frame, parts.main, max_win_size, 0.0f, 0.0f}, true, &wm);

    float measured_w = 0.0f, measured_h = 0.0f;
    std::int32_t wh = 0, wu = 0;
    if (!request.header.empty()) {
        gui_message_box_c::measure_with_font(frame, request.header, 0, measured_w, measured_h);
        wh = static_cast<std::int32_t>(measured_w);
    }
    if (parts.has_lower) {
        measured_w = measured_h = 0.0f;
        gui_message_box_c::measure_with_font(frame, parts.lower, 0, measured_w, measured_h);
        wu = static_cast<std::int32_t>(measured_w);
    }
    // The widest part sets the common width: with 180 for the main text, 200 for the header and 90
    // for the lower section, w is 200. max_win_size is passed only for the main text.
    const std::int32_t w = std::max({wm, wu, wh});
    const float x0 = static_cast<float>(anchor_x + side_indent);
    const float y0 = static_cast<float>(anchor_y + top_indent);

    if (!request.header.empty())
        header_text = gui_font_texture_c::create_draw_text({frame, request.header, w, x0, y0}, true, nullptr);
    // Made now, linked below once the main text's place is known.
    gui_picture_c* lower = parts.has_lower
                               ? gui_font_texture_c::create_draw_text({frame, parts.lower, w, 0.0f, 0.0f}, false, nullptr)
                               : nullptr;

    const float fw = static_cast<float>(w);
    if (header_text != nullptr) {
        first_line = gui_picture_c::create(
            frame, line.c_str(), x0,
            static_cast<float>(popup_layout::round_even(hint_bottom(header_text) + static_cast<float>(header_line_indent))),
            true, nullptr);
        // Stretches the separator to the common width and keeps its own height, which the next
        // line relies on.
        first_line->size_to(fw, first_line->h);
        main_text->move_to(x0, hint_bottom(first_line) + static_cast<float>(header_line_indent));
    } else {
        main_text->move_to(x0, y0);
    }
    // With anchor_y 100, top_indent 10, no header and a main text 40 high, the text ends at 150
    // and h is 50 + 10 = 60.
    std::int32_t h = popup_layout::round_even(hint_bottom(main_text) - static_cast<float>(anchor_y)) + top_indent;

    if (lower != nullptr) {
        frame->add_object(lower, false);
        frame->refresh_object_order();
        lower_text = lower;
        // An empty lower section gets no separator and leaves h as computed above.
        if (lower->w > 0.0f && lower->h > 0.0f) {
            second_line = gui_picture_c::create(
                frame, line.c_str(), x0,
                static_cast<float>(popup_layout::round_even(hint_bottom(main_text) + static_cast<float>(header_line_indent))),
                true, nullptr);
            second_line->size_to(fw, second_line->h);
            lower->move_to(x0, hint_bottom(second_line) + static_cast<float>(bottom_line_indent));
            // Replaces the earlier h instead of adding to it, since the lower section's bottom
            // already includes everything above. A bottom at 182 with anchor_y 100 and
            // bottom_indent 8 gives 90.
            h = popup_layout::round_even(hint_bottom(lower) - static_cast<float>(anchor_y)) + bottom_indent;
        }
    }

    const std::int32_t wt = w + 2 * side_indent;
    width = wt;
    height = h;
    // Needs the final width and height, so it is made after the texts, still at the unmoved anchor
    // like them.
    background = new gui_resizing_picture_c(anchor_x, anchor_y, wt, h, frame, 0);
    frame->add_object(background, false);
    frame->refresh_object_order();

    // The offset from the anchor by the placement.
    std::int32_t ox = 0, oy = 0;
    if ((hint_flags & popup_layout::kAnchorObject) != 0) {
        // For h 60 and align_dy 5 this is -65, leaving a gap of 5 between the hint's bottom and
        // the object's top.
        if ((hint_flags & popup_layout::kAbove) != 0) oy = -(h + align_dy);
        if ((hint_flags & popup_layout::kBelow) != 0) oy = align_dy + (request.object_bottom - request.object_top);
        if ((hint_flags & popup_layout::kLeft) != 0) ox = -(wt + align_dx);
        if ((hint_flags & popup_layout::kRight) != 0) ox = align_dx + (request.object_right - request.object_left);
        // Subtracts from what left or right has set, so it must come after them. With kRight, an
        // object 40 wide, wt 220 and align_dx 0, ox is 40 - 110 = -70, which centres the hint on
        // the object's right edge.
        if ((hint_flags & popup_layout::kCenter) != 0) ox -= (align_dx + wt) / 2;
    } else if ((hint_flags & (popup_layout::kAnchorMouse | popup_layout::kAnchorCoords)) != 0) {
        // A point has no size, so below and right use the bare offset here, and kCenter is not
        // consulted.
        if ((hint_flags & popup_layout::kAbove) != 0) oy = -(h + align_dy);
        if ((hint_flags & popup_layout::kBelow) != 0) oy = align_dy;
        if ((hint_flags & popup_layout::kLeft) != 0) ox = -(wt + align_dx);
        if ((hint_flags & popup_layout::kRight) != 0) ox = align_dx;
    }
    anchor_x += ox;
    anchor_y += oy;

    // Kept 5 units inside the GUI area.
    const std::int32_t gw = gui_virtual_width(), gh = gui_virtual_height();
    // Tests the position after the placement offset. Each shift goes into both the offset and the
    // anchor, so the frame's move and the stored anchor stay in step.
    const std::int32_t shift_x = popup_layout::keep_inside(anchor_x, wt, gw);
    const std::int32_t shift_y = popup_layout::keep_inside(anchor_y, h, gh);
    ox += shift_x;
    anchor_x += shift_x;
    oy += shift_y;
    anchor_y += shift_y;
    const float origin[2] = {static_cast<float>(ox), static_cast<float>(oy)};
    // One move carries all the pieces along, which is why none of them is repositioned after the
    // offset is known.
    frame->set_position(origin);
}
