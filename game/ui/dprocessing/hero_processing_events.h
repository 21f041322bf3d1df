// The hero inventory's clicks and its item menu: picking items up, putting
// them down or on, swapping and using them, the modifier clicks, the item
// hint, and the menu a right click opens with one listener per entry.
// Included at the end of hero_processing_impl.h, where an instance is made.
//
// Every listener runs at most once: its answer is called by the popup menu
// or the message box that holds it. The listeners reach the inventory
// through a hook, so a screen that went before the answer leaves them
// nothing to act on (they close the menu and change nothing).
#pragma once

#include "game/ui/dprocessing/hero_processing.h"

#include "engine/servlib/memory/servheap.h"
#include "engine/servlib/storage/blockpar.h"
#include "engine/zv/gui_listener.h"
#include "game/army/item_use.h"
#include "game/core/core_delayed_code.h"
#include "game/core/screen_info.h"
#include "game/core/app_state.h"
#include "game/ui/dprocessing/dprocess_units.h"
#include "game/ui/dprocessing/popup_menu_processing.h"
#include "game/ui/ui_info_containers.h"

#include <cmath>
#include <limits>
#include <memory>

namespace hero_inventory {

// ---- listeners that need no inventory ------------------------------------------------------

// Opens the item menu at the next core tick; a menu never opened goes with it.
class invoke_menu_c final : public core_delayed_code_c {
public:
    explicit invoke_menu_c(std::unique_ptr<popup_menu_processing_c> menu) : menu_(std::move(menu)) {}
    void run() override {
        if (UI_Game_c* ui = game_ui(); ui != nullptr && menu_ != nullptr) ui->open_form(menu_.release(), 0, kItemMenu, "", 0, 0);
        delete this;
    }
    void on_timer_removed() override { delete this; }

private:
    std::unique_ptr<popup_menu_processing_c> menu_;
};

class cancel_c final : public gui_listener_c {
public:
    bool answer() override {
        close_item_menu();
        return false;
    }
};

// The item menu's listeners live in the library's pool of small objects:
// a menu makes up to ten of them on every right click, and most go unused
// with it.
class menu_listener_c : public gui_listener_c, public servlib::strg_pooled_c {};

// Asks the question (a "labels" key, read when asked) once; OK runs a
// listener made from the wrapped one (the box owns it), Cancel closes the
// menu. The wrapped listener is held in place: one object for the entry.
template <class W>
class confirm_T final : public menu_listener_c {
public:
    confirm_T(W wrapped, const char16_t* question_label)
        : wrapped_(std::move(wrapped)), question_label_(question_label) {}
    // The wrapped listener made in place from the arguments.
    template <class... A>
    confirm_T(std::in_place_t, const char16_t* question_label, A&&... wrapped)
        : wrapped_(std::forward<A>(wrapped)...), question_label_(question_label) {}
    bool answer() override {
        UI_Game_c* ui = game_ui();
        if (asked_ || ui == nullptr) return false;
        asked_ = true;
        ui->message_box("apc", label_text(question_label_).c_str(), 0, std::make_unique<W>(std::move(wrapped_)),
                        std::make_unique<cancel_c>(), "", false, false);
        return false;
    }

private:
    W wrapped_;
    const char16_t* question_label_;
    bool asked_ = false;
};

// Starts the pacification of the item. The use record is the listener's
// own (a member, so nothing is allocated for it per menu).
class item_suppress_listener_c final : public menu_listener_c {
public:
    explicit item_suppress_listener_c(const item_use_ctx_s& use) : use_(use) {}
    bool answer() override {
        if (done_) return false;
        done_ = true;
        use_.pacify_object(nullptr);
        close_item_menu();
        return false;
    }

private:
    item_use_ctx_s use_;
    bool done_ = false;
};

// Stage 0 (the entry) shows the item's description in a "warning" box whose
// OK is a stage 1 copy, which does nothing. The description is read when
// the entry is chosen.
class item_info_listener_c final : public menu_listener_c {
public:
    item_info_listener_c(const item_builder_c* item_in, std::int32_t stage) : item(item_in), stage_(stage) {}
    bool answer() override {
        if (stage_ != 0) return false;
        stage_ = 1;
        close_item_menu();
        gen_text_c::publish_for_entry(kind, item, id, nullptr);
        if (UI_Game_c* ui = game_ui())
            ui->message_box("warning", item != nullptr ? item->information_label().c_str() : u"", 0,
                            std::make_unique<item_info_listener_c>(item, 1), nullptr, "", false, false);
        return false;
    }
    std::int32_t kind = 4;
    const item_builder_c* item = nullptr;
    std::int32_t id = 0;

private:
    std::int32_t stage_ = 0;
};

// ---- listeners of one host's inventory -------------------------------------------------------

template <class F>
class inventory_listener_T : public menu_listener_c {
protected:
    explicit inventory_listener_T(hero_processing_c<F>* processor) : processor_(processor) {}
    hero_processing_c<F>* processor() const { return processor_.get<hero_processing_c<F>>(); }
    void refresh() const {
        if (hero_processing_c<F>* p = processor()) p->refresh_all();
    }
    // Both quantity dialogs keep the inventory in the slot of its host.
    form_custom_processing_c* building_slot() const { return hero_processing_c<F>::kHeroWindow ? nullptr : processor(); }
    form_custom_processing_c* window_slot() const { return hero_processing_c<F>::kHeroWindow ? processor() : nullptr; }
    // Registers a quantity dialog as "buy" and "thr", drops the maker's
    // reference,
    // registers the item's text generator (a rucksack entry) and opens the
    // dialog's form.
    static void open_quantity_dialog(dprocess_units::predmed_quantity_dialog_c* dialog, const item_builder_c* item,
                                     const char* form) {
        UI_Game_c* ui = game_ui();
        if (ui == nullptr) {
            dialog->release();
            return;
        }
        ui->register_info_container("buy", dialog);
        ui->register_info_container("thr", dialog);
        dialog->release();
        gen_text_c::publish_for_entry(4, item, 0, nullptr);
        ui->open_form(dialog, 0, form, "", 0, 0);
    }

private:
    servlib::hook_s processor_;
};

// Uses, talks to or upgrades (action 0, 1, 2) the item of a rucksack slot
// or of a body slot, with its own use record. The two kinds below differ
// only in where the item lies.
template <class F>
class item_flick_listener_T : public inventory_listener_T<F> {
protected:
    item_flick_listener_T(hero_processing_c<F>* processor, const item_use_ctx_s& use, std::int32_t index,
                          const std::string& slot, bool from_rucksack, std::int32_t action)
        : inventory_listener_T<F>(processor), use_(use), index_(index), slot_(slot), from_rucksack_(from_rucksack),
          action_(action) {}

public:
    bool answer() override {
        if (done_) return false;
        done_ = true;
        if (hero_processing_c<F>* p = this->processor()) {
            if (from_rucksack_)
                p->rucksack.use_at(&use_, index_, action_);
            else
                p->body.use_in_slot(&use_, slot_.c_str(), action_);
        }
        close_item_menu();
        this->refresh();
        return false;
    }

private:
    item_use_ctx_s use_;
    std::int32_t index_;
    std::string slot_;
    bool from_rucksack_;
    std::int32_t action_;
    bool done_ = false;
};

template <class F>
class item_flick_in_rucksack_listener_c final : public item_flick_listener_T<F> {
public:
    item_flick_in_rucksack_listener_c(hero_processing_c<F>* processor, const item_use_ctx_s& use, std::int32_t index,
                                      std::int32_t action)
        : item_flick_listener_T<F>(processor, use, index, std::string(), true, action) {}
};

template <class F>
class item_flick_in_body_listener_c final : public item_flick_listener_T<F> {
public:
    item_flick_in_body_listener_c(hero_processing_c<F>* processor, const item_use_ctx_s& use, const std::string& slot,
                                  std::int32_t action)
        : item_flick_listener_T<F>(processor, use, -1, slot, false, action) {}
};

// Several pieces of a stack used at once: the use-several dialog, which
// takes a copy of the use record as its own.
template <class F>
class item_multiuse_listener_c final : public inventory_listener_T<F> {
public:
    item_multiuse_listener_c(hero_processing_c<F>* processor, const item_use_ctx_s& use, std::int32_t index,
                             std::int32_t count)
        : inventory_listener_T<F>(processor), use_(use), index_(index), count_(count) {}
    bool answer() override {
        close_item_menu();
        hero_processing_c<F>* p = this->processor();
        if (done_ || p == nullptr) return false;
        done_ = true;
        open_quantity_dialog(new dprocess_units::predmed_multiuse_dialog_processing_c(
                                 std::make_unique<item_use_ctx_s>(use_), index_, count_, &p->rucksack,
                                 this->building_slot(), this->window_slot()),
                             use_.item, "dlg_use_item");
        return false;
    }

private:
    using inventory_listener_T<F>::open_quantity_dialog;
    item_use_ctx_s use_;
    std::int32_t index_;
    std::int32_t count_;
    bool done_ = false;
};

// Sale (sale) or drop of a part of a rucksack stack: the quantity dialogs.
template <class F>
class item_multidropsale_listener_c final : public inventory_listener_T<F> {
public:
    item_multidropsale_listener_c(hero_processing_c<F>* processor, const item_builder_c* item, std::int32_t id, bool sale)
        : inventory_listener_T<F>(processor), item_(item), id_(id), sale_(sale) {}
    bool answer() override {
        close_item_menu();
        hero_processing_c<F>* p = this->processor();
        if (done_ || p == nullptr) return false;
        done_ = true;
        const std::int32_t count = p->rucksack.get_base()->count_of(item_, id_);
        if (count < 1) return false;
        const std::int32_t price = sale_ ? item_->get_price(0) : 0;
        open_quantity_dialog(new dprocess_units::predmed_drop_dialog_processing_c(item_, id_, count, price, &p->rucksack,
                                                                                  this->building_slot(), this->window_slot()),
                             item_, sale_ ? "dlg_sale_item" : "dlg_drop_item");
        return false;
    }

private:
    using inventory_listener_T<F>::open_quantity_dialog;
    const item_builder_c* item_;
    std::int32_t id_;
    bool sale_;
    bool done_ = false;
};

// One piece sold (Sale) or dropped, after "buy_ask": stage 0 is the menu
// entry, 1 the OK and 2 the Cancel copy. A destroyed sacrifice item grants
// its crystals first. The two entries differ only in the question and the
// payment, so one template serves both (item_sale_listener_c and
// item_drop_listener_c below).
struct item_drop_what_s {
    const item_builder_c* item = nullptr;
    std::int32_t id = 0;
    std::string slot;
    bool from_rucksack = false;
    bool destroy = false;
};

template <class F, bool Sale>
class item_drop_sale_listener_T final : public inventory_listener_T<F> {
public:
    using what_s = item_drop_what_s;
    // The question before the act, as the entry's kind asks it.
    static std::u16string question(const what_s& what) {
        if constexpr (Sale) return u"<label=popup_sale_ask>";
        return label_text(what.destroy ? u"obj_destruct_ask" : u"obj_drop_ask");
    }
    item_drop_sale_listener_T(hero_processing_c<F>* processor, what_s what, std::int32_t stage)
        : inventory_listener_T<F>(processor), what_(std::move(what)), stage_(stage) {}
    bool answer() override {
        const std::int32_t stage = stage_;
        stage_ = 2;  // at most once
        if (stage == 0) {
            close_item_menu();
            if (UI_Game_c* ui = game_ui())
                ui->message_box("buy_ask", question(what_).c_str(), 0,
                                std::make_unique<item_drop_sale_listener_T>(this->processor(), what_, 1),
                                std::make_unique<item_drop_sale_listener_T>(this->processor(), what_, 2), "", false,
                                false);
            return false;
        }
        if (stage == 1) act();
        return false;
    }

private:
    void act() {
        hero_processing_c<F>* p = this->processor();
        if (p == nullptr || what_.item == nullptr) return;
        // Only what is still there goes (the box may have waited).
        if (what_.from_rucksack) {
            if (p->rucksack.get_base()->count_of(what_.item, what_.id) < 1) return;
        } else {
            item_state_s worn;
            if (!p->body.get_base()->find_item(what_.slot.c_str(), &worn) || worn.item != what_.item ||
                worn.id != what_.id)
                return;
        }
        if (what_.destroy) ic_common_c::convert_item(what_.item);
        if (what_.from_rucksack) {
            p->rucksack.remove_item_by_id(what_.item, 1, what_.id);
            p->rucksack.compact();
        } else {
            p->body.remove_item(what_.slot.c_str());
        }
        p->refresh_all();
        if constexpr (Sale) pay_money(session_hero(), what_.item->get_price(0));
    }

