/*
 * Shows the installed campaigns as a scrolling list with a screenshot and a description, and lets
 * the player switch to another one. The rows are built once from the processor's list;
 * show_slots() then recreates the visible slots whenever the list moves, with slot_buttons_ and
 * slot_positions_ running in parallel to map a button to its row. select_slot() makes a row the
 * processor's current campaign, and the description reads its text back from there. Keys, wheel
 * and description scrolling are only noted when they arrive and are carried out in tick().
 * confirm() ends the choice, at once or through a posted close.
 */
#include "game/ui/forms/form_addon_list.h"

#include "game/ui/dprocessing/addons_processing.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_font_texture.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_multitext.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_slider_vertical.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/gui_listener.h"
#include "game/core/addon_desc.h"
#include "game/core/core_delayed_code.h"
#include "game/core/module_core.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

namespace {

constexpr const char* kAddonEmptyShot = "Save_Load_screen_empty02.png";
constexpr const char* kAddonNoShot = "takogo_net.png";
// All slot buttons share this name, so an event by name tells that a slot was hit but not which
// one.
constexpr const char* kAddonSlotButton = "save_load_button";
constexpr float kAddonSlotWidth = 515.0f;
constexpr float kAddonSlotHeight = 61.0f;

// Never returns, so code after a failed-pointer check may use the pointer without testing it
// again. The caller passes its own line, which makes the message point at the check.
[[noreturn]] void addon_bad_conversion(int line) { FatalError("NULL pointer conversion: %s:%i", __FILE__, line); }

// Copies by length rather than up to the first zero character.
std::u16string addon_wide_text(const servlib::wstr_c& text) { return std::u16string(text.c_str(), text.length()); }

// The search goes on behind the inserted value, so a value that contains the tag itself is not
// replaced again and the loop ends. A three-character tag found at 7 and replaced by "12"
// continues at 9. The tag must not be empty, as an empty one would match without end.
void addon_replace_all(std::u16string& text, const std::u16string& tag, const std::u16string& value) {
    for (std::size_t at = text.find(tag); at != std::u16string::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
}

// Without a core no time passes: the picture transition and the key steps get 0 seconds.
float addon_frame_seconds() { return g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f; }

// The close after a double click, at the core's next tick; nothing once
// the list is gone (a second confirmation in the same frame posts nothing).
class addon_finita_c final : public core_delayed_code_c {
public:
    // The name is copied here because the form may be gone by the time run() needs it; the hook
    // tells whether it is.
    explicit addon_finita_c(game_form_addon_list_c& form) : form_(&form), name_(form.description_name()) {}
    void run() override {
        // Takes ownership of this object back from the queue, so it is deleted when run() returns.
        // It has to stay alive until then, since name_ is used in the close below.
        const std::unique_ptr<core_delayed_code_c> self = front_screen::take_posted(this);
        UI_Game_c* ui = game_ui();
        if (ui != nullptr && form_.get<game_form_addon_list_c>() != nullptr) ui->close_form(name_.c_str());
    }

private:
    servlib::hook_s form_;
    const std::string name_;
};

game_form_c* make_addon_list(form_custom_processing_c* processor, const char* name, const char* kind,
                             const std::string& param, const servlib::block_par_c* description) {
    return new game_form_addon_list_c(processor, name, kind, param, description);
}

}  // namespace

// Builds the screen in a fixed order: controls are checked first, then the processor is attached,
// then sliders and description are made, and only then rows and slots, which use all of these. The
// base gets a null processor because the real one is attached further down, after its type is
// checked.
game_form_addon_list_c::game_form_addon_list_c(form_custom_processing_c* processor, const char* name,
                                               const char* kind, const std::string& param,
                                               const servlib::block_par_c* description)
    : game_form_generic_c(nullptr, name, kind, param, description) {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, true);
    if (frame == nullptr) addon_bad_conversion(__LINE__);
    // Checks the needed controls up front, so a layout lacking one stops here and not later in the
    // middle of a scroll or a selection.
    for (const char* required : {"shot", "butt_kicking", "scroll_bg", "scroll2_bg", "addon_description", "scroll_up",
                                 "scroll_down", "scroll2_up", "scroll2_down", "b_ok"})
        front_screen::require_control(frame, required);

