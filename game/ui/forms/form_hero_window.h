// The hero window ("hero"): the hero's picture, class icon, title and
// medals, the mana, rage and experience bars, the tabs of the three skill
// pages, the army panel with its two reserve slots, and the buttons that
// open the spell book, the spirits casket, the pet and the save screen.
//
// The window holds the game UI's pause bit 4 from its activation to its
// destruction. The equipment and backpack are the attached inventory
// processor's; the window only forwards events, the wheel and the held-item
// drop to it.
#pragma once

#include "game/ui/forms/super_frame.h"

#include "engine/servlib/memory/hook.h"
#include "engine/zv/vector.h"
#include "game/core/game_ui_port.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/forms/spirit_panels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class game_form_hero_window_delayed_c;
class gui_filler_c;
class gui_frameobject_c;
struct ic_rucksack_element_s;
class logic_unit_c;
class skill_c;
class skill_view_c;
struct skills_ref_s;
template <class F>
class hero_processing_c;

// What a bar shows: {maximum, value}.
struct hero_bar_s {
    std::int32_t maximum = 0;
    std::int32_t value = 0;
    bool operator==(const hero_bar_s&) const = default;
};

// The hero's experience bar: (0, 0) without a hero; (100, 99) when the
// experience stands at its limit (a level-up pending) and is not 0; else the
// way from the current level's scaled threshold to the limit.
hero_bar_s hero_experience_bar(const logic_unit_c* hero, std::span<const std::int32_t> table, float factor);
// The limit and count of a hero counter ("mana", "rage"); (0, 0) without a
// hero.
hero_bar_s hero_counter_bar(const logic_unit_c* hero, const char* counter);

// The skills page the window opens on: the "hsheet" statistic minus 1;
// when negative, the hero's class; when that is negative too, page 1.
std::int32_t hero_window_start_page(std::int32_t hsheet, std::int32_t hero_class);

class game_form_hero_window_c final : public game_form_c, public hero_window_port_c, public army_callback_c {
public:
    // The game UI's pause bit held while the window is open.
    static constexpr std::uint32_t kPauseBit = 4;
    static constexpr std::uint32_t kFormFlag = 128;

    class fr_c;

    game_form_hero_window_c(form_custom_processing_c* processor, const char* name, const char* kind,
                            const std::string& param, const servlib::block_par_c* description);
    ~game_form_hero_window_c() override;

    // ---- slots ----------------------------------------------------------------------------
    gui_frame_c* get_frame() override { return frame; }
    void activate(std::int32_t mode) override;
    void tick() override;
    void refresh_pending() override { refresh_queued_controls(get_frame()); }
    std::int32_t update_cursor(std::int32_t round) override;
    void create_frame(const char* layout) override;
    // A missing control, or one that is no gui control, is fatal.
    void enable_control(const char* control, bool enable) override;
    gui_frameobject_c* find_control(const char* control) override;
    bool input(bool down, std::int32_t key, std::int32_t param) override;
    bool hover() override;

    // The spirit panel afresh (a spirit was granted, unlocked or grew).
    void refresh_spirits() override;
    // The army panel changed the army: the reserve slots are refreshed.
    void on_army_changed() override;

    // ---- the sheet --------------------------------------------------------------------------
    // Bars, hero picture and queued tag controls of the current frame.
    void build_sheet();
    void update_experience_bar();
    void update_mana_bar();
    void update_rage_bar();
    const hero_bar_s& mana_shown() const { return mana_shown_; }
    const hero_bar_s& rage_shown() const { return rage_shown_; }
    const hero_bar_s& experience_shown() const { return experience_shown_; }
    bool has_bar(const char* anchor) const;

    // The control events after the control scripts and the processor.
    bool handle_event(std::int32_t event, const char* control);
    // Event 14 by control name; true when handled.
    bool on_button_click(const char* control);

    // Shows page 0, 1 or 2 on the tabs and backgrounds (a page above 2
    // leaves them).
    void set_skills_page(std::int32_t page);
    // Posts a deferred redraw of the page; it runs at the core's next timer
    // tick unless the window is gone by then.
    void post_page_redraw(std::int32_t page);
    std::int32_t shown_page() const { return shown_page_; }
    std::int32_t posted_redraws() const { return posted_redraws_; }

    const std::u16string& title_label() const { return title_label_; }
    const std::u16string& title_hint_label() const { return title_hint_label_; }
    const zv::Vector<std::string>& get_slot_names() const { return slot_names_; }
    common_hero_army_c& army_panel() { return army_panel_; }
    // The attached inventory processor, or null (a window opened with a
    // processor of another kind).
    hero_processing_c<game_form_hero_window_c>* inventory() const;
    // Puts a carried item back; true when one was carried. With the core's
    // carried-item bit set the processor must be the window's inventory.
    bool drop_held_item();

