// The save and load screen ("save_load"): the player's saves as a scrolling
// list of slots (six ordinary rows and a fixed row for the automatic save),
// the details of the selected save, deletion and the move to the cloud. With
// a dialog processor attached it saves (a new slot first, named after the
// hero's location, the name editable); without one it loads.
//
// Saves are what players most fear losing. A damaged save (its "info" does
// not read, or a file is missing) is listed as damaged: it never loads, it
// can be deleted, and saving over it writes the new save first. Saving over
// any save writes the new one into a folder of its own first and removes the
// old folder only when the write succeeded; a failure leaves the old save as
// it was and says so.
#pragma once

#include "game/ui/forms/form_generic.h"
#include "game/ui/forms/form_screen.h"
#include "game/ui/forms/shot_transition.h"
#include "game/ui/forms/slot_list_steps.h"

#include "engine/servlib/memory/hook.h"
#include "game/session/save_manager.h"

#include <cstdint>
#include <string>
#include <vector>

class gui_button_c;
class gui_picture_c;
class gui_slider_vertical_c;
class FrameObject_c;

// The save details' time of day from hours: "13:30"; empty below 0.
std::u16string save_time_of_day(double hours);
// The date and time fields of a save's row: from the record's "time" (16
// bytes: eight little-endian u16, year, month, day of week, day, hour,
// minute, second, ms), else from the stamp (seconds since 1970, UTC).
struct save_time_fields_s {
    std::u16string day, month, year, hour, minutes;
};
save_time_fields_s save_time_fields(const servlib::storage_folder_c& info, std::int64_t stamp);
// The characters a save name never takes.
inline constexpr const char kSaveNameExcluded[] = "?*\\|/<>{}[]&:;\"'`";
// The cloud text's label: below 10 megabytes free the warning.
const char16_t* save_cloud_label(std::int64_t available_bytes);
// The stamp of a save written now: the first second from now that no save
// of the campaign has (a second save within one second must not take the
// folder of the first).
std::int64_t save_free_stamp();
// The selection after the entry at index was deleted (or moved), with count
// entries left: the one before when it was the last, never the automatic
// save unless it is the only entry.
std::int32_t save_index_after_removal(const save_list_t& entries, std::int32_t index);

class gui_frame_c;

// The selected entry, its row shown and the detail objects built for it
// (owned by the frame; removed through this record).
struct save_slot_selection_s {
    std::int32_t entry = -1;
    std::int32_t row = -1;
    std::vector<FrameObject_c*> detail_objects;
    // The entry the details were built for and the list they were read
    // from (-1: none built); a layout that shows that row again keeps them.
    std::int32_t details_entry = -1;
    std::uint64_t details_list = 0;

    // Deletes every detail object from the frame and empties the array.
    void remove_detail_objects(gui_frame_c& frame);
};

class game_form_save_load_c final : public game_form_generic_c {
public:
    // A slot button's click listener: selects that entry and row.
    using active_slot_listener_c = front_screen::slot_click_listener_c<game_form_save_load_c>;

    static constexpr std::uint32_t kPause = 0x400;
    static constexpr std::uint32_t kQuestionPause = 0x100;
    static constexpr std::int32_t kRowsShown = 6;
    static constexpr std::int32_t kRowPitch = 61;
    static constexpr std::int32_t kAutoRowOffset = 385;
    static constexpr std::int32_t kKeyEnter = 13;
    static constexpr std::int32_t kKeyEscape = 27;
    static constexpr std::int32_t kKeyUp = slot_list_steps_c::kKeyUp;
    static constexpr std::int32_t kKeyDown = slot_list_steps_c::kKeyDown;
    static constexpr std::int32_t kKeyDelete = 46;
    static constexpr std::int32_t kKeyWheel = 4;

    game_form_save_load_c(form_custom_processing_c* processor, const char* name, const char* kind,
                          const std::string& param, const servlib::block_par_c* description);
    ~game_form_save_load_c() override;

    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void get_tag_text(std::u16string& result, const char*, const std::u16string&, const std::u16string&) override {
        result.clear();
    }
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    bool save_mode() const { return save_mode_; }
    // The player chose the selected slot (OK, Enter, a double click).
    void save_load_hochu();
    // Posts the save or load for the next tick, once, when the form may close.
    void save_load_poshel();
    void fill_list();
    void layout_slots();
    // 0: one entry down, 1: one up.
    void scroll(std::int32_t direction);
    // A click on the slot button of that entry and row.
    void select_slot(std::int32_t entry, std::int32_t row);
    // The delete question; its yes deletes the selected save.
    void ask_delete();
    void delete_selected();
    void move_selected_to_cloud();
    void show_cloud_info();

    const save_list_t& entries() const { return entries_; }
    std::int32_t selected_entry() const { return selection_.entry; }
    std::int32_t selected_row() const { return selection_.row; }
    gui_slider_vertical_c* scroll_bar() const { return scroll_bar_; }
    // The slot buttons of the rows shown, in row order (the automatic row last).
    std::vector<gui_button_c*> slot_buttons() const;
    const std::vector<FrameObject_c*>& row_objects() const { return row_objects_; }
    const std::vector<FrameObject_c*>& thumbnails() const { return thumbnails_; }
    const std::vector<FrameObject_c*>& detail_objects() const { return selection_.detail_objects; }
    // The edited name and the first title of each entry.
    const std::u16string& edited_name(std::int32_t entry) const { return edited_.at(static_cast<std::size_t>(entry)); }
    const shot_transition_c& transition() const { return transition_; }

private:
    bool deletable(std::int32_t entry) const;
    // After a deletion or a move: the list again, the entry near the old one selected.
    void refill_and_reselect(std::int32_t index);
    void create_slot(float x, float y, std::int32_t entry);
    void create_slot_texts(float x, float y, std::int32_t entry);
    // The scroll bar, the entries and their rows at construction, the first
    // row selected.
    void setup_list();
    void update_scroll_controls();
    void clear_rows();
    void clear_selection();
    void show_details();
    void focus_slot_name(bool focus, std::int32_t entry);
    void read_slot_name();
    void step_arrows();
    void update_control_states();
    void start_shot_transition();
    gui_picture_c* add_text(const std::u16string& text, std::int32_t width, float x, float y,
                            std::vector<FrameObject_c*>& into);
    gui_picture_c* add_picture(const char* file, float x, float y, float w, float h, std::vector<FrameObject_c*>& into);
    void remove_objects(std::vector<FrameObject_c*>& objects);
    std::u16string label(const char16_t* name) const;
    bool cloud(std::int64_t& total, std::int64_t& available) const;

    bool save_mode_ = false;
    slot_list_steps_c steps_;
    std::int32_t wheel_delta_ = 0;  // wheel movement since the last frame
    save_list_t entries_;
    // Counts the fillings of entries_: details of an earlier list are stale.
    std::uint64_t list_stamp_ = 0;
    std::vector<std::u16string> edited_;
    std::vector<std::u16string> display_;
    std::vector<FrameObject_c*> row_objects_;  // owned by the frame, removed by this form
    std::vector<std::int32_t> row_entries_;      // the entry of each slot button
    std::vector<FrameObject_c*> thumbnails_;
    gui_slider_vertical_c* scroll_bar_ = nullptr;
    save_slot_selection_s selection_;
    shot_transition_c transition_{shot_transition_c::span_e::last_frame_index};
    // The posted save or load and the posted deletion: one each at a time.
    servlib::hook_s pending_action_;
};

// Fills the registry slot of "save_load".
void register_save_load_form();
