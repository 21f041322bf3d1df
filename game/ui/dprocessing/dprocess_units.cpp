/*
 * Runs the quantity dialogs of the town screen and the rucksack: buying units, moving units
 * between army and garrison, dropping or using several pieces of an item, and buying items or
 * scrolls, plus a purchase of a single copy without a slider. A dialog object takes a reference in
 * link(), sets up the slider in start(), reads the slider into its count in event() and answers
 * the queued text tags in text(). Goods and money change hands only when on_close() gets the OK
 * reason; the destroyed reason gives the reference back. The shop may have changed since opening,
 * so item and scroll purchases look at its stock again and charge for what is really sold.
 */
#include "game/ui/dprocessing/dprocess_units.h"

#include "engine/gui/gui_slider.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/servlib/text/number_text.h"
#include "game/army/item_builder.h"
#include "game/army/item_use.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/core/settings.h"
#include "game/logic/item_containers.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/hero_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "game/ui/forms/form_building.h"
#include "game/ui/forms/hero_army.h"
#include "game/ui/form_effects.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>

namespace dprocess_units {

namespace {

using army_dialogs_impl::form_slider;
using army_dialogs_impl::queue_refresh;

// Reads one time in seconds from the config table. A missing key, text that does not parse and a
// value of zero all give 0, and tick() then shows the indicator steadily instead of blinking it.
float trade_blink_time(const char16_t* key) {
    const servlib::bp_str_t* value = game_config().config_table().get_par(key);
    double seconds = 0.0;
    if (value == nullptr || !servlib::parse_unsigned_decimal_w(value->c_str(), seconds)) return 0.0f;
    return seconds > 0.0 ? static_cast<float>(seconds) : 0.0f;
}

// A null form is passed on as null, which callers must expect, while a form of another type stops
// the game: the hook is only meant to hold a town screen.
game_form_building_c* trade_town_of(const servlib::hook_s& hook) {
    game_form_c* form = hook.get<game_form_c>();
    if (form == nullptr) return nullptr;
    auto* town = dynamic_cast<game_form_building_c*>(form);
    if (town == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return town;
}

// Every fighting slot of the panel redrawn.
void trade_redraw_panel(const servlib::hook_s& hook) {
    if (auto* panel = hook.get<common_hero_army_c>()) {
        panel->update_slots(1, 2);
        panel->update_slots(3, 4);
        // The slots are updated in pairs; the fifth has no partner, so -1 fills the second place.
        panel->update_slots(5, -1);
    }
}

std::string trade_unit_picture(const std::string& unit, const char* tag) { return army_dialog_picture(unit, tag); }

// Codes 6 and 10 (a press, a double click) on a slider dialog's buttons: the
// jump button puts the slider at the value, "s_left" and "s_right" move it
// one step. True when the control is one of them.
bool slider_button(game_form_c& form, const char* control, const char* jump, std::int32_t value) {
    if (army_dialogs_impl::is(control, jump)) {
        // Only the slider moves here. The dialog's count follows when event 13 reads the slider
        // back.
        form_slider(form)->set_value(value);
        return true;
    }
    if (army_dialogs_impl::is(control, "s_left") || army_dialogs_impl::is(control, "s_right")) {
        // step() takes true for a step to the left, so one call serves both arrows.
        form_slider(form)->step(army_dialogs_impl::is(control, "s_left"));
        return true;
    }
    return false;
}

}  // namespace

blink_times_s blink_times_s::read() {
    blink_times_s times;
    // The row number is the index that tick() uses for show, hide, on_, clock_ and kIndicatorNames
    // alike, so the order of these rows must match the order of the indicator names.
    const char16_t* keys[4][2] = {{u"MoneyBlinkShowTime", u"MoneyBlinkHideTime"},
                                  {u"LeadBlinkShowTime", u"LeadBlinkHideTime"},
                                  {u"LeadMoneyBlinkShowTime", u"LeadMoneyBlinkHideTime"},
                                  {u"UnitsBlinkShowTime", u"UnitsBlinkHideTime"}};
    for (std::size_t i = 0; i < 4; ++i) {
        times.show[i] = trade_blink_time(keys[i][0]);
        times.hide[i] = trade_blink_time(keys[i][1]);
    }
    return times;
}

// ---- units ----------------------------------------------------------------------------------

buy_dialog_processing_c::buy_dialog_processing_c(game_form_building_c* town, common_hero_army_c* panel,
                                                 const char* unit, std::int32_t avail, std::int32_t price,
                                                 std::int32_t max_count, std::int32_t lead_cost,
                                                 std::int32_t lead_room, std::int32_t money, bool no_free_slot,
                                                 std::int32_t shop_index)
    : unit_(unit != nullptr ? unit : ""),
      count_(max_count),
      max_count_(max_count),
      money_(money),
      slider_top_(avail),
      price_(price),
      town_(town),
      panel_(panel),
      lead_cost_(lead_cost),
      lead_room_(lead_room),
      no_free_slot_(no_free_slot),
      shop_index_(shop_index),
      unlimited_(avail >= town_infinity_units()),
      blink_(blink_times_s::read()) {
    // With unlimited stock the slider still needs an end, so it is set one step past what the hero
    // can afford, by the more generous of the two limits. With room 100 at 30 a unit and money 500
    // at 200 a unit, leadership gives 100 / 30 + 1 = 4 and money gives 500 / 200 + 1 = 3, so the
    // top is 4. There both limits are broken, and refresh() can show the combined shortage. A cost
    // of zero is skipped, which also avoids dividing by it.
    if (unlimited_) {
        if (lead_cost_ != 0) slider_top_ = lead_room_ / lead_cost_ + 1;
        if (price_ != 0) slider_top_ = std::max(slider_top_, money_ / price_ + 1);
    }
}

// Takes the form's own reference on this object. on_close() gives it back when the form is
// destroyed, so the two must stay paired.
form_custom_processing_c* buy_dialog_processing_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

void buy_dialog_processing_c::start(game_form_c& form) {
    // tick() gets no form as an argument and finds it through this hook, doing nothing while the
    // hook yields null.
    form_.set_target(&form);
    game_form_c::center_on_screen(form);
    form.enable_control("b_ok", count_ > 0 && max_count_ > 0);
    // With a maximum of 0 there is nothing to choose, so the slider and its buttons are switched
    // off together.
    for (const char* c : {"b_max", "slider", "s_left", "s_right"}) form.enable_control(c, max_count_ > 0);
    gui_slider_c* slider = form_slider(form);
    // The range goes to slider_top_, not max_count_, so the player can slide past the affordable
    // count and see which limit is in the way.
    slider->set_range(1, slider_top_);
    slider->slider_flags |= GUI_SLIDER_SNAP;
    refresh(form);
    slider->set_value(count_);
}

// Brings the texts, the OK button and the shortage indicators in line with count_. It runs at
// start and after each slider change, so it must give the same result when called again with the
// same count.
void buy_dialog_processing_c::refresh(game_form_c& form) {
    queue_refresh(form, "cost", "engaged");
    queue_refresh(form, "edit_box", "total");
    form.refresh_pending();
    form.enable_control("b_ok", count_ > 0 && count_ <= max_count_);
    std::int32_t which = -1;
    // An indicator is chosen only when the count is above the maximum or the maximum is 0. A
    // missing army slot comes before money and leadership, since no smaller count would cure it.
    if (!(count_ <= max_count_ && max_count_ != 0)) {
        if (no_free_slot_) {
            which = kUnits;
        } else {
            // A count of 0 is tested as one unit, otherwise both products would be 0 and no
            // shortage would be found. With price 300 and money 200, a count of 0 is tested as 300
            // > 200 and shows the money indicator. The products are 64-bit because count times
            // price can pass the 32-bit range.
            const std::int64_t n = count_ > 0 ? count_ : 1;
            const bool money_short = static_cast<std::int64_t>(price_) * n > money_;
            const bool lead_short = static_cast<std::int64_t>(lead_cost_) * n > lead_room_;
            which = money_short && lead_short ? kLeadMoney : money_short ? kMoney : lead_short ? kLead : -1;
        }
    }
    for (std::int32_t i = 0; i < 4; ++i) {
        const bool on = i == which;
        gui_frameobject_c* control = form.find_control(kIndicatorNames[i]);
        // The clock restarts only when an indicator goes from off to on. Dragging the slider calls
        // refresh() many times, and restarting each time would keep the blink at its beginning.
        if (on && !on_[i]) {
            clock_[i] = 0.0f;
            if (control != nullptr) control->show();
        } else if (!on && control != nullptr) {
            control->hide();
        }
        on_[i] = on;
    }
}

// Advances the blinking of the indicators that refresh() turned on. Each runs through one cycle,
// shown and then hidden, and afterwards stays visible until refresh() turns it off.
void buy_dialog_processing_c::tick() {
    game_form_c* form = form_.get<game_form_c>();
    if (form == nullptr) return;
    // Without the core no time passes, so the clocks stand still.
    const float dt = g_core != nullptr ? static_cast<float>(g_core->frame_dt) : 0.0f;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!on_[i]) continue;
        gui_frameobject_c* control = form->find_control(kIndicatorNames[i]);
        const float show_time = blink_.show[i], hide_time = blink_.hide[i];
        // With a show time of 0.5 and a hide time of 0.3, the control is visible up to 0.5, hidden
        // up to 0.8 and then shown for good. The clock stops growing once past the sum, which is
        // what ends the cycle.
        if (clock_[i] < show_time + hide_time) {
            if (control != nullptr) clock_[i] < show_time ? control->show() : control->hide();
            clock_[i] += dt;
        } else if (control != nullptr) {
            control->show();
        }
    }
}

