/*
 * Builds and runs a drop-down list from a text style. The style and the box's size and place must
 * be set before rows are added, because add_item bakes labels, widths and positions into each
 * row's pictures. Those pictures live as long as their item, but they are linked into the owner
 * frame only between open_list and close_list, while the background panel is built anew at each
 * opening. Selection is an index into the rows, and the text shown in the closed box is a separate
 * picture that select rebuilds.
 */
#include "engine/gui/gui_combobox.h"

#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_resizing_picture.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"

#include <cstring>

namespace gui_combobox_impl {

// The value of a key: found and its text.
const char16_t* value_of(const servlib::block_par_c* style, const char16_t* key) {
    // A null style makes each key read as absent, so the fields keep their present values.
    if (style == nullptr) return nullptr;
    const auto* v = style->get_par(key);
    return v != nullptr ? v->c_str() : nullptr;
}

// An integer key: decimal or hexadecimal; empty or unreadable is 0.
bool read_int(const servlib::block_par_c* style, const char16_t* key, std::int32_t& out) {
    const char16_t* v = value_of(style, key);
    if (v == nullptr) return false;
    std::int32_t n = 0;
    // A key that is present but unreadable still counts as found and overwrites the field with 0;
    // only an absent key leaves it alone.
    if (!servlib::wstr_to_int(v, n)) n = 0;
    out = n;
    return true;
}

bool read_text(const servlib::block_par_c* style, const char16_t* key, std::u16string& out) {
    const char16_t* v = value_of(style, key);
    if (v == nullptr) return false;
    out = v;
    return true;
}

// A texture name; "none" leaves the field.
bool read_texture(const servlib::block_par_c* style, const char16_t* key, std::string& out) {
    const char16_t* v = value_of(style, key);
    if (v == nullptr) return false;
    const std::u16string text(v);
    // Returning false here also tells set_style to skip the splitter's clearance.
    if (text == u"none") return false;
    std::string name;
    for (char16_t c : text) name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    out = name;
    return true;
}

}  // namespace gui_combobox_impl

// Defined here, where gui_picture_c is a complete type, because the header only declares it and
// unique_ptr needs the full type to delete it.
gui_combo_item_s::gui_combo_item_s() = default;
gui_combo_item_s::~gui_combo_item_s() = default;

gui_combobox_c::gui_combobox_c(std::int32_t list_type) : combo_list_type(list_type) {}

gui_combobox_c::~gui_combobox_c() {
    // The row pictures and the panel unlink themselves from the frame as
    // they go.
    selection_text_.reset();
    items_.clear();
    list_background_.reset();
}

bool gui_combobox_c::set_style(const std::u16string& style_name) {
    using namespace gui_combobox_impl;
    servlib::block_par_c file;
    if (file.load_resource("combo_styles.txt", false) == 0) return false;
    const servlib::block_par_c* style = file.get_block(style_name.c_str());
    read_int(style, u"combo_list_type", combo_list_type);
    read_int(style, u"list_offset_x", list_offset_x);
    read_int(style, u"list_offset_y", list_offset_y);
    if (read_int(style, u"list_item_width", list_item_width)) {
        const auto width = static_cast<std::int32_t>(w);
        // The box needs its width before this runs: a style width of 240 in a box 200 wide becomes
        // 200, but in a box still 0 wide it becomes 0.
        if (list_item_width > width) list_item_width = width;
    }
    read_int(style, u"list_item_height", list_item_height);
    read_text(style, u"list_header_label", list_header_label);
    read_text(style, u"list_item_header_label", list_item_header_label);
    read_int(style, u"list_item_header_offset_x", list_item_header_offset_x);
    read_text(style, u"list_item_label", list_item_label);
    read_int(style, u"list_item_offset_x", list_item_offset_x);
    read_texture(style, u"list_items_highliter", list_items_highliter);
    std::int32_t on = 0;
    if (read_int(style, u"special_header", on) && on != 0) {
        combo_flags_ |= SPECIAL_HEADER;
        read_text(style, u"list_special_header_label", list_special_header_label);
    }
    // When the key is missing, read_int fails first and the value left in on by the previous key
    // is not tested.
    if (read_int(style, u"autoclose", on) && on != 0) combo_flags_ |= AUTOCLOSE;
    if (read_int(style, u"use_splitter", on) && on != 0) {
        combo_flags_ |= USE_SPLITTER;
        if (read_texture(style, u"list_items_splitter", list_items_splitter))
            if (!read_int(style, u"list_items_splitter_clearance", list_items_splitter_clearance))
                list_items_splitter_clearance = 0;
    }
    return true;
}

