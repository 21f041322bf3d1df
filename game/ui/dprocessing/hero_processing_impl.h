// The members of hero_processing_c<F>: included where an instance is made
// (the town building's in hero_processing.cpp; the hero window's with its
// form).
#pragma once

#include "game/ui/dprocessing/hero_processing.h"

#include "engine/gui/gui_button_gt.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_space.h"
#include "engine/input/window_lists.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/zv/events.h"
#include "game/army/item_builder.h"
#include "game/core/achtung.h"
#include "game/core/game_ui_port.h"
#include "game/core/module_core.h"
#include "game/logic/logic_unit.h"
#include "game/ui/form_effects.h"
#include "game/ui/forms/super_frame.h"
#include "game/ui/ui_game.h"
#include "game/ui/ui_text.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

// Static, so every processor made for the same F shares one pair of drag pictures. The mouse list
// is given only a function address and no object, so the handler can reach the pictures only
// through statics like these.
template <class F>
servlib::hook_s hero_processing_c<F>::carried_picture_hook;
template <class F>
servlib::hook_s hero_processing_c<F>::hand_picture_hook;

// The cast gives null when the hook holds nothing, which is the normal state outside a drag;
// move_drag_pictures relies on that to do nothing.
template <class F>
gui_picture_c* hero_processing_c<F>::carried_picture() {
    return dynamic_cast<gui_picture_c*>(carried_picture_hook.target);
}

template <class F>
gui_picture_c* hero_processing_c<F>::hand_picture() {
    return dynamic_cast<gui_picture_c*>(hand_picture_hook.target);
}
// Position handed to create for both drag pictures. It hardly matters on screen, because
// begin_drag_visuals moves them to the pointer straight afterwards.
template <class F>
float hero_processing_c<F>::picture_x = 0.0f;
template <class F>
float hero_processing_c<F>::picture_y = 0.0f;

// ---- lifetime -------------------------------------------------------------------------------

template <class F>
hero_processing_c<F>::hero_processing_c(logic_unit_c* hero_unit) : hero(hero_unit) {
    ignore_escape = false;
    ignore_enter = true;
    // The carried flag and the two hooks live outside this object, so they are reset here rather
    // than trusted to be empty from an earlier processor.
    hero_inventory::set_item_carried(false);
    carried_picture_hook.clear();
    hand_picture_hook.clear();
    if (game_ui_port_c* ui = hero_inventory::ui_port()) {
        // A reference of our own is held across the registration, so that one taken and dropped
        // inside the call cannot bring the count to zero halfway.
        add_ref();
        ui->register_info_container("her", this);
        release();
    }
    items_menu_click_guard = 0;
}

// Only the carried flag is cleared here. The pictures, the hidden cursor and the input lock are
// undone by end_drag, which on_close calls while a frame may still exist.
template <class F>
hero_processing_c<F>::~hero_processing_c() {
    hero_inventory::set_item_carried(false);
}

