// The town's trade dialogs and the item quantity dialogs: the processors
// of the quantity dialogs the town screen and the hero's inventory open. buy_dialog_processing_c buys units into the hero's
// army ("dlg_buy", texts "buy"); buy_predmed_dialog_processing_c copies of
// a shop item into the rucksack ("dlg_buy_item"), buy_scroll_dialog_processing_c
// scroll charges into the spell book ("dlg_buy_scroll"), ask_buy_c one copy
// through the "buy_ask" question; mov_dialog_processing_c moves part of an
// army stack into the garrison ("dlg_to_garrison", texts "mov"). Each is
// the dialog form's processor and the info container of its texts: the
// form's link and close take and give back one reference, the container
// registry holds another. The town screen and the army panel are held by
// hook: one gone, the purchase or move is skipped and the dialog closes.
#pragma once

#include "engine/servlib/memory/hook.h"
#include "game/core/form_processing.h"
#include "game/core/info_container.h"
#include "game/logic/item_templates.h"
#include "engine/zv/gui_listener.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class common_hero_army_c;
class game_form_building_c;
class ic_rucksack_c;
class item_builder_c;
class logic_unit_c;
struct item_use_ctx_s;

namespace dprocess_units {

// The blink times of the limit indicators (seconds; a missing key or a value
// not above 0 gives 0), from config.txt.
struct blink_times_s {
    std::array<float, 4> show{};
    std::array<float, 4> hide{};
    static blink_times_s read();
};

class buy_dialog_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // The limit indicators, in this order: money, leadership, both, units.
    enum indicator_e : std::int32_t { kMoney = 0, kLead = 1, kLeadMoney = 2, kUnits = 3 };
    static constexpr const char* kIndicatorNames[4] = {"lim_money", "lim_lead", "lim_lead_money", "lim_units"};

    buy_dialog_processing_c(game_form_building_c* town, common_hero_army_c* panel, const char* unit,
                            std::int32_t avail, std::int32_t price, std::int32_t max_count, std::int32_t lead_cost,
                            std::int32_t lead_room, std::int32_t money, bool no_free_slot, std::int32_t shop_index);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 0 with the town and a hero: the units join the army (no slot:
    // false, the dialog stays, nothing charged), the stock drops unless
    // unlimited, the statistic counts them, the money is taken. Reason 3
    // gives back the form's reference. Else true.
    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    void start(game_form_c& form) override;
    // The blinking of the indicator that is on, on the frame's time.
    void tick() override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    std::int32_t count() const { return count_; }
    std::int32_t max_count() const { return max_count_; }
    std::int32_t slider_top() const { return slider_top_; }
    bool unlimited() const { return unlimited_; }
    bool indicator_on(indicator_e which) const { return on_[which]; }
    // The entry's position in the shop's unit list.
    std::int32_t shop_index() const { return shop_index_; }

private:
    void refresh(game_form_c& form);

    std::string unit_;
    std::int32_t count_ = 0;
    std::int32_t max_count_ = 0;
    std::int32_t money_ = 0;
    std::int32_t slider_top_ = 0;
    std::int32_t price_ = 0;
    servlib::hook_s town_;
    servlib::hook_s panel_;
    std::int32_t lead_cost_ = 0;
    std::int32_t lead_room_ = 0;
    bool no_free_slot_ = false;
    std::int32_t shop_index_ = 0;
    bool unlimited_ = false;
    std::array<bool, 4> on_{};
    std::array<float, 4> clock_{};
    blink_times_s blink_;
    servlib::hook_s form_;
};

class mov_dialog_processing_c final : public form_custom_processing_c, public interface_info_container_c {
public:
    // direction -1 moves from the army into the garrison.
    mov_dialog_processing_c(game_form_building_c* town, common_hero_army_c* panel, const char* unit,
                            std::int32_t army_count, std::int32_t garrison_count, std::int32_t initial_move,
                            std::int32_t direction);

    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 0 with the town, a hero and the panel: the picked slot keeps
    // army_count (0 empties it), the garrison gets garrison_count. Always
    // true; reason 3 gives back the form's reference.
    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Centres the form, snaps the slider to 1 .. the army stack and puts it
    // at the initial move.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    std::int32_t army_count() const { return army_count_; }
    std::int32_t garrison_count() const { return garrison_count_; }

private:
    void moved(std::int32_t value);