    what_s what_;
    std::int32_t stage_;
};

template <class F>
using item_drop_listener_c = item_drop_sale_listener_T<F, false>;
template <class F>
using item_sale_listener_c = item_drop_sale_listener_T<F, true>;

// The hero gives the item to a valkyrie; after enough gifts her own item
// is replaced by her next one.
template <class F>
class SacrificeEquipListener final : public inventory_listener_T<F> {
public:
    SacrificeEquipListener(hero_processing_c<F>* processor, item_sacrifice_s item, valkyrie_slot_s valkyrie)
        : inventory_listener_T<F>(processor), item_(std::move(item)), valkyrie_(std::move(valkyrie)) {}
    bool answer() override {
        if (done_) return false;
        done_ = true;
        act();
        close_item_menu();
        // The sacrifice needs the inventory (its counters), whose refresh
        // rebuilds the rucksack and body slots of every open inventory: a
        // separate body notice first would rebuild each twice.
        this->refresh();
        return false;
    }

private:
    void act() {
        hero_processing_c<F>* p = this->processor();
        logic_unit_c* hero = session_hero();
        const item_template_if_c* templates = item_templates();
        UI_Game_c* ui = game_ui();
        if (p == nullptr || hero == nullptr || templates == nullptr || ui == nullptr) return;
        // Everything is checked before anything is taken away.
        const item_builder_c* reward = templates->find(valkyrie_.reward_name());
        if (reward == nullptr || valkyrie_.index < 0 || valkyrie_.index > 4) return;
        ic_herobody_c equipment;
        hero->bind_body_items(&equipment);
        item_state_s hers;
        if (!equipment.get_base()->find_item(valkyrie_.slot, &hers)) return;
        if (item_.from_rucksack) {
            if (p->rucksack.get_base()->count_of(item_.item, item_.id) < 1) return;
            p->rucksack.remove_item_by_id(item_.item, 1, item_.id);
            p->rucksack.compact();
        } else {
            item_state_s worn;
            if (!equipment.get_base()->find_item(item_.slot.c_str(), &worn) || worn.item != item_.item ||
                worn.id != item_.id)
                return;
            equipment.remove_item(item_.slot.c_str());
        }
        std::int32_t& counter = p->sacrifice_counters[static_cast<std::size_t>(valkyrie_.index)];
        if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
        if (counter >= sacrifices_needed(valkyrie_.level)) {
            counter = 0;
            equipment.remove_item(valkyrie_.slot);
            const item_object_data_s* object = reward->object();
            if (object != nullptr && object->level == 3 && ui->stat_get("morvath_visited") != 1)
                ui->stat_add("ma_minion_of_valhalla", 1);
            item_state_s next;
            next.item = reward;
            equipment.put_item(next, valkyrie_.slot, true);
        }
        for (std::size_t k = 0; k < p->sacrifice_counters.size(); ++k) {
            ui->stat_set(kValkyrieCounters[k], p->sacrifice_counters[k]);
            ui->request_medal_check();
        }
    }

