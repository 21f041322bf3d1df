/*
 * Lets the player rearrange the hero's army by clicking numbered slot controls. A press goes from
 * handle_event to click_slot, which weighs the remembered slot against the clicked one and then
 * shows, moves, merges, splits or swaps stacks. The army is read afresh through army_c at each
 * step, so a panel remembers a selection but no stacks. Slots count from 1; those up to kArmySlots
 * fight under the leadership limit, the rest are the reserve. Choices of amount are handed to
 * dialogs along with both slot numbers. update_slots carries a change to the live panels, which
 * rebuild their own controls.
 */
#include "game/ui/forms/hero_army.h"
#include "engine/servlib/storage/storage.h"
#include "game/arena/morale.h"
#include "game/arena/arena_unit_params.h"

#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/achtung.h"
#include "game/core/module_config.h"
#include "game/core/module_core.h"
#include "game/core/session_port.h"
#include "game/logic/army.h"
#include "game/logic/logic_unit.h"
#include "game/ui/dprocessing/army_dialogs.h"
#include "game/ui/dprocessing/cpinfo_processing.h"
#include "game/ui/dprocessing/hint_processing.h"
#include "engine/servlib/text/servlang.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_info_containers.h"
#include "platform/window/input_view.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace hero_army_impl {

// Raw pointers, not owned: the constructor adds a panel and the destructor takes it out. Code that
// calls into panels walks a copy and checks this list again before each call.
std::vector<common_hero_army_c*>& live_panels() {
    static std::vector<common_hero_army_c*> panels;
    return panels;
}

logic_unit_c* hero() {
    session_port_c* session = g_core != nullptr ? g_core->session.get() : nullptr;
    return session != nullptr ? session->get_hero_lu() : nullptr;
}

UI_Game_c* game_ui() { return g_core != nullptr ? dynamic_cast<UI_Game_c*>(g_core->ui.get()) : nullptr; }

struct slot_s {
    std::string unit;
    std::int32_t count = 0;
    // The count decides, not the name: a slot with a unit name and a count of 0 is empty.
    bool occupied() const { return count > 0; }
};

slot_s read_slot(army_c& army, std::int32_t n) {
    slot_s s;
    // Numbers outside the slots read as an empty stack, so a control name without a number, which
    // gives 0, does no harm in the callers.
    if (n < 1 || n > common_hero_army_c::kSlots) return s;
    army.get_slot(n, &s.unit, &s.count);
    return s;
}

bool in_army(std::int32_t n) { return n >= 1 && n <= common_hero_army_c::kArmySlots; }

// The number after the last underscore (0 when it is none).
std::int32_t slot_number(const std::string& name) {
    // For example, hub_5 gives 5 and hero_unit_hint_3 gives 3. Slot numbers start at 1, so 0 can
    // stand for no slot.
    const std::size_t at = name.rfind('_');
    if (at == std::string::npos) return 0;
    return static_cast<std::int32_t>(std::strtol(name.c_str() + at + 1, nullptr, 10));
}

// Searching backwards from position 0 can match just at the start, so the rest of the name is not
// scanned.
bool starts_with(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// The hero's leadership and what one unit of the kind costs this hero.
std::int32_t hero_leadership(logic_unit_c* hero) { return hero->item_counter_value("leadership", "count"); }
std::int32_t unit_cost(logic_unit_c* hero, const std::string& unit) {
    // The kind's base leadership is passed through the hero, who may change it, so costs must be
    // taken for the hero at hand and not from the unit's data alone.
    return hero->leadership_cost(army_unit_leadership(unit.c_str()), unit.c_str());
}

gui_frameobject_c* find_on(gui_frame_c* frame, const std::string& name) {
    return frame != nullptr ? dynamic_cast<gui_frameobject_c*>(frame->find_object(name.c_str())) : nullptr;
}

void set_shown(gui_frameobject_c* control, bool show) {
    if (show)
        control->show();
    else
        control->hide();
}

}  // namespace hero_army_impl