void gui_combobox_c::add_item(const std::u16string& text, const char* id, std::int32_t data, bool header) {
    auto item = std::make_unique<gui_combo_item_s>();
    item->data = data;
    if (id != nullptr) item->id = id;
    if (header) item->item_flags |= gui_combo_item_s::HEADER;
    // The style's label is copied into the row's text, so a later set_style does not change rows
    // already added.
    item->label = u"<label=" + (header ? list_item_header_label : list_item_label) + u">" + text;
    const std::int32_t indent = header ? list_item_header_offset_x : list_item_offset_x;
    const float left = static_cast<float>(static_cast<std::int32_t>(x) + list_offset_x);
    // The offset is taken off both sides: an item width of 200 with an offset of 10 gives a row
    // 180 wide that starts 10 right of the box.
    const float row_w = static_cast<float>(list_item_width - 2 * list_offset_x);
    float top = 0.0f;
    if (items_.empty()) {
        top = static_cast<float>(static_cast<std::int32_t>(y + h + static_cast<float>(list_offset_y)));
    } else {
        // Rows stack from the previous highlight, and a splitter belongs to the row below it, so
        // the first row has none. With the previous row at 140, height 20, clearance 3 and a
        // splitter 2 high, the splitter lies at 163 and the new row at 160 + 3 + 2 + 3 = 168.
        top = items_.back()->highlight->y + static_cast<float>(list_item_height);
        if ((combo_flags_ & USE_SPLITTER) != 0) {
            const auto clearance = static_cast<float>(list_items_splitter_clearance);
            item->splitter.reset(gui_picture_c::create(owner_frame(), list_items_splitter.c_str(), left,
                                                       top + clearance, false, nullptr));
            item->splitter->size_to(row_w, item->splitter->h);
            top += clearance + item->splitter->h + clearance;
        }
    }
    item->highlight.reset(gui_picture_c::create(owner_frame(), list_items_highliter.c_str(), left, top, false, nullptr));
    item->highlight->size_to(row_w, static_cast<float>(list_item_height));
    item->highlight->hide();
    draw_text_s request;
    request.frame = owner_frame();
    request.text = item->label;
    request.width = list_item_width - 2 * indent;
    request.x = left + static_cast<float>(indent);
    request.y = top;
    item->text.reset(gui_font_texture_c::create_draw_text(request, false, nullptr));
    // Centring needs the height of the finished text, so it comes after creation: text 14 high in
    // a row of 20 moves down by 3.
    item->text->move_to(left + static_cast<float>(indent),
                        top + (static_cast<float>(list_item_height) - item->text->h) / 2.0f);
    items_.push_back(std::move(item));
}

template <class Fn>
void gui_combobox_c::for_each_row_picture(Fn fn) {
    for (auto& item : items_) {
        // The order matters when open_list links the pictures: the highlight goes in before the
        // text and so lies beneath it.
        fn(item->highlight.get());
        fn(item->text.get());
        if ((combo_flags_ & USE_SPLITTER) != 0 && item->splitter != nullptr) fn(item->splitter.get());
    }
}

void gui_combobox_c::clear() {
    // The highlight is reached through selected_, so this must come before the index is reset and
    // the rows are destroyed.
    if (gui_combo_item_s* current = selected_item()) current->highlight->hide();
    selection_text_.reset();
    selected_ = -1;
    list_open_ = 0;
    list_background_.reset();
    items_.clear();
}

