/*
 * Turns a comma-separated settings string into a hint request, then builds from that request a
 * pop-up box with a stretchable background, an optional text and up to two buttons. load picks a
 * style's string and gives it to parse; the box's constructor copies the filled request, makes the
 * buttons and ends in layout. layout measures the text, then calls content_size, then place,
 * because the content fixes the size and the size fixes the position. content_size and place work
 * from their arguments alone, while the text measure and the next box id are shared by the boxes.
 * Mouse and update calls are passed on to the parts.
 */
#include "engine/gui/gui_frame.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_texture_manager.h"
#include "engine/qvt/render/render_device.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/str.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace gui_message_box_impl {

// A field as an integer: optional sign, decimal digits; anything else
// (or nothing) gives false.
bool hint_field_int(const std::u16string& field, std::int64_t& out) {
    // Reading stops at the first character after the digits, so " 12px" gives 12 and true. On
    // false, out keeps the value it had.
    std::size_t i = 0;
    while (i < field.size() && (field[i] == u' ' || field[i] == u'\t')) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == u'-' || field[i] == u'+')) negative = field[i++] == u'-';
    if (i >= field.size() || field[i] < u'0' || field[i] > u'9') return false;
    std::int64_t v = 0;
    // Further digits are still consumed, but v stops growing once it has reached 2^32, so a very
    // long number cannot overflow the 64-bit value.
    for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i)
        if (v < 0x100000000LL) v = v * 10 + (field[i] - u'0');
    out = negative ? -v : v;
    return true;
}

}  // namespace gui_message_box_impl

// Fields 0 to 4 are the point, the two paddings and the style, fields 5 to 18 switch flag bits 0
// to 13, and field 19 is the anchor's name. For "0,0,10,5,1,0,1" the paddings become 10 and 5 and
// the style 1; field 6 is the 1 that sets bit 1, so flags is 2.
void hint_descriptor_s::parse(const std::u16string& value) {
    std::vector<std::u16string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(u',', start);
        // A trailing comma leaves start equal to the length, for which substr gives an empty
        // field; an empty value likewise gives one empty field.
        fields.push_back(value.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
        if (comma == std::u16string::npos) break;
        start = comma + 1;
    }
    // A field that is absent or holds no number counts as 0, so a short string is valid and leaves
    // the remaining flags off.
    const auto number = [&](std::size_t i) -> std::int64_t {
        std::int64_t v = 0;
        return i < fields.size() && gui_message_box_impl::hint_field_int(fields[i], v) ? v : 0;
    };
    x = static_cast<std::int32_t>(number(0));
    y = static_cast<std::int32_t>(number(1));
    pad_x = static_cast<std::int32_t>(number(2));
    pad_y = static_cast<std::int32_t>(number(3));
    style = static_cast<std::int32_t>(number(4));
    flags = 0;
    for (std::uint32_t k = 0; k < 14; ++k)
        if (number(5 + k) != 0) flags |= 1u << k;
    // Cleared before the test, so a request parsed again does not keep the anchor name of its
    // earlier string.
    anchor_name.clear();
    if ((flags & kAnchorNamed) != 0 && fields.size() > 19 && !fields[19].empty()) {
        const std::u16string& name = fields[19];
        std::vector<char> buffer(name.size() + 1);
        const std::uint32_t n = servlib::wide_to_mb(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                                    name.data(), static_cast<std::uint32_t>(name.size()));
        anchor_name.assign(buffer.data(), n);
    }
}

// The named style is tried first, then "default"; a null style_name goes straight to "default".
void hint_descriptor_s::load(const servlib::block_par_c* mbox, const char16_t* style_name) {
    const servlib::bp_str_t* value = nullptr;
    if (mbox != nullptr) {
        if (style_name != nullptr) value = mbox->get_par(style_name);
        if (value == nullptr) value = mbox->get_par(u"default");
    }
    // With neither string found the parsed values are zeroed, so a request that is loaded again
    // does not keep the numbers of its previous style.
    if (value == nullptr) {
        x = y = pad_x = pad_y = style = 0;
        flags = 0;
        anchor_name.clear();
        return;
    }
    parse(std::u16string(value->c_str(), value->length()));
}

