/*
 * Implements the base shared by the generic forms and six kinds built on it: dialog, text entry,
 * hint, info box, message box and popup menu. The base constructor builds the frame from the
 * description's layout and then attaches the processor. Events the frame does not consume itself
 * pass through generic_form_frame_c to the form's frame_event, and from there mostly to
 * process_event. Keys come in through input, where a kind takes its own and gives the rest to
 * route_to_frame. Several of these paths close the form, so code after such a call must use only
 * locals and constants.
 */
#include "game/ui/forms/form_generic.h"

#include "game/ui/dprocessing/mb_processing.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/layout.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include "engine/gui/gui_button.h"
#include "engine/gui/gui_editbox.h"
#include "engine/gui/gui_module.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"
#include "game/core/info_container.h"
#include "game/core/module_core.h"
#include "platform/window/input_view.h"

#include <cmath>
#include <cstring>

namespace {

UI_Game_c* generic_ui() { return game_ui(); }

void generic_set_cursor(const char* name) {
    if (g_core != nullptr) g_core->set_cursor(name, false);
}

bool generic_modifier_held() {
    // The high bit of GetAsyncKeyState tells that the key is down at this moment; the other bits
    // are masked off. VK_MENU is the Alt key.
    for (int key : {platform::VK_SHIFT, platform::VK_CONTROL, platform::VK_MENU})
        if ((platform::GetAsyncKeyState(key) & 0x8000) != 0) return true;
    return false;
}

// A null control name counts as no match, which keeps strcmp from getting a null pointer.
bool generic_is(const char* control, const char* name) { return control != nullptr && std::strcmp(control, name) == 0; }

// The frame's tag pictures asked again. The base class builds the frame
// while the form is still only a generic form, whose answer for every tag
// picture is none: the kinds that answer from their containers ask once
// they are whole.
void refresh_tag_pictures(gui_frame_c* frame) {
    if (frame == nullptr) return;
    // Walks from the top object down through prev and refreshes just the pictures flagged as tag
    // pictures; other objects keep their state.
    for (FrameObject_c* o = frame->top_object(); o != nullptr; o = o->prev())
        if (auto* picture = dynamic_cast<gui_picture_c*>(o); picture != nullptr && (picture->gui_flags & GUI_TAG_PICTURE) != 0)
            picture->refresh();
}

}  // namespace

// ---- shared -------------------------------------------------------------------------------

bool generic_form_frame_c::handle_event(control_events_e event, const char* control_name) {
    // The base frame has the first say, and an event it consumes does not reach the form. A null
    // name is turned into "" because handlers compare it with strcmp. The cast is unchecked, so
    // this frame may serve only forms derived from game_form_generic_c. The form may close itself
    // inside frame_event, so nothing may be done here after that call.
    if (super_frame_c::handle_event(event, control_name)) return true;
    auto* owner = static_cast<game_form_generic_c*>(form);
    return owner != nullptr && owner->frame_event(event, control_name != nullptr ? control_name : "");
}

game_form_generic_c::game_form_generic_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)) {
    // The frame comes before the processor, so a processor meets a form that already has its
    // controls. Virtual calls made from here still reach the base versions, not those of the
    // derived kind.
    build_frame(form_layout_file(description));
    attach_processing(processor);
}

// The maker has to be stored in the initializer list, since build_frame reads it in the
// constructor body. It lets a derived kind supply its own frame class.
game_form_generic_c::game_form_generic_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description,
                                         frame_maker_fn maker)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of(kind)), frame_maker_(maker) {
    build_frame(form_layout_file(description));
    attach_processing(processor);
}

game_form_generic_c::~game_form_generic_c() {
    // An empty layout leaves a form without a frame, so null is a normal state here.
    if (frame != nullptr) super_frame_c::destroy(frame);
}

gui_frame_c* game_form_generic_c::get_frame() { return frame; }