gui_combo_item_s* gui_combobox_c::selected_item() const {
    if (selected_ < 0 || selected_ >= static_cast<std::int32_t>(items_.size())) return nullptr;
    return items_[static_cast<std::size_t>(selected_)].get();
}

void gui_combobox_c::select(std::int32_t index) {
    if (index < -1 || index >= static_cast<std::int32_t>(items_.size())) return;
    // selected_item reads the old index here, so the hiding must precede the change of selected_.
    if (gui_combo_item_s* previous = selected_item()) previous->highlight->hide();
    selection_text_.reset();
    selected_ = index;
    if (index == -1) return;
    // Header rows are not refused here; it is mouse_button that keeps the user from choosing them.
    gui_combo_item_s& row = *items_[static_cast<std::size_t>(index)];
    row.highlight->show();
    draw_text_s request;
    request.frame = owner_frame();
    // With a special header the closed box shows that label alone, whichever row is selected.
    request.text = (combo_flags_ & SPECIAL_HEADER) != 0 ? u"<label=" + list_special_header_label + u">" : row.label;
    request.width = list_item_width;
    request.x = x;
    request.y = y;
    selection_text_.reset(gui_font_texture_c::create_draw_text(request, false, nullptr));
    selection_text_->move_to(x + static_cast<float>(list_offset_x),
                             selection_text_->y + (h - selection_text_->h) / 2.0f);
}

void gui_combobox_c::select_by_data(std::int32_t data) {
    // The first match wins, and with no match the selection stays as it was.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->data == data) {
            select(static_cast<std::int32_t>(i));
            return;
        }
}

void gui_combobox_c::select_by_id(const char* id) {
    if (id == nullptr) return;
    // A row added with a null id holds an empty one, so an empty id selects the first such row.
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->id == id) {
            select(static_cast<std::int32_t>(i));
            return;
        }
}

void gui_combobox_c::set_opener_name(const char* name) {
    // Clearing the whole array and copying at most 31 characters keeps the name terminated even
    // when it is cut.
    std::memset(opener_name_, 0, sizeof opener_name_);
    if (name != nullptr) std::strncpy(opener_name_, name, sizeof opener_name_ - 1);
}

void gui_combobox_c::open_list() {
    // Stays set until the next update, so that the click which opened the list does not close it
    // through AUTOCLOSE.
    combo_flags_ |= JUST_OPENED;
    list_open_ = 1;
    gui_frame_c* frame = owner_frame();
    const auto cx = static_cast<std::int32_t>(x), cy = static_cast<std::int32_t>(y + h);
    const auto cw = static_cast<std::int32_t>(w), ch = static_cast<std::int32_t>(h);
    // Destroys the old panel before the new one is built, in case the list is already open.
    list_background_.reset();
    list_background_ = std::make_unique<gui_resizing_picture_c>(cx, cy, cw, ch, frame, combo_list_type);
    std::int32_t height = ch;
    if (!items_.empty()) {
        const gui_combo_item_s& last = *items_.back();
        // Measures from the box's bottom edge to the end of the last row, plus the offset as a
        // lower margin. With the bottom at 100, offset 5 and three rows of 20 at 105, 125 and 145,
        // the height is 45 + 20 + 5 = 70. An empty list keeps the box's own height.
        height = static_cast<std::int32_t>(last.highlight->y - (y + h)) + list_item_height + list_offset_y;
        if ((combo_flags_ & USE_SPLITTER) != 0 && last.splitter != nullptr)
            height += static_cast<std::int32_t>(last.splitter->h) + list_items_splitter_clearance;
    }
    // The panel's place in the owner frame's coordinates.
    const frame_position_s origin = frame != nullptr ? frame->truncated_position() : frame_position_s{0, 0};
    list_background_->layout(cx - origin.x, cy - origin.y, cw, height);
    if (frame == nullptr) return;
    // The panel is linked before the rows so that they are drawn over it.
    frame->add_object(list_background_.get(), true);
    for_each_row_picture([frame](gui_picture_c* p) { frame->add_object(p, true); });
    frame->refresh_object_order();
}