    std::string unit_;
    std::int32_t army_count_ = 0;
    std::int32_t garrison_count_ = 0;
    std::int32_t army_start_ = 0;
    std::int32_t garrison_start_ = 0;
    std::int32_t direction_ = -1;
    std::int32_t moved_ = 0;
    std::int32_t initial_move_ = 0;
    servlib::hook_s town_;
    servlib::hook_s panel_;
};

// What the item and scroll dialogs of the town share: a slider from 1 to
// the pieces in the shop, "b_max" (the most the hero may buy), "s_left" and
// "s_right", the tags "name", "cost", "avail", "engaged" and "total" under
// "buy". The town screen is held by hook, and the shop's containers and the
// screen's inventory with it: the screen gone, nothing is bought and the
// dialog closes.
class goods_dialog_processing_c : public form_custom_processing_c, public interface_info_container_c {
public:
    form_custom_processing_c* link(game_form_c* form) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Centres the form, enables its controls and, when it has a slider, sets
    // its range to 1 .. the stock, shows the counts and puts it at the
    // starting count.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;

    std::int32_t count() const { return count_; }
    std::int32_t max_count() const { return max_count_; }
    std::int32_t avail() const { return avail_; }
    bool free() const { return free_; }
    // One piece's price: 0 in a free shop, else the item's buying price.
    std::int32_t price() const;

protected:
    goods_dialog_processing_c(std::int32_t max_count, std::int32_t avail, std::int32_t money,
                              const item_builder_c* item, game_form_building_c* town, bool free, std::int32_t count);
    // Queues the count tags, enables "b_ok" for 0 < count <= max_count and
    // switches the dialog's own indicators.
    virtual void refresh(game_form_c& form);
    // The town screen, null when it is gone.
    game_form_building_c* town() const;
    // Takes count x price from the hero's money (64 bits, never below 0)
    // unless the shop is free or the price 0; answers what was taken.
    std::int32_t charge(logic_unit_c* hero) const;

    std::int32_t max_count_ = 0;
    std::int32_t avail_ = 0;
    std::int32_t count_ = 0;
    std::int32_t money_ = 0;
    const item_builder_c* item_ = nullptr;
    bool free_ = false;
    bool done_ = false;

private:
    servlib::hook_s town_;
};

// Several copies of one shop item into the hero's rucksack ("dlg_buy_item").
// shop_index is the item's place among the shop's occupied slots (from 1).
class buy_predmed_dialog_processing_c final : public goods_dialog_processing_c {
public:
    buy_predmed_dialog_processing_c(std::int32_t shop_index, std::int32_t max_count, std::int32_t avail,
                                    std::int32_t money, const item_builder_c* item, game_form_building_c* town,
                                    bool free);
    // Reason 0 (once) with the town screen, its inventory and a hero: the
    // copies go into the rucksack (fresh states, at its front) and out of
    // the shop, the rows and the rucksack are redrawn, the money is taken
    // and "buying_item" plays at the rucksack's first cell. Always true;
    // reason 3 gives back the form's reference.
    bool on_close(close_reason_e reason) override;
    std::string picture(const char* tag) override;
    std::int32_t shop_index() const { return shop_index_; }

private:
    void refresh(game_form_c& form) override;

    std::int32_t shop_index_ = 0;
};

// Charges of one shop scroll into the hero's spell book ("dlg_buy_scroll").
// book_room is the hero's free spell book room as it was (not clamped).
class buy_scroll_dialog_processing_c final : public goods_dialog_processing_c {
public:
    // The colour class of a scroll's spell and its background pictures.
    static constexpr const char* kBackgrounds[4] = {"buy_bg_red", "buy_bg_green", "buy_bg_blue", "buy_bg_yellow"};

    buy_scroll_dialog_processing_c(std::int32_t book_room, std::int32_t max_count, std::int32_t avail,
                                   std::int32_t money, const item_builder_c* scroll, game_form_building_c* town,
                                   bool free);
    // Reason 0 (once) with the town screen, its inventory and a hero: the
    // charges go into the hero's book and out of the shop's, the scroll row
    // is redrawn, the money is taken and, with the map screen open, its
    // money display follows and "buying_magic" plays at its "b_book".
    // Always true; reason 3 gives back the form's reference.
    bool on_close(close_reason_e reason) override;
    std::string picture(const char* tag) override;
    std::int32_t book_room() const { return book_room_; }
    // The background picture of a spell's colour class (its school): 3 red,
    // 2 green, 1 blue, 5 yellow; null for any other.
    static const char* background_of(std::int32_t school);

private:
    void refresh(game_form_c& form) override;

