// The world map's notes: short texts the player pins on a location map as
// small buttons. The notes belong to the game UI (saved with the game); the
// screen only mirrors them as "marker_<x>_<y>" buttons of its main frame and
// holds the one editor.
#include "game/ui/forms/form_bigmap.h"

#include "game/ui/forms/form_bigmap_notes.h"
#include "game/ui/ui_game.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/zv/gui_listener.h"
#include "game/core/module_core.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace form_bigmap_notes_impl {

// The UI is looked up again on each use, and the result is null without a core or when the core's
// ui is of another class. Callers test it before they touch map_markers.
UI_Game_c* notes_ui() { return g_core != nullptr ? dynamic_cast<UI_Game_c*>(g_core->ui.get()) : nullptr; }

// The pointer in the frame's coordinates (its position truncated).
std::array<std::int32_t, 2> pointer_in(const gui_frame_c* frame) {
    gui_point_s point{0, 0};
    gui_pointer_position(point);
    // Without a frame the origin is 0, 0, so the result is then the plain pointer position.
    const frame_position_s origin = frame != nullptr ? frame->truncated_position() : frame_position_s{0, 0};
    return {point.x - origin.x, point.y - origin.y};
}

gui_frameobject_c* control_of(gui_frame_c* frame, const char* name) {
    return frame != nullptr ? dynamic_cast<gui_frameobject_c*>(frame->find_object(name)) : nullptr;
}

// A note's button in the frame at the point, sized to its picture.
gui_button_c* make_note_button(gui_frame_c* frame, float x, float y, std::int32_t nx, std::int32_t ny,
                               const std::u16string& text) {
    gui_button_desc_s desc;
    desc.frame = frame;
    desc.name = "map_marker";
    gui_button_c* button = gui_button_c::create_from_base_name(desc, true, true);
    if (button == nullptr) return nullptr;
    // Sized to its picture.
    const gui_picture_c& picture = button->picture(gui_button_c::STATE_NORMAL);
    button->set_size(static_cast<float>(picture.natural_width()), static_cast<float>(picture.natural_height()));
    button->set_position(x, y);
    // The name used at creation is the same for every note. From here on the button is found by
    // the name that carries nx and ny, which is also what note_button_event splits to find the
    // note again.
    button->set_name(note_button_name(nx, ny).c_str());
    if (!text.empty()) button->set_hint_str(text.c_str());
    return button;
}

// The confirmation of a note's deletion: it finds the note again by its
// location and point (deletions move notes), deletes it, and deletes the
// button of that name in any case.
class confirm_c final : public gui_listener_c {
public:
    confirm_c(game_form_bigmap_c* form, std::string control, std::string location, std::int32_t x, std::int32_t y,
              bool found)
        : control_(std::move(control)), location_(std::move(location)), x_(x), y_(y), found_(found) {
        // The form is held through a hook, not a plain pointer, and answer() tests the target
        // before it uses the frame.
        form_.set_target(form);
    }
    bool answer() override {
        UI_Game_c* ui = notes_ui();
        if (found_ && ui != nullptr) {
            const std::int32_t index = find_note(ui->map_markers, location_, x_, y_);
            if (index >= 0) {
                auto& notes = ui->map_markers;
                // The last note moves into the gap, so the list does not keep its order: deleting
                // index 0 of A, B, C leaves C, B. An index into the list therefore cannot be
                // relied on across a deletion.
                notes[static_cast<std::size_t>(index)] = std::move(notes.back());
                notes.pop_back();
            }
        }
        auto* form = static_cast<game_form_bigmap_c*>(form_.target);
        if (form != nullptr && form->frame != nullptr)
            if (FrameObject_c* button = form->frame->find_object(control_.c_str())) form->frame->delete_object(button);
        return false;
    }

private:
    servlib::hook_s form_;
    std::string control_;
    std::string location_;
    std::int32_t x_, y_;
    bool found_;
};

}  // namespace form_bigmap_notes_impl

using namespace form_bigmap_notes_impl;

std::string note_button_name(std::int32_t x, std::int32_t y) {
    return "marker_" + std::to_string(x) + "_" + std::to_string(y);
}

