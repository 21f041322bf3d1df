/*
 * Lays out a popup menu and shows it on its form's frame. The constructor reads the look, add_item
 * fills the slots, and start turns them into GUI objects, so items have to be added before start.
 * start goes from the inside out: the row step, the texts, whose widest one sets the row width,
 * then buttons and separators, the background and last the position. The processor deletes itself
 * in on_close and so must have been made with new.
 */
#include "game/ui/dprocessing/popup_menu_processing.h"

#include "game/ui/dprocessing/hero_processing.h"
#include "game/ui/dprocessing/popup_layout.h"
#include "game/ui/forms/form_generic.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"

#include <algorithm>
#include <cmath>

namespace {

// The conversion failure's report names this code by a fixed path and line.
constexpr const char* kPopupSource = "source/ui/game/dprocessing/dprocess_popup_menu";
constexpr int kPopupFormLine = 107;

// A null block and an absent key look alike to the callers: an empty text, which popup_int reads
// as 0 and popup_name as an empty name.
std::u16string popup_value(const servlib::block_par_c* block, const char16_t* key) {
    const servlib::bp_str_t* value = block != nullptr ? block->get_par(key) : nullptr;
    return value != nullptr ? std::u16string(value->c_str(), value->length()) : std::u16string();
}

std::int32_t popup_int(const servlib::block_par_c* block, const char16_t* key) {
    return popup_layout::leading_int(popup_value(block, key));
}

std::string popup_name(const servlib::block_par_c* block, const char16_t* key) {
    std::string out;
    // Picture names are kept as plain ASCII; each UTF-16 unit from 0x80 up becomes one question
    // mark.
    for (char16_t c : popup_value(block, key)) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace

popup_menu_processing_c::popup_menu_processing_c(const servlib::block_par_c* config, std::int32_t x, std::int32_t y)
    : anchor_x(x), anchor_y(y) {
    ignore_escape = ignore_enter = true;
    type = popup_int(config, u"type");
    width_max = popup_int(config, u"width_max");
    width_min = popup_int(config, u"width_min");
    item_height = popup_int(config, u"item_height");
    left_indent = popup_int(config, u"left_indent");
    right_indent = popup_int(config, u"right_indent");
    top_offset = popup_int(config, u"top_offset");
    left_offset = popup_int(config, u"left_offset");
    item_normal = popup_name(config, u"item_normal");
    item_on_focus = popup_name(config, u"item_on_focus");
    item_on_press = popup_name(config, u"item_on_press");
    item_disabled = popup_name(config, u"item_disabled");
    line = popup_name(config, u"line");
    // Centring is not allowed for a menu, so "center" is read as right of the anchor.
    const popup_layout::align_s align = popup_layout::parse_align_position(popup_value(config, u"align_position"), false);
    align_flags = align.flags;
    align_dx = align.dx;
    align_dy = align.dy;
}

bool popup_menu_processing_c::add_item(popup_item_s item) {
    // Slots fill from 0 without gaps, so item i stands in row i and item_count is the index of the
    // next free slot. start relies on this for its rows, its last separator and the height.
    for (auto& slot : items) {
        if (slot != nullptr) continue;
        slot = std::make_unique<popup_item_s>(std::move(item));
        ++item_count;
        return true;
    }
    return false;  // the refused item, and its listener, go here
}

bool popup_menu_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed || reason == close_auto) {
        // The inventory's next click counts again once a menu is gone.
        items_menu_click_guard = 0;
        // No member may be touched after this; the return below reads none.
        delete this;
    }
    return true;
}

bool popup_menu_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    (void)form, (void)event, (void)control;
    return true;
}

