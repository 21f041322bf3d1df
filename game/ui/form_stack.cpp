// The stack of open forms: opening by description name, closing, finding,
// the input walk, re-ordering and re-layout.
#include "game/ui/ui_game.h"
#include "game/arena/arena_screen_state.h"

#include "game/ui/forms/form_hero_window.h"
#include "game/ui/forms/form_map.h"
#include "game/ui/forms/form_registry.h"
#include "game/ui/forms/form_reserve.h"
#include "game/ui/layout.h"
#include "game/ui/ui_text.h"

#include "engine/qvt/kernel/fatal_error.h"
#include "engine/servlib/servlib.h"
#include "engine/display/render_mode.h"
#include "engine/gui/gui_frame.h"
#include "engine/gui/gui_button.h"
#include "engine/gui/gui_frameobject.h"
#include "engine/gui/gui_picture.h"
#include "engine/gui/gui_text.h"
#include "engine/qvt/kernel/fatal_error.h"
#include "engine/qvt/render/render_device.h"
#include "engine/servlib/storage/blockpar.h"
#include "game/core/achtung.h"
#include "game/core/form_processing.h"
#include "game/core/module_config.h"
#include "game/core/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A null name matches no form; otherwise the match is exact and case-sensitive.
bool same_name(const game_form_c* form, const char* name) {
    return name != nullptr && std::strcmp(form->description_name(), name) == 0;
}

// Gives null for a null name, for a config without a "forms" block and for an unknown form. Block
// keys are UTF-16, so the name is widened before the lookup.
const servlib::block_par_c* form_description(const char* name) {
    if (name == nullptr) return nullptr;
    const servlib::block_par_c* forms = game_config().config_table().get_block(u"forms");
    if (forms == nullptr) return nullptr;
    const std::u16string wide = ui_shell::widen(name);
    return forms->get_block(wide.c_str());
}

// An empty result stands for a missing "form" value; both openers test for that value first, so
// they can report the error themselves.
std::string form_kind(const servlib::block_par_c& description) {
    const servlib::bp_str_t* kind = description.get_par(u"form");
    return kind != nullptr ? ui_shell::narrow(std::u16string(kind->c_str(), kind->length())) : std::string();
}

}  // namespace

// The walk over the stack in input order: a visited list and the searches
// that use it.
struct UI_Game_c::walk_s {
    // A reference to the live stack: the stack must not change while a walk is in use, or the
    // loops and the raw pointers in visited go stale.
    const std::vector<std::unique_ptr<game_form_c>>& forms;
    std::vector<game_form_c*> visited;

    bool seen(game_form_c* f) const { return std::find(visited.begin(), visited.end(), f) != visited.end(); }
    // Searches from the bottom of the stack and marks what it returns, so repeated calls hand out
    // the overlays of a group one after another and then null. Group -1 asks for the overlays that
    // belong to no group.
    game_form_c* first_overlay(std::int32_t group) {
        for (const auto& f : forms)
            if (!seen(f.get()) && (f->placement_flags & game_form_c::kOverlay) != 0 && f->group_index == group) {
                visited.push_back(f.get());
                return f.get();
            }
        return nullptr;
    }
    // Takes overlays and plain forms alike, from the bottom up. Null once the whole group is
    // marked, which ends the walk of a grouped form.
    game_form_c* next_of_group(std::int32_t group) {
        for (const auto& f : forms)
            if (!seen(f.get()) && f->group_index == group) {
                visited.push_back(f.get());
                return f.get();
            }
        return nullptr;
    }
    // The highest form that is neither overlay nor passive, unless an unseen overlay of its group
    // goes ahead of it. The form itself is not marked as visited, so a later call can return it
    // again; walk_forms relies on this to see the end of an ungrouped walk.
    game_form_c* top_form() {
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
            game_form_c* f = it->get();
            if ((f->placement_flags & (game_form_c::kOverlay | game_form_c::kPassive)) != 0) continue;
            if (f->group_index >= 0)
                if (game_form_c* overlay = first_overlay(f->group_index)) return overlay;
            return f;
        }
        return nullptr;
    }
    // Only the topmost form that is not an overlay is examined: the answer is f when that form is
    // f and is passive, and null in all other cases.
    game_form_c* passive_test(game_form_c* f) const {
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
            if (((*it)->placement_flags & game_form_c::kOverlay) != 0) continue;
            return it->get() == f && (f->placement_flags & game_form_c::kPassive) != 0 ? f : nullptr;
        }
        return nullptr;
    }
    game_form_c* first() {
        visited.clear();
        if (game_form_c* overlay = first_overlay(-1)) return overlay;
        return top_form();
    }
    // Returning f itself means that nothing follows it. With a plain form B on top and an
    // ungrouped overlay O, first gives O, next(O) finds no further overlay and gives B, and
    // next(B) gives B again, so the order is O, B.
    game_form_c* next(game_form_c* f) {
        if (game_form_c* p = passive_test(f)) return p;
        if (game_form_c* overlay = first_overlay(-1)) return overlay;
        if (f->group_index < 0) return top_form();
        if (game_form_c* overlay = first_overlay(f->group_index)) return overlay;
        return next_of_group(f->group_index);
    }
};