    item_sacrifice_s item_;
    valkyrie_slot_s valkyrie_;
    bool done_ = false;
};

}  // namespace hero_inventory

// ---- the events ---------------------------------------------------------------------------------

template <class F>
std::uint32_t hero_processing_c<F>::host_flags() const {
    return form != nullptr ? form->mode_word : 0;
}

template <class F>
void hero_processing_c<F>::close_hint() {
    if (UI_Game_c* ui = game_ui()) ui->close_form(hint_form());
}

template <class F>
bool hero_processing_c<F>::handle_event(game_form_c* host_form, form_event_t code, const std::string& name) {
    const bool paging = name.rfind("inv_left", 0) == 0 || name.rfind("inv_right", 0) == 0;
    if (paging && (code == 6 || code == 11)) {
        scroll_flags |= name.rfind("inv_left", 0) == 0 ? hero_inventory::kScrollBack | hero_inventory::kScrollNow
                                                       : hero_inventory::kScrollForward | hero_inventory::kScrollNow;
        if (code == 11) scroll_flags |= hero_inventory::kScrollOnce;
        scroll_timer = hero_inventory::kScrollPeriod;
        return true;
    }
    if (paging && code == 14) {
        scroll_flags &= ~(hero_inventory::kScrollBack | hero_inventory::kScrollForward);
        scroll_timer = hero_inventory::kScrollPeriod;
        return true;
    }
    const bool cell = name.rfind("bck", 0) == 0;
    const bool slot = name.rfind("slot_", 0) == 0;
    if (code == 14 && cell) return click_cell(name);
    if (code == 14 && slot) return click_slot(name);
    if (code == 1 && (slot || cell)) return mouse_over(host_form, name);
    if (code == 3 && !name.empty() && name == hover_control) {
        hover_control.clear();
        close_hint();
        return true;
    }
    if (code == 15) return right_click(host_form, name);
    return carried.item != nullptr;
}