// With an empty layout the frame pointer is left as it was: null during construction, and null in
// create_frame because that clears it first. The other methods therefore test the frame before
// using it.
void game_form_generic_c::build_frame(const std::string& layout) {
    if (layout.empty()) return;
    frame = frame_maker_ != nullptr ? frame_maker_(this, layout.c_str()) : new generic_form_frame_c(this, layout.c_str());
    frame->refresh_objects(nullptr);
}

void game_form_generic_c::activate(std::int32_t mode) {
    if (mode == 1 && frame != nullptr) frame->set_active(true);
    // The pointer counts as over the form until hover measures it. Without this,
    // update_cursor_exclusive could choose the "nothing" cursor for a form that has just come up.
    // The form's own flag and the UI's flag are set together, as in hover.
    placement_flags |= kPointerOver;
    if (UI_Game_c* ui = generic_ui()) ui->set_flag_bits(UI_Game_c::kPointerOverForm, true);
    update_cursor(0);
}

void game_form_generic_c::create_frame(const char* layout) {
    if (frame != nullptr) super_frame_c::destroy(frame);
    // Must be cleared before build_frame, which returns early on an empty layout and would
    // otherwise leave a pointer to the destroyed frame. A null layout is passed on as an empty
    // one.
    frame = nullptr;
    build_frame(layout != nullptr ? layout : "");
    if (frame != nullptr) frame->set_active(true);
}

// A name the frame does not have is passed over, so callers may switch controls that exist in only
// some layouts.
void game_form_generic_c::enable_control(const char* control, bool enable) {
    gui_frameobject_c* object = gui_frameobject_c::find_child(frame, control, true, nullptr);
    if (object == nullptr) return;
    enable ? object->enable() : object->disable();
}

gui_frameobject_c* game_form_generic_c::find_control(const char* control) {
    return frame != nullptr ? gui_frameobject_c::find_child(frame, control, false, nullptr) : nullptr;
}

// Measures the pointer against the frame and writes the result to both the form's flag and the
// UI's. Both are cleared as well as set, so leaving the form is noticed too; without a frame the
// answer is false.
bool game_form_generic_c::hover() {
    const bool over = frame != nullptr && frame->update_hover();
    placement_flags = over ? placement_flags | kPointerOver : placement_flags & ~kPointerOver;
    if (UI_Game_c* ui = generic_ui()) ui->set_flag_bits(UI_Game_c::kPointerOverForm, over);
    return over;
}

bool game_form_generic_c::frame_event(control_events_e event, const char* control) {
    return process_event(event, control);
}

// Takes keyboard keys as well as mouse buttons, as the forms pass their unused virtual keys here.
// Without a frame the input is reported as not consumed.
bool game_form_generic_c::route_to_frame(bool down, std::int32_t key) {
    return frame != nullptr && frame->on_mouse_button(down, key);
}

// Relies on the pointer flag last written by activate or hover; it does not measure the position
// itself.
std::int32_t game_form_generic_c::update_cursor_exclusive() {
    generic_set_cursor((placement_flags & kPointerOver) != 0 ? "uiarrow" : "nothing");
    return 2;
}

std::int32_t game_form_generic_c::cursor_when_over() { return front_screen::pointer_cursor(*this); }

// The first three characters of the control name select the container and the rest names the
// picture: "abcsword" asks container "abc" for "sword". At least four characters are needed, so
// the picture name is not empty. The result is cleared first and stays empty on every failure;
// logged decides whether a missing container is reported.
void game_form_generic_c::get_container_tag_picture(std::string& result, const char* control, bool logged) {
    result.clear();
    if (control == nullptr || std::strlen(control) < 4) return;
    const std::string tag(control, 3);
    UI_Game_c* ui = generic_ui();
    interface_info_container_c* container = ui != nullptr ? ui->info_container(tag.c_str()) : nullptr;
    if (container == nullptr) {
        if (logged) GAchtung("interface_info_container_c not found for control <%s>", control);
        return;
    }
    result = container->picture(control + 3);
}