    // The open hero window, or null.
    static game_form_hero_window_c* current();

    // ---- stat change effects (form_hero_window_effects.cpp) ------------------------------------
    void show_attack_effect(bool increase);
    void show_defence_effect(bool increase);
    void show_intellect_effect(bool increase);
    void show_leadership_effect(bool increase);
    void show_money_effect(bool increase);
    void show_mana_effect(bool increase);
    void show_rage_effect(bool increase);
    // Nothing while the extra backpack panel covers the slots.
    void show_army_slot_effect(std::int32_t slot, bool join);
    void show_reserve_slot_effect(std::int32_t slot, bool join);
    // The game UI's requests by effect and control, placed by the window.
    void play_screen_effect(const char* effect, const char* control) override;
    // A delayed effect of the name at the anchor's centre or at an offset
    // from its corner; nothing without the anchor.
    void add_stat_effect(const char* anchor, bool centre, float dx, float dy, const char* name);
    bool extra_inventory_open() const;

    // ---- inventory panel (form_hero_window_inventory.cpp) --------------------------------------
    // Backpack cells 9 to 24 and their stack texts below the layout's row.
    void create_extra_cells();
    // Shows the extra panel's controls after "extra_inventory_opened".
    void update_extra_inventory();
    void toggle_extra_inventory();
    // Sorts the backpack by value ("inventory_sort1") or by kind.
    void sort_backpack(bool by_value);
    // The panel's buttons; true when the control was one of them.
    bool inventory_click(const std::string& control);

    // ---- skills page (form_hero_skills.cpp) ----------------------------------------------------
    // Deletes what the last redraw made and draws the page (the level-up
    // animation at the point when asked).
    void redraw_page(std::int32_t page, bool level_up_effect, std::int32_t effect_x, std::int32_t effect_y);
    void delete_tracked_objects();
    void track(gui_frameobject_c* object);
    // Learns the next level of skill entry `entry` (runes paid) and posts
    // the redraw with the animation at the slot.
    void learn_skill(std::int32_t page, std::size_t entry, std::int32_t cell_x, std::int32_t cell_y);
    // Developer: every learnable level, without paying, until none is left.
    void learn_all_skills();
    // The hint of skill slot k (hover).
    void show_skill_hint(std::int32_t k);
    // The page of "hsheet" minus 1, else the hero's class.
    std::int32_t current_redraw_page() const;
    skill_view_c* skill_entries() const { return skill_entries_.get(); }
    std::size_t tracked_count() const;
    std::int32_t drawn_page() const { return drawn_page_; }

private:
    void build(const std::string& layout);
    void collect_slot_names();
    void show_wife_placeholder();
    void show_rage_book();
    void show_title();
    void show_medals();
    void add_dimming();
    void open_spell_book();
    void post_rage_event();
    void read_runes(std::array<std::int32_t, 3>& runes) const;
    std::int32_t page_from_statistics() const;
    void wheel(std::int32_t delta);
    // The inventory runs a rebuild or still carries an item.
    bool inventory_busy() const;

    std::unique_ptr<gui_filler_c> mana_bar_;
    std::unique_ptr<gui_filler_c> rage_bar_;
    std::unique_ptr<gui_filler_c> experience_bar_;
    hero_bar_s mana_shown_, rage_shown_, experience_shown_;
    std::array<std::int32_t, 3> seen_runes_{};
    std::int32_t hovered_medal_ = -1;
    std::int32_t shown_page_ = -1;
    std::int32_t posted_redraws_ = 0;
    zv::Vector<std::string> slot_names_;
    std::u16string title_label_;
    std::u16string title_hint_label_;
    common_hero_army_c army_panel_;