// Lists the forms in input order. With two plain forms M (below) and T (on top) in one group, the
// walk gives T, M and then T again, because top_form did not mark T; each_once ends the list
// before that repeat.
std::vector<game_form_c*> UI_Game_c::walk_forms(bool each_once) {
    std::vector<game_form_c*> order;
    walk_s walk{forms_, {}};
    game_form_c* f = walk.first();
    // Guarded by the stack size: inconsistent placement bits never loop.
    const std::size_t limit = forms_.size() * 2 + 2;
    while (f != nullptr && order.size() < limit) {
        if (each_once && std::find(order.begin(), order.end(), f) != order.end()) break;
        order.push_back(f);
        game_form_c* n = walk.next(f);
        // A form that follows itself is the end of the walk, either a passive top form or the
        // ungrouped top form found again.
        if (n == f) break;
        f = n;
    }
    return order;
}

game_form_c* UI_Game_c::get_active_form() {
    // Asked for every input event: the walk runs again only after the
    // stack changed.
    if (!active_form_known_) {
        // The separate known flag lets a null answer be kept too. Code that changes forms_ must
        // call forget_active_form, or this pointer may name a destroyed form.
        walk_s walk{forms_, {}};
        active_form_ = walk.first();
        active_form_known_ = true;
    }
    return active_form_;
}

// The form that comes after the given one in a new walk, with no overlay counted as visited. With
// plain ungrouped forms A below B, the answer for A is B, and for B it is null because B follows
// itself.
game_form_c* UI_Game_c::get_blocking_form(game_form_c* form) {
    if (form == nullptr) return nullptr;
    walk_s walk{forms_, {}};
    // A passive form on top counts as its own blocker; without this test the self-comparison below
    // would turn it into null.
    if (walk.passive_test(form) != nullptr) return form;
    game_form_c* n = walk.next(form);
    return n == form ? nullptr : n;
}

bool UI_Game_c::has_blocking_form() {
    for (game_form_c* form : walk_forms(true))
        if (get_blocking_form(form) != nullptr) return true;
    return false;
}

// Sends one code to the forms in input order. In this code 2 goes out before a form is opened and
// 3 after an opening or a closing, while 1 is sent directly to the opened form. The order is a
// list of raw pointers made beforehand, so a form must stay alive until its turn.
void UI_Game_c::activation_walk(std::int32_t code) {
    for (game_form_c* form : walk_forms(false)) form->activate(code);
}

// The mode word is the OR of the words of the open forms, rebuilt from zero so that bits of a
// closed form disappear. Words 1 and 4 give 5; once the first form closes, 4 is left. Needed after
// each change of the stack.
void UI_Game_c::recompute_form_mode() {
    drop_quick_input();
    form_mode_word_ = 0;
    for (const auto& f : forms_) form_mode_word_ |= f->mode_word;
}

// ---- opening ---------------------------------------------------------------------------