// "marker_-12_40" splits into "marker", "-12" and "40" and gives x = -12, y = 40. The first part
// is not compared with anything; only the number of parts and the two numbers decide.
bool split_note_button_name(std::string_view name, std::int32_t& x, std::int32_t& y) {
    std::string_view parts[3];
    std::size_t count = 0;
    for (std::size_t at = 0;;) {
        const std::size_t end = name.find('_', at);
        // A fourth part is refused before it is stored, which keeps the index inside the
        // three-element array.
        if (count == 3) return false;
        parts[count++] = name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    if (count != 3) return false;
    // Whole decimal numbers only: "marker_a_b" names no note.
    const auto number = [](std::string_view text, std::int32_t& out) {
        const char* end = text.data() + text.size();
        // from_chars takes a minus sign but no plus sign or leading space, and reports a number
        // too large for 32 bits as an error. The test of ptr refuses trailing characters, as in
        // "12a".
        const auto [ptr, error] = std::from_chars(text.data(), end, out);
        return error == std::errc() && ptr == end && !text.empty();
    };
    // Both numbers are read into locals first, so a bad second number cannot leave x changed and y
    // not.
    std::int32_t a = 0, b = 0;
    if (!number(parts[1], a) || !number(parts[2], b)) return false;
    x = a;
    y = b;
    return true;
}

// The location is part of the key, because two locations may have notes at the same coordinates.
// The comparison is exact, so x and y must be the stored integers, as read back from a button's
// name.
std::int32_t find_note(const std::vector<UI_Game_c::map_marker_s>& notes, const std::string& location, std::int32_t x,
                       std::int32_t y) {
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (notes[i].x == x && notes[i].y == y && notes[i].name == location) return static_cast<std::int32_t>(i);
    return -1;
}

void game_form_bigmap_c::close_note_editor(gui_frame_c* target) {
    if (target == nullptr) return;
    // Either object may be absent; what is found is deleted, so a call with no editor open does
    // nothing.
    for (const char* name : {"editbox_under", "editbox"})
        if (FrameObject_c* object = target->find_object(name)) target->delete_object(object);
}

void game_form_bigmap_c::open_note_editor(gui_frame_c* target, const std::u16string& text) {
    if (target == nullptr) return;
    // Both editor objects have fixed names, so the old pair must go first; otherwise a lookup by
    // name could find the earlier box.
    close_note_editor(target);
    const std::array<std::int32_t, 2> p = pointer_in(target);
    // The text starts 25 units right of and below the pointer, and the background 7 further left
    // and 5 higher. With the pointer at 100, 200 the text is at 125, 225 and the background at
    // 118, 220.
    const float x = static_cast<float>(p[0] + 25), y = static_cast<float>(p[1] + 25);
    if (gui_picture_c* under =
            gui_picture_c::create(target, "Start_header_bg.png", std::round(x - 7.0f), std::round(y - 5.0f), true, nullptr)) {
        under->set_name("editbox_under");
        under->size_to(300.0f, under->h);
    }
    draw_text_s request;
    request.frame = target;
    request.text = text;
    request.width = 300;
    request.x = x;
    request.y = y;
    gui_editbox_c* box = gui_editbox_c::create("whitepixel.png", request, true);
    if (box == nullptr) return;
    box->set_initial_text(text);
    box->set_focus(true);
    box->set_name("editbox");
    box->set_max_chars(kNoteChars);
    box->forbidden_chars = "<[";
}

void game_form_bigmap_c::note_map_click() {
    if (frame == nullptr || map_frame_ == nullptr) return;
    const std::array<std::int32_t, 2> in_main = pointer_in(frame);
    const frame_position_s map_origin = map_frame_->truncated_position();
    const frame_position_s main_origin = frame->truncated_position();
    // Turns the point from the main frame's coordinates into the map frame's by taking off the
    // map's offset within the main frame. With the pointer at 520, the main frame at 20 and the
    // map at 120, 500 - (120 - 20) gives 400.
    note_point_ = {in_main[0] - (map_origin.x - main_origin.x), in_main[1] - (map_origin.y - main_origin.y)};
    std::u16string text;
    // Text typed for a new note that is not yet stored moves along to the new point. It has to be
    // copied here, because open_note_editor deletes the box that holds it. After editing an
    // existing note the new editor starts empty.
    if (edited_note_ == -1)
        if (auto* box = dynamic_cast<gui_editbox_c*>(frame->find_object("editbox"))) text = box->get_text();
    open_note_editor(frame, text);
    // -1 tells commit_note to create a note at note_point_ rather than change one in the list.
    edited_note_ = -1;
}

void game_form_bigmap_c::commit_note() {
    auto* box = frame != nullptr ? dynamic_cast<gui_editbox_c*>(frame->find_object("editbox")) : nullptr;
    UI_Game_c* ui = notes_ui();
    if (box == nullptr || ui == nullptr) return;
    const std::u16string text = box->get_text();
    auto& notes = ui->map_markers;
    // A new note without text is not created; the editor just closes. Changing an existing note
    // skips this block.
    if (edited_note_ == -1 && map_frame_ != nullptr && !text.empty()) {
        // The button is made at 0, 0 under a provisional name because its size is known only once
        // its picture is there. The final point needs that size, and the final name needs the
        // point.
        if (gui_button_c* button = make_note_button(frame, 0.0f, 0.0f, 0, 0, u"")) {
            // Centred on the click: integer halves toward zero.
            note_point_[0] -= static_cast<std::int32_t>(button->w) / 2;
            note_point_[1] -= static_cast<std::int32_t>(button->h) / 2;
            // The map's offset in the main frame is added back to the map-relative point.
            // make_note_buttons uses the same sum, so a note comes back at the same place when its
            // button is made again.
            button->set_position(map_frame_->x - frame->x + static_cast<float>(note_point_[0]),
                                 map_frame_->y - frame->y + static_cast<float>(note_point_[1]));
            button->set_name(note_button_name(note_point_[0], note_point_[1]).c_str());
        }
        // The size before push_back is the index the new note is about to get, so the block below
        // fills in its text just as for an existing note.
        edited_note_ = static_cast<std::int32_t>(notes.size());
        notes.push_back({map_frame_->location_name, std::u16string(), note_point_[0], note_point_[1]});
    }
    if (edited_note_ >= 0 && static_cast<std::size_t>(edited_note_) < notes.size()) {
        UI_Game_c::map_marker_s& note = notes[static_cast<std::size_t>(edited_note_)];
        // An existing note whose text was emptied stays in the list with an empty text; deletion
        // goes through the confirmation instead.
        note.text = text;
        if (gui_frameobject_c* button = control_of(frame, note_button_name(note.x, note.y).c_str()))
            button->set_hint_str(text.c_str());
    }
    close_note_editor(frame);
}

// False leaves the event to others and is given on the world overview or without a map; otherwise
// the event counts as handled even if no note matched. The control name must not be null, as it is
// made into a string view and a string.
bool game_form_bigmap_c::note_button_event(std::int32_t event, const char* control) {
    if (map_frame_ == nullptr || map_frame_->location_name == world_overview()) return false;
    UI_Game_c* ui = notes_ui();
    if (ui == nullptr) return true;
    std::int32_t x = 0, y = 0;
    const bool named = split_note_button_name(control, x, y);
    // With -1 a right click still asks for confirmation, but the answer then deletes the button
    // alone and leaves the list untouched.
    const std::int32_t index = named ? find_note(ui->map_markers, map_frame_->location_name, x, y) : -1;
    if (event == GUI_EVENT_RIGHT_DOWN) {
        close_note_editor(frame);
        ui->message_box("sysyn", u"<label=bigmap_note_delconfirm>", 256,
                        std::make_unique<confirm_c>(this, control, map_frame_->location_name, x, y, index >= 0), nullptr,
                        nullptr, false, false);
    } else if (event == GUI_EVENT_CLICK && index >= 0) {
        open_note_editor(frame, ui->map_markers[static_cast<std::size_t>(index)].text);
        // commit_note writes the edited text back to this index.
        edited_note_ = index;
    }
    return true;
}

// The button names are worked out from the notes, so this has to run while the location's notes
// are still in the list.
void game_form_bigmap_c::remove_note_buttons(const std::string& location) {
    UI_Game_c* ui = notes_ui();
    if (ui == nullptr || frame == nullptr) return;
    for (const UI_Game_c::map_marker_s& note : ui->map_markers)
        if (note.name == location)
            if (FrameObject_c* button = frame->find_object(note_button_name(note.x, note.y).c_str()))
                frame->delete_object(button);
}

// No search is made for buttons that already stand, so remove_note_buttons has to come first if
// the location's buttons are up. The stored points are relative to the map frame.
void game_form_bigmap_c::make_note_buttons(const std::string& location) {
    UI_Game_c* ui = notes_ui();
    if (ui == nullptr || frame == nullptr || map_frame_ == nullptr) return;
    for (const UI_Game_c::map_marker_s& note : ui->map_markers)
        if (note.name == location)
            make_note_button(frame, map_frame_->x - frame->x + static_cast<float>(note.x),
                             map_frame_->y - frame->y + static_cast<float>(note.y), note.x, note.y, note.text);
}