    // ---- spirit and pet panels, hover hints, tags (form_hero_window_spirits.cpp) -------------
public:
    void update_spirits_panel();
    void update_pet_panel();
    // "b_spirit<n>": the hero's logic event n + 3 (developer keys aside).
    bool spirit_button_click(const char* control);
    // R and C: the casket for spirits without a pet, else the pet screen
    // for an awakened pet.
    void open_spirit_screen();
    bool open_hover_hint(const char* control);
    bool close_hover_hint(const char* control);
    void get_tag_picture(std::string& result, const char* control) override;
    // The "sp", "pet" and reserve-count tags; false for any other.
    bool resolve_panel_tag(std::u16string& result, const char* control, const std::u16string& tag,
                           const std::u16string& argument);
    const spirit_slot_s& spirit_slot(std::int32_t index) const { return spirit_slots_[static_cast<std::size_t>(index)]; }
    const spirit_slot_s& pet_slot() const { return pet_slot_; }
    const std::vector<std::string>& spirit_names() const { return spirit_names_; }
    std::int32_t hovered_skill() const { return hovered_skill_; }
    std::int32_t hovered_medal() const { return hovered_medal_; }
    const std::vector<std::string>& tag_controls() const { return tag_controls_; }

private:
    logic_unit_c* update_spirit_records();
    logic_unit_c* update_pet_record();
    void update_spirit_slot(std::int32_t i, const std::string& name, bool present);
    std::array<spirit_slot_s, 4> spirit_slots_;
    spirit_slot_s pet_slot_;
    std::vector<std::string> spirit_names_;
    std::vector<std::string> tag_controls_;
    std::int32_t hovered_skill_ = -1;

public:
    // ---- reserve slots (form_hero_window_army.cpp) ------------------------------------------
    // The two reserve positions refreshed; the selection is dropped.
    void refresh_reserve_slots();
    // The per-frame selection highlight.
    void highlight_reserve_slot();
    // Events 10 and 14 on "reserve_unit_<d>" (always taken).
    bool on_reserve_slot_click(const char* control);
    std::int32_t selected_reserve_slot() const { return selected_reserve_slot_; }

private:
    std::int32_t selected_reserve_slot_ = 0;
    std::unique_ptr<skills_ref_s> skill_table_;
    std::unique_ptr<skill_view_c> skill_entries_;
    std::vector<servlib::hook_s> tracked_objects;
    // The three passes of a page's redraw from the base point: slot buttons,
    // dependency arrows, captions.
    void draw_skills(std::int32_t page, std::int32_t base_x, std::int32_t base_y, const std::int32_t (&runes)[3]);
    void draw_block(std::int32_t page, std::int32_t x, std::int32_t y, std::int32_t level, bool can_learn,
                    const std::string& picture, std::size_t entry);
    void draw_arrow(std::int32_t x, std::int32_t y, std::int32_t column, std::int32_t dependency_column,
                    std::int32_t row, std::int32_t dependency_row);
    void draw_caption(std::int32_t x, std::int32_t y, const std::u16string& caption, std::int32_t level);
    std::int32_t drawn_page_ = -1;
    // The redraw waiting for the next timer tick: a later request changes
    // it rather than queueing a second one.
    game_form_hero_window_delayed_c* pending_redraw_ = nullptr;
    friend class game_form_hero_window_delayed_c;
};

// The backpack orders of the sort buttons; the presses count process-wide
// and restart with every hero window.
namespace hero_backpack_sort {
extern std::int32_t value_sort_presses;
extern std::int32_t kind_sort_presses;
// Price for trade mode 1 times the count, descending while the presses are
// even, ascending while odd.
bool compare_items_by_value(const ic_rucksack_element_s& a, std::int32_t count_a, const ic_rucksack_element_s& b,
                            std::int32_t count_b);
bool compare_items_by_kind(const ic_rucksack_element_s& a, std::int32_t count_a, const ic_rucksack_element_s& b,
                           std::int32_t count_b);
// 0 equipment classes of the mask 0x3FF0000, 1 usable (0x4), 2 the rest.
std::int32_t item_class(std::uint32_t flags, bool has_definition);
std::int32_t item_sort_rank(std::uint32_t flags, bool has_definition);
}  // namespace hero_backpack_sort

// The skills page's arithmetic.
namespace hero_skills_page {
// The cell of a skill at (column, row) from the base point.
inline std::int32_t cell_x(std::int32_t base_x, std::int32_t column) { return base_x + column * 83; }
inline std::int32_t cell_y(std::int32_t base_y, std::int32_t row) { return base_y + row * 107; }
// The arrow of a dependency: its picture and point; false: none.
bool arrow_for(std::int32_t x, std::int32_t y, std::int32_t column, std::int32_t dependency_column, std::int32_t row,
               std::int32_t dependency_row, const char*& picture, std::int32_t& ax, std::int32_t& ay);
// The caption's background: the tall one above 15 units of text.
struct caption_layout_s {
    const char* background;
    bool resize_to_30;
    float text_x, text_y;
};
caption_layout_s caption_layout(float x, float y, float text_w, float text_h, float background_w);
// The "_av" rule of a tab hint label: the label the tab should carry.
std::u16string tab_hint_label(const std::u16string& label, bool learnable);
// The level can be learned: below 5, a record for it, dependencies met
// and the runes (might, mind, magic) enough.
bool can_learn_skill_level(const skill_c& skill, const skill_view_c& entries, std::int32_t level,
                           const std::int32_t (&runes)[3]);
}  // namespace hero_skills_page

// The window's frame: control scripts, then the processor, then the window.
class game_form_hero_window_c::fr_c final : public game_form_c::super_frame_c {
public:
    fr_c(game_form_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    bool handle_event(control_events_e event, const char* control_name) override;
    void resolve_tag_text(std::u16string& result, const char* control_name, const std::u16string& tag,
                          const std::u16string& param) override;
};

// Fills the registry slot of "hero".
void register_hero_window_form();