game_form_c* UI_Game_c::open_form(form_custom_processing_c* processor, std::int32_t extra, const char* name,
                                  const char* parameter, std::int32_t value_a, std::int32_t value_b) {
    // A null result does not always mean failure: create_form also returns null when the form was
    // already open and was only activated again. On the two error paths the processor is closed
    // here, since no form will take it over.
    const servlib::block_par_c* description = form_description(name);
    if (description == nullptr) {
        close_unused_processor(processor);
        DAchtung("Form description not found: %s", name != nullptr ? name : "");
        return nullptr;
    }
    if (description->get_par(u"form") == nullptr) {
        close_unused_processor(processor);
        DAchtung("Error in form description (<form> field not found): %s", name);
        return nullptr;
    }
    const std::string kind = form_kind(*description);
    game_form_c* form = create_form(processor, extra, name, kind.c_str(), parameter, description);
    // The arguments arrive after the form has been created and activated, so its activation cannot
    // use them. A zero value_a means no arguments, and value_b is then ignored.
    if (form != nullptr && value_a != 0) form->set_open_args(value_a, value_b);
    // When no new form was made, form is null and spares nothing, so the hint forms close in that
    // case as well.
    close_hint_forms(form);
    return form;
}

void UI_Game_c::open_form(form_custom_processing_c* processor, std::int32_t mode, const char* name,
                          const char* parameter) {
    // With both values zero set_open_args is not called.
    open_form(processor, mode, name, parameter, 0, 0);
}

// Opens without a processor, unrestricted and with an empty parameter. Unlike open_form it says
// nothing about an unknown name and leaves hint forms open.
game_form_c* UI_Game_c::open_form_by_name(const char* name) {
    const servlib::block_par_c* description = form_description(name);
    if (description == nullptr) return nullptr;
    if (description->get_par(u"form") == nullptr) {
        Warning("Error in form description (<form> field not found): %s", name);
        return nullptr;
    }
    const std::string kind = form_kind(*description);
    return create_form(nullptr, 0, name, kind.c_str(), "", description);
}

// Closes the forms whose processor reports itself as a hint, except keep. It runs from the top
// down, so erasing an entry does not shift the ones still to be checked.
void UI_Game_c::close_hint_forms(game_form_c* keep) {
    for (std::size_t i = forms_.size(); i-- > 0;) {
        // Destroying a form runs its own code, which could shorten the stack, so the index is
        // tested against the current size before it is used.
        if (i >= forms_.size() || forms_[i].get() == keep) continue;
        const form_custom_processing_c* processor = forms_[i]->processor();
        if (processor == nullptr || !processor->is_hint()) continue;
        // The form leaves the stack and the cached active form is dropped before the destructor
        // runs, so code called from the destructor cannot find the dying form through either.
        std::unique_ptr<game_form_c> doomed = std::move(forms_[i]);
        forms_.erase(forms_.begin() + static_cast<std::ptrdiff_t>(i));
        forget_active_form();
        doomed.reset();
    }
    recompute_form_mode();
}

// Activates a form already open under this name, or builds a new one. Only a newly built form is
// returned. The processor must end up with an owner or be closed: used stays false when the form
// was already open or there is no description, and the processor is then closed at the end.
game_form_c* UI_Game_c::create_form(form_custom_processing_c* processor, std::int32_t extra, const char* name,
                                    const char* kind, const char* parameter,
                                    const servlib::block_par_c* description) {
    activation_walk(2);
    game_form_c* open = find_form(name);
    game_form_c* created = nullptr;
    bool used = false;
    if (open != nullptr) {
        open->activate(1);
        // Restacking keeps a form without placement flags where it is, so this call does not by
        // itself lift a reopened form above newer ones.
        restack_forms();
    } else if (description != nullptr) {
        created = instantiate_form(processor, extra, name, kind, parameter, description);
        // The registry closes the processor of every failure but a refused
        // restricted request, which leaves it to us.
        used = created != nullptr || !game_form_registry::refuses(kind, extra != 0);
    }
    // Sent whether or not a form was made, to pair with the code 2 sent at the start.
    activation_walk(3);
    if (!used) close_unused_processor(processor);
    return created;
}