    std::int32_t book_room_ = 0;
};

// The listener of the "buy_ask" question for a single copy: with confirm
// set, one copy of the shop item at shop_index goes into the rucksack with
// the shop copy's "rndid", "ma_munchkin" counts a sacrifice item, the money
// is taken unless the shop is free. A shop whose slot no longer holds that
// item, or a town screen that is gone, sells nothing. Answers false.
class ask_buy_c final : public gui_listener_c {
public:
    ask_buy_c() = default;
    ask_buy_c(const item_state_s& shop_item, game_form_building_c* town, std::int32_t shop_index);
    bool answer() override;
    bool confirm() const { return confirm_; }

private:
    item_state_s shop_item_;
    servlib::hook_s town_;
    std::int32_t shop_index_ = 0;
    bool confirm_ = false;
};

// The scroll's colour class as the spell record keeps it (its school); 0
// for an item that is no spell.
std::int32_t scroll_colour_class(const item_builder_c* scroll);

// "group1" and then "group2" queued for the form's refresh (once each),
// and the form's queued controls refreshed.
void refresh_count_tags(game_form_c& form);

// What the item quantity dialogs share: a slider from 1 to the pieces
// there were when the dialog opened, "b_even" (half), "s_left" and
// "s_right" (a step), and the tags "name", "group1" (pieces left) and
// "group2" (pieces chosen) under "buy" and "thr". The inventories that
// opened the dialog are held by hook: one gone (its view with it), the
// dialog acts on a view of the current hero and refreshes nothing there.
class predmed_quantity_dialog_c : public form_custom_processing_c, public interface_info_container_c {
public:
    form_custom_processing_c* link(game_form_c* form) override;
    // Reason 0 carries out the action once; reason 3 gives back the form's
    // reference. Always true.
    bool on_close(close_reason_e reason) override;
    bool event(game_form_c& form, form_event_t event, const char* control) override;
    // Centres the form, enables its controls, sets up the slider.
    void start(game_form_c& form) override;
    servlib::storage_wstr_t text(const char* tag) override;
    std::string picture(const char* tag) override;

    std::int32_t maximum() const { return maximum_; }
    std::int32_t chosen() const { return chosen_; }

protected:
    // building and hero_window: the inventories that opened the dialog
    // (either may be null); rucksack: the opener's view.
    predmed_quantity_dialog_c(std::int32_t maximum, ic_rucksack_c* rucksack, form_custom_processing_c* building,
                              form_custom_processing_c* hero_window);
    virtual const item_builder_c* item() const = 0;
    // The action on the rucksack view.
    virtual void act(ic_rucksack_c& rucksack) = 0;

    std::int32_t maximum_ = 0;
    std::int32_t chosen_ = 0;

private:
    ic_rucksack_c* rucksack_ = nullptr;
    servlib::hook_s building_;
    servlib::hook_s hero_window_;
    bool opened_by_inventory_ = false;
    bool done_ = false;
};

// Drop ("dlg_drop_item", unit price 0) or sale ("dlg_sale_item") of pieces
// of a stack: the hero is paid for the pieces taken, never for more than
// the stack holds when OK is pressed (the price sum in 64 bits, clamped).
class predmed_drop_dialog_processing_c final : public predmed_quantity_dialog_c {
public:
    predmed_drop_dialog_processing_c(const item_builder_c* item, std::int32_t id, std::int32_t maximum,
                                     std::int32_t unit_price, ic_rucksack_c* rucksack,
                                     form_custom_processing_c* building, form_custom_processing_c* hero_window);
    std::int32_t unit_price() const { return unit_price_; }
    // The pieces the last OK took (and paid for).
    std::int32_t taken() const { return taken_; }

private:
    const item_builder_c* item() const override { return item_; }
    void act(ic_rucksack_c& rucksack) override;

    const item_builder_c* item_ = nullptr;
    std::int32_t id_ = 0;
    std::int32_t unit_price_ = 0;
    std::int32_t taken_ = 0;
};

// Use of several pieces at once ("dlg_use_item"): the use record (owned)
// runs the item's use script once with the chosen count.
class predmed_multiuse_dialog_processing_c final : public predmed_quantity_dialog_c {
public:
    predmed_multiuse_dialog_processing_c(std::unique_ptr<item_use_ctx_s> use, std::int32_t slot,
                                         std::int32_t maximum, ic_rucksack_c* rucksack,
                                         form_custom_processing_c* building, form_custom_processing_c* hero_window);
    ~predmed_multiuse_dialog_processing_c() override;
    const item_use_ctx_s* use_record() const { return use_.get(); }

private:
    const item_builder_c* item() const override;
    void act(ic_rucksack_c& rucksack) override;

    std::unique_ptr<item_use_ctx_s> use_;
    std::int32_t slot_ = 0;
};

}  // namespace dprocess_units
