// The town screen ("building"): the form that opens when the hero enters a
// town, and the plain trade screen that other descriptions open with the
// same class. It shows the town's three shops (units, items, scrolls) and
// its garrison as rows of columns that page left and right, the rulers as a
// panel built at run time beside the anchor "gov_star", and hands the
// purchases and garrison transfers to the trade dialogs of dprocess_units.
//
// Town mode is the description name "building" exactly: the screen then
// holds pause bit 2, closes on Escape, offers the map hot keys and writes
// an automatic save on its tenth frame. Any other description is a plain
// trade screen (pause bit 0x10000, two columns per row, no save).
//
// The building's logic unit is held by hook: a unit that dies leaves the
// screen with empty rows, texts and pictures.
#pragma once

#include "game/ui/forms/super_frame.h"

#include "engine/servlib/memory/hook.h"
#include "engine/zv/vector.h"
#include "game/logic/item_containers.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class common_hero_army_c;
class logic_unit_c;
class gui_frameobject_c;

namespace servlib {
class block_par_c;
class storage_folder_c;
class storage_item_base_c;
}  // namespace servlib

// The digit a column control's name ends in (its column, 1..9), or -1 when
// the name is empty or its last character is no digit.
std::int32_t town_column_digit(const char* control);

// "infinity_units" of config.txt: the stock at or above which a unit stock
// is unlimited; 9999 without the key, 0 when its value is no unsigned
// number (every stock is then unlimited).
std::int32_t town_infinity_units();

// The layout chosen by the shop's contents (items I, unit entries U,
// scrolls M) for a layout value that begins with "buy_from": the file and
// the item, unit and scroll column counts it sets; false for the last row
// ("buy_from.ui", counts unchanged).
// What a saved "form_building" record asks to reopen. The record is save
// data: it names a screen only when it is a folder whose "hln" is a
// description in `forms` (the "forms" block of the UI table) whose "form" is
// "building"; anything else names nothing (false, texts left empty).
struct town_record_target_s {
    std::string creator;
    std::string name;
};
bool town_record_target(const servlib::storage_item_base_c& record, const servlib::block_par_c* forms,
                        town_record_target_s* target);

struct town_layout_choice_s {
    const char* layout = "buy_from.ui";
    std::int32_t item_columns = 0;
    std::int32_t troop_columns = 0;
    std::int32_t magic_columns = 0;
};
bool choose_town_layout(std::int32_t items, std::int32_t units, std::int32_t scrolls, town_layout_choice_s& choice);

// The count limits of a unit purchase, as the town screen hands them to the
// unit dialog: the quantity limit and whether no army slot is free.
struct unit_purchase_limits_s {
    std::int32_t max_count = 0;
    std::int32_t lead_room = 0;
    bool no_free_slot = false;
};
// money / price (the stock when free), the stock, and lead_room / lead_cost
// (no limit for a cost of 0); 0 with no_free_slot when the type is not in
// the army and every one of the 5 slots is filled. lead_room is
// max(0, leadership - lead_cost * have), in 64 bits.
unit_purchase_limits_s town_unit_limits(std::int64_t money, std::int32_t price, bool free, std::int32_t stock,
                                        std::int64_t leadership, std::int32_t lead_cost, std::int32_t have,
                                        bool slots_full);

class game_form_building_c final : public game_form_c {
public:
    // Form-state bits: town mode; the screen made its own inventory
    // processor; the pointer is over the screen.
    static constexpr std::uint32_t kTownMode = 0x100;
    static constexpr std::uint32_t kOwnHeroProcessor = 0x80;
    static constexpr std::uint32_t kPointerOverScreen = 0x8;
    static constexpr std::uint32_t kTownPause = 0x2;
    static constexpr std::uint32_t kTradePause = 0x10000;
    static constexpr std::int32_t kGarrisonColumns = 3;
    static constexpr std::int32_t kAutosaveFrames = 10;
    static constexpr std::int32_t kDefaultInfinityUnits = 9999;

    class fr_c;

    game_form_building_c(form_custom_processing_c* processor, const char* name, const char* kind,
                         const std::string& param, const servlib::block_par_c* description);
    ~game_form_building_c() override;

    // ---- slots ----------------------------------------------------------------------
    gui_frame_c* get_frame() override;
    void activate(std::int32_t mode) override;
    void tick() override;
    void refresh_pending() override { refresh_queued_controls(get_frame()); }
    std::int32_t update_cursor(std::int32_t round) override;
    void create_frame(const char* layout) override;
    void get_tag_picture(std::string& result, const char* control) override;
    void get_tag_text(std::u16string& result, const char* control, const std::u16string& tag,
                      const std::u16string& argument) override;
    // Enables or disables the control; a missing one, or one that is no gui
    // control, is fatal.
    void enable_control(const char* control, bool enable) override;
    gui_frameobject_c* find_control(const char* control) override;
    // Adds the "form_building" record (creator and description name).
    bool save_state(servlib::storage_folder_c& folder) override;
    bool input(bool down, std::int32_t virtual_key, std::int32_t scan_code) override;
    bool hover() override;