// ---- gui_message_box_c ------------------------------------------------------------------

namespace gui_message_box_impl {

std::int32_t g_next_box_id = 1;
// Never null: set_text_measure puts measure_with_font back when it is given null, so measure can
// call it unchecked.
gui_message_box_c::text_measure_fn g_measure = &gui_message_box_c::measure_with_font;

// The integer of a block's parameter (0 when missing or not a number).
std::int32_t block_int(const servlib::block_par_c& block, const char16_t* name) {
    const servlib::bp_str_t* value = block.get_par(name);
    std::int64_t v = 0;
    if (value == nullptr || !hint_field_int(std::u16string(value->c_str(), value->length()), v)) return 0;
    return static_cast<std::int32_t>(v);
}

// Both sizes are zeroed first, so a measuring function that writes nothing yields an empty text
// rather than stale numbers.
void measure(gui_frame_c* frame, const std::u16string& text, std::int32_t width, float& w, float& h) {
    w = h = 0.0f;
    g_measure(frame, text, width, w, h);
}

// The button of four state pictures from the style block's keys.
std::unique_ptr<gui_button_c> make_button(const servlib::block_par_c* style, const char16_t* prefix,
                                          const char* name, gui_frame_c* frame) {
    // The keys are the prefix and the state's word, so u"bok_" looks up "bok_normal",
    // "bok_focused" and so on. The order of kStates has to match the button's state numbers,
    // because the index goes to picture().
    auto button = std::make_unique<gui_button_c>();
    button->set_name(name);
    button->set_owner_frame(frame);
    static constexpr const char16_t* kStates[4] = {u"normal", u"focused", u"pressed", u"disabled"};
    for (std::int32_t state = 0; state < 4; ++state) {
        const std::u16string key = std::u16string(prefix) + kStates[state];
        const servlib::bp_str_t* value = style != nullptr ? style->get_par(key.c_str()) : nullptr;
        if (value == nullptr) continue;  // that state picture stays unset
        std::vector<char> picture(value->length() + 1);
        servlib::wide_to_mb(picture.data(), static_cast<std::uint32_t>(picture.size()), value->c_str(),
                            value->length());
        button->picture(state).SetTextureByName(picture.data(), true, false);
        // The normal picture alone decides the button's size, which content_size and layout read
        // later. Without its key, or without a texture manager, no size is set here.
        if (state == gui_button_c::STATE_NORMAL && gui_texture_manager != nullptr) {
            std::int32_t w = 0, h = 0;
            gui_texture_manager->find_texture(picture.data(), w, h);
            button->size_to(static_cast<float>(w), static_cast<float>(h));
        }
    }
    return button;
}

}  // namespace gui_message_box_impl

void gui_message_box_c::set_text_measure(text_measure_fn measure) {
    gui_message_box_impl::g_measure = measure != nullptr ? measure : &gui_message_box_c::measure_with_font;
}

// Measures with the first font through a temporary texture object, so nothing is kept between
// calls; the whole-number sizes are widened to float for the callers.
void gui_message_box_c::measure_with_font(gui_frame_c* frame, const std::u16string& text, std::int32_t width,
                                          float& out_width, float& out_height) {
    gui_font_texture_c texture;
    std::int32_t w = 0, h = 0;
    texture.measure_text(frame, gui_font_texture_c::first_font(), text, w, h, width, false);
    out_width = static_cast<float>(w);
    out_height = static_cast<float>(h);
}

gui_message_box_c::text_measure_fn gui_message_box_c::text_measure() { return gui_message_box_impl::g_measure; }

