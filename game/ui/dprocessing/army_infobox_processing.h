// The army tooltip of the adventure map: the processor of the forms
// "army_info" and "army_hint" and the info container "ari" of their texts.
// So far it keeps the army's logic unit (weakly) and whether it shows as a
// hint; the tooltip's layout (title, hero panel, unit grid) and its tags are
// built on top of this. The form's link and close take and give back one
// reference, the container registry holds another.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"

class logic_unit_c;

class army_infobox_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    army_infobox_processing_c(logic_unit_c* unit, bool as_hint);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 3 (the form goes) gives back the form's reference; always true.
    bool on_close(std::int32_t reason) override;
    void start(game_form_c& form) override { (void)form; }
    // No tag has a text yet: every one answers empty.
    servlib::storage_wstr_t text(const char* tag) override;

    // The unit, null once it is gone.
    logic_unit_c* unit() const;
    bool as_hint() const { return as_hint_; }

private:
    servlib::hook_s unit_;
    bool as_hint_ = false;
};