bool buy_dialog_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event == 6 || event == 10) return slider_button(form, control, "b_max", max_count_);
    if (event == 13) {
        // The slider is the one source of the count; the buttons reach this place by moving the
        // slider.
        count_ = form_slider(form)->get_value();
        refresh(form);
        return true;
    }
    // Event 8 counts as handled on whatever control it comes, though only "buyface" opens a
    // window.
    if (event == 8) {
        // A right press on the unit's face: its window, as offered in the shop.
        if (army_dialogs_impl::is(control, "buyface"))
            if (game_form_building_c* town = trade_town_of(town_))
                town->open_unit_info(shop_index_, false, "info_chesspiece", 1);
        return true;
    }
    return false;
}

// Answers the form's text tags from the current fields, so a tag shows a new value only after
// refresh() has queued it again.
servlib::storage_wstr_t buy_dialog_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") return army_dialogs_impl::wide("<label=cpsn_" + unit_ + ">");
    if (t == "cost") return army_dialogs_impl::wide(std::to_string(price_));
    if (t == "avail") {
        if (unlimited_) {
            const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
            if (const servlib::bp_str_t* label = labels != nullptr ? labels->get_par(u"infinity_units") : nullptr)
                return servlib::storage_wstr_t(label->c_str());
        }
        // For limited stock this is the amount given at opening. Unlimited stock comes here only
        // when the config has no "infinity_units" label, and then shows the computed end of the
        // slider.
        return army_dialogs_impl::wide(std::to_string(slider_top_));
    }
    if (t == "engaged") return army_dialogs_impl::wide(std::to_string(count_));
    if (t == "total") return army_dialogs_impl::wide(std::to_string(static_cast<std::int64_t>(count_) * price_));
    // An unknown tag gives a visible marker with its name, so a mismatch between the form and this
    // code can be seen on screen.
    return army_dialogs_impl::wide("?buy?" + t + "?");
}