namespace hero_inventory {
// The click guard: true when this click is the one to ignore.
inline bool click_guarded() {
    if (items_menu_click_guard > std::numeric_limits<std::int32_t>::min()) --items_menu_click_guard;
    return items_menu_click_guard >= 0;
}
}  // namespace hero_inventory

template <class F>
bool hero_processing_c<F>::click_cell(const std::string& name) {
    using namespace hero_inventory;
    if (click_guarded()) return carried.item != nullptr;
    const std::int64_t index64 = static_cast<std::int64_t>(scroll_offset) + name_number(name) - 1;
    const ic_rucksack_c* base = rucksack.get_base();
    if (carried.item != nullptr) {
        // Within the rucksack at the cell's index, else after the last
        // item: a cell past the end must not grow the rucksack with holes.
        const std::int32_t at =
            index64 >= 0 && index64 < base->slot_count() ? static_cast<std::int32_t>(index64) : -1;
        const item_state_s item = carried;
        const std::int32_t count = carried_count;
        play_item_sound(item.item, false);
        rucksack.add_item(item, count, at);
        end_drag();
        refresh_all();
        carried_from.clear();
        return true;
    }
    if (index64 < 0 || index64 >= base->slot_count()) return true;
    const auto index = static_cast<std::int32_t>(index64);
    item_state_s item;
    if (!rucksack_item_at(index, item)) return true;
    const std::uint32_t props = props_of(item.item);
    const modifier_keys_s keys = modifier_keys();
    logic_unit_c* owner = session_hero() != nullptr ? session_hero() : hero;
    if (developer_mode() && keys.shift) {
        const std::string text =
            debug_item_text(item.id, item.moral, base->get_count(index), base->get_lvars_at(index).c_str());
        new helper_screen_info_text_c(item.item->name().c_str(), text.c_str(), 3.0f, 0xFFFFFFFFu);  // the core's list owns it
        return true;
    }
    if (keys.alt) {
        item_use_ctx_s use(owner, item.item, base->get_id_at(index), true, 1);
        use.pacify_object(nullptr);
        return true;
    }
    if (keys.ctrl) {
        if ((props & kPropUsable) != 0 && (props & kPropLocked) == 0) {
            item_use_ctx_s use(owner, item.item, item.id, true, 1);
            if (use.check_use()) {
                play_item_sound(item.item, true);
                rucksack.use_at(&use, index, 0);
                refresh_all();
            }
        }
        return true;
    }
    const std::int32_t count = base->get_count(index);
    play_item_sound(item.item, true);
    if (!pick_up_from_rucksack(item, count)) return true;
    rucksack.remove_item(carried.item, carried_count, index);
    rucksack.compact();
    refresh_all();
    highlight_target_slots();
    carried_from = name;
    return true;
}