    // ---- what other parts call ------------------------------------------------------------
    void refresh_troop_panel();
    void refresh_garrison_panel();
    void refresh_item_panel();
    void refresh_magic_panel();
    // The unit window of shop unit (or garrison stack) number index, opened
    // as the form of that description in the mode: a unit for sale shows
    // the values of one creature, a garrison stack its own count.
    void open_unit_info(std::int32_t index, bool garrison, const char* form = "dlg_chesspiece",
                        std::int32_t mode = 0);
    // Rebuilds the rulers' portraits, buttons and titles beside "gov_star".
    void build_governor_panel();
    // The control events after the control scripts and the processor.
    bool handle_event(std::int32_t event, const char* control);

    // The loader of "form_building" records: opens "map", then the form the
    // record names (only when that description's form is "building"), with no
    // automatic save.
    static bool load_save_record(servlib::storage_item_base_c& record, bool full);
    // The screen's own inventory processor (state bit 0x80), else null.
    form_custom_processing_c* get_hero_processing() const;
    const zv::Vector<std::string>& get_slot_names() const { return slot_names_; }

    logic_unit_c* building_unit() const;
    ic_rucksack_c& shop_items() { return shop_items_; }
    ic_book_c& shop_book() { return shop_book_; }
    bool town_mode() const { return (state_ & kTownMode) != 0; }
    std::uint32_t state_bits() const { return state_; }
    std::int32_t infinity_units() const { return infinity_units_; }
    std::int32_t autosave_countdown() const { return autosave_countdown_; }
    void cancel_autosave() { autosave_countdown_ = 0; }
    std::int32_t troop_offset() const { return troop_offset_; }
    std::int32_t item_offset() const { return item_offset_; }
    std::int32_t magic_offset() const { return magic_offset_; }
    std::int32_t garrison_offset() const { return garrison_offset_; }
    std::int32_t troop_columns() const { return troop_columns_; }
    std::int32_t item_columns() const { return item_columns_; }
    std::int32_t magic_columns() const { return magic_columns_; }
    const std::string& layout_name() const { return layout_; }

private:
    void build(const std::string& layout);
    void fill_screen();
    void show_wife_placeholder();
    // Turns the hero on the map toward the building (town mode's entry).
    void face_building();
    // The entries each row pages over.
    std::int32_t unit_count() const;
    std::int32_t garrison_count() const;
    std::int32_t item_count();
    std::int32_t scroll_count();
    void page(std::int32_t& offset, std::int32_t count, std::int32_t columns, bool forward);
    void paging_buttons(const char* left, const char* right, std::int32_t offset, std::int32_t count,
                        std::int32_t columns);
    void queue(std::string_view name);
    bool page_by_button(const char* control);
    void wheel(std::int32_t delta);
    void buy_unit(std::int32_t digit);
    // The item of column digit: a "buy_cannot" warning, the "buy_ask"
    // question for one copy, or the quantity dialog "dlg_buy_item".
    void buy_item(std::int32_t digit);
    // The scroll of column digit: the dialog "dlg_buy_scroll".
    void buy_scroll(std::int32_t digit);
    // The hint of the item or scroll under the pointer ("hero_building_hint"),
    // opened once per column entered; an empty column shows none.
    void show_goods_hint(const std::string& control, std::int32_t digit);
    // An item carried on the screen's inventory goes back to its place.
    void cancel_carried_item();
    void garrison_click(std::int32_t digit);
    void talk_to_ruler(std::int32_t digit);
    void set_ruler_state(std::int32_t digit, std::int32_t state);
    // The adventure-map screen's hero army panel, or null.
    common_hero_army_c* map_army_panel() const;
    std::u16string shop_text(const std::string& tag);
    std::u16string stack_text(const std::string& tag);
    std::u16string item_price_text(const item_builder_c* item);

    servlib::hook_s building_unit_;
    std::int32_t pressed_troop_ = -1;
    std::int32_t troop_press_latch_ = -1;
    std::int32_t pressed_garrison_ = -1;
    std::int32_t garrison_press_latch_ = -1;
    std::int32_t troop_offset_ = 0;
    std::int32_t item_offset_ = 0;
    std::int32_t magic_offset_ = 0;
    std::int32_t garrison_offset_ = 0;
    std::int32_t troop_columns_ = 2;
    std::int32_t item_columns_ = 2;
    std::int32_t magic_columns_ = 2;
    ic_rucksack_c shop_items_;
    ic_book_c shop_book_;
    std::int32_t infinity_units_ = kDefaultInfinityUnits;
    std::int32_t autosave_countdown_ = 0;
    zv::Vector<std::string> slot_names_;
    std::uint32_t state_ = 0;
    std::string creator_;
    std::string layout_;
};

// The frame of the town screen: the control scripts, then the processor,
// then the screen's own reaction.
class game_form_building_c::fr_c final : public game_form_c::super_frame_c {
public:
    fr_c(game_form_c* owner, const char* layout) : super_frame_c(owner, layout) {}
    bool handle_event(control_events_e event, const char* control_name) override;
    // The frame's form as the town screen; another class is fatal.
    game_form_building_c* get_form() const;
    std::string hint_control;
};

// Fills the registry slot of "building" and registers the record loader
// "form_building" with the game UI.
void register_building_form();