std::string buy_dialog_processing_c::picture(const char* tag) { return trade_unit_picture(unit_, tag); }

// Reason 3 gives back the reference taken in link() and must return at once, as the object may no
// longer exist. Reason 0 carries out the purchase; other reasons change nothing and only redraw
// the panel.
bool buy_dialog_processing_c::on_close(close_reason_e reason) {
    if (reason == 3) {
        release();  // the form's reference; may be the last
        return true;
    }
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (town_.target != nullptr && hero != nullptr && reason == 0) {
        game_form_building_c* town = trade_town_of(town_);
        std::int32_t slot = 0;
        // The units join the army before the shop or the money is touched. If the army cannot take
        // them, the method returns false here with nothing sold and nothing paid.
        if (!hero_army_add_units(unit_.c_str(), count_, &slot, common_hero_army_c::kArmySlots)) return false;
        UI_Game_c* ui = game_ui();
        // Unlimited stock is never reduced; otherwise the bought units leave the shop and the
        // troop panel is drawn again.
        if (!unlimited_)
            if (logic_unit_c* shop = town->building_unit()) {
                shop->shop_units_change(unit_.c_str(), -count_);
                town->refresh_troop_panel();
            }
        if (ui != nullptr) ui->stat_set_in("units_kupleno", unit_.c_str(), ui->stat_get_in("units_kupleno", unit_.c_str()) + count_);
        if (price_ != 0) {
            // The sum in 64 bits; the money never goes below 0.
            const std::int64_t held = std::max(hero->item_count_by_name("money"), 0);
            // The charge is capped at the money held, which also makes it fit back into 32 bits.
            // Three units at 200 with 500 held charge 500, not 600.
            const std::int64_t charge = std::min<std::int64_t>(static_cast<std::int64_t>(count_) * price_, held);
            hero->item_add_amount_by_name("money", -static_cast<std::int32_t>(charge));
            if (ui != nullptr) ui->set_ui_override_by_name("money", -static_cast<std::int32_t>(charge));
        }
        // The slot reported by hero_army_add_units() counts from 1, with 0 meaning none, while
        // set_ui_override() is given an index from 0.
        if (ui != nullptr && slot > 0) ui->set_ui_override(slot - 1, false);
    }
    trade_redraw_panel(panel_);
    return true;
}

// ---- garrison move ----------------------------------------------------------------------------

mov_dialog_processing_c::mov_dialog_processing_c(game_form_building_c* town, common_hero_army_c* panel,
                                                 const char* unit, std::int32_t army_count,
                                                 std::int32_t garrison_count, std::int32_t initial_move,
                                                 std::int32_t direction)
    : unit_(unit != nullptr ? unit : ""),
      army_count_(army_count),
      garrison_count_(garrison_count),
      army_start_(army_count),
      garrison_start_(garrison_count),
      direction_(direction),
      initial_move_(initial_move),
      town_(town),
      panel_(panel) {}

form_custom_processing_c* mov_dialog_processing_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