// The order matters: the buttons must exist before listeners can be attached to them, and layout
// needs both the buttons' sizes and the prefixed text. The listeners are moved out of the
// parameter, while descriptor_ keeps the settings that layout reads.
gui_message_box_c::gui_message_box_c(gui_frame_c* frame, hint_descriptor_s descriptor)
    : gui_frameobject_c(0), id_(gui_message_box_impl::g_next_box_id++), descriptor_(descriptor) {
    if (gui_message_box_impl::g_next_box_id < 1) gui_message_box_impl::g_next_box_id = 1;  // ids stay positive
    set_owner_frame(frame);
    mark_kept_on_top();
    gui_flags |= GUI_FRIGID;
    const servlib::block_par_c* style = nullptr;
    // instance() does not create the module, so without one, or with a negative style, style stays
    // null and the buttons get no state pictures.
    if (gui_module_c* module = gui_module_c::instance())
        if (descriptor_.style >= 0)
            style = module->resize_styles_block.get_block_at(static_cast<std::uint32_t>(descriptor_.style));
    // Either flag brings the OK button; the cancel button needs kOkCancel.
    if ((descriptor_.flags & (hint_descriptor_s::kOk | hint_descriptor_s::kOkCancel)) != 0)
        ok_ = gui_message_box_impl::make_button(style, u"bok_", "mb_ok", frame);
    if ((descriptor_.flags & hint_descriptor_s::kOkCancel) != 0)
        cancel_ = gui_message_box_impl::make_button(style, u"bcancel_", "mb_cancel", frame);
    // The box works on its own copy of the request: a request shown twice
    // never gains two prefixes.
    descriptor_.text.insert(0, descriptor_.style != 0 ? u"<label=msg_default>" : u"<label=hint_default>");
    set_part_object(true, std::move(descriptor.ok_listener));
    set_part_object(false, std::move(descriptor.cancel_listener));
    layout();
}

gui_message_box_c::~gui_message_box_c() = default;

// Takes ownership of the object: the button keeps it, and part_object lends it out as a plain
// pointer that callers must not delete.
void gui_message_box_c::set_part_object(bool first_part, std::unique_ptr<gui_listener_c> object) {
    gui_button_c* button = first_part ? ok_.get() : cancel_.get();
    if (button == nullptr) return;  // no such button: the object dies here
    button->set_extra_object(std::move(object));
}

gui_listener_c* gui_message_box_c::part_object(bool first_part) const {
    const gui_button_c* button = first_part ? ok_.get() : cancel_.get();
    return button != nullptr ? button->extra_object() : nullptr;
}

// Takes the first block, in list order, whose limits hold the text, so the list should run from
// small to large. The text is measured again at each block's width because wrapping changes its
// height. If none fits, the outputs are those of the last block tried; with no list, the layout
// size is 0 and the text is measured at width 0.
void gui_message_box_c::choose_text_block(const servlib::block_par_c* sizes, gui_frame_c* frame,
                                          const std::u16string& text, std::int32_t& layout_w,
                                          std::int32_t& layout_h, float& text_w, float& text_h) {
    layout_w = layout_h = 0;
    gui_message_box_impl::measure(frame, text, 0, text_w, text_h);
    if (sizes == nullptr) return;
    for (std::uint32_t i = 0; i < sizes->block_count(); ++i) {
        const servlib::block_par_c* block = sizes->get_block_at(i);
        if (block == nullptr) continue;
        layout_w = gui_message_box_impl::block_int(*block, u"width");
        layout_h = gui_message_box_impl::block_int(*block, u"height");
        gui_message_box_impl::measure(frame, text, layout_w, text_w, text_h);
        // The width may exceed the block by 20, the height by nothing. At width 200 and height 50,
        // a text measured as 215 by 40 fits, and one of 215 by 51 moves on to the next block.
        if (text_w <= static_cast<float>(layout_w) + 20.0f && text_h <= static_cast<float>(layout_h)) return;
    }
}

