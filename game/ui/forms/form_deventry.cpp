/*
 * Lets the user pick a location from a category and starts the game there. The nested frame
 * handles the lists: a click on a category fills the locations, a click on a location reveals
 * "run", and a click on "run" reveals "loading". While "loading" shows, update counts frames and
 * then writes the chosen name into the form, whose tick hands it to game_start. The alpha of "run"
 * and "loading" is the state that carries this sequence from one step to the next.
 */
#include "game/ui/forms/form_deventry.h"

#include "game/ui/forms/form_bigmap.h"
#include "game/ui/forms/form_loading.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_text.h"

#include "engine/qvt/frames/frame_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/text/servlang.h"
#include "engine/servlib/text/str.h"
#include "game/core/module_core.h"
#include "game/session/session_desc.h"

#include <cstring>

namespace {

// The list is required: a missing control, or one of another type, is a fatal error here and not a
// null pointer later.
FrameTextList_c* entry_list(Frame_c& frame, const char* name) {
    auto* list = dynamic_cast<FrameTextList_c*>(frame.find_object(name, true));
    if (list == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return list;
}

// The top byte of the colour is the alpha, so any value above 0 counts as shown.
bool entry_shown(const FrameObject_c& object) { return (object.colour() >> 24) != 0; }

// The selected category, or none for "UNCATEGORIZED" (and no selection).
std::string entry_category(const FrameTextList_c& cats, bool& none) {
    char text[256] = {};
    cats.get_selected_text(text);
    none = std::strcmp(text, game_form_deventry_c::kUncategorized) == 0;
    return text;
}

}  // namespace

// ---- frame ----------------------------------------------------------------------------------

game_form_deventry_c::fr_c::fr_c(game_form_deventry_c& form, const char* layout)
    : Frame_c(layout, true), form_(form) {
    // The form's desc_ must exist before this runs, since the categories are read from it below.
    // "run" and "loading" start at alpha 0, so the first click sequence begins from the hidden
    // state.
    cats_ = entry_list(*this, "cats");
    locations_ = entry_list(*this, "locations");
    run_ = find_object("run", true);
    loading_ = find_object("loading", true);
    run_->set_alpha(0);
    loading_->set_alpha(0);
    const session_desc_c& desc = *form_.desc_;
    for (std::uint32_t i = 0; i < desc.category_count(); ++i) cats_->add_line(desc.get_category(i).c_str(), 0);
    cats_->add_line(kUncategorized, 0);
    set_flags(kAllOn);
}

void game_form_deventry_c::fr_c::fill_locations() {
    locations_->clear();
    if (cats_->get_selected() < 0) return;
    bool none = false;
    const std::string category = entry_category(*cats_, none);
    // A null key stands for the uncategorized line. Otherwise key points into category, which
    // therefore has to live until the loop ends.
    const char* key = none ? nullptr : category.c_str();
    const session_desc_c& desc = *form_.desc_;
    const std::uint32_t count = desc.count_locations(key);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = desc.get_location(i, key).c_str();
        std::u16string text;
        // The label is looked up with the name as the description spells it, before it is lowered.
        // "Camp_A" labelled "Old camp" is listed as "Old camp (camp_a)".
        const std::string shown = label_text_of_cname(name.c_str(), text) ? ui_shell::narrow(text) : "<no name>";
        servlib::str_lower(name.data(), static_cast<std::uint32_t>(name.size()));
        // The line carries its index within this category, not a global one. update passes it back
        // to get_location with the same kind of key, so the start uses the description's own
        // spelling and not the lowered text.
        locations_->add_line((shown + " (" + name + ")").c_str(), static_cast<std::int32_t>(i));
    }
}

bool game_form_deventry_c::fr_c::on_click(const char* name) {
    // Whether "run" showed before this click hid it.
    const bool run_was_shown = entry_shown(*run_);
    // Every click hides "run" first; only a click on "locations" with a line selected brings it
    // back. A click on "run" therefore counts once, and not at all while it is hidden.
    run_->set_alpha(0);
    if (name == nullptr) return false;
    if (std::strcmp(name, "cats") == 0) {
        fill_locations();
        return true;
    }
    if (std::strcmp(name, "locations") == 0) {
        if (locations_->get_selected() >= 0) run_->set_alpha(255);
        return true;
    }
    if (std::strcmp(name, "run") == 0 && run_was_shown) loading_->set_alpha(255);
    return false;
}

