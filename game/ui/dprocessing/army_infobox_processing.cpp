#include "game/ui/dprocessing/army_infobox_processing.h"

#include "game/logic/logic_unit.h"

army_infobox_processing_c::army_infobox_processing_c(logic_unit_c* unit, bool as_hint)
    : unit_(unit), as_hint_(as_hint) {}

form_custom_processing_c* army_infobox_processing_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

bool army_infobox_processing_c::on_close(std::int32_t reason) {
    if (reason == game_form_c::kCloseDestroyed) release();  // the form's reference; may be the last
    return true;
}

servlib::storage_wstr_t army_infobox_processing_c::text(const char* tag) {
    (void)tag;
    return {};
}

logic_unit_c* army_infobox_processing_c::unit() const { return unit_.get<logic_unit_c>(); }