bool game_form_generic_c::modifier_held() { return generic_modifier_held(); }

void game_form_generic_c::close_self() {
    // The name is copied because closing takes the form away. Callers must not touch a member
    // after this method returns.
    const std::string name = description_name();
    if (UI_Game_c* ui = generic_ui()) ui->close_form(name.c_str());
}

// ---- dialog -------------------------------------------------------------------------------

game_form_dialog_c::game_form_dialog_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                       const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    refresh_tag_pictures(frame);
}

void game_form_dialog_c::tick() {
    if (form_custom_processing_c* linked = processor()) linked->tick();
}

std::int32_t game_form_dialog_c::update_cursor(std::int32_t) { return update_cursor_exclusive(); }

void game_form_dialog_c::create_frame(const char* layout) {
    // No refresh_tag_pictures is needed here, unlike in the constructor: the object is complete,
    // so its pictures reach the dialog's own get_tag_picture. The processor is then told, so that
    // it can deal with the new controls.
    game_form_generic_c::create_frame(layout);
    if (form_custom_processing_c* linked = processor()) linked->frame_rebuilt(*this);
}

void game_form_dialog_c::get_tag_picture(std::string& result, const char* control) {
    // A missing container is passed over silently here, while the hint, info box and popup menu
    // log it.
    get_container_tag_picture(result, control, false);
}

void game_form_dialog_c::try_close(close_reason_e reason) {
    // An agreeing query closes the form: nothing of it is touched after.
    query_close(reason);
}

bool game_form_dialog_c::frame_event(control_events_e event, const char* control) {
    // The click is consumed even when the query refuses and the dialog stays open.
    if (event == GUI_EVENT_CLICK && (generic_is(control, "b_ok") || generic_is(control, "b_cancel"))) {
        try_close(generic_is(control, "b_ok") ? close_ok : close_cancel);
        return true;
    }
    return process_event(event, control);
}

bool game_form_dialog_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (down && (scan_code == kScanEscape || scan_code == kScanEnter)) {
        form_custom_processing_c* linked = processor();
        // Without a processor both keys are swallowed and the dialog stays open.
        if (linked == nullptr) return true;
        if (scan_code == kScanEscape && !linked->is_escape_ignored()) {
            try_close(close_escape);
            return true;
        }
        // Enter, or an Escape the processor blocks.
        if (linked->is_enter_ignored()) return true;
        // A disabled "b_ok" blocks the key as well, so the keyboard cannot confirm what the button
        // would not. A layout without that button does not block it. An Escape that the processor
        // ignores also gets here and closes with close_ok, provided Enter is not ignored.
        if (auto* ok = dynamic_cast<gui_button_c*>(find_control("b_ok")))
            if (ok->state() == gui_button_c::STATE_DISABLED) return true;
        try_close(close_ok);
        return true;
    }
    // Only a bare F8 loads; with Shift, Ctrl or Alt held the key goes on to the frame.
    if (down && virtual_key == kKeyF8 && !generic_modifier_held()) {
        if (UI_Game_c* ui = generic_ui()) ui->do_quick_load();
        return true;
    }
    return route_to_frame(down, virtual_key);
}

// ---- entertext ----------------------------------------------------------------------------

game_form_entertext_c::game_form_entertext_c(form_custom_processing_c* processor, const char* name,
                                             const char* kind, const std::string& param,
                                             const servlib::block_par_c* description)
    : game_form_generic_c(nullptr, name, kind, param, description) {
    // texts holds the title, the initial text and the callback name, in that order.
    auto* carrier = static_cast<entertext_processing_c*>(processor);  // checked by the factory
    // The texts are copied; the carrier stays with its maker, who releases
    // it, and the form links no processor.
    title_ = ui_shell::widen(carrier->texts[0].c_str());
    text_param_ = ui_shell::widen(carrier->texts[1].c_str());
    callback_ = carrier->texts[2];
    if (frame != nullptr) {
        float bounds[4];
        frame->get_bounds(bounds);
        // Centre of the virtual screen, moved vertically by the "pet" offset: at 1024 by 768 the
        // point is 512, 384 plus the offset. Rounding keeps it on whole units for odd sizes.
        const float point[2] = {std::nearbyint(0.5f * static_cast<float>(gui_virtual_width())),
                                static_cast<float>(game_form_c::get_resolution_offset("pet")) +
                                    std::nearbyint(0.5f * static_cast<float>(gui_virtual_height()))};
        frame->center_at(bounds, point);
    }
    // Has to come after the texts are copied, since it reads title_ and text_param_.
    build_edit_box();
}

