// The game UI's forms as the rule side reaches them: a form shown by the
// game shell, the conversation form's handle, and the base of the dialog
// processors attached to forms. The screens implement the forms; the rule
// side implements processors (the conversation's is chat_processing_c).
//
// This header names no gui header: what touches frames (the form's frame,
// the full constructor that reads the hint style, the layout look-ups)
// lives with the game shell in game/ui.
//
// Other names: bring_to_front is also called bring_to_top, tick takt, input
// on_input, enable_control set_control_enabled, hover update_hover (and
// refresh_hover, re-running the frame's hover pass),
// frame_rebuilt on_frame_rebuilt.
#pragma once

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class form_custom_processing_c;
class form_effect_manager_c;
class gui_frame_c;
class gui_frameobject_c;
struct hint_descriptor_s;

namespace servlib {
class block_par_c;
class storage_folder_c;
}  // namespace servlib

// The control events a form's frame reports (gui_frameobject.h's
// control_events_e carried as a number).
using form_event_t = std::int32_t;

// An open form. Holders keep a servlib::hook_s on it: the hook clears when
// the form is destroyed.
class game_form_c;
// How forms play their screen effects: the game UI installs the player
// (the effect managers live with the gui); null drops the effects.
using screen_effect_player_t = void (*)(game_form_c& form, const char* effect, const char* control);
void set_screen_effect_player(screen_effect_player_t player);

// The controls a processor adds to its form's frame at run time, kept so
// that it can remove them again (the frame owns them).
using control_list = std::vector<gui_frameobject_c*>;
// Empties such a list; a list that grew past its first 32 entries gives its
// buffer back and starts again with room for 32.
inline void control_list_reset(control_list& list) {
    if (list.capacity() == 32) {
        list.clear();
        return;
    }
    control_list().swap(list);
    list.reserve(32);
}

// Reasons a form closes for: confirmed ("b_ok", Enter), cancelled
// ("b_cancel"; also the processor asking), Escape, and destroyed (or its
// creation failed). No form passes close_auto: a caller running a processor
// without any form closes it with it directly.
enum close_reason_e : std::int32_t {
    close_ok = 0,
    close_cancel = 1,
    close_escape = 2,
    close_destroyed = 3,
    close_auto = 4,
};

class game_form_c : public servlib::hook_target_c {
public:
    // The form's frame (a gui_frame_c of game/ui), owned by the form.
    class super_frame_c;

    // Placement bits: below the owner, above the owner, passive (never the
    // top form), pointer over the form, keep on top, overlay.
    static constexpr std::uint32_t kPlaceUnder = 0x1;
    static constexpr std::uint32_t kPlaceAbove = 0x2;
    static constexpr std::uint32_t kPassive = 0x4;
    static constexpr std::uint32_t kPointerOver = 0x8;
    static constexpr std::uint32_t kKeepOnTop = 0x10;
    static constexpr std::uint32_t kOverlay = 0x20;

    // A bare form (ports and tests): no name, no description.
    game_form_c() = default;
    // What every form class calls (defined with the shell, game/ui): the
    // description's "under"/"above" give the owner and placement, its
    // "hint_descriptor" (else "ui_default") the hint style.
    game_form_c(const char* name, const char* kind, const std::string& param, const servlib::block_par_c* description,
                std::uint32_t mode_word);
    game_form_c(const game_form_c&) = delete;
    game_form_c& operator=(const game_form_c&) = delete;
    // Forgets the form's held keys, closes the linked processor with reason
    // 3 and clears every hook on the form. Classes destroy their frame first.
    ~game_form_c() override;

