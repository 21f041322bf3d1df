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
#include "game/core/game_ui_port.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/forms/spirit_panels.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class gui_filler_c;
class logic_unit_c;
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
    const std::vector<std::string>& get_slot_names() const { return slot_names_; }
    common_hero_army_c& army_panel() { return army_panel_; }
    // The attached inventory processor, or null (a window opened with a
    // processor of another kind).
    hero_processing_c<game_form_hero_window_c>* inventory() const;
    // Puts a carried item back; true when one was carried. With the core's
    // carried-item bit set the processor must be the window's inventory.
    bool drop_held_item();

    // The open hero window, or null.
    static game_form_hero_window_c* current();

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
    std::vector<std::string> slot_names_;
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
};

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