void popup_menu_processing_c::start(game_form_c& form) {
    auto* popup_form = dynamic_cast<game_form_popup_menu_c*>(&form);
    if (popup_form == nullptr) FatalError("NULL pointer conversion: %s:%i", kPopupSource, kPopupFormLine);
    gui_frame_c* frame = popup_form->frame;
    if (frame == nullptr) return;  // a description without layout shows nothing

    // The separator's height decides the step between rows; texts and
    // buttons step alike, so the texts stay on their rows without "line".
    std::int32_t step = 0;
    // A single item has nothing to be separated from, so the step stays 0.
    if (!line.empty() && item_count > 1) {
        std::unique_ptr<gui_picture_c> probe(gui_picture_c::create(frame, line.c_str(), 0.0f, 0.0f, false, nullptr));
        step = static_cast<std::int32_t>(std::trunc(probe->h)) + 2;
    }
    const float row_step = static_cast<float>(item_height + step);

    float text_width = 0.0f;
    for (std::int32_t i = 0; i < kMaxItems; ++i) {
        const popup_item_s* item = items[static_cast<std::size_t>(i)].get();
        if (item == nullptr) continue;
        // The prefix is added before drawing and measuring, so both work on the same string.
        const std::u16string text = item->disabled ? u"<label=popup_disabled>" + item->text : item->text;
        gui_picture_c* picture = gui_font_texture_c::create_draw_text(
            {frame, text, width_max, static_cast<float>(left_offset + left_indent),
             static_cast<float>(top_offset) + static_cast<float>(i) * row_step},
            true, nullptr);
        float tw = 0.0f, th = 0.0f;
        gui_message_box_c::measure_with_font(frame, text, width_max, tw, th);
        // Centres the text in its row: height 20 and text 15 give a shift of 2, cut from 2.5. A
        // text taller than the row moves up instead.
        picture->move_to(picture->x,
                         picture->y + std::trunc((static_cast<float>(item_height) - th) * 0.5f));
        texts[static_cast<std::size_t>(i)] = picture;
        text_width = std::max(text_width, tw);
    }
    // The buttons need a second loop because their common width is known only when every text has
    // been measured. A widest text of 87.6 with width_min 60 gives 87.
    const std::int32_t w = std::max(static_cast<std::int32_t>(text_width), width_min);
    const std::int32_t row_w = left_indent + w + right_indent;

    // y grows by row_step per item, while the texts used i * row_step; the two agree as long as
    // the slots have no gaps.
    float y = static_cast<float>(top_offset);
    for (std::int32_t i = 0; i < kMaxItems; ++i) {
        popup_item_s* item = items[static_cast<std::size_t>(i)].get();
        if (item == nullptr) continue;
        gui_button_states_desc_s desc;
        desc.frame = frame;
        desc.x = static_cast<float>(left_offset);
        desc.y = y;
        desc.w = static_cast<float>(row_w);
        desc.h = static_cast<float>(item_height);
        desc.normal = item_normal;
        desc.focused = item_on_focus;
        desc.pressed = item_on_press;
        desc.disabled = item_disabled;
        // The listener leaves the item here, so start can serve a menu only once: another run
        // would find no listeners to hand over.
        desc.extra = std::move(item->listener);
        gui_button_c* button = gui_button_c::create(desc, true);
        if (item->disabled) button->disable();
        buttons[static_cast<std::size_t>(i)] = button;
        // The last row gets no separator: of three items, rows 0 and 1 have one.
        if (!line.empty() && i < item_count - 1) {
            gui_picture_c* separator = gui_picture_c::create(
                frame, line.c_str(), static_cast<float>(left_offset),
                std::trunc(y) + 1.0f + static_cast<float>(item_height), true, nullptr);
            separator->size_to(static_cast<float>(row_w), separator->h);
            separators[static_cast<std::size_t>(i)] = separator;
        }
        y += row_step;
    }

    const std::int32_t mw = w + left_indent + right_indent + 2 * left_offset;
    // Three items of height 20 with step 5 and top_offset 4 give 60 + 10 + 8 = 78. The test for
    // zero items keeps the step from being subtracted in an empty menu.
    const std::int32_t mh =
        item_count * item_height + (item_count > 0 ? (item_count - 1) * step : 0) + 2 * top_offset;
    width = mw;
    height = mh;
    // Made after the rows because its size follows from them; the frame owns it from add_object
    // on.
    background = new gui_resizing_picture_c(0, 0, mw, mh, frame, type);
    frame->add_object(background, false);

    std::int32_t x = anchor_x, top = anchor_y;
    // The offsets lead away from the anchor on either side. With anchor_y 200, align_dy 10 and
    // height 78, the top is 112 above or 210 below.
    if ((align_flags & popup_layout::kAbove) != 0) top = anchor_y - align_dy - mh;
    if ((align_flags & popup_layout::kBelow) != 0) top = anchor_y + align_dy;
    if ((align_flags & popup_layout::kLeft) != 0) x = anchor_x - align_dx - mw;
    if ((align_flags & popup_layout::kRight) != 0) x = anchor_x + align_dx;
    const std::int32_t gw = gui_virtual_width(), gh = gui_virtual_height();
    // The shift comes after the placement, so a menu near the edge may cover its anchor. With x
    // 950, width 100 and a GUI width of 1024, the end 1050 passes 1019 and x becomes 919.
    x += popup_layout::keep_inside(x, mw, gw);
    top += popup_layout::keep_inside(top, mh, gh);
    // From here on the anchor fields hold the menu's own top left corner, no longer the point
    // given to the constructor.
    anchor_x = x;
    anchor_y = top;
    const float origin[2] = {static_cast<float>(x), static_cast<float>(top)};
    frame->set_position(origin);
    frame->refresh_object_order();
}
