/*
 * Without an installed port, a unit's traps are kept as a plain copy of the folder they were read
 * from, so load followed by save gives the same items back. The accessor returns the installed
 * port, or one shared default.
 */
#include "game/logic/unit_traps.h"

namespace {

unit_traps_port_c* g_port = nullptr;

// What a unit holds without the scenario: its traps' stored form.
class stored_unit_traps_c final : public unit_traps_c {
public:
    servlib::storage_folder_c form;
};

}  // namespace

std::unique_ptr<unit_traps_c> unit_traps_port_c::load(logic_unit_c&, const servlib::storage_folder_c& folder,
                                                      std::unique_ptr<unit_traps_c>) {
    auto stored = std::make_unique<stored_unit_traps_c>();
    stored->form.copy_from(folder);
    return stored;
}

bool unit_traps_port_c::save(const unit_traps_c& traps, servlib::storage_folder_c& folder) {
    const auto* stored = dynamic_cast<const stored_unit_traps_c*>(&traps);
    // A list made by another port fails the cast: nothing is written and the answer is false.
    if (stored == nullptr) return false;
    folder.copy_from(stored->form);
    // Include markers carry the reference bit (16) in their "flags".
    for (std::uint32_t i = 0; i < stored->form.count(); ++i) {
        const auto* trap = dynamic_cast<const servlib::storage_folder_c*>(stored->form.get(i));
        // Flags 48 (32 + 16) pass, 32 alone does not; one hit is enough.
        if (trap != nullptr && (trap->get_uint("flags", 0) & 16u) != 0) return true;
    }
    return false;
}

bool unit_traps_port_c::has_traps(const unit_traps_c& traps) {
    const auto* stored = dynamic_cast<const stored_unit_traps_c*>(&traps);
    return stored != nullptr && stored->form.count() > 0;
}

unit_traps_port_c& unit_traps_port() {
    static unit_traps_port_c none;
    return g_port != nullptr ? *g_port : none;
}

// The pointer is not owned here, so the port must outlive its installation.
void set_unit_traps_port(unit_traps_port_c* port) { g_port = port; }