// Works out both counts from the starting counts and never from the previous result, so repeated
// slider events do not add up. With 10 in the army, 4 in the garrison and 3 moved, direction 1
// gives 13 and 1, and direction -1 gives 7 and 7. The total of 14 stays the same either way.
void mov_dialog_processing_c::moved(std::int32_t value) {
    moved_ = value;
    army_count_ = army_start_ + direction_ * moved_;
    garrison_count_ = garrison_start_ - direction_ * moved_;
}

void mov_dialog_processing_c::start(game_form_c& form) {
    game_form_c::center_on_screen(form);
    gui_slider_c* slider = form_slider(form);
    slider->set_range(1, army_start_);
    slider->slider_flags |= GUI_SLIDER_SNAP;
    slider->set_value(initial_move_);
    // The counts follow the slider's first position.
    moved(slider->get_value());
    queue_refresh(form, "army", "garrison");
    form.refresh_pending();
}

bool mov_dialog_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event == 6 || event == 10) {
        // This dialog has no jump button, so the arrows are handled here directly instead of
        // through slider_button().
        if (army_dialogs_impl::is(control, "s_left") || army_dialogs_impl::is(control, "s_right")) {
            form_slider(form)->step(army_dialogs_impl::is(control, "s_left"));
            return true;
        }
        return false;
    }
    if (event == 13) {
        moved(form_slider(form)->get_value());
        queue_refresh(form, "army", "garrison");
        form.refresh_pending();
        return true;
    }
    return false;
}

servlib::storage_wstr_t mov_dialog_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") return army_dialogs_impl::wide("<label=cpsn_" + unit_ + ">");
    if (t == "army") return army_dialogs_impl::wide(std::to_string(army_count_));
    if (t == "garrison") return army_dialogs_impl::wide(std::to_string(garrison_count_));
    return army_dialogs_impl::wide("?buy?" + t + "?");
}

std::string mov_dialog_processing_c::picture(const char* tag) { return trade_unit_picture(unit_, tag); }

// On OK both sides receive their final counts, not differences, as worked out by moved(). The
// town, the hero and the army panel must all still be there, otherwise nothing is moved and the
// panel is only redrawn.
bool mov_dialog_processing_c::on_close(close_reason_e reason) {
    if (reason == 3) {
        // May drop the last reference, so no member may be used after it.
        release();
        return true;
    }
    auto* panel = panel_.get<common_hero_army_c>();
    if (reason == 0 && town_.target != nullptr && army_dialogs_impl::hero_unit() != nullptr && panel != nullptr) {
        game_form_building_c* town = trade_town_of(town_);
        // Writes to the panel's selected slot, so the selection has to be the same one the dialog
        // was opened for.
        panel->set_selected_count(army_count_);
        if (logic_unit_c* garrison = town->building_unit()) {
            garrison->set_garrison_count(unit_.c_str(), garrison_count_);
            town->refresh_garrison_panel();
        }
    }
    trade_redraw_panel(panel_);
    return true;
}

}  // namespace dprocess_units

// ---- item quantity dialogs --------------------------------------------------------------------

namespace dprocess_units {

void refresh_count_tags(game_form_c& form) {
    queue_refresh(form, "group1", "group2");
    form.refresh_pending();
}

// Starts with the whole amount chosen. opened_by_inventory_ is fixed here because the hooks to the
// two windows can become null later, and on_close() must tell a window that has gone from one that
// never existed.
predmed_quantity_dialog_c::predmed_quantity_dialog_c(std::int32_t maximum, ic_rucksack_c* rucksack,
                                                     form_custom_processing_c* building,
                                                     form_custom_processing_c* hero_window)
    : maximum_(maximum),
      chosen_(maximum),
      rucksack_(rucksack),
      building_(building),
      hero_window_(hero_window),
      opened_by_inventory_(building != nullptr || hero_window != nullptr) {
    ignore_escape = ignore_enter = false;
}

form_custom_processing_c* predmed_quantity_dialog_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

void predmed_quantity_dialog_c::start(game_form_c& form) {
    game_form_c::center_on_screen(form);
    // The minimum on the slider is 1, so a chosen count of 0 can only come from a maximum of 0,
    // and then OK stays off.
    form.enable_control("b_ok", chosen_ > 0);
    for (const char* c : {"slider", "s_left", "s_right"}) form.enable_control(c, maximum_ > 0);
    gui_slider_c* slider = form_slider(form);
    slider->set_range(1, maximum_);
    slider->slider_flags |= GUI_SLIDER_SNAP;
    refresh_count_tags(form);
    slider->set_value(chosen_);
}

bool predmed_quantity_dialog_c::event(game_form_c& form, form_event_t event, const char* control) {
    // "b_even" splits the pile in two, rounding down: a maximum of 7 puts the slider at 3.
    if (event == 6 || event == 10) return slider_button(form, control, "b_even", maximum_ / 2);
    if (event == 13) {
        chosen_ = form_slider(form)->get_value();
        refresh_count_tags(form);
        return true;
    }
    return false;
}

// Runs the derived dialog's act() on the right rucksack, then refreshes the windows that show it.
// Reasons other than OK end without an action.
bool predmed_quantity_dialog_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) {
        release();
        return true;
    }
    if (reason != close_ok || done_) return true;
    // One action per dialog, however often OK arrives before it closes.
    done_ = true;
    auto* building = building_.get<form_custom_processing_c>();
    auto* hero_window = hero_window_.get<form_custom_processing_c>();
    // The stored rucksack pointer is used only if one of the opening windows still lives, or if no
    // window was given in the first place. Once both are gone the pointer may dangle, so the
    // action runs on a temporary view bound to the hero's items instead.
    if (!opened_by_inventory_ || building != nullptr || hero_window != nullptr) {
        if (rucksack_ != nullptr) act(*rucksack_);
    } else {
        // The inventory that opened the dialog is gone with its view.
        ic_rucksack_c view;
        if (logic_unit_c* hero = army_dialogs_impl::hero_unit()) {
            hero->bind_rucksack_items(&view);
            act(view);
        }
    }
    // A window that has closed is null here, and dynamic_cast of null gives null, so it is passed
    // over.
    for (form_custom_processing_c* inventory : {building, hero_window})
        if (auto* views = dynamic_cast<hero_processing_invalidation_c*>(inventory)) views->refresh_all();
    return true;
}