template <class F>
bool hero_processing_c<F>::click_slot(const std::string& name) {
    using namespace hero_inventory;
    if (click_guarded()) return carried.item != nullptr;
    const std::string s = name.size() > 5 ? name.substr(5) : std::string();
    item_state_s worn;
    const bool held = body.get_base()->find_item(s.c_str(), &worn) && worn.item != nullptr;
    if (is_companion_slot(s) && held) {
        item_use_ctx_s use(session_hero() != nullptr ? session_hero() : hero, worn.item, worn.id, true, 1);
        body.use_in_slot(&use, s.c_str(), 0);
        return true;
    }
    if (held && (props_of(worn.item) & kPropLocked) != 0) return true;
    if (carried.item != nullptr) {
        if (!body.get_base()->accepts(s.c_str(), carried.item)) return true;
        const item_state_s item = carried;
        const std::int32_t count = carried_count;
        play_item_sound(item.item, false);
        item_state_s old;
        const bool swap = body.get_base()->find_item(s.c_str(), &old) && old.item != nullptr;
        body.put_item(item, s.c_str(), true);
        // A slot wears one piece: the rest of a carried stack goes back.
        if (count > 1) rucksack.add_item(item, count - 1, -1);
        end_drag();
        if (swap) {
            // The drag just ended on a frame, so the old item can be
            // carried; should it not, it goes to the rucksack, never lost.
            if (!pick_up_from_body(old, 1)) {
                rucksack.add_item(old, 1, -1);
                carried_from.clear();
            }
            refresh_all();
            highlight_target_slots();
        } else {
            refresh_all();
            carried_from.clear();
        }
        return true;
    }
    if (!held) return true;
    item_state_s probe = worn;
    if (!pick_up_from_body(probe, 1)) return true;  // no frame to carry it on: it stays worn
    body.remove_item(s.c_str());
    rebuild_body();
    rebuild_rucksack();
    highlight_target_slots();
    play_item_sound(worn.item, true);
    carried_from = name;
    return true;
}