    float bounds[4];
    frame->get_bounds(bounds);
    // Truncated to whole units: a virtual width of 1365 gives 682, not 682.5. The resolution
    // offset moves only the vertical centre and is added after the truncation.
    const float centre[2] = {std::trunc(0.5f * static_cast<float>(gui_virtual_width())),
                             std::trunc(0.5f * static_cast<float>(gui_virtual_height())) +
                                 static_cast<float>(game_form_c::get_resolution_offset("save_load"))};
    // Bounds with left beyond right describe no area, and the frame then stays where the layout
    // put it.
    if (bounds[0] <= bounds[2]) frame->center_at(bounds, centre);

    transition_.create(*frame, shot());

    // A null processor fails this cast as well, so from here on one of the right type is attached.
    // It must happen before build_rows(), which finds the campaigns through it.
    if (dynamic_cast<addons_processing_c*>(processor) == nullptr) addon_bad_conversion(__LINE__);
    attach_processing(processor);
    clear_selection();

    static const char* const kScrollPieces[8] = {
        "save_load_scroll_center_normal.png",        "save_load_scroll_center_onmouse.png",
        "save_load_scroll_center_lines2_normal.png", "save_load_scroll_center_lines2_onmouse.png",
        "save_load_scroll_center_top_normal.png",    "save_load_scroll_center_top_onmouse.png",
        "save_load_scroll_center_bottom_normal.png", "save_load_scroll_center_bottom_onmouse.png"};
    // The layout's track controls only lend their place and size; the sliders themselves are
    // created here.
    const gui_frameobject_c& track = front_screen::require_control(frame, "scroll_bg");
    list_slider_ = gui_slider_vertical_c::create(frame, track.x, track.y, track.w, track.h, kRowsShown, kRowsShown,
                                                 kRowsShown, "", kScrollPieces);
    const gui_frameobject_c& track2 = front_screen::require_control(frame, "scroll2_bg");
    description_slider_ = gui_slider_vertical_c::create(frame, track2.x, track2.y, track2.w, track2.h, 0, 100, 100,
                                                        "", kScrollPieces);
    // frame_event() knows the description slider by this name. Without it, its changes would not
    // be told apart from those of the list.
    if (description_slider_ != nullptr) description_slider_->set_name("desc_slider");
    description_ = dynamic_cast<gui_multitext_c*>(&front_screen::require_control(frame, "addon_description"));
    if (description_ == nullptr) addon_bad_conversion(__LINE__);

    // The rows must exist before the slots, and the slots before the search below, which goes
    // through slot_positions_. build_rows() also sets at_opening_. A current campaign outside the
    // first visible slots is therefore not selected at opening.
    build_rows();
    show_slots();
    // The campaign current at opening starts selected when it is shown.
    for (std::size_t i = 0; i < slot_positions_.size(); ++i)
        if (rows_[static_cast<std::size_t>(slot_positions_[i])].campaign == at_opening_ && at_opening_ != nullptr) {
            select_slot(slot_positions_[i], static_cast<std::int32_t>(i));
            break;
        }

    // A grey picture over the whole virtual screen. The object order is refreshed after it is
    // added, so that the frame takes it into account.
    if (gui_picture_c* backdrop = gui_picture_c::create(frame, "GreyPixel.png", 0.0f, 0.0f, false, nullptr)) {
        backdrop->set_name("addon_list_backdrop");
        backdrop->set_size(static_cast<float>(gui_virtual_width()), static_cast<float>(gui_virtual_height()));
        frame->add_object(backdrop, false);
    }
    frame->refresh_object_order();
}

// The slots and the selection are cleared while the frame still exists, since both work on its
// controls; without a frame there is nothing to clear.
game_form_addon_list_c::~game_form_addon_list_c() {
    if (UI_Game_c* ui = game_ui()) ui->set_pause_flags(kPause, false);
    if (frame != nullptr) {
        clear_slots();
        clear_selection();
        frame->refresh_object_order();
    }
}

// Looked up anew on each call and null when no campaign processor is attached, so callers test the
// result.
addons_processing_c* game_form_addon_list_c::campaigns() const {
    return dynamic_cast<addons_processing_c*>(processor());
}