gui_frameobject_c* game_form_entertext_c::find_control(const char* control) {
    return gui_frameobject_c::find_child(frame, control, true, nullptr);
}

// If edit_box_ kept its old value, build_edit_box would ask the new frame to delete an object that
// was destroyed with the old one.
void game_form_entertext_c::create_frame(const char* layout) {
    edit_box_ = nullptr;  // went with the old frame
    game_form_generic_c::create_frame(layout);
    build_edit_box();
}

// The layout's "rename_textfield" only marks the place: the edit box takes its position and width.
// Without that field no box is made and the title stays as laid out; a missing title alone does no
// harm.
void game_form_entertext_c::build_edit_box() {
    gui_frameobject_c* field = find_control("rename_textfield");
    auto* title = dynamic_cast<gui_text_c*>(find_control("title_text"));
    if (field == nullptr || frame == nullptr) return;
    if (title != nullptr) title->set_text(title_);
    // Removes an earlier box so that a repeated call does not leave two in the frame. The frame
    // owns the box, and edit_box_ only points to it.
    if (edit_box_ != nullptr) {
        frame->delete_object(edit_box_);
        edit_box_ = nullptr;
    }
    // The preset is used twice, for the draw request and as a prefix of the initial text. Without
    // a GUI module it stays empty.
    std::u16string style;
    const gui_module_c* module = gui_module_c::instance();
    if (module != nullptr) module->resolve_text(style, u"nwg_editname_preset");
    draw_text_s request;
    request.frame = frame;
    request.text = style;
    request.width = static_cast<std::int32_t>(field->w);
    request.x = field->x;
    request.y = field->y;
    edit_box_ = gui_editbox_c::create("greypixel.png", request, true);
    edit_box_->set_name("nwg_edit_box");
    edit_box_->set_focus(true);
    edit_box_->set_max_chars(kMaxChars);
    // Stays empty when there is no language table; the box then starts with the style alone.
    std::u16string initial;
    if (module != nullptr && module->language_table() != nullptr) {
        servlib::lang_str_t built;
        // The parameter is literal text framed by the "ing_name_t" template,
        // never a label to look up.
        module->language_table()->build_text(built, servlib::lang_str_t(u"ing_name_t"),
                                             servlib::lang_str_t(text_param_.c_str()), true);
        initial.assign(built.c_str(), built.length());
    }
    edit_box_->set_initial_text(style + initial);
}

// Reads the entry and the callback before closing, because both go away with the form. Callback
// "rename" and entry "Bob" are sent as "rename/Bob" with "textok". The call comes last, so its
// handler runs with the pause lifted and this form closed. Without a UI nothing happens and the
// form stays.
void game_form_entertext_c::confirm() {
    const std::u16string entered = edit_box_ != nullptr ? edit_box_->get_text() : std::u16string();
    const std::string call = callback_ + "/" + ui_shell::narrow(entered);
    UI_Game_c* ui = generic_ui();
    if (ui == nullptr) return;
    ui->set_pause_flags(kEnterTextPause, false);
    close_self();  // the form is gone from here on
    ui->gcall("textok", call.c_str());
}