game_form_c* UI_Game_c::instantiate_form(form_custom_processing_c* processor, std::int32_t extra, const char* name,
                                         const char* kind, const char* parameter,
                                         const servlib::block_par_c* description) {
    // The registry gets an empty string in place of a null parameter. Its result is a raw pointer
    // that has no owner until it joins forms_ below.
    game_form_c* form = game_form_registry::create(processor, name, kind, parameter != nullptr ? parameter : "",
                                                   description, extra != 0);
    if (form == nullptr) return nullptr;
    // The link is chosen by description name, not by class; linked_screen checks the class when
    // the link is used.
    if (same_name(form, "arena"))
        arena_link.set_target(form);
    else if (same_name(form, "map"))
        map_link.set_target(form);
    else if (same_name(form, "hero"))
        hero_link.set_target(form);
    else if (same_name(form, "building"))
        town_link.set_target(form);
    // From here the stack owns the form. It joins on top before activate runs, so find_form
    // already finds it during its own activation.
    forms_.emplace_back(form);
    forget_active_form();
    form->activate(1);
    // A new form starts on top; its placement flags can still move it, and frames are raised in
    // the final order.
    restack_forms();
    return form;
}

// ---- closing and finding -----------------------------------------------------------------

void UI_Game_c::close_form(const char* name) {
    // While the UI is being torn down, closing by name does nothing and find_form answers null, so
    // destructors cannot alter the stack through this call.
    if ((flags() & kTearingDown) != 0) return;
    const auto it = std::find_if(forms_.begin(), forms_.end(), [&](const auto& f) { return same_name(f.get(), name); });
    if (it == forms_.end()) return;
    // Taken out of the stack before it is destroyed, so its destructor sees a stack without it.
    // The iterator is invalid after the erase, hence the move into a local owner.
    std::unique_ptr<game_form_c> doomed = std::move(*it);
    forms_.erase(it);
    forget_active_form();
    doomed.reset();
    recompute_form_mode();
    // The remaining forms get code 3 only after the mode word is up to date.
    if (!forms_.empty()) activation_walk(3);
}

void UI_Game_c::close_forms_except(const char* name) {
    if ((flags() & kTearingDown) != 0) return;
    std::vector<std::unique_ptr<game_form_c>> kept;
    std::vector<std::unique_ptr<game_form_c>> doomed;
    // Splits the stack and keeps the order within both parts. A null name keeps nothing.
    for (auto& f : forms_) (name != nullptr && same_name(f.get(), name) ? kept : doomed).push_back(std::move(f));
    forms_ = std::move(kept);
    // The doomed forms are then destroyed from the top of the old stack down, when forms_ already
    // holds only the kept ones. No activation code is sent afterwards.
    forget_active_form();
    while (!doomed.empty()) doomed.pop_back();
    recompute_form_mode();
}

void UI_Game_c::close_other_forms(const char* name) {
    // Names are copied first because close_form changes forms_ and destroys the form that supplied
    // the name. If closing one form also removes another, the later call for that name finds
    // nothing and returns.
    std::vector<std::string> names;
    for (const auto& f : forms_)
        if (!same_name(f.get(), name)) names.emplace_back(f->description_name());
    for (const std::string& n : names) close_form(n.c_str());
}

game_form_c* UI_Game_c::find_form(const char* name) const {
    if ((flags() & kTearingDown) != 0) return nullptr;
    // With several forms of one name the lowest in the stack is returned.
    for (const auto& f : forms_)
        if (same_name(f.get(), name)) return f.get();
    return nullptr;
}

bool UI_Game_c::is_form_open(const char* name) const { return find_form(name) != nullptr; }

bool UI_Game_c::set_form_control_script(const char* form, const char* control, const char* handler) {
    game_form_c* f = find_form(form);
    return f != nullptr && f->set_control_script(control, handler);
}

// ---- order and layout --------------------------------------------------------------------