// Sizes are cut to whole units first. The 30 under the content and the 21 between the buttons are
// the same numbers layout uses to position the buttons, so change them together.
void gui_message_box_c::content_size(std::uint32_t flags, std::int32_t pad_x, std::int32_t pad_y, float tw,
                                     float th, std::int32_t layout_w, std::int32_t layout_h, float ok_w, float ok_h,
                                     float cancel_w, float cancel_h, std::int32_t& out_w, std::int32_t& out_h) {
    std::int32_t cw = (flags & hint_descriptor_s::kText) != 0 ? static_cast<std::int32_t>(tw) : 0;
    std::int32_t ch = (flags & hint_descriptor_s::kText) != 0 ? static_cast<std::int32_t>(th) : 0;
    // The layout size plus the padding on both sides is the minimum. With a layout width of 200
    // and pad_x 10, a text of 180 gives 220, while a text of 230 is already wide enough and stays
    // 230.
    if (cw - layout_w < 2 * pad_x) cw = layout_w + 2 * pad_x;
    if (ch - layout_h < 2 * pad_y) ch = layout_h + 2 * pad_y;
    const std::int32_t ow = static_cast<std::int32_t>(ok_w), oh = static_cast<std::int32_t>(ok_h);
    const std::int32_t kw = static_cast<std::int32_t>(cancel_w), kh = static_cast<std::int32_t>(cancel_h);
    // Two buttons are tested before one, so kOkCancel wins when both flags are set. Two buttons of
    // width 80 need at least 80 + 80 + 123 = 283, and a single one 80 + 102 = 182.
    if ((flags & hint_descriptor_s::kOkCancel) != 0) {
        if (cw < ow + 21 + kw + 102) cw = ow + kw + 123;
        ch += 30 + std::max(oh, kh);
    } else if ((flags & hint_descriptor_s::kOk) != 0) {
        cw = std::max(cw, ow + 102);
        ch += 30 + oh;
    }
    out_w = cw;
    out_h = ch;
}

// Finds the box's top left corner. The reference is the mouse, a point or an anchor, tried in that
// order; 0x8 centres the box on it, and then 0x20 or 0x40 replaces the horizontal and 0x10 or 0x80
// the vertical position. With an anchor at 100 of width 50, a zero offset and a box 80 wide,
// centring gives 85, 0x20 gives 20 and 0x40 gives 150.
void gui_message_box_c::place(std::uint32_t flags, std::int32_t rx, std::int32_t ry, float bw, float bh,
                              const reference_s& r, float vw, float vh, float video_w, float video_h, float& out_x,
                              float& out_y) {
    const bool mouse = (flags & 0x100) != 0, point = (flags & 0x400) != 0, anchor = (flags & 0x800) != 0;
    const float fx = static_cast<float>(rx), fy = static_cast<float>(ry);
    float px = 0.0f, py = 0.0f;
    if ((flags & 0x8) != 0) {
        if (mouse) {
            px = r.mouse_x - bw / 2.0f;
            py = r.mouse_y - bh / 2.0f;
        } else if (point) {
            px = fx - bw / 2.0f;
            py = fy - bh / 2.0f;
        } else if (anchor) {
            px = (r.anchor_w - bw) / 2.0f + fx + r.anchor_x;
            py = (r.anchor_h - bh) / 2.0f + fy + r.anchor_y;
        } else {
            // Centred across, and in the upper 82 % of the screen down.
            const float upper = static_cast<float>(static_cast<std::int32_t>(vh) * 82 / 100);
            // For a 1024 by 768 screen and a box of 300 by 129, upper is 629, so the corner lands
            // at 362, 250.
            px = std::nearbyint((vw - bw) * 0.5f);
            py = std::nearbyint((upper - bh) * 0.5f);
        }
    }
    // 0x20 beats 0x40, as 0x10 beats 0x80 below. Without a reference the box goes to the screen's
    // edge; if the video mode is narrower than the box, px stays as centring left it.
    if ((flags & 0x20) != 0)
        px = mouse ? r.mouse_x - bw : point ? fx - bw : anchor ? fx - bw + r.anchor_x : 0.0f;
    else if ((flags & 0x40) != 0)
        px = mouse ? r.mouse_x : point ? fx : anchor ? fx + r.anchor_w + r.anchor_x : (video_w >= bw ? video_w - bw : px);
    if ((flags & 0x10) != 0)
        py = mouse ? r.mouse_y - bh : point ? fy - bh : anchor ? fy - bh + r.anchor_y : 0.0f;
    else if ((flags & 0x80) != 0)
        py = mouse ? r.mouse_y : point ? fy : anchor ? fy + r.anchor_h + r.anchor_y : (video_h >= bh ? video_h - bh : py);
    // The lower bound is applied last, so a box larger than the screen starts at 0 and runs over
    // the far edge.
    px = std::max(0.0f, std::min(px, vw - bw));
    py = std::max(0.0f, std::min(py, vh - bh));
    out_x = px;
    out_y = py;
}