void game_form_entertext_c::cancel() {
    // Copied because the call is made after the form has closed. Unlike confirm, it sends the
    // callback name alone, without the entered text.
    const std::string call = callback_;
    UI_Game_c* ui = generic_ui();
    if (ui == nullptr) return;
    // Both ways out have to lift this pause, or the flag would outlast the form.
    ui->set_pause_flags(kEnterTextPause, false);
    close_self();
    ui->gcall("textcancel", call.c_str());
}

bool game_form_entertext_c::frame_event(control_events_e event, const char* control) {
    if (event == GUI_EVENT_CLICK && generic_is(control, "b_ok")) {
        confirm();
        return true;
    }
    if (event == GUI_EVENT_CLICK && generic_is(control, "b_cancel")) {
        cancel();
        return true;
    }
    return process_event(event, control);
}

// Enter and Escape are taken before the frame sees them and do the same as "b_ok" and "b_cancel".
// After either call only a constant is returned, as the form may be gone.
bool game_form_entertext_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (down && scan_code == kScanEnter) {
        confirm();
        return true;
    }
    if (down && scan_code == kScanEscape) {
        cancel();
        return true;
    }
    return route_to_frame(down, virtual_key);
}

// ---- hint ---------------------------------------------------------------------------------

game_form_hint_c::game_form_hint_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                   const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    placement_flags |= kPassive;
    refresh_tag_pictures(frame);
}

game_form_hint_c::~game_form_hint_c() {
    // Done in the destructor, so what was published for the logic unit is withdrawn however the
    // hint is closed.
    if (UI_Game_c* ui = generic_ui()) ui->publish_for_logic_unit(nullptr);
}

// Leaves out the base's pointer flags and cursor update: a hint that appears does not claim the
// pointer.
void game_form_hint_c::activate(std::int32_t mode) {
    if (mode == 1 && frame != nullptr) frame->set_active(true);
}

// Sets no cursor, so showing a hint leaves the current one alone.
std::int32_t game_form_hint_c::update_cursor(std::int32_t) { return 0; }

void game_form_hint_c::get_tag_picture(std::string& result, const char* control) {
    get_container_tag_picture(result, control, true);
}

// While arena_link holds a form, that form answers the tags in the hint's texts. The comparison
// with this stops the hint from calling itself without end; otherwise the base answers.
void game_form_hint_c::get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                                    const std::u16string& argument) {
    UI_Game_c* ui = generic_ui();
    game_form_c* battle = ui != nullptr ? ui->arena_link.get<game_form_c>() : nullptr;
    if (battle != nullptr && battle != this)
        battle->get_tag_text(result, control, tag, argument);
    else
        game_form_generic_c::get_tag_text(result, control, tag, argument);
}

bool game_form_hint_c::input(bool down, std::int32_t virtual_key, std::int32_t) {
    return route_to_frame(down, virtual_key);
}

bool game_form_hint_c::frame_event(control_events_e event, const char* control) {
    return process_event(event, control);
}

// ---- ibox ---------------------------------------------------------------------------------

game_form_infobox_c::game_form_infobox_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                         const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    refresh_tag_pictures(frame);
}

// Unlike the base it does not mark the pointer as over the form, but it still has the cursor
// updated.
void game_form_infobox_c::activate(std::int32_t mode) {
    if (mode == 1 && frame != nullptr) frame->set_active(true);
    update_cursor(0);
}

void game_form_infobox_c::get_tag_picture(std::string& result, const char* control) {
    get_container_tag_picture(result, control, true);
}

bool game_form_infobox_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    if (down && scan_code == kScanEscape) {
        close_self();
        return true;
    }
    return route_to_frame(down, virtual_key);
}

// Reports whether the pointer is over the frame without writing the form's or the UI's pointer
// flag, which the base version does.
bool game_form_infobox_c::hover() { return frame != nullptr && frame->update_hover(); }

// Events the frame did not consume end here as unhandled; they are not given to process_event.
bool game_form_infobox_c::frame_event(control_events_e, const char*) { return false; }

// ---- mb -----------------------------------------------------------------------------------

