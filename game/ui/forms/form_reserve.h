// The army reserve ("reserve"): a small panel over the adventure-map screen,
// opened by its "reserve_open" button, showing the two reserve stacks of the
// hero's army (army slots 6 and 7). Moves, splits and unit looks are the map
// screen's army panel's: the reserve forwards its clicks to it as "hub_6"
// and "hub_7", and the panel tells the reserve of every army change until
// the reserve is destroyed.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/hero_army.h"

#include <cstdint>
#include <string>

class game_form_map_c;

class game_form_reserve_c final : public game_form_generic_c, public army_callback_c {
public:
    class fr_c;

    game_form_reserve_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    // Unhooks the army panel first, so no later army change reaches it.
    ~game_form_reserve_c() override;

    void activate(std::int32_t mode) override;
    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void create_frame(const char* layout) override;
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    // Fatal for a missing control.
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t key, std::int32_t) override { return route_to_frame(down, key); }
    bool frame_event(control_events_e event, const char* control) override;

    void on_army_changed() override { refresh_slots(); }

    // Beside the map's "reserve_open": the split buttons and "reserve_open"
    // hidden, the frame at "reserve_open" - (326, 29). Without a map screen
    // (logged once) nothing happens.
    void attach_to_map();
    void refresh_slots();
    // "join_army_to_reserve" (joined) or "buying_army_to_reserve" at the
    // centre of "reserve_unit_<n>".
    void play_arrival_effect(std::int32_t position, bool joined);
    std::int32_t selected_slot() const { return selected_slot_; }
    // The map screen's army panel the reserve works through (null before
    // attach_to_map found one).
    common_hero_army_c* army_panel() const { return panel_; }

private:
    static game_form_map_c* map_screen();
    bool forward(std::int32_t event, const char* name);

    common_hero_army_c* panel_ = nullptr;
    servlib::hook_s map_;
    std::int32_t selected_slot_ = 0;
};

// Fills the registry slot of "reserve".
void register_reserve_form();
