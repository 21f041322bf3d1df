// The achievements book ("achievements"): an open book of two pages whose
// entries its page processor (achievement_processing_c) builds; the screen
// owns the book itself: the grey backdrop, the keys and the page turn
// (page_turn_c with the achievements' page background; the arriving
// entries wait switched off). The game stays paused while it is open.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/page_turn.h"

#include <cstdint>
#include <string>
#include <vector>

class achievement_processing_c;

class game_form_achievements_c final : public game_form_generic_c {
public:
    static constexpr std::uint32_t kBookPause = 0x1;
    // Scan codes of J and C; the arrow and modifier virtual keys.
    static constexpr std::int32_t kScanJ = 36;
    static constexpr std::int32_t kScanC = 46;
    static constexpr std::int32_t kKeyLeft = 37;
    static constexpr std::int32_t kKeyRight = 39;
    static constexpr std::int32_t kKeyShift = 16;
    static constexpr std::int32_t kKeyControl = 17;

    game_form_achievements_c(form_custom_processing_c* processor, const char* name, const char* kind,
                             const std::string& param, const servlib::block_par_c* description);
    // The sheets and their texture go first, then the frame; the pause ends.
    ~game_form_achievements_c() override;

    void activate(std::int32_t mode) override;
    // Drives a running page turn.
    void update() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    // Fatal for a control the layout lacks.
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    // "b_cancel" closes the book; the rest goes to the processor.
    bool frame_event(control_events_e event, const char* control) override;

    // Draws the turning sheet and starts a turn (0 back, 1 forward) with the
    // processor's four lists.
    void render_page(std::int32_t direction, std::vector<gui_frameobject_c*>& new_left,
                     std::vector<gui_frameobject_c*>& new_right, std::vector<gui_frameobject_c*>& old_left,
                     std::vector<gui_frameobject_c*>& old_right);
    // -1 while no turn runs, else its direction.
    std::int32_t turn_direction() const { return turn_.direction(); }
    void set_turn_direction(std::int32_t direction) { turn_.set_direction(direction); }
    const page_turn_c& page_turn() const { return turn_; }

    // The attached processor while it lives.
    achievement_processing_c* pages() const;

private:
    page_turn_c turn_;
};

// Fills the registry slot of "achievements".
void register_achievements_form();