template <class F>
bool hero_processing_c<F>::mouse_over(game_form_c* host_form, const std::string& name) {
    using namespace hero_inventory;
    item_state_s item;
    if (name.rfind("slot_", 0) == 0) {
        body.get_base()->find_item(name.substr(5).c_str(), &item);
    } else {
        const std::int64_t index = static_cast<std::int64_t>(scroll_offset) + name_number(name) - 1;
        if (index >= 0 && index <= std::numeric_limits<std::int32_t>::max())
            rucksack_item_at(static_cast<std::int32_t>(index), item);
    }
    if (name != hover_control) {
        // Closing the old hint re-activates the forms, which runs the hover
        // pass again: this control is current before that, so the pass
        // leaves it alone (else it would open this hint first, and ours,
        // finding it open, would close every hint); a pass that made
        // another control current wins.
        hover_control = item.item != nullptr ? name : std::string();
        close_hint();
        if (item.item != nullptr && hover_control == name) {
            gui_frameobject_c* c = host_form != nullptr ? host_form->find_control(name.c_str()) : nullptr;
            UI_Game_c* ui = game_ui();
            if (c != nullptr && ui != nullptr) {
                gen_text_c::publish_for_entry(name.rfind("slot_", 0) == 0 ? 3 : 4, item.item, item.id, nullptr);
                hint_request_s request(item.item->label(), item.item->hint(), static_cast<std::int32_t>(c->x),
                                       static_cast<std::int32_t>(c->y), static_cast<std::int32_t>(c->x + c->w),
                                       static_cast<std::int32_t>(c->y + c->h), item.item->hint_config());
                ui->open_form(new hint_processing_c(std::move(request)), 0, hint_form(), "", 0, 0);
            }
        }
    }
    // The item's hint stands for the control's own: the frame's hover pass
    // shows none over a filled cell or slot.
    if (item.item != nullptr && frame != nullptr) frame->gui_frame_flags |= gui_frame_c::kHintSuppressed;
    return true;
}