// No form gives null, and callers must check for it; a form that is not an F is a programming
// error and ends in FatalError.
template <class F>
F* hero_processing_c<F>::host() const {
    if (form == nullptr) return nullptr;
    auto* host = dynamic_cast<F*>(form);
    if (host == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return host;
}

// Returns a copy, empty when no form is attached, so loops over the slots then simply do nothing.
// Each name is a five-character prefix and the slot's own name: "slot_" plus the rest, as
// set_riot_effect builds it.
template <class F>
zv::Vector<std::string> hero_processing_c<F>::slot_controls() const {
    F* f = host();
    return f != nullptr ? zv::Vector<std::string>(f->get_slot_names()) : zv::Vector<std::string>();
}

// The order matters: form and frame must be set before the refreshes, which return early without
// them, and the hero's items must be bound before refresh_all counts and draws them.
template <class F>
void hero_processing_c<F>::start(game_form_c& host_form) {
    list_append();
    // At most two earlier registrations of the handler go, one is added.
    input::MouseMessageList().Remove(&hero_processing_c::on_drag_mouse_move);
    input::MouseMessageList().Remove(&hero_processing_c::on_drag_mouse_move);
    input::MouseMessageList().Add(&hero_processing_c::on_drag_mouse_move);
    form = &host_form;
    frame = host_form.get_frame();
    // The hook is kept beside the raw pointer so that on_close can tell whether the frame is still
    // there. Both must change together, as they also do in replace_frame.
    frame_hook_.set_target(frame);
    if (hero != nullptr) {
        hero->bind_rucksack_items(&rucksack);
        hero->bind_spell_book(&book);
        rucksack.compact();
        hero->bind_body_items(&body);
    }
    refresh_slot_backgrounds();
    refresh_all();
}

// The mouse handler goes first, so no further move reaches the pictures while they are being taken
// down.
template <class F>
bool hero_processing_c<F>::on_close(close_reason_e reason) {
    input::MouseMessageList().Remove(&hero_processing_c::on_drag_mouse_move);
    list_unlink();
    // An empty hook means the raw pointer may no longer be used. It is dropped before end_drag,
    // which passes it to the unlock call and may delete pictures through it.
    if (frame_hook_.target == nullptr) frame = nullptr;
    // The pictures and the lock of a drag go with the screen, while its
    // frame is still there.
    if (carried.item != nullptr) end_drag();
    if (reason == close_destroyed) {
        // The form goes: nothing may reach it through this processor again.
        form = nullptr;
        frame = nullptr;
        // Last, because it may destroy this object; only a constant is returned after it, and no
        // member may be touched from here on.
        release();
    }
    return true;
}

// ---- events and ticks -----------------------------------------------------------------------

template <class F>
bool hero_processing_c<F>::event(game_form_c& host_form, form_event_t code, const char* control) {
    // A null control becomes an empty name, since building a std::string from a null pointer is
    // undefined.
    return handle_event(&host_form, code, control != nullptr ? std::string(control) : std::string());
}

// Three rows count only in the hero window with the extra inventory open; a row of 4 would then
// give 12 cells. Scrolling and rebuilding both use this number, so the button limits match what is
// drawn.
template <class F>
std::int32_t hero_processing_c<F>::visible_cells() const {
    const bool extended = kHeroWindow && hero_inventory::extra_inventory_opened();
    return extended ? 3 * cells_per_row() : cells_per_row();
}

// Back wins if both direction bits are set. The rebuild runs even when the offset cannot move,
// because it is the rebuild that disables the button and clears the direction bit at an end.
template <class F>
void hero_processing_c<F>::scroll_step(std::int32_t step) {
    using namespace hero_inventory;
    if ((scroll_flags & kScrollBack) != 0) {
        // Only the start is checked, not the size of the step: from offset 3 a step of 8 gives -5,
        // which rebuild_rucksack brings back to 0.
        if (scroll_offset >= 1) {
            scroll_offset -= step;
            play_sound(ui_shell::widen(kScrollSound));
        }
        rebuild_rucksack();
    } else if ((scroll_flags & kScrollForward) != 0) {
        // The test is made before the step. With 20 items and 12 visible cells, offset 7 is still
        // below 8, so a step of 8 goes to 15 and the cells past the last item are drawn empty.
        if (scroll_offset < rucksack_count - visible_cells()) {
            scroll_offset += step;
            play_sound(ui_shell::widen(kScrollSound));
        }
        rebuild_rucksack();
    }
}

template <class F>
void hero_processing_c<F>::tick() {
    using namespace hero_inventory;
    const bool extended = kHeroWindow && extra_inventory_opened();
    if ((scroll_flags & (kScrollBack | kScrollForward)) == 0) return;
    // Counts down in frame time; without g_core the timer stands still, and only a step marked as
    // due at once is made.
    scroll_timer -= g_core != nullptr ? g_core->frame_dt : 0.0;
    // A long frame makes one step per whole period passed; a step due at
    // once is made in any case. Paging buttons that disable themselves
    // clear their bits, which ends the loop.
    while ((scroll_flags & (kScrollBack | kScrollForward)) != 0) {
        // Each pass pays for one step. If the timer has fallen to -2.4 periods, it goes to -1.4,
        // -0.4 and 0.6, making three steps before the break.
        if (scroll_timer < 0.0)
            scroll_timer += kScrollPeriod;
        else if ((scroll_flags & kScrollNow) == 0)
            break;
        // The immediate step is used up once and restarts the wait at a full period, so the first
        // repeat of a held button does not follow too early.
        if ((scroll_flags & kScrollNow) != 0) {
            scroll_flags &= ~kScrollNow;
            scroll_timer = kScrollPeriod;
        }
        scroll_step(extended ? 8 : 1);
        // A single-step request ends here by dropping both directions, which also ends the loop
        // whatever time is left over.
        if ((scroll_flags & kScrollOnce) != 0) scroll_flags &= ~(kScrollBack | kScrollForward | kScrollOnce);
    }
}

// ---- the info container -----------------------------------------------------------------------

template <class F>
servlib::storage_wstr_t hero_processing_c<F>::text(const char* tag) {
    // Only tags starting with "slot_stack_" are answered; all others, null included, give an empty
    // text.
    const std::string t = tag != nullptr ? tag : "";
    if (t.rfind("slot_stack_", 0) != 0) return servlib::storage_wstr_t(u"");
    // The number in the tag counts visible cells from 1, while rucksack slots count from 0. At
    // offset 5, cell 3 is slot 5 + 3 - 1 = 7. The sum is made in 64 bits so it cannot overflow
    // before the range check.
    const std::int64_t i = static_cast<std::int64_t>(scroll_offset) + hero_inventory::name_number(t) - 1;
    const ic_rucksack_c* base = rucksack.get_base();
    if (i < 0 || i >= base->slot_count()) return servlib::storage_wstr_t(u"");
    const auto slot = static_cast<std::int32_t>(i);
    const item_builder_c* item = base->get_template_at(slot);
    // A count is shown only for items carrying the stack property; others leave the label blank
    // instead of showing a number.
    if (item == nullptr || (hero_inventory::props_of(item) & hero_inventory::kPropStackCount) == 0)
        return servlib::storage_wstr_t(u"");
    return servlib::storage_wstr_t(ui_shell::widen(std::to_string(base->get_count(slot)).c_str()).c_str());
}

// ---- invalidation -------------------------------------------------------------------------------

template <class F>
void hero_processing_c<F>::rebuild_rucksack() {
    // The order of these two lines matters: an empty rucksack gives -1 in the first, and the
    // second lifts it to 0. The count must be current, which is why refresh_all updates it
    // beforehand.
    if (scroll_offset >= rucksack_count) scroll_offset = rucksack_count - 1;
    if (scroll_offset < 0) scroll_offset = 0;
    // With busy at zero the work is handed to forward_rucksack_rebuild, and nothing below runs.
    // The drawing code is reached only while busy is non-zero, though the offset has been clamped
    // in both cases.
    if (busy == 0) {
        forward_rucksack_rebuild();
        return;
    }
    if (frame == nullptr) return;
    const std::int32_t visible = visible_cells();
    hero_inventory::inventory_controls_s controls;
    hero_inventory::find_cell_controls(frame, visible, controls);
    const ic_rucksack_c* base = rucksack.get_base();
    for (std::int32_t n = 1; n <= visible && n <= static_cast<std::int32_t>(hero_inventory::kMaxVisibleCells); ++n) {
        gui_button_gt_c* cell = controls.cells[static_cast<std::size_t>(n - 1)];
        if (cell == nullptr) continue;
        cell->set_sound(0, "");
        cell->set_sound(1, "");
        const std::int64_t i = static_cast<std::int64_t>(scroll_offset) + n - 1;
        item_state_s item;
        if (i < base->slot_count() && base->get_state_at(static_cast<std::int32_t>(i), &item) &&
            item.item != nullptr) {
            cell->enable();
            cell->overlay().SetTextureByName(item.item->image().c_str(), true, false);
        } else {
            // During a drag an empty cell stays enabled so that it can take the click that drops
            // the item; otherwise there is nothing in it to click.
            carried.item != nullptr ? cell->enable() : cell->disable();
            cell->overlay().SetTextureByName("", true, false);
        }
        cell->picture(0).SetTextureByName(hero_inventory::kCellDisabledPicture, true, false);
        if (form != nullptr) {
            // The counter's name is queued on the form once only, so several rebuilds before the
            // queue is worked off do not pile up duplicates.
            const std::string counter = "tmss_" + std::to_string(n);
            if (std::find(form->pending_refresh.begin(), form->pending_refresh.end(), counter) ==
                form->pending_refresh.end())
                form->pending_refresh.push_back(counter);
        }
        if (gui_frameobject_c* text = controls.counters[static_cast<std::size_t>(n - 1)]) text->refresh();
    }
    // Clearing the direction bit along with the button is what stops the loop in tick when the
    // start is reached; a disabled button alone would not.
    if (gui_frameobject_c* left = controls.left) {
        if (scroll_offset >= 1) {
            left->enable();
        } else {
            left->disable();
            scroll_flags &= ~hero_inventory::kScrollBack;
        }
    }
    if (gui_frameobject_c* right = controls.right) {
        // With 10 items and 4 visible cells, forward stays enabled for offsets 0 to 5 and goes off
        // at 6, where the last item sits in the last cell.
        if (scroll_offset < rucksack_count - visible) {
            right->enable();
        } else {
            right->disable();
            scroll_flags &= ~hero_inventory::kScrollForward;
        }
    }
}

template <class F>
void hero_processing_c<F>::rebuild_body() {
    // The same hand-over as in rebuild_rucksack: slots are drawn here only while busy is non-zero.
    if (busy == 0) {
        forward_body_rebuild();
        return;
    }
    if (frame == nullptr) return;
    const zv::Vector<std::string> controls = slot_controls();
    hero_inventory::inventory_controls_s found;
    hero_inventory::find_slot_controls(frame, controls, found);
    for (std::uint32_t i = 0; i < controls.size(); ++i) {
        const std::string& control = controls[i];
        // Drops the five-character prefix to get the name the body container knows; a control name
        // of five characters or fewer yields an empty slot name.
        const std::string s = control.size() > 5 ? control.substr(5) : std::string();
        gui_picture_c* anim = found.anims[i];
        gui_button_gt_c* button = found.slots[i];
        item_state_s item;
        body.get_base()->find_item(s.c_str(), &item);
        if (item.item == nullptr) {
            if (button != nullptr) {
                button->disable();
                button->overlay().SetTextureByName("", true, false);
            }
            // An empty slot must lose its riot mark too, or the mark of the item that was taken
            // off would stay on screen.
            set_riot_effect(s, false);
        } else {
            if (button != nullptr) {
                button->enable();
                button->overlay().SetTextureByName(item.item->image().c_str(), true, false);
                // Slots "wife0" to "wife4" keep whatever picture(0) they have; all other filled
                // slots get the standard one back, which also removes the accept picture set by
                // highlight_target_slots.
                const bool companion = s.size() == 5 && s.rfind("wife", 0) == 0 && s[4] >= '0' && s[4] <= '4';
                if (!companion) button->picture(0).SetTextureByName(hero_inventory::kCellDisabledPicture, true, false);
            }
            set_riot_effect(s, hero_inventory::in_riot(item));
        }
        // Hides the border that highlight_target_slots may have shown, so a rebuild also ends the
        // highlighting.
        if (anim != nullptr) anim->hide();
    }
}

// Changes only the offset; the cells are not redrawn until a rebuild follows.
template <class F>
void hero_processing_c<F>::reveal_last_item() {
    update_rucksack_count();
    // Zero-based cell of the last item. With 10 items at offset 7 it is 2, control "bck_3"; if
    // that button exists in the first row, the offset is left alone.
    const std::int32_t last = rucksack_count - scroll_offset - 1;
    if (last >= 0 && last < cells_per_row() && frame != nullptr &&
        hero_inventory::find_button(frame, "bck_" + std::to_string(last + 1)) != nullptr)
        return;
    // Otherwise the last four items are brought to the front: 10 items give offset 6, and fewer
    // than four give 0.
    scroll_offset = std::max(rucksack_count - 4, 0);
}

// The index counts from 0 and the control names from 1. On failure x and y are left untouched, so
// the result must be checked before they are used.
template <class F>
bool hero_processing_c<F>::cell_centre(std::int32_t index, float& x, float& y) const {
    if (rucksack_count <= 0 || index < 0 || index >= cells_per_row() || frame == nullptr) return false;
    gui_button_gt_c* cell = hero_inventory::find_button(frame, "bck_" + std::to_string(index + 1));
    if (cell == nullptr) return false;
    x = cell->x + 0.5f * cell->w;
    y = cell->y + 0.5f * cell->h;
    return true;
}

template <class F>
bool hero_processing_c<F>::last_item_cell_centre(float& x, float& y) {
    return cell_centre(rucksack_count - scroll_offset - 1, x, y);
}

template <class F>
bool hero_processing_c<F>::first_cell_centre(float& x, float& y) {
    return cell_centre(scroll_offset, x, y);
}

template <class F>
void hero_processing_c<F>::compact_rucksack() {
    rucksack.compact();
}

// The count comes first because rebuild_rucksack clamps the offset and sets the scroll buttons by
// it. The hover name is emptied before the form's hover call, so that call does not start from a
// control whose content may have changed.
template <class F>
void hero_processing_c<F>::refresh_all() {
    update_rucksack_count();
    rebuild_rucksack();
    rebuild_body();
    hover_control.clear();
    if (form != nullptr) form->hover();
}

// The arguments are ignored: whichever companion changed, all slot backgrounds and contents are
// redone.
template <class F>
void hero_processing_c<F>::on_companion_changed(const char*, const char*) {
    if (form == nullptr) return;
    refresh_slot_backgrounds();
    refresh_all();
}

template <class F>
void hero_processing_c<F>::update_rucksack_count() {
    rucksack_count = rucksack.get_base()->slot_count();
}

// Works by replaying a click on the control of origin. The name is passed as a copy, since the
// handler may change carried_from while it is still using its argument. True means that a return
// was attempted, false that nothing was carried or its origin is unknown.
template <class F>
bool hero_processing_c<F>::put_back_carried_item() {
    if (carried.item == nullptr || carried_from.empty()) return false;
    // Back to the control it came from; what is still carried (the guard
    // swallowed the click, or the place refused it) into the rucksack.
    handle_event(nullptr, 14, std::string(carried_from));
    if (carried.item != nullptr) handle_event(nullptr, 14, "bck_1");
    // The guard may have been what swallowed the first click, so it is cleared and cannot affect
    // the player's next one.
    items_menu_click_guard = 0;
    return true;
}

template <class F>
void hero_processing_c<F>::replace_frame(gui_frame_c* old_frame, gui_frame_c* new_frame) {
    // Ignores the swap of a frame that is not ours; otherwise the pointer and its hook move
    // together, as on_close compares them.
    if (frame != old_frame) return;
    frame = new_frame;
    frame_hook_.set_target(new_frame);
}

// ---- slots --------------------------------------------------------------------------------------

template <class F>
void hero_processing_c<F>::refresh_slot_backgrounds() {
    if (frame == nullptr || form == nullptr) return;
    // The slot kinds are read from the session's hero, while the worn items below come from the
    // bound body container.
    logic_unit_c* unit = hero_inventory::session_hero();
    const zv::Vector<std::string> controls = slot_controls();
    // First pass: each slot is blanked and flagged as having no background, so a slot that matches
    // no entry below does not keep an old picture.
    for (const std::string& control : controls)
        if (auto* button = dynamic_cast<gui_button_gt_c*>(form->find_control(control.c_str()))) {
            button->underlay().SetTextureByName("", true, false);
            button->gui_flags |= hero_inventory::kSlotNoBackground;
        }
    const std::vector<hero_inventory::slot_background_s> entries = hero_inventory::slot_backgrounds();
    for (const std::string& control : controls) {
        const std::string s = control.size() > 5 ? control.substr(5) : std::string();
        // Without a hero the kind is 0, so only entries whose mask is 0 can match.
        const std::uint32_t kind = unit != nullptr ? unit->hero_slot_value(s.c_str()) : 0;
        // The loop does not stop at a match, so if two entries have the same mask the later one's
        // picture stays. The masks are compared for equality, not bit by bit.
        for (const hero_inventory::slot_background_s& entry : entries) {
            gui_button_gt_c* button = hero_inventory::find_button(frame, control);
            if (button == nullptr) continue;
            if (entry.mask != kind) continue;
            item_state_s item;
            body.get_base()->find_item(s.c_str(), &item);
            button->underlay().SetTextureByName(entry.picture.c_str(), true, false);
            // A locked item keeps the no-background flag set, and the slot's hint is not replaced
            // either.
            if (item.item != nullptr && (hero_inventory::props_of(item.item) & hero_inventory::kPropLocked) != 0) {
                button->gui_flags |= hero_inventory::kSlotNoBackground;
            } else {
                button->gui_flags &= ~hero_inventory::kSlotNoBackground;
                button->set_hint(entry.hint.c_str());
            }
            set_riot_effect(s, item.item != nullptr && hero_inventory::in_riot(item));
        }
    }
}

template <class F>
void hero_processing_c<F>::set_riot_effect(const std::string& slot, bool on) {
    if (form == nullptr) return;
    form_effect_manager_c& effects = form_effects(*form);
    // Removal comes before the frame check, so a mark can be taken off the form's effects even
    // when no frame is set.
    if (!on) {
        hero_inventory::remove_riot_marks(effects, frame, slot);
        return;
    }
    // A mark already held for this slot is left alone. The rebuilds call this again and again, and
    // without the check each call would add another effect.
    if (frame == nullptr || hero_inventory::riot_mark_held(effects, slot)) return;
    gui_frameobject_c* control = form->find_control(("slot_" + slot).c_str());
    if (control == nullptr) return;
    // Placed on the middle of the control: x 100 and width 40 give 120. The slot name is passed
    // along as the effect's tag.
    effects.add_effect(std::make_unique<form_effect_manager_c::delayed_effect_c>(
        frame, control->x + 0.5f * control->w, control->y + 0.5f * control->h, ui_shell::widen(hero_inventory::kRiotEffect),
        slot.c_str()));
}

// Marks the slots that accept the carried item and disables those that do not. It needs
// carried.item to be set already, and rebuild_body later undoes the borders.
template <class F>
void hero_processing_c<F>::highlight_target_slots() {
    if (frame == nullptr) return;
    for (const std::string& control : slot_controls()) {
        const std::string s = control.size() > 5 ? control.substr(5) : std::string();
        // Cut to the longest object name so that the lookup uses the same text as set_name further
        // down. Otherwise a border made earlier might not be found, and a second one would be laid
        // over it.
        const std::string anim_name = (control + "_anim").substr(0, hero_inventory::kMaxObjectName);
        gui_button_gt_c* button = hero_inventory::find_button(frame, control);
        gui_picture_c* anim = hero_inventory::find_picture(frame, anim_name);
        item_state_s worn;
        body.get_base()->find_item(s.c_str(), &worn);
        set_riot_effect(s, worn.item != nullptr && hero_inventory::in_riot(worn));
        const bool locked_item =
            worn.item != nullptr && (hero_inventory::props_of(worn.item) & hero_inventory::kPropLocked) != 0;
        // Refusal is decided by the body container alone, before the locked check, so a refusing
        // slot is disabled whatever it holds.
        if (!body.get_base()->accepts(s.c_str(), carried.item)) {
            if (button != nullptr) button->disable();
            if (anim != nullptr) anim->hide();
            continue;
        }
        if (button == nullptr) {
            DAchtung("Fix ui file! Control not found! [%s]", control.c_str());
            continue;
        }
        if (anim != nullptr) {
            // The border is moved to just before its button in the frame's list. It must be
            // detached first, or it would be inserted while still a member; the order is then
            // refreshed for the change to count.
            frame->detach_object_if_member(anim);
            frame->insert_object_before(anim, button);
            frame->refresh_object_order();
            if (locked_item) {
                anim->hide();
                continue;
            }
        } else {
            // A slot holding a locked item gets no border and its button stays as it was, even
            // though the slot would accept the carried item.
            if (locked_item) continue;
            // Made on first need and named below, so later calls find and reuse it. It starts one
            // unit up and left of the button, to surround it.
            anim = gui_picture_c::create_from_texture_file(frame, hero_inventory::kBorderAnimation, button->x - 1.0f,
                                                           button->y - 1.0f, false, false, false);
            if (anim != nullptr) {
                frame->insert_object_before(anim, button);
                frame->refresh_object_order();
                anim->size_to(hero_inventory::kBorderSize, hero_inventory::kBorderSize);
                anim->gui_flags |= hero_inventory::kAnimFrigid;
                anim->set_name(anim_name.c_str());
            }
        }
        if (anim != nullptr) anim->show();
        button->enable();
        button->picture(0).SetTextureByName(hero_inventory::kCellAcceptPicture, true, false);
    }
}

// ---- the carried item -----------------------------------------------------------------------------

template <class F>
bool hero_processing_c<F>::rucksack_item_at(std::int32_t index, item_state_s& item) {
    // Outside the range the item is set to null as well as returning false, so a caller looking
    // only at item.item also sees an empty cell.
    const ic_rucksack_c* base = rucksack.get_base();
    if (index >= 0 && index < base->slot_count()) return base->get_state_at(index, &item) && item.item != nullptr;
    item.item = nullptr;
    return false;
}

// Keeps the record here and its mirror in the UI port in step; end_drag clears both, so changing
// only one would leave them disagreeing.
template <class F>
void hero_processing_c<F>::set_carried_item(const item_state_s& item, std::int32_t count, bool from_body) {
    carried = item;
    carried_count = count;
    if (game_ui_port_c* ui = hero_inventory::ui_port()) {
        ui->held_item.unit.set_target(hero_inventory::session_hero());
        ui->held_item.item = item.item != nullptr ? item.item->name().c_str() : "";
        // A negative count is raised to 0 first, since -1 cast to unsigned would become
        // 4294967295. carried_count keeps the value as given.
        ui->held_item.count = static_cast<std::uint32_t>(std::max(count, 0));
        ui->set_flag_bits(game_ui_port_c::kHeldFromBody, from_body);
    }
}

// The hero window draws on its own frame. Elsewhere the pictures go to the "reserve" form if it is
// on top, otherwise to the map form; null means there is nowhere to show a drag.
template <class F>
gui_frame_c* hero_processing_c<F>::drag_target_frame() const {
    if (kHeroWindow) return frame;
    UI_Game_c* ui = game_ui();
    if (ui == nullptr) return nullptr;
    game_form_c* top = ui->get_top_form();
    if (top != nullptr && top->class_key() == "reserve") return top->get_frame();
    auto* map = dynamic_cast<game_form_c*>(ui->get_map_form());
    return map != nullptr ? map->get_frame() : nullptr;
}

template <class F>
bool hero_processing_c<F>::pick_up(const item_state_s& item, std::int32_t count, bool from_body) {
    // Without a frame to show it on, nothing leaves its place.
    if (item.item == nullptr || drag_target_frame() == nullptr) return false;
    // The record is set before the visuals, whose result is not needed: both conditions they could
    // fail on were checked just above.
    set_carried_item(item, count, from_body);
    begin_drag_visuals(item);
    return true;
}

template <class F>
bool hero_processing_c<F>::pick_up_from_body(const item_state_s& item, std::int32_t count) {
    return pick_up(item, count, true);
}

template <class F>
bool hero_processing_c<F>::pick_up_from_rucksack(const item_state_s& item, std::int32_t count) {
    return pick_up(item, count, false);
}

template <class F>
bool hero_processing_c<F>::begin_drag_visuals(const item_state_s& item) {
    gui_frame_c* target = drag_target_frame();
    if (target == nullptr || item.item == nullptr) return false;
    // The system cursor is hidden because the hand picture takes its place; end_drag shows it
    // again, so each start needs its end.
    if (g_core != nullptr) g_core->show_cursor(false);
    hero_inventory::set_item_carried(true);
    gui_picture_c* picture = gui_picture_c::create(target, item.item->image().c_str(), picture_x, picture_y, true, nullptr);
    gui_picture_c* hand = gui_picture_c::create(target, hero_inventory::kHandPicture, picture_x, picture_y, true, nullptr);
    carried_picture_hook.set_target(picture);
    hand_picture_hook.set_target(hand);
    // Sized before the first move, because move_drag_pictures centres the picture by its width and
    // height.
    if (picture != nullptr) picture->size_to(hero_inventory::kCarriedSize, hero_inventory::kCarriedSize);
    // A made-up mouse-move message, 0x0200, puts the pictures under the pointer at once instead of
    // leaving them at their creation point until the mouse moves.
    const zv::MessageData_s move{0x0200, 0, 0};
    on_drag_mouse_move(&move);
    // The lock is taken on this processor's own frame, not on the one the pictures are drawn on;
    // end_drag unlocks the same frame.
    hero_inventory::lock_input_for_drag(frame);
    return true;
}

template <class F>
void hero_processing_c<F>::on_drag_mouse_move(const zv::MessageData_s* message) {
    if (message == nullptr || message->message != 0x0200) return;
    move_drag_pictures();
}

template <class F>
void hero_processing_c<F>::move_drag_pictures() {
    gui_picture_c* picture = carried_picture();
    gui_picture_c* hand = hand_picture();
    // Both pictures are required, so a move outside a drag, or after one of them failed to be
    // created, changes nothing.
    if (picture == nullptr || hand == nullptr) return;
    gui_point_s mouse{0, 0};
    gui_pointer_position(mouse);
    float mx = static_cast<float>(mouse.x), my = static_cast<float>(mouse.y);
    if (UI_Game_c* ui = game_ui())
        if (game_form_c* top = ui->get_top_form())
            if (top->class_key() == "reserve")
                if (gui_frame_c* reserve = top->get_frame()) {
                    // While the "reserve" form is on top, the pointer is made relative to its
                    // frame. Mouse x 500, frame x 120 and a picture 64 wide give 500 - 120 - 32 =
                    // 348, with the hand at 347.
                    mx -= reserve->x;
                    my -= reserve->y;
                }
    const float px = mx - 0.5f * picture->w, py = my - 0.5f * picture->h;
    picture->set_position(px, py);
    hand->set_position(px - 1.0f, py - 1.0f);
}

// Takes down all that set_carried_item and begin_drag_visuals set up. The item is not stored
// anywhere here; the record is simply emptied.
template <class F>
void hero_processing_c<F>::end_drag() {
    hero_inventory::set_item_carried(false);
    if (g_core != nullptr) g_core->show_cursor(true);
    for (servlib::hook_s* hook : {&carried_picture_hook, &hand_picture_hook}) {
        auto* picture = dynamic_cast<gui_picture_c*>(hook->target);
        // The hook is emptied before the picture is deleted, so the shared static never points at
        // a deleted object.
        hook->clear();
        if (picture == nullptr) continue;
        // The picture is deleted through the frame that owns it, which may be the map's or the
        // reserve's; our own frame is only the fallback.
        gui_frame_c* owner = picture->owner_frame() != nullptr ? picture->owner_frame() : frame;
        if (owner != nullptr) owner->delete_object(picture);
    }
    carried.item = nullptr;
    carried_count = 0;
    if (game_ui_port_c* ui = hero_inventory::ui_port()) {
        ui->held_item.unit.set_target(nullptr);
        ui->held_item.item.clear();
        ui->held_item.count = 0;
        ui->set_flag_bits(game_ui_port_c::kHeldFromBody, false);
    }
    hero_inventory::unlock_input_after_drag(frame);
}

template <class F>
void hero_processing_c<F>::play_item_sound(const item_builder_c* item, bool take) {
    hero_inventory::play_sound(hero_inventory::item_sound_name(item, take));
}

#include "game/ui/dprocessing/hero_processing_events.h"
