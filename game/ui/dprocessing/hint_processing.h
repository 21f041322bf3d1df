// The least of two dialog processors the shell tests for by type: the hint
// form's processor (opening any form removes the forms it drives) and the
// processors whose forms show a unit's inventory and body slots (the game
// UI's request pass has them rebuilt).
#pragma once

#include "game/core/form_processing.h"

// A hint's request record: the text and style the hint form shows.
struct hint_request_s {
    std::u16string text;
    std::string style;
};

class hint_processing_c : public form_custom_processing_c {
public:
    hint_processing_c() {
        escape_blocked = false;
        confirm_blocked = false;
    }
    // A hint form closes for any reason.
    bool on_close(std::int32_t reason) override {
        (void)reason;
        return true;
    }
    void start(game_form_c& form) override { (void)form; }
    bool is_hint() const override { return true; }

    hint_request_s request;
};

class hero_processing_invalidation_c : public form_custom_processing_c {
public:
    virtual void rebuild_rucksack() = 0;
    virtual void rebuild_body_slots() = 0;
};
