// The spell book screen ("book"): a generic form whose frame shows the
// processor's cards. It keeps the page-turn state: the direction of the turn
// running (-1 none) and the objects of the spread being turned away. The
// turn itself is the short one: the old spread's objects leave the frame at
// once and the turn is over when turn_page_animation returns. The arrow and
// page keys turn pages through the processor, Escape closes the book, and the
// form's end gives back the pause the book took.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <cstdint>
#include <string>
#include <vector>

class gui_frameobject_c;

class game_form_book_c final : public game_form_generic_c {
public:
    // The pause bits the book holds while it is open.
    static constexpr std::uint32_t kBookPause = 0x1;

    game_form_book_c(form_custom_processing_c* processor, const char* name, const char* kind,
                     const std::string& param, const servlib::block_par_c* description);
    ~game_form_book_c() override;

    std::int32_t update_cursor(std::int32_t) override { return cursor_always(); }
    void get_tag_picture(std::string& result, const char* control) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;

    // Starts the page turn in the direction (0 back, 1 forward) from the old
    // spread to the new one. The old objects are deleted from the frame and
    // their lists emptied; the new ones stay where the layout put them.
    void turn_page_animation(std::int32_t direction, std::vector<gui_frameobject_c*>& old_left,
                             std::vector<gui_frameobject_c*>& old_right, std::vector<gui_frameobject_c*>& new_left,
                             std::vector<gui_frameobject_c*>& new_right);
    // A named effect asked at a point of the frame (x, y) or at a control:
    // the form keeps the requests; the effects player draws them.
    struct effect_request_s {
        std::string name;
        float x = 0.0f, y = 0.0f;
        std::string control;
    };
    void play_effect(const std::string& name, float x, float y, const std::string& control);
    const std::vector<effect_request_s>& effect_requests() const { return effects_; }

    // -1 while no turn runs, else its direction.
    std::int32_t turn_direction = -1;
    // Turns started so far, and the direction of the last one.
    std::int32_t turns_started = 0;
    std::int32_t last_direction = -1;

    // Virtual keys of the page keys.
    static constexpr std::int32_t kKeyPageUp = 0x21;
    static constexpr std::int32_t kKeyPageDown = 0x22;
    static constexpr std::int32_t kKeyLeft = 0x25;
    static constexpr std::int32_t kKeyRight = 0x27;

private:
    std::vector<effect_request_s> effects_;
};

// The registry row of "book" (called with the other screens' rows).
void register_book_form();
