// The campaign list ("addon_list"): the base campaign and every add-on as a
// scrolling list of slots (thumbnail, title, number of saves), the selected
// campaign's screenshot with a cross-fade when the selection changes, and
// its description in a scrolling text. Selecting changes only the list's
// processor's current campaign; OK or a double click hands it to the main
// menu, Cancel and Escape leave the menu as it was.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/forms/shot_transition.h"
#include "game/ui/forms/slot_list_steps.h"

#include "engine/servlib/memory/hook.h"

#include <cstdint>
#include <string>
#include <vector>

class addon_desc_c;
class addons_processing_c;
class gui_button_c;
class gui_multitext_c;
class gui_slider_vertical_c;
class FrameObject_c;

class game_form_addon_list_c final : public game_form_generic_c {
public:
    // A slot button's click listener: selects that campaign's slot.
    using active_slot_listener_c = front_screen::slot_click_listener_c<game_form_addon_list_c>;

    static constexpr std::uint32_t kPause = 0x400;
    static constexpr std::int32_t kRowsShown = 7;
    // The arrows walk the first six slots shown; the seventh takes the mouse.
    static constexpr std::int32_t kRowsWalked = 6;
    static constexpr std::int32_t kRowPitch = 61;
    static constexpr std::int32_t kKeyEscape = 27;
    static constexpr std::int32_t kKeyWheel = 4;
    // Form state: the description slider moved.
    static constexpr std::uint32_t kDescriptionMoved = 32;

    struct row_s {
        bool visible = true;
        std::u16string title;
        addon_desc_c* campaign = nullptr;
    };

    game_form_addon_list_c(form_custom_processing_c* processor, const char* name, const char* kind,
                           const std::string& param, const servlib::block_par_c* description);
    ~game_form_addon_list_c() override;

    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    // "addon" "desc": the description of the processor's current campaign.
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // A click on the slot button of that row (list position) shown at that
    // index.
    void select_slot(std::int32_t position, std::int32_t button_index);
    // The processor's choice goes to the main menu; with later the form
    // closes on the next tick (once), else at once, when the processor lets it.
    void confirm(bool later);

    const std::vector<row_s>& rows() const { return rows_; }
    std::int32_t selected_position() const { return selected_position_; }
    std::int32_t selected_button() const { return selected_button_; }
    std::int32_t first_row() const;
    const std::vector<gui_button_c*>& slot_buttons() const { return slot_buttons_; }
    const std::vector<FrameObject_c*>& slot_objects() const { return slot_objects_; }
    const std::vector<FrameObject_c*>& thumbnails() const { return thumbnails_; }
    gui_slider_vertical_c* list_slider() const { return list_slider_; }
    gui_slider_vertical_c* description_slider() const { return description_slider_; }
    gui_multitext_c* description() const { return description_; }
    const shot_transition_c& transition() const { return transition_; }
    const addon_desc_c* campaign_at_opening() const { return at_opening_; }
    const slot_list_steps_c& steps() const { return steps_; }

private:
    addons_processing_c* campaigns() const;
    void build_rows();
    void show_slots();
    // 0: one row down, 1: one up.
    void scroll(std::int32_t direction);
    void create_slot(float x, float y, std::int32_t position);
    void create_slot_texts(float x, float y, std::int32_t position);
    void clear_slots();
    void clear_selection();
    void show_description();
    void scroll_description();
    void step_keys();
    gui_picture_c& shot();
    std::u16string label(const char16_t* name) const;

    slot_list_steps_c steps_;
    std::int32_t wheel_delta_ = 0;
    std::uint32_t state_ = 0;
    std::vector<row_s> rows_;
    addon_desc_c* at_opening_ = nullptr;
    std::vector<FrameObject_c*> slot_objects_;  // owned by the frame, removed by this form
    std::vector<FrameObject_c*> thumbnails_;
    std::vector<gui_button_c*> slot_buttons_;    // among slot_objects_, in row order
    std::vector<std::int32_t> slot_positions_;   // the row of each slot button
    gui_slider_vertical_c* list_slider_ = nullptr;
    gui_slider_vertical_c* description_slider_ = nullptr;
    gui_multitext_c* description_ = nullptr;
    std::int32_t selected_position_ = -1;
    std::int32_t selected_button_ = -1;
    shot_transition_c transition_{shot_transition_c::span_e::frame_count};
    // The posted close: one at a time.
    servlib::hook_s pending_close_;
};

// Fills the registry slot of "addon_list".
void register_addon_list_form();
