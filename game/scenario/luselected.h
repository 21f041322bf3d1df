// luselected_s: a unit selector text resolved against a check or execution
// context: "$self", "$send", "$hero", "$tz", "$spwn", "$bye$<embryo>",
// "$all" (every unit: no single one), any other "$" text (no unit), or a
// unit id.
#pragma once

#include "game/scenario/condition_ctx.h"

#include "engine/servlib/storage/storage.h"

struct luselected_s {
    servlib::storage_name_t text{"$self"};

    // The selected unit or null; single is false only for "$all".
    logic_unit_c* get_lu(bool* single, const condition_ctx_s& context) const;
    // From a storage item's text; no item: "$self".
    void load(const servlib::storage_item_base_c* item);
    // A text item under the key.
    void save(servlib::storage_folder_c& folder, const char* key) const;
};