void gui_combobox_c::close_list() {
    list_open_ = 0;
    if (list_background_ == nullptr) return;
    if (gui_frame_c* frame = owner_frame()) {
        frame->detach_object_if_member(list_background_.get());
        // Rows are only unlinked, since items_ keeps them for the next opening.
        for_each_row_picture([frame](gui_picture_c* p) { frame->detach_object_if_member(p); });
        frame->refresh_object_order();
    }
    list_background_.reset();
}

void gui_combobox_c::set_position(float px, float py) {
    // The shift must be taken before the base call at the end overwrites x and y.
    const float dx = px - x, dy = py - y;
    for_each_row_picture([dx, dy](gui_picture_c* p) { p->move_to(p->x + dx, p->y + dy); });
    if (selection_text_ != nullptr) selection_text_->move_to(selection_text_->x + dx, selection_text_->y + dy);
    gui_frameobject_c::set_position(px, py);
}

void gui_combobox_c::set_owner_frame(gui_frame_c* frame) {
    gui_frameobject_c::set_owner_frame(frame);
    for_each_row_picture([frame](gui_picture_c* p) { p->set_owner_frame(frame); });
    if (selection_text_ != nullptr) selection_text_->set_owner_frame(frame);
}

bool gui_combobox_c::mouse_button(bool down, std::int32_t button) {
    if (list_open_ == 0) return false;
    std::int32_t found = -1;
    // Header rows are passed over, so a click on one is treated below like a click outside the
    // rows.
    for (std::size_t i = 0; i < items_.size() && found < 0; ++i)
        if (!items_[i]->header() && items_[i]->highlight->is_mouse_over()) found = static_cast<std::int32_t>(i);
    gui_frame_c* frame = owner_frame();
    if (found >= 0) {
        if (button == GUI_BUTTON_LEFT && down) {
            // Selecting before the event lets its handler read the new selection.
            select(found);
            if (frame != nullptr) frame->handle_event(GUI_EVENT_ROW_DOWN, name());
        } else if (button == GUI_BUTTON_LEFT) {
            // A press on a row closes the list, so a release gets here only if the press fell
            // elsewhere, for example on the opener before a drag. It closes the list without
            // selecting.
            if (frame != nullptr) frame->handle_event(GUI_EVENT_ROW_UP, name());
        }
        close_list();
        return true;
    }
    if (opener_name_[0] != '\0' && frame != nullptr) {
        // A named opener the frame lacks is a fault of the data: fatal.
        auto* opener = dynamic_cast<gui_frameobject_c*>(frame->find_object(opener_name_, true));
        // The click is left to the opener; closing here first would let an opener that toggles the
        // list open it again.
        if (opener != nullptr && opener->is_mouse_over()) return false;
    }
    if ((combo_flags_ & AUTOCLOSE) != 0 && (combo_flags_ & JUST_OPENED) == 0) {
        close_list();
        return true;
    }
    return false;
}

bool gui_combobox_c::mouse_over(bool may_take) {
    (void)may_take;
    if (list_open_ == 0) return false;
    for (auto& item : items_) {
        // Each highlight is shown before its hit test and hidden again if the pointer is
        // elsewhere. The selected row is no exception, so its highlight goes out once the pointer
        // is over another row.
        item->highlight->show();
        if (!item->highlight->is_mouse_over()) item->highlight->hide();
    }
    return false;
}

void gui_combobox_c::update(double dt) {
    // Cleared before the hidden test, so a hidden box loses the flag too.
    combo_flags_ &= ~JUST_OPENED;
    if ((gui_flags & GUI_HIDDEN) != 0) return;
    if (selection_text_ != nullptr) selection_text_->update(dt);
    gui_frameobject_c::update(dt);
}
