/*
 * Holds the chosen add-on and session pair for a dialog, finds its entry in a borrowed list and
 * reports the pair through a callback; both processors here ignore Escape and Enter and delete
 * themselves when their form is destroyed.
 */
#include "game/ui/dprocessing/addons_processing.h"

#include "game/core/module_core.h"

bool str_pair_equal(const addon_choice& a, const addon_choice& b) {
    return a.addon == b.addon && a.session == b.session;
}

addons_processing_c::addons_processing_c(addon_list_t* list, const addon_choice& current, confirm_t main_menu)
    : current_(current), list_(list), main_menu_(std::move(main_menu)) {
    ignore_escape = ignore_enter = true;
    if (list_ != nullptr && g_core != nullptr) g_core->count_addon_saves(*list_);
}

bool addons_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) delete this;
    return true;
}

// The list is only pointed to, so it must outlive this processor. Session and add-on both have to
// match; otherwise the result is null.
addon_desc_c* addons_processing_c::find_current() const {
    if (list_ == nullptr) return nullptr;
    for (const auto& entry : *list_)
        if (entry != nullptr && str_pair_equal({entry->session, entry->addon}, current_)) return entry.get();
    return nullptr;
}

void addons_processing_c::update_addons_button_text() {
    if (main_menu_) main_menu_(current_);
}

save_processing_c::save_processing_c() { ignore_escape = ignore_enter = true; }

bool save_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) delete this;
    return true;
}