template <class F>
bool hero_processing_c<F>::right_click(game_form_c* host_form, const std::string& name) {
    using namespace hero_inventory;
    const std::string s = name.size() > 5 ? name.substr(5) : std::string();
    const bool slot = name.rfind("slot_", 0) == 0;
    if (is_companion_slot(s) || (!slot && name.rfind("bck", 0) != 0)) {
        items_menu_click_guard = 0;
        return true;
    }
    const std::int64_t index64 = static_cast<std::int64_t>(scroll_offset) + name_number(name) - 1;
    item_state_s item;
    if (slot) {
        body.get_base()->find_item(s.c_str(), &item);
    } else if (index64 >= 0 && index64 <= std::numeric_limits<std::int32_t>::max()) {
        rucksack_item_at(static_cast<std::int32_t>(index64), item);
    }
    if (item.item == nullptr) return true;
    std::int32_t anchor_x = 0, anchor_y = 0;
    if (gui_frameobject_c* c = host_form != nullptr ? host_form->find_control(name.c_str()) : nullptr) {
        anchor_x = static_cast<std::int32_t>(std::trunc(c->x + c->w));
        anchor_y = static_cast<std::int32_t>(std::trunc(c->y));
    }
    hover_control.clear();
    close_hint();
    servlib::block_par_c menus;
    menus.load_resource("popup_menu.txt", false);
    auto menu = std::make_unique<popup_menu_processing_c>(menus.get_block(u"items_menu"), anchor_x, anchor_y);
    add_menu_entries(*menu, item, s, !slot, static_cast<std::int32_t>(slot ? 0 : index64));
    items_menu_click_guard = 1;
    if (g_core != nullptr) g_core->post_deferred(new invoke_menu_c(std::move(menu)));  // runs once, then deletes itself
    return true;
}

