// The spell book screen ("book"): a generic form whose frame shows the
// processor's cards (book_processing_c). The screen owns the hero's mana
// bar ("mana_pos"), the keys and the page turn: page_turn_c with the spell
// book's page background, the arriving cards hidden while the sheet turns.
// The game stays paused from its activation until it is destroyed.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/page_turn.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class gui_filler_c;
class gui_frameobject_c;

class game_form_book_c final : public game_form_generic_c {
public:
    // The pause bits the book holds while it is open.
    static constexpr std::uint32_t kBookPause = 0x1;
    // Virtual keys and scan codes of the book's keys.
    static constexpr std::int32_t kKeyLeft = 37;
    static constexpr std::int32_t kKeyRight = 39;
    static constexpr std::int32_t kKeyShift = 16;
    static constexpr std::int32_t kKeyControl = 17;
    static constexpr std::int32_t kScanB = 48;
    static constexpr std::int32_t kScanC = 46;
    // The digit 8: the developer's full book.
    static constexpr std::int32_t kScanDeveloperFill = 9;

    game_form_book_c(form_custom_processing_c* processor, const char* name, const char* kind,
                     const std::string& param, const servlib::block_par_c* description);
    ~game_form_book_c() override;

    void activate(std::int32_t mode) override;
    // Drives a running page turn.
    void update() override;
    // The new frame gets a new mana bar.
    void create_frame(const char* layout) override;
    std::int32_t update_cursor(std::int32_t) override { return update_cursor_exclusive(); }
    void get_tag_picture(std::string& result, const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    // "b_cancel" closes the book; the rest goes to the processor.
    bool frame_event(control_events_e event, const char* control) override;

    // Starts the page turn (0 back, 1 forward) with the processor's lists.
    void start_page_turn(std::int32_t direction, std::vector<gui_frameobject_c*>& new_left,
                         std::vector<gui_frameobject_c*>& new_right, std::vector<gui_frameobject_c*>& old_left,
                         std::vector<gui_frameobject_c*>& old_right);
    // -1 while no turn runs, else its direction.
    std::int32_t turn_direction() const { return turn_.direction(); }
    void set_turn_direction(std::int32_t direction) { turn_.set_direction(direction); }
    const page_turn_c& page_turn() const { return turn_; }
    // Turns started so far, and the direction of the last one.
    std::int32_t turns_started = 0;
    std::int32_t last_direction = -1;

    // The mana bar (null without "mana_pos") and its refresh from the
    // hero's "mana" counter (limit, count; 0, 0 without a hero).
    gui_filler_c* mana_bar() const { return mana_bar_.get(); }
    static void refresh_mana_bar();

    // A named effect at a point of the frame (x, y) or at a control's
    // centre, played through the form's effect manager (delayed as every
    // form effect is); the requests are kept as asked.
    struct effect_request_s {
        std::string name;
        float x = 0.0f, y = 0.0f;
        std::string control;
    };
    void play_effect(const std::string& name, float x, float y, const std::string& control);
    const std::vector<effect_request_s>& effect_requests() const { return effects_; }

private:
    void create_mana_bar();
    // The developer's key: every spell of the session the book lacks at
    // level 1 (not kind 5), seven scrolls of each spell without any.
    void fill_book_for_developer();

    page_turn_c turn_;
    std::unique_ptr<gui_filler_c> mana_bar_;
    std::vector<effect_request_s> effects_;
};

// The registry row of "book" (called with the other screens' rows).
void register_book_form();