servlib::storage_wstr_t predmed_quantity_dialog_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") {
        const item_builder_c* shown = item();
        return servlib::storage_wstr_t(shown != nullptr ? shown->label().c_str() : u"");
    }
    // The two groups always add up to the maximum: with 10 pieces and 4 chosen, "group1" shows 6
    // and "group2" shows 4.
    if (t == "group1") return army_dialogs_impl::wide(std::to_string(static_cast<std::int64_t>(maximum_) - chosen_));
    if (t == "group2") return army_dialogs_impl::wide(std::to_string(chosen_));
    return army_dialogs_impl::wide("?buy?" + t + "?");
}

std::string predmed_quantity_dialog_c::picture(const char* tag) {
    const item_builder_c* shown = item();
    if (tag != nullptr && std::string(tag) == "_itm_pic" && shown != nullptr) return shown->image().c_str();
    return "unknown_picture.png";
}

predmed_drop_dialog_processing_c::predmed_drop_dialog_processing_c(const item_builder_c* item, std::int32_t id,
                                                                   std::int32_t maximum, std::int32_t unit_price,
                                                                   ic_rucksack_c* rucksack,
                                                                   form_custom_processing_c* building,
                                                                   form_custom_processing_c* hero_window)
    : predmed_quantity_dialog_c(maximum, rucksack, building, hero_window), item_(item), id_(id),
      unit_price_(unit_price) {}

void predmed_drop_dialog_processing_c::act(ic_rucksack_c& rucksack) {
    // Only the pieces still there are taken and paid for.
    taken_ = std::clamp(chosen_, 0, rucksack.count_of(item_, id_));
    if (unit_price_ > 0 && taken_ > 0)
        hero_inventory::pay_money(army_dialogs_impl::hero_unit(), static_cast<std::int64_t>(taken_) * unit_price_);
    if (taken_ > 0) rucksack.remove_item_by_id(item_, taken_, id_);
    rucksack.compact();
}

predmed_multiuse_dialog_processing_c::predmed_multiuse_dialog_processing_c(
    std::unique_ptr<item_use_ctx_s> use, std::int32_t slot, std::int32_t maximum, ic_rucksack_c* rucksack,
    form_custom_processing_c* building, form_custom_processing_c* hero_window)
    : predmed_quantity_dialog_c(maximum, rucksack, building, hero_window), use_(std::move(use)), slot_(slot) {}

// Defined here and not in the header because unique_ptr needs the complete item_use_ctx_s at the
// point where it destroys it.
predmed_multiuse_dialog_processing_c::~predmed_multiuse_dialog_processing_c() = default;

const item_builder_c* predmed_multiuse_dialog_processing_c::item() const {
    return use_ != nullptr ? use_->item : nullptr;
}

void predmed_multiuse_dialog_processing_c::act(ic_rucksack_c& rucksack) {
    if (use_ == nullptr) return;
    // The chosen count travels inside the use context, so use_at() is called once and not once per
    // piece. The dialog keeps ownership of the context and lends only a raw pointer.
    use_->multiuse = chosen_;
    rucksack.use_at(use_.get(), slot_, 0);
}

}  // namespace dprocess_units

// ---- shop items and scrolls -------------------------------------------------------------------