void gui_message_box_c::layout() {
    // Starts again from the request's flags, because the flag added below for an anchor object
    // belongs to this layout alone.
    flags_ = descriptor_.flags;
    gui_frame_c* frame = owner_frame();
    reference_s ref;
    if ((flags_ & 0x1000) != 0 && descriptor_.anchor_object != nullptr) {
        FrameObject_c* a = descriptor_.anchor_object;
        ref.anchor_x = std::nearbyint(a->x + static_cast<float>(descriptor_.x));
        ref.anchor_y = std::nearbyint(a->y + static_cast<float>(descriptor_.y));
        ref.anchor_w = std::nearbyint(a->w);
        ref.anchor_h = std::nearbyint(a->h);
        flags_ |= hint_descriptor_s::kAnchorNamed;
    } else if ((flags_ & hint_descriptor_s::kAnchorNamed) != 0 && frame != nullptr) {
        // A missing anchor ends the program (the find is fatal).
        FrameObject_c* a = frame->find_object(descriptor_.anchor_name.c_str(), true);
        if (a != nullptr) {
            ref.anchor_x = std::nearbyint(a->x);
            ref.anchor_y = std::nearbyint(a->y);
            ref.anchor_w = std::nearbyint(a->w);
            ref.anchor_h = std::nearbyint(a->h);
        }
    }
    gui_point_s mouse{};
    // If no pointer position is available, the reference keeps its initial mouse values.
    if (gui_pointer_position(mouse)) {
        ref.mouse_x = static_cast<float>(mouse.x);
        ref.mouse_y = static_cast<float>(mouse.y);
    }
    std::int32_t layout_w = 0, layout_h = 0;
    text_w = text_h = 0.0f;
    text_picture_.reset();
    if ((flags_ & hint_descriptor_s::kText) != 0) {
        if ((flags_ & 0x200) != 0) {
            gui_module_c* module = gui_module_c::instance();
            choose_text_block(module != nullptr ? &module->message_box_sizes : nullptr, frame, descriptor_.text,
                              layout_w, layout_h, text_w, text_h);
        }
        // The picture is laid out at the chosen width (none without a size
        // list); its size is the content's.
        draw_text_s request;
        request.frame = frame;
        request.text = descriptor_.text;
        request.width = layout_w;
        text_picture_.reset(gui_font_texture_c::create_draw_text(request, false, nullptr));
        // The made picture's size replaces the one found while choosing a block, so the box fits
        // what is really drawn.
        text_w = std::trunc(text_picture_->w);
        text_h = std::trunc(text_picture_->h);
    }
    const float ok_w = ok_ ? ok_->w : 0.0f, ok_h = ok_ ? ok_->h : 0.0f;
    const float cancel_w = cancel_ ? cancel_->w : 0.0f, cancel_h = cancel_ ? cancel_->h : 0.0f;
    std::int32_t cw = 0, ch = 0;
    content_size(flags_, descriptor_.pad_x, descriptor_.pad_y, text_w, text_h, layout_w, layout_h, ok_w, ok_h,
                 cancel_w, cancel_h, cw, ch);
    // The background is made at the origin first: its size and the style's offsets give the box
    // size that place needs, and it is then laid out again at the position found.
    frame_picture_ = std::make_unique<gui_resizing_picture_c>(0, 0, cw, ch, frame, descriptor_.style);
    frame_picture_->gui_flags |= GUI_FRIGID;
    std::int32_t xo = 0, yo = 0;
    gui_resizing_picture_c::get_style_offsets(descriptor_.style, xo, yo);
    const float bw = frame_picture_->w + 2.0f * static_cast<float>(xo);
    const float bh = frame_picture_->h + 2.0f * static_cast<float>(yo);
    const RenderMode_t* mode = RenderGetVideoMode();
    float bx = 0.0f, by = 0.0f;
    place(flags_, descriptor_.x, descriptor_.y, bw, bh, ref, static_cast<float>(gui_virtual_width()),
          static_cast<float>(gui_virtual_height()), mode != nullptr ? static_cast<float>(mode->width) : 0.0f,
          mode != nullptr ? static_cast<float>(mode->height) : 0.0f, bx, by);
    frame_picture_->layout(static_cast<std::int32_t>(bx), static_cast<std::int32_t>(by), static_cast<std::int32_t>(bw),
                           static_cast<std::int32_t>(bh));
    set_position(bx, by);
    set_size(frame_picture_->w, frame_picture_->h);
    // Height kept free for the buttons when the text is centred, which lifts the text by half of
    // it. With a frame 200 high, a text of 50 and a button of 35, b is 50 and the text starts 50
    // below by.
    float b = 0.0f;
    if ((flags_ & hint_descriptor_s::kOkCancel) != 0)
        b = std::max(ok_h, cancel_h) + 15.0f;
    else if ((flags_ & hint_descriptor_s::kOk) != 0)
        b = ok_h + 15.0f;
    text_x = std::ceil((frame_picture_->w - text_w) * 0.5f + bx);
    text_y = std::ceil(0.5f * (frame_picture_->h - text_h - b) + by);
    if (text_picture_) text_picture_->set_position(text_x, text_y);
    const float bottom = frame_picture_->y + frame_picture_->h;
    // The two buttons are centred as one row and share a bottom line even when their heights
    // differ. With bw 400 and both widths 80, the row is 181 wide and starts at 109.5 from bx, the
    // cancel button at 210.5.
    if ((flags_ & hint_descriptor_s::kOkCancel) != 0 && ok_ && cancel_) {
        const float t = ok_w + 21.0f + cancel_w;
        const float ox = (bw - t) * 0.5f + bx;
        ok_->move_to(ox, bottom - 30.0f - ok_h);
        cancel_->move_to(ox + ok_w + 21.0f, bottom - 30.0f - cancel_h);
    } else if (ok_) {
        ok_->move_to((bw - ok_w) * 0.5f + bx, bottom - 30.0f - ok_h);
    }
    if (ok_) ok_->set_owner_frame(frame);
    if (cancel_) cancel_->set_owner_frame(frame);
}