// Returns a reference because a missing control or one of another kind is fatal, which spares
// callers a null test.
gui_picture_c& game_form_addon_list_c::shot() {
    auto* picture = dynamic_cast<gui_picture_c*>(&front_screen::require_control(frame, "shot"));
    if (picture == nullptr) addon_bad_conversion(__LINE__);
    return *picture;
}

// Resolves a label through the GUI module; without a module the text stays empty.
std::u16string game_form_addon_list_c::label(const char16_t* name) const {
    std::u16string text;
    if (const gui_module_c* module = gui_module_c::instance()) module->resolve_text(text, name);
    return text;
}

// Answers with the description of the processor's current campaign, not of the selected row. The
// result is cleared first, so another tag, another argument or no current campaign gives an empty
// text.
void game_form_addon_list_c::get_tag_text(std::u16string& result, const char*, const std::u16string& tag,
                                          const std::u16string& argument) {
    result.clear();
    if (tag != u"addon" || argument != u"desc") return;
    if (addons_processing_c* processor = campaigns())
        if (const addon_desc_c* current = processor->find_current()) result = addon_wide_text(current->desc);
}

// ---- the list -------------------------------------------------------------------------------------

void game_form_addon_list_c::build_rows() {
    rows_.clear();
    if (list_slider_ != nullptr) list_slider_->scroll_to_top();
    addons_processing_c* processor = campaigns();
    if (processor == nullptr || processor->list() == nullptr) return;
    for (const auto& campaign : *processor->list())
        if (campaign != nullptr) rows_.push_back({true, addon_wide_text(campaign->name), campaign.get()});
    at_opening_ = processor->find_current();
    const auto count = static_cast<std::int32_t>(rows_.size());
    // Below seven rows the bar keeps its range of one page.
    if (list_slider_ != nullptr && count >= kRowsShown) {
        // The slider's value is the end of the visible page and not its start, so the range begins
        // at one page. Ten rows with seven shown give values from 7 to 10; see first_row().
        list_slider_->set_range(kRowsShown, count);
        list_slider_->set_visible_count(kRowsShown);
    }
}

// Turns the slider's value into the index of the top row: with seven shown, value 7 gives row 0
// and value 10 gives row 3. A value below one page, or no slider, gives 0.
std::int32_t game_form_addon_list_c::first_row() const {
    return list_slider_ != nullptr ? std::max(list_slider_->get_value() - kRowsShown, 0) : 0;
}

// The buttons are also in slot_objects_ and are deleted through it, so slot_buttons_ is only
// emptied; deleting from both would free them twice. The selection is left as it is, which lets
// create_slot() find it again.
void game_form_addon_list_c::clear_slots() {
    for (FrameObject_c* object : slot_objects_) frame->delete_object(object);
    for (FrameObject_c* object : thumbnails_) frame->delete_object(object);
    slot_objects_.clear();
    thumbnails_.clear();
    slot_buttons_.clear();
    slot_positions_.clear();
}

// Rebuilds the visible part of the list from the slider's value. It is called after each list
// movement, and every pointer to an earlier slot button is invalid afterwards.
void game_form_addon_list_c::show_slots() {
    std::int32_t visible = 0;
    for (const row_s& row : rows_) visible += row.visible ? 1 : 0;
    // The bar and its arrows appear only when more rows are visible than fit on a page: eight of
    // eight with seven shown, but not seven.
    const bool bar = visible > kRowsShown;
    for (gui_frameobject_c* control : {static_cast<gui_frameobject_c*>(list_slider_),
                                       &front_screen::require_control(frame, "scroll_up"),
                                       &front_screen::require_control(frame, "scroll_down")})
        if (control != nullptr) bar ? control->show() : control->hide();
    clear_slots();
    frame->refresh_object_order();
    const gui_frameobject_c& anchor = front_screen::require_control(frame, "butt_kicking");
    const float ax = std::trunc(anchor.x), ay = std::trunc(anchor.y);
    std::vector<std::int32_t> shown;
    // Collects row indices from the top row on, passing over hidden rows, until a page is full or
    // the rows end.
    for (std::int32_t i = first_row(); i < static_cast<std::int32_t>(rows_.size()) && static_cast<std::int32_t>(shown.size()) < kRowsShown;
         ++i)
        if (rows_[static_cast<std::size_t>(i)].visible) shown.push_back(i);
    // Two passes over the same rows: all thumbnails and buttons are created first and the texts
    // after them. Slot i lies i row pitches below the anchor.
    for (std::size_t i = 0; i < shown.size(); ++i)
        create_slot(ax, ay + static_cast<float>(kRowPitch * static_cast<std::int32_t>(i)), shown[i]);
    for (std::size_t i = 0; i < shown.size(); ++i)
        create_slot_texts(ax, ay + static_cast<float>(kRowPitch * static_cast<std::int32_t>(i)), shown[i]);
}