    // ---- slots --------------------------------------------------------------------------
    virtual gui_frame_c* get_frame() { return nullptr; }
    // 1 activate, 2 and 3 the game UI's activation walks.
    virtual void activate(std::int32_t mode) { (void)mode; }
    // The draw pass (after the world).
    virtual void update() {}
    virtual void tick() {}
    virtual void bring_to_front() {}
    virtual void refresh_pending() {}
    // 2: the form set the cursor; 1: ask again in the second round; 0: leave it.
    virtual std::int32_t update_cursor(std::int32_t round) {
        (void)round;
        return 0;
    }
    virtual void create_frame(const char* layout) { (void)layout; }
    // "unknown_picture.png".
    virtual void get_tag_picture(std::string& result, const char* control);
    // "?tag?" + tag + "?".
    virtual void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                              const std::u16string& argument);
    virtual void enable_control(const char* control, bool enable) { (void)control, (void)enable; }
    virtual gui_frameobject_c* find_control(const char* control) {
        (void)control;
        return nullptr;
    }
    virtual void set_open_args(std::int32_t a, std::int32_t b) { (void)a, (void)b; }
    virtual bool save_state(servlib::storage_folder_c& folder) {
        (void)folder;
        return true;
    }
    virtual bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) {
        (void)down, (void)virtual_key, (void)scan_code;
        return false;
    }
    virtual bool hover() { return false; }
    // Plays a short screen effect (a hero value's gain or loss) at the
    // centre of the named control of the form's frame after the effect's
    // "delay", through the installed screen-effect player; nothing without
    // one, a frame, effects or such a control.
    virtual void play_screen_effect(const char* effect, const char* control);

    // The description name the form was opened by ("chat", "map").
    virtual const char* description_name() const { return description_name_.c_str(); }
    // True without a processor, else the processor's on_close(reason); when
    // it agrees (and the reason is not close_destroyed) the game UI closes
    // the form.
    virtual bool query_close(close_reason_e reason);

    // ---- the processor and control scripts ---------------------------------------------
    // Null: nothing. Else the processor's link(form); a non-null answer
    // replaces any earlier processor.
    void attach_processing(form_custom_processing_c* processor);
    form_custom_processing_c* processor() const;
    // False without a processor, else the processor's event.
    bool process_event(form_event_t event, const char* control);
    // Stores or replaces the control's binding; always true.
    bool set_control_script(const char* control, const char* script);
    // The binding of a control, or null.
    const std::string* control_script(const char* control) const;
    // Shows or hides the named object of the form's frame; false without a
    // frame or such an object. (Defined with the shell, game/ui.)
    bool set_control_visible(const char* control, bool visible);

    const std::string& class_key() const { return class_key_; }
    // Refreshes, in order, every control named in pending_refresh on the
    // frame (the shared periodic operation), then empties the list.
    // (Defined with the shell, game/ui.)
    void refresh_queued_controls(gui_frame_c* frame);
    // Moves the form's frame so that the centre of its bounds lies at half
    // the GUI width and 0.45 of its height, each rounded to the nearest
    // whole unit (a dialog a little above the middle). Nothing without a
    // frame. (Defined with the shell, game/ui.)
    static void center_on_screen(game_form_c& form);
    // The vertical shift a named form applies when it centres itself, at
    // the GUI's virtual resolution: a fixed table for 1280 x 960,
    // 1280 x 1024 and 1680 x 1050; 0 for other names and resolutions.
    // (Defined with the shell, game/ui.)
    static std::int32_t get_resolution_offset(const char* form_name);
    // The tags every form answers before its own (defined with the shell,
    // game/ui): "var" and "lab" (a unit's variable and its label tag) and
    // "itm" (an item's field) for a control, "custom" "gamedate" and
    // "gametime", and any three-letter tag from the info container
    // registered under it. False: not one of them.
    static bool resolve_builtin_tag(std::u16string& result, const char* form_name, const char* form_param,
                                    const char* control, const std::u16string& tag, const std::u16string& argument);

    // ---- fields -----------------------------------------------------------------------
    std::string param;
    std::uint32_t mode_word = 0;
    // The hint style (shared so that this header needs no gui header).
    std::shared_ptr<hint_descriptor_s> hint;
    std::int32_t group_index = -1;
    std::string owner_name;
    std::map<std::string, std::string> control_scripts;
    std::vector<std::string> pending_refresh;
    std::uint32_t placement_flags = 0;
    super_frame_c* frame = nullptr;
    // The form's screen effects (game/ui); the full constructor makes it,
    // shared so that this header needs no gui header.
    std::shared_ptr<form_effect_manager_c> effects;

protected:
    std::string class_key_;
    std::string description_name_;

private:
    servlib::hook_s dialog_processor_;
};

// The conversation form ("chat"): the processor keeps its face and name
// controls, clears what it showed and hands it the lines to show: first the
// speech, then answers "<i>.<j>/<text>" (dialog i, answer j), which the form
// turns into entries that choose that answer.
class game_form_chat_c : public game_form_c {
public:
    using game_form_c::game_form_c;
    // Adds the control name to the form's kept controls unless present.
    virtual void keep_control(const char* name) = 0;
    // Removes the run-time content (lines and entries) the form shows.
    virtual void clear_content() = 0;
    virtual void take_lines(std::vector<std::u16string> lines) = 0;
};

// A dialog processor attached to a form: the form links itself to it (the
// processor answers what to link to, taking a reference when it counts
// them), starts it, and closes it with a reason; a form being destroyed
// closes it with close_destroyed. Every form linked to it holds a hook on
// it, cleared when the processor dies.
class form_custom_processing_c : public servlib::hook_target_c {
public:
    ~form_custom_processing_c() override = default;
    // Whether the form may close; always called once with close_destroyed
    // when the form goes.
    virtual bool on_close(close_reason_e reason) = 0;
    // A control event of the form; true when handled.
    virtual bool event(game_form_c& form, form_event_t event, const char* control) {
        (void)form, (void)event, (void)control;
        return false;
    }
    virtual void start(game_form_c& form) = 0;
    // A dialog form built a new frame.
    virtual void frame_rebuilt(game_form_c& form) { (void)form; }
    virtual void tick() {}
    // The processor the form is to link to (null: none). A processor refused
    // before any form exists is linked to null and closed with reason 3, so a
    // counted processor takes and gives back the one reference.
    virtual form_custom_processing_c* link(game_form_c* form) {
        (void)form;
        return this;
    }
    // Whether the processor drives a hint form (opening any form closes
    // those).
    virtual bool is_hint() const { return false; }
    virtual bool is_escape_ignored() const { return ignore_escape; }
    virtual bool is_enter_ignored() const { return ignore_enter; }

    bool ignore_escape = true;
    bool ignore_enter = true;
};

// Closes a processor that no form took (the form was open already, its
// description or class is missing): linked to no form, then on_close(close_destroyed).
void close_unused_processor(form_custom_processing_c* processor);

// The processor of the "entertext" form: it carries the three texts a
// script gave (Game.EnterText) to the form, which reads them. It counts its
// references: the maker's, and the form's once linked; the last release
// deletes it.
class entertext_processing_c final : public form_custom_processing_c {
public:
    entertext_processing_c(std::string first, std::string second, std::string third)
        : texts{std::move(first), std::move(second), std::move(third)} {}
    // close_destroyed drops the form's reference; always true.
    bool on_close(close_reason_e reason) override {
        if (reason == close_destroyed) release();
        return true;
    }
    void start(game_form_c&) override {}
    form_custom_processing_c* link(game_form_c*) override {
        ++references_;
        return this;
    }
    void release() {
        if (--references_ == 0) delete this;
    }
    std::uint32_t references() const { return references_; }

    std::string texts[3];
    // Both set by the maker.
    bool first_flag = true;
    bool second_flag = true;

private:
    ~entertext_processing_c() override = default;
    std::uint32_t references_ = 1;
};