game_form_mb_c::game_form_mb_c(form_custom_processing_c* processor, const char* name, const char* kind,
                               const std::string& param, const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {}

game_form_mb_c::~game_form_mb_c() {
    // Clearing the flag in the destructor covers every way the box can close, so the UI is not
    // left with it set after the box is gone.
    if (UI_Game_c* ui = generic_ui()) ui->set_flag_bits(UI_Game_c::kQueuedBoxShowing, false);
}

std::int32_t game_form_mb_c::update_cursor(std::int32_t) { return update_cursor_exclusive(); }

bool game_form_mb_c::input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
    // Both keys are consumed even when the processor is not an mb_processing_c; in that case
    // nothing is pressed and the box stays.
    if (down && (scan_code == kScanEscape || scan_code == kScanEnter)) {
        // The listener may close this form: nothing of it is touched after.
        if (auto* box = dynamic_cast<mb_processing_c*>(processor())) {
            if (scan_code == kScanEnter)
                box->press_ok();
            else
                box->press_cancel();
        }
        return true;
    }
    if (down && virtual_key == kKeyF8 && !generic_modifier_held()) {
        // The top bit of the core's flags forbids the quick load from a message box. F8 is
        // consumed either way, and a missing core does not block it.
        const bool blocked = g_core != nullptr && (g_core->flags & 0x80000000u) != 0;
        if (!blocked)
            if (UI_Game_c* ui = generic_ui()) ui->do_quick_load();
        return true;
    }
    return route_to_frame(down, virtual_key);
}

bool game_form_mb_c::frame_event(control_events_e event, const char* control) { return process_event(event, control); }

// ---- popup menu ---------------------------------------------------------------------------

game_form_popup_menu_c::game_form_popup_menu_c(form_custom_processing_c* processor, const char* name,
                                               const char* kind, const std::string& param,
                                               const servlib::block_par_c* description)
    : game_form_generic_c(processor, name, kind, param, description) {
    refresh_tag_pictures(frame);
}

void game_form_popup_menu_c::get_tag_picture(std::string& result, const char* control) {
    get_container_tag_picture(result, control, true);
}

bool game_form_popup_menu_c::input(bool down, std::int32_t virtual_key, std::int32_t) {
    return route_to_frame(down, virtual_key);
}

bool game_form_popup_menu_c::frame_event(control_events_e event, const char* control) {
    // Closes the menu but returns false, so the event still counts as unhandled. The return must
    // follow at once, since process_event would work on a form that is gone.
    if (event == GUI_EVENT_MISSED) {
        close_self();
        return false;
    }
    return process_event(event, control);
}

// ---- registry -----------------------------------------------------------------------------

namespace {

// One factory body for the kinds that take whatever processor they are given. The new form belongs
// to the caller.
template <class Form>
game_form_c* make_generic(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description) {
    return new Form(processor, name, kind, param, description);
}

// The text-entry form takes only the text-entry carrier.
game_form_c* make_entertext(form_custom_processing_c* processor, const char* name, const char* kind,
                            const std::string& param, const servlib::block_par_c* description) {
    // This check is what permits the unchecked cast in the constructor. A null processor fails it
    // as well, so a text entry without its texts is fatal here.
    if (dynamic_cast<entertext_processing_c*>(processor) == nullptr)
        FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return new game_form_entertext_c(processor, name, kind, param, description);
}

}  // namespace

// Has to run before the registry is asked for one of these kinds. "entertext" has its own factory
// because it must check its carrier; the rest share the template.
void register_generic_forms() {
    game_form_registry::set_factory("dialog", &make_generic<game_form_dialog_c>);
    game_form_registry::set_factory("entertext", &make_entertext);
    game_form_registry::set_factory("hint", &make_generic<game_form_hint_c>);
    game_form_registry::set_factory("ibox", &make_generic<game_form_infobox_c>);
    game_form_registry::set_factory("mb", &make_generic<game_form_mb_c>);
    game_form_registry::set_factory("popup_menu", &make_generic<game_form_popup_menu_c>);
}