void UI_Game_c::restack_forms() {
    // Sorting works on a copy of raw pointers, so the loops over forms_ below stay valid while
    // entries move.
    std::vector<game_form_c*> order;
    for (const auto& f : forms_) order.push_back(f.get());
    // Moves f next to the form named by its owner_name, or to the top if no such form is open.
    // From A, B, C with C owned by A, placing under gives C, A, B and placing above gives A, C, B.
    // A second form placed above the same owner lands between the owner and the first.
    const auto place = [&](game_form_c* f, bool above) {
        order.erase(std::find(order.begin(), order.end(), f));
        auto owner = std::find_if(order.begin(), order.end(),
                                  [&](game_form_c* o) { return std::strcmp(o->description_name(), f->owner_name.c_str()) == 0; });
        if (owner == order.end())
            order.push_back(f);
        else
            order.insert(above ? owner + 1 : owner, f);
    };
    // Forms placed under go first, so a form with both flags ends up above its owner.
    for (const auto& f : forms_)
        if ((f->placement_flags & game_form_c::kPlaceUnder) != 0) place(f.get(), false);
    for (const auto& f : forms_)
        if ((f->placement_flags & game_form_c::kPlaceAbove) != 0) place(f.get(), true);
    // The stack follows the new order, and the frames are raised in it.
    std::vector<std::unique_ptr<game_form_c>> restacked;
    // Ownership moves over in the new order. An emptied entry of forms_ is null and cannot match
    // again, so no form is taken twice.
    restacked.reserve(forms_.size());
    for (game_form_c* f : order)
        for (auto& owned : forms_)
            if (owned.get() == f) restacked.push_back(std::move(owned));
    forms_ = std::move(restacked);
    forget_active_form();
    // Raised from the bottom to the top, so the last form's frame ends in front.
    for (const auto& f : forms_) f->bring_to_front();
    // Only the lowest form with this flag is moved to the end. It happens after the frames were
    // raised, so this step changes the stack order that the input walk reads and does not raise a
    // frame again.
    const auto keep = std::find_if(forms_.begin(), forms_.end(),
                                   [](const auto& f) { return (f->placement_flags & game_form_c::kKeepOnTop) != 0; });
    if (keep != forms_.end()) {
        std::unique_ptr<game_form_c> top = std::move(*keep);
        forms_.erase(keep);
        forms_.push_back(std::move(top));
        forget_active_form();
    }
    recompute_form_mode();
}

std::u16string UI_Game_c::layout_resolution() {
    const RenderMode_t* mode = RenderGetVideoMode();
    // Without a video mode the answer is "ui", the same key relayout_forms falls back to.
    if (mode == nullptr) return u"ui";
    game_config_c& config = game_config();
    config.config_table();  // the tables load on first use
    return ui_shell::choose_layout_variant(config.resolutions, config.AspectRatioX, config.AspectRatioY,
                                          mode->viewWidth, mode->viewHeight);
}

void UI_Game_c::relayout_forms(std::int32_t width, std::int32_t height) {
    game_config_c& config = game_config();
    config.config_table();
    const std::u16string variant =
        ui_shell::choose_layout_variant(config.resolutions, config.AspectRatioX, config.AspectRatioY, width, height);
    // A form without a description or a layout keeps its present frame. create_frame must not open
    // or close forms, since this loop holds iterators into forms_.
    for (const auto& f : forms_) {
        const servlib::block_par_c* description = form_description(f->description_name());
        if (description == nullptr) continue;
        const servlib::bp_str_t* layout = description->get_par(variant.c_str());
        // A description need not list each variant: the plain "ui" layout serves when the chosen
        // one is missing.
        if (layout == nullptr) layout = description->get_par(u"ui");
        if (layout == nullptr) continue;
        f->create_frame(ui_shell::narrow(std::u16string(layout->c_str(), layout->length())).c_str());
    }
    // New frames have to be raised again in stack order.
    restack_forms();
}

// ---- the linked screens ------------------------------------------------------------------

namespace {

// Returns the linked form as the requested interface, or null when the link has no target. The
// cast from the link's target relies on the link having been set to a game_form_c.
template <class Port>
Port* linked_screen(const servlib::hook_s& link) {
    auto* form = static_cast<game_form_c*>(link.target);
    if (form == nullptr) return nullptr;
    auto* port = dynamic_cast<Port*>(form);
    // An open form of the wrong class is a configuration error and is fatal, unlike a screen that
    // is not open.
    if (port == nullptr) FatalError("NULL pointer conversion: %s:%i", __FILE__, __LINE__);
    return port;
}

}  // namespace

