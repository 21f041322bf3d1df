// The visa selector ("visa"): a battle dialog with one button per realm.
// The hero's skill "edda" unlocks the realms; a chosen realm runs its
// battle script function and closes the selector, and pointing at a realm
// shows its hint. The opener sets the game UI's pause bit 0x100; the
// selector clears it when it closes.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <array>
#include <cstdint>
#include <string>

class location_arena_data_c;

class game_form_visa_c final : public front_form_c {
public:
    static constexpr std::uint32_t kModalPause = 0x100;
    // The realm buttons and the "edda" level that unlocks each.
    struct realm_s {
        const char* control;
        std::int32_t level;
    };
    static const std::array<realm_s, 9> kRealms;

    game_form_visa_c(form_custom_processing_c* processor, const char* name, const char* kind,
                     const std::string& param, const servlib::block_par_c* description);

    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    bool input(bool down, std::int32_t key, std::int32_t scan) override;
    bool frame_event(control_events_e event, const char* control) override;

    // The realm's script function under the hero's (else a temporary
    // unit's) logic context, an empty unit context and an attack context of
    // the battle; then the pause bit goes and the selector closes. Nothing
    // when the processor refuses closing.
    bool run_realm(const char* realm);
    // The battle the realms' functions see (set by the opener).
    location_arena_data_c* battle_data = nullptr;

private:
    void show_realm_hint(const char* realm);
    void finish();
};

void register_visa_form();