namespace dprocess_units {

namespace {

using town_inventory_t = hero_processing_c<game_form_building_c>;

// Null when there is no town or when its hero processing is of another type; the purchases then
// stop before changing anything.
town_inventory_t* town_inventory(game_form_building_c* town) {
    return town != nullptr ? dynamic_cast<town_inventory_t*>(town->get_hero_processing()) : nullptr;
}

// The rucksack shows its first page again, with what was bought.
void show_bought_items(town_inventory_t& inventory) {
    inventory.scroll_offset = 0;
    inventory.update_rucksack_count();
    inventory.rebuild_rucksack();
}

// "buying_item" on the town screen at the rucksack's first cell.
void play_buying_item(game_form_building_c& town, town_inventory_t& inventory) {
    float x = 0.0f, y = 0.0f;
    // Called after show_bought_items(), so the cell's centre belongs to the page just rebuilt.
    // Without a frame or a first cell the purchase stands and only the effect is left out.
    if (town.frame == nullptr || !inventory.first_cell_centre(x, y)) return;
    form_effects(town).add_effect(
        std::make_unique<form_effect_manager_c::delayed_effect_c>(town.frame, x, y, u"buying_item", nullptr));
}

// Takes up to the given sum from the hero and returns what was really taken, so that callers pass
// the same amount on to the interface. With 120 held and a sum of 200 it takes and returns 120. A
// missing hero or a sum of 0 or less takes nothing.
std::int32_t money_taken(logic_unit_c* hero, std::int64_t sum) {
    if (hero == nullptr || sum <= 0) return 0;
    // The sum in 64 bits; the money never goes below 0.
    const std::int64_t held = std::max(hero->item_count_by_name("money"), 0);
    const auto taken = static_cast<std::int32_t>(std::min(sum, held));
    if (taken > 0) hero->item_add_amount_by_name("money", -taken);
    return taken;
}

}  // namespace

// Returns 0 for a missing scroll or one without a spell. background_of() has no entry for 0, so
// every background is then hidden.
std::int32_t scroll_colour_class(const item_builder_c* scroll) {
    return scroll != nullptr && scroll->spell() != nullptr ? scroll->spell()->school : 0;
}

goods_dialog_processing_c::goods_dialog_processing_c(std::int32_t max_count, std::int32_t avail, std::int32_t money,
                                                     const item_builder_c* item, game_form_building_c* town,
                                                     bool free, std::int32_t count)
    : max_count_(max_count), avail_(avail), count_(count), money_(money), item_(item), free_(free), town_(town) {}

form_custom_processing_c* goods_dialog_processing_c::link(game_form_c* form) {
    (void)form;
    add_ref();
    return this;
}

game_form_building_c* goods_dialog_processing_c::town() const { return trade_town_of(town_); }

// The price of one piece: 0 when the goods are free or no item is set, and a negative price is
// raised to 0 so that buying never pays the hero.
std::int32_t goods_dialog_processing_c::price() const {
    if (free_ || item_ == nullptr) return 0;
    return std::max(item_->get_price(1), 0);
}

// Bills for count_ as it stands, so on_close() must first lower count_ to the number really sold.
std::int32_t goods_dialog_processing_c::charge(logic_unit_c* hero) const {
    const std::int32_t one = price();
    if (one == 0) return 0;
    return money_taken(hero, static_cast<std::int64_t>(count_) * one);
}

void goods_dialog_processing_c::start(game_form_c& form) {
    game_form_c::center_on_screen(form);
    form.enable_control("b_ok", count_ > 0 && max_count_ > 0);
    for (const char* c : {"b_max", "slider", "s_left", "s_right"}) form.enable_control(c, max_count_ > 0);
    auto* slider = dynamic_cast<gui_slider_c*>(form.find_control("slider"));
    // Without a slider the setup ends here, before refresh() and the first value.
    if (slider == nullptr) return;
    slider->set_range(1, avail_);
    slider->slider_flags |= GUI_SLIDER_SNAP;
    refresh(form);
    slider->set_value(count_);
}

// The shared part of the refresh; the item and scroll dialogs call it first and then set their own
// warnings.
void goods_dialog_processing_c::refresh(game_form_c& form) {
    queue_refresh(form, "cost", "engaged");
    // queue_refresh() is given two tags at a time, so a single one is passed twice.
    queue_refresh(form, "total", "total");
    form.refresh_pending();
    form.enable_control("b_ok", count_ > 0 && count_ <= max_count_);
}

bool goods_dialog_processing_c::event(game_form_c& form, form_event_t event, const char* control) {
    if (event == 6 || event == 10) return slider_button(form, control, "b_max", max_count_);
    if (event == 13) {
        count_ = form_slider(form)->get_value();
        refresh(form);
        return true;
    }
    return false;
}

servlib::storage_wstr_t goods_dialog_processing_c::text(const char* tag) {
    const std::string t = tag != nullptr ? tag : "";
    if (t == "name") {
        const std::u16string name = item_ != nullptr ? item_templates()->display_name(item_) : std::u16string();
        return servlib::storage_wstr_t(name.c_str());
    }
    if (t == "cost") return army_dialogs_impl::wide(std::to_string(price()));
    if (t == "avail") return army_dialogs_impl::wide(std::to_string(avail_));
    if (t == "engaged") return army_dialogs_impl::wide(std::to_string(count_));
    if (t == "total") return army_dialogs_impl::wide(std::to_string(static_cast<std::int64_t>(count_) * price()));
    return army_dialogs_impl::wide("?buy?" + t + "?");
}

// ---- items --------------------------------------------------------------------------------------

buy_predmed_dialog_processing_c::buy_predmed_dialog_processing_c(std::int32_t shop_index, std::int32_t max_count,
                                                                 std::int32_t avail, std::int32_t money,
                                                                 const item_builder_c* item,
                                                                 game_form_building_c* town, bool free)
    : goods_dialog_processing_c(max_count, avail, money, item, town, free, max_count), shop_index_(shop_index) {}

void buy_predmed_dialog_processing_c::refresh(game_form_c& form) {
    goods_dialog_processing_c::refresh(form);
    if (gui_frameobject_c* warning = form.find_control("lim_money")) {
        // The test for no money covers a count of 0: the product is then 0, and 0 > 0 alone would
        // leave the warning hidden from a hero with nothing to spend.
        const bool short_of_money = static_cast<std::int64_t>(price()) * count_ > money_ || money_ == 0;
        short_of_money ? warning->show() : warning->hide();
    }
}

std::string buy_predmed_dialog_processing_c::picture(const char* tag) {
    if (tag != nullptr && std::string(tag) == "_itm_pic" && item_ != nullptr && item_->image().length() > 0)
        return item_->image().c_str();
    return "unknown_picture.png";
}

// Sells the item on OK, at most once per dialog. The checks come first, then the goods change
// hands, then the panels are redrawn, and the money is taken last for the number sold.
bool buy_predmed_dialog_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) {
        release();  // the form's reference; may be the last
        return true;
    }
    if (reason != close_ok || done_) return true;
    done_ = true;
    game_form_building_c* shop = town();
    town_inventory_t* inventory = town_inventory(shop);
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    ic_rucksack_c* goods = shop != nullptr ? shop->shop_items().get_base() : nullptr;
    // Only what the shop still holds at that place is sold.
    if (inventory == nullptr || hero == nullptr || item_ == nullptr || goods == nullptr ||
        goods->get_nth_template(shop_index_) != item_)
        return true;
    // The shop may hold less than when the dialog opened. With 5 chosen and 2 left, n is 2, and
    // storing it in count_ makes charge() bill for 2.
    const std::int32_t n = std::min(count_, goods->get_nth_count(shop_index_));
    if (n <= 0) return true;
    count_ = n;
    inventory->rucksack.add_item(item_templates()->new_state(item_, hero), n, 0);
    // Removal goes by the position in the shop, so it has to come before compact().
    shop->shop_items().remove_from_nth(item_, n, shop_index_);
    shop->shop_items().compact();
    shop->refresh_item_panel();
    show_bought_items(*inventory);
    if (const std::int32_t taken = charge(hero); taken > 0)
        if (UI_Game_c* ui = game_ui()) ui->set_ui_override_by_name("money", -taken);
    play_buying_item(*shop, *inventory);
    return true;
}