namespace hap = hero_army_impl;

common_hero_army_c::common_hero_army_c() { hap::live_panels().push_back(this); }

common_hero_army_c::~common_hero_army_c() { std::erase(hap::live_panels(), this); }

// The index counts from 0, so slot 1 is index 0. The object belongs to the panel and is replaced
// by update_own, so the pointer must not be kept across an update.
cpinfo_processing_c* common_hero_army_c::unit_info(std::int32_t index) const {
    return index >= 0 && index < kArmySlots ? unit_info_[index].get() : nullptr;
}

const std::vector<common_hero_army_c*>& common_hero_army_c::panels() { return hap::live_panels(); }

// Null once there is no form to point to; the callers test for it.
game_form_c* common_hero_army_c::form() const { return static_cast<game_form_c*>(form_.target); }

void common_hero_army_c::notify_all(std::int32_t slot_a, std::int32_t slot_b) {
    // A copy: an update may open or close panels.
    const std::vector<common_hero_army_c*> now = hap::live_panels();
    for (common_hero_army_c* panel : now)
        if (std::find(hap::live_panels().begin(), hap::live_panels().end(), panel) != hap::live_panels().end())
            panel->update_slots(slot_a, slot_b);
}

void common_hero_army_c::attach(game_form_c* form, gui_frame_c* frame) {
    form_.set_target(form);
    // The frame is set before the selection is dropped, because dropping it looks up the ramka
    // controls in this frame and one that is missing is fatal.
    frame_ = frame;
    drop_selection();
    if (UI_Game_c* ui = hap::game_ui()) {
        auto* hui = new hui_informator_c();
        ui->register_info_container("hui", hui);
        hui->release();
    }
    // A freshly attached panel has no unit information yet; these calls build it for the fighting
    // slots and queue their controls for redrawing.
    for (std::int32_t s = 1; s <= kArmySlots; ++s) update_slots(s, s);
}

void common_hero_army_c::tell_callbacks() {
    if (first_callback != nullptr) first_callback->on_army_changed();
    if (second_callback != nullptr) second_callback->on_army_changed();
}