// The buttons are asked before the background they lie on, and the first hit ends the search.
bool gui_message_box_c::hit_test_pixel(float px, float py) {
    if (ok_ && ok_->hit_test_pixel(px, py)) return true;
    if (cancel_ && cancel_->hit_test_pixel(px, py)) return true;
    return frame_picture_ && frame_picture_->hit_test_pixel(px, py);
}

// The flag is tested before the parts, so a transparent box passes no hover on to its buttons
// either.
bool gui_message_box_c::mouse_over(bool may_take) {
    if ((descriptor_.flags & hint_descriptor_s::kMouseTransparent) != 0) return false;
    if (ok_ && ok_->mouse_over(may_take)) return true;
    if (cancel_ && cancel_->mouse_over(may_take)) return true;
    return frame_picture_ && frame_picture_->mouse_over(may_take);
}

// The background is not asked, so a press beside the buttons returns false.
bool gui_message_box_c::mouse_button(bool down, std::int32_t button) {
    if (ok_ && ok_->mouse_button(down, button)) return true;
    return cancel_ && cancel_->mouse_button(down, button);
}

// The parts are advanced from here, each behind a null test because buttons and text are optional.
void gui_message_box_c::update(double dt) {
    if (frame_picture_) frame_picture_->update(dt);
    if (ok_) ok_->update(dt);
    if (cancel_) cancel_->update(dt);
    if (text_picture_) text_picture_->update(dt);
    gui_frameobject_c::update(dt);
}