// ---- scrolls ------------------------------------------------------------------------------------

buy_scroll_dialog_processing_c::buy_scroll_dialog_processing_c(std::int32_t book_room, std::int32_t max_count,
                                                               std::int32_t avail, std::int32_t money,
                                                               const item_builder_c* scroll,
                                                               game_form_building_c* town, bool free)
    : goods_dialog_processing_c(max_count, avail, money, scroll, town, free, max_count >= 2 ? 1 : max_count),
      book_room_(book_room) {}

// Maps a school to its background; schools without a case, 4 among them, give null and show none.
const char* buy_scroll_dialog_processing_c::background_of(std::int32_t school) {
    switch (school) {
    case 3: return kBackgrounds[0];
    case 2: return kBackgrounds[1];
    case 1: return kBackgrounds[2];
    case 5: return kBackgrounds[3];
    default: return nullptr;
    }
}

void buy_scroll_dialog_processing_c::refresh(game_form_c& form) {
    goods_dialog_processing_c::refresh(form);
    // The two shortages are tested apart and then combined so that at most one of the three
    // warnings is visible. With room for 2, money 500, price 200 and a count of 3, both 3 > 2 and
    // 600 > 500 hold, and only "lim_money_book" is shown. With room for 4 it would be "lim_money"
    // alone.
    const bool book_short = count_ > book_room_ || book_room_ == 0;
    const bool money_short = static_cast<std::int64_t>(price()) * count_ > money_ || money_ == 0;
    auto show = [&](const char* name, bool on) {
        if (gui_frameobject_c* control = form.find_control(name)) on ? control->show() : control->hide();
    };
    show("lim_money_book", book_short && money_short);
    show("lim_book", book_short && !money_short);
    show("lim_money", money_short && !book_short);
    const char* background = background_of(scroll_colour_class(item_));
    // Goes through all backgrounds, not just the wanted one, so that one left visible earlier is
    // hidden. The names are compared as text, not as pointers.
    for (const char* name : kBackgrounds) show(name, background != nullptr && std::string(name) == background);
}