void common_hero_army_c::show_ramka(std::int32_t n, bool show) {
    // Reserve slots have no ramka, so they are passed over quietly, while a fighting slot without
    // one is fatal.
    if (!hap::in_army(n)) return;
    gui_frameobject_c* ramka = hap::find_on(frame_, "ramka_" + std::to_string(n));
    if (ramka == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    hap::set_shown(ramka, show);
}

void common_hero_army_c::show_divide(std::int32_t n, bool show) {
    const std::string name = "divide_" + std::to_string(n);
    gui_frameobject_c* button = hap::find_on(frame_, name);
    // The button may sit in this panel's frame or in the open reserve window. Unlike a ramka it
    // may also be missing from both, as when the reserve is closed.
    if (button == nullptr) {
        UI_Game_c* ui = hap::game_ui();
        if (game_form_c* reserve = ui != nullptr ? ui->find_form("reserve") : nullptr)
            button = reserve->find_control(name.c_str());
    }
    if (button != nullptr) hap::set_shown(button, show);
}

void common_hero_army_c::drop_selection() {
    for (std::int32_t n = 1; n <= kArmySlots; ++n) show_ramka(n, false);
    for (std::int32_t n = 1; n <= 7; ++n) show_divide(n, false);
    // The callbacks run while selected_ still holds the old slot, so one that asks for the
    // selection here gets the slot being left. Moving this line changes what they see.
    tell_callbacks();
    selected_ = -1;
}

// The answer says whether the event was used up. The control's name tells both the kind of
// control, by its prefix, and the slot, by its number.
bool common_hero_army_c::handle_event(std::int32_t event, const char* control) {
    const std::string name = control != nullptr ? control : "";
    const std::int32_t n = hap::slot_number(name);
    game_form_c* host = form();
    switch (event) {
        case GUI_EVENT_LEFT_DOWN:
        case GUI_EVENT_RIGHT_DOWN:
            if (!hap::starts_with(name, "hub_")) return false;
            // With something selected, a right press just cancels. Through this method, then,
            // click_slot gets a right click along with a selection from a divide_ button alone.
            if (event == GUI_EVENT_RIGHT_DOWN && selected_ != -1) {
                drop_selection();
                return false;
            }
            if (hap::hero() == nullptr) return false;
            click_slot(n, event == GUI_EVENT_LEFT_DOWN, event == GUI_EVENT_RIGHT_DOWN);
            if (host != nullptr) host->hover();
            return true;
        case GUI_EVENT_CLICK:
            if (!hap::starts_with(name, "divide_") || hap::hero() == nullptr) return false;
            click_slot(n, false, true);
            if (host != nullptr) host->hover();
            return true;
        case GUI_EVENT_DOUBLE_CLICK:
            if (!hap::starts_with(name, "hub_") || hap::hero() == nullptr) return false;
            // A double click counts just on the slot that is still selected, where click_slot
            // finds source and target equal and opens the unit's dialog.
            if (n == selected_) click_slot(n, true, false);
            if (host != nullptr) host->hover();
            return true;
        case GUI_EVENT_HOVERED:
            // The second prefix also covers the hero_unit_hint_ zones, so pointing at one of these
            // shows the slot's ramka as well.
            if (!hap::starts_with(name, "hub_") && !hap::starts_with(name, "hero_unit_")) return false;
            show_ramka(n, true);
            return true;
        case GUI_EVENT_NOT_HOVERED:
            if (hap::starts_with(name, "ramka_")) {
                // The selected slot keeps its ramka when the pointer leaves; drop_selection takes
                // it away.
                if (n != selected_) show_ramka(n, false);
            } else if (hap::starts_with(name, "hero_unit_hint")) {
                // Here the slot is read from the last character and counted from 0, as unit_info
                // expects: hero_unit_hint_3 gives 2. This holds for one-digit slots.
                const std::int32_t index = name.empty() ? -1 : name.back() - '1';
                if (index == hint_slot_) {
                    hint_slot_ = -1;
                    if (UI_Game_c* ui = hap::game_ui()) ui->close_form("spell_hint");
                }
            }
            return false;
        case GUI_EVENT_INSIDE_FRIGID:
            if (hap::starts_with(name, "hero_unit_hint")) open_army_hint(name.empty() ? -1 : name.back() - '1');
            return false;
        default:
            return false;
    }
}

void common_hero_army_c::open_army_hint(std::int32_t index) {
    UI_Game_c* ui = hap::game_ui();
    game_form_c* host = form();
    // The event can come again while the pointer rests, so an index already dealt with is not
    // opened twice. Leaving the zone sets hint_slot_ back to -1 and allows it anew.
    if (ui == nullptr || host == nullptr || index == hint_slot_) return;
    if (ui->get_hero_window() != nullptr && ui->stat_get("extra_inventory_opened") != 0) return;
    // Remembered before the checks below, so a slot that turns out to have no hint is not tried
    // again until the pointer has left it.
    hint_slot_ = index;
    ui->close_form("spell_hint");
    // Only the army slots keep unit information to hint about.
    cpinfo_processing_c* info = unit_info(index);
    if (info == nullptr) return;
    const std::string zone = "hero_unit_hint_" + std::to_string(index + 1);
    gui_frameobject_c* control = host->find_control(zone.c_str());
    if (control == nullptr || !control->visible()) return;
    const std::int32_t left = static_cast<std::int32_t>(control->x);
    const std::int32_t top = static_cast<std::int32_t>(control->y);
    const std::int32_t right = left + static_cast<std::int32_t>(control->w);
    const std::int32_t bottom = static_cast<std::int32_t>(control->y + control->h);
    // The unit's texts are published before the labels are expanded, so that the labels can draw
    // on them.
    gen_text_c::publish_for_client(info->unit());
    // Opening the hint publishes nothing over the unit's texts.
    gen_text_c::lock_publishing();
    const auto expanded = [](const char16_t* label) {
        servlib::lang_str_t text((std::u16string(u"<label=") + label + u">").c_str());
        if (g_core != nullptr && g_core->language) g_core->language->expand_labels(text);
        return std::u16string(text.c_str(), text.length());
    };
    hint_request_s request(expanded(u"army_hint_header_map"), expanded(u"army_hint_map"), left, top, right, bottom,
                           u"");
    ui->open_form(new hint_processing_c(std::move(request)), 0, "spell_hint", nullptr, 0, 0);
    // Pairs with the lock above. An early return added between the two would leave publishing
    // locked for the whole interface.
    gen_text_c::unlock_publishing();
}

// The first click on a stack selects it or shows its unit; the next one acts from the selected
// slot to slot n. The outcome depends on whether n is empty, the same slot, the same kind or
// another kind.
void common_hero_army_c::click_slot(std::int32_t n, bool left, bool right) {
    logic_unit_c* unit = hap::hero();
    if (unit == nullptr) return;
    army_c army;
    army.attach(unit);
    const hap::slot_s target = hap::read_slot(army, n);
    const bool occupied = target.occupied();
    // A right click counts as primary only on an empty slot; on a stack it
    // asks about the unit (or, from a "divide_" button, for a split).
    const bool primary = left || (right && !occupied);
    if (selected_ == -1) {
        if (!occupied) return;
        show_ramka(n, true);
        selected_ = n;
        if (primary) {
            // Offers the split targets: the other slots that are empty or hold the same kind. With
            // archers selected in slot 1, an empty slot 2 and archers in slot 3 get the button,
            // knights in slot 4 do not.
            for (std::int32_t k = 1; k <= 7; ++k) {
                if (k == n) continue;
                const hap::slot_s other = hap::read_slot(army, k);
                if (!other.occupied() || other.unit == target.unit) show_divide(k, true);
            }
        } else {
            // A right click on a stack is a look at the unit: it leaves
            // nothing selected.
            drop_selection();
            open_unit_info(n, "info_chesspiece", 1);
        }
        return;
    }
    const std::int32_t s = selected_;
    const hap::slot_s source = hap::read_slot(army, s);
    // Both stacks have been copied by now; move_stack and swap_slots attach an army of their own
    // and read the slots again.
    army.detach();
    if (!occupied) {
        // A right click sets force_split, so a divide_ button on an empty slot asks for the
        // amount, while a left click moves the whole stack unless Shift is held.
        move_stack(s, n, false, right);
    } else if (n == s) {
        // A second click on the selected stack (a double click's second
        // press) opens the unit's dialog.
        drop_selection();
        open_unit_info(n, "dlg_chesspiece", 0);
    } else if (target.unit == source.unit) {
        // On a stack of the same kind, a right click splits between the two and a left click
        // merges the source into the target.
        if (right && source.count >= 1)
            move_stack(s, n, false, true);
        else
            move_stack(s, n, true, false);
    } else {
        swap_slots(s, n);
    }
}

arena_actor_info_c* common_hero_army_c::build_unit_info(std::int32_t slot, bool drop) {
    // A negative slot means the selected one. It is settled before drop_selection can run below.
    if (slot < 0) slot = selected_;
    logic_unit_c* unit = hap::hero();
    if (slot < 1 || slot > kSlots || unit == nullptr) return nullptr;
    army_c army;
    army.attach(unit);
    const hap::slot_s stack = hap::read_slot(army, slot);
    army.detach();
    if (stack.unit.empty() || !stack.occupied()) return nullptr;

    // The caller gets its own reference and must release it, as open_unit_info does after
    // registering the object. Slots count from 1 and this number from 0.
    auto* info = new arena_actor_info_c(slot - 1);
    info->set_unit_name(stack.unit.c_str());
    const servlib::storage_folder_c* definition = g_core != nullptr ? g_core->find_atom_data(stack.unit.c_str()) : nullptr;
    const servlib::storage_folder_c* folder = definition != nullptr ? definition->find_folder("arena_params") : nullptr;
    arena_actor_logic_params_s& block = info->params();
    block.load(12, folder, stack.count, static_cast<std::int8_t>(slot), true, stack.unit.c_str());

    if (UI_Game_c* ui = hap::game_ui()) {
        // The cache is brought up to date first, so that the morale read next belongs to the
        // stacks as they stand now.
        ui->refresh_army_cache();
        bool flag = false;
        std::int32_t m = 0;
        if (ui->get_army_morale(slot - 1, flag, m) && !flag) {
            const moral_level_s& row = ui->morale_row(m);
            const struct {
                std::int32_t param;
                const char* name;
                std::int32_t second;
            } bonuses[] = {{PARAM_MORAL, "@mo@fake", 0},
                           {PARAM_ATTACK, "attack_moral_bonus", row.attack},
                           {PARAM_DEFENSE, "defense_moral_bonus", row.defence}};
            // Three separate entries come from one morale value m: the morale itself, then attack
            // and defence with the amounts from that level's row. They are added after the load,
            // which fills the block they modify.
            for (const auto& b : bonuses) {
                param_modificator_desc_s desc = param_modificator_desc_s::from_value(m);
                desc.percent_base = b.second;
                desc.set_name(b.name);
                block.add_modificator(b.param, desc);
            }
        }
    }
    if (drop) drop_selection();
    if (UI_Game_c* ui = hap::game_ui()) ui->gcall("on_army_unit_changed", stack.unit.c_str());
    return info;
}

void common_hero_army_c::open_unit_info(std::int32_t n, const char* form_name, std::int32_t extra) {
    UI_Game_c* ui = hap::game_ui();
    if (ui == nullptr) return;
    // The window's texts and pictures come from the stack's "cpi" container
    // (both openers have dropped the selection already).
    if (arena_actor_info_c* info = build_unit_info(n, false)) {
        ui->register_info_container("cpi", info);
        info->release();
    }
    ui->open_form(new cpinfo_processing_c(n, this), extra, form_name, nullptr, 0, 0);
}

// The common end of a move, swap or handed-over change. It also runs when a swap was refused or a
// dialog has just opened, so the selection is gone in those cases too.
void common_hero_army_c::finish_change() {
    drop_selection();
    if (UI_Game_c* ui = hap::game_ui()) {
        ui->request_army_refresh();
        ui->refresh_army_slots();
    }
}

void common_hero_army_c::swap_slots(std::int32_t from, std::int32_t to) {
    logic_unit_c* unit = hap::hero();
    if (unit == nullptr) return;
    army_c army;
    army.attach(unit);
    const hap::slot_s a = hap::read_slot(army, from);
    const hap::slot_s b = hap::read_slot(army, to);
    bool allowed = true;
    // Just a stack entering the fighting slots is checked. The limit is counted per kind, so the
    // stack going out, being of another kind, frees nothing for it; a swap within the army or
    // within the reserve changes no total.
    if (!hap::in_army(from) && hap::in_army(to))
        allowed = leadership_left(a.unit.c_str(), a.count) >= 0;
    else if (hap::in_army(from) && !hap::in_army(to))
        allowed = leadership_left(b.unit.c_str(), b.count) >= 0;
    if (!allowed) {
        const servlib::block_par_c* labels = game_config().config_table().get_block(u"labels");
        if (labels == nullptr) {
            DAchtung("labels configuration not found");
        } else if (UI_Game_c* ui = hap::game_ui()) {
            const servlib::bp_str_t* text = labels->get_par(u"not_enough_leadership");
            ui->message_box("warning", text != nullptr ? text->c_str() : u"", 0, nullptr, nullptr, nullptr, false,
                            false);
        }
    } else {
        // Both stacks were copied above, so overwriting the first slot loses nothing.
        army.set_slot(from, b.unit.c_str(), b.count, true);
        army.set_slot(to, a.unit.c_str(), a.count, true);
    }
    army.detach();
    finish_change();
}

// The order of the tests matters: the leadership limit comes first, then the last fighting stack,
// then a wanted split, and what is left is a plain merge or move. The first three branches write
// no slot themselves but pass the decision to a dialog.
void common_hero_army_c::move_stack(std::int32_t from, std::int32_t to, bool merge, bool force_split) {
    logic_unit_c* unit = hap::hero();
    if (unit == nullptr) return;
    UI_Game_c* ui = hap::game_ui();
    army_c army;
    army.attach(unit);
    const hap::slot_s source = hap::read_slot(army, from);
    const std::int32_t cs = source.count;
    const std::int32_t cd = hap::read_slot(army, to).count;
    const std::int32_t in_field = army.count_unit(source.unit.c_str(), kArmySlots);
    std::int32_t lead = 0, cost = 0;
    bool over = false;
    if (hap::in_army(to)) {
        lead = hap::hero_leadership(unit);
        cost = hap::unit_cost(unit, source.unit);
        // A stack already in the field is part of in_field and must not be counted twice; one from
        // the reserve is added. The product is taken in 64 bits because count times cost may
        // exceed 32.
        const std::int64_t total = hap::in_army(from) ? in_field : static_cast<std::int64_t>(in_field) + cs;
        over = static_cast<std::int64_t>(lead) - total * cost < 0;
    }
    if (over) {
        // A unit of no leadership cost is over only with a negative
        // leadership: it may then move none.
        std::int32_t offered = cost > 0 ? std::min(std::max(lead / cost - in_field, 0), cd + cs) : 0;
        // Moving between two fighting slots adds no units to the field, so a hero already over the
        // limit may still spread a stack out: half is offered, 4 of 9, and lead no longer reflects
        // the real leadership.
        if (cd == 0 && hap::in_army(from) && offered == 0) {
            offered = cs / 2;
            lead = 1000000;
        }
        const std::int32_t left = lead - (in_field - cd) * cost;
        army.detach();
        auto* dialog = new dprocess_units::mov_from_reserve_dialog_processing_c(
            this, source.unit.c_str(), cd, cs, offered, cost, left, from, to);
        if (ui != nullptr) {
            ui->register_info_container("mov", dialog);
            ui->open_form(dialog, 0, "dlg_army_reserve_moving", nullptr, 0, 0);
        }
        dialog->release();  // the registry and the form hold their own
        finish_change();
        return;
    }
    // Sending the only filled fighting slot to the reserve is not done directly, as that would
    // empty the army; the split dialog asks for the amount instead.
    if (hap::in_army(from) && !hap::in_army(to) && army.count_filled_slots(kArmySlots) == 1) {
        army.detach();
        if (cs <= 1) return;  // the last fighting unit stays, selected
        open_split(from, to, source.unit, cs + cd, cd);
        finish_change();
        return;
    }
    // The high bit of GetKeyState says that the key is down; the low bit is only its toggle state.
    const bool shift = (platform::GetKeyState(platform::VK_SHIFT) & 0x8000) != 0;
    if (shift || force_split) {
        army.detach();
        open_split(from, to, source.unit, cs + cd, cd);
        finish_change();
        return;
    }
    if (merge) {
        army.add_count(to, cs, true);
        army.clear_slot(from, true);
    } else {
        // Without merge the target is expected to be empty; click_slot sends occupied targets to
        // the merge, the split or swap_slots.
        army.move_slot(from, to, true);
    }
    army.detach();
    finish_change();
}

void common_hero_army_c::open_split(std::int32_t from, std::int32_t to, const std::string& unit, std::int32_t total,
                                    std::int32_t first_target) {
    // The dialog shares out both stacks together and starts from what the target already holds: 12
    // in the source and 8 in the target give a total of 20 and a first target of 8.
    auto* dialog = new split_dialog_processing_c(from, to, this, unit.c_str(), 0, total, first_target);
    UI_Game_c* ui = hap::game_ui();
    if (ui != nullptr) {
        ui->register_info_container("spl", dialog);
        ui->open_form(dialog, 0, "dlg_split", nullptr, 0, 0);
    }
    dialog->release();  // the registry and the form hold their own
}

// Runs in two passes. The outside call finds broadcast_ off and calls each live panel, this one
// included, with the flag on; those inner calls do the work instead of spreading the change again.
// This panel's callbacks are told in both passes, so they must bear being called twice.
void common_hero_army_c::update_slots(std::int32_t slot_a, std::int32_t slot_b) {
    tell_callbacks();
    if (!broadcast_) {
        const std::vector<common_hero_army_c*> now = hap::live_panels();
        for (common_hero_army_c* panel : now) {
            // Updating one panel may have closed another, so each is looked up in the live list
            // before it is touched.
            if (std::find(hap::live_panels().begin(), hap::live_panels().end(), panel) == hap::live_panels().end()) continue;
            panel->broadcast_ = true;
            panel->update_slots(slot_a, slot_b);
            panel->broadcast_ = false;
        }
        return;
    }
    if (hap::hero() == nullptr) return;
    update_own(slot_a);
    // A negative second slot means that just one slot changed.
    if (slot_b >= 0) update_own(slot_b);
    // Draws what update_own queued, once for both slots.
    if (game_form_c* host = form()) host->refresh_pending();
}

void common_hero_army_c::update_own(std::int32_t slot) {
    game_form_c* host = form();
    if (host == nullptr) return;
    army_c army;
    army.attach(hap::hero());
    const hap::slot_s s = hap::read_slot(army, slot);
    army.detach();
    const std::string n = std::to_string(slot);
    if (gui_frameobject_c* hint = host->find_control(("hero_unit_hint_" + n).c_str())) hap::set_shown(hint, s.occupied());
    for (const char* prefix : {"hero_unit_", "hero_unit_poloska_", "huc_", "hero_umorale_"}) {
        // Names are queued once even if several updates come before the refresh, so a control is
        // not redrawn twice for one change.
        std::string name = prefix + n;
        if (std::find(host->pending_refresh.begin(), host->pending_refresh.end(), name) == host->pending_refresh.end())
            host->pending_refresh.push_back(std::move(name));
    }
    if (hap::in_army(slot)) {
        std::unique_ptr<cpinfo_processing_c>& info = unit_info_[slot - 1];
        // The old object is destroyed before the new one is built, so the two never exist side by
        // side for one slot. Pointers handed out earlier by unit_info end here.
        info.reset();
        info = std::make_unique<cpinfo_processing_c>(slot, this);
        info->load_slot_unit();
    }
}

void common_hero_army_c::set_selected_count(std::int32_t count) {
    logic_unit_c* unit = hap::hero();
    if (unit != nullptr && selected_ != -1) {
        army_c army;
        army.attach(unit);
        // A count of 0 or less empties the slot instead of leaving a named stack without units.
        if (count > 0)
            army.set_count(selected_, count, true);
        else
            army.clear_slot(selected_, true);
        army.detach();
        // Uses selected_, so it must come before the selection is dropped below.
        update_slots(selected_, -1);
    }
    drop_selection();
}

// Tells what leadership would remain for this kind if count more joined those in the fighting
// slots; below 0 means too many. With leadership 1000, cost 50 and 12 in the field, 8 more leave 0
// and still fit, 9 more leave -50. Other kinds do not enter the sum.
std::int32_t common_hero_army_c::leadership_left(const char* unit_name, std::int32_t count) {
    logic_unit_c* unit = hap::hero();
    if (unit == nullptr || unit_name == nullptr) return 0;
    army_c army;
    army.attach(unit);
    const std::int64_t total = static_cast<std::int64_t>(army.count_unit(unit_name, kArmySlots)) + count;
    const std::int64_t left = hap::hero_leadership(unit) - total * hap::unit_cost(unit, unit_name);
    // The sum is made in 64 bits and cut to the 32-bit range, so a huge count stays negative
    // instead of wrapping round to a positive remainder.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX));
}

void hero_army_get_slot(const common_hero_army_c* panel, std::string* unit, std::int32_t* count) {
    // The outputs are cleared first, so each early return leaves an empty name and 0. Either
    // pointer may be null when the caller does not need that part.
    if (unit != nullptr) unit->clear();
    if (count != nullptr) *count = 0;
    logic_unit_c* hero_unit = hap::hero();
    if (panel == nullptr || hero_unit == nullptr || panel->selected_slot() == -1) return;
    army_c army;
    army.attach(hero_unit);
    const hap::slot_s s = hap::read_slot(army, panel->selected_slot());
    if (unit != nullptr) *unit = s.unit;
    if (count != nullptr) *count = s.count;
}

void hero_army_set_slot(const common_hero_army_c* panel, const char* unit, std::int32_t count) {
    logic_unit_c* hero_unit = hap::hero();
    if (panel == nullptr || hero_unit == nullptr || panel->selected_slot() == -1 || unit == nullptr) return;
    army_c army;
    army.attach(hero_unit);
    // Writes the selected slot without telling the panels, unlike hero_army_add_units, so a caller
    // that wants them redrawn has to update them itself.
    army.set_slot(panel->selected_slot(), unit, count, true);
}

bool hero_army_add_units(const char* unit, std::int32_t count, std::int32_t* slot, std::int32_t slots) {
    if (UI_Game_c* ui = hap::game_ui()) {
        // The statistic is reset and the medals are checked before anything else, so this happens
        // even when no slot is found and the answer is false.
        ui->stat_set("ma_butcher", 0);
        ui->request_medal_check();
    }
    logic_unit_c* hero_unit = hap::hero();
    if (hero_unit == nullptr || unit == nullptr) return false;
    army_c army;
    army.attach(hero_unit);
    const std::int32_t last = std::min(slots, common_hero_army_c::kSlots);
    std::int32_t same = -1, empty = -1;
    // A stack of the same kind wins over an empty slot that comes earlier: with slots 1 and 2
    // empty and archers in 3, new archers join slot 3 and any other kind goes to slot 1. The
    // search ends at the first match.
    for (std::int32_t k = 1; k <= last && same == -1; ++k) {
        const hap::slot_s s = hap::read_slot(army, k);
        if (s.occupied() && s.unit == unit)
            same = k;
        else if (!s.occupied() && empty == -1)
            empty = k;
    }
    const std::int32_t chosen = same != -1 ? same : empty;
    if (chosen == -1) return false;
    if (same != -1)
        army.add_count(chosen, count, true);
    else
        army.set_slot(chosen, unit, count, true);
    // The army is let go before the panels are told, since each of them attaches its own to read
    // the new state.
    army.detach();
    common_hero_army_c::notify_all(chosen, -1);
    if (slot != nullptr) *slot = chosen;
    return true;
}

std::int32_t hero_army_slot_count(std::int32_t slot) {
    logic_unit_c* hero_unit = hap::hero();
    if (hero_unit == nullptr) return 0;
    army_c army;
    army.attach(hero_unit);
    // Without a hero, or for a number outside the slots, the answer is 0, the same as for an empty
    // slot.
    return hap::read_slot(army, slot).count;
}