arena_form_port_c* UI_Game_c::get_arena_form() { return linked_screen<arena_form_port_c>(arena_link); }
std::int32_t UI_Game_c::take_arena_action(attack_selection_s& out) {
    arena_form_port_c* form = get_arena_form();
    // -1 stands for no arena screen; out is then left untouched.
    return form != nullptr ? form->take_pending_action(out) : -1;
}
std::int32_t UI_Game_c::get_arena_selected_spell() {
    // The selection counts only while the arena screen is open. -1 means either no screen or no
    // selected entry, and only the second case is reported to the error hook.
    if (get_arena_form() == nullptr) return -1;
    arena_screen_state_s& state = arena_screen_state();
    if (const hero_spell_s* entry = state.selected_hud_attack()) return entry->spell_id;
    // The list is read at its current index: a bad index is a range error.
    if (servlib::error_hook != nullptr) servlib::error_hook("get: out of range of array");
    return -1;
}
map_form_port_c* UI_Game_c::get_map_form() { return linked_screen<map_form_port_c>(map_link); }
hero_window_port_c* UI_Game_c::get_hero_window() { return linked_screen<hero_window_port_c>(hero_link); }

bool UI_Game_c::add_ffo(std::int32_t kind, const char* name, const char16_t* text, const float anchor[3],
                        const char* config) {
    gui_frame_c* frame = nullptr;
    // The map's frame is preferred; the arena's is used only when the map is not open or has no
    // frame.
    for (const servlib::hook_s* screen : {&map_link, &arena_link})
        if (auto* form = static_cast<game_form_c*>(screen->target); form != nullptr && frame == nullptr)
            frame = form->get_frame();
    if (frame == nullptr) return false;
    // A null config, or a name without a block, passes a null block on.
    const servlib::block_par_c* block =
        config != nullptr ? game_config().config_table().get_block(ui_shell::widen(config).c_str()) : nullptr;
    const float position[4] = {anchor[0], anchor[1], anchor[2], 1.0f};
    if (!frame->add_ffo(kind, text, block, position)) return false;
    // add_ffo links the new object at the head of the list.
    if (FrameObject_c* made = frame->head(); made != nullptr && name != nullptr) made->set_name(name);
    return true;
}

bool game_form_c::set_control_visible(const char* control, bool visible) {
    gui_frame_c* on = get_frame();
    // False when the form has no frame, otherwise the frame's own answer.
    return on != nullptr && on->show_object(control, visible);
}

bool UI_Game_c::set_form_control_visible(const char* form, const char* object, bool visible) {
    game_form_c* f = find_form(form);
    return f != nullptr && f->set_control_visible(object, visible);
}

bool UI_Game_c::refresh_form_tag(const char* form, const char* tag) {
    game_form_c* f = find_form(form);
    // Only queues the tag; the redraw comes when the form works off its pending list. A tag
    // already waiting is not added twice, and the answer is still true.
    if (f == nullptr || tag == nullptr) return false;
    if (std::find(f->pending_refresh.begin(), f->pending_refresh.end(), tag) == f->pending_refresh.end())
        f->pending_refresh.emplace_back(tag);
    return true;
}

// ---- the drag lock ------------------------------------------------------------------------

namespace {

// The frame of a form's army panel: the map screen's, the reserve's (the
// map's panel it works through) and the hero window's; null for any other
// form or a panel bound to no frame.
gui_frame_c* army_panel_frame(game_form_c& form) {
    const common_hero_army_c* panel = nullptr;
    if (auto* map = dynamic_cast<game_form_map_c*>(&form))
        panel = map->army_panel();
    else if (auto* reserve = dynamic_cast<game_form_reserve_c*>(&form))
        panel = reserve->army_panel();
    else if (auto* hero = dynamic_cast<game_form_hero_window_c*>(&form))
        panel = &hero->army_panel();
    return panel != nullptr ? panel->frame() : nullptr;
}

// Item slots and their backgrounds keep taking the mouse during a drag.
bool drag_lock_exempt(const char* name) {
    // The underscore belongs to the first prefix: "slot_3" and "bck3" are exempt, "slot3" is not.
    // An unnamed control is not exempt.
    return name != nullptr && (std::strncmp(name, "slot_", 5) == 0 || std::strncmp(name, "bck", 3) == 0);
}

}  // namespace

