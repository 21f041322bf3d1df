// The six generic forms: they show a layout and leave the logic to their
// dialog processor or to a script. The ok/cancel dialog ("dialog"), the
// text-entry box ("entertext", Lua's EnterText), the hint popup ("hint"),
// the information box ("ibox"), the message box ("mb") and the popup menu
// ("popup_menu"). Each builds its frame from its description's layout and
// handles the frame's control events and the keys its own way.
#pragma once

#include "game/ui/forms/super_frame.h"

#include <cstdint>
#include <string>

class gui_editbox_c;

// What the six share: the frame (its events come back to frame_event), the
// cursor, control lookup, hover and the periodic refresh.
class game_form_generic_c : public game_form_c {
public:
    // Virtual keys and scan codes the forms read.
    static constexpr std::int32_t kScanEscape = 1;
    static constexpr std::int32_t kScanEnter = 28;
    static constexpr std::int32_t kKeyF8 = 119;

    ~game_form_generic_c() override;
    gui_frame_c* get_frame() override;
    // Mode 1 activates the frame; then the pointer counts as over the form
    // and the cursor is asked for.
    void activate(std::int32_t mode) override;
    void refresh_pending() override { refresh_queued_controls(frame); }
    // The frame to the front of the frame list (behind topmost frames).
    void bring_to_front() override {
        if (frame != nullptr) frame->bring_to_front();
    }
    // The frame of the new layout replaces the old one and is activated.
    void create_frame(const char* layout) override;
    // Fatal for a control that is not there.
    void enable_control(const char* control, bool enable) override;
    gui_frameobject_c* find_control(const char* control) override;
    // The frame's hover pass: over one of its objects sets the form's
    // pointer-over bit and the UI's; else clears both.
    bool hover() override;

    // The frame's events after the control scripts declined them.
    virtual bool frame_event(control_events_e event, const char* control);
    // The frame's mouse-button routing with the key.
    bool route_to_frame(bool down, std::int32_t key);

protected:
    game_form_generic_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    // A screen whose layouts build into a frame class of its own.
    using frame_maker_fn = super_frame_c* (*)(game_form_generic_c* owner, const char* layout);
    game_form_generic_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description, frame_maker_fn maker);
    // Builds the frame from the layout file (no frame without one).
    void build_frame(const std::string& layout);
    // The cursor: "uiarrow" (or "nothing" while the pointer is not over the
    // form) and 2; or "uiarrow" over the form, 2, else 0.
    std::int32_t update_cursor_exclusive();
    std::int32_t cursor_when_over();
    // The picture of a control named by a container's tag and a picture
    // tag; logged: a missing container is reported.
    void get_container_tag_picture(std::string& result, const char* control, bool logged);
    // Closes this form by its name (the form is gone afterwards).
    void close_self();
    // Shift, Ctrl or Alt held.
    static bool modifier_held();

private:
    frame_maker_fn frame_maker_ = nullptr;
};

// A front-end screen that shows its own texts: it answers no tag texts or
// pictures, and every control it looks up must be in its layout (the fatal
// lookup of front_screen::require_control).
class front_form_c : public game_form_generic_c {
public:
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    void get_tag_text(std::u16string& result, const char*, const std::u16string&, const std::u16string&) override {
        result.clear();
    }
    gui_frameobject_c* find_control(const char* control) override;

protected:
    using game_form_generic_c::game_form_generic_c;
};

// The frame of a generic form: the control scripts first, then the form's
// frame_event; nothing once it has lost its form. Screens whose frames do
// more derive from it.
class generic_form_frame_c : public game_form_c::super_frame_c {
public:
    generic_form_frame_c(game_form_generic_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    bool handle_event(control_events_e event, const char* control_name) override;
};

class game_form_dialog_c final : public game_form_generic_c {
public:
    game_form_dialog_c(form_custom_processing_c* processor, const char* name, const char* kind,
                       const std::string& param, const servlib::block_par_c* description);
    void tick() override;
    std::int32_t update_cursor(std::int32_t round) override;
    void create_frame(const char* layout) override;
    void get_tag_picture(std::string& result, const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

private:
    // query_close with the reason (which closes the form when it agrees).
    void try_close(close_reason_e reason);
};

class game_form_entertext_c final : public game_form_generic_c {
public:
    static constexpr std::int32_t kMaxChars = 25;
    static constexpr std::uint32_t kEnterTextPause = 0x100;
    game_form_entertext_c(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description);
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void create_frame(const char* layout) override;
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    gui_editbox_c* edit_box() const { return edit_box_; }
    const std::u16string& title() const { return title_; }
    const std::u16string& text_param() const { return text_param_; }
    const std::string& callback() const { return callback_; }

private:
    void build_edit_box();
    void confirm();
    void cancel();

    std::u16string title_;
    std::u16string text_param_;
    std::string callback_;
    gui_editbox_c* edit_box_ = nullptr;  // owned through the frame
};

class game_form_hint_c final : public game_form_generic_c {
public:
    game_form_hint_c(form_custom_processing_c* processor, const char* name, const char* kind,
                     const std::string& param, const servlib::block_par_c* description);
    // Publishes an empty text generator.
    ~game_form_hint_c() override;
    void activate(std::int32_t mode) override;
    std::int32_t update_cursor(std::int32_t round) override;
    void get_tag_picture(std::string& result, const char* control) override;
    // The battle screen's answer while there is one.
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;
};

class game_form_infobox_c final : public game_form_generic_c {
public:
    game_form_infobox_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    void activate(std::int32_t mode) override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_picture(std::string& result, const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool hover() override;
    bool frame_event(control_events_e event, const char* control) override;
};

class game_form_mb_c : public game_form_generic_c {
public:
    game_form_mb_c(form_custom_processing_c* processor, const char* name, const char* kind,
                   const std::string& param, const servlib::block_par_c* description);
    // Clears the UI's queued-box bit, so the next queued box may come.
    ~game_form_mb_c() override;
    std::int32_t update_cursor(std::int32_t round) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;
};

class game_form_popup_menu_c final : public game_form_generic_c {
public:
    game_form_popup_menu_c(form_custom_processing_c* processor, const char* name, const char* kind,
                           const std::string& param, const servlib::block_par_c* description);
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_picture(std::string& result, const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;
};

// Fills the registry slots of the six.
void register_generic_forms();