// Creates thumbnail and button of one row. An empty screenshot is passed as null data. The button
// and its row index are appended together, which keeps slot_buttons_ and slot_positions_ in step.
void game_form_addon_list_c::create_slot(float x, float y, std::int32_t position) {
    const addon_desc_c& campaign = *rows_[static_cast<std::size_t>(position)].campaign;
    const bool shown = !campaign.screenshot.empty();
    if (gui_picture_c* thumb = slot_thumbnail(*frame, shown ? campaign.screenshot.data() : nullptr,
                                              static_cast<std::uint32_t>(campaign.screenshot.size()), x, y,
                                              "addon_list_thumbnail"))
        thumbnails_.push_back(thumb);

    // The index the button will have once it is appended, so it must be read before the push
    // below.
    const auto index = static_cast<std::int32_t>(slot_buttons_.size());
    gui_button_states_desc_s desc;
    desc.frame = frame;
    desc.x = x;
    desc.y = y;
    desc.w = kAddonSlotWidth;
    desc.h = kAddonSlotHeight;
    desc.normal = "addons_slot_normal.png";
    desc.focused = "addons_slot_onmouse.png";
    desc.pressed = "addons_slot_onpress.png";
    desc.disabled = "addons_slot_active.png";
    // The listener carries the row and the button index of this slot, which the shared button name
    // cannot give.
    desc.extra = std::make_unique<active_slot_listener_c>(*this, position, index);
    gui_button_c* button = gui_button_c::create(desc, true);
    if (button == nullptr) addon_bad_conversion(__LINE__);
    button->set_name(kAddonSlotButton);
    // The disabled state doubles as the look of the selected row. As the slots are recreated on
    // each scroll, the selected one gets its new button index here; if its row is out of view,
    // selected_button_ keeps an outdated value.
    if (position == selected_position_) {
        selected_button_ = index;
        button->disable();
    }
    slot_objects_.push_back(button);
    slot_buttons_.push_back(button);
    slot_positions_.push_back(position);
}

// Draws the title and the number of saves into the slot at x, y. The pictures go into
// slot_objects_, so clear_slots() removes them along with the button.
void game_form_addon_list_c::create_slot_texts(float x, float y, std::int32_t position) {
    const row_s& row = rows_[static_cast<std::size_t>(position)];
    auto add_text = [&](std::u16string text, std::int32_t width, float tx, float ty) {
        draw_text_s request;
        request.frame = frame;
        request.text = std::move(text);
        request.width = width;
        request.x = std::trunc(tx);
        request.y = std::trunc(ty);
        std::int32_t drawn = 0;
        if (gui_picture_c* picture = gui_font_texture_c::create_draw_text(request, true, &drawn)) {
            // The flag is added to those the picture already has, which stay set.
            picture->gui_flags |= GUI_FRIGID;
            slot_objects_.push_back(picture);
        }
    };
    std::u16string title = label(u"addon_text");
    addon_replace_all(title, u"<name>", row.title);
    add_text(title, 350, x + 105.0f, y + 22.0f);
    std::u16string saves = label(u"addon_saves");
    addon_replace_all(saves, u"<n>", ui_shell::widen(std::to_string(row.campaign->save_count).c_str()));
    add_text(saves, 176, x + 395.0f, y + 25.0f);
}

// Direction 0 moves down, anything else up. The slots are rebuilt right away, so callers may use
// the new slot_positions_ directly afterwards.
void game_form_addon_list_c::scroll(std::int32_t direction) {
    if (list_slider_ == nullptr) return;
    list_slider_->step(direction != 0);
    show_slots();
}

// ---- the selection --------------------------------------------------------------------------------

void game_form_addon_list_c::clear_selection() {
    selected_position_ = -1;
    selected_button_ = -1;
    gui_picture_c& picture = shot();
    picture.SetTextureByName(kAddonNoShot, true, false);
    picture.SetTextureByName(kAddonEmptyShot, true, false);
}