template <class F>
void hero_processing_c<F>::add_menu_entries(popup_menu_processing_c& menu, const item_state_s& item,
                                            const std::string& slot, bool from_rucksack, std::int32_t index) {
    using namespace hero_inventory;
    const std::uint32_t props = props_of(item.item);
    const bool locked = (props & kPropLocked) != 0;
    const bool no_sale = (props & kPropNoSale) != 0;
    const bool sacrifice_item = (props & kPropSacrifice) != 0;
    logic_unit_c* owner = session_hero();
    if (owner == nullptr) owner = hero;
    const menu_label_values_s* labels = menu_label_values();
    // Every listener gets a copy of this record of its own; the checks use
    // another copy.
    const item_use_ctx_s record(owner, item.item, item.id, true, 1);
    item_use_ctx_s checks = record;
    const std::int32_t pieces = from_rucksack ? rucksack.get_base()->count_of(item.item, item.id) : 1;

    if (sacrifice_item && !no_sale && owner != nullptr) {
        UI_Game_c* ui = game_ui();
        for (std::size_t k = 0; k < sacrifice_counters.size(); ++k)
            sacrifice_counters[k] = ui != nullptr ? ui->stat_get(kValkyrieCounters[k]) : 0;
        // The inventory's own body view when it is the owner's (the same
        // items); else one bound for this menu.
        ic_herobody_c own_view;
        const ic_herobody_c* equipment = &body;
        if (body.owner() != owner) {
            owner->bind_body_items(&own_view);
            equipment = &own_view;
        }
        const companion_facts_t worn = companion_facts(companion_items(*equipment));
        const std::u16string entry = language_text("sacrifice_item");
        const item_sacrifice_s sacrificed = sacrifice_info(item.item, item.id, slot, from_rucksack);
        // One entry: "sacrifice_item", a space and her name.
        auto addSacrifice = [this, &entry](popup_menu_processing_c& to, const item_sacrifice_s& info,
                                           valkyrie_slot_s hers) {
            std::u16string text;
            text.reserve(entry.size() + 1 + hers.name.size());
            text.append(entry).append(u" ").append(hers.name);
            to.add_item({std::move(text), std::make_unique<SacrificeEquipListener<F>>(this, info, std::move(hers)),
                         false});
        };
        for (std::int32_t k = 0; k < 5; ++k) {
            const valkyrie_s& valkyrie = kValkyries[static_cast<std::size_t>(k)];
            if ((props & valkyrie.bits) == 0) continue;
            valkyrie_slot_s hers(k, worn, language_text(valkyrie.key));
            if (hers.found) addSacrifice(menu, sacrificed, std::move(hers));
        }
    }
    // Use (0) or dialog (1) on the item where it lies.
    auto flick = [&](std::int32_t action) -> std::unique_ptr<gui_listener_c> {
        if (from_rucksack) return std::make_unique<item_flick_in_rucksack_listener_c<F>>(this, record, index, action);
        return std::make_unique<item_flick_in_body_listener_c<F>>(this, record, slot, action);
    };
    if ((props & kPropUsable) != 0 && !locked) {
        const bool usable = checks.check_use();
        std::unique_ptr<gui_listener_c> listener;
        if (from_rucksack && (props & kPropMultiUse) != 0 && pieces > 1)
            listener = std::make_unique<item_multiuse_listener_c<F>>(this, record, index, pieces);
        else
            listener = flick(0);
        menu.add_item({menu_label(labels, usable ? menu_label_e::use : menu_label_e::use_disabled), std::move(listener), !usable});
    }
    if ((props & kPropDialog) != 0 && !locked)
        menu.add_item({menu_label(labels, menu_label_e::dialog),
                       flick(1), false});
    if (!locked && (item.moral > 0 || (props & kPropMorale) == 0) && item.item->has_upgrade()) {
        std::unique_ptr<gui_listener_c> upgrade;
        if (from_rucksack)
            upgrade = std::make_unique<confirm_T<item_flick_in_rucksack_listener_c<F>>>(std::in_place, u"upgitem", this,
                                                                                       record, index, 2);
        else
            upgrade = std::make_unique<confirm_T<item_flick_in_body_listener_c<F>>>(std::in_place, u"upgitem", this,
                                                                                   record, slot, 2);
        menu.add_item({menu_label(labels, menu_label_e::upgrade), std::move(upgrade),
                       item.item->get_upgrade().length() == 0});
    }
    item_drop_what_s what;
    what.item = item.item;
    what.id = item.id;
    what.slot = slot;
    what.from_rucksack = from_rucksack;
    const bool sells = (host_flags() & kHostSells) != 0;
    if (sells && !no_sale && !locked) {
        std::unique_ptr<gui_listener_c> listener;
        if (from_rucksack && pieces > 1) {
            listener = std::make_unique<item_multidropsale_listener_c<F>>(this, item.item, item.id, true);
        } else {
            listener = std::make_unique<item_sale_listener_c<F>>(this, std::move(what), 0);
        }
        menu.add_item({sale_entry_text(menu_label(labels, menu_label_e::sale), item.item->get_price(0)), std::move(listener), false});
    }
    if (!sells && !no_sale && !locked) {
        std::unique_ptr<gui_listener_c> listener;
        if (from_rucksack && pieces > 1) {
            listener = std::make_unique<item_multidropsale_listener_c<F>>(this, item.item, item.id, false);
        } else {
            what.destroy = sacrifice_item;
            listener = std::make_unique<item_drop_listener_c<F>>(this, std::move(what), 0);
        }
        menu.add_item({menu_label(labels, sacrifice_item ? menu_label_e::destruct : menu_label_e::drop), std::move(listener), false});
    }
    const item_object_data_s* object = item.item->object();
    if (object != nullptr && object->army != nullptr && (props & kPropMorale) != 0 && item.moral == 0 && !locked &&
        checks.check_pacify())
        menu.add_item({menu_label(labels, menu_label_e::pacify),
                       std::make_unique<confirm_T<item_suppress_listener_c>>(std::in_place, u"pacitem", record),
                       false});
    auto info = std::make_unique<item_info_listener_c>(item.item, 0);
    info->kind = from_rucksack ? 4 : 3;
    info->id = item.id;
    menu.add_item({menu_label(labels, menu_label_e::info), std::move(info), false});
}