void UI_Game_c::lock_form_controls(gui_frame_c* default_frame) { set_form_controls_locked(default_frame, true); }

void UI_Game_c::unlock_form_controls(gui_frame_c* default_frame) { set_form_controls_locked(default_frame, false); }

// Locks are not counted, so one unlock undoes several locks. The frames are worked out anew from
// the forms open now, so an unlock should be given the same default frame as the lock.
void UI_Game_c::set_form_controls_locked(gui_frame_c* default_frame, bool locked) {
    std::vector<gui_frame_c*> frames;
    for (const std::unique_ptr<game_form_c>& form : forms_) {
        // A form may be on its way out of the list while a drag ends.
        if (form == nullptr) continue;
        gui_frame_c* panel = army_panel_frame(*form);
        // A form without an army panel stands for the default frame. With no form open, even the
        // default frame is left alone.
        gui_frame_c* chosen = panel != nullptr ? panel : default_frame;
        if (chosen != nullptr && std::find(frames.begin(), frames.end(), chosen) == frames.end())
            frames.push_back(chosen);
    }
    for (gui_frame_c* frame : frames)
        for (FrameObject_c* object = frame->head(); object != nullptr; object = object->next()) {
            auto* control = dynamic_cast<gui_frameobject_c*>(object);
            if (control == nullptr || drag_lock_exempt(object->name())) continue;
            // Only the lock bit changes; the control's other flags survive.
            control->gui_flags = locked ? control->gui_flags | GUI_INPUT_LOCKED : control->gui_flags & ~GUI_INPUT_LOCKED;
        }
}

// ---- the frame tree read back ----------------------------------------------------------------

namespace {

// Whole numbers as they stand, fractions with up to two decimals.
std::string frame_tree_number(float value) {
    // Two decimals are always printed, so trimming zeros stops at the point at the latest: 100
    // becomes "100.00", then "100." and "100"; 12.5 becomes "12.5". A tiny negative such as -0.001
    // prints as "-0.00", is trimmed to "-0" and returned as "0".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    std::string out = text;
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

// Appends one line: name or "-", kind, x, y, w, h, then "hidden" if it applies, then the details.
// A hidden button could read "ok button 10 20 64.5 32 hidden state 1". The first class that
// matches decides the kind.
void describe_frame_object(std::string& out, FrameObject_c& object) {
    out += "  ";
    out += object.name()[0] != '\0' ? object.name() : "-";
    std::string details;
    const char* kind = "object";
    if (auto* button = dynamic_cast<gui_button_c*>(&object)) {
        kind = "button";
        details += " state " + std::to_string(button->state());
    } else if (auto* text = dynamic_cast<gui_text_c*>(&object)) {
        kind = "text";
        details += " text \"" + ui_shell::narrow(text->text()) + "\"";
    } else if (auto* picture = dynamic_cast<gui_picture_c*>(&object)) {
        kind = "picture";
        if (!picture->texture_name().empty()) details += " texture " + picture->texture_name();
    }
    out += std::string(" ") + kind + " " + frame_tree_number(object.x) + " " + frame_tree_number(object.y) + " " +
           frame_tree_number(object.w) + " " + frame_tree_number(object.h);
    // Hidden by the frame (its activator flag) or as a gui control (0x200).
    const auto* control = dynamic_cast<const gui_frameobject_c*>(&object);
    if (!object.is_visible() || (control != nullptr && !control->visible())) out += " hidden";
    out += details + "\n";
}

}  // namespace

std::string UI_Game_c::describe_forms() const {
    std::string out;
    // Listed from the bottom of the stack to the top; a form without a frame gives only its
    // heading line.
    for (const std::unique_ptr<game_form_c>& form : forms_) {
        if (form == nullptr) continue;
        out += "form " + std::string(form->description_name()) + " (" + form->class_key() + ")\n";
        gui_frame_c* frame = form->get_frame();
        if (frame == nullptr) continue;
        for (FrameObject_c* object = frame->head(); object != nullptr; object = object->next())
            describe_frame_object(out, *object);
    }
    return out;
}