// Moves the selection to a row. The button index may lie outside the slots, in which case the row
// is selected without marking a button; a row out of range changes nothing.
void game_form_addon_list_c::select_slot(std::int32_t position, std::int32_t button_index) {
    if (position < 0 || position >= static_cast<std::int32_t>(rows_.size())) return;
    // The old button is enabled only if it still shows the selected row. If row 2 sat on button 0
    // and the list has moved on to start at row 3, button 0 belongs to row 3 and is left alone.
    if (selected_position_ >= 0 && selected_button_ >= 0 &&
        selected_button_ < static_cast<std::int32_t>(slot_buttons_.size()) &&
        slot_positions_[static_cast<std::size_t>(selected_button_)] == selected_position_)
        slot_buttons_[static_cast<std::size_t>(selected_button_)]->enable();
    // Started before clear_selection(), while the screenshot control still holds the outgoing
    // picture.
    transition_.start(shot());
    clear_selection();
    selected_position_ = position;
    selected_button_ = button_index;
    const addon_desc_c& campaign = *rows_[static_cast<std::size_t>(position)].campaign;
    // Has to come before show_description(), because get_tag_text() takes the description from the
    // processor's current campaign. Afterwards the old text would be shown.
    if (addons_processing_c* processor = campaigns()) processor->set_current({campaign.session, campaign.addon});
    if (!campaign.screenshot.empty())
        picture_from_png(shot(), campaign.screenshot.data(), static_cast<std::uint32_t>(campaign.screenshot.size()),
                         256, 256);
    show_description();
    if (button_index >= 0 && button_index < static_cast<std::int32_t>(slot_buttons_.size()))
        slot_buttons_[static_cast<std::size_t>(button_index)]->disable();
}

// Sets the text anew and fits slider and arrows to its length. The control is queued for refresh
// only if it is not already waiting.
void game_form_addon_list_c::show_description() {
    if (std::find(pending_refresh.begin(), pending_refresh.end(), "addon_description") == pending_refresh.end())
        pending_refresh.emplace_back("addon_description");
    description_->clear();
    if (description_slider_ != nullptr) description_slider_->scroll_to_top();
    description_->set_text(u"<label=addon_description>", false);
    const float ratio = description_->content_ratio();
    // No range from a text of no height or a view of none.
    const std::int32_t maximum =
        std::isfinite(ratio) && ratio > 0.0f ? static_cast<std::int32_t>(std::min(100.0f / ratio, 1e6f)) : 100;
    if (description_slider_ != nullptr) description_slider_->set_range(0, maximum);
    const bool overflowing = description_->is_overflowing();
    for (const char* name : {"scroll2_up", "scroll2_down", "scroll2_bg"}) {
        gui_frameobject_c& control = front_screen::require_control(frame, name);
        overflowing ? control.show() : control.hide();
    }
    if (description_slider_ != nullptr) overflowing ? description_slider_->show() : description_slider_->hide();
}

// Moves the text to match the slider. With a content height of 500 and a view of 300, 200 lie past
// the view, so position 0.5 scrolls by 100. A text that fits stays at 0.
void game_form_addon_list_c::scroll_description() {
    if (description_slider_ == nullptr || description_->view() == nullptr) return;
    // The slider's place along the track is the text's place along what
    // lies past the view.
    const float past = static_cast<float>(description_->content_height()) - description_->view()->h;
    const float at = std::clamp(description_slider_->position(), 0.0f, 1.0f);
    description_->set_scroll_offset(past > 0.0f ? static_cast<std::int32_t>(at * past) : 0);
}

// ---- per frame, keys, events ----------------------------------------------------------------------

void game_form_addon_list_c::tick() {
    steps_.wheel((placement_flags & kPointerOver) != 0, wheel_delta_);
    // Reset whether or not the pointer was over the form, so wheel turns made elsewhere do not add
    // up.
    wheel_delta_ = 0;
    transition_.advance(addon_frame_seconds());
    addons_processing_c* processor = campaigns();
    // Compares with the campaign current at opening, so b_ok is off until another one is chosen
    // and goes off again when the player returns to the first.
    const bool unchanged = processor == nullptr || processor->find_current() == at_opening_;
    gui_frameobject_c& ok = front_screen::require_control(frame, "b_ok");
    selected_position_ < 0 || unchanged ? ok.disable() : ok.enable();
    step_keys();
    // Several slider changes in one frame end in a single scroll. The flag is cleared before the
    // work, and the check comes after step_keys(), which may have selected another campaign.
    if ((state_ & kDescriptionMoved) != 0) {
        state_ &= ~kDescriptionMoved;
        scroll_description();
    }
}