std::string buy_scroll_dialog_processing_c::picture(const char* tag) {
    if (tag != nullptr && std::string(tag) == "_scroll_pic" && item_ != nullptr) {
        const char* image = item_templates()->spell_button_image(item_);
        // An image name that is null or empty falls through to the placeholder picture.
        if (image != nullptr && *image != '\0') return image;
    }
    return "unknown_picture.png";
}

// Sells the scroll on OK, at most once per dialog. Unlike the item dialog, it looks the scroll up
// in the shop's book again instead of relying on a stored position, so a changed order does no
// harm.
bool buy_scroll_dialog_processing_c::on_close(close_reason_e reason) {
    if (reason == close_destroyed) {
        release();  // the form's reference; may be the last
        return true;
    }
    if (reason != close_ok || done_) return true;
    done_ = true;
    game_form_building_c* shop = town();
    town_inventory_t* inventory = town_inventory(shop);
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    if (inventory == nullptr || hero == nullptr || item_ == nullptr) return true;
    // Only the charges the shop still holds are sold.
    ic_book_c& goods = shop->shop_book();
    const std::int32_t index = goods.find_scroll(item_);
    if (index < 0) return true;
    const std::int32_t n = std::min(count_, goods.scroll_at(index).count);
    if (n <= 0) return true;
    // Set before charge(), which multiplies count_ by the price.
    count_ = n;
    inventory->book.add_scroll(item_, n, true);
    goods.use_scroll(index, n);
    shop->refresh_magic_panel();
    // The money is taken before the map is looked for. A missing map screen only skips the
    // interface update and the effect, not the payment.
    const std::int32_t taken = charge(hero);
    UI_Game_c* ui = game_ui();
    game_form_c* map = ui != nullptr ? ui->map_link.get<game_form_c>() : nullptr;
    if (map == nullptr) return true;
    if (taken > 0) ui->set_ui_override_by_name("money", -taken);
    gui_frame_c* on = map->frame != nullptr ? map->frame : map->get_frame();
    // The effect plays at the middle of the book button: with x 100 and w 40 it is placed at 120.
    // Without the button there is no effect.
    if (FrameObject_c* book = on != nullptr ? on->find_object("b_book") : nullptr)
        form_effects(*map).add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(
            on, book->x + book->w / 2.0f, book->y + book->h / 2.0f, u"buying_magic", nullptr));
    return true;
}

// ---- one copy -----------------------------------------------------------------------------------

ask_buy_c::ask_buy_c(const item_state_s& shop_item, game_form_building_c* town, std::int32_t shop_index)
    : shop_item_(shop_item), town_(town), shop_index_(shop_index), confirm_(true) {}

// Buys one copy when the question is answered. Every path returns false, so the result does not
// tell whether the purchase went through.
bool ask_buy_c::answer() {
    if (!confirm_) return false;
    // Cleared before the checks, so a question whose purchase fails is used up as well.
    confirm_ = false;  // one copy per question
    game_form_building_c* shop = trade_town_of(town_);
    town_inventory_t* inventory = town_inventory(shop);
    logic_unit_c* hero = army_dialogs_impl::hero_unit();
    ic_rucksack_c* goods = shop != nullptr ? shop->shop_items().get_base() : nullptr;
    const item_builder_c* item = shop_item_.item;
    // The item at the stored position must still be the one asked about; otherwise another item
    // could be handed over and charged.
    if (inventory == nullptr || hero == nullptr || item == nullptr || goods == nullptr ||
        goods->get_nth_template(shop_index_) != item)
        return false;
    item_state_s bought = item_templates()->new_state(item, hero);
    servlib::storage_name_t rndid;
    // The hero gets a newly made state, not the shop's own, so "rndid" has to be carried over by
    // hand. If the shop's piece has none, the new state is left as it was made.
    if (lvars_get(shop_item_.lvars, "rndid", &rndid)) lvars_set(bought.lvars, "rndid", rndid.c_str());
    UI_Game_c* ui = game_ui();
    if ((hero_inventory::props_of(item) & hero_inventory::kPropSacrifice) != 0 && ui != nullptr)
        ui->stat_add("ma_munchkin", 1);
    inventory->rucksack.add_item(bought, 1, 0);
    shop->shop_items().remove_from_nth(item, 1, shop_index_);
    shop->shop_items().compact();
    shop->refresh_item_panel();
    show_bought_items(*inventory);
    logic_unit_c* building = shop->building_unit();
    // The payment is left out only when the building exists and has flag 0x80 set; a screen
    // without a building unit still charges.
    if (building == nullptr || !building->test_flags(0x80)) {
        // A negative price is raised to 0, and money_taken() then takes nothing.
        const std::int32_t taken = money_taken(hero, std::max(item->get_price(1), 0));
        if (taken > 0 && ui != nullptr) ui->set_ui_override_by_name("money", -taken);
    }
    play_buying_item(*shop, *inventory);
    return false;
}

}  // namespace dprocess_units
