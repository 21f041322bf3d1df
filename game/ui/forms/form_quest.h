// The quest journal ("quests_journal"): the hero's quests in a list of six
// rows (running ones, storyline first; then, with the history shown,
// finished and failed ones, latest change first) and the selected quest's
// stages and main task in a scrolling text. The history switch is kept in
// the game statistics ("qhs" 1: hidden). Selecting a running quest makes
// it the tracked quest of the map; the journal pauses the game while open.
#pragma once

#include "game/ui/forms/form_generic.h"

#include "engine/servlib/text/servlang.h"

#include <cstdint>
#include <string>
#include <vector>

class gui_multitext_c;
class gui_slider_vertical_c;
class quest_c;
class FrameObject_c;

struct stage_entry {
    std::int32_t state = 0;  // 1 running, 2 failed, 3 done
    std::uint32_t value = 0;
    std::u16string text;
};

struct quest_entry {
    std::uint32_t quest_id = 0;
    std::u16string name;
    std::u16string task;
    std::vector<stage_entry> stages;
    std::int32_t state = 0;  // 0 running, 1 failed, 2 completed
    bool contract = false;
    bool storyline = false;
};

// The journal's entries from quests in pool order: listed running ones
// (storyline first), then with the history the listed finished and failed
// ones by "etm" from high to low (storyline first among equals); closed
// quests never.
std::vector<quest_entry> journal_entries(const std::vector<const quest_c*>& pool, bool history);

class game_form_quest_c final : public game_form_generic_c {
public:
    static constexpr std::uint32_t kPause = 0x800;
    static constexpr std::int32_t kRowsShown = 6;
    static constexpr float kRowPitch = 23.0f;
    static constexpr std::int32_t kKeyUp = 38;
    static constexpr std::int32_t kKeyDown = 40;
    static constexpr std::int32_t kKeyWheel = 4;
    static constexpr std::int32_t kScanEscape = 1;
    static constexpr std::int32_t kScanQ = 16;
    // Form state bits.
    static constexpr std::uint32_t kHistoryShown = 0x40;
    static constexpr std::uint32_t kHistoryButtons = 0x80;
    static constexpr std::uint32_t kListScrolled = 0x100;
    static constexpr std::uint32_t kStagesScrolled = 0x200;
    static constexpr std::uint32_t kListDue = 0x400;
    static constexpr std::uint32_t kStagesDue = 0x800;
    static constexpr std::uint32_t kUpHeld = 0x1000;
    static constexpr std::uint32_t kDownHeld = 0x2000;
    static constexpr std::uint32_t kStepNow = 0x4000;
    static constexpr std::uint32_t kIntoView = 0x8000;

    game_form_quest_c(form_custom_processing_c* processor, const char* name, const char* kind,
                      const std::string& param, const servlib::block_par_c* description);
    ~game_form_quest_c() override;

    void tick() override;
    std::int32_t update_cursor(std::int32_t) override { return cursor_when_over(); }
    void create_frame(const char* layout) override;
    void enable_control(const char* control, bool enable) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool frame_event(control_events_e event, const char* control) override;

    // A click on the row of that quest.
    void select_quest(std::uint32_t quest_id);
    void set_history(bool on);
    void rebuild_entries();
    void refresh_list(bool force_into_view);

    const std::vector<quest_entry>& entries() const { return entries_; }
    std::int32_t selected() const { return selected_; }
    std::uint32_t state() const { return state_; }
    // The first row shown.
    std::int32_t first_row() const { return first_row_; }
    const std::vector<FrameObject_c*>& row_objects() const { return row_objects_; }
    gui_slider_vertical_c* quests_bar() const { return quests_bar_; }
    gui_slider_vertical_c* stages_bar() const { return stages_bar_; }
    // Seconds until a held arrow's next step.
    float key_timer() const { return key_timer_; }
    gui_multitext_c* stages_view() const { return stages_view_; }
    // The text pieces of the stages view, in order.
    const std::vector<std::u16string>& stage_pieces() const { return stage_pieces_; }

private:
    void setup();
    void open_content();
    void step_selection(std::int32_t direction);
    void build_stages();
    void build_row(const quest_entry& entry, float x, float y, bool bar_shown, float width, float bar_width);
    void clear_rows();
    void show_controls(std::initializer_list<const char*> names, gui_frameobject_c* bar, bool show);

    std::vector<quest_entry> entries_;
    gui_slider_vertical_c* quests_bar_ = nullptr;
    gui_slider_vertical_c* stages_bar_ = nullptr;
    gui_multitext_c* stages_view_ = nullptr;
    std::int32_t selected_ = -1;
    std::int32_t first_row_ = 0;
    float key_timer_ = 0.04f;
    std::int32_t wheel_delta_ = 0;
    std::uint32_t state_ = 0;
    std::vector<FrameObject_c*> row_objects_;  // owned by the frame, removed by this form
    std::vector<std::u16string> stage_pieces_;
};

// Fills the registry slot of "quests_journal".
void register_quest_form();