void game_form_deventry_c::fr_c::update(double dt) {
    // With a start already pending the frame clears its flags and skips its normal update; the
    // form's tick does the rest.
    if (form_.pending_start_) {
        set_flags(0);
        return;
    }
    std::int32_t& counter = wait_counter();
    if (loading_->alpha() != 0) {
        // The choice is made on the update after kLoadingFrames counted ones, so "loading" has
        // been up for that long before the game starts.
        if (++counter > kLoadingFrames) {
            const std::int32_t index = locations_->get_selected_data();
            bool none = false;
            const std::string category = entry_category(*cats_, none);
            // A negative index is taken as 0, the first location of the category. The name only
            // goes into chosen_ here; starting the game is left to the form's tick, outside the
            // frame's own update.
            form_.chosen_ = form_.desc_->get_location(static_cast<std::uint32_t>(index < 0 ? 0 : index),
                                                      none ? nullptr : category.c_str())
                                .c_str();
            counter = 0;
        }
    } else {
        // The counter is one static shared by every instance of the screen, so it is set back
        // whenever "loading" is hidden and the next wait counts from 0.
        counter = 0;
    }
    Frame_c::update(dt);
}

// ---- form -----------------------------------------------------------------------------------

std::int32_t& game_form_deventry_c::wait_counter() {
    static std::int32_t counter = 0;
    return counter;
}

game_form_deventry_c::game_form_deventry_c(form_custom_processing_c* processor, const char* name, const char* kind,
                                           const std::string& param, const servlib::block_par_c* description)
    : game_form_c(name, kind, param, description, game_form_registry::mode_word_of("dentry")),
      desc_(std::make_unique<session_desc_c>()) {
    // desc_ is created in the initialiser list, ahead of this call, because the frame's
    // constructor reads the categories from it.
    build(form_layout_file(description).c_str());
    attach_processing(processor);
}

// The frame refers back to the form and reads its desc_, so it goes while the members are still
// alive.
game_form_deventry_c::~game_form_deventry_c() { frame_.reset(); }

void game_form_deventry_c::build(const char* layout) {
    // The old frame is gone before the new one is made. A null or empty layout leaves no frame,
    // which is why the other methods test frame_ first.
    frame_.reset();
    if (layout != nullptr && layout[0] != '\0') frame_ = std::make_unique<fr_c>(*this, layout);
}

void game_form_deventry_c::activate(std::int32_t mode) {
    if (mode == 1 && frame_) frame_->set_active(true);
}

void game_form_deventry_c::bring_to_front() {
    if (frame_) frame_->bring_to_front();
}

void game_form_deventry_c::create_frame(const char* layout) {
    build(layout);
    if (frame_) frame_->set_active(true);
}

void game_form_deventry_c::get_tag_picture(std::string& result, const char* control) {
    game_form_c::get_tag_picture(result, control);
}

void game_form_deventry_c::tick() {
    UI_Game_c* ui = game_ui();
    // Without the game UI nothing is consumed: a chosen or pending location waits for a later
    // tick.
    if (ui == nullptr) return;
    // The location is taken before the start, which may leave this screen
    // open: a second tick starts nothing.
    if (!chosen_.empty()) {
        // Moved into a local, so the name passed to game_start does not depend on the form's
        // members during the call.
        const std::string location = std::move(chosen_);
        chosen_.clear();
        ui->game_start(settings_, location.c_str());
        return;
    }
    // Reached only when no choice was made in the list, so a pending start waits one more tick if
    // both are set. The frame is deactivated before the game starts.
    if (pending_start_) {
        const std::string location = std::move(*pending_start_);
        pending_start_.reset();
        if (frame_) frame_->set_active(false);
        ui->game_start(settings_, location.c_str());
    }
}

bool game_form_deventry_c::input(bool down, std::int32_t, std::int32_t scan_code) {
    // Scan code 1 is Escape on a PC keyboard. Only the press closes the screen; the release and
    // all other keys are reported as not handled.
    if (!down || scan_code != 1) return false;
    const std::string name = description_name();
    if (UI_Game_c* ui = game_ui()) ui->close_form(name.c_str());
    return true;
}

namespace {

game_form_c* make_deventry(form_custom_processing_c* processor, const char* name, const char* kind,
                           const std::string& param, const servlib::block_par_c* description) {
    return new game_form_deventry_c(processor, name, kind, param, description);
}

}  // namespace

void register_shell_forms() {
    game_form_registry::set_factory("dentry", &make_deventry);
    register_loading_form();
}
