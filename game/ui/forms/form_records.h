// The hall of records ("game_records"): the nine rows of the UI's records
// table as a list of slots (class icon, score, name), the selected row's
// details on two pages switched by two bookmark tabs (page 0 the hero,
// page 1 the battles). Rows are chosen with the slot buttons or Up and
// Down, pages with the tabs or Left and Right; a held arrow acts at once,
// again after 0.4 s and then every 0.04 s. "b_ok" leaves: after the final
// victory (UI bit 0x4000) it submits the newest game's score, closes the
// victory splash and opens the credits; Escape only closes the screen.
// Every control the screen looks up must be in the layout (fatal
// otherwise); the page of a control is the first character of its name.
#pragma once

#include "game/ui/forms/form_generic.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class gui_filler_c;
struct game_record_s;

// The language label's text, empty when it is missing (no warning).
std::u16string records_label_text(const char* label);

// The row a slot button's name selects: "slot" + n for n = 1..9 written
// without leading zeros gives n - 1; anything else -1.
std::int32_t records_slot_row(const char* control);
// The page a tab highlight's name shows: n + "_bookmark_onmouse" gives
// n - 1 (n read as a decimal integer, 0 when it is none, clamped to 32
// bits); nothing when the name does not end with the suffix.
std::optional<std::int32_t> records_bookmark_page(const char* control);

class game_form_records_c final : public game_form_generic_c {
public:
    static constexpr std::uint32_t kHeldUp = 0x40;
    static constexpr std::uint32_t kHeldDown = 0x80;
    static constexpr std::uint32_t kHeldLeft = 0x100;
    static constexpr std::uint32_t kHeldRight = 0x200;
    static constexpr std::uint32_t kFirstStep = 0x400;
    static constexpr float kFirstRepeat = 0.4f;
    static constexpr float kRepeat = 0.04f;
    static constexpr std::int32_t kFaded = 5;
    static constexpr std::int32_t kLit = 255;

    game_form_records_c(form_custom_processing_c* processor, const char* name, const char* kind,
                        const std::string& param, const servlib::block_par_c* description);
    ~game_form_records_c() override;

    // The arrow-key repeat.
    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    // The new frame shows the list, the row and the page again.
    void create_frame(const char* layout) override;
    void get_tag_picture(std::string& result, const char*) override { result.clear(); }
    // The "custom" tags of the selected row.
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // The level bar anew, the nine slots, then select_row(selected_row).
    void fill_slots();
    // Presses the row's slot, shows its medals and class icon, refills the page.
    void select_row(std::int32_t row);
    // Shows page 0 or 1 (hides the other's controls) and fills it.
    void show_page(std::int32_t page);

    std::int32_t page() const { return page_; }
    std::int32_t selected_row() const { return selected_row_; }
    gui_filler_c* level_bar() const { return level_bar_.get(); }
    std::uint32_t held_keys() const { return held_; }

private:
    const game_record_s& row() const;
    void set_control_text(const char* control, const std::u16string& text);
    void set_control_picture(const char* control, const std::string& picture);
    void fill_hero_page();
    void fill_battle_page();
    void fade_bookmarks();
    // "b_ok": on to the credits after the final victory, else back.
    void leave();

    std::int32_t page_ = 0;
    std::int32_t selected_row_ = 0;
    std::unique_ptr<gui_filler_c> level_bar_;
    float key_repeat_timer_ = kRepeat;
    std::uint32_t held_ = 0;
};

void register_records_form();