// Moves the selection by keys or wheel; without a selection nothing happens. The list is scrolled
// before the target is used, since the target's row is looked up in the slots as they stand after
// the scroll.
void game_form_addon_list_c::step_keys() {
    if (selected_position_ < 0) return;
    const slot_list_steps_c::step_s step = steps_.step(addon_frame_seconds(), selected_button_, kRowsWalked, first_row() > 0);
    if (!step.moved) return;
    if (step.scroll > 0) scroll(0);
    if (step.scroll < 0) scroll(1);
    if (step.target >= 0 && step.target < static_cast<std::int32_t>(slot_buttons_.size()))
        select_slot(slot_positions_[static_cast<std::size_t>(step.target)], step.target);
}

bool game_form_addon_list_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (virtual_key == kKeyWheel) {
        // For the wheel key the scan code carries the amount of the turn. It is added up here and
        // used in tick().
        wheel_delta_ += scan_code;
        return true;
    }
    // The frame's controls come first, so Escape and the stepping keys act only when no control
    // took the key.
    if (route_to_frame(down, virtual_key)) return true;
    if (down && virtual_key == kKeyEscape) {
        close_self();
        return true;
    }
    return steps_.key(down, virtual_key);
}

// Closes the form after a choice, either at once through query_close() or, when later is set,
// through a posted addon_finita_c.
void game_form_addon_list_c::confirm(bool later) {
    addons_processing_c* processor = campaigns();
    if (processor == nullptr) return;
    // A second confirmation before the close is no second hand-over.
    if (pending_close_.target != nullptr) return;
    processor->update_addons_button_text();
    if (!later) {
        query_close(close_cancel);  // closes the form when allowed
        return;
    }
    // The double click comes from a slot button that the destructor deletes, so the close waits
    // until that event is finished. The processor is asked first, and if it refuses nothing is
    // posted.
    if (processor->on_close(close_cancel)) front_screen::post_once(pending_close_, std::make_unique<addon_finita_c>(*this));
}

bool game_form_addon_list_c::frame_event(control_events_e event, const char* control) {
    // A null name is treated as an empty one, so the comparisons below need no null test.
    const std::string_view name = control != nullptr ? control : "";
    // A quick second press arrives as a double click; counting it as a press keeps the arrows from
    // losing every other step.
    const bool press = event == GUI_EVENT_LEFT_DOWN || event == GUI_EVENT_DOUBLE_CLICK;
    // Confirms the row already selected, since the shared name does not say which slot was hit.
    if (event == GUI_EVENT_DOUBLE_CLICK && name == kAddonSlotButton) {
        confirm(true);
        return true;
    }
    if (press && (name == "scroll_up" || name == "scroll_down")) {
        scroll(name == "scroll_up" ? 1 : 0);
        return true;
    }
    if (press && (name == "scroll2_up" || name == "scroll2_down")) {
        if (description_slider_ != nullptr) description_slider_->step(name == "scroll2_up");
        // Set by hand after the step; the text itself follows in the next tick().
        state_ |= kDescriptionMoved;
        return true;
    }
    // A value change without a name redraws the list, while the description slider reports under
    // its own name below.
    if (event == GUI_EVENT_VALUE_CHANGED && name.empty()) {
        show_slots();
        return true;
    }
    if (event == GUI_EVENT_VALUE_CHANGED && name == "desc_slider") {
        state_ |= kDescriptionMoved;
        return true;
    }
    if (event == GUI_EVENT_CLICK && name == "b_ok") {
        confirm(false);
        return true;
    }
    if (event == GUI_EVENT_CLICK && name == "b_cancel") {
        query_close(close_cancel);
        return true;
    }
    return false;
}

void register_addon_list_form() { game_form_registry::set_factory("addon_list", &make_addon_list); }
